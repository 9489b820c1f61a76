// The image half of assisted tracing on byte patches the tests draw.
#include "tools/skeletontools/TracePatchAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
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

} // namespace
