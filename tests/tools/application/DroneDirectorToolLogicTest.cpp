// The drone director tool's logic in the application: the radial menu's
// entries and toggles, placing the studio camera with the trigger, the
// stick's length frame by frame and its drawing.
#include "DroneDirectorToolTestSupport.h"

#include "MenuTestSupport.h"

#include "app/vrscene/VirtualDisplay.h"
#include "foundation/VRWorldTransform.h"
#include "narration/KeyFrameManager.h"
#include "render/Material.h"
#include "render/TextureManager.h"

#include "support/GlmExpect.h"

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>

namespace LumivoxTest {
namespace {

using Radial = RadialMenuComponent;

// The texture the radial menu's button of that direction shows, and the
// cached texture of an icon file; null where there is none.
const SB::Texture* ShownIcon(const RadialMenuComponent& radial, int direction)
{
    const GUIElement* tree = radial.GetRadialElement();
    if (!tree || tree->GetChildCount() <= static_cast<size_t>(direction))
        return nullptr;
    const GUIElement* button = tree->GetChild(static_cast<size_t>(direction));
    if (button->GetChildCount() == 0)
        return nullptr;
    const std::shared_ptr<SB::Material>& material = button->GetChild(0)->GetRenderProxy().GetMaterial();
    return material && !material->GetTextures().empty() ? material->GetTextures()[0].get() : nullptr;
}

const SB::Texture* IconTexture(const char* file)
{
    return TextureManager::GetInstance().GetTexture(file, 1).get();
}

TEST_F(DroneDirectorToolTest, RadialMenuEntriesFollowTheToggles)
{
    DroneDirectorToolLogic& logic = *Logic();
    RadialMenuComponent& radial = *Radial();
    EXPECT_EQ(radial.GetLabel(Radial::kCenter), "Cancel");
    EXPECT_EQ(radial.GetLabel(Radial::kUp), "Extend Selfie Stick");
    EXPECT_EQ(logic.GetIconFile(Radial::kUp), "Drone_SelfieStickUP.pvr");
    EXPECT_EQ(ShownIcon(radial, Radial::kUp), IconTexture("Drone_SelfieStickUP.pvr"));
    EXPECT_NE(ShownIcon(radial, Radial::kUp), nullptr);
    EXPECT_EQ(radial.GetLabel(Radial::kDown), "Shorten Selfie Stick");
    EXPECT_EQ(logic.GetIconFile(Radial::kDown), "Drone_SelfieStickDOWN.pvr");
    EXPECT_EQ(ShownIcon(radial, Radial::kDown), IconTexture("Drone_SelfieStickDOWN.pvr"));

    Camera().SetDroneEnabled(false);
    Camera().SetFocusMode(1);
    Camera().SetAreMenusDirty({false, false});
    // Each step runs a radial click, then shows what both toggled
    // directions offer and what the camera is.
    const struct {
        const char* step;
        int direction;
        const char* right;
        const char* rightIcon;
        const char* left;
        const char* leftIcon;
        bool enabled;
        int focus;
    } rows[] = {
        {"at start", -1, "Turn Studio Camera Off", "Drone_CameraOFF.pvr", "Focus On Data", "Drone_FocusDATA.pvr", false,
         1},
        {"camera on", Radial::kRight, "Turn Studio Camera Off", "Drone_CameraOFF.pvr", "Focus On Data",
         "Drone_FocusDATA.pvr", true, 1},
        {"camera off", Radial::kRight, "Turn Studio Camera On", "Drone_CameraON.pvr", "Focus On Data",
         "Drone_FocusDATA.pvr", false, 1},
        {"focus from data", Radial::kLeft, "Turn Studio Camera On", "Drone_CameraON.pvr", "Focus On Data",
         "Drone_FocusDATA.pvr", false, 0},
        {"focus from user", Radial::kLeft, "Turn Studio Camera On", "Drone_CameraON.pvr", "Focus On User",
         "Drone_FocusUSER.pvr", false, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.step);
        if (row.direction == Radial::kRight)
            logic.ToggleStudioCamera();
        else if (row.direction == Radial::kLeft)
            logic.ToggleFocusMode();
        EXPECT_EQ(radial.GetLabel(Radial::kRight), row.right);
        EXPECT_EQ(logic.GetIconFile(Radial::kRight), row.rightIcon);
        EXPECT_EQ(ShownIcon(radial, Radial::kRight), IconTexture(row.rightIcon));
        EXPECT_EQ(radial.GetLabel(Radial::kLeft), row.left);
        EXPECT_EQ(logic.GetIconFile(Radial::kLeft), row.leftIcon);
        EXPECT_EQ(ShownIcon(radial, Radial::kLeft), IconTexture(row.leftIcon));
        EXPECT_EQ(Camera().GetIsDroneEnabled(), row.enabled);
        EXPECT_EQ(Camera().GetFocusMode(), row.focus);
        // A focus swap tells both hands' panels.
        const bool swapped = row.direction == Radial::kLeft;
        EXPECT_EQ(Camera().GetAreMenusDirty(), std::make_pair(swapped, swapped));
        Camera().SetAreMenusDirty({false, false});
    }
}

TEST_F(DroneDirectorToolTest, SwitchingOnRefusedDuringACaptureKeepsOfferingOn)
{
    DroneDirectorToolLogic& logic = *Logic();
    Camera().SetDroneEnabled(false);
    logic.ToggleStudioCamera();
    logic.ToggleStudioCamera();
    ASSERT_EQ(Radial()->GetLabel(Radial::kRight), "Turn Studio Camera On");
    TheCore().GetKeyFrameManager()->SetIsCapturing(true);
    logic.ToggleStudioCamera();
    TheCore().GetKeyFrameManager()->SetIsCapturing(false);
    EXPECT_FALSE(Camera().GetIsDroneEnabled());
    EXPECT_EQ(Radial()->GetLabel(Radial::kRight), "Turn Studio Camera On") << "the camera is still off";
}

// The trigger asks for the camera; its release leaves the camera above the
// stick's end of the releasing pose, in the world, and shares its pose once.
TEST_F(DroneDirectorToolTest, TriggerPlacesTheCameraAboveTheStickEnd)
{
    DroneDirectorToolLogic& logic = *Logic();
    Camera().SetDroneEnabled(false);
    EXPECT_FALSE(logic.OnButtonPress(m_vr->Right(), nullptr, kTouchpad)) << "the radial menu takes it too";
    EXPECT_TRUE(logic.IsTouchpadPressed());
    EXPECT_FALSE(logic.OnButtonRelease(m_vr->Right(), nullptr, kTouchpad));
    EXPECT_FALSE(logic.IsTouchpadPressed());
    EXPECT_FALSE(logic.OnButtonPress(m_vr->Right(), nullptr, VRController::GripButton));

    // Pointing along the world's +x from (1, 2, 0.5) of a tracking space
    // lifted 1 m: the stick's 2 m start at the tip, 7 cm ahead.
    const glm::mat4 alongX = glm::rotate(glm::mat4(1.0f), glm::radians(-90.0f), glm::vec3(0, 0, 1)) *
                             glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(1, 0, 0));
    m_vr->Right()->SetOrientation(alongX);
    m_vr->Right()->SetPosition(glm::vec3(1.0f, 2.0f, 0.5f));
    TheCore().GetVRWorldTransform()->SetTranslation(glm::vec3(0.0f, 0.0f, 1.0f));
    logic.SetStickLength(2.0f);

    EXPECT_TRUE(logic.OnButtonPress(m_vr->Right(), nullptr, kTrigger));
    EXPECT_TRUE(logic.IsPlacing());
    Camera().Update();
    EXPECT_TRUE(Camera().GetIsDroneEnabled()) << "switched on by its next update";
    EXPECT_TRUE(logic.OnButtonRelease(m_vr->Right(), nullptr, kTrigger));
    EXPECT_FALSE(logic.IsPlacing());
    ExpectVecNear(logic.StickEnd(*m_vr->Right()), glm::vec3(3.07f, 2.0f, 1.5f), 1e-5f);
    ExpectVecNear(Camera().GetDronePosition(), glm::vec3(3.07f, 2.0f, 1.55f), 1e-5f);
    EXPECT_EQ(logic.GetIconFile(Radial::kRight), "Drone_CameraOFF.pvr");
    EXPECT_EQ(Radial()->GetLabel(Radial::kRight), "Turn Studio Camera Off");
    ASSERT_EQ(m_client->droneTransforms.size(), 1u);
    EXPECT_EQ(m_client->droneTransforms[0], Camera().GetTransform());
}

// The stick over a run of frames: the thumb's place on the radial, the
// touchpad, and how far the thumb pushes. Pulses are the controller's
// 2000 us buzzes on channel 0.
TEST_F(DroneDirectorToolTest, StickLengthOverFrames)
{
    const struct {
        const char* name;
        float start;
        int direction; // Radial::kUp or kDown: the thumb rests there
        bool pressed;
        float thumbY;
        int frames;
        float dt;
        float length;
        int pulses;
    } rows[] = {
        {"resting on up, not pressed", 1.0f, Radial::kUp, false, 0.9f, 10, 0.02f, 1.0f, 0},
        {"pressed within the dead zone", 1.0f, Radial::kUp, true, 0.1f, 10, 0.02f, 1.0f, 0},
        {"pressed, pushed down within the dead zone", 1.0f, Radial::kDown, true, -0.1f, 10, 0.02f, 1.0f, 0},
        // Every seventh frame of 20 ms passes 0.125 s.
        {"extending for a second", 1.0f, Radial::kUp, true, 0.9f, 50, 0.02f, 1.5f, 7},
        {"shortening for a second", 1.0f, Radial::kDown, true, -0.9f, 50, 0.02f, 0.5f, 7},
        // The thumb's side of the pad does not matter, only how far it is.
        {"extending with the thumb low", 1.0f, Radial::kUp, true, -0.5f, 10, 0.02f, 1.1f, 1},
        // 0.12, 0.105, 0.09: below 0.1 it stops, and buzzes every frame.
        {"shortening past the limit", 0.12f, Radial::kDown, true, -0.9f, 5, 0.03f, 0.09f, 3},
        {"extending past the limit", 9.99f, Radial::kUp, true, 0.9f, 4, 0.03f, 10.005f, 3},
    };
    DroneDirectorToolLogic& logic = *Logic();
    ScriptedController& controller = *m_vr->Right();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        logic.SetStickLength(row.start);
        if (row.pressed)
            logic.OnButtonPress(m_vr->Right(), nullptr, kTouchpad);
        // The thumb enters the direction: the radial menu's enter callback.
        controller.SetThumb(0.0f, row.direction == Radial::kUp ? 0.9f : -0.9f, VRController::kTouched);
        TheCore().GetVirtualDisplay()->SetViewVisible(5, true);
        Radial()->Update(0.0f);
        ASSERT_TRUE(row.direction == Radial::kUp ? logic.IsExtending() : logic.IsShortening());
        controller.SetThumb(0.0f, row.thumbY, row.pressed ? VRController::kPressed | VRController::kTouched
                                                          : VRController::kTouched);
        controller.pulses.clear();
        for (int i = 0; i < row.frames; ++i)
            logic.Update(row.dt);
        EXPECT_NEAR(logic.GetStickLength(), row.length, 1e-4f);
        EXPECT_EQ(controller.pulses.size(), static_cast<size_t>(row.pulses));
        for (const auto& pulse : controller.pulses)
            EXPECT_EQ(pulse, std::make_pair(2.0f, 0));
        // Lifting the thumb leaves the direction: the stick stops.
        controller.SetThumb(0.0f, 0.0f, 0);
        Radial()->OnButtonUntouch(m_vr->Right(), nullptr, kTouchpad);
        logic.OnButtonRelease(m_vr->Right(), nullptr, kTouchpad);
        EXPECT_FALSE(logic.IsExtending() || logic.IsShortening());
        EXPECT_EQ(logic.GetPulseTimer(), 0.0f);
    }
}

// While the trigger is held every update draws the stick, shares it, and
// carries the camera; during a key-frame capture the press still asks for
// the camera, but nothing moves or is drawn.
TEST_F(DroneDirectorToolTest, TheHeldStickIsDrawnSharedAndCarriesTheCamera)
{
    DroneDirectorToolLogic& logic = *Logic();
    UserGeometrySync& sync = *TheCore().GetUserGeometrySync();
    Camera().SetDroneEnabled(false);
    Camera().SetDronePosition(glm::vec3(7.0f));
    logic.SetStickLength(0.5f);

    KeyFrameManager& keyFrames = *TheCore().GetKeyFrameManager();
    keyFrames.SetIsCapturing(true);
    EXPECT_TRUE(logic.OnButtonPress(m_vr->Right(), nullptr, kTrigger));
    EXPECT_TRUE(logic.IsPlacing());
    EXPECT_TRUE(Camera().GetShouldEnableDrone());
    sync.ClearGeometryString();
    logic.Update(kFrame);
    EXPECT_EQ(sync.GetGeometryString(), "");
    ExpectVecNear(Camera().GetDronePosition(), glm::vec3(7.0f), 0.0f);
    keyFrames.SetIsCapturing(false);

    for (const glm::vec3& tip : {glm::vec3(0.0f), glm::vec3(0.1f, 0.0f, 0.2f)}) {
        MoveTipTo(tip);
        sync.ClearGeometryString();
        logic.Update(kFrame);
        const std::vector<std::vector<std::string>> strips = CylinderStrips(sync.GetGeometryString());
        ASSERT_EQ(strips.size(), 1u) << sync.GetGeometryString();
        EXPECT_EQ(strips[0], (std::vector<std::string>{StickVertex(tip), StickVertex(tip + glm::vec3(0, 0.5f, 0))}));
        ExpectVecNear(Camera().GetDronePosition(), tip + glm::vec3(0.0f, 0.5f, 0.05f), 1e-5f);
    }

    // Released: the stick is gone.
    logic.OnButtonRelease(m_vr->Right(), nullptr, kTrigger);
    sync.ClearGeometryString();
    logic.Update(kFrame);
    EXPECT_TRUE(CylinderStrips(sync.GetGeometryString()).empty());
}

// Pointing at an open menu on the virtual display, the stick neither
// changes, nor is drawn, nor carries the camera.
TEST_F(DroneDirectorToolTest, TheStickRestsWhileThePointerIsOnAnOpenMenu)
{
    Core& core = TheCore();
    VirtualDisplay& display = *core.GetVirtualDisplay();
    TestMenuState* menu = PushRedButtonMenu(*core.GetMenuStateMachine(), *core.GetEventManager());
    Frames(3);
    const glm::mat4 pose = display.GetDisplayPose();
    m_vr->Right()->SetPosition(glm::vec3(pose[3]));
    m_vr->Right()->SetOrientation(glm::mat4(glm::mat3(pose)));
    Frames(1);
    ASSERT_TRUE(core.GetMenuStateMachine()->IsMenuOpen());
    ASSERT_GT(display.GetIntersection(m_vr->Right(), true).distance, 0.0f);

    DroneDirectorToolLogic& logic = *Logic();
    logic.OnButtonPress(m_vr->Right(), nullptr, kTrigger);
    logic.OnButtonPress(m_vr->Right(), nullptr, kTouchpad);
    m_vr->Right()->SetThumb(0.0f, 0.9f, VRController::kPressed | VRController::kTouched);
    display.SetViewVisible(5, true);
    Radial()->Update(0.0f);
    ASSERT_TRUE(logic.IsExtending());
    UserGeometrySync& sync = *core.GetUserGeometrySync();
    for (const bool open : {true, false}) {
        SCOPED_TRACE(open);
        menu->menuOpen = open;
        Camera().SetDronePosition(glm::vec3(-5.0f));
        sync.ClearGeometryString();
        logic.SetStickLength(1.0f);
        logic.Update(0.1f);
        EXPECT_FLOAT_EQ(logic.GetStickLength(), open ? 1.0f : 1.05f);
        EXPECT_EQ(CylinderStrips(sync.GetGeometryString()).size(), open ? 0u : 1u);
        EXPECT_EQ(Camera().GetDronePosition() == glm::vec3(-5.0f), open);
    }
}

} // namespace
} // namespace LumivoxTest
