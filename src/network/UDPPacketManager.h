// Network::UDPPacketManager: a packet manager over one UDP socket, with a
// receive thread and a send thread. Every received datagram becomes one
// packet with its sender's address and port; every pushed packet goes out
// as one datagram, with the broadcast option switched on for that packet
// alone when the packet asks for it.
//
// A manager made with port 0 has no receive thread until its first
// successful send has bound the socket.
//
// Lifecycle: construct, Start once; Close closes the socket (the workers idle
// until the destructor stops and joins them).
//
// Thread safety: as PacketManager.
#pragma once

#include "network/PacketManager.h"
#include "network/UDPSocket.h"

namespace Network {

class UDPPacketManager : public PacketManager {
public:
    // The receive buffer: the largest datagram received whole.
    static constexpr size_t kReceiveBufferBytes = 32768;
    // Datagrams taken from the socket in one system call, each into a
    // receive buffer of its own.
    static constexpr int kReceiveBatch = 16;
    // How long one receive waits before it looks at the stop flag again.
    static constexpr int kReceivePollMs = 100;

    explicit UDPPacketManager(uint16_t port);
    ~UDPPacketManager() override;

    void Start();
    void Close() override;

    // The socket's bound port; 0 before a port-0 socket's first send.
    uint16_t GetLocalPort() const { return m_socket.GetLocalPort(); }
    bool IsReceiving() const { return m_receiving.load(); }

private:
    void ReceiveLoop();
    void SendLoop();
    void Send(const Packet& packet);
    void StartReceivingOnceBound();

    UDPSocket m_socket;
    std::atomic<bool> m_receiving{false}; // the receive thread has been started
};

} // namespace Network
