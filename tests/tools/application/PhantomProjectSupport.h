// Test support of the tool tests that open converted data: a one-block 8-bit
// phantom (a bright ball in the middle of a dark cube) written as a project,
// and the count of a picture's pixels unlike its corner.
#pragma once

#include "foundation/MemoryReservation.h"
#include "foundation/Raster.h"
#include "projectstore/ProjectIO.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace LumivoxTest {

// The phantom converted into a project `name` below `home`; its path.
inline std::string WritePhantomProject(const std::filesystem::path& home, const std::string& name = "phantom",
                                       int block = 32)
{
    {
        ProjectIO::Project project = ProjectIO::CreateProject(home, name);
        project.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(block), 1, 0);
        Raster raster = Raster::ConstructEmpty(Raster::R8, glm::ivec3(block));
        auto* voxels = static_cast<uint8_t*>(raster.GetData());
        const glm::vec3 centre(block / 2.0f);
        const float radius = 12.0f * static_cast<float>(block) / 32.0f;
        for (int z = 0; z < block; ++z)
            for (int y = 0; y < block; ++y)
                for (int x = 0; x < block; ++x) {
                    const float r = glm::distance(glm::vec3(x, y, z) + 0.5f, centre);
                    voxels[(static_cast<size_t>(z) * block + y) * block + x] = r < radius ? 230 : 0;
                }
        EXPECT_TRUE(project.AddBlock(std::move(raster), 0, 0, MemoryReservation(), false));
        project.Wait();
        project.FinilizeConversion();
    }
    return (home / name / (name + ".vxg")).string();
}

// The pixels of an RGB picture (rows padded to 4 bytes) unlike its corner,
// and their centroid.
inline int ForegroundPixels(const Raster& picture, glm::vec2* centroid = nullptr)
{
    const glm::ivec3 size = picture.GetSize();
    const size_t rowBytes = (static_cast<size_t>(size.x) * 3 + 3) / 4 * 4;
    const auto* bytes = static_cast<const uint8_t*>(picture.GetData());
    const uint8_t* corner = bytes;
    int count = 0;
    glm::vec2 sum(0.0f);
    for (int y = 0; y < size.y; ++y)
        for (int x = 0; x < size.x; ++x) {
            const uint8_t* p = bytes + y * rowBytes + x * 3;
            const int change = std::abs(p[0] - corner[0]) + std::abs(p[1] - corner[1]) + std::abs(p[2] - corner[2]);
            if (change > 30) {
                ++count;
                sum += glm::vec2(x, y);
            }
        }
    if (centroid && count > 0)
        *centroid = sum / static_cast<float>(count);
    return count;
}

} // namespace LumivoxTest
