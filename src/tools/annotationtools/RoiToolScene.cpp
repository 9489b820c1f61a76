/*
 * Turns circular finger motion on the touchpad into a brush size and paints the current mask's
 * number, colour and volume on the controller's small screen. The touch events only begin and end
 * the wheel's touch; Update advances the wheel and hands a changed size to the tool's logic. A
 * refresh request only sets flags, on this scene and if asked on the other hand's, and the drawing
 * waits for that scene's next Update.
 */
#include "tools/annotationtools/RoiToolScene.h"

#include "tools/Tool.h"
#include "tools/Toolchain.h"
#include "tools/annotationtools/RoiToolLogic.h"
#include "tools/components/DefaultToolDevices.h"

#include "tools/components/SwipeControlComponent.h"

#include "annotations/ROIManager.h"
#include "app/core/Core.h"
#include "foundation/Palette.h"
#include "projects/VoxelProject.h"
#include "render/TextEngine.h"
#include "volumerender/OctreeDriver.h"

#include <cmath>
#include <cstdio>

namespace {

VoxelProject* CurrentProject(Tool& tool)
{
    return tool.m_core ? tool.m_core->GetCurrentProject() : nullptr;
}

} // namespace

// Without a project or a locked ROI the touch is reported as unhandled and the wheel stays
// untouched.
bool RoiToolScene::OnButtonTouch(const ControllerPtr& controller, const ControllerPtr&, int button)
{
    VoxelProject* project = CurrentProject(*m_tool);
    if (button != VRController::TouchpadButton || !project || !project->GetROIManager()->GetLocked())
        return false;
    // StartTouch keeps the last direction for a finger near the centre.
    const glm::vec2 position = controller ? controller->GetAxes()[0] : glm::vec2(0.0f);
    const glm::vec2 keep = m_brushWheel.lastDirection;
    m_brushWheel.StartTouch(position);
    // A position this close to the centre has no usable direction, so the earlier one is put back.
    // A null controller counts as the centre too.
    if (std::sqrt(position.x * position.x + position.y * position.y) <= 0.001f)
        m_brushWheel.lastDirection = keep;
    return true;
}

bool RoiToolScene::OnButtonUntouch(const ControllerPtr&, const ControllerPtr&, int button)
{
    // Unlike the touch, the release does not depend on the lock: a ROI unlocked while the finger
    // rests on the pad still ends the wheel's touch.
    if (button != VRController::TouchpadButton)
        return false;
    m_brushWheel.EndTouch();
    return true;
}

void RoiToolScene::Init(const pugi::xml_node& element)
{
    DefaultToolScene::Init(element);
    m_brushWheel = ScrollWheel{};
    m_brushWheel.itemCount[0] = kBrushSizes;
    m_brushWheel.inertia[0] = false;
    m_brushWheel.wrap = false;
    m_brushWheel.speed[0] = 0.0f;
    // The angle has to agree with the index below: 16 equal sectors are 2π/16 wide, so item 15
    // spans 30π/16 to 32π/16 and 31π/16 is its middle.
    m_brushWheel.angle[0] = 31.0f * ScrollWheel::kPi / 16.0f;
    m_brushWheel.index[0] = kBrushSizes - 1;
}

void RoiToolScene::Update(float seconds)
{
    VoxelProject* project = CurrentProject(*m_tool);
    if (!project) {
        // Without a project the screen is drawn blank on every call. The mask stays hidden after a
        // project appears, until RefreshMaskDisplay turns it on again.
        m_displayDirty = true;
        m_showMask = false;
        RenderDisplay();
        return;
    }
    ROIManager& rois = *project->GetROIManager();
    if (m_displayDirty || !rois.GetLocked())
        RenderDisplay();
    const ControllerPtr& controller = m_tool->m_controller;
    if (!controller)
        return;
    const std::vector<int32_t>& states = controller->GetButtonStates();
    // The size check guards against a controller that reports fewer buttons. A pressed pad pauses
    // the wheel, so pressing does not change the size.
    const bool padPressed = states.size() > VRController::TouchpadButton &&
                            states[VRController::TouchpadButton] >= VRController::kPressed;
    if (padPressed || rois.GetMaskEditMode() != kRoiPaint)
        return;
    // The wheel is never given a zero or negative time step.
    m_brushWheel.Update(controller, seconds > 0.0f ? seconds : 1e-3f);
    // Counts the items backwards: index 0 gives 16, index 15 gives 1.
    const int size = std::abs(m_brushWheel.index[0] - kBrushSizes);
    RoiToolLogic* logic = m_tool->GetComponent<RoiToolLogic>();
    if (!logic || !m_brushWheel.moved || size == static_cast<int>(logic->GetBrushRadius()))
        return;
    logic->SetBrushSize(size);
    // The finger motion that changed the size should not also count as a swipe.
    if (auto* swipe = m_tool->GetComponent<SwipeControlComponent>())
        swipe->CancelSwipe();
}

void RoiToolScene::RenderDisplay()
{
    // The screen is cleared even when no text follows, which is how a hidden mask or an unlocked
    // ROI leaves it blank.
    TextEngine& text = BeginScreenText();
    VoxelProject* project = CurrentProject(*m_tool);
    if (project && project->GetROIManager()->GetLocked() && m_showMask) {
        const int mask = project->GetROIManager()->GetMaskID();
        const float volume = project->GetOctree()->GetMaskVolume(static_cast<uint16_t>(mask));
        for (const DisplayText& line : MaskDisplayTexts(mask, volume, project->GetProjectUnit()))
            text.DrawText(line.text, kScreenText, text.GetStyleId(line.style),
                          glm::vec2(static_cast<float>(line.x), static_cast<float>(line.y)), line.alignment,
                          line.final);
    }
    EndScreenText();
    m_displayDirty = false;
}

void RoiToolScene::RefreshMaskDisplay(bool showMasks, bool alsoOtherHand)
{
    m_maskDisplayRefreshes.emplace_back(showMasks, alsoOtherHand);
    m_displayDirty = true;
    m_showMask = showMasks;
    if (!alsoOtherHand)
        return;
    const std::shared_ptr<Toolchain> chain = m_tool->m_toolchain.lock();
    const DefaultToolDevices* devices = GetDevices();
    if (!chain || !devices)
        return;
    // Any controller that is not the primary one is paired with the primary.
    const ControllerPtr other = m_tool->m_controller == devices->GetPrimaryController()
                                    ? devices->GetSecondaryController()
                                    : devices->GetPrimaryController();
    const std::shared_ptr<Tool> tool = other ? chain->GetActiveTool(other) : nullptr;
    if (!tool || tool.get() == m_tool || !tool->GetComponent<RoiToolLogic>())
        return;
    // Passing false ends the exchange after one step; otherwise the two scenes would keep calling
    // each other.
    if (auto* scene = dynamic_cast<RoiToolScene*>(tool->GetComponent<DefaultToolScene>()))
        scene->RefreshMaskDisplay(showMasks, false);
}

std::vector<RoiToolScene::DisplayText> RoiToolScene::MaskDisplayTexts(int maskId, float volume,
                                                                       const std::string& unit)
{
    const std::string hex = GetPaletteColorHex(RoiToolLogic::MaskColourIndex(maskId));
    // Large enough for any finite float: 16 characters of markup, at most 42 for sign, digits and
    // decimal, and the terminator make 59.
    char volumeText[64];
    std::snprintf(volumeText, sizeof(volumeText), "<c#888888ff>%1.1f</c>", static_cast<double>(volume));
    const std::string shownUnit = unit.empty() || unit == "??" ? "units" : unit;
    // Mask 3 with volume 12.34 and unit "mm" shows "Mask #3", then "12.3" and "mm" with a separate
    // small 3 as its exponent, set 5 pixels off the unit's line.
    return {
        {"<c#" + hex + ">\u25A0</c>  Mask #<b>" + std::to_string(maskId) + "</b>", "Regular", 15, 35, 0, false},
        {volumeText, "Small", 15, 55, 8, true},
        {"<c#888888ff>3</c>", "Small", 135, 50, 16, true},
        {"<c#888888ff>" + shownUnit + "</c>", "Small", 130, 55, 16, false},
    };
}
