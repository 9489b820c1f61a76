// DisplayWindow: the window `lumivox render` draws a project with, so that a
// picture shows the data whatever its type and range: 12- and 16-bit data
// that fill only a corner of their type's range, 32-bit integers and floats
// far from 0 ... 1.
//
// The window of a channel is given in the data's own values: the value shown
// black and the value shown at full brightness. Without one given, it is the
// automatic window of the channel's histogram (the same clipping as the
// engine's automatic window), measured on the coarse blocks of the first
// time point. It reaches the drawing as the current render's window sliders
// (the per-channel ones when the render shows all channels) and, for float
// and 32-bit integer projects, as the octree driver's value range, which
// stretches the data over the textures' 0 ... 1.
//
// Plain functions; application thread, before the project's first frame.
#pragma once

#include "Commands.h"

#include <glm/vec4.hpp>

#include <vector>

class VoxelProject;

namespace LumivoxCli {

// The data values of each channel (up to four) that show as black and as
// full brightness.
struct DataWindows {
    int channels = 0;
    glm::dvec4 low{0.0};
    glm::dvec4 high{0.0};
};

// The automatic windows of the project's channels, from the blocks of the
// two coarsest levels of its first time point; a channel holding one value
// only gets the range of its type (0 to 1 for floats).
DataWindows AutomaticWindows(VoxelProject& project);

// The windows given by hand replace those of their channels (all channels
// for a window without one).
void OverrideWindows(DataWindows& windows, const std::vector<WindowOption>& given);

// Draws the project's channels with these windows: sets the value range of
// float and 32-bit integer projects and the current render's window sliders.
void ApplyWindows(VoxelProject& project, const DataWindows& windows);

} // namespace LumivoxCli
