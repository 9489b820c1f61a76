/*
 * Points a laser from the controller into one or two projects, notes the mesh under it and lets
 * the trigger select it. Update stores the hovered mesh in each project's manager; OnButtonRelease
 * later turns that hover into the selection and prepares its label, which Update draws beside the
 * controller from then on. Clearing, hiding and resetting from the radial menu reach both
 * projects, masking only the current one. Hover, selection and label live in the mesh managers,
 * not here.
 */
#include "tools/meshtools/MeshSelectorToolLogic.h"

#include "tools/DefaultToolScene.h"
#include "tools/Tool.h"
#include "tools/components/LinePointerComponent.h"
#include "tools/components/RadialMenuComponent.h"
#include "tools/meshtools/MeshReviewToolLogic.h"

#include "annotations/ROIManager.h"
#include "app/core/Core.h"
#include "app/menus/MenuStateMachine.h"
#include "app/vrscene/VirtualDisplay.h"
#include "foundation/VRWorldTransform.h"
#include "meshes/MeshManager.h"
#include "meshes/MeshSet.h"
#include "meshes/SurfaceMesh.h"
#include "projects/VoxelProject.h"
#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "render/TextEngine.h"
#include "render/TextureManager.h"
#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/ITransformation.h"
#include "vr/VRDevice.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <limits>
#include <map>

namespace {

constexpr float kSelectPulse = 1.0f;
const glm::ivec4 kLabelVertexColour(255, 255, 255, 255);
const glm::vec4 kLabelTextColour(255.0f);
const glm::vec4 kLabelBackground(0.005f);
constexpr int kLabelDpi = 72;

} // namespace

MeshSelectorToolLogic::~MeshSelectorToolLogic() = default;

void MeshSelectorToolLogic::Init(const pugi::xml_node&)
{
    // The icons come with the first update, when a GL context is current;
    // labels and clicks are set now.
    RadialMenuComponent* radial = m_tool->GetComponent<RadialMenuComponent>();
    if (!radial)
        return;
    radial->SetLabel(RadialMenuComponent::kUp, "Hide Selection");
    radial->SetCallback(RadialMenuComponent::kUp, RadialMenuComponent::kClick, [this] { HideSelection(); });
    radial->SetLabel(RadialMenuComponent::kDown, "Create Mask");
    radial->SetCallback(RadialMenuComponent::kDown, RadialMenuComponent::kClick, [this] { CreateMask(); });
    radial->SetLabel(RadialMenuComponent::kLeft, "Reset Meshes");
    radial->SetCallback(RadialMenuComponent::kLeft, RadialMenuComponent::kClick, [this] { ResetMeshes(); });
    radial->SetLabel(RadialMenuComponent::kRight, "Clear Selection");
    radial->SetCallback(RadialMenuComponent::kRight, RadialMenuComponent::kClick, [this] { ClearSelection(); });
    radial->SetLabel(RadialMenuComponent::kCenter, "Cancel");
}

// Runs once: the flag is raised before anything is loaded, so a texture that fails to load is not
// asked for again in later frames.
void MeshSelectorToolLogic::LoadTextures()
{
    if (m_texturesLoaded)
        return;
    m_texturesLoaded = true;
    m_background = TextureManager::GetInstance().GetTexture(kBackgroundTexture, 0);
    if (RadialMenuComponent* radial = m_tool->GetComponent<RadialMenuComponent>()) {
        radial->SetEntry(RadialMenuComponent::kUp, "hide.pvr", "Hide Selection", [this] { HideSelection(); });
        radial->SetEntry(RadialMenuComponent::kDown, "mask.pvr", "Create Mask", [this] { CreateMask(); });
        radial->SetEntry(RadialMenuComponent::kLeft, "Transformation_ResetMesh.pvr", "Reset Meshes",
                         [this] { ResetMeshes(); });
        radial->SetEntry(RadialMenuComponent::kRight, "Decorator_ArrowX.pvr", "Clear Selection",
                         [this] { ClearSelection(); });
    }
}

// With other unset this is the current project. Otherwise it is the second of the pair: the
// attached project while another one is current, or the core's own project while the attached one
// is current. The result is null when nothing is attached, so callers must test it.
VoxelProject* MeshSelectorToolLogic::ProjectFor(bool other) const
{
    Core* core = m_tool->m_core;
    if (!core)
        return nullptr;
    VoxelProject* current = core->GetCurrentProject();
    if (!other)
        return current;
    VoxelProject* attached = core->GetAttachedProject();
    if (!attached || !current)
        return nullptr;
    return current == attached ? BaseProject::ToVoxelProject(core->GetProject()) : attached;
}

MeshManager* MeshSelectorToolLogic::ManagerFor(bool other) const
{
    VoxelProject* project = ProjectFor(other);
    return project ? project->GetMeshManager() : nullptr;
}

// The index under which the manager keeps this controller's hovered mesh. PickIn writes with it
// and SelectHoveredMesh reads with it, so both must use the same one.
int MeshSelectorToolLogic::Hand() const
{
    return m_tool->m_isRight ? 1 : 0;
}

bool MeshSelectorToolLogic::IsDisabled()
{
    return MeshReviewToolLogic::HasNoMeshes(m_tool->m_core);
}

// --- Per frame -------------------------------------------------------------------------

void MeshSelectorToolLogic::PickIn(VoxelProject& project, const glm::vec3& origin, const glm::vec3& direction)
{
    MeshSet* set = project.GetMeshSetPtr().get();
    MeshManager* manager = project.GetMeshManager();
    if (!set || !manager)
        return;
    const MeshSet::MeshPick pick = set->PickMesh(origin, direction);
    if (LinePointerComponent* laser = m_tool->GetComponent<LinePointerComponent>())
        laser->DrawLaser(m_tool->m_controller, std::min(pick.distance, kLaserReach), kLaserWidth, kLaserColour, true);
    // Set even when the pick found no mesh, so that turning the laser away ends the hover.
    manager->SetHoveredMesh(pick.mesh, Hand());
}

void MeshSelectorToolLogic::Update(float)
{
    Core* core = m_tool->m_core;
    if (!core)
        return;
    LoadTextures();
    VoxelProject* current = core->GetCurrentProject();
    ROIManager* roi = current ? current->GetROIManager() : nullptr;
    const bool masking = roi && roi->GetHasRunningTasks();
    if (DefaultToolScene* scene = GetScene())
        scene->SetIndicatorVisible(masking);
    // Done before the early return below, so the mesh is let go when the job ends even if no
    // controller or project is present.
    if (!masking)
        m_maskedMesh.reset();
    const ControllerPtr& controller = m_tool->m_controller;
    const SB::VRWorldTransform* vrWorld = core->GetVRWorldTransform();
    if (!current || !controller || !vrWorld)
        return;

    const glm::vec3 origin = vrWorld->ToWorldPoint(controller->GetPosition());
    // The controller points along its negative z axis, and the matrix's third column is the
    // positive one.
    const glm::vec3 direction = -glm::vec3(vrWorld->ToWorldMatrix(controller->GetMatrix())[2]);
    MenuStateMachine* menus = core->GetMenuStateMachine();
    VirtualDisplay* display = core->GetVirtualDisplay();
    const bool onMenu =
        menus && menus->IsMenuOpen() && display && display->GetIntersection(controller, true).distance > 0.0f;
    // While the controller points at the open menu no laser is drawn, and the hovered meshes stay
    // as the last pick left them.
    if (!onMenu) {
        PickIn(*current, origin, direction);
        if (VoxelProject* other = ProjectFor(true))
            PickIn(*other, origin, direction);
    }
    for (bool other : {false, true}) {
        MeshManager* manager = ManagerFor(other);
        if (manager && manager->GetSelectedMesh())
            DrawSelectionLabel(other);
    }
}

// --- Selection -------------------------------------------------------------------------

bool MeshSelectorToolLogic::OnButtonRelease(const ControllerPtr& controller, const ControllerPtr&, int button)
{
    if (!m_tool->m_core || !m_tool->m_core->GetCurrentProject())
        return false;
    // The release of any button pulses the controller; only the trigger goes on to select.
    if (controller)
        controller->Vibrate(kSelectPulse, 0);
    if (button != VRController::TriggerButton)
        return false;
    SelectHoveredMesh(false);
    if (ProjectFor(true))
        SelectHoveredMesh(true);
    return true;
}

// The name comes first in bold, then each tag behind its own n mark; without tags the bold name
// stands alone.
std::string MeshSelectorToolLogic::LabelText(const std::string& name, const std::vector<std::string>& tags)
{
    std::string text = "<b>" + name + "</b>";
    for (const std::string& tag : tags)
        text += "<n>" + tag;
    return text;
}

void MeshSelectorToolLogic::SelectHoveredMesh(bool other)
{
    MeshManager* manager = ManagerFor(other);
    if (!manager)
        return;
    const std::shared_ptr<SurfaceMesh> hovered = manager->GetHoveredMesh(Hand());
    // Selecting works as a toggle: a release over the selected mesh, or over nothing, clears this
    // project's selection. With two projects, choosing a mesh in one therefore clears the other's
    // selection, unless a different mesh is hovered there too.
    if (!hovered || hovered == manager->GetSelectedMesh()) {
        manager->SetSelectedMesh(nullptr);
        return;
    }
    // The selection stands even if the text engine is not ready; the label's size and texture are
    // then not updated.
    manager->SetSelectedMesh(hovered);

    const std::string text = LabelText(hovered->GetName(), manager->GetMeshSpecificTags(hovered));
    TextEngine& engine = TextEngine::GetInstance();
    if (!engine.IsInitialised())
        return;
    // The resolution has to be set before the text is measured, since the size found here also
    // becomes the texture's size.
    engine.SetDPI(kLabelDpi, kLabelDpi);
    const int style = engine.GetStyleId("Large");
    const glm::ivec2 size = engine.GetTextSize(text, glm::ivec4(kLabelTextColour), style) + glm::ivec2(kTextMargin);
    manager->SetLabelSize(size.x, size.y);
    if (LabelTextureFactory* labels = m_tool->m_core->GetLabelTextureFactory())
        manager->SetLabelTexture(labels->GetTexture(text, kLabelTextColour, kLabelBackground, style, size, false));
}

void MeshSelectorToolLogic::DrawSelectionLabel(bool other)
{
    Core* core = m_tool->m_core;
    MeshManager* manager = ManagerFor(other);
    const ControllerPtr& controller = m_tool->m_controller;
    GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    const SB::VRWorldTransform* vrWorld = core ? core->GetVRWorldTransform() : nullptr;
    if (!manager || !controller || !renderer || !vrWorld)
        return;
    const glm::mat4 frame = vrWorld->ToWorldMatrix(controller->GetMatrix());
    const glm::vec3 x(frame[0]);
    const glm::vec3 y(frame[1]);
    const glm::vec3 z(frame[2]);
    const glm::vec3 origin = vrWorld->ToWorldPoint(controller->GetPosition());
    const auto [w, h] = manager->GetLabelSize();

    // The centre moves along x by the label's half width, kLabelScale * w, so the text's near edge
    // stays kLabelOffsetX from the controller however long the name is. With a half width of 0.05
    // the text runs from that offset to the offset plus 0.1.
    const glm::vec3 background =
        origin + (kLabelOffsetX + kLabelScale * static_cast<float>(w)) * x + kLabelOffsetZ * z;
    // Lifted along y so that the text does not share a plane with its background, where the two
    // would flicker.
    const glm::vec3 text = background + kLabelLift * y;

    // The background's three corners as they have always been given; the
    // texture is uniform, so the turn of its parallelogram does not show.
    // A plane without its texture (the selection came from another tool,
    // or the background file is missing) is left out.
    if (m_background) {
        // The margin enters both half extents, so the background reaches past the text by
        // kLabelScale * kBackgroundMargin on each side.
        const float a = kLabelScale * static_cast<float>(w + kBackgroundMargin);
        const float b = kLabelScale * static_cast<float>(h + kBackgroundMargin);
        renderer->AddVertex(background + a * x - b * z, kLabelVertexSize, kLabelVertexColour);
        renderer->AddVertex(background + a * x + b * z, kLabelVertexSize, kLabelVertexColour);
        renderer->AddVertex(background - a * x - b * z, kLabelVertexSize, kLabelVertexColour);
        renderer->SetBillboardTexture(m_background,
                                      glm::ivec4(w + kBackgroundMargin, h + kBackgroundMargin, w / 2, h / 2));
        renderer->CommitTriangles();
    }
    if (const std::shared_ptr<SB::Texture> label = manager->GetLabelTexture()) {
        const float a = kLabelScale * static_cast<float>(w);
        const float b = kLabelScale * static_cast<float>(h);
        // Three corners span the plane and the fourth follows from them. Their order ties the
        // texture to the controller's axes, so changing it would mirror or turn the text.
        renderer->AddVertex(text - a * x + b * z, kLabelVertexSize, kLabelVertexColour);
        renderer->AddVertex(text + a * x + b * z, kLabelVertexSize, kLabelVertexColour);
        renderer->AddVertex(text - a * x - b * z, kLabelVertexSize, kLabelVertexColour);
        renderer->SetBillboardTexture(label, glm::ivec4(w, h, w / 2, h / 2));
        renderer->CommitTriangles();
    }
}

// --- Radial menu -----------------------------------------------------------------------

void MeshSelectorToolLogic::ClearSelection()
{
    if (!ProjectFor(false))
        return;
    for (bool other : {false, true}) {
        MeshManager* manager = ManagerFor(other);
        if (manager && manager->GetSelectedMesh())
            manager->SetSelectedMesh(nullptr);
    }
}

void MeshSelectorToolLogic::HideSelection()
{
    if (!ProjectFor(false))
        return;
    for (bool other : {false, true}) {
        MeshManager* manager = ManagerFor(other);
        if (!manager || !manager->GetSelectedMesh())
            continue;
        // Must come before the selection is cleared, because the mesh is reached through it.
        manager->GetSelectedMesh()->SetIsInRoi(false);
        manager->SetSelectedMesh(nullptr);
    }
}

void MeshSelectorToolLogic::ResetMeshes()
{
    // Both projects: hiding reaches both, so showing again must too.
    for (bool other : {false, true}) {
        VoxelProject* project = ProjectFor(other);
        if (MeshSet* set = project ? project->GetMeshSetPtr().get() : nullptr)
            set->ResetMeshVisibility();
    }
}

// Builds a mask from the mesh selected in the current project. It finds the mesh's box in project
// space, cuts it to the project, spreads the mask's voxels over what is left and hands the
// region-of-interest manager the matrix from voxels to the mesh. If something it needs is missing,
// it returns without starting a job.
void MeshSelectorToolLogic::CreateMask()
{
    VoxelProject* project = ProjectFor(false);
    MeshManager* manager = project ? project->GetMeshManager() : nullptr;
    MeshSet* set = project ? project->GetMeshSetPtr().get() : nullptr;
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    const std::shared_ptr<DenseVoxelRenderer> renderer = project ? project->GetDenseRenderer() : nullptr;
    const std::shared_ptr<SurfaceMesh> mesh = manager ? manager->GetSelectedMesh() : nullptr;
    if (!mesh || !set || !roi || !placement || !renderer || !mesh->GetCollisionModel())
        return;
    // The region-of-interest manager ignores a second job; so does the
    // mesh it would read.
    if (roi->GetHasRunningTasks())
        return;

    // The mesh's box in its own coordinates: the announced box, else (a
    // mesh that was never announced) the one it carries.
    PendingMeshBox box;
    const std::map<std::string, PendingMeshBox> boxes = set->GetMeshBoundingBoxes();
    const auto found = boxes.find(mesh->GetName());
    if (found != boxes.end()) {
        box = found->second;
    } else {
        const auto [min, max] = mesh->GetBoundingBox();
        box = {min, max};
    }
    const Box projectBox = placement->GetBox();

    // The mesh's own coordinates to project space, its own transform
    // included: the collision model lies in those coordinates.
    const glm::mat4 toProject = set->GetTransform() * mesh->GetTransform() * set->GetBaseTransform();
    // Starting from the opposite extremes lets the first corner replace both bounds.
    glm::vec3 lo(std::numeric_limits<float>::max());
    glm::vec3 hi(std::numeric_limits<float>::lowest());
    // The bits of corner choose min or max on each axis: 5, binary 101, takes max x, min y and max
    // z. All eight are needed, because after a rotation any of them can be the outermost.
    for (int corner = 0; corner < 8; ++corner) {
        const glm::vec3 p((corner & 1) ? box.max.x : box.min.x, (corner & 2) ? box.max.y : box.min.y,
                          (corner & 4) ? box.max.z : box.min.z);
        const glm::vec3 q(toProject * glm::vec4(p, 1.0f));
        lo = glm::min(lo, q);
        hi = glm::max(hi, q);
    }
    // Cuts the box to the project: on an axis where the project runs from 0 to 100, a mesh from
    // -20 to 30 is masked from 0 to 30.
    lo = glm::clamp(lo, projectBox.min, projectBox.max);
    hi = glm::clamp(hi, projectBox.min, projectBox.max);

    const glm::ivec3 maskSize = renderer->GetMaskSize();
    // An empty mask would also make the step below divide by zero.
    if (maskSize.x <= 0 || maskSize.y <= 0 || maskSize.z <= 0)
        return;
    // The whole mask covers just this box, so a small mesh gets fine voxels: 30 units over 60
    // voxels give a step of 0.5.
    const glm::vec3 step = (hi - lo) / glm::vec3(maskSize);
    // Scales first and shifts afterwards, so voxel 0 lands on lo and, at a step of 0.5, voxel 10
    // on lo + 5.
    const glm::mat4 voxelToProject = glm::scale(glm::translate(glm::mat4(1.0f), lo), step);
    const glm::mat4 voxelToMesh = glm::inverse(toProject) * voxelToProject;
    // Held until Update finds no mask job running.
    m_maskedMesh = mesh;
    roi->MeshToMask({lo, hi}, {projectBox.min, projectBox.max}, voxelToMesh, renderer, mesh->GetCollisionModel());
}
