// SliceService: cuts two-dimensional images out of a volume a DVID server
// holds as cubic blocks. A caller names a plane by its centre and two
// orthogonal directions, a size in pixels and a scale level; the service
// lists the blocks the plane's samples fall into, takes what it can from
// its two caches (blocks as fetched, blocks decoded), fetches the rest
// through its block fetcher, decodes them on one thread per CPU the process
// may use and samples them into the caller's buffer.
//
// Output: width × height pixels, row-major, bytes_per_voxel bytes each, no
// padding; column i of row j is the voxel that the sample at corner +
// i·dim1 + j·dim2 (unit directions, summed sample by sample) falls into:
// its coordinates + 0.5 truncated toward zero. The corner is the first
// pixel.
//
// Failures: a server that cannot be reached or refuses a request, and a
// block that does not hold what its encoding promises or cannot be decoded,
// write one line "DVID Error: <text>\n" to standard output (the block's
// offset and the decoder's reason); the image is then the 5-pixel
// checkerboard (request failures, and every retrieval of a service whose
// construction failed) or keeps empty_value where the block lies (a bad
// block, remembered as absent so that it is reported once). LowtisErr from
// the fetcher reaches the caller; so does std::invalid_argument for
// directions that are not three numbers each or not orthogonal.
//
// Ownership: the remote slice view owns its service. Thread safety:
// retrievals from any threads run one after another; interrupt() may be
// called from any thread, at any time, also while the constructor runs on
// another thread (through the cancel flag of the configuration's limits).
#pragma once

#include "dvid/BlockFetcher.h"
#include "dvid/DVIDLimits.h"
#include "dvid/ShareWorkers.h"
#include "dvid/TimedBlockCache.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace lowtis {

struct SliceServiceConfig {
    virtual ~SliceServiceConfig() = default;

    // Age after which a cached block is fetched again; 0 = never.
    int32_t expiry_seconds = 120;
    // Size limits of the two caches in units of 1,000,000 bytes; 0 for the
    // decoded one means no decoded cache and no decoding threads.
    int32_t cache_megabytes = 1000;
    int32_t decoded_cache_megabytes = 0;
    // Written where no block supplies a voxel.
    uint8_t empty_value = 0;
    std::string user = "anonymous";
    uint64_t bytes_per_voxel = 1;
    // Side of the full-resolution square of the centre cut.
    int32_t center_cut_size = 0;
    // Asks the server to warm a slab around each retrieved plane.
    bool prefetch_enabled = false;
};

struct DVIDSliceConfig : SliceServiceConfig {
    std::string server_address;
    std::string uuid;
    std::string instance_name;
    // Ask for the listed blocks rather than their bounding box.
    bool use_specific_blocks = true;
    // Time-outs and size bounds of every request; its cancel flag, when set,
    // is shared by all the service's connections.
    libdvid::DVIDLimits limits;
};

class SliceService {
public:
    // Where the error lines go: the text without "DVID Error: " and the line
    // end. Called from the retrieving and the constructing thread.
    using ErrorSink = std::function<void(const std::string& text)>;

    // Talks to the server (two fetchers). A server that cannot be reached,
    // or an instance that cannot be read, writes the error line and leaves
    // a service whose every retrieval is the checkerboard. Without a sink
    // the lines go to standard output as "DVID Error: <text>\n".
    explicit SliceService(const DVIDSliceConfig& config, ErrorSink sink = {});

    // `buffer` holds at least width × height × bytes_per_voxel bytes. At a
    // scale level above 0 the plane's corner is placed with the extents
    // doubled per level (the plane keeps its centre) and width × height
    // pixels of that level are written. A width or height of 0 leaves the
    // buffer untouched.
    void retrieve_slice(uint32_t width, uint32_t height, const std::vector<int32_t>& centerloc,
                        const std::vector<double>& dim1vec, const std::vector<double>& dim2vec, uint8_t* buffer,
                        int32_t scale = 0, bool centercut = false);

    // Ends the request under way and fails every later one (each then gives
    // the checkerboard). Any thread.
    void interrupt();

    // False when construction failed: every image is the checkerboard.
    bool is_connected() const { return m_mainFetcher != nullptr; }
    // True for a label array, whose labels are shown by their low bytes.
    bool is_label_source() const { return m_mainFetcher && m_mainFetcher->is_label_array(); }
    const SliceServiceConfig& config() const { return m_config; }

    // For tests and the benchmark: the two caches (null when absent).
    TimedBlockCache* block_cache() const { return m_blockCache.get(); }
    TimedBlockCache* decoded_cache() const { return m_decodedCache.get(); }

    // Squares of 5 × 5 pixels, 0 and 255: one byte a pixel whatever the
    // bytes per voxel.
    static void fill_checkerboard(uint32_t width, uint32_t height, uint8_t* buffer);

private:
    void retrieve_region(uint32_t width, uint32_t height, std::array<int32_t, 3> corner, uint8_t* buffer,
                         int32_t scale, bool centercut, const std::array<double, 3>& dim1,
                         const std::array<double, 3>& dim2);
    void assemble_image(uint32_t width, uint32_t height, std::array<int32_t, 3> corner, uint8_t* buffer,
                        int32_t level, DVIDBlockFetcher* fetcher, const std::array<double, 3>& dim1,
                        const std::array<double, 3>& dim2);
    // Decodes the blocks it takes from `next` (each taken once, so each
    // element is written by one thread); a block that cannot be decoded
    // keeps its record and gets the reason at its place in `refused`.
    void decode_share(std::vector<libdvid::DVIDEncodedBlock>& blocks, std::atomic<size_t>& next, int32_t level,
                      std::vector<std::string>& refused);
    void prefetch(uint32_t width, uint32_t height, const std::array<int32_t, 3>& corner, uint8_t* buffer,
                  int32_t level, DVIDBlockFetcher* fetcher, const std::array<double, 3>& dim1,
                  const std::array<double, 3>& dim2);

    void ReportError(const std::string& text) const;

    ErrorSink m_errorSink;
    std::shared_ptr<DVIDBlockFetcher> m_mainFetcher;
    std::shared_ptr<DVIDBlockFetcher> m_coarseFetcher;
    SliceServiceConfig m_config;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    std::mutex m_retrievalMutex;
    std::shared_ptr<TimedBlockCache> m_blockCache;
    std::shared_ptr<TimedBlockCache> m_decodedCache;
    // Share out the decoding and the tilted slices' listing and sampling.
    std::unique_ptr<ShareWorkers> m_workers;
    // The last plane assembled through each fetcher (main, coarse): its row
    // starts (tilted planes) and the blocks it touches, as records without
    // data. Each is used by one assembly at a time (the centre cut's two run
    // through different fetchers).
    struct PlaneListing {
        bool valid = false;
        uint32_t width = 0;
        uint32_t height = 0;
        std::array<int32_t, 3> corner{};
        std::array<double, 3> dim1{};
        std::array<double, 3> dim2{};
        uint64_t blockSize = 0;
        std::vector<std::array<double, 3>> rowStarts;
        std::vector<libdvid::DVIDEncodedBlock> blocks;
        // A tilted plane of one byte a voxel in blocks of a power of two
        // keeps where each sample fell, so that the same plane asked for
        // again reads its voxels without walking it: each block's place in
        // `blocks`, and for each sample, in the order they are taken (bands
        // of rows, a few columns at a time, each column down its band), its
        // block's place (blocks.size() for a block not listed) above its
        // voxel in the block. Valid once one whole sampling of the plane
        // recorded them. The first time the plane is asked for again they
        // are sorted, with each sample's pixel, into `order` (and `samples`
        // let go), so that the reads run through memory as a copy's do.
        std::unordered_map<BlockKey, uint32_t, BlockKeyHash> slots;
        std::vector<uint32_t> samples;
        std::vector<uint64_t> order;
        bool samplesValid = false;
        bool sorted = false;
    };
    PlaneListing m_listings[2];
};

// v + s1·a + s2·b + s3·c on each axis, rounded half away from zero.
std::array<int32_t, 3> shift_along(const std::array<int32_t, 3>& v, const std::array<double, 3>& a,
                                   const std::array<double, 3>& b, const std::array<double, 3>& c, int32_t s1,
                                   int32_t s2, int32_t s3);

} // namespace lowtis
