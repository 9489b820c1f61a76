// Test support for marching cubes: small labelled volumes built from a
// function of the voxel, meshed whole or in blocks, and the checks that a
// mesh is closed and wound outwards.
#pragma once

#include "meshes/MarchingCubes.h"

#include "foundation/Raster.h"

#include <glm/geometric.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace LumivoxTest {

using VoxelLabel = std::function<uint16_t(int x, int y, int z)>;

// An R8 (0 or 1 per voxel) or R16 raster of `size` voxels filled by `label`.
inline Raster MakeLabelRaster(const glm::ivec3& size, const VoxelLabel& label, bool sixteenBit)
{
    Raster raster = Raster::ConstructEmpty(sixteenBit ? Raster::R16 : Raster::R8, size);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y) {
            uint8_t* row = raster.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x) {
                const uint16_t value = label(x, y, z);
                if (sixteenBit)
                    std::memcpy(row + 2 * x, &value, 2);
                else
                    row[x] = value != 0 ? 1 : 0;
            }
        }
    return raster;
}

// Every cell of a raster of `size` voxels: the corners up to size - 1.
inline MarchingCubes::CellRange WholeRange(const glm::ivec3& size)
{
    return {0, 0, 0, size.x - 1, size.y - 1, size.z - 1};
}

// Meshes a volume of `size` voxels as one raster (label 1: voxels whose
// label is non-zero).
inline std::shared_ptr<MCMesh> MeshWhole(const glm::ivec3& size, const VoxelLabel& label, bool components = false)
{
    MeshFragmentStore store;
    store.Reset(false);
    const Raster raster = MakeLabelRaster(size, label, false);
    MarchingCubes::ExtractRasterSurface(raster, WholeRange(size), glm::ivec3(0), size, store, 0);
    return MarchingCubes::AssembleLabelMesh(store, components, 1);
}

inline glm::vec3 PositionOf(const MCVertex& v)
{
    return glm::vec3(v.x, v.y, v.z);
}

// Every edge of a closed surface is used exactly twice, once in each
// direction.
inline bool IsClosedAndConsistent(const MCMesh& mesh)
{
    std::map<std::pair<uint64_t, uint64_t>, int> directed;
    for (uint64_t t = 0; t < mesh.triangleCount; ++t)
        for (int j = 0; j < 3; ++j)
            ++directed[{mesh.indices[3 * t + j], mesh.indices[3 * t + (j + 1) % 3]}];
    for (const auto& [edge, count] : directed) {
        if (count != 1)
            return false;
        const auto back = directed.find({edge.second, edge.first});
        if (back == directed.end() || back->second != 1)
            return false;
    }
    return true;
}

// The volume the surface encloses (positive when wound outwards).
inline double SignedVolume(const MCMesh& mesh)
{
    double volume = 0.0;
    for (uint64_t t = 0; t < mesh.triangleCount; ++t) {
        const glm::dvec3 a(PositionOf(mesh.vertices[mesh.indices[3 * t]]));
        const glm::dvec3 b(PositionOf(mesh.vertices[mesh.indices[3 * t + 1]]));
        const glm::dvec3 c(PositionOf(mesh.vertices[mesh.indices[3 * t + 2]]));
        volume += glm::dot(a, glm::cross(b, c)) / 6.0;
    }
    return volume;
}

} // namespace LumivoxTest
