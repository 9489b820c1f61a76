/*
 * Keeps packets in a ring by adding an index to the head and masking it, so nothing is shifted.
 * PushBack and Append first get room from Reserve, whose power-of-two sizes the mask needs.
 * PopFront and Truncate call Emptied when no packet is left.
 */
#include "network/PacketQueue.h"

#include <algorithm>
#include <utility>

namespace Network {

void PacketQueue::Reserve(size_t count)
{
    if (count <= m_slots.size())
        return;
    size_t capacity = std::max<size_t>(m_slots.size(), 16);
    // Growing for a 17th packet doubles 16 slots to 32, with mask 31.
    while (capacity < count)
        capacity *= 2;
    std::vector<Packet> slots(capacity);
    // Indexing still uses the old mask and head, so they change only after this loop.
    for (size_t i = 0; i < m_size; ++i)
        slots[i] = std::move((*this)[i]);
    m_slots.swap(slots);
    m_mask = capacity - 1;
    m_head = 0;
}

void PacketQueue::PushBack(Packet packet)
{
    Reserve(m_size + 1);
    m_slots[(m_head + m_size) & m_mask] = std::move(packet);
    ++m_size;
}

void PacketQueue::Append(std::vector<Packet>& packets)
{
    Reserve(m_size + packets.size());
    size_t at = (m_head + m_size) & m_mask;
    for (Packet& packet : packets) {
        m_slots[at] = std::move(packet);
        at = (at + 1) & m_mask;
    }
    m_size += packets.size();
}

// Must not be called on an empty queue: the count is unsigned and would wrap.
void PacketQueue::PopFront()
{
    m_slots[m_head] = Packet();
    m_head = (m_head + 1) & m_mask;
    if (--m_size == 0)
        Emptied();
}

void PacketQueue::Truncate(size_t count)
{
    for (size_t i = count; i < m_size; ++i)
        (*this)[i] = Packet();
    m_size = count;
    if (m_size == 0)
        Emptied();
}

void PacketQueue::Emptied()
{
    m_head = 0;
    if (m_slots.size() > kKeptSlots) {
        std::vector<Packet>().swap(m_slots);
        m_mask = 0;
    }
}

void PacketQueue::Swap(PacketQueue& other) noexcept
{
    m_slots.swap(other.m_slots);
    std::swap(m_mask, other.m_mask);
    std::swap(m_head, other.m_head);
    std::swap(m_size, other.m_size);
}

} // namespace Network
