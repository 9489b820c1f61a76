// Annotations::ColorPoint: one counting point as the counting-point manager
// keeps it and as the multiplayer world state carries it: three floats and
// two int32 (20 bytes), in this order. CountingPointManager::ColorPoint names
// the same type.
//
// A plain value, safe to copy across threads.
#pragma once

#include <glm/vec3.hpp>

#include <cstddef>
#include <cstdint>

namespace SB {
class SerialisationStream;
}

namespace Annotations {

struct ColorPoint {
    glm::vec3 position{0.0f}; // project space
    int32_t color = 0;        // colour id, 0 to 6 (7 is the eraser)
    int32_t uniqueID = 0;     // unique within the experiment; names the record

    bool operator==(const ColorPoint& other) const
    {
        return position == other.position && color == other.color && uniqueID == other.uniqueID;
    }
};

// The encoded size of one point.
constexpr size_t kColorPointSize = 20;

// The encoding (foundation/Serialisation.h).
void SerialiseFields(SB::SerialisationStream& stream, ColorPoint& point);

} // namespace Annotations
