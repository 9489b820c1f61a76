// The skeleton tracing tool as a user works it: the application with its
// tool chain, a volume project of three channels whose skeleton writes to a
// database of the test, and the scripted right controller pressing,
// touching and moving.
#include "MenuProjectSupport.h"

#include "tools/HandToolTest.h"

#include "support/ScriptedVR.h"

#include "tools/Toolchain.h"
#include "tools/components/RadialMenuComponent.h"
#include "tools/skeletontools/SWCToolLogic.h"
#include "tools/skeletontools/SWCToolMenuHandler.h"
#include "tools/skeletontools/SWCToolScene.h"

#include "app/core/vxApplication.h"
#include "app/vrscene/VRSelector.h"
#include "foundation/ConfigManager.h"
#include "foundation/VRWorldTransform.h"
#include "gui/CheckBox.h"
#include "gui/GUIElement.h"
#include "gui/RadioButton.h"
#include "projectstore/DBAccessor.h"
#include "render/FBO.h"
#include "render/GL.h"
#include "render/Texture.h"
#include "projectstore/KeyFamilies.h"
#include "skeletons/SWCManager.h"
#include "volumerender/DataSliceRenderer.h"
#include "volumerender/ITransformation.h"
#include "volumerender/OctreeDriver.h"

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <vector>

namespace LumivoxTest {
namespace {

class SkeletonTracingTest : public HandToolTest {
protected:
    void SetUp() override
    {
        HandToolTest::SetUp();
        if (HasFatalFailure())
            return;
        ConfigManager::SetIntVariable("assistedTracingCh.R", 0);
        ConfigManager::SetBoolVariable("lockRadiusR", false);
        ConfigManager::SetBoolVariable("swcCutR", false);
        ConfigManager::SetStringVariable("swcTypes", "0:undefined;1:soma;2:axon");
        Core& core = *m_app.GetCore();

        auto project = std::make_unique<ChannelsProject>(&core, 3);
        project->Init();
        m_project = project.get();
        core.SetProject(std::move(project));
        m_db.SetPath(m_home.Path() / "db");
        ASSERT_TRUE(m_db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate()));
        Skeleton().InjectDB(m_db);

        Frames(1);
        Chain()->SetRightTool("SWCTool");
        Frames(1);
        ASSERT_NE(Logic(), nullptr);
        ASSERT_NE(Scene(), nullptr);
    }
    void TearDown() override
    {
        InitialisedApplicationTest::TearDown();
        m_db.CloseDB();
    }

    SWCToolLogic* Logic() { return RightTool()->GetComponent<SWCToolLogic>(); }
    SWCToolScene* Scene() { return dynamic_cast<SWCToolScene*>(RightTool()->GetComponent<DefaultToolScene>()); }
    SWCToolMenuHandler* Menu() { return dynamic_cast<SWCToolMenuHandler*>(RightTool()->GetComponent<ToolMenuHandler>()); }
    SWCManager& Skeleton() { return *m_project->GetSWCManager(); }

    bool Stored(const std::string& record)
    {
        std::string key, value;
        return m_db.ExperimentKey(record, key) && m_db.GetRaw(key, value);
    }
    size_t VertexCount() { return Skeleton().GetGraph().vertices.size(); }

    ProjectIO::DBAccessor m_db;
};

TEST_F(SkeletonTracingTest, TwoClicksPlaceTwoNodesJoinedByAStoredEdgeThatThePictureShows)
{
    const Raster before = m_app.OffScreenRender(glm::ivec2(96, 96), false, 60.0f);
    const glm::vec3 p1(-0.05f, 0.3f, 1.2f), p2(0.05f, 0.3f, 1.2f);
    MoveTipTo(p1);
    Frames(1);
    Click();
    EXPECT_EQ(Logic()->GetMode(), kSWCTrace);
    EXPECT_EQ(Logic()->GetCurrentNode(), 0);
    EXPECT_TRUE(Stored(ProjectIO::SkeletonVertexKey(0)));
    MoveTipTo(p2);
    Frames(1);
    Click();
    EXPECT_EQ(Logic()->GetCurrentNode(), 1);
    EXPECT_EQ(Logic()->GetMode(), kSWCTrace);
    EXPECT_TRUE(Stored("edge::0-1"));
    EXPECT_TRUE(Stored(ProjectIO::SkeletonEdgeKey(0, 1)));
    const float tolerance = 1e-4f * glm::length(ToProject(p1) - ToProject(p2));
    EXPECT_LT(glm::length(Skeleton().GetVertex(0).position - ToProject(p1)), tolerance);
    EXPECT_LT(glm::length(Skeleton().GetVertex(1).position - ToProject(p2)), tolerance);
    // The cursor radius of wheel item 1, stored in project lengths.
    EXPECT_NEAR(Skeleton().GetVertex(1).radius * Logic()->WorldPerNodeLength(), 0.003f, 1e-6f);

    // Look at the two nodes from the head, with the pointer out of the way.
    MoveTipTo(glm::vec3(0.0f, -2.0f, 0.0f));
    Frames(8);
    SB::Camera& camera = *m_app.GetCore()->GetCamera();
    camera.SetPosition(glm::vec3(0.0f, 0.15f, 1.2f));
    camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    camera.LookAt(glm::vec3(0.0f, 0.3f, 1.2f));
    const Raster picture = m_app.OffScreenRender(glm::ivec2(96, 96), false, 60.0f);
    ASSERT_TRUE(picture.Valid() && before.Valid());
    // The nodes lie left and right of the centre on the middle row.
    int leftChanged = 0, rightChanged = 0;
    for (int y = 38; y < 58; ++y)
        for (int x = 0; x < 96; ++x) {
            const uint8_t* now = picture.GetScanLinePtr(y, 0) + x * 3;
            const uint8_t* was = before.GetScanLinePtr(y, 0) + x * 3;
            const bool changed = std::abs(now[0] - was[0]) + std::abs(now[1] - was[1]) + std::abs(now[2] - was[2]) > 30;
            (x < 48 ? leftChanged : rightChanged) += changed;
        }
    EXPECT_GT(leftChanged, 3);
    EXPECT_GT(rightChanged, 3);
}

TEST_F(SkeletonTracingTest, HoldingTheTriggerASecondEndsTheSegment)
{
    MoveTipTo(glm::vec3(0.0f, 0.3f, 1.2f));
    Frames(1);
    Click();
    MoveTipTo(glm::vec3(0.0f, 0.4f, 1.2f));
    Frames(1);
    // The head set's events are read after the tools' update: the tools act
    // on a press in the frame after it.
    m_vr->Queue(ScriptedVR::Press, true, kTrigger);
    Frames(2);
    EXPECT_EQ(VertexCount(), 2u) << "the press itself places";
    int frames = 1;
    while (Logic()->GetMode() == kSWCTrace && frames < 100) {
        Frames(1);
        ++frames;
    }
    EXPECT_NEAR(frames, 50, 1) << "the trigger time reaches 1 s after 50 updates of 20 ms";
    EXPECT_EQ(Logic()->GetMode(), kSWCSelect);
    EXPECT_EQ(Logic()->GetCurrentNode(), -1);
    m_vr->Queue(ScriptedVR::Unpress, true, kTrigger);
    Frames(1);
    EXPECT_EQ(VertexCount(), 2u);
    // A new press away from the nodes starts a new, unconnected skeleton.
    MoveTipTo(glm::vec3(0.0f, 0.6f, 1.2f));
    Frames(2);
    Click();
    EXPECT_EQ(VertexCount(), 3u);
    EXPECT_EQ(Logic()->GetCurrentNode(), 2);
    EXPECT_EQ(Skeleton().GetGraph().edges.size(), 1u);
}

TEST_F(SkeletonTracingTest, ErasingDeletesOneHoveredNodePerFrameAlongTheSweep)
{
    // Four separate nodes 5 cm apart.
    for (int i = 0; i < 4; ++i) {
        MoveTipTo(glm::vec3(0.05f * i, 0.3f, 1.2f));
        Frames(1);
        Click();
        Logic()->FinishSegment();
    }
    ASSERT_EQ(VertexCount(), 4u);
    MoveTipTo(glm::vec3(0.0f, 0.5f, 1.2f));
    Frames(2);
    Logic()->ToggleEraseMode();
    ASSERT_EQ(Logic()->GetMode(), kSWCErase);
    EXPECT_EQ(RightTool()->GetComponent<RadialMenuComponent>()->GetLabel(RadialMenuComponent::kDown), "Draw Mode");
    m_vr->Queue(ScriptedVR::Press, true, kTrigger);
    Frames(1);
    EXPECT_EQ(VertexCount(), 4u) << "nothing under the pointer";
    // The sweep rests two frames on each node: one deletion per node.
    size_t expected = 4;
    for (int i = 0; i < 3; ++i) {
        MoveTipTo(glm::vec3(0.05f * i, 0.3f, 1.2f));
        Frames(1);
        EXPECT_EQ(VertexCount(), --expected) << "node " << i;
        Frames(1);
        EXPECT_EQ(VertexCount(), expected);
    }
    // Released (the tools see it a frame later, over the deleted node).
    m_vr->Queue(ScriptedVR::Unpress, true, kTrigger);
    Frames(1);
    MoveTipTo(glm::vec3(0.15f, 0.3f, 1.2f));
    Frames(2);
    EXPECT_EQ(VertexCount(), 1u) << "released: the last node stays";
}

TEST_F(SkeletonTracingTest, TheLeftRadialButtonCyclesTheAssistChannelAndNamesTheNextChoice)
{
    RadialMenuComponent* radial = RightTool()->GetComponent<RadialMenuComponent>();
    ASSERT_NE(radial, nullptr);
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::kLeft), "Assisted Trace Channel 1");
    const std::unique_ptr<GUIElement> panel = Menu()->CreateMenu();
    ASSERT_NE(panel, nullptr);
    struct Step {
        int setting;
        const char* label;
    };
    constexpr Step kSteps[] = {{1, "Assisted Trace Channel 2"},
                               {2, "Assisted Trace Channel 3"},
                               {3, "Turn Off Assisted Tracing"},
                               {0, "Assisted Trace Channel 1"}};
    for (const Step& step : kSteps) {
        Logic()->CycleAssistChannel();
        EXPECT_EQ(ConfigManager::GetIntVariable("assistedTracingCh.R"), step.setting);
        EXPECT_EQ(radial->GetLabel(RadialMenuComponent::kLeft), step.label);
        // The menu's channel list follows: the box of the choice alone is on.
        GUIElement* list = panel->FindElement("channel_list");
        for (int e = 0; e <= 3; ++e) {
            auto* box = dynamic_cast<CheckBox*>(list->GetChild(static_cast<size_t>(2 * e)));
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->IsChecked(), e == step.setting) << "pair " << e;
        }
    }
    Menu()->ResetMenu();
}

TEST_F(SkeletonTracingTest, TheMenuShowsTheChannelsAndTypesAndItsActionsReachTheLogic)
{
    std::unique_ptr<ChannelsProject> two = std::make_unique<ChannelsProject>(m_app.GetCore(), 2);
    two->Init();
    m_project = two.get();
    m_app.GetCore()->SetProject(std::move(two));
    Logic()->SetNodeType(1);
    ConfigManager::SetIntVariable("assistedTracingCh.L", 2);
    const std::unique_ptr<GUIElement> panel = Menu()->CreateMenu();
    ASSERT_NE(panel, nullptr);
    for (const char* name : {"channel_list", "trace_cut_checkbox", "edit_node_type_checkbox",
                             "sholl_analysis_checkbox", "swctool_lockRadius", "patch_size_slider", "patch_size_value",
                             "swc_types_scrollwindow", "swc_color_radio_button"})
        EXPECT_NE(panel->FindElement(name), nullptr) << name;
    GUIElement* list = panel->FindElement("channel_list");
    ASSERT_NE(list, nullptr);
    // Choice 0 (off) and four channels, each a check box and its label.
    ASSERT_EQ(list->GetChildCount(), 10u);
    for (size_t child = 0; child < list->GetChildCount(); ++child)
        EXPECT_EQ(list->GetChild(child)->IsVisible(), child < 6) << "child " << child;
    EXPECT_TRUE(dynamic_cast<CheckBox*>(list->GetChild(0))->IsChecked());
    auto* types = dynamic_cast<RadioButton*>(panel->FindElement("swc_color_radio_button"));
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(types->GetSelectedIndex(), 1) << "soma";

    auto send = [this](const char* action, const std::string& argument, bool checked, float value = 0.0f) {
        SB::BasicEvents::GUIAction event;
        event.action = action;
        event.argument = argument;
        event.checked = checked;
        event.value = value;
        Menu()->EventReceiver_OnEvent(event);
    };
    send("select_swc_color", "2", false);
    EXPECT_EQ(Logic()->GetNodeType(), 2);
    for (const char* bad : {"x", "7", "-1", ""})
        send("select_swc_color", bad, false);
    EXPECT_EQ(Logic()->GetNodeType(), 2) << "non-integers and indexes outside the list are ignored";
    send("swctool_snapping", "2", true);
    EXPECT_EQ(ConfigManager::GetIntVariable("assistedTracingCh.R"), 2);
    send("swctool_snapping", "two", true);
    EXPECT_EQ(ConfigManager::GetIntVariable("assistedTracingCh.R"), 2);
    EXPECT_TRUE(dynamic_cast<CheckBox*>(list->GetChild(4))->IsChecked());
    send("swctool_lockRadius", "", true);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("lockRadiusR"));
    send("swctool_lockRadius", "", false);
    send("edit_node_type", "", true);
    send("sholl_analysis", "", true);
    EXPECT_EQ(Logic()->GetMode(), kSWCSholl);
    EXPECT_TRUE(dynamic_cast<CheckBox*>(panel->FindElement("sholl_analysis_checkbox"))->IsChecked() ||
                Logic()->GetMode() == kSWCSholl);
    send("sholl_analysis", "", false);
    EXPECT_EQ(Logic()->GetMode(), kSWCDraw) << "not back to type editing";
    send("swc_patch_size", "", false, 0.25f);
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("patchSizeR"), 0.25f);

    Menu()->ResetMenu();
    EXPECT_EQ(ConfigManager::GetIntVariable("assistedTracingCh.R"), 0);
    EXPECT_EQ(ConfigManager::GetIntVariable("assistedTracingCh.L"), 0);
    EXPECT_EQ(Logic()->GetMode(), kSWCDraw);
}

TEST_F(SkeletonTracingTest, TheRadiusWheelArmsAfterAThirdOfASecondOfTouch)
{
    EXPECT_EQ(Scene()->GetRadiusItem(), 1);
    EXPECT_NEAR(Logic()->GetRadius(), 0.003f, 1e-7f);
    ScriptedController& pad = *m_vr->Right();
    pad.SetThumb(0.9f, 0.0f, VRController::kTouched);
    m_vr->Queue(ScriptedVR::Touch, true, kTouchpad);
    Frames(1);
    EXPECT_EQ(Scene()->GetRadiusItem(), 7);
    Frames(1);
    EXPECT_NEAR(Logic()->GetRadius(), 0.021f, 1e-6f);
    EXPECT_FALSE(Scene()->IsArmed());

    // Circling for 0.2 s turns nothing.
    const float angleBefore = Scene()->GetWheel().angle[1];
    for (int i = 1; i <= 10; ++i) {
        const float a = 0.3f * i;
        pad.SetThumb(0.9f * std::cos(a), 0.9f * std::sin(a), VRController::kTouched);
        Frames(1);
    }
    EXPECT_FALSE(Scene()->IsArmed());
    EXPECT_EQ(Scene()->GetRadiusItem(), 7);
    EXPECT_NEAR(Scene()->GetWheel().angle[1], angleBefore, 0.25f) << "only easing";
    m_vr->Queue(ScriptedVR::Untouch, true, kTouchpad);
    pad.SetThumb(0.0f, 0.0f, 0);
    Frames(1);

    // A touch held past 0.3 s arms; then a counter-clockwise turn raises the
    // radius.
    pad.SetThumb(0.9f, 0.0f, VRController::kTouched);
    m_vr->Queue(ScriptedVR::Touch, true, kTouchpad);
    Frames(17);
    EXPECT_TRUE(Scene()->IsArmed());
    for (int i = 1; i <= 10; ++i) {
        const float a = 0.1f * i;
        pad.SetThumb(0.9f * std::cos(a), 0.9f * std::sin(a), VRController::kTouched);
        Frames(1);
    }
    EXPECT_EQ(Scene()->GetRadiusItem(), 7 + 8) << "one radian is eight items of 2 pi / 50";
}

// The wheel takes an item set from outside at its next touched frame.
TEST_F(SkeletonTracingTest, AContinuedNodeSetsTheWheelUnlessTheRadiusIsLocked)
{
    const auto touchOnce = [this] {
        m_vr->Right()->SetThumb(0.0f, 0.0f, VRController::kTouched);
        m_vr->Queue(ScriptedVR::Touch, true, kTouchpad);
        Frames(1);
        m_vr->Right()->SetThumb(0.0f, 0.0f, 0);
        m_vr->Queue(ScriptedVR::Untouch, true, kTouchpad);
        Frames(1);
    };
    Scene()->SetRadiusItem(12);
    EXPECT_EQ(Scene()->GetRadiusItem(), 1);
    touchOnce();
    EXPECT_EQ(Scene()->GetRadiusItem(), 12);
    MoveTipTo(glm::vec3(0.0f, 0.3f, 1.2f));
    Frames(1);
    Click();
    EXPECT_NEAR(Logic()->GetRadius(), 0.036f, 1e-6f);
    Logic()->FinishSegment();
    MoveTipTo(glm::vec3(0.0f, 0.5f, 1.2f));
    Frames(1);
    struct Row {
        bool locked;
        int item;
    };
    for (const Row row : {Row{true, 3}, Row{false, 12}}) {
        SCOPED_TRACE(row.locked);
        ConfigManager::SetBoolVariable("lockRadiusR", row.locked);
        Scene()->SetRadiusItem(3);
        ConfigManager::SetBoolVariable("lockRadiusR", false);
        touchOnce();
        ConfigManager::SetBoolVariable("lockRadiusR", row.locked);
        // Back onto the node: Select, and a press continues from it.
        MoveTipTo(glm::vec3(0.0f, 0.3f, 1.2f));
        Frames(2);
        EXPECT_EQ(Logic()->GetHoveredNode(), 0);
        EXPECT_EQ(Logic()->GetMode(), kSWCSelect);
        Click();
        EXPECT_EQ(Logic()->GetMode(), kSWCTrace);
        EXPECT_EQ(Logic()->GetCurrentNode(), 0);
        ConfigManager::SetBoolVariable("lockRadiusR", false);
        touchOnce();
        EXPECT_EQ(Scene()->GetRadiusItem(), row.item);
        Logic()->FinishSegment();
        MoveTipTo(glm::vec3(0.0f, 0.5f, 1.2f));
        Frames(2);
    }
}

// A node is under the pointer while the tip is less than a centimetre of the
// world outside the node's sphere, and never while the thumb rests on the
// touchpad.
TEST_F(SkeletonTracingTest, ANodeIsHoveredWithinACentimetreOfItsSurfaceUnlessThePadIsTouched)
{
    m_project->GetTransformation()->SetScale(0.001f);
    const glm::vec3 a(0.0f, 0.3f, 1.2f);
    MoveTipTo(a);
    Frames(1);
    Click();
    Logic()->FinishSegment();
    ASSERT_EQ(VertexCount(), 1u);
    const float radius = Skeleton().GetVertex(0).radius * m_project->GetTransformation()->GetScale();
    ASSERT_GT(radius, 0.0f);
    struct Row {
        float beyondSurface; // world metres
        int64_t hovered;
    };
    for (const Row row : {Row{-radius, 0}, Row{0.0095f, 0}, Row{0.0105f, -1}, Row{0.05f, -1}}) {
        SCOPED_TRACE(row.beyondSurface);
        MoveTipTo(a + glm::vec3(radius + row.beyondSurface, 0.0f, 0.0f));
        Frames(1);
        EXPECT_EQ(Logic()->GetHoveredNode(), row.hovered);
    }

    MoveTipTo(a);
    Frames(1);
    ASSERT_EQ(Logic()->GetHoveredNode(), 0);
    m_vr->Right()->SetThumb(0.0f, 0.0f, VRController::kTouched);
    m_vr->Queue(ScriptedVR::Touch, true, kTouchpad);
    // The touch arrives after the frame's update: the next one sees it.
    Frames(2);
    EXPECT_EQ(Logic()->GetHoveredNode(), -1) << "touching the touchpad";
    m_vr->Right()->SetThumb(0.0f, 0.0f, 0);
    m_vr->Queue(ScriptedVR::Untouch, true, kTouchpad);
    Frames(2);
    EXPECT_EQ(Logic()->GetHoveredNode(), 0) << "the thumb lifted";
}

// Dragging from the Sholl origin sets the sphere spacing to the distance
// rounded to the interval; an interval of 0 rounds to whole units, and a
// drag shorter than half an interval sends nothing.
TEST_F(SkeletonTracingTest, AShollDragRoundsTheRadiusToTheInterval)
{
    // A millimetre of the world is a project unit.
    m_project->GetTransformation()->SetScale(0.001f);
    const glm::vec3 a(0.0f, 0.3f, 1.2f), b(0.0f, 0.6f, 1.2f);
    MoveTipTo(a);
    Frames(1);
    Click();
    MoveTipTo(b);
    Frames(1);
    Click();
    Logic()->FinishSegment();
    const float length = glm::length(ToProject(b) - ToProject(a));
    ASSERT_NEAR(length, 300.0f, 1.0f);
    struct Row {
        int interval;
        float dragShare; // of the segment's length
    };
    for (const Row row : {Row{0, 0.7f}, Row{0, 0.3f}, Row{40, 0.7f}, Row{1000, 0.7f}}) {
        SCOPED_TRACE(row.interval);
        ConfigManager::SetIntVariable("shollRadiusInterval", row.interval);
        Skeleton().SetShollRadius(0.0f);
        Logic()->SetMode(kSWCSholl);
        MoveTipTo(a);
        Frames(1);
        ASSERT_EQ(Logic()->GetHoveredNode(), 0);
        m_vr->Queue(ScriptedVR::Press, true, kTrigger);
        Frames(1);
        ASSERT_NE(Skeleton().GetShollOrigin().radius, 0.0f);
        const glm::vec3 to = a + row.dragShare * (b - a);
        MoveTipTo(to);
        Frames(1);
        const SWCP::Vertex origin = Skeleton().GetShollOrigin();
        const float d = glm::length(glm::vec3(origin.x, origin.y, origin.z) - ToProject(to));
        const int step = row.interval > 0 ? row.interval : 1;
        const int m = step * static_cast<int>(std::round(d / static_cast<float>(step)));
        EXPECT_EQ(Skeleton().GetShollRadius(), static_cast<float>(m)) << "d " << d;
        // Let go without the analysis: leave the mode first.
        Logic()->SetMode(kSWCDraw);
        m_vr->Queue(ScriptedVR::Unpress, true, kTrigger);
        Frames(1);
    }
}

// With the cut on, every frame cuts the volume at the plane through the
// controller spanned by its X and Z axes, facing away from its Y axis.
TEST_F(SkeletonTracingTest, TheTraceCutFollowsTheControllersPlane)
{
    m_project->GetTransformation()->SetScale(0.5f);
    const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), glm::radians(30.0f), glm::vec3(0, 0, 1)) *
                           glm::rotate(glm::mat4(1.0f), glm::radians(70.0f), glm::vec3(1, 0, 0));
    m_vr->Right()->SetOrientation(turn);
    const glm::vec3 at(0.1f, 0.2f, 1.1f);
    m_vr->Right()->SetPosition(at);
    ConfigManager::SetBoolVariable("swcCutR", true);
    Frames(1);
    OctreeDriver& octree = *m_project->GetOctreeDriver();
    const std::vector<glm::vec4> planes = octree.GetPlaneList();
    ASSERT_GT(planes.size(), static_cast<size_t>(octree.GetCurrentPlaneIndex()));
    const glm::vec4 plane = planes[static_cast<size_t>(octree.GetCurrentPlaneIndex())];
    const glm::vec3 n(plane);
    EXPECT_NEAR(glm::length(n), 1.0f, 1e-5f);
    EXPECT_NEAR(glm::dot(n, ToProject(at)) + plane.w, 0.0f, 1e-4f);
    for (int axis : {0, 2}) {
        const glm::vec3 along = ToProject(at + 0.1f * glm::vec3(turn[axis])) - ToProject(at);
        EXPECT_NEAR(glm::dot(n, glm::normalize(along)), 0.0f, 1e-4f) << "axis " << axis;
    }
    const glm::vec3 up = ToProject(at + 0.1f * glm::vec3(turn[1])) - ToProject(at);
    EXPECT_LT(glm::dot(n, up), 0.0f);
    ConfigManager::SetBoolVariable("swcCutR", false);
}

// Over a dark volume the patch snaps to its centre, half a patch ahead of
// the tip, with a spread of 5 pixels; the caller's framebuffers stay bound;
// the next press places the node there with that radius.
TEST_F(SkeletonTracingTest, AssistedTracingOverADarkPatchSnapsToItsCentre)
{
    ConfigManager::SetIntVariable("assistedTracingCh.R", 1);
    ConfigManager::SetFloatVariable("patchSizeR", 0.1f);
    const glm::vec3 tipWorld(0.0f, 0.3f, 1.2f);
    MoveTipTo(tipWorld);
    Frames(2);
    SB::FBO draw, read;
    ASSERT_EQ(draw.Init(8, 8, false, false, true, false), 0);
    ASSERT_EQ(read.Init(8, 8, false, false, true, false), 0);
    draw.BindForDrawing();
    read.BindForReading();

    const ITransformation& placement = *m_project->GetTransformation();
    const glm::mat4 M = placement.GetCorrectedTransform();
    const glm::mat4 U = placement.GetInverseCorrectedTransform() *
                        ControllerWorldMatrix(*m_vr->Right(), m_app.GetCore()->GetVRWorldTransform());
    const glm::vec3 p = ToProject(tipWorld);
    const float radius = Logic()->AssistedTraceStep(p, M, U);

    GLint drawBinding = 0, readBinding = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawBinding);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readBinding);
    EXPECT_EQ(drawBinding, draw.GetName());
    EXPECT_EQ(readBinding, read.GetName());
    draw.Unbind();

    const float h = 0.05f;
    const glm::vec3 Z(U[2]);
    const glm::vec3 expected = p - 0.5f * h * Z;
    EXPECT_LT(glm::length(Logic()->GetSnappedPoint() - expected), 1e-4f * glm::length(Z));
    // The controller frame is a rotation in the world: a spread of 5 of 512
    // pixels along each axis.
    EXPECT_NEAR(radius, h * 5.0f / 512.0f, 1e-6f);

    Frames(1);
    Click();
    ASSERT_EQ(VertexCount(), 1u);
    EXPECT_LT(glm::length(Skeleton().GetVertex(0).position - expected), 1e-4f * glm::length(Z));
    EXPECT_NEAR(Skeleton().GetVertex(0).radius * Logic()->WorldPerNodeLength(), h * 5.0f / 512.0f, 1e-6f);
}

// One bright pixel in a corner of the patch: the rings about it that are
// well filled are dark, the others lie mostly outside the patch, so no ring
// has a median and the patch gives no radius. A press then places nothing,
// neither a first node nor one continuing the segment. The fixture's
// project draws no volume, so the tool analyses the patch as it stands:
// the test writes it through the texture the slices show.
TEST_F(SkeletonTracingTest, APatchWithoutARingProfileGivesNoRadiusAndAPressPlacesNothing)
{
    ConfigManager::SetIntVariable("assistedTracingCh.R", 1);
    ConfigManager::SetFloatVariable("patchSizeR", 0.1f);
    MoveTipTo(glm::vec3(0.0f, 0.3f, 1.2f));
    Frames(2);
    const std::shared_ptr<DataSliceRenderer> slices = m_project->GetDataSliceRenderer();
    ASSERT_TRUE(slices && slices->GetSliceTexture());
    const int size = SWCToolLogic::kPatchPixels;
    const auto setPatch = [&](bool speck) {
        std::vector<uint8_t> rgba(static_cast<size_t>(size) * size * 4, 0);
        rgba[0] = speck ? 255 : 0; // channel 1 is read from red
        slices->GetSliceTexture()->UploadRGBA8Nearest(0, glm::ivec2(size), rgba.data());
        Frames(1);
    };

    setPatch(true);
    EXPECT_FALSE(std::isfinite(Logic()->GetRadius()));
    Click();
    EXPECT_EQ(VertexCount(), 0u);
    EXPECT_EQ(Logic()->GetMode(), kSWCDraw);

    // A dark patch has a radius: the press places the first node.
    setPatch(false);
    ASSERT_TRUE(std::isfinite(Logic()->GetRadius()));
    Click();
    ASSERT_EQ(VertexCount(), 1u);
    ASSERT_EQ(Logic()->GetMode(), kSWCTrace);

    setPatch(true);
    MoveTipTo(glm::vec3(0.0f, 0.4f, 1.2f));
    Frames(1);
    EXPECT_FALSE(std::isfinite(Logic()->GetRadius()));
    Click();
    EXPECT_EQ(VertexCount(), 1u);
    EXPECT_TRUE(Skeleton().GetGraph().edges.empty());
    EXPECT_EQ(Logic()->GetCurrentNode(), 0);
}

} // namespace
} // namespace LumivoxTest
