/*
 * Keeps coloured point markers for each mesh tag, draws those of the tag under review and stores
 * them as JSON with the tag's grade and review time. Adding a marker puts it both in its tag's
 * list and in the pending stroke, which EndStroke files under the id of the tag's last marker so
 * that Undo can find it. Changes only raise m_isDirty; Update writes the document once it gets
 * past its checks for visibility and isolation. Until then the changes exist only in memory.
 */
#include "annotations/MeshReviewPointManager.h"

#include "annotations/AnnotationColors.h"
#include "annotations/MeshReviewHost.h"
#include "render/GeometryRenderer.h"
#include "foundation/ConfigManager.h"
#include "foundation/Log.h"

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>
#include <json/json.h>

#include <algorithm>
#include <string>

namespace {

// The index is the grade, so the order has to agree with GradeOf: 2 is saved as "Bad" and read
// back as 2. Any unknown word reads as 0.
constexpr const char* kGradeWords[] = {"Unreviewed", "Good", "Bad"};
constexpr int32_t kFirstCountedColors = 7; // 0 to 6 at construction
constexpr int32_t kResetCountedColors = 9; // 0 to 8 after Reset
constexpr glm::ivec3 kEraserMarkerColor{250, 250, 250};
constexpr float kFarAway = 1.0e12f;

int32_t GradeOf(const std::string& word)
{
    if (word == "Good")
        return 1;
    if (word == "Bad")
        return 2;
    return 0;
}

// The member of an object, null when absent (or when `value` is null).
const Json::Value& Member(const Json::Value& value, const char* name)
{
    // Static, so the reference handed back for an absent member stays valid. The object test has
    // to come first because the library refuses a member lookup on other kinds of value such as
    // strings.
    static const Json::Value null;
    return value.isObject() && value.isMember(name) ? value[name] : null;
}

// Whether every named member reads as `type` through the library's
// accessors, which throw on an impossible conversion.
bool MembersConvert(const Json::Value& object, std::initializer_list<const char*> names, Json::ValueType type)
{
    // An absent member reads as null, which the library converts to an empty string or to zero. It
    // therefore passes, and only a present value of an unsuitable type, such as a list, is turned
    // down.
    return std::all_of(names.begin(), names.end(),
                       [&](const char* name) { return Member(object, name).isConvertibleTo(type); });
}

bool IsReadableTag(const Json::Value& entry)
{
    if (!entry.isObject())
        return false;
    // Null is accepted because ToJSON writes it for a tag without markers.
    const Json::Value& markers = Member(entry, "pointMarkers");
    return MembersConvert(entry, {"label", "grade"}, Json::stringValue) &&
           MembersConvert(entry, {"reviewTime"}, Json::realValue) && (markers.isNull() || markers.isArray());
}

bool IsReadableMarker(const Json::Value& marker)
{
    // The presence of direction_x decides whether a direction is expected at all; only then are
    // the three parts checked, matching the choice made in FromJSON.
    if (!marker.isObject())
        return false;
    return MembersConvert(marker, {"color"}, Json::intValue) &&
           MembersConvert(marker, {"x", "y", "z"}, Json::realValue) &&
           (!marker.isMember("direction_x") ||
            MembersConvert(marker, {"direction_x", "direction_y", "direction_z"}, Json::realValue));
}

glm::vec3 ReadVec3(const Json::Value& object, const char* x, const char* y, const char* z)
{
    return glm::vec3(Member(object, x).asFloat(), Member(object, y).asFloat(), Member(object, z).asFloat());
}

Json::Value MarkerToJson(const MeshReviewPointManager::PointMarker& marker)
{
    Json::Value object(Json::objectValue);
    object["color"] = marker.color;
    object["x"] = marker.position.x;
    object["y"] = marker.position.y;
    object["z"] = marker.position.z;
    // A zero direction means the marker has none. Leaving the members out makes the loader take
    // the overload without a direction, which sets zero again.
    if (marker.direction != glm::vec3(0.0f)) {
        object["direction_x"] = marker.direction.x;
        object["direction_y"] = marker.direction.y;
        object["direction_z"] = marker.direction.z;
    }
    return object;
}

// Removes the first marker with the id, keeping the order; true when one
// was there.
bool RemoveById(std::vector<MeshReviewPointManager::PointMarker>& markers, int32_t id)
{
    const auto it = std::find_if(markers.begin(), markers.end(),
                                 [id](const MeshReviewPointManager::PointMarker& m) { return m.id == id; });
    if (it == markers.end())
        return false;
    markers.erase(it);
    return true;
}

} // namespace

MeshReviewPointManager::MeshReviewPointManager()
{
    // A colour without an entry in m_colorVisible counts as hidden, so the colours that should
    // show from the start have to be entered here.
    for (int32_t color = 0; color < kFirstCountedColors; ++color) {
        m_colorCounts[color] = 0;
        m_colorVisible[color] = true;
    }
}

MeshReviewPointManager::~MeshReviewPointManager() = default;

void MeshReviewPointManager::InjectDB(ProjectIO::DBAccessor db)
{
    m_db = std::move(db);
}

// False means there was nothing to load: no open database, no key or no such document. In these
// cases FromJSON is not reached, so the present state is not reset.
bool MeshReviewPointManager::LoadFromDB(IMeshReviewProject* project)
{
    std::string key;
    if (!m_db.IsOpen() || !m_db.ExperimentKey(kDocumentName, key))
        return false;
    Json::Value document = m_db.GetJson(key, Json::Value());
    if (!document.isObject() || !document.isMember(kDocumentName))
        return false;
    return FromJSON(std::move(document), project);
}

bool MeshReviewPointManager::FromJSON(Json::Value document, IMeshReviewProject* project)
{
    Reset();
    const Json::Value& entries = Member(document, kDocumentName);
    // This comes after the reset and still answers true, so the return value does not tell whether
    // any markers were read. A null list is fine and simply has no entries.
    if (!entries.isNull() && !entries.isArray()) {
        Print(LOG_WARNING, "Mesh review: the \"%s\" member is not a list; nothing loaded", kDocumentName);
        VXLOG_LOCATION();
        return true;
    }
    for (Json::ArrayIndex e = 0; e < entries.size(); ++e) {
        const Json::Value& entry = entries[e];
        if (!IsReadableTag(entry)) {
            Print(LOG_WARNING, "Mesh review: tag entry %u has members of the wrong type; skipped", e);
            VXLOG_LOCATION();
            continue;
        }
        // The map is a local copy that lives for this pass of the loop, which keeps the tag
        // reference taken from it below valid.
        const auto tags = project ? project->GetMeshTags() : std::map<std::string, TagPtr>();
        const auto found = tags.find(Member(entry, "label").asString());
        // An entry whose label matches no tag of the project is passed over without a warning.
        if (found == tags.end() || !found->second)
            continue;
        const TagPtr& tag = found->second;
        tag->grade = GradeOf(Member(entry, "grade").asString());

        const Json::Value& markers = Member(entry, "pointMarkers");
        for (Json::ArrayIndex m = 0; m < markers.size(); ++m) {
            const Json::Value& marker = markers[m];
            if (!IsReadableMarker(marker)) {
                Print(LOG_WARNING, "Mesh review: marker %u of tag \"%s\" has members of the wrong type; skipped", m,
                      tag->name.c_str());
                VXLOG_LOCATION();
                continue;
            }
            const int32_t color = Member(marker, "color").asInt();
            const glm::vec3 position = ReadVec3(marker, "x", "y", "z");
            if (marker.isMember("direction_x"))
                AddPointMarker(position, ReadVec3(marker, "direction_x", "direction_y", "direction_z"), color, tag);
            else
                AddPointMarker(position, color, tag);
            ++m_colorCounts[color];
        }
        tag->reviewTime = Member(entry, "reviewTime").asFloat();
    }
    return true;
}

Json::Value MeshReviewPointManager::ToJSON() const
{
    Json::Value tags(Json::arrayValue);
    // A null tag can have a list, since GetClosestPointMarker looks one up even when no tag is
    // current; it has no name to save under. Only tags with a list here are written, but a list
    // may be empty, and the grade and review time are then still saved.
    for (const auto& [tag, markers] : m_markers) {
        if (!tag)
            continue;
        Json::Value entry(Json::objectValue);
        entry["label"] = tag->name;
        entry["reviewTime"] = tag->reviewTime;
        if (markers.empty()) {
            entry["pointMarkers"] = Json::Value();
        } else {
            Json::Value list(Json::arrayValue);
            for (const PointMarker& marker : markers)
                list.append(MarkerToJson(marker));
            entry["pointMarkers"] = std::move(list);
        }
        // Guards the index into the three words: a grade of 5 or -1 is written as "Unreviewed".
        const bool known = tag->grade >= 0 && tag->grade <= 2;
        entry["grade"] = kGradeWords[known ? tag->grade : 0];
        tags.append(std::move(entry));
    }
    Json::Value document(Json::objectValue);
    // With no tags the member is still present but null, which LoadFromDB accepts as a document
    // and FromJSON as an empty list.
    document[kDocumentName] = tags.empty() ? Json::Value() : std::move(tags);
    return document;
}

void MeshReviewPointManager::Reset()
{
    m_nextMarkerId = 0;
    for (int32_t color = 0; color < kResetCountedColors; ++color)
        m_colorCounts[color] = 0;
    m_resetCounter = 0;
}

// Ids come from one counter shared by all tags: with the counter at 4 the marker gets 4 and the
// next one 5. The pending stroke does not record the tag, so EndStroke has to be called with the
// tag the markers were added to.
void MeshReviewPointManager::AddPointMarker(const glm::vec3& position, const glm::vec3& direction, int32_t color,
                                            const TagPtr& tag)
{
    const PointMarker marker{position, direction, color, m_nextMarkerId};
    m_markers[tag].push_back(marker);
    ++m_nextMarkerId;
    ++m_colorCounts[color];
    m_isDirty = true;
    m_pendingStroke.push_back(marker);
}

void MeshReviewPointManager::AddPointMarker(const glm::vec3& position, int32_t color, const TagPtr& tag)
{
    AddPointMarker(position, glm::vec3(0.0f), color, tag);
}

void MeshReviewPointManager::IncrementColorCount(const glm::vec3& position, int32_t color)
{
    (void)position;
    ++m_colorCounts[color];
}

MeshReviewPointManager::TagPtr MeshReviewPointManager::CurrentTag(IMeshReviewProject* project) const
{
    return project && project->HasMeshSet() ? project->GetCurrentMeshTag() : TagPtr();
}

// Searches the current tag's markers one by one; on a tie the first stays. The answer carries the
// position, colour and id, while its direction stays zero. With nothing found the id is -1 and the
// colour kNoMarkerColor.
MeshReviewPointManager::PointMarker MeshReviewPointManager::GetClosestPointMarker(const glm::vec3& position,
                                                                                  IMeshReviewProject* project)
{
    PointMarker closest{glm::vec3(0.0f), glm::vec3(0.0f), kNoMarkerColor, -1};
    if (!project)
        return closest;
    float best = kFarAway;
    // The lookup by index creates an empty list for a tag that had none, which is why this method
    // cannot be const.
    for (const PointMarker& marker : m_markers[CurrentTag(project)]) {
        const float d = glm::length(marker.position - position);
        if (d < best) {
            closest.position = marker.position;
            closest.color = marker.color;
            closest.id = marker.id;
            best = d;
        }
    }
    return closest;
}

void MeshReviewPointManager::RemovePointMarker(const PointMarker& marker, IMeshReviewProject* project)
{
    // The cast makes negative colours huge, so one comparison keeps to 0 to 8: -1 becomes
    // 4294967295 and is turned away.
    if (static_cast<uint32_t>(marker.color) > 8u || !project)
        return;
    const auto found = m_markers.find(CurrentTag(project));
    if (found != m_markers.end() && RemoveById(found->second, marker.id))
        m_isDirty = true;
}

// Unlike RemovePointMarker it does not raise m_isDirty; Undo does so itself before calling.
void MeshReviewPointManager::RemovePointMarkerFromTag(const PointMarker& marker, const TagPtr& tag)
{
    const auto found = m_markers.find(tag);
    if (found != m_markers.end())
        RemoveById(found->second, marker.id);
}

// Closes the markers added since the last call into one undo step. After adding 4, 5 and 6 the
// tag's last marker is 6, so all three are stored under 6. Without a call between two strokes,
// both would be undone together. The pending list is emptied even when the tag has no markers.
void MeshReviewPointManager::EndStroke(const TagPtr& tag)
{
    if (m_pendingStroke.empty())
        return;
    const auto found = m_markers.find(tag);
    if (found != m_markers.end() && !found->second.empty())
        m_strokes[found->second.back().id] = m_pendingStroke;
    m_pendingStroke.clear();
}

// Takes back the stroke that ended with the tag's last marker. With strokes {1, 2, 3} and {4, 5,
// 6} the first call finds 6 and removes three markers, after which 3 is last and leads the next
// call to the earlier stroke. If the last marker ended no recorded stroke, no marker is removed.
void MeshReviewPointManager::Undo(const TagPtr& tag, IMeshReviewProject* project)
{
    const std::vector<PointMarker> markers = GetMarkers(tag);
    if (markers.empty())
        return;
    m_isDirty = true;
    const auto stroke = m_strokes.find(markers.back().id);
    if (stroke == m_strokes.end())
        return;
    const Stroke removed = stroke->second;
    // The first call works on the project's current tag and the second on the given one. When they
    // are the same, the second finds the id gone and does nothing.
    for (const PointMarker& marker : removed) {
        RemovePointMarker(marker, project);
        RemovePointMarkerFromTag(marker, tag);
    }
    stroke->second.clear();
}

glm::ivec3 MeshReviewPointManager::GetMarkerColor(int32_t color)
{
    return color == kEraserColor ? kEraserMarkerColor : Annotations::GetSceneColor(color);
}

// Draws first and saves afterwards, and both are skipped unless the markers are shown and the view
// is isolated to the current tag. A missing renderer or an empty list skips only the drawing.
void MeshReviewPointManager::Update(GeometryRenderer* renderer, IMeshReviewProject* project)
{
    ++m_updateCount;
    if (!m_showMarkers || !project || !project->HasMeshSet() || !project->GetIsolateCurrent())
        return;

    const TagPtr tag = project->GetCurrentMeshTag();
    // The null test keeps a list stored under a null tag from being drawn.
    const auto found = tag ? m_markers.find(tag) : m_markers.end();
    if (renderer && found != m_markers.end() && !found->second.empty()) {
        // Markers are stored in mesh space and moved only for drawing, so a moved mesh set carries
        // them along without any change to the saved data.
        const glm::mat4 toModel = project->GetMeshSetMatrix();
        const float size = ConfigManager::GetFloatVariable("radiusMultiplier") * m_markerSize;
        const std::vector<PointMarker> markers = found->second;
        for (const PointMarker& marker : markers)
            if (m_colorVisible[marker.color])
                renderer->AddVertex(glm::vec3(toModel * glm::vec4(marker.position, 1.0f)), size,
                                    glm::ivec4(GetMarkerColor(marker.color), 255));
        renderer->CommitPoints();
    }

    // The flag gathers all changes since the last save into one write of the whole document,
    // however many markers were touched.
    if (m_isDirty) {
        std::string key;
        if (m_db.IsOpen() && m_db.ExperimentKey(kDocumentName, key))
            m_db.PutJson(key, ToJSON());
        m_isDirty = false;
    }
}

// The second word names the colour, hence the test for at least two words before it is read. Each
// command flips the visibility, and a colour without an entry starts as hidden, so its first
// command shows it.
void MeshReviewPointManager::EventReceiver_OnEvent(const VoiceCmd::VoiceCommandEvent& event)
{
    if (event.m_commandType != kVoiceCommandType || event.m_words.size() < 2)
        return;
    const int32_t color = Annotations::GetColorIdByLowerName(event.m_words[1]);
    if (color >= 0)
        m_colorVisible[color] = !m_colorVisible[color];
}

std::vector<MeshReviewPointManager::PointMarker> MeshReviewPointManager::GetMarkers(const TagPtr& tag) const
{
    const auto found = m_markers.find(tag);
    return found == m_markers.end() ? std::vector<PointMarker>() : found->second;
}

// Uses find instead of the index operator, so asking about an unknown colour answers false without
// adding an entry.
bool MeshReviewPointManager::GetColorVisible(int32_t color) const
{
    const auto found = m_colorVisible.find(color);
    return found != m_colorVisible.end() && found->second;
}
