#include "foundation/SerialTaskQueue.h"

#include "foundation/Assert.h"
#include "foundation/Log.h"
#include "foundation/Profiler.h"
#include "foundation/ThreadId.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <string>
#include <thread>

struct SerialTaskQueue::Shared {
    std::mutex m_queueMutex; // guards the queue, the worker and every wait
    std::condition_variable m_workAvailable;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_queue; // guarded by m_queueMutex
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_busy{false};
    bool m_hasWorker = false; // guarded by m_queueMutex

    std::thread m_worker; // touched by the owner only (constructor, Stop)
    // Given by the worker once it runs: the constructor does not wait for
    // the new thread to be scheduled. Set by the constructor only.
    std::shared_future<uint32_t> m_workerId;
    // The profiler's name for the worker; empty when it is not shown.
    std::string m_profilerGroup; // guarded by m_queueMutex

    bool IsIdle() const { return m_queue.empty() && !m_busy.load(); }

    // Registers the worker with the profiler once it has its id.
    void ShowWorkerIfStartedLocked() const
    {
        if (m_profilerGroup.empty() || !m_hasWorker || !m_workerId.valid() ||
            m_workerId.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return;
        Profiler::GetInstance().RegisterThreads(m_profilerGroup, {m_workerId.get()});
    }
};

namespace {

thread_local const SerialTaskQueue::Shared* t_serialWorkerOf = nullptr;

// What a callable throws is logged, never passed on: it would end the worker
// and with it the process.
template <typename Function>
void RunSerialTaskGuarded(const char* what, Function&& function)
{
    try {
        function();
    } catch (const std::exception& e) {
        Print(LOG_ERROR, "SerialTaskQueue: a %s threw an exception: %s", what, e.what());
    } catch (...) {
        Print(LOG_ERROR, "SerialTaskQueue: a %s threw an exception of unknown type", what);
    }
}

void SerialWorkerLoop(std::shared_ptr<SerialTaskQueue::Shared> shared, std::promise<uint32_t> started)
{
    SerialTaskQueue::Shared& s = *shared;
    t_serialWorkerOf = &s;
    const uint32_t thread = GetCurrentThreadId();
    started.set_value(thread);
    Profiler& profiler = Profiler::GetInstance();
    {
        std::lock_guard<std::mutex> lock(s.m_queueMutex);
        s.ShowWorkerIfStartedLocked();
    }

    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(s.m_queueMutex);
            for (;;) {
                if (s.m_stop.load())
                    return;
                if (!s.m_queue.empty()) {
                    task = std::move(s.m_queue.front());
                    s.m_queue.pop_front();
                    s.m_busy.store(true);
                    break;
                }
                s.m_idle.notify_all();
                s.m_workAvailable.wait(lock);
            }
        }

        profiler.SetThreadBusy(thread, Profiler::THREAD_WORKING);
        // Destroyed here, before the queue counts as idle, so that whoever
        // returns from WaitUntilIdle finds what it captured released.
        RunSerialTaskGuarded("task", [&] { task(); });
        task = nullptr;
        profiler.SetThreadBusy(thread, Profiler::THREAD_WAITING);

        {
            std::lock_guard<std::mutex> lock(s.m_queueMutex);
            s.m_busy.store(false);
        }
        s.m_idle.notify_all();
    }
}

} // namespace

SerialTaskQueue::SerialTaskQueue() : m_shared(std::make_shared<Shared>())
{
    std::promise<uint32_t> started;
    std::future<uint32_t> id = started.get_future();
    m_shared->m_worker = std::thread(SerialWorkerLoop, m_shared, std::move(started));
    // Under the lock: the worker may already look at it.
    std::lock_guard<std::mutex> lock(m_shared->m_queueMutex);
    m_shared->m_workerId = id.share();
    m_shared->m_hasWorker = true;
}

SerialTaskQueue::~SerialTaskQueue()
{
    Stop();
}

void SerialTaskQueue::AddTask(std::function<void()> task)
{
    Shared& s = *m_shared;
    if (s.m_stop.load())
        return; // the queue is stopping: the task is dropped
    {
        std::lock_guard<std::mutex> lock(s.m_queueMutex);
        s.m_queue.push_back(std::move(task));
    }
    s.m_workAvailable.notify_one();
}

void SerialTaskQueue::WaitUntilIdle()
{
    Shared& s = *m_shared;
    if (t_serialWorkerOf == &s) {
        VXASSERT(t_serialWorkerOf != &s, "WaitUntilIdle: called from the queue's own worker");
        return;
    }
    std::unique_lock<std::mutex> lock(s.m_queueMutex);
    s.m_idle.wait(lock, [&] { return s.IsIdle() || s.m_stop.load() || !s.m_hasWorker; });
}

bool SerialTaskQueue::WaitUntilIdle(std::chrono::milliseconds timeout)
{
    Shared& s = *m_shared;
    if (t_serialWorkerOf == &s) {
        VXASSERT(t_serialWorkerOf != &s, "WaitUntilIdle: called from the queue's own worker");
        return false;
    }
    std::unique_lock<std::mutex> lock(s.m_queueMutex);
    return s.m_idle.wait_for(lock, timeout,
                             [&] { return s.IsIdle() || s.m_stop.load() || !s.m_hasWorker; });
}

void SerialTaskQueue::ShowInProfiler(const std::string& group)
{
    std::lock_guard<std::mutex> lock(m_shared->m_queueMutex);
    m_shared->m_profilerGroup = group;
    m_shared->ShowWorkerIfStartedLocked();
}

std::vector<uint32_t> SerialTaskQueue::GetThreadIds() const
{
    std::lock_guard<std::mutex> lock(m_shared->m_queueMutex);
    if (!m_shared->m_hasWorker)
        return {};
    return {m_shared->m_workerId.get()};
}

void SerialTaskQueue::Stop()
{
    Shared& s = *m_shared;
    if (!s.m_worker.joinable())
        return;

    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(s.m_queueMutex);
        dropped.swap(s.m_queue);
        s.m_stop.store(true);
        s.m_hasWorker = false;
    }
    s.m_workAvailable.notify_all();
    s.m_idle.notify_all();
    // Destroyed with no lock held: what they captured may add to this queue.
    dropped.clear();

    if (s.m_worker.get_id() == std::this_thread::get_id()) {
        // Stopped from its own callable: the worker ends once that returns.
        // The stop flag stays set for it to see (and tasks added meanwhile
        // are dropped).
        s.m_worker.detach();
    } else {
        s.m_worker.join();
        std::lock_guard<std::mutex> lock(s.m_queueMutex);
        s.m_stop.store(false);
    }
}
