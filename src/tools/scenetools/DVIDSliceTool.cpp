/*
 * Lets a hand-held controller place, move, freeze and hide a slice through the main project's
 * volume. The logic turns the controller's pose into a slice request and a matching cut plane, on
 * each update while the trigger is held and once more on its release; placing also freezes the
 * slice. The frozen state, kept by the project's grabber, decides who moves the slice: the logic
 * shifts it with the pointer tip while it is free, the scene's touchpad wheel steps it while it is
 * frozen. The menu stores slice size and cut distance per hand in the configuration, where the
 * next placement reads them. Without a grabber the logic and the scene leave everything as it is.
 */
#include "tools/scenetools/DVIDSliceTool.h"

#include "tools/Tool.h"

#include "app/core/Core.h"
#include "app/vrscene/VRSelector.h"
#include "foundation/ConfigManager.h"
#include "foundation/VRWorldTransform.h"
#include "gui/Label.h"
#include "gui/Slider.h"
#include "projects/BaseProject.h"
#include "projects/VoxelProject.h"
#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "render/TextEngine.h"
#include "volumerender/ITransformation.h"
#include "vr/VRDevice.h"

#include <glm/geometric.hpp>

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

constexpr int kTouchpad = VRController::TouchpadButton;
constexpr int kTrigger = VRController::TriggerButton;

const glm::vec4 kNoticeTextColour(255.0f, 255.0f, 255.0f, 255.0f);
// The label factory takes its background in 0 to 1: opaque black.
const glm::vec4 kNoticeBackground(0.0f, 0.0f, 0.0f, 1.0f);
const glm::ivec4 kNoticeVertexColour(255, 0, 0, 255);

// The hand of the tool's controller; the tool's own hand without one.
bool HoldingHandIsRight(const Tool& tool)
{
    return tool.m_controller ? tool.m_controller->GetIsRight() : tool.m_isRight;
}

// A movement along the normal in whole voxels, truncated toward zero; a
// value beyond the range of int (a broken pose) moves nothing.
int WholeVoxels(float distance)
{
    const float whole = std::trunc(distance);
    // The cast below is undefined for a value outside int. NaN and infinity fail the finite test,
    // and the bound, 2^30 once rounded to float, stays well inside the range. So 2.9 gives 2, -2.9
    // gives -2 and 5e9 gives 0.
    if (!std::isfinite(whole) || std::fabs(whole) > static_cast<float>(std::numeric_limits<int>::max() / 2))
        return 0;
    return static_cast<int>(whole);
}

// Folds "no project" and "a project without a grabber" into one null, so callers test a single
// pointer.
IDVIDGrabber* GrabberOf(BaseProject* project)
{
    return project ? project->GetDVIDGrabber() : nullptr;
}

} // namespace

// --- Logic ---

BaseProject* DVIDSliceToolLogic::MainProject() const
{
    return m_tool->m_core ? m_tool->m_core->GetProject() : nullptr;
}

// Only records what is held; Update does the work from these flags. The hold time restarts here so
// that an earlier, shorter touchpad press does not count towards hiding the slice.
bool DVIDSliceToolLogic::OnButtonPress(const ControllerPtr&, const ControllerPtr&, int button)
{
    if (button == kTrigger) {
        m_triggerHeld = true;
        return true;
    }
    if (button == kTouchpad) {
        m_touchpadHeld = true;
        m_touchpadHoldTime = 0.0f;
        return true;
    }
    return false;
}

// Releasing the trigger places the slice a last time with the pose at release, and reports the
// event as handled only if there was a grabber and a controller to do so. Releasing the touchpad
// flips between frozen and following the hand. The held flags are cleared before any early return,
// so a missing grabber cannot leave a button stuck.
bool DVIDSliceToolLogic::OnButtonRelease(const ControllerPtr& controller, const ControllerPtr&, int button)
{
    if (button == kTrigger) {
        m_triggerHeld = false;
        BaseProject* project = MainProject();
        IDVIDGrabber* grabber = GrabberOf(project);
        if (!grabber || !controller)
            return false;
        PlaceSlice(*project, *grabber, controller);
        return true;
    }
    if (button == kTouchpad) {
        m_touchpadHeld = false;
        if (IDVIDGrabber* grabber = GrabberOf(MainProject()))
            grabber->SetFrozen(!grabber->IsFrozen());
        return false;
    }
    return false;
}

// Hiding comes first because it needs no controller, apart from the pulse. A grabber that is not
// configured gets the notice and nothing else. Placement comes last, so with the trigger held its
// result replaces the movement made in the same update.
void DVIDSliceToolLogic::Update(float seconds)
{
    BaseProject* project = MainProject();
    IDVIDGrabber* grabber = GrabberOf(project);
    if (!grabber)
        return;
    const ControllerPtr& controller = m_tool->m_controller;
    // Time counts only while the slice is visible, so one long hold hides it once and then stops
    // counting.
    if (m_touchpadHeld && grabber->IsVisible()) {
        m_touchpadHoldTime += seconds;
        if (m_touchpadHoldTime > kHideHoldSeconds) {
            m_touchpadHoldTime = 0.0f;
            if (controller)
                controller->Vibrate(kHidePulseStrength, 0);
            grabber->SetVisible(false);
        }
    }
    if (!controller)
        return;
    if (!grabber->IsConfigured()) {
        DrawNotice(controller);
        return;
    }
    // The tip in the space the slice lives in: the main project's model
    // space, whichever project is current.
    const glm::vec3 tip = project->GetTransformation()->WorldToModel(GetPointerTipInWorldSpace(controller));
    if (!grabber->IsFrozen()) {
        // Every frame, with 0 too: the slice is asked for again while it
        // follows the hand.
        grabber->MoveAlongNormal(WholeVoxels(glm::dot(tip - m_previousTip, grabber->GetNormal())));
    }
    // Recorded while frozen as well, so a slice set free continues from where the hand is now
    // instead of jumping by the distance the hand covered in the meantime.
    m_previousTip = tip;
    if (m_triggerHeld)
        PlaceSlice(*project, *grabber, controller);
}

// A project without a grabber does not disable the tool; only a grabber that is still unconfigured
// does.
bool DVIDSliceToolLogic::IsDisabled()
{
    IDVIDGrabber* grabber = GrabberOf(MainProject());
    return grabber && !grabber->IsConfigured();
}

// Derives the slice's frame from the controller's axes: the first side runs along its -X, the
// second along its -Z, and the normal along its +Y. With identity transforms that gives (-1,0,0),
// (0,0,-1) and (0,1,0). It uses nothing but its arguments; a null world means the pose is taken as
// world space already.
DVIDSliceToolLogic::Placement DVIDSliceToolLogic::ComputePlacement(const glm::mat4& orientation,
                                                                   const glm::vec3& position,
                                                                   const SB::VRWorldTransform* world,
                                                                   const ITransformation& placement, bool oculus,
                                                                   int size, int cutDistance)
{
    // The offset lies along the controller's own -Z, so it is turned by the orientation first and
    // added before the world transform is applied.
    const glm::vec3 offset =
        oculus ? glm::vec3(orientation * glm::vec4(0.0f, 0.0f, -kOculusPointerOffset, 1.0f)) : glm::vec3(0.0f);
    const glm::mat4 r = world ? world->ToWorldMatrix(orientation) : orientation;
    const glm::vec3 centreWorld = world ? world->ToWorldPoint(position + offset) : position + offset;
    // World directions into model space: the inverse model matrix without
    // its translation.
    const glm::mat4 toModel = placement.GetInverseCorrectedTransform();
    // Normalising removes the model's scale from the directions, so that lengths along them below
    // count in model units.
    const glm::vec3 a1 = glm::normalize(-glm::vec3(toModel * glm::vec4(glm::vec3(r[0]), 0.0f)));
    const glm::vec3 a2 = glm::normalize(glm::vec3(toModel * glm::vec4(-glm::vec3(r[2]), 0.0f)));
    const ITransformation::Ray ray = placement.WorldToProjectRay(centreWorld, glm::vec3(r[1]));
    const glm::vec3 n = glm::normalize(ray.direction);
    const float side = static_cast<float>(size);
    // Moves the centre half a side along both axes, which puts the controller's point at a corner
    // of the square. With size 512 and the axes of an identity pose the centre lies at (-256, 0,
    // -256) from that point.
    const glm::vec3 k = ray.point + (a1 + a2) * side / 2.0f;

    // The cut lies cutDistance hundredths of a world unit above the slice,
    // and keeps what is below it.
    const float scale = placement.GetScale();
    // Dividing by the scale turns the world distance into model units: a distance of 5 at scale
    // 0.5 gives 5 * 0.01 / 0.5 = 0.1. A scale of zero or less gives no lift, which avoids the
    // division.
    const float lift = scale > 0.0f ? static_cast<float>(cutDistance) * 0.01f / scale : 0.0f;
    const glm::vec3 through = k + n * lift;
    const glm::vec3 m = -n;

    Placement result;
    // The slice is asked for and drawn in the project's voxel coordinates
    // (voxel v at v from the data box's lower corner), which are the remote
    // volume's.
    result.slice.centre = k - placement.GetBox().min - glm::vec3(0.5f);
    result.slice.normal = n;
    result.slice.width = size;
    result.slice.height = size;
    result.slice.dim1 = a1;
    result.slice.dim2 = a2;
    // The plane's value at p is dot(m, p - through): zero on the cut and positive on the side m
    // points to. With n = (0,1,0) and the cut at y = 10 the plane is (0,-1,0,10), giving 6 at y =
    // 4 and -2 at y = 12.
    result.cutPlane = glm::vec4(m, -glm::dot(m, through));
    return result;
}

// The caller must have obtained the project through MainProject, which guarantees that the core
// used here is not null.
void DVIDSliceToolLogic::PlaceSlice(BaseProject& project, IDVIDGrabber& grabber, const ControllerPtr& controller)
{
    const ITransformation* placement = project.GetTransformation();
    if (!placement)
        return;
    Core* core = m_tool->m_core;
    const bool oculus = core->GetVRSelectorState() == VRSelector::kOculus;
    const bool right = HoldingHandIsRight(*m_tool);
    // Size and distance are read anew at each placement, so a change in the menu shows with the
    // next one.
    const Placement slice = ComputePlacement(
        controller->GetMatrix(), controller->GetPosition(), core->GetVRWorldTransform(), *placement, oculus,
        ConfigManager::GetIntVariable(SizeSetting(right).c_str()),
        ConfigManager::GetIntVariable(DistanceSetting(right).c_str()));
    // Only a voxel project takes the cut plane; for others the slice is requested without a cut.
    if (VoxelProject* voxels = project.ToVoxelProject())
        voxels->SetCutPlaneObject(slice.cutPlane, false);
    grabber.RequestSlice(slice.slice);
    // Freezing keeps the slice where it was put instead of letting it follow the hand, and showing
    // it brings back one hidden by a long touchpad hold.
    grabber.SetFrozen(true);
    grabber.SetVisible(true);
}

void DVIDSliceToolLogic::DrawNotice(const ControllerPtr& controller)
{
    // The notice is rendered by the text engine: without fonts (no window)
    // there is nothing to show.
    Core* core = m_tool->m_core;
    LabelTextureFactory* labels = core->GetLabelTextureFactory();
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    TextEngine& text = TextEngine::GetInstance();
    if (!labels || !renderer || !text.IsInitialised())
        return;
    auto texture = labels->GetTexture(kNoticeText, kNoticeTextColour, kNoticeBackground, text.GetStyleId("ScaleBar"),
                                      glm::ivec2(kNoticeWidth, kNoticeHeight), true);
    // Lifted along the controller's Y axis as the world turns it; the
    // world's translation is already in the tip.
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    const glm::mat4 orientation = world ? world->ToWorldMatrix(controller->GetMatrix()) : controller->GetMatrix();
    const glm::vec3 place =
        GetPointerTipInWorldSpace(controller) + glm::vec3(orientation * glm::vec4(0.0f, kNoticeLift, 0.0f, 0.0f));
    renderer->AddVertex(place, kNoticeVertexSize, kNoticeVertexColour);
    renderer->SetBillboardTexture(texture,
                                  glm::ivec4(kNoticeWidth, kNoticeHeight, kNoticeWidth / 2, kNoticeHeight / 2));
    renderer->CommitBillboards();
}

// --- Scene ---

DVIDSliceToolScene::DVIDSliceToolScene(Tool* tool) : DefaultToolScene(tool)
{
    m_wheel.inertia[0] = true;
    m_wheel.wrap = true;
}

void DVIDSliceToolScene::Init(const pugi::xml_node& element)
{
    DefaultToolScene::Init(element);
    // The item count must match the modulus that Update uses to recognise a step. The inertia
    // setting here replaces the one made in the constructor.
    m_wheel.itemCount[0] = kWheelItems;
    m_wheel.inertia[0] = false;
    m_wheel.speed[0] = 0.0f;
    m_wheel.wrap = true;
}

// Touch and untouch both restart the wheel's touch at the controller's first axis pair, or at the
// origin if it reports no axes. The event counts as handled for every button, including those
// ignored here.
bool DVIDSliceToolScene::OnTouchEvent(const ControllerPtr& controller, int button)
{
    if (button == kTouchpad && controller) {
        const std::vector<glm::vec2>& axes = controller->GetAxes();
        m_wheel.StartTouch(axes.empty() ? glm::vec2(0.0f) : axes[0]);
    }
    return true;
}

bool DVIDSliceToolScene::OnButtonTouch(const ControllerPtr& controller, const ControllerPtr&, int button)
{
    return OnTouchEvent(controller, button);
}

bool DVIDSliceToolScene::OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr&, int button)
{
    return OnTouchEvent(controller, button);
}

void DVIDSliceToolScene::Update(float seconds)
{
    // The wheel divides by the step when it measures its speed.
    m_wheel.Update(m_tool->m_controller, seconds > 0.0f ? seconds : 1e-3f);
    BaseProject* project = m_tool->m_core ? m_tool->m_core->GetProject() : nullptr;
    IDVIDGrabber* grabber = GrabberOf(project);
    if (!grabber || !grabber->IsFrozen())
        return;
    const int index = m_wheel.index[0];
    // Compares modulo the item count so that a step across the wrap is still one step: with 8
    // items, 7 to 0 moves the slice by +1 and 0 to 7 by -1. An unchanged index, or a jump of
    // several items, moves nothing.
    if (index == (m_lastWheelIndex + 1) % kWheelItems)
        grabber->MoveAlongNormal(1);
    else if (index == (m_lastWheelIndex + kWheelItems - 1) % kWheelItems)
        grabber->MoveAlongNormal(-1);
    m_lastWheelIndex = index;
}

// --- Menu ---

std::string DVIDSliceToolMenuHandler::ValueText(int value)
{
    // Large enough for any 32-bit int: at most 11 characters, two spaces and the terminator.
    char text[32];
    std::snprintf(text, sizeof(text), " %d ", value);
    return text;
}

void DVIDSliceToolMenuHandler::ShowValue(const char* name, int value)
{
    if (auto* label = Find<Label>(m_menu, name)) {
        label->m_text = ValueText(value);
        label->m_alignment = Label::kHCenter | Label::kVCenter;
    }
}

// Fills the sliders and labels from the stored settings of the hand that holds the controller.
// Without a controller the menu keeps the values of its layout. Each widget is optional: one that
// is not found is skipped.
std::unique_ptr<GUIElement> DVIDSliceToolMenuHandler::CreateMenu()
{
    std::unique_ptr<GUIElement> root = LoadMenu(kLayout);
    if (!root || !m_tool->m_controller)
        return root;
    const bool right = m_tool->m_controller->GetIsRight();
    const int size = ConfigManager::GetIntVariable(DVIDSliceToolLogic::SizeSetting(right).c_str());
    const int distance = ConfigManager::GetIntVariable(DVIDSliceToolLogic::DistanceSetting(right).c_str());
    if (auto* slider = Find<Slider>(m_menu, "slice_size_slider"))
        slider->SetValue(static_cast<float>(size));
    ShowValue("slice_size_value", size);
    if (auto* slider = Find<Slider>(m_menu, "slice_cutplane_dist"))
        slider->SetValue(static_cast<float>(distance));
    ShowValue("slice_dist_value", distance);
    return root;
}

void DVIDSliceToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action)
{
    const bool size = action.action == "slice_size";
    if (!size && action.action != "slice_dist")
        return;
    // A slider sends whole numbers within its range; anything else is a
    // broken layout and changes nothing.
    if (!std::isfinite(action.value) || std::fabs(action.value) > 1e9f)
        return;
    const bool right = HoldingHandIsRight(*m_tool);
    // Rounds to the nearest integer, so 2.6 is stored as 3; the 1e9 limit above keeps the result
    // within int.
    const int value = static_cast<int>(std::lround(action.value));
    const std::string setting =
        size ? DVIDSliceToolLogic::SizeSetting(right) : DVIDSliceToolLogic::DistanceSetting(right);
    ConfigManager::SetIntVariable(setting.c_str(), value);
    // Saved on every change. The slice already placed is not requested again here.
    ConfigManager::SaveConfig();
    ShowValue(size ? "slice_size_value" : "slice_dist_value", value);
}
