// Test helper: TIFF fixtures written through libtiff, in any layout the
// TIFF reader is asked to read (sample depth, channels, planar layout,
// compression, strips, byte order, an ImageJ-style description).
#pragma once

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace TIFFTestSupport {

// How a fixture file is laid out; the defaults make an 8-bit grey strip file.
struct Layout {
    uint32_t width = 16;
    uint32_t height = 12;
    uint16_t bits = 8;
    uint16_t samples = 1;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t compression = COMPRESSION_NONE;
    uint32_t rowsPerStrip = 0; // 0: libtiff's default
    std::vector<uint16_t> extraSamples;
    std::string description;
    // XResolution and YResolution (pixels per unit) of every page; 0 leaves
    // them out.
    float resolution = 0.0f;
    bool bigEndian = false;
    bool bigTIFF = false; // 64-bit offsets
    bool palette = false;
};

// The value of sample s of pixel (x, y) of a page: distinct across all four.
using SampleFunc = std::function<double(uint32_t page, uint32_t x, uint32_t y, uint32_t s)>;

inline double DefaultSample(uint32_t page, uint32_t x, uint32_t y, uint32_t s)
{
    return page * 7 + y * 3 + x + s * 50;
}

// Writes a file of `pages` pages through libtiff.
inline void WriteTIFF(const std::filesystem::path& path, const Layout& l, uint32_t pages,
               const SampleFunc& sample = DefaultSample)
{
    const std::string mode = std::string(l.bigEndian ? "wb" : "wl") + (l.bigTIFF ? "8" : "");
    TIFF* tiff = TIFFOpen(path.c_str(), mode.c_str());
    ASSERT_NE(tiff, nullptr) << path;
    for (uint32_t p = 0; p < pages; ++p) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, l.width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, l.height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, l.bits);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, l.samples);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, l.palette ? uint16_t(PHOTOMETRIC_PALETTE) : l.photometric);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, l.planar);
        TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, l.sampleFormat);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, l.compression);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip ? l.rowsPerStrip : TIFFDefaultStripSize(tiff, 0));
        if (!l.extraSamples.empty())
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, uint16_t(l.extraSamples.size()), l.extraSamples.data());
        if (!l.description.empty() && p == 0)
            TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, l.description.c_str());
        if (l.resolution > 0.0f) {
            TIFFSetField(tiff, TIFFTAG_XRESOLUTION, l.resolution);
            TIFFSetField(tiff, TIFFTAG_YRESOLUTION, l.resolution);
        }
        if (l.palette) {
            std::vector<uint16_t> map(size_t(1) << l.bits, 0);
            TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
        }
        if (pages > 1) {
            TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tiff, TIFFTAG_PAGENUMBER, uint16_t(p), uint16_t(pages));
        }
        const uint32_t planes = l.planar == PLANARCONFIG_SEPARATE ? l.samples : 1;
        const uint32_t perRow = l.planar == PLANARCONFIG_SEPARATE ? 1 : l.samples;
        std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tiff)), 0);
        for (uint32_t plane = 0; plane < planes; ++plane)
            for (uint32_t y = 0; y < l.height; ++y) {
                for (uint32_t x = 0; x < l.width; ++x)
                    for (uint32_t s = 0; s < perRow; ++s) {
                        const double v = sample(p, x, y, plane + s);
                        const size_t i = size_t(x) * perRow + s;
                        // Through int32_t, so that signed samples keep their bits.
                        if (l.bits == 8)
                            row[i] = static_cast<uint8_t>(static_cast<int32_t>(v));
                        else if (l.bits == 16) {
                            const uint16_t u = static_cast<uint16_t>(static_cast<int32_t>(v));
                            std::memcpy(&row[i * 2], &u, 2);
                        } else if (l.bits == 32 && l.sampleFormat == SAMPLEFORMAT_IEEEFP) {
                            const float f = static_cast<float>(v);
                            std::memcpy(&row[i * 4], &f, 4);
                        } else if (l.bits == 32) {
                            const uint32_t u = static_cast<uint32_t>(v);
                            std::memcpy(&row[i * 4], &u, 4);
                        } else if (l.bits == 1 && v != 0) {
                            row[i >> 3] |= uint8_t(0x80 >> (i & 7));
                        }
                    }
                ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), y, uint16_t(plane)), 1);
                std::fill(row.begin(), row.end(), 0);
            }
        ASSERT_EQ(TIFFWriteDirectory(tiff), 1);
    }
    TIFFClose(tiff);
}

} // namespace TIFFTestSupport
