// Test support of the counting tool: the application with its tool chain,
// a two-channel volume project, the counting tool in the right hand of the
// scripted head set, its pointer level and pointing ahead (+y).
#pragma once

#include "MenuProjectSupport.h"

#include "tools/HandToolTest.h"
#include "tools/annotationtools/CountingToolLogic.h"
#include "tools/annotationtools/CountingToolMenuHandler.h"
#include "tools/annotationtools/CountingToolScene.h"
#include "tools/components/RadialMenuComponent.h"

#include "annotations/CountProofreader.h"
#include "annotations/CountingPointManager.h"
#include "foundation/ConfigManager.h"

namespace LumivoxTest {

class CountingToolTest : public HandToolTest {
protected:
    // Where the tests point: in front of the head, inside the room.
    static constexpr glm::vec3 kTip{0.0f, 0.3f, 1.2f};

    void SetUp() override
    {
        HandToolTest::SetUp();
        if (HasFatalFailure())
            return;
        MoveTipTo(kTip);
        Core& core = *m_app.GetCore();
        auto project = std::make_unique<ChannelsProject>(&core, 2);
        project->Init();
        OpenProject(std::move(project));
        TakeRightTool("CountingTool");
        ASSERT_NE(Logic(), nullptr);
        ASSERT_NE(Scene(), nullptr);
        ASSERT_NE(Menu(), nullptr);
    }

    CountingToolLogic* Logic() { return RightTool()->GetComponent<CountingToolLogic>(); }
    CountingToolScene* Scene() { return dynamic_cast<CountingToolScene*>(RightTool()->GetComponent<DefaultToolScene>()); }
    CountingToolMenuHandler* Menu()
    {
        return dynamic_cast<CountingToolMenuHandler*>(RightTool()->GetComponent<ToolMenuHandler>());
    }
    RadialMenuComponent* Radial() { return RightTool()->GetComponent<RadialMenuComponent>(); }
    CountingPointManager& Points() { return *m_project->GetCountingPointManager(); }
    CountProofreader& Proofreader() { return *m_project->GetCountProofreader(); }

    void Press(int button) { m_vr->Queue(ScriptedVR::Press, true, button); }
    void Release(int button) { m_vr->Queue(ScriptedVR::Unpress, true, button); }
};

} // namespace LumivoxTest
