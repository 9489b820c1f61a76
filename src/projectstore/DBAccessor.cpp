/*
 * Stores a project's records in a LevelDB database. A record key in an experiment joins the
 * experiment's name, "::" and the record's name, and separate directory entries list the
 * experiments. InitDB opens the folder given to SetPath and must succeed before records can be
 * read or written; CloseDB drops the reference to the database. Typed values are encoded to bytes,
 * while raw access checks key lengths and logs failed reads and writes. Range operations gather
 * their deletions and copies in one write batch, so that they take effect together. Iterators walk
 * the sorted keys and keep to one prefix.
 */
#include "projectstore/DBAccessor.h"

#include "projectstore/KeyFamilies.h"
#include "projectstore/RecordShapes.h"

#include "foundation/JsonParse.h"
#include "foundation/Assert.h"
#include "foundation/Log.h"
#include "foundation/Raster.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>
#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>

#include <cstring>

namespace ProjectIO {

// What a handle works on, kept behind one shared pointer: the path and the current experiment
// outlast CloseDB and a later InitDB, while the database pointer is null whenever no database is
// open.
struct DBAccessorState {
    // Shared with the iterators made on it, so that the database outlives
    // every iterator (LevelDB requires it) even when CloseDB runs first.
    std::shared_ptr<leveldb::DB> database;
    // Kept for the database's lifetime, as opened.
    leveldb::Options options;
    std::string experiment = DBAccessor::kDefaultExperiment;
    SB::Path path;
};

struct DBAccessor::Iterator::Impl {
    // Declared before the iterator: members go in reverse order, so the
    // iterator is deleted while its database is still open.
    std::shared_ptr<leveldb::DB> database;
    std::unique_ptr<leveldb::Iterator> iterator;
    std::string prefix;
};

namespace {

// Its length is counted as a literal 2 in FormatKey and CreateDirectory, so a separator of another
// length needs those changed with it.
constexpr const char* kSeparator = "::";

// Cuts by bytes: a text of 64 bytes comes back whole, one of 65 as its first 64 plus three dots.
// The cut may fall inside a multi-byte UTF-8 character, so the result is for log lines, not for
// use as a key.
std::string ShortText(const std::string& text)
{
    // Enough of an over-long name to recognise it in the log.
    constexpr size_t kShown = 64;
    return text.size() <= kShown ? text : text.substr(0, kShown) + "...";
}

std::string DatabasePathText(const SB::Path& path)
{
    return SB::PathToUtf8(path);
}

void LogLongKey(const SB::Path& path, const std::string& key, size_t length)
{
    Print(LOG_ERROR, "Project database %s: the key \"%s\" would be %zu bytes long, more than %zu; not used",
          DatabasePathText(path).c_str(), ShortText(key).c_str(), length, DBAccessor::kMaxKeyLength);
}

// The size test comes first, since memcmp on a key shorter than the prefix would read past its
// end. An empty prefix matches every key.
bool StartsWith(const leveldb::Slice& key, const std::string& prefix)
{
    return key.size() >= prefix.size() && std::memcmp(key.data(), prefix.data(), prefix.size()) == 0;
}

// Adds a deletion of every key beginning with `prefix` to `batch`.
void AddPrefixDeletions(leveldb::DB& database, const std::string& prefix, leveldb::WriteBatch& batch)
{
    // LevelDB sorts keys bytewise, so the keys with one prefix lie side by side: Seek lands on the
    // first and the loop can stop at the first mismatch. The iterator sees the database as it was
    // when made, and nothing is removed until the batch is written.
    std::unique_ptr<leveldb::Iterator> it(database.NewIterator(leveldb::ReadOptions()));
    for (it->Seek(prefix); it->Valid() && StartsWith(it->key(), prefix); it->Next())
        batch.Delete(it->key());
}

// Adds a put of every record of `source` beginning with `sourcePrefix` to
// `batch`, its key starting with `destinationPrefix` instead. False, logged,
// when a renamed key would be over-long; `batch` must then be dropped.
bool AddPrefixCopies(leveldb::DB& source, const std::string& sourcePrefix, const std::string& destinationPrefix,
                     const SB::Path& path, leveldb::WriteBatch& batch)
{
    std::unique_ptr<leveldb::Iterator> it(source.NewIterator(leveldb::ReadOptions()));
    // One buffer serves all records, as batch.Put copies the key and the value into the batch. The
    // batch therefore holds the whole copied range in memory until it is written.
    std::string key;
    for (it->Seek(sourcePrefix); it->Valid() && StartsWith(it->key(), sourcePrefix); it->Next()) {
        const leveldb::Slice sourceKey = it->key();
        key.assign(destinationPrefix);
        // Keeps only what follows the source prefix: with "a::" replaced by "trial::", the key
        // "a::x7" gives "x7" and becomes "trial::x7", four bytes longer. That growth is why a key
        // that fitted in the source can be too long here.
        key.append(sourceKey.data() + sourcePrefix.size(), sourceKey.size() - sourcePrefix.size());
        if (key.size() > DBAccessor::kMaxKeyLength) {
            LogLongKey(path, key, key.size());
            return false;
        }
        batch.Put(key, it->value());
    }
    return true;
}

// LevelDB applies a batch as a whole or not at all, so the operations gathered in it never show up
// half done. Default write options do not wait for a sync: a finished write survives the end of
// the process, but the last ones may be lost if the machine itself stops. The text in what is
// completed by "failed" in the log.
bool ApplyBatch(leveldb::DB& database, leveldb::WriteBatch& batch, const SB::Path& path, const char* what)
{
    leveldb::Status status = database.Write(leveldb::WriteOptions(), &batch);
    if (!status.ok()) {
        Print(LOG_ERROR, "Project database %s: %s failed: %s", DatabasePathText(path).c_str(), what,
              status.ToString().c_str());
        return false;
    }
    return true;
}

// A read-only view of bytes the database owns: writes through the handle
// must never reach LevelDB's buffers.
class ReadOnlyMemoryView final : public SB::MemoryFileBase {
public:
    ReadOnlyMemoryView(const char* data, size_t size) : MemoryFileBase(const_cast<char*>(data), size) {}
    char* GetPointer() override { return nullptr; }
    bool Write(const char*, size_t) override { return false; }
};

// Set on the thread that creates a database, while LevelDB writes its first
// files there: an empty database holds nothing that a crash could lose, and
// forcing its files to the disk (five syncs) on a disk that is busy writing
// can hold a conversion's start for tens of milliseconds. What is written to
// it afterwards (on any thread) is synced as LevelDB asks.
thread_local bool t_creatingDatabase = false;

// The files of a working database: written as the default ones are; a sync
// (of a table, the log, the manifest or its folder) returns at once for a
// scratch database and while the database is being created.
class WorkingFile final : public leveldb::WritableFile {
public:
    WorkingFile(leveldb::WritableFile* file, bool neverSync) : m_file(file), m_neverSync(neverSync) {}

    leveldb::Status Append(const leveldb::Slice& data) override { return m_file->Append(data); }
    leveldb::Status Close() override { return m_file->Close(); }
    leveldb::Status Flush() override { return m_file->Flush(); }
    // Flush still hands buffered data to the operating system when the sync is left out, so only
    // the wait for the disk is saved. The creating flag is read at each call, so a file of a kept
    // database that was opened during creation syncs normally once creation is over.
    leveldb::Status Sync() override { return m_neverSync || t_creatingDatabase ? m_file->Flush() : m_file->Sync(); }

private:
    std::unique_ptr<leveldb::WritableFile> m_file;
    const bool m_neverSync;
};

// Forwards everything to the default environment but makes WorkingFiles.
// (Written out rather than taken from leveldb::EnvWrapper, whose inline
// members this library would export: the database library's own references
// would bind to them and keep this one from unloading.)
class WorkingEnv final : public leveldb::Env {
public:
    using Status = leveldb::Status;

    Status NewWritableFile(const std::string& name, leveldb::WritableFile** file) override
    {
        return Wrapped(m_target->NewWritableFile(name, file), file);
    }
    Status NewAppendableFile(const std::string& name, leveldb::WritableFile** file) override
    {
        return Wrapped(m_target->NewAppendableFile(name, file), file);
    }
    Status NewSequentialFile(const std::string& name, leveldb::SequentialFile** file) override
    {
        return m_target->NewSequentialFile(name, file);
    }
    Status NewRandomAccessFile(const std::string& name, leveldb::RandomAccessFile** file) override
    {
        return m_target->NewRandomAccessFile(name, file);
    }
    bool FileExists(const std::string& name) override { return m_target->FileExists(name); }
    Status GetChildren(const std::string& folder, std::vector<std::string>* names) override
    {
        return m_target->GetChildren(folder, names);
    }
    Status RemoveFile(const std::string& name) override { return m_target->RemoveFile(name); }
    Status CreateDir(const std::string& folder) override { return m_target->CreateDir(folder); }
    Status RemoveDir(const std::string& folder) override { return m_target->RemoveDir(folder); }
    Status GetFileSize(const std::string& name, uint64_t* size) override { return m_target->GetFileSize(name, size); }
    Status RenameFile(const std::string& from, const std::string& to) override
    {
        // Replacing a file by renaming over it makes the file system write
        // the new one out first, which waits behind whatever the disk is
        // writing; a database that needs no sync needs no such replacement
        // either (the old file goes first).
        if (m_neverSync || t_creatingDatabase)
            m_target->RemoveFile(to);
        return m_target->RenameFile(from, to);
    }
    Status LockFile(const std::string& name, leveldb::FileLock** lock) override
    {
        return m_target->LockFile(name, lock);
    }
    Status UnlockFile(leveldb::FileLock* lock) override { return m_target->UnlockFile(lock); }
    void Schedule(void (*function)(void*), void* argument) override { m_target->Schedule(function, argument); }
    void StartThread(void (*function)(void*), void* argument) override { m_target->StartThread(function, argument); }
    Status GetTestDirectory(std::string* path) override { return m_target->GetTestDirectory(path); }
    Status NewLogger(const std::string& name, leveldb::Logger** logger) override
    {
        return m_target->NewLogger(name, logger);
    }
    uint64_t NowMicros() override { return m_target->NowMicros(); }
    void SleepForMicroseconds(int micros) override { m_target->SleepForMicroseconds(micros); }

    // Each lives as long as the process, as databases opened on it may.
    // A scratch database's (thrown away when it closes) never waits for a
    // sync.
    static WorkingEnv* Scratch()
    {
        static WorkingEnv* const env = new WorkingEnv(true);
        return env;
    }
    static WorkingEnv* Kept()
    {
        static WorkingEnv* const env = new WorkingEnv(false);
        return env;
    }

private:
    explicit WorkingEnv(bool neverSync) : m_neverSync(neverSync) {}

    // Takes the address of the pointer, not its value, because the inner call that fills it is
    // evaluated as the other argument. On success *file is swapped for a wrapper that owns the
    // original; on failure it is left untouched.
    Status Wrapped(Status status, leveldb::WritableFile** file) const
    {
        if (status.ok())
            *file = new WorkingFile(*file, m_neverSync);
        return status;
    }

    leveldb::Env* const m_target = leveldb::Env::Default();
    const bool m_neverSync;
};

// Marks the calling thread as creating a database while it lives.
class CreatingDatabase {
public:
    // Joins the new flag to the old one, so a nested object made with false cannot switch syncing
    // back on inside an outer creation. The destructor restores the earlier value for the same
    // reason.
    explicit CreatingDatabase(bool creating) : m_was(t_creatingDatabase) { t_creatingDatabase = m_was || creating; }
    ~CreatingDatabase() { t_creatingDatabase = m_was; }
    CreatingDatabase(const CreatingDatabase&) = delete;
    CreatingDatabase& operator=(const CreatingDatabase&) = delete;

private:
    const bool m_was;
};

} // namespace

// --- Iterator ------------------------------------------------------------------

DBAccessor::Iterator::Iterator(DBAccessor accessor, std::string prefix, bool keepInCache)
    : m_impl(std::make_shared<Impl>())
{
    m_impl->prefix = std::move(prefix);
    if (!accessor.CheckOpen("DBAccessor::Iterator"))
        return;
    m_impl->database = accessor.m_state->database;
    leveldb::ReadOptions options;
    // Passing false keeps a long scan from pushing the blocks that other reads use out of
    // LevelDB's block cache.
    options.fill_cache = keepInCache;
    // LevelDB fixes the view here: records written, replaced or deleted afterwards do not show up
    // in this iteration, so a loop may change the range it walks.
    m_impl->iterator.reset(m_impl->database->NewIterator(options));
    m_impl->iterator->Seek(m_impl->prefix);
}

// False at the end of the prefix range as well as at the end of the database, and when the
// database was not open at construction. Next and the getters below go through this test, so past
// the range they return empty results instead of bytes of a neighbouring record.
bool DBAccessor::Iterator::Valid() const
{
    const leveldb::Iterator* it = m_impl->iterator.get();
    return it && it->Valid() && StartsWith(it->key(), m_impl->prefix);
}

void DBAccessor::Iterator::Next()
{
    if (Valid())
        m_impl->iterator->Next();
}

// Takes a full key, not one relative to the prefix, and can also move backwards. A target before
// the range can leave Valid false even though keys with the prefix follow: with prefix "b::",
// seeking "a" may stop at "a::1".
void DBAccessor::Iterator::Seek(std::string_view key)
{
    if (m_impl->iterator)
        m_impl->iterator->Seek(leveldb::Slice(key.data(), key.size()));
}

std::string DBAccessor::Iterator::GetKey() const
{
    if (!Valid())
        return std::string();
    return m_impl->iterator->key().ToString();
}

// Points into LevelDB's own buffer, so the view ends with the next Next or Seek or with the
// iterator; GetKey gives a copy that lasts.
std::string_view DBAccessor::Iterator::GetKeyView() const
{
    if (!Valid())
        return std::string_view();
    const leveldb::Slice key = m_impl->iterator->key();
    return std::string_view(key.data(), key.size());
}

std::string_view DBAccessor::Iterator::GetValueView() const
{
    if (!Valid())
        return std::string_view();
    const leveldb::Slice value = m_impl->iterator->value();
    return std::string_view(value.data(), value.size());
}

bool DBAccessor::Iterator::ValueIsEmpty() const
{
    return !Valid() || m_impl->iterator->value().empty();
}

// Wraps the value in place, so the handle must be finished with before the iterator moves or goes
// away. Writing through it is refused by ReadOnlyMemoryView.
SB::FileHandle DBAccessor::Iterator::GetValueFile() const
{
    if (!Valid())
        return SB::FileHandle();
    const leveldb::Slice value = m_impl->iterator->value();
    return SB::FileHandle(new ReadOnlyMemoryView(value.data(), value.size()), SB::Path());
}

// --- Handle and database -----------------------------------------------------

DBAccessor::DBAccessor() : m_state(std::make_shared<DBAccessorState>()) {}

DBAccessor::~DBAccessor() = default;

void DBAccessor::SetPath(const SB::Path& path)
{
    m_state->path = path;
}

SB::Path DBAccessor::GetPath() const
{
    return m_state->path;
}

// Closes whatever was open before, then opens the folder in the state's path. On failure the
// handle stays closed, and the earlier database is not reopened. An iterator still alive keeps the
// old database open and its folder locked by LevelDB, so opening the same folder again then fails.
bool DBAccessor::InitDB(const OpenOptions& options)
{
    CloseDB();

    leveldb::Options& stored = m_state->options;
    stored = leveldb::Options();
    stored.create_if_missing = options.createIfMissing;
    stored.error_if_exists = options.errorIfExists;
    stored.compression = leveldb::kSnappyCompression;
    stored.env = options.scratch ? WorkingEnv::Scratch() : WorkingEnv::Kept();

    leveldb::DB* database = nullptr;
    leveldb::Status status;
    {
        // Only a folder that must not hold a database yet is created empty.
        const CreatingDatabase creating(options.createIfMissing && options.errorIfExists);
        // The block ends right after Open, so the flag does not cover the record written by
        // CreateDirectory below or later work on this thread.
        status = leveldb::DB::Open(stored, m_state->path.string(), &database);
    }
    if (!status.ok()) {
        delete database;
        Print(LOG_ERROR, "%s", status.ToString().c_str());
        VXLOG_LOCATION();
        return false;
    }
    m_state->database.reset(database);
    CreateDirectory(kDefaultExperiment);
    return true;
}

bool DBAccessor::IsOpen() const
{
    return m_state->database != nullptr;
}

// Drops only this reference: iterators made earlier hold their own, and LevelDB closes its files
// and releases the folder when the last of them is gone. Calling it on a closed database does
// nothing.
void DBAccessor::CloseDB()
{
    m_state->database.reset();
}

// Reports the use of a closed database under the calling function's name. Callers turn false into
// their own failure result before they reach the null database pointer.
bool DBAccessor::CheckOpen(const char* function) const
{
    const bool open = IsOpen();
    VXASSERT(open, "%s: the project database is not open", function);
    return open;
}

// --- Keys --------------------------------------------------------------------

bool DBAccessor::FormatKey(const std::string& first, const std::string& second, std::string& key)
{
    // Clears the output before the inputs are read, so key must not be the same string as first or
    // second. It also means that a refused key leaves an empty string.
    key.clear();
    // The 2 counts the separator: "ab" and "node7" give 2 + 2 + 5 = 9 bytes, "ab::node7". A length
    // equal to the limit is still accepted.
    const size_t length = first.size() + 2 + second.size();
    if (length > kMaxKeyLength) {
        LogLongKey(SB::Path(), first + kSeparator + ShortText(second), length);
        return false;
    }
    key.reserve(length);
    key.append(first).append(kSeparator).append(second);
    return true;
}

bool DBAccessor::ExperimentKey(const std::string& name, std::string& key) const
{
    return FormatKey(m_state->experiment, name, key);
}

namespace {

bool DirectoryKey(const std::string& name, std::string& key)
{
    key.clear();
    const size_t length = std::strlen(DBAccessor::kDirectoryPrefix) + name.size();
    if (length > DBAccessor::kMaxKeyLength) {
        LogLongKey(SB::Path(), DBAccessor::kDirectoryPrefix + ShortText(name), length);
        return false;
    }
    key.append(DBAccessor::kDirectoryPrefix).append(name);
    return true;
}

} // namespace

// --- Raw access --------------------------------------------------------------

bool DBAccessor::GetRaw(const std::string& key, std::string& value) const
{
    if (!CheckOpen("DBAccessor::GetRaw"))
        return false;
    // Nothing longer is ever stored.
    if (key.size() > kMaxKeyLength)
        return false;
    // Finding nothing is an ordinary answer and stays out of the log; only other failures are
    // reported. An empty stored value still counts as found.
    leveldb::Status status = m_state->database->Get(leveldb::ReadOptions(), key, &value);
    if (status.ok())
        return true;
    if (!status.IsNotFound())
        Print(LOG_ERROR, "Project database %s: reading \"%s\" failed: %s", DatabasePathText(m_state->path).c_str(),
              ShortText(key).c_str(), status.ToString().c_str());
    return false;
}

bool DBAccessor::PutRaw(const std::string& key, const std::string& value)
{
    if (!CheckOpen("DBAccessor::PutRaw"))
        return false;
    if (key.size() > kMaxKeyLength) {
        LogLongKey(m_state->path, key, key.size());
        return false;
    }
    leveldb::Status status = m_state->database->Put(leveldb::WriteOptions(), key, value);
    if (!status.ok()) {
        Print(LOG_ERROR, "Project database %s: writing \"%s\" failed: %s", DatabasePathText(m_state->path).c_str(),
              ShortText(key).c_str(), status.ToString().c_str());
        return false;
    }
    return true;
}

// One over-long key refuses the whole batch, because the entries are written together or not at
// all. If a key appears twice, the later entry stays; an empty list is no error.
bool DBAccessor::PutRawBatch(const std::vector<std::pair<std::string, std::string>>& entries)
{
    if (!CheckOpen("DBAccessor::PutRawBatch"))
        return false;
    leveldb::WriteBatch batch;
    for (const auto& [key, value] : entries) {
        if (key.size() > kMaxKeyLength) {
            LogLongKey(m_state->path, key, key.size());
            return false;
        }
        batch.Put(key, value);
    }
    return ApplyBatch(*m_state->database, batch, m_state->path, "storing a batch of values");
}

bool DBAccessor::ReplaceRaw(const std::vector<std::string>& prefixes, const std::vector<std::string>& keys,
                            const std::vector<std::pair<std::string, std::string>>& puts)
{
    if (!CheckOpen("DBAccessor::ReplaceRaw"))
        return false;
    for (const auto& [key, value] : puts) {
        if (key.size() > kMaxKeyLength) {
            LogLongKey(m_state->path, key, key.size());
            return false;
        }
    }
    // A batch applies its operations in order: the puts come after the
    // deletions, so a key both deleted and stored ends up stored.
    leveldb::WriteBatch batch;
    for (const std::string& prefix : prefixes)
        AddPrefixDeletions(*m_state->database, prefix, batch);
    for (const std::string& key : keys)
        batch.Delete(key);
    for (const auto& [key, value] : puts)
        batch.Put(key, value);
    return ApplyBatch(*m_state->database, batch, m_state->path, "replacing records");
}

// Removes one record of the current experiment. Deleting a name that has no record also returns
// true, since LevelDB does not treat a missing key as an error.
bool DBAccessor::Delete(const std::string& name)
{
    std::string key;
    if (!CheckOpen("DBAccessor::Delete") || !ExperimentKey(name, key))
        return false;
    leveldb::Status status = m_state->database->Delete(leveldb::WriteOptions(), key);
    if (!status.ok()) {
        Print(LOG_ERROR, "Project database %s: deleting \"%s\" failed: %s", DatabasePathText(m_state->path).c_str(),
              ShortText(key).c_str(), status.ToString().c_str());
        return false;
    }
    return true;
}

// Matches by text, not by whole names: with the current experiment "a", the name "node1" removes
// "a::node1" and also "a::node10". An empty name gives "a::" and so covers all records of that
// experiment.
bool DBAccessor::DeletePrefix(const std::string& name)
{
    std::string prefix;
    if (!ExperimentKey(name, prefix))
        return false;
    return DeleteRawPrefix(prefix);
}

// Takes the prefix as it stands, without adding an experiment; an empty one would clear the whole
// database, directory entries included.
bool DBAccessor::DeleteRawPrefix(const std::string& prefix)
{
    if (!CheckOpen("DBAccessor::DeleteRawPrefix"))
        return false;
    leveldb::WriteBatch batch;
    AddPrefixDeletions(*m_state->database, prefix, batch);
    return ApplyBatch(*m_state->database, batch, m_state->path, "deleting a key range");
}

// --- Experiments -------------------------------------------------------------

const std::string& DBAccessor::GetExperiment() const
{
    return m_state->experiment;
}

// Reads the name stored in the project without making it current: after opening, the state does
// not take it up until it is handed to SetCurrentExperiment.
std::string DBAccessor::ReadCurrentExperiment() const
{
    return GetString(kCurrentExperimentKey, kDefaultExperiment);
}

// Accepts only a name with a directory entry, so CreateDirectory comes first. The name is set in
// the state and also stored in the project, where ReadCurrentExperiment finds it; on a refusal
// both keep their earlier value.
bool DBAccessor::SetCurrentExperiment(const std::string& name)
{
    if (!DirectoryExists(name))
        return false;
    m_state->experiment = name;
    PutSerializedString(kCurrentExperimentKey, name);
    return true;
}

namespace {

// An experiment name that the key scheme can keep apart from every other.
bool CheckExperimentName(const std::string& name, const char* function)
{
    if (name.empty()) {
        Print(LOG_ERROR, "%s: an experiment needs a name", function);
        return false;
    }
    return true;
}

} // namespace

// Registers an experiment; its records come later, under its own prefix. Creating one that exists
// rewrites the same entry and leaves its records alone, which lets InitDB call this on each
// successful open.
bool DBAccessor::CreateDirectory(const std::string& name)
{
    if (!CheckExperimentName(name, "DBAccessor::CreateDirectory"))
        return false;
    if (name.find(kSeparator) != std::string::npos) {
        // "a::b" would put its records under the prefix "a::" of experiment a.
        Print(LOG_ERROR, "DBAccessor::CreateDirectory: the experiment name \"%s\" contains \"::\"",
              ShortText(name).c_str());
        return false;
    }
    std::string key;
    if (!DirectoryKey(name, key))
        return false;
    // The longest record key of the experiment must still fit.
    if (name.size() + 2 >= kMaxKeyLength) {
        // The test uses >= so that at least one byte is left after the separator: a name of
        // exactly the limit minus 2 would leave no room for a record name.
        LogLongKey(m_state->path, name + kSeparator, name.size() + 2);
        return false;
    }
    // The name goes into the value too, which is where GetDirectories takes it from instead of
    // cutting the prefix off the key.
    return PutRaw(key, EncodeValue(name));
}

bool DBAccessor::DirectoryExists(const std::string& name) const
{
    std::string key;
    if (!CheckOpen("DBAccessor::DirectoryExists") || !DirectoryKey(name, key))
        return false;
    std::string value;
    return GetRaw(key, value);
}

bool DBAccessor::DeleteDirectory(const std::string& name)
{
    // An empty name would make the prefix "::", which covers the entries of
    // every experiment.
    if (!CheckOpen("DBAccessor::DeleteDirectory") || !CheckExperimentName(name, "DBAccessor::DeleteDirectory"))
        return false;
    // The entry and the records go in one batch, so a failed write cannot leave an entry without
    // its records or records without their entry.
    leveldb::WriteBatch batch;
    std::string key;
    if (DirectoryKey(name, key))
        batch.Delete(key);
    AddPrefixDeletions(*m_state->database, name + kSeparator, batch);
    return ApplyBatch(*m_state->database, batch, m_state->path, "deleting an experiment");
}

std::vector<std::string> DBAccessor::GetDirectories() const
{
    std::vector<std::pair<std::string, std::string>> entries;
    GetAllStrings(kDirectoryPrefix, entries);
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (auto& entry : entries)
        names.push_back(std::move(entry.second));
    return names;
}

// Replaces the records of one family in to by those of from: with family "node", "a::node7" is
// stored again as "b::node7", and destination records of that family without a counterpart
// disappear. The family is a plain text prefix, so "node" also covers "nodes3".
bool DBAccessor::CopyAnnotations(const std::string& family, const std::string& from, const std::string& to)
{
    if (!CheckOpen("DBAccessor::CopyAnnotations") || !CheckExperimentName(from, "DBAccessor::CopyAnnotations") ||
        !CheckExperimentName(to, "DBAccessor::CopyAnnotations"))
        return false;
    // Clearing the destination first would wipe the source.
    if (from == to)
        return true;
    std::string sourcePrefix;
    std::string destinationPrefix;
    if (!FormatKey(from, family, sourcePrefix) || !FormatKey(to, family, destinationPrefix))
        return false;
    // One batch: a failed write leaves the destination as it was.
    leveldb::WriteBatch batch;
    // Deletions go in before the copies, as a batch works in order: the other way round, a copy
    // that shares its key with an old destination record would be deleted again.
    AddPrefixDeletions(*m_state->database, destinationPrefix, batch);
    if (!AddPrefixCopies(*m_state->database, sourcePrefix, destinationPrefix, m_state->path, batch))
        return false;
    return ApplyBatch(*m_state->database, batch, m_state->path, "copying annotations");
}

// Copies records only: the directory entry of to is not written here, so a new experiment needs
// CreateDirectory to be listed and to be accepted by SetCurrentExperiment.
bool DBAccessor::CopyExperiment(const std::string& from, const std::string& to)
{
    if (!CheckOpen("DBAccessor::CopyExperiment") || !CheckExperimentName(from, "DBAccessor::CopyExperiment") ||
        !CheckExperimentName(to, "DBAccessor::CopyExperiment"))
        return false;
    if (from == to)
        return true;
    // The separator keeps experiment "ab" out of the records of "a".
    const std::string sourcePrefix = from + kSeparator;
    const std::string destinationPrefix = to + kSeparator;
    leveldb::WriteBatch batch;
    AddPrefixDeletions(*m_state->database, destinationPrefix, batch);
    if (!AddPrefixCopies(*m_state->database, sourcePrefix, destinationPrefix, m_state->path, batch))
        return false;
    return ApplyBatch(*m_state->database, batch, m_state->path, "copying an experiment");
}

// Both databases use the same experiment name and family, so keys pass over unchanged and one
// prefix serves as source and destination. Only this database is written. A source without such
// records still empties the range here.
bool DBAccessor::CopyFromDatabase(const std::string& family, const std::string& experiment,
                                  const DBAccessor& source)
{
    if (!CheckOpen("DBAccessor::CopyFromDatabase") || !source.CheckOpen("DBAccessor::CopyFromDatabase") ||
        !CheckExperimentName(experiment, "DBAccessor::CopyFromDatabase"))
        return false;
    // The same database: clearing the destination would wipe the source.
    if (source.m_state->database == m_state->database)
        return true;
    std::string prefix;
    if (!FormatKey(experiment, family, prefix))
        return false;
    leveldb::WriteBatch batch;
    AddPrefixDeletions(*m_state->database, prefix, batch);
    if (!AddPrefixCopies(*source.m_state->database, prefix, prefix, m_state->path, batch))
        return false;
    return ApplyBatch(*m_state->database, batch, m_state->path, "copying from another project");
}

// --- Typed values ------------------------------------------------------------

std::string DBAccessor::GetString(const std::string& key, const std::string& defaultValue) const
{
    // The key is used whole: callers that want a record of an experiment build it with FormatKey
    // or ExperimentKey first. The same holds for the typed functions down to PutRaster; the ones
    // after it take a name and add the current experiment themselves.
    return GetRecord<std::string>(key, defaultValue);
}

void DBAccessor::PutSerializedString(const std::string& key, const std::string& value)
{
    PutRecord(key, value);
}

bool DBAccessor::GetAllStrings(const std::string& prefix,
                               std::vector<std::pair<std::string, std::string>>& values) const
{
    return GetAllRecords(prefix, values);
}

int32_t DBAccessor::GetInt32(const std::string& key, int32_t defaultValue) const
{
    return GetRecord<int32_t>(key, defaultValue);
}

void DBAccessor::PutInt32(const std::string& key, int32_t value)
{
    PutRecord(key, value);
}

float DBAccessor::GetFloat(const std::string& key, float defaultValue) const
{
    return GetRecord<float>(key, defaultValue);
}

void DBAccessor::PutFloat(const std::string& key, float value)
{
    PutRecord(key, value);
}

uint64_t DBAccessor::GetUInt64(const std::string& key, uint64_t defaultValue) const
{
    return GetRecord<uint64_t>(key, defaultValue);
}

void DBAccessor::PutUInt64(const std::string& key, uint64_t value)
{
    PutRecord(key, value);
}

glm::vec3 DBAccessor::GetVec3(const std::string& key, const glm::vec3& defaultValue) const
{
    return GetRecord<glm::vec3>(key, defaultValue);
}

void DBAccessor::PutVec3(const std::string& key, const glm::vec3& value)
{
    PutRecord(key, value);
}

bool DBAccessor::GetAllVec3(const std::string& prefix, std::vector<std::pair<std::string, glm::vec3>>& values) const
{
    return GetAllRecords(prefix, values);
}

DBAccessor::Vec3Pair DBAccessor::GetVec3Pair(const std::string& key, const Vec3Pair& defaultValue) const
{
    return GetRecord<Vec3Pair>(key, defaultValue);
}

bool DBAccessor::GetAllVec3Pairs(const std::string& prefix,
                                 std::vector<std::pair<std::string, Vec3Pair>>& values) const
{
    return GetAllRecords(prefix, values);
}

glm::mat4 DBAccessor::GetMat4(const std::string& key, const glm::mat4& defaultValue) const
{
    return GetRecord<glm::mat4>(key, defaultValue);
}

void DBAccessor::PutMat4(const std::string& key, const glm::mat4& value)
{
    PutRecord(key, value);
}

DBAccessor::IntPair DBAccessor::GetIntPair(const std::string& key, const IntPair& defaultValue) const
{
    return GetRecord<IntPair>(key, defaultValue);
}

bool DBAccessor::GetAllIntPairs(const std::string& prefix, std::vector<std::pair<std::string, IntPair>>& values) const
{
    return GetAllRecords(prefix, values);
}

std::vector<int32_t> DBAccessor::GetIntVector(const std::string& key, const std::vector<int32_t>& defaultValue) const
{
    return GetRecord<std::vector<int32_t>>(key, defaultValue);
}

void DBAccessor::WriteIntListToProject(const std::string& key, const std::vector<int32_t>& value)
{
    PutRecord(key, value);
}

std::vector<glm::vec3> DBAccessor::GetVec3List(const std::string& key,
                                               const std::vector<glm::vec3>& defaultValue) const
{
    return GetCheckedRecord(key, defaultValue, IsVec3List, "list of vec3");
}

void DBAccessor::PutVec3List(const std::string& key, const std::vector<glm::vec3>& value)
{
    PutRecord(key, value);
}

std::vector<glm::vec4> DBAccessor::GetVec4Vector(const std::string& key,
                                                 const std::vector<glm::vec4>& defaultValue) const
{
    return GetCheckedRecord(key, defaultValue, IsVec4List, "list of vec4");
}

void DBAccessor::WriteVec4ListToProject(const std::string& key, const std::vector<glm::vec4>& value)
{
    PutRecord(key, value);
}

std::vector<DBAccessor::FloatPair> DBAccessor::GetFloatPairVector(const std::string& key,
                                                                  const std::vector<FloatPair>& defaultValue) const
{
    return GetRecord<std::vector<FloatPair>>(key, defaultValue);
}

void DBAccessor::PutFloatPairVector(const std::string& key, const std::vector<FloatPair>& value)
{
    PutRecord(key, value);
}

std::vector<DBAccessor::FloatVec3Pair> DBAccessor::GetFloatVec3PairVector(
    const std::string& key, const std::vector<FloatVec3Pair>& defaultValue) const
{
    return GetRecord<std::vector<FloatVec3Pair>>(key, defaultValue);
}

std::vector<std::string> DBAccessor::GetStringVector(const std::string& key,
                                                     const std::vector<std::string>& defaultValue) const
{
    return GetRecord<std::vector<std::string>>(key, defaultValue);
}

void DBAccessor::PutStringVector(const std::string& key, const std::vector<std::string>& value)
{
    PutRecord(key, value);
}

std::map<int32_t, int32_t> DBAccessor::GetIntIntMap(const std::string& key,
                                                    const std::map<int32_t, int32_t>& defaultValue) const
{
    return GetRecord<std::map<int32_t, int32_t>>(key, defaultValue);
}

void DBAccessor::PutIntIntMap(const std::string& key, const std::map<int32_t, int32_t>& value)
{
    PutRecord(key, value);
}

RoiMetaRecord DBAccessor::GetRoiMetaRecord(const std::string& key, const RoiMetaRecord& defaultValue) const
{
    return GetRecord<RoiMetaRecord>(key, defaultValue);
}

void DBAccessor::PutRoiMetaRecord(const std::string& key, const RoiMetaRecord& value)
{
    PutRecord(key, value);
}

bool DBAccessor::GetAllRoiMetaRecords(const std::string& prefix,
                                      std::vector<std::pair<std::string, RoiMetaRecord>>& values) const
{
    return GetAllRecords(prefix, values);
}

// JSON is stored as text inside an encoded string, so reading takes two steps: decode the string,
// then parse it. A record that cannot be read gives the default value, and so does text that does
// not parse, with an error in the log.
Json::Value DBAccessor::GetJson(const std::string& key, const Json::Value& defaultValue) const
{
    std::string bytes;
    if (!GetRaw(key, bytes))
        return defaultValue;
    SB::FileHandle file(new SB::MemoryFileNoCopy(bytes.data(), bytes.size()), SB::Path());
    const std::string text = DecodeValue<std::string>(file);
    Json::Value value;
    std::string errors;
    if (!SB::ParseJson(text, value, &errors)) {
        Print(LOG_ERROR, "Project database %s: the JSON under \"%s\" does not parse: %s",
              DatabasePathText(m_state->path).c_str(), ShortText(key).c_str(), errors.c_str());
        return defaultValue;
    }
    return value;
}

void DBAccessor::PutJson(const std::string& key, const Json::Value& value)
{
    // Stored through PutSerializedString to match GetJson, which decodes a string before parsing.
    // FastWriter produces compact text without indentation.
    Json::FastWriter writer;
    PutSerializedString(key, writer.write(value));
}

void DBAccessor::PutColorPoint(const std::string& key, const CountingPointRecord& value)
{
    PutRecord(key, value);
}

// Fills values in key order after emptying it. A false result only says that the database is not
// open; true may come with an empty list, or with fewer entries than there are keys, since empty
// and misshapen records are left out.
bool DBAccessor::GetColorPointsWithPrefix(const std::string& prefix,
                                          std::vector<std::pair<std::string, CountingPointRecord>>& values) const
{
    values.clear();
    if (!CheckOpen("DBAccessor::GetColorPointsWithPrefix"))
        return false;
    for (Iterator it(*this, prefix); it.Valid(); it.Next()) {
        if (it.ValueIsEmpty())
            continue;
        // The file points into the iterator's current record, so the check and the decoding both
        // have to finish before Next moves on. It is read with GetPointerConst because its
        // GetPointer returns null.
        SB::FileHandle file = it.GetValueFile();
        if (!IsCountingPointRecord(std::string_view(file.GetPointerConst(), file.GetSize()))) {
            ReportBadShape(it.GetKey(), file.GetSize(), "counting point");
            continue;
        }
        values.emplace_back(it.GetKey(), DecodeValue<CountingPointRecord>(file));
    }
    return true;
}

ProofSessionRecord DBAccessor::GetProofSession(const std::string& key, const ProofSessionRecord& defaultValue) const
{
    return GetCheckedRecord(key, defaultValue, IsProofSessionRecord, "proofreading session");
}

void DBAccessor::PutProofSession(const std::string& key, const ProofSessionRecord& value)
{
    PutRecord(key, value);
}

template <typename T>
T DBAccessor::GetCheckedRecord(const std::string& key, const T& defaultValue, bool (*hasShape)(std::string_view),
                               const char* what) const
{
    // The raw bytes must pass hasShape before DecodeValue sees them; a record of another form
    // gives the default value and a warning, and stays in the database. The text in what only
    // names the expected form for that warning.
    std::string bytes;
    if (!GetRaw(key, bytes))
        return defaultValue;
    if (!hasShape(bytes)) {
        ReportBadShape(key, bytes.size(), what);
        return defaultValue;
    }
    SB::FileHandle file(new SB::MemoryFileNoCopy(bytes.data(), bytes.size()), SB::Path());
    return DecodeValue<T>(file);
}

void DBAccessor::ReportBadShape(const std::string& key, size_t size, const char* what) const
{
    Print(LOG_WARNING, "Project database %s: the %zu bytes under \"%s\" are not a %s; they are ignored",
          DatabasePathText(m_state->path).c_str(), size, ShortText(key).c_str(), what);
}

Raster DBAccessor::GetRaster(const std::string& key, const Raster& defaultValue) const
{
    return GetRecord<Raster>(key, defaultValue);
}

void DBAccessor::PutRaster(const std::string& key, const Raster& value)
{
    PutRecord(key, value);
}

// Reads an int32 of the current experiment. It takes a name rather than a full key and works on
// bare bytes that do not go through DecodeValue, so the record must be in the layout that PutInt
// writes.
int32_t DBAccessor::GetInt(const std::string& name, int32_t defaultValue) const
{
    std::string key;
    std::string bytes;
    if (!ExperimentKey(name, key) || !GetRaw(key, bytes))
        return defaultValue;
    // Only a value that is too short is refused; of a longer one the first four bytes are read and
    // the rest ignored.
    if (bytes.size() < 4) {
        Print(LOG_ERROR, "Project database %s: the value under \"%s\" holds %zu bytes, too few for an int32",
              DatabasePathText(m_state->path).c_str(), ShortText(key).c_str(), bytes.size());
        return defaultValue;
    }
    // Unsigned bytes are needed here: a plain char may be signed, and a byte of FF would then
    // widen to FFFFFFFF and spoil the higher bits.
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    // Least significant byte first on any machine: bytes 01 02 00 00 give 1 + 2 * 256 = 513, and
    // FE FF FF FF gives 4294967294, which becomes -2 as int32_t.
    const uint32_t value = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    return static_cast<int32_t>(value);
}

// Writes the layout GetInt reads: 513 is 00000201 in hex and is stored as 01 02 00 00. A name too
// long for a key is logged and nothing is written.
void DBAccessor::PutInt(const std::string& name, int32_t value)
{
    std::string key;
    if (!ExperimentKey(name, key))
        return;
    const uint32_t bits = static_cast<uint32_t>(value);
    const char bytes[4] = {char(bits & 0xFF), char((bits >> 8) & 0xFF), char((bits >> 16) & 0xFF),
                           char((bits >> 24) & 0xFF)};
    // The explicit length matters, because small values contain zero bytes, at which a plain C
    // string would end.
    PutRaw(key, std::string(bytes, 4));
}

// Adds the current experiment to the name and stores under the full key, as do the two functions
// below. Nothing is written when the key would be too long; FormatKey has logged it by then.
void DBAccessor::PutExperimentVec3(const std::string& name, const glm::vec3& value)
{
    std::string key;
    if (ExperimentKey(name, key))
        PutVec3(key, value);
}

void DBAccessor::PutExperimentString(const std::string& name, const std::string& value)
{
    std::string key;
    if (ExperimentKey(name, key))
        PutSerializedString(key, value);
}

void DBAccessor::PutExperimentStringVector(const std::string& name, const std::vector<std::string>& value)
{
    std::string key;
    if (ExperimentKey(name, key))
        PutStringVector(key, value);
}

} // namespace ProjectIO
