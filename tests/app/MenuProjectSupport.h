// Test support of the menus over an open project: a volume project bound
// to an in-memory project of a chosen channel count, with the mesh set a
// mesh review works on.
#pragma once

#include "volumerender/OctreeTestSupport.h"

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
    }
    // What opening a file makes; Init leaves the set to the opening.
    void MakeMeshSet() { m_meshSet = std::make_shared<MeshSet>(); }

private:
    class Implementation : public OctreeTest::FakeProject {
    public:
        explicit Implementation(int channels) : FakeProject(8, 1, glm::ivec3(8)), m_channels(channels) {}
        ProjectIO::Channels GetChannelCount() override { return static_cast<ProjectIO::Channels>(m_channels); }

    private:
        int m_channels;
    };
};

} // namespace LumivoxTest
