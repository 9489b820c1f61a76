// StatisticsResults: the arithmetic of the GPU statistics passes that needs
// no GPU: the slider uniforms a pass measures with, the logarithmic slider
// value of a histogram bin, the automatic window of one channel and the
// displayed form of a histogram value. The octree driver's passes and their
// tests share it.
//
// Thread safety: pure functions of their arguments.
#pragma once

#include "volumerender/RenderSchemes.h"

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <vector>

namespace StatisticsResults {

// The six vec4 slider uniforms of a statistics pass; the defaults are the
// neutral values, which let every voxel through unchanged.
struct SliderUniforms {
    glm::vec4 intensity{1.0f};
    glm::vec4 contrast{1.0f};
    glm::vec4 thresholdLow{0.0f};
    glm::vec4 thresholdHigh{1.0f};
    glm::vec4 windowLow{0.0f};
    glm::vec4 windowHigh{1.0f};
};

// The uniforms from the effective values of the render's sliders: one
// channel's worth (intensity 0 for the others) unless `perChannel`, when the
// per-channel sliders scale and narrow them (the statistics passes ask so
// when the render shows all channels, "COLORRGB"). A slider the render lacks
// counts as neutral (intensity and contrast 1, thresholds and window 0 to 1).
SliderUniforms FromRender(RenderSchemes::Render& render, bool perChannel);

// The automatic threshold of one channel's histogram (the counts of bins 1
// to 255): the bin (0 to 253) whose split separates background from
// foreground best. The criterion belongs to the image-analysis subsystem
// above this library, which installs it at start-up; until then every
// automatic threshold falls on bin 0. Installing is safe from any thread.
using AutoThresholdFunction = int32_t (*)(const std::vector<double>& histogram);
void SetAutoThresholdFunction(AutoThresholdFunction function);
int32_t AutoThresholdBin(const std::vector<double>& histogram);

// The value of the logarithmic "Window" and "Threshold" sliders at bin x
// (0 to 255): ln((1 - x / 255) e^-4 + x / 255), -4 for bin 0 and 0 for 255.
float SliderValueOfBin(int bin);
// The same for a normalised value x from 0 to 1: ln((1 - x) e^-4 + x).
float SliderValueOf(float x);

// Sets a slider pair of the render, when it has one of that name.
void SetVec2Slider(RenderSchemes::Render& render, const char* name, const glm::vec2& value);
void SetVec4Slider(RenderSchemes::Render& render, const char* name, const glm::vec4& value);

// Sets the render's window sliders to a window per channel (slider values,
// -4 to 0): the "Window" pair holds the window of a single channel and is
// left open (-4, 0) for several; the per-channel pairs take every channel's
// window when the render shows all channels ("COLORRGB"). Sliders the
// render lacks are passed over.
void SetWindowSliders(RenderSchemes::Render& render, int channels, const glm::vec4& low, const glm::vec4& high);

// The automatic window of channel `channel` of a histogram of fractions
// (bin 0 to 255): (low bin, high bin) clipping about `fractions.x` of the
// voxels above bin 0 at the low end and `fractions.y` at the high end. A
// channel whose voxels all lie in bin 0 gets (0, 255).
glm::ivec2 AutoWindowBins(const std::vector<glm::vec4>& histogram, int channel, const glm::vec2& fractions);

// The automatic window's share of the shown voxels (those above bin 0)
// clipped at each end: a few bright voxels saturate instead of darkening
// the rest, and the faintest values stay above black.
inline const glm::vec2 kAutoWindowFractions(0.005f, 0.001f);
// A channel whose voxels fill at most this many bins holds a few values only
// (a mask, labels, data far below its type's range): its window is their
// whole range instead.
constexpr int kFewValueBins = 64;

// The automatic window of a channel: from 0 to the highest non-empty bin
// when the channel fills at most kFewValueBins bins, so that every value
// above 0 shows in proportion; otherwise AutoWindowBins with `fractions`.
glm::ivec2 AutomaticWindowBins(const std::vector<glm::vec4>& histogram, int channel, const glm::vec2& fractions);

// How the tablet shows a fraction of the voxels: log2(100 v + 1) / log2(101),
// 0 for an empty bin and 1 for a bin that holds every voxel.
float DisplayedHistogramValue(float fraction);

} // namespace StatisticsResults
