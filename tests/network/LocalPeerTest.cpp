// Telling a peer's own process from another one of this machine: the rows
// of the system's socket tables, read as the system writes them, and the
// proof on live sockets of this process and of a child.
#include "NetworkTestSupport.h"

#include "network/LocalPeer.h"
#include "network/TCPPacketManager.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>

using namespace NetworkTest;
using Network::CheckLocalPeer;
using Network::PeerProof;

namespace {

TEST(LocalPeer, RowsAreFoundByTheirLocalEndInBothAddressForms)
{
    // 127.0.0.1:50000 connected to 127.0.0.1:27029 (uid 1000), a UDP socket
    // on any address port 41000 (uid 1001), and in the IPv6 table the same
    // connection IPv4-mapped (uid 1002) and a socket on "::" port 41001.
    const std::string v4 =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:C350 0100007F:6995 01 00000000:00000000 00:00000000 00000000  1000        0 5551 1 0\n"
        "   1: 00000000:A028 00000000:0000 07 00000000:00000000 00:00000000 00000000  1001        0 5552 2 0\n";
    const std::string v6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
        "tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0000000000000000FFFF00000100007F:C350 0000000000000000FFFF00000100007F:6995 01 00000000:00000000 "
        "00:00000000 00000000  1002        0 6661 1 0\n"
        "   1: 00000000000000000000000000000000:A029 00000000000000000000000000000000:0000 07 00000000:00000000 "
        "00:00000000 00000000  1003        0 6662 2 0\n"
        "   2: 000080FE00000000FF005452A3A2E7FE:A02A 00000000000000000000000000000000:0000 07 00000000:00000000 "
        "00:00000000 00000000  1004        0 6663 2 0\n";
    struct Case {
        const char* what;
        const std::string* table;
        uint32_t address;
        uint16_t port;
        uint16_t remotePort;
        bool found;
        uint32_t uid;
        uint64_t inode;
    };
    const Case cases[] = {
        {"a connection by its local end and remote port", &v4, kLoopback, 50000, 27029, true, 1000, 5551},
        {"the same end to another port", &v4, kLoopback, 50000, 27030, false, 0, 0},
        {"another local port", &v4, kLoopback, 50001, 27029, false, 0, 0},
        {"another local address", &v4, 0x7F000002, 50000, 27029, false, 0, 0},
        {"a socket on any address, for every address", &v4, 0x0A000001, 41000, 0, true, 1001, 5552},
        {"an IPv4-mapped connection", &v6, kLoopback, 50000, 27029, true, 1002, 6661},
        {"a socket on ::", &v6, kLoopback, 41001, 0, true, 1003, 6662},
        {"an IPv6 address that is no IPv4 one", &v6, kLoopback, 41002, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        Network::SocketRow row;
        EXPECT_EQ(Network::FindSocketRow(*c.table, c.address, c.port, c.remotePort, row), c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(row.uid, c.uid) << c.what;
            EXPECT_EQ(row.inode, c.inode) << c.what;
        }
    }
}

TEST(LocalPeer, OnlyTheProcessHoldingTheUDPSocketIsProven)
{
    PlainSocket listener = Listening();
    ASSERT_TRUE(listener.Valid());
    const uint16_t serverPort = LocalPort(listener.Get());
    PlainSocket udp = BoundUDP();
    ASSERT_TRUE(udp.Valid());
    const uint16_t udpPort = LocalPort(udp.Get());

    // This process holds the UDP socket and connects.
    PlainSocket own = Connected(serverPort);
    ASSERT_TRUE(own.Valid());
    EXPECT_EQ(CheckLocalPeer(kLoopback, LocalPort(own.Get()), serverPort, kLoopback, udpPort), PeerProof::Proven);

    // A child process connects; the UDP socket it inherited it closes first,
    // as a stranger never had it.
    int ready[2];
    int hold[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(hold), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(udp.Get());
        close(hold[1]);
        const int handle = socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in to = Address(kLoopback, serverPort);
        uint16_t port = 0;
        if (connect(handle, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0)
            port = LocalPort(handle);
        (void)!write(ready[1], &port, sizeof port);
        char wait = 0;
        (void)!read(hold[0], &wait, 1); // until the parent closes its end
        _exit(0);
    }
    ASSERT_GT(child, 0);
    close(ready[1]);
    close(hold[0]);
    uint16_t childPort = 0;
    ASSERT_EQ(read(ready[0], &childPort, sizeof childPort), static_cast<ssize_t>(sizeof childPort));
    ASSERT_NE(childPort, 0);
    EXPECT_EQ(CheckLocalPeer(kLoopback, childPort, serverPort, kLoopback, udpPort), PeerProof::Stranger);
    close(ready[0]);
    close(hold[1]);
    int status = 0;
    waitpid(child, &status, 0);

    // A peer whose socket is not in this machine's tables: nothing to tell.
    EXPECT_EQ(CheckLocalPeer(kLoopback, 1, serverPort, kLoopback, udpPort), PeerProof::Remote);
    // The client's UDP socket gone: nobody can prove the slot from here.
    const uint16_t ownPort = LocalPort(own.Get());
    udp.Reset();
    EXPECT_EQ(CheckLocalPeer(kLoopback, ownPort, serverPort, kLoopback, udpPort), PeerProof::Stranger);
}

TEST(TCPServerManager, AnotherProcessOfThisMachineNeverHoldsTheSlotOfAKnownPeer)
{
    auto server = std::make_unique<Network::TCPPacketManager>(0);
    server->PrepareReceive();
    server->StartListening();
    const uint16_t port = server->GetLocalPort();
    PlainSocket udp = BoundUDP();
    server->SetAllowedPeer(kLoopback, LocalPort(udp.Get()));

    // The stranger connects first and would wait for what comes.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(udp.Get());
        const int handle = socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in to = Address(kLoopback, port);
        uint32_t got = 0;
        if (connect(handle, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
            char buffer[256];
            pollfd waiting{handle, POLLIN, 0};
            while (poll(&waiting, 1, 1500) > 0) {
                const ssize_t n = recv(handle, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                got += static_cast<uint32_t>(n);
            }
        }
        (void)!write(ready[1], &got, sizeof got);
        _exit(0);
    }
    ASSERT_GT(child, 0);
    close(ready[1]);
    ASSERT_TRUE(WaitFor([&] { return server->GetRejectedCount() == 1; }));
    EXPECT_EQ(server->GetConnectionCount(), 0u);

    PlainSocket own = Connected(port);
    ASSERT_TRUE(WaitFor([&] { return server->GetConnectionCount() == 1; }));
    server->PushPacket(MakePacket("for the peer", 0, 0));
    EXPECT_EQ(ReadBytes(own.Get(), 12).size(), 12u);
    uint32_t strangerGot = 1;
    ASSERT_EQ(read(ready[0], &strangerGot, sizeof strangerGot), static_cast<ssize_t>(sizeof strangerGot));
    EXPECT_EQ(strangerGot, 0u);
    close(ready[0]);
    int status = 0;
    waitpid(child, &status, 0);
}

} // namespace
