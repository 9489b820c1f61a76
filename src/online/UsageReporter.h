// UsageReporter: the local usage log of the program's sessions and its
// report to the usage service (the "usageServiceAddress" setting).
//
// The current session (build, start time, running time, seconds per named
// activity, counts of named events) is saved with the earlier sessions in
// "metrics.json" in the program-data folder: at construction and then every
// 30 seconds of running time, on a TaskManager worker, through
// SB::SaveFileSafely so that a crash during a save leaves the old or the new
// log whole. The file is scrambled (XorScrambleWithString with kScrambleKey)
// styled JSON: {"sessions": [{"build", "timestamp", "runtime", "logtimes",
// "events"}, ...]}, oldest first. A save writes the earlier sessions plus
// the current one, so the current session stands once in the file with its
// latest figures.
//
// At construction a log left by earlier sessions is read and its text sent
// once to "reportUsage"; when the service answers 200 the earlier sessions
// are dropped and the file deleted, and the next save holds the current
// session only. Any other answer leaves the file for the next start.
//
// Ownership: the application owns the one reporter and hands it to the tool
// chain. The report's completion and the save items share the log with the
// reporter, so they may end after it.
//
// Thread safety: every member may be called from any thread; one mutex
// guards the session, the log and the file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class UsageReporter {
public:
    static constexpr const char* kLogFileName = "metrics.json";
    static constexpr const char* kScrambleKey = "Hv3Qx7Tn";
    // Seconds of running time between two saves.
    static constexpr float kSaveIntervalSeconds = 30.0f;

    struct Session {
        // -1 for a "local" build.
        int32_t buildNumber = 0;
        // Seconds the application has been updated so far.
        float runTime = 0.0f;
        // UTC, "%Y-%m-%dT%TZ".
        std::string startTimeStamp;
        std::map<std::string, float> logTimes;
        std::map<std::string, int32_t> events;
    };

    // Starts the session of the build text ("local" or a text whose leading
    // digits are the build number), reports an earlier log and saves once.
    explicit UsageReporter(const std::string& buildText);
    ~UsageReporter();

    UsageReporter(const UsageReporter&) = delete;
    UsageReporter& operator=(const UsageReporter&) = delete;

    // The frame's seconds: adds them to the running time and saves once more
    // than kSaveIntervalSeconds have passed since the last save.
    void Update(float seconds);
    // Adds the seconds to the activity's total, starting a new total for a
    // new name.
    void UpdateLogTime(const std::string& name, float seconds);
    // Counts one more of the event.
    void LogEvent(const std::string& name);

    // 0 for a name never logged.
    float GetLogTime(const std::string& name) const;
    std::map<std::string, float> GetLogTimes() const;
    // A copy of the current session.
    Session GetSession() const;

    // Queues a save of the log with the current session.
    void SaveLog();

    // The build number of a build text: -1 for "local", else its leading
    // decimal digits (0 when there are none, capped at the int32 range).
    static int32_t ParseBuildNumber(const std::string& buildText);
    // Scrambles or unscrambles a log file's bytes.
    static std::string Scramble(std::string bytes);

    struct Shared;

private:
    // Reads the earlier sessions from the file.
    void LoadLog();
    // Sends the file's text to the service without waiting.
    void ReportUsage();

    std::shared_ptr<Shared> m_shared;
};
