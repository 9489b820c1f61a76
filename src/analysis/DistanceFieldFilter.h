// DistanceFieldFilter: the second GPU stage of automatic counting. Turns the
// convolution's 8-bit field, in place, into a distance field that rises
// towards the middle of each object: a pre-pass seeds the background
// ("ProcessDF.cs", u_preProcess 1), jump flooding between two RGBA8 ping-pong
// textures finds each voxel's nearest background voxel ("DistanceField.cs",
// strides halving down to 1), and a post-pass writes the distance back as
// one 8-bit value per voxel ("ProcessDF.cs", u_preProcess 0). Run returns
// the filter's raster holding the downloaded result.
//
// Thread safety: the thread that owns the GL context; not shared.
#pragma once

#include "analysis/IFilter.h"

#include <glm/vec3.hpp>

#include <memory>
#include <vector>

class VolumeTexture;

class DistanceFieldFilter : public IFilter {
public:
    DistanceFieldFilter(const glm::vec3& voxelSize, float threshold) : IFilter(voxelSize, threshold) {}

    // The R8 field that is read and then overwritten.
    void SetInput(std::shared_ptr<VolumeTexture> texture) { m_texture = std::move(texture); }
    // Receives the result; the field's size.
    void SetInputRaster(std::shared_ptr<Raster> raster) { m_raster = std::move(raster); }
    void ReleaseInputs();

    std::shared_ptr<Raster> Run() override;

    // The strides of the flooding passes over a field of `size` voxels:
    // halved (rounding up) from the size until they sum to 3; none when the
    // size sums to 3 or less.
    static std::vector<glm::ivec3> FloodingStrides(const glm::ivec3& size);

private:
    std::shared_ptr<VolumeTexture> m_texture;
    std::shared_ptr<Raster> m_raster;
};
