/*
 * Forwards the host's image, mask and settings to Supervoxels::SLIC, while script calls return at
 * once.
 */
#include "app/core/Quorvel.h"

#include "analysis/Supervoxels.h"

namespace Quorvel {

std::string RunPythonScript(const std::string& script, const std::vector<std::string>& arguments)
{
    return std::string();
}

} // namespace Quorvel

Raster SLIC(const Raster& image, const Raster& mask, const std::vector<float>& spacing, float compactness,
            int segments)
{
    glm::vec3 voxelSpacing(1.0f);
    // Axes missing from `spacing` keep 1.0 and extras are ignored: {0.5, 0.7} gives (0.5, 0.7,
    // 1.0).
    for (size_t axis = 0; axis < 3 && axis < spacing.size(); ++axis)
        voxelSpacing[static_cast<int>(axis)] = spacing[axis];
    return Supervoxels::SLIC(image, mask, voxelSpacing, compactness, segments);
}
