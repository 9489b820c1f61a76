/*
 * Tallies the current session in memory and merges it with the earlier sessions whenever the log
 * file is written. The constructor fixes the order: load the old file, send its text, then queue
 * the first save, which replaces that file. Session, earlier sessions and file access share one
 * mutex in a block that save tasks and the report's completion hold by shared pointer, so neither
 * needs the reporter itself. After that, Update triggers the saves from the seconds it is given;
 * without it, a save happens only when SaveLog is called directly.
 */
#include "online/UsageReporter.h"

#include "online/ServiceAddresses.h"
#include "online/UrlRequest.h"
#include "online/UrlRequestPool.h"

#include "foundation/FileSystem.h"
#include "foundation/JsonParse.h"
#include "foundation/Log.h"
#include "foundation/SafeSave.h"
#include "foundation/Scrambler.h"
#include "foundation/TaskManager.h"

#include <json/value.h>
#include <json/writer.h>

#include <atomic>
#include <cctype>
#include <climits>
#include <ctime>
#include <mutex>

struct UsageReporter::Shared {
    std::mutex mutex;
    Session session;         // guarded by mutex
    Json::Value log{Json::objectValue}; // earlier sessions, guarded by mutex
    float sinceSave = 0.0f;  // guarded by mutex
};

namespace {

// Where the log lives; empty (logged) when the folder cannot be made.
SB::Path UsageLogPath()
{
    try {
        return SB::FileSystem::GetWritePath(UsageReporter::kLogFileName, SB::Location::ProgramData);
    } catch (const std::exception& error) {
        // Once per process: the folder does not appear between two saves.
        static std::atomic<bool> warned{false};
        // exchange returns the previous value, so when several threads fail together only the
        // first one logs.
        if (!warned.exchange(true))
            VXLOG_WARNING("The usage log has no folder: %s", error.what());
        // An empty path tells callers to leave the file alone: a save is skipped, and the report's
        // completion deletes nothing.
        return {};
    }
}

std::string UsageTimeStampNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[64];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%TZ", &utc);
    return text;
}

Json::Value UsageSessionJson(const UsageReporter::Session& session)
{
    Json::Value value(Json::objectValue);
    value["build"] = session.buildNumber;
    value["timestamp"] = session.startTimeStamp;
    value["runtime"] = session.runTime;
    Json::Value& logTimes = value["logtimes"] = Json::Value(Json::objectValue);
    for (const auto& [name, seconds] : session.logTimes)
        logTimes[name] = seconds;
    Json::Value& events = value["events"] = Json::Value(Json::objectValue);
    for (const auto& [name, count] : session.events)
        events[name] = count;
    return value;
}

// Writes the earlier sessions plus the current one; the caller holds the
// mutex.
void WriteUsageLogLocked(const UsageReporter::Shared& shared)
{
    const SB::Path path = UsageLogPath();
    if (path.empty())
        return;
    // The current session is appended to a copy, so shared.log keeps the earlier sessions only.
    // With two earlier sessions every save writes three entries; appending to shared.log itself
    // would give three, then four, with the current session repeated.
    Json::Value copy = shared.log;
    if (!copy.isObject())
        copy = Json::Value(Json::objectValue);
    // Indexing a missing key creates a null member, so this covers a first log as well as one
    // whose "sessions" has another type.
    if (!copy["sessions"].isArray())
        copy["sessions"] = Json::Value(Json::arrayValue);
    copy["sessions"].append(UsageSessionJson(shared.session));
    const std::string text = UsageReporter::Scramble(Json::StyledWriter().write(copy));
    if (SB::SaveFileSafely(path, text))
        SB::FileSystem::GrantAllUsersFilePermission(path);
}

} // namespace

int32_t UsageReporter::ParseBuildNumber(const std::string& buildText)
{
    if (buildText == "local")
        return -1;
    int64_t number = 0;
    for (const char c : buildText) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        // Capping at each digit keeps the int64 from overflowing on text of any length, as the
        // product starts from INT32_MAX at most. "4127-rc2" goes 4, 41, 412, 4127 and stops at the
        // dash; "v12" stops at once and gives 0.
        number = std::min<int64_t>(number * 10 + (c - '0'), INT32_MAX);
    }
    return static_cast<int32_t>(number);
}

std::string UsageReporter::Scramble(std::string bytes)
{
    // XOR with the same key undoes itself, so this one call serves both writing and reading.
    // Changing the key makes existing logs unreadable.
    XorScrambleWithString(bytes.data(), bytes.size(), kScrambleKey);
    return bytes;
}

UsageReporter::UsageReporter(const std::string& buildText) : m_shared(std::make_shared<Shared>())
{
    // No lock is needed yet: no task or completion has been given the shared block.
    m_shared->session.buildNumber = ParseBuildNumber(buildText);
    m_shared->session.startTimeStamp = UsageTimeStampNow();
    // Loading must come before SaveLog, which writes m_shared->log plus this session and would
    // otherwise overwrite the earlier sessions. ReportUsage also reads the file before the save is
    // queued, so the text sent does not contain the session just begun.
    if (SB::FileSystem::IsFile(kLogFileName, SB::Location::ProgramData)) {
        LoadLog();
        ReportUsage();
    }
    SaveLog();
}

UsageReporter::~UsageReporter() = default;

void UsageReporter::LoadLog()
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    SB::FileHandle file = SB::FileSystem::OpenFile(kLogFileName, SB::IFile::FILE_READ, SB::Location::ProgramData);
    const std::string text = file.Valid() ? Scramble(file.ReadAsString()) : std::string();
    m_shared->log = Json::Value(Json::objectValue);
    std::string errors;
    Json::Value parsed;
    // Parsing goes into a separate value, so a failure leaves the log as the empty object set
    // above, and the next save replaces the unreadable file. The error text may be empty when the
    // JSON is valid but not an object.
    if (!SB::ParseJson(text, parsed, &errors) || !parsed.isObject()) {
        VXLOG_WARNING("Failed to parse log file: %s", errors.c_str());
        VXLOG_WARNING("Any existing log data has been lost");
        return;
    }
    m_shared->log = parsed;
}

void UsageReporter::ReportUsage()
{
    UrlRequest request;
    request.SetMethod(UrlRequest::kPost);
    request.SetUrl(JoinUrlPath(Online::GetUsageServiceAddress(), "serverApp", "reportUsage"));
    {
        // The lock keeps a save from writing the file while it is read; it is released before
        // Submit, which may run the completion on this thread.
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        SB::FileHandle file = SB::FileSystem::OpenFile(kLogFileName, SB::IFile::FILE_READ, SB::Location::ProgramData);
        request.SetData(file.Valid() ? Scramble(file.ReadAsString()) : std::string());
    }
    request.SetCallback([shared = m_shared](const std::shared_ptr<UrlResponse>& response) {
        if (response->GetResponseCode() != 200)
            return;
        // Memory and file are cleared under one lock. If only the file went, the next save would
        // write the reported sessions back and the next start would send them again.
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->log = Json::Value(Json::objectValue);
        const SB::Path path = UsageLogPath();
        if (!path.empty())
            SB::FileSystem::Delete(path, SB::Location::WorkingDir);
    });
    UrlRequestPool::GetInstance().Submit(std::move(request));
}

void UsageReporter::SaveLog()
{
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        // Reset when the save is queued, not when it is written; otherwise Update would queue
        // another save on each frame until the task had run.
        m_shared->sinceSave = 0.0f;
    }
    // The item writes what the log and the session hold when it runs, so
    // saves that overtake each other still leave the latest figures.
    TaskManager::GetInstance().AddTask([shared = m_shared](std::function<void()>&) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        WriteUsageLogLocked(*shared);
    });
}

void UsageReporter::Update(float seconds)
{
    bool save = false;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->session.runTime += seconds;
        m_shared->sinceSave += seconds;
        // Strictly more than the interval: with steps of 0.5 s the 60th call reaches 30.0 and does
        // nothing, the 61st saves.
        save = m_shared->sinceSave > kSaveIntervalSeconds;
    }
    // Called after the lock is released, because SaveLog takes the same non-recursive mutex and
    // would deadlock.
    if (save)
        SaveLog();
}

void UsageReporter::UpdateLogTime(const std::string& name, float seconds)
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->session.logTimes[name] += seconds;
}

void UsageReporter::LogEvent(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    ++m_shared->session.events[name];
}

float UsageReporter::GetLogTime(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    // find, unlike operator[], adds no entry for an unknown name, so a query cannot put a zero
    // total into the saved log.
    const auto found = m_shared->session.logTimes.find(name);
    return found == m_shared->session.logTimes.end() ? 0.0f : found->second;
}

std::map<std::string, float> UsageReporter::GetLogTimes() const
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->session.logTimes;
}

UsageReporter::Session UsageReporter::GetSession() const
{
    // The copy is made before the lock is released, so its totals and counts belong to the same
    // moment.
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->session;
}
