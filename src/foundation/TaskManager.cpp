#include "foundation/TaskManager.h"

#include "foundation/Assert.h"
#include "foundation/Log.h"
#include "foundation/Profiler.h"
#include "foundation/SystemInfo.h"
#include "foundation/ThreadId.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

struct TaskManager::Shared {
    struct Worker {
        std::thread thread;
        // Given by the worker once it runs: Start does not wait for each
        // new thread to be scheduled (on a busy machine that wait, one
        // worker after another, was most of a short command's run).
        std::shared_future<uint32_t> id;
    };

    std::mutex m_queueMutex;                  // guards the task list and every wait
    std::condition_variable m_workAvailable;
    std::condition_variable m_idle;
    std::deque<std::unique_ptr<Task>> m_tasks; // guarded by m_queueMutex
    // Workers started by an earlier Start end when this moves on; guarded by
    // m_queueMutex.
    uint64_t m_generation = 0;
    int m_workerCount = 0;                    // guarded by m_queueMutex
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_activeWorkers{0};

    std::mutex m_completionMutex;
    std::deque<std::unique_ptr<Task>> m_completions; // guarded by m_completionMutex
    std::mutex m_callbackMutex;
    std::deque<std::function<void()>> m_callbacks; // guarded by m_callbackMutex

    mutable std::mutex m_workersMutex;
    std::vector<Worker> m_workers; // guarded by m_workersMutex
    // The profiler's name for the workers; empty when they are not shown.
    std::string m_profilerGroup; // guarded by m_workersMutex

    bool IsIdle() const { return m_tasks.empty() && m_activeWorkers.load() == 0; }

    // Registers the workers with the profiler once every one has its id
    // (the last to start does it); nothing while one has not run yet.
    void ShowWorkersIfAllStartedLocked() const
    {
        if (m_profilerGroup.empty() || m_workers.empty())
            return;
        std::vector<uint32_t> ids;
        ids.reserve(m_workers.size());
        for (const Worker& worker : m_workers) {
            if (worker.id.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                return;
            ids.push_back(worker.id.get());
        }
        Profiler::GetInstance().RegisterThreads(m_profilerGroup, ids);
    }
};

namespace {

// The process-wide pool once GetInstance has made it.
std::atomic<TaskManager*> g_processPool{nullptr};

// The pool whose worker the calling thread is, if any.
thread_local const TaskManager::Shared* t_poolWorkerOf = nullptr;

// Runs one piece of posted work; what it throws is logged, never passed on:
// it would end the worker (and the process) or leave the pool's lists locked.
template <typename Function>
bool RunPoolTaskGuarded(const char* what, Function&& function)
{
    try {
        function();
        return true;
    } catch (const std::exception& e) {
        Print(LOG_ERROR, "TaskManager: a %s threw an exception: %s", what, e.what());
    } catch (...) {
        Print(LOG_ERROR, "TaskManager: a %s threw an exception of unknown type", what);
    }
    return false;
}

void PoolWorkerLoop(std::shared_ptr<TaskManager::Shared> shared, uint64_t generation,
                std::promise<uint32_t> started)
{
    using Task = TaskManager::Task;
    TaskManager::Shared& s = *shared;
    t_poolWorkerOf = &s;
    const uint32_t thread = GetCurrentThreadId();
    started.set_value(thread);
    Profiler& profiler = Profiler::GetInstance();
    {
        std::lock_guard<std::mutex> lock(s.m_workersMutex);
        s.ShowWorkersIfAllStartedLocked();
    }

    for (;;) {
        std::unique_ptr<Task> task;
        {
            std::unique_lock<std::mutex> lock(s.m_queueMutex);
            for (;;) {
                if (s.m_stop.load() || s.m_generation != generation)
                    return;
                if (!s.m_tasks.empty()) {
                    task = std::move(s.m_tasks.front());
                    s.m_tasks.pop_front();
                    ++s.m_activeWorkers;
                    break;
                }
                s.m_idle.notify_all();
                s.m_workAvailable.wait(lock);
            }
        }

        profiler.SetThreadBusy(thread, Profiler::THREAD_WORKING);
        const bool finished = RunPoolTaskGuarded("task", [&] { task->m_work(task->m_completion); });
        profiler.SetThreadBusy(thread, Profiler::THREAD_WAITING);

        // The completion is queued, or the task destroyed, before the task
        // stops counting as active: whoever returns from WaitUntilIdle finds
        // every completion in place and every finished task's state released.
        if (finished && task->m_completion && !s.m_stop.load()) {
            std::lock_guard<std::mutex> lock(s.m_completionMutex);
            s.m_completions.push_back(std::move(task));
        } else {
            task.reset();
        }

        int active;
        {
            std::lock_guard<std::mutex> lock(s.m_queueMutex);
            active = --s.m_activeWorkers;
        }
        s.m_idle.notify_all();
        VXASSERT(active >= 0, "PoolWorkerLoop: the active worker count went negative (%d)", active);
    }
}

} // namespace

TaskManager::TaskManager() : TaskManager(DefaultWorkerCount()) {}

TaskManager::TaskManager(int count) : m_shared(std::make_shared<Shared>())
{
    if (count > 0)
        Start(count);
}

TaskManager::~TaskManager()
{
    // The process-wide pool is no longer there to be found at process exit.
    TaskManager* self = this;
    g_processPool.compare_exchange_strong(self, nullptr);
    Stop();
}

TaskManager& TaskManager::GetInstance()
{
    static TaskManager instance;
    static const bool noted = (g_processPool.store(&instance, std::memory_order_release), true);
    (void)noted;
    return instance;
}

TaskManager* TaskManager::FindInstance()
{
    return g_processPool.load(std::memory_order_acquire);
}

int TaskManager::DefaultWorkerCount()
{
    const int usable = GetUsableCpuCount();
    return usable > 1 ? usable - 1 : 1;
}

void TaskManager::Start(int count)
{
    Shared& s = *m_shared;
    {
        // Queued tasks are finished, not dropped, whatever the workers are
        // doing at this instant. A worker restarting its own pool must not
        // wait for itself.
        std::unique_lock<std::mutex> lock(s.m_queueMutex);
        if (t_poolWorkerOf != &s)
            s.m_idle.wait(lock, [&] { return s.IsIdle() || s.m_stop.load() || s.m_workerCount == 0; });
    }
    Stop();

    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(s.m_queueMutex);
        generation = ++s.m_generation;
        s.m_workerCount = count > 0 ? count : 0;
    }
    std::vector<Shared::Worker> workers;
    for (int i = 0; i < count; ++i) {
        std::promise<uint32_t> started;
        std::future<uint32_t> id = started.get_future();
        Shared::Worker worker;
        worker.thread = std::thread(PoolWorkerLoop, m_shared, generation, std::move(started));
        worker.id = id.share();
        workers.push_back(std::move(worker));
    }
    std::lock_guard<std::mutex> lock(s.m_workersMutex);
    s.m_workers = std::move(workers);
    s.ShowWorkersIfAllStartedLocked();
}

void TaskManager::Stop()
{
    Shared& s = *m_shared;
    std::vector<Shared::Worker> workers;
    {
        std::lock_guard<std::mutex> lock(s.m_workersMutex);
        workers.swap(s.m_workers);
    }
    if (workers.empty())
        return;

    // Dropped tasks are destroyed with no lock held: their captured state
    // may post to this pool as it goes (and is dropped, the pool stopping).
    std::deque<std::unique_ptr<Task>> droppedTasks;
    std::deque<std::unique_ptr<Task>> droppedCompletions;
    {
        std::lock_guard<std::mutex> lock(s.m_queueMutex);
        std::lock_guard<std::mutex> completionLock(s.m_completionMutex);
        droppedTasks.swap(s.m_tasks);
        droppedCompletions.swap(s.m_completions);
        s.m_stop.store(true);
        ++s.m_generation;
        s.m_workerCount = 0;
    }
    s.m_workAvailable.notify_all();
    s.m_idle.notify_all();
    droppedTasks.clear();
    droppedCompletions.clear();

    const std::thread::id self = std::this_thread::get_id();
    for (Shared::Worker& worker : workers) {
        if (worker.thread.get_id() == self)
            worker.thread.detach(); // it ends by itself once its task returns
        else
            worker.thread.join();
    }

    {
        std::lock_guard<std::mutex> lock(s.m_queueMutex);
        s.m_stop.store(false);
    }
}

void TaskManager::AddTask(std::unique_ptr<Task> task)
{
    if (!task)
        return;
    Shared& s = *m_shared;
    if (s.m_stop.load())
        return; // the pool is stopping: the task is dropped
    {
        std::lock_guard<std::mutex> lock(s.m_queueMutex);
        s.m_tasks.push_back(std::move(task));
    }
    s.m_workAvailable.notify_one();
}

void TaskManager::AddTask(Task::Work work)
{
    AddTask(std::make_unique<Task>(std::move(work)));
}

void TaskManager::EnqueueTask(std::unique_ptr<Task> task)
{
    AddTask(std::move(task));
}

void TaskManager::ClearQueue()
{
    Shared& s = *m_shared;
    std::deque<std::unique_ptr<Task>> dropped;
    {
        std::lock_guard<std::mutex> lock(s.m_queueMutex);
        dropped.swap(s.m_tasks);
    }
    s.m_workAvailable.notify_all();
    s.m_idle.notify_all();
    // Their captured state may post to this pool as it goes.
    dropped.clear();
}

void TaskManager::AddMainThreadCallback(std::function<void()> callback)
{
    std::lock_guard<std::mutex> lock(m_shared->m_callbackMutex);
    m_shared->m_callbacks.push_back(std::move(callback));
}

void TaskManager::ProcessMainThreadTasks()
{
    const size_t all = std::numeric_limits<size_t>::max();
    RunMainThreadWork(all, all);
}

void TaskManager::RunMainThreadWork(size_t maxCompletions, size_t maxCallbacks)
{
    // Entries are taken one at a time and run with no lock held, so that they
    // may post further completions, callbacks or tasks to this pool.
    Shared& s = *m_shared;
    size_t count;
    {
        std::lock_guard<std::mutex> lock(s.m_completionMutex);
        count = std::min(maxCompletions, s.m_completions.size());
    }
    for (size_t i = 0; i < count; ++i) {
        std::unique_ptr<Task> task;
        {
            std::lock_guard<std::mutex> lock(s.m_completionMutex);
            if (s.m_completions.empty())
                break; // Stop dropped them
            task = std::move(s.m_completions.front());
            s.m_completions.pop_front();
        }
        RunPoolTaskGuarded("completion", [&] { task->m_completion(); });
        task.reset();
    }

    {
        std::lock_guard<std::mutex> lock(s.m_callbackMutex);
        count = std::min(maxCallbacks, s.m_callbacks.size());
    }
    for (size_t i = 0; i < count; ++i) {
        std::function<void()> callback;
        {
            std::lock_guard<std::mutex> lock(s.m_callbackMutex);
            if (s.m_callbacks.empty())
                break;
            callback = std::move(s.m_callbacks.front());
            s.m_callbacks.pop_front();
        }
        RunPoolTaskGuarded("main-thread callback", [&] { callback(); });
    }
}

void TaskManager::WaitUntilIdle()
{
    Shared& s = *m_shared;
    if (t_poolWorkerOf == &s) {
        VXASSERT(t_poolWorkerOf != &s, "WaitUntilIdle: called from one of the pool's own workers");
        return;
    }
    std::unique_lock<std::mutex> lock(s.m_queueMutex);
    s.m_idle.wait(lock, [&] { return s.IsIdle() || s.m_stop.load() || s.m_workerCount == 0; });
}

bool TaskManager::WaitUntilIdle(std::chrono::milliseconds timeout)
{
    Shared& s = *m_shared;
    if (t_poolWorkerOf == &s) {
        VXASSERT(t_poolWorkerOf != &s, "WaitUntilIdle: called from one of the pool's own workers");
        return false;
    }
    std::unique_lock<std::mutex> lock(s.m_queueMutex);
    return s.m_idle.wait_for(lock, timeout,
                             [&] { return s.IsIdle() || s.m_stop.load() || s.m_workerCount == 0; });
}

int TaskManager::GetWorkerCount() const
{
    std::lock_guard<std::mutex> lock(m_shared->m_workersMutex);
    return static_cast<int>(m_shared->m_workers.size());
}

void TaskManager::ShowInProfiler(const std::string& group)
{
    std::lock_guard<std::mutex> lock(m_shared->m_workersMutex);
    m_shared->m_profilerGroup = group;
    m_shared->ShowWorkersIfAllStartedLocked();
}

std::vector<uint32_t> TaskManager::GetThreadIds() const
{
    std::lock_guard<std::mutex> lock(m_shared->m_workersMutex);
    std::vector<uint32_t> ids;
    ids.reserve(m_shared->m_workers.size());
    for (const Shared::Worker& worker : m_shared->m_workers)
        ids.push_back(worker.id.get());
    return ids;
}
