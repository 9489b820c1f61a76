// The session client's update records, connected to the tests' scripted
// server on the loopback:
// - pattern A: one frame's 100 fixed-size and short records (the head, the
//   hands, the tool names and 97 of the frame's settings) written into the
//   update datagram, beside 100 memcpys of the same record bytes into a
//   buffer; then the frame's flush (Update: the datagram queued and handed
//   to the UDP manager), with the heap allocations of both counted on the
//   frame thread (the packet managers' threads apart). Goals: writing within
//   3x the memcpys, no allocation in a steady frame;
// - pattern B: one 1 MB UpdateCountingPoints (52,428 points) queued as
//   fragments, beside a memcpy of 1 MB. Goal: within 4x.
// The frames follow each other at about 2,000 a second (a head set's are 90
// to 120), so that the UDP manager's thread has sent a frame's datagrams
// before the frames after the next reuse their buffers; the wait between
// two frames is not timed. The flush then includes waking that thread. With
// a pause of 0 the frames follow at once, as they did before the buffers
// were pooled.
//
// Usage: update_records_bench [frames] [pause between frames, us; default 500]
#include "AllocationCounter.h"
#include "BenchSupport.h"

#include "support/FakeSessionServer.h"

#include "multiplayer/MultiplayerClient.h"

#include "statesync/WorldState.h"

#include "foundation/ConfigManager.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using LumivoxBench::Clock;
using LumivoxBench::t_allocations;
using LumivoxTest::FakeSessionServer;

constexpr int kSlot = 1;

// Waits about `microseconds` on a busy loop: the thread keeps its core and
// its caches, as a frame thread between two frames would.
void Pause(int microseconds)
{
    const Clock::time_point until = Clock::now() + std::chrono::microseconds(microseconds);
    while (Clock::now() < until) {
    }
}

// One frame's records: head, hands, tool names and 97 settings.
void WriteFrame(MultiplayerClient& client, int frame)
{
    const float t = static_cast<float>(frame) * 0.01f;
    const glm::mat4 head = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 1.7f, t));
    client.UpdateHeadTransform(head);
    client.UpdateHandleTransforms(head, head);
    client.UpdateToolNames("CountingTool", "GrabTool");
    for (int i = 0; i < 97; ++i) {
        switch (i % 8) {
        case 0: client.UpdateProjectTransform(head); break;
        case 1: client.UpdateFrameHz(30); break;
        case 2: client.UpdateTimepointID(static_cast<unsigned>(frame)); break;
        case 3: client.UpdateRoomBrightnessValue(t); break;
        case 4: client.UpdateShaderVariant(i); break;
        case 5: client.UpdateColorMatrix(glm::ivec4(i)); break;
        case 6: client.UpdateIsMoviePlaying(true); break;
        default: client.UpdateMeshCutDistance(t); break;
        }
    }
}

// The sizes of the frame's records, for the memcpy baseline.
std::vector<size_t> RecordSizes()
{
    std::vector<size_t> sizes = {72, 136, 4 + 4 + 4 + 12 + 4 + 8};
    for (int i = 0; i < 97; ++i) {
        static const size_t kSizes[8] = {68, 5, 8, 8, 8, 20, 5, 8};
        sizes.push_back(kSizes[i % 8]);
    }
    return sizes;
}

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    const int pauseMicroseconds = argc > 2 ? std::max(0, std::atoi(argv[2])) : 500;

    FakeSessionServer server;
    if (!server.Valid()) {
        std::printf("no loopback socket for the scripted server\n");
        return 1;
    }
    server.UseForClient();
    ConfigManager::SetIntVariable("localUDP", 0);
    StateSync::WorldState world;
    MultiplayerClient client(&world);
    client.SetClock([] { return int64_t(1000); });
    if (!client.Init()) {
        std::printf("the client could not open its sockets\n");
        return 1;
    }
    ServerInfo info;
    info.address = LumivoxTest::kLoopbackAddress;
    info.name = "bench";
    client.Connect(info, "");
    client.Update(0.01f);
    if (!server.Receive(2000)) {
        std::printf("the scripted server heard nothing\n");
        return 1;
    }
    StateSync::WorldState state;
    state.Reset();
    server.Send(server.FullSnapshot(kSlot, 1, state));
    for (int i = 0; i < 200 && client.GetUserId() != kSlot; ++i) {
        client.Update(0.01f);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // --- Pattern A ---
    const std::vector<size_t> sizes = RecordSizes();
    size_t frameBytes = 0;
    for (size_t size : sizes)
        frameBytes += size;
    std::vector<double> writeTimes;
    std::vector<double> flushTimes;
    writeTimes.reserve(static_cast<size_t>(frames));
    flushTimes.reserve(static_cast<size_t>(frames));
    long writeAllocations = 0;
    long flushAllocations = 0;
    size_t queuedWhileWriting = 0;
    // The first frames fill the datagram pool and the lists; the counts are
    // of the steady frames after them.
    const int warmFrames = std::min(frames / 5, 200);
    for (int frame = 0; frame < frames; ++frame) {
        const long before = t_allocations;
        const size_t queued = client.GetPendingCount();
        const Clock::time_point start = Clock::now();
        WriteFrame(client, frame);
        writeTimes.push_back(LumivoxBench::Seconds(start));
        const long written = t_allocations;
        queuedWhileWriting += client.GetPendingCount() - queued;
        const Clock::time_point flushStart = Clock::now();
        client.Update(0.01f);
        flushTimes.push_back(LumivoxBench::Seconds(flushStart));
        if (frame >= warmFrames) {
            writeAllocations += written - before;
            flushAllocations += t_allocations - written;
        }
        if (frame % 100 == 0)
            server.Drain(0);
        Pause(pauseMicroseconds);
    }
    const int steadyFrames = frames - warmFrames;
    std::vector<char> source(frameBytes, 'r');
    std::vector<char> target(2 * 1400, 0);
    std::vector<double> copyTimes;
    for (int frame = 0; frame < frames; ++frame) {
        const Clock::time_point start = Clock::now();
        size_t at = 0;
        size_t from = 0;
        for (size_t size : sizes) {
            if (at + size > target.size())
                at = 0;
            std::memcpy(target.data() + at, source.data() + from, size);
            at += size;
            from += size;
        }
        copyTimes.push_back(LumivoxBench::Seconds(start));
        source[static_cast<size_t>(frame) % source.size()] = target[static_cast<size_t>(frame) % target.size()];
    }
    const double write = LumivoxBench::Percentile(writeTimes, 0.5) * 1e6;
    const double copy = LumivoxBench::Percentile(copyTimes, 0.5) * 1e6;
    const double flush = LumivoxBench::Percentile(flushTimes, 0.5) * 1e6;
    std::printf("pattern A: %d frames of 100 records (%zu bytes), %d us apart\n", frames, frameBytes,
                pauseMicroseconds);
    std::printf("  write  p50 %.2f us  p99 %.2f us\n", write, LumivoxBench::Percentile(writeTimes, 0.99) * 1e6);
    std::printf("  memcpy p50 %.2f us (100 copies of the record bytes)\n", copy);
    std::printf("  flush  p50 %.2f us  p99 %.2f us\n", flush, LumivoxBench::Percentile(flushTimes, 0.99) * 1e6);
    // A datagram that fills up is queued in a pooled buffer: the records of
    // a steady frame allocate nothing. Flushing allocates only when the UDP
    // manager's send queue (a deque) needs a new block, that is when its
    // thread has fallen 16 datagrams behind on a loaded machine.
    std::printf("  frame-thread allocations in %d steady frames: %ld while writing (%zu full datagrams queued in "
                "all), %ld while flushing; datagram buffers pooled: %zu\n",
                steadyFrames, writeAllocations, queuedWhileWriting, flushAllocations, client.GetPooledDatagramCount());
    std::printf("  goal write within 3x memcpy: %.1fx, %s; no allocation per record: %s\n", write / copy,
                LumivoxBench::Verdict(write <= 3 * copy), LumivoxBench::Verdict(writeAllocations == 0));

    // --- Pattern B ---
    const size_t kPoints = 1024 * 1024 / 20;
    std::vector<Annotations::ColorPoint> points(kPoints);
    for (size_t i = 0; i < kPoints; ++i)
        points[i] = Annotations::ColorPoint{glm::vec3(static_cast<float>(i)), static_cast<int32_t>(i % 7),
                                            static_cast<int32_t>(i)};
    std::vector<double> recordTimes;
    std::vector<double> bigCopyTimes;
    std::vector<char> big(kPoints * 20, 'p');
    std::vector<char> bigTarget(big.size());
    for (int round = 0; round < 20; ++round) {
        const Clock::time_point start = Clock::now();
        client.UpdateCountingPoints(points);
        recordTimes.push_back(LumivoxBench::Seconds(start));
        client.Update(0.01f);
        // The UDP manager's thread sends the fragments before the next round.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        server.Drain(0);
        const Clock::time_point copyStart = Clock::now();
        std::memcpy(bigTarget.data(), big.data(), big.size());
        bigCopyTimes.push_back(LumivoxBench::Seconds(copyStart));
        big[static_cast<size_t>(round)] = bigTarget[static_cast<size_t>(round) + 1];
    }
    const double record = LumivoxBench::Percentile(recordTimes, 0.5) * 1e6;
    const double bigCopy = LumivoxBench::Percentile(bigCopyTimes, 0.5) * 1e6;
    std::printf("pattern B: UpdateCountingPoints of %zu points (%zu bytes)\n", kPoints, kPoints * 20);
    std::printf("  record p50 %.0f us, memcpy of 1 MB p50 %.0f us\n", record, bigCopy);
    std::printf("  goal within 4x memcpy: %.1fx, %s\n", record / bigCopy, LumivoxBench::Verdict(record <= 4 * bigCopy));
    client.Deinit();
    return 0;
}
