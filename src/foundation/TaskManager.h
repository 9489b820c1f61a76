// A pool of worker threads taking tasks from one first-in, first-out list.
//
// A task's work runs on a worker and may leave behind a completion, which the
// pool keeps until its owner calls ProcessMainThreadTasks on the application
// thread (once per frame); AddMainThreadCallback queues a plain callable for
// the same moment. TaskManager::GetInstance is the process-wide pool for small
// jobs; owners that need workers of their own construct private pools.
//
// Failures: an exception escaping a work, a completion or a callback is
// caught and logged; the pool goes on with the next entry (a task whose work
// threw is dropped without its completion).
//
// Ownership: the pool owns every queued task and callback; Stop and the
// destructor drop those that have not run. The pool may be destroyed from one
// of its own workers (say by a task that holds the last reference to the
// pool's owner): that worker is then let go and ends after its task.
//
// Thread safety: AddTask, EnqueueTask, AddMainThreadCallback, WaitUntilIdle,
// GetThreadIds, GetWorkerCount and ShowInProfiler may be called from any
// thread, also from tasks and
// completions of the same pool. ProcessMainThreadTasks is called by the owner
// on its application thread; Start and Stop by the owner.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TaskManager {
public:
    struct Task {
        // The work gets the task's completion and may assign it; a non-empty
        // completion runs later in ProcessMainThreadTasks.
        using Work = std::function<void(std::function<void()>& completion)>;

        explicit Task(Work work) : m_work(std::move(work)) {}

        Work m_work;
        std::function<void()> m_completion;
    };

    // Starts DefaultWorkerCount() workers.
    TaskManager();
    // Starts `count` workers (none when count <= 0: tasks then wait for a
    // Start).
    explicit TaskManager(int count);
    virtual ~TaskManager();
    TaskManager(const TaskManager&) = delete;
    TaskManager& operator=(const TaskManager&) = delete;

    // The process-wide pool, created on first use, stopped at process exit.
    static TaskManager& GetInstance();
    // The process-wide pool when something has asked for it, else null; it
    // is not created here (for checks that must not start its workers).
    static TaskManager* FindInstance();
    // The CPUs this process may use (GetUsableCpuCount: its affinity mask
    // and cgroup quota) minus one, at least one.
    static int DefaultWorkerCount();

    // Lets the queued and running tasks finish, then restarts with count workers (none
    // when count <= 0: tasks then wait in the list until a later Start).
    void Start(int count);
    // Drops the tasks that have not started and the completions that have not
    // run, waits for the running tasks and ends the workers. Does nothing to a
    // pool without workers. The pool can be started again.
    void Stop();

    // Queues a task; the pool owns it from now on.
    void AddTask(std::unique_ptr<Task> task);
    void AddTask(Task::Work work);
    // Same as AddTask.
    void EnqueueTask(std::unique_ptr<Task> task);
    // Drops every queued task no worker has taken yet (destroyed unrun, with
    // no lock held) and wakes the threads waiting on the pool; running tasks
    // and queued completions are not affected.
    void ClearQueue();

    // Queues a callable for the next ProcessMainThreadTasks; wakes no worker.
    void AddMainThreadCallback(std::function<void()> callback);

    // Runs the queued completions, then the queued callbacks, in order, on
    // the calling thread, with no lock held: they may post to this pool.
    // Entries added to a list while that list is being run wait for the next
    // call, so an entry that posts itself again cannot keep the call going.
    virtual void ProcessMainThreadTasks();

    // Blocks until no task is queued or running. Returns at once when the
    // pool has no workers (nothing would ever run the queued tasks) and when
    // called from one of the pool's own workers (it would wait for itself;
    // an assertion).
    void WaitUntilIdle();
    // The same, giving up after timeout; false when the timeout passed first.
    bool WaitUntilIdle(std::chrono::milliseconds timeout);

    // The workers' thread ids, in the order they were started; waits for
    // workers that have not run yet to give theirs.
    std::vector<uint32_t> GetThreadIds() const;
    // The number of workers, without waiting for any.
    int GetWorkerCount() const;
    // Shows the workers in the profiler's thread table as `group`, now and
    // after every later Start. Does not wait for new workers to run: the
    // group is registered (Profiler::RegisterThreads) as soon as every
    // worker has its thread id, by the last of them to start.
    void ShowInProfiler(const std::string& group);

    struct Shared;

protected:
    // Runs at most maxCompletions completions, then at most maxCallbacks
    // callbacks, each list limited to what it held when its turn came.
    void RunMainThreadWork(size_t maxCompletions, size_t maxCallbacks);

private:
    // The lists, locks and workers; the workers hold it too, so a worker that
    // outlives the pool (see above) still has what it touches.
    std::shared_ptr<Shared> m_shared;
};
