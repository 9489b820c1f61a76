// Private helpers of the skeleton exchange files: a vertex from the
// skeleton's own frame (physical units about the volume's centre) into the
// frame a file is written in, and a point of such a file back into the
// voxel units the database keeps.
//
// The way back is the exact inverse of the way out: it goes through the
// same frame into physical units and divides by the project's own voxel
// size (the one loading multiplies by), and it settles every value on the
// one the export computes back into the file's number. A file the engine
// wrote thus imports to the points it was written from, and exporting the
// import gives the same numbers again.
#pragma once

#include "skeletons/detail/SkeletonStore.h"

#include "projectstore/CoordinateFrame.h"
#include "projectstore/SWCGraph.h"

#include <glm/vec3.hpp>

#include <cmath>
#include <limits>
#include <utility>

namespace Skeletons::detail {

struct FramePoint {
    glm::vec3 position;
    float radius;
};

// From the skeleton's own frame into the caller's.
inline FramePoint ToFrame(const ProjectIO::CoordinateFrame& frame, const SWCP::Vertex& vertex)
{
    glm::vec3 p(static_cast<float>(vertex.x), static_cast<float>(vertex.y), static_cast<float>(vertex.z));
    return {frame.ToCustomFrame(p, ProjectIO::CoordinateFrame::kOriginCentre, ProjectIO::CoordinateFrame::kUnitsPhysical),
            frame.ToCustomFrame(vertex.radius, ProjectIO::CoordinateFrame::kUnitsPhysical)};
}

// The value next to `start` (up to a few steps either way) that `forward`
// turns into `target`; `start` itself when none does.
template <typename T, typename Forward>
T Settle(T start, decltype(std::declval<Forward>()(start)) target, Forward forward)
{
    if (!std::isfinite(start) || forward(start) == target)
        return start;
    T up = start, down = start;
    for (int step = 0; step < 4; ++step) {
        up = std::nextafter(up, std::numeric_limits<T>::infinity());
        if (forward(up) == target)
            return up;
        down = std::nextafter(down, -std::numeric_limits<T>::infinity());
        if (forward(down) == target)
            return down;
    }
    return start;
}

struct StoredPoint {
    double x, y, z;
    float radius;
};

// A point and radius of a file written in `frame` as the database keeps
// them, for a project of voxel size `voxel` (ReadVoxelSize).
inline StoredPoint FromFrame(const ProjectIO::CoordinateFrame& frame, const glm::vec3& voxel, const glm::vec3& file,
                             float fileRadius)
{
    using ProjectIO::CoordinateFrame;
    const glm::vec3 guess =
        frame.FromCustomFrame(file, CoordinateFrame::kOriginCentre, CoordinateFrame::kUnitsPhysical);
    double stored[3];
    for (int axis = 0; axis < 3; ++axis) {
        // The axes convert apart from each other.
        const float physical = Settle(guess[axis], file[axis], [&](float candidate) {
            glm::vec3 p = guess;
            p[axis] = candidate;
            return frame.ToCustomFrame(p, CoordinateFrame::kOriginCentre, CoordinateFrame::kUnitsPhysical)[axis];
        });
        // Loading multiplies the stored value by the voxel size and the
        // export narrows the product to float.
        const double size = static_cast<double>(voxel[axis]);
        stored[axis] = Settle(static_cast<double>(physical) / size, physical,
                              [size](double s) { return static_cast<float>(s * size); });
    }

    const float physicalRadius =
        Settle(frame.FromCustomFrame(fileRadius, CoordinateFrame::kUnitsPhysical), fileRadius,
               [&](float r) { return frame.ToCustomFrame(r, CoordinateFrame::kUnitsPhysical); });
    const float mean = MeanVoxelSize(voxel);
    const float radius = Settle(physicalRadius / mean, physicalRadius, [mean](float r) { return r * mean; });
    return {stored[0], stored[1], stored[2], radius};
}

} // namespace Skeletons::detail
