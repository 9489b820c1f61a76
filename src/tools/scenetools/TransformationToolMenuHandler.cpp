/*
 * Runs the panel of the hand tool that moves projects and surfaces: it builds the check boxes,
 * turns the panel's actions into calls on the tool's TransformationTool, and bakes a finished
 * surface alignment into the project. Each handler acts for one hand; it reaches the other through
 * one static request record and through the main project's pair of mesh-list flags, which the
 * other hand's Update consumes. Point alignment needs a mode first, then enough pairs, then the
 * confirm action. A confirmed surface alignment lives only in the mesh set's transform until the
 * save action writes it into the geometry.
 */
#include "tools/scenetools/TransformationToolMenuHandler.h"

#include "tools/Tool.h"
#include "tools/Toolchain.h"
#include "tools/components/DefaultToolDevices.h"
#include "tools/scenetools/TransformationTool.h"

#include "app/core/Core.h"
#include "foundation/ConfigManager.h"
#include "foundation/EventManager.h"
#include "foundation/Log.h"
#include "gui/CheckBox.h"
#include "meshes/MeshManager.h"
#include "meshes/MeshSet.h"
#include "meshes/SurfaceMesh.h"
#include "projects/BaseProject.h"
#include "projects/VoxelProject.h"
#include "projectstore/DBAccessor.h"
#include "projectstore/Project.h"
#include "volumerender/ITransformation.h"
#include "vr/VRDevice.h"

#include <glm/matrix.hpp>

#include <vector>

namespace {

constexpr const char* kTeleportCheckbox = "teleport_checkbox";
constexpr const char* kProjectCheckbox = "project_checkbox";
// The mode number is appended to this, so mode 1 yields "point_checkbox_1". The two full names
// below must stay in step with the prefix and with the PointSetMode values.
constexpr const char* kPointCheckboxPrefix = "point_checkbox_";
constexpr const char* kMeshPointCheckbox = "point_checkbox_1";
constexpr const char* kVolumePointCheckbox = "point_checkbox_2";
constexpr const char* kMeshPointLabel = "mesh_point_set_label";
constexpr const char* kVolumePointLabel = "volume_point_set_label";
constexpr const char* kTransformTool = "transformTool";

} // namespace

// One record serves the handlers of both hands. A flag stays raised until the hand it names runs
// Update with a main project open, or until the reset flags are cleared.
TransformationToolMenuHandler::Requests& TransformationToolMenuHandler::GetRequests()
{
    static Requests requests;
    return requests;
}

// Drops the pending resets of both hands, not just this one's. The two lock refresh flags are left
// alone, so a changed project lock still reaches the other panel.
void TransformationToolMenuHandler::ClearResetRequests()
{
    Requests& requests = GetRequests();
    requests.resetRightMode = false;
    requests.resetRightCheckbox = false;
    requests.resetLeftMode = false;
    requests.resetLeftCheckbox = false;
}

TransformationToolMenuHandler::TransformationToolMenuHandler(Tool* tool) : ToolMenuHandler(tool)
{
    ClearResetRequests();
}

TransformationToolMenuHandler::~TransformationToolMenuHandler() = default;

// Looked up at each use instead of being kept; the result can be null, so callers test it before
// using it.
TransformationTool* TransformationToolMenuHandler::Logic() const
{
    return m_tool->GetComponent<TransformationTool>();
}

// The controller decides while the tool has one; without it the side stored in the tool is used.
// Every choice of a request or list flag depends on this answer.
bool TransformationToolMenuHandler::IsRight() const
{
    return m_tool->m_controller ? m_tool->m_controller->GetIsRight() : m_tool->m_isRight;
}

// A box the menu does not hold is skipped, so callers need not know which rows CreateMenu removed.
void TransformationToolMenuHandler::SetChecked(const std::string& box, bool checked)
{
    if (auto* check = Find<CheckBox>(m_menu, box.c_str()))
        check->SetChecked(checked);
}

// --- The panel ------------------------------------------------------------------

std::unique_ptr<GUIElement> TransformationToolMenuHandler::CreateMenu()
{
    // The mode, the project lock and the teleport setting live outside the panel, so a rebuilt
    // panel shows the current state and not the layout's defaults.
    std::unique_ptr<GUIElement> root = LoadMenu(kLayout);
    if (!root)
        return root;
    SetChecked(kTeleportCheckbox, ConfigManager::GetBoolVariable("enableTeleport"));
    SetChecked(kProjectCheckbox, TransformationTool::GetProjectLock());
    const TransformationTool* logic = Logic();
    const int mode = logic ? logic->GetPointSetMode() : TransformationTool::kPointSetOff;
    const std::string checkedBox = mode == TransformationTool::kMeshPointSet     ? kMeshPointCheckbox
                                   : mode == TransformationTool::kVolumePointSet ? kVolumePointCheckbox
                                                                                 : kDefaultPointCheckbox;
    // The box the next mode change unchecks is the one shown checked.
    m_selectedPointCheckbox = checkedBox;
    SetChecked(checkedBox, true);
    Core* core = m_tool->m_core;
    // Judged once, while the panel is built. Projects can come and go afterwards, which is why the
    // actions test for them again.
    if (!core || !core->GetProject()) {
        root->RemoveElement(kMeshPointCheckbox);
        root->RemoveElement(kMeshPointLabel);
    }
    if (!core || !core->GetAttachedProject()) {
        root->RemoveElement(kVolumePointCheckbox);
        root->RemoveElement(kVolumePointLabel);
    }
    return root;
}

// Forgets the selection without touching the boxes on screen. ResetPointSetMode also empties the
// point set, which both hands share.
void TransformationToolMenuHandler::ResetMenu()
{
    m_selectedPointCheckbox = kDefaultPointCheckbox;
    ClearResetRequests();
    if (TransformationTool* logic = Logic())
        logic->ResetPointSetMode();
}

// With `uncheck` false only the remembered name and the reset requests change; with true the
// visible boxes follow. The old box has to be unchecked before the name is overwritten, or it
// could no longer be found.
void TransformationToolMenuHandler::SelectDefaultPointCheckbox(bool uncheck)
{
    if (uncheck) {
        SetChecked(m_selectedPointCheckbox, false);
        SetChecked(kDefaultPointCheckbox, true);
    }
    m_selectedPointCheckbox = kDefaultPointCheckbox;
    ClearResetRequests();
}

// --- Actions --------------------------------------------------------------------

void TransformationToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action)
{
    const std::string& name = action.action;
    TransformationTool* logic = Logic();
    if (name == "teleport") {
        OnTeleport(action.checked);
    } else if (name == "enable_point_set") {
        EnablePointSet(action.argument);
    } else if (name == "clear_point_set") {
        TransformationTool::ClearPointSet();
    } else if (name == "confirm_point_set") {
        ConfirmPointSet();
    } else if (name == "reset_transformation") {
        ResetTransformation();
    } else if (name == "wrist_selection_action") {
        if (logic)
            logic->SetPointSetModeFromWristMenu(action.argument);
    } else if (name == "projectLock") {
        TransformationTool::SetProjectLock(action.checked);
        // The lock itself is shared, but the other hand's check box would still show the old
        // value, so that hand is asked to read it again.
        Requests& requests = GetRequests();
        (IsRight() ? requests.refreshLeftLock : requests.refreshRightLock) = true;
    } else if (name == "save_surface_alignment") {
        SaveSurfaceAlignment();
    }
}

void TransformationToolMenuHandler::OnTeleport(bool checked)
{
    // Stored before the radial buttons are refreshed below, because UpdateTeleportButton reads
    // this setting.
    ConfigManager::SetBoolVariable("enableTeleport", checked);
    ConfigManager::SaveConfig();
    BaseProject* main = m_tool->m_core ? m_tool->m_core->GetProject() : nullptr;
    if (MeshManager* meshes = main ? main->GetMeshManager() : nullptr) {
        // In the pair, first belongs to the right hand and second to the left. A change made on
        // the right panel raises second, and the left hand's Update then rereads the teleport box.
        // Both flags are written back together, so the one not meant here keeps its value.
        std::pair<bool, bool> flags = meshes->GetAreMeshListsDirty();
        (IsRight() ? flags.second : flags.first) = true;
        meshes->SetAreMeshListsDirty(flags.first, flags.second);
    }
    // Both hands' radial up buttons now, whichever hand holds the tool.
    const DefaultToolDevices* devices = GetDevices();
    const std::shared_ptr<Toolchain> chain = m_tool->m_toolchain.lock();
    if (!devices || !chain)
        return;
    for (const ControllerPtr& controller : {devices->GetPrimaryController(), devices->GetSecondaryController()}) {
        if (!controller)
            continue;
        const Toolchain::ToolPtr tool = chain->GetActiveTool(controller);
        if (TransformationTool* logic = tool ? tool->GetComponent<TransformationTool>() : nullptr)
            logic->UpdateTeleportButton();
    }
}

// Switches this hand's mode, moves the check mark and starts an empty point set. Pairs from the
// previous mode must go because their points are stored in the spaces of other projects.
void TransformationToolMenuHandler::EnablePointSet(const std::string& value)
{
    TransformationTool* logic = Logic();
    if (!logic)
        return;
    int requested = 0;
    // Text that is no whole decimal number selects no mode, as 0 does.
    if (!ParseInteger(value, requested) ||
        (requested != TransformationTool::kMeshPointSet && requested != TransformationTool::kVolumePointSet))
        requested = TransformationTool::kPointSetOff;
    // Choosing the current mode again changes nothing, so the pairs collected so far survive.
    if (requested == logic->GetPointSetMode())
        return;
    logic->SetPointSetMode(requested);
    SetChecked(m_selectedPointCheckbox, false);
    m_selectedPointCheckbox = kPointCheckboxPrefix + std::to_string(requested);
    SetChecked(m_selectedPointCheckbox, true);
    TransformationTool::ClearPointSet();
    if (requested == TransformationTool::kPointSetOff)
        return;
    // At most one hand collects points: the other hand leaves its mode.
    const std::shared_ptr<Toolchain> chain = m_tool->m_toolchain.lock();
    Requests& requests = GetRequests();
    // The other hand's mode is always asked to end, but its check box only if that hand has this
    // tool active. The change itself waits for that hand's own Update.
    if (IsRight()) {
        requests.resetLeftMode = true;
        requests.resetLeftCheckbox = chain && chain->GetLeftToolName() == kTransformTool;
    } else {
        requests.resetRightMode = true;
        requests.resetRightCheckbox = chain && chain->GetRightToolName() == kTransformTool;
    }
}

// Signals a rejected action by a pulse alone; without a controller nothing happens.
void TransformationToolMenuHandler::Refuse()
{
    if (m_tool->m_controller)
        m_tool->m_controller->Vibrate(kRefusePulse, 0);
}

// Computes the alignment for the current mode and then leaves the mode. Each refusal returns
// before ComputeAlignment and before the mode is reset, so the user keeps the pairs and can add
// more.
void TransformationToolMenuHandler::ConfirmPointSet()
{
    Core* core = m_tool->m_core;
    VoxelProject* current = core ? core->GetCurrentProject() : nullptr;
    TransformationTool* logic = Logic();
    if (!current || !logic)
        return;
    const int mode = logic->GetPointSetMode();
    if (mode == TransformationTool::kMeshPointSet) {
        // A project that did not open has no mesh set.
        MeshSet* set = current->GetMeshSetPtr().get();
        // Must come before ComputeAlignment, which drops the pending entry and converts the stored
        // pairs in place; a failure found only then would have spoilt the set.
        if (!set || !logic->CanComputeAlignment(set->GetTransform(), true)) {
            Refuse();
            return;
        }
        // Replaces the set's transform instead of multiplying onto it: the first points are taken
        // back through the old transform, so the result already runs from the untransformed
        // surfaces to the volume.
        set->SetTransform(logic->ComputeAlignment(set->GetTransform(), true));
        set->SetDrawFlag(true);
    } else if (mode == TransformationTool::kVolumePointSet) {
        // The attached project may have been closed since the mode began.
        VoxelProject* attached = core->GetAttachedProject();
        ITransformation* placement = attached ? attached->GetTransformation() : nullptr;
        // The identity is only a filler here: in volume mode both points are taken into the world
        // and no mesh set is involved.
        if (!placement || !core->GetProject() || !logic->CanComputeAlignment(glm::mat4(1.0f), false)) {
            Refuse();
            return;
        }
        SB::BasicEvents::GUIAction toggle;
        toggle.action = "ToggleSelection";
        toggle.argument = "2";
        toggle.inProgress = false;
        core->GetEventManager()->Send(toggle, 0xFF);
        // The receivers may have changed the projects.
        attached = core->GetAttachedProject();
        placement = attached ? attached->GetTransformation() : nullptr;
        if (!placement) {
            Refuse();
            return;
        }
        const glm::mat4 alignment = logic->ComputeAlignment(glm::mat4(1.0f), false);
        // Both point sets are in world space, so the alignment acts after the existing placement
        // and stands on the left. A placement shifted by 1 along x with an alignment shifting by
        // 0.5 ends at 1.5.
        placement->SetWorldTransform(alignment * placement->GetTransform());
        attached->SetIsTransformationDirty(true);
    } else {
        Refuse();
        return;
    }
    logic->SetPointSetMode(TransformationTool::kPointSetOff);
    SelectDefaultPointCheckbox(true);
}

// What is reset depends on the mode: mesh transforms in mode 1, the projects' places in the room
// in mode 2, nothing while no mode is on. Either project may be absent.
void TransformationToolMenuHandler::ResetTransformation()
{
    Core* core = m_tool->m_core;
    BaseProject* main = core ? core->GetProject() : nullptr;
    const TransformationTool* logic = Logic();
    if (!main || !logic)
        return;
    BaseProject* attached = core->GetAttachedProject();
    if (logic->GetPointSetMode() == TransformationTool::kMeshPointSet) {
        // A project without surfaces has no transform to reset.
        for (BaseProject* project : {main, attached})
            if (MeshSet* set = TransformationTool::ProjectMeshSet(project))
                set->SetTransform(glm::mat4(1.0f));
    } else if (logic->GetPointSetMode() == TransformationTool::kVolumePointSet) {
        for (BaseProject* project : {main, attached}) {
            if (!project)
                continue;
            project->ResetPositionInRoom();
            project->SetIsTransformationDirty(true);
        }
    }
}

// Works in three stages: collect the meshes that moved, bake and save each one, then neutralise
// the transforms now contained in the geometry. The last stage depends on whether every save
// succeeded, so it cannot be merged into the saving loop.
void TransformationToolMenuHandler::SaveSurfaceAlignment()
{
    Core* core = m_tool->m_core;
    VoxelProject* current = core ? core->GetCurrentProject() : nullptr;
    // A project that did not open has no mesh set.
    MeshSet* set = current ? current->GetMeshSetPtr().get() : nullptr;
    if (!set)
        return;
    const glm::mat4 identity(1.0f);
    const glm::mat4 base = set->GetBaseTransform();
    const glm::mat4 baseInverse = glm::inverse(base);
    const glm::mat4 user = set->GetTransform();
    // Each mesh's own transform and the set's, in the mesh's own space.
    std::vector<std::pair<std::shared_ptr<SurfaceMesh>, glm::mat4>> moved;
    for (const std::shared_ptr<SurfaceMesh>& mesh : set->CopyMeshOrder()) {
        if (!mesh)
            continue;
        // Read from the right: base, the mesh's own transform, the set's, then base undone. Since
        // base * combined equals user * own * base, baked vertices land in the same place with
        // base alone. With a base scaling by 2 and a user shift of 4, x becomes 2x, 2x + 4, then x
        // + 2, so the mesh is baked with a shift of 2.
        const glm::mat4 combined = baseInverse * user * mesh->GetTransform() * base;
        // The comparison is exact, so a difference in a single matrix element is enough to have
        // the mesh saved.
        if (combined != identity)
            moved.emplace_back(mesh, combined);
    }
    ProjectIO::Project file = current->GetProjectFile();
    // Tested before any mesh is touched, so a project without a file keeps all its transforms.
    if (!moved.empty() && !file.GetImplementation()) {
        Print(LOG_WARNING, "The surface alignment cannot be saved: the project has no file.");
        return;
    }
    MeshManager* manager = current->GetMeshManager();
    std::vector<std::shared_ptr<SurfaceMesh>> baked;
    int failed = 0;
    if (!moved.empty()) {
        ProjectIO::DBAccessor db = file.GetDBAccessor();
        for (const auto& [mesh, combined] : moved) {
            // Colours are held from 0 to 1 and saved on a scale to 255; without a manager each
            // channel is 0.8 * 255 = 204.
            const glm::vec3 colour = manager ? manager->GetMeshColor(mesh) * 255.0f : glm::vec3(0.8f * 255.0f);
            // The order matters: the geometry has to be fetched from the GPU before it can be
            // saved, and a failed download skips the save.
            if (!mesh->DownloadFromGpu(false) || !mesh->SaveToProject(db, colour, combined)) {
                // This mesh keeps its transforms; its geometry is as it was.
                ++failed;
                continue;
            }
            // The collision model and the GPU copy still describe the old vertices, so both are
            // renewed after the bake.
            mesh->BuildCollisionModel(false);
            mesh->Upload(true);
            baked.push_back(mesh);
        }
    }
    // A baked mesh carries the set's transform in its geometry; while
    // another mesh still needs that transform, the baked one cancels it.
    const glm::mat4 bakedOwn = failed == 0 ? identity : glm::inverse(user);
    for (const std::shared_ptr<SurfaceMesh>& mesh : baked) {
        mesh->SetTransform(bakedOwn);
        // The set keeps its own record of mesh transforms by name, which has to match the value
        // just given to the mesh.
        set->SaveMeshTransform(bakedOwn, mesh->GetName());
    }
    if (failed > 0) {
        // Returning here leaves the set's transform in place, which the failed meshes and the
        // inverses given above both rely on.
        Print(LOG_ERROR, "%d surfaces could not be saved with their alignment; they keep their transforms.", failed);
        return;
    }
    // A mesh whose combined transform is already neutral is left as it is,
    // own transform included.
    if (user != identity) {
        set->SetTransform(identity);
        set->SetDrawFlag(true);
    }
}

// --- The frame ------------------------------------------------------------------

void TransformationToolMenuHandler::Update(float)
{
    Core* core = m_tool->m_core;
    BaseProject* main = core ? core->GetProject() : nullptr;
    if (!main)
        return;
    const bool right = IsRight();
    Requests& requests = GetRequests();
    // References into the shared record, so clearing them below marks the request as done for both
    // handlers.
    bool& resetMode = right ? requests.resetRightMode : requests.resetLeftMode;
    bool& resetCheckbox = right ? requests.resetRightCheckbox : requests.resetLeftCheckbox;
    bool& refreshLock = right ? requests.refreshRightLock : requests.refreshLeftLock;
    if (resetMode) {
        if (TransformationTool* logic = Logic())
            logic->SetPointSetMode(TransformationTool::kPointSetOff);
        resetMode = false;
    }
    // Separate from the mode request, since the mode may have to end while this hand's panel needs
    // no change.
    if (resetCheckbox) {
        SetChecked(m_selectedPointCheckbox, false);
        m_selectedPointCheckbox = kDefaultPointCheckbox;
        SetChecked(m_selectedPointCheckbox, true);
        resetCheckbox = false;
    }
    if (MeshManager* meshes = main->GetMeshManager()) {
        std::pair<bool, bool> flags = meshes->GetAreMeshListsDirty();
        // The same assignment as in OnTeleport, seen from the receiving side: first for the right
        // hand, second for the left. Only this hand's flag is cleared; the other's is written back
        // as read.
        bool& mine = right ? flags.first : flags.second;
        if (mine) {
            SetChecked(kTeleportCheckbox, ConfigManager::GetBoolVariable("enableTeleport"));
            mine = false;
        }
        meshes->SetAreMeshListsDirty(flags.first, flags.second);
    }
    if (refreshLock) {
        SetChecked(kProjectCheckbox, TransformationTool::GetProjectLock());
        refreshLock = false;
    }
}
