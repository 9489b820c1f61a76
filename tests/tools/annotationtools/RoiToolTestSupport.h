// Test support of the ROI tool: the application over the off-screen context
// with a volume project whose placement maps model space onto the world
// one to one, and a right-hand ROI tool of the tests' own (radial menu,
// scene, logic) that the tests drive call by call; a set of mask passes
// that records what the logic asks of the renderer and octree driver.
#pragma once

#include "ApplicationTestSupport.h"
#include "MenuProjectSupport.h"

#include "support/ScriptedVR.h"

#include "tools/Tool.h"
#include "tools/annotationtools/RoiToolLogic.h"
#include "tools/annotationtools/RoiToolMaskPasses.h"
#include "tools/annotationtools/RoiToolScene.h"
#include "tools/components/RadialMenuComponent.h"

#include "annotations/ROIManager.h"
#include "app/core/Core.h"
#include "app/vrscene/VirtualDisplay.h"
#include "foundation/ConfigManager.h"
#include "foundation/VRWorldTransform.h"
#include "render/GeometryRenderer.h"
#include "volumerender/ITransformation.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace LumivoxTest {

constexpr int kRoiTrigger = VRController::TriggerButton;
constexpr int kRoiTouchpad = VRController::TouchpadButton;

// Records the passes as short texts, oldest first; the probed id, the id
// pair and the renderer flags are what the test sets.
class RecordingMaskPasses : public RoiToolMaskPasses {
public:
    bool HasRenderer(VoxelProject&) override { return true; }
    void PaintMask(VoxelProject&, const glm::vec3& position, float radius, bool erase, int32_t brushType) override
    {
        Record(std::string(erase ? "erase" : "paint") + " " + std::to_string(brushType), position, radius);
    }
    void ProbeMask(VoxelProject&, const glm::vec3& position, float radius, int32_t mode) override
    {
        Record("probe " + std::to_string(mode), position, radius);
    }
    uint16_t GetProbedMaskID(VoxelProject&) override { return probed; }
    std::pair<uint16_t, uint16_t> GetIdPair(VoxelProject&) override { return pair; }
    void ApplyIdPair(VoxelProject&, std::pair<int, int> applied) override
    {
        calls.push_back("pair " + std::to_string(applied.first) + "," + std::to_string(applied.second));
    }
    void ClearProbedMaskID(VoxelProject&) override { calls.push_back("clear probed"); }
    void SetCubeRotation(VoxelProject&, const glm::mat4&) override { calls.push_back("cube rotation"); }
    bool GetUseBlockMasks(VoxelProject&) override { return blockMasks; }
    bool GetFillCarved(VoxelProject&, bool) override { return fillCarved; }
    bool GetOverlapMode(VoxelProject&) override { return false; }
    void DilateMasks(VoxelProject&, bool start) override { calls.push_back(start ? "dilate" : "stop dilating"); }
    void ResetMaskBlockFlags(VoxelProject&) override { calls.push_back("reset block flags"); }
    void CommitEditedMaskBlocks(VoxelProject&) override { calls.push_back("commit blocks"); }
    void RequestMaskVolumes(VoxelProject&, bool request) override
    {
        calls.push_back(request ? "mask volumes" : "no mask volumes");
    }

    // The calls joined by "; ", which are then forgotten.
    std::string Take()
    {
        std::string text;
        for (const std::string& call : calls)
            text += (text.empty() ? "" : "; ") + call;
        calls.clear();
        return text;
    }

    std::vector<std::string> calls;
    glm::vec3 position{0.0f};
    float radius = 0.0f;
    uint16_t probed = 0;
    std::pair<uint16_t, uint16_t> pair{0, 0};
    bool blockMasks = false;
    bool fillCarved = false;

private:
    void Record(const std::string& call, const glm::vec3& at, float r)
    {
        calls.push_back(call);
        position = at;
        radius = r;
    }
};

class RoiToolTest : public InitialisedApplicationTest {
protected:
    void SetUp() override
    {
        InitialisedApplicationTest::SetUp();
        if (HasFatalFailure())
            return;
        ConfigManager::SetIntVariable("ROIBrushType", 0);
        ConfigManager::SetBoolVariable("eraseCurrentMask", false);
        ::Core& core = *m_app.GetCore();
        SB::VRWorldTransform* world = core.GetVRWorldTransform();
        world->SetRotation(0.0f);
        world->SetTranslation(glm::vec3(0.0f));
        auto project = std::make_unique<ChannelsProject>(&core, 1);
        project->Init();
        // Model space is the world: no turn, no scale, no offset.
        project->GetTransformation()->SetVoxelScale(glm::vec3(1.0f));
        project->GetTransformation()->SetTransform(glm::mat4(1.0f));
        m_project = project.get();
        core.SetProject(std::move(project));

        m_tool = std::make_shared<Tool>(&core, "RoiTool");
        m_tool->m_isRight = true;
        m_tool->m_controller = m_controller;
        core.GetVirtualDisplay()->SetControllers(m_controller, nullptr);
        m_radial = m_tool->AddComponent<RadialMenuComponent>();
        m_scene = m_tool->AddComponent<RoiToolScene>();
        m_logic = m_tool->AddComponent<RoiToolLogic>();
        m_logic->Init(pugi::xml_node());
    }
    void TearDown() override
    {
        m_tool.reset();
        RoiToolLogic::s_taskRunning = false;
        InitialisedApplicationTest::TearDown();
    }

    ::Core& Core() { return *m_app.GetCore(); }
    ROIManager& Roi() { return *m_project->GetROIManager(); }
    GeometryRenderer& Geometry() { return *Core().GetGeometryRenderer(); }

    // The controller points along the world's -z, so its tip is 7 cm below it.
    void MoveTipTo(const glm::vec3& world) { m_controller->SetPosition(world + glm::vec3(0.0f, 0.0f, 0.07f)); }
    bool Press(int button) { return m_logic->OnButtonPress(m_controller, nullptr, button); }
    bool Release(int button) { return m_logic->OnButtonRelease(m_controller, nullptr, button); }
    // A box the ROI manager has drawn, so that its corners and edges are known.
    void DrawnBox(const glm::vec3& min, const glm::vec3& max)
    {
        Roi().SetRoiBB(min, max, true);
        Roi().SetIsRoiDrawn(true);
        Roi().Update(&Geometry(), m_project);
        Geometry().Clear(false);
    }
    void LockWithMode(int mode)
    {
        Roi().SetLocked(true);
        Roi().SetMaskEditMode(mode);
    }
    RecordingMaskPasses& RecordPasses()
    {
        auto passes = std::make_shared<RecordingMaskPasses>();
        m_passes = passes.get();
        m_logic->SetMaskPasses(passes);
        return *passes;
    }
    // Clicks the radial button of `direction` as a thumb would.
    void ClickRadial(int direction)
    {
        static const glm::vec2 kThumb[] = {{0.0f, 0.9f}, {0.0f, -0.9f}, {-0.9f, 0.0f}, {0.9f, 0.0f}};
        m_radial->OnButtonPress(m_controller, nullptr, VRController::TouchpadButton);
        m_controller->SetThumb(kThumb[direction].x, kThumb[direction].y, VRController::kTouched);
        m_radial->Update(0.016f);
        m_radial->OnButtonRelease(m_controller, nullptr, VRController::TouchpadButton);
    }
    // The four labels: up, down, left, right.
    std::vector<std::string> Labels() const
    {
        return {m_radial->GetLabel(RadialMenuComponent::kUp), m_radial->GetLabel(RadialMenuComponent::kDown),
                m_radial->GetLabel(RadialMenuComponent::kLeft), m_radial->GetLabel(RadialMenuComponent::kRight)};
    }

    std::shared_ptr<ScriptedController> m_controller = std::make_shared<ScriptedController>(true);
    VoxelProject* m_project = nullptr;
    std::shared_ptr<Tool> m_tool;
    RadialMenuComponent* m_radial = nullptr;
    RoiToolScene* m_scene = nullptr;
    RoiToolLogic* m_logic = nullptr;
    RecordingMaskPasses* m_passes = nullptr;
};

} // namespace LumivoxTest
