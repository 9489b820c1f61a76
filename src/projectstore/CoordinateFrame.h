// ProjectIO::CoordinateFrame: one convention for giving points of a volume
// (measured from its centre or from its corner, in voxels or in physical
// units) together with the voxel size and the volume's extent, and the
// conversions of points and lengths between that convention and any other.
//
// A plain copyable value with no shared state; a frame is safe to use from
// several threads as long as none of them changes it.
#pragma once

#include <glm/vec3.hpp>

#include <cstdint>

namespace ProjectIO {

class CoordinateFrame {
public:
    // Origin modes.
    static constexpr int32_t kOriginCentre = 0;
    static constexpr int32_t kOriginCorner = 1; // the origin of voxel indices
    // Units.
    static constexpr int32_t kUnitsVoxels = 0;
    static constexpr int32_t kUnitsPhysical = 1; // voxels times the voxel size

    // Centre origin, physical units, voxel size (1, 1, 1), extent 0.
    CoordinateFrame() = default;
    // Centre origin, physical units. `extent` is the volume's size in voxels.
    CoordinateFrame(const glm::vec3 voxelSize, const glm::vec3 extent);

    // The frame a project's annotation files are in unless a caller sets
    // another: physical units measured from the corner of the volume that
    // `extent` voxels span, the origin of voxel indices.
    static CoordinateFrame FromCorner(const glm::vec3 voxelSize, const glm::vec3 extent);

    // Values other than 0 and 1 are kept; such an origin never shifts and
    // such units never scale.
    void SetOrigin(int32_t origin) { m_origin = origin; }
    void SetUnits(int32_t units) { m_units = units; }

    int32_t GetOrigin() const { return m_origin; }
    int32_t GetUnits() const { return m_units; }
    const glm::vec3& GetVoxelSize() const { return m_voxelSize; }
    const glm::vec3& GetExtent() const { return m_extent; }

    // `p` is given with (origin, units); the result is in this frame.
    glm::vec3 ToCustomFrame(const glm::vec3 p, int32_t origin, int32_t units) const;
    // `p` is given in this frame; the result is with (origin, units).
    glm::vec3 FromCustomFrame(const glm::vec3 p, int32_t origin, int32_t units) const;
    // Lengths (distances, radii): only the units matter. Anisotropic voxels
    // are scaled by their mean size.
    float ToCustomFrame(float length, int32_t units) const;
    float FromCustomFrame(float length, int32_t units) const;

    bool operator==(const CoordinateFrame& other) const
    {
        return m_origin == other.m_origin && m_units == other.m_units && m_voxelSize == other.m_voxelSize &&
               m_extent == other.m_extent;
    }
    bool operator!=(const CoordinateFrame& other) const { return !(*this == other); }

private:
    int32_t m_origin = kOriginCentre;
    int32_t m_units = kUnitsPhysical;
    glm::vec3 m_voxelSize{1.0f, 1.0f, 1.0f};
    glm::vec3 m_extent{0.0f, 0.0f, 0.0f};
};

} // namespace ProjectIO
