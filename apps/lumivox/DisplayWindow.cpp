#include "DisplayWindow.h"

#include "projects/VoxelProject.h"
#include "volumerender/OctreeDriver.h"
#include "volumerender/RenderSchemes.h"
#include "volumerender/StatisticsResults.h"
#include "projectstore/ProjectIO.h"
#include "foundation/MemoryReserver.h"
#include "foundation/Raster.h"

#include <glm/vec2.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace LumivoxCli {
namespace {

constexpr int kBins = 256;
// As the engine's automatic window: about 30 % of the voxels above the
// lowest bin are clipped at the low end, none at the high end.
const glm::vec2 kAutoWindowFractions(0.3f, 0.0f);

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

// Calls visit(channel, value) for every voxel of the block.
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

} // namespace

DataWindows AutomaticWindows(VoxelProject& project)
{
    ProjectIO::Project file = project.GetProjectFile();
    DataWindows windows;
    windows.channels = std::clamp(static_cast<int>(file.GetChannelCount()), 1, 4);
    const double scale = TypeScale(file.GetDataType());
    for (int c = 0; c < 4; ++c)
        windows.high[c] = scale > 0.0 ? scale : 1.0;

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

    glm::dvec4 lowest(std::numeric_limits<double>::max());
    glm::dvec4 highest(std::numeric_limits<double>::lowest());
    for (const Raster& block : blocks)
        ForEachValue(block, [&](int c, double v) {
            lowest[c] = std::min(lowest[c], v);
            highest[c] = std::max(highest[c], v);
        });
    std::vector<glm::vec4> histogram(kBins, glm::vec4(0.0f));
    glm::dvec4 totals(0.0);
    for (const Raster& block : blocks)
        ForEachValue(block, [&](int c, double v) {
            const double span = highest[c] - lowest[c];
            const int bin = span > 0.0 ? static_cast<int>(std::lround((v - lowest[c]) / span * (kBins - 1))) : 0;
            histogram[static_cast<size_t>(std::clamp(bin, 0, kBins - 1))][c] += 1.0f;
            totals[c] += 1.0;
        });
    for (int c = 0; c < windows.channels; ++c) {
        const double span = highest[c] - lowest[c];
        if (totals[c] == 0.0 || !(span > 0.0))
            continue;
        for (glm::vec4& bin : histogram)
            bin[c] = static_cast<float>(bin[c] / totals[c]);
        const glm::ivec2 bins = StatisticsResults::AutoWindowBins(histogram, c, kAutoWindowFractions);
        windows.low[c] = lowest[c] + span * bins.x / (kBins - 1);
        windows.high[c] = lowest[c] + span * bins.y / (kBins - 1);
    }
    return windows;
}

void OverrideWindows(DataWindows& windows, const std::vector<WindowOption>& given)
{
    for (const WindowOption& window : given)
        for (int c = 0; c < 4; ++c)
            if (window.channel < 0 || window.channel == c) {
                windows.low[c] = window.low;
                windows.high[c] = window.high;
            }
}

void ApplyWindows(VoxelProject& project, const DataWindows& windows)
{
    ProjectIO::Project file = project.GetProjectFile();
    const double scale = TypeScale(file.GetDataType());
    // Where the window lies on the textures' 0 ... 1.
    glm::vec4 low(0.0f), high(1.0f);
    if (scale > 0.0) {
        for (int c = 0; c < 4; ++c) {
            low[c] = static_cast<float>(std::clamp(windows.low[c] / scale, 0.0, 1.0));
            high[c] = static_cast<float>(std::clamp(windows.high[c] / scale, 0.0, 1.0));
        }
    } else if (OctreeDriver* driver = project.GetOctree()) {
        // The driver stretches each channel's window over 0 ... 1.
        driver->SetValueRange(glm::vec4(windows.low), glm::vec4(windows.high));
    }

    RenderSchemes* schemes = project.GetRenderSchemes();
    RenderSchemes::Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
    if (!render)
        return;
    glm::vec4 lowSlider, highSlider;
    for (int c = 0; c < 4; ++c) {
        lowSlider[c] = StatisticsResults::SliderValueOf(low[c]);
        highSlider[c] = StatisticsResults::SliderValueOf(high[c]);
    }
    StatisticsResults::SetWindowSliders(*render, windows.channels, lowSlider, highSlider);
}

} // namespace LumivoxCli
