// The datagram layout, the acknowledgement window and the fragments that
// client and server share.
#include "multiplayer/PacketFragments.h"
#include "multiplayer/ServerInfo.h"
#include "multiplayer/UDPPacketHeader.h"

#include "network/Packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The first 34 bytes are the magic in bytes 0 to 3, the sequence, ack and ackBitfield in bytes 4
// to 15, type at 16, retries at 17 and the remaining fields up to the payload. Numbers go low byte
// first, so 0x01020304 puts 0x04 at byte 4 and 0x01 at byte 7.
TEST(DatagramFormatTest, AHeaderTravelsInItsNineFieldsAfterTheMagic)
{
    UDPPacketHeader header;
    header.sequence = 0x01020304;
    header.ack = 7;
    header.ackBitfield = 0b101;
    header.type = static_cast<uint8_t>(PacketType::WorldSnapshot);
    header.retries = 2;
    header.clientSlots = 0x80000002;
    header.groupID = 1;
    header.groupSize = 3;
    std::vector<char> buffer(kMaxDatagramBytes);
    // The returned handle stands just behind the header, where the payload begins.
    SB::FileHandle file = ConstructPacketBody(buffer, header);
    EXPECT_EQ(file.Tell(), 34u);
    EXPECT_EQ(std::string(buffer.data(), 4), "vx01");
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
    EXPECT_EQ(bytes[4], 0x04);
    EXPECT_EQ(bytes[7], 0x01);
    EXPECT_EQ(bytes[16], 'g');
    EXPECT_EQ(bytes[17], 2);

    UDPPacketHeader read;
    ASSERT_TRUE(ReadDatagramHeader(bytes, 34, read));
    EXPECT_EQ(read.sequence, header.sequence);
    EXPECT_EQ(read.ackBitfield, 0b101u);
    EXPECT_EQ(read.clientSlots, header.clientSlots);
    EXPECT_EQ(read.groupID, 1);
    EXPECT_EQ(read.groupSize, 3);
    EXPECT_NE(read.time, 0u) << "stamped when the body starts";
    // ReadUDPPacketHeader starts behind the magic, hence the seek past four bytes;
    // ReadDatagramHeader takes the datagram from its start and checks the magic itself. Both must
    // read the same stamp.
    file.Seek(4);
    UDPPacketHeader again;
    ASSERT_TRUE(ReadUDPPacketHeader(file, again));
    EXPECT_EQ(again.time, read.time);

    // The pointer bytes looks into buffer, so the reads below see this change. The magic is
    // compared with case: 'V' is not 'v'.
    buffer[0] = 'V';
    EXPECT_FALSE(ReadDatagramHeader(bytes, 34, read)) << "wrong magic";
    EXPECT_FALSE(ReadDatagramHeader(bytes, 33, read)) << "short";
}

TEST(DatagramFormatTest, TheWindowAcknowledgesUpTo33Sequences)
{
    AckWindow window;
    // Bit n of the bitfield stands for the sequence n + 1 below the highest. Under a highest of
    // 10, 9 sets bit 0 and 7 sets bit 2, while the missing 8 leaves bit 1 clear: 0b101.
    for (uint32_t sequence : {10u, 9u, 7u})
        window.Accept(sequence);
    EXPECT_EQ(window.Highest(), 10u);
    EXPECT_EQ(window.Bitfield(), 0b101u);
    EXPECT_TRUE(AckWindow::Confirms(10, 0b101, 10));
    EXPECT_TRUE(AckWindow::Confirms(10, 0b101, 9));
    EXPECT_FALSE(AckWindow::Confirms(10, 0b101, 8));
    EXPECT_TRUE(AckWindow::Confirms(10, 0b101, 7));
    // The bits only reach backwards, so a sequence above the acknowledged one stays unconfirmed
    // even with all of them set.
    EXPECT_FALSE(AckWindow::Confirms(10, 0xFFFFFFFF, 11));
    EXPECT_TRUE(AckWindow::Confirms(40, 0x80000000, 8)) << "bit 31: 32 back";
    // Across the wrap of the counter.
    AckWindow wrapped;
    wrapped.Accept(0xFFFFFFFF);
    // The highest is the largest unsigned number, not the latest arrival, so 0 does not replace
    // 0xFFFFFFFF.
    wrapped.Accept(0);
    EXPECT_EQ(wrapped.Highest(), 0xFFFFFFFFu);
    for (uint32_t sequence = 100; sequence < 150; ++sequence)
        window.Accept(sequence);
    // Of the sequences accepted, the window keeps the highest and the 32 below it that the
    // bitfield can name, here 117 to 149.
    EXPECT_EQ(window.Received().size(), 33u);
    // The argument is the highest to go back to: 140 takes the place of 149, and the set loses one
    // entry.
    window.Undo(140);
    EXPECT_EQ(window.Highest(), 140u);
    EXPECT_EQ(window.Received().size(), 32u);
}

TEST(DatagramFormatTest, MessagesAreCutAtThePayloadSize)
{
    UDPPacketHeader header;
    header.sequence = 5;
    header.type = static_cast<uint8_t>(PacketType::StateUpdate);
    // A datagram holds 1400 bytes, 34 of them header, so 1366 bytes are the longest message that
    // needs no second fragment.
    const std::string fits(1366, 'a');
    const auto one = BuildFragments(header, fits, 4, false);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].size(), 1400u);

    // The explicit length of 4 keeps the zero bytes of the id, which would otherwise end the
    // literal.
    std::string message = std::string("\x02\x02\x00\x00", 4) + std::string(2996, 'b');
    message[100] = 'X';
    const auto three = BuildFragments(header, message, 4, false);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0].size(), 1400u);
    EXPECT_EQ(three[1].size(), 1400u);
    // The first fragment takes 1366 bytes of the message, id included. Later ones spend 4 bytes on
    // repeating the id and carry 1362 each, so 272 are left for the third, which is 310 bytes
    // long.
    EXPECT_EQ(three[2].size(), 34u + 4 + (3000 - 1366 - 1362));
    for (size_t i = 0; i < 3; ++i) {
        UDPPacketHeader read;
        ASSERT_TRUE(ReadDatagramHeader(reinterpret_cast<const uint8_t*>(three[i].data()), three[i].size(), read));
        EXPECT_EQ(read.sequence, 5u);
        EXPECT_EQ(read.groupID, i);
        EXPECT_EQ(read.groupSize, 3);
        EXPECT_EQ(std::string(three[i].data() + 34, 4), message.substr(0, 4)) << "the state id repeats";
    }
    // With the last argument true each fragment gets its own sequence, here 5, 6 and 7; with false
    // they all share the header's. The repeated prefix is 8 bytes here, so later fragments carry
    // up to 1358 bytes of the message.
    const auto consecutive = BuildFragments(header, message + "1", 8, true);
    ASSERT_EQ(consecutive.size(), 3u);
    UDPPacketHeader last;
    ReadDatagramHeader(reinterpret_cast<const uint8_t*>(consecutive[2].data()), consecutive[2].size(), last);
    EXPECT_EQ(last.sequence, 7u);

    // Reassembled in groupID order whatever the arrival order.
    FragmentGroup group;
    EXPECT_EQ(group.Add(reinterpret_cast<const uint8_t*>(three[2].data()), three[2].size(), 4),
              FragmentGroup::AddResult::Stored);
    EXPECT_EQ(group.Add(reinterpret_cast<const uint8_t*>(three[0].data()), three[0].size(), 4),
              FragmentGroup::AddResult::Stored);
    EXPECT_EQ(group.Add(reinterpret_cast<const uint8_t*>(three[1].data()), three[1].size(), 4),
              FragmentGroup::AddResult::Complete);
    // The 38 bytes are the header and the repeated id, which are dropped from each fragment but
    // the first. That gives 1400 + 1362 + 272 = 3034 bytes, so the message starts at 34, behind
    // the first fragment's header.
    std::string merged(group.MergedSize(38), '\0');
    ASSERT_TRUE(group.Merge(merged.data(), merged.size(), 38));
    EXPECT_EQ(merged.substr(34), message);
    EXPECT_FALSE(group.Merge(merged.data(), merged.size() - 1, 38)) << "too small a buffer";

    // Received packets are kept as they are, to the same effect.
    FragmentGroup packets;
    // Fragment 0 comes last, so completion depends on the count of fragments held and not on
    // seeing the highest id.
    for (const size_t i : {1, 2, 0}) {
        const Network::Packet packet(three[i].data(), static_cast<uint16_t>(three[i].size()));
        EXPECT_EQ(packets.Add(packet, 4),
                  i == 0 ? FragmentGroup::AddResult::Complete : FragmentGroup::AddResult::Stored);
    }
    EXPECT_EQ(packets.HeldBytes(), group.HeldBytes());
    std::string fromPackets(packets.MergedSize(38), '\0');
    ASSERT_TRUE(packets.Merge(fromPackets.data(), fromPackets.size(), 38));
    EXPECT_EQ(fromPackets, merged);
}

TEST(DatagramFormatTest, AGroupRefusesWhatASenderCouldForge)
{
    UDPPacketHeader header;
    header.type = static_cast<uint8_t>(PacketType::WorldSnapshot);
    header.groupSize = 3;
    const auto make = [&](uint16_t id, uint16_t size, size_t length) {
        UDPPacketHeader h = header;
        h.groupID = id;
        h.groupSize = size;
        // The header needs 34 bytes of room whatever length is asked for; the resize afterwards
        // cuts or keeps the datagram at the wanted length.
        std::vector<char> buffer(std::max<size_t>(length, 34));
        ConstructPacketBody(buffer, h);
        buffer.resize(length);
        return std::string(buffer.data(), buffer.size());
    };
    struct Row {
        const char* name;
        std::string datagram;
    } rows[] = {
        {"shorter than its prefix", make(0, 3, 41)},
        {"group id past the group", make(5, 3, 100)},
        {"group of none", make(0, 0, 100)},
        {"longer than a datagram", make(1, 3, 1401)},
    };
    for (const Row& row : rows) {
        // Each row gets a fresh group, so a refusal rests on the datagram alone and not on a size
        // fixed by an earlier one.
        FragmentGroup group;
        EXPECT_EQ(group.Add(reinterpret_cast<const uint8_t*>(row.datagram.data()), row.datagram.size(), 8),
                  FragmentGroup::AddResult::Refused)
            << row.name;
        EXPECT_EQ(group.Add(Network::Packet(row.datagram.data(), static_cast<uint16_t>(row.datagram.size())), 8),
                  FragmentGroup::AddResult::Refused)
            << row.name;
        EXPECT_EQ(group.HeldBytes(), 0u) << row.name;
    }
    {
        // A sender's packet of two parts is no received datagram.
        const std::string whole = make(0, 3, 100);
        // Joined, the two halves are a valid fragment that the group would store; only the split
        // into two parts gets it refused.
        std::shared_ptr<uint8_t[]> head(new uint8_t[50]);
        std::shared_ptr<uint8_t[]> tail(new uint8_t[50]);
        std::memcpy(head.get(), whole.data(), 50);
        std::memcpy(tail.get(), whole.data() + 50, 50);
        FragmentGroup group;
        EXPECT_EQ(group.Add(Network::Packet(head, 50, tail, 50), 8), FragmentGroup::AddResult::Refused);
        EXPECT_EQ(group.FragmentCount(), 0u);
    }
    FragmentGroup group;
    const std::string first = make(0, 3, 100);
    // The first stored fragment fixes the group size at 3, so this one, valid by itself, no longer
    // fits.
    const std::string other = make(1, 4, 100);
    ASSERT_EQ(group.Add(reinterpret_cast<const uint8_t*>(first.data()), first.size(), 8),
              FragmentGroup::AddResult::Stored);
    EXPECT_EQ(group.Add(reinterpret_cast<const uint8_t*>(other.data()), other.size(), 8),
              FragmentGroup::AddResult::Refused)
        << "a group size that changes";
    // A repeated fragment replaces the first.
    EXPECT_EQ(group.Add(reinterpret_cast<const uint8_t*>(first.data()), first.size(), 8),
              FragmentGroup::AddResult::Stored);
    EXPECT_EQ(group.FragmentCount(), 1u);
    // The replaced copy is no longer counted, so the cost is that of one fragment.
    EXPECT_EQ(group.HeldBytes(), FragmentGroup::CostOf(100));

    // Full datagrams, which the allocator rounds up, stay within the most a
    // group is said to hold: owners size their bounds by it.
    FragmentGroup full;
    // Two of three fragments leave the group incomplete, so both adds report Stored.
    for (uint16_t id = 0; id < 2; ++id) {
        const std::string datagram = make(id, 3, 1400);
        ASSERT_EQ(full.Add(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size(), 8),
                  FragmentGroup::AddResult::Stored);
    }
    EXPECT_LE(full.HeldBytes(), FragmentGroup::MaxHeldBytes(full.FragmentCount()));
}

// The first number of the address lands in the highest byte of the integer.
TEST(DatagramFormatTest, DottedAddressesAndBack)
{
    std::string text = "192.168.1.20";
    const uint32_t address = str2ip(text);
    EXPECT_EQ(address >> 24, 192u);
    EXPECT_EQ((address >> 16) & 0xFF, 168u);
    EXPECT_EQ((address >> 8) & 0xFF, 1u);
    EXPECT_EQ(address & 0xFF, 20u);
    EXPECT_EQ(ip2str(address), "192.168.1.20");
    // With only three numbers given, the last one read also fills the missing fourth place.
    std::string shortText = "10.1.2";
    EXPECT_EQ(ip2str(str2ip(shortText)), "10.1.2.2");
    std::string empty;
    EXPECT_EQ(str2ip(empty), 0u);
}

} // namespace
