// The transformation tool's menu and scene in the application, both hands
// holding the tool: the panel's boxes and the choices of open projects, the
// requests between the hands, confirming (refusals, the mesh mode, the
// volume mode), resetting, saving surface alignments, closing the menu, the
// tip sphere, and an alignment placed with scripted trigger clicks.
#include "tools/HandToolTest.h"
#include "tools/components/RadialMenuComponent.h"
#include "tools/scenetools/TransformationTool.h"
#include "tools/scenetools/TransformationToolMenuHandler.h"
#include "tools/scenetools/TransformationToolScene.h"

#include "app/core/Core.h"
#include "foundation/ConfigManager.h"
#include "foundation/EventManager.h"
#include "gui/CheckBox.h"
#include "meshes/MeshManager.h"
#include "meshes/MeshSet.h"
#include "meshes/SurfaceMesh.h"
#include "narration/KeyFrameManager.h"
#include "projects/VoxelProject.h"
#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "volumerender/UserCoordinateFrameTransformation.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace LumivoxTest {
namespace {

using Menu = TransformationToolMenuHandler;
using Pairs = std::vector<TransformationTool::PointPair>;

// A volume project without a volume: a placement over a box of -1 to 1, a
// mesh manager and, when asked, a mesh set.
class AlignProject : public VoxelProject {
public:
    // The base class gets no volume and no file. Only the placement and the mesh manager are set
    // here, so the mesh set stays null until GiveSurfaces is called.
    AlignProject(IProjectCore* core, bool attached, const glm::mat4& placement) : VoxelProject(core, attached)
    {
        m_transformation = std::make_unique<UserCoordinateFrameTransformation>();
        m_transformation->SetTransform(placement);
        m_meshManager = std::make_shared<MeshManager>();
        SetProjectName(attached ? "attached" : "main");
    }
    // Each call replaces the project's set with a new, empty one. A reference from an earlier call
    // must not be used after the next, since the project gives up its share of the old set. The
    // set is marked as attached or main to match its project.
    MeshSet& GiveSurfaces()
    {
        m_meshSet = std::make_shared<MeshSet>(nullptr, m_isAttached);
        return *m_meshSet;
    }
};

// Every GUI action sent to all receivers.
struct ActionSpy : SB::EventReceiver<SB::BasicEvents::GUIAction> {
    // Keeps a copy of each action, so a test can look through them after the sending call has
    // returned.
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override { actions.push_back(action); }
    std::vector<SB::BasicEvents::GUIAction> actions;
};

// The bound is on the length of the difference, not on each component: with a tolerance of 1e-3,
// an offset of 8e-4 in both x and y has length 1.13e-3 and fails.
bool CloseTo(const glm::vec3& a, const glm::vec3& b, float tolerance)
{
    return glm::length(a - b) <= tolerance;
}

// Compares column by column with one absolute tolerance for the axes and the translation alike. An
// axis of a placement scaled by 0.3 is 0.3 long, so the default 1e-4 allows it to be off by about
// a three-thousandth of its length.
bool CloseTo(const glm::mat4& a, const glm::mat4& b, float tolerance = 1e-4f)
{
    for (int c = 0; c < 4; ++c)
        if (glm::length(a[c] - b[c]) > tolerance)
            return false;
    return true;
}

// The factors apply from right to left: scale, then turn about z, then shift. With at = (1, 0, 0),
// 90 degrees and scale 2, the point (1, 0, 0) goes to (2, 0, 0), then (0, 2, 0), then (1, 2, 0).
// Swapping the factors would also scale or turn the shift.
glm::mat4 PhantomPlacement(const glm::vec3& at, float degreesAboutZ, float scale)
{
    return glm::translate(glm::mat4(1.0f), at) *
           glm::rotate(glm::mat4(1.0f), glm::radians(degreesAboutZ), glm::vec3(0.0f, 0.0f, 1.0f)) *
           glm::scale(glm::mat4(1.0f), glm::vec3(scale));
}

// Features of the phantoms in their own space, in general position.
const glm::vec3 kPhantomFeatures[] = {
    {0.6f, 0.5f, 0.4f}, {-0.5f, 0.3f, -0.2f}, {0.2f, -0.6f, 0.5f}, {-0.3f, -0.4f, -0.6f}, {0.1f, 0.6f, -0.5f},
};

// Gives both hands the tool, so a test can act through one hand's menu and watch what reaches the
// other. The point pairs, the project lock and the menu requests are reached through static calls:
// both hands share them, and they can outlast a single test, so a test has to leave them as the
// next one expects.
class TransformationToolMenuTest : public HandToolTest {
protected:
    void SetUp() override
    {
        HandToolTest::SetUp();
        // A fatal assertion only leaves the function it stands in, so a failure in the base class
        // has to be asked for here before the application is used.
        if (HasFatalFailure())
            return;
        // Fixes the starting value for each test, because the tests of the panel and of teleport
        // change this setting.
        ConfigManager::SetBoolVariable("enableTeleport", true);
        // Scale 0.3 makes the box of -1 to 1 span 0.6, here from -0.3 to 0.3 along x. The attached
        // projects open at x = 0.9 or 1.0, far enough off for the points of the two to lie apart.
        const glm::mat4 placement = PhantomPlacement({0.0f, 0.5f, 1.2f}, 0.0f, 0.3f);
        m_main = OpenProject(std::make_unique<AlignProject>(m_app.GetCore(), false, placement));
        TakeRightTool("transformTool");
        Chain()->SetLeftTool("transformTool");
        Frames(1);
        ASSERT_NE(RightMenu(), nullptr);
        ASSERT_NE(LeftMenu(), nullptr);
        // Each hand needs a handler of its own; with one shared handler the tests of requests
        // between the hands would show nothing.
        ASSERT_NE(RightMenu(), LeftMenu());
    }
    // Ends the modes while the tools still exist, then drops the panels, and only then lets the
    // base class tear down. The null checks cover a SetUp that stopped before a hand had its tool.
    void TearDown() override
    {
        for (Tool* tool : {RightTool(), LeftTool()})
            if (TransformationTool* logic = tool ? tool->GetComponent<TransformationTool>() : nullptr)
                logic->ResetPointSetMode();
        // As members the panels would otherwise live until the fixture's destructor, which runs
        // after TearDown.
        m_rightPanel.reset();
        m_leftPanel.reset();
        // The last row of the tip sphere test leaves capturing switched on.
        TheCore().GetKeyFrameManager()->SetIsCapturing(false);
        HandToolTest::TearDown();
    }

    Core& TheCore() { return *m_app.GetCore(); }
    // Looked up anew on each call, so the result follows a change of tool. The pointer does not
    // own the tool and should not be kept across such a change.
    Tool* LeftTool() { return Chain()->GetActiveTool(m_vr->Left()).get(); }
    // Gives null when the tool's menu handler is of another type, which SetUp asserts against. The
    // tool itself must not be null.
    Menu* MenuOf(Tool* tool) { return dynamic_cast<Menu*>(tool->GetComponent<ToolMenuHandler>()); }
    Menu* RightMenu() { return MenuOf(RightTool()); }
    Menu* LeftMenu() { return MenuOf(LeftTool()); }
    TransformationTool* RightLogic() { return RightTool()->GetComponent<TransformationTool>(); }
    TransformationTool* LeftLogic() { return LeftTool()->GetComponent<TransformationTool>(); }
    TransformationToolScene* RightScene()
    {
        return dynamic_cast<TransformationToolScene*>(RightTool()->GetComponent<DefaultToolScene>());
    }
    AlignProject* OpenAttached(const glm::mat4& placement)
    {
        auto project = std::make_unique<AlignProject>(m_app.GetCore(), true, placement);
        // The raw pointer is taken before the move, because the core owns the project afterwards.
        // It holds only until the attached project is replaced or closed, so a test that closes it
        // also sets m_attached to null.
        m_attached = project.get();
        TheCore().SetAttachedProject(std::move(project));
        Frames(1);
        return m_attached;
    }
    // Both panels, as the menu machine builds them for each hand.
    void BuildPanels()
    {
        // When called again, the new panel is made first and the assignment then destroys the old
        // one, so both exist for a moment.
        m_rightPanel = RightMenu()->CreateMenu();
        m_leftPanel = LeftMenu()->CreateMenu();
        ASSERT_NE(m_rightPanel, nullptr);
        ASSERT_NE(m_leftPanel, nullptr);
    }
    // Null when the panel has no box of that name; the panel test uses this to check that a choice
    // is absent.
    static CheckBox* Box(const std::unique_ptr<GUIElement>& panel, const char* name)
    {
        return ToolMenuHandler::Find<CheckBox>(panel.get(), name);
    }
    // A missing box counts as unchecked, so a false result means either unchecked or absent. Use
    // Box where the difference matters.
    static bool Checked(const std::unique_ptr<GUIElement>& panel, const char* name)
    {
        const CheckBox* box = Box(panel, name);
        return box && box->IsChecked();
    }
    // Hands the action straight to one handler instead of sending it through the event manager.
    // The other hand's menu does not receive it and can learn of it only through shared state,
    // which is what the tests between the hands rely on.
    void Act(Menu* menu, const std::string& action, const std::string& argument = "", bool checked = false)
    {
        menu->EventReceiver_OnEvent(MakeGUIAction(action, argument, 0.0f, checked));
    }
    // A first point at `first` and a second at `second` (world), each a
    // scripted trigger click of the right hand.
    void PlacePair(const glm::vec3& first, const glm::vec3& second)
    {
        // The order matters, because the tool takes clicks in turn as first and second point; a
        // first point left pending would swap the roles of both clicks. A point mode must be on,
        // and the frame before each click lets the tool see the new tip position.
        for (const glm::vec3& tip : {first, second}) {
            MoveTipTo(tip);
            Frames(1);
            Click();
        }
    }
    // `count` pairs of the features: first points on the attached phantom,
    // second points on the main one.
    void PlaceFeaturePairs(size_t count)
    {
        // There are five features, so count may be at most 5, and an attached project must be
        // open. Confirming in volume mode carries the first points onto the second, so this order
        // makes the attached phantom the one that moves.
        for (size_t i = 0; i < count; ++i)
            PlacePair(m_attached->GetTransformation()->ModelToWorld(kPhantomFeatures[i]),
                      m_main->GetTransformation()->ModelToWorld(kPhantomFeatures[i]));
    }
    // Returned by reference so that a test can clear what earlier steps left and count only the
    // pulses of the step it checks.
    std::vector<std::pair<float, int>>& Pulses() { return m_vr->Right()->pulses; }

    // Neither project pointer owns its project: both were handed over as unique pointers.
    // m_attached is null while no attached project is open.
    AlignProject* m_main = nullptr;
    AlignProject* m_attached = nullptr;
    std::unique_ptr<GUIElement> m_rightPanel;
    std::unique_ptr<GUIElement> m_leftPanel;
};

// Builds a new panel for each row after setting the state directly, so the boxes have to take
// their values from the settings and the logic at creation, not from earlier actions.
TEST_F(TransformationToolMenuTest, ThePanelShowsTheSettingsAndOnlyTheChoicesOfOpenProjects)
{
    struct Case {
        const char* what;
        bool attached;
        bool teleport;
        int mode;
        const char* checkedBox;
    };
    // The order of the rows matters: the attached project is opened at the first row that wants it
    // and stays open, so rows without one have to come first.
    const Case cases[] = {
        {"main only, teleport on", false, true, 0, "point_checkbox_0"},
        {"main only, teleport off, mesh mode", false, false, 1, "point_checkbox_1"},
        {"both projects, volume mode", true, true, 2, "point_checkbox_2"},
    };
    for (const Case& c : cases) {
        if (c.attached && !m_attached)
            OpenAttached(PhantomPlacement({1.0f, 0.5f, 1.2f}, 0.0f, 0.3f));
        ConfigManager::SetBoolVariable("enableTeleport", c.teleport);
        RightLogic()->SetPointSetMode(c.mode);
        const std::unique_ptr<GUIElement> panel = RightMenu()->CreateMenu();
        ASSERT_NE(panel, nullptr) << c.what;
        EXPECT_EQ(Checked(panel, "teleport_checkbox"), c.teleport) << c.what;
        EXPECT_TRUE(Checked(panel, c.checkedBox)) << c.what;
        EXPECT_EQ(RightMenu()->GetSelectedPointCheckbox(), c.checkedBox) << c.what;
        EXPECT_NE(Box(panel, "point_checkbox_0"), nullptr) << c.what;
        EXPECT_NE(Box(panel, "point_checkbox_1"), nullptr) << c.what;
        EXPECT_NE(panel->FindElement("mesh_point_set_label"), nullptr) << c.what;
        // The volume choice needs two projects to align, so its box and its label must both be
        // there exactly when an attached project is open.
        EXPECT_EQ(Box(panel, "point_checkbox_2") != nullptr, c.attached) << c.what;
        EXPECT_EQ(panel->FindElement("volume_point_set_label") != nullptr, c.attached) << c.what;
        EXPECT_NE(Box(panel, "project_checkbox"), nullptr) << c.what;
    }
}

// An action changes its own hand at once but only leaves a request for the other hand, which that
// hand carries out and clears in its own update. The checks before and after each frame pin down
// this delay.
TEST_F(TransformationToolMenuTest, SwitchingOneHandIntoAModeEndsTheOtherHandsModeOnItsNextFrame)
{
    OpenAttached(PhantomPlacement({1.0f, 0.5f, 1.2f}, 0.0f, 0.3f));
    BuildPanels();
    Act(RightMenu(), "enable_point_set", "2");
    EXPECT_EQ(RightLogic()->GetPointSetMode(), TransformationTool::kVolumePointSet);
    EXPECT_TRUE(Checked(m_rightPanel, "point_checkbox_2"));
    EXPECT_FALSE(Checked(m_rightPanel, "point_checkbox_0"));
    Frames(1);

    // The left hand takes the mesh point set: the right hand's mode and box
    // follow on its next frame, not before.
    Act(LeftMenu(), "enable_point_set", "1");
    EXPECT_EQ(LeftLogic()->GetPointSetMode(), TransformationTool::kMeshPointSet);
    EXPECT_TRUE(Menu::GetRequests().resetRightMode);
    EXPECT_TRUE(Menu::GetRequests().resetRightCheckbox);
    EXPECT_EQ(RightLogic()->GetPointSetMode(), TransformationTool::kVolumePointSet);
    Frames(1);
    EXPECT_EQ(RightLogic()->GetPointSetMode(), TransformationTool::kPointSetOff);
    EXPECT_TRUE(Checked(m_rightPanel, "point_checkbox_0"));
    EXPECT_FALSE(Checked(m_rightPanel, "point_checkbox_2"));
    EXPECT_EQ(RightMenu()->GetSelectedPointCheckbox(), "point_checkbox_0");
    // The request must be used up; left standing, it would also end the next mode chosen for the
    // right hand.
    EXPECT_FALSE(Menu::GetRequests().resetRightMode);
    // The left hand keeps its mode.
    EXPECT_EQ(LeftLogic()->GetPointSetMode(), TransformationTool::kMeshPointSet);
    EXPECT_TRUE(Checked(m_leftPanel, "point_checkbox_1"));

    // Values that select no mode end this hand's mode without a request.
    for (const char* value : {"0", "7", "x1", "", "1.5"}) {
        // Mode 1 is switched on first so that each value has a mode to end. Values such as "1.5"
        // matter because a parser that stops at the first unreadable character would take it as 1
        // and keep the mesh mode.
        Act(LeftMenu(), "enable_point_set", "1");
        // Switching mode 1 on has just raised the request for the right hand. Without this reset
        // the last check of the loop would see that one, not the effect of the bad value.
        Menu::GetRequests() = Menu::Requests();
        Act(LeftMenu(), "enable_point_set", value);
        EXPECT_EQ(LeftLogic()->GetPointSetMode(), TransformationTool::kPointSetOff) << value;
        EXPECT_TRUE(Checked(m_leftPanel, "point_checkbox_0")) << value;
        EXPECT_FALSE(Checked(m_leftPanel, "point_checkbox_1")) << value;
        EXPECT_FALSE(Menu::GetRequests().resetRightMode) << value;
    }
}

// Follows the size of the shared list through four steps: the same mode again keeps it, clearing
// empties it, a new pair fills it, and another mode empties it.
TEST_F(TransformationToolMenuTest, AModeAskedForAgainKeepsItsPointsAndANewModeClearsThem)
{
    OpenAttached(PhantomPlacement({1.0f, 0.5f, 1.2f}, 0.0f, 0.3f));
    BuildPanels();
    Act(RightMenu(), "enable_point_set", "2");
    PlaceFeaturePairs(1);
    // The list holds one open entry behind the complete pairs: one pair gives size 2, and an empty
    // set has size 1, not 0.
    ASSERT_EQ(TransformationTool::GetPointPairs().size(), 2u);
    Act(RightMenu(), "enable_point_set", "2");
    EXPECT_EQ(TransformationTool::GetPointPairs().size(), 2u);
    Act(RightMenu(), "clear_point_set");
    EXPECT_EQ(TransformationTool::GetPointPairs().size(), 1u);
    // A new pair brings the size back to 2, so that the drop to 1 below can only come from the
    // change of mode.
    PlaceFeaturePairs(1);
    Act(RightMenu(), "enable_point_set", "1");
    EXPECT_EQ(TransformationTool::GetPointPairs().size(), 1u);
}

// Teleport and the project lock are shared values that change at once, while the other panel's box
// is only brought up to date in that hand's next frame. Both directions are tried, right to left
// and left to right.
TEST_F(TransformationToolMenuTest, TeleportAndTheLockReachTheOtherHand)
{
    BuildPanels();
    ASSERT_TRUE(Checked(m_leftPanel, "teleport_checkbox"));
    RadialMenuComponent* rightRadial = RightTool()->GetComponent<RadialMenuComponent>();
    RadialMenuComponent* leftRadial = LeftTool()->GetComponent<RadialMenuComponent>();
    ASSERT_NE(rightRadial, nullptr);
    ASSERT_NE(leftRadial, nullptr);

    Act(RightMenu(), "teleport", "", false);
    EXPECT_FALSE(ConfigManager::GetBoolVariable("enableTeleport"));
    // Both radial up buttons at once; the other panel's box on its frame.
    EXPECT_EQ(rightRadial->GetLabel(RadialMenuComponent::kUp), "");
    EXPECT_EQ(leftRadial->GetLabel(RadialMenuComponent::kUp), "");
    // Still the old state: the setting is already off, but the left hand has not had its frame
    // yet.
    EXPECT_TRUE(Checked(m_leftPanel, "teleport_checkbox"));
    Frames(1);
    EXPECT_FALSE(Checked(m_leftPanel, "teleport_checkbox"));
    // Passing on the teleport setting must leave both dirty flags of the mesh lists unset.
    EXPECT_EQ(m_main->GetMeshManager()->GetAreMeshListsDirty(), std::make_pair(false, false));

    Act(LeftMenu(), "teleport", "", true);
    EXPECT_EQ(rightRadial->GetLabel(RadialMenuComponent::kUp), "Teleport");
    EXPECT_EQ(leftRadial->GetLabel(RadialMenuComponent::kUp), "Teleport");
    Frames(1);
    EXPECT_TRUE(Checked(m_rightPanel, "teleport_checkbox"));

    Act(LeftMenu(), "projectLock", "", true);
    EXPECT_TRUE(TransformationTool::GetProjectLock());
    EXPECT_FALSE(Checked(m_rightPanel, "project_checkbox"));
    Frames(1);
    EXPECT_TRUE(Checked(m_rightPanel, "project_checkbox"));
    EXPECT_FALSE(Menu::GetRequests().refreshRightLock);
    // Besides checking the way from right to left, this leaves the shared lock off for the tests
    // that follow.
    Act(RightMenu(), "projectLock", "", false);
    Frames(1);
    EXPECT_FALSE(Checked(m_leftPanel, "project_checkbox"));
}

// Each row lacks one thing that confirming needs. The expected result is one pulse on the acting
// hand, with the pairs, the mode and the transforms as they were.
TEST_F(TransformationToolMenuTest, ConfirmingWithoutAUsableSetOnlyBuzzes)
{
    struct Case {
        const char* what;
        int mode;
        size_t pairs;
        bool meshSet;
        bool closeAttached;
        bool collapse;
    };
    const Case cases[] = {
        {"no mode", 0, 4, true, false, false},
        {"three pairs, volume mode", 2, 3, true, false, false},
        {"three pairs, mesh mode", 1, 3, true, false, false},
        {"mesh mode without a mesh set", 1, 4, false, false, false},
        {"volume mode, attached project closed", 2, 4, true, true, false},
        {"volume mode, first points on one spot", 2, 4, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const glm::mat4 attachedPlacement = PhantomPlacement({1.0f, 0.6f, 1.1f}, 30.0f, 0.4f);
        OpenAttached(attachedPlacement);
        if (c.meshSet)
            m_main->GiveSurfaces().SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(0.1f)));
        BuildPanels();
        // The row without a mode starts in mode 2 so that its four pairs can be placed; the mode
        // is switched off afterwards. That way the missing mode, not a lack of points, is what
        // stops the confirmation.
        Act(RightMenu(), "enable_point_set", std::to_string(c.mode == 0 ? 2 : c.mode));
        if (c.mode == TransformationTool::kMeshPointSet) {
            // Both points of a pair lie on the main project here, since the mesh mode aligns
            // surfaces and volume of one project. The factor 0.9 pairs (0.6, 0.5, 0.4) with (0.54,
            // 0.45, 0.36), so an alignment carried out by mistake would show as a changed
            // transform.
            for (size_t i = 0; i < c.pairs; ++i)
                PlacePair(m_main->GetTransformation()->ModelToWorld(kPhantomFeatures[i]),
                          m_main->GetTransformation()->ModelToWorld(kPhantomFeatures[i] * 0.9f));
        } else if (c.collapse) {
            // Four pairs are enough by count, but all the first points share one spot. Points
            // without any extent determine neither a rotation nor a scale, so the set has to be
            // refused for its shape.
            for (size_t i = 0; i < c.pairs; ++i)
                PlacePair(m_attached->GetTransformation()->ModelToWorld(kPhantomFeatures[0]),
                          m_main->GetTransformation()->ModelToWorld(kPhantomFeatures[i]));
        } else {
            PlaceFeaturePairs(c.pairs);
        }
        if (c.mode == 0)
            RightLogic()->SetPointSetMode(0);
        if (c.closeAttached) {
            // Closed only after the points are placed, so the pairs outlive the project they were
            // placed on. The pointer is cleared with it, which also skips the placement check
            // below.
            TheCore().SetAttachedProject(nullptr);
            m_attached = nullptr;
        }
        // A copy, taken after the setup and just before confirming, so that only the confirmation
        // itself can make a difference.
        const Pairs before = TransformationTool::GetPointPairs();
        const glm::mat4 meshSet = c.meshSet ? m_main->GetMeshSetPtr()->GetTransform() : glm::mat4(1.0f);
        Pulses().clear();

        Act(RightMenu(), "confirm_point_set");
        ASSERT_EQ(Pulses().size(), 1u);
        EXPECT_EQ(Pulses()[0], std::make_pair(2.0f, 0));
        EXPECT_EQ(TransformationTool::GetPointPairs().size(), before.size());
        EXPECT_EQ(RightLogic()->GetPointSetMode(), c.mode);
        if (m_attached) {
            EXPECT_TRUE(CloseTo(m_attached->GetTransformation()->GetTransform(), attachedPlacement));
        }
        if (c.meshSet) {
            EXPECT_TRUE(CloseTo(m_main->GetMeshSetPtr()->GetTransform(), meshSet));
        }
        // The pairs are shared and would carry over into the next row, which opens a new attached
        // project.
        RightLogic()->ResetPointSetMode();
        TheCore().SetAttachedProject(nullptr);
        m_attached = nullptr;
    }
}

// Pairs five features as the set shows them with their places under a known transform, then
// expects the set to end up with exactly that transform. Success gives no pulse and ends the mode.
TEST_F(TransformationToolMenuTest, ConfirmingTheMeshSetMovesTheSurfacesOntoTheVolume)
{
    MeshSet& set = m_main->GiveSurfaces();
    const glm::mat4 start = glm::translate(glm::mat4(1.0f), glm::vec3(0.05f, 0.0f, 0.0f));
    set.SetTransform(start);
    BuildPanels();
    Act(RightMenu(), "enable_point_set", "1");
    // The surfaces' features sit where the set's transform shows them; the
    // volume's are turned, scaled and shifted from the bare features.
    const glm::mat4 truth = glm::translate(glm::mat4(1.0f), glm::vec3(0.1f, -0.2f, 0.05f)) *
                            glm::rotate(glm::mat4(1.0f), 0.6f, glm::normalize(glm::vec3(1.0f, 2.0f, 0.5f))) *
                            glm::scale(glm::mat4(1.0f), glm::vec3(1.25f));
    const ITransformation& placement = *m_main->GetTransformation();
    for (size_t i = 0; i < 5; ++i) {
        // The set already shifts by 0.05 along x, so the first feature (0.6, 0.5, 0.4) is clicked
        // at (0.65, 0.5, 0.4). The fit from clicked to wanted points is truth * inverse(start);
        // applied on top of start it gives truth, whereas storing the fit alone would lose the
        // shift.
        const glm::vec3 surface = glm::vec3(start * glm::vec4(kPhantomFeatures[i], 1.0f));
        const glm::vec3 volume = glm::vec3(truth * glm::vec4(kPhantomFeatures[i], 1.0f));
        PlacePair(placement.ModelToWorld(surface), placement.ModelToWorld(volume));
    }
    Pulses().clear();
    Act(RightMenu(), "confirm_point_set");
    EXPECT_TRUE(Pulses().empty());
    // The set's transform now carries the features onto the volume's.
    EXPECT_TRUE(CloseTo(set.GetTransform(), truth, 1e-3f));
    // The acting hand's mode and boxes change within the action itself, with no frame in between.
    EXPECT_EQ(RightLogic()->GetPointSetMode(), TransformationTool::kPointSetOff);
    EXPECT_TRUE(Checked(m_rightPanel, "point_checkbox_0"));
    EXPECT_FALSE(Checked(m_rightPanel, "point_checkbox_1"));
}

// What a reset moves depends on the mode of the hand's logic. The later modes are set directly on
// the logic, so no action of the panel takes part in the choice.
TEST_F(TransformationToolMenuTest, ResettingPutsBackWhatTheModeMovesAndSkipsWhatIsMissing)
{
    OpenAttached(PhantomPlacement({1.0f, 0.6f, 1.1f}, 30.0f, 0.4f));
    const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(0.2f));
    MeshSet& set = m_main->GiveSurfaces();
    set.SetTransform(moved);
    BuildPanels();
    // Mode 0: nothing; mode 1: the main set (the attached project has none).
    Act(RightMenu(), "reset_transformation");
    EXPECT_TRUE(CloseTo(set.GetTransform(), moved));
    RightLogic()->SetPointSetMode(TransformationTool::kMeshPointSet);
    Act(RightMenu(), "reset_transformation");
    EXPECT_TRUE(CloseTo(set.GetTransform(), glm::mat4(1.0f)));

    // Mode 2: both placements back to their default, marked dirty.
    const glm::mat4 mainBefore = m_main->GetTransformation()->GetTransform();
    const glm::mat4 attachedBefore = m_attached->GetTransformation()->GetTransform();
    // Both flags are cleared first, so that finding them set afterwards can only be the work of
    // the reset.
    m_main->SetIsTransformationDirty(false);
    m_attached->SetIsTransformationDirty(false);
    RightLogic()->SetPointSetMode(TransformationTool::kVolumePointSet);
    Act(RightMenu(), "reset_transformation");
    EXPECT_FALSE(CloseTo(m_main->GetTransformation()->GetTransform(), mainBefore));
    EXPECT_FALSE(CloseTo(m_attached->GetTransformation()->GetTransform(), attachedBefore));
    EXPECT_TRUE(m_main->GetIsTransformationDirty());
    EXPECT_TRUE(m_attached->GetIsTransformationDirty());
}

TEST_F(TransformationToolMenuTest, SavingLeavesUnmovedSurfacesAloneAndKeepsMovedOnesWithoutAFile)
{
    MeshSet& set = m_main->GiveSurfaces();
    // The test keeps its own share of the mesh, so it can read the transform after handing the
    // mesh to the set.
    auto mesh = std::make_shared<SurfaceMesh>("surface");
    set.AddMesh(mesh);
    const glm::mat4 own = glm::translate(glm::mat4(1.0f), glm::vec3(0.3f, 0.0f, 0.0f));
    BuildPanels();

    // The set's transform undone by the mesh's own: exactly the identity.
    set.SetTransform(glm::mat4(1.0f));
    Act(RightMenu(), "save_surface_alignment");
    // Compared exactly, not with CloseTo: surfaces that have not moved must keep their matrices
    // untouched, without even a rounding error.
    EXPECT_EQ(mesh->GetTransform(), glm::mat4(1.0f));
    EXPECT_EQ(set.GetTransform(), glm::mat4(1.0f));

    // A moved surface of a project without a file keeps its transforms:
    // nothing can carry the alignment.
    mesh->SetTransform(own);
    // The mesh shifts by 0.3 along x, and the set by -0.3 along x and 0.1 along y. Together they
    // leave a shift of 0.1 along y, so the surface counts as moved although the x parts cancel.
    set.SetTransform(glm::inverse(own) * glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.1f, 0.0f)));
    const glm::mat4 setBefore = set.GetTransform();
    Act(RightMenu(), "save_surface_alignment");
    EXPECT_EQ(mesh->GetTransform(), own);
    EXPECT_EQ(set.GetTransform(), setBefore);

    // Without a mesh set nothing happens, and nothing breaks.
    m_main->GiveSurfaces();
    Act(RightMenu(), "save_surface_alignment");
}

TEST_F(TransformationToolMenuTest, ClosingTheMenuEndsTheModeAndClearsThePointSet)
{
    OpenAttached(PhantomPlacement({1.0f, 0.6f, 1.1f}, 30.0f, 0.4f));
    BuildPanels();
    Act(RightMenu(), "enable_point_set", "2");
    PlaceFeaturePairs(2);
    // Raised by hand to stand for a request still waiting when the menu closes; the last check
    // expects the closing to withdraw it.
    Menu::GetRequests().resetLeftMode = true;
    RightMenu()->ResetMenu();
    EXPECT_EQ(RightLogic()->GetPointSetMode(), TransformationTool::kPointSetOff);
    // Two complete pairs made the size 3; only the open entry is left after closing.
    EXPECT_EQ(TransformationTool::GetPointPairs().size(), 1u);
    EXPECT_FALSE(TransformationTool::IsAwaitingSecondPoint());
    EXPECT_EQ(RightMenu()->GetSelectedPointCheckbox(), "point_checkbox_0");
    EXPECT_FALSE(Menu::GetRequests().resetLeftMode);
}

// Calls the drawing directly for each state and reads back what it put into the renderer. The
// sphere is red before a first point and blue before a second, and it is left out without a mode
// or while capturing.
TEST_F(TransformationToolMenuTest, TheTipSphereShowsTheColourOfTheNextPoint)
{
    OpenAttached(PhantomPlacement({1.0f, 0.6f, 1.1f}, 30.0f, 0.4f));
    const glm::vec3 tip(0.2f, 0.4f, 1.0f);
    struct Case {
        const char* what;
        int mode;
        bool awaiting;
        bool capturing;
        bool sphere;
        glm::ivec3 colour;
    };
    const Case cases[] = {
        {"no mode", 0, false, false, false, {}},
        {"first point next", 2, false, false, true, {255, 0, 0}},
        {"second point next", 2, true, false, true, {0, 0, 255}},
        {"mesh mode", 1, false, false, true, {255, 0, 0}},
        {"capturing a video", 2, false, true, false, {}},
    };
    GeometryRenderer& renderer = *TheCore().GetGeometryRenderer();
    for (const Case& c : cases) {
        RightLogic()->SetPointSetMode(c.mode);
        // The point set is shared, so the first point left pending by the row before would
        // otherwise turn the next sphere blue.
        TransformationTool::ClearPointSet();
        if (c.awaiting) {
            MoveTipTo(m_attached->GetTransformation()->ModelToWorld(kPhantomFeatures[0]));
            // Adds the point directly, without a click or a frame, so nothing else is drawn or
            // updated between the setup and the check.
            RightLogic()->AddPoint(m_vr->Right());
        }
        TheCore().GetKeyFrameManager()->SetIsCapturing(c.capturing);
        MoveTipTo(tip);
        // Emptied just before the call, so the count below covers only what DrawPointerTip adds.
        renderer.Clear(false);
        RightScene()->DrawPointerTip();
        ASSERT_EQ(renderer.GetSphereIndices().size(), c.sphere ? 1u : 0u) << c.what;
        if (!c.sphere)
            continue;
        // The sphere is the only thing drawn since the clearing, so the last vertex is the one
        // carrying its centre, size and colour.
        const GlowVertex& v = renderer.GetVertices().back();
        EXPECT_TRUE(CloseTo(glm::vec3(v.x, v.y, v.z), tip, 1e-5f)) << c.what;
        EXPECT_FLOAT_EQ(v.size, 0.0035f) << c.what;
        EXPECT_EQ(glm::ivec3(v.r, v.g, v.b), c.colour) << c.what;
    }
}

// Two complete pairs and a third first point give 1, 2, 3 on the attached project but only 1, 2 on
// the main one, as the third second point is not placed yet.
TEST_F(TransformationToolMenuTest, PointsAreNumberedFromOneWithThePendingFirstPointNext)
{
    OpenAttached(PhantomPlacement({1.0f, 0.6f, 1.1f}, 30.0f, 0.4f));
    BuildPanels();
    Act(RightMenu(), "enable_point_set", "2");
    PlaceFeaturePairs(2);
    MoveTipTo(m_attached->GetTransformation()->ModelToWorld(kPhantomFeatures[2]));
    Frames(1);
    Click();
    // Takes the tip far away from both phantoms before the frame whose billboards are read.
    MoveTipTo(glm::vec3(0.0f, 3.0f, 0.0f));
    Frames(1);
    // The labels cached for " 1 " .. " 3 " are the textures the billboards
    // show: first points on the attached project, second points on the main.
    LabelTextureFactory& labels = *TheCore().GetLabelTextureFactory();
    const auto texture = [&labels](int number) {
        // The text with its spaces, the colours and the size have to match those the tool asks
        // for; any difference would give another texture, and no billboard would be recognised.
        return labels.GetTexture(" " + std::to_string(number) + " ", glm::vec4(255.0f), glm::vec4(0, 0, 0, 1), 0,
                                 glm::ivec2(15, 13), false);
    };
    // The point labels among the billboards of each project, in order.
    const auto numbers = [&texture](const GeometryRenderer& renderer) {
        // Tries numbers up to 4, one more than expected, so that a surplus label would appear in
        // the result instead of being passed over.
        std::vector<int> shown;
        for (const TexturedPrimitive& billboard : renderer.GetBillboards())
            for (int number = 1; number <= 4; ++number)
                if (billboard.texture == texture(number)) {
                    shown.push_back(number);
                    // The first two values are the label's size, the last two its halves in whole
                    // numbers: 15 / 2 = 7 and 13 / 2 = 6.
                    EXPECT_EQ(billboard.textureTransform, glm::ivec4(15, 13, 7, 6)) << number;
                }
        return shown;
    };
    EXPECT_EQ(numbers(*m_attached->GetGrFront()), std::vector<int>({1, 2, 3}));
    EXPECT_EQ(numbers(*m_main->GetGrFront()), std::vector<int>({1, 2}));
}

// The whole path in volume mode, from the menu action through eight trigger clicks to the
// confirmation, checked by where the features of both phantoms end up in the world.
TEST_F(TransformationToolMenuTest, FourScriptedPairsAlignTheAttachedPhantomOntoTheMain)
{
    // Differs from the main placement in position, angle and scale, so the alignment has to solve
    // for all three: it turns the phantom back by 30 degrees and shrinks it by 0.3 / 0.45, about
    // 0.67.
    OpenAttached(PhantomPlacement({0.9f, 0.8f, 1.0f}, 30.0f, 0.45f));
    BuildPanels();
    ActionSpy spy;
    TheCore().GetEventManager()->Subscribe<SB::BasicEvents::GUIAction>(&spy, 0xFF);

    Act(RightMenu(), "enable_point_set", "2");
    PlaceFeaturePairs(4);
    // Four complete pairs and the open entry. Four is the smallest count these tests see accepted;
    // three are refused.
    ASSERT_EQ(TransformationTool::GetPointPairs().size(), 5u);
    ASSERT_TRUE(TransformationTool::HasEnoughPointPairs());
    Pulses().clear();
    Act(RightMenu(), "confirm_point_set");
    // The spy is a local object, so the event manager must not keep its address beyond this test.
    TheCore().GetEventManager()->Unsubscribe<SB::BasicEvents::GUIAction>(&spy);

    EXPECT_TRUE(Pulses().empty());
    // Searched for by name, because the spy also records whatever other actions were sent while
    // the points were placed.
    const auto toggle = std::find_if(spy.actions.begin(), spy.actions.end(), [](const SB::BasicEvents::GUIAction& a) {
        return a.action == "ToggleSelection";
    });
    ASSERT_NE(toggle, spy.actions.end());
    EXPECT_EQ(toggle->argument, "2");
    // Checks all five features although only four were clicked. The fifth shows that the whole
    // phantom was carried over, not just the points used for the fit.
    for (const glm::vec3& feature : kPhantomFeatures)
        EXPECT_TRUE(CloseTo(m_attached->GetTransformation()->ModelToWorld(feature),
                         m_main->GetTransformation()->ModelToWorld(feature), 1e-3f));
    EXPECT_TRUE(m_attached->GetIsTransformationDirty());
    EXPECT_EQ(RightLogic()->GetPointSetMode(), TransformationTool::kPointSetOff);
    EXPECT_TRUE(Checked(m_rightPanel, "point_checkbox_0"));
    EXPECT_FALSE(Checked(m_rightPanel, "point_checkbox_2"));
}

} // namespace
} // namespace LumivoxTest
