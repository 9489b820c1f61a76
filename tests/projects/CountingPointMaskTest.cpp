// Counting points and the volume renderer under the software renderer: the
// invocation grid, the texels that the points strictly inside the ROI box
// mark in the mask (read back with glGetTexImage), what the injection leaves
// behind when no point is inside or there is no renderer, and the crop of
// the volume to the region being proofread.
#include "annotations/CountProofreader.h"
#include "annotations/CountingPointManager.h"
#include "annotations/ROIManager.h"

#include "support/GLContextFixture.h"
#include "support/LogCapture.h"
#include "render/RenderTestSupport.h"
#include "volumerender/MaskTestSupport.h"

#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/MaskPointInjection.h"
#include "volumerender/UserCoordinateFrameTransformation.h"

#include "foundation/ConfigManager.h"

#include "render/Shader.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace {

constexpr int kMaskEdge = 16;

// A project with a ROI box of 16 units about the origin, so that mask texel
// i spans positions [i - 8, i - 7) on each axis.
class MaskProject : public ICountingPointProject {
public:
    CountProofreader* GetCountProofreader() const override { return &m_proofreader; }
    ROIManager* GetROIManager() const override { return &m_roi; }
    ITransformation* GetTransformation() const override { return &m_transformation; }
    std::shared_ptr<DenseVoxelRenderer> GetDenseRenderer() override { return m_dense; }
    glm::ivec3 GetStoreBlockSize() override { return glm::ivec3(kMaskEdge); }
    CountingPointManager* GetCountingPointManager() const override { return &m_manager; }

    mutable CountProofreader m_proofreader;
    mutable ROIManager m_roi{nullptr, false};
    std::shared_ptr<DenseVoxelRenderer> m_dense;
    mutable UserCoordinateFrameTransformation m_transformation;
    mutable CountingPointManager m_manager;
};

class CountingPointMaskTest : public LumivoxTest::GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        LumivoxTest::RenderResources::Get();
        SB::SetCurrentProgram(-1);
        m_project.m_dense = std::make_shared<DenseVoxelRenderer>();
        m_project.m_dense->Init(16, 16);
        m_project.m_dense->SetMaskSize(glm::ivec3(kMaskEdge));
        m_project.m_roi.SetRoiBB(glm::vec3(-8.0f), glm::vec3(8.0f), false);
        m_project.m_transformation.SetBox({glm::vec3(-8.0f), glm::vec3(8.0f)});
    }
    void TearDown() override
    {
        m_project.m_dense.reset();
        GLTest::TearDown();
    }
    // The texels the mask marks, each checked to hold the full value.
    std::set<std::tuple<int, int, int>> Marked()
    {
        std::set<std::tuple<int, int, int>> marked;
        MaskTest::MaskVolume mask = MaskTest::ReadMask(m_project.m_dense->GetMaskTexture());
        mask.ForEach([&](const glm::ivec3& v) {
            if (mask.At(v) != 0) {
                EXPECT_EQ(mask.At(v), MaskPointInjection::kInjectedMaskValue);
                marked.insert({v.x, v.y, v.z});
            }
        });
        return marked;
    }

    MaskProject m_project;
};

TEST(CountingPointMaskGrid, InvocationGridFillsRowsThenLayers)
{
    const std::pair<uint64_t, glm::uvec3> cases[] = {
        {0, {0, 1, 1}},       {1, {1, 1, 1}},         {300, {300, 1, 1}},           {512, {512, 1, 1}},
        {513, {512, 2, 1}},   {1000, {512, 2, 1}},    {512 * 512, {512, 512, 1}}, {512 * 512 + 1, {512, 512, 2}},
    };
    for (const auto& [count, grid] : cases)
        EXPECT_EQ(MaskPointInjection::InvocationGrid(count), grid) << count;
}

TEST_F(CountingPointMaskTest, PointsStrictlyInsideMarkTheirTexels)
{
    CountingPointManager manager;
    const glm::vec3 points[] = {
        {0.5f, 0.5f, 0.5f},    // texel (8, 8, 8)
        {-7.5f, 3.2f, 7.9f},   // texel (0, 11, 15), whatever the colour
        {8.0f, 0.0f, 0.0f},    // on the upper x face: left out
        {-8.0f, 1.0f, 1.0f},   // on the lower x face: left out
        {9.0f, 0.0f, 0.0f},    // outside
        {0.5f, 0.5f, 0.5f},    // the same texel again
    };
    int32_t color = 0;
    for (const glm::vec3& p : points)
        manager.InsertPoint(p, color++ % 7);
    m_project.m_dense->SetHasRoiMask(false);
    manager.CreateMaskRasterWithPoints(&m_project);

    EXPECT_EQ(Marked(), (std::set<std::tuple<int, int, int>>{{8, 8, 8}, {0, 11, 15}}));
    EXPECT_TRUE(m_project.m_dense->GetHasRoiMask());
    EXPECT_EQ(m_project.m_roi.GetRoiMaskSaveCount(), 1);

    // A thousand points need the second row of invocations: every one of
    // them marks its texel, and nothing else is marked.
    CountingPointManager many;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> texel(0, kMaskEdge - 1);
    std::set<std::tuple<int, int, int>> expected;
    for (int i = 0; i < 1000; ++i) {
        const glm::ivec3 t(texel(random), texel(random), texel(random));
        expected.insert({t.x, t.y, t.z});
        many.InsertPoint(glm::vec3(t) - glm::vec3(8.0f) + glm::vec3(0.5f), 0);
    }
    many.CreateMaskRasterWithPoints(&m_project);
    EXPECT_EQ(Marked(), expected);
    EXPECT_EQ(m_project.m_roi.GetRoiMaskSaveCount(), 2);
}

TEST_F(CountingPointMaskTest, WithoutPointsInsideTheMaskIsClearedYetKeptAndSaved)
{
    CountingPointManager before;
    before.InsertPoint(glm::vec3(1.5f), 0);
    before.CreateMaskRasterWithPoints(&m_project);
    ASSERT_EQ(Marked().size(), 1u);

    CountingPointManager manager;
    manager.InsertPoint(glm::vec3(20.0f), 0);
    m_project.m_dense->SetHasRoiMask(false);
    manager.CreateMaskRasterWithPoints(&m_project);
    EXPECT_TRUE(Marked().empty()) << "the earlier mark is cleared";
    EXPECT_TRUE(m_project.m_dense->GetHasRoiMask());
    EXPECT_EQ(m_project.m_roi.GetRoiMaskSaveCount(), 2);

    // Without a renderer there is nothing to inject into.
    LumivoxTest::LogCapture log;
    m_project.m_dense.reset();
    manager.CreateMaskRasterWithPoints(&m_project);
    EXPECT_TRUE(log.Contains("W: ")) << log.Text();
    EXPECT_EQ(m_project.m_roi.GetRoiMaskSaveCount(), 2);
}

TEST_F(CountingPointMaskTest, ProofreadingCropsTheVolumeToTheRegion)
{
    // Eight regions of 8 units; the session starts in region 0, the lower
    // corner's octant, which is [0, 0.5] of the data box on each axis.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> coordinate(-8.0f, 8.0f);
    std::vector<glm::vec3> points;
    for (int i = 0; i < 101; ++i)
        points.push_back({coordinate(random), coordinate(random), coordinate(random)});
    CountProofreader& proofreader = m_project.m_proofreader;
    proofreader.SetBounds(glm::vec3(-8.0f), glm::vec3(8.0f));
    proofreader.BuildRegions(points);
    ASSERT_EQ(proofreader.GetTotalRegions(), 8);
    proofreader.Start();
    DenseVoxelRenderer& dense = *m_project.m_dense;

    struct Case {
        int32_t state;
        bool overlap;
        glm::vec3 lower; // normalised; the identity while not proofreading
        glm::vec3 upper;
    };
    const Case cases[] = {
        {0, false, glm::vec3(0.0f), glm::vec3(1.0f)},
        {1, false, glm::vec3(0.0f), glm::vec3(0.5f)},
        {1, true, glm::vec3(-0.05f), glm::vec3(0.55f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + (c.overlap ? " with overlap" : ""));
        dense.SetRoiBox(glm::vec3(0.0f), glm::vec3(1.0f), true);
        ConfigManager::SetBoolVariable("showProofRegionOvelap", c.overlap);
        m_project.m_manager.SetState(c.state);
        proofreader.Update(0.1f, nullptr, nullptr, &m_project);
        const glm::mat4 roi = dense.GetRoiTransform();
        const glm::vec3 lower(roi * glm::vec4(0, 0, 0, 1));
        const glm::vec3 upper(roi * glm::vec4(1, 1, 1, 1));
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_NEAR(lower[axis], c.lower[axis], 1e-5f);
            EXPECT_NEAR(upper[axis], c.upper[axis], 1e-5f);
        }
    }
    ConfigManager::SetBoolVariable("showProofRegionOvelap", false);
}

} // namespace
