// Test support of the menus over an open project: a volume project bound
// to an in-memory project of a chosen channel count, with the mesh set a
// mesh review works on.
#pragma once

#include "volumerender/OctreeTestSupport.h"

#include "projects/ProjectHost.h"
#include "projects/MeshCoreLink.h"
#include "projects/VoxelProject.h"

#include "meshes/MeshSet.h"

#include <memory>

namespace LumivoxTest {

class ChannelsProject : public VoxelProject {
public:
    ChannelsProject(IProjectCore* core, int channels, bool attached = false) : VoxelProject(core, attached)
    {
        auto implementation = std::make_shared<Implementation>(channels);
        implementation->SetPointer(implementation);
        m_project = ProjectIO::Project(implementation);
        m_store = implementation.get();
    }
    // What opening a file makes; Init leaves the set to the opening.
    void MakeMeshSet() { m_meshSet = std::make_shared<MeshSet>(GetMeshCoreLink(), false); }
    // Binds the octree as the opening does (needs Init) and streams blocks
    // into it as a viewer beside the volume would have them; how many are
    // loaded then.
    uint64_t LoadBlocks()
    {
        m_octree.Init(m_project, m_transformation.get(), m_renderSchemes.get(), m_denseVoxelRenderer.get(),
                      m_core ? m_core->GetVolumeRenderCore() : nullptr, m_isAttached);
        OctreeDriver* octree = &m_octree;
        octree->SetUseViewerPosition(true);
        octree->SetViewerPosition(glm::vec3(0.0f, -1.5f, 0.0f));
        octree->SetLodFactor(1000.0f);
        for (int frame = 0; frame < 4; ++frame) {
            octree->Update();
            m_store->Deliver();
        }
        return octree->GetLoadedBlocks();
    }

private:
    class Implementation : public OctreeTest::FakeProject {
    public:
        explicit Implementation(int channels) : FakeProject(8, 1, glm::ivec3(8)), m_channels(channels) {}
        ProjectIO::Channels GetChannelCount() override { return static_cast<ProjectIO::Channels>(m_channels); }

    private:
        int m_channels;
    };
    OctreeTest::FakeProject* m_store = nullptr;
};

} // namespace LumivoxTest
