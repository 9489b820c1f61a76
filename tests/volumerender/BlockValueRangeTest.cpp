// A block's value range as its shader reads it, and the test that lets the
// octree pass leave out a block that shows nothing under the render's
// sliders: measured per data type and swizzle, and decided for the shipped
// renders by their thresholds, windows, intensities, density and iso value.
#include "SchemeTablesTestSupport.h"

#include "volumerender/BlockValueRange.h"
#include "volumerender/RenderSchemes.h"

#include "foundation/Raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace LumivoxTest;

namespace {

template <typename T>
Raster Block(Raster::DataType type, std::initializer_list<T> voxels)
{
    Raster raster = Raster::ConstructEmpty(type, glm::ivec3(static_cast<int>(voxels.size()) /
                                                                 static_cast<int>(Raster::GetChannelCount(type)),
                                                             1, 1));
    std::memcpy(raster.GetData(), voxels.begin(), voxels.size() * sizeof(T));
    return raster;
}

TEST(BlockValueRange, IsMeasuredAsTheShaderReadsTheTexture)
{
    // One channel reads as r = g = b, no alpha.
    const BlockValueRange grey = BlockValueRange::Measure(Block<uint16_t>(Raster::R16, {300, 65535, 0, 1200}));
    ASSERT_TRUE(grey.known);
    EXPECT_EQ(grey.low, glm::vec4(0.0f));
    EXPECT_EQ(grey.high, glm::vec4(1.0f, 1.0f, 1.0f, 0.0f));

    const BlockValueRange pairs = BlockValueRange::Measure(Block<uint8_t>(Raster::RG8, {51, 255, 102, 0}));
    ASSERT_TRUE(pairs.known);
    EXPECT_FLOAT_EQ(pairs.low.x, 0.2f);
    EXPECT_FLOAT_EQ(pairs.high.x, 0.4f);
    EXPECT_FLOAT_EQ(pairs.high.y, 1.0f);
    EXPECT_EQ(pairs.high.z, 0.0f);

    const BlockValueRange floats = BlockValueRange::Measure(Block<float>(Raster::RF, {-2.0f, 0.5f}));
    ASSERT_TRUE(floats.known);
    EXPECT_EQ(floats.low.x, -2.0f);
    EXPECT_EQ(floats.high.x, 0.5f);

    EXPECT_FALSE(BlockValueRange::Measure(Block<float>(Raster::RF, {0.5f, std::nanf("")})).known);
    EXPECT_FALSE(BlockValueRange::Measure(Raster()).known);
    EXPECT_TRUE(BlockValueRange::Zero().known);
}

class BlockMayShowTest : public ShippedSchemesTest {
protected:
    RenderSchemes::Render& Render(int index)
    {
        m_renders = RenderSchemes::GetRenders();
        return m_renders.at(static_cast<size_t>(index));
    }

    static BlockValueRange Grey(float low, float high)
    {
        BlockValueRange range;
        range.low = glm::vec4(glm::vec3(low), 0.0f);
        range.high = glm::vec4(glm::vec3(high), 0.0f);
        range.known = true;
        return range;
    }

    // The raw position of a threshold or window slider (logarithmic, -4 to
    // 0) whose effective value is `plain`, 0 to 1.
    static float Position(float plain) { return std::log((1.0f - plain) * std::exp(-4.0f) + plain); }
    static glm::vec2 Position(glm::vec2 plain) { return glm::vec2(Position(plain.x), Position(plain.y)); }
    static glm::vec4 Position(glm::vec4 plain)
    {
        return glm::vec4(Position(plain.x), Position(plain.y), Position(plain.z), Position(plain.w));
    }

    std::vector<RenderSchemes::Render> m_renders;
};

TEST_F(BlockMayShowTest, EmissionAbsorptionShowsWhatTheWindowAndThresholdsLetThrough)
{
    RenderSchemes::Render& ea = Render(0);
    ea.FindVec2Parameter("Threshold")->value = Position(glm::vec2(0.1f, 0.8f));
    ea.FindVec2Parameter("Window")->value = Position(glm::vec2(0.2f, 0.9f));
    EXPECT_FALSE(BlockMayShow(ea, BlockValueRange::Zero())) << "the empty background";
    EXPECT_FALSE(BlockMayShow(ea, Grey(0.0f, 0.05f))) << "below the threshold";
    EXPECT_FALSE(BlockMayShow(ea, Grey(0.85f, 1.0f))) << "above the threshold";
    EXPECT_FALSE(BlockMayShow(ea, Grey(0.0f, 0.19f))) << "below the window's bottom: brightness 0";
    EXPECT_TRUE(BlockMayShow(ea, Grey(0.0f, 0.25f)));
    EXPECT_TRUE(BlockMayShow(ea, Grey(0.0f, 1.0f))) << "values between the thresholds lie inside";
    EXPECT_TRUE(BlockMayShow(ea, BlockValueRange())) << "values not known";

    ea.FindFloatParameter("Density")->value = -100.0f; // log scale: practically 0, still above it
    EXPECT_TRUE(BlockMayShow(ea, Grey(0.0f, 0.5f)));
}

TEST_F(BlockMayShowTest, ChannelColoursLookAtEveryChannel)
{
    RenderSchemes::Render& mip = Render(2);
    mip.EnableOption("COLORRGB", true, true);
    ASSERT_TRUE(mip.IsOptionEnabled("COLORRGB"));
    BlockValueRange range;
    range.low = glm::vec4(0.0f, 0.0f, 0.55f, 0.0f);
    range.high = glm::vec4(0.0f, 0.0f, 0.6f, 0.0f);
    range.known = true;
    EXPECT_TRUE(BlockMayShow(mip, range)) << "channel 2";
    mip.FindVec4Parameter("RGBA Threshold High")->value = Position(glm::vec4(1.0f, 1.0f, 0.5f, 1.0f));
    EXPECT_FALSE(BlockMayShow(mip, range)) << "channel 2 above its own threshold";
}

TEST_F(BlockMayShowTest, TheIsoSurfaceNeedsTheIsoValueWithinReach)
{
    RenderSchemes::Render& iso = Render(1);
    iso.FindFloatParameter("Iso Value")->value = 0.5f;
    EXPECT_FALSE(BlockMayShow(iso, Grey(0.0f, 0.1f)));
    EXPECT_TRUE(BlockMayShow(iso, Grey(0.1f, 0.6f)));
    // Beyond the outermost texel centres the search carries values on along
    // the edge's slope: a block reaching 0.3 may still cross 0.5 there.
    EXPECT_TRUE(BlockMayShow(iso, Grey(0.0f, 0.3f)));
    iso.FindFloatParameter("Iso Value")->value = 1.5f;
    EXPECT_FALSE(BlockMayShow(iso, Grey(0.0f, 1.0f))) << "windowed values end at 1";
}

} // namespace
