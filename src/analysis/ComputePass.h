// ComputePass: the conventions the automatic counter's compute passes (the
// GPU filters and the GPU climb) share: programs come from the shader
// manager by file name and are made current only when another program is;
// a sampled 3-D texture sits on texture unit 6 with "u_voxels" = 6; work
// groups cover 4 x 4 x 4 voxels, (n + 3) / 4 per axis for n voxels; every
// pass ends with a barrier for image access and texture update (and texture
// fetches, since later passes sample what earlier ones stored); a uniform
// the program does not have is skipped.
//
// Thread safety: the GL calls run on the thread that owns the context;
// GroupCount is a pure function.
#pragma once

#include <glm/vec3.hpp>

#include <string_view>

namespace SB {
class Shader;
}

namespace ComputePass {

// The texture unit of a pass's sampled input.
constexpr int kSampledUnit = 6;

// (n + 3) / 4 groups per axis for n voxels (none for n <= 0).
glm::uvec3 GroupCount(const glm::ivec3& size);

// The named compute program, made current; null when it cannot be built.
SB::Shader* UseProgram(const char* name);

// Sets a uniform of the current program; nothing when it has none of that
// name. ivec3 goes as three ints, vec3 as three floats.
void SetUniform(const SB::Shader& shader, std::string_view name, int value);
void SetUniform(const SB::Shader& shader, std::string_view name, float value);
void SetUniform(const SB::Shader& shader, std::string_view name, const glm::ivec3& value);
void SetUniform(const SB::Shader& shader, std::string_view name, const glm::vec3& value);

// Dispatches `groups` work groups, then the passes' barrier.
void Dispatch(const glm::uvec3& groups);
// The same over `size` voxels.
void DispatchOver(const glm::ivec3& size);

} // namespace ComputePass
