#include "online/UrlRequestPool.h"

#include "online/ServiceAddresses.h"

#include "foundation/ConfigManager.h"
#include "foundation/KeptForever.h"
#include "foundation/Log.h"

UrlRequestPool& UrlRequestPool::GetInstance()
{
    // Never destroyed: a pool that shut down among the other statics at exit
    // would log into loggers already gone and clean the transport library up
    // under libraries that still use it. Its idle workers end with the
    // process.
    static UrlRequestPool* const pool = SB::KeptForever(new UrlRequestPool());
    return *pool;
}

UrlRequestPool& UrlRequestPool::StartForApplication()
{
    UrlRequestPool& pool = GetInstance();
    if (pool.IsStarted())
        return pool;
    UrlConnectionSettings settings;
    settings.verboseTrace = ConfigManager::GetBoolVariable(Online::kTraceWebRequestsSetting);
    settings.totalTimeoutSeconds = Online::GetTimeLimitSeconds(Online::kWebRequestTimeLimitSetting, 60);
    pool.Start(kApplicationWorkers, settings);
    return pool;
}

UrlRequestPool::UrlRequestPool() = default;

UrlRequestPool::~UrlRequestPool()
{
    Shutdown();
}

void UrlRequestPool::Start(int32_t count, const UrlConnectionSettings& settings)
{
    if (m_started) {
        Print(LOG_WARNING, "The request pool runs already; it is not started again");
        return;
    }
    if (m_shutDown) {
        Print(LOG_WARNING, "The request pool has been shut down; it is not started again");
        return;
    }
    m_started = true;
    m_settings = settings;
    m_stop.store(false);
    for (int32_t i = 0; i < count; ++i)
        m_connections.push_back(std::make_unique<UrlConnection>(settings));
    // The handshake lives on this stack: a worker signals while it holds the
    // lock, so that this call, which may return the moment the count is
    // reached, never outlives a signal still being given.
    std::mutex startMutex;
    std::condition_variable started;
    int32_t running = 0;
    for (int32_t i = 0; i < count; ++i) {
        m_workers.emplace_back([this, i, &startMutex, &started, &running] {
            {
                std::lock_guard lock(startMutex);
                ++running;
                started.notify_one();
            }
            WorkerLoop(static_cast<size_t>(i));
        });
    }
    std::unique_lock lock(startMutex);
    started.wait(lock, [&] { return running == count; });
}

std::shared_ptr<UrlResponse> UrlRequestPool::Submit(UrlRequest request)
{
    auto response = std::make_shared<UrlResponse>();
    {
        std::lock_guard lock(m_mutex);
        if (!m_shutDown) {
            m_queue.push_back(UrlJob{std::move(request), response});
            m_wake.notify_one();
            return response;
        }
    }
    Print(LOG_WARNING, "The request pool has been shut down; the request to %s is not sent", request.GetUrl().c_str());
    UrlJob job{std::move(request), response};
    CompleteFailed(job);
    return response;
}

std::optional<UrlRequestPool::UrlJob> UrlRequestPool::WaitForJob()
{
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [this] { return m_stop.load() || !m_queue.empty(); });
    if (m_stop.load())
        return std::nullopt;
    UrlJob job = std::move(m_queue.front());
    m_queue.pop_front();
    return job;
}

void UrlRequestPool::WorkerLoop(size_t index)
{
    UrlConnection& connection = *m_connections[index];
    while (!m_stop.load()) {
        std::optional<UrlJob> job = WaitForJob();
        if (!job)
            return;
        if (connection.Run(job->request, job->response)) {
            // A shutdown between taking the job and setting it up found
            // nothing to cancel; the transfer then ends at its first step.
            if (m_stop.load())
                connection.Cancel();
            connection.Finish();
        }
        if (const UrlRequest::Callback callback = job->request.GetCallback())
            callback(job->response);
    }
}

void UrlRequestPool::CompleteFailed(UrlJob& job)
{
    job.request.SetState(UrlRequest::kFailed);
    if (job.response->GetError().empty())
        job.response->SetError("the request was cancelled");
    job.response->SetStatus(UrlResponse::kFailed);
    if (const UrlRequest::Callback callback = job.request.GetCallback())
        callback(job.response);
}

void UrlRequestPool::Shutdown()
{
    std::deque<UrlJob> dropped;
    {
        std::lock_guard lock(m_mutex);
        if (m_shutDown)
            return;
        m_shutDown = true;
        dropped.swap(m_queue);
        m_stop.store(true);
    }
    for (const std::unique_ptr<UrlConnection>& connection : m_connections)
        connection->Cancel();
    m_wake.notify_all();
    for (std::thread& worker : m_workers)
        worker.join();
    m_workers.clear();
    m_connections.clear();
    // Completed after the workers are gone, so that every completion has
    // run once the pool is shut down.
    for (UrlJob& job : dropped)
        CompleteFailed(job);
}
