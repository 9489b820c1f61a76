/*
 * Runs three compute stages over one field and downloads the result into the raster that Run
 * returns. The input texture is read by the first stage and overwritten by the last, while the
 * flooding in between works on two temporary textures. Their handles are swapped after each pass,
 * so source holds the newest data.
 */
#include "analysis/DistanceFieldFilter.h"

#include "analysis/ComputePass.h"
#include "render/Compute.h"
#include "render/Shader.h"
#include "volumerender/VolumeTexture.h"

#include <utility>

// After this, Run returns null until both inputs are set again.
void DistanceFieldFilter::ReleaseInputs()
{
    m_texture.reset();
    m_raster.reset();
}

// Rounding up keeps a short axis at 1 while longer ones still shrink: 5x2x1 gives 3x1x1, 2x1x1,
// 1x1x1.
std::vector<glm::ivec3> DistanceFieldFilter::FloodingStrides(const glm::ivec3& size)
{
    std::vector<glm::ivec3> strides;
    glm::ivec3 stride = size;
    while (stride.x + stride.y + stride.z > 3) {
        stride = (stride + 1) / 2;
        strides.push_back(stride);
    }
    return strides;
}

std::shared_ptr<Raster> DistanceFieldFilter::Run()
{
    if (!m_texture || !m_raster)
        return m_raster;
    using SB::Compute::ImageAccess;
    using SB::Compute::ImageFormat;
    const glm::ivec3 size = m_raster->GetSize();

    // Pre-pass: the seeds of the flooding.
    auto source = std::make_shared<VolumeTexture>();
    source->Reset();
    source->Upload(Raster::ConstructEmpty(Raster::RGBA8, size));
    SB::Shader* process = ComputePass::UseProgram("ProcessDF.cs");
    if (process) {
        SB::Compute::BindImage(1, m_texture->GetTextureID(), ImageAccess::ReadOnly, ImageFormat::R8);
        SB::Compute::BindImage(2, source->GetTextureID(), ImageAccess::WriteOnly, ImageFormat::RGBA8);
        ComputePass::SetUniform(*process, "u_resultSize", size);
        ComputePass::SetUniform(*process, "u_threshold", m_threshold);
        ComputePass::SetUniform(*process, "u_preProcess", 1);
        ComputePass::DispatchOver(size);
    }

    // Jump flooding, ping-pong between the two textures.
    auto destination = std::make_shared<VolumeTexture>();
    destination->Reset();
    destination->Upload(Raster::ConstructEmpty(Raster::RGBA8, size));
    const std::vector<glm::ivec3> strides = FloodingStrides(size);
    SB::Shader* flood = ComputePass::UseProgram("DistanceField.cs");
    if (flood && !strides.empty()) {
        ComputePass::SetUniform(*flood, "u_resultSize", size);
        ComputePass::SetUniform(*flood, "u_voxelSize", m_voxelSize);
        for (const glm::ivec3& stride : strides) {
            source->Bind(ComputePass::kSampledUnit);
            SB::Compute::BindImage(1, destination->GetTextureID(), ImageAccess::WriteOnly, ImageFormat::RGBA8);
            ComputePass::SetUniform(*flood, "u_neighborStride", stride);
            ComputePass::SetUniform(*flood, "u_voxels", ComputePass::kSampledUnit);
            ComputePass::DispatchOver(size);
            // The texture just written becomes the next pass's input. After the loop the result is
            // in source for odd and even pass counts alike, and with no passes source still holds
            // the seeds.
            std::swap(source, destination);
        }
        destination->Unbind(); // the last one sampled
    }

    // Post-pass: the distances back into the 8-bit field.
    if (process) {
        // The flooding program was made current in between, so this one must be selected again.
        // Its u_threshold persists from the pre-pass, since GL uniforms belong to the program.
        SB::UseProgram(*process);
        SB::Compute::BindImage(1, m_texture->GetTextureID(), ImageAccess::WriteOnly, ImageFormat::R8);
        SB::Compute::BindImage(2, source->GetTextureID(), ImageAccess::ReadOnly, ImageFormat::RGBA8);
        ComputePass::SetUniform(*process, "u_resultSize", size);
        ComputePass::SetUniform(*process, "u_preProcess", 0);
        ComputePass::DispatchOver(size);
    }

    m_texture->Read(*m_raster);
    return m_raster;
}
