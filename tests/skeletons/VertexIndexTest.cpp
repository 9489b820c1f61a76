/*
 * Runs the vertex index and a std::unordered_map through the same 20000 random changes, comparing
 * one lookup and the size after each step. At the end ForEach must list exactly the map's pairs,
 * and Clear must leave nothing to find. The fixed seed repeats the same sequence on each run, so a
 * failure can be reproduced.
 */
#include "skeletons/detail/VertexIndex.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

using Skeletons::detail::VertexIndex;

// Random sets, moves and erases of ids from every range the index keeps
// apart (small numbers, negative ones, numbers beyond the array's reach)
// answer as a plain map does.
TEST(VertexIndex, AnswersAsAMapDoesForIdsOfEveryRange)
{
    VertexIndex index;
    std::unordered_map<int64_t, size_t> expected;
    std::mt19937_64 random(3);
    const auto anyId = [&random]() -> int64_t {
        switch (random() % 4) {
        case 0:
            return static_cast<int64_t>(random() % 64);
        case 1:
            return static_cast<int64_t>(random() % 5000);
        case 2:
            return -static_cast<int64_t>(random() % 100) - 1;
        default:
            return 4000000000 + static_cast<int64_t>(random() % 100);
        }
    };
    for (int step = 0; step < 20000; ++step) {
        const int64_t id = anyId();
        // About one step in three erases, often an id that is absent, which must leave the size
        // alone.
        if (random() % 3 == 0) {
            index.Erase(id);
            expected.erase(id);
        } else {
            const size_t position = random() % 100000;
            // Set must return true just for a new id, so the map is asked before the next line
            // adds it.
            EXPECT_EQ(index.Set(id, position), expected.count(id) == 0) << id;
            expected[id] = position;
        }
        const int64_t probe = anyId();
        const auto found = expected.find(probe);
        ASSERT_EQ(index.Find(probe), found == expected.end() ? VertexIndex::kNone : found->second) << probe;
        ASSERT_EQ(index.Size(), expected.size());
    }
    std::unordered_map<int64_t, size_t> listed;
    // emplace refuses an id it already has, so an id listed twice fails here.
    index.ForEach([&listed](int64_t id, size_t position) { EXPECT_TRUE(listed.emplace(id, position).second); });
    EXPECT_EQ(listed, expected);
    index.Clear();
    EXPECT_TRUE(index.Empty());
    EXPECT_EQ(index.Find(0), VertexIndex::kNone);
}
