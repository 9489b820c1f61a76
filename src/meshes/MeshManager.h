// MeshManager: the per-project owner of everything about surface meshes that
// is not drawing: the private worker pool and the count of outstanding mesh
// work, the one input/output thread that writes stored meshes as OBJ files
// or imports mesh files into the project database, the mesh tags and tag
// opacities of the current experiment, the global surface opacity, the
// stored and new meshes' colours, the hovered and selected meshes, the mesh
// selector's label texture and the meshing options.
//
// Ownership: held by shared pointer (a project's own manager, or the
// short-lived one of a host export or import). Destruction joins the
// input/output thread (CancelIO first makes that wait short), then sets the
// stop flag and stops the pool: queued work is dropped, running work is
// waited for and kept completions are discarded.
//
// Thread safety: InjectDB, the plain accessors, Update and the start of an
// export or import belong to the application thread. The progress getters
// and CancelIO may be called from any thread while the input/output thread
// runs; starting an export or import waits for the previous one. The
// pending count, both colour tables and the tag table are guarded by
// m_pendingMutex and may be used from the pool's workers; AddMesh may be
// called from a worker too.
#pragma once

#include "meshes/MeshFragmentStore.h"
#include "meshes/MeshTag.h"

#include "foundation/TaskManager.h"

#include "projectstore/AnnotationServices.h"
#include "projectstore/DBAccessor.h"

#include <glm/vec3.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

class IMeshCore;
class MeshSet;
class Raster;
class SurfaceMesh;
class VoxelProject;
struct MCMesh;

namespace MeshRaster {
struct RasterJob;
struct ClassifyJob;
struct ExtractJob;
struct MeshJob;
}

namespace ProjectIO {
class Project;
struct MeshMaterialRecord;
}

namespace SB {
class Shader;
class SharedGLContext;
class Texture;
}

class MeshManager : public ProjectIO::IMeshIO {
public:
    // How the last export or import ended.
    enum class IOState : int { Idle, Running, Succeeded, Failed, Cancelled };

    MeshManager();
    ~MeshManager() override;

    MeshManager(const MeshManager&) = delete;
    MeshManager& operator=(const MeshManager&) = delete;

    // The application as the meshes see it, given once by the owning
    // project; null in the short-lived managers of a host export or import.
    void SetCore(IMeshCore* core) { m_core = core; }
    IMeshCore* GetCore() const { return m_core; }

    // The owning project's per-frame step, on the application thread: runs
    // the completions that the pool's jobs left, finishes the waiting loads
    // within the load budget (SetLoadFrameBudget); while the world state is
    // driven by a session or a playback, takes its tag opacities and global
    // opacity (the current mesh set recomputes its opacities only when one
    // of them changed); then clears both hovered meshes (the tools hover
    // again while they update).
    void Update();
    int GetUpdateCount() const { return m_updateCount; }

    // --- Background work ---
    // The private pool; its jobs' completions run in Update.
    TaskManager& GetPool() { return *m_pool; }
    // Set while the manager is destroyed: jobs that see it return early.
    const std::atomic<bool>& GetStopFlag() const { return m_stop; }
    // True while outstanding mesh work is counted.
    bool GetHasRunningTasks() const;
    // Adds to the outstanding work (a negative amount removes).
    void AddPendingTasks(int32_t amount);
    int32_t GetPendingTasks() const;

    // --- Colours, opacities and tags of a mesh ---
    // The display colour, 0 to 1: the stored colour, else the new mesh's
    // palette colour, else grey 0.8 (recorded as the stored colour, so the
    // next call gives the same). Holds m_pendingMutex: any thread.
    glm::vec3 GetMeshColor(const std::shared_ptr<SurfaceMesh>& mesh);
    // The display opacity: the global opacity lowered to the least opaque
    // of the mesh's tags ("useHighestMeshTagOpacity" false) or raised to the
    // most opaque (true; read for every tag), never above 1. A tag without
    // an opacity gets 1.
    float GetMeshOpacity(const std::shared_ptr<SurfaceMesh>& mesh);
    // The mesh's stored tag names ("meshSpecificTags::" + name).
    std::vector<std::string> GetMeshSpecificTags(const std::shared_ptr<SurfaceMesh>& mesh) const;
    // Colour tables by mesh name, 0 to 255 per channel.
    void SetStoredMeshColor(const std::string& name, const glm::vec3& colour);
    void SetNewMeshColor(const std::string& name, const glm::vec3& colour);
    std::unordered_map<std::string, glm::vec3> GetNewMeshColors() const;
    // Forgets the colours of the meshes made since the project opened.
    void ClearNewMeshColors();

    // --- Hovered and selected meshes, the selector's label ---
    // hand 0 right, 1 left; null when none. Hand h is kept in entry h with
    // its low bit flipped. Hovering switches the highlight of the hand's
    // previous mesh off (unless it is the selected one) and the new mesh's
    // on; selecting switches the previous selection's off, even while it is
    // hovered, and the new one's on.
    std::shared_ptr<SurfaceMesh> GetHoveredMesh(int hand) const;
    void SetHoveredMesh(std::shared_ptr<SurfaceMesh> mesh, int hand);
    std::shared_ptr<SurfaceMesh> GetSelectedMesh() const { return m_selectedMesh; }
    void SetSelectedMesh(std::shared_ptr<SurfaceMesh> mesh);
    std::shared_ptr<SB::Texture> GetLabelTexture() const { return m_labelTexture; }
    void SetLabelTexture(std::shared_ptr<SB::Texture> texture) { m_labelTexture = std::move(texture); }
    std::pair<int32_t, int32_t> GetLabelSize() const { return m_labelSize; }
    void SetLabelSize(int32_t width, int32_t height) { m_labelSize = {width, height}; }

    // --- Stored transforms and records ---
    // "meshTransform" (the set's user transform) and "meshTransform::" name
    // of the current experiment; nothing without a database.
    void SaveMeshSetTransform(const glm::mat4& transform);
    void SaveMeshTransform(const glm::mat4& transform, const std::string& name);
    // Deletes the seven per-mesh records of the name in the current
    // experiment; nothing for an empty name or without a database.
    void DeleteMeshRecords(const std::string& name);

    // Asks the mesh selector menus (right-hand, left-hand tool) to rebuild
    // their lists; each menu clears its own flag once it has.
    void SetAreMeshListsDirty(bool right, bool left) { m_meshListsDirty = {right, left}; }
    std::pair<bool, bool> GetAreMeshListsDirty() const { return m_meshListsDirty; }

    // Attaches to a project's database and loads the experiment's tags
    // ("meshTags") and their opacities ("tagOpacities::", default 1).
    // Entries of tags no longer listed stay.
    void InjectDB(ProjectIO::DBAccessor db) override;

    // --- Input/output thread ------------------------------------------------

    // Waits for the previous export or import, then writes mesh names[i] of
    // the database to paths[i] (extension replaced by ".obj") on the thread
    // and returns at once.
    // A thread that cannot be started raises std::system_error from
    // StartExport and StartImport (the state is then Failed); the host's
    // ExportOBJs and ImportMeshesAsync log it instead.
    void ExportOBJs(const std::vector<std::string>& meshNames, const std::vector<SB::Path>& paths) override;
    void StartExport(std::vector<std::string> meshNames, std::vector<SB::Path> paths);
    // Waits for the previous export or import, then runs ImportMeshes on the
    // thread and returns at once.
    void ImportMeshesAsync(const std::vector<SB::Path>& paths) override;
    void StartImport(std::vector<SB::Path> paths);

    // The export body: true when every mesh was written completely. A mesh
    // that is missing or damaged, or a file that cannot be written, is
    // logged and makes the result false; an incomplete file is removed.
    bool ExportMeshes(const std::vector<std::string>& meshNames, const std::vector<SB::Path>& paths);
    // The import body, on the caller's thread: imports each file by its
    // extension (".obj" and ".ng" in this build) into mesh records named
    // after the file, any ':' of the name made '_'. True when every file was imported; false after a cancel (noticed
    // between files) or when any file failed (each is logged, and the others
    // are still imported).
    bool ImportMeshes(const std::vector<SB::Path>& paths) override;

    // Asks the running export or import to stop.
    void CancelIO() override;
    // Progress of the running or last export or import in percent: 100 once
    // it has ended, whether it succeeded, failed or was cancelled.
    float GetIOPercentage() const override;
    // The file name being exported or imported.
    std::string GetIOName() const override;
    std::string GetIOFileName() const { return GetIOName(); }
    // (files begun, file count).
    std::pair<int, int> GetIOItemizedProgress() const override;
    IOState GetIOState() const { return static_cast<IOState>(m_ioState.load()); }
    // Blocks until the input/output thread (if any) has ended.
    void WaitForIO();

    // --- Tags ---------------------------------------------------------------

    // The tag table is shared with the load jobs: both take m_pendingMutex.
    std::map<std::string, std::shared_ptr<MeshTag>> GetTags() const;
    // Adds the tag under its name, or replaces the one of that name (what
    // the meshing pipeline does for the tags it makes).
    void SetTag(std::shared_ptr<MeshTag> tag);
    std::map<std::string, float> GetTagOpacities() const { return m_tagOpacities; }
    // The opacity of every surface (1 until set); the setter also shares
    // it with the multiplayer client. The meshes' opacities are not
    // recomputed: the caller asks the mesh set (MeshSet::UpdateMeshValues).
    float GetGlobalOpacity() const { return m_globalOpacity; }
    void SetGlobalOpacity(float opacity);
    // Sets one tag's opacity, stores it ("tagOpacities::" + tag) when
    // `persist`, and shares the whole tag opacity map with the multiplayer
    // client.
    void SetTagOpacity(const std::string& tag, float opacity, bool persist);

    // --- Meshing from masks ---
    // One meshing request as CreateMeshes took it: mesh set, project, the
    // "Mask" program with its block-independent uniforms set, the ids and
    // the time point.
    struct MeshingRequest {
        std::shared_ptr<MeshSet> meshSet;
        VoxelProject* project = nullptr;
        SB::Shader* program = nullptr;
        std::vector<uint16_t> ids;
        int32_t frame = 0;
    };
    // Meshes the current box (SetRoiForMarchingCubes) of the main project,
    // or of the attached one when the set is attached, read through the
    // core's meshing source: picks the octree level, queues one raster job
    // per block of that level meeting the box (read with its far borders on
    // the pool, classified by `program` on the application thread in Update,
    // extracted on the pool), and the last extraction welds the fragments
    // into one mesh per id (or per connected component), in physical units,
    // that reach the set as new meshes named "<project>_<date-time>_<id>.obj".
    // The run counts as pending work until its last mesh has arrived.
    // Nothing happens, silently, for an empty id list while "positiveMask" is
    // on. Refused with a logged message, before anything is counted: a box
    // wholly outside the volume, no mesh set, no program, or no project
    // behind the core. `project` is only recorded; the blocks come from the
    // core's source.
    void CreateMeshes(std::shared_ptr<MeshSet> meshSet, VoxelProject* project, SB::Shader* program,
                      std::vector<uint16_t> ids, int32_t frame);
    // The requests runs were started for, oldest first.
    const std::vector<MeshingRequest>& GetMeshingRequests() const { return m_meshingRequests; }
    // The level and edge (in unit-volume coordinates) of the blocks the last
    // run meshed.
    int32_t GetMeshingLevel() const { return m_level; }
    float GetNodeScale() const { return m_nodeScale; }
    // The blocks the last request queued, in queue order.
    std::vector<int32_t> GetQueuedRasters() const;
    // The first name of the form projectName (':' made '_') + "_" +
    // dateTime, with "-2", "-3", ... appended, under which no mesh of the set
    // (present, awaited or announced) and none stored in the database is
    // named "<base>_...". Application thread.
    std::string MakeMeshBaseName(const std::string& projectName, const std::string& dateTime,
                                 const MeshSet* meshSet) const;
    // Summed times of the last run's stages, in seconds: block reads (with
    // borders), GPU classification, extraction, and the merge with its
    // mesh building. Any thread.
    struct MeshingTimes {
        double read = 0.0;
        double classify = 0.0;
        double extract = 0.0;
        double merge = 0.0;
    };
    MeshingTimes GetMeshingTimes() const;
    // Why the last run made no mesh although its blocks held some: a block
    // (or a border of one) that could not be read fails the whole run, since
    // meshes cut where data are missing would pass for whole ones. Empty
    // while a run goes on and after one that could read every block. Any
    // thread.
    std::string GetMeshingError() const;

    // The chain's steps, public for the tests that drive a step alone. The
    // records are built by CreateMeshes and the steps before.
    // Pool: reads the block and its far borders, leaves the classification
    // as the completion.
    void LoadRasterJob(const MeshRaster::RasterJob& job, std::function<void()>& completion);
    // The region `slabSize` at the origin of the block next to `block` in
    // `direction` (LinearOctree codes); zeros of the project's type where
    // there is none.
    Raster ReadNeighbourBlock(ProjectIO::Project& project, int32_t block, int direction, int32_t frame,
                              const glm::ivec3& slabSize);
    // Counts a block the current run could not read (it then fails).
    void NoteUnreadableBlock(int32_t frame, int32_t block);
    // Application thread: classifies on the GPU and queues the extraction.
    void ClassifyRasterJob(std::shared_ptr<MeshRaster::ClassifyJob> job);
    // Pool: extracts the fragments; the last one merges them.
    void ExtractRasterJob(MeshRaster::ExtractJob& job);
    // Pool: builds the surface mesh and hands it to the set.
    void CreateMeshJob(const MeshRaster::MeshJob& job);
    std::shared_ptr<SurfaceMesh> CreateSurfaceMesh(const std::string& name, const MCMesh& mesh);

    // The fragments of the current meshing run, per label; the run resets
    // it before its raster jobs are queued (it guards itself).
    MeshFragmentStore& GetFragments() { return m_fragments; }
    // The channel the marching cubes read; 0 until chosen. Read again by
    // each job of a run, as are the segmentation switch and "positiveMask".
    int GetMeshingChannel() const { return m_meshingChannel; }
    void SetMeshingChannel(int channel) { m_meshingChannel = channel; }
    void SetUseSegmentation(bool use) { m_useSegmentation = use; }
    bool GetUseSegmentation() const { return m_useSegmentation; }
    // Extra octree depth below the box's node, and smoothing passes. A run
    // leaves the level it meshed here, which the next run takes as its
    // depth unless it is set again.
    void SetMeshingDepth(int32_t depth) { m_level = depth; }
    int32_t GetMeshingDepth() const { return m_level; }
    void SetMeshingSmoothness(int32_t passes) { m_smoothness = passes; }
    int32_t GetMeshingSmoothness() const { return m_smoothness; }
    // The box to mesh, normalised to the data box (minimum, maximum).
    void SetRoiForMarchingCubes(const std::pair<glm::vec3, glm::vec3>& box) { m_roiForMarchingCubes = box; }
    std::pair<glm::vec3, glm::vec3> GetRoiForMarchingCubes() const { return m_roiForMarchingCubes; }
    // The mesh-by-intensity request the ROI tool shows.
    void SetIntensityMeshFlag(bool flag) { m_intensityMeshFlag = flag; }
    bool GetIntensityMeshFlag() const { return m_intensityMeshFlag; }

    // --- Opening ---
    // Loads the stored transform of the whole set ("meshTransform" of the
    // current experiment; identity when missing) into `meshSet`, and
    // announces the stored meshes: those with a box record, with their
    // boxes, or (a project stored before box records existed) every mesh
    // record's name.
    void LoadMeshes(MeshSet& meshSet);
    // Loads the stored colours, the set's transform and the mesh sizes of
    // the current experiment (`experiment` is not consulted), gives every
    // announced mesh without a colour grey (220, 220, 220), then queues one
    // load job per announced mesh. Each job reads and checks the mesh record
    // (an absent or refused one is skipped), its tags, writes the size and
    // box records a mesh stored before them lacks, and reads its material
    // and its stored transform, and uploads the mesh (freeing the CPU
    // arrays) through a context sharing the application's where there is
    // one (SetUploadOnWorkers); its completion in Update, which reads
    // nothing more from the database, gives the mesh its material texture,
    // uploads it if the job could not, and adds it to the set. A set held by a shared pointer is kept alive by its jobs;
    // one that is not must outlive them.
    void LoadMeshAttributes(MeshSet& meshSet, const std::string& experiment);
    int GetLoadAttributesCount() const { return m_loadAttributesCount; }
    // The application-thread time one Update may spend finishing loads
    // (upload and arrival); at least one load is finished per frame while
    // any waits. Loads that do not fit wait for the next frame, so a
    // project's opening does not stall the frames. Application thread.
    void SetLoadFrameBudget(std::chrono::microseconds budget) { m_loadFrameBudget = budget; }
    std::chrono::microseconds GetLoadFrameBudget() const { return m_loadFrameBudget; }
    // Whether the load jobs upload their meshes on the pool, through a
    // context sharing the application's (SB::MakeSharedGLContext), so that
    // a completion only adds the mesh; on by default. A job that finds the
    // context taken leaves its upload to the completion, as all do when
    // this is off or no such context can be made. Set before
    // LoadMeshAttributes. Application thread.
    void SetUploadOnWorkers(bool on) { m_uploadOnWorkers = on; }
    // How many sharing contexts the load jobs upload through: 1, or 0
    // before the first load and without one.
    size_t GetUploadContextCount() const { return m_uploadContexts.size(); }
    // Loads whose job has ended and that wait for an Update. Any thread.
    size_t GetWaitingLoadCount() const;
    // The stored (vertex count, triangle count) by mesh name.
    std::unordered_map<std::string, std::pair<int32_t, int32_t>> GetMeshSizes() const { return m_meshMeta; }
    // The names the load jobs were queued for, in order.
    std::vector<std::string> GetQueuedLoadNames() const;

private:
    void StartThread(std::function<void()> body);
    void SetIOName(const std::string& name);
    void BeginIO(int32_t itemCount);
    void EndIO(IOState state);
    // After every written line: false when a cancel was asked for.
    bool ExportProgressStep();
    // One load job's body on a pool worker; hands the mesh to the waiting
    // loads (finished by FinishMeshLoad in Update) unless the record is
    // absent or refused or the manager stops.
    void LoadMeshJob(const std::shared_ptr<MeshSet>& meshSet, const std::string& entry, const std::string& name,
                     bool hasSizes, std::function<void()>& completion);

    ProjectIO::DBAccessor m_db;
    IMeshCore* m_core = nullptr;

    // Written by the input/output thread, read by any thread (the relaxed
    // ordering of the plain atomic operations is enough for progress).
    std::atomic<float> m_ioPercentage{0.0f};
    mutable std::mutex m_ioNameMutex;
    std::string m_ioFileName; // guarded by m_ioNameMutex
    std::atomic<int32_t> m_ioItemCount{0};
    std::atomic<int32_t> m_ioItemIndex{0};
    std::atomic<int64_t> m_ioTotalUnits{0};
    std::atomic<int64_t> m_ioDoneUnits{0};
    std::atomic<bool> m_ioCancel{false};
    std::atomic<int> m_ioState{static_cast<int>(IOState::Idle)};
    std::mutex m_ioThreadMutex; // serialises starting and joining
    std::thread m_ioThread;     // guarded by m_ioThreadMutex

    std::map<std::string, float> m_tagOpacities;
    std::map<std::string, std::shared_ptr<MeshTag>> m_tags; // guarded by m_pendingMutex
    float m_globalOpacity = 1.0f;
    std::shared_ptr<SurfaceMesh> m_hoveredMesh[2];
    std::shared_ptr<SurfaceMesh> m_selectedMesh;
    std::shared_ptr<SB::Texture> m_labelTexture;
    std::pair<int32_t, int32_t> m_labelSize{0, 0};
    std::pair<bool, bool> m_meshListsDirty{true, true};
    std::atomic<bool> m_stop{false};
    std::unordered_map<std::string, glm::vec3> m_meshColors;    // guarded by m_pendingMutex
    std::unordered_map<std::string, glm::vec3> m_newMeshColors; // guarded by m_pendingMutex
    std::unordered_map<std::string, std::pair<int32_t, int32_t>> m_meshMeta;
    std::vector<std::string> m_queuedLoadNames; // guarded by m_pendingMutex
    std::unique_ptr<TaskManager> m_pool;
    mutable std::mutex m_pendingMutex;
    int32_t m_pending = 0; // guarded by m_pendingMutex

    // --- Meshing from masks ---
    // Sampled once per request, on the application thread; the jobs get
    // them in their records.
    bool m_connectedComponents = false;
    bool m_simplify = false;
    // Set on the application thread, read by the jobs as they run.
    std::atomic<bool> m_useSegmentation{false};
    std::atomic<int> m_meshingChannel{0};
    std::atomic<int32_t> m_level{0};
    std::atomic<int32_t> m_smoothness{0};
    bool m_intensityMeshFlag = false;
    std::pair<glm::vec3, glm::vec3> m_roiForMarchingCubes{glm::vec3(0.0f), glm::vec3(1.0f)};
    float m_nodeScale = 0.0f;
    std::vector<MeshingRequest> m_meshingRequests;
    std::vector<int32_t> m_queuedRasters;
    MeshFragmentStore m_fragments;
    // Stage times of the current run in nanoseconds.
    std::atomic<int64_t> m_readNs{0};
    std::atomic<int64_t> m_classifyNs{0};
    std::atomic<int64_t> m_extractNs{0};
    std::atomic<int64_t> m_mergeNs{0};
    // The current run's blocks that could not be read, and the first one's
    // words; guarded by m_pendingMutex.
    int32_t m_unreadableBlocks = 0;
    std::string m_firstUnreadableBlock;
    std::string m_meshingError; // guarded by m_pendingMutex

    int m_updateCount = 0;
    int m_loadAttributesCount = 0;

    // A load whose job has ended, waiting for the application thread.
    struct FinishedLoad {
        std::shared_ptr<MeshSet> meshSet;
        std::shared_ptr<SurfaceMesh> mesh;
        std::string entry;
        std::shared_ptr<ProjectIO::MeshMaterialRecord> material;
    };
    // Finishes waiting loads, oldest first, within the frame's budget.
    void FinishWaitingLoads();
    // Written by the load jobs, taken by Update; dropped unfinished when
    // the manager is destroyed.
    mutable std::mutex m_finishedMutex;
    std::deque<FinishedLoad> m_finishedLoads; // guarded by m_finishedMutex
    // A few milliseconds: well inside a desktop frame, and most of a load's
    // meshes still arrive in the frames the jobs take anyway.
    std::chrono::microseconds m_loadFrameBudget{4000};

    // The context sharing the application's on which the load jobs upload
    // their meshes: made on the application thread at the first load with
    // meshes; none where the application offers no sharing context. A job
    // holds it for the length of its upload; a job that finds it taken (or
    // none) leaves its upload to the completion. Ended after the pool has
    // stopped.
    bool UploadOnWorker(SurfaceMesh& mesh);
    void MakeUploadContexts();
    bool m_uploadOnWorkers = true;
    bool m_uploadContextsMade = false;
    std::vector<std::unique_ptr<SB::SharedGLContext>> m_uploadContexts;
    std::mutex m_uploadMutex;
    std::vector<SB::SharedGLContext*> m_freeUploadContexts; // guarded by m_uploadMutex

public:
    // --- Mesh work queue ---
    // Hands a newly built mesh to `meshSet` (announced at once with its box;
    // callable from a worker) and queues its delivery: on the application
    // thread, in Update, the mesh gets the palette colour of `value`, is
    // uploaded keeping its CPU arrays, joins the set as a new (unsaved) mesh
    // and releases one unit of pending work. The caller adds that unit with
    // AddPendingTasks beforehand.
    void AddMesh(const std::shared_ptr<MeshSet>& meshSet, const std::string& name, std::shared_ptr<SurfaceMesh> mesh,
                 int32_t value);
    // Stores the set's new meshes in the project on the pool: the last
    // unsaved-count meshes of the set's order that are still flagged new,
    // each with its colour ((100, 100, 100) when it has none) and the
    // identity. Holds one unit of pending work until the saves are queued,
    // and one per mesh it considers; a set without unsaved meshes queues
    // nothing. Once every save of a batch that saved a
    // mesh has ended, the set's unsaved count is set to 0, the new meshes'
    // colours are forgotten and "New meshes have been saved." is logged,
    // exactly once per batch (a batch that saved nothing changes neither).
    void SaveMeshSet(const std::shared_ptr<MeshSet>& meshSet);
    // Clears the new flag of every mesh that still has it, in the same
    // locked step in which a save batch takes its meshes, so that each new
    // mesh goes either to a save or to the caller, never to both. Entry i
    // is true when meshes[i] was taken here. Any thread.
    std::vector<bool> TakePendingFlags(const std::vector<std::shared_ptr<SurfaceMesh>>& meshes);
    // The sets SaveMeshSet was asked to store, oldest first; not kept alive.
    const std::vector<std::weak_ptr<MeshSet>>& GetSavedMeshSets() const { return m_savedMeshSets; }
    // Replaces the material records of `targets` by a copy of `source`'s;
    // nothing when the source has no material image or the manager stops.
    // On the caller's thread.
    void CopyMaterialRecord(const std::string& source, const std::vector<std::string>& targets);

private:
    // One save batch's outstanding work, guarded by m_pendingMutex: the
    // batch job's own hold plus one per queued save.
    struct SaveBatch {
        std::shared_ptr<MeshSet> meshSet;
        int32_t outstanding = 1;
        int32_t saved = 0;
        int32_t failed = 0;
    };
    void DeliverMeshJob(const std::shared_ptr<MeshSet>& meshSet, const std::string& name,
                        const std::shared_ptr<SurfaceMesh>& mesh, int32_t value, std::function<void()>& completion);
    void PushMeshToVideoMemory(MeshSet& meshSet, const std::string& name, const std::shared_ptr<SurfaceMesh>& mesh,
                               int32_t value);
    void SaveNewMeshesJob(const std::shared_ptr<SaveBatch>& batch, const std::vector<std::shared_ptr<SurfaceMesh>>& meshes,
                          uint64_t unsavedCount);
    void SaveMeshJob(const std::shared_ptr<SaveBatch>& batch, const std::shared_ptr<SurfaceMesh>& mesh,
                     const std::string& name);
    // Releases one hold of the batch; the last release of a batch that
    // saved a mesh performs the end-of-batch step.
    void ReleaseSaveBatch(const std::shared_ptr<SaveBatch>& batch);
    void FinishMeshLoad(MeshSet& meshSet, const std::shared_ptr<SurfaceMesh>& mesh, const std::string& entry,
                        const ProjectIO::MeshMaterialRecord& material);

    std::vector<std::weak_ptr<MeshSet>> m_savedMeshSets;
};
