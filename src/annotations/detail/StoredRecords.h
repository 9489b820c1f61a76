// Reading the annotation families of the project database for the managers:
// the voxel size and record families read with every stored length checked
// before decoding. (Imports write through ProjectIO::ImportCommit.)
//
// Private to the annotations library. The functions keep no state.
#pragma once

#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"
#include "projectstore/RecordShapes.h"

#include <glm/vec3.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Annotations::detail {

// The project's voxel size from the global "voxelSize"; (1, 1, 1) when it is
// absent. A stored value of the wrong length, or a component that is zero,
// negative or not finite, is logged and reads as 1, so that positions are
// never divided by zero.
glm::vec3 ReadVoxelSize(const ProjectIO::DBAccessor& db);

// The shape checks of the stored records (projectstore/RecordShapes.h).
using ProjectIO::IsAngleRecord;
using ProjectIO::IsCountingPointRecord;
using ProjectIO::IsDistanceAnchorRecord;
using ProjectIO::IsOnionSeriesRecord;
using ProjectIO::IsProofSessionRecord;
using ProjectIO::IsTraceRecord;
using ProjectIO::IsVec3List;

using ShapeCheck = bool (*)(std::string_view bytes);

// The record name of a whole key of the current experiment: the key without
// the experiment and "::".
std::string RecordNameFromKey(const ProjectIO::DBAccessor& db, const std::string& key);

// Logs a stored value that is not a `what` record and will be skipped.
void ReportMalformed(const std::string& key, const char* what);

// Every record whose key begins with the current experiment's `recordPrefix`
// (for example "countingPoints::"), as (whole key, record) in key order.
// Empty values are skipped; a value of the wrong shape is logged and skipped.
template <typename T>
std::vector<std::pair<std::string, T>> ReadFamily(const ProjectIO::DBAccessor& db, const std::string& recordPrefix,
                                                  ShapeCheck check, const char* what);

// Every record under `prefix` whose stored value is `size` bytes and decodes,
// with its key; any other is reported and skipped. False without a database.
template <typename T>
bool GetAllOfSize(const ProjectIO::DBAccessor& db, const std::string& prefix, size_t size, const char* what,
                  std::vector<std::pair<std::string, T>>& records);

// The record under the experiment's `recordName`. False when it is absent or,
// logged, of the wrong shape; `record` is then left as it was.
template <typename T>
bool ReadExperimentRecord(const ProjectIO::DBAccessor& db, const std::string& recordName, ShapeCheck check,
                          const char* what, T& record);

// --- templates ---------------------------------------------------------------

template <typename T>
std::vector<std::pair<std::string, T>> ReadFamily(const ProjectIO::DBAccessor& db, const std::string& recordPrefix,
                                                  ShapeCheck check, const char* what)
{
    std::vector<std::pair<std::string, T>> records;
    std::string prefix;
    if (!db.IsOpen() || !db.ExperimentKey(recordPrefix, prefix))
        return records;
    for (ProjectIO::DBAccessor::Iterator it(db, prefix); it.Valid(); it.Next()) {
        if (it.ValueIsEmpty())
            continue;
        SB::FileHandle value = it.GetValueFile();
        std::string_view bytes(value.GetPointerConst(), value.GetSize());
        T record{};
        if (!check(bytes) || !ProjectIO::DecodeRecord(bytes, record)) {
            ReportMalformed(it.GetKey(), what);
            continue;
        }
        records.emplace_back(it.GetKey(), std::move(record));
    }
    return records;
}

template <typename T>
bool GetAllOfSize(const ProjectIO::DBAccessor& db, const std::string& prefix, size_t size, const char* what,
                  std::vector<std::pair<std::string, T>>& records)
{
    records.clear();
    if (!db.IsOpen())
        return false;
    for (ProjectIO::DBAccessor::Iterator it(db, prefix); it.Valid(); it.Next()) {
        if (it.ValueIsEmpty())
            continue;
        SB::FileHandle value = it.GetValueFile();
        T record{};
        if (value.GetSize() != size ||
            !ProjectIO::DecodeRecord(std::string_view(value.GetPointerConst(), value.GetSize()), record)) {
            ReportMalformed(it.GetKey(), what);
            continue;
        }
        records.emplace_back(it.GetKey(), record);
    }
    return true;
}

template <typename T>
bool ReadExperimentRecord(const ProjectIO::DBAccessor& db, const std::string& recordName, ShapeCheck check,
                          const char* what, T& record)
{
    std::string key;
    std::string bytes;
    if (!db.IsOpen() || !db.ExperimentKey(recordName, key) || !db.GetRaw(key, bytes))
        return false;
    T decoded{};
    if (!check(bytes) || !ProjectIO::DecodeRecord(std::string_view(bytes), decoded)) {
        ReportMalformed(key, what);
        return false;
    }
    record = std::move(decoded);
    return true;
}

} // namespace Annotations::detail
