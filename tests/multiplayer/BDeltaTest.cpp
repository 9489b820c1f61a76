// The binary delta coder: round trips of random pairs checked byte for byte,
// the exact bytes of the patch forms, and what a malformed patch returns.
#include "ReferenceDeltaCoder.h"

#include "multiplayer/bdelta.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A patch or rebuilt buffer handed out by the coder, released with free.
struct Owned {
    void* data = nullptr;
    size_t size = 0;
    ~Owned() { std::free(data); }
    Bytes ToBytes() const
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        return Bytes(bytes, bytes + size);
    }
};

Bytes MakePatch(const Bytes& old, const Bytes& next)
{
    Owned patch;
    EXPECT_EQ(bdelta_make_patch(old.data(), old.size(), next.data(), next.size(), &patch.data, &patch.size), 0);
    EXPECT_NE(patch.data, nullptr);
    // Every buffer handed out has a zero byte behind its data.
    if (patch.data) {
        EXPECT_EQ(static_cast<const uint8_t*>(patch.data)[patch.size], 0);
    }
    return patch.ToBytes();
}

int Apply(const Bytes& old, const Bytes& patch, Bytes& out)
{
    Owned rebuilt;
    const int result =
        bdelta_apply_patch(old.data(), old.size(), patch.data(), patch.size(), &rebuilt.data, &rebuilt.size);
    if (result == 0) {
        EXPECT_NE(rebuilt.data, nullptr);
        EXPECT_EQ(static_cast<const uint8_t*>(rebuilt.data)[rebuilt.size], 0);
    } else {
        EXPECT_EQ(rebuilt.data, nullptr);
        EXPECT_EQ(rebuilt.size, 0u);
    }
    out = rebuilt.ToBytes();
    return result;
}

Bytes Random(std::mt19937& random, size_t size)
{
    Bytes bytes(size);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// ---- Round trips ----

enum class Change { Equal, Appended, Prepended, DeletedTail, DeletedMiddle, Shuffled, EmptyNew, EmptyOld,
                    Scattered, Unrelated };

struct RoundTripCase {
    const char* name;
    Change change;
    size_t size;
};

Bytes Changed(std::mt19937& random, const Bytes& old, Change change)
{
    switch (change) {
    case Change::Equal:
        return old;
    case Change::Appended:
        return Concat({old, Random(random, 1 + random() % 300)});
    case Change::Prepended:
        return Concat({Random(random, 1 + random() % 300), old});
    case Change::DeletedTail:
        return Bytes(old.begin(), old.end() - std::min<size_t>(old.size(), 1 + random() % 50));
    case Change::DeletedMiddle: {
        Bytes next = old;
        const size_t at = random() % old.size();
        next.erase(next.begin() + at, next.begin() + std::min(next.size(), at + 1 + random() % 40));
        return next;
    }
    case Change::Shuffled: {
        // Blocks of the old buffer in another order.
        const size_t block = std::max<size_t>(1, old.size() / 8);
        std::vector<Bytes> blocks;
        for (size_t at = 0; at < old.size(); at += block)
            blocks.emplace_back(old.begin() + at, old.begin() + std::min(old.size(), at + block));
        std::shuffle(blocks.begin(), blocks.end(), random);
        Bytes next;
        for (const Bytes& b : blocks)
            next.insert(next.end(), b.begin(), b.end());
        return next;
    }
    case Change::EmptyNew:
        return Bytes();
    case Change::EmptyOld:
        return old;
    case Change::Scattered: {
        Bytes next = old;
        for (int i = 0; i < 20; ++i)
            next[random() % next.size()] ^= static_cast<uint8_t>(1 + random() % 255);
        return next;
    }
    case Change::Unrelated:
        return Random(random, old.size());
    }
    return old;
}

class BDeltaRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(BDeltaRoundTrip, RebuildsTheNewBufferByteForByte)
{
    const RoundTripCase& row = GetParam();
    LumivoxTest::ThreadSafeAssertCapture asserts; // no internal check may fire
    std::mt19937 random(static_cast<unsigned>(row.size * 31 + static_cast<int>(row.change)));
    for (int trial = 0; trial < 20; ++trial) {
        Bytes old = Random(random, row.size);
        // Snapshot-like data: long runs of equal bytes between the random ones.
        for (size_t i = 0; i < old.size(); i += 7)
            old[i] = 0;
        Bytes next = Changed(random, old, row.change);
        if (row.change == Change::EmptyOld)
            old.clear();
        const Bytes patch = MakePatch(old, next);
        ASSERT_FALSE(patch.empty());
        ASSERT_TRUE(patch[0] == BDELTA_RAW || patch[0] == BDELTA_DELTA);
        // Never longer than the raw form.
        EXPECT_LE(patch.size(), next.size() + 1);
        Bytes rebuilt;
        ASSERT_EQ(Apply(old, patch, rebuilt), 0);
        ASSERT_EQ(rebuilt, next) << row.name << " trial " << trial;
    }
    EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
}

const RoundTripCase kRoundTrips[] = {
    {"equal", Change::Equal, 2000},          {"appended", Change::Appended, 2000},
    {"prepended", Change::Prepended, 500},   {"deletedTail", Change::DeletedTail, 2000},
    {"deletedMiddle", Change::DeletedMiddle, 2000}, {"shuffled", Change::Shuffled, 800},
    {"emptyNew", Change::EmptyNew, 300},     {"emptyOld", Change::EmptyOld, 300},
    {"scattered", Change::Scattered, 20000}, {"unrelated", Change::Unrelated, 300},
    {"tinyAppended", Change::Appended, 1},   {"tinyScattered", Change::Scattered, 3},
};

INSTANTIATE_TEST_SUITE_P(Pairs, BDeltaRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

// ---- Exact patches ----

Bytes Sequence(size_t size)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

TEST(BDeltaPatch, EmptyNewBufferIsTheOneByteRawPatch)
{
    EXPECT_EQ(MakePatch(Sequence(50), Bytes()), Bytes({0x0A}));
    Bytes rebuilt{1, 2, 3};
    ASSERT_EQ(Apply(Sequence(50), Bytes({0x0A}), rebuilt), 0);
    EXPECT_TRUE(rebuilt.empty());
}

TEST(BDeltaPatch, EqualBuffersOfOneAndTwoBytesAreRawLongerOnesOneCopy)
{
    EXPECT_EQ(MakePatch(Bytes({0x41}), Bytes({0x41})), Bytes({0x0A, 0x41}));
    EXPECT_EQ(MakePatch(Bytes({0x41, 0x42}), Bytes({0x41, 0x42})), Bytes({0x0A, 0x41, 0x42}));
    EXPECT_EQ(MakePatch(Sequence(3), Sequence(3)), Bytes({0x0B, 0x05, 0x03}));
    EXPECT_EQ(MakePatch(Sequence(300), Sequence(300)), Bytes({0x0B, 0x09, 0x01, 0x2C}));
}

TEST(BDeltaPatch, AppendingAndDeletingTheTail)
{
    const Bytes old = Sequence(100);
    Bytes appended = old;
    for (int i = 0; i < 10; ++i)
        appended.push_back(static_cast<uint8_t>(0xF0 + i));
    Bytes expected{0x0B, 0x05, 0x64, 0x07, 0x0A};
    expected.insert(expected.end(), appended.end() - 10, appended.end());
    EXPECT_EQ(MakePatch(old, appended), expected);
    EXPECT_EQ(expected.size(), 15u);

    const Bytes shortened(old.begin(), old.end() - 10);
    EXPECT_EQ(MakePatch(old, shortened), Bytes({0x0B, 0x05, 0x5A}));
}

TEST(BDeltaPatch, TheSearchTakesTheDeletionOnATieAndMatchesAnIndependentCoder)
{
    // "AA" becomes "BA" between equal context: the search meets a tie on its
    // way, and taking the deletion there gives insert B, copy 1, skip 1
    // (taking the insertion would give skip 1, insert B, copy 11).
    const std::string context = "0123456789";
    const std::string old = context + "AA" + "abcdefghij";
    const std::string next = context + "BA" + "abcdefghij";
    const Bytes expected{0x0B, 0x05, 0x0A, 0x03, 'B', 0x01, 0x02, 0x05, 0x0A};
    const auto bytes = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
    EXPECT_EQ(MakePatch(bytes(old), bytes(next)), expected);
    EXPECT_EQ(LumivoxTest::ReferenceDelta::MakePatch(old, next), expected);

    // Every patch byte for byte as the coder written from the description
    // alone makes it: short strings of three letters, where ties abound,
    // edited buffers of a few hundred bytes, and buffers that are mostly
    // runs of zeros, as snapshots are.
    std::mt19937 random(2024);
    for (int pair = 0; pair < 6000; ++pair) {
        const bool small = pair % 3 == 0;
        const bool sparse = pair % 3 == 2;
        Bytes a(small ? random() % 24 : 64 + random() % (sparse ? 2000 : 400));
        for (uint8_t& b : a)
            b = static_cast<uint8_t>(small ? 'A' + random() % 3 : sparse ? (random() % 16 == 0 ? random() : 0)
                                                                          : random() % 7);
        Bytes b = a;
        const int edits = 1 + static_cast<int>(random() % (small ? 4 : 12));
        for (int e = 0; e < edits; ++e) {
            const size_t at = b.empty() ? 0 : random() % b.size();
            const uint8_t value = static_cast<uint8_t>(small ? 'A' + random() % 3 : random() % 7);
            switch (random() % 3) {
            case 0:
                b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), value);
                break;
            case 1:
                if (!b.empty())
                    b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            default:
                if (!b.empty())
                    b[at] = value;
            }
        }
        const Bytes made = MakePatch(a, b);
        ASSERT_EQ(made, LumivoxTest::ReferenceDelta::MakePatch(a.data(), a.size(), b.data(), b.size())) << pair;
    }
}

// Pairs as far apart as snapshots a few ticks apart and further, where the
// search narrows its rows to the diagonals a shortest script can use and
// tries bounds from the least moves up: every patch is still the one the
// independent coder makes from its full table.
enum class Shape {
    Transforms,    // 4x4 float matrices between runs of zeros, a translation moved per user
    Shifted,       // runs of bytes inserted and deleted at several places
    Substituted,   // random bytes with many single bytes replaced
    FewLetters     // three letters, every kind of edit: ties everywhere
};

struct FarPairCase {
    const char* name;
    Shape shape;
    size_t size;
    int edits;
};

Bytes FarPairOld(std::mt19937& random, const FarPairCase& row)
{
    Bytes bytes(row.size);
    switch (row.shape) {
    case Shape::Transforms:
        for (size_t at = 0; at + 64 <= bytes.size(); at += 96) {
            const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0,
                                      static_cast<float>(random() % 1000) * 0.01f, 1.6f, 0, 1};
            std::memcpy(bytes.data() + at, matrix, sizeof matrix);
        }
        break;
    case Shape::Shifted:
        for (uint8_t& b : bytes)
            b = random() % 3 == 0 ? static_cast<uint8_t>(random()) : 0;
        break;
    case Shape::Substituted:
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(random());
        break;
    case Shape::FewLetters:
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>('A' + random() % 3);
        break;
    }
    return bytes;
}

Bytes FarPairNew(std::mt19937& random, const FarPairCase& row, Bytes bytes)
{
    for (int e = 0; e < row.edits && !bytes.empty(); ++e) {
        const size_t at = random() % bytes.size();
        switch (row.shape) {
        case Shape::Transforms: {
            const size_t matrix = at / 96 * 96;
            if (matrix + 64 > bytes.size())
                break;
            float x = 0;
            std::memcpy(&x, bytes.data() + matrix + 48, sizeof x);
            x += 0.0111f * static_cast<float>(1 + random() % 4);
            std::memcpy(bytes.data() + matrix + 48, &x, sizeof x);
            break;
        }
        case Shape::Shifted: {
            const size_t length = 1 + random() % 24;
            if (random() % 2 == 0)
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), length, static_cast<uint8_t>(random()));
            else
                bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + length)));
            break;
        }
        case Shape::Substituted:
            bytes[at] = static_cast<uint8_t>(random());
            break;
        case Shape::FewLetters:
            if (random() % 3 == 0)
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>('A' + random() % 3));
            else if (random() % 2 == 0)
                bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at));
            else
                bytes[at] = static_cast<uint8_t>('A' + random() % 3);
            break;
        }
    }
    return bytes;
}

TEST(BDeltaPatch, FarApartPairsGiveTheIndependentCodersPatches)
{
    const FarPairCase rows[] = {
        {"8 users, one tick", Shape::Transforms, 3000, 8},
        {"31 users, some ticks", Shape::Transforms, 7976, 120},
        {"one shift", Shape::Shifted, 4000, 1},
        {"shifts here and there", Shape::Shifted, 5000, 40},
        {"few substitutions", Shape::Substituted, 6000, 20},
        {"many substitutions", Shape::Substituted, 3000, 300},
        {"letters, some edits", Shape::FewLetters, 800, 30},
        {"letters, many edits", Shape::FewLetters, 1500, 250},
    };
    LumivoxTest::ThreadSafeAssertCapture asserts; // no internal check may fire
    std::mt19937 random(184);
    for (const FarPairCase& row : rows) {
        for (int trial = 0; trial < 6; ++trial) {
            Bytes old = FarPairOld(random, row);
            Bytes next = FarPairNew(random, row, old);
            if (trial % 2 == 1)
                std::swap(old, next); // the reverse: insertions become deletions
            const Bytes made = MakePatch(old, next);
            ASSERT_EQ(made, LumivoxTest::ReferenceDelta::MakePatch(old.data(), old.size(), next.data(), next.size()))
                << row.name << ", trial " << trial;
            Bytes rebuilt;
            ASSERT_EQ(Apply(old, made, rebuilt), 0);
            ASSERT_EQ(rebuilt, next) << row.name << ", trial " << trial;
        }
    }
    EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
}

// The search prunes a row's ends by the least moves left from a cell, which
// it follows from cell to cell: along a diagonal by the bytes that differ
// there, and from the byte counts when the cells lie far apart. Pairs that
// take each way, from empty to 20 KB: blocks moved far, long runs of one
// byte, whole buffers shifted, changes at both ends of a long equal run,
// and a pair close to the table's bound.
enum class Move {
    BlockMoved,   // a block of up to 1.5 KB cut out and put back elsewhere
    LongInsert,   // hundreds of random bytes inserted into mostly zeros
    OneByteRuns,  // one value with a few bytes of others, runs of it inserted and deleted
    Shifted,      // a few bytes in front of all, and some bytes replaced
    BothEnds,     // many bytes replaced near both ends, none between
    NearBound     // random bytes with many scattered changes, just within the table's bound
};

struct MoveCase {
    const char* name;
    Move move;
    size_t size;
};

Bytes MoveOld(std::mt19937& random, const MoveCase& row, bool tiny)
{
    // Both ends and the bound want the whole size: a run longer than a
    // probe walks, a table close to its bound.
    const bool whole = row.move == Move::BothEnds || row.move == Move::NearBound;
    const size_t size = tiny ? random() % 64 : whole ? row.size : row.size / 2 + random() % (row.size / 2 + 1);
    Bytes bytes = Random(random, size);
    if (row.move == Move::OneByteRuns) {
        for (uint8_t& b : bytes)
            b = random() % 50 == 0 ? static_cast<uint8_t>(random()) : 0x11;
    } else if (row.move != Move::NearBound) {
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = i % 64 < 40 ? 0 : bytes[i]; // snapshot-like: runs of zeros between values
    }
    return bytes;
}

Bytes MoveNew(std::mt19937& random, const MoveCase& row, Bytes bytes)
{
    const auto at = [&](size_t size) { return static_cast<std::ptrdiff_t>(size == 0 ? 0 : random() % size); };
    switch (row.move) {
    case Move::BlockMoved: {
        if (bytes.empty())
            break;
        const std::ptrdiff_t from = at(bytes.size());
        const std::ptrdiff_t length =
            std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(bytes.size()) - from, 1 + at(1500));
        const Bytes block(bytes.begin() + from, bytes.begin() + from + length);
        bytes.erase(bytes.begin() + from, bytes.begin() + from + length);
        bytes.insert(bytes.begin() + at(bytes.size() + 1), block.begin(), block.end());
        break;
    }
    case Move::LongInsert: {
        const Bytes run = Random(random, 200 + random() % 1200);
        bytes.insert(bytes.begin() + at(bytes.size() + 1), run.begin(), run.end());
        break;
    }
    case Move::OneByteRuns:
        for (int e = 0; e < 12; ++e) {
            const std::ptrdiff_t where = at(bytes.size() + 1);
            const size_t length = 1 + random() % 300;
            if (random() % 2 == 0)
                bytes.insert(bytes.begin() + where, length, random() % 4 == 0 ? 0x22 : 0x11);
            else
                bytes.erase(bytes.begin() + where,
                            bytes.begin() + std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(bytes.size()),
                                                                     where + static_cast<std::ptrdiff_t>(length)));
        }
        break;
    case Move::Shifted: {
        const Bytes head = Random(random, 1 + random() % 7);
        bytes.insert(bytes.begin(), head.begin(), head.end());
        for (int e = 0; e < 30 && !bytes.empty(); ++e)
            bytes[static_cast<size_t>(at(bytes.size()))] = static_cast<uint8_t>(random());
        break;
    }
    case Move::BothEnds:
        for (int e = 0; e < 300 && !bytes.empty(); ++e) {
            const size_t end = std::min<size_t>(bytes.size(), 600);
            const size_t where = e % 2 == 0 ? random() % end : bytes.size() - 1 - random() % end;
            bytes[where] = static_cast<uint8_t>(random());
        }
        break;
    case Move::NearBound:
        // One byte in 11 changed; one in 9 would take the table past its bound.
        for (size_t i = 0; i + 11 < bytes.size(); i += 11)
            bytes[i + random() % 11] ^= static_cast<uint8_t>(1 + random() % 255);
        break;
    }
    return bytes;
}

TEST(BDeltaPatch, BlocksMovedRunsAndShiftsGiveTheIndependentCodersPatches)
{
    const MoveCase rows[] = {
        {"block moved", Move::BlockMoved, 12000}, {"long insert", Move::LongInsert, 20000},
        {"runs of one byte", Move::OneByteRuns, 6000}, {"shifted", Move::Shifted, 20000},
        {"both ends", Move::BothEnds, 20000},          {"near the bound", Move::NearBound, 20000},
    };
    LumivoxTest::ThreadSafeAssertCapture asserts; // no internal check may fire
    std::mt19937 random(611);
    for (const MoveCase& row : rows) {
        for (int trial = 0; trial < 8; ++trial) {
            Bytes old = MoveOld(random, row, trial == 0);
            Bytes next = MoveNew(random, row, old);
            if (trial % 2 == 1)
                std::swap(old, next);
            const Bytes made = MakePatch(old, next);
            ASSERT_EQ(made, LumivoxTest::ReferenceDelta::MakePatch(old.data(), old.size(), next.data(), next.size()))
                << row.name << ", trial " << trial << ", sizes " << old.size() << " and " << next.size();
        }
    }
    EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
}

TEST(BDeltaPatch, AThreadsPatchesInTurnEachMatchTheIndependentCoder)
{
    // Each thread keeps its search's storage from one patch to the next:
    // a large pair, one past the table bound, small and empty ones in turn,
    // on several threads at once, must each give the patch the coder's
    // description makes, whatever the thread's patch before left behind.
    const FarPairCase rows[] = {
        {"31 users, some ticks", Shape::Transforms, 7976, 120},
        {"letters, few edits", Shape::FewLetters, 300, 5},
        {"many substitutions", Shape::Substituted, 3000, 300},
        {"shifts here and there", Shape::Shifted, 20000, 60},
        {"8 users, one tick", Shape::Transforms, 3000, 8},
    };
    LumivoxTest::ThreadSafeAssertCapture asserts;
    std::vector<std::string> failures(4);
    std::vector<std::thread> threads;
    for (size_t worker = 0; worker < failures.size(); ++worker) {
        threads.emplace_back([&rows, &failures, worker] {
            std::mt19937 random(static_cast<uint32_t>(500 + worker));
            const auto make = [&](const Bytes& old, const Bytes& next) {
                void* made = nullptr;
                size_t size = 0;
                if (bdelta_make_patch(old.data(), old.size(), next.data(), next.size(), &made, &size) != 0)
                    return Bytes();
                const Bytes patch(static_cast<const uint8_t*>(made), static_cast<const uint8_t*>(made) + size);
                std::free(made);
                return patch;
            };
            const auto check = [&](const Bytes& old, const Bytes& next, const std::string& name) {
                if (make(old, next) != LumivoxTest::ReferenceDelta::MakePatch(old.data(), old.size(), next.data(), next.size()))
                    failures[worker] += name + " differs; ";
            };
            for (int round = 0; round < 3; ++round) {
                for (size_t i = 0; i < std::size(rows); ++i) {
                    const FarPairCase& row = rows[(i + worker + static_cast<size_t>(round)) % std::size(rows)];
                    const Bytes old = FarPairOld(random, row);
                    check(old, FarPairNew(random, row, old), row.name);
                }
                // A table far past what a thread keeps: the pair past the
                // table's bound of APairPastTheTableBoundIsSentRaw, raw.
                const Bytes wide = Random(random, 200000);
                Bytes scattered = wide;
                for (size_t i = 0; i < 3000; ++i)
                    scattered[i * 64 + 10] ^= 0x55;
                Bytes raw{0x0A};
                raw.insert(raw.end(), scattered.begin(), scattered.end());
                if (make(wide, scattered) != raw)
                    failures[worker] += "past the bound: not raw; ";
                check(Bytes(), Bytes(), "empty");
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (size_t worker = 0; worker < failures.size(); ++worker)
        EXPECT_TRUE(failures[worker].empty()) << "thread " << worker << ": " << failures[worker];
    EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
}

TEST(BDeltaPatch, AThreadPreparedForItsTableFaultsNoneOfItInWhileItWorks)
{
    // A server's pair of world blocks some ticks apart (a table of many
    // pages), made on a fresh thread once its storage is prepared: the
    // patch is the coder's, and the thread takes no more than a few new
    // pages while it works (the output and the moves).
    std::mt19937 random(77);
    const FarPairCase row{"31 users, some ticks", Shape::Transforms, 7976, 120};
    const Bytes old = FarPairOld(random, row);
    const Bytes next = FarPairNew(random, row, old);
    Bytes patch;
    long faults = -1;
    std::thread([&] {
        // The thread's stack and the allocator's first pages, apart.
        patch = MakePatch(Bytes(64, 1), Bytes(64, 2));
        malloc_trim(0);
        if (bdelta_prepare_thread(old.size(), 2 * 1024 * 1024) != 0)
            return;
        rusage before{};
        rusage after{};
        getrusage(RUSAGE_THREAD, &before);
        patch = MakePatch(old, next);
        getrusage(RUSAGE_THREAD, &after);
        faults = after.ru_minflt - before.ru_minflt;
    }).join();
    EXPECT_EQ(patch, LumivoxTest::ReferenceDelta::MakePatch(old.data(), old.size(), next.data(), next.size()));
    ASSERT_GE(faults, 0) << "the thread's storage could not be prepared";
    EXPECT_LE(faults, 4);
}

TEST(BDeltaPatch, UnrelatedBuffersAreRaw)
{
    std::mt19937 random(7);
    const Bytes old = Random(random, 200);
    const Bytes next = Random(random, 200);
    const Bytes patch = MakePatch(old, next);
    ASSERT_EQ(patch.size(), 201u);
    EXPECT_EQ(patch[0], 0x0A);
}

TEST(BDeltaPatch, LengthsTakeTheFewestLengthBytes)
{
    struct Row {
        size_t length;
        Bytes patch;
    };
    const Row rows[] = {
        {255, {0x0B, 0x05, 0xFF}},
        {256, {0x0B, 0x09, 0x01, 0x00}},
        {65535, {0x0B, 0x09, 0xFF, 0xFF}},
        {65536, {0x0B, 0x0D, 0x01, 0x00, 0x00}},
        {16777216, {0x0B, 0x11, 0x01, 0x00, 0x00, 0x00}},
    };
    for (const Row& row : rows) {
        const Bytes buffer(row.length, 0x5A);
        EXPECT_EQ(MakePatch(buffer, buffer), row.patch) << row.length;
    }
    // Length 1 has no length byte: an insertion of one byte is its header and the byte.
    Bytes rebuilt;
    ASSERT_EQ(Apply(Bytes(), Bytes({0x0B, 0x03, 0x41}), rebuilt), 0);
    EXPECT_EQ(rebuilt, Bytes({0x41}));
}

TEST(BDeltaPatch, APairPastTheTableBoundIsSentRaw)
{
    // 3,000 scattered changes need about 6,000 edit moves: the table would
    // need far more than its bound, although the delta would be shorter.
    std::mt19937 random(11);
    const Bytes old = Random(random, 200000);
    Bytes next = old;
    for (size_t i = 0; i < 3000; ++i)
        next[i * 64 + 10] ^= 0x55;
    const Bytes patch = MakePatch(old, next);
    EXPECT_EQ(patch[0], 0x0A);
    EXPECT_EQ(patch.size(), next.size() + 1);

    // Fewer changes stay within the bound and give a delta.
    Bytes few = old;
    for (size_t i = 0; i < 100; ++i)
        few[i * 1000 + 10] ^= 0x55;
    EXPECT_EQ(MakePatch(old, few)[0], 0x0B);
}

TEST(BDeltaPatch, OutputsMayBeLeftOut)
{
    const Bytes old = Sequence(100);
    size_t size = 0;
    EXPECT_EQ(bdelta_make_patch(old.data(), old.size(), old.data(), old.size(), nullptr, &size), 0);
    EXPECT_EQ(size, 3u);
    void* patch = nullptr;
    EXPECT_EQ(bdelta_make_patch(old.data(), old.size(), old.data(), old.size(), &patch, nullptr), 0);
    std::free(patch);
    EXPECT_EQ(bdelta_make_patch(old.data(), old.size(), old.data(), old.size(), nullptr, nullptr), 0);
}

// ---- Malformed patches ----

TEST(BDeltaApply, MalformedAndMismatchedPatchesGiveTheirCodesAndNoBuffer)
{
    struct Row {
        const char* name;
        Bytes patch;
        int result;
    };
    const Row rows[] = {
        {"empty patch", {}, 2},
        {"unknown marker", {0x0C, 0x01}, 2},
        {"header 0", {0x0B, 0x00}, 2},
        {"header 4", {0x0B, 0x04, 0x01}, 2},
        {"header 20", {0x0B, 0x14, 0x01, 0x00, 0x00, 0x00, 0x00}, 2},
        // Five length bytes are never written: 21 to 23 are no copy, skip
        // or insertion, whatever follows.
        {"header 21", {0x0B, 0x15, 0x00, 0x00, 0x00, 0x00, 0x01}, 2},
        {"header 22", {0x0B, 0x16, 0x00, 0x00, 0x00, 0x00, 0x01}, 2},
        {"header 23", {0x0B, 0x17, 0x00, 0x00, 0x00, 0x00, 0x01, 0x41}, 2},
        {"truncated length", {0x0B, 0x09, 0x01}, 2},
        {"truncated literal", {0x0B, 0x07, 0x05, 0x41, 0x42}, 2},
        {"copy past the old buffer", {0x0B, 0x05, 0x0B}, 3},
        {"skip past the old buffer", {0x0B, 0x06, 0x08, 0x05, 0x03}, 3},
        {"copy of 4 length bytes past the end", {0x0B, 0x11, 0xFF, 0xFF, 0xFF, 0xFF}, 3},
        {"copy exactly to the end", {0x0B, 0x05, 0x0A}, 0},
        {"skip then copy", {0x0B, 0x06, 0x04, 0x05, 0x06}, 0},
        {"raw", {0x0A, 0x01, 0x02}, 0},
    };
    const Bytes old = Sequence(10);
    for (const Row& row : rows) {
        Bytes rebuilt;
        EXPECT_EQ(Apply(old, row.patch, rebuilt), row.result) << row.name;
    }
}

} // namespace
