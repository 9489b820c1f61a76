#include "projects/DataWindows.h"

#include "projects/VoxelProject.h"
#include "volumerender/OctreeDriver.h"
#include "volumerender/RenderSchemes.h"
#include "volumerender/StatisticsResults.h"
#include "projectstore/ProjectIO.h"
#include "foundation/MemoryReserver.h"

#include <glm/vec2.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The bins of each pass that narrows a channel's window; two passes place
// its ends to a 4096th of a 4096th of the channel's range, enough for a few
// bright voxels far above the rest.
constexpr int kFineBins = 4096;
constexpr int kPasses = 2;

// The largest value of an integer type, which its textures show as 1; 0 for
// the types the octree driver stretches by a value range.
double TypeScale(ProjectIO::DataType type)
{
    switch (type) {
    case ProjectIO::UINT8: return 255.0;
    case ProjectIO::UINT16: return 65535.0;
    default: return 0.0;
    }
}

// Calls visit(channel, value) for every finite voxel value of the block.
template <typename Visit> void ForEachValue(const Raster& block, Visit visit)
{
    const Raster::DataType type = block.GetDataType();
    const Raster::ComponentKind kind = Raster::GetComponentKind(type);
    const uint32_t channels = Raster::GetChannelCount(type);
    const uint32_t bytes = Raster::GetBytesPerComponent(kind);
    const glm::ivec3 size = block.GetSize();
    const size_t count = static_cast<size_t>(size.x) * channels;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y) {
            const uint8_t* row = block.GetScanLinePtr(y, z);
            for (size_t i = 0; i < count; ++i) {
                const uint8_t* at = row + i * bytes;
                double value = 0.0;
                switch (kind) {
                case Raster::KIND_UINT8: value = *at; break;
                case Raster::KIND_UINT16: {
                    uint16_t v;
                    std::memcpy(&v, at, 2);
                    value = v;
                    break;
                }
                case Raster::KIND_UINT32: {
                    uint32_t v;
                    std::memcpy(&v, at, 4);
                    value = v;
                    break;
                }
                case Raster::KIND_FLOAT: {
                    float v;
                    std::memcpy(&v, at, 4);
                    value = v;
                    break;
                }
                default: return;
                }
                if (std::isfinite(value))
                    visit(static_cast<int>(i % channels), value);
            }
        }
}

// What one look at every voxel finds of each channel: its extremes and its
// first distinct values, up to one more than a few.
struct ChannelSurvey {
    double lowest = std::numeric_limits<double>::max();
    double highest = std::numeric_limits<double>::lowest();
    std::vector<double> distinct;

    void Add(double v)
    {
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
        if (distinct.size() <= static_cast<size_t>(StatisticsResults::kFewValueBins) &&
            std::find(distinct.begin(), distinct.end(), v) == distinct.end())
            distinct.push_back(v);
    }
    bool HoldsFewValues() const { return distinct.size() <= static_cast<size_t>(StatisticsResults::kFewValueBins); }
};

// Whether data of `type` with `channels` channels is an RGB picture, whose
// channels are windowed together.
bool IsColourPicture(ProjectIO::DataType type, int channels)
{
    return type == ProjectIO::UINT8 && channels == 3;
}

} // namespace

DataWindows DataWindows::OfBlocks(const std::vector<Raster>& blocks, ProjectIO::DataType type, int channels)
{
    DataWindows windows;
    windows.channels = std::clamp(channels, 1, 4);
    const double scale = TypeScale(type);
    for (int c = 0; c < 4; ++c)
        windows.high[c] = scale > 0.0 ? scale : 1.0;
    // Three 8-bit channels are a colour picture (a photo, a slide scan):
    // windowed apart, its channels would shift its colours, so it is shown
    // as stored, as a picture viewer shows it.
    if (IsColourPicture(type, channels))
        return windows;

    std::array<ChannelSurvey, 4> surveys;
    for (const Raster& block : blocks)
        ForEachValue(block, [&](int c, double v) { surveys[static_cast<size_t>(c)].Add(v); });

    // The channels shown between percentiles: [from, to] narrows, pass by
    // pass, to the bins that hold the window's ends; zeros (the padding of
    // the blocks, empty space) are not counted.
    std::array<bool, 4> narrowed{};
    glm::dvec4 from(0.0), to(0.0);
    for (int c = 0; c < windows.channels; ++c) {
        const ChannelSurvey& survey = surveys[static_cast<size_t>(c)];
        if (survey.distinct.empty() || !(survey.highest > survey.lowest))
            continue;
        if (survey.HoldsFewValues()) {
            windows.low[c] = std::min(survey.lowest, 0.0);
            windows.high[c] = survey.highest;
            continue;
        }
        narrowed[static_cast<size_t>(c)] = true;
        from[c] = survey.lowest;
        to[c] = survey.highest;
    }
    const glm::vec2 fractions = StatisticsResults::kAutoWindowFractions;
    for (int pass = 0; pass < kPasses; ++pass) {
        std::vector<glm::dvec4> counts(kFineBins, glm::dvec4(0.0));
        glm::dvec4 below(0.0), above(0.0), total(0.0);
        for (const Raster& block : blocks)
            ForEachValue(block, [&](int c, double v) {
                if (!narrowed[static_cast<size_t>(c)] || v == 0.0)
                    return;
                total[c] += 1.0;
                if (v < from[c]) {
                    below[c] += 1.0;
                } else if (v > to[c]) {
                    above[c] += 1.0;
                } else {
                    const int bin = static_cast<int>((v - from[c]) / (to[c] - from[c]) * kFineBins);
                    counts[static_cast<size_t>(std::clamp(bin, 0, kFineBins - 1))][c] += 1.0;
                }
            });
        for (int c = 0; c < windows.channels; ++c) {
            if (!narrowed[static_cast<size_t>(c)] || total[c] == 0.0)
                continue;
            int lowBin = 0;
            double seen = below[c];
            for (int b = 0; b < kFineBins; ++b) {
                seen += counts[static_cast<size_t>(b)][c];
                if (seen > fractions.x * total[c]) {
                    lowBin = b;
                    break;
                }
            }
            int highBin = kFineBins - 1;
            seen = above[c];
            for (int b = kFineBins - 1; b >= 0; --b) {
                seen += counts[static_cast<size_t>(b)][c];
                if (seen > fractions.y * total[c]) {
                    highBin = b;
                    break;
                }
            }
            highBin = std::max(highBin, lowBin);
            const double width = (to[c] - from[c]) / kFineBins;
            to[c] = from[c] + width * (highBin + 1);
            from[c] += width * lowBin;
        }
    }
    for (int c = 0; c < windows.channels; ++c)
        if (narrowed[static_cast<size_t>(c)] && to[c] > from[c]) {
            windows.low[c] = from[c];
            windows.high[c] = to[c];
        }
    return windows;
}

DataWindows DataWindows::Automatic(VoxelProject& project)
{
    ProjectIO::Project file = project.GetProjectFile();
    const ProjectIO::DataType type = file.GetDataType();
    const int channels = static_cast<int>(file.GetChannelCount());
    if (IsColourPicture(type, channels))
        return OfBlocks({}, type, channels);
    // The root and the level below it: the whole volume, at most halved
    // twice more than the finest blocks of a small project.
    std::vector<Raster> blocks;
    const int k = file.GetTreeK();
    const int nodes = file.GetPyramidHeight() > 0 ? 1 + k : 1;
    for (int node = 0; node < nodes; ++node) {
        if (!file.DoesBlockExist(0, node))
            continue;
        Raster block = file.GetBlockSynchronous(0, node, MemoryReservation(), false);
        if (block.Valid())
            blocks.push_back(std::move(block));
    }
    return OfBlocks(blocks, type, channels);
}

void DataWindows::Apply(VoxelProject& project) const
{
    ProjectIO::Project file = project.GetProjectFile();
    const double scale = TypeScale(file.GetDataType());
    // An 8- or 16-bit window within the type's range is drawn by the
    // sliders over the textures as stored; one reaching below 0 or above
    // the type's largest value is beyond what the sliders reach (they stop
    // at the textures' 0 and 1), and goes up with the blocks as float data
    // does: stretched over the textures' 0 ... 1, the sliders open.
    const int stored = std::clamp(static_cast<int>(file.GetChannelCount()), 1, 4);
    bool beyondType = false;
    for (int c = 0; c < stored; ++c)
        beyondType = beyondType || low[c] < 0.0 || high[c] > scale;
    const bool stretched = scale <= 0.0 || beyondType;
    glm::vec4 lowOnTexture(0.0f), highOnTexture(1.0f);
    if (!stretched)
        for (int c = 0; c < 4; ++c) {
            lowOnTexture[c] = static_cast<float>(std::clamp(low[c] / scale, 0.0, 1.0));
            highOnTexture[c] = static_cast<float>(std::clamp(high[c] / scale, 0.0, 1.0));
        }
    if (OctreeDriver* driver = project.GetOctree()) {
        if (stretched)
            driver->SetValueRange(glm::vec4(low), glm::vec4(high));
        else
            driver->ClearValueRange();
    }

    RenderSchemes* schemes = project.GetRenderSchemes();
    RenderSchemes::Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
    if (!render)
        return;
    glm::vec4 lowSlider, highSlider;
    for (int c = 0; c < 4; ++c) {
        lowSlider[c] = StatisticsResults::SliderValueOf(lowOnTexture[c]);
        highSlider[c] = StatisticsResults::SliderValueOf(highOnTexture[c]);
    }
    StatisticsResults::SetWindowSliders(*render, channels, lowSlider, highSlider);
}
