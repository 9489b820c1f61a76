// Collision::CollisionAABB and Collision::QuantizedAABB: the axis-aligned boxes
// stored in the collision trees, as centre and half-size (extents) because the
// overlap tests of the colliders work on exactly those two vectors.
//
// Plain values: copied freely, safe to read from any thread.
#pragma once

#include <glm/vec3.hpp>

#include <cstdint>

namespace Collision {

// A box of float coordinates; minimum = center - extents, maximum = center + extents.
struct CollisionAABB {
    glm::vec3 center{0.0f};
    glm::vec3 extents{0.0f};  // half the box's size per axis

    glm::vec3 GetMin() const { return center - extents; }
    glm::vec3 GetMax() const { return center + extents; }
    void SetMinMax(const glm::vec3& min, const glm::vec3& max) {
        center = (max + min) * 0.5f;
        extents = (max - min) * 0.5f;
    }
};

// A box in six 16-bit integers; a quantized tree turns it back into floats by
// multiplying with its centre and extents coefficients axis by axis (Dequantize).
struct QuantizedAABB {
    int16_t center[3] = {0, 0, 0};
    uint16_t extents[3] = {0, 0, 0};
};

inline CollisionAABB Dequantize(const QuantizedAABB& box, const glm::vec3& centerCoeff,
                                const glm::vec3& extentsCoeff) {
    CollisionAABB out;
    for (int axis = 0; axis < 3; ++axis) {
        out.center[axis] = float(box.center[axis]) * centerCoeff[axis];
        out.extents[axis] = float(box.extents[axis]) * extentsCoeff[axis];
    }
    return out;
}

} // namespace Collision
