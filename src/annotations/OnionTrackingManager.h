// OnionTrackingManager: the onion series of one project (objects tracked
// through the frames of a time series, one coloured point per frame) as
// stored in the project database, and their CSV exchange file.
//
// Ownership: the project store makes one per import or export through the
// factory registered in AnnotationsRegistration.h, attaches the database
// with InjectDB, runs one operation and destroys it. Each project owns a
// long-lived one, which it gives the core and steps every frame (its grab
// handles, drawing and shared world state come with the onion tracker tool).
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

#include <cstdint>
#include <map>

class BaseProject;
class GeometryRenderer;
class IProjectCore;
class LabelTextureFactory;

class OnionTrackingManager : public ProjectIO::IOnionTrackingIO {
public:
    struct OnionPointSeries {
        std::map<int32_t, glm::vec3> m_framePositions; // frame -> position
        glm::ivec3 m_color{0};                         // red, green, blue, 0 to 255
    };

    OnionTrackingManager();
    ~OnionTrackingManager() override;

    // The application core, given by the owning project right after
    // construction; null in the project store's short-lived managers.
    void InjectCore(IProjectCore* core) { m_core = core; }
    IProjectCore* GetCore() const { return m_core; }

    // The owning project's per-frame step: the grab handles, drawing and
    // the shared world state come with the onion tracker tool, so for now it
    // only counts its calls.
    void Update(BaseProject* project, GeometryRenderer* renderer, LabelTextureFactory* labels);
    int GetUpdateCount() const { return m_updateCount; }
    // --- Shared display settings ---
    // Publishes the series to the shared world state; that comes with the
    // onion tracker tool, so for now it only counts its calls.
    void UpdateWorldState() { ++m_worldStateUpdateCount; }
    int GetWorldStateUpdateCount() const { return m_worldStateUpdateCount; }

    // Attaches the database and loads the current experiment's series,
    // moving legacy "onion_series::" records to "multiTracking::" on the way.
    void InjectDB(ProjectIO::DBAccessor db) override;

    // False, logged, when the file cannot be written.
    bool DumpCSV(const SB::Path& path, const ProjectIO::CoordinateFrame& frame) override;
    // Replaces the experiment's series with the file's. The whole file is
    // checked first: a file that cannot be read or holds a bad line is
    // reported and changes nothing. The series in memory are left as they
    // were; InjectDB reloads them.
    bool IngestCSV(const SB::Path& path, const ProjectIO::CoordinateFrame& frame) override;

    // Series by number, from 1.
    const std::map<int32_t, OnionPointSeries>& GetSeries() const { return m_series; }

private:
    ProjectIO::DBAccessor m_db;
    std::map<int32_t, OnionPointSeries> m_series;
    int m_worldStateUpdateCount = 0; // --- Shared display settings ---
    IProjectCore* m_core = nullptr;
    int m_updateCount = 0;
};
