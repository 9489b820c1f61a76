// The ray caster's data model: the box and the ray grid, the profiles the
// ray-cast pass delivers and the surfaces found on each ray.
#include "projects/RayCaster.h"

#include "projects/ProjectHost.h"
#include "projects/VoxelProject.h"

#include "render/Texture.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>

// The intensity profile has its full 256 entries from the start, so a reader before the first pass
// sees zeros and not an empty list.
RayCaster::RayCaster(IProjectCore* core)
    : m_core(core), m_intensityProfile(static_cast<size_t>(kProfileSlots), glm::vec4(0.0f))
{
}

RayCaster::~RayCaster() = default;

VoxelProject* RayCaster::GetCurrentVoxelProject() const
{
    IVolumeRenderCore* core = m_core ? m_core->GetVolumeRenderCore() : nullptr;
    IVolumeRenderProject* project = core ? core->GetCurrentProject() : nullptr;
    return dynamic_cast<VoxelProject*>(project);
}

// Rays are numbered row by row and sit at cell centres, never on the box's edge. With n = 4, ray 6
// is column 2, row 1 and lies at (0.25, -0.25). n must be positive.
glm::vec2 RayCaster::RayPosition(int i, int n)
{
    const int column = i % n;
    const int row = i / n;
    return glm::vec2((static_cast<float>(column) + 0.5f) / static_cast<float>(n) * 2.0f - 1.0f,
                     (static_cast<float>(row) + 0.5f) / static_cast<float>(n) * 2.0f - 1.0f);
}

void RayCaster::SetRayGridFromVoxelSize(const glm::vec3& voxelSize)
{
    glm::vec3 across(0.0f);
    // Column 0 of the transform is half the box's width, as box coordinates run from -1 to 1,
    // hence the factor 2. Dividing per axis counts voxels correctly for a turned box and uneven
    // voxels; an axis of zero voxel size adds nothing.
    for (int axis = 0; axis < 3; ++axis)
        across[axis] = voxelSize[axis] != 0.0f ? 2.0f * m_transform[0][axis] / voxelSize[axis] : 0.0f;
    // A box 100 voxels wide gets 80 rays a side; one of 500 would get 400 and is held at 256. The
    // clamp lets a NaN through, which the next line turns into 1.
    const float side = std::clamp(std::round(0.8f * glm::length(across)), 1.0f, kMaxRayGridSize);
    m_rayGridSize = glm::vec2(std::isfinite(side) ? side : 1.0f);
}

void RayCaster::SetReprojection(bool pending, const glm::mat4& unwidened)
{
    m_reprojectPending = pending;
    m_unwidenedTransform = unwidened;
}

void RayCaster::SetDistanceThresholds(const glm::vec2& thresholds)
{
    m_distanceThresholds = thresholds;
    m_profilesChanged = true;
}

glm::vec3 RayCaster::GetBoxSize() const
{
    return 2.0f * glm::vec3(glm::length(glm::vec3(m_transform[0])), glm::length(glm::vec3(m_transform[1])),
                            glm::length(glm::vec3(m_transform[2])));
}

bool RayCaster::IsReady() const
{
    return m_hasResults && m_mapRaster && m_mapMode != 3;
}

void RayCaster::UploadMapTexture()
{
    if (!m_mapRaster || !m_mapRaster->Valid())
        return;
    if (!m_mapTexture)
        m_mapTexture = SB::Texture::Create();
    const glm::ivec3 size = m_mapRaster->GetSize();
    const size_t sliceBytes = static_cast<size_t>(m_mapRaster->GetBytesPerVoxel()) * static_cast<size_t>(size.x) *
                              static_cast<size_t>(size.y);
    // The mode doubles as the slice index, so it is checked before it enters the pointer
    // arithmetic below. A depth of 0 counts as one slice.
    if (m_mapMode < 0 || m_mapMode >= std::max(size.z, 1))
        return;
    const uint8_t* slice = m_mapRaster->GetData() + sliceBytes * static_cast<size_t>(m_mapMode);
    m_mapTexture->UploadRGBA8Nearest(5, glm::ivec2(size.x, size.y), slice);
}

void RayCaster::Reset()
{
    m_intensityProfile.assign(static_cast<size_t>(kProfileSlots), glm::vec4(0.0f));
    m_hasResults = false;
    // Drops a detection still waiting. The stored ray profiles remain, so a later change of the
    // thresholds marks them for detection again.
    m_profilesChanged = false;
    m_transform = glm::mat4(0.0f);
}

void RayCaster::ReceiveRayProfiles(const std::vector<std::vector<float>>& sums,
                                   const std::vector<std::vector<float>>& seconds,
                                   const std::vector<std::vector<float>>& counts)
{
    (void)seconds;
    if (sums.empty() || sums.front().empty())
        return;
    // The first ray sets the sample count for all: longer rays are cut to it and shorter ones
    // filled with zeros.
    const size_t k = sums.front().size();
    m_samplesPerRay = static_cast<int>(k);
    m_rayProfiles = sums;

    std::vector<double> totals(k, 0.0), totalCounts(k, 0.0);
    for (size_t i = 0; i < sums.size(); ++i) {
        std::vector<float>& mean = m_rayProfiles[i];
        mean.resize(k, 0.0f);
        for (size_t s = 0; s < k; ++s) {
            const float sum = s < sums[i].size() ? sums[i][s] : 0.0f;
            const float count = i < counts.size() && s < counts[i].size() ? counts[i][s] : 0.0f;
            // Sums and counts are added up apart, so the average weighs each ray by its count: 10
            // over 1 and 30 over 4 give 40 / 5 = 8, not the 8.75 of averaging the two means.
            totals[s] += sum;
            totalCounts[s] += count;
            // A count missing from the input reads as 0 and is treated as an empty sample. Sample
            // 0 has no predecessor and keeps its copied sum.
            if (count != 0.0f)
                mean[s] = count > 0.0f ? sum / count : 0.0f;
            else if (s > 0)
                // An empty sample takes its predecessor's mean, so a gap in
                // the material does not read as its surface.
                mean[s] = mean[s - 1];
        }
    }

    m_intensityProfile.assign(static_cast<size_t>(kProfileSlots), glm::vec4(0.0f));
    m_averageProfile.assign(k, 0.0f);
    float largest = 0.0f;
    for (size_t s = 0; s < k; ++s) {
        const float average = totalCounts[s] > 0.0 ? static_cast<float>(totals[s] / totalCounts[s]) : 0.0f;
        m_averageProfile[s] = average;
        // Spreads k samples over the 256 slots. With k = 64, sample 63 lands in slot 251 and the
        // slots between samples stay zero; with k = 512, samples 2 and 3 both land in slot 1 and
        // the later one stays.
        const long slot = std::min(std::lround(static_cast<double>(s) * (255.0 / static_cast<double>(k))), 255L);
        m_intensityProfile[static_cast<size_t>(slot)] = glm::vec4(average);
        largest = std::max(largest, average);
    }
    // Scales by the largest average, so that no entry exceeds 1; an all-zero profile is left alone
    // to avoid dividing by zero. m_averageProfile stays unscaled, because DetectSurfaces compares
    // it with the unscaled ray means.
    if (largest > 0.0f)
        for (glm::vec4& entry : m_intensityProfile)
            entry *= 1.0f / largest;

    m_hasResults = true;
    m_profilesChanged = true;

    // The rays are taken as a square grid: 16 rays give n = 4, and 20 also give 4, leaving the
    // last four without a position.
    const int n = static_cast<int>(std::floor(std::sqrt(static_cast<double>(sums.size()))));
    m_rayPositions.clear();
    for (int i = 0; i < n * n; ++i)
        m_rayPositions.push_back(RayPosition(i, n));
}

void RayCaster::DetectSurfaces()
{
    m_rayRecords.clear();
    m_averageThickness = 0.0f;
    m_porosity = 0.0f;
    const int k = static_cast<int>(m_averageProfile.size());
    if (k == 0) {
        m_profilesChanged = false;
        return;
    }
    // The thresholds become sample indices: with k = 256, 0.2 and 0.8 give 51 and 204. They pick
    // where the reference levels are read and do not limit the search along each ray.
    const int nearIndex = static_cast<int>(std::lround((k - 1) * m_distanceThresholds.x));
    const int farIndex = static_cast<int>(std::lround((k - 1) * m_distanceThresholds.y));
    // Reads 0 outside the profile, so thresholds beyond 0 to 1 cannot index past its ends.
    const auto average = [&](int s) { return s >= 0 && s < k ? m_averageProfile[static_cast<size_t>(s)] : 0.0f; };

    // The front level is the average at the near index or, if that is not positive, the first
    // positive one before the far index. The back level mirrors this from the far side.
    float frontBase = average(nearIndex);
    if (frontBase <= 0.0f) {
        frontBase = 0.0f;
        for (int s = nearIndex + 1; s < farIndex; ++s)
            if (average(s) > 0.0f) {
                frontBase = average(s);
                break;
            }
    }
    float backBase = average(farIndex);
    if (backBase <= 0.0f) {
        backBase = 0.0f;
        for (int s = farIndex - 1; s > nearIndex; --s)
            if (average(s) > 0.0f) {
                backBase = average(s);
                break;
            }
    }

    const float kf = static_cast<float>(k);
    float extent = 0.0f;
    for (const std::vector<float>& profile : m_rayProfiles) {
        int front = -1, back = -1;
        const int samples = static_cast<int>(profile.size());
        // One loop searches from both ends at once and stops when both surfaces are found. A
        // surface is the first sample above a tenth of its level: for a level of 50, the first
        // above 5.
        for (int j = 0, t = samples - 1; j < samples && (front < 0 || back < 0); ++j, --t) {
            if (front < 0 && profile[static_cast<size_t>(j)] > 0.1f * frontBase)
                front = j;
            if (back < 0 && profile[static_cast<size_t>(t)] > 0.1f * backBase)
                back = t;
        }
        // The two levels differ, so the front can end up behind the back, or the back not be found
        // at all. Such a ray collapses to the middle index and adds no extent.
        if (front > back)
            front = back = (nearIndex + farIndex) / 2;
        RaySurfaceRecord record;
        // Depth falls as the index grows, so front minus back is positive for real material: with
        // k = 4, samples 0 and 3 give 0.75 and -0.75, an extent of 1.5.
        record.front = 1.0f - (2.0f * static_cast<float>(front) + 1.0f) / kf;
        record.back = 1.0f - (2.0f * static_cast<float>(back) + 1.0f) / kf;
        m_rayRecords.push_back(record);
        extent = std::max(extent, record.front - record.back);
    }

    m_profilesChanged = false;
    // When no ray has an extent there is nothing to measure, and thickness and porosity keep the
    // zeros set at the top.
    if (extent != 0.0f)
        MeasureSample();
}
