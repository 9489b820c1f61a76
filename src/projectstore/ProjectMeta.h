// ProjectMeta: everything of a project that is not voxels — experiments,
// mesh lists and tags, labels, counts, measurements, onion series, traces,
// skeletons, region-of-interest masks, multivariate data, cut planes,
// remote-volume settings, citation and block hash — kept in the project's
// database through a shared DBAccessor.
//
// It is the base of every project implementation; the implementation opens
// the database into m_db and supplies GetProjectName. Operations that take an
// experiment E first make E the database's current experiment (persistently,
// under "currentExp"); an unknown E raises the assertion "Specified
// dbAccessor directory does not exist" and the operation returns its neutral
// result (false, 0, "", empty, (0, 0, 0), the empty raster) without touching
// the database.
//
// Annotation files are read and written by the managers of the subsystems
// above the store, reached through the factories of AnnotationServices.h:
// each call makes one manager, attaches a copy of m_db, runs one operation and
// destroys it (mesh import and export keep theirs in m_meshIO while its I/O
// thread runs). A missing factory is logged and reported as failure.
//
// Ownership: held by its project implementation. Thread safety: all
// operations run on the caller's thread and take no lock; the current
// experiment is shared state of the database handle, so no two threads may
// use one project's metadata at once. The only other thread is the mesh
// manager's I/O thread, whose progress the mesh queries read.
#pragma once

#include "foundation/IFile.h"
#include "foundation/Raster.h"
#include "projectstore/CoordinateFrame.h"
#include "projectstore/DBAccessor.h"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace SWCP { struct Graph; }

namespace ProjectIO {
class IMeshIO;
}

class ProjectMeta {
public:
    ProjectMeta();

    // Makes E the current experiment; false, with the assertion, when E does
    // not exist.
    bool SelectExperiment(const std::string& E);
    // Stores the mask, resized (unaligned) to `size`, under "roiMask::<id>".
    bool SetMaskRaster(Raster mask, int id, const std::string& E, const glm::ivec3& size);
    float GetSampleWeight();
    void SetSampleWeight(float weight);
    // Channel counts from 0; stored under "estimatedGrayLevelCh<channel + 1>".
    uint64_t GetTotalGrayLevelEstimate(int channel);
    // The frame the annotation files are read and written in: the one set
    // with SetCoordinateFrame, or else the project's own, physical units
    // (the stored voxel size) from the corner of the volume that
    // GetVolumeExtent spans, where the drawn points lie at the voxels the
    // files name.
    ProjectIO::CoordinateFrame GetCoordinateFrame();

    // --- experiments -------------------------------------------------------
    virtual void DeleteExperiment(const std::string& name);
    virtual void AddExperiment(const std::string& name);
    // An unknown name changes nothing and raises nothing.
    virtual void SetExperiment(const std::string& name);
    virtual bool CopyAnnotations(const std::string& family, const std::string& from, const std::string& to);
    virtual bool CopyExperiment(const std::string& from, const std::string& to);
    virtual std::string GetCurrentExperiment();
    virtual std::vector<glm::vec4> GetCutplanes(const std::string& E);
    // The frame every annotation import and export of this project reads and
    // writes points in, from now on.
    virtual void SetCoordinateFrame(const ProjectIO::CoordinateFrame& frame);

    // --- counting points ---------------------------------------------------
    virtual int GetNumberOfCounts(const std::string& E);
    virtual void DeleteCounts(const std::string& E);
    virtual bool ExportCountJSON(const std::string& E, const std::string& path);
    virtual bool ExportCountCSV(const std::string& E, const std::string& path);
    virtual bool ImportCountJSON(const std::string& E, const std::string& path);
    virtual bool ImportCountCSV(const std::string& E, const std::string& path);
    virtual bool ImportCountCSVFromVaa3D(const std::string& E, const std::string& path, const glm::vec3& extent);
    // Up to seven colour series (the index is the colour) into the current
    // experiment, given in the coordinate frame; added after the stored
    // points with fresh ids.
    virtual bool ImportCountLists(const std::vector<std::vector<glm::vec3>>& lists);

    // --- onion series ------------------------------------------------------
    virtual int GetNumberOfOnionSeries(const std::string& E);
    virtual void DeleteOnionSeries(const std::string& E);
    virtual bool ExportOnionSeriesCSV(const std::string& E, const std::string& path);
    virtual bool ImportOnionSeriesCSV(const std::string& E, const std::string& path);

    // --- point traces ------------------------------------------------------
    // The number of frame positions summed over every trace.
    virtual int GetNumberOfTraces(const std::string& E);
    virtual void DeleteTraces(const std::string& E);
    virtual bool ExportTraceJSON(const std::string& E, const std::string& path);
    virtual bool ExportTraceCSV(const std::string& E, const std::string& path);
    virtual bool ImportTraceJSON(const std::string& E, const std::string& path);
    virtual bool ImportTraceCSV(const std::string& E, const std::string& path);

    // --- measurements ------------------------------------------------------
    // Distance measurements plus angles.
    virtual int GetNumberOfMeasurements(const std::string& E);
    virtual void DeleteMeasurements(const std::string& E);
    virtual bool ExportMeasurementJSON(const std::string& E, const std::string& path);
    virtual bool ExportMeasurementCSV(const std::string& E, const std::string& path);
    virtual bool ImportMeasurementJSON(const std::string& E, const std::string& path);
    virtual bool ImportMeasurementCSV(const std::string& E, const std::string& path);

    // --- skeletons ---------------------------------------------------------
    virtual int GetNumberOfSkeletonNodes(const std::string& E);
    virtual void DeleteSkeletons(const std::string& E);
    virtual bool ExportSkeletonHOC(const std::string& E, const std::string& path);
    virtual bool ExportSkeletonSWC(const std::string& E, const std::string& path);
    virtual bool ExportSkeletonCSV(const std::string& E, const std::string& path);
    // Writes "<stem>_adjacency.csv" and "<stem>_positions.csv" beside `path`;
    // true only when both were written.
    virtual bool ExportAdjacencyListCSV(const std::string& E, const std::string& path);
    virtual bool ImportSkeletonSWC(const std::string& E, const std::vector<std::string>& paths);
    virtual bool ImportSkeletonSWCFromVaa3D(const std::string& E, const std::string& path, const glm::vec3& extent);
    virtual bool ImportSkeletonHOC(const std::string& E, const std::vector<std::string>& paths);
    // Adds the graph to the current experiment's skeleton.
    virtual bool ImportSWCGraph(const SWCP::Graph& graph);

    // --- mesh files --------------------------------------------------------
    // `paths` (and `names`) are lists of lines ended by "\r\n", "\n" or "\r";
    // empty lines are left out. The asynchronous forms start the manager's I/O thread and return
    // true at once; the progress queries follow it.
    virtual bool ImportMeshOBJs(const std::string& E, const std::string& paths);
    virtual bool ImportMeshOBJsSync(const std::string& E, const std::vector<SB::Path>& paths);
    virtual bool ExportMeshOBJs(const std::string& E, const std::string& names, const std::string& paths);
    virtual void CancelMeshIO();
    // 0 without mesh I/O; the first call that sees 100 or more returns it
    // and releases the manager.
    virtual float GetMeshIOPercentage();
    virtual std::string GetMeshIOName();
    virtual std::pair<int, int> GetMeshIOItemizedProgress();

    // --- mesh records ------------------------------------------------------
    // Mesh name (the text after the key's last ':') -> (vertices, triangles).
    virtual std::map<std::string, std::pair<int, int>> GetMeshNamesAndSizes(const std::string& E);
    virtual void DeleteMeshByName(const std::string& E, const std::string& name);
    // Copies every record of the old name to the new one, then deletes the
    // old name's records. Renaming to the same name changes nothing.
    virtual void RenameMesh(const std::string& E, const std::string& oldName, const std::string& newName);
    // Every mesh record but the per-mesh transforms.
    virtual void DeleteAllMeshes(const std::string& E);
    // `color` is 0xAARRGGBB; the alpha byte is not stored.
    virtual bool SetMeshColor(const std::string& E, const std::string& name, int color);
    virtual bool RandomizeMeshColors(const std::string& E);
    // Mesh name -> 0xFFRRGGBB as a signed int.
    virtual std::map<std::string, int> GetMeshColors(const std::string& E);

    // --- tags --------------------------------------------------------------
    virtual std::vector<std::string> GetTags(const std::string& E);
    virtual bool CreateTag(const std::string& E, const std::string& tag);
    // Removes the tag and its opacity from the project list; the meshes'
    // lists keep it.
    virtual bool DeleteTag(const std::string& E, const std::string& tag);
    virtual bool AddTagToMesh(const std::string& E, const std::string& tag, const std::string& mesh);
    virtual bool RemoveTagFromMesh(const std::string& E, const std::string& tag, const std::string& mesh);
    virtual std::vector<std::string> GetMeshTags(const std::string& E, const std::string& mesh);
    virtual void SetTagOpacity(const std::string& E, const std::string& tag, float opacity);

    // --- mesh review -------------------------------------------------------
    // Entries graded exactly "Good" or "Bad".
    virtual int GetNumberOfReviewedMeshes(const std::string& E);
    virtual void DeleteMeshReview(const std::string& E);
    virtual bool ExportMeshReviewJSON(const std::string& E, const std::string& path);
    virtual bool ImportMeshReviewJSON(const std::string& E, const std::string& path);

    // --- remote volume -----------------------------------------------------
    virtual bool SetDVIDFields(const std::string& E, const std::string& server, const std::string& uuid,
                               const std::string& dataTypeName);
    virtual std::string GetDVIDServer(const std::string& E);
    virtual std::string GetDVIDUUID(const std::string& E);
    virtual std::string GetDVIDDataTypeName(const std::string& E);

    // --- labels ------------------------------------------------------------
    virtual bool CreateLabel(const std::string& E, const std::string& label);
    virtual bool DeleteLabel(const std::string& E, const std::string& label);
    virtual std::vector<std::string> GetLabels(const std::string& E);

    virtual void SetCitation(const std::string& text);
    virtual std::string GetCitation();

    // --- multivariate data -------------------------------------------------
    virtual int GetNumberOfMVDPoints(const std::string& E);
    virtual bool ImportMultivariateDataCSV(const std::string& E, const std::string& path);
    virtual void DeleteMultivariateData(const std::string& E);

    // --- regions of interest -----------------------------------------------
    virtual glm::vec3 GetMinROIPoint(const std::string& E, int id = 1);
    virtual glm::vec3 GetMaxROIPoint(const std::string& E, int id = 1);

    virtual void SetAcquisitionCoordinate(const glm::vec3& coordinate);
    virtual glm::vec3 GetAcquisitionCoordinate();

    // Supplied by each project implementation.
    virtual std::string GetProjectName() = 0;

    // The mask under "roiMask::<id>" resized to `size`; the empty raster when
    // there is none.
    virtual Raster GetMaskRaster(const std::string& E, const glm::ivec3& size, int id);
    // The same mask at the size it was stored at.
    virtual Raster GetStoredMaskRaster(const std::string& E, int id);

    // --- live acquisition and block hash (global) --------------------------
    virtual void SetLiveAcquisitionDirectory(const std::string& path);
    virtual std::string GetLiveAcquisitionDirectory();
    virtual void SetLiveFilesPerImage(int count);
    virtual int GetLiveFilesPerImage();
    virtual std::string GetBlockHash();
    virtual void SetBlockHash(const std::string& hash);

protected:
    // Not deleted through this type: the project implementation's own
    // (virtual) destructor ends it. Waits for a running mesh I/O thread.
    ~ProjectMeta();

    // The size in voxels of the volume whose centre the stored annotations
    // are measured from; (0, 0, 0) for metadata without a volume, whose own
    // frame then has its corner at that centre.
    virtual glm::vec3 GetVolumeExtent();

    ProjectIO::DBAccessor m_db;
    // The manager of the last mesh import or export, until its progress has
    // been seen at 100 percent.
    std::shared_ptr<ProjectIO::IMeshIO> m_meshIO;
    // The frame a caller set; none until then (GetCoordinateFrame).
    std::optional<ProjectIO::CoordinateFrame> m_coordinateFrame;

private:
    // The whole key of a record name in the current experiment; false, with
    // a logged error, when it would be over-long.
    bool Key(const std::string& recordName, std::string& key) const;
    int CountKeys(const char* family);
    // Makes the mesh manager of a new import or export and attaches it.
    std::shared_ptr<ProjectIO::IMeshIO> NewMeshIO(const char* operation);
};
