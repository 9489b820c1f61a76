#include "meshes/MCArrayCache.h"

#include "foundation/SystemInfo.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace MCArrayCache {

namespace {

using Clock = std::chrono::steady_clock;

struct Kept {
    void* memory;
    size_t bytes;
    Clock::time_point since;
};

// The bytes a block holds: as many as malloc gave it, which a block taken
// from the cache for a smaller array still has when it comes back.
size_t BlockBytes(void* memory, size_t bytes)
{
#if defined(__GLIBC__)
    return std::max(bytes, ::malloc_usable_size(memory));
#else
    return bytes;
#endif
}

size_t DefaultLimit()
{
    const uint64_t physical = GetSystemMemoryStatus().totalPhys;
    const size_t cap = size_t(256) << 20;
    return physical == 0 ? cap : static_cast<size_t>(std::min<uint64_t>(physical / 16, cap));
}

class Cache {
public:
    void* Take(size_t bytes)
    {
        std::vector<void*> released;
        void* found = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            DropIdle(released, kIdleSeconds);
            size_t best = m_kept.size();
            for (size_t i = 0; i < m_kept.size(); ++i)
                if (m_kept[i].bytes >= bytes && m_kept[i].bytes / 2 <= bytes &&
                    (best == m_kept.size() || m_kept[i].bytes < m_kept[best].bytes))
                    best = i;
            if (best < m_kept.size()) {
                found = m_kept[best].memory;
                m_bytes -= m_kept[best].bytes;
                m_kept.erase(m_kept.begin() + static_cast<std::ptrdiff_t>(best));
            }
        }
        FreeAll(released);
        return found;
    }

    // False when the block is not kept: the caller frees it.
    bool Keep(void* memory, size_t bytes)
    {
        std::vector<void*> released;
        bool kept = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            DropIdle(released, kIdleSeconds);
            if (bytes <= m_limit) {
                // The oldest make room: the newest are the likeliest sizes
                // of the next run.
                while (m_bytes + bytes > m_limit)
                    DropOldest(released);
                m_kept.push_back({memory, bytes, Clock::now()});
                m_bytes += bytes;
                kept = true;
            }
        }
        FreeAll(released);
        return kept;
    }

    void SetLimit(size_t limit)
    {
        std::vector<void*> released;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_limit = limit;
            while (m_bytes > m_limit)
                DropOldest(released);
        }
        FreeAll(released);
    }

    size_t GetLimit()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_limit;
    }

    size_t GetKeptBytes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bytes;
    }

    // The blocks kept unused for longer than idleSeconds (all for a
    // negative time).
    void Release(double idleSeconds)
    {
        std::vector<void*> released;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (idleSeconds >= 0.0) {
                DropIdle(released, idleSeconds);
            } else {
                for (const Kept& kept : m_kept)
                    released.push_back(kept.memory);
                m_kept.clear();
                m_bytes = 0;
            }
        }
        FreeAll(released);
    }

private:
    // Called with m_mutex held; the blocks are freed after it is let go.
    void DropIdle(std::vector<void*>& released, double seconds)
    {
        if (m_kept.empty())
            return;
        const Clock::time_point oldest =
            Clock::now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        const auto idle = [&](const Kept& kept) { return kept.since <= oldest; };
        for (const Kept& kept : m_kept)
            if (idle(kept)) {
                released.push_back(kept.memory);
                m_bytes -= kept.bytes;
            }
        m_kept.erase(std::remove_if(m_kept.begin(), m_kept.end(), idle), m_kept.end());
    }

    // Called with m_mutex held and a block kept; blocks are kept in the
    // order they came.
    void DropOldest(std::vector<void*>& released)
    {
        released.push_back(m_kept.front().memory);
        m_bytes -= m_kept.front().bytes;
        m_kept.erase(m_kept.begin());
    }

    static void FreeAll(const std::vector<void*>& released)
    {
        for (void* memory : released)
            std::free(memory);
    }

    std::mutex m_mutex;
    std::vector<Kept> m_kept; // oldest first; guarded by m_mutex
    size_t m_bytes = 0;       // guarded by m_mutex
    size_t m_limit = DefaultLimit();
};

Cache& TheCache()
{
    // Never destroyed: arrays may be freed by threads that outlive statics.
    static Cache* cache = new Cache();
    return *cache;
}

// Whether the thread's last Allocate gave a kept block.
thread_local bool t_lastWasKept = false;

} // namespace

void* Allocate(size_t bytes)
{
    t_lastWasKept = false;
    if (bytes >= kSmallestKept)
        if (void* memory = TheCache().Take(bytes)) {
            t_lastWasKept = true;
            return memory;
        }
    void* memory = std::malloc(std::max<size_t>(bytes, 1));
    if (!memory)
        throw std::bad_alloc();
    return memory;
}

bool LastAllocationWasKept()
{
    return t_lastWasKept;
}

void Free(void* memory, size_t bytes)
{
    if (!memory)
        return;
    if (bytes >= kSmallestKept && TheCache().Keep(memory, BlockBytes(memory, bytes)))
        return;
    std::free(memory);
}

void SetLimit(size_t bytes)
{
    TheCache().SetLimit(bytes);
}

size_t GetLimit()
{
    return TheCache().GetLimit();
}

size_t GetKeptBytes()
{
    return TheCache().GetKeptBytes();
}

void Release()
{
    TheCache().Release(-1.0);
}

void ReleaseIdle(double seconds)
{
    TheCache().Release(std::max(seconds, 0.0));
}

} // namespace MCArrayCache
