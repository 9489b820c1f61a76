// Test support of the counting tool: the application with its tool chain,
// a two-channel volume project, the counting tool in the right hand of the
// scripted head set, its pointer level and pointing ahead (+y).
#pragma once

#include "ApplicationTestSupport.h"
#include "MenuProjectSupport.h"

#include "support/ScriptedVR.h"

#include "tools/Toolchain.h"
#include "tools/annotationtools/CountingToolLogic.h"
#include "tools/annotationtools/CountingToolMenuHandler.h"
#include "tools/annotationtools/CountingToolScene.h"
#include "tools/components/RadialMenuComponent.h"

#include "annotations/CountProofreader.h"
#include "annotations/CountingPointManager.h"
#include "app/core/vxApplication.h"
#include "app/vrscene/VRSelector.h"
#include "foundation/ConfigManager.h"
#include "foundation/VRWorldTransform.h"
#include "volumerender/ITransformation.h"

#include <glm/gtc/matrix_transform.hpp>

namespace LumivoxTest {

class CountingToolTest : public InitialisedApplicationTest {
protected:
    static constexpr int kTrigger = VRController::TriggerButton;
    static constexpr int kTouchpad = VRController::TouchpadButton;
    static constexpr float kFrame = 0.02f;
    // Where the tests point: in front of the head, inside the room.
    static constexpr glm::vec3 kTip{0.0f, 0.3f, 1.2f};

    void SetUp() override
    {
        Tools::RegisterServices();
        InitialisedApplicationTest::SetUp();
        if (HasFatalFailure())
            return;
        m_vr = std::make_shared<ScriptedVR>();
        Core& core = *m_app.GetCore();
        core.GetVRSelector()->SetVR(m_vr);
        core.SetUseVirtualDisplay(true);
        SB::VRWorldTransform* world = core.GetVRWorldTransform();
        world->SetRotation(0.0f);
        world->SetTranslation(glm::vec3(0.0f));
        m_vr->SetHeadPosition(glm::vec3(0.0f, 0.0f, 1.6f));
        m_vr->Right()->SetOrientation(glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(1, 0, 0)));
        MoveTipTo(kTip);

        auto project = std::make_unique<ChannelsProject>(&core, 2);
        project->Init();
        m_project = project.get();
        core.SetProject(std::move(project));
        Frames(1);
        Chain()->SetRightTool("CountingTool");
        Frames(1);
        ASSERT_NE(Logic(), nullptr);
        ASSERT_NE(Scene(), nullptr);
        ASSERT_NE(Menu(), nullptr);
    }

    Toolchain* Chain() { return static_cast<Toolchain*>(m_app.GetToolchain().get()); }
    Tool* RightTool() { return Chain()->GetActiveTool(m_vr->Right()).get(); }
    CountingToolLogic* Logic() { return RightTool()->GetComponent<CountingToolLogic>(); }
    CountingToolScene* Scene() { return dynamic_cast<CountingToolScene*>(RightTool()->GetComponent<DefaultToolScene>()); }
    CountingToolMenuHandler* Menu()
    {
        return dynamic_cast<CountingToolMenuHandler*>(RightTool()->GetComponent<ToolMenuHandler>());
    }
    RadialMenuComponent* Radial() { return RightTool()->GetComponent<RadialMenuComponent>(); }
    CountingPointManager& Points() { return *m_project->GetCountingPointManager(); }
    CountProofreader& Proofreader() { return *m_project->GetCountProofreader(); }

    void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
            m_app.Update(kFrame);
    }
    void MoveTipTo(const glm::vec3& world) { m_vr->Right()->SetPosition(world - glm::vec3(0.0f, 0.07f, 0.0f)); }
    glm::vec3 ToProject(const glm::vec3& world)
    {
        return glm::vec3(m_project->GetTransformation()->GetInverseTransform() * glm::vec4(world, 1.0f));
    }
    void Press(int button) { m_vr->Queue(ScriptedVR::Press, true, button); }
    void Release(int button) { m_vr->Queue(ScriptedVR::Unpress, true, button); }
    void Click(int button)
    {
        Press(button);
        Frames(1);
        Release(button);
        Frames(1);
    }
    // A touchpad click with the thumb towards the direction at (x, y).
    void RadialClick(float x, float y)
    {
        m_vr->Right()->SetThumb(x, y, VRController::kTouched);
        Frames(1);
        Click(kTouchpad);
        m_vr->Right()->SetThumb(0.0f, 0.0f, 0);
    }

    std::shared_ptr<ScriptedVR> m_vr;
    VoxelProject* m_project = nullptr;
};

} // namespace LumivoxTest
