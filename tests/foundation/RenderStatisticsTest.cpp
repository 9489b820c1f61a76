#include "foundation/RenderStatistics.h"

#include <gtest/gtest.h>

namespace {

class RenderStatisticsTest : public ::testing::Test {
protected:
    void SetUp() override { stats->Reset(); }
    void TearDown() override { stats->Reset(); }

    RenderStatistics* stats = RenderStatistics::GetInstance();
};

TEST_F(RenderStatisticsTest, OneInstance) {
    EXPECT_EQ(RenderStatistics::GetInstance(), RenderStatistics::GetInstance());
    EXPECT_EQ(stats->GetFPS(), 0.0f);
    EXPECT_EQ(stats->GetDrawCalls(), 0);
    EXPECT_EQ(stats->GetPrimitives(), 0);
}

// The rate is computed only once strictly more than a second has gathered.
TEST_F(RenderStatisticsTest, FrameRateAfterMoreThanOneSecond) {
    for (int i = 0; i < 4; ++i) stats->EndFrame(0.25f);
    EXPECT_EQ(stats->GetFPS(), 0.0f);
    stats->EndFrame(0.25f);
    EXPECT_FLOAT_EQ(stats->GetFPS(), 4.0f);

    // The window starts again: the old rate holds until it is replaced.
    stats->EndFrame(0.5f);
    EXPECT_FLOAT_EQ(stats->GetFPS(), 4.0f);
    stats->EndFrame(0.75f);
    EXPECT_FLOAT_EQ(stats->GetFPS(), 2.0f / 1.25f);
}

TEST_F(RenderStatisticsTest, OneLongFrame) {
    stats->EndFrame(2.0f);
    EXPECT_FLOAT_EQ(stats->GetFPS(), 0.5f);
}

TEST_F(RenderStatisticsTest, CountsBelongToTheFrameTheyWereMadeIn) {
    stats->AddDrawCall();
    stats->AddDrawCall();
    stats->AddPrimitives(12);
    stats->AddPrimitives(30);
    // Nothing is published before the frame closes.
    EXPECT_EQ(stats->GetDrawCalls(), 0);
    EXPECT_EQ(stats->GetPrimitives(), 0);

    stats->EndFrame(0.016f);
    EXPECT_EQ(stats->GetDrawCalls(), 2);
    EXPECT_EQ(stats->GetPrimitives(), 42);

    // Draws after the close count toward the next frame only.
    stats->AddDrawCall();
    stats->AddPrimitives(5);
    EXPECT_EQ(stats->GetDrawCalls(), 2);
    EXPECT_EQ(stats->GetPrimitives(), 42);
    stats->EndFrame(0.016f);
    EXPECT_EQ(stats->GetDrawCalls(), 1);
    EXPECT_EQ(stats->GetPrimitives(), 5);

    // A frame without draws publishes zeros.
    stats->EndFrame(0.016f);
    EXPECT_EQ(stats->GetDrawCalls(), 0);
    EXPECT_EQ(stats->GetPrimitives(), 0);
}

TEST_F(RenderStatisticsTest, ResetForgetsEverything) {
    stats->AddDrawCall();
    stats->EndFrame(0.6f);
    stats->AddDrawCall();
    stats->AddPrimitives(3);
    stats->Reset();
    EXPECT_EQ(stats->GetDrawCalls(), 0);
    // The 0.6 s before the reset no longer counts, nor the open frame.
    stats->EndFrame(0.6f);
    EXPECT_EQ(stats->GetFPS(), 0.0f);
    EXPECT_EQ(stats->GetDrawCalls(), 0);
    EXPECT_EQ(stats->GetPrimitives(), 0);
}

}  // namespace
