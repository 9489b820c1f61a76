// Test support for the octree driver: the frame of a project held in memory,
// an in-memory project whose background reads the test delivers by hand (any
// arity, absent blocks, a block size it claims beside the size of the blocks
// it hands out), and stand-ins for the application core, a project, its ROI
// manager and the tablet.
#pragma once

#include "volumerender/VideoMemoryProbe.h"
#include "volumerender/VolumeRenderHost.h"

#include "render/GeometryRenderer.h"

#include "projectstore/Project.h"
#include "projectstore/ProjectImplInterface.h"

#include "foundation/SystemInfo.h"
#include "foundation/VRWorldTransform.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace OctreeTest {

// The voxel value of the whole finest level at (x, y, z).
inline uint8_t VolumeValue(int x, int y, int z)
{
    // The offset 11 keeps voxel (0, 0, 0) apart from the 0 a failed lookup gives, and the
    // different factors expose swapped axes: (8, 0, 0) gives 35, (0, 8, 0) gives 51. Values wrap
    // at 256.
    return static_cast<uint8_t>((x * 3 + y * 5 + z * 7 + 11) & 0xFF);
}

// Block coordinate of a node of level `level`, decoded digit by digit from
// its Morton index (the finest split in the lowest digit).
inline glm::ivec3 BlockCoordinate(int k, int level, int node)
{
    // Nodes are numbered level by level from the root, so the coarser levels are counted first:
    // for k 8 and level 2 that is 1 + 8 = 9, and node 17 has index 8 within its level.
    int first = 0;
    for (int l = 0; l < level; ++l)
        first += ipow(k, l);
    int index = node - first;
    glm::ivec3 c(0);
    // Each base-k digit adds one bit per axis, the lowest digit bit 0. Index 8 in level 2 of an
    // octree has the digits 0, then 1, so x gets bit 1 and the block is (2, 0, 0).
    for (int digit = 0; digit < level; ++digit) {
        const int d = index % k;
        index /= k;
        c.x |= (d & 1) << digit;
        c.y |= ((d >> 1) & 1) << digit;
        // A quadtree splits x and y alone, so z stays 0 at every level.
        if (k == 8)
            c.z |= ((d >> 2) & 1) << digit;
    }
    return c;
}

// Climbs from the node to the root by the parent rule (n - 1) / k and counts the steps: for k 8,
// node 17 goes to 2, then to 0, which is level 2. The root gives 0.
inline int LevelOf(int k, int node)
{
    int level = 0;
    for (int n = node; n > 0; n = (n - 1) / k)
        ++level;
    return level;
}

// What a project held in memory says about itself; the blocks are the
// subclass's (GetBlock). A synchronous read is an asynchronous one that
// never queues, and every block exists unless the subclass says otherwise.
class MemoryProject : public ProjectIO::ProjectImplInterface {
public:
    // FakeProject fills this by position in a braced list, so a field that is moved or inserted
    // must be matched there.
    struct Layout {
        std::string name;
        int k = 8;
        int height = 0;
        glm::ivec3 blockSize{0};
        ProjectIO::DataType type = ProjectIO::UINT8;
        int frames = 1;
        SB::Path vxg;
    };
    // The name is read from m_layout, since the parameter has already been moved from when the
    // body runs.
    explicit MemoryProject(Layout layout) : m_layout(std::move(layout)) { m_name = m_layout.name; }

    void InitMemoryReservation() override {}
    void Init(ProjectIO::DataType, ProjectIO::Channels, glm::ivec3, int, int) override {}
    void Terminate() override {}
    void Wait() override {}
    bool AddBlock(Raster, int, int, MemoryReservation, bool) override { return false; }
    // Passing request as false and an empty predicate means a subclass's GetBlock must answer at
    // once or return an empty raster. The reservation is ignored.
    Raster GetBlockSynchronous(int frame, int node, MemoryReservation, bool) override
    {
        return GetBlock(frame, node, false, {});
    }
    void FinalizeConversion() override {}
    void FreeBlock() override {}
    void UpdateCacheSize() override {}
    ProjectIO::ProjectStatus GetStatus() override { return ProjectIO::PS_VALID; }
    MemoryReserver GetReserver() override { return MemoryReserver(); }
    int GetFrameCount() override { return m_layout.frames; }
    int GetPyramidHeight() override { return m_layout.height; }
    int GetTreeK() override { return m_layout.k; }
    glm::ivec3 GetBlockSize() override { return m_layout.blockSize; }
    ProjectIO::Channels GetChannelCount() override { return ProjectIO::SingleChannel; }
    ProjectIO::DataType GetDataType() override { return m_layout.type; }
    SB::Path GetPathToVxgFile() override { return m_layout.vxg; }
    uint64_t GetCacheSize() override { return 0; }
    void SetMinCacheSize(uint64_t) override {}
    void SetMaxCacheSize(uint64_t) override {}
    uint64_t GetMaxCacheSize() override { return 0; }
    void CreateIndex() override {}
    bool DoesBlockExist(int) override { return true; }
    std::string GetProjectName() override { return m_layout.name; }

protected:
    Layout m_layout;
};

// A block store whose loader is the test. GetBlock answers from the cache or queues a read and
// returns an empty raster; nothing more happens until Deliver runs the queue and fills the cache.
// A caller therefore has to ask again after a delivery to get its block. Cached blocks are not
// evicted.
class FakeProject : public MemoryProject {
public:
    // A UINT8 single-channel project; the finest level holds VolumeValue,
    // coarser levels hold the node number in every voxel.
    FakeProject(int k, int height, glm::ivec3 blockSize, int frames = 1)
        : MemoryProject({"fake", k, height, blockSize, ProjectIO::UINT8, frames, SB::Path("/nowhere/fake.vxg")}),
          m_k(k), m_height(height), m_blockSize(blockSize), m_claimedBlockSize(blockSize), m_frames(frames)
    {
    }

    // Changes what GetBlockSize reports and nothing else: MakeBlock keeps the real size, so a test
    // can claim 32 MiB blocks while the rasters stay at 512 bytes.
    void SetClaimedBlockSize(glm::ivec3 size) { m_claimedBlockSize = size; }
    // Affects later requests. A block already cached is still returned by GetBlock, and a read
    // already queued is still delivered.
    void SetAbsent(int node) { m_absent.insert(node); }

    // Runs the first `count` queued reads (all of them by default): the
    // still-wanted test first; a wanted block enters the cache, an unwanted
    // one is dropped unread. Reads of `withheld` nodes stay queued.
    void Deliver(size_t count = SIZE_MAX, const std::set<int>& withheld = {})
    {
        // The chosen entries are moved out under the lock and their predicates run without it, so
        // a predicate may call back into this project without deadlocking on the non-recursive
        // mutex.
        std::vector<std::pair<int, BlockPredicate>> pending;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            std::vector<std::pair<int, BlockPredicate>> kept;
            for (auto& entry : m_pending) {
                // The key modulo the stride is the node number, so a withheld node is held back in
                // every frame. Withheld entries do not use up `count`, and the kept ones stay in
                // their order.
                if (pending.size() < count && !withheld.count(entry.first % kFrameStride))
                    pending.push_back(std::move(entry));
                else
                    kept.push_back(std::move(entry));
            }
            m_pending.swap(kept);
        }
        for (auto& [key, predicate] : pending) {
            // A read queued without a predicate counts as wanted.
            const bool wanted = !predicate || predicate();
            std::lock_guard<std::mutex> lock(m_mutex);
            // The key is released whether the block is read or dropped, so a withdrawn node can be
            // requested again later.
            m_queued.erase(key);
            if (!wanted) {
                ++m_withdrawn;
                continue;
            }
            ++m_reads;
            // Splits the key back into node and frame: 1048581 is node 5 of frame 1.
            m_cache[key] = MakeBlock(key % kFrameStride, key / kFrameStride);
        }
    }

    int Withdrawn() { std::lock_guard<std::mutex> lock(m_mutex); return m_withdrawn; }
    int Reads() { std::lock_guard<std::mutex> lock(m_mutex); return m_reads; }
    int SynchronousReads() { std::lock_guard<std::mutex> lock(m_mutex); return m_synchronousReads; }
    // Every asynchronous request in the order it was queued (node numbers).
    std::vector<int> Requests() { std::lock_guard<std::mutex> lock(m_mutex); return m_requests; }
    // Empties the log alone; reads already queued stay pending.
    void ClearRequests() { std::lock_guard<std::mutex> lock(m_mutex); m_requests.clear(); }
    bool IsCached(int frame, int node) { std::lock_guard<std::mutex> lock(m_mutex); return m_cache.count(Key(frame, node)) > 0; }

    // Takes no lock itself, which lets Deliver and GetBlockSynchronous call it while they hold the
    // mutex.
    Raster MakeBlock(int node, int frame) const
    {
        Raster block = Raster::ConstructEmpty(Raster::R8, m_blockSize);
        const int level = LevelOf(m_k, node);
        // First voxel of the block within the finest level: node 2 of an octree of height 1 with
        // 8-voxel blocks is block (1, 0, 0) and starts at (8, 0, 0).
        const glm::ivec3 origin = BlockCoordinate(m_k, level, node) * m_blockSize;
        for (int z = 0; z < m_blockSize.z; ++z)
            for (int y = 0; y < m_blockSize.y; ++y) {
                uint8_t* row = block.GetScanLinePtr(y, z);
                // With height 0 the root is itself the finest level and holds VolumeValue. On
                // coarser levels the frame is added to the node number, so the same node differs
                // between frames; the sum wraps at 256.
                for (int x = 0; x < m_blockSize.x; ++x)
                    row[x] = level == m_height ? VolumeValue(origin.x + x, origin.y + y, origin.z + z)
                                               : static_cast<uint8_t>(node + frame);
            }
        return block;
    }

    // --- ProjectImplInterface ---------------------------------------------------
    Raster GetBlock(int frame, int node, bool request, BlockPredicate predicate) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int key = Key(frame, node);
        auto cached = m_cache.find(key);
        // The cache is checked before the request flag and the absent set, so a lookup with
        // request false still finds a delivered block.
        if (cached != m_cache.end())
            return cached->second;
        // A repeated request for a queued key is neither logged nor queued again, and the
        // predicate of the first one stays in force.
        if (!request || m_absent.count(node) || m_queued.count(key))
            return Raster();
        m_queued.insert(key);
        m_pending.emplace_back(key, std::move(predicate));
        m_requests.push_back(node);
        return Raster();
    }
    Raster GetBlockSynchronous(int frame, int node, MemoryReservation, bool) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counted before the checks, so a read that fails counts too. The cache is neither
        // consulted nor filled here.
        ++m_synchronousReads;
        // With zero frames every frame number is out of range, so each synchronous read returns an
        // empty raster.
        if (m_absent.count(node) || frame < 0 || frame >= m_frames)
            return Raster();
        return MakeBlock(node, frame);
    }
    glm::ivec3 GetBlockSize() override { return m_claimedBlockSize; }
    bool DoesBlockExist(int node) override { return m_absent.count(node) == 0; }

private:
    // Node numbers must stay below 1,048,576 or they run into the next frame's keys: an octree of
    // height 6 (299,593 nodes) fits, one of height 7 does not. Frames above 2047 would overflow
    // the int key.
    static constexpr int kFrameStride = 1 << 20;
    static int Key(int frame, int node) { return frame * kFrameStride + node; }

    int m_k;
    int m_height;
    glm::ivec3 m_blockSize;
    glm::ivec3 m_claimedBlockSize;
    int m_frames;
    std::mutex m_mutex;
    // Holds node numbers without a frame, so an absent block is missing from every frame.
    std::set<int> m_absent;
    std::map<int, Raster> m_cache;
    // Keys from request to delivery. Deliver takes an entry out of m_pending before its key leaves
    // this set, so a request made while the predicate runs is still treated as a duplicate.
    std::set<int> m_queued;
    std::vector<std::pair<int, BlockPredicate>> m_pending;
    std::vector<int> m_requests;
    int m_withdrawn = 0;
    int m_reads = 0;
    int m_synchronousReads = 0;
};

// A fake project whose mask files sit beside `vxg`, a real path, as the
// mask passes save and load them.
class PathProject : public FakeProject {
public:
    PathProject(SB::Path vxg, int k, int height, glm::ivec3 blockSize)
        : FakeProject(k, height, blockSize), m_vxg(std::move(vxg))
    {
    }
    // Replaces the placeholder path that FakeProject puts into the layout, which stays unchanged
    // in m_layout.
    SB::Path GetPathToVxgFile() override { return m_vxg; }

private:
    SB::Path m_vxg;
};

// `fake` and the returned project share one object: the test steers the store through the first
// while the driver reads through the second.
inline ProjectIO::Project MakeFakeProject(std::shared_ptr<FakeProject>& fake, int k, int height, glm::ivec3 blockSize,
                                          int frames = 1)
{
    fake = std::make_shared<FakeProject>(k, height, blockSize, frames);
    // Has to follow make_shared, because the constructor cannot reach the shared pointer that will
    // own the object.
    fake->SetPointer(fake);
    return ProjectIO::Project(fake);
}

// Logs the calls that change or save something, so tests can compare their exact order; the
// getters leave no trace in `calls`.
class TestROIManager : public IROIManager {
public:
    bool drawn = false;
    bool locked = false;
    std::vector<std::string> calls;
    glm::vec3 bbMin{0.0f}, bbMax{0.0f};

    bool GetIsRoiDrawn() override { return drawn; }
    // Also updates `drawn`, so later GetIsRoiDrawn calls see the change. The log entry does not
    // carry the value.
    void SetIsRoiDrawn(bool d) override { drawn = d; calls.push_back("SetIsRoiDrawn"); }
    bool GetLocked() override { return locked; }
    void SelectRoiByID(int id) override { calls.push_back("SelectRoiByID " + std::to_string(id)); }
    void SetRoiBB(const glm::vec3& min, const glm::vec3& max, bool) override
    {
        bbMin = min;
        bbMax = max;
        calls.push_back("SetRoiBB");
    }
    void LimitRoiForFixedResolutionLevel() override { calls.push_back("Limit"); }
    void SaveMaskBlock(int node, const glm::ivec3&) override { calls.push_back("Save " + std::to_string(node)); }
    void SetAreMenusDirty(bool, bool) override { calls.push_back("MenusDirty"); }
    glm::ivec2 GetColocChannels() override { return colocChannels; }
    void SaveRoiMask(bool) override { calls.push_back("SaveRoiMask"); }
    glm::ivec2 colocChannels{0, 1};
};

// A ray caster that keeps what the ray-cast pass gives it.
class TestRayCaster : public IRayCaster {
public:
    glm::mat4 transform{1.0f};
    glm::vec2 grid{3.0f, 3.0f};
    // The grid SetRayGridFromVoxelSize sets, and the voxel sizes it was given.
    glm::vec2 gridFromVoxelSize{3.0f, 3.0f};
    std::vector<glm::vec3> voxelSizes;
    bool reprojection = false;
    glm::mat4 unwidened{1.0f};
    int profileDeliveries = 0;
    std::vector<std::vector<float>> sums, seconds, counts;

    glm::mat4 GetTransform() const override { return transform; }
    void SetTransform(const glm::mat4& t) override { transform = t; }
    glm::vec2 GetRayGridSize() const override { return grid; }
    void SetRayGridSize(const glm::vec2& size) override { grid = size; }
    float GetMaxRayGridSize() const override { return 256.0f; }
    // Derives nothing from the voxel size: the grid becomes the one the test preset, and the
    // argument is kept for inspection.
    void SetRayGridFromVoxelSize(const glm::vec3& voxelSize) override
    {
        voxelSizes.push_back(voxelSize);
        grid = gridFromVoxelSize;
    }
    void SetReprojection(bool pending, const glm::mat4& box) override
    {
        reprojection = pending;
        unwidened = box;
    }
    // Each delivery overwrites the last one's profiles; the counter shows whether there was more
    // than one.
    void ReceiveRayProfiles(const std::vector<std::vector<float>>& s, const std::vector<std::vector<float>>& m,
                            const std::vector<std::vector<float>>& c) override
    {
        ++profileDeliveries;
        sums = s;
        seconds = m;
        counts = c;
    }
};

class TestTablet : public ITablet {
public:
    bool shown = false;
    // Starts on the histogram page, so a test that needs it open only has to set `shown`.
    int page = kHistogramPage;
    bool IsShown() override { return shown; }
    int GetCurrentPage() override { return page; }
};

// Owns the ROI manager, geometry and ray caster and hands out their addresses, so it must outlive
// whatever keeps them. The raw pointers below are not owned and stay null until a test sets them.
class TestProjectHost : public IVolumeRenderProject {
public:
    TestROIManager roi;
    GeometryRenderer geometry{10};
    ITransformation* transformation = nullptr;
    OctreeDriver* driver = nullptr;
    DataSliceRenderer* dataSlices = nullptr;

    TestRayCaster rayCaster;
    bool attached = false;
    // What the driver called back, in order, with the mask statistics'
    // histograms.
    std::vector<std::string> callbacks;
    std::vector<std::pair<uint16_t, std::vector<glm::vec4>>> maskHistograms;

    IROIManager* GetROIManager() override { return &roi; }
    ITransformation* GetTransformation() override { return transformation; }
    GeometryRenderer* GetGeometryRenderer() override { return &geometry; }
    OctreeDriver* GetOctreeDriver() override { return driver; }
    DataSliceRenderer* GetDataSlices() override { return dataSlices; }
    bool GetIsAttached() override { return attached; }
    IRayCaster* GetRayCaster() override { return &rayCaster; }
    void CreateStackForMaskMVD() override { callbacks.push_back("CreateStackForMaskMVD"); }
    // Stores a copy of the histogram, so later changes to the caller's vector do not alter the
    // record.
    void UpdateMaskMVD(uint16_t id, std::vector<glm::vec4>& histogram) override
    {
        callbacks.push_back("UpdateMaskMVD");
        maskHistograms.emplace_back(id, histogram);
    }
    void CreateMeshByIntensity() override { callbacks.push_back("CreateMeshByIntensity"); }
};

// The current and the main project are the same object and there is no attached one, so `main`
// receives what is sent to either.
class TestCore : public IVolumeRenderCore {
public:
    VideoMemoryProbe probe;
    SB::VRWorldTransform world;
    TestProjectHost main;
    TestTablet tablet;

    // Set before a test can bind a driver, so memory figures come from the amount the test
    // injects.
    TestCore() { probe.SetForceInjected(true); }

    VideoMemoryProbe* GetVideoMemoryProbe() override { return &probe; }
    SB::VRWorldTransform* GetVRWorldTransform() override { return &world; }
    IVolumeRenderProject* GetCurrentProject() override { return &main; }
    IVolumeRenderProject* GetMainProject() override { return &main; }
    IVolumeRenderProject* GetAttachedProject() override { return nullptr; }
    ITablet* GetTablet() override { return &tablet; }
    int GetNarrationPlayerState() override { return narrationState; }
    // Shares one list with the attached variant; the prefix tells them apart and their relative
    // order is kept.
    void UpdateShaderUniforms(const std::string& document) override { shared.push_back("main:" + document); }
    void UpdateAttachedShaderUniforms(const std::string& document) override
    {
        shared.push_back("attached:" + document);
    }
    void RebuildTopStateShaderSliders() override { ++sliderRebuilds; }
    void KeepWindowResponsive() override
    {
        // Counted before the callback, which therefore sees 1 during the first pass. The check
        // below is needed because calling an empty std::function throws.
        ++capturePasses;
        if (onCapturePass)
            onCapturePass();
    }

    // The loading passes of high-quality captures, and what runs in each.
    int capturePasses = 0;
    std::function<void()> onCapturePass;
    int narrationState = 0;
    std::vector<std::string> shared;
    int sliderRebuilds = 0;
};

} // namespace OctreeTest
