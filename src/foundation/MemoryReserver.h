// The RAM budget for voxel blocks, and the reservations counted in it.
//
// A MemoryReserver is a byte budget shared by value: copies share one budget.
// Whoever keeps a block in memory first takes a MemoryReservation of the
// block's size; the constructor blocks until the bytes fit under the limit,
// running the owner's purge callback on the requesting thread meanwhile. A
// request that can never fit (its size is at or above the limit, or the limit
// is still 0) fails at once: the reservation is then invalid (IsValid() false,
// size 0) and counts nothing, so every caller must check it.
//
// A reservation gives its bytes back when its last copy is destroyed; copies
// share one record. MakeAReservation carves a child out of a reservation (the
// bytes return to the parent when the child goes); SplitOff hands part of a
// reservation to a sibling that releases its bytes straight to the budget.
//
// Callbacks: the update callback runs at the start of every request (it may
// change the limit), the purge callback on every pass of a waiting request.
// Both run with no lock of the reserver held, so they may release
// reservations or call SetLimit. An empty callback is skipped.
//
// Thread safety: any thread may reserve, release, copy reservations and call
// SetLimit; a reservation's size changes atomically, so copies of one
// reservation may be split from different threads.
#pragma once

#include "foundation/MemoryReservation.h"

#include <cstdint>
#include <functional>
#include <memory>

// One budget: the standard one of a MemoryReserver, or the nested budget of a
// reservation carved out of another (MakeAReservation).
class IMemoryReserverImpl {
public:
    virtual ~IMemoryReserverImpl() = default;

    // Installs the owner's callbacks and forgets everything counted so far.
    virtual void Reset(std::function<void()> update, std::function<void()> purge) = 0;
    // Counts size bytes as used, waiting while they do not fit; false when they
    // can never fit under the current limit (nothing is counted then).
    virtual bool Reserve(uint64_t size) = 0;
    virtual void SetLimit(uint64_t limit) = 0;
    // Counts size bytes as no longer used.
    virtual void Release(uint64_t size) = 0;
    virtual uint64_t GetLimit() const = 0;
    virtual uint64_t GetUsed() const = 0;
};

class MemoryReserver {
public:
    // A budget with no callbacks and limit 0 (every request fails until
    // SetLimit raises it).
    MemoryReserver();
    // update runs at the start of each request, purge on each pass of a
    // waiting one; the limit stays 0 until SetLimit (or the update callback)
    // sets it.
    MemoryReserver(std::function<void()> update, std::function<void()> purge);
    // Copies share the budget. Declared so that a "move" copies too: a
    // reserver is never left without a budget.
    MemoryReserver(const MemoryReserver&) = default;
    MemoryReserver& operator=(const MemoryReserver&) = default;

    // Sets the budget in bytes; reported to the profiler as the cache size.
    void SetLimit(uint64_t limit);
    uint64_t GetLimit() const;
    uint64_t GetUsed() const;

    // Same as MemoryReservation(*this, size): may block; check IsValid().
    MemoryReservation MakeReservation(uint64_t size) const;

private:
    friend class MemoryReservation;
    std::shared_ptr<IMemoryReserverImpl> m_impl;
};
