// Test support for meshing runs: a project held in memory whose finest level
// is a label volume given by a function (coarser levels sample every
// 2^(H - L)-th voxel), of any arity, type and voxel size, with blocks that
// never come; the application as a meshing run sees it; and a fixture with
// the "Mask" program, a manager and a set, which pumps the manager's frames
// until the run has ended.
#pragma once

#include "MeshTestSupport.h"

#include "meshes/MeshManager.h"
#include "meshes/MeshSet.h"
#include "meshes/SurfaceMesh.h"

#include "volumerender/detail/ComputeSupport.h"

#include "projectstore/ProjectImplInterface.h"

#include "render/RenderTestSupport.h"
#include "render/Shader.h"
#include "render/ShaderManager.h"
#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"
#include "support/GLContextFixture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace MeshCreateTest {

using LabelFunction = std::function<uint16_t(int x, int y, int z)>;

// Nothing is stored: a block is computed from the label function whenever it is read, so two reads
// of the same node give equal blocks. Both read entry points end in Read, which keeps the log and
// applies the unreadable set.
class LabelProject : public ProjectIO::ProjectImplInterface {
public:
    // The defaults describe an octree whose finest level is level 2, with 4 blocks of 32 voxels
    // along an axis, so labels are sampled at 0 to 127. The root is level 0, and height is the
    // number of the finest level.
    struct Layout {
        std::string name = "labels";
        int k = 8;
        int height = 2;
        glm::ivec3 blockSize{32};
        ProjectIO::DataType type = ProjectIO::UINT16;
        glm::vec3 voxelSize{1.0f};
    };
    LabelProject(Layout layout, LabelFunction labels) : m_layout(std::move(layout)), m_labels(std::move(labels))
    {
        // The parameter has been moved from by now, so the name has to come from the member.
        m_name = m_layout.name;
    }

    // Affects later reads of the node, which then give an empty Raster but are still logged.
    void SetUnreadable(int node) { m_unreadable.insert(node); }
    void SetReadable(int node) { m_unreadable.erase(node); }
    // Nodes read so far (either way), in order.
    std::vector<int> Reads()
    {
        // Returns a copy made under the lock, so a caller can go through it while further reads
        // are being logged.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reads;
    }

    // Nodes are numbered breadth first from root 0, with the children of n at k * n + 1 to k * n +
    // k. With the default layout, node 20 climbs to 2 and then 0, so it is on level 2. That level
    // starts at node 9, which leaves index 11, or digits 3 and 1 in base 8, and block coordinate
    // (3, 1, 0). Its first voxel is (96, 32, 0).
    Raster MakeBlock(int node) const
    {
        const Raster::DataType type = m_layout.type == ProjectIO::UINT8 ? Raster::R8 : Raster::R16;
        Raster block = Raster::ConstructEmpty(type, m_layout.blockSize);
        int level = 0;
        for (int n = node; n > 0; n = (n - 1) / m_layout.k)
            ++level;
        // Counts the nodes on the coarser levels, the sum of k^l for l below level: 1 + 8 = 9 for
        // level 2 of an octree. The root has none before it and keeps 0.
        int first = 0;
        for (int l = 0, p = 1; l < level; ++l, p *= m_layout.k)
            first += p;
        int index = node - first;
        glm::ivec3 coordinate(0);
        // The lowest base-k digit gives the lowest bit of the coordinate. Within a digit, bit 0
        // goes to x, bit 1 to y and bit 2 to z. A quadtree digit has no third bit, so z stays 0
        // there.
        for (int digit = 0; digit < level; ++digit) {
            const int d = index % m_layout.k;
            index /= m_layout.k;
            coordinate.x |= (d & 1) << digit;
            coordinate.y |= ((d >> 1) & 1) << digit;
            if (m_layout.k == 8)
                coordinate.z |= ((d >> 2) & 1) << digit;
        }
        // Distance between samples in finest-level voxels. With height 2 the root takes every
        // fourth voxel, so its 32 samples span 128, and level 2 takes every one.
        const int stride = 1 << (m_layout.height - level);
        const glm::ivec3 origin = coordinate * m_layout.blockSize;
        const glm::ivec3 size = m_layout.blockSize;
        // A quadtree keeps its depth at every level.
        const int strideZ = m_layout.k == 4 ? 1 : stride;
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x) {
                    // The label function is asked in finest-level coordinates whatever the node's
                    // level, so a feature thinner than the stride can fall between the samples of
                    // a coarse block.
                    const uint16_t value =
                        m_labels((origin.x + x) * stride, (origin.y + y) * stride, (origin.z + z) * strideZ);
                    // An 8-bit block keeps only the low byte of a label, so 300 would be stored as
                    // 44. The 16-bit branch counts in bytes, hence the offset of 2 * x.
                    if (type == Raster::R8)
                        block.GetScanLinePtr(y, z)[x] = static_cast<uint8_t>(value);
                    else
                        std::memcpy(block.GetScanLinePtr(y, z) + 2 * x, &value, 2);
                }
        return block;
    }

    void InitMemoryReservation() override {}
    void Init(ProjectIO::DataType, ProjectIO::Channels, glm::ivec3, int, int) override {}
    void Terminate() override {}
    void Wait() override {}
    bool AddBlock(Raster, int, int, MemoryReservation, bool) override { return false; }
    using ProjectIO::ProjectImplInterface::GetBlock;
    Raster GetBlock(int, int node, bool, BlockPredicate) override { return Read(node); }
    Raster GetBlockSynchronous(int, int node, MemoryReservation, bool) override { return Read(node); }
    void FinalizeConversion() override {}
    void FreeBlock() override {}
    void UpdateCacheSize() override {}
    ProjectIO::ProjectStatus GetStatus() override { return ProjectIO::PS_VALID; }
    MemoryReserver GetReserver() override { return MemoryReserver(); }
    int GetFrameCount() override { return 1; }
    int GetPyramidHeight() override { return m_layout.height; }
    int GetTreeK() override { return m_layout.k; }
    glm::ivec3 GetBlockSize() override { return m_layout.blockSize; }
    ProjectIO::Channels GetChannelCount() override { return ProjectIO::SingleChannel; }
    ProjectIO::DataType GetDataType() override { return m_layout.type; }
    SB::Path GetPathToVxgFile() override { return SB::Path("/nowhere/labels.vxg"); }
    uint64_t GetCacheSize() override { return 0; }
    void SetMinCacheSize(uint64_t) override {}
    void SetMaxCacheSize(uint64_t) override {}
    uint64_t GetMaxCacheSize() override { return 0; }
    void CreateIndex() override {}
    // Holds for unreadable nodes too: their failure shows only when the read comes back empty.
    bool DoesBlockExist(int) override { return true; }
    std::string GetProjectName() override { return m_layout.name; }
    glm::vec3 GetVoxelSize() override { return m_layout.voxelSize; }

private:
    // The node is logged before the unreadable check, so failed reads count as well. The lock ends
    // before the block is made, so reads on several threads can compute their blocks side by side.
    Raster Read(int node)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reads.push_back(node);
        }
        return m_unreadable.count(node) ? Raster() : MakeBlock(node);
    }

    Layout m_layout;
    LabelFunction m_labels;
    std::set<int> m_unreadable;
    std::mutex m_mutex;
    std::vector<int> m_reads;
};

// The application with one volume project to mesh.
class MeshingCore : public LumivoxTest::RecordingMeshCore {
public:
    // Without a project, or for an attached source, the call fails and leaves out untouched.
    bool GetMeshingSource(bool attached, MeshingSource& out) override
    {
        if (attached || !source.project.GetImplementation())
            return false;
        out = source;
        return true;
    }
    MeshingSource source;
};

// A box of labels at the finest level: [min, max) on every axis.
struct LabelBox {
    glm::ivec3 min;
    glm::ivec3 max;
    uint16_t label;
};

// The first box that contains the voxel wins, so where boxes overlap the earlier one in the list
// decides. Outside them the label is 0. A box from 0 to 4 covers voxels 0 to 3.
inline LabelFunction Boxes(std::vector<LabelBox> boxes)
{
    return [boxes = std::move(boxes)](int x, int y, int z) -> uint16_t {
        for (const LabelBox& box : boxes)
            if (x >= box.min.x && x < box.max.x && y >= box.min.y && y < box.max.y && z >= box.min.z &&
                z < box.max.z)
                return box.label;
        return 0;
    };
}

// A test calls UseProject before Mesh, because until then the core has no source to give.
class MeshCreateGLTest : public LumivoxTest::GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // The sets build their programs in this test's context.
        LumivoxTest::RenderResources::Get();
        ShaderManager::GetInstance().Clear();
        SB::SetCurrentProgram(-1);
        // The values are saved in the order of kSettings, which TearDown relies on to put them
        // back by index.
        for (const char* name : kSettings)
            m_saved.push_back(ConfigManager::GetBoolVariable(name));
        m_program = ComputeSupport::LoadComputeProgram("Mask", "shaders/Mask.cs", "STATISTICS_PASS");
        // A failure here leaves SetUp early, but TearDown still runs. It copes because the
        // settings are already saved and resetting an empty pointer does nothing.
        ASSERT_TRUE(m_program);
        SB::SetCurrentProgram(-1);
        SB::UseProgram(*m_program);
        SB::SetUniform(m_program->GetUniform("u_overlapMask"), 0);
        SB::SetUniform(m_program->GetUniform("u_useColorMap"), 0);
        SB::SetUniform(m_program->GetUniform("u_nativeThreshold"), glm::vec2(0.0f, 1.0f));

        m_manager = std::make_unique<MeshManager>();
        m_core.mainManager = m_manager.get();
        m_manager->SetCore(&m_core);
        m_set = std::make_shared<MeshSet>(&m_core, false);
        // The core holds plain pointers to the manager and the set, while the fixture owns both.
        // Whoever replaces either must update the core too, as NewSet does.
        m_core.currentMeshSet = m_set.get();
        // Segments by default: the labels are the data's own values.
        ConfigManager::SetBoolVariable("positiveMask", false);
        m_manager->SetUseSegmentation(true);
    }

    void TearDown() override
    {
        // The manager goes first, since it was handed the set and a plain pointer to the program.
        // The objects made in SetUp are released before the base class's TearDown.
        m_manager.reset();
        m_set.reset();
        m_program.reset();
        m_core.source = MeshingSource();
        ShaderManager::GetInstance().Clear();
        SB::SetCurrentProgram(-1);
        for (size_t i = 0; i < m_saved.size(); ++i)
            ConfigManager::SetBoolVariable(kSettings[i], m_saved[i]);
        GLTest::TearDown();
    }

    // The returned pointer shares ownership with the core's source, so a test can mark nodes
    // unreadable or look at the log of the very project being meshed.
    std::shared_ptr<LabelProject> UseProject(LabelProject::Layout layout, LabelFunction labels)
    {
        auto project = std::make_shared<LabelProject>(std::move(layout), std::move(labels));
        m_core.source.project = ProjectIO::Project(project);
        return project;
    }

    void NewSet()
    {
        m_set = std::make_shared<MeshSet>(&m_core, false);
        m_core.currentMeshSet = m_set.get();
    }

    void SetRegion(const glm::vec3& min, const glm::vec3& max) { m_manager->SetRoiForMarchingCubes({min, max}); }

    // Requests a run and pumps frames until it has ended; false on time-out.
    bool Mesh(std::vector<uint16_t> ids)
    {
        m_manager->CreateMeshes(m_set, nullptr, m_program.get(), std::move(ids), 0);
        return RunToEnd();
    }

    // What a frame of the application does for the meshes, until the
    // manager has no work left.
    bool RunToEnd()
    {
        // The time limit covers the whole run, not a single frame, and the steady clock keeps it
        // unaffected by changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (m_manager->GetHasRunningTasks()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            m_manager->Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // One more frame follows once no work is left, so even a request that started no task gets
        // an update. A time-out returns without it.
        m_manager->Update();
        return true;
    }

    // Sorted by name, so that expectations don't depend on the order of the meshes in the set.
    std::vector<std::string> MeshNames() const
    {
        std::vector<std::string> names;
        for (const auto& mesh : m_set->CopyMeshOrder())
            names.push_back(mesh->GetName());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The text a run's names start with: the project name and a date-time.
    static std::string NameTail(const std::string& name, const std::string& projectName)
    {
        // "<project>_YYYY-MM-DD_hh-mm-ss" is the project name and 20 more.
        return name.size() > projectName.size() + 20 ? name.substr(projectName.size() + 20) : std::string();
    }

    // A setting that a test changes must be listed here, or its value leaks into later tests.
    static constexpr const char* kSettings[] = {"positiveMask", "mcConnectedComponents", "mcSimpl", "mcHighestRes",
                                                "watertight"};
    std::vector<bool> m_saved;
    std::unique_ptr<SB::Shader> m_program;
    // Declared before the manager and the set, which are given its address, so that it is
    // destroyed after them.
    MeshingCore m_core;
    std::unique_ptr<MeshManager> m_manager;
    std::shared_ptr<MeshSet> m_set;
};

} // namespace MeshCreateTest
