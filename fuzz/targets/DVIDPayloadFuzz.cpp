// What a DVID server hands a block request: block records (coordinates, a
// byte count and the bytes), each block in one of the payload codecs (LZ4,
// JPEG, label blocks bare, in LZ4 or in gzip, raw). The first byte picks the
// codec and the block's edge and voxel size; the rest is the answer's body.
// A decoded block holds exactly one block's bytes; everything else is an
// ErrMsg, never a crash or a read outside the body.
#include "FuzzTarget.h"

#include "dvid/BlockRecords.h"
#include "dvid/DVIDErrors.h"
#include "dvid/DVIDLabelCodec.h"
#include "dvid/PayloadCodecs.h"

#include <cstdlib>
#include <string_view>
#include <vector>

LUMIVOX_FUZZ_TARGET(dvid_payload)
{
    if (size < 1)
        return 0;
    const auto encoding = static_cast<libdvid::BlockEncoding>((data[0] & 7) % 6);
    const bool labels = encoding == libdvid::BlockEncoding::LABELS ||
                        encoding == libdvid::BlockEncoding::LZ4_LABELS ||
                        encoding == libdvid::BlockEncoding::GZIP_LABELS;
    // Label blocks are 64³ of 8 bytes; the others 8³, 16³ or 32³ of 1 or 2.
    const uint64_t edge = labels ? libdvid::kLabelBlockWidth : (uint64_t(8) << ((data[0] >> 3) % 3));
    const uint64_t typeSize = labels ? 8 : 1 + ((data[0] >> 5) & 1);
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<libdvid::DVIDEncodedBlock> blocks;
    try {
        libdvid::parse_block_records(body, edge, typeSize, encoding, blocks);
    } catch (const libdvid::ErrMsg&) {
        LUMIVOX_FUZZ_CHECK(blocks.empty());
        return 0;
    }
    for (const libdvid::DVIDEncodedBlock& block : blocks) {
        try {
            const libdvid::BinaryDataHandle voxels = block.decode_payload();
            LUMIVOX_FUZZ_CHECK(voxels->length() == edge * edge * edge * typeSize);
        } catch (const libdvid::ErrMsg&) {
        }
    }
    return 0;
}
