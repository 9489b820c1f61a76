#include "statesync/StateProcessorRegister.h"

#include "statesync/CheckedReader.h"
#include "statesync/StateProcessorTable.h"

#include "foundation/Assert.h"
#include "foundation/Log.h"
#include "foundation/Sha256.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

namespace StateSync {

namespace {

// One processor per row; the row says what its payload is and does.
template <typename Scope>
class RowProcessor final : public Scope {
public:
    explicit RowProcessor(const ProcessorRow& row) : m_row(row) {}
    ~RowProcessor() = default;

    bool UpdateState(WorldState* state, const SB::FileHandle& update) const override
    {
        return ApplyProcessorRow(m_row, *state, update);
    }

private:
    const ProcessorRow& m_row;
};

// The processors live as long as the program; a rebuild makes new ones and
// keeps the old, which a caller on another thread may still hold.
std::deque<RowProcessor<IStateProcessorGlobal>>& GlobalProcessors()
{
    static std::deque<RowProcessor<IStateProcessorGlobal>> processors;
    return processors;
}

std::deque<RowProcessor<IStateProcessorUser>>& UserProcessors()
{
    static std::deque<RowProcessor<IStateProcessorUser>> processors;
    return processors;
}

// A peer that sends damaged updates sends them every frame: one warning a
// second per kind, with the number of those held back.
class WarningLimit {
public:
    bool Allow(uint32_t& heldBack)
    {
        const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        int64_t next = m_next.load(std::memory_order_relaxed);
        if (now < next || !m_next.compare_exchange_strong(next, now + 1000, std::memory_order_relaxed)) {
            m_heldBack.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        heldBack = m_heldBack.exchange(0, std::memory_order_relaxed);
        return true;
    }
    void Resume() { m_next.store(0, std::memory_order_relaxed); }

private:
    std::atomic<int64_t> m_next{0};
    std::atomic<uint32_t> m_heldBack{0};
};

// What a record's id decides, found by indexing with the id: the
// processor, its row and scope. The ordered map is the register's own view.
struct Entry {
    const IStateProcessor* processor = nullptr;
    const ProcessorRow* row = nullptr;
    bool global = false;
};
// The supplemental image has the largest id.
constexpr uint32_t kIdLimit = IStateProcessor::SupplementalImage + 1;
std::array<Entry, kIdLimit> s_entries;

const Entry* EntryOf(uint32_t id)
{
    if (id >= kIdLimit || !s_entries[id].processor)
        return nullptr;
    return &s_entries[id];
}

// The world state's blocks, asked through their streams' exact types.
bool IsValid(const SB::FileHandle& file)
{
    const SB::IFile* stream = file.GetFile().get();
    return stream && WithExactStream(*stream, [](const auto& exact) { return exact.Valid(); });
}

bool HasBlocks(const WorldState& state)
{
    return IsValid(state.GlobalBlockFile()) && IsValid(state.AudioBlockFile());
}

bool HasAudioBlock(const WorldState& state)
{
    return IsValid(state.AudioBlockFile());
}

// The global block's bytes for writing, or null when it has none.
char* GlobalBlockOf(WorldState& state)
{
    SB::IFile* stream = state.GlobalBlockFile().GetFile().get();
    return stream ? WithExactStream(*stream, [](auto& exact) { return exact.GetPointer(); }) : nullptr;
}

// Most of a tick's records carry a value of one size for the global block.
// Applies, from the stream's position, up to `limit` such records in a row
// that lie whole in a memory stream: each where it lies, after one bounds
// check. Stops before any other record (unknown, cut short, of another
// kind), which the general path then takes, refusals and all; returns
// whether it applied any.
template <typename Stream>
bool ApplyFixedRecordsInPlace(const Stream& update, size_t end, WorldState& state, WorldState& sink,
                              bool divertGlobal, size_t limit)
{
    const char* data = update.GetPointerConst();
    if (!data || !update.Valid())
        return false;
    // A block handed out for writing lies in a valid stream; a state
    // without blocks is the general path's to assert on.
    char* stateBlock = GlobalBlockOf(state);
    if (!stateBlock || !HasAudioBlock(state))
        return false;
    char* sinkBlock = nullptr;
    if (divertGlobal && !(sinkBlock = GlobalBlockOf(sink)))
        return false;
    const size_t start = update.Tell();
    bool changed = false;
    const size_t position =
        ApplyFixedRecords(data, std::min<size_t>(end, update.GetSize()), start, limit, stateBlock, sinkBlock, changed);
    if (position == start)
        return false;
    update.Seek(position);
    if (changed)
        state.SetChanged(true);
    return true;
}

WarningLimit s_unknownTypeWarnings;
WarningLimit s_damagedUpdateWarnings;

} // namespace

std::map<uint32_t, const IStateProcessor*> StateProcessorRegister::m_processors;
std::string StateProcessorRegister::m_processorHash;
std::string StateProcessorRegister::m_names;
WorldState StateProcessorRegister::m_sink;

// Built when the program loads, so the registry exists before any update.
static StateProcessorRegister s_register;

StateProcessorRegister::StateProcessorRegister()
{
    m_names.clear();
    m_processors.clear();
    s_entries.fill(Entry());
    for (const ProcessorRow& row : ProcessorRows()) {
        const IStateProcessor* processor = nullptr;
        if (row.scope == ProcessorScope::Global)
            processor = &GlobalProcessors().emplace_back(row);
        else
            processor = &UserProcessors().emplace_back(row);
        m_processors[row.id] = processor;
        m_names += row.name;
    }
    for (size_t index = 0; index < kProcessorCount; ++index) {
        const ProcessorRow& row = ProcessorRows()[index];
        VXASSERT(row.id < kIdLimit, "StateProcessorRegister::StateProcessorRegister: type id %u lies past the lookup table", row.id);
        if (row.id >= kIdLimit)
            continue;
        Entry& entry = s_entries[row.id];
        entry.processor = m_processors[row.id];
        entry.row = &row;
        entry.global = row.scope == ProcessorScope::Global;
    }
    m_names += kProcessorHashSuffix;
    m_processorHash = sha256(m_names);
    m_sink.Reset();
}

std::string StateProcessorRegister::GetProcessorHash()
{
    return m_processorHash;
}

const IStateProcessor* StateProcessorRegister::Find(uint32_t id)
{
    const Entry* entry = EntryOf(id);
    return entry ? entry->processor : nullptr;
}

void StateProcessorRegister::ResumeWarnings()
{
    s_unknownTypeWarnings.Resume();
    s_damagedUpdateWarnings.Resume();
}

bool StateProcessorRegister::ProcessState(WorldState* state, const SB::FileHandle& update, bool divertGlobal)
{
    if (state != nullptr) {
        if (const SB::IFile* stream = update.GetFile().get()) {
            const bool applied = WithExactStream(*stream, [&](const auto& exact) {
                return ApplyFixedRecordsInPlace(exact, exact.GetSize(), *state, m_sink, divertGlobal, 1);
            });
            if (applied)
                return true;
        }
    }

    const bool usable = state != nullptr && HasBlocks(*state) && update.GetFile() != nullptr;
    VXASSERT(usable, "StateProcessorRegister::ProcessState: a world state after Reset and an open update are needed");
    if (!usable)
        return false;

    // One reader for the id and the payload: the register's processors are
    // its rows, applied here without a stream call per field.
    CheckedReader reader(update);
    uint32_t id = 0;
    uint32_t heldBack = 0;
    if (!reader.Read(id)) {
        if (s_damagedUpdateWarnings.Allow(heldBack))
            Print(LOG_WARNING, "State update cut short inside its type id; the rest of the input is dropped (%u more warnings held back)",
                  heldBack);
        return false;
    }
    const Entry* entry = EntryOf(id);
    if (!entry) {
        if (s_unknownTypeWarnings.Allow(heldBack))
            Print(LOG_WARNING, "Unknown state processor type %u; the rest of the input is dropped (%u more warnings held back)",
                  id, heldBack);
        return false;
    }
    WorldState* target = divertGlobal && entry->global ? &m_sink : state;
    // The sink keeps fixed fields only: a value diverted into its dynamic
    // state would stay there, and appended strokes would pile up for good.
    const bool consumeOnly = target == &m_sink && FixedPayloadSize(*entry->row) == 0;
    if (consumeOnly ? !SkipProcessorRow(*entry->row, reader) : !ApplyProcessorRow(*entry->row, *target, reader)) {
        if (s_damagedUpdateWarnings.Allow(heldBack))
            Print(LOG_WARNING,
                  "State update of type %u is cut short or damaged; nothing of it is applied and the rest of the input is dropped (%u more warnings held back)",
                  id, heldBack);
        return false;
    }
    if (target == state)
        state->SetChanged(true);
    return true;
}

bool StateProcessorRegister::ProcessStates(WorldState* state, const SB::FileHandle& update, bool divertGlobal)
{
    return ProcessStates(state, update, SIZE_MAX, divertGlobal);
}

bool StateProcessorRegister::ProcessStates(WorldState* state, const SB::FileHandle& update, size_t end,
                                           bool divertGlobal)
{
    const SB::IFile* stream = update.GetFile().get();
    if (stream != nullptr)
        end = std::min<size_t>(end, update.GetSize());
    for (;;) {
        if (state != nullptr && stream != nullptr) {
            WithExactStream(*stream, [&](const auto& exact) {
                return ApplyFixedRecordsInPlace(exact, end, *state, m_sink, divertGlobal, SIZE_MAX);
            });
        }
        if (stream != nullptr && update.Tell() >= end)
            return true;
        if (!ProcessState(state, update, divertGlobal))
            return false;
    }
}

size_t StateProcessorRegister::ProcessGatedRecords(WorldState& state, const char* data, size_t size, size_t position,
                                                  bool divertGlobal, const FixedRecordGate& gate, uint32_t slot)
{
    char* stateBlock = state.GlobalBlock();
    char* sinkBlock = divertGlobal ? m_sink.GlobalBlock() : nullptr;
    if (!stateBlock || (divertGlobal && !sinkBlock))
        return position;
    bool changed = false;
    position = ApplyFixedRecords(data, size, position, stateBlock, sinkBlock, gate, slot, changed);
    if (changed)
        state.SetChanged(true);
    return position;
}

} // namespace StateSync
