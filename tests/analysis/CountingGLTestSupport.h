// Test support for the GL tests of automatic counting: the off-screen
// context with the shipped compute programs on the resource path, R8 fields
// made on the CPU, and their upload into volume textures.
//
// Thread safety: the test's thread, which owns the context.
#pragma once

#include "support/GLContextFixture.h"

#include "volumerender/VolumeTexture.h"
#include "render/ShaderManager.h"
#include "foundation/FileSystem.h"
#include "foundation/Raster.h"

#include <glm/vec3.hpp>

#include <functional>
#include <memory>

namespace LumivoxTest {

class CountingGLTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        SB::FileSystem::AddResourcesSearchPath(LUMIVOX_DATA_DIR);
        ShaderManager::GetInstance().SetShaderDirectory("shaders/");
    }
};

// A raster of `type` and `size` whose voxel (x, y, z), channel c holds
// value(x, y, z, c) (one byte per channel).
inline Raster MakeField(Raster::DataType type, const glm::ivec3& size,
                        const std::function<uint8_t(int, int, int, int)>& value)
{
    Raster raster = Raster::ConstructEmpty(type, size);
    const int channels = static_cast<int>(Raster::GetChannelCount(type));
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y) {
            uint8_t* row = raster.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x)
                for (int c = 0; c < channels; ++c)
                    row[x * channels + c] = value(x, y, z, c);
        }
    return raster;
}

inline uint8_t At(const Raster& raster, int x, int y, int z)
{
    return raster.GetScanLinePtr(y, z)[x];
}

inline std::shared_ptr<VolumeTexture> Upload(const Raster& raster)
{
    auto texture = std::make_shared<VolumeTexture>();
    texture->Reset();
    texture->Upload(raster);
    return texture;
}

} // namespace LumivoxTest
