// LinePointerComponent: the straight pointer beam of a controller, drawn
// for one frame into the application's glow renderer. The menu action and
// several tools draw it; it keeps no state.
//
// Ownership: the tool owns the component. Thread safety: application thread
// only.
#pragma once

#include "tools/ToolComponent.h"

#include <glm/vec3.hpp>

class LinePointerComponent : public ToolComponent {
public:
    // The length of a beam drawn without one.
    static constexpr float kDefaultLength = 1000.0f;
    // Where the beam starts, ahead of the controller.
    static constexpr float kStartOffset = 0.05f;

    using ToolComponent::ToolComponent;

    // A beam along the controller's -Z axis from 5 cm ahead of it to
    // `length` metres (1000 when 0 or less), `width` wide, in `colour`
    // (0-255, opaque). With `record` the beam also goes to the other users
    // of a session (the user-geometry sync). Nothing without a controller.
    void DrawLaser(const ControllerPtr& controller, float length, float width, const glm::ivec3& colour, bool record);
};
