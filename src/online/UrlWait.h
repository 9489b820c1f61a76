// WaitForAnswer: the one way a caller waits for a web request. The request's
// completion takes what the caller needs from the response into storage that
// the completion itself shares (with the done flag), publishes the flag, and
// the caller looks at the flag every 10 ms. The storage outlives whichever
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
#include <functional>
#include <memory>
#include <thread>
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
    };
    auto slot = std::make_shared<Slot>();
    request.SetCallback([slot, extract = std::move(extract)](const std::shared_ptr<UrlResponse>& response) {
        slot->value = extract(*response);
        slot->done.store(true, std::memory_order_release);
    });
    pool.Submit(std::move(request));
    while (!slot->done.load(std::memory_order_acquire))
        std::this_thread::sleep_for(kUrlWaitStep);
    return std::move(slot->value);
}

// The same on the process's pool.
template <typename T> T WaitForAnswer(UrlRequest request, std::function<T(const UrlResponse&)> extract)
{
    return WaitForAnswer<T>(UrlRequestPool::GetInstance(), std::move(request), std::move(extract));
}
