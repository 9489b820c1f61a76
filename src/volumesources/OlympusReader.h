// OlympusReader: reads Olympus OIR (and VSI) files through the vendor's
// image data access library (see OlympusLibrary.h). The library shows a file
// as groups of resolution levels of image areas; the shape, axes and
// channels are those of the first area (group 0, level 0, area 0), and a
// block is assembled from every area plane by plane, one channel at a time,
// fetching only the block's rectangle. At most four channels are delivered:
// the included list (SetIncludedChannels) picks them, else the first four.
//
// Errors: when the library is not installed or refuses the file, OpenFile
// logs an error naming the file, IsOpen is false and GetLastError says why;
// the reader then reports an empty shape and delivers zero blocks.
//
// Ownership: shared through IReaderPtr / DataProvider. The open file and its
// accessor belong to a session that copies of a reader share: it is closed
// once, by the last reader holding it. The library is initialised while any
// reader exists and terminated with the last one.
//
// Thread safety: every call may come from any thread; the library calls of
// one reader (and its copies) are made one at a time under the session's
// mutex. OpenFile and SetIncludedChannels must be done before the reader is
// shared.
#pragma once

#include "volumesources/IReader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class OlympusReader : public IReader {
public:
    OlympusReader();
    OlympusReader(const OlympusReader& other);
    OlympusReader& operator=(const OlympusReader& other);
    ~OlympusReader() override;

    Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame) override;
    glm::ivec3 GetSize() const override;
    int32_t GetFrameCount() const override;
    ProjectIO::DataType GetDataType() const override;
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override { return true; }
    std::vector<std::string> GetChannelNames() override;
    // Indices into the enabled channels; the blocks hold them in ascending
    // order of index.
    void SetIncludedChannels(const std::vector<int32_t>& channels) override;

    void OpenFile(const std::string& path);
    bool IsOpen() const { return m_session != nullptr; }
    // Why the last OpenFile failed; empty after a success.
    const std::string& GetLastError() const { return m_lastError; }

    // The living readers (copies included).
    static int32_t GetInstanceCount();

    // The open file and accessor, shared by copies (defined with the reader).
    struct Session;

private:
    void CloseAccessor();

    // The length of the included list once one is set, else 0.
    int32_t m_channelCountOverride = 0;
    std::shared_ptr<Session> m_session;
    std::string m_lastError;
};
