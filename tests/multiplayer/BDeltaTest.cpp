// The binary delta coder: round trips of random pairs checked byte for byte,
// the exact bytes of the patch forms, and what a malformed patch returns.
#include "multiplayer/bdelta.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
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

using Coder = int (*)(const void*, size_t, const void*, size_t, void**, size_t*);

Bytes MakePatch(const Bytes& old, const Bytes& next, Coder coder = bdelta_make_patch)
{
    Owned patch;
    EXPECT_EQ(coder(old.data(), old.size(), next.data(), next.size(), &patch.data, &patch.size), 0);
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
        // The whole-buffer search and the one of aligned windows alike.
        for (const Coder coder : {Coder(bdelta_make_patch), Coder(bdelta_make_aligned_patch)}) {
            const Bytes patch = MakePatch(old, next, coder);
            ASSERT_FALSE(patch.empty());
            ASSERT_TRUE(patch[0] == BDELTA_RAW || patch[0] == BDELTA_DELTA);
            // Never longer than the raw form.
            EXPECT_LE(patch.size(), next.size() + 1);
            Bytes rebuilt;
            ASSERT_EQ(Apply(old, patch, rebuilt), 0);
            ASSERT_EQ(rebuilt, next) << row.name << " trial " << trial
                                     << (coder == bdelta_make_patch ? " whole" : " aligned");
        }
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

// ---- Aligned windows ----

TEST(BDeltaAlignedPatch, WindowsBetweenEqualStretchesKeepTheirDeletions)
{
    // Bytes 40 and 41 go from "AB" to "CA": C is inserted, A kept, B
    // deleted; the deletion ends a window and the copy after it needs it.
    const Bytes old = [] {
        Bytes bytes = Sequence(100);
        bytes[40] = 'A';
        bytes[41] = 'B';
        return bytes;
    }();
    Bytes next = old;
    next[40] = 'C';
    next[41] = 'A';
    EXPECT_EQ(MakePatch(old, next, bdelta_make_aligned_patch),
              Bytes({0x0B, 0x05, 40, 0x03, 'C', 0x01, 0x02, 0x05, 58}));

    // One byte replaced: its deletion and insertion between two copies.
    Bytes one = Sequence(100);
    one[50] ^= 0xFF;
    EXPECT_EQ(MakePatch(Sequence(100), one, bdelta_make_aligned_patch),
              Bytes({0x0B, 0x05, 50, 0x02, 0x03, one[50], 0x05, 49}));
    // Equal buffers are one copy, as with the whole search; a shorter tail
    // needs no operation for what is gone.
    EXPECT_EQ(MakePatch(Sequence(300), Sequence(300), bdelta_make_aligned_patch), Bytes({0x0B, 0x09, 0x01, 0x2C}));
    EXPECT_EQ(MakePatch(Sequence(100), Sequence(90), bdelta_make_aligned_patch), Bytes({0x0B, 0x05, 90}));
}

TEST(BDeltaAlignedPatch, ManyScatteredChangesStayADeltaPastTheWholeSearchsBound)
{
    // The pair the whole-buffer search sends raw: each window is a byte.
    std::mt19937 random(11);
    const Bytes old = Random(random, 200000);
    Bytes next = old;
    for (size_t i = 0; i < 3000; ++i)
        next[i * 64 + 10] ^= 0x55;
    const Bytes patch = MakePatch(old, next, bdelta_make_aligned_patch);
    ASSERT_EQ(patch[0], BDELTA_DELTA);
    EXPECT_LE(patch.size(), 3000u * 7 + 16);
    Bytes rebuilt;
    ASSERT_EQ(Apply(old, patch, rebuilt), 0);
    EXPECT_EQ(rebuilt, next);

    // A fixed layout of floats that all move a little (heads and hands):
    // no longer than the whole search's patch by more than a few percent.
    std::vector<float> values(2000);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i % 16) * 0.25f;
    std::vector<float> moved = values;
    for (size_t i = 3; i < moved.size(); i += 16)
        moved[i] += 0.013f;
    const auto bytes = [](const std::vector<float>& floats) {
        const uint8_t* data = reinterpret_cast<const uint8_t*>(floats.data());
        return Bytes(data, data + floats.size() * sizeof(float));
    };
    const Bytes whole = MakePatch(bytes(values), bytes(moved));
    const Bytes aligned = MakePatch(bytes(values), bytes(moved), bdelta_make_aligned_patch);
    ASSERT_EQ(aligned[0], BDELTA_DELTA);
    EXPECT_LE(aligned.size(), whole.size() + whole.size() / 20);
    ASSERT_EQ(Apply(bytes(values), aligned, rebuilt), 0);
    EXPECT_EQ(rebuilt, bytes(moved));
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
