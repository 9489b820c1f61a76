// CountingPointManager: the counting points of one project (coloured points
// that count cells, nuclei, synapses) as stored in the project database, and
// their exchange files: CSV and JSON exports with the statistics of the last
// proofreading session, and imports of those files and of Vaa3D marker files.
//
// Ownership: the project store makes one per import or export through the
// factory registered in AnnotationsRegistration.h, attaches the project's
// database with InjectDB, runs one operation and destroys it. Each project
// owns a long-lived one, which it gives the core and steps every frame (its
// drawing comes with the counting tools). The database is shared with every
// other holder of the accessor.
//
// Positions in memory are in project space: voxel coordinates about the
// volume's centre multiplied by the voxel size. The database keeps them in
// voxel units; the files hold them in the caller's CoordinateFrame.
//
// Thread safety: none; one thread at a time uses a manager.
#pragma once

#include "projectstore/AnnotationServices.h"
#include "projectstore/DBAccessor.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <map>
#include <vector>

class BaseProject;
class GeometryRenderer;
class IProjectCore;
class IRoomManager;

class CountingPointManager : public ProjectIO::ICountingPointIO {
public:
    struct ColorPoint {
        glm::vec3 position{0.0f}; // project space
        int32_t color = 0;        // colour id, 0 to 6 (7 is the eraser)
        int32_t uniqueID = 0;     // unique within the experiment; names the record
    };

    CountingPointManager();
    // A project's manager; the meaning of `mode` belongs to the counting
    // tools (projects pass 1).
    explicit CountingPointManager(int mode);
    ~CountingPointManager() override;

    // The application core, given by the owning project right after
    // construction; null in the project store's short-lived managers.
    void InjectCore(IProjectCore* core) { m_core = core; }
    IProjectCore* GetCore() const { return m_core; }
    int GetMode() const { return m_mode; }

    // The owning project's per-frame step: the drawing of the points and
    // of the proofreading results comes with the counting tools, so for now
    // it only counts its calls.
    void Update(float dt, GeometryRenderer* front, IRoomManager* room, BaseProject* project);
    int GetUpdateCount() const { return m_updateCount; }

    // Attaches the database and loads the current experiment's points,
    // moving legacy "points::" records to "countingPoints::" on the way.
    void InjectDB(ProjectIO::DBAccessor db) override;

    // Exports: false, logged, when the file cannot be written.
    bool DumpCSV(const SB::Path& path, const ProjectIO::CoordinateFrame& frame) override;
    bool DumpJSON(const SB::Path& path, const ProjectIO::CoordinateFrame& frame) override;

    // Imports replace the experiment's counting points (and drop its stored
    // proofreading session) with the file's points, numbered from 0. The
    // whole file is read and checked first: a file that cannot be read or
    // holds a bad line is reported and changes nothing. The manager's own
    // lists are left as they were; InjectDB reloads them.
    bool IngestCSV(const SB::Path& path, const ProjectIO::CoordinateFrame& frame) override;
    // Vaa3D markers (corner-origin voxel positions, y pointing down) are
    // centred on a volume of `extent` voxels and given colour 0.
    bool IngestCSVFromVaa3D(const SB::Path& path, const glm::vec3& extent) override;
    bool IngestJSON(const SB::Path& path, const ProjectIO::CoordinateFrame& frame) override;

    int32_t GetTotalCount() const { return m_totalCount; }
    // The id the next new point receives.
    int32_t GetNextUniqueID() const { return m_nextUniqueID; }
    // Points per colour id; ids 0 to 6 are always present.
    std::map<int32_t, int32_t> GetCountMap() const { return m_countMap; }
    std::vector<ColorPoint> GetCountPointList() const { return m_points; }
    // The temporary points of the previous automatic count, project space.
    const std::vector<glm::vec3>& GetLastTempPoints() const { return m_lastTempPoints; }
    // Sets the counts of colour ids 0 to 6 to 0; other ids keep theirs.
    void ResetCountMap();
    // The temporary points of a running automatic count are ready to draw
    // (the counter sets it when it has placed them).
    bool GetDrawTempPoints() const { return m_drawTempPoints; }
    void SetDrawTempPoints(bool draw) { m_drawTempPoints = draw; }

    // Whether the project shows its counting points.
    bool GetShowCount() const { return m_showCount; }
    void SetShowCount(bool show) { m_showCount = show; }
    // 0 while counting, 1 during a proofreading session (which the counting
    // tools start; until they exist the manager is always counting).
    int32_t GetState() const { return 0; }

    // The scene colour of ids 0 to 6, (0, 0, 0) for any other id.
    static glm::ivec3 GetColorByID(int32_t id);
    // "Red" to "Eraser" for ids 0 to 7, "Error" for any other id.
    static const char* GetColorNameByID(int32_t id);
    // Orders points by colour id.
    static bool ColorPointCompare(const ColorPoint& a, const ColorPoint& b) { return a.color < b.color; }

private:
    // Replaces the experiment's points with `points` (voxel units, numbered
    // from 0 in order); false, logged, when the database refuses a write.
    bool ReplaceStoredPoints(const std::vector<ColorPoint>& points, const SB::Path& path);

    bool m_showCount = true;
    int m_mode = 0;
    IProjectCore* m_core = nullptr;
    int m_updateCount = 0;
    int32_t m_totalCount = 0;
    int32_t m_nextUniqueID = 0;
    std::vector<ColorPoint> m_points;        // insertion order
    std::vector<glm::vec3> m_lastTempPoints; // project space
    std::map<int32_t, int32_t> m_countMap;
    ProjectIO::DBAccessor m_db;
    bool m_drawTempPoints = false;
};
