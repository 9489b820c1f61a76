/*
 * Keeps a project's distance and angle measurements in model space and carries them to the
 * database, the shared session and CSV or JSON files. Database positions are divided by the voxel
 * size and records are numbered from 1; a stored count tells InjectDB how many numbers to look up.
 * Labels pair with distance measurements by list position and also sit in the object scene, so
 * both places must be kept in step. Highlights refer to list elements by address and are dropped
 * when lists are rebuilt or shortened. IngestCSV also replaces the measurements in memory, while
 * IngestJSON changes the database alone.
 */
#include "annotations/MeasuringToolManager.h"

#include "annotations/MeasuringHost.h"
#include "annotations/detail/FilePoints.h"
#include "annotations/detail/JsonText.h"
#include "annotations/detail/StoredRecords.h"
#include "annotations/detail/TextFiles.h"

#include "foundation/ConfigManager.h"
#include "foundation/InteractivePointDualTransformation.h"
#include "foundation/Log.h"
#include "foundation/ObjectScene.h"
#include "projectstore/CoordinateFrame.h"
#include "projectstore/ImportCommit.h"
#include "projectstore/KeyFamilies.h"
#include "projectstore/LegacyMigrations.h"
#include "projectstore/RecordShapes.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace {

// How the log names this manager's records.
constexpr const char* kMeasuringRecordsName = "Measurements";

using Anchor = MeasuringToolManager::Anchor;
using AngleAnchor = MeasuringToolManager::AngleAnchor;
using Annotations::detail::AppendFixed;
using ProjectIO::CoordinateFrame;
namespace Keys = ProjectIO::Keys;

constexpr const char* kMeasuringCsvHeader = "x1,y1,z1,...,xn,yn,zn\n";
// These sizes, 20 and 40 bytes, describe a database record and also one element of a shared list,
// where they bound the count that is accepted.
constexpr size_t kAnchorSize = 5 * sizeof(float);
constexpr size_t kAngleSize = 10 * sizeof(float);

// Fills the lengths of anchors whose positions are set.
void ComputeLengths(std::vector<Anchor>& anchors)
{
    // Runs from front to back because a total builds on the one before. Anchors at (0, 0, 0), (3,
    // 4, 0) and (3, 4, 12) get segments 0, 5, 12 and totals 0, 5, 17.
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

void ReportMeasuringImportError(const SB::Path& path, int line, const std::string& what)
{
    Annotations::detail::ReportImportError(kMeasuringRecordsName, path, line, what);
}

bool WriteMeasuringExportFile(const SB::Path& path, const std::string& text)
{
    return Annotations::detail::WriteExportFile(kMeasuringRecordsName, path, text);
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
    // Reading stops at the first member that is not a number, so after a false result the point
    // may be partly filled and must not be used.
    return value.isObject() && Annotations::detail::ReadNumberMember(value, "x", p.x) &&
           Annotations::detail::ReadNumberMember(value, "y", p.y) &&
           Annotations::detail::ReadNumberMember(value, "z", p.z);
}

bool IsListOrNull(const Json::Value& value)
{
    // Null has to pass because DumpJSON writes an empty list as null, and such a file must be
    // readable again.
    return value.isNull() || value.isArray();
}

// A whole key of the current experiment; empty (logged) when too long.
std::string WholeKey(const ProjectIO::DBAccessor& db, const std::string& recordName)
{
    std::string key;
    // The result is not tested here: an empty key is the sign of failure. PutAnchor and
    // PutAngleAnchor refuse it, and the code that writes with PutRaw directly tests for it.
    db.ExperimentKey(recordName, key);
    return key;
}

// A little-endian memory image read from a peer's bytes, which are checked
// before any count in them is believed.
class SlotReader {
public:
    // Only a view is held, so the bytes must outlive the reader.
    explicit SlotReader(std::string_view bytes) : m_bytes(bytes) {}
    bool ReadCount(int32_t& count, size_t minElementSize)
    {
        if (m_bytes.size() < sizeof(int32_t))
            return false;
        std::memcpy(&count, m_bytes.data(), sizeof(int32_t));
        m_bytes.remove_prefix(sizeof(int32_t));
        // Dividing the bytes left, rather than multiplying the count, cannot overflow. An angle
        // list of 44 bytes has 40 left after its count, and 40 / 40 = 1, so a count of 2 is
        // refused. The element size must not be 0.
        return count >= 0 && static_cast<size_t>(count) <= m_bytes.size() / minElementSize;
    }
    void ReadFloats(float* values, size_t count)
    {
        // Nothing is checked here: the caller must first have had a count accepted by ReadCount
        // with an element size that covers these floats.
        std::memcpy(values, m_bytes.data(), count * sizeof(float));
        m_bytes.remove_prefix(count * sizeof(float));
    }
    bool AtEnd() const { return m_bytes.empty(); }

private:
    std::string_view m_bytes;
};

void ReportBadSlot(const char* what)
{
    // The argument stands as a plural noun in the sentence, such as a name for the angles.
    Print(LOG_WARNING, "The shared %s are not a list of measurements; they are ignored.", what);
}

} // namespace

// --- Encodings -------------------------------------------------------------------

namespace Annotations {

void SerialiseFields(SB::SerialisationStream& stream, MeasurementAnchor& anchor)
{
    // The order of the fields is the binary layout. ReadMeasurementList takes the five floats in
    // the same order, so a change here needs the same change there and in kAnchorSize.
    SB::TransferField(stream, anchor.position);
    SB::TransferField(stream, anchor.segmentLength);
    SB::TransferField(stream, anchor.totalLength);
}

void SerialiseFields(SB::SerialisationStream& stream, AngleAnchor& angle)
{
    // The vertex goes before the two reference points, as ReadAngleList expects in its ten values;
    // kAngleSize must follow any change of fields.
    SB::TransferField(stream, angle.position);
    SB::TransferField(stream, angle.ref1);
    SB::TransferField(stream, angle.ref2);
    SB::TransferField(stream, angle.angle);
}

} // namespace Annotations

namespace ProjectIO {

bool PutAnchor(DBAccessor& db, const std::string& key, const MeasuringToolManager::Anchor& anchor)
{
    // An empty key is what WholeKey gives for a name that is too long, so such an anchor is
    // reported as not stored.
    return !key.empty() && db.PutRaw(key, DBAccessor::EncodeValue(anchor));
}

bool PutAngleAnchor(DBAccessor& db, const std::string& key, const MeasuringToolManager::AngleAnchor& angle)
{
    return !key.empty() && db.PutRaw(key, DBAccessor::EncodeValue(angle));
}

void GetAnchorsWithPrefix(const DBAccessor& db, const std::string& prefix,
                          std::vector<std::pair<std::string, MeasuringToolManager::Anchor>>& anchors)
{
    Annotations::detail::GetAllOfSize(db, prefix, kAnchorSize, "distance anchor", anchors);
}

void GetAngleAnchorsWithPrefix(const DBAccessor& db, const std::string& prefix,
                               std::vector<std::pair<std::string, MeasuringToolManager::AngleAnchor>>& angles)
{
    Annotations::detail::GetAllOfSize(db, prefix, kAngleSize, "angle measurement", angles);
}

} // namespace ProjectIO

bool MeasuringToolManager::ReadAngleList(std::string_view bytes, AngleList& list, const char* what)
{
    // The list is emptied before anything is read, so a refused slot leaves it empty instead of
    // keeping its earlier content.
    list.clear();
    SlotReader reader(bytes);
    int32_t count = 0;
    if (!reader.ReadCount(count, kAngleSize)) {
        ReportBadSlot(what);
        return false;
    }
    // The count has already been held against the bytes left, so this allocation stays in
    // proportion to the data received.
    list.resize(static_cast<size_t>(count));
    for (AngleAnchor& angle : list) {
        float values[10];
        reader.ReadFloats(values, 10);
        angle.position = glm::vec3(values[0], values[1], values[2]);
        angle.ref1 = glm::vec3(values[3], values[4], values[5]);
        angle.ref2 = glm::vec3(values[6], values[7], values[8]);
        angle.angle = values[9];
    }
    // The bytes must fit exactly, 4 + 40 for each angle. Anything left over means another layout,
    // so the angles already read are discarded too.
    if (!reader.AtEnd()) {
        list.clear();
        ReportBadSlot(what);
        return false;
    }
    return true;
}

bool MeasuringToolManager::ReadMeasurementList(std::string_view bytes, MeasurementList& list, const char* what)
{
    list.clear();
    SlotReader reader(bytes);
    int32_t count = 0;
    // Every measurement holds at least its own count.
    bool ok = reader.ReadCount(count, sizeof(int32_t));
    for (int32_t m = 0; ok && m < count; ++m) {
        int32_t anchors = 0;
        // The count is checked against what is left after the earlier measurements. A list of one
        // measurement with two anchors takes 4 + 4 + 2 x 20 = 48 bytes; a measurement with no
        // anchors is accepted.
        ok = reader.ReadCount(anchors, kAnchorSize);
        if (!ok)
            break;
        Measurement& measurement = list.emplace_back(static_cast<size_t>(anchors));
        for (Anchor& anchor : measurement) {
            float values[5];
            reader.ReadFloats(values, 5);
            anchor.position = glm::vec3(values[0], values[1], values[2]);
            anchor.segmentLength = values[3];
            anchor.totalLength = values[4];
        }
    }
    // One bad count or leftover bytes reject the whole list, including measurements that were read
    // correctly before it.
    if (!ok || !reader.AtEnd()) {
        list.clear();
        ReportBadSlot(what);
        return false;
    }
    return true;
}

// --- Life -------------------------------------------------------------------------

MeasuringToolManager::MeasuringToolManager(IMeasuringCore* core, IMeasuringProject* project)
    : m_core(core), m_project(project)
{
}

MeasuringToolManager::~MeasuringToolManager()
{
    // The label callbacks capture this manager, so the labels have to leave the object scene
    // before it goes. The core is still used here and must therefore outlive the manager.
    RemoveLabels();
}

bool MeasuringToolManager::IsDemoMode() const
{
    return ConfigManager::GetBoolVariable("demoMode");
}

bool MeasuringToolManager::IsActiveState() const
{
    // Without a core there is no session, so writes are then held back by the demo setting only.
    return m_core && m_core->IsActiveState();
}

bool MeasuringToolManager::CanWrite() const
{
    // Adding measurements or angles and SaveAll go by this; undoing and clearing ask for the demo
    // setting alone.
    return !IsDemoMode() && !IsActiveState();
}

glm::mat4 MeasuringToolManager::ModelMatrix() const
{
    // Without a project, model space and world space coincide.
    return m_project ? m_project->GetModelMatrix() : glm::mat4(1.0f);
}

glm::mat4 MeasuringToolManager::InverseModelMatrix() const
{
    return m_project ? m_project->GetInverseModelMatrix() : glm::mat4(1.0f);
}

glm::vec3 MeasuringToolManager::ModelLabelOffset() const
{
    // The fourth component 0 makes this a direction, so the placement's translation is left out.
    // In a placement scaled by 2 the model offset is half the world one.
    return glm::vec3(InverseModelMatrix() * glm::vec4(0.0f, 0.0f, kLabelOffsetZ, 0.0f));
}

void MeasuringToolManager::ClearHighlights()
{
    m_highlight[0] = MeasurementHighlight();
    m_highlight[1] = MeasurementHighlight();
    m_anyHighlighted = false;
}

void MeasuringToolManager::ClearHighlight(uint8_t hand)
{
    // Hand 0 has the first slot; any other value means the second, so the index stays within the
    // array.
    m_highlight[hand == 0 ? 0 : 1] = MeasurementHighlight();
}

uint16_t MeasuringToolManager::GetMenuRefreshFlags() const
{
    // The first hand's flag is in the low byte and the second's in the high byte; both set give
    // 0x101.
    return static_cast<uint16_t>((m_menuRefresh[0] ? 1u : 0u) | (m_menuRefresh[1] ? 0x100u : 0u));
}

void MeasuringToolManager::SetMenuRefreshFlags(uint16_t flags)
{
    // Any bit within a byte counts as set, so 0x0200 is accepted for the second hand and reads
    // back as 0x0100.
    m_menuRefresh[0] = (flags & 0xFFu) != 0;
    m_menuRefresh[1] = (flags & 0xFF00u) != 0;
}

void MeasuringToolManager::StoreCount(const char* name, int32_t count)
{
    m_db.PutInt(name, count);
}

void MeasuringToolManager::PublishMeasurements()
{
    // The complete list is sent, not just the change, so callers publish once after their last
    // edit.
    if (m_core)
        m_core->UpdateLengthMeasurements(m_measurements);
}

void MeasuringToolManager::PublishAngles()
{
    if (m_core)
        m_core->UpdateAngleMeasurements(m_angles);
}

float MeasuringToolManager::ComputeAngle(const glm::vec3& ref1, const glm::vec3& vertex, const glm::vec3& ref2)
{
    const glm::vec3 d1 = ref1 - vertex;
    const glm::vec3 d2 = ref2 - vertex;
    const float l1 = glm::length(d1);
    const float l2 = glm::length(d2);
    // The negated form also catches lengths that are not a number, for which a plain test for 0
    // would let the division go ahead.
    if (!(l1 > 0.0f) || !(l2 > 0.0f))
        return 0.0f;
    // With the vertex at the origin, ref1 (1, 0, 0) and ref2 (0, 2, 0), both directions become
    // unit vectors, the cosine is 0 and the result is 90 degrees. Results lie between 0 and 180,
    // whichever reference comes first.
    const glm::vec3 u1 = d1 * (1.0f / l1);
    const glm::vec3 u2 = d2 * (1.0f / l2);
    // Rounding can push the cosine of (anti)parallel directions past 1.
    const float cosine = std::clamp(glm::dot(u1, u2), -1.0f, 1.0f);
    // One unit in the last place above the float nearest to 180 / pi.
    return std::acos(cosine) * 57.295784f;
}

// --- Opening ------------------------------------------------------------------------

void MeasuringToolManager::InjectDB(ProjectIO::DBAccessor db)
{
    m_db = db;
    m_measurements.clear();
    // The old labels must leave the scene before new ones are made, or they would stay there to be
    // grabbed with no measurement behind them.
    RemoveLabels();
    ClearHighlights();
    // Older records move first: the move may raise the stored counts.
    ProjectIO::MigrateLegacyMeasurements(m_db);

    const int32_t count = m_db.GetInt(Keys::kNumberOfMeasurements, 0);
    const glm::vec3 voxelSize = Annotations::detail::ReadVoxelSize(m_db);
    std::vector<std::pair<std::string, Anchor>> records;
    for (int32_t m = 1; m <= count; ++m) {
        // The closing "::" keeps the prefix of measurement 1 from also matching measurements 10,
        // 11 and so on.
        const std::string prefix =
            WholeKey(m_db, Keys::kDistanceMeasurements + std::to_string(m) + "::");
        if (prefix.empty())
            continue;
        ProjectIO::GetAnchorsWithPrefix(m_db, prefix, records);
        // Finding anchors by whole key makes their order independent of the order in which the
        // database returns them.
        const std::map<std::string, Anchor> byKey(records.begin(), records.end());
        // Anchors are looked up by number, 1 to the number found: a gap in
        // the numbers leaves an anchor at the origin and drops the last.
        Measurement anchors;
        for (int32_t k = 1; k <= static_cast<int32_t>(records.size()); ++k) {
            const auto found = byKey.find(WholeKey(m_db, ProjectIO::DistanceAnchorKey(m, k)));
            Anchor anchor = found != byKey.end() ? found->second : Anchor();
            anchor.position *= voxelSize;
            anchors.push_back(anchor);
        }
        // The lengths in the records are not relied on: they are measured again here, after the
        // positions have been scaled to model space.
        ComputeLengths(anchors);
        // A measurement needs two anchors to have a length. One that is skipped takes no place in
        // the list, so a later measurement's list position can be lower than its record number.
        if (anchors.size() < 2)
            continue;
        m_measurements.push_back(anchors);
        // Labels pair with measurements by position: only a loaded
        // measurement gets one.
        if (!m_core)
            continue;
        // The origin stands for "no position stored". A missing or malformed record leaves it in
        // place, and so does a label stored exactly there; the default beside the last anchor is
        // used for them.
        glm::vec3 label(0.0f);
        std::string bytes;
        const std::string labelKey = WholeKey(m_db, ProjectIO::MeasurementLabelPosKey(m));
        if (!labelKey.empty() && m_db.GetRaw(labelKey, bytes)) {
            if (bytes.size() == sizeof(glm::vec3) && ProjectIO::DecodeRecord(std::string_view(bytes), label))
                label *= voxelSize;
            else
                Annotations::detail::ReportMalformed(labelKey, "label position");
        }
        if (label == glm::vec3(0.0f))
            label = anchors.back().position + ModelLabelOffset();
        const glm::vec3 world = glm::vec3(ModelMatrix() * glm::vec4(label, 1.0f));
        // The size is read after the measurement has been added, so the label's number is its list
        // position counted from 1.
        MakeLabel(static_cast<int32_t>(m_measurements.size()), world, label, voxelSize);
    }

    m_angles.clear();
    const int32_t angleCount = m_db.GetInt(Keys::kNumberOfAngles, 0);
    std::vector<std::pair<std::string, AngleAnchor>> angleRecords;
    const std::string anglePrefix = WholeKey(m_db, Keys::kAngleMeasurements);
    if (!anglePrefix.empty())
        ProjectIO::GetAngleAnchorsWithPrefix(m_db, anglePrefix, angleRecords);
    const std::map<std::string, AngleAnchor> anglesByKey(angleRecords.begin(), angleRecords.end());
    for (int32_t n = 1; n <= angleCount; ++n) {
        const auto found = anglesByKey.find(WholeKey(m_db, ProjectIO::AngleMeasurementKey(n)));
        // Unlike a short distance measurement, a missing angle keeps its place with zero points,
        // so list positions still match record numbers.
        AngleAnchor angle = found != anglesByKey.end() ? found->second : AngleAnchor();
        angle.position *= voxelSize;
        angle.ref1 *= voxelSize;
        angle.ref2 *= voxelSize;
        // The angle has to be measured after scaling, because unequal voxel sizes change it:
        // directions (1, 0, 0) and (1, 1, 0) are 45 degrees apart, but with a voxel size of (1, 2,
        // 1) about 63.4.
        angle.angle = ComputeAngle(angle.ref1, angle.position, angle.ref2);
        m_angles.push_back(angle);
    }
}

void MeasuringToolManager::MakeLabel(int32_t number, const glm::vec3& world, const glm::vec3& model,
                                     const glm::vec3& voxelSize)
{
    auto label = std::make_shared<InteractivePointDualTransformation>(number);
    // The first transform is the label's place in the world and the second its place in model
    // space; callers must pass two positions that agree, as nothing here derives one from the
    // other.
    label->SetTransform(world, glm::mat4(1.0f));
    label->SetSecondTransform(model, glm::mat4(1.0f));
    label->SetRadius(0.01f);
    label->m_enabled = true;
    // The label owns its callbacks, so they hold it by plain pointer.
    InteractivePointDualTransformation* handle = label.get();
    // Dragged: the model position follows the world one, through the
    // owning project's placement whichever project is current.
    label->SetTransformCallback([this, handle] {
        const glm::vec3 model = glm::vec3(InverseModelMatrix() * glm::vec4(handle->GetPosition(), 1.0f));
        handle->SetSecondTransform(model, glm::mat4(1.0f));
    });
    // Let go: the position is kept, whatever blocks other writes.
    label->SetOnDeactivate([this, handle, voxelSize] {
        // The number is read when the label is let go, so a renumbering by DeleteHighlighted sends
        // the position to the new key. The voxel size is the one captured when the label was made.
        const std::string key = WholeKey(m_db, ProjectIO::MeasurementLabelPosKey(handle->m_labelIndex));
        if (!key.empty())
            m_db.PutRaw(key, ProjectIO::DBAccessor::EncodeValue(handle->GetSecondPosition() / voxelSize));
    });
    // The scene and the list share the label, so removing it means taking it out of both, as
    // RemoveLabel does.
    if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
        scene->AddObject(label);
    m_labels.push_back(std::move(label));
}

void MeasuringToolManager::RemoveLabel(size_t index)
{
    // The scene comes first, since it is given the pointer that the erase below drops. The index
    // must be within the list.
    if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
        scene->RemoveObject(m_labels[index]);
    m_labels.erase(m_labels.begin() + static_cast<std::ptrdiff_t>(index));
}

void MeasuringToolManager::RemoveLabels()
{
    // Without a scene the labels are simply dropped from the list.
    if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
        for (const LabelPtr& label : m_labels)
            scene->RemoveObject(label);
    m_labels.clear();
}

void MeasuringToolManager::InitScaleBar(const glm::vec3& extent)
{
    // An extent of (10, 30, 24) puts the bar at (-12, -32, -26). The middle extent is 24, and 24 x
    // 0.4 = 9.6 is cut to a length of 9; a middle extent of 2 gives 0.
    m_scaleBarPosition = glm::vec3(-2.0f) - extent;
    float sorted[3] = {extent.x, extent.y, extent.z};
    std::sort(std::begin(sorted), std::end(sorted));
    m_scaleBarLength = std::trunc(sorted[1] * 0.4f);
}

// --- Editing --------------------------------------------------------------------------

void MeasuringToolManager::AppendMeasurement(const std::vector<glm::vec3>& positions,
                                             const std::vector<float>& segmentLengths, bool write)
{
    // Taken before the measurement joins the list, so the number is the place it is about to get,
    // counted from 1.
    const auto m = static_cast<int32_t>(m_measurements.size() + 1);
    Measurement measurement;
    float total = 0.0f;
    for (size_t i = 0; i < positions.size(); ++i) {
        // Missing segment lengths count as 0 and surplus ones are ignored: three positions with
        // the lengths 0 and 5 get the totals 0, 5, 5.
        const float segment = i < segmentLengths.size() ? segmentLengths[i] : 0.0f;
        total += segment;
        measurement.push_back(Anchor{positions[i], segment, total});
        if (write) {
            const glm::vec3 voxelSize = Annotations::detail::ReadVoxelSize(m_db);
            // Only the position is divided by the voxel size; the lengths are stored as given.
            ProjectIO::PutAnchor(m_db, WholeKey(m_db, ProjectIO::DistanceAnchorKey(m, static_cast<int32_t>(i + 1))),
                                 Anchor{positions[i] / voxelSize, segment, total});
        }
    }
    m_measurements.push_back(std::move(measurement));
    // The count is written after the anchors, because InjectDB reads only the numbers up to it.
    if (write)
        StoreCount(Keys::kNumberOfMeasurements, m);
}

void MeasuringToolManager::AddMeasurement(const std::vector<glm::vec3>& positions,
                                          const std::vector<float>& segmentLengths)
{
    // Whether the database may be written is decided here, but the measurement joins the list and
    // is published either way.
    AppendMeasurement(positions, segmentLengths, CanWrite());
    PublishMeasurements();
}

void MeasuringToolManager::AddLabel(const glm::vec3& p)
{
    // A label can be added only while exactly one measurement lacks one, for example 2 labels and
    // 3 measurements. Otherwise the new label would pair with the wrong measurement.
    if (IsActiveState() || m_labels.size() + 1 != m_measurements.size())
        return;
    // The offset is added in world space and the sum is then taken back to model space, so it runs
    // along the world's z axis however the project is turned.
    const glm::vec3 world = glm::vec3(ModelMatrix() * glm::vec4(p, 1.0f)) + glm::vec3(0.0f, 0.0f, kLabelOffsetZ);
    const glm::vec3 model = glm::vec3(InverseModelMatrix() * glm::vec4(world, 1.0f));
    const glm::vec3 voxelSize = Annotations::detail::ReadVoxelSize(m_db);
    const auto number = static_cast<int32_t>(m_measurements.size());
    MakeLabel(number, world, model, voxelSize);
    if (!IsDemoMode()) {
        const std::string key = WholeKey(m_db, ProjectIO::MeasurementLabelPosKey(number));
        if (!key.empty())
            m_db.PutRaw(key, ProjectIO::DBAccessor::EncodeValue(model / voxelSize));
    }
}

void MeasuringToolManager::AppendAngle(const AngleAnchor& angle, bool write)
{
    // Added first, so that the list size below is already the new angle's number.
    m_angles.push_back(angle);
    if (!write)
        return;
    const glm::vec3 voxelSize = Annotations::detail::ReadVoxelSize(m_db);
    AngleAnchor stored{angle.position / voxelSize, angle.ref1 / voxelSize, angle.ref2 / voxelSize, 0.0f};
    // The stored angle belongs to the stored points and can differ from the one in memory;
    // InjectDB works it out again after scaling.
    stored.angle = ComputeAngle(stored.ref1, stored.position, stored.ref2);
    const auto n = static_cast<int32_t>(m_angles.size());
    ProjectIO::PutAngleAnchor(m_db, WholeKey(m_db, ProjectIO::AngleMeasurementKey(n)), stored);
    StoreCount(Keys::kNumberOfAngles, n);
}

void MeasuringToolManager::AddAngle(const glm::vec3& ref1, const glm::vec3& position, const glm::vec3& ref2)
{
    // The structure begins with the vertex, while the arguments here and in ComputeAngle put it
    // between the two references.
    AppendAngle(AngleAnchor{position, ref1, ref2, ComputeAngle(ref1, position, ref2)}, CanWrite());
    PublishAngles();
}

void MeasuringToolManager::UndoMeasurement()
{
    if (!IsDemoMode()) {
        // The last measurement's number is its list size, so the records must be removed before
        // the list is shortened. With an empty list the number is 0 and the stored count stays at
        // 0 rather than becoming -1.
        const auto m = static_cast<int32_t>(m_measurements.size());
        m_db.DeletePrefix(Keys::kDistanceMeasurements + std::to_string(m) + "::");
        StoreCount(Keys::kNumberOfMeasurements, std::max(m - 1, 0));
        m_db.Delete(ProjectIO::MeasurementLabelPosKey(m));
    }
    if (!m_measurements.empty())
        m_measurements.pop_back();
    if (!m_labels.empty())
        RemoveLabel(m_labels.size() - 1);
    // A highlight may refer to the element just removed, so both hands' highlights are dropped.
    ClearHighlights();
}

void MeasuringToolManager::UndoAngle()
{
    if (!IsDemoMode()) {
        // As with distances, the number is taken from the size before the last angle is removed.
        const auto n = static_cast<int32_t>(m_angles.size());
        m_db.Delete(ProjectIO::AngleMeasurementKey(n));
        StoreCount(Keys::kNumberOfAngles, std::max(n - 1, 0));
    }
    if (!m_angles.empty())
        m_angles.pop_back();
    ClearHighlights();
}

void MeasuringToolManager::ClearMeasurements()
{
    // Memory is emptied even in demo mode; the records then stay, and the next InjectDB brings the
    // measurements back.
    m_measurements.clear();
    RemoveLabels();
    ClearHighlights();
    if (IsDemoMode())
        return;
    // Without a number behind it the prefix covers the records of the whole family. The label
    // positions are a family of their own and need their own delete.
    m_db.DeletePrefix(Keys::kDistanceMeasurements);
    StoreCount(Keys::kNumberOfMeasurements, 0);
    m_db.DeletePrefix(Keys::kMeasurementLabelPos);
}

void MeasuringToolManager::ClearAngles()
{
    m_angles.clear();
    ClearHighlights();
    if (IsDemoMode())
        return;
    m_db.DeletePrefix(Keys::kAngleMeasurements);
    StoreCount(Keys::kNumberOfAngles, 0);
}

void MeasuringToolManager::SaveAll()
{
    if (CanWrite()) {
        // The old records go first, since a shorter list would otherwise leave records with higher
        // numbers behind.
        m_db.DeletePrefix(Keys::kDistanceMeasurements);
        StoreCount(Keys::kNumberOfMeasurements, 0);
        // The list is moved aside because AppendMeasurement adds to m_measurements and takes each
        // number from its size; starting from empty, the measurements are numbered from 1 without
        // gaps.
        MeasurementList measurements = std::move(m_measurements);
        // A moved-from vector has no guaranteed content, so it is emptied explicitly before the
        // numbering relies on its size.
        m_measurements.clear();
        for (const Measurement& measurement : measurements) {
            std::vector<glm::vec3> positions;
            std::vector<float> segments;
            for (const Anchor& anchor : measurement) {
                positions.push_back(anchor.position);
                segments.push_back(anchor.segmentLength);
            }
            AppendMeasurement(positions, segments, true);
        }
        m_db.DeletePrefix(Keys::kAngleMeasurements);
        StoreCount(Keys::kNumberOfAngles, 0);
        AngleList angles = std::move(m_angles);
        m_angles.clear();
        for (const AngleAnchor& angle : angles)
            AppendAngle(AngleAnchor{angle.position, angle.ref1, angle.ref2,
                                    ComputeAngle(angle.ref1, angle.position, angle.ref2)},
                        true);
        // The lists were rebuilt, so addresses held in highlights no longer belong to their
        // elements.
        ClearHighlights();
    }
    // Publishing stands outside the write test, so edits made during a session still reach the
    // other users although the database is left alone.
    PublishAngles();
    PublishMeasurements();
}

void MeasuringToolManager::DeleteHighlighted(uint8_t hand)
{
    // A copy is needed, because ClearHighlights resets the slot while the record is still in use
    // below.
    const MeasurementHighlight record = m_highlight[hand == 0 ? 0 : 1];
    if (record.kind == MeasurementHighlight::kAnchor && record.element) {
        size_t d = 0;
        MeasurementList kept;
        for (size_t i = 0; i < m_measurements.size(); ++i) {
            // The measurement is found by address, and d is its number from 1, with 0 for not
            // found. With the second of three highlighted, d becomes 2 and the first and third are
            // kept.
            if (&m_measurements[i] == record.measurement && d == 0)
                d = i + 1;
            else
                kept.push_back(std::move(m_measurements[i]));
        }
        // The list is replaced only after the search, since the highlighted address is meaningful
        // only in the old one.
        m_measurements = std::move(kept);
        ClearHighlights();
        // A measurement may have no label, so the label is removed only when its number is within
        // the label list.
        if (d >= 1 && d <= m_labels.size()) {
            RemoveLabel(d - 1);
            const glm::vec3 voxelSize = Annotations::detail::ReadVoxelSize(m_db);
            // Labels behind the removed one move down by one place, and their numbers must follow,
            // because the release callback builds its key from them.
            for (size_t j = d - 1; j < m_labels.size(); ++j)
                m_labels[j]->m_labelIndex = static_cast<int32_t>(j + 1);
            if (CanWrite()) {
                // With three labels and d = 2, two labels remain: keys 2 and 3 are deleted, then
                // key 2 is written with the position of the former third label. Without the
                // deletion the old key 3 would stay behind.
                for (size_t k = d; k <= m_labels.size() + 1; ++k)
                    m_db.Delete(ProjectIO::MeasurementLabelPosKey(static_cast<int32_t>(k)));
                for (size_t j = d - 1; j < m_labels.size(); ++j) {
                    const std::string key =
                        WholeKey(m_db, ProjectIO::MeasurementLabelPosKey(static_cast<int32_t>(j + 1)));
                    if (!key.empty())
                        m_db.PutRaw(key,
                                    ProjectIO::DBAccessor::EncodeValue(m_labels[j]->GetSecondPosition() / voxelSize));
                }
            }
        }
        // SaveAll renumbers the distance records and publishes, but it does not touch the label
        // positions, which is why they are rewritten above.
        SaveAll();
    } else if (record.kind == MeasurementHighlight::kAnglePoint && record.element) {
        AngleList kept;
        // The angles are compared by address while the old list is still in place; two angles with
        // equal values are therefore told apart.
        for (AngleAnchor& angle : m_angles)
            if (&angle != record.element)
                kept.push_back(angle);
        m_angles = std::move(kept);
        ClearHighlights();
        SaveAll();
    }
}

// --- Files ------------------------------------------------------------------------------

bool MeasuringToolManager::DumpCSV(const SB::Path& path, const CoordinateFrame& frame)
{
    // The file has a header and then one row per measurement. Two anchors make a row of six
    // numbers, each followed by a comma; IngestCSV allows for the empty field this leaves at the
    // end. Angles are not written.
    std::string text = kMeasuringCsvHeader;
    for (const auto& anchors : m_measurements) {
        for (const Anchor& anchor : anchors) {
            const glm::vec3 q = Annotations::detail::ToFilePoint(frame, anchor.position);
            for (int axis = 0; axis < 3; ++axis) {
                AppendFixed(text, q[axis]);
                text += ',';
            }
        }
        text += '\n';
    }
    return WriteMeasuringExportFile(path, text);
}

bool MeasuringToolManager::DumpJSON(const SB::Path& path, const CoordinateFrame& frame)
{
    auto convert = [&](const glm::vec3& p) { return Annotations::detail::ToFilePoint(frame, p); };
    // Empty lists are written as null.
    Json::Value root(Json::objectValue);
    Json::Value& measurements = root["measurements"];
    for (const auto& anchors : m_measurements) {
        Json::Value measurement(Json::objectValue);
        Json::Value& list = measurement["anchors"];
        float length = 0.0f;
        for (size_t k = 0; k < anchors.size(); ++k) {
            const glm::vec3 q = convert(anchors[k].position);
            // The length is added up between the converted points, so it agrees with the
            // coordinates in the file rather than with the totals kept in memory.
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
        // Measured again on the converted points, because the frame may change angles.
        entry["angle"] = static_cast<double>(ComputeAngle(ref1, position, ref2));
        angles.append(entry);
    }
    return WriteMeasuringExportFile(path, Annotations::detail::StyledJson(root));
}

bool MeasuringToolManager::IngestCSV(const SB::Path& path, const CoordinateFrame& frame)
{
    std::string text;
    std::string error;
    if (!Annotations::detail::ReadTextFile(path, text, error)) {
        Print(LOG_WARNING, "Path provided to MeasuringToolManager::IngestCSV could not be used to open file.");
        VXLOG_LOCATION();
        Print(LOG_WARNING, "%s: %s.", SB::PathToUtf8(path).c_str(), error.c_str());
        return false;
    }

    // The whole file is read before anything changes.
    const glm::vec3 voxelSize = Annotations::detail::ReadVoxelSize(m_db);
    MeasurementList measurements;
    // The database's form of each anchor of `measurements`.
    std::vector<std::vector<glm::vec3>> stored;
    const auto lines = Annotations::detail::SplitLines(text);
    // The first line is the header.
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = Annotations::detail::Trim(lines[i].text);
        if (line.empty())
            continue;
        auto fields = Annotations::detail::Split(line, ",");
        // Every number is followed by a comma, so a row ends with an empty
        // field; values that do not complete an anchor are dropped.
        if (Annotations::detail::IsBlank(fields.back()))
            fields.pop_back();
        // Integer division drops an incomplete anchor: seven values give two anchors, and the
        // seventh is reported below.
        Measurement anchors(fields.size() / 3);
        for (size_t f = 0; f < anchors.size() * 3; ++f) {
            std::string reason;
            // Value f belongs to anchor f / 3 and axis f % 3, so the fifth value, f = 4, is the y
            // of the second anchor.
            if (!Annotations::detail::ParseFloat(fields[f], anchors[f / 3].position[static_cast<int>(f % 3)],
                                                 reason)) {
                ReportMeasuringImportError(path, lines[i].number,
                                  "the value \"" + std::string(fields[f]) + "\" is " + reason);
                return false;
            }
        }
        if (anchors.size() * 3 != fields.size())
            Print(LOG_WARNING, "%s: line %d: %zu values that do not complete an anchor were dropped.",
                  SB::PathToUtf8(path).c_str(), lines[i].number, fields.size() - anchors.size() * 3);
        // A row without anchors is skipped before either list grows, so stored[m][k] stays the
        // database form of the anchor k of measurements[m].
        if (anchors.empty())
            continue;
        // The file holds the frame's positions; lengths are measured in
        // model space, where the manager keeps them.
        std::vector<glm::vec3>& voxels = stored.emplace_back();
        for (Anchor& anchor : anchors) {
            voxels.push_back(Annotations::detail::StoredFromFilePoint(frame, anchor.position, voxelSize));
            // The model position is derived from the stored one, so memory holds what a later
            // InjectDB would compute from the record.
            anchor.position = voxels.back() * voxelSize;
        }
        ComputeLengths(anchors);
        measurements.push_back(std::move(anchors));
    }

    ProjectIO::ImportCommit commit(m_db, path, "measurements (lines of x, y, z per anchor)");
    // The label positions go together with the measurements, as they belong to the ones being
    // replaced.
    commit.DeleteFamily(Keys::kDistanceMeasurements);
    commit.DeleteFamily(Keys::kMeasurementLabelPos);
    for (size_t m = 0; m < measurements.size(); ++m) {
        for (size_t k = 0; k < measurements[m].size(); ++k) {
            const Anchor& anchor = measurements[m][k];
            // Indexes count from 0 and keys from 1, hence the added ones; InjectDB looks for the
            // numbers from 1 up to the stored count.
            if (!commit.Put(ProjectIO::DistanceAnchorKey(static_cast<int32_t>(m + 1), static_cast<int32_t>(k + 1)),
                            ProjectIO::DBAccessor::EncodeValue(
                                Anchor{stored[m][k], anchor.segmentLength, anchor.totalLength})))
                return false;
        }
        commit.AddRows();
    }
    if (!commit.Put(Keys::kNumberOfMeasurements,
                    ProjectIO::DBAccessor::EncodeValue(static_cast<int32_t>(measurements.size()))) ||
        !commit.Commit())
        return false;
    // Memory changes only after the commit has succeeded, so a failed import leaves the current
    // list and its highlights as they were.
    m_measurements = std::move(measurements);
    ClearHighlights();
    return true;
}

bool MeasuringToolManager::IngestJSON(const SB::Path& path, const CoordinateFrame& frame)
{
    // A file that cannot be read is reported as a document that does not
    // parse; the whole text, zero bytes included, goes to the parser.
    std::string text;
    std::string error;
    Json::Value root;
    // Parsing is tried only when reading succeeded, so the error text comes from the step that
    // failed.
    if (!Annotations::detail::ReadTextFile(path, text, error) || !Annotations::detail::ParseJson(text, root, error)) {
        Print(LOG_ERROR, "Error parsing json file\n");
        VXLOG_LOCATION();
        Print(LOG_ERROR, "%s: %s", SB::PathToUtf8(path).c_str(), error.c_str());
        return false;
    }
    if (!root.isObject()) {
        ReportMeasuringImportError(path, 1, "the document is not a JSON object");
        return false;
    }
    const glm::vec3 voxelSize = Annotations::detail::ReadVoxelSize(m_db);
    auto toDatabase = [&](const glm::vec3& p) {
        return Annotations::detail::StoredFromFilePoint(frame, p, voxelSize);
    };

    ProjectIO::ImportCommit commit(m_db, path, "measurements (\"measurements\" or \"angles\" lists)");
    commit.DeleteFamily(Keys::kDistanceMeasurements);
    commit.DeleteFamily(Keys::kMeasurementLabelPos);
    // A JSON document replaces the angles as well, whereas a CSV import leaves them alone.
    commit.DeleteFamily(Keys::kAngleMeasurements);

    const Json::Value& measurements = root["measurements"];
    if (!IsListOrNull(measurements)) {
        ReportMeasuringImportError(path, Annotations::detail::LineOf(text, measurements), "\"measurements\" is not a list");
        return false;
    }
    // An absent or null list counts as 0 measurements. As the old records are replaced, a document
    // that holds only angles leaves the project without distance measurements.
    const int32_t measurementCount = measurements.isArray() ? static_cast<int32_t>(measurements.size()) : 0;
    for (int32_t m = 0; m < measurementCount; ++m) {
        const Json::Value& measurement = measurements[m];
        const int line = Annotations::detail::LineOf(text, measurement);
        if (!measurement.isObject() && !measurement.isNull()) {
            ReportMeasuringImportError(path, line, "a measurement is not a JSON object");
            return false;
        }
        // A null measurement is treated as one with no anchors instead of as an error.
        const Json::Value& anchors = measurement.isObject() ? measurement["anchors"] : measurement;
        if (!IsListOrNull(anchors)) {
            ReportMeasuringImportError(path, line, "the \"anchors\" of a measurement are not a list");
            return false;
        }
        std::vector<Anchor> stored(anchors.isArray() ? anchors.size() : 0);
        for (size_t k = 0; k < stored.size(); ++k) {
            glm::vec3 p;
            if (!ReadPointValue(anchors[static_cast<Json::ArrayIndex>(k)], p)) {
                ReportMeasuringImportError(path, Annotations::detail::LineOf(text, anchors[static_cast<Json::ArrayIndex>(k)]),
                                  "an anchor is not a point of numbers \"x\", \"y\", \"z\"");
                return false;
            }
            stored[k].position = toDatabase(p);
        }
        // These lengths are measured between the stored positions; InjectDB measures them again
        // once the voxel size has been applied.
        ComputeLengths(stored);
        for (size_t k = 0; k < stored.size(); ++k) {
            const Anchor& record = stored[k];
            if (!commit.Put(ProjectIO::DistanceAnchorKey(m + 1, static_cast<int32_t>(k + 1)),
                            ProjectIO::DBAccessor::EncodeValue(record)))
                return false;
        }
        // A measurement without anchors adds nothing to the row count but keeps its number, so the
        // numbers follow the document and the stored count includes it. InjectDB later skips it.
        if (!stored.empty())
            commit.AddRows();
    }
    if (!commit.Put(Keys::kNumberOfMeasurements, ProjectIO::DBAccessor::EncodeValue(measurementCount)))
        return false;

    const Json::Value& angles = root["angles"];
    if (!IsListOrNull(angles)) {
        ReportMeasuringImportError(path, Annotations::detail::LineOf(text, angles), "\"angles\" is not a list");
        return false;
    }
    const int32_t angleCount = angles.isArray() ? static_cast<int32_t>(angles.size()) : 0;
    for (int32_t n = 0; n < angleCount; ++n) {
        const Json::Value& angle = angles[n];
        glm::vec3 position;
        glm::vec3 ref1;
        glm::vec3 ref2;
        // A null angle is refused, unlike a null measurement, but a point missing inside an angle
        // is read as the origin.
        if (!angle.isObject() || !ReadPointValue(angle["position"], position) ||
            !ReadPointValue(angle["ref1"], ref1) || !ReadPointValue(angle["ref2"], ref2)) {
            ReportMeasuringImportError(path, Annotations::detail::LineOf(text, angle),
                              "an angle is not an object of points \"position\", \"ref1\", \"ref2\"");
            return false;
        }
        AngleAnchor record{toDatabase(position), toDatabase(ref1), toDatabase(ref2), 0.0f};
        // The vertex is the second argument, between the references, although it is the record's
        // first field.
        record.angle = ComputeAngle(record.ref1, record.position, record.ref2);
        if (!commit.Put(ProjectIO::AngleMeasurementKey(n + 1), ProjectIO::DBAccessor::EncodeValue(record)))
            return false;
        commit.AddRows();
    }
    if (!commit.Put(Keys::kNumberOfAngles, ProjectIO::DBAccessor::EncodeValue(angleCount)))
        return false;
    // The lists in memory are not touched here; the imported records appear once InjectDB reads
    // the database again.
    return commit.Commit();
}
