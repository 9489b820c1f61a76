// The TCP message framing: messages cut from chunks however the stream was
// split, keep-alives skipped, heads that break the framing, and the bounds
// read from the settings.
#include "network/NetworkSettings.h"
#include "network/PacketManager.h"
#include "network/TCPMessageReassembler.h"
#include "network/UDPPacketManager.h"

#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using Network::Packet;
using Network::TCPMessageReassembler;

namespace {

using Bytes = std::vector<uint8_t>;

// Checks how a byte stream is cut into messages, with no socket involved, and how the limits are
// read from the settings. A message is an eight-byte length, low byte first, that counts itself
// and the body after it; a length of 0 is a keep-alive without a body. The helpers build such
// streams and Collector copies out the bodies that the reassembler hands over. Feed takes either
// raw bytes or a packet, and a packet's port lets the tests pass for one connection or for a new
// one.
Bytes Head(uint64_t dataSize)
{
    Bytes head(8);
    for (int i = 0; i < 8; ++i)
        head[i] = static_cast<uint8_t>(dataSize >> (8 * i));
    return head;
}

// The length covers the head too: "before" has 6 bytes, so its head says 14.
Bytes Framed(const std::string& body)
{
    Bytes bytes = Head(body.size() + 8);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The callback holds this Collector's address, so a Collector must stay where it was built. The
// bodies are declared first and so outlive the reassembler that writes to them.
struct Collector {
    std::vector<std::string> bodies;
    TCPMessageReassembler reassembler{[this](const uint8_t* body, size_t size) {
        bodies.emplace_back(reinterpret_cast<const char*>(body), size);
    }};
};

Packet Chunk(const uint8_t* data, size_t size, uint16_t port)
{
    Packet packet(data, static_cast<uint16_t>(size));
    packet.SetAddress(port, 0x7F000001);
    return packet;
}

TEST(TCPMessageReassembler, CutsMessagesHoweverTheStreamIsSplit)
{
    // Keep-alives stand at the very start and twice in a row between messages, so skipping one
    // must leave the reader at the start of the next head.
    const Bytes stream = Join({Head(0), Framed("first body"), Head(0), Head(0), Framed("second, a bit longer body"),
                               Framed(std::string(3000, 'x'))});
    // Sizes 1, 3 and 7 split the first head, 8 ends exactly with it and 9 reaches one byte past
    // it. The last size feeds all 3083 bytes in one call, so a single Feed must yield three
    // messages.
    for (size_t chunk : {size_t(1), size_t(3), size_t(7), size_t(8), size_t(9), size_t(13), size_t(1400),
                         stream.size()}) {
        Collector c;
        for (size_t at = 0; at < stream.size(); at += chunk)
            ASSERT_TRUE(c.reassembler.Feed(stream.data() + at, std::min(chunk, stream.size() - at))) << chunk;
        ASSERT_EQ(c.bodies.size(), 3u) << chunk;
        EXPECT_EQ(c.bodies[0], "first body");
        EXPECT_EQ(c.bodies[1], "second, a bit longer body");
        EXPECT_EQ(c.bodies[2], std::string(3000, 'x'));
        // Nothing may stay behind once the last body is complete, whatever the split.
        EXPECT_EQ(c.reassembler.GetBufferedBytes(), 0u);
    }
    // The writer of heads agrees with the reader.
    uint8_t head[Network::kTCPHeaderBytes];
    Network::WriteTCPHeader(4, head);
    // WriteTCPHeader takes the size of the body alone and adds the head itself: 4 becomes 12.
    EXPECT_EQ(Bytes(head, head + 8), Head(12));
}

TEST(TCPMessageReassembler, HeadsThatBreakTheFramingDropTheConnection)
{
    struct Row {
        const char* name;
        uint64_t dataSize;
        const char* reason;
    };
    // The smallest valid length is 12, a head of 8 and a state id of 4, so 11 is one short. The
    // fourth row is one byte past the default limit of 64 MiB, and the last has all bits set,
    // where adding to the length would overflow. Zero is missing here because it is a valid
    // keep-alive.
    const Row rows[] = {
        {"shorter than a head", 1, "shorter than its head"},
        {"a head alone", 8, "shorter than its head"},
        {"no state id", 11, "shorter than its head"},
        {"past the limit", 64ull * 1024 * 1024 + 1, "longer than the limit"},
        {"largest", UINT64_MAX, "longer than the limit"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LumivoxTest::LogCapture log;
        Collector c;
        // "before" takes bytes 0 to 13 and the bad head bytes 14 to 21, so a first chunk of 23
        // bytes holds one good message, the whole bad head and one byte more.
        const Bytes stream = Join({Framed("before"), Head(row.dataSize), Framed("after")});
        // The bad head arrives split, in the same chunk as the message before it.
        EXPECT_FALSE(c.reassembler.Feed(Chunk(stream.data(), 23, 4000)));
        EXPECT_TRUE(c.reassembler.IsBroken());
        EXPECT_TRUE(log.Contains(row.reason)) << log.Text();
        // Nothing more of that connection is taken.
        EXPECT_FALSE(c.reassembler.Feed(Chunk(stream.data() + 23, stream.size() - 23, 4000)));
        // The message ahead of the bad head is still delivered, although the same Feed returns
        // false.
        ASSERT_EQ(c.bodies.size(), 1u);
        EXPECT_EQ(c.bodies[0], "before");
        // The next connection starts clean.
        const Bytes next = Framed("next connection");
        // The changed port marks a new connection, which clears the broken state without a call to
        // Reset.
        EXPECT_TRUE(c.reassembler.Feed(Chunk(next.data(), next.size(), 4001)));
        EXPECT_FALSE(c.reassembler.IsBroken());
        ASSERT_EQ(c.bodies.size(), 2u);
        EXPECT_EQ(c.bodies[1], "next connection");
    }
    // The smallest message: a head and a state id.
    Collector c;
    const Bytes smallest = Framed("abcd");
    EXPECT_TRUE(c.reassembler.Feed(smallest.data(), smallest.size()));
    EXPECT_EQ(c.bodies, std::vector<std::string>{"abcd"});
}

TEST(TCPMessageReassembler, ANewPeerDropsTheUnfinishedMessageOfTheOld)
{
    LumivoxTest::LogCapture log;
    Collector c;
    const Bytes message = Framed("a message that will not finish");
    // Ten bytes are the head and the first two of the body, so the message stays open.
    EXPECT_TRUE(c.reassembler.Feed(Chunk(message.data(), 10, 5000)));
    EXPECT_EQ(c.reassembler.GetBufferedBytes(), 10u);
    // Had the ten old bytes been kept, the new head would have been read as part of the old body.
    EXPECT_TRUE(c.reassembler.Feed(Chunk(message.data(), message.size(), 5001)));
    EXPECT_TRUE(log.Contains("unfinished message"));
    EXPECT_EQ(c.bodies, std::vector<std::string>{"a message that will not finish"});
    c.reassembler.Reset();
    EXPECT_EQ(c.reassembler.GetBufferedBytes(), 0u);
}

TEST(NetworkSettings, TheBoundsComeFromTheSettingsWithTheirDefaults)
{
    // The shipped defaults (the search paths only grow; once per process).
    static const bool searched = [] {
        SB::FileSystem::AddResourcesSearchPath(LUMIVOX_DATA_DIR);
        return true;
    }();
    (void)searched;
    // The shipped values are kept to be put back at the end, as the variables are shared by the
    // whole process.
    const int packets = ConfigManager::GetIntVariable("networkReceiveQueuePackets");
    const int mebibytes = ConfigManager::GetIntVariable("networkMessageLimitMiB");
    EXPECT_EQ(packets, 4096);
    EXPECT_EQ(mebibytes, 64);
    Network::NetworkSettings settings = Network::NetworkSettings::Read();
    EXPECT_EQ(settings.receiveQueuePackets, Network::kDefaultReceiveQueueLimit);
    EXPECT_EQ(settings.messageLimitBytes, Network::kDefaultMessageLimit);

    ConfigManager::SetIntVariable("networkReceiveQueuePackets", 16);
    ConfigManager::SetIntVariable("networkMessageLimitMiB", 1);
    settings = Network::NetworkSettings::Read();
    // The manager is never started; it only takes the limit.
    Network::UDPPacketManager manager(0);
    Collector c;
    settings.ApplyTo(manager);
    settings.ApplyTo(c.reassembler);
    EXPECT_EQ(manager.GetReceiveQueueLimit(), 16u);
    EXPECT_EQ(c.reassembler.GetMessageLimit(), 1024u * 1024u);
    // Nonsense falls back to the defaults.
    ConfigManager::SetIntVariable("networkReceiveQueuePackets", -3);
    ConfigManager::SetIntVariable("networkMessageLimitMiB", 0);
    // Both values are out of range now, one negative and one zero, and each must fall back on its
    // own default.
    settings = Network::NetworkSettings::Read();
    EXPECT_EQ(settings.receiveQueuePackets, Network::kDefaultReceiveQueueLimit);
    EXPECT_EQ(settings.messageLimitBytes, Network::kDefaultMessageLimit);
    // Without this, later tests in the same process would read the nonsense values.
    ConfigManager::SetIntVariable("networkReceiveQueuePackets", packets);
    ConfigManager::SetIntVariable("networkMessageLimitMiB", mebibytes);
}

} // namespace
