/*
 * Pins the byte layout of drawing nodes and the behaviour of their vector reader. Expected bytes
 * are built by hand with WireBytes, so an encoder and decoder that drift together still fail. A
 * vector is a 32-bit count followed by 50 bytes for each node.
 */
#include "statesync/DrawingNode.h"

#include "WireBytes.h"

#include <gtest/gtest.h>

#include <cstring>

using StateSync::DrawingNode;
using StateSyncTest::BytesOf;
using StateSyncTest::EmptyStream;
using StateSyncTest::StreamOf;
using StateSyncTest::WireBytes;

TEST(DrawingNode, ThirtyTwoZeroedNodesEncodeAsTheCountAndZeroBytes)
{
    SB::FileHandle file = EmptyStream();
    StateSync::WriteDrawingNodes(file, std::vector<DrawingNode>(32));
    EXPECT_EQ(BytesOf(file), WireBytes().I32(32).Zeros(32 * 50).Bytes());
}

// Ten floats fill bytes 0 to 39, the 16-bit stroke id 40 and 41, the command 42 to 45 and the
// brush type 46 to 49. No padding follows the stroke id, so the layout can't be a plain copy of an
// aligned struct.
TEST(DrawingNode, FieldsLieAtTheirWireOffsets)
{
    DrawingNode erase;
    erase.position = {1, 2, 3};
    erase.normal = {4, 5, 6};
    erase.color = {7, 8, 9};
    erase.width = 10;
    erase.strokeID = DrawingNode::kEraseStrokeID;
    erase.command = DrawingNode::Erase;
    erase.brushType = 1;
    char wire[50];
    StateSync::EncodeDrawingNode(erase, wire);
    const std::string expected = WireBytes()
                                     .F32(1).F32(2).F32(3).F32(4).F32(5).F32(6).F32(7).F32(8).F32(9).F32(10)
                                     .Put<uint16_t>(0xFFFF).I32(2).I32(1).Bytes();
    ASSERT_EQ(expected.size(), 50u);
    EXPECT_EQ(std::string(wire, 50), expected);
    EXPECT_EQ(static_cast<unsigned char>(wire[40]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(wire[41]), 0xFF);
    EXPECT_EQ(StateSync::DecodeDrawingNode(wire), erase);

    // The serialisation layer's field order gives the same bytes.
    SB::FileHandle serialised = EmptyStream();
    SB::WriteToFile(serialised, std::vector<DrawingNode>{erase});
    EXPECT_EQ(BytesOf(serialised), WireBytes().I32(1).Raw(expected).Bytes());
}

TEST(DrawingNode, ReaderRoundTripsAndRefusesDamagedVectors)
{
    std::vector<DrawingNode> nodes(3);
    nodes[1].position = {0.5f, -1, 2};
    nodes[1].command = DrawingNode::AddPoint;
    nodes[2].command = DrawingNode::ClearAll;
    SB::FileHandle file = EmptyStream();
    StateSync::WriteDrawingNodes(file, nodes);
    const std::string whole = BytesOf(file);

    std::vector<DrawingNode> read;
    SB::FileHandle again = StreamOf(whole);
    ASSERT_TRUE(StateSync::ReadDrawingNodes(again, read));
    EXPECT_EQ(read, nodes);
    // The reader must stop right after the last node, at 4 + 3 * 50 = 154, because other data may
    // follow in a stream.
    EXPECT_EQ(again.Tell(), whole.size());

    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case damaged[] = {
        {"cut inside the last node", whole.substr(0, whole.size() - 1)},
        {"cut inside the count", whole.substr(0, 3)},
        {"negative count", WireBytes().I32(-1).Bytes()},
        {"count past the input", WireBytes().I32(INT32_MAX).Zeros(50).Bytes()},
    };
    for (const Case& c : damaged) {
        // The marked node shows that a refused read leaves the caller's vector as it was, even
        // when the first nodes could be decoded.
        std::vector<DrawingNode> untouched(1);
        untouched[0].width = 42;
        SB::FileHandle input = StreamOf(c.bytes);
        EXPECT_FALSE(StateSync::ReadDrawingNodes(input, untouched)) << c.name;
        ASSERT_EQ(untouched.size(), 1u) << c.name;
        EXPECT_EQ(untouched[0].width, 42) << c.name;
    }
}
