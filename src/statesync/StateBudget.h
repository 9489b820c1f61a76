// StateSync::StateBudget: what the records of peers may make a dynamic state
// hold. Three bounds, each far above what a real session holds:
//   - one record (its id and payload);
//   - one user's entries in the per-user vectors (tool names, geometry,
//     name, affiliation, avatar URL: each entry's length and text), so that
//     what one user sends about itself never crowds out the others;
//   - the whole dynamic state: the shared values (projects, annotations,
//     palettes, strokes, ...) may fill what the users' entries leave of it
//     (the bound, less 32 users' entries and the per-user vectors' fixed
//     part), so the whole stays within the bound whatever anyone sends.
// A record past a bound is refused whole; nothing else is. Records that
// keep or shrink what they replace always fit.
//
// Values; Check reads the state only. Thread safety: that of the state.
#pragma once

#include "statesync/DynamicState.h"
#include "statesync/StateProcessorTable.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace StateSync {

class StateBudget {
public:
    struct Limits {
        uint64_t recordBytes = 0;
        uint64_t userEntryBytes = 0;
        uint64_t stateBytes = 0;
    };
    // 1 MiB a record, 64 KiB of entries a user, 4 MiB the whole state (a
    // full snapshot of it stays well within the 8 MiB a client puts back
    // together).
    static constexpr Limits kDefaults{uint64_t{1} << 20, uint64_t{64} << 10, uint64_t{4} << 20};

    enum class Verdict { Fits, RecordTooLarge, UserEntriesFull, StateFull };

    // Limits of 0 take the defaults; a user's bound is at most a 64th of the
    // state's, so that the users' entries leave the shared values half.
    explicit StateBudget(Limits limits = kDefaults);

    const Limits& GetLimits() const { return m_limits; }
    // What the shared values may hold.
    uint64_t SharedLimit() const { return m_sharedLimit; }

    // What the records accepted since the state was last changed will add
    // to its shared values; start a new one once they are applied.
    struct Pending {
        int64_t growth = 0;
        // The state's shared bytes, measured at the first record that grows
        // them (-1: not yet).
        int64_t sharedBytes = -1;
    };

    // Whether the record (id and payload, whole, of `row`) fits `state` as
    // it will be once the `pending` records are in. When it fits, what it
    // adds to the shared values is added to `pending`. A per-user entry is
    // checked against its user's entries as they stand: apply it before
    // checking another record of that user.
    Verdict Check(const DynamicState& state, const ProcessorRow& row, std::string_view record,
                  Pending& pending) const;

    // The bytes user `user`'s entries take in the per-user string vectors.
    static uint64_t UserEntryBytes(const DynamicState& state, uint32_t user);
    // The bytes of every value but the per-user vectors.
    static uint64_t SharedBytes(const DynamicState& state);

private:
    Limits m_limits;
    uint64_t m_sharedLimit = 0;
};

} // namespace StateSync
