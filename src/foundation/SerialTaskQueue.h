// One worker thread that runs callables strictly in the order they were
// added; the project store's ordered file operations go through one.
//
// Failures: an exception escaping a callable is caught and logged, and the
// queue goes on with the next one.
//
// Ownership: the queue owns the queued callables; Stop and the destructor
// drop those that have not started. The queue may be destroyed from its own
// worker (by a callable holding the last reference to the queue's owner):
// the worker is then let go and ends after that callable.
//
// Thread safety: AddTask, WaitUntilIdle, GetThreadIds and ShowInProfiler may
// be called from any thread, AddTask also from the queue's own callables; Stop by the owner.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class SerialTaskQueue {
public:
    // Starts the worker.
    SerialTaskQueue();
    ~SerialTaskQueue();
    SerialTaskQueue(const SerialTaskQueue&) = delete;
    SerialTaskQueue& operator=(const SerialTaskQueue&) = delete;

    // Queues a callable behind those already queued. Dropped while Stop runs;
    // after Stop it is kept but never runs (the queue has no worker).
    void AddTask(std::function<void()> task);

    // Blocks until the queue is empty and nothing runs. Returns at once when
    // there is no worker (after Stop) and when called from the worker itself
    // (an assertion: it would wait for itself).
    void WaitUntilIdle();
    // The same, giving up after timeout; false when the timeout passed first.
    bool WaitUntilIdle(std::chrono::milliseconds timeout);

    // The worker's thread id (waiting for a worker that has not run yet to
    // give it); empty after Stop.
    std::vector<uint32_t> GetThreadIds() const;
    // Shows the worker in the profiler's thread table as `group`
    // (Profiler::RegisterThreads): now when it has its thread id, else as
    // soon as it runs. Does not wait for it.
    void ShowInProfiler(const std::string& group);

    // Drops the callables that have not started, waits for the running one
    // and ends the worker for good.
    void Stop();

    struct Shared;

private:
    // The worker holds it too, so that it can outlive the queue (see above).
    std::shared_ptr<Shared> m_shared;
};
