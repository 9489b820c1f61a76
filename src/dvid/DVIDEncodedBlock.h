// DVIDEncodedBlock: a block fetched from a DVID server and still encoded, as
// the node service hands it to the slice view, which decodes it where it
// needs the voxels (decode_payload).
//
// Ownership: copies share the encoded bytes. Thread safety: immutable;
// decode_payload may run on any thread.
#pragma once

#include "dvid/BinaryData.h"

#include <array>
#include <cstdint>

namespace libdvid {

enum class BlockEncoding : int {
    LZ4 = 0,          // LZ4 block of the raw voxels
    JPEG = 1,         // one JPEG image
    LABELS = 2,       // a label block (DVIDLabelCodec.h)
    LZ4_LABELS = 3,   // LZ4 block of a label block
    GZIP_LABELS = 4,  // gzip stream of a label block
    RAW = 5,          // the raw voxels
};

class DVIDEncodedBlock {
public:
    DVIDEncodedBlock(BinaryDataHandle data, std::array<int32_t, 3> offset, uint64_t block_size,
                     uint64_t type_size, BlockEncoding compression)
        : m_data(std::move(data)), m_offset(offset), m_blockSize(block_size), m_typeSize(type_size),
          m_compression(compression)
    {
    }

    const BinaryDataHandle& get_data() const { return m_data; }
    // The voxel coordinate of the block's first corner.
    const std::array<int32_t, 3>& get_offset() const { return m_offset; }
    uint64_t get_block_size() const { return m_blockSize; }
    uint64_t get_type_size() const { return m_typeSize; }
    BlockEncoding get_compression() const { return m_compression; }

    // The block's voxels, x fastest: B³·T bytes (a RAW block's data itself,
    // shared). Raises ErrMsg "Unknown compression type", the codec's own
    // failures, and "Decoded block has <n> bytes, not <B³·T>" when a JPEG
    // or RAW block does not hold exactly one block.
    BinaryDataHandle decode_payload() const;

private:
    BinaryDataHandle m_data;
    std::array<int32_t, 3> m_offset;
    uint64_t m_blockSize;
    uint64_t m_typeSize;
    BlockEncoding m_compression;
};

} // namespace libdvid
