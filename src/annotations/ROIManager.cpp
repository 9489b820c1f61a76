// ROIManager: the box, its editing, its drawing and its per-frame
// synchronisation. The saved ROIs, masks and jobs are in ROIManagerMasks.cpp.
#include "annotations/ROIManager.h"

#include "annotations/CountProofreader.h"
#include "annotations/CountingPointHost.h"
#include "annotations/CountingPointManager.h"

#include "meshes/MeshSet.h"

#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/ITransformation.h"
#include "volumerender/OctreeDriver.h"
#include "volumerender/RenderSchemes.h"

#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "render/TextEngine.h"

#include "foundation/ConfigManager.h"
#include "foundation/TaskManager.h"

#include <glm/common.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace {

// The edges as pairs of corner numbers.
constexpr std::array<std::pair<int, int>, 12> kRoiEdgeCorners{{
    {0, 1}, {0, 2}, {0, 4}, {7, 6}, {7, 5}, {7, 3}, {6, 4}, {5, 4}, {2, 3}, {1, 3}, {1, 5}, {2, 6},
}};
// The bit of each axis in a corner number.
constexpr std::array<int, 3> kRoiAxisBit{4, 2, 1};

// DrawDimensionBillboard repeats the red, green and blue of the plain and the locked colour as
// literals with alpha 100, so a change here belongs there too.
const glm::ivec4 kRoiBoxColour(158, 43, 17, 255);
const glm::ivec4 kLockedRoiBoxColour(10, 160, 10, 255);
const glm::ivec4 kRoiHighlightColour(25, 235, 15, 255);
constexpr float kRoiMarkerSize = 0.005f;
constexpr float kHighlightedRoiMarkerSize = 0.0075f;

// Corner 5 (binary 101) is (max.x, min.y, max.z). DragCorner composes its new corner number from
// the same bits through kRoiAxisBit, so the two must agree.
glm::vec3 RoiCorner(int index, const glm::vec3& min, const glm::vec3& max)
{
    return {(index & 4) ? max.x : min.x, (index & 2) ? max.y : min.y, (index & 1) ? max.z : min.z};
}

} // namespace

ROIManager::ROIManager(IVolumeRenderCore* core, bool isAttached, IROIHost* host)
    : m_core(core), m_host(host), m_taskManager(std::make_unique<TaskManager>()), m_isAttached(isAttached)
{
    // One worker: the mask saves reach the database in the order queued.
    m_taskManager->Start(1);
}

ROIManager::~ROIManager()
{
    // Set before the stop so that a rasterising job still running sees the flag and ends early.
    m_abort = true;
    m_taskManager->Stop();
    // Destroyed by hand because the abort flag, the task mutex and the ROI list are declared after
    // the pool and would otherwise be destroyed before it.
    m_taskManager.reset();
}

// --- Projects ----------------------------------------------------------------------

IVolumeRenderProject* ROIManager::GetProject() const
{
    return m_core ? (m_isAttached ? m_core->GetAttachedProject() : m_core->GetMainProject()) : nullptr;
}

// Differs from GetProject for an unattached manager: visibility goes to the current project, while
// clamping and normalising use the main one.
IVolumeRenderProject* ROIManager::GetShowProject() const
{
    return m_core ? (m_isAttached ? m_core->GetAttachedProject() : m_core->GetCurrentProject()) : nullptr;
}

IVolumeRenderProject* ROIManager::GetCurrentProject() const
{
    return m_core ? m_core->GetCurrentProject() : nullptr;
}

OctreeDriver* ROIManager::GetDriver() const
{
    return OctreeDriver::FindInCore(m_core, m_isAttached);
}

ROIManager::dvrPtr ROIManager::GetRenderer(IVolumeRenderProject* project) const
{
    return m_host && project ? m_host->GetDenseRenderer(project) : nullptr;
}

glm::vec3 ROIManager::Clamp(const glm::vec3& point) const
{
    IVolumeRenderProject* project = GetProject();
    ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (!transformation)
        return point;
    const Box box = transformation->GetBox();
    // The placement's box may run backwards on an axis, and glm::clamp needs its lower bound
    // first, so the bounds are sorted per axis. With x from 10 to 0, a point at 12 becomes 10.
    return glm::clamp(point, glm::min(box.min, box.max), glm::max(box.min, box.max));
}

// Maps the two corners independently and does not sort them. Without a placement the model-space
// values come back unchanged.
ROIManager::aabbf ROIManager::Normalised(IVolumeRenderProject* project, const glm::vec3& min,
                                         const glm::vec3& max) const
{
    ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (!transformation)
        return {min, max};
    const Box box = transformation->GetBox();
    return {NormalisedInBox(min, box), NormalisedInBox(max, box)};
}

// Called after box edits. It works on the main project's counting even when this manager is
// attached, and leaves proofreader and menus alone unless the counting state is 0.
void ROIManager::RefreshCounting()
{
    ICountingPointProject* main = m_host ? m_host->GetMainCountingProject() : nullptr;
    CountingPointManager* counting = main ? main->GetCountingPointManager() : nullptr;
    if (!counting || counting->GetState() != 0)
        return;
    if (CountProofreader* proofreader = main->GetCountProofreader())
        proofreader->Reset();
    counting->SetAreMenusDirty({true, true});
}

// --- Box editing -------------------------------------------------------------------

void ROIManager::SetRoiBB(const glm::vec3& a, const glm::vec3& b, bool show)
{
    // The corners are sorted, then clamped one by one, so a box wholly outside the project
    // collapses onto its face: x from 12 to 15 in a project from 0 to 10 becomes 10 to 10. The
    // members must be set before SetShowRoi, which passes them to the octree and the renderer.
    // m_perform stays as it is, so a box taken from the session is not published back.
    m_min = Clamp(glm::min(a, b));
    m_max = Clamp(glm::max(a, b));
    m_dimensions = glm::abs(m_max - m_min);
    SetShowRoi(show);
    RefreshCounting();
}

// Each axis of the box moves the side on which the highlighted corner lies. With the box (2,2,2)
// to (8,8,8), dragging corner 7 to (1,9,9) gives the maximum (1,9,9). Only y and z stay above the
// minimum, so the new number is 2 + 1 = 3, and after sorting the box is (1,2,2) to (2,9,9), whose
// corner 3 is again (1,9,9).
void ROIManager::DragCorner(glm::vec3& position)
{
    position = Clamp(position);
    const int h = m_highlightedCorner;
    if (h >= 0 && static_cast<size_t>(h) < m_corners.size()) {
        // The side test below compares this corner with the minimum exactly, so it relies on the
        // box being unchanged since the frame that built the corner list.
        const glm::vec3 corner = m_corners[static_cast<size_t>(h)];
        int e = 0;
        for (int axis = 0; axis < 3; ++axis) {
            if (m_min[axis] != corner[axis]) {
                // The corner lies on the maximum side.
                m_max[axis] = position[axis];
                // Strictly greater: on an axis flattened to zero the bit stays clear, which
                // matches the test above, where a flat axis counts as the minimum side.
                if (position[axis] > m_min[axis])
                    e |= kRoiAxisBit[static_cast<size_t>(axis)];
            } else {
                m_min[axis] = position[axis];
                if (position[axis] > m_max[axis])
                    e |= kRoiAxisBit[static_cast<size_t>(axis)];
            }
        }
        // A changed number means that at least one axis was crossed and its sides are inverted. An
        // unchanged number means the box is still ordered.
        if (e != h) {
            m_highlightedCorner = e;
            const glm::vec3 lower = glm::min(m_min, m_max);
            m_max = glm::max(m_min, m_max);
            m_min = lower;
        }
        RefreshCounting();
    }
    IVolumeRenderProject* current = GetCurrentProject();
    OctreeDriver* driver = current ? current->GetOctreeDriver() : nullptr;
    // The limit may shrink the box about its centre, so the dragged corner need not end up at the
    // position. It runs before the dimensions are taken so that they describe the final box.
    if (driver && driver->GetFixedResolutionMode())
        LimitRoiForFixedResolutionLevel();
    m_dimensions = glm::abs(m_max - m_min);
}

// The position stands for the edge's midpoint. For each axis, below and above are the distances
// from that midpoint to the two ends of the box, and the midpoint is moved until both ends fit
// into the project.
glm::vec3 ROIManager::ClampEdgeTarget(glm::vec3 position, int edge) const
{
    IVolumeRenderProject* project = GetProject();
    ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (!transformation)
        return position;
    const Box box = transformation->GetBox();
    const std::pair<glm::vec3, glm::vec3>& ends = m_edges[static_cast<size_t>(edge)];
    for (int axis = 0; axis < 3; ++axis) {
        const float lo = box.min[axis];
        const float hi = box.max[axis];
        const float s = std::abs(m_max[axis] - m_min[axis]);
        const float b = std::min(m_min[axis], m_max[axis]);
        const float e0 = ends.first[axis];
        const float e1 = ends.second[axis];
        float below = 0.0f;
        float above = 0.0f;
        // Exact comparison works because the edge ends are copies of the box's own coordinates,
        // made by RebuildCornersAndEdges.
        if (e0 == b && e1 == b) {
            above = s; // the edge lies on the lower face
        } else if (e0 != b && e1 != b) {
            below = -s; // on the upper face
        } else {
            below = -std::abs(e0 - e1) / 2.0f; // along the axis
            above = std::abs(e0 - e1) / 2.0f;
        }
        float& p = position[axis];
        // Testing against both bounds means beyond the larger one, whichever way the project's box
        // runs. In a project from 0 to 10, a box from 2 to 8 held by a lower-face edge has above =
        // 6, so a target of 7 becomes 4 and the box ends at 10.
        if (p + above > lo && p + above > hi)
            p = std::max(lo, hi) - above;
        // Tested last, so the lower bound wins when the box is too long to satisfy both.
        if (p + below < lo && p + below < hi)
            p = std::min(lo, hi) - below;
    }
    return position;
}

// Without a valid highlighted edge the position is left unclamped, unlike in DragCorner.
void ROIManager::DragEdge(glm::vec3& position)
{
    const int h = m_highlightedEdge;
    if (h < 0 || static_cast<size_t>(h) >= m_edges.size())
        return;
    position = ClampEdgeTarget(position, h);
    const std::pair<glm::vec3, glm::vec3>& edge = m_edges[static_cast<size_t>(h)];
    // The shift is measured from the midpoint in the last drawn frame: from (2,2,5) to (4,2,5)
    // both corners move by (2,0,0). Size and dimensions therefore stay as they are, and Update
    // hands the moved box to the octree and the renderer.
    const glm::vec3 delta = position - (edge.first + edge.second) / 2.0f;
    m_min += delta;
    m_max += delta;
    RefreshCounting();
}

void ROIManager::ResetROI()
{
    SetRoiBB(glm::vec3(0.0f), glm::vec3(0.0f), false);
    // Makes the next Update refit the meshes and store the key frame, and publish rather than
    // follow the session in that frame.
    m_perform = true;
    IVolumeRenderProject* project = GetProject();
    if (dvrPtr renderer = GetRenderer(project)) {
        renderer->ResetMask(false);
        renderer->SetHasRoiMask(false);
    }
    if (OctreeDriver* driver = project ? project->GetOctreeDriver() : nullptr)
        driver->ClearMaskVolumes();
    if (m_host)
        m_host->UpdateROI(glm::vec3(0.0f), glm::vec3(0.0f), false, false);
}

// Measures the box in octree blocks and takes blocks off the longest axis until the count fits. In
// a project 1000 long per axis at level 3 a block is 125, so a box from 100 to 600 counts 4 per
// axis and (4+1)^3 = 125 blocks. With a limit of 64 each axis drops to 3, giving 4^3 = 64 and a
// box from 162.5 to 537.5.
void ROIManager::LimitRoiForFixedResolutionLevel()
{
    IVolumeRenderProject* project = GetProject();
    OctreeDriver* driver = project ? project->GetOctreeDriver() : nullptr;
    ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (!driver || !transformation)
        return;
    const int level = driver->GetMaxLevel();
    if (level < 1)
        return;
    const float share = level == 2 ? 0.25f : std::pow(0.5f, static_cast<float>(level));
    const Box box = transformation->GetBox();
    const glm::vec3 k = (box.max - box.min) * share;
    if (k.x == 0.0f || k.y == 0.0f || k.z == 0.0f)
        return;
    int64_t t = static_cast<int64_t>(std::ceil((m_max.x - m_min.x) / k.x));
    int64_t r = static_cast<int64_t>(std::ceil((m_max.y - m_min.y) / k.y));
    int64_t o = static_cast<int64_t>(std::ceil((m_max.z - m_min.z) / k.z));
    const int64_t limit = driver->GetMaxBlocks();
    // One more per axis, because a box not aligned with the block grid touches an extra block: a
    // length of one block starting mid-block overlaps two.
    const auto blocks = [&] { return (t + 1) * (r + 1) * (o + 1); };
    if (limit >= blocks())
        return;
    do {
        const int64_t largest = std::max({t, r, o});
        // An axis is not reduced below one block, so the loop can end with the limit still
        // exceeded.
        if (largest <= 1)
            break;
        if (t == largest)
            --t;
        else if (r == largest)
            --r;
        else
            --o;
    } while (blocks() > limit);
    const glm::vec3 centre = (m_min + m_max) / 2.0f;
    // The new size is a whole number of blocks, so an axis that was not reduced is rounded up: 3.2
    // blocks become 4. The clamp then cuts what leaves the project. m_dimensions is left to the
    // caller.
    const glm::vec3 half = glm::vec3(static_cast<float>(t), static_cast<float>(r), static_cast<float>(o)) * k / 2.0f;
    m_min = Clamp(centre - half);
    m_max = Clamp(centre + half);
}

void ROIManager::SetShowRoi(bool show)
{
    // Kept even when no project is found. Update reads it each frame to decide on drawing and on
    // applying the box, but does not touch the render option.
    m_show = show;
    IVolumeRenderProject* project = GetShowProject();
    if (!project)
        return;
    RenderSchemes* schemes = project->GetRenderSchemes();
    RenderSchemes::Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
    const dvrPtr renderer = GetRenderer(project);
    if (show) {
        if (render)
            render->EnableOption("ROI", true, false);
        if (OctreeDriver* driver = project->GetOctreeDriver())
            driver->SetRoiBounds(m_min, m_max);
        if (renderer) {
            const aabbf box = Normalised(project, m_min, m_max);
            renderer->SetRoiBox(box.first, box.second, false);
        }
        return;
    }
    // The mask depends on the same option, so hiding the box must not switch it off while the
    // renderer holds a mask.
    if (render)
        render->EnableOption("ROI", renderer && renderer->GetHasRoiMask(), false);
    if (renderer)
        renderer->SetRoiBox(glm::vec3(0.0f), glm::vec3(0.0f), true);
}

// --- Queries -----------------------------------------------------------------------

bool ROIManager::IsRoiValid() const
{
    return !(m_show && (m_dimensions.x < 2.0f || m_dimensions.y < 2.0f || m_dimensions.z < 2.0f));
}

ROIManager::aabbf ROIManager::GetNormalizedRoiForMarchingCubes() const
{
    IVolumeRenderProject* project = GetProject();
    if (!m_show || !project || !project->GetTransformation())
        return {glm::vec3(0.0f), glm::vec3(1.0f)};
    // Sorted here because Normalised would pass an inverted box on as it is.
    return Normalised(project, glm::min(m_min, m_max), glm::max(m_min, m_max));
}

uint64_t ROIManager::GetROIDataSize(int roiId, int channels) const
{
    glm::vec3 extent = m_dimensions;
    if (roiId != 0) {
        // An id that is not listed keeps this zero extent and so gives a size of 0.
        extent = glm::vec3(0.0f);
        const auto roi = std::find_if(m_roiList.begin(), m_roiList.end(),
                                      [roiId](const RoiMeta& meta) { return meta.id == roiId; });
        if (roi != m_roiList.end())
            extent = glm::abs(roi->minimum - roi->maximum);
    }
    if (channels == 0)
        return 0;
    IVolumeRenderProject* current = GetCurrentProject();
    OctreeDriver* driver = current ? current->GetOctreeDriver() : nullptr;
    if (!driver || !driver->GetProject().GetImplementation())
        return 0;
    ProjectIO::Project& data = driver->GetProject();
    // The volume is in the project's length units and is cut to a whole number here; dividing by
    // the voxel volume at the end turns it into voxels. An extent of 10 x 10 x 5 with 2 frames, 2
    // bytes per voxel and voxels of 0.5 x 0.5 x 1 gives 500 * 4 / 0.25 = 8000 bytes. The float
    // arithmetic makes large results approximate.
    uint64_t n = static_cast<uint64_t>(extent.x * extent.y * extent.z);
    const Raster::DataType type =
        ProjectIO::DataTypeAndChannelToRasterType(data.GetDataType(), static_cast<ProjectIO::Channels>(channels));
    // A negative frame count would wrap to a huge unsigned number, so it counts as 0.
    n *= static_cast<uint64_t>(std::max(data.GetFrameCount(), 0)) * Raster::GetBytesPerVoxel(type);
    const glm::vec3 voxel = data.GetVoxelSize();
    return static_cast<uint64_t>(static_cast<float>(n) / (voxel.x * voxel.y * voxel.z));
}

// Units are decimal and the limits strict: 1000 bytes stay "1000.00" with B, while 1500 become
// "1.50" with KB.
std::string ROIManager::ConvertROIDataSizeToString(uint64_t bytes)
{
    double x = static_cast<double>(bytes);
    const char* unit = " B";
    if (x > 1e12) {
        unit = " TB";
        x *= 1e-12;
    } else if (x > 1e9) {
        unit = " GB";
        x *= 1e-9;
    } else if (x > 1e6) {
        unit = " MB";
        x *= 1e-6;
    } else if (x > 1000.0) {
        unit = " KB";
        x *= 0.001;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %s", x, unit);
    return text;
}

// --- Per frame ---------------------------------------------------------------------

void ROIManager::RebuildCornersAndEdges()
{
    // The position in each list is the corner or edge number that the highlight indices refer to,
    // so the order must not change.
    m_corners.clear();
    for (int i = 0; i < 8; ++i)
        m_corners.push_back(RoiCorner(i, m_min, m_max));
    m_edges.clear();
    for (const auto& [a, b] : kRoiEdgeCorners)
        m_edges.emplace_back(m_corners[static_cast<size_t>(a)], m_corners[static_cast<size_t>(b)]);
}

void ROIManager::DrawBox(GeometryRenderer& renderer, IVolumeRenderProject* project)
{
    renderer.DrawWireBox(nullptr, m_min, m_max, glm::mat4(1.0f), -1.0f, 0.002f,
                         m_locked ? kLockedRoiBoxColour : kRoiBoxColour);
    // Done for a locked box too, which gets no markers but still reports its corners and edges.
    RebuildCornersAndEdges();
    if (!m_locked) {
        const auto marker = [&](const glm::vec3& at, bool highlighted) {
            renderer.AddVertex(at, highlighted ? kHighlightedRoiMarkerSize : kRoiMarkerSize,
                               highlighted ? kRoiHighlightColour : kRoiBoxColour);
        };
        for (size_t i = 0; i < m_corners.size(); ++i)
            marker(m_corners[i], static_cast<int>(i) == m_highlightedCorner);
        // The marker sits on the edge's midpoint, the point that DragEdge moves to its target.
        for (size_t i = 0; i < m_edges.size(); ++i)
            marker((m_edges[i].first + m_edges[i].second) / 2.0f, static_cast<int>(i) == m_highlightedEdge);
        renderer.CommitSWCSpheres();
    }
    if (ConfigManager::GetBoolVariable("roiShowDimensions"))
        DrawDimensionBillboard(m_host ? m_host->GetLabelTextureFactory() : nullptr, renderer, project);
}

void ROIManager::FitMeshes(IVolumeRenderProject* project)
{
    if (MeshSet* meshes = m_host ? m_host->GetMeshSet(project) : nullptr)
        meshes->FitRoiBox(m_min, m_max, m_show);
}

// Needs a host; Update checks for one before the call.
void ROIManager::FollowSession(IVolumeRenderProject* project)
{
    const IROIHost::SessionRoi session = m_host->GetSessionRoi();
    const dvrPtr renderer = GetRenderer(project);
    if (renderer) {
        renderer->SetOverlapMode(session.saved && session.overlap);
        // Taking the strokes empties the session's slot, so without a renderer they are left
        // there.
        const std::vector<MaskStroke> strokes = m_host->TakeMaskStrokes();
        for (const MaskStroke& stroke : strokes)
            renderer->QueueMaskOperation(static_cast<int32_t>(stroke.flags), stroke.positionAndRadius,
                                         stroke.rotation);
    }
    const bool sessionEmpty = IsEmptyBox(session.min, session.max);
    if (session.min != m_min || session.max != m_max) {
        bool shown = !sessionEmpty;
        // The locked ROI is no longer saved in the session, so it is deselected first. That
        // empties the box, which is why the session's box is set only afterwards.
        if (m_locked && !session.saved) {
            SelectRoiByID(0);
            if (renderer)
                renderer->ClearMaskQueue();
            shown = false;
        }
        SetRoiBB(session.min, session.max, shown);
        FitMeshes(project);
    } else {
        // The lock is taken over only in a frame where the boxes already agree, so a new saved box
        // arrives first and is locked on a later frame.
        m_locked = session.saved;
    }
    m_drawn = !sessionEmpty;
    if (m_selectedRoi != 0 && sessionEmpty)
        SelectRoiByID(0);
    // Replaces the value SetRoiBB left: a box with extent on at least one axis counts as shown,
    // already for the last step of Update in this frame.
    m_show = m_min != m_max;
}

void ROIManager::Update(GeometryRenderer* renderer, IVolumeRenderProject* project)
{
    ++m_updateCount;
    // Completions run first because they can change the box, as when a finished mesh mask selects
    // its new ROI; the frame then draws the new state.
    m_taskManager->ProcessMainThreadTasks();

    if (m_show && renderer && !(m_host && m_host->GetIsCapturing())) {
        DrawBox(*renderer, project);
    } else {
        // With the lists empty and nothing highlighted, DragEdge returns at once and DragCorner
        // moves no side.
        m_corners.clear();
        m_edges.clear();
        m_highlightedCorner = -1;
        m_highlightedEdge = -1;
    }

    // A local change is published before the session is followed; otherwise the session's older
    // box would overwrite it.
    if (m_perform) {
        if (m_host) {
            m_host->UpdateROI(m_min, m_max, false, false);
            RenderSchemes* schemes = project ? project->GetRenderSchemes() : nullptr;
            // A render is found only through a project, so the project is not null inside this
            // branch.
            if (RenderSchemes::Render* render = schemes ? schemes->GetCurrentRender() : nullptr)
                m_host->UpdateShaderVariant(render->GetActiveVariant(), project->GetIsAttached());
        }
        FitMeshes(project);
        m_perform = false;
        // Comes after the publishing so that the stored world state contains the new box.
        UpdateKeyFrame();
    } else if (m_host && m_host->IsSessionActive()) {
        FollowSession(project);
    }

    // Repeated on each frame because the drag methods change only the members.
    if (m_show && project) {
        if (OctreeDriver* driver = project->GetOctreeDriver())
            driver->SetRoiBounds(m_min, m_max);
        if (const dvrPtr dense = GetRenderer(project)) {
            const aabbf box = Normalised(project, m_min, m_max);
            dense->SetRoiBox(box.first, box.second, false);
        }
    }
}

void ROIManager::DrawDimensionBillboard(LabelTextureFactory* factory, GeometryRenderer& renderer,
                                        IVolumeRenderProject* project)
{
    // Also covers a manager without a host, for which DrawBox passes null.
    if (!factory)
        return;
    TextEngine& engine = TextEngine::GetInstance();
    const int style = engine.GetStyleId("ScaleBar");
    const std::string unit = m_host && project ? m_host->GetProjectUnit(project) : std::string();
    const glm::ivec4 white(255);
    const glm::ivec4 lineColour = m_locked ? glm::ivec4(10, 160, 10, 100) : glm::ivec4(158, 43, 17, 100);
    for (int axis = 0; axis < 3; ++axis) {
        glm::vec3 p = m_min;
        // The middle of the edge that leaves the minimum corner along this axis. The label is
        // moved from there by 5% of the diagonal, away from the box: for a box from 0 to 10 the x
        // label goes from (5,0,0) to (4.5,-0.5,-0.5).
        p[axis] = (m_min[axis] + m_max[axis]) / 2.0f;
        const glm::vec3 label = p + 0.05f * (m_min - m_max);

        char text[96];
        std::snprintf(text, sizeof text, "%.2f %s", static_cast<double>(m_dimensions[axis]), unit.c_str());
        const glm::ivec2 measured = engine.GetTextSize(text, white, style);
        const glm::ivec2 size(measured.x + 16, measured.y);
        std::shared_ptr<SB::Texture> texture =
            factory->GetTexture(text, glm::vec4(white), glm::vec4(0.0f, 0.0f, 0.0f, 255.0f), style, size, true);

        renderer.AddVertex(label, 0.0012f, glm::ivec4(0, 0, 0, 255));
        renderer.SetBillboardTexture(texture, glm::ivec4(size, size / 2));
        // Committed before the line's points are added, since both use the same vertex list and
        // the label's anchor belongs to the billboard alone.
        renderer.CommitBillboards();

        renderer.AddVertex(label, 0.0008f, lineColour);
        renderer.AddVertex(p, 0.0008f, lineColour);
        renderer.CommitLineStrip();
    }
}

void ROIManager::UpdateKeyFrame()
{
    if (m_host)
        m_host->StoreWorldStateInCurrentKeyFrame();
}
