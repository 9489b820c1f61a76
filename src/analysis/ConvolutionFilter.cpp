/*
 * Runs one convolution pass over a region of the input texture and downloads the result. The
 * setters only store state; Run turns it into uniforms, so kernel, channel, region and both
 * textures must be in place before it is called.
 */
#include "analysis/ConvolutionFilter.h"

#include "analysis/ComputePass.h"
#include "render/Compute.h"
#include "render/Shader.h"
#include "volumerender/VolumeTexture.h"

#include <glm/common.hpp>

void ConvolutionFilter::SetRegion(const glm::ivec3& inputOffset, const glm::ivec3& resultSize,
                                  const glm::vec3& scale)
{
    m_inputOffset = inputOffset;
    m_resultSize = resultSize;
    m_scale = scale;
}

void ConvolutionFilter::ReleaseTextures()
{
    // The input is borrowed, so only the pointer is dropped; the output lives on if someone else
    // shares it.
    m_input = nullptr;
    m_output.reset();
}

glm::ivec3 ConvolutionFilter::KernelInTexels(const glm::vec3& kernelSize, const glm::vec3& scale)
{
    // A kernel of 10 at scale 4 gives 2 texels; at scale 16 it gives 1, never 0.
    return glm::ivec3(glm::max(kernelSize, scale) / scale);
}

std::shared_ptr<Raster> ConvolutionFilter::Run()
{
    // Created before the check, so callers get a raster of the result size even without textures.
    auto raster = std::make_shared<Raster>(Raster::ConstructEmpty(Raster::R8, m_resultSize));
    if (!m_input || !m_output)
        return raster;
    const glm::ivec3 inputSize = m_input->GetSize();
    // Must precede the dispatch, or it would overwrite what the pass stored.
    m_output->Upload(*raster);

    SB::Compute::BindImage(1, m_output->GetTextureID(), SB::Compute::ImageAccess::WriteOnly,
                           SB::Compute::ImageFormat::R8);
    m_input->Bind(ComputePass::kSampledUnit);
    if (SB::Shader* shader = ComputePass::UseProgram("Convolution.cs")) {
        ComputePass::SetUniform(*shader, "u_kernelSize", KernelInTexels(m_kernelSize, m_scale));
        ComputePass::SetUniform(*shader, "u_resultSize", m_resultSize);
        ComputePass::SetUniform(*shader, "u_inputSize", inputSize);
        ComputePass::SetUniform(*shader, "u_min", m_inputOffset);
        ComputePass::SetUniform(*shader, "u_channel", static_cast<int>(m_channel));
        ComputePass::SetUniform(*shader, "u_threshold", m_threshold);
        ComputePass::SetUniform(*shader, "u_voxels", ComputePass::kSampledUnit);
        ComputePass::DispatchOver(m_resultSize);
    }
    m_input->Unbind();

    m_output->Read(*raster);
    return raster;
}
