/*
 * Pins and erases text labels from state that input changes and drawing reads: the current label,
 * its size and the erase flag. Touches and Update feed the wheel, a real turn of it sets the size,
 * and radial clicks change the label, the flag or the saved visibility. The trigger release and
 * the previews read the same fields and the same pointer tip, so a preview shows what a release
 * would act on. Init has to come first, as it gives the wheel its items and the menu its
 * callbacks.
 */
#include "tools/annotationtools/LabelToolLogic.h"

#include "tools/Tool.h"
#include "tools/components/RadialMenuComponent.h"
#include "tools/components/SwipeControlComponent.h"

#include "annotations/LabelManager.h"
#include "app/core/Core.h"
#include "foundation/ConfigManager.h"
#include "projects/VoxelProject.h"
#include "render/GeometryRenderer.h"
#include "render/UserGeometrySync.h"
#include "volumerender/ITransformation.h"
#include "vr/VRDevice.h"

#include <cstdlib>

namespace {

using Radial = RadialMenuComponent;

constexpr const char* kShowLabels = "showLabels";
const glm::ivec4 kEraseCrossColour(255, 0, 0, 255);
const glm::ivec4 kLabelTint(255, 255, 255, 255);
// Both crosses share one colour, so size tells them apart: the one on the label found is twice as
// large as the one at the tip.
constexpr float kTipCrossHalf = 0.01f;
constexpr float kTipCrossSize = 0.001f;
constexpr float kFoundCrossHalf = 0.02f;
constexpr float kFoundCrossSize = 0.002f;

} // namespace

// A project without a label manager counts as no project, so callers use GetLabelManager() on the
// result without a check. A result also proves that m_core is set.
VoxelProject* LabelToolLogic::Project() const
{
    VoxelProject* project = m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
    return project && project->GetLabelManager() ? project : nullptr;
}

RadialMenuComponent* LabelToolLogic::Radial() const
{
    return m_tool->GetComponent<RadialMenuComponent>();
}

void LabelToolLogic::Init(const pugi::xml_node&)
{
    m_wheel = ScrollWheel{};
    m_wheel.itemCount[0] = kWheelItems;
    m_wheel.inertia[0] = false;
    m_wheel.wrap = false;
    m_wheel.speed[0] = 0.0f;
    // With 8 items this is 7.5/8 of a full turn, the middle of item 7, so a small movement either
    // way stays within the item.
    m_wheel.angle[0] = ScrollWheel::kTwoPi * (kWheelItems - 0.5f) / kWheelItems;
    // The item the angle stands for, so that the first update gives no tick.
    m_wheel.index[0] = kWheelItems - 1;
    // Set apart from the wheel: index 7 would mean size item 1, but the label starts at item 3, a
    // size of 0.00075, until a real turn replaces it.
    m_sizeItem = kStartSizeItem;
    m_labelSize = static_cast<float>(m_sizeItem) * kSizePerItem;
    // Labels and actions only: the icons come from the texture cache at the
    // first touchpad press, as the tool list is read before any GL context
    // is current.
    RadialMenuComponent* radial = Radial();
    // The wheel is already set up here, so a tool without a radial menu can still size and place
    // labels.
    if (!radial)
        return;
    radial->SetLabel(Radial::kCenter, "Cancel");
    const std::pair<int, const char*> entries[] = {{Radial::kUp, "Hide Labels"},
                                                   {Radial::kDown, "Erase Mode"},
                                                   {Radial::kRight, "Next Label"},
                                                   {Radial::kLeft, "Previous Label"}};
    for (const auto& [direction, label] : entries)
        radial->SetLabel(direction, label);
    radial->SetCallback(Radial::kUp, Radial::kClick, [this] { ToggleShowLabels(); });
    radial->SetCallback(Radial::kDown, Radial::kClick, [this] { ToggleEraseMode(); });
    radial->SetCallback(Radial::kRight, Radial::kClick, [this] { NextLabel(); });
    radial->SetCallback(Radial::kLeft, Radial::kClick, [this] { PreviousLabel(); });
}

bool LabelToolLogic::OnButtonPress(const ControllerPtr&, const ControllerPtr&, int button)
{
    // The icons, as the menu opens.
    RadialMenuComponent* radial = Radial();
    if (button != VRController::TouchpadButton || !radial)
        return false;
    // Read again at each press, because the variable is global configuration and may have changed
    // since the entry was last set.
    const bool shown = ConfigManager::GetBoolVariable(kShowLabels);
    radial->SetEntry(Radial::kUp, shown ? "hide.pvr" : "show.pvr", shown ? "Hide Labels" : "Show Labels",
                     [this] { ToggleShowLabels(); });
    radial->SetEntry(Radial::kDown, m_eraseMode ? "new.pvr" : "erase.pvr", m_eraseMode ? "Draw Mode" : "Erase Mode",
                     [this] { ToggleEraseMode(); });
    radial->SetEntry(Radial::kRight, "next_icon.pvr", "Next Label", [this] { NextLabel(); });
    radial->SetEntry(Radial::kLeft, "previous_icon.pvr", "Previous Label", [this] { PreviousLabel(); });
    return false;
}

bool LabelToolLogic::OnButtonTouch(const ControllerPtr& controller, const ControllerPtr&, int button)
{
    if (button != VRController::TouchpadButton || !controller || !Project())
        return false;
    m_wheel.StartTouch(controller->GetAxes()[0]);
    return true;
}

bool LabelToolLogic::OnButtonUntouch(const ControllerPtr&, const ControllerPtr&, int button)
{
    // No project is asked for here, unlike in OnButtonTouch: a touch that began with a project
    // must still end if the project has gone meanwhile.
    if (button != VRController::TouchpadButton)
        return false;
    m_wheel.EndTouch();
    return true;
}

bool LabelToolLogic::OnButtonRelease(const ControllerPtr& controller, const ControllerPtr&, int button)
{
    if (button != VRController::TriggerButton)
        return false;
    VoxelProject* project = Project();
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    // The release is taken even when nothing can be placed.
    if (!placement || !controller)
        return true;
    LabelManager& labels = *project->GetLabelManager();
    if (m_eraseMode) {
        // An instance with empty text stands for nothing found, and then nothing is removed.
        const LabelManager::LabelInstance found =
            labels.GetClosestLabelInstance(GetPointerTipInWorldSpace(controller), placement);
        if (!found.text.empty())
            labels.RemoveLabelInstance(found);
    } else {
        // m_labelSize is a world size, while the instance is stored in the project's space, so the
        // scale is divided out. With a size of 0.00075, a normalising scale of 2 and a scale of
        // 0.5 the stored size is 0.003. A scale of 0 divides by 1 instead.
        const float scale = placement->GetScale();
        const float normalising = placement->GetNormalizingScale();
        labels.AddLabelInstance(m_currentLabel, GetPointerTipInProjectSpace(controller),
                                m_labelSize * normalising / (scale != 0.0f ? scale : 1.0f));
    }
    controller->Vibrate(kPulse, 0);
    return true;
}

void LabelToolLogic::Update(float seconds)
{
    // Returns before the wheel is updated, so the size cannot change while erasing.
    if (m_eraseMode) {
        DrawErasePreview();
        return;
    }
    VoxelProject* project = Project();
    const ControllerPtr& controller = m_tool->m_controller;
    if (!project || !controller)
        return;
    const glm::vec3 tip = GetPointerTipInWorldSpace(controller);
    // A pressed pad is a radial click, not a turn of the wheel.
    if (controller->GetButtonStates()[VRController::TouchpadButton] < VRController::kPressed) {
        // Skipped while the pad is pressed; the touch itself goes on and the wheel is updated
        // again after the pad is let up.
        m_wheel.Update(controller, seconds);
        // A thumb resting on the rim samples as a turn by nothing; only a
        // real turn sets the size.
        if (m_wheel.moved && m_wheel.delta != 0.0f) {
            // Turns the index round: index 0 gives item 8 and a size of 0.002, index 7 gives item
            // 1 and 0.00025. The result is never 0, so a label cannot vanish through sizing.
            m_sizeItem = std::abs(m_wheel.index[0] - kWheelItems);
            m_labelSize = static_cast<float>(m_sizeItem) * kSizePerItem;
            // The same thumb movement could otherwise also count as a swipe.
            if (SwipeControlComponent* swipe = m_tool->GetComponent<SwipeControlComponent>())
                swipe->CancelSwipe();
        }
    }
    DrawLabelPreview(*project, tip);
}

void LabelToolLogic::DrawLabelPreview(VoxelProject& project, const glm::vec3& tip)
{
    // m_core needs no check, as the project passed in was reached through it.
    GeometryRenderer* renderer = m_tool->m_core->GetGeometryRenderer();
    const LabelManager::LabelTexture label = project.GetLabelManager()->GetLabelTexture(m_currentLabel);
    if (!renderer || !label.texture)
        return;
    renderer->AddVertex(tip, m_labelSize, kLabelTint);
    // The billboard is half as high as it is wide: a label size of 256 gives 256 by 128.
    renderer->SetBillboardTexture(label.texture, glm::ivec4(label.size, label.size / 2));
    renderer->CommitBillboards();
}

void LabelToolLogic::DrawErasePreview()
{
    Core* core = m_tool->m_core;
    const ControllerPtr& controller = m_tool->m_controller;
    GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    if (!renderer || !controller)
        return;
    UserGeometrySync* sync = core->GetUserGeometrySync();
    const glm::vec3 tip = GetPointerTipInWorldSpace(controller);
    // Drawn before the project is looked up, so that erase mode stays visible without one.
    renderer->DrawCross(sync, tip, kTipCrossHalf, kTipCrossSize, kEraseCrossColour);
    VoxelProject* project = Project();
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    if (!placement)
        return;
    // The same search from the same tip as in OnButtonRelease, so the marked label is the one a
    // release would remove.
    const LabelManager::LabelInstance found = project->GetLabelManager()->GetClosestLabelInstance(tip, placement);
    if (!found.text.empty())
        renderer->DrawCross(sync, placement->ModelToWorld(found.position), kFoundCrossHalf, kFoundCrossSize, kEraseCrossColour);
}

void LabelToolLogic::ToggleShowLabels()
{
    if (!Project())
        return;
    // The new value is saved at once, and the entry is then set to offer the opposite action.
    const bool shown = !ConfigManager::GetBoolVariable(kShowLabels);
    ConfigManager::SetBoolVariable(kShowLabels, shown);
    ConfigManager::SaveConfig();
    if (RadialMenuComponent* radial = Radial())
        radial->SetEntry(Radial::kUp, shown ? "hide.pvr" : "show.pvr", shown ? "Hide Labels" : "Show Labels",
                         [this] { ToggleShowLabels(); });
}

void LabelToolLogic::ToggleEraseMode()
{
    if (!Project())
        return;
    // The flag changes first, since the icon and label below are chosen from its new value.
    m_eraseMode = !m_eraseMode;
    if (RadialMenuComponent* radial = Radial())
        radial->SetEntry(Radial::kDown, m_eraseMode ? "new.pvr" : "erase.pvr", m_eraseMode ? "Draw Mode" : "Erase Mode",
                         [this] { ToggleEraseMode(); });
}

void LabelToolLogic::NextLabel()
{
    // The manager picks the neighbouring index; without a project the current one is kept.
    if (VoxelProject* project = Project())
        m_currentLabel = project->GetLabelManager()->GetNextLabelIndex(m_currentLabel);
}

void LabelToolLogic::PreviousLabel()
{
    if (VoxelProject* project = Project())
        m_currentLabel = project->GetLabelManager()->GetPreviousLabelIndex(m_currentLabel);
}
