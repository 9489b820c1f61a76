// The cut plane tool's logic as a user works it: the trigger places a cut
// or a slab along the controller, the radial menu's actions, the outlines
// of the cuts, the wheel's slab width and the pointer pose of WindowsMR
// controllers.
#include "CutPlaneToolTestSupport.h"

#include "support/KeyFrameMarker.h"
#include "support/SharedWorldFields.h"

#include "gui/CheckBox.h"
#include "gui/Label.h"
#include "multiplayer/MultiplayerClient.h"
#include "narration/KeyFrameManager.h"
#include "narration/ITrack.h"
#include "render/GeometryRenderer.h"
#include "render/UserGeometrySync.h"
#include "volumerender/DataSliceRenderer.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace LumivoxTest {
namespace {

const glm::vec3 kLogicUp(0.0f, 0.0f, 1.0f);

class CutPlaneLogicTest : public CutPlaneToolTest {
protected:
    std::vector<glm::vec4> SharedPlanes()
    {
        return SharedCutplanes(m_app.GetCore()->GetMultiplayerClient()->GetWorldState());
    }
    const std::vector<std::pair<float, int>>& Pulses() { return m_vr->Right()->pulses; }
    // The outline vertices in the project's front batch.
    std::vector<GlowVertex> OutlineVertices()
    {
        std::vector<GlowVertex> outline;
        for (const GlowVertex& v : m_project->GetGrFront()->GetVertices())
            if (v.size == CutPlane::kOutlineSize)
                outline.push_back(v);
        return outline;
    }
    // Holds the trigger for a frame with the controller at `world`.
    void CutAt(const glm::vec3& world)
    {
        MoveControllerTo(world);
        Press(kTrigger);
        Frames(2);
        Release(kTrigger);
        Frames(1);
    }
};

TEST_F(CutPlaneLogicTest, HoldingTheTriggerCutsAwayWhatIsAboveTheController)
{
    const glm::vec3 centre = BoxCentreWorld();
    const int slot = Octree().GetCurrentPlaneIndex();
    Press(kTrigger);
    Frames(2);
    EXPECT_TRUE(Logic()->GetTriggerHeld());
    ASSERT_NE(Octree().GetPlaneList()[slot], glm::vec4(0.0f));
    EXPECT_TRUE(Kept(centre - 0.1f * kLogicUp));
    EXPECT_FALSE(Kept(centre + 0.1f * kLogicUp));
    EXPECT_EQ(SharedPlanes(), Octree().GetPlaneList());

    // The plane follows the controller while the trigger is held...
    MoveControllerTo(centre + 0.05f * kLogicUp);
    Frames(1);
    EXPECT_TRUE(Kept(centre + 0.03f * kLogicUp));
    // ...and stays where it was let go.
    Release(kTrigger);
    Frames(1);
    EXPECT_FALSE(Logic()->GetTriggerHeld());
    MoveControllerTo(centre - 0.2f * kLogicUp);
    Frames(2);
    EXPECT_TRUE(Kept(centre + 0.03f * kLogicUp));
    EXPECT_EQ(Octree().GetCurrentPlaneIndex(), slot);
}

TEST_F(CutPlaneLogicTest, SlabClippingKeepsOnlyALayerOfTheSlabWidthBelowTheController)
{
    SetSetting("useSlabClippingR", true);
    const glm::vec3 centre = BoxCentreWorld();
    Press(kTrigger);
    Frames(2);
    EXPECT_TRUE(m_project->GetIsSlabSet());
    EXPECT_FALSE(Kept(centre + 0.02f * kLogicUp));
    EXPECT_TRUE(Kept(centre - 0.02f * kLogicUp));
    EXPECT_TRUE(Kept(centre - 0.08f * kLogicUp));
    EXPECT_FALSE(Kept(centre - 0.12f * kLogicUp));
}

TEST_F(CutPlaneLogicTest, TheWheelNarrowsTheSlabAndTheHeldSlabFollows)
{
    SetSetting("useSlabClippingR", true);
    const glm::vec3 centre = BoxCentreWorld();
    Press(kTrigger);
    Frames(2);
    ASSERT_TRUE(Kept(centre - 0.08f * kLogicUp));
    // The finger circles counter-clockwise on the touchpad: the wheel's item
    // goes up, each item narrowing the slab by a millimetre.
    float angle = 0.0f;
    m_vr->Right()->SetThumb(0.9f, 0.0f, VRController::kTouched);
    m_vr->Queue(ScriptedVR::Touch, true, kTouchpad);
    Frames(1);
    int steps = 0;
    for (int i = 0; i < 60; ++i) {
        const int before = Scene()->GetCurrentItem();
        angle += 0.1f;
        m_vr->Right()->SetThumb(0.9f * std::cos(angle), 0.9f * std::sin(angle), VRController::kTouched);
        Frames(1);
        steps += Scene()->GetCurrentItem() != before;
    }
    ASSERT_GT(steps, 10);
    const float width = ConfigManager::GetFloatVariable("slabWidthR");
    EXPECT_NEAR(width, 0.1f - 0.001f * static_cast<float>(steps), 1e-4f);
    // The held slab has the new width.
    EXPECT_TRUE(Kept(centre - (width - 0.005f) * kLogicUp));
    EXPECT_FALSE(Kept(centre - (width + 0.005f) * kLogicUp));
}

TEST_F(CutPlaneLogicTest, TheRadialActionsStepResetAndToggle)
{
    std::unique_ptr<GUIElement> panel = Menu()->CreateMenu();
    ASSERT_NE(panel, nullptr);

    // Up: the next cut plane, with a pulse.
    const int slot = Octree().GetCurrentPlaneIndex();
    RadialClick(0.0f, 0.9f);
    EXPECT_EQ(Octree().GetCurrentPlaneIndex(), (slot + 1) % 10);
    ASSERT_FALSE(Pulses().empty());
    EXPECT_EQ(Pulses().back(), std::make_pair(CutPlane::kPulse, 0));

    // Left: every cut goes, and the session hears of ten free planes.
    CutAt(BoxCentreWorld());
    ASSERT_FALSE(Kept(BoxCentreWorld() + 0.1f * kLogicUp));
    m_vr->Right()->pulses.clear();
    RadialClick(-0.9f, 0.0f);
    EXPECT_TRUE(Kept(BoxCentreWorld() + 0.1f * kLogicUp));
    EXPECT_EQ(SharedPlanes(), std::vector<glm::vec4>(10, glm::vec4(0.0f)));
    EXPECT_EQ(std::count(Pulses().begin(), Pulses().end(), std::make_pair(CutPlane::kPulse, 0)), 1);

    // Right: slab clipping on, shown in the menu and on the button.
    RadialClick(0.9f, 0.0f);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("useSlabClippingR"));
    EXPECT_FALSE(ConfigManager::GetBoolVariable("useSlabClippingL"));
    EXPECT_TRUE(dynamic_cast<CheckBox*>(panel->FindElement("slab_clipping_checkbox"))->IsChecked());
    EXPECT_EQ(Radial()->GetLabel(RadialMenuComponent::kRight), "Use Plane Cuts");
    // Down: the patch on.
    RadialClick(0.0f, -0.9f);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("showPatchR"));
    EXPECT_TRUE(dynamic_cast<CheckBox*>(panel->FindElement("show_patch_checkbox"))->IsChecked());
    EXPECT_EQ(Radial()->GetLabel(RadialMenuComponent::kDown), "Hide Raw Data Patch");
    Logic()->TogglePatch();
    EXPECT_EQ(Radial()->GetLabel(RadialMenuComponent::kDown), "Show Raw Data Patch");
}

TEST_F(CutPlaneLogicTest, ACutRecordsTheCoveringWorldStateKeyFrameAgain)
{
    KeyFrameManager& keyFrames = *m_app.GetCore()->GetKeyFrameManager();
    StateSync::WorldState& world = m_app.GetCore()->GetWorldState();
    LumivoxTest::StandOnWorldStateKeyFrame(keyFrames, world, 1200, 300, [this] { Frames(1); });
    keyFrames.SetTime(1500, false); // past the hold
    Frames(1);
    LumivoxTest::MarkWorldState(world);
    CutAt(BoxCentreWorld());
    EXPECT_FALSE(LumivoxTest::KeyFrameHoldsMarker(keyFrames, 1200));
    keyFrames.SetTime(1200, false);
    Frames(1);
    LumivoxTest::MarkWorldState(world);
    CutAt(BoxCentreWorld());
    EXPECT_TRUE(LumivoxTest::KeyFrameHoldsMarker(keyFrames, 1200));
    EXPECT_EQ(keyFrames.GetWorldStateTrack()->GetKeyFrameTimes(), (std::map<int, int>{{1200, 300}}));
}

TEST_F(CutPlaneLogicTest, TheCurrentCutIsOutlinedInDashesOfItsColourUnlessKeyFramesAreCaptured)
{
    Frames(1);
    EXPECT_TRUE(OutlineVertices().empty()) << "a free slot has no outline";
    CutAt(BoxCentreWorld());
    UserGeometrySync& shared = *m_app.GetCore()->GetUserGeometrySync();
    shared.ClearGeometryString();
    // What the frame recorded, as its send step takes it.
    std::string recorded;
    m_app.SetFrameStepObserver([&](const char* step) {
        if (std::string(step) == "user geometry exchanged")
            recorded = shared.GetGeometryString();
    });
    Frames(1);
    m_app.SetFrameStepObserver({});
    // A rectangle across the box: each edge of length L is ceil(L / 2d)
    // dashes of two vertices, d the model length of 5 cm.
    const Box box = Placement().GetBox();
    const glm::vec3 size = box.max - box.min;
    const float dash = Placement().WorldLengthToModel(CutPlane::kDashWorld);
    const int expected = 2 * (2 * static_cast<int>(std::ceil(size.x / (2 * dash))) +
                              2 * static_cast<int>(std::ceil(size.y / (2 * dash))));
    const std::vector<GlowVertex> outline = OutlineVertices();
    EXPECT_EQ(static_cast<int>(outline.size()), expected);
    const glm::vec4 colour = Colours().GetColor(Octree().GetCurrentPlaneIndex());
    for (const GlowVertex& v : outline) {
        EXPECT_EQ(glm::ivec4(v.r, v.g, v.b, v.a), glm::ivec4(colour));
        EXPECT_NEAR(v.z, 0.5f * (box.min.z + box.max.z), 1e-3f * size.z);
    }
    // The other users get every dash at its place in the world.
    const glm::vec3 first = Placement().ModelToWorld(glm::vec3(outline[0].x, outline[0].y, outline[0].z));
    char text[96];
    std::snprintf(text, sizeof(text), "%.3f,%.3f,%.3f,0.003,%d,%d,%d,%d;", first.x, first.y, first.z,
                  static_cast<int>(colour.r), static_cast<int>(colour.g), static_cast<int>(colour.b),
                  static_cast<int>(colour.a));
    EXPECT_NE(recorded.find(text), std::string::npos) << recorded.substr(0, 200);
    int strips = 0;
    for (size_t at = recorded.find("0.003,"); at != std::string::npos; at = recorded.find("0.003,", at + 1))
        ++strips;
    EXPECT_EQ(strips, expected) << "every vertex of every dash";

    // Only the current cut: the next slot is free.
    Logic()->NextCutplane();
    Frames(1);
    EXPECT_TRUE(OutlineVertices().empty());
    Logic()->SetShowAllPlanes(true);
    Frames(1);
    EXPECT_EQ(static_cast<int>(OutlineVertices().size()), expected);

    m_app.GetCore()->GetKeyFrameManager()->SetIsCapturing(true);
    Frames(1);
    EXPECT_TRUE(OutlineVertices().empty());
}

TEST_F(CutPlaneLogicTest, SnappingTurnsATiltedCutOntoTheNearestAxis)
{
    // Tilted 10 degrees about the controller's pointing axis.
    const glm::mat4 level = m_vr->Right()->GetOrientation();
    m_vr->Right()->SetOrientation(level * glm::rotate(glm::mat4(1.0f), glm::radians(10.0f), glm::vec3(0, 0, 1)));
    CutAt(BoxCentreWorld());
    const glm::vec3 tilted(Octree().GetPlaneList()[Octree().GetCurrentPlaneIndex()]);
    EXPECT_GT(std::fabs(tilted.x), 0.1f);

    SetSetting("snapToAxis", true);
    Logic()->SetSnapToAxis(true);
    CutAt(BoxCentreWorld());
    const glm::vec4 snapped = Octree().GetPlaneList()[Octree().GetCurrentPlaneIndex()];
    EXPECT_EQ(glm::vec3(snapped), glm::vec3(0.0f, 0.0f, -1.0f));
    EXPECT_NEAR(Side(snapped, ToModel(BoxCentreWorld())), 0.0f, 1e-4f);
}

TEST_F(CutPlaneLogicTest, WithThePatchShownThePlaneGoesThroughThePatchInFrontOfTheController)
{
    SetSetting("showPatchR", true);
    const glm::vec3 at = BoxCentreWorld();
    const float v = Placement().GetScale() * 0.2f / Placement().GetNormalizingScale();
    DataSliceRenderer& slices = *m_project->GetDataSliceRenderer();
    const size_t corners = slices.GetVertices().size();
    Press(kTrigger);
    Frames(2);
    // Level and pointing along +y: in front is +y, left is -x.
    EXPECT_LT(glm::distance(Logic()->GetPlanePoint(), at + glm::vec3(-(0.02f + v / 2), 0.02f + v / 2, 0.0f)), 1e-4f);
    EXPECT_GT(slices.GetVertices().size(), corners) << "the patch is shown as a data slice";

    // With the orthogonal patches the octree's slice views show it instead.
    Octree().SetSliceViews(true);
    const size_t before = slices.GetVertices().size();
    Frames(1);
    EXPECT_EQ(slices.GetVertices().size(), before);
    EXPECT_LT(glm::distance(Octree().GetSliceViewCenter(), ToModel(Logic()->GetPlanePoint())), 1e-4f);
    EXPECT_FLOAT_EQ(Octree().GetSliceViewScale(), v);
}

// A controller whose pointer pose lies 10 cm beside its tracked pose.
class PointerController : public ScriptedController {
public:
    PointerController() : ScriptedController(true) {}
    glm::vec3 GetPosition() const override { return GetTrackedPosition() + glm::vec3(0.1f, 0.0f, 0.0f); }
};

TEST_F(CutPlaneLogicTest, WindowsMRControllersPlaceThePlaneAtTheirPointerPose)
{
    auto controller = std::make_shared<PointerController>();
    controller->SetOrientation(m_vr->Right()->GetOrientation());
    const glm::vec3 at = BoxCentreWorld();
    controller->SetPosition(at);
    controller->buttons[kTrigger] = VRController::kPressed | VRController::kTouched;
    for (const auto& [model, pointer] : {std::pair{"WindowsMR: 0x045E/0x066A/0/1", true},
                                         std::pair{"WindowsMR: 0x045E/0x066A/0/2", true},
                                         std::pair{"Knuckles", false}}) {
        SCOPED_TRACE(model);
        UseHeadSet(*m_app.GetCore(), VendorVR::OtherVendor, model);
        RightTool()->m_controller = controller;
        Logic()->OnButtonPress(controller, nullptr, kTrigger);
        Logic()->Update(kFrame);
        const glm::vec3 expected = pointer ? at + glm::vec3(0.1f, 0.0f, 0.0f) : at;
        EXPECT_LT(glm::distance(Logic()->GetPlanePoint(), expected), 1e-5f);
        EXPECT_LT(glm::distance(Logic()->GetPlaneNormal(), -kLogicUp), 1e-5f);
    }
}

TEST_F(CutPlaneLogicTest, ATriggerReleaseLostOnTheVirtualDisplayEndsTheCut)
{
    Press(kTrigger);
    Frames(2);
    ASSERT_TRUE(Logic()->GetTriggerHeld());
    // The release never reaches the tool, but the trigger is up: only the
    // virtual display takes it for a release.
    m_vr->Right()->buttons[kTrigger] = VRController::kTouched;
    VRSelector& selector = *m_app.GetCore()->GetVRSelector();
    selector.SetCurrentState(VRSelector::kOff);
    Logic()->Update(kFrame);
    EXPECT_TRUE(Logic()->GetTriggerHeld());
    selector.SetCurrentState(VRSelector::kOpenVR);
    Logic()->Update(kFrame);
    EXPECT_FALSE(Logic()->GetTriggerHeld());
}

} // namespace
} // namespace LumivoxTest
