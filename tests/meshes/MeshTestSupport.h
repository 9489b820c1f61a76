// Test support for the surface meshes: stored mesh records built by hand.
#pragma once

#include "projectstore/KeyFamilies.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace LumivoxTest {

// A stored record of the given vertex words (`words` per vertex) and
// indices, written at `indexSize` bytes (2 or 4), both arrays compressed as
// the store keeps them; the box is left to the caller.
inline ProjectIO::MeshRecord MakeMeshRecord(int32_t words, const std::vector<uint32_t>& vertexWords,
                                            const std::vector<uint32_t>& indices, int32_t indexSize = 2)
{
    ProjectIO::MeshRecord record;
    record.vertexStride = words;
    record.vertexBytes = static_cast<int32_t>(vertexWords.size() * 4);
    EXPECT_TRUE(ProjectIO::CompressMeshArray(vertexWords.data(), vertexWords.size() * 4, record.vertexData));
    record.indexSize = indexSize;
    std::vector<uint8_t> indexBytes(indices.size() * static_cast<size_t>(indexSize));
    for (size_t i = 0; i < indices.size(); ++i) {
        if (indexSize == 2) {
            const uint16_t narrow = static_cast<uint16_t>(indices[i]);
            std::memcpy(&indexBytes[i * 2], &narrow, 2);
        } else {
            std::memcpy(&indexBytes[i * 4], &indices[i], 4);
        }
    }
    record.indexBytes = static_cast<int32_t>(indexBytes.size());
    EXPECT_TRUE(ProjectIO::CompressMeshArray(indexBytes.data(), indexBytes.size(), record.indexData));
    return record;
}

} // namespace LumivoxTest
