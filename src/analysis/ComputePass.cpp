/*
 * Wraps program lookup, uniforms and dispatch for the counting passes. A pass calls UseProgram
 * first, sets uniforms on the shader it returns, then dispatches, since both later steps act on
 * the current program.
 */
#include "analysis/ComputePass.h"

#include "render/Compute.h"
#include "render/Shader.h"
#include "render/ShaderManager.h"

#include <glm/common.hpp>

namespace ComputePass {

glm::uvec3 GroupCount(const glm::ivec3& size)
{
    // Rounds up so that a partly filled group still runs: 10 voxels take 3 groups. Negative sizes
    // are raised to 0 first, as the result is unsigned.
    return glm::uvec3((glm::max(size, glm::ivec3(0)) + 3) / 4);
}

SB::Shader* UseProgram(const char* name)
{
    SB::Shader* shader = ShaderManager::GetInstance().GetComputeShader(name);
    // Null is handed on to the caller, which must skip its uniforms and dispatch.
    if (shader)
        SB::UseProgram(*shader);
    return shader;
}

void SetUniform(const SB::Shader& shader, std::string_view name, int value)
{
    SB::SetUniform(shader.GetUniform(name), value);
}

void SetUniform(const SB::Shader& shader, std::string_view name, float value)
{
    SB::SetUniform(shader.GetUniform(name), value);
}

void SetUniform(const SB::Shader& shader, std::string_view name, const glm::ivec3& value)
{
    SB::SetUniform(shader.GetUniform(name), value);
}

void SetUniform(const SB::Shader& shader, std::string_view name, const glm::vec3& value)
{
    SB::SetUniform(shader.GetUniform(name), value);
}

void Dispatch(const glm::uvec3& groups)
{
    // Sampling what a previous pass stored needs the fetch bit as well.
    SB::Compute::Dispatch(groups, SB::Compute::kImageAccessBarrier | SB::Compute::kTextureUpdateBarrier |
                                      SB::Compute::kTextureFetchBarrier);
}

void DispatchOver(const glm::ivec3& size)
{
    Dispatch(GroupCount(size));
}

} // namespace ComputePass
