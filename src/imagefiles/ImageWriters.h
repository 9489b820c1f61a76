// Picture writers: turn a two-dimensional Raster (a captured frame, a
// thumbnail) into the bytes of a PNG or JPEG file, or write it as a PNG,
// JPEG or TIFF file.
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
bool WritePngFile(Raster r, const SB::Path& path, SB::Location::Type location, bool async = true);

// The picture as a baseline JPEG file of `quality` (0 to 100, higher is
// better): three bytes of each pixel are taken as red, green and blue, so
// an RGBA8 picture must be converted first. A picture with fewer than three
// bytes a pixel, an empty one and an encoder failure give no bytes (logged).
std::vector<uint8_t> Raster2JPEG(Raster r, uint8_t quality);
// Writes the picture as a JPEG file at `path` in `location`, always as a
// task of the process-wide pool; what fails is logged.
void WriteJpegFile(Raster r, const SB::Path& path, SB::Location::Type location, uint8_t quality);

// Writes the picture as an uncompressed TIFF file at `path` as given (no
// location), upright, one sample a pixel of the whole pixel's bits (24 for
// RGB8). A path libtiff cannot open, or one longer than 2048 bytes, prints
// "TIFFOpen Error: <path>" to standard output and writes nothing; a picture
// without bytes writes nothing. Without `async` it returns whether the file
// was written; with it the writing runs as a task of the process-wide pool
// and the result only says the task was queued.
bool WriteTiffFile(Raster r, const SB::Path& path, bool async = true);
