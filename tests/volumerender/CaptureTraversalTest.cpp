// The two traversals that replace the level-of-detail choice of the render
// pass: fixed resolution (one level of the tree, nothing coarser in place of
// a missing block) and the high-quality capture (every block of the deepest
// level, loading between passes, bounded when a block never arrives).
#include "DriverPassTestSupport.h"

#include "support/LogCapture.h"

#include "render/FBO.h"

#include <algorithm>
#include <set>
#include <vector>

using namespace LumivoxTest;

namespace {

constexpr int kTarget = 32;

class CaptureTraversalTest : public DriverPassTest {
protected:
    void SetUp() override
    {
        DriverPassTest::SetUp();
        if (HasFatalFailure())
            return;
        // Every block drawn counts, whatever it holds.
        m_renderer->SetShortcuts(0);
        ASSERT_EQ(m_target.Init(kTarget, kTarget, false, false, true, false), 0);
        m_depth = MakeSceneDepth(glm::ivec2(kTarget), false);
        LookDownZ(m_camera, glm::vec3(0.0f, 0.0f, 3.2f));
    }

    void TearDown() override
    {
        if (HasContext() && m_depth != 0)
            glDeleteTextures(1, &m_depth);
        m_vertexArray.reset();
        DriverPassTest::TearDown();
    }

    // A two-level octree (1 + 8 nodes) of 8^3 blocks whose reads the test
    // delivers, bound to the driver.
    OctreeDriver& BindFake()
    {
        return Bind(OctreeTest::MakeFakeProject(m_fake, 8, 1, glm::ivec3(8)));
    }

    // The level-of-detail viewer and the order of the blocks at `viewer`,
    // the eye at 3.2 units on +z.
    void Look(const glm::vec3& viewer)
    {
        m_driver->SetUseViewerPosition(true);
        m_driver->SetViewerPosition(viewer);
        m_driver->SetLodCamera(m_camera);
        m_driver->SetLodFactor(1000.0f);
    }

    // One frame of the render pass; the blocks it drew.
    uint64_t Draw()
    {
        const uint64_t before = m_renderer->GetBlockDrawCount();
        m_target.Bind();
        glViewport(0, 0, kTarget, kTarget);
        m_driver->Render(m_depth, false, &m_camera);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return m_renderer->GetBlockDrawCount() - before;
    }

    static std::vector<int> Nodes(const std::vector<DrawListEntry>& list)
    {
        std::vector<int> nodes;
        for (const DrawListEntry& entry : list)
            nodes.push_back(entry.node);
        return nodes;
    }

    std::shared_ptr<OctreeTest::FakeProject> m_fake;
    std::unique_ptr<ScopedVertexArray> m_vertexArray = std::make_unique<ScopedVertexArray>();
    SB::FBO m_target;
    GLuint m_depth = 0;
    SB::Camera m_camera;
};

} // namespace

// "maxLevel" n keeps the tree to levels 0 ... n - 1; fixed resolution draws
// the deepest of them and unloads everything else.
TEST_F(CaptureTraversalTest, FixedResolutionDrawsOneLevelOnly)
{
    struct Row {
        const char* name;
        int maxLevelSetting;
        std::set<int> withheld; // exist, but their reads never arrive
        std::vector<int> drawn;
    };
    const Row rows[] = {
        {"level 0: the root alone", 1, {}, {0}},
        {"level 1: the eight children", 2, {}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"level 1 with a child missing: no coarser block in its place", 2, {3}, {1, 2, 4, 5, 6, 7, 8}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BindFake();
        // First the ordinary streaming, which makes the root resident.
        Stream(3, [&] { m_fake->Deliver(SIZE_MAX, row.withheld); });
        ASSERT_TRUE(m_driver->GetSlot(0).loaded);

        ConfigManager::SetIntVariable("maxLevel", row.maxLevelSetting);
        m_driver->SetFixedResolutionMode(true);
        Stream(3, [&] { m_fake->Deliver(SIZE_MAX, row.withheld); });
        EXPECT_EQ(Draw(), row.drawn.size());
        std::vector<int> drawn = Nodes(m_driver->GetDrawList());
        std::sort(drawn.begin(), drawn.end());
        EXPECT_EQ(drawn, row.drawn);
        // Nothing but the drawn level keeps its texture.
        for (int node = 0; node < m_driver->GetNodeCount(); ++node)
            EXPECT_EQ(m_driver->GetSlot(node).loaded,
                      std::find(row.drawn.begin(), row.drawn.end(), node) != row.drawn.end())
                << "node " << node;
        ConfigManager::SetIntVariable("maxLevel", 0);
    }
}

// The capture draws the eight finest blocks of the two-level tree. The core's
// hook runs once per loading pass, after the scheduler: it delivers what the
// row lets arrive.
TEST_F(CaptureTraversalTest, HighQualityCaptureWaitsForEveryFinestBlock)
{
    struct Row {
        const char* name;
        bool residentBefore;       // every block streamed before the capture
        size_t deliveredPerPass;   // reads the store completes per pass
        std::set<int> absent;      // not in the project
        std::set<int> neverArrive; // in the project, never delivered
        float viewerDistance;      // of the level-of-detail viewer from the volume's centre
        uint64_t draws;
        size_t captured;
        bool givesUp;
    };
    const Row rows[] = {
        {"everything resident: one pass", true, SIZE_MAX, {}, {}, 0.2f, 8, 8, false},
        {"blocks arrive one per pass", false, 1, {}, {}, 0.2f, 8, 8, false},
        {"a block absent from the project counts as captured", false, SIZE_MAX, {5}, {}, 0.2f, 7, 8, false},
        {"a block that never arrives ends the capture", false, SIZE_MAX, {}, {5}, 0.2f, 7, 7, true},
        {"7 units away: captured without a draw", false, SIZE_MAX, {}, {}, 9.0f, 0, 8, false},
        // The nearer four blocks exactly 7 units away, then just within.
        {"exactly 7 units away: no draw", false, SIZE_MAX, {}, {}, 8.0f, 0, 8, false},
        {"within 7 units: the nearer half drawn", false, SIZE_MAX, {}, {}, 7.99f, 4, 8, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BindFake();
        for (int node : row.absent)
            m_fake->SetAbsent(node);
        if (row.residentBefore)
            Stream(3, [&] { m_fake->Deliver(); });
        Look(glm::vec3(0.0f, 0.0f, row.viewerDistance));
        m_driver->SetHighQualityMode(true);
        m_driver->SetCaptureStallLimit(4);
        m_core.capturePasses = 0;
        m_core.onCapturePass = [&] { m_fake->Deliver(row.deliveredPerPass, row.neverArrive); };

        LogCapture log;
        EXPECT_EQ(Draw(), row.draws);
        EXPECT_EQ(m_driver->GetCapturedNodes().size(), row.captured);
        EXPECT_EQ(log.Contains("High-quality capture"), row.givesUp) << log.Text();
        if (row.residentBefore) {
            EXPECT_EQ(m_core.capturePasses, 1);
        }
        if (row.deliveredPerPass == 1) {
            EXPECT_GE(m_core.capturePasses, 8);
        }
        m_core.onCapturePass = nullptr;
    }
}

// Within a pass the blocks go front to back, and a block still missing stops
// the pass: a block is never drawn before every block nearer the eye.
TEST_F(CaptureTraversalTest, ACapturePassStopsAtTheFirstMissingBlock)
{
    BindFake();
    Look(glm::vec3(0.0f, 0.0f, 3.2f));
    m_driver->SetHighQualityMode(true);
    const glm::vec3 eye(0.0f, 0.0f, 3.2f);
    const auto distance = [&](int node) {
        const Box box = m_driver->ChildBox(Box{glm::vec3(-1.0f), glm::vec3(1.0f)}, node - 1);
        return glm::length((box.min + box.max) * 0.5f - eye);
    };
    std::set<size_t> capturedCounts;
    // The reads complete one per pass, the farthest blocks first.
    m_core.onCapturePass = [&] {
        const std::set<int32_t>& captured = m_driver->GetCapturedNodes();
        capturedCounts.insert(captured.size());
        for (int drawn : captured)
            for (int node = 1; node <= 8; ++node)
                if (distance(node) < distance(drawn) - 1e-4f) {
                    EXPECT_TRUE(captured.count(node)) << "block " << drawn << " drawn before nearer block " << node;
                }
        m_fake->Deliver(1);
    };
    EXPECT_EQ(Draw(), 8u);
    m_core.onCapturePass = nullptr;
    // The near half arrived block by block, and was drawn so.
    EXPECT_GT(capturedCounts.size(), 3u);
}
