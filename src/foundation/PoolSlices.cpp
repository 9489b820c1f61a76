#include "foundation/PoolSlices.h"

#include "foundation/TaskManager.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace PoolSlices {

namespace {

// Shared with the helper tasks, which may start after Run has returned.
struct Slices {
    size_t count = 0;
    size_t total = 0;
    // Valid while a slice is left to claim: Run waits for every claimed one.
    const std::function<void(size_t, size_t)>* work = nullptr;
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::mutex mutex;
    std::condition_variable allDone;
    std::exception_ptr failure; // guarded by mutex

    // Claims and runs slices until none is left.
    void RunSome()
    {
        for (;;) {
            const size_t slice = next.fetch_add(1, std::memory_order_relaxed);
            if (slice >= total)
                return;
            try {
                (*work)(count * slice / total, count * (slice + 1) / total);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex);
                if (!failure)
                    failure = std::current_exception();
            }
            if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == total) {
                // Taken so that the notification cannot fall between the
                // waiter's test and its wait.
                { std::lock_guard<std::mutex> lock(mutex); }
                allDone.notify_all();
            }
        }
    }
};

} // namespace

void Run(TaskManager& pool, size_t count, size_t slices, size_t helpers,
         const std::function<void(size_t begin, size_t end)>& work)
{
    if (count == 0)
        return;
    slices = std::clamp<size_t>(slices, 1, count);
    if (slices > 1 && helpers > 0)
        helpers = std::min({helpers, slices - 1, pool.GetThreadIds().size()});
    else
        helpers = 0;
    if (helpers == 0) {
        work(0, count);
        return;
    }

    auto shared = std::make_shared<Slices>();
    shared->count = count;
    shared->total = slices;
    shared->work = &work;
    for (size_t h = 0; h < helpers; ++h)
        pool.AddTask([shared](std::function<void()>&) { shared->RunSome(); });
    shared->RunSome();

    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->allDone.wait(lock, [&] { return shared->done.load(std::memory_order_acquire) == shared->total; });
    if (shared->failure)
        std::rethrow_exception(shared->failure);
}

} // namespace PoolSlices
