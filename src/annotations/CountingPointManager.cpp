/*
 * Keeps a project's counting points in memory and carries edits on to the database, the
 * multiplayer client and the stored proofreading session. InjectDB loads the records; edits then
 * change the list, the per-colour counts, the total and the next id together, and write records
 * only where CanWrite allows it. Positions are stored in voxels but held multiplied by the voxel
 * size, so loading and storing convert in opposite directions. Temporary points wait in a list of
 * their own until ClearTempPoints accepts them or sets them aside. Proofreading goes from
 * SetupProofreading through StartProofreading to StopProofreading, while Update draws the frame.
 * Imports replace the whole set.
 */
#include "annotations/CountingPointManager.h"

#include "annotations/AnnotationColors.h"
#include "annotations/CountProofreader.h"
#include "annotations/ROIManager.h"
#include "annotations/detail/FilePoints.h"
#include "annotations/detail/JsonText.h"
#include "annotations/detail/StoredRecords.h"
#include "annotations/detail/TextFiles.h"

#include "foundation/ConfigManager.h"
#include "foundation/Log.h"
#include "statesync/DynamicState.h"
#include "projectstore/CoordinateFrame.h"
#include "projectstore/ImportCommit.h"
#include "projectstore/KeyFamilies.h"
#include "projectstore/LegacyMigrations.h"
#include "projectstore/RecordShapes.h"

#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/ITransformation.h"
#include "volumerender/MaskPointInjection.h"
#include "volumerender/OctreeDriver.h"
#include "volumerender/RenderSchemes.h"

#include "render/GeometryRenderer.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/vec2.hpp>
#include <glm/vector_relational.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>

namespace {

// How the log names this manager's records.
constexpr const char* kCountingRecordsName = "Counting points";

using Annotations::detail::AppendFixed;
using ProjectIO::CoordinateFrame;
namespace Keys = ProjectIO::Keys;

// IngestCSV recognises the header by this text without the line break, so a change here has to be
// made there as well.
constexpr const char* kCountingCsvHeader = "color,x,y,z\n";

// The statistics of a stored proofreading session as a comment block, in the
// CSV form ("#" lines between "/###" and "###") or the JSON form ("*" lines
// between "/**" and "**/").
std::string StatisticsBlock(const ProjectIO::ProofSessionRecord& s, const char* opening, const char* prefix,
                            const char* closing)
{
    std::string text = opening;
    // Puts the prefix before and a line break after each entry. With "# " as prefix the entries
    // are lines that IngestCSV passes over.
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
    // Twice the stored half width, so this is the full width of the interval, while the predicted
    // total below scales the half width by the number of regions. With an error of 3 and 20
    // regions this line shows 6 and the total shows +/- 60.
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
// else a tool-colour name, compared exactly. A number that does not convert
// spoils the file; a name outside the table only its own line, which is
// skipped: no colour can be settled for it.
enum class ColorField { Converted, UnknownName, Bad };

ColorField ParseColorField(std::string_view field, int32_t& color, std::string& error)
{
    field = Annotations::detail::Trim(field);
    // The cast is needed because std::isdigit is undefined for negative char values, which bytes
    // above 127 can be. Only a leading digit selects the number path: "-3" and an empty field go
    // to the name lookup.
    if (!field.empty() && std::isdigit(static_cast<unsigned char>(field.front()))) {
        std::string reason;
        if (!Annotations::detail::ParseInt32(field, color, reason)) {
            error = "the colour \"" + std::string(field) + "\" is " + reason;
            return ColorField::Bad;
        }
        return ColorField::Converted;
    }
    color = Annotations::GetColorIdByName(std::string(field));
    if (color < 0) {
        Print(LOG_WARNING, "A counting point of the unknown colour \"%s\" is skipped.", std::string(field).c_str());
        return ColorField::UnknownName;
    }
    return ColorField::Converted;
}

// Reads x, y and z from three consecutive fields, so the caller has to check the number of fields
// first. It stops at the first bad one and leaves `p` partly filled; the importers give up on the
// file then.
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

// This and the next two helpers bind the record name, so that the messages of all importers and
// exporters here call the data the same.
void ReportCountingImportError(const SB::Path& path, int line, const std::string& what)
{
    Annotations::detail::ReportImportError(kCountingRecordsName, path, line, what);
}

bool ReadCountingImportFile(const SB::Path& path, std::string& text)
{
    return Annotations::detail::ReadImportFile(kCountingRecordsName, path, text);
}

bool WriteCountingExportFile(const SB::Path& path, const std::string& text)
{
    return Annotations::detail::WriteExportFile(kCountingRecordsName, path, text);
}

} // namespace

// Gives each tool colour an entry in both maps: count 0 and visible. The zero entries matter to
// DumpJSON, which lists what the count map holds, so a colour without points still appears with
// count 0.
CountingPointManager::CountingPointManager()
{
    ResetCountMap();
    for (int32_t color = 0; color < Annotations::kColorCount; ++color)
        m_colorVisible[color] = true;
}

// Besides keeping the mode, this puts the automatic count's channel variable back to 0 and saves
// the configuration at once, so constructing a manager this way changes the user's settings file.
CountingPointManager::CountingPointManager(int mode) : CountingPointManager()
{
    m_mode = mode;
    ConfigManager::SetIntVariable("autoCountChn", 0);
    ConfigManager::SaveConfig();
}

CountingPointManager::~CountingPointManager() = default;

// A null core is allowed: the voice commands are then not subscribed to, Publish does nothing and
// the proofreader lookups give null, while the points themselves can still be edited and stored.
void CountingPointManager::InjectCore(ICountingPointCore* core)
{
    m_core = core;
    if (SB::EventManager* events = core ? core->GetEventManager() : nullptr)
        events->Subscribe<VoiceCmd::VoiceCommandEvent>(this, 255);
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

// Returns "Error" for an id without a tool-colour name, so the exports, which append the result to
// text, never receive a null pointer.
const char* CountingPointManager::GetColorNameByID(int32_t id)
{
    const char* name = Annotations::GetToolColorName(id);
    return name ? name : "Error";
}

// Replaces the list, counts and total with what the database holds. They are cleared first, so a
// database that is not open leaves an empty manager. Stored voxel positions are multiplied by the
// voxel size: 10 at a voxel size of 0.5 becomes 5, and StorePoint divides it back to 10.
void CountingPointManager::InjectDB(ProjectIO::DBAccessor db)
{
    m_db = db;
    ResetCountMap();
    m_points.clear();
    m_totalCount = 0;
    m_lastTempPoints.clear();

    const glm::vec3 voxelSize = Annotations::detail::ReadVoxelSize(m_db);
    // Has to run before the listing below, which looks only under the counting-points prefix:
    // points in the legacy form would otherwise be left out of the list and of the largest id.
    ProjectIO::MigrateLegacyCountingPoints(m_db);

    std::vector<std::pair<std::string, ProjectIO::CountingPointRecord>> records;
    std::string prefix;
    if (m_db.IsOpen() && m_db.ExperimentKey(Keys::kCountingPoints, prefix))
        m_db.GetColorPointsWithPrefix(prefix, records);
    int32_t largestId = -1;
    bool anyPoint = false;
    for (const auto& [key, record] : records) {
        m_points.push_back({record.position * voxelSize, record.color, record.uniqueId});
        ++m_countMap[record.color];
        ++m_totalCount;
        // The flag lets the first record set the maximum, so the start value of -1 is never
        // mistaken for the id of a point when the stored ids are lower.
        largestId = anyPoint ? std::max(largestId, record.uniqueId) : record.uniqueId;
        anyPoint = true;
    }

    // The next id continues after every stored one, whatever "countUniqueID"
    // says: a stale value (an older version did not store it after accepting
    // an automatic count, and imports renumber the points) must not hand out
    // an id that a stored point has, whose record the next insert would
    // overwrite.
    m_nextUniqueID = -1;
    std::string key;
    std::string bytes;
    if (m_db.IsOpen() && m_db.ExperimentKey(Keys::kCountUniqueId, key) && m_db.GetRaw(key, bytes)) {
        // The length check keeps the copy from reading past the end of a short value; the id then
        // stays -1 and is settled from the points below. Bytes beyond the first four are ignored.
        if (bytes.size() >= sizeof(int32_t))
            std::memcpy(&m_nextUniqueID, bytes.data(), sizeof(int32_t));
        else
            Print(LOG_WARNING, "The project database value under \"%s\" is too short; the next id is recomputed.",
                  key.c_str());
    }
    // With a largest id of 9, a stored 5 is raised to 10 and a stored 20 is kept. At INT32_MAX the
    // addition would overflow, so the stored value is left as it is.
    if (anyPoint && largestId < INT32_MAX && m_nextUniqueID <= largestId)
        m_nextUniqueID = largestId + 1;

    if (m_db.IsOpen() && m_db.ExperimentKey(Keys::kLastTempPoints, key))
        m_lastTempPoints = m_db.GetVec3List(key, {});
}

// --- Database and session ------------------------------------------------------

bool CountingPointManager::CanWrite() const
{
    // This governs the database only: while it is false, the edits still change the points in
    // memory and publish them, and no point record is written or deleted.
    return m_db.IsOpen() && !ConfigManager::GetBoolVariable("demoMode") && !(m_core && m_core->IsActiveState());
}

// Expects a position as held in memory and stores it in voxels. The caller hands in the voxel size
// and must have checked CanWrite, since nothing here asks whether writing is allowed.
void CountingPointManager::StorePoint(const ColorPoint& point, const glm::vec3& voxelSize)
{
    std::string key;
    if (m_db.ExperimentKey(ProjectIO::CountingPointKey(point.uniqueID), key))
        m_db.PutColorPoint(key, {point.position / voxelSize, point.color, point.uniqueID});
}

void CountingPointManager::StoreNextUniqueID()
{
    m_db.PutInt(Keys::kCountUniqueId, m_nextUniqueID);
}

void CountingPointManager::DeleteStoredPoint(int32_t uniqueID)
{
    m_db.Delete(ProjectIO::CountingPointKey(uniqueID));
}

// Hands over the complete list and count map rather than a difference, so the cost grows with the
// number of points and not with the size of the edit.
void CountingPointManager::Publish()
{
    if (!m_core)
        return;
    m_core->UpdateCountingPoints(m_points);
    m_core->UpdateCountingPointColorMap(m_countMap);
}

// Publishes on demand, which is also the way to send a list that ClearTempPoints left unpublished
// for its size.
void CountingPointManager::SyncCountingPoints()
{
    Publish();
}

// SetupProofreading and StopProofreading also work on the current project's proofreader, whereas
// starting, resuming and recording single edits go to the main project's.
CountProofreader* CountingPointManager::GetCurrentProofreader() const
{
    ICountingPointProject* project = m_core ? m_core->GetCurrentCountingProject() : nullptr;
    return project ? project->GetCountProofreader() : nullptr;
}

CountProofreader* CountingPointManager::GetMainProofreader() const
{
    ICountingPointProject* project = m_core ? m_core->GetMainCountingProject() : nullptr;
    return project ? project->GetCountProofreader() : nullptr;
}

// Called after direct edits of the points: a stored session describes the count as it was, and its
// estimate no longer belongs to a changed set.
void CountingPointManager::ClearCurrentSession()
{
    if (CountProofreader* proofreader = GetCurrentProofreader())
        proofreader->ClearSession();
}

// --- The points ------------------------------------------------------------------

void CountingPointManager::InsertPoint(const glm::vec3& position, int32_t color)
{
    const ColorPoint point{position, color, m_nextUniqueID};
    // Advanced before anything is stored, so the database receives the id that follows the new
    // point: inserting point 7 stores 8 as the next id.
    ++m_nextUniqueID;
    m_points.push_back(point);
    ++m_countMap[color];
    ++m_totalCount;
    if (CanWrite()) {
        StorePoint(point, Annotations::detail::ReadVoxelSize(m_db));
        StoreNextUniqueID();
    }
    Publish();
    ClearCurrentSession();
    MarkMenusDirty();
}

// The point is taken by value because a caller may pass an element of the list itself; a reference
// would no longer denote it after the erase, yet its colour and id are still needed for the count
// and the record.
void CountingPointManager::ErasePoint(ColorPoint point)
{
    // The cast makes one comparison reject negative ids too, since -1 turns into 4294967295. A
    // rejected point returns before publishing, so the stored session stays.
    if (static_cast<uint32_t>(point.color) > 8u)
        return;
    const auto found = std::find_if(m_points.begin(), m_points.end(),
                                    [&](const ColorPoint& p) { return p.uniqueID == point.uniqueID; });
    // The match is by id alone. When no point has it, the list, counts and record stay as they
    // are, but the publishing and the clearing of the session below still happen.
    if (found != m_points.end()) {
        m_points.erase(found);
        --m_totalCount;
        --m_countMap[point.color];
        if (CanWrite())
            DeleteStoredPoint(point.uniqueID);
    }
    Publish();
    ClearCurrentSession();
    MarkMenusDirty();
}

void CountingPointManager::EraseAllPoints()
{
    if (CanWrite())
        m_db.DeletePrefix(Keys::kCountingPoints);
    ResetCountMap();
    m_points.clear();
    m_totalCount = 0;
    // Numbering can start over because the list is empty. The new value is not stored here; the
    // next insert that is allowed to write stores it.
    m_nextUniqueID = 0;
    Publish();
    ClearCurrentSession();
    MarkMenusDirty();
}

// Linear search by straight distance. The strict comparison lets the first of equally near points
// win, and points 1e12 or farther away are not considered. Without a match the result has id -1
// and the colour kNoPointColor.
CountingPointManager::ColorPoint CountingPointManager::GetNearestPoint(const glm::vec3& position) const
{
    ColorPoint nearest{glm::vec3(0.0f), kNoPointColor, -1};
    float best = 1e12f;
    for (const ColorPoint& point : m_points) {
        const float distance = glm::distance(position, point.position);
        if (distance < best) {
            best = distance;
            nearest = point;
        }
    }
    return nearest;
}

// Searches both lists for the point a proofreading edit is aimed at. Temporary points come first
// and the comparison is strict, so one lying exactly on a counting point wins. They have no id of
// their own: all return kTempPointID, and the position tells them apart. With both lists empty
// that id comes with the origin.
std::pair<int32_t, glm::vec3> CountingPointManager::GetNearestProofPoint(const glm::vec3& position) const
{
    std::pair<int32_t, glm::vec3> nearest{kTempPointID, glm::vec3(0.0f)};
    float best = 1e12f;
    for (const glm::vec3& point : m_tempPoints) {
        const float distance = glm::distance(position, point);
        if (distance < best) {
            best = distance;
            nearest = {kTempPointID, point};
        }
    }
    for (const ColorPoint& point : m_points) {
        const float distance = glm::distance(position, point.position);
        if (distance < best) {
            best = distance;
            nearest = {point.uniqueID, point.position};
        }
    }
    return nearest;
}

// --- Temporary points ----------------------------------------------------------

void CountingPointManager::AddTempPoint(const glm::vec3& position)
{
    // The proofreader hears of the addition here, so its count for the current region follows.
    // InsertTempPoints does not report its points, so they do not count as additions made by the
    // user.
    if (CountProofreader* proofreader = GetMainProofreader())
        proofreader->RecordAddition(true);
    m_tempPoints.push_back(position);
}

void CountingPointManager::InsertTempPoints(const std::vector<glm::vec3>& points,
                                            const std::pair<glm::vec3, glm::vec3>& bounds)
{
    m_tempPoints.reserve(m_tempPoints.size() + points.size());
    // Each axis is clamped separately, which needs `bounds.first` to be the lower corner. In a box
    // from 0 to 1, the point (1.2, 0.5, -0.1) becomes (1, 0.5, 0); no point is dropped.
    for (const glm::vec3& point : points)
        m_tempPoints.push_back(glm::min(glm::max(point, bounds.first), bounds.second));
}

// Settles the temporary points. Accepted ones become counting points of the automatic count's
// colour with new ids; otherwise they are kept as the last list, which ChooseTempPointsList can
// bring back. Either way the temporary list ends empty and is no longer drawn. StopProofreading
// relies on the accepting branch to keep the user's additions.
void CountingPointManager::ClearTempPoints(bool accept)
{
    if (accept) {
        const glm::vec3 voxelSize = Annotations::detail::ReadVoxelSize(m_db);
        // Asked once for the whole batch, so either all accepted points are meant for the database
        // or none are. In memory they are accepted regardless.
        const bool write = CanWrite();
        // An automatic count may bring many thousand points: they are
        // stored in one write.
        std::vector<std::pair<std::string, std::string>> records;
        m_points.reserve(m_points.size() + m_tempPoints.size());
        for (const glm::vec3& position : m_tempPoints) {
            const ColorPoint point{position, m_autoCountColor, m_nextUniqueID};
            ++m_nextUniqueID;
            m_points.push_back(point);
            ++m_countMap[m_autoCountColor];
            ++m_totalCount;
            std::string key;
            // The same record that StorePoint writes, with the position in voxels, but encoded
            // here because the batch takes keys and values as bytes.
            if (write && m_db.ExperimentKey(ProjectIO::CountingPointKey(point.uniqueID), key))
                records.emplace_back(std::move(key), ProjectIO::DBAccessor::EncodeValue(ProjectIO::CountingPointRecord{
                                                         position / voxelSize, point.color, point.uniqueID}));
        }
        if (!records.empty())
            m_db.PutRawBatch(records);
        // The accepted points hold ids up to the new next id: without it
        // stored, a reopened project could hand one of them out again.
        if (write && !m_tempPoints.empty())
            StoreNextUniqueID();
        // The limit is compared with the whole list and not with the number just accepted. From
        // the limit upwards nothing is sent here, and SyncCountingPoints remains for doing it.
        if (m_points.size() < kMaxPublishedOnAccept)
            Publish();
    } else {
        std::string key;
        if (m_db.IsOpen() && m_db.ExperimentKey(Keys::kLastTempPoints, key))
            m_db.PutVec3List(key, m_tempPoints);
        // Kept in memory as well as in the database, so the list can be shown or chosen again
        // without reopening the project. An empty temporary list replaces the earlier one too.
        m_lastTempPoints = m_tempPoints;
    }
    m_tempPoints.clear();
    // The mutex covers the drawing flag and not the list, which has already been cleared at this
    // point.
    std::lock_guard<std::mutex> lock(m_tempPointsMutex.mutex);
    m_drawTempPoints = false;
}

// Decides between the current temporary points and the set kept last time. Keeping the current
// ones discards the old set; otherwise the old set replaces them. The choice can be made only
// once, because the kept list is removed from memory and database in both cases.
void CountingPointManager::ChooseTempPointsList(bool keepCurrent)
{
    if (!keepCurrent)
        m_tempPoints = m_lastTempPoints;
    if (m_db.IsOpen())
        m_db.Delete(Keys::kLastTempPoints);
    m_drawLastTempPoints = false;
    m_lastTempPoints.clear();
}

// Deletes a point during proofreading. A temporary point is looked for first and by exact
// equality, so the position has to be passed on unchanged from GetNearestProofPoint; the id
// matters only when none matches. Unlike ErasePoint this neither publishes nor clears the stored
// session: StopProofreading does the publishing and writes the new record.
void CountingPointManager::EraseProofPoint(const glm::vec3& position, int32_t uniqueID)
{
    const auto temp = std::find(m_tempPoints.begin(), m_tempPoints.end(), position);
    if (temp != m_tempPoints.end()) {
        m_tempPoints.erase(temp);
        // Removing a temporary point takes back an addition and is not a deletion: the original
        // count never contained it, so it must not appear among the false positives.
        if (CountProofreader* proofreader = GetMainProofreader())
            proofreader->RecordAddition(false);
        return;
    }
    if (CountProofreader* proofreader = GetMainProofreader())
        proofreader->RecordDeletion(true);
    const auto found =
        std::find_if(m_points.begin(), m_points.end(), [&](const ColorPoint& p) { return p.uniqueID == uniqueID; });
    if (found == m_points.end())
        return;
    // Copied before the erase, which invalidates the iterator; the colour is still needed for its
    // count.
    const int32_t color = found->color;
    m_points.erase(found);
    --m_totalCount;
    --m_countMap[color];
    if (CanWrite())
        DeleteStoredPoint(uniqueID);
}

// Moving is an erase followed by an append, so the point goes to the end of the list. The
// proofreader is not told, since the number of points in the region is meant to stay the same.
// `from` must equal the held position exactly; if it is not found, `to` is added all the same.
void CountingPointManager::MoveProofPoint(const glm::vec3& from, const glm::vec3& to)
{
    const auto found = std::find(m_tempPoints.begin(), m_tempPoints.end(), from);
    if (found != m_tempPoints.end())
        m_tempPoints.erase(found);
    m_tempPoints.push_back(to);
}

// --- Display switches ----------------------------------------------------------

bool CountingPointManager::GetDrawTempPoints() const
{
    std::lock_guard<std::mutex> lock(m_tempPointsMutex.mutex);
    return m_drawTempPoints;
}

void CountingPointManager::SetDrawTempPoints(bool draw)
{
    std::lock_guard<std::mutex> lock(m_tempPointsMutex.mutex);
    m_drawTempPoints = draw;
}

void CountingPointManager::SetDrawLastTempPoints(bool draw)
{
    // The request is granted only if there is a list to show and the user's setting allows it, so
    // after asking for true the flag may still be false.
    m_drawLastTempPoints = draw && !m_lastTempPoints.empty() && ConfigManager::GetBoolVariable("showLastCountResult");
}

// The configuration holds the kernel as a length, and this turns it into voxels by dividing by the
// diagonal of a voxel's x and y sides. For sides 3 and 4 the diagonal is 5, so SetKernelSize(2)
// stores 10 and this returns 2. With a diagonal of 2.5 the same setting reads as 4.
float CountingPointManager::GetKernelSize() const
{
    const glm::vec3 voxelSize = Annotations::detail::ReadVoxelSize(m_db);
    return ConfigManager::GetFloatVariable("autoCountKernel") / glm::length(glm::vec2(voxelSize));
}

void CountingPointManager::SetKernelSize(int32_t size)
{
    const glm::vec3 voxelSize = Annotations::detail::ReadVoxelSize(m_db);
    ConfigManager::SetFloatVariable("autoCountKernel", glm::length(glm::vec2(voxelSize)) * static_cast<float>(size));
    ConfigManager::SaveConfig();
}

// The second word names the colour whose visibility is switched; the size check comes first
// because that word is read unconditionally afterwards. An unknown name changes nothing.
void CountingPointManager::EventReceiver_OnEvent(const VoiceCmd::VoiceCommandEvent& event)
{
    if (event.m_commandType != kColorVoiceCommand || event.m_words.size() < 2)
        return;
    const int32_t color = Annotations::GetColorIdByLowerName(event.m_words[1]);
    if (color < 0)
        return;
    bool& visible = m_colorVisible[color];
    visible = !visible;
}

// --- Proofreading ----------------------------------------------------------------

namespace {

// Both faces count as inside, so a point on the face shared by two regions belongs to both, as it
// does when the proofreader counts them.
bool Inside(const std::pair<glm::vec3, glm::vec3>& box, const glm::vec3& p)
{
    return glm::all(glm::lessThanEqual(box.first, p)) && glm::all(glm::lessThanEqual(p, box.second));
}

// Orders two opposite corners on each axis: (2, 0, 5) and (1, 3, 4) give (1, 0, 4) and (2, 3, 5).
// Inside needs this order, since a swapped axis would make it reject everything.
std::pair<glm::vec3, glm::vec3> Spanned(const glm::vec3& a, const glm::vec3& b)
{
    return {glm::min(a, b), glm::max(a, b)};
}

// The data box of a project's placement; empty at the origin without one.
std::pair<glm::vec3, glm::vec3> DataBox(ICountingPointProject& project)
{
    const ITransformation* transformation = project.GetTransformation();
    if (!transformation)
        return {glm::vec3(0.0f), glm::vec3(0.0f)};
    const Box box = transformation->GetBox();
    return Spanned(box.min, box.max);
}

} // namespace

// Prepares a session without starting it, so that a stride can be chosen from the result. The
// order counts: Reset drops the old regions, SetBounds gives the box, and BuildRegions cuts that
// box. Without a proofreader nothing happens.
void CountingPointManager::SetupProofreading()
{
    ICountingPointProject* project = m_core ? m_core->GetCurrentCountingProject() : nullptr;
    CountProofreader* proofreader = project ? project->GetCountProofreader() : nullptr;
    if (!proofreader)
        return;
    proofreader->Reset();
    ROIManager* roi = project->GetROIManager();
    const auto bounds = roi && roi->GetIsRoiDrawn() ? std::make_pair(roi->GetMin(), roi->GetMax()) : DataBox(*project);
    proofreader->SetBounds(bounds.first, bounds.second);
    std::vector<glm::vec3> positions;
    // Hidden colours are left out, so the regions and the original count cover what the user sees.
    // The visibility therefore has to be set before this runs.
    for (const ColorPoint& point : m_points)
        if (m_colorVisible[point.color] && Inside(bounds, point.position))
            positions.push_back(point.position);
    proofreader->BuildRegions(positions);
}

// Expects SetupProofreading to have built the regions. State 1 is what Update tests to dim or hide
// points outside the region, and the temporary points are switched on so that the user's additions
// show.
void CountingPointManager::StartProofreading()
{
    m_state = 1;
    if (CountProofreader* proofreader = GetMainProofreader())
        proofreader->Start();
    SetDrawTempPoints(true);
}

// Needs no SetupProofreading, because the proofreader takes its regions and counters from the
// stored record; from there on the session runs as after StartProofreading.
void CountingPointManager::ResumeProofreading()
{
    m_state = 1;
    if (CountProofreader* proofreader = GetMainProofreader())
        proofreader->Resume();
    SetDrawTempPoints(true);
}

// Ends a session: the additions are accepted, the record is stored and the display is uncropped.
// Accepting the additions does not clear the stored session, and the record is written after it,
// so the statistics stay beside the corrected points.
void CountingPointManager::StopProofreading()
{
    ClearTempPoints(true);
    m_state = 0;
    ICountingPointProject* project = m_core ? m_core->GetCurrentCountingProject() : nullptr;
    if (CountProofreader* proofreader = project ? project->GetCountProofreader() : nullptr) {
        // Finish has to come before GetSession, because it is what fills the record and then
        // clears the working state.
        proofreader->Finish();
        const ProjectIO::ProofSessionRecord session = proofreader->GetSession();
        std::string key;
        if (CanWrite() && m_db.ExperimentKey(Keys::kProofSession, key))
            m_db.PutProofSession(key, session);
    }
    MarkMenusDirty();

    // Proofreading cropped the display to its regions: show the region of
    // interest, or else the whole volume, again.
    if (project) {
        ROIManager* roi = project->GetROIManager();
        if (roi && roi->GetIsRoiDrawn()) {
            roi->SetShowRoi(true);
        } else {
            const auto box = DataBox(*project);
            if (OctreeDriver* octree = project->GetOctreeDriver())
                octree->SetRoiBounds(box.first, box.second);
            if (RenderSchemes* schemes = project->GetRenderSchemes())
                if (RenderSchemes::Render* render = schemes->GetRender(schemes->GetCurrentRenderID()))
                    render->EnableOption("ROI", false, false);
            // The dense renderer is given the whole volume as 0 to 1 on each axis, whereas the
            // octree above takes the corners of the data box.
            if (const std::shared_ptr<DenseVoxelRenderer> dense = project->GetDenseRenderer())
                dense->SetRoiBox(glm::vec3(0.0f), glm::vec3(1.0f), true);
        }
    }
    // Restarts the period in which Update shows the results: they stay in the room for 30 seconds,
    // or longer if the last output is kept on.
    m_resultsTimer = 0.0f;
}

// --- The frame -------------------------------------------------------------------

void CountingPointManager::PullWorldState()
{
    // The caller has to make sure that there is a core; Update does. The shared list and counts
    // replace the ones in memory and are not written to the database.
    const StateSync::DynamicState* state = m_core->GetWorldStateBuffer();
    if (!state)
        return;
    // The slots hold what other users sent: a list or map whose count its
    // bytes do not hold is refused before anything is allocated for it.
    constexpr int kPointsSlot = StateSync::DynamicState::CountingPoints;
    constexpr int kMapSlot = StateSync::DynamicState::CountingPointColorMap;
    // An empty slot means that nothing was shared, so the current list is kept. The count map
    // below is treated the same way and independently of it.
    if (!state->IsSlotEmpty(kPointsSlot)) {
        if (ProjectIO::IsFixedList(state->SlotBytes(kPointsSlot), Annotations::kColorPointSize))
            state->GetSlot(kPointsSlot, m_points);
        else
            Print(LOG_WARNING, "The shared counting points (%zu bytes) are not a point list; they are ignored.",
                  state->SlotBytes(kPointsSlot).size());
    }
    if (!state->IsSlotEmpty(kMapSlot)) {
        if (ProjectIO::IsIntIntMap(state->SlotBytes(kMapSlot)))
            state->GetSlot(kMapSlot, m_countMap);
        else
            Print(LOG_WARNING, "The shared counting colour counts (%zu bytes) are not a count map; they are ignored.",
                  state->SlotBytes(kMapSlot).size());
    }
    // Taken from the list and not from the shared counts, so the total agrees with the points even
    // if one of the two slots was ignored.
    m_totalCount = static_cast<int32_t>(m_points.size());
    // Both sides settle on the larger next id, so neither hands out one the other has passed. A
    // session at 12 raises an own 9 to 12; a session at 9 is sent an own 12; equal values cause no
    // traffic.
    const int32_t sessionNext = m_core->GetWorldStateCountingPointUniqueID();
    if (sessionNext > m_nextUniqueID)
        m_nextUniqueID = sessionNext;
    else if (sessionNext < m_nextUniqueID)
        m_core->UpdateCountingPointUniqueID(m_nextUniqueID);
}

// Runs once a frame: advances the results timer, prints the last results, takes over shared points
// and then draws. The results are printed before the test of the count display, so they appear
// even while the points are hidden.
void CountingPointManager::Update(float dt, GeometryRenderer* renderer, IRoomTextLines* room,
                                  ICountingPointProject* project)
{
    if (m_resultsTimer < 30.0f)
        m_resultsTimer += dt;
    CountProofreader* proofreader = project ? project->GetCountProofreader() : nullptr;
    if (m_state != 1 && (m_resultsTimer < 30.0f || m_showLastProofOutput) && proofreader)
        proofreader->PrintResults(room);
    if (!m_showCount)
        return;
    if (m_core && m_core->GetWorldStateHasChanged())
        PullWorldState();
    // Tested only after the shared state was taken over, so the points stay up to date in a frame
    // without a renderer.
    if (!renderer)
        return;

    const float radius = ConfigManager::GetFloatVariable("radiusMultiplier") * m_defaultPointRadius;
    const bool showAll = ConfigManager::GetBoolVariable("showAllProofPoints");
    const bool proofreading = m_state == 1;
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    const bool cropToRoi = roi && roi->GetShowRoi() && !m_showOutsideROI;
    const auto roiBox = roi ? Spanned(roi->GetMin(), roi->GetMax()) : std::make_pair(glm::vec3(0.0f), glm::vec3(0.0f));
    // Outside proofreading the box reaches almost to the limits of float, so it holds any ordinary
    // position.
    const auto regionBox = proofreading && proofreader ? proofreader->GetRegionBox()
                                                       : std::make_pair(glm::vec3(-3.0e38f), glm::vec3(3.0e38f));
    // A point counts as outside only during proofreading; at other times this is false for all of
    // them and they are drawn at full opacity.
    auto isOutside = [&](const glm::vec3& p) { return proofreading && !Inside(regionBox, p); };

    if (!m_points.empty()) {
        // Colours looked up once per frame; a colour's first lookup records
        // it in the visibility map as the map's own lookup would.
        struct CachedColor {
            // -1 means not looked up yet, 0 hidden and 1 shown.
            int8_t visible = -1;
            glm::ivec3 rgb{0};
        };
        constexpr int32_t kCached = 16;
        CachedColor colors[kCached];
        for (const ColorPoint& point : m_points) {
            const bool outside = isOutside(point.position);
            if (cropToRoi && !Inside(roiBox, point.position))
                continue;
            glm::ivec3 rgb;
            // The lower bound matters as much as the upper one: a negative id would index before
            // the array. Ids beyond the cache take the slower lookup for each point.
            if (point.color >= 0 && point.color < kCached) {
                CachedColor& cached = colors[point.color];
                if (cached.visible < 0) {
                    cached.visible = m_colorVisible[point.color] ? 1 : 0;
                    cached.rgb = GetColorByID(point.color);
                }
                if (!cached.visible)
                    continue;
                rgb = cached.rgb;
            } else {
                if (!m_colorVisible[point.color])
                    continue;
                rgb = GetColorByID(point.color);
            }
            // Points outside the current region are left out unless all proof points are wanted,
            // and are then drawn with an alpha of 25 out of 255 so that the region stands out.
            if (!outside || !proofreading || showAll)
                renderer->AddVertex(point.position, radius, glm::ivec4(rgb, outside ? 25 : 255));
        }
        renderer->CommitPoints();
    }

    bool drawTemp = false;
    {
        // The lock is held just long enough to copy the flag. It does not cover the list drawn
        // below, so changes to the list must not run at the same time as this method.
        std::lock_guard<std::mutex> lock(m_tempPointsMutex.mutex);
        drawTemp = m_drawTempPoints;
    }
    if (drawTemp && !m_tempPoints.empty()) {
        const glm::ivec3 autoColor = GetColorByID(m_autoCountColor);
        for (const glm::vec3& point : m_tempPoints) {
            const bool outside = isOutside(point);
            if (cropToRoi && !Inside(roiBox, point))
                continue;
            // Magenta marks the undecided points of an automatic count. During proofreading they
            // take the colour they will have once accepted, so additions look like the finished
            // points.
            if (!proofreading)
                renderer->AddVertex(point, radius, glm::ivec4(255, 0, 255, 255));
            else if (!outside || showAll)
                renderer->AddVertex(point, radius, glm::ivec4(autoColor, outside ? 25 : 255));
        }
        renderer->CommitPoints();
    }

    // The list kept from last time is drawn in cyan to tell it from the current one, without
    // regard to the ROI crop or the proofreading region.
    if (m_drawLastTempPoints) {
        for (const glm::vec3& point : m_lastTempPoints)
            renderer->AddVertex(point, radius, glm::ivec4(0, 255, 255, 255));
        renderer->CommitPoints();
    }
}

// The common end of the importers. The positions come in voxels, as they are stored, and are
// multiplied by the voxel size only for the list in memory. Memory is touched after the commit has
// succeeded, so a failed import leaves the points on display as they were. The ids in `points` are
// ignored.
bool CountingPointManager::ReplaceStoredPoints(const std::vector<ColorPoint>& points, const SB::Path& path,
                                               const char* rows)
{
    ProjectIO::ImportCommit commit(m_db, path, rows);
    commit.DeleteFamily(Keys::kCountingPoints);
    // The stored session describes the points being replaced, so its removal belongs to the same
    // commit.
    commit.Delete(Keys::kProofSession);
    int32_t id = 0;
    for (const ColorPoint& point : points) {
        ProjectIO::CountingPointRecord record{point.position, point.color, id};
        if (!commit.Put(ProjectIO::CountingPointKey(id), ProjectIO::DBAccessor::EncodeValue(record)))
            return false;
        commit.AddRows();
        ++id;
    }
    // The points are numbered from 0 again; a new point must come after them.
    std::string nextId(sizeof(int32_t), '\0');
    // `id` now equals the number of points, which is the first free id. It is written as the four
    // raw bytes that InjectDB copies back.
    std::memcpy(nextId.data(), &id, sizeof(int32_t));
    if (!commit.Put(Keys::kCountUniqueId, nextId) || !commit.Commit())
        return false;

    const glm::vec3 voxelSize = Annotations::detail::ReadVoxelSize(m_db);
    ResetCountMap();
    m_points.clear();
    // Counts from 0 through the same order as above, so each point in memory gets the id under
    // which its record was stored; ErasePoint finds the record by it.
    id = 0;
    for (const ColorPoint& point : points) {
        m_points.push_back({point.position * voxelSize, point.color, id++});
        ++m_countMap[point.color];
    }
    m_totalCount = id;
    m_nextUniqueID = id;
    MarkMenusDirty();
    return true;
}

bool CountingPointManager::DumpCSV(const SB::Path& path, const CoordinateFrame& frame)
{
    std::string text;
    const ProjectIO::ProofSessionRecord session = ReadProofSession(m_db);
    // A time of 0 means that no session is stored. With the block in front, the file begins with
    // "/###", which IngestCSV passes over as its first line; the lines after it up to the header
    // begin with "#".
    if (session.proofTime > 0.0f)
        text += StatisticsBlock(session, "/###\n# Proofreading Statistics\n", "# ", "###\n");
    text += kCountingCsvHeader;
    for (const ColorPoint& point : m_points) {
        const glm::vec3 p = Annotations::detail::ToFilePoint(frame, point.position);
        text += GetColorNameByID(point.color);
        for (int axis = 0; axis < 3; ++axis) {
            text += ',';
            AppendFixed(text, p[axis]);
        }
        text += '\n';
    }
    return WriteCountingExportFile(path, text);
}

bool CountingPointManager::DumpJSON(const SB::Path& path, const CoordinateFrame& frame)
{
    Json::Value root(Json::objectValue);
    Json::Value& list = root["countingList"] = Json::Value(Json::arrayValue);
    // A summary for the reader of the file: IngestJSON takes only "countingPoints" and counts the
    // colours again, so editing these numbers has no effect on an import.
    for (const auto& [color, count] : m_countMap) {
        Json::Value entry(Json::objectValue);
        entry["color"] = GetColorNameByID(color);
        entry["count"] = count;
        list.append(entry);
    }
    Json::Value& points = root["countingPoints"] = Json::Value(Json::arrayValue);
    for (const ColorPoint& point : m_points) {
        const glm::vec3 p = Annotations::detail::ToFilePoint(frame, point.position);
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
    // The block precedes the document as a C-style comment, so the file is JSON with a comment and
    // a strict reader has to strip it first.
    const ProjectIO::ProofSessionRecord session = ReadProofSession(m_db);
    if (session.proofTime > 0.0f)
        text += StatisticsBlock(session, "/**\n* Proofreading Statistics\n", "* ", "**/\n");
    text += Annotations::detail::StyledJson(root);
    return WriteCountingExportFile(path, text);
}

// Collects all points before anything is replaced, so a number that does not convert ends the
// import with the old points still in place. Rows with an unknown colour name are only skipped,
// and the rest of the file is taken.
bool CountingPointManager::IngestCSV(const SB::Path& path, const CoordinateFrame& frame)
{
    std::string text;
    if (!ReadCountingImportFile(path, text))
        return false;

    const glm::vec3 voxelSize = Annotations::detail::ReadVoxelSize(m_db);
    std::vector<ColorPoint> points;
    const auto lines = Annotations::detail::SplitLines(text);
    // The first line is the header or the opening of the statistics block.
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i].text;
        // The header is also matched by its text because after a statistics block it is no longer
        // the first line.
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
        const ColorField color = ParseColorField(fields[0], point.color, error);
        if (color == ColorField::UnknownName)
            continue;
        if (color == ColorField::Bad || !ParseCoordinates(&fields[1], p, error)) {
            ReportCountingImportError(path, lines[i].number, error);
            return false;
        }
        // ReplaceStoredPoints expects voxels, hence the voxel size in the conversion from the
        // file's frame.
        point.position = Annotations::detail::StoredFromFilePoint(frame, p, voxelSize);
        points.push_back(point);
    }
    return ReplaceStoredPoints(points, path, "counting points (lines of a colour name and x, y, z after a header)");
}

bool CountingPointManager::IngestCSVFromVaa3D(const SB::Path& path, const glm::vec3& extent)
{
    std::string text;
    if (!ReadCountingImportFile(path, text))
        return false;

    // Markers count from the volume's corner and stored positions from its centre, so half the
    // extent is subtracted: with 100 voxels on an axis, marker 30 is stored as -20.
    const glm::vec3 half = extent * 0.5f;
    std::vector<ColorPoint> points;
    for (const auto& line : Annotations::detail::SplitLines(text)) {
        const auto fields = Annotations::detail::Split(line.text, ",");
        // No line is skipped for its position here, unlike in IngestCSV, so the first line is read
        // as a marker too. Lines with fewer than four fields and "#" lines are passed over; others
        // must begin with three numbers.
        if (fields.size() < 4 || Annotations::detail::StartsWith(Annotations::detail::Trim(fields[0]), "#"))
            continue;
        glm::vec3 p(0.0f);
        std::string error;
        if (!ParseCoordinates(fields.data(), p, error)) {
            ReportCountingImportError(path, line.number, error);
            return false;
        }
        // Markers count voxels from the volume's corner, rows from the
        // image's first row down, as the project's own voxel indices run.
        points.push_back({p - half, 0, 0});
    }
    return ReplaceStoredPoints(points, path, "Vaa3D markers (lines of x, y, z and further fields, comma-separated)");
}

bool CountingPointManager::IngestJSON(const SB::Path& path, const CoordinateFrame& frame)
{
    std::string text;
    if (!ReadCountingImportFile(path, text))
        return false;
    Json::Value root;
    std::string errors;
    if (!Annotations::detail::ParseJson(text, root, errors)) {
        // Hosts recognise this failure by its message and location line,
        // which stay as the earlier versions wrote them.
        Print(LOG_ERROR, "Error parsing json file\n");
        PrintLocation("sources/foundation/countingpointmanager/countingpointmanager", 780);
        Print(LOG_ERROR, "%s: %s", SB::PathToUtf8(path).c_str(), errors.c_str());
        return false;
    }
    // Access to a member by name needs an object: jsoncpp treats it as an error on a list or a
    // plain value, so this check has to come before the lookup below.
    if (!root.isObject()) {
        ReportCountingImportError(path, 1, "the document is not a JSON object");
        return false;
    }

    const glm::vec3 voxelSize = Annotations::detail::ReadVoxelSize(m_db);
    std::vector<ColorPoint> points;
    const Json::Value& list = root["countingPoints"];
    // A missing list reads as null and is treated like an empty one: the import goes through and
    // leaves the project without counting points.
    if (!list.isNull() && !list.isArray()) {
        ReportCountingImportError(path, 1, "\"countingPoints\" is not a list");
        return false;
    }
    if (!list.empty())
        Print(LOG_INFO, "loading: countingPoints");
    for (Json::ArrayIndex i = 0; list.isArray() && i < list.size(); ++i) {
        const Json::Value& entry = list[i];
        const int line = Annotations::detail::LineOf(text, entry);
        if (!entry.isObject()) {
            ReportCountingImportError(path, line, "a counting point is not a JSON object");
            return false;
        }
        ColorPoint point;
        std::string error;
        // A missing colour gives a null value, which is neither text nor an integer and so ends in
        // the error branch below.
        const Json::Value& color = entry["color"];
        if (color.isString()) {
            // A text such as "3" is accepted as a colour number, as in the CSV form. The temporary
            // string lives until the call returns, and the parser keeps no view of it.
            const ColorField parsed = ParseColorField(color.asString(), point.color, error);
            if (parsed == ColorField::UnknownName)
                continue;
            if (parsed == ColorField::Bad) {
                ReportCountingImportError(path, line, error);
                return false;
            }
        } else if (color.isInt()) {
            point.color = color.asInt();
        } else {
            ReportCountingImportError(path, line, "a counting point has no usable \"color\"");
            return false;
        }
        glm::vec3 p(0.0f);
        if (!Annotations::detail::ReadNumberMember(entry, "x", p.x) ||
            !Annotations::detail::ReadNumberMember(entry, "y", p.y) ||
            !Annotations::detail::ReadNumberMember(entry, "z", p.z)) {
            ReportCountingImportError(path, line, "a coordinate of a counting point is not a number");
            return false;
        }
        point.position = Annotations::detail::StoredFromFilePoint(frame, p, voxelSize);
        points.push_back(point);
    }
    return ReplaceStoredPoints(points, path, "counting points (a \"countingPoints\" list of colours and x, y, z)");
}

// Puts the points inside the ROI into the volume display's mask. Points of all colours are used,
// hidden ones included, and the mask spans the ROI with as many texels per axis as a store block
// has voxels.
void CountingPointManager::CreateMaskRasterWithPoints(ICountingPointProject* project)
{
    const std::shared_ptr<DenseVoxelRenderer> dense = project ? project->GetDenseRenderer() : nullptr;
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    if (!dense || !roi) {
        Print(LOG_WARNING, "Counting points cannot be put into a mask: the project has no %s.",
              dense ? "ROI manager" : "volume renderer");
        return;
    }
    const glm::vec3 blockSize(project->GetStoreBlockSize());
    const glm::vec3 lower = roi->GetMin();
    const glm::vec3 upper = roi->GetMax();

    std::vector<glm::vec3> inside;
    // The comparison is strict, unlike Inside: a point on the upper face would map to the texel
    // index equal to the block size, one past the last texel.
    for (const ColorPoint& point : m_points)
        if (glm::all(glm::lessThan(lower, point.position)) && glm::all(glm::lessThan(point.position, upper)))
            inside.push_back(point.position);

    // Texel index to position: scaled by the texel's size, moved to the
    // box's lower corner; the program wants the other way.
    const glm::mat4 positionFromTexel =
        glm::scale(glm::translate(glm::mat4(1.0f), lower), (upper - lower) / blockSize);
    // The inverse takes a position to its texel. With the ROI from 2 to 10 and 32 texels on an
    // axis, a texel is 0.25 wide and position 4 maps to (4 - 2) / 0.25 = 8.
    MaskPointInjection::InjectPoints(*dense, inside, glm::inverse(positionFromTexel));
    dense->SetHasRoiMask(true);
    roi->SaveRoiMask(false);
}
