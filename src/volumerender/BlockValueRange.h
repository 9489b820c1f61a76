// BlockValueRange: the lowest and highest value of every channel of a block,
// as the block shaders read them, and the test that tells the octree driver
// that a block shows nothing under the current render and sliders (so it
// need not be drawn at all).
//
// The test mirrors the shipped render shaders: the emission-absorption,
// maximum-intensity and slice renders show a sample only where its windowed
// value has a brightness above 0, the iso-surface render only where the
// windowed value reaches the iso value. A render of any other shader family,
// a block whose values are not known and a slider the render lacks all count
// as showing something.
//
// Thread safety: plain values and pure functions.
#pragma once

#include "volumerender/RenderSchemes.h"

#include "foundation/Raster.h"

#include <glm/vec4.hpp>

struct BlockValueRange {
    // Per channel as the shaders see it after the texture's swizzle (one
    // channel reads as r = g = b, absent channels as 0), normalised as the
    // texture normalises it.
    glm::vec4 low{0.0f};
    glm::vec4 high{0.0f};
    // False when the values were not measured (half floats, NaN).
    bool known = false;

    // The placeholder texture of a block not loaded yet: all zero.
    static BlockValueRange Zero();
    // Reads every voxel of the raster once.
    static BlockValueRange Measure(const Raster& raster);
};

// Whether any sample of a block with these values can be drawn by `render`
// with its current options and sliders.
bool BlockMayShow(const RenderSchemes::Render& render, const BlockValueRange& range);
