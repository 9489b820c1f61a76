#include "projectstore/BlockFileFormat.h"

void SerialiseFields(SB::SerialisationStream& stream, FirstHeader& header)
{
    SB::TransferField(stream, header.magicInt);
    SB::TransferField(stream, header.version);
}

void SerialiseFields(SB::SerialisationStream& stream, ProjectHeader& header)
{
    SB::TransferField(stream, header.blockSize.x);
    SB::TransferField(stream, header.blockSize.y);
    SB::TransferField(stream, header.blockSize.z);
    SB::TransferField(stream, header.frameCount);
    SB::TransferField(stream, header.pyramidHeight);
    SB::TransferField(stream, header.channelCount);
    SB::TransferField(stream, header.dataType);
}

namespace BlockFile {

uint64_t NodesPerFrame(int k, int pyramidHeight)
{
    if (k < 2 || pyramidHeight < 0)
        return 0;
    // Sum of k^l for l = 0 .. H, which equals (k^(H+1) - 1) / (k - 1)
    // without forming k^(H+1), so that it overflows only when the count does.
    const uint64_t limit = uint64_t(1) << 63;
    uint64_t total = 0;
    uint64_t levelNodes = 1;
    for (int level = 0; level <= pyramidHeight; ++level) {
        if (levelNodes > limit - total)
            return 0;
        total += levelNodes;
        if (level < pyramidHeight) {
            if (levelNodes > limit / static_cast<uint64_t>(k))
                return 0;
            levelNodes *= static_cast<uint64_t>(k);
        }
    }
    return total;
}

uint64_t IndexSizeFor(uint64_t n)
{
    if (n > (uint64_t(1) << 63))
        return 0;
    uint64_t v = 1;
    while (v < n)
        v <<= 1;
    return v;
}

uint64_t FirstNodeOfLevel(int level)
{
    // (8^l - 1) / 7 is the number of nodes above level l.
    return level <= 0 ? 0 : NodesPerFrame(kTreeArity, level - 1);
}

int LevelOfNode(uint64_t node)
{
    int level = 0;
    while (node != 0) {
        node = ParentNode(node);
        ++level;
    }
    return level;
}

glm::ivec3 BlockCoordinateOfNode(uint64_t node)
{
    // Walk up to the root collecting one bit per level, least significant
    // (finest) first.
    glm::ivec3 p(0);
    int bit = 0;
    while (node != 0) {
        int octant = OctantOfNode(node);
        p.x |= (octant & 1) << bit;
        p.y |= ((octant >> 1) & 1) << bit;
        p.z |= ((octant >> 2) & 1) << bit;
        node = ParentNode(node);
        ++bit;
    }
    return p;
}

uint64_t NodeAt(int level, const glm::ivec3& p)
{
    uint64_t node = 0;
    for (int bit = level - 1; bit >= 0; --bit) {
        int octant = ((p.x >> bit) & 1) | (((p.y >> bit) & 1) << 1) | (((p.z >> bit) & 1) << 2);
        node = ChildNode(node, octant);
    }
    return node;
}

} // namespace BlockFile
