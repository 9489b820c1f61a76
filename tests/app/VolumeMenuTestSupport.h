// Test support of the volume action menu: the machine's core with the
// shipped render schemes loaded over the test's context, and volume
// projects of a chosen channel count and data type bound to an in-memory
// project, made the core's current project.
#pragma once

#include "MenuTestSupport.h"
#include "volumerender/OctreeTestSupport.h"
#include "volumerender/SchemeTablesTestSupport.h"

#include "app/menus/DefaultMenuState.h"
#include "app/menus/DenseVoxelActionMenuState.h"

#include "gui/Label.h"

#include "projects/MeshCoreLink.h"
#include "projects/VoxelProject.h"

#include "meshes/MeshSet.h"

#include "volumerender/RenderSchemes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace LumivoxTest {

// An in-memory project of `channels` channels of `type`; no blocks. Given a
// folder, it has a project database there (presets, saved settings), as an
// opened project has.
class MenuVolumeData : public OctreeTest::FakeProject {
public:
    MenuVolumeData(int channels, ProjectIO::DataType type, int frames = 1, const std::filesystem::path& database = {})
        : FakeProject(8, 1, glm::ivec3(8), frames), m_channels(channels)
    {
        m_layout.type = type;
        if (!database.empty()) {
            std::filesystem::create_directories(database);
            SetProjectPaths(database, "menu", DatabasePlace::ProjectFolder);
            EXPECT_TRUE(InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate())) << database;
        }
    }
    ProjectIO::Channels GetChannelCount() override { return static_cast<ProjectIO::Channels>(m_channels); }

private:
    int m_channels;
};

class MenuVolumeProject : public VoxelProject {
public:
    MenuVolumeProject(IProjectCore* core, int channels, ProjectIO::DataType type, bool attached = false,
                      int frames = 1, const std::filesystem::path& database = {})
        : VoxelProject(core, attached)
    {
        auto data = std::make_shared<MenuVolumeData>(channels, type, frames, database);
        data->SetPointer(data);
        m_project = ProjectIO::Project(data);
    }
    // What opening a file makes.
    void MakeMeshSet() { m_meshSet = std::make_shared<MeshSet>(GetMeshCoreLink(), false); }
};

// A colour variable as a render proxy gives it back.
inline glm::vec4 ProxyColour(const char* variable)
{
    SB::RenderProxy proxy;
    proxy.SetColor(GUILoader::GetInstance().GetColorVariable(variable));
    return proxy.GetColor();
}

class VolumeMenuTest : public MenuMachineTest {
protected:
    void SetUp() override
    {
        MenuMachineTest::SetUp();
        if (HasFatalFailure())
            return;
        ClearSchemeTables();
        RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
        ASSERT_FALSE(RenderSchemes::GetRenders().empty()) << "the shipped scheme file did not load";
    }
    void TearDown() override
    {
        m_core.reset();
        ClearSchemeTables();
        MenuMachineTest::TearDown();
    }

    // The core's current project.
    VoxelProject& Open(int channels, ProjectIO::DataType type = ProjectIO::UINT8, int frames = 1)
    {
        auto project = std::make_unique<MenuVolumeProject>(m_core.get(), channels, type, false, frames, NewDatabase());
        VoxelProject* made = project.get();
        made->Init();
        m_core->SetProject(std::move(project));
        return *made;
    }
    // A second project attached beside the main one and made the current
    // one, as choosing its thumbnail does.
    VoxelProject& OpenAttached(int channels)
    {
        auto project =
            std::make_unique<MenuVolumeProject>(m_core.get(), channels, ProjectIO::UINT8, true, 1, NewDatabase());
        VoxelProject* made = project.get();
        made->Init();
        made->SetIsCurrent(true);
        m_core->SetAttachedProject(std::move(project));
        return *made;
    }
    // The bottom state, a main menu and a viewing state, and over them the
    // volume menu the viewing state's menu button pushes.
    DenseVoxelActionMenuState* PushMenu()
    {
        m_machine->PushState<DefaultMenuState>();
        m_machine->PushState<TestMenuStateOf<MenuState::kMainMenu, true>>();
        m_machine->PushState<TestMenuState>();
        return m_machine->PushState<DenseVoxelActionMenuState>();
    }
    // A database folder of its own for each project (one handle at a time
    // opens a database).
    std::filesystem::path NewDatabase() { return m_home / ("project-db-" + std::to_string(++m_databases)); }
    VoxelProject& Project() { return *m_core->GetCurrentProject(); }
    RenderSchemes::Render& Render() { return *Project().GetRenderSchemes()->GetCurrentRender(); }

    void Send(const std::string& action, const std::string& argument, float value = 0.0f, float second = 0.0f,
              bool held = false, bool checked = false, uint8_t mask = MenuStateMachine::kMainMenuMask)
    {
        SB::BasicEvents::GUIAction sent;
        sent.action = action;
        sent.argument = argument;
        sent.value = value;
        sent.secondValue = second;
        sent.inProgress = held;
        sent.checked = checked;
        m_core->GetEventManager()->Send(sent, mask);
    }
    GUIElement* Find(MenuState& menu, const std::string& name) { return menu.GetGUIRoot()->FindElement(name); }
    std::string LabelText(GUIElement* element)
    {
        auto* label = dynamic_cast<Label*>(element);
        return label ? label->m_text : "(no label)";
    }
    int UniformSends()
    {
        const std::vector<std::string>& calls = m_core->Client().GetCalls();
        return static_cast<int>(std::count(calls.begin(), calls.end(), "UpdateShaderUniforms"));
    }

    int m_databases = 0;
};

} // namespace LumivoxTest
