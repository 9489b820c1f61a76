// Drawing GUI trees under the software renderer, checked by reading the
// pixels back: programs and colours, drawing order, visibility, clip culling,
// textures, labels, a layout of the data folder with its text, the scroll
// window's scissor and the histogram's uploads.
#include "gui/GUITestSupport.h"
#include "render/TextTestSupport.h"

#include "gui/GUILoader.h"
#include "gui/Histogram.h"
#include "gui/Label.h"
#include "gui/ScrollWindow.h"
#include "gui/Timeline.h"

#include "render/Material.h"
#include "render/ShaderManager.h"
#include "render/TextBatchRenderer.h"
#include "render/TextEngine.h"

#include "foundation/RenderStatistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using LumivoxTest::BuildProgram;
using LumivoxTest::DejaVuSans;
using LumivoxTest::FindDrawnPixels;
using LumivoxTest::GUIFixture;
using LumivoxTest::Layout;
using LumivoxTest::PixelAt;
using LumivoxTest::PixelBox;
using LumivoxTest::ReadResource;
using LumivoxTest::RenderResources;
using LumivoxTest::SolidPVRFile;

namespace {

// What an RGBA8 target holds for a colour component of n / 255: the programs
// write the proxy's linear colour.
int Stored(int n)
{
    return static_cast<int>(std::lround(std::pow(n / 255.0, 2.2) * 255.0));
}

::testing::AssertionResult IsColour(const std::vector<uint8_t>& pixel, int r, int g, int b, int a)
{
    const int expected[4] = {Stored(r), Stored(g), Stored(b), a};
    for (int i = 0; i < 4; ++i) {
        if (std::abs(pixel[static_cast<size_t>(i)] - expected[i]) > 2)
            return ::testing::AssertionFailure() << "pixel " << int(pixel[0]) << "," << int(pixel[1]) << ","
                                                 << int(pixel[2]) << "," << int(pixel[3]) << " is not " << expected[0]
                                                 << "," << expected[1] << "," << expected[2] << "," << expected[3];
    }
    return ::testing::AssertionSuccess();
}

// The same for a colour of 0-1 components.
::testing::AssertionResult IsColour(const std::vector<uint8_t>& pixel, const glm::vec4& colour)
{
    const glm::ivec4 c(glm::round(colour * 255.0f));
    return IsColour(pixel, c.r, c.g, c.b, c.a);
}

int DrawCallsOf(const std::function<void()>& draw)
{
    RenderStatistics::GetInstance()->Reset();
    draw();
    RenderStatistics::GetInstance()->EndFrame(0.01f);
    return RenderStatistics::GetInstance()->GetDrawCalls();
}

class GUIDrawTest : public GUIFixture {
protected:
    std::unique_ptr<GUIElement> Load(const std::string& elements)
    {
        std::unique_ptr<GUIElement> root = GUILoader::GetInstance().LoadFromText(Layout(elements), "draw test");
        EXPECT_NE(root, nullptr);
        return root;
    }
};

// A red panel over the middle half of the surface, its top half covered by
// a green child.
const char* const kPanel = R"(
    <element name="panel" class="Static"><proxy shader="Sprite" color="255,0,0,255"/>
      <position left.rel="25" right.rel="25" top.rel="25" bottom.rel="25"/>
      <element name="top" class="Static"><proxy shader="Sprite" color="0,255,0,255"/>
        <position left.abs="0" right.abs="0" top.abs="0" height.rel="50"/>
      </element>
    </element>)";

} // namespace

TEST_F(GUIDrawTest, ElementsFillTheirRectanglesParentsFirst)
{
    BindTarget();
    std::unique_ptr<GUIElement> root = Load(kPanel);
    ASSERT_NE(root, nullptr);
    UpdateAndDraw(*root);
    const std::vector<uint8_t> pixels = Pixels();
    EXPECT_TRUE(IsColour(PixelAtPoint(pixels, 0.0f, 0.25f), 0, 255, 0, 255)) << "the child over its parent";
    EXPECT_TRUE(IsColour(PixelAtPoint(pixels, -0.45f, -0.45f), 255, 0, 0, 255));
    EXPECT_TRUE(IsColour(PixelAtPoint(pixels, 0.0f, -0.6f), 0, 0, 0, 0)) << "outside the panel";
    EXPECT_TRUE(IsColour(PixelAtPoint(pixels, 0.6f, 0.0f), 0, 0, 0, 0));
    // The panel covers exactly the middle half.
    const PixelBox drawn = FindDrawnPixels(pixels, m_size, m_size, {0, 0, 0, 0});
    EXPECT_EQ(drawn.left, 16);
    EXPECT_EQ(drawn.right, 47);
    EXPECT_EQ(drawn.top, 16);
    EXPECT_EQ(drawn.bottom, 47);
}

TEST_F(GUIDrawTest, HiddenSubtreesAreNotDrawn)
{
    BindTarget();
    std::unique_ptr<GUIElement> root = Load(kPanel);
    ASSERT_NE(root, nullptr);
    root->FindElement("panel")->SetVisible(false);
    root->FindElement("top")->SetVisible(true);
    EXPECT_EQ(DrawCallsOf([&] { UpdateAndDraw(*root); }), 0);
    const PixelBox drawn = FindDrawnPixels(Pixels(), m_size, m_size, {0, 0, 0, 0});
    EXPECT_FALSE(drawn.found);

    root->FindElement("panel")->SetVisible(true);
    root->FindElement("top")->SetVisible(false);
    EXPECT_EQ(DrawCallsOf([&] { UpdateAndDraw(*root); }), 1);
}

TEST_F(GUIDrawTest, ClipCullingSkipsWholeSubtreesButDrawsWhatTouches)
{
    BindTarget();
    // Children of a small parent: one outside the parent but on the
    // surface, one just touching the surface's right edge, one beyond it
    // (with a child of its own that would be on the surface).
    std::unique_ptr<GUIElement> root = Load(R"(
        <element name="small"><position left.abs="0" width.abs="0.2" top.abs="0.9" height.abs="0.2"/>
          <element name="outsideParent" class="Static"><proxy shader="Sprite" color="0,0,255,255"/>
            <position left.abs="-0.1" width.abs="0.2" top.abs="1.0" height.abs="0.2"/></element>
          <element name="touching" class="Static"><proxy shader="Sprite" color="0,0,255,255"/>
            <position left.abs="2" width.abs="0.5" top.abs="0" height.abs="0.2"/></element>
          <element name="beyond" class="Static"><proxy shader="Sprite" color="0,0,255,255"/>
            <position left.abs="2.01" width.abs="0.5" top.abs="0" height.abs="0.2"/>
            <element name="comesBack" class="Static"><proxy shader="Sprite" color="0,0,255,255"/>
              <position left.abs="-1.5" width.abs="0.2" top.abs="0" height.abs="0.2"/></element>
          </element>
        </element>)");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(DrawCallsOf([&] { UpdateAndDraw(*root); }), 2) << "outsideParent and touching";
    // "small" spans x -1..-0.8; "outsideParent" lies at x -1.1..-0.9 and
    // y -1.1..-0.9 of the surface, partly on it.
    EXPECT_TRUE(IsColour(PixelAtPoint(Pixels(), -0.95f, -0.95f), 0, 0, 255, 255));
    // The comesBack element is on the surface but its parent is culled.
    root->Update(Viewport(), 0.0f, true);
    EXPECT_LT(root->FindElement("comesBack")->GetCentre().x, 0.0f);
}

TEST_F(GUIDrawTest, TexturedElementsShowTheirTextureWindow)
{
    BindTarget();
    RenderResources::Get().WriteTexture("gui-draw-blue.pvr", SolidPVRFile(0, 0, 255, 255));
    std::unique_ptr<GUIElement> root = Load(R"(
        <element class="Static"><proxy shader="SpriteTextured" texture0="gui-draw-blue.pvr" color="255,255,255,255"/>
          <position left.abs="0" right.abs="0" top.abs="0" bottom.abs="0"/></element>)");
    ASSERT_NE(root, nullptr);
    UpdateAndDraw(*root);
    EXPECT_TRUE(IsColour(PixelAtPoint(Pixels(), 0.3f, -0.3f), 0, 0, 255, 255));
}

class GUITextDrawTest : public GUIDrawTest {
protected:
    void SetUp() override
    {
        GUIDrawTest::SetUp();
        if (HasFatalFailure())
            return;
        TextEngine& engine = TextEngine::GetInstance();
        engine.Init({DejaVuSans()});
        for (const char* style : {"Regular", "Medium", "Large", "Heading2", "Small"})
            engine.AddStyle(style, 16, 0, 0);
        engine.SetDPI(72, 72);
        m_program = BuildProgram(ReadResource("shaders/textShader.vs"), ReadResource("shaders/textShader.fs"));
        engine.SetShader(m_program.get());
    }
    void TearDown() override
    {
        TextEngine::GetInstance().Free();
        TextEngine::GetInstance().SetShader(nullptr);
        m_program.reset();
        GUIDrawTest::TearDown();
    }

    // Draws the tree and the text it queued, blending the text over it.
    void DrawWithText(GUIElement& root)
    {
        TextEngine::GetInstance().SetViewportSize(glm::ivec2(m_size));
        UpdateAndDraw(root);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        TextEngine::GetInstance().Flush();
        glDisable(GL_BLEND);
    }

    std::unique_ptr<SB::Shader> m_program;
};

TEST_F(GUITextDrawTest, LabelsDrawAtTheirTextCornerInPoints)
{
    BindTarget(128);
    // The label's bottom-left corner at the centre of the surface.
    std::unique_ptr<GUIElement> root = Load(R"(
        <element name="label" class="Label" font="Large" align0="TOP" text="Hi">
          <position left.rel="50" bottom.rel="50" width.abs="0" height.abs="0"/></element>)");
    ASSERT_NE(root, nullptr);
    auto& label = dynamic_cast<Label&>(*root->FindElement("label"));
    GUIViewport viewport = Viewport();
    viewport.pointsPerPixelX = viewport.pointsPerPixelY = 0.5f; // 144 DPI
    root->Update(viewport, 0.0f, true);
    EXPECT_EQ(label.m_style, 2);
    EXPECT_EQ(label.GetTextPosition(), glm::vec2(32.0f, 32.0f)) << "64 pixels at 0.5 points per pixel";
    TextEngine::GetInstance().SetDPI(144, 144);

    // Hidden: nothing queued.
    label.SetVisible(false);
    label.Draw(glm::mat4(1.0f), true);
    EXPECT_EQ(TextEngine::GetInstance().GetBatch()->GetVertexCount(), 0);
    label.SetVisible(true);

    TextEngine::GetInstance().SetViewportSize(glm::ivec2(m_size));
    root->Update(viewport, 0.0f, true);
    root->Draw(glm::mat4(1.0f), true);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    TextEngine::GetInstance().Flush();
    glDisable(GL_BLEND);
    const PixelBox drawn = FindDrawnPixels(Pixels(), m_size, m_size, {0, 0, 0, 0});
    ASSERT_TRUE(drawn.found) << "the label left no pixel";
    // The text starts at the corner, the centre of the surface, and keeps
    // near its line.
    EXPECT_GE(drawn.left, 64);
    EXPECT_LT(drawn.left, 72);
    EXPECT_GT(drawn.right, drawn.left + 16);
    EXPECT_LT(std::abs(drawn.top - 64), 48);
    EXPECT_LT(std::abs(drawn.bottom - 64), 48);
}

TEST_F(GUITextDrawTest, ALayoutOfTheDataFolderDrawsItsElementsAndLabels)
{
    BindTarget(256);
    GUILoader& loader = GUILoader::GetInstance();
    loader.SetGUIFolder("Menus/");
    std::unique_ptr<GUIElement> root = loader.LoadDOC("GUIExample.xml");
    ASSERT_NE(root, nullptr);
    DrawWithText(*root);
    const std::vector<uint8_t> pixels = Pixels();

    GUIElement* panel = root->FindElement("panel");
    GUIElement* bar = root->FindElement("accentBar");
    auto* timeline = dynamic_cast<Timeline*>(root->FindElement("timeline"));
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(timeline, nullptr);
    // A point of the panel clear of its children: near its bottom-left corner.
    const glm::vec2 panelPoint = panel->GetCentre() - panel->GetHalfSize() * 0.95f;
    EXPECT_TRUE(IsColour(PixelAtPoint(pixels, panelPoint), loader.GetColorVariable("Panel")));
    EXPECT_TRUE(IsColour(PixelAtPoint(pixels, bar->GetCentre()), loader.GetColorVariable("AccentSolid")));

    // The timeline of 100 s built its tick marks, each drawn with its label.
    ASSERT_GT(timeline->GetChildCount(), 0u);
    GUIElement* tick = timeline->GetChild(0);
    EXPECT_NE(tick->GetName().find("timeline_tickMark_"), std::string::npos);
    EXPECT_TRUE(IsColour(PixelAtPoint(pixels, tick->GetCentre()), 49, 100, 121, 255));

    // The title's text: bright pixels above its corner, where the panel is dark.
    auto& title = dynamic_cast<Label&>(*root->FindElement("title"));
    const glm::vec2 corner = title.GetTextPosition(); // points = pixels at 72 DPI
    int bright = 0;
    for (int y = static_cast<int>(corner.y) - 24; y <= static_cast<int>(corner.y); ++y) {
        for (int x = static_cast<int>(corner.x); x < static_cast<int>(corner.x) + 100 && x < m_size; ++x) {
            const std::vector<uint8_t> p = PixelAt(pixels, m_size, x, m_size - 1 - y);
            bright += p[0] > 128 && p[1] > 128 && p[2] > 128;
        }
    }
    EXPECT_GT(bright, 30) << "the title's glyphs";
}

TEST_F(GUIDrawTest, TheGUIProgramsLinkWithTheUniformsTheyReceive)
{
    struct ProgramCase {
        const char* name;
        std::vector<const char*> uniforms;
    };
    const ProgramCase cases[] = {
        {"Sprite", {"u_WVP", "u_local2dTransform", "u_focus", "u_color"}},
        {"SpriteTextured", {"u_WVP", "u_local2dTransform", "u_focus", "u_color", "u_texture", "u_uv0", "u_uvt"}},
        {"SpriteMasked",
         {"u_WVP", "u_local2dTransform", "u_focus", "u_color", "u_texture", "u_texture2", "u_uv0", "u_uvt", "u_time"}},
        {"GUIHistogram",
         {"u_WVP", "u_local2dTransform", "u_focus", "u_color", "u_histogram[0]", "u_colorMatrix", "u_xThresholds"}},
    };
    for (const ProgramCase& c : cases) {
        const std::string name = c.name;
        SB::Shader* program = ShaderManager::GetInstance().GetShader(name + ".fs", name + ".vs", "");
        ASSERT_NE(program, nullptr) << name;
        for (const char* uniform : c.uniforms)
            EXPECT_NE(program->GetUniform(uniform).location, -1) << name << " " << uniform;
        EXPECT_NE(program->a_pos.location, -1) << name;
    }
}

TEST_F(GUIDrawTest, AMaskCutsTheTexturedElement)
{
    BindTarget();
    // A 4 x 4 mask: opaque left half, transparent right half, as PVR texels.
    std::string mask = SolidPVRFile(255, 255, 255, 255);
    for (int texel = 0; texel < 16; ++texel)
        mask[mask.size() - 64 + static_cast<size_t>(texel) * 4 + 3] = static_cast<char>(texel % 4 < 2 ? 255 : 0);
    RenderResources::Get().WriteTexture("gui-mask-picture.pvr", SolidPVRFile(0, 255, 0, 255));
    RenderResources::Get().WriteTexture("gui-mask-half.pvr", mask);
    std::unique_ptr<GUIElement> root = Load(R"(
        <element class="Static">
          <proxy shader="SpriteMasked" texture0="gui-mask-picture.pvr" texture1="gui-mask-half.pvr" color="255,255,255,255"/>
          <position left.abs="0" right.abs="0" top.abs="0" bottom.abs="0"/></element>)");
    ASSERT_NE(root, nullptr);
    UpdateAndDraw(*root);
    const std::vector<uint8_t> pixels = Pixels();
    EXPECT_TRUE(IsColour(PixelAtPoint(pixels, -0.5f, 0.0f), 0, 255, 0, 255));
    EXPECT_EQ(PixelAtPoint(pixels, 0.5f, 0.0f)[3], 0) << "cut out by the mask";
}

// A list item taller than its scroll window is cut off at the window's edge.
TEST_F(GUIDrawTest, ScrollWindowCutsItsContentOffAtItsRectangle)
{
    BindTarget();
    std::unique_ptr<GUIElement> root = Load(R"(
        <element name="list" class="ScrollWindow" internalLengthPt="2000">
          <position left.rel="25" right.rel="25" top.rel="25" bottom.rel="25"/>
          <element class="Static"><proxy shader="Sprite" color="255,0,0,255"/>
            <position left.abs="0" right.abs="0" top.abs="0" height.abs="1.5"/></element>
        </element>)");
    ASSERT_NE(root, nullptr);
    auto& list = dynamic_cast<ScrollWindow&>(*root->FindElement("list"));
    root->Update(Viewport(), 0.016f, true);
    UpdateAndDraw(*root);
    EXPECT_EQ(list.ScissorRect(glm::mat4(1.0f)), glm::ivec4(16, 16, 32, 32));
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST)) << "switched off after the window";
    const std::vector<uint8_t> pixels = Pixels();
    EXPECT_TRUE(IsColour(PixelAtPoint(pixels, 0.0f, 0.0f), 255, 0, 0, 255));
    EXPECT_TRUE(IsColour(PixelAtPoint(pixels, 0.0f, -0.75f), 0, 0, 0, 0)) << "the item reaches here";
    const PixelBox drawn = FindDrawnPixels(pixels, m_size, m_size, {0, 0, 0, 0});
    EXPECT_EQ(drawn.top, 16);
    EXPECT_EQ(drawn.bottom, 47);
}

// A list inside a list (the settings' device lists) cuts its items within
// the outer list, and the outer list still cuts what follows the inner one:
// an item below both, after the inner list, is cut at the outer list's edge.
TEST_F(GUIDrawTest, AListInsideAListLeavesTheOuterCutInPlace)
{
    BindTarget();
    std::unique_ptr<GUIElement> root = Load(R"(
        <element name="outer" class="ScrollWindow" internalLengthPt="2000">
          <position left.rel="25" right.rel="25" top.rel="25" bottom.rel="25"/>
          <element name="inner" class="ScrollWindow" internalLengthPt="2000">
            <position left.abs="0" right.rel="50" top.abs="0" height.abs="0.25"/>
            <element class="Static"><proxy shader="Sprite" color="0,255,0,255"/>
              <position left.abs="0" right.abs="0" top.abs="0" height.abs="1.5"/></element>
          </element>
          <element class="Static"><proxy shader="Sprite" color="255,0,0,255"/>
            <position left.rel="50" right.abs="0" top.abs="0" height.abs="1.5"/></element>
        </element>)");
    ASSERT_NE(root, nullptr);
    UpdateAndDraw(*root);
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST)) << "switched off after the outer window";
    const std::vector<uint8_t> pixels = Pixels();
    // The red item, drawn after the inner list, reaches down to the outer
    // list's bottom edge and no further.
    const PixelBox drawn = FindDrawnPixels(pixels, m_size, m_size, {0, 0, 0, 0});
    EXPECT_TRUE(IsColour(PixelAtPoint(pixels, 0.25f, 0.0f), 255, 0, 0, 255));
    EXPECT_TRUE(IsColour(PixelAtPoint(pixels, 0.25f, -0.75f), 0, 0, 0, 0)) << "the item reaches here";
    EXPECT_EQ(drawn.top, 16);
    EXPECT_EQ(drawn.bottom, 47);
    // The green item is cut at the inner list's bottom (a quarter of the
    // outer list's height down).
    EXPECT_TRUE(IsColour(PixelAtPoint(pixels, -0.25f, 0.4f), 0, 255, 0, 255));
    EXPECT_TRUE(IsColour(PixelAtPoint(pixels, -0.25f, 0.0f), 0, 0, 0, 0));
}

// The window flushes the text batch before and after its content, so a
// batched label inside it is cut off too, not drawn whole by the frame's
// last flush.
TEST_F(GUITextDrawTest, ScrollWindowCutsItsLabelsOff)
{
    BindTarget(128);
    // The window is the left half; the label starts just left of its edge.
    std::unique_ptr<GUIElement> root = Load(R"(
        <element class="ScrollWindow" internalLengthPt="10">
          <position left.abs="0" width.abs="1" top.abs="0" bottom.abs="0"/>
          <element class="Label" font="Large" align0="TOP" text="HHHHHHHH">
            <position left.rel="87.5" bottom.rel="50" width.abs="0" height.abs="0"/></element>
        </element>)");
    ASSERT_NE(root, nullptr);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    DrawWithText(*root);
    const PixelBox drawn = FindDrawnPixels(Pixels(), m_size, m_size, {0, 0, 0, 0});
    ASSERT_TRUE(drawn.found);
    EXPECT_GE(drawn.left, 56);
    EXPECT_LT(drawn.right, 64);
}

namespace {

// The vec4 elements of a program's array uniform, read back.
std::vector<glm::vec4> ReadVec4Array(unsigned program, const char* name, int count)
{
    std::vector<glm::vec4> values(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::string element = std::string(name) + "[" + std::to_string(i) + "]";
        glGetUniformfv(program, glGetUniformLocation(program, element.c_str()), &values[static_cast<size_t>(i)].x);
    }
    return values;
}

} // namespace

// Each draw uploads the bins, the colour matrix and the thresholds right
// before drawing; a clone is a plain element that uploads none of its own.
TEST_F(GUIDrawTest, HistogramUploadsItsValuesBeforeDrawing)
{
    BindTarget(32);
    std::unique_ptr<GUIElement> root = Load(R"(
        <element name="histogram" class="Histogram"><proxy shader="GUIHistogram" color="255,255,255,255"/>
          <position left.abs="0" right.abs="0" top.abs="0" bottom.abs="0"/></element>)");
    ASSERT_NE(root, nullptr);
    auto& histogram = dynamic_cast<Histogram&>(*root->FindElement("histogram"));
    const SB::Shader& shader = *histogram.GetRenderProxy().GetMaterial()->GetShader();
    const unsigned program = shader.GetProgram();
    const SB::Shader::UniformInfo bins = shader.GetUniform("u_histogram[0]");
    ASSERT_NE(bins.location, -1);
    EXPECT_EQ(bins.size, 256);
    const int matrix = shader.GetUniform("u_colorMatrix").location;
    const int thresholds = shader.GetUniform("u_xThresholds").location;
    // Marks the program's values, so that what a draw uploads shows.
    const std::vector<glm::vec4> marker(256, glm::vec4(7.0f));
    auto mark = [&] {
        glUseProgram(program);
        glUniform4fv(bins.location, 256, &marker.front().x);
        const glm::mat4 zero(0.0f);
        glUniformMatrix4fv(matrix, 1, GL_FALSE, &zero[0][0]);
        glUniform2f(thresholds, 5.0f, 5.0f);
        glUseProgram(0);
        SB::SetCurrentProgram(0);
    };

    // Never set: 256 zero bins, the identity and (0, 1).
    mark();
    UpdateAndDraw(*root);
    EXPECT_EQ(SB::GetCurrentProgram(), static_cast<int>(program));
    for (const glm::vec4& bin : ReadVec4Array(program, "u_histogram", 256))
        ASSERT_EQ(bin, glm::vec4(0.0f));
    glm::mat4 uploaded(0.0f);
    glGetUniformfv(program, matrix, &uploaded[0][0]);
    EXPECT_EQ(uploaded, glm::mat4(1.0f));
    glm::vec2 range(0.0f);
    glGetUniformfv(program, thresholds, &range.x);
    EXPECT_EQ(range, glm::vec2(0.0f, 1.0f));
    EXPECT_EQ(FindDrawnPixels(Pixels(), m_size, m_size, {0, 0, 0, 0}).found, false) << "empty bins draw no bar";

    // 128 full red bins: the first half of the array, bin 0 included (the
    // material's own value of the array's first element is applied again
    // when it binds); the rest keeps the marker and draws full white bars.
    mark();
    histogram.SetHistogram(std::vector<glm::vec4>(128, glm::vec4(1.0f, 0.0f, 0.0f, 0.0f)));
    const glm::mat4 swap(glm::vec4(0, 1, 0, 0), glm::vec4(1, 0, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(0, 0, 0, 1));
    histogram.SetColorMatrix(glm::mat4(1.0f));
    histogram.SetThresholds(glm::vec2(0.0f, 1.0f));
    UpdateAndDraw(*root);
    const std::vector<glm::vec4> after = ReadVec4Array(program, "u_histogram", 256);
    for (size_t i = 0; i < 256; ++i)
        ASSERT_EQ(after[i], i < 128 ? glm::vec4(1.0f, 0.0f, 0.0f, 0.0f) : glm::vec4(7.0f)) << i;
    const std::vector<uint8_t> pixels = Pixels();
    EXPECT_GT(PixelAtPoint(pixels, -0.5f, 0.0f)[0], 200);
    EXPECT_LT(PixelAtPoint(pixels, -0.5f, 0.0f)[1], 20);
    EXPECT_GT(PixelAtPoint(pixels, 0.5f, 0.0f)[1], 200);

    histogram.SetColorMatrix(swap);
    histogram.SetThresholds(glm::vec2(0.25f, 0.5f));
    UpdateAndDraw(*root);
    glGetUniformfv(program, matrix, &uploaded[0][0]);
    EXPECT_EQ(uploaded, swap);
    glGetUniformfv(program, thresholds, &range.x);
    EXPECT_EQ(range, glm::vec2(0.25f, 0.5f));

    // The clone's element is plain: bins 1 to 255 keep the marker.
    std::unique_ptr<GUIElement> clone = root->CloneTree();
    EXPECT_EQ(typeid(*clone->FindElement("histogram")), typeid(GUIElement));
    mark();
    UpdateAndDraw(*clone);
    const std::vector<glm::vec4> cloned = ReadVec4Array(program, "u_histogram", 256);
    for (size_t i = 1; i < 256; ++i)
        ASSERT_EQ(cloned[i], glm::vec4(7.0f)) << i;
}
