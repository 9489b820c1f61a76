/*
 * Checks how a volume project moves between its time points, with and without looping, and how
 * that ties in with the key-frame clock, the playback rate and the values shared with other
 * clients. The fixture binds a project to generated data in a temporary folder, either without a
 * core or with the fixture's own. Two values are followed side by side: the frame shown, and the
 * key-frame position, which can run past either end while the frame holds still. With a core, the
 * length of the key-frame track also decides when a step wraps.
 */
#include "VoxelProjectTestSupport.h"
#include "support/LogCapture.h"
#include "support/RecordingMultiplayerClient.h"

#include "foundation/Log.h"
#include "narration/KeyFrameManager.h"

#include <gtest/gtest.h>

#include <string>

using namespace LumivoxTest;

namespace {

// Frames need neither renderers nor Init; a project with a core makes its
// glow renderers, so the fixture has a context.
class VoxelProjectFramesTest : public ProjectGLTest {
protected:
    // The core is null here, so stepping has to work with no key-frame manager and no client to
    // reach.
    std::unique_ptr<TestVoxelProject> MakeProject(int frames, bool looping = true, bool attached = false)
    {
        auto project = std::make_unique<TestVoxelProject>(nullptr, attached);
        project->BindProject(MakeGeneratedProject(frames, 1, m_folder));
        project->SetLooping(looping);
        return project;
    }
    // For tests that read the clock or the shared state, both of which are reached through m_core.
    // The attached flag decides which set of shared values the project publishes to.
    std::unique_ptr<TestVoxelProject> MakeProjectWithCore(int frames, bool looping = true, bool attached = false)
    {
        auto project = std::make_unique<TestVoxelProject>(m_core.get(), attached);
        project->BindProject(MakeGeneratedProject(frames, 1, m_folder));
        project->SetLooping(looping);
        return project;
    }

    TempDir m_folder;
};

} // namespace

TEST_F(VoxelProjectFramesTest, OneFrameWarnsAndStaysPut)
{
    auto project = MakeProject(1);
    project->LoadFirstFrame();
    EXPECT_EQ(project->GetCurrentFrameId(), 0);
    // Capturing starts after the first load, so the text holds only what the step logs.
    LogCapture log;
    project->LoadNextFrame();
    EXPECT_NE(log.Text().find("W: Can not load next frame! There only one frame.\nFile:"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("\nline:"), std::string::npos);
    EXPECT_EQ(project->GetCurrentFrameId(), 0);
    EXPECT_FLOAT_EQ(project->GetKeyFrameTime(), 0.0f);
}

// The three vectors run in parallel and are indexed by the same step number without a length
// check, so a new case needs one shown frame and one position for each step.
struct StepCase {
    const char* name;
    int frames;
    bool looping;
    int start;
    std::vector<bool> steps;      // true forward
    std::vector<int> shown;       // frame after each step
    std::vector<float> positions; // key-frame position after each step
};

TEST_F(VoxelProjectFramesTest, Stepping)
{
    // Without looping, the position may overrun by one while the frame is clamped. From frame 9 a
    // forward step gives position 10 and frame 9, the first step back only returns the position to
    // 9, and the second shows frame 8. At the start, position -1 still shows frame 0.
    const StepCase cases[] = {
        {"looping forward wraps", 10, true, 9, {true}, {0}, {0.0f}},
        {"looping backward wraps", 10, true, 0, {false}, {9}, {9.0f}},
        {"looping inside", 10, true, 4, {true, false, false}, {5, 4, 3}, {5.0f, 4.0f, 3.0f}},
        {"back and forth at the end", 10, false, 9, {true, false, false}, {9, 9, 8}, {10.0f, 9.0f, 8.0f}},
        {"back and forth at the start", 10, false, 0, {false, true}, {0, 0}, {-1.0f, 0.0f}},
        {"two frames", 2, true, 1, {true, true}, {0, 1}, {0.0f, 1.0f}},
    };
    for (const StepCase& c : cases) {
        // The same table must hold with and without a core, since the position is kept in both
        // set-ups.
        for (bool withCore : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (withCore ? ", with a core" : ", without a core"));
            auto project = withCore ? MakeProjectWithCore(c.frames, c.looping) : MakeProject(c.frames, c.looping);
            project->LoadFrame(c.start, false);
            ASSERT_EQ(project->GetCurrentFrameId(), c.start);
            for (size_t i = 0; i < c.steps.size(); ++i) {
                if (c.steps[i])
                    project->LoadNextFrame();
                else
                    project->LoadPreviousFrame();
                EXPECT_EQ(project->GetCurrentFrameId(), c.shown[i]) << "step " << i;
                EXPECT_FLOAT_EQ(project->GetKeyFrameTime(), c.positions[i]) << "step " << i;
                // The driver has to follow the project, or the volume drawn would belong to
                // another time point than the one reported.
                EXPECT_EQ(project->GetOctree()->GetCurrentFrame(), c.shown[i]) << "step " << i;
            }
        }
    }
}

// A live project before its first time point has no frames: nothing to
// load, nothing to step to, also once the key-frame clock has passed the
// end of an empty track.
TEST_F(VoxelProjectFramesTest, NoFramesStepsNothing)
{
    for (bool looping : {true, false}) {
        SCOPED_TRACE(looping ? "looping" : "back and forth");
        auto project = MakeProjectWithCore(0, looping);
        m_core->GetKeyFrameManager()->SetTime(10, false);
        project->LoadFirstFrame();
        project->LoadNextFrame();
        project->LoadPreviousFrame();
        project->LoadFrame(0, true);
        // The id is -1 as long as no frame has been loaded, and the load state stays 0, where a
        // loaded frame gives 1.
        EXPECT_EQ(project->GetCurrentFrameId(), -1);
        EXPECT_EQ(project->GetLoadState(), 0);
    }
}

// A key-frame track running past the last frame holds the last frame while
// the position grows, until the clock passes the track's end.
TEST_F(VoxelProjectFramesTest, KeyFrameTrackHoldsTheLastFrame)
{
    auto project = MakeProjectWithCore(3, true);
    KeyFrameManager& keyFrames = *m_core->GetKeyFrameManager();
    // The key frame at 100000 ms puts the track's end far behind the three frames. This is what
    // stops the looping project from wrapping from frame 2 to frame 0 at the next step.
    keyFrames.GetWorldStateTrack()->AddKeyFrame(100000, 0, false);
    project->LoadFrame(2, false);
    project->LoadNextFrame();
    EXPECT_EQ(project->GetCurrentFrameId(), 2);
    EXPECT_FLOAT_EQ(project->GetKeyFrameTime(), 3.0f);
    // 3 frames at 15 per second.
    EXPECT_EQ(keyFrames.GetTime(), 200);

    // The clock stood at 200 ms and the new track ends at 100 ms, so the end has been passed and
    // the next step wraps.
    keyFrames.GetWorldStateTrack()->DeleteAllKeyFrames();
    keyFrames.GetWorldStateTrack()->AddKeyFrame(100, 0, false);
    project->LoadNextFrame();
    EXPECT_EQ(project->GetCurrentFrameId(), 0);
}

// The key frames' time shows the main project's frame at its frame rate,
// wrapping past the last frame: 10 frames at 5 per second show frame 7 at
// 1.4 s and frame 2 at 2.4 s.
TEST_F(VoxelProjectFramesTest, TheKeyFrameTimeStepsTheMainProjectsFrames)
{
    auto owned = MakeProjectWithCore(10);
    // The reference is taken before ownership moves to the core and stays valid until
    // CloseProjects.
    TestVoxelProject& project = *owned;
    project.SetFrameHzIndex(3, false); // 5 per second
    m_core->SetProject(std::move(owned));
    KeyFrameManager& keyFrames = *m_core->GetKeyFrameManager();
    // A frame lasts 200 ms at this rate. 199 ms is still frame 0 and 200 ms is already frame 1, so
    // the time is rounded down; these two entries also jump backwards from 2400 ms.
    for (const auto& [time, frame] : std::vector<std::pair<int, int>>{{1400, 7}, {2400, 2}, {199, 0}, {200, 1}}) {
        keyFrames.SetTime(time, false);
        EXPECT_EQ(project.GetCurrentFrameId(), frame) << time;
    }
    // The core owns the project, so it is closed here while m_folder still exists.
    m_core->CloseProjects();
}

TEST_F(VoxelProjectFramesTest, KeyFrameClockFollowsUnlessPlayingOrCapturing)
{
    auto project = MakeProjectWithCore(10);
    KeyFrameManager& keyFrames = *m_core->GetKeyFrameManager();
    project->SetFrameHzIndex(3, false); // 5 per second
    project->LoadFrame(4, false);
    // Frame 4 at 200 ms each puts the clock at 800 ms.
    project->UpdateKeyFrameTime();
    EXPECT_EQ(keyFrames.GetTime(), 800);
    EXPECT_EQ(keyFrames.GetAreMenusDirty(), std::make_pair(true, true));

    // Frame 6 would mean 1200 ms, so a clock still at 800 ms shows that capturing blocks the
    // update.
    keyFrames.SetIsCapturing(true);
    project->LoadFrame(6, false);
    project->UpdateKeyFrameTime();
    EXPECT_EQ(keyFrames.GetTime(), 800);
    // Capturing ends before playing starts, so that playing alone has to hold the clock.
    keyFrames.SetIsCapturing(false);
    keyFrames.SetPlayKeyFrameSequence(true);
    project->UpdateKeyFrameTime();
    EXPECT_EQ(keyFrames.GetTime(), 800);
}

TEST_F(VoxelProjectFramesTest, Rates)
{
    struct Case {
        int index;
        int stored;
        float hz;
    };
    // Indexes wrap around the nine rates in both directions: -1 gives 8, 9 gives 0, -10 gives -10
    // + 18 = 8, and 20 gives 20 - 18 = 2.
    const Case cases[] = {{-1, 8, 60.0f}, {9, 0, 0.5f}, {5, 5, 15.0f}, {-10, 8, 60.0f}, {20, 2, 3.0f}};
    auto project = MakeProjectWithCore(10);
    RecordingMultiplayerClient& client = m_core->Client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        project->SetFrameHzIndex(c.index, true);
        EXPECT_EQ(project->GetFrameHzIndex(), c.stored);
        EXPECT_FLOAT_EQ(project->GetFrameHzValue(), c.hz);
        // The wrapped index is what gets shared, not the one passed in.
        EXPECT_EQ(client.World().Get<uint8_t>(StateSync::GlobalBlock::FrameHz), c.stored);
    }
    client.ClearCalls();
    project->SetFrameHzIndex(4, false);
    EXPECT_TRUE(client.GetCalls().empty());
}

TEST_F(VoxelProjectFramesTest, SharingTimePointsAndPlayState)
{
    RecordingMultiplayerClient& client = m_core->Client();
    for (bool attached : {false, true}) {
        SCOPED_TRACE(attached ? "attached" : "main");
        // Cleared before the project is made, so the exact list below also requires that making
        // and binding a project sends nothing.
        client.ClearCalls();
        auto project = MakeProjectWithCore(10, true, attached);
        project->LoadFrame(3, true);
        project->SetPlayState(true, true);
        project->LoadFrame(4, true); // while playing: local only
        // Stopping sends the play flag and then the time point. Frame 4 was loaded silently during
        // playback, so this is how it reaches the shared state.
        project->SetPlayState(false, true);
        const std::vector<std::string> expected =
            attached ? std::vector<std::string>{"UpdateAttachedTimepointID", "UpdateIsAttachedMoviePlaying",
                                                "UpdateIsAttachedMoviePlaying", "UpdateAttachedTimepointID"}
                     : std::vector<std::string>{"UpdateTimepointID", "UpdateIsMoviePlaying", "UpdateIsMoviePlaying",
                                                "UpdateTimepointID"};
        EXPECT_EQ(client.GetCalls(), expected);
        EXPECT_EQ(attached ? client.World().Get<uint32_t>(StateSync::GlobalBlock::AttachedTimepointID)
                           : client.World().Get<uint32_t>(StateSync::GlobalBlock::TimepointID),
                  4);
        EXPECT_FALSE(project->IsPlaying());
    }
}

TEST_F(VoxelProjectFramesTest, OutOfRangeAndRepeatedFramesAreIgnored)
{
    auto project = MakeProject(10);
    project->LoadFrame(2, false);
    EXPECT_FLOAT_EQ(project->GetKeyFrameTime(), 2.0f);
    project->LoadFrame(2, false); // the frame already shown: nothing
    // The state is still that of the first load, so the repeated request did not start another.
    EXPECT_EQ(project->GetLoadState(), 1);
    EXPECT_FLOAT_EQ(project->GetCurrentFrameTime(), 0.0f);
    // Ten frames have the ids 0 to 9, so 10 and -1 are the nearest values outside on either side.
    project->LoadFrame(10, false);
    project->LoadFrame(-1, false);
    EXPECT_EQ(project->GetCurrentFrameId(), 2);
}
