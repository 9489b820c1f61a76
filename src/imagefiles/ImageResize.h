// Resampling of captured pictures (thumbnails, previews) to another size.
//
// Pictures are 2-D Rasters as OpenGL reads them back (bottom row first, rows
// padded to 4 bytes); the result keeps the picture's type and orientation.
//
// Thread safety: any thread; calls share no state.
#pragma once

#include "foundation/Raster.h"

#include <glm/vec2.hpp>

// The picture resampled to `size` pixels by area averaging: every pixel of
// the result is the mean of the part of the picture it covers (a larger
// result repeats pixels). Types of 1 to 4 channels of 8 or 16 bits are
// resampled; other types, empty pictures and sizes below 1 give an invalid
// Raster with a logged error. A picture deeper than one slice is resampled
// from its first slice.
Raster Resize(const Raster& picture, const glm::ivec2& size);
