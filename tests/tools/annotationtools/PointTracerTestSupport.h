// Test support of the point tracer tool: the application with its tool
// chain, a volume project of a chosen number of frames whose busy and
// playing states the test sets, and the point tracer in the right hand of
// the scripted head set, its pointer level and pointing ahead (+y).
#pragma once

#include "FramesProject.h"

#include "tools/HandToolTest.h"
#include "tools/annotationtools/PointTracerLogic.h"
#include "tools/annotationtools/PointTracerToolMenuHandler.h"
#include "tools/annotationtools/PointTracerToolScene.h"
#include "tools/components/RadialMenuComponent.h"

#include "annotations/PointTraceManager.h"

#include <memory>

namespace LumivoxTest {

class PointTracerTest : public HandToolTest {
protected:
    static constexpr glm::vec3 kTip{0.0f, 0.3f, 1.2f};
    static constexpr int kFrameCount = 5;

    void SetUp() override
    {
        HandToolTest::SetUp();
        if (HasFatalFailure())
            return;
        MoveTipTo(kTip);
        OpenProject(kFrameCount);
        Chain()->SetRightTool("PointTracerTool");
        Frames(1);
        ASSERT_NE(Logic(), nullptr);
        ASSERT_NE(Scene(), nullptr);
        ASSERT_NE(Menu(), nullptr);
    }

    void OpenProject(int frames)
    {
        Core& core = *m_app.GetCore();
        auto project = std::make_unique<FramesProject>(&core, frames);
        project->Init();
        m_frames = project.get();
        m_project = project.get();
        core.SetProject(std::move(project));
        m_frames->LoadFirstFrame();
        m_frames->SetBusy(false);
        Frames(1);
    }

    PointTracerLogic* Logic() { return RightTool()->GetComponent<PointTracerLogic>(); }
    PointTracerToolScene* Scene()
    {
        return dynamic_cast<PointTracerToolScene*>(RightTool()->GetComponent<DefaultToolScene>());
    }
    PointTracerToolMenuHandler* Menu()
    {
        return dynamic_cast<PointTracerToolMenuHandler*>(RightTool()->GetComponent<ToolMenuHandler>());
    }
    RadialMenuComponent* Radial() { return RightTool()->GetComponent<RadialMenuComponent>(); }
    PointTraceManager& Traces() { return *m_project->GetPointTraceManager(); }

    FramesProject* m_frames = nullptr;
};

} // namespace LumivoxTest
