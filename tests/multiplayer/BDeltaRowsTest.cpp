// The loops that fill the delta coder's search rows: the portable one and
// each that this processor runs (AVX2 where it has it) must give, pair for
// pair, the patch of the independent coder, from empty buffers to 20 KB:
// session snapshots a few ticks apart, scattered and shifted bytes, runs of
// one byte, sizes around the loops' strides, and a pair near the table's
// bound.
#include "ReferenceDeltaCoder.h"

#include "multiplayer/bdelta.h"
#include "multiplayer/bdeltaRows.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Chooses a loop for the test's searches; the coder's own choice after.
class RowsLoop {
public:
    explicit RowsLoop(int loop) : chosen_(bdelta_choose_rows_loop(loop) == 1) {}
    ~RowsLoop() { bdelta_choose_rows_loop(BDELTA_ROWS_BEST); }
    bool Chosen() const { return chosen_; }

private:
    bool chosen_;
};

Bytes Patch(const Bytes& old, const Bytes& next)
{
    void* patch = nullptr;
    size_t size = 0;
    EXPECT_EQ(bdelta_make_patch(old.data(), old.size(), next.data(), next.size(), &patch, &size), 0);
    const Bytes bytes(static_cast<const uint8_t*>(patch), static_cast<const uint8_t*>(patch) + size);
    std::free(patch);
    return bytes;
}

enum class Kind {
    Session,   // 31 users' head and hand matrices, translations moved some ticks on
    Scattered, // random bytes, single bytes replaced here and there
    Shifted,   // runs of bytes inserted and deleted in mostly zero bytes
    OneByte,   // one byte value throughout, a few others, runs of it added and taken away
    Small,     // up to 40 bytes: rows shorter than the loops' strides
    NearBound  // random bytes, one in 11 changed: close to the table's bound
};

struct Case {
    const char* name;
    Kind kind;
    size_t size;
    int trials;
};

void PutFloat(Bytes& bytes, size_t at, float value)
{
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// A block of 31 users' matrices at a stride of 64 bytes, each user's
// translation `phase` + its frames so far x 0.01, as the session server's
// global block holds them, with its id.
Bytes SessionBlock(const std::vector<int>& frames, int tick)
{
    Bytes bytes(7976, 0);
    std::memcpy(bytes.data(), &tick, sizeof tick);
    for (size_t user = 0; user < frames.size(); ++user) {
        for (size_t matrix = 0; matrix < 3; ++matrix) {
            const size_t at = 296 + matrix * 2048 + (user + 1) * 64;
            for (size_t i = 0; i < 4; ++i)
                PutFloat(bytes, at + i * 20, 1.0f);
            const float phase = static_cast<float>(frames[user] + tick * 9 / 5) * 0.01f;
            PutFloat(bytes, at + 48, matrix == 0 ? phase : matrix == 1 ? -0.2f : 0.2f);
            PutFloat(bytes, at + 52, matrix == 0 ? 1.6f : phase);
        }
        const int32_t mean = 630 + static_cast<int32_t>((user * 7 + static_cast<size_t>(tick) / 6) % 12);
        std::memcpy(bytes.data() + 7718 + (user + 1) * 4, &mean, sizeof mean);
    }
    return bytes;
}

void MakePair(std::mt19937& random, const Case& row, Bytes& old, Bytes& next)
{
    const auto at = [&](size_t size) { return static_cast<std::ptrdiff_t>(size == 0 ? 0 : random() % size); };
    switch (row.kind) {
    case Kind::Session: {
        std::vector<int> frames(31);
        for (int& frame : frames)
            frame = static_cast<int>(random() % 40);
        const int tick = 10 + static_cast<int>(random() % 30);
        old = SessionBlock(frames, tick);
        next = SessionBlock(frames, tick + 1 + static_cast<int>(random() % 4));
        return;
    }
    case Kind::Scattered:
    case Kind::NearBound:
        old.resize(row.kind == Kind::NearBound ? row.size : random() % (row.size + 1));
        for (uint8_t& b : old)
            b = static_cast<uint8_t>(random());
        next = old;
        for (size_t i = 0; i + 11 < next.size(); i += row.kind == Kind::NearBound ? 11 : 11 + random() % 400)
            next[i + random() % 11] ^= static_cast<uint8_t>(1 + random() % 255);
        return;
    case Kind::Shifted:
    case Kind::OneByte: {
        old.resize(random() % (row.size + 1));
        for (uint8_t& b : old) {
            if (row.kind == Kind::OneByte)
                b = random() % 40 == 0 ? static_cast<uint8_t>(random()) : 0x5A;
            else
                b = random() % 4 == 0 ? static_cast<uint8_t>(random()) : 0;
        }
        next = old;
        for (int e = 0; e < 20; ++e) {
            const std::ptrdiff_t where = at(next.size() + 1);
            const size_t length = 1 + random() % (row.kind == Kind::OneByte ? 200 : 30);
            if (random() % 2 == 0)
                next.insert(next.begin() + where, length, row.kind == Kind::OneByte ? 0x5A : 0x33);
            else
                next.erase(next.begin() + where,
                           next.begin() + std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(next.size()),
                                                                   where + static_cast<std::ptrdiff_t>(length)));
        }
        return;
    }
    case Kind::Small:
        old.resize(random() % (row.size + 1));
        next.resize(random() % (row.size + 1));
        for (uint8_t& b : old)
            b = static_cast<uint8_t>('a' + random() % 3);
        for (uint8_t& b : next)
            b = static_cast<uint8_t>('a' + random() % 3);
        return;
    }
}

TEST(BDeltaRows, EveryLoopGivesTheIndependentCodersPatches)
{
    const Case rows[] = {
        {"session blocks", Kind::Session, 7976, 12}, {"scattered bytes", Kind::Scattered, 20000, 10},
        {"shifted runs", Kind::Shifted, 12000, 10},  {"runs of one byte", Kind::OneByte, 8000, 10},
        {"small buffers", Kind::Small, 40, 200},     {"near the bound", Kind::NearBound, 20000, 2},
    };
    const int loops[] = {BDELTA_ROWS_PORTABLE, BDELTA_ROWS_AVX2};
    LumivoxTest::ThreadSafeAssertCapture asserts; // no internal check may fire
    std::mt19937 random(2718);
    int chosen[3] = {0, 0, 0};
    for (const Case& row : rows) {
        for (int trial = 0; trial < row.trials; ++trial) {
            Bytes old;
            Bytes next;
            MakePair(random, row, old, next);
            if (trial % 2 == 1)
                std::swap(old, next); // insertions become deletions
            const Bytes expected =
                LumivoxTest::ReferenceDelta::MakePatch(old.data(), old.size(), next.data(), next.size());
            for (const int loop : loops) {
                const RowsLoop taken(loop);
                if (!taken.Chosen())
                    continue; // a loop this processor does not run
                ++chosen[loop];
                ASSERT_EQ(Patch(old, next), expected) << row.name << ", trial " << trial << ", loop " << loop
                                                      << ", sizes " << old.size() << " and " << next.size();
            }
        }
    }
    EXPECT_GT(chosen[BDELTA_ROWS_PORTABLE], 0);
#if defined(__x86_64__) && defined(__GNUC__)
    if (__builtin_cpu_supports("avx2")) {
        EXPECT_GT(chosen[BDELTA_ROWS_AVX2], 0);
    }
#endif
    EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
}

TEST(BDeltaRows, OnlyKnownLoopsAreChosen)
{
    EXPECT_EQ(bdelta_choose_rows_loop(BDELTA_ROWS_PORTABLE), 1);
    EXPECT_EQ(bdelta_choose_rows_loop(7), 0);
    EXPECT_EQ(bdelta_choose_rows_loop(-1), 0);
    EXPECT_EQ(bdelta_choose_rows_loop(BDELTA_ROWS_BEST), 1);
}

} // namespace
