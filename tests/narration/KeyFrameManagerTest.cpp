// The key-frame manager's clock without projects: playing and looping, the
// carried fraction of a millisecond, the total time, jumps and moves along
// a track, and what switching the modes off does to the time.
#include "narration/KeyFrameManager.h"

#include "statesync/WorldState.h"

#include "support/WorldOnlyTrackHost.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using ClockHost = LumivoxTest::WorldOnlyTrackHost;

// The manager is given a pointer to the host, so m_host is declared before it and destroyed after
// it.
class KeyFrameManagerTest : public ::testing::Test {
protected:
    // World-state key frames of hold 0 at `starts`.
    void AddWorldStateKeyFrames(const std::vector<int>& starts)
    {
        for (int start : starts)
            m_keyFrames.GetWorldStateTrack()->AddKeyFrame(start, 0, false);
    }
    // The intro's nine camera key frames, as the application adds them.
    void AddIntro()
    {
        // Nine poses one unit apart along x. The manager chooses the times itself; the first test
        // lists them.
        std::vector<glm::mat4> poses;
        for (int i = 0; i < 9; ++i)
            poses.push_back(glm::translate(glm::mat4(1.0f), glm::vec3(static_cast<float>(i), 0.0f, 0.0f)));
        m_keyFrames.AddIntroKeyFrames(poses);
    }
    std::map<int, int> WorldStateKeyFrames() const { return m_keyFrames.GetWorldStateTrack()->GetKeyFrameTimes(); }

    ClockHost m_host;
    KeyFrameManager m_keyFrames{&m_host};
};

} // namespace

TEST_F(KeyFrameManagerTest, TheIntroLoopsAtItsEndWhichCountsOnlyWhileItPlays)
{
    AddIntro();
    // Pairs such as 6000 and 6001 lie one millisecond apart, so the camera passes from one pose to
    // the next almost at once, as a cut.
    EXPECT_EQ(m_keyFrames.GetCameraTrack()->GetKeyFrameTimes(),
              (std::map<int, int>{{0, 0}, {3000, 0}, {6000, 0}, {6001, 0}, {9000, 0}, {9001, 0},
                                  {15000, 0}, {15001, 0}, {19000, 0}}));
    EXPECT_EQ(m_keyFrames.GetEndTime(), 0) << "not playing: the world-state track's end only";
    m_keyFrames.SetPlayIntroSequence(true);
    EXPECT_EQ(m_keyFrames.GetEndTime(), 19000);
    m_keyFrames.SetTime(18990, false);
    m_keyFrames.Update(0.008f);
    EXPECT_EQ(m_keyFrames.GetTime(), 18998);
    m_keyFrames.Update(0.002f);
    EXPECT_EQ(m_keyFrames.GetTime(), 19000) << "the end itself is still played";
    // This step would reach 19016, past the end. The clock goes back to 0 and drops the 16 ms of
    // overshoot instead of starting the next round with them.
    m_keyFrames.Update(0.016f);
    EXPECT_EQ(m_keyFrames.GetTime(), 0);
    // Switching it off starts the time line over.
    m_keyFrames.SetTime(4000, false);
    // Unlike the key-frame sequence, which rounds the time when switched off, the intro sets it to
    // 0.
    m_keyFrames.SetPlayIntroSequence(false);
    EXPECT_EQ(m_keyFrames.GetTime(), 0);
    EXPECT_EQ(m_keyFrames.GetEndTime(), 0);
}

// Only a playing sequence advances the clock, carrying the fraction of a
// millisecond: 1/60 s three times is 16, 17 and 17 ms.
TEST_F(KeyFrameManagerTest, OnlyAPlayingSequenceAdvancesCarryingTheFraction)
{
    // The key frame at 20000 keeps the track's end far off. With an end at 0 the clock would loop
    // on its first step and no advance could be measured.
    AddWorldStateKeyFrames({0, 20000});
    struct Step {
        const char* name;
        bool play;
        bool requested;
        bool capturing;
        int advance;
    };
    // The rows share one manager and their order counts. Each step is 16.667 ms: the first leaves
    // 0.667 over, the second makes 17 of it and leaves 0.333, the third uses that up, and the
    // fourth starts again with 16.
    const Step steps[] = {
        {"idle", false, false, false, 0},        {"capture requested", false, true, false, 0},
        {"capturing", false, false, true, 0},    {"playing", true, false, false, 16},
        {"playing", true, false, false, 17},     {"playing", true, false, false, 17},
        {"playing while capturing", true, false, true, 16},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Switched only when they change: switching off rounds the time.
        if (m_keyFrames.GetPlayKeyFrameSequence() != step.play)
            m_keyFrames.SetPlayKeyFrameSequence(step.play);
        if (m_keyFrames.GetIsCapturing() != step.capturing)
            m_keyFrames.SetIsCapturing(step.capturing);
        m_keyFrames.SetShouldStartCapture(step.requested);
        // The time runs on from row to row, so the advance is measured as a difference.
        const int before = m_keyFrames.GetTime();
        m_keyFrames.Update(1.0f / 60.0f);
        EXPECT_EQ(m_keyFrames.GetTime() - before, step.advance);
    }
    // The key-frame sequence loops at its track's end.
    m_keyFrames.SetTime(19990, false);
    m_keyFrames.Update(0.02f);
    EXPECT_EQ(m_keyFrames.GetTime(), 0);
}

TEST_F(KeyFrameManagerTest, SwitchingPlayingOrCapturingOffRoundsTheTimeDownToATenthOfASecond)
{
    m_keyFrames.SetTime(1234, false);
    // Playing was never on here. The setter rounds whenever it is called with false, not just on a
    // change.
    m_keyFrames.SetPlayKeyFrameSequence(false);
    EXPECT_EQ(m_keyFrames.GetTime(), 1200);
    m_keyFrames.SetTime(5099, false);
    m_keyFrames.SetIsCapturing(true);
    EXPECT_EQ(m_keyFrames.GetTime(), 5099);
    m_keyFrames.SetIsCapturing(false);
    EXPECT_EQ(m_keyFrames.GetTime(), 5000);
    // SetTime(5099) made 1200 the last time. Rounding 5099 down to 5000 has not touched it, or it
    // would be 5099.
    EXPECT_EQ(m_keyFrames.GetLastTime(), 1200);
    m_keyFrames.SetTime(-1, true);
    EXPECT_EQ(m_keyFrames.GetTime(), 5000) << "a negative time is ignored";
}

TEST_F(KeyFrameManagerTest, TheTotalTimeKeepsAMarginPastTheTimeAndTheTrackAndNeverFallsBelowTenSeconds)
{
    EXPECT_EQ(m_keyFrames.GetTotalTime(), 10000);
    AddWorldStateKeyFrames({0, 20000});
    m_keyFrames.SetTime(0, false);
    // The later of the time and the track's end is 20000, and the margin is 5 % of the total
    // before, 500 of 10000.
    EXPECT_EQ(m_keyFrames.GetTotalTime(), 20500) << "5 % of the total before";
    m_keyFrames.SetTime(30000, false);
    // The time now lies past the track: 30000 plus 5 % of 20500, which is 1025. As the margin
    // depends on the previous total, the order of the calls in this test matters.
    EXPECT_EQ(m_keyFrames.GetTotalTime(), 31025);
    m_keyFrames.DeleteAllKeyFrames();
    EXPECT_EQ(m_keyFrames.GetTime(), 0);
    // Deleting puts the time back to 0 in the way a jump does, so the time before it stays
    // readable as the last one.
    EXPECT_EQ(m_keyFrames.GetLastTime(), 30000);
    EXPECT_EQ(m_keyFrames.GetTotalTime(), 10000);
    EXPECT_TRUE(WorldStateKeyFrames().empty());
    // The menus' refresh recomputes it too.
    AddWorldStateKeyFrames({12000});
    m_keyFrames.SetAreMenusDirty(false, true);
    EXPECT_EQ(m_keyFrames.GetTotalTime(), 12500);
    EXPECT_EQ(m_keyFrames.GetAreMenusDirty(), std::make_pair(false, true));
    // A closing project drops the user's key frames.
    m_keyFrames.SetPlayKeyFrameSequence(true);
    m_keyFrames.ResetUserKeyFrames();
    EXPECT_TRUE(WorldStateKeyFrames().empty());
    EXPECT_EQ(m_keyFrames.GetTotalTime(), 10000);
    EXPECT_FALSE(m_keyFrames.GetPlayKeyFrameSequence());
    EXPECT_EQ(m_keyFrames.GetAreMenusDirty(), std::make_pair(true, true));
}

TEST_F(KeyFrameManagerTest, JumpsGoToTheNeighbouringStartAndMovesShiftTheLaterKeyFrames)
{
    AddWorldStateKeyFrames({2000, 5000, 8000});
    struct Jump {
        int from;
        bool forward;
        int to;
    };
    // A jump may start between two key frames: 3000 goes forward to 5000. With no start on that
    // side the time stays, as at 8000 and 9000 forward or 2000 and 1000 backward.
    const Jump jumps[] = {{2000, true, 5000}, {3000, true, 5000}, {8000, true, 8000}, {9000, true, 9000},
                          {5000, false, 2000}, {2000, false, 2000}, {1000, false, 1000}};
    for (const Jump& jump : jumps) {
        SCOPED_TRACE(testing::Message() << jump.from << (jump.forward ? " forward" : " backward"));
        m_keyFrames.SetTime(jump.from, false);
        m_keyFrames.JumpTimeToKeyFrame(KeyFrameManager::kWorldStateTrack, jump.forward);
        EXPECT_EQ(m_keyFrames.GetTime(), jump.to);
    }

    struct Move {
        const char* name;
        int at, to;
        std::map<int, int> after;
        int time;
    };
    // Each row starts from the key frames the row before left. A move shifts the key frame at the
    // current time and the later ones by the same amount: 2000 to 3000 adds 1000 to all three,
    // while 6000 to 5500 takes 500 from the last two and leaves 3000 alone.
    const Move moves[] = {
        {"later: the last first", 2000, 3000, {{3000, 0}, {6000, 0}, {9000, 0}}, 3000},
        {"earlier: the first first", 6000, 5500, {{3000, 0}, {5500, 0}, {8500, 0}}, 5500},
        {"onto the one before: refused", 5500, 3000, {{3000, 0}, {5500, 0}, {8500, 0}}, 5500},
        {"no key frame there: refused", 4000, 4500, {{3000, 0}, {5500, 0}, {8500, 0}}, 4000},
    };
    for (const Move& move : moves) {
        SCOPED_TRACE(move.name);
        // The move has no source argument: it takes the key frame at the current time, so the time
        // has to be set first. A refused move leaves both the key frames and the time as they
        // were.
        m_keyFrames.SetTime(move.at, false);
        m_keyFrames.SetTimeAndMoveKeyFrame(KeyFrameManager::kWorldStateTrack, move.to);
        EXPECT_EQ(WorldStateKeyFrames(), move.after);
        EXPECT_EQ(m_keyFrames.GetTime(), move.time);
    }
}
