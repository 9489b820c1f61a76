// Network::TCPSocket: an IPv4 stream socket, either a listening server
// socket with its accepted connections or a client socket that connects
// from a range of local ports.
//
// A server socket keeps at most one connection: while it has one, every
// other is closed at once; with an allowed peer set (SetAllowedPeer),
// connections from other addresses are closed at once too, and so is one
// from this machine that another process than the peer's made (the peer is
// known by its UDP endpoint: CheckLocalPeer).
//
// A client socket is bound at the base port; Connect moves to the next port
// of the range (wrapping from the maximum to the base) when the current one
// is in use, trying each at most once. After Listen or Connect the socket is
// non-blocking, as are accepted ones.
//
// Thread safety: every call may come from any thread. The list of accepted
// sockets and the own handle are guarded by one lock; system calls run
// outside it, and a socket is closed only when no call is using it, so a
// handle taken from GetClients is never confused with a later one: calls on
// a handle that has been closed fail with 10038 without printing.
#pragma once

#include "network/Socket.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace Network {

class TCPSocket : public Socket {
public:
    // How long a connection attempt may take before it counts as failed.
    static constexpr int kConnectTimeoutMs = 3000;

    // Opens the socket and binds it at `basePort` (port 0 leaves it
    // unbound: a server then listens on a port the system chooses, a client
    // connects from one). A server's maximum port is 0.
    TCPSocket(uint16_t basePort, uint16_t maxPort, bool server);
    ~TCPSocket() override;

    // Opens a new own socket (closing the old one) at `port`; 0 on success,
    // otherwise the error code of the failing call (printed).
    int Open(uint16_t port);
    int Listen();
    // Accepts one pending connection if there is one: 0, or 1 after an error.
    int AcceptPending();
    // Connects to an address and port in host byte order: 0, or -1 for
    // access denied and for every port of the range in use, or the
    // resolver's error code. Other connection errors leave an unconnected
    // socket and still return 0: they show at the first send.
    int Connect(uint32_t address, uint16_t port);
    // Reads what has arrived on `socket` (an accepted one or the own one):
    // the byte count, 0 for a connection the peer closed, negative for
    // would-block or an error (after which the socket is closed). The peer's
    // address and port, in host byte order, for a socket still known.
    long Receive(int socket, void* buffer, size_t size, uint32_t& senderAddress, uint16_t& senderPort);
    // One send call; the system's result.
    long Send(int socket, const void* data, size_t size);
    // Waits up to `timeoutMs` until one of `sockets` has something to read;
    // true when one has.
    bool WaitReadable(const std::vector<int>& sockets, int timeoutMs);
    // Waits up to `timeoutMs` until `socket` can take more bytes.
    bool WaitWritable(int socket, int timeoutMs);
    // Closes one connection (shutting down its sending side first when asked).
    void CloseClient(int socket, bool shutdownFirst);
    // Shuts down the own socket's sending side (a client's is then closed)
    // and closes every accepted one.
    void Close() override;
    // A copy of the list of accepted sockets.
    std::vector<int> GetClients() const;
    // The own socket's handle; -1 once it has been closed.
    int GetHandle() const;
    uint16_t GetLocalPort() const override;
    // The local port the next Connect starts from.
    uint16_t GetCurrentPort() const;

    // The one peer a server accepts: its address (host byte order; 0 for
    // any) and, when not 0, the port of its UDP socket, whose process alone
    // may connect from this machine. A kept connection from another address
    // is closed.
    void SetAllowedPeer(uint32_t address, uint16_t udpPort = 0);
    // Connections closed at once by the filter or the one-connection rule.
    size_t GetRejectedCount() const;
    // Closes the accepted connection or own connection with this peer.
    void CloseConnection(uint32_t address, uint16_t port);

private:
    struct Client {
        int handle;
        uint32_t address;
        uint16_t port;
    };

    // Counts a system call on `handle` if it is the own one or accepted;
    // false (errno EBADF) otherwise. Takes the lock itself.
    bool BeginUse(int handle, uint32_t* address = nullptr, uint16_t* port = nullptr);
    void EndUse();
    // Waits for every running call to finish, then shuts down and closes
    // handles already taken out of the lists. Called without the lock.
    void Retire(const std::vector<int>& handles, bool shutdownFirst, const char* shutdownMessage,
                const char* closeMessage);
    // Removes an accepted socket or the own one from the lists; false when
    // `handle` is neither. Lock held.
    bool TakeOut(int handle);
    uint16_t NextPort(uint16_t port) const;
    // A client with a range of local ports, which it searches for a free one.
    bool SearchesPorts() const { return !m_server && m_basePort != 0 && m_maxPort > m_basePort; }

    const uint16_t m_basePort;
    const uint16_t m_maxPort;
    const bool m_server;

    mutable std::mutex m_lock;
    std::condition_variable m_idle;
    int m_users = 0;              // guarded by m_lock: calls running on a handle
    int m_closers = 0;            // guarded by m_lock: Retire calls waiting; new calls wait for them
    std::vector<Client> m_clients; // guarded by m_lock
    uint16_t m_currentPort = 0;   // guarded by m_lock
    bool m_used = false;          // guarded by m_lock: the own socket has connected or listened
    uint32_t m_remoteAddress = 0; // guarded by m_lock: the peer of the own socket
    uint16_t m_remotePort = 0;    // guarded by m_lock
    uint32_t m_allowedPeer = 0;   // guarded by m_lock
    uint16_t m_allowedUdpPort = 0; // guarded by m_lock
    int64_t m_lastStrangerLine = 0; // guarded by m_lock: steady milliseconds
    size_t m_rejected = 0;        // guarded by m_lock
};

} // namespace Network
