// The delta coder on the session server's snapshot pairs, beside the same
// search done plainly:
//  - global blocks of 8 and 31 users whose head and hand translations move
//    as the server bench's bots move them (0.01 a frame at 90 frames a
//    second, the snapshot id written each tick), 1, 2 and 4 ticks apart:
//    the bases the clients' confirmations leave;
//  - a 20 KB pair of random bytes with 100 scattered bytes changed.
// Per pair it prints the median time of bdelta_make_patch and of the peer,
// the greedy shortest-edit-script search written from the coder's
// description with its whole table (tests/multiplayer/ReferenceDeltaCoder.h,
// the search as the server's coder ran it before it narrowed its rows),
// the patch size, and whether both patches are equal byte for byte.
//
// Goals: every patch equal to the peer's; each 31-user pair made within
// 150 us, so that the two pairs of patches of a tick's bases fit the
// server's 1 ms tick goal with room for the rest of the tick.
//
// Usage: delta_coder_bench [runs per pair (51)]
#include "BenchSupport.h"

#include "multiplayer/ReferenceDeltaCoder.h"
#include "multiplayer/bdelta.h"
#include "statesync/GlobalBlock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
namespace G = StateSync::GlobalBlock;

constexpr double kTicksPerSecond = 50.0;
constexpr double kFramesPerSecond = 90.0;
constexpr double kGoalMicros31 = 150.0;

void PutMatrix(Bytes& block, uint32_t offset, float x, float y)
{
    const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, 0, 1};
    std::memcpy(block.data() + offset, matrix, sizeof matrix);
}

// The global block of `users` bots at `tick`: bot i's head at (phase, 1.6),
// its hands at (-0.2, phase) and (0.2, phase), phase = frame x 0.01 and the
// bots a little out of step.
Bytes GlobalBlock(int users, int tick)
{
    Bytes block(G::kSize, 0);
    const uint32_t id = static_cast<uint32_t>(tick);
    std::memcpy(block.data() + G::SnapshotId.offset, &id, sizeof id);
    const uint32_t count = static_cast<uint32_t>(users);
    std::memcpy(block.data() + G::ClientCount.offset, &count, sizeof count);
    for (int slot = 1; slot <= users && slot < 32; ++slot) {
        const double frame = static_cast<double>(tick) * kFramesPerSecond / kTicksPerSecond + slot * 37;
        const float phase = static_cast<float>(frame) * 0.01f;
        const uint32_t at = static_cast<uint32_t>(slot) * 64;
        PutMatrix(block, G::HeadTransform.offset + at, phase, 1.6f);
        PutMatrix(block, G::FirstHandTransforms.offset + at, -0.2f, phase);
        PutMatrix(block, G::SecondHandTransforms.offset + at, 0.2f, phase);
    }
    return block;
}

template <typename F>
double MedianMicros(int runs, F&& work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = LumivoxBench::Clock::now();
        work();
        times.push_back(LumivoxBench::Seconds(start) * 1e6);
    }
    return LumivoxBench::Percentile(times, 0.5);
}

struct Outcome {
    double oursMicros = 0;
    bool equal = false;
};

Outcome Measure(const char* name, const Bytes& old, const Bytes& next, int runs)
{
    Bytes ours;
    const double oursMicros = MedianMicros(runs, [&] {
        void* patch = nullptr;
        size_t size = 0;
        bdelta_make_patch(old.data(), old.size(), next.data(), next.size(), &patch, &size);
        ours.assign(static_cast<const uint8_t*>(patch), static_cast<const uint8_t*>(patch) + size);
        std::free(patch);
    });
    Bytes peer;
    const double peerMicros = MedianMicros(runs / 10 + 1, [&] {
        peer = LumivoxTest::ReferenceDelta::MakePatch(old.data(), old.size(), next.data(), next.size());
    });
    const bool equal = ours == peer;
    std::printf("  %-34s ours %8.1f us   full table %9.1f us   %5.1f x faster   patch %5zu B (%s)   %s\n", name,
                oursMicros, peerMicros, oursMicros > 0 ? peerMicros / oursMicros : 0.0, ours.size(),
                !ours.empty() && ours[0] == BDELTA_DELTA ? "delta" : "raw", equal ? "equal" : "DIFFERENT");
    std::fflush(stdout);
    return {oursMicros, equal};
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 51;
    bool allEqual = true;
    double worst31 = 0;
    std::printf("bdelta_make_patch beside the full-table search (median of %d runs, the peer of %d)\n", runs,
                runs / 10 + 1);
    for (const int users : {8, 31}) {
        for (const int back : {1, 2, 4}) {
            const int tick = 1000;
            const std::string name = "global block, " + std::to_string(users) + " users, " + std::to_string(back) +
                                     (back == 1 ? " tick" : " ticks");
            const Outcome outcome = Measure(name.c_str(), GlobalBlock(users, tick - back), GlobalBlock(users, tick), runs);
            allEqual = allEqual && outcome.equal;
            if (users == 31 && outcome.oursMicros > worst31)
                worst31 = outcome.oursMicros;
        }
    }
    std::mt19937 random(42);
    Bytes old(20 * 1024);
    for (uint8_t& b : old)
        b = static_cast<uint8_t>(random());
    Bytes next = old;
    for (int i = 0; i < 100; ++i)
        next[random() % next.size()] ^= static_cast<uint8_t>(1 + random() % 255);
    allEqual = Measure("20 KB, 100 scattered bytes", old, next, runs).equal && allEqual;

    std::printf("  goal every patch equal to the full table's: %s\n", LumivoxBench::Verdict(allEqual));
    std::printf("  goal each 31-user pair <= %.0f us (slowest %.1f us): %s\n", kGoalMicros31, worst31,
                LumivoxBench::Verdict(worst31 <= kGoalMicros31));
    return allEqual ? 0 : 1;
}
