// Nd2Reader: reads Nikon ND2 files through the vendor's reading library
// (see Nd2Library.h). The library gives the plane size and sample layout,
// the voxel size and the acquisition's time and z loops; each plane is
// fetched whole by its sequence index and the block's rows are copied out.
// Only whole planes are served (no arbitrary reads).
//
// Errors: when the library is not installed or cannot open the file,
// OpenFile logs an error naming the file, LastOpenFileSucceeded is false and
// GetLastError says why; reads then deliver zero blocks.
//
// Ownership: shared through IReaderPtr / DataProvider. The reader owns its
// file handle and closes it when it is destroyed or opens another file;
// readers are not copyable.
//
// Thread safety: ReadBlock may be called from many threads; the library is
// called by one of them at a time (one mutex per reader). OpenFile must be
// done before the reader is shared.
#pragma once

#include "volumesources/IReader.h"
#include "volumesources/Nd2Library.h"

#include <cstdint>
#include <mutex>
#include <string>

class Nd2Reader : public IReader {
public:
    Nd2Reader();
    Nd2Reader(const Nd2Reader&) = delete;
    Nd2Reader& operator=(const Nd2Reader&) = delete;
    ~Nd2Reader() override;

    Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame) override;
    glm::ivec3 GetSize() const override;
    int32_t GetFrameCount() const override;
    glm::vec3 GetVoxelDimensions() override;
    using IReader::GetVoxelDimensions;
    ProjectIO::DataType GetDataType() const override;
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override { return false; }

    virtual void OpenFile(const std::string& path);
    bool LastOpenFileSucceeded() const { return m_file != 0; }
    // Why the last OpenFile failed; empty after a success.
    const std::string& GetLastError() const { return m_lastError; }

    // The sequence index of the plane at slice z of the frame.
    uint32_t SequenceIndex(int32_t z, int32_t frame) const;

private:
    void Close();

    // Guards every library call made with m_file.
    mutable std::mutex m_mutex;
    const Nd2Sdk::Functions* m_library = nullptr; // the table m_file came from
    Nd2Sdk::FileHandle m_file = 0;
    // From the attributes document.
    int32_t m_bitsPerComponent = 0;
    int32_t m_componentCount = 0;
    glm::vec3 m_voxelDimensions = glm::vec3(1.0f);
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_zCount = 1;
    int32_t m_frameCount = 1;
    bool m_timeLoopOuter = true;
    std::string m_path;
    std::string m_lastError;
};
