// Network::PacketManager: the base of the UDP and TCP packet managers. A
// manager owns one socket and worker threads that move bytes between it and
// two locked queues: the workers receive into the receive queue and drain
// the send queue into the socket; the owner (the multiplayer client or
// server, on its own thread) pushes packets to send and pops received ones.
// Managers carry byte blocks with an IPv4 address and a port and know
// nothing of what the bytes mean.
//
// The receive queue is bounded (SetReceiveQueueLimit, 4,096 packets unless
// the owner sets the setting's value): a peer that sends faster than the
// owner drains loses the packets beyond the bound, which are counted
// (GetDroppedCount).
//
// Ownership: created by its owner and shared by pointer; not copyable. The
// derived destructor stops and joins every worker.
//
// Thread safety: the owner's calls below may come from any one thread
// while the workers run; the queues are guarded by their own mutexes.
#pragma once

#include "network/Packet.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace Network {

// The receive queue's bound unless the owner sets another.
constexpr size_t kDefaultReceiveQueueLimit = 4096;

class PacketManager {
public:
    PacketManager();
    PacketManager(const PacketManager&) = delete;
    PacketManager& operator=(const PacketManager&) = delete;
    virtual ~PacketManager();

    // Blocks until every queued packet has gone to the socket, or the
    // manager stops.
    virtual void WaitUntilSent();
    // The oldest received packet, removed from the queue; a default packet
    // (null data, size 0) when the queue is empty.
    virtual Packet PopPacket();
    // Queues a packet to send.
    virtual void PushPacket(const Packet& packet);
    // Moves `packets` to the send queue in their order, under one lock and
    // with one wake of the send thread; the vector is left empty.
    void PushPackets(std::vector<Packet>& packets);
    // UDP: closes the socket. TCP: Disconnect.
    virtual void Close() = 0;
    // The number of packets in the receive queue.
    virtual size_t GetReceivedCount();

    // Packets beyond `limit` in the receive queue are dropped and counted.
    void SetReceiveQueueLimit(size_t limit);
    size_t GetReceiveQueueLimit() const { return m_receiveLimit.load(); }
    // Packets dropped at the receive queue's bound since construction.
    uint64_t GetDroppedCount() const { return m_dropped.load(); }
    bool IsStopping() const { return m_stop.load(); }

protected:
    // Appends a received packet unless the queue is at its bound.
    void QueueReceived(const Packet& packet);
    // Wakes every thread waiting on either condition.
    void WakeAll();
    // Called by a send loop with the send mutex held when it finds nothing
    // to send: tells WaitUntilSent the queue has drained.
    void NotifyDrained() { m_drainedCondition.notify_all(); }

    std::atomic<bool> m_stop{true};
    std::vector<uint8_t> m_receiveBuffer; // the receive thread's only
    std::thread m_receiveThread;
    std::thread m_sendThread;

    std::mutex m_receiveMutex;
    std::deque<Packet> m_receiveQueue; // guarded by m_receiveMutex

    std::mutex m_sendMutex;
    std::deque<Packet> m_sendQueue; // guarded by m_sendMutex
    // A packet taken from the queue and not yet out; guarded by m_sendMutex.
    bool m_sendBusy = false;
    std::condition_variable m_sendCondition;
    std::condition_variable m_drainedCondition;

private:
    std::atomic<size_t> m_receiveLimit{kDefaultReceiveQueueLimit};
    std::atomic<uint64_t> m_dropped{0};
};

} // namespace Network
