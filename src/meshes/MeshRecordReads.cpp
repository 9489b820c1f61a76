/*
 * Reads typed values out of a project database and lets through only bytes that fit the record's
 * stored shape. The single-key readers fetch raw bytes and the prefix readers walk an iterator;
 * both hand them to one decode step that tests the shape, decodes, and logs what it refuses.
 * ReadMeshRecord goes its own way: it logs nothing and words the reason for its caller instead. No
 * state is kept between calls.
 */
#include "meshes/MeshRecordReads.h"

#include "projectstore/DBAccessor.h"
#include "projectstore/RecordShapes.h"

#include "foundation/Log.h"
#include "foundation/Serialisation.h"

namespace Meshes {

namespace {

using Shape = bool (*)(std::string_view);

// For a record of fixed size the length is the whole test: with Size 4, four bytes pass while
// three or five fail. The values inside are not looked at.
template <size_t Size>
bool HasSize(std::string_view bytes)
{
    return bytes.size() == Size;
}

void ReportBadValue(const std::string& key, size_t size, const char* what)
{
    Print(LOG_WARNING, "The %zu bytes stored under \"%s\" are not a %s; they are ignored.", size, key.c_str(), what);
}

// The shape is checked first, so the decoding never meets a short read.
template <typename T>
bool Decode(const std::string& key, std::string_view bytes, Shape shape, const char* what, T& value)
{
    if (shape(bytes) && ProjectIO::DecodeRecord(bytes, value))
        return true;
    // Reached when either test fails. `value` may be part filled by then, so a caller must not use
    // it after false.
    ReportBadValue(key, bytes.size(), what);
    return false;
}

template <typename T>
T GetChecked(const ProjectIO::DBAccessor& db, const std::string& key, const T& defaultValue, Shape shape,
             const char* what)
{
    std::string bytes;
    // An absent key gives the default without a warning, as a closed database does; only bytes
    // that are there and do not fit are reported.
    if (!db.IsOpen() || !db.GetRaw(key, bytes))
        return defaultValue;
    // Returned by name, not through a conditional, which would copy a mesh
    // record's blocks once more.
    T value{};
    if (Decode(key, bytes, shape, what, value))
        return value;
    // The default is returned instead of `value`, so nothing half decoded reaches the caller.
    return defaultValue;
}

template <typename T>
bool GetAllChecked(const ProjectIO::DBAccessor& db, const std::string& prefix,
                   std::vector<std::pair<std::string, T>>& values, Shape shape, const char* what)
{
    // Emptied before the open check, so that a false return leaves no entries of an earlier call.
    values.clear();
    if (!db.IsOpen())
        return false;
    for (ProjectIO::DBAccessor::Iterator it(db, prefix); it.Valid(); it.Next()) {
        // An empty value is passed over without the warning that a misshapen one gets.
        if (it.ValueIsEmpty())
            continue;
        // Made afresh for each entry: the one before was moved into the list or may have been left
        // part filled.
        T value{};
        std::string key = it.GetKey();
        if (Decode(key, it.GetValueView(), shape, what, value))
            values.emplace_back(std::move(key), std::move(value));
    }
    return true;
}

} // namespace

bool ReadMeshRecord(const ProjectIO::DBAccessor& db, const std::string& key, ProjectIO::MeshRecord& record,
                    std::string& problem)
{
    std::string bytes;
    // On this path `record` keeps what the caller had in it; the later failures reset it to a
    // default record.
    if (!db.IsOpen() || !db.GetRaw(key, bytes)) {
        problem = "there is no such mesh";
        return false;
    }
    record = ProjectIO::MeshRecord();
    if (ProjectIO::IsMeshRecord(bytes) && ProjectIO::DecodeRecord(std::string_view(bytes), record)) {
        // The form readers give an absent record, stored as such.
        if (record.indexSize >= 0)
            return true;
        record = ProjectIO::MeshRecord();
        problem = "its stored record holds no geometry";
        return false;
    }
    // The decoding may have stopped midway, so whatever it wrote is cleared away.
    record = ProjectIO::MeshRecord();
    problem = "its stored record is damaged (" + std::to_string(bytes.size()) + " bytes)";
    return false;
}

ProjectIO::MeshRecord GetMeshRecord(const ProjectIO::DBAccessor& db, const std::string& key,
                                    const ProjectIO::MeshRecord& defaultValue)
{
    return GetChecked(db, key, defaultValue, ProjectIO::IsMeshRecord, "mesh record");
}

ProjectIO::MeshMaterialRecord GetMaterialRecord(const ProjectIO::DBAccessor& db, const std::string& key,
                                                const ProjectIO::MeshMaterialRecord& defaultValue)
{
    return GetChecked(db, key, defaultValue, ProjectIO::IsMeshMaterialRecord, "mesh material record");
}

float GetFloat(const ProjectIO::DBAccessor& db, const std::string& key, float defaultValue)
{
    return GetChecked(db, key, defaultValue, HasSize<4>, "float");
}

glm::mat4 GetMat4(const ProjectIO::DBAccessor& db, const std::string& key, const glm::mat4& defaultValue)
{
    // 16 floats of 4 bytes each make the 64 bytes.
    return GetChecked(db, key, defaultValue, HasSize<64>, "4x4 matrix");
}

std::vector<std::string> GetStringList(const ProjectIO::DBAccessor& db, const std::string& key,
                                       const std::vector<std::string>& defaultValue)
{
    // A list varies in length, so it has a shape test of its own instead of a byte count.
    return GetChecked(db, key, defaultValue, ProjectIO::IsStringList, "list of strings");
}

bool GetAllMeshRecords(const ProjectIO::DBAccessor& db, const std::string& prefix,
                       std::vector<std::pair<std::string, ProjectIO::MeshRecord>>& values)
{
    return GetAllChecked(db, prefix, values, ProjectIO::IsMeshRecord, "mesh record");
}

bool GetAllBoxes(const ProjectIO::DBAccessor& db, const std::string& prefix,
                 std::vector<std::pair<std::string, ProjectIO::BoundingBoxRecord>>& values)
{
    return GetAllChecked(db, prefix, values, HasSize<24>, "bounding box");
}

bool GetAllMeshSizes(const ProjectIO::DBAccessor& db, const std::string& prefix,
                     std::vector<std::pair<std::string, ProjectIO::MeshSizeRecord>>& values)
{
    return GetAllChecked(db, prefix, values, HasSize<8>, "mesh size pair");
}

bool GetAllVec3(const ProjectIO::DBAccessor& db, const std::string& prefix,
                std::vector<std::pair<std::string, glm::vec3>>& values)
{
    return GetAllChecked(db, prefix, values, HasSize<12>, "vec3");
}

} // namespace Meshes
