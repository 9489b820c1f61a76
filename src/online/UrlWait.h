// WaitForAnswer: the one way a caller waits for a web request (and
// WaitForAnnouncedSize, its form for the size a link announces). The request's
// completion takes what the caller needs from the response into storage that
// the completion itself shares (with the done flag), publishes the flag and
// wakes the caller, which otherwise looks at the flag every 10 ms: an answer
// costs no polling delay, so a reader that waits for one cut-out after the
// other moves data as fast as the transfers do. The storage outlives whichever
// of the two ends last, so a completion never writes into a caller that has
// gone. The wait ends when the transfer ends: every submitted request
// completes once (online/UrlRequestPool.h), shutdown included, and the only
// time limits are the transfer's own.
//
// Thread safety: any thread but a pool worker (a worker waiting for a
// request of its own pool can block every worker).
#pragma once

#include "online/UrlRequestPool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

// The step between two looks at the done flag.
constexpr std::chrono::milliseconds kUrlWaitStep{10};

// Submits `request` to `pool`, waits for its completion and returns what
// `extract` took from the response (run on the worker). Replaces any
// completion callback the request had.
template <typename T>
T WaitForAnswer(UrlRequestPool& pool, UrlRequest request, std::function<T(const UrlResponse&)> extract)
{
    struct Slot {
        T value{};
        std::atomic<bool> done{false};
        std::mutex mutex;
        std::condition_variable answered;
    };
    auto slot = std::make_shared<Slot>();
    request.SetCallback([slot, extract = std::move(extract)](const std::shared_ptr<UrlResponse>& response) {
        slot->value = extract(*response);
        {
            std::lock_guard<std::mutex> lock(slot->mutex);
            slot->done.store(true, std::memory_order_release);
        }
        slot->answered.notify_all();
    });
    pool.Submit(std::move(request));
    std::unique_lock<std::mutex> lock(slot->mutex);
    while (!slot->done.load(std::memory_order_acquire))
        slot->answered.wait_for(lock, kUrlWaitStep);
    return std::move(slot->value);
}

// The same on the process's pool.
template <typename T> T WaitForAnswer(UrlRequest request, std::function<T(const UrlResponse&)> extract)
{
    return WaitForAnswer<T>(UrlRequestPool::GetInstance(), std::move(request), std::move(extract));
}

// Submits `request` with a size callback and returns the body size its
// answer announces, or 0 when it announces none (or fails). The transfer
// ends as soon as the size is known, so the body is not read. The caller
// is woken by whichever callback comes first; the other one may still run
// afterwards and writes into the storage the two share. Replaces the
// request's completion and size callbacks.
inline double WaitForAnnouncedSize(UrlRequestPool& pool, UrlRequest request)
{
    struct Probe {
        double size = 0.0;
        bool sized = false;
        bool done = false;
        std::mutex mutex;
        std::condition_variable answered;
    };
    auto probe = std::make_shared<Probe>();
    request.SetSizeCallback([probe](double bytes) {
        {
            std::lock_guard<std::mutex> lock(probe->mutex);
            probe->size = bytes;
            probe->sized = true;
            probe->done = true;
        }
        probe->answered.notify_all();
    });
    request.SetCallback([probe](const std::shared_ptr<UrlResponse>&) {
        {
            std::lock_guard<std::mutex> lock(probe->mutex);
            if (!probe->sized)
                probe->size = 0.0;
            probe->done = true;
        }
        probe->answered.notify_all();
    });
    pool.Submit(std::move(request));
    std::unique_lock<std::mutex> lock(probe->mutex);
    while (!probe->done)
        probe->answered.wait_for(lock, kUrlWaitStep);
    return probe->size;
}
