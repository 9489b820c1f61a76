// The block records of a DVID block request's answer: for each block its
// coordinate in blocks (x, y, z, signed 32-bit), a signed 32-bit byte count
// n and n bytes of data, all little-endian, one record right after another.
//
// Thread safety: a pure function.
#pragma once

#include "dvid/DVIDEncodedBlock.h"

#include <string_view>
#include <vector>

namespace libdvid {

// Appends one block per record to `blocks`, in the order of the answer, each
// with a copy of its bytes and its first voxel at (x·B, y·B, z·B). A body
// whose records do not add up to its length (a header cut off, a negative
// count, a count past the end, a voxel coordinate beyond 32 bits) raises
// ErrMsg "Malformed block records" and appends nothing; no byte outside
// `body` is read.
void parse_block_records(std::string_view body, uint64_t block_size, uint64_t type_size, BlockEncoding encoding,
                         std::vector<DVIDEncodedBlock>& blocks);

} // namespace libdvid
