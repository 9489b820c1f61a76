/*
 * Reads, writes, counts, deletes, imports and exports the annotation records of a project through
 * the database accessor m_db. A typical operation first goes through SelectExperiment, which makes
 * the named experiment current in m_db and leaves it current, and then through Key, which turns a
 * record name into the key used there. That order matters, because Key takes no experiment name,
 * and methods without an experiment argument act on whatever m_db holds at that moment. File
 * formats are left to managers made by GetAnnotationServices(): RunManager makes one for a single
 * call, while NewMeshIO keeps its manager in m_meshIO so that later progress and cancel calls can
 * reach it.
 */
#include "projectstore/ProjectMeta.h"

#include "foundation/Assert.h"
#include "foundation/FileSystem.h"
#include "foundation/JsonParse.h"
#include "foundation/Log.h"
#include "foundation/SafeSave.h"
#include "projectstore/AnnotationServices.h"
#include "projectstore/ImportCommit.h"
#include "projectstore/KeyFamilies.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>

using namespace ProjectIO;

namespace {

// Passed as an argument to a "%s" format, by SelectExperiment and by ExportAdjacencyListCSV, which
// makes the same check itself.
constexpr const char* kMissingExperiment = "Specified dbAccessor directory does not exist";

// Lists are split into lines ended by "\r\n", "\n" or a lone "\r"; empty
// lines name nothing and are left out, so a list joined with "\r\n" and one
// ending in a line break give the same entries.
std::vector<std::string> SplitLines(const std::string& text)
{
    // Both '\r' and '\n' end a piece, and the '\n' of a "\r\n" pair then meets an empty piece and
    // adds nothing. For example "a\r\n\nb" gives "a" and "b". Spaces are kept, so a line holding
    // only a blank still counts as an entry.
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            if (!piece.empty())
                pieces.push_back(std::move(piece));
            // A moved-from string has an unspecified value, so it is cleared before the next line
            // is gathered in it.
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    // The last entry has no line break to end it and is added here.
    if (!piece.empty())
        pieces.push_back(std::move(piece));
    return pieces;
}

// Narrow paths are the platform's native byte form.
SB::Path ToPath(const std::string& path)
{
    return SB::Path(path);
}

// Runs one operation of a freshly made manager attached to `db` and returns
// its result unchanged. A missing factory means the subsystem that owns the
// format is not in this build.
template <typename Factory, typename Operation>
bool RunManager(const Factory& factory, const char* operation, const char* managerName, const DBAccessor& db,
                Operation run)
{
    // The factory is tested before it is called, since calling an empty std::function throws. An
    // absent factory and one that returns null therefore end in the same error message and a false
    // result.
    auto manager = factory ? factory() : nullptr;
    if (!manager) {
        Print(LOG_ERROR, "ProjectMeta::%s: no %s is available", operation, managerName);
        return false;
    }
    // The manager needs the database before the operation runs. It lives only until this function
    // returns, and `run` is called before that, which is why the callers' lambdas may capture
    // their arguments by reference.
    manager->InjectDB(db);
    return run(*manager);
}

// The bytes of a value read as a little-endian int32; 0 when there are fewer
// than four.
int32_t FirstInt32(const std::string& bytes)
{
    // Too short a value is answered with 0 and no message, so a caller that must tell it from a
    // stored 0 checks the size first, as GetLiveFilesPerImage does. Bytes after the fourth are
    // ignored.
    if (bytes.size() < 4)
        return 0;
    // Read as unsigned char, because a plain char may be signed and a byte of 0x80 or more would
    // then spread its sign over the higher bytes. The bytes 2C 01 00 00 give 0x2C + 0x01 * 256 =
    // 300 on a machine of either byte order.
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    return static_cast<int32_t>(uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) |
                                (uint32_t(b[3]) << 24));
}

// The counterpart of FirstInt32: lowest byte first, whatever the byte order of the machine. 300
// becomes 2C 01 00 00 and -1 becomes four FF bytes. The length 4 is given to the string
// explicitly, since the zero bytes would otherwise end it early.
std::string Int32Bytes(int32_t value)
{
    const auto v = static_cast<uint32_t>(value);
    const char bytes[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char((v >> 24) & 0xFF)};
    return std::string(bytes, 4);
}

} // namespace

ProjectMeta::ProjectMeta() = default;

ProjectMeta::~ProjectMeta() = default;

// False means that no key could be formed, and `key` must then not be used. The experiment is not
// an argument, so it has to be selected in m_db before this is called.
bool ProjectMeta::Key(const std::string& recordName, std::string& key) const
{
    return m_db.ExperimentKey(recordName, key);
}

// Counts by walking the keys that start with the family's prefix, so the cost grows with the
// number of records. No counter is involved that could drift from what is stored. A prefix that
// cannot be formed counts as 0.
int ProjectMeta::CountKeys(const char* family)
{
    std::string prefix;
    if (!Key(family, prefix))
        return 0;
    int count = 0;
    for (DBAccessor::Iterator it(m_db, prefix); it.Valid(); it.Next())
        ++count;
    return count;
}

// Switches m_db to the experiment and does not switch back, so later calls without an experiment
// argument act on it too. When the directory is missing, the experiment selected before stays
// current, and the caller must stop: going on would read or change the records of that other
// experiment.
bool ProjectMeta::SelectExperiment(const std::string& E)
{
    if (m_db.DirectoryExists(E)) {
        m_db.SetCurrentExperiment(E);
        return true;
    }
    VXASSERT(false, "%s", kMissingExperiment);
    return false;
}

// The mask is brought to `size` before it is stored, so the record has those dimensions and not
// the ones of the raster passed in. GetStoredMaskRaster gives it back at that stored size, and
// GetMaskRaster resizes it once more to the size its caller asks for.
bool ProjectMeta::SetMaskRaster(Raster mask, int id, const std::string& E, const glm::ivec3& size)
{
    if (!SelectExperiment(E))
        return false;
    std::string key;
    if (!Key(RoiMaskKey(id), key))
        return false;
    m_db.PutRaster(key, mask.Resize(size, false));
    return true;
}

float ProjectMeta::GetSampleWeight()
{
    return m_db.GetFloat(Keys::kSampleWeight, 0.0f);
}

void ProjectMeta::SetSampleWeight(float weight)
{
    m_db.PutFloat(Keys::kSampleWeight, weight);
}

// Zero is also the answer when no estimate is stored for the channel, so a caller cannot tell the
// two cases apart.
uint64_t ProjectMeta::GetTotalGrayLevelEstimate(int channel)
{
    return m_db.GetUInt64(EstimatedGrayLevelKey(channel), 0);
}

// --- experiments ---------------------------------------------------------------

void ProjectMeta::DeleteExperiment(const std::string& name)
{
    m_db.DeleteDirectory(name);
}

void ProjectMeta::AddExperiment(const std::string& name)
{
    m_db.CreateDirectory(name);
}

void ProjectMeta::SetExperiment(const std::string& name)
{
    m_db.SetCurrentExperiment(name);
}

bool ProjectMeta::CopyAnnotations(const std::string& family, const std::string& from, const std::string& to)
{
    return m_db.CopyAnnotations(family, from, to);
}

bool ProjectMeta::CopyExperiment(const std::string& from, const std::string& to)
{
    return m_db.CopyExperiment(from, to);
}

std::string ProjectMeta::GetCurrentExperiment()
{
    return m_db.ReadCurrentExperiment();
}

std::vector<glm::vec4> ProjectMeta::GetCutplanes(const std::string& E)
{
    std::string key;
    if (!SelectExperiment(E) || !Key(Keys::kCutPlaneList, key))
        return {};
    return m_db.GetVec4Vector(key);
}

void ProjectMeta::SetCoordinateFrame(const CoordinateFrame& frame)
{
    m_coordinateFrame = frame;
}

// A frame given to SetCoordinateFrame wins, and the voxel size in the database is then not looked
// at. Without one the frame is built afresh on each call, so a changed voxel size takes effect at
// the next import or export. A closed database gives a voxel size of 1 on each axis.
CoordinateFrame ProjectMeta::GetCoordinateFrame()
{
    if (m_coordinateFrame)
        return *m_coordinateFrame;
    // The voxel size the managers multiply the stored points by, so that a
    // file's point converts to exactly the stored one and back.
    const glm::vec3 voxelSize = m_db.IsOpen() ? m_db.GetVec3(Keys::kVoxelSize, glm::vec3(1.0f)) : glm::vec3(1.0f);
    return CoordinateFrame::FromCorner(voxelSize, GetVolumeExtent());
}

glm::vec3 ProjectMeta::GetVolumeExtent()
{
    return glm::vec3(0.0f);
}

// --- counting points -------------------------------------------------------------

int ProjectMeta::GetNumberOfCounts(const std::string& E)
{
    if (!SelectExperiment(E))
        return 0;
    return CountKeys(Keys::kCountingPoints);
}

// The id counter goes back to 0 together with the points. ImportCountLists starts from the larger
// of this counter and the highest stored id plus one, so after a deletion that finds both gone it
// numbers from 0 again.
void ProjectMeta::DeleteCounts(const std::string& E)
{
    if (!SelectExperiment(E))
        return;
    m_db.DeletePrefix(Keys::kCountingPoints);
    m_db.PutInt(Keys::kCountUniqueId, 0);
}

bool ProjectMeta::ExportCountJSON(const std::string& E, const std::string& path)
{
    if (!SelectExperiment(E))
        return false;
    return RunManager(GetAnnotationServices().makeCountingPointManager, "ExportCountJSON", "counting point manager",
                      m_db, [&](ICountingPointIO& m) { return m.DumpJSON(ToPath(path), GetCoordinateFrame()); });
}

bool ProjectMeta::ExportCountCSV(const std::string& E, const std::string& path)
{
    if (!SelectExperiment(E))
        return false;
    return RunManager(GetAnnotationServices().makeCountingPointManager, "ExportCountCSV", "counting point manager",
                      m_db, [&](ICountingPointIO& m) { return m.DumpCSV(ToPath(path), GetCoordinateFrame()); });
}

bool ProjectMeta::ImportCountJSON(const std::string& E, const std::string& path)
{
    if (!SelectExperiment(E))
        return false;
    return RunManager(GetAnnotationServices().makeCountingPointManager, "ImportCountJSON", "counting point manager",
                      m_db, [&](ICountingPointIO& m) { return m.IngestJSON(ToPath(path), GetCoordinateFrame()); });
}

bool ProjectMeta::ImportCountCSV(const std::string& E, const std::string& path)
{
    if (!SelectExperiment(E))
        return false;
    return RunManager(GetAnnotationServices().makeCountingPointManager, "ImportCountCSV", "counting point manager",
                      m_db, [&](ICountingPointIO& m) { return m.IngestCSV(ToPath(path), GetCoordinateFrame()); });
}

// The managers' other point imports are handed GetCoordinateFrame(); this one gets the caller's
// extent in its place, and a frame set with SetCoordinateFrame has no influence on it.
bool ProjectMeta::ImportCountCSVFromVaa3D(const std::string& E, const std::string& path, const glm::vec3& extent)
{
    if (!SelectExperiment(E))
        return false;
    return RunManager(GetAnnotationServices().makeCountingPointManager, "ImportCountCSVFromVaa3D",
                      "counting point manager", m_db,
                      [&](ICountingPointIO& m) { return m.IngestCSVFromVaa3D(ToPath(path), extent); });
}

// Writes into the experiment that is current in m_db, so the caller has to select it beforehand.
// The index of a list becomes the series number of its points. No lists at all is a failure, but
// lists that are all empty succeed and record an import of 0 points.
bool ProjectMeta::ImportCountLists(const std::vector<std::vector<glm::vec3>>& lists)
{
    if (lists.empty())
        return false;
    Print(LOG_INFO, "loading: countingPoints");

    // Imported points continue after every id the experiment already uses, so
    // that neither the stored points nor the counting manager's next point
    // can collide with them.
    int64_t firstFree = std::max<int64_t>(0, m_db.GetInt(Keys::kCountUniqueId, 0));
    std::string prefix;
    if (Key(Keys::kCountingPoints, prefix)) {
        std::vector<std::pair<std::string, CountingPointRecord>> stored;
        // The counter alone is not relied on: the stored records are scanned as well and the
        // larger result is used. With a counter of 5 and stored ids 3 and 9, the first imported
        // point gets id 10.
        m_db.GetAllRecords(prefix, stored);
        for (const auto& entry : stored)
            firstFree = std::max<int64_t>(firstFree, int64_t(entry.second.uniqueId) + 1);
    }

    const CoordinateFrame frame = GetCoordinateFrame();
    // Kept in 64 bits, as is firstFree, so that adding one to an id of INT32_MAX cannot overflow
    // before the range is checked.
    int64_t uid = firstFree;
    int32_t total = 0;
    std::map<int32_t, int32_t> countMap;
    for (size_t i = 0; i < lists.size(); ++i) {
        // Skipped before the limit below is tested, so empty lists past the seventh do not bring
        // up the message.
        if (lists[i].empty())
            continue;
        // Indices 0 to 6 are the seven series that are taken. The first non-empty list after them
        // ends the import, but the points stored up to then stay, the counters below are still
        // written and the result is true.
        if (i > 6) {
            NotificationMessage("Currently Lumivox does not support more than 7 series of counting points.");
            break;
        }
        for (const glm::vec3& p : lists[i]) {
            // INT32_MAX itself is never handed out, because the id after the last one used is
            // stored below as an int32 and has to fit. The break leaves only this list; the next
            // non-empty one ends up here again at its first point.
            if (uid >= INT32_MAX) {
                Print(LOG_ERROR, "ProjectMeta::ImportCountLists: no counting point ids are left");
                break;
            }
            // The lists hold voxel coordinates measured from the centre of the volume, and the
            // record holds the point as the frame converts it.
            const glm::vec3 q =
                frame.FromCustomFrame(p, CoordinateFrame::kOriginCentre, CoordinateFrame::kUnitsVoxels);
            // The entry is created at 0 on first use, so the map lists only series that received
            // points. Lists of 2, 0 and 3 points give {0: 2, 2: 3} and a total of 5.
            countMap[static_cast<int32_t>(i)] += 1;
            total += 1;
            CountingPointRecord record{q, static_cast<int32_t>(i), static_cast<int32_t>(uid)};
            std::string key;
            if (Key(CountingPointKey(record.uniqueId), key))
                m_db.PutRecord(key, record);
            ++uid;
        }
    }
    // After the loop uid is the first id not used. Four points starting at 10 take 10 to 13, and
    // 14 is stored in both counters. When no id was used, both counters keep the values they had.
    if (uid > firstFree) {
        m_db.PutInt(Keys::kImportedUniqueId, static_cast<int32_t>(uid));
        m_db.PutInt(Keys::kCountUniqueId, static_cast<int32_t>(uid));
    }
    // The total and the map below describe this import alone and replace those of an earlier one.
    m_db.PutInt(Keys::kImportedCount, total);
    std::string mapKey;
    if (Key(Keys::kImportedCountMap, mapKey))
        m_db.PutIntIntMap(mapKey, countMap);
    return true;
}

// --- onion series ---------------------------------------------------------------

int ProjectMeta::GetNumberOfOnionSeries(const std::string& E)
{
    if (!SelectExperiment(E))
        return 0;
    return CountKeys(Keys::kOnionSeries);
}

void ProjectMeta::DeleteOnionSeries(const std::string& E)
{
    if (SelectExperiment(E))
        m_db.DeletePrefix(Keys::kOnionSeries);
}

bool ProjectMeta::ExportOnionSeriesCSV(const std::string& E, const std::string& path)
{
    if (!SelectExperiment(E))
        return false;
    return RunManager(GetAnnotationServices().makeOnionTrackingManager, "ExportOnionSeriesCSV",
                      "onion tracking manager", m_db,
                      [&](IOnionTrackingIO& m) { return m.DumpCSV(ToPath(path), GetCoordinateFrame()); });
}

bool ProjectMeta::ImportOnionSeriesCSV(const std::string& E, const std::string& path)
{
    if (!SelectExperiment(E))
        return false;
    return RunManager(GetAnnotationServices().makeOnionTrackingManager, "ImportOnionSeriesCSV",
                      "onion tracking manager", m_db,
                      [&](IOnionTrackingIO& m) { return m.IngestCSV(ToPath(path), GetCoordinateFrame()); });
}

// --- point traces ----------------------------------------------------------------

int ProjectMeta::GetNumberOfTraces(const std::string& E)
{
    std::string prefix;
    if (!SelectExperiment(E) || !Key(Keys::kTraces, prefix))
        return 0;
    std::vector<std::pair<std::string, TraceRecord>> traces;
    m_db.GetAllRecords(prefix, traces);
    int64_t positions = 0;
    for (const auto& entry : traces)
        positions += static_cast<int64_t>(entry.second.positions.size());
    return static_cast<int>(std::min<int64_t>(positions, INT32_MAX));
}

void ProjectMeta::DeleteTraces(const std::string& E)
{
    if (SelectExperiment(E))
        m_db.DeletePrefix(Keys::kTraces);
}

bool ProjectMeta::ExportTraceJSON(const std::string& E, const std::string& path)
{
    if (!SelectExperiment(E))
        return false;
    return RunManager(GetAnnotationServices().makePointTraceManager, "ExportTraceJSON", "point trace manager", m_db,
                      [&](IPointTraceIO& m) { return m.DumpJSON(ToPath(path), GetCoordinateFrame()); });
}

bool ProjectMeta::ExportTraceCSV(const std::string& E, const std::string& path)
{
    if (!SelectExperiment(E))
        return false;
    return RunManager(GetAnnotationServices().makePointTraceManager, "ExportTraceCSV", "point trace manager", m_db,
                      [&](IPointTraceIO& m) { return m.DumpCSV(ToPath(path), GetCoordinateFrame()); });
}

bool ProjectMeta::ImportTraceJSON(const std::string& E, const std::string& path)
{
    if (!SelectExperiment(E))
        return false;
    return RunManager(GetAnnotationServices().makePointTraceManager, "ImportTraceJSON", "point trace manager", m_db,
                      [&](IPointTraceIO& m) { return m.IngestJSON(ToPath(path), GetCoordinateFrame()); });
}

bool ProjectMeta::ImportTraceCSV(const std::string& E, const std::string& path)
{
    if (!SelectExperiment(E))
        return false;
    return RunManager(GetAnnotationServices().makePointTraceManager, "ImportTraceCSV", "point trace manager", m_db,
                      [&](IPointTraceIO& m) { return m.IngestCSV(ToPath(path), GetCoordinateFrame()); });
}

// --- measurements ----------------------------------------------------------------

int ProjectMeta::GetNumberOfMeasurements(const std::string& E)
{
    if (!SelectExperiment(E))
        return 0;
    return m_db.GetInt(Keys::kNumberOfAngles, 0) + m_db.GetInt(Keys::kNumberOfMeasurements, 0);
}

void ProjectMeta::DeleteMeasurements(const std::string& E)
{
    if (!SelectExperiment(E))
        return;
    m_db.DeletePrefix(Keys::kDistanceMeasurements);
    m_db.DeletePrefix(Keys::kMeasurementLabelPos);
    m_db.DeletePrefix(Keys::kAngleMeasurements);
    m_db.PutInt(Keys::kNumberOfMeasurements, 0);
    m_db.PutInt(Keys::kNumberOfAngles, 0);
}

bool ProjectMeta::ExportMeasurementJSON(const std::string& E, const std::string& path)
{
    if (!SelectExperiment(E))
        return false;
    return RunManager(GetAnnotationServices().makeMeasuringToolManager, "ExportMeasurementJSON",
                      "measuring tool manager", m_db,
                      [&](IMeasuringToolIO& m) { return m.DumpJSON(ToPath(path), GetCoordinateFrame()); });
}

bool ProjectMeta::ExportMeasurementCSV(const std::string& E, const std::string& path)
{
    if (!SelectExperiment(E))
        return false;
    return RunManager(GetAnnotationServices().makeMeasuringToolManager, "ExportMeasurementCSV",
                      "measuring tool manager", m_db,
                      [&](IMeasuringToolIO& m) { return m.DumpCSV(ToPath(path), GetCoordinateFrame()); });
}

bool ProjectMeta::ImportMeasurementJSON(const std::string& E, const std::string& path)
{
    if (!SelectExperiment(E))
        return false;
    return RunManager(GetAnnotationServices().makeMeasuringToolManager, "ImportMeasurementJSON",
                      "measuring tool manager", m_db,
                      [&](IMeasuringToolIO& m) { return m.IngestJSON(ToPath(path), GetCoordinateFrame()); });
}

bool ProjectMeta::ImportMeasurementCSV(const std::string& E, const std::string& path)
{
    if (!SelectExperiment(E))
        return false;
    return RunManager(GetAnnotationServices().makeMeasuringToolManager, "ImportMeasurementCSV",
                      "measuring tool manager", m_db,
                      [&](IMeasuringToolIO& m) { return m.IngestCSV(ToPath(path), GetCoordinateFrame()); });
}

// --- skeletons -------------------------------------------------------------------

int ProjectMeta::GetNumberOfSkeletonNodes(const std::string& E)
{
    if (!SelectExperiment(E))
        return 0;
    return CountKeys(Keys::kSkeletonVertices);
}

// The three families are removed together. GetNumberOfSkeletonNodes looks at the vertices alone,
// so edges or section mappings left behind would not show in its count.
void ProjectMeta::DeleteSkeletons(const std::string& E)
{
    if (!SelectExperiment(E))
        return;
    m_db.DeletePrefix(Keys::kSkeletonVertices);
    m_db.DeletePrefix(Keys::kSkeletonEdges);
    m_db.DeletePrefix(Keys::kSectionMapping);
}

bool ProjectMeta::ExportSkeletonHOC(const std::string& E, const std::string& path)
{
    if (!SelectExperiment(E))
        return false;
    return RunManager(GetAnnotationServices().makeSWCManager, "ExportSkeletonHOC", "skeleton manager", m_db,
                      [&](ISWCIO& m) { return m.DumpHOC(ToPath(path), GetCoordinateFrame(), GetProjectName()); });
}

bool ProjectMeta::ExportSkeletonSWC(const std::string& E, const std::string& path)
{
    if (!SelectExperiment(E))
        return false;
    return RunManager(GetAnnotationServices().makeSWCManager, "ExportSkeletonSWC", "skeleton manager", m_db,
                      [&](ISWCIO& m) { return m.DumpSWC(ToPath(path), GetCoordinateFrame(), GetProjectName()); });
}

bool ProjectMeta::ExportSkeletonCSV(const std::string& E, const std::string& path)
{
    if (!SelectExperiment(E))
        return false;
    return RunManager(GetAnnotationServices().makeSWCManager, "ExportSkeletonCSV", "skeleton manager", m_db,
                      [&](ISWCIO& m) { return m.DumpCSV(ToPath(path), GetCoordinateFrame()); });
}

// Writes two files and uses `path` only for their folder and stem: "out/cell.csv" leads to
// "out/cell_adjacency.csv" and "out/cell_positions.csv", and "out/cell.csv" itself is not written.
bool ProjectMeta::ExportAdjacencyListCSV(const std::string& E, const std::string& path)
{
    const bool exists = m_db.DirectoryExists(E);
    VXASSERT(exists, "%s", kMissingExperiment);
    if (!exists)
        return false;
    m_db.SetCurrentExperiment(E);

    // Both files lie beside `path`, named after its stem; an empty folder
    // part keeps them in the working folder.
    const SB::Path file = ToPath(path);
    const SB::Path folder = file.parent_path();
    const std::string stem = file.stem().string();
    const SB::Path adjacency = folder / (stem + "_adjacency.csv");
    const SB::Path positions = folder / (stem + "_positions.csv");

    return RunManager(GetAnnotationServices().makeSWCManager, "ExportAdjacencyListCSV", "skeleton manager", m_db,
                      [&](ISWCIO& m) {
                          // Each result is taken into its own variable before they are combined.
                          // Joining the two calls directly with && would skip the positions file
                          // whenever the adjacency list failed.
                          const bool adjacencyWritten = m.DumpAdjListCSV(adjacency);
                          const bool positionsWritten = m.DumpPositionsCSV(positions, GetCoordinateFrame());
                          return adjacencyWritten && positionsWritten;
                      });
}

bool ProjectMeta::ImportSkeletonSWC(const std::string& E, const std::vector<std::string>& paths)
{
    if (!SelectExperiment(E))
        return false;
    std::vector<SB::Path> files;
    files.reserve(paths.size());
    for (const std::string& p : paths)
        files.push_back(ToPath(p));
    // All files go to one manager in one call, so the answer is a single result for the whole
    // batch and not one for each file.
    return RunManager(GetAnnotationServices().makeSWCManager, "ImportSkeletonSWC", "skeleton manager", m_db,
                      [&](ISWCIO& m) { return m.IngestSWCs(files, GetProjectName(), GetCoordinateFrame()); });
}

bool ProjectMeta::ImportSkeletonSWCFromVaa3D(const std::string& E, const std::string& path, const glm::vec3& extent)
{
    if (!SelectExperiment(E))
        return false;
    return RunManager(GetAnnotationServices().makeSWCManager, "ImportSkeletonSWCFromVaa3D", "skeleton manager", m_db,
                      [&](ISWCIO& m) { return m.IngestSWCFromVaa3D(ToPath(path), extent, GetProjectName()); });
}

bool ProjectMeta::ImportSkeletonHOC(const std::string& E, const std::vector<std::string>& paths)
{
    if (!SelectExperiment(E))
        return false;
    return RunManager(GetAnnotationServices().makeSWCManager, "ImportSkeletonHOC", "skeleton manager", m_db,
                      [&](ISWCIO& m) { return m.IngestHOCs(paths, GetProjectName(), GetCoordinateFrame()); });
}

// No experiment is selected here: the graph goes into the one that is current in m_db.
bool ProjectMeta::ImportSWCGraph(const SWCP::Graph& graph)
{
    return RunManager(GetAnnotationServices().makeSWCManager, "ImportSWCGraph", "skeleton manager", m_db,
                      [&](ISWCIO& m) { return m.IngestSWCGraph(graph, GetCoordinateFrame()); });
}

// --- mesh files ------------------------------------------------------------------

std::shared_ptr<IMeshIO> ProjectMeta::NewMeshIO(const char* operation)
{
    // When no manager can be made the function returns before m_meshIO is touched, so an operation
    // already under way keeps its manager and can still be polled or cancelled.
    const auto& factory = GetAnnotationServices().makeMeshManager;
    std::shared_ptr<IMeshIO> manager = factory ? factory() : nullptr;
    if (!manager) {
        Print(LOG_ERROR, "ProjectMeta::%s: no mesh manager is available", operation);
        return nullptr;
    }
    // The previous manager goes here; its destruction waits for its thread.
    m_meshIO = manager;
    // Done before the manager is returned, so callers can start an import or export on it at once.
    // They share it with m_meshIO, which keeps it alive after they have returned.
    manager->InjectDB(m_db);
    return manager;
}

// True means that the import was handed to the manager, not that it succeeded or has ended. Its
// course is followed through GetMeshIOPercentage and its neighbours. ImportMeshOBJsSync returns
// the manager's own result instead.
bool ProjectMeta::ImportMeshOBJs(const std::string& E, const std::string& paths)
{
    if (!SelectExperiment(E))
        return false;
    std::vector<SB::Path> files;
    for (const std::string& piece : SplitLines(paths))
        files.push_back(ToPath(piece));
    auto manager = NewMeshIO("ImportMeshOBJs");
    if (!manager)
        return false;
    manager->ImportMeshesAsync(files);
    return true;
}

bool ProjectMeta::ImportMeshOBJsSync(const std::string& E, const std::vector<SB::Path>& paths)
{
    if (!SelectExperiment(E))
        return false;
    auto manager = NewMeshIO("ImportMeshOBJsSync");
    if (!manager)
        return false;
    return manager->ImportMeshes(paths);
}

// The names and the paths are split separately and their numbers are not compared here. SplitLines
// drops empty lines, so an empty name cannot be used to hold a place opposite a path. As with the
// asynchronous import, true says only that the manager was given the work.
bool ProjectMeta::ExportMeshOBJs(const std::string& E, const std::string& names, const std::string& paths)
{
    if (!SelectExperiment(E))
        return false;
    std::vector<std::string> meshNames = SplitLines(names);
    std::vector<SB::Path> files;
    for (const std::string& piece : SplitLines(paths))
        files.push_back(ToPath(piece));
    auto manager = NewMeshIO("ExportMeshOBJs");
    if (!manager)
        return false;
    manager->ExportOBJs(meshNames, files);
    return true;
}

// The manager is kept after a cancel, so its progress can still be asked for; GetMeshIOPercentage
// lets it go once it reports 100. Without an operation nothing happens.
void ProjectMeta::CancelMeshIO()
{
    if (m_meshIO)
        m_meshIO->CancelIO();
}

// Polling has a side effect: the call that sees 100 or more releases the manager. That value is
// therefore returned once, and the next call gives 0, as it does when no operation was started. A
// caller must take the first 100 as the end, and ask for the name or the item counts before it.
float ProjectMeta::GetMeshIOPercentage()
{
    if (!m_meshIO)
        return 0.0f;
    const float percentage = m_meshIO->GetIOPercentage();
    if (percentage >= 100.0f)
        m_meshIO.reset();
    return percentage;
}

std::string ProjectMeta::GetMeshIOName()
{
    return m_meshIO ? m_meshIO->GetIOName() : std::string();
}

std::pair<int, int> ProjectMeta::GetMeshIOItemizedProgress()
{
    return m_meshIO ? m_meshIO->GetIOItemizedProgress() : std::pair<int, int>(0, 0);
}

// --- mesh records ----------------------------------------------------------------

std::map<std::string, std::pair<int, int>> ProjectMeta::GetMeshNamesAndSizes(const std::string& E)
{
    std::map<std::string, std::pair<int, int>> sizes;
    std::string prefix;
    if (!SelectExperiment(E) || !Key(Keys::kMeshMeta, prefix))
        return sizes;
    std::vector<std::pair<std::string, DBAccessor::IntPair>> records;
    m_db.GetAllIntPairs(prefix, records);
    for (const auto& entry : records)
        sizes[NameFromKey(entry.first)] = entry.second;
    return sizes;
}

namespace {

// The families that hold one record per mesh, keyed by MeshKey(family, name). DeleteMeshByName
// removes every family named here, and RenameMesh ends with that deletion. A family added to this
// list therefore also needs a copy step in RenameMesh, or its record is lost when a mesh is
// renamed.
constexpr const char* kPerMeshFamilies[] = {Keys::kMeshes,         Keys::kMeshMeta,          Keys::kMeshSpecificTags,
                                            Keys::kMeshColors,     Keys::kMeshBoundingBoxes, Keys::kMeshMaterials,
                                            Keys::kMeshTransformPrefix};

} // namespace

void ProjectMeta::DeleteMeshByName(const std::string& E, const std::string& name)
{
    if (!SelectExperiment(E))
        return;
    // Delete is given the record name, not a key made by Key, so the experiment selected above
    // must still be current.
    for (const char* family : kPerMeshFamilies)
        m_db.Delete(MeshKey(family, name));
}

void ProjectMeta::RenameMesh(const std::string& E, const std::string& oldName, const std::string& newName)
{
    if (!SelectExperiment(E))
        return;
    // The copy-then-delete below would otherwise end by deleting the mesh.
    if (oldName == newName)
        return;

    // Every key of both names must be formable before anything is written:
    // a half-written rename followed by the deletion would lose the mesh.
    std::map<std::string, std::pair<std::string, std::string>> keys; // family -> (old key, new key)
    // Forms both keys for each family first and only then copies. The map is complete after this
    // loop, so the lookups by family further down find their pair of keys and do not add an empty
    // one.
    for (const char* family : kPerMeshFamilies) {
        std::string oldKey;
        std::string newKey;
        if (!Key(MeshKey(family, oldName), oldKey) || !Key(MeshKey(family, newName), newKey)) {
            // The precision in "%.64s" cuts a very long name down to 64 bytes in the log.
            Print(LOG_ERROR, "ProjectMeta::RenameMesh: the mesh \"%.64s\" keeps its name", oldName.c_str());
            return;
        }
        keys[family] = {oldKey, newKey};
    }

    // Present records are copied byte for byte; missing ones get their
    // defaults, as a reader of the old name would have seen them.
    auto copyOrDefault = [&](const char* family, const std::string& defaultBytes) {
        const auto& k = keys[family];
        std::string bytes;
        // The default is used only when the old record is missing; a record that is present is
        // passed on without being decoded, so its content cannot change on the way.
        if (!m_db.GetRaw(k.first, bytes))
            bytes = defaultBytes;
        m_db.PutRaw(k.second, bytes);
    };
    copyOrDefault(Keys::kMeshes, DBAccessor::EncodeValue(MeshRecord()));
    copyOrDefault(Keys::kMeshMeta, DBAccessor::EncodeValue(MeshSizeRecord()));
    copyOrDefault(Keys::kMeshSpecificTags, DBAccessor::EncodeValue(std::vector<std::string>()));
    copyOrDefault(Keys::kMeshBoundingBoxes, DBAccessor::EncodeValue(BoundingBoxRecord()));
    copyOrDefault(Keys::kMeshMaterials, DBAccessor::EncodeValue(MeshMaterialRecord()));
    // The default transform is the identity matrix, which leaves a mesh where it is.
    copyOrDefault(Keys::kMeshTransformPrefix, DBAccessor::EncodeValue(glm::mat4(1.0f)));
    // A missing colour reads as (0, 0, 0), the same as a stored black, and in both cases no colour
    // record is written for the new name.
    const glm::vec3 color = m_db.GetVec3(keys[Keys::kMeshColors].first, glm::vec3(0.0f));
    if (color.x != 0.0f || color.y != 0.0f || color.z != 0.0f)
        m_db.PutVec3(keys[Keys::kMeshColors].second, color);

    // Comes last, when the records of the new name have been written; done earlier, it would
    // remove the sources of the copies.
    DeleteMeshByName(E, oldName);
}

void ProjectMeta::DeleteAllMeshes(const std::string& E)
{
    if (!SelectExperiment(E))
        return;
    for (const char* family : kPerMeshFamilies) {
        // The transform family is left out of this sweep, whereas DeleteMeshByName removes it
        // along with the others. The names are compared by content, because two pointers to equal
        // literals need not be equal.
        if (std::strcmp(family, Keys::kMeshTransformPrefix) != 0)
            m_db.DeletePrefix(family);
    }
}

bool ProjectMeta::SetMeshColor(const std::string& E, const std::string& name, int color)
{
    std::string key;
    if (!SelectExperiment(E) || !Key(MeshKey(Keys::kMeshColors, name), key))
        return false;
    // Made unsigned so that the shifts are well defined for negative values. The colour is laid
    // out as 0xRRGGBB: 0xFF8000 is stored as (255, 128, 0). The top byte is ignored, so a value
    // returned by GetMeshColors can be passed in unchanged.
    const auto c = static_cast<uint32_t>(color);
    m_db.PutVec3(key, glm::vec3(float((c >> 16) & 255), float((c >> 8) & 255), float(c & 255)));
    return true;
}

// Gives the meshes consecutive palette colours from a random starting point: with a start of 100,
// three meshes get the entries 100, 101 and 102. The meshes are found through their size records,
// so one that has no colour yet receives one too.
bool ProjectMeta::RandomizeMeshColors(const std::string& E)
{
    std::string prefix;
    if (!SelectExperiment(E) || !Key(Keys::kMeshMeta, prefix))
        return false;
    const auto& palette = GetAnnotationServices().paletteColor;
    if (!palette) {
        Print(LOG_ERROR, "ProjectMeta::RandomizeMeshColors: no annotation palette is available");
        return false;
    }
    std::vector<std::pair<std::string, DBAccessor::IntPair>> meshes;
    m_db.GetAllIntPairs(prefix, meshes);

    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    // Seeded with the time in whole seconds, so two calls within the same second choose the same
    // start and, for the same meshes, the same colours.
    std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(seconds));
    // The start lies between 0 and 253, and the mesh's position is added to it without wrapping,
    // so the palette is also asked for indices above 253.
    const int start = static_cast<int>(generator() % 254);
    for (size_t k = 0; k < meshes.size(); ++k) {
        std::string key;
        if (Key(MeshKey(Keys::kMeshColors, NameFromKey(meshes[k].first)), key))
            m_db.PutVec3(key, palette(start + static_cast<int>(k)));
    }
    return true;
}

std::map<std::string, int> ProjectMeta::GetMeshColors(const std::string& E)
{
    std::map<std::string, int> colors;
    std::string prefix;
    if (!SelectExperiment(E) || !Key(Keys::kMeshColors, prefix))
        return colors;
    std::vector<std::pair<std::string, glm::vec3>> records;
    m_db.GetAllVec3(prefix, records);
    for (const auto& entry : records) {
        // Components are 0 to 255; anything else (or not a number) is held
        // to that range rather than overflowing the conversion.
        auto component = [](float f) { return std::isnan(f) ? 0 : int(std::clamp(f, 0.0f, 255.0f)); };
        const int r = component(entry.second.x);
        const int g = component(entry.second.y);
        const int b = component(entry.second.z);
        // Packs the colour as a signed 0xAARRGGBB with the top byte at FF; taking 256 from the red
        // part sets that byte without overflowing an int. (255, 128, 0) gives ((-1) * 256 + 128) *
        // 256 + 0 = -32768, which is 0xFFFF8000, and black gives -16777216.
        colors[NameFromKey(entry.first)] = ((r - 256) * 256 + g) * 256 + b;
    }
    return colors;
}

// --- tags ----------------------------------------------------------------------

std::vector<std::string> ProjectMeta::GetTags(const std::string& E)
{
    std::string key;
    if (!SelectExperiment(E) || !Key(Keys::kMeshTags, key))
        return {};
    return m_db.GetStringVector(key);
}

// False also covers a tag that already exists, so the list holds no name twice through this
// method. The opacity key is only tried out here; no opacity is stored until SetTagOpacity is
// called.
bool ProjectMeta::CreateTag(const std::string& E, const std::string& tag)
{
    std::string key;
    if (!SelectExperiment(E) || !Key(Keys::kMeshTags, key))
        return false;
    std::vector<std::string> tags = m_db.GetStringVector(key);
    if (std::find(tags.begin(), tags.end(), tag) != tags.end())
        return false;
    // A tag whose opacity key could not be formed could never be deleted.
    std::string opacityKey;
    if (!Key(TagOpacityKey(tag), opacityKey))
        return false;
    tags.push_back(tag);
    m_db.PutStringVector(key, tags);
    return true;
}

bool ProjectMeta::DeleteTag(const std::string& E, const std::string& tag)
{
    std::string key;
    if (!SelectExperiment(E) || !Key(Keys::kMeshTags, key))
        return false;
    std::vector<std::string> tags = m_db.GetStringVector(key);
    auto found = std::find(tags.begin(), tags.end(), tag);
    if (found == tags.end())
        return false;
    // The opacity goes with the tag. CreateTag does not write one, so a leftover record would
    // reappear on a new tag of the same name.
    m_db.Delete(TagOpacityKey(tag));
    tags.erase(found);
    m_db.PutStringVector(key, tags);
    return true;
}

// The tag must be in the experiment's list, but whether the mesh exists is not checked. Adding a
// tag the mesh already has succeeds and leaves its list as it was, so repeating the call does no
// harm.
bool ProjectMeta::AddTagToMesh(const std::string& E, const std::string& tag, const std::string& mesh)
{
    std::string tagsKey;
    std::string meshKey;
    if (!SelectExperiment(E) || !Key(Keys::kMeshTags, tagsKey) ||
        !Key(MeshKey(Keys::kMeshSpecificTags, mesh), meshKey))
        return false;
    std::vector<std::string> tags = m_db.GetStringVector(tagsKey);
    if (std::find(tags.begin(), tags.end(), tag) == tags.end())
        return false;
    std::vector<std::string> meshTags = m_db.GetStringVector(meshKey);
    if (std::find(meshTags.begin(), meshTags.end(), tag) == meshTags.end())
        meshTags.push_back(tag);
    m_db.PutStringVector(meshKey, meshTags);
    return true;
}

// Unlike AddTagToMesh this does not consult the experiment's list, so a tag that was deleted there
// can still be taken off a mesh. A tag the mesh does not carry gives false and nothing is written.
bool ProjectMeta::RemoveTagFromMesh(const std::string& E, const std::string& tag, const std::string& mesh)
{
    std::string meshKey;
    if (!SelectExperiment(E) || !Key(MeshKey(Keys::kMeshSpecificTags, mesh), meshKey))
        return false;
    std::vector<std::string> meshTags = m_db.GetStringVector(meshKey);
    auto found = std::find(meshTags.begin(), meshTags.end(), tag);
    if (found == meshTags.end())
        return false;
    meshTags.erase(found);
    m_db.PutStringVector(meshKey, meshTags);
    return true;
}

std::vector<std::string> ProjectMeta::GetMeshTags(const std::string& E, const std::string& mesh)
{
    std::string key;
    if (!SelectExperiment(E) || !Key(MeshKey(Keys::kMeshSpecificTags, mesh), key))
        return {};
    return m_db.GetStringVector(key);
}

// Stores the value as given: it is not held to a range, and the tag need not be in the
// experiment's list. A failure shows only in that nothing is written.
void ProjectMeta::SetTagOpacity(const std::string& E, const std::string& tag, float opacity)
{
    std::string key;
    if (SelectExperiment(E) && Key(TagOpacityKey(tag), key))
        m_db.PutFloat(key, opacity);
}

// --- mesh review ---------------------------------------------------------------

int ProjectMeta::GetNumberOfReviewedMeshes(const std::string& E)
{
    std::string key;
    if (!SelectExperiment(E) || !Key(Keys::kMeshReview, key))
        return 0;
    const Json::Value document = m_db.GetJson(key, Json::Value());
    // The type is tested first, because JsonCpp raises an error when a member is looked up in a
    // value that is neither an object nor null. A missing record reads as null and ends here with
    // 0.
    if (!document.isObject() || !document.isMember("meshReview"))
        return 0;
    const Json::Value& entries = document["meshReview"];
    // A number or a string is not empty in JsonCpp's sense, so the type is checked as well. Arrays
    // and objects are both accepted, since the loop below visits the values of either.
    if (entries.empty() || !(entries.isArray() || entries.isObject()))
        return 0;
    int reviewed = 0;
    for (const Json::Value& entry : entries) {
        if (!entry.isObject() || !entry.isMember("grade") || !entry["grade"].isString())
            continue;
        const std::string grade = entry["grade"].asString();
        // Only these two grades count, compared with their case. Entries graded "Good", "good" and
        // "Bad" and one without a grade give 2.
        if (grade == "Good" || grade == "Bad")
            ++reviewed;
    }
    return reviewed;
}

void ProjectMeta::DeleteMeshReview(const std::string& E)
{
    if (SelectExperiment(E))
        m_db.Delete(Keys::kMeshReview);
}

bool ProjectMeta::ExportMeshReviewJSON(const std::string& E, const std::string& path)
{
    std::string key;
    if (!SelectExperiment(E) || !Key(Keys::kMeshReview, key))
        return false;
    const Json::Value document = m_db.GetJson(key, Json::Value());
    if (!document.isObject() || !document.isMember("meshReview"))
        return false;

    // Written beside its name and moved there when complete, so that a
    // failure leaves an earlier file of that name as it was.
    const std::string text = Json::StyledWriter().write(document);
    // Tells a file that could not be opened from one whose writing failed, which selects the
    // message below. Both formats take the path and then the reason, and must keep doing so, as
    // they share one argument list.
    bool opened = false;
    std::string reason;
    if (!SB::WriteWholeFileSafely(ToPath(path), text, reason, &opened)) {
        Print(LOG_ERROR, opened ? "ProjectMeta::ExportMeshReviewJSON: writing %s failed (%s)"
                                : "ProjectMeta::ExportMeshReviewJSON: cannot open %s for writing (%s)",
              path.c_str(), reason.c_str());
        return false;
    }
    return true;
}

bool ProjectMeta::ImportMeshReviewJSON(const std::string& E, const std::string& path)
{
    std::string key;
    if (!SelectExperiment(E) || !Key(Keys::kMeshReview, key))
        return false;
    SB::FileHandle file = SB::FileSystem::OpenFile(ToPath(path), SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (!file.Valid()) {
        Print(LOG_ERROR, "Nothing was imported from %s: the file cannot be opened.", path.c_str());
        return false;
    }
    file.Seek(0);
    const std::string text = file.ReadAsString();

    Json::Value document;
    if (!SB::ParseJson(text, document)) {
        Print(LOG_ERROR, "Error parsing json file\n");
        VXLOG_LOCATION();
        Print(LOG_ERROR, "Nothing was imported from %s: it is not JSON.", path.c_str());
        return false;
    }
    // The change is gathered in `commit` and only its Commit call at the end completes the import.
    // A document without the member adds neither a row nor a key, and the result is then left to
    // Commit as well.
    ImportCommit commit(m_db, ToPath(path), "mesh review (a \"meshReview\" member)");
    if (document.isObject() && document.isMember("meshReview")) {
        // The whole document is stored and not just its "meshReview" member, so other top-level
        // members come back out in ExportMeshReviewJSON.
        commit.AddRows();
        // As PutJson stores it.
        commit.PutKey(key, DBAccessor::EncodeValue(Json::FastWriter().write(document)));
    }
    return commit.Commit();
}

// --- remote volume ---------------------------------------------------------------

bool ProjectMeta::SetDVIDFields(const std::string& E, const std::string& server, const std::string& uuid,
                                const std::string& dataTypeName)
{
    std::string serverKey;
    std::string uuidKey;
    std::string typeKey;
    // All three keys are formed before the first write, so a key that fails cannot leave a new
    // server beside an old identifier or type name.
    if (!SelectExperiment(E) || !Key(Keys::kDvidServer, serverKey) || !Key(Keys::kDvidUuid, uuidKey) ||
        !Key(Keys::kDvidDataTypeName, typeKey))
        return false;
    m_db.PutSerializedString(serverKey, server);
    m_db.PutSerializedString(uuidKey, uuid);
    m_db.PutSerializedString(typeKey, dataTypeName);
    return true;
}

std::string ProjectMeta::GetDVIDServer(const std::string& E)
{
    std::string key;
    if (!SelectExperiment(E) || !Key(Keys::kDvidServer, key))
        return std::string();
    return m_db.GetString(key);
}

std::string ProjectMeta::GetDVIDUUID(const std::string& E)
{
    std::string key;
    if (!SelectExperiment(E) || !Key(Keys::kDvidUuid, key))
        return std::string();
    return m_db.GetString(key);
}

std::string ProjectMeta::GetDVIDDataTypeName(const std::string& E)
{
    std::string key;
    if (!SelectExperiment(E) || !Key(Keys::kDvidDataTypeName, key))
        return std::string();
    return m_db.GetString(key);
}

// --- labels ----------------------------------------------------------------------

bool ProjectMeta::CreateLabel(const std::string& E, const std::string& label)
{
    std::string key;
    if (!SelectExperiment(E) || !Key(LabelKey(label), key))
        return false;
    // The label is stored as the value as well as in the key, so GetLabels can return the values
    // without taking names out of keys. Creating a label again writes the same record and adds no
    // second entry.
    m_db.PutSerializedString(key, label);
    return true;
}

bool ProjectMeta::DeleteLabel(const std::string& E, const std::string& label)
{
    if (!SelectExperiment(E))
        return false;
    return m_db.Delete(LabelKey(label));
}

std::vector<std::string> ProjectMeta::GetLabels(const std::string& E)
{
    std::vector<std::string> labels;
    std::string prefix;
    if (!SelectExperiment(E) || !Key(Keys::kLabelsPrefix, prefix))
        return labels;
    std::vector<std::pair<std::string, std::string>> records;
    m_db.GetAllStrings(prefix, records);
    labels.reserve(records.size());
    for (auto& entry : records)
        labels.push_back(std::move(entry.second));
    return labels;
}

void ProjectMeta::SetCitation(const std::string& text)
{
    m_db.PutSerializedString(Keys::kCitation, text);
}

std::string ProjectMeta::GetCitation()
{
    return m_db.GetString(Keys::kCitation);
}

// --- multivariate data -------------------------------------------------------------

int ProjectMeta::GetNumberOfMVDPoints(const std::string& E)
{
    if (!SelectExperiment(E))
        return 0;
    return m_db.GetInt(Keys::kMvdCount, 0);
}

// Does not use RunManager, because this factory takes the database itself and there is no separate
// InjectDB step. The stored name is the file's stem: "cells.v2.csv" becomes "cells.v2".
bool ProjectMeta::ImportMultivariateDataCSV(const std::string& E, const std::string& path)
{
    if (!SelectExperiment(E))
        return false;
    const SB::Path file = ToPath(path);
    const auto& factory = GetAnnotationServices().makeMultivariateLoader;
    std::unique_ptr<IMultivariateLoader> loader = factory ? factory(m_db) : nullptr;
    if (!loader) {
        Print(LOG_ERROR, "ProjectMeta::ImportMultivariateDataCSV: no multivariate data loader is available");
        return false;
    }
    if (!loader->IngestFromCSV(file, true))
        return false;
    // Named only once its data set is stored, so that the project never
    // names a data set that is not there.
    m_db.PutExperimentString(Keys::kMvdName, file.stem().string());
    return true;
}

// The count is deleted along with the data, which makes GetNumberOfMVDPoints fall back to 0.
void ProjectMeta::DeleteMultivariateData(const std::string& E)
{
    if (!SelectExperiment(E))
        return;
    m_db.DeletePrefix(Keys::kMultivariateData);
    m_db.Delete(Keys::kMvdName);
    m_db.Delete(Keys::kMvdCount);
}

// --- regions of interest -----------------------------------------------------------

glm::vec3 ProjectMeta::GetMinROIPoint(const std::string& E, int id)
{
    std::string key;
    if (!SelectExperiment(E) || !Key(RoiMetaKey(id), key))
        return glm::vec3(0.0f);
    return m_db.GetRoiMetaRecord(key, RoiMetaRecord()).minimum;
}

glm::vec3 ProjectMeta::GetMaxROIPoint(const std::string& E, int id)
{
    std::string key;
    if (!SelectExperiment(E) || !Key(RoiMetaKey(id), key))
        return glm::vec3(0.0f);
    return m_db.GetRoiMetaRecord(key, RoiMetaRecord()).maximum;
}

void ProjectMeta::SetAcquisitionCoordinate(const glm::vec3& coordinate)
{
    m_db.PutVec3(Keys::kAcquisitionCoordinate, coordinate);
}

glm::vec3 ProjectMeta::GetAcquisitionCoordinate()
{
    return m_db.GetVec3(Keys::kAcquisitionCoordinate, glm::vec3(0.0f));
}

Raster ProjectMeta::GetMaskRaster(const std::string& E, const glm::ivec3& size, int id)
{
    const Raster mask = GetStoredMaskRaster(E, id);
    // An invalid raster is passed on as an empty one and is not resized, so callers test Valid()
    // on the result to learn whether there is a mask.
    return mask.Valid() ? mask.Resize(size, true) : Raster();
}

Raster ProjectMeta::GetStoredMaskRaster(const std::string& E, int id)
{
    std::string key;
    if (!SelectExperiment(E) || !Key(RoiMaskKey(id), key))
        return Raster();
    Raster mask = m_db.GetRaster(key, Raster());
    const glm::ivec3 stored = mask.GetSize();
    // A missing record is read as an empty raster, so a size of 0 on all three axes is taken to
    // mean that there is no mask.
    if (stored.x == 0 && stored.y == 0 && stored.z == 0)
        return Raster();
    return mask;
}

// --- live acquisition and block hash ------------------------------------------------

void ProjectMeta::SetLiveAcquisitionDirectory(const std::string& path)
{
    m_db.PutSerializedString(Keys::kLiveDirectory, path);
}

std::string ProjectMeta::GetLiveAcquisitionDirectory()
{
    return m_db.GetString(Keys::kLiveDirectory);
}

// Stored as four raw bytes, lowest first, and not through PutInt. GetLiveFilesPerImage reads the
// same raw form, so the two have to be changed together.
void ProjectMeta::SetLiveFilesPerImage(int count)
{
    m_db.PutRaw(Keys::kLiveFilesPerImage, Int32Bytes(count));
}

int ProjectMeta::GetLiveFilesPerImage()
{
    std::string bytes;
    // A value that was never set gives 0 without a message; only a record that exists but is too
    // short is logged.
    if (!m_db.GetRaw(Keys::kLiveFilesPerImage, bytes))
        return 0;
    if (bytes.size() < 4) {
        Print(LOG_ERROR, "ProjectMeta::GetLiveFilesPerImage: the stored value holds %zu bytes, too few for an int32",
              bytes.size());
        return 0;
    }
    return FirstInt32(bytes);
}

std::string ProjectMeta::GetBlockHash()
{
    return m_db.GetString(Keys::kBlockHash);
}

void ProjectMeta::SetBlockHash(const std::string& hash)
{
    m_db.PutSerializedString(Keys::kBlockHash, hash);
}
