// StateSync::DrawingNode: one point of a freehand stroke, or an erase or
// clear command, as the users of a session exchange them (state updates and
// the dynamic state's slot 27, one node per user slot). The drawing manager
// keeps its strokes from these records.
//
// Wire form: 50 bytes, little-endian, no gaps: position (0), normal (12),
// color (24), width (36), strokeID (40, u16), command (42), brushType (46).
// A node vector is an int32 count followed by the nodes.
//
// Plain values; the functions are reentrant.
#pragma once

#include "foundation/FileHandle.h"
#include "foundation/Serialisation.h"

#include <glm/vec3.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace StateSync {

struct DrawingNode {
    enum Command : int32_t { None = 0, AddPoint = 1, Erase = 2, ClearAll = 3 };
    // The stroke id of an erase node.
    static constexpr uint16_t kEraseStrokeID = 0xFFFF;
    static constexpr size_t kWireSize = 50;

    glm::vec3 position{0.0f}; // project coordinates; an erase's centre
    glm::vec3 normal{0.0f};   // the brush's orientation at the point
    glm::vec3 color{0.0f};    // red, green, blue, 0 to 255
    float width = 0.0f;       // project units; an erase's radius
    uint16_t strokeID = 0;    // the sender's stroke number
    int32_t command = None;
    int32_t brushType = 0;    // 0 or 1

    bool operator==(const DrawingNode& other) const;
};

// The same field order for the serialisation layer, so that the dynamic
// state's typed slot access reads and writes nodes.
void SerialiseFields(SB::SerialisationStream& stream, DrawingNode& node);

// The node's 50 wire bytes, and back.
void EncodeDrawingNode(const DrawingNode& node, char* wire);
DrawingNode DecodeDrawingNode(const char* wire);

// The count, then every node.
void WriteDrawingNodes(SB::FileHandle& file, const std::vector<DrawingNode>& nodes);
// Reads a count and that many nodes from the file's position; false, with
// `nodes` untouched, when the count is negative or the nodes do not fit in
// the bytes left.
bool ReadDrawingNodes(const SB::FileHandle& file, std::vector<DrawingNode>& nodes);

} // namespace StateSync
