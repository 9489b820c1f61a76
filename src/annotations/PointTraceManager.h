// PointTraceManager: the seven point traces of one project (one per
// annotation colour, each with at most one position per frame) as stored in
// the project database, and their CSV and JSON exchange files.
//
// Ownership: the project store makes one per import or export through the
// factory registered in AnnotationsRegistration.h, attaches the database
// with InjectDB, runs one operation and destroys it. Each project owns a
// long-lived one, which it draws every frame and the point tracer tool
// edits. Every edit stores the edited trace at once (not in demo mode).
//
// Positions in memory are in project space (voxel coordinates about the
// volume's centre multiplied by the voxel size); the database keeps them in
// voxel units.
//
// Thread safety: none; one thread at a time uses a manager.
#pragma once

#include "annotations/PointTraceHost.h"
#include "projectstore/AnnotationServices.h"
#include "projectstore/DBAccessor.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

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

    // Sets the position of a trace at a frame (replacing what the frame held)
    // and stores the trace. Trace ids outside 0 to 6 are ignored.
    void InsertPoint(int traceId, int frame, const glm::vec3& position);
    // Removes the trace's point at the frame, if any, and stores the trace.
    void ErasePoint(int traceId, int frame);
    // Empties every trace in memory; the database keeps its records.
    void ClearAllTrace();

    // The marked point nearest to a position: by trace id, then by frame,
    // the first of equally near points. Frame -1 and trace id 7 (the
    // eraser) when there is none.
    struct NearestPoint {
        int32_t frame = -1;
        int32_t traceId = 7;
        glm::vec3 position{0.0f};
    };
    NearestPoint GetNearestPoint(const glm::vec3& position) const;

    // A position of a trace at a frame and whether it is a marked one.
    struct FramePosition {
        bool found = false;
        glm::vec3 position{0.0f};
    };
    // The marked position at the frame, the first one before every marked
    // frame and the last one after them (found); between two marked frames
    // the linear interpolation (not found).
    FramePosition GetPositionAtFrame(int traceId, uint32_t frame) const;
    // The marked point before the frame; the first marked point when the
    // frame comes before it; not found when the frame is the first marked.
    FramePosition GetPositionLowerBoundAtFrame(int traceId, uint32_t frame) const;
    // The first marked point after the frame; not found when there is none.
    FramePosition GetPositionUpperBoundAtFrame(int traceId, uint32_t frame) const;

    // The owning project's per-frame step: draws each trace as a polyline
    // with a point at each marked frame and a marker at the current frame
    // (large where marked, faint where interpolated); as points alone where
    // the project has at most one frame.
    void Update(GeometryRenderer& renderer, const PointTraceFrames& frames);
    int GetUpdateCount() const { return m_updateCount; }

    // Whether the project shows its point traces.
    bool GetShowPoints() const { return m_showPoints; }
    void SetShowPoints(bool show) { m_showPoints = show; }

    // Index = trace id 0 to 6.
    const std::vector<Trace>& GetTraces() const { return m_traces; }
    float GetDefaultPointRadius() const { return m_defaultPointRadius; }

    // The colour names and scene colours of the trace ids (those of the
    // counting points).
    static const char* GetColorNameByID(int32_t id);
    static glm::ivec3 GetColorByID(int32_t id);
    // The id of a colour name, "Red" 0 to "Eraser" 7; -1 for any other text.
    static int32_t GetIDNameByColor(const std::string& name);

private:
    // Writes the trace's record, unless in demo mode or without a database.
    void StoreTrace(int traceId);
    // The marked points of a trace; null for an id outside 0 to 6.
    const std::map<uint32_t, glm::vec3>* PointsOf(int traceId) const;
    // A non-empty trace's marks and the first one after a frame; null marks
    // for an empty trace or an id outside 0 to 6.
    struct MarksAround {
        const std::map<uint32_t, glm::vec3>* points = nullptr;
        std::map<uint32_t, glm::vec3>::const_iterator after;
    };
    MarksAround Around(int traceId, uint32_t frame) const;

    bool m_showPoints = true;
    std::vector<Trace> m_traces;
    float m_defaultPointRadius = 0.001f;
    ProjectIO::DBAccessor m_db;
    int m_updateCount = 0;
};
