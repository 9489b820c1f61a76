// The ray caster's measurement of a sample layer: smoothing and cropping of
// the surfaces, the thickness by casts against the back surface, and the
// classification of the voxels of the box region.
#include "projects/RayCaster.h"

#include "projects/VoxelProject.h"

#include "volumesources/CustomBlocks.h"
#include "projectstore/CoordinateFrame.h"
#include "projectstore/Project.h"
#include "projectstore/ProjectTypes.h"
#include "collision/CollisionModel.h"
#include "foundation/Log.h"

#include <glm/geometric.hpp>
#include <glm/gtc/packing.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The side is odd for whatever reach is set, so the window has an odd number of rays and one true
// middle value. A reach of 1 gives a side of 3, nine rays and rank 4, the fifth smallest counted
// from zero.
constexpr int kMedianSide = 2 * RayCaster::kMedianReach + 1;
constexpr int kMedianRank = kMedianSide * kMedianSide / 2;

// The square metres of one square unit.
double AreaFactor(const std::string& unit)
{
    if (unit == "nm")
        return 1e-18;
    // The two bytes are the Greek letter mu in UTF-8. A unit spelt with the separate micro sign
    // does not match and ends at the last return.
    if (unit == "\xCE\xBCm")
        return 1e-12;
    if (unit == "mm")
        return 1e-6;
    if (unit == "cm")
        return 1e-4;
    // Metres, an empty unit and unknown ones all count as metres.
    return 1.0;
}

// Channel 0 of the voxel at column x of a scan line, in the raster's own
// type.
double ChannelZero(const uint8_t* row, int x, Raster::DataType type, uint32_t bytesPerVoxel)
{
    // The scan line is addressed in bytes, so the voxel may lie at an address unsuited to its
    // type. The memcpy calls below read it without an aligned pointer. Channel 0 comes first in a
    // voxel, which is why no channel offset is added.
    const uint8_t* voxel = row + static_cast<size_t>(x) * bytesPerVoxel;
    switch (type) {
    case Raster::R16:
    case Raster::RG16:
    case Raster::RGB16:
    case Raster::RGBA16: {
        uint16_t v;
        std::memcpy(&v, voxel, sizeof v);
        return v;
    }
    case Raster::R32:
    case Raster::RG32:
    case Raster::RGB32:
    case Raster::RGBA32: {
        uint32_t v;
        std::memcpy(&v, voxel, sizeof v);
        return v;
    }
    case Raster::RF:
    case Raster::RGF:
    case Raster::RGBF:
    case Raster::RGBAF: {
        float v;
        std::memcpy(&v, voxel, sizeof v);
        return v;
    }
    case Raster::RHF:
    case Raster::RGHF:
    case Raster::RGBHF:
    case Raster::RGBAHF: {
        uint16_t v;
        std::memcpy(&v, voxel, sizeof v);
        return glm::unpackHalf1x16(v);
    }
    default:
        // Types not listed above are read as one unsigned byte.
        return *voxel;
    }
}

void AddVertices(std::vector<float>& vertices, const std::vector<glm::vec3>& points)
{
    // Point i becomes vertex i, after whatever the list already holds. ClassifyRegion relies on
    // this when it adds the fronts and then the backs and reaches a back by a fixed offset.
    for (const glm::vec3& p : points)
        vertices.insert(vertices.end(), {p.x, p.y, p.z});
}

} // namespace

// Replaces each front and back by the median of the square window around its ray. The two are
// ranked separately, so a ray's new front and back may come from different neighbours. The
// outermost kMedianReach rings have no full window and keep their raw values.
void RayCaster::MedianSmooth(int n)
{
    // At this size or below no ray has a full window, and the grid stays as it is.
    if (n <= 2 * kMedianReach)
        return;
    // The windows read from this copy. Read from m_rayRecords, they would mix values already
    // smoothed with raw ones, and the result would depend on the order of the loop.
    const std::vector<RaySurfaceRecord> source = m_rayRecords;
    std::vector<float> fronts, backs;
    fronts.reserve(kMedianSide * kMedianSide);
    backs.reserve(kMedianSide * kMedianSide);
    for (int row = kMedianReach; row <= n - 1 - kMedianReach; ++row)
        for (int column = kMedianReach; column <= n - 1 - kMedianReach; ++column) {
            fronts.clear();
            backs.clear();
            for (int r = row - kMedianReach; r <= row + kMedianReach; ++r)
                for (int c = column - kMedianReach; c <= column + kMedianReach; ++c) {
                    const RaySurfaceRecord& record = source[static_cast<size_t>(c + n * r)];
                    fronts.push_back(record.front);
                    backs.push_back(record.back);
                }
            // Puts the value of the wanted rank in its place without sorting the rest, which is
            // enough for a median.
            std::nth_element(fronts.begin(), fronts.begin() + kMedianRank, fronts.end());
            std::nth_element(backs.begin(), backs.begin() + kMedianRank, backs.end());
            RaySurfaceRecord& record = m_rayRecords[static_cast<size_t>(column + n * row)];
            record.front = fronts[kMedianRank];
            record.back = backs[kMedianRank];
        }
}

// Cuts kWideningMargin rings of rays from the widened grid and expresses the rest in the frame of
// the unwidened box. Returns the new side: a margin of 2 turns 10 rays per side into 6, columns 2
// to 7. The caller must go on with the returned side, since the old one no longer fits the arrays.
int RayCaster::Reproject(int n)
{
    const glm::mat4 unwiden = glm::inverse(m_unwidenedTransform);
    std::vector<RaySurfaceRecord> records;
    std::vector<glm::vec2> positions;
    std::vector<std::vector<float>> profiles;
    for (int row = kWideningMargin; row <= n - 1 - kWideningMargin; ++row)
        for (int column = kWideningMargin; column <= n - 1 - kWideningMargin; ++column) {
            const size_t i = static_cast<size_t>(column + n * row);
            const glm::vec2 p = m_rayPositions[i];
            // A ray's position gives the local x and z, its record the local y. m_transform takes
            // the point out of the widened box, and the inverse takes it into the unwidened one.
            const glm::vec4 front = unwiden * (m_transform * glm::vec4(p.x, m_rayRecords[i].front, p.y, 1.0f));
            const glm::vec4 back = unwiden * (m_transform * glm::vec4(p.x, m_rayRecords[i].back, p.y, 1.0f));
            records.push_back({front.y, back.y, 0.0f});
            positions.emplace_back(front.x, front.z);
            // There may be fewer profiles than rays. As i rises through the loops, the ones kept
            // still line up with the first kept rays.
            if (i < m_rayProfiles.size())
                profiles.push_back(m_rayProfiles[i]);
        }
    m_rayRecords = std::move(records);
    m_rayPositions = std::move(positions);
    m_rayProfiles = std::move(profiles);
    // Replaced after the loop, which needs both matrices. Clearing the pending flag keeps a later
    // measurement from cropping again with the identity now left in m_unwidenedTransform.
    m_transform = m_unwidenedTransform;
    m_unwidenedTransform = glm::mat4(1.0f);
    m_reprojectPending = false;
    return std::max(n - 2 * kWideningMargin, 0);
}

// Runs in a fixed order: smoothing on the full grid, cropping, world positions, mean normal,
// thickness by casts, and then ClassifyRegion, which needs both the normal and the average
// thickness.
void RayCaster::MeasureSample()
{
    // The grid is taken as square. With 10 records the side is 3 and the tenth record is left out.
    int n = static_cast<int>(std::floor(std::sqrt(static_cast<double>(m_rayRecords.size()))));
    if (n <= 0 || m_rayPositions.size() < static_cast<size_t>(n) * n)
        return;
    MedianSmooth(n);
    if (m_reprojectPending)
        n = Reproject(n);
    // A triangle needs two rays per side. Smoothing and cropping have already changed the records
    // when this return is taken.
    if (n < 2) {
        Print(LOG_WARNING, "The ray caster's grid of %d rays per side is too small to measure.", n);
        return;
    }
    const size_t rays = static_cast<size_t>(n) * n;

    std::vector<glm::vec3> fronts(rays), backs(rays);
    for (size_t i = 0; i < rays; ++i) {
        const glm::vec2 p = m_rayPositions[i];
        fronts[i] = glm::vec3(m_transform * glm::vec4(p.x, m_rayRecords[i].front, p.y, 1.0f));
        backs[i] = glm::vec3(m_transform * glm::vec4(p.x, m_rayRecords[i].back, p.y, 1.0f));
    }

    std::vector<int32_t> grid;
    // Each cell of four rays becomes two triangles of the same winding, one added from its left
    // column and one from its right. For n = 2 they are 0, 1, 2 and 1, 3, 2. The shared winding
    // lets the normals below add up instead of cancelling, and reversing it would turn the casts
    // round.
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < n - 1; ++r) {
            const int i = c + n * r;
            if (c < n - 1)
                grid.insert(grid.end(), {i, i + 1, i + n});
            if (c > 0)
                grid.insert(grid.end(), {i, i + n, i + n - 1});
        }

    glm::vec3 normalSum(0.0f);
    for (size_t t = 0; t + 2 < grid.size(); t += 3) {
        const glm::vec3& a = fronts[static_cast<size_t>(grid[t])];
        const glm::vec3& b = fronts[static_cast<size_t>(grid[t + 1])];
        const glm::vec3& c = fronts[static_cast<size_t>(grid[t + 2])];
        const glm::vec3 cross = glm::cross(b - a, c - a);
        const float length = glm::length(cross);
        // A triangle without area has no direction, and dividing by its length would spoil the sum
        // with NaN. The others count equally, whatever their area.
        if (length > 0.0f)
            normalSum += cross / length;
    }
    const float normalLength = glm::length(normalSum);
    m_surfaceNormal = normalLength > 0.0f ? normalSum / normalLength : glm::vec3(0.0f);

    // Thickness along the mean normal, against the back surface alone.
    SB::CollisionModel backSurface;
    {
        std::vector<float> vertices;
        AddVertices(vertices, backs);
        std::vector<int32_t> indices = grid;
        backSurface.Build(vertices, indices);
    }
    double thicknessSum = 0.0;
    int hits = 0;
    float largest = 0.0f;
    // -1 marks a ray without a hit, so the second loop can tell it from a measured distance.
    std::vector<float> distances(rays, -1.0f);
    for (size_t i = 0; i < rays; ++i) {
        float d = 0.0f;
        if (backSurface.RayCast(fronts[i], m_surfaceNormal, d)) {
            // From here on, back holds the thickness of a ray that hit and no longer a local
            // coordinate. The world positions in backs were taken before this.
            m_rayRecords[i].back = d;
            distances[i] = d;
            thicknessSum += d;
            ++hits;
            largest = std::max(largest, d);
        } else {
            m_rayRecords[i].relativeThickness = -1.0f;
        }
    }
    // Without a hit there is no thickness to average.
    m_averageThickness = hits > 0 ? static_cast<float>(thicknessSum / hits) : 0.0f;
    // The largest distance is known only after all casts. Distances of 2 and 4 and one miss give
    // an average of 3 and relative thicknesses of 0.5, 1 and -1.
    for (size_t i = 0; i < rays; ++i)
        if (distances[i] > 0.0f && largest > 0.0f)
            m_rayRecords[i].relativeThickness = distances[i] / largest;

    // Without a project the thickness results are still updated, while the grey level, porosity
    // and area members keep their earlier values.
    VoxelProject* project = GetCurrentVoxelProject();
    if (project)
        ClassifyRegion(*project, fronts, backs, grid, n);
    m_dirtyFlags = {true, true};
}

// Reads the voxels around the box and sorts them by casts along the mean normal: inside the
// sample, inside the box only, or outside both. The sums give the grey levels and the porosity.
void RayCaster::ClassifyRegion(VoxelProject& voxelProject, const std::vector<glm::vec3>& fronts,
                               const std::vector<glm::vec3>& backs, const std::vector<int32_t>& grid, int n)
{
    ProjectIO::Project project = voxelProject.GetProjectFile();
    if (!project.GetImplementation())
        return;
    const glm::vec3 voxelSize = project.GetVoxelSize();
    const glm::vec3 stack = voxelProject.GetStackSize();
    // The surfaces and the box are in physical units about the centre of the stack, while blocks
    // are addressed in voxels from its corner. This frame converts between the two.
    ProjectIO::CoordinateFrame frame(voxelSize, stack / voxelSize);
    frame.SetUnits(ProjectIO::CoordinateFrame::kUnitsPhysical);
    frame.SetOrigin(ProjectIO::CoordinateFrame::kOriginCentre);

    // Thresholds run from 0 to 1 down the box, whose local y runs from 1 to -1: 0.25 becomes 0.5
    // and 1 becomes -1.
    const float yNear = 1.0f - 2.0f * m_distanceThresholds.x;
    const float yFar = 1.0f - 2.0f * m_distanceThresholds.y;
    // In the index of a corner, bit 0 selects x, bit 1 selects z and bit 2 the far side. The edges
    // for the area and the triangles of boxModel depend on this order.
    const glm::vec3 corners[8] = {{-1, yNear, -1}, {1, yNear, -1}, {-1, yNear, 1}, {1, yNear, 1},
                                  {-1, yFar, -1},  {1, yFar, -1},  {-1, yFar, 1},  {1, yFar, 1}};
    std::vector<glm::vec3> q;
    glm::vec3 low(std::numeric_limits<float>::max()), high(-std::numeric_limits<float>::max());
    for (const glm::vec3& corner : corners) {
        q.emplace_back(m_transform * glm::vec4(corner, 1.0f));
        low = glm::min(low, q.back());
        high = glm::max(high, q.back());
    }
    // Rounded outwards, so that voxels the box covers in part are read too.
    const glm::vec3 regionMin = glm::floor(
        frame.FromCustomFrame(low, ProjectIO::CoordinateFrame::kOriginCorner, ProjectIO::CoordinateFrame::kUnitsVoxels));
    const glm::vec3 regionMax = glm::ceil(frame.FromCustomFrame(high, ProjectIO::CoordinateFrame::kOriginCorner,
                                                                ProjectIO::CoordinateFrame::kUnitsVoxels));

    const double bytesPerVoxel = Raster::GetBytesPerVoxel(
        ProjectIO::DataTypeAndChannelToRasterType(project.GetDataType(), project.GetChannelCount()));
    const int height = project.GetPyramidHeight();
    glm::dvec3 size(regionMax - regionMin);
    int i = 1;
    // Each step halves the three sides and so divides the bytes by eight. With a budget of 512
    // MiB, say, a region of 1024 voxels per side at 2 bytes takes 2 GiB, then 256 MiB: one step,
    // scale 2. The loop can reach level 0 at the lowest, and that level is read even if it is
    // still over the budget.
    while (size.x * size.y * size.z * bytesPerVoxel > kRegionBudgetBytes && i <= height) {
        size *= 0.5;
        ++i;
    }
    const int levelStep = i - 1;
    m_lastLevelStep = levelStep;
    const float scale = std::ldexp(1.0f, levelStep);
    const Raster region = GetCustomBlock(project, 0, height - levelStep, regionMin / scale,
                                         regionMax / scale - regionMin / scale, true);

    // The two edges of the near face that meet at corner 0. Edges of 3 mm and 2 mm give 6e-6
    // square metres.
    const glm::vec3 q01 = q[0] - q[1], q02 = q[0] - q[2];
    m_crossSectionArea =
        static_cast<float>(glm::length(q02) * glm::length(q01) * AreaFactor(project.GetVoxelUnit()));

    SB::CollisionModel boxModel, sampleModel;
    {
        std::vector<float> vertices;
        AddVertices(vertices, q);
        std::vector<int32_t> indices{0, 1, 2, 3, 2, 1, 4, 5, 6, 7, 6, 5, 0, 1, 4, 5, 4, 1,
                                     2, 3, 6, 7, 6, 3, 0, 2, 4, 6, 4, 2, 1, 3, 5, 7, 5, 3};
        boxModel.Build(vertices, indices);
    }
    {
        const int count = n * n;
        std::vector<float> vertices;
        AddVertices(vertices, fronts);
        AddVertices(vertices, backs);
        std::vector<int32_t> indices = grid;
        // The back sheet repeats the front's triangles, shifted by the number of rays. For n = 3,
        // front vertex 4 has its back at 13.
        for (int32_t index : grid)
            indices.push_back(index + count);
        // Walls along the first and last column, and below along the first and last row, join the
        // two sheets. The parity test further down needs a closed surface.
        for (int c : {0, n - 1})
            for (int r = 0; r < n; ++r) {
                const int v = c + n * r;
                if (r < n - 1)
                    indices.insert(indices.end(), {v, v + count, v + count + n});
                if (r > 0)
                    indices.insert(indices.end(), {v + count, v, v - n});
            }
        for (int r : {0, n - 1})
            for (int c = 0; c < n; ++c) {
                const int v = n * r + c;
                if (c < n - 1)
                    indices.insert(indices.end(), {v, v + count, v + count + 1});
                if (c > 0)
                    indices.insert(indices.end(), {v + count, v, v - 1});
            }
        sampleModel.Build(vertices, indices);
    }

    m_bandGrayLevelSum = 0.0;
    m_grayLevelSum = 0.0;
    double nonzero = 0.0, zero = 0.0;
    // The band covers the middle three quarters of the average thickness, measured by the distance
    // the cast reports. An average of 8 accepts distances from 1 to 7.
    const float bandLow = 0.125f * m_averageThickness, bandHigh = 0.875f * m_averageThickness;
    // A block that could not be read has no extent, so the sums stay zero and the guarded
    // divisions at the end give 0.
    const glm::ivec3 extent = region.Valid() ? region.GetSize() : glm::ivec3(0);
    const Raster::DataType type = region.GetDataType();
    const uint32_t voxelBytes = region.GetBytesPerVoxel();
    for (int x = 0; x < extent.x; ++x)
        for (int y = 0; y < extent.y; ++y)
            for (int z = 0; z < extent.z; ++z) {
                // A voxel of the chosen level spans scale full-size voxels per side: at scale 4,
                // index 3 lies 12 voxels from the region's lower corner.
                const glm::vec3 voxel = regionMin + scale * glm::vec3(x, y, z);
                const glm::vec3 p = frame.ToCustomFrame(voxel, ProjectIO::CoordinateFrame::kOriginCorner,
                                                        ProjectIO::CoordinateFrame::kUnitsVoxels);
                const double value = ChannelZero(region.GetScanLinePtr(y, z), x, type, voxelBytes);
                float d = 0.0f;
                uint32_t crossings = 0;
                // A ray that starts inside a closed surface crosses it an odd number of times, one
                // from outside an even number.
                if (sampleModel.RayCastCrossings(p, m_surfaceNormal, d, crossings) && crossings % 2 == 1) {
                    m_grayLevelSum += value;
                    if (m_averageThickness > 0.0f && d >= bandLow && d <= bandHigh) {
                        // Within the band a voxel of value zero counts as a pore, and any other
                        // value as material.
                        if (value != 0.0) {
                            m_bandGrayLevelSum += value;
                            nonzero += 1.0;
                        } else {
                            zero += 1.0;
                        }
                    }
                } else if (boxModel.RayCastCrossings(p, m_surfaceNormal, d, crossings) && crossings % 2 == 1) {
                    // Voxels of the box outside the sample add to the total grey level but not to
                    // the band.
                    m_grayLevelSum += value;
                }
            }

    // One voxel of the level stands for 8 to the power of levelStep full-size ones, 64 at two
    // steps. The band's sum and count stay unscaled, since the density and the average use their
    // ratio, where the factor would cancel.
    m_grayLevelSum *= std::pow(8.0, levelStep);
    m_bandVoxelCount = nonzero + zero;
    // An empty middle band has no grey level and no pores to report.
    m_averageGrayLevel = m_bandVoxelCount > 0.0 ? m_bandGrayLevelSum / m_bandVoxelCount : 0.0;
    // Pores over all voxels of the band: 25 zeros among 100 give 0.25.
    m_porosity = m_bandVoxelCount > 0.0 ? static_cast<float>(zero / m_bandVoxelCount) : 0.0f;
}
