// The application core as the volume renderer sees it: which project is
// current, the tablet stand-in, and the video-memory setting reaching the
// probe.
#include "app/Core.h"

#include "support/GLContextFixture.h"
#include "support/RecordingCore.h"
#include "support/TempDir.h"
#include "volumerender/OctreeTestSupport.h"

#include "foundation/ConfigManager.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class CoreTest : public LumivoxTest::GLTest {
protected:
    // The settings are loaded from (and first written to) a home of the test.
    void SetUp() override
    {
        GLTest::SetUp();
        setenv("LUMIVOX_HOME_ROOT", m_home.Path().c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("LUMIVOX_HOME_ROOT");
        GLTest::TearDown();
    }

    LumivoxTest::TempDir m_home;
};

TEST_F(CoreTest, AnswersTheVolumeRendererThroughItsInterface)
{
    Core core;
    IVolumeRenderCore& host = core;
    EXPECT_NE(host.GetVideoMemoryProbe(), nullptr);
    EXPECT_NE(host.GetVRWorldTransform(), nullptr);
    ASSERT_NE(host.GetTablet(), nullptr);
    EXPECT_FALSE(host.GetTablet()->IsShown());
    EXPECT_EQ(host.GetProject(), nullptr);
    EXPECT_EQ(host.GetCurrentProject(), nullptr);
    EXPECT_EQ(host.GetAttachedProject(), nullptr);

    OctreeTest::TestProjectHost main, attached;
    core.SetProject(&main);
    EXPECT_EQ(host.GetCurrentProject(), &main);
    EXPECT_EQ(core.GetPreviousProject(), &main);

    // An attached project is current only once it is marked so.
    core.SetAttachedProject(&attached);
    EXPECT_EQ(host.GetAttachedProject(), &attached);
    EXPECT_EQ(host.GetCurrentProject(), &main);
    EXPECT_EQ(core.GetPreviousProject(), &attached);
    core.SetAttachedProjectCurrent(true);
    EXPECT_EQ(host.GetCurrentProject(), &attached);
    EXPECT_EQ(host.GetProject(), &main);

    core.CloseProjects();
    EXPECT_EQ(host.GetCurrentProject(), nullptr);
    EXPECT_EQ(host.GetAttachedProject(), nullptr);
    EXPECT_FALSE(core.IsAttachedProjectCurrent());
}

// What the volume renderer shares (cut-plane variants, slider documents)
// must land in the world state that the projects read shared settings from.
TEST_F(CoreTest, SharedRenderStateGoesToTheMultiplayerClient)
{
    // The application's own client keeps the values...
    Core core;
    IVolumeRenderCore& host = core;
    host.UpdateShaderVariant(5);
    host.UpdateShaderUniforms("{\"Stride\":\"1\"}");
    host.UpdateAttachedShaderUniforms("{}");
    const WorldState& state = core.GetMultiplayerClient()->GetWorldState();
    EXPECT_EQ(state.m_shaderVariant, 5);
    EXPECT_EQ(state.m_shaderUniforms, "{\"Stride\":\"1\"}");
    EXPECT_EQ(state.m_attachedShaderUniforms, "{}");

    // ... and the calls go through whichever client the core hands out.
    LumivoxTest::RecordingCore recording;
    IVolumeRenderCore& recordingHost = recording;
    recordingHost.UpdateShaderVariant(5);
    recordingHost.UpdateShaderUniforms("{\"Stride\":\"1\"}");
    recordingHost.UpdateAttachedShaderUniforms("{}");
    EXPECT_EQ(recording.Client().GetCalls(),
              (std::vector<std::string>{"UpdateShaderVariant", "UpdateShaderUniforms", "UpdateAttachedShaderUniforms"}));
    EXPECT_EQ(recording.Client().GetWorldState().m_shaderVariant, 5);
}

// The room's information lines and the world state's changed flag last one
// frame.
TEST_F(CoreTest, EndFrameClearsThePerFrameState)
{
    Core core;
    auto& room = static_cast<RoomManager&>(*core.GetRoomManager());
    auto& client = static_cast<MultiplayerClient&>(*core.GetMultiplayerClient());
    room.PushFormattedTextline("Frame 1");
    client.SetHasChanged(true);
    core.EndFrame();
    EXPECT_TRUE(room.GetTextlines().empty());
    EXPECT_FALSE(client.GetHasChanged());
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
    Core core;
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
    Core core;
    core.ApplyVideoMemorySetting(uint64_t(8) << 30);
    EXPECT_EQ(core.GetVideoMemoryProbe()->GetInjectedTotalKB(), uint64_t(4) << 20);
}

} // namespace
