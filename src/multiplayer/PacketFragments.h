// Splitting one message into datagrams and putting it back together, for
// the client and the server alike. A message that does not fit one datagram
// travels as fragments: each carries the magic, a full header (groupID its
// index, groupSize the count) and the message's first `prefix` bytes (a
// state id, or a slot and a snapshot id), then the next stretch of the
// message; the first fragment is the message from its start.
//
// FragmentGroup holds the fragments of one message as they arrive, in any
// order, and checks what a sender could get wrong or forge: a fragment too
// short for its prefix, longer than a datagram, a groupID outside the group
// or a groupSize that changes. A group never holds more than its groupSize
// fragments of at most 1,400 bytes each; each is kept at its own size, and
// HeldBytes counts what the group takes from memory (the bytes, and the
// bookkeeping of each fragment), so that an owner's bound on it holds for
// small fragments as for large ones.
//
// Values; thread safety: one thread per group.
#pragma once

#include "multiplayer/DatagramPool.h"
#include "multiplayer/UDPPacketHeader.h"

#include "network/Packet.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

// The state ids of the voice record and the supplemental image.
constexpr uint32_t kVoiceRecordStateId = 400;
constexpr uint32_t kSupplementalImageStateId = 700;
// Whether a record of `id` may travel as fragments: only those whose value
// has a length (the voice record and the 500s).
inline bool IsFragmentedStateId(uint32_t id)
{
    return id == kVoiceRecordStateId || (id >= 500 && id < 600);
}

// Cuts `message` (prefix first) into datagrams of at most 1,400 bytes, every
// one but the last full. Each gets `header` with its groupID and groupSize
// (1 for a message that fits one datagram) and the current time; with
// `consecutiveSequences` fragment i carries header.sequence + i, otherwise
// all carry header.sequence. `prefix` must be below the payload size.
std::vector<std::vector<char>> BuildFragments(const UDPPacketHeader& header, std::string_view message, size_t prefix,
                                              bool consecutiveSequences);

// The same cut into buffers of `pool`, which the packets share, so that
// nothing is copied again on the way to the socket; appended to `out`.
void BuildFragmentPackets(DatagramPool& pool, const UDPPacketHeader& header, std::string_view message, size_t prefix,
                          bool consecutiveSequences, std::vector<Network::Packet>& out);

class FragmentGroup {
public:
    enum class AddResult { Refused, Stored, Complete };
    // What one fragment costs beside its bytes: the map's node and the
    // allocator's headers of the node and of the bytes.
    static constexpr size_t kFragmentOverheadBytes = 96;
    // What one stored fragment of `size` bytes costs.
    static size_t CostOf(size_t size) { return ((size + 15) & ~size_t{15}) + kFragmentOverheadBytes; }
    // The most a group of `groupSize` fragments can hold: each as a full
    // datagram, at what a full datagram costs.
    static size_t MaxHeldBytes(size_t groupSize) { return groupSize * CostOf(kMaxDatagramBytes); }

    // Stores one whole datagram (magic and header included) under its
    // groupID; a second fragment with the same groupID replaces the first.
    // Refused when the datagram is shorter than magic, header and `prefix`,
    // longer than 1,400 bytes, its groupID is not below its groupSize, or its
    // groupSize differs from the group's.
    AddResult Add(const uint8_t* datagram, size_t size, size_t prefix);
    // The same for a received packet, kept as it is: its bytes are shared,
    // not copied. A received packet's bytes are an array of exactly its
    // size, so what the group holds is still what CostOf counts. A packet
    // of two parts (a sender's) is refused.
    AddResult Add(const Network::Packet& packet, size_t prefix);
    bool IsComplete() const { return m_groupSize > 0 && m_fragments.size() == m_groupSize; }
    uint16_t GroupSize() const { return m_groupSize; }
    size_t FragmentCount() const { return m_fragments.size(); }
    // The memory held, for the owner's bounds on all its groups.
    size_t HeldBytes() const { return m_heldBytes; }

    // The length of the merged message: the first fragment whole, then each
    // further one without its first `skip` bytes.
    size_t MergedSize(size_t skip) const;
    // Writes the merged message into `out`; false (nothing written) when the
    // group is incomplete or `capacity` bytes cannot hold it.
    bool Merge(char* out, size_t capacity, size_t skip) const;

private:
    // Whether the datagram may join the group (see Add); its header is read
    // into `header`.
    bool Accepts(const uint8_t* datagram, size_t size, size_t prefix, UDPPacketHeader& header) const;
    AddResult Store(const UDPPacketHeader& header, Network::Packet packet);

    uint16_t m_groupSize = 0;
    size_t m_heldBytes = 0;
    std::map<uint16_t, Network::Packet> m_fragments;
};
