// MaskStroke: one mask-painting operation as the users of a shared session
// send it to each other and replay it into their local ROI mask: a vec4, a
// uint32 and a column-major mat4, 84 bytes back to back. The ROI tool puts
// the brush centre and radius into the vec4, the erase flags and mask id into
// the uint32 (a mask deletion is the code 1024 plus the id's low 8 bits) and
// the cube orientation with the brush type in its last element into the mat4.
//
// A list of strokes travels in the world state's slot 17. Its count comes
// from another user: reading refuses a count whose strokes the bytes left
// cannot hold (84 bytes each), with a logged error, and leaves the list as it
// was.
//
// A plain value, safe to copy across threads.
#pragma once

#include "foundation/Serialisation.h"

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include <cstddef>
#include <cstdint>

struct MaskStroke {
    glm::vec4 positionAndRadius{0.0f};
    uint32_t flags = 0;
    glm::mat4 rotation{1.0f};

    bool operator==(const MaskStroke& other) const
    {
        return positionAndRadius == other.positionAndRadius && flags == other.flags && rotation == other.rotation;
    }
};

// The encoded size of one stroke.
constexpr size_t kMaskStrokeSize = 84;

namespace SB {

// Four floats, one uint32, sixteen floats. The minimum size makes a list's
// count checked against 84 bytes per stroke before anything is allocated.
template <>
struct Serialiser<MaskStroke> {
    static constexpr size_t kMinEncodedSize = kMaskStrokeSize;
    static void Write(SerialisationStream& stream, const MaskStroke& value);
    static void Read(SerialisationStream& stream, MaskStroke& value);
};

} // namespace SB
