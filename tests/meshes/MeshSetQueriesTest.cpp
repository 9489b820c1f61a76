// The mesh set's per-frame update and spatial queries, on small meshes
// built in place (no GL).
#include "meshes/MeshSet.h"
#include "meshes/SurfaceMesh.h"

#include "MeshTestSupport.h"

#include "render/GeometryRenderer.h"

#include <glm/gtc/matrix_transform.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>

namespace MeshSetQueriesTests {

using LumivoxTest::MakeNewMesh;
using LumivoxTest::RecordingMeshCore;

constexpr float kMiss = std::numeric_limits<float>::max();

class MeshSetQueriesTest : public ::testing::Test {
protected:
    // A mesh without geometry whose box is the unit cube around `centre`.
    std::shared_ptr<SurfaceMesh> AddBox(const std::string& name, const glm::vec3& centre, float opacity)
    {
        auto mesh = std::make_shared<SurfaceMesh>(name);
        mesh->SetBoundingBox(centre - glm::vec3(0.5f), centre + glm::vec3(0.5f));
        mesh->SetOpacity(opacity);
        m_set.AddMesh(mesh);
        return mesh;
    }
    // The unit tetrahedron at (offset, 0, 0), opaque, with its collision model.
    std::shared_ptr<SurfaceMesh> AddTetrahedron(const std::string& name, float offset)
    {
        auto mesh = MakeNewMesh(name, offset);
        mesh->SetOpacity(1.0f);
        m_set.AddMesh(mesh);
        return mesh;
    }
    std::vector<std::string> Order() const
    {
        std::vector<std::string> names;
        for (const auto& mesh : m_set.CopyMeshOrder())
            names.push_back(mesh->GetName());
        return names;
    }

    RecordingMeshCore m_core;
    MeshSet m_set{&m_core, false};
};

TEST_F(MeshSetQueriesTest, UpdateSortsOpaqueFarToNearThenTheOthersByTheirBoxes)
{
    const struct {
        const char* name;
        float x;
        float opacity;
    } meshes[] = {
        {"glassNear", 2.0f, 0.5f}, {"opaqueNear", 1.0f, 1.0f}, {"glassFar", 8.0f, 0.3f},
        {"opaqueFar", 6.0f, 1.0f}, {"hidden", 4.0f, 0.0f},
    };
    for (const auto& m : meshes)
        AddBox(m.name, glm::vec3(m.x, 0.0f, 0.0f), m.opacity);
    m_set.ResetPendingCount();
    m_set.Update(nullptr, glm::vec3(0.0f), 0.0f);
    // The opaque ones first whatever their distance; a mesh of opacity 0
    // takes its place among the transparent ones by its box.
    EXPECT_EQ(Order(), (std::vector<std::string>{"opaqueFar", "opaqueNear", "glassFar", "hidden", "glassNear"}));

    // The viewer moves to the other side: the order follows.
    m_set.Update(nullptr, glm::vec3(10.0f, 0.0f, 0.0f), 0.0f);
    EXPECT_EQ(Order(), (std::vector<std::string>{"opaqueNear", "opaqueFar", "glassNear", "hidden", "glassFar"}));
}

// Meshes of opacity 0 sort by their boxes with the transparent ones. Were
// two of them merely unordered against each other, the relation would be no
// strict weak order: here a sort would stop at the near one and leave the
// far one to be drawn last, over the nearer transparent mesh.
TEST_F(MeshSetQueriesTest, MeshesOfOpacityZeroSortByTheirBoxesAmongTheTransparentOnes)
{
    const auto near = AddBox("clearNear", glm::vec3(1.0f, 0.0f, 0.0f), 0.0f);
    const auto middle = AddBox("glass", glm::vec3(5.0f, 0.0f, 0.0f), 0.5f);
    const auto far = AddBox("clearFar", glm::vec3(9.0f, 0.0f, 0.0f), 0.0f);
    m_set.ResetPendingCount();
    m_set.Update(nullptr, glm::vec3(0.0f), 0.0f);
    EXPECT_EQ(Order(), (std::vector<std::string>{"clearFar", "glass", "clearNear"}));
    // Transitive: far before glass before near, so far before near.
    EXPECT_TRUE(MeshSet::DrawOrderLess(*far, *middle));
    EXPECT_TRUE(MeshSet::DrawOrderLess(*middle, *near));
    EXPECT_TRUE(MeshSet::DrawOrderLess(*far, *near));
    EXPECT_FALSE(MeshSet::DrawOrderLess(*near, *far));
}

// The update re-sorts last frame's order: a small step of the viewer and a
// jump to the other side (far more moves than a step) both end in draw
// order, with every mesh still there once.
TEST_F(MeshSetQueriesTest, StepsAndJumpsOfTheViewerEndInDrawOrder)
{
    constexpr int kCount = 120;
    for (int i = 0; i < kCount; ++i)
        AddBox("m" + std::to_string(i), glm::vec3(static_cast<float>((i * 37) % kCount), 0.0f, 0.0f),
               i % 4 == 0 ? 0.5f : (i % 4 == 1 ? 0.0f : 1.0f));
    m_set.ResetPendingCount();
    for (const float x : {-1.0f, 3.0f, 60.5f, 200.0f, -50.0f}) {
        SCOPED_TRACE(x);
        m_set.Update(nullptr, glm::vec3(x, 0.5f, 0.0f), 0.0f);
        const auto order = m_set.CopyMeshOrder();
        ASSERT_EQ(order.size(), static_cast<size_t>(kCount));
        std::set<std::string> names;
        for (size_t i = 0; i < order.size(); ++i) {
            names.insert(order[i]->GetName());
            if (i > 0)
                EXPECT_FALSE(MeshSet::DrawOrderLess(*order[i], *order[i - 1])) << i;
        }
        EXPECT_EQ(names.size(), static_cast<size_t>(kCount));
    }
}

TEST_F(MeshSetQueriesTest, TheUnsavedMeshesAtTheBackKeepTheirPlaces)
{
    AddBox("near", glm::vec3(1.0f, 0.0f, 0.0f), 1.0f);
    AddBox("far", glm::vec3(9.0f, 0.0f, 0.0f), 1.0f);
    AddBox("newNear", glm::vec3(2.0f, 0.0f, 0.0f), 1.0f);
    AddBox("newFar", glm::vec3(8.0f, 0.0f, 0.0f), 1.0f);
    m_set.ResetPendingCount();
    m_set.AddMeshByName("newNear", true);
    m_set.AddMeshByName("newFar", true);
    ASSERT_EQ(m_set.GetPendingCount(), 2u);
    m_set.Update(nullptr, glm::vec3(0.0f), 0.0f);
    EXPECT_EQ(Order(), (std::vector<std::string>{"far", "near", "newNear", "newFar"}));

    // A count above the list (meshes were removed under it) is recounted
    // from the flags: one flagged mesh at the back, the rest sorted.
    MeshSet set(&m_core, false);
    for (const auto& [name, x] : {std::make_pair("near", 1.0f), std::make_pair("far", 9.0f),
                                  std::make_pair("newFarthest", 20.0f)}) {
        auto mesh = std::make_shared<SurfaceMesh>(name);
        mesh->SetBoundingBox(glm::vec3(x - 0.5f, -0.5f, -0.5f), glm::vec3(x + 0.5f, 0.5f, 0.5f));
        mesh->SetOpacity(1.0f);
        mesh->SetPending(std::string(name) == "newFarthest");
        set.AddMesh(mesh);
    }
    for (int i = 0; i < 5; ++i)
        set.AddMeshByName("gone", true);
    set.Update(nullptr, glm::vec3(0.0f), 0.0f);
    EXPECT_EQ(set.GetPendingCount(), 1u);
    std::vector<std::string> names;
    for (const auto& mesh : set.CopyMeshOrder())
        names.push_back(mesh->GetName());
    EXPECT_EQ(names, (std::vector<std::string>{"far", "near", "newFarthest"}));
}

TEST_F(MeshSetQueriesTest, WhileDrivenEveryMeshTakesTheSharedTransform)
{
    const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f));
    const glm::mat4 own = glm::scale(glm::mat4(1.0f), glm::vec3(2.0f));
    auto named = AddBox("named", glm::vec3(0.0f), 1.0f);
    auto unnamed = AddBox("unnamed", glm::vec3(0.0f), 1.0f);
    unnamed->SetTransform(own);
    m_core.worldMeshTransforms["named"] = moved;

    m_set.Update(nullptr, glm::vec3(0.0f), 0.0f);
    EXPECT_EQ(named->GetTransform(), glm::mat4(1.0f)) << "not driven: the own transforms stay";
    EXPECT_EQ(unnamed->GetTransform(), own);

    m_core.driven = true;
    m_set.Update(nullptr, glm::vec3(0.0f), 0.0f);
    EXPECT_EQ(named->GetTransform(), moved);
    EXPECT_EQ(unnamed->GetTransform(), glm::mat4(1.0f)) << "a name the state lacks is the identity";
}

TEST_F(MeshSetQueriesTest, ReviewTimeCountsWhileTheCurrentTagIsIsolated)
{
    auto tag = std::make_shared<MeshTag>();
    m_set.SetCurrentMesh(tag);
    m_set.Update(nullptr, glm::vec3(0.0f), 0.5f);
    EXPECT_EQ(tag->reviewTime, 0.0f) << "not isolating";

    MeshManager manager;
    m_core.mainManager = &manager; // isolation needs a main project
    m_set.SetIsolateCurrent(true);
    m_set.SetCurrentMesh(tag);
    m_set.Update(nullptr, glm::vec3(0.0f), 0.5f);
    m_set.Update(nullptr, glm::vec3(0.0f), 0.25f);
    EXPECT_FLOAT_EQ(tag->reviewTime, 0.75f);
}

TEST_F(MeshSetQueriesTest, AwaitedMeshesAreDrawnAsBoxesInMeshSetSpace)
{
    GeometryRenderer renderer(10);
    m_set.SetBaseTransform(glm::translate(glm::mat4(1.0f), glm::vec3(10.0f, 0.0f, 0.0f)));
    m_set.AddPendingBox("a", {glm::vec3(0.0f), glm::vec3(1.0f)});
    m_set.AddPendingName("a");        // awaited twice: drawn twice
    m_set.AddPendingName("noBox");    // nothing to draw
    m_set.Update(&renderer, glm::vec3(0.0f), 0.0f);

    const std::vector<GlowVertex>& vertices = renderer.GetVertices();
    ASSERT_FALSE(vertices.empty());
    ASSERT_EQ(vertices.size() % 2, 0u);
    glm::vec3 lo(1e9f), hi(-1e9f);
    for (const GlowVertex& v : vertices) {
        EXPECT_FLOAT_EQ(v.size, 0.002f);
        EXPECT_EQ(glm::ivec4(v.r, v.g, v.b, v.a), glm::ivec4(158, 43, 17, 255));
        lo = glm::min(lo, glm::vec3(v.x, v.y, v.z));
        hi = glm::max(hi, glm::vec3(v.x, v.y, v.z));
    }
    EXPECT_EQ(lo, glm::vec3(10.0f, 0.0f, 0.0f)) << "placed by U x B";
    EXPECT_EQ(hi, glm::vec3(11.0f, 1.0f, 1.0f));

    GeometryRenderer once(10);
    MeshSet single(&m_core, false);
    single.AddPendingBox("a", {glm::vec3(0.0f), glm::vec3(1.0f)});
    single.Update(&once, glm::vec3(0.0f), 0.0f);
    EXPECT_EQ(vertices.size(), 2 * once.GetVertices().size());

    // Once the meshes arrived, no box.
    GeometryRenderer after(10);
    m_set.AddMeshByName("a", false);
    m_set.AddMeshByName("noBox", false);
    m_set.Update(&after, glm::vec3(0.0f), 0.0f);
    EXPECT_TRUE(after.GetVertices().empty());
}

TEST_F(MeshSetQueriesTest, CutPlanesAreStoredInMeshSetSpace)
{
    const glm::vec3 n = glm::normalize(glm::vec3(1.0f, 2.0f, 2.0f));
    const float d = -3.0f;
    const struct {
        const char* name;
        glm::mat4 user;
        glm::mat4 base;
        glm::vec4 point;
        glm::vec4 direction;
    } cases[] = {
        {"identity", glm::mat4(1.0f), glm::mat4(1.0f), glm::vec4(-d * n, 1.0f), glm::vec4(n, 0.0f)},
        // Mesh-set space is shifted by -t: the point moves, the direction not.
        {"shift", glm::mat4(1.0f), glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f)),
         glm::vec4(-d * n - glm::vec3(1.0f, 2.0f, 3.0f), 1.0f), glm::vec4(n, 0.0f)},
        // Scaled by 1/(2, 1, 1) into mesh-set space: the direction is renormalised.
        {"stretch", glm::scale(glm::mat4(1.0f), glm::vec3(2.0f, 1.0f, 1.0f)), glm::mat4(1.0f),
         glm::vec4(-d * n * glm::vec3(0.5f, 1.0f, 1.0f), 1.0f),
         glm::vec4(glm::normalize(n * glm::vec3(0.5f, 1.0f, 1.0f)), 0.0f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MeshSet set(&m_core, false);
        set.SetBaseTransform(c.base);
        set.SetTransform(c.user);
        set.SetCutPlane(glm::vec4(n, d), 4);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(set.GetPlanePoints()[4][i], c.point[i], 1e-5f) << i;
            EXPECT_NEAR(set.GetPlaneDirections()[4][i], c.direction[i], 1e-5f) << i;
        }
        EXPECT_EQ(set.GetCutPlanes()[4], glm::vec4(n, d));
        // A later change of U leaves the stored plane alone.
        set.SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(7.0f)));
        EXPECT_NEAR(set.GetPlanePoints()[4].x, c.point.x, 1e-5f);
    }
    m_set.SetCutPlane(glm::vec4(1.0f, 0.0f, 0.0f, 0.0f), 10); // no such slot: ignored
    EXPECT_EQ(m_set.GetPlanePoints().size(), 10u);
}

// Two tetrahedra, "low" at the origin and "top" lifted by its own transform
// to z = 2, hit by a ray straight down through (0.2, 0.2): top's slanted
// face at z = 2.6, low's at z = 0.6.
TEST_F(MeshSetQueriesTest, PickingFindsTheNearestVisibleKeptHit)
{
    const auto low = AddTetrahedron("low", 0.0f);
    const auto top = AddTetrahedron("top", 0.0f);
    top->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, 2.0f)));
    const glm::vec3 down(0.0f, 0.0f, -1.0f);
    const glm::vec3 above(0.2f, 0.2f, 10.0f);

    enum Change { None, TopClear, TopOutside, CutTop, CutInactive, IsolateLow, Placed, Miss };
    const struct {
        const char* name;
        Change change;
        const char* hit;
        float distance;
    } cases[] = {
        {"nearest", None, "top", 7.4f},
        {"opacity 0 is skipped", TopClear, "low", 9.4f},
        {"outside the region is skipped", TopOutside, "low", 9.4f},
        {"a cut-away hit does not count", CutTop, "low", 9.4f},
        {"an inactive plane cuts nothing", CutInactive, "top", 7.4f},
        {"isolation keeps the current tag's meshes", IsolateLow, "low", 9.4f},
        // P scales by 2: the ray parameter is the world one.
        {"placement", Placed, "top", 20.0f - 5.2f},
        {"miss", Miss, nullptr, kMiss},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MeshSet set(&m_core, false);
        set.AddMesh(low);
        set.AddMesh(top);
        top->SetOpacity(c.change == TopClear ? 0.0f : 1.0f);
        top->SetIsInRoi(c.change != TopOutside);
        m_core.placement = c.change == Placed ? glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)) : glm::mat4(1.0f);
        // Keeps z <= 1.5 of mesh-set space.
        set.SetCutPlane(glm::vec4(0.0f, 0.0f, -1.0f, 1.5f), 0);
        set.SetCutPlaneCount(c.change == CutTop ? 1 : 0);
        auto tag = std::make_shared<MeshTag>();
        low->SetTagRecords({tag});
        if (c.change == IsolateLow) {
            MeshManager manager;
            m_core.mainManager = &manager;
            set.SetIsolateCurrent(true);
            m_core.mainManager = nullptr;
            set.SetCurrentMesh(tag);
        }
        glm::vec3 origin = c.change == Placed ? above * 2.0f : above;
        if (c.change == Miss)
            origin.x = 5.0f;
        const MeshSet::MeshPick pick = set.PickMesh(origin, down);
        EXPECT_NEAR(pick.distance, c.distance, 1e-4f);
        if (c.hit)
            EXPECT_EQ(pick.mesh ? pick.mesh->GetName() : "none", c.hit);
        else
            EXPECT_EQ(pick.mesh, nullptr);
    }
    m_core.placement = glm::mat4(1.0f);
}

TEST_F(MeshSetQueriesTest, TheRoiBoxMarksTheMeshesItMisses)
{
    const auto first = AddTetrahedron("first", 0.0f);   // x 0 to 1
    const auto second = AddTetrahedron("second", 5.0f); // x 5 to 6
    const glm::vec3 lo(-1.0f), hi(2.0f);
    const glm::mat4 shiftBack = glm::translate(glm::mat4(1.0f), glm::vec3(-5.0f, 0.0f, 0.0f));
    const struct {
        const char* name;
        glm::vec3 min;
        glm::vec3 max;
        bool shown;
        glm::mat4 base;
        bool firstIn;
        bool secondIn;
    } cases[] = {
        {"shown", lo, hi, true, glm::mat4(1.0f), true, false},
        {"corners swapped", hi, lo, true, glm::mat4(1.0f), true, false},
        // Project space (-1 .. 2) is (4 .. 7) of mesh-set space.
        {"in mesh-set space", lo, hi, true, shiftBack, false, true},
        {"all zero", glm::vec3(0.0f), glm::vec3(0.0f), true, glm::mat4(1.0f), true, true},
        // A hidden region of interest limits nothing.
        {"hidden", lo, hi, false, glm::mat4(1.0f), true, true},
        {"hidden away from both", glm::vec3(20.0f), glm::vec3(21.0f), false, glm::mat4(1.0f), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        first->SetIsInRoi(false);
        second->SetIsInRoi(false);
        m_set.SetBaseTransform(c.base);
        m_set.FitRoiBox(c.min, c.max, c.shown);
        EXPECT_EQ(first->GetIsInRoi(), c.firstIn);
        EXPECT_EQ(second->GetIsInRoi(), c.secondIn);
    }
}

TEST_F(MeshSetQueriesTest, TheBoundingBoxHoldsTheOriginAndEveryTurnOfEachMesh)
{
    EXPECT_EQ(m_set.GetBoundingBox(), std::make_pair(glm::vec3(0.0f), glm::vec3(0.0f)));

    const auto mesh = AddBox("a", glm::vec3(3.0f), 1.0f); // half extent 0.5
    auto box = m_set.GetBoundingBox();
    EXPECT_EQ(box.first, glm::vec3(0.0f));
    EXPECT_NEAR(box.second.x, 3.0f + 1.733f * 0.5f, 1e-5f);

    // U scales by 2, T moves by (1, 0, 0) before it: centre (2 x 4, 6, 6).
    m_set.SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)));
    mesh->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 0.0f, 0.0f)));
    AddBox("b", glm::vec3(-4.0f, 0.0f, 0.0f), 0.0f);
    box = m_set.GetBoundingBox();
    EXPECT_NEAR(box.second.x, 8.0f + 1.733f, 1e-5f);
    EXPECT_NEAR(box.second.y, 6.0f + 1.733f, 1e-5f);
    EXPECT_NEAR(box.first.x, -8.0f - 1.733f, 1e-5f) << "every mesh counts, visible or not";
    EXPECT_NEAR(box.first.y, -1.733f, 1e-5f);
}

} // namespace MeshSetQueriesTests
