#include "multiplayer/DatagramPool.h"

#include <algorithm>
#include <atomic>
#include <cstring>

std::shared_ptr<uint8_t[]> DatagramPool::Acquire()
{
    const size_t count = m_buffers.size();
    for (size_t looked = 0; looked < std::min(count, kSearch); ++looked) {
        const size_t at = (m_next + looked) % count;
        if (m_buffers[at].use_count() == 1) {
            // The last holder let go on its thread: what it read of the
            // bytes comes before what this thread writes.
            std::atomic_thread_fence(std::memory_order_acquire);
            m_next = (at + 1) % count;
            return m_buffers[at];
        }
    }
    std::shared_ptr<uint8_t[]> buffer(new uint8_t[kBufferBytes]);
    if (count < kMaxBuffers) {
        // Among the busy ones just passed, so that the next search starts
        // past it with the older ones.
        const size_t at = count == 0 ? 0 : (m_next + std::min(count, kSearch)) % count;
        m_buffers.insert(m_buffers.begin() + static_cast<std::ptrdiff_t>(at), buffer);
        m_next = (at + 1) % m_buffers.size();
    }
    return buffer;
}

Network::Packet DatagramPool::MakePacket(const std::shared_ptr<uint8_t[]>& buffer, size_t size)
{
    return Network::Packet(std::shared_ptr<const uint8_t[]>(buffer), static_cast<uint16_t>(size));
}

Network::Packet DatagramPool::Copy(const void* data, size_t size)
{
    std::shared_ptr<uint8_t[]> buffer = Acquire();
    const size_t bytes = std::min(size, kBufferBytes);
    std::memcpy(buffer.get(), data, bytes);
    return MakePacket(buffer, bytes);
}
