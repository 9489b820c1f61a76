#include "annotations/detail/FilePoints.h"

#include <cmath>
#include <limits>

namespace Annotations::detail {

namespace {

using ProjectIO::CoordinateFrame;

// Float rounding in the conversions moves a point by a few units in the last
// place at most; the search gives up well beyond that.
constexpr int kMaxSteps = 64;

float Exported(const CoordinateFrame& frame, float stored, const glm::vec3& voxelSize, int axis)
{
    glm::vec3 s(0.0f);
    s[axis] = stored;
    return ToFilePoint(frame, s * voxelSize)[axis];
}

// The stored float nearest `start` whose export on `axis` is `target`, or the
// one whose export comes closest. The export grows with the stored value,
// since the voxel size and the frame's scale are positive.
float MatchExport(const CoordinateFrame& frame, float start, float target, const glm::vec3& voxelSize, int axis)
{
    float best = start;
    float bestExport = Exported(frame, start, voxelSize, axis);
    if (bestExport == target)
        return best;
    const float towards = bestExport < target ? std::numeric_limits<float>::infinity()
                                              : -std::numeric_limits<float>::infinity();
    float s = start;
    for (int step = 0; step < kMaxSteps; ++step) {
        s = std::nextafter(s, towards);
        const float e = Exported(frame, s, voxelSize, axis);
        if (!std::isfinite(e))
            break;
        if (std::fabs(e - target) < std::fabs(bestExport - target)) {
            best = s;
            bestExport = e;
        }
        if (e == target || (towards > 0.0f) != (e < target))
            break;
    }
    return best;
}

bool UsableScale(float size)
{
    return std::isfinite(size) && size > 0.0f;
}

} // namespace

glm::vec3 ToFilePoint(const CoordinateFrame& frame, const glm::vec3& position)
{
    return frame.ToCustomFrame(position, CoordinateFrame::kOriginCentre, CoordinateFrame::kUnitsPhysical);
}

glm::vec3 StoredFromFilePoint(const CoordinateFrame& frame, const glm::vec3& filePoint, const glm::vec3& voxelSize)
{
    const glm::vec3 physical =
        frame.FromCustomFrame(filePoint, CoordinateFrame::kOriginCentre, CoordinateFrame::kUnitsPhysical);
    glm::vec3 stored = physical / voxelSize;
    const glm::vec3& frameSize = frame.GetVoxelSize();
    for (int axis = 0; axis < 3; ++axis) {
        if (!std::isfinite(filePoint[axis]) || !std::isfinite(stored[axis]) || !UsableScale(voxelSize[axis]) ||
            !UsableScale(frameSize[axis]))
            continue;
        stored[axis] = MatchExport(frame, stored[axis], filePoint[axis], voxelSize, axis);
    }
    return stored;
}

glm::vec3 ProjectFromFilePoint(const CoordinateFrame& frame, const glm::vec3& filePoint, const glm::vec3& voxelSize)
{
    return StoredFromFilePoint(frame, filePoint, voxelSize) * voxelSize;
}

} // namespace Annotations::detail
