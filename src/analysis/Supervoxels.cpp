/*
 * Clusters the marked voxels of a volume with a local k-means and returns the clusters as numbered
 * labels. The input is first flattened into two arrays, one of normalised intensities and one of
 * mask flags, and later steps read only those. Seeds taken from a grid over the marked bounding
 * box become the centres; each pass then assigns voxels to centres and moves the centres to the
 * mean of their members. Positions and distances are physical, while loops and windows run in
 * voxel indices, so the spacing converts between the two. No step enforces connectivity, so one
 * label may cover separate pieces.
 */
#include "analysis/Supervoxels.h"

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Serves both as a cluster centre and, in the update step, as the running sum of its members,
// which is why both fields must start at zero.
struct Centre {
    glm::vec3 position{0.0f}; // physical
    float intensity = 0.0f;
};

// Channels, bytes per channel and whether samples are floats; false for
// the half-float and invalid types.
bool Layout(Raster::DataType type, int& channels, int& bytes, bool& isFloat)
{
    // The arithmetic relies on the integer types being numbered from 0 in steps of three widths
    // per channel count: value 4 gives 4 / 3 + 1 = 2 channels of 1 << 1 = 2 bytes.
    if (type >= Raster::R8 && type <= Raster::RGBA32) {
        channels = type / 3 + 1;
        bytes = 1 << (type % 3);
        isFloat = false;
        return true;
    }
    if (type >= Raster::RF && type <= Raster::RGBAF) {
        channels = type - Raster::RF + 1;
        bytes = 4;
        isFloat = true;
        return true;
    }
    return false;
}

// Averages the channels after scaling integers to 0 to 1 by their largest value. Floats are taken
// as stored, so their range directly shifts the balance between intensity and distance.
float Sample(const uint8_t* voxel, int channels, int bytes, bool isFloat)
{
    float sum = 0.0f;
    for (int c = 0; c < channels; ++c) {
        const uint8_t* at = voxel + c * bytes;
        if (isFloat) {
            float value;
            // Copying the bytes avoids reading through a pointer that may not be aligned for the
            // type.
            std::memcpy(&value, at, sizeof(value));
            sum += value;
        } else if (bytes == 1) {
            sum += at[0] / 255.0f;
        } else if (bytes == 2) {
            uint16_t value;
            std::memcpy(&value, at, sizeof(value));
            sum += value / 65535.0f;
        } else {
            uint32_t value;
            std::memcpy(&value, at, sizeof(value));
            // The division is done in double because a float cannot hold 4294967295 exactly.
            sum += static_cast<float>(value / 4294967295.0);
        }
    }
    return sum / static_cast<float>(channels);
}

} // namespace

Raster Supervoxels::SLIC(const Raster& image, const Raster& mask, const glm::vec3& spacing, float compactness,
                         int segments, int iterations)
{
    const glm::ivec3 size = image.GetSize();
    int channels = 1, bytes = 1;
    bool isFloat = false;
    // Equal sizes matter because image and mask are walked with the same coordinates.
    if (segments < 1 || mask.GetSize() != size || mask.GetDataType() != Raster::R8 || !image.GetData() ||
        !mask.GetData() || !Layout(image.GetDataType(), channels, bytes, isFloat))
        return Raster();
    // The lower bound keeps later divisions by the step finite when a spacing is zero; a negative
    // spacing counts by its magnitude.
    const glm::vec3 step3 = glm::max(glm::abs(spacing), glm::vec3(1e-6f));
    const size_t count = static_cast<size_t>(size.x) * size.y * size.z;
    // x runs fastest, then y, then z. Widening before the multiplication keeps large volumes from
    // overflowing int.
    const auto index = [&size](int x, int y, int z) {
        return (static_cast<size_t>(z) * size.y + static_cast<size_t>(y)) * size.x + static_cast<size_t>(x);
    };

    // Marked voxels' intensities, and their bounding box.
    std::vector<float> intensity(count, 0.0f);
    std::vector<uint8_t> marked(count, 0);
    size_t markedCount = 0;
    // The box starts inverted, so the first marked voxel sets both corners.
    glm::ivec3 low(std::numeric_limits<int>::max()), high(-1);
    const int voxelBytes = channels * bytes;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y) {
            const uint8_t* in = image.GetScanLinePtr(y, z, true);
            const uint8_t* inMask = mask.GetScanLinePtr(y, z, true);
            for (int x = 0; x < size.x; ++x) {
                if (!inMask[x])
                    continue;
                const size_t i = index(x, y, z);
                marked[i] = 1;
                intensity[i] = Sample(in + static_cast<size_t>(x) * voxelBytes, channels, bytes, isFloat);
                ++markedCount;
                low = glm::min(low, glm::ivec3(x, y, z));
                high = glm::max(high, glm::ivec3(x, y, z));
            }
        }
    if (markedCount == 0)
        return Raster();

    // Grid step: a cube of the physical volume one segment gets.
    const float voxelVolume = step3.x * step3.y * step3.z;
    // With 8000 marked voxels of unit volume and 8 segments, each gets a volume of 1000 and the
    // step is 10.
    const float gridStep = std::cbrt(static_cast<float>(markedCount) * voxelVolume / static_cast<float>(segments));
    // A step of 10 with spacing (1, 1, 5) gives a cell of 10 x 10 x 2 voxels. At least 1 per axis
    // is needed, or the seeding loops would not advance.
    const glm::ivec3 cell = glm::max(glm::ivec3(glm::round(glm::vec3(gridStep) / step3)), glm::ivec3(1));

    std::vector<Centre> centres;
    for (int cz = low.z; cz <= high.z; cz += cell.z)
        for (int cy = low.y; cy <= high.y; cy += cell.y)
            for (int cx = low.x; cx <= high.x; cx += cell.x) {
                // For a cell of 10 voxels starting at 0 the middle is 4.5, halfway between voxels
                // 4 and 5.
                const glm::vec3 middle = glm::vec3(cx, cy, cz) + glm::vec3(cell - 1) * 0.5f;
                float best = std::numeric_limits<float>::max();
                glm::ivec3 seed(-1);
                const glm::ivec3 end = glm::min(glm::ivec3(cx, cy, cz) + cell, high + 1);
                for (int z = cz; z < end.z; ++z)
                    for (int y = cy; y < end.y; ++y)
                        for (int x = cx; x < end.x; ++x) {
                            if (!marked[index(x, y, z)])
                                continue;
                            const glm::vec3 d = (glm::vec3(x, y, z) - middle) * step3;
                            const float distance = glm::dot(d, d);
                            if (distance < best) {
                                best = distance;
                                seed = glm::ivec3(x, y, z);
                            }
                        }
                // A cell without marked voxels gives no seed, so the number of centres can differ
                // from the requested segments.
                if (seed.x >= 0)
                    centres.push_back({glm::vec3(seed) * step3, intensity[index(seed.x, seed.y, seed.z)]});
            }

    // Costs stay squared, since only their order counts. With compactness 0.1 and a step of 10 the
    // weight is 0.0001, so a distance of 10 costs as much as an intensity difference of 0.1.
    const float spatialWeight = compactness * compactness / std::max(gridStep * gridStep, 1e-12f);
    std::vector<int32_t> label(count, -1);
    std::vector<float> distance(count);
    const glm::ivec3 reach = glm::ivec3(glm::ceil(glm::vec3(2.0f * gridStep) / step3));
    const auto cost = [&](const Centre& centre, int x, int y, int z) {
        const glm::vec3 d = glm::vec3(x, y, z) * step3 - centre.position;
        const float di = intensity[index(x, y, z)] - centre.intensity;
        return di * di + glm::dot(d, d) * spatialWeight;
    };
    // At least one pass runs even for a count of zero or less, because the result is built from
    // its labels.
    for (int iteration = 0; iteration < std::max(iterations, 1); ++iteration) {
        // Costs from the previous pass belong to centres that have since moved and would wrongly
        // beat the new ones.
        std::fill(distance.begin(), distance.end(), std::numeric_limits<float>::max());
        std::fill(label.begin(), label.end(), -1);
        for (size_t k = 0; k < centres.size(); ++k) {
            const glm::ivec3 at = glm::ivec3(glm::round(centres[k].position / step3));
            // Clipping to the marked box also keeps every index inside the arrays.
            const glm::ivec3 from = glm::max(at - reach, low), to = glm::min(at + reach, high);
            for (int z = from.z; z <= to.z; ++z)
                for (int y = from.y; y <= to.y; ++y)
                    for (int x = from.x; x <= to.x; ++x) {
                        const size_t i = index(x, y, z);
                        if (!marked[i])
                            continue;
                        const float d = cost(centres[k], x, y, z);
                        // On equal costs the centre with the lower index keeps the voxel.
                        if (d < distance[i]) {
                            distance[i] = d;
                            label[i] = static_cast<int32_t>(k);
                        }
                    }
        }
        std::vector<Centre> sums(centres.size());
        std::vector<size_t> members(centres.size(), 0);
        for (int z = low.z; z <= high.z; ++z)
            for (int y = low.y; y <= high.y; ++y)
                for (int x = low.x; x <= high.x; ++x) {
                    const size_t i = index(x, y, z);
                    if (!marked[i])
                        continue;
                    if (label[i] < 0) {
                        // Beyond every window: the nearest centre by the same cost.
                        float best = std::numeric_limits<float>::max();
                        for (size_t k = 0; k < centres.size(); ++k) {
                            const float d = cost(centres[k], x, y, z);
                            if (d < best) {
                                best = d;
                                label[i] = static_cast<int32_t>(k);
                            }
                        }
                    }
                    Centre& sum = sums[static_cast<size_t>(label[i])];
                    sum.position += glm::vec3(x, y, z) * step3;
                    sum.intensity += intensity[i];
                    ++members[static_cast<size_t>(label[i])];
                }
        // A centre that won no voxels stays where it was, which avoids dividing by zero and lets
        // it compete again in the next pass.
        for (size_t k = 0; k < centres.size(); ++k)
            if (members[k] > 0)
                centres[k] = {sums[k].position / static_cast<float>(members[k]),
                              sums[k].intensity / static_cast<float>(members[k])};
    }

    // Labels numbered 1, 2, ... in the order the segments are first met.
    std::vector<uint16_t> number(centres.size(), 0);
    uint16_t next = 0;
    Raster result = Raster::ConstructEmpty(Raster::R16, size);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y) {
            auto* out = reinterpret_cast<uint16_t*>(result.GetScanLinePtr(y, z, true));
            for (int x = 0; x < size.x; ++x) {
                const int32_t k = label[index(x, y, z)];
                if (k < 0)
                    continue;
                // A reference, so the number given at the first meeting is kept for later voxels:
                // centres met as 5, 2, 5 are written as 1, 2, 1. Centres without voxels use up no
                // number.
                uint16_t& n = number[static_cast<size_t>(k)];
                // The limit stops the counter at 65535 instead of wrapping round; segments first
                // met after that keep 0.
                if (n == 0 && next < std::numeric_limits<uint16_t>::max())
                    n = ++next;
                out[x] = n;
            }
        }
    return result;
}
