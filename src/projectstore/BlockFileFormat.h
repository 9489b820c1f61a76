// The fixed parts of a ".vxg" block file: the magic words, the two headers at
// its start and the octree numbering that maps a block to its slot.
//
// A block file is, from its first byte to its last: FirstHeader (8 bytes),
// ProjectHeader (28 bytes), the block records (BlockRecord.h) in the order
// they were written, and the index (BlockIndex.h), whose last 4 bytes are
// "INDX". All integers are little-endian.
//
// The headers are plain values owned by whoever reads or writes them; the
// functions here keep no state and may be called from any thread (one thread
// at a time per file handle).
#pragma once

#include "foundation/Serialisation.h"

#include <glm/vec3.hpp>

#include <cstdint>

// "vxpj": the first four bytes of every project block file.
constexpr uint32_t IO_MAGIC_INT = 0x6A707876;
// The octree mask file of the volume renderer shares the layout under its own magic.
constexpr uint32_t IO_MAGIC_INT_MASK = 0x5EDA8A6D;
// The version written into every new file; readers accept 0 up to this one.
constexpr uint32_t IO_VERSION = 2;
constexpr uint32_t IO_VERSION_MASK = 0xFFFF;
constexpr uint32_t IO_FLAGS_MASK = 0x7FFF0000;
// "INDX": the last four bytes of a file whose index was written.
constexpr uint32_t IO_INDEX_TABLE_DONE = 0x58444E49;
// "fvgu" and "ixhF": the markers around every block record.
constexpr uint32_t IO_BLOCK_START = 0x75677666;
constexpr uint32_t IO_BLOCK_END = 0x46687869;

// Byte sizes of the fixed regions.
constexpr uint64_t IO_FIRST_HEADER_SIZE = 8;
constexpr uint64_t IO_MAIN_HEADER_SIZE = 28;
// Where the first block record of a file starts.
constexpr uint64_t IO_RECORDS_START = IO_FIRST_HEADER_SIZE + IO_MAIN_HEADER_SIZE;

// At offset 0. Writers always write version 2 with no flag bits.
struct FirstHeader {
    uint32_t magicInt = IO_MAGIC_INT;
    uint32_t version = IO_VERSION;
};
// The octree mask file calls the same record its file signature.
using FileSignature = FirstHeader;

// At offset 8: the shape of every block and of the pyramid.
struct ProjectHeader {
    // Voxels of every block; (0, 0, 0) while a live project's volume is not
    // yet defined.
    glm::ivec3 blockSize{0, 0, 0};
    int32_t frameCount = 0;
    // Height H of the octree of one time point; level H is full resolution.
    int32_t pyramidHeight = 0;
    // ProjectIO::Channels (1 to 4) and the ProjectIO::DataType code, kept as
    // their stored int32 so that this file does not depend on the project
    // types; ProjectIO::DataTypeAndChannelToRasterType turns them into the
    // Raster type of every block.
    int32_t channelCount = 0;
    int32_t dataType = 0;
};

// Record routines for SB::WriteToFile / SB::ReadFromFile: FirstHeader as two
// 32-bit words, ProjectHeader as seven int32 in the order of its fields.
void SerialiseFields(SB::SerialisationStream& stream, FirstHeader& header);
void SerialiseFields(SB::SerialisationStream& stream, ProjectHeader& header);

// The octree of one time point. Node 0 is the root (level 0, coarsest);
// the children of node a are 8a + 1 + i, where bit 0 of i selects the upper
// half in x, bit 1 in y and bit 2 in z; level l holds 8^l nodes starting at
// (8^l - 1) / 7.
namespace BlockFile {

constexpr int kTreeArity = 8;

// (k^(H+1) - 1) / (k - 1): the nodes of a complete tree of height H. Zero
// when k < 2 or H < 0, or when the count does not fit in 63 bits.
uint64_t NodesPerFrame(int k, int pyramidHeight);
// The smallest power of two not below n (1 for n = 0); 0 when n exceeds 2^63.
uint64_t IndexSizeFor(uint64_t n);

// Child i (0 to 7) of node `node`.
constexpr uint64_t ChildNode(uint64_t node, int i) { return 8 * node + 1 + static_cast<uint64_t>(i); }
// The parent of a node other than the root (the root is its own parent).
constexpr uint64_t ParentNode(uint64_t node) { return node == 0 ? 0 : (node - 1) / 8; }
// Which octant of its parent a non-root node covers (the i of ChildNode).
constexpr int OctantOfNode(uint64_t node) { return node == 0 ? 0 : static_cast<int>((node - 1) % 8); }
// The first node number of level l.
uint64_t FirstNodeOfLevel(int level);
// The level of a node.
int LevelOfNode(uint64_t node);
// The node's position at its level in blocks: each of x, y, z in 0 .. 2^l - 1.
glm::ivec3 BlockCoordinateOfNode(uint64_t node);
// The node of level l at block position p (each component in 0 .. 2^l - 1).
uint64_t NodeAt(int level, const glm::ivec3& p);

} // namespace BlockFile
