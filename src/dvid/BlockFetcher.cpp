/*
 * Works out which blocks the sample points of a slice fall into, and fetches those blocks from a
 * DVID node. The covering lists hold empty records, one per block, in the order the blocks are
 * first met. fetch_missing then fills the records the server answered and leaves the rest as they
 * were. The constructor must settle block size, voxel size and encoding first, because the
 * records, the choice between a listed and a box request, and the rounding to whole blocks depend
 * on them.
 */
#include "dvid/BlockFetcher.h"

#include "dvid/LowtisErr.h"
#include "dvid/SliceService.h"
#include "dvid/TimedBlockCache.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace lowtis {

using libdvid::BlockEncoding;
using libdvid::DVIDEncodedBlock;

namespace {

// "a string" / "a number" members of a description: missing or of another
// kind reads as empty or 0.
std::string StringMember(const Json::Value& value)
{
    return value.isString() ? value.asString() : std::string();
}

int32_t IntMember(const Json::Value& value)
{
    if (value.isInt())
        return value.asInt();
    // A number that failed isInt but passes here lies above the int32 range: 3000000000 reads as
    // 2147483647.
    if (value.isUInt())
        return std::numeric_limits<int32_t>::max();
    // Clamped before the cast, which would be undefined for a value out of range: 1e12 gives
    // 2147483647 and 2.7 gives 2. Infinities and NaN fall through to 0.
    if (value.isDouble() && std::isfinite(value.asDouble()))
        return int32_t(std::clamp(value.asDouble(), double(std::numeric_limits<int32_t>::min()),
                                  double(std::numeric_limits<int32_t>::max())));
    return 0;
}

// Returns a reference into `object`, which must outlive its use. Calls can be nested, because a
// missing member yields the static null, which is not an object and so yields null again.
const Json::Value& Member(const Json::Value& object, const char* name)
{
    static const Json::Value null;
    return object.isObject() && object.isMember(name) ? object[name] : null;
}

} // namespace

// Rounds down to a multiple of the block size, also below zero: with blocks of 64, 70 gives 64 and
// -1 gives -64. The block size must not be 0.
int32_t BlockFetcher::BlockStartOfAnySize(int32_t v, uint64_t block)
{
    const int64_t b = int64_t(block);
    int64_t r = int64_t(v) % b;
    // The C++ remainder takes the sign of `v`, so -1 % 64 is -1; adding 64 makes it 63, the
    // distance from the block's start.
    if (r < 0)
        r += b;
    return int32_t(int64_t(v) - r);
}

// Gives only an end of the int32 range, so it suits positions already known to lie outside it; an
// ordinary position such as 5.0 would also give the maximum.
int32_t BlockFetcher::SampleFarVoxel(double p)
{
    // Outside the coordinates (or not a number): the nearest end.
    const double v = p + 0.5;
    // The negated comparison is deliberate: comparisons with NaN are false, so NaN takes this
    // branch too.
    if (!(v > double(std::numeric_limits<int32_t>::min())))
        return std::numeric_limits<int32_t>::min();
    return std::numeric_limits<int32_t>::max();
}

// Gives the axis a row runs along in steps of exactly one voxel, or -1. (0, 1, 0) gives 1; (0, -1,
// 0) and slanted steps give -1. The comparison is exact, as the caller then steps in integers.
int BlockFetcher::UnitAxis(const std::array<double, 3>& dim1)
{
    for (int a = 0; a < 3; ++a)
        if (dim1[a] == 1.0 && dim1[(a + 1) % 3] == 0.0 && dim1[(a + 2) % 3] == 0.0)
            return a;
    return -1;
}

// A record without data, but with the position, sizes and encoding that fetch_missing later reads
// back from it.
DVIDEncodedBlock BlockFetcher::EmptyRecord(const std::array<int32_t, 3>& offset) const
{
    return DVIDEncodedBlock(nullptr, offset, m_blockSize, m_bytesPerVoxel, m_compression);
}

std::vector<DVIDEncodedBlock> BlockFetcher::covering_blocks(const std::array<uint32_t, 3>& sizes,
                                                            const std::array<int32_t, 3>& offset,
                                                            const std::array<double, 3>& dim1,
                                                            const std::array<double, 3>& dim2,
                                                            const std::array<double, 3>& dim3) const
{
    // The block-by-block path needs rows that share one start on the run axis, so dim2 and dim3
    // must not move along it. It also advances an int32 coordinate to the end of the row, so
    // offset plus width must fit.
    int runAxis = UnitAxis(dim1);
    // Below 0 along the run, samples -1 and 0 fall into the same voxel: such
    // rows are walked sample by sample.
    if (runAxis >= 0 && (dim2[runAxis] != 0.0 || dim3[runAxis] != 0.0 || offset[runAxis] < 0 ||
                         int64_t(offset[runAxis]) + sizes[0] > std::numeric_limits<int32_t>::max()))
        runAxis = -1;
    if (runAxis < 0)
        return covering_blocks_of_rows(RowStarts(sizes, offset, dim1, dim2, dim3), sizes[0], dim1);
    // Whole voxels along one axis: one step per block met. A row in the same
    // blocks across as the row before meets the same blocks.
    std::vector<DVIDEncodedBlock> records;
    std::unordered_set<BlockKey, BlockKeyHash> seen;
    // Stands for "no block yet": with an even block size no block starts at 2147483647.
    BlockKey previous{std::numeric_limits<int32_t>::max(), 0, 0, 0};
    bool haveRow = false;
    std::array<int32_t, 2> rowAcross{};
    for (uint32_t k = 0; k < sizes[2]; ++k) {
        std::array<double, 3> p;
        for (int a = 0; a < 3; ++a)
            p[a] = double(k) * dim3[a] + double(offset[a]);
        for (uint32_t j = 0; j < sizes[1]; ++j) {
            int32_t v[3];
            for (int a = 0; a < 3; ++a)
                v[a] = SampleVoxel(p[a]);
            const std::array<int32_t, 2> across{BlockStart(v[(runAxis + 1) % 3], m_blockSize),
                                                BlockStart(v[(runAxis + 2) % 3], m_blockSize)};
            const bool sameAsBefore = haveRow && across == rowAcross;
            haveRow = true;
            rowAcross = across;
            // Advanced before the skip below, since a skipped row must still move the position on
            // to the next one.
            for (int a = 0; a < 3; ++a)
                p[a] += dim2[a];
            if (sameAsBefore)
                continue;
            for (uint32_t i = 0; i < sizes[0];) {
                const BlockKey block{BlockStart(v[0], m_blockSize), BlockStart(v[1], m_blockSize),
                                     BlockStart(v[2], m_blockSize), 0};
                // Comparing with the last block avoids a hash lookup when a row starts in the
                // block where the last walked row ended.
                if (!(block == previous)) {
                    if (seen.insert(block).second)
                        records.push_back(EmptyRecord({block.x, block.y, block.z}));
                    previous = block;
                }
                const int32_t start = runAxis == 0 ? block.x : runAxis == 1 ? block.y : block.z;
                // Jumps to the end of the block or of the row, whichever is nearer. With blocks of
                // 64, a row of 100 from voxel 10 takes 54 samples, then the remaining 46 from
                // voxel 64: two steps instead of 100.
                const uint64_t run = std::min<uint64_t>(sizes[0] - i, m_blockSize - uint64_t(v[runAxis] - start));
                i += uint32_t(run);
                v[runAxis] += int32_t(run);
            }
        }
    }
    return records;
}

// Lists where each row begins, slice after slice, so row j of slice k is at k * sizes[1] + j. Each
// slice starts afresh from the offset, which keeps rounding errors from carrying over between
// slices.
std::vector<std::array<double, 3>> BlockFetcher::RowStarts(const std::array<uint32_t, 3>& sizes,
                                                           const std::array<int32_t, 3>& offset,
                                                           const std::array<double, 3>& dim1,
                                                           const std::array<double, 3>& dim2,
                                                           const std::array<double, 3>& dim3)
{
    std::vector<std::array<double, 3>> starts;
    starts.reserve(size_t(sizes[1]) * sizes[2]);
    for (uint32_t k = 0; k < sizes[2]; ++k) {
        std::array<double, 3> p;
        for (int a = 0; a < 3; ++a)
            p[a] = double(k) * dim3[a] + double(offset[a]);
        for (uint32_t j = 0; j < sizes[1]; ++j) {
            starts.push_back(p);
            // The walk along the row, in registers: three chains of sums
            // side by side.
            double x = p[0], y = p[1], z = p[2];
            // Adding the step sizes[0] times and then subtracting the product need not cancel
            // exactly in floating point. The remainder carries into the next row's start, so
            // replacing this loop with a plain `p += dim2` could change the last bits, and near a
            // voxel boundary the voxel.
            for (uint32_t i = 0; i < sizes[0]; ++i) {
                x += dim1[0];
                y += dim1[1];
                z += dim1[2];
            }
            p = {x, y, z};
            for (int a = 0; a < 3; ++a) {
                p[a] -= double(sizes[0]) * dim1[a];
                p[a] += dim2[a];
            }
        }
    }
    return starts;
}

std::vector<DVIDEncodedBlock> BlockFetcher::covering_blocks_of_rows(const std::vector<std::array<double, 3>>& rowStarts,
                                                                    uint32_t width, const std::array<double, 3>& dim1,
                                                                    ShareWorkers* workers) const
{
    // Each share of rows lists the blocks it meets in the order first met;
    // joined share after share, that is the order of one walk over all rows.
    // Shares of a few rows, taken by the threads as they come.
    constexpr size_t kRowsPerShare = 16;
    const size_t rows = rowStarts.size();
    // 100 rows make (100 + 15) / 16 = 7 shares, if there are enough samples to be worth splitting.
    // Without workers there is one share holding all the rows.
    const unsigned shares = workers && uint64_t(rows) * width >= kSamplesPerShare
                                ? unsigned(std::min<size_t>((rows + kRowsPerShare - 1) / kRowsPerShare, 1u << 16))
                                : 1;
    // Each share writes only its own list, so the threads need no lock and the joined order does
    // not depend on which finishes first.
    std::vector<std::vector<BlockKey>> met(shares);
    const uint64_t block = m_blockSize;
    const double dx = dim1[0], dy = dim1[1], dz = dim1[2];
    const auto listShare = [&rowStarts, &met, rows, shares, width, block, dx, dy, dz](unsigned share) {
        std::unordered_set<BlockKey, BlockKeyHash> seen;
        BlockKey previous{std::numeric_limits<int32_t>::max(), 0, 0, 0};
        std::vector<BlockKey>& list = met[share];
        // The integer bounds leave no gap or overlap: for 100 rows in 7 shares, share 0 takes rows
        // 0 to 13, share 1 starts at 14 and the last ends at 100.
        for (size_t r = rows * share / shares; r < rows * (share + 1) / shares; ++r) {
            double x = rowStarts[r][0], y = rowStarts[r][1], z = rowStarts[r][2];
            for (uint32_t i = 0; i < width; ++i) {
                const BlockKey key{BlockStart(SampleVoxel(x), block), BlockStart(SampleVoxel(y), block),
                                   BlockStart(SampleVoxel(z), block), 0};
                // Neighbouring samples mostly share a block, so this check saves the set lookup
                // for them.
                if (!(key == previous)) {
                    if (seen.insert(key).second)
                        list.push_back(key);
                    previous = key;
                }
                x += dx;
                y += dy;
                z += dz;
            }
        }
    };
    if (workers)
        workers->Run(shares, listShare);
    else
        listShare(0);
    std::vector<DVIDEncodedBlock> records;
    // The sets inside the shares know nothing of each other; a block met by two shares is dropped
    // here at its second appearance.
    std::unordered_set<BlockKey, BlockKeyHash> seen;
    for (const std::vector<BlockKey>& share : met)
        for (const BlockKey& key : share)
            if (seen.insert(key).second)
                records.push_back(EmptyRecord({key.x, key.y, key.z}));
    return records;
}

// Reads the block size and description from the server, so constructing it needs a reachable node.
// The type name then decides how blocks are requested and which encoding the empty records carry.
DVIDBlockFetcher::DVIDBlockFetcher(const DVIDSliceConfig& config)
    : m_instanceName(config.instance_name), m_useSpecificBlocks(config.use_specific_blocks)
{
    m_bytesPerVoxel = config.bytes_per_voxel;
    m_service = std::make_unique<libdvid::DVIDNodeService>(config.server_address, config.uuid, config.user,
                                                           "lowtis", config.limits);
    m_blockSize = m_service->read_block_size(m_instanceName);
    const Json::Value info = m_service->read_instance_info(m_instanceName);
    m_typeName = StringMember(Member(Member(info, "Base"), "TypeName"));
    if (m_typeName == "labelarray") {
        // The highest level fetch_missing accepts in a listed request; a description without it
        // reads as 0, which leaves only level 0.
        m_maxScaleLevel = IntMember(Member(Member(info, "Extended"), "MaxDownresLevel"));
        m_specificBlocks = true;
        m_compression = BlockEncoding::GZIP_LABELS;
    } else if (m_bytesPerVoxel == 1) {
        m_specificBlocks = true;
        const std::string compression = StringMember(Member(Member(info, "Base"), "Compression"));
        // A prefix test, so text after "LZ4" does not matter. A missing compression reads as empty
        // and selects JPEG.
        m_compression = compression.rfind("LZ4", 0) == 0 ? BlockEncoding::RAW : BlockEncoding::JPEG;
    } else {
        m_compression = BlockEncoding::LZ4;
    }
}

// Levels are either separate instances, where level 2 of "grey" is "grey_2", or part of one
// instance, where the name stays and the caller passes the level along.
std::string DVIDBlockFetcher::LevelInstance(int32_t level, bool levelsByScale) const
{
    if (level > 0 && !levelsByScale)
        return m_instanceName + "_" + std::to_string(level);
    return m_instanceName;
}

// Turns voxel starts into block indices, three numbers per block. The starts are multiples of the
// block size, so the division is exact below zero as well: -64 / 64 is -1.
std::vector<int32_t> DVIDBlockFetcher::BlockCoordinates(const std::vector<DVIDEncodedBlock>& blocks) const
{
    std::vector<int32_t> coordinates;
    coordinates.reserve(blocks.size() * 3);
    const int64_t b = int64_t(m_blockSize);
    for (const DVIDEncodedBlock& block : blocks)
        for (int32_t start : block.get_offset())
            coordinates.push_back(int32_t(int64_t(start) / b));
    return coordinates;
}

void DVIDBlockFetcher::fetch_missing(std::vector<DVIDEncodedBlock>& blocks, int32_t level)
{
    // An empty list must stop here: the box below would keep its extreme starting values, and the
    // extent would overflow.
    if (blocks.empty())
        return;
    std::vector<DVIDEncodedBlock> answer;
    const bool labels = is_label_array();
    const bool listed = m_useSpecificBlocks && m_specificBlocks;
    if (listed) {
        if (labels && level > m_maxScaleLevel)
            throw LowtisErr("Trying to request unknown scale level");
        const std::vector<int32_t> coordinates = BlockCoordinates(blocks);
        const std::string name = LevelInstance(level, labels);
        if (labels)
            m_service->fetch_listed_blocks(name, coordinates, true, answer, level, false);
        else
            m_service->fetch_listed_blocks(name, coordinates, true, answer, 0, m_compression == BlockEncoding::RAW);
    } else {
        // One box around all the blocks is requested, which may include blocks nobody asked for:
        // starts 0 and 128 with blocks of 64 give an extent of 192, three blocks. The extra ones
        // are ignored when the answer is matched.
        std::array<int64_t, 3> low{}, high{};
        for (int a = 0; a < 3; ++a) {
            low[a] = std::numeric_limits<int64_t>::max();
            high[a] = std::numeric_limits<int64_t>::min();
        }
        for (const DVIDEncodedBlock& block : blocks)
            for (int a = 0; a < 3; ++a) {
                low[a] = std::min<int64_t>(low[a], block.get_offset()[a]);
                high[a] = std::max<int64_t>(high[a], block.get_offset()[a]);
            }
        std::array<uint32_t, 3> sizes{};
        std::array<int32_t, 3> corner{};
        for (int a = 0; a < 3; ++a) {
            const int64_t extent = high[a] + int64_t(m_blockSize) - low[a];
            if (extent > int64_t(std::numeric_limits<uint32_t>::max()))
                throw LowtisErr("Block box too large");
            sizes[a] = uint32_t(extent);
            corner[a] = int32_t(low[a]);
        }
        // Throws for a label array, so such an instance works only with specific blocks turned on.
        answer = fetch_box(sizes, corner, level);
    }

    // Holds pointers into `answer`, which must stay unchanged while the map is in use. If a
    // position comes back twice, the later block wins.
    std::unordered_map<BlockKey, const DVIDEncodedBlock*, BlockKeyHash> returned;
    for (const DVIDEncodedBlock& block : answer)
        returned[BlockKey{block.get_offset()[0], block.get_offset()[1], block.get_offset()[2], level}] = &block;
    for (DVIDEncodedBlock& block : blocks) {
        const auto found =
            returned.find(BlockKey{block.get_offset()[0], block.get_offset()[1], block.get_offset()[2], level});
        // Not in the answer: the record stays without data, so callers must expect empty records
        // after a successful call.
        if (found == returned.end())
            continue;
        // A box answer arrives in its own encoding (JPEG grey blocks, LZ4
        // label blocks), whatever the listed request would have asked for;
        // a listed answer in the one asked for.
        block = DVIDEncodedBlock(found->second->get_data(), block.get_offset(), block.get_block_size(),
                                 block.get_type_size(),
                                 listed ? block.get_compression() : found->second->get_compression());
    }
}

// Widens the box to whole blocks before asking, so the answer may reach beyond the requested
// voxels on either side.
std::vector<DVIDEncodedBlock> DVIDBlockFetcher::fetch_box(const std::array<uint32_t, 3>& sizes,
                                                          const std::array<int32_t, 3>& offset, int32_t level)
{
    if (is_label_array())
        throw LowtisErr("labelarray only should use specific block interface");
    std::vector<uint32_t> boxSizes(3);
    std::vector<int32_t> boxOffset(3);
    const uint64_t b = m_blockSize;
    for (int a = 0; a < 3; ++a) {
        const int32_t start = BlockStart(offset[a], b);
        // With blocks of 64, offset 70 and size 100 start at 64 and cover 106 voxels, rounded up
        // to 128. Offset -10 and size 20 start at -64 and cover 74, again 128. The sum is 64-bit
        // so that the limit check below sees the true size.
        uint64_t size = uint64_t(sizes[a]) + uint64_t(int64_t(offset[a]) - start);
        if (size % b != 0)
            size += b - size % b;
        if (size > std::numeric_limits<uint32_t>::max())
            throw LowtisErr("Block box too large");
        boxSizes[a] = uint32_t(size);
        boxOffset[a] = start;
    }
    // Label arrays were refused above, so the level is expressed by the instance name alone.
    const std::string name = LevelInstance(level, false);
    if (m_bytesPerVoxel == 1)
        return m_service->fetch_grey_blocks(name, boxSizes, boxOffset, false);
    return m_service->fetch_label_blocks(name, boxSizes, boxOffset, false);
}

void DVIDBlockFetcher::request_prefetch(const std::vector<DVIDEncodedBlock>& blocks, int32_t level)
{
    // Voxels of another size than one byte are skipped silently, so a caller cannot tell from this
    // call whether anything was requested.
    if (m_bytesPerVoxel != 1 || blocks.empty())
        return;
    const bool labels = is_label_array();
    // Label arrays keep their levels in the instance itself, as fetch_missing
    // asks for them.
    m_service->prefetch_listed_blocks(LevelInstance(level, labels), BlockCoordinates(blocks), labels ? level : 0);
}

} // namespace lowtis
