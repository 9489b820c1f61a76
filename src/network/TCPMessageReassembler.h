// Network::TCPMessageReassembler: cuts the byte stream of one TCP
// connection, as it arrives in chunks, back into messages. A message is an
// 8-byte head (TCPPacketHeader: dataSize, u64 little-endian, the length of
// the whole message including the head) followed by its body; a head of 8
// zero bytes is a keep-alive and carries nothing.
//
// A head split between chunks is completed first. A dataSize below
// kMinimumMessageBytes (no room for the head and a state id) or above the
// cap (SetMessageLimit; 64 MiB unless the owner sets the setting's value)
// breaks the connection: Feed logs why and returns false, and the owner
// drops that connection. Chunks of the same connection after that are
// ignored; a chunk from another peer (address and port) starts a new
// connection, as does Reset.
//
// The manager's chunks carry their peer, so a reassembler fed from one
// TCPPacketManager follows that manager's one connection across reconnects.
//
// Ownership: one per connection, held by the owner of the manager.
// Thread safety: none; the owner's thread only.
#pragma once

#include "network/Packet.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Network {

// The head of every TCP message.
struct TCPPacketHeader {
    uint64_t dataSize; // whole message in bytes, head included; 0 for a keep-alive
};
constexpr size_t kTCPHeaderBytes = 8;
// The head and a 4-byte state id.
constexpr uint64_t kMinimumMessageBytes = 12;
// The cap unless the owner sets another.
constexpr uint64_t kDefaultMessageLimit = 64ull * 1024 * 1024;

// Writes the head of a message whose body has `bodySize` bytes.
void WriteTCPHeader(uint64_t bodySize, uint8_t (&head)[kTCPHeaderBytes]);

class TCPMessageReassembler {
public:
    // Receives one whole message's body (the bytes after the head); valid
    // during the call.
    using MessageHandler = std::function<void(const uint8_t* body, size_t size)>;

    explicit TCPMessageReassembler(MessageHandler handler);

    // Feeds one chunk. False when the chunk broke the framing of its
    // connection (logged): the owner drops that connection.
    bool Feed(const Packet& chunk);
    bool Feed(const uint8_t* data, size_t size);
    // Forgets the current connection and any partial message.
    void Reset();

    void SetMessageLimit(uint64_t bytes) { m_limit = bytes; }
    uint64_t GetMessageLimit() const { return m_limit; }
    // Whether the current connection broke the framing.
    bool IsBroken() const { return m_broken; }
    // Bytes of the message being gathered (head included).
    size_t GetBufferedBytes() const { return m_buffer.size(); }

private:
    bool Fail(const char* why, uint64_t dataSize);

    MessageHandler m_handler;
    std::vector<uint8_t> m_buffer; // the message being gathered, head first
    uint64_t m_dataSize = 0;       // its dataSize once the head is whole
    uint64_t m_limit = kDefaultMessageLimit;
    bool m_broken = false;
    bool m_havePeer = false;
    uint32_t m_peerAddress = 0;
    uint16_t m_peerPort = 0;
};

} // namespace Network
