// MemoryReservation: bytes counted in a MemoryReserver's budget (see
// foundation/MemoryReserver.h, which describes both and whose source file
// defines both). Kept apart so that the many holders of a reservation (every
// Raster) need not see the budget's callbacks and <functional>.
//
// Thread safety: copies may be made, split and released from any thread.
#pragma once

#include <cstdint>
#include <memory>

class MemoryReserver;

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
