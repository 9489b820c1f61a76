#include "multiplayer/PacketFragments.h"

#include "foundation/Assert.h"

#include <algorithm>
#include <cstring>

std::vector<std::vector<char>> BuildFragments(const UDPPacketHeader& header, std::string_view message, size_t prefix,
                                              bool consecutiveSequences)
{
    VXASSERT(prefix < kMaxPayloadBytes && prefix <= message.size(), "BuildFragments: a prefix of %zu bytes", prefix);
    std::vector<std::vector<char>> fragments;
    size_t position = 0;
    do {
        const size_t head = fragments.empty() ? 0 : prefix;
        const size_t take = std::min(kMaxPayloadBytes - head, message.size() - position);
        UDPPacketHeader fragmentHeader = header;
        fragmentHeader.groupID = static_cast<uint16_t>(fragments.size());
        if (consecutiveSequences)
            fragmentHeader.sequence = header.sequence + static_cast<uint32_t>(fragments.size());
        std::vector<char> datagram(kMaxDatagramBytes);
        SB::FileHandle file = ConstructPacketBody(datagram, fragmentHeader);
        const bool wrote = file.Write(message.data(), head) && file.Write(message.data() + position, take);
        VXASSERT(wrote, "BuildFragments: IO Error");
        datagram.resize(file.Tell());
        fragments.push_back(std::move(datagram));
        position += take;
    } while (position < message.size());

    VXASSERT(fragments.size() <= UINT16_MAX, "BuildFragments: a message of %zu bytes", message.size());
    const uint16_t count = static_cast<uint16_t>(fragments.size());
    for (std::vector<char>& datagram : fragments)
        std::memcpy(datagram.data() + kGroupSizeOffset, &count, sizeof count);
    return fragments;
}

FragmentGroup::AddResult FragmentGroup::Add(const uint8_t* datagram, size_t size, size_t prefix)
{
    UDPPacketHeader header;
    if (size < kPacketPrefixBytes + prefix || size > kMaxDatagramBytes || !ReadDatagramHeader(datagram, size, header))
        return AddResult::Refused;
    if (header.groupSize == 0 || header.groupID >= header.groupSize)
        return AddResult::Refused;
    if (m_groupSize != 0 && header.groupSize != m_groupSize)
        return AddResult::Refused;
    m_groupSize = header.groupSize;
    std::vector<char>& stored = m_fragments[header.groupID];
    m_heldBytes -= stored.size();
    stored.reserve(kMaxDatagramBytes);
    stored.assign(reinterpret_cast<const char*>(datagram), reinterpret_cast<const char*>(datagram) + size);
    m_heldBytes += stored.size();
    return IsComplete() ? AddResult::Complete : AddResult::Stored;
}

size_t FragmentGroup::MergedSize(size_t skip) const
{
    size_t total = 0;
    for (const auto& [id, bytes] : m_fragments)
        total += (id == m_fragments.begin()->first) ? bytes.size() : bytes.size() - std::min(skip, bytes.size());
    return total;
}

bool FragmentGroup::Merge(char* out, size_t capacity, size_t skip) const
{
    if (!IsComplete() || MergedSize(skip) > capacity)
        return false;
    size_t position = 0;
    bool first = true;
    for (const auto& [id, bytes] : m_fragments) {
        const size_t from = first ? 0 : std::min(skip, bytes.size());
        std::memcpy(out + position, bytes.data() + from, bytes.size() - from);
        position += bytes.size() - from;
        first = false;
    }
    return true;
}
