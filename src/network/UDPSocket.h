// Network::UDPSocket: an IPv4 datagram socket. Bound to any local address at
// its port when that is not 0; otherwise unbound until its first send, which
// binds it to a port the system chooses.
//
// Thread safety: one thread may receive while another sends or switches the
// broadcast option; Close may come from a third. Close waits for a running
// ReceiveMany to return (at most its time-out) and the closed socket is never
// touched again: calls after it fail with 10038 without printing.
#pragma once

#include "network/Socket.h"

#include <atomic>
#include <mutex>

namespace Network {

class UDPSocket : public Socket {
public:
    // The receive room asked of the system for datagrams not yet read.
    static constexpr int kReceiveRoomBytes = 2 * 1024 * 1024;

    explicit UDPSocket(uint16_t port);
    ~UDPSocket() override;

    // What one receive brought: its size and sender (host byte order), and,
    // when the system handed over several datagrams of one sender at once
    // (receive offload), their size: every one of them has it but the last,
    // which may be shorter. 0 for a single datagram.
    struct Received {
        size_t size = 0;
        uint32_t address = 0;
        uint16_t port = 0;
        size_t segment = 0;
    };
    // The room a receive needs for the datagrams the system hands over at
    // once.
    static constexpr size_t kReceiveBytes = 65536;
    // Waits up to `timeoutMs` for a datagram, then takes as many more as
    // have arrived, up to `count`, receive i into `buffers` + i * `size`
    // (one system call; `size` at least kReceiveBytes). Returns the number taken; or -1 with
    // LastSocketError() 10035 when none came in time; or -1 on an error
    // (printed).
    int ReceiveMany(uint8_t* buffers, size_t size, Received* received, int count, int timeoutMs);
    // Sends one datagram to an address and port in host byte order; returns
    // the byte count or -1 (printed). A successful send marks the socket
    // bound.
    long SendTo(const void* data, size_t size, uint32_t address, uint16_t port);
    // One datagram to send: its bytes and destination (host byte order).
    // A datagram: `size` bytes at `data`, then `tailSize` bytes at `tail`.
    struct Outgoing {
        const void* data;
        size_t size;
        uint32_t address;
        uint16_t port;
        const void* tail = nullptr;
        size_t tailSize = 0;
        size_t Bytes() const { return size + tailSize; }
    };
    // Sends `count` datagrams with as few system calls as the system allows;
    // a datagram the system refuses is printed as SendTo prints it and
    // skipped. Returns how many went out.
    int SendMany(const Outgoing* datagrams, int count);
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
    std::atomic<bool> m_segmentation{true}; // the system takes segmentation offload
    bool m_receiveOffload = false;          // the system may hand over several datagrams at once
};

} // namespace Network
