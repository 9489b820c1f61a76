// StateProcessorRegister: the registry of state processors, one per type id
// of the vocabulary (StateProcessorTable.h), and the hash by which two
// builds tell whether they speak the same vocabulary (a server whose hash
// differs from the application's is refused).
//
// All data is static. A static instance builds the registry when the program
// loads, before any update arrives; a later construction (the host binding
// may make one) rebuilds the same registry and hash and must not overlap a
// ProcessState call. ProcessState runs on the thread that owns the target
// world state; the sink that diverted updates go to is shared by all callers
// and its contents carry no meaning.
#pragma once

#include "statesync/StateProcessor.h"
#include "statesync/StateProcessorTable.h"
#include "statesync/WorldState.h"

#include "foundation/FileHandle.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace StateSync {

class StateProcessorRegister {
public:
    StateProcessorRegister();

    // The SHA-256 of the names in registration order followed by "11", as
    // 64 lowercase hexadecimal digits.
    static std::string GetProcessorHash();

    // Applies the update record at the file's position: its 4-byte id, then
    // the payload. With divertGlobal, a global update goes to the sink and
    // leaves `state` (and its changed flag) alone; otherwise `state` takes it
    // and its changed flag is set. An unknown id (4 bytes consumed) or a
    // payload cut short or damaged (nothing applied) is the sender's fault:
    // a rate-limited warning and false, after which the caller stops reading
    // that input. `state` must have its blocks (a programming error
    // otherwise).
    static bool ProcessState(WorldState* state, const SB::FileHandle& update, bool divertGlobal);
    // Applies the records from the file's position to its end, as calling
    // ProcessState again and again until the position reaches the end would
    // (a datagram of a client, a stored narration): the same state, warnings
    // and position. False at the first record refused, with the position
    // where that call leaves it.
    static bool ProcessStates(WorldState* state, const SB::FileHandle& update, bool divertGlobal);
    // The same for the records from the file's position up to `end`, where
    // one of them ends (a caller that has measured them: the server applies
    // the records of a datagram that it has checked, one run at a time).
    static bool ProcessStates(WorldState* state, const SB::FileHandle& update, size_t end, bool divertGlobal);

    // Applies, from `position` in the `size` bytes at `data`, the
    // fixed-size records in a row that `gate` lets through from the user in
    // `slot`, each as ProcessState would (a global one to the sink with
    // divertGlobal), in one pass; returns the position of the first record
    // left, which the caller checks and applies itself. `state` must have
    // its blocks.
    static size_t ProcessGatedRecords(WorldState& state, const char* data, size_t size, size_t position,
                                      bool divertGlobal, const FixedRecordGate& gate, uint32_t slot);

    // The processor of a type id, or null.
    static const IStateProcessor* Find(uint32_t id);
    // Lets the next warnings through at once (a new session, the tests).
    static void ResumeWarnings();

private:
    static std::map<uint32_t, const IStateProcessor*> m_processors;
    static std::string m_processorHash;
    static std::string m_names;
    static WorldState m_sink;
};

} // namespace StateSync
