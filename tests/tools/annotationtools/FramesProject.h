// Test support of the tools over a time series: a volume project of an
// in-memory store with a chosen number of frames, stack size and voxel size.
#pragma once

#include "projects/VoxelProject.h"
#include "volumerender/OctreeTestSupport.h"

#include <filesystem>
#include <memory>
#include <string>

namespace LumivoxTest {

// A volume project over an in-memory store of `frames` frames (none at all,
// no data behind it, for frames <= 0) whose stack is `dimensions` physical
// units of voxels `voxelSize` large; the test sets its busy and playing
// states and its unit.
class FramesProject : public VoxelProject {
public:
    // A zero `dimensions` or `voxelSize` keeps the store's own: 16 units of
    // voxels 1 large.
    explicit FramesProject(IProjectCore* core, int frames, const glm::vec3& dimensions = glm::vec3(0.0f),
                           const glm::vec3& voxelSize = glm::vec3(0.0f))
        : VoxelProject(core, false)
    {
        if (frames <= 0)
            return;
        auto data = std::make_shared<Store>(frames, dimensions, voxelSize);
        data->SetPointer(data);
        m_store = data.get();
        m_project = ProjectIO::Project(data);
    }
    // Gives the store a database in `folder`, for the records the project
    // keeps (sites, series); false when it cannot be made.
    bool OpenDatabase(const std::filesystem::path& folder) { return m_store && m_store->OpenDatabase(folder); }
    void SetBusy(bool busy) { m_loadState = busy ? 1 : 2; }
    void SetPlaying(bool playing) { m_isPlaying = playing; }
    // The unit the project's file would name.
    void SetUnit(const std::string& unit) { m_projectUnit = unit; }

private:
    class Store : public OctreeTest::FakeProject {
    public:
        Store(int frames, const glm::vec3& dimensions, const glm::vec3& voxelSize)
            : FakeProject(8, 1, glm::ivec3(8), frames), m_dimensions(dimensions), m_voxelSize(voxelSize)
        {
        }
        bool OpenDatabase(const std::filesystem::path& folder)
        {
            SetProjectPaths(folder, "frames", DatabasePlace::ProjectFolder);
            return InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate());
        }
        glm::vec3 GetVoxelSize() override
        {
            return m_voxelSize == glm::vec3(0.0f) ? FakeProject::GetVoxelSize() : m_voxelSize;
        }
        glm::vec3 GetProjectDimensions(glm::vec3 voxelSize) override
        {
            return m_dimensions == glm::vec3(0.0f) ? FakeProject::GetProjectDimensions(voxelSize) : m_dimensions;
        }

    private:
        glm::vec3 m_dimensions;
        glm::vec3 m_voxelSize;
    };

    Store* m_store = nullptr;
};

} // namespace LumivoxTest
