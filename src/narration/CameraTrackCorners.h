// The eight corners of the cube from -1 to 1 on each axis, x changing
// fastest, then y, then z: the control points around which a camera track's
// key frames are evaluated.
//
// Constants; safe on any thread.
#pragma once

#include <array>

namespace Narration {

inline constexpr std::array<std::array<float, 3>, 8> kCameraTrackCubeCorners = {{
    {-1.0f, -1.0f, -1.0f},
    {1.0f, -1.0f, -1.0f},
    {-1.0f, 1.0f, -1.0f},
    {1.0f, 1.0f, -1.0f},
    {-1.0f, -1.0f, 1.0f},
    {1.0f, -1.0f, 1.0f},
    {-1.0f, 1.0f, 1.0f},
    {1.0f, 1.0f, 1.0f},
}};

} // namespace Narration
