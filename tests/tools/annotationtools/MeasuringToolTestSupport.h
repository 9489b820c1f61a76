// Test support of the measuring tool: the application with its tool chain,
// a one-channel volume project, the measuring tool in the right hand of the
// scripted head set, its pointer level and pointing ahead (+y), the
// project's measurements in a database of their own, and the two measuring
// settings off.
#pragma once

#include "MenuProjectSupport.h"

#include "tools/HandToolTest.h"
#include "tools/annotationtools/MeasuringToolLogic.h"
#include "tools/annotationtools/MeasuringToolMenuHandler.h"
#include "tools/annotationtools/MeasuringToolScene.h"
#include "tools/components/RadialMenuComponent.h"

#include "annotations/MeasuringToolManager.h"
#include "foundation/ConfigManager.h"
#include "projectstore/DBAccessor.h"

namespace LumivoxTest {

class MeasuringToolTest : public HandToolTest {
protected:
    // Where the tests point: in front of the head, inside the room.
    static constexpr glm::vec3 kTip{0.0f, 0.3f, 1.2f};

    void SetUp() override
    {
        HandToolTest::SetUp();
        if (HasFatalFailure())
            return;
        ConfigManager::SetBoolVariable("demoMode", false);
        ConfigManager::SetBoolVariable("measureLineSegments", false);
        ConfigManager::SetBoolVariable("measureWithinCutplanes", false);
        MoveTipTo(kTip);
        Core& core = *m_app.GetCore();
        auto project = std::make_unique<ChannelsProject>(&core, 1);
        project->Init();
        OpenProject(std::move(project));
        TakeRightTool("MeasuringTool");
        ASSERT_NE(Logic(), nullptr);
        ASSERT_NE(Scene(), nullptr);
        ASSERT_NE(Menu(), nullptr);
        m_db.SetPath(m_home.Path() / "measurements");
        ASSERT_TRUE(m_db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate()));
        Manager().InjectDB(m_db);
        // Far from everything the tests point at.
        Manager().SetScaleBarPosition(glm::vec3(1.0e6f));
    }

    void TearDown() override
    {
        HandToolTest::TearDown();
        m_db.CloseDB();
    }

    // The measurements the project's database holds.
    MeasuringToolManager::MeasurementList StoredMeasurements()
    {
        MeasuringToolManager stored;
        stored.InjectDB(m_db);
        return stored.GetMeasurements();
    }

    MeasuringToolLogic* Logic() { return RightTool()->GetComponent<MeasuringToolLogic>(); }
    MeasuringToolScene* Scene()
    {
        return dynamic_cast<MeasuringToolScene*>(RightTool()->GetComponent<DefaultToolScene>());
    }
    MeasuringToolMenuHandler* Menu()
    {
        return dynamic_cast<MeasuringToolMenuHandler*>(RightTool()->GetComponent<ToolMenuHandler>());
    }
    RadialMenuComponent* Radial() { return RightTool()->GetComponent<RadialMenuComponent>(); }
    MeasuringToolManager& Manager() { return *m_project->GetMeasuringToolManager(); }

    // Model space of the project (where measurements are kept) and back.
    glm::vec3 ToModel(const glm::vec3& world)
    {
        return glm::vec3(m_project->GetTransformation()->GetInverseCorrectedTransform() * glm::vec4(world, 1.0f));
    }
    glm::vec3 ToWorld(const glm::vec3& model)
    {
        return glm::vec3(m_project->GetTransformation()->GetCorrectedTransform() * glm::vec4(model, 1.0f));
    }
    // The pointer tip at a point of model space.
    void PointAt(const glm::vec3& model) { MoveTipTo(ToWorld(model)); }

    // The logic's handlers called directly, with the right controller.
    bool PressTrigger()
    {
        return Logic()->OnButtonPress(m_vr->Right(), m_vr->Left(), kTrigger);
    }
    bool ReleaseTrigger()
    {
        return Logic()->OnButtonRelease(m_vr->Right(), m_vr->Left(), kTrigger);
    }
    void Pull()
    {
        PressTrigger();
        ReleaseTrigger();
    }
    std::vector<std::pair<float, int>>& Pulses() { return m_vr->Right()->pulses; }

    ProjectIO::DBAccessor m_db;
};

} // namespace LumivoxTest
