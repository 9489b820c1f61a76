// MeasuringToolManager: the distance measurements (polylines whose segment
// lengths add up) and angle measurements of one project: kept in the project
// database as they change, published to the multiplayer session, taken over
// from the shared world state while a session or a narration drives it, drawn
// every frame with their text labels and the scale bar, and exchanged as CSV
// (the distances) and JSON (both kinds).
//
// Ownership: each project owns a long-lived one, made with the project's
// links to the core and to itself. The project store makes short-lived ones
// without either (AnnotationsRegistration.h): attach the database with
// InjectDB, run one file operation, destroy. The labels are shared with the
// core's object scene, where the tools grab them; their callbacks point back
// at this manager, so a manager that holds labels must not be moved.
//
// Positions in memory are in the project's model space (voxel coordinates
// about the volume's centre multiplied by the voxel size); the database keeps
// them in voxel units. The database is left alone while writes are blocked
// ("demoMode", or this user takes part in a session) by the operations that
// say so; the lists and the session still change then.
//
// Thread safety: none; the application thread only.
#pragma once

#include "annotations/MeasurementRecords.h"

#include "projectstore/AnnotationServices.h"
#include "projectstore/DBAccessor.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class GeometryRenderer;
class IMeasuringCore;
class IMeasuringProject;
class InteractivePointDualTransformation;
class LabelTextureFactory;

namespace SB {
class Texture;
}

class MeasuringToolManager : public ProjectIO::IMeasuringToolIO {
public:
    // The records and their lists (annotations/MeasurementRecords.h).
    using Anchor = Annotations::MeasurementAnchor;
    using AngleAnchor = Annotations::AngleAnchor;
    using Measurement = Annotations::Measurement;
    using MeasurementList = Annotations::MeasurementList;
    using AngleList = Annotations::AngleList;

    // The element one hand's pointer designates.
    struct MeasurementHighlight {
        enum Kind : int32_t { kNone = 0, kAnchor = 1, kAnglePoint = 2 };
        void* element = nullptr;              // the Anchor or the AngleAnchor inside the lists
        int32_t kind = kNone;
        Measurement* measurement = nullptr;   // kAnchor: the measurement holding the anchor
        int32_t pointIndex = 0;               // kAnglePoint: 1 position, 2 ref1, 3 ref2
    };

    using LabelPtr = std::shared_ptr<InteractivePointDualTransformation>;

    // The label offset, a world-space direction: labels hang below what
    // they name.
    static constexpr float kLabelOffsetZ = -0.012f;
    // Nothing farther than this from a pointer (world units) is highlighted.
    static constexpr float kHighlightDistance = 0.01f;

    // Without a core nothing is published, no world state is followed and
    // no labels are made; without a project the placement is the identity
    // and the unit text empty.
    explicit MeasuringToolManager(IMeasuringCore* core = nullptr, IMeasuringProject* project = nullptr);
    ~MeasuringToolManager() override;

    IMeasuringCore* GetCore() const { return m_core; }
    IMeasuringProject* GetProject() const { return m_project; }

    // --- Opening ---
    // Attaches the database and reloads both lists and the labels of the
    // current experiment, moving older "measurements::" and "angles::"
    // records on the way (whatever blocks writes). Stored lengths and angles
    // are recomputed; distance measurements with fewer than two anchors are
    // not loaded and get no label.
    void InjectDB(ProjectIO::DBAccessor db) override;
    // The scale bar beside the volume whose data box reaches `extent` (the
    // box's maximum corner in model space).
    void InitScaleBar(const glm::vec3& extent);

    // --- Editing (the measuring tool) ---
    // Appends a distance measurement; lengths are the running sums of
    // `segmentLengths` (one per position).
    void AddMeasurement(const std::vector<glm::vec3>& positions, const std::vector<float>& segmentLengths);
    // The label of the newest measurement at `p` (model space), moved by the
    // label offset. Nothing happens unless exactly that label is missing, or
    // while this user takes part in a session.
    void AddLabel(const glm::vec3& p);
    void AddAngle(const glm::vec3& ref1, const glm::vec3& position, const glm::vec3& ref2);
    void UndoMeasurement();
    void UndoAngle();
    void ClearMeasurements();
    void ClearAngles();
    // Takes every label out of the object scene and drops them.
    void RemoveLabels();
    // Rewrites both families from the lists (unless writes are blocked) and
    // publishes both lists. Labels are left alone.
    void SaveAll();
    // Deletes what the hand's highlight names (with its label for a
    // distance measurement) and saves.
    void DeleteHighlighted(uint8_t hand);

    // The angle at `vertex` between the directions to `ref1` and `ref2`, in
    // degrees, in single precision; 0 when either direction has no length.
    static float ComputeAngle(const glm::vec3& ref1, const glm::vec3& vertex, const glm::vec3& ref2);

    // --- Files ---
    // False, logged, when the file cannot be written.
    bool DumpCSV(const SB::Path& path, const ProjectIO::CoordinateFrame& frame) override;
    bool DumpJSON(const SB::Path& path, const ProjectIO::CoordinateFrame& frame) override;
    // Replaces the distance measurements (list and database) and drops the
    // stored label positions with the file's rows of positions in `frame`
    // (as DumpCSV writes them), three values per anchor; values that do not
    // complete an anchor are dropped and a row without anchors adds nothing.
    // A value that is not a number refuses the whole file, which then changes
    // nothing.
    bool IngestCSV(const SB::Path& path, const ProjectIO::CoordinateFrame& frame) override;
    // Replaces both families in the database (not the lists) with the
    // document's, checked first in the same way.
    bool IngestJSON(const SB::Path& path, const ProjectIO::CoordinateFrame& frame) override;

    // --- The frame ---
    // Follows the world state, reloads when a session or a playback ended,
    // draws the scale bar (setting "scaleBar") and, while shown, the
    // highlights, the measurements and their labels into `renderer` (model
    // space). Without `labels`, or before the text engine has its fonts and
    // program, no label texture is drawn.
    void Update(GeometryRenderer& renderer, LabelTextureFactory* labels);
    void DrawScaleBar(GeometryRenderer& renderer, LabelTextureFactory* labels);
    // The element nearest to `pointer` (world space) within
    // kHighlightDistance, anchors before angle points, stored for `hand`.
    const MeasurementHighlight& UpdateHighlight(const glm::vec3& pointer, uint8_t hand);
    void ClearHighlight(uint8_t hand);
    int GetUpdateCount() const { return m_updateCount; }

    // The label texts.
    static std::string AngleLabelText(float degrees);
    static std::string DistanceLabelText(float length, const std::string& unit);
    static std::string ScaleBarLabelText(float length, const std::string& unit);

    // --- State ---
    const MeasurementList& GetMeasurements() const { return m_measurements; }
    const AngleList& GetAngles() const { return m_angles; }
    // The measuring tool writes dragged positions in place, then SaveAll.
    MeasurementList& GetMeasurementsForEditing() { return m_measurements; }
    AngleList& GetAnglesForEditing() { return m_angles; }
    const std::vector<LabelPtr>& GetLabels() const { return m_labels; }
    const MeasurementHighlight& GetHighlight(uint8_t hand) const { return m_highlight[hand == 0 ? 0 : 1]; }
    bool GetAnyHighlighted() const { return m_anyHighlighted; }

    bool GetShowMeasurements() const { return m_showMeasurements; }
    void SetShowMeasurements(bool show) { m_showMeasurements = show; }
    bool GetAngleMode() const { return m_angleMode; }
    void SetAngleMode(bool angleMode) { m_angleMode = angleMode; }
    bool GetFollowWorldState() const { return m_followWorldState; }
    void SetFollowWorldState(bool follow) { m_followWorldState = follow; }
    // First byte hand 0, second byte hand 1.
    uint16_t GetMenuRefreshFlags() const;
    void SetMenuRefreshFlags(uint16_t flags);
    bool GetIsScaleBarHighlighted() const { return m_isScaleBarHighlighted; }
    void SetIsScaleBarHighlighted(bool highlighted) { m_isScaleBarHighlighted = highlighted; }
    const glm::vec3& GetScaleBarPosition() const { return m_scaleBarPosition; }
    void SetScaleBarPosition(const glm::vec3& position) { m_scaleBarPosition = position; }
    float GetScaleBarLength() const { return m_scaleBarLength; }

    // A list as the world state carries it (slots 14 and 15). False, with a
    // warning naming `what`, when the bytes are not such a list (a count
    // beyond the bytes, bytes left over); `list` is then left empty.
    static bool ReadAngleList(std::string_view bytes, AngleList& list, const char* what);
    static bool ReadMeasurementList(std::string_view bytes, MeasurementList& list, const char* what);

private:
    // A label texture kept while its text stays the same, so that labels
    // beyond the factory's cache are not drawn anew every frame.
    struct CachedLabel {
        std::string text;
        std::shared_ptr<SB::Texture> texture;
    };

    bool IsDemoMode() const;
    bool IsActiveState() const;
    // "demoMode" is off and this user is not in a session.
    bool CanWrite() const;
    glm::mat4 ModelMatrix() const;
    glm::mat4 InverseModelMatrix() const;
    // The label offset taken into model space.
    glm::vec3 ModelLabelOffset() const;
    // Element pointers into a list become stale when it is replaced,
    // rebuilt or shrinks.
    void ClearHighlights();
    void StoreCount(const char* name, int32_t count);
    // Appends a measurement and, when `write`, stores its anchors and count.
    void AppendMeasurement(const std::vector<glm::vec3>& positions, const std::vector<float>& segmentLengths,
                           bool write);
    void AppendAngle(const AngleAnchor& angle, bool write);
    void PublishMeasurements();
    void PublishAngles();
    void MakeLabel(int32_t number, const glm::vec3& world, const glm::vec3& model, const glm::vec3& voxelSize);
    void RemoveLabel(size_t index);
    void FollowWorldState();
    void DashedLine(GeometryRenderer& renderer, const glm::vec3& a, const glm::vec3& b, float dash,
                    const glm::ivec4& colour) const;
    std::shared_ptr<SB::Texture> LabelTexture(std::vector<CachedLabel>& cache, size_t index, LabelTextureFactory& labels,
                                              const std::string& text, const glm::ivec2& size, int styleId);

    IMeasuringCore* m_core;
    IMeasuringProject* m_project;
    MeasurementList m_measurements; // measurement m (from 1) is element m - 1
    AngleList m_angles;
    glm::vec3 m_scaleBarPosition{0.0f};
    float m_scaleBarLength = 0.0f;
    bool m_isScaleBarHighlighted = false;
    bool m_showMeasurements = true;
    ProjectIO::DBAccessor m_db;
    bool m_angleMode = false;
    MeasurementHighlight m_highlight[2];
    bool m_anyHighlighted = false;
    bool m_wasMultiplayerConnected = false;
    bool m_wasNarrationPlaying = false;
    bool m_followWorldState = true;
    bool m_menuRefresh[2] = {false, false};
    // Label i belongs to measurement i + 1.
    std::vector<LabelPtr> m_labels;
    glm::mat4 m_lastModelMatrix{1.0f};
    std::vector<CachedLabel> m_distanceTextures;
    std::vector<CachedLabel> m_angleTextures;
    int m_updateCount = 0;
};

namespace ProjectIO {

// Typed access of the measurement records. Keys are whole keys (the caller
// puts the experiment in front). The readers empty the list, then append
// (key, record) for every key beginning with `prefix`, in key order; empty
// values are skipped, values of the wrong size logged and skipped.
bool PutAnchor(DBAccessor& db, const std::string& key, const MeasuringToolManager::Anchor& anchor);
bool PutAngleAnchor(DBAccessor& db, const std::string& key, const MeasuringToolManager::AngleAnchor& angle);
void GetAnchorsWithPrefix(const DBAccessor& db, const std::string& prefix,
                          std::vector<std::pair<std::string, MeasuringToolManager::Anchor>>& anchors);
void GetAngleAnchorsWithPrefix(const DBAccessor& db, const std::string& prefix,
                               std::vector<std::pair<std::string, MeasuringToolManager::AngleAnchor>>& angles);

} // namespace ProjectIO
