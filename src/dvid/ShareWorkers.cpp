/*
 * Hands out share numbers from a counter under a mutex to the kept threads and to the caller,
 * which works alongside them. Run publishes the work, wakes the threads, takes shares itself and
 * then waits until the count of unfinished shares reaches 0. That wait keeps the caller's function
 * alive for as long as a share uses it.
 */
#include "dvid/ShareWorkers.h"

#include <system_error>

namespace lowtis {

ShareWorkers::~ShareWorkers()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex so that a thread about to sleep cannot miss the wake-up.
        m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

void ShareWorkers::Run(unsigned shares, const std::function<void(unsigned)>& work)
{
    if (shares == 0)
        return;
    if (shares == 1 || m_limit == 0) {
        for (unsigned share = 0; share < shares; ++share)
            work(share);
        return;
    }
    std::lock_guard<std::mutex> run(m_runMutex);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_work = &work;
        m_shares = shares;
        m_next = 0;
        m_left = shares;
        m_failure = nullptr;
        ++m_generation;
    }
    // A thread that cannot be started leaves its shares to the others.
    try {
        while (m_threads.size() < m_limit)
            m_threads.emplace_back([this] { Loop(); });
    } catch (const std::system_error&) {
    }
    m_wake.notify_all();
    // The caller alone can finish every share, so Run completes even if no thread started or woke
    // in time.
    TakeShares();
    std::exception_ptr failure;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [this] { return m_left == 0; });
        m_work = nullptr;
        failure = m_failure;
        m_failure = nullptr;
    }
    if (failure)
        std::rethrow_exception(failure);
}

void ShareWorkers::TakeShares()
{
    for (;;) {
        unsigned share = 0;
        const std::function<void(unsigned)>* work = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_next >= m_shares)
                return;
            // Share and work are read under one lock, so a thread still looping when the next Run
            // begins gets a matching pair.
            share = m_next++;
            work = m_work;
        }
        std::exception_ptr failure;
        try {
            (*work)(share);
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (failure && !m_failure)
            m_failure = failure;
        if (--m_left == 0)
            m_done.notify_all();
    }
}

void ShareWorkers::Loop()
{
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // A thread that wakes after all shares are taken goes back to sleep.
            m_wake.wait(lock, [&] { return m_stop || (m_generation != seen && m_next < m_shares); });
            if (m_stop)
                return;
            seen = m_generation;
        }
        TakeShares();
    }
}

} // namespace lowtis
