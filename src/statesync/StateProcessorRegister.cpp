#include "statesync/StateProcessorRegister.h"

#include "statesync/CheckedReader.h"
#include "statesync/StateProcessorTable.h"

#include "foundation/Assert.h"
#include "foundation/Log.h"
#include "foundation/Sha256.h"

#include <atomic>
#include <chrono>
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

// The processors and their rows by id, for the lookup of every record; the
// ordered map is the register's own view.
std::vector<const IStateProcessor*> s_byId;
std::vector<const ProcessorRow*> s_rowsById;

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
    s_byId.clear();
    s_rowsById.clear();
    for (const ProcessorRow& row : ProcessorRows()) {
        const IStateProcessor* processor = nullptr;
        if (row.scope == ProcessorScope::Global)
            processor = &GlobalProcessors().emplace_back(row);
        else
            processor = &UserProcessors().emplace_back(row);
        m_processors[row.id] = processor;
        m_names += row.name;
    }
    for (const ProcessorRow& row : ProcessorRows()) {
        if (s_byId.size() <= row.id) {
            s_byId.resize(row.id + 1, nullptr);
            s_rowsById.resize(row.id + 1, nullptr);
        }
        s_byId[row.id] = m_processors[row.id];
        s_rowsById[row.id] = &row;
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
    return id < s_byId.size() ? s_byId[id] : nullptr;
}

void StateProcessorRegister::ResumeWarnings()
{
    s_unknownTypeWarnings.Resume();
    s_damagedUpdateWarnings.Resume();
}

bool StateProcessorRegister::ProcessState(WorldState* state, const SB::FileHandle& update, bool divertGlobal)
{
    const bool usable = state != nullptr && state->HasBlocks() && update.GetFile() != nullptr;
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
    const IStateProcessor* processor = Find(id);
    if (!processor) {
        if (s_unknownTypeWarnings.Allow(heldBack))
            Print(LOG_WARNING, "Unknown state processor type %u; the rest of the input is dropped (%u more warnings held back)",
                  id, heldBack);
        return false;
    }
    WorldState* target = divertGlobal && processor->IsGlobalState() ? &m_sink : state;
    if (!ApplyProcessorRow(*s_rowsById[id], *target, reader)) {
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

} // namespace StateSync
