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
// The send queue is bounded too, in bytes (SetSendQueueLimit, 128 MiB unless
// the owner sets the setting's value): a push that would pass the bound is
// refused whole (false) and counted (GetSendDroppedCount), so that a peer
// that reads slowly, or not at all, cannot make its owner hold without end
// what is queued for it. Each push is one message (a packet, or the packets
// of one PushPackets); DropWaitingMessages removes the messages that have not
// begun to leave, never part of one, so a byte stream keeps its framing.
//
// Ownership: created by its owner and shared by pointer; not copyable. The
// derived destructor stops and joins every worker.
//
// Thread safety: the owner's calls below may come from any one thread
// while the workers run; the queues are guarded by their own mutexes.
#pragma once

#include "network/Packet.h"
#include "network/PacketQueue.h"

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
// The send queue's bound in bytes unless the owner sets another.
constexpr size_t kDefaultSendQueueBytes = size_t{128} << 20;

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
    // Moves up to `count` of the oldest received packets, in order, to the
    // end of `into` under one lock (a reader that takes what has queued up
    // since its last turn); the number moved.
    size_t PopPackets(std::vector<Packet>& into, size_t count);
    // Queues a packet to send; false (nothing queued) past the send
    // queue's bound.
    virtual bool PushPacket(const Packet& packet);
    // Moves `packets` to the send queue in their order, under one lock and
    // with one wake of the send thread, as one message; the vector is left
    // empty. False (nothing queued) when they would pass the bound.
    bool PushPackets(std::vector<Packet>& packets);
    // Between BeginSendBurst and EndSendBurst the pushes queue without
    // waking the send thread; EndSendBurst wakes it once for all of them.
    // An owner that queues many messages in one go (a server's tick) so
    // pays one wake, not one a message, and the send thread does not take
    // the owner's core while the owner is still at work.
    void BeginSendBurst() { m_sendBurst = true; }
    void EndSendBurst();
    // Removes the queued messages that have not begun to leave; their count.
    size_t DropWaitingMessages();
    // UDP: closes the socket. TCP: Disconnect.
    virtual void Close() = 0;
    // The number of packets in the receive queue.
    virtual size_t GetReceivedCount();

    // Packets beyond `limit` in the receive queue are dropped and counted.
    void SetReceiveQueueLimit(size_t limit);
    size_t GetReceiveQueueLimit() const { return m_receiveLimit.load(); }
    // Packets dropped at the receive queue's bound since construction.
    uint64_t GetDroppedCount() const { return m_dropped.load(); }
    // The send queue's bound, in bytes.
    void SetSendQueueLimit(size_t bytes) { m_sendLimit = bytes; }
    size_t GetSendQueueLimit() const { return m_sendLimit.load(); }
    // Bytes queued to send and not yet out.
    size_t GetQueuedSendBytes();
    // Pushes refused at the send queue's bound since construction.
    uint64_t GetSendDroppedCount() const { return m_sendDropped.load(); }
    bool IsStopping() const { return m_stop.load(); }

protected:
    // Appends a received packet unless the queue is at its bound.
    void QueueReceived(const Packet& packet);
    // The same for several, under one lock; `packets` is left empty.
    void QueueReceived(std::vector<Packet>& packets);
    // Wakes every thread waiting on either condition.
    void WakeAll();
    // Called by a send loop with the send mutex held when it finds nothing
    // to send: tells WaitUntilSent the queue has drained.
    void NotifyDrained() { m_drainedCondition.notify_all(); }
    // With the send mutex held: takes the whole queue into `into`, which
    // is empty and whose room the queue keeps (the UDP loop) ...
    void TakeSendQueue(PacketQueue& into);
    // ... or the front packet once it is out (the TCP loop), unless the
    // queue was cleared meanwhile (`generation` is m_sendGeneration as it was
    // when the packet was taken).
    void PopSentFront(uint64_t generation);
    // Empties the queue.
    void ClearSendQueueLocked();

    std::atomic<bool> m_stop{true};
    std::vector<uint8_t> m_receiveBuffer; // the receive thread's only
    std::thread m_receiveThread;
    std::thread m_sendThread;

    std::mutex m_receiveMutex;
    std::deque<Packet> m_receiveQueue; // guarded by m_receiveMutex

    std::mutex m_sendMutex;
    PacketQueue m_sendQueue; // guarded by m_sendMutex
    // The packet count of each queued message, front first; of the front
    // one, how many have left and whether one is leaving now (it has then
    // begun); guarded by m_sendMutex.
    std::deque<size_t> m_sendMessages;
    size_t m_frontPacketsSent = 0;
    bool m_frontPacketLeaving = false;
    size_t m_sendQueuedBytes = 0;  // guarded by m_sendMutex
    uint64_t m_sendGeneration = 0; // guarded by m_sendMutex; moved on by every removal but a send
    // A packet taken from the queue and not yet out; guarded by m_sendMutex.
    bool m_sendBusy = false;
    std::condition_variable m_sendCondition;
    std::condition_variable m_drainedCondition;

private:
    bool FitsLocked(size_t bytes);

    std::atomic<size_t> m_receiveLimit{kDefaultReceiveQueueLimit};
    std::atomic<uint64_t> m_dropped{0};
    std::atomic<size_t> m_sendLimit{kDefaultSendQueueBytes};
    // Within a burst: pushes leave the send thread asleep.
    std::atomic<bool> m_sendBurst{false};
    std::atomic<uint64_t> m_sendDropped{0};
};

} // namespace Network
