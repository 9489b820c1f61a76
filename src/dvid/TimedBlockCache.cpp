/*
 * Records sit in one hash map keyed by offset and scale, with a running total of their bytes
 * beside it. A store stamps the record, adjusts the total and, once that passes the limit, drops
 * the entries stamped before the median. A lookup checks the age as it reads and leaves a stale
 * entry in the map, where it still counts towards the total. The public operations take the mutex,
 * which is not recursive, so the private helpers rely on the caller's lock.
 */
#include "dvid/TimedBlockCache.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace lowtis {

namespace {

void CombineHash(uint64_t& seed, uint64_t value)
{
    constexpr uint64_t m = 0xc6a4a7935bd1e995ULL;
    constexpr int r = 47;
    value *= m;
    value ^= value >> r;
    value *= m;
    seed ^= value;
    seed *= m;
    // Keeps a zero key from hashing to zero.
    seed += 0xe6546b64;
}

int64_t DataLength(const libdvid::DVIDEncodedBlock& block)
{
    const libdvid::BinaryDataHandle& data = block.get_data();
    return data ? int64_t(data->length()) : 0;
}

} // namespace

size_t BlockKeyHash::operator()(const BlockKey& key) const
{
    uint64_t seed = 0;
    // A signed value hashes to itself, widened.
    CombineHash(seed, uint64_t(int64_t(key.x)));
    CombineHash(seed, uint64_t(int64_t(key.y)));
    CombineHash(seed, uint64_t(int64_t(key.z)));
    CombineHash(seed, uint64_t(int64_t(key.scale)));
    return size_t(seed);
}

TimedBlockCache::TimedBlockCache() : m_entries(8)
{
    m_entries.max_load_factor(1.0f);
}

// Reads m_clock, so the caller must hold m_mutex. A custom clock thus runs under the lock and must
// not call back into this cache.
int64_t TimedBlockCache::Now() const
{
    if (m_clock)
        return m_clock();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool TimedBlockCache::get(const BlockKey& key, libdvid::DVIDEncodedBlock& out)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(key);
    if (found == m_entries.end())
        return false;
    // With an expiry of 10, an entry stamped 100 is a hit at 109 and a miss at 110.
    if (m_expirySeconds != 0 && Now() - found->second.stamp >= m_expirySeconds)
        return false; // left in place until replaced or evicted
    out = found->second.block;
    return true;
}

void TimedBlockCache::set(const libdvid::DVIDEncodedBlock& record, int32_t scale)
{
    std::lock_guard lock(m_mutex);
    const int64_t now = Now();
    const auto& offset = record.get_offset();
    const BlockKey key{offset[0], offset[1], offset[2], scale};
    const auto found = m_entries.find(key);
    if (found != m_entries.end()) {
        // The old length must come off before the record is overwritten: replacing 300 bytes with
        // 500 raises the total by 200.
        m_storedBytes -= uint64_t(DataLength(found->second.block));
        found->second = Entry{record, now};
    } else {
        m_entries.emplace(key, Entry{record, now});
    }
    m_storedBytes += uint64_t(DataLength(record));

    // The division drops the remainder, so a limit of 2000 first evicts at 2,001,000,000 bytes.
    if (m_maxMegabytes < m_storedBytes / 1000000) {
        std::vector<int64_t> stamps;
        stamps.reserve(m_entries.size());
        for (const auto& entry : m_entries)
            stamps.push_back(entry.second.stamp);
        const auto median = stamps.begin() + ptrdiff_t(stamps.size() / 2);
        std::nth_element(stamps.begin(), median, stamps.end());
        // Stamps 10, 11, 12, 13, 14 have the median 12, so 10 and 11 go. Entries sharing the
        // median stamp stay, so equal stamps throughout remove nothing.
        evict_older_than(*median);
    }
}

void TimedBlockCache::evict_older_than(int64_t stamp)
{
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        if (entry->second.stamp < stamp) {
            m_storedBytes -= uint64_t(DataLength(entry->second.block));
            entry = m_entries.erase(entry);
        } else {
            ++entry;
        }
    }
}

// A lower limit evicts nothing by itself; the next set applies it.
void TimedBlockCache::set_max_megabytes(int32_t megabytes)
{
    std::lock_guard lock(m_mutex);
    // A negative limit would wrap to a limit that is never reached.
    m_maxMegabytes = uint64_t(std::max<int32_t>(megabytes, 0));
}

void TimedBlockCache::set_expiry_seconds(int32_t seconds)
{
    std::lock_guard lock(m_mutex);
    m_expirySeconds = seconds;
}

// An empty function brings back the system clock.
void TimedBlockCache::set_clock(Clock clock)
{
    std::lock_guard lock(m_mutex);
    m_clock = std::move(clock);
}

uint64_t TimedBlockCache::stored_bytes() const
{
    std::lock_guard lock(m_mutex);
    return m_storedBytes;
}

size_t TimedBlockCache::entry_count() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

} // namespace lowtis
