// The remote slice tool's logic and scene driven call by call over a volume
// project whose DVID grabber records what it is asked: where a slice is
// placed and where the local volume is cut, for controller poses and
// project placements worked out by hand; following the hand and freezing,
// frame by frame; hiding by a long touch; the wheel's steps.
#include "RenderTestSupport.h"

#include "support/GLContextFixture.h"
#include "support/RecordingCore.h"
#include "support/RecordingDVIDGrabber.h"
#include "support/ScriptedVR.h"
#include "tools/chain/ChainTestSupport.h"

#include "tools/Tool.h"
#include "tools/scenetools/DVIDSliceTool.h"

#include "app/vrscene/VRSelector.h"
#include "foundation/ConfigManager.h"
#include "foundation/VRWorldTransform.h"
#include "projects/VoxelProject.h"
#include "render/GLContextLoss.h"
#include "volumerender/UserCoordinateFrameTransformation.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace LumivoxTest {
namespace {

constexpr int kSliceTrigger = VRController::TriggerButton;
constexpr int kSliceTouchpad = VRController::TouchpadButton;
constexpr float kHalfPi = 1.57079633f;

// A volume project without a volume, placed at `at` with a uniform scale.
class SliceProject : public VoxelProject {
public:
    SliceProject(IProjectCore* core, const glm::vec3& at, float scale) : VoxelProject(core, false)
    {
        m_transformation = std::make_unique<UserCoordinateFrameTransformation>();
        m_transformation->SetPosition(at);
        m_transformation->SetScale(scale);
    }
};

void ExpectNear(const glm::vec3& actual, const glm::vec3& expected, const std::string& what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-4f) << what << " [" << i << "]";
}

void ExpectNear(const glm::vec4& actual, const glm::vec4& expected, const std::string& what)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-4f) << what << " [" << i << "]";
}

// A slice is asked for in the project's voxel coordinates: the model point k
// less the data box's lower corner, and half a voxel so that k's voxel is
// the one sampled. The tests' projects keep the default box, -1 to 1.
glm::vec3 VoxelsOf(const glm::vec3& k, const UserCoordinateFrameTransformation& placement = {})
{
    return k - placement.GetBox().min - glm::vec3(0.5f);
}

// The chain tests' resources come first (the tool list of this program);
// the project lives on a recording core of its own.
class DVIDSliceToolTest : public ChainTest {
protected:
    void SetUp() override
    {
        m_context = std::make_unique<OffscreenGLContext>();
        ASSERT_TRUE(m_context->Valid() && m_context->MakeCurrent()) << m_context->Error();
        ChainTest::SetUp();
        // Nothing cached for another context may be used in this one.
        SB::NotifyContextLost();
        RenderResources::Get();
        m_recording = std::make_unique<RecordingCore>();
        m_tool = std::make_unique<Tool>(m_recording.get(), "DVIDSliceTool");
        m_tool->m_controller = m_vr.Right();
        m_tool->m_isRight = true;
        m_logic = m_tool->AddComponent<DVIDSliceToolLogic>();
        m_scene = m_tool->AddComponent<DVIDSliceToolScene>();
        m_scene->Init(pugi::xml_node());
        m_vr.Right()->SetOrientation(glm::mat4(1.0f));
        m_vr.Right()->SetPosition(glm::vec3(0.0f));
        ConfigManager::SetIntVariable("sliceSizeR", 256);
        ConfigManager::SetIntVariable("sliceDistR", 0);
        ConfigManager::SetIntVariable("sliceSizeL", 256);
        ConfigManager::SetIntVariable("sliceDistL", 0);
    }
    void TearDown() override
    {
        m_tool.reset();
        m_recording.reset();
        ChainTest::TearDown();
        SB::NotifyContextLost();
        m_context.reset();
    }

    // Opens the project: at the origin, 100 voxels a world unit, unless told.
    SliceProject* Open(const glm::vec3& at = glm::vec3(0.0f), float scale = 0.01f, bool configured = true)
    {
        auto project = std::make_unique<SliceProject>(m_recording.get(), at, scale);
        m_project = project.get();
        m_recording->SetProject(std::move(project));
        Grabber().SetConfigured(configured);
        return m_project;
    }
    RecordingDVIDGrabber& Grabber() { return RecordingDVIDGrabber::Of(m_project->GetDVIDGrabber()); }
    bool Press(int button) { return m_logic->OnButtonPress(m_vr.Right(), nullptr, button); }
    bool Release(int button) { return m_logic->OnButtonRelease(m_vr.Right(), nullptr, button); }
    void Frame(float seconds = 0.02f)
    {
        m_logic->Update(seconds);
        m_scene->Update(seconds);
    }
    void MoveBy(const glm::vec3& by) { m_vr.Right()->SetPosition(m_vr.Right()->GetPosition() + by); }
    glm::vec4 CutPlane() { return m_project->GetPlaneList().at(0); }

    std::unique_ptr<OffscreenGLContext> m_context;
    std::unique_ptr<RecordingCore> m_recording;
    std::unique_ptr<Tool> m_tool;
    DVIDSliceToolLogic* m_logic = nullptr;
    DVIDSliceToolScene* m_scene = nullptr;
    SliceProject* m_project = nullptr;
};

TEST(DVIDSliceToolPlacementTest, SliceAndCutPlaneFollowTheControllerAndThePlacement)
{
    const glm::mat4 level(1.0f);
    // x to y, y to -x.
    const glm::mat4 quarterTurn = glm::rotate(glm::mat4(1.0f), kHalfPi, glm::vec3(0.0f, 0.0f, 1.0f));
    const struct {
        const char* name;
        glm::mat4 orientation;
        glm::vec3 position;
        float worldTurn;
        glm::vec3 worldShift;
        glm::vec3 projectAt;
        float projectScale;
        bool oculus;
        int size;
        int distance;
        glm::vec3 corner;
        glm::vec3 normal;
        glm::vec3 dim1;
        glm::vec3 dim2;
        glm::vec4 plane;
    } rows[] = {
        // c = 100 P = (10, 20, 30); k = c + (-1, 0, -1) x 128; the cut 5 cm
        // = 5 voxels along +y, keeping y below 25.
        {"level hand, 100 voxels a unit", level, {0.1f, 0.2f, 0.3f}, 0.0f, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f},
         0.01f, false, 256, 5, {-118.0f, 20.0f, -98.0f}, {0.0f, 1.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f},
         {0.0f, -1.0f, 0.0f, 25.0f}},
        // World at (1, 0, 0); project at (0, 0, 1), two voxels a unit:
        // c = ((1, 0, 0) - (0, 0, 1)) x 2; n = -x, a1 = -y; the cut 50 cm =
        // one voxel along -x.
        {"turned hand, shifted world", quarterTurn, {0.0f, 0.0f, 0.0f}, 0.0f, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f},
         0.5f, false, 10, 50, {2.0f, -5.0f, -7.0f}, {-1.0f, 0.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, -1.0f},
         {1.0f, 0.0f, 0.0f, -1.0f}},
        // The same on an Oculus head set: the centre 7 cm along the hand's -Z.
        {"turned hand, Oculus offset", quarterTurn, {0.0f, 0.0f, 0.0f}, 0.0f, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f},
         0.5f, true, 10, 50, {2.0f, -5.0f, -7.14f}, {-1.0f, 0.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, -1.0f},
         {1.0f, 0.0f, 0.0f, -1.0f}},
        // A level hand in a world turned a quarter about Z: P to (0, 0.1, 0).
        {"turned world", level, {0.1f, 0.0f, 0.0f}, kHalfPi, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 1.0f, false, 4, 0,
         {0.0f, -1.9f, -2.0f}, {-1.0f, 0.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, -1.0f}, {1.0f, 0.0f, 0.0f, 0.0f}},
    };
    for (const auto& row : rows) {
        SB::VRWorldTransform world;
        world.SetRotation(row.worldTurn);
        world.SetTranslation(row.worldShift);
        UserCoordinateFrameTransformation placement;
        placement.SetPosition(row.projectAt);
        placement.SetScale(row.projectScale);
        const DVIDSliceToolLogic::Placement result = DVIDSliceToolLogic::ComputePlacement(
            row.orientation, row.position, &world, placement, row.oculus, row.size, row.distance);
        ExpectNear(result.slice.centre, VoxelsOf(row.corner, placement), std::string(row.name) + ": corner");
        ExpectNear(result.slice.normal, row.normal, std::string(row.name) + ": normal");
        ExpectNear(result.slice.dim1, row.dim1, std::string(row.name) + ": first axis");
        ExpectNear(result.slice.dim2, row.dim2, std::string(row.name) + ": second axis");
        EXPECT_EQ(result.slice.width, row.size) << row.name;
        EXPECT_EQ(result.slice.height, row.size) << row.name;
        ExpectNear(result.cutPlane, row.plane, std::string(row.name) + ": cut plane");
    }
}

TEST(DVIDSliceToolPlacementTest, AxesAreUnitLengthUnderAnAnisotropicVoxelScale)
{
    UserCoordinateFrameTransformation placement;
    placement.SetScale(0.01f);
    placement.SetVoxelScale(glm::vec3(1.0f, 1.0f, 4.0f));
    const glm::mat4 tilted = glm::rotate(glm::mat4(1.0f), 0.5f, glm::vec3(1.0f, 0.0f, 0.0f));
    const auto result = DVIDSliceToolLogic::ComputePlacement(tilted, glm::vec3(0.0f), nullptr, placement, false, 8, 0);
    EXPECT_NEAR(glm::length(result.slice.normal), 1.0f, 1e-5f);
    EXPECT_NEAR(glm::length(result.slice.dim1), 1.0f, 1e-5f);
    EXPECT_NEAR(glm::length(result.slice.dim2), 1.0f, 1e-5f);
    // The slice's Y (normal) is the hand's Y squeezed along z by the voxels.
    const glm::vec3 y = glm::vec3(tilted[1]);
    ExpectNear(result.slice.normal, glm::normalize(glm::vec3(y.x, y.y, y.z / 4.0f)), "normal");
}

TEST_F(DVIDSliceToolTest, TriggerReleasePlacesCutsFreezesAndShows)
{
    Open(glm::vec3(0.0f), 0.01f);
    ConfigManager::SetIntVariable("sliceSizeR", 256);
    ConfigManager::SetIntVariable("sliceDistR", 5);
    m_vr.Right()->SetPosition(glm::vec3(0.1f, 0.2f, 0.3f));
    EXPECT_TRUE(Press(kSliceTrigger));
    EXPECT_TRUE(m_logic->IsTriggerHeld());
    EXPECT_TRUE(Release(kSliceTrigger));
    EXPECT_FALSE(m_logic->IsTriggerHeld());

    ASSERT_EQ(Grabber().GetRequests().size(), 1u);
    const DVIDSliceRequest& slice = Grabber().GetRequests()[0];
    ExpectNear(slice.centre, VoxelsOf(glm::vec3(-118.0f, 20.0f, -98.0f)), "corner");
    ExpectNear(slice.normal, glm::vec3(0.0f, 1.0f, 0.0f), "normal");
    EXPECT_EQ(slice.width, 256);
    EXPECT_EQ(slice.height, 256);
    ExpectNear(CutPlane(), glm::vec4(0.0f, -1.0f, 0.0f, 25.0f), "cut plane");
    EXPECT_TRUE(Grabber().IsFrozen());
    EXPECT_TRUE(Grabber().IsVisible());
    EXPECT_FALSE(m_logic->IsDisabled());

    // Other buttons are not the tool's.
    EXPECT_FALSE(Press(VRController::GripButton));
    EXPECT_FALSE(Release(VRController::GripButton));
}

TEST_F(DVIDSliceToolTest, EachHandKeepsItsOwnSizeAndDistance)
{
    Open(glm::vec3(0.0f), 0.01f);
    ConfigManager::SetIntVariable("sliceSizeR", 100);
    ConfigManager::SetIntVariable("sliceDistR", 10);
    ConfigManager::SetIntVariable("sliceSizeL", 40);
    ConfigManager::SetIntVariable("sliceDistL", 0);
    const struct {
        bool right;
        int size;
        float planeOffset; // the plane through k.y + D voxels, normal -y
    } rows[] = {{true, 100, 10.0f}, {false, 40, 0.0f}};
    for (const auto& row : rows) {
        const auto& controller = row.right ? m_vr.Right() : m_vr.Left();
        controller->SetOrientation(glm::mat4(1.0f));
        controller->SetPosition(glm::vec3(0.0f));
        m_tool->m_controller = controller;
        m_tool->m_isRight = row.right;
        Grabber().ClearRecords();
        EXPECT_TRUE(m_logic->OnButtonRelease(controller, nullptr, kSliceTrigger));
        ASSERT_EQ(Grabber().GetRequests().size(), 1u);
        EXPECT_EQ(Grabber().GetRequests()[0].width, row.size) << (row.right ? "right" : "left");
        const float half = static_cast<float>(row.size) / 2.0f;
        ExpectNear(Grabber().GetRequests()[0].centre, VoxelsOf(glm::vec3(-half, 0.0f, -half)), "corner");
        ExpectNear(CutPlane(), glm::vec4(0.0f, -1.0f, 0.0f, row.planeOffset), "cut plane");
    }
}

TEST_F(DVIDSliceToolTest, ANewSizeTakesEffectOnlyWhenTheSliceIsPlacedAgain)
{
    Open(glm::vec3(0.0f), 0.01f);
    ConfigManager::SetIntVariable("sliceSizeR", 64);
    Release(kSliceTrigger);
    Frame();
    const glm::vec4 cut = CutPlane();
    ConfigManager::SetIntVariable("sliceSizeR", 32);
    ConfigManager::SetIntVariable("sliceDistR", 20);
    for (int i = 0; i < 5; ++i)
        Frame();
    ASSERT_EQ(Grabber().GetRequests().size(), 1u);
    EXPECT_EQ(Grabber().GetCurrentSlice().width, 64);
    ExpectNear(Grabber().GetCurrentSlice().centre, VoxelsOf(glm::vec3(-32.0f, 0.0f, -32.0f)), "corner");
    ExpectNear(CutPlane(), cut, "cut plane");
    Release(kSliceTrigger);
    ASSERT_EQ(Grabber().GetRequests().size(), 2u);
    EXPECT_EQ(Grabber().GetCurrentSlice().width, 32);
    ExpectNear(Grabber().GetCurrentSlice().centre, VoxelsOf(glm::vec3(-16.0f, 0.0f, -16.0f)), "corner");
    ExpectNear(CutPlane(), glm::vec4(0.0f, -1.0f, 0.0f, 20.0f), "cut plane");
}

TEST_F(DVIDSliceToolTest, ReleasedSliceFollowsTheHandByWholeVoxelsFrameByFrame)
{
    Open(glm::vec3(0.0f), 0.01f);
    Release(kSliceTrigger); // placed: normal +y, frozen
    Frame();
    Grabber().ClearRecords();

    // Frozen: the hand moves, the slice does not.
    MoveBy(glm::vec3(0.0f, 0.05f, 0.0f));
    Frame();
    EXPECT_TRUE(Grabber().GetMoves().empty());

    EXPECT_FALSE(Release(kSliceTouchpad)) << "the touchpad travels on";
    EXPECT_FALSE(Grabber().IsFrozen());
    // Voxels of 0.01: each frame's movement along +y, truncated toward zero.
    const struct {
        float dy;
        int move;
    } frames[] = {{0.009f, 0}, {0.009f, 0}, {0.009f, 0}, {0.015f, 1}, {-0.025f, -2}, {0.0f, 0}, {0.0301f, 3}};
    std::vector<int> expected;
    for (const auto& frame : frames) {
        MoveBy(glm::vec3(0.0f, frame.dy, 0.0f));
        Frame();
        expected.push_back(frame.move);
    }
    EXPECT_EQ(Grabber().GetMoves(), expected) << "asked every frame, with 0 too";
    // Sideways movement does not move the slice along its normal.
    Grabber().ClearRecords();
    MoveBy(glm::vec3(0.5f, 0.0f, 0.5f));
    Frame();
    EXPECT_EQ(Grabber().GetMoves(), std::vector<int>{0});
    // Frozen again: no more requests, and no jump when it is released again
    // far away, since the tip was followed meanwhile.
    Release(kSliceTouchpad);
    ASSERT_TRUE(Grabber().IsFrozen());
    Grabber().ClearRecords();
    MoveBy(glm::vec3(0.0f, 0.3f, 0.0f));
    Frame();
    EXPECT_TRUE(Grabber().GetMoves().empty());
    Release(kSliceTouchpad);
    Frame();
    EXPECT_EQ(Grabber().GetMoves(), std::vector<int>{0});
}

TEST_F(DVIDSliceToolTest, HoldingTheTriggerPlacesEveryFrameAndOnlyWithASource)
{
    Open(glm::vec3(0.0f), 0.01f);
    Press(kSliceTrigger);
    for (int i = 0; i < 3; ++i) {
        MoveBy(glm::vec3(0.01f, 0.0f, 0.0f));
        Frame();
    }
    ASSERT_EQ(Grabber().GetRequests().size(), 3u);
    EXPECT_NEAR(Grabber().GetRequests()[2].centre.x, VoxelsOf(glm::vec3(3.0f - 128.0f)).x, 1e-3f) << "the last pose";

    // Without a source: the held trigger places nothing, the tool is
    // disabled, and a release still hands over the slice and cuts.
    Grabber().SetConfigured(false);
    Grabber().ClearRecords();
    Frame();
    EXPECT_TRUE(Grabber().GetRequests().empty());
    EXPECT_TRUE(Grabber().GetMoves().empty());
    EXPECT_TRUE(m_logic->IsDisabled());
    EXPECT_TRUE(Release(kSliceTrigger));
    EXPECT_EQ(Grabber().GetRequests().size(), 1u);
}

TEST_F(DVIDSliceToolTest, LongTouchHidesOnceWithOnePulseAndTheReleaseStillToggles)
{
    Open();
    Release(kSliceTrigger);
    ASSERT_TRUE(Grabber().IsVisible());
    ASSERT_TRUE(Grabber().IsFrozen());
    m_vr.Right()->pulses.clear();
    EXPECT_TRUE(Press(kSliceTouchpad));
    for (int i = 0; i < 2; ++i)
        Frame(0.4f);
    EXPECT_TRUE(Grabber().IsVisible()) << "0.8 s";
    EXPECT_NEAR(m_logic->GetTouchpadHoldTime(), 0.8f, 1e-5f);
    Frame(0.4f);
    EXPECT_FALSE(Grabber().IsVisible()) << "1.2 s";
    for (int i = 0; i < 5; ++i)
        Frame(0.4f);
    ASSERT_EQ(m_vr.Right()->pulses.size(), 1u);
    EXPECT_EQ(m_vr.Right()->pulses[0], std::make_pair(0.5f, 0));
    EXPECT_FALSE(Release(kSliceTouchpad));
    EXPECT_FALSE(Grabber().IsFrozen()) << "the click toggles after a hiding hold too";

    // Exactly one second is not more than one: still shown.
    Release(kSliceTrigger);
    Press(kSliceTouchpad);
    Frame(0.5f);
    Frame(0.5f);
    EXPECT_TRUE(Grabber().IsVisible());
}

TEST_F(DVIDSliceToolTest, WithoutAProjectNothingHappensAndTheToolIsEnabled)
{
    EXPECT_TRUE(Press(kSliceTrigger));
    EXPECT_FALSE(Release(kSliceTrigger));
    EXPECT_TRUE(Press(kSliceTouchpad));
    EXPECT_FALSE(Release(kSliceTouchpad));
    Frame();
    EXPECT_FALSE(m_logic->IsDisabled());
    Open(glm::vec3(0.0f), 0.01f, false);
    EXPECT_TRUE(m_logic->IsDisabled());
    Grabber().SetConfigured(true);
    EXPECT_FALSE(m_logic->IsDisabled());
}

class DVIDSliceWheelTest : public DVIDSliceToolTest {
protected:
    // The finger at `degrees`, counter-clockwise from +x.
    void Finger(float degrees)
    {
        const float a = degrees * 3.14159265f / 180.0f;
        m_vr.Right()->SetThumb(0.9f * std::cos(a), 0.9f * std::sin(a), VRController::kTouched);
    }
    // Turns the finger by `turn` degrees in steps of 15, one scene update of
    // 20 ms each, then lifts it.
    void Turn(float degrees, float turn)
    {
        Finger(degrees);
        EXPECT_TRUE(m_scene->OnButtonTouch(m_vr.Right(), nullptr, kSliceTouchpad));
        const int steps = static_cast<int>(std::lround(std::fabs(turn) / 15.0f));
        for (int i = 1; i <= steps; ++i) {
            Finger(degrees + std::copysign(15.0f * static_cast<float>(i), turn));
            m_scene->Update(0.02f);
        }
        m_vr.Right()->SetThumb(0.0f, 0.0f, 0);
        EXPECT_TRUE(m_scene->OnButtonUntouch(m_vr.Right(), nullptr, kSliceTouchpad));
    }
};

TEST_F(DVIDSliceWheelTest, WheelHasSixWrappingItemsAndConsumesEveryTouch)
{
    const ScrollWheel& wheel = m_scene->GetWheel();
    EXPECT_EQ(wheel.itemCount[0], 6);
    EXPECT_FALSE(wheel.inertia[0]);
    EXPECT_TRUE(wheel.wrap);
    EXPECT_EQ(m_scene->GetLastWheelIndex(), 0);
    m_vr.Right()->SetThumb(0.3f, 0.4f, VRController::kTouched);
    EXPECT_TRUE(m_scene->OnButtonTouch(m_vr.Right(), nullptr, kSliceTrigger));
    EXPECT_FALSE(wheel.touching) << "only the touchpad turns the wheel";
    EXPECT_TRUE(m_scene->OnButtonUntouch(m_vr.Right(), nullptr, kSliceTrigger));
    EXPECT_TRUE(m_scene->OnButtonTouch(m_vr.Right(), nullptr, kSliceTouchpad));
    EXPECT_TRUE(wheel.touching);
    EXPECT_NEAR(wheel.lastDirection.x, 0.6f, 1e-5f);
    EXPECT_NEAR(wheel.lastDirection.y, 0.8f, 1e-5f);
}

TEST_F(DVIDSliceWheelTest, FrozenSliceStepsOneVoxelPerItemAcrossTheWrap)
{
    Open();
    Release(kSliceTrigger); // frozen
    // The wheel does not ease while its touch lasts: half an item first, to
    // the middle of item 0, which steps nothing.
    Turn(0.0f, 30.0f);
    EXPECT_EQ(m_scene->GetWheel().index[0], 0);
    EXPECT_TRUE(Grabber().GetMoves().empty());
    // 60 degrees is one item of six. Counter-clockwise raises the item.
    const struct {
        const char* name;
        float turn;
        std::vector<int> moves;
        int index;
    } rows[] = {
        {"0 to 5 steps back", -60.0f, {-1}, 5},
        {"5 to 0 steps forward", 60.0f, {1}, 0},
        {"0 to 2 in two steps", 120.0f, {1, 1}, 2},
        {"2 to 5 back round the wrap", -180.0f, {-1, -1, -1}, 5},
    };
    float at = 30.0f;
    for (const auto& row : rows) {
        Grabber().ClearRecords();
        Turn(at, row.turn);
        at += row.turn;
        EXPECT_EQ(m_scene->GetWheel().index[0], row.index) << row.name;
        EXPECT_EQ(Grabber().GetMoves(), row.moves) << row.name;
        EXPECT_EQ(m_scene->GetLastWheelIndex(), row.index) << row.name;
    }

    // Released, the wheel turns but neither moves the slice nor updates the
    // index seen last.
    Release(kSliceTouchpad);
    ASSERT_FALSE(Grabber().IsFrozen());
    Grabber().ClearRecords();
    Turn(at, 60.0f);
    EXPECT_EQ(m_scene->GetWheel().index[0], 0);
    EXPECT_TRUE(Grabber().GetMoves().empty());
    EXPECT_EQ(m_scene->GetLastWheelIndex(), 5);
}

} // namespace
} // namespace LumivoxTest
