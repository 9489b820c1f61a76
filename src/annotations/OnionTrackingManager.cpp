#include "annotations/OnionTrackingManager.h"

#include "annotations/AnnotationColors.h"
#include "annotations/detail/StoredRecords.h"
#include "annotations/detail/TextFiles.h"

#include "foundation/Log.h"
#include "projectstore/CoordinateFrame.h"
#include "projectstore/KeyFamilies.h"
#include "projectstore/LegacyMigrations.h"


namespace {

// How the log names this manager's records.
constexpr const char* kRecordsName = "Onion series";

using ProjectIO::CoordinateFrame;
namespace Keys = ProjectIO::Keys;

constexpr const char* kCsvHeader = "SERIES,COLOR,FRAME,X,Y,Z\n";

// The stored form of a series whose positions are already in voxel units.
ProjectIO::OnionSeriesRecord ToRecord(const OnionTrackingManager::OnionPointSeries& series)
{
    ProjectIO::OnionSeriesRecord record;
    for (int i = 0; i < 3; ++i)
        record.color[i] = series.m_color[i];
    for (const auto& [frame, position] : series.m_framePositions)
        record.positions[frame] = position;
    return record;
}

// The series number after the family word of a record name, when it is one.
bool ParseSeriesNumber(const std::string& name, int32_t& number)
{
    std::string error;
    return !name.empty() && name == Annotations::detail::Trim(name) &&
           Annotations::detail::ParseInt32(name, number, error);
}

void ReportImportError(const SB::Path& path, int line, const std::string& what)
{
    Annotations::detail::ReportImportError(kRecordsName, path, line, what);
}

} // namespace

OnionTrackingManager::OnionTrackingManager() = default;

OnionTrackingManager::~OnionTrackingManager() = default;

void OnionTrackingManager::Update(BaseProject* /*project*/, GeometryRenderer* /*renderer*/,
                                  LabelTextureFactory* /*labels*/)
{
    ++m_updateCount;
}

void OnionTrackingManager::InjectDB(ProjectIO::DBAccessor db)
{
    m_db = db;
    m_series.clear();
    const glm::vec3 voxelSize = Annotations::detail::ReadVoxelSize(m_db);
    ProjectIO::MigrateLegacyOnionSeries(m_db);

    for (const auto& [key, record] : Annotations::detail::ReadFamily<ProjectIO::OnionSeriesRecord>(
             m_db, Keys::kOnionSeries, Annotations::detail::IsOnionSeriesRecord, "onion series")) {
        int32_t number = 0;
        if (!ParseSeriesNumber(ProjectIO::NameFromKey(key), number)) {
            Annotations::detail::ReportMalformed(key, "onion series key");
            continue;
        }
        OnionPointSeries series;
        series.m_color = glm::ivec3(record.color[0], record.color[1], record.color[2]);
        for (const auto& [frame, position] : record.positions)
            series.m_framePositions[frame] = position * voxelSize;
        // An empty series is not a series (one whose last point was removed).
        if (!series.m_framePositions.empty())
            m_series[number] = std::move(series);
    }
}

bool OnionTrackingManager::DumpCSV(const SB::Path& path, const CoordinateFrame& frame)
{
    std::string text = kCsvHeader;
    for (const auto& [number, series] : m_series) {
        const std::string colorName = GetOnionColorName(GetOnionColorByValue(series.m_color));
        for (const auto& [frameId, position] : series.m_framePositions) {
            const glm::vec3 p =
                frame.ToCustomFrame(position, CoordinateFrame::kOriginCentre, CoordinateFrame::kUnitsPhysical);
            text += std::to_string(number) + "," + colorName + "," + std::to_string(frameId);
            for (int axis = 0; axis < 3; ++axis) {
                text += ',';
                Annotations::detail::AppendFixed(text, p[axis]);
            }
            text += '\n';
        }
    }
    return Annotations::detail::WriteExportFile(kRecordsName, path, text);
}

bool OnionTrackingManager::IngestCSV(const SB::Path& path, const CoordinateFrame& frame)
{
    std::string text;
    if (!Annotations::detail::ReadImportFile(kRecordsName, path, text))
        return false;
    std::string error;

    // Positions as the database keeps them (voxel units).
    std::map<int32_t, OnionPointSeries> imported;
    for (const auto& line : Annotations::detail::SplitLines(text)) {
        if (Annotations::detail::StartsWith(line.text, "SERIES") || Annotations::detail::IsBlank(line.text))
            continue;
        const auto fields = Annotations::detail::Split(line.text, ",");
        if (fields.size() != 6) {
            Print(LOG_ERROR, "Invalid number of fields in line %d of imported onion tracking CSV.", line.number);
            Print(LOG_ERROR, "Onion series were not imported from %s.", SB::PathToUtf8(path).c_str());
            return false;
        }
        int32_t number = 0;
        int32_t frameId = 0;
        glm::vec3 p(0.0f);
        std::string reason;
        if (!Annotations::detail::ParseInt32(fields[0], number, reason)) {
            ReportImportError(path, line.number, "the series \"" + std::string(fields[0]) + "\" is " + reason);
            return false;
        }
        if (!Annotations::detail::ParseInt32(fields[2], frameId, reason)) {
            ReportImportError(path, line.number, "the frame \"" + std::string(fields[2]) + "\" is " + reason);
            return false;
        }
        for (int axis = 0; axis < 3; ++axis) {
            if (!Annotations::detail::ParseFloat(fields[3 + axis], p[axis], reason)) {
                ReportImportError(path, line.number,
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
            frame.FromCustomFrame(p, CoordinateFrame::kOriginCentre, CoordinateFrame::kUnitsVoxels);
    }

    Annotations::detail::RecordWrites writes;
    writes.DeleteFamily(Keys::kOnionSeries);
    for (const auto& [number, series] : imported) {
        const std::string bytes = ProjectIO::DBAccessor::EncodeValue(ToRecord(series));
        if (!writes.Put(m_db, ProjectIO::OnionSeriesKey(number), bytes))
            return false;
    }
    return writes.Apply(m_db, path);
}
