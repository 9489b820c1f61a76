/*
 * Packs and unpacks the fixed opening of a datagram and keeps the receive history behind
 * acknowledgements. Reading and writing each come in two forms, one through a file handle and one
 * on raw bytes; all four must keep the same field order and widths, or the two ends misread each
 * other. The raw forms copy values as they lie in memory and so rely on a little-endian host.
 * AckWindow::Bitfield and AckWindow::Confirms must likewise agree on the bit numbering.
 */
#include "multiplayer/UDPPacketHeader.h"

#include "foundation/Assert.h"
#include "foundation/MemoryFile.h"

#include <algorithm>
#include <cstring>
#include <ctime>

const char vx_protocol_id[5] = "vx01";

SB::FileHandle ConstructPacketBody(std::vector<char>& buffer, const UDPPacketHeader& header)
{
    VXASSERT(buffer.size() >= kPacketPrefixBytes, "ConstructPacketBody: a buffer of %zu bytes", buffer.size());
    SB::FileHandle file(new SB::MemoryFileNoCopy(buffer.data(), buffer.size()), SB::Path());
    const bool wrote = file.Write(vx_protocol_id, kMagicBytes);
    VXASSERT(wrote, "ConstructPacketBody: IO Error");
    // Stamping a copy leaves the caller's header without the new time.
    UDPPacketHeader stamped = header;
    stamped.time = static_cast<uint64_t>(std::time(nullptr));
    WriteUDPPacketHeader(file, stamped);
    return file;
}

void WriteUDPPacketHeader(SB::FileHandle& file, const UDPPacketHeader& header)
{
    bool ok = file.WriteUInt(header.sequence);
    ok = ok && file.WriteUInt(header.ack);
    ok = ok && file.WriteUInt(header.ackBitfield);
    ok = ok && file.WriteByte(static_cast<int8_t>(header.type));
    ok = ok && file.WriteByte(static_cast<int8_t>(header.retries));
    ok = ok && file.WriteUInt64(header.time);
    ok = ok && file.WriteUInt(header.clientSlots);
    ok = ok && file.WriteUInt16(header.groupID);
    ok = ok && file.WriteUInt16(header.groupSize);
    VXASSERT(ok, "WriteUDPPacketHeader: IO Error");
}

void WriteDatagramPrefix(char* datagram, const UDPPacketHeader& header)
{
    char* p = datagram;
    // Copies field by field because the struct has two padding bytes before `time`, which the wire
    // format leaves out.
    auto put = [&p](const auto& value) {
        std::memcpy(p, &value, sizeof value);
        p += sizeof value;
    };
    std::memcpy(p, vx_protocol_id, kMagicBytes);
    p += kMagicBytes;
    put(header.sequence);
    put(header.ack);
    put(header.ackBitfield);
    put(header.type);
    put(header.retries);
    put(header.time);
    put(header.clientSlots);
    put(header.groupID);
    put(header.groupSize);
}

bool ReadUDPPacketHeader(const SB::FileHandle& file, UDPPacketHeader& header)
{
    // Reads from the handle's current position, which must already be past the magic; that is not
    // checked here.
    if (!file.Valid() || file.GetSize() < file.Tell() + kUDPHeaderBytes)
        return false;
    // ReadByte takes signed bytes; the casts below restore values above 127, such as 200 from -56.
    int8_t type = 0;
    int8_t retries = 0;
    bool ok = file.ReadUInt(header.sequence);
    ok = ok && file.ReadUInt(header.ack);
    ok = ok && file.ReadUInt(header.ackBitfield);
    ok = ok && file.ReadByte(type);
    ok = ok && file.ReadByte(retries);
    ok = ok && file.ReadUInt64(header.time);
    ok = ok && file.ReadUInt(header.clientSlots);
    ok = ok && file.ReadUInt16(header.groupID);
    ok = ok && file.ReadUInt16(header.groupSize);
    header.type = static_cast<uint8_t>(type);
    header.retries = static_cast<uint8_t>(retries);
    return ok;
}

bool ReadDatagramHeader(const uint8_t* data, size_t size, UDPPacketHeader& header)
{
    if (!data || size < kPacketPrefixBytes || std::memcmp(data, vx_protocol_id, kMagicBytes) != 0)
        return false;
    const uint8_t* p = data + kMagicBytes;
    // memcpy lets the fields be read at any alignment.
    auto take = [&p](auto& value) {
        std::memcpy(&value, p, sizeof value);
        p += sizeof value;
    };
    take(header.sequence);
    take(header.ack);
    take(header.ackBitfield);
    take(header.type);
    take(header.retries);
    take(header.time);
    take(header.clientSlots);
    take(header.groupID);
    take(header.groupSize);
    return true;
}

void AckWindow::Accept(uint32_t sequence)
{
    // A late, smaller sequence leaves the highest alone but is still recorded; a duplicate takes
    // another place.
    m_highest = std::max(m_highest, sequence);
    m_received.push_back(sequence);
    while (m_received.size() > kWindow)
        m_received.pop_front();
}

void AckWindow::Undo(uint32_t highest)
{
    // The window does not remember the earlier highest, so the caller must read it before Accept.
    m_highest = highest;
    if (!m_received.empty())
        m_received.pop_back();
}

void AckWindow::Clear()
{
    m_highest = 0;
    m_received.clear();
}

uint32_t AckWindow::Bitfield() const
{
    uint32_t bits = 0;
    for (const uint32_t sequence : m_received) {
        // With highest 10, sequence 7 gives 2 and sets bit 2. Sequence 10 itself wraps to
        // 4294967295 and is skipped, as `ack` already covers it.
        const uint32_t back = m_highest - 1 - sequence;
        if (back < 32)
            bits |= 1u << back;
    }
    return bits;
}

bool AckWindow::Confirms(uint32_t ack, uint32_t bitfield, uint32_t sequence)
{
    // With ack 10, sequence 7 gives 3 and tests bit 2. A sequence newer than ack wraps to a huge
    // number and is unconfirmed.
    const uint32_t back = ack - sequence;
    if (back == 0)
        return true;
    return back <= 32 && (bitfield & (1u << (back - 1))) != 0;
}
