#include "foundation/MemoryReserver.h"

#include "foundation/Assert.h"
#include "foundation/Profiler.h"
#include "foundation/ThreadId.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// The record that every copy of one reservation shares.
struct MemoryReservation::Record {
    Record() = default;
    Record(uint64_t size, std::shared_ptr<IMemoryReserverImpl> reserver)
        : m_reservationSize(size), m_reserver(std::move(reserver))
    {
    }
    ~Record()
    {
        uint64_t size = m_reservationSize.exchange(0);
        if (size != 0 && m_reserver)
            m_reserver->Release(size);
        m_reserver.reset();
    }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    // Takes size bytes out of this record unless it holds fewer; one atomic
    // step, so copies of a reservation may be split from several threads.
    bool Take(uint64_t size)
    {
        uint64_t held = m_reservationSize.load();
        do {
            if (size > held)
                return false;
        } while (!m_reservationSize.compare_exchange_weak(held, held - size));
        return true;
    }

    std::atomic<uint64_t> m_reservationSize{0};
    // Empty for an empty or failed reservation.
    std::shared_ptr<IMemoryReserverImpl> m_reserver;
};

namespace {

// How long a request that does not fit waits between two purges, unless
// room is given back sooner.
constexpr auto kPurgeRetryInterval = std::chrono::milliseconds(10);

class MemoryReserverImplStandard final : public IMemoryReserverImpl {
public:
    void Reset(std::function<void()> update, std::function<void()> purge) override
    {
        m_used.store(0);
        Profiler::GetInstance().SetReservedRam(0);
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        m_update = std::move(update);
        m_purge = std::move(purge);
    }

    bool Reserve(uint64_t additionalSpace) override
    {
        RunCallback(&MemoryReserverImplStandard::m_update);
        uint64_t cacheSize = 0;
        if (TryAdd(additionalSpace, cacheSize))
            return true;
        for (;;) {
            // Nothing can make room for a request of the whole budget or more
            // (a limit of 0 included): waiting for it would never end.
            if (additionalSpace >= cacheSize) {
                VXASSERT(additionalSpace < cacheSize,
                         "Critical error. Trying to allocate more memory than allowed");
                return false;
            }
            RunCallback(&MemoryReserverImplStandard::m_purge);
            // Noted before the test, so that a release between the test and
            // the wait ends the wait at once.
            const uint64_t changes = Changes();
            if (TryAdd(additionalSpace, cacheSize))
                return true;
            if (additionalSpace < cacheSize) {
                std::unique_lock<std::mutex> lock(m_changeMutex);
                m_changed.wait_for(lock, kPurgeRetryInterval, [&] { return m_changes != changes; });
            }
        }
    }

    void SetLimit(uint64_t limit) override
    {
        m_limit.store(limit);
        NoteChange();
    }

    void Release(uint64_t size) override
    {
        uint64_t used = m_used.fetch_sub(size) - size;
        Profiler::GetInstance().SetReservedRam(used);
        NoteChange();
    }

    uint64_t GetLimit() const override { return m_limit.load(); }
    uint64_t GetUsed() const override { return m_used.load(); }

private:
    // Adds size to used when used + size stays below the limit; cacheSize
    // receives the limit the test was made against.
    bool TryAdd(uint64_t size, uint64_t& cacheSize)
    {
        std::lock_guard<std::mutex> lock(m_budgetMutex);
        cacheSize = m_limit.load();
        if (size >= cacheSize)
            return false;
        // used + size < limit, written so that it cannot overflow. Release may
        // lower used meanwhile but nothing else raises it: this mutex is held.
        if (m_used.load() >= cacheSize - size)
            return false;
        uint64_t used = m_used.fetch_add(size) + size;
        Profiler::GetInstance().SetReservedRam(used);
        return true;
    }

    // A release or a new limit wakes the requests waiting for room.
    uint64_t Changes()
    {
        std::lock_guard<std::mutex> lock(m_changeMutex);
        return m_changes;
    }
    void NoteChange()
    {
        {
            std::lock_guard<std::mutex> lock(m_changeMutex);
            ++m_changes;
        }
        m_changed.notify_all();
    }

    // Runs one of the owner's callbacks with no lock held: it may release
    // reservations or change the limit.
    void RunCallback(std::function<void()> MemoryReserverImplStandard::*which)
    {
        std::function<void()> callback;
        {
            std::lock_guard<std::mutex> lock(m_callbackMutex);
            callback = this->*which;
        }
        if (callback)
            callback();
    }

    std::atomic<uint64_t> m_limit{0};
    std::mutex m_budgetMutex; // makes the fit test and the addition one step
    std::atomic<uint64_t> m_used{0};
    std::mutex m_changeMutex;
    std::condition_variable m_changed;
    uint64_t m_changes = 0; // guarded by m_changeMutex
    std::mutex m_callbackMutex;
    std::function<void()> m_update; // guarded by m_callbackMutex
    std::function<void()> m_purge;  // guarded by m_callbackMutex
};

// The budget of a child reservation: its bytes were already counted in the
// parent's budget, so releasing them hands them back to the parent.
class MemoryReserverImplNested final : public IMemoryReserverImpl {
public:
    explicit MemoryReserverImplNested(std::shared_ptr<MemoryReservation::Record> parent)
        : m_parent(std::move(parent))
    {
    }

    void Reset(std::function<void()>, std::function<void()>) override {}
    bool Reserve(uint64_t) override { return true; }
    void SetLimit(uint64_t) override {}
    void Release(uint64_t size) override { m_parent->m_reservationSize.fetch_add(size); }
    uint64_t GetLimit() const override { return 0; }
    uint64_t GetUsed() const override { return 0; }

private:
    // Keeps the parent's bytes counted until every child is gone.
    std::shared_ptr<MemoryReservation::Record> m_parent;
};

} // namespace

// --- MemoryReserver ---------------------------------------------------------

MemoryReserver::MemoryReserver() : MemoryReserver(nullptr, nullptr) {}

MemoryReserver::MemoryReserver(std::function<void()> update, std::function<void()> purge)
    : m_impl(std::make_shared<MemoryReserverImplStandard>())
{
    m_impl->Reset(std::move(update), std::move(purge));
}

void MemoryReserver::SetLimit(uint64_t limit)
{
    m_impl->SetLimit(limit);
    Profiler::GetInstance().SetCacheLimit(limit);
}

uint64_t MemoryReserver::GetLimit() const
{
    return m_impl->GetLimit();
}

uint64_t MemoryReserver::GetUsed() const
{
    return m_impl->GetUsed();
}

MemoryReservation MemoryReserver::MakeReservation(uint64_t size) const
{
    return MemoryReservation(*this, size);
}

// --- MemoryReservation ------------------------------------------------------

MemoryReservation::MemoryReservation() : m_impl(std::make_shared<Record>()) {}

MemoryReservation::MemoryReservation(std::shared_ptr<Record> record) : m_impl(std::move(record)) {}

MemoryReservation::MemoryReservation(const MemoryReserver& reserver, uint64_t size)
{
    Profiler& profiler = Profiler::GetInstance();
    const uint32_t thread = GetCurrentThreadId();
    profiler.SetThreadBusy(thread, Profiler::THREAD_THROTTLED);
    const bool granted = reserver.m_impl->Reserve(size);
    profiler.SetThreadBusy(thread, Profiler::THREAD_WORKING);
    // The record is made only once the bytes are counted, so a failed request
    // has nothing to give back.
    m_impl = granted ? std::make_shared<Record>(size, reserver.m_impl) : std::make_shared<Record>();
}

bool MemoryReservation::IsValid() const
{
    return m_impl->m_reserver != nullptr;
}

uint64_t MemoryReservation::GetSize() const
{
    return m_impl->m_reservationSize.load();
}

MemoryReservation MemoryReservation::MakeAReservation(uint64_t size)
{
    VXASSERT(m_impl->m_reservationSize != 0, "Uninitialized MemoryReservation was used!");
    if (!m_impl->Take(size)) {
        VXASSERT(size <= m_impl->m_reservationSize, "Initial reservation happened to be not enough.");
        return MemoryReservation();
    }
    if (!m_impl->m_reserver)
        return MemoryReservation(); // an empty reservation has nothing to lend (size was 0)
    return MemoryReservation(
        std::make_shared<Record>(size, std::make_shared<MemoryReserverImplNested>(m_impl)));
}

MemoryReservation MemoryReservation::SplitOff(uint64_t size)
{
    VXASSERT(m_impl->m_reservationSize != 0 || size == 0, "Uninitialized MemoryReservation was used!");
    if (!m_impl->Take(size)) {
        VXASSERT(size <= m_impl->m_reservationSize,
                 "SplitOff: asked for %llu bytes of a reservation holding %llu",
                 static_cast<unsigned long long>(size),
                 static_cast<unsigned long long>(m_impl->m_reservationSize.load()));
        return MemoryReservation();
    }
    return MemoryReservation(std::make_shared<Record>(size, m_impl->m_reserver));
}
