/*
 * Marks points in a dense renderer's mask with one compute dispatch. The points travel as raw
 * 32-bit words in a temporary storage buffer, and the mask is bound as a write-only image. The
 * point count alone decides the size of the dispatch.
 */
#include "volumerender/MaskPointInjection.h"

#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/detail/ComputeSupport.h"

#include "render/Compute.h"
#include "render/Shader.h"
#include "render/ShaderManager.h"

#include <cstring>

namespace MaskPointInjection {

namespace {

constexpr uint32_t kMaskImageUnit = 2;
constexpr uint32_t kPointsBinding = 3;
constexpr uint32_t kGroupEdge = 4;

} // namespace

glm::uvec3 InvocationGrid(uint64_t count)
{
    glm::uvec3 grid(kGridRow);
    for (int axis = 0; axis < 3; ++axis) {
        if (count <= kGridRow) {
            grid[axis] = static_cast<uint32_t>(count);
            for (int rest = axis + 1; rest < 3; ++rest)
                grid[rest] = 1;
            break;
        }
        // Rounds up to the rows, then layers, still needed: 300000 points give 586 rows, then 2
        // layers, so (512, 512, 2).
        count = (count + kGridRow - 1) / kGridRow;
    }
    return grid;
}

void InjectPoints(DenseVoxelRenderer& renderer, const std::vector<glm::vec3>& points,
                  const glm::mat4& texelFromPosition)
{
    // The reset replaces the mask, so the texture must be fetched after it. It also means a
    // missing shader leaves a cleared mask behind.
    renderer.ResetMask(false);
    const VolumeTexture mask = renderer.GetMaskTexture();
    SB::Shader* shader = ShaderManager::GetInstance().GetComputeShader("Inject.cs");
    if (!shader)
        return;

    ComputeSupport::BindMaskImage(kMaskImageUnit, mask.GetTextureID(), ComputeSupport::ImageAccess::WriteOnly);
    std::vector<uint32_t> words(points.size() * 3);
    if (!points.empty())
        std::memcpy(words.data(), points.data(), words.size() * sizeof(uint32_t));
    static_assert(sizeof(glm::vec3) == 3 * sizeof(uint32_t), "points are packed as three floats");
    ComputeSupport::StorageBuffer buffer;
    buffer.Create(words, kPointsBinding);

    SB::UseProgram(*shader);
    ComputeSupport::SetUint(*shader, "u_pointCount", static_cast<unsigned>(points.size()));
    ComputeSupport::SetMat4(*shader, "u_iTransform", texelFromPosition);
    const glm::uvec3 grid = InvocationGrid(points.size());
    // Rounds up to whole groups: a grid of (512, 2, 1) needs (128, 1, 1) groups, which cover more
    // invocations than there are points. No points give zero groups in x.
    const glm::uvec3 groups = (grid + (kGroupEdge - 1)) / kGroupEdge;
    // Read back by texture transfers and sampled by the volume's drawing.
    SB::Compute::Dispatch(groups, SB::Compute::kImageAccessBarrier | SB::Compute::kTextureUpdateBarrier |
                                      SB::Compute::kTextureFetchBarrier);
    // The points are not needed once the dispatch has read them; the
    // barrier orders the deletion after it.
    buffer.Release();
}

} // namespace MaskPointInjection
