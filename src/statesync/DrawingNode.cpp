/*
 * Compares drawing nodes and converts them to and from fixed 50-byte records and counted lists of
 * those. The list writer encodes everything into one buffer and writes once; the list reader takes
 * the count through CheckedReader, decodes record by record and replaces the caller's list last.
 * Encoder, decoder and SerialiseFields must keep the same field order.
 */
#include "statesync/DrawingNode.h"

#include "statesync/CheckedReader.h"

#include <glm/gtc/type_ptr.hpp>

#include <cstring>

namespace StateSync {

bool DrawingNode::operator==(const DrawingNode& other) const
{
    return position == other.position && normal == other.normal && color == other.color && width == other.width &&
           strokeID == other.strokeID && command == other.command && brushType == other.brushType;
}

void SerialiseFields(SB::SerialisationStream& stream, DrawingNode& node)
{
    SB::TransferField(stream, node.position);
    SB::TransferField(stream, node.normal);
    SB::TransferField(stream, node.color);
    SB::TransferField(stream, node.width);
    SB::TransferField(stream, node.strokeID);
    SB::TransferField(stream, node.command);
    SB::TransferField(stream, node.brushType);
}

void EncodeDrawingNode(const DrawingNode& node, char* wire)
{
    // Fields are copied one by one because the struct has padding that the wire lacks: strokeID
    // takes two bytes at 40 and command follows at 42, where a direct int32 store could be
    // unaligned.
    std::memcpy(wire + 0, glm::value_ptr(node.position), 12);
    std::memcpy(wire + 12, glm::value_ptr(node.normal), 12);
    std::memcpy(wire + 24, glm::value_ptr(node.color), 12);
    std::memcpy(wire + 36, &node.width, 4);
    std::memcpy(wire + 40, &node.strokeID, 2);
    std::memcpy(wire + 42, &node.command, 4);
    std::memcpy(wire + 46, &node.brushType, 4);
}

DrawingNode DecodeDrawingNode(const char* wire)
{
    DrawingNode node;
    std::memcpy(glm::value_ptr(node.position), wire + 0, 12);
    std::memcpy(glm::value_ptr(node.normal), wire + 12, 12);
    std::memcpy(glm::value_ptr(node.color), wire + 24, 12);
    std::memcpy(&node.width, wire + 36, 4);
    std::memcpy(&node.strokeID, wire + 40, 2);
    std::memcpy(&node.command, wire + 42, 4);
    std::memcpy(&node.brushType, wire + 46, 4);
    return node;
}

void WriteDrawingNodes(SB::FileHandle& file, const std::vector<DrawingNode>& nodes)
{
    // Three nodes take 4 + 3 * 50 = 154 bytes, the third starting at 4 + 2 * 50 = 104.
    std::vector<char> wire(4 + nodes.size() * DrawingNode::kWireSize);
    const int32_t count = static_cast<int32_t>(nodes.size());
    std::memcpy(wire.data(), &count, 4);
    for (size_t i = 0; i < nodes.size(); ++i)
        EncodeDrawingNode(nodes[i], wire.data() + 4 + i * DrawingNode::kWireSize);
    file.Write(wire.data(), wire.size());
}

bool ReadDrawingNodes(const SB::FileHandle& file, std::vector<DrawingNode>& nodes)
{
    CheckedReader reader(file);
    int32_t count = 0;
    if (!reader.ReadCount(count, DrawingNode::kWireSize))
        return false;
    // The count is already known to fit the bytes left, so the input bounds this allocation.
    std::vector<DrawingNode> read(static_cast<size_t>(count));
    char wire[DrawingNode::kWireSize];
    for (DrawingNode& node : read) {
        if (!reader.ReadBytes(wire, sizeof wire))
            return false;
        node = DecodeDrawingNode(wire);
    }
    nodes = std::move(read);
    return true;
}

} // namespace StateSync
