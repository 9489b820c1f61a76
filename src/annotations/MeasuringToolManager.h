// MeasuringToolManager: the distance measurements (polylines whose segment
// lengths add up) and angle measurements of one project as stored in the
// project database, and their exchange files (CSV of the distances, JSON of
// both kinds).
//
// Ownership: the project store makes one per import or export through the
// factory registered in AnnotationsRegistration.h, attaches the database
// with InjectDB, runs one operation and destroys it. Each project owns a
// long-lived one, which it gives the core and steps every frame (its labels
// and drawing come with the measuring tool).
//
// Positions in memory are in project space (voxel coordinates about the
// volume's centre multiplied by the voxel size); the database keeps them in
// voxel units.
//
// Thread safety: none; one thread at a time uses a manager.
#pragma once

#include "projectstore/AnnotationServices.h"
#include "projectstore/DBAccessor.h"

#include <glm/vec3.hpp>

#include <vector>

class BaseProject;
class GeometryRenderer;
class IProjectCore;
class LabelTextureFactory;

class MeasuringToolManager : public ProjectIO::IMeasuringToolIO {
public:
    // One point of a distance measurement.
    struct Anchor {
        glm::vec3 position{0.0f};
        float segmentLength = 0.0f; // from the previous anchor; 0 for the first
        float totalLength = 0.0f;   // running sum up to and including this anchor
    };
    // One angle measurement.
    struct AngleAnchor {
        glm::vec3 position{0.0f}; // the vertex
        glm::vec3 ref1{0.0f};
        glm::vec3 ref2{0.0f};
        float angle = 0.0f;       // degrees
    };

    MeasuringToolManager();
    ~MeasuringToolManager() override;

    // The application core, given by the owning project after construction;
    // null in the project store's short-lived managers.
    void SetCore(IProjectCore* core) { m_core = core; }
    IProjectCore* GetCore() const { return m_core; }

    // The owning project's per-frame step: the drawing of the measurements
    // and their labels comes with the measuring tool, so for now it only
    // counts its calls.
    void Update(GeometryRenderer& renderer, BaseProject* project, LabelTextureFactory& labels);
    int GetUpdateCount() const { return m_updateCount; }

    // --- Opening ---
    // The maximum corner of the project's data box, from which the
    // measuring tool takes its reference lengths.
    void SetDataExtent(const glm::vec3& extent) { m_dataExtent = extent; }
    glm::vec3 GetDataExtent() const { return m_dataExtent; }

    // Attaches the database and loads the current experiment's measurements,
    // moving legacy "measurements::" and "angles::" records on the way. The
    // stored lengths and angles are recomputed; distance measurements with
    // fewer than two anchors are not loaded.
    void InjectDB(ProjectIO::DBAccessor db) override;

    // Exports: false, logged, when the file cannot be written.
    bool DumpCSV(const SB::Path& path, const ProjectIO::CoordinateFrame& frame) override;
    bool DumpJSON(const SB::Path& path, const ProjectIO::CoordinateFrame& frame) override;

    // Replaces the experiment's distance measurements (and label positions)
    // with the file's rows of project-space positions; angles stay. The whole
    // file is checked first: a file that cannot be read or holds a bad row is
    // reported and changes nothing. The lists in memory are left as they
    // were; InjectDB reloads them.
    bool IngestCSV(const SB::Path& path) override;
    // Replaces the experiment's distance and angle measurements with those of
    // the document, checked first in the same way.
    bool IngestJSON(const SB::Path& path, const ProjectIO::CoordinateFrame& frame) override;

    const std::vector<std::vector<Anchor>>& GetMeasurements() const { return m_measurements; }
    const std::vector<AngleAnchor>& GetAngles() const { return m_angles; }

    // The angle at `vertex` between the directions to `ref1` and `ref2`, in
    // degrees; 0 when either direction has no length.
    static float ComputeAngle(const glm::vec3& ref1, const glm::vec3& vertex, const glm::vec3& ref2);

private:
    void LoadDistances(const glm::vec3& voxelSize);
    void LoadAngles(const glm::vec3& voxelSize);

    std::vector<std::vector<Anchor>> m_measurements; // measurement n is element n - 1
    std::vector<AngleAnchor> m_angles;
    ProjectIO::DBAccessor m_db;
    IProjectCore* m_core = nullptr;
    int m_updateCount = 0;
    glm::vec3 m_dataExtent{0.0f}; // --- Opening ---
};
