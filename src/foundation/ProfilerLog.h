// The in-application log: the text of every message the engine logs, kept in
// memory for the profiler's log view and for the scrambled copy that the
// crash handler writes next to a crash dump.
//
// ProfilerLog::Append is the initial value of the host logging hook
// (LoggingFunc in Log.h), so every message lands here until the host installs
// a hook of its own.
//
// A long session logs a lot, so the text is capped (16 MiB for the
// process-wide log): when an append takes it past the cap, the oldest whole
// lines are dropped until at most three quarters of the cap remain. Trimming
// to three quarters rather than to the cap keeps the cost of moving the text
// rare. A single unfinished line longer than that keeps only its end.
//
// Ownership: the process-wide log is created on first use and never destroyed,
// because threads still log while other statics are torn down at exit. Tests
// may create logs of their own.
// Thread safety: every member may be called from any thread. The process-wide
// log shares one lock with the Profiler's thread records (GetProcessLock), so
// that the profiler window takes its copies of both under one acquisition;
// a log made by a test has a lock of its own. A thread that died while
// holding the lock (a crash) must not block the crash report for ever, so
// appends and writes wait for the lock at most a few seconds and then give
// up.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace SB {
class FileHandle;
}

class ProfilerLog {
public:
    // The cap of the process-wide log, in bytes.
    static constexpr size_t kDefaultCapacity = size_t(16) << 20;
    // How long an append or a write waits for a lock held by another thread.
    static constexpr std::chrono::seconds kLockTimeout{2};

    // `capacity` must lie between 4 and INT32_MAX (line ends are 32-bit).
    explicit ProfilerLog(size_t capacity = kDefaultCapacity);
    ProfilerLog(const ProfilerLog&) = delete;
    ProfilerLog& operator=(const ProfilerLog&) = delete;

    static ProfilerLog& GetInstance();
    // The one lock over the process-wide log and the Profiler's records.
    static std::timed_mutex& GetProcessLock();

    // A reader's own copy of the text, brought up to date by UpdateCopy with
    // only what changed since: the window redraws every frame, and copying a
    // log of many megabytes each time would hold every logging thread up.
    struct Copy {
        std::string text;
        std::vector<int32_t> lineEnds; // offsets of each '\n' in text
        uint64_t start = 0;            // how many bytes the log had dropped before text[0]
        uint64_t clears = UINT64_MAX;  // the log's Clear count the copy follows
    };

    // Formats and appends to the process-wide log. Has the signature of the
    // host logging hook, whose initial value it is.
    static void Append(const char* format, va_list arguments);

    // Formats and appends to this log.
    void AppendFormatted(const char* format, va_list arguments);
    void AppendText(std::string_view text);

    // Snapshots for the view.
    std::string GetText() const;
    // The offset of every '\n' in GetText(), in order.
    std::vector<int32_t> GetLineEnds() const;
    size_t GetSize() const;
    size_t GetCapacity() const { return m_capacity; }

    // Brings `copy` up to date with the log's text and line ends.
    void UpdateCopy(Copy& copy) const;

    // Empties the text and the line list.
    void Clear();
    // True once after each append: the view then scrolls to the end.
    bool TakeScrollToBottom() { return m_scrollToBottom.exchange(false); }

    // Writes the whole text, scrambled with the profiler log key
    // (ProfilerLogKey.h), at offset 0 of `file` with one Write. Nothing is
    // written to a handle without a stream or to an empty log, nor when the
    // lock cannot be had within kLockTimeout.
    void WriteScrambled(SB::FileHandle file) const;

private:
    friend class Profiler;
    ProfilerLog(size_t capacity, std::timed_mutex& lock);
    // UpdateCopy with m_mutex already held.
    void UpdateCopyLocked(Copy& copy) const;
    // Drops the oldest whole lines until at most three quarters of the
    // capacity remain. Requires m_mutex.
    void Trim();

    const size_t m_capacity;
    std::timed_mutex m_ownMutex;      // the lock of a log made by a test
    std::timed_mutex& m_mutex;        // m_ownMutex or the process lock
    std::string m_text;               // guarded by m_mutex
    std::vector<int32_t> m_lineEnds;  // guarded by m_mutex
    uint64_t m_dropped = 0;           // bytes trimmed off the front so far; guarded by m_mutex
    uint64_t m_clears = 0;            // Clear calls so far; guarded by m_mutex
    std::atomic<bool> m_scrollToBottom{false};
};
