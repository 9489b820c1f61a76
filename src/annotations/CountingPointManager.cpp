#include "annotations/CountingPointManager.h"

#include "annotations/AnnotationColors.h"
#include "annotations/detail/JsonText.h"
#include "annotations/detail/StoredRecords.h"
#include "annotations/detail/TextFiles.h"

#include "foundation/Log.h"
#include "projectstore/CoordinateFrame.h"
#include "projectstore/KeyFamilies.h"
#include "projectstore/LegacyMigrations.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>

namespace {

// How the log names this manager's records.
constexpr const char* kRecordsName = "Counting points";

using Annotations::detail::AppendFixed;
using ProjectIO::CoordinateFrame;
namespace Keys = ProjectIO::Keys;

constexpr const char* kCsvHeader = "color,x,y,z\n";

// The statistics of a stored proofreading session as a comment block, in the
// CSV form ("#" lines between "/###" and "###") or the JSON form ("*" lines
// between "/**" and "**/").
std::string StatisticsBlock(const ProjectIO::ProofSessionRecord& s, const char* opening, const char* prefix,
                            const char* closing)
{
    std::string text = opening;
    auto line = [&](std::initializer_list<std::string> pieces) {
        text += prefix;
        for (const std::string& piece : pieces)
            text += piece;
        text += "\n";
    };
    auto number = [](double value) { return Annotations::detail::FormatFixed(value); };
    line({std::to_string(s.regionsProofed), " of ", std::to_string(s.totalRegions), " Regions Proofed"});
    line({"Percent of Volume Proofed: ", number(s.percentProofed)});
    line({"False Positives (Deletions): ", std::to_string(s.deletions)});
    line({"False Negatives (Additions): ", std::to_string(s.additions)});
    line({"Sample Mean: ", number(s.mean)});
    line({"Sample Standard Deviation: ", number(s.standardDeviation)});
    line({"Sampling Error: ", number(2.0f * s.samplingError)});
    line({"Original Count: ", std::to_string(s.originalCount)});
    line({"Final Count: ", std::to_string(s.finalCount)});
    line({number(s.predictedTotal), " +/- ", number(static_cast<float>(s.totalRegions) * s.samplingError),
          " points predicted at a 95 percent confidence level"});
    line({"Proofread Time (s): ", number(s.proofTime)});
    text += closing;
    return text;
}

// The stored session, or an empty one (proofTime 0: nothing to print).
ProjectIO::ProofSessionRecord ReadProofSession(const ProjectIO::DBAccessor& db)
{
    ProjectIO::ProofSessionRecord session;
    Annotations::detail::ReadExperimentRecord(db, Keys::kProofSession, Annotations::detail::IsProofSessionRecord,
                                              "proofreading session", session);
    return session;
}

// A colour field of an imported file: a number when it begins with a digit,
// else a tool-colour name, compared exactly.
bool ParseColorField(std::string_view field, int32_t& color, std::string& error)
{
    field = Annotations::detail::Trim(field);
    if (!field.empty() && std::isdigit(static_cast<unsigned char>(field.front()))) {
        std::string reason;
        if (!Annotations::detail::ParseInt32(field, color, reason)) {
            error = "the colour \"" + std::string(field) + "\" is " + reason;
            return false;
        }
        return true;
    }
    color = Annotations::GetColorIdByName(std::string(field));
    if (color < 0) {
        error = "\"" + std::string(field) + "\" is not a colour name";
        return false;
    }
    return true;
}

bool ParseCoordinates(const std::string_view* fields, glm::vec3& p, std::string& error)
{
    for (int axis = 0; axis < 3; ++axis) {
        std::string reason;
        if (!Annotations::detail::ParseFloat(fields[axis], p[axis], reason)) {
            error = "the coordinate \"" + std::string(fields[axis]) + "\" is " + reason;
            return false;
        }
    }
    return true;
}

void ReportImportError(const SB::Path& path, int line, const std::string& what)
{
    Annotations::detail::ReportImportError(kRecordsName, path, line, what);
}

bool ReadImportFile(const SB::Path& path, std::string& text)
{
    return Annotations::detail::ReadImportFile(kRecordsName, path, text);
}

bool WriteExportFile(const SB::Path& path, const std::string& text)
{
    return Annotations::detail::WriteExportFile(kRecordsName, path, text);
}

} // namespace

CountingPointManager::CountingPointManager()
{
    ResetCountMap();
}

CountingPointManager::CountingPointManager(int mode) : CountingPointManager()
{
    m_mode = mode;
}

CountingPointManager::~CountingPointManager() = default;

void CountingPointManager::Update(float /*dt*/, GeometryRenderer* /*front*/, IRoomManager* /*room*/,
                                  BaseProject* /*project*/)
{
    ++m_updateCount;
}

void CountingPointManager::ResetCountMap()
{
    for (int32_t color = 0; color < Annotations::kColorCount; ++color)
        m_countMap[color] = 0;
}

glm::ivec3 CountingPointManager::GetColorByID(int32_t id)
{
    return Annotations::GetSceneColor(id);
}

const char* CountingPointManager::GetColorNameByID(int32_t id)
{
    const char* name = Annotations::GetToolColorName(id);
    return name ? name : "Error";
}

void CountingPointManager::InjectDB(ProjectIO::DBAccessor db)
{
    m_db = db;
    m_countMap.clear();
    ResetCountMap();
    m_points.clear();
    m_totalCount = 0;
    m_lastTempPoints.clear();

    const glm::vec3 voxelSize = Annotations::detail::ReadVoxelSize(m_db);
    ProjectIO::MigrateLegacyCountingPoints(m_db);

    auto records = Annotations::detail::ReadFamily<ProjectIO::CountingPointRecord>(
        m_db, Keys::kCountingPoints, Annotations::detail::IsCountingPointRecord, "counting point");
    int32_t largestId = -1;
    bool anyPoint = false;
    for (const auto& [key, record] : records) {
        m_points.push_back({record.position * voxelSize, record.color, record.uniqueId});
        ++m_countMap[record.color];
        ++m_totalCount;
        largestId = anyPoint ? std::max(largestId, record.uniqueId) : record.uniqueId;
        anyPoint = true;
    }

    // The next id continues after every stored one, whatever "countUniqueID"
    // says: a stale value (after an import that renumbered the points) must
    // not hand out an id that a stored point already has.
    m_nextUniqueID = -1;
    std::string key;
    std::string bytes;
    if (m_db.ExperimentKey(Keys::kCountUniqueId, key) && m_db.GetRaw(key, bytes)) {
        if (bytes.size() >= sizeof(int32_t))
            std::memcpy(&m_nextUniqueID, bytes.data(), sizeof(int32_t));
        else
            Print(LOG_ERROR, "The project database value under \"%s\" is too short; the next id is recomputed.",
                  key.c_str());
    }
    if (anyPoint && largestId < INT32_MAX && m_nextUniqueID <= largestId)
        m_nextUniqueID = largestId + 1;

    std::vector<glm::vec3> lastTemp;
    if (Annotations::detail::ReadExperimentRecord(m_db, Keys::kLastTempPoints, Annotations::detail::IsVec3List,
                                                  "point list", lastTemp))
        m_lastTempPoints = std::move(lastTemp);
}

bool CountingPointManager::ReplaceStoredPoints(const std::vector<ColorPoint>& points, const SB::Path& path)
{
    Annotations::detail::RecordWrites writes;
    writes.DeleteFamily(Keys::kCountingPoints);
    writes.Delete(Keys::kProofSession);
    int32_t id = 0;
    for (const ColorPoint& point : points) {
        ProjectIO::CountingPointRecord record{point.position, point.color, id};
        if (!writes.Put(m_db, ProjectIO::CountingPointKey(id), ProjectIO::DBAccessor::EncodeValue(record)))
            return false;
        ++id;
    }
    // The points are numbered from 0 again; a new point must come after them.
    std::string nextId(sizeof(int32_t), '\0');
    std::memcpy(nextId.data(), &id, sizeof(int32_t));
    if (!writes.Put(m_db, Keys::kCountUniqueId, nextId))
        return false;
    return writes.Apply(m_db, path);
}

bool CountingPointManager::DumpCSV(const SB::Path& path, const CoordinateFrame& frame)
{
    std::string text;
    const ProjectIO::ProofSessionRecord session = ReadProofSession(m_db);
    if (session.proofTime > 0.0f)
        text += StatisticsBlock(session, "/###\n# Proofreading Statistics\n", "# ", "###\n");
    text += kCsvHeader;
    for (const ColorPoint& point : m_points) {
        const glm::vec3 p = frame.ToCustomFrame(point.position, CoordinateFrame::kOriginCentre,
                                                CoordinateFrame::kUnitsPhysical);
        text += GetColorNameByID(point.color);
        for (int axis = 0; axis < 3; ++axis) {
            text += ',';
            AppendFixed(text, p[axis]);
        }
        text += '\n';
    }
    return WriteExportFile(path, text);
}

bool CountingPointManager::DumpJSON(const SB::Path& path, const CoordinateFrame& frame)
{
    Json::Value root(Json::objectValue);
    Json::Value& list = root["countingList"] = Json::Value(Json::arrayValue);
    for (const auto& [color, count] : m_countMap) {
        Json::Value entry(Json::objectValue);
        entry["color"] = GetColorNameByID(color);
        entry["count"] = count;
        list.append(entry);
    }
    Json::Value& points = root["countingPoints"] = Json::Value(Json::arrayValue);
    for (const ColorPoint& point : m_points) {
        const glm::vec3 p = frame.ToCustomFrame(point.position, CoordinateFrame::kOriginCentre,
                                                CoordinateFrame::kUnitsPhysical);
        Json::Value entry(Json::objectValue);
        entry["color"] = GetColorNameByID(point.color);
        entry["x"] = static_cast<double>(p.x);
        entry["y"] = static_cast<double>(p.y);
        entry["z"] = static_cast<double>(p.z);
        points.append(entry);
    }
    const glm::vec3 voxelSize = Annotations::detail::ReadVoxelSize(m_db);
    Json::Value& size = root["voxelSize"] = Json::Value(Json::objectValue);
    size["x"] = static_cast<double>(voxelSize.x);
    size["y"] = static_cast<double>(voxelSize.y);
    size["z"] = static_cast<double>(voxelSize.z);

    std::string text;
    const ProjectIO::ProofSessionRecord session = ReadProofSession(m_db);
    if (session.proofTime > 0.0f)
        text += StatisticsBlock(session, "/**\n* Proofreading Statistics\n", "* ", "**/\n");
    text += Annotations::detail::StyledJson(root);
    return WriteExportFile(path, text);
}

bool CountingPointManager::IngestCSV(const SB::Path& path, const CoordinateFrame& frame)
{
    std::string text;
    if (!ReadImportFile(path, text))
        return false;

    std::vector<ColorPoint> points;
    const auto lines = Annotations::detail::SplitLines(text);
    // The first line is the header or the opening of the statistics block.
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i].text;
        if (Annotations::detail::StartsWith(line, "#") || Annotations::detail::StartsWith(line, "color,x,y,z"))
            continue;
        const auto fields = Annotations::detail::Split(line, ",");
        // Blank lines, the statistics lines and rows of other shapes are not
        // points.
        if (fields.size() != 4)
            continue;
        ColorPoint point;
        glm::vec3 p(0.0f);
        std::string error;
        if (!ParseColorField(fields[0], point.color, error) || !ParseCoordinates(&fields[1], p, error)) {
            ReportImportError(path, lines[i].number, error);
            return false;
        }
        point.position = frame.FromCustomFrame(p, CoordinateFrame::kOriginCentre, CoordinateFrame::kUnitsVoxels);
        points.push_back(point);
    }
    return ReplaceStoredPoints(points, path);
}

bool CountingPointManager::IngestCSVFromVaa3D(const SB::Path& path, const glm::vec3& extent)
{
    std::string text;
    if (!ReadImportFile(path, text))
        return false;

    const glm::vec3 half = extent * 0.5f;
    std::vector<ColorPoint> points;
    for (const auto& line : Annotations::detail::SplitLines(text)) {
        const auto fields = Annotations::detail::Split(line.text, ",");
        if (fields.size() < 4 || Annotations::detail::StartsWith(Annotations::detail::Trim(fields[0]), "#"))
            continue;
        glm::vec3 p(0.0f);
        std::string error;
        if (!ParseCoordinates(fields.data(), p, error)) {
            ReportImportError(path, line.number, error);
            return false;
        }
        // Markers count from the volume's corner with y pointing down.
        points.push_back({glm::vec3(p.x - half.x, half.y - p.y, p.z - half.z), 0, 0});
    }
    return ReplaceStoredPoints(points, path);
}

bool CountingPointManager::IngestJSON(const SB::Path& path, const CoordinateFrame& frame)
{
    std::string text;
    if (!ReadImportFile(path, text))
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
        ReportImportError(path, 1, "the document is not a JSON object");
        return false;
    }

    std::vector<ColorPoint> points;
    const Json::Value& list = root["countingPoints"];
    if (!list.isNull() && !list.isArray()) {
        ReportImportError(path, 1, "\"countingPoints\" is not a list");
        return false;
    }
    if (!list.empty())
        Print(LOG_INFO, "loading: countingPoints");
    for (Json::ArrayIndex i = 0; list.isArray() && i < list.size(); ++i) {
        const Json::Value& entry = list[i];
        const int line = Annotations::detail::LineOf(text, entry);
        if (!entry.isObject()) {
            ReportImportError(path, line, "a counting point is not a JSON object");
            return false;
        }
        ColorPoint point;
        std::string error;
        const Json::Value& color = entry["color"];
        if (color.isString()) {
            if (!ParseColorField(color.asString(), point.color, error)) {
                ReportImportError(path, line, error);
                return false;
            }
        } else if (color.isInt()) {
            point.color = color.asInt();
        } else {
            ReportImportError(path, line, "a counting point has no usable \"color\"");
            return false;
        }
        glm::vec3 p(0.0f);
        if (!Annotations::detail::ReadNumberMember(entry, "x", p.x) ||
            !Annotations::detail::ReadNumberMember(entry, "y", p.y) ||
            !Annotations::detail::ReadNumberMember(entry, "z", p.z)) {
            ReportImportError(path, line, "a coordinate of a counting point is not a number");
            return false;
        }
        point.position = frame.FromCustomFrame(p, CoordinateFrame::kOriginCentre, CoordinateFrame::kUnitsVoxels);
        points.push_back(point);
    }
    return ReplaceStoredPoints(points, path);
}
