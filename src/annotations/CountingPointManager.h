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
// CountingPointManager: the counting points of one project (coloured points
// that count cells, nuclei, synapses): the point list with its per-colour
// counts, the temporary points of an automatic count or of a proofreading
// session, the list last set aside, and the display switches. Every change is
// stored in the project database as it happens (unless writes are blocked:
// the setting "demoMode", or a multiplayer session) and handed to the
// multiplayer client; each frame the points are drawn as glow points, and the
// session's list is taken over while the world state changed from outside.
// It also writes and reads the exchange files: CSV and JSON exports with the
// statistics of the last proofreading session, and imports of those files
// and of Vaa3D marker files.
//
// Ownership: each project owns a long-lived one, gives it the core
// (InjectCore) at once and the database when it opens (InjectDB), and steps it
// every frame. The project store makes short-lived ones (no core) through the
// factory registered in AnnotationsRegistration.h for one import or export.
// The database is shared with every other holder of the accessor.
//
// Positions in memory are in project space: voxel coordinates about the
// volume's centre multiplied by the voxel size. The database keeps them in
// voxel units; the files hold them in the caller's CoordinateFrame.
//
// Thread safety: the application thread. Only the temporary points' draw
// flag is locked (another thread's automatic count sets it).
#pragma once

#include "annotations/ColorPoint.h"
#include "annotations/CountingPointHost.h"

#include "projectstore/AnnotationServices.h"
#include "projectstore/DBAccessor.h"

#include "foundation/EventManager.h"
#include "foundation/VoiceCommandEvent.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

class GeometryRenderer;

class CountingPointManager : public ProjectIO::ICountingPointIO,
                             public SB::EventReceiver<VoiceCmd::VoiceCommandEvent> {
public:
    using ColorPoint = Annotations::ColorPoint;
    // The voice commands of the colour kind.
    static constexpr int kColorVoiceCommand = 4;
    // The colour id and the id of GetNearestPoint's "nothing found".
    static constexpr int32_t kNoPointColor = 9;
    // The id GetNearestProofPoint gives a temporary point.
    static constexpr int32_t kTempPointID = -2;
    // An accepted automatic count is published while the list stays below
    // this size: the whole list travels in one state update.
    static constexpr size_t kMaxPublishedOnAccept = 3000;

    CountingPointManager();
    // A project's manager; the meaning of `mode` belongs to the counting
    // tools (projects pass 1). It also sets the setting "autoCountChn" back
    // to 0 and saves the settings: opening a project starts its automatic
    // counts on the first channel.
    explicit CountingPointManager(int mode);
    ~CountingPointManager() override;

    // The application core, given by the owning project right after
    // construction; null in the project store's short-lived managers. The
    // manager joins the core's voice-command channel.
    void InjectCore(ICountingPointCore* core);
    ICountingPointCore* GetCore() const { return m_core; }
    int GetMode() const { return m_mode; }

    // Attaches the database and loads the current experiment's points,
    // moving legacy "points::" records to "countingPoints::" on the way. The
    // next id continues after every stored one. The temporary list, the
    // flags and the state stay as they are.
    void InjectDB(ProjectIO::DBAccessor db) override;

    // The owning project's per-frame step: the results of the last
    // proofreading session in the room's text, the session's list while the
    // world state changed from outside, and the three point lists drawn into
    // `renderer` (one CommitPoints each).
    void Update(float dt, GeometryRenderer* renderer, IRoomTextLines* room, ICountingPointProject* project);

    // --- The points ---
    // Appends a point with the next id (the colour is not checked), stores
    // it and the next id, publishes and drops the saved proofreading session.
    void InsertPoint(const glm::vec3& position, int32_t color);
    // Removes the point with the given id (its count is lowered under the
    // given colour). A colour outside 0 to 8 does nothing at all; an id no
    // point has still publishes and drops the session.
    void ErasePoint(ColorPoint point);
    // Removes every point; the next id starts again at 0.
    void EraseAllPoints();
    // The nearest point; (0, 0, 0) with colour 9 and id -1 when there is none.
    ColorPoint GetNearestPoint(const glm::vec3& position) const;
    // The nearest temporary (id -2) or counting point (its id), a temporary
    // one winning a tie; (-2, (0, 0, 0)) when there is none.
    std::pair<int32_t, glm::vec3> GetNearestProofPoint(const glm::vec3& position) const;

    // --- Temporary points ---
    // A proofreading addition.
    void AddTempPoint(const glm::vec3& position);
    // Appends an automatic count's points clamped into (lower, upper).
    void InsertTempPoints(const std::vector<glm::vec3>& points, const std::pair<glm::vec3, glm::vec3>& bounds);
    // Accepting makes the temporary points counting points of the
    // automatic-count colour (stored, and published below 3000 points); not
    // accepting sets them aside ("lastTempPoints"). Either way the temporary
    // list is emptied and no longer drawn.
    void ClearTempPoints(bool accept);
    // Brings the set-aside list back (keepCurrent false) or keeps the
    // current one; the set-aside list is dropped either way.
    void ChooseTempPointsList(bool keepCurrent);
    // A proofreading deletion: a temporary point at exactly `position`, or
    // else the counting point with the id.
    void EraseProofPoint(const glm::vec3& position, int32_t uniqueID);
    void MoveProofPoint(const glm::vec3& from, const glm::vec3& to);
    int32_t GetTempPointCount() const { return static_cast<int32_t>(m_tempPoints.size()); }
    const std::vector<glm::vec3>& GetTempPoints() const { return m_tempPoints; }

    // --- Counts ---
    int32_t GetTotalCount() const { return m_totalCount; }
    // The id the next new point receives.
    int32_t GetNextUniqueID() const { return m_nextUniqueID; }
    // Points per colour id; ids 0 to 6 are always present.
    std::map<int32_t, int32_t> GetCountMap() const { return m_countMap; }
    std::vector<ColorPoint> GetCountPointList() const { return m_points; }
    // The temporary points last set aside, project space.
    const std::vector<glm::vec3>& GetLastTempPoints() const { return m_lastTempPoints; }
    // Sets the counts of colour ids 0 to 6 to 0; other ids keep theirs.
    void ResetCountMap();
    // Publishes the list and the counts to the multiplayer client.
    void SyncCountingPoints();

    // The scene colour of ids 0 to 6, (0, 0, 0) for any other id.
    static glm::ivec3 GetColorByID(int32_t id);
    // "Red" to "Eraser" for ids 0 to 7, "Error" for any other id.
    static const char* GetColorNameByID(int32_t id);
    // Orders points by colour id.
    static bool ColorPointCompare(const ColorPoint& a, const ColorPoint& b) { return a.color < b.color; }

    // --- Display switches ---
    float GetDefaultPointRadius() const { return m_defaultPointRadius; }
    bool GetShowCount() const { return m_showCount; }
    void SetShowCount(bool show) { m_showCount = show; }
    bool GetShowOutsideROI() const { return m_showOutsideROI; }
    void SetShowOutsideROI(bool show) { m_showOutsideROI = show; }
    bool GetShowLastProofOutput() const { return m_showLastProofOutput; }
    void SetShowLastProofOutput(bool show) { m_showLastProofOutput = show; }
    // The temporary points are ready to draw (the automatic count sets it
    // from its own thread).
    bool GetDrawTempPoints() const;
    void SetDrawTempPoints(bool draw);
    bool GetDrawLastTempPoints() const { return m_drawLastTempPoints; }
    // Draws the set-aside list only when asked, when there is one and while
    // the setting "showLastCountResult" is on.
    void SetDrawLastTempPoints(bool draw);
    // Whether a colour's points are drawn and proofread; a colour never
    // mentioned is not (and is recorded so).
    bool GetColorVisible(int32_t color) { return m_colorVisible[color]; }
    // (right-hand menu, left-hand menu): set by every change of the point
    // set, cleared by each menu after refreshing.
    std::pair<bool, bool> GetAreMenusDirty() const { return m_areMenusDirty; }
    void SetAreMenusDirty(const std::pair<bool, bool>& dirty) { m_areMenusDirty = dirty; }
    void SetAutoCountColor(int32_t color) { m_autoCountColor = color; }
    int32_t GetAutoCountColor() const { return m_autoCountColor; }
    // The setting "autoCountKernel" (project units) in units of the voxel's
    // x-y diagonal, and back (the setting is saved).
    float GetKernelSize() const;
    void SetKernelSize(int32_t size);

    // --- Proofreading ---
    // 0 idle, 1 proofreading; other values are kept and act as idle.
    int32_t GetState() const { return m_state; }
    void SetState(int32_t state) { m_state = state; }
    // Hands the current project's proofreader its bounds (the drawn ROI, or
    // else the data box) and the visible points inside them.
    void SetupProofreading();
    void StartProofreading();
    void ResumeProofreading();
    // Accepts the session's additions, stores the session record and shows
    // the whole volume again; its results stay up for 30 seconds.
    void StopProofreading();
    float GetResultsTimer() const { return m_resultsTimer; }

    // Toggles a colour's visibility on a colour command with a colour word
    // ("red" to "eraser") as its second word; other events are ignored.
    void EventReceiver_OnEvent(const VoiceCmd::VoiceCommandEvent& event) override;

    // Exports: false, logged, when the file cannot be written.
    bool DumpCSV(const SB::Path& path, const ProjectIO::CoordinateFrame& frame) override;
    bool DumpJSON(const SB::Path& path, const ProjectIO::CoordinateFrame& frame) override;

    // Imports replace the experiment's counting points (and drop its stored
    // proofreading session) with the file's points, numbered from 0, in the
    // database and in the manager: its point list, the per-colour counts
    // (ids 0 to 6 start again from 0) and the total follow the file. The
    // whole file is read and checked first: a file that cannot be read or
    // holds a bad line is reported and changes nothing.
    bool IngestCSV(const SB::Path& path, const ProjectIO::CoordinateFrame& frame) override;
    // Vaa3D markers (voxel positions from the corner, on the axes of the
    // project's voxel indices: Vaa3D counts an image's rows from the first
    // down, as the stack's rows are stored) are centred on a volume of
    // `extent` voxels and given colour 0.
    bool IngestCSVFromVaa3D(const SB::Path& path, const glm::vec3& extent) override;
    bool IngestJSON(const SB::Path& path, const ProjectIO::CoordinateFrame& frame) override;

    // Burns the points strictly inside the project's ROI box (whatever
    // their colour; points on a face are left out) into a new mask of the
    // project's dense renderer, which spans the box with one texel per
    // voxel of a store block; marks the renderer as having a region mask and
    // has the ROI manager save it. Without a dense renderer or a ROI manager
    // it logs a warning and does nothing. Needs the GL context.
    void CreateMaskRasterWithPoints(ICountingPointProject* project);

private:
    // The draw flag's lock; a copy of the manager gets a lock of its own.
    struct FlagMutex {
        std::mutex mutex;
        FlagMutex() = default;
        FlagMutex(const FlagMutex&) {}
        FlagMutex& operator=(const FlagMutex&) { return *this; }
    };

    // Replaces the experiment's points with `points` (voxel units, numbered
    // from 0 in order), stored in one write and then in memory; `rows` names
    // the points of the file's kind. False, logged, and nothing changed when
    // there are no points or the database refuses the write.
    bool ReplaceStoredPoints(const std::vector<ColorPoint>& points, const SB::Path& path, const char* rows);
    // Writes and deletes of the editing operations happen only while this
    // holds: a database is attached, "demoMode" is off and the client is not
    // in a session.
    bool CanWrite() const;
    // Stores one point (position divided by the voxel size).
    void StorePoint(const ColorPoint& point, const glm::vec3& voxelSize);
    void StoreNextUniqueID();
    void DeleteStoredPoint(int32_t uniqueID);
    // Publishes the list and the counts (SyncCountingPoints).
    void Publish();
    void ClearCurrentSession();
    void MarkMenusDirty() { m_areMenusDirty = {true, true}; }
    // Takes the session's list, counts and next id over from the world state.
    void PullWorldState();
    CountProofreader* GetCurrentProofreader() const;
    CountProofreader* GetMainProofreader() const;

    int32_t m_totalCount = 0;
    int32_t m_nextUniqueID = 0;
    mutable FlagMutex m_tempPointsMutex;     // guards m_drawTempPoints only
    std::vector<ColorPoint> m_points;        // insertion order
    std::vector<glm::vec3> m_tempPoints;     // project space
    std::vector<glm::vec3> m_lastTempPoints; // project space
    std::map<int32_t, int32_t> m_countMap;
    std::map<int32_t, bool> m_colorVisible;
    bool m_showCount = true;
    bool m_showOutsideROI = false;
    bool m_drawTempPoints = false; // guarded by m_tempPointsMutex
    bool m_drawLastTempPoints = false;
    bool m_showLastProofOutput = false;
    std::pair<bool, bool> m_areMenusDirty{false, false};
    float m_defaultPointRadius = 0.005f;
    ProjectIO::DBAccessor m_db;
    ICountingPointCore* m_core = nullptr;
    int32_t m_autoCountColor = 0;
    int32_t m_state = 0;
    float m_resultsTimer = 31.0f;
    int m_mode = 0;
};
