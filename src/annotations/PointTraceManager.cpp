/*
 * Keeps one map of frame to position per annotation colour and moves those maps between the
 * project database, the screen and the exchange files. InjectDB fills them from the database and
 * has to come before the other operations that read or write records. An edit changes one map and
 * then stores that whole trace through StoreTrace, while the position queries and Update only read
 * the maps. Exports write from memory, but imports go from the file straight to the database
 * through ReplaceStoredTraces and never touch the maps. Memory holds project space and the
 * database voxel units, so the voxel size is multiplied in on loading and divided out on storing.
 */
#include "annotations/PointTraceManager.h"

#include "annotations/AnnotationColors.h"
#include "annotations/CountingPointManager.h"
#include "annotations/detail/FilePoints.h"
#include "annotations/detail/JsonText.h"
#include "annotations/detail/StoredRecords.h"
#include "annotations/detail/TextFiles.h"

#include "foundation/ConfigManager.h"
#include "foundation/Log.h"
#include "render/GeometryRenderer.h"
#include "projectstore/CoordinateFrame.h"
#include "projectstore/ImportCommit.h"
#include "projectstore/KeyFamilies.h"
#include "projectstore/LegacyMigrations.h"

#include <glm/geometric.hpp>

#include <iterator>

namespace {

// How the log names this manager's records.
constexpr const char* kTraceRecordsName = "Point traces";

using ProjectIO::CoordinateFrame;
namespace Keys = ProjectIO::Keys;

// Written as the first line of an export; IngestCSV skips the first line without comparing it with
// this text.
constexpr const char* kTraceCsvHeader = "series,frame,x,y,z\n";

// Builds the traces so that the index in the vector equals the trace id, which the rest of the
// class relies on when it indexes m_traces. The eraser's id 7 lies just past the end and so has no
// trace.
std::vector<PointTraceManager::Trace> EmptyTraces()
{
    std::vector<PointTraceManager::Trace> traces(Annotations::kColorCount);
    for (int32_t id = 0; id < Annotations::kColorCount; ++id)
        traces[static_cast<size_t>(id)].name = PointTraceManager::GetColorNameByID(id);
    return traces;
}

// Copies the positions without converting them, so the trace must already be in voxel units. That
// holds for traces built by the imports but not for those in m_traces, which is why StoreTrace
// builds its own record.
ProjectIO::TraceRecord ToRecord(const PointTraceManager::Trace& trace)
{
    return ProjectIO::TraceRecord{trace.name, trace.pointMap};
}

void ReportTraceImportError(const SB::Path& path, int line, const std::string& what)
{
    Annotations::detail::ReportImportError(kTraceRecordsName, path, line, what);
}

bool ReadTraceImportFile(const SB::Path& path, std::string& text)
{
    return Annotations::detail::ReadImportFile(kTraceRecordsName, path, text);
}

bool WriteTraceExportFile(const SB::Path& path, const std::string& text)
{
    return Annotations::detail::WriteExportFile(kTraceRecordsName, path, text);
}

// Replaces every trace record by `traces` (positions in voxel units) in one
// write; `rows` names the points of the file's kind.
bool ReplaceStoredTraces(ProjectIO::DBAccessor& db, const std::vector<PointTraceManager::Trace>& traces,
                         const SB::Path& path, const char* rows)
{
    ProjectIO::ImportCommit commit(db, path, rows);
    // The deletion is queued before the new records, so traces that the file does not mention
    // disappear as well.
    commit.DeleteFamily(Keys::kTraces);
    for (const auto& trace : traces) {
        // A record that cannot be added ends the import before Commit is reached.
        if (!commit.Put(ProjectIO::TraceKey(trace.name), ProjectIO::DBAccessor::EncodeValue(ToRecord(trace))))
            return false;
        commit.AddRows(trace.pointMap.size());
    }
    return commit.Commit();
}

} // namespace

PointTraceManager::PointTraceManager() : m_traces(EmptyTraces()) {}

PointTraceManager::~PointTraceManager() = default;

void PointTraceManager::Update(GeometryRenderer& renderer, const PointTraceFrames& frames)
{
    // Counted before the visibility test, so the count also advances while the points are hidden.
    ++m_updateCount;
    if (!m_showPoints)
        return;
    // With a multiplier of 2 and the default radius of 0.001 the points get size 0.002 and a
    // marker on a marked frame 0.006.
    const float size = ConfigManager::GetFloatVariable("radiusMultiplier") * m_defaultPointRadius;
    for (int32_t id = 0; id < Annotations::kColorCount; ++id) {
        const Trace& trace = m_traces[static_cast<size_t>(id)];
        if (trace.pointMap.empty())
            continue;
        const glm::ivec3 colour = GetColorByID(id);
        // The map is ordered by frame, so the vertices go in by ascending frame and the line strip
        // joins the points in time order.
        for (const auto& [frame, position] : trace.pointMap)
            renderer.AddVertex(position, size, glm::ivec4(colour, 255));
        if (frames.count > 1) {
            // The strip is committed before the marker is added; otherwise the marker would become
            // one more vertex of the line.
            renderer.CommitLineStripWithPoints();
            const FramePosition marker = GetPositionAtFrame(id, static_cast<uint32_t>(frames.current));
            if (marker.found)
                renderer.AddVertex(marker.position, 3.0f * size, glm::ivec4(colour, 255));
            else
                renderer.AddVertex(marker.position, size, glm::ivec4(colour, 120));
        }
        // Draws the lone marker after a strip, or all the trace's points when there is at most one
        // frame.
        renderer.CommitPoints();
    }
}

void PointTraceManager::InsertPoint(int traceId, int frame, const glm::vec3& position)
{
    if (traceId < 0 || traceId >= Annotations::kColorCount)
        return;
    m_traces[static_cast<size_t>(traceId)].pointMap[static_cast<uint32_t>(frame)] = position;
    StoreTrace(traceId);
}

void PointTraceManager::ErasePoint(int traceId, int frame)
{
    if (traceId < 0 || traceId >= Annotations::kColorCount)
        return;
    // Erasing a frame without a point does nothing to the map. A trace that loses its last point
    // is still stored, as a record without positions.
    m_traces[static_cast<size_t>(traceId)].pointMap.erase(static_cast<uint32_t>(frame));
    StoreTrace(traceId);
}

// Names stay and nothing is stored here. The next InsertPoint or ErasePoint on a trace writes its
// emptied map, and so replaces what the database still held for that trace.
void PointTraceManager::ClearAllTrace()
{
    for (Trace& trace : m_traces)
        trace.pointMap.clear();
}

// Rewrites the trace's whole record rather than one point. The id is not checked here; both
// callers check it first.
void PointTraceManager::StoreTrace(int traceId)
{
    if (!m_db.IsOpen() || ConfigManager::GetBoolVariable("demoMode"))
        return;
    const Trace& trace = m_traces[static_cast<size_t>(traceId)];
    const glm::vec3 voxelSize = Annotations::detail::ReadVoxelSize(m_db);
    ProjectIO::TraceRecord record{GetColorNameByID(traceId), {}};
    // The inverse of the multiplication in InjectDB: with a voxel size of 0.5, a coordinate of 2.0
    // in memory is stored as 4.0.
    for (const auto& [frame, position] : trace.pointMap)
        record.positions[frame] = position / voxelSize;
    std::string key;
    // The record is written only when a key for the current experiment can be formed.
    if (m_db.ExperimentKey(ProjectIO::TraceKey(record.name), key))
        m_db.PutRecord(key, record);
}

PointTraceManager::NearestPoint PointTraceManager::GetNearestPoint(const glm::vec3& position) const
{
    NearestPoint nearest;
    float best = 1e12f;
    for (int32_t id = 0; id < Annotations::kColorCount; ++id)
        for (const auto& [frame, point] : m_traces[static_cast<size_t>(id)].pointMap) {
            const float distance = glm::distance(point, position);
            // The strict comparison keeps the earlier of two equally near points. If no point is
            // nearer than the starting distance, the defaults of NearestPoint are returned.
            if (distance < best) {
                best = distance;
                nearest = NearestPoint{static_cast<int32_t>(frame), id, point};
            }
        }
    return nearest;
}

// The pointer refers into m_traces, so it must not be kept across InjectDB, which replaces the
// vector.
const std::map<uint32_t, glm::vec3>* PointTraceManager::PointsOf(int traceId) const
{
    if (traceId < 0 || traceId >= Annotations::kColorCount)
        return nullptr;
    return &m_traces[static_cast<size_t>(traceId)].pointMap;
}

// On a non-null result the iterator may still be the map's end, when no mark comes after the
// frame. On a null result the iterator belongs to no map, so callers must test the pointer before
// comparing it.
PointTraceManager::MarksAround PointTraceManager::Around(int traceId, uint32_t frame) const
{
    const std::map<uint32_t, glm::vec3>* points = PointsOf(traceId);
    if (!points || points->empty())
        return {};
    return {points, points->upper_bound(frame)};
}

// With marks at frames 10 and 20, frame 5 gives the mark at 10, frame 10 that mark itself and
// frame 25 the mark at 20, all found. Frame 15 gives the point halfway between them, not found.
PointTraceManager::FramePosition PointTraceManager::GetPositionAtFrame(int traceId, uint32_t frame) const
{
    const auto [points, upper] = Around(traceId, frame);
    if (!points || upper == points->begin())
        return points ? FramePosition{true, upper->second} : FramePosition{};
    // Stepping back is valid because upper is not the first mark here; the result is the last mark
    // at or before the frame.
    const auto lower = std::prev(upper);
    if (upper != points->end() && lower->first != frame) {
        // Both differences are taken on unsigned frames and cannot wrap, since the lower mark lies
        // before the frame and the upper one after it. For marks 10 and 20 and frame 15, t is 5 /
        // 10 = 0.5.
        const float t = static_cast<float>(frame - lower->first) / static_cast<float>(upper->first - lower->first);
        return {false, lower->second + (upper->second - lower->second) * t};
    }
    return {true, lower->second};
}

// With marks at 10, 20 and 30, frame 25 gives 20 and frame 20 gives 10, because a mark on the
// frame itself does not count. Frame 10 gives nothing, while frame 5 falls back to the mark at 10.
PointTraceManager::FramePosition PointTraceManager::GetPositionLowerBoundAtFrame(int traceId, uint32_t frame) const
{
    const auto [points, upper] = Around(traceId, frame);
    if (!points || upper == points->begin())
        return points ? FramePosition{true, upper->second} : FramePosition{};
    auto lower = std::prev(upper);
    if (lower->first == frame) {
        // The frame is the first mark, so there is nothing to step back to.
        if (lower == points->begin())
            return {};
        --lower;
    }
    return {true, lower->second};
}

// An empty map needs no test of its own, because upper_bound then returns the end and the result
// is not found.
PointTraceManager::FramePosition PointTraceManager::GetPositionUpperBoundAtFrame(int traceId, uint32_t frame) const
{
    const std::map<uint32_t, glm::vec3>* points = PointsOf(traceId);
    if (!points)
        return {};
    const auto upper = points->upper_bound(frame);
    if (upper == points->end())
        return {};
    return {true, upper->second};
}

const char* PointTraceManager::GetColorNameByID(int32_t id)
{
    return CountingPointManager::GetColorNameByID(id);
}

glm::ivec3 PointTraceManager::GetColorByID(int32_t id)
{
    return CountingPointManager::GetColorByID(id);
}

int32_t PointTraceManager::GetIDNameByColor(const std::string& name)
{
    return Annotations::GetColorIdByName(name);
}

void PointTraceManager::InjectDB(ProjectIO::DBAccessor db)
{
    m_db = db;
    // Starting from empty traces keeps points of an earlier database or experiment from surviving
    // the load.
    m_traces = EmptyTraces();
    const glm::vec3 voxelSize = Annotations::detail::ReadVoxelSize(m_db);
    // Must run before ReadFamily, which reads the family that the legacy records are moved into.
    ProjectIO::MigrateLegacyTraces(m_db);

    for (const auto& [key, record] : Annotations::detail::ReadFamily<ProjectIO::TraceRecord>(
             m_db, Keys::kTraces, Annotations::detail::IsTraceRecord, "point trace")) {
        const int32_t id = GetIDNameByColor(record.name);
        // The upper limit also rejects "Eraser", a known colour name whose id 7 has no trace.
        if (id < 0 || id >= Annotations::kColorCount) {
            Print(LOG_WARNING, "PointTraceManager::InjectDB: skipped the trace \"%s\" (%s): not the name of a trace",
                  record.name.c_str(), key.c_str());
            continue;
        }
        Trace& trace = m_traces[static_cast<size_t>(id)];
        trace.name = record.name;
        // If two records resolve to the same id, the later one replaces the earlier one instead of
        // merging with it.
        trace.pointMap.clear();
        for (const auto& [frame, position] : record.positions)
            trace.pointMap[frame] = position * voxelSize;
    }
}

// Writes one line per point, so a trace without points leaves no line in the file. The parameter
// frame is the coordinate frame of the file's positions; frameId is the frame in time.
bool PointTraceManager::DumpCSV(const SB::Path& path, const CoordinateFrame& frame)
{
    std::string text = kTraceCsvHeader;
    for (const Trace& trace : m_traces) {
        for (const auto& [frameId, position] : trace.pointMap) {
            const glm::vec3 p = Annotations::detail::ToFilePoint(frame, position);
            text += trace.name + "," + std::to_string(frameId);
            for (int axis = 0; axis < 3; ++axis) {
                text += ',';
                Annotations::detail::AppendFixed(text, p[axis]);
            }
            text += '\n';
        }
    }
    return WriteTraceExportFile(path, text);
}

bool PointTraceManager::DumpJSON(const SB::Path& path, const CoordinateFrame& frame)
{
    Json::Value root(Json::objectValue);
    Json::Value& list = root["traceList"] = Json::Value(Json::objectValue);
    for (const Trace& trace : m_traces) {
        // Created before the points are visited, so a trace without points is still listed, with
        // an empty array.
        Json::Value& points = list[trace.name] = Json::Value(Json::arrayValue);
        for (const auto& [frameId, position] : trace.pointMap) {
            const glm::vec3 p = Annotations::detail::ToFilePoint(frame, position);
            Json::Value point(Json::objectValue);
            point["frame"] = frameId;
            point["x"] = static_cast<double>(p.x);
            point["y"] = static_cast<double>(p.y);
            point["z"] = static_cast<double>(p.z);
            points.append(point);
        }
    }
    return WriteTraceExportFile(path, Annotations::detail::StyledJson(root));
}

// Collects the file into local traces and returns at the first bad line, so the database is not
// written until all lines have passed. It starts from all the colours, so a trace absent from the
// file is stored as an empty record.
bool PointTraceManager::IngestCSV(const SB::Path& path, const CoordinateFrame& frame)
{
    std::string text;
    if (!ReadTraceImportFile(path, text))
        return false;

    const glm::vec3 voxelSize = Annotations::detail::ReadVoxelSize(m_db);
    std::vector<Trace> traces = EmptyTraces();
    const auto lines = Annotations::detail::SplitLines(text);
    // The first line is the header.
    for (size_t i = 1; i < lines.size(); ++i) {
        if (Annotations::detail::IsBlank(lines[i].text))
            continue;
        const auto fields = Annotations::detail::Split(lines[i].text, ",");
        // The five fields are the trace name, the frame, x, y and z; a trailing comma makes a
        // sixth and is refused.
        if (fields.size() != 5) {
            ReportTraceImportError(path, lines[i].number,
                              "the line has " + std::to_string(fields.size()) + " fields instead of 5");
            return false;
        }
        const std::string name(Annotations::detail::Trim(fields[0]));
        const int32_t id = GetIDNameByColor(name);
        if (id < 0 || id >= Annotations::kColorCount) {
            ReportTraceImportError(path, lines[i].number, "\"" + name + "\" is not the name of a trace");
            return false;
        }
        uint32_t frameId = 0;
        glm::vec3 p(0.0f);
        std::string reason;
        if (!Annotations::detail::ParseUInt32(fields[1], frameId, reason)) {
            ReportTraceImportError(path, lines[i].number, "the frame \"" + std::string(fields[1]) + "\" is " + reason);
            return false;
        }
        for (int axis = 0; axis < 3; ++axis) {
            if (!Annotations::detail::ParseFloat(fields[2 + axis], p[axis], reason)) {
                ReportTraceImportError(path, lines[i].number,
                                  "the coordinate \"" + std::string(fields[2 + axis]) + "\" is " + reason);
                return false;
            }
        }
        // A later line for the same trace and frame replaces the earlier one. The point is
        // converted to voxel units here, as ReplaceStoredTraces expects.
        traces[static_cast<size_t>(id)].pointMap[frameId] =
            Annotations::detail::StoredFromFilePoint(frame, p, voxelSize);
    }
    return ReplaceStoredTraces(m_db, traces, path,
                               "trace points (lines of a trace name, frame, x, y, z after a header)");
}

// Like IngestCSV, it checks the whole document before anything is written. Here the traces come
// from the member names of "traceList", so records are written for the names the file lists and
// not for all the colours.
bool PointTraceManager::IngestJSON(const SB::Path& path, const CoordinateFrame& frame)
{
    std::string text;
    if (!ReadTraceImportFile(path, text))
        return false;
    Json::Value root;
    std::string errors;
    if (!Annotations::detail::ParseJson(text, root, errors)) {
        Print(LOG_ERROR, "Error parsing json file\n");
        VXLOG_LOCATION();
        Print(LOG_ERROR, "%s: %s", SB::PathToUtf8(path).c_str(), errors.c_str());
        return false;
    }
    if (!root.isObject()) {
        ReportTraceImportError(path, 1, "the document is not a JSON object");
        return false;
    }
    // The cast selects the const operator[], which returns a null value for a missing member
    // instead of inserting one into the document.
    const Json::Value& list = static_cast<const Json::Value&>(root)["traceList"];
    // A null or absent list counts as an empty one: the stored traces are then deleted and none
    // are put in their place.
    if (!list.isNull() && !list.isObject()) {
        ReportTraceImportError(path, Annotations::detail::LineOf(text, list), "\"traceList\" is not a JSON object");
        return false;
    }

    const glm::vec3 voxelSize = Annotations::detail::ReadVoxelSize(m_db);
    std::vector<Trace> traces;
    for (const std::string& name : list.isObject() ? list.getMemberNames() : std::vector<std::string>()) {
        const Json::Value& points = list[name];
        if (!points.isArray() && !points.isNull()) {
            ReportTraceImportError(path, Annotations::detail::LineOf(text, points),
                              "the trace \"" + name + "\" is not a list of points");
            return false;
        }
        Trace trace{name, {}};
        // A trace whose value is null passes the check above and skips this loop, so it is stored
        // without points.
        for (Json::ArrayIndex i = 0; points.isArray() && i < points.size(); ++i) {
            const Json::Value& point = points[i];
            const int line = Annotations::detail::LineOf(text, point);
            glm::vec3 p(0.0f);
            // The object test comes first, so the members are looked up only on a JSON object.
            if (!point.isObject() || !Annotations::detail::ReadNumberMember(point, "x", p.x) ||
                !Annotations::detail::ReadNumberMember(point, "y", p.y) ||
                !Annotations::detail::ReadNumberMember(point, "z", p.z)) {
                ReportTraceImportError(path, line, "a point of the trace \"" + name + "\" is not an object of numbers");
                return false;
            }
            const Json::Value& frameValue = point["frame"];
            // A missing frame reads as null and is refused here, as are -1 and 12.5.
            if (!frameValue.isUInt()) {
                ReportTraceImportError(path, line,
                                  "a point of the trace \"" + name + "\" has no frame that is a whole number from 0");
                return false;
            }
            trace.pointMap[frameValue.asUInt()] =
                Annotations::detail::StoredFromFilePoint(frame, p, voxelSize);
        }
        traces.push_back(std::move(trace));
    }
    return ReplaceStoredTraces(m_db, traces, path, "trace points (a \"traceList\" of traces with frame, x, y, z)");
}
