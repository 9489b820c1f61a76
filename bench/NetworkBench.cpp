// The transport and the delta coder of a multiplayer session, each beside
// the plain work it rides on, in one run on the loopback:
//  - round trips (p50, p99) and datagrams per second of 1,400-byte
//    datagrams through a pair of UDP packet managers, beside a plain
//    blocking UDP echo; goals: p99 within 2 x the plain one + 0.5 ms, at
//    least half the plain rate;
//  - one 8 MiB message from a client TCP manager to a server TCP manager,
//    cut back into the message by the reassembler, beside plain send/recv on
//    a connected socket pair; goal within 3 x;
//  - bdelta_make_patch and bdelta_apply_patch on a 20 KB pair differing in
//    100 scattered bytes, beside a memcpy of 20 KB; goal: a patch made in
//    under 0.5 ms (a server makes two per client per 20 ms tick).
//
// Usage: network_bench [round trips]
#include "BenchSupport.h"

#include "multiplayer/bdelta.h"
#include "network/TCPMessageReassembler.h"
#include "network/TCPPacketManager.h"
#include "network/UDPPacketManager.h"

#include "foundation/Log.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

using LumivoxBench::Clock;
// Kept in host byte order: Address converts it with htonl for the plain sockets, while the
// managers are handed it as it stands.
constexpr uint32_t kLoopback = 0x7F000001;
constexpr size_t kDatagram = 1400;
// The most datagrams either rate loop lets wait for an echo. Both use the same value, or the two
// rates could not be compared; at 1,400 bytes each, 32 come to 44,800 bytes.
constexpr int kWindow = 32;

// Port 0 asks the kernel for any free port when the address is bound, so runs do not collide on a
// fixed number.
sockaddr_in Address(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    a.sin_port = htons(port);
    return a;
}

// Reads back the port the kernel chose, so it has a use only after bind.
uint16_t PortOf(int handle)
{
    sockaddr_in a{};
    socklen_t length = sizeof a;
    getsockname(handle, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

// The caller owns the handle and must close it.
int BoundUDP()
{
    const int handle = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in a = Address(0);
    bind(handle, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    return handle;
}

// Times are in microseconds. The rate counts both directions, so one echoed datagram adds two.
struct UDPFigures {
    double p50Us = 0;
    double p99Us = 0;
    double datagramsPerSecond = 0;
};

// A blocking echo thread and a blocking client: round trips, then a window of
// datagrams in flight.
UDPFigures PlainUDP(int roundTrips)
{
    const int echo = BoundUDP();
    const int client = BoundUDP();
    const sockaddr_in echoAddress = Address(PortOf(echo));
    std::atomic<bool> stop{false};
    std::thread echoer([&] {
        std::vector<char> buffer(65536);
        // The echo thread wakes at least every 100 ms to look at `stop`. Without the limit it
        // would sit in recvfrom after the last datagram and the join below would never return.
        timeval limit{0, 100000};
        setsockopt(echo, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        while (!stop) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t got = recvfrom(echo, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (got > 0)
                sendto(echo, buffer.data(), static_cast<size_t>(got), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    });
    std::vector<char> payload(kDatagram, 'u'), buffer(65536);
    std::vector<double> times;
    // One datagram is under way at a time, so each sample is the time of a single trip there and
    // back, with no queueing behind others.
    for (int i = 0; i < roundTrips; ++i) {
        const Clock::time_point start = Clock::now();
        sendto(client, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&echoAddress),
               sizeof echoAddress);
        recv(client, buffer.data(), buffer.size(), 0);
        times.push_back(LumivoxBench::Seconds(start) * 1e6);
    }
    UDPFigures figures;
    figures.p50Us = LumivoxBench::Percentile(times, 0.5);
    figures.p99Us = LumivoxBench::Percentile(times, 0.99);

    // From here on a receive gives up after 200 ms, which is how the loop below notices a loss
    // when the window is full and no echo comes.
    timeval limit{0, 200000};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // The default 5,000 round trips give 20,000 datagrams for the rate.
    const int total = roundTrips * 4;
    int sent = 0, received = 0;
    const Clock::time_point start = Clock::now();
    while (received < total) {
        // The first pass sends 32 at once. After that each echo opens one place, so each pass
        // sends one more until `total` is reached.
        while (sent < total && sent - received < kWindow) {
            sendto(client, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&echoAddress),
                   sizeof echoAddress);
            ++sent;
        }
        if (recv(client, buffer.data(), buffer.size(), 0) <= 0)
            received = sent; // a lost datagram: go on with a fresh window
        else
            ++received;
    }
    // Each datagram crosses the loopback twice. 20,000 of them in 0.1 s would give 400,000 per
    // second.
    figures.datagramsPerSecond = 2.0 * total / LumivoxBench::Seconds(start);
    // The thread has to be joined before the handles are closed, since it still uses `echo` until
    // it has seen the flag.
    stop = true;
    echoer.join();
    close(echo);
    close(client);
    return figures;
}

// The same through two managers: the echo's owner and the client's owner
// poll their queues as the multiplayer owners do.
UDPFigures ManagedUDP(int roundTrips)
{
    Network::UDPPacketManager client(0);
    client.Start();
    Network::UDPPacketManager echo(0);
    echo.Start();
    // The echo's socket is bound by a first send.
    const int probe = BoundUDP();
    {
        // The single byte goes to a socket that nobody reads; it is sent only for its effect on
        // the echo's own socket.
        std::vector<char> one(1, 0);
        Network::Packet first(one.data(), 1);
        first.SetAddress(PortOf(probe), kLoopback);
        echo.PushPacket(first);
        echo.WaitUntilSent();
        // The port is asked for only once the manager is receiving, so the client's first datagram
        // finds a reader.
        while (!echo.IsReceiving())
            std::this_thread::yield();
    }
    const uint16_t echoPort = echo.GetLocalPort();
    std::atomic<bool> stop{false};
    std::thread echoer([&] {
        while (!stop) {
            bool any = false;
            // A packet with null data means the queue is empty, which ends the inner loop. The
            // popped packet is pushed back as it is, with no new address set on it.
            for (Network::Packet packet = echo.PopPacket(); packet.GetData(); packet = echo.PopPacket()) {
                echo.PushPacket(packet);
                any = true;
            }
            // Yields only after a look that found nothing, so a busy queue is served without
            // giving up the processor in between.
            if (!any)
                std::this_thread::yield();
        }
    });
    std::vector<char> bytes(kDatagram, 'm');
    Network::Packet payload(bytes.data(), static_cast<uint16_t>(bytes.size()));
    payload.SetAddress(echoPort, kLoopback);
    // Polls for one packet and yields between looks, as PopPacket does not wait. It returns false
    // once the limit has passed, so a lost datagram cannot hang the run.
    auto awaitOne = [&](double limitSeconds) {
        const Clock::time_point start = Clock::now();
        while (!client.PopPacket().GetData()) {
            if (LumivoxBench::Seconds(start) > limitSeconds)
                return false;
            std::this_thread::yield();
        }
        return true;
    };
    std::vector<double> times;
    for (int i = 0; i < roundTrips; ++i) {
        const Clock::time_point start = Clock::now();
        client.PushPacket(payload);
        // The result is not looked at: a trip with no answer goes into the samples at about one
        // second, where it shows up in the high percentiles.
        awaitOne(1.0);
        times.push_back(LumivoxBench::Seconds(start) * 1e6);
    }
    UDPFigures figures;
    figures.p50Us = LumivoxBench::Percentile(times, 0.5);
    figures.p99Us = LumivoxBench::Percentile(times, 0.99);

    // The owner drains its queue on each look, as the multiplayer owners do.
    const int total = roundTrips * 4;
    int sent = 0, received = 0;
    const Clock::time_point start = Clock::now();
    // Starts at the beginning of the run, so the loss timer also works if the very first window
    // gets no echo.
    Clock::time_point lastArrival = start;
    while (received < total) {
        while (sent < total && sent - received < kWindow) {
            client.PushPacket(payload);
            ++sent;
        }
        int arrived = 0;
        // Takes all that has arrived before sending again. If five echoes are waiting, `received`
        // grows by five and the next pass sends up to five more.
        while (client.PopPacket().GetData())
            ++arrived;
        if (arrived > 0) {
            received += arrived;
            lastArrival = Clock::now();
        } else if (LumivoxBench::Seconds(lastArrival) > 0.2) {
            received = sent; // a lost datagram: go on with a fresh window
            lastArrival = Clock::now();
        } else {
            std::this_thread::yield();
        }
    }
    figures.datagramsPerSecond = 2.0 * total / LumivoxBench::Seconds(start);
    // The echo thread holds a reference to `echo` and to `stop`, so it must be joined before the
    // function returns and destroys them.
    stop = true;
    echoer.join();
    close(probe);
    return figures;
}

// The whole size on the wire for both measurements. In the managed one the header is part of it,
// so both sides move the same number of bytes.
constexpr size_t kMessageBytes = 8 * 1024 * 1024;

// Returns the time from just before the sending thread starts until the last byte is read. Making
// the connection and filling the buffers stay outside the clock.
double PlainTCPSeconds()
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in any = Address(0);
    bind(listener, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    listen(listener, 1);
    const int sender = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in to = Address(PortOf(listener));
    // Connect and accept can run one after the other on this thread because the kernel completes
    // the connection into the listen queue.
    connect(sender, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    const int receiver = accept(listener, nullptr, nullptr);
    std::vector<uint8_t> message(kMessageBytes, 0x5A), into(kMessageBytes);
    const Clock::time_point start = Clock::now();
    // Sending needs its own thread: 8 MiB can exceed what the socket buffers hold, and a blocking
    // send with nobody reading would then never finish.
    std::thread sending([&] {
        size_t at = 0;
        while (at < message.size()) {
            // A send may take only part of the data, so the loop goes on from where it stopped.
            // MSG_NOSIGNAL turns a closed peer into an error return instead of a signal that ends
            // the process.
            const ssize_t sent = send(sender, message.data() + at, message.size() - at, MSG_NOSIGNAL);
            if (sent <= 0)
                return;
            at += static_cast<size_t>(sent);
        }
    });
    size_t got = 0;
    while (got < into.size()) {
        const ssize_t n = recv(receiver, into.data() + got, into.size() - got, 0);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    // Taken before the join, so waiting for the thread to end is not counted.
    const double seconds = LumivoxBench::Seconds(start);
    sending.join();
    close(sender);
    close(receiver);
    close(listener);
    return seconds;
}

// Returns the seconds until the reassembler hands over the message, or -1 if the connection fails
// or 30 s pass. Callers must check the sign before they compare.
double ManagedTCPSeconds()
{
    Network::TCPPacketManager server(0);
    server.PrepareReceive();
    server.StartListening();
    Network::TCPPacketManager client(0, 0);
    if (!client.Connect(kLoopback, server.GetLocalPort()))
        return -1;
    // Waits until the server has counted the connection too, so setting it up is not part of the
    // measured time.
    while (server.GetConnectionCount() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Stays 0 until the reassembler calls back with a message, which makes it both the result and
    // the end condition of the loop below.
    size_t delivered = 0;
    Network::TCPMessageReassembler reassembler([&](const uint8_t*, size_t size) { delivered = size; });
    std::vector<uint8_t> message(kMessageBytes, 0x5A);
    uint8_t head[Network::kTCPHeaderBytes];
    // The length in the header leaves out the header itself. The header then overwrites the first
    // bytes of the buffer, so header and body together are exactly kMessageBytes.
    Network::WriteTCPHeader(kMessageBytes - Network::kTCPHeaderBytes, head);
    std::memcpy(message.data(), head, sizeof head);

    const Clock::time_point start = Clock::now();
    // The hold spans all the pushes and is released only after the last chunk, so it brackets the
    // message as one unit.
    client.SetHoldKeepAlive(true);
    // A packet's size is a uint16_t, at most 65,535, so the message goes out in pieces of 32,768
    // bytes: 256 of them for 8 MiB. The min guards a last piece that is shorter, should the size
    // change.
    for (size_t at = 0; at < message.size(); at += 32768)
        client.PushPacket(Network::Packet(message.data() + at,
                                          static_cast<uint16_t>(std::min<size_t>(32768, message.size() - at))));
    client.SetHoldKeepAlive(false);
    while (delivered == 0) {
        const Network::Packet chunk = server.PopPacket();
        if (chunk.GetData())
            reassembler.Feed(chunk);
        else
            std::this_thread::yield();
        if (LumivoxBench::Seconds(start) > 30)
            return -1;
    }
    return LumivoxBench::Seconds(start);
}

// Each sample is the mean of `repeats` calls, which lifts very short work above the clock's
// resolution; the median over the batches then keeps one disturbed batch from moving the result.
template <typename Work>
double MedianMicroseconds(int batches, int repeats, Work&& work)
{
    std::vector<double> times;
    for (int b = 0; b < batches; ++b) {
        const Clock::time_point start = Clock::now();
        for (int r = 0; r < repeats; ++r)
            work();
        times.push_back(LumivoxBench::Seconds(start) * 1e6 / repeats);
    }
    return LumivoxBench::Percentile(times, 0.5);
}

// A write to a volatile must take place, so the compiler cannot drop the work whose result ends up
// here.
volatile uint8_t g_sink;

} // namespace

int main(int argc, char** argv)
{
    // At least 100 round trips are made, also when the argument is not a number.
    const int roundTrips = argc > 1 ? std::max(100, std::atoi(argv[1])) : 5000;
    LoggingFunc = nullptr; // the managers' lines are not figures

    const UDPFigures plain = PlainUDP(roundTrips);
    const UDPFigures managed = ManagedUDP(roundTrips);
    std::printf("UDP round trip of %zu bytes (%d round trips, window of %d for the rate)\n", kDatagram, roundTrips,
                kWindow);
    std::printf("  plain blocking echo   p50 %8.1f us  p99 %8.1f us  %10.0f datagrams/s\n", plain.p50Us, plain.p99Us,
                plain.datagramsPerSecond);
    std::printf("  packet managers       p50 %8.1f us  p99 %8.1f us  %10.0f datagrams/s\n", managed.p50Us,
                managed.p99Us, managed.datagramsPerSecond);
    // Both sides are in microseconds, so 500 is the 0.5 ms allowance. A plain p99 of 40 us gives a
    // goal of 580 us.
    const double p99Goal = 2 * plain.p99Us + 500;
    std::printf("  p99 %.1f us, goal <= %.1f us (2 x plain + 0.5 ms) %s\n", managed.p99Us, p99Goal,
                LumivoxBench::Verdict(managed.p99Us <= p99Goal));
    std::printf("  rate %.2f x plain, goal >= 0.5 x %s\n", managed.datagramsPerSecond / plain.datagramsPerSecond,
                LumivoxBench::Verdict(managed.datagramsPerSecond >= 0.5 * plain.datagramsPerSecond));

    std::vector<double> plainTCP, managedTCP;
    // Plain and managed runs take turns, so a change in the machine's load during the run falls on
    // both.
    for (int i = 0; i < 5; ++i) {
        plainTCP.push_back(PlainTCPSeconds());
        managedTCP.push_back(ManagedTCPSeconds());
    }
    const double plainMs = LumivoxBench::Percentile(plainTCP, 0.5) * 1e3;
    const double managedMs = LumivoxBench::Percentile(managedTCP, 0.5) * 1e3;
    std::printf("TCP message of 8 MiB (median of 5)\n");
    // The test for more than 0 matters: a failed run returns -1, and a negative median would
    // otherwise pass as faster than the goal.
    std::printf("  plain send/recv %8.2f ms   managers and reassembler %8.2f ms   %5.2f x (goal 3 x) %s\n", plainMs,
                managedMs, managedMs / plainMs, LumivoxBench::Verdict(managedMs > 0 && managedMs <= 3 * plainMs));

    // The fixed seed gives the same pair of buffers on each run, so patch sizes and times can be
    // compared between builds.
    std::mt19937 random(42);
    std::vector<uint8_t> old(20 * 1024);
    for (uint8_t& b : old)
        b = static_cast<uint8_t>(random());
    std::vector<uint8_t> next = old;
    // The XOR value lies between 1 and 255 and never is 0, so each step does change the byte it
    // picks.
    for (int i = 0; i < 100; ++i)
        next[random() % next.size()] ^= static_cast<uint8_t>(1 + random() % 255);
    void* patch = nullptr;
    size_t patchSize = 0;
    // This patch is kept for the apply timing and the printed size and form, and is freed at the
    // end. The timed calls below make their own.
    bdelta_make_patch(old.data(), old.size(), next.data(), next.size(), &patch, &patchSize);
    // Each call allocates its output and leaves it to the caller, so freeing it is part of the
    // timed work. Without the free, 420 patches would pile up.
    const double makeUs = MedianMicroseconds(21, 20, [&] {
        void* p = nullptr;
        size_t n = 0;
        bdelta_make_patch(old.data(), old.size(), next.data(), next.size(), &p, &n);
        g_sink = static_cast<uint8_t*>(p)[0];
        std::free(p);
    });
    // Applies the same patch to the same old buffer each time, so the calls differ in nothing but
    // their output buffer.
    const double applyUs = MedianMicroseconds(21, 50, [&] {
        void* p = nullptr;
        size_t n = 0;
        bdelta_apply_patch(old.data(), old.size(), patch, patchSize, &p, &n);
        g_sink = static_cast<uint8_t*>(p)[0];
        std::free(p);
    });
    std::vector<uint8_t> copy(old.size());
    // A copy of 20 KB is far shorter than making a patch, hence 1,000 repeats per batch. Reading a
    // byte at a changing position keeps the whole copy needed.
    const double copyUs = MedianMicroseconds(21, 1000, [&] {
        std::memcpy(copy.data(), next.data(), next.size());
        g_sink = copy[random() % copy.size()];
    });
    // The first byte of a patch tells its form, so the line shows which path of the coder the
    // times below belong to.
    std::printf("bdelta on a 20 KB pair differing in 100 scattered bytes (patch %zu bytes, %s form)\n", patchSize,
                static_cast<uint8_t*>(patch)[0] == BDELTA_DELTA ? "delta" : "raw");
    std::printf("  make  %8.1f us  (%6.0f x memcpy of 20 KB, %.2f us)  goal < 500 us %s\n", makeUs, makeUs / copyUs,
                copyUs, LumivoxBench::Verdict(makeUs < 500));
    std::printf("  apply %8.1f us  (%6.0f x memcpy)\n", applyUs, applyUs / copyUs);
    std::free(patch);
    // Verdicts are only printed; the exit code is 0 whether the goals are met or not.
    return 0;
}
