// The per-block mask pyramid under the software renderer: the brush reaching
// one block's mask block (created and stored on first use), the rebuild of
// its ancestors up to the root, and the mask pass that trims masks by the
// current thresholds, each compared with the same edit made on the CPU.
#include "DriverPassTestSupport.h"
#include "MaskTestSupport.h"

#include "support/GLContextFixture.h"
#include "render/RenderTestSupport.h"

#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/OctreeDriver.h"
#include "volumerender/RenderSchemes.h"
#include "volumerender/UserCoordinateFrameTransformation.h"

#include "render/GL.h"

#include "foundation/ConfigManager.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

using namespace LumivoxTest;
using MaskTest::Brush;
using MaskTest::MaskVolume;
using OctreeTest::FakeProject;
using OctreeTest::PathProject;
using OctreeTest::TestCore;

namespace {

constexpr int kSpan = 16;
const Box kData{glm::vec3(-1.0f), glm::vec3(1.0f)};

// The box of a node, down from the data box.
Box NodeBox(int k, int node)
{
    if (node == 0)
        return kData;
    return OctreeDriver::ChildBox(NodeBox(k, (node - 1) / k), (node - 1) % k, k);
}

// A parent rebuilt from its children on the CPU: the octants of the
// children in `children` (child index -> mask) take the most frequent
// non-zero value of the voxels they cover; the others keep `parent`.
MaskVolume Rebuilt(MaskVolume parent, int k, const std::map<int, MaskVolume>& children)
{
    const glm::ivec3 half = parent.size / 2;
    parent.ForEach([&](const glm::ivec3& p) {
        const bool octree = k == 8;
        const glm::ivec3 upper(p.x >= half.x, p.y >= half.y, octree && p.z >= half.z);
        const int child = upper.x | (upper.y << 1) | (upper.z << 2);
        const auto found = children.find(child);
        if (found == children.end())
            return;
        glm::ivec3 origin = (p - upper * half) * glm::ivec3(2, 2, octree ? 2 : 1);
        if (!octree)
            origin.z = p.z;
        std::map<uint16_t, int> counts;
        for (int z = 0; z < (octree ? 2 : 1); ++z)
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 2; ++x) {
                    const uint16_t v = found->second.At(origin + glm::ivec3(x, y, z));
                    if (v)
                        ++counts[v];
                }
        uint16_t best = 0;
        int bestCount = 0;
        for (const auto& [value, count] : counts)
            if (count > bestCount) {
                best = value;
                bestCount = count;
            }
        parent.At(p) = best;
    });
    return parent;
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class MaskEditsTest : public DriverPassTest {
protected:
    void SetUp() override
    {
        DriverPassTest::SetUp();
        if (HasFatalFailure())
            return;
        ConfigManager::SetBoolVariable("demoMode", false);
        m_renderer->SetUseBlockMasks(true);
        m_renderer->SetDataExtent(glm::vec3(2.0f));
    }

    void TearDown() override
    {
        ConfigManager::SetBoolVariable("demoMode", false);
        DriverPassTest::TearDown();
    }

    OctreeDriver& Open(int k, int height)
    {
        static int counter = 0;
        m_vxg = m_folder / ("edits-" + std::to_string(++counter) + ".vxg");
        m_vxk = m_vxg;
        m_vxk.replace_extension(".vxk");
        m_project = std::make_shared<PathProject>(m_vxg, k, height, glm::ivec3(kSpan));
        m_project->SetPointer(m_project);
        m_k = k;
        return Bind(ProjectIO::Project(m_project));
    }

    // Streams every block of the tree into the driver.
    void LoadAll() { Stream(6, [this] { m_project->Deliver(); }); }

    // Paints `id` with `brush` into the node's mask block through the driver.
    void PaintNode(int node, uint16_t id, const Brush& brush)
    {
        m_renderer->SetMaskID(id);
        m_renderer->Paint(brush.position, brush.radius, false, 0);
        m_driver->ResetMaskBlockFlags(false);
        m_driver->UpdateMaskBlock(node, NodeBox(m_k, node), kData, kData, false);
    }

    // What PaintNode gives a node's mask block that held `before`.
    MaskVolume Painted(MaskVolume before, int node, uint16_t id, const Brush& brush) const
    {
        const Box box = NodeBox(m_k, node);
        const glm::vec3 bbMin = NormalisedInBox(box.min, kData), bbMax = NormalisedInBox(box.max, kData);
        before.ForEach([&](const glm::ivec3& v) {
            if (brush.Contains(glm::mix(bbMin, bbMax, (glm::vec3(v) + 0.5f) / static_cast<float>(kSpan))))
                before.At(v) = id;
        });
        return before;
    }

    MaskVolume NodeMask(int node) const { return MaskTest::ReadMask(m_driver->GetMaskBlockTexture(node)); }

    std::filesystem::path m_vxg, m_vxk;
    std::shared_ptr<PathProject> m_project;
    int m_k = 8;
};

const MaskVolume kEmpty{glm::ivec3(kSpan)};

} // namespace

TEST_F(MaskEditsTest, AFlaggedNodeIsSkippedEvenUnderTheBrush)
{
    OctreeDriver& driver = Open(8, 1);
    m_renderer->Paint(glm::vec3(0.0f), 0.9f, false, 0);
    // Every flag is set when the driver is bound.
    driver.UpdateMaskBlock(1, NodeBox(8, 1), kData, kData, false);
    EXPECT_FALSE(driver.GetMaskBlockTexture(1).HasData());
    EXPECT_TRUE(driver.GetEditedMaskBlocks().empty());
    EXPECT_FALSE(std::filesystem::exists(m_vxk));

    // Cleared, the node is edited once: its flag is set by the edit.
    driver.ResetMaskBlockFlags(false);
    driver.UpdateMaskBlock(1, NodeBox(8, 1), kData, kData, false);
    EXPECT_TRUE(driver.GetMaskBlockFlag(1));
    EXPECT_EQ(driver.GetEditedMaskBlocks(), std::unordered_set<int32_t>{1});
}

TEST_F(MaskEditsTest, ABlockNeverStoredIsAppendedAsZerosBeforeTheEdit)
{
    OctreeDriver& driver = Open(8, 1);
    const Brush brush{{-0.4f, -0.5f, -0.45f}, 0.37f};
    PaintNode(1, 4, brush);
    ASSERT_TRUE(std::filesystem::exists(m_vxk));
    const uint64_t offset = driver.GetMaskBlockFileOffset(1);
    ASSERT_NE(offset, 0u);
    const std::vector<uint8_t> file = ReadFile(m_vxk);
    const uint64_t bytes = driver.GetMaskBlockByteSize();
    ASSERT_GE(file.size(), offset + bytes);
    EXPECT_TRUE(std::all_of(file.begin() + static_cast<long>(offset), file.begin() + static_cast<long>(offset + bytes),
                            [](uint8_t b) { return b == 0; }))
        << "the record holds the zeros it was created with";
    const MaskVolume expected = Painted(kEmpty, 1, 4, brush);
    EXPECT_GT(expected.Count(4), 0);
    EXPECT_EQ(Differences(NodeMask(1), expected), 0);
}

TEST_F(MaskEditsTest, AnEditRebuildsOneAncestorPerLevelUpToTheRoot)
{
    struct Case {
        const char* name;
        int k;
        int node; // a node of level 2
    };
    const Case cases[] = {{"octree", 8, 9 + 8 * 3 + 5}, {"quadtree", 4, 5 + 4 * 2 + 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OctreeDriver& driver = Open(c.k, 2);
        const Box box = NodeBox(c.k, c.node);
        const Brush brush{(box.min + box.max) * 0.5f + glm::vec3(0.03f, -0.02f, 0.01f), 0.4f * (box.max.x - box.min.x)};
        PaintNode(c.node, 7, brush);
        const MaskVolume edited = NodeMask(c.node);
        ASSERT_GT(edited.Count(7), 0);

        driver.PropagateMaskEdits(driver.GetEditedMaskBlocks());
        const int parent = (c.node - 1) / c.k;
        EXPECT_EQ(driver.GetEditedMaskBlocks(), (std::unordered_set<int32_t>{c.node, parent, 0}));
        const MaskVolume parentMask = Rebuilt(kEmpty, c.k, {{(c.node - 1) % c.k, edited}});
        EXPECT_GT(parentMask.Count(7), 0);
        EXPECT_EQ(Differences(NodeMask(parent), parentMask), 0);
        EXPECT_EQ(Differences(NodeMask(0), Rebuilt(kEmpty, c.k, {{(parent - 1) % c.k, parentMask}})), 0);
        // Every ancestor was stored before it was rebuilt.
        EXPECT_NE(driver.GetMaskBlockFileOffset(parent), 0u);
        EXPECT_NE(driver.GetMaskBlockFileOffset(0), 0u);
    }
}

TEST_F(MaskEditsTest, EarlierEditsAndTheRootsOwnEditSurvivePropagation)
{
    for (bool demo : {false, true}) {
        SCOPED_TRACE(demo ? "demoMode on: no block is ever stored" : "demoMode off");
        ConfigManager::SetBoolVariable("demoMode", demo);
        OctreeDriver& driver = Open(8, 1);

        // The root edited itself (fixed resolution at level 0).
        const Brush rootBrush{{0.5f, 0.5f, 0.5f}, 0.3f};
        PaintNode(0, 2, rootBrush);
        driver.PropagateMaskEdits({0});
        MaskVolume root = Painted(kEmpty, 0, 2, rootBrush);
        EXPECT_EQ(Differences(NodeMask(0), root), 0);

        // Two children edited one after the other: the second rebuild keeps
        // the first child's octant.
        const Brush first{{-0.5f, -0.5f, -0.5f}, 0.3f}, second{{0.5f, -0.5f, -0.5f}, 0.3f};
        PaintNode(1, 5, first);
        driver.PropagateMaskEdits({1});
        PaintNode(2, 6, second);
        driver.PropagateMaskEdits({2});
        root = Rebuilt(root, 8, {{0, Painted(kEmpty, 1, 5, first)}});
        root = Rebuilt(root, 8, {{1, Painted(kEmpty, 2, 6, second)}});
        EXPECT_GT(root.Count(5), 0);
        EXPECT_GT(root.Count(6), 0);
        EXPECT_GT(root.Count(2), 0);
        EXPECT_EQ(Differences(NodeMask(0), root), 0);
        EXPECT_EQ(std::filesystem::exists(m_vxk), !demo);
    }
}

TEST_F(MaskEditsTest, TheMaskPassTrimsMasksByTheThresholds)
{
    struct Case {
        const char* name;
        bool blockMasks;
        bool demo;
    };
    const Case cases[] = {
        {"one current mask", false, false},
        {"block masks", true, false},
        {"block masks, demoMode", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In exhibit mode the blocks were stored before it was switched on.
        ConfigManager::SetBoolVariable("demoMode", false);
        m_renderer->SetUseBlockMasks(c.blockMasks);
        OctreeDriver& driver = Open(8, 1);
        LoadAll();
        const std::vector<int> nodes{1, 6};
        for (int node : nodes)
            ASSERT_TRUE(driver.GetSlot(node).texture.HasData()) << node;
        std::vector<DrawListEntry>& list = driver.GetDrawList();
        list.clear();
        for (int node : nodes)
            list.push_back({NodeBox(8, node), node});

        RenderSchemes::Render& render = CurrentRender();
        // Thresholds half way between data values, so that no voxel lies on
        // one.
        auto slider = [](float x) { return std::log((1.0f - x) * std::exp(-4.0f) + x); };
        render.FindVec2Parameter("Threshold")->value = glm::vec2(slider(61.5f / 255.0f), slider(201.5f / 255.0f));
        const std::pair<glm::vec4, glm::vec4> native = render.GetNativeThresholds(1);
        auto passes = [&](int node, const glm::ivec3& v) {
            const glm::ivec3 finest = OctreeTest::BlockCoordinate(8, 1, node) * kSpan + v;
            const float value = static_cast<float>(OctreeTest::VolumeValue(finest.x, finest.y, finest.z)) / 255.0f;
            return value >= native.first.x && value <= native.second.x;
        };
        driver.SetMaskID(3);
        MaskVolume start{glm::ivec3(kSpan)};
        start.Fill([](const glm::ivec3& v) { return v.y < 12 ? 3 : 9; });

        std::map<int, MaskVolume> expected;
        if (c.blockMasks) {
            // Each drawn node's mask block is made by a stroke over the whole
            // volume, then given id 3 below y = 12 and 9 above.
            for (int node : nodes) {
                m_renderer->SetMaskID(3);
                m_renderer->Paint(glm::vec3(0.0f), 2.0f, false, 0);
                driver.ResetMaskBlockFlags(false);
                driver.UpdateMaskBlock(node, NodeBox(8, node), kData, kData, false);
                glActiveTexture(GL_TEXTURE0);
                glBindTexture(GL_TEXTURE_3D, driver.GetMaskBlockTexture(node).GetTextureID());
                glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, kSpan, kSpan, kSpan, GL_RED, GL_UNSIGNED_SHORT,
                                start.values.data());
                glBindTexture(GL_TEXTURE_3D, 0);
                MaskVolume trimmed = start;
                trimmed.ForEach([&](const glm::ivec3& v) {
                    if (trimmed.At(v) == 3 && !passes(node, v))
                        trimmed.At(v) = 0;
                });
                expected[node] = trimmed;
            }
            const std::unordered_set<int32_t> painted = driver.GetEditedMaskBlocks();
            driver.PropagateMaskEdits(painted);
        } else {
            // The current mask spans the data box at the finest resolution's
            // half: each mask voxel lies under eight voxels of the drawn
            // blocks, and is trimmed when any of them fails.
            m_renderer->SetMaskSize(glm::ivec3(kSpan));
            m_renderer->ResetMask(false);
            *m_renderer->GetMaskRaster() = MaskTest::ToRaster(start);
            m_renderer->ResetMask(true);
            m_renderer->GetMaskTexture().Bind(6);
            MaskVolume trimmed = start;
            for (int node : nodes)
                for (int z = 0; z < kSpan; ++z)
                    for (int y = 0; y < kSpan; ++y)
                        for (int x = 0; x < kSpan; ++x) {
                            const glm::ivec3 t =
                                (OctreeTest::BlockCoordinate(8, 1, node) * kSpan + glm::ivec3(x, y, z)) / 2;
                            if (trimmed.At(t) == 3 && !passes(node, {x, y, z}))
                                trimmed.At(t) = 0;
                        }
            expected[-1] = trimmed;
        }

        ConfigManager::SetBoolVariable("demoMode", c.demo);
        if (c.blockMasks) {
            const std::vector<uint8_t> file = ReadFile(m_vxk);
            ASSERT_GE(file.size(), 4u);
            ASSERT_NE(std::string(file.end() - 4, file.end()), "INDX") << "appended records end the file";
        }
        driver.SetMaskUpdateRequested(true);
        driver.RunStatisticsPass();
        EXPECT_FALSE(driver.GetMaskUpdateRequested());
        if (c.blockMasks) {
            for (int node : nodes) {
                EXPECT_GT(Differences(expected[node], start), 0);
                EXPECT_EQ(Differences(NodeMask(node), expected[node]), 0) << "node " << node;
            }
            // The pass rebuilt the root from the trimmed blocks.
            EXPECT_EQ(Differences(NodeMask(0), Rebuilt(NodeMask(0), 8, {{0, expected[1]}, {5, expected[6]}})), 0);
            EXPECT_TRUE(driver.GetEditedMaskBlocks().empty());
            // Edits are never queued for saving in exhibit mode; the index
            // comes back behind the records either way.
            const std::unordered_set<int32_t> saved{0, 1, 6};
            EXPECT_EQ(driver.GetMaskBlocksToSave(), c.demo ? std::unordered_set<int32_t>() : saved);
            const std::vector<uint8_t> file = ReadFile(m_vxk);
            ASSERT_GE(file.size(), 4u);
            EXPECT_EQ(std::string(file.end() - 4, file.end()), "INDX");
        } else {
            EXPECT_EQ(Differences(MaskTest::ReadMask(m_renderer->GetMaskTexture()), expected[-1]), 0);
            EXPECT_EQ(m_core.main.roi.calls, std::vector<std::string>{"SaveRoiMask"});
            glActiveTexture(GL_TEXTURE6);
            glBindTexture(GL_TEXTURE_3D, 0);
            glActiveTexture(GL_TEXTURE0);
        }
        render.FindVec2Parameter("Threshold")->value = glm::vec2(-4.0f, 0.0f);
        m_core.main.roi.calls.clear();
    }
}
