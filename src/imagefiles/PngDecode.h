// Reading PNG pictures held in memory (a card's picture, a picture a session
// sent) without a file: the header's size alone, or the whole picture as a
// Raster the way the writers (ImageWriters.h) take it, rows bottom first
// and padded to 4 bytes, 8 bits a sample.
//
// Plain functions over the caller's bytes, which they do not keep; safe on
// any thread.
#pragma once

#include "foundation/Raster.h"

#include <cstdint>
#include <string>
#include <string_view>

// The width and height the header (the signature and the IHDR chunk, the
// first 24 bytes) gives; false when the bytes do not begin a PNG file.
bool ReadPngSize(std::string_view bytes, uint32_t& width, uint32_t& height);

// The picture: grey as R8, grey with alpha as RG8, colour as RGB8 and with
// alpha (or a transparent palette entry) as RGBA8; palettes expanded,
// 16-bit samples cut to their high byte, low-bit grey stretched to 0..255.
// A picture wider or higher than `maxSide` is refused before its rows are
// read. An invalid Raster, with the reason in `error`, when the bytes are no
// picture it can read.
Raster DecodePng(std::string_view bytes, uint32_t maxSide, std::string& error);
