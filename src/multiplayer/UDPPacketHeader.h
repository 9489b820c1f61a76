// The datagram layout every multiplayer exchange uses: the 4-byte magic
// "vx01", the 30-byte UDPPacketHeader, then at most 1,366 payload bytes, all
// little-endian and unpadded. ConstructPacketBody starts a datagram in a
// caller's buffer; the header's writer and reader move the nine fields in
// their wire order. AckWindow is one side's acknowledgement bookkeeping of
// one peer: the highest sequence received and the last 33 received, from
// which every outgoing header's ack and ackBitfield come.
//
// Plain values and functions; no shared state. Thread safety: a header, a
// buffer or a window belongs to the thread that fills it.
#pragma once

#include "foundation/FileHandle.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

// The protocol id that opens every datagram (four characters, no terminator
// on the wire).
extern const char vx_protocol_id[5];

enum class PacketType : uint8_t {
    Heartbeat = 'd',
    Discovery = 'e',
    ServerAnnouncement = 'f',
    WorldSnapshot = 'g',
    StateUpdate = 'h',
};

struct UDPPacketHeader {
    uint32_t sequence = 0;
    uint32_t ack = 0;
    uint32_t ackBitfield = 0;
    uint8_t type = 0;
    // Further transmissions this datagram may still have.
    uint8_t retries = 0;
    // Whole seconds since 1970, stamped by ConstructPacketBody.
    uint64_t time = 0;
    // Set by the server: one bit per occupied client slot.
    uint32_t clientSlots = 0;
    uint16_t groupID = 0;
    uint16_t groupSize = 1;
};

constexpr size_t kMagicBytes = 4;
constexpr size_t kUDPHeaderBytes = 30;
// Magic and header: where every payload starts.
constexpr size_t kPacketPrefixBytes = kMagicBytes + kUDPHeaderBytes;
constexpr size_t kMaxDatagramBytes = 1400;
constexpr size_t kMaxPayloadBytes = kMaxDatagramBytes - kPacketPrefixBytes;
// Datagram offsets of the header fields that senders patch in place.
constexpr size_t kSequenceOffset = kMagicBytes + 0;
constexpr size_t kTypeOffset = kMagicBytes + 12;
constexpr size_t kRetriesOffset = kMagicBytes + 13;
constexpr size_t kGroupIDOffset = kMagicBytes + 26;
constexpr size_t kGroupSizeOffset = kMagicBytes + 28;

// Wraps the whole of `buffer` (its current size, normally 1,400 bytes) in a
// non-copying memory file, writes the magic and `header` with `time` set to
// now, and returns the handle at offset 34: the caller writes the payload,
// and the handle's position is then the datagram's length. The buffer must
// hold at least 34 bytes and outlive the handle (asserted).
SB::FileHandle ConstructPacketBody(std::vector<char>& buffer, const UDPPacketHeader& header);
// The nine fields in wire order. A write that fails is a programming error
// (the buffer is the writer's own): asserted.
void WriteUDPPacketHeader(SB::FileHandle& file, const UDPPacketHeader& header);
// The magic and the nine fields, as they are (`time` included), into the
// first 34 bytes of `datagram`.
void WriteDatagramPrefix(char* datagram, const UDPPacketHeader& header);
// False when fewer than 30 bytes are left; the header is then undefined.
bool ReadUDPPacketHeader(const SB::FileHandle& file, UDPPacketHeader& header);
// The same on raw bytes: the magic must open `data`; false for a wrong
// magic or fewer than 34 bytes.
bool ReadDatagramHeader(const uint8_t* data, size_t size, UDPPacketHeader& header);

// The sequences one side has received from one peer.
class AckWindow {
public:
    static constexpr size_t kWindow = 33;

    // Raises the highest to `sequence` when larger and appends it to the
    // received list, which keeps the last 33.
    void Accept(uint32_t sequence);
    // Takes back the last Accept, whose earlier highest was `highest`.
    void Undo(uint32_t highest);
    void Clear();

    uint32_t Highest() const { return m_highest; }
    // Bit i set when Highest() - 1 - i is in the received list.
    uint32_t Bitfield() const;
    const std::deque<uint32_t>& Received() const { return m_received; }

    // Whether a header with `ack` and `bitfield` confirms `sequence`.
    static bool Confirms(uint32_t ack, uint32_t bitfield, uint32_t sequence);

private:
    uint32_t m_highest = 0;
    std::deque<uint32_t> m_received;
};
