// JPEGReader: a stack of JPEG pictures, one file per z-plane (typically a
// numbered series), read through libjpeg. Also serves as a plain picture
// loader: open a one-element list and read plane 0.
//
// The first file fixes the plane size and channel count; samples are 8-bit.
// Grey files give one channel, colour files three (RGB), four-component
// files four (their CMYK samples as the library delivers them). Only whole
// planes are served; plane z reads file z modulo the number of files. A file
// that cannot be read, or whose size or channel count differ from the first
// file's, gives a zero plane and a warning naming it.
//
// Ownership: shared through IReaderPtr / DataProvider; copies are
// independent. Thread safety: OpenFiles must finish before reads start; then
// every plane read has its own file handle, decompressor and error jump, so
// ReadBlock may run on any number of threads at once.
#pragma once

#include "volumesources/IReader.h"

#include <cstdint>
#include <string>
#include <vector>

class JPEGReader : public IReader {
public:
    // One decoded file: its layout and, while it is being copied into a
    // plane, its pixels.
    struct Description {
        ProjectIO::DataType dataType = ProjectIO::UINT8;
        ProjectIO::Channels channelCount = ProjectIO::SingleChannel;
        uint32_t width = 0;
        uint32_t height = 0;
        int32_t bits = 8; // the data precision
        uint16_t components = 0; // components per decoded pixel
        std::vector<uint8_t> pixels; // height rows of width x components bytes; empty when not decoded
    };

    JPEGReader() = default;
    JPEGReader(const JPEGReader&) = default;
    JPEGReader& operator=(const JPEGReader&) = default;
    ~JPEGReader() override = default;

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
    // must have the same size and channel count, and its pixels are decoded
    // too. False, with the reason in error, when the file cannot be opened
    // or decoded or does not match.
    static bool ReadJPEG(const std::string& path, const Description* layout, Description& description,
                         std::string& error);
    Raster ReadImagePlane(int32_t z) const;
    // Copies the decoded pixels of description into raster (of the first
    // file's layout).
    static void Read(const Description& description, Raster& raster);

    Description m_description; // the first file's, without pixels
    std::vector<std::string> m_files;
};
