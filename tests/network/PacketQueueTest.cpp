// The send queue's ring: order through wrap-around, growth and truncation,
// the bytes let go as packets leave it, and the room it keeps or gives back.
#include "network/PacketQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using Network::Packet;
using Network::PacketQueue;

namespace {

// A packet told apart by its port.
Packet Tagged(uint16_t tag)
{
    Packet packet(&tag, sizeof tag);
    packet.SetAddress(tag, 0x7f000001);
    return packet;
}

std::vector<uint16_t> Tags(const PacketQueue& queue)
{
    std::vector<uint16_t> tags;
    for (size_t i = 0; i < queue.Size(); ++i)
        tags.push_back(queue[i].GetPort());
    return tags;
}

TEST(PacketQueue, KeepsOrderThroughWrapAroundGrowthAndTruncation)
{
    PacketQueue queue;
    std::vector<uint16_t> expected;
    uint16_t next = 0;
    // The head walks round the ring a few times, the size below its room.
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 5; ++i) {
            queue.PushBack(Tagged(next));
            expected.push_back(next++);
        }
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(queue.Front().GetPort(), expected.front());
            queue.PopFront();
            expected.erase(expected.begin());
        }
    }
    ASSERT_EQ(Tags(queue), expected);
    const size_t room = queue.Capacity();
    EXPECT_LT(queue.Size(), room);
    // Grown while the packets wrap round the ring's end: still in order.
    std::vector<Packet> many;
    for (size_t i = 0; i < room; ++i) {
        many.push_back(Tagged(next));
        expected.push_back(next++);
    }
    queue.Append(many);
    EXPECT_GT(queue.Capacity(), room);
    EXPECT_EQ(many.size(), room);
    EXPECT_EQ(many.front().GetData(), nullptr) << "moved from";
    EXPECT_EQ(Tags(queue), expected);
    // Cut back, then filled on from the cut.
    queue.Truncate(7);
    expected.resize(7);
    queue.PushBack(Tagged(next));
    expected.push_back(next++);
    EXPECT_EQ(Tags(queue), expected);
    // Swapped with an empty queue: the packets and the room change hands.
    PacketQueue other;
    const size_t grown = queue.Capacity();
    other.Swap(queue);
    EXPECT_TRUE(queue.Empty());
    EXPECT_EQ(queue.Capacity(), 0u);
    EXPECT_EQ(Tags(other), expected);
    other.Clear();
    EXPECT_TRUE(other.Empty());
    EXPECT_EQ(other.Capacity(), grown) << "an emptied ring keeps its room";
}

TEST(PacketQueue, LetsGoOfABytesAsItsPacketLeavesAndGivesBackTheRoomOfABacklog)
{
    const std::shared_ptr<const uint8_t[]> bytes(new uint8_t[4]());
    PacketQueue queue;
    for (int i = 0; i < 4; ++i)
        queue.PushBack(Packet(bytes, 4));
    EXPECT_EQ(bytes.use_count(), 5);
    queue.PopFront();
    EXPECT_EQ(bytes.use_count(), 4);
    queue.Truncate(1);
    EXPECT_EQ(bytes.use_count(), 2);
    queue.Clear();
    EXPECT_EQ(bytes.use_count(), 1);

    std::vector<Packet> backlog(PacketQueue::kKeptSlots + 1, Packet(bytes, 4));
    queue.Append(backlog);
    backlog.clear();
    EXPECT_GT(queue.Capacity(), PacketQueue::kKeptSlots);
    while (queue.Size() > 1)
        queue.PopFront();
    EXPECT_GT(queue.Capacity(), PacketQueue::kKeptSlots) << "kept while not empty";
    queue.PopFront();
    EXPECT_EQ(queue.Capacity(), 0u);
    EXPECT_EQ(bytes.use_count(), 1);
    queue.PushBack(Tagged(1));
    EXPECT_EQ(queue.Front().GetPort(), 1);
}

} // namespace
