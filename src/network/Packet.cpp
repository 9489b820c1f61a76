/*
 * Builds a packet holding its own copy, so the caller's buffer may be reused afterwards.
 */
#include "network/Packet.h"

#include <cstring>

namespace Network {

Packet::Packet(const void* data, uint16_t size) : m_size(size)
{
    std::shared_ptr<uint8_t[]> bytes(new uint8_t[size]);
    if (size > 0)
        std::memcpy(bytes.get(), data, size);
    m_data = std::move(bytes);
}

} // namespace Network
