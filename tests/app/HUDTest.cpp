// The HUD over an initialised application: what it renders into its panel
// and what it hands the glow renderer, driven by a clock of the test's.
#include "app/core/Core.h"
#include "app/hud/HUD.h"

#include "ApplicationTestSupport.h"

#include "gui/GUIElement.h"
#include "gui/GUILoader.h"

#include "render/GL.h"
#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "render/TextEngine.h"
#include "render/Texture.h"
#include "foundation/VRWorldTransform.h"
#include "multiplayer/MultiplayerClient.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class HUDTest : public LumivoxTest::InitialisedApplicationTest {
protected:
    void SetUp() override
    {
        InitialisedApplicationTest::SetUp();
        GUILoader::GetInstance().SetGUIFolder("Menus/");
        m_core = m_app.GetCore();
        m_hud = std::make_unique<HUD>(m_core, [this] { return m_now; });
        m_hud->Init(glm::ivec2(HUD::kFrameBufferWidth, HUD::kFrameBufferHeight), glm::ivec2(HUD::kDPI));
        ASSERT_NE(m_hud->GetPanel(), nullptr);
    }
    void TearDown() override
    {
        m_hud.reset();
        InitialisedApplicationTest::TearDown();
    }

    GeometryRenderer& Renderer() { return *m_core->GetGeometryRenderer(); }

    // The alpha triangles one Draw adds.
    std::vector<TexturedPrimitive> Draw()
    {
        Renderer().Clear(false);
        m_hud->Draw();
        return Renderer().GetAlphaTriangles();
    }

    glm::vec3 Vertex(const TexturedPrimitive& record)
    {
        const GlowVertex& v = Renderer().GetVertices()[static_cast<size_t>(record.vertexIndex)];
        return glm::vec3(v.x, v.y, v.z);
    }

    // The HUD framebuffer's centre pixel after PreDrawGUI, the buffer having
    // been filled with red before.
    glm::ivec4 PanelPixelAfterPreDraw()
    {
        SB::FBO& target = m_hud->GetFrameBuffer();
        target.BindWithViewport();
        glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        target.Unbind();
        m_hud->PreDrawGUI();
        target.BindForReading();
        uint8_t pixel[4] = {};
        glReadPixels(HUD::kFrameBufferWidth / 2, HUD::kFrameBufferHeight / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        target.Unbind();
        return glm::ivec4(pixel[0], pixel[1], pixel[2], pixel[3]);
    }

    // Where the HUD puts a corner at offsets along the eye's axes: in front
    // of the viewer, the axes pointing away from the view.
    glm::vec3 CornerAt(const glm::vec3& offset)
    {
        const glm::vec3 viewer = m_core->GetVRWorldTransform()->GetWorldViewerPosition();
        const glm::mat4 axes = m_core->GetVRWorldTransform()->GetWorldTrackingMatrix();
        return viewer -
               (offset.x * glm::vec3(axes[0]) + offset.y * glm::vec3(axes[1]) + offset.z * glm::vec3(axes[2]));
    }

    const LayoutAnchor* Anchor(const char* element, int type)
    {
        for (const LayoutAnchor& anchor : m_hud->GetPanel()->FindElement(element)->GetLayoutAnchors())
            if (anchor.type == type)
                return &anchor;
        return nullptr;
    }

    Core* m_core = nullptr;
    int32_t m_now = 1000;
    std::unique_ptr<HUD> m_hud;
};

TEST_F(HUDTest, NothingToShowRendersNothing)
{
    EXPECT_EQ(PanelPixelAfterPreDraw(), glm::ivec4(255, 0, 0, 255));
    EXPECT_TRUE(Draw().empty());
    for (const char* name : {"MicOffIcon", "ProgressBar", "ProgressBarOverlay"})
        EXPECT_FALSE(m_hud->GetPanel()->FindElement(name)->IsVisible()) << name;
    // A window of 0 ms never opens.
    m_hud->ShowMessage("gone", 0);
    m_hud->ShowWarning("gone", 0);
    EXPECT_TRUE(Draw().empty());
    // Muted counts only on the virtual display.
    m_core->GetMultiplayerClient()->SetIsMuted(true);
    EXPECT_TRUE(Draw().empty());
}

TEST_F(HUDTest, WarningShowsLineAndIconForItsDurationAndAMessageReplacesOnlyTheText)
{
    // The frame's menu pass leaves the text engine at another DPI than the
    // labels': the line is measured as its label is rendered.
    TextEngine::GetInstance().SetDPI(92, 92);
    m_hud->ShowWarning("Check Firewall (TCP)", 5000);
    const std::shared_ptr<SB::Texture> warningLine = m_hud->GetLineTexture();
    ASSERT_NE(warningLine, nullptr);
    const int style = TextEngine::GetInstance().GetStyleId("Large");
    TextEngine::GetInstance().SetDPI(LabelTextureFactory::kLabelDPI, LabelTextureFactory::kLabelDPI);
    EXPECT_EQ(m_hud->GetLineSize(),
              TextEngine::GetInstance().GetTextSize("Check Firewall (TCP)", glm::ivec4(255), style) + glm::ivec2(20));

    m_now += 1000;
    std::vector<TexturedPrimitive> records = Draw();
    // Line, icon, panel: three corners each, over everything.
    ASSERT_EQ(records.size(), 9u);
    EXPECT_EQ(records[0].texture, warningLine);
    EXPECT_EQ(records[3].texture, m_hud->GetWarningIcon());
    EXPECT_EQ(records[6].texture, m_hud->GetFrameBuffer().GetTexture());
    for (const TexturedPrimitive& record : records)
        EXPECT_EQ(record.flag, 1);
    const GlowVertex& corner = Renderer().GetVertices()[static_cast<size_t>(records[0].vertexIndex)];
    EXPECT_EQ(glm::ivec4(corner.r, corner.g, corner.b, corner.a), glm::ivec4(60, 0, 0, 100));
    // The icon is a square as high as the line, beside its first corner.
    const float x = static_cast<float>(m_hud->GetLineSize().x) * 0.0005f;
    const float y = static_cast<float>(m_hud->GetLineSize().y) * 0.0005f;
    EXPECT_NEAR(glm::distance(Vertex(records[3]), CornerAt(glm::vec3(x + 2.0f * y, -y, 0.5f))), 0.0f, 1e-5f);

    m_hud->ShowMessage("Saved", 1000);
    EXPECT_NE(m_hud->GetLineTexture(), warningLine);
    records = Draw();
    ASSERT_EQ(records.size(), 9u);
    EXPECT_EQ(records[0].texture, m_hud->GetLineTexture());
    EXPECT_EQ(records[3].texture, m_hud->GetWarningIcon());

    // The message closes first: the icon stays with the line until the
    // warning's 5 s are over.
    m_now += 2000;
    EXPECT_EQ(Draw().size(), 9u);
    m_now = 1000 + 4999;
    EXPECT_TRUE(m_hud->IsWarningOpen());
    m_now = 1000 + 5000;
    EXPECT_FALSE(m_hud->IsWarningOpen());
    EXPECT_TRUE(Draw().empty());
}

TEST_F(HUDTest, PersistentLineShowsThePanelUntilATimedLineIsDrawn)
{
    m_hud->ShowPersistentMessage("Loading");
    EXPECT_NE(PanelPixelAfterPreDraw(), glm::ivec4(255, 0, 0, 255));
    // Drawn only inside a timed window, which clears it.
    EXPECT_TRUE(Draw().empty());
    EXPECT_TRUE(m_hud->HasPersistentLine());
    m_hud->ShowMessage("Done", 1000);
    EXPECT_EQ(Draw().size(), 6u);
    EXPECT_FALSE(m_hud->HasPersistentLine());
}

TEST_F(HUDTest, ProgressBarFollowsItsFractionOnlyWhileOpen)
{
    const auto widthOfValue = [this] {
        const LayoutAnchor* width = Anchor("ProgressValue", kAnchorWidth);
        return width ? width->value : -1.0f;
    };
    const float closedWidth = widthOfValue();
    m_hud->UpdateProgressBar(0.42f);
    EXPECT_EQ(widthOfValue(), closedWidth);

    m_hud->OpenProgressBar();
    EXPECT_TRUE(m_hud->GetPanel()->FindElement("ProgressBar")->IsVisible());
    EXPECT_TRUE(m_hud->GetPanel()->FindElement("ProgressBarOverlay")->IsVisible());
    m_hud->UpdateProgressBar(0.42f);
    EXPECT_FLOAT_EQ(widthOfValue(), 42.0f);
    EXPECT_EQ(Anchor("ProgressValue", kAnchorWidth)->unit, kUnitRel);
    // The panel alone, at its desktop size.
    std::vector<TexturedPrimitive> records = Draw();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_NEAR(glm::distance(Vertex(records[0]), CornerAt(glm::vec3(0.065f, 0.05f, 0.1f))), 0.0f, 1e-5f);

    m_hud->CloseProgressBar();
    EXPECT_FLOAT_EQ(widthOfValue(), 0.0f);
    EXPECT_FALSE(m_hud->GetPanel()->FindElement("ProgressBar")->IsVisible());
    m_hud->UpdateProgressBar(0.5f);
    EXPECT_FLOAT_EQ(widthOfValue(), 0.0f);
}

TEST_F(HUDTest, VirtualDisplayGrowsThePanelAndMovesTheBarsForGood)
{
    m_core->SetUseVirtualDisplay(true);
    m_hud->OpenProgressBar();
    m_hud->PreDrawGUI();
    ASSERT_NE(Anchor("ProgressBar", kAnchorTop), nullptr);
    EXPECT_FLOAT_EQ(Anchor("ProgressBar", kAnchorTop)->value, 50.0f);
    EXPECT_FLOAT_EQ(Anchor("ProgressBarOverlay", kAnchorTop)->value, 49.0f);
    std::vector<TexturedPrimitive> records = Draw();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_NEAR(glm::distance(Vertex(records[0]), CornerAt(glm::vec3(0.325f, 0.25f, 0.7f))), 0.0f, 1e-5f);

    m_hud->CloseProgressBar();
    m_hud->PreDrawGUI();
    EXPECT_FLOAT_EQ(Anchor("ProgressBar", kAnchorTop)->value, 50.0f);
    EXPECT_FLOAT_EQ(Anchor("ProgressBarOverlay", kAnchorTop)->value, 49.0f);

    // Muted on the virtual display: the sign shows from the next panel on.
    m_core->GetMultiplayerClient()->SetIsMuted(true);
    EXPECT_FALSE(m_hud->GetPanel()->FindElement("MicOffIcon")->IsVisible());
    m_hud->PreDrawGUI();
    EXPECT_TRUE(m_hud->GetPanel()->FindElement("MicOffIcon")->IsVisible());
    EXPECT_EQ(Draw().size(), 3u);
    m_core->SetUseVirtualDisplay(false);
}

TEST_F(HUDTest, FadeVeilIsOneBlackPixelOfTheGivenOpacity)
{
    m_hud->DrawFade(0.5f);
    const std::vector<TexturedPrimitive>& records = Renderer().GetAlphaTriangles();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].texture, m_hud->GetVeilTexture());
    m_hud->GetVeilTexture()->Bind(0);
    const Raster veil = SB::FrameOps::ReadBoundTexture(glm::ivec2(1), true);
    ASSERT_GE(veil.GetDataSize(), 4u);
    const uint8_t* pixel = veil.GetData();
    EXPECT_EQ(glm::ivec4(pixel[0], pixel[1], pixel[2], pixel[3]), glm::ivec4(0, 0, 0, 127));
    Renderer().Clear(false);
}

} // namespace
