// The values of the key-frame tracks: a span of time ({start, hold}), the
// sixteen-float pose record of a camera key frame (also the working record
// through which the world-state track blends its transforms), and the key
// frames of both tracks with the stored form of the camera's.
//
// Plain values; safe on any thread.
#pragma once

#include "statesync/WorldState.h"

#include "foundation/Serialisation.h"

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <map>

// A key frame's start and hold in ms; (-1, -1) when none was found.
struct KeyFrameSpan {
    int time = -1;
    int hold = -1;

    bool IsFound() const { return !(time == -1 && hold == -1); }
    bool operator==(const KeyFrameSpan& other) const { return time == other.time && hold == other.hold; }
};

// Position, rotation and uniform scale, twice; the camera track fills the
// second triple with the identity and carries it through blending and
// storage without applying it.
struct KeyFrameTransform {
    glm::vec3 position{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f}; // (w, x, y, z): the identity
    float scale = 1.0f;
    glm::vec3 secondPosition{0.0f};
    glm::quat secondRotation{1.0f, 0.0f, 0.0f, 0.0f};
    float secondScale = 1.0f;

    // Position the fourth column, scale the length of the first column (all
    // four components), rotation the quaternion of the upper 3 x 3 divided
    // by that scale. The second triple stays the identity.
    static KeyFrameTransform Decompose(const glm::mat4& matrix);
    // translation(position) * rotation, times scale(scale) when `withScale`.
    glm::mat4 Compose(bool withScale) const;
};

// The stored order: position, rotation (x, y, z, w), scale, then the same of
// the second triple; 64 bytes.
void SerialiseFields(SB::SerialisationStream& stream, KeyFrameTransform& value);

// Position and scale linearly, rotations along the shorter arc, all by `s`.
KeyFrameTransform InterpolateKeyFrameTransform(const KeyFrameTransform& from, const KeyFrameTransform& to, float s);

struct CameraKeyFrame {
    KeyFrameTransform value;
    int hold = 0;
};

// The value, then the hold (the time is the map's key).
void SerialiseFields(SB::SerialisationStream& stream, CameraKeyFrame& frame);

struct WorldStateKeyFrame {
    StateSync::WorldState state;
    int hold = 0;
};

using CameraKeyFrames = std::map<int, CameraKeyFrame>;
using WorldStateKeyFrames = std::map<int, WorldStateKeyFrame>;
