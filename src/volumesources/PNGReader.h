// PNGReader: a stack of PNG pictures, one file per z-plane (typically a
// numbered series), read through libpng. Also serves as a plain picture
// loader: open a one-element list and read plane 0.
//
// The first file fixes the plane size, sample type and channel count: bit
// depth 16 gives UINT16 samples (in the raster's byte order), any other bit
// depth UINT8 (1-, 2- and 4-bit grey scaled to 0..255); grey, grey and alpha,
// RGB and RGBA give 1 to 4 channels and a palette picture 3 (RGB). Only whole
// planes are served; plane z reads file z modulo the number of files. A file
// that cannot be read, or whose size, sample type or channel count differ
// from the first file's, gives a zero plane and a warning naming it.
//
// Ownership: shared through IReaderPtr / DataProvider; copies are
// independent. Thread safety: OpenFiles must finish before reads start; then
// every plane read has its own file handle, decoder and buffers, so ReadBlock
// may run on any number of threads at once.
#pragma once

#include "volumesources/IReader.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class PNGReader : public IReader {
public:
    // One decoded file: its layout and, while it is being copied into a
    // plane, its rows as stored in the file.
    struct Description {
        ProjectIO::DataType dataType = ProjectIO::UINT8;
        ProjectIO::Channels channelCount = ProjectIO::SingleChannel;
        uint16_t channels = 0; // samples per pixel as stored (1 for a palette index)
        uint32_t width = 0;
        uint32_t height = 0;
        int32_t bitDepth = 0; // bits per stored sample: 1, 2, 4, 8 or 16
        int32_t colorType = 0; // the PNG colour type
        std::vector<std::array<uint8_t, 3>> palette; // RGB entries of a palette picture
        size_t rowBytes = 0; // bytes per stored row
        std::vector<uint8_t> rows; // height stored rows, empty when not decoded
    };

    PNGReader() = default;
    PNGReader(const PNGReader&) = default;
    PNGReader& operator=(const PNGReader&) = default;
    ~PNGReader() override = default;

    // Keeps the list and describes its first file. False, logged, when the
    // list is empty or the first file cannot be read; the reader then has no
    // planes to give (width and height 0).
    bool OpenFiles(const std::vector<std::string>& paths);

    // One whole plane: offset (0, 0, z), size (width, height, 1); the frame
    // is ignored. Anything else asserts and gives an invalid Raster.
    Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame) override;
    using IReader::ReadBlock;

    // First file's width and height, the number of files as depth.
    glm::ivec3 GetSize() const override;
    int32_t GetFrameCount() const override { return 1; }
    ProjectIO::DataType GetDataType() const override { return m_description.dataType; }
    ProjectIO::Channels GetChannelsCount() const override { return m_description.channelCount; }
    bool HasSupportOfArbitraryReads() const override { return false; }

private:
    // Describes the file at path. With a layout (the first file's) the file
    // must have the same size, sample type and channel count, and its rows
    // are decoded too. False, with the reason in error, when the file cannot
    // be opened or decoded or does not match.
    static bool ReadPNG(const std::string& path, const Description* layout, Description& description,
                        std::string& error);
    Raster ReadImagePlane(int32_t z) const;
    // Copies the decoded rows of description into raster (of the first
    // file's layout).
    static void Read(const Description& description, Raster& raster);

    Description m_description; // the first file's, without rows
    std::vector<std::string> m_files;
};
