// The mesh manager's meshing of masks: the request cuts the box into the
// octree blocks of one level, and each block runs a chain of jobs (read on
// the pool, classify on the application thread, extract on the pool); the
// extraction that finishes last welds the fragments into meshes.
#include "meshes/MeshManager.h"

#include "meshes/LinearOctree.h"
#include "meshes/MarchingCubes.h"
#include "meshes/MeshCoreHost.h"
#include "meshes/MeshRasterJobs.h"
#include "meshes/MeshRecordReads.h"
#include "meshes/MeshSet.h"
#include "meshes/SurfaceMesh.h"
#include "projectstore/KeyFamilies.h"

#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/OctreeDriver.h"

#include "projectstore/ProjectTypes.h"

#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"

#include <glm/common.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/vector_relational.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace MeshingRun {

using Clock = std::chrono::steady_clock;

int64_t ElapsedNs(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

// Bytes of one value of the project's data type.
int BytesOfDataType(ProjectIO::DataType type)
{
    switch (type) {
    case ProjectIO::UINT8: return 1;
    case ProjectIO::UINT16: return 2;
    case ProjectIO::UINT32: return 4;
    case ProjectIO::HALF_FLOAT: return 2;
    case ProjectIO::FLOAT: return 4;
    }
    return 1;
}

// Rounds up to a whole voxel: truncation, plus one where that fell short.
int CeilToInt(float value)
{
    const int truncated = static_cast<int>(value);
    return static_cast<float>(truncated) < value ? truncated + 1 : truncated;
}

bool PositiveMask()
{
    return ConfigManager::GetBoolVariable("positiveMask");
}

// A block not in the project's cache is read at once on the calling worker
// (never waited for in a loop) and kept in the cache within the project's
// budget, so that the border reads of its neighbours find it there. One that
// cannot be read gives zeros of the project's block type and size, so the
// run's jobs all finish, and `unreadable` is set: the run then fails.
Raster ReadBlock(ProjectIO::Project& project, int32_t frame, int32_t block, bool& unreadable)
{
    unreadable = false;
    Raster raster = project.GetBlock(frame, block, false);
    if (raster.Valid())
        return raster;
    const Raster::DataType type =
        ProjectIO::DataTypeAndChannelToRasterType(project.GetDataType(), project.GetChannelCount());
    const glm::ivec3 size = project.GetBlockSize();
    // The packed record and the voxels, as a synchronous read needs.
    const uint64_t bytes = 2 * uint64_t(Raster::GetBytesPerVoxel(type)) * uint64_t(std::max(size.x, 0)) *
                           uint64_t(std::max(size.y, 0)) * uint64_t(std::max(size.z, 0));
    // A block the budget cannot hold at all is read without keeping it.
    MemoryReserver reserver = project.GetReserver();
    MemoryReservation reservation = bytes < reserver.GetLimit() ? reserver.MakeReservation(bytes) : MemoryReservation();
    const bool keep = reservation.IsValid();
    raster = project.GetBlockSynchronous(frame, block, std::move(reservation), keep);
    if (raster.Valid())
        return raster;
    Print(LOG_ERROR, "Meshing: block %d of time point %d could not be read.", block, frame);
    unreadable = true;
    return Raster::ConstructEmpty(type, size);
}

} // namespace MeshingRun

// --- request -----------------------------------------------------------------

std::string MeshManager::MakeMeshBaseName(const std::string& projectName, const std::string& dateTime,
                                          const MeshSet* meshSet) const
{
    std::string stem = projectName + "_" + dateTime;
    // Stored names are read back after their last ':'.
    std::replace(stem.begin(), stem.end(), ':', '_');

    std::vector<std::string> names;
    if (meshSet) {
        for (const std::shared_ptr<SurfaceMesh>& mesh : meshSet->CopyMeshOrder())
            if (mesh)
                names.push_back(mesh->GetName());
        for (std::string& name : meshSet->GetMeshes())
            names.push_back(std::move(name));
        for (const auto& entry : meshSet->GetMeshBoundingBoxes())
            names.push_back(ProjectIO::NameFromKey(entry.first));
    }
    auto taken = [&](const std::string& base) {
        const std::string prefix = base + "_";
        for (const std::string& name : names)
            if (name.compare(0, prefix.size(), prefix) == 0)
                return true;
        std::string key;
        std::vector<std::pair<std::string, ProjectIO::MeshSizeRecord>> stored;
        return m_db.IsOpen() && m_db.ExperimentKey(ProjectIO::MeshKey(ProjectIO::Keys::kMeshMeta, prefix), key) &&
               Meshes::GetAllMeshSizes(m_db, key, stored) && !stored.empty();
    };
    std::string base = stem;
    for (int suffix = 2; taken(base); ++suffix)
        base = stem + "-" + std::to_string(suffix);
    return base;
}

void MeshManager::CreateMeshes(std::shared_ptr<MeshSet> meshSet, VoxelProject* project, SB::Shader* program,
                               std::vector<uint16_t> ids, int32_t frame)
{
    if (ids.empty() && MeshingRun::PositiveMask())
        return;

    const MarchingCubes::Box roiBox{m_roiForMarchingCubes.first.x,  m_roiForMarchingCubes.first.y,
                                    m_roiForMarchingCubes.first.z,  m_roiForMarchingCubes.second.x,
                                    m_roiForMarchingCubes.second.y, m_roiForMarchingCubes.second.z};
    MeshingSource source;
    if (!meshSet || !program) {
        Print(LOG_ERROR, "Meshing refused: %s.", !meshSet ? "there is no mesh set" : "the mask program is missing");
        return;
    }
    if (!m_core || !m_core->GetMeshingSource(meshSet->IsAttached(), source) || !source.project.GetImplementation()) {
        Print(LOG_ERROR, "Meshing refused: there is no volume project to mesh.");
        return;
    }
    if (!MarchingCubes::BoxesOverlap(roiBox, {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f})) {
        Print(LOG_ERROR,
              "Meshing refused: the region (%g, %g, %g)-(%g, %g, %g) lies wholly outside the volume.", roiBox[0],
              roiBox[1], roiBox[2], roiBox[3], roiBox[4], roiBox[5]);
        return;
    }

    m_connectedComponents = ConfigManager::GetBoolVariable("mcConnectedComponents");
    m_simplify = ConfigManager::GetBoolVariable("mcSimpl");
    const bool blockMasks = source.dense && source.dense->GetUseBlockMasks();
    ProjectIO::Project& data = source.project;
    const int k = data.GetTreeK();
    const int height = data.GetPyramidHeight();

    MarchingCubes::Box box{0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};
    int startLevel = 0;
    int firstIndex = 0;
    int rasterCount = 1;
    m_nodeScale = 1.0f;
    if (blockMasks) {
        m_level = source.octree ? source.octree->GetMaxLevel() : 0;
    } else if (k == 4) {
        m_level = 0;
    } else if (ConfigManager::GetBoolVariable("mcHighestRes")) {
        m_level = height;
    } else {
        box = MarchingCubes::FindEnclosingNode(roiBox, height, firstIndex, startLevel);
        m_nodeScale = box[3] - box[0];
        // A negative depth meshes the enclosing node itself.
        m_level = std::clamp(m_level + startLevel, startLevel, std::max(height, startLevel));
    }
    const int level = m_level;
    for (int l = startLevel; l < level; ++l) {
        firstIndex = firstIndex * k + 1;
        rasterCount *= k;
        m_nodeScale *= 0.5f;
    }

    const std::string dateTime = SB::FileSystem::GenDateTimeSecStr();
    std::vector<MarchingCubes::Box> boxes{box};
    for (int l = startLevel; l < level; ++l) {
        std::vector<MarchingCubes::Box> children;
        children.reserve(boxes.size() * static_cast<size_t>(k));
        for (const MarchingCubes::Box& parent : boxes)
            for (int c = 0; c < k; ++c)
                children.push_back(MarchingCubes::ChildBox(parent, c));
        boxes.swap(children);
    }

    m_readNs = 0;
    m_classifyNs = 0;
    m_extractNs = 0;
    m_mergeNs = 0;
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_unreadableBlocks = 0;
        m_firstUnreadableBlock.clear();
        m_meshingError.clear();
    }
    // Every block's unit and the merge's own, counted before any job runs.
    AddPendingTasks(rasterCount + 1);
    meshSet->SetTransform(glm::mat4(1.0f));
    const bool positive = MeshingRun::PositiveMask();
    const bool split = !m_connectedComponents && (positive || m_useSegmentation);
    m_fragments.Reset(split);

    MeshRaster::RunSettings settings;
    settings.blockMasks = blockMasks;
    settings.connectedComponents = m_connectedComponents;
    settings.simplify = m_simplify;
    settings.nodeScale = m_nodeScale;
    const glm::ivec3 sourceSize = data.GetSourceSize();
    if (glm::all(glm::greaterThan(sourceSize, glm::ivec3(0))))
        for (int axis = 0; axis < 3; ++axis) {
            const int64_t divisor = axis == 2 && k == 4 ? 1 : int64_t(1) << std::clamp(height - level, 0, 30);
            settings.volumeVoxels[axis] = static_cast<int>((sourceSize[axis] + divisor - 1) / divisor);
        }
    const std::string baseName = MakeMeshBaseName(data.GetProjectName(), dateTime, meshSet.get());
    m_meshingRequests.push_back({meshSet, project, program, ids, frame});
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_queuedRasters.clear();
    }

    for (int j = 0; j < rasterCount; ++j) {
        const int blockIndex = firstIndex + j;
        const MarchingCubes::Box& nodeBox = boxes[static_cast<size_t>(j)];
        if (!MarchingCubes::BoxesOverlap(nodeBox, roiBox)) {
            AddPendingTasks(-1);
            continue;
        }
        auto job = std::make_shared<MeshRaster::RasterJob>();
        job->meshSet = meshSet;
        job->source = source;
        job->program = program;
        job->frame = frame;
        job->ids = ids;
        job->baseName = baseName;
        job->blockIndex = blockIndex;
        job->nodeBox = nodeBox;
        job->subBox = MarchingCubes::RasterSubBox(roiBox, glm::vec3(nodeBox[0], nodeBox[1], nodeBox[2]), m_nodeScale,
                                                  job->faceFlags);
        job->settings = settings;
        job->manager = this;
        {
            std::lock_guard<std::mutex> lock(m_pendingMutex);
            m_queuedRasters.push_back(blockIndex);
        }
        m_pool->AddTask([this, job](std::function<void()>& completion) { LoadRasterJob(*job, completion); });
        Print(LOG_INFO, "Raster %d has been pushed to queue.", blockIndex);
    }
}

std::vector<int32_t> MeshManager::GetQueuedRasters() const
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return m_queuedRasters;
}

MeshManager::MeshingTimes MeshManager::GetMeshingTimes() const
{
    MeshingTimes times;
    times.read = static_cast<double>(m_readNs.load()) * 1e-9;
    times.classify = static_cast<double>(m_classifyNs.load()) * 1e-9;
    times.extract = static_cast<double>(m_extractNs.load()) * 1e-9;
    times.merge = static_cast<double>(m_mergeNs.load()) * 1e-9;
    return times;
}

// --- raster job ----------------------------------------------------------------

Raster MeshManager::ReadNeighbourBlock(ProjectIO::Project& project, int32_t block, int direction, int32_t frame,
                                       const glm::ivec3& slabSize)
{
    const int neighbour = LinearOctree::Neighbour(block, direction);
    if (neighbour == -1)
        return Raster::ConstructEmpty(
            ProjectIO::DataTypeAndChannelToRasterType(project.GetDataType(), project.GetChannelCount()), slabSize);
    bool unreadable = false;
    Raster slab = MeshingRun::ReadBlock(project, frame, neighbour, unreadable).Crop(glm::ivec3(0), slabSize);
    if (unreadable)
        NoteUnreadableBlock(frame, neighbour);
    return slab;
}

void MeshManager::NoteUnreadableBlock(int32_t frame, int32_t block)
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    if (m_unreadableBlocks++ == 0)
        m_firstUnreadableBlock = "block " + std::to_string(block) + " of time point " + std::to_string(frame);
}

std::string MeshManager::GetMeshingError() const
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return m_meshingError;
}

void MeshManager::LoadRasterJob(const MeshRaster::RasterJob& job, std::function<void()>& completion)
{
    if (m_stop.load(std::memory_order_relaxed))
        return;
    const MeshingRun::Clock::time_point start = MeshingRun::Clock::now();
    ProjectIO::Project project = job.source.project;
    bool unreadable = false;
    const Raster block = MeshingRun::ReadBlock(project, job.frame, job.blockIndex, unreadable);
    if (unreadable)
        NoteUnreadableBlock(job.frame, job.blockIndex);
    Print(LOG_INFO, "Raster %d has been loaded.", job.blockIndex);

    const glm::ivec3 size = block.GetSize();
    const glm::vec3 extent(size);
    const float s = job.settings.nodeScale;
    auto classify = std::make_shared<MeshRaster::ClassifyJob>();
    classify->rasterOffset = glm::ivec3(static_cast<int>(extent.x * job.nodeBox[0] / s),
                                        static_cast<int>(extent.y * job.nodeBox[1] / s),
                                        static_cast<int>(extent.z * job.nodeBox[2] / s));
    classify->gridSize =
        glm::ivec3(static_cast<int>(extent.x / s), static_cast<int>(extent.y / s), static_cast<int>(extent.z / s));
    classify->cellRange = {MeshingRun::CeilToInt(extent.x * job.subBox[0]),           MeshingRun::CeilToInt(extent.y * job.subBox[1]),
                           MeshingRun::CeilToInt(extent.z * job.subBox[2]),           static_cast<int>(extent.x * job.subBox[3]),
                           static_cast<int>(extent.y * job.subBox[4]), static_cast<int>(extent.z * job.subBox[5])};

    Raster enlarged = Raster::ConstructEmpty(block.GetDataType(), size + 1);
    enlarged.Place(block, glm::ivec3(0));
    const bool fx = classify->cellRange[3] == size.x, fy = classify->cellRange[4] == size.y,
               fz = classify->cellRange[5] == size.z;
    const bool wanted[7] = {fx, fy, fz, fx && fy, fx && fz, fy && fz, fx && fy && fz};
    for (int direction = 0; direction < 7; ++direction) {
        if (!wanted[direction])
            continue;
        const std::array<int, 6> slab = MarchingCubes::BorderSlab(size, direction);
        const glm::ivec3 slabSize(slab[0], slab[1], slab[2]);
        enlarged.Place(ReadNeighbourBlock(project, job.blockIndex, direction, job.frame, slabSize),
                       glm::ivec3(slab[3], slab[4], slab[5]));
    }

    MarchingCubes::Box grown = job.nodeBox;
    for (int axis = 0; axis < 3; ++axis)
        if (size[axis] > 0)
            grown[3 + axis] += (grown[3 + axis] - grown[axis]) / static_cast<float>(size[axis]);

    // Label mode reads one 16-bit label per voxel back into the raster, so
    // the raster must be exactly that whenever label mode is chosen, also
    // with connected components on or without ids.
    const bool positive = MeshingRun::PositiveMask();
    const bool segmentation = m_useSegmentation;
    const bool labelMode = (positive && !job.settings.connectedComponents) || segmentation;
    int channel = m_meshingChannel;
    const Raster::DataType type = enlarged.GetDataType();
    if (labelMode && type != Raster::R16 && type != Raster::RHF) {
        // Half floats have no 16-bit conversion: their channel is taken as it is.
        ProjectIO::DataType dataType;
        ProjectIO::Channels channels;
        ProjectIO::RasterTypeToDataTypeAndChannel(type, dataType, channels);
        enlarged = dataType == ProjectIO::HALF_FLOAT ? enlarged.ExtractChannel(channel) : enlarged.ConvertToR16Bit(channel);
        channel = 0;
    }

    classify->manager = this;
    classify->ids = job.ids;
    classify->enlargedBox = grown;
    classify->raster = std::move(enlarged);
    if (job.settings.blockMasks && job.source.octree) {
        classify->maskTexture = job.source.octree->GetMaskBlockTexture(job.blockIndex);
        classify->maskType = true;
    } else if (job.source.dense) {
        classify->maskTexture = job.source.dense->GetMaskTexture();
    }
    classify->program = job.program;
    classify->project = project;
    classify->baseName = job.baseName;
    classify->meshSet = job.meshSet;
    classify->faceFlags = job.faceFlags;
    classify->blockIndex = job.blockIndex;
    classify->channel = channel;
    classify->settings = job.settings;
    m_readNs += MeshingRun::ElapsedNs(start);
    completion = [this, classify] { ClassifyRasterJob(classify); };
}

// --- classification ------------------------------------------------------------

void MeshManager::ClassifyRasterJob(std::shared_ptr<MeshRaster::ClassifyJob> job)
{
    const MeshingRun::Clock::time_point start = MeshingRun::Clock::now();
    MarchingCubes::ClassifyInputs inputs;
    for (int i = 0; i < 6; ++i)
        inputs.cellRange[static_cast<size_t>(i)] = job->faceFlags[static_cast<size_t>(i)] ? job->cellRange[static_cast<size_t>(i)] : -1;
    const bool positive = MeshingRun::PositiveMask();
    const bool segmentation = m_useSegmentation;
    const bool labelMode = (positive && !job->settings.connectedComponents) || segmentation;
    const int bytesPerChannel = labelMode ? 2 : MeshingRun::BytesOfDataType(job->project.GetDataType());
    inputs.roiBox = {m_roiForMarchingCubes.first.x,  m_roiForMarchingCubes.first.y,  m_roiForMarchingCubes.first.z,
                     m_roiForMarchingCubes.second.x, m_roiForMarchingCubes.second.y, m_roiForMarchingCubes.second.z};
    inputs.rasterBox = job->enlargedBox;
    inputs.channel = job->channel;
    inputs.bytesPerChannel = bytesPerChannel;
    inputs.splitByID = labelMode;
    inputs.cullOnly = segmentation;
    inputs.maskType = job->maskType;
    // A failed classification leaves the raster zeroed (and logged): the
    // block then adds nothing, and the run still counts it off.
    // Without a mask the program reads an empty texture.
    if (job->maskTexture.GetTextureID() == 0)
        job->maskTexture.Reset();
    if (job->program)
        MarchingCubes::ClassifyRasterOnGPU(job->raster, *job->program, job->maskTexture, inputs);

    auto extract = std::make_shared<MeshRaster::ExtractJob>();
    extract->manager = this;
    extract->raster = std::move(job->raster);
    extract->ids = job->ids;
    extract->project = job->project;
    extract->cellRange = MarchingCubes::RangeWithinVolume(job->cellRange, job->rasterOffset,
                                                          glm::min(job->gridSize, job->settings.volumeVoxels));
    extract->rasterOffset = job->rasterOffset;
    extract->gridSize = job->gridSize;
    extract->baseName = job->baseName;
    extract->meshSet = job->meshSet;
    extract->channelByteOffset = job->channel * bytesPerChannel;
    extract->labels = labelMode;
    extract->settings = job->settings;
    m_classifyNs += MeshingRun::ElapsedNs(start);
    m_pool->AddTask([this, extract](std::function<void()>&) { ExtractRasterJob(*extract); });
}

// --- extraction and merge ------------------------------------------------------

void MeshManager::ExtractRasterJob(MeshRaster::ExtractJob& job)
{
    MeshingRun::Clock::time_point start = MeshingRun::Clock::now();
    const bool positive = MeshingRun::PositiveMask();
    const bool segmentation = m_useSegmentation;
    const bool connected = job.settings.connectedComponents;
    if ((positive || segmentation) && !job.ids.empty() && !connected && job.labels) {
        MarchingCubes::ExtractRasterSurfacesByID(job.raster, job.cellRange, job.ids, job.rasterOffset, job.gridSize,
                                                 m_fragments);
    } else {
        job.ids = {1};
        MarchingCubes::ExtractRasterSurface(job.raster, job.cellRange, job.rasterOffset, job.gridSize, m_fragments,
                                            job.labels ? 0 : job.channelByteOffset, job.labels ? 2 : 1);
    }
    job.raster = Raster();
    m_extractNs += MeshingRun::ElapsedNs(start);

    int32_t unreadable = 0;
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        if (--m_pending != 1)
            return;
        // The run's last extraction is over.
        m_fragments.ReleaseSpares();
        unreadable = m_unreadableBlocks;
        if (unreadable > 0)
            m_meshingError = "Meshing failed: " + std::to_string(unreadable) + " block" +
                             (unreadable == 1 ? "" : "s") + " of the project could not be read (the first: " +
                             m_firstUnreadableBlock + "); no mesh is made";
    }
    if (m_stop.load(std::memory_order_relaxed))
        return;
    if (unreadable > 0) {
        // Said before the run ends, so whoever waits for the end has seen it.
        Print(LOG_ERROR, "%s.", GetMeshingError().c_str());
        AddPendingTasks(-1);
        return;
    }

    start = MeshingRun::Clock::now();
    bool found = false;
    const uint32_t slots = m_fragments.GetSlotCount();
    for (uint32_t label = 1; label <= slots && !found; ++label)
        found = m_fragments.GetFragmentCount(label) > 0;
    if (!found) {
        // Said before the run ends, so whoever waits for the end has seen it.
        Print(LOG_INFO, "No mesh was found.");
        m_mergeNs += MeshingRun::ElapsedNs(start);
        AddPendingTasks(-1);
        return;
    }

    Print(LOG_INFO, "merging per raster results");
    const int height = job.project.GetPyramidHeight();
    const int level = m_level;
    const float s = static_cast<float>(int64_t(1) << std::max(0, height - level));
    const float sz = job.project.GetTreeK() == 4 ? 1.0f : s;
    const glm::vec3 voxel = job.project.GetVoxelSize();
    const glm::mat4 scale = glm::scale(glm::mat4(1.0f), glm::vec3(s * voxel.x, s * voxel.y, sz * voxel.z));
    const unsigned smoothness = static_cast<unsigned>(std::max(0, m_smoothness.load()));

    auto queueMesh = [this, &job](MeshRaster::MeshJob meshJob) {
        meshJob.meshSet = job.meshSet;
        meshJob.manager = this;
        m_pool->AddTask([this, meshJob = std::move(meshJob)](std::function<void()>&) { CreateMeshJob(meshJob); });
    };
    auto assemble = [this, &job](bool components, uint32_t label) {
        return job.settings.simplify ? MarchingCubes::AssembleLabelMeshSimplified(m_fragments, components, label)
                                     : MarchingCubes::AssembleLabelMesh(m_fragments, components, label);
    };

    if (!connected) {
        AddPendingTasks(static_cast<int32_t>(job.ids.size()) - 1);
        // Every empty label gives its unit back before the first mesh job is
        // queued: the last mesh to arrive then sees the run end (and says
        // so), whatever the order the arrivals and this loop take.
        std::vector<MeshRaster::MeshJob> meshJobs;
        for (uint16_t id : job.ids) {
            std::shared_ptr<MCMesh> mesh = assemble(false, id);
            MarchingCubes::SmoothMesh(*mesh, smoothness);
            if (mesh->vertexCount == 0 || mesh->triangleCount == 0) {
                AddPendingTasks(-1);
                continue;
            }
            mesh->ComputeNormals();
            mesh->Transform(scale, true);
            MeshRaster::MeshJob meshJob;
            meshJob.mesh = std::move(mesh);
            meshJob.value = id;
            meshJob.name = job.baseName + "_" + std::to_string(id) + ".obj";
            meshJobs.push_back(std::move(meshJob));
        }
        for (MeshRaster::MeshJob& meshJob : meshJobs)
            queueMesh(std::move(meshJob));
    } else {
        std::shared_ptr<MCMesh> mesh = assemble(true, 1);
        MarchingCubes::SmoothMesh(*mesh, smoothness);
        mesh->ComputeNormals();
        mesh->Transform(scale, false);
        const int32_t count = static_cast<int32_t>(mesh->componentCount);
        AddPendingTasks(count - 1);
        auto parts = std::make_shared<std::vector<std::shared_ptr<MCMesh>>>(MarchingCubes::SplitComponents(*mesh));
        for (int32_t c = 0; c < count; ++c) {
            MeshRaster::MeshJob meshJob;
            meshJob.parts = parts;
            meshJob.value = c;
            meshJob.name = job.baseName + "_" + std::to_string(c) + ".obj";
            queueMesh(std::move(meshJob));
        }
    }
    m_mergeNs += MeshingRun::ElapsedNs(start);
}

// --- mesh jobs -----------------------------------------------------------------

void MeshManager::CreateMeshJob(const MeshRaster::MeshJob& job)
{
    const MeshingRun::Clock::time_point start = MeshingRun::Clock::now();
    const MCMesh* mesh = job.mesh.get();
    if (!mesh && job.parts && job.value >= 0 && static_cast<size_t>(job.value) < job.parts->size())
        mesh = (*job.parts)[static_cast<size_t>(job.value)].get();
    if (!mesh) {
        // A component the split did not return: its unit is released here.
        Print(LOG_ERROR, "Meshing: the mesh %s has no geometry; it is left out.", job.name.c_str());
        AddPendingTasks(-1);
        return;
    }
    std::shared_ptr<SurfaceMesh> surface = CreateSurfaceMesh(job.name, *mesh);
    m_mergeNs += MeshingRun::ElapsedNs(start);
    AddMesh(job.meshSet, job.name, std::move(surface), job.value);
}

std::shared_ptr<SurfaceMesh> MeshManager::CreateSurfaceMesh(const std::string& name, const MCMesh& mesh)
{
    auto surface = std::make_shared<SurfaceMesh>(name);
    surface->SetGeometry(mesh, m_stop);
    return surface;
}
