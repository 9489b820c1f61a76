// Test support of the decorator tool: the application with its tool chain,
// a one-channel volume project, the decorator tool in the right hand of the
// scripted head set, its pointer level and pointing ahead (+y). The set-up
// runs enough frames for the thickness wheel to have turned over to its
// face.
#pragma once

#include "MenuProjectSupport.h"

#include "tools/HandToolTest.h"
#include "tools/annotationtools/DecoratorToolLogic.h"
#include "tools/annotationtools/DecoratorToolMenuHandler.h"
#include "tools/annotationtools/DecoratorToolScene.h"
#include "tools/components/RadialMenuComponent.h"

#include "annotations/DecoratorToolManager.h"
#include "narration/KeyFrameManager.h"
#include "support/KeyFrameMarker.h"

#include <algorithm>

namespace LumivoxTest {

class DecoratorToolTest : public HandToolTest {
protected:
    // Where the tests point: in front of the head, inside the room.
    static constexpr glm::vec3 kTip{0.0f, 0.3f, 1.2f};
    // Frames enough for the wheel's flip to the thickness face.
    static constexpr int kFlipFrames = 20;

    void SetUp() override
    {
        HandToolTest::SetUp();
        if (HasFatalFailure())
            return;
        MoveTipTo(kTip);
        OpenProject();
        Chain()->SetRightTool("DecoratorTool");
        Frames(kFlipFrames);
        ASSERT_NE(Logic(), nullptr);
        ASSERT_NE(Scene(), nullptr);
        ASSERT_NE(Menu(), nullptr);
        ASSERT_NE(Radial(), nullptr);
        ASSERT_EQ(Scene()->GetWheel().activeWheel, DecoratorToolScene::kThicknessWheel);
    }

    void OpenProject()
    {
        Core& core = *m_app.GetCore();
        auto project = std::make_unique<ChannelsProject>(&core, 1);
        project->Init();
        HandToolTest::OpenProject(std::move(project));
    }

    DecoratorToolLogic* Logic() { return RightTool()->GetComponent<DecoratorToolLogic>(); }
    DecoratorToolScene* Scene()
    {
        return dynamic_cast<DecoratorToolScene*>(RightTool()->GetComponent<DefaultToolScene>());
    }
    DecoratorToolMenuHandler* Menu()
    {
        return dynamic_cast<DecoratorToolMenuHandler*>(RightTool()->GetComponent<ToolMenuHandler>());
    }
    RadialMenuComponent* Radial() { return RightTool()->GetComponent<RadialMenuComponent>(); }
    DecoratorToolManager& Decorations() { return *m_project->GetDecoratorToolManager(); }
    KeyFrameManager& KeyFrames() { return *m_app.GetCore()->GetKeyFrameManager(); }
    // Stands the clock on a world-state key frame at 100 (hold 50), marked.
    void StandOnKeyFrame()
    {
        LumivoxTest::StandOnWorldStateKeyFrame(KeyFrames(), m_app.GetCore()->GetWorldState(), 100, 50,
                                               [this] { Frames(1); });
    }
    // Whether that key frame was stored again since.
    bool KeyFrameRecorded() { return LumivoxTest::KeyFrameHoldsMarker(KeyFrames(), 100); }

    int Pulses(float strength)
    {
        const auto& pulses = m_vr->Right()->pulses;
        return static_cast<int>(std::count(pulses.begin(), pulses.end(), std::make_pair(strength, 0)));
    }
    void Press(int button = kTrigger)
    {
        m_vr->Queue(ScriptedVR::Press, true, button);
        Frames(1);
    }
    void Release(int button = kTrigger)
    {
        m_vr->Queue(ScriptedVR::Unpress, true, button);
        Frames(1);
    }
    // The radial menu's left (shape) and down (eraser) buttons.
    void RadialLeft() { RadialClick(-0.9f, 0.0f); }
    void RadialDown() { RadialClick(0.0f, -0.9f); }
    void MenuAction(const char* action, const char* argument)
    {
        Menu()->EventReceiver_OnEvent(MakeGUIAction(action, argument, 0.0f, false));
    }
};

} // namespace LumivoxTest
