#include "annotations/HeadSlabHost.h"
#include "annotations/HeadSlabManager.h"

#include "foundation/ConfigManager.h"
#include "foundation/VRWorldTransform.h"
#include "volumerender/UserCoordinateFrameTransformation.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A project that records the slabs it is given.
class RecordingSlabProject : public IHeadSlabProject {
public:
    struct Slab {
        glm::vec4 nearPlane;
        glm::vec4 farPlane;
        bool share;
    };
    const ITransformation* GetSlabPlacement() const override { return placement; }
    void SetSlab(const glm::vec4& nearPlane, const glm::vec4& farPlane, bool share) override
    {
        slabs.push_back({nearPlane, farPlane, share});
    }

    const ITransformation* placement = nullptr;
    std::vector<Slab> slabs;
};

float Side(const glm::vec4& plane, const glm::vec3& p)
{
    return glm::dot(glm::vec3(plane), p) + plane.w;
}

class HeadSlabManagerTest : public ::testing::Test {
protected:
    static constexpr glm::vec3 kViewer{0.0f, 0.0f, 1.6f};
    // Where the viewer looks, and level across the view.
    const glm::vec3 m_forward{-std::sin(glm::radians(30.0f)), std::cos(glm::radians(30.0f)), 0.0f};
    const glm::vec3 m_across{std::cos(glm::radians(30.0f)), std::sin(glm::radians(30.0f)), 0.0f};

    void SetUp() override
    {
        // A box of 100 x 50 x 20 voxels, one world unit per 100 units, turned
        // a quarter about z, with voxels three times as long in y and twice
        // as deep as wide.
        m_placement.SetBox({glm::vec3(0.0f), glm::vec3(100.0f, 50.0f, 20.0f)});
        m_placement.SetScale(0.01f);
        m_placement.SetRotation(glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1)));
        m_placement.SetPosition(glm::vec3(0.3f, -0.2f, 1.0f));
        m_placement.SetVoxelScale(glm::vec3(1.0f, 3.0f, 2.0f));
        m_project.placement = &m_placement;
        // The viewer at (0, 0, 1.6) looking level, 30 degrees off +y (the
        // tracking -z turned up, then about z): oblique to the voxel axes.
        m_world.SetViewerPosition(kViewer);
        m_world.SetTrackingMatrix(glm::rotate(glm::mat4(1.0f), glm::radians(30.0f), glm::vec3(0, 0, 1)) *
                                  glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(1, 0, 0)));
        m_savedWidths = {ConfigManager::GetFloatVariable("slabWidthR"), ConfigManager::GetFloatVariable("slabWidthL")};
        ConfigManager::SetFloatVariable("slabWidthR", 0.2f);
        ConfigManager::SetFloatVariable("slabWidthL", 0.05f);
    }
    void TearDown() override
    {
        ConfigManager::SetFloatVariable("slabWidthR", m_savedWidths.first);
        ConfigManager::SetFloatVariable("slabWidthL", m_savedWidths.second);
    }
    glm::vec3 ToModel(const glm::vec3& world) const { return m_placement.WorldToModel(world); }

    UserCoordinateFrameTransformation m_placement;
    RecordingSlabProject m_project;
    SB::VRWorldTransform m_world;
    HeadSlabManager m_slab;
    std::pair<float, float> m_savedWidths;
};

TEST_F(HeadSlabManagerTest, StartsOffAndLeavesTheProjectAloneWhileOff)
{
    EXPECT_EQ(m_slab.GetState(), std::make_pair(false, false));
    m_slab.Update(&m_world, &m_project);
    m_slab.SetState(false, true);
    m_slab.Update(&m_world, &m_project);
    EXPECT_TRUE(m_project.slabs.empty());
    // On, but without a placement or a world there is nothing to carry.
    m_slab.SetState(true, true);
    m_slab.Update(nullptr, &m_project);
    m_project.placement = nullptr;
    m_slab.Update(&m_world, &m_project);
    EXPECT_TRUE(m_project.slabs.empty());
}

TEST_F(HeadSlabManagerTest, KeepsTheLayerOfTheChosenHandsWidthInFrontOfTheViewer)
{
    const glm::vec3 viewer = kViewer;
    for (const auto& [right, width] : {std::pair{true, 0.2f}, std::pair{false, 0.05f}}) {
        SCOPED_TRACE(right);
        m_project.slabs.clear();
        m_slab.SetState(true, right);
        m_slab.Update(&m_world, &m_project);
        ASSERT_EQ(m_project.slabs.size(), 1u);
        const RecordingSlabProject::Slab& slab = m_project.slabs[0];
        EXPECT_TRUE(slab.share);
        // Points along the view, in model space: inside the layer both
        // planes keep them, before or beyond it one plane cuts them away.
        for (const auto& [distance, kept] : {std::pair{0.39f, false}, std::pair{0.41f, true},
                                             std::pair{0.4f + width - 0.01f, true},
                                             std::pair{0.4f + width + 0.01f, false}}) {
            SCOPED_TRACE(distance);
            const glm::vec3 p = ToModel(viewer + distance * m_forward);
            EXPECT_EQ(Side(slab.nearPlane, p) >= 0.0f && Side(slab.farPlane, p) >= 0.0f, kept);
        }
        // A point beside the line of sight at the same depth is kept too:
        // the planes face the view, whatever the placement's turn and voxels.
        const glm::vec3 beside = ToModel(viewer + 0.41f * m_forward + 0.15f * m_across - glm::vec3(0, 0, 0.1f));
        EXPECT_GE(Side(slab.nearPlane, beside), 0.0f);
        EXPECT_GE(Side(slab.farPlane, beside), 0.0f);
    }
}

TEST_F(HeadSlabManagerTest, AWidthOfZeroGivesTwoCoincidentPlanes)
{
    ConfigManager::SetFloatVariable("slabWidthR", 0.0f);
    m_slab.SetState(true, true);
    m_slab.Update(&m_world, &m_project);
    ASSERT_EQ(m_project.slabs.size(), 1u);
    const RecordingSlabProject::Slab& slab = m_project.slabs[0];
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(slab.nearPlane[i], -slab.farPlane[i], 1e-4f) << i;
    // Both pass through the point 0.4 in front of the viewer.
    const glm::vec3 p = ToModel(kViewer + 0.4f * m_forward);
    EXPECT_NEAR(Side(slab.nearPlane, p), 0.0f, 1e-3f);
    EXPECT_NEAR(Side(slab.farPlane, p), 0.0f, 1e-3f);
}

} // namespace
