// Walking an LZ4 block as its sequences, without decoding it.
//
// An LZ4 block is a run of sequences (a token, literals, a match offset and
// length) that always ends with a sequence of literals alone. Joining blocks
// packed apart needs that last sequence: where it starts and how many
// literals it holds.
#pragma once

#include <cstddef>
#include <cstdint>

struct LZ4LastSequence {
    size_t start = 0;    // offset of its token in the block
    size_t literals = 0; // literals it holds
    bool found = false;  // false: the block does not end with a whole literal run
};

// The last sequence of the `length` bytes at `block`. A malformed block
// (one that ends inside a sequence or after a match) gives `found` false;
// it never reads outside the block.
LZ4LastSequence FindLastLZ4Sequence(const uint8_t* block, size_t length);

// The last sequence of a block that LZ4's compressor packed from the
// `rawLength` bytes at `raw`, read from the block's end where it can be:
// the compressor closes a block with one run of literals, the raw bytes'
// last ones, under a token whose match count is 0. The ends of the two
// blocks that agree give the runs it could be; where exactly one run fits,
// it is the last sequence, found without walking the block. Otherwise (a
// few blocks in a hundred, where raw bytes before the run read as such a
// token) the block is walked as FindLastLZ4Sequence does. Only for blocks
// LZ4's compressor made of those bytes.
LZ4LastSequence FindLastLZ4SequenceOf(const uint8_t* block, size_t length, const uint8_t* raw, size_t rawLength);
