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
// Bands of whole rows of a plane are decoded as they are asked for, so a
// huge picture need not be held whole: a band that starts where the last
// band of its plane ended goes on with that band's decoder; any other starts
// the file over (skipping the rows above it). Read in place, a band's rows
// go a few at a time from the decoder into the places given for them.
//
// Ownership: shared through IReaderPtr / DataProvider; copies are
// independent (they share no decoder). Thread safety: OpenFiles must finish
// before reads start; then every read has its own file handle,
// decompressor and error jump (a band's decoder is handed from one read to
// the next), so ReadBlock may run on any number of threads at once.
#pragma once

#include "volumesources/ImageSeriesReader.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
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
    JPEGReader(const JPEGReader& other);
    JPEGReader& operator=(const JPEGReader& other);
    ~JPEGReader() override;

    // Whole planes, and bands of whole rows of one plane: offset (0, y, z),
    // size (width, rows, 1). A band that cannot be decoded fails the read
    // with a std::runtime_error naming the file, as a plane does.
    Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame) override;
    using IReader::ReadBlock;
    bool HasSupportOfRowBandReads() const override { return true; }
    bool ReadsRowBandsInOrder() const override { return true; }
    // A band's rows decoded a few at a time and copied into the spans: the
    // band is never held whole.
    bool ReadRowsInPlace(int32_t z, int32_t frame, int32_t firstRow, int32_t rows,
                         const IReader::RowSpans& spansOfRow) override;

private:
    struct RowDecoder;
    Raster ReadRows(int32_t z, uint32_t firstRow, uint32_t rows);
    // The decoder of plane z that stands at or before firstRow: the one the
    // last band of the plane left, or a new one.
    std::unique_ptr<RowDecoder> TakeDecoder(int32_t z, uint32_t firstRow);
    // Keeps a decoder that has rows left for the next band of its plane.
    void KeepDecoder(int32_t z, std::unique_ptr<RowDecoder> decoder);

    // The decoders of planes whose last band ended before their last row,
    // by plane; at most kIdleDecoders (each holds a file and the library's
    // buffers of a few rows).
    static constexpr size_t kIdleDecoders = 16;
    std::mutex m_decodersMutex;
    std::map<int32_t, std::unique_ptr<RowDecoder>> m_decoders; // guarded by m_decodersMutex
};
