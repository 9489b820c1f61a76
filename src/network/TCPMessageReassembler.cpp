/*
 * Gathers stream bytes in m_buffer until one message is whole, then hands its body to the handler.
 * The chunk overload of Feed resets on a change of peer and passes the bytes to the raw overload,
 * which does the cutting. Fewer than eight buffered bytes mean the head is incomplete; from eight
 * on, m_dataSize tells how many the message needs. Fail marks the connection broken, and that
 * lasts until Reset.
 */
#include "network/TCPMessageReassembler.h"

#include "network/Socket.h"

#include "foundation/Log.h"

#include <algorithm>
#include <cinttypes>

namespace Network {

void WriteTCPHeader(uint64_t bodySize, uint8_t (&head)[kTCPHeaderBytes])
{
    // The size counts the head too, lowest byte first: a 300-byte body gives 308, or 0x134,
    // written as 34 01 and six zero bytes.
    const uint64_t dataSize = bodySize + kTCPHeaderBytes;
    for (size_t i = 0; i < kTCPHeaderBytes; ++i)
        head[i] = static_cast<uint8_t>(dataSize >> (8 * i));
}

TCPMessageReassembler::TCPMessageReassembler(MessageHandler handler) : m_handler(std::move(handler)) {}

// Keeps the handler and the limit; the old peer's address stays but no longer counts once
// m_havePeer is false.
void TCPMessageReassembler::Reset()
{
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    m_dataSize = 0;
    m_broken = false;
    m_havePeer = false;
}

bool TCPMessageReassembler::Feed(const Packet& chunk)
{
    // Runs before the m_broken check in the other overload, so a new peer is not refused for the
    // old one's framing error.
    if (m_havePeer && (chunk.GetAddress() != m_peerAddress || chunk.GetPort() != m_peerPort)) {
        if (!m_buffer.empty()) {
            char text[16];
            Print(LOG_WARNING, "TCP: a new connection from %s:%u drops %zu bytes of an unfinished message",
                  AddressText(chunk.GetAddress(), text), static_cast<unsigned>(chunk.GetPort()), m_buffer.size());
        }
        Reset();
    }
    m_havePeer = true;
    m_peerAddress = chunk.GetAddress();
    m_peerPort = chunk.GetPort();
    return Feed(chunk.GetData(), chunk.GetSize());
}

bool TCPMessageReassembler::Fail(const char* why, uint64_t dataSize)
{
    char text[16];
    Print(LOG_WARNING, "TCP: dropping the connection with %s:%u: %s (dataSize %" PRIu64 ", limit %" PRIu64 ")",
          AddressText(m_peerAddress, text), static_cast<unsigned>(m_peerPort), why, dataSize, m_limit);
    m_broken = true;
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    m_dataSize = 0;
    return false;
}

bool TCPMessageReassembler::Feed(const uint8_t* data, size_t size)
{
    if (m_broken)
        return false;
    while (size > 0) {
        if (m_buffer.size() < kTCPHeaderBytes) {
            // Complete the head first, however the chunks split it.
            const size_t take = std::min(size, kTCPHeaderBytes - m_buffer.size());
            m_buffer.insert(m_buffer.end(), data, data + take);
            data += take;
            size -= take;
            if (m_buffer.size() < kTCPHeaderBytes)
                return true;
            uint64_t dataSize = 0;
            for (size_t i = 0; i < kTCPHeaderBytes; ++i)
                dataSize |= static_cast<uint64_t>(m_buffer[i]) << (8 * i);
            if (dataSize == 0) {
                m_buffer.clear(); // a keep-alive
                continue;
            }
            if (dataSize < kMinimumMessageBytes)
                return Fail("message shorter than its head and state id", dataSize);
            if (dataSize > m_limit)
                return Fail("message longer than the limit", dataSize);
            m_dataSize = dataSize;
            // Room for the whole message at once (the cap bounds it): a long
            // message is then copied once, not again at every doubling.
            m_buffer.reserve(static_cast<size_t>(dataSize));
        }
        // Cannot wrap below zero: a size under 12 was refused, and the buffer holds fewer bytes
        // than the message needs.
        const size_t take = static_cast<size_t>(std::min<uint64_t>(size, m_dataSize - m_buffer.size()));
        m_buffer.insert(m_buffer.end(), data, data + take);
        data += take;
        size -= take;
        if (m_buffer.size() == m_dataSize) {
            std::vector<uint8_t> message;
            // The bytes leave m_buffer before the call, so the handler may call Reset without
            // losing them. Of 20 bytes starting with a size of 12, eight complete the head, four
            // the body, and the last eight start the next head.
            message.swap(m_buffer);
            m_dataSize = 0;
            m_handler(message.data() + kTCPHeaderBytes, message.size() - kTCPHeaderBytes);
        }
    }
    return true;
}

} // namespace Network
