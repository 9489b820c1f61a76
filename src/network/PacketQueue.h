// Network::PacketQueue: the packets waiting to leave a packet manager, first
// in first out, in one ring of slots that keeps its room when it empties.
// A sender that queues thousands of datagrams a tick and a send thread that
// takes them all at once (Swap with a queue of its own, emptied and handed
// back at its next turn) so allocate nothing once the ring has grown to a
// tick's worth; a deque would take and give back a node every few packets.
//
// A slot left (popped, cleared, truncated) holds a default packet: the
// bytes it shared are let go at once, on the thread that left it. A ring
// that a backlog grew past kKeptSlots gives its room back once it empties.
//
// Not thread-safe: its owner guards it (the manager's send mutex).
#pragma once

#include "network/Packet.h"

#include <cstddef>
#include <vector>

namespace Network {

class PacketQueue {
public:
    // The most slots an empty ring keeps (3 MiB of slots).
    static constexpr size_t kKeptSlots = size_t{1} << 16;

    bool Empty() const { return m_size == 0; }
    size_t Size() const { return m_size; }
    // The slots the ring holds before it grows.
    size_t Capacity() const { return m_slots.size(); }

    // The `index`th packet from the front (index < Size()).
    Packet& operator[](size_t index) { return m_slots[(m_head + index) & m_mask]; }
    const Packet& operator[](size_t index) const { return m_slots[(m_head + index) & m_mask]; }
    Packet& Front() { return m_slots[m_head]; }

    void PushBack(Packet packet);
    // Moves every packet of `packets` to the back in their order; the vector
    // keeps its size, each packet moved from.
    void Append(std::vector<Packet>& packets);
    void PopFront();
    // Leaves the first `count` packets (count <= Size()).
    void Truncate(size_t count);
    void Clear() { Truncate(0); }
    void Swap(PacketQueue& other) noexcept;

private:
    // Room for `count` packets at least, the order kept.
    void Reserve(size_t count);
    // Once empty: the head back to the first slot, and the room past
    // kKeptSlots given back.
    void Emptied();

    // A power of two in size (or empty); m_mask is its size less one. The
    // m_size slots from m_head on, round the end, hold the packets.
    std::vector<Packet> m_slots;
    size_t m_mask = 0;
    size_t m_head = 0;
    size_t m_size = 0;
};

} // namespace Network
