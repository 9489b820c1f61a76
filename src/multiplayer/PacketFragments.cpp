/*
 * Cuts a message into numbered datagrams and collects received ones until it can be joined again.
 * Both build functions share one cutting loop and differ in where the bytes go: separate vectors,
 * or pooled buffers handed to packets. On receipt, both Add overloads check a datagram before
 * storing it by groupID, and their result tells the caller when the group is ready for Merge.
 */
#include "multiplayer/PacketFragments.h"

#include "foundation/Assert.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace {

// Cuts `message` into `count` datagrams, each written by `write(index,
// datagram)` into the 1,400 bytes `buffer(index)` returns, with `header`'s
// time stamped once for all.
template <typename Buffer, typename Done>
void CutMessage(const UDPPacketHeader& header, std::string_view message, size_t prefix, bool consecutiveSequences,
                Buffer buffer, Done done)
{
    // The prefix must leave room for new bytes, or the stride would be zero, and must lie within
    // the message it is copied from.
    VXASSERT(prefix < kMaxPayloadBytes && prefix <= message.size(), "BuildFragments: a prefix of %zu bytes", prefix);
    const size_t first = std::min(kMaxPayloadBytes, message.size());
    const size_t stride = kMaxPayloadBytes - prefix;
    // Rounds up what the first datagram leaves over. Were the payload 1,000 bytes and the prefix
    // 8, a message of 2,500 would give 1 + (1,500 + 991) / 992 = 3 datagrams with 1,000, 992 and
    // 508 new bytes. An empty message still gives one.
    const size_t count = 1 + (message.size() - first + stride - 1) / stride;
    VXASSERT(count <= UINT16_MAX, "BuildFragments: a message of %zu bytes", message.size());
    UDPPacketHeader fragmentHeader = header;
    fragmentHeader.time = static_cast<uint64_t>(std::time(nullptr));
    fragmentHeader.groupSize = static_cast<uint16_t>(count);
    size_t position = 0;
    for (size_t index = 0; index < count; ++index) {
        const size_t head = index == 0 ? 0 : prefix;
        const size_t take = std::min(kMaxPayloadBytes - head, message.size() - position);
        fragmentHeader.groupID = static_cast<uint16_t>(index);
        if (consecutiveSequences)
            fragmentHeader.sequence = header.sequence + static_cast<uint32_t>(index);
        char* datagram = buffer();
        WriteDatagramPrefix(datagram, fragmentHeader);
        std::memcpy(datagram + kPacketPrefixBytes, message.data(), head);
        std::memcpy(datagram + kPacketPrefixBytes + head, message.data() + position, take);
        // Must follow the copies, since it may give the buffer away.
        done(kPacketPrefixBytes + head + take);
        position += take;
    }
}

} // namespace

std::vector<std::vector<char>> BuildFragments(const UDPPacketHeader& header, std::string_view message, size_t prefix,
                                              bool consecutiveSequences)
{
    std::vector<std::vector<char>> fragments;
    CutMessage(
        header, message, prefix, consecutiveSequences,
        [&fragments] { return fragments.emplace_back(kMaxDatagramBytes).data(); },
        [&fragments](size_t length) { fragments.back().resize(length); });
    return fragments;
}

void BuildFragmentPackets(DatagramPool& pool, const UDPPacketHeader& header, std::string_view message, size_t prefix,
                          bool consecutiveSequences, std::vector<Network::Packet>& out)
{
    std::shared_ptr<uint8_t[]> buffer;
    CutMessage(
        header, message, prefix, consecutiveSequences,
        [&] {
            buffer = pool.Acquire();
            return reinterpret_cast<char*>(buffer.get());
        },
        [&](size_t length) {
            out.emplace_back(std::shared_ptr<const uint8_t[]>(std::move(buffer)), static_cast<uint16_t>(length));
        });
}

bool FragmentGroup::Accepts(const uint8_t* datagram, size_t size, size_t prefix, UDPPacketHeader& header) const
{
    // The upper bound also keeps the narrowing of the size to 16 bits in Add lossless.
    if (size < kPacketPrefixBytes + prefix || size > kMaxDatagramBytes || !ReadDatagramHeader(datagram, size, header))
        return false;
    if (header.groupSize == 0 || header.groupID >= header.groupSize)
        return false;
    // Zero means nothing is stored yet; the first fragment then fixes the size.
    return m_groupSize == 0 || header.groupSize == m_groupSize;
}

FragmentGroup::AddResult FragmentGroup::Store(const UDPPacketHeader& header, Network::Packet packet)
{
    m_groupSize = header.groupSize;
    const auto [it, added] = m_fragments.try_emplace(header.groupID);
    // A replaced packet's cost comes off while it can still be measured: 50 bytes in place of 100
    // take off 208 and add 160.
    if (!added)
        m_heldBytes -= CostOf(it->second.GetSize());
    it->second = std::move(packet);
    m_heldBytes += CostOf(it->second.GetSize());
    // Ids are unique and below groupSize, so equal counts mean none is missing. A duplicate after
    // that reports Complete again.
    return IsComplete() ? AddResult::Complete : AddResult::Stored;
}

FragmentGroup::AddResult FragmentGroup::Add(const uint8_t* datagram, size_t size, size_t prefix)
{
    UDPPacketHeader header;
    if (!Accepts(datagram, size, prefix, header))
        return AddResult::Refused;
    // Exactly its size: a small fragment must not take a datagram's room.
    return Store(header, Network::Packet(datagram, static_cast<uint16_t>(size)));
}

FragmentGroup::AddResult FragmentGroup::Add(const Network::Packet& packet, size_t prefix)
{
    UDPPacketHeader header;
    if (packet.GetTailSize() != 0 || !Accepts(packet.GetData(), packet.GetSize(), prefix, header))
        return AddResult::Refused;
    return Store(header, packet);
}

size_t FragmentGroup::MergedSize(size_t skip) const
{
    size_t total = 0;
    for (const auto& [id, packet] : m_fragments) {
        const size_t size = packet.GetSize();
        // Sizes include magic and header, so skip must cover those too, not just the prefix.
        // Datagrams of 1,400, 1,400 and 300 with a skip of 50 give 1,400 + 1,350 + 250 = 3,000.
        total += (id == m_fragments.begin()->first) ? size : size - std::min(skip, size);
    }
    return total;
}

bool FragmentGroup::Merge(char* out, size_t capacity, size_t skip) const
{
    if (!IsComplete() || MergedSize(skip) > capacity)
        return false;
    size_t position = 0;
    bool first = true;
    // The map runs in ascending groupID, so arrival order does not matter.
    for (const auto& [id, packet] : m_fragments) {
        const size_t size = packet.GetSize();
        const size_t from = first ? 0 : std::min(skip, size);
        if (size > from)
            std::memcpy(out + position, packet.GetData() + from, size - from);
        position += size - from;
        first = false;
    }
    return true;
}
