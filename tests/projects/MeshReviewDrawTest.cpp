// A tag under review as the user sees it: its markers drawn off-screen
// through the volume project's own geometry renderer after a frame update,
// where the mesh set's transforms put them, and only while the view is
// isolated to the tag.
#include "ProjectDrawTestSupport.h"
#include "VoxelProjectTestSupport.h"

#include "annotations/MeshReviewPointManager.h"
#include "foundation/ConfigManager.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace LumivoxTest;

namespace {

class MeshReviewDrawTest : public ProjectDrawTest {
protected:
    void SetUp() override
    {
        ProjectDrawTest::SetUp();
        m_oldRadius = ConfigManager::GetFloatVariable("radiusMultiplier");
        // Markers large enough to cover a few pixels of the small target.
        ConfigManager::SetFloatVariable("radiusMultiplier", 60.0f);
    }
    void TearDown() override
    {
        ConfigManager::SetFloatVariable("radiusMultiplier", m_oldRadius);
        ProjectDrawTest::TearDown();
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
    EXPECT_GT(CountDominantNear(shown, PixelOf(glm::vec3(-2, 0, 1.5f)), 0), 0) << "the red marker is not in its place";
    EXPECT_GT(CountDominantNear(shown, PixelOf(glm::vec3(2, 0, 1.5f)), 1), 0) << "the green marker is not in its place";
    EXPECT_GT(CountDominantNear(shown, PixelOf(glm::vec3(0, 0, -2)), 2), 0) << "the blue marker is not in its place";
    // Nothing where the untransformed positions would be.
    EXPECT_EQ(CountDominantNear(shown, PixelOf(glm::vec3(1, 0, -1)), 2), 0);
    EXPECT_EQ(CountDominantNear(shown, PixelOf(glm::vec3(2, 0, 0.75f)), 1), 0);

    meshes.SetIsolateCurrent(false);
    const std::vector<uint8_t> hidden = Frame(project);
    EXPECT_EQ(Lit(hidden), 0) << "markers drawn outside the review";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
