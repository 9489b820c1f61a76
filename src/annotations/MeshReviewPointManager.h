// MeshReviewPointManager: the markers a user places on the surface meshes of
// one project during a mesh review, per tag (a label shared by several
// meshes), with the undo of the last stroke of markers, the search for the
// marker nearest to the controller, the drawing of the markers of the tag
// under review and the whole review (markers, grades and review times) kept
// as one JSON document under the experiment's "meshReview".
//
// The document is read when the review tool begins a review (LoadFromDB),
// not when the database is injected; it is written by Update, once per
// change, while the view is isolated to the current tag. A stored document
// of the wrong shape loads what it can: a tag or marker whose members have
// impossible types is skipped with a warning.
//
// Ownership: the project holds it through a shared pointer and subscribes it
// to the voice-command channel; the tags are the mesh manager's (markers are
// kept per tag object). The project passed to the calls is borrowed.
//
// Thread safety: application thread only.
#pragma once

#include "meshes/MeshTag.h"
#include "projectstore/DBAccessor.h"
#include "foundation/EventManager.h"
#include "foundation/VoiceCommandEvent.h"
#include "voicegrammar/PhraseTree.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

class GeometryRenderer;
class IMeshReviewProject;

namespace Json {
class Value;
}

class MeshReviewPointManager : public SB::EventReceiver<VoiceCmd::VoiceCommandEvent> {
public:
    struct PointMarker {
        glm::vec3 position{0.0f};  // in the mesh space of the tag's meshes
        glm::vec3 direction{0.0f}; // (0, 0, 0) when the marker has none
        int32_t color = 0;         // 0 to 7 of the marker colours; 7 is the eraser
        int32_t id = 0;            // the manager's marker counter when it was added
    };
    using TagPtr = std::shared_ptr<MeshTag>;
    using Stroke = std::list<PointMarker>;

    // The voice commands this manager acts on: "<command> <colour word>"
    // toggles the drawing of that colour.
    static constexpr int kVoiceCommandType = 4;
    static constexpr int32_t kEraserColor = 7;
    // What GetClosestPointMarker answers when there is no marker.
    static constexpr int32_t kNoMarkerColor = 9;
    static constexpr const char* kDocumentName = "meshReview";

    MeshReviewPointManager();
    ~MeshReviewPointManager() override;

    // Keeps the database; reads nothing.
    void InjectDB(ProjectIO::DBAccessor db);
    // Loads the stored review (FromJSON) when the experiment holds a
    // document with a "meshReview" member; false otherwise.
    bool LoadFromDB(IMeshReviewProject* project);
    // Adds the document's markers to those held, and sets the grade and
    // review time of every tag it names that the project's mesh manager
    // knows; the counters start again first (Reset). Labels without a tag
    // are skipped with their markers; a tag or marker entry whose members
    // cannot be read as their types is skipped with a warning. Always true.
    bool FromJSON(Json::Value document, IMeshReviewProject* project);
    // The review document of the markers held: {"meshReview": [one object
    // per tag] or null}.
    Json::Value ToJSON() const;
    // Restarts the marker ids and the counters; the markers stay.
    void Reset();

    // Appends a marker to the tag's list and to the pending stroke, counts
    // its colour and marks the review changed.
    void AddPointMarker(const glm::vec3& position, const glm::vec3& direction, int32_t color, const TagPtr& tag);
    void AddPointMarker(const glm::vec3& position, int32_t color, const TagPtr& tag);
    void IncrementColorCount(const glm::vec3& position, int32_t color);
    // The marker of the current tag nearest to `position` (mesh space), with
    // a zero direction; colour 9 and id -1 when there is none. No distance
    // limit: the caller compares.
    PointMarker GetClosestPointMarker(const glm::vec3& position, IMeshReviewProject* project);
    // Removes the marker with the same id from the current tag's list and
    // marks the review changed; a colour above 8 (the no-marker answer) or a
    // null project does nothing.
    void RemovePointMarker(const PointMarker& marker, IMeshReviewProject* project);
    // Removes the marker with the same id from the tag's list; nothing else.
    void RemovePointMarkerFromTag(const PointMarker& marker, const TagPtr& tag);
    // Files the pending stroke under the id of the tag's last marker. A tag
    // without markers leaves the strokes as they are; the pending stroke is
    // emptied either way.
    void EndStroke(const TagPtr& tag);
    // Removes the stroke that ended with the tag's last marker. After a load
    // no stroke is filed under it and only the changed mark is set.
    void Undo(const TagPtr& tag, IMeshReviewProject* project);
    void SetIsDirty(bool dirty) { m_isDirty = dirty; }
    bool GetIsDirty() const { return m_isDirty; }
    float GetMarkerSize() const { return m_markerSize; }
    // The marker colours (0 to 255): 0 to 6 the annotation colours, 7 the
    // eraser's near-white; (0, 0, 0) for any other id.
    static glm::ivec3 GetMarkerColor(int32_t color);

    // While the project's view is isolated to the current tag: draws that
    // tag's markers of the visible colours as points where the mesh set
    // places them, then stores the document if it changed. Otherwise
    // nothing is drawn or stored.
    void Update(GeometryRenderer* renderer, IMeshReviewProject* project);
    // A type-4 command whose second word is a colour word toggles that
    // colour's drawing.
    void EventReceiver_OnEvent(const VoiceCmd::VoiceCommandEvent& event) override;

    // Read access for the tools and tests.
    std::vector<PointMarker> GetMarkers(const TagPtr& tag) const;
    const std::map<TagPtr, std::vector<PointMarker>>& GetAllMarkers() const { return m_markers; }
    const std::map<int32_t, Stroke>& GetStrokes() const { return m_strokes; }
    const Stroke& GetPendingStroke() const { return m_pendingStroke; }
    const std::map<int32_t, int32_t>& GetColorCounts() const { return m_colorCounts; }
    bool GetColorVisible(int32_t color) const;
    int32_t GetNextMarkerId() const { return m_nextMarkerId; }
    bool GetShowMarkers() const { return m_showMarkers; }
    // Calls of Update, drawn or not.
    int GetUpdateCount() const { return m_updateCount; }
    void SetShowMarkers(bool show) { m_showMarkers = show; }
    // The review's own phrases for the command grammar: an empty sequence
    // until review commands are given words.
    const std::shared_ptr<VoiceCmd::RuleNode>& GetVoiceRule() const { return m_voiceRule; }

private:
    TagPtr CurrentTag(IMeshReviewProject* project) const;

    int32_t m_nextMarkerId = 0;
    int32_t m_resetCounter = 0;
    std::map<int32_t, int32_t> m_colorCounts;
    // Colours absent from the map are not drawn.
    std::map<int32_t, bool> m_colorVisible;
    std::shared_ptr<VoiceCmd::RuleNode> m_voiceRule =
        std::make_shared<VoiceCmd::RuleNode>(VoiceCmd::RuleNode::kSequence, false);
    bool m_showMarkers = true;
    bool m_isDirty = false;
    // Finished strokes, each under the id of its tag's last marker when it
    // was finished.
    std::map<int32_t, Stroke> m_strokes;
    Stroke m_pendingStroke;
    // Keyed by the tag object's identity.
    std::map<TagPtr, std::vector<PointMarker>> m_markers;
    float m_markerSize = 0.005f;
    ProjectIO::DBAccessor m_db;
    int m_updateCount = 0;
};
