#include "skeletons/detail/LinkTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using Skeletons::detail::LinkTable;
using Skeletons::detail::NeighbourIds;

namespace {

// The simple table the compact one must answer like: a list per record.
struct PlainTable {
    std::vector<int64_t> ids;
    std::vector<std::vector<uint32_t>> lists;
};

void ExpectSame(const LinkTable& table, const PlainTable& plain, int step)
{
    ASSERT_EQ(table.size(), plain.lists.size()) << step;
    for (size_t at = 0; at < table.size(); ++at) {
        ASSERT_EQ(table[at].id, plain.ids[at]) << step;
        const auto span = table.Neighbours(at);
        ASSERT_EQ(std::vector<uint32_t>(span.begin(), span.end()), plain.lists[at]) << "step " << step << " at " << at;
    }
}

} // namespace

// Random appends, removals, replacements, clears and moves of records whose
// lists cross the inline size both ways answer as plain lists do; so do
// the ids read through NeighbourIds.
TEST(LinkTable, AnswersAsPlainListsDoAcrossTheInlineSize)
{
    LinkTable table;
    PlainTable plain;
    std::mt19937 random(11);
    int64_t nextId = 100;
    for (int step = 0; step < 30000; ++step) {
        const size_t count = plain.lists.size();
        const int operation = count < 4 ? 0 : static_cast<int>(random() % 10);
        const size_t at = count == 0 ? 0 : random() % count;
        const auto any = [&] { return static_cast<uint32_t>(random() % std::max<size_t>(count, 1)); };
        switch (operation) {
        case 0: // a new record
            table.Append(nextId);
            plain.ids.push_back(nextId++);
            plain.lists.emplace_back();
            break;
        case 1:
        case 2:
        case 3: { // an entry, often onto a record that has several
            const uint32_t n = any();
            const size_t target = random() % 3 == 0 ? at % 5 : at;
            table.AddNeighbour(target, n);
            plain.lists[target].push_back(n);
            break;
        }
        case 4:
        case 5: { // the first entry naming one of the record's neighbours, or none
            std::vector<uint32_t>& list = plain.lists[at];
            const uint32_t n = list.empty() || random() % 4 == 0 ? any() : list[random() % list.size()];
            auto found = std::find(list.begin(), list.end(), n);
            EXPECT_EQ(table.RemoveNeighbour(at, n), found != list.end()) << step;
            if (found != list.end())
                list.erase(found);
            break;
        }
        case 6: { // every entry naming one position names another
            const uint32_t from = any();
            const uint32_t to = any();
            table.ReplaceNeighbour(at, from, to);
            std::replace(plain.lists[at].begin(), plain.lists[at].end(), from, to);
            break;
        }
        case 7:
            table.ClearNeighbours(at);
            plain.lists[at].clear();
            break;
        case 8: // the last record takes another's place
            table.MoveLastTo(at);
            plain.lists[at] = plain.lists.back();
            plain.ids[at] = plain.ids.back();
            plain.lists.pop_back();
            plain.ids.pop_back();
            break;
        default:
            table[at].component = step;
            break;
        }
        if (step % 97 == 0 || operation == 8)
            ExpectSame(table, plain, step);
        if (HasFatalFailure())
            return;
    }
    ExpectSame(table, plain, -1);

    // A copy is independent of the original.
    LinkTable copy = table;
    copy.ClearAllNeighbours();
    ExpectSame(table, plain, -2);
    for (size_t at = 0; at < copy.size(); ++at)
        EXPECT_TRUE(copy.Neighbours(at).empty());

    // Ids through the table, where every position named is a record.
    for (size_t at = 0; at < table.size(); ++at) {
        if (std::any_of(plain.lists[at].begin(), plain.lists[at].end(),
                        [&](uint32_t n) { return n >= plain.ids.size(); }))
            continue;
        const NeighbourIds ids(table, table.Neighbours(at));
        std::vector<int64_t> expected;
        for (uint32_t n : plain.lists[at])
            expected.push_back(plain.ids[n]);
        EXPECT_EQ(std::vector<int64_t>(ids.begin(), ids.end()), expected);
        ASSERT_EQ(ids.size(), expected.size());
        for (size_t k = 0; k < expected.size(); ++k)
            EXPECT_EQ(ids[k], expected[k]);
    }
    EXPECT_TRUE(NeighbourIds().empty());
}
