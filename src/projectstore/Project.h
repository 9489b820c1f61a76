// ProjectIO::Project: the value through which the rest of the system reaches
// one project — its blocks at every resolution level, its sizes and types,
// its cache, its conversion entry points, its database and its annotations.
//
// A handle shares one implementation (ProjectImplInterface): copies share the
// project, moving takes it over and leaves the source empty. The
// implementation lives until its last handle (and the last background task
// that locked it) lets go; its destructor finishes the files. Close stops the
// project's workers and empties this handle only.
//
// Every member but construction, copying, assignment, destruction and
// GetImplementation requires a non-empty handle (the caller's duty: a handle
// is empty only after Close or a move).
//
// Thread safety: the handle has no lock of its own; copies may live on
// several threads (the reference count is atomic). The block members may be
// called from several threads at once; the database members run on the
// caller's thread and follow the rules of ProjectMeta (one thread at a time).
#pragma once

// The implementation, the database accessor, the header and the coordinate
// frame are only named here: this header is included almost everywhere,
// and they bring the database and the block file with them. Callers that
// use one include its header.
#include "projectstore/IncomingBlock.h"
#include "projectstore/ProjectTypes.h"

#include "foundation/IFile.h"
#include "foundation/MemoryReserver.h"
#include "foundation/Raster.h"

#include <glm/fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace SWCP {
struct Graph;
}

struct ProjectHeader;

namespace ProjectIO {

class CoordinateFrame;
class DBAccessor;
class ProjectImplInterface;

class Project {
public:
    // A new native project with a memory budget but no files (PS_INVALID);
    // CreateProject and OpenProject start from one.
    Project();
    // Shares the given implementation; nothing else happens.
    explicit Project(std::shared_ptr<ProjectImplInterface> implementation);
    Project(const Project&) = default;
    Project& operator=(const Project&) = default;
    Project(Project&& other) noexcept = default;
    Project& operator=(Project&& other) noexcept = default;
    ~Project() = default;

    // A default-constructed handle.
    static Project CreateTestProject();
    // A handle on a new, unopened Imaris-backed project (the implementation
    // registered as ProjectBackend kImarisBackend, ProjectIO.h) with its
    // memory budget; a bare default handle, logged, when no such backend is
    // registered.
    static Project CreateImaris();
    // A handle on a new, unopened MouseLight-backed project
    // (ProjectImplMouselight) with its memory budget.
    static Project CreateMouselight();

    // Stops the project's worker pool and input/output queue (queued work
    // that has not started is dropped), then drops this handle's reference.
    // Other handles keep the (stopped) project alive.
    void Close();

    // The shared implementation; empty after Close or a move.
    const std::shared_ptr<ProjectImplInterface>& GetImplementation() const { return m_impl; }

    // --- Blocks ---------------------------------------------------------------
    // The block when it is held in memory, otherwise an invalid Raster; with
    // `request` a block not held is loaded in the background (ask again
    // later). The predicate goes with that load and may cancel it.
    Raster GetBlock(int frame, int node, bool request);
    Raster GetBlock(int frame, int node, bool request, std::function<bool()> predicate);
    // Reads the block now; `keep` also puts it into the cache.
    Raster GetBlockSynchronous(int frame, int node, MemoryReservation reservation, bool keep);
    // See ProjectImplInterface::GetBlockPrefixSynchronous.
    Raster GetBlockPrefixSynchronous(int frame, int node, uint64_t prefixBytes, MemoryReservation reservation);
    bool AddBlock(Raster block, int frame, int node, MemoryReservation reservation, bool keep);
    // AddBlock for a block still being filled from its first byte on: it is
    // handed over once IncomingBlock::MarkWritten reaches its length, and
    // its packing may start on the bytes already final. Null when refused.
    std::shared_ptr<IncomingBlock> BeginBlock(Raster block, int frame, int node, MemoryReservation reservation,
                                              bool keep);
    // AddBlock of a block of zeros, which the project need not build: a
    // native project writes one packed record again under each node.
    bool AddZeroBlock(int frame, int node);
    // `frame` plays no part: the answer is per node.
    bool DoesBlockExist(int frame, int node);

    // --- Conversion -------------------------------------------------------------
    void Init(DataType dataType, Channels channels, glm::ivec3 blockSize, int frameCount, int pyramidHeight);
    void Wait();
    void FinilizeConversion();

    // --- Description --------------------------------------------------------------
    ProjectStatus GetStatus();
    MemoryReserver GetReserver();
    int GetFrameCount();
    int GetPyramidHeight();
    int GetTreeK();
    glm::ivec3 GetBlockSize();
    std::string GetProjectHash();
    Channels GetChannelCount();
    DataType GetDataType();
    SB::Path GetPathToVxgFile();
    std::string GetProjectName();
    glm::mat4 GetSWCTransform();
    glm::vec3 GetVoxelSize();
    // The physical size of the whole volume (voxel size applied), and its
    // size in voxels at full resolution.
    glm::vec3 GetProjectDimensions();
    glm::vec3 GetProjectDimensionsInUnitVoxels();

    // --- Live projects (ProjectImplInterface) -------------------------------------
    bool OverwriteHeader(const ProjectHeader& header);
    ProjectHeader GetHeader();
    bool RepeatTimepoint(int timepoint);

    // --- Cache budget ---------------------------------------------------------------
    uint64_t GetCacheSize();
    void SetMinCacheSize(uint64_t bytes);
    void SetMaxCacheSize(uint64_t bytes);
    uint64_t GetMaxCacheSize();

    // --- Database values ------------------------------------------------------------
    // A copy of the project's database handle (shares the open database and
    // its current experiment).
    DBAccessor GetDBAccessor();
    // "voxelUnit", "??" when missing; a Windows-1252 micro sign followed by
    // "m" comes back as the UTF-8 "μm".
    std::string GetVoxelUnit();
    void SetVoxelUnit(const std::string& unit);
    void SetVoxelSize(glm::vec3 voxelSize);
    // How the stored sample values map back to the source's own: source =
    // stored x scale + offset. Signed sources are stored as offset binary
    // (a 16-bit CT's -1000 as 31768: scale 1, offset -32768); (1, 0), also
    // for projects that record nothing, when the values are the source's.
    double GetSourceValueScale();
    double GetSourceValueOffset();
    double ToSourceValue(double stored);
    void SetSourceValueMapping(double scale, double offset);
    // The size in voxels of the data converted (the block tree's extent,
    // blocks x 2^levels, is rounded up from it); (0, 0, 0) for projects
    // that do not record it or have no open database.
    glm::ivec3 GetSourceSize();
    void SetSourceSize(glm::ivec3 size);
    // "creationTimestamp" (UTC, e.g. 2021-12-01T13:45:07Z); "" when missing
    // or when the project has no open database.
    std::string GetProjectCreationTime();
    void SetProjectCreationTime();
    float GetSampleWeight();
    void SetSampleWeight(float weight);
    uint64_t GetTotalGrayLevelEstimate(int channel);
    // The region ids of the current experiment, ascending (duplicates kept).
    std::vector<int> GetRoiIDList();
    // Stores the SHA-256 of the root block's voxel bytes as the block hash.
    // Gives up, logged, when the root block cannot be read in reasonable
    // time; does nothing for a project whose block size is (0, 0, 0).
    void CreateBlockHash();
    // Copies the active renderer, the palette and the render schemes of
    // `source` into this project's database.
    void CopyShaderSettingsFromProject(Project source);

    // --- Annotations needing the project's shape ---------------------------------
    // Masks are stored at the size of one block.
    bool SetMaskRaster(Raster mask, int id, const std::string& E);
    // The third argument is not used: the files count from the corner of the
    // project's block tree (its size in voxels), where voxel (0, 0, 0) is.
    bool ImportCountCSVFromVaa3D(const std::string& E, const std::string& path, glm::vec3 unused);
    bool ImportSkeletonSWCFromVaa3D(const std::string& E, const std::string& path, glm::vec3 unused);

    // --- Experiments -----------------------------------------------------------
    void DeleteExperiment(const std::string& name);
    void AddExperiment(const std::string& name);
    void SetExperiment(const std::string& name);
    bool CopyAnnotations(const std::string& family, const std::string& from, const std::string& to);
    bool CopyExperiment(const std::string& from, const std::string& to);
    std::string GetCurrentExperiment();
    std::vector<glm::vec4> GetCutplanes(const std::string& E);
    void SetCoordinateFrame(const ProjectIO::CoordinateFrame& frame);
    // The frame annotation files are read and written in (ProjectMeta).
    ProjectIO::CoordinateFrame GetCoordinateFrame();

    // --- Counting points -------------------------------------------------------
    int GetNumberOfCounts(const std::string& E);
    void DeleteCounts(const std::string& E);
    bool ExportCountJSON(const std::string& E, const std::string& path);
    bool ExportCountCSV(const std::string& E, const std::string& path);
    bool ImportCountJSON(const std::string& E, const std::string& path);
    bool ImportCountCSV(const std::string& E, const std::string& path);
    bool ImportCountLists(const std::vector<std::vector<glm::vec3>>& lists);

    // --- Onion series and traces -----------------------------------------------
    int GetNumberOfOnionSeries(const std::string& E);
    void DeleteOnionSeries(const std::string& E);
    bool ExportOnionSeriesCSV(const std::string& E, const std::string& path);
    bool ImportOnionSeriesCSV(const std::string& E, const std::string& path);
    int GetNumberOfTraces(const std::string& E);
    void DeleteTraces(const std::string& E);
    bool ExportTraceJSON(const std::string& E, const std::string& path);
    bool ExportTraceCSV(const std::string& E, const std::string& path);
    bool ImportTraceJSON(const std::string& E, const std::string& path);
    bool ImportTraceCSV(const std::string& E, const std::string& path);

    // --- Measurements ----------------------------------------------------------
    int GetNumberOfMeasurements(const std::string& E);
    void DeleteMeasurements(const std::string& E);
    bool ExportMeasurementJSON(const std::string& E, const std::string& path);
    bool ExportMeasurementCSV(const std::string& E, const std::string& path);
    bool ImportMeasurementJSON(const std::string& E, const std::string& path);
    bool ImportMeasurementCSV(const std::string& E, const std::string& path);

    // --- Skeletons -------------------------------------------------------------
    int GetNumberOfSkeletonNodes(const std::string& E);
    void DeleteSkeletons(const std::string& E);
    bool ExportSkeletonHOC(const std::string& E, const std::string& path);
    bool ExportSkeletonSWC(const std::string& E, const std::string& path);
    bool ExportSkeletonCSV(const std::string& E, const std::string& path);
    bool ExportAdjacencyListCSV(const std::string& E, const std::string& path);
    bool ImportSkeletonSWC(const std::string& E, const std::vector<std::string>& paths);
    bool ImportSkeletonHOC(const std::string& E, const std::vector<std::string>& paths);
    bool ImportSWCGraph(const SWCP::Graph& graph);

    // --- Meshes, tags and mesh review ------------------------------------------
    bool ImportMeshOBJs(const std::string& E, const std::string& paths);
    bool ImportMeshOBJsSync(const std::string& E, const std::vector<SB::Path>& paths);
    bool ExportMeshOBJs(const std::string& E, const std::string& names, const std::string& paths);
    void CancelMeshIO();
    float GetMeshIOPercentage();
    std::string GetMeshIOName();
    std::pair<int, int> GetMeshIOItemizedProgress();
    std::map<std::string, std::pair<int, int>> GetMeshNamesAndSizes(const std::string& E);
    void DeleteMeshByName(const std::string& E, const std::string& name);
    void RenameMesh(const std::string& E, const std::string& oldName, const std::string& newName);
    void DeleteAllMeshes(const std::string& E);
    bool SetMeshColor(const std::string& E, const std::string& name, int color);
    bool RandomizeMeshColors(const std::string& E);
    std::map<std::string, int> GetMeshColors(const std::string& E);
    std::vector<std::string> GetTags(const std::string& E);
    bool CreateTag(const std::string& E, const std::string& tag);
    bool DeleteTag(const std::string& E, const std::string& tag);
    bool AddTagToMesh(const std::string& E, const std::string& tag, const std::string& mesh);
    bool RemoveTagFromMesh(const std::string& E, const std::string& tag, const std::string& mesh);
    std::vector<std::string> GetMeshTags(const std::string& E, const std::string& mesh);
    void SetTagOpacity(const std::string& E, const std::string& tag, float opacity);
    bool ExportMeshReviewJSON(const std::string& E, const std::string& path);
    bool ImportMeshReviewJSON(const std::string& E, const std::string& path);

    // --- Remote volume, labels, citation, multivariate data, regions -----------
    bool SetDVIDFields(const std::string& E, const std::string& server, const std::string& uuid,
                       const std::string& dataTypeName);
    std::string GetDVIDServer(const std::string& E);
    std::string GetDVIDUUID(const std::string& E);
    std::string GetDVIDDataTypeName(const std::string& E);
    bool CreateLabel(const std::string& E, const std::string& label);
    bool DeleteLabel(const std::string& E, const std::string& label);
    std::vector<std::string> GetLabels(const std::string& E);
    void SetCitation(const std::string& text);
    std::string GetCitation();
    int GetNumberOfMVDPoints(const std::string& E);
    bool ImportMultivariateDataCSV(const std::string& E, const std::string& path);
    void DeleteMultivariateData(const std::string& E);
    glm::vec3 GetMinROIPoint(const std::string& E, int id = 1);
    glm::vec3 GetMaxROIPoint(const std::string& E, int id = 1);
    void SetAcquisitionCoordinate(const glm::vec3& coordinate);
    glm::vec3 GetAcquisitionCoordinate();
    Raster GetMaskRaster(const std::string& E, const glm::ivec3& size, int id);
    Raster GetStoredMaskRaster(const std::string& E, int id);
    std::string GetBlockHash();

    // --- Live acquisition ------------------------------------------------------
    void SetLiveAcquisitionDirectory(const std::string& path);
    std::string GetLiveAcquisitionDirectory();
    void SetLiveFilesPerImage(int count);
    int GetLiveFilesPerImage();
private:
    std::shared_ptr<ProjectImplInterface> m_impl;
};

} // namespace ProjectIO
