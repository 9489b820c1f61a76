// The image half of assisted tracing on byte patches the tests draw.
#include "tools/skeletontools/TracePatchAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr int kSize = TracePatchAnalysis::kSize;

// A patch of rows `stride` bytes apart; the padding after each row holds
// 255 so that reading it would show.
struct Patch {
    explicit Patch(size_t rowStride = kSize) : stride(rowStride), bytes(rowStride * kSize, 0)
    {
        for (int y = 0; y < kSize; ++y)
            for (size_t x = kSize; x < stride; ++x)
                bytes[y * stride + x] = 255;
    }
    void Set(int x, int y, uint8_t v) { bytes[static_cast<size_t>(y) * stride + x] = v; }
    // Columns centre - half .. centre + half at `v`, every row.
    void Tube(int centre, int half, uint8_t v)
    {
        for (int y = 0; y < kSize; ++y)
            for (int x = centre - half; x <= centre + half; ++x)
                Set(x, y, v);
    }
    TracePatchEstimate Analyse() const { return TracePatchAnalysis::Analyse(bytes.data(), stride); }

    size_t stride;
    std::vector<uint8_t> bytes;
};

TEST(TracePatchAnalysisTest, ADarkPatchSnapsToTheCentreWithASpreadOfFive)
{
    const TracePatchEstimate estimate = Patch().Analyse();
    EXPECT_EQ(estimate.centreX, 256);
    EXPECT_EQ(estimate.centreY, 256);
    EXPECT_EQ(estimate.spread, 5.0f);
}

// 255^4 wraps in 32 bits; the centroid must sit on the pixel, also when a
// faint ground of 1s weighs in against it, and two equal pixels meet in
// the middle.
TEST(TracePatchAnalysisTest, BrightPixelsPullTheCentroidWithoutOverflow)
{
    struct Row {
        const char* name;
        int x, y;
        bool secondPixel;
        bool faintGround;
        int centreX, centreY;
    };
    constexpr Row kRows[] = {
        {"one pixel", 100, 300, false, false, 100, 300},
        {"one pixel in the corner", 511, 511, false, false, 511, 511},
        {"one pixel over a faint ground", 40, 470, false, true, 40, 469},
        {"two pixels", 100, 300, true, false, 250, 300},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        Patch patch;
        if (row.faintGround)
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x)
                    patch.Set(x, y, 1);
        patch.Set(row.x, row.y, 255);
        if (row.secondPixel)
            patch.Set(400, 300, 255);
        const TracePatchEstimate estimate = patch.Analyse();
        EXPECT_EQ(estimate.centreX, row.centreX);
        EXPECT_EQ(estimate.centreY, row.centreY);
    }
}

// About a lone pixel every ring's median is 0: no ring weighs anything, so
// there is no spread and the tool places nothing.
TEST(TracePatchAnalysisTest, APatchWithoutARingProfileHasNoFiniteSpread)
{
    for (const int at : {0, 256}) {
        Patch patch;
        patch.Set(at, at, 255);
        EXPECT_FALSE(std::isfinite(patch.Analyse().spread)) << at;
    }
}

// Rings 1 .. J more than half inside a tube of half width a (J < a sqrt 2)
// weigh 255^4 each, so the spread is sqrt(J (J + 1)); a tube twice as wide
// spreads twice as far. The rows' padding is never read.
TEST(TracePatchAnalysisTest, ABrightTubeGivesASpreadThatGrowsWithItsWidth)
{
    struct Row {
        int half;
        size_t stride;
    };
    constexpr Row kRows[] = {{6, 512}, {12, 516}, {24, 600}};
    float previous = 0.0f;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.half);
        Patch patch(row.stride);
        patch.Tube(256, row.half, 200);
        const TracePatchEstimate estimate = patch.Analyse();
        EXPECT_EQ(estimate.centreX, 256);
        EXPECT_EQ(estimate.centreY, 255) << "rows 0 .. 511 weigh alike";
        ASSERT_TRUE(std::isfinite(estimate.spread));
        const float rings = std::floor(row.half * std::sqrt(2.0f));
        EXPECT_NEAR(estimate.spread, std::sqrt(rings * (rings + 1.0f)), 1.5f);
        EXPECT_GT(estimate.spread, previous * 1.6f);
        previous = estimate.spread;
    }
}

// The steps written out pixel by pixel: fourth-power centroid, rings by
// single-precision distance, ring medians from 256-bin histograms, and the
// spread from the weighted third moment. The fast path must give the same
// centre and spread, bit for bit.
TracePatchEstimate ReferenceAnalysis(const Patch& patch)
{
    double sum = 0.0, sumX = 0.0, sumY = 0.0;
    for (int y = 0; y < kSize; ++y) {
        uint64_t rowSum = 0, rowX = 0;
        for (int x = 0; x < kSize; ++x) {
            const uint64_t v = patch.bytes[size_t(y) * patch.stride + x];
            rowSum += v * v * v * v;
            rowX += v * v * v * v * uint64_t(x);
        }
        sum += double(rowSum);
        sumX += double(rowX);
        sumY += double(rowSum) * y;
    }
    TracePatchEstimate estimate;
    if (sum == 0.0) {
        estimate.centreX = estimate.centreY = 256;
        estimate.spread = 5.0f;
        return estimate;
    }
    const int cx = int(sumX / sum), cy = int(sumY / sum);
    estimate.centreX = cx;
    estimate.centreY = cy;
    std::vector<std::vector<uint8_t>> rings(kSize);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const int d = int(std::sqrt(float((x - cx) * (x - cx) + (y - cy) * (y - cy))));
            if (d < kSize)
                rings[size_t(d)].push_back(patch.bytes[size_t(y) * patch.stride + x]);
        }
    double weights[kSize] = {};
    double total = 0.0;
    for (int j = 1; j < kSize; ++j) {
        const uint32_t n = uint32_t(rings[size_t(j)].size());
        if (n / uint32_t(j) < 2)
            continue;
        uint32_t histogram[256] = {};
        for (uint8_t v : rings[size_t(j)])
            ++histogram[v];
        uint32_t running = histogram[1];
        int median = 0;
        for (int i = 2; i <= 254 && median == 0; ++i) {
            running += histogram[i];
            if (running > n / 2)
                median = i;
        }
        weights[j] = double(median) * median * median * median;
        total += j * weights[j];
    }
    float moment = 0.0f;
    for (int j = 1; j < kSize; ++j)
        moment += float(j) * float(j) * float(j) * float(weights[j] / total);
    estimate.spread = std::sqrt(2.0f * moment);
    return estimate;
}

// Grounds of one value (which the fast path counts rather than reads),
// noise, blobs and lone pixels, with padded rows.
TEST(TracePatchAnalysisTest, EveryPatchGivesWhatThePixelByPixelStepsGive)
{
    std::mt19937 random(7);
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        Patch patch(round % 3 == 0 ? kSize : kSize + 7 * (round % 3));
        const uint8_t ground = std::array<uint8_t, 4>{0, 1, 3, 40}[size_t(round % 4)];
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                patch.Set(x, y, ground);
        if (round % 6 == 5)
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x)
                    patch.Set(x, y, uint8_t(random() % 256));
        for (int blob = 0; blob < round % 5; ++blob) {
            const int bx = int(random() % kSize), by = int(random() % kSize), r = 2 + int(random() % 30);
            const uint8_t v = uint8_t(100 + random() % 156);
            for (int y = std::max(0, by - r); y < std::min(kSize, by + r); ++y)
                for (int x = std::max(0, bx - r); x < std::min(kSize, bx + r); ++x)
                    if ((x - bx) * (x - bx) + (y - by) * (y - by) < r * r)
                        patch.Set(x, y, v);
        }
        if (round % 4 == 2)
            patch.Set(int(random() % kSize), int(random() % kSize), 255);
        const TracePatchEstimate fast = patch.Analyse();
        const TracePatchEstimate reference = ReferenceAnalysis(patch);
        EXPECT_EQ(fast.centreX, reference.centreX);
        EXPECT_EQ(fast.centreY, reference.centreY);
        if (std::isnan(reference.spread))
            EXPECT_TRUE(std::isnan(fast.spread));
        else
            EXPECT_EQ(fast.spread, reference.spread);
    }
}

} // namespace
