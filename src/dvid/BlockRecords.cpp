/*
 * Splits the body of a block answer into encoded blocks. parse_block_records walks the records
 * from front to back, decodes each header with LittleInt32, turns block coordinates into voxels
 * with VoxelCoordinate and copies the data out. The blocks gather in a local list first, so a
 * malformed record met late leaves the caller's list as it was.
 */
#include "dvid/BlockRecords.h"

#include "dvid/DVIDErrors.h"

#include <limits>

namespace libdvid {

namespace {

int32_t LittleInt32(const char* bytes)
{
    // Read as unsigned bytes, because the sign of a negative char would spill into the higher
    // bytes.
    const auto* b = reinterpret_cast<const uint8_t*>(bytes);
    return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

int32_t VoxelCoordinate(int32_t blockCoordinate, uint64_t blockSize)
{
    // Multiplied in 64 bits so that the range test sees the true value: block 2^26 of size 32
    // gives 2^31 and is refused.
    const int64_t voxel = int64_t(blockCoordinate) * int64_t(blockSize);
    if (voxel < std::numeric_limits<int32_t>::min() || voxel > std::numeric_limits<int32_t>::max())
        throw ErrMsg("Malformed block records");
    return static_cast<int32_t>(voxel);
}

} // namespace

void parse_block_records(std::string_view body, uint64_t block_size, uint64_t type_size, BlockEncoding encoding,
                         std::vector<DVIDEncodedBlock>& blocks)
{
    constexpr size_t kHeader = 16;
    std::vector<DVIDEncodedBlock> parsed;
    size_t position = 0;
    while (position < body.size()) {
        if (body.size() - position < kHeader)
            throw ErrMsg("Malformed block records");
        const char* header = body.data() + position;
        const int32_t length = LittleInt32(header + 12);
        // The sign is tested first, as the cast would turn -1 into a huge size.
        if (length < 0 || size_t(length) > body.size() - position - kHeader)
            throw ErrMsg("Malformed block records");
        const std::array<int32_t, 3> offset{VoxelCoordinate(LittleInt32(header), block_size),
                                            VoxelCoordinate(LittleInt32(header + 4), block_size),
                                            VoxelCoordinate(LittleInt32(header + 8), block_size)};
        parsed.emplace_back(BinaryData::create_binary_data(header + kHeader, size_t(length)), offset, block_size,
                            type_size, encoding);
        position += kHeader + size_t(length);
    }
    blocks.insert(blocks.end(), parsed.begin(), parsed.end());
}

} // namespace libdvid
