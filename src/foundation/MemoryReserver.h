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

class MemoryReservation;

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

class MemoryReservation {
public:
    // An empty reservation: size 0, no budget, not valid.
    MemoryReservation();
    // Reserves size bytes in the reserver's budget, blocking until they fit
    // (the calling thread shows as throttled in the profiler meanwhile, then
    // as working). Invalid, holding nothing, when the bytes can never fit.
    MemoryReservation(const MemoryReserver& reserver, uint64_t size);
    // Copies share one record. Declared so that a "move" copies too: a
    // reservation is never left without its record.
    MemoryReservation(const MemoryReservation&) = default;
    MemoryReservation& operator=(const MemoryReservation&) = default;

    // True when the bytes were granted by a budget (a child or sibling of a
    // granted reservation is granted too). An empty or failed one is not.
    bool IsValid() const;
    explicit operator bool() const { return IsValid(); }

    // The bytes this reservation holds now.
    uint64_t GetSize() const;

    // A child of size bytes taken out of this reservation: no new bytes are
    // counted; they come back here when the child's last copy goes, and this
    // record is kept alive until then. Asks for more than this holds (or from
    // an empty reservation) are assertions and give an invalid reservation.
    MemoryReservation MakeAReservation(uint64_t size);

    // A sibling of size bytes in the same budget, which releases them directly
    // when its last copy goes. SplitOff(0) of an empty reservation is allowed
    // and gives another empty one; taking more than this holds is an assertion
    // and gives an invalid reservation.
    MemoryReservation SplitOff(uint64_t size);

    // The record every copy shares (defined with the budgets that use it).
    struct Record;

private:
    explicit MemoryReservation(std::shared_ptr<Record> record);

    // Never null; shared by every copy of this reservation.
    std::shared_ptr<Record> m_impl;
};
