// The process-wide record of what the engine's threads and memory budget are
// doing, kept for the diagnostic profiler display.
//
// Worker pools register their threads under a group name and report, around
// each task, whether a thread is waiting, working or throttled (waiting for
// the memory budget); memory budgets report the bytes they have reserved and
// their limit. The display reads consistent snapshots of these records.
//
// The window itself (GLFW, OpenGL, Dear ImGui) belongs to the application
// core, which registers it as the ProfilerWindowHost; Open and Close reach it
// through that interface and do nothing (logged) without one.
//
// Ownership: one instance, created on first use and kept to the end of the
// process (so that threads still running during shutdown can report).
// Thread safety: every member may be called from any thread, except Open and
// Close, which belong to the thread that polls the window system (see
// ProfilerWindowHost). The thread records and the process-wide log share one
// lock (ProfilerLog::GetProcessLock): TakeSnapshot copies all of them under a
// single acquisition.
#pragma once

#include "foundation/ProfilerLog.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace SB {
class FileHandle;
}

// The profiler's window, implemented above the foundation.
class ProfilerWindowHost {
public:
    virtual ~ProfilerWindowHost() = default;
    // Opens the window; an open one is closed and opened anew.
    virtual void Open() = 0;
    // Closes the window and waits for its thread; nothing when closed.
    // Throws std::system_error (resource_deadlock_would_occur) when called
    // from the window's own thread.
    virtual void Close() = 0;
};

class Profiler {
public:
    enum ThreadState : uint8_t {
        THREAD_WAITING = 0,
        THREAD_WORKING = 1,
        THREAD_THROTTLED = 2, // waiting for the memory budget
    };

    static Profiler& GetInstance();

    Profiler(const Profiler&) = delete;
    Profiler& operator=(const Profiler&) = delete;

    // Replaces the group's thread list and marks every listed thread waiting.
    void RegisterThreads(const std::string& groupName, const std::vector<uint32_t>& threadIds);
    // Stores a thread's state (a ThreadState value), adding the thread if new.
    void SetThreadBusy(uint32_t threadId, uint8_t state);
    // The bytes the memory budget has reserved.
    void SetReservedRam(uint64_t bytes);
    // The memory budget's limit in bytes.
    void SetCacheLimit(uint64_t bytes);

    // What the window shows, copied under the one lock.
    struct Snapshot {
        std::map<std::string, std::vector<uint32_t>> threadGroups;
        std::map<uint32_t, uint8_t> threadStates;
        uint64_t reservedMemory = 0;
        uint64_t reservedCacheSize = 0;
        ProfilerLog::Copy log; // brought up to date, not copied whole
    };
    // Refreshes `snapshot` in place. A thread of a group that has no state
    // yet is entered as waiting, in the snapshot and in the records.
    void TakeSnapshot(Snapshot& snapshot);

    // The window; null removes it. Replacing an open window closes it.
    void SetWindowHost(std::shared_ptr<ProfilerWindowHost> host);
    void Open();
    void Close();

    // Snapshots for the display.
    std::map<std::string, std::vector<uint32_t>> GetThreadGroups() const;
    std::map<uint32_t, uint8_t> GetThreadStates() const;
    // A thread's state; waiting for a thread never reported.
    uint8_t GetThreadState(uint32_t threadId) const;
    uint64_t GetReservedMemory() const { return m_reservedMemory.load(std::memory_order_relaxed); }
    uint64_t GetReservedCacheSize() const { return m_reservedCacheSize.load(std::memory_order_relaxed); }

    // Writes the in-application log (the whole ProfilerLog text), scrambled
    // with the profiler log key, at offset 0 of `file` with one Write. Reports
    // no failure: a crash report must go on without it.
    void WriteLogDump(SB::FileHandle file);

    // The name the display gives a state: "Waiting", "Working", "Throttled";
    // "" for any other value.
    static const char* GetThreadStateName(uint8_t state);

private:
    Profiler() = default;

    std::timed_mutex& m_mutex = ProfilerLog::GetProcessLock();
    std::map<std::string, std::vector<uint32_t>> m_threadGroups; // guarded by m_mutex
    std::map<uint32_t, uint8_t> m_threadStates;                  // guarded by m_mutex
    std::atomic<uint64_t> m_reservedMemory{0};
    std::atomic<uint64_t> m_reservedCacheSize{0};
    std::mutex m_hostMutex;
    std::shared_ptr<ProfilerWindowHost> m_host; // guarded by m_hostMutex
};
