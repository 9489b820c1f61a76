// Test support of the ray caster tool: the application with its tool chain,
// a volume project whose stack is 100 x 50 x 20 units of voxels 0.5 large
// (200 voxels across x: a width step of 0.005; largest side 100), and the
// ray caster tool in the right hand of the scripted head set.
#pragma once

#include "FramesProject.h"

#include "tools/HandToolTest.h"

#include "support/TestMultiplayerClient.h"
#include "tools/annotationtools/RayCasterToolLogic.h"
#include "tools/annotationtools/RayCasterToolMenuHandler.h"
#include "tools/components/RadialMenuComponent.h"

#include "app/core/Core.h"
#include "foundation/ConfigManager.h"
#include "multiplayer/MultiplayerClient.h"
#include "projects/RayCaster.h"
#include "volumerender/OctreeDriver.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace LumivoxTest {

class RayCasterToolTest : public HandToolTest {
protected:
    static constexpr glm::vec3 kStack{100.0f, 50.0f, 20.0f};
    static constexpr glm::vec3 kVoxel{0.5f};

    void SetUp() override
    {
        HandToolTest::SetUp();
        m_client = &InstallTestClient(*m_app.GetCore());
        if (HasFatalFailure())
            return;
        OpenProject(kStack, kVoxel);
        Chain()->SetRightTool("RayCasterTool");
        Frames(1);
        ASSERT_NE(Logic(), nullptr);
        ASSERT_NE(Menu(), nullptr);
        // A cast's result stays until the user saves or resets it.
        Caster().SetAutoSave(false);
    }
    void TearDown() override
    {
        Client().SetState(0);
        HandToolTest::TearDown();
    }

    FramesProject& OpenProject(const glm::vec3& stack, const glm::vec3& voxel)
    {
        Core& core = *m_app.GetCore();
        auto project = std::make_unique<FramesProject>(&core, 1, stack, voxel);
        // Saved sites are stored.
        const std::filesystem::path folder = m_home.Path() / ("project-" + std::to_string(++m_projects));
        std::filesystem::create_directories(folder);
        EXPECT_TRUE(project->OpenDatabase(folder));
        project->Init();
        FramesProject& opened = *project;
        m_project = project.get();
        core.SetProject(std::move(project));
        Frames(1);
        return opened;
    }

    RayCasterToolLogic* Logic() { return RightTool()->GetComponent<RayCasterToolLogic>(); }
    RayCasterToolMenuHandler* Menu()
    {
        return dynamic_cast<RayCasterToolMenuHandler*>(RightTool()->GetComponent<ToolMenuHandler>());
    }
    RadialMenuComponent* Radial() { return RightTool()->GetComponent<RadialMenuComponent>(); }
    RayCaster& Caster() { return *static_cast<BaseProject*>(m_project)->GetRayCaster(); }
    TestMultiplayerClient& Client() { return *m_client; }
    OctreeDriver& Octree() { return *m_project->GetOctree(); }

    // A measurement arrives: one empty ray (no surface, so nothing more is
    // measured from the store).
    void GiveResult()
    {
        const std::vector<std::vector<float>> sums{{0.0f, 0.0f, 0.0f, 0.0f}};
        const std::vector<std::vector<float>> counts{{1.0f, 1.0f, 1.0f, 1.0f}};
        Caster().ReceiveRayProfiles(sums, {{}}, counts);
    }
    void ReleaseTrigger()
    {
        m_vr->Queue(ScriptedVR::Press, true, kTrigger);
        Frames(1);
        m_vr->Queue(ScriptedVR::Unpress, true, kTrigger);
        Frames(1);
    }

    // Projects opened so far, each with a database folder of its own.
    int m_projects = 0;
    TestMultiplayerClient* m_client = nullptr;
};

} // namespace LumivoxTest
