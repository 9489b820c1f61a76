// UrlRequestPool: runs the web requests of the whole program (UrlRequest) on
// a fixed set of worker threads, each with a connection of its own
// (UrlConnection). Requests are served first in, first out; every submitted
// request gets exactly one completion, in success or failure, on a worker:
// also those still queued or running when the pool shuts down, which
// complete as failures (status 0), so that no waiting caller waits for ever.
//
// The application starts the process's pool (GetInstance) with two workers
// before it builds its core; requests submitted before Start wait in the
// queue. Tests and benchmarks may make pools of their own.
//
// Ownership: the process's pool is never destroyed (its idle workers end
// with the process; a host that unloads the engine calls Shutdown first); a
// pool made directly is its maker's and shuts down when destroyed. A pool
// holds a CurlInstance for its whole life.
//
// Thread safety: Submit from any thread, a completion callback included (a
// completion must not wait for a request it submits: that can block every
// worker). Start and Shutdown from one thread.
#pragma once

#include "online/CurlInstance.h"
#include "online/UrlConnection.h"
#include "online/UrlRequest.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class UrlRequestPool {
public:
    // The process's pool, made on first use (thread-safe).
    static UrlRequestPool& GetInstance();

    UrlRequestPool();
    // Shutdown.
    ~UrlRequestPool();

    UrlRequestPool(const UrlRequestPool&) = delete;
    UrlRequestPool& operator=(const UrlRequestPool&) = delete;

    // Starts `count` workers, worker i on connection i made from `settings`,
    // and returns when all have started. A second call is ignored with a
    // warning.
    void Start(int32_t count, const UrlConnectionSettings& settings);
    // Starts the process's pool as the application does at start-up: two
    // workers, the default UrlConnectionSettings, the transport's trace as
    // the setting "traceWebRequests" says and the total limit of a request
    // as "webRequestTimeLimitSeconds" does. A pool that runs already is left
    // as it is.
    static UrlRequestPool& StartForApplication();
    static constexpr int32_t kApplicationWorkers = 2;

    // Queues the request and returns its response (status 1) at once. After
    // Shutdown the request completes at once as a failure, on the caller.
    std::shared_ptr<UrlResponse> Submit(UrlRequest request);
    // Cancels the running transfers, stops and joins the workers, and
    // completes every request still queued as a failure. Idempotent.
    void Shutdown();

    bool IsStarted() const { return m_started; }
    // Whether Shutdown has begun (any thread): a caller that would retry
    // a failed request stops instead.
    bool IsShutDown() const { return m_stop.load(); }
    int32_t GetWorkerCount() const { return static_cast<int32_t>(m_workers.size()); }
    // What Start was given.
    const UrlConnectionSettings& GetSettings() const { return m_settings; }

private:
    struct UrlJob {
        UrlRequest request;
        std::shared_ptr<UrlResponse> response;
    };

    void WorkerLoop(size_t index);
    // The next job, or none once the pool stops.
    std::optional<UrlJob> WaitForJob();
    // Marks the job failed and runs its completion.
    static void CompleteFailed(UrlJob& job);

    CurlInstance m_curl;
    std::atomic<bool> m_stop{false};
    bool m_started = false;
    bool m_shutDown = false;
    UrlConnectionSettings m_settings;
    std::vector<std::unique_ptr<UrlConnection>> m_connections;
    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<UrlJob> m_queue; // guarded by m_mutex
};
