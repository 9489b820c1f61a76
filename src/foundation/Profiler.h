// The process-wide record of what the engine's threads and memory budget are
// doing, kept for the diagnostic profiler display.
//
// Worker pools register their threads under a group name and report, around
// each task, whether a thread is waiting, working or throttled (waiting for
// the memory budget); memory budgets report the bytes they have reserved and
// their limit. The display reads consistent snapshots of these records.
//
// Ownership: one instance, created on first use and kept to the end of the
// process (so that threads still running during shutdown can report).
// Thread safety: every member may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace SB {
class FileHandle;
}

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
    void SetReservedMemory(uint64_t bytes);
    // The memory budget's limit in bytes.
    void SetReservedCacheSize(uint64_t bytes);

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

    mutable std::mutex m_mutex;
    std::map<std::string, std::vector<uint32_t>> m_threadGroups; // guarded by m_mutex
    std::map<uint32_t, uint8_t> m_threadStates;                  // guarded by m_mutex
    std::atomic<uint64_t> m_reservedMemory{0};
    std::atomic<uint64_t> m_reservedCacheSize{0};
};
