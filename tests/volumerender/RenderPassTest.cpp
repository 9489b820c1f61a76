// The octree render pass: small generated projects holding a bright cube are
// streamed by the driver and drawn through Render, with the shipped
// Emission-Absorption render, into an off-screen framebuffer under the
// software renderer; the pictures are compared with the cube's projection
// computed here. Also the traversal's draw list (front to back, absent and
// missing blocks), the 7-unit distance limit, the composite blend mode of the
// emission models, and the start-up values the driver hands its renderer.
#include "MaskTestSupport.h"
#include "OctreeTestSupport.h"
#include "PhantomTestSupport.h"
#include "SchemeTablesTestSupport.h"

#include "support/GLContextFixture.h"
#include "render/RenderTestSupport.h"

#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/OctreeDriver.h"
#include "volumerender/RenderSchemes.h"
#include "volumerender/UserCoordinateFrameTransformation.h"

#include "render/FBO.h"
#include "render/GL.h"
#include "render/Shader.h"

#include "projectstore/Project.h"
#include "projectstore/ProjectImplInterface.h"

#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"
#include "support/TempDir.h"

#include <glm/glm.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

using namespace LumivoxTest;
using OctreeTest::BlockCoordinate;
using OctreeTest::LevelOf;
using OctreeTest::TestCore;

namespace {

constexpr int kSize = 96;

// A screen rectangle in pixels (x0 <= x < x1 by pixel centres).
struct Rect {
    float x0, y0, x1, y1;
    bool Contains(float x, float y) const { return x > x0 && x < x1 && y > y0 && y < y1; }
    Rect Grown(float d) const { return {x0 - d, y0 - d, x1 + d, y1 + d}; }
};

// One context for the suite, with the shipped scheme file read in it.
class RenderPassTest : public ShippedSchemesTest {
protected:
    void SetUp() override
    {
        ShippedSchemesTest::SetUp();
        if (HasFatalFailure())
            return;
        UseVolumePassSettings();
        m_core.probe.SetInjectedTotalKB(uint64_t(2) << 20);

        m_vertexArray = std::make_unique<ScopedVertexArray>();
        ASSERT_EQ(m_screen.Init(kSize, kSize, false, false, true, false), 0);

        // The eye looks down -z at the volume's box [-1, 1]^3 from 3.2 units.
        LookDownZ(m_camera, kEye);

        m_schemes = std::make_unique<RenderSchemes>();
        m_renderer = std::make_unique<DenseVoxelRenderer>();
        m_renderer->Init(100, 100);
        m_renderer->SetFoveated(false);
    }

    void TearDown() override
    {
        if (!HasContext())
            return;
        m_driver.reset();
        m_renderer.reset();
        m_schemes.reset();
        DeleteDepth();
        m_vertexArray.reset();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "the test left a GL error pending";
    }

    // Binds a driver to a new phantom project with the renderer and the
    // schemes, and streams its blocks until nothing more arrives.
    OctreeDriver& Open(int height, int blockEdge, Phantom phantom, const std::set<int>& absent = {},
                       const std::set<int>& withheld = {}, glm::vec3 lodViewer = kEye)
    {
        m_project = std::make_shared<PhantomProject>(height, blockEdge, phantom, m_folder / "phantom.vxg");
        m_project->absent = absent;
        m_project->withheld = withheld;
        m_project->SetPointer(m_project);
        m_driver = std::make_unique<OctreeDriver>();
        m_driver->Init(ProjectIO::Project(m_project), &m_transformation, m_schemes.get(), m_renderer.get(), &m_core,
                       false);
        m_driver->SetUseHeadClipping(false);
        m_driver->SetUseViewerPosition(true);
        m_driver->SetViewerPosition(lodViewer);
        m_driver->SetLodCamera(m_camera);
        m_driver->SetLodFactor(1000.0f);
        for (int i = 0; i <= height + 1; ++i)
            m_driver->Update();
        return *m_driver;
    }

    // A scene depth texture of the screen's size at the far plane, or, where
    // `occluderColumns` reaches (pixels from the left), at an opaque wall 1.2
    // units in front of the eye.
    void MakeDepth(bool multisampled, int occluderColumns = 0)
    {
        DeleteDepth();
        m_depthMultisampled = multisampled;
        const glm::vec4 clip = *m_camera.GetProjectionMatrix() * glm::vec4(0.0f, 0.0f, -1.2f, 1.0f);
        m_depth = MakeSceneDepth(glm::ivec2(kSize), multisampled, occluderColumns, clip.z / clip.w * 0.5 + 0.5);
    }

    void DeleteDepth()
    {
        if (m_depth != 0)
            glDeleteTextures(1, &m_depth);
        m_depth = 0;
    }

    // Clears the screen and draws the driver's frame into it.
    std::vector<uint8_t> Draw()
    {
        if (m_depth == 0)
            MakeDepth(false);
        m_screen.Bind();
        glViewport(0, 0, kSize, kSize);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_BLEND);
        m_driver->Render(m_depth, m_depthMultisampled, &m_camera);
        m_screen.BindForReading();
        std::vector<uint8_t> pixels = ReadPixels(kSize, kSize);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return pixels;
    }

    // Where a model point lands on the screen, in pixels.
    glm::vec2 Project(const glm::vec3& p) const
    {
        const glm::vec4 clip = *m_camera.GetProjectionMatrix() * *m_camera.GetViewMatrix() *
                               m_transformation.GetCorrectedTransform() * glm::vec4(p, 1.0f);
        return (glm::vec2(clip) / clip.w * 0.5f + 0.5f) * static_cast<float>(kSize);
    }

    // The bounding rectangle of the projected points.
    Rect Bounds(const std::vector<glm::vec3>& points) const
    {
        Rect r{1e9f, 1e9f, -1e9f, -1e9f};
        for (const glm::vec3& p : points) {
            const glm::vec2 s = Project(p);
            r = {std::min(r.x0, s.x), std::min(r.y0, s.y), std::max(r.x1, s.x), std::max(r.y1, s.y)};
        }
        return r;
    }

    // The model box of finest voxels [lo, hi) of a volume of `edge` voxels.
    static Box ModelBox(glm::ivec3 lo, glm::ivec3 hi, int edge)
    {
        return {glm::vec3(lo) * 2.0f / static_cast<float>(edge) - 1.0f,
                glm::vec3(hi) * 2.0f / static_cast<float>(edge) - 1.0f};
    }

    // The face of the box nearest the eye (its largest z) and the whole box,
    // as screen rectangles: the silhouette covers the first and lies within
    // the second.
    Rect NearFace(const Box& b) const
    {
        return Bounds({{b.min.x, b.min.y, b.max.z}, {b.max.x, b.max.y, b.max.z}});
    }
    Rect Outline(const Box& b) const
    {
        std::vector<glm::vec3> corners;
        for (int c = 0; c < 8; ++c)
            corners.push_back({(c & 1) ? b.max.x : b.min.x, (c & 2) ? b.max.y : b.min.y, (c & 4) ? b.max.z : b.min.z});
        return Bounds(corners);
    }

    static int Alpha(const std::vector<uint8_t>& pixels, int x, int y)
    {
        return pixels[(static_cast<size_t>(y) * kSize + x) * 4 + 3];
    }

    // Counts pixels whose centre lies in `where` (and passes `also`) that are
    // not lit (alpha < 128), and pixels outside `lit` that are not dark.
    template <typename Filter>
    static void CountMisses(const std::vector<uint8_t>& pixels, const Rect& where, const Rect& lit, Filter also,
                            int& unlit, int& stray, int& litCount)
    {
        unlit = stray = litCount = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const float cx = x + 0.5f, cy = y + 0.5f;
                const int a = Alpha(pixels, x, y);
                if (where.Contains(cx, cy) && also(cx, cy)) {
                    ++litCount;
                    if (a < 128)
                        ++unlit;
                }
                if (!lit.Contains(cx, cy) && a > 2)
                    ++stray;
            }
    }

    static inline const glm::vec3 kEye{0.0f, 0.0f, 3.2f};
    TempDir m_folder;
    TestCore m_core;
    UserCoordinateFrameTransformation m_transformation; // the box [-1, 1]^3, identity model matrix
    SB::FBO m_screen;
    SB::Camera m_camera;
    GLuint m_depth = 0;
    bool m_depthMultisampled = false;
    std::unique_ptr<ScopedVertexArray> m_vertexArray;
    std::unique_ptr<RenderSchemes> m_schemes;
    std::unique_ptr<DenseVoxelRenderer> m_renderer;
    std::shared_ptr<PhantomProject> m_project;
    std::unique_ptr<OctreeDriver> m_driver;
};

// An off-centre cube: voxels [4, 20) x [10, 26) x [8, 24) of 32^3, so that
// it spans blocks of every level of a 73-node tree of 8^3 blocks.
constexpr Phantom kCube{{4, 10, 8}, {20, 26, 24}};

struct SilhouetteRow {
    const char* name;
    int height;
    int blockEdge;
    bool multisampled;
    int occluderColumns; // scene columns from the left hidden behind a wall
};

constexpr SilhouetteRow kSilhouettes[] = {
    {"one block", 0, 32, false, 0},
    {"73 nodes", 2, 8, false, 0},
    {"73 nodes, multisampled scene depth", 2, 8, true, 0},
    {"73 nodes, a wall hides the left third", 2, 8, false, kSize / 3},
    {"one block, multisampled, a wall hides the left third", 0, 32, true, kSize / 3},
};

} // namespace

TEST_F(RenderPassTest, ThePhantomShowsItsSilhouette)
{
    for (const SilhouetteRow& row : kSilhouettes) {
        SCOPED_TRACE(row.name);
        OctreeDriver& driver = Open(row.height, row.blockEdge, kCube);
        MakeDepth(row.multisampled, row.occluderColumns);
        const std::vector<uint8_t> pixels = Draw();

        // Every block of the finest level that holds data was drawn.
        const int finest = row.height == 0 ? 1 : 64;
        EXPECT_EQ(driver.GetDrawList().size(), static_cast<size_t>(finest));

        const Box cube = ModelBox(kCube.lo, kCube.hi, 32);
        const Rect inner = NearFace(cube).Grown(-1.5f);
        const float wall = static_cast<float>(row.occluderColumns);
        int unlit = 0, stray = 0, litCount = 0;
        CountMisses(pixels, inner, Outline(cube).Grown(1.5f), [&](float x, float) { return x > wall + 1.0f; },
                    unlit, stray, litCount);
        EXPECT_GT(litCount, 200);
        EXPECT_EQ(unlit, 0) << "pixels of the cube left dark";
        EXPECT_EQ(stray, 0) << "pixels lit outside the cube";
        // Behind the wall nothing of the volume shows.
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x + 1 < row.occluderColumns; ++x)
                ASSERT_LE(Alpha(pixels, x, y), 2) << "pixel " << x << "," << y << " behind the wall";

        // The frame leaves the depth unit empty and the eye framebuffer bound.
        GLint bound = -1;
        glActiveTexture(GL_TEXTURE4);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(bound, 0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D_MULTISAMPLE, &bound);
        EXPECT_EQ(bound, 0);
        glActiveTexture(GL_TEXTURE0);
    }
}

// The plane keeps x >= 0.25 of the model space; its normal need not be of
// unit length. Every block cuts with the plane moved into its own frame.
TEST_F(RenderPassTest, ACutPlaneRemovesItsSideOfThePhantom)
{
    struct Row {
        const char* name;
        int height;
        int blockEdge;
        glm::vec4 plane;
    };
    const Row rows[] = {
        {"one block", 0, 32, {1.0f, 0.0f, 0.0f, -0.25f}},
        {"73 nodes", 2, 8, {1.0f, 0.0f, 0.0f, -0.25f}},
        {"73 nodes, a normal of length 2", 2, 8, {2.0f, 0.0f, 0.0f, -0.5f}},
    };
    // The whole volume is bright.
    const Phantom full{{0, 0, 0}, {32, 32, 32}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OctreeDriver& driver = Open(row.height, row.blockEdge, full);
        m_schemes->GetCurrentRender()->EnableOption("CUT_PLANE", true, true);
        driver.SetCutPlanes({row.plane}, 1);
        const std::vector<uint8_t> pixels = Draw();

        // What is kept, x from 0.25 to 1: its near face must be lit (right
        // of where x = 0.25 meets the front and the back of the volume), and
        // nothing may show left of both.
        const Box kept{{0.25f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}};
        const float cutFront = Project({0.25f, 0.0f, 1.0f}).x;
        const float cutBack = Project({0.25f, 0.0f, -1.0f}).x;
        int unlit = 0, stray = 0, litCount = 0;
        CountMisses(pixels, NearFace(kept).Grown(-1.5f), Outline(kept).Grown(1.5f),
                    [&](float x, float) { return x > std::max(cutFront, cutBack) + 1.5f; }, unlit, stray, litCount);
        EXPECT_GT(litCount, 200);
        EXPECT_EQ(unlit, 0) << "kept side left dark";
        EXPECT_EQ(stray, 0) << "removed side drawn";
        // The volume left of the plane would cover these columns.
        const float left = Project({-1.0f, 0.0f, 1.0f}).x;
        int removedLit = 0;
        for (int y = kSize / 4; y < 3 * kSize / 4; ++y)
            for (int x = static_cast<int>(left) + 2; x + 2 < static_cast<int>(std::min(cutFront, cutBack)); ++x)
                removedLit += Alpha(pixels, x, y) > 2 ? 1 : 0;
        EXPECT_EQ(removedLit, 0);
    }
}

// The distance is measured from the level-of-detail viewer to the nearest
// point of the box, in world units, negative inside.
TEST_F(RenderPassTest, BlockDistanceIsTheSignedWorldDistanceToTheBox)
{
    struct Row {
        const char* name;
        glm::vec3 viewer; // world
        float scale;
        float expected;
    };
    const Row rows[] = {
        {"in front of a face", {0.0f, 0.0f, 8.0f}, 1.0f, 7.0f},
        {"off a corner", {2.0f, 3.0f, -3.0f}, 1.0f, std::sqrt(1.0f + 4.0f + 4.0f)},
        {"at the centre", {0.0f, 0.0f, 0.0f}, 1.0f, -1.0f},
        {"inside, near a face", {0.0f, 0.75f, 0.0f}, 1.0f, -0.25f},
        {"scaled twice", {0.0f, 0.0f, 16.0f}, 2.0f, 14.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_transformation.SetScale(row.scale);
        OctreeDriver& driver = Open(0, 8, kCube, {}, {}, row.viewer);
        DrawListEntry root{m_transformation.GetBox(), 0};
        EXPECT_NEAR(driver.GetBlockDistance(root), row.expected, 1e-4f);
    }
    m_transformation.SetScale(1.0f);
}

TEST_F(RenderPassTest, ABlockSevenUnitsAwayIsNotDrawn)
{
    struct Row {
        float distance; // from the viewer to the volume's front face
        bool drawn;
    };
    constexpr Row rows[] = {{6.99f, true}, {7.0f, false}, {9.0f, false}};
    // The whole volume bright, one block.
    const Phantom full{{0, 0, 0}, {16, 16, 16}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.distance);
        // The eye keeps drawing from 3.2 units; only the viewer that the
        // level of detail measures from moves away.
        Open(0, 16, full, {}, {}, glm::vec3(0.0f, 0.0f, 1.0f + row.distance));
        const std::vector<uint8_t> pixels = Draw();
        EXPECT_EQ(Alpha(pixels, kSize / 2, kSize / 2) > 128, row.drawn);
    }
}

// A missing block leaves its region empty: neither its parent nor anything
// coarser takes its place.
TEST_F(RenderPassTest, AnAbsentNodeLeavesItsRegionEmpty)
{
    // The cube is exactly the finest block at block coordinate (1, 2, 3), nearest the eye in z.
    const glm::ivec3 coordinate(1, 2, 3);
    int node = -1;
    for (int n = 9; n < 73 && node < 0; ++n)
        if (BlockCoordinate(8, 2, n) == coordinate)
            node = n;
    ASSERT_GT(node, 0);
    const Phantom block{coordinate * 8, coordinate * 8 + 8};
    const Box cube = ModelBox(block.lo, block.hi, 32);

    for (const bool absent : {false, true}) {
        SCOPED_TRACE(absent ? "absent" : "present");
        OctreeDriver& driver = Open(2, 8, block, absent ? std::set<int>{node} : std::set<int>{});
        const std::vector<uint8_t> pixels = Draw();
        const glm::vec2 centre = Project((cube.min + cube.max) * 0.5f);
        EXPECT_EQ(Alpha(pixels, static_cast<int>(centre.x), static_cast<int>(centre.y)) > 128, !absent);
        if (absent) {
            int lit = 0;
            for (size_t i = 3; i < pixels.size(); i += 4)
                lit += pixels[i] > 2 ? 1 : 0;
            EXPECT_EQ(lit, 0);
            EXPECT_EQ(driver.GetDrawList().size(), 63u);
        }
    }
}

// Which nodes the traversal hands to the draw: a node is drawn itself when
// its children are all absent or one of them has not arrived; an absent
// child adds nothing and its siblings are drawn.
TEST_F(RenderPassTest, TheDrawListStopsWhereChildrenAreMissing)
{
    struct Row {
        const char* name;
        std::set<int> absent;
        std::set<int> withheld;
        std::set<int> drawnUnderNode1; // node 1 and its children 9 ... 16
    };
    const Row rows[] = {
        {"everything resident", {}, {}, {9, 10, 11, 12, 13, 14, 15, 16}},
        {"one child withheld", {}, {12}, {1}},
        {"one child absent", {12}, {}, {9, 10, 11, 13, 14, 15, 16}},
        {"every child absent", {9, 10, 11, 12, 13, 14, 15, 16}, {}, {1}},
        {"node 1 absent", {1}, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OctreeDriver& driver = Open(2, 8, kCube, row.absent, row.withheld);
        Draw();
        std::set<int> drawn;
        std::set<int> all;
        for (const DrawListEntry& entry : driver.GetDrawList()) {
            EXPECT_TRUE(all.insert(entry.node).second) << "node " << entry.node << " listed twice";
            if (entry.node == 1 || (entry.node >= 9 && entry.node <= 16))
                drawn.insert(entry.node);
            // Every entry carries its own node's box.
            const int level = LevelOf(8, entry.node);
            const glm::vec3 size(2.0f / static_cast<float>(1 << level));
            const glm::vec3 min = glm::vec3(BlockCoordinate(8, level, entry.node)) * size - 1.0f;
            EXPECT_EQ(entry.box.min, min) << "node " << entry.node;
            EXPECT_EQ(entry.box.max, min + size) << "node " << entry.node;
        }
        EXPECT_EQ(drawn, row.drawnUnderNode1);
        // The other level-1 subtrees are all drawn at the finest level.
        for (int n = 17; n < 73; ++n)
            EXPECT_EQ(all.count(n), 1u) << "node " << n;
    }
}

// Front to back: the subtree nearest the eye first, depth first, each
// subtree's children by their distance.
TEST_F(RenderPassTest, TheDrawListRunsFrontToBack)
{
    const glm::vec3 viewers[] = {{0.9f, -0.8f, 2.5f}, {-2.0f, 0.3f, -0.6f}, {0.2f, 0.6f, -0.3f}};
    for (const glm::vec3& viewer : viewers) {
        SCOPED_TRACE(viewer.x);
        OctreeDriver& driver = Open(2, 8, kCube);
        driver.SetViewerPosition(viewer);
        Draw();
        EXPECT_EQ(driver.GetRenderViewerPositionModel(), viewer);
        const std::vector<DrawListEntry>& list = driver.GetDrawList();
        ASSERT_EQ(list.size(), 64u);
        auto distance = [&](const Box& b) { return glm::length((b.min + b.max) * 0.5f - viewer); };
        auto parentBox = [](int node) {
            const int parent = (node - 1) / 8;
            const glm::vec3 min = glm::vec3(BlockCoordinate(8, 1, parent)) - 1.0f;
            return Box{min, min + 1.0f};
        };
        // Subtrees come whole, nearest first; within one, nearest child first.
        std::vector<int> parents;
        for (size_t i = 0; i < list.size(); ++i) {
            const int parent = (list[i].node - 1) / 8;
            if (parents.empty() || parents.back() != parent) {
                EXPECT_EQ(std::count(parents.begin(), parents.end(), parent), 0) << "subtree " << parent << " split";
                if (!parents.empty()) {
                    EXPECT_LE(distance(parentBox(parents.back() * 8 + 1)), distance(parentBox(list[i].node)) + 1e-5f);
                }
                parents.push_back(parent);
            } else {
                EXPECT_LE(distance(list[i - 1].box), distance(list[i].box) + 1e-5f) << "entry " << i;
            }
        }
        EXPECT_EQ(parents.size(), 8u);
        // The first block drawn is the finest one nearest the viewer.
        float nearest = 1e9f;
        for (const DrawListEntry& entry : list)
            nearest = std::min(nearest, distance(entry.box));
        EXPECT_FLOAT_EQ(distance(list.front().box), nearest);
    }
}

TEST_F(RenderPassTest, TheEmissionModelsCompositeWithSourceAlpha)
{
    struct Row {
        const char* option;
        int blendMode;
    };
    constexpr Row rows[] = {{"", 4}, {"EMISSION", 3}, {"IMPROVED_EMISSION_MODEL", 3}, {"GRAD", 4}, {"COLORRGB", 4}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.option);
        m_schemes = std::make_unique<RenderSchemes>(); // every option off
        Open(0, 32, kCube);
        if (*row.option)
            m_schemes->GetCurrentRender()->EnableOption(row.option, true, true);
        const std::vector<uint8_t> pixels = Draw();
        EXPECT_EQ(m_renderer->GetCompositeBlendMode(), row.blendMode);
        EXPECT_EQ(m_renderer->GetVolumeBlendMode(), 0);
        // Each variant draws the cube: its centre is lit, the corner of the
        // screen stays empty.
        const Box cube = ModelBox(kCube.lo, kCube.hi, 32);
        const glm::vec2 centre = Project((cube.min + cube.max) * 0.5f);
        EXPECT_GT(Alpha(pixels, static_cast<int>(centre.x), static_cast<int>(centre.y)), 128);
        EXPECT_GT(pixels[(static_cast<size_t>(centre.y) * kSize + static_cast<size_t>(centre.x)) * 4], 128);
        EXPECT_EQ(Alpha(pixels, 1, 1), 0);
    }
}

// Depth colours are taken from the sample's height in the whole volume, so
// every block must know where it lies in it: the cube's front face shows one
// hue however the volume is cut into blocks.
TEST_F(RenderPassTest, DepthColoursFollowTheHeightInTheVolume)
{
    // The front face at voxel z 22 of 32 lies inside a block of the finest level.
    const Phantom slab{{4, 10, 8}, {20, 26, 22}};
    // The colour is that of the first voxels behind the face: at the default
    // density the full value has a mean free path of two voxels here.
    const float height = 20.0f / 32.0f;
    // The hue of the depth colours at that height (red at the top, blue at the bottom).
    const float h = 0.66f * (1.0f - height) * 6.0f;
    const glm::vec3 hue =
        glm::clamp(glm::abs(glm::mod(glm::vec3(h, h + 4.0f, h + 2.0f), 6.0f) - 3.0f) - 1.0f, 0.0f, 1.0f);
    for (const int treeHeight : {0, 2}) {
        SCOPED_TRACE(treeHeight);
        m_schemes = std::make_unique<RenderSchemes>();
        Open(treeHeight, 32 >> treeHeight, slab);
        m_schemes->GetCurrentRender()->EnableOption("ZMAP", true, true);
        const std::vector<uint8_t> pixels = Draw();
        const Box box = ModelBox(slab.lo, slab.hi, 32);
        const glm::vec2 centre = Project((box.min + box.max) * 0.5f);
        const size_t at = (static_cast<size_t>(centre.y) * kSize + static_cast<size_t>(centre.x)) * 4;
        EXPECT_NEAR(pixels[at], hue.r * 255.0f, 40.0f);
        EXPECT_NEAR(pixels[at + 1], hue.g * 255.0f, 40.0f);
        EXPECT_NEAR(pixels[at + 2], hue.b * 255.0f, 40.0f);
    }
}

// While the slice views are on, the pass touches no GL state at all and
// keeps the previous draw list.
TEST_F(RenderPassTest, SliceViewsSkipThePassEntirely)
{
    OctreeDriver& driver = Open(2, 8, kCube);
    MakeDepth(false);
    Draw();
    const std::vector<DrawListEntry> before = driver.GetDrawList();
    ASSERT_FALSE(before.empty());

    driver.SetSliceViews(true);
    m_screen.Bind();
    glViewport(3, 4, 50, 60);
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    GLuint marker = 0;
    glGenTextures(1, &marker);
    glActiveTexture(GL_TEXTURE4);
    glBindTexture(GL_TEXTURE_2D, marker);
    glActiveTexture(GL_TEXTURE7);
    SB::SetCurrentProgram(-1);
    glUseProgram(0);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_GREATER);

    driver.Render(m_depth, false, &m_camera);

    GLint value = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
    EXPECT_EQ(value, GL_TEXTURE7);
    glActiveTexture(GL_TEXTURE4);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
    EXPECT_EQ(static_cast<GLuint>(value), marker);
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(glm::ivec4(viewport[0], viewport[1], viewport[2], viewport[3]), glm::ivec4(3, 4, 50, 60));
    glGetIntegerv(GL_CURRENT_PROGRAM, &value);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(SB::GetCurrentProgram(), -1);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    glGetIntegerv(GL_DEPTH_FUNC, &value);
    EXPECT_EQ(value, GL_GREATER);
    m_screen.BindForReading();
    const std::vector<uint8_t> pixels = ReadPixels(kSize, kSize);
    for (size_t i = 0; i < pixels.size(); i += 4)
        ASSERT_EQ(pixels[i + 3], 255) << "pixel " << i / 4;
    EXPECT_EQ(driver.GetDrawList().size(), before.size());

    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &marker);
    glActiveTexture(GL_TEXTURE0);
    glDepthFunc(GL_LESS);
    glDisable(GL_DEPTH_TEST);
}

// What Init hands the renderer, and what the driver reads back from it.
TEST_F(RenderPassTest, TheDriverAndItsRendererShareBlockAndColourState)
{
    m_project = std::make_shared<PhantomProject>(1, 5, kCube, m_folder / "odd.vxg");
    m_project->SetPointer(m_project);
    OctreeDriver driver;
    driver.Init(ProjectIO::Project(m_project), &m_transformation, m_schemes.get(), m_renderer.get(), &m_core, false);
    // Mask blocks are a multiple of 4 voxels on every axis.
    EXPECT_EQ(m_renderer->GetMaskSize(), glm::ivec3(8));
    EXPECT_EQ(driver.GetMaskBlockSize(), glm::ivec3(8));

    // With per-block mask textures every block also holds two bytes per
    // mask voxel.
    const uint64_t budget = driver.GetInitialBudget();
    EXPECT_EQ(driver.GetMaxBlocks(), static_cast<int>(budget / 125));
    m_renderer->SetUseBlockMasks(true);
    EXPECT_EQ(driver.GetMaxBlocks(), static_cast<int>(budget / (125 + 2 * 512)));
    m_renderer->SetUseBlockMasks(false);

    glm::mat4 colours(0.0f);
    colours[0] = glm::vec4(1.0f, 0.0f, 0.0f, 1.0f);
    colours[1] = glm::vec4(0.0f, 0.5f, 1.0f, 1.0f);
    m_renderer->SetColorMatrix(colours);
    EXPECT_EQ(driver.GetColorMatrix(), colours);

    // A driver without renderer draws nothing and reports plain values.
    OctreeDriver sampler;
    sampler.Init(ProjectIO::Project(m_project), &m_transformation, nullptr, nullptr, &m_core, false);
    EXPECT_EQ(sampler.GetColorMatrix(), glm::mat4(1.0f));
    EXPECT_EQ(sampler.GetMaxBlocks(), static_cast<int>(sampler.GetInitialBudget() / 125));
    sampler.Render(0, false, &m_camera);
    EXPECT_TRUE(sampler.GetDrawList().empty());
}

// Queued mask edits run before the blocks and ask for the statistics of
// their result, of which the frame's pass runs the first; in block-mask mode
// the drawn blocks under a brush get their mask blocks edited.
TEST_F(RenderPassTest, MaskEditsReachTheMasksAndAskForStatistics)
{
    OctreeDriver& driver = Open(1, 8, kCube);
    MakeDepth(false);
    m_renderer->SetMaskSize(glm::ivec3(8));
    m_renderer->QueueMaskOperation(0x003, glm::vec4(0.0f, 0.0f, 0.0f, 2.0f), glm::mat4(1.0f));
    Draw();
    EXPECT_FALSE(m_renderer->HasQueuedMaskOperations());
    EXPECT_TRUE(driver.GetStatsReady()) << "the histogram ran in the same frame";
    EXPECT_FALSE(driver.GetStatsRequested());
    EXPECT_TRUE(driver.GetColocRequested());
    EXPECT_TRUE(driver.GetMaskVolumesRequested());
    // The cube brush covered the whole current mask.
    EXPECT_EQ(m_renderer->GetMaskTexture().GetSize(), glm::ivec3(8));
    Draw();
    Draw();
    EXPECT_FALSE(driver.GetMaskVolumesRequested());
    EXPECT_EQ(driver.GetUsedMaskIDs(), std::vector<uint16_t>{3});

    // Block masks: a stroke edits each drawn block under it once.
    m_renderer->SetUseBlockMasks(true);
    driver.ResetMaskBlockFlags(false);
    m_renderer->SetMaskID(5);
    m_renderer->Paint(glm::vec3(0.5f), 0.3f, false, 0);
    Draw();
    const std::unordered_set<int32_t> edited = driver.GetEditedMaskBlocks();
    ASSERT_FALSE(edited.empty());
    for (int32_t node : edited) {
        EXPECT_TRUE(driver.GetMaskBlockTexture(node).HasData()) << node;
        EXPECT_TRUE(driver.GetMaskBlockFlag(node)) << node;
    }
    // The brush at (0.5, 0.5, 0.5) reaches only the child in the upper
    // octant and the blocks its box touches.
    EXPECT_TRUE(edited.count(8));
    EXPECT_FALSE(edited.count(1));
    m_renderer->SetUseBlockMasks(false);
}

// A block the sliders leave undrawn is still under the brush: in block-mask
// mode painting, probing and erasing reach it with the block shortcuts on.
TEST_F(RenderPassTest, MaskEditsReachBlocksTheSlidersHide)
{
    OctreeDriver& driver = Open(1, 8, kCube);
    MakeDepth(false);
    m_renderer->SetUseBlockMasks(true);
    driver.SetRoiBounds(glm::vec3(-1.0f), glm::vec3(1.0f));
    ASSERT_TRUE(m_renderer->HasShortcut(kShortcutSkipEmptyBlocks));
    // The window's bottom at the top of the value range shows no voxel.
    Vec2SliderParameter* window = m_schemes->GetCurrentRender()->FindVec2Parameter("Window");
    ASSERT_NE(window, nullptr);
    const glm::vec2 saved = window->value;
    window->value = glm::vec2(0.0f);
    const uint64_t draws = m_renderer->GetBlockDrawCount();

    driver.ResetMaskBlockFlags(false);
    m_renderer->SetMaskID(5);
    m_renderer->Paint(glm::vec3(0.5f), 0.3f, false, 0);
    Draw();
    EXPECT_EQ(m_renderer->GetBlockDrawCount(), draws) << "no block shows under the window";
    const std::unordered_set<int32_t> edited = driver.GetEditedMaskBlocks();
    EXPECT_TRUE(edited.count(8));
    EXPECT_FALSE(edited.count(1));
    const int painted = MaskTest::ReadMask(driver.GetMaskBlockTexture(8)).Count(5);
    EXPECT_GT(painted, 0);

    driver.ResetMaskBlockFlags(false);
    m_renderer->ProbeMask(glm::vec3(0.5f), 0.2f, 0);
    Draw();
    EXPECT_FALSE(m_renderer->GetProbeRequested());
    EXPECT_EQ(m_renderer->GetProbedMaskID(), 5);

    driver.ResetMaskBlockFlags(false);
    m_renderer->Paint(glm::vec3(0.5f), 0.3f, true, 0);
    Draw();
    EXPECT_EQ(MaskTest::ReadMask(driver.GetMaskBlockTexture(8)).Count(5), 0) << painted << " painted voxels";
    EXPECT_EQ(m_renderer->GetBlockDrawCount(), draws);

    window->value = saved;
    m_renderer->SetUseBlockMasks(false);
}

namespace {

// A ball whose value falls off linearly from its centre, 255 there and 0 at
// 16 finest voxels; the default iso value (0.25) puts its surface at 12.
class BallProject : public PhantomProject {
public:
    BallProject(int height, int blockEdge, glm::vec3 centre, SB::Path vxg)
        : PhantomProject(height, blockEdge, Phantom{}, std::move(vxg)), m_centre(centre)
    {
    }
    Raster GetBlock(int frame, int node, bool, BlockPredicate) override
    {
        if (frame != 0)
            return Raster();
        const int edge = m_layout.blockSize.x;
        Raster block = Raster::ConstructEmpty(Raster::R8, glm::ivec3(edge));
        const int level = OctreeTest::LevelOf(8, node);
        const float step = static_cast<float>(1 << (m_layout.height - level));
        const glm::vec3 origin = glm::vec3(OctreeTest::BlockCoordinate(8, level, node) * edge);
        for (int z = 0; z < edge; ++z)
            for (int y = 0; y < edge; ++y) {
                uint8_t* row = block.GetScanLinePtr(y, z);
                for (int x = 0; x < edge; ++x) {
                    const glm::vec3 v = (origin + glm::vec3(x, y, z) + 0.5f) * step;
                    const float value = 1.0f - glm::length(v - m_centre) / 16.0f;
                    row[x] = static_cast<uint8_t>(std::lround(255.0f * std::clamp(value, 0.0f, 1.0f)));
                }
            }
        return block;
    }

private:
    glm::vec3 m_centre;
};

} // namespace

// Blocks are separate textures without shared voxels, so samples and
// gradients at a block's faces only see that block's own voxels. The iso
// surface and its shading must still run on across the joins: the ball,
// off-centre so that the joins cut its lit front, looks the same split into
// eight blocks as drawn from one.
TEST_F(RenderPassTest, TheIsoSurfaceRunsOnAcrossBlockJoins)
{
    const glm::vec3 centre{20.5f, 19.5f, 16.0f};
    std::vector<uint8_t> pictures[2];
    for (const int height : {0, 1}) {
        m_schemes = std::make_unique<RenderSchemes>();
        m_schemes->SetCurrentRenderID(1);
        m_project = std::make_shared<BallProject>(height, 32 >> height, centre, m_folder / "ball.vxg");
        m_project->SetPointer(m_project);
        m_driver = std::make_unique<OctreeDriver>();
        m_driver->Init(ProjectIO::Project(m_project), &m_transformation, m_schemes.get(), m_renderer.get(), &m_core,
                       false);
        m_driver->SetUseHeadClipping(false);
        m_driver->SetUseViewerPosition(true);
        m_driver->SetViewerPosition(kEye);
        m_driver->SetLodCamera(m_camera);
        m_driver->SetLodFactor(1000.0f);
        for (int i = 0; i <= height + 1; ++i)
            m_driver->Update();
        pictures[height] = Draw();
        ASSERT_EQ(m_driver->GetDrawList().size(), height == 0 ? 1u : 8u);
    }
    // The rim, where rays graze the surface, is left out: there a pixel is
    // as much about sampling luck as about shading.
    const auto inside = [&](int x, int y) {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                if (Alpha(pictures[0], x + dx, y + dy) < 255)
                    return false;
        return true;
    };
    int worst = 0, worstX = 0, worstY = 0, compared = 0;
    for (int y = 2; y < kSize - 2; ++y)
        for (int x = 2; x < kSize - 2; ++x) {
            if (!inside(x, y))
                continue;
            ++compared;
            const size_t at = (static_cast<size_t>(y) * kSize + x) * 4;
            const int d = std::abs(pictures[1][at] - pictures[0][at]);
            if (d > worst)
                worst = d, worstX = x, worstY = y;
        }
    EXPECT_GT(compared, 500);
    // A slope flattened at the faces shows as jumps of about 50 levels along
    // the joins; the jitter and the 8-bit data leave about 20.
    EXPECT_LE(worst, 32) << "at pixel " << worstX << "," << worstY;
}
