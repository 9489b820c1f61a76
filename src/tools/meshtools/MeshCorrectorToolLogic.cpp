/*
 * Edits a project's meshes by splitting, merging or deleting them, driven by one state value. A
 * trigger release picks the hovered mesh; a further one starts a split or merge, which enters Busy
 * and runs on the manager's pool. The job's completion stores the result and enters a Done state,
 * where Accept makes it permanent and Discard or Cancel takes it back; a delete pick goes straight
 * to confirmation. Update draws pointer, highlights and preview to match the state. The selection
 * holds the source meshes until the edit is settled, and the pending counts must balance on every
 * path.
 */
#include "tools/meshtools/MeshCorrectorToolLogic.h"

#include "tools/DefaultToolScene.h"
#include "tools/Tool.h"
#include "tools/components/LinePointerComponent.h"
#include "tools/components/RadialMenuComponent.h"
#include "tools/meshtools/MeshCorrectorToolScene.h"

#include "app/core/Core.h"
#include "app/menus/MenuStateMachine.h"
#include "app/vrscene/VirtualDisplay.h"
#include "foundation/Log.h"
#include "foundation/VRWorldTransform.h"
#include "meshes/MeshManager.h"
#include "meshes/MeshSet.h"
#include "meshes/SurfaceMesh.h"
#include "projects/VoxelProject.h"
#include "render/GeometryRenderer.h"
#include "render/TextureManager.h"
#include "volumerender/ITransformation.h"
#include "vr/VRDevice.h"

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using CorrectorState = MeshCorrectorState;

// The laser's colour tells the mode: dark red splits, blue merges, yellow deletes.
const glm::ivec3 kCorrectorSplitLaser(120, 10, 10);
const glm::ivec3 kCorrectorMergeLaser(10, 10, 120);
const glm::ivec3 kCorrectorDeleteLaser(120, 120, 10);
const glm::ivec4 kCorrectorPreviewColour(50, 0, 0, 255);
constexpr float kCorrectorPreviewThickness = 0.001f;

bool CorrectorIsIdentity(const glm::mat4& m)
{
    // An exact comparison: a matrix that differs only by rounding counts as a real placement and
    // is saved like one.
    return m == glm::mat4(1.0f);
}

// A copy of the mesh's first four words with `m` applied to the positions
// and its normal part to the packed normals (the material byte kept), for
// joining meshes that are placed differently.
std::shared_ptr<SurfaceMesh> CorrectorBakedCopy(const SurfaceMesh& source, const glm::mat4& m)
{
    auto copy = std::make_shared<SurfaceMesh>(source.GetName());
    const size_t count = static_cast<size_t>(std::max(source.GetVertexCount(), 0));
    const size_t stride = static_cast<size_t>(source.GetRawWordsPerVertex());
    const float* in = source.GetVertices();
    // Without readable vertices there is nothing to bake; the null result makes the merge job give
    // up. An empty mesh passes and gives an empty copy.
    if (!in && count > 0)
        return nullptr;
    // The inverse transpose keeps normals at right angles to their surface under unequal scaling.
    // It needs an invertible matrix.
    const glm::mat3 normals = glm::transpose(glm::inverse(glm::mat3(m)));
    std::vector<float> words;
    words.reserve(count * 4);
    glm::vec3 lo(1e12f);
    glm::vec3 hi(-1e24f);
    for (size_t v = 0; v < count; ++v) {
        const float* w = in + v * stride;
        const glm::vec3 p = glm::vec3(m * glm::vec4(w[0], w[1], w[2], 1.0f));
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
        int8_t packed[4];
        std::memcpy(packed, &w[3], 4);
        glm::vec3 n = normals * glm::vec3(packed[0], packed[1], packed[2]);
        const float length = glm::length(n);
        // Normalising here also removes the byte scale of the packed input. A zero normal is left
        // at zero instead of being divided by zero.
        if (length > 0.0f)
            n /= length;
        // Floor rounds toward the lower value, so 0.5 becomes 63 and -0.5 becomes -64. The fourth
        // byte is not touched and travels on with the word.
        for (int i = 0; i < 3; ++i)
            packed[i] = static_cast<int8_t>(std::clamp(std::floor(n[i] * 127.0f), -127.0f, 127.0f));
        float word3;
        std::memcpy(&word3, packed, 4);
        words.insert(words.end(), {p.x, p.y, p.z, word3});
    }
    copy->SetVertices(words, 4);
    copy->SetBoundingBox(lo, hi);
    const size_t indexCount = static_cast<size_t>(std::max(source.GetIndexCount(), 0));
    // The vertices keep their number and order, so the indices can be copied unchanged in
    // whichever width the source has.
    if (source.GetIndices32()) {
        std::vector<uint32_t> indices(source.GetIndices32(), source.GetIndices32() + indexCount);
        copy->SetIndices32(indices);
    } else if (source.GetIndices16()) {
        std::vector<uint16_t> indices(source.GetIndices16(), source.GetIndices16() + indexCount);
        copy->SetIndices16(indices);
    }
    return copy;
}

bool CorrectorHasCpuArrays(const SurfaceMesh& mesh)
{
    return mesh.GetVertices() && (mesh.GetIndices16() || mesh.GetIndices32());
}

} // namespace

MeshCorrectorToolLogic::MeshCorrectorToolLogic(Tool* tool) : ToolComponent(tool)
{
    Reset();
}

MeshCorrectorToolLogic::~MeshCorrectorToolLogic() = default;

VoxelProject* MeshCorrectorToolLogic::CurrentProject() const
{
    return m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
}

bool MeshCorrectorToolLogic::TaskRunning(VoxelProject* project) const
{
    MeshManager* manager = project ? project->GetMeshManager() : nullptr;
    return manager && manager->GetHasRunningTasks();
}

// Wraps a completion step so that it runs only while the token's owner still exists. Jobs outlive
// the tool if it is destroyed while they run, and their steps use `this`; work that must happen in
// any case, such as lowering the pending counts, belongs outside the wrapped step.
std::function<void()> MeshCorrectorToolLogic::Guarded(std::weak_ptr<bool> alive, std::function<void()> step)
{
    return [alive = std::move(alive), step = std::move(step)] {
        if (alive.lock())
            step();
    };
}

void MeshCorrectorToolLogic::Pulse(const ControllerPtr& controller)
{
    if (controller)
        controller->Vibrate(kPulseStrength, 0);
}

// --- Radial menu and modes ----------------------------------------------------

void MeshCorrectorToolLogic::Init(const pugi::xml_node&)
{
    RadialMenuComponent* radial = m_tool->GetComponent<RadialMenuComponent>();
    if (!radial)
        return;
    radial->SetLabel(RadialMenuComponent::kCenter, "Cancel");
    SetButton(RadialMenuComponent::kUp, "checkMark.pvr", "Accept", [this] { Accept(); });
    SetButton(RadialMenuComponent::kDown, "x.pvr", "Discard", [this] { Discard(); });
    SetModeButtons(Mode::Split);
}

void MeshCorrectorToolLogic::SetButton(int direction, const char* icon, const std::string& label,
                                       std::function<void()> click)
{
    RadialMenuComponent* radial = m_tool->GetComponent<RadialMenuComponent>();
    if (!radial)
        return;
    radial->SetLabel(direction, label);
    radial->SetCallback(direction, RadialMenuComponent::kClick, std::move(click));
    // Only the pointer is kept, and ApplyIcons reads it in a later Update, so the icon name must
    // live on, as a string literal does.
    m_icons[direction] = icon;
    m_iconsChanged = true;
}

void MeshCorrectorToolLogic::ApplyIcons()
{
    RadialMenuComponent* radial = m_tool->GetComponent<RadialMenuComponent>();
    if (!m_iconsChanged || !radial)
        return;
    // Cleared only once the radial menu is there, so a change made earlier is not lost. All icons
    // set so far are sent again, not just the changed one.
    m_iconsChanged = false;
    for (int direction = 0; direction < kIconDirections; ++direction)
        if (m_icons[direction])
            radial->SetIcon(direction, TextureManager::GetInstance().GetTexture(m_icons[direction], 0));
}

void MeshCorrectorToolLogic::SetModeButtons(Mode mode)
{
    RadialMenuComponent* radial = m_tool->GetComponent<RadialMenuComponent>();
    if (!radial)
        return;
    struct Button {
        const char* label;
        const char* icon;
        void (MeshCorrectorToolLogic::*enter)();
    };
    const Button split{"Split Mode", "splitMesh.pvr", &MeshCorrectorToolLogic::EnterSplitMode};
    const Button merge{"Merge Mode", "mergeMesh.pvr", &MeshCorrectorToolLogic::EnterMergeMode};
    const Button erase{"Delete Mode", "erase.pvr", &MeshCorrectorToolLogic::EnterDeleteMode};
    // The buttons offer the two modes that are not active, arranged as a ring: right leads from
    // split to merge to delete and back to split, left goes the other way round.
    Button left = erase;
    Button right = merge;
    if (mode == Mode::Merge) {
        left = split;
        right = erase;
    } else if (mode == Mode::Delete) {
        left = merge;
        right = split;
    }
    for (const auto& [direction, button] : {std::pair{RadialMenuComponent::kLeft, left},
                                            std::pair{RadialMenuComponent::kRight, right}}) {
        // The member pointer is copied because the callback outlives the loop's button.
        const auto enter = button.enter;
        SetButton(direction, button.icon, button.label, [this, enter] { (this->*enter)(); });
    }
}

void MeshCorrectorToolLogic::ShowConfirmation()
{
    if (!CurrentProject())
        return;
    // The flag makes Update show the radial menu's view. Left and right become blank with empty
    // callbacks, which leaves Accept and Discard as the choices; SetModeButtons has to be called
    // later to bring the mode buttons back.
    m_confirmShown = true;
    SetButton(RadialMenuComponent::kLeft, "blank.pvr", "", [] {});
    SetButton(RadialMenuComponent::kRight, "blank.pvr", "", [] {});
}

void MeshCorrectorToolLogic::Reset()
{
    m_state = CorrectorState::SplitIdle;
    m_tool->m_labelVariant = 0;
    m_addCounter = 0;
    m_planes.clear();
    m_selection.clear();
    m_confirmShown = false;
    SetModeButtons(Mode::Split);
}

void MeshCorrectorToolLogic::ClearSelection()
{
    // Undoes both marks an edit leaves on its sources: the highlight, and the removal from the
    // region of interest by which FinishSplit takes the source out while its halves are shown.
    for (const std::shared_ptr<SurfaceMesh>& mesh : m_selection) {
        mesh->SetIsHighlighted(false);
        mesh->SetIsInRoi(true);
    }
    m_selection.clear();
}

void MeshCorrectorToolLogic::RemoveEditResults(MeshSet& set)
{
    for (std::shared_ptr<SurfaceMesh>* result : {&m_splitPositive, &m_splitNegative, &m_merged}) {
        if (!*result)
            continue;
        // A result is removed only if the set still holds this very object under its name; another
        // mesh of the same name stays. The pending flag and the set's count are lowered together,
        // so a result is never counted down twice.
        if (set.FindMesh((*result)->GetName()) == *result) {
            set.RemoveMesh((*result)->GetName());
            if ((*result)->GetPending()) {
                (*result)->SetPending(false);
                set.DecrementPendingCount();
            }
        }
        result->reset();
    }
}

void MeshCorrectorToolLogic::SwitchMode(Mode mode)
{
    VoxelProject* project = CurrentProject();
    if (!project)
        return;
    const CorrectorState idle = mode == Mode::Split   ? CorrectorState::SplitIdle
                                : mode == Mode::Merge ? CorrectorState::MergeIdle
                                                      : CorrectorState::DeleteIdle;
    const auto modeOf = [](CorrectorState s) {
        switch (s) {
        case CorrectorState::SplitIdle:
        case CorrectorState::SplitMeshSelected:
        case CorrectorState::SplitDone:
            return Mode::Split;
        case CorrectorState::MergeIdle:
        case CorrectorState::MergeFirstSelected:
        case CorrectorState::MergeDone:
            return Mode::Merge;
        default:
            return Mode::Delete;
        }
    };
    // What a switch does depends on how far the edit has got. An idle state just changes. A pick
    // or a finished result survives when its own mode is chosen again and is dropped when another
    // mode is chosen. The early returns leave state, confirmation and buttons as they were.
    switch (m_state) {
    case CorrectorState::Busy:
        // Only the buttons change while a job runs, and only toward delete
        // mode, whose buttons the job's end does not depend on.
        if (mode != Mode::Delete)
            return;
        break;
    case CorrectorState::SplitIdle:
    case CorrectorState::MergeIdle:
    case CorrectorState::DeleteIdle:
        m_state = idle;
        break;
    case CorrectorState::SplitMeshSelected:
    case CorrectorState::MergeFirstSelected:
    case CorrectorState::DeleteSelected:
        if (modeOf(m_state) != mode) {
            ClearSelection();
            m_state = idle;
        }
        break;
    case CorrectorState::SplitDone:
    case CorrectorState::MergeDone:
        if (modeOf(m_state) != mode) {
            // The results may still be in use by running tasks, so the switch is refused until
            // those end.
            if (TaskRunning(project))
                return;
            if (std::shared_ptr<MeshSet> set = project->GetMeshSetPtr())
                RemoveEditResults(*set);
            ClearSelection();
            m_state = idle;
        }
        break;
    }
    m_confirmShown = false;
    SetModeButtons(mode);
}

void MeshCorrectorToolLogic::EnterSplitMode()
{
    SwitchMode(Mode::Split);
}

void MeshCorrectorToolLogic::EnterMergeMode()
{
    SwitchMode(Mode::Merge);
}

void MeshCorrectorToolLogic::EnterDeleteMode()
{
    SwitchMode(Mode::Delete);
}

// --- Discard and Cancel --------------------------------------------------------

void MeshCorrectorToolLogic::Discard()
{
    // Unlike Cancel, Discard also gives up a mesh picked for deletion.
    if (VoxelProject* project = CurrentProject())
        StepBack(*project, true);
}

void MeshCorrectorToolLogic::Cancel()
{
    if (m_state == CorrectorState::Busy) {
        // The running job's completion ends Busy; waiting here, on the
        // thread that runs completions, would never end.
        if (!m_waitLogged)
            Print(LOG_INFO, "wait for the task");
        // Repeated calls during one job log a single line; the flag is cleared by the first Cancel
        // outside Busy.
        m_waitLogged = true;
        return;
    }
    m_waitLogged = false;
    Pulse(m_tool->m_controller);
    if (VoxelProject* project = m_tool->m_core ? m_tool->m_core->GetPreviousProject() : nullptr)
        StepBack(*project, false);
}

// Takes the edit back by one stage. A finished split or merge loses its results and its picks and
// returns to the idle state of its mode; a pick alone is released. Idle states and Busy are left
// alone.
void MeshCorrectorToolLogic::StepBack(VoxelProject& project, bool dropDeletePick)
{
    const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
    switch (m_state) {
    case CorrectorState::SplitMeshSelected:
        m_state = CorrectorState::SplitIdle;
        ClearSelection();
        break;
    case CorrectorState::SplitDone:
    case CorrectorState::MergeDone: {
        if (TaskRunning(&project))
            return;
        // Read before m_state is overwritten, because the buttons below still need to know which
        // mode it was.
        const bool split = m_state == CorrectorState::SplitDone;
        m_state = split ? CorrectorState::SplitIdle : CorrectorState::MergeIdle;
        if (set)
            RemoveEditResults(*set);
        ClearSelection();
        // The blank confirmation buttons would leave no way to another mode.
        m_confirmShown = false;
        SetModeButtons(split ? Mode::Split : Mode::Merge);
        break;
    }
    case CorrectorState::MergeFirstSelected:
        ClearSelection();
        m_state = CorrectorState::MergeIdle;
        break;
    case CorrectorState::DeleteSelected:
        if (!dropDeletePick)
            break;
        ClearSelection();
        m_state = CorrectorState::DeleteIdle;
        m_confirmShown = false;
        SetModeButtons(Mode::Delete);
        break;
    default:
        break;
    }
}

bool MeshCorrectorToolLogic::IsDisabled()
{
    VoxelProject* project = CurrentProject();
    if (!project)
        return false;
    const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
    // Names in the set's order count too, so a set whose meshes are listed but not held yet keeps
    // the tool enabled, as does a running task.
    const bool hasMeshes = set && (!set->GetMeshes().empty() || !set->CopyMeshOrder().empty());
    return !hasMeshes && !TaskRunning(project);
}

// --- Trigger ----------------------------------------------------------------------

bool MeshCorrectorToolLogic::OnButtonRelease(const ControllerPtr& controller, const ControllerPtr&, int button)
{
    VoxelProject* project = CurrentProject();
    if (!project)
        return false;
    Pulse(controller);
    if (button != VRController::TriggerButton)
        return false;
    MeshManager* manager = project->GetMeshManager();
    // Hand 0 is right and 1 is left, the same numbering with which UpdatePointer stores the
    // hovered mesh.
    const int hand = m_tool->m_isRight ? 0 : 1;
    const std::shared_ptr<SurfaceMesh> hovered = manager ? manager->GetHoveredMesh(hand) : nullptr;
    switch (m_state) {
    case CorrectorState::SplitIdle:
        if (hovered) {
            m_selection.push_back(hovered);
            m_state = CorrectorState::SplitMeshSelected;
        }
        break;
    case CorrectorState::SplitMeshSelected:
        // The second release cuts at the controller's plane; what is hovered does not matter here.
        if (!TaskRunning(project))
            StartSplit(*project, controller);
        break;
    case CorrectorState::MergeIdle:
        if (hovered) {
            m_selection.push_back(hovered);
            m_state = CorrectorState::MergeFirstSelected;
        }
        break;
    case CorrectorState::MergeFirstSelected:
        // The second pick must have another name than the first, so that a mesh is not merged with
        // itself. While a task runs the release is ignored and the first pick stays.
        if (!TaskRunning(project) && hovered && !m_selection.empty() &&
            hovered->GetName() != m_selection.front()->GetName())
            StartMerge(*project, hovered);
        break;
    case CorrectorState::DeleteIdle:
        if (hovered) {
            m_selection.push_back(hovered);
            m_state = CorrectorState::DeleteSelected;
            ShowConfirmation();
        }
        break;
    default:
        break;
    }
    return true;
}

// --- Split and merge jobs ----------------------------------------------------------

bool MeshCorrectorToolLogic::SplitMesh(
    const std::shared_ptr<SurfaceMesh>& source,
    const std::pair<std::shared_ptr<SurfaceMesh>, std::shared_ptr<SurfaceMesh>>& halves)
{
    if (m_planes.empty() || !source || !halves.first || !halves.second) {
        Print(LOG_ERROR, "MeshCorrectorToolLogic::SplitMesh: no plane or no mesh to split.");
        return false;
    }
    return Meshes::SplitMesh(*source, m_planes.back(), *halves.first, *halves.second);
}

bool MeshCorrectorToolLogic::MergeMeshes(
    const std::shared_ptr<SurfaceMesh>& merged,
    const std::pair<std::shared_ptr<SurfaceMesh>, std::shared_ptr<SurfaceMesh>>& sources)
{
    if (!merged || !sources.first || !sources.second)
        return false;
    return Meshes::MergeMeshes(*merged, *sources.first, *sources.second);
}

void MeshCorrectorToolLogic::StartSplit(VoxelProject& project, const ControllerPtr& controller)
{
    MeshManager* manager = project.GetMeshManager();
    const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
    const SB::VRWorldTransform* vrWorld = m_tool->m_core->GetVRWorldTransform();
    if (!manager || !set || !controller || !vrWorld || m_selection.empty())
        return;
    const std::shared_ptr<SurfaceMesh> source = m_selection.back();
    // The plane in the mesh's own coordinates, where its vertices are. A
    // normal is carried by the transpose: the inverse would tilt the plane
    // under an unequal scale of the axes.
    const glm::vec3 point = vrWorld->ToWorldPoint(controller->GetPosition());
    // The controller's y axis is the plane's normal; the zero in w keeps the translation out of
    // it.
    const glm::vec3 normal = glm::vec3(vrWorld->ToWorldMatrix(controller->GetMatrix()) * glm::vec4(0, 1, 0, 0));
    const glm::mat4 toWorld = set->GetMeshWorldTransform(source);
    Meshes::MeshCutPlane plane;
    plane.point = glm::vec3(glm::inverse(toWorld) * glm::vec4(point, 1.0f));
    // With a mesh stretched by 2 along z, a world normal (0, 1, 1) becomes (0, 1, 2): y + 2z = 0
    // in the mesh is y + z = 0 in the world.
    plane.normal = glm::transpose(glm::mat3(toWorld)) * normal;

    // A pending mesh that still has its arrays is used as it is. Only data fetched here is
    // released after the cut, so the flag goes along with the job. The download comes before any
    // change of state: if it fails, the mesh simply stays picked.
    const bool downloaded = !source->GetPending() || !CorrectorHasCpuArrays(*source);
    if (downloaded && !source->DownloadFromGpu(false))
        return;
    m_state = CorrectorState::Busy;
    m_planes.push_back(plane);
    manager->AddPendingTasks(1);
    const std::weak_ptr<bool> alive = m_alive;
    // The job works on its own copies and shared pointers and uses `this` only inside the guarded
    // step. The manager is held as a plain pointer and must outlive the job.
    manager->GetPool().AddTask([this, alive, set, manager, source, plane, downloaded](
                                       std::function<void()>& completion) {
        auto positive = std::make_shared<SurfaceMesh>(Meshes::ResultName(source->GetName(), Meshes::kPositiveSuffix));
        auto negative = std::make_shared<SurfaceMesh>(Meshes::ResultName(source->GetName(), Meshes::kNegativeSuffix));
        const bool cut = Meshes::SplitMesh(*source, plane, *positive, *negative);
        if (downloaded)
            source->ReleaseCpuData();
        // Each half needs at least one triangle, that is three indices. A plane that misses the
        // mesh leaves one side empty, and both halves are dropped.
        const bool kept = cut && positive->GetIndexCount() >= 3 && negative->GetIndexCount() >= 3;
        if (kept) {
            positive->BuildCollisionModel(false);
            negative->BuildCollisionModel(false);
            positive->SetTransform(source->GetTransform());
            negative->SetTransform(source->GetTransform());
        } else {
            positive.reset();
            negative.reset();
        }
        // The completion lowers the manager's count even when the tool is gone, since only the
        // finishing step is guarded. It does so after that step, which adds 2 for the new halves
        // first: 1 becomes 3 and then 2, with no moment at zero in between.
        completion = [finish = Guarded(alive, [this, set, manager, source, positive, negative] {
                          FinishSplit(set, manager, source, positive, negative);
                      }),
                      manager] {
            finish();
            manager->AddPendingTasks(-1);
            Print(LOG_INFO, "mesh splitting tasks done.");
        };
    });
    Print(LOG_INFO, "2 mesh splitting tasks have been pushed to queue.");
}

void MeshCorrectorToolLogic::FinishSplit(const std::shared_ptr<MeshSet>& set, MeshManager* manager,
                                         const std::shared_ptr<SurfaceMesh>& source,
                                         std::shared_ptr<SurfaceMesh> positive, std::shared_ptr<SurfaceMesh> negative)
{
    m_planes.clear();
    if (!positive || !negative) {
        // Nothing on one side: the source stays picked and the plane follows
        // the controller again.
        m_state = CorrectorState::SplitMeshSelected;
        return;
    }
    // The source is only taken out of view, not out of the set. It stays in the selection, where
    // Accept finds it to remove it and ClearSelection finds it to bring it back.
    source->SetIsInRoi(false);
    manager->AddPendingTasks(2);
    m_splitPositive = positive;
    m_splitNegative = negative;
    manager->AddMesh(set, positive->GetName(), positive, m_addCounter++);
    manager->AddMesh(set, negative->GetName(), negative, m_addCounter++);
    m_state = CorrectorState::SplitDone;
    ShowConfirmation();
}

void MeshCorrectorToolLogic::StartMerge(VoxelProject& project, const std::shared_ptr<SurfaceMesh>& hovered)
{
    MeshManager* manager = project.GetMeshManager();
    const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
    if (!manager || !set)
        return;
    const std::shared_ptr<SurfaceMesh> first = m_selection.front();
    // The name comes from the first pick, whichever of the two meshes leads the merge later.
    const std::string name = Meshes::ResultName(first->GetName(), Meshes::kMergedSuffix);
    std::vector<std::shared_ptr<SurfaceMesh>> downloaded;
    for (const std::shared_ptr<SurfaceMesh>& mesh : {first, hovered}) {
        // Pending meshes with arrays need no download and must keep their data, so they are not
        // put on the list of meshes to release.
        if (mesh->GetPending() && CorrectorHasCpuArrays(*mesh))
            continue;
        if (!mesh->DownloadFromGpu(true)) {
            // If the second download fails, the first one's data is given back. Nothing else has
            // changed yet, so the first pick remains valid.
            for (const std::shared_ptr<SurfaceMesh>& done : downloaded)
                done->ReleaseCpuData();
            return;
        }
        downloaded.push_back(mesh);
    }
    m_selection.push_back(hovered);
    m_state = CorrectorState::Busy;
    // The larger mesh first; on a tie the second pick.
    const bool firstLeads = first->GetIndexCount() > hovered->GetIndexCount();
    const std::shared_ptr<SurfaceMesh> a = firstLeads ? first : hovered;
    const std::shared_ptr<SurfaceMesh> b = firstLeads ? hovered : first;
    // Copied here, so that the job does not read the set from another thread.
    const glm::mat4 base = set->GetBaseTransform();
    manager->AddPendingTasks(1);
    const std::weak_ptr<bool> alive = m_alive;
    manager->GetPool().AddTask([this, alive, set, manager, a, b, name, base, downloaded](
                                       std::function<void()>& completion) {
        auto merged = std::make_shared<SurfaceMesh>(name);
        bool joined = false;
        // With equal placements the vertices can be joined as they are, and the result takes over
        // the common transform.
        if (a->GetTransform() == b->GetTransform()) {
            joined = Meshes::MergeMeshes(*merged, *a, *b);
            merged->SetTransform(a->GetTransform());
        } else {
            // Each source's own placement baked in: B^-1 x T x B.
            const glm::mat4 inverseBase = glm::inverse(base);
            // Once the base is applied to the result, B x (B^-1 x T x B) gives T x B again. If B
            // scales by 2 and T moves by 4, the baked vertices move by 2, which the base doubles
            // to 4.
            const std::shared_ptr<SurfaceMesh> bakedA = CorrectorBakedCopy(*a, inverseBase * a->GetTransform() * base);
            const std::shared_ptr<SurfaceMesh> bakedB = CorrectorBakedCopy(*b, inverseBase * b->GetTransform() * base);
            joined = bakedA && bakedB && Meshes::MergeMeshes(*merged, *bakedA, *bakedB);
        }
        for (const std::shared_ptr<SurfaceMesh>& mesh : downloaded)
            mesh->ReleaseCpuData();
        if (!joined)
            merged.reset();
        std::function<void()> finish =
            Guarded(alive, [this, set, manager, merged] { FinishMerge(set, manager, merged); });
        completion = [finish, manager] {
            finish();
            manager->AddPendingTasks(-1);
        };
    });
    Print(LOG_INFO, "1 mesh merging task has been pushed to queue.");
}

void MeshCorrectorToolLogic::FinishMerge(const std::shared_ptr<MeshSet>& set, MeshManager* manager,
                                         std::shared_ptr<SurfaceMesh> merged)
{
    if (!merged) {
        // The sources could not be read: back to the first pick.
        if (m_selection.size() > 1)
            m_selection.pop_back();
        m_state = CorrectorState::MergeFirstSelected;
        return;
    }
    // Added before the completion takes off the job's own 1, so the count goes from 1 to 2 and
    // back to 1 without reaching zero.
    manager->AddPendingTasks(1);
    m_merged = merged;
    manager->AddMesh(set, merged->GetName(), merged, m_addCounter++);
    m_state = CorrectorState::MergeDone;
    ShowConfirmation();
}

// --- Accept -------------------------------------------------------------------

void MeshCorrectorToolLogic::Accept()
{
    VoxelProject* project = CurrentProject();
    if (!project || TaskRunning(project))
        return;
    MeshManager* manager = project->GetMeshManager();
    const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
    if (!manager || !set || m_selection.empty())
        return;
    // A mesh still marked pending is counted in the set, so flag and count have to go together
    // before it is removed.
    const auto releasePending = [&set](SurfaceMesh& mesh) {
        if (mesh.GetPending()) {
            mesh.SetPending(false);
            set->DecrementPendingCount();
        }
    };

    if (m_state == CorrectorState::SplitDone && m_splitPositive && m_splitNegative) {
        m_state = CorrectorState::Busy;
        manager->AddPendingTasks(1);
        const std::shared_ptr<SurfaceMesh> source = m_selection.back();
        releasePending(*source);
        if (source->HasMaterial() || source->HasVertexColors()) {
            // The halves take the material while their source is still at hand; the stored record
            // is copied separately by the job.
            m_splitPositive->CopyMaterialFrom(source);
            m_splitNegative->CopyMaterialFrom(source);
        }
        const std::string sourceName = source->GetName();
        const std::vector<std::string> halves = {m_splitPositive->GetName(), m_splitNegative->GetName()};
        const glm::mat4 transform = source->GetTransform();
        // Dropping these references turns the halves into ordinary meshes of the set:
        // RemoveEditResults can no longer find and remove them.
        m_splitPositive.reset();
        m_splitNegative.reset();
        set->RemoveMesh(sourceName);
        m_confirmShown = false;
        // The halves stand where the source stood.
        if (!CorrectorIsIdentity(transform))
            for (const std::string& half : halves)
                set->SaveMeshTransform(transform, half);
        // The set's order is read on this thread only.
        manager->SaveMeshSet(set);
        const bool material = source->HasMaterial();
        const std::weak_ptr<bool> alive = m_alive;
        manager->GetPool().AddTask([this, alive, set, manager, sourceName, halves, material](
                                           std::function<void()>& completion) {
            if (material) {
                // The copy has to precede the deletion below, which removes the source's records.
                manager->CopyMaterialRecord(sourceName, halves);
                Print(LOG_INFO, "New materials saved.");
            }
            manager->DeleteMeshRecords(sourceName);
            completion = [finish = Guarded(alive, [this] {
                              ClearSelection();
                              // Idle must be set before the mode is entered: while Busy,
                              // SwitchMode refuses split mode and the side buttons would stay
                              // blank.
                              m_state = CorrectorState::SplitIdle;
                              EnterSplitMode();
                          }),
                          set, manager] {
                // One decrement for each half. They stand outside the guarded step, so the set's
                // count is right even if the tool has gone.
                set->DecrementPendingCount();
                set->DecrementPendingCount();
                finish();
                manager->AddPendingTasks(-1);
            };
        });
    } else if (m_state == CorrectorState::MergeDone && m_merged && m_selection.size() >= 2) {
        m_state = CorrectorState::Busy;
        manager->AddPendingTasks(1);
        // The first two picks are the merge's sources; the merged mesh replaces both, in the set
        // and in the stored records.
        for (size_t i = 0; i < 2; ++i) {
            SurfaceMesh& mesh = *m_selection[i];
            releasePending(mesh);
            set->RemoveMesh(mesh.GetName());
            manager->DeleteMeshRecords(mesh.GetName());
        }
        if (!CorrectorIsIdentity(m_merged->GetTransform()))
            set->SaveMeshTransform(m_merged->GetTransform(), m_merged->GetName());
        m_merged.reset();
        m_confirmShown = false;
        manager->SaveMeshSet(set);
        const std::weak_ptr<bool> alive = m_alive;
        // The job has no work of its own. It exists for its completion, which ends Busy later
        // instead of within this call.
        manager->GetPool().AddTask([this, alive, set, manager](std::function<void()>& completion) {
            completion = [finish = Guarded(alive, [this] {
                              ClearSelection();
                              // As after a split, idle comes first, because SwitchMode would turn
                              // down merge mode while Busy.
                              m_state = CorrectorState::MergeIdle;
                              EnterMergeMode();
                          }),
                          set, manager] {
                set->DecrementPendingCount();
                finish();
                manager->AddPendingTasks(-1);
            };
        });
    } else if (m_state == CorrectorState::DeleteSelected) {
        m_state = CorrectorState::Busy;
        manager->AddPendingTasks(1);
        // The reference stays valid after RemoveMesh because the selection still shares the mesh.
        SurfaceMesh& mesh = *m_selection.back();
        releasePending(mesh);
        set->RemoveMesh(mesh.GetName());
        manager->DeleteMeshRecords(mesh.GetName());
        m_confirmShown = false;
        const std::weak_ptr<bool> alive = m_alive;
        manager->GetPool().AddTask([this, alive, manager](std::function<void()>& completion) {
            completion = [finish = Guarded(alive, [this] {
                              ClearSelection();
                              // Entering delete mode while Busy would change only the buttons, so
                              // the state itself must be set here.
                              m_state = CorrectorState::DeleteIdle;
                              EnterDeleteMode();
                          }),
                          manager] {
                finish();
                manager->AddPendingTasks(-1);
            };
        });
    }
}

// --- Update ----------------------------------------------------------------------

void MeshCorrectorToolLogic::Update(float)
{
    Core* core = m_tool->m_core;
    VoxelProject* project = CurrentProject();
    VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr;
    if (!project) {
        // With the project gone there is nothing left to confirm. Both hands' views are hidden,
        // since without a project the code does not ask which hand was showing one.
        if (m_confirmShown) {
            m_confirmShown = false;
            if (display) {
                display->SetViewVisible(kRightRadialView, false);
                display->SetViewVisible(kLeftRadialView, false);
            }
        }
        if (m_splitPositive && m_splitNegative) {
            m_splitPositive.reset();
            m_splitNegative.reset();
        }
        return;
    }
    ApplyIcons();
    const ControllerPtr& controller = m_tool->m_controller;
    if (m_confirmShown && controller && display)
        display->SetViewVisible(controller->GetIsRight() ? kRightRadialView : kLeftRadialView, true);

    const CorrectorState s = m_state;
    // In these states a release can pick a mesh, so the laser and the hovered mesh have to be kept
    // up to date. MergeFirstSelected is among them because the second mesh is still to be chosen.
    if (s == CorrectorState::SplitIdle || s == CorrectorState::MergeIdle || s == CorrectorState::MergeFirstSelected ||
        s == CorrectorState::DeleteIdle)
        UpdatePointer(*project);

    // After a merge both sources are highlighted: the second here, the first by the test below.
    if (m_state == CorrectorState::MergeDone && m_selection.size() > 1)
        m_selection[1]->SetIsHighlighted(true);
    if ((s == CorrectorState::SplitMeshSelected || s == CorrectorState::SplitDone ||
         s == CorrectorState::MergeFirstSelected || s == CorrectorState::MergeDone ||
         s == CorrectorState::DeleteSelected) &&
        !m_selection.empty())
        m_selection.front()->SetIsHighlighted(true);

    if (m_state == CorrectorState::SplitMeshSelected)
        DrawPlanePreview(*project);

    if (DefaultToolScene* scene = GetScene())
        scene->SetIndicatorVisible(TaskRunning(project));
}

void MeshCorrectorToolLogic::UpdatePointer(VoxelProject& project)
{
    Core& core = *m_tool->m_core;
    const ControllerPtr& controller = m_tool->m_controller;
    const SB::VRWorldTransform* vrWorld = core.GetVRWorldTransform();
    const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
    MeshManager* manager = project.GetMeshManager();
    if (!controller || !vrWorld || !set || !manager)
        return;
    MenuStateMachine* menus = core.GetMenuStateMachine();
    VirtualDisplay* display = core.GetVirtualDisplay();
    // An open menu in front of the controller takes the pointer, so no laser is drawn and no mesh
    // is picked through it.
    if (menus && menus->IsMenuOpen() && display && display->GetIntersection(controller, true).distance > 0.0f)
        return;
    const glm::vec3 origin = vrWorld->ToWorldPoint(controller->GetPosition());
    const glm::vec3 forward = -glm::vec3(vrWorld->ToWorldMatrix(controller->GetMatrix())[2]);
    const MeshSet::MeshPick pick = set->PickMesh(origin, forward);
    // The laser ends at the picked mesh or at its full reach, whichever is nearer.
    m_laserLength = std::min(pick.distance, kLaserReach);
    const glm::ivec3 colour = m_state == CorrectorState::SplitIdle ? kCorrectorSplitLaser
                              : m_state == CorrectorState::DeleteIdle ? kCorrectorDeleteLaser
                                                             : kCorrectorMergeLaser;
    if (LinePointerComponent* laser = m_tool->GetComponent<LinePointerComponent>())
        laser->DrawLaser(controller, m_laserLength, kLaserWidth, colour, false);
    manager->SetHoveredMesh(pick.mesh, m_tool->m_isRight ? 0 : 1);
}

void MeshCorrectorToolLogic::DrawPlanePreview(VoxelProject& project)
{
    Core& core = *m_tool->m_core;
    const ControllerPtr& controller = m_tool->m_controller;
    const SB::VRWorldTransform* vrWorld = core.GetVRWorldTransform();
    GeometryRenderer* renderer = core.GetGeometryRenderer();
    const ITransformation* placement = project.GetTransformation();
    const auto* scene = dynamic_cast<const MeshCorrectorToolScene*>(GetScene());
    if (!controller || !vrWorld || !renderer || !placement || !scene)
        return;
    // The tip is given in the project's space and is brought into the world by the project's
    // transform.
    const glm::vec3 centre =
        glm::vec3(placement->GetTransform() * glm::vec4(GetPointerTipInProjectSpace(controller), 1.0f));
    // The same controller axis that StartSplit takes as the cutting plane's normal, so the preview
    // tilts as the cut will.
    const glm::vec3 axis = glm::vec3(vrWorld->ToWorldMatrix(controller->GetMatrix()) * glm::vec4(0, 1, 0, 0));
    // Two vertices only 0.001 of the axis apart, the first as wide as the scene's plane radius,
    // make the cylinder strip look like a flat disc.
    renderer->AddVertex(centre, scene->GetPlaneRadius(), kCorrectorPreviewColour);
    renderer->AddVertex(centre + kCorrectorPreviewThickness * axis, kCorrectorPreviewThickness,
                        kCorrectorPreviewColour);
    renderer->CommitCylinderStrip();
}
