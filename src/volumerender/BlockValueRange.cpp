/*
 * Decides whether a block of a volume can contribute anything to a render, using only the lowest
 * and highest value of each channel. Measuring a raster gives that range in normalised texture
 * units; the visibility test then applies the render's thresholds and windows to the range instead
 * of to single voxels. The answer leans towards showing: an unknown range, an unfamiliar shader or
 * a missing uniform gives true, and false needs a positive reason.
 */
#include "volumerender/BlockValueRange.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace {

// The lowest and highest raw value of each stored channel, converted to the
// texture's normalised value by `scale`.
template <typename T>
bool MeasureChannels(const Raster& raster, uint32_t channels, double scale, glm::vec4& low, glm::vec4& high)
{
    const glm::ivec3 size = raster.GetSize();
    T lowest[4], highest[4];
    for (uint32_t c = 0; c < 4; ++c) {
        // The bounds start inverted so that the first value replaces both, which needs at least
        // one voxel; the caller rejects empty sizes. For floats, lowest() is the most negative
        // value, whereas min() would be the smallest positive one.
        lowest[c] = std::numeric_limits<T>::max();
        highest[c] = std::numeric_limits<T>::lowest();
    }
    // Counted in components, not voxels: a row of 10 voxels with 3 channels has 30, and the loop
    // below steps by 3.
    const size_t count = static_cast<size_t>(size.x) * channels;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y) {
            const uint8_t* row = raster.GetScanLinePtr(y, z);
            for (size_t i = 0; i < count; i += channels)
                for (uint32_t c = 0; c < channels; ++c) {
                    T value;
                    // Copying the bytes avoids assuming that the row is aligned for T.
                    std::memcpy(&value, row + (i + c) * sizeof(T), sizeof(T));
                    if constexpr (std::is_floating_point_v<T>) {
                        // Comparisons with NaN are false, so min and max could pass over it
                        // unnoticed; giving up leaves the whole block unmeasured instead.
                        if (std::isnan(value))
                            return false;
                    }
                    lowest[c] = std::min(lowest[c], value);
                    highest[c] = std::max(highest[c], value);
                }
        }
    for (uint32_t c = 0; c < channels; ++c) {
        low[static_cast<int>(c)] = static_cast<float>(static_cast<double>(lowest[c]) * scale);
        high[static_cast<int>(c)] = static_cast<float>(static_cast<double>(highest[c]) * scale);
    }
    return true;
}

// A slider's value by the uniform it feeds; false when the render has none.
template <typename T, typename List>
bool Uniform(const List& list, const char* uniform, T& value)
{
    for (const auto& parameter : list)
        if (parameter.uniform == uniform) {
            value = parameter.GetValue();
            return true;
        }
    return false;
}

// Values a texture interpolates between the block's lowest and highest,
// widened by the rounding of the conversion to float; an exact 0 stays 0,
// since the empty background is the block that matters.
float Below(float value)
{
    // The relative part covers larger values and the fixed part those near zero: 0.5 becomes about
    // 0.4999949.
    return value == 0.0f ? 0.0f : value - std::abs(value) * 1e-5f - 1e-7f;
}

float Above(float value)
{
    return value == 0.0f ? 0.0f : value + std::abs(value) * 1e-5f + 1e-7f;
}

// The windowing of one channel as the shaders gather it.
struct Window {
    // The first pair is the threshold range; windowScale is one over the window's width, so a
    // window from 0.2 to 0.6 has a scale of 2.5.
    float low, high, windowLow, windowScale, intensity;
};

// Whether values in [low, high] give a windowed value above 0 (reaching
// `iso` when `iso` is given).
bool Reaches(const Window& w, float low, float high, const float* iso)
{
    const float from = std::max(low, w.low);
    const float to = std::min(high, w.high);
    // No overlap means that the threshold cuts off every value the block can hold.
    if (!(from <= to))
        return false;
    if (iso) {
        // The windowed value never falls as the input rises, so testing the upper end is enough.
        // With a window from 0.2 to 0.6, an upper end of 0.4 gives 0.2 * 2.5 = 0.5. Intensity
        // plays no part in the iso test.
        const float windowed = std::clamp((to - w.windowLow) * w.windowScale, 0.0f, 1.0f);
        return windowed >= *iso - 1e-4f;
    }
    return to > w.windowLow && w.intensity != 0.0f;
}

} // namespace

BlockValueRange BlockValueRange::Zero()
{
    BlockValueRange range;
    range.known = true;
    return range;
}

BlockValueRange BlockValueRange::Measure(const Raster& raster)
{
    BlockValueRange range;
    const Raster::DataType type = raster.GetDataType();
    const uint32_t channels = Raster::GetChannelCount(type);
    if (!raster.Valid() || !raster.GetData() || channels < 1 || channels > 4)
        return range;
    const glm::ivec3 size = raster.GetSize();
    // An empty raster would otherwise return the inverted starting bounds as if they were
    // measured.
    if (size.x <= 0 || size.y <= 0 || size.z <= 0)
        return range;
    bool measured = false;
    switch (Raster::GetComponentKind(type)) {
    case Raster::KIND_UINT8:
        // The scale maps the type's full range to 0..1, the units in which thresholds and windows
        // are compared: 255 becomes 1 and 51 becomes 0.2.
        measured = MeasureChannels<uint8_t>(raster, channels, 1.0 / 255.0, range.low, range.high);
        break;
    case Raster::KIND_UINT16:
        measured = MeasureChannels<uint16_t>(raster, channels, 1.0 / 65535.0, range.low, range.high);
        break;
    case Raster::KIND_UINT32:
        measured = MeasureChannels<uint32_t>(raster, channels, 1.0 / 4294967295.0, range.low, range.high);
        break;
    case Raster::KIND_FLOAT:
        measured = MeasureChannels<float>(raster, channels, 1.0, range.low, range.high);
        break;
    default:
        break;
    }
    if (!measured)
        return BlockValueRange();
    // A single channel is repeated in the first three components with 0 in the fourth, so the
    // per-channel test below can read it like a colour block.
    if (channels == 1) {
        range.low = glm::vec4(glm::vec3(range.low.x), 0.0f);
        range.high = glm::vec4(glm::vec3(range.high.x), 0.0f);
    }
    range.known = true;
    return range;
}

bool BlockMayShow(const RenderSchemes::Render& render, const BlockValueRange& range)
{
    if (!range.known)
        return true;
    const std::string& family = render.GetFragmentShader();
    const bool iso = family == "VolumeIso";
    if (!iso && family != "VolumeEA" && family != "VolumeMIP" && family != "VolumeSlice")
        return true;

    const auto& floats = render.GetFloatVect();
    const auto& vec2s = render.GetVect2();
    float intensity = 0.0f;
    glm::vec2 threshold(0.0f), select(0.0f);
    if (!Uniform(floats, "u_intensity", intensity) ||
        !Uniform(vec2s, "u_threshold", threshold) || !Uniform(vec2s, "u_select", select))
        return true;
    // The emission-absorption render scales every extinction by the density.
    float density = 1.0f;
    // A render without u_density keeps the default of 1 and is not rejected here.
    if (family == "VolumeEA" && Uniform(floats, "u_density", density) && density <= 0.0f)
        return false;
    float isoValue = 0.0f;
    if (iso && !Uniform(floats, "u_isoValue", isoValue))
        return true;

    if (!render.IsOptionEnabled("COLORRGB")) {
        // The floor of 1e-6 keeps the division finite when the window has no width; the window
        // then acts as a step with a scale of about a million.
        const Window w{threshold.x, threshold.y, select.x, 1.0f / std::max(select.y - select.x, 1e-6f), intensity};
        if (iso) {
            // The search carries values on beyond the outermost texel centres
            // along the edge's slope, by up to half a voxel on each axis.
            const float spread = 1.5f * (range.high.x - range.low.x);
            // Half a voxel on each of three axes, each changing by at most high - low per voxel,
            // gives the factor 1.5: a block from 0.2 to 0.4 has a spread of 0.3 and is tested from
            // about -0.1 to 0.7.
            return Reaches(w, Below(range.low.x - spread), Above(range.high.x + spread), &isoValue);
        }
        return Reaches(w, Below(range.low.x), Above(range.high.x), nullptr);
    }

    const auto& vec3s = render.GetVect3();
    const auto& vec4s = render.GetVect4();
    glm::vec3 intensityRGB(0.0f);
    float intensityCh4 = 0.0f;
    glm::vec4 thresholdsLow(0.0f), thresholdsHigh(0.0f), windowsLow(0.0f), windowsHigh(0.0f);
    if (!Uniform(vec3s, "u_intensityRGB", intensityRGB) || !Uniform(floats, "u_intensityCh4", intensityCh4) ||
        !Uniform(vec4s, "u_channelThresholdsLow", thresholdsLow) ||
        !Uniform(vec4s, "u_channelThresholdsHigh", thresholdsHigh) ||
        !Uniform(vec4s, "u_channelWindowsLow", windowsLow) || !Uniform(vec4s, "u_channelWindowsHigh", windowsHigh))
        return true;
    const glm::vec4 intensities(intensityRGB, intensityCh4);
    for (int c = 0; c < 4; ++c) {
        // The channel's window is cut to the common one: 0.3 to 0.9 within 0.1 to 0.8 becomes 0.3
        // to 0.8. Capping the low end at the high end keeps the width from going negative when the
        // two do not overlap.
        const float windowHigh = std::min(select.y, windowsHigh[c]);
        const float windowLow = std::min(std::max(select.x, windowsLow[c]), windowHigh);
        // The tighter of the common and channel thresholds applies on each side. The intensities
        // multiply, so outside the iso render a zero in either one silences the channel.
        const Window w{std::max(threshold.x, thresholdsLow[c]), std::min(std::min(threshold.y, thresholdsHigh[c]), 1.0f),
                       windowLow, 1.0f / std::max(windowHigh - windowLow, 1e-6f), intensity * intensities[c]};
        const float spread = iso ? 1.5f * (range.high[c] - range.low[c]) : 0.0f;
        // One channel that can show is enough to keep the block; it is dropped only after all four
        // fail.
        if (Reaches(w, Below(range.low[c] - spread), Above(range.high[c] + spread), iso ? &isoValue : nullptr))
            return true;
    }
    return false;
}
