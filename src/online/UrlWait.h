// WaitForAnswer: the one way a caller waits for a web request. The request's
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
