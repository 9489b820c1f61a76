// The application core as the volume renderer sees it: which project is
// current, the tablet stand-in, and the video-memory setting reaching the
// probe.
#include "app/core/Core.h"
#include "narration/NarrationPlayer.h"
#include "app/vrscene/RoomManager.h"
#include "app/vrscene/VRSelector.h"

#include "support/GLContextFixture.h"
#include "support/RecordingCore.h"
#include "support/TestMultiplayerClient.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include "foundation/ConfigManager.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class CoreTest : public LumivoxTest::GLTest {
protected:
    // The settings are loaded from (and first written to) a home of the test.
    LumivoxTest::TempDir m_home;
    LumivoxTest::ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
};

// A project that counts its own destruction, to see who ends it.
class CountedProject : public VoxelProject {
public:
    CountedProject(IProjectCore* core, bool attached, int& ended) : VoxelProject(core, attached), m_ended(ended) {}
    ~CountedProject() override { ++m_ended; }

private:
    int& m_ended;
};

// A project that notes, as it ends, which of the core's objects are still
// there.
class WitnessProject : public VoxelProject {
public:
    WitnessProject(Core& core, bool attached, std::vector<std::string>& log)
        : VoxelProject(&core, attached), m_core(core), m_log(log)
    {
    }
    ~WitnessProject() override
    {
        std::string seen = GetIsAttached() ? "attached:" : "main:";
        seen += m_core.GetVolumeLibrary() ? " library" : "";
        seen += m_core.GetAttachedProject() ? " attached" : "";
        seen += m_core.GetLabelTextureFactory() ? " labels" : "";
        seen += m_core.GetRoom() ? " room" : "";
        seen += m_core.GetMenuStateMachine() ? " menus" : "";
        seen += m_core.GetEventManager() ? " events" : "";
        m_log.push_back(seen);
    }

private:
    Core& m_core;
    std::vector<std::string>& m_log;
};

// A main project that is not a volume project.
class OtherProject : public BaseProject {
public:
    OtherProject() : BaseProject(nullptr, false) {}
    Type GetType() override { return Type::Base; }
    void OnNonUIRender(int, bool, SB::Camera*) override {}
};

TEST_F(CoreTest, TheReducedModeBuildsOnlyTheLibrariesAndCards)
{
    for (const bool viaDefault : {true, false}) {
        const auto core = viaDefault ? std::make_unique<Core>() : std::make_unique<Core>(glm::ivec2(96), false);
        EXPECT_FALSE(core->IsFullMode());
        EXPECT_NE(core->GetVolumeLibrary(), nullptr);
        EXPECT_NE(core->GetNarrationLibrary(), nullptr);
        EXPECT_NE(core->GetCardManager(), nullptr);
        EXPECT_NE(core->GetPythonScriptLibrary(), nullptr);
        EXPECT_EQ(core->GetEventManager(), nullptr);
        EXPECT_EQ(core->GetGeometryRenderer(), nullptr);
        EXPECT_EQ(core->GetMaterialFactory(), nullptr);
        EXPECT_EQ(core->GetVRWorldTransform(), nullptr);
        EXPECT_EQ(core->GetLabelTextureFactory(), nullptr);
        EXPECT_EQ(core->GetCamera(), nullptr);
        EXPECT_EQ(core->GetVRSelector(), nullptr);
        EXPECT_EQ(core->GetMultiplayerClient(), nullptr);
        EXPECT_EQ(core->GetPresentationManager(), nullptr);
        // Without a narration player nothing plays or restores.
        EXPECT_EQ(core->GetNarrationPlayer(), nullptr);
        EXPECT_EQ(core->GetNarrationPlayerState(), 0);
        EXPECT_FALSE(core->GetIsNarrationRestoringState());
        EXPECT_FALSE(core->ShouldUseVirtualDisplay());
        EXPECT_EQ(core->GetCurrentProject(), nullptr);
        core->InitGraphics(); // nothing to make
    }

    Core full(glm::ivec2(96, 72));
    EXPECT_TRUE(full.IsFullMode());
    EXPECT_NE(full.GetEventManager(), nullptr);
    EXPECT_NE(full.GetMaterialFactory(), nullptr);
    EXPECT_NE(full.GetCamera(), nullptr);
    ASSERT_NE(full.GetVRSelector(), nullptr);
    EXPECT_EQ(full.GetVRSelector()->GetCurrentState(), 0);
    EXPECT_EQ(full.GetVRSelector()->GetVR()->GetEyeCount(), 1);
    EXPECT_FALSE(full.ShouldUseVirtualDisplay());
    EXPECT_NE(full.GetPresentationManager(), nullptr);
    // The narration player keeps what the core is told; stopping a paused
    // narration makes it idle.
    full.GetNarrationPlayer()->SetState(NarrationPlayer::kPaused);
    full.GetNarrationPlayer()->SetIsRestoringState(true);
    EXPECT_EQ(full.GetNarrationPlayer()->GetState(), NarrationPlayer::kPaused);
    EXPECT_TRUE(full.GetIsNarrationRestoringState());
    full.GetNarrationPlayer()->StopPlaying();
    EXPECT_EQ(full.GetNarrationPlayerState(), NarrationPlayer::kIdle);
}

// The older release's cards are imported by the full mode only, into the
// store the core's card manager holds; both modes reload the scripts.
TEST_F(CoreTest, TheFullModeImportsTheOlderReleasesCards)
{
    const std::filesystem::path data = m_home.Path() / ".local" / "share" / "Lumivox";
    std::filesystem::create_directories(data / "media");
    LumivoxTest::WriteText(data / "media" / "a.jpg", "not decoded");
    LumivoxTest::WriteText(m_home.Path() / "var" / "lib" / "Lumivox" / "pythonScripts" / "tool.py", "");
    const std::string sql =
        "CREATE TABLE OstrelNotebookBackend_volumeattachment (id, name, renderer, placement, options, frame);"
        "CREATE TABLE OstrelNotebookBackend_slidertable (id, name, value, attachment);"
        "CREATE TABLE OstrelNotebookBackend_card (c0, title, image, c3, c4, c5, c6, pose, c8, c9, identifier, c11,"
        " attachment, c13, c14, c15, c16);"
        "INSERT INTO OstrelNotebookBackend_volumeattachment VALUES (1, 'Brain', 'm', '', '', 2);"
        "INSERT INTO OstrelNotebookBackend_card VALUES (1, 'Old', 'a.jpg', '', '', '', '', '', '', '', 'old-1', '',"
        " 1, '', 0, 0, 0);";
    const std::string command = "sqlite3 '" + (data / "localdb.sqlite").string() + "' \"" + sql + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0);

    {
        Core reduced;
        EXPECT_EQ(reduced.GetPythonScriptLibrary()->GetScriptNames(), std::vector<SB::Path>{"tool"});
        EXPECT_TRUE(reduced.GetCardManager()->GetProjectCards("Brain").empty());
    }
    EXPECT_TRUE(std::filesystem::exists(data / "localdb.sqlite"));

    Core full(glm::ivec2(Core::kDefaultDPI));
    EXPECT_EQ(full.GetCardManager()->GetCard("Brain", "old-1").m_title, "Old");
    EXPECT_FALSE(std::filesystem::exists(data / "localdb.sqlite"));
    EXPECT_FALSE(std::filesystem::exists(data / "media"));
}

// The projects library goes first, then the main and the attached project,
// while everything else they may reach still exists.
TEST_F(CoreTest, DestructionEndsTheProjectsAfterTheLibraryAndBeforeTheManagers)
{
    std::vector<std::string> log;
    {
        Core core(glm::ivec2(Core::kDefaultDPI));
        core.SetProject(std::make_unique<WitnessProject>(core, false, log));
        core.SetAttachedProject(std::make_unique<WitnessProject>(core, true, log));
    }
    EXPECT_EQ(log, (std::vector<std::string>{"main: attached labels room menus events", "attached: labels room menus events"}));
}

TEST_F(CoreTest, TheThreeValuesAreKeptAsGiven)
{
    Core core(glm::ivec2(Core::kDefaultDPI));
    EXPECT_EQ(core.GetHWND(), nullptr);
    int window = 0;
    core.InjectHWND(&window);
    core.SetBuildNumber(4711);
    core.SetVRamSizeGLint(0x87FC);
    EXPECT_EQ(core.GetHWND(), &window);
    EXPECT_EQ(core.GetBuildNumber(), 4711);
    EXPECT_EQ(core.GetVRamSizeGLint(), 0x87FC);
}

TEST_F(CoreTest, ProjectSlotsSelectCurrentPreviousAndBound)
{
    Core core(glm::ivec2(Core::kDefaultDPI));
    IVolumeRenderCore& host = core;
    EXPECT_EQ(core.GetCurrentProject(), nullptr);
    EXPECT_EQ(core.GetPreviousProject(), nullptr);
    EXPECT_FALSE(core.HasBoundProject());

    int ended = 0;
    auto ownedMain = std::make_unique<CountedProject>(&core, false, ended);
    VoxelProject* main = ownedMain.get();
    core.SetProject(std::move(ownedMain));
    EXPECT_EQ(host.GetCurrentProject(), main);
    EXPECT_EQ(core.GetPreviousProject(), main);
    EXPECT_EQ(host.GetMainProject(), main);
    EXPECT_FALSE(core.HasBoundProject());

    auto ownedAttached = std::make_unique<CountedProject>(&core, true, ended);
    VoxelProject* attached = ownedAttached.get();
    core.SetAttachedProject(std::move(ownedAttached));
    EXPECT_EQ(host.GetAttachedProject(), attached);
    EXPECT_TRUE(core.HasAttachedProject());

    struct Case {
        bool attachedCurrent;
        bool attachedBound;
        VoxelProject* current;
        VoxelProject* previous;
        bool hasBound;
    };
    const Case cases[] = {
        {true, false, attached, main, false},
        {true, true, attached, main, false},
        {false, false, main, attached, false},
        {false, true, main, attached, true},
    };
    for (const Case& c : cases) {
        attached->SetIsCurrent(c.attachedCurrent);
        attached->SetIsBound(c.attachedBound);
        EXPECT_EQ(core.GetCurrentProject(), c.current) << c.attachedCurrent << c.attachedBound;
        EXPECT_EQ(core.GetPreviousProject(), c.previous) << c.attachedCurrent << c.attachedBound;
        EXPECT_EQ(core.HasBoundProject(), c.hasBound) << c.attachedCurrent << c.attachedBound;
    }

    attached->SetIsCurrent(true);
    attached->SetMoveMeshOnly(true);
    main->SetIsCurrent(false);
    core.ResetProjectSelection();
    EXPECT_TRUE(attached->GetIsBound());
    EXPECT_FALSE(attached->GetIsCurrent());
    EXPECT_FALSE(attached->GetMoveMeshOnly());
    EXPECT_TRUE(main->GetIsCurrent());
    EXPECT_TRUE(core.HasBoundProject());

    // A new attached project ends only the old attached one.
    core.SetAttachedProject(std::make_unique<CountedProject>(&core, true, ended));
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(host.GetMainProject(), main);
    // A new main project ends both.
    core.SetProject(std::make_unique<CountedProject>(&core, false, ended));
    EXPECT_EQ(ended, 3);
    EXPECT_FALSE(core.HasAttachedProject());
    core.CloseProjects();
    EXPECT_EQ(ended, 4);
    core.CloseProjects();
    EXPECT_EQ(ended, 4);
    EXPECT_EQ(core.GetCurrentProject(), nullptr);

    // A main project of another kind is no current project; the core still
    // ends it with the rest.
    core.SetProject(std::make_unique<OtherProject>());
    EXPECT_NE(core.GetProject(), nullptr);
    EXPECT_EQ(core.GetCurrentProject(), nullptr);
    EXPECT_EQ(core.GetPreviousProject(), nullptr);
    core.SetProject(std::make_unique<CountedProject>(&core, false, ended));
}

// The core owns the application's world state, reset when the core is
// made, and its client writes into that state.
TEST_F(CoreTest, TheCoreOwnsTheWorldStateItsClientWrites)
{
    Core core(glm::ivec2(Core::kDefaultDPI));
    const StateSync::WorldState& world = core.GetWorldState();
    ASSERT_TRUE(world.HasBlocks());
    EXPECT_EQ(world.Get<int32_t>(StateSync::GlobalBlock::BlockVersion), StateSync::GlobalBlock::kVersion);
    EXPECT_TRUE(world.Get<bool>(StateSync::GlobalBlock::UseAutoBrightness));
    EXPECT_EQ(&core.GetMultiplayerClient()->GetWorldState(), &world);
    const glm::mat4 placed = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f));
    core.GetMultiplayerClient()->UpdateProjectTransform(placed);
    EXPECT_EQ(world.Get<glm::mat4>(StateSync::GlobalBlock::ProjectTransformation), placed);
    // The local server is there, stopped, with a state of its own.
    ASSERT_NE(core.GetLocalServer(), nullptr);
    EXPECT_FALSE(core.GetLocalServer()->IsRunning());
    EXPECT_NE(&core.GetLocalServer()->GetWorldState(), &world);
}

// What the volume renderer shares (cut-plane variants, slider documents)
// must land in the world state that the projects read shared settings from.
TEST_F(CoreTest, SharedRenderStateGoesToTheMultiplayerClient)
{
    // The application's own client keeps the values...
    Core core(glm::ivec2(Core::kDefaultDPI));
    IVolumeRenderCore& host = core;
    host.UpdateShaderVariant(5);
    host.UpdateShaderUniforms("{\"Stride\":\"1\"}");
    host.UpdateAttachedShaderUniforms("{}");
    const StateSync::WorldState& state = core.GetMultiplayerClient()->GetWorldState();
    EXPECT_EQ(state.Get<int32_t>(StateSync::GlobalBlock::ShaderVariant), 5);
    EXPECT_EQ(state.Dynamic().GetSlotValue<std::string>(StateSync::DynamicState::ShaderUniforms), "{\"Stride\":\"1\"}");
    EXPECT_EQ(state.Dynamic().GetSlotValue<std::string>(StateSync::DynamicState::AttachedShaderUniforms), "{}");

    // ... and the calls go through whichever client the core hands out.
    LumivoxTest::RecordingCore recording;
    IVolumeRenderCore& recordingHost = recording;
    recordingHost.UpdateShaderVariant(5);
    recordingHost.UpdateShaderUniforms("{\"Stride\":\"1\"}");
    recordingHost.UpdateAttachedShaderUniforms("{}");
    EXPECT_EQ(recording.Client().GetCalls(),
              (std::vector<std::string>{"UpdateShaderVariant", "UpdateShaderUniforms", "UpdateAttachedShaderUniforms"}));
    EXPECT_EQ(recording.Client().GetWorldState().Get<int32_t>(StateSync::GlobalBlock::ShaderVariant), 5);
}

// The room's information lines and the world state's changed flag last one
// frame.
TEST_F(CoreTest, EndFrameClearsThePerFrameState)
{
    Core core(glm::ivec2(Core::kDefaultDPI));
    auto& room = static_cast<RoomManager&>(*core.GetRoomManager());
    MultiplayerClient& client = *core.GetMultiplayerClient();
    room.PushFormattedTextline("Frame 1");
    client.SetHasChanged(true);
    core.EndFrame();
    EXPECT_TRUE(room.GetTextlines().empty());
    EXPECT_FALSE(client.GetHasChanged());
}

// The projects the menus open: the local view's before a session and while
// paused; in a session the server's answer brings them.
TEST_F(CoreTest, OpenedAndAttachedProjectsReachTheLocalViewOrTheSession)
{
    using D = StateSync::DynamicState;
    LumivoxTest::TestMultiplayerClient client;
    const auto names = [&client] {
        const D& slots = client.GetWorldState().Dynamic();
        return std::make_pair(slots.GetSlotValue<std::string>(D::OpenedProject),
                              slots.GetSlotValue<std::string>(D::AttachedProject));
    };
    client.UpdateOpenedProject("Brain");
    client.UpdateAttachedProject("Heart");
    EXPECT_EQ(names(), std::make_pair(std::string("Brain"), std::string("Heart")));

    client.SetState(4);
    client.UpdateOpenedProject("Lung");
    client.UpdateAttachedProject("");
    EXPECT_EQ(names(), std::make_pair(std::string("Lung"), std::string()));

    client.SetState(2);
    client.UpdateOpenedProject("Kidney");
    client.UpdateAttachedProject("Liver");
    EXPECT_EQ(names(), std::make_pair(std::string("Lung"), std::string()));
    client.EchoOutgoingUpdate();
    EXPECT_EQ(names(), std::make_pair(std::string("Kidney"), std::string("Liver")));
}

TEST_F(CoreTest, TheProbeGetsTheSettingsShareOfAvailableMemory)
{
    struct Case {
        float share;
        uint64_t availableBytes;
        uint64_t expectedKB;
    };
    const Case cases[] = {
        {0.5f, uint64_t(8) << 30, uint64_t(4) << 20},
        {0.25f, uint64_t(8) << 30, uint64_t(2) << 20},
        {1.0f, 4096, 4},
        {0.0f, uint64_t(8) << 30, 0},
        // Out of range: clamped to the whole or none.
        {3.0f, uint64_t(1) << 30, uint64_t(1) << 20},
        {-1.0f, uint64_t(1) << 30, 0},
    };
    Core core(glm::ivec2(Core::kDefaultDPI));
    for (const Case& c : cases) {
        ConfigManager::SetFloatVariable(Core::kVideoMemoryShareSetting, c.share);
        core.ApplyVideoMemorySetting(c.availableBytes);
        EXPECT_EQ(core.GetVideoMemoryProbe()->GetInjectedTotalKB(), c.expectedKB) << c.share;
    }

    // llvmpipe has no memory query: the probe answers the injected total
    // minus what volume textures hold.
    ConfigManager::SetFloatVariable(Core::kVideoMemoryShareSetting, 0.5f);
    core.ApplyVideoMemorySetting(uint64_t(8) << 30);
    core.GetVideoMemoryProbe()->AddHeldBytes(int64_t(1) << 20);
    int32_t free[4] = {0, 0, 0, 0};
    core.GetVideoMemoryProbe()->Query(free);
    EXPECT_EQ(core.GetVRamSizeGLint(), 0);
    EXPECT_EQ(free[0], (4 << 20) - 1024);
}

TEST_F(CoreTest, WithoutTheSettingTheShareIsHalf)
{
    Core core(glm::ivec2(Core::kDefaultDPI));
    core.ApplyVideoMemorySetting(uint64_t(8) << 30);
    EXPECT_EQ(core.GetVideoMemoryProbe()->GetInjectedTotalKB(), uint64_t(4) << 20);
}

} // namespace
