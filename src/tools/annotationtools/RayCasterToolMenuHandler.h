// RayCasterToolMenuHandler: the hand menu of the ray caster tool, loaded
// from "RayCasterToolMenu.xml". It sets the options of the current
// project's RayCaster (distance thresholds, map mode, shown rays, skip
// preview, export, deleting the saved sites) and of the tool's logic (lock
// mode, box width), and shows the caster's results: the intensity-versus-
// distance histogram with its thresholds, the thickness between the
// thresholds, the volume of the box section between them and the box's
// cross-section area.
//
// Both hands' menus follow the caster through its dirty pair (first the
// right-hand menu's flag, second the left-hand menu's): a change made in
// one menu marks the other, the logic and the caster mark both, and each
// menu refreshes itself in its Update when it finds its own flag set.
//
// A lock or map mode argument that is not a decimal integer is logged and
// changes nothing.
//
// Ownership: owned by its tool; m_menu points into the last built panel,
// which the menu machine owns. Thread safety: application thread only.
#pragma once

#include "tools/ToolMenuHandler.h"

#include <glm/vec3.hpp>

#include <string>

class RayCaster;
class RayCasterToolLogic;
class VoxelProject;

class RayCasterToolMenuHandler : public ToolMenuHandler {
public:
    static constexpr const char* kLayout = "RayCasterToolMenu.xml";
    // The text style of the area label.
    static constexpr int kAreaStyle = 4;

    using ToolMenuHandler::ToolMenuHandler;

    std::unique_ptr<GUIElement> CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
    using ToolMenuHandler::EventReceiver_OnEvent;
    // The dirty-pair refresh and the launch check box.
    void Update(float seconds) override;

    void RefreshHistogram();
    void RefreshThresholdSlider();
    void RefreshThicknessText();
    void RefreshLockMode();
    void RefreshCheckboxes();
    void RefreshBoxScale();

    // The project's unit, or "units" when it has none.
    static std::string UnitText(const std::string& unit);
    // "Thickness: %.2f <unit>" and "Volume: %.2f cubic <unit>" for the
    // thresholds (a, b) and the box extents.
    static std::string ThicknessText(float a, float b, const glm::vec3& extents, const std::string& unit);
    static std::string VolumeText(float a, float b, const glm::vec3& extents, const std::string& unit);
    // The box's square cross-section for width `width` (2 width L on each
    // side, L the stack's largest side): "%.2f <unit>2".
    static std::string AreaText(float width, const glm::vec3& stackSize, const std::string& unit);

private:
    VoxelProject* Project() const;
    RayCaster* Caster() const;
    RayCasterToolLogic* Logic() const;
    bool IsRight() const;
    // Marks the other hand's menu in the caster's dirty pair.
    void MarkOtherMenu(RayCaster& caster) const;
    void ShowArea(float width);
};
