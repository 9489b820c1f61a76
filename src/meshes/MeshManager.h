// MeshManager: the surface meshes of one project as far as they live outside
// the scene: the mesh tags and tag opacities of the current experiment, and
// the one input/output thread that writes stored meshes as OBJ files or
// imports mesh files into the project database.
//
// Ownership: held by shared pointer (a project's own manager, or the
// short-lived one of a host export or import). The destructor waits for the
// input/output thread to end; CancelIO first makes that wait short.
//
// Thread safety: InjectDB, the tag accessors and the start of an export or
// import belong to one owning thread. The progress getters and CancelIO may
// be called from any thread while the input/output thread runs. Starting an
// export or import waits for the previous one to finish.
#pragma once

#include "meshes/MeshTag.h"

#include "projectstore/AnnotationServices.h"
#include "projectstore/DBAccessor.h"

#include <glm/vec3.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class IProjectCore;
class MeshSet;
class VoxelProject;

namespace SB {
class Shader;
}

class MeshManager : public ProjectIO::IMeshIO {
public:
    // How the last export or import ended.
    enum class IOState : int { Idle, Running, Succeeded, Failed, Cancelled };

    MeshManager();
    ~MeshManager() override;

    MeshManager(const MeshManager&) = delete;
    MeshManager& operator=(const MeshManager&) = delete;

    // The application core, given once by the owning project; null in the
    // short-lived managers of a host export or import.
    void SetCore(IProjectCore* core) { m_core = core; }
    IProjectCore* GetCore() const { return m_core; }

    // The owning project's per-frame step, on its thread. The meshing jobs
    // whose completions it would run, and the opacities it would bring in
    // line with the shared world state, come with the meshing pipeline; for
    // now it only counts its calls.
    void Update() { ++m_updateCount; }
    int GetUpdateCount() const { return m_updateCount; }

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
    // extension (".obj" in this build) into mesh records named after the
    // file. True when every file was imported; false after a cancel (noticed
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

    std::map<std::string, std::shared_ptr<MeshTag>> GetTags() const { return m_tags; }
    // Adds the tag under its name, or replaces the one of that name (what
    // the meshing pipeline does for the tags it makes).
    void SetTag(std::shared_ptr<MeshTag> tag)
    {
        if (tag)
            m_tags[tag->name] = std::move(tag);
    }
    std::map<std::string, float> GetTagOpacities() const { return m_tagOpacities; }
    // The opacity of every surface (1 until set).
    float GetGlobalOpacity() const { return m_globalOpacity; }
    void SetGlobalOpacity(float opacity) { m_globalOpacity = opacity; }

    // --- Meshing from masks ---
    // One meshing job: mesh set, project, the "Carve" program with its
    // uniforms set, the mask ids and the time point.
    struct MeshingRequest {
        std::shared_ptr<MeshSet> meshSet;
        VoxelProject* project = nullptr;
        SB::Shader* carve = nullptr;
        std::vector<uint16_t> ids;
        int32_t frame = 0;
    };
    // Queues a job that meshes the mask ids by marching cubes. The meshing
    // pipeline that runs the jobs comes with the mesh scene; until then the
    // jobs wait in the queue.
    void CreateMeshes(std::shared_ptr<MeshSet> meshSet, VoxelProject* project, SB::Shader* carve,
                      std::vector<uint16_t> ids, int32_t frame);
    // True while meshing jobs are pending.
    bool GetHasRunningTasks() const { return !m_meshingRequests.empty(); }
    const std::vector<MeshingRequest>& GetMeshingRequests() const { return m_meshingRequests; }
    // Hands the pending jobs to whoever runs them.
    std::vector<MeshingRequest> TakeMeshingRequests();
    // The channel the marching cubes read; 0 until chosen.
    int GetMeshingChannel() const { return m_meshingChannel; }
    void SetMeshingChannel(int channel) { m_meshingChannel = channel; }
    // The box to mesh, normalised to the data box (minimum, maximum).
    void SetRoiForMarchingCubes(const std::pair<glm::vec3, glm::vec3>& box) { m_roiForMarchingCubes = box; }
    std::pair<glm::vec3, glm::vec3> GetRoiForMarchingCubes() const { return m_roiForMarchingCubes; }
    // The mesh-by-intensity request the ROI tool shows.
    void SetIntensityMeshFlag(bool flag) { m_intensityMeshFlag = flag; }
    bool GetIntensityMeshFlag() const { return m_intensityMeshFlag; }

    // --- Opening ---
    // Loads the stored transform of the whole set ("meshTransform" of the
    // current experiment; identity when missing) into `meshSet`. The meshes'
    // boxes and data come with the mesh scene.
    void LoadMeshes(MeshSet& meshSet);
    // The meshes' colours and metadata of `experiment` come with the mesh
    // scene; until then the loads are counted.
    void LoadMeshAttributes(MeshSet& meshSet, const std::string& experiment);
    int GetLoadAttributesCount() const { return m_loadAttributesCount; }

private:
    int m_loadAttributesCount = 0; // --- Opening ---
    // --- Meshing from masks ---
    std::vector<MeshingRequest> m_meshingRequests;
    int m_meshingChannel = 0;
    std::pair<glm::vec3, glm::vec3> m_roiForMarchingCubes{glm::vec3(0.0f), glm::vec3(1.0f)};
    bool m_intensityMeshFlag = false;
    void StartThread(std::function<void()> body);
    void SetIOName(const std::string& name);
    void BeginIO(int32_t itemCount);
    void EndIO(IOState state);
    // After every written line: false when a cancel was asked for.
    bool ExportProgressStep();

    ProjectIO::DBAccessor m_db;

    // Written by the input/output thread, read by any thread.
    std::atomic<float> m_ioPercentage{0.0f};
    std::atomic<int32_t> m_ioItemCount{0};
    std::atomic<int32_t> m_ioItemIndex{0};
    std::atomic<int64_t> m_ioTotalUnits{0};
    std::atomic<int64_t> m_ioDoneUnits{0};
    std::atomic<bool> m_ioCancel{false};
    std::atomic<int> m_ioState{static_cast<int>(IOState::Idle)};
    mutable std::mutex m_ioNameMutex;
    std::string m_ioFileName; // guarded by m_ioNameMutex

    std::mutex m_ioThreadMutex; // serialises starting and joining
    std::thread m_ioThread;     // guarded by m_ioThreadMutex

    IProjectCore* m_core = nullptr;
    int m_updateCount = 0;
    std::pair<bool, bool> m_meshListsDirty{false, false};

    std::map<std::string, float> m_tagOpacities;
    float m_globalOpacity = 1.0f;
    std::map<std::string, std::shared_ptr<MeshTag>> m_tags;
};
