// Layout files: classes, proxies, anchors, actors, colour variables and the
// errors of bad input, from small layout strings and files the tests write.
#include "gui/GUITestSupport.h"
#include "support/LogCapture.h"

#include "gui/DoubleSlider.h"
#include "gui/Draggable.h"
#include "gui/GUILoader.h"
#include "gui/Histogram.h"
#include "gui/Label.h"
#include "gui/MultiSlider.h"
#include "gui/RadioButton.h"
#include "gui/ScrollWindow.h"
#include "gui/Slider.h"
#include "gui/Timeline.h"

#include "render/Material.h"
#include "render/Sprite.h"
#include "render/TextEngine.h"
#include "render/Texture.h"
#include "render/TextureManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <typeinfo>

using LumivoxTest::GUIFixture;
using LumivoxTest::Layout;
using LumivoxTest::LogCapture;
using LumivoxTest::RenderResources;
using LumivoxTest::SolidPVRFile;
using LumivoxTest::WriteGUIResource;

namespace {

// A colour of the colour file, n / 255 per component.
glm::vec4 Colour(float r, float g, float b, float a)
{
    // Multiplies by the reciprocal instead of dividing each component. The two can round
    // differently in the last bit, and the colour tests compare with EXPECT_EQ, which allows no
    // tolerance on a glm::vec4.
    return glm::vec4(r, g, b, a) * (1.0f / 255.0f);
}

// The linear value RenderProxy stores for an sRGB component of n / 255.
float Linear(int n)
{
    // Used for red, green and blue, not for alpha, which the proxy keeps as plain n / 255.
    // Linear(255) is 1 and Linear(20) is about 0.0037. Because the result goes through std::pow,
    // the tests compare it with a tolerance of 1e-6.
    return std::pow(n / 255.0f, 2.2f);
}

// Lets a test write the markup of a single element and get back the built object. The loader needs
// a whole document, so LoadOne wraps the markup with Layout, loads it and takes the first child
// out of the body.
class GUILoaderTest : public GUIFixture {
protected:
    // The first child of the body of a layout holding `element`.
    std::unique_ptr<GUIElement> LoadOne(const std::string& element)
    {
        // Assigning m_root destroys the body of the previous call. Elements returned earlier
        // survive this because they were removed from that body, so a test may hold the results of
        // several calls at once.
        m_root = GUILoader::GetInstance().LoadFromText(Layout(element), "test layout");
        // Covers both a document that gave no tree and a body that stayed empty. Callers check for
        // null with ASSERT_NE before they use the element.
        if (!m_root || m_root->GetChildCount() == 0)
            return nullptr;
        // RemoveChild hands ownership to the caller, while m_root keeps the emptied body alive
        // until the next LoadOne or the end of the test.
        return m_root->RemoveChild(m_root->GetChild(0));
    }

    // A GUI folder of this test's own with the colour file `text`.
    static void UseColorFile(const std::string& folder, const std::string& text)
    {
        // The file is written before the folder is selected, so it exists by the time the loader
        // looks for it.
        WriteGUIResource(folder + "/_ColorVariables.xml", text);
        // Callers pass the folder without a slash, and it is added here because SetGUIFolder is
        // given a trailing slash throughout these tests. The loader is a singleton, so the choice
        // outlasts this call.
        GUILoader::GetInstance().SetGUIFolder(folder + "/");
    }

    // Owns the body of the latest LoadOne, without the child that was handed out.
    std::unique_ptr<GUIElement> m_root;
};

// One row of a test table: a label for failure messages, the markup given to LoadOne, and the
// checks run on the element that comes back.
struct ElementCase {
    const char* name;
    const char* element;
    // Returns void because the ASSERT macros of GoogleTest need that. A failed ASSERT inside a
    // check leaves only that check, so the loop goes on to the next row.
    std::function<void(GUIElement&)> check;
};

} // namespace

// Runs every row through the loader separately, so that one attribute rule is tested at a time.
// Several rows pin what happens to input that is not understood: it falls back to a default and
// the element is still built.
TEST_F(GUILoaderTest, ElementAttributesBuildTheirClassAndProxy)
{
    const ElementCase cases[] = {
        {"Static: a sprite drawn with the named program",
         R"(<element name="s" class="Static"><proxy shader="Sprite" color="10,20,30,40"/></element>)",
         [](GUIElement& e) {
             // typeid on a reference gives the dynamic type, so this demands exactly GUIElement. A
             // dynamic_cast would also accept a derived widget.
             EXPECT_EQ(typeid(e), typeid(GUIElement));
             EXPECT_EQ(e.GetName(), "s");
             ASSERT_NE(std::dynamic_pointer_cast<SB::Sprite>(e.GetRenderProxy().GetMesh()), nullptr);
             ASSERT_NE(e.GetRenderProxy().GetMaterial(), nullptr);
             // The material takes the name of the element, not that of the shader program.
             EXPECT_EQ(e.GetRenderProxy().GetMaterial()->GetName(), "s");
             EXPECT_NE(e.GetRenderProxy().GetMaterial()->GetParameterIndex("u_local2dTransform"), -1);
             // Colour and alpha are stored differently: green 20 becomes (20 / 255)^2.2, about
             // 0.0037, while alpha 40 stays linear at 40 / 255, about 0.157.
             EXPECT_NEAR(e.GetRenderProxy().GetColor().g, Linear(20), 1e-6f);
             EXPECT_FLOAT_EQ(e.GetRenderProxy().GetColor().a, 40 / 255.0f);
         }},
        {"components keep their low eight bits",
         R"(<element class="Static"><proxy shader="Sprite" color="300,0,-1,255"/></element>)",
         [](GUIElement& e) {
             // 300 is 256 + 44, so its low eight bits are 44. The blue value -1 has all bits set,
             // which leaves 255 and thus 1.0. Values out of range wrap around and are not clamped.
             EXPECT_NEAR(e.GetRenderProxy().GetColor().r, Linear(44), 1e-6f);
             EXPECT_NEAR(e.GetRenderProxy().GetColor().b, 1.0f, 1e-6f);
         }},
        {"three colour components leave the proxy white",
         R"(<element class="Static"><proxy shader="Sprite" color="255,0,0"/></element>)",
         [](GUIElement& e) { EXPECT_EQ(e.GetRenderProxy().GetColor(), glm::vec4(1.0f)); }},
        {"texture windows need exactly two integer components",
         R"(<element class="Static"><proxy shader="Sprite" uv0="3" uvt="0.5,1"/></element>)",
         [](GUIElement& e) {
             // The single component of uv0 is not enough, so the window origin is (0, 0) and not 3
             // in either direction.
             EXPECT_EQ(e.GetRenderProxy().m_uv0, glm::vec2(0, 0));
             // (0, 1) is what "0.5,1" gives when each part is cut to an integer; the fraction does
             // not survive.
             EXPECT_EQ(e.GetRenderProxy().m_uvt, glm::vec2(0, 1));
         }},
        {"a lower-case class is an unknown one: a container without proxy",
         R"(<element class="button"><proxy shader="Sprite" color="255,0,0,255"/></element>)",
         [](GUIElement& e) {
             // Class names are case sensitive. The element is still created, but its proxy child
             // is skipped, which is why mesh and material are both null although the markup names
             // a shader and a colour.
             EXPECT_EQ(typeid(e), typeid(GUIElement));
             EXPECT_EQ(e.GetRenderProxy().GetMesh(), nullptr);
             EXPECT_EQ(e.GetRenderProxy().GetMaterial(), nullptr);
         }},
        {"a label's alignment words add up", R"(<element class="Label" align0="LEFT" align1="VCENTER" text="x"/>)",
         [](GUIElement& e) {
             auto& label = dynamic_cast<Label&>(e);
             // The label rows fit together. The starting value for RIGHT and BOTTOM is 18, and
             // LEFT in align1 raises it to 26, so LEFT counts 8. Here a known word in align0
             // replaces the 18, and 8 plus 4 for VCENTER gives 12. An unknown word in align0
             // leaves the 18 in place.
             EXPECT_EQ(label.m_alignment, 12);
             EXPECT_EQ(label.m_text, "x");
             EXPECT_EQ(label.GetRenderProxy().GetMesh(), nullptr);
         }},
        {"without align0 a label starts from RIGHT and BOTTOM", R"(<element class="Label" align1="LEFT"/>)",
         [](GUIElement& e) { EXPECT_EQ(dynamic_cast<Label&>(e).m_alignment, 26); }},
        {"an unknown word adds nothing", R"(<element class="Label" align0="left" align1="MIDDLE"/>)",
         [](GUIElement& e) { EXPECT_EQ(dynamic_cast<Label&>(e).m_alignment, 18); }},
        {"anchors by name and unit, in document order",
         R"(<element><position left.pt="3" cleft.rel="4" right.foo="5" ctop.abs="6" constAspect.rel="2"
                              cbottom.pt="1" bottom.rel="7" cright.abs="8" top.pt="9" height.rel="10"
                              width.abs="11" margin.abs="12" left.abs=""/></element>)",
         [](GUIElement& e) {
             const std::vector<LayoutAnchor>& a = e.GetLayoutAnchors();
             // Must be an ASSERT: the loop below indexes two arrays of 13 entries with the size of
             // this vector, and a longer list would read past their ends.
             ASSERT_EQ(a.size(), 13u);
             // Nothing is dropped or merged. The unknown name margin still produces an entry, of
             // type kAnchorNone, and left appears twice because left.pt and left.abs are separate
             // attributes.
             const int types[] = {kAnchorLeft,   kAnchorCLeft,  kAnchorRight,  kAnchorCTop,  kAnchorConstAspect,
                                  kAnchorCBottom, kAnchorBottom, kAnchorCRight, kAnchorTop,   kAnchorHeight,
                                  kAnchorWidth,  kAnchorNone,   kAnchorLeft};
             // The third entry comes from right.foo: an unknown unit counts as kUnitAbs.
             const int units[] = {kUnitPt, kUnitRel, kUnitAbs, kUnitAbs, kUnitRel, kUnitPt, kUnitRel,
                                  kUnitAbs, kUnitPt, kUnitRel, kUnitAbs, kUnitAbs, kUnitAbs};
             for (size_t i = 0; i < a.size(); ++i) {
                 EXPECT_EQ(a[i].type, types[i]) << i;
                 EXPECT_EQ(a[i].unit, units[i]) << i;
             }
             EXPECT_EQ(a[0].value, 3);
             EXPECT_EQ(a[12].value, 0) << "an empty value is 0";
         }},
        {"a registered actor by name", R"(<element actor="VRSelectorButtom"/>)",
         [](GUIElement& e) { EXPECT_NE(dynamic_cast<HighlightGrowButton*>(e.GetActor()), nullptr); }},
        {"an unknown actor gives the default", R"(<element actor="VRSelectorButton"/>)",
         [](GUIElement& e) { EXPECT_NE(dynamic_cast<DefaultGUIActor*>(e.GetActor()), nullptr); }},
        {"a timeline's duration and width", R"(<element name="t" class="Timeline" seconds="2.5">
             <proxy shader="Sprite"/><position width.abs="300" width.abs="900"/></element>)",
         [](GUIElement& e) {
             auto& timeline = dynamic_cast<Timeline&>(e);
             // The attribute is in seconds and may have a fraction, while the timeline reports
             // milliseconds: 2.5 becomes 2500.
             EXPECT_EQ(timeline.GetDurationMs(), 2500);
             // The markup gives width.abs twice, and the first value, 300, is the one that counts.
             EXPECT_EQ(timeline.GetWidth(), 300);
             EXPECT_NE(timeline.GetRenderProxy().GetMaterial(), nullptr);
         }},
        {"a timeline lasts 10 s by default", R"(<element class="Timeline"/>)",
         [](GUIElement& e) { EXPECT_EQ(dynamic_cast<Timeline&>(e).GetDurationMs(), 10000); }},
        {"children in document order, other nodes ignored",
         R"(<element name="p"><element name="c1"/><note/><element name="c2"><element name="g"/></element></element>)",
         [](GUIElement& e) {
             // The note element between the two children is neither built nor counted, so c2 has
             // index 1. The size is asserted first because the lines below index the children.
             ASSERT_EQ(e.GetChildCount(), 2u);
             EXPECT_EQ(e.GetChild(0)->GetName(), "c1");
             EXPECT_EQ(e.GetChild(1)->GetChild(0)->GetName(), "g");
             EXPECT_FALSE(e.GetChild(0)->IsRoot());
         }},
    };
    // SCOPED_TRACE adds the row's name to any failure inside the check, which would otherwise show
    // only a line in a lambda.
    for (const ElementCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<GUIElement> element = LoadOne(c.element);
        // Unlike an ASSERT inside a check, this one ends the whole test, and the remaining rows do
        // not run.
        ASSERT_NE(element, nullptr);
        c.check(*element);
    }
}

// Each row names a widget class in the markup and reads the attributes back through the widget's
// getters. Rows that omit attributes pin the defaults, which layouts rely on when they leave an
// attribute out.
TEST_F(GUILoaderTest, WidgetClassesReadTheirAttributes)
{
    const ElementCase cases[] = {
        {"a slider's range, step, action and argument",
         R"(<element name="s" class="Slider" min="2" max="8" increment="0.5" action="a" argument="b">
              <proxy shader="Sprite"/></element>)",
         [](GUIElement& e) {
             // The exact type matters because ScrubbingSlider also casts to Slider, as the next
             // row shows. A cast alone could not tell the two apart.
             EXPECT_EQ(typeid(e), typeid(Slider));
             auto& slider = dynamic_cast<Slider&>(e);
             EXPECT_EQ(slider.GetMinimum(), 2.0f);
             EXPECT_EQ(slider.GetMaximum(), 8.0f);
             EXPECT_EQ(slider.GetIncrement(), 0.5f);
             EXPECT_EQ(slider.GetAction(), "a");
             EXPECT_EQ(slider.GetArgument(), "b");
             EXPECT_EQ(slider.GetName(), "s");
             EXPECT_NE(slider.GetRenderProxy().GetMaterial(), nullptr);
         }},
        {"a scrubbing slider's defaults", R"(<element class="ScrubbingSlider"/>)",
         [](GUIElement& e) {
             EXPECT_EQ(typeid(e), typeid(ScrubbingSlider));
             auto& slider = dynamic_cast<Slider&>(e);
             EXPECT_EQ(slider.GetMinimum(), 0.0f);
             EXPECT_EQ(slider.GetMaximum(), 0.0f);
             // A missing increment reads as -1 and not 0, so an omitted step can be told from a
             // step of zero.
             EXPECT_EQ(slider.GetIncrement(), -1.0f);
         }},
        {"a double slider with only maxDecrement", R"(<element class="DoubleSlider" maxDecrement="2" max="4"/>)",
         [](GUIElement& e) {
             EXPECT_EQ(typeid(e), typeid(DoubleSlider));
             auto& slider = dynamic_cast<DoubleSlider&>(e);
             // The four steps are independent: setting maxDecrement leaves the other three at -1,
             // with no value copied from one to another.
             EXPECT_EQ(slider.GetMinIncrement(), -1.0f);
             EXPECT_EQ(slider.GetMinDecrement(), -1.0f);
             EXPECT_EQ(slider.GetMaxIncrement(), -1.0f);
             EXPECT_EQ(slider.GetMaxDecrement(), 2.0f);
             // The upper value starts at the max attribute.
             EXPECT_EQ(slider.GetUpperValue(), 4.0f);
         }},
        {"a double scrubbing slider", R"(<element class="DoubleScrubbingSlider" minIncrement="3" action="r"/>)",
         [](GUIElement& e) {
             EXPECT_EQ(typeid(e), typeid(DoubleScrubbingSlider));
             EXPECT_EQ(dynamic_cast<DoubleSlider&>(e).GetMinIncrement(), 3.0f);
             EXPECT_EQ(dynamic_cast<DoubleSlider&>(e).GetAction(), "r");
         }},
        {"multi sliders", R"(<element class="MultiScrubbingSlider" min="-1" increment="4" argument="m"/>)",
         [](GUIElement& e) {
             EXPECT_EQ(typeid(e), typeid(MultiScrubbingSlider));
             // The getters are reached through MultiSlider, the base class, after typeid has
             // confirmed the scrubbing variant.
             auto& slider = dynamic_cast<MultiSlider&>(e);
             EXPECT_EQ(slider.GetMinimum(), -1.0f);
             EXPECT_EQ(slider.GetIncrement(), 4.0f);
             EXPECT_EQ(slider.GetArgument(), "m");
             EXPECT_EQ(slider.GetAnchorCount(), 0);
         }},
        {"a plain multi slider", R"(<element class="MultiSlider"/>)",
         [](GUIElement& e) { EXPECT_EQ(typeid(e), typeid(MultiSlider)); }},
        {"a horizontal scroll window", R"(<element class="ScrollWindow" internalLengthPt="640" direction="horizontal"/>)",
         [](GUIElement& e) {
             auto& window = dynamic_cast<ScrollWindow&>(e);
             EXPECT_EQ(window.GetInternalLength(), 640.0f);
             // Only the lower-case word selects this direction; the next row writes it with a
             // capital and gets Vertical.
             EXPECT_EQ(window.GetDirection(), ScrollWindow::Direction::Horizontal);
         }},
        {"any other direction scrolls vertically", R"(<element class="ScrollWindow" direction="Horizontal"/>)",
         [](GUIElement& e) {
             auto& window = dynamic_cast<ScrollWindow&>(e);
             // Without internalLengthPt the length is 0.
             EXPECT_EQ(window.GetInternalLength(), 0.0f);
             EXPECT_EQ(window.GetDirection(), ScrollWindow::Direction::Vertical);
         }},
        {"a draggable's argument is always empty",
         R"(<element class="Draggable" action="d" argument="x"><proxy shader="Sprite"/></element>)",
         [](GUIElement& e) {
             EXPECT_EQ(dynamic_cast<Draggable&>(e).GetAction(), "d");
             EXPECT_NE(e.GetRenderProxy().GetMaterial(), nullptr);
         }},
        {"a draggable window's action and argument", R"(<element class="DraggableWindow" action="w" argument="y"/>)",
         [](GUIElement& e) {
             auto& window = dynamic_cast<DraggableWindow&>(e);
             EXPECT_EQ(window.GetAction(), "w");
             EXPECT_EQ(window.GetArgument(), "y");
             // sendPress is off unless the layout asks for it; the next row turns it on.
             EXPECT_FALSE(window.GetSendsPress());
         }},
        {"a draggable window that sends the press", R"(<element class="DraggableWindow" sendPress="true"/>)",
         [](GUIElement& e) { EXPECT_TRUE(dynamic_cast<DraggableWindow&>(e).GetSendsPress()); }},
        {"a radio button's action and name; no argument, no actor",
         R"(<element name="r" class="RadioButton" action="pick" argument="z" actor="VRSelectorButtom"/>)",
         [](GUIElement& e) {
             auto& radio = dynamic_cast<RadioButton&>(e);
             EXPECT_EQ(radio.GetAction(), "pick");
             EXPECT_EQ(radio.GetName(), "r");
             EXPECT_EQ(radio.GetItemCount(), 0);
             // The same actor name gives a HighlightGrowButton on a plain element in the test
             // above. A radio button ignores the attribute and keeps the default actor.
             EXPECT_NE(dynamic_cast<DefaultGUIActor*>(radio.GetActor()), nullptr);
         }},
        {"a histogram with its proxy", R"(<element class="Histogram"><proxy shader="GUIHistogram"/></element>)",
         [](GUIElement& e) {
             auto& histogram = dynamic_cast<Histogram&>(e);
             // No attribute sets the number of bins here, so the histogram must already hold its
             // default count after loading.
             EXPECT_EQ(histogram.GetHistogram().size(), Histogram::kDefaultBinCount);
             EXPECT_NE(histogram.GetRenderProxy().GetMaterial(), nullptr);
         }},
    };
    for (const ElementCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<GUIElement> element = LoadOne(c.element);
        ASSERT_NE(element, nullptr);
        c.check(*element);
    }
}

// Guards the mapping from texture attributes to units: the number in the attribute name orders
// nothing by itself and leaves no gaps.
TEST_F(GUILoaderTest, TexturesTakeConsecutiveUnitsFromZero)
{
    // Both files must exist before the layout is loaded, since the material asks for them by name.
    RenderResources::Get().WriteTexture("gui-red.pvr", SolidPVRFile(255, 0, 0, 255));
    RenderResources::Get().WriteTexture("gui-green.pvr", SolidPVRFile(0, 255, 0, 255));
    std::unique_ptr<GUIElement> element = LoadOne(
        R"(<element class="Static"><proxy shader="SpriteTextured" texture1="gui-red.pvr" texture3="gui-green.pvr"/></element>)");
    ASSERT_NE(element, nullptr);
    const auto& textures = element->GetRenderProxy().GetMaterial()->GetTextures();
    // texture1 and texture3 are given and texture2 is missing, yet there are two entries and no
    // empty one between them. The ASSERT also protects the indexing below.
    ASSERT_EQ(textures.size(), 2u);
    // Compares with what the manager returns for the same name, so this also relies on the manager
    // handing out the same texture again for a repeated request.
    EXPECT_EQ(textures[0], TextureManager::GetInstance().GetTexture("gui-red.pvr", 0)) << "texture1 is on unit 0";
    EXPECT_EQ(textures[1], TextureManager::GetInstance().GetTexture("gui-green.pvr", 0));
}

TEST_F(GUILoaderTest, TheRootAlwaysFillsTheViewport)
{
    // The position asks for a left edge of 0.2 and a width of 0.1, and the expected rectangle
    // shows neither, so anchors written on the body have no effect on it. The outer element is
    // called x because its name does not matter.
    std::unique_ptr<GUIElement> root = GUILoader::GetInstance().LoadFromText(
        "<x><body><position left.abs=\"0.2\" width.abs=\"0.1\"/></body></x>", "test");
    ASSERT_NE(root, nullptr);
    GUIViewport viewport = Viewport();
    // An aspect other than 1 separates the axes: horizontally the root spans -aspect to aspect,
    // here -2 to 2, and vertically -1 to 1 with the top positive.
    viewport.aspect = 2.0f;
    // The rectangle is computed by Update, so it has to run before GetRect is read.
    root->Update(viewport, 0.0f, true);
    const LayoutRect rect = root->GetRect();
    EXPECT_FLOAT_EQ(rect.left, -2.0f);
    EXPECT_FLOAT_EQ(rect.right, 2.0f);
    EXPECT_FLOAT_EQ(rect.top, 1.0f);
    EXPECT_FLOAT_EQ(rect.bottom, -1.0f);
    EXPECT_EQ(root->GetRenderProxy().GetMesh(), nullptr) << "a body without class draws only its children";
}

// What decides is whether a body was reached inside the first top-level element, not whether the
// document is well formed. The same error therefore stands for a missing body, broken markup
// before it and an empty text.
TEST_F(GUILoaderTest, BadDocumentsAreLoggedAndGiveNoTree)
{
    struct BadCase {
        const char* text;
        const char* message;
    };
    const BadCase cases[] = {
        {"<layout><element/></layout>", "No root node in document!"},
        {"<layout><panel width=1/><body/></layout>", "No root node in document!"}, // broken before the body
        {"", "No root node in document!"},
        {"<body/>", "No root node in document!"}, // body must be inside the first top-level element
    };
    for (const BadCase& c : cases) {
        // A new capture for each row, so that a message logged for one document cannot satisfy the
        // check of the next.
        LogCapture log;
        EXPECT_EQ(GUILoader::GetInstance().LoadFromText(c.text, "bad"), nullptr) << c.text;
        EXPECT_TRUE(log.Contains(c.message)) << c.text << "\n" << log.Text();
        EXPECT_TRUE(log.Contains("File:")) << "the location line follows";
    }
    // A body the reader delivered before the document broke off still counts.
    EXPECT_NE(GUILoader::GetInstance().LoadFromText("<layout><body name=\"b\"/><broken", "bad"), nullptr);

    LogCapture log;
    // Selects a folder that does not exist. The three messages checked below name the file as it
    // was passed to LoadDOC, without this folder.
    GUILoader::GetInstance().SetGUIFolder("MenusOfNoTest/");
    EXPECT_EQ(GUILoader::GetInstance().LoadDOC("Nowhere.xml"), nullptr);
    EXPECT_TRUE(log.Contains("E: Missing file: Nowhere.xml")) << log.Text();
    EXPECT_TRUE(log.Contains("I: GUILoader::LoadDOC Reading GUI xml file: Nowhere.xml"));
    EXPECT_TRUE(log.Contains("I: Reading SchemeFile: Nowhere.xml"));
}

// Loads one file twice and checks that the trees share no element, actor or material, so changing
// the look of one panel leaves the other alone.
TEST_F(GUILoaderTest, LayoutFilesComeFromTheGUIFolderAndGiveIndependentTrees)
{
    WriteGUIResource("MenusTwice/Panel.xml",
                     Layout(R"(<element name="a" class="Static"><proxy shader="Sprite"/></element>)"));
    GUILoader::GetInstance().SetGUIFolder("MenusTwice/");
    std::unique_ptr<GUIElement> first = GUILoader::GetInstance().LoadDOC("Panel.xml");
    std::unique_ptr<GUIElement> second = GUILoader::GetInstance().LoadDOC("Panel.xml");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    GUIElement* a1 = first->FindElement("a");
    GUIElement* a2 = second->FindElement("a");
    ASSERT_NE(a1, nullptr);
    ASSERT_NE(a2, nullptr);
    EXPECT_NE(a1, a2);
    // Comparing the pointers for inequality also rules out that both are null, since two null
    // pointers would be equal.
    EXPECT_NE(a1->GetActor(), a2->GetActor());
    EXPECT_NE(a1->GetRenderProxy().GetMaterial(), a2->GetRenderProxy().GetMaterial());
}

TEST_F(GUILoaderTest, ColourVariablesOfTheShippedFile)
{
    GUILoader& loader = GUILoader::GetInstance();
    loader.SetGUIFolder("Menus/");
    // An unknown name gives a vector of zeros, so an alpha above 0 shows that the name is defined
    // without fixing its colour here.
    for (const char* name : {"Accent", "AccentSolid", "AccentDarkerSolid", "AccentBrightSolid"})
        EXPECT_GT(loader.GetColorVariable(name).a, 0.0f) << name;
    // "76, 151 ,189,255": trimmed components.
    EXPECT_EQ(loader.GetColorVariable("Accent"), Colour(76, 151, 189, 255));

    // In a layout the value text is read as integers.
    std::unique_ptr<GUIElement> element =
        LoadOne(R"(<element class="Static"><proxy shader="Sprite" color="$Accent"/></element>)");
    ASSERT_NE(element, nullptr);
    EXPECT_NEAR(element->GetRenderProxy().GetColor().g, Linear(151), 1e-6f);

    LogCapture log;
    // The two ways to ask for a missing colour differ. A direct request logs "requested." and
    // returns zeros; a layout logs "found while parsing GUI XML." and leaves the proxy white.
    EXPECT_EQ(loader.GetColorVariable("NoSuchColour"), glm::vec4(0.0f));
    EXPECT_TRUE(log.Contains("E: Unknown color variable NoSuchColour requested.")) << log.Text();
    log.Clear();
    element = LoadOne(R"(<element class="Static"><proxy shader="Sprite" color="$NoSuchColour"/></element>)");
    ASSERT_NE(element, nullptr);
    EXPECT_TRUE(log.Contains("E: Unknown color variable NoSuchColour found while parsing GUI XML.")) << log.Text();
    // White and not the zeros of a direct request, which would make the element fully transparent.
    EXPECT_EQ(element->GetRenderProxy().GetColor(), glm::vec4(1.0f)) << "the default colour stays";
}

TEST_F(GUILoaderTest, ColourFileEntriesThatAreNotFourNumbersAreSkipped)
{
    // Created before the colour file is selected, so the messages are caught whether the loader
    // reads the file at once or at the first request.
    LogCapture log;
    // The five bad rows each break one rule: too few parts, a word, too many parts, a number too
    // large for a float, and an empty part. Good appears twice, and its first value also has
    // blanks around the numbers.
    UseColorFile("MenusBadColours", R"(<colours>
        <first name="First" value="255,0,0,255"/>
        <other name="NotAColour" value="1,2,3,4"/>
        <color name="Short" value="1,2,3"/>
        <color name="Word" value="1,2,three,4"/>
        <color name="Long" value="1,2,3,4,5"/>
        <color name="Huge" value="1e999,2,3,4"/>
        <color name="Empty" value="1,,3,4"/>
        <color name="Good" value=" 0 , 51 ,102 ,255 "/>
        <color name="Good" value="255,255,255,255"/>
    </colours>)");
    GUILoader& loader = GUILoader::GetInstance();
    EXPECT_EQ(loader.GetColorVariable("First"), Colour(255, 0, 0, 255)) << "the first child defines, whatever its name";
    EXPECT_EQ(loader.GetColorVariable("Good"), Colour(255, 255, 255, 255)) << "a later definition replaces";
    for (const char* bad : {"Short", "Word", "Long", "Huge", "Empty"}) {
        // The message gives the folder along with the file name, unlike the messages for a missing
        // layout file.
        EXPECT_TRUE(log.Contains(std::string("Color variable ") + bad + " in MenusBadColours/_ColorVariables.xml"))
            << bad << "\n" << log.Text();
        // A rejected entry leaves no text behind either, so a layout cannot pick up the bad value
        // through its own route.
        EXPECT_EQ(loader.FindColorText(bad), nullptr) << bad;
    }
    log.Clear();
    // The second child is well formed but is not called color, so it is skipped. Its components
    // are all nonzero, so the zeros can only mean that nothing was stored.
    EXPECT_EQ(loader.GetColorVariable("NotAColour"), glm::vec4(0.0f)) << "only color elements follow the first";

    // A folder without colour file leaves no colours, and says nothing.
    log.Clear();
    // Changing the folder must also drop the colours of the previous one, otherwise First would
    // still be found below.
    loader.SetGUIFolder("MenusWithoutColours/");
    // Checked before the next lookup, because asking for an unknown colour logs an error itself
    // and the log would no longer be empty.
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(loader.GetColorVariable("First"), glm::vec4(0.0f));
}

TEST_F(GUILoaderTest, LabelStyleByName)
{
    TextEngine& engine = TextEngine::GetInstance();
    engine.Init({});
    // Styles are numbered in the order they are added, so Regular is 0 and Large is 1.
    engine.AddStyle("Regular", 16, 0, 0);
    engine.AddStyle("Large", 28, 0, 0);
    // The font name is looked up during loading, so the styles must be in the engine before this
    // call. The label keeps only the number.
    std::unique_ptr<GUIElement> large = LoadOne(R"(<element class="Label" font="Large"/>)");
    std::unique_ptr<GUIElement> unknown = LoadOne(R"(<element class="Label" font="Gigantic"/>)");
    // Freed before the ASSERTs, because a failed ASSERT returns from the test and would leave the
    // singleton filled with these styles for later tests.
    engine.Free();
    ASSERT_NE(large, nullptr);
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(dynamic_cast<Label&>(*large).m_style, 1);
    // An unknown font falls back to style 0, which here is Regular, the first one added.
    EXPECT_EQ(dynamic_cast<Label&>(*unknown).m_style, 0);
}
