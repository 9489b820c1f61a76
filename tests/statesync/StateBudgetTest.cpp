/*
 * Checks the size limits StateBudget puts on incoming records: one for a single record, one for a
 * user's entries and one for the values all users share. Records are built as wire bytes, their
 * row is looked up from the id they start with, and StateBudget::Check gives a verdict against a
 * DynamicState. A Pending carries the growth of records accepted but not yet applied from one
 * Check to the next, so a test starts a new one wherever the count must begin again.
 */
#include "statesync/StateBudget.h"
#include "statesync/WorldState.h"

#include "WireBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using StateSync::DynamicState;
using StateSync::StateBudget;
using StateSyncTest::WireBytes;
using Verdict = StateSync::StateBudget::Verdict;

namespace {

// 4 KiB a record, 1 KiB of entries a user, 64 KiB the state: the shared
// values get 65,536 - 32 x 1,024 - 1,628 (the per-user vectors' counts and
// drawing nodes) = 31,140 bytes.
const StateBudget::Limits kLimits{4096, 1024, 65536};
// The remainder worked out above, held as signed because the tests subtract from it and compare it
// with growth that can be negative.
constexpr int64_t kSharedLimit = 31140;

std::string Name(uint32_t id, uint32_t user, size_t length)
{
    return WireBytes().U32(id).U32(user).Str(std::string(length, 'n')).Bytes();
}

std::string Points(int count)
{
    // A point takes 20 bytes, so the record has 8 + 20 x count bytes: 4,088 for 204 points and
    // 4,108 for 205, either side of the 4,096 limit.
    return WireBytes().U32(506).I32(count).Zeros(static_cast<size_t>(count) * 20).Bytes();
}

const StateSync::ProcessorRow& RowOf(const std::string& record)
{
    // The record must begin with a known id, since the row found is dereferenced at once.
    uint32_t id = 0;
    std::memcpy(&id, record.data(), 4);
    return *StateSync::FindProcessorRow(id);
}

Verdict Check(const StateBudget& budget, const DynamicState& state, const std::string& record,
              StateBudget::Pending& pending)
{
    return budget.Check(state, RowOf(record), record, pending);
}

} // namespace

TEST(StateBudget, EachBoundRefusesTheRecordThatWouldPassIt)
{
    const StateBudget budget(kLimits);
    EXPECT_EQ(budget.SharedLimit(), static_cast<uint64_t>(kSharedLimit));
    DynamicState state;
    // User 3 holds a 20-byte affiliation: 24 bytes of its 1,024 are taken
    // by six empty entries, 20 more by this one.
    std::vector<std::string> affiliations(32);
    affiliations[3] = std::string(20, 'a');
    state.SetSlot(DynamicState::UserAffiliations, affiliations);
    EXPECT_EQ(StateBudget::UserEntryBytes(state, 3), 44u);
    EXPECT_EQ(StateBudget::SharedBytes(state), 108u);

    struct Case {
        const char* what;
        std::string record;
        Verdict verdict;
    };
    // User 3 has 1,024 - 44 = 980 bytes left, so a new name of 980 fits and 981 does not. User 4
    // holds 24 bytes and has room for 981. Replacing the affiliation gives back its 20 bytes,
    // hence 24 + 1,000 = 1,024 fits. Slot 32 names no user, so the entry limit does not apply to
    // it.
    const Case cases[] = {
        {"a record of the bound", Points(204), Verdict::Fits},
        {"a record one point past it", Points(205), Verdict::RecordTooLarge},
        {"a name filling the user's entries", Name(510, 3, 980), Verdict::Fits},
        {"a name one byte longer", Name(510, 3, 981), Verdict::UserEntriesFull},
        {"the same name for another user", Name(510, 4, 981), Verdict::Fits},
        {"an affiliation replacing the one held", Name(511, 3, 1000), Verdict::Fits},
        {"two tool names sharing the entries",
         WireBytes().U32(504).U32(3).Str(std::string(490, 't')).Str(std::string(490, 't')).Bytes(), Verdict::Fits},
        {"two tool names a byte past them",
         WireBytes().U32(504).U32(3).Str(std::string(491, 't')).Str(std::string(490, 't')).Bytes(),
         Verdict::UserEntriesFull},
        {"a name for no user", Name(510, 32, 3000), Verdict::Fits},
        {"a head transform", WireBytes().U32(204).U32(3).Floats(16, 1.0f).Bytes(), Verdict::Fits},
    };
    for (const Case& c : cases) {
        // New for each case, so that growth accepted in one does not count against the next.
        StateBudget::Pending pending;
        EXPECT_EQ(Check(budget, state, c.record, pending), c.verdict) << c.what;
    }
}

TEST(StateBudget, SharedValuesFillWhatTheUsersLeaveCountingWhatWaitsToBeApplied)
{
    const StateBudget budget(kLimits);
    DynamicState state;
    // 300 arrows: 26,404 bytes in place of the empty vector's 4.
    state.SetSlotBytes(DynamicState::ArrowDecorations, WireBytes().I32(300).Zeros(300 * 88).Bytes());
    const int64_t shared = 108 + 26400;
    ASSERT_EQ(StateBudget::SharedBytes(state), static_cast<uint64_t>(shared));

    StateBudget::Pending pending;
    ASSERT_EQ(Check(budget, state, Points(200), pending), Verdict::Fits);
    EXPECT_EQ(pending.growth, 4000);
    // Strokes accepted in the same run count before they are applied.
    const std::string stroke = WireBytes().U32(512).Floats(9, 1.0f).Bytes();
    // 31,140 - 26,508 - 4,000 leaves 632 bytes, which is 17 strokes of 36 with 20 bytes over; the
    // eighteenth is refused.
    const int64_t room = (kSharedLimit - shared - 4000) / 36;
    for (int64_t i = 0; i < room; ++i)
        ASSERT_EQ(Check(budget, state, stroke, pending), Verdict::Fits) << i;
    EXPECT_EQ(Check(budget, state, stroke, pending), Verdict::StateFull);
    // The refused stroke has added nothing to the growth.
    EXPECT_EQ(pending.growth, 4000 + room * 36);
    // Applied, they are counted from the state; a user's own entries and a
    // value that shrinks what it replaces still fit.
    for (int64_t i = 0; i < room; ++i)
        ASSERT_TRUE(state.AppendElement(DynamicState::WhiteboardStrokes, WireBytes().Floats(9, 1.0f).Bytes()));
    state.SetSlotBytes(DynamicState::CountingPoints, WireBytes().I32(200).Zeros(200 * 20).Bytes());
    // The strokes and points are in the state now; keeping the old growth would count them twice.
    pending = StateBudget::Pending();
    EXPECT_EQ(Check(budget, state, stroke, pending), Verdict::StateFull);
    EXPECT_EQ(Check(budget, state, Name(510, 5, 900), pending), Verdict::Fits);
    EXPECT_EQ(Check(budget, state, WireBytes().U32(508).I32(0).Bytes(), pending), Verdict::Fits);
    // Emptying the arrows gives back 300 x 88 bytes, and the name accepted before it added
    // nothing, since user entries are outside the shared count.
    EXPECT_EQ(pending.growth, -26400);
    EXPECT_EQ(Check(budget, state, stroke, pending), Verdict::Fits);
}

TEST(StateBudget, LimitsOfZeroTakeTheDefaultsAndAUserGetsAtMostA64thOfTheState)
{
    const StateBudget defaults({0, 0, 0});
    EXPECT_EQ(defaults.GetLimits().recordBytes, 1u << 20);
    EXPECT_EQ(defaults.GetLimits().userEntryBytes, 64u << 10);
    EXPECT_EQ(defaults.GetLimits().stateBytes, 4u << 20);
    EXPECT_EQ(defaults.SharedLimit(), (4u << 20) - 32 * (64u << 10) - 1628);
    // The user limit asked for is 1 MiB, but 65,536 / 64 = 1,024 caps it.
    const StateBudget small({4096, 1 << 20, 64 << 10});
    EXPECT_EQ(small.GetLimits().userEntryBytes, 1024u);
}
