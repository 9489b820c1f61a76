// The annotation managers that the project's metadata model hands its import
// and export work to.
//
// The file formats of counting points, measurements, onion series, point
// traces, skeletons, meshes and multivariate tables belong to the annotation,
// skeleton, mesh and analysis subsystems, which sit above the project store.
// The store only knows these interfaces; each of those subsystems registers a
// factory for its manager at start-up (see RegisterAnnotationServices), and
// the metadata model makes one manager per call, attaches the project's
// database, runs the one operation and destroys it.
//
// Thread safety: the factories are set once at start-up, before any project
// opens; reading them afterwards needs no lock. A manager object is used by
// one thread at a time.
#pragma once

#include "foundation/IFile.h"

#include <glm/vec3.hpp>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace SWCP { struct Graph; }

namespace ProjectIO {

class CoordinateFrame;
class DBAccessor;

// Common to every manager: attach to a project's database (a shared handle on
// the same open database and current experiment) and load the records of the
// current experiment.
class IAnnotationManager {
public:
    virtual ~IAnnotationManager() = default;
    virtual void InjectDB(DBAccessor db) = 0;
};

class ICountingPointIO : public IAnnotationManager {
public:
    virtual bool DumpCSV(const SB::Path& path, const CoordinateFrame& frame) = 0;
    virtual bool DumpJSON(const SB::Path& path, const CoordinateFrame& frame) = 0;
    virtual bool IngestCSV(const SB::Path& path, const CoordinateFrame& frame) = 0;
    virtual bool IngestCSVFromVaa3D(const SB::Path& path, const glm::vec3& extent) = 0;
    virtual bool IngestJSON(const SB::Path& path, const CoordinateFrame& frame) = 0;
};

class IMeasuringToolIO : public IAnnotationManager {
public:
    virtual bool DumpCSV(const SB::Path& path, const CoordinateFrame& frame) = 0;
    virtual bool DumpJSON(const SB::Path& path, const CoordinateFrame& frame) = 0;
    virtual bool IngestCSV(const SB::Path& path, const CoordinateFrame& frame) = 0;
    virtual bool IngestJSON(const SB::Path& path, const CoordinateFrame& frame) = 0;
};

class IOnionTrackingIO : public IAnnotationManager {
public:
    virtual bool DumpCSV(const SB::Path& path, const CoordinateFrame& frame) = 0;
    virtual bool IngestCSV(const SB::Path& path, const CoordinateFrame& frame) = 0;
};

class IPointTraceIO : public IAnnotationManager {
public:
    virtual bool DumpCSV(const SB::Path& path, const CoordinateFrame& frame) = 0;
    virtual bool DumpJSON(const SB::Path& path, const CoordinateFrame& frame) = 0;
    virtual bool IngestCSV(const SB::Path& path, const CoordinateFrame& frame) = 0;
    virtual bool IngestJSON(const SB::Path& path, const CoordinateFrame& frame) = 0;
};

class ISWCIO : public IAnnotationManager {
public:
    virtual bool DumpSWC(const SB::Path& path, const CoordinateFrame& frame, const std::string& projectName) = 0;
    virtual bool DumpCSV(const SB::Path& path, const CoordinateFrame& frame) = 0;
    virtual bool DumpHOC(const SB::Path& path, const CoordinateFrame& frame, const std::string& projectName) = 0;
    virtual bool DumpAdjListCSV(const SB::Path& path) = 0;
    virtual bool DumpPositionsCSV(const SB::Path& path, const CoordinateFrame& frame) = 0;
    virtual bool IngestSWCs(const std::vector<SB::Path>& paths, const std::string& projectName,
                            const CoordinateFrame& frame) = 0;
    virtual bool IngestSWCFromVaa3D(const SB::Path& path, const glm::vec3& extent, const std::string& projectName) = 0;
    virtual bool IngestHOCs(const std::vector<std::string>& paths, const std::string& projectName,
                            const CoordinateFrame& frame) = 0;
    virtual bool IngestSWCGraph(const SWCP::Graph& graph, const CoordinateFrame& frame) = 0;
};

// Mesh import and export run on the manager's own I/O thread; the destructor
// waits for it.
class IMeshIO : public IAnnotationManager {
public:
    virtual void ExportOBJs(const std::vector<std::string>& meshNames, const std::vector<SB::Path>& paths) = 0;
    virtual void ImportMeshesAsync(const std::vector<SB::Path>& paths) = 0;
    virtual bool ImportMeshes(const std::vector<SB::Path>& paths) = 0;
    virtual void CancelIO() = 0;
    virtual float GetIOPercentage() const = 0;
    virtual std::string GetIOName() const = 0;
    virtual std::pair<int, int> GetIOItemizedProgress() const = 0;
};

// Multivariate tables; made for one import from the project's database.
class IMultivariateLoader {
public:
    virtual ~IMultivariateLoader() = default;
    virtual bool IngestFromCSV(const SB::Path& path, bool firstLineIsHeader) = 0;
};

// Factories of the managers. An empty factory means the subsystem that owns
// the format is not part of this build; the metadata model then logs an error
// and reports failure.
struct AnnotationServices {
    std::function<std::unique_ptr<ICountingPointIO>()> makeCountingPointManager;
    std::function<std::unique_ptr<IMeasuringToolIO>()> makeMeasuringToolManager;
    std::function<std::unique_ptr<IOnionTrackingIO>()> makeOnionTrackingManager;
    std::function<std::unique_ptr<IPointTraceIO>()> makePointTraceManager;
    std::function<std::unique_ptr<ISWCIO>()> makeSWCManager;
    std::function<std::shared_ptr<IMeshIO>()> makeMeshManager;
    std::function<std::unique_ptr<IMultivariateLoader>(const DBAccessor&)> makeMultivariateLoader;
    // The annotation colour palette: entry `index` (wrapping around the
    // palette), components 0 to 255. Used to give meshes distinct colours.
    std::function<glm::vec3(int index)> paletteColor;
};

// The process-wide factories. Each subsystem sets its own members through
// RegisterAnnotationServices.
const AnnotationServices& GetAnnotationServices();
void RegisterAnnotationServices(const std::function<void(AnnotationServices&)>& update);

} // namespace ProjectIO
