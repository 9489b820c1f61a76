// Test support for drawing a generated phantom: a bright box in an otherwise
// empty UINT8 octree project held in memory, the camera that looks at the
// volume's box from +z, and the scene depth texture the volume pass tests
// against. Used by the render-pass tests, the volume project's drawing test
// and the render benchmark.
//
// Thread safety: the application (GL) thread of the test.
#pragma once

#include "volumerender/OctreeTestSupport.h"

#include "render/GL.h"

#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "foundation/Raster.h"

#include <glm/glm.hpp>

#include <map>
#include <set>
#include <string>
#include <utility>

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

} // namespace LumivoxTest
