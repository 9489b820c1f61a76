// TransformationToolMenuHandler: the hand menu of the transformation tool
// ("TransformationToolMenu.xml"): the teleport switch, the point-set mode
// (none, the current project's surfaces onto its volume, the attached
// project onto the main one), clearing and confirming the point set,
// resetting placements, the project lock and saving the surface alignment
// into the meshes' geometry.
//
// Each hand has its own tool and menu; the two handlers keep each other's
// check boxes current through process-wide request flags, each consumed by
// the other hand's next Update: switching one hand into a point-set mode
// ends the other hand's mode (so at most one hand is in one) and, when the
// other hand holds this tool, checks its "none" box; the project lock asks
// the other hand to refresh its box. The teleport box travels through the
// main project's mesh manager's per-hand pair (first the right hand, then
// the left).
//
// Actions that need a project do nothing without one. Confirming refuses,
// with a haptic pulse of kRefusePulse and nothing changed, outside a mode,
// with fewer than four complete pairs, with pairs that give no usable
// transform (a point set collapsed onto one point), in mode 1 without a
// mesh set and in mode 2 once the attached project has gone.
//
// Ownership: owned by its tool; m_menu points into the last built panel,
// which the menu machine owns. Thread safety: application thread only.
#pragma once

#include "tools/ToolMenuHandler.h"

#include <memory>
#include <string>

class TransformationTool;

class TransformationToolMenuHandler : public ToolMenuHandler {
public:
    static constexpr const char* kLayout = "TransformationToolMenu.xml";
    static constexpr const char* kDefaultPointCheckbox = "point_checkbox_0";
    static constexpr float kRefusePulse = 2.0f;

    // Clears the four reset requests.
    explicit TransformationToolMenuHandler(Tool* tool);
    ~TransformationToolMenuHandler() override;

    // Loads the panel, sets the teleport, point-set and lock boxes and
    // removes the point-set choices of a project that is not open.
    std::unique_ptr<GUIElement> CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
    using ToolMenuHandler::EventReceiver_OnEvent;
    // The menu closed: the default box, no reset requests, no point-set
    // mode and an empty point set.
    void ResetMenu() override;
    bool ListensToWristMenu() override { return true; }
    // Consumes this hand's requests; nothing without a main project.
    void Update(float seconds) override;

    // With `uncheck`, unchecks the selected point-set box and checks the
    // default one; always makes the default box the selected one and clears
    // the four reset requests.
    void SelectDefaultPointCheckbox(bool uncheck);
    const std::string& GetSelectedPointCheckbox() const { return m_selectedPointCheckbox; }

    // The request flags (for the other hand and for tests).
    struct Requests {
        bool resetRightMode = false;
        bool resetRightCheckbox = false;
        bool resetLeftMode = false;
        bool resetLeftCheckbox = false;
        bool refreshRightLock = false;
        bool refreshLeftLock = false;
    };
    static Requests& GetRequests();

private:
    TransformationTool* Logic() const;
    bool IsRight() const;
    void SetChecked(const std::string& box, bool checked);
    void OnTeleport(bool checked);
    void EnablePointSet(const std::string& value);
    void ConfirmPointSet();
    void ResetTransformation();
    void SaveSurfaceAlignment();
    void Refuse();
    static void ClearResetRequests();

    std::string m_selectedPointCheckbox = kDefaultPointCheckbox;
};
