// The session client's frame under a full session: the scripted server of
// the tests sends, per 20 ms tick, one snapshot of a 20 KB world state as
// delta patches against the last one and 31 relayed voice buffers (three
// fragments each); one frame's MultiplayerClient::Update receives and
// applies one tick. One second of ticks (50) is replayed a number of times;
// the frame time (p50, p99) is printed beside a memcpy of the same received
// bytes. Goal: at most 1 ms per frame (a 90 Hz frame has 11).
//
// Usage: multiplayer_client_bench [seconds]
#include "BenchSupport.h"

#include "support/FakeSessionServer.h"

#include "multiplayer/MultiplayerClient.h"

#include "statesync/DynamicState.h"
#include "statesync/GlobalBlock.h"
#include "statesync/WorldState.h"

#include "foundation/ConfigManager.h"
#include "foundation/Log.h"

#include <glm/gtc/matrix_transform.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using LumivoxBench::Clock;
using LumivoxTest::FakeSessionServer;

constexpr int kTicksPerSecond = 50;
constexpr int kVoiceUsers = 31;
constexpr int kSlot = 1;
constexpr size_t kSampleBytes = 2708;

// The server's state at tick `tick`: some 20 KB, the project turning and the
// board gaining a stroke now and then.
StateSync::WorldState ServerState(int tick)
{
    StateSync::WorldState state;
    state.Reset();
    state.Set(StateSync::GlobalBlock::ProjectTransformation,
              glm::rotate(glm::mat4(1.0f), 0.01f * static_cast<float>(tick), glm::vec3(0.0f, 0.0f, 1.0f)));
    std::vector<WhiteboardStroke> strokes(260 + static_cast<size_t>(tick / 10));
    for (size_t i = 0; i < strokes.size(); ++i)
        strokes[i].radius = static_cast<float>(i);
    state.Dynamic().SetSlot(StateSync::DynamicState::WhiteboardStrokes, strokes);
    return state;
}

std::string VoiceValue(int user, int tick)
{
    std::string value;
    const double stamp = tick * 0.02;
    const uint32_t count = kSampleBytes;
    value.append(reinterpret_cast<const char*>(&stamp), sizeof stamp);
    value.append(reinterpret_cast<const char*>(&count), sizeof count);
    for (size_t i = 0; i < kSampleBytes; ++i)
        value.push_back(static_cast<char>((i * 7 + static_cast<size_t>(user + tick)) & 0xFF));
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    LoggingFunc = nullptr;
    FakeSessionServer server;
    if (!server.Valid()) {
        std::fprintf(stderr, "the scripted server could not bind a port\n");
        return 1;
    }
    server.UseForClient();
    ConfigManager::SetIntVariable("localUDP", 0);
    StateSync::WorldState world;
    MultiplayerClient client(&world);
    if (!client.Init()) {
        std::fprintf(stderr, "the client could not start\n");
        return 1;
    }
    ServerInfo info;
    info.address = LumivoxTest::kLoopbackAddress;
    info.name = "bench";
    client.Connect(info, "");
    client.Update(0.0f);
    if (!server.Receive(2000)) {
        std::fprintf(stderr, "the client's first datagram did not arrive\n");
        return 1;
    }

    // The ticks of one second, built once: the first snapshot whole, then
    // patches; every tick's voice relays.
    const int ticks = kTicksPerSecond;
    std::vector<StateSync::WorldState> states;
    for (int tick = 0; tick <= ticks * seconds; ++tick)
        states.push_back(ServerState(tick));
    const std::vector<std::string> first = server.FullSnapshot(kSlot, 1, states[0]);
    server.Send(first);
    const auto arrived = [&](size_t count) {
        const auto end = Clock::now() + std::chrono::seconds(2);
        while (client.GetQueuedDatagramCount() < count && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        return client.GetQueuedDatagramCount() >= count;
    };
    arrived(first.size());
    client.Update(0.0f);
    const size_t stateBytes = FakeSessionServer::DynamicBytes(states[0]).size() + StateSync::GlobalBlock::kSize;

    std::vector<double> frameUs;
    std::vector<double> copyUs;
    std::vector<char> copyTarget(1 << 20);
    size_t datagramsPerTick = 0;
    size_t bytesPerTick = 0;
    int failed = 0;
    for (int tick = 1; tick <= ticks * seconds; ++tick) {
        std::vector<std::string> datagrams = server.DeltaSnapshot(kSlot, static_cast<uint32_t>(tick + 1),
                                                                  static_cast<uint32_t>(tick), states[tick - 1],
                                                                  states[tick]);
        for (int user = 1; user <= kVoiceUsers; ++user)
            for (std::string& fragment : server.VoiceRelay(static_cast<uint32_t>(user), VoiceValue(user, tick)))
                datagrams.push_back(std::move(fragment));
        size_t bytes = 0;
        for (const std::string& datagram : datagrams)
            bytes += datagram.size();
        datagramsPerTick = datagrams.size();
        bytesPerTick = bytes;
        server.Send(datagrams);
        if (!arrived(datagrams.size())) {
            ++failed;
            continue;
        }
        const auto start = Clock::now();
        client.Update(0.02f);
        frameUs.push_back(LumivoxBench::Seconds(start) * 1e6);

        // The plain work: the same bytes copied once.
        const auto copyStart = Clock::now();
        size_t offset = 0;
        for (const std::string& datagram : datagrams) {
            std::memcpy(copyTarget.data() + offset, datagram.data(), datagram.size());
            offset += datagram.size();
        }
        copyUs.push_back(LumivoxBench::Seconds(copyStart) * 1e6);
    }
    const bool whole = client.GetSnapshotId() == static_cast<uint32_t>(ticks * seconds + 1) &&
                       world.Get<glm::mat4>(StateSync::GlobalBlock::ProjectTransformation) ==
                           states.back().Get<glm::mat4>(StateSync::GlobalBlock::ProjectTransformation);

    std::printf("Session client frame: %d s of %d ticks, per tick one delta snapshot of a %zu-byte state and %d "
                "voice relays (%zu datagrams, %zu bytes)\n",
                seconds, ticks, stateBytes, kVoiceUsers, datagramsPerTick, bytesPerTick);
    if (frameUs.empty()) {
        std::printf("  no tick arrived whole\n");
        return 1;
    }
    const double p50 = LumivoxBench::Percentile(frameUs, 0.5);
    const double p99 = LumivoxBench::Percentile(frameUs, 0.99);
    std::printf("  Update          p50 %8.1f us  p99 %8.1f us  (%zu frames, %d ticks lost on the loopback)\n", p50,
                p99, frameUs.size(), failed);
    std::printf("  memcpy of bytes p50 %8.1f us  p99 %8.1f us\n", LumivoxBench::Percentile(copyUs, 0.5),
                LumivoxBench::Percentile(copyUs, 0.99));
    std::printf("  the last snapshot applied: %s\n", whole ? "yes" : "no");
    std::printf("  p99 %.3f ms, goal <= 1 ms per frame %s\n", p99 / 1000.0, LumivoxBench::Verdict(p99 <= 1000.0));
    return whole ? 0 : 1;
}
