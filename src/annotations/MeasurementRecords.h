// The measurements of a project as the measuring tool manager keeps them and
// as the multiplayer world state carries them: distance measurements (lists
// of anchors whose segment lengths add up) and angle measurements.
// MeasuringToolManager::Anchor, ::AngleAnchor and its list names are the same
// types. Kept apart from the manager so that code which only passes the lists
// on (the multiplayer client) needs no more than this.
//
// Plain values, safe to copy across threads.
#pragma once

#include <glm/vec3.hpp>

#include <vector>

namespace SB {
class SerialisationStream;
}

namespace Annotations {

// One point of a distance measurement (five floats in every encoding).
struct MeasurementAnchor {
    glm::vec3 position{0.0f};
    float segmentLength = 0.0f; // from the previous anchor; 0 for the first
    float totalLength = 0.0f;   // running sum up to and including this anchor
};

// One angle measurement (ten floats).
struct AngleAnchor {
    glm::vec3 position{0.0f}; // the vertex
    glm::vec3 ref1{0.0f};     // the first click
    glm::vec3 ref2{0.0f};     // the third click
    float angle = 0.0f;       // degrees
};

using Measurement = std::vector<MeasurementAnchor>;
using MeasurementList = std::vector<Measurement>;
using AngleList = std::vector<AngleAnchor>;

// The binary encodings (foundation/Serialisation.h), for the database and
// the session.
void SerialiseFields(SB::SerialisationStream& stream, MeasurementAnchor& anchor);
void SerialiseFields(SB::SerialisationStream& stream, AngleAnchor& angle);

} // namespace Annotations
