/*
 * Keeps the two queues between the owner's thread and the socket workers, each under its own
 * mutex. Outgoing packets lie in one flat queue beside a list of packet counts, one per push, and
 * a byte total; whatever adds or removes packets must change all three together. A send loop takes
 * the whole queue, or pops the front once it is out, and a generation number tells it whether that
 * front is still its own.
 */
#include "network/PacketManager.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace Network {

PacketManager::PacketManager() = default;

PacketManager::~PacketManager() = default;

void PacketManager::WaitUntilSent()
{
    std::unique_lock<std::mutex> lock(m_sendMutex);
    // An empty queue is not enough: a packet already taken may still be on its way out, which
    // m_sendBusy shows. While m_stop is set the wait ends at once, even with packets queued.
    m_drainedCondition.wait(lock, [this] { return (m_sendQueue.Empty() && !m_sendBusy) || m_stop.load(); });
}

Packet PacketManager::PopPacket()
{
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    if (m_receiveQueue.empty())
        return Packet();
    Packet packet = std::move(m_receiveQueue.front());
    m_receiveQueue.pop_front();
    return packet;
}

size_t PacketManager::PopPackets(std::vector<Packet>& into, size_t count)
{
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    const size_t moved = std::min(count, m_receiveQueue.size());
    const auto end = m_receiveQueue.begin() + static_cast<std::ptrdiff_t>(moved);
    into.insert(into.end(), std::make_move_iterator(m_receiveQueue.begin()), std::make_move_iterator(end));
    m_receiveQueue.erase(m_receiveQueue.begin(), end);
    return moved;
}

bool PacketManager::FitsLocked(size_t bytes)
{
    // The bound is inclusive: with a limit of 100 and 60 bytes queued, 40 more fit and 41 are
    // refused. The caller keeps the send mutex until it has added the bytes, or two pushes could
    // both pass.
    if (m_sendQueuedBytes + bytes <= m_sendLimit.load())
        return true;
    ++m_sendDropped;
    return false;
}

bool PacketManager::PushPacket(const Packet& packet)
{
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        if (!FitsLocked(packet.GetDatagramSize()))
            return false;
        m_sendQueue.PushBack(packet);
        m_sendMessages.push_back(1);
        m_sendQueuedBytes += packet.GetDatagramSize();
    }
    if (!m_sendBurst.load(std::memory_order_relaxed))
        m_sendCondition.notify_one();
    return true;
}

bool PacketManager::PushPackets(std::vector<Packet>& packets)
{
    // A message of no packets must not be queued: its count of 0 would wrap around when
    // PopSentFront decrements it.
    if (packets.empty())
        return true;
    size_t bytes = 0;
    for (const Packet& packet : packets)
        bytes += packet.GetDatagramSize();
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        if (!FitsLocked(bytes)) {
            // The packets are given up on refusal too, so a caller that wants to retry needs its
            // own copies.
            packets.clear();
            return false;
        }
        m_sendQueue.Append(packets);
        m_sendMessages.push_back(packets.size());
        m_sendQueuedBytes += bytes;
    }
    packets.clear();
    if (!m_sendBurst.load(std::memory_order_relaxed))
        m_sendCondition.notify_one();
    return true;
}

void PacketManager::EndSendBurst()
{
    m_sendBurst = false;
    // What was queued in the burst is under the send mutex already: a send
    // thread that checks the queue after this wake, or before it, sees it.
    m_sendCondition.notify_one();
}

size_t PacketManager::DropWaitingMessages()
{
    std::lock_guard<std::mutex> lock(m_sendMutex);
    // The front message stays when it has begun: the rest of it must follow.
    const bool begun = m_frontPacketsSent > 0 || m_frontPacketLeaving;
    // Sent packets have already been taken off the front count. With messages of 3, 2 and 4
    // packets and one packet sent, the counts are 2, 2, 4: two packets stay, and two messages (six
    // packets) go.
    const size_t keptMessages = (begun && !m_sendMessages.empty()) ? 1 : 0;
    const size_t keptPackets = keptMessages ? m_sendMessages.front() : 0;
    const size_t dropped = m_sendMessages.size() - keptMessages;
    if (dropped == 0)
        return 0;
    for (size_t i = keptPackets; i < m_sendQueue.Size(); ++i)
        m_sendQueuedBytes -= m_sendQueue[i].GetDatagramSize();
    m_sendQueue.Truncate(keptPackets);
    m_sendMessages.resize(keptMessages);
    // A begun message keeps its generation, so that the send loop can still pop the packet it is
    // sending.
    if (!keptMessages)
        ++m_sendGeneration;
    return dropped;
}

size_t PacketManager::GetQueuedSendBytes()
{
    std::lock_guard<std::mutex> lock(m_sendMutex);
    return m_sendQueuedBytes;
}

void PacketManager::TakeSendQueue(PacketQueue& into)
{
    into.Swap(m_sendQueue);
    m_sendQueue.Clear();
    m_sendMessages.clear();
    m_frontPacketsSent = 0;
    m_frontPacketLeaving = false;
    // The total falls to zero before the taken packets are out, so new pushes have the full bound
    // at once.
    m_sendQueuedBytes = 0;
}

void PacketManager::PopSentFront(uint64_t generation)
{
    // After a clear the front may be a newer packet that was never sent; popping it would lose it.
    if (generation != m_sendGeneration || m_sendQueue.Empty())
        return;
    m_sendQueuedBytes -= m_sendQueue.Front().GetDatagramSize();
    m_sendQueue.PopFront();
    ++m_frontPacketsSent;
    if (!m_sendMessages.empty() && --m_sendMessages.front() == 0) {
        m_sendMessages.pop_front();
        m_frontPacketsSent = 0;
    }
}

void PacketManager::ClearSendQueueLocked()
{
    m_sendQueue.Clear();
    m_sendMessages.clear();
    m_frontPacketsSent = 0;
    m_frontPacketLeaving = false;
    m_sendQueuedBytes = 0;
    ++m_sendGeneration;
}

size_t PacketManager::GetReceivedCount()
{
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    return m_receiveQueue.size();
}

void PacketManager::SetReceiveQueueLimit(size_t limit)
{
    // Lowering the limit removes nothing already queued; it only turns newcomers away until the
    // owner has drained enough.
    m_receiveLimit = limit;
}

void PacketManager::QueueReceived(const Packet& packet)
{
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    // At the bound the newest packet is lost and the older ones stay.
    if (m_receiveQueue.size() >= m_receiveLimit.load()) {
        ++m_dropped;
        return;
    }
    m_receiveQueue.push_back(packet);
}

void PacketManager::QueueReceived(std::vector<Packet>& packets)
{
    {
        std::lock_guard<std::mutex> lock(m_receiveMutex);
        for (Packet& packet : packets) {
            if (m_receiveQueue.size() >= m_receiveLimit.load()) {
                ++m_dropped;
                continue;
            }
            m_receiveQueue.push_back(std::move(packet));
        }
    }
    packets.clear();
}

void PacketManager::WakeAll()
{
    {
        // Taking the mutex orders the wake after a waiter's check of the flag.
        std::lock_guard<std::mutex> lock(m_sendMutex);
    }
    m_sendCondition.notify_all();
    m_drainedCondition.notify_all();
}

} // namespace Network
