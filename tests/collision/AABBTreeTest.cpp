/*
 * Builds bounding-box trees over small generated meshes and compares them with slow, plainly
 * written reference code. A mesh goes through a builder into a source tree, which is then
 * flattened into four kinds of collision tree: with or without leaf nodes, with float or quantized
 * boxes. The helpers walk a flat tree and its source side by side, counting how often each
 * triangle is reached. Later tests refit moved vertices, walk with pruning, and check that
 * building straight from the triangles gives the same nodes as flattening. A source tree must be
 * complete, with one triangle per leaf, before it can be flattened.
 */
#include "collision/AABBOptimizedTree.h"
#include "collision/AABBTree.h"
#include "collision/AABBTreeBuilder.h"
#include "collision/MeshInterface.h"
#include "collision/TreeTestMeshes.h"

#include <gtest/gtest.h>

#include <glm/common.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

using namespace Collision;
using CollisionTest::MakeGrid;
using CollisionTest::MakeSoup;
using CollisionTest::TestMesh;

namespace {

// Same answers as the triangle builder, but a different type: the source tree
// then takes its generic build path through the builder's virtual operations.
class GenericTrianglesBuilder : public AABBTreeOfTrianglesBuilder {
public:
    using AABBTreeOfTrianglesBuilder::AABBTreeOfTrianglesBuilder;
};

// The builder type picks the build path, and the default limit of 1 asks for a complete tree. The
// builder is local and gone on return, so a caller that wants the count of invalid splits has to
// pass a pointer for it.
template <class Builder = AABBTreeOfTrianglesBuilder>
bool BuildSource(AABBTree& tree, const MeshInterface& mesh, uint32_t rules, uint32_t limit = 1,
                 uint32_t* invalidSplits = nullptr) {
    Builder builder(&mesh);
    builder.SetSettings(BuildSettings{limit, rules});
    // The count has to be set by hand: constructing the builder over a mesh is not enough, and a
    // count of 0 makes Build refuse.
    builder.SetNbPrimitives(mesh.GetNbTriangles());
    const bool ok = tree.Build(&builder);
    if (invalidSplits)
        *invalidSplits = builder.GetNbInvalidSplits();
    return ok;
}

// Starts from an inverted box, so the first vertex sets both corners. With a count of 0 the box
// stays inverted, with min at FLT_MAX and max at -FLT_MAX.
void BoxOfTriangles(const TestMesh& m, const uint32_t* list, uint32_t count, glm::vec3& min, glm::vec3& max) {
    min = glm::vec3(FLT_MAX);
    max = glm::vec3(-FLT_MAX);
    for (uint32_t i = 0; i < count; ++i)
        for (int k = 0; k < 3; ++k) {
            const glm::vec3 v = m.Vertex(list[i], k);
            min = glm::min(min, v);
            max = glm::max(max, v);
        }
}

// Multiplies by the rounded third instead of dividing by 3, the same form the exact comparison of
// GetPrimitiveCenter uses further down.
float Centroid(const TestMesh& m, uint32_t triangle, int axis) {
    return (m.Vertex(triangle, 0)[axis] + m.Vertex(triangle, 1)[axis] + m.Vertex(triangle, 2)[axis]) * 0.33333334f;
}

// Every node: its box is its triangles' box, its children split its slice in
// two non-empty parts. Returns the node count of the subtree.
uint32_t CheckSourceNode(const TestMesh& m, const AABBTreeNode* node, uint32_t limit) {
    glm::vec3 min, max;
    BoxOfTriangles(m, node->GetPrimitives(), node->GetNbPrimitives(), min, max);
    // Compared exactly, without a tolerance: the reference has to use the same min and max and the
    // same order of operations as the tree, or the last bit may differ.
    EXPECT_EQ(node->GetAABB().center, (max + min) * 0.5f);
    EXPECT_EQ(node->GetAABB().extents, (max - min) * 0.5f);
    if (node->IsLeaf()) {
        // Only a limit of 1 fixes the size of a leaf. For larger limits the leaf's triangle count
        // is left unchecked here, and callers compare the node totals instead.
        if (limit == 1) {
            EXPECT_EQ(node->GetNbPrimitives(), 1u);
        }
        return 1;
    }
    const AABBTreeNode* pos = node->GetPos();
    const AABBTreeNode* neg = node->GetNeg();
    // The two children lie next to each other in memory. Their triangles do too: the positive
    // child owns the front of the parent's slice and the negative child starts right where it
    // ends, so no index is copied per node.
    EXPECT_EQ(neg, pos + 1);
    EXPECT_EQ(pos->GetPrimitives(), node->GetPrimitives());
    EXPECT_EQ(neg->GetPrimitives(), node->GetPrimitives() + pos->GetNbPrimitives());
    EXPECT_GT(pos->GetNbPrimitives(), 0u);
    EXPECT_GT(neg->GetNbPrimitives(), 0u);
    EXPECT_EQ(pos->GetNbPrimitives() + neg->GetNbPrimitives(), node->GetNbPrimitives());
    return 1 + CheckSourceNode(m, pos, limit) + CheckSourceNode(m, neg, limit);
}

// After sorting, entry i must be i, so a lost triangle and a doubled one both show. Sorting works
// on a copy, as the nodes point into the tree's own index list.
void CheckPermutation(const AABBTree& tree, uint32_t count) {
    std::vector<uint32_t> seen(tree.GetIndices(), tree.GetIndices() + count);
    std::sort(seen.begin(), seen.end());
    for (uint32_t i = 0; i < count; ++i)
        ASSERT_EQ(seen[i], i);
}

// Stricter than comparing floats: 0.0 and -0.0 count as different. Two build paths pass only if
// they do the same arithmetic in the same order.
bool SameBits(const CollisionAABB& a, const CollisionAABB& b) {
    return std::memcmp(&a, &b, sizeof(CollisionAABB)) == 0;
}

void ExpectSameTree(const AABBTree& a, const AABBTree& b, const AABBTreeNode* na, const AABBTreeNode* nb) {
    ASSERT_TRUE(SameBits(na->GetAABB(), nb->GetAABB()));
    ASSERT_EQ(na->GetNbPrimitives(), nb->GetNbPrimitives());
    // Each tree has its own index array, so the pointers themselves cannot match. The offsets into
    // the arrays can, and they show that both nodes cover the same slice.
    ASSERT_EQ(na->GetPrimitives() - a.GetIndices(), nb->GetPrimitives() - b.GetIndices());
    ASSERT_EQ(na->IsLeaf(), nb->IsLeaf());
    if (!na->IsLeaf()) {
        ExpectSameTree(a, b, na->GetPos(), nb->GetPos());
        ExpectSameTree(a, b, na->GetNeg(), nb->GetNeg());
    }
}

// The split of the root: the triangles of the positive child.
std::set<uint32_t> RootPositives(const AABBTree& tree) {
    // Needs a root that was split. The result is a set because the order of triangles inside a
    // child does not matter to the tests that ask for it.
    const AABBTreeNode* pos = tree.GetPos();
    return std::set<uint32_t>(pos->GetPrimitives(), pos->GetPrimitives() + pos->GetNbPrimitives());
}

// A point-like triangle around `p`.
void AddDot(TestMesh& m, const glm::vec3& p, float r = 0.01f) {
    // Vertices at -r and r in x and at r in y put the centroid r/3 above p in y, while the box
    // centre is r/2 above it. With r = 0.01 both shifts are far below the gaps between the points
    // used in the tests.
    m.AddTriangle(p + glm::vec3(-r, 0, 0), p + glm::vec3(r, 0, 0), p + glm::vec3(0, r, 0));
}

} // namespace

// --- Mesh description ------------------------------------------------------------

TEST(MeshInterfaceTest, ValidityNeedsCountsAndPointers) {
    // Walks the validity rule one condition at a time: both counts must be non-zero and both
    // pointers set. The default strides of 12 bytes are three 32-bit values, which is a tightly
    // packed index triple or position.
    MeshInterface mesh;
    EXPECT_FALSE(mesh.IsValid());
    EXPECT_EQ(mesh.GetTriangleStride(), 12u);
    EXPECT_EQ(mesh.GetVertexStride(), 12u);
    const uint32_t tris[3] = {0, 1, 2};
    const float verts[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    mesh.SetNbTriangles(1);
    mesh.SetNbVertices(3);
    EXPECT_FALSE(mesh.SetPointers(nullptr, verts));
    EXPECT_FALSE(mesh.SetPointers(tris, nullptr));
    EXPECT_EQ(mesh.GetTriangles(), nullptr);
    EXPECT_EQ(mesh.GetVertices(), nullptr);
    EXPECT_FALSE(mesh.IsValid());
    EXPECT_TRUE(mesh.SetPointers(tris, verts));
    EXPECT_TRUE(mesh.IsValid());
    // Tried after a successful call, to show that a refusal keeps the old pointers instead of
    // clearing them.
    EXPECT_FALSE(mesh.SetPointers(nullptr, nullptr));
    EXPECT_EQ(mesh.GetTriangles(), tris);  // a refused call changes nothing
    mesh.SetNbVertices(0);
    EXPECT_FALSE(mesh.IsValid());
    mesh.SetNbVertices(3);
    mesh.SetNbTriangles(0);
    EXPECT_FALSE(mesh.IsValid());
}

TEST(MeshInterfaceTest, FetchFollowsStrides) {
    // Four floats per vertex (x, y, z, pad) and four indices per triangle.
    const float verts[] = {0, 0, 0, -1, 1, 2, 3, -1, 4, 5, 6, -1, 7, 8, 9, -1};
    // The 99 entries are padding and lie outside the four vertices. With the default stride of 12,
    // triangle 1 would start at the first 99; with 16 it starts at the fifth entry and reads 3, 2,
    // 1.
    const uint32_t tris[] = {0, 1, 2, 99, 3, 2, 1, 99};
    MeshInterface mesh;
    mesh.SetNbTriangles(2);
    mesh.SetNbVertices(4);
    mesh.SetStrides(16, 16);
    ASSERT_TRUE(mesh.SetPointers(tris, verts));
    VertexPointers vp;
    mesh.GetTriangle(vp, 1);
    EXPECT_EQ(vp.Vertex(0), glm::vec3(7, 8, 9));
    EXPECT_EQ(vp.Vertex(1), glm::vec3(4, 5, 6));
    EXPECT_EQ(vp.Vertex(2), glm::vec3(1, 2, 3));
    VertexPointers indexed;
    mesh.GetTriangleWithIndices(indexed, 1);
    EXPECT_EQ(indexed.index[0], 3u);
    EXPECT_EQ(indexed.index[1], 2u);
    EXPECT_EQ(indexed.index[2], 1u);
    // Compares addresses, not coordinates: both ways of fetching hand out pointers into the mesh's
    // vertex array.
    EXPECT_EQ(indexed.vertex[0], vp.vertex[0]);
}

TEST(MeshInterfaceTest, CustomFetchReplacesTheDefault) {
    // Static, so that the lambda below can use it without a capture.
    static const float kVerts[9] = {1, 1, 1, 2, 2, 2, 3, 3, 3};
    MeshInterface mesh;
    // The mesh has no counts and no arrays at this point, and the function ignores the triangle
    // number. The fetch of triangle 12345 can therefore succeed only if the default path is
    // bypassed entirely.
    mesh.SetFetchFunctions(
        [](const MeshInterface&, VertexPointers& out, uint32_t) {
            for (int k = 0; k < 3; ++k)
                out.vertex[k] = kVerts + 3 * k;
        },
        nullptr);
    VertexPointers vp;
    mesh.GetTriangle(vp, 12345);
    EXPECT_EQ(vp.Vertex(2), glm::vec3(3, 3, 3));
    // Passing null restores the default fetch. The reversed indices 2, 1, 0 then tell the two
    // apart: vertex 0 is now (3, 3, 3), where the custom function gave (1, 1, 1).
    mesh.SetFetchFunctions(nullptr, nullptr);  // back to the arrays
    const uint32_t tris[3] = {2, 1, 0};
    mesh.SetPointers(tris, kVerts);
    mesh.GetTriangle(vp, 0);
    EXPECT_EQ(vp.Vertex(0), glm::vec3(3, 3, 3));
}

// --- Source tree -------------------------------------------------------------------

TEST(AABBTreeTest, RefusesNoBuilderAndNoPrimitives) {
    AABBTree tree;
    EXPECT_FALSE(tree.Build(nullptr));
    TestMesh m;
    AABBTreeOfTrianglesBuilder builder(&m.Finish());
    EXPECT_FALSE(tree.Build(&builder));  // primitive count 0
    EXPECT_EQ(tree.GetNbNodes(), 0u);
    EXPECT_FALSE(tree.IsComplete());
}

// The smallest tree: 2 * 1 - 1 = 1 node, whose root is both leaf and complete. The box runs from
// (1, 2, 1) to (3, 5, 3), which gives the centre (2, 3.5, 2) and the half sizes (1, 1.5, 1).
TEST(AABBTreeTest, OneTriangleIsARootLeaf) {
    TestMesh m;
    m.AddTriangle({1, 2, 3}, {3, 2, 1}, {2, 5, 2});
    AABBTree tree;
    ASSERT_TRUE(BuildSource(tree, m.Finish(), SplitMaxVariance | SplitGeometricCenter));
    EXPECT_EQ(tree.GetNbNodes(), 1u);
    EXPECT_TRUE(tree.IsLeaf());
    EXPECT_TRUE(tree.IsComplete());
    EXPECT_EQ(tree.GetAABB().center, glm::vec3(2, 3.5f, 2));
    EXPECT_EQ(tree.GetAABB().extents, glm::vec3(1, 1.5f, 1));
}

TEST(AABBTreeTest, BuilderBoxAndValuesFollowTheMesh) {
    TestMesh m;
    m.AddTriangle({0, 0, 0}, {3, 0, 0}, {0, 6, 0});
    m.AddTriangle({-1, -2, -3}, {-1, -2, -3}, {-1, -2, 9});
    AABBTreeOfTrianglesBuilder builder(&m.Finish());
    CollisionAABB box;
    const uint32_t list[2] = {0, 1};
    EXPECT_FALSE(builder.ComputeGlobalBox(nullptr, 2, box));
    EXPECT_FALSE(builder.ComputeGlobalBox(list, 0, box));
    ASSERT_TRUE(builder.ComputeGlobalBox(list, 2, box));
    EXPECT_EQ(box.GetMin(), glm::vec3(-1, -2, -3));
    EXPECT_EQ(box.GetMax(), glm::vec3(3, 6, 9));
    // The mean of the triangle's x values, (0 + 3 + 0) / 3 = 1. The form with a primitive and an
    // axis places a triangle; the longer form below gives the position of the cut for a whole
    // node.
    EXPECT_FLOAT_EQ(builder.GetSplittingValue(0, 0), 1.0f);
    EXPECT_EQ(builder.GetPrimitiveCenter(1), glm::vec3(-1, -2, 3 * 0.33333334f));
    // Node form: box centre without the geometric-centre rule, mean vertex with it.
    builder.SetSettings(BuildSettings{1, SplitLargestAxis});
    // Along y the box runs from -2 to 6, so the cut lies at 2. With the geometric centre the six y
    // values sum to 0 and the cut moves to 0, so the two settings cannot be mistaken for each
    // other.
    EXPECT_EQ(builder.GetSplittingValue(list, 2, box, 1), box.center.y);
    builder.SetSettings(BuildSettings{1, SplitLargestAxis | SplitGeometricCenter});
    EXPECT_FLOAT_EQ(builder.GetSplittingValue(list, 2, box, 1), (0 + 0 + 6 - 2 - 2 - 2) / 6.0f);
    // The leaf limit is 1 here, so two triangles may still be divided and a single one may not.
    EXPECT_TRUE(builder.ValidateSubdivision(list, 2, box));
    EXPECT_FALSE(builder.ValidateSubdivision(list, 1, box));
}

// Every rule, with and without the geometric centre, on meshes that exercise
// valid splits (soup), useless ones (coincident centroids) and a flat grid.
struct RuleCase {
    // Becomes the last part of the generated test's name, so it must be unique and may hold only
    // letters, digits and underscores.
    const char* name;
    uint32_t rules;
};
// Each entry needs at least one rule that cuts. SplitGeometricCenter alone would leave the root a
// leaf and break the 2n - 1 node count that the tests expect.
constexpr RuleCase kRuleCases[] = {
    {"LargestAxis", SplitLargestAxis},
    {"LargestAxisGeometric", SplitLargestAxis | SplitGeometricCenter},
    {"MaxVariance", SplitMaxVariance},
    {"MaxVarianceGeometric", SplitMaxVariance | SplitGeometricCenter},
    {"BestAxis", SplitBestAxis},
    {"BestAxisGeometric", SplitBestAxis | SplitGeometricCenter},
    {"Balanced", SplitBalanced},
    {"BalancedGeometric", SplitBalanced | SplitGeometricCenter},
    {"Half", SplitHalf},
    {"HalfGeometric", SplitHalf | SplitGeometricCenter},
    {"LargestAxisWinsOverVariance", SplitLargestAxis | SplitMaxVariance},
};

// Shared by two parameterized tests, this one and the comparison of direct and flattened builds
// near the end. A new rule case therefore runs through both.
class SplitRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(SplitRuleTest, CompleteTreeIdenticalOnBothBuildPaths) {
    const uint32_t rules = GetParam().rules;
    for (int shape = 0; shape < 3; ++shape) {
        SCOPED_TRACE(shape);
        TestMesh m;
        if (shape == 0) {
            MakeSoup(m, 777, 7, glm::vec3(3, -2, 50));
        } else if (shape == 1) {
            // The vertices sum to zero: for i = 2 they are (-3, 0), (3, 2) and (0, -2). No axis
            // can separate such triangles, which forces the fallback of cutting the list in half.
            for (int i = 0; i < 37; ++i)  // centroids all at the origin
                m.AddTriangle({-1.0f - i, 0, 0}, {1.0f + i, float(i), 0}, {0, -float(i), 0});
        } else {
            MakeGrid(m, 20, 0.0f);
        }
        const MeshInterface& mesh = m.Finish();
        const uint32_t n = m.TriangleCount();
        AABBTree fast, generic;
        uint32_t fastInvalid = 0, genericInvalid = 0;
        ASSERT_TRUE(BuildSource(fast, mesh, rules, 1, &fastInvalid));
        // The derived type adds nothing but its identity, which sends the build down the generic
        // path. The same tree and the same number of invalid splits must come out.
        ASSERT_TRUE(BuildSource<GenericTrianglesBuilder>(generic, mesh, rules, 1, &genericInvalid));
        // A binary tree with n one-triangle leaves has n - 1 inner nodes, so 2n - 1 in all; the
        // 777 triangles of the first shape give 1553.
        EXPECT_EQ(fast.GetNbNodes(), 2 * n - 1);
        EXPECT_TRUE(fast.IsComplete());
        CheckPermutation(fast, n);
        // The tree object is itself the root node, so its address starts the recursion. The count
        // of reachable nodes must equal the count the tree reports, which rules out lost nodes.
        EXPECT_EQ(CheckSourceNode(m, &fast, 1), 2 * n - 1);
        EXPECT_EQ(fastInvalid, genericInvalid);
        EXPECT_EQ(generic.GetNbNodes(), fast.GetNbNodes());
        ExpectSameTree(fast, generic, &fast, &generic);
        EXPECT_TRUE(std::equal(fast.GetIndices(), fast.GetIndices() + n, generic.GetIndices()));
        // Each of the n - 1 inner nodes, 36 for 37 triangles, needs the fallback. SplitHalf is
        // left out because halving is its normal cut and not a fallback.
        if (shape == 1 && !(rules & SplitHalf)) {
            EXPECT_EQ(fastInvalid, n - 1);  // every cut fell back to halves
        }
    }
}

// Covers the tests of this suite that are defined further down as well, since the suite is
// expanded when the program starts.
INSTANTIATE_TEST_SUITE_P(AllRules, SplitRuleTest, ::testing::ValuesIn(kRuleCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AABBTreeTest, LargestAxisSplitsAtTheBoxCentre) {
    TestMesh m;
    // Spread over 10 along x, 4 along y: x is cut at the box centre 5.
    for (float x : {0.0f, 1.0f, 2.0f, 6.0f, 10.0f})
        AddDot(m, {x, x * 0.4f, 0});
    AABBTree tree;
    ASSERT_TRUE(BuildSource(tree, m.Finish(), SplitLargestAxis));
    // The dots at x = 6 and x = 10 lie above the cut at 5. The positive child is the side with the
    // larger values.
    EXPECT_EQ(RootPositives(tree), (std::set<uint32_t>{3, 4}));
    // The mean vertex (3.8) cuts in the same gap here, but not below.
    ASSERT_TRUE(BuildSource(tree, m.Finish(), SplitLargestAxis | SplitGeometricCenter));
    EXPECT_EQ(RootPositives(tree), (std::set<uint32_t>{3, 4}));
    // Here the two cut positions part: the box centre is 5, leaving only the dot at 10 above it,
    // while the mean vertex is 14 / 5 = 2.8, which puts the dot at 4 above it too.
    TestMesh skewed;
    for (float x : {0.0f, 0.0f, 0.0f, 4.0f, 10.0f})
        AddDot(skewed, {x, 0, 0});
    ASSERT_TRUE(BuildSource(tree, skewed.Finish(), SplitLargestAxis));
    EXPECT_EQ(RootPositives(tree), (std::set<uint32_t>{4}));
    ASSERT_TRUE(BuildSource(tree, skewed.Finish(), SplitLargestAxis | SplitGeometricCenter));
    EXPECT_EQ(RootPositives(tree), (std::set<uint32_t>{3, 4}));
}

TEST(AABBTreeTest, MaxVarianceFollowsTheCentroidsNotTheBox) {
    TestMesh m;
    // One long thin triangle makes x the largest extent, but the centroids
    // spread along y.
    m.AddTriangle({-50, 0, 0}, {50, 0, 0}, {0, 0.1f, 0});
    // The box spans y from -4 to about 5.01, so the cut lies near 0.5. The dots at 2 and 5 are
    // above it; the thin triangle, with its centroid at about 0.03, stays below.
    for (float y : {-4.0f, -1.0f, 2.0f, 5.0f})
        AddDot(m, {0, y, 0});
    AABBTree tree;
    ASSERT_TRUE(BuildSource(tree, m.Finish(), SplitMaxVariance));
    for (uint32_t t : RootPositives(tree))
        EXPECT_GT(Centroid(m, t, 1), tree.GetAABB().center.y);
    EXPECT_EQ(RootPositives(tree), (std::set<uint32_t>{3, 4}));
    ASSERT_TRUE(BuildSource(tree, m.Finish(), SplitLargestAxis));
    // Along x every centroid sits at the box centre: the cut falls back to halves.
    EXPECT_EQ(RootPositives(tree), (std::set<uint32_t>{0, 1}));
}

TEST(AABBTreeTest, BestAxisSkipsAnAxisThatSeparatesNothing) {
    TestMesh m;
    // x has the largest extent, but every centroid sits at x = 0.
    for (float y : {0.0f, 1.0f, 2.0f, 3.0f})
        m.AddTriangle({-10, y, 0}, {10, y, 0}, {0, y + 0.1f, 0});
    uint32_t invalid = 0;
    AABBTree tree;
    // Along y the box runs from 0 to 3.1, so the cut at 1.55 leaves the centroids near 2.03 and
    // 3.03 above it. The two remaining pairs separate along y as well, hence no invalid split
    // anywhere.
    ASSERT_TRUE(BuildSource(tree, m.Finish(), SplitBestAxis, 1, &invalid));
    EXPECT_EQ(invalid, 0u);
    EXPECT_EQ(RootPositives(tree), (std::set<uint32_t>{2, 3}));
    ASSERT_TRUE(BuildSource(tree, m.Finish(), SplitLargestAxis, 1, &invalid));
    EXPECT_EQ(invalid, 3u);  // x everywhere: all three cuts fall back to halves
}

TEST(AABBTreeTest, BalancedTakesTheAxisNearestToHalf) {
    TestMesh m;
    // Along x one of four is above the box centre; along y two of four.
    const glm::vec3 points[] = {{0, 0, 0}, {1, 10, 0}, {2, 0, 0}, {10, 10, 0}};
    for (const glm::vec3& p : points)
        AddDot(m, p);
    AABBTree tree;
    ASSERT_TRUE(BuildSource(tree, m.Finish(), SplitBalanced));
    // A cut along x would have given triangle 3 alone, so the expected set shows which axis was
    // taken.
    EXPECT_EQ(RootPositives(tree), (std::set<uint32_t>{1, 3}));
}

TEST(AABBTreeTest, HalfCutsTheListWithoutLookingAtIt) {
    TestMesh m;
    MakeSoup(m, 9, 3);
    AABBTree tree;
    ASSERT_TRUE(BuildSource(tree, m.Finish(), SplitHalf));
    // Nine triangles are cut by integer division: the first 4 go to the positive child and the
    // other 5 to the negative one, whatever their positions. The tree still ends with 2 * 9 - 1 =
    // 17 nodes.
    EXPECT_EQ(RootPositives(tree), (std::set<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(tree.GetNbNodes(), 17u);
}

TEST(AABBTreeTest, NoCuttingRuleLeavesOneLeaf) {
    TestMesh m;
    MakeSoup(m, 10, 4);
    AABBTree tree;
    // This flag only moves the position of a cut and names no axis. Build still succeeds, but with
    // ten triangles in one leaf, and all four flat kinds refuse such an incomplete tree.
    ASSERT_TRUE(BuildSource(tree, m.Finish(), SplitGeometricCenter));
    EXPECT_TRUE(tree.IsLeaf());
    EXPECT_EQ(tree.GetNbNodes(), 1u);
    EXPECT_FALSE(tree.IsComplete());
    EXPECT_FALSE(AABBCollisionTree().Build(&tree));
    EXPECT_FALSE(AABBNoLeafTree().Build(&tree));
    EXPECT_FALSE(AABBQuantizedTree().Build(&tree));
    EXPECT_FALSE(AABBQuantizedNoLeafTree().Build(&tree));
}

TEST(AABBTreeTest, LargerLeafLimitAllocatesPairsPerNode) {
    TestMesh m;
    MakeSoup(m, 200, 5);
    // A pointer to a function template's instance carries no default arguments, so the call below
    // spells out the limit and the null count.
    for (auto build : {&BuildSource<AABBTreeOfTrianglesBuilder>, &BuildSource<GenericTrianglesBuilder>}) {
        AABBTree tree;
        ASSERT_TRUE(build(tree, m.Finish(), SplitMaxVariance | SplitGeometricCenter, 4, nullptr));
        const uint32_t nodes = CheckSourceNode(m, &tree, 4);
        EXPECT_EQ(nodes, tree.GetNbNodes());
        // Leaves of several triangles end the splitting early, so there are fewer than the 399
        // nodes of a complete tree.
        EXPECT_LT(nodes, 2 * 200 - 1u);
        EXPECT_FALSE(tree.IsComplete());
        EXPECT_FALSE(AABBNoLeafTree().Build(&tree));
        CheckPermutation(tree, 200);
        // A rebuild with the pool releases the self-allocated pairs first.
        ASSERT_TRUE(BuildSource(tree, m.Finish(), SplitMaxVariance, 1));
        EXPECT_EQ(CheckSourceNode(m, &tree, 1), 2 * 200 - 1u);
    }
}

// --- Collision trees ------------------------------------------------------------------

namespace {

// A mesh together with the source tree built over it. Fill the mesh first, then call MakeSource,
// and only then build flat trees from the source.
struct Flat {
    std::unique_ptr<TestMesh> mesh = std::make_unique<TestMesh>();
    AABBTree source;
};

// The default rules with a leaf limit of 1 give the complete tree that the flat kinds need. A
// failed assertion in here only leaves this helper; the calling test goes on.
void MakeSource(Flat& f, uint32_t rules = SplitMaxVariance | SplitGeometricCenter) {
    ASSERT_TRUE(BuildSource(f.source, f.mesh->Finish(), rules));
}

// Walks a flat leaf tree against the source tree node by node.
template <class Node, class BoxOf>
void MatchLeafTree(const Node* base, const Node* node, const AABBTreeNode* src, const BoxOf& boxOf,
                   std::vector<int>& reached) {
    // The caller decides what a matching box means: identical bits for float nodes, containment
    // for quantized ones.
    boxOf(*node, src->GetAABB());
    ASSERT_EQ(node->IsLeaf(), src->IsLeaf());
    if (node->IsLeaf()) {
        // The source leaf holds one triangle, so its first entry is the whole leaf. The tally lets
        // the caller see that each triangle was reached exactly once.
        ASSERT_EQ(node->GetPrimitive(), src->GetPrimitives()[0]);
        ++reached[node->GetPrimitive()];
        return;
    }
    // Compares positions in the array: a child must be stored after its parent.
    ASSERT_GT(node->GetPos() - base, node - base);
    MatchLeafTree(base, node->GetPos(), src->GetPos(), boxOf, reached);
    MatchLeafTree(base, node->GetNeg(), src->GetNeg(), boxOf, reached);
}

template <class Node, class BoxOf>
void MatchNoLeafTree(const Node* base, const Node* node, const AABBTreeNode* src, const BoxOf& boxOf,
                     std::vector<int>& reached, uint32_t& visited) {
    // Only inner source nodes have a counterpart here. A leaf child is folded into its parent as a
    // triangle number, and as each side is decided by itself, one node can hold a triangle on one
    // side and a child node on the other.
    ++visited;
    boxOf(*node, src->GetAABB());
    ASSERT_FALSE(src->IsLeaf());
    ASSERT_EQ(node->HasPosLeaf(), src->GetPos()->IsLeaf());
    ASSERT_EQ(node->HasNegLeaf(), src->GetNeg()->IsLeaf());
    if (node->HasPosLeaf()) {
        ++reached[node->GetPosPrimitive()];
        ASSERT_EQ(node->GetPosPrimitive(), src->GetPos()->GetPrimitives()[0]);
    } else {
        ASSERT_GT(node->GetPos() - base, node - base);
        MatchNoLeafTree(base, node->GetPos(), src->GetPos(), boxOf, reached, visited);
    }
    if (node->HasNegLeaf()) {
        ++reached[node->GetNegPrimitive()];
        ASSERT_EQ(node->GetNegPrimitive(), src->GetNeg()->GetPrimitives()[0]);
    } else {
        ASSERT_GT(node->GetNeg() - base, node - base);
        MatchNoLeafTree(base, node->GetNeg(), src->GetNeg(), boxOf, reached, visited);
    }
}

// Equal faces count as contained, so a box that survives quantization without loss passes.
void ExpectContains(const CollisionAABB& outer, const CollisionAABB& inner) {
    const glm::vec3 omin = outer.GetMin(), omax = outer.GetMax();
    const glm::vec3 imin = inner.GetMin(), imax = inner.GetMax();
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_LE(omin[axis], imin[axis]) << "axis " << axis;
        EXPECT_GE(omax[axis], imax[axis]) << "axis " << axis;
    }
}

// Expects a complete source with at least two triangles, since the kinds without leaves need an
// inner node as root. For n = 5 that makes 9 nodes with leaves and 4 without.
void CheckAllKinds(Flat& f) {
    const uint32_t n = f.source.GetNbPrimitives();
    std::vector<int> reached;
    const auto exact = [](const auto& node, const CollisionAABB& src) { EXPECT_TRUE(SameBits(node.aabb, src)); };

    AABBCollisionTree leafTree;
    ASSERT_TRUE(leafTree.Build(&f.source));
    EXPECT_EQ(leafTree.GetNbNodes(), 2 * n - 1);
    EXPECT_EQ(leafTree.GetUsedBytes(), (2 * n - 1) * sizeof(AABBCollisionNode));
    reached.assign(n, 0);
    MatchLeafTree(leafTree.GetNodes(), leafTree.GetNodes(), &f.source, exact, reached);
    // Counts the triangles reached exactly once. Only n such entries out of n prove that none was
    // missed or doubled.
    EXPECT_EQ(std::count(reached.begin(), reached.end(), 1), int(n));

    AABBNoLeafTree noLeaf;
    ASSERT_TRUE(noLeaf.Build(&f.source));
    EXPECT_EQ(noLeaf.GetNbNodes(), n - 1);
    EXPECT_EQ(noLeaf.GetUsedBytes(), (n - 1) * sizeof(AABBNoLeafNode));
    reached.assign(n, 0);
    uint32_t visited = 0;
    MatchNoLeafTree(noLeaf.GetNodes(), noLeaf.GetNodes(), &f.source, exact, reached, visited);
    EXPECT_EQ(visited, n - 1);
    EXPECT_EQ(std::count(reached.begin(), reached.end(), 1), int(n));

    AABBQuantizedTree quantized;
    ASSERT_TRUE(quantized.Build(&f.source));
    EXPECT_EQ(quantized.GetNbNodes(), 2 * n - 1);
    EXPECT_EQ(quantized.GetUsedBytes(), (2 * n - 1) * sizeof(AABBQuantizedNode));
    // Binds the tree's two coefficients and returns a check with the same signature as the exact
    // one. Quantized boxes are rounded, so they are only required to enclose the source box after
    // being scaled back.
    const auto contains = [&](const glm::vec3& cc, const glm::vec3& ec) {
        return [cc, ec](const auto& node, const CollisionAABB& src) {
            ExpectContains(Dequantize(node.aabb, cc, ec), src);
        };
    };
    reached.assign(n, 0);
    MatchLeafTree(quantized.GetNodes(), quantized.GetNodes(), &f.source,
                  contains(quantized.GetCenterCoeff(), quantized.GetExtentsCoeff()), reached);
    EXPECT_EQ(std::count(reached.begin(), reached.end(), 1), int(n));

    AABBQuantizedNoLeafTree smallest;
    ASSERT_TRUE(smallest.Build(&f.source));
    EXPECT_EQ(smallest.GetNbNodes(), n - 1);
    EXPECT_EQ(smallest.GetUsedBytes(), (n - 1) * sizeof(AABBQuantizedNoLeafNode));
    reached.assign(n, 0);
    // The walk only adds to the tallies, so both must be cleared before each tree.
    visited = 0;
    MatchNoLeafTree(smallest.GetNodes(), smallest.GetNodes(), &f.source,
                    contains(smallest.GetCenterCoeff(), smallest.GetExtentsCoeff()), reached, visited);
    EXPECT_EQ(std::count(reached.begin(), reached.end(), 1), int(n));
    EXPECT_LT(smallest.GetUsedBytes(), noLeaf.GetUsedBytes());
}

} // namespace

TEST(CollisionTreeTest, AllKindsMirrorTheSourceTree) {
    // Two is the smallest count that gives every kind a root; three and five make uneven trees in
    // which a node can have one leaf child and one inner child.
    for (uint32_t count : {2u, 3u, 5u, 64u, 1000u}) {
        SCOPED_TRACE(count);
        Flat f;
        MakeSoup(*f.mesh, count, count, glm::vec3(-7, 20, 1));
        MakeSource(f);
        CheckAllKinds(f);
    }
}

TEST(CollisionTreeTest, TwoTriangles) {
    Flat f;
    MakeSoup(*f.mesh, 2, 1);
    MakeSource(f);
    AABBNoLeafTree noLeaf;
    ASSERT_TRUE(noLeaf.Build(&f.source));
    ASSERT_EQ(noLeaf.GetNbNodes(), 1u);
    const AABBNoLeafNode& root = noLeaf.GetNodes()[0];
    EXPECT_TRUE(root.HasPosLeaf());
    EXPECT_TRUE(root.HasNegLeaf());
    // Which of the two triangles ends up positive depends on the mesh, so the pair is compared as
    // a set.
    EXPECT_EQ(std::set<uint32_t>({root.GetPosPrimitive(), root.GetNegPrimitive()}), (std::set<uint32_t>{0, 1}));
    AABBQuantizedTree leafTree;
    ASSERT_TRUE(leafTree.Build(&f.source));
    ASSERT_EQ(leafTree.GetNbNodes(), 3u);
    EXPECT_FALSE(leafTree.GetNodes()[0].IsLeaf());
    EXPECT_EQ(leafTree.GetNodes()[0].GetPos(), &leafTree.GetNodes()[1]);
    EXPECT_TRUE(leafTree.GetNodes()[1].IsLeaf());
    EXPECT_TRUE(leafTree.GetNodes()[2].IsLeaf());
}

TEST(CollisionTreeTest, RefusesMissingAndTooSmallSources) {
    AABBTree empty;
    for (AABBOptimizedTree* tree : std::initializer_list<AABBOptimizedTree*>{
             new AABBCollisionTree, new AABBNoLeafTree, new AABBQuantizedTree, new AABBQuantizedNoLeafTree}) {
        std::unique_ptr<AABBOptimizedTree> owner(tree);
        // After a refusal, whether for a null source or one that was never built, the tree must
        // report no nodes and no bytes.
        EXPECT_FALSE(tree->Build(nullptr));
        EXPECT_FALSE(tree->Build(&empty));
        EXPECT_EQ(tree->GetNbNodes(), 0u);
        EXPECT_EQ(tree->GetUsedBytes(), 0u);
    }
    // One triangle has no internal node: the kinds without leaves have no root.
    Flat f;
    MakeSoup(*f.mesh, 1, 1);
    MakeSource(f);
    EXPECT_FALSE(AABBNoLeafTree().Build(&f.source));
    EXPECT_FALSE(AABBQuantizedNoLeafTree().Build(&f.source));
}

TEST(CollisionTreeTest, RebuildReplacesTheNodes) {
    Flat big, small;
    MakeSoup(*big.mesh, 50, 1);
    MakeSoup(*small.mesh, 8, 2);
    MakeSource(big);
    MakeSource(small);
    AABBQuantizedNoLeafTree tree;
    // The first build makes 49 nodes and the next must leave 7, not 56. Repeating the same build
    // shows that equal sizes do not add up either.
    ASSERT_TRUE(tree.Build(&big.source));
    ASSERT_TRUE(tree.Build(&small.source));
    EXPECT_EQ(tree.GetNbNodes(), 7u);
    ASSERT_TRUE(tree.Build(&small.source));
    EXPECT_EQ(tree.GetNbNodes(), 7u);
}

// --- Quantization -----------------------------------------------------------------------

namespace {

// The quantization written the slow way: maxima over the float tree's boxes,
// the scales, truncation and the one-step growth of every extent.
template <class QNode, class FNode>
void ExpectQuantizedLikeSlowLoop(const QNode* qnodes, const FNode* fnodes, uint32_t count,
                                 const glm::vec3& centerCoeff, const glm::vec3& extentsCoeff) {
    // The scales depend on the largest absolute centre and extent over all nodes, so they have to
    // be found in a first pass before any box can be converted.
    glm::vec3 maxC(-FLT_MAX), maxE(-FLT_MAX);
    for (uint32_t i = 0; i < count; ++i)
        for (int a = 0; a < 3; ++a) {
            maxC[a] = std::max(maxC[a], std::fabs(fnodes[i].aabb.center[a]));
            maxE[a] = std::max(maxE[a], std::fabs(fnodes[i].aabb.extents[a]));
        }
    glm::vec3 cs(0.0f), es(0.0f);
    for (int a = 0; a < 3; ++a) {
        // Maps the largest centre to 32767, the top of a signed 16-bit value. An axis on which
        // every centre is 0 gets the scale 0, which avoids a division by zero.
        cs[a] = maxC[a] != 0.0f ? 32767.0f / maxC[a] : 0.0f;
        const float cc = cs[a] != 0.0f ? 1.0f / cs[a] : 0.0f;
        EXPECT_EQ(centerCoeff[a], cc);
        // The extents' range covers at least two centre steps. Truncating a centre can move it by
        // almost one step, and even a box of no thickness must be able to grow by that much. When
        // this bound applies, one centre step is about 16384 extent steps, which fits in 16 bits.
        const float divisor = std::max(maxE[a], 2.0f * cc);
        es[a] = divisor != 0.0f ? 32767.0f / divisor : 0.0f;
        EXPECT_EQ(extentsCoeff[a], es[a] != 0.0f ? 1.0f / es[a] : 0.0f);
    }
    for (uint32_t i = 0; i < count; ++i) {
        const CollisionAABB& box = fnodes[i].aabb;
        for (int a = 0; a < 3; ++a) {
            // The conversion drops the fraction towards zero: with a largest centre of 100, a
            // centre of 33.3 becomes 10911.4 and is stored as 10911. The box is then slightly off,
            // and the extent has to make up for it.
            const auto qc = int16_t(int32_t(box.center[a] * cs[a]));
            uint16_t qe = uint16_t(uint32_t(box.extents[a] * es[a]));
            const float c = float(qc) * centerCoeff[a];
            const float min = box.center[a] - box.extents[a], max = box.center[a] + box.extents[a];
            // Raises the extent one step at a time until the scaled-back box reaches both faces of
            // the float box. On an axis where everything is 0 neither comparison holds, and the
            // loop ends at once.
            for (;;) {
                const float e = float(qe) * extentsCoeff[a];
                if (!(c + e < max || c - e > min))
                    break;
                // The increment wraps to 0 past 65535. Without the clamp a box that needs the full
                // range would shrink to nothing and the loop would start over.
                if (++qe == 0) {
                    qe = 65535;
                    break;
                }
            }
            ASSERT_EQ(qnodes[i].aabb.center[a], qc) << "node " << i << " axis " << a;
            ASSERT_EQ(qnodes[i].aabb.extents[a], qe) << "node " << i << " axis " << a;
        }
    }
}

void CheckQuantization(Flat& f) {
    AABBNoLeafTree floatNoLeaf;
    AABBQuantizedNoLeafTree quantNoLeaf;
    ASSERT_TRUE(floatNoLeaf.Build(&f.source));
    ASSERT_TRUE(quantNoLeaf.Build(&f.source));
    // Comparing by index works because the float and the quantized tree of the same kind are
    // flattened from one source and lay out their nodes in the same order.
    ExpectQuantizedLikeSlowLoop(quantNoLeaf.GetNodes(), floatNoLeaf.GetNodes(), floatNoLeaf.GetNbNodes(),
                                quantNoLeaf.GetCenterCoeff(), quantNoLeaf.GetExtentsCoeff());
    AABBCollisionTree floatLeaf;
    AABBQuantizedTree quantLeaf;
    ASSERT_TRUE(floatLeaf.Build(&f.source));
    ASSERT_TRUE(quantLeaf.Build(&f.source));
    ExpectQuantizedLikeSlowLoop(quantLeaf.GetNodes(), floatLeaf.GetNodes(), floatLeaf.GetNbNodes(),
                                quantLeaf.GetCenterCoeff(), quantLeaf.GetExtentsCoeff());
    // A second, independent check: the loop above proves the numbers match the reference, this one
    // that the scaled-back boxes really enclose the float boxes.
    for (uint32_t i = 0; i < floatLeaf.GetNbNodes(); ++i)
        ExpectContains(Dequantize(quantLeaf.GetNodes()[i].aabb, quantLeaf.GetCenterCoeff(),
                                  quantLeaf.GetExtentsCoeff()),
                       floatLeaf.GetNodes()[i].aabb);
    for (uint32_t i = 0; i < floatNoLeaf.GetNbNodes(); ++i)
        ExpectContains(Dequantize(quantNoLeaf.GetNodes()[i].aabb, quantNoLeaf.GetCenterCoeff(),
                                  quantNoLeaf.GetExtentsCoeff()),
                       floatNoLeaf.GetNodes()[i].aabb);
}

} // namespace

TEST(QuantizationTest, EveryBoxHoldsItsFloatBox) {
    struct Case {
        const char* name;
        glm::vec3 center;
        float size;
    };
    // The cases vary the ratio of distance to size. In FarAndSmall a centre step along z is about
    // 12000 / 32767 = 0.37, many times the size of 0.01, so truncating the centre weighs far more
    // than the triangles themselves.
    const Case cases[] = {
        {"SizeTwoAtHundred", {100, 100, 100}, 2.0f},
        {"AroundOrigin", {0, 0, 0}, 10.0f},
        {"FarAndSmall", {-3000, 5000, 12000}, 0.01f},
        {"Large", {1e5f, -2e5f, 0}, 1e4f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Flat f;
        MakeSoup(*f.mesh, 500, 11, c.center, c.size);
        MakeSource(f);
        CheckQuantization(f);
    }
}

TEST(QuantizationTest, FlatMeshInTheOriginPlaneHasZeroZ) {
    Flat f;
    MakeGrid(*f.mesh, 8, 0.0f);
    MakeSource(f);
    CheckQuantization(f);
    AABBQuantizedNoLeafTree tree;
    ASSERT_TRUE(tree.Build(&f.source));
    // All centres and extents are 0 in z, so both scales fall into their zero branch. The
    // coefficients must then be exactly 0 and give back a thickness of 0, not an infinity or NaN.
    EXPECT_EQ(tree.GetCenterCoeff().z, 0.0f);
    EXPECT_EQ(tree.GetExtentsCoeff().z, 0.0f);
    for (uint32_t i = 0; i < tree.GetNbNodes(); ++i)
        EXPECT_EQ(Dequantize(tree.GetNodes()[i].aabb, tree.GetCenterCoeff(), tree.GetExtentsCoeff()).extents.z, 0.0f);
}

// The extents in z are 0, so their scale rests on the centres alone. At z = 5 a centre step is 5 /
// 32767, about 0.00015, and twice that becomes the range. Should 5 scale to just under 32767, it
// is stored as 32766, and the extent must cover a whole step.
TEST(QuantizationTest, FlatMeshOffTheOriginPlaneIsStillContained) {
    // Zero thickness: the extents must still cover the centres' truncation.
    for (float z : {5.0f, -0.3f, 1234.567f}) {
        SCOPED_TRACE(z);
        Flat f;
        MakeGrid(*f.mesh, 8, z, 0.37f);
        MakeSource(f);
        CheckQuantization(f);
    }
}

// --- Refit and walk ------------------------------------------------------------------------

TEST(CollisionTreeTest, RefitFollowsMovedVertices) {
    Flat f;
    MakeSoup(*f.mesh, 300, 9);
    MakeSource(f);
    AABBNoLeafTree tree;
    ASSERT_TRUE(tree.Build(&f.source));
    EXPECT_FALSE(tree.Refit(nullptr));
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> jitter(-3.0f, 3.0f);
    // Changes the coordinates in place without resizing the array, so the mesh can be used again
    // without another Finish.
    for (float& v : f.mesh->vertices)
        v = v * 1.5f + jitter(rng);
    // Refit recomputes the boxes and keeps the tree's structure, which is why the old node links
    // can serve as the reference below.
    ASSERT_TRUE(tree.Refit(&f.mesh->mesh));
    for (uint32_t i = 0; i < tree.GetNbNodes(); ++i) {
        const AABBNoLeafNode& node = tree.GetNodes()[i];
        glm::vec3 min(FLT_MAX), max(-FLT_MAX);
        // Adds one side of a node to the box: the triangle's moved vertices for a leaf, the
        // child's refitted box otherwise. Callers pass both the triangle number and the child
        // pointer, and only the one chosen by the leaf flag is read.
        const auto side = [&](bool leaf, uint32_t triangle, const AABBNoLeafNode* child) {
            if (leaf) {
                for (int k = 0; k < 3; ++k) {
                    min = glm::min(min, f.mesh->Vertex(triangle, k));
                    max = glm::max(max, f.mesh->Vertex(triangle, k));
                }
            } else {
                min = glm::min(min, child->aabb.GetMin());
                max = glm::max(max, child->aabb.GetMax());
            }
        };
        side(node.HasPosLeaf(), node.GetPosPrimitive(), node.GetPos());
        side(node.HasNegLeaf(), node.GetNegPrimitive(), node.GetNeg());
        EXPECT_EQ(node.aabb.center, (max + min) * 0.5f) << i;
        EXPECT_EQ(node.aabb.extents, (max - min) * 0.5f) << i;
    }
    // The root then bounds the whole moved mesh (up to the rounding of the
    // centre and extents form).
    glm::vec3 min, max;
    // The source tree's boxes are out of date by now, but its index list still names all 300
    // triangles, and that is all this call uses.
    BoxOfTriangles(*f.mesh, f.source.GetIndices(), 300, min, max);
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_NEAR(tree.GetNodes()[0].aabb.GetMin()[axis], min[axis], 1e-4f);
        EXPECT_NEAR(tree.GetNodes()[0].aabb.GetMax()[axis], max[axis], 1e-4f);
    }

    AABBCollisionTree leafTree;
    AABBQuantizedTree quantized;
    AABBQuantizedNoLeafTree quantizedNoLeaf;
    ASSERT_TRUE(leafTree.Build(&f.source));
    ASSERT_TRUE(quantized.Build(&f.source));
    ASSERT_TRUE(quantizedNoLeaf.Build(&f.source));
    // The mesh is valid here, so the refusal comes from the kind of tree: of the four, only the
    // float tree without leaves can be refitted.
    EXPECT_FALSE(leafTree.Refit(&f.mesh->mesh));
    EXPECT_FALSE(quantized.Refit(&f.mesh->mesh));
    EXPECT_FALSE(quantizedNoLeaf.Refit(&f.mesh->mesh));
}

TEST(CollisionTreeTest, WalkIsPreOrderAndCanPrune) {
    Flat f;
    MakeSoup(*f.mesh, 40, 2);
    MakeSource(f);
    // The state handed through the walk's user pointer. With prune left null no node ever matches,
    // and the walk visits everything.
    struct Visits {
        std::vector<const void*> nodes;
        const void* prune = nullptr;
    };
    const WalkingCallback record = [](const void* node, void* user) {
        auto* visits = static_cast<Visits*>(user);
        visits->nodes.push_back(node);
        // Returning false cuts off the subtree below the node. The node itself has already been
        // recorded, so a pruned node still appears in the list.
        return node != visits->prune;
    };

    AABBQuantizedNoLeafTree noLeaf;
    ASSERT_TRUE(noLeaf.Build(&f.source));
    Visits visits;
    EXPECT_FALSE(noLeaf.Walk(nullptr, &visits));
    ASSERT_TRUE(noLeaf.Walk(record, &visits));
    // Indices of a tree without leaves are handed out in pre-order.
    ASSERT_EQ(visits.nodes.size(), 39u);
    for (uint32_t i = 0; i < 39; ++i)
        EXPECT_EQ(visits.nodes[i], &noLeaf.GetNodes()[i]);
    // Pruning at the root leaves a single visit, the root itself.
    visits = Visits{{}, &noLeaf.GetNodes()[0]};
    ASSERT_TRUE(noLeaf.Walk(record, &visits));
    EXPECT_EQ(visits.nodes.size(), 1u);

    AABBCollisionTree leafTree;
    ASSERT_TRUE(leafTree.Build(&f.source));
    visits = Visits{};
    ASSERT_TRUE(leafTree.Walk(record, &visits));
    // 40 triangles give 2 * 40 - 1 = 79 nodes. In this kind siblings are stored side by side, so
    // array order is not walk order, and the checks follow the child links instead.
    ASSERT_EQ(visits.nodes.size(), 79u);
    const AABBCollisionNode* root = leafTree.GetNodes();
    EXPECT_EQ(visits.nodes[0], root);
    EXPECT_EQ(visits.nodes[1], root->GetPos());
    // Pruning the positive child skips its subtree; the negative one follows.
    visits = Visits{{}, root->GetPos()};
    ASSERT_TRUE(leafTree.Walk(record, &visits));
    EXPECT_EQ(visits.nodes[2], root->GetNeg());
    visits = Visits{};
    leafTree.Walk(record, &visits);
    // A set drops repeats, so 79 distinct addresses mean that no node was visited twice.
    EXPECT_EQ(std::set<const void*>(visits.nodes.begin(), visits.nodes.end()).size(), 79u);
}

// --- Building straight from the triangles ---------------------------------------------

namespace {

// A child word as something comparable across two arrays: the tag itself, or
// the child's index.
template <class Node>
uintptr_t Relative(uintptr_t word, const Node* base) {
    // Child words hold addresses, which differ between two arrays even when the trees are equal.
    // The shift keeps bit 0 of an index clear, so the child at index 3 becomes 6.
    return IsTriangleTag(word) ? word : uintptr_t(reinterpret_cast<const Node*>(word) - base) << 1;
}

// The two overloads let one node comparison serve both float and quantized boxes, bit for bit in
// either case.
bool SameBox(const CollisionAABB& a, const CollisionAABB& b) { return SameBits(a, b); }
bool SameBox(const QuantizedAABB& a, const QuantizedAABB& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

template <class Node>
void ExpectSameLeafNodes(const Node* a, const Node* b, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        ASSERT_TRUE(SameBox(a[i].aabb, b[i].aabb)) << "node " << i;
        ASSERT_EQ(Relative(a[i].data, a), Relative(b[i].data, b)) << "node " << i;
    }
}

template <class Node>
void ExpectSameNoLeafNodes(const Node* a, const Node* b, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        ASSERT_TRUE(SameBox(a[i].aabb, b[i].aabb)) << "node " << i;
        // A node without leaves carries one word per side, and each may be a triangle tag or a
        // child address on its own, so both are compared separately.
        ASSERT_EQ(Relative(a[i].posData, a), Relative(b[i].posData, b)) << "node " << i;
        ASSERT_EQ(Relative(a[i].negData, a), Relative(b[i].negData, b)) << "node " << i;
    }
}

// These overloads sort the four node types into the two layouts, one child word or two, so that
// ExpectSameKind can stay a single template.
void ExpectSameNodes(const AABBCollisionNode* a, const AABBCollisionNode* b, uint32_t count) {
    ExpectSameLeafNodes(a, b, count);
}
void ExpectSameNodes(const AABBQuantizedNode* a, const AABBQuantizedNode* b, uint32_t count) {
    ExpectSameLeafNodes(a, b, count);
}
void ExpectSameNodes(const AABBNoLeafNode* a, const AABBNoLeafNode* b, uint32_t count) {
    ExpectSameNoLeafNodes(a, b, count);
}
void ExpectSameNodes(const AABBQuantizedNoLeafNode* a, const AABBQuantizedNoLeafNode* b, uint32_t count) {
    ExpectSameNoLeafNodes(a, b, count);
}

template <class Tree>
void ExpectSameKind(const Tree& direct, const Tree& flattened) {
    // Must come first and be fatal: the comparison below reads that many nodes from both arrays.
    ASSERT_EQ(direct.GetNbNodes(), flattened.GetNbNodes());
    ExpectSameNodes(direct.GetNodes(), flattened.GetNodes(), direct.GetNbNodes());
}

template <class Tree>
void ExpectSameCoefficients(const Tree& a, const Tree& b) {
    // Equal quantized integers stand for equal boxes only if the scales agree too, so quantized
    // trees need this check besides the node comparison.
    EXPECT_EQ(a.GetCenterCoeff(), b.GetCenterCoeff());
    EXPECT_EQ(a.GetExtentsCoeff(), b.GetExtentsCoeff());
}

} // namespace

// For each rule, all four kinds are built twice, once straight from the builder and once by
// flattening a source tree, and must agree in every box and child link. The last shape has two
// triangles, the fewest the kinds without leaves accept.
TEST_P(SplitRuleTest, BuildFromTrianglesEqualsTheFlattenedSourceTree) {
    const uint32_t rules = GetParam().rules;
    for (int shape = 0; shape < 3; ++shape) {
        SCOPED_TRACE(shape);
        TestMesh m;
        if (shape == 0)
            MakeSoup(m, 1500, 21, glm::vec3(0, 40, -3));
        else if (shape == 1)
            MakeGrid(m, 17, 2.5f);
        else
            MakeSoup(m, 2, 5);
        const MeshInterface& mesh = m.Finish();
        AABBTree source;
        uint32_t sourceInvalid = 0;
        ASSERT_TRUE(BuildSource(source, mesh, rules, 1, &sourceInvalid));

        AABBTreeOfTrianglesBuilder builder(&mesh);
        builder.SetSettings(BuildSettings{1, rules});
        builder.SetNbPrimitives(mesh.GetNbTriangles());

        AABBCollisionTree leafDirect, leafFlat;
        ASSERT_TRUE(leafDirect.BuildFromTriangles(builder));
        // The builder's counters are read right after the first direct build, because the same
        // builder goes on to serve the other three kinds.
        EXPECT_EQ(builder.GetCount(), source.GetNbNodes());
        EXPECT_EQ(builder.GetNbInvalidSplits(), sourceInvalid);
        ASSERT_TRUE(leafFlat.Build(&source));
        ExpectSameKind(leafDirect, leafFlat);

        AABBNoLeafTree noLeafDirect, noLeafFlat;
        ASSERT_TRUE(noLeafDirect.BuildFromTriangles(builder));
        ASSERT_TRUE(noLeafFlat.Build(&source));
        ExpectSameKind(noLeafDirect, noLeafFlat);

        AABBQuantizedTree quantDirect, quantFlat;
        ASSERT_TRUE(quantDirect.BuildFromTriangles(builder));
        ASSERT_TRUE(quantFlat.Build(&source));
        ExpectSameKind(quantDirect, quantFlat);
        ExpectSameCoefficients(quantDirect, quantFlat);

        AABBQuantizedNoLeafTree smallDirect, smallFlat;
        ASSERT_TRUE(smallDirect.BuildFromTriangles(builder));
        ASSERT_TRUE(smallFlat.Build(&source));
        ExpectSameKind(smallDirect, smallFlat);
        ExpectSameCoefficients(smallDirect, smallFlat);
    }
}

TEST(CollisionTreeTest, BuildFromTrianglesRefusesWhatBuildRefuses) {
    TestMesh m;
    MakeSoup(m, 30, 8);
    const MeshInterface& mesh = m.Finish();
    AABBTreeOfTrianglesBuilder builder(&mesh);
    // One builder goes through all the cases below, with only its settings or its count changed
    // between them, so the order of these calls matters.
    builder.SetNbPrimitives(30);
    // No rule that cuts: the source tree is one leaf, not complete.
    builder.SetSettings(BuildSettings{1, SplitGeometricCenter});
    EXPECT_FALSE(AABBCollisionTree().BuildFromTriangles(builder));
    EXPECT_FALSE(AABBQuantizedNoLeafTree().BuildFromTriangles(builder));
    // Leaves of several triangles: not complete either.
    builder.SetSettings(BuildSettings{3, SplitMaxVariance});
    EXPECT_FALSE(AABBNoLeafTree().BuildFromTriangles(builder));
    // No triangles; one triangle has no internal node.
    builder.SetSettings(BuildSettings{});
    builder.SetNbPrimitives(0);
    EXPECT_FALSE(AABBQuantizedTree().BuildFromTriangles(builder));
    builder.SetNbPrimitives(1);
    EXPECT_FALSE(AABBNoLeafTree().BuildFromTriangles(builder));
    AABBCollisionTree single;
    // A single triangle is enough for a kind that stores leaves: the root is the leaf and names
    // triangle 0.
    ASSERT_TRUE(single.BuildFromTriangles(builder));
    ASSERT_EQ(single.GetNbNodes(), 1u);
    EXPECT_TRUE(single.GetNodes()[0].IsLeaf());
    EXPECT_EQ(single.GetNodes()[0].GetPrimitive(), 0u);
    // A derived builder goes through the source tree and gets the same tree.
    GenericTrianglesBuilder generic(&mesh);
    // No settings are given, so this builder runs on its defaults, while the other one still holds
    // the default BuildSettings from above. Only its count, last set to 1, has to go back to 30
    // before the two trees can be compared.
    generic.SetNbPrimitives(30);
    AABBNoLeafTree viaSource, direct;
    builder.SetNbPrimitives(30);
    ASSERT_TRUE(viaSource.BuildFromTriangles(generic));
    ASSERT_TRUE(direct.BuildFromTriangles(builder));
    ExpectSameKind(direct, viaSource);
}
