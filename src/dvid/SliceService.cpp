#include "dvid/SliceService.h"

#include "dvid/DVIDErrors.h"

#include "foundation/SystemInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <thread>
#include <unordered_map>

namespace lowtis {

using libdvid::BinaryDataHandle;
using libdvid::BlockEncoding;
using libdvid::DVIDEncodedBlock;

namespace {

// A plane's recorded samples are read by one thread below this many.
constexpr uint64_t kReadSamplesPerShare = uint64_t(1) << 20;
// Planes of more samples are not recorded (4 bytes a sample, 8 once sorted).
constexpr uint64_t kMaxRecordedSamples = uint64_t(1) << 21;

// The recorded samples of a plane (taken in bands of `bandRows` rows, a
// chunk of `chunkColumns` columns at a time, each column down its band) as
// (sample << 32 | pixel), sorted by sample: block by block, each block's
// voxels in memory order. Sorted by the sample's bytes, low to high, each
// pass stable; a pass whose byte is the same in every sample is skipped.
void SortByVoxel(const std::vector<uint32_t>& samples, uint32_t width, uint32_t height, uint32_t bandRows,
                 uint32_t chunkColumns, std::vector<uint64_t>& order)
{
    order.resize(samples.size());
    size_t k = 0;
    for (uint32_t firstRow = 0; firstRow < height; firstRow += bandRows) {
        const uint32_t rows = std::min(bandRows, height - firstRow);
        for (uint32_t firstColumn = 0; firstColumn < width; firstColumn += chunkColumns) {
            const uint32_t columns = std::min(chunkColumns, width - firstColumn);
            for (uint32_t c = 0; c < columns; ++c)
                for (uint32_t r = 0; r < rows; ++r, ++k)
                    order[k] = uint64_t(samples[k]) << 32 | ((firstRow + r) * width + firstColumn + c);
        }
    }
    std::vector<uint64_t> other(order.size());
    for (unsigned byte = 4; byte < 8; ++byte) {
        size_t counts[257] = {};
        for (const uint64_t entry : order)
            ++counts[((entry >> (8 * byte)) & 255) + 1];
        if (std::find(std::begin(counts), std::end(counts), order.size()) != std::end(counts))
            continue;
        for (int b = 0; b < 256; ++b)
            counts[b + 1] += counts[b];
        for (const uint64_t entry : order)
            other[counts[(entry >> (8 * byte)) & 255]++] = entry;
        order.swap(other);
    }
}

bool HasData(const DVIDEncodedBlock& block)
{
    return block.get_data() && block.get_data()->length() > 0;
}

BlockKey KeyOf(const DVIDEncodedBlock& block, int32_t level)
{
    const auto& offset = block.get_offset();
    return BlockKey{offset[0], offset[1], offset[2], level};
}

int32_t RoundToInt32(double value)
{
    const double rounded = std::round(value); // halves away from zero
    if (!(rounded > double(std::numeric_limits<int32_t>::min())))
        return std::numeric_limits<int32_t>::min();
    if (!(rounded < double(std::numeric_limits<int32_t>::max())))
        return std::numeric_limits<int32_t>::max();
    return int32_t(rounded);
}

std::array<double, 3> Unit(const std::vector<double>& v)
{
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(length > 0.0) || !std::isfinite(length))
        throw std::invalid_argument("retrieve_slice: a direction of length 0 or not finite");
    const double inverse = 1.0 / length;
    return {v[0] * inverse, v[1] * inverse, v[2] * inverse};
}

// A block as fetched that cannot hold what its encoding promises: a RAW
// block is the server's bytes as they are, and must be one whole block.
bool IsShortRawBlock(const DVIDEncodedBlock& block)
{
    if (block.get_compression() != BlockEncoding::RAW || !HasData(block))
        return false;
    const uint64_t b = block.get_block_size();
    return block.get_data()->length() != b * b * b * block.get_type_size();
}

std::string BlockName(const DVIDEncodedBlock& block)
{
    const auto& offset = block.get_offset();
    return "block at " + std::to_string(offset[0]) + "," + std::to_string(offset[1]) + "," +
           std::to_string(offset[2]);
}

std::string ShortBlockText(const DVIDEncodedBlock& block)
{
    const uint64_t b = block.get_block_size();
    return BlockName(block) + " has " + std::to_string(block.get_data()->length()) + " bytes, not " +
           std::to_string(b * b * b * block.get_type_size()) + "; shown as empty";
}

std::string RefusedBlockText(const DVIDEncodedBlock& block, const std::string& why)
{
    return BlockName(block) + " cannot be decoded: " + why + "; shown as empty";
}

} // namespace

std::array<int32_t, 3> shift_along(const std::array<int32_t, 3>& v, const std::array<double, 3>& a,
                                   const std::array<double, 3>& b, const std::array<double, 3>& c, int32_t s1,
                                   int32_t s2, int32_t s3)
{
    std::array<int32_t, 3> shifted{};
    for (int k = 0; k < 3; ++k)
        shifted[k] = RoundToInt32(double(v[k]) + s1 * a[k] + s2 * b[k] + s3 * c[k]);
    return shifted;
}

void SliceService::ReportError(const std::string& text) const
{
    if (m_errorSink) {
        m_errorSink(text);
        return;
    }
    std::printf("DVID Error: %s\n", text.c_str());
    std::fflush(stdout);
}

SliceService::SliceService(const DVIDSliceConfig& config, ErrorSink sink)
    : m_errorSink(std::move(sink)), m_config(config), m_cancel(config.limits.cancel ? config.limits.cancel
                                                      : std::make_shared<std::atomic<bool>>(false))
{
    // The CPUs this process may run on (its affinity and CPU quota), not
    // the machine's: threads beyond them only wait for one another. Asked
    // once: the count is read from files each time.
    m_workers = std::make_unique<ShareWorkers>(unsigned(std::max(1, GetUsableCpuCount())) - 1);
    DVIDSliceConfig shared = config;
    shared.limits.cancel = m_cancel;
    try {
        m_mainFetcher = std::make_shared<DVIDBlockFetcher>(shared);
        m_coarseFetcher = std::make_shared<DVIDBlockFetcher>(shared);
        m_blockCache = std::make_shared<TimedBlockCache>();
        m_blockCache->set_expiry_seconds(config.expiry_seconds);
        m_blockCache->set_max_megabytes(config.cache_megabytes);
        if (config.decoded_cache_megabytes != 0) {
            m_decodedCache = std::make_shared<TimedBlockCache>();
            m_decodedCache->set_expiry_seconds(config.expiry_seconds);
            m_decodedCache->set_max_megabytes(config.decoded_cache_megabytes);
        }
    } catch (const libdvid::ErrMsg& error) {
        // An unreachable server, an unknown node or instance, or a
        // description that cannot be read: the service shows the
        // checkerboard from now on.
        ReportError(error.what());
        m_mainFetcher.reset();
        m_coarseFetcher.reset();
    }
}

void SliceService::interrupt()
{
    m_cancel->store(true);
    // Wakes a pause between busy answers too.
    if (m_mainFetcher)
        m_mainFetcher->interrupt();
    if (m_coarseFetcher)
        m_coarseFetcher->interrupt();
}

void SliceService::fill_checkerboard(uint32_t width, uint32_t height, uint8_t* buffer)
{
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            buffer[size_t(y) * width + x] = ((x / 5) & 1) != ((y / 5) & 1) ? 255 : 0;
}

void SliceService::retrieve_slice(uint32_t width, uint32_t height, const std::vector<int32_t>& centerloc,
                                  const std::vector<double>& dim1vec, const std::vector<double>& dim2vec,
                                  uint8_t* buffer, int32_t scale, bool centercut)
{
    if (centerloc.size() != 3)
        throw std::invalid_argument("retrieve_slice: centerloc.size() == 3");
    if (dim1vec.size() != 3)
        throw std::invalid_argument("retrieve_slice: dim1vec.size() == 3");
    if (dim2vec.size() != 3)
        throw std::invalid_argument("retrieve_slice: dim2vec.size() == 3");
    const double dotprod = dim1vec[1] * dim2vec[1] + dim2vec[0] * dim1vec[0] + dim1vec[2] * dim2vec[2];
    if (!(dotprod > -0.0001 && dotprod < 0.0001))
        throw std::invalid_argument("retrieve_slice: dotprod > -0.0001 && dotprod < 0.0001");
    if (scale < 0 || scale > 30)
        throw std::invalid_argument("retrieve_slice: scale level outside 0 to 30");
    if (width == 0 || height == 0)
        return;

    // The plane's extent in full-resolution voxels places its corner; the
    // image itself has width × height pixels of the level asked.
    const uint64_t fullWidth = uint64_t(width) << scale;
    const uint64_t fullHeight = uint64_t(height) << scale;
    const std::array<double, 3> dim1 = Unit(dim1vec);
    const std::array<double, 3> dim2 = Unit(dim2vec);
    std::array<int32_t, 3> corner{};
    for (int k = 0; k < 3; ++k)
        corner[k] = RoundToInt32(-double(fullWidth / 2) * dim1[k] + double(centerloc[k]) +
                                 -double(fullHeight / 2) * dim2[k]);
    retrieve_region(width, height, corner, buffer, scale, centercut, dim1, dim2);
}

void SliceService::retrieve_region(uint32_t width, uint32_t height, std::array<int32_t, 3> corner, uint8_t* buffer,
                                   int32_t scale, bool centercut, const std::array<double, 3>& dim1,
                                   const std::array<double, 3>& dim2)
{
    const uint32_t cut = uint32_t(std::clamp<int64_t>(m_config.center_cut_size, 0, std::min(width, height)));
    if (!centercut || cut == 0) {
        std::lock_guard lock(m_retrievalMutex);
        assemble_image(width, height, corner, buffer, scale, m_mainFetcher.get(), dim1, dim2);
        return;
    }

    const size_t bpv = size_t(m_config.bytes_per_voxel);
    const uint32_t coarseWidth = width / 2;
    const uint32_t coarseHeight = height / 2;
    std::vector<uint8_t> centre(size_t(cut) * cut * bpv);
    std::vector<uint8_t> coarse(size_t(coarseWidth) * coarseHeight * bpv);
    const int64_t f = int64_t((width - cut) / 2) << scale;
    const int64_t e = int64_t((height - cut) / 2) << scale;
    const std::array<int32_t, 3> centreCorner =
        shift_along(corner, dim1, dim2, {0, 0, 0}, int32_t(std::min<int64_t>(f, std::numeric_limits<int32_t>::max())),
                    int32_t(std::min<int64_t>(e, std::numeric_limits<int32_t>::max())), 0);
    {
        std::lock_guard lock(m_retrievalMutex);
        std::exception_ptr failures[2];
        std::thread centreThread([&] {
            try {
                assemble_image(cut, cut, centreCorner, centre.data(), scale, m_mainFetcher.get(), dim1, dim2);
            } catch (...) {
                failures[0] = std::current_exception();
            }
        });
        std::thread coarseThread([&] {
            try {
                assemble_image(coarseWidth, coarseHeight, corner, coarse.data(), scale + 1, m_coarseFetcher.get(),
                               dim1, dim2);
            } catch (...) {
                failures[1] = std::current_exception();
            }
        });
        centreThread.join();
        coarseThread.join();
        for (const std::exception_ptr& failure : failures)
            if (failure)
                std::rethrow_exception(failure);
    }

    // An odd last row or column has no coarse pixel of its own.
    std::memset(buffer, m_config.empty_value, size_t(width) * height * bpv);
    for (uint32_t j = 0; j < coarseHeight; ++j)
        for (uint32_t i = 0; i < coarseWidth; ++i) {
            const uint8_t* pixel = coarse.data() + (size_t(j) * coarseWidth + i) * bpv;
            for (uint32_t dy = 0; dy < 2; ++dy)
                for (uint32_t dx = 0; dx < 2; ++dx)
                    std::memcpy(buffer + ((size_t(2 * j + dy) * width) + 2 * i + dx) * bpv, pixel, bpv);
        }
    const size_t top = (height - cut) / 2;
    const size_t left = (width - cut) / 2;
    for (size_t r = 0; r < cut; ++r)
        std::memcpy(buffer + ((top + r) * width + left) * bpv, centre.data() + r * cut * bpv, cut * bpv);
}

void SliceService::decode_share(std::vector<DVIDEncodedBlock>& blocks, std::atomic<size_t>& next, int32_t level,
                                std::vector<std::string>& refused)
{
    // Taken one at a time rather than by residue class: a thread the
    // machine holds up does not hold up the rest.
    for (size_t j = next++; j < blocks.size(); j = next++) {
        DVIDEncodedBlock& block = blocks[j];
        if (!HasData(block))
            continue;
        DVIDEncodedBlock cached(nullptr, {0, 0, 0}, 0, 0, BlockEncoding::RAW);
        if (m_decodedCache->get(KeyOf(block, level), cached)) {
            block = cached;
            continue;
        }
        if (IsShortRawBlock(block))
            continue; // left to the sampling's check, which reports it
        BinaryDataHandle decoded;
        try {
            decoded = block.decode_payload();
        } catch (const libdvid::ErrMsg& error) {
            refused[j] = error.what(); // reported by the retrieving thread
            continue;
        }
        const uint64_t b = block.get_block_size();
        // Label blocks decode to 8 bytes a voxel whatever the record says.
        const uint64_t typeSize = b > 0 ? std::max<uint64_t>(1, decoded->length() / (b * b * b)) : 1;
        DVIDEncodedBlock record(decoded, block.get_offset(), b, typeSize, BlockEncoding::RAW);
        m_decodedCache->set(record, level);
        block = record;
    }
}

void SliceService::assemble_image(uint32_t width, uint32_t height, std::array<int32_t, 3> corner, uint8_t* buffer,
                                  int32_t level, DVIDBlockFetcher* fetcher, const std::array<double, 3>& dim1,
                                  const std::array<double, 3>& dim2)
{
    if (!fetcher) {
        fill_checkerboard(width, height, buffer);
        return;
    }
    for (int32_t l = 0; l < level; ++l)
        for (int32_t& c : corner)
            c /= 2;

    std::vector<DVIDEncodedBlock> found;
    std::vector<DVIDEncodedBlock> missing;
    // Rows along one axis in whole voxels are copied a block's run at a
    // time; the samples are the same as one by one. Other rows are sampled
    // one by one at the positions their blocks are listed from: each row's
    // are summed as a row walked on its own would be, so the row starts are
    // found first, one after the other.
    // Below 0 along the run, two samples fall into voxel 0 (-1 and 0, each
    // + 0.5 truncated toward zero): such rows are sampled one by one.
    int runAxis = BlockFetcher::UnitAxis(dim1);
    if (runAxis >= 0 && (dim2[runAxis] != 0.0 || corner[runAxis] < 0 ||
                         int64_t(corner[runAxis]) + width > std::numeric_limits<int32_t>::max()))
        runAxis = -1;
    // The same plane as the last one through this fetcher (a slice asked
    // for again, as the slice view does every frame while it follows the
    // hand) keeps its row starts and its block list: both depend on the
    // plane alone.
    PlaneListing& listing = m_listings[fetcher == m_mainFetcher.get() ? 0 : 1];
    if (!(listing.valid && listing.width == width && listing.height == height && listing.corner == corner &&
          listing.dim1 == dim1 && listing.dim2 == dim2 && listing.blockSize == fetcher->block_size())) {
        listing.valid = false;
        listing.rowStarts.clear();
        if (runAxis < 0) {
            listing.rowStarts = BlockFetcher::RowStarts({width, height, 1}, corner, dim1, dim2, {0, 0, 0});
            listing.blocks = fetcher->covering_blocks_of_rows(listing.rowStarts, width, dim1, m_workers.get());
        } else {
            listing.blocks = fetcher->covering_blocks({width, height, 1}, corner, dim1, dim2, {0, 0, 0});
        }
        listing.width = width;
        listing.height = height;
        listing.corner = corner;
        listing.dim1 = dim1;
        listing.dim2 = dim2;
        listing.blockSize = fetcher->block_size();
        listing.slots.clear();
        for (size_t k = 0; k < listing.blocks.size(); ++k)
            listing.slots.emplace(KeyOf(listing.blocks[k], 0), uint32_t(k));
        listing.samplesValid = false;
        listing.sorted = false;
        listing.valid = true;
    }
    const std::vector<std::array<double, 3>>& rowStarts = listing.rowStarts;
    found.reserve(listing.blocks.size());
    for (const DVIDEncodedBlock& block : listing.blocks) {
        DVIDEncodedBlock cached = block;
        if (m_blockCache->get(KeyOf(block, level), cached))
            found.push_back(cached);
        else
            missing.push_back(block);
    }
    try {
        fetcher->fetch_missing(missing, level);
    } catch (const libdvid::DVIDException& error) {
        ReportError(error.what());
        fill_checkerboard(width, height, buffer);
        return;
    }
    found.insert(found.end(), missing.begin(), missing.end());
    // Blocks the server does not hold are remembered as absent.
    for (const DVIDEncodedBlock& block : missing)
        m_blockCache->set(block, level);

    if (m_decodedCache && !found.empty()) {
        // Decoded blocks are taken here; the service's threads decode only
        // the rest (none when every block is decoded already).
        size_t toDecode = 0;
        for (DVIDEncodedBlock& block : found) {
            if (!HasData(block))
                continue;
            DVIDEncodedBlock cached(nullptr, {0, 0, 0}, 0, 0, BlockEncoding::RAW);
            if (m_decodedCache->get(KeyOf(block, level), cached) && cached.get_compression() == BlockEncoding::RAW)
                block = cached;
            else
                ++toDecode;
        }
        const unsigned shares = unsigned(std::min<size_t>(m_workers->GetThreadCount(), toDecode));
        std::atomic<size_t> next{0};
        std::vector<std::string> refused(found.size());
        m_workers->Run(shares, [&](unsigned) { decode_share(found, next, level, refused); });
        for (size_t j = 0; j < found.size(); ++j) {
            if (refused[j].empty())
                continue;
            // Said once, shown as empty, and remembered as absent.
            ReportError(RefusedBlockText(found[j], refused[j]));
            found[j] = DVIDEncodedBlock(nullptr, found[j].get_offset(), found[j].get_block_size(),
                                        found[j].get_type_size(), found[j].get_compression());
            m_blockCache->set(found[j], level);
        }
    }

    // Decoded bytes of each block and the bytes of one voxel in them; no
    // entry bytes for a block without data.
    struct Voxels {
        BinaryDataHandle bytes;
        uint64_t stride = 0;
    };
    const uint64_t B = fetcher->block_size();
    const uint64_t blockVoxels = B * B * B;
    const uint64_t bpv = m_config.bytes_per_voxel;
    std::unordered_map<BlockKey, Voxels, BlockKeyHash> voxels;
    voxels.reserve(found.size());
    for (const DVIDEncodedBlock& block : found) {
        Voxels& entry = voxels[KeyOf(block, 0)];
        if (!HasData(block))
            continue;
        if (IsShortRawBlock(block)) {
            ReportError(ShortBlockText(block));
            // Remembered as absent, so that it is reported once.
            m_blockCache->set(DVIDEncodedBlock(nullptr, block.get_offset(), block.get_block_size(),
                                               block.get_type_size(), block.get_compression()),
                              level);
            continue;
        }
        BinaryDataHandle bytes;
        try {
            bytes = block.decode_payload();
        } catch (const libdvid::ErrMsg& error) {
            ReportError(RefusedBlockText(block, error.what()));
            m_blockCache->set(DVIDEncodedBlock(nullptr, block.get_offset(), block.get_block_size(),
                                               block.get_type_size(), block.get_compression()),
                              level);
            continue;
        }
        const uint64_t stride = blockVoxels > 0 ? bytes->length() / blockVoxels : 0;
        if (stride < bpv || bytes->length() != stride * blockVoxels) {
            ReportError("decoded block holds " + std::to_string(bytes->length()) + " bytes for " +
                        std::to_string(blockVoxels) + " voxels; shown as empty");
            continue;
        }
        entry.bytes = std::move(bytes);
        entry.stride = stride;
    }

    std::array<double, 3> p{double(corner[0]), double(corner[1]), double(corner[2])};
    BlockKey previous{std::numeric_limits<int32_t>::max(), 0, 0, 0};
    const Voxels* current = nullptr;
    const auto lookUp = [&](const BlockKey& block) {
        if (!(block == previous)) {
            const auto found = voxels.find(block);
            current = found != voxels.end() && found->second.bytes ? &found->second : nullptr;
            previous = block;
        }
        return current;
    };
    const uint64_t axisStep = runAxis == 0 ? 1 : runAxis == 1 ? B : B * B;
    // Both paths write every pixel, empty or not.
    uint8_t* out = buffer;
    // The runs of a row along an axis, one per block it crosses: the rows do
    // not move along the axis, so each run starts at the same place in its
    // block and is as long in every row; a row in the same blocks across as
    // the one before takes its runs from the same blocks, on its own line.
    struct Run {
        const uint8_t* bytes = nullptr; // the block's first voxel of the run; none for an empty block
        uint64_t stride = 0;
        uint64_t length = 0;
    };
    std::vector<Run> rowRuns;
    bool haveRow = false;
    std::array<int32_t, 2> rowAcross{};
    if (runAxis < 0) {
        // Sample by sample from the row starts. The rows, which touch a new
        // line of a block at almost every sample when the plane is tilted,
        // are shared out among threads for large slices in bands, each band
        // taken a column at a time. A band's samples are placed a few
        // columns at a time before any is read, the lines they fall on
        // asked for from memory as they are placed: the reads then wait for
        // memory side by side rather than one after another.
        constexpr uint32_t kBandRows = 64;
        constexpr uint32_t kChunkColumns = 16;
        const std::vector<uint8_t> emptyVoxel(bpv, m_config.empty_value);
        // One byte a voxel in blocks of a power of two (every block of the
        // slice then has one byte a voxel: the map holds none thinner).
        bool oneBytePowerOfTwo = bpv == 1 && B >= 1 && B <= 1024 && (B & (B - 1)) == 0;
        for (const auto& entry : voxels)
            oneBytePowerOfTwo = oneBytePowerOfTwo && (!entry.second.bytes || entry.second.stride == 1);
        uint32_t shift = 0;
        while ((uint64_t(1) << shift) < B)
            ++shift;
        const uint32_t shift2 = 2 * shift;
        // Where the samples fall is recorded while the plane is walked, as
        // long as a block's place and a voxel fit in 32 bits and the record
        // stays small; a plane asked for again reads its voxels from it (the
        // same voxels, without the walk). Blocks are looked up again on
        // every retrieval: their bytes may have come or gone since.
        const uint32_t voxelBits = 3 * shift;
        const uint32_t noSlot = uint32_t(listing.blocks.size());
        const uint64_t samples = uint64_t(width) * height;
        if (listing.samplesValid && oneBytePowerOfTwo) {
            struct Slot {
                const uint8_t* bytes;
                uint32_t mask; // 0 for a block without bytes: its voxels read the empty voxel
            };
            std::vector<Slot> slots(listing.blocks.size() + 1, Slot{emptyVoxel.data(), 0});
            for (size_t k = 0; k < listing.blocks.size(); ++k) {
                const auto found = voxels.find(KeyOf(listing.blocks[k], 0));
                if (found != voxels.end() && found->second.bytes)
                    slots[k] = Slot{found->second.bytes->get_raw(), ~uint32_t(0)};
            }
            const uint32_t voxelMask = uint32_t((uint64_t(1) << voxelBits) - 1);
            if (!listing.sorted) {
                SortByVoxel(listing.samples, width, height, kBandRows, kChunkColumns, listing.order);
                listing.samples = std::vector<uint32_t>();
                listing.sorted = true;
            }
            // Block by block, each block's voxels in the order they lie in
            // memory, as a copy reads them.
            const auto readShare = [&](unsigned share, unsigned shares) {
                // In locals: the byte stores could otherwise alias anything
                // reached through a reference, which would be read again
                // after every store.
                const Slot* const table = slots.data();
                const uint64_t* const order = listing.order.data();
                uint8_t* const out = buffer;
                const uint32_t bits = voxelBits, mask = voxelMask;
                const size_t first = size_t(samples * share / shares), end = size_t(samples * (share + 1) / shares);
                for (size_t k = first; k < end; ++k) {
                    const uint64_t entry = order[k];
                    const uint32_t sample = uint32_t(entry >> 32);
                    const Slot slot = table[sample >> bits];
                    out[uint32_t(entry)] = slot.bytes[sample & mask & slot.mask];
                }
            };
            // Reading is as quick as a copy: below a million samples one
            // thread does it, as waking others would cost about as much (and
            // on a busy machine more) than the reads.
            const unsigned shares =
                samples < kReadSamplesPerShare ? 1 : unsigned(std::min<uint64_t>(64, samples / kReadSamplesPerShare * 4));
            m_workers->Run(shares, [&](unsigned share) { readShare(share, shares); });
            if (m_config.prefetch_enabled)
                prefetch(width, height, corner, buffer, level, fetcher, dim1, dim2);
            return;
        }
        const bool record = oneBytePowerOfTwo && voxelBits < 32 &&
                            uint64_t(noSlot) < (uint64_t(1) << (32 - voxelBits)) && samples <= kMaxRecordedSamples;
        std::atomic<bool> recordedAll{record};
        if (record)
            listing.samples.resize(size_t(samples));
        const auto sampleRows = [&](uint32_t firstBand, uint32_t bandStep) {
            BlockKey last{std::numeric_limits<int32_t>::max(), 0, 0, 0};
            const Voxels* source = nullptr;
            std::array<std::array<double, 3>, kBandRows> position;
            // The voxel of row r's sample in column c of the chunk.
            const uint8_t* from[kBandRows][kChunkColumns];
            for (uint32_t firstRow = firstBand * kBandRows; firstRow < height; firstRow += bandStep * kBandRows) {
                const uint32_t rows = std::min(kBandRows, height - firstRow);
                std::copy_n(rowStarts.begin() + firstRow, rows, position.begin());
                // A band whose samples all lie well inside the coordinates,
                // on a grid of a power of two: + 0.5 and truncated, masked
                // and shifted, with the current block's bytes at hand.
                bool plain = oneBytePowerOfTwo;
                for (uint32_t r = 0; r < rows && plain; ++r)
                    for (int a = 0; a < 3; ++a) {
                        const double first = position[r][a], end = first + double(width) * dim1[a];
                        plain = plain && std::abs(first) < 1.0e9 && std::abs(end) < 1.0e9;
                    }
                if (!plain)
                    recordedAll = false;
                if (plain) {
                    int32_t lastX = std::numeric_limits<int32_t>::max(), lastY = 0, lastZ = 0;
                    const uint8_t* base = nullptr;
                    uint32_t slot = 0;
                    const int32_t mask = ~int32_t(B - 1);
                    // In registers: the positions are not the directions.
                    const double dx = dim1[0], dy = dim1[1], dz = dim1[2];
                    const uint8_t* const empty = emptyVoxel.data();
                    uint32_t* recorded = record ? listing.samples.data() + size_t(firstRow) * width : nullptr;
                    for (uint32_t firstColumn = 0; firstColumn < width; firstColumn += kChunkColumns) {
                        const uint32_t columns = std::min(kChunkColumns, width - firstColumn);
                        for (uint32_t c = 0; c < columns; ++c) {
                            for (uint32_t r = 0; r < rows; ++r) {
                                std::array<double, 3>& q = position[r];
                                const int32_t vx = int32_t(q[0] + 0.5), vy = int32_t(q[1] + 0.5),
                                              vz = int32_t(q[2] + 0.5);
                                q[0] += dx;
                                q[1] += dy;
                                q[2] += dz;
                                const int32_t bx = vx & mask, by = vy & mask, bz = vz & mask;
                                if (bx != lastX || by != lastY || bz != lastZ) {
                                    const BlockKey key{bx, by, bz, 0};
                                    const auto found = voxels.find(key);
                                    base = found != voxels.end() && found->second.bytes
                                               ? found->second.bytes->get_raw()
                                               : nullptr;
                                    if (record) {
                                        const auto listed = listing.slots.find(key);
                                        slot = listed != listing.slots.end() ? listed->second : noSlot;
                                    }
                                    lastX = bx;
                                    lastY = by;
                                    lastZ = bz;
                                }
                                const uint32_t voxel = (uint32_t(vz - bz) << shift2) | (uint32_t(vy - by) << shift) |
                                                       uint32_t(vx - bx);
                                if (recorded)
                                    *recorded++ = slot << voxelBits | voxel;
                                if (!base) {
                                    from[r][c] = empty;
                                    continue;
                                }
                                from[r][c] = base + voxel;
                                __builtin_prefetch(from[r][c]);
                            }
                        }
                        for (uint32_t r = 0; r < rows; ++r) {
                            uint8_t* to = buffer + size_t(firstRow + r) * width + firstColumn;
                            for (uint32_t c = 0; c < columns; ++c)
                                to[c] = *from[r][c];
                        }
                    }
                    continue;
                }
                for (uint32_t firstColumn = 0; firstColumn < width; firstColumn += kChunkColumns) {
                    const uint32_t columns = std::min(kChunkColumns, width - firstColumn);
                    for (uint32_t c = 0; c < columns; ++c) {
                        for (uint32_t r = 0; r < rows; ++r) {
                            int32_t v[3];
                            BlockKey block;
                            int32_t* axes[3] = {&block.x, &block.y, &block.z};
                            for (int a = 0; a < 3; ++a) {
                                v[a] = BlockFetcher::SampleVoxel(position[r][a]);
                                *axes[a] = BlockFetcher::BlockStart(v[a], B);
                                position[r][a] += dim1[a];
                            }
                            if (!(block == last)) {
                                const auto found = voxels.find(block);
                                source = found != voxels.end() && found->second.bytes ? &found->second : nullptr;
                                last = block;
                            }
                            if (!source) {
                                from[r][c] = emptyVoxel.data();
                                continue;
                            }
                            const uint64_t rx = uint64_t(int64_t(v[0]) - block.x);
                            const uint64_t ry = uint64_t(int64_t(v[1]) - block.y);
                            const uint64_t rz = uint64_t(int64_t(v[2]) - block.z);
                            from[r][c] = source->bytes->get_raw() + ((rz * B + ry) * B + rx) * source->stride;
                            __builtin_prefetch(from[r][c]);
                        }
                    }
                    for (uint32_t r = 0; r < rows; ++r) {
                        uint8_t* to = buffer + (size_t(firstRow + r) * width + firstColumn) * bpv;
                        if (bpv == 1)
                            for (uint32_t c = 0; c < columns; ++c)
                                to[c] = *from[r][c];
                        else
                            for (uint32_t c = 0; c < columns; ++c)
                                std::memcpy(to + size_t(c) * bpv, from[r][c], bpv);
                    }
                }
            }
        };
        // A band a share: the threads take the next band as they come, so
        // that one woken late holds up no others.
        const uint32_t bands = (height + kBandRows - 1) / kBandRows;
        const unsigned shares = uint64_t(width) * height < BlockFetcher::kSamplesPerShare ? 1 : bands;
        m_workers->Run(shares, [&](unsigned share) { sampleRows(share, shares); });
        listing.samplesValid = record && recordedAll;
        listing.sorted = false;
    }
    for (uint32_t j = 0; runAxis >= 0 && j < height; ++j) {
        int32_t v[3];
        for (int a = 0; a < 3; ++a)
            v[a] = BlockFetcher::SampleVoxel(p[a]);
        const std::array<int32_t, 2> across{BlockFetcher::BlockStart(v[(runAxis + 1) % 3], B),
                                            BlockFetcher::BlockStart(v[(runAxis + 2) % 3], B)};
        const bool sameAsBefore = haveRow && across == rowAcross;
        haveRow = true;
        rowAcross = across;
        BlockKey block{BlockFetcher::BlockStart(v[0], B), BlockFetcher::BlockStart(v[1], B),
                       BlockFetcher::BlockStart(v[2], B), 0};
        const uint64_t r[3] = {uint64_t(int64_t(v[0]) - block.x), uint64_t(int64_t(v[1]) - block.y),
                               uint64_t(int64_t(v[2]) - block.z)};
        // The row's line in each block, its voxel along the run aside.
        const uint64_t lineStart = (r[2] * B + r[1]) * B + r[0] - r[runAxis] * axisStep;
        if (!sameAsBefore) {
            // The row enters its first block at `entry` along the run and
            // crosses every later block from its start.
            rowRuns.clear();
            int32_t* const blockAlongRun = runAxis == 0 ? &block.x : runAxis == 1 ? &block.y : &block.z;
            uint64_t entry = r[runAxis];
            for (uint32_t i = 0; i < width;) {
                Run run;
                run.length = std::min<uint64_t>(width - i, B - entry);
                if (const Voxels* source = lookUp(block)) {
                    run.stride = source->stride;
                    run.bytes = source->bytes->get_raw() + entry * axisStep * run.stride;
                }
                rowRuns.push_back(run);
                i += uint32_t(run.length);
                entry = 0;
                if (i < width) // the block after the row's last may lie past the coordinates
                    *blockAlongRun += int32_t(B);
            }
        }
        for (const Run& run : rowRuns) {
            if (!run.bytes) {
                std::memset(out, m_config.empty_value, run.length * bpv);
            } else {
                const uint8_t* from = run.bytes + lineStart * run.stride;
                const uint64_t step = axisStep * run.stride;
                if (step == bpv && run.length * bpv == 64)
                    std::memcpy(out, from, 64); // a whole line of a 64^3 block: one fixed move
                else if (step == bpv)
                    std::memcpy(out, from, run.length * bpv);
                else
                    for (uint64_t k = 0; k < run.length; ++k)
                        std::memcpy(out + k * bpv, from + k * step, bpv);
            }
            out += run.length * bpv;
        }
        for (int a = 0; a < 3; ++a)
            p[a] += dim2[a];
    }

    if (m_config.prefetch_enabled)
        prefetch(width, height, corner, buffer, level, fetcher, dim1, dim2);
}

void SliceService::prefetch(uint32_t width, uint32_t height, const std::array<int32_t, 3>& corner, uint8_t* buffer,
                            int32_t level, DVIDBlockFetcher* fetcher, const std::array<double, 3>& dim1,
                            const std::array<double, 3>& dim2)
{
    const std::array<uint32_t, 3> slab{width + width / 5, height + height / 5, 21};
    const std::array<double, 3> dim3{dim1[1] * dim2[2] - dim1[2] * dim2[1], dim1[2] * dim2[0] - dim1[0] * dim2[2],
                                     dim1[0] * dim2[1] - dim1[1] * dim2[0]};
    const std::array<int32_t, 3> slabCorner =
        shift_along(corner, dim1, dim2, dim3, -int32_t(width / 10), -int32_t(height / 10), -10);
    std::vector<DVIDEncodedBlock> wanted;
    for (const DVIDEncodedBlock& block : fetcher->covering_blocks(slab, slabCorner, dim1, dim2, dim3)) {
        DVIDEncodedBlock cached = block;
        if (!m_blockCache->get(KeyOf(block, level), cached))
            wanted.push_back(block);
    }
    try {
        fetcher->request_prefetch(wanted, level);
    } catch (const libdvid::DVIDException& error) {
        ReportError(error.what());
        fill_checkerboard(width, height, buffer);
    }
}

} // namespace lowtis
