/*
 * Moves annotation records from the legacy key families to the current ones, within the accessor's
 * current experiment. A family upgrade runs in a fixed order: ReadFamily collects the records,
 * UsableVoxelSize gives the divisor where positions change units, a scaled copy goes through
 * WriteRecord, and the legacy prefix is deleted last. That deletion keeps a later run from
 * dividing the same positions again, because a family without legacy records is left alone. Label
 * instances keep their positions, and the colour matrix is a single key rather than a family.
 */
#include "projectstore/LegacyMigrations.h"

#include "foundation/Log.h"
#include "projectstore/DBAccessor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

namespace ProjectIO {

namespace {

// The stored voxel size with every unusable component (zero, negative, not a
// number) taken as 1: dividing by it would turn the records into infinities.
glm::vec3 UsableVoxelSize(const DBAccessor& db, const char* what)
{
    glm::vec3 v = db.GetVec3(Keys::kVoxelSize, glm::vec3(1.0f));
    for (int i = 0; i < 3; ++i) {
        // The negated comparison is deliberate: a NaN fails every comparison, so "v <= 0" would
        // let it through. The second test catches infinity, which would turn every coordinate
        // divided by it into 0.
        if (!(v[i] > 0.0f) || !std::isfinite(v[i])) {
            Print(LOG_WARNING, "%s: the stored voxel size component %d (%g) is unusable; taking 1", what, i,
                  static_cast<double>(v[i]));
            v[i] = 1.0f;
        }
    }
    return v;
}

// False both when the experiment key cannot be formed and when the family is empty, so callers
// treat the two alike and neither write nor delete. The strings in `records` are whole keys, which
// is why SuffixAfter is needed to get at the part after the family.
template <typename T>
bool ReadFamily(const DBAccessor& db, const char* family, std::vector<std::pair<std::string, T>>& records)
{
    std::string prefix;
    if (!db.ExperimentKey(family, prefix))
        return false;
    db.GetAllRecords(prefix, records);
    return !records.empty();
}

template <typename T>
void WriteRecord(DBAccessor& db, const std::string& recordKey, const T& record)
{
    std::string key;
    if (db.ExperimentKey(recordKey, key))
        db.PutRecord(key, record);
}

// The text of a whole key after its experiment and the legacy family.
std::string SuffixAfter(const std::string& key, const std::string& prefix)
{
    // substr throws when its start lies beyond the end, so a key shorter than the prefix gives an
    // empty suffix instead.
    return key.size() >= prefix.size() ? key.substr(prefix.size()) : std::string();
}

// The leading decimal number of a key suffix ("3::2" gives 3), 0 when none.
int LeadingNumber(const std::string& suffix)
{
    return static_cast<int>(std::strtol(suffix.c_str(), nullptr, 10));
}

} // namespace

// Renumbers just the points whose id is taken. With current ids 1 and 2 and legacy ids 2 and 5,
// `largest` starts at 5: legacy 2 becomes 6 and legacy 5 keeps its id, and `raisedNext` ends at 7.
int MigrateLegacyCountingPoints(DBAccessor& db)
{
    std::vector<std::pair<std::string, CountingPointRecord>> legacy;
    if (!ReadFamily(db, Keys::kLegacyPoints, legacy))
        return 0;
    const glm::vec3 v = UsableVoxelSize(db, "MigrateLegacyCountingPoints");

    std::vector<std::pair<std::string, CountingPointRecord>> current;
    ReadFamily(db, Keys::kCountingPoints, current);
    std::set<int32_t> taken;
    int64_t largest = -1;
    for (const auto& entry : current) {
        taken.insert(entry.second.uniqueId);
        largest = std::max<int64_t>(largest, entry.second.uniqueId);
    }
    // Every legacy id counts before the first new one is handed out; otherwise a fresh id could
    // equal that of a legacy point still waiting its turn.
    for (const auto& entry : legacy)
        largest = std::max<int64_t>(largest, entry.second.uniqueId);

    // Stays -1 while no point is renumbered, and then the stored counter is left alone.
    int32_t raisedNext = -1;
    for (auto& entry : legacy) {
        CountingPointRecord point = entry.second;
        point.position /= v;
        if (taken.count(point.uniqueId)) {
            point.uniqueId = static_cast<int32_t>(++largest);
            raisedNext = point.uniqueId + 1;
        }
        // Ids written in this loop count as taken too, so the second of two legacy points sharing
        // an id gets a fresh one.
        taken.insert(point.uniqueId);
        WriteRecord(db, CountingPointKey(point.uniqueId), point);
    }
    db.DeletePrefix(Keys::kLegacyPoints);

    std::string nextKey;
    std::string stored;
    // GetRaw tells a stored counter from a missing one, which GetInt's default of 0 cannot do. A
    // missing counter is not created, and one that is already high enough is not lowered.
    if (raisedNext >= 0 && db.ExperimentKey(Keys::kCountUniqueId, nextKey) && db.GetRaw(nextKey, stored) &&
        db.GetInt(Keys::kCountUniqueId, 0) < raisedNext)
        db.PutInt(Keys::kCountUniqueId, raisedNext);
    return static_cast<int>(legacy.size());
}

// Handles two independent families and returns their sum; either may be empty without holding up
// the other. The suffix is carried over whole, so anchors that shared a measurement number still
// share it under the new family.
int MigrateLegacyMeasurements(DBAccessor& db)
{
    int moved = 0;
    const glm::vec3 v = UsableVoxelSize(db, "MigrateLegacyMeasurements");

    std::vector<std::pair<std::string, DistanceAnchorRecord>> anchors;
    if (ReadFamily(db, Keys::kLegacyMeasurements, anchors)) {
        std::string prefix;
        db.ExperimentKey(Keys::kLegacyMeasurements, prefix);
        int largest = 0;
        for (auto& entry : anchors) {
            std::string suffix = SuffixAfter(entry.first, prefix);
            DistanceAnchorRecord anchor = entry.second;
            anchor.position /= v;
            WriteRecord(db, Keys::kDistanceMeasurements + suffix, anchor);
            // Takes the measurement number, not the anchor's: "3::2" counts as 3. The counter
            // below moves upwards only, so a stored 7 stays 7 when the largest moved number is 3.
            largest = std::max(largest, LeadingNumber(suffix));
            ++moved;
        }
        db.DeletePrefix(Keys::kLegacyMeasurements);
        if (db.GetInt(Keys::kNumberOfMeasurements, 0) < largest)
            db.PutInt(Keys::kNumberOfMeasurements, largest);
    }

    std::vector<std::pair<std::string, AngleRecord>> angles;
    if (ReadFamily(db, Keys::kLegacyAngles, angles)) {
        std::string prefix;
        db.ExperimentKey(Keys::kLegacyAngles, prefix);
        int largest = 0;
        for (auto& entry : angles) {
            std::string suffix = SuffixAfter(entry.first, prefix);
            AngleRecord angle = entry.second;
            // All three points need the same division, or the angle would mix world units with
            // voxel units.
            angle.vertex /= v;
            angle.ref1 /= v;
            angle.ref2 /= v;
            WriteRecord(db, Keys::kAngleMeasurements + suffix, angle);
            largest = std::max(largest, LeadingNumber(suffix));
            ++moved;
        }
        db.DeletePrefix(Keys::kLegacyAngles);
        if (db.GetInt(Keys::kNumberOfAngles, 0) < largest)
            db.PutInt(Keys::kNumberOfAngles, largest);
    }
    return moved;
}

// Both kinds are filed under the id inside the record; the old key's suffix plays no part.
int MigrateLegacyDecorations(DBAccessor& db)
{
    int moved = 0;
    const glm::vec3 v = UsableVoxelSize(db, "MigrateLegacyDecorations");

    std::vector<std::pair<std::string, ArrowRecord>> arrows;
    if (ReadFamily(db, Keys::kLegacyArrows, arrows)) {
        for (auto& entry : arrows) {
            ArrowRecord arrow = entry.second;
            // Only x, y and z are divided. The old fourth component is dropped, not scaled.
            arrow.a = glm::vec4(glm::vec3(arrow.a) / v, 1.0f);
            arrow.b = glm::vec4(glm::vec3(arrow.b) / v, 1.0f);
            WriteRecord(db, ArrowDecorationKey(arrow.id), arrow);
            ++moved;
        }
        db.DeletePrefix(Keys::kLegacyArrows);
    }

    std::vector<std::pair<std::string, BoxRecord>> boxes;
    if (ReadFamily(db, Keys::kLegacyBoxes, boxes)) {
        for (auto& entry : boxes) {
            BoxRecord box = entry.second;
            box.minCorner = glm::vec4(glm::vec3(box.minCorner) / v, 1.0f);
            box.maxCorner = glm::vec4(glm::vec3(box.maxCorner) / v, 1.0f);
            WriteRecord(db, BoxDecorationKey(box.id), box);
            ++moved;
        }
        db.DeletePrefix(Keys::kLegacyBoxes);
    }
    return moved;
}

// Takes the series name from the old key, where the trace upgrade takes it from the record. Every
// frame's position in a series is divided.
int MigrateLegacyOnionSeries(DBAccessor& db)
{
    std::vector<std::pair<std::string, OnionSeriesRecord>> legacy;
    if (!ReadFamily(db, Keys::kLegacyOnionSeries, legacy))
        return 0;
    const glm::vec3 v = UsableVoxelSize(db, "MigrateLegacyOnionSeries");
    for (auto& entry : legacy) {
        OnionSeriesRecord series = entry.second;
        for (auto& frame : series.positions)
            frame.second /= v;
        WriteRecord(db, std::string(Keys::kOnionSeries) + NameFromKey(entry.first), series);
    }
    db.DeletePrefix(Keys::kLegacyOnionSeries);
    return static_cast<int>(legacy.size());
}

int MigrateLegacyTraces(DBAccessor& db)
{
    std::vector<std::pair<std::string, TraceRecord>> legacy;
    if (!ReadFamily(db, Keys::kLegacyTraces, legacy))
        return 0;
    const glm::vec3 v = UsableVoxelSize(db, "MigrateLegacyTraces");
    for (auto& entry : legacy) {
        TraceRecord trace = entry.second;
        for (auto& frame : trace.positions)
            frame.second /= v;
        WriteRecord(db, TraceKey(trace.name), trace);
    }
    db.DeletePrefix(Keys::kLegacyTraces);
    return static_cast<int>(legacy.size());
}

int MigrateLegacySkeletonVertices(DBAccessor& db)
{
    std::vector<std::pair<std::string, SkeletonVertexRecord>> legacy;
    if (!ReadFamily(db, Keys::kLegacyVertices, legacy))
        return 0;
    const glm::vec3 v = UsableVoxelSize(db, "MigrateLegacySkeletonVertices");
    // A radius has no axis of its own, so it is divided by the average of the three. For a voxel
    // size of (0.5, 0.5, 2) the mean is 1: x doubles, z halves and the radius keeps its value.
    const float mean = ((v.x + v.y) + v.z) * 0.33333334f;
    for (auto& entry : legacy) {
        SkeletonVertexRecord vertex = entry.second;
        vertex.x /= v.x;
        vertex.y /= v.y;
        vertex.z /= v.z;
        vertex.radius /= mean;
        WriteRecord(db, SkeletonVertexKey(vertex.id), vertex);
    }
    db.DeletePrefix(Keys::kLegacyVertices);
    return static_cast<int>(legacy.size());
}

// An empty `keep` or `makeSuffix` moves nothing, yet the legacy prefix is still deleted, so both
// must be set for records to survive. The result counts moved records, not deleted ones.
int MigrateLegacyLabelInstances(DBAccessor& db, float scale, const std::function<bool(const std::string&)>& keep,
                                const std::function<std::string(const LabelInstanceRecord&)>& makeSuffix)
{
    std::vector<std::pair<std::string, LegacyLabelInstanceRecord>> legacy;
    if (!ReadFamily(db, Keys::kLegacyLabelInstances, legacy))
        return 0;
    int moved = 0;
    for (auto& entry : legacy) {
        if (keep && keep(entry.second.text) && makeSuffix) {
            // The scaled record is built first because makeSuffix forms the key from it, scale
            // included.
            LabelInstanceRecord scaled{entry.second.position, entry.second.text, scale};
            WriteRecord(db, Keys::kLabelInstancesScaled + makeSuffix(scaled), scaled);
            ++moved;
        }
    }
    db.DeletePrefix(Keys::kLegacyLabelInstances);
    return moved;
}

int MigrateLegacyColorMatrix(DBAccessor& db, int colorSwitch)
{
    if (colorSwitch < 0 || colorSwitch > 2) {
        Print(LOG_ERROR, "MigrateLegacyColorMatrix: colour switch %d is not 0, 1 or 2", colorSwitch);
        return 0;
    }
    std::string legacyKey;
    std::string bytes;
    // Reading the raw bytes serves as the test for existence: without a stored legacy matrix
    // nothing is written over the current key.
    if (!db.ExperimentKey(LegacyColorMatrixKey(colorSwitch), legacyKey) || !db.GetRaw(legacyKey, bytes))
        return 0;
    std::vector<int32_t> matrix = db.GetIntVector(legacyKey);
    std::string newKey;
    if (db.ExperimentKey(ColorSwitchKey(colorSwitch), newKey))
        db.WriteIntListToProject(newKey, matrix);
    db.Delete(LegacyColorMatrixKey(colorSwitch));
    return 1;
}

} // namespace ProjectIO
