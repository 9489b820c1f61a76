/*
 * Checks the block cache's expiry, byte count and eviction against a clock the tests move by hand,
 * so nothing has to sleep. A test stores blocks in a ClockedCache, advances `now`, and reads back
 * through Has() or the cache's counters. Each store stamps its entry with the current second, and
 * both expiry and eviction work from that stamp.
 */
#include "dvid/TimedBlockCache.h"

#include <gtest/gtest.h>

#include <string>

using libdvid::BinaryData;
using libdvid::BinaryDataHandle;
using libdvid::BlockEncoding;
using libdvid::DVIDEncodedBlock;
using lowtis::BlockKey;
using lowtis::TimedBlockCache;

namespace {

// A nullptr argument picks this overload, since nullptr does not convert to size_t, and gives a
// block without data.
DVIDEncodedBlock Block(int32_t x, BinaryDataHandle data)
{
    return DVIDEncodedBlock(std::move(data), {x, 0, 0}, 64, 1, BlockEncoding::RAW);
}

DVIDEncodedBlock Block(int32_t x, size_t bytes)
{
    return Block(x, BinaryData::create_binary_data(std::string(bytes, 'v')));
}

struct ClockedCache {
    ClockedCache()
    {
        // The lambda keeps this object's address, so a copied or moved ClockedCache would still
        // read the old object's clock.
        cache.set_clock([this] { return now; });
    }
    bool Has(int32_t x, int32_t scale = 0)
    {
        DVIDEncodedBlock out(nullptr, {0, 0, 0}, 0, 0, BlockEncoding::RAW);
        return cache.get(BlockKey{x, 0, 0, scale}, out);
    }
    int64_t now = 1000;
    TimedBlockCache cache;
};

} // namespace

TEST(TimedBlockCache, ExpiryCountsFromTheLastStore)
{
    struct Case {
        int32_t expiry;
        int64_t age;
        bool returned;
    };
    // Expiry 0 keeps entries for good. Otherwise the age must stay below the expiry: with 120, age
    // 119 hits and 120 misses.
    const Case cases[] = {{0, 100000000, true}, {120, 0, true}, {120, 119, true}, {120, 120, false}, {120, 5000, false}};
    for (const Case& c : cases) {
        ClockedCache clocked;
        clocked.cache.set_expiry_seconds(c.expiry);
        clocked.cache.set(Block(64, 10), 0);
        clocked.now += c.age;
        EXPECT_EQ(clocked.Has(64), c.returned) << "expiry " << c.expiry << ", age " << c.age;
        // Reading does not refresh; storing again does.
        clocked.cache.set(Block(64, 10), 0);
        EXPECT_TRUE(clocked.Has(64));
    }
}

TEST(TimedBlockCache, GetHandsOutTheStoredRecordUnderItsScale)
{
    ClockedCache clocked;
    const DVIDEncodedBlock stored(BinaryData::create_binary_data("abc"), {-64, 128, 192}, 64, 1, BlockEncoding::JPEG);
    clocked.cache.set(stored, 2);
    DVIDEncodedBlock out(nullptr, {0, 0, 0}, 0, 0, BlockEncoding::RAW);
    EXPECT_FALSE(clocked.cache.get(BlockKey{-64, 128, 192, 0}, out));
    ASSERT_TRUE(clocked.cache.get(BlockKey{-64, 128, 192, 2}, out));
    EXPECT_EQ(out.get_data(), stored.get_data()); // shared, not copied
    EXPECT_EQ(out.get_offset(), stored.get_offset());
    EXPECT_EQ(out.get_compression(), BlockEncoding::JPEG);
}

TEST(TimedBlockCache, LimitIsPassedOnlyByAWholeMegabyte)
{
    // 1000 entries share one buffer, so the count reaches a gigabyte while
    // the test holds one megabyte.
    ClockedCache clocked;
    clocked.cache.set_max_megabytes(1000);
    const BinaryDataHandle shared = BinaryData::create_binary_data(std::string(1000999, 's'));
    for (int32_t i = 0; i < 1000; ++i) {
        clocked.cache.set(Block(i, shared), 0);
        ++clocked.now;
    }
    // 1000 * 1000999 + 999 = 1000999999 bytes, still 1000 whole megabytes and so within the limit;
    // one more byte makes 1001.
    clocked.cache.set(Block(5000, 999), 0);
    EXPECT_EQ(clocked.cache.stored_bytes(), 1000999999u);
    EXPECT_EQ(clocked.cache.entry_count(), 1001u);

    clocked.cache.set(Block(5001, 1), 0);
    EXPECT_LT(clocked.cache.entry_count(), 1001u);
    EXPECT_FALSE(clocked.Has(0));   // oldest
    EXPECT_TRUE(clocked.Has(5001)); // newest
}

TEST(TimedBlockCache, EvictionDropsWhatIsStampedBeforeTheMedian)
{
    ClockedCache clocked;
    clocked.cache.set_max_megabytes(1);
    // Three blocks are 1500000 bytes, one whole megabyte, so all stay. The fourth makes two, and
    // the median of 10, 11, 12, 13 is taken as the upper middle, 12, which itself survives.
    for (int32_t stamp = 10; stamp <= 13; ++stamp) {
        clocked.now = stamp;
        clocked.cache.set(Block(stamp, 500000), 0);
    }
    EXPECT_FALSE(clocked.Has(10));
    EXPECT_FALSE(clocked.Has(11));
    EXPECT_TRUE(clocked.Has(12));
    EXPECT_TRUE(clocked.Has(13));
    EXPECT_EQ(clocked.cache.stored_bytes(), 1000000u);
}

TEST(TimedBlockCache, EntriesOfOneSecondCannotBeEvicted)
{
    ClockedCache clocked;
    clocked.cache.set_max_megabytes(1);
    for (int32_t i = 0; i < 4; ++i)
        clocked.cache.set(Block(i, 500000), 0);
    // No stamp lies before the median when all are equal, so the cache stays above its limit.
    EXPECT_EQ(clocked.cache.entry_count(), 4u);
    EXPECT_EQ(clocked.cache.stored_bytes(), 2000000u);
    // Later entries let the older ones go once they make up half.
    ++clocked.now;
    for (int32_t i = 10; i < 13; ++i) {
        clocked.cache.set(Block(i, 1), 0);
        EXPECT_EQ(clocked.cache.entry_count(), size_t(i - 5));
    }
    // Of eight stamps the upper middle is now a new one, so the four old entries go.
    clocked.cache.set(Block(13, 1), 0);
    EXPECT_EQ(clocked.cache.entry_count(), 4u);
    EXPECT_EQ(clocked.cache.stored_bytes(), 4u);
}

TEST(TimedBlockCache, ReplacingAnEntryCountsOnlyTheNewData)
{
    ClockedCache clocked;
    clocked.cache.set(Block(0, 300), 0);
    clocked.cache.set(Block(64, 200), 0);
    clocked.cache.set(Block(0, nullptr), 0); // known to be absent now
    // An entry without data adds no bytes but still counts as a hit.
    EXPECT_EQ(clocked.cache.stored_bytes(), 200u);
    EXPECT_TRUE(clocked.Has(0));
    clocked.cache.set(Block(64, 50), 0);
    EXPECT_EQ(clocked.cache.stored_bytes(), 50u);
}
