// The tool chain: hands and their default tools, routing, switching, the
// per-frame update and the drawing of local and remote tools.
#include "ChainTestSupport.h"

#include "tools/scenetools/SceneTools.h"

#include "online/UsageReporter.h"
#include "render/GeometryRenderer.h"
#include "app/menus/MenuStateMachine.h"
#include "narration/NarrationPlayer.h"
#include "app/vrscene/RoomManager.h"
#include "statesync/DynamicState.h"
#include "narration/KeyFrameManager.h"
#include "narration/SeatPlacement.h"

#include <glm/gtc/matrix_transform.hpp>

namespace LumivoxTest {
namespace {

using Buffer = StateSync::DynamicState;

TEST_F(ChainTest, ALeftControllerAloneTakesTheDefaultTools)
{
    EXPECT_EQ(m_chain->GetUsageString(), "NoToolR_NoToolL");
    // Reports only the left controller; the right one stays without a tool for the whole test.
    Hands(true, false);
    ASSERT_TRUE(Active(false));
    EXPECT_EQ(Active(false)->m_name, "transformTool");
    // A new hand gets a previous tool as well, so its first grip release already has something to
    // switch to.
    EXPECT_EQ(m_chain->GetPreviousTool(m_vr.Left())->m_name, "CutplaneTool");
    EXPECT_FALSE(Active(false)->m_isRight);
    EXPECT_EQ(Active(false)->m_controller, m_vr.Left());
    EXPECT_EQ(m_chain->GetRightToolName(), "");
    EXPECT_EQ(m_chain->GetLeftToolName(), "transformTool");
    // Asking for a hand without a tool adds no entry.
    EXPECT_FALSE(m_chain->GetActiveTool(m_vr.Right()));
    EXPECT_EQ(m_chain->GetActiveTools().size(), 1u);
    EXPECT_EQ(m_chain->GetUsageString(), "NoToolR_transformToolL");
}

TEST_F(ChainTest, InitNeedsAnOwningSharedPointer)
{
    // A chain on the stack has no shared_ptr that owns it, which is the condition
    // std::bad_weak_ptr reports.
    Toolchain unowned(&m_core);
    EXPECT_THROW(unowned.Init(), std::bad_weak_ptr);
}

TEST_F(ChainTest, NewControllerObjectsDropTheOldOnesEntries)
{
    Hands(true, true);
    // A second back end brings its own pair of controller objects. The maps use the controller as
    // key, so entries of the old pair would otherwise stay beside the new ones and make four.
    ScriptedVR other;
    other.PollEvents(*m_chain);
    EXPECT_EQ(m_chain->GetActiveTools().size(), 2u);
    EXPECT_EQ(m_chain->GetPreviousTools().size(), 2u);
    for (const auto* map : {&m_chain->GetActiveTools(), &m_chain->GetPreviousTools()}) {
        // count looks a key up without inserting it, so the check does not change what it
        // measures.
        EXPECT_EQ(map->count(m_vr.Left()), 0u);
        EXPECT_EQ(map->count(m_vr.Right()), 0u);
    }
    EXPECT_EQ(m_chain->GetActiveTool(other.Right())->m_controller, other.Right());
    EXPECT_TRUE(other.Right()->GetIsRight());
    EXPECT_FALSE(other.Left()->GetIsRight());
}

TEST_F(ChainTest, ReleasingTheGripTogglesBetweenTheTwoLatestToolsOutsideDemoMode)
{
    Hands(true, true);
    // The release of the grip makes the switch. Active and previous tool trade places:
    // transformTool with CutplaneTool becomes CutplaneTool with transformTool, and the next
    // release turns it back.
    Send(ScriptedVR::Unpress, true, VRController::GripButton);
    EXPECT_EQ(m_chain->GetRightToolName(), "CutplaneTool");
    EXPECT_EQ(m_chain->GetPreviousTool(m_vr.Right())->m_name, "transformTool");
    // Has to hold before the first pulse is read below.
    ASSERT_EQ(m_vr.Right()->pulses.size(), 1u);
    EXPECT_FLOAT_EQ(m_vr.Right()->pulses[0].first, 0.2f);
    EXPECT_EQ(m_vr.Right()->pulses[0].second, 0);
    Send(ScriptedVR::Unpress, true, VRController::GripButton);
    EXPECT_EQ(m_chain->GetRightToolName(), "transformTool");
    // The left hand had no grip event and keeps its tool.
    EXPECT_EQ(m_chain->GetLeftToolName(), "transformTool");

    ConfigManager::SetBoolVariable("demoMode", true);
    // In demo mode the same event must neither switch nor pulse, so the count stays at the two
    // pulses of the earlier switches.
    Send(ScriptedVR::Unpress, true, VRController::GripButton);
    EXPECT_EQ(m_chain->GetRightToolName(), "transformTool");
    EXPECT_EQ(m_vr.Right()->pulses.size(), 2u);
    ConfigManager::SetBoolVariable("demoMode", false);
}

TEST_F(ChainTest, SelectingTheActiveToolAgainSendsNothing)
{
    Hands(true, true);
    // Taken after the hands have received their default tools, whose names were sent then.
    const int updates = Client().GetToolNameUpdates();
    const Toolchain::ToolPtr previous = m_chain->GetPreviousTool(m_vr.Right());
    // Tries both ways in, the tool itself and its name through the menu. If choosing the active
    // tool counted as a switch, it would also become the previous one, and the grip would have
    // nothing to return to.
    m_chain->SetRightTool(Active(true));
    m_core.GetMenuStateMachine()->SetHandTool(true, "transformTool");
    EXPECT_EQ(Client().GetToolNameUpdates(), updates);
    EXPECT_EQ(m_chain->GetPreviousTool(m_vr.Right()), previous);
    // An unknown tool changes nothing either.
    m_chain->SetRightTool(std::string("NoSuchTool"));
    EXPECT_EQ(m_chain->GetRightToolName(), "transformTool");
}

TEST_F(ChainTest, ButtonEventsReachOnlyTheReportingHandsTool)
{
    Hands(true, true);
    // Only the left tool now has a ChainLogic, so whatever this records must have been sent to the
    // left hand.
    m_core.GetMenuStateMachine()->SetHandTool(false, "CutplaneTool");
    ChainLogic* left = ActiveComponent<ChainLogic>(false);
    ASSERT_NE(left, nullptr);
    Send(ScriptedVR::Press, false, VRController::TriggerButton);
    // This press belongs to the right hand; appearing in the left tool's list would give that list
    // two entries.
    Send(ScriptedVR::Press, true, VRController::TriggerButton);
    Send(ScriptedVR::Unpress, false, VRController::MenuButton);
    EXPECT_EQ(left->presses, std::vector<int>{VRController::TriggerButton});
    EXPECT_EQ(left->releases, std::vector<int>{VRController::MenuButton});
    // The result is that of the function offered to the components, which accepts at once. A null
    // controller has no active tool, so the same function is of no use there.
    EXPECT_TRUE(m_chain->DispatchToActiveTool(m_vr.Left(), [](const Tool::ComponentPtr&) { return true; }));
    EXPECT_FALSE(m_chain->DispatchToActiveTool(nullptr, [](const Tool::ComponentPtr&) { return true; }));
}

TEST_F(ChainTest, SwitchingAwayFromTheKeyFrameToolStopsItsIntroSequence)
{
    Hands(true, true);
    // The switch makes transformTool the previous tool, which is where the grip release below
    // leads back to.
    m_core.GetMenuStateMachine()->SetHandTool(true, "KeyTool");
    // Switched on after KeyTool is in the hand, so that leaving the tool is the step under test.
    m_core.GetKeyFrameManager()->SetPlayIntroSequence(true);
    Send(ScriptedVR::Unpress, true, VRController::GripButton);
    EXPECT_EQ(m_chain->GetRightToolName(), "transformTool");
    EXPECT_FALSE(m_core.GetKeyFrameManager()->GetPlayIntroSequence());
}

TEST_F(ChainTest, UpdateRunsTheActiveToolsAndLogsTheToolPair)
{
    UsageReporter usage("local");
    m_chain->SetUsageReporter(&usage);
    Hands(true, true);
    m_core.GetMenuStateMachine()->SetHandTool(false, "CutplaneTool");
    m_vr.Left()->SetPosition(glm::vec3(0.1f, 0.2f, 0.3f));
    // Two frames of 0.5 and 0.25 have to arrive as 0.75, both in the left tool's component and in
    // the usage time of the pair. The pair's name puts the right tool first.
    m_chain->Update(0.5f);
    m_chain->Update(0.25f);
    EXPECT_FLOAT_EQ(ActiveComponent<ChainLogic>(false)->updated, 0.75f);
    EXPECT_FLOAT_EQ(usage.GetLogTime("transformToolR_CutplaneToolL"), 0.75f);
    m_chain->UpdateWristwatch();
    // The wristwatch sits at the left controller: the last matrix column is its translation.
    EXPECT_EQ(glm::vec3(m_core.GetWristwatch()->GetTransform()[3]), glm::vec3(0.1f, 0.2f, 0.3f));
}

TEST_F(ChainTest, InASessionUpdateSendsTheHandsAndRepairsTheSharedToolNames)
{
    Hands(true, true);
    // Chosen before the session starts, when names go to element 0 of the lists. User 3's elements
    // are therefore still to be filled, and the update has to notice that.
    m_core.GetMenuStateMachine()->SetHandTool(false, "CutplaneTool");
    Client().SetState(2);
    Client().SetUserId(3);
    m_vr.Right()->SetPosition(glm::vec3(1.0f, 2.0f, 3.0f));
    m_chain->Update(0.0f);
    // Puts what the chain has sent into the client's world state, where the checks can read it.
    Client().EchoOutgoingUpdate();
    // A reference, not a copy, so after the second echo further down it shows the mirrored hand.
    const StateSync::WorldState& world = Client().GetWorldState();
    EXPECT_EQ(glm::vec3(world.Get<glm::mat4>(StateSync::GlobalBlock::SecondHandTransforms, 3)[3]),
              glm::vec3(1.0f, 2.0f, 3.0f));
    std::vector<std::string> left, right;
    ASSERT_TRUE(world.Dynamic().GetSlot(Buffer::FirstToolNames, left));
    ASSERT_TRUE(world.Dynamic().GetSlot(Buffer::SecondToolNames, right));
    // at throws on a list that is too short, so the test fails instead of reading past the end.
    EXPECT_EQ(left.at(3), "CutplaneTool");
    EXPECT_EQ(right.at(3), "transformTool");
    // Repaired once: the next frame finds the names and sends nothing.
    const int updates = Client().GetToolNameUpdates();
    m_chain->Update(0.0f);
    EXPECT_EQ(Client().GetToolNameUpdates(), updates);

    // Mirror mode sends the hands relative to the presenter point.
    Client().GetWorldStateForWriting().Set(StateSync::GlobalBlock::IsMirrorModeEnabled, bool(true));
    // The controller has not moved since the first frame, so the difference in the sent position
    // comes from mirror mode alone.
    m_chain->Update(0.0f);
    Client().EchoOutgoingUpdate();
    EXPECT_EQ(glm::vec3(world.Get<glm::mat4>(StateSync::GlobalBlock::SecondHandTransforms, 3)[3]),
              glm::vec3(1.0f, 2.0f, 3.0f) - GetPresenterPoint());
}

TEST_F(ChainTest, BeforeASessionToolNamesAreElementZeroOfBothLists)
{
    Hands(true, true);
    std::vector<std::string> right;
    ASSERT_TRUE(Client().GetWorldState().Dynamic().GetSlot(Buffer::SecondToolNames, right));
    // The list has an element for each of 32 user slots even before a session; the check also
    // protects the index below.
    ASSERT_EQ(right.size(), 32u);
    EXPECT_EQ(right[0], "transformTool");
}

TEST_F(ChainTest, NonGUIDrawDrawsTheLocalToolsUnlessASceneIsMissing)
{
    Hands(true, true);
    m_chain->NonGUIDraw(m_camera);
    // One draw for each hand, which shows that the local tools are drawn without a session.
    EXPECT_EQ(SceneOf(Active(true))->drawnAt.size(), 1u);
    EXPECT_EQ(SceneOf(Active(false))->drawnAt.size(), 1u);
    // This tool has a logic component only, so drawing has to get by without a scene for the right
    // hand.
    m_core.GetMenuStateMachine()->SetHandTool(true, "SceneLessTool");
    EXPECT_EQ(m_chain->GetRightToolName(), "SceneLessTool");
    EXPECT_NO_THROW(m_chain->NonGUIDraw(m_camera));
}

// Plays the other users by writing their hands, heads and tool names straight into the client's
// world state, with the local user in slot 0. The local hands hold transformTool, so draws of the
// CutplaneTool display tools can only come from remote hands.
class RemoteToolsTest : public ChainTest {
protected:
    void SetUp() override
    {
        ChainTest::SetUp();
        Hands(true, true);
        Client().SetState(2);
        Client().SetUserId(0);
        m_world = &Client().GetWorldStateForWriting();
        // Both lists have one element for each slot; an empty name stands for a slot without a
        // tool.
        m_lefts.assign(32, "");
        m_rights.assign(32, "");
    }
    // A remote user at `slot` whose right hand is at `position` with a tool.
    void AddUser(int slot, const glm::vec3& position, const std::string& rightTool)
    {
        // Adds the slot's bit and keeps the users already there: slot 2 sets the value 4.
        Client().SetClientSlots(Client().GetClientSlots() | (1u << slot));
        m_world->Set(StateSync::GlobalBlock::SecondHandTransforms, glm::translate(glm::mat4(1.0f), position),
                     static_cast<uint32_t>(slot));
        m_world->Set(StateSync::GlobalBlock::HeadTransform,
                     glm::translate(glm::mat4(1.0f), position + glm::vec3(0, 0, 0.5f)), static_cast<uint32_t>(slot));
        m_rights[static_cast<size_t>(slot)] = rightTool;
        // The left hand gets the name as well but no transform, so only its identity matrix can
        // keep it from being drawn.
        m_lefts[static_cast<size_t>(slot)] = rightTool;
        Publish();
    }
    // SetSlot takes a whole list, so the fixture keeps both lists and sends them again in full;
    // users added earlier keep their names.
    void Publish()
    {
        m_world->Dynamic().SetSlot(StateSync::DynamicState::FirstToolNames, m_lefts);
        m_world->Dynamic().SetSlot(StateSync::DynamicState::SecondToolNames, m_rights);
    }
    // Display tools are looked up by name and hand, not by user. Draws for several users with the
    // same tool therefore add up in one scene.
    ChainScene* DisplayScene(const std::string& name, bool isRight)
    {
        return SceneOf(m_chain->GetToolFactory()->GetDisplayTool(name, isRight));
    }

    StateSync::WorldState* m_world = nullptr;
    std::vector<std::string> m_lefts;
    std::vector<std::string> m_rights;
};

TEST_F(RemoteToolsTest, EachRemoteHandIsDrawnAtItsPoseAndAnIdentityHandNot)
{
    const glm::vec3 at(1.0f, 2.0f, 1.0f);
    AddUser(2, at, "CutplaneTool");
    m_chain->NonGUIDraw(m_camera);
    ChainScene* right = DisplayScene("CutplaneTool", true);
    // The left hand's matrix is the identity: only the right hand shows.
    EXPECT_TRUE(DisplayScene("CutplaneTool", false)->drawnAt.empty());
    ASSERT_EQ(right->drawnAt.size(), 1u);
    // The hand was sent in world coordinates, and the tool is drawn at the point that
    // FromWorldPoint makes of them.
    EXPECT_EQ(right->drawnAt[0], m_core.GetVRWorldTransform()->FromWorldPoint(at));
    EXPECT_TRUE(right->drawnRight[0]);
    EXPECT_EQ(m_chain->GetToolFactory()->GetDisplayTool("CutplaneTool", true)->m_controller->GetName(),
              "multiplayerFakeController");
}

TEST_F(RemoteToolsTest, AnUnknownOrScenelessToolNameSkipsTheHandAndTheFrameGoesOn)
{
    AddUser(1, glm::vec3(1.0f, 0.0f, 1.0f), "ToolOfANewerVersion");
    AddUser(2, glm::vec3(2.0f, 0.0f, 1.0f), "SceneLessTool");
    // The usable name comes in a higher slot than the two bad ones, so its draw shows that they
    // did not end the loop.
    AddUser(3, glm::vec3(3.0f, 0.0f, 1.0f), "CutplaneTool");
    EXPECT_NO_THROW(m_chain->NonGUIDraw(m_camera));
    EXPECT_EQ(DisplayScene("CutplaneTool", true)->drawnAt.size(), 1u);
}

TEST_F(RemoteToolsTest, AToolNameListWhoseCountOverrunsItsBytesDrawsNothing)
{
    // This user alone would be drawn, so the empty result at the end comes from the list replaced
    // below.
    AddUser(3, glm::vec3(3.0f, 0.0f, 1.0f), "CutplaneTool");
    // A count of a million strings in eight bytes, as a faulty peer sends.
    std::string bytes(8, '\0');
    bytes[0] = '\x40', bytes[1] = '\x42', bytes[2] = '\x0f';
    // Writes the raw bytes of the slot and so gets around the encoding that SetSlot would apply.
    m_world->Dynamic().SetSlotBytes(Buffer::SecondToolNames, bytes);
    EXPECT_NO_THROW(m_chain->NonGUIDraw(m_camera));
    EXPECT_TRUE(DisplayScene("CutplaneTool", true)->drawnAt.empty());
}

TEST_F(RemoteToolsTest, MirrorModeNeverDrawsSlotsAboveTen)
{
    // Twelve chairs, so that slot 11 is not passed over merely for want of one.
    m_core.GetRoom()->SetChairTransforms(std::vector<glm::mat4>(12, glm::mat4(1.0f)));
    m_world->Set(StateSync::GlobalBlock::IsMirrorModeEnabled, true);
    AddUser(11, glm::vec3(1.0f, 0.0f, 1.0f), "CutplaneTool");
    m_chain->NonGUIDraw(m_camera);
    EXPECT_TRUE(DisplayScene("CutplaneTool", true)->drawnAt.empty());
    // Slot 11 is still present in this second frame. Both users share one display tool, so a count
    // of exactly 1 means slot 10 was drawn and slot 11 was left out again.
    AddUser(10, glm::vec3(1.0f, 0.0f, 1.0f), "CutplaneTool");
    m_chain->NonGUIDraw(m_camera);
    EXPECT_EQ(DisplayScene("CutplaneTool", true)->drawnAt.size(), 1u);
}

TEST_F(RemoteToolsTest, InMirrorModeARemoteHandLandsAtItsUsersSeat)
{
    std::vector<glm::mat4> chairs;
    // The chairs stand in a row half a metre apart, so the place tells which one was chosen: chair
    // 6 is at x = 3.0.
    for (int c = 0; c < 10; ++c)
        chairs.push_back(glm::translate(glm::mat4(1.0f), glm::vec3(0.5f * float(c), 2.0f, 0.1f)));
    m_core.GetRoom()->SetChairCount(10);
    m_core.GetRoom()->SetChairTransforms(chairs);
    m_world->Set(StateSync::GlobalBlock::IsMirrorModeEnabled, true);
    const glm::vec3 at(0.3f, -0.2f, 0.1f);
    AddUser(3, at, "CutplaneTool");
    m_chain->NonGUIDraw(m_camera);
    glm::mat4 expected = glm::translate(glm::mat4(1.0f), at);
    // Moves the pose in place by the same function and room that the chain's result is measured
    // against. The last check compares with fixed numbers, so a call that changed nothing would
    // still be noticed.
    PlaceAtSeatRelative(expected, 3, 0, *m_core.GetRoom());
    ChainScene* right = DisplayScene("CutplaneTool", true);
    ASSERT_EQ(right->drawnAt.size(), 1u);
    EXPECT_LT(glm::distance(right->drawnAt[0], m_core.GetVRWorldTransform()->FromWorldPoint(glm::vec3(expected[3]))),
              1e-4f);
    // Seat 2 is chair 6: the hand is near that chair, not where it was sent.
    EXPECT_LT(glm::distance(glm::vec3(expected[3]), glm::vec3(3.0f, 2.0f, 1.2f)), 0.6f);
}

TEST_F(RemoteToolsTest, AHandRightInFrontOfTheLocalHeadIsSuppressedButNotTheNarrators)
{
    // The local head 0.2 in front of user 1's face (its head's z axis).
    const glm::vec3 at(1.0f, 0.0f, 1.0f);
    // AddUser puts the head 0.5 above the hand in z, at (1, 0, 1.5).
    AddUser(1, at, "CutplaneTool");
    // The local head goes to z = 1.7 in the world, 0.2 beyond the remote head along its z axis.
    // SetHeadPosition takes the converted point, not the world one.
    m_core.GetVRWorldTransform()->SetHeadPosition(
        m_core.GetVRWorldTransform()->FromWorldPoint(at + glm::vec3(0.0f, 0.0f, 0.7f)));
    m_chain->NonGUIDraw(m_camera);
    EXPECT_TRUE(DisplayScene("CutplaneTool", true)->drawnAt.empty());

    // Slot 0 of a playback is the narrator: drawn however near.
    Client().SetState(0);
    // With no client slots left, user 1 is out of the frame and only the narrator can be drawn.
    Client().SetClientSlots(0);
    // Copies hand and head of user 1 to slot 0, so the distances are the same as before and only
    // the role differs.
    m_world->Set(StateSync::GlobalBlock::SecondHandTransforms,
                 m_world->Get<glm::mat4>(StateSync::GlobalBlock::SecondHandTransforms, 1), 0);
    m_world->Set(StateSync::GlobalBlock::HeadTransform, m_world->Get<glm::mat4>(StateSync::GlobalBlock::HeadTransform, 1),
                 0);
    m_rights[0] = "CutplaneTool";
    Publish();
    // Puts the player into playback, which is what makes slot 0 the narrator.
    m_core.GetNarrationPlayer()->SetState(2);
    m_chain->NonGUIDraw(m_camera);
    EXPECT_EQ(DisplayScene("CutplaneTool", true)->drawnAt.size(), 1u);
}

TEST_F(RemoteToolsTest, ARemoteTransformToolDrawsItsGrabIndicatorAtItsTipInTheUsersColour)
{
    const glm::vec3 at(1.0f, 0.0f, 1.0f);
    // The low three bytes are red, green and blue, 0x12, 0x34 and 0x56. The value is stored
    // signed, hence the cast.
    m_world->Set(StateSync::GlobalBlock::UserColors, static_cast<int32_t>(0xFF123456u), 5);
    AddUser(5, at, "transformTool");
    GeometryRenderer& renderer = *m_core.GetGeometryRenderer();
    // Empties the buffer, so that the vertex indices below count from this frame's first vertex.
    renderer.Clear(false);
    m_chain->NonGUIDraw(m_camera);
    // Three double-headed arrows of a shaft and two heads each, about the
    // remote hand's pointer tip (7 cm along its -z).
    const std::vector<GlowVertex>& vertices = renderer.GetVertices();
    // Three arrows of six vertices: two for the shaft and two for each head. The indexing below
    // relies on exactly this number.
    ASSERT_EQ(vertices.size(), 18u);
    const glm::vec3 tip = at - glm::vec3(0.0f, 0.0f, 0.07f);
    const auto position = [&vertices](size_t i) { return glm::vec3(vertices[i].x, vertices[i].y, vertices[i].z); };
    for (size_t arrow = 0; arrow < 3; ++arrow) {
        // Vertices first and first + 1 are the ends of the shaft, and the next two belong to one
        // head. The shaft's middle has to be the pointer tip, with 2 cm on either side.
        const size_t first = arrow * 6;
        const glm::vec3 middle = (position(first) + position(first + 1)) * 0.5f;
        EXPECT_LT(glm::distance(middle, tip), 1e-6f) << arrow;
        EXPECT_NEAR(glm::distance(position(first), position(first + 1)), 0.04f, 1e-6f) << arrow;
        EXPECT_FLOAT_EQ(vertices[first].size, 0.001f) << "not grabbing";
        EXPECT_FLOAT_EQ(vertices[first + 2].size, 0.0f) << "a head's point";
        EXPECT_FLOAT_EQ(vertices[first + 3].size, 0.005f);
    }
    // Applies to each vertex in the buffer, so the local hands' transformTool must not add an
    // indicator in another colour.
    for (const GlowVertex& vertex : vertices)
        EXPECT_EQ(glm::ivec3(vertex.r, vertex.g, vertex.b), glm::ivec3(0x12, 0x34, 0x56));
    // Fits three shafts of two line ends each.
    EXPECT_EQ(renderer.GetLineIndices().size(), 6u);
}

} // namespace
} // namespace LumivoxTest
