// The order and the gating of the application's frame update: the steps one
// frame runs, recorded through the application's step observer together
// with the calls that reach a recording tool chain and a recording head set,
// on the plain desktop and with the scripted head set; what a session, a
// key-frame capture and a narration change in it; the tracking-space rule;
// and the room toggle's report to the session.
#include "ApplicationTestSupport.h"
#include "NullAppToolchain.h"

#include "support/AssertCapture.h"
#include "support/ScriptedVR.h"
#include "support/TestMultiplayerClient.h"

#include "app/core/AppToolchain.h"
#include "app/vrscene/RoomManager.h"
#include "app/vrscene/VRSelector.h"
#include "projects/VoxelProject.h"
#include "projectstore/BlockFileFormat.h"
#include "volumerender/UserCoordinateFrameTransformation.h"
#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "meshes/MeshSet.h"
#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "foundation/EventManager.h"
#include "foundation/FileSystem.h"
#include "foundation/TaskManager.h"
#include "foundation/VRWorldTransform.h"
#include "narration/KeyFrameManager.h"
#include "narration/SeatPlacement.h"
#include "support/ViewResetCounter.h"

#include <glm/gtc/matrix_transform.hpp>

#include <AL/al.h>
#include <AL/alc.h>

#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// The presenter's viewpoint as the world state carries it: the view's
// position and its look direction (against its third axis); the identity is
// nobody presenting, both zero.
void SetPresenterView(StateSync::WorldState& shared, const glm::mat4& view)
{
    const bool nobody = view == glm::mat4(1.0f);
    shared.Set(StateSync::GlobalBlock::NarrationViewerPosition, nobody ? glm::vec3(0.0f) : glm::vec3(view[3]));
    shared.Set(StateSync::GlobalBlock::NarrationViewerLookDirection, nobody ? glm::vec3(0.0f) : -glm::vec3(view[2]));
}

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

// A main project of another kind than a volume, named as the library names
// it, with nothing to update.
class SessionProject : public BaseProject {
public:
    explicit SessionProject(const std::string& name) : BaseProject(nullptr, false) { SetProjectName(name); }
    Type GetType() override { return Type::Base; }
    void OnNonUIRender(int, bool, SB::Camera*) override {}
    void Update(float) override {}
};

// A volume project with a placement and a mesh set and nothing to load.
class PlacedVolumeProject : public VoxelProject {
public:
    PlacedVolumeProject(IProjectCore* core, bool attached) : VoxelProject(core, attached)
    {
        m_transformation = std::make_unique<UserCoordinateFrameTransformation>();
        m_meshSet = std::make_shared<MeshSet>(GetMeshCoreLink(), attached);
    }
    void Update(float) override {}
};

bool FrameNear(const glm::mat4& a, const glm::mat4& b)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!(std::abs(a[c][r] - b[c][r]) < 1e-4f))
                return false;
    return true;
}

bool FrameNear(const glm::vec3& a, const glm::vec3& b)
{
    return glm::length(a - b) < 1e-4f;
}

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
        m_client = &LumivoxTest::InstallTestClient(*m_core);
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
    LumivoxTest::TestMultiplayerClient& Client() { return *m_client; }
    const std::vector<std::string>& BoardLines() { return static_cast<RoomManager&>(*m_core->GetRoomManager()).GetTextlines(); }

    Log m_log;
    std::shared_ptr<RecordingScriptedVR> m_vr = std::make_shared<RecordingScriptedVR>(&m_log);
    Core* m_core = nullptr;
    LumivoxTest::TestMultiplayerClient* m_client = nullptr;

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
        Log expected = {"ConfettiManager::Update", "AvatarManager::Update",
                        "VRWorldTransform::Update",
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
        expected.insert(expected.end(), {"user geometry exchanged", "MenuStateMachine::Update", "VoiceCommandManager::Update", "VRSelector::Update",
                                         "MonitorLaser::Update", "SupplementalFileManager::Update",
                                         "NarrationPlayer::Update", "PresentationManager::Update",
                                         "Teleprompter::Update", "Preview::Update", "CaptureManager::Update", "DroneCamera::Update", "Podium::Update", "ImageArc::Update", "ImageRender::Update", "DrawingManager::Update", "VRBackend::Update", "vr Update",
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
        // A video plays the narration by its own clock: the capture steps it.
        EXPECT_EQ(Has("NarrationPlayer::Update"), !c.capturing) << c.name;
        EXPECT_TRUE(Has("CaptureManager::Update")) << c.name;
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
    const LumivoxTest::ViewResetCounter viewResets(*m_core);
    SettledFrame();
    EXPECT_FALSE(Has("tracking space changed")) << "seated, as the frame starts out";
    struct Step {
        int space;
        bool changed;
        bool locked;
    };
    for (const Step& step : {Step{0, true, true}, Step{0, false, true}, Step{2, true, false}, Step{2, false, false},
                             Step{1, true, false}, Step{0, true, true}, Step{7, true, true}}) {
        const int resets = viewResets.Count();
        m_vr->trackingSpace = step.space;
        Frame();
        EXPECT_EQ(Has("tracking space changed"), step.changed) << step.space;
        EXPECT_EQ(viewResets.Count(), resets + (step.changed ? 1 : 0)) << step.space;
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
    Client().GetWorldStateForWriting().Set(StateSync::GlobalBlock::NarrationMenuState, uint16_t(3 * 256 + 1));
    m_app.Update(0.016f);
    EXPECT_TRUE(menus.IsSynced());
    EXPECT_TRUE(toolbarDirty);
    Frame();
    EXPECT_FALSE(Has("client state changed"));
    EXPECT_FALSE(toolbarDirty);

    Client().SetState(1);
    Frame();
    EXPECT_TRUE(Has("client state changed"));
    EXPECT_EQ(Client().GetWorldState().Get<uint16_t>(StateSync::GlobalBlock::NarrationMenuState), 0);
    EXPECT_FALSE(menus.IsSynced());
    EXPECT_TRUE(toolbarDirty);

    // From another state nothing is cleared.
    Client().SetState(3);
    Frame();
    Client().GetWorldStateForWriting().Set(StateSync::GlobalBlock::NarrationMenuState, uint16_t(3 * 256 + 1));
    Client().SetState(1);
    Frame();
    EXPECT_EQ(Client().GetWorldState().Get<uint16_t>(StateSync::GlobalBlock::NarrationMenuState), 3 * 256 + 1);
}

// The room toggle tells the session the new state and asks the menus to
// refresh their room switch.
TEST_F(FrameOrderTest, TheRoomToggleReportsTheRoomToTheSession)
{
    GUIActionRecorder recorder;
    m_core->GetEventManager()->Subscribe<SB::BasicEvents::GUIAction>(&recorder, 1);
    IRoomManager& room = *m_core->GetRoomManager();
    const bool before = room.GetRoomVisibilityState();
    // Before a session the local room is the room's own: the world state
    // keeps its value.
    m_app.ToggleVisibleRoom();
    EXPECT_EQ(room.GetRoomVisibilityState(), !before);
    EXPECT_TRUE(Client().GetWorldState().Get<bool>(StateSync::GlobalBlock::IsRoomOn));
    m_app.ToggleVisibleRoom();
    recorder.actions.clear();
    Client().SetState(2);
    for (const bool expected : {!before, before}) {
        m_app.ToggleVisibleRoom();
        EXPECT_EQ(room.GetRoomVisibilityState(), expected);
        Client().EchoOutgoingUpdate();
        EXPECT_EQ(Client().GetWorldState().Get<bool>(StateSync::GlobalBlock::IsRoomOn), expected);
    }
    Client().SetState(0);
    ASSERT_EQ(recorder.actions.size(), 2u);
    EXPECT_EQ(recorder.actions[0].action, "button_octreeTab");
    EXPECT_EQ(recorder.actions[0].argument, "refresh");
    EXPECT_TRUE(recorder.actions[0].inProgress);
    m_core->GetEventManager()->Unsubscribe<SB::BasicEvents::GUIAction>(&recorder);
}

// A connected frame with an open project, the world state received, the
// users seated and a new presenter view: the projects followed before the
// desktop control, the placements after the status line, the other users
// after the tools, the seat and the presenter's view after the head set.
TEST_F(FrameOrderTest, AConnectedFrameFollowsTheWorldStateInOrder)
{
    m_core->SetProject(std::make_unique<SessionProject>("brain"));
    Client().SetState(2);
    m_app.Update(0.016f);
    StateSync::WorldState& shared = Client().GetWorldStateForWriting();
    shared.Dynamic().SetSlot(StateSync::DynamicState::OpenedProject, std::string("brain"));
    shared.Set(StateSync::GlobalBlock::IsMirrorModeEnabled, bool(true));
    SetPresenterView(shared, glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f)));
    ConfigManager::SetBoolVariable("demoMode", true);
    Client().SetHasChanged(true);
    const Log expected = {"ConfettiManager::Update", "AvatarManager::Update",
                          "VRWorldTransform::Update",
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
                          "MenuStateMachine::SetSyncedState",
                          "world-state projects followed",
                          "DesktopProjectController::SetBlocked",
                          "projects Update",
                          "transform exchange",
                          "Toolchain::Update",
                          "tools Update",
                          "other users",
                          "user geometry exchanged",
                          "MenuStateMachine::Update",
                          "VoiceCommandManager::Update",
                          "VRSelector::Update",
                          "MonitorLaser::Update",
                          "SupplementalFileManager::Update",
                          "NarrationPlayer::Update",
                          "PresentationManager::Update",
                          "Teleprompter::Update",
                          "Preview::Update",
                          "CaptureManager::Update",
                          "DroneCamera::Update",
                          "Podium::Update",
                          "ImageArc::Update",
                          "ImageRender::Update",
                          "DrawingManager::Update",
                          "VRBackend::Update",
                          "vr Update",
                          "VRBackend::PollEvents",
                          "vr PollEvents",
                          "VRBackend::GetHeadPosition",
                          "vr GetHeadPosition",
                          "seated placement",
                          "presenter view aligned",
                          "VRBackend::GetTrackingSpace",
                          "vr GetTrackingSpace",
                          "received flag cleared",
                          "DDEHandler launches"};
    EXPECT_EQ(Frame(), expected);
    ASSERT_NE(m_core->GetProject(), nullptr);
    ConfigManager::SetBoolVariable("demoMode", false);
}

// A new user id resets the key frames' camera once, unless the id is "none"
// or a narration is being recorded; the id is taken either way.
TEST_F(FrameOrderTest, AUserIdChangeResetsTheKeyFrameCameraOutsideARecording)
{
    const LumivoxTest::ViewResetCounter viewResets(*m_core);
    SettledFrame();
    struct Step {
        int id;
        int narration;
        bool changed;
        bool reset;
    };
    const Step steps[] = {{3, NarrationPlayer::kIdle, true, true},     {3, NarrationPlayer::kIdle, false, false},
                          {5, NarrationPlayer::kRecording, true, false}, {5, NarrationPlayer::kIdle, false, false},
                          {-1, NarrationPlayer::kIdle, true, false},   {4, NarrationPlayer::kPlaying, true, true}};
    for (const Step& step : steps) {
        const int resets = viewResets.Count();
        Client().SetUserId(step.id);
        m_core->GetNarrationPlayer()->SetState(step.narration);
        Frame();
        EXPECT_EQ(Has("user id changed"), step.changed) << step.id;
        EXPECT_EQ(viewResets.Count(), resets + (step.reset ? 1 : 0)) << step.id;
    }
    m_core->GetNarrationPlayer()->SetState(NarrationPlayer::kIdle);
}

// The projects the world state names are followed in the frame they arrive
// in: "\n" closes, a library's project is opened by its path, a project the
// library lacks is stood in for by the placeholders, an empty name closes
// outside a narration's playback.
TEST_F(FrameOrderTest, TheWorldStatesProjectsAreOpenedClosedOrStoodInFor)
{
    LumivoxTest::TempDir folder;
    const auto makeProject = [](const std::filesystem::path& path) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        const uint32_t magic = IO_MAGIC_INT;
        out.write(reinterpret_cast<const char*>(&magic), sizeof(magic));
        return SB::PathToUtf8(path);
    };
    VolumeLibrary& library = *m_core->GetVolumeLibrary();
    for (const char* name : {"brain", "cells"}) {
        IVolumeLibrary::LibraryEntry entry;
        entry.name = name;
        entry.path = makeProject(folder.Path() / (std::string(name) + ".vxg"));
        library.PutEntry(entry, "", false);
    }
    makeProject(SB::FileSystem::GetAbsolutePath("empty.vxg", SB::Location::ProgramData));
    makeProject(SB::FileSystem::GetAbsolutePath("empty2.vxg", SB::Location::ProgramData));
    const CardManager& cards = *m_core->GetCardManager();
    // The files are project headers only: the openings the frames queue
    // fail on them, which is none of this test's business.
    LumivoxTest::ThreadSafeAssertCapture failedOpenings;

    struct Case {
        const char* name;
        const char* open; // the main project open before the frame ("": none)
        const char* main; // the world state's names
        const char* attached;
        bool received;
        bool capturing;
        int narration;
        bool closed;            // the open project was closed
        const char* opened;     // the opened card's main project, or null
        const char* openedSecond; // its attached one
    };
    const int idle = NarrationPlayer::kIdle;
    const int playing = NarrationPlayer::kPlaying;
    const Case cases[] = {
        {"none named, none open", "", "\n", "", true, false, idle, false, nullptr, nullptr},
        {"none named closes the open one", "brain", "\n", "", true, false, idle, true, nullptr, nullptr},
        {"the open project named", "brain", "brain", "", true, false, idle, false, nullptr, nullptr},
        {"a library project", "", "brain", "", true, false, idle, false, "brain", "\n"},
        {"another library project with an attached one", "other", "brain", "cells", true, false, idle, true, "brain",
         "cells"},
        {"a missing project", "", "lost", "", true, false, idle, false, "empty", "\n"},
        {"a missing project and a library's attached one", "", "lost", "cells", true, false, idle, false, "empty",
         "empty2"},
        {"a library project and a missing attached one", "", "brain", "gone", true, false, idle, false, "empty", "\n"},
        {"nothing arrived", "", "brain", "", false, false, idle, false, nullptr, nullptr},
        {"during a capture", "", "brain", "", true, true, idle, false, nullptr, nullptr},
        {"during a capture of a playing narration", "", "cells", "", true, true, playing, false, "cells", "\n"},
        {"no name closes the open one", "brain", "", "", true, false, idle, true, nullptr, nullptr},
        {"no name while a narration plays", "brain", "", "", true, false, playing, false, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // The openings of the case before are done with first.
        TaskManager::GetInstance().ProcessMainThreadTasks();
        m_core->SetProject(*c.open ? std::make_unique<SessionProject>(c.open) : nullptr);
        StateSync::WorldState& shared = Client().GetWorldStateForWriting();
        shared.Dynamic().SetSlot(StateSync::DynamicState::OpenedProject, std::string(c.main));
        shared.Dynamic().SetSlot(StateSync::DynamicState::AttachedProject, std::string(c.attached));
        m_core->GetKeyFrameManager()->SetIsCapturing(c.capturing);
        m_core->GetNarrationPlayer()->SetState(c.narration);
        Client().SetHasChanged(c.received);
        Frame();
        EXPECT_EQ(Has("world-state projects followed"), c.received && (!c.capturing || c.narration == playing))
            << c.name;
        if (*c.open)
            EXPECT_EQ(m_core->GetProject() == nullptr, c.closed) << c.name;
        const bool placeholders = c.opened && std::string(c.opened) == "empty";
        EXPECT_EQ(Has("world-state projects opened"), c.opened && !placeholders) << c.name;
        EXPECT_EQ(Has("placeholder projects opened"), placeholders) << c.name;
        if (c.opened) {
            EXPECT_EQ(cards.GetLastRestoredCard().m_projectName, c.opened) << c.name;
            EXPECT_EQ(cards.GetLastRestoredCard().m_projectName_2, c.openedSecond) << c.name;
        }
    }
    m_core->GetKeyFrameManager()->SetIsCapturing(false);
    m_core->GetNarrationPlayer()->SetState(NarrationPlayer::kIdle);
    TaskManager::GetInstance().ProcessMainThreadTasks();
}

// The placements of the projects and of their mesh sets: sent when changed
// here (or, but for the attached project, when the world state's copy is
// broken), else taken from a world state that arrived unless it is all zero.
TEST_F(FrameOrderTest, PlacementsAreSentWhenChangedAndTakenWhenReceived)
{
    auto ownedMain = std::make_unique<PlacedVolumeProject>(m_core, false);
    auto ownedAttached = std::make_unique<PlacedVolumeProject>(m_core, true);
    // The world state names the open projects, which stay open.
    ownedMain->SetProjectName("brain");
    ownedAttached->SetProjectName("cells");
    Client().GetWorldStateForWriting().Dynamic().SetSlot(StateSync::DynamicState::OpenedProject, std::string("brain"));
    Client().GetWorldStateForWriting().Dynamic().SetSlot(StateSync::DynamicState::AttachedProject,
                                                         std::string("cells"));
    PlacedVolumeProject* projects[2] = {ownedMain.get(), ownedAttached.get()};
    m_core->SetProject(std::move(ownedMain));
    m_core->SetAttachedProject(std::move(ownedAttached));
    SettledFrame();

    const glm::mat4 local = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f));
    const glm::mat4 remote = glm::translate(glm::mat4(1.0f), glm::vec3(4.0f, 5.0f, 6.0f));
    const glm::mat4 zero(0.0f);
    const glm::mat4 broken(std::nanf(""));
    enum Outcome { kSent, kTaken, kKept };
    struct Case {
        const char* name;
        bool attached;
        bool meshes; // the mesh set's placement, else the project's
        bool changed;
        glm::mat4 shared;
        bool received;
        Outcome outcome;
    };
    const Case cases[] = {
        {"main, changed", false, false, true, remote, true, kSent},
        {"main, broken copy", false, false, false, broken, false, kSent},
        {"main, received", false, false, false, remote, true, kTaken},
        {"main, received zero", false, false, false, zero, true, kKept},
        {"main, not received", false, false, false, remote, false, kKept},
        {"attached, changed", true, false, true, remote, true, kSent},
        {"attached, broken copy", true, false, false, broken, true, kKept},
        {"attached, received", true, false, false, remote, true, kTaken},
        {"main meshes, changed", false, true, true, remote, true, kSent},
        {"main meshes, broken copy", false, true, false, broken, false, kSent},
        {"main meshes, received", false, true, false, remote, true, kTaken},
        {"main meshes, received zero", false, true, false, zero, true, kKept},
        {"attached meshes, broken copy", true, true, false, broken, false, kSent},
        {"attached meshes, received", true, true, false, remote, true, kTaken},
        {"attached meshes, not received", true, true, false, remote, false, kKept},
    };
    for (const Case& c : cases) {
        StateSync::WorldState& shared = Client().GetWorldStateForWriting();
        for (const StateSync::BlockField& field :
             {StateSync::GlobalBlock::ProjectTransformation, StateSync::GlobalBlock::AttachedProjectTransformation,
              StateSync::GlobalBlock::MeshTransformation, StateSync::GlobalBlock::AttachedMeshTransformation})
            shared.Set(field, glm::mat4(1.0f));
        for (PlacedVolumeProject* project : projects) {
            project->GetTransformation()->SetTransform(local);
            project->SetIsTransformationDirty(false);
            project->GetMeshSetPtr()->SetTransform(local);
            project->GetMeshSetPtr()->SetDrawFlag(false);
        }
        PlacedVolumeProject& project = *projects[c.attached ? 1 : 0];
        MeshSet& meshes = *project.GetMeshSetPtr();
        const StateSync::BlockField& slot = c.meshes
                                                ? (c.attached ? StateSync::GlobalBlock::AttachedMeshTransformation
                                                              : StateSync::GlobalBlock::MeshTransformation)
                                                : (c.attached ? StateSync::GlobalBlock::AttachedProjectTransformation
                                                              : StateSync::GlobalBlock::ProjectTransformation);
        shared.Set(slot, c.shared);
        if (c.meshes)
            meshes.SetDrawFlag(c.changed);
        else
            project.SetIsTransformationDirty(c.changed);
        Client().SetHasChanged(c.received);
        Frame();
        ASSERT_TRUE(Has("transform exchange")) << c.name;
        const glm::mat4 placement = c.meshes ? meshes.GetTransform() : project.GetTransformation()->GetTransform();
        EXPECT_TRUE(FrameNear(placement, c.outcome == kTaken ? remote : local)) << c.name;
        if (c.outcome == kSent)
            EXPECT_TRUE(FrameNear(shared.Get<glm::mat4>(slot), local))
                << c.name << ": the world state holds what was sent";
        else if (c.shared != c.shared)
            EXPECT_TRUE(std::isnan(shared.Get<glm::mat4>(slot)[0][0])) << c.name << ": nothing was sent";
        else
            EXPECT_TRUE(FrameNear(shared.Get<glm::mat4>(slot), c.shared)) << c.name << ": nothing was sent";
        EXPECT_FALSE(c.meshes ? meshes.GetDrawFlag() : project.GetIsTransformationDirty()) << c.name;
    }
}

// In a session the room's board lists every user, this one as set up here,
// names cut at 24 characters, colours as red, green, blue, alpha; a label is
// made for every other user farther away than half a metre, or for all when
// seated.
TEST_F(FrameOrderTest, OtherUsersAreLabelledAndListed)
{
    const std::string longName = "Bartholomew Featherstonehaugh"; // 29 characters
    Client().SetState(2);
    Client().SetUserId(0);
    Client().SetClientSlots((1u << 0) | (1u << 1) | (1u << 3) | (1u << 5));
    ConfigManager::SetStringVariable("avatarName", "Me");
    ConfigManager::SetIntVariable("avatarColorARGB", static_cast<int>(0x80102030u));
    SettledFrame();
    const glm::vec3 head = m_core->GetVRWorldTransform()->GetWorldHeadPosition();
    StateSync::WorldState& shared = Client().GetWorldStateForWriting();
    shared.Dynamic().SetSlot(StateSync::DynamicState::UserNames,
                             std::vector<std::string>({"", "Ann", "", longName, "", "Cy"}));
    shared.Dynamic().SetSlot(StateSync::DynamicState::UserAffiliations, std::vector<std::string>({"", "Lab 4"}));
    shared.Set(StateSync::GlobalBlock::UserColors, int32_t(0x01020304), 1);
    shared.Set(StateSync::GlobalBlock::UserColors, int32_t(static_cast<int32_t>(0xFFAABBCCu)), 3);
    shared.Set(StateSync::GlobalBlock::HeadTransform,
               glm::mat4(glm::translate(glm::mat4(1.0f), head + glm::vec3(3.0f, 0.0f, 0.0f))), 1);
    shared.Set(StateSync::GlobalBlock::HeadTransform,
               glm::mat4(glm::translate(glm::mat4(1.0f), head + glm::vec3(0.3f, 0.0f, 0.0f))), 3);
    shared.Set(StateSync::GlobalBlock::HeadTransform,
               glm::mat4(glm::translate(glm::mat4(1.0f), head + glm::vec3(0.0f, -0.6f, 0.0f))), 5);
    const LabelTextureFactory& labels = *m_core->GetLabelTextureFactory();
    const std::vector<TexturedPrimitive>& billboards = m_core->GetGeometryRenderer()->GetBillboards();

    struct Case {
        bool seated;
        size_t billboards;
    };
    for (const Case& c : {Case{false, 2}, Case{true, 3}}) {
        shared.Set(StateSync::GlobalBlock::IsMirrorModeEnabled, bool(c.seated));
        const size_t before = billboards.size();
        Frame();
        ASSERT_TRUE(Has("other users")) << c.seated;
        EXPECT_EQ(billboards.size() - before, c.billboards) << c.seated;
        EXPECT_TRUE(labels.IsCached("<b>Ann</b><n>Lab 4")) << c.seated;
        EXPECT_TRUE(labels.IsCached("<b>Cy</b>")) << c.seated << ": farther than half a metre";
        EXPECT_EQ(labels.IsCached("<b>" + longName + "</b>"), c.seated) << "beside this user";
        EXPECT_FALSE(labels.IsCached("<b>Me</b>")) << c.seated;
        const std::vector<std::string> expected = {"<b>Connected to Lumivox Server:</b>",
                                                   "<b><c#10203080>Me </c></b>", "<b><c#02030401>Ann </c></b>",
                                                   "<b><c#aabbccff>" + longName.substr(0, 24) + " </c></b>",
                                                   "<b><c#00000000>Cy </c></b>"};
        EXPECT_EQ(BoardLines(), expected) << c.seated;
    }

    // Outside a session nobody is listed or labelled.
    Client().SetState(1);
    Frame();
    EXPECT_FALSE(Has("other users"));
    ConfigManager::SetStringVariable("avatarName", "");
}

// Seated, the user stands at the presenter point in the room's frame; in
// demo mode a new presenter view turns the user to look where the presenter
// looks and puts the head where the presenter's is, once per view.
// The voices are heard from the head, looking where the camera looks, while
// the client is connected; alone, the listener stays where it was.
TEST_F(FrameOrderTest, TheListenerFollowsTheHeadWhileConnected)
{
    // The application opens its audio devices as the interactive driver does;
    // OpenAL Soft's null back end stands for the sound card.
    LumivoxTest::ScopedEnv drivers("ALSOFT_DRIVERS", "null");
    m_core->GetAudioScene()->GetDeviceSelector()->OpenDevices();
    ASSERT_NE(alcGetCurrentContext(), nullptr) << "the tests play to OpenAL Soft's null back end";
    SB::VRWorldTransform& world = *m_core->GetVRWorldTransform();
    m_vr->SetHeadPosition(glm::vec3(0.3f, -0.2f, 1.5f));
    alListener3f(AL_POSITION, 9.0f, 9.0f, 9.0f);
    SettledFrame();
    glm::vec3 listener(0.0f);
    alGetListener3f(AL_POSITION, &listener.x, &listener.y, &listener.z);
    EXPECT_EQ(listener, glm::vec3(9.0f));

    Client().SetState(2);
    Frame();
    alGetListener3f(AL_POSITION, &listener.x, &listener.y, &listener.z);
    EXPECT_LT(glm::distance(listener, world.GetWorldHeadPosition()), 1e-5f);
    ALfloat orientation[6] = {};
    alGetListenerfv(AL_ORIENTATION, orientation);
    const glm::vec3 at = m_core->GetCamera()->GetViewDirection();
    EXPECT_LT(glm::distance(glm::vec3(orientation[0], orientation[1], orientation[2]), at), 1e-5f);
    EXPECT_EQ(glm::vec3(orientation[3], orientation[4], orientation[5]), glm::vec3(0.0f, 0.0f, 1.0f));
    Client().SetState(0);
}

TEST_F(FrameOrderTest, SeatingAndThePresenterViewPlaceTheUser)
{
    SB::VRWorldTransform& world = *m_core->GetVRWorldTransform();
    StateSync::WorldState& shared = Client().GetWorldStateForWriting();
    m_vr->SetHeadPosition(glm::vec3(0.3f, -0.2f, 1.5f));
    SettledFrame();
    world.SetViewerPosition(glm::vec3(0.1f, 0.2f, 1.4f));
    world.SetRotation(1.0f);
    shared.Set(StateSync::GlobalBlock::IsMirrorModeEnabled, bool(true));
    Frame();
    EXPECT_TRUE(Has("seated placement"));
    EXPECT_TRUE(FrameNear(world.GetTranslation(), GetPresenterPoint() - glm::vec3(0.1f, 0.2f, 1.4f)));
    EXPECT_EQ(world.GetRotation(), 0.0f);
    shared.Set(StateSync::GlobalBlock::IsMirrorModeEnabled, bool(false));

    // The eye looks along the tracking space's y.
    world.SetTrackingMatrix(glm::rotate(glm::mat4(1.0f), 1.5707964f, glm::vec3(1.0f, 0.0f, 0.0f)));
    const glm::mat4 up = glm::rotate(glm::mat4(1.0f), -1.5707964f, glm::vec3(1.0f, 0.0f, 0.0f));
    const auto view = [&up](float heading, const glm::vec3& at) {
        return glm::translate(glm::mat4(1.0f), at) * glm::rotate(glm::mat4(1.0f), heading, glm::vec3(0, 0, 1)) * up;
    };
    const glm::mat4 towardMinusX = view(1.5707964f, glm::vec3(2.0f, 3.0f, 1.0f));
    const glm::mat4 towardMinusY = view(3.1415927f, glm::vec3(-1.0f, 2.0f, 0.5f));
    struct Case {
        const char* name;
        glm::mat4 view;
        bool demoMode;
        bool aligned;
        float angle;
    };
    const Case cases[] = {
        {"the identity", glm::mat4(1.0f), true, false, 0.0f},
        {"a view", towardMinusX, true, true, 1.5707964f},
        {"the same view again", towardMinusX, true, false, 0.0f},
        {"a view behind the eye", towardMinusY, true, true, 3.1415927f},
        {"a view outside demo mode", towardMinusX, false, false, 0.0f},
        {"that view in demo mode", towardMinusX, true, false, 0.0f},
    };
    const glm::vec3 elsewhere(7.0f, 7.0f, 0.0f);
    for (const Case& c : cases) {
        ConfigManager::SetBoolVariable("demoMode", c.demoMode);
        SetPresenterView(shared, c.view);
        world.SetTranslation(elsewhere);
        world.SetRotation(0.25f);
        Frame();
        EXPECT_EQ(Has("presenter view aligned"), c.aligned) << c.name;
        if (c.aligned) {
            EXPECT_NEAR(std::cos(world.GetRotation()), std::cos(c.angle), 1e-5f) << c.name;
            EXPECT_NEAR(std::sin(world.GetRotation()), std::sin(c.angle), 1e-5f) << c.name;
            EXPECT_TRUE(FrameNear(world.GetWorldHeadPosition(), glm::vec3(c.view[3]))) << c.name;
        } else {
            EXPECT_TRUE(FrameNear(world.GetTranslation(), elsewhere)) << c.name;
            EXPECT_EQ(world.GetRotation(), 0.25f) << c.name;
        }
    }
    ConfigManager::SetBoolVariable("demoMode", false);
}

} // namespace
