// PNGReader: a stack of PNG pictures, one file per z-plane (typically a
// numbered series), read through libpng. Also serves as a plain picture
// loader: open a one-element list and read plane 0.
//
// The first file fixes the plane size, sample type and channel count: bit
// depth 16 gives UINT16 samples (in the raster's byte order), any other bit
// depth UINT8 (1-, 2- and 4-bit grey scaled to 0..255); grey, grey and alpha,
// RGB and RGBA give 1 to 4 channels and a palette picture 3 (RGB). A later
// file whose size, sample type or channel count differ from the first
// file's does not fit its plane. The file list, the whole-plane requests and
// the zero planes with a warning are ImageSeriesReader's.
//
// Ownership: shared through IReaderPtr / DataProvider; copies are
// independent. Thread safety: OpenFiles must finish before reads start; then
// every plane read has its own file handle, decoder and buffers, so ReadBlock
// may run on any number of threads at once.
#pragma once

#include "volumesources/ImageSeriesReader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// One decoded PNG file: its layout and, while it is being copied into a
// plane, its rows as stored in the file.
struct PNGDescription : ImageSeriesReader::PlaneLayout {
    uint16_t channels = 0; // samples per pixel as stored (1 for a palette index)
    int32_t bitDepth = 0; // bits per stored sample: 1, 2, 4, 8 or 16
    int32_t colorType = 0; // the PNG colour type
    std::vector<std::array<uint8_t, 3>> palette; // RGB entries of a palette picture
    size_t rowBytes = 0; // bytes per stored row
    std::vector<uint8_t> rows; // height stored rows, empty when not decoded
};

class PNGReader : public ImageSeriesFormat<PNGDescription> {
public:
    using Description = PNGDescription;

    PNGReader();
    PNGReader(const PNGReader&) = default;
    PNGReader& operator=(const PNGReader&) = default;
    ~PNGReader() override = default;
};
