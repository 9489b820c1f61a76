// DVID's compressed label blocks: a 64³ block of 64-bit labels stored as a
// label list, per-sub-block index tables (8×8×8 sub-blocks of 8³ voxels) and
// bit-packed voxel indices, little-endian. Decoded labels are 262,144
// unsigned 64-bit little-endian values, voxel (x, y, z) at 4096·z + 64·y + x.
//
// Malformed blocks raise ErrMsg and nothing outside the given bytes is read:
//   "Invalid grid dimensions: (gx, gy, gz)"      a grid other than 8, 8, 8
//   "Can't decode int: Buffer exhausted"         a count cut off
//   "Can't decode vector: Buffer exhausted"      a list, table or index run cut off
//   "Invalid label block: empty label list"
//   "Invalid label block: sub-block label count <n>"  0 or above 512
//   "Invalid label block: index < label count"   an index past its table
//   "Invalid label block: table entry < number of labels"
//
// Thread safety: pure functions.
#pragma once

#include "dvid/BinaryData.h"

#include <cstddef>
#include <cstdint>

namespace libdvid {

// The edge of every label block.
constexpr size_t kLabelBlockWidth = 64;
// The longest encoding of a label block: a label list of one label per
// voxel (8 bytes each), the 512 counts, an index table of 512 entries per
// sub-block (4 bytes each) and 9-bit indices throughout. A dense block
// (every voxel its own label) needs about this much, more than its 64³·8
// decoded bytes.
constexpr size_t kMaxEncodedLabelBlockBytes = 16 + 8 * 262144 + 1024 + 4 * 262144 + 512 * 64 * 9;

BinaryDataHandle decode_label_block(const char* encoded, size_t length);

// `block_width` must be 64: label blocks have no other size.
BinaryDataHandle decompress_label_block(const BinaryDataHandle& data, size_t block_width);
// An LZ4 block of a label block, which decompresses to at most
// kMaxEncodedLabelBlockBytes.
BinaryDataHandle decompress_lz4_label_block(const BinaryDataHandle& data, size_t block_width);
// A gzip stream of a label block, which inflates to at most
// kMaxEncodedLabelBlockBytes; a longer one is refused, naming the bound.
BinaryDataHandle decompress_gzip_label_block(const BinaryDataHandle& data, size_t block_width);

} // namespace libdvid
