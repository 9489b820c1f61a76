// The teleprompter on an initialised application (fonts, layouts, the core's
// script library in the test's home) over an off-screen GL context. Where a
// case needs a text of a given height, a teleprompter measuring it so
// stands in for the text engine's measurement.
#include "ApplicationTestSupport.h"

#include "app/core/Core.h"

#include "narration/NarrationPlayer.h"
#include "narration/Teleprompter.h"
#include "narration/TeleprompterHost.h"

#include "libraries/TeleprompterScriptLibrary.h"

#include "gui/GUIElement.h"
#include "gui/Label.h"
#include "gui/ScrollWindow.h"

#include "render/FBO.h"
#include "render/GL.h"
#include "render/GLCapabilities.h"
#include "render/TextEngine.h"
#include "render/Texture.h"

#include "foundation/ConfigManager.h"

#include "support/LogCapture.h"

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace TeleprompterTests {

// Every text measures `height` pixels with a descent of `descent`.
class MeasuredTeleprompter : public Teleprompter {
public:
    MeasuredTeleprompter(ITeleprompterHost* core, int height, int descent)
        : Teleprompter(core), m_height(height), m_descent(descent)
    {
    }

protected:
    void MeasureText(const std::string&, int, int& width, int& height, int& descent) override
    {
        width = 500;
        height = m_height;
        descent = m_descent;
    }

private:
    int m_height;
    int m_descent;
};

// The core's objects, with a narration player whose state the test sets.
class SwitchablePlayer : public NarrationPlayer {
public:
    using NarrationPlayer::NarrationPlayer;
    int GetState() const override { return state; }
    int state = kIdle;
};

class PlayerHost : public ITeleprompterHost {
public:
    explicit PlayerHost(Core& core) : m_core(core), player(&core) {}
    TeleprompterScriptLibrary* GetTeleprompterScriptLibrary() const override
    {
        return m_core.GetTeleprompterScriptLibrary();
    }
    NarrationPlayer* GetNarrationPlayer() override { return &player; }
    SB::VRWorldTransform* GetVRWorldTransform() override { return m_core.GetVRWorldTransform(); }
    GeometryRenderer* GetGeometryRenderer() override { return m_core.GetGeometryRenderer(); }

private:
    Core& m_core;

public:
    SwitchablePlayer player;
};

class TeleprompterTest : public LumivoxTest::InitialisedApplicationTest {
protected:
    Core& TheCore() { return *m_app.GetCore(); }
    TeleprompterScriptLibrary& Library() { return *TheCore().GetTeleprompterScriptLibrary(); }
    static Label* Text(const Teleprompter& teleprompter)
    {
        return dynamic_cast<Label*>(teleprompter.GetGUI()->FindElement(Teleprompter::kTextName));
    }
    static glm::ivec2 FramebufferSize(const Teleprompter& teleprompter)
    {
        glm::ivec2 size(0);
        teleprompter.GetFrameBuffer()->GetSize(size.x, size.y);
        return size;
    }
    static float PanelHeight(const Teleprompter& teleprompter)
    {
        const auto& corners = teleprompter.GetPanelCorners();
        return glm::length(corners[2] - corners[0]);
    }
};

TEST_F(TeleprompterTest, AnEmptyLibraryShowsTheHint)
{
    Teleprompter teleprompter(&TheCore());
    teleprompter.Init();
    EXPECT_TRUE(teleprompter.GetScriptNames().empty());
    EXPECT_EQ(teleprompter.GetScriptName(), "");
    ASSERT_NE(Text(teleprompter), nullptr);
    // Wrapped into lines: the words are all there, the markup kept.
    const std::string shown = Text(teleprompter)->m_text;
    EXPECT_EQ(shown.rfind("To add a new script", 0), 0u) << shown;
    EXPECT_NE(shown.find("<b>File > Edit Scripts</b>."), std::string::npos) << shown;
    EXPECT_EQ(FramebufferSize(teleprompter), glm::ivec2(600, 400));
    // A plain text is no script: refreshing changes nothing.
    teleprompter.RefreshLayout();
    EXPECT_EQ(Text(teleprompter)->m_text, shown);
}

// The font size picks one of six styles; values outside 0 to 5 (the old
// default of 32 among them) are clamped, and the shipped default is
// "Regular".
TEST_F(TeleprompterTest, TheFontSizeSettingIsClampedToTheSixStyles)
{
    ASSERT_TRUE(Library().CreateScript("talk", "Good morning, everyone."));
    Teleprompter teleprompter(&TheCore());
    teleprompter.Init();
    TextEngine& engine = TextEngine::GetInstance();
    EXPECT_EQ(Text(teleprompter)->m_style, engine.GetStyleId("Regular"));

    struct Row {
        int setting;
        const char* style;
    };
    const Row rows[] = {{0, "Large"}, {5, "Smallest"}, {32, "Smallest"}, {-1, "Large"}, {3, "Small"}};
    LumivoxTest::LogCapture log;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.setting);
        ConfigManager::SetIntVariable(Teleprompter::kFontSizeSetting, row.setting);
        teleprompter.RefreshLayout();
        EXPECT_EQ(Text(teleprompter)->m_style, engine.GetStyleId(row.style));
        EXPECT_EQ(Teleprompter::FontStyleName(), row.style);
    }
}

// Full-script mode sizes the framebuffer and the panel by the whole text,
// up to the largest texture the context can hold.
TEST_F(TeleprompterTest, FullScriptModeGrowsTheFramebufferUpToTheGLLimit)
{
    ASSERT_TRUE(Library().CreateScript("talk", "Good morning, everyone."));
    const int limit = SB::MaxPictureSide();
    struct Row {
        int height, descent;
        int framebufferHeight;
    };
    const Row rows[] = {{1000, 10, 1005}, {30000, 10, limit}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.height);
        LumivoxTest::LogCapture log;
        MeasuredTeleprompter teleprompter(&TheCore(), row.height, row.descent);
        teleprompter.Init();
        teleprompter.DisplayFullScript(true);
        teleprompter.SetActive(true);
        teleprompter.Update(0.0f);
        EXPECT_EQ(FramebufferSize(teleprompter), glm::ivec2(600, row.framebufferHeight));
        teleprompter.PreDrawGUI();
        ASSERT_TRUE(teleprompter.GetTexture());
        teleprompter.Update(0.0f);
        EXPECT_NEAR(PanelHeight(teleprompter), row.framebufferHeight / 400.0f, 1e-3f);
        EXPECT_NEAR(glm::length(teleprompter.GetPanelCorners()[1] - teleprompter.GetPanelCorners()[0]),
                    1.3333333f, 1e-4f);
        EXPECT_EQ(log.Contains("the panel shows its first"), row.height > limit) << log.Text();
    }
}

// With auto-scroll at 0.2 the offset grows by 0.2 a second up to the end,
// where it stops exactly (the scroll is then at its end) and auto-scroll
// turns itself off. Rewound, or laid out anew, it is no longer at the end.
TEST_F(TeleprompterTest, AutoScrollStopsAtTheEnd)
{
    ASSERT_TRUE(Library().CreateScript("talk", "Good morning, everyone."));
    MeasuredTeleprompter teleprompter(&TheCore(), 1000, 10);
    teleprompter.Init();
    teleprompter.DisplayFullScript(false);
    teleprompter.SetScrollSpeed(0.2f);
    teleprompter.SetActive(true);
    teleprompter.Update(0.0f);
    teleprompter.PreDrawGUI();
    EXPECT_FALSE(teleprompter.IsAtEnd());
    teleprompter.ToggleAutoScroll();
    const float end = 1000.0f * 0.005f * 0.99865615f - 1.8553454f;

    float expected = 0.0f;
    for (int second = 0; second < 40 && teleprompter.GetAutoScroll(); ++second) {
        teleprompter.Update(1.0f);
        const bool last = expected + 0.2f >= teleprompter.GetScrollEnd();
        expected = last ? end : expected + 0.2f;
        EXPECT_NEAR(teleprompter.GetScrollPosition(), expected, 1e-4f) << second;
        EXPECT_EQ(teleprompter.IsAtEnd(), last) << second;
    }
    EXPECT_FALSE(teleprompter.GetAutoScroll());
    EXPECT_NEAR(teleprompter.GetScrollEnd(), end, 1e-4f);
    EXPECT_EQ(teleprompter.GetScrollPosition(), teleprompter.GetScrollEnd());
    auto* scroll = dynamic_cast<ScrollWindow*>(teleprompter.GetGUI()->FindElement(Teleprompter::kScrollWindowName));
    ASSERT_NE(scroll, nullptr);
    EXPECT_FLOAT_EQ(scroll->GetInternalLength(), 1000.0f);
    EXPECT_FLOAT_EQ(scroll->GetScrollPosition(), end) << "the last lines are shown";
    // Stopped, it stays at the end frame after frame.
    teleprompter.Update(1.0f);
    EXPECT_TRUE(teleprompter.IsAtEnd());

    teleprompter.ResetScroll();
    EXPECT_FALSE(teleprompter.IsAtEnd());
    teleprompter.Update(1.0f);
    EXPECT_EQ(teleprompter.GetScrollPosition(), 0.0f);
    EXPECT_FALSE(teleprompter.IsAtEnd());

    // One long step that would pass the end also stops on it; a new layout
    // starts from the top.
    teleprompter.ToggleAutoScroll();
    teleprompter.Update(100.0f);
    EXPECT_TRUE(teleprompter.IsAtEnd());
    teleprompter.SetScript("talk");
    EXPECT_FALSE(teleprompter.IsAtEnd());
}

// A text that fits the panel has nothing to scroll: auto-scroll leaves it at
// the top, switches itself off, and the scroll is never at its end.
TEST_F(TeleprompterTest, AShortTextStaysAtTheTopAndIsNeverAtItsEnd)
{
    ASSERT_TRUE(Library().CreateScript("talk", "Hello."));
    MeasuredTeleprompter teleprompter(&TheCore(), 300, 10);
    teleprompter.Init();
    teleprompter.DisplayFullScript(false);
    teleprompter.SetActive(true);
    teleprompter.Update(0.0f);
    teleprompter.PreDrawGUI();
    teleprompter.ToggleAutoScroll();
    teleprompter.Update(1.0f);
    EXPECT_LT(teleprompter.GetScrollEnd(), 0.0f);
    EXPECT_EQ(teleprompter.GetScrollPosition(), 0.0f);
    EXPECT_FALSE(teleprompter.GetAutoScroll());
    EXPECT_FALSE(teleprompter.IsAtEnd());
}

// A change of mode or of the library shows the library's first script from
// the top, whichever was shown.
TEST_F(TeleprompterTest, ModeAndLibraryChangesShowTheFirstScriptFromTheTop)
{
    ASSERT_TRUE(Library().CreateScript("first", "One."));
    ASSERT_TRUE(Library().CreateScript("second", "Two."));
    MeasuredTeleprompter teleprompter(&TheCore(), 1000, 10);
    teleprompter.Init();
    EXPECT_EQ(teleprompter.GetScriptNames(), (std::vector<std::string>{"first", "second"}));
    teleprompter.SetActive(true);
    teleprompter.Update(0.0f);
    teleprompter.PreDrawGUI();

    const auto moveAway = [&] {
        teleprompter.SetScript("second");
        teleprompter.ToggleAutoScroll();
        teleprompter.Update(1.0f);
        ASSERT_EQ(teleprompter.GetScriptName(), "second");
        ASSERT_GT(teleprompter.GetScrollPosition(), 0.0f);
        teleprompter.ToggleAutoScroll();
    };
    moveAway();
    teleprompter.DisplayFullScript(true);
    teleprompter.Update(0.0f);
    EXPECT_EQ(teleprompter.GetScriptName(), "first");
    EXPECT_EQ(teleprompter.GetScrollPosition(), 0.0f);
    EXPECT_TRUE(teleprompter.IsFullScript());

    teleprompter.DisplayFullScript(false);
    teleprompter.Update(0.0f);
    moveAway();
    ASSERT_TRUE(Library().CreateScript("third", "Three."));
    teleprompter.Update(0.0f);
    EXPECT_EQ(teleprompter.GetScriptName(), "first");
    EXPECT_EQ(teleprompter.GetScrollPosition(), 0.0f);
    EXPECT_FALSE(Library().GetIsDirty());
}

// Drawn into its framebuffer, the script's first lines are at the top.
TEST_F(TeleprompterTest, PreDrawGUIDrawsTheTextIntoTheTopOfTheFramebuffer)
{
    ASSERT_TRUE(Library().CreateScript("talk", "Good morning, everyone. Welcome to the tour of the cortex."));
    Teleprompter teleprompter(&TheCore());
    teleprompter.Init();
    teleprompter.PreDrawGUI();
    EXPECT_FALSE(teleprompter.GetTexture()) << "an inactive teleprompter draws nothing";

    teleprompter.SetActive(true);
    teleprompter.Update(0.0f);
    GLint before = -1;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &before);
    teleprompter.PreDrawGUI();
    GLint after = -1;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &after);
    EXPECT_EQ(after, before);
    ASSERT_TRUE(teleprompter.GetTexture());

    std::vector<uint8_t> pixels(600 * 400 * 4);
    teleprompter.GetTexture()->ReadRGBA8(0, pixels.data());
    const auto litRows = [&](int from, int to) {
        int lit = 0;
        for (int y = from; y < to; ++y) {
            for (int x = 0; x < 600; ++x) {
                const uint8_t* p = &pixels[static_cast<size_t>((y * 600 + x) * 4)];
                if (p[0] > 128 && p[1] > 128 && p[2] > 128) {
                    ++lit;
                    break;
                }
            }
        }
        return lit;
    };
    // Rows bottom first: the top 100 rows hold text, the bottom 100 none.
    EXPECT_GT(litRows(300, 400), 5);
    EXPECT_EQ(litRows(0, 100), 0);

    // The panel is committed once there is a texture, facing the head.
    teleprompter.SetPosition(glm::vec3(0.0f, 2.0f, 1.5f));
    teleprompter.Update(0.0f);
    const auto& corners = teleprompter.GetPanelCorners();
    EXPECT_NEAR(glm::length(corners[1] - corners[0]), 1.3333333f, 1e-4f);
    EXPECT_NEAR(glm::length(corners[2] - corners[0]), 1.0f, 1e-4f);
    EXPECT_NEAR(corners[1].z, corners[0].z, 1e-5f) << "the lower edge is level";
}

// While a narration plays, the panel neither scrolls nor is committed.
TEST_F(TeleprompterTest, APlayingNarrationHidesThePanelAndHoldsTheScroll)
{
    ASSERT_TRUE(Library().CreateScript("talk", "Good morning, everyone."));
    PlayerHost host(TheCore());
    MeasuredTeleprompter teleprompter(&host, 1000, 10);
    teleprompter.Init();
    teleprompter.SetActive(true);
    teleprompter.Update(0.0f);
    teleprompter.PreDrawGUI();
    teleprompter.SetScrollSpeed(0.2f);
    teleprompter.ToggleAutoScroll();

    host.player.state = NarrationPlayer::kPlaying;
    teleprompter.Update(1.0f);
    EXPECT_EQ(teleprompter.GetScrollPosition(), 0.0f);
    EXPECT_EQ(teleprompter.GetPanelCorners()[0], glm::vec3(0.0f)) << "no panel was committed";

    host.player.state = NarrationPlayer::kPaused;
    teleprompter.Update(1.0f);
    EXPECT_NEAR(teleprompter.GetScrollPosition(), 0.2f, 1e-5f);
    EXPECT_NE(teleprompter.GetPanelCorners()[0], glm::vec3(0.0f));
}

TEST_F(TeleprompterTest, TheDestructorKeepsThePosition)
{
    {
        Teleprompter teleprompter(&TheCore());
        teleprompter.Init();
        teleprompter.SetPosition(glm::vec3(1.0f, 2.0f, 3.0f));
    }
    EXPECT_EQ(ConfigManager::GetVec3Variable(Teleprompter::kPositionSetting), glm::vec3(1.0f, 2.0f, 3.0f));
}

} // namespace TeleprompterTests
