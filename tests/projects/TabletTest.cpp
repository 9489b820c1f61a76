// The tablet with its shipped layout, model, whiteboard texture and program,
// over the off-screen context and a recording core with volume projects:
// the pointer maths, the tabs and their actions, the analysis pages' texts,
// the whiteboard (drawn, shared through the world state, shown on the room's
// display) and the screen's framebuffer.
#include "ProjectPassTestSupport.h"
#include "VoxelProjectTestSupport.h"

#include "app/vrscene/Tablet.h"
#include "annotations/ROIManager.h"
#include "gui/GUIElement.h"
#include "gui/GUILoader.h"
#include "gui/Label.h"
#include "gui/RadioButton.h"
#include "render/FBO.h"
#include "render/FrameOps.h"
#include "render/GL.h"
#include "render/RenderProxy.h"
#include "render/Texture.h"
#include "render/TextureManager.h"
#include "foundation/BasicEvents.h"
#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"
#include "foundation/InteractiveObject.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace LumivoxTest;

namespace {

// A controller at `position` pointing along `direction` (its -z axis).
std::shared_ptr<VRController> Pointer(const glm::vec3& position, const glm::vec3& direction, bool right = true)
{
    // Builds an orthonormal frame around the ray and stores it as the controller's orientation.
    // For direction (0, 1, 0) the back axis is (0, -1, 0), the helper is z, and the columns come
    // out as x = (1, 0, 0), y = (0, 0, 1).
    auto controller = std::make_shared<VRController>();
    controller->SetIsRight(right);
    controller->SetPosition(position);
    // The third column of the orientation is the controller's +z axis, and the ray leaves along
    // -z, so the wanted direction goes in negated.
    const glm::vec3 back = -glm::normalize(direction);
    // The helper must not be parallel to the back axis, or the cross product below would be zero
    // and normalizing it would give NaN. When z dominates, as for a ray along -z, the x axis takes
    // over.
    const glm::vec3 helper = std::fabs(back.z) < 0.9f ? glm::vec3(0, 0, 1) : glm::vec3(1, 0, 0);
    const glm::vec3 x = glm::normalize(glm::cross(helper, back));
    // No normalize is needed here: both inputs are unit length and perpendicular to each other.
    const glm::vec3 y = glm::cross(back, x);
    controller->SetOrientation(glm::mat4(glm::vec4(x, 0), glm::vec4(y, 0), glm::vec4(back, 0), glm::vec4(0, 0, 0, 1)));
    return controller;
}

// Fixture for the tablet tests. SetUp loads the real menu resources into the core's tablet; the
// helpers then drive it in two ways, through GUI action events (Act) and through made-up pointer
// hits (Hit with ScreenAt), and read results back from the labels or from the whiteboard's texels.
class TabletTest : public ProjectPassTest {
protected:
    void SetUp() override
    {
        ProjectPassTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so the failure has
        // to be checked here before the core is used.
        if (HasFatalFailure())
            return;
        // Search path, menu folder, colour variables and texture folder are all set before Init,
        // so that they are in place when the tablet creates the root element and whiteboard
        // texture asserted below.
        SB::FileSystem::AddResourcesSearchPath(LUMIVOX_DATA_DIR);
        GUILoader::GetInstance().SetGUIFolder("Menus/");
        GUILoader::GetInstance().LoadColorVariables();
        TextureManager::GetInstance().SetBasePath("Textures/");
        SB::FrameOps::BindSessionVertexArray();
        Tab().Init(glm::ivec2(Tablet::kScreenWidth, Tablet::kScreenHeight), glm::ivec2(Tablet::kDPI));
        ASSERT_NE(Tab().GetRoot(), nullptr);
        ASSERT_NE(Tab().GetWhiteboardTexture(), nullptr);
        const glm::ivec2 size = Tab().GetWhiteboardSize();
        ASSERT_TRUE(size.x > 0 && size.y > 0 && size.x % 4 == 0 && size.y % 4 == 0) << size.x << " x " << size.y;
    }

    Tablet& Tab() { return *m_core->GetTablet(); }
    // The reference cast throws std::bad_cast when the named element is not a Label, so a changed
    // layout fails the test instead of returning an empty text. FindElement must find the name,
    // since its result is dereferenced unchecked.
    std::string Text(const char* name) { return dynamic_cast<Label&>(*Tab().GetRoot()->FindElement(name)).m_text; }
    RadioButton& Radio(const char* name) { return dynamic_cast<RadioButton&>(*Tab().GetRoot()->FindElement(name)); }
    void Act(const std::string& action, const std::string& argument = {})
    {
        // The action travels through the core's event manager under the tablet's mask rather than
        // by a direct call, so the tests also cover the subscription and the dispatch by action
        // name.
        SB::BasicEvents::GUIAction event;
        event.action = action;
        event.argument = argument;
        m_core->GetEventManager()->Send(std::move(event), Tablet::kGUIMask);
    }
    // The core owns the project; the next one made ends it.
    TestVoxelProject* OpenProject(int channels)
    {
        auto owned = std::make_unique<TestVoxelProject>(m_core.get(), false);
        // The raw pointer has to be taken before the move into SetProject, after which owned is
        // null.
        TestVoxelProject* project = owned.get();
        project->Init();
        project->Bind(MakeGeneratedProject(1, channels, m_folder), m_core.get());
        project->MakeMeshSet();
        m_core->SetProject(std::move(owned));
        return project;
    }
    // The whiteboard texture, rows as in the image (row 0 first).
    std::vector<uint8_t> ReadWhiteboard()
    {
        const glm::ivec2 size = Tab().GetWhiteboardSize();
        // Four bytes per texel. Rows of RGBA bytes are always a multiple of four long, so OpenGL's
        // default pack alignment adds no padding and the buffer is filled exactly.
        std::vector<uint8_t> texels(static_cast<size_t>(size.x) * size.y * 4);
        Tab().GetWhiteboardTexture()->Bind(0);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        Tab().GetWhiteboardTexture()->Unbind();
        return texels;
    }
    // A texel counts as painted when its alpha is not zero, whatever its colour. In an image 100
    // wide, texel (2, 1) has its alpha at byte (1 * 100 + 2) * 4 + 3 = 411. The position must lie
    // inside the image, as nothing here checks it.
    static bool Painted(const std::vector<uint8_t>& texels, const glm::ivec2& size, int x, int y)
    {
        return texels[(static_cast<size_t>(y) * size.x + x) * 4 + 3] != 0;
    }
    static int PaintedCount(const std::vector<uint8_t>& texels)
    {
        int count = 0;
        // Starts at the first alpha byte and steps a whole texel at a time.
        for (size_t i = 3; i < texels.size(); i += 4)
            count += texels[i] != 0;
        return count;
    }
    // The screen position whose whiteboard texel is `texel`'s neighbourhood.
    glm::vec2 ScreenAt(const glm::vec2& fraction)
    {
        // u across the middle 94.5 %, v from the bottom up to the tab bar.
        const float bar = 1.0f - 2.0f * Tablet::kTabBarPixels / static_cast<float>(Tablet::kScreenHeight);
        // The inverse of Tablet::WhiteboardPoint, up to rounding. With a bar of 75 out of 520
        // pixels, bar is about 0.712, so fraction (0.2, 0.5) gives about (-0.635, -0.144).
        // Fraction y = 0 is the bar's lower edge and y = 1 the screen's bottom at -1. An x
        // fraction under 0.0275 or over 0.9725 lands beyond the screen's sides.
        return glm::vec2((fraction.x - 0.5f) / 0.4725f, bar - fraction.y * (bar + 1.0f));
    }
    MenuViewIntersection Hit(const glm::vec2& uv, int hand = 0)
    {
        // Stands in for the result of IntersectController, so the stroke tests need no ray. The
        // distance is not zero because zero is what a miss reports; the id is 0 for the right hand
        // and 1 for the left.
        MenuViewIntersection hit;
        hit.distance = 1.0f;
        hit.normalizedPosition = uv;
        hit.view = Tablet::kView;
        hit.id = hand;
        return hit;
    }
};

} // namespace

// --- Pointer ------------------------------------------------------------------

TEST_F(TabletTest, ThePointerMeetsTheScreenFaceWithSlackOnlyAtTheSides)
{
    // The board at the origin, unrotated: the screen spans x from 0.0225 s
    // to 0.4375 s and z from 0.01 s to 0.31 s on the y = 0 face.
    const glm::vec3 towards(0.0f, 1.0f, 0.0f);
    struct Case {
        const char* name;
        float scale;
        glm::vec3 at;       // where the ray crosses y = 0
        glm::vec3 direction;
        bool right;
        bool hit;
        glm::vec2 uv;
    };
    // How far the cases above, below and just inside the top edge sit from that edge.
    const float eps = 0.001f;
    // At scale 1 the screen is 0.415 wide around x = 0.23 and 0.3 high around z = 0.16, so 0.011
    // beyond a side adds 0.022 / 0.415, about 0.053, to |u|. The pairs at 0.011 and 0.0115 bracket
    // the slack's limit. At scale 2 the same two offsets give the same answers, which shows that
    // the slack is an absolute length; scaled with the board, it would let 0.0115 through.
    const Case cases[] = {
        {"the middle", 1.0f, {0.23f, 0.0f, 0.16f}, towards, true, true, {0.0f, 0.0f}},
        {"the left hand", 1.0f, {0.23f, 0.0f, 0.16f}, towards, false, true, {0.0f, 0.0f}},
        {"from behind", 1.0f, {0.23f, 0.0f, 0.16f}, -towards, true, false, {}},
        {"along the board", 1.0f, {0.23f, 0.0f, 0.16f}, {1.0f, 0.0f, 0.0f}, true, false, {}},
        {"barely towards", 1.0f, {0.23f, 0.0f, 0.16f}, {1.0f, 0.000009f, 0.0f}, true, false, {}},
        {"left slack", 1.0f, {0.0225f - 0.011f, 0.0f, 0.16f}, towards, true, true, {-1.0f - 0.022f / 0.415f, 0.0f}},
        {"past the left slack", 1.0f, {0.0225f - 0.0115f, 0.0f, 0.16f}, towards, true, false, {}},
        {"right slack", 1.0f, {0.4375f + 0.011f, 0.0f, 0.16f}, towards, true, true, {1.0f + 0.022f / 0.415f, 0.0f}},
        {"below", 1.0f, {0.23f, 0.0f, 0.01f - eps}, towards, true, false, {}},
        {"above", 1.0f, {0.23f, 0.0f, 0.31f + eps}, towards, true, false, {}},
        {"doubled, middle", 2.0f, {0.46f, 0.0f, 0.32f}, towards, true, true, {0.0f, 0.0f}},
        {"doubled, top edge inside", 2.0f, {0.46f, 0.0f, 0.62f - eps}, towards, true, true, {0.0f, 1.0f - 2 * eps / 0.6f}},
        {"doubled, left slack", 2.0f, {0.045f - 0.011f, 0.0f, 0.32f}, towards, true, true, {-1.0f - 0.022f / 0.83f, 0.0f}},
        {"doubled, slack not scaled", 2.0f, {0.045f - 0.0115f, 0.0f, 0.32f}, towards, true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tab().SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(c.scale)));
        // The ray starts 0.7 before the crossing point along the unit direction, so a hit has to
        // report a distance of 0.7 at either scale.
        const glm::vec3 start = c.at - 0.7f * glm::normalize(c.direction);
        const MenuViewIntersection hit = Tab().IntersectController(Pointer(start, c.direction, c.right), 4);
        // A miss has to come back with all three fields zero, not just the distance, so a
        // left-hand miss must not carry the id 1.
        if (!c.hit) {
            EXPECT_EQ(hit.distance, 0.0f);
            EXPECT_EQ(hit.view, 0);
            EXPECT_EQ(hit.id, 0);
            continue;
        }
        EXPECT_NEAR(hit.distance, 0.7f, 1e-4f);
        EXPECT_NEAR(hit.normalizedPosition.x, c.uv.x, 1e-4f);
        EXPECT_NEAR(hit.normalizedPosition.y, c.uv.y, 1e-4f);
        EXPECT_EQ(hit.view, 9);
        EXPECT_EQ(hit.id, c.right ? 0 : 1);
    }
}

// A receiver of the tablet's cursor moves that, on its first move, drops
// itself and another receiver from the channel.
class UnsubscribingMoveReceiver : public SB::EventReceiver<SB::BasicEvents::GUICursorMoveEvent> {
public:
    // The move is recorded before the early return, so a receiver whose events pointer is null
    // works as a plain recorder. Clearing that pointer at the end keeps the unsubscribing to the
    // first move.
    void EventReceiver_OnEvent(const SB::BasicEvents::GUICursorMoveEvent& event) override
    {
        moves.push_back(glm::vec2(event.x, event.y));
        if (!events)
            return;
        events->Unsubscribe<SB::BasicEvents::GUICursorMoveEvent>(this);
        if (alsoDrop)
            events->Unsubscribe<SB::BasicEvents::GUICursorMoveEvent>(alsoDrop);
        events = nullptr;
    }
    // Set on the receiver that is to leave; not owned.
    SB::EventManager* events = nullptr;
    // A second receiver to take off the channel in the same call, or null for none.
    SB::EventReceiver<SB::BasicEvents::GUICursorMoveEvent>* alsoDrop = nullptr;
    std::vector<glm::vec2> moves;
};

TEST_F(TabletTest, AMoveReceiverMayUnsubscribeWhileTheMoveIsDelivered)
{
    SB::EventManager& events = *m_core->GetEventManager();
    UnsubscribingMoveReceiver leaving, dropped, staying;
    leaving.events = &events;
    leaving.alsoDrop = &dropped;
    // The order of this list matters: leaving has to be served before dropped, or dropped would
    // already have recorded the move by the time it is unsubscribed.
    for (UnsubscribingMoveReceiver* receiver : {&leaving, &dropped, &staying})
        events.Subscribe<SB::BasicEvents::GUICursorMoveEvent>(receiver, Tablet::kGUIMask);

    Tab().OnControllerMove(Hit(glm::vec2(0.5f, -0.25f)));
    // The cursor's x is the hit's x scaled by the screen's aspect ratio, while y passes through
    // unchanged. The event and the stored pointer position are both compared in that space.
    const float aspect = static_cast<float>(Tablet::kScreenWidth) / static_cast<float>(Tablet::kScreenHeight);
    const glm::vec2 cursor(0.5f * aspect, -0.25f);
    ASSERT_EQ(leaving.moves.size(), 1u);
    EXPECT_EQ(leaving.moves[0], cursor);
    EXPECT_TRUE(dropped.moves.empty()) << "dropped before the move reached it";
    ASSERT_EQ(staying.moves.size(), 1u);
    EXPECT_EQ(staying.moves[0], cursor);
    EXPECT_EQ(Tab().GetPointerPosition(0), cursor);

    // The second move shows that both removals last and that the remaining receiver's subscription
    // was not disturbed by them.
    Tab().OnControllerMove(Hit(glm::vec2(-0.5f, 0.25f)));
    EXPECT_EQ(leaving.moves.size(), 1u);
    EXPECT_TRUE(dropped.moves.empty());
    EXPECT_EQ(staying.moves.size(), 2u);
}

// --- Tabs ---------------------------------------------------------------------

TEST_F(TabletTest, TheSelectedTabIsDarkWithAnOrangeCaptionAndNoLine)
{
    GUIElement& root = *Tab().GetRoot();
    // Checks all three tabs against the one expected to be selected, so it also catches a previous
    // tab that kept its caption, its background or its visible content.
    auto check = [&](const std::string& selected) {
        for (const std::string tab : {"Histogram", "Colocalization", "Whiteboard"}) {
            SCOPED_TRACE(tab);
            const bool on = tab == selected;
            EXPECT_EQ(Text((tab + "TabLabel").c_str()), on ? "<b><c#e89c38ff>" + tab + "</c></b>" : tab);
            EXPECT_EQ(root.FindElement(tab + "Tab")->FindElement("ActiveLine")->IsVisible(), !on);
            EXPECT_EQ(root.FindElement(tab + "Content")->IsVisible(), on);
            // The expected colour goes through a RenderProxy too, so both sides have undergone
            // whatever SetColor does to a value before they are compared.
            SB::RenderProxy expected;
            expected.SetColor(GUILoader::GetInstance().GetColorVariable(on ? "DarkBackground" : "FaintBackground"));
            EXPECT_EQ(root.FindElement(tab + "Tab")->GetRenderProxy().GetColor(), expected.GetColor());
        }
    };
    EXPECT_EQ(Tab().GetCurrentTab(), "Histogram");
    EXPECT_EQ(Tab().GetActiveTab(), Tablet::kHistogramTab);
    check("Histogram");

    // Without a project the actions do nothing.
    Act("whiteboardTab");
    EXPECT_EQ(Tab().GetCurrentTab(), "Histogram");

    OpenProject(1);
    Act("whiteboardTab");
    EXPECT_EQ(Tab().GetActiveTab(), Tablet::kWhiteboardTab);
    check("Whiteboard");

    // One channel: no colocalization tab, but the room display still goes dark
    // unless a supplemental image is on it.
    RoomManager& room = *m_core->GetRoom();
    // A file the library does not list is named as shown all the same.
    const LumivoxTest::TempDir folder;
    LumivoxTest::WriteText(folder / "picture.png", "not read");
    m_core->GetSupplementalFileManager()->SetDisplayImage(folder / "picture.png");
    ASSERT_EQ(m_core->GetSupplementalFileManager()->GetDisplayImageName(), "picture.png");
    room.SetDisplayState(1);
    Act("colocalizationTab");
    EXPECT_EQ(room.GetDisplayState(), 1);
    // An empty path takes the supplemental image off the display. The state is then set to 1
    // again, so that the 0 expected afterwards can come only from the action.
    m_core->GetSupplementalFileManager()->SetDisplayImage(SB::Path());
    room.SetDisplayState(1);
    Act("colocalizationTab");
    EXPECT_EQ(room.GetDisplayState(), 0);
    EXPECT_EQ(Tab().GetCurrentTab(), "Whiteboard");
    check("Whiteboard");
    // The radio buttons hold four items even though this project has one channel; how many of them
    // are visible is a separate matter, checked with three channels in the next test.
    for (const char* name : {"coloc_1_radio_button", "coloc_2_radio_button"})
        EXPECT_EQ(Radio(name).GetItemCount(), 4);

    room.SetDisplayState(1);
    Act("histogramTab");
    EXPECT_EQ(room.GetDisplayState(), 0);
    check("Histogram");
    Act("unknownAction");
    check("Histogram");
}

TEST_F(TabletTest, TheColocalizationPageShowsTheChannelsAndStoresTheChoice)
{
    TestVoxelProject& project = *OpenProject(3);
    // The choice is stored before the page is opened, so the selected indices checked below must
    // have been read from the ROI manager.
    project.GetROIManager()->SetColocChannels(glm::ivec2(2, 1));
    Tab().SetShown(true);
    Act("colocalizationTab");
    EXPECT_EQ(Tab().GetActiveTab(), Tablet::kColocalizationTab);
    EXPECT_TRUE(project.GetOctree()->GetColocRequested()) << "the page asks for a pass";
    for (const char* name : {"coloc_1_radio_button", "coloc_2_radio_button"}) {
        SCOPED_TRACE(name);
        RadioButton& radio = Radio(name);
        // Three channels leave items 0 to 2 visible and hide the fourth.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(radio.GetChild(static_cast<size_t>(i))->IsVisible(), i < 3) << "#" << i + 1;
    }
    EXPECT_EQ(Radio("coloc_1_radio_button").GetSelectedIndex(), 2);
    EXPECT_EQ(Radio("coloc_2_radio_button").GetSelectedIndex(), 1);

    // The argument is a zero-based channel index and replaces one component: (2, 1) becomes (2,
    // 0), with the first channel kept.
    Act("select_coloc_2", "0");
    EXPECT_EQ(project.GetROIManager()->GetColocChannels(), glm::ivec2(2, 0));
    Act("select_coloc_1", "not a number");
    EXPECT_EQ(project.GetROIManager()->GetColocChannels(), glm::ivec2(2, 0)) << "logged and ignored";
}

// --- Pages --------------------------------------------------------------------

TEST_F(TabletTest, ThePagesWriteTheirTexts)
{
    // One column per channel, used for the marker in front of the value. A component is cut, not
    // rounded, to a byte: 0.5 * 255 = 127.5 is written as 7f.
    glm::mat4 colours(0.0f);
    colours[0] = glm::vec4(1.0f, 0.5f, 0.0f, 1.0f);
    colours[3] = glm::vec4(0.0f, 0.0f, 1.0f, 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Zero is a real average and is printed, while a negative value or NaN empties the label.
    // Values keep five digits in all, hence 0.0000 but 12.500.
    Tab().SetAverageIntensities(glm::vec4(0.0f, -1.0f, nan, 12.5f), colours);
    EXPECT_EQ(Text("AverageIntenText_0"), "<c#ff7f00ff>\xE2\x96\xA0</c>0.0000");
    EXPECT_EQ(Text("AverageIntenText_1"), "");
    EXPECT_EQ(Text("AverageIntenText_2"), "");
    EXPECT_EQ(Text("AverageIntenText_3"), "<c#0000ffff>\xE2\x96\xA0</c>12.500");
    // The marker is written as UTF-8 bytes, so the label must not read its text in the local code
    // page.
    EXPECT_FALSE(dynamic_cast<Label&>(*Tab().GetRoot()->FindElement("AverageIntenText_0")).m_localCodePage);

    // The fraction is shown as a percentage with four digits in all: 0.4 gives 40.00 and 0.05
    // gives 5.000. NaN leaves the caption with no number after it.
    const struct {
        float porosity;
        const char* text;
    } porosities[] = {
        {0.4f, "<b><c#3C3C3C46>POROSITY </c></b> 40.00%"},
        {0.05f, "<b><c#3C3C3C46>POROSITY </c></b> 5.000%"},
        {nan, "<b><c#3C3C3C46>POROSITY </c></b> "},
    };
    for (const auto& c : porosities) {
        Tab().SetPorosity(c.porosity);
        EXPECT_EQ(Text("PorosityText"), c.text);
    }

    // These percentages have two fixed decimals, unlike the porosity: 0.1234 gives 12.34 and 1.0
    // gives 100.00.
    Tab().SetColocalizationResults(glm::vec2(0.1234f, 1.0f));
    EXPECT_EQ(Text("coloc_result_1"), "<b><c#e89c38ff>12.34%</c></b> of the 1st channel's volume");
    EXPECT_EQ(Text("coloc_result_2"), "<b><c#e89c38ff>100.00%</c></b> of the 2nd channel's volume");
}

TEST_F(TabletTest, TheScreenShowsTheHistogramBins)
{
    Tab().SetShown(true);
    // Runs a frame's update and GUI drawing, reads the tablet's own framebuffer back and counts
    // strongly red pixels. The accent colour e89c38 is not counted, since its green of 156 is over
    // the limit of 60.
    auto orangeCount = [&] {
        Tab().Update(0.016f);
        Tab().PreDrawGUI();
        std::vector<uint8_t> pixels(static_cast<size_t>(Tablet::kScreenWidth) * Tablet::kScreenHeight * 4);
        Tab().GetScreen()->BindForReading();
        glReadPixels(0, 0, Tablet::kScreenWidth, Tablet::kScreenHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        // Returns to the default framebuffer, so that later GL calls do not act on the tablet's
        // screen.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        int count = 0;
        for (size_t i = 0; i < pixels.size(); i += 4)
            count += pixels[i] > 200 && pixels[i + 1] < 60 && pixels[i + 2] < 60;
        return count;
    };
    glm::mat4 colours(0.0f);
    colours[0] = glm::vec4(1.0f, 0.0f, 0.0f, 1.0f);
    // All-zero bins give the baseline, so any red the page shows without bars cancels out of the
    // comparison.
    Tab().SetHistogram(std::vector<glm::vec4>(64, glm::vec4(0.0f)), colours);
    const int empty = orangeCount();
    Tab().SetHistogram(std::vector<glm::vec4>(64, glm::vec4(1.0f, 0.0f, 0.0f, 0.0f)), colours);
    const int full = orangeCount();
    EXPECT_GT(full, empty + 1000) << "the bins are drawn in the channel's colour";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// --- Whiteboard ---------------------------------------------------------------

TEST_F(TabletTest, TheWhiteboardMapsTheScreenBelowTheTabBar)
{
    const glm::ivec2 size = Tab().GetWhiteboardSize();
    // The bottom edge maps to size.y, one past the last row. Points are not clamped to the image
    // here, and the negative row expected for the tab bar shows the same at the other end, so
    // drawing has to do its own clipping.
    EXPECT_EQ(Tab().WhiteboardPoint(glm::vec2(0.0f, -1.0f)), glm::ivec2(size.x / 2, size.y));
    const glm::ivec2 top = Tab().WhiteboardPoint(glm::vec2(-1.0f, 1.0f - 2.0f * 75.0f / 520.0f));
    // The drawing area shows the middle 94.5 % of the picture's width, so the screen's left edge
    // falls at 0.0275 of it.
    EXPECT_EQ(top.x, static_cast<int>(size.x * (0.5f - 0.4725f)));
    EXPECT_LE(std::abs(top.y), 1) << "row 0 at the top of the drawing area";
    EXPECT_LT(Tab().WhiteboardPoint(glm::vec2(0.0f, 1.0f)).y, 0) << "the tab bar lies above row 0";
}

TEST_F(TabletTest, APressedHandDrawsALineAndOnlyThatHand)
{
    OpenProject(1);
    Act("whiteboardTab");
    // Without a session the clear takes effect at once, which gives the counts below a known start
    // of zero.
    Tab().ClearWhiteboard();
    const glm::ivec2 size = Tab().GetWhiteboardSize();
    ASSERT_EQ(PaintedCount(ReadWhiteboard()), 0);

    // The other hand only moves its dot.
    Tab().OnControllerMove(Hit(ScreenAt({0.5f, 0.5f}), 1));
    EXPECT_NE(Tab().GetPointerPosition(1), glm::vec2(-1.0f));
    EXPECT_EQ(PaintedCount(ReadWhiteboard()), 0);

    Tab().OnControllerPress(Hit(ScreenAt({0.2f, 0.5f})));
    Tab().OnControllerMove(Hit(ScreenAt({0.2f, 0.5f})));
    const std::vector<uint8_t> dot = ReadWhiteboard();
    // The expected texel comes from the tablet's own mapping, so rounding in ScreenAt cannot shift
    // it.
    const glm::ivec2 first = Tab().WhiteboardPoint(ScreenAt({0.2f, 0.5f}));
    EXPECT_TRUE(Painted(dot, size, first.x, first.y)) << "the first move draws a dot";
    // The brush is at most 3 x 3 texels.
    EXPECT_LE(PaintedCount(dot), 9);
    // The conversion to integers truncates, so the expected bytes are the variable's components
    // times 255, rounded down.
    const glm::ivec4 accent(GUILoader::GetInstance().GetColorVariable("AccentSolid") * 255.0f);
    const size_t at = (static_cast<size_t>(first.y) * size.x + first.x) * 4;
    EXPECT_EQ(glm::ivec4(dot[at], dot[at + 1], dot[at + 2], dot[at + 3]), accent);

    Tab().OnControllerMove(Hit(ScreenAt({0.5f, 0.5f})));
    Tab().OnControllerMove(Hit(ScreenAt({0.8f, 0.5f})));
    Tab().OnControllerRelease(Hit(ScreenAt({0.8f, 0.5f})));
    // Release resets the last point; otherwise the next stroke would be joined to the end of this
    // one.
    EXPECT_EQ(Tab().GetLastWhiteboardPoint(), glm::ivec2(Tablet::kNoStroke));
    const std::vector<uint8_t> line = ReadWhiteboard();
    const int row = first.y;
    // The last texel is left out because the round trip through ScreenAt may end the line one
    // short of size.x * 0.8.
    for (int x = first.x; x <= static_cast<int>(size.x * 0.8f) - 1; ++x)
        EXPECT_TRUE(Painted(line, size, x, row)) << x;
    // The brush reaches one row to either side of the line, so row + 3 must stay empty; the texel
    // near the right edge lies past the stroke's end at 0.8.
    EXPECT_FALSE(Painted(line, size, first.x, row + 3));
    EXPECT_FALSE(Painted(line, size, size.x - 2, row));

    // A move after the release starts no stroke, and a segment into the tab
    // bar writes only texels inside the image.
    Tab().OnControllerMove(Hit(ScreenAt({0.1f, 0.9f})));
    EXPECT_EQ(PaintedCount(ReadWhiteboard()), PaintedCount(line));
    Tab().OnControllerPress(Hit(ScreenAt({0.1f, 0.1f})));
    Tab().OnControllerMove(Hit(ScreenAt({0.1f, 0.1f})));
    // Same x as the press, but y = 1 is inside the tab bar and maps to a negative row. The line
    // therefore runs straight up and must still paint row 0 before it leaves the image.
    Tab().OnControllerMove(Hit(glm::vec2(ScreenAt({0.1f, 0.0f}).x, 1.0f)));
    const std::vector<uint8_t> up = ReadWhiteboard();
    EXPECT_TRUE(Painted(up, size, Tab().WhiteboardPoint(ScreenAt({0.1f, 0.0f})).x, 0));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    Act("clearWhiteboard");
    EXPECT_EQ(PaintedCount(ReadWhiteboard()), 0);
}

TEST_F(TabletTest, ASessionPaintsWhatComesBackAndShowsThePictureInTheRoom)
{
    OpenProject(1);
    Act("whiteboardTab");
    Tab().ClearWhiteboard();
    LumivoxTest::TestMultiplayerClient& client = m_core->Client();
    // From here on a stroke goes out through the client instead of being painted directly.
    client.SetState(2);
    // Packed as alpha, red, green, blue from the top byte down, so the stroke's colour must be
    // (0x10, 0x20, 0x30, 255). The cast is needed because the value does not fit a positive int.
    ConfigManager::SetIntVariable("avatarColorARGB", static_cast<int>(0xFF102030u));
    const glm::ivec2 size = Tab().GetWhiteboardSize();

    Tab().OnControllerPress(Hit(ScreenAt({0.5f, 0.5f})));
    Tab().OnControllerMove(Hit(ScreenAt({0.5f, 0.5f})));
    Tab().OnControllerRelease(Hit(ScreenAt({0.5f, 0.5f})));
    // Plays the server's part: what the tablet sent is put into the world state, where the next
    // Update finds it.
    client.EchoOutgoingUpdate();
    const auto strokes = client.GetWorldState().Dynamic().GetSlotValue<std::vector<WhiteboardStroke>>(
        StateSync::DynamicState::WhiteboardStrokes);
    ASSERT_EQ(strokes.size(), 1u);
    const WhiteboardStroke sent = strokes[0];
    EXPECT_EQ(glm::ivec4(sent.color[0], sent.color[1], sent.color[2], sent.color[3]), glm::ivec4(0x10, 0x20, 0x30, 255));
    EXPECT_EQ(PaintedCount(ReadWhiteboard()), 0) << "nothing until it comes back";

    // The frame step paints the world state's strokes and hands the picture,
    // rows flipped, to the room: also while the tablet is hidden.
    Tab().SetShown(false);
    RoomManager& room = *m_core->GetRoom();
    // Set to 0 first, so that the 1 expected below must come from Update showing the picture.
    room.SetDisplayState(0);
    Tab().Update(0.016f);
    const std::vector<uint8_t> painted = ReadWhiteboard();
    const glm::ivec2 p(sent.point1[0], sent.point1[1]);
    EXPECT_TRUE(Painted(painted, size, p.x, p.y));
    EXPECT_EQ(room.GetDisplayState(), 1);
    const Raster& shown = room.GetDisplayedRaster();
    ASSERT_EQ(shown.GetSize(), glm::ivec3(size, 1));
    // Row y of the whiteboard is row size.y - 1 - y of the displayed raster: with 100 rows, row 30
    // is found at 69. The byte at + 1 is green, 0x20 in the colour sent.
    const size_t flipped = (static_cast<size_t>(size.y - 1 - p.y) * size.x + p.x) * 4;
    EXPECT_EQ(shown.GetData()[flipped + 1], 0x20);

    // A clear while connected waits for the flag.
    Act("clearWhiteboard");
    EXPECT_GT(PaintedCount(ReadWhiteboard()), 0);
    // The clear takes two round trips: the first echo brings the flag in as true, Update then
    // empties the board and sends false, and the second echo brings that back.
    client.EchoOutgoingUpdate();
    EXPECT_TRUE(client.GetWorldState().Get<bool>(StateSync::GlobalBlock::ShouldClearWhiteboard));
    Tab().Update(0.016f);
    EXPECT_EQ(PaintedCount(ReadWhiteboard()), 0);
    client.EchoOutgoingUpdate();
    EXPECT_FALSE(client.GetWorldState().Get<bool>(StateSync::GlobalBlock::ShouldClearWhiteboard))
        << "the flag is sent back as false";

    // Another user's stroke anywhere writes only inside the image.
    WhiteboardStroke far;
    // The end points lie 50 texels outside on either side, so the line crosses the full width and
    // has to be clipped at both ends.
    far.point1[0] = -50;
    far.point1[1] = 3;
    far.point2[0] = size.x + 50;
    far.point2[1] = 3;
    // Alpha has to be set, because PaintedCount looks at nothing else.
    far.color[3] = 255;
    // Written straight into the world state as if it had arrived from elsewhere, replacing the
    // slot's list of strokes. The board was emptied above, so the count below is this stroke
    // alone.
    client.GetWorldStateForWriting().Dynamic().SetSlot(StateSync::DynamicState::WhiteboardStrokes,
                                                       std::vector<WhiteboardStroke>{far});
    Tab().Update(0.016f);
    EXPECT_EQ(PaintedCount(ReadWhiteboard()), size.x * 3) << "rows 2 to 4 across the whole width";
    client.SetState(0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
