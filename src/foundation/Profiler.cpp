/*
 * Collects thread states and memory figures from the threads that report them and hands out copies
 * for display. Thread groups and states live in two maps under the process lock shared with the
 * log, while the two memory figures are relaxed atomics outside it. TakeSnapshot gathers both
 * kinds together with the log's changes. The window host has a mutex of its own, held just long
 * enough to copy or swap the pointer, so host calls run with neither lock held.
 */
#include "foundation/Profiler.h"

#include "foundation/FileHandle.h"
#include "foundation/KeptForever.h"
#include "foundation/Log.h"

#include <utility>

Profiler& Profiler::GetInstance()
{
    // Never destroyed: pools owned by other statics report from their workers
    // while those statics are torn down at exit.
    static Profiler* const instance = SB::KeptForever(new Profiler());
    return *instance;
}

// Threads left out of a new list keep their entry in m_threadStates, and a listed thread goes back
// to waiting even if it had reported work.
void Profiler::RegisterThreads(const std::string& groupName, const std::vector<uint32_t>& threadIds)
{
    std::lock_guard<std::timed_mutex> lock(m_mutex);
    m_threadGroups[groupName] = threadIds;
    for (uint32_t id : threadIds)
        m_threadStates[id] = THREAD_WAITING;
}

void Profiler::SetThreadBusy(uint32_t threadId, uint8_t state)
{
    std::lock_guard<std::timed_mutex> lock(m_mutex);
    m_threadStates[threadId] = state;
}

void Profiler::SetReservedRam(uint64_t bytes)
{
    m_reservedMemory.store(bytes, std::memory_order_relaxed);
}

void Profiler::SetCacheLimit(uint64_t bytes)
{
    m_reservedCacheSize.store(bytes, std::memory_order_relaxed);
}

std::map<std::string, std::vector<uint32_t>> Profiler::GetThreadGroups() const
{
    std::lock_guard<std::timed_mutex> lock(m_mutex);
    return m_threadGroups;
}

std::map<uint32_t, uint8_t> Profiler::GetThreadStates() const
{
    std::lock_guard<std::timed_mutex> lock(m_mutex);
    return m_threadStates;
}

uint8_t Profiler::GetThreadState(uint32_t threadId) const
{
    std::lock_guard<std::timed_mutex> lock(m_mutex);
    auto it = m_threadStates.find(threadId);
    return it == m_threadStates.end() ? uint8_t(THREAD_WAITING) : it->second;
}

void Profiler::TakeSnapshot(Snapshot& snapshot)
{
    std::lock_guard<std::timed_mutex> lock(m_mutex);
    for (const auto& [name, ids] : m_threadGroups)
        for (uint32_t id : ids)
            m_threadStates.emplace(id, uint8_t(THREAD_WAITING));
    snapshot.threadGroups = m_threadGroups;
    snapshot.threadStates = m_threadStates;
    snapshot.reservedMemory = GetReservedMemory();
    snapshot.reservedCacheSize = GetReservedCacheSize();
    // m_mutex is the process lock that this log also uses, and a timed_mutex is not recursive, so
    // calling UpdateCopy here would deadlock.
    ProfilerLog::GetInstance().UpdateCopyLocked(snapshot.log);
}

void Profiler::SetWindowHost(std::shared_ptr<ProfilerWindowHost> host)
{
    std::shared_ptr<ProfilerWindowHost> previous;
    {
        std::lock_guard<std::mutex> lock(m_hostMutex);
        previous = std::exchange(m_host, std::move(host));
    }
    // Close can wait for the window's thread, so it runs after m_hostMutex is released.
    if (previous)
        previous->Close();
}

void Profiler::Open()
{
    // The local shared_ptr keeps the host alive if SetWindowHost replaces it during the call.
    std::shared_ptr<ProfilerWindowHost> host;
    {
        std::lock_guard<std::mutex> lock(m_hostMutex);
        host = m_host;
    }
    if (!host) {
        Print(LOG_INFO, "The profiler window was asked for, but this run has no window system.");
        return;
    }
    host->Open();
}

void Profiler::Close()
{
    std::shared_ptr<ProfilerWindowHost> host;
    {
        std::lock_guard<std::mutex> lock(m_hostMutex);
        host = m_host;
    }
    if (host)
        host->Close();
}

const char* Profiler::GetThreadStateName(uint8_t state)
{
    switch (state) {
    case THREAD_WAITING: return "Waiting";
    case THREAD_WORKING: return "Working";
    case THREAD_THROTTLED: return "Throttled";
    default: return "";
    }
}

void Profiler::WriteLogDump(SB::FileHandle file)
{
    ProfilerLog::GetInstance().WriteScrambled(std::move(file));
}
