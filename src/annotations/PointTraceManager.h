// PointTraceManager: the seven point traces of one project (one per
// annotation colour, each with at most one position per frame) as stored in
// the project database, and their CSV and JSON exchange files.
//
// Ownership: the project store makes one per import or export through the
// factory registered in AnnotationsRegistration.h, attaches the database
// with InjectDB, runs one operation and destroys it. Each project owns a
// long-lived one, which it steps every frame (editing, queries and drawing
// come with the point tracer tool).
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
#include <string>
#include <vector>

class BaseProject;
class GeometryRenderer;

class PointTraceManager : public ProjectIO::IPointTraceIO {
public:
    struct Trace {
        std::string name;                         // the trace's colour name
        std::map<uint32_t, glm::vec3> pointMap;   // frame -> position
    };

    // Seven traces, "Red" to "Violet", without points.
    PointTraceManager();
    ~PointTraceManager() override;

    // Attaches the database and loads the current experiment's traces,
    // moving legacy "traces::" records to "tracking::" on the way. Records
    // whose name is not one of the seven colours are left in the database
    // but not loaded.
    void InjectDB(ProjectIO::DBAccessor db) override;

    // Exports: false, logged, when the file cannot be written.
    bool DumpCSV(const SB::Path& path, const ProjectIO::CoordinateFrame& frame) override;
    bool DumpJSON(const SB::Path& path, const ProjectIO::CoordinateFrame& frame) override;

    // Imports replace the experiment's trace records with the file's. The
    // whole file is checked first: a file that cannot be read or holds a bad
    // line is reported and changes nothing. The traces in memory are left as
    // they were; InjectDB reloads them.
    bool IngestCSV(const SB::Path& path, const ProjectIO::CoordinateFrame& frame) override;
    bool IngestJSON(const SB::Path& path, const ProjectIO::CoordinateFrame& frame) override;

    // The owning project's per-frame step: the drawing of the traces comes
    // with the point tracer tool, so for now it only counts its calls.
    void Update(GeometryRenderer& renderer, BaseProject* project);
    int GetUpdateCount() const { return m_updateCount; }

    // Whether the project shows its point traces.
    bool GetShowPoints() const { return m_showPoints; }
    void SetShowPoints(bool show) { m_showPoints = show; }

    // Index = trace id 0 to 6.
    const std::vector<Trace>& GetTraces() const { return m_traces; }

    // The colour names and scene colours of the trace ids (those of the
    // counting points).
    static const char* GetColorNameByID(int32_t id);
    static glm::ivec3 GetColorByID(int32_t id);
    // The id of a colour name, "Red" 0 to "Eraser" 7; -1 for any other text.
    static int32_t GetIDNameByColor(const std::string& name);

private:
    bool m_showPoints = true;
    int m_updateCount = 0;
    std::vector<Trace> m_traces;
    ProjectIO::DBAccessor m_db;
};
