// Test support for volume projects: a generated in-memory project with a
// chosen number of frames and channels and a real project database in a
// temporary folder, and a volume project that can be bound to it without
// opening a project file.
#pragma once

#include "ProjectTestSupport.h"

#include "projects/MeshCoreLink.h"
#include "projects/VoxelProject.h"

#include "meshes/MeshManager.h"
#include "meshes/MeshSet.h"

#include "volumerender/OctreeTestSupport.h"
#include "support/TempDir.h"

#include <filesystem>
#include <memory>
#include <string>

namespace LumivoxTest {

class GeneratedProject : public OctreeTest::FakeProject {
public:
    GeneratedProject(int frames, int channels, const std::filesystem::path& folder)
        : FakeProject(8, 1, glm::ivec3(8), frames), m_channels(channels)
    {
        SetProjectPaths(folder, "generated", DatabasePlace::ProjectFolder);
        m_dbOpen = InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate());
    }

    ProjectIO::Channels GetChannelCount() override { return static_cast<ProjectIO::Channels>(m_channels); }
    bool IsDatabaseOpen() const { return m_dbOpen; }

private:
    int m_channels;
    bool m_dbOpen = false;
};

// Each project gets a folder of its own inside `folder` (a database is
// opened by one handle at a time).
inline ProjectIO::Project MakeGeneratedProject(int frames, int channels, const TempDir& folder)
{
    static int counter = 0;
    const std::filesystem::path own = folder / ("project-" + std::to_string(++counter));
    std::filesystem::create_directories(own);
    auto implementation = std::make_shared<GeneratedProject>(frames, channels, own);
    implementation->SetPointer(implementation);
    EXPECT_TRUE(implementation->IsDatabaseOpen());
    return ProjectIO::Project(implementation);
}

// A volume project bound directly to a project handle; exposes the private
// steps the tests drive.
class TestVoxelProject : public VoxelProject {
public:
    using VoxelProject::VoxelProject;

    void BindProject(ProjectIO::Project project) { m_project = std::move(project); }
    // Binds the project and its driver as the opening does; needs Init.
    void Bind(ProjectIO::Project project, IVolumeRenderCore* core)
    {
        BindProject(project);
        m_octree.Init(project, m_transformation.get(), m_renderSchemes.get(), m_denseVoxelRenderer.get(), core,
                      m_isAttached);
    }
    void MakeMeshSet() { m_meshSet = std::make_shared<MeshSet>(GetMeshCoreLink(), false); }
    void SetShaderPreset(int32_t preset) { m_shaderPreset = preset; }
    void SetChannelSwitches(bool a, bool b, bool c, bool d) { m_channelSwitches = {a, b, c, d}; }
    void SetLooping(bool looping) { m_isLooping = looping; }
    // A holder of the mesh manager beside the project (as a tool would be).
    std::shared_ptr<MeshManager> ShareMeshManager() const { return m_meshManager; }
    using VoxelProject::LoadSavedColorMatrix;
    using VoxelProject::ToggleIsCurrent;
};

} // namespace LumivoxTest
