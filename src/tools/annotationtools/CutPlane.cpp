/*
 * Turns the pose of the tool's controller into cut planes, or into a slab of two opposed planes,
 * while the trigger is held. The button handlers only set a flag; Update then steps the slab
 * width, lets PlacePlane work out a world point, orientation and normal, and draws the dashed
 * outlines. ApplyPlaneCut and ApplySlab read those stored world values, so PlacePlane has to fill
 * them first. The static functions at the top hold the geometry and touch no state. Settings that
 * exist per hand are looked up through HandKey and shown by both the radial menu and the hand
 * menu.
 */
#include "tools/annotationtools/CutPlane.h"

#include "tools/Tool.h"
#include "tools/annotationtools/CutPlaneToolMenuHandler.h"
#include "tools/annotationtools/CutPlaneToolScene.h"
#include "tools/components/RadialMenuComponent.h"
#include "tools/components/SwipeControlComponent.h"

#include "annotations/CutPlaneManager.h"
#include "app/core/Core.h"
#include "app/vrscene/VRSelector.h"
#include "foundation/ConfigManager.h"
#include "foundation/VRWorldTransform.h"
#include "multiplayer/MultiplayerClient.h"
#include "narration/KeyFrameManager.h"
#include "projects/VoxelProject.h"
#include "render/GeometryRenderer.h"
#include "render/UserGeometrySync.h"
#include "volumerender/ITransformation.h"
#include "volumerender/OctreeDriver.h"
#include "vr/VRBackend.h"
#include "vr/VRDevice.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

using Radial = RadialMenuComponent;

// The comparison is exact: a slot counts as free only when all four components are zero, which is
// also what ResetCuts sends to the other users.
bool IsFreeCutSlot(const glm::vec4& plane)
{
    return plane.x == 0.0f && plane.y == 0.0f && plane.z == 0.0f && plane.w == 0.0f;
}

// std::unique drops only neighbours that are exactly equal, so repeats that lie apart in the list
// survive until a sort has put them side by side.
void RemoveRepeatedCutPoints(std::vector<glm::vec3>& points)
{
    points.erase(std::unique(points.begin(), points.end()), points.end());
}

// With w = 1 the matrix's translation applies, as positions need; directions go through
// ModelNormal instead.
glm::vec3 MapCutPoint(const glm::mat4& m, const glm::vec3& p)
{
    return glm::vec3(m * glm::vec4(p, 1.0f));
}

} // namespace

// --- Geometry ---

std::vector<glm::vec3> CutPlane::IntersectPlaneWithBox(const glm::vec4& plane, const glm::vec3& min,
                                                       const glm::vec3& max)
{
    // An edge is stored as the axis it runs along and its end at the box's minimum on that axis,
    // so the other end is found by adding the box's length on that axis.
    struct Edge {
        int axis;
        glm::vec3 start;
    };
    const float x0 = min.x, y0 = min.y, z0 = min.z, x1 = max.x, y1 = max.y, z1 = max.z;
    const std::array<Edge, 12> edges{{
        {0, {x0, y0, z0}}, {0, {x0, y1, z0}}, {0, {x0, y0, z1}}, {0, {x0, y1, z1}},
        {1, {x0, y0, z0}}, {1, {x1, y0, z0}}, {1, {x0, y0, z1}}, {1, {x1, y0, z1}},
        {2, {x0, y0, z0}}, {2, {x1, y0, z0}}, {2, {x0, y1, z0}}, {2, {x1, y1, z0}},
    }};
    const glm::vec3 normal(plane);
    std::vector<glm::vec3> points;
    for (const Edge& edge : edges) {
        const float length = max[edge.axis] - min[edge.axis];
        const float denominator = normal[edge.axis] * length;
        // Zero means that the plane runs parallel to the edge or that the box is flat on this
        // axis. Dividing by it would give an infinite or undefined t, so the edge adds no point.
        if (denominator == 0.0f || std::isnan(denominator))
            continue;
        // Solves dot(normal, start + t * edge) + w = 0 for t. For a box from 0 to 1 and the plane
        // (1, 0, 0, -0.25), the four x edges give t = 0.25 and the other eight are skipped as
        // parallel.
        const float t = -(glm::dot(normal, edge.start) + plane.w) / denominator;
        // The range is open at the start and closed at the end. A plane lying in the box's maximum
        // face therefore yields four points with t = 1, while one lying in the minimum face yields
        // t = 0 and no points; OutlinePolygon covers that case when snapping.
        if (t > 0.0f && t <= 1.0f) {
            glm::vec3 point = edge.start;
            point[edge.axis] += t * length;
            points.push_back(point);
        }
    }
    return points;
}

// Returns the four corners closest to the plane. For a normal along an axis and a plane outside
// the box or in one of its faces these are the corners of the nearer face: for a box from 0 to 1
// and the plane x = 2, the four with x = 1. The normal must not be zero, since the distances are
// divided by its length and the sort could not order the resulting NaNs.
std::vector<glm::vec3> CutPlane::NearestBoxCorners(const glm::vec4& plane, const glm::vec3& min, const glm::vec3& max)
{
    const float x0 = min.x, y0 = min.y, z0 = min.z, x1 = max.x, y1 = max.y, z1 = max.z;
    std::array<glm::vec3, 8> corners{{
        {x1, y1, z1}, {x0, y1, z1}, {x1, y1, z0}, {x0, y1, z0},
        {x0, y0, z0}, {x0, y0, z1}, {x1, y0, z0}, {x1, y0, z1},
    }};
    const glm::vec3 normal(plane);
    const float length = glm::length(normal);
    const auto distance = [&](const glm::vec3& p) { return std::fabs(glm::dot(normal, p) + plane.w) / length; };
    // Being stable, the sort keeps corners at equal distance in the order listed above, so the
    // choice does not vary between frames.
    std::stable_sort(corners.begin(), corners.end(),
                     [&](const glm::vec3& a, const glm::vec3& b) { return distance(a) < distance(b); });
    return std::vector<glm::vec3>(corners.begin(), corners.begin() + 4);
}

// Gives the corners of the plane's cut through the box in drawing order, or an empty list if there
// is nothing to outline. With snap, a plane that misses the box is outlined on the nearest corners
// instead; without it, such a plane has no outline.
std::vector<glm::vec3> CutPlane::OutlinePolygon(const glm::vec4& plane, const glm::vec3& min, const glm::vec3& max,
                                                bool snap)
{
    std::vector<glm::vec3> points = IntersectPlaneWithBox(plane, min, max);
    // The test for a zero normal protects NearestBoxCorners from dividing by a zero length; a free
    // slot thus ends up without an outline.
    if (points.empty() && snap && !IsFreeCutSlot(plane) && glm::vec3(plane) != glm::vec3(0.0f))
        points = NearestBoxCorners(plane, min, max);
    RemoveRepeatedCutPoints(points);
    if (points.empty())
        return points;
    const glm::vec3 first = points.front();
    const glm::vec3 normal(plane);
    // The first point is the pivot: every other point is "after" it, so it
    // stays first; the rest go counter-clockwise around it.
    std::stable_sort(points.begin() + 1, points.end(), [&](const glm::vec3& p, const glm::vec3& q) {
        // The cross product points along the normal when q lies counter-clockwise of p as seen
        // from the pivot. This orders the points only because the cut through a box is convex and
        // the pivot is one of its corners.
        return glm::dot(glm::cross(p - first, q - first), normal) > 0.0f;
    });
    // A second pass is needed because the sort can bring together equal points that came from
    // different edges.
    RemoveRepeatedCutPoints(points);
    // A plane touching the box at a corner leaves one point: nothing to
    // outline.
    if (points.size() < 2)
        points.clear();
    return points;
}

// Splits the segment from a to b into dashes separated by gaps of the same length. A length of 10
// with dash 4 gives 0 to 4 and 8 to 10, the last one cut short at b.
std::vector<std::pair<glm::vec3, glm::vec3>> CutPlane::EdgeDashes(const glm::vec3& a, const glm::vec3& b, float dash)
{
    std::vector<std::pair<glm::vec3, glm::vec3>> dashes;
    const float length = glm::distance(a, b);
    // Written as negated comparisons so that NaN is rejected too. Coinciding end points return no
    // dashes, which also avoids the division by length below, and a dash of zero would keep the
    // loop from advancing.
    if (!(length > 0.0f) || !std::isfinite(length) || !(dash > 0.0f) || !std::isfinite(dash))
        return dashes;
    const glm::vec3 direction = (b - a) / length;
    // Rounding in the sums of dash lengths can leave a sliver of an edge
    // that is a whole number of dashes and gaps long: no dash is drawn there.
    const float end = length - 1e-5f * length;
    float m = 0.0f;
    while (m < end) {
        const glm::vec3 start = a + m * direction;
        m = std::min(m + dash, length);
        dashes.emplace_back(start, a + m * direction);
        // The first addition moved m to the dash's end; this one skips the gap.
        m += dash;
    }
    return dashes;
}

// Returns the unit vector of the axis with the largest absolute component, keeping its sign: (0.2,
// -0.9, 0.3) becomes (0, -1, 0).
glm::vec3 CutPlane::SnapToAxis(const glm::vec3& v)
{
    int axis = 0;
    // The strict comparison lets the lower axis win a tie, so (0.5, -0.5, 0) snaps to x.
    for (int i = 1; i < 3; ++i)
        if (std::fabs(v[i]) > std::fabs(v[axis]))
            axis = i;
    glm::vec3 result(0.0f);
    // A component that is not above zero gives -1, so even a zero vector yields a unit vector,
    // (-1, 0, 0).
    result[axis] = v[axis] > 0.0f ? 1.0f : -1.0f;
    return result;
}

// Turns a move of the wheel into one step of the slab width: up makes the slab thinner, down makes
// it thicker. `stepped` reports the move itself, so it is true even when the width is already at
// its limit and comes back unchanged.
float CutPlane::WheelSlabWidth(float width, int previous, int current, bool& stepped)
{
    const int last = kWheelItems - 1;
    // The items form a ring. Going from the last to item 0 is a step up although the index falls,
    // and from 0 to the last a step down although it rises; the two flags below exclude these
    // pairs from the plain comparison.
    const bool wrapUp = previous == last && current == 0;
    const bool wrapDown = previous == 0 && current == last;
    const bool up = (current > previous && !wrapDown) || wrapUp;
    const bool down = (current < previous && !wrapUp) || wrapDown;
    stepped = up || down;
    if (up && width > kMinSlabWidth)
        return width - kSlabStep;
    if (down && width < kMaxSlabWidth)
        return width + kSlabStep;
    return width;
}

glm::vec3 CutPlane::PatchAnchor(const glm::vec3& position, const glm::mat4& orientation, float v, bool oculus)
{
    const float beside = -0.02f - 0.5f * v;
    const float ahead = oculus ? -0.08f - 0.5f * v : -0.02f - 0.5f * v;
    return position + beside * glm::vec3(orientation[0]) + ahead * glm::vec3(orientation[2]);
}

// Brings a world normal into model space as a unit vector. The w of 0 keeps the translation out,
// and the voxel scale weights the components separately, so normalizing has to come after it.
// Snapping is done last and thus picks the axis that is largest in the model, not in the world.
glm::vec3 CutPlane::ModelNormal(const ITransformation& placement, const glm::vec3& normal, bool snap)
{
    const glm::vec3 n =
        glm::normalize(glm::vec3(placement.GetInverseTransform() * glm::vec4(normal, 0.0f)) * placement.GetVoxelScale());
    return snap ? SnapToAxis(n) : n;
}

// Builds the plane as normal and offset with dot(n, x) + w = 0. As w is derived from the point
// after the normal has been snapped, the plane still passes through that point: n = (0, 1, 0) and
// p = (3, 5, 2) give w = -5.
glm::vec4 CutPlane::ModelPlane(const ITransformation& placement, const glm::vec3& point, const glm::vec3& normal,
                               bool snap)
{
    const glm::vec3 p = MapCutPoint(placement.GetInverseCorrectedTransform(), point);
    const glm::vec3 n = ModelNormal(placement, normal, snap);
    return glm::vec4(n, -glm::dot(n, p));
}

// Gives the patch's orientation in the model. Unsnapped it follows the controller; snapped it
// drops the controller's orientation and uses the placement's rotation with a quarter turn chosen
// by the snapped axis.
glm::mat4 CutPlane::PatchMatrix(const ITransformation& placement, const glm::mat4& worldOrientation,
                                const glm::vec3& worldNormal, bool snap)
{
    if (!snap)
        return placement.GetInverseCorrectedTransform() * worldOrientation;
    const glm::vec3 a = ModelNormal(placement, worldNormal, true);
    glm::mat4 turn(1.0f);
    // Exact comparison works here because SnapToAxis returns only 0, 1 and -1. The columns
    // assigned are the images of the axes: this branch carries y onto z, the next one carries y
    // onto -x. A normal along y needs no turn, and its sign plays no part.
    if (std::fabs(a.z) == 1.0f) {
        turn[1] = glm::vec4(0.0f, 0.0f, 1.0f, 0.0f);
        turn[2] = glm::vec4(0.0f, -1.0f, 0.0f, 0.0f);
    } else if (std::fabs(a.x) == 1.0f) {
        turn[0] = glm::vec4(0.0f, 1.0f, 0.0f, 0.0f);
        turn[1] = glm::vec4(-1.0f, 0.0f, 0.0f, 0.0f);
    }
    return turn * placement.GetInverseCorrectedTransform() * placement.GetRotation();
}

// --- The component ---

std::string CutPlane::HandKey(const char* base, bool right)
{
    return std::string(base) + (right ? "R" : "L");
}

void CutPlane::RecordKeyFrame(Core& core)
{
    if (KeyFrameManager* keyFrames = core.GetKeyFrameManager())
        keyFrames->UpdateWorldStateKeyFrame();
}

bool CutPlane::IsRight() const
{
    return m_tool->m_isRight;
}

VoxelProject* CutPlane::Project() const
{
    return m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
}

// The component is looked up by its base type and then cast, so the result is null both when there
// is none and when it is of another kind. Callers have to test it, as they do for Menu and Radial.
CutPlaneToolScene* CutPlane::Scene() const
{
    return dynamic_cast<CutPlaneToolScene*>(m_tool->GetComponent<DefaultToolScene>());
}

CutPlaneToolMenuHandler* CutPlane::Menu() const
{
    return dynamic_cast<CutPlaneToolMenuHandler*>(m_tool->GetComponent<ToolMenuHandler>());
}

RadialMenuComponent* CutPlane::Radial() const
{
    return m_tool->GetComponent<RadialMenuComponent>();
}

void CutPlane::Pulse()
{
    if (const ControllerPtr& controller = m_tool->m_controller)
        controller->Vibrate(kPulse, 0);
}

void CutPlane::Init(const pugi::xml_node&)
{
    m_showAllPlanes = ConfigManager::GetBoolVariable("showAllPlanes");
    // Labels and actions now; the icons come from the texture cache when
    // the menu is first opened, as the tool list is read before any GL
    // context is current.
    RadialMenuComponent* radial = Radial();
    if (!radial)
        return;
    const bool right = IsRight();
    radial->SetLabel(Radial::kCenter, "Cancel");
    radial->SetLabel(Radial::kUp, "Next Cutplane");
    radial->SetLabel(Radial::kLeft, "Reset Cuts");
    // The label names what a click will do, not the present state: while the patch is shown it
    // offers to hide it. ShowPatchState and ShowSlabClippingState follow the same rule.
    radial->SetLabel(Radial::kDown, ConfigManager::GetBoolVariable(HandKey("showPatch", right).c_str())
                                        ? "Hide Raw Data Patch"
                                        : "Show Raw Data Patch");
    radial->SetLabel(Radial::kRight, ConfigManager::GetBoolVariable(HandKey("useSlabClipping", right).c_str())
                                         ? "Use Plane Cuts"
                                         : "Use Slab Clipping");
    // The callbacks hold a plain pointer to this component, so the radial menu must not call them
    // after it is gone.
    radial->SetCallback(Radial::kUp, Radial::kClick, [this] { NextCutplane(); });
    radial->SetCallback(Radial::kDown, Radial::kClick, [this] { TogglePatch(); });
    radial->SetCallback(Radial::kLeft, Radial::kClick, [this] { ResetCuts(); });
    radial->SetCallback(Radial::kRight, Radial::kClick, [this] { ToggleSlabClipping(); });
}

// Runs at each touchpad press and reads the settings again, so the down and right entries also
// match changes made elsewhere since the last opening.
void CutPlane::InstallRadialEntries()
{
    RadialMenuComponent* radial = Radial();
    if (!radial)
        return;
    radial->SetEntry(Radial::kUp, "Cutplane_LockCut.pvr", "Next Cutplane", [this] { NextCutplane(); });
    radial->SetEntry(Radial::kLeft, "Cutplane_ResetCut.pvr", "Reset Cuts", [this] { ResetCuts(); });
    const bool right = IsRight();
    ShowPatchState(ConfigManager::GetBoolVariable(HandKey("showPatch", right).c_str()));
    ShowSlabClippingState(ConfigManager::GetBoolVariable(HandKey("useSlabClipping", right).c_str()));
}

void CutPlane::ShowSlabClippingState(bool on)
{
    if (RadialMenuComponent* radial = Radial())
        radial->SetEntry(Radial::kRight, on ? "Cutplane_SlabOFF.pvr" : "Cutplane_SlabON.pvr",
                         on ? "Use Plane Cuts" : "Use Slab Clipping", [this] { ToggleSlabClipping(); });
}

void CutPlane::ShowPatchState(bool on)
{
    if (RadialMenuComponent* radial = Radial())
        radial->SetEntry(Radial::kDown, on ? "Cutplane_PatchOFF.pvr" : "Cutplane_PatchON.pvr",
                         on ? "Hide Raw Data Patch" : "Show Raw Data Patch", [this] { TogglePatch(); });
}

bool CutPlane::OnButtonPress(const ControllerPtr&, const ControllerPtr&, int button)
{
    // Only the hold is noted here; Update does the cutting, so the plane follows the controller
    // for as long as the flag stays set.
    if (button == VRController::TriggerButton) {
        m_triggerHeld = true;
        return true;
    }
    if (button == VRController::TouchpadButton)
        InstallRadialEntries();
    return false;
}

bool CutPlane::OnButtonRelease(const ControllerPtr&, const ControllerPtr&, int button)
{
    if (button != VRController::TriggerButton)
        return false;
    m_triggerHeld = false;
    return true;
}

void CutPlane::NextCutplane()
{
    Core* core = m_tool->m_core;
    VoxelProject* project = Project();
    if (!core || !project)
        return;
    project->NextCutplaneObject();
    Pulse();
    // The attached project moves along only while the projects are bound. The comparison with
    // `project` keeps one project from being advanced twice when both pointers are the same.
    // ResetCuts, by contrast, resets the attached project whether bound or not.
    if (core->HasBoundProject())
        if (VoxelProject* attached = core->GetAttachedProject(); attached && attached != project)
            attached->NextCutplaneObject();
}

void CutPlane::ResetCuts()
{
    Core* core = m_tool->m_core;
    if (!core)
        return;
    if (VoxelProject* project = Project()) {
        project->ResetCutPlaneObject();
        project->SetHasOnScreenCutPlaneConfig(false);
        if (VoxelProject* attached = core->GetAttachedProject(); attached && attached != project) {
            attached->ResetCutPlaneObject();
            attached->SetHasOnScreenCutPlaneConfig(false);
        }
    }
    // This part also runs without a project, so the other users' planes are cleared in any case.
    if (MultiplayerClient* client = core->GetMultiplayerClient())
        client->UpdateCutplanes(std::vector<glm::vec4>(kPlaneSlots, glm::vec4(0.0f)));
    RecordKeyFrame(*core);
    if (CutPlaneToolMenuHandler* menu = Menu())
        menu->RequestRefresh(true);
    Pulse();
}

void CutPlane::ToggleSlabClipping()
{
    const std::string key = HandKey("useSlabClipping", IsRight());
    // The stored setting is the state itself, with no copy in this class. It is flipped and saved
    // first, then the check box and the radial entry are brought in line with it; TogglePatch
    // works the same way.
    const bool on = !ConfigManager::GetBoolVariable(key.c_str());
    ConfigManager::SetBoolVariable(key.c_str(), on);
    ConfigManager::SaveConfig();
    if (CutPlaneToolMenuHandler* menu = Menu())
        menu->SetSlabClippingCheckbox(on);
    ShowSlabClippingState(on);
}

void CutPlane::TogglePatch()
{
    const std::string key = HandKey("showPatch", IsRight());
    const bool on = !ConfigManager::GetBoolVariable(key.c_str());
    ConfigManager::SetBoolVariable(key.c_str(), on);
    ConfigManager::SaveConfig();
    if (CutPlaneToolMenuHandler* menu = Menu())
        menu->SetShowPatchCheckbox(on);
    ShowPatchState(on);
}

// Writes the current plane into the project and its attached project. Needs m_planePoint and
// m_planeNormal in world space, as PlacePlane leaves them.
void CutPlane::ApplyPlaneCut()
{
    Core* core = m_tool->m_core;
    VoxelProject* project = Project();
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    if (!core || !placement)
        return;
    project->SetCutPlaneObject(ModelPlane(*placement, m_planePoint, m_planeNormal, m_snapToAxis), true);
    // The world plane is converted again with the attached project's own placement, since the same
    // plane has other model coordinates there.
    if (VoxelProject* attached = core->GetAttachedProject(); attached && attached != project)
        if (const ITransformation* own = attached->GetTransformation())
            attached->SetCutPlaneObject(ModelPlane(*own, m_planePoint, m_planeNormal, m_snapToAxis), true);
    // Sent after the project has taken the new plane, so that the list already contains it.
    if (MultiplayerClient* client = core->GetMultiplayerClient())
        client->UpdateCutplanes(project->GetPlaneList());
    RecordKeyFrame(*core);
    if (CutPlaneToolMenuHandler* menu = Menu())
        menu->RequestRefresh(true);
}

// Cuts with two parallel planes facing each other, the second set off from the first by the hand's
// slab width.
void CutPlane::ApplySlab()
{
    Core* core = m_tool->m_core;
    VoxelProject* project = Project();
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    if (!core || !placement)
        return;
    const glm::vec3 p = MapCutPoint(placement->GetInverseCorrectedTransform(), m_planePoint);
    const glm::vec3 n = ModelNormal(*placement, m_planeNormal, m_snapToAxis);
    const float width = ConfigManager::GetFloatVariable(HandKey("slabWidth", IsRight()).c_str());
    // The offset is made in world space and then mapped, so the width is a world length that does
    // not depend on the model's scale.
    const glm::vec3 q = MapCutPoint(placement->GetInverseCorrectedTransform(), m_planePoint + width * m_planeNormal);
    const glm::vec4 first(n, -glm::dot(n, p));
    // Normal and offset are both negated so that the two planes face each other. With n = (0, 1,
    // 0), p.y = 2 and q.y = 2.5 the offsets are -2 and 2.5, and both plane equations are positive
    // just for y between 2 and 2.5.
    const glm::vec4 second(-n, glm::dot(n, q));
    project->SetSlab(first, second, true);
    if (VoxelProject* attached = core->GetAttachedProject(); attached && attached != project)
        attached->SetSlab(first, second, false);
    RecordKeyFrame(*core);
}

void CutPlane::DrawCutOutline(int index)
{
    VoxelProject* project = Project();
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    GeometryRenderer* front = project ? project->GetGrFront() : nullptr;
    if (!placement || !front || index < 0 || index >= kPlaneSlots)
        return;
    const std::vector<glm::vec4> planes = project->GetPlaneList();
    // The slot range was checked above, but the project's list may be shorter than the number of
    // slots.
    if (static_cast<size_t>(index) >= planes.size())
        return;
    const Box box = placement->GetBox();
    const std::vector<glm::vec3> points = OutlinePolygon(planes[static_cast<size_t>(index)], box.min, box.max,
                                                         m_snapToAxis);
    if (points.empty())
        return;
    const glm::vec4 colour = project->GetCutPlaneManager() ? project->GetCutPlaneManager()->GetColor(index)
                                                           : CutPlaneManager::GetDefaultColor(index);
    const glm::ivec4 rgba(static_cast<int>(colour.r), static_cast<int>(colour.g), static_cast<int>(colour.b),
                          static_cast<int>(colour.a));
    // The outline is built in model space, so the dash length is converted to keep the dashes the
    // same size in the world at any model scale.
    const float dash = placement->WorldLengthToModel(kDashWorld);
    // The other users see the dashes in the world.
    UserGeometrySync* sync = m_tool->m_core ? m_tool->m_core->GetUserGeometrySync() : nullptr;
    const glm::mat4 toWorld = placement->GetCorrectedTransform();
    for (size_t k = 0; k < points.size(); ++k) {
        // The modulo joins the last point to the first and closes the outline. Each dash becomes a
        // strip of its own with two vertices, which leaves the gaps open.
        for (const auto& [a, b] : EdgeDashes(points[k], points[(k + 1) % points.size()], dash)) {
            front->AddVertex(a, kOutlineSize, rgba);
            front->AddVertex(b, kOutlineSize, rgba);
            // The sync is handed the strip before the front renderer commits it; the matrix takes
            // the model coordinates to the world.
            if (sync)
                sync->CommitLineStripOf(*front, toWorld);
            front->CommitLineStrip();
        }
    }
}

void CutPlane::StepSlabWidth()
{
    CutPlaneToolScene* scene = Scene();
    if (!scene)
        return;
    const std::string key = HandKey("slabWidth", IsRight());
    bool stepped = false;
    const float before = ConfigManager::GetFloatVariable(key.c_str());
    const float width = WheelSlabWidth(before, scene->GetPreviousItem(), scene->GetCurrentItem(), stepped);
    if (!stepped)
        return;
    // At a limit the width stays the same, and the configuration is not written again.
    if (width != before) {
        ConfigManager::SetFloatVariable(key.c_str(), width);
        ConfigManager::SaveConfig();
    }
    if (CutPlaneToolMenuHandler* menu = Menu())
        menu->SetSlabWidth(width);
    if (m_triggerHeld)
        ApplySlab();
    // Reached for each recognised step, including one at a limit.
    if (SwipeControlComponent* swipe = m_tool->GetComponent<SwipeControlComponent>())
        swipe->CancelSwipe();
}

// Derives the world plane from the controller's pose, applies it as slab or single cut, and then
// shows the slice belonging to it, either as the scene's patch or as the octree's slice view.
void CutPlane::PlacePlane(VoxelProject& project)
{
    Core* core = m_tool->m_core;
    const ControllerPtr& controller = m_tool->m_controller;
    const ITransformation* placement = project.GetTransformation();
    if (!controller || !placement)
        return;
    const bool right = IsRight();
    VRSelector* selector = core->GetVRSelector();
    const std::shared_ptr<VRBackend> vr = selector ? selector->GetVR() : nullptr;
    const std::string model = vr ? vr->GetControllerModel(right) : std::string();
    // The two listed controller models use the pose from GetPosition and GetMatrix, others the
    // tracked one. Position and orientation must come from the same source, or the plane would be
    // displaced against its normal.
    const bool pointerPose = model == kWindowsMRModels[0] || model == kWindowsMRModels[1];
    const glm::vec3 position = pointerPose ? controller->GetPosition() : controller->GetTrackedPosition();
    const glm::mat4 orientation = pointerPose ? controller->GetMatrix() : controller->GetOrientation();

    OctreeDriver& octree = *project.GetOctree();
    const bool orthogonal = octree.GetSliceViews();
    // The octree's slice views take precedence: while they are on, the patch is off whatever its
    // setting says.
    const bool patchShown = !orthogonal && ConfigManager::GetBoolVariable(HandKey("showPatch", right).c_str());
    float v = 0.0f;
    glm::vec3 anchor = position;
    if (orthogonal || patchShown) {
        // The size setting grows with the model's scale relative to its normalizing scale: a
        // setting of 0.1 at scale 2 with normalizing scale 0.5 gives 0.4. If neither view is
        // shown, v stays 0 and the plane goes through the controller's position itself.
        v = placement->GetScale() * ConfigManager::GetFloatVariable(HandKey("slicePatchSize", right).c_str()) /
            placement->GetNormalizingScale();
        anchor = PatchAnchor(position, orientation, v, vr && vr->GetHeadsetVendor() == VRBackend::Oculus);
    }
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    m_planePoint = world ? world->ToWorldPoint(anchor) : anchor;
    m_worldOrientation = world ? world->ToWorldMatrix(orientation) : orientation;
    // The plane faces along the controller's negative y axis, turned into the world; w = 0 because
    // it is a direction. These three members must be set before the cut below, which reads them.
    m_planeNormal = glm::vec3(m_worldOrientation * glm::vec4(0.0f, -1.0f, 0.0f, 0.0f));

    if (ConfigManager::GetBoolVariable(HandKey("useSlabClipping", right).c_str()))
        ApplySlab();
    else
        ApplyPlaneCut();

    if (!patchShown && !orthogonal)
        return;
    const glm::vec3 centre = placement->WorldToModel(m_planePoint);
    const glm::mat4 matrix = PatchMatrix(*placement, m_worldOrientation, m_planeNormal, m_snapToAxis);
    if (patchShown) {
        if (CutPlaneToolScene* scene = Scene())
            scene->DrawPatch(centre, matrix, v);
    } else {
        octree.SetSliceView(centre, matrix, v);
    }
}

void CutPlane::Update(float)
{
    Core* core = m_tool->m_core;
    VoxelProject* project = Project();
    if (!core || !project)
        return;

    // The virtual display can swallow the trigger's release.
    const ControllerPtr& controller = m_tool->m_controller;
    VRSelector* selector = core->GetVRSelector();
    if (selector && selector->ShouldUseVirtualDisplay() && controller && m_triggerHeld) {
        const std::vector<int32_t>& buttons = controller->GetButtonStates();
        // The size is tested before indexing, as the state list may be too short to hold the
        // trigger.
        if (buttons.size() > static_cast<size_t>(VRController::TriggerButton) && buttons[VRController::TriggerButton] < 2)
            m_triggerHeld = false;
    }

    // Comes before PlacePlane so that a slab placed in this update already uses the new width.
    StepSlabWidth();
    if (m_triggerHeld)
        PlacePlane(*project);

    // During a capture the outlines are left out, while the cutting above goes on.
    if (KeyFrameManager* keyFrames = core->GetKeyFrameManager(); keyFrames && keyFrames->GetIsCapturing())
        return;
    if (m_showAllPlanes) {
        for (int i = 0; i < kPlaneSlots; ++i)
            DrawCutOutline(i);
    } else {
        DrawCutOutline(project->GetOctree()->GetCurrentPlaneIndex());
    }
}
