// OnionTrackingManager: the onion series of one project (objects tracked
// through the frames of a time series, one coloured point per frame) with
// their pickable grab handles, as stored in the project database, shared
// with a multiplayer session and drawn every frame; and their CSV exchange
// file.
//
// Ownership: each project owns a long-lived one (shared with the onion
// tracker tool), gives it the core (InjectCore) at once and the database
// when it opens (InjectDB), and steps it every frame. The project store
// makes short-lived ones (no core) through the factory registered in
// AnnotationsRegistration.h for one import or export; those use only
// InjectDB, DumpCSV and IngestCSV. The manager owns its object scene, which
// holds the grab handles; the handles are shared with the tools.
//
// Positions in memory and in the world state are in project (model) space:
// voxel coordinates about the volume's centre multiplied by the voxel size;
// the database keeps them in voxel units.
//
// Every change is stored when it is made (unless writes are blocked: the
// setting "demoMode", or a multiplayer session) and published with
// UpdateWorldState; a handle held by a tool is stored every frame and
// published by the tool when it lets go.
//
// Thread safety: none; the application thread only.
#pragma once

#include "annotations/OnionPointSeries.h"
#include "annotations/OnionTrackingHost.h"

#include "projectstore/AnnotationServices.h"
#include "projectstore/DBAccessor.h"

#include "foundation/InteractiveObject.h"
#include "foundation/ObjectScene.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

class GeometryRenderer;
class LabelTextureFactory;

namespace SB {
class Texture;
}

class OnionTrackingManager : public ProjectIO::IOnionTrackingIO {
public:
    using OnionPointSeries = ::OnionPointSeries;

    OnionTrackingManager();
    ~OnionTrackingManager() override;

    // The application core, given by the owning project right after
    // construction; null in the project store's short-lived managers, which
    // then publish nothing.
    void InjectCore(IOnionTrackingCore* core) { m_core = core; }
    IOnionTrackingCore* GetCore() const { return m_core; }

    // Attaches the database and loads the current experiment's series,
    // moving legacy "onion_series::" records to "multiTracking::" on the
    // way. Series and handles of an earlier call are dropped first. A record
    // whose name is not a series number, or whose value is malformed, is
    // logged and skipped and stays stored.
    void InjectDB(ProjectIO::DBAccessor db) override;

    // --- Editing (the onion tracker tool and the host) ---
    // A new series numbered one above the highest, with one point and a new
    // handle at it.
    void CreatePointSeries(int32_t frame, const glm::vec3& position, const glm::ivec3& color);
    // Each acts on the series of the handle and does nothing when no series
    // has it.
    void ChangeSeriesColor(const glm::ivec3& color, const InteractivePointPtr& handle);
    // Removing the series' last point deletes the series.
    void RemovePointFromSeries(int32_t frame, const InteractivePointPtr& handle);
    // Deletes the stored record and disables the handle, which stays in the
    // object scene.
    void DeleteSeries(const InteractivePointPtr& handle);
    // Publishes the series and their hash (the sha256 of the world-state
    // form) to the core's multiplayer client.
    void UpdateWorldState();

    // The owning project's per-frame step: the session's series are taken
    // over when the world state changed to another hash and no hand drags;
    // then each series is drawn into `renderer` (its point, a line from the
    // previous frame's point, optionally its number and its trail). A project
    // without frames (or null) draws nothing. Numbers need `labels`.
    void Update(IOnionTrackingProject* project, GeometryRenderer* renderer, LabelTextureFactory* labels);
    // How many times Update ran (the owning project's frames).
    int GetUpdateCount() const { return m_updateCount; }

    // False, logged, when the file cannot be written.
    bool DumpCSV(const SB::Path& path, const ProjectIO::CoordinateFrame& frame) override;
    // Replaces the experiment's series with the file's. The whole file is
    // checked first: a file that cannot be read or holds a bad line is
    // reported and changes nothing. The series in memory are left as they
    // were; InjectDB reloads them.
    bool IngestCSV(const SB::Path& path, const ProjectIO::CoordinateFrame& frame) override;

    // Series by number, from 1.
    const OnionSeriesMap& GetSeries() const { return m_series; }
    std::shared_ptr<ObjectScene> GetObjectScene() const { return m_objectScene; }
    void SetHighlightedPoint(InteractivePointPtr handle) { m_highlightedPoint = std::move(handle); }
    InteractivePointPtr GetHighlightedPoint() const { return m_highlightedPoint; }
    // `rightHand` picks the flag set.
    void SetIsDragging(bool dragging, bool rightHand);
    // (right-hand menu, left-hand menu); the tool's menus read and clear them.
    std::pair<bool, bool> GetAreMenusDirty() const { return m_areMenusDirty; }
    void SetAreMenusDirty(const std::pair<bool, bool>& dirty) { m_areMenusDirty = dirty; }
    bool GetShowPoints() const { return m_showPoints; }
    void SetShowPoints(bool show) { m_showPoints = show; }
    // The hash last published or taken over; empty before either.
    const std::string& GetHash() const { return m_hash; }

private:
    // The series whose handle is `handle`; end() when none (or no handle).
    OnionSeriesMap::iterator FindSeries(const InteractivePointPtr& handle);
    // Writes and deletes of the editing operations happen only while this
    // holds: a database is attached, "demoMode" is off and the client is not
    // in a session.
    bool CanWrite() const;
    // Stores series `number` (positions divided by the voxel size).
    void SaveSeries(int32_t number, const OnionPointSeries& series);
    // Replaces the series by the world state's.
    void TakeOverWorldState(int32_t currentFrame);
    void DrawNumber(int32_t number, const glm::vec3& position, const glm::vec3& up, GeometryRenderer& renderer,
                    LabelTextureFactory& labels);

    ProjectIO::DBAccessor m_db;
    std::shared_ptr<ObjectScene> m_objectScene;
    OnionSeriesMap m_series;
    std::map<int32_t, std::shared_ptr<SB::Texture>> m_numberTextures;
    InteractivePointPtr m_highlightedPoint;
    bool m_showPoints = true;
    int32_t m_lastFrame = -1;
    std::pair<bool, bool> m_areMenusDirty{false, false}; // right, left
    std::pair<bool, bool> m_isDragging{false, false};    // right, left
    std::string m_hash;
    IOnionTrackingCore* m_core = nullptr;
    int m_updateCount = 0;
};
