// The mesh corrector as a user works it: a volume project whose mesh set
// holds a stored tetrahedron "a.obj" (its records in the test's database,
// its geometry only on the GPU) and a pending one "b.obj" (unsaved, with its
// CPU arrays), the tool in the right hand of the scripted head set, the
// laser aimed by placing the controller, trigger clicks, the radial menu's
// Accept and Discard, the panel's events; and the mode switches as a table.
#include "MenuProjectSupport.h"
#include "MeshTestSupport.h"
#include "SphereMesh.h"

#include "tools/HandToolTest.h"
#include "tools/components/RadialMenuComponent.h"
#include "tools/meshtools/MeshCorrectorToolLogic.h"
#include "tools/meshtools/MeshCorrectorToolMenuHandler.h"

#include "app/core/Core.h"
#include "app/menus/MenuStateMachine.h"
#include "app/vrscene/VirtualDisplay.h"
#include "meshes/MeshManager.h"
#include "meshes/MeshSet.h"
#include "meshes/SurfaceMesh.h"
#include "projectstore/DBAccessor.h"
#include "foundation/Camera.h"
#include "foundation/Raster.h"
#include "render/GeometryRenderer.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <glm/common.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace LumivoxTest {
namespace {

using State = MeshCorrectorState;

class MeshCorrectorLogicTest : public HandToolTest {
protected:
    void SetUp() override
    {
        HandToolTest::SetUp();
        if (HasFatalFailure())
            return;
        Core& core = *m_app.GetCore();
        auto project = std::make_unique<ChannelsProject>(&core, 1);
        project->Init();
        project->MakeMeshSet();
        project->GetMeshManager()->InjectDB(m_database.Get());
        m_set = project->GetMeshSetPtr();
        // "a.obj": stored, which frees its arrays after the upload.
        m_a = MakeNewMesh("a.obj", 0.0f);
        m_a->Upload(false);
        ASSERT_TRUE(m_a->SaveToProject(m_database.Get(), glm::vec3(10.0f), glm::mat4(1.0f)));
        ASSERT_EQ(m_a->GetVertices(), nullptr);
        m_a->SetPending(false);
        // "b.obj": a meshing result not yet kept.
        m_b = MakeNewMesh("b.obj", 3.0f);
        m_b->Upload(false);
        m_set->AddMesh(m_a);
        m_set->AddMesh(m_b);
        m_set->AddMeshByName("b.obj", true);
        m_project = project.get();
        core.SetProject(std::move(project));
        Frames(1);
        Chain()->SetRightTool("MeshCorrectorTool");
        Frames(1);
        ASSERT_NE(Logic(), nullptr);
        ASSERT_NE(Menu(), nullptr);
        ASSERT_EQ(m_set->GetPendingCount(), 1u);
    }

    MeshCorrectorToolLogic* Logic() { return RightTool()->GetComponent<MeshCorrectorToolLogic>(); }
    MeshCorrectorToolMenuHandler* Menu()
    {
        return dynamic_cast<MeshCorrectorToolMenuHandler*>(RightTool()->GetComponent<ToolMenuHandler>());
    }
    RadialMenuComponent* Radial() { return RightTool()->GetComponent<RadialMenuComponent>(); }
    MeshManager& Manager() { return *m_project->GetMeshManager(); }
    std::string Labels()
    {
        return Radial()->GetLabel(RadialMenuComponent::kLeft) + "|" + Radial()->GetLabel(RadialMenuComponent::kRight);
    }
    bool HasRecord(const std::string& key)
    {
        std::string bytes;
        return m_database.Get().GetRaw(m_database.Key(key), bytes);
    }
    // The controller half a unit in front of a mesh-set point, pointing at it.
    void Aim(const glm::vec3& setPoint)
    {
        const glm::vec3 world(m_set->GetWorldTransform() * glm::vec4(setPoint, 1.0f));
        m_vr->Right()->SetPosition(world - glm::vec3(0.0f, 0.5f, 0.0f));
        Frames(1);
    }
    void AimAway()
    {
        m_vr->Right()->SetPosition(glm::vec3(50.0f, 50.0f, 50.0f));
        Frames(1);
    }
    // Frames until the logic leaves Busy and no mesh work is left.
    void Settle()
    {
        for (int i = 0; i < 500 && (Logic()->GetState() == State::Busy || Manager().GetHasRunningTasks()); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            Frames(1);
        }
        ASSERT_NE(Logic()->GetState(), State::Busy);
        ASSERT_FALSE(Manager().GetHasRunningTasks());
    }
    void Split()
    {
        Aim(glm::vec3(0.25f));
        Click();
        ASSERT_EQ(Logic()->GetState(), State::SplitMeshSelected);
        Click();
        Settle();
        ASSERT_EQ(Logic()->GetState(), State::SplitDone);
    }
    void Send(const std::string& action)
    {
        Menu()->EventReceiver_OnEvent(MakeGUIAction(action, "", 0.0f, false));
    }
    int Pulses()
    {
        const auto& pulses = m_vr->Right()->pulses;
        return static_cast<int>(std::count(pulses.begin(), pulses.end(), std::make_pair(1.0f, 0)));
    }

    TempProjectDatabase m_database;
    std::shared_ptr<MeshSet> m_set;
    std::shared_ptr<SurfaceMesh> m_a;
    std::shared_ptr<SurfaceMesh> m_b;
};

TEST_F(MeshCorrectorLogicTest, ASplitIsShownThenDiscardedThenAccepted)
{
    ASSERT_TRUE(HasRecord("meshes::a.obj"));
    EXPECT_EQ(Labels(), "Delete Mode|Merge Mode");
    const int32_t tasks = Manager().GetPendingTasks();
    {
        LogCapture log;
        Split();
        EXPECT_EQ(Manager().GetPendingTasks(), tasks) << "the job's unit and both deliveries' released";
        const std::string text = log.Text();
        EXPECT_NE(text.find("2 mesh splitting tasks have been pushed to queue."), std::string::npos) << text;
        const size_t done = text.find("mesh splitting tasks done.");
        ASSERT_NE(done, std::string::npos);
        EXPECT_EQ(text.find("mesh splitting tasks done.", done + 1), std::string::npos) << "once";
    }
    ASSERT_NE(m_set->FindMesh("a_p.obj"), nullptr);
    ASSERT_NE(m_set->FindMesh("a_n.obj"), nullptr);
    EXPECT_GE(m_set->FindMesh("a_p.obj")->GetIndexCount(), 3);
    EXPECT_FALSE(m_a->GetIsInRoi()) << "the source is hidden while its halves show";
    EXPECT_TRUE(m_a->GetIsHighlighted());
    EXPECT_NE(m_set->FindMesh("a_p.obj")->GetColour(), m_set->FindMesh("a_n.obj")->GetColour())
        << "the halves take different palette colours";
    EXPECT_EQ(Labels(), "|") << "blank mode buttons while confirming";
    EXPECT_EQ(Radial()->GetLabel(RadialMenuComponent::kUp), "Accept");
    EXPECT_TRUE(Logic()->IsConfirmShown());
    EXPECT_EQ(m_set->GetPendingCount(), 3u);

    // Discard (the radial down button) takes out the halves only: the
    // unsaved "b.obj" stays.
    RadialClick(0.0f, -0.9f);
    EXPECT_EQ(Logic()->GetState(), State::SplitIdle);
    EXPECT_EQ(m_set->FindMesh("a_p.obj"), nullptr);
    EXPECT_EQ(m_set->FindMesh("a_n.obj"), nullptr);
    EXPECT_NE(m_set->FindMesh("b.obj"), nullptr);
    EXPECT_EQ(m_set->GetPendingCount(), 1u);
    EXPECT_TRUE(m_a->GetIsInRoi());
    EXPECT_FALSE(m_a->GetIsHighlighted());
    EXPECT_TRUE(Logic()->GetSelection().empty());
    EXPECT_EQ(Labels(), "Delete Mode|Merge Mode");

    // Again, and Accept (the radial up button): the halves are stored, the
    // source's records go.
    Split();
    RadialClick(0.0f, 0.9f);
    EXPECT_EQ(Logic()->GetState(), State::Busy);
    EXPECT_EQ(m_set->FindMesh("a.obj"), nullptr);
    Settle();
    EXPECT_EQ(Logic()->GetState(), State::SplitIdle);
    EXPECT_EQ(Labels(), "Delete Mode|Merge Mode");
    for (const char* family : {"meshes::", "meshBoundingBoxes::", "meshMeta::", "meshColors::"}) {
        EXPECT_FALSE(HasRecord(std::string(family) + "a.obj")) << family;
        EXPECT_TRUE(HasRecord(std::string(family) + "a_p.obj")) << family;
        EXPECT_TRUE(HasRecord(std::string(family) + "a_n.obj")) << family;
    }
}

TEST_F(MeshCorrectorLogicTest, APlaneBesideThePickedMeshDropsTheSplit)
{
    Aim(glm::vec3(0.25f));
    Click();
    ASSERT_EQ(Logic()->GetState(), State::SplitMeshSelected);
    // Held far off the tetrahedron's corner: the plane through the
    // controller leaves the whole mesh on one side.
    m_vr->Right()->SetPosition(glm::vec3(m_set->GetWorldTransform() * glm::vec4(-40.0f, -40.0f, -40.0f, 1.0f)));
    Click();
    Settle();
    EXPECT_EQ(Logic()->GetState(), State::SplitMeshSelected);
    EXPECT_TRUE(Logic()->GetPlanes().empty());
    EXPECT_EQ(m_set->FindMesh("a_p.obj"), nullptr);
    EXPECT_TRUE(m_a->GetIsInRoi());
}

TEST_F(MeshCorrectorLogicTest, MergeTakesTheSecondPickFirstOnATieAndAcceptReplacesTheSources)
{
    Logic()->EnterMergeMode();
    EXPECT_EQ(Labels(), "Split Mode|Delete Mode");
    Aim(glm::vec3(3.25f, 0.25f, 0.25f));
    Click();
    ASSERT_EQ(Logic()->GetState(), State::MergeFirstSelected);
    Click();
    EXPECT_EQ(Logic()->GetState(), State::MergeFirstSelected) << "the same mesh again merges nothing";
    Aim(glm::vec3(0.25f));
    LogCapture log;
    Click();
    Settle();
    ASSERT_EQ(Logic()->GetState(), State::MergeDone);
    EXPECT_TRUE(log.Contains("1 mesh merging task has been pushed to queue."));
    const std::shared_ptr<SurfaceMesh> merged = m_set->FindMesh("b_m.obj");
    ASSERT_NE(merged, nullptr) << "named after the first pick";
    ASSERT_NE(merged->GetVertices(), nullptr);
    EXPECT_EQ(merged->GetVertexCount(), 8);
    EXPECT_LT(merged->GetVertices()[0], 1.5f) << "equal counts: the second pick, a.obj, comes first";
    EXPECT_GE(merged->GetVertices()[4 * 4], 3.0f) << "then b.obj";

    Logic()->Accept();
    EXPECT_EQ(m_set->FindMesh("a.obj"), nullptr);
    EXPECT_EQ(m_set->FindMesh("b.obj"), nullptr);
    EXPECT_FALSE(HasRecord("meshes::a.obj")) << "deleted before the save job runs";
    Settle();
    EXPECT_EQ(Logic()->GetState(), State::MergeIdle);
    EXPECT_EQ(Labels(), "Split Mode|Delete Mode");
    EXPECT_TRUE(HasRecord("meshes::b_m.obj"));
}

TEST_F(MeshCorrectorLogicTest, TriggerWithoutAHitAndOtherButtonsOnlyPulse)
{
    AimAway();
    EXPECT_EQ(Logic()->GetLaserLength(), MeshCorrectorToolLogic::kLaserReach);
    for (void (MeshCorrectorToolLogic::*enter)() : {&MeshCorrectorToolLogic::EnterSplitMode,
                                                    &MeshCorrectorToolLogic::EnterMergeMode,
                                                    &MeshCorrectorToolLogic::EnterDeleteMode}) {
        (Logic()->*enter)();
        const State before = Logic()->GetState();
        const int pulses = Pulses();
        Click();
        EXPECT_EQ(Logic()->GetState(), before);
        EXPECT_TRUE(Logic()->GetSelection().empty());
        EXPECT_EQ(Pulses(), pulses + 1);
    }
    const int pulses = Pulses();
    EXPECT_FALSE(Logic()->OnButtonRelease(m_vr->Right(), nullptr, VRController::GripButton));
    EXPECT_EQ(Pulses(), pulses + 1);
}

TEST_F(MeshCorrectorLogicTest, ATriggerInASelectedSplitWhileMeshingRunsDoesNothing)
{
    Aim(glm::vec3(0.25f));
    Click();
    ASSERT_EQ(Logic()->GetState(), State::SplitMeshSelected);
    Manager().AddPendingTasks(1);
    Click();
    EXPECT_EQ(Logic()->GetState(), State::SplitMeshSelected);
    EXPECT_TRUE(Logic()->GetPlanes().empty());
    // Accept while a task runs does nothing either.
    Manager().AddPendingTasks(-1);
}

// The mode switches from every state: the new state and the buttons, or no
// effect at all; "task" runs a mesh task meanwhile.
TEST_F(MeshCorrectorLogicTest, ModeSwitchTable)
{
    enum Target { kSplit, kMerge, kDelete };
    const char* const kSplitButtons = "Delete Mode|Merge Mode";
    const char* const kMergeButtons = "Split Mode|Delete Mode";
    const char* const kDeleteButtons = "Merge Mode|Split Mode";
    const char* const kBlank = "|";
    const struct {
        State from;
        Target to;
        bool task;
        State expected;
        const char* buttons; // kBlank: unchanged from the blank start
    } rows[] = {
        {State::SplitIdle, kSplit, false, State::SplitIdle, kSplitButtons},
        {State::SplitIdle, kMerge, false, State::MergeIdle, kMergeButtons},
        {State::SplitIdle, kDelete, false, State::DeleteIdle, kDeleteButtons},
        {State::SplitMeshSelected, kSplit, false, State::SplitMeshSelected, kSplitButtons},
        {State::SplitMeshSelected, kMerge, false, State::MergeIdle, kMergeButtons},
        {State::SplitMeshSelected, kDelete, false, State::DeleteIdle, kDeleteButtons},
        {State::SplitDone, kSplit, false, State::SplitDone, kSplitButtons},
        {State::SplitDone, kMerge, false, State::MergeIdle, kMergeButtons},
        {State::SplitDone, kMerge, true, State::SplitDone, kBlank},
        {State::SplitDone, kDelete, true, State::SplitDone, kBlank},
        {State::Busy, kSplit, false, State::Busy, kBlank},
        {State::Busy, kMerge, false, State::Busy, kBlank},
        {State::Busy, kDelete, false, State::Busy, kDeleteButtons},
        {State::MergeIdle, kSplit, false, State::SplitIdle, kSplitButtons},
        {State::MergeFirstSelected, kSplit, false, State::SplitIdle, kSplitButtons},
        {State::MergeFirstSelected, kMerge, false, State::MergeFirstSelected, kMergeButtons},
        {State::MergeDone, kSplit, false, State::SplitIdle, kSplitButtons},
        {State::MergeDone, kDelete, false, State::DeleteIdle, kDeleteButtons},
        {State::MergeDone, kSplit, true, State::MergeDone, kBlank},
        {State::DeleteIdle, kMerge, false, State::MergeIdle, kMergeButtons},
        {State::DeleteSelected, kSplit, false, State::SplitIdle, kSplitButtons},
        {State::DeleteSelected, kDelete, false, State::DeleteSelected, kDeleteButtons},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.from) * 10 + row.to);
        Logic()->Reset();
        Logic()->ShowConfirmation();
        ASSERT_EQ(Labels(), kBlank);
        Logic()->SetStateForTest(row.from);
        if (row.task)
            Manager().AddPendingTasks(1);
        if (row.to == kSplit)
            Logic()->EnterSplitMode();
        else if (row.to == kMerge)
            Logic()->EnterMergeMode();
        else
            Logic()->EnterDeleteMode();
        if (row.task)
            Manager().AddPendingTasks(-1);
        EXPECT_EQ(Logic()->GetState(), row.expected);
        EXPECT_EQ(Labels(), row.buttons);
        EXPECT_EQ(Logic()->IsConfirmShown(), std::string(row.buttons) == kBlank);
    }
}

// Accept in a state without an edit, and Discard and Cancel from each state.
TEST_F(MeshCorrectorLogicTest, AcceptDiscardAndCancelByState)
{
    for (State s : {State::SplitIdle, State::SplitMeshSelected, State::MergeIdle, State::MergeFirstSelected,
                    State::Busy, State::DeleteIdle}) {
        Logic()->Reset();
        Logic()->SetStateForTest(s);
        Logic()->Accept();
        EXPECT_EQ(Logic()->GetState(), s);
        EXPECT_FALSE(Manager().GetHasRunningTasks());
    }
    const struct {
        State from;
        State afterDiscard;
        State afterCancel;
    } rows[] = {
        {State::SplitIdle, State::SplitIdle, State::SplitIdle},
        {State::SplitMeshSelected, State::SplitIdle, State::SplitIdle},
        {State::MergeFirstSelected, State::MergeIdle, State::MergeIdle},
        {State::DeleteSelected, State::DeleteIdle, State::DeleteSelected},
        {State::Busy, State::Busy, State::Busy},
        {State::MergeIdle, State::MergeIdle, State::MergeIdle},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.from));
        Logic()->Reset();
        Logic()->SetStateForTest(row.from);
        Logic()->Discard();
        EXPECT_EQ(Logic()->GetState(), row.afterDiscard);
        Logic()->SetStateForTest(row.from);
        Logic()->Cancel();
        EXPECT_EQ(Logic()->GetState(), row.afterCancel);
    }
    // Busy: Cancel logs once and waits for nothing.
    Logic()->SetStateForTest(State::Busy);
    LogCapture log;
    Logic()->Cancel();
    Logic()->Cancel();
    const std::string text = log.Text();
    const size_t first = text.find("wait for the task");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("wait for the task", first + 1), std::string::npos);
    Logic()->Reset();
}

TEST_F(MeshCorrectorLogicTest, MenuEventsAndTheToolMenuRefresh)
{
    Logic()->EnterMergeMode();
    Aim(glm::vec3(0.25f));
    Click();
    ASSERT_EQ(Logic()->GetState(), State::MergeFirstSelected);
    {
        LogCapture log;
        Send("mesh_bounded_slice");
        EXPECT_EQ(log.Text(), "");
        EXPECT_EQ(Logic()->GetState(), State::MergeFirstSelected);
    }
    Send("wrist_selection_action");
    EXPECT_EQ(Logic()->GetState(), State::MergeIdle);
    EXPECT_TRUE(Logic()->GetSelection().empty());
    for (const char* name : {"Mesh_Bounded_Slice", "other"}) {
        LogCapture log;
        Send(name);
        EXPECT_TRUE(log.Contains(std::string("Unexpected event ") + name)) << name;
    }
    EXPECT_TRUE(Menu()->ListensToWristMenu());
    ASSERT_NE(Menu()->CreateMenu(), nullptr);

    Logic()->EnterDeleteMode();
    Aim(glm::vec3(0.25f));
    Click();
    ASSERT_EQ(Logic()->GetState(), State::DeleteSelected);
    m_app.GetCore()->GetMenuStateMachine()->RefreshToolMenus(1);
    EXPECT_EQ(Logic()->GetState(), State::SplitIdle);
    EXPECT_TRUE(Logic()->GetSelection().empty());
    EXPECT_EQ(Labels(), "Delete Mode|Merge Mode");
}

TEST_F(MeshCorrectorLogicTest, DisabledForAProjectWithoutMeshes)
{
    EXPECT_FALSE(Logic()->IsDisabled());
    m_set->RemoveMesh("a.obj");
    m_set->RemoveMesh("b.obj");
    EXPECT_TRUE(Logic()->IsDisabled());
    Manager().AddPendingTasks(1);
    EXPECT_FALSE(Logic()->IsDisabled()) << "something is being meshed";
    Manager().AddPendingTasks(-1);
    m_app.GetCore()->SetProject(nullptr);
    EXPECT_FALSE(Logic()->IsDisabled());
}


TEST_F(MeshCorrectorLogicTest, AcceptCopiesTheSourcesMaterialToBothHalves)
{
    // Without a material: nothing is copied and nothing logged.
    {
        LogCapture log;
        Aim(glm::vec3(3.25f, 0.25f, 0.25f));
        Click();
        ASSERT_EQ(Logic()->GetSelection().front(), m_b);
        Click();
        Settle();
        ASSERT_EQ(Logic()->GetState(), State::SplitDone);
        Logic()->Accept();
        Settle();
        EXPECT_FALSE(log.Contains("New materials saved."));
        EXPECT_FALSE(HasRecord("meshMaterials::b_p.obj"));
        EXPECT_TRUE(HasRecord("meshes::b_p.obj"));
    }
    ProjectIO::MeshMaterialRecord material;
    material.width = 2;
    material.texture.bytes = "pixels";
    m_database.Get().PutRecord(m_database.Key("meshMaterials::a.obj"), material);
    m_a->SetHasMaterial(true);
    LogCapture log;
    Split();
    Logic()->Accept();
    Settle();
    EXPECT_TRUE(log.Contains("New materials saved."));
    for (const char* half : {"meshMaterials::a_p.obj", "meshMaterials::a_n.obj"}) {
        std::string bytes;
        ASSERT_TRUE(m_database.Get().GetRaw(m_database.Key(half), bytes)) << half;
        EXPECT_EQ(bytes, ProjectIO::DBAccessor::EncodeValue(material)) << half;
    }
    EXPECT_FALSE(HasRecord("meshMaterials::a.obj"));
}

TEST_F(MeshCorrectorLogicTest, AcceptWaitsForRunningTasks)
{
    Split();
    Manager().AddPendingTasks(1);
    Logic()->Accept();
    EXPECT_EQ(Logic()->GetState(), State::SplitDone);
    EXPECT_NE(m_set->FindMesh("a.obj"), nullptr);
    Manager().AddPendingTasks(-1);
    Logic()->Accept();
    EXPECT_EQ(Logic()->GetState(), State::Busy);
    Settle();
    EXPECT_EQ(Logic()->GetState(), State::SplitIdle);
}

// A mesh moved by its own transform is cut where it is shown, and its halves
// stay there, also once stored.
TEST_F(MeshCorrectorLogicTest, AMeshMovedOnItsOwnIsCutWhereItIsShown)
{
    // Moved along every axis, so that a plane of any direction through the
    // shown mesh would miss it where it was stored.
    const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(4.0f, -4.0f, 4.0f));
    m_set->SetMeshTransform("a.obj", moved);
    const glm::vec3 centre(m_set->GetMeshWorldTransform(m_a) * glm::vec4(0.25f, 0.25f, 0.25f, 1.0f));
    m_vr->Right()->SetPosition(centre - glm::vec3(0.0f, 0.5f, 0.0f));
    Frames(1);
    Click();
    ASSERT_EQ(Logic()->GetState(), State::SplitMeshSelected);
    Click();
    Settle();
    ASSERT_EQ(Logic()->GetState(), State::SplitDone) << "the plane met the mesh where it stands";
    for (const char* half : {"a_p.obj", "a_n.obj"})
        EXPECT_EQ(m_set->FindMesh(half)->GetTransform(), moved) << half;
    Logic()->Accept();
    Settle();
    EXPECT_TRUE(HasRecord("meshTransform::a_p.obj"));
    EXPECT_TRUE(HasRecord("meshTransform::a_n.obj"));
}

TEST_F(MeshCorrectorLogicTest, ClosingTheProjectWhileConfirmingHidesTheRadialViews)
{
    Split();
    Frames(1);
    VirtualDisplay& display = *m_app.GetCore()->GetVirtualDisplay();
    EXPECT_TRUE(display.IsViewVisible(MeshCorrectorToolLogic::kRightRadialView));
    m_app.GetCore()->SetProject(nullptr);
    Frames(1);
    EXPECT_FALSE(display.IsViewVisible(MeshCorrectorToolLogic::kRightRadialView));
    EXPECT_FALSE(display.IsViewVisible(MeshCorrectorToolLogic::kLeftRadialView));
    EXPECT_FALSE(Logic()->IsConfirmShown());
    EXPECT_EQ(Logic()->GetState(), State::SplitDone);
    EXPECT_EQ(Logic()->GetSplitPositive(), nullptr);
}

TEST_F(MeshCorrectorLogicTest, TheMeshWithMoreIndicesIsMergedFirst)
{
    // A tetrahedron at x = 6 whose triangles are listed 417 times: 5,004
    // indices.
    std::shared_ptr<SurfaceMesh> big = MakeNewMesh("big.obj", 6.0f);
    std::vector<uint16_t> indices;
    for (int i = 0; i < 417; ++i)
        indices.insert(indices.end(), {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3});
    big->SetIndices16(indices);
    big->BuildCollisionModel(false);
    big->Upload(false);
    m_set->AddMesh(big);
    Logic()->EnterMergeMode();
    Aim(glm::vec3(6.25f, 0.25f, 0.25f));
    Click();
    Aim(glm::vec3(0.25f));
    Click();
    Settle();
    ASSERT_EQ(Logic()->GetState(), State::MergeDone);
    const std::shared_ptr<SurfaceMesh> merged = Logic()->GetMerged();
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->GetName(), "big_m.obj");
    EXPECT_EQ(merged->GetIndexCount(), 5004 + 12);
    EXPECT_GE(merged->GetVertices()[0], 6.0f) << "the larger mesh first, though picked first";
    // Discard removes the merged mesh only and keeps both sources.
    Logic()->Discard();
    EXPECT_EQ(Logic()->GetState(), State::MergeIdle);
    EXPECT_EQ(m_set->FindMesh("big_m.obj"), nullptr);
    EXPECT_NE(m_set->FindMesh("big.obj"), nullptr);
    EXPECT_NE(m_set->FindMesh("a.obj"), nullptr);
    EXPECT_EQ(m_set->GetPendingCount(), 1u);
}


// Meshes placed differently are joined where they are shown: each source's
// own transform is baked into its positions in the set's coordinates.
TEST_F(MeshCorrectorLogicTest, MergedMeshesOfDifferentTransformsKeepTheirPlaces)
{
    const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, 2.0f));
    m_set->SetMeshTransform("b.obj", moved);
    Logic()->EnterMergeMode();
    const glm::vec3 centre(m_set->GetMeshWorldTransform(m_b) * glm::vec4(3.25f, 0.25f, 0.25f, 1.0f));
    m_vr->Right()->SetPosition(centre - glm::vec3(0.0f, 0.5f, 0.0f));
    Frames(1);
    Click();
    ASSERT_EQ(Logic()->GetState(), State::MergeFirstSelected);
    Aim(glm::vec3(0.25f));
    Click();
    Settle();
    ASSERT_EQ(Logic()->GetState(), State::MergeDone);
    const std::shared_ptr<SurfaceMesh> merged = Logic()->GetMerged();
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->GetTransform(), glm::mat4(1.0f));
    const glm::mat4 base = m_set->GetBaseTransform();
    const glm::mat4 baked = glm::inverse(base) * moved * base;
    // a.obj (the second pick) first, then b.obj's first corner (3, 0, 0).
    const float* words = merged->GetVertices();
    const glm::vec3 expected(baked * glm::vec4(3.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_NEAR(glm::length(glm::vec3(words[16], words[17], words[18]) - expected), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::length(glm::vec3(words[0], words[1], words[2])), 0.0f, 1e-6f) << "a.obj unmoved";
}


// While a mesh is picked for splitting, the disc of the cutting plane is
// drawn at the pointer tip, as large as the scene's wheel says; the laser is
// drawn only while picking.
TEST_F(MeshCorrectorLogicTest, ThePlanePreviewDiscFollowsTheWheel)
{
    Aim(glm::vec3(0.25f));
    Click();
    ASSERT_EQ(Logic()->GetState(), State::SplitMeshSelected);
    GeometryRenderer& renderer = *m_app.GetCore()->GetGeometryRenderer();
    renderer.Clear(false);
    Logic()->Update(kFrame);
    const std::vector<GlowVertex>& vertices = renderer.GetVertices();
    ASSERT_GE(vertices.size(), 2u);
    const GlowVertex& centre = vertices[vertices.size() - 2];
    const GlowVertex& rim = vertices.back();
    EXPECT_NEAR(centre.size, 0.0208f, 1e-7f) << "the fresh wheel's radius";
    EXPECT_NEAR(rim.size, 0.001f, 1e-7f);
    EXPECT_EQ(centre.r, 50);
    EXPECT_EQ(centre.g, 0);
    EXPECT_EQ(centre.a, 255);
    const glm::vec3 c(centre.x, centre.y, centre.z);
    const glm::vec3 r(rim.x, rim.y, rim.z);
    EXPECT_NEAR(glm::distance(c, r), 0.001f, 1e-5f) << "a thin disc along the controller's +Y";
}

// A pending mesh whose arrays were freed is read back from the GPU first.
TEST_F(MeshCorrectorLogicTest, APendingMeshWithoutItsArraysIsReadBack)
{
    m_b->ReleaseCpuData();
    Aim(glm::vec3(3.25f, 0.25f, 0.25f));
    Click();
    ASSERT_EQ(Logic()->GetSelection().front(), m_b);
    Click();
    Settle();
    EXPECT_EQ(Logic()->GetState(), State::SplitDone);
    EXPECT_NE(m_set->FindMesh("b_p.obj"), nullptr);
}


// The pixels where `shown` differs from `hidden`, and their mean colour.
struct Region {
    std::vector<glm::ivec2> pixels;
    glm::vec3 mean{0.0f};
};
Region Differing(const Raster& shown, const Raster& hidden)
{
    const glm::ivec3 size = shown.GetSize();
    const size_t rowBytes = (static_cast<size_t>(size.x) * 3 + 3) / 4 * 4;
    const auto* with = static_cast<const uint8_t*>(shown.GetData());
    const auto* without = static_cast<const uint8_t*>(hidden.GetData());
    Region region;
    for (int y = 0; y < size.y; ++y)
        for (int x = 0; x < size.x; ++x) {
            const uint8_t* p = with + y * rowBytes + x * 3;
            const uint8_t* q = without + y * rowBytes + x * 3;
            if (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 30) {
                region.pixels.emplace_back(x, y);
                region.mean += glm::vec3(p[0], p[1], p[2]);
            }
        }
    if (!region.pixels.empty())
        region.mean /= static_cast<float>(region.pixels.size());
    return region;
}

// The split as the user sees it: the two halves drawn in different palette
// colours, next to each other where the plane cut.
TEST_F(MeshCorrectorLogicTest, TheHalvesShowInTwoColoursMeetingAtTheCut)
{
    Split();
    const std::shared_ptr<SurfaceMesh> positive = m_set->FindMesh("a_p.obj");
    const std::shared_ptr<SurfaceMesh> negative = m_set->FindMesh("a_n.obj");
    ASSERT_TRUE(positive && negative);
    m_b->SetIsInRoi(false);
    // The set moved so that the tetrahedron, 0.1 across, stands 0.4 ahead
    // of the camera: P x U' x B = the wanted placement.
    const SB::Camera& camera = *m_app.GetCore()->GetCamera();
    const glm::vec3 centre = camera.GetPosition() + 0.4f * glm::normalize(camera.GetViewDirection());
    const glm::mat4 wanted = glm::scale(glm::translate(glm::mat4(1.0f), centre - glm::vec3(0.025f)), glm::vec3(0.1f));
    const glm::mat4 u = m_set->GetTransform();
    const glm::mat4 b = m_set->GetBaseTransform();
    m_set->SetTransform(u * b * glm::inverse(m_set->GetWorldTransform()) * wanted * glm::inverse(b));
    AimAway();
    const glm::ivec2 size(320, 240);
    const auto picture = [&](bool showPositive, bool showNegative) {
        positive->SetIsInRoi(showPositive);
        negative->SetIsInRoi(showNegative);
        Frames(1);
        return m_app.OffScreenRender(size, false, 60.0f);
    };
    const Raster none = picture(false, false);
    const Raster onlyPositive = picture(true, false);
    const Raster onlyNegative = picture(false, true);
    ASSERT_TRUE(none.Valid() && onlyPositive.Valid() && onlyNegative.Valid());
    const Region p = Differing(onlyPositive, none);
    const Region n = Differing(onlyNegative, none);
    ASSERT_GT(p.pixels.size(), 50u);
    ASSERT_GT(n.pixels.size(), 50u);
    EXPECT_GT(glm::distance(p.mean, n.mean), 20.0f) << "two palette colours";
    // The halves meet: some pixel of one lies next to a pixel of the other.
    std::set<std::pair<int, int>> inNegative;
    for (const glm::ivec2& q : n.pixels)
        inNegative.insert({q.x, q.y});
    int touching = 0;
    for (const glm::ivec2& q : p.pixels)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                touching += inNegative.count({q.x + dx, q.y + dy}) ? 1 : 0;
    EXPECT_GT(touching, 5);
}


// The laser while picking: its colour tells the mode, its width is 0.002 and
// it reaches 100 without a hit, or as far as the mesh it meets.
TEST_F(MeshCorrectorLogicTest, TheLaserColourTellsTheMode)
{
    const struct {
        State state;
        glm::ivec3 colour;
    } rows[] = {
        {State::SplitIdle, {120, 10, 10}},
        {State::MergeIdle, {10, 10, 120}},
        {State::MergeFirstSelected, {10, 10, 120}},
        {State::DeleteIdle, {120, 120, 10}},
    };
    GeometryRenderer& renderer = *m_app.GetCore()->GetGeometryRenderer();
    AimAway();
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.state));
        Logic()->SetStateForTest(row.state);
        renderer.Clear(false);
        Logic()->Update(kFrame);
        const std::vector<GlowVertex>& vertices = renderer.GetVertices();
        ASSERT_EQ(vertices.size(), 2u);
        EXPECT_EQ(glm::ivec3(vertices[1].r, vertices[1].g, vertices[1].b), row.colour);
        EXPECT_NEAR(vertices[1].size, 0.002f, 1e-7f);
        EXPECT_EQ(Logic()->GetLaserLength(), 100.0f);
    }
    Logic()->SetStateForTest(State::SplitIdle);
    Aim(glm::vec3(0.25f));
    EXPECT_LT(Logic()->GetLaserLength(), 0.5f) << "stops at the mesh";
    // No laser while a mesh is picked for splitting.
    Click();
    renderer.Clear(false);
    Logic()->SetStateForTest(State::SplitDone);
    Logic()->Update(kFrame);
    EXPECT_TRUE(renderer.GetVertices().empty());
    Logic()->Reset();
}

TEST_F(MeshCorrectorLogicTest, SplitMeshNeedsACapturedPlane)
{
    const auto halves = std::make_pair(std::make_shared<SurfaceMesh>("p"), std::make_shared<SurfaceMesh>("n"));
    LogCapture log;
    EXPECT_FALSE(Logic()->SplitMesh(m_b, halves));
    EXPECT_TRUE(log.Contains("no plane"));
    EXPECT_EQ(halves.first->GetVertexCount(), 0);
}


// A user splits a stored sphere "s.obj" that was moved on its own: picked
// where it is shown, cut by the controller's +Y (the world's +z here) along
// x through its shown centre, and kept with Accept. The halves lie on either
// side of the shown plane; the project closed and opened again draws the
// same picture.
TEST_F(MeshCorrectorLogicTest, AMovedSphereIsCutWhereItIsShownAndReopensAsItWasLeft)
{
    Core& core = *m_app.GetCore();
    const float radius = 0.05f;
    std::shared_ptr<SurfaceMesh> sphere = MakeSphere("s.obj", glm::vec3(0.0f), 1.0f);
    ASSERT_TRUE(sphere->SaveToProject(m_database.Get(), glm::vec3(200.0f, 200.0f, 200.0f), glm::mat4(1.0f)));
    sphere->SetPending(false);
    m_set->AddMesh(sphere);
    // Its own transform moves it along every axis; the set is placed so
    // that the moved sphere, `radius` across in the world, stands 0.4
    // ahead of the camera: P x U x T x B = the wanted placement.
    const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(4.0f, -4.0f, 4.0f));
    m_set->SetMeshTransform("s.obj", moved);
    m_set->SaveMeshTransform(moved, "s.obj");
    const SB::Camera& camera = *core.GetCamera();
    const glm::vec3 shownCentre = camera.GetPosition() + 0.4f * glm::normalize(camera.GetViewDirection());
    const glm::mat4 wanted = glm::scale(glm::translate(glm::mat4(1.0f), shownCentre), glm::vec3(radius));
    const glm::mat4 u = m_set->GetTransform();
    const glm::mat4 b = m_set->GetBaseTransform();
    m_set->SetTransform(u * b * glm::inverse(m_set->GetWorldTransform()) * wanted * glm::inverse(b) *
                        glm::inverse(moved));
    const glm::vec3 centre(m_set->GetMeshWorldTransform(sphere) * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    ASSERT_LT(glm::distance(centre, shownCentre), 1e-4f);
    const auto showOnly = [&](const std::set<std::string>& names) {
        for (const std::shared_ptr<SurfaceMesh>& mesh : m_set->CopyMeshOrder())
            mesh->SetIsInRoi(names.count(mesh->GetName()) != 0);
    };
    showOnly({"s.obj"});

    m_vr->Right()->SetPosition(centre - glm::vec3(0.0f, 0.5f, 0.0f));
    Frames(1);
    Click();
    ASSERT_EQ(Logic()->GetState(), State::SplitMeshSelected);
    ASSERT_EQ(Logic()->GetSelection().back(), sphere);
    Click();
    Settle();
    ASSERT_EQ(Logic()->GetState(), State::SplitDone) << "the plane met the sphere where it is shown";
    const std::shared_ptr<SurfaceMesh> positive = m_set->FindMesh("s_p.obj");
    const std::shared_ptr<SurfaceMesh> negative = m_set->FindMesh("s_n.obj");
    ASSERT_TRUE(positive && negative);
    // Each half's box in the world, on its own side of the plane z = centre.z
    // and within the shown sphere: a cut where the sphere was stored, or
    // halves that jump back, land elsewhere.
    const glm::vec3 normal(0.0f, 0.0f, 1.0f);
    for (const auto& [half, side] : {std::make_pair(positive, 1.0f), std::make_pair(negative, -1.0f)}) {
        const glm::mat4 toWorld = m_set->GetMeshWorldTransform(half);
        const glm::vec3 boxCentre(toWorld * glm::vec4(half->GetBoxCentre(), 1.0f));
        const glm::vec3 halfExtent = glm::abs(glm::mat3(toWorld) * half->GetBoxHalfExtent());
        SCOPED_TRACE(half->GetName());
        EXPECT_EQ(half->GetTransform(), moved);
        EXPECT_NEAR(side * glm::dot(boxCentre - centre, normal), radius / 2.0f, 0.1f * radius);
        EXPECT_NEAR(glm::dot(halfExtent, normal), radius / 2.0f, 0.1f * radius);
        EXPECT_LT(glm::distance(glm::vec2(boxCentre), glm::vec2(centre)), 0.05f * radius);
    }

    RadialClick(0.0f, 0.9f);
    Settle();
    ASSERT_EQ(Logic()->GetState(), State::SplitIdle);
    EXPECT_EQ(m_set->FindMesh("s.obj"), nullptr);
    EXPECT_FALSE(HasRecord("meshes::s.obj"));
    for (const char* family : {"meshes::", "meshBoundingBoxes::", "meshTransform::"})
        for (const char* half : {"s_p.obj", "s_n.obj"})
            EXPECT_TRUE(HasRecord(std::string(family) + half)) << family << half;

    // The desktop camera looks down the world's z, across the cut: the set
    // turned a quarter about x through the sphere's centre shows the plane
    // edge on, the halves one above the other.
    ASSERT_GT(std::abs(glm::normalize(camera.GetViewDirection()).z), 0.9f);
    const glm::mat4 turn = glm::translate(glm::mat4(1.0f), shownCentre) *
                           glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(1, 0, 0)) *
                           glm::translate(glm::mat4(1.0f), -shownCentre);
    const glm::mat4 p = m_set->GetWorldTransform() * glm::inverse(m_set->GetSetTransform());
    m_set->SetTransform(glm::inverse(p) * turn * p * m_set->GetTransform());
    AimAway();
    const glm::ivec2 size(320, 240);
    const auto picture = [&] {
        showOnly({"s_p.obj", "s_n.obj"});
        Frames(1);
        return m_app.OffScreenRender(size, false, 60.0f);
    };
    const Raster before = picture();
    ASSERT_TRUE(before.Valid());
    showOnly({});
    Frames(1);
    const Raster empty = m_app.OffScreenRender(size, false, 60.0f);
    // The two halves show in different colours, meeting along the plane.
    showOnly({"s_p.obj"});
    Frames(1);
    const Region pos = Differing(m_app.OffScreenRender(size, false, 60.0f), empty);
    showOnly({"s_n.obj"});
    Frames(1);
    const Region neg = Differing(m_app.OffScreenRender(size, false, 60.0f), empty);
    ASSERT_GT(pos.pixels.size(), 50u);
    ASSERT_GT(neg.pixels.size(), 50u);
    EXPECT_GT(glm::distance(pos.mean, neg.mean), 20.0f) << "two palette colours";
    const Region both = Differing(before, empty);
    EXPECT_GE(both.pixels.size() + 5, pos.pixels.size() + neg.pixels.size()) << "side by side, not over each other";
    std::set<std::pair<int, int>> inNegative;
    for (const glm::ivec2& q : neg.pixels)
        inNegative.insert({q.x, q.y});
    int touching = 0;
    for (const glm::ivec2& q : pos.pixels)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                touching += inNegative.count({q.x + dx, q.y + dy}) ? 1 : 0;
    EXPECT_GT(touching, 5) << "the halves meet at the cut";

    // Closed and opened again as opening does: the set's stored transform,
    // the stored meshes announced, then loaded over frames.
    core.CloseProjects();
    m_project = nullptr;
    m_set.reset();
    m_a.reset();
    m_b.reset();
    Frames(1);
    auto project = std::make_unique<ChannelsProject>(&core, 1);
    project->Init();
    project->MakeMeshSet();
    MeshManager& manager = *project->GetMeshManager();
    manager.InjectDB(m_database.Get());
    m_set = project->GetMeshSetPtr();
    manager.LoadMeshes(*m_set);
    manager.LoadMeshAttributes(*m_set, "");
    m_project = project.get();
    core.SetProject(std::move(project));
    for (int i = 0; i < 500 && (m_set->IsAwaitingMeshes() || manager.GetHasRunningTasks()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Frames(1);
    }
    ASSERT_FALSE(m_set->IsAwaitingMeshes());
    ASSERT_NE(m_set->FindMesh("s_p.obj"), nullptr);
    ASSERT_NE(m_set->FindMesh("s_n.obj"), nullptr);
    EXPECT_EQ(m_set->FindMesh("s.obj"), nullptr);
    EXPECT_EQ(m_set->FindMesh("s_p.obj")->GetTransform(), moved);
    const Raster after = picture();
    ASSERT_TRUE(after.Valid());
    const Region changed = Differing(after, before);
    EXPECT_LE(changed.pixels.size(), 5u) << "the reopened project draws what was left";
}

} // namespace
} // namespace LumivoxTest
