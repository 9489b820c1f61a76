// Test support for drawing a generated phantom: a bright box in an otherwise
// empty UINT8 octree project held in memory, a project sampling any function
// (the render benchmark's soft shell among them), the camera that looks at
// the volume's box from +z, and the scene depth texture the volume pass tests
// against. Used by the render-pass tests, the volume project's drawing test
// and the render benchmark.
//
// Thread safety: the application (GL) thread of the test.
#pragma once

#include "volumerender/OctreeTestSupport.h"
#include "volumerender/RenderSchemes.h"

#include "render/GL.h"
#include "render/Shader.h"

#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"
#include "foundation/Raster.h"

#include <glm/glm.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace LumivoxTest {

constexpr uint8_t kPhantomBright = 255;

// A bright box of finest voxels [lo, hi) in an otherwise empty volume.
struct Phantom {
    glm::ivec3 lo;
    glm::ivec3 hi;
};

// An octree project (k = 8, UINT8, one channel, one frame) whose every
// existing block is in the store's memory at once: blocks that are "absent"
// do not exist, blocks that are "withheld" exist but never arrive. A voxel of
// a coarser level is bright when the finest voxel at its centre is.
class PhantomProject : public OctreeTest::MemoryProject {
public:
    PhantomProject(int height, int blockEdge, Phantom phantom, SB::Path vxg)
        : MemoryProject({"phantom", 8, height, glm::ivec3(blockEdge), ProjectIO::UINT8, 1, std::move(vxg)}),
          m_phantom(phantom)
    {
    }
    std::set<int> absent;
    std::set<int> withheld;

    // Finest voxels per axis.
    int Edge() const { return m_layout.blockSize.x << m_layout.height; }

    Raster MakeBlock(int node) const
    {
        const int edge = m_layout.blockSize.x;
        Raster block = Raster::ConstructEmpty(Raster::R8, glm::ivec3(edge));
        const int level = OctreeTest::LevelOf(8, node);
        const int step = 1 << (m_layout.height - level); // finest voxels per voxel of this level
        const glm::ivec3 origin = OctreeTest::BlockCoordinate(8, level, node) * edge;
        for (int z = 0; z < edge; ++z)
            for (int y = 0; y < edge; ++y) {
                uint8_t* row = block.GetScanLinePtr(y, z);
                for (int x = 0; x < edge; ++x) {
                    const glm::ivec3 v = (origin + glm::ivec3(x, y, z)) * step + step / 2;
                    const bool inside = glm::all(glm::greaterThanEqual(v, m_phantom.lo)) &&
                                        glm::all(glm::lessThan(v, m_phantom.hi));
                    row[x] = inside ? kPhantomBright : 0;
                }
            }
        return block;
    }

    Raster GetBlock(int frame, int node, bool, BlockPredicate) override
    {
        if (frame != 0 || absent.count(node) || withheld.count(node))
            return Raster();
        auto cached = m_cache.find(node);
        if (cached == m_cache.end())
            cached = m_cache.emplace(node, MakeBlock(node)).first;
        return cached->second;
    }
    bool DoesBlockExist(int node) override { return absent.count(node) == 0; }

private:
    Phantom m_phantom;
    std::map<int, Raster> m_cache;
};

// The render benchmark's phantom on the unit cube: a soft spherical shell
// and a blob, faint (values up to 0.08), so that with the default sliders
// most rays cross the whole volume, the ray caster's costly case.
inline float ShellPhantom(float x, float y, float z)
{
    const float r = std::sqrt((x - 0.5f) * (x - 0.5f) + (y - 0.5f) * (y - 0.5f) + (z - 0.5f) * (z - 0.5f));
    const float shell = (r - 0.35f) / 0.06f;
    const float bx = x - 0.65f, by = y - 0.4f, bz = z - 0.55f;
    const float blob = (bx * bx + by * by + bz * bz) / (0.12f * 0.12f);
    return std::min(1.0f, 0.08f * std::exp(-shell * shell) + 0.05f * std::exp(-blob));
}

// An octree project (k = 8, one channel, UINT8 or UINT16) whose every voxel
// is a function of the unit cube at the voxel's centre at its level's
// resolution. Blocks are made when the driver asks for them, on every core,
// and kept for the next request unless `keep` is false.
class FunctionProject : public OctreeTest::MemoryProject {
public:
    FunctionProject(int height, int blockEdge, ProjectIO::DataType type, std::function<float(float, float, float)> f,
                    bool keep, SB::Path vxg)
        : MemoryProject({"function", 8, height, glm::ivec3(blockEdge), type, 1, std::move(vxg)}),
          m_function(std::move(f)), m_keep(keep)
    {
    }

    Raster MakeBlock(int node) const
    {
        const int edge = m_layout.blockSize.x;
        const bool wide = m_layout.type == ProjectIO::UINT16;
        Raster raster = Raster::ConstructEmpty(wide ? Raster::R16 : Raster::R8, glm::ivec3(edge));
        const int level = OctreeTest::LevelOf(8, node);
        const glm::ivec3 origin = OctreeTest::BlockCoordinate(8, level, node) * edge;
        const float voxels = static_cast<float>(edge << level); // this level's voxels per axis
        const float scale = wide ? 65535.0f : 255.0f;
        auto slices = [&](int z0, int z1) {
            for (int z = z0; z < z1; ++z)
                for (int y = 0; y < edge; ++y) {
                    uint8_t* row = raster.GetScanLinePtr(y, z);
                    for (int x = 0; x < edge; ++x) {
                        const glm::vec3 u = (glm::vec3(origin + glm::ivec3(x, y, z)) + 0.5f) / voxels;
                        const float value = std::clamp(m_function(u.x, u.y, u.z), 0.0f, 1.0f) * scale;
                        if (wide)
                            reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(std::lround(value));
                        else
                            row[x] = static_cast<uint8_t>(std::lround(value));
                    }
                }
        };
        const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back(slices, edge * t / threads, edge * (t + 1) / threads);
        for (std::thread& worker : workers)
            worker.join();
        return raster;
    }

    Raster GetBlock(int frame, int node, bool, BlockPredicate) override
    {
        if (frame != 0)
            return Raster();
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_blocks.find(node);
        if (found != m_blocks.end())
            return found->second;
        Raster raster = MakeBlock(node);
        if (m_keep)
            m_blocks.emplace(node, raster);
        ++m_made;
        return raster;
    }

    int Made()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_made;
    }

private:
    std::function<float(float, float, float)> m_function;
    bool m_keep;
    std::mutex m_mutex;
    std::map<int, Raster> m_blocks;
    int m_made = 0;
};

// The settings the volume pass is drawn under here: every level down to the
// finest, no block stop, interpolated voxels, no foveal distortion, and none
// of the optional effects (sub-block boxes, demo mode, mask erasing or
// blanking, distance fade, head clipping).
inline void UseVolumePassSettings()
{
    ConfigManager::SetIntVariable("maxLevel", 0);
    ConfigManager::SetFloatVariable("blockStop", 1.0f);
    ConfigManager::SetBoolVariable("interpolateVoxels", true);
    ConfigManager::SetFloatVariable("voxelDistortionCoeff", 1.0f);
    for (const char* name : {"showSubBoundBoxs", "demoMode", "eraseCurrentMask", "distanceFade", "maskBlank"})
        ConfigManager::SetBoolVariable(name, false);
    ConfigManager::SetFloatVariable("headClippingRadius", 0.0f);
}

// The eye at `eye` looking down -z at the volume's box [-1, 1]^3, with a
// 60-degree square view and the level-of-detail scale of the tests.
inline void LookDownZ(SB::Camera& camera, const glm::vec3& eye)
{
    camera.SetPerspective(60.0f, 1.0f);
    camera.SetNearFar(0.1f, 20.0f);
    camera.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
    camera.SetPosition(eye);
    camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
    camera.UpdateProjection();
    camera.SetProjectionScale(1000.0f);
}

// A scene depth texture of `size` pixels at the far plane; where
// `nearColumns` reaches (pixels from the left) it holds `nearDepth` instead.
// The caller deletes it.
inline GLuint MakeSceneDepth(glm::ivec2 size, bool multisampled, int nearColumns = 0, double nearDepth = 1.0)
{
    const GLenum target = multisampled ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
    GLuint depth = 0;
    glGenTextures(1, &depth);
    glBindTexture(target, depth);
    if (multisampled) {
        glTexImage2DMultisample(target, 4, GL_DEPTH_COMPONENT24, size.x, size.y, GL_TRUE);
    } else {
        glTexImage2D(target, 0, GL_DEPTH_COMPONENT24, size.x, size.y, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    glBindTexture(target, 0);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, target, depth, 0);
    glDrawBuffer(GL_NONE);
    glDepthMask(GL_TRUE);
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    if (nearColumns > 0) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, nearColumns, size.y);
        glClearDepth(nearDepth);
        glClear(GL_DEPTH_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        glClearDepth(1.0);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    return depth;
}

// Rebuilds a render variant's program in place from its files with
// `definitions` ("PLAIN_MARCH" for the reference march, "" for the shipped
// one), so that every holder of the program draws with the new one. False
// when it does not link.
inline bool RebuildVariantProgram(const RenderSchemes::Render::Variant& variant, const std::string& definitions)
{
    auto open = [](const std::string& path) {
        return SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::Resources);
    };
    const unsigned previous = variant.shader->GetProgram();
    const bool linked = variant.shader->LoadFromFiles(definitions, "rebuilt", open(variant.vertexPath),
                                                      open(variant.fragmentPath), SB::FileHandle()) == 0;
    if (previous != SB::Shader::kNoProgram && previous != 0) {
        if (SB::GetCurrentProgram() == static_cast<int>(previous)) {
            glUseProgram(0);
            SB::SetCurrentProgram(0);
        }
        glDeleteProgram(previous);
    }
    return linked;
}

} // namespace LumivoxTest
