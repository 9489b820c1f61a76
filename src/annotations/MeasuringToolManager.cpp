#include "annotations/MeasuringToolManager.h"

#include "annotations/detail/JsonText.h"
#include "annotations/detail/StoredRecords.h"
#include "annotations/detail/TextFiles.h"

#include "foundation/Log.h"
#include "projectstore/CoordinateFrame.h"
#include "projectstore/KeyFamilies.h"
#include "projectstore/LegacyMigrations.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// How the log names this manager's records.
constexpr const char* kRecordsName = "Measurements";

using Annotations::detail::AppendFixed;
using ProjectIO::CoordinateFrame;
namespace Keys = ProjectIO::Keys;

constexpr const char* kCsvHeader = "x1,y1,z1,...,xn,yn,zn\n";

std::string EncodeCount(int32_t count)
{
    return ProjectIO::DBAccessor::EncodeValue(count);
}

// The numbers after a family prefix in a record name: "3::2" of
// "distanceMeasurements::3::2" gives {3, 2}. False when the text after the
// prefix is not `count` decimal numbers joined by "::".
bool ParseKeyNumbers(const std::string& recordName, const char* family, int32_t* numbers, int count)
{
    std::string_view rest(recordName);
    if (!Annotations::detail::StartsWith(rest, family))
        return false;
    rest.remove_prefix(std::char_traits<char>::length(family));
    for (int i = 0; i < count; ++i) {
        size_t end = i + 1 < count ? rest.find("::") : std::string_view::npos;
        if (i + 1 < count && end == std::string_view::npos)
            return false;
        std::string error;
        std::string_view piece = rest.substr(0, end);
        if (piece.empty() || piece != Annotations::detail::Trim(piece) ||
            !Annotations::detail::ParseInt32(piece, numbers[i], error))
            return false;
        if (end != std::string_view::npos)
            rest.remove_prefix(end + 2);
    }
    return true;
}

// Fills the lengths of anchors whose positions are set.
void ComputeLengths(std::vector<MeasuringToolManager::Anchor>& anchors)
{
    for (size_t k = 0; k < anchors.size(); ++k) {
        if (k == 0) {
            anchors[k].segmentLength = 0.0f;
            anchors[k].totalLength = 0.0f;
            continue;
        }
        anchors[k].segmentLength = glm::distance(anchors[k].position, anchors[k - 1].position);
        anchors[k].totalLength = anchors[k - 1].totalLength + anchors[k].segmentLength;
    }
}

void ReportImportError(const SB::Path& path, int line, const std::string& what)
{
    Annotations::detail::ReportImportError(kRecordsName, path, line, what);
}

bool WriteExportFile(const SB::Path& path, const std::string& text)
{
    return Annotations::detail::WriteExportFile(kRecordsName, path, text);
}

Json::Value PointValue(const glm::vec3& p)
{
    Json::Value value(Json::objectValue);
    value["x"] = static_cast<double>(p.x);
    value["y"] = static_cast<double>(p.y);
    value["z"] = static_cast<double>(p.z);
    return value;
}

// A point object of an imported document: absent members read as 0, and an
// absent or null point as the origin.
bool ReadPointValue(const Json::Value& value, glm::vec3& p)
{
    p = glm::vec3(0.0f);
    if (value.isNull())
        return true;
    return value.isObject() && Annotations::detail::ReadNumberMember(value, "x", p.x) &&
           Annotations::detail::ReadNumberMember(value, "y", p.y) &&
           Annotations::detail::ReadNumberMember(value, "z", p.z);
}

bool IsListOrNull(const Json::Value& value)
{
    return value.isNull() || value.isArray();
}

} // namespace

MeasuringToolManager::MeasuringToolManager() = default;

MeasuringToolManager::~MeasuringToolManager() = default;

void MeasuringToolManager::Update(GeometryRenderer& /*renderer*/, BaseProject* /*project*/,
                                  LabelTextureFactory& /*labels*/)
{
    ++m_updateCount;
}

float MeasuringToolManager::ComputeAngle(const glm::vec3& ref1, const glm::vec3& vertex, const glm::vec3& ref2)
{
    const glm::vec3 d1 = ref1 - vertex;
    const glm::vec3 d2 = ref2 - vertex;
    const float l1 = glm::length(d1);
    const float l2 = glm::length(d2);
    if (!(l1 > 0.0f) || !(l2 > 0.0f))
        return 0.0f;
    const glm::vec3 u1 = d1 * (1.0f / l1);
    const glm::vec3 u2 = d2 * (1.0f / l2);
    // Rounding can push the cosine of (anti)parallel directions past 1.
    const float cosine = std::clamp(glm::dot(u1, u2), -1.0f, 1.0f);
    return std::acos(cosine) * 57.295784f;
}

void MeasuringToolManager::InjectDB(ProjectIO::DBAccessor db)
{
    m_db = db;
    m_measurements.clear();
    m_angles.clear();
    const glm::vec3 voxelSize = Annotations::detail::ReadVoxelSize(m_db);
    ProjectIO::MigrateLegacyMeasurements(m_db);
    LoadDistances(voxelSize);
    LoadAngles(voxelSize);
}

void MeasuringToolManager::LoadDistances(const glm::vec3& voxelSize)
{
    const int32_t count = m_db.GetInt(Keys::kNumberOfMeasurements, 0);
    // measurement -> anchor number -> anchor, both in numeric order (the
    // database's byte order would put anchor 10 before anchor 2).
    std::map<int32_t, std::map<int32_t, Anchor>> stored;
    for (const auto& [key, record] : Annotations::detail::ReadFamily<ProjectIO::DistanceAnchorRecord>(
             m_db, Keys::kDistanceMeasurements, Annotations::detail::IsDistanceAnchorRecord, "distance anchor")) {
        int32_t numbers[2] = {0, 0};
        if (!ParseKeyNumbers(Annotations::detail::RecordNameFromKey(m_db, key), Keys::kDistanceMeasurements,
                             numbers, 2)) {
            Annotations::detail::ReportMalformed(key, "distance anchor key");
            continue;
        }
        if (numbers[0] < 1 || numbers[0] > count)
            continue;
        stored[numbers[0]][numbers[1]].position = record.position * voxelSize;
    }
    for (auto& [number, anchorsByNumber] : stored) {
        std::vector<Anchor> anchors;
        for (const auto& [k, anchor] : anchorsByNumber)
            anchors.push_back(anchor);
        ComputeLengths(anchors);
        if (anchors.size() >= 2)
            m_measurements.push_back(std::move(anchors));
    }
}

void MeasuringToolManager::LoadAngles(const glm::vec3& voxelSize)
{
    const int32_t count = m_db.GetInt(Keys::kNumberOfAngles, 0);
    std::map<int32_t, AngleAnchor> stored;
    for (const auto& [key, record] : Annotations::detail::ReadFamily<ProjectIO::AngleRecord>(
             m_db, Keys::kAngleMeasurements, Annotations::detail::IsAngleRecord, "angle measurement")) {
        int32_t number = 0;
        if (!ParseKeyNumbers(Annotations::detail::RecordNameFromKey(m_db, key), Keys::kAngleMeasurements, &number,
                             1)) {
            Annotations::detail::ReportMalformed(key, "angle measurement key");
            continue;
        }
        if (number < 1 || number > count)
            continue;
        AngleAnchor angle;
        angle.position = record.vertex * voxelSize;
        angle.ref1 = record.ref1 * voxelSize;
        angle.ref2 = record.ref2 * voxelSize;
        angle.angle = ComputeAngle(angle.ref1, angle.position, angle.ref2);
        stored[number] = angle;
    }
    for (const auto& [number, angle] : stored)
        m_angles.push_back(angle);
}

bool MeasuringToolManager::DumpCSV(const SB::Path& path, const CoordinateFrame& frame)
{
    std::string text = kCsvHeader;
    for (const auto& anchors : m_measurements) {
        for (const Anchor& anchor : anchors) {
            const glm::vec3 q = frame.ToCustomFrame(anchor.position, CoordinateFrame::kOriginCentre,
                                                    CoordinateFrame::kUnitsPhysical);
            for (int axis = 0; axis < 3; ++axis) {
                AppendFixed(text, q[axis]);
                text += ',';
            }
        }
        text += '\n';
    }
    return WriteExportFile(path, text);
}

bool MeasuringToolManager::DumpJSON(const SB::Path& path, const CoordinateFrame& frame)
{
    auto convert = [&](const glm::vec3& p) {
        return frame.ToCustomFrame(p, CoordinateFrame::kOriginCentre, CoordinateFrame::kUnitsPhysical);
    };
    // Empty lists are written as null.
    Json::Value root(Json::objectValue);
    Json::Value& measurements = root["measurements"];
    for (const auto& anchors : m_measurements) {
        Json::Value measurement(Json::objectValue);
        Json::Value& list = measurement["anchors"];
        float length = 0.0f;
        for (size_t k = 0; k < anchors.size(); ++k) {
            const glm::vec3 q = convert(anchors[k].position);
            if (k > 0)
                length += glm::distance(q, convert(anchors[k - 1].position));
            list.append(PointValue(q));
        }
        measurement["length"] = static_cast<double>(length);
        measurements.append(measurement);
    }
    Json::Value& angles = root["angles"];
    for (const AngleAnchor& angle : m_angles) {
        const glm::vec3 position = convert(angle.position);
        const glm::vec3 ref1 = convert(angle.ref1);
        const glm::vec3 ref2 = convert(angle.ref2);
        Json::Value entry(Json::objectValue);
        entry["position"] = PointValue(position);
        entry["ref1"] = PointValue(ref1);
        entry["ref2"] = PointValue(ref2);
        entry["angle"] = static_cast<double>(ComputeAngle(ref1, position, ref2));
        angles.append(entry);
    }
    return WriteExportFile(path, Annotations::detail::StyledJson(root));
}

bool MeasuringToolManager::IngestCSV(const SB::Path& path)
{
    std::string text;
    std::string error;
    if (!Annotations::detail::ReadTextFile(path, text, error)) {
        Print(LOG_WARNING, "Path provided to MeasuringToolManager::IngestCSV could not be used to open file.");
        VXLOG_LOCATION();
        Print(LOG_WARNING, "%s: %s.", SB::PathToUtf8(path).c_str(), error.c_str());
        return false;
    }

    const glm::vec3 voxelSize = Annotations::detail::ReadVoxelSize(m_db);
    Annotations::detail::RecordWrites writes;
    writes.DeleteFamily(Keys::kDistanceMeasurements);
    writes.DeleteFamily(Keys::kMeasurementLabelPos);
    int32_t count = 0;
    const auto lines = Annotations::detail::SplitLines(text);
    // The first line is the header.
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = Annotations::detail::Trim(lines[i].text);
        if (line.empty())
            continue;
        auto fields = Annotations::detail::Split(line, ",");
        // Every number is followed by a comma, so a row ends with an empty
        // field.
        if (Annotations::detail::IsBlank(fields.back()))
            fields.pop_back();
        if (fields.size() % 3 != 0) {
            ReportImportError(path, lines[i].number,
                              "the row has " + std::to_string(fields.size()) + " numbers, not three per anchor");
            return false;
        }
        std::vector<Anchor> anchors(fields.size() / 3);
        for (size_t f = 0; f < fields.size(); ++f) {
            std::string reason;
            if (!Annotations::detail::ParseFloat(fields[f], anchors[f / 3].position[static_cast<int>(f % 3)],
                                                 reason)) {
                ReportImportError(path, lines[i].number,
                                  "the value \"" + std::string(fields[f]) + "\" is " + reason);
                return false;
            }
        }
        // The file holds project-space positions; lengths are measured there.
        ComputeLengths(anchors);
        ++count;
        for (size_t k = 0; k < anchors.size(); ++k) {
            ProjectIO::DistanceAnchorRecord record{anchors[k].position / voxelSize, anchors[k].segmentLength,
                                                   anchors[k].totalLength};
            if (!writes.Put(m_db, ProjectIO::DistanceAnchorKey(count, static_cast<int32_t>(k + 1)),
                            ProjectIO::DBAccessor::EncodeValue(record)))
                return false;
        }
    }
    if (!writes.Put(m_db, Keys::kNumberOfMeasurements, EncodeCount(count)))
        return false;
    return writes.Apply(m_db, path);
}

bool MeasuringToolManager::IngestJSON(const SB::Path& path, const CoordinateFrame& frame)
{
    std::string text;
    if (!Annotations::detail::ReadImportFile(kRecordsName, path, text))
        return false;
    std::string error;
    Json::Value root;
    if (!Annotations::detail::ParseJson(text, root, error)) {
        Print(LOG_ERROR, "Error parsing json file\n");
        VXLOG_LOCATION();
        Print(LOG_ERROR, "%s: %s", SB::PathToUtf8(path).c_str(), error.c_str());
        return false;
    }
    if (!root.isObject()) {
        ReportImportError(path, 1, "the document is not a JSON object");
        return false;
    }
    auto toDatabase = [&](const glm::vec3& p) {
        return frame.FromCustomFrame(p, CoordinateFrame::kOriginCentre, CoordinateFrame::kUnitsVoxels);
    };

    Annotations::detail::RecordWrites writes;
    writes.DeleteFamily(Keys::kDistanceMeasurements);
    writes.DeleteFamily(Keys::kMeasurementLabelPos);
    writes.DeleteFamily(Keys::kAngleMeasurements);

    const Json::Value& measurements = root["measurements"];
    if (!IsListOrNull(measurements)) {
        ReportImportError(path, Annotations::detail::LineOf(text, measurements), "\"measurements\" is not a list");
        return false;
    }
    const int32_t measurementCount = measurements.isArray() ? static_cast<int32_t>(measurements.size()) : 0;
    for (int32_t m = 0; m < measurementCount; ++m) {
        const Json::Value& measurement = measurements[m];
        const int line = Annotations::detail::LineOf(text, measurement);
        if (!measurement.isObject() && !measurement.isNull()) {
            ReportImportError(path, line, "a measurement is not a JSON object");
            return false;
        }
        const Json::Value& anchors = measurement.isObject() ? measurement["anchors"] : measurement;
        if (!IsListOrNull(anchors)) {
            ReportImportError(path, line, "the \"anchors\" of a measurement are not a list");
            return false;
        }
        std::vector<Anchor> stored(anchors.isArray() ? anchors.size() : 0);
        for (size_t k = 0; k < stored.size(); ++k) {
            glm::vec3 p;
            if (!ReadPointValue(anchors[static_cast<Json::ArrayIndex>(k)], p)) {
                ReportImportError(path, Annotations::detail::LineOf(text, anchors[static_cast<Json::ArrayIndex>(k)]),
                                  "an anchor is not a point of numbers \"x\", \"y\", \"z\"");
                return false;
            }
            stored[k].position = toDatabase(p);
        }
        ComputeLengths(stored);
        for (size_t k = 0; k < stored.size(); ++k) {
            ProjectIO::DistanceAnchorRecord record{stored[k].position, stored[k].segmentLength,
                                                   stored[k].totalLength};
            if (!writes.Put(m_db, ProjectIO::DistanceAnchorKey(m + 1, static_cast<int32_t>(k + 1)),
                            ProjectIO::DBAccessor::EncodeValue(record)))
                return false;
        }
    }
    if (!writes.Put(m_db, Keys::kNumberOfMeasurements, EncodeCount(measurementCount)))
        return false;

    const Json::Value& angles = root["angles"];
    if (!IsListOrNull(angles)) {
        ReportImportError(path, Annotations::detail::LineOf(text, angles), "\"angles\" is not a list");
        return false;
    }
    const int32_t angleCount = angles.isArray() ? static_cast<int32_t>(angles.size()) : 0;
    for (int32_t n = 0; n < angleCount; ++n) {
        const Json::Value& angle = angles[n];
        glm::vec3 position;
        glm::vec3 ref1;
        glm::vec3 ref2;
        if (!angle.isObject() || !ReadPointValue(angle["position"], position) ||
            !ReadPointValue(angle["ref1"], ref1) || !ReadPointValue(angle["ref2"], ref2)) {
            ReportImportError(path, Annotations::detail::LineOf(text, angle),
                              "an angle is not an object of points \"position\", \"ref1\", \"ref2\"");
            return false;
        }
        ProjectIO::AngleRecord record;
        record.vertex = toDatabase(position);
        record.ref1 = toDatabase(ref1);
        record.ref2 = toDatabase(ref2);
        record.angle = ComputeAngle(record.ref1, record.vertex, record.ref2);
        if (!writes.Put(m_db, ProjectIO::AngleMeasurementKey(n + 1), ProjectIO::DBAccessor::EncodeValue(record)))
            return false;
    }
    if (!writes.Put(m_db, Keys::kNumberOfAngles, EncodeCount(angleCount)))
        return false;
    return writes.Apply(m_db, path);
}
