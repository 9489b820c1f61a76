// The one conversion from the head-set runtimes' tracking axes (y up) to the
// system's world axes (z up). Every pose a runtime delivers (head, eyes,
// controllers, other tracked devices) goes through it: points map
// (x, y, z) -> (x, -z, y), rotations are premultiplied by the same matrix.
//
// Thread safety: pure functions.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace VRTracking {

// Columns (1, 0, 0, 0), (0, 0, 1, 0), (0, -1, 0, 0), (0, 0, 0, 1).
inline glm::mat4 TrackingToWorldMatrix()
{
    return glm::mat4(1.0f, 0.0f, 0.0f, 0.0f,
                     0.0f, 0.0f, 1.0f, 0.0f,
                     0.0f, -1.0f, 0.0f, 0.0f,
                     0.0f, 0.0f, 0.0f, 1.0f);
}

inline glm::vec3 TrackingToWorldPoint(const glm::vec3& p)
{
    return glm::vec3(p.x, -p.z, p.y);
}

// A runtime rotation (or full pose matrix) in world axes.
inline glm::mat4 TrackingToWorldRotation(const glm::mat4& rotation)
{
    return TrackingToWorldMatrix() * rotation;
}

} // namespace VRTracking
