// The sender's datagram buffers: the pool hands a buffer out again only once
// no packet holds it (on whatever thread the last copy went), and the
// fragment writer cuts a record written in pieces of any size exactly as the
// shared fragment builder cuts it whole.
#include "multiplayer/DatagramPool.h"
#include "multiplayer/FragmentWriter.h"
#include "multiplayer/PacketFragments.h"

#include "foundation/FileHandle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace DatagramPoolTesting {

constexpr size_t kTimeOffset = kMagicBytes + 14;

std::string PacketBytes(const Network::Packet& packet)
{
    return std::string(reinterpret_cast<const char*>(packet.GetData()), packet.GetSize());
}

// The datagram without its time stamp, which the builder stamps anew.
std::string WithoutTime(std::string datagram)
{
    std::fill_n(datagram.begin() + kTimeOffset, 8, '\0');
    return datagram;
}

TEST(DatagramPoolTest, ABufferIsReusedOnlyOnceNoPacketHoldsIt)
{
    DatagramPool pool;
    const std::string first(1400, 'a');
    Network::Packet held = pool.Copy(first.data(), first.size());
    // Packets made while the first is held never share its bytes.
    std::vector<const uint8_t*> others;
    for (int i = 0; i < 100; ++i) {
        const std::string other(700, static_cast<char>('b' + i % 20));
        const Network::Packet packet = pool.Copy(other.data(), other.size());
        EXPECT_NE(packet.GetData(), held.GetData());
        EXPECT_EQ(PacketBytes(packet), other);
        others.push_back(packet.GetData());
    }
    EXPECT_EQ(PacketBytes(held), first);
    // Each packet above was gone before the next: one buffer served them all.
    EXPECT_EQ(pool.GetBufferCount(), 2u);
    EXPECT_TRUE(std::all_of(others.begin(), others.end(), [&](const uint8_t* p) { return p == others[0]; }));

    // The last copy let go on another thread frees the buffer as well.
    const uint8_t* bytes = held.GetData();
    std::thread holder([copy = held]() mutable { copy = Network::Packet(); });
    held = Network::Packet();
    holder.join();
    bool reused = false;
    for (int i = 0; i < 2 && !reused; ++i)
        reused = pool.Acquire().get() == bytes;
    EXPECT_TRUE(reused);
    EXPECT_EQ(pool.GetBufferCount(), 2u);
}

TEST(DatagramPoolTest, ThePoolGrowsWhileEveryBufferIsHeld)
{
    DatagramPool pool;
    std::vector<Network::Packet> held;
    for (int i = 0; i < 300; ++i) {
        const std::string bytes(40, static_cast<char>(i));
        held.push_back(pool.Copy(bytes.data(), bytes.size()));
    }
    EXPECT_EQ(pool.GetBufferCount(), 300u);
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(PacketBytes(held[static_cast<size_t>(i)]), std::string(40, static_cast<char>(i))) << i;
    // Half of them released: they serve the next 150 without growth.
    for (size_t i = 0; i < held.size(); i += 2)
        held[i] = Network::Packet();
    for (int i = 0; i < 150; ++i)
        held.push_back(pool.Copy("x", 1));
    EXPECT_EQ(pool.GetBufferCount(), 300u);
}

TEST(FragmentWriterTest, ARecordWrittenInPiecesIsCutAsTheBuilderCutsItWhole)
{
    UDPPacketHeader header;
    header.sequence = 77;
    header.ack = 5;
    header.ackBitfield = 0x11;
    header.type = static_cast<uint8_t>(PacketType::StateUpdate);
    char prefix[kPacketPrefixBytes];
    WriteDatagramPrefix(prefix, header);

    // Around the edges: a whole first fragment (1,366 bytes of record), one
    // byte more, whole further fragments (1,362 after the repeated id).
    const size_t sizes[] = {4, 5, 1366, 1367, 2728, 2729, 3000, 70000};
    const size_t pieces[] = {1, 3, 7, 1362, 1400, 1 << 20};
    DatagramPool pool;
    FragmentWriter writer(pool);
    // The handle borrows the writer, which is this test's.
    SB::FileHandle file(SB::IFilePtr(&writer, [](SB::IFile*) {}), SB::Path());
    for (const size_t size : sizes) {
        std::string record(size, '\0');
        for (size_t i = 0; i < size; ++i)
            record[i] = static_cast<char>(i * 31 + i / 251);
        const std::vector<std::vector<char>> expected = BuildFragments(header, record, 4, false);
        for (const size_t piece : pieces) {
            SCOPED_TRACE(std::to_string(size) + " bytes in pieces of " + std::to_string(piece));
            writer.Begin(prefix);
            for (size_t at = 0; at < size; at += piece)
                file.Write(record.data() + at, std::min(piece, size - at));
            std::vector<Network::Packet> out;
            ASSERT_TRUE(writer.Finish(out));
            ASSERT_EQ(out.size(), expected.size());
            for (size_t i = 0; i < out.size(); ++i)
                EXPECT_EQ(WithoutTime(PacketBytes(out[i])),
                          WithoutTime(std::string(expected[i].begin(), expected[i].end())))
                    << "fragment " << i;
        }
    }
    // The pool kept what the largest record needed at once, no more.
    EXPECT_EQ(pool.GetBufferCount(), 52u);

    // A record shorter than its state id is refused and queues nothing.
    writer.Begin(prefix);
    file.Write("abc", 3);
    std::vector<Network::Packet> out;
    EXPECT_FALSE(writer.Finish(out));
    EXPECT_TRUE(out.empty());
}

} // namespace DatagramPoolTesting
