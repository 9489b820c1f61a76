// Test support of the drawing tool: the application with its tool chain and
// a test multiplayer client, a volume project without a volume placed at a
// known scale (one project unit is 5 mm), turned so that project and world
// axes differ, with the pointer tip at the project's origin, and the
// drawing tool in the right hand of the scripted head set. Helpers drive the
// trigger and the touchpad and decode the drawing nodes of the client's
// outgoing update.
#pragma once

#include "tools/HandToolTest.h"
#include "tools/components/RadialMenuComponent.h"
#include "tools/scenetools/DrawingTool.h"

#include "support/TestMultiplayerClient.h"

#include "app/core/Core.h"
#include "app/vrscene/DrawingManager.h"
#include "projects/VoxelProject.h"
#include "statesync/DrawingNode.h"
#include "volumerender/UserCoordinateFrameTransformation.h"

#include <glm/gtc/matrix_transform.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace LumivoxTest {

// A volume project without a volume: a placement and nothing else.
class DrawingToolProject : public VoxelProject {
public:
    DrawingToolProject(IProjectCore* core, float scale, const glm::vec3& position) : VoxelProject(core, false)
    {
        m_transformation = std::make_unique<UserCoordinateFrameTransformation>();
        m_transformation->SetScale(scale);
        m_transformation->SetRotation(glm::rotate(glm::mat4(1.0f), 0.6f, glm::vec3(0.0f, 0.0f, 1.0f)));
        m_transformation->SetPosition(position);
        SetProjectName("drawn");
    }
};

// One drawing node found in an update: the slot it was sent for and the
// node.
struct SentDrawingNode {
    int32_t slot;
    StateSync::DrawingNode node;
};

// Every drawing-node record (id 526, the slot, 50 bytes) of `records` from
// slot `slot`, in order. The other records of the frames are skipped by
// looking for the id and the slot together.
inline std::vector<SentDrawingNode> FindDrawingNodes(const std::string& records, int32_t slot)
{
    constexpr uint32_t kId = 526;
    std::vector<SentDrawingNode> found;
    const size_t record = 8 + StateSync::DrawingNode::kWireSize;
    for (size_t at = 0; at + record <= records.size(); ++at) {
        uint32_t id = 0;
        int32_t sender = 0;
        std::memcpy(&id, records.data() + at, sizeof id);
        std::memcpy(&sender, records.data() + at + 4, sizeof sender);
        if (id != kId || sender != slot)
            continue;
        found.push_back({sender, StateSync::DecodeDrawingNode(records.data() + at + 8)});
        at += record - 1;
    }
    return found;
}

class DrawingToolTest : public HandToolTest {
protected:
    // World metres per project unit.
    static constexpr float kScale = 0.005f;
    static constexpr int kSessionSlot = 3;

    void SetUp() override
    {
        HandToolTest::SetUp();
        if (HasFatalFailure())
            return;
        m_client = &InstallTestClient(TheCore());
        // The tip (at the world's origin) is the project's origin, where the
        // tool's last point starts.
        OpenProject(std::make_unique<DrawingToolProject>(m_app.GetCore(), kScale, glm::vec3(0.0f)));
        TakeRightTool("DrawingTool");
        ASSERT_NE(Logic(), nullptr);
        ASSERT_NE(Menu(), nullptr);
        ASSERT_NE(Radial(), nullptr);
        Drawings().SetColorIndex(0);
        Drawings().SetBrushType(0);
    }

    void TearDown() override
    {
        m_panel.reset();
        HandToolTest::TearDown();
    }

    Core& TheCore() { return *m_app.GetCore(); }
    DrawingManager& Drawings() { return *TheCore().GetDrawingManager(); }
    DrawingToolLogic* Logic() { return RightTool()->GetComponent<DrawingToolLogic>(); }
    DrawingToolMenuHandler* Menu()
    {
        return dynamic_cast<DrawingToolMenuHandler*>(RightTool()->GetComponent<ToolMenuHandler>());
    }
    RadialMenuComponent* Radial() { return RightTool()->GetComponent<RadialMenuComponent>(); }
    const DrawingManager::StrokeList& Own() { return Drawings().GetOwnStrokes(); }

    // The world point of a project point.
    glm::vec3 WorldAt(const glm::vec3& projectPoint)
    {
        return glm::vec3(m_project->GetTransformation()->GetTransform() * glm::vec4(projectPoint, 1.0f));
    }
    // The tip at a point of the project, then a frame.
    void TipAtProjectPoint(const glm::vec3& projectPoint, int frames = 1)
    {
        MoveTipTo(WorldAt(projectPoint));
        Frames(frames);
    }
    void PressTrigger()
    {
        m_vr->Queue(ScriptedVR::Press, true, kTrigger);
        Frames(1);
    }
    void ReleaseTrigger()
    {
        m_vr->Queue(ScriptedVR::Unpress, true, kTrigger);
        Frames(1);
    }
    // Trigger held while the tip goes through the project points, one
    // frame each, then released.
    void Stroke(const std::vector<glm::vec3>& projectPoints)
    {
        TipAtProjectPoint(projectPoints.front());
        PressTrigger();
        for (const glm::vec3& p : projectPoints)
            TipAtProjectPoint(p);
        ReleaseTrigger();
    }
    // A session: connected in slot kSessionSlot.
    void JoinSession()
    {
        m_client->SetState(MultiplayerClient::kStateConnected);
        m_client->SetUserId(kSessionSlot);
        m_client->SetClientSlots(1u << kSessionSlot);
        m_client->TakeSentRecords();
    }
    // The nodes sent since the last call.
    std::vector<SentDrawingNode> SentNodes() { return FindDrawingNodes(m_client->TakeSentRecords(), kSessionSlot); }

    // The panel, built as the menu machine builds it.
    GUIElement* BuildPanel()
    {
        m_panel = Menu()->CreateMenu();
        return m_panel.get();
    }
    void Act(const std::string& action, const std::string& argument)
    {
        Menu()->EventReceiver_OnEvent(MakeGUIAction(action, argument, 0.0f, true));
    }

    TestMultiplayerClient* m_client = nullptr;
    std::unique_ptr<GUIElement> m_panel;
};

} // namespace LumivoxTest
