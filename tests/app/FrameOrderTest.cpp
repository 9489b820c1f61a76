// The order and the gating of the application's frame update: the steps one
// frame runs, recorded through the application's step observer together
// with the calls that reach a recording tool chain and a recording head set,
// on the plain desktop and with the scripted head set; what a session, a
// key-frame capture and a narration change in it; the tracking-space rule;
// and the room toggle's report to the session.
#include "ApplicationTestSupport.h"
#include "NullAppToolchain.h"

#include "support/ScriptedVR.h"

#include "app/core/AppToolchain.h"
#include "app/vrscene/RoomManager.h"
#include "app/vrscene/VRSelector.h"
#include "foundation/ConfigManager.h"
#include "foundation/EventManager.h"
#include "narration/KeyFrameManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

// The scripted head set, recording the calls the frame makes of it.
class RecordingScriptedVR : public LumivoxTest::ScriptedVR {
public:
    explicit RecordingScriptedVR(Log* log) : m_log(log) {}
    void Update(float dt) override
    {
        m_log->push_back("vr Update");
        ScriptedVR::Update(dt);
    }
    void PollEvents(VREventReceiver& receiver) override
    {
        m_log->push_back("vr PollEvents");
        ScriptedVR::PollEvents(receiver);
    }
    glm::vec3 GetHeadPosition() override
    {
        m_log->push_back("vr GetHeadPosition");
        return ScriptedVR::GetHeadPosition();
    }
    int GetTrackingSpace() override
    {
        m_log->push_back("vr GetTrackingSpace");
        return trackingSpace;
    }

    int trackingSpace = Seated;

private:
    Log* m_log;
};

// A tool chain that records its per-frame calls.
class RecordingToolchain : public LumivoxTest::NullAppToolchain {
public:
    explicit RecordingToolchain(Log* log) : m_log(log) {}
    void UpdateWristwatch() override { m_log->push_back("tools UpdateWristwatch"); }
    void Update(float) override { m_log->push_back("tools Update"); }

private:
    Log* m_log;
};

// Records the room refresh the toggle sends.
class GUIActionRecorder : public SB::EventReceiver<SB::BasicEvents::GUIAction> {
public:
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override { actions.push_back(action); }
    std::vector<SB::BasicEvents::GUIAction> actions;
};

// The application with the recording tool chain (made by the factory at
// start-up) and the recording head set, every step of its update written
// into one log with their calls.
class FrameOrderTest : public LumivoxTest::InitialisedApplicationTest {
protected:
    void SetUp() override
    {
        m_previousFactory = IAppToolchain::GetFactory();
        IAppToolchain::SetFactory([this](Core*) { return std::make_shared<RecordingToolchain>(&m_log); });
        InitialisedApplicationTest::SetUp();
        m_core = m_app.GetCore();
        m_core->GetVRSelector()->SetVR(m_vr);
        m_app.SetFrameStepObserver([this](const char* step) { m_log.emplace_back(step); });
    }
    void TearDown() override
    {
        InitialisedApplicationTest::TearDown();
        IAppToolchain::SetFactory(m_previousFactory);
    }

    // One frame's log; the frame before it settles the state changes the
    // first frame after start-up reports.
    const Log& SettledFrame()
    {
        m_app.Update(0.016f);
        return Frame();
    }
    const Log& Frame()
    {
        m_log.clear();
        m_app.Update(0.016f);
        return m_log;
    }
    bool Has(const std::string& step) const { return std::find(m_log.begin(), m_log.end(), step) != m_log.end(); }
    MultiplayerClient& Client() { return *m_core->GetMultiplayerClient(); }
    const std::vector<std::string>& BoardLines() { return static_cast<RoomManager&>(*m_core->GetRoomManager()).GetTextlines(); }

    Log m_log;
    std::shared_ptr<RecordingScriptedVR> m_vr = std::make_shared<RecordingScriptedVR>(&m_log);
    Core* m_core = nullptr;

private:
    IAppToolchain::Factory m_previousFactory;
};

// Without a project, a session or a capture: everything before the head
// set's poll (tutorial, tablet, the tools' controller poses, the watch),
// the tool chain's own update only with the head set, the back end last but
// for the received flag and the launch commands.
TEST_F(FrameOrderTest, OneFrameRunsTheStepsInOrderOnTheDesktopAndWithTheHeadSet)
{
    for (const bool headSet : {false, true}) {
        m_core->SetUseVirtualDisplay(headSet);
        Log expected = {"VRWorldTransform::Update",
                        "camera controller blocked",
                        "Tutorial::Update",
                        "ObjectScene::Update",
                        "RenderStatistics::EndFrame",
                        "TaskManager::ProcessMainThreadTasks",
                        "camera controller Update",
                        "VirtualDisplay::Update",
                        "Tablet::Update",
                        "tool chain controller poses",
                        "tools UpdateWristwatch",
                        "Wristwatch::Update",
                        "DesktopProjectController::SetBlocked",
                        "welcome lines"};
        if (headSet)
            expected.insert(expected.end(), {"Toolchain::Update", "tools Update"});
        expected.insert(expected.end(), {"MenuStateMachine::Update", "VoiceCommandManager::Update", "VRSelector::Update",
                                         "MonitorLaser::Update", "VRBackend::Update", "vr Update",
                                         "VRBackend::PollEvents", "vr PollEvents", "VRBackend::GetHeadPosition",
                                         "vr GetHeadPosition", "VRBackend::GetTrackingSpace", "vr GetTrackingSpace",
                                         "received flag cleared", "DDEHandler launches"});
        EXPECT_EQ(SettledFrame(), expected) << (headSet ? "head set" : "desktop");
    }
}

// What the session's state and a capture or a narration change in a
// desktop frame.
TEST_F(FrameOrderTest, SessionsCapturesAndNarrationsGateTheirSteps)
{
    struct Case {
        const char* name;
        int clientState;
        bool capturing;
        bool highQuality;
        const char* captureMode;
        bool restoring;
        bool tools;        // the tool chain updated
        bool synced;       // the menus follow the session's menu
        bool welcome;      // the welcome lines
        bool backEnd;      // the head set advanced and polled
        bool keepReceived; // the received flag survives the frame
        const char* statusLine;
    };
    const Case cases[] = {
        {"connected", 2, false, false, "Normal", false, true, true, false, true, false,
         "<b>Connected to Lumivox Server:</b>"},
        {"recording", 3, false, false, "Normal", false, false, false, true, true, false, "<b>Recording...</b>"},
        {"capture, high quality", 0, true, true, "Normal", false, false, false, true, false, true, nullptr},
        {"capture, stereo for PC", 0, true, false, "Stereo for PC", false, false, false, true, false, true, nullptr},
        {"capture, stereo for phone", 0, true, false, "Stereo for Phone", false, false, false, true, false, true,
         nullptr},
        {"capture, normal", 0, true, false, "Normal", false, false, false, true, true, true, nullptr},
        {"narration restoring", 0, false, false, "Normal", true, false, false, true, true, true, nullptr},
    };
    for (const Case& c : cases) {
        Client().SetState(c.clientState);
        m_core->GetKeyFrameManager()->SetIsCapturing(c.capturing);
        ConfigManager::SetBoolVariable("useHighDataQuality", c.highQuality);
        ConfigManager::SetStringVariable("videoCaptureMode", c.captureMode);
        m_core->GetNarrationPlayer()->SetIsRestoringState(c.restoring);
        m_app.Update(0.016f);
        Client().SetHasChanged(true);
        Frame();
        EXPECT_EQ(Has("tools Update"), c.tools) << c.name;
        EXPECT_EQ(Has("MenuStateMachine::SetSyncedState"), c.synced) << c.name;
        EXPECT_EQ(Has("welcome lines"), c.welcome) << c.name;
        EXPECT_EQ(Has("vr Update"), c.backEnd) << c.name;
        EXPECT_EQ(Has("vr PollEvents"), c.backEnd) << c.name;
        EXPECT_TRUE(Has("vr GetHeadPosition")) << c.name << ": the head is read in every frame";
        EXPECT_EQ(Client().GetHasChanged(), c.keepReceived) << c.name;
        const std::vector<std::string>& lines = BoardLines();
        EXPECT_EQ(std::find(lines.begin(), lines.end(), "<b>Connected to Lumivox Server:</b>") != lines.end(),
                  c.clientState == 2)
            << c.name;
        EXPECT_EQ(std::find(lines.begin(), lines.end(), "<b>Recording...</b>") != lines.end(), c.clientState == 3)
            << c.name;
        if (c.statusLine) {
            EXPECT_EQ(lines.back(), c.statusLine) << c.name << ": the status follows the welcome";
        }
    }
    m_core->GetKeyFrameManager()->SetIsCapturing(false);
    m_core->GetNarrationPlayer()->SetIsRestoringState(false);
    ConfigManager::SetBoolVariable("useHighDataQuality", false);
    ConfigManager::SetStringVariable("videoCaptureMode", "Normal");
}

// A change of the head set's tracking space locks (standing) or frees
// (seated, raw) the desktop movement, moves the camera and resets the key
// frames' camera once; the same space again does nothing.
TEST_F(FrameOrderTest, ATrackingSpaceChangeSetsTheFlagAndResetsTheKeyFrameCameraOnce)
{
    SB::CameraFreeFlightController& controller = *m_app.GetCameraController();
    const KeyFrameManager& keyFrames = *m_core->GetKeyFrameManager();
    SettledFrame();
    EXPECT_FALSE(Has("tracking space changed")) << "seated, as the frame starts out";
    struct Step {
        int space;
        bool changed;
        bool locked;
    };
    for (const Step& step : {Step{0, true, true}, Step{0, false, true}, Step{2, true, false}, Step{2, false, false},
                             Step{1, true, false}, Step{0, true, true}, Step{7, true, true}}) {
        const int resets = keyFrames.GetCameraResetCount();
        m_vr->trackingSpace = step.space;
        Frame();
        EXPECT_EQ(Has("tracking space changed"), step.changed) << step.space;
        EXPECT_EQ(keyFrames.GetCameraResetCount(), resets + (step.changed ? 1 : 0)) << step.space;
        EXPECT_EQ(controller.GetMovementLocked(), step.locked) << step.space << ": another space leaves the flag";
    }
}

// Leaving a session clears the synchronised menu state in the world state
// and in the menus; every change of state marks the toolbar for the menus'
// update of the same frame to rebuild.
TEST_F(FrameOrderTest, LeavingASessionClearsTheSyncedMenuState)
{
    MenuStateMachine& menus = *m_core->GetMenuStateMachine();
    bool toolbarDirty = false;
    m_app.SetFrameStepObserver([&](const char* step) {
        m_log.emplace_back(step);
        if (m_log.back() == "MenuStateMachine::Update")
            toolbarDirty = menus.IsToolbarDirty();
    });
    Client().SetState(2);
    Client().GetWorldStateForWriting().m_syncedMenuState = 3 * 256 + 1;
    m_app.Update(0.016f);
    EXPECT_TRUE(menus.IsSynced());
    EXPECT_TRUE(toolbarDirty);
    Frame();
    EXPECT_FALSE(Has("client state changed"));
    EXPECT_FALSE(toolbarDirty);

    Client().SetState(1);
    Frame();
    EXPECT_TRUE(Has("client state changed"));
    EXPECT_EQ(Client().GetWorldState().m_syncedMenuState, 0);
    EXPECT_FALSE(menus.IsSynced());
    EXPECT_TRUE(toolbarDirty);

    // From another state nothing is cleared.
    Client().SetState(3);
    Frame();
    Client().GetWorldStateForWriting().m_syncedMenuState = 3 * 256 + 1;
    Client().SetState(1);
    Frame();
    EXPECT_EQ(Client().GetWorldState().m_syncedMenuState, 3 * 256 + 1);
}

// The room toggle tells the session the new state and asks the menus to
// refresh their room switch.
TEST_F(FrameOrderTest, TheRoomToggleReportsTheRoomToTheSession)
{
    GUIActionRecorder recorder;
    m_core->GetEventManager()->Subscribe<SB::BasicEvents::GUIAction>(&recorder, 1);
    IRoomManager& room = *m_core->GetRoomManager();
    const bool before = room.GetRoomVisibilityState();
    for (const bool expected : {!before, before}) {
        m_app.ToggleVisibleRoom();
        EXPECT_EQ(room.GetRoomVisibilityState(), expected);
        EXPECT_EQ(Client().GetWorldState().m_isRoomOn, expected);
    }
    ASSERT_EQ(recorder.actions.size(), 2u);
    EXPECT_EQ(recorder.actions[0].action, "button_octreeTab");
    EXPECT_EQ(recorder.actions[0].argument, "refresh");
    EXPECT_TRUE(recorder.actions[0].inProgress);
    m_core->GetEventManager()->Unsubscribe<SB::BasicEvents::GUIAction>(&recorder);
}

} // namespace
