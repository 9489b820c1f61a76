// DatagramPool: the 1,400-byte buffers a sender's outgoing datagrams are
// made in, reused once no packet holds them any more, so that a steady
// stream of datagrams allocates nothing. A buffer is handed out whole; the
// packets made from it (Network::Packet's sharing constructor) keep it busy
// until the last copy is gone, wherever that copy is (the send queue of the
// UDP manager's thread, the unacknowledged list).
//
// Buffers are looked for from where the last one was found, a few at a time,
// so that one held long (an unconfirmed datagram) costs no search; the pool
// grows when none is free, up to kMaxBuffers, beyond which buffers are
// allocated for one use.
//
// Thread safety: one thread hands buffers out (the frame thread); the
// packets' holders release them from any thread.
#pragma once

#include "multiplayer/UDPPacketHeader.h"

#include "network/Packet.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class DatagramPool {
public:
    static constexpr size_t kBufferBytes = kMaxDatagramBytes;
    // About 2.8 MB: a 2 MB record's fragments in flight at once.
    static constexpr size_t kMaxBuffers = 2048;

    // A buffer of kBufferBytes that nothing else holds.
    std::shared_ptr<uint8_t[]> Acquire();
    // A packet of the first `size` bytes of `buffer` (from Acquire), which is
    // written no more.
    static Network::Packet MakePacket(const std::shared_ptr<uint8_t[]>& buffer, size_t size);
    // Acquire, then a copy of `size` bytes (at most kBufferBytes) of `data`.
    Network::Packet Copy(const void* data, size_t size);

    // Buffers kept for reuse.
    size_t GetBufferCount() const { return m_buffers.size(); }

private:
    // Buffers looked at per Acquire before a new one is made.
    static constexpr size_t kSearch = 64;

    std::vector<std::shared_ptr<uint8_t[]>> m_buffers;
    size_t m_next = 0;
};
