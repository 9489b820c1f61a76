// The skeleton proofreading tool as a user works it: the application with
// its tool chain, a volume project whose skeleton manager has proofreading
// switched on and reads a skeleton from a database of the test, and the
// scripted right controller pointing, clicking and holding.
#include "MenuProjectSupport.h"

#include "tools/HandToolTest.h"

#include "support/ScriptedVR.h"

#include "tools/Toolchain.h"
#include "tools/skeletontools/ProofreadToolLogic.h"
#include "tools/skeletontools/ProofreadToolScene.h"

#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"
#include "render/GeometryRenderer.h"
#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"
#include "skeletons/SWCManager.h"
#include "skeletons/SkeletonHost.h"
#include "volumerender/ITransformation.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace LumivoxTest {
namespace {

// A channels project whose skeleton manager proofreads.
class ProofreadingProject : public ChannelsProject {
public:
    explicit ProofreadingProject(IProjectCore* core) : ChannelsProject(core, 1)
    {
        m_swcManager = std::make_shared<SWCManager>(true);
    }
};

class SkeletonProofreadingTest : public HandToolTest {
protected:
    // The root 0 - 1 - branch point 2 with the leaves 3 and 4, 5 cm apart in
    // the world in front of the user.
    static constexpr int kVertices = 5;
    static constexpr float kWorldRadius = 0.005f;

    void SetUp() override
    {
        HandToolTest::SetUp();
        if (HasFatalFailure())
            return;
        Frames(1); // the head set reports its controllers
        TakeRightTool("ProofreadTool");
        ASSERT_NE(RightTool(), nullptr);
        ASSERT_EQ(RightTool()->m_name, "ProofreadTool");
        ASSERT_NE(Logic(), nullptr);
        ASSERT_NE(dynamic_cast<ProofreadToolScene*>(RightTool()->GetComponent<DefaultToolScene>()), nullptr);
    }
    void TearDown() override
    {
        InitialisedApplicationTest::TearDown();
        m_db.CloseDB();
    }

    void OpenSkeleton()
    {
        auto project = std::make_unique<ProofreadingProject>(m_app.GetCore());
        project->Init();
        OpenProject(std::move(project));
        const glm::vec3 world[kVertices] = {{-0.1f, 0.3f, 1.2f}, {-0.05f, 0.3f, 1.2f}, {0.0f, 0.3f, 1.2f},
                                            {0.05f, 0.3f, 1.25f}, {0.05f, 0.3f, 1.15f}};
        m_db.SetPath(m_home.Path() / "db");
        ASSERT_TRUE(m_db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate()));
        // Nodes of 5 mm radius in the world.
        const float radius = kWorldRadius / m_project->GetTransformation()->GetScale();
        for (int64_t id = 0; id < kVertices; ++id) {
            const glm::vec3 p = ToProject(world[id]);
            std::string key;
            ASSERT_TRUE(m_db.ExperimentKey(ProjectIO::SkeletonVertexKey(id), key));
            m_db.PutRecord(key, ProjectIO::SkeletonVertexRecord{id, p.x, p.y, p.z, radius, 0, 0});
        }
        for (auto [a, b] : {std::pair{0, 1}, {1, 2}, {2, 3}, {2, 4}}) {
            std::string key;
            ASSERT_TRUE(m_db.ExperimentKey(ProjectIO::SkeletonEdgeKey(a, b), key));
            m_db.PutRecord(key, ProjectIO::SkeletonEdgeRecord{a, b});
        }
        Skeleton().InjectDB(m_db);
        ASSERT_EQ(Skeleton().GetContractedNodeCount(), 4);
        for (int64_t id = 0; id < kVertices; ++id)
            ASSERT_LT(glm::length(Skeleton().GetVertex(id).position - ToProject(world[id])), 1e-4f);
        for (int64_t id = 0; id < kVertices; ++id)
            m_world[id] = world[id];
        Frames(1);
    }

    ProofreadToolLogic* Logic() { return RightTool()->GetComponent<ProofreadToolLogic>(); }
    SWCManager& Skeleton() { return *m_project->GetSWCManager(); }
    ISkeletonProject& Place() { return *m_project->GetSkeletonProject(); }
    // Points at vertex `id` where it was placed in the world.
    void PointAt(int64_t id)
    {
        MoveTipTo(m_world[id]);
        Frames(2);
    }
    std::string VisitsFile()
    {
        const SB::Path path =
            SB::FileSystem::GetAbsolutePath(Place().GetProjectName() + "_proofread.json", SB::Location::LocalAppData);
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The project's placement, which a move to the next node changes.
    std::pair<glm::vec3, glm::mat4> Placement() { return {Place().GetPosition(), Place().GetRotation()}; }
    void Hold(int button, float seconds)
    {
        m_vr->Queue(ScriptedVR::Press, true, button);
        Frames(static_cast<int>(seconds / kFrame + 0.5f));
        m_vr->Queue(ScriptedVR::Unpress, true, button);
        Frames(1);
    }

    // The spheres of the highlight's colour that one frame leaves in the
    // core's geometry renderer (which nothing draws and clears without a
    // window).
    std::vector<GlowVertex> HighlightSpheres()
    {
        GeometryRenderer& renderer = *m_app.GetCore()->GetGeometryRenderer();
        renderer.Clear(false);
        Frames(1);
        std::vector<GlowVertex> spheres;
        for (int32_t index : renderer.GetSphereIndices()) {
            const GlowVertex& v = renderer.GetVertices()[static_cast<size_t>(index)];
            if (v.r == 90 && v.g == 20 && v.b == 255 && v.a == 255)
                spheres.push_back(v);
        }
        return spheres;
    }

    ProjectIO::DBAccessor m_db;
    glm::vec3 m_world[kVertices];
};

// The hovered node is drawn inside a sphere of 2.5 times its radius, in the
// world where the project places it.
TEST_F(SkeletonProofreadingTest, TheHoveredNodeIsHighlighted)
{
    OpenSkeleton();
    PointAt(2);
    ASSERT_EQ(Logic()->GetHoveredNode(), 2);
    const std::vector<GlowVertex> spheres = HighlightSpheres();
    ASSERT_EQ(spheres.size(), 1u);
    const ITransformation& placement = *m_project->GetTransformation();
    const SkeletonPoint node = Skeleton().GetVertex(2);
    const glm::vec3 at(placement.GetCorrectedTransform() * glm::vec4(node.position, 1.0f));
    EXPECT_LT(glm::length(glm::vec3(spheres[0].x, spheres[0].y, spheres[0].z) - at),
              1e-5f);
    EXPECT_NEAR(spheres[0].size, 2.5f * kWorldRadius, 1e-6f);

    MoveTipTo(m_world[2] + glm::vec3(0.0f, 0.0f, 0.02f));
    Frames(2);
    ASSERT_EQ(Logic()->GetHoveredNode(), -1);
    EXPECT_TRUE(HighlightSpheres().empty());
}

TEST_F(SkeletonProofreadingTest, NodesThatAreNotReadyAreNeverHovered)
{
    OpenSkeleton();
    ASSERT_FALSE(Skeleton().IsReady(3));
    PointAt(3); // a leaf whose branch point is not yet visited
    EXPECT_EQ(Logic()->GetHoveredNode(), -1);
    Click();
    EXPECT_EQ(Skeleton().GetVisitedCount(), 1) << "the root only";
    EXPECT_EQ(Logic()->GetCurrentNode(), -1);
    PointAt(0); // the root, already visited
    EXPECT_EQ(Logic()->GetHoveredNode(), -1);

    PointAt(2);
    EXPECT_EQ(Logic()->GetHoveredNode(), 2);
    MoveTipTo(m_world[2] + glm::vec3(0.0f, 0.0f, 0.02f)); // 2 cm off
    Frames(1);
    EXPECT_EQ(Logic()->GetHoveredNode(), -1);
}

TEST_F(SkeletonProofreadingTest, AVisitIsRecordedAndSavedAndMovesTheUserOnlyAtALeaf)
{
    OpenSkeleton();
    const auto before = Placement();
    PointAt(2);
    Click();
    EXPECT_EQ(Logic()->GetCurrentNode(), 2);
    EXPECT_EQ(Skeleton().GetVisitedCount(), 2);
    EXPECT_NE(VisitsFile().find("\"id\" : 2"), std::string::npos) << VisitsFile();
    EXPECT_EQ(Placement(), before) << "a branch point is no leaf: the user stays";

    PointAt(3);
    ASSERT_EQ(Logic()->GetHoveredNode(), 3);
    Click();
    EXPECT_EQ(Skeleton().GetVisitedCount(), 3);
    EXPECT_NE(VisitsFile().find("\"id\" : 3"), std::string::npos);
    EXPECT_NE(Placement(), before) << "at a leaf the user moves on";

    // A trigger held a second or more is no visit.
    const auto moved = Placement();
    ASSERT_TRUE(Skeleton().IsReady(4));
    m_world[4] = glm::vec3(m_project->GetTransformation()->GetTransform() *
                           glm::vec4(Skeleton().GetVertex(4).position, 1.0f));
    PointAt(4);
    ASSERT_EQ(Logic()->GetHoveredNode(), 4);
    Hold(kTrigger, 1.1f);
    EXPECT_EQ(Skeleton().GetVisitedCount(), 3);
    EXPECT_EQ(Placement(), moved);
}

TEST_F(SkeletonProofreadingTest, HoldingTheTouchpadUndoesAVisitEveryThreeQuartersOfASecond)
{
    OpenSkeleton();
    Skeleton().SetVisited(2);
    Skeleton().SetVisited(3);
    ASSERT_EQ(Skeleton().GetVisitedCount(), 3);
    MoveTipTo(glm::vec3(0.0f, -2.0f, 0.0f)); // nothing under the pointer
    Frames(1);
    const auto before = Placement();
    m_vr->Right()->pulses.clear();

    Hold(kTouchpad, 2.0f); // undoes at 0.75 s and 1.5 s
    EXPECT_EQ(Skeleton().GetVisitedCount(), 1);
    ASSERT_EQ(m_vr->Right()->pulses.size(), 2u);
    for (const auto& [strength, axis] : m_vr->Right()->pulses) {
        EXPECT_FLOAT_EQ(strength, 2.0f);
        EXPECT_EQ(axis, 0);
    }
    EXPECT_EQ(Placement(), before) << "a hold that undid moves nothing at its release";

    // Nothing left to undo: the hold tries, pulses not, and still moves
    // nothing.
    Hold(kTouchpad, 1.0f);
    EXPECT_EQ(m_vr->Right()->pulses.size(), 2u);
    EXPECT_EQ(Placement(), before);

    // A short click moves the user on to the next node instead.
    Click(kTouchpad);
    EXPECT_EQ(Skeleton().GetVisitedCount(), 1);
    EXPECT_NE(Placement(), before);
}

// The scene's wheel only poses the model's pad, as the tracing tool's does.
TEST_F(SkeletonProofreadingTest, TheSceneSetsUpTheWheelOfTheTracingTool)
{
    auto* scene = dynamic_cast<ProofreadToolScene*>(RightTool()->GetComponent<DefaultToolScene>());
    const DualScrollWheel& wheel = scene->GetWheel();
    EXPECT_EQ(wheel.itemCount[0], 4);
    EXPECT_EQ(wheel.itemCount[1], 50);
    EXPECT_TRUE(wheel.inertia[0]);
    // A quarter of pi, give or take the settling on an item.
    EXPECT_NEAR(wheel.angle[1], 0.7853982f, 2.0f * DualScrollWheel::kPi / 50.0f);
    // A touch that rests and moves does not turn it.
    m_vr->Right()->SetThumb(0.5f, 0.5f, VRController::kTouched);
    m_vr->Queue(ScriptedVR::Touch, true, kTouchpad);
    Frames(30);
    const float rested = wheel.angle[1];
    for (int step = 0; step < 20; ++step) {
        m_vr->Right()->SetThumb(0.5f * std::cos(0.2f * step), 0.5f * std::sin(0.2f * step), VRController::kTouched);
        Frames(1);
    }
    EXPECT_FLOAT_EQ(wheel.angle[1], rested);
}

TEST_F(SkeletonProofreadingTest, WithoutAProjectPressesAreHandledReleasesAreNot)
{
    ASSERT_EQ(m_app.GetCore()->GetCurrentProject(), nullptr);
    ProofreadToolLogic& logic = *Logic();
    const auto controller = RightTool()->m_controller;
    for (int button : {kTrigger, kTouchpad}) {
        EXPECT_TRUE(logic.OnButtonPress(controller, nullptr, button)) << button;
        Frames(60);
        EXPECT_FALSE(logic.OnButtonRelease(controller, nullptr, button)) << button;
    }
    for (int button : {0, 2, 5}) {
        EXPECT_FALSE(logic.OnButtonPress(controller, nullptr, button)) << button;
        EXPECT_FALSE(logic.OnButtonRelease(controller, nullptr, button)) << button;
    }
    // And with one, both are.
    OpenSkeleton();
    for (int button : {kTrigger, kTouchpad}) {
        EXPECT_TRUE(logic.OnButtonPress(controller, nullptr, button)) << button;
        EXPECT_TRUE(logic.OnButtonRelease(controller, nullptr, button)) << button;
    }
}

} // namespace
} // namespace LumivoxTest
