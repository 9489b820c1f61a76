// TimedBlockCache: DVID blocks kept in memory by the slice service, one cache
// for blocks as they arrive (still encoded) and one for decoded blocks. Each
// entry carries the second it was stored; an entry older than the expiry is
// a miss, and once the stored bytes pass the size limit the entries stamped
// before the median stamp are dropped (so about the older half goes).
//
// Ownership: the slice service owns its caches. Records are handed out as
// copies that share their bytes, so a copy outlives an eviction.
// Thread safety: every operation locks the cache; the retrieving thread and
// the decoding threads use one cache at the same time.
#pragma once

#include "dvid/DVIDEncodedBlock.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace lowtis {

// A block's place in the cache: the voxel coordinate of its first corner at
// its scale level, and that level.
struct BlockKey {
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
    int32_t scale = 0;

    bool operator==(const BlockKey& other) const
    {
        return x == other.x && y == other.y && z == other.z && scale == other.scale;
    }
};

// Combines x, y, z and scale, in that order, from a seed of 0 with the
// 64-bit multiply-and-shift mixing step of the usual hash_combine.
struct BlockKeyHash {
    size_t operator()(const BlockKey& key) const;
};

class TimedBlockCache {
public:
    // Whole seconds since the epoch.
    using Clock = std::function<int64_t()>;

    TimedBlockCache();

    // True and a copy of the record (sharing its bytes) when the key is there
    // and younger than the expiry.
    bool get(const BlockKey& key, libdvid::DVIDEncodedBlock& out);
    // Stores the record under (its offset, scale), stamped now; may evict.
    void set(const libdvid::DVIDEncodedBlock& record, int32_t scale);

    // In units of 1,000,000 bytes; 2000 until set.
    void set_max_megabytes(int32_t megabytes);
    // 0 (the default) keeps entries for ever.
    void set_expiry_seconds(int32_t seconds);

    // The clock the stamps and the expiry are read from (tests).
    void set_clock(Clock clock);

    uint64_t stored_bytes() const;
    size_t entry_count() const;

private:
    struct Entry {
        libdvid::DVIDEncodedBlock block;
        int64_t stamp;
    };

    int64_t Now() const;
    // Removes every entry stamped before `stamp`; m_mutex held.
    void evict_older_than(int64_t stamp);

    mutable std::mutex m_mutex;
    std::unordered_map<BlockKey, Entry, BlockKeyHash> m_entries; // guarded by m_mutex
    uint64_t m_maxMegabytes = 2000;                              // guarded by m_mutex
    uint64_t m_storedBytes = 0;                                  // guarded by m_mutex
    int64_t m_expirySeconds = 0;                                 // guarded by m_mutex
    Clock m_clock;                                               // guarded by m_mutex
};

} // namespace lowtis
