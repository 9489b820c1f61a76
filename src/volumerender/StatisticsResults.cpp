/*
 * Moves slider values into the uniforms of a statistics pass, and turns histograms into bins and
 * logarithmic slider values. Reading goes through GetValue and yields effective values, whereas
 * the setters write the raw `value` field; a window found as bins therefore has to pass through
 * SliderValueOfBin before SetWindowSliders stores it. AutomaticWindowBins handles sparse channels
 * itself and leaves the others to AutoWindowBins. The one piece of state kept here is the
 * installed threshold function, held in an atomic pointer.
 */
#include "volumerender/StatisticsResults.h"

#include <glm/common.hpp>

#include <atomic>
#include <cmath>

namespace StatisticsResults {

namespace {

float FloatOr(RenderSchemes::Render& render, const char* name, float fallback)
{
    const RenderSchemes::Render::FloatParameter* parameter = render.FindFloatParameter(name);
    return parameter ? parameter->GetValue() : fallback;
}

// Narrows (low, high) by the per-channel pair; low never ends above high.
void NarrowByChannels(RenderSchemes::Render& render, const char* lowName, const char* highName, glm::vec4& low,
                      glm::vec4& high)
{
    if (const RenderSchemes::Render::Vec4Parameter* channelLow = render.FindVec4Parameter(lowName))
        low = glm::max(low, channelLow->GetValue());
    if (const RenderSchemes::Render::Vec4Parameter* channelHigh = render.FindVec4Parameter(highName))
        high = glm::min(high, channelHigh->GetValue());
    // Crossed limits collapse onto the upper one: a low of 0.6 against a high of 0.5 becomes 0.5
    // and 0.5.
    low = glm::min(low, high);
}

} // namespace

void SetVec2Slider(RenderSchemes::Render& render, const char* name, const glm::vec2& value)
{
    if (RenderSchemes::Render::Vec2Parameter* parameter = render.FindVec2Parameter(name))
        parameter->value = value;
}

void SetVec4Slider(RenderSchemes::Render& render, const char* name, const glm::vec4& value)
{
    if (RenderSchemes::Render::Vec4Parameter* parameter = render.FindVec4Parameter(name))
        parameter->value = value;
}

void SetWindowSliders(RenderSchemes::Render& render, int channels, const glm::vec4& low, const glm::vec4& high)
{
    // These are raw logarithmic positions, so the open pair (-4, 0) stands for e^-4 to 1.
    SetVec2Slider(render, "Window", channels == 1 ? glm::vec2(low.x, high.x) : glm::vec2(-4.0f, 0.0f));
    if (render.IsOptionEnabled("COLORRGB")) {
        SetVec4Slider(render, "RGBA Window Low", low);
        SetVec4Slider(render, "RGBA Window High", high);
    }
}

SliderUniforms FromRender(RenderSchemes::Render& render, bool perChannel)
{
    SliderUniforms u;
    const bool allChannels = perChannel;
    const float intensity = FloatOr(render, "Intensity", 1.0f);
    const float contrast = FloatOr(render, "Contrast", 1.0f);
    if (allChannels) {
        const RenderSchemes::Render::Vec3Parameter* channels = render.FindVec3Parameter("Intensity");
        const glm::vec3 perChannel = channels ? channels->GetValue() : glm::vec3(1.0f);
        // The float slider scales all four channels: 0.5 with (1, 0.8, 1) and a fourth value of 1
        // gives (0.5, 0.4, 0.5, 0.5).
        u.intensity = intensity * glm::vec4(perChannel, FloatOr(render, "Intensity  Ch. 4", 1.0f));
        const RenderSchemes::Render::Vec4Parameter* contrasts = render.FindVec4Parameter("Contrast");
        u.contrast = glm::vec4(contrast) * (contrasts ? contrasts->GetValue() : glm::vec4(1.0f));
    } else {
        u.intensity = glm::vec4(intensity, 0.0f, 0.0f, 0.0f);
        u.contrast = glm::vec4(contrast);
    }

    const RenderSchemes::Render::Vec2Parameter* threshold = render.FindVec2Parameter("Threshold");
    const glm::vec2 t = threshold ? threshold->GetValue() : glm::vec2(0.0f, 1.0f);
    u.thresholdLow = glm::vec4(t.x);
    u.thresholdHigh = glm::vec4(t.y);
    const RenderSchemes::Render::Vec2Parameter* window = render.FindVec2Parameter("Window");
    const glm::vec2 w = window ? window->GetValue() : glm::vec2(0.0f, 1.0f);
    u.windowLow = glm::vec4(w.x);
    u.windowHigh = glm::vec4(w.y);
    if (allChannels) {
        NarrowByChannels(render, "RGBA Threshold Low", "RGBA Threshold High", u.thresholdLow, u.thresholdHigh);
        NarrowByChannels(render, "RGBA Window Low", "RGBA Window High", u.windowLow, u.windowHigh);
    }
    return u;
}

namespace {

std::atomic<AutoThresholdFunction>& InstalledAutoThreshold()
{
    // Being local to the function, the pointer is initialised on first use, so even a call made
    // during static initialisation finds it ready.
    static std::atomic<AutoThresholdFunction> function{nullptr};
    return function;
}

} // namespace

void SetAutoThresholdFunction(AutoThresholdFunction function)
{
    InstalledAutoThreshold().store(function);
}

int32_t AutoThresholdBin(const std::vector<double>& histogram)
{
    // Loaded once, so the null test and the call see the same pointer even if another thread
    // installs a function in between.
    const AutoThresholdFunction function = InstalledAutoThreshold().load();
    return function ? function(histogram) : 0;
}

float SliderValueOfBin(int bin)
{
    constexpr float kInverse255 = 0.003921569f;
    return SliderValueOf(static_cast<float>(bin) * kInverse255);
}

float SliderValueOf(float x)
{
    // The e^-4 floor keeps the logarithm finite at x = 0. Bin 128 gives x of about 0.502, a sum of
    // about 0.511 and a result of about -0.67.
    constexpr float kExpMinusFour = 0.01831564f;
    return std::log((1.0f - x) * kExpMinusFour + x);
}

glm::ivec2 AutoWindowBins(const std::vector<glm::vec4>& histogram, int channel, const glm::vec2& fractions)
{
    if (histogram.size() < 256 || channel < 0 || channel > 3)
        return glm::ivec2(0, 255);
    const float empty = histogram[0][channel];
    // With everything in bin 0, `shown` would be 0 and the divisions below would be by zero.
    if (empty == 1.0f)
        return glm::ivec2(0, 255);
    const float shown = 1.0f - empty;
    int low = 0;
    float accumulated = 0.0f;
    for (int r = 1; r <= 255; ++r) {
        const float bin = histogram[static_cast<size_t>(r)][channel];
        accumulated += bin / shown;
        // Shares are relative to the voxels above bin 0. With a limit of 0.005, shares of 0.002 in
        // bin 1 and 0.004 in bin 2 pass it at r = 2, so low becomes 1, one bin beneath the bin
        // that crossed. Requiring a filled bin keeps rounding or a zero limit from stopping the
        // scan on an empty one.
        if (bin > 0.0f && accumulated > fractions.x) {
            low = r - 1;
            break;
        }
    }
    if (low > 254)
        return glm::ivec2(low, 255);
    int high = 255;
    accumulated = 0.0f;
    // Stopping above `low` keeps high at least one bin greater, so the window never has zero
    // width; if the limit is not passed, high stays 255.
    for (int r = 255; r > low; --r) {
        const float bin = histogram[static_cast<size_t>(r)][channel];
        accumulated += bin / shown;
        if (bin > 0.0f && accumulated > fractions.y) {
            high = r;
            break;
        }
    }
    return glm::ivec2(low, high);
}

glm::ivec2 AutomaticWindowBins(const std::vector<glm::vec4>& histogram, int channel, const glm::vec2& fractions)
{
    if (histogram.size() < 256 || channel < 0 || channel > 3)
        return glm::ivec2(0, 255);
    int filled = 0;
    int highest = 0;
    for (int r = 0; r < 256; ++r)
        if (histogram[static_cast<size_t>(r)][channel] > 0.0f) {
            ++filled;
            highest = r;
        }
    // Reached by a channel with no filled bins as well as by one filled only in bin 0.
    if (highest == 0)
        return glm::ivec2(0, 255);
    // Bin 0 counts towards `filled` when it holds voxels. Labels 0 to 5 give (0, 5), while 65
    // filled bins go on to the clipping below.
    if (filled <= kFewValueBins)
        return glm::ivec2(0, highest);
    return AutoWindowBins(histogram, channel, fractions);
}

float DisplayedHistogramValue(float fraction)
{
    // The logarithm lifts small fractions: 0.01 displays as about 0.15.
    return std::log2(100.0f * fraction + 1.0f) / std::log2(101.0f);
}

} // namespace StatisticsResults
