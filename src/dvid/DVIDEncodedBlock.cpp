/*
 * Picks the codec for a block's stored encoding: JPEG and raw data have their byte count checked
 * here, while the LZ4 codec is told the size to expect and the label codecs the block's edge.
 */
#include "dvid/DVIDEncodedBlock.h"

#include "dvid/DVIDErrors.h"
#include "dvid/DVIDLabelCodec.h"
#include "dvid/PayloadCodecs.h"

namespace libdvid {

namespace {

void RequireBlockBytes(const BinaryDataHandle& decoded, uint64_t expected)
{
    if (decoded->length() != expected)
        throw ErrMsg("Decoded block has " + std::to_string(decoded->length()) + " bytes, not " +
                     std::to_string(expected));
}

} // namespace

BinaryDataHandle DVIDEncodedBlock::decode_payload() const
{
    // A 64-wide block of 8-byte labels gives 64·64·64·8 = 2,097,152 bytes.
    const uint64_t blockBytes = m_blockSize * m_blockSize * m_blockSize * m_typeSize;
    switch (m_compression) {
    case BlockEncoding::LZ4:
        return decompress_lz4(m_data, static_cast<size_t>(blockBytes));
    case BlockEncoding::JPEG: {
        unsigned int width = 0;
        unsigned int height = 0;
        BinaryDataHandle decoded = decompress_jpeg(m_data, width, height, blockBytes);
        RequireBlockBytes(decoded, blockBytes);
        return decoded;
    }
    // m_typeSize plays no part in the label cases: their decoder writes 8 bytes a voxel whatever
    // it says, and refuses any edge but 64.
    case BlockEncoding::LABELS:
        return decompress_label_block(m_data, static_cast<size_t>(m_blockSize));
    case BlockEncoding::LZ4_LABELS:
        return decompress_lz4_label_block(m_data, static_cast<size_t>(m_blockSize));
    case BlockEncoding::GZIP_LABELS:
        return decompress_gzip_label_block(m_data, static_cast<size_t>(m_blockSize));
    case BlockEncoding::RAW:
        RequireBlockBytes(m_data, blockBytes);
        return m_data;
    }
    throw ErrMsg("Unknown compression type");
}

} // namespace libdvid
