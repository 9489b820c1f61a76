// RayCasterToolLogic: the logic of the ray caster tool. A thin box of
// parallel rays (the caster box) hangs in front of the controller and
// follows it, optionally turned to one of the data's axes (lock modes 1
// axial, 2 sagittal, 3 coronal; the box is turned round to face the way the
// controller points); a trigger release places it, and the project's
// RayCaster casts the rays in the next render pass. Once the caster has a
// result the box stays until the radial menu's Reset or Save Active Site.
// Holding the radial menu's up or down button lengthens or shortens the
// rays by 0.0025 per frame, within [0.0025, 0.5].
//
// Sizes are fractions of the largest side of the project's box. The width
// (and the equal depth) is snapped to a whole number of voxels across x, at
// least one.
//
// In a multiplayer session the tool publishes its caster changes: connected
// (client state 2) it only publishes them and the session state drives
// every user's caster; recording (3) it publishes them and applies them
// locally; otherwise it applies them locally.
//
// Ownership: owned by its tool; the project, its caster and the radial menu
// are looked up on each use, and the radial callbacks reach the tool
// through `this`.
//
// Thread safety: application thread only.
#pragma once

#include "tools/ToolComponent.h"

#include <glm/mat4x4.hpp>

class BaseProject;
class MultiplayerClient;
class RadialMenuComponent;
class RayCaster;
class VoxelProject;

class RayCasterToolLogic : public ToolComponent {
public:
    enum LockMode : int { kUnlocked = 0, kAxial = 1, kSagittal = 2, kCoronal = 3 };
    // Client states of a session.
    static constexpr int kConnected = 2;
    static constexpr int kRecording = 3;
    static constexpr float kDefaultWidth = 0.015f;
    static constexpr float kDefaultDistance = 0.08f;
    // Per-frame change of the ray length while a radial button is held, and
    // its bounds.
    static constexpr float kDistanceStep = 0.0025f;
    static constexpr float kMinDistance = 0.0025f;
    static constexpr float kMaxDistance = 0.5f;
    static constexpr float kResetPulse = 2.0f;

    using ToolComponent::ToolComponent;
    ~RayCasterToolLogic() override;

    // A trigger release places the caster: true when it did.
    bool OnButtonRelease(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // The radial menu's labels and actions (the radial component comes
    // before the logic in the tool list); the icons wait for the first
    // update, when a GL context is current.
    void Init(const pugi::xml_node& element) override;
    // Snaps the width and moves the box with the controller until the
    // caster has a result.
    void Update(float seconds) override;

    float GetBoxWidth() const { return m_boxWidth; }
    // Snapped to whole voxels of the main project; nothing without one.
    void SetBoxWidth(float width);
    float GetBoxDepth() const { return m_boxDepth; }
    float GetMaxDistance() const { return m_maxDistance; }
    int GetLockMode() const { return m_lockMode; }
    void SetLockMode(int mode) { m_lockMode = mode; }
    bool IsIncreaseHeld() const { return m_increaseHeld; }
    bool IsDecreaseHeld() const { return m_decreaseHeld; }
    bool IsFlipped() const { return m_flipped; }
    const glm::mat4& GetBoxTransform() const { return m_boxTransform; }
    const glm::mat4& GetPose() const { return m_pose; }

    // The radial menu's left and right buttons.
    void ResetCaster();
    void SaveActiveSite();

    // `width` snapped to whole voxels of `step` (a voxel's share of the
    // box's side): at least one voxel, else the nearest whole number.
    static float SnapWidth(float width, double step);
    // The box shape: the box's own [-1, 1] cube moved to y, z in [-2, 0] and
    // scaled by r times (width, distance, depth).
    static glm::mat4 BoxShape(float r, float width, float distance, float depth);

private:
    VoxelProject* Project() const;
    RayCaster* Caster() const;
    RadialMenuComponent* Radial() const;
    // The core's client, or null.
    MultiplayerClient* Client() const;
    // A voxel's share of the main project's x side, or 0 without a main
    // volume project.
    double VoxelStep() const;
    // The radial menu's icons, once a GL context is current.
    void LoadIcons();
    void ReleaseDistanceButtons();
    void FollowController(VoxelProject& project, RayCaster& caster, const ControllerPtr& controller);
    void KeepSizes();

    glm::mat4 m_boxTransform{1.0f};
    glm::mat4 m_pose{1.0f};
    float m_boxWidth = kDefaultWidth;
    float m_maxDistance = kDefaultDistance;
    float m_boxDepth = kDefaultWidth;
    float m_savedWidth = kDefaultWidth;
    float m_savedDistance = kDefaultDistance;
    float m_savedDepth = kDefaultWidth;
    bool m_increaseHeld = false;
    bool m_decreaseHeld = false;
    bool m_flipped = false;
    int32_t m_lockMode = kUnlocked;
    bool m_iconsLoaded = false;
};
