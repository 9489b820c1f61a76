// The session server's tick under load: the server on loopback with N bots
// (N = 1, 8, 16, 31), each a MultiplayerClient on its own thread at 90
// frames a second sending head and hand transforms that change every frame
// and a 1,354-sample voice buffer every 113 ms. Per N it prints the tick
// time (receiving to history, sleep excluded: p50, p99, maximum) and the
// share spent in the delta coder; per user and second the bytes sent down
// (snapshots, relays) and up; the share of delta snapshots and the bytes the
// full form would have cost; the delta patches a tick makes and how many of
// them were made twice; what changes in the global block from one
// snapshot to the next (bytes and runs: the floor of any byte-matching
// delta); the snapshots every bot applied per second; the
// time from bot A's UpdateHeadTransform to the value in bot B's world state,
// beside a plain UDP echo round trip on the same loopback.
//
// Yardstick: the least a tick can do for its clients, a memcpy of the world
// state (the global block and the serialised dynamic state) per client,
// timed on the server's cores with the session's own state; the tick is
// printed as a multiple of it.
//
// Cores: the server (its tick thread, pool and packet managers) runs on the
// first half of the process's CPU set (sched_getaffinity), the bots and
// their packet managers on the other half, so that 31 bot threads do not
// take the server's cores; with a single CPU they share it. The output says
// which.
//
// Before the sessions, the records of one frame of 31 users (each user's
// head and hands, one update each) go through the server's own path: each
// update's records measured, checked against the sender's slot and the
// state's budget, and applied in runs through the batched processor path;
// beside a memcpy of the payload bytes they carry (all but their ids), the
// yardstick of statesync_bench's frame. Goal within 3 x.
//
// Goals: p99 tick at most 1 ms with 8 bots and with 31, no tick over
// 20 ms; snapshot bytes at most 5 % of the full form; every bot at least 49
// snapshots a second; A to B at most one tick plus one frame above the echo.
//
// Usage: multiplayer_server_bench [seconds per N (20)] [N...]
#include "BenchSupport.h"

#include "multiplayer/ServerTestSupport.h"

#include "foundation/Log.h"

#include <glm/gtc/matrix_transform.hpp>

#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

using LumivoxBench::Clock;
using LumivoxBench::Percentile;
using LumivoxBench::Verdict;
using LumivoxTest::ServerTests::Bot;

constexpr double kFrameSeconds = 1.0 / 90.0;
constexpr double kVoiceSeconds = 0.113;
constexpr uint32_t kVoiceBytes = 2708;

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The process's CPUs, split between the server and the bots.
struct Cores {
    std::vector<int> all;
    std::vector<int> server;
    std::vector<int> bots;

    static Cores Split()
    {
        Cores cores;
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &set))
                    cores.all.push_back(cpu);
        if (cores.all.size() < 2) {
            cores.server = cores.bots = cores.all;
            return cores;
        }
        const size_t half = (cores.all.size() + 1) / 2;
        cores.server.assign(cores.all.begin(), cores.all.begin() + static_cast<std::ptrdiff_t>(half));
        cores.bots.assign(cores.all.begin() + static_cast<std::ptrdiff_t>(half), cores.all.end());
        return cores;
    }
    // Binds the calling thread (and the threads it starts after) to `cpus`.
    static void Bind(const std::vector<int>& cpus)
    {
        if (cpus.empty())
            return;
        cpu_set_t set;
        CPU_ZERO(&set);
        for (const int cpu : cpus)
            CPU_SET(cpu, &set);
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    }
    static std::string Text(const std::vector<int>& cpus)
    {
        std::string text;
        for (const int cpu : cpus)
            text += (text.empty() ? "" : ",") + std::to_string(cpu);
        return "{" + text + "}";
    }
};

// The yardstick: microseconds (median of many ticks) to memcpy `global` and
// `dynamic` once per client into buffers of their own.
double MemcpyMicroseconds(const std::string& global, const std::string& dynamic, int clients)
{
    std::vector<std::vector<char>> copies(static_cast<size_t>(clients),
                                          std::vector<char>(global.size() + dynamic.size()));
    std::vector<double> times;
    for (int tick = 0; tick < 2000; ++tick) {
        const auto start = Clock::now();
        for (std::vector<char>& copy : copies) {
            std::memcpy(copy.data(), global.data(), global.size());
            std::memcpy(copy.data() + global.size(), dynamic.data(), dynamic.size());
        }
        times.push_back(Since(start) * 1e6);
        // What one copy holds is read, so that no copy is left out.
        volatile char sink = copies[static_cast<size_t>(tick) % copies.size()][static_cast<size_t>(tick) %
                                                                              copies[0].size()];
        (void)sink;
    }
    return Percentile(times, 0.5);
}

// Median round trip of one small datagram echoed on loopback, in ms.
double EchoMilliseconds()
{
    const int a = socket(AF_INET, SOCK_DGRAM, 0);
    const int b = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(b, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(b, reinterpret_cast<sockaddr*>(&address), &length);
    std::atomic<bool> done{false};
    std::thread echo([&] {
        char buffer[64];
        timeval timeout{0, 100000};
        setsockopt(b, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        while (!done) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = recvfrom(b, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n > 0)
                sendto(b, buffer, static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr*>(&from), fromLength);
        }
    });
    std::vector<double> times;
    char buffer[64] = {};
    for (int i = 0; i < 1000; ++i) {
        const auto start = Clock::now();
        sendto(a, buffer, 34, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        if (recv(a, buffer, sizeof buffer, 0) > 0)
            times.push_back(Since(start) * 1000.0);
    }
    done = true;
    echo.join();
    close(a);
    close(b);
    return times.empty() ? 0.0 : Percentile(times, 0.5);
}

// The frame of 31 users through MultiplayerServer::ApplyUpdateRecords.
void RecordPath(const Cores& cores)
{
    Cores::Bind(cores.server);
    MultiplayerServer server;
    constexpr uint32_t kUsers = 31;
    std::vector<std::string> updates(kUsers);
    size_t payload = 0;
    for (uint32_t user = 1; user <= kUsers; ++user) {
        std::string& update = updates[user - 1];
        const auto put = [&update](auto value) { update.append(reinterpret_cast<const char*>(&value), sizeof value); };
        put(uint32_t{204});
        put(user);
        for (int i = 0; i < 16; ++i)
            put(static_cast<float>(user + static_cast<uint32_t>(i)));
        put(uint32_t{205});
        put(user);
        for (int i = 0; i < 32; ++i)
            put(static_cast<float>(user * static_cast<uint32_t>(i)));
        payload += (4 + 64) + (4 + 128);
    }
    std::string contiguous;
    for (const std::string& update : updates)
        contiguous += update;
    std::vector<char> target(payload);
    const auto batch = [](auto&& work) {
        const auto start = Clock::now();
        for (int repeat = 0; repeat < 2000; ++repeat)
            work();
        return Since(start) * 1e9 / 2000;
    };
    const auto apply = [&] {
        for (uint32_t user = 1; user <= kUsers; ++user)
            server.ApplyUpdateRecords(std::string_view(updates[user - 1]),
                                      MultiplayerServer::ClientKey(0x7F000001u, static_cast<uint16_t>(40000 + user)),
                                      static_cast<uint8_t>(user));
    };
    const auto copyPayload = [&] {
        std::memcpy(target.data(), contiguous.data(), payload);
        asm volatile("" : : "r"(target.data()) : "memory");
    };
    // The two in turns, batch after batch: a machine busier for a while
    // slows both alike, and the goal reads their ratio.
    std::vector<double> applyBatches;
    std::vector<double> copyBatches;
    for (int turn = 0; turn < 41; ++turn) {
        applyBatches.push_back(batch(apply));
        copyBatches.push_back(batch(copyPayload));
    }
    const double applyNs = Percentile(applyBatches, 0.5);
    const double copy = Percentile(copyBatches, 0.5);
    const bool applied = server.GetWorldState().Get<float>(StateSync::GlobalBlock::HeadTransform, 31 * 16) == 31.0f;
    std::printf("frame of 31 users on the server's path (31 updates of a head and hands, checked, applied in runs): "
                "%.0f ns, memcpy of the %zu payload bytes %.0f ns: %.2f x%s\n",
                applyNs, payload, copy, applyNs / copy, applied ? "" : " (NOT APPLIED)");
    std::printf("    goal within 3 x memcpy: %s\n", Verdict(applied && applyNs <= 3.0 * copy));
    std::fflush(stdout);
}

struct Figures {
    std::vector<MultiplayerServer::TickTiming> ticks;
    std::vector<double> tickMicros;
    std::vector<double> patchMicros;
    // The tick's parts: receive, prepare, send (the coder on the tick thread
    // apart), history.
    std::vector<double> partMicros[5];
    std::vector<double> snapshotsPerSecond;
    std::vector<double> latencyMs;
    // What changed in the global block from one snapshot bot B applied to
    // the next, and over two: bytes, and runs of changed bytes (a run ends
    // at an unchanged byte).
    std::vector<double> changedBytes[2];
    std::vector<double> changedRuns[2];
};

// Bytes and runs of bytes that differ between two blocks of one size.
std::pair<size_t, size_t> Changed(const std::string& a, const std::string& b)
{
    size_t bytes = 0;
    size_t runs = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i])
            continue;
        ++bytes;
        if (i == 0 || a[i - 1] == b[i - 1])
            ++runs;
    }
    return {bytes, runs};
}

void RunSession(int bots, double seconds, double echoMs, const Cores& cores)
{
    // The server's threads start on the server's cores.
    Cores::Bind(cores.server);
    MultiplayerServer server;
    if (!LumivoxTest::ServerTests::StartOnFreePorts(server, "Bench")) {
        std::printf("N = %d: no free ports\n", bots);
        return;
    }
    ConfigManager::SetIntVariable("serverUDPPort", server.GetUDPPort());
    ConfigManager::SetIntVariable("serverTCPBasePort", server.GetTCPBasePort());
    ConfigManager::SetIntVariable("localUDP", 0);

    Figures figures;
    std::mutex figuresMutex;
    std::atomic<bool> measuring{false};
    server.SetTickObserver([&](const MultiplayerServer::TickTiming& timing) {
        if (!measuring)
            return;
        std::lock_guard<std::mutex> lock(figuresMutex);
        figures.ticks.push_back(timing);
        figures.tickMicros.push_back(timing.tickMicros);
        figures.patchMicros.push_back(timing.patchMicros);
        const double parts[5] = {timing.receiveMicros, timing.prepareMicros, timing.sendMicros, timing.tickPatchMicros,
                                 timing.historyMicros};
        for (int part = 0; part < 5; ++part)
            figures.partMicros[part].push_back(parts[part]);
    });

    // Bot A writes its head's x as the time it was set; bot B notes when it
    // sees it.
    std::atomic<int> slotA{-1};
    std::atomic<bool> stop{false};
    std::atomic<int> joined{0};
    const Clock::time_point epoch = Clock::now();
    std::vector<std::thread> threads;
    for (int index = 0; index < bots; ++index) {
        threads.emplace_back([&, index] {
            Cores::Bind(cores.bots);
            Bot bot;
            if (!bot.Join(server.GetUDPPort()))
                return;
            std::vector<int16_t> samples(kVoiceBytes / 2);
            double voiceDue = 0.0;
            bool counted = false;
            std::set<uint32_t> applied;
            Clock::time_point measureStart;
            bool measureStarted = false;
            uint32_t firstId = 0;
            // The measured stretch ends when `measuring` does, before the
            // server stops.
            double measuredSeconds = 0.0;
            float lastSeen = -1.0f;
            std::vector<double> latencies;
            std::map<uint32_t, std::string> blocks;
            std::vector<double> changedBytes[2];
            std::vector<double> changedRuns[2];
            auto next = Clock::now();
            for (int frame = 0; !stop; ++frame) {
                const double now = Since(epoch);
                const float phase = static_cast<float>(frame) * 0.01f;
                bot.client.UpdateHeadTransform(glm::translate(
                    glm::mat4(1.0f), glm::vec3(index == 0 ? static_cast<float>(now) : phase, 1.6f, 0.0f)));
                bot.client.UpdateHandleTransforms(
                    glm::translate(glm::mat4(1.0f), glm::vec3(-0.2f, phase, 0.0f)),
                    glm::translate(glm::mat4(1.0f), glm::vec3(0.2f, phase, 0.0f)));
                if (now >= voiceDue) {
                    for (size_t i = 0; i < samples.size(); ++i)
                        samples[i] = static_cast<int16_t>(1000.0 * std::sin(0.05 * static_cast<double>(i + frame)));
                    bot.client.UpdateAudioBuffer(samples.data(), kVoiceBytes, now);
                    voiceDue = now + kVoiceSeconds;
                }
                bot.client.Update(static_cast<float>(kFrameSeconds));
                if (!counted && bot.client.GetUserId() > 0) {
                    counted = true;
                    if (index == 0)
                        slotA = bot.client.GetUserId();
                    ++joined;
                }
                if (!measuring && measureStarted && measuredSeconds == 0.0)
                    measuredSeconds = Since(measureStart);
                if (measuring) {
                    if (!measureStarted) {
                        measureStarted = true;
                        measureStart = Clock::now();
                        firstId = bot.client.GetSnapshotId();
                    }
                    for (const uint32_t id : bot.client.GetSnapshotHistoryIds())
                        if (id > firstId)
                            applied.insert(id);
                    if (bot.client.GetSnapshotId() > firstId)
                        applied.insert(bot.client.GetSnapshotId());
                    const uint32_t id = bot.client.GetSnapshotId();
                    if (index == 1 && id > firstId && blocks.count(id) == 0) {
                        blocks[id].assign(bot.world.GlobalBlock(), StateSync::GlobalBlock::kSize);
                        for (uint32_t back = 1; back <= 2; ++back) {
                            const auto earlier = blocks.find(id - back);
                            if (earlier == blocks.end())
                                continue;
                            // The snapshot id itself changes every time: it is
                            // part of what a delta carries.
                            const auto [bytes, runs] = Changed(earlier->second, blocks[id]);
                            changedBytes[back - 1].push_back(static_cast<double>(bytes));
                            changedRuns[back - 1].push_back(static_cast<double>(runs));
                        }
                        while (blocks.size() > 3)
                            blocks.erase(blocks.begin());
                    }
                    if (index == 1 && slotA >= 0) {
                        const float seen = bot.world.Get<glm::mat4>(StateSync::GlobalBlock::HeadTransform,
                                                                    static_cast<uint32_t>(slotA.load()))[3][0];
                        if (seen != lastSeen && seen > 0.0f) {
                            lastSeen = seen;
                            latencies.push_back((Since(epoch) - seen) * 1000.0);
                        }
                    }
                }
                next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kFrameSeconds));
                std::this_thread::sleep_until(next);
            }
            std::lock_guard<std::mutex> lock(figuresMutex);
            if (measureStarted)
                figures.snapshotsPerSecond.push_back(
                    static_cast<double>(applied.size()) / (measuredSeconds > 0.0 ? measuredSeconds : Since(measureStart)));
            figures.latencyMs.insert(figures.latencyMs.end(), latencies.begin(), latencies.end());
            for (int back = 0; back < 2 && index == 1; ++back) {
                figures.changedBytes[back] = changedBytes[back];
                figures.changedRuns[back] = changedRuns[back];
            }
        });
    }
    // Everyone joined and the first full snapshots are behind.
    const auto joinStart = Clock::now();
    while (joined < bots && Since(joinStart) < 20.0)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const MultiplayerServer::Traffic before = server.GetTraffic();
    measuring = true;
    const auto measureStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    measuring = false;
    const double elapsed = Since(measureStart);
    const MultiplayerServer::Traffic after = server.GetTraffic();
    // Every bot's frame has seen the end of the measured stretch.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The server closes the side channels first, so the clients' local
    // ports are free again at once.
    server.Stop();
    stop = true;
    for (std::thread& thread : threads)
        thread.join();

    // The yardstick, on the server's cores, with the state the session left.
    const std::string global(server.GetWorldState().GlobalBlock(), StateSync::GlobalBlock::kSize);
    std::string dynamic;
    {
        SB::FileHandle file(new SB::MemoryFileAppenable(), SB::Path());
        server.GetWorldState().Dynamic().Write(file);
        dynamic.assign(file.GetPointerConst(), file.GetSize());
    }
    const double yardstick = MemcpyMicroseconds(global, dynamic, bots);

    std::lock_guard<std::mutex> lock(figuresMutex);
    const double users = static_cast<double>(bots);
    const double p50 = Percentile(figures.tickMicros, 0.5) / 1000.0;
    const double p99 = Percentile(figures.tickMicros, 0.99) / 1000.0;
    const double maximum = Percentile(figures.tickMicros, 1.0) / 1000.0;
    double tickSum = 0.0;
    double patchSum = 0.0;
    for (size_t i = 0; i < figures.tickMicros.size(); ++i) {
        tickSum += figures.tickMicros[i];
        patchSum += figures.patchMicros[i];
    }
    const double snapshotBytes = static_cast<double>(after.snapshotBytes - before.snapshotBytes);
    const double fullBytes = static_cast<double>(after.fullFormBytes - before.fullFormBytes);
    const double relayBytes = static_cast<double>(after.relayBytes - before.relayBytes);
    const double upBytes = static_cast<double>(after.receivedBytes - before.receivedBytes);
    const double deltas = static_cast<double>(after.deltaSnapshots - before.deltaSnapshots);
    const double fulls = static_cast<double>(after.fullSnapshots - before.fullSnapshots);
    const double patchParts = static_cast<double>(after.patchParts - before.patchParts);
    const double remade = static_cast<double>(after.patchPartsRemade - before.patchPartsRemade);
    const double minSnapshots =
        figures.snapshotsPerSecond.empty() ? 0.0 : Percentile(figures.snapshotsPerSecond, 0.0);

    std::printf("N = %d bots, %.0f s, %zu ticks, %d joined\n", bots, elapsed, figures.tickMicros.size(),
                joined.load());
    const double tickGoal = 1.0;
    std::printf("  tick: p50 %.3f ms, p99 %.3f ms, max %.3f ms; delta coder (all workers) %.1f %% of tick time\n", p50, p99,
                maximum, tickSum > 0 ? 100.0 * patchSum / tickSum : 0.0);
    std::printf("  tick's parts, p50 / p99 us: receiving %.0f / %.0f, preparing %.0f / %.0f, snapshots and relays "
                "%.0f / %.0f (the delta coder on the tick thread %.0f / %.0f), image and history %.0f / %.0f\n",
                Percentile(figures.partMicros[0], 0.5), Percentile(figures.partMicros[0], 0.99),
                Percentile(figures.partMicros[1], 0.5), Percentile(figures.partMicros[1], 0.99),
                Percentile(figures.partMicros[2], 0.5), Percentile(figures.partMicros[2], 0.99),
                Percentile(figures.partMicros[3], 0.5), Percentile(figures.partMicros[3], 0.99),
                Percentile(figures.partMicros[4], 0.5), Percentile(figures.partMicros[4], 0.99));
    // Where the slowest 1 % of ticks spent their time, beside the ticks
    // around the median. The thread's CPU clock ticks coarser than the wall
    // clock: a tick that never left its core can read a little over its
    // wall time, shown as 0 off it.
    const auto breakdown = [&figures](const char* label, double from, double to) {
        double sum[14] = {};
        size_t count = 0;
        for (const MultiplayerServer::TickTiming& t : figures.ticks) {
            if (t.tickMicros < from || t.tickMicros > to)
                continue;
            const double values[14] = {t.tickMicros,
                                       t.receiveMicros,
                                       t.prepareMicros,
                                       t.sendMicros,
                                       t.tickPatchMicros,
                                       t.pushMicros,
                                       t.historyMicros,
                                       t.cpuMicros,
                                       static_cast<double>(t.voluntarySwitches),
                                       static_cast<double>(t.involuntarySwitches),
                                       static_cast<double>(t.datagrams),
                                       static_cast<double>(t.putOff),
                                       static_cast<double>(t.tickPatchParts),
                                       static_cast<double>(t.patchParts)};
            for (int i = 0; i < 14; ++i)
                sum[i] += values[i];
            ++count;
        }
        if (count == 0)
            return;
        for (double& value : sum)
            value /= static_cast<double>(count);
        std::printf("  %s (%zu ticks), mean us: tick %.0f = receiving %.0f + preparing %.0f + snapshots %.0f (coder "
                    "%.0f, handing to the send queue %.0f) + history %.0f; on CPU %.0f, off it %.0f; switches %.1f "
                    "voluntary, %.1f involuntary; %.0f datagrams in, %.1f clients put off; patch parts %.1f on the tick "
                    "thread of %.1f\n",
                    label, count, sum[0], sum[1], sum[2], sum[3], sum[4], sum[5], sum[6], sum[7],
                    sum[0] > sum[7] ? sum[0] - sum[7] : 0.0,
                    sum[8], sum[9], sum[10], sum[11], sum[12], sum[13]);
    };
    {
        std::vector<double> starts;
        size_t none = 0;
        for (const MultiplayerServer::TickTiming& t : figures.ticks)
            if (t.helperStartMicros >= 0)
                starts.push_back(t.helperStartMicros);
            else
                ++none;
        if (!starts.empty())
            std::printf("  helper start after posting, us: p10 %.0f p50 %.0f p90 %.0f; not within the tick %zu of %zu\n",
                        Percentile(starts, 0.1), Percentile(starts, 0.5), Percentile(starts, 0.9), none,
                        figures.ticks.size());
    }
    breakdown("slowest 1 %", Percentile(figures.tickMicros, 0.99), 1e300);
    breakdown("ticks p45 to p55", Percentile(figures.tickMicros, 0.45), Percentile(figures.tickMicros, 0.55));
    std::printf("  yardstick: memcpy of the world state (%zu B) to each of %d clients: %.1f us a tick; tick p50 "
                "is %.0f x that\n",
                global.size() + dynamic.size(), bots, yardstick, yardstick > 0 ? p50 * 1000.0 / yardstick : 0.0);
    if (bots == 8 || bots >= 31)
        std::printf("    goal p99 <= %.0f ms: %s\n", tickGoal, Verdict(p99 <= tickGoal));
    std::printf("    goal no tick over 20 ms: %s\n", Verdict(maximum <= 20.0));
    std::printf("  per user and second: down %.0f B (snapshots %.0f, relays %.0f), up %.0f B\n",
                (snapshotBytes + relayBytes) / users / elapsed, snapshotBytes / users / elapsed,
                relayBytes / users / elapsed, upBytes / users / elapsed);
    std::printf("  snapshots: %.1f %% deltas; %.0f B sent where the full form costs %.0f B (%.2f %%)\n",
                deltas + fulls > 0 ? 100.0 * deltas / (deltas + fulls) : 0.0, snapshotBytes, fullBytes,
                fullBytes > 0 ? 100.0 * snapshotBytes / fullBytes : 0.0);
    std::printf("    goal snapshot bytes <= 5 %% of the full form: %s\n",
                Verdict(fullBytes > 0 && snapshotBytes <= 0.05 * fullBytes));
    std::printf("  patches: %.1f a tick (two per base), %.0f made twice (%.1f %%)\n",
                figures.tickMicros.empty() ? 0.0 : patchParts / static_cast<double>(figures.tickMicros.size()), remade,
                patchParts > 0 ? 100.0 * remade / patchParts : 0.0);
    for (int back = 0; back < 2; ++back)
        if (!figures.changedBytes[back].empty())
            std::printf("  global block changed over %d snapshot%s: median %.0f B in %.0f runs (of %zu B)\n", back + 1,
                        back == 0 ? "" : "s", Percentile(figures.changedBytes[back], 0.5),
                        Percentile(figures.changedRuns[back], 0.5), StateSync::GlobalBlock::kSize);
    std::printf("  snapshots applied per bot and second: min %.1f\n", minSnapshots);
    std::printf("    goal every bot >= 49 a second: %s\n", Verdict(minSnapshots >= 49.0));
    if (!figures.latencyMs.empty()) {
        const double latency = Percentile(figures.latencyMs, 0.5);
        std::printf("  A to B: p50 %.2f ms, p99 %.2f ms; UDP echo %.3f ms\n", latency,
                    Percentile(figures.latencyMs, 0.99), echoMs);
        std::printf("    goal p50 <= echo + one tick + one frame (%.2f ms): %s\n",
                    echoMs + 20.0 + kFrameSeconds * 1000.0, Verdict(latency <= echoMs + 20.0 + kFrameSeconds * 1000.0));
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    LoggingFunc = [](const char*, va_list) {};
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = {1, 8, 16, 31};
    const Cores cores = Cores::Split();
    if (cores.all.size() < 2)
        std::printf("CPUs: %s only: the server and the bots share it\n", Cores::Text(cores.all).c_str());
    else
        std::printf("CPUs: %s; the server runs on %s, the bots on %s\n", Cores::Text(cores.all).c_str(),
                    Cores::Text(cores.server).c_str(), Cores::Text(cores.bots).c_str());
    std::printf("Bots beyond the client's 11 local TCP ports (27017 to 27027) run without a side channel.\n");
    std::fflush(stdout);
    RecordPath(cores);
    const double echoMs = EchoMilliseconds();
    for (const int bots : counts)
        RunSession(bots, seconds > 0 ? seconds : 20.0, echoMs, cores);
    return 0;
}
