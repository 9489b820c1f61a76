// WhiteboardStroke: one segment drawn on the tablet's whiteboard, the unit
// that is painted and that travels between the users of a session: 36
// little-endian bytes, fields back to back.
//
// Thread safety: a plain value.
#pragma once

#include <cstdint>

namespace SB {
class SerialisationStream;
}

struct WhiteboardStroke {
    // Texel coordinates, row 0 at the top of the drawing area.
    int32_t point1[2] = {0, 0};
    int32_t point2[2] = {0, 0};
    // Red, green, blue, alpha, 0 to 255 each.
    int32_t color[4] = {0, 0, 0, 0};
    // The pen's radius in texels.
    float radius = 1.0f;
};
static_assert(sizeof(WhiteboardStroke) == 36, "a whiteboard stroke travels as 36 bytes");

// The encoding (foundation/Serialisation.h): the 36 bytes in field order.
void SerialiseFields(SB::SerialisationStream& stream, WhiteboardStroke& stroke);
