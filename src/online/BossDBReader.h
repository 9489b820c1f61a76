// BossDBReader: a region of a volume kept by a BossDB server, read like a
// local image file. It is an IReader, so the conversion turns a region of a
// remote experiment into a project block by block; it also answers the
// catalogue queries (collections, experiments, channels, bit depth) with
// which a host lets the user choose what to open.
//
// The server is reached through its version-1 REST interface at the base
// address of the setting "bossDbApiAddress", every request authorised with
// the token of "bossDbToken" (online/ServiceAddresses.h). Descriptions come
// as JSON; voxels come as blosc-compressed cut-outs, one per block and
// channel. A cut-out the server refuses as too large (code 2000) is fetched
// as octants, split again while the server keeps refusing, down to
// kMaxSplitDepth. A cut-out that fails otherwise is tried again
// "bossDbCutoutAttempts" times in all, "bossDbRetrySeconds" apart; a block
// whose attempts are used up, or whose body is not a blosc buffer of exactly
// the block's voxels, is delivered zero-filled with a warning. No operation
// throws; failures are logged and leave empty answers.
//
// Ownership: held through IReaderPtr or a DataProvider like every reader;
// GetBossDBDataProvider makes one. Each reader holds the blosc library's
// process-wide start-up while it lives (the last one to go tears it down).
//
// Thread safety: every operation blocks its caller until the server has
// answered (WaitForAnswer, online/UrlWait.h); call none from a worker of the
// request pool. Reads (ReadBlock and the queries) may run on many threads at
// once and change nothing; OpenExperiment, SetIncludedChannels, the setters
// and assignment must not run while reads do.
#pragma once

#include "volumesources/DataProvider.h"
#include "volumesources/IReader.h"
#include "foundation/Status.h"

#include <glm/vec3.hpp>
#include <json/value.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class UrlRequestPool;

namespace Online {
// How many times a failing cut-out is requested in all, and the seconds
// between two attempts.
constexpr const char* kBossDbCutoutAttemptsSetting = "bossDbCutoutAttempts";
constexpr const char* kBossDbRetrySecondsSetting = "bossDbRetrySeconds";
} // namespace Online

class BossDBReader : public IReader {
public:
    // How often a refused cut-out is split into octants at most.
    static constexpr int32_t kMaxSplitDepth = 6;
    // Waits between attempts; tests put a recorder in its place.
    using SleepFunction = std::function<void(std::chrono::milliseconds)>;

    // Unopened: UINT8, one channel, size (0, 0, 0), no names.
    BossDBReader();
    // Copies every field, the included channels too.
    BossDBReader(const BossDBReader& other);
    BossDBReader& operator=(const BossDBReader& other);
    ~BossDBReader() override;

    // Reads the experiment, its coordinate frame and its channels, and takes
    // the region [offset, offset + size) of the frame as this reader's
    // volume. Channels of "uint64" voxels are left out. A second opening
    // replaces everything the first found. What went wrong, if anything, is
    // in GetOpenStatus.
    void OpenExperiment(const std::string& collection, const std::string& experiment, const std::string& channel,
                        const glm::ivec3& offset, const glm::ivec3& size);
    // Ok when the experiment, a valid coordinate frame and the opened
    // channel, usable and of 8, 16 or 32 bits, were found; otherwise why not
    // (Failed when the server refused or could not be reached, Invalid for
    // an answer that cannot be used, NotFound for a channel the experiment
    // lacks). Not opened: Failed.
    const SB::Status& GetOpenStatus() const { return m_openStatus; }

    // Catalogue queries; an empty list when the request fails.
    std::vector<std::string> GetCollections();
    std::vector<std::string> GetCollectionExperiments(const std::string& collection);
    std::vector<std::string> GetCollectionExperimentsChannels(const std::string& collection,
                                                              const std::string& experiment);
    // 8, 16, 32 or 64 by the channel's "datatype" in any letter case; 0 for
    // anything else or a failed request.
    int32_t GetChannelBitDepth(const std::string& collection, const std::string& experiment,
                               const std::string& channel);

    using IReader::ReadBlock;
    // The block [offset, offset + size) of the opened region (voxels outside
    // the region are zero), one cut-out per channel: the opened channel when
    // no channels are included, otherwise each included channel in list
    // order, interleaved into one raster. An empty Raster for more than four
    // included channels.
    Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame) override;
    glm::ivec3 GetSize() const override { return m_size; }
    int32_t GetFrameCount() const override { return 1; }
    using IReader::GetVoxelDimensions;
    // The frame's voxel size; (1, 1, 1) unless it gives finite sizes above 0.
    glm::vec3 GetVoxelDimensions() override { return m_voxelDimensions; }
    ProjectIO::DataType GetDataType() const override { return static_cast<ProjectIO::DataType>(m_dataType); }
    // At most 4.
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override { return true; }
    // The usable channels of the experiment, in the server's order.
    std::vector<std::string> GetChannelNames() override { return m_channelNames; }
    // Indices into GetChannelNames; the channel count becomes the list's
    // length. An empty list reads the opened channel again.
    void SetIncludedChannels(const std::vector<int32_t>& channels) override;

    // The coordinate frame's extent in voxels; (0, 0, 0) for a frame that
    // was refused or not read.
    glm::ivec3 GetTotalSize() const { return m_totalSize; }
    // The frame's unit, shortened: "nm", "mm", "cm", and for micrometres the
    // two bytes 0xB5 0x6D (the micro sign in Windows-1252, then "m"); any
    // other text as the server gave it.
    std::string GetVoxelUnit() const { return m_voxelUnit; }

    // The request pool the reader's requests go to; null (the default) is
    // the process's pool.
    void SetRequestPool(UrlRequestPool* pool) { m_pool = pool; }
    void SetRetrySleep(SleepFunction sleep) { m_sleep = std::move(sleep); }

    // The body of a cut-out as a raster of `type` and `size`, rows padded;
    // an invalid Raster, with `why`, when it is not a blosc buffer of
    // exactly that many voxels.
    static Raster DecodeCutout(const std::string& body, Raster::DataType type, const glm::ivec3& size,
                               std::string& why);

private:
    // The outcome of one cut-out request, taken on the pool's worker.
    struct CutoutAnswer;

    // One authorised GET whose answer is JSON; a null value, logged, when it
    // fails. `failure` (when given) receives the logged text.
    Json::Value GetJsonRequest(const std::string& url, std::string* failure = nullptr) const;
    // One cut-out of one channel (index into the channel names, or -1 for
    // the opened channel), tried until it succeeds or the attempts are used
    // up. `depth` counts the octant splits above it; `refused` is set when
    // the server refuses it past the split bound.
    Raster GetRasterFromRequest(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame,
                                int32_t channelIndex, Raster::DataType type, int32_t depth, bool& refused) const;
    // The same region fetched as octants (halves of an odd extent differ
    // by one voxel; an extent of 1 is not split).
    Raster GetRasterChunksFromRequest(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame,
                                      int32_t channelIndex, Raster::DataType type, int32_t depth,
                                      bool& refused) const;
    // The channel name of a cut-out's address and its base resolution;
    // false for an index outside the channel names.
    bool CutoutChannel(int32_t channelIndex, std::string& name, int64_t& resolution) const;
    UrlRequestPool& Pool() const;
    void Sleep(std::chrono::milliseconds duration) const;
    // Reads the frame's extent and voxel size; false (logged) for a frame
    // whose stops lie below its starts or whose extent passes int32.
    bool ReadCoordinateFrame();

    std::string m_collection;
    std::string m_experiment;
    std::string m_channel;
    Json::Value m_experimentDescription;
    Json::Value m_coordinateFrameDescription;
    std::vector<std::string> m_channelNames;
    std::vector<Json::Value> m_channelDescriptions;
    int32_t m_channelCount = 1;
    int32_t m_dataType = 0; // a ProjectIO::DataType
    std::string m_voxelUnit;
    glm::ivec3 m_totalSize{0};
    glm::ivec3 m_offset{0};
    glm::ivec3 m_size{0};
    glm::vec3 m_voxelDimensions{1.0f};
    SB::Status m_openStatus = SB::Status::Failed("no BossDB experiment opened");
    UrlRequestPool* m_pool = nullptr;
    SleepFunction m_sleep;
};

// The opening function of a BossDB volume: a reader opened on the region
// [offset, offset + size) of the experiment's channel, in a DataProvider;
// an empty DataProvider when the opening failed (see GetOpenStatus), the
// region is empty, starts below 0 or reaches past the frame's extent. The
// reason goes to `why` when given.
DataProvider GetBossDBDataProvider(const std::string& collection, const std::string& experiment,
                                   const std::string& channel, const glm::ivec3& offset, const glm::ivec3& size,
                                   SB::Status* why = nullptr);
