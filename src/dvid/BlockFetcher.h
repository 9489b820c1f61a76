// The block source of the slice service: BlockFetcher lists the blocks a
// plane's sampling grid touches and fills in their data; DVIDBlockFetcher,
// its one implementation, reads one data instance of one DVID node through
// a node service of its own, and learns from the instance's description how
// blocks are asked for and how they arrive:
//   - "labelarray": listed blocks, gzip label blocks, levels by the scale
//     parameter (up to the instance's MaxDownresLevel);
//   - one byte a voxel, stored as "LZ4...": listed blocks sent uncompressed
//     (RAW); any other one-byte instance: listed blocks as JPEG;
//   - anything else: block-aligned boxes of LZ4 blocks.
// Levels above 0 of instances other than label arrays are instances of their
// own, named "<instance>_<level>".
//
// Every record made here has no data yet, its first voxel (a multiple of the
// block size) as offset, the fetcher's block size, bytes per voxel and
// encoding.
//
// Failures: the constructor passes on the node service's DVIDException and
// ErrMsg; requests raise DVIDException (transport, status) and ErrMsg
// (malformed answer); LowtisErr for what the configuration cannot ask for.
//
// Ownership: the slice service owns its fetchers. Thread safety: one thread
// at a time; interrupt() from any thread.
#pragma once

#include "dvid/DVIDEncodedBlock.h"
#include "dvid/DVIDNodeService.h"
#include "dvid/ShareWorkers.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lowtis {

struct DVIDSliceConfig;

class BlockFetcher {
public:
    virtual ~BlockFetcher() = default;

    // Fills in the data of the blocks the server holds; the others stay
    // without data.
    virtual void fetch_missing(std::vector<libdvid::DVIDEncodedBlock>& blocks, int32_t level) = 0;
    // Asks the server to warm its caches for the blocks.
    virtual void request_prefetch(const std::vector<libdvid::DVIDEncodedBlock>& blocks, int32_t level) = 0;

    // The blocks touched by sizes[2] planes of sizes[1] rows of sizes[0]
    // samples: sample (i, j, k) lies at offset + i·dim1 + j·dim2 + k·dim3
    // and falls into the voxel it rounds to. Each block once, in the order
    // first met.
    std::vector<libdvid::DVIDEncodedBlock> covering_blocks(const std::array<uint32_t, 3>& sizes,
                                                           const std::array<int32_t, 3>& offset,
                                                           const std::array<double, 3>& dim1,
                                                           const std::array<double, 3>& dim2,
                                                           const std::array<double, 3>& dim3) const;

    // Where each row of such a grid starts, row j of plane k at
    // [k * sizes[1] + j]. The rows of a plane are walked one after the
    // other, every sample's position summed from the one before, and a row
    // starts where the row before ended, stepped back along it and on by
    // dim2: the positions the blocks are listed from and sampled at.
    static std::vector<std::array<double, 3>> RowStarts(const std::array<uint32_t, 3>& sizes,
                                                        const std::array<int32_t, 3>& offset,
                                                        const std::array<double, 3>& dim1,
                                                        const std::array<double, 3>& dim2,
                                                        const std::array<double, 3>& dim3);
    // covering_blocks of rows of `width` samples from the given starts,
    // each sample dim1 on from the one before. With workers, a large grid's
    // rows are shared out among their threads; the list is the same.
    std::vector<libdvid::DVIDEncodedBlock> covering_blocks_of_rows(const std::vector<std::array<double, 3>>& rowStarts,
                                                                   uint32_t width, const std::array<double, 3>& dim1,
                                                                   ShareWorkers* workers = nullptr) const;

    // The samples of a grid below which sharing it out among threads does
    // not pay.
    static constexpr uint64_t kSamplesPerShare = 1 << 15;

    uint64_t block_size() const { return m_blockSize; }
    uint64_t bytes_per_voxel() const { return m_bytesPerVoxel; }
    libdvid::BlockEncoding compression() const { return m_compression; }

    // The first voxel of the block holding voxel `v` on a grid of `block`
    // (the floor multiple, also below 0).
    static int32_t BlockStart(int32_t v, uint64_t block)
    {
        if ((block & (block - 1)) == 0)
            return int32_t(int64_t(v) & ~int64_t(block - 1));
        return BlockStartOfAnySize(v, block);
    }
    // The voxel a sample at `p` falls into: p + 0.5 truncated toward zero,
    // held to the 32-bit range. Below 0 this is not the nearest voxel:
    // samples from -1.5 to -0.5 fall into voxel 0.
    static int32_t SampleVoxel(double p)
    {
        const double v = p + 0.5;
        if (v > -2147483648.0 && v < 2147483648.0)
            return int32_t(v);
        return SampleFarVoxel(p);
    }
    // The axis dim1 runs along when it is exactly that axis's unit vector,
    // else -1: the rows of such a grid are runs of whole voxels.
    static int UnitAxis(const std::array<double, 3>& dim1);

protected:
    static int32_t BlockStartOfAnySize(int32_t v, uint64_t block);
    static int32_t SampleFarVoxel(double p);
    libdvid::DVIDEncodedBlock EmptyRecord(const std::array<int32_t, 3>& offset) const;

    uint64_t m_bytesPerVoxel = 1;
    uint64_t m_blockSize = 0;
    libdvid::BlockEncoding m_compression = libdvid::BlockEncoding::LZ4;
};

class DVIDBlockFetcher : public BlockFetcher {
public:
    explicit DVIDBlockFetcher(const DVIDSliceConfig& config);

    void fetch_missing(std::vector<libdvid::DVIDEncodedBlock>& blocks, int32_t level) override;
    void request_prefetch(const std::vector<libdvid::DVIDEncodedBlock>& blocks, int32_t level) override;

    // The blocks of the box, aligned outwards to the block grid, as the
    // server sends them. LowtisErr for a label array.
    std::vector<libdvid::DVIDEncodedBlock> fetch_box(const std::array<uint32_t, 3>& sizes,
                                                     const std::array<int32_t, 3>& offset, int32_t level);

    // Ends the request under way and fails every later one. Any thread.
    void interrupt() { m_service->interrupt(); }

    const std::string& type_name() const { return m_typeName; }
    int32_t max_scale_level() const { return m_maxScaleLevel; }
    bool is_label_array() const { return m_typeName == "labelarray"; }

private:
    // The instance that holds `level`.
    std::string LevelInstance(int32_t level, bool levelsByScale) const;
    std::vector<int32_t> BlockCoordinates(const std::vector<libdvid::DVIDEncodedBlock>& blocks) const;

    int32_t m_maxScaleLevel = 0;
    bool m_specificBlocks = false;
    std::string m_instanceName;
    std::string m_typeName;
    bool m_useSpecificBlocks = true;
    std::unique_ptr<libdvid::DVIDNodeService> m_service;
};

} // namespace lowtis
