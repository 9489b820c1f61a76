// Test support for readers over open projects: small one-block projects
// written to disk with generated voxels, and a volume project of the scene
// bound to such a file and placed by hand.
#pragma once

#include "PlacedVoxelProject.h"
#include "ProjectTestSupport.h"

#include "projects/VoxelProject.h"

#include "volumerender/ITransformation.h"
#include "support/TempDir.h"

#include "projectstore/ProjectIO.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace LumivoxTest {

// The generated value of voxel v of channel c in frame t.
inline uint32_t Pattern(const glm::ivec3& v, int c, int t)
{
    return 1u + static_cast<uint32_t>(v.x + 3 * v.y + 7 * v.z + 11 * c + 13 * t) % 200u;
}

struct ProjectRecipe {
    ProjectIO::DataType type = ProjectIO::UINT8;
    int channels = 1;
    int frames = 1;
    int edge = 8;
    glm::vec3 voxelSize{1.0f};
    // Every voxel's value of a channel in a frame.
    std::function<uint32_t(const glm::ivec3&, int c, int t)> value = Pattern;
};

inline uint32_t BytesOf(ProjectIO::DataType type)
{
    return type == ProjectIO::UINT8 ? 1 : type == ProjectIO::UINT16 ? 2 : 4;
}

// A one-block project of edge^3 voxels in folder / name; its block file.
inline SB::Path WriteProject(const TempDir& folder, const std::string& name, const ProjectRecipe& recipe)
{
    ProjectIO::Project project = ProjectIO::CreateProject(folder.Path(), name);
    const auto channels = static_cast<ProjectIO::Channels>(recipe.channels);
    const glm::ivec3 size(recipe.edge);
    project.Init(recipe.type, channels, size, recipe.frames, 0);
    const uint32_t bytes = BytesOf(recipe.type);
    for (int t = 0; t < recipe.frames; ++t) {
        Raster block = Raster::ConstructEmpty(ProjectIO::DataTypeAndChannelToRasterType(recipe.type, channels), size);
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y) {
                uint8_t* row = block.GetScanLinePtr(y, z);
                for (int x = 0; x < size.x; ++x)
                    for (int c = 0; c < recipe.channels; ++c) {
                        const uint32_t v = recipe.value(glm::ivec3(x, y, z), c, t);
                        uint8_t* out = row + (static_cast<size_t>(x) * recipe.channels + c) * bytes;
                        if (recipe.type == ProjectIO::FLOAT) {
                            const float f = static_cast<float>(v);
                            std::memcpy(out, &f, 4);
                        } else {
                            std::memcpy(out, &v, bytes); // little-endian: the low bytes
                        }
                    }
            }
        EXPECT_TRUE(project.AddBlock(block, t, 0, MemoryReservation(), false));
    }
    project.Wait();
    project.FinilizeConversion();
    project.SetVoxelSize(recipe.voxelSize);
    const SB::Path path = project.GetPathToVxgFile();
    project.Close();
    return path;
}

// Component `component` of voxel v of a block.
inline uint32_t ComponentOf(const Raster& block, const glm::ivec3& v, int component)
{
    const uint32_t channels = Raster::GetChannelCount(block.GetDataType());
    const uint32_t bytes = Raster::GetBytesPerVoxel(block.GetDataType()) / channels;
    uint32_t value = 0;
    std::memcpy(&value, block.GetScanLinePtr(v.y, v.z) + (static_cast<size_t>(v.x) * channels + component) * bytes,
                bytes);
    return value;
}

} // namespace LumivoxTest
