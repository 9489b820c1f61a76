/*
 * Turns the controller's pose and trigger into review markers on the current tag, and radial menu
 * clicks into grades. A press only raises the drawing flag and notes a start point; Update then
 * lays the markers frame by frame, and the release ends the stroke or erases. In laser mode Update
 * runs DrawLaser first, because the drawing, the previews and the release read the hit it stores.
 * Markers and the laser hit are held in mesh-set space, while the eraser's reach is measured in
 * world space.
 */
#include "tools/meshtools/MeshReviewToolLogic.h"

#include "tools/Tool.h"
#include "tools/components/LinePointerComponent.h"
#include "tools/components/RadialMenuComponent.h"
#include "tools/meshtools/MeshReviewToolScene.h"

#include "annotations/MeshReviewPointManager.h"
#include "app/core/Core.h"
#include "app/menus/MenuStateMachine.h"
#include "app/vrscene/VRSelector.h"
#include "app/vrscene/VirtualDisplay.h"
#include "foundation/BasicEvents.h"
#include "foundation/EventManager.h"
#include "foundation/VRWorldTransform.h"
#include "meshes/MeshManager.h"
#include "meshes/MeshSet.h"
#include "projects/VoxelProject.h"
#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "render/TextEngine.h"
#include "render/UserGeometrySync.h"
#include "volumerender/ITransformation.h"
#include "vr/VRDevice.h"

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>

#include <algorithm>

namespace {

// The menu states' event mask.
constexpr uint8_t kReviewMenuStatesMask = 6;
constexpr float kReviewPulse = 1.0f;
const glm::ivec4 kReviewCrossRed(255, 0, 0, 255);
constexpr float kReviewCrossHalfLength = 0.01f;
constexpr float kReviewCrossSize = 0.001f;
const glm::ivec2 kReviewHintSize(250, 20);
constexpr float kReviewHintPointSize = 0.0012f;

// The w of 1 lets the matrix's translation count, as a point needs; DrawLaser turns its direction
// with a mat3 instead.
glm::vec3 ReviewApply(const glm::mat4& m, const glm::vec3& p)
{
    return glm::vec3(m * glm::vec4(p, 1.0f));
}

} // namespace

// A missing core, project or set and a set that does not isolate its current tag give the same
// null, so callers need one test for them all. A non-null result also proves that m_core is set.
MeshSet* MeshReviewToolLogic::ReviewSet() const
{
    VoxelProject* project = m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
    MeshSet* set = project ? project->GetMeshSetPtr().get() : nullptr;
    return set && set->GetIsolateCurrent() ? set : nullptr;
}

MeshReviewPointManager* MeshReviewToolLogic::Markers() const
{
    VoxelProject* project = m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
    return project ? project->GetMeshReviewPointManager() : nullptr;
}

// The scene has already taken the index modulo 8, so a stored 9 draws with colour 1. Without a
// review scene the colour is 0, so the tool draws and does not erase.
int MeshReviewToolLogic::ColorIndex() const
{
    const auto* scene = dynamic_cast<const MeshReviewToolScene*>(GetScene());
    return scene ? scene->GetColorIndex() : 0;
}

void MeshReviewToolLogic::Init(const pugi::xml_node&)
{
    m_laserMode = false;
    // The icons come with the first update, when a GL context is current;
    // labels and clicks are set now.
    RadialMenuComponent* radial = m_tool->GetComponent<RadialMenuComponent>();
    if (!radial)
        return;
    radial->SetLabel(RadialMenuComponent::kCenter, "Cancel");
    radial->SetLabel(RadialMenuComponent::kRight, "Good");
    radial->SetCallback(RadialMenuComponent::kRight, RadialMenuComponent::kClick, [this] { GradeGood(); });
    radial->SetLabel(RadialMenuComponent::kLeft, "Bad");
    radial->SetCallback(RadialMenuComponent::kLeft, RadialMenuComponent::kClick, [this] { GradeBad(); });
    radial->SetLabel(RadialMenuComponent::kUp, "Skip");
    radial->SetCallback(RadialMenuComponent::kUp, RadialMenuComponent::kClick, [this] { SkipMesh(); });
    radial->SetLabel(RadialMenuComponent::kDown, "Undo");
    radial->SetCallback(RadialMenuComponent::kDown, RadialMenuComponent::kClick, [this] { UndoStroke(); });
}

void MeshReviewToolLogic::SetRadialIcons()
{
    RadialMenuComponent* radial = m_tool->GetComponent<RadialMenuComponent>();
    // The flag is raised only once a radial menu exists, so an update that finds none leaves the
    // work to a later one.
    if (m_iconsSet || !radial)
        return;
    m_iconsSet = true;
    radial->SetEntry(RadialMenuComponent::kRight, "checkMark.pvr", "Good", [this] { GradeGood(); });
    radial->SetEntry(RadialMenuComponent::kLeft, "x.pvr", "Bad", [this] { GradeBad(); });
    radial->SetEntry(RadialMenuComponent::kUp, "skip.pvr", "Skip", [this] { SkipMesh(); });
    radial->SetEntry(RadialMenuComponent::kDown, "Transformation_ResetMesh.pvr", "Undo", [this] { UndoStroke(); });
}

// Lays no marker itself: Update does so once the drawing point is further than the spacing from
// m_lastPoint. Outside review mode the press is refused and no stroke begins.
bool MeshReviewToolLogic::OnButtonPress(const ControllerPtr& controller, const ControllerPtr&, int button)
{
    if (!ReviewSet() || !controller || button != VRController::TriggerButton)
        return false;
    m_lastPoint = GetPointerTipInProjectSpace(controller);
    m_isDrawing = true;
    return true;
}

bool MeshReviewToolLogic::OnButtonRelease(const ControllerPtr& controller, const ControllerPtr&, int button)
{
    MeshSet* set = ReviewSet();
    MeshReviewPointManager* markers = Markers();
    if (!set || !markers || !controller || button != VRController::TriggerButton)
        return false;
    const std::shared_ptr<MeshTag> tag = set->GetCurrentMesh();
    const glm::mat4 world = set->GetWorldTransform();
    const glm::vec3 tip = GetPointerTipInWorldSpace(controller);
    // Two forms of one point: search in mesh-set space, where the markers lie, and reference in
    // world space, where the eraser's radius is measured.
    glm::vec3 search = ReviewApply(glm::inverse(world), tip);
    glm::vec3 reference = tip;
    m_isDrawing = false;
    if (m_laserMode) {
        search = m_laserHit;
        reference = ReviewApply(world, m_laserHit);
    }
    markers->EndStroke(tag);
    if (ColorIndex() == kEraser && tag) {
        BaseProject* main = m_tool->m_core->GetProject();
        IMeshReviewProject* review = main ? main->GetMeshReviewProject() : nullptr;
        const MeshReviewPointManager::PointMarker nearest = markers->GetClosestPointMarker(search, review);
        // An id of -1 means that no marker was found. The distance is taken in world space so that
        // the set's scale does not alter the eraser's reach: at a scale of 0.1, a marker 0.15 set
        // units away is 0.015 from the reference and goes, one 0.3 units away stays.
        if (nearest.id != -1 && glm::distance(ReviewApply(world, nearest.position), reference) < kEraseRadius) {
            markers->RemovePointMarker(nearest, review);
            markers->RemovePointMarkerFromTag(nearest, tag);
        }
    }
    return true;
}

void MeshReviewToolLogic::DrawLaser(MeshSet& set)
{
    Core& core = *m_tool->m_core;
    const ControllerPtr& controller = m_tool->m_controller;
    const SB::VRWorldTransform* vrWorld = core.GetVRWorldTransform();
    if (!controller || !vrWorld)
        return;
    const glm::vec3 origin = vrWorld->ToWorldPoint(controller->GetPosition());
    // The matrix's third column is the controller's z axis, and the controller points along the
    // negative side of it.
    const glm::vec3 forward = -glm::vec3(vrWorld->ToWorldMatrix(controller->GetMatrix())[2]);
    const glm::mat4 toSet = glm::inverse(set.GetWorldTransform());
    // Only rotation and scale apply to a direction, so the translation is cut off. The length
    // stays as it comes out, since the hit below depends on it.
    m_laserDirection = glm::mat3(toSet) * forward;

    MenuStateMachine* menus = core.GetMenuStateMachine();
    VirtualDisplay* display = core.GetVirtualDisplay();
    // While the controller points at the open menu no beam is drawn and the hit is cleared, so a
    // stroke in progress lays no markers behind the menu.
    if (menus && menus->IsMenuOpen() && display && display->GetIntersection(controller, true).distance > 0.0f) {
        m_laserHit = glm::vec3(0.0f);
        return;
    }
    const MeshSet::MeshPick pick = set.PickMesh(origin, forward);
    if (LinePointerComponent* laser = m_tool->GetComponent<LinePointerComponent>()) {
        laser->DrawLaser(controller, std::min(pick.distance, kLaserReach), kLaserWidth,
                         MeshReviewPointManager::GetMarkerColor(ColorIndex()), true);
    }
    // The unnormalised direction converts the world distance: in a set scaled by 2 a forward of
    // length 1 becomes 0.5 long, so a hit 4 units away lies 2 set units from the origin. The zero
    // vector stands for no hit.
    m_laserHit = pick.mesh ? ReviewApply(toSet, origin) + pick.distance * m_laserDirection : glm::vec3(0.0f);
}

void MeshReviewToolLogic::Update(float)
{
    Core* core = m_tool->m_core;
    VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
    const ControllerPtr& controller = m_tool->m_controller;
    if (!project || !controller)
        return;
    SetRadialIcons();
    MeshSet* set = ReviewSet();
    if (!set) {
        GeometryRenderer* renderer = core->GetGeometryRenderer();
        LabelTextureFactory* labels = core->GetLabelTextureFactory();
        const TextEngine& engine = TextEngine::GetInstance();
        if (!renderer || !labels || !engine.IsInitialised())
            return;
        std::shared_ptr<SB::Texture> texture =
            labels->GetTexture(kHint, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f),
                               engine.GetStyleId("ScaleBar"), kReviewHintSize, false);
        renderer->AddVertex(GetPointerTipInWorldSpace(controller), kReviewHintPointSize, kReviewCrossRed);
        renderer->SetBillboardTexture(texture, glm::ivec4(kReviewHintSize, kReviewHintSize / 2));
        renderer->CommitBillboards();
        return;
    }
    const std::shared_ptr<MeshTag> tag = set->GetCurrentMesh();
    MeshReviewPointManager* markers = Markers();
    if (!tag || !markers)
        return;
    // Has to come before the drawing below, which reads this frame's hit.
    if (m_laserMode)
        DrawLaser(*set);

    const int colour = ColorIndex();
    if (m_isDrawing && colour != kEraser) {
        const glm::mat4 world = set->GetWorldTransform();
        const glm::vec3 at =
            m_laserMode ? m_laserHit : ReviewApply(glm::inverse(world), GetPointerTipInWorldSpace(controller));
        const ITransformation* placement = project->GetTransformation();
        // A missing or non-positive scale counts as 1, which keeps the division below away from
        // zero.
        const float scale = placement && placement->GetScale() > 0.0f ? placement->GetScale() : 1.0f;
        const bool noHit = m_laserMode && m_laserHit == glm::vec3(0.0f);
        // The spacing grows as the project shrinks: at a scale of 0.5 the markers stand more than
        // 0.05 apart. m_lastPoint moves only when a marker is laid, so slow movement adds up until
        // the gap is reached.
        if (!noHit && glm::distance(at, m_lastPoint) > kSpacing / scale) {
            // Normalised here because the stored direction carries the set's scale; a marker laid
            // without the laser gets a zero direction.
            const glm::vec3 direction = m_laserMode ? glm::normalize(m_laserDirection) : glm::vec3(0.0f);
            markers->AddPointMarker(at, direction, colour, tag);
            m_lastPoint = at;
            controller->Vibrate(kReviewPulse, 0);
        }
    }
    if (colour == kEraser)
        DrawEraserPreview();
    else
        DrawPointPreview();

    VRSelector* selector = core->GetVRSelector();
    // With the virtual display the end of a stroke is also read from the button states: a trigger
    // state below 2 calls the release handler directly. That clears m_isDrawing, so it happens
    // once per stroke; the size test guards the index.
    if (selector && selector->ShouldUseVirtualDisplay() && m_isDrawing) {
        const std::vector<int32_t>& buttons = controller->GetButtonStates();
        if (buttons.size() > static_cast<size_t>(VRController::TriggerButton) &&
            buttons[VRController::TriggerButton] < 2)
            OnButtonRelease(controller, nullptr, VRController::TriggerButton);
    }
}

void MeshReviewToolLogic::DrawPointPreview()
{
    MeshSet* set = ReviewSet();
    MeshReviewPointManager* markers = Markers();
    Core* core = m_tool->m_core;
    GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    if (!set || !markers || !renderer || !m_tool->m_controller)
        return;
    glm::vec3 at = GetPointerTipInWorldSpace(m_tool->m_controller);
    // A zero hit is passed on as zero, since the set's transform could turn it into an ordinary
    // point that the test below would not recognise.
    if (m_laserMode)
        at = m_laserHit == glm::vec3(0.0f) ? glm::vec3(0.0f) : ReviewApply(set->GetWorldTransform(), m_laserHit);
    if (at == glm::vec3(0.0f))
        return;
    const glm::ivec3 colour = MeshReviewPointManager::GetMarkerColor(ColorIndex());
    renderer->AddVertex(at, markers->GetMarkerSize(), glm::ivec4(colour, 255));
    if (UserGeometrySync* sync = core->GetUserGeometrySync())
        sync->CommitPoints();
    renderer->CommitPoints();
}

// Crosses the pointer tip and, if one is in reach, the marker that a release would remove. The
// search and the radius must match those in OnButtonRelease, or the cross would stand on a
// different marker from the one erased.
void MeshReviewToolLogic::DrawEraserPreview()
{
    MeshSet* set = ReviewSet();
    MeshReviewPointManager* markers = Markers();
    Core* core = m_tool->m_core;
    GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    if (!set || !markers || !renderer || !m_tool->m_controller)
        return;
    const glm::vec3 tip = GetPointerTipInWorldSpace(m_tool->m_controller);
    UserGeometrySync* sync = core->GetUserGeometrySync();
    renderer->DrawCross(sync, tip, kReviewCrossHalfLength, kReviewCrossSize, kReviewCrossRed);
    const glm::mat4 world = set->GetWorldTransform();
    const glm::vec3 reference = m_laserMode ? ReviewApply(world, m_laserHit) : tip;
    BaseProject* main = core->GetProject();
    const MeshReviewPointManager::PointMarker nearest = markers->GetClosestPointMarker(
        ReviewApply(glm::inverse(world), reference), main ? main->GetMeshReviewProject() : nullptr);
    if (nearest.id == -1)
        return;
    const glm::vec3 marker = ReviewApply(world, nearest.position);
    if (glm::distance(marker, reference) < kEraseRadius)
        renderer->DrawCross(sync, marker, kReviewCrossHalfLength, kReviewCrossSize, kReviewCrossRed);
}

// Common path of grading and skipping: 1 is good, 2 is bad and 0 leaves the grade untouched. The
// grade must be set before SelectNextMesh, which changes what the current mesh is.
void MeshReviewToolLogic::Grade(int grade)
{
    MeshSet* set = ReviewSet();
    if (!set)
        return;
    if (grade != 0)
        set->SetCurrentMeshGrade(grade);
    set->SelectNextMesh();
    // Sent after the selection has moved, so that a receiver asking for the current mesh finds the
    // new one.
    SendReviewUpdate();
    if (MeshReviewPointManager* markers = Markers())
        markers->SetIsDirty(true);
}

void MeshReviewToolLogic::GradeGood()
{
    Grade(1);
}

void MeshReviewToolLogic::GradeBad()
{
    Grade(2);
}

void MeshReviewToolLogic::SkipMesh()
{
    Grade(0);
}

void MeshReviewToolLogic::UndoStroke()
{
    MeshSet* set = ReviewSet();
    MeshReviewPointManager* markers = Markers();
    BaseProject* main = m_tool->m_core->GetProject();
    if (!set || !markers || !set->GetCurrentMesh())
        return;
    markers->Undo(set->GetCurrentMesh(), main ? main->GetMeshReviewProject() : nullptr);
}

void MeshReviewToolLogic::SendReviewUpdate()
{
    SB::EventManager* events = m_tool->m_core ? m_tool->m_core->GetEventManager() : nullptr;
    if (!events)
        return;
    SB::BasicEvents::GUIAction event;
    event.action = "meshReview_update";
    event.argument = "";
    event.value = 0.0f;
    events->Send(std::move(event), kReviewMenuStatesMask);
}

bool MeshReviewToolLogic::IsDisabled()
{
    return HasNoMeshes(m_tool->m_core);
}

// Without a project the answer is false. Without a set only running tasks make it false; with one,
// a loaded mesh, an entry in the mesh order or running tasks are each enough. A set with three
// ordered meshes and none loaded yet therefore keeps the tool enabled.
bool MeshReviewToolLogic::HasNoMeshes(Core* core)
{
    VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
    if (!project)
        return false;
    MeshSet* set = project->GetMeshSetPtr().get();
    MeshManager* manager = project->GetMeshManager();
    const bool running = manager && manager->GetHasRunningTasks();
    if (!set)
        return !running;
    return set->GetMeshes().empty() && set->CopyMeshOrder().empty() && !running;
}
