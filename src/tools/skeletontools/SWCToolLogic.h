// SWCToolLogic: the logic of the skeleton tracing tool. With the trigger the
// user places nodes at the pointer tip and joins them into segments of the
// current project's skeleton (SWCManager), continues from any node, moves,
// erases and retypes nodes and sets the origin and radius of a Sholl
// analysis. The touchpad's radial menu hides and shows the skeletons,
// switches between drawing and erasing, chooses the image channel of
// assisted tracing and finishes the segment. With assisted tracing on, a
// 512 x 512 patch of the volume in front of the hand is rendered every
// frame; the next node goes to its brightness centroid with a radius taken
// from the radial profile there (TracePatchAnalysis).
//
// Settings, read when used so that the menu acts at once; the keys ending in
// R or L are those of the hand of the tool's controller: "assistedTracingCh"
// (0 off, k the channel), "patchSize", "lockRadius", "swcCut", and the shared
// "shollRadiusInterval", "cylinderPreviewSWC" and "swcTypes".
//
// Lengths: s_w is the project's placement scale, s_k the skeleton scale (the
// length of the skeleton transform applied to (1, 1, 1)/sqrt(3)). The cursor
// radius is the scene's wheel item x 0.003 in the world; a new node stores
// it / s_w / s_k.
//
// Without a current project the tool does nothing: presses answer true,
// releases false.
//
// Ownership: owned by its tool; the patch buffer and icons are its own. The
// siblings (scene, menu handler, radial menu) are looked up on each use.
//
// Thread safety: application thread; Update and the trigger need the GL
// context current while assisted tracing is on.
#pragma once

#include "tools/ToolComponent.h"

#include "render/FBO.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace SB {
class Texture;
}

class BaseProject;
class VoxelProject;

enum SWCToolMode : int32_t {
    kSWCDraw = 0,
    kSWCSelect = 1,
    kSWCErase = 2,
    kSWCTrace = 3,
    kSWCMove = 4,
    kSWCHidden = 5,
    kSWCEditType = 6,
    kSWCSholl = 7,
};

// The settings kept per hand.
enum class SWCHandSetting { kAssistChannel, kPatchSize, kLockRadius, kCut };

// "assistedTracingCh.R", "patchSizeR", "lockRadiusR", "swcCutR", or the
// same with L for the left hand.
const char* SWCHandKey(SWCHandSetting setting, bool right);

class SWCToolLogic : public ToolComponent {
public:
    // Cursor radius in the world per wheel item.
    static constexpr float kRadiusPerItem = 0.003f;
    // A node is under the pointer within this world distance of its surface.
    static constexpr float kHoverDistance = 0.01f;
    // Holding the trigger this long ends a segment or starts a move.
    static constexpr float kHoldSeconds = 1.0f;
    static constexpr int kPatchPixels = 512;

    // Takes the initial node type from the first entry of "swcTypes".
    explicit SWCToolLogic(Tool* tool);

    bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    bool OnButtonRelease(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    bool OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // The radial menu's labels and callbacks (the radial component must
    // come before the logic in the tool list).
    void Init(const pugi::xml_node& element) override;
    // The first update with a core also makes the patch buffer and loads the
    // icons (PrepareGraphics): it runs with the GL context current.
    void Update(float seconds) override;
    bool IsHidden() override { return false; }

    int32_t GetMode() const { return m_mode; }
    void SetMode(int32_t mode) { m_mode = mode; }
    void ResetMode() { m_mode = kSWCDraw; }
    int32_t GetNodeType() const { return m_nodeType; }
    void SetNodeType(int32_t type) { m_nodeType = type; }
    int64_t GetCurrentNode() const { return m_currentNode; }
    int64_t GetHoveredNode() const { return m_hoveredNode; }
    float GetRadius() const { return m_radius; }
    const glm::vec3& GetSnappedPoint() const { return m_snappedPoint; }

    // Radial callbacks.
    void ToggleEraseMode();
    void CycleAssistChannel();
    void FinishSegment();
    // `shown` is the visibility captured at the touchpad press.
    void ToggleSkeletonVisibility(VoxelProject* project, bool shown);

    // The hovered highlight, the cursor of the mode and, in Draw and Trace
    // with assisted tracing on, the assisted-tracing step. Nothing while a
    // key-frame capture runs.
    void DrawPreview(const ControllerPtr& controller);
    // One assisted-tracing step at the project-space tip `tip`, with M the
    // project-to-world matrix and U the controller frame in project space:
    // renders and shows the patch, refreshes the snapped point and returns
    // this frame's radius (not finite when the patch has no profile).
    float AssistedTraceStep(const glm::vec3& tip, const glm::mat4& M, const glm::mat4& U);

    // The key of this hand's setting (SWCHandKey).
    const char* HandKey(SWCHandSetting setting) const;
    // s_w x s_k of the current project (1 without one).
    float WorldPerNodeLength() const;

private:
    void PrepareGraphics();
    VoxelProject* Project() const;
    bool IsRight() const;
    void PressTrigger(VoxelProject& project);
    void PressTouchpad(VoxelProject& project);
    // The wheel shows the node's radius unless the hand locks the radius.
    void SetWheelFromNode(int64_t node);
    void UpdateMode(VoxelProject& project, const glm::vec3& tip);
    void DragShollRadius(VoxelProject& project, const glm::vec3& tip);
    void ApplyTraceCut(VoxelProject& project);
    void RefreshMenuCheckboxes();
    std::shared_ptr<SB::Texture> Icon(const char* name);

    int64_t m_currentNode = -1;
    int64_t m_hoveredNode = -1;
    float m_radius = 0.01f;
    int32_t m_mode = kSWCDraw;
    glm::vec3 m_snappedPoint{0.0f};
    bool m_triggerHeld = false;
    float m_triggerSeconds = 0.0f;
    bool m_touchpadTouched = false;
    SB::FBO m_patch;
    int32_t m_nodeType = 0;
    bool m_graphicsReady = false;
};

// The skeleton scale s_k of a skeleton transform.
float SkeletonScale(const glm::mat4& skeletonTransform);
// The integer before the first ":" of the first "swcTypes" entry; 0, with a
// warning, when that is not an integer.
int32_t FirstNodeType(const std::string& swcTypes);
