/*
 * Keeps the onion series of a project in memory and in step with the database, the shared world
 * state and CSV files. InjectDB fills m_series from the stored records; the editing methods find a
 * series by its handle, change it, save it if CanWrite allows and publish it through
 * UpdateWorldState. Update runs once per drawn frame: it may first take over the session's series,
 * then stores the positions of activated handles and draws. m_hash links the two directions, since
 * a takeover happens only when the session's hash differs from it.
 */
#include "annotations/OnionTrackingManager.h"

#include "annotations/AnnotationColors.h"
#include "annotations/detail/FilePoints.h"
#include "annotations/detail/StoredRecords.h"
#include "annotations/detail/TextFiles.h"

#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "render/TextEngine.h"

#include "projectstore/CoordinateFrame.h"
#include "projectstore/ImportCommit.h"
#include "projectstore/KeyFamilies.h"
#include "projectstore/LegacyMigrations.h"

#include "foundation/ConfigManager.h"
#include "foundation/Log.h"
#include "foundation/Sha256.h"
#include "statesync/DynamicState.h"

#include <glm/mat4x4.hpp>

#include <algorithm>
#include <iterator>

namespace {

// How the log names this manager's records.
constexpr const char* kOnionRecordsName = "Onion series";

using ProjectIO::CoordinateFrame;
namespace Keys = ProjectIO::Keys;

// IngestCSV reads the fields by position and skips lines that start with this header's first word,
// so the two must change together.
constexpr const char* kOnionCsvHeader = "SERIES,COLOR,FRAME,X,Y,Z\n";

// The series number after the family word of a record name, when it is one.
bool ParseSeriesNumber(const std::string& name, int32_t& number)
{
    std::string error;
    return !name.empty() && name == Annotations::detail::Trim(name) &&
           Annotations::detail::ParseInt32(name, number, error);
}

void ReportOnionImportError(const SB::Path& path, int line, const std::string& what)
{
    Annotations::detail::ReportImportError(kOnionRecordsName, path, line, what);
}

// Handles always stand upright: the tools turn nothing.
void PlaceHandle(InteractivePoint& handle, const glm::vec3& position)
{
    handle.SetTransform(position, glm::mat4(1.0f));
}

// The point of the latest frame not after `frame`, else the earliest point.
// The series is never empty.
glm::vec3 PointAtOrBefore(const std::map<int32_t, glm::vec3>& positions, int32_t frame)
{
    // With points at frames 3 and 8, frame 5 finds 8 and steps back to 3, frame 9 finds the end
    // and steps back to 8, and frame 1 finds 3 at the beginning and uses it. An empty map would
    // dereference its end here.
    auto after = positions.upper_bound(frame);
    return after == positions.begin() ? after->second : std::prev(after)->second;
}

// Sizes and colours of the drawing; the point and line sizes scale with the
// setting "radiusMultiplier".
constexpr float kLineSize = 0.0006f;
constexpr float kHighlightScale = 1.15f;
constexpr float kNumberSize = 0.00025f;
constexpr float kTrailSize = 0.00025f;
constexpr float kNumberOffset = 0.015f;
const glm::ivec4 kHighlightColor(255, 60, 0, 255);
const glm::ivec2 kNumberPixels(50, 35);

} // namespace

OnionTrackingManager::OnionTrackingManager() : m_objectScene(std::make_shared<ObjectScene>()) {}

OnionTrackingManager::~OnionTrackingManager() = default;

void OnionTrackingManager::InjectDB(ProjectIO::DBAccessor db)
{
    m_db = db;
    // The handles must leave the scene before the clear below drops the manager's references to
    // them; the scene would otherwise keep handles that belong to no series.
    for (const auto& entry : m_series)
        if (entry.second.m_grabHandle)
            m_objectScene->RemoveObject(entry.second.m_grabHandle);
    m_series.clear();
    const glm::vec3 voxelSize = Annotations::detail::ReadVoxelSize(m_db);
    // Comes before the family is read, so that whatever it writes is picked up by the loop below.
    ProjectIO::MigrateLegacyOnionSeries(m_db);

    for (const auto& [key, record] : Annotations::detail::ReadFamily<ProjectIO::OnionSeriesRecord>(
             m_db, Keys::kOnionSeries, Annotations::detail::IsOnionSeriesRecord, "onion series")) {
        int32_t number = 0;
        if (!ParseSeriesNumber(ProjectIO::NameFromKey(key), number)) {
            // Older projects may name a series; the record stays for a
            // later version to read, the project opens without it.
            Print(LOG_WARNING, "The onion series under \"%s\" is not named by a number; it is skipped.",
                  key.c_str());
            continue;
        }
        OnionPointSeries series = Annotations::FromOnionRecord(record, voxelSize);
        // An empty series is not a series (one whose last point was removed).
        if (series.m_framePositions.empty())
            continue;
        series.m_grabHandle = std::make_shared<InteractivePoint>();
        series.m_grabHandle->SetRadius(0.0f);
        m_objectScene->AddObject(series.m_grabHandle);
        m_series[number] = std::move(series);
    }
}

OnionSeriesMap::iterator OnionTrackingManager::FindSeries(const InteractivePointPtr& handle)
{
    if (!handle)
        return m_series.end();
    // Compares object identity, so a handle no longer matches once InjectDB or TakeOverWorldState
    // has replaced the series; the editing methods then get end() and do nothing.
    return std::find_if(m_series.begin(), m_series.end(),
                        [&handle](const auto& entry) { return entry.second.m_grabHandle == handle; });
}

bool OnionTrackingManager::CanWrite() const
{
    return m_db.IsOpen() && !ConfigManager::GetBoolVariable("demoMode") && !(m_core && m_core->IsActiveState());
}

void OnionTrackingManager::SaveSeries(int32_t number, const OnionPointSeries& series)
{
    if (!CanWrite())
        return;
    std::string key;
    // The division mirrors the multiplication in InjectDB: with a voxel size of 0.25, a position
    // of 0.5 is stored as 2 and read back as 0.5. Without an experiment key nothing is written.
    if (m_db.ExperimentKey(ProjectIO::OnionSeriesKey(number), key))
        m_db.PutRaw(key, ProjectIO::DBAccessor::EncodeValue(
                             Annotations::ToOnionRecord(series, Annotations::detail::ReadVoxelSize(m_db))));
}

void OnionTrackingManager::CreatePointSeries(int32_t frame, const glm::vec3& position, const glm::ivec3& color)
{
    auto handle = std::make_shared<InteractivePoint>();
    // Placed here because the constructor used below marks the handle as not dirty, so the dirty
    // step in Update will not place it.
    PlaceHandle(*handle, position);
    m_objectScene->AddObject(handle);
    // One more than the highest number: series 1, 2 and 5 are followed by 6. Gaps are not filled,
    // but the number of a deleted highest series is used again.
    const int32_t number = m_series.empty() ? 1 : m_series.rbegin()->first + 1;
    const auto& series = m_series[number] = OnionPointSeries(frame, position, color, handle);
    SaveSeries(number, series);
    UpdateWorldState();
}

void OnionTrackingManager::ChangeSeriesColor(const glm::ivec3& color, const InteractivePointPtr& handle)
{
    auto it = FindSeries(handle);
    if (it == m_series.end())
        return;
    it->second.m_color = color;
    SaveSeries(it->first, it->second);
    UpdateWorldState();
}

void OnionTrackingManager::RemovePointFromSeries(int32_t frame, const InteractivePointPtr& handle)
{
    auto it = FindSeries(handle);
    if (it == m_series.end() || it->second.m_framePositions.erase(frame) == 0)
        return;
    SaveSeries(it->first, it->second);
    // An emptied series must not stay in m_series, because PointAtOrBefore needs at least one
    // point. DeleteSeries publishes the change itself, hence the else.
    if (it->second.m_framePositions.empty())
        DeleteSeries(handle);
    else
        UpdateWorldState();
}

void OnionTrackingManager::DeleteSeries(const InteractivePointPtr& handle)
{
    auto it = FindSeries(handle);
    if (it == m_series.end())
        return;
    if (CanWrite())
        m_db.Delete(ProjectIO::OnionSeriesKey(it->first));
    handle->m_enabled = false;
    m_series.erase(it);
    UpdateWorldState();
}

void OnionTrackingManager::UpdateWorldState()
{
    const std::string bytes = Annotations::EncodeOnionSeriesMap(m_series);
    // Set before publishing, and also without a core. When Update later compares it with the
    // session's hash, the manager's own change is not mistaken for someone else's.
    m_hash = sha256(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!m_core)
        return;
    m_core->UpdateMultiTrackingHash(m_hash);
    m_core->UpdateMultiTrackingSeries(m_series);
}

void OnionTrackingManager::SetIsDragging(bool dragging, bool rightHand)
{
    (rightHand ? m_isDragging.first : m_isDragging.second) = dragging;
}

void OnionTrackingManager::TakeOverWorldState(int32_t currentFrame)
{
    const StateSync::DynamicState* buffer = m_core->GetWorldStateBuffer();
    OnionSeriesMap shared;
    if (buffer &&
        !Annotations::DecodeOnionSeriesMap(buffer->SlotBytes(StateSync::DynamicState::MultiTrackingSeries),
                                           "the shared world state", shared)) {
        // Refused once, not again every frame: the series stay until the
        // session publishes another hash.
        m_hash = m_core->GetWorldStateMultiTrackingHash();
        return;
    }
    for (const auto& entry : m_series)
        if (entry.second.m_grabHandle)
            m_objectScene->RemoveObject(entry.second.m_grabHandle);
    m_series = std::move(shared);
    // Recording the session's hash ends the takeover: the comparison in Update finds the two equal
    // until another change is published.
    m_hash = m_core->GetWorldStateMultiTrackingHash();
    for (auto& [number, series] : m_series) {
        // The default radius: these handles are the session's, not the tool's.
        series.m_grabHandle = std::make_shared<InteractivePoint>();
        PlaceHandle(*series.m_grabHandle, PointAtOrBefore(series.m_framePositions, currentFrame));
        // FromOnionRecord leaves a series dirty. Its handle was placed just above, and the dirty
        // step in Update would move it to the first point at or after the frame instead.
        series.m_isGrabHandleDirty = false;
        m_objectScene->AddObject(series.m_grabHandle);
    }
}

void OnionTrackingManager::DrawNumber(int32_t number, const glm::vec3& position, const glm::vec3& up,
                                      GeometryRenderer& renderer, LabelTextureFactory& labels)
{
    auto& texture = m_numberTextures[number];
    if (!texture) {
        const int style = TextEngine::GetInstance().GetStyleId("Large");
        texture = labels.GetTexture(std::to_string(number), glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f),
                                    style, kNumberPixels, true);
    }
    renderer.AddVertex(position + up, kNumberSize, glm::ivec4(0, 0, 0, 255));
    // The texture's pixel size followed by its half in whole numbers: (50, 35, 25, 17).
    renderer.SetBillboardTexture(texture, glm::ivec4(kNumberPixels, kNumberPixels / 2));
    renderer.CommitBillboards();
}

void OnionTrackingManager::Update(IOnionTrackingProject* project, GeometryRenderer* renderer,
                                  LabelTextureFactory* labels)
{
    ++m_updateCount;
    const float r = ConfigManager::GetFloatVariable("radiusMultiplier");
    if (!project || !project->HasFrames() || !renderer)
        return;
    if (!m_showPoints) {
        for (auto& entry : m_series)
            if (entry.second.m_grabHandle)
                entry.second.m_grabHandle->m_enabled = false;
        // Leaves m_lastFrame alone, so if the frame has changed by the time the points are shown
        // again, the handles are moved then.
        return;
    }
    const int32_t c = project->GetCurrentFrameId();
    // A takeover replaces every handle, including one being dragged, so it waits until neither
    // hand is dragging.
    if (m_core && m_core->GetWorldStateHasChanged() && m_core->GetWorldStateMultiTrackingHash() != m_hash &&
        !m_isDragging.first && !m_isDragging.second)
        TakeOverWorldState(c);

    m_objectScene->Update();
    // The third column of the inverse is the placement's z axis seen from model space, and its
    // length undoes the scale. With a uniform model scale of 2 the column has length 0.5, so the
    // offset is 0.0075 in model space and 0.015 once placed.
    const glm::vec3 up = kNumberOffset * glm::vec3(project->GetInverseModelMatrix()[2]);
    const bool showNumbers = ConfigManager::GetBoolVariable("showOnionSeriesNumbers") && labels;
    const float s = r * GetOnionPointRadius();

    for (auto& [number, series] : m_series) {
        auto& positions = series.m_framePositions;
        InteractivePoint* handle = series.m_grabHandle.get();
        if (series.m_isGrabHandleDirty) {
            auto first = positions.lower_bound(c);
            if (handle && first != positions.end())
                PlaceHandle(*handle, first->second);
            series.m_isGrabHandleDirty = false;
        }
        if (handle && handle->m_activated) {
            // Must precede the lookup below: this may add a point for the current frame, and
            // hasCurrent and p have to see it. The record is saved on each Update while the handle
            // stays activated.
            positions[c] = handle->GetPosition();
            SaveSeries(number, series);
        }
        // With points at 3 and 8: at frame 8 both flags are true and p is the point of 8; at frame
        // 5 only hasPrev is true and p is the point of 3; at frame 2 neither is true and p is
        // still the point of 3.
        const auto atOrAfter = positions.lower_bound(c);
        const bool hasPrev = atOrAfter != positions.begin();
        const bool hasCurrent = atOrAfter != positions.end() && atOrAfter->first == c;
        const glm::vec3 p = PointAtOrBefore(positions, c);
        if (handle) {
            handle->m_enabled = true;
            if (c != m_lastFrame)
                PlaceHandle(*handle, p);
        }
        const glm::ivec3 rgb = series.m_color;
        if (hasPrev) {
            // The segment rises from alpha 0 at the earlier point to 40 at p. On a frame between
            // two points both ends are the same point, so it has no length.
            renderer->AddVertex(std::prev(atOrAfter)->second, r * kLineSize, glm::ivec4(rgb, 0));
            renderer->AddVertex(p, r * kLineSize, glm::ivec4(rgb, 40));
            renderer->CommitLineStrip();
        }
        if (handle && m_highlightedPoint.get() == handle)
            renderer->AddVertex(p, s * kHighlightScale, kHighlightColor);
        // A frame without its own point shows the borrowed one at a fifth of the colour, in whole
        // numbers: 255 becomes 51.
        renderer->AddVertex(p, s, glm::ivec4(hasCurrent ? rgb : rgb / 5, 255));
        renderer->CommitPoints();
        if (showNumbers)
            DrawNumber(number, p, up, *renderer, *labels);
    }
    renderer->CommitPoints();
    m_lastFrame = c;

    if (ConfigManager::GetBoolVariable("showOnionTrails")) {
        for (const auto& [number, series] : m_series) {
            // The trail holds only frames before the current one: with points at 1, 3 and 5 and
            // current frame 5, the reverse walk adds 3, then 1.
            const auto end = series.m_framePositions.lower_bound(c);
            if (end == series.m_framePositions.begin())
                continue;
            for (auto it = std::make_reverse_iterator(end); it != series.m_framePositions.rend(); ++it)
                renderer->AddVertex(it->second, kTrailSize, glm::ivec4(series.m_color, 100));
            renderer->CommitLineStrip();
        }
    }
}

bool OnionTrackingManager::DumpCSV(const SB::Path& path, const CoordinateFrame& frame)
{
    std::string text = kOnionCsvHeader;
    for (const auto& [number, series] : m_series) {
        const std::string colorName = GetOnionColorName(GetOnionColorByValue(series.m_color));
        for (const auto& [frameId, position] : series.m_framePositions) {
            const glm::vec3 p = Annotations::detail::ToFilePoint(frame, position);
            text += std::to_string(number) + "," + colorName + "," + std::to_string(frameId);
            for (int axis = 0; axis < 3; ++axis) {
                text += ',';
                Annotations::detail::AppendFixed(text, p[axis]);
            }
            text += '\n';
        }
    }
    return Annotations::detail::WriteExportFile(kOnionRecordsName, path, text);
}

bool OnionTrackingManager::IngestCSV(const SB::Path& path, const CoordinateFrame& frame)
{
    std::string text;
    if (!Annotations::detail::ReadImportFile(kOnionRecordsName, path, text))
        return false;
    std::string error;

    // Positions as the database keeps them (voxel units).
    const glm::vec3 voxelSize = Annotations::detail::ReadVoxelSize(m_db);
    // The whole file is parsed into this map before the commit is created, so a bad line ends the
    // import before this method deletes or writes a series.
    std::map<int32_t, OnionPointSeries> imported;
    for (const auto& line : Annotations::detail::SplitLines(text)) {
        if (Annotations::detail::StartsWith(line.text, "SERIES") || Annotations::detail::IsBlank(line.text))
            continue;
        const auto fields = Annotations::detail::Split(line.text, ",");
        // fields[0] to fields[5] are read below without another size check.
        if (fields.size() != 6) {
            Print(LOG_WARNING, "Invalid number of fields in line %d of imported onion tracking CSV.", line.number);
            Print(LOG_ERROR, "Onion series were not imported from %s.", SB::PathToUtf8(path).c_str());
            return false;
        }
        int32_t number = 0;
        int32_t frameId = 0;
        glm::vec3 p(0.0f);
        std::string reason;
        if (!Annotations::detail::ParseInt32(fields[0], number, reason)) {
            ReportOnionImportError(path, line.number, "the series \"" + std::string(fields[0]) + "\" is " + reason);
            return false;
        }
        if (!Annotations::detail::ParseInt32(fields[2], frameId, reason)) {
            ReportOnionImportError(path, line.number, "the frame \"" + std::string(fields[2]) + "\" is " + reason);
            return false;
        }
        for (int axis = 0; axis < 3; ++axis) {
            if (!Annotations::detail::ParseFloat(fields[3 + axis], p[axis], reason)) {
                ReportOnionImportError(path, line.number,
                                  "the coordinate \"" + std::string(fields[3 + axis]) + "\" is " + reason);
                return false;
            }
        }
        // The first line of a series fixes its colour; a later line for the
        // same frame wins.
        auto [entry, created] = imported.try_emplace(number);
        if (created)
            entry->second.m_color =
                GetOnionColorValue(GetOnionColorByName(std::string(Annotations::detail::Trim(fields[1]))));
        entry->second.m_framePositions[frameId] =
            Annotations::detail::StoredFromFilePoint(frame, p, voxelSize);
    }

    ProjectIO::ImportCommit commit(m_db, path, "onion series points (lines of series, colour, frame, x, y, z)");
    // The file replaces the stored series as a whole, so numbers absent from it are deleted.
    // m_series is not changed by the import; InjectDB is what reads the records into it.
    commit.DeleteFamily(Keys::kOnionSeries);
    for (const auto& [number, series] : imported) {
        // The divisor is 1 because StoredFromFilePoint was already given the voxel size; dividing
        // by it again, as SaveSeries does for model positions, would scale twice.
        const std::string bytes =
            ProjectIO::DBAccessor::EncodeValue(Annotations::ToOnionRecord(series, glm::vec3(1.0f)));
        if (!commit.Put(ProjectIO::OnionSeriesKey(number), bytes))
            return false;
        commit.AddRows(series.m_framePositions.size());
    }
    return commit.Commit();
}
