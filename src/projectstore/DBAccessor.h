// ProjectIO::DBAccessor: the handle to a project's key-value database, which
// holds everything of a project that is not voxels (descriptive values,
// render settings, annotation records), grouped into named experiments.
//
// Ownership: a small value. Copies share one state (the open database, its
// folder and the current experiment), which goes with the last copy; the
// project implementation, the metadata model and every manager given a copy
// see the same database and the same experiment.
//
// Keys. Experiment records live under "<experiment>::<record name>", the
// existence of an experiment under "::dirs::<experiment>", the experiment to
// reopen under "currentExp"; a few project-wide values under fixed keys of
// their callers. No key is longer than kMaxKeyLength bytes: an operation that
// would form or store a longer key refuses it with a logged error rather than
// shorten it (two long names cut to one key would overwrite each other).
//
// Values carry no header or type tag: each is the binary encoding
// (foundation/Serialisation.h) of one value whose type the reader knows from
// the key. Readers return the caller's default for a missing key; a stored
// value too short for its type is reported by the serialisation's "IO Error"
// assertion, and counts and lengths are checked against the bytes present
// before anything is allocated for them.
//
// Thread safety: every single read, put, delete and batch write is atomic
// and may run on any thread (the database locks itself); an iterator sees the
// database as it was when the iterator was made. The current experiment and
// the open database are read and changed without a lock: changing the
// experiment, InitDB and CloseDB must not overlap with another thread's use
// of any copy of the accessor.
#pragma once

#include "foundation/FileHandle.h"
#include "foundation/MemoryFile.h"
#include "foundation/Serialisation.h"
#include "projectstore/RoiMetaRecord.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Raster;

namespace Json {
class Value;
}

namespace ProjectIO {

struct CountingPointRecord;
struct DBAccessorState;
struct ProofSessionRecord;

class DBAccessor {
public:
    // Longest key the accessor forms or stores.
    static constexpr size_t kMaxKeyLength = 1023;
    static constexpr const char* kDefaultExperiment = "default";
    static constexpr const char* kCurrentExperimentKey = "currentExp";
    static constexpr const char* kDirectoryPrefix = "::dirs::";

    // How InitDB opens the folder. Everything else keeps the database's
    // defaults (byte-wise key order, Snappy compression requested).
    struct OpenOptions {
        bool createIfMissing = false;
        bool errorIfExists = false;
        // A working copy that is thrown away when it closes (a read-only
        // opening's own copy of the archive): its writes are not forced to
        // the disk, which on a disk still taking a conversion's gigabytes
        // can stall the opening for a second.
        bool scratch = false;

        // A project being created: the folder must not hold a database yet.
        static OpenOptions ForCreate() { return {true, true}; }
        // A project being opened: the database must already exist.
        static OpenOptions ForOpen() { return {false, false}; }
    };

    // Visits, in byte-wise key order, every key that begins with a prefix.
    // Holds the database open while it lives, so it stays usable (on the
    // database as it was when it was made) even when CloseDB runs meanwhile.
    // One thread at a time per iterator; copies share the position.
    class Iterator {
    public:
        // Seeks to the first key not less than `prefix`. On an accessor with
        // no open database the iterator is never Valid. A scan that reads a
        // large family once passes keepInCache false: its blocks then do not
        // push everything else out of the database's cache, and it spends
        // no time filling it.
        Iterator(DBAccessor accessor, std::string prefix, bool keepInCache = true);

        // The current key exists and begins with the prefix.
        bool Valid() const;
        void Next();
        // Moves to the first key not less than `key`; the iterator is Valid
        // there only if that key begins with the prefix.
        void Seek(std::string_view key);
        // The whole key, experiment and family included.
        std::string GetKey() const;
        // The same without a copy, and the current value's bytes; both are
        // valid until the iterator moves or goes (empty when not Valid).
        std::string_view GetKeyView() const;
        std::string_view GetValueView() const;
        bool ValueIsEmpty() const;
        // A handle (empty path) on a read-only view of the current value's
        // bytes, without a copy; valid until the iterator moves or goes.
        SB::FileHandle GetValueFile() const;

    private:
        friend class DBAccessor;
        struct Impl;
        std::shared_ptr<Impl> m_impl;
    };

    // No database, experiment "default", empty path.
    DBAccessor();
    ~DBAccessor();
    DBAccessor(const DBAccessor&) = default;
    DBAccessor& operator=(const DBAccessor&) = default;
    DBAccessor(DBAccessor&&) noexcept = default;
    DBAccessor& operator=(DBAccessor&&) noexcept = default;

    // --- Handle and database -------------------------------------------

    // The folder of the database; InitDB opens what is there.
    void SetPath(const SB::Path& path);
    SB::Path GetPath() const;

    // Opens the database in the folder given to SetPath and records the
    // experiment "default". A failure is logged with the database's own
    // message and returns false; the accessor then stays closed. An open
    // database is closed first.
    bool InitDB(const OpenOptions& options);
    bool IsOpen() const;
    // Closes the database (once no iterator holds it any more).
    void CloseDB();

    // --- Experiments -----------------------------------------------------

    // The current experiment; the first part of "%s::%s" keys.
    const std::string& GetExperiment() const;
    // The name stored under "currentExp", or "default"; selects nothing.
    std::string ReadCurrentExperiment() const;
    // Selects `name` and remembers it under "currentExp" when the experiment
    // exists; otherwise changes nothing and reports nothing (false).
    bool SetCurrentExperiment(const std::string& name);
    // Records the experiment. An empty name, a name containing "::" (its
    // keys would fall under another experiment's prefix) or an over-long
    // one is refused with a logged error (false).
    bool CreateDirectory(const std::string& name);
    bool DirectoryExists(const std::string& name) const;
    // Removes the experiment's entry and every key beginning with
    // "<name>::", in one write; keys of an experiment "<name>x" stay.
    bool DeleteDirectory(const std::string& name);
    // The recorded experiments in byte-wise order.
    std::vector<std::string> GetDirectories() const;

    // Replaces the records of `family` in experiment `to` with copies of
    // those in `from` (keys "<to>::<family>..."), in one write. Copying an
    // experiment onto itself leaves it as it is (true).
    bool CopyAnnotations(const std::string& family, const std::string& from, const std::string& to);
    // Replaces every record of experiment `to` with a copy of those of
    // `from`, in one write; records of experiments whose names merely begin
    // with either name stay. Does not record `to` (see CreateDirectory).
    bool CopyExperiment(const std::string& from, const std::string& to);
    // Replaces the keys beginning with "<experiment>::<family>" in this
    // database by those of `source`'s database, unchanged, in one write.
    bool CopyFromDatabase(const std::string& family, const std::string& experiment, const DBAccessor& source);

    // --- Keys ----------------------------------------------------------

    // "<first>::<second>"; false, with a logged error, when that would be
    // longer than kMaxKeyLength (`key` is then left empty).
    static bool FormatKey(const std::string& first, const std::string& second, std::string& key);
    // FormatKey of the current experiment and a record name.
    bool ExperimentKey(const std::string& name, std::string& key) const;

    // --- Raw access (keys used as given) --------------------------------

    // True when the key was found.
    bool GetRaw(const std::string& key, std::string& value) const;
    // True when stored; an over-long key is refused with a logged error.
    bool PutRaw(const std::string& key, const std::string& value);
    // Stores every (key, value) in one write: all or, logged, none (an
    // over-long key refuses the whole batch).
    bool PutRawBatch(const std::vector<std::pair<std::string, std::string>>& entries);
    // Deletes every key beginning with one of `prefixes` and every key of
    // `keys`, then stores `puts`, in one write: all or, logged, none (an
    // over-long key refuses the whole write). Keys are used as given.
    bool ReplaceRaw(const std::vector<std::string>& prefixes, const std::vector<std::string>& keys,
                    const std::vector<std::pair<std::string, std::string>>& puts);
    // Deletes "<current experiment>::<name>"; deleting a missing key succeeds.
    bool Delete(const std::string& name);
    // Deletes every key beginning with "<current experiment>::<name>".
    bool DeletePrefix(const std::string& name);
    // Deletes every key beginning with `prefix`, in one write.
    bool DeleteRawPrefix(const std::string& prefix);

    // --- Typed values ------------------------------------------------------
    // Readers take a key (used as given) and return the stored value or the
    // default when the key is missing. Writers replace whatever was stored
    // (a failed write is dropped: use PutRaw where the outcome matters).
    // Whole-prefix readers clear `values`, then append (whole key, value) for
    // every key beginning with `prefix` whose value is not empty, in key
    // order; they return true (false when no database is open).

    std::string GetString(const std::string& key, const std::string& defaultValue = std::string()) const;
    void PutSerializedString(const std::string& key, const std::string& value);
    bool GetAllStrings(const std::string& prefix, std::vector<std::pair<std::string, std::string>>& values) const;

    int32_t GetInt32(const std::string& key, int32_t defaultValue = 0) const;
    void PutInt32(const std::string& key, int32_t value);

    float GetFloat(const std::string& key, float defaultValue = 0.0f) const;
    void PutFloat(const std::string& key, float value);

    uint64_t GetUInt64(const std::string& key, uint64_t defaultValue = 0) const;
    void PutUInt64(const std::string& key, uint64_t value);

    glm::vec3 GetVec3(const std::string& key, const glm::vec3& defaultValue = glm::vec3(0.0f)) const;
    void PutVec3(const std::string& key, const glm::vec3& value);
    bool GetAllVec3(const std::string& prefix, std::vector<std::pair<std::string, glm::vec3>>& values) const;

    using Vec3Pair = std::pair<glm::vec3, glm::vec3>;
    Vec3Pair GetVec3Pair(const std::string& key, const Vec3Pair& defaultValue = Vec3Pair()) const;
    bool GetAllVec3Pairs(const std::string& prefix, std::vector<std::pair<std::string, Vec3Pair>>& values) const;

    glm::mat4 GetMat4(const std::string& key, const glm::mat4& defaultValue = glm::mat4(1.0f)) const;
    void PutMat4(const std::string& key, const glm::mat4& value);

    using IntPair = std::pair<int32_t, int32_t>;
    IntPair GetIntPair(const std::string& key, const IntPair& defaultValue = IntPair()) const;
    bool GetAllIntPairs(const std::string& prefix, std::vector<std::pair<std::string, IntPair>>& values) const;

    std::vector<int32_t> GetIntVector(const std::string& key,
                                      const std::vector<int32_t>& defaultValue = {}) const;
    void WriteIntListToProject(const std::string& key, const std::vector<int32_t>& value);

    // The list readers take a stored list only when its count matches its
    // bytes exactly; another value is logged (a warning) and reads as absent.
    std::vector<glm::vec3> GetVec3List(const std::string& key, const std::vector<glm::vec3>& defaultValue = {}) const;
    void PutVec3List(const std::string& key, const std::vector<glm::vec3>& value);

    // Also the writer of (float, vec3) vectors: both elements are 16 bytes.
    std::vector<glm::vec4> GetVec4Vector(const std::string& key,
                                         const std::vector<glm::vec4>& defaultValue = {}) const;
    void WriteVec4ListToProject(const std::string& key, const std::vector<glm::vec4>& value);

    using FloatPair = std::pair<float, float>;
    std::vector<FloatPair> GetFloatPairVector(const std::string& key,
                                              const std::vector<FloatPair>& defaultValue = {}) const;
    void PutFloatPairVector(const std::string& key, const std::vector<FloatPair>& value);

    // Stored by WriteVec4ListToProject, the float as each element's x.
    using FloatVec3Pair = std::pair<float, glm::vec3>;
    std::vector<FloatVec3Pair> GetFloatVec3PairVector(const std::string& key,
                                                      const std::vector<FloatVec3Pair>& defaultValue = {}) const;

    std::vector<std::string> GetStringVector(const std::string& key,
                                             const std::vector<std::string>& defaultValue = {}) const;
    void PutStringVector(const std::string& key, const std::vector<std::string>& value);

    // Entries in ascending key order.
    std::map<int32_t, int32_t> GetIntIntMap(const std::string& key,
                                            const std::map<int32_t, int32_t>& defaultValue = {}) const;
    void PutIntIntMap(const std::string& key, const std::map<int32_t, int32_t>& value);

    RoiMetaRecord GetRoiMetaRecord(const std::string& key, const RoiMetaRecord& defaultValue = RoiMetaRecord()) const;
    void PutRoiMetaRecord(const std::string& key, const RoiMetaRecord& value);
    bool GetAllRoiMetaRecords(const std::string& prefix,
                              std::vector<std::pair<std::string, RoiMetaRecord>>& values) const;

    // The compact one-line text of the value plus "\n", stored as a string.
    // A stored text that does not parse is logged and yields the default.
    Json::Value GetJson(const std::string& key, const Json::Value& defaultValue) const;
    void PutJson(const std::string& key, const Json::Value& value);

    // Counting points and proofreading sessions (KeyFamilies.h), keys used
    // as given. A stored point that is not exactly 20 bytes, or a session of
    // the wrong shape, is logged (a warning) and skipped or read as absent.
    void PutColorPoint(const std::string& key, const CountingPointRecord& value);
    bool GetColorPointsWithPrefix(const std::string& prefix,
                                  std::vector<std::pair<std::string, CountingPointRecord>>& values) const;
    ProofSessionRecord GetProofSession(const std::string& key, const ProofSessionRecord& defaultValue) const;
    void PutProofSession(const std::string& key, const ProofSessionRecord& value);

    Raster GetRaster(const std::string& key, const Raster& defaultValue) const;
    void PutRaster(const std::string& key, const Raster& value);

    // Experiment-scoped: these take a record name and use the key
    // "<current experiment>::<name>". An over-long name writes nothing and
    // reads the default, with a logged error.

    // The four bytes of an int32; a stored value shorter than that is
    // logged and yields the default.
    int32_t GetInt(const std::string& name, int32_t defaultValue = 0) const;
    void PutInt(const std::string& name, int32_t value);
    void PutExperimentVec3(const std::string& name, const glm::vec3& value);
    void PutExperimentString(const std::string& name, const std::string& value);
    void PutExperimentStringVector(const std::string& name, const std::vector<std::string>& value);

    // --- Record types ------------------------------------------------------
    // The same three operations for any type with a binary encoding (a record
    // with a SerialiseFields routine, a container of such records): the
    // annotation subsystems store their own record types through these.

    template <typename T>
    T GetRecord(const std::string& key, const T& defaultValue) const;
    template <typename T>
    void PutRecord(const std::string& key, const T& value);
    template <typename T>
    bool GetAllRecords(const std::string& prefix, std::vector<std::pair<std::string, T>>& values) const;

    // The encoding of one value, and its decoding from bytes the caller
    // keeps alive for the call.
    template <typename T>
    static std::string EncodeValue(const T& value);
    template <typename T>
    static T DecodeValue(const SB::FileHandle& file);

private:
    // True when a database is open; otherwise raises the assertion naming
    // `function` (a programming error: the caller skipped InitDB).
    bool CheckOpen(const char* function) const;
    // GetRecord for values that come with a project: bytes without the
    // shape `hasShape` accepts are reported and read as the default.
    template <typename T>
    T GetCheckedRecord(const std::string& key, const T& defaultValue, bool (*hasShape)(std::string_view),
                       const char* what) const;
    void ReportBadShape(const std::string& key, size_t size, const char* what) const;

    std::shared_ptr<DBAccessorState> m_state;
};

template <typename T>
std::string DBAccessor::EncodeValue(const T& value)
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), SB::Path());
    SB::WriteToFile(file, value);
    return std::string(file.GetPointerConst(), file.GetSize());
}

template <typename T>
T DBAccessor::DecodeValue(const SB::FileHandle& file)
{
    T value{};
    SB::ReadFromFile(file, value);
    return value;
}

template <typename T>
T DBAccessor::GetRecord(const std::string& key, const T& defaultValue) const
{
    std::string bytes;
    if (!GetRaw(key, bytes))
        return defaultValue;
    SB::FileHandle file(new SB::MemoryFileNoCopy(bytes.data(), bytes.size()), SB::Path());
    return DecodeValue<T>(file);
}

template <typename T>
void DBAccessor::PutRecord(const std::string& key, const T& value)
{
    PutRaw(key, EncodeValue(value));
}

template <typename T>
bool DBAccessor::GetAllRecords(const std::string& prefix, std::vector<std::pair<std::string, T>>& values) const
{
    values.clear();
    if (!CheckOpen("DBAccessor::GetAllRecords"))
        return false;
    for (Iterator it(*this, prefix); it.Valid(); it.Next()) {
        if (it.ValueIsEmpty())
            continue;
        values.emplace_back(it.GetKey(), DecodeValue<T>(it.GetValueFile()));
    }
    return true;
}

} // namespace ProjectIO
