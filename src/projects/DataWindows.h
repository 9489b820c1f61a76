// DataWindows: the display window of each channel of a project, so that a
// picture shows the data whatever its type and range: 12- and 16-bit data
// that fill only a corner of their type's range, 32-bit integers and floats
// far from 0 ... 1, masks and label volumes holding a few values.
//
// A channel's window is given in the data's own values: the value shown
// black and the value shown at full brightness. The automatic window is
// measured on the coarse blocks of the first time point, with the rule of
// the engine's own automatic window (StatisticsResults): a channel holding a
// few values is shown from 0 to its highest value; any other is shown
// between the values below which and above which
// StatisticsResults::kAutoWindowFractions of its non-zero voxels lie. A
// channel holding one value only gets its type's range (0 to 1 for floats).
// An 8-bit picture of three channels (RGB) is shown in its own colours:
// each channel from 0 to 255.
//
// A window reaches the drawing as the current render's window sliders (the
// per-channel ones when the render shows all channels) or, for float and
// 32-bit integer projects and for 8- and 16-bit windows reaching below 0 or
// above the type's largest value, as the octree driver's value range, which
// stretches the data over the textures' 0 ... 1 (the window is a linear map
// of the values wherever its ends lie).
//
// A value; Automatic and Apply on the application thread (they use the
// project's file and driver), OfBlocks on any.
#pragma once

#include "projectstore/ProjectTypes.h"
#include "foundation/Raster.h"

#include <glm/vec4.hpp>

#include <vector>

class VoxelProject;

struct DataWindows {
    // The channels windowed (up to four).
    int channels = 0;
    glm::dvec4 low{0.0};
    glm::dvec4 high{0.0};

    // The automatic windows of the project's channels, from the blocks of
    // the two coarsest levels of its first time point.
    static DataWindows Automatic(VoxelProject& project);
    // The automatic windows of `channels` channels of data of `type`, from
    // the voxels of `blocks`.
    static DataWindows OfBlocks(const std::vector<Raster>& blocks, ProjectIO::DataType type, int channels);

    // Draws the project's channels with these windows: sets (or clears) the
    // octree driver's value range and the current render's window sliders.
    void Apply(VoxelProject& project) const;
};
