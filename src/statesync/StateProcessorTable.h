// The vocabulary of state updates as one table, in registration order (the
// order that builds the processor hash): each row's id, name, scope and the
// effect its payload has. The payload's layout follows from the effect.
//
// Constants only; safe from any thread.
#pragma once

#include "statesync/CheckedReader.h"
#include "statesync/WorldState.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace StateSync {

enum class ProcessorScope : uint8_t { Global, User };

enum class ProcessorKind : uint8_t {
    Field,             // the value, copied to its block field
    NonZeroMatrix,     // a mat4, stored unless all 16 elements are 0
    Cutplanes,         // int32 count, that many vec4; at most ten stored
    PerUserField,      // uint32 slot, the value(s); stored at offset + stride x slot
    UserBit,           // uint32 slot, bool; sets or clears the slot's bit of a mask
    WholeValue,        // one value of the dynamic slot's type, replacing it
    UserEntry,         // uint32 slot, a string per dynamic slot; entry [slot] of each
    DrawingPoint,      // uint32 slot, one 50-byte node; entry [slot] of slot 27
    Appender,          // one element, appended to the dynamic slot's vector
    MeshTransforms,    // key string, mat4: identity removes the key, else sets it
    SupplementalImage, // name string, uint64 size and bytes
    UserAudio,         // uint32 slot, double timestamp, uint32 n, n sample bytes
};

// A part of the global block a payload value goes to.
struct FieldPart {
    uint32_t offset = 0;
    uint32_t width = 0;
    uint32_t stride = 0; // per user slot
    bool isBool = false; // stored as 0 or 1 whatever byte arrives
};

struct ProcessorRow {
    uint32_t id = 0;
    std::string_view name;
    ProcessorScope scope = ProcessorScope::Global;
    ProcessorKind kind = ProcessorKind::Field;
    FieldPart parts[2];
    int partCount = 0;
    int slots[2] = {-1, -1}; // dynamic slots
    int slotCount = 0;
};

inline constexpr int kProcessorCount = 89;
// Appended to the names before hashing; changes with the vocabulary's form.
inline constexpr std::string_view kProcessorHashSuffix = "11";

// The rows in registration order.
const ProcessorRow (&ProcessorRows())[kProcessorCount];
// The row of a type id, or null; a lookup by index.
const ProcessorRow* FindProcessorRow(uint32_t id);

// The largest fixed-size payload: a user slot and two hand matrices.
inline constexpr size_t kLargestFixedPayload = 4 + 128;

// The payload size of a row whose records all have one size and write only
// into the global block (plain, per-user and bit fields), else 0.
size_t FixedPayloadSize(const ProcessorRow& row);
// Applies such a row's payload, all of whose FixedPayloadSize bytes lie at
// `payload`, to the global block `block`.
void ApplyFixedPayload(const ProcessorRow& row, char* block, const char* payload);

// Applies, from `position` in the `size` bytes at `data`, up to `limit`
// records in a row whose rows have fixed-size payloads lying whole in the
// input, each to the global block `stateBlock`, or to `sinkBlock` for a
// global row when that is not null. Stops before any other record (unknown
// id, payload cut short, another kind); returns the position reached and
// sets `changed` when a record went to `stateBlock`.
size_t ApplyFixedRecords(const char* data, size_t size, size_t position, size_t limit, char* stateBlock,
                         char* sinkBlock, bool& changed);

// What a receiver lets through a run of fixed-size records from the user
// in `slot` (given with each run) without a look of its own at each: a
// record of a row that names a user slot only when it names `slot`, and no
// record of a row that `held` marks (by the row's index in the table);
// nothing at all when `slot` names no user. The first record it does not
// let through ends the run, for the receiver to check.
struct FixedRecordGate {
    std::array<bool, kProcessorCount> held{};
};

// ApplyFixedRecords through `gate` for the user in `slot`, as many records
// in a row as it lets through (the server applies a client's records so,
// its own checks built into the run).
size_t ApplyFixedRecords(const char* data, size_t size, size_t position, char* stateBlock, char* sinkBlock,
                         const FixedRecordGate& gate, uint32_t slot, bool& changed);
// The same without a sink: every record it applies goes to `stateBlock`,
// which has changed when the position returned is past `position`.
size_t ApplyFixedRecords(const char* data, size_t size, size_t position, char* stateBlock, const FixedRecordGate& gate,
                         uint32_t slot);

// The index in the table of the row of a type id, or -1.
int ProcessorRowIndex(uint32_t id);

// Reads the row's payload from `update` and applies it to `state`; false,
// with `state` untouched, when the payload is cut short or a count in it
// cannot be true.
bool ApplyProcessorRow(const ProcessorRow& row, WorldState& state, const SB::FileHandle& update);
// The same from a reader the caller already holds on the update.
bool ApplyProcessorRow(const ProcessorRow& row, WorldState& state, CheckedReader& reader);
// Moves the reader past the row's payload, reading what ApplyProcessorRow
// reads and refusing what it refuses, and applies nothing: the measure of
// a record, and the way a record that goes nowhere is consumed.
bool SkipProcessorRow(const ProcessorRow& row, CheckedReader& reader);

} // namespace StateSync
