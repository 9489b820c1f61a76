// SWCManager::Update: what a drawing job puts into a glow renderer, read
// back through the renderer's own lists.
#include "SkeletonTestSupport.h"

#include "skeletons/SkeletonHost.h"

#include "render/GeometryRenderer.h"

#include "foundation/Palette.h"

#include "support/GlmExpect.h"

#include <glm/gtc/matrix_transform.hpp>

#include <future>
#include <random>

using namespace SkeletonTest;

namespace {

class FixedScene : public ISkeletonScene {
public:
    explicit FixedScene(float scale, std::vector<glm::vec4> planes = {}, int count = 0)
        : m_scale(scale), m_planes(std::move(planes)), m_count(count)
    {
    }
    float GetScaleFactor() const override { return m_scale; }
    const std::vector<glm::vec4>& GetCutPlanes() const override { return m_planes; }
    int GetCutPlaneCount() const override { return m_count; }

private:
    float m_scale;
    std::vector<glm::vec4> m_planes;
    int m_count;
};

// The drawing settings for one test, all off afterwards.
class ScopedDrawSettings {
public:
    ScopedDrawSettings(bool componentColoring, bool cutSWC)
    {
        ConfigManager::SetBoolVariable("componentColoring", componentColoring);
        ConfigManager::SetBoolVariable("cutSWC", cutSWC);
    }
    ~ScopedDrawSettings()
    {
        ConfigManager::SetBoolVariable("componentColoring", false);
        ConfigManager::SetBoolVariable("cutSWC", false);
    }
};

// Holds the skeleton lock the way an edit does.
class LockableSkeleton : public SWCManager {
public:
    using SWCManager::SWCManager;
    std::unique_lock<std::mutex> Hold() { return TryLockSkeleton(); }
};

int64_t Insert(SWCManager& manager, glm::vec3 position, float radius, int32_t type)
{
    return manager.InsertPoint(position, radius, type);
}

glm::ivec4 Colour(const GlowVertex& v)
{
    return glm::ivec4(v.r, v.g, v.b, v.a);
}

glm::vec3 Position(const GlowVertex& v)
{
    return glm::vec3(v.x, v.y, v.z);
}

std::vector<GlowVertex> Picked(const GeometryRenderer& renderer, const std::vector<int32_t>& indices)
{
    std::vector<GlowVertex> picked;
    for (int32_t index : indices)
        picked.push_back(renderer.GetVertices().at(static_cast<size_t>(index)));
    return picked;
}

} // namespace

// Cylinders run from the parent end to the child end of each edge, spheres
// follow in list order; both sit at transform x position with size radius x s,
// s the project scale times the transform's size factor.
TEST(SWCDrawTest, AChainIsOneCylinderPerEdgeAndOneSpherePerVertexInTheTransformsFrame)
{
    ScopedDrawSettings settings(false, false);
    SWCManager manager;
    const glm::mat4 transform = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f)) *
                                glm::scale(glm::mat4(1.0f), glm::vec3(2.0f));
    manager.SetTransform(transform);
    // Project-space positions; stored as transform^-1 x p.
    const int64_t a = Insert(manager, {1.0f, 2.0f, 3.0f}, 0.5f, 1);
    const int64_t b = Insert(manager, {5.0f, 2.0f, 3.0f}, 1.0f, 2);
    const int64_t c = Insert(manager, {5.0f, 6.0f, 3.0f}, 1.5f, 3);
    manager.InsertEdge(b, a);
    manager.InsertEdge(c, b);

    GeometryRenderer renderer(10);
    const FixedScene scene(0.25f);
    manager.Update(&renderer, &scene, 0.016f);

    const float s = 0.25f * 2.0f; // the project scale times the transform's factor
    const std::vector<GlowVertex> cylinders = Picked(renderer, renderer.GetSWCCylinderIndices());
    ASSERT_EQ(cylinders.size(), 4u);
    // Each edge draws its parent end first, then its child end.
    const glm::vec3 expectedCylinders[] = {{1, 2, 3}, {5, 2, 3}, {5, 2, 3}, {5, 6, 3}};
    const float expectedCylinderSizes[] = {0.5f, 1.0f, 1.0f, 1.5f};
    const int expectedCylinderTypes[] = {1, 2, 2, 3};
    for (size_t i = 0; i < cylinders.size(); ++i) {
        SCOPED_TRACE(i);
        LumivoxTest::ExpectVecNear(Position(cylinders[i]), expectedCylinders[i], 1e-5f);
        EXPECT_FLOAT_EQ(cylinders[i].size, expectedCylinderSizes[i] * s);
        EXPECT_EQ(Colour(cylinders[i]), GetPaletteColorIntRGBA(expectedCylinderTypes[i]));
    }

    const std::vector<GlowVertex> spheres = Picked(renderer, renderer.GetSphereIndices());
    ASSERT_EQ(spheres.size(), 3u);
    LumivoxTest::ExpectVecNear(Position(spheres[0]), glm::vec3(1, 2, 3), 1e-5f);
    LumivoxTest::ExpectVecNear(Position(spheres[2]), glm::vec3(5, 6, 3), 1e-5f);
    EXPECT_FLOAT_EQ(spheres[1].size, 1.0f * s);
    EXPECT_EQ(Colour(spheres[2]), GetPaletteColorIntRGBA(3));
    EXPECT_TRUE(renderer.GetPointIndices().empty());

    // The skeleton survives the project's per-frame clear.
    renderer.Clear(true);
    EXPECT_EQ(renderer.GetSphereIndices().size(), 3u);
    EXPECT_EQ(renderer.GetSWCCylinderIndices().size(), 4u);
}

TEST(SWCDrawTest, WhatIsDrawnAndWhatIsNot)
{
    ScopedDrawSettings settings(false, false);
    struct Row {
        const char* name;
        int vertices;      // a chain of this many
        bool show;
        size_t spheres;    // expected
        size_t cylinders;  // expected indices
    };
    const Row rows[] = {
        {"hidden", 3, false, 0, 0},
        {"empty", 0, true, 0, 0},
        {"one vertex and no edge", 1, true, 1, 0},
        {"two vertices", 2, true, 2, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SWCManager manager;
        for (int i = 0; i < row.vertices; ++i) {
            const int64_t id = Insert(manager, glm::vec3(static_cast<float>(i), 0.0f, 0.0f), 1.0f, 0);
            if (i > 0)
                manager.InsertEdge(id, id - 1);
        }
        manager.SetShowSWC(row.show);
        GeometryRenderer renderer(10);
        manager.Update(&renderer, nullptr, 0.0f);
        EXPECT_EQ(renderer.GetSphereIndices().size(), row.spheres);
        EXPECT_EQ(renderer.GetSWCCylinderIndices().size(), row.cylinders);
        EXPECT_EQ(renderer.GetVertices().size(), row.spheres + row.cylinders);
    }
}

TEST(SWCDrawTest, ComponentColouringUsesTheComponentAndPaletteEntryZeroForAnUnjoinedVertex)
{
    ScopedDrawSettings settings(true, false);
    SWCManager manager;
    const int64_t a = Insert(manager, {0, 0, 0}, 1.0f, 7);
    manager.InsertEdge(Insert(manager, {1, 0, 0}, 1.0f, 7), a);
    const int64_t c = Insert(manager, {5, 0, 0}, 1.0f, 7);
    manager.InsertEdge(Insert(manager, {6, 0, 0}, 1.0f, 7), c);
    Insert(manager, {9, 0, 0}, 1.0f, 7); // not joined yet: no component
    const auto components = manager.GetComponentOfVertex();
    ASSERT_EQ(components.size(), 4u);
    ASSERT_NE(components.at(a), components.at(c));

    GeometryRenderer renderer(10);
    manager.Update(&renderer, nullptr, 0.0f);
    EXPECT_TRUE(manager.GetComponentColoring());
    const std::vector<GlowVertex> spheres = Picked(renderer, renderer.GetSphereIndices());
    ASSERT_EQ(spheres.size(), 5u);
    EXPECT_EQ(Colour(spheres[0]), GetPaletteColorIntRGBA(static_cast<int32_t>(components.at(a) % 255)));
    EXPECT_EQ(Colour(spheres[2]), GetPaletteColorIntRGBA(static_cast<int32_t>(components.at(c) % 255)));
    EXPECT_EQ(Colour(spheres[4]), GetPaletteColorIntRGBA(0));
}

// A skeleton filled in slices on the task pool's workers leaves the bytes
// the job's thread alone leaves, in either colouring, under a transform and
// with Sholl spheres.
TEST(SWCDrawTest, ASlicedFillDrawsWhatTheJobsThreadAloneDraws)
{
    SWCManager manager;
    manager.SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(4.0f, -2.0f, 1.0f)) *
                         glm::scale(glm::mat4(1.0f), glm::vec3(1.5f)));
    std::mt19937 random(82);
    std::uniform_real_distribution<float> coordinate(0.0f, 100.0f);
    std::vector<int64_t> ids;
    for (int i = 0; i < 3000; ++i) {
        glm::vec3 p(coordinate(random), coordinate(random), coordinate(random));
        ids.push_back(Insert(manager, p, 0.5f + float(i % 5), static_cast<int32_t>(random() % 9)));
        // Some vertices stay unjoined, so that there are many components.
        if (i > 0 && random() % 10 != 0)
            manager.InsertEdge(ids.back(), ids[random() % (ids.size() - 1)]);
    }
    manager.SetShollOrigin(ids[0]);
    manager.SetShollRadius(20.0f);
    ASSERT_GT(manager.GetShollCount(), 0);
    const FixedScene scene(0.75f);
    const auto bytes = [](const GeometryRenderer& renderer) {
        const std::vector<GlowVertex>& v = renderer.GetVertices();
        const auto* first = reinterpret_cast<const unsigned char*>(v.data());
        return std::vector<unsigned char>(first, first + v.size() * sizeof(GlowVertex));
    };
    for (const bool byComponent : {false, true}) {
        SCOPED_TRACE(byComponent ? "by component" : "by type");
        ScopedDrawSettings settings(byComponent, false);
        GeometryRenderer alone(10), sliced(10);
        manager.SetDrawSlicing(0, 1);
        manager.Update(&alone, &scene, 0.0f);
        manager.SetDrawSlicing(3, 1);
        manager.Update(&sliced, &scene, 0.0f);
        ASSERT_EQ(alone.GetSphereIndices().size(), 3000u);
        ASSERT_EQ(alone.GetPointIndices().size(), static_cast<size_t>(manager.GetShollCount()));
        EXPECT_EQ(bytes(sliced), bytes(alone));
        EXPECT_EQ(sliced.GetSphereIndices(), alone.GetSphereIndices());
        EXPECT_EQ(sliced.GetSWCCylinderIndices(), alone.GetSWCCylinderIndices());
        EXPECT_EQ(sliced.GetPointIndices(), alone.GetPointIndices());
        EXPECT_EQ(sliced.GetCommitCursor(), alone.GetCommitCursor());
    }
}

TEST(SWCDrawTest, TheShollSpheresComeLargestFirstAtTheOriginWithAlpha25)
{
    ScopedDrawSettings settings(false, false);
    SWCManager manager;
    const int64_t origin = Insert(manager, {2, 0, 0}, 1.0f, 0);
    manager.InsertEdge(Insert(manager, {27, 0, 0}, 1.0f, 0), origin);
    manager.SetShollOrigin(origin);
    manager.SetShollRadius(10.0f);
    ASSERT_EQ(manager.GetShollCount(), 3);

    GeometryRenderer renderer(10);
    const FixedScene scene(0.5f);
    manager.Update(&renderer, &scene, 0.0f);
    const std::vector<GlowVertex> points = Picked(renderer, renderer.GetPointIndices());
    ASSERT_EQ(points.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const int n = 3 - i;
        EXPECT_FLOAT_EQ(points[i].size, 0.5f * 10.0f * static_cast<float>(n)) << n;
        EXPECT_EQ(Colour(points[i]), glm::ivec4(GetPaletteColorInt(n), 25)) << n;
        LumivoxTest::ExpectVecNear(Position(points[i]), glm::vec3(2, 0, 0), 1e-6f);
    }
    // The spheres are not kept by the per-frame clear; the skeleton is.
    renderer.Clear(true);
    EXPECT_TRUE(renderer.GetPointIndices().empty());
    EXPECT_EQ(renderer.GetSphereIndices().size(), 2u);
}

TEST(SWCDrawTest, CutSWCClipsWithTheScenesCutPlanes)
{
    SWCManager manager;
    Insert(manager, {0, 0, 0}, 1.0f, 0);
    std::vector<glm::vec4> planes(10, glm::vec4(0.0f));
    planes[0] = glm::vec4(1, 0, 0, -0.5f);
    planes[1] = glm::vec4(0, 1, 0, 0.25f);
    const FixedScene scene(1.0f, planes, 2);
    for (const bool cut : {true, false}) {
        SCOPED_TRACE(cut);
        ScopedDrawSettings settings(false, cut);
        GeometryRenderer renderer(10);
        renderer.SetClipPlanes(planes, 1); // an earlier frame's
        manager.Update(&renderer, &scene, 0.0f);
        EXPECT_EQ(renderer.GetClipPlaneCount(), cut ? 2 : 0);
        if (cut) {
            EXPECT_EQ(renderer.GetClipPlanes()[1], planes[1]);
        }
    }
}

TEST(SWCDrawTest, AJobWhileAnEditHoldsTheLockAddsNothingAndDoesNotWait)
{
    ScopedDrawSettings settings(false, false);
    LockableSkeleton manager;
    manager.InsertEdge(Insert(manager, {1, 0, 0}, 1.0f, 0), Insert(manager, {0, 0, 0}, 1.0f, 0));
    GeometryRenderer renderer(10);
    manager.Update(&renderer, nullptr, 0.0f); // an earlier frame's build
    renderer.Clear(false);                    // as the project does before a job
    {
        std::unique_lock<std::mutex> edit = manager.Hold();
        ASSERT_TRUE(edit.owns_lock());
        // On another thread, as the pool runs it; it must return while the
        // lock is still held.
        auto job = std::async(std::launch::async, [&] { manager.Update(&renderer, nullptr, 0.0f); });
        ASSERT_EQ(job.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_TRUE(renderer.GetVertices().empty());
    }
    // Frames that keep the persistent part bring back nothing of the
    // earlier build.
    renderer.Clear(true);
    EXPECT_TRUE(renderer.GetVertices().empty());
    EXPECT_TRUE(renderer.GetSphereIndices().empty());
    manager.Update(&renderer, nullptr, 0.0f);
    EXPECT_EQ(renderer.GetSphereIndices().size(), 2u);
}

TEST_F(SkeletonDatabase, ProofreadingDrawsNodesLargeAndTheRestByVisit)
{
    ScopedDrawSettings settings(false, false);
    PutChain(0, 4); // nodes: the root 0 and the leaf 3
    SWCManager manager(true);
    manager.InjectDB(m_db);
    GeometryRenderer renderer(10);
    manager.Update(&renderer, nullptr, 0.0f);

    const std::vector<GlowVertex> spheres = Picked(renderer, renderer.GetSphereIndices());
    const bool leafReady = manager.IsReady(3);
    ASSERT_EQ(spheres.size(), leafReady ? 4u : 3u);
    EXPECT_EQ(Colour(spheres[0]), glm::ivec4(90, 90, 90, 255)); // the visited root
    EXPECT_FLOAT_EQ(spheres[0].size, 2.0f);
    EXPECT_EQ(Colour(spheres[1]), glm::ivec4(160, 93, 27, 255)); // not visited
    EXPECT_FLOAT_EQ(spheres[1].size, 1.0f);
    if (leafReady) {
        EXPECT_EQ(Colour(spheres[3]), glm::ivec4(90, 20, 255, 255));
    }
    // Cylinder ends take the vertex colours: the first edge runs from
    // vertex 0 to vertex 1, which is not visited.
    const std::vector<GlowVertex> ends = Picked(renderer, renderer.GetSWCCylinderIndices());
    ASSERT_EQ(ends.size(), 6u);
    EXPECT_EQ(ends[1].x, 1.0f);
    EXPECT_EQ(Colour(ends[1]), glm::ivec4(160, 93, 27, 255));
    EXPECT_FLOAT_EQ(ends[1].size, 1.0f);
}
