// A tag under review as the user sees it: its markers drawn off-screen
// through the volume project's own geometry renderer after a frame update,
// where the mesh set's transforms put them, and only while the view is
// isolated to the tag.
#include "VoxelProjectTestSupport.h"

#include "annotations/MeshReviewPointManager.h"
#include "foundation/ConfigManager.h"

#include "GlowTestSupport.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace LumivoxTest;

namespace {

class MeshReviewDrawTest : public ProjectGLTest {
protected:
    static constexpr int kSize = 64;

    void SetUp() override
    {
        ProjectGLTest::SetUp();
        m_oldRadius = ConfigManager::GetFloatVariable("radiusMultiplier");
        // Markers large enough to cover a few pixels of the small target.
        ConfigManager::SetFloatVariable("radiusMultiplier", 60.0f);
        m_vertexArray = std::make_unique<ScopedVertexArray>();
        ASSERT_EQ(m_target.Init(kSize, kSize, true, false, true, false), 0);
        LookAlongY(m_camera);
    }
    void TearDown() override
    {
        ConfigManager::SetFloatVariable("radiusMultiplier", m_oldRadius);
        m_target.Unbind();
        m_vertexArray.reset();
        ProjectGLTest::TearDown();
    }

    // One frame of the project, its front renderer drawn in model space.
    std::vector<uint8_t> Frame(TestVoxelProject& project)
    {
        project.Update(1.0f / 60.0f);
        m_target.Bind();
        glViewport(0, 0, kSize, kSize);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClearDepth(1.0);
        glDepthMask(GL_TRUE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        project.GetGrFront()->Draw(&m_camera, glm::mat4(1.0f));
        return ReadPixels(kSize, kSize);
    }
    glm::ivec2 PixelOf(const glm::vec3& point) const
    {
        const glm::vec4 clip = *m_camera.GetProjectionMatrix() * *m_camera.GetViewMatrix() * glm::vec4(point, 1.0f);
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        return glm::ivec2(glm::floor((ndc * 0.5f + 0.5f) * static_cast<float>(kSize)));
    }
    // Pixels within two of `centre` whose channel stands well above the
    // other two.
    static int DominantNear(const std::vector<uint8_t>& pixels, glm::ivec2 centre, int channel)
    {
        int count = 0;
        for (int y = centre.y - 2; y <= centre.y + 2; ++y)
            for (int x = centre.x - 2; x <= centre.x + 2; ++x) {
                if (x < 0 || y < 0 || x >= kSize || y >= kSize)
                    continue;
                const uint8_t* p = &pixels[static_cast<size_t>((y * kSize + x) * 4)];
                const int c = p[channel];
                if (c > 100 && c > 2 * p[(channel + 1) % 3] + 20 && c > 2 * p[(channel + 2) % 3] + 20)
                    ++count;
            }
        return count;
    }
    static int Lit(const std::vector<uint8_t>& pixels)
    {
        int count = 0;
        for (size_t i = 0; i + 3 < pixels.size(); i += 4)
            if (pixels[i] > 30 || pixels[i + 1] > 30 || pixels[i + 2] > 30)
                ++count;
        return count;
    }

    TempDir m_folder;
    float m_oldRadius = 1.0f;
    SB::FBO m_target;
    SB::Camera m_camera;
    std::unique_ptr<ScopedVertexArray> m_vertexArray;
};

TEST_F(MeshReviewDrawTest, MarkersOfTheIsolatedTagShowInTheirColoursWhereTheMeshSetPutsThem)
{
    TestVoxelProject project(m_core.get(), false);
    project.BindProject(MakeGeneratedProject(1, 1, m_folder));
    project.MakeMeshSet();
    MeshSet& meshes = *project.GetMeshSetPtr();
    // Mesh space is shifted by the base transform, then scaled by the set's
    // user transform: p -> 2 (p - (1, 0, 0)).
    meshes.SetBaseTransform(glm::translate(glm::mat4(1.0f), glm::vec3(-1, 0, 0)));
    meshes.SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(2)));
    auto tag = std::make_shared<MeshTag>();
    tag->name = "axon";
    meshes.SetCurrentMesh(tag);
    meshes.SetIsolateCurrent(true);

    MeshReviewPointManager& review = *project.GetMeshReviewPointManager();
    review.AddPointMarker(glm::vec3(0, 0, 0.75f), 0, tag);  // red at (-2, 0, 1.5)
    review.AddPointMarker(glm::vec3(2, 0, 0.75f), 3, tag);  // green at (2, 0, 1.5)
    review.AddPointMarker(glm::vec3(1, 0, -1.0f), 5, tag); // blue at (0, 0, -2)

    const std::vector<uint8_t> shown = Frame(project);
    EXPECT_GT(DominantNear(shown, PixelOf(glm::vec3(-2, 0, 1.5f)), 0), 0) << "the red marker is not in its place";
    EXPECT_GT(DominantNear(shown, PixelOf(glm::vec3(2, 0, 1.5f)), 1), 0) << "the green marker is not in its place";
    EXPECT_GT(DominantNear(shown, PixelOf(glm::vec3(0, 0, -2)), 2), 0) << "the blue marker is not in its place";
    // Nothing where the untransformed positions would be.
    EXPECT_EQ(DominantNear(shown, PixelOf(glm::vec3(1, 0, -1)), 2), 0);
    EXPECT_EQ(DominantNear(shown, PixelOf(glm::vec3(2, 0, 0.75f)), 1), 0);

    meshes.SetIsolateCurrent(false);
    const std::vector<uint8_t> hidden = Frame(project);
    EXPECT_EQ(Lit(hidden), 0) << "markers drawn outside the review";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
