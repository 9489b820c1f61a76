// Network::Packet: one block of bytes with the IPv4 address and port it came
// from or goes to. A value record copied freely: copies share the bytes,
// which are never changed after construction. A default packet (null data,
// size 0) stands for "no packet".
//
// Thread safety: a packet may be handed between threads; its bytes are
// read-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace Network {

class Packet {
public:
    Packet() = default;
    // Copies `size` bytes into a new array of exactly that size.
    Packet(const void* data, uint16_t size);
    // Shares `bytes`, whose first `size` bytes are the packet, without a
    // copy (a sender's pooled buffer): the owner writes them no more while
    // any packet holds them.
    Packet(std::shared_ptr<const uint8_t[]> bytes, uint16_t size) : m_data(std::move(bytes)), m_size(size) {}
    // A datagram of two parts sent as one: the first `size` bytes of
    // `bytes`, then the first `tailSize` bytes of `tail`, neither copied, so
    // that many datagrams share one tail (a message every peer gets under a
    // header of its own). Only a sender's packets have a tail; GetData and
    // GetSize are the first part, GetDatagramSize the whole.
    Packet(std::shared_ptr<const uint8_t[]> bytes, uint16_t size, std::shared_ptr<const uint8_t[]> tail,
           uint16_t tailSize)
        : m_data(std::move(bytes)), m_tail(std::move(tail)), m_size(size), m_tailSize(tailSize)
    {
    }

    // The same with both parts kept alive by `owner`, which holds what they
    // point into: one count for the two (a sender's datagrams by the
    // thousand), and every copy holds both.
    Packet(const std::shared_ptr<const void>& owner, const uint8_t* bytes, uint16_t size, const uint8_t* tail,
           uint16_t tailSize)
        : m_data(owner, bytes), m_tail(std::shared_ptr<const void>(), tail), m_size(size), m_tailSize(tailSize)
    {
    }

    const uint8_t* GetData() const { return m_data.get(); }
    uint16_t GetSize() const { return m_size; }
    const uint8_t* GetTail() const { return m_tail.get(); }
    uint16_t GetTailSize() const { return m_tailSize; }
    size_t GetDatagramSize() const { return size_t{m_size} + m_tailSize; }
    // Host byte order.
    uint32_t GetAddress() const { return m_address; }
    uint16_t GetPort() const { return m_port; }
    bool IsBroadcast() const { return m_broadcast; }

    // Host byte order.
    void SetAddress(uint16_t port, uint32_t address)
    {
        m_port = port;
        m_address = address;
    }
    // Sends the packet with the socket's broadcast option switched on.
    void SetBroadcast() { m_broadcast = true; }

private:
    std::shared_ptr<const uint8_t[]> m_data;
    std::shared_ptr<const uint8_t[]> m_tail;
    uint32_t m_address = 0;
    uint16_t m_size = 0;
    uint16_t m_tailSize = 0;
    uint16_t m_port = 0;
    bool m_broadcast = false;
};

} // namespace Network
