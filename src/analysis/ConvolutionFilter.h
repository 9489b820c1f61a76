// ConvolutionFilter: the first GPU stage of automatic counting. Reads a
// region of a block texture on one channel and writes an 8-bit smoothed
// foreground field of the region ("Convolution.cs"): the mean of the
// channel over a kernel-sized box around each voxel, kept where it reaches
// the threshold and 0 elsewhere. Run returns the field downloaded; the
// output texture keeps it for the distance-field filter.
//
// Per tile: SetRegion, SetInput, SetOutput, Run; ReleaseTextures lets go of
// both textures.
//
// Thread safety: the thread that owns the GL context; not shared.
#pragma once

#include "analysis/IFilter.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <memory>

class VolumeTexture;

class ConvolutionFilter : public IFilter {
public:
    ConvolutionFilter(const glm::vec3& voxelSize, float threshold) : IFilter(voxelSize, threshold) {}

    // The kernel in full-resolution voxels, per axis.
    void SetKernelSize(const glm::vec3& kernelSize) { m_kernelSize = kernelSize; }
    void SetChannel(int32_t channel) { m_channel = channel; }
    // The region's first voxel in the input texture, its size (the result's)
    // and the full-resolution voxels per input-texture voxel.
    void SetRegion(const glm::ivec3& inputOffset, const glm::ivec3& resultSize, const glm::vec3& scale);
    // Not owned: it must outlive the next Run or ReleaseTextures.
    void SetInput(VolumeTexture& input) { m_input = &input; }
    void SetOutput(std::shared_ptr<VolumeTexture> output) { m_output = std::move(output); }
    void ReleaseTextures();

    // The R8 field of the result size; the output texture holds it too.
    std::shared_ptr<Raster> Run() override;

    // The kernel in input-texture voxels, as the program gets it: the
    // kernel (at least one texture voxel) divided by the scale, truncated.
    static glm::ivec3 KernelInTexels(const glm::vec3& kernelSize, const glm::vec3& scale);

    const std::shared_ptr<VolumeTexture>& GetOutput() const { return m_output; }

private:
    glm::vec3 m_kernelSize{1.0f};
    glm::vec3 m_scale{1.0f};
    glm::ivec3 m_resultSize{0};
    glm::ivec3 m_inputOffset{0};
    int32_t m_channel = 0;
    VolumeTexture* m_input = nullptr;
    std::shared_ptr<VolumeTexture> m_output;
};
