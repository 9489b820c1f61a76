// The delta coder on the session server's snapshot pairs, beside the same
// search done plainly:
//  - global blocks as multiplayer_server_bench's 31 bots make them in its
//    steady state, 1, 2 and 4 ticks apart (the bases the clients'
//    confirmations leave): each bot's head and hand translations move 0.01
//    a frame at 90 frames a second from the frame it joined at, so bots that
//    joined together hold equal matrices; one bot writes the time as its
//    head's x; each bot's voice mean changes with its voice every few
//    ticks; the snapshot id counts the ticks. Between two ticks the low
//    bytes of one float of each matrix change, some hundred runs of a few
//    bytes among many equal ones;
//  - global blocks of 8 and 31 users whose translations all differ (the
//    bots far out of step) and nothing else changes, as before;
//  - a 20 KB pair of random bytes with 100 scattered bytes changed.
// Per pair it prints the median time of bdelta_make_patch and of the peer,
// the greedy shortest-edit-script search written from the coder's
// description with its whole table (tests/multiplayer/ReferenceDeltaCoder.h,
// the search as the server's coder ran it before it narrowed its rows),
// the patch size, and whether both patches are equal byte for byte.
//
// Goals: every patch equal to the peer's; each steady-state pair of the 31
// bots made within 150 us, so that the two pairs of patches of a tick's
// bases fit the server's 1 ms tick goal with room for the rest of the tick.
//
// Usage: delta_coder_bench [runs per pair (51)]
#include "BenchSupport.h"

#include "multiplayer/ReferenceDeltaCoder.h"
#include "multiplayer/bdelta.h"
#include "statesync/GlobalBlock.h"

#include <algorithm>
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
constexpr int kBots = 31;
constexpr double kVoiceTicks = 0.113 * kTicksPerSecond;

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

// The global block of multiplayer_server_bench's 31 bots at `tick` (ticks
// since the session started; its measured stretch is a few dozen ticks
// after the last bot joined, when the phases are below one): bot i sits in slot i + 1 and joined at tick
// kJoined[i], a few bots in the same tick; its frame is the frames since it
// joined, its phase frame x 0.01; its head at (phase, 1.6), its hands at
// (-0.2, phase) and (0.2, phase). Bot A writes the seconds since the start
// as its head's x. Each bot's voice mean, near 640, changes when it sends
// its voice.
Bytes SessionBlock(int tick)
{
    static constexpr int kJoined[kBots] = {8,  11, 9,  12, 12, 9,  8,  13, 13, 10, 15, 13, 14, 16, 16, 11,
                                           20, 17, 10, 17, 20, 23, 18, 23, 24, 24, 24, 25, 25, 26, 26};
    constexpr int kBotA = 18;
    Bytes block(G::kSize, 0);
    const uint32_t id = static_cast<uint32_t>(tick);
    std::memcpy(block.data() + G::SnapshotId.offset, &id, sizeof id);
    const uint32_t count = kBots;
    std::memcpy(block.data() + G::ClientCount.offset, &count, sizeof count);
    for (int bot = 0; bot < kBots; ++bot) {
        const uint32_t slot = static_cast<uint32_t>(bot) + 1;
        const int frame = static_cast<int>((tick - kJoined[bot]) * kFramesPerSecond / kTicksPerSecond);
        const float phase = static_cast<float>(frame) * 0.01f;
        const float headX = bot == kBotA ? static_cast<float>(0.5 + tick / kTicksPerSecond) : phase;
        PutMatrix(block, G::HeadTransform.offset + slot * 64, headX, 1.6f);
        PutMatrix(block, G::FirstHandTransforms.offset + slot * 64, -0.2f, phase);
        PutMatrix(block, G::SecondHandTransforms.offset + slot * 64, 0.2f, phase);
        const int voice = static_cast<int>((tick + bot * 3) / kVoiceTicks);
        const int32_t mean = 641 - static_cast<int32_t>((static_cast<uint32_t>(voice * 7 + bot * 13) * 2654435761u) >> 29);
        std::memcpy(block.data() + G::UserAudioBufferMeans.offset + slot * 4, &mean, sizeof mean);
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
    for (const int back : {1, 2, 4}) {
        const int tick = 36;
        const std::string name =
            "session block, 31 bots, " + std::to_string(back) + (back == 1 ? " tick" : " ticks");
        const Outcome outcome = Measure(name.c_str(), SessionBlock(tick - back), SessionBlock(tick), runs);
        allEqual = allEqual && outcome.equal;
        worst31 = std::max(worst31, outcome.oursMicros);
    }
    for (const int users : {8, 31}) {
        for (const int back : {1, 2, 4}) {
            const int tick = 1000;
            const std::string name = "global block, " + std::to_string(users) + " users, " + std::to_string(back) +
                                     (back == 1 ? " tick" : " ticks");
            const Outcome outcome = Measure(name.c_str(), GlobalBlock(users, tick - back), GlobalBlock(users, tick), runs);
            allEqual = allEqual && outcome.equal;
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
    std::printf("  goal each session pair of 31 bots <= %.0f us (slowest %.1f us): %s\n", kGoalMicros31, worst31,
                LumivoxBench::Verdict(worst31 <= kGoalMicros31));
    return allEqual ? 0 : 1;
}
