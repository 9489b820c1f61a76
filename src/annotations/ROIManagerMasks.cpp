// ROIManager: the saved ROIs and their database records, the masks, the
// background jobs and the undo stack of mask-id pairs.
#include "annotations/ROIManager.h"

#include "meshes/MeshSet.h"

#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/ITransformation.h"
#include "volumerender/OctreeDriver.h"

#include "projectstore/KeyFamilies.h"

#include "collision/CollisionModel.h"

#include "foundation/Assert.h"
#include "foundation/ConfigManager.h"
#include "foundation/Log.h"
#include "foundation/TaskManager.h"

#include <glm/vec4.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>

namespace {

// Reads the setting on each call, so a change of demoMode takes effect at the next save, erase or
// load.
bool IsRoiDemoMode()
{
    return ConfigManager::GetBoolVariable("demoMode");
}

// A copy of the raster with bytes of its own.
Raster CopyOfMask(const Raster& raster)
{
    Raster copy = Raster::ConstructEmpty(raster);
    // The copy is filled only when both sides have bytes. A source without data gives the raster
    // as ConstructEmpty made it.
    if (copy.Valid() && raster.GetData())
        std::memcpy(copy.GetData(), raster.GetData(), static_cast<size_t>(raster.GetDataSize()));
    return copy;
}

// An R16 raster of the same size with each byte of the R8 `raster` as a
// uint16 of the same value.
Raster WidenedToR16(const Raster& raster)
{
    Raster wide = Raster::ConstructEmpty(Raster::R16, raster.GetSize());
    const glm::ivec3 size = raster.GetSize();
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y) {
            const uint8_t* from = raster.GetScanLinePtr(y, z);
            uint8_t* to = wide.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x) {
                // The byte goes into the uint16 unscaled, because a mask voxel holds an id and not
                // an intensity: id 7 stays 7 instead of being stretched over the 16-bit range.
                const uint16_t value = from[x];
                std::memcpy(to + 2 * x, &value, 2);
            }
        }
    return wide;
}

// The two bounds of a "u_threshold" value: its first two numbers. False,
// logged, for a value with fewer or numbers that do not parse.
bool ParseThreshold(const std::string& key, const std::string& value, float& low, float& high)
{
    std::istringstream words(value);
    std::string first;
    std::string second;
    words >> first >> second;
    try {
        // stof accepts a number followed by other text, so the characters used are compared with
        // the length of the word: "0.5x" uses 3 of 4 and is refused. What stof throws for
        // unreadable or out-of-range words is caught below and ends in the same log line. On
        // failure low and high may already have been overwritten, so the caller must not use them.
        size_t usedFirst = 0;
        size_t usedSecond = 0;
        if (!first.empty() && !second.empty()) {
            low = std::stof(first, &usedFirst);
            high = std::stof(second, &usedSecond);
            if (usedFirst == first.size() && usedSecond == second.size())
                return true;
        }
    } catch (const std::exception&) {
    }
    Print(LOG_ERROR, "The threshold \"%s\" of %s does not hold two numbers; the mask is left as it is.",
          value.c_str(), key.c_str());
    return false;
}

// Goes through memcpy because a row is a plain byte pointer, and reading it through a cast pointer
// would break the alignment and aliasing rules for 16-bit voxels.
template <typename T>
T VoxelAt(const uint8_t* row, int x)
{
    T value;
    std::memcpy(&value, row + sizeof(T) * static_cast<size_t>(x), sizeof(T));
    return value;
}

// Zeroes the mask voxels whose data value lies outside low to high; a value equal to either bound
// is kept. T must be the voxel type of both rasters and their sizes must match, since one index
// walks both. ThresholdMask checks this before the call.
template <typename T>
void ClearOutside(Raster& mask, const Raster& data, float low, float high)
{
    const glm::ivec3 size = mask.GetSize();
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y) {
            uint8_t* row = mask.GetScanLinePtr(y, z);
            const uint8_t* values = data.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x) {
                const float value = static_cast<float>(VoxelAt<T>(values, x));
                if (value < low || value > high)
                    std::memset(row + sizeof(T) * static_cast<size_t>(x), 0, sizeof(T));
            }
        }
}

} // namespace

// --- Records -----------------------------------------------------------------------

std::string ROIManager::RecordKey(const std::string& name) const
{
    std::string key;
    m_db.ExperimentKey(name, key);
    return key;
}

// Puts positive ids first in ascending order, then the others in descending order, so both kinds
// run in the order their ids are given out: 3, -2, 1, -1 sorts to 1, 3, -1, -2.
bool ROIManager::RoiListOrder(const RoiMeta& a, const RoiMeta& b)
{
    if ((a.id > 0) != (b.id > 0))
        return a.id > 0;
    return a.id > 0 ? a.id < b.id : a.id > b.id;
}

// Reads the ROI list from the database. Records hold boxes in voxels while m_roiList holds them
// multiplied by the voxel size, the reverse of the division in SaveRoiMeta. A closed accessor is
// still stored, and the other methods test IsOpen before they write.
void ROIManager::InjectDB(ProjectIO::DBAccessor db)
{
    ++m_injectCount;
    m_db = std::move(db);
    if (!m_db.IsOpen())
        return;
    std::string prefix;
    m_db.ExperimentKey(ProjectIO::Keys::kRoiMeta, prefix);
    std::vector<std::pair<std::string, RoiMeta>> records;
    m_db.GetAllRoiMetaRecords(prefix, records);
    m_roiCount = 0;
    const glm::vec3 voxel = m_db.GetVec3(ProjectIO::Keys::kVoxelSize, glm::vec3(1.0f));
    // Both extremes start at 0, so the next ids come out right for an empty database too: no
    // records give 1 and -1, while ids 1, 4 and -2 give 5 and -3.
    int smallest = 0;
    int largest = 0;
    for (const auto& record : records) {
        RoiMeta meta = record.second;
        ++m_roiCount;
        meta.minimum *= voxel;
        meta.maximum *= voxel;
        m_roiList.push_back(meta);
        smallest = std::min(smallest, meta.id);
        largest = std::max(largest, meta.id);
    }
    std::sort(m_roiList.begin(), m_roiList.end(), RoiListOrder);
    m_nextRoiId = largest + 1;
    m_nextOverlapRoiId = smallest - 1;
}

// Gives the current box an id, selects it and lists it, then writes it to the database if one is
// open. An empty box returns before an id is used up. Overlap ROIs take negative ids counting
// down, ordinary ones positive ids counting up, and SelectRoiByID later tells them apart by that
// sign.
void ROIManager::SaveRoiMeta(bool overlap)
{
    if (IsEmptyBox(m_min, m_max))
        return;
    if (m_host)
        m_host->UpdateROI(m_min, m_max, true, overlap);
    const int id = overlap ? m_nextOverlapRoiId-- : m_nextRoiId++;
    m_selectedRoi = id;
    m_roiList.push_back({id, m_min, m_max});
    std::sort(m_roiList.begin(), m_roiList.end(), RoiListOrder);
    ++m_roiCount;
    if (!m_db.IsOpen())
        return;
    if (!IsRoiDemoMode()) {
        // The record is kept in voxels: with a voxel size of 0.5 a minimum of 10 is stored as 20,
        // and InjectDB multiplies it back to 10.
        const glm::vec3 voxel = m_db.GetVec3(ProjectIO::Keys::kVoxelSize, glm::vec3(1.0f));
        m_db.PutRoiMetaRecord(RecordKey(ProjectIO::RoiMetaKey(id)), {id, m_min / voxel, m_max / voxel});
    }
    // These two values stay in project units, without the division above, and are written in demo
    // mode as well.
    m_db.PutVec3(RecordKey(ProjectIO::RoiMinKey(id)), m_min);
    m_db.PutVec3(RecordKey(ProjectIO::RoiMaxKey(id)), m_max);
}

// Takes the ROI off the list first, and touches the database only outside demo mode. With keepMeta
// the box record is left in place and just the mask record is deleted. An unknown id changes
// nothing.
void ROIManager::EraseROI(int id, bool keepMeta)
{
    const auto roi =
        std::find_if(m_roiList.begin(), m_roiList.end(), [id](const RoiMeta& meta) { return meta.id == id; });
    if (roi == m_roiList.end())
        return;
    m_roiList.erase(roi);
    --m_roiCount;
    if (IsRoiDemoMode() || !m_db.IsOpen())
        return;
    if (!keepMeta)
        m_db.Delete(ProjectIO::RoiMetaKey(id));
    m_db.Delete(ProjectIO::RoiMaskKey(id));
}

// --- Selection ---------------------------------------------------------------------

void ROIManager::SelectRoiByID(int id)
{
    m_selectedRoi = id;
    // The search covers at most m_roiCount entries. The count is raised to 0 before the cast,
    // since a negative int would turn into a huge size_t and let the whole list through.
    const size_t listed = std::min(m_roiList.size(), static_cast<size_t>(std::max(m_roiCount, 0)));
    const auto end = m_roiList.begin() + static_cast<std::ptrdiff_t>(listed);
    const auto roi = std::find_if(m_roiList.begin(), end, [id](const RoiMeta& meta) { return meta.id == id; });

    IVolumeRenderProject* project = GetProject();
    const dvrPtr renderer = GetRenderer(project);
    if (OctreeDriver* driver = project ? project->GetOctreeDriver() : nullptr)
        driver->SetFixedResolutionMode(false);
    if (renderer)
        renderer->SetUseBlockMasks(false);

    // Both outcomes below end up here, after the box has been set or reset, so that histogram and
    // colocalisation are computed for the new state.
    const auto rerunStatistics = [project] {
        if (project) {
            project->CreateHistogram();
            project->CalculateColoc();
        }
    };
    // An id that is not listed acts as a deselection: the box is reset and unlocked, and overlap
    // mode is switched off.
    if (roi == end) {
        m_drawn = false;
        m_locked = false;
        ResetROI();
        rerunStatistics();
        if (renderer)
            renderer->SetOverlapMode(false);
        return;
    }

    const RoiMeta meta = *roi;
    // The box has to be set before LoadRoiMask runs, which normalises m_min and m_max for the
    // renderer.
    SetRoiBB(meta.minimum, meta.maximum, true);
    m_drawn = true;
    m_locked = true;
    m_perform = true;
    FitMeshes(project);

    if (renderer) {
        LoadRoiMask(id, *renderer);
        renderer->SetOverlapMode(id < 0);
        renderer->SetMaskID(m_maskID);
        renderer->ClearProbedMaskID();
        renderer->ResetOverlapMaskTexture(false);
    }
    m_needRunCountShader = true;
    // The pairs refer to mask ids of the ROI selected before, so undoing them on the newly loaded
    // mask would be meaningless.
    ClearUndoIdPairs();
    rerunStatistics();
    if (m_host)
        m_host->ClearMaskStatisticsPlot(project);
}

// Brings the stored mask of a ROI into the renderer. A closed database or a missing record just
// resets the mask. Otherwise the mask size is set before the raster is fetched, the voxels are
// filled in, and ResetMask(true) follows once they are complete; MeshToMask brackets its filling
// with the same two calls.
void ROIManager::LoadRoiMask(int id, DenseVoxelRenderer& renderer)
{
    const Raster stored = m_db.IsOpen() ? m_db.GetRaster(RecordKey(ProjectIO::RoiMaskKey(id)), Raster()) : Raster();
    if (!stored.Valid()) {
        renderer.ResetMask(false);
        return;
    }
    renderer.SetMaskSize(stored.GetSize());
    renderer.ResetMask(false);
    const std::shared_ptr<Raster> mask = renderer.GetMaskRaster();
    if (stored.GetDataType() == Raster::R16) {
        if (mask)
            *mask = stored;
    } else if (stored.GetDataType() == Raster::R8) {
        // Older projects: the record is rewritten as R16 (also in demo
        // mode); the ROI keeps its place in the list.
        if (!IsRoiDemoMode())
            m_db.Delete(ProjectIO::RoiMaskKey(id));
        const Raster wide = WidenedToR16(stored);
        m_db.PutRaster(RecordKey(ProjectIO::RoiMaskKey(id)), wide);
        if (mask)
            *mask = wide;
    } else {
        VXASSERT(false, "Unsupported data type!");
    }
    renderer.SetHasRoiMask(true);
    const aabbf box = Normalised(GetProject(), m_min, m_max);
    renderer.SetRoiBox(box.first, box.second, false);
    renderer.ResetMask(true);
}

// --- Masks -------------------------------------------------------------------------

bool ROIManager::GetHasRunningTasks()
{
    std::lock_guard<std::mutex> lock(m_taskMutex);
    return m_runningTasks != 0;
}

// Callers add 1 before queuing a task and -1 in its completion, so GetHasRunningTasks stays true
// until the completion has run. The mutex guards the count against concurrent access.
void ROIManager::AddRunningTask(int delta)
{
    std::lock_guard<std::mutex> lock(m_taskMutex);
    m_runningTasks += delta;
}

// Writes the selected ROI's mask, read back from its texture. The read-back happens here in the
// calling thread and just the database write is handed to a task. Demo mode, a closed database or
// a missing renderer ends the call with nothing written.
void ROIManager::SaveRoiMask(bool markMenusDirty)
{
    ++m_roiMaskSaves;
    if (IsRoiDemoMode() || !m_db.IsOpen())
        return;
    const int id = m_selectedRoi;
    const std::string key = RecordKey(ProjectIO::RoiMaskKey(id));
    const dvrPtr renderer = GetRenderer(GetProject());
    if (!renderer)
        return;
    // With no mask present the record is deleted, so that an earlier mask does not return at the
    // next selection.
    if (!renderer->GetHasRoiMask()) {
        m_db.Delete(ProjectIO::RoiMaskKey(id));
        return;
    }

    // The texture must fill the raster exactly: GL writes the whole image.
    const std::shared_ptr<Raster> mask = renderer->GetMaskRaster();
    VolumeTexture texture = renderer->GetMaskTexture();
    if (!mask || !texture.ReadBackR16(*mask)) {
        Print(LOG_ERROR, "The mask texture does not match the mask raster; the mask of ROI %d is not saved.", id);
        return;
    }

    // While another task is counted as running, the save is done at once in this thread instead of
    // being queued beside it.
    if (GetHasRunningTasks()) {
        m_db.PutRaster(key, *mask);
        if (markMenusDirty)
            m_menusDirty = {true, true};
        Print(LOG_INFO, "Mask raster saved from the main thread.");
        return;
    }
    AddRunningTask(1);
    Print(LOG_INFO, "Saving mask raster from a sub-thread.");
    // The key and the voxels are those of now: a later selection or read-back
    // must not change what this save writes.
    ProjectIO::DBAccessor db = m_db;
    auto copy = std::make_shared<Raster>(CopyOfMask(*mask));
    m_taskManager->AddTask([this, db, key, copy, markMenusDirty](std::function<void()>& completion) mutable {
        db.PutRaster(key, *copy);
        completion = [this, markMenusDirty] {
            Print(LOG_INFO, "Mask raster saved.");
            if (markMenusDirty)
                m_menusDirty = {true, true};
            AddRunningTask(-1);
        };
    });
}

void ROIManager::SaveMaskBlock(int blockIndex, const glm::ivec3& blockSize)
{
    if (OctreeDriver* driver = GetDriver())
        driver->SaveMaskBlock(blockIndex, blockSize);
}

// Clearing the flag matters as much as clearing the voxels: SaveRoiMask takes it as the sign to
// delete the record rather than store an empty mask.
void ROIManager::ResetCurrentMask()
{
    IVolumeRenderProject* project = GetProject();
    if (const dvrPtr renderer = GetRenderer(project)) {
        renderer->ResetMask(false);
        renderer->SetHasRoiMask(false);
    }
    if (OctreeDriver* driver = project ? project->GetOctreeDriver() : nullptr)
        driver->ClearMaskVolumes();
}

// Fills the mask from a closed mesh in a task, then records the box as a new ROI in the
// completion. Nothing happens while another task runs. The mesh is captured as a raw pointer, so
// the caller must keep it alive until the task is done; the raster and the renderer are captured
// by value.
void ROIManager::MeshToMask(aabbf roiBox, aabbf projectBox, const glm::mat4& voxelToMesh, dvrPtr renderer,
                            SB::CollisionModel* mesh)
{
    if (GetHasRunningTasks() || !renderer || !mesh)
        return;
    AddRunningTask(1);
    renderer->ResetMask(false);
    const std::shared_ptr<Raster> mask = renderer->GetMaskRaster();
    // Taken now, so that choosing another mask id while the task runs does not split the mesh over
    // two ids.
    const uint16_t maskId = m_maskID;
    m_taskManager->AddTask([=](std::function<void()>& completion) {
        if (mask)
            RasteriseMesh(*mask, voxelToMesh, *mesh, maskId, m_abort);
        completion = [this, roiBox, projectBox, renderer] {
            // The box is set before SaveRoiMeta below, which files m_min and m_max under the new
            // id.
            SetRoiBB(roiBox.first, roiBox.second, true);
            m_needRunCountShader = true;
            IVolumeRenderProject* current = GetCurrentProject();
            if (OctreeDriver* driver = current ? current->GetOctreeDriver() : nullptr)
                driver->SetRoiBounds(roiBox.first, roiBox.second);
            const Box box{projectBox.first, projectBox.second};
            renderer->SetRoiBox(NormalisedInBox(roiBox.first, box), NormalisedInBox(roiBox.second, box), false);
            renderer->ResetMask(true);
            renderer->SetOverlapMode(false);
            SaveRoiMeta(false);
            m_menusDirty = {true, true};
            AddRunningTask(-1);
            m_locked = true;
        };
    });
}

// Marks the voxels inside the mesh by parity: a ray leaving a closed surface from within crosses
// it an odd number of times. From inside a cube it crosses once and the voxel is set; from in
// front of it, twice, and the voxel is left alone. Voxels outside are not written, so the mask
// must be cleared beforehand. Setting abort ends the work after the current run of z.
void ROIManager::RasteriseMesh(Raster& mask, const glm::mat4& voxelToMesh, SB::CollisionModel& mesh, uint16_t maskId,
                               const std::atomic<bool>& abort)
{
    if (mask.GetDataType() != Raster::R16 || !mask.GetData())
        return;
    const glm::ivec3 size = mask.GetSize();
    // The first matrix column is the mesh-space step between neighbours in x, so the rays run
    // along the voxel rows.
    const glm::vec3 direction(voxelToMesh[0]);
    for (int x = 0; x < size.x && !abort; ++x)
        for (int y = 0; y < size.y && !abort; ++y)
            for (int z = 0; z < size.z; ++z) {
                // Each point from the matrix (no running sum): the same
                // voxel gets the same ray whatever the loop order.
                const glm::vec3 point(voxelToMesh * glm::vec4(x, y, z, 1.0f));
                float distance = 0.0f;
                uint32_t crossings = 0;
                if (mesh.RayCastCrossings(point, direction, distance, crossings) && crossings % 2 == 1)
                    std::memcpy(mask.GetScanLinePtr(y, z) + 2 * static_cast<size_t>(x), &maskId, 2);
            }
}

// Returns the mask with the voxels cleared whose data lies outside the active renderer's
// threshold. Where there is no usable threshold, or the rasters do not fit together, the mask
// comes back as it was passed.
Raster ROIManager::ThresholdMask(Raster mask, Raster data, ProjectIO::DBAccessor db)
{
    if (!db.IsOpen())
        return mask;
    std::string activeKey;
    db.ExperimentKey(ProjectIO::Keys::kActiveRenderer, activeKey);
    const std::string active = db.GetString(activeKey, std::string());
    std::string prefix;
    db.ExperimentKey(ProjectIO::RenderSettingKey(active, ""), prefix);
    std::vector<std::pair<std::string, std::string>> settings;
    db.GetAllStrings(prefix, settings);
    const auto threshold = std::find_if(settings.begin(), settings.end(), [](const auto& setting) {
        // Compares just the part after the last colon, or the whole key if it has none, so the
        // prefix in front of the setting name does not matter.
        const size_t colon = setting.first.rfind(':');
        return setting.first.compare(colon == std::string::npos ? 0 : colon + 1, std::string::npos, "u_threshold") ==
               0;
    });
    // Without bounds the mask stays as it is.
    if (threshold == settings.end())
        return mask;
    float low = 0.0f;
    float high = 0.0f;
    if (!ParseThreshold(threshold->first, threshold->second, low, high))
        return mask;
    const Raster::DataType type = mask.GetDataType();
    if (type != Raster::R8 && type != Raster::R16)
        return mask;
    if (!mask.Valid() || data.GetDataType() != type || data.GetSize() != mask.GetSize() || !data.Valid() ||
        !data.GetData() || !mask.GetData()) {
        Print(LOG_ERROR, "The data raster does not match the mask (type or size); the mask is left as it is.");
        return mask;
    }
    const float scale = type == Raster::R8 ? 255.0f : 65535.0f;
    // The bounds are stored as natural logarithms of a fraction of the full range. For R8 a low
    // bound of -0.693 gives about 0.5 * 255 = 127.5, so a data value of 127 is cleared and 128 is
    // kept.
    low = std::exp(low) * scale;
    high = std::exp(high) * scale;
    Raster result = CopyOfMask(mask);
    if (type == Raster::R8)
        ClearOutside<uint8_t>(result, data, low, high);
    else
        ClearOutside<uint16_t>(result, data, low, high);
    return result;
}

// --- Undo id pairs -----------------------------------------------------------------

void ROIManager::PushUndoIdPair(IdPair pair)
{
    if (pair.first == 0 || pair.first == pair.second)
        return;
    if (!m_undoIdPairs.empty() && m_undoIdPairs.top() == pair)
        return;
    m_undoIdPairs.push(pair);
}

// An empty stack gives {0, 0}, which cannot be mistaken for a pair from PushUndoIdPair, as that
// refuses a first id of 0.
ROIManager::IdPair ROIManager::PopUndoIdPair()
{
    if (m_undoIdPairs.empty())
        return {0, 0};
    const IdPair top = m_undoIdPairs.top();
    m_undoIdPairs.pop();
    return top;
}

void ROIManager::ClearUndoIdPairs()
{
    while (!m_undoIdPairs.empty())
        m_undoIdPairs.pop();
}
