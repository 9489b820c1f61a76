// Network::TCPPacketManager: a packet manager over one TCP socket.
//
// Server side (constructed with one port): listens, accepts one peer
// (TCPSocket's accept rules; SetAllowedPeer names the peer the owner
// allows), hands every chunk it reads to the receive queue and sends every
// queued packet to the peer. Packets queued while no peer is connected wait
// for one. A send error closes that connection; the manager listens on.
//
// Client side (constructed with a range of local ports): Connect connects
// from the first free port of the range. While connected and idle it sends
// a keep-alive (8 zero bytes) when nothing has arrived for more than 1,000
// ms, unless the owner holds keep-alives off while it queues the chunks of
// one long message (SetHoldKeepAlive). A send error reconnects to the last
// address and port.
//
// The receive queue holds the byte stream in chunks as the system delivered
// them (at most 1,400 bytes each); message boundaries are the owners' affair
// (TCPMessageReassembler). At the queue's bound the manager stops reading,
// so the stream loses nothing and the peer waits.
//
// Lifecycle: server: construct, PrepareReceive, StartListening; client:
// construct, Connect, Disconnect. The destructor stops and joins every
// worker, in the order its comment gives.
//
// Thread safety: as PacketManager; Connect and Disconnect may come from the
// owner while the send loop reconnects: they are serialised.
#pragma once

#include "network/PacketManager.h"
#include "network/TCPSocket.h"

#include <memory>

namespace Network {

class TCPPacketManager : public PacketManager {
public:
    static constexpr size_t kReceiveBufferBytes = 1400;
    static constexpr uint64_t kKeepAliveAfterMs = 1000;
    // The longest wait of the receive loop for data, and of a send for room.
    static constexpr int kPollMs = 10;
    // The accept loop's pace, and the receive loop's while a server has no peer.
    static constexpr int kIdlePollMs = 50;

    // Server on `port`.
    explicit TCPPacketManager(uint16_t port);
    // Client connecting from the local ports basePort ... maxPort.
    TCPPacketManager(uint16_t basePort, uint16_t maxPort);
    ~TCPPacketManager() override;

    // Server: clears the stop flag and sizes the receive buffer.
    void PrepareReceive();
    // Server: listens and starts the accept, receive and send threads.
    void StartListening();
    // Client: connects to an address and port in host byte order and starts
    // the workers; false (and the connect-failed flag) when it could not.
    bool Connect(uint32_t address, uint16_t port);
    // Stops the workers' loops, closes the connections and forgets the
    // remote address; a later Connect starts them again.
    virtual void Disconnect();
    void Close() override { Disconnect(); }

    // While set, no keep-alive is made or sent.
    void SetHoldKeepAlive(bool hold) { m_holdKeepAlive = hold; }
    // Drops every queued packet.
    void ClearSendQueue();

    // Server: the one peer accepted: its address (host byte order; 0 for
    // any) and, when not 0, its UDP port, whose process alone may connect
    // from this machine (TCPSocket).
    void SetAllowedPeer(uint32_t address, uint16_t udpPort = 0) { m_socket.SetAllowedPeer(address, udpPort); }
    // Closes the connection with this peer, e.g. after its stream broke the
    // message framing.
    void DropConnection(uint32_t address, uint16_t port) { m_socket.CloseConnection(address, port); }
    // Connections the server closed at once (not allowed, or one too many).
    size_t GetRejectedCount() const { return m_socket.GetRejectedCount(); }
    size_t GetConnectionCount() const { return m_socket.GetClients().size(); }

    uint16_t GetLocalPort() const { return m_socket.GetLocalPort(); }
    bool IsConnectFailed() const { return m_connectFailed.load(); }
    uint32_t GetRemoteAddress() const { return m_remoteAddress.load(); }
    uint16_t GetRemotePort() const { return m_remotePort.load(); }
    uint64_t GetKeepAlivesSent() const { return m_keepAlivesSent.load(); }

private:
    void AcceptLoop();
    void ReceiveLoop();
    void SendLoop();
    bool Stopping() const { return m_stop.load() || m_shutdown.load(); }
    // The sockets the loops serve: the accepted ones, or a client's own.
    std::vector<int> Sockets() const;
    // Sends every byte of `packet` on `socket`; false on an error other
    // than would-block, or when stopped first.
    bool SendWhole(int socket, const Packet& packet);
    // The send loop's answer to a send error on a client's connection.
    void Reconnect();
    // Both with m_connectMutex held.
    bool ConnectLocked(uint32_t address, uint16_t port, bool fromSendLoop);
    void DisconnectLocked();
    void StartReceiveThread();

    const bool m_server;
    std::thread m_acceptThread;
    TCPSocket m_socket;
    std::unique_ptr<Packet> m_keepAlive; // guarded by m_sendMutex
    std::atomic<bool> m_connectFailed{false};
    std::atomic<uint32_t> m_remoteAddress{0};
    std::atomic<uint16_t> m_remotePort{0};
    std::atomic<bool> m_holdKeepAlive{false};
    std::atomic<bool> m_shutdown{false};     // set by the destructor alone
    std::atomic<bool> m_sendLoopEnded{true}; // no send loop is running
    std::atomic<uint64_t> m_keepAlivesSent{0};
    std::mutex m_connectMutex; // serialises Connect, Disconnect and the send loop's reconnect
};

} // namespace Network
