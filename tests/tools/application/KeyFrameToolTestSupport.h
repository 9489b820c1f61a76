// Test support of the key-frame tool: the application with its tool chain,
// a volume project without a volume open (key frames need a main project),
// and the key-frame tool in the right hand of the scripted head set. The
// menu's panel is built into the test's own hands, as the menu machine
// would build it when the tool's panel is shown.
#pragma once

#include "tools/HandToolTest.h"
#include "tools/components/RadialMenuComponent.h"
#include "tools/scenetools/KeyFrameToolLogic.h"
#include "tools/scenetools/KeyFrameToolMenuHandler.h"
#include "tools/scenetools/KeyFrameToolScene.h"

#include "app/core/Core.h"
#include "app/vrscene/VirtualDisplay.h"
#include "narration/KeyFrameManager.h"
#include "narration/WorldStateTrack.h"
#include "projects/VoxelProject.h"
#include "statesync/GlobalBlock.h"
#include "statesync/WorldState.h"
#include "volumerender/UserCoordinateFrameTransformation.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace LumivoxTest {

// A volume project without a volume, placed where the application puts it.
class KeyFrameProject : public VoxelProject {
public:
    explicit KeyFrameProject(IProjectCore* core) : VoxelProject(core, false)
    {
        m_transformation = std::make_unique<UserCoordinateFrameTransformation>();
        SetProjectName("keyframes");
    }
};

class KeyFrameToolTest : public HandToolTest {
protected:
    static constexpr int kTrack = KeyFrameManager::kWorldStateTrack;
    // The virtual display's view of the right hand's radial menu.
    static constexpr int kRightRadialView = 5;

    void SetUp() override
    {
        HandToolTest::SetUp();
        if (HasFatalFailure())
            return;
        OpenProject(std::make_unique<KeyFrameProject>(m_app.GetCore()));
        TakeRightTool("KeyFrameTool");
        ASSERT_NE(Logic(), nullptr);
        ASSERT_NE(Scene(), nullptr);
        ASSERT_NE(Menu(), nullptr);
    }

    void TearDown() override
    {
        m_panel.reset();
        HandToolTest::TearDown();
    }

    Core& TheCore() { return *m_app.GetCore(); }
    KeyFrameManager& Manager() { return *TheCore().GetKeyFrameManager(); }
    WorldStateTrack& Track() { return *Manager().GetWorldStateTrack(); }
    std::map<int, int> Times() { return Track().GetKeyFrameTimes(); }
    KeyFrameToolLogic* Logic() { return RightTool()->GetComponent<KeyFrameToolLogic>(); }
    KeyFrameToolScene* Scene() { return dynamic_cast<KeyFrameToolScene*>(RightTool()->GetComponent<DefaultToolScene>()); }
    KeyFrameToolMenuHandler* Menu()
    {
        return dynamic_cast<KeyFrameToolMenuHandler*>(RightTool()->GetComponent<ToolMenuHandler>());
    }
    RadialMenuComponent* Radial() { return RightTool()->GetComponent<RadialMenuComponent>(); }

    // The right hand's radial menu shown, as a touchpad press shows it.
    void OpenRadial() { TheCore().GetVirtualDisplay()->SetViewVisible(kRightRadialView, true); }
    // The thumb resting on the radial's right (or left) direction, seen by
    // the radial menu's update: its enter fires.
    void HoldDirection(bool right)
    {
        OpenRadial();
        m_vr->Right()->SetThumb(right ? 0.9f : -0.9f, 0.0f, VRController::kTouched);
        Radial()->Update(0.0f);
    }
    // The thumb lifted: the radial menu's untouch fires its leave.
    void LiftThumb()
    {
        m_vr->Right()->SetThumb(0.0f, 0.0f, 0);
        Radial()->OnButtonUntouch(m_vr->Right(), nullptr, kTouchpad);
    }

    // A key frame captured by the trigger at `time`, with `hold`.
    void CaptureAt(int time, int hold = 0)
    {
        Manager().SetTime(time, false);
        ASSERT_TRUE(Logic()->OnButtonPress(m_vr->Right(), nullptr, kTrigger));
        if (hold > 0)
            ASSERT_TRUE(Track().MoveKeyFrame(time, time, hold));
    }
    // The session's spin, as the world state holds it.
    int RotationCount() { return TheCore().GetWorldState().Get<int32_t>(StateSync::GlobalBlock::RotationCount); }
    glm::vec3 RotationDirection()
    {
        return TheCore().GetWorldState().Get<glm::vec3>(StateSync::GlobalBlock::RotationDirection);
    }
    // The panel, built as the menu machine builds it.
    GUIElement* BuildPanel()
    {
        m_panel = Menu()->CreateMenu();
        return m_panel.get();
    }
    template <class T>
    T* Element(const char* name)
    {
        return ToolMenuHandler::Find<T>(m_panel.get(), name);
    }
    void Act(const std::string& action, const std::string& argument = "", float value = 0.0f, bool checked = false,
             int cursor = 0)
    {
        Menu()->EventReceiver_OnEvent(MakeGUIAction(action, argument, value, checked, cursor));
    }

    std::unique_ptr<GUIElement> m_panel;
};

} // namespace LumivoxTest
