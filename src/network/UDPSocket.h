// Network::UDPSocket: an IPv4 datagram socket. Bound to any local address at
// its port when that is not 0; otherwise unbound until its first send, which
// binds it to a port the system chooses.
//
// Thread safety: one thread may receive while another sends or switches the
// broadcast option; Close may come from a third. Close waits for a running
// Receive to return (at most its time-out) and the closed socket is never
// touched again: calls after it fail with 10038 without printing.
#pragma once

#include "network/Socket.h"

#include <atomic>
#include <mutex>

namespace Network {

class UDPSocket : public Socket {
public:
    explicit UDPSocket(uint16_t port);
    ~UDPSocket() override;

    // Waits up to `timeoutMs` for one datagram. Returns its size; or -1 with
    // LastSocketError() 10035 when none came in time; or -1 on an error
    // (printed). `senderAddress` and `senderPort` are in host byte order.
    long Receive(void* buffer, size_t size, uint32_t& senderAddress, uint16_t& senderPort, int timeoutMs);
    // Sends one datagram to an address and port in host byte order; returns
    // the byte count or -1 (printed). A successful send marks the socket
    // bound.
    long SendTo(const void* data, size_t size, uint32_t address, uint16_t port);
    // Switches the broadcast option; the setsockopt result.
    int SetBroadcast(bool on);
    // Whether the broadcast option is on; false on a closed socket.
    bool GetBroadcast() const;

    void Close() override;
    uint16_t GetLocalPort() const override;
    bool IsClosed() const;

private:
    // Counts a system call on the handle; false (errno EBADF) once closed.
    // Lock-free: the receive and send threads use the socket at once, at the
    // rate of the datagrams.
    bool BeginUse() const;
    void EndUse() const;

    mutable std::atomic<int> m_users{0};
    std::atomic<bool> m_closed{false}; // m_handle is fixed until Close has seen no users
    std::mutex m_closeLock;            // one Close at a time
    int m_receiveTimeoutMs = 0;        // the receiving thread's only
};

} // namespace Network
