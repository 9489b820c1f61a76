// JPEGReader: a stack of JPEG pictures, one file per z-plane (typically a
// numbered series), read through libjpeg. Also serves as a plain picture
// loader: open a one-element list and read plane 0.
//
// The first file fixes the plane size and channel count; samples are 8-bit.
// Grey files give one channel, colour files three (RGB), four-component
// files four (their CMYK samples as the library delivers them). A later file
// whose size or channel count differ from the first file's does not fit its
// plane, and a file whose compressed data end before its last row is
// damaged: its read fails naming it. Rows are decoded before the plane is
// allocated, so such a file fails before a plane of its stated size exists;
// opening the first file also starts its decode (the tables of its first
// scan), so a header without the tables to decode it is refused at once.
// The file list and the whole-plane requests are ImageSeriesReader's.
//
// Ownership: shared through IReaderPtr / DataProvider; copies are
// independent. Thread safety: OpenFiles must finish before reads start; then
// every plane read has its own file handle, decompressor and error jump, so
// ReadBlock may run on any number of threads at once.
#pragma once

#include "volumesources/ImageSeriesReader.h"

#include <cstdint>
#include <vector>

// One decoded JPEG file: its layout and, while it is being copied into a
// plane, its pixels.
struct JPEGDescription : ImageSeriesReader::PlaneLayout {
    int32_t bits = 8; // the data precision
    uint16_t components = 0; // components per decoded pixel
    // The decoded rows of width x components bytes, rowsPerBand rows a band
    // (the last band may hold fewer); empty when not decoded.
    std::vector<std::vector<uint8_t>> bands;
    uint32_t rowsPerBand = 1;
};

class JPEGReader : public ImageSeriesFormat<JPEGDescription> {
public:
    using Description = JPEGDescription;

    JPEGReader();
    JPEGReader(const JPEGReader&) = default;
    JPEGReader& operator=(const JPEGReader&) = default;
    ~JPEGReader() override = default;
};
