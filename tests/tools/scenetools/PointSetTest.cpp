// The transformation tool's point set, driven through the tool chain by the
// scripted controllers: which project each press maps its point into, the
// limit of entries, when enough pairs are there, hovering and dragging a
// point, what is drawn each frame, and the pairs ComputeAlignment takes.
#include "RenderTestSupport.h"

#include "support/GLContextFixture.h"
#include "tools/chain/ChainTestSupport.h"

#include "tools/scenetools/TransformationTool.h"

#include "meshes/MeshSet.h"
#include "projects/VoxelProject.h"
#include "render/GeometryRenderer.h"
#include "volumerender/UserCoordinateFrameTransformation.h"

#include <glm/gtc/matrix_transform.hpp>

namespace LumivoxTest {
namespace {

constexpr int kPointSetTrigger = VRController::TriggerButton;

// A volume project with a placement over a box of -1 to 1 and no volume,
// `scale` world units per project unit.
class PointSetProject : public VoxelProject {
public:
    PointSetProject(IProjectCore* core, bool attached, const glm::vec3& at, float scale) : VoxelProject(core, attached)
    {
        m_transformation = std::make_unique<UserCoordinateFrameTransformation>();
        m_transformation->SetPosition(at);
        m_transformation->SetScale(scale);
    }
    MeshSet& GiveSurfaces()
    {
        m_meshSet = std::make_shared<MeshSet>(nullptr, m_isAttached);
        return *m_meshSet;
    }
};

bool NearPoint(const glm::vec3& a, const glm::vec3& b, float tolerance = 1e-5f)
{
    return glm::length(a - b) <= tolerance;
}

class PointSetTest : public ChainTest {
protected:
    void SetUp() override
    {
        static OffscreenGLContext context;
        ASSERT_TRUE(context.Valid() && context.MakeCurrent()) << context.Error();
        ChainTest::SetUp();
        RenderResources::Get();
        Hands(true, true);
        TipTo(glm::vec3(0.0f, 0.0f, 3.0f));
        auto main = std::make_unique<PointSetProject>(&m_core, false, glm::vec3(0.0f), 0.5f);
        m_main = main.get();
        m_core.SetProject(std::move(main));
        auto attached = std::make_unique<PointSetProject>(&m_core, true, glm::vec3(5.0f, 0.0f, 0.0f), 2.0f);
        m_attached = attached.get();
        m_core.SetAttachedProject(std::move(attached));
        ASSERT_NE(Logic(), nullptr);
    }
    void TearDown() override
    {
        if (TransformationTool* logic = Logic())
            logic->ResetPointSetMode();
        m_core.CloseProjects();
        ChainTest::TearDown();
    }

    TransformationTool* Logic() { return ActiveComponent<TransformationTool>(true); }
    // The right hand level, its pointer tip at `world`.
    void TipTo(const glm::vec3& world)
    {
        m_vr.Right()->SetOrientation(glm::mat4(1.0f));
        m_vr.Right()->SetPosition(world + glm::vec3(0.0f, 0.0f, TransformationTool::kPointerTipDistance));
    }
    // A trigger click at `world` as the hand gives it: a frame with the tip
    // there, press, frame, release, frame.
    void ClickAt(const glm::vec3& world)
    {
        TipTo(world);
        Frame();
        Send(ScriptedVR::Press, true, kPointSetTrigger);
        Frame();
        Send(ScriptedVR::Unpress, true, kPointSetTrigger);
        Frame();
    }
    void Frame()
    {
        m_core.GetGeometryRenderer()->Clear(false);
        m_main->GetGrFront()->Clear(false);
        m_attached->GetGrFront()->Clear(false);
        m_chain->Update(0.011f);
    }
    const std::vector<TransformationTool::PointPair>& Pairs() { return TransformationTool::GetPointPairs(); }
    // Presses the trigger directly (no frame), `count` times, each at a tip
    // of its own far from the others.
    void Presses(int count)
    {
        for (int i = 0; i < count; ++i) {
            TipTo(glm::vec3(0.01f * static_cast<float>(m_pressed++ % 50), 0.2f, 0.1f));
            Logic()->OnButtonPress(m_vr.Right(), m_vr.Left(), kPointSetTrigger);
        }
    }

    PointSetProject* m_main = nullptr;
    PointSetProject* m_attached = nullptr;
    int m_pressed = 1;
};

TEST_F(PointSetTest, EachPressMapsItsPointIntoTheProjectOfTheMode)
{
    struct Case {
        const char* what;
        int mode;
        bool attachedCurrent;
        bool firstInAttached;
        bool secondInAttached;
    };
    const Case cases[] = {
        {"volume point set", TransformationTool::kVolumePointSet, false, true, false},
        {"mesh point set, main current", TransformationTool::kMeshPointSet, false, false, false},
        {"mesh point set, attached current", TransformationTool::kMeshPointSet, true, true, true},
    };
    const glm::vec3 tips[] = {{5.2f, 0.1f, 0.3f}, {0.4f, -0.2f, 0.1f}, {4.7f, 0.3f, -0.2f}};
    for (const Case& c : cases) {
        m_attached->SetIsCurrent(c.attachedCurrent);
        Logic()->SetPointSetMode(c.mode);
        TransformationTool::ClearPointSet();
        const ITransformation& first = *(c.firstInAttached ? m_attached : m_main)->GetTransformation();
        const ITransformation& second = *(c.secondInAttached ? m_attached : m_main)->GetTransformation();

        ClickAt(tips[0]);
        ASSERT_EQ(Pairs().size(), 1u) << c.what;
        EXPECT_TRUE(TransformationTool::IsAwaitingSecondPoint()) << c.what;
        EXPECT_TRUE(NearPoint(Pairs()[0].first, first.WorldToModel(tips[0]))) << c.what;
        EXPECT_EQ(Pairs()[0].second, glm::vec3(0.0f)) << c.what;

        ClickAt(tips[1]);
        ASSERT_EQ(Pairs().size(), 2u) << c.what;
        EXPECT_FALSE(TransformationTool::IsAwaitingSecondPoint()) << c.what;
        EXPECT_TRUE(NearPoint(Pairs()[0].second, second.WorldToModel(tips[1]))) << c.what;
        EXPECT_EQ(Pairs()[1].first, glm::vec3(0.0f)) << c.what;

        ClickAt(tips[2]);
        EXPECT_TRUE(NearPoint(Pairs()[1].first, first.WorldToModel(tips[2]))) << c.what;
    }
    m_attached->SetIsCurrent(false);
}

TEST_F(PointSetTest, EntriesStopAtOneHundredAndEnoughPairsFromFiveEntries)
{
    Logic()->SetPointSetMode(TransformationTool::kVolumePointSet);
    TransformationTool::ClearPointSet();
    EXPECT_FALSE(TransformationTool::HasEnoughPointPairs());
    Presses(7); // three pairs and a first point
    EXPECT_EQ(Pairs().size(), 4u);
    EXPECT_FALSE(TransformationTool::HasEnoughPointPairs());
    Presses(1);
    EXPECT_EQ(Pairs().size(), 5u);
    EXPECT_TRUE(TransformationTool::HasEnoughPointPairs());

    Presses(2 * 95 - 1); // the 98th pair, then a first point in entry 99
    ASSERT_EQ(Pairs().size(), 99u);
    EXPECT_TRUE(TransformationTool::IsAwaitingSecondPoint());
    Presses(1); // completes pair 99: the 100th entry is the pending one
    ASSERT_EQ(Pairs().size(), 100u);
    const std::vector<TransformationTool::PointPair> full = Pairs();
    Presses(3);
    ASSERT_EQ(Pairs().size(), 100u);
    EXPECT_EQ(Pairs().back().first, glm::vec3(0.0f));
    EXPECT_FALSE(TransformationTool::IsAwaitingSecondPoint());
    EXPECT_TRUE(NearPoint(Pairs()[98].second, full[98].second));
}

TEST_F(PointSetTest, APointNearTheTipIsMarkedAndDraggedInsteadOfAdded)
{
    Logic()->SetPointSetMode(TransformationTool::kVolumePointSet);
    TransformationTool::ClearPointSet();
    const glm::vec3 first(5.1f, 0.1f, 0.1f);
    const glm::vec3 second(0.2f, 0.1f, 0.1f);
    ClickAt(first);
    ClickAt(second);
    const GeometryRenderer& world = *m_core.GetGeometryRenderer();

    // Away from both: two spheres, no cross.
    TipTo(glm::vec3(2.0f, 0.0f, 0.0f));
    Frame();
    EXPECT_FALSE(Logic()->IsHoveringPoint());
    EXPECT_EQ(world.GetSphereIndices().size(), 2u);
    // (The other hand's grab indicator draws lines too.)
    const size_t awayLines = world.GetLineIndices().size();

    // Within 0.015 of the first point: a cross there, one sphere.
    const glm::vec3 near = first + glm::vec3(0.01f, 0.0f, 0.0f);
    TipTo(near);
    Frame();
    EXPECT_TRUE(Logic()->IsHoveringPoint());
    EXPECT_EQ(world.GetSphereIndices().size(), 1u);
    EXPECT_GT(world.GetLineIndices().size(), awayLines);

    // A press adds nothing; holding the trigger drags the point.
    Send(ScriptedVR::Press, true, kPointSetTrigger);
    EXPECT_EQ(Pairs().size(), 2u);
    EXPECT_FALSE(TransformationTool::IsAwaitingSecondPoint());
    const glm::vec3 dragged = first + glm::vec3(0.012f, 0.005f, 0.0f);
    TipTo(dragged);
    Frame();
    const ITransformation& attached = *m_attached->GetTransformation();
    EXPECT_TRUE(NearPoint(attached.ModelToWorld(Pairs()[0].first), dragged, 1e-4f));
    // Released, the point stays where it was left.
    Send(ScriptedVR::Unpress, true, kPointSetTrigger);
    TipTo(dragged + glm::vec3(0.005f, 0.0f, 0.0f));
    Frame();
    EXPECT_TRUE(NearPoint(attached.ModelToWorld(Pairs()[0].first), dragged, 1e-4f));
    EXPECT_TRUE(NearPoint(m_main->GetTransformation()->ModelToWorld(Pairs()[0].second), second, 1e-4f));
}

TEST_F(PointSetTest, TheVolumeModeDrawsBothBoxesDashedAndNothingWithoutTheAttachedProject)
{
    Logic()->SetPointSetMode(TransformationTool::kVolumePointSet);
    Frame();
    EXPECT_FALSE(m_main->GetGrFront()->GetLineIndices().empty());
    EXPECT_FALSE(m_attached->GetGrFront()->GetLineIndices().empty());

    Logic()->SetPointSetMode(TransformationTool::kMeshPointSet);
    Frame();
    EXPECT_TRUE(m_attached->GetGrFront()->GetLineIndices().empty());

    Logic()->SetPointSetMode(TransformationTool::kVolumePointSet);
    ClickAt(glm::vec3(5.1f, 0.1f, 0.1f));
    m_core.SetAttachedProject(nullptr);
    m_attached = nullptr;
    m_core.GetGeometryRenderer()->Clear(false);
    m_chain->Update(0.011f);
    EXPECT_TRUE(m_core.GetGeometryRenderer()->GetSphereIndices().empty());
    // Nothing maps a press without the project of its point.
    Presses(1);
    EXPECT_EQ(Pairs().size(), 1u);
    EXPECT_TRUE(TransformationTool::IsAwaitingSecondPoint());
}

TEST_F(PointSetTest, ComputeAlignmentTakesThePairsIntoTheSpaceOfItsMode)
{
    // Volume mode: both points in the world; the attached project moved by
    // a translation lands on the main project.
    Logic()->SetPointSetMode(TransformationTool::kVolumePointSet);
    TransformationTool::ClearPointSet();
    const glm::vec3 shift(5.0f, 0.0f, 0.0f);
    const glm::vec3 worldPoints[] = {{0.1f, 0.2f, 0.3f}, {-0.4f, 0.1f, 0.0f}, {0.3f, -0.3f, 0.2f}, {0.0f, 0.4f, -0.3f}};
    for (const glm::vec3& p : worldPoints) {
        ClickAt(p + shift);
        ClickAt(p);
    }
    ASSERT_TRUE(Logic()->CanComputeAlignment(glm::mat4(1.0f), false));
    const glm::mat4 alignment = Logic()->ComputeAlignment(glm::mat4(1.0f), false);
    ASSERT_EQ(Pairs().size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(NearPoint(Pairs()[i].first, worldPoints[i] + shift, 1e-4f)) << i;
        EXPECT_TRUE(NearPoint(glm::vec3(alignment * glm::vec4(Pairs()[i].first, 1.0f)), worldPoints[i], 1e-4f)) << i;
    }

    // Mesh mode: first points by the inverse of the mesh set's transform.
    m_main->GiveSurfaces();
    Logic()->SetPointSetMode(TransformationTool::kMeshPointSet);
    TransformationTool::ClearPointSet();
    for (const glm::vec3& p : worldPoints) {
        ClickAt(p);
        ClickAt(p + glm::vec3(0.0f, 0.0f, 0.1f));
    }
    const glm::mat4 meshSet = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 0.0f, 0.0f));
    const std::vector<TransformationTool::PointPair> before = Pairs();
    const std::vector<TransformationTool::PointPair> pairs = Logic()->AlignmentPairs(meshSet, true);
    ASSERT_EQ(pairs.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(NearPoint(pairs[i].first, before[i].first - glm::vec3(1.0f, 0.0f, 0.0f))) << i;
        EXPECT_TRUE(NearPoint(pairs[i].second, before[i].second)) << i;
    }
    // Asking leaves the point set as it was.
    EXPECT_EQ(Pairs().size(), 5u);
}

TEST_F(PointSetTest, CoincidingPointsCannotBeAligned)
{
    Logic()->SetPointSetMode(TransformationTool::kVolumePointSet);
    TransformationTool::ClearPointSet();
    for (int i = 0; i < 4; ++i) {
        Presses(0);
        TipTo(glm::vec3(5.1f, 0.1f, 0.1f));
        Logic()->OnButtonPress(m_vr.Right(), m_vr.Left(), kPointSetTrigger);
        TipTo(glm::vec3(0.1f * static_cast<float>(i), 0.1f, 0.1f));
        Logic()->OnButtonPress(m_vr.Right(), m_vr.Left(), kPointSetTrigger);
    }
    ASSERT_TRUE(TransformationTool::HasEnoughPointPairs());
    EXPECT_FALSE(Logic()->CanComputeAlignment(glm::mat4(1.0f), false));
    EXPECT_EQ(Pairs().size(), 5u);
}

} // namespace
} // namespace LumivoxTest
