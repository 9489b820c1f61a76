// TeleportComponent: jumping to another place on the room's floor. While
// the teleport button is held (Press) a dashed arc leaves the controller, a
// cross marks where it meets the floor and the room's walking area is drawn
// with a grid of small crosses; a release (Unpress) after more than 100 ms
// of holding moves the world, 100 ms later, so that the user stands at the
// mark (a shorter tap does nothing). In table mode a mark within 0.4 of a
// chair snaps to it and the jump seats the user there. A mark outside the
// walking area is shown dark red and never jumped to. The jump changes the
// world's translation only, never its rotation.
//
// The owning tool's logic calls Press, Unpress and Cancel; demo mode
// ignores Press and Unpress.
//
// Ownership and thread safety as for every ToolComponent.
#pragma once

#include "tools/ToolComponent.h"
#include "tools/components/TeleportArc.h"

#include <glm/mat4x4.hpp>

#include <cstdint>

class TeleportComponent : public ToolComponent {
public:
    // A press this long or shorter is a tap; a jump waits this long after
    // the release.
    static constexpr int32_t kTapMs = 100;
    static constexpr float kChairSnapDistance = 0.4f;
    // A seated user's head above the chair.
    static constexpr float kSeatedHeadHeight = 1.2f;
    static constexpr float kPulseDistance = 0.3f;
    static constexpr float kLaunchOffset = 0.05f;
    // The colour of a mark outside the walking area.
    static constexpr int kInvalidColor[3] = {100, 10, 10};
    // The head-set back end whose jumps keep the target's height.
    static constexpr int kOculusSelectorState = 2;

    using ToolComponent::ToolComponent;

    void Init(const pugi::xml_node& element) override;
    void Update(float seconds) override;

    void Press();
    void Unpress();
    // Forgets the aim without jumping.
    void Cancel();

    bool IsAiming() const { return m_aiming; }
    bool IsTargetValid() const { return m_targetValid; }
    bool IsJumpPending() const { return m_jumpPending; }
    bool IsChairSelected() const { return m_chairSelected; }
    const glm::vec3& GetTarget() const { return m_target; }
    int32_t GetPressMs() const { return m_pressMs; }
    const TeleportArc& GetArc() const { return m_arc; }

private:
    void Jump();
    // The mark snaps to a chair in table mode; true when one was hit.
    bool SnapToChair();
    void DrawMarks(const glm::ivec3& color, const glm::ivec3& accent) const;

    glm::vec3 m_target{0.0f};
    glm::mat4 m_chairTransform{1.0f};
    TeleportArc m_arc;
    bool m_aiming = false;
    bool m_targetValid = false;
    bool m_jumpPending = false;
    bool m_chairSelected = false;
    int32_t m_pressMs = 0;
    glm::vec3 m_lastPulsePosition{0.0f};
};
