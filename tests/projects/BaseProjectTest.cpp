/*
 * Checks how a project sets up, uses and gives back what it works with, first without a core and
 * then on a GL fixture that has one. Without a core the tests cover plain state: null getters, an
 * update with no effect, camera values and the bounding box's off, on and fading states. With a
 * core they follow managers back to it, directly or through link objects, and count the receivers
 * on the voice channel. Voice events sent through the core's event manager then flip flags in the
 * project's managers and in the core's room. The room, key frames and voice registry outlast a
 * project, so the tests reset them or check what its destructor left behind.
 */
#include "ProjectTestSupport.h"
#include "support/RecordingDVIDGrabber.h"

#include "projects/MeasuringLink.h"
#include "projects/MeshCoreLink.h"
#include "projects/OnionTrackingLink.h"
#include "projects/RayCaster.h"

#include "meshes/MeshManager.h"
#include "annotations/CountProofreader.h"
#include "annotations/CountingPointManager.h"
#include "annotations/CutPlaneManager.h"
#include "annotations/DecorationHost.h"
#include "annotations/DecoratorToolManager.h"
#include "annotations/HeadSlabManager.h"
#include "annotations/LabelManager.h"
#include "annotations/MeasuringToolManager.h"
#include "annotations/MeshReviewHost.h"
#include "annotations/MeshReviewPointManager.h"
#include "annotations/OnionTrackingManager.h"
#include "annotations/PointTraceManager.h"
#include "annotations/ROIManager.h"
#include "render/GeometryRenderer.h"
#include "narration/KeyFrameManager.h"
#include "support/GlmExpect.h"

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/gtc/epsilon.hpp>
#include <glm/trigonometric.hpp>

#include <gtest/gtest.h>

using namespace LumivoxTest;

namespace {

} // namespace

// A project without a core carries only its own fields; its update does
// nothing at all, so it cannot reach the managers it does not have.
TEST(BaseProjectWithoutCore, HasNoManagersAndIgnoresUpdates)
{
    TestProject project(nullptr, false);
    EXPECT_EQ(project.GetSWCManager(), nullptr);
    EXPECT_EQ(project.GetROIManager(), nullptr);
    EXPECT_EQ(project.GetDVIDGrabber(), nullptr);
    EXPECT_EQ(project.GetGrFront(), nullptr);
    EXPECT_EQ(project.GetProjectUnit(), "");
    EXPECT_EQ(project.ToVoxelProject(), nullptr);
    // The static forms take the project as an argument and must hand a null back as null instead
    // of calling into it.
    EXPECT_EQ(BaseProject::ToVoxelProject(nullptr), nullptr);
    EXPECT_EQ(BaseProject::ToSparseVoxelProject(nullptr), nullptr);

    // Fade and rotation are switched on first so that an update that did run would have something
    // to change. Without them the checks after Update would pass and prove nothing.
    project.FadeBoundingBox();
    project.SetRotateZ(true);
    // Held as a copy, not a reference, so the comparison below is with the matrix from before the
    // update.
    const glm::mat4 before = project.GetTransformation()->GetTransform();
    project.Update(0.5f);
    EXPECT_EQ(project.GetFadeTimeMs(), 0);
    LumivoxTest::ExpectMatNear(project.GetTransformation()->GetTransform(), before, 0.0f);
    project.ToggleRoom(); // nothing to toggle, and no crash
}

TEST(BaseProjectWithoutCore, FrustumCornersAndInverseProjection)
{
    TestProject project(nullptr, false);
    const auto& corners = project.GetFrustumCorners();
    // The corner order is part of the contract: x changes fastest, then y, then z. Bits 0, 1 and 2
    // of the index pick the positive side of each axis, so corner 5 (binary 101) is (1, -1, 1).
    const glm::vec3 expected[8] = {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1},
                                   {-1, -1, 1},  {1, -1, 1},  {-1, 1, 1},  {1, 1, 1}};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(corners[i], expected[i]) << "corner " << i;

    // 1.777 exactly, not 16 / 9.
    const glm::mat4 perspective = glm::perspective(glm::radians(60.0f), 1.777f, 0.15f, 100.0f);
    // GetProjection returns the inverse matrix, hence the identity as product. The tolerance is
    // tight enough to tell the aspect ratios apart: with 16 / 9 the x entry would be 1.7778 /
    // 1.777, about 1.0004, which is off by more than 1e-4.
    LumivoxTest::ExpectMatNear(project.GetProjection() * perspective, glm::mat4(1.0f), 1e-4f);
}

// Fading is a state of its own: only turning the box on leaves it.
TEST(BaseProjectWithoutCore, BoundingBoxStates)
{
    TestProject project(nullptr, false);
    const glm::ivec4 initial(76, 157, 189, 100);
    EXPECT_FALSE(project.GetIsBoundingBoxEnabled());
    EXPECT_EQ(project.GetBoundingBoxColor(), initial);

    // Starts from a value other than zero, so the 0 below shows that beginning a fade resets the
    // clock.
    project.SetFadeTimeMs(1234);
    project.FadeBoundingBox();
    EXPECT_TRUE(project.GetIsBoundingBoxEnabled());
    EXPECT_TRUE(project.GetIsBoundingBoxFading());
    EXPECT_EQ(project.GetFadeTimeMs(), 0);

    // During a fade a request to turn the box off is dropped whole: the box stays enabled and even
    // the new colour is not taken.
    project.SetBoundingBoxEnabled(false, glm::ivec4(1, 2, 3, 4));
    EXPECT_TRUE(project.GetIsBoundingBoxEnabled());
    EXPECT_TRUE(project.GetIsBoundingBoxFading());
    EXPECT_EQ(project.GetBoundingBoxColor(), initial);

    project.SetBoundingBoxEnabled(true, glm::ivec4(1, 2, 3, 4));
    EXPECT_TRUE(project.GetIsBoundingBoxEnabled());
    EXPECT_FALSE(project.GetIsBoundingBoxFading());
    EXPECT_EQ(project.GetBoundingBoxColor(), glm::ivec4(1, 2, 3, 4));

    // With no fade running the same request works, and the colour is stored although the box is
    // now off.
    project.SetBoundingBoxEnabled(false, glm::ivec4(5, 6, 7, 8));
    EXPECT_FALSE(project.GetIsBoundingBoxEnabled());
    EXPECT_EQ(project.GetBoundingBoxColor(), glm::ivec4(5, 6, 7, 8));

    // A fade can start from a box that is off, and it counts as enabled while it lasts. Stopping
    // it ends in the off state.
    project.FadeBoundingBox();
    project.StopFadingBoundingBox();
    EXPECT_FALSE(project.GetIsBoundingBoxEnabled());
    EXPECT_FALSE(project.GetIsBoundingBoxFading());

    // A saved camera's frustum does not restart the fade clock.
    project.SetFadeTimeMs(700);
    project.SetFrustum(glm::vec3(1.0f), glm::mat4(1.0f));
    EXPECT_TRUE(project.GetIsFrustumSet());
    EXPECT_EQ(project.GetFadeTimeMs(), 700);
}

using BaseProjectTest = ProjectGLTest;

// Managers that are dereferenced further on are checked with ASSERT_NE, which leaves the test
// before a null is used; EXPECT_NE serves where existence is the whole check.
TEST_F(BaseProjectTest, ConstructionMakesManagersRenderersAndVoiceRule)
{
    TestProject project(m_core.get(), true);
    EXPECT_NE(project.GetSWCManager(), nullptr);
    EXPECT_NE(project.GetPointTraceManager(), nullptr);
    ASSERT_NE(project.GetCountingPointManager(), nullptr);
    EXPECT_EQ(project.GetCountingPointManager()->GetMode(), 1);
    // The manager reaches the core through the project's link to it.
    ASSERT_NE(project.GetCountingPointManager()->GetCore(), nullptr);
    EXPECT_EQ(project.GetCountingPointManager()->GetCore()->GetEventManager(), m_core->GetEventManager());
    ASSERT_NE(project.GetMeshReviewPointManager(), nullptr);
    // The review markers listen to the voice channel: "blue" toggles colour 5.
    EXPECT_TRUE(project.GetMeshReviewPointManager()->GetColorVisible(5));
    m_core->GetEventManager()->Send(
        VoiceCmd::VoiceCommandEvent{MeshReviewPointManager::kVoiceCommandType, {"hide blue", "blue"}}, 255);
    EXPECT_FALSE(project.GetMeshReviewPointManager()->GetColorVisible(5));
    // Only volume projects have a mesh set to review.
    ASSERT_NE(project.GetMeshReviewProject(), nullptr);
    EXPECT_FALSE(project.GetMeshReviewProject()->HasMeshSet());
    EXPECT_EQ(project.GetMeshReviewProject()->GetCurrentMeshTag(), nullptr);
    EXPECT_NE(project.GetCountProofreader(), nullptr);
    // The cut plane and ROI managers return the core itself, so pointers can be compared directly.
    // Managers that hold a link need a cast, or a look at what the link returns.
    ASSERT_NE(project.GetCutPlaneManager(), nullptr);
    EXPECT_EQ(project.GetCutPlaneManager()->GetCore(), m_core.get());
    ASSERT_NE(project.GetROIManager(), nullptr);
    EXPECT_EQ(project.GetROIManager()->GetCore(), m_core.get());
    EXPECT_TRUE(project.GetROIManager()->GetIsAttached());
    EXPECT_NE(project.GetRayCaster(), nullptr);
    ASSERT_NE(project.GetMeasuringToolManager(), nullptr);
    // The measurements reach the core and their own project through the
    // project's link.
    auto* measuringLink = dynamic_cast<MeasuringLink*>(project.GetMeasuringToolManager()->GetCore());
    ASSERT_NE(measuringLink, nullptr);
    EXPECT_EQ(measuringLink->GetProjectCore(), m_core.get());
    // One link object plays both parts: the manager sees it as its core and as its project.
    EXPECT_EQ(project.GetMeasuringToolManager()->GetProject(), measuringLink);
    ASSERT_NE(project.GetDecoratorToolManager(), nullptr);
    // The decorations reach the core's world state through the project's link.
    ASSERT_NE(project.GetDecoratorToolManager()->GetCore(), nullptr);
    // Compares addresses, so a copy of the world state with equal contents would fail.
    EXPECT_EQ(project.GetDecoratorToolManager()->GetCore()->GetWorldStateBuffer(),
              &m_core->GetMultiplayerClient()->GetWorldState().Dynamic());
    ASSERT_NE(project.GetMeshManager(), nullptr);
    // The mesh manager reaches the core through the project's link.
    auto* meshLink = dynamic_cast<MeshCoreLink*>(project.GetMeshManager()->GetCore());
    ASSERT_NE(meshLink, nullptr);
    EXPECT_EQ(meshLink->GetProjectCore(), m_core.get());
    EXPECT_NE(project.GetSlabManager(), nullptr);
    ASSERT_NE(project.GetOnionTrackingManager(), nullptr);
    auto* onionLink = dynamic_cast<OnionTrackingLink*>(project.GetOnionTrackingManager()->GetCore());
    ASSERT_NE(onionLink, nullptr);
    EXPECT_EQ(onionLink->GetProjectCore(), m_core.get());
    EXPECT_NE(project.GetLabelManager(), nullptr);
    ASSERT_NE(project.GetDVIDGrabber(), nullptr);
    // shared_from_this works only on an object already owned by a shared_ptr, so this fails if the
    // project holds its grabber in another way.
    EXPECT_EQ(project.GetDVIDGrabber()->shared_from_this().get(), project.GetDVIDGrabber());

    // B is drawn first, A filled in the background; both have 10 clip planes.
    EXPECT_EQ(project.GetGrFront(), project.GetGeometryRendererB());
    EXPECT_EQ(project.GetGeometryRendererA()->GetClipPlanes().size(), 10u);
    EXPECT_TRUE(project.GetIsSkeletonGeometryReady());

    RecordingVoiceCommandManager& voice = m_core->Voice();
    EXPECT_EQ(voice.GetApplyCount(BaseProject::kVoiceRuleId), 1);
    // The applied rule has one more pair of parentheses than the command pattern below, so the two
    // strings are not interchangeable.
    EXPECT_EQ(voice.GetAppliedRules().at(BaseProject::kVoiceRuleId), "((annotation|room))");
    EXPECT_EQ(voice.GetCommandPatterns().at(BaseProject::kVoiceCommandType), "(annotation|room)");
    // The project once, its counting points and its review markers (colour
    // commands).
    EXPECT_EQ(m_core->GetEventManager()->GetChannel<VoiceCmd::VoiceCommandEvent>().GetReceiverCount(), 3u);

    // Rebuilding the rule replaces its one child rather than adding another.
    const auto& rule = project.GetBaseVoiceRule();
    // Asserted because element 0 is read next, which an empty list would not allow.
    ASSERT_EQ(rule->GetChildren().size(), 1u);
    EXPECT_EQ(rule->GetGroupKind(), VoiceCmd::RuleNode::kSequence);
    const auto group = std::dynamic_pointer_cast<VoiceCmd::RuleNode>(rule->GetChildren()[0]);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->GetGroupKind(), VoiceCmd::RuleNode::kAlternatives);
    EXPECT_TRUE(group->IsCapturing());
}

// One row of the voice table: type and words make up the event, and the two flags say which side
// must flip. Both false means the event has to be ignored.
struct VoiceCase {
    const char* name;
    int type;
    std::vector<std::string> words;
    bool togglesAnnotations;
    bool togglesRoom;
};

TEST_F(BaseProjectTest, VoiceCommands)
{
    // The second word decides, and it must match exactly, in an event of type 5. The first word
    // gives no direction: "show annotation" hides annotations that were showing.
    const VoiceCase cases[] = {
        {"annotation", 5, {"show", "annotation"}, true, false},
        {"room", 5, {"toggle", "room"}, false, true},
        {"one word", 5, {"annotation"}, false, false},
        {"other type", 4, {"show", "annotation"}, false, false},
        {"plural", 5, {"show", "annotations"}, false, false},
        {"case", 5, {"show", "Annotation"}, false, false},
        {"third word ignored", 5, {"show", "room", "annotation"}, false, true},
    };
    for (const VoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row and destroyed at the end of it, which ends its subscription. A
        // project left over from an earlier row would answer too, and the room would be toggled
        // twice.
        TestProject project(m_core.get(), false);
        RoomManager& room = m_core->Room();
        room.SetRoomVisibleState(true);
        // The starting values differ on purpose. A command that set the flags to one common value,
        // instead of flipping each, would fail.
        project.GetSWCManager()->SetShowSWC(true);
        project.GetCountingPointManager()->SetShowCount(false);
        project.GetPointTraceManager()->SetShowPoints(true);

        m_core->GetEventManager()->Send(VoiceCmd::VoiceCommandEvent{c.type, c.words}, 255);
        // Flags that started true are expected as the negated column, the count as the column
        // itself. For "annotation" that gives false, true and false, with the room still visible.
        EXPECT_EQ(project.GetSWCManager()->GetShowSWC(), !c.togglesAnnotations);
        EXPECT_EQ(project.GetCountingPointManager()->GetShowCount(), c.togglesAnnotations);
        EXPECT_EQ(project.GetPointTraceManager()->GetShowPoints(), !c.togglesAnnotations);
        EXPECT_EQ(room.GetRoomVisibilityState(), !c.togglesRoom);

        // Said again, everything is as it was.
        m_core->GetEventManager()->Send(VoiceCmd::VoiceCommandEvent{c.type, c.words}, 255);
        EXPECT_TRUE(project.GetSWCManager()->GetShowSWC());
        EXPECT_FALSE(project.GetCountingPointManager()->GetShowCount());
        EXPECT_TRUE(project.GetPointTraceManager()->GetShowPoints());
        EXPECT_TRUE(room.GetRoomVisibilityState());
    }
}

TEST_F(BaseProjectTest, DestructionDropsKeyFramesSubscriptionAndRuleSource)
{
    // Held by pointer so that the destructor runs in mid-test, while the core is still there to be
    // inspected.
    auto project = std::make_unique<TestProject>(m_core.get(), false);
    KeyFrameManager& keyFrames = *m_core->GetKeyFrameManager();
    // Moves the time line off its start and sets it playing, so that the destructor has something
    // to undo.
    keyFrames.SetTime(20000, false);
    keyFrames.SetPlayKeyFrameSequence(true);
    project.reset();

    // The user's key frames are dropped: the time line starts over.
    EXPECT_EQ(keyFrames.GetTime(), 0);
    EXPECT_EQ(keyFrames.GetTotalTime(), KeyFrameManager::kMinTotalTime);
    EXPECT_FALSE(keyFrames.GetPlayKeyFrameSequence());
    // The counting points and review markers must unsubscribe along with the project, or a
    // receiver would remain here.
    EXPECT_EQ(m_core->GetEventManager()->GetChannel<VoiceCmd::VoiceCommandEvent>().GetReceiverCount(), 0u);
    // The registry held the rule weakly: rebuilt now, it is empty.
    RecordingVoiceCommandManager& voice = m_core->Voice();
    // The rule has to be applied again, since the recorded text would otherwise still be the one
    // from construction.
    voice.ApplyGrammarRule(BaseProject::kVoiceRuleId);
    EXPECT_EQ(voice.GetAppliedRules().at(BaseProject::kVoiceRuleId), "");
    // A voice event after the project has gone reaches nobody.
    m_core->GetEventManager()->Send(VoiceCmd::VoiceCommandEvent{5, {"toggle", "room"}}, 255);
    // Relies on the room being visible from the start, as nothing in this test sets it.
    EXPECT_TRUE(m_core->Room().GetRoomVisibilityState());
}
