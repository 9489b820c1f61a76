// ProofreadToolLogic: the logic of the skeleton proofreading tool. The user
// walks a skeleton node by node: a trigger click (shorter than a second) on a
// ready node records the visit, saves the visits file and, at a leaf, moves
// the user on to the next unfinished branch; a touchpad click moves on
// without a visit; holding the touchpad undoes one visit every 0.75 s, each
// successful undo felt as a pulse, and the release then moves nothing. The
// visit bookkeeping, the visits file and the choice of the next node belong
// to the current project's skeleton manager (SWCManager), which reports
// nodes ready only while its proofreading switch is on.
//
// Without a current project presses of the trigger and the touchpad are
// still consumed, releases are not.
//
// Ownership: owned by its tool; the skeleton manager is looked up on each
// use. Thread safety: application thread; Update draws into the geometry
// renderer.
#pragma once

#include "tools/ToolComponent.h"

#include <cstdint>

class VoxelProject;

class ProofreadToolLogic : public ToolComponent {
public:
    // A node is under the pointer within this world distance of its surface.
    static constexpr float kHoverDistance = 0.01f;
    // A trigger held this long is no visit.
    static constexpr float kClickSeconds = 1.0f;
    // A touchpad held this long undoes a visit, and again after as long.
    static constexpr float kUndoSeconds = 0.75f;
    // The highlight's radius relative to the node's.
    static constexpr float kHighlightFactor = 2.5f;
    static constexpr float kPulseStrength = 2.0f;

    using ToolComponent::ToolComponent;

    bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    bool OnButtonRelease(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    void Update(float seconds) override;

    int64_t GetCurrentNode() const { return m_currentNode; }
    int64_t GetHoveredNode() const { return m_hoveredNode; }

private:
    VoxelProject* Project() const;
    void UpdateHover(VoxelProject& project);
    void DrawHighlight(VoxelProject& project);
    void MoveToNextNode(VoxelProject& project);

    int64_t m_currentNode = -1;
    int64_t m_hoveredNode = -1;
    bool m_triggerHeld = false;
    float m_triggerSeconds = 0.0f;
    // At least one visit was undone during the current touchpad hold.
    bool m_undoDone = false;
    bool m_touchpadHeld = false;
    // Since the touchpad press or the last undo.
    float m_touchpadSeconds = 0.0f;
};
