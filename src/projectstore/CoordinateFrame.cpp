/*
 * Converts points and lengths between measuring conventions by comparing this frame's origin and
 * units with the ones passed in. Points take a scale per axis and a shift of half the extent;
 * lengths take only the mean voxel size. The extent counts voxels, so the half-extent shift is
 * made in voxel space or multiplied by the voxel size first. The reverse point conversion swaps
 * the two conventions and reuses the forward one.
 */
#include "projectstore/CoordinateFrame.h"

namespace ProjectIO {

namespace {

// The float nearest one third: lengths are scaled by the mean voxel size
// multiplied out, so that stored results stay bit-identical.
constexpr float kOneThird = 0.33333334f;

} // namespace

CoordinateFrame::CoordinateFrame(const glm::vec3 voxelSize, const glm::vec3 extent)
    : m_voxelSize(voxelSize), m_extent(extent)
{
}

CoordinateFrame CoordinateFrame::FromCorner(const glm::vec3 voxelSize, const glm::vec3 extent)
{
    CoordinateFrame frame(voxelSize, extent);
    frame.m_origin = kOriginCorner;
    return frame;
}

glm::vec3 CoordinateFrame::ToCustomFrame(const glm::vec3 p, int32_t origin, int32_t units) const
{
    const glm::vec3 half = m_extent * 0.5f;
    const bool centreFromCorner = m_origin == kOriginCentre && origin == kOriginCorner;
    const bool cornerFromCentre = m_origin == kOriginCorner && origin == kOriginCentre;

    if (m_units == kUnitsVoxels && units == kUnitsPhysical) {
        // Dividing first brings p into voxels, the unit of half. With voxel size 2 and extent 10,
        // a corner-based 12 becomes 6, then 6 - 5 = 1 from the centre.
        const glm::vec3 q = p / m_voxelSize;
        if (centreFromCorner)
            return q - half;
        if (cornerFromCentre)
            return q + half;
        return q;
    }
    if (m_units == kUnitsPhysical && units == kUnitsVoxels) {
        // Shift in voxels, then scale.
        glm::vec3 q = p;
        if (centreFromCorner)
            q = p - half;
        else if (cornerFromCentre)
            q = p + half;
        return q * m_voxelSize;
    }

    if (m_origin == origin)
        return p;
    const glm::vec3 scale = m_units == kUnitsPhysical ? m_voxelSize : glm::vec3(1.0f);
    if (centreFromCorner)
        return p - half * scale;
    if (cornerFromCentre)
        return p + half * scale;
    return p;
}

glm::vec3 CoordinateFrame::FromCustomFrame(const glm::vec3 p, int32_t origin, int32_t units) const
{
    CoordinateFrame other = *this;
    other.m_origin = origin;
    other.m_units = units;
    return other.ToCustomFrame(p, m_origin, m_units);
}

float CoordinateFrame::ToCustomFrame(float length, int32_t units) const
{
    const float sum = (m_voxelSize.x + m_voxelSize.y) + m_voxelSize.z;
    if (m_units == kUnitsPhysical && units == kUnitsVoxels)
        return (sum * kOneThird) * length;
    if (m_units == kUnitsVoxels && units == kUnitsPhysical)
        return length * (3.0f / sum);
    return length;
}

float CoordinateFrame::FromCustomFrame(float length, int32_t units) const
{
    // Anisotropic sizes make this an approximation: voxel sizes 1, 1 and 4 have a mean near 2, so
    // 5 voxels become about 10 physical units whatever the direction.
    const float mean = ((m_voxelSize.x + m_voxelSize.y) + m_voxelSize.z) * kOneThird;
    if (units == kUnitsPhysical && m_units == kUnitsVoxels)
        return mean * length;
    if (units == kUnitsVoxels && m_units == kUnitsPhysical)
        return length / mean;
    return length;
}

} // namespace ProjectIO
