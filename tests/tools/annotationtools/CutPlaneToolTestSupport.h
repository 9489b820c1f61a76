// Test support of the cut plane tool: the application with its tool chain,
// a volume project with its blocks loaded, the cut plane tool in the right
// hand of the scripted head set, level and pointing ahead (+y), so that its
// downward axis is the world's -z. The tool's settings start as shipped,
// except the raw-data patch, which is off.
#pragma once

#include "MenuProjectSupport.h"

#include "tools/HandToolTest.h"
#include "tools/annotationtools/CutPlane.h"
#include "tools/annotationtools/CutPlaneToolMenuHandler.h"
#include "tools/annotationtools/CutPlaneToolScene.h"
#include "tools/components/RadialMenuComponent.h"

#include "annotations/CutPlaneManager.h"
#include "foundation/ConfigManager.h"
#include "volumerender/OctreeDriver.h"

#include <glm/geometric.hpp>

namespace LumivoxTest {

class CutPlaneToolTest : public HandToolTest {
protected:
    void SetUp() override
    {
        HandToolTest::SetUp();
        if (HasFatalFailure())
            return;
        for (const char* hand : {"R", "L"}) {
            ConfigManager::SetBoolVariable((std::string("useSlabClipping") + hand).c_str(), false);
            ConfigManager::SetBoolVariable((std::string("showPatch") + hand).c_str(), false);
            ConfigManager::SetFloatVariable((std::string("slabWidth") + hand).c_str(), 0.1f);
            ConfigManager::SetFloatVariable((std::string("slicePatchSize") + hand).c_str(), 0.2f);
        }
        ConfigManager::SetBoolVariable("showAllPlanes", false);
        ConfigManager::SetBoolVariable("snapToAxis", false);
        ConfigManager::SetBoolVariable("demoMode", false);
        ConfigManager::SetBoolVariable("easierTouchpadControls", false);
        Core& core = *m_app.GetCore();
        auto project = std::make_unique<ChannelsProject>(&core, 1);
        project->Init();
        project->LoadBlocks();
        OpenProject(std::move(project));
        TakeRightTool("CutplaneTool");
        ASSERT_NE(Logic(), nullptr);
        ASSERT_NE(Scene(), nullptr);
        ASSERT_NE(Menu(), nullptr);
        // The controller in the middle of the data box.
        MoveControllerTo(BoxCentreWorld());
        Frames(1);
    }

    CutPlane* Logic() { return RightTool()->GetComponent<CutPlane>(); }
    CutPlaneToolScene* Scene() { return dynamic_cast<CutPlaneToolScene*>(RightTool()->GetComponent<DefaultToolScene>()); }
    CutPlaneToolMenuHandler* Menu()
    {
        return dynamic_cast<CutPlaneToolMenuHandler*>(RightTool()->GetComponent<ToolMenuHandler>());
    }
    RadialMenuComponent* Radial() { return RightTool()->GetComponent<RadialMenuComponent>(); }
    OctreeDriver& Octree() { return *m_project->GetOctree(); }
    CutPlaneManager& Colours() { return *m_project->GetCutPlaneManager(); }
    const ITransformation& Placement() { return *m_project->GetTransformation(); }

    glm::vec3 BoxCentreWorld()
    {
        const Box box = Placement().GetBox();
        return Placement().ModelToWorld(0.5f * (box.min + box.max));
    }
    void MoveControllerTo(const glm::vec3& world) { m_vr->Right()->SetPosition(world); }
    glm::vec3 ToModel(const glm::vec3& world) { return Placement().WorldToModel(world); }
    static float Side(const glm::vec4& plane, const glm::vec3& p) { return glm::dot(glm::vec3(plane), p) + plane.w; }
    // Whether every plane in use keeps the world point.
    bool Kept(const glm::vec3& world)
    {
        const glm::vec3 p = ToModel(world);
        for (const glm::vec4& plane : Octree().GetPlaneList())
            if (plane != glm::vec4(0.0f) && Side(plane, p) < 0.0f)
                return false;
        return true;
    }
    void Press(int button) { m_vr->Queue(ScriptedVR::Press, true, button); }
    void Release(int button) { m_vr->Queue(ScriptedVR::Unpress, true, button); }
    void SetSetting(const char* key, bool value) { ConfigManager::SetBoolVariable(key, value); }
};

} // namespace LumivoxTest
