// CutPlane: the logic of the cut plane tool. While the trigger is held the
// controller defines a plane through it (or through the raw-data patch in
// front of it while the patch is shown) whose normal is the controller's
// downward axis. The plane goes to the current project either as a cut in
// its current cut-plane slot (one of ten) or, with slab clipping, as a slab:
// two parallel planes a slab width apart keeping the layer between them.
// Every frame the outlines of the cut planes inside the data box are drawn
// as dashed lines in the planes' colours, unless key frames are being
// captured.
//
// The radial menu offers the next cut plane (up), the raw-data patch
// (down), resetting every cut (left) and plane cuts versus slab clipping
// (right). The scene's touchpad wheel narrows (turning up) or widens
// (turning down) the slab by one millimetre per item.
//
// Settings, one per hand ("R" right, "L" left): "useSlabClipping",
// "showPatch", "slabWidth" (world units, 0.001 to 0.5 by the wheel) and
// "slicePatchSize" (the patch edge as a share of the data's largest
// extent); for both hands "showAllPlanes" and "snapToAxis". Every change is
// saved at once.
//
// Ownership: owned by its tool; the scene, the menu handler, the radial menu
// and the projects are looked up on each use, and the radial callbacks
// reach the tool through `this`. Thread safety: application thread; Update
// draws into the current project's front batch and may render the patch.
#pragma once

#include "tools/ToolComponent.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <string>
#include <utility>
#include <vector>

class Core;
class CutPlaneToolMenuHandler;
class CutPlaneToolScene;
class ITransformation;
class RadialMenuComponent;
class VoxelProject;

class CutPlane : public ToolComponent {
public:
    // Outline dashes (and their gaps) are this long in the world.
    static constexpr float kDashWorld = 0.05f;
    static constexpr float kOutlineSize = 0.003f;
    static constexpr float kPulse = 2.0f;
    // The wheel changes the slab width by one step per item, within
    // (kMinSlabWidth, kMaxSlabWidth) before the step.
    static constexpr float kSlabStep = 0.001f;
    static constexpr float kMinSlabWidth = 0.001f;
    static constexpr float kMaxSlabWidth = 0.5f;
    static constexpr int kWheelItems = 25;
    static constexpr int kPlaneSlots = 10;
    // The controller models whose pointer pose places the plane.
    static constexpr const char* kWindowsMRModels[2] = {"WindowsMR: 0x045E/0x066A/0/1",
                                                        "WindowsMR: 0x045E/0x066A/0/2"};

    using ToolComponent::ToolComponent;

    // The radial menu's labels and actions, and "showAllPlanes".
    void Init(const pugi::xml_node& element) override;
    // The trigger starts placing the plane (true); a touchpad press puts
    // the icons on the radial menu and passes the press on (false).
    bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // The trigger stops placing the plane (true).
    bool OnButtonRelease(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    void Update(float seconds) override;

    // The radial actions.
    void NextCutplane();
    void ResetCuts();
    void ToggleSlabClipping();
    void TogglePatch();

    // Called by the menu.
    void SetShowAllPlanes(bool show) { m_showAllPlanes = show; }
    void SetSnapToAxis(bool snap) { m_snapToAxis = snap; }
    // The right radial button as for slab clipping on (true) or off.
    void ShowSlabClippingState(bool on);
    void ShowPatchState(bool on);

    // The plane of the controller, in the world, as the current project's
    // cut (and the attached project's), shared with the other users.
    void ApplyPlaneCut();
    // The layer from the plane to one slab width along its normal.
    void ApplySlab();
    // Outline of cut plane `index` of the current project (0 to 9), into
    // the project's front batch and, placed in the world, the user
    // geometry the other users see.
    void DrawCutOutline(int index);

    bool GetTriggerHeld() const { return m_triggerHeld; }
    glm::vec3 GetPlanePoint() const { return m_planePoint; }
    glm::vec3 GetPlaneNormal() const { return m_planeNormal; }
    bool GetShowAllPlanes() const { return m_showAllPlanes; }
    bool GetSnapToAxis() const { return m_snapToAxis; }
    // Whether this tool is the right hand's.
    bool IsRight() const;

    // The setting `base` of a hand: base + "R" or base + "L".
    static std::string HandKey(const char* base, bool right);
    // The key frame of the world-state track covering the current time is
    // recorded again (nothing without one).
    static void RecordKeyFrame(Core& core);

    // --- The geometry, as pure functions ---
    // Where the plane a·x + b·y + c·z + d = 0 crosses the twelve edges of
    // the box, edges along x, then y, then z; a crossing at an edge's start
    // corner is left to the edge that ends there.
    static std::vector<glm::vec3> IntersectPlaneWithBox(const glm::vec4& plane, const glm::vec3& min,
                                                        const glm::vec3& max);
    // The four corners nearest to the plane (order among ties not fixed).
    static std::vector<glm::vec3> NearestBoxCorners(const glm::vec4& plane, const glm::vec3& min,
                                                    const glm::vec3& max);
    // The outline's corners in drawing order: the crossings (or with
    // `snap`, for a plane that misses the box, its nearest face), without
    // repeats, counter-clockwise around the first seen from the side the
    // normal points to. Empty for a free slot and for a polygon that
    // reduces to one point.
    static std::vector<glm::vec3> OutlinePolygon(const glm::vec4& plane, const glm::vec3& min, const glm::vec3& max,
                                                 bool snap);
    // The dashes of the edge from a to b: dashes and gaps of `dash`, the
    // last dash cut at b; one dash for an edge shorter than a dash.
    static std::vector<std::pair<glm::vec3, glm::vec3>> EdgeDashes(const glm::vec3& a, const glm::vec3& b,
                                                                   float dash);
    // The unit vector along the largest component (the earlier axis on a
    // tie), negative unless that component is above 0.
    static glm::vec3 SnapToAxis(const glm::vec3& v);
    // The slab width after the wheel went from item `previous` to
    // `current` of kWheelItems; `stepped` tells whether that was a step.
    static float WheelSlabWidth(float width, int previous, int current, bool& stepped);
    // The point the plane goes through while the patch is shown: beside and
    // in front of the controller at `position` turned by `orientation`, for
    // a patch edge `v`; farther in front on Oculus head sets.
    static glm::vec3 PatchAnchor(const glm::vec3& position, const glm::mat4& orientation, float v, bool oculus);
    // The plane's normal in the model space of `placement` for the world
    // normal `normal` (snapped with `snap`), and the plane through the world
    // point `point` with it.
    static glm::vec3 ModelNormal(const ITransformation& placement, const glm::vec3& normal, bool snap);
    static glm::vec4 ModelPlane(const ITransformation& placement, const glm::vec3& point, const glm::vec3& normal,
                                bool snap);
    // The orientation of the raw-data patch in model space for the
    // controller's world orientation `worldOrientation`.
    static glm::mat4 PatchMatrix(const ITransformation& placement, const glm::mat4& worldOrientation,
                                 const glm::vec3& worldNormal, bool snap);

private:
    VoxelProject* Project() const;
    CutPlaneToolScene* Scene() const;
    CutPlaneToolMenuHandler* Menu() const;
    RadialMenuComponent* Radial() const;
    void InstallRadialEntries();
    void Pulse();
    void StepSlabWidth();
    void PlacePlane(VoxelProject& project);

    glm::vec3 m_planePoint{0.0f};
    glm::vec3 m_planeNormal{0.0f};
    bool m_triggerHeld = false;
    bool m_showAllPlanes = false;
    bool m_snapToAxis = false;
    // The world orientation of the last placement, for the patch.
    glm::mat4 m_worldOrientation{1.0f};
};
