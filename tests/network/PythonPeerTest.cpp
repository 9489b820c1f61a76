// The managers driven by a peer in another process (network_peer.py, with
// only Python's socket module): datagrams both ways and a chunked 8 MiB
// message; a run killed mid-message leaves the managers serving the next.
#include "NetworkTestSupport.h"

#include "network/TCPMessageReassembler.h"
#include "network/TCPPacketManager.h"
#include "network/UDPPacketManager.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <memory>

using namespace NetworkTest;
using Network::Packet;

namespace {

// Runs a UDP and a TCP manager against a script in a child process, in two rounds: a peer killed
// halfway through a message, then one that runs to its end. PeerProcess forks the script and reads
// its output through a pipe, while Owner pops what the managers received, echoes the datagrams and
// feeds the TCP chunks to a reassembler. Packets move on only when Pump is called, so the waits
// that need the script to make progress call it in their condition. One Owner serves both rounds,
// so the half message of the first is still buffered when the second peer connects.
constexpr size_t kBodySize = 8 * 1024 * 1024;

struct PeerProcess {
    pid_t pid = -1;
    int output = -1; // the read end of its standard output
    std::string printed;

    bool Start(uint16_t udpPort, uint16_t tcpPort, const char* mode)
    {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0)
            return false;
        const std::string udp = std::to_string(udpPort);
        const std::string tcp = std::to_string(tcpPort);
        pid = fork();
        // The child keeps the write end only as its standard output, so the pipe closes when the
        // script ends.
        if (pid == 0) {
            dup2(pipeEnds[1], STDOUT_FILENO);
            close(pipeEnds[0]);
            close(pipeEnds[1]);
            execl("/usr/bin/python3", "python3", NETWORK_PEER_SCRIPT, udp.c_str(), tcp.c_str(), mode,
                  static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit skips the exit handlers copied from the test
            // process, and Wait then returns 127.
            _exit(127);
        }
        // While the parent held a write end of its own, the pipe could not report its end after
        // the child had gone.
        close(pipeEnds[1]);
        output = pipeEnds[0];
        return pid > 0;
    }
    // Reads what the peer printed so far, without waiting.
    const std::string& Printed()
    {
        pollfd waiting{output, POLLIN, 0};
        char buffer[256];
        while (output >= 0 && poll(&waiting, 1, 0) > 0) {
            const ssize_t got = read(output, buffer, sizeof buffer);
            // At the end of the pipe poll keeps reporting it ready and read returns 0, so without
            // this exit the loop would spin.
            if (got <= 0)
                break;
            printed.append(buffer, static_cast<size_t>(got));
        }
        return printed;
    }
    // The exit status, waiting at most `limitMs`; -1 when still running.
    int Wait(int limitMs)
    {
        int status = 0;
        const bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limitMs);
        if (!ended)
            return -1;
        // A reaped pid may be given to another process, so it is forgotten before the destructor
        // could kill it.
        pid = -1;
        // Death by a signal maps above 128: SIGKILL, which is 9, gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ~PeerProcess()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (output >= 0)
            close(output);
    }
};

// The owner of the two managers: echoes datagrams, gathers TCP messages and
// answers each with "got <size>".
struct Owner {
    Network::UDPPacketManager& udp;
    Network::TCPPacketManager& tcp;
    size_t goodMessages = 0;
    size_t badMessages = 0;
    Network::TCPMessageReassembler reassembler{[this](const uint8_t* body, size_t size) {
        bool good = size == kBodySize;
        // Samples one byte in 4099 rather than all 8 MiB. At i = 4099 the remainder by 251 is 83,
        // and (83 * 31 + 7) % 251 expects 70.
        for (size_t i = 0; good && i < size; i += 4099)
            good = body[i] == static_cast<uint8_t>(((i % 251) * 31 + 7) % 251);
        (good ? goodMessages : badMessages)++;
        const std::string reply = "got " + std::to_string(size);
        uint8_t head[Network::kTCPHeaderBytes];
        Network::WriteTCPHeader(reply.size(), head);
        std::string bytes(reinterpret_cast<const char*>(head), sizeof head);
        bytes += reply;
        tcp.PushPacket(Packet(bytes.data(), static_cast<uint16_t>(bytes.size())));
    }};

    void Pump()
    {
        for (Packet p = udp.PopPacket(); p.GetData(); p = udp.PopPacket())
            udp.PushPacket(p); // back to its sender
        for (Packet p = tcp.PopPacket(); p.GetData(); p = tcp.PopPacket())
            if (!reassembler.Feed(p))
                tcp.DropConnection(p.GetAddress(), p.GetPort());
    }
};

TEST(NetworkPeerProcess, ExchangesWithAScriptAndSurvivesItsDeathMidMessage)
{
    uint16_t udpPort = 0;
    {
        // The probe yields a port number and closes with the block, which lets the manager bind
        // that number.
        PlainSocket probe = BoundUDP(INADDR_ANY);
        udpPort = LocalPort(probe.Get());
    }
    Network::UDPPacketManager udp(udpPort);
    udp.Start();
    Network::TCPPacketManager tcp(0);
    tcp.PrepareReceive();
    tcp.StartListening();
    ASSERT_TRUE(udp.IsReceiving());
    Owner owner{udp, tcp};
    LumivoxTest::LogCapture log;

    {
        PeerProcess stalled;
        ASSERT_TRUE(stalled.Start(udpPort, tcp.GetLocalPort(), "stall"));
        ASSERT_TRUE(WaitFor(
            [&] {
                owner.Pump();
                // Both sides must agree before the kill: the script has printed its mark, and at
                // least 4194308 bytes, half of head and body, sit in the reassembler.
                return stalled.Printed().find("half") != std::string::npos &&
                       owner.reassembler.GetBufferedBytes() >= (kBodySize + 8) / 2;
            },
            30000));
        kill(stalled.pid, SIGKILL);
        EXPECT_EQ(stalled.Wait(5000), 128 + SIGKILL);
    }
    ASSERT_TRUE(WaitFor(
        [&] {
            owner.Pump();
            return log.Contains("closed by the peer");
        },
        5000));
    EXPECT_EQ(owner.goodMessages + owner.badMessages, 0u);

    PeerProcess whole;
    ASSERT_TRUE(whole.Start(udpPort, tcp.GetLocalPort(), "whole"));
    int status = -1;
    ASSERT_TRUE(WaitFor(
        [&] {
            owner.Pump();
            // A limit of 0 makes this a poll, so pumping goes on while the script waits for its
            // answers.
            status = whole.Wait(0);
            return status >= 0;
        },
        60000));
    EXPECT_EQ(status, 0) << whole.Printed();
    EXPECT_NE(whole.Printed().find("udp ok"), std::string::npos);
    EXPECT_NE(whole.Printed().find("tcp ok"), std::string::npos);
    EXPECT_EQ(owner.goodMessages, 1u);
    EXPECT_EQ(owner.badMessages, 0u);
    EXPECT_TRUE(log.Contains("unfinished message"));
}

} // namespace
