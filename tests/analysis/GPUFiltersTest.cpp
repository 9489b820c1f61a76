// The GPU filters of automatic counting: the dispatch, kernel and stride
// tables, the asynchronous slots, and the convolution and the distance field
// on small tiles against CPU references (a brute-force distance transform
// for the flooding), on the off-screen context.
#include "CountingGLTestSupport.h"
#include "support/AssertCapture.h"

#include "analysis/ComputePass.h"
#include "analysis/ConvolutionFilter.h"
#include "analysis/DistanceFieldFilter.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

using namespace LumivoxTest;

namespace {

// The group count is the size divided by 4 and rounded up per axis, so a partly filled group is
// still dispatched: 6 gives 2, 5 gives 2 and 4 gives 1. An axis of 0 gives 0 groups, not 1.
TEST(GPUFilters, WorkGroupsCoverFourVoxelsPerAxis)
{
    struct Case {
        glm::ivec3 size;
        glm::uvec3 groups;
    };
    const Case cases[] = {
        {{6, 5, 4}, {2, 2, 1}}, {{1, 1, 1}, {1, 1, 1}}, {{64, 64, 32}, {16, 16, 8}}, {{0, 9, 8}, {0, 3, 2}}};
    for (const Case& c : cases)
        EXPECT_EQ(ComputePass::GroupCount(c.size), c.groups) << c.size.x << " " << c.size.y << " " << c.size.z;
}

// The first stride is half the size, and each next one half of the last, rounded up per axis. Size
// 5 gives 3, 2, 1, while an axis already at 1 stays there until the longest one arrives. The list
// ends with the first stride of 1 on all axes, and a single voxel needs no stride at all.
TEST(GPUFilters, FloodingStridesHalveDownToOne)
{
    using Strides = std::vector<glm::ivec3>;
    struct Case {
        glm::ivec3 size;
        Strides strides;
    };
    const Case cases[] = {
        {{64, 64, 32}, {{32, 32, 16}, {16, 16, 8}, {8, 8, 4}, {4, 4, 2}, {2, 2, 1}, {1, 1, 1}}},
        {{64, 64, 64}, {{32, 32, 32}, {16, 16, 16}, {8, 8, 8}, {4, 4, 4}, {2, 2, 2}, {1, 1, 1}}},
        {{1, 1, 1}, {}},
        {{2, 1, 1}, {{1, 1, 1}}},
        {{5, 3, 1}, {{3, 2, 1}, {2, 1, 1}, {1, 1, 1}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DistanceFieldFilter::FloodingStrides(c.size), c.strides) << c.size.x << " " << c.size.y;
}

TEST(GPUFilters, TheKernelInTextureVoxelsIsAtLeastOne)
{
    // Each axis is divided by its scale, and the result is kept from falling to 0: 3 / 4 = 0.75
    // becomes 1, 8 / 2 is 4.
    EXPECT_EQ(ConvolutionFilter::KernelInTexels(glm::vec3(3.0f, 8.0f, 1.0f), glm::vec3(4.0f, 2.0f, 1.0f)),
              glm::ivec3(1, 4, 1));
    // 5.5 / 2 = 2.75 gives 2, so the fraction is cut off and not rounded.
    EXPECT_EQ(ConvolutionFilter::KernelInTexels(glm::vec3(5.5f), glm::vec3(2.0f)), glm::ivec3(2));
}

TEST(GPUFilters, NoFilterRunsAsynchronously)
{
    // Collects the asserts so that the calls below can be checked by their message. It is cleared
    // between the calls, so one call's text cannot satisfy the check of the next.
    ThreadSafeAssertCapture asserts;
    ConvolutionFilter convolution(glm::vec3(1.0f), 0.5f);
    DistanceFieldFilter distanceField(glm::vec3(1.0f), 0.5f);
    IFilter& filter = convolution;
    filter.RunAsync();
    EXPECT_TRUE(asserts.Contains("No async implemented")) << asserts.All();
    asserts.Clear();
    EXPECT_FALSE(static_cast<IFilter&>(distanceField).IsAsyncDone());
    EXPECT_TRUE(asserts.Contains("No asyc implemented")) << asserts.All();
    asserts.Clear();
    filter.FinishAsync();
    EXPECT_TRUE(asserts.Contains("No async implemented")) << asserts.All();
    // Counts only what came after the last clearing: `FinishAsync` asserts exactly once.
    EXPECT_EQ(asserts.Count(), 1u);
}

class GPUFiltersGLTest : public CountingGLTest {};

// The box mean of channel c over a kernel centred on input voxel p (texels
// outside count as 0; an even box reaches half its size to either side with
// its end texels at half weight), kept where it reaches the threshold.
float ReferenceConvolution(const Raster& input, const glm::ivec3& p, const glm::ivec3& kernel, int channel,
                           float threshold)
{
    // Each channel takes one byte, so the bytes per voxel are also the step between neighbouring
    // voxels of a scan line.
    const int channels = static_cast<int>(input.GetBytesPerVoxel());
    const glm::ivec3 size = input.GetSize();
    // The halves are whole-number divisions. Kernel 3 reaches 1 to either side and covers 3
    // texels; kernel 4 reaches 2 and covers 5, whose weights 0.5 + 1 + 1 + 1 + 0.5 again add up to
    // 4.
    const glm::ivec3 first = p - kernel / 2;
    const glm::ivec3 last = p + kernel / 2;
    const auto weight = [&](int axis, int at) {
        return (at == first[axis] || at == last[axis]) && kernel[axis] % 2 == 0 ? 0.5f : 1.0f;
    };
    float sum = 0.0f;
    for (int z = first.z; z <= last.z; ++z)
        for (int y = first.y; y <= last.y; ++y)
            for (int x = first.x; x <= last.x; ++x)
                if (x >= 0 && y >= 0 && z >= 0 && x < size.x && y < size.y && z < size.z)
                    sum += weight(0, x) * weight(1, y) * weight(2, z) *
                           (input.GetScanLinePtr(y, z)[x * channels + channel] / 255.0f);
    // Divides by the whole kernel volume, even where part of the box lies outside. At a corner of
    // a full white input, kernel 3 finds 8 of its 27 texels and gives 8 / 27, about 0.3.
    const float mean = sum / static_cast<float>(kernel.x * kernel.y * kernel.z);
    return mean >= threshold ? mean : 0.0f;
}

TEST_F(GPUFiltersGLTest, TheConvolutionIsTheThresholdedBoxMeanOfTheRegion)
{
    struct Case {
        const char* name;
        Raster::DataType type;
        int channel;
        glm::vec3 kernel;
        glm::vec3 scale;
        glm::ivec3 offset;
        glm::ivec3 resultSize;
        float threshold;
    };
    // The scaled case has a kernel of (2, 3, 1) texels, since 5 / 2 is cut to 2, so it takes the
    // even path along x. The last region ends at (28, 24, 20), 4 voxels past the input on each
    // axis, and its threshold of 0 cuts nothing away.
    const Case cases[] = {
        {"one channel, kernel 3", Raster::R8, 0, glm::vec3(3.0f), glm::vec3(1.0f), {2, 3, 1}, {12, 8, 8}, 0.3f},
        {"an even kernel stays centred", Raster::R8, 0, glm::vec3(4.0f, 2.0f, 3.0f), glm::vec3(1.0f), {4, 4, 4},
         {8, 8, 8}, 0.1f},
        {"channel 2 of four, kernel (5, 3, 1) at scale (2, 1, 1)", Raster::RGBA8, 2, {5.0f, 3.0f, 1.0f},
         {2.0f, 1.0f, 1.0f}, {0, 4, 2}, {16, 12, 4}, 0.2f},
        {"a region reaching past the input", Raster::R8, 0, glm::vec3(4.0f), glm::vec3(1.0f), {16, 12, 8},
         {12, 12, 12}, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The factors differ per axis and channel, so swapped axes, a wrong offset or a wrong
        // channel changes the values.
        const Raster input = MakeField(c.type, {24, 20, 16}, [](int x, int y, int z, int ch) {
            return static_cast<uint8_t>((x * 37 + y * 11 + z * 53 + ch * 71) % 256);
        });
        const std::shared_ptr<VolumeTexture> texture = Upload(input);
        ConvolutionFilter filter(glm::vec3(1.0f), c.threshold);
        filter.SetKernelSize(c.kernel);
        filter.SetChannel(c.channel);
        filter.SetRegion(c.offset, c.resultSize, c.scale);
        filter.SetInput(*texture);
        auto output = std::make_shared<VolumeTexture>();
        output->Reset();
        filter.SetOutput(output);
        const std::shared_ptr<Raster> result = filter.Run();
        ASSERT_TRUE(result);
        ASSERT_EQ(result->GetSize(), c.resultSize);
        EXPECT_EQ(output->GetSize(), c.resultSize);
        const glm::ivec3 kernel = ConvolutionFilter::KernelInTexels(c.kernel, c.scale);
        int wrong = 0;
        for (int z = 0; z < c.resultSize.z; ++z)
            for (int y = 0; y < c.resultSize.y; ++y)
                for (int x = 0; x < c.resultSize.x; ++x) {
                    // A result voxel maps to the input voxel at the offset plus its own position.
                    // The scale changes only the kernel, not the step between voxels.
                    const float expected =
                        ReferenceConvolution(input, c.offset + glm::ivec3(x, y, z), kernel, c.channel, c.threshold);
                    // The result holds bytes, so one grey level of difference is allowed. The
                    // counter grows only on a mismatch; the first four are printed and the rest
                    // are just counted.
                    if (std::abs(At(*result, x, y, z) - expected * 255.0f) > 1.0f && ++wrong < 5)
                        ADD_FAILURE() << x << " " << y << " " << z << ": " << int(At(*result, x, y, z)) << " vs "
                                      << expected * 255.0f;
                }
        EXPECT_EQ(wrong, 0);
    }
}

// The distance field's value of a voxel: 0 on the background, else 126 + 2d
// (at most 255) with d the distance in voxels to the nearest background
// voxel, by brute force; 255 without any background.
std::vector<float> ReferenceDistanceField(const Raster& field, float threshold)
{
    // The background limit never drops below half a grey level. With a threshold of 0, byte 0 is
    // therefore still background, while byte 1, at 1 / 255, is not.
    const glm::ivec3 size = field.GetSize();
    std::vector<glm::vec3> background;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                if (At(field, x, y, z) / 255.0f < std::max(threshold, 0.5f / 255.0f))
                    background.emplace_back(x, y, z);
    // Filled with x running fastest, then y, then z. The test walks its voxels in the same order
    // with a single running index.
    std::vector<float> values;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x) {
                float nearest = std::numeric_limits<float>::max();
                for (const glm::vec3& b : background)
                    nearest = std::min(nearest, glm::distance(b, glm::vec3(x, y, z)));
                // The empty background is tested first, as `nearest` would still hold its huge
                // start value. A background voxel finds itself at exactly 0. A direct neighbour
                // gets 126 + 2 = 128, and the cap is reached at a distance of 64.5.
                values.push_back(background.empty() ? 255.0f
                                 : nearest == 0.0f  ? 0.0f
                                                    : std::min(126.0f + 2.0f * nearest, 255.0f));
            }
    return values;
}

TEST_F(GPUFiltersGLTest, TheDistanceFieldAgreesWithABruteForceTransform)
{
    struct Case {
        const char* name;
        glm::ivec3 size;
        std::function<uint8_t(int, int, int, int)> value;
    };
    // With the threshold at 0.2, about 51 in bytes, the noise of 20 counts as background and 180
    // as object. The last case is a single voxel with no background, so 255 is expected although
    // its size has no flooding stride.
    const Case cases[] = {
        {"two balls and a slab", {20, 16, 12},
         [](int x, int y, int z, int) -> uint8_t {
             const bool ball = glm::distance(glm::vec3(x, y, z), glm::vec3(6, 7, 5)) < 4.5f ||
                               glm::distance(glm::vec3(x, y, z), glm::vec3(14, 8, 6)) < 3.2f;
             const bool slab = z >= 10 && x < 6;
             return ball || slab ? 180 : (x + y) % 3 == 0 ? 20 : 0; // faint noise below the threshold
         }},
        {"no background at all", {8, 8, 4}, [](int, int, int, int) -> uint8_t { return 200; }},
        {"one background voxel", {1, 1, 1}, [](int, int, int, int) -> uint8_t { return 0; }},
        {"one object voxel", {1, 1, 1}, [](int, int, int, int) -> uint8_t { return 250; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float threshold = 0.2f;
        const Raster field = MakeField(Raster::R8, c.size, c.value);
        const std::vector<float> expected = ReferenceDistanceField(field, threshold);
        auto raster = std::make_shared<Raster>(Raster::ConstructEmpty(Raster::R8, c.size));
        const std::shared_ptr<VolumeTexture> texture = Upload(field);
        DistanceFieldFilter filter(glm::vec3(1.0f), threshold);
        filter.SetInput(texture);
        filter.SetInputRaster(raster);
        // The filter must hand back the very raster it was given, not a copy, as the comparison
        // below reads that one.
        EXPECT_EQ(filter.Run(), raster);
        size_t i = 0;
        int off = 0;
        for (int z = 0; z < c.size.z; ++z)
            for (int y = 0; y < c.size.y; ++y)
                for (int x = 0; x < c.size.x; ++x, ++i) {
                    // Half-way values round either way.
                    const float diff = std::abs(At(*raster, x, y, z) - expected[i]);
                    // The expected value is not rounded but the stored one is a byte: a distance
                    // of 1.414 gives 128.83, stored as 129. Half a level covers that, and the
                    // small extra covers float error. Only the first five mismatches are printed.
                    if (diff > 0.5f + 1e-3f && ++off <= 5)
                        ADD_FAILURE() << x << " " << y << " " << z << ": " << int(At(*raster, x, y, z)) << " vs "
                                      << expected[i];
                }
        EXPECT_EQ(off, 0);
        filter.ReleaseInputs();
    }
}

} // namespace
