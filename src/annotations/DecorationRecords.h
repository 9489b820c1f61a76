// Annotations::Arrow and Annotations::Box: the decorations of a project as
// the decorator tool manager keeps them and as the multiplayer world state
// carries them (DecoratorToolManager::Arrow and ::Box name the same types).
// Kept apart from the manager so that code which only passes the lists on
// (the multiplayer client) needs no more than this.
//
// Plain values, safe to copy across threads.
#pragma once

#include <glm/vec4.hpp>

#include <cstdint>
#include <vector>

namespace SB {
class SerialisationStream;
}

namespace Annotations {

// One arrow: a cone from the tip `a` to a third of the way along, then a
// shaft to the tail `b`. Encoded in 88 bytes, in field order, without
// `isSelected`.
struct Arrow {
    glm::vec4 a{0.0f};
    glm::vec4 b{0.0f};
    // Where along the arrow (0 at a, 1 at b) a pointer can select it.
    float threshold_along[2] = {0.0f, 0.0f};
    glm::ivec4 color{0};            // RGBA 0..255
    glm::ivec4 alternativeColor{0}; // while selected
    float length = 0.0f;            // |b - a| over x, y, z
    float aRadius = 0.0f;
    float bRadius = 0.0f;           // the shaft, and the selection distance
    bool isSelected = false;        // until the end of the frame's Update
    int32_t id = 0;                 // names the database record
};

// One wire-frame box. Encoded in 72 bytes, without `isSelected`.
struct Box {
    glm::vec4 min{0.0f};
    glm::vec4 max{0.0f};
    glm::ivec4 color{0};
    glm::ivec4 alternativeColor{0};
    float edgeRadius = 0.0f;
    bool isSelected = false;
    int32_t id = 0;
};

// The lists as the host and the world state carry them: an int32 count,
// then the records.
using ArrowList = std::vector<Arrow>;
using BoxList = std::vector<Box>;

// The binary encodings (88 and 72 bytes), for the database and the session
// (foundation/Serialisation.h).
void SerialiseFields(SB::SerialisationStream& stream, Arrow& arrow);
void SerialiseFields(SB::SerialisationStream& stream, Box& box);

} // namespace Annotations
