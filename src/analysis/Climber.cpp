/*
 * Climbs from a grid of seeds to the peaks of a filtered tile and merges the end points into
 * centres. The GPU climb works on what SetInputs stored, while the CPU climb takes its tile as an
 * argument; both return raw end points in project coordinates. The merge has five stages that
 * share one point index: radius search, links, scores, clusters and centres. NextStage separates
 * them and adds a fifth of the progress each time, so adding or removing a stage means changing
 * kStageStep as well.
 */
#include "analysis/Climber.h"

#include "analysis/ComputePass.h"
#include "analysis/KdTree.h"
#include "render/Compute.h"
#include "render/Shader.h"
#include "foundation/ConfigManager.h"
#include "volumerender/VolumeTexture.h"
#include "volumesources/CustomBlocks.h"

#include <glm/common.hpp>
#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <tuple>

namespace {

// Merge progress: each stage is a fifth of the climber's progress.
constexpr float kStageStep = 0.2f;
// The least overlap of two end points' spheres that links them.
constexpr float kLinkOverlap = 0.1f;

uint8_t ValueAt(const Raster& raster, const glm::ivec3& p)
{
    return raster.GetScanLinePtr(p.y, p.z)[p.x];
}

} // namespace

Climber::Climber(const glm::vec3& voxelSize, const glm::vec3& kernelSize)
    : m_voxelSize(voxelSize), m_kernelSize(kernelSize)
{
}

void Climber::SetInputs(std::shared_ptr<VolumeTexture> texture, std::shared_ptr<Raster> raster,
                        const glm::vec3& centre, const glm::vec3& scale)
{
    m_texture = std::move(texture);
    m_raster = std::move(raster);
    m_centre = centre;
    m_scale = scale;
}

// With a kernel of 10, a scale of 4 gives a spacing of 2, and a scale of 16 gives 1, because the
// kernel is first raised to the scale.
glm::ivec3 Climber::Spacing(const glm::vec3& scale) const
{
    return glm::ivec3(glm::max(m_kernelSize, scale) / scale);
}

// At stage 0.4 with 5 of 10 items done the result is 0.5. A stage without items adds nothing,
// which also avoids a division by zero.
float Climber::GetProgress() const
{
    const uint64_t items = m_items.load();
    const float part = items == 0 ? 0.0f : static_cast<float>(m_item.load()) / static_cast<float>(items);
    return m_stage.load() + kStageStep * part;
}

std::vector<glm::vec3> Climber::RunGPU()
{
    return MergePoints(ClimbGPU());
}

std::vector<glm::vec3> Climber::ClimbGPU()
{
    std::vector<glm::vec3> ends;
    if (!m_texture || !m_raster)
        return ends;
    const glm::ivec3 size = m_raster->GetSize();
    const glm::ivec3 spacing = Spacing(m_scale);
    // One result texel per seed: 256 voxels at a spacing of 10 give 25 per axis. A tile smaller
    // than the spacing gives 0 and ends the climb below.
    const glm::ivec3 resultSize = size / spacing;
    if (resultSize.x <= 0 || resultSize.y <= 0 || resultSize.z <= 0)
        return ends;

    Raster result = Raster::ConstructEmpty(Raster::RGBA16, resultSize);
    VolumeTexture target;
    target.Reset();
    target.Upload(result);
    if (SB::Shader* shader = ComputePass::UseProgram("Climber.cs")) {
        m_texture->Bind(ComputePass::kSampledUnit);
        SB::Compute::BindImage(1, target.GetTextureID(), SB::Compute::ImageAccess::WriteOnly,
                               SB::Compute::ImageFormat::RGBA16);
        ComputePass::SetUniform(*shader, "u_voxels", ComputePass::kSampledUnit);
        ComputePass::SetUniform(*shader, "u_resultSize", resultSize);
        ComputePass::SetUniform(*shader, "u_climberSpacingStride", spacing);
        ComputePass::SetUniform(*shader, "u_kernelSize", glm::ivec3(10));
        ComputePass::SetUniform(*shader, "inRasterSize", size);
        ComputePass::SetUniform(*shader, "u_channel", ConfigManager::GetIntVariable("autoCountChn"));
        ComputePass::Dispatch(glm::uvec3(resultSize + 1));
        m_texture->Unbind();
    }
    target.Read(result);

    const glm::ivec3 half = size / 2;
    for (int z = 0; z < resultSize.z; ++z) {
        for (int y = 0; y < resultSize.y; ++y) {
            // Scan lines are addressed in bytes, while a texel here is four 16-bit values.
            const auto* row = reinterpret_cast<const uint16_t*>(result.GetScanLinePtr(y, z));
            for (int x = 0; x < resultSize.x; ++x) {
                const uint16_t* texel = row + 4 * x;
                // A zero in the fourth value marks a seed that yields no end point.
                if (texel[3] == 0)
                    continue;
                const glm::vec3 end(texel[0], texel[1], texel[2]);
                // Tile voxels become project coordinates: voxel 138 of 256 at scale 2 and voxel
                // size 0.5 lies (138 - 128) x 2 x 0.5 = 10 from the tile's centre.
                ends.push_back((end - glm::vec3(half)) * m_scale * m_voxelSize + m_centre);
            }
        }
    }
    return ends;
}

std::vector<glm::vec3> Climber::ClimbCPU(const Raster& tile, const glm::vec3& centre, const glm::vec3& scale) const
{
    std::vector<glm::vec3> ends;
    const glm::ivec3 size = tile.GetSize();
    // A spacing of 0 would keep the seed loops from advancing.
    const glm::ivec3 spacing = glm::max(Spacing(scale), glm::ivec3(1));
    for (int sx = 0; sx < size.x; sx += spacing.x) {
        for (int sy = 0; sy < size.y; sy += spacing.y) {
            for (int sz = 0; sz < size.z; sz += spacing.z) {
                glm::ivec3 p(sx, sy, sz);
                glm::ivec3 next = p;
                int value = 0;
                for (int step = 0;; ++step) {
                    const glm::ivec3 from = glm::max(glm::ivec3(0), p - spacing);
                    // The upper bound is exclusive, hence the + 1: at position 5 with a spacing of
                    // 10 the window covers voxels 0 to 15, cut at the tile's edge.
                    const glm::ivec3 to = glm::min(size, p + spacing + 1);
                    // GetMaxValue counts x in bytes of a padded row; the
                    // field has one byte per voxel, so that is voxels.
                    const uint8_t top = GetMaxValue(tile, from, to);
                    glm::dvec3 sum(0.0);
                    double count = 0.0;
                    for (int z = from.z; z < to.z; ++z) {
                        for (int y = from.y; y < to.y; ++y) {
                            const uint8_t* row = tile.GetScanLinePtr(y, z);
                            for (int x = from.x; x < to.x; ++x) {
                                // The maximum comes from this same window, so at least one voxel
                                // matches and the count is not 0. In a flat window all voxels
                                // match and the climber moves to the window's middle.
                                if (row[x] == top) {
                                    sum += glm::dvec3(x, y, z);
                                    count += 1.0;
                                }
                            }
                        }
                    }
                    const glm::vec3 mean(sum / count);
                    // A mean of positions inside the tile rounds to a position inside it, so the
                    // lookup that follows stays in range.
                    next = glm::ivec3(std::roundf(mean.x), std::roundf(mean.y), std::roundf(mean.z));
                    value = ValueAt(tile, next);
                    // Stops at a fixed point, or after 201 windows, since steps count from 0; the
                    // limit ends climbs that would otherwise swing between positions. The value
                    // belongs to `next`, not to `p`.
                    if (next == p || step >= kMaxWindows - 1)
                        break;
                    p = next;
                }
                if (value >= kEndValue) {
                    // Measures from the voxel's middle: voxel 127 of 256 lies at 127.5 - 128 =
                    // -0.5.
                    const glm::vec3 end = glm::vec3(next) + 0.5f - glm::vec3(size) * 0.5f;
                    ends.push_back(end * m_voxelSize * scale + centre);
                }
            }
        }
    }
    return ends;
}

// Divides the volume of the lens the two spheres share by the volume of both spheres less that
// lens. For r = 1 and l = 1 the lens is about 1.309 and the union 7.069, so the result is about
// 0.185. A radius of 0 gives 0 even for equal centres, because the distance test comes first.
float Climber::SphereIoU(float l, float r)
{
    constexpr float kPiOver12 = 3.14159265358979f / 12.0f;
    constexpr float kFourPiOver3 = 4.0f * 3.14159265358979f / 3.0f;
    const float d = r + r;
    if (l >= d)
        return 0.0f;
    if (l == 0.0f)
        return 1.0f;
    const float v = kPiOver12 * (4.0f * r + l) * (d - l) * (d - l);
    return v / (kFourPiOver3 * r * r * (r + r) - v);
}

void Climber::NextStage(uint64_t items)
{
    // The item count is cleared before the new total is stored, so a reader does not divide the
    // old count by the new total.
    m_stage.store(m_stage.load() + kStageStep);
    m_item.store(0);
    m_items.store(items);
}

std::vector<glm::vec3> Climber::MergePoints(const std::vector<glm::vec3>& points)
{
    // Equal end points, counted.
    std::map<std::tuple<float, float, float>, uint64_t> grouped;
    // Coordinates must match exactly to be grouped. The map also sorts the points, so their
    // indices do not depend on the order of the input.
    for (const glm::vec3& p : points)
        ++grouped[std::make_tuple(p.x, p.y, p.z)];
    // These three arrays run in parallel; the tree's hits, the links and the clusters all refer to
    // points by this index.
    std::vector<glm::vec3> unique;
    std::vector<float> counts;
    std::vector<std::vector<double>> coordinates;
    unique.reserve(grouped.size());
    for (const auto& [key, count] : grouped) {
        unique.emplace_back(std::get<0>(key), std::get<1>(key), std::get<2>(key));
        counts.push_back(static_cast<float>(count));
        coordinates.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key)});
    }
    const size_t n = unique.size();
    const float r = m_kernelSize.x;
    const float d = r + r;

    const KdTree tree(coordinates);
    m_items.store(n);
    std::vector<std::vector<uint64_t>> neighbours(n);
    for (size_t i = 0; i < n; ++i) {
        // Spheres whose centres are two radii or more apart do not overlap, so a wider search
        // would find no further links.
        neighbours[i] = tree.RadiusSearch(coordinates[i], static_cast<double>(d));
        ++m_item;
    }
    NextStage(n);

    struct Link {
        size_t from;
        size_t to;
        float weight;
    };
    std::vector<Link> links;
    for (size_t i = 0; i < n; ++i) {
        for (const uint64_t j : neighbours[i]) {
            if (j == i)
                continue;
            const float w = SphereIoU(glm::distance(unique[i], unique[j]), r);
            if (w > kLinkOverlap)
                links.push_back({i, static_cast<size_t>(j), w});
        }
        ++m_item;
    }
    NextStage(links.size());

    std::vector<float> scores = counts;
    // A pair stands in both neighbour lists and so gives two links, each crediting both ends. With
    // counts 4 and 1 and a weight of 0.25 the scores become 4.5 and 3. Adding counts rather than
    // running scores keeps support from spreading beyond direct neighbours.
    for (const Link& link : links) {
        scores[link.from] += counts[link.to] * link.weight;
        scores[link.to] += counts[link.from] * link.weight;
        ++m_item;
    }
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    // Stable, so points of equal score stay in coordinate order and the clusters are repeatable.
    std::stable_sort(order.begin(), order.end(), [&scores](size_t a, size_t b) { return scores[a] > scores[b]; });
    NextStage(n);

    // Only a cluster's seed must be untaken; a taken point may join again.
    std::vector<bool> taken(n, false);
    std::vector<std::vector<size_t>> clusters;
    // Going from the best score down lets a strong point absorb its weaker neighbours before their
    // turn to seed a cluster.
    for (const size_t i : order) {
        if (!taken[i]) {
            std::vector<size_t> members;
            for (const uint64_t j : neighbours[i]) {
                const float l = glm::distance(unique[j], unique[i]);
                // The zero distance admits the seed itself, so it counts towards its own centre
                // and is marked as taken.
                if (l < d && (l == 0.0f || SphereIoU(l, r) > kLinkOverlap)) {
                    members.push_back(static_cast<size_t>(j));
                    taken[j] = true;
                }
            }
            clusters.push_back(std::move(members));
        }
        ++m_item;
    }

    NextStage(clusters.size());
    std::vector<glm::vec3> centres;
    centres.reserve(clusters.size());
    for (const std::vector<size_t>& members : clusters) {
        float total = 0.0f;
        for (const size_t j : members)
            total += counts[j];
        glm::vec3 centre(0.0f);
        // Mean weighted by how many climbers ended on each point: counts 3 and 1 at x = 0 and x =
        // 4 give x = 1.
        for (const size_t j : members)
            centre += unique[j] * ((1.0f / total) * counts[j]);
        centres.push_back(centre);
        ++m_item;
    }
    // With no clusters the last stage has 0 items and would add nothing; 1 of 1 lets the progress
    // complete it.
    if (clusters.empty()) {
        m_item.store(1);
        m_items.store(1);
    }
    return centres;
}
