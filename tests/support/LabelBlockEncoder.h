// Test helper: writes DVID's compressed label blocks (the format that
// libdvid::decode_label_block reads) from 64³ labels, x fastest, so that the
// tests and the fake DVID server can make label fixtures. Labels are listed
// in the order they first appear (sub-block by sub-block); sub-block
// indices are packed most significant bit first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace LumivoxTest {

// `labels` holds 262,144 labels, voxel (x, y, z) at 4096·z + 64·y + x.
std::string EncodeLabelBlock(const std::vector<uint64_t>& labels);

// The parts of an encoded block, for tests that break one on purpose.
struct LabelBlockLayout {
    size_t labelListOffset = 16;
    size_t countsOffset = 0;   // the 512 sub-block label counts
    size_t tablesOffset = 0;   // the index tables
    size_t indicesOffset = 0;  // the packed indices
    std::vector<size_t> subBlockIndexOffsets; // where each sub-block's indices begin
};
LabelBlockLayout DescribeLabelBlock(const std::vector<uint64_t>& labels);

} // namespace LumivoxTest
