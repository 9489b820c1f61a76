// What a peer's datagrams hand the session: the magic and header of every
// datagram, and the fragments of a message put back together. The input is
// a run of datagrams, each a 16-bit little-endian length and its bytes; the
// first byte picks the prefix the fragments repeat (4, 8 or 12 bytes, as
// state records, voice records and snapshots have). Every datagram goes
// through the header readers and into one fragment group, which must hold
// what it says and merge only a complete group into exactly its size.
#include "FuzzTarget.h"

#include "multiplayer/PacketFragments.h"
#include "multiplayer/UDPPacketHeader.h"

#include "foundation/MemoryFile.h"

#include <cstdlib>
#include <vector>

LUMIVOX_FUZZ_TARGET(datagram)
{
    if (size < 1)
        return 0;
    static const size_t kPrefixes[] = {4, 8, 12};
    const size_t prefix = kPrefixes[data[0] % 3];
    FragmentGroup group;
    size_t position = 1;
    while (position + 2 <= size) {
        const size_t length = std::min<size_t>(data[position] | (data[position + 1] << 8), size - position - 2);
        const uint8_t* datagram = data + position + 2;
        position += 2 + length;

        UDPPacketHeader fromBytes;
        const bool read = ReadDatagramHeader(datagram, length, fromBytes);
        LUMIVOX_FUZZ_CHECK(read == (length >= kPacketPrefixBytes && std::equal(datagram, datagram + kMagicBytes, vx_protocol_id)));
        if (length >= kMagicBytes) {
            std::vector<char> copy(datagram + kMagicBytes, datagram + length);
            SB::FileHandle file(new SB::MemoryFileNoCopy(copy.data(), copy.size()), "datagram");
            UDPPacketHeader fromFile;
            LUMIVOX_FUZZ_CHECK(ReadUDPPacketHeader(file, fromFile) == (copy.size() >= kUDPHeaderBytes));
            if (read)
                LUMIVOX_FUZZ_CHECK(fromFile.sequence == fromBytes.sequence && fromFile.groupID == fromBytes.groupID &&
                      fromFile.groupSize == fromBytes.groupSize && fromFile.time == fromBytes.time);
        }

        const size_t before = group.HeldBytes();
        const FragmentGroup::AddResult added = group.Add(datagram, length, prefix);
        if (added == FragmentGroup::AddResult::Refused)
            LUMIVOX_FUZZ_CHECK(group.HeldBytes() == before);
        LUMIVOX_FUZZ_CHECK(group.FragmentCount() <= group.GroupSize());
        LUMIVOX_FUZZ_CHECK(group.HeldBytes() <= FragmentGroup::MaxHeldBytes(group.GroupSize()));
        if (added == FragmentGroup::AddResult::Complete) {
            const size_t skip = kPacketPrefixBytes + prefix;
            const size_t merged = group.MergedSize(skip);
            std::vector<char> out(merged);
            LUMIVOX_FUZZ_CHECK(group.Merge(out.data(), out.size(), skip));
            LUMIVOX_FUZZ_CHECK(merged == 0 || !group.Merge(out.data(), merged - 1, skip));
            group = FragmentGroup();
        }
    }
    return 0;
}
