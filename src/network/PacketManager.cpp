#include "network/PacketManager.h"

#include <iterator>

namespace Network {

PacketManager::PacketManager() = default;

PacketManager::~PacketManager() = default;

void PacketManager::WaitUntilSent()
{
    std::unique_lock<std::mutex> lock(m_sendMutex);
    m_drainedCondition.wait(lock, [this] { return (m_sendQueue.empty() && !m_sendBusy) || m_stop.load(); });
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

void PacketManager::PushPacket(const Packet& packet)
{
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        m_sendQueue.push_back(packet);
    }
    m_sendCondition.notify_one();
}

void PacketManager::PushPackets(std::vector<Packet>& packets)
{
    if (packets.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        m_sendQueue.insert(m_sendQueue.end(), std::make_move_iterator(packets.begin()),
                           std::make_move_iterator(packets.end()));
    }
    packets.clear();
    m_sendCondition.notify_one();
}

size_t PacketManager::GetReceivedCount()
{
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    return m_receiveQueue.size();
}

void PacketManager::SetReceiveQueueLimit(size_t limit)
{
    m_receiveLimit = limit;
}

void PacketManager::QueueReceived(const Packet& packet)
{
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    if (m_receiveQueue.size() >= m_receiveLimit.load()) {
        ++m_dropped;
        return;
    }
    m_receiveQueue.push_back(packet);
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
