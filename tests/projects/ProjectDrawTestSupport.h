// A GL fixture for what a project draws through its own geometry renderer:
// one frame of the project (its update, then its front renderer drawn in
// model space) into a 64 x 64 target seen from (0, -5, 0) along +y with z up,
// and counts of the pixels a colour dominates.
#pragma once

#include "ProjectTestSupport.h"

#include "GlowTestSupport.h"

#include "render/GeometryRenderer.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <algorithm>
#include <memory>
#include <vector>

namespace LumivoxTest {

// `renderer` drawn with `camera` into `target` (size x size, cleared to black
// first), read back; the target stays bound.
inline std::vector<uint8_t> DrawIntoTarget(SB::FBO& target, int size, GeometryRenderer& renderer,
                                           SB::Camera& camera)
{
    target.Bind();
    glViewport(0, 0, size, size);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClearDepth(1.0);
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    renderer.Draw(&camera, glm::mat4(1.0f));
    return ReadPixels(size, size);
}

class ProjectDrawTest : public ProjectGLTest {
protected:
    static constexpr int kSize = 64;

    void SetUp() override
    {
        ProjectGLTest::SetUp();
        m_vertexArray = std::make_unique<ScopedVertexArray>();
        ASSERT_EQ(m_target.Init(kSize, kSize, true, false, true, false), 0);
        // x runs right, z up the picture.
        LookAlongY(m_camera);
    }
    void TearDown() override
    {
        m_target.Unbind();
        m_vertexArray.reset();
        ProjectGLTest::TearDown();
    }

    std::vector<uint8_t> Frame(BaseProject& project)
    {
        project.Update(1.0f / 60.0f);
        return DrawIntoTarget(m_target, kSize, *project.GetGrFront(), m_camera);
    }
    // The pixel a model-space point lands on.
    glm::ivec2 PixelOf(const glm::vec3& point) const
    {
        const glm::vec4 clip = *m_camera.GetProjectionMatrix() * *m_camera.GetViewMatrix() * glm::vec4(point, 1.0f);
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        return glm::ivec2(glm::floor((ndc * 0.5f + 0.5f) * static_cast<float>(kSize)));
    }
    // Pixels whose one channel stands well above the other two: in the
    // whole picture, or within `radius` pixels of `centre`.
    static int CountDominant(const std::vector<uint8_t>& pixels, int channel)
    {
        return CountDominantNear(pixels, glm::ivec2(kSize / 2), channel, kSize);
    }
    static int CountDominantNear(const std::vector<uint8_t>& pixels, glm::ivec2 centre, int channel, int radius = 2)
    {
        int count = 0;
        for (int y = std::max(0, centre.y - radius); y <= std::min(kSize - 1, centre.y + radius); ++y)
            for (int x = std::max(0, centre.x - radius); x <= std::min(kSize - 1, centre.x + radius); ++x) {
                const uint8_t* p = &pixels[static_cast<size_t>((y * kSize + x) * 4)];
                const int c = p[channel];
                if (c > 100 && c > 2 * p[(channel + 1) % 3] + 20 && c > 2 * p[(channel + 2) % 3] + 20)
                    ++count;
            }
        return count;
    }

    SB::FBO m_target;
    SB::Camera m_camera;
    std::unique_ptr<ScopedVertexArray> m_vertexArray;
};

} // namespace LumivoxTest
