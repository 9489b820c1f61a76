// Test support of the onion tracker tool: the application with its tool
// chain, a volume project of several frames (FramesProject) and the onion
// tracker tool in the right hand of the scripted head set, its pointer level
// and pointing ahead (+y).
#pragma once

#include "FramesProject.h"

#include "tools/HandToolTest.h"
#include "tools/annotationtools/OnionTrackerToolLogic.h"
#include "tools/annotationtools/OnionTrackerToolMenuHandler.h"
#include "tools/annotationtools/OnionTrackerToolScene.h"
#include "tools/components/RadialMenuComponent.h"

#include "annotations/OnionTrackingManager.h"
#include "app/core/Core.h"
#include "foundation/ConfigManager.h"
#include "projects/VoxelProject.h"

#include <memory>

namespace LumivoxTest {

class OnionTrackerTest : public HandToolTest {
protected:
    static constexpr int kFrames = 10;

    void SetUp() override
    {
        HandToolTest::SetUp();
        if (HasFatalFailure())
            return;
        OpenProject(kFrames);
        Chain()->SetRightTool("OnionTrackerTool");
        Frames(1);
        ASSERT_NE(Logic(), nullptr);
        ASSERT_NE(Scene(), nullptr);
        ASSERT_NE(Menu(), nullptr);
        MoveTipToModel(glm::vec3(0.0f));
        Frames(1);
    }

    void OpenProject(int frames)
    {
        Core& core = *m_app.GetCore();
        auto project = std::make_unique<FramesProject>(&core, frames);
        project->Init();
        m_project = project.get();
        core.SetProject(std::move(project));
        Frames(1);
    }

    OnionTrackerToolLogic* Logic() { return RightTool()->GetComponent<OnionTrackerToolLogic>(); }
    OnionTrackerToolScene* Scene()
    {
        return dynamic_cast<OnionTrackerToolScene*>(RightTool()->GetComponent<DefaultToolScene>());
    }
    OnionTrackerToolMenuHandler* Menu()
    {
        return dynamic_cast<OnionTrackerToolMenuHandler*>(RightTool()->GetComponent<ToolMenuHandler>());
    }
    RadialMenuComponent* Radial() { return RightTool()->GetComponent<RadialMenuComponent>(); }
    OnionTrackingManager& Onion() { return *m_project->GetOnionTrackingManager(); }
    ITransformation& Placement() { return *m_project->GetTransformation(); }

    // The pointer tip at a point of the project's model space.
    void MoveTipToModel(const glm::vec3& model) { MoveTipTo(Placement().ModelToWorld(model)); }
    void Press(int button) { m_vr->Queue(ScriptedVR::Press, true, button); }
    void Release(int button) { m_vr->Queue(ScriptedVR::Unpress, true, button); }
    std::vector<std::pair<float, int>>& Pulses() { return m_vr->Right()->pulses; }
    // Pulses of `strength` given since the list was last cleared.
    int PulseCount(float strength)
    {
        int n = 0;
        for (const auto& pulse : Pulses())
            n += pulse.first == strength ? 1 : 0;
        return n;
    }
};

} // namespace LumivoxTest
