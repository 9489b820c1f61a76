// Picture writers: turn a two-dimensional Raster (a captured frame, a
// thumbnail) into the bytes of an image file.
//
// Pictures are Rasters as OpenGL reads them back: the first row is the
// bottom of the picture and every row is padded to 4 bytes. The encoders
// store them upright.
//
// The functions take their picture by value (a Raster copy shares the
// bytes, so this copies no pixels) and keep nothing. Thread safety: any
// thread; calls share no state.
#pragma once

#include "foundation/Location.h"
#include "foundation/IFile.h"
#include "foundation/Raster.h"

#include <cstdint>
#include <vector>

// The picture as a PNG file: R8 and R16 as grey, RG8 and RG16 as grey with
// alpha, RGB8 and RGBA8 as colour, 8 or 16 bits a sample as the raster has
// them. A picture deeper than one slice is reported by an assertion and its
// first slice is written. An empty picture, a type without a PNG form (more
// than 8 bits of colour, 32-bit and floating-point samples) and an encoder
// failure give no bytes at all, with a logged error, never a partial file.
std::vector<uint8_t> Raster2PNG(Raster r);

// Writes the picture as a PNG file at `path` in `location` (as
// SB::FileSystem::OpenFile places it). Without `async` it returns whether
// the file was written; with it the encoding and writing run as a task of
// the process-wide pool, and the result only says the task was queued. A
// picture without PNG bytes (see Raster2PNG) or a file that cannot be
// written is logged; no file is left behind for a picture that had no bytes.
bool WritePngFile(Raster r, const SB::Path& path, SB::Location::Type location, bool async);
