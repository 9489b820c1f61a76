// ShareWorkers: a few threads kept for work split into shares, so that work
// shared out among threads again and again (every tilted slice) does not
// start and join threads of its own each time; on a virtual machine that
// costs about as much as sampling a tilted 512 x 512 slice from cached
// blocks.
//
// Run(shares, work) calls work(share) once for every share in [0, shares),
// on the calling thread and on the kept threads, and returns once every
// share has run. The threads start with the first Run of more than one
// share.
//
// Failures: an exception thrown by a share is passed on by Run, the first
// one, once every share has ended.
//
// Thread safety: Run may be called from any thread but not from a share;
// Runs from several threads take turns. The destructor ends the threads and
// must not overlap a Run.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lowtis {

class ShareWorkers {
public:
    // Keeps up to `threads` threads besides the caller of Run.
    explicit ShareWorkers(unsigned threads) : m_limit(threads) {}
    ~ShareWorkers();
    ShareWorkers(const ShareWorkers&) = delete;
    ShareWorkers& operator=(const ShareWorkers&) = delete;

    // The threads that run shares at once: the kept ones and the caller.
    unsigned GetThreadCount() const { return m_limit + 1; }

    void Run(unsigned shares, const std::function<void(unsigned share)>& work);

private:
    // Takes and runs the shares left of the current Run.
    void TakeShares();
    void Loop();

    const unsigned m_limit;
    std::mutex m_runMutex; // held by the Run under way
    std::vector<std::thread> m_threads; // guarded by m_runMutex
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    // The current Run; guarded by m_mutex.
    const std::function<void(unsigned)>* m_work = nullptr;
    unsigned m_shares = 0;
    unsigned m_next = 0; // the next share to take
    unsigned m_left = 0; // shares not yet ended
    uint64_t m_generation = 0;
    std::exception_ptr m_failure;
    bool m_stop = false;
};

} // namespace lowtis
