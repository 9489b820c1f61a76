// MaskPointInjection: burns points into a dense renderer's current mask on
// the GPU with the compute program "Inject.cs": the mask is replaced by a
// cleared one, and the texel under each point is set to kInjectedMaskValue.
// The counting points use it to show and save their points as a mask.
//
// Ownership: the renderer stays its owner's; the storage buffer that carries
// the points lives only for the one call.
//
// Thread safety: the thread that owns the GL context.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <vector>

class DenseVoxelRenderer;

namespace MaskPointInjection {

// The value a point leaves in its texel: the whole 16-bit range.
constexpr uint16_t kInjectedMaskValue = 65535;
// Points per row and per layer of the invocation grid.
constexpr uint32_t kGridRow = 512;

// The invocation grid of `count` points: x takes up to 512, then y, then z,
// each further axis the rows still needed: 300 points give (300, 1, 1), 1000
// give (512, 2, 1), none (0, 1, 1).
glm::uvec3 InvocationGrid(uint64_t count);

// Clears the renderer's mask (ResetMask(false)) and marks the texel of each
// of `points`, which `texelFromPosition` takes to continuous texel
// coordinates (texel i spans [i, i + 1)); points outside the mask leave no
// mark. Dispatches 4 x 4 x 4 work groups over InvocationGrid, then makes the
// writes visible to texture reads.
void InjectPoints(DenseVoxelRenderer& renderer, const std::vector<glm::vec3>& points,
                  const glm::mat4& texelFromPosition);

} // namespace MaskPointInjection
