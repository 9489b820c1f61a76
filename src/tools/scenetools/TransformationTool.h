// TransformationTool: the logic of the hand tool that takes the open data in
// the hand ("transformTool", every hand's default tool). A grip or trigger
// press grabs, depending on where the pointer tip is and on the projects'
// surfaces-only modes, the main project, the attached project, both, their
// surface meshes as a set or one selected mesh; the target then follows the
// hand. When both hands hold the same target the two hands move, turn and
// scale it: the scale is the ratio of the hands' distance to their distance
// when the grab began, the turn half of the turn of the line between them.
//
// The touchpad's radial menu offers teleporting (up), resetting the surface
// placement (left), switching between moving the surfaces only and moving
// everything (right) and a pointer line (down). Every frame the tool draws
// the pointer line, the projects' bounding boxes (gold while held) and a
// grab indicator at the pointer tip: three double-headed arrows.
//
// Much of the grab lives in one process-wide record shared by every
// instance: the target matrices when the grab began, which project the user
// grabbed on purpose, the hands' vector and midpoint in each target's frame.
// That is how the two hands' instances cooperate; each begin and end of a
// grab re-bases the other hand, so a hand that stays carries on without a
// jump. Constructing any instance (the display copies included) resets the
// held flags, the project lock and the point set.
//
// In a point-set mode (chosen on the tool's panel) the trigger marks pairs
// of corresponding points instead of grabbing: mode 1 pairs points on the
// current project's surfaces with points on its volume, mode 2 points on
// the attached project with points on the main one. The pairs, shared by
// every instance, are drawn numbered every frame; confirming aligns the
// first points onto the second by a similarity transform
// (PointSetAlignment.h).
//
// The other hand's tool is reached through the tool chain; every step that
// needs it is skipped when the other controller, its active tool or the
// chain is missing.
//
// Ownership: owned by its tool; the icons are shared with the texture cache.
// Thread safety: application thread only (the shared record is not locked).
#pragma once

#include "tools/Tool.h"
#include "tools/ToolComponent.h"
#include "tools/scenetools/PointSetAlignment.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace SB {
class Texture;
}

class BaseProject;
class IMultiplayerClient;
class ITransformation;
class MeshSet;
class RadialMenuComponent;

class TransformationTool : public ToolComponent {
public:
    // What a hand holds.
    enum GrabState : int { kNothing = 0, kMain = 1, kAttached = 2, kBoth = 3 };
    // What of a project a grab takes: its placement, its mesh set's user
    // transform, or the selected mesh (the set's transform times the mesh's
    // own).
    enum class Target { Placement, MeshSet, SelectedMesh };
    // The point-set modes: off, the current project's surfaces to its
    // volume, the attached project to the main one.
    enum PointSetMode : int { kPointSetOff = 0, kMeshPointSet = 1, kVolumePointSet = 2 };
    // One pair of the point set; the set always ends with a pending pair.
    using PointPair = ::PointPair;

    static constexpr float kPointerTipDistance = 0.07f;
    // A hand this far from where it last buzzed buzzes again while grabbing.
    static constexpr float kHapticDistance = 0.05f;
    static constexpr float kHapticStrength = 0.5f;
    // A tip this near a mesh (in the mesh's own units) grabs it.
    static constexpr float kMeshGrabRadius = 0.05f;
    // Below this initial distance of the hands the scale factor stays 1.
    static constexpr float kMinHandDistance = 1e-6f;
    static constexpr float kPointerLength = 0.5f;
    static constexpr float kPointerWidth = 0.002f;
    // The grab indicator: arrow shafts from -kShaft to +kShaft along each
    // axis, heads from kHeadTip (size 0) to kShaft (size kHeadSize).
    static constexpr float kShaft = 0.02f;
    static constexpr float kHeadTip = 0.05f;
    static constexpr float kHeadSize = 0.005f;
    static constexpr float kShaftSizeGrabbing = 0.002f;
    static constexpr float kShaftSizeIdle = 0.001f;
    static constexpr float kHalfSqrt2 = 0.70710677f;
    // The point set: at most kMaxPointEntries entries (the last one
    // pending); a press this near an existing point drags it instead.
    static constexpr size_t kMaxPointEntries = 100;
    static constexpr size_t kEnoughPointEntries = 5;
    static constexpr float kPointHoverRadius = 0.015f;
    static constexpr float kPointSphereSize = 0.0035f;
    static constexpr float kPointCrossHalfLength = 0.01f;
    static constexpr float kPointCrossSize = 0.001f;
    static constexpr float kPointLabelOffset = 0.015f;
    static constexpr float kPointLabelVertexSize = 0.0012f;
    static constexpr int kPointLabelWidth = 15;
    static constexpr int kPointLabelHeight = 13;
    static constexpr const char* kPointLabelStyle = "ScaleBar";
    // The projects' boxes in the volume mode: dashes of 0.1 m, lines of
    // 0.005.
    static constexpr float kPointBoxDash = 0.1f;
    static constexpr float kPointBoxWidth = 0.005f;
    static constexpr glm::ivec4 kFirstPointColour{255, 0, 0, 255};
    static constexpr glm::ivec4 kSecondPointColour{0, 0, 255, 255};
    static constexpr glm::ivec4 kHeldBoxColour{222, 180, 87, 255};
    static constexpr glm::ivec4 kFreeBoxColour{76, 157, 189, 100};

    static constexpr const char* kBlankIcon = "blank.pvr";
    static constexpr const char* kTeleportIcon = "Transformation_Teleport.pvr";
    static constexpr const char* kResetMeshIcon = "Transformation_ResetMesh.pvr";
    static constexpr const char* kLaserPointerIcon = "Transformation_LaserPointer.pvr";
    static constexpr const char* kSurfaceOnlyOnIcon = "Transformation_SurfaceOnly_ON.pvr";
    static constexpr const char* kSurfaceOnlyOffIcon = "Transformation_SurfaceOnly_OFF.pvr";

    // Resets the shared held flags, the project lock and the point set.
    explicit TransformationTool(Tool* tool);
    ~TransformationTool() override;

    bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    bool OnButtonRelease(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // Sets up the radial menu (the radial component comes before the logic
    // in the tool list). The icons come from the texture cache on the first
    // frame after the core's graphics are ready: the tool list is read
    // before there is a GL context.
    void Init(const pugi::xml_node& element) override;
    void Update(float seconds) override;

    // --- Point-set mode and project lock ---
    // Stores the mode; the tool's button labels take variant 1 while a
    // mode is on, else 0.
    void SetPointSetMode(int mode);
    int GetPointSetMode() const { return m_pointSetMode; }
    // One zero pair, no pending second point, mode 0, label variant 0 and
    // the right radial button back to "Transform Surfaces Only".
    void ResetPointSetMode();
    static void SetProjectLock(bool lock);
    static bool GetProjectLock();

    // --- Point set (shared by every instance) ---
    // One zero entry, no second point awaited.
    static void ClearPointSet();
    // Four complete pairs or more (more than four entries).
    static bool HasEnoughPointPairs();
    // The pointer tip of `controller` into the pending entry, in the space
    // of its project (mode 1: the current project for both points; mode 2:
    // the attached project for first points, the main one for second
    // points). Nothing with kMaxPointEntries entries or without that
    // project.
    void AddPoint(const ControllerPtr& controller);
    // Once per frame in a point-set mode: the numbered points (first points
    // red, second blue), in mode 2 the two projects' boxes dashed; the first
    // point within kPointHoverRadius of the tip is marked by a cross and
    // follows the tip while the trigger is held.
    void DrawPointSet();
    bool IsHoveringPoint() const { return m_hoveringPoint; }
    // The complete pairs as ComputeAlignment takes them: in mesh mode first
    // points by inverse(meshSetTransform), in volume mode both points in the
    // world. Empty in volume mode without both projects.
    std::vector<PointPair> AlignmentPairs(const glm::mat4& meshSetTransform, bool meshMode) const;
    // True when ComputeAlignment would give a usable transform: enough
    // pairs, neither set collapsed, everything finite.
    bool CanComputeAlignment(const glm::mat4& meshSetTransform, bool meshMode) const;
    // Drops the pending entry, converts the pairs (AlignmentPairs; they stay
    // converted in the point set) and aligns them.
    glm::mat4 ComputeAlignment(const glm::mat4& meshSetTransform, bool meshMode);
    // The mesh set of a volume project; null for another project, none, or
    // a volume project without surfaces.
    static MeshSet* ProjectMeshSet(BaseProject* project);
    // The projects the points of the current mode belong to; null in mode 0.
    BaseProject* FirstPointProject() const;
    BaseProject* SecondPointProject() const;

    // --- Radial actions ---
    // Up shows "Teleport" while "enableTeleport" is on, else a blank button.
    void UpdateTeleportButton();
    // Ends any grab, then: a value below 2 restores the right button to
    // "Transform Surfaces Only", 2 blanks it; other values, and text that is
    // no whole decimal number, change no button.
    void SetPointSetModeFromWristMenu(const std::string& value);
    // Switches the surfaces-only mode of the main project (on only with a
    // mesh set) and of the attached one, relabels both hands' right buttons
    // and ends both hands' grabs.
    void ToggleSurfacesOnly();
    // Puts the mesh sets and every mesh of both projects back to identity;
    // a project without a volume project or a mesh set is skipped.
    void ResetSurfaces();
    bool IsPointerOn() const { return m_pointerOn; }

    // --- Drawing ---
    // The three double-headed arrows at the pointer tip into the core's
    // geometry renderer, in the user's colour for session slot `userSlot`
    // (-1: the local user).
    void DrawGrabIndicator(int userSlot);

    // --- Grabbing ---
    // Strictly inside the project's data box (margin 0), the margin given
    // in world units.
    static bool IsPointInsideProject(const glm::vec3& world, const ITransformation& transform, float margin);
    // Grabs the first mesh of the chosen project whose surface the pointer
    // tip touches (within kMeshGrabRadius) or encloses; true on a hit.
    bool TryGrabMeshes(bool attached, const ControllerPtr& controller);
    // Both hands' pointer tips in the frame of the main project (or the
    // attached one): primary hand first.
    std::pair<glm::vec3, glm::vec3> GetHandPositions(bool attached) const;
    // This hand's grab frames taken now.
    void BeginGrab(const ControllerPtr& controller);
    // This hand's one-hand results for the current pose; false while it
    // grabs nothing. Buzzes the hand as it moves.
    bool UpdateGrabbedMatrices(const ControllerPtr& controller);
    // Writes this hand's one-hand result into the mesh set of the attached
    // project, or of the current project.
    void ApplyGrabbedMeshTransform(bool attached);

    // --- Maths of the two-handed grab ---
    // D / D0; 1 when the initial distance is too small to divide by.
    static float ScaleFactor(float distance, float initialDistance);
    // G x translate(c) x R x scale(s) x translate(-c0): c and the hand
    // vector h are the hands' midpoint and difference taken into the grab's
    // frame by `grabInverse`; R is half of the turn from h0 to h.
    static glm::mat4 TwoHandedMatrix(const glm::mat4& grab, const glm::mat4& grabInverse, const glm::vec3& handVector0,
                                     const glm::vec3& midpoint0, const glm::vec3& p1, const glm::vec3& p2,
                                     float scale);
    // Half of the turn from h0 to h (vectors not normalised), as a matrix.
    static glm::mat4 HalfTurn(const glm::vec3& h0, const glm::vec3& h);

    // --- State, for the menu and the other hand ---
    int GetGrabState() const { return m_grabState; }
    const glm::mat4& GetMainGrabFrame() const { return m_mainGrabFrame; }
    const glm::mat4& GetAttachedGrabFrame() const { return m_attachedGrabFrame; }
    static bool IsMainHeld();
    static bool IsAttachedHeld();
    static bool IsAwaitingSecondPoint();
    static const std::vector<PointPair>& GetPointPairs();

private:
    // The user colour of a session slot, from the session's world state;
    // (-1, -1, -1) for a slot the state does not hold.
    static glm::ivec3 SlotColour(const IMultiplayerClient& client, int slot);

    BaseProject* MainProject() const;
    BaseProject* AttachedProject() const;
    RadialMenuComponent* Radial() const;
    ControllerPtr Controller() const { return m_tool->m_controller; }
    // The other hand as this tool's devices see it; empty without one.
    ControllerPtr OtherController() const;
    // The transformation tool active on that hand; null when the chain, the
    // controller or its tool is missing, or the tool is not this kind.
    TransformationTool* ToolOf(const ControllerPtr& controller) const;
    int NarrationState() const;

    // Target selection at grab start and, for the hand that stays, at a
    // release.
    // True when the hands are to be measured in the attached project's
    // frame after all (only the attached project's surfaces were hit).
    bool SelectGrabTarget(const ControllerPtr& controller);
    void RefreshGrabAfterRelease(const ControllerPtr& controller, const ControllerPtr& other);
    void Grab(bool attached, Target target);
    void GrabBoth(Target target);
    // The other hand restarts its grab from this moment when the two grab
    // states fit together.
    void RebaseOther(const ControllerPtr& other);
    void StoreHandVectors();
    glm::mat4 GrabFrame(const ControllerPtr& controller, BaseProject* project) const;

    // Writing a target.
    void WriteTarget(BaseProject* project, const glm::mat4& matrix);
    void WritePlacement(BaseProject* project, const glm::mat4& matrix);
    void WriteSelectedMesh(BaseProject* project, const glm::mat4& matrix);
    void TwoHandedManipulation(const TransformationTool& other);
    // Step 6 of the frame; true when the two hands handled the frame.
    bool UpdateTwoHands(const ControllerPtr& other, bool grabbed);
    void UpdateOneHand();

    // --- Radial buttons and feedback ---
    void LoadIcons();
    // The direction shows `icon` (once loaded) and `label`.
    void SetButton(int direction, int icon, const std::string& label);
    void SetSurfacesOnlyButton(bool on);
    void DrawPointer();
    void UpdateBoundingBoxes();

    bool m_hoveringPoint = false;
    int m_grabState = kNothing;
    glm::mat4 m_mainGrabFrame{1.0f};
    glm::mat4 m_attachedGrabFrame{1.0f};
    glm::vec3 m_lastHapticPosition{0.0f};
    glm::mat4 m_attachedResult{1.0f};
    glm::mat4 m_mainResult{1.0f};
    bool m_pointerOn = false;
    std::shared_ptr<SB::Texture> m_iconBlank;
    std::shared_ptr<SB::Texture> m_iconTeleport;
    std::shared_ptr<SB::Texture> m_iconResetMesh;
    std::shared_ptr<SB::Texture> m_iconLaserPointer;
    std::shared_ptr<SB::Texture> m_iconSurfaceOnlyOn;
    std::shared_ptr<SB::Texture> m_iconSurfaceOnlyOff;
    int m_pointSetMode = kPointSetOff;
    // The point labels' textures by entry index, fetched once.
    std::vector<std::shared_ptr<SB::Texture>> m_labelTextures;
    // The icon each radial direction shows (indices into the icon members,
    // -1 none), applied once the icons are loaded.
    std::array<int, 5> m_buttonIcons{-1, -1, -1, -1, -1};
};
