/*
 * Checks how Model turns a mesh into a collision tree: which of four tree kinds the noLeaf and
 * quantized switches select, how many nodes and bytes it takes, and what a refused build, a
 * rebuild or a refit leaves behind. A test fills a TestMesh, calls Finish to get its mesh
 * interface, passes the address through ParamsFor and calls Build. The model keeps that pointer
 * instead of a copy, so the mesh has to outlive the queries and refits made on it. Snapshot
 * compares a model's state before and after a failed build.
 */
#include "collision/CollisionModels.h"
#include "collision/MeshInterface.h"
#include "collision/TreeTestMeshes.h"

#include <gtest/gtest.h>

#include <glm/common.hpp>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <memory>
#include <typeinfo>

using namespace Collision;
using CollisionTest::MakeGrid;
using CollisionTest::MakeSoup;
using CollisionTest::TestMesh;

namespace {

ModelBuildParams ParamsFor(const MeshInterface* mesh) {
    ModelBuildParams params;
    // Only the mesh is set; the rest keeps the defaults, which ask for one triangle per leaf and a
    // quantized tree without leaf nodes. Tests change single switches on the result.
    params.meshInterface = mesh;
    return params;
}

// Everything a failed build must leave as it was.
struct Snapshot {
    // The trees are compared by address, not by content, so a model that dropped its tree does not
    // pass for unchanged. Two models never built compare equal, as their fields are null or 0.
    const MeshInterface* mesh;
    uint32_t code;
    const AABBOptimizedTree* tree;
    const AABBTree* source;
    uint32_t bytes;

    explicit Snapshot(const Model& model)
        : mesh(model.GetMeshInterface()), code(model.GetModelCode()), tree(model.GetTree()),
          source(model.GetSourceTree()), bytes(model.GetUsedBytes()) {}
    bool operator==(const Snapshot& o) const {
        return mesh == o.mesh && code == o.code && tree == o.tree && source == o.source && bytes == o.bytes;
    }
};

} // namespace

TEST(CollisionModelsTest, DefaultsSelectTheSmallestTree) {
    const ModelBuildParams params;
    EXPECT_EQ(params.meshInterface, nullptr);
    EXPECT_EQ(params.settings.limit, 1u);
    EXPECT_EQ(params.settings.rules, 34u);
    EXPECT_TRUE(params.noLeaf);
    EXPECT_TRUE(params.quantized);
    EXPECT_FALSE(params.keepSource);

    Model model;
    EXPECT_EQ(model.GetMeshInterface(), nullptr);
    EXPECT_EQ(model.GetModelCode(), 0u);
    EXPECT_EQ(model.GetTree(), nullptr);
    EXPECT_EQ(model.GetSourceTree(), nullptr);
    EXPECT_EQ(model.GetUsedBytes(), 0u);
    EXPECT_FALSE(model.Refit());
}

TEST(CollisionModelsTest, ManyTrianglesGetAQuantizedTreeWithoutLeaves) {
    TestMesh m;
    MakeSoup(m, 100, 3);
    Model model;
    ASSERT_TRUE(model.Build(ParamsFor(&m.Finish())));
    EXPECT_EQ(model.GetMeshInterface(), &m.mesh);
    EXPECT_EQ(model.GetModelCode(), uint32_t(ModelQuantized | ModelNoLeaf));
    EXPECT_FALSE(model.HasSingleNode());
    EXPECT_FALSE(model.HasLeafNodes());
    EXPECT_TRUE(model.IsQuantized());
    EXPECT_EQ(model.GetSourceTree(), nullptr);
    const auto* tree = dynamic_cast<const AABBQuantizedNoLeafTree*>(model.GetTree());
    ASSERT_NE(tree, nullptr);
    // A binary tree with one triangle in each leaf has 100 leaves and 99 inner nodes. The tree
    // without leaves stores just the inner ones and puts the triangle numbers in their child
    // links.
    EXPECT_EQ(tree->GetNbNodes(), 99u);
    EXPECT_EQ(model.GetUsedBytes(), 99 * sizeof(AABBQuantizedNoLeafNode));
    EXPECT_FALSE(model.Refit());  // quantized boxes cannot follow the vertices
}

TEST(CollisionModelsTest, OneTriangleHasNoTree) {
    TestMesh m;
    m.AddTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    Model model;
    ASSERT_TRUE(model.Build(ParamsFor(&m.Finish())));
    EXPECT_EQ(model.GetModelCode(), uint32_t(ModelSingleNode));
    EXPECT_TRUE(model.HasSingleNode());
    EXPECT_EQ(model.GetMeshInterface(), &m.mesh);
    // With n - 1 nodes, one triangle would give a tree of none. The model is marked as a single
    // node instead and keeps only the mesh interface.
    EXPECT_EQ(model.GetTree(), nullptr);
    EXPECT_EQ(model.GetSourceTree(), nullptr);
    EXPECT_EQ(model.GetUsedBytes(), 0u);
    EXPECT_FALSE(model.Refit());
}

TEST(CollisionModelsTest, RefusedBuildsLeaveTheModelAsItWas) {
    TestMesh good;
    MakeSoup(good, 10, 1);
    TestMesh none;          // no arrays at all
    TestMesh noTriangles;   // vertices but no indices
    noTriangles.AddVertex({1, 2, 3});
    TestMesh noVertices;    // a count of triangles over no vertices
    noVertices.indices = {0, 0, 0};
    MeshInterface zeroCounts;  // pointers but zero counts
    const uint32_t tri[3] = {0, 0, 0};
    const float vert[3] = {0, 0, 0};
    zeroCounts.SetPointers(tri, vert);

    struct Case {
        const char* name;
        ModelBuildParams params;
    };
    // Finish is called here, so good.mesh can be used directly in the loop below. A leaf limit of
    // 2 is refused because the collision trees need exactly one triangle per leaf.
    ModelBuildParams limitTwo = ParamsFor(&good.Finish());
    limitTwo.settings.limit = 2;
    const Case cases[] = {
        {"NoMesh", ParamsFor(nullptr)},
        {"EmptyArrays", ParamsFor(&none.Finish())},
        {"NoTriangles", ParamsFor(&noTriangles.Finish())},
        {"NoVertices", ParamsFor(&noVertices.Finish())},
        {"ZeroCounts", ParamsFor(&zeroCounts)},
        {"LeafLimitTwo", limitTwo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model fresh;
        EXPECT_FALSE(fresh.Build(c.params));
        EXPECT_EQ(Snapshot(fresh), Snapshot(Model()));

        Model built;
        ASSERT_TRUE(built.Build(ParamsFor(&good.mesh)));
        // Taken between the good and the refused build: the refused one has to leave the first
        // tree in place and not release it before checking its parameters.
        const Snapshot before(built);
        EXPECT_FALSE(built.Build(c.params));
        EXPECT_EQ(Snapshot(built), before);
    }
}

TEST(CollisionModelsTest, EachSwitchCombinationMakesItsKind) {
    struct Case {
        const char* name;
        bool noLeaf, quantized;
        const std::type_info& kind;
        size_t nodeSize;
        bool leafNodes;
    };
    const Case cases[] = {
        {"QuantizedNoLeaf", true, true, typeid(AABBQuantizedNoLeafTree), sizeof(AABBQuantizedNoLeafNode), false},
        {"NoLeaf", true, false, typeid(AABBNoLeafTree), sizeof(AABBNoLeafNode), false},
        {"Quantized", false, true, typeid(AABBQuantizedTree), sizeof(AABBQuantizedNode), true},
        {"Plain", false, false, typeid(AABBCollisionTree), sizeof(AABBCollisionNode), true},
    };
    TestMesh m;
    MakeSoup(m, 57, 6);
    const uint32_t n = 57;
    for (const Case& c : cases) {
        for (bool keepSource : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (keepSource ? " keeping the source" : ""));
            ModelBuildParams params = ParamsFor(&m.Finish());
            params.noLeaf = c.noLeaf;
            params.quantized = c.quantized;
            params.keepSource = keepSource;
            Model model;
            ASSERT_TRUE(model.Build(params));
            ASSERT_NE(model.GetTree(), nullptr);
            // typeid on the dereferenced pointer gives the object's real class. The null check has
            // to come first, because typeid of a dereferenced null pointer throws.
            EXPECT_EQ(typeid(*model.GetTree()), c.kind);
            // For 57 triangles that is 113 nodes with leaves and 56 without. The source tree below
            // has 113 in either case, and the used bytes do not include it.
            const uint32_t nodes = c.leafNodes ? 2 * n - 1 : n - 1;
            EXPECT_EQ(model.GetTree()->GetNbNodes(), nodes);
            EXPECT_EQ(model.GetUsedBytes(), nodes * c.nodeSize);
            EXPECT_EQ(model.HasLeafNodes(), c.leafNodes);
            EXPECT_EQ(model.IsQuantized(), c.quantized);
            EXPECT_FALSE(model.HasSingleNode());
            if (keepSource) {
                ASSERT_NE(model.GetSourceTree(), nullptr);
                EXPECT_TRUE(model.GetSourceTree()->IsComplete());
                EXPECT_EQ(model.GetSourceTree()->GetNbNodes(), 2 * n - 1);
            } else {
                EXPECT_EQ(model.GetSourceTree(), nullptr);
            }
        }
    }
}

TEST(CollisionModelsTest, KeepingTheSourceGivesTheSameTree) {
    TestMesh m;
    MakeGrid(m, 12, 4.0f);
    ModelBuildParams params = ParamsFor(&m.Finish());
    Model direct, kept;
    ASSERT_TRUE(direct.Build(params));
    params.keepSource = true;
    ASSERT_TRUE(kept.Build(params));
    const auto& a = static_cast<const AABBQuantizedNoLeafTree&>(*direct.GetTree());
    const auto& b = static_cast<const AABBQuantizedNoLeafTree&>(*kept.GetTree());
    ASSERT_EQ(a.GetNbNodes(), b.GetNbNodes());
    EXPECT_EQ(a.GetCenterCoeff(), b.GetCenterCoeff());
    EXPECT_EQ(a.GetExtentsCoeff(), b.GetExtentsCoeff());
    for (uint32_t i = 0; i < a.GetNbNodes(); ++i) {
        // Whole nodes are not compared, because a child link leads into its own tree's array and
        // so differs between two equal trees. Boxes, leaf flags and triangle numbers do not depend
        // on the address. The triangle number is read only where the link is a leaf.
        EXPECT_EQ(std::memcmp(&a.GetNodes()[i].aabb, &b.GetNodes()[i].aabb, sizeof(QuantizedAABB)), 0) << i;
        EXPECT_EQ(a.GetNodes()[i].HasPosLeaf(), b.GetNodes()[i].HasPosLeaf()) << i;
        if (a.GetNodes()[i].HasPosLeaf()) {
            EXPECT_EQ(a.GetNodes()[i].GetPosPrimitive(), b.GetNodes()[i].GetPosPrimitive()) << i;
        }
    }
}

TEST(CollisionModelsTest, RebuildReplacesTreesAndFlags) {
    TestMesh many, one;
    MakeSoup(many, 20, 2);
    one.AddTriangle({0, 0, 0}, {0, 1, 0}, {0, 0, 1});
    Model model;
    ASSERT_TRUE(model.Build(ParamsFor(&one.Finish())));
    EXPECT_EQ(model.GetModelCode(), uint32_t(ModelSingleNode));

    ModelBuildParams params = ParamsFor(&many.Finish());
    params.quantized = false;
    params.keepSource = true;
    ASSERT_TRUE(model.Build(params));
    EXPECT_EQ(model.GetModelCode(), uint32_t(ModelNoLeaf));  // the single-node flag is gone
    EXPECT_EQ(model.GetMeshInterface(), &many.mesh);
    EXPECT_NE(model.GetSourceTree(), nullptr);

    // Going back to one triangle has to drop both trees of the build before. No new Finish is
    // needed, as this mesh has not changed since the first one.
    ASSERT_TRUE(model.Build(ParamsFor(&one.mesh)));
    EXPECT_EQ(model.GetModelCode(), uint32_t(ModelSingleNode));
    EXPECT_EQ(model.GetTree(), nullptr);
    EXPECT_EQ(model.GetSourceTree(), nullptr);

    model.Release();
    EXPECT_EQ(model.GetMeshInterface(), &one.mesh);  // Release keeps the description
}

TEST(CollisionModelsTest, BuildWithoutACuttingRuleLeavesNothingToQuery) {
    // The source tree stays one leaf of every triangle, which no collision
    // tree accepts; the model must not keep a description over a half-built
    // tree that a collider would walk.
    TestMesh m;
    MakeSoup(m, 12, 4);
    for (bool keepSource : {false, true}) {
        ModelBuildParams params = ParamsFor(&m.Finish());
        // This rule on its own makes no cut. The failure shows up only after the source tree has
        // been built, so the model has to be cleared again, also when the source was to be kept.
        params.settings.rules = SplitGeometricCenter;
        params.keepSource = keepSource;
        Model model;
        EXPECT_FALSE(model.Build(params));
        EXPECT_EQ(Snapshot(model), Snapshot(Model()));
    }
}

TEST(CollisionModelsTest, RefitOfTheFloatTreeWithoutLeaves) {
    TestMesh m;
    MakeSoup(m, 40, 12);
    ModelBuildParams params = ParamsFor(&m.Finish());
    params.quantized = false;
    Model model;
    ASSERT_TRUE(model.Build(params));
    // x is the first of each vertex's three floats, hence the step of 3. The values change in
    // place and the array does not move, so the mesh interface still points at them and Refit can
    // read them without another Finish.
    for (size_t i = 0; i < m.vertices.size(); i += 3)
        m.vertices[i] += 100.0f;  // move everything along x
    ASSERT_TRUE(model.Refit());
    const auto& tree = static_cast<const AABBNoLeafTree&>(*model.GetTree());
    // Starts as an inverted box, so the first vertex sets both bounds on each axis.
    glm::vec3 min(FLT_MAX), max(-FLT_MAX);
    for (uint32_t t = 0; t < 40; ++t)
        for (int k = 0; k < 3; ++k) {
            min = glm::min(min, m.Vertex(t, k));
            max = glm::max(max, m.Vertex(t, k));
        }
    // Node 0 is the root, whose box has to enclose the whole mesh. The old box would be about 100
    // off on x; near 100 floats are about 0.000008 apart, well within the tolerance.
    const CollisionAABB& root = tree.GetNodes()[0].aabb;
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_NEAR(root.GetMin()[axis], min[axis], 1e-4f);
        EXPECT_NEAR(root.GetMax()[axis], max[axis], 1e-4f);
    }

    params.noLeaf = false;
    Model leafModel;
    ASSERT_TRUE(leafModel.Build(params));
    // The float tree with leaf nodes refuses a refit, even though its boxes are not quantized.
    EXPECT_FALSE(leafModel.Refit());
}

TEST(CollisionModelsTest, LargeMeshBuildsACompleteTree) {
    // Enough triangles for the top of the build to leave the caches.
    TestMesh m;
    MakeGrid(m, 300, 1.0f, 0.01f);
    Model model;
    ASSERT_TRUE(model.Build(ParamsFor(&m.Finish())));
    const auto& tree = static_cast<const AABBQuantizedNoLeafTree&>(*model.GetTree());
    // The grid has 2 * 300 * 300 = 180000 triangles, so 179999 inner nodes.
    ASSERT_EQ(tree.GetNbNodes(), 2u * 300 * 300 - 1);
    // Every triangle is reached exactly once.
    std::vector<uint8_t> reached(2 * 300 * 300, 0);
    for (uint32_t i = 0; i < tree.GetNbNodes(); ++i) {
        const AABBQuantizedNoLeafNode& node = tree.GetNodes()[i];
        // Each side of a node is either a triangle or a link to another node. A linked child has
        // to lie later in the array than its parent, so following links cannot run in a circle.
        if (node.HasPosLeaf())
            ++reached[node.GetPosPrimitive()];
        else
            ASSERT_GT(node.GetPos(), &node);
        if (node.HasNegLeaf())
            ++reached[node.GetNegPrimitive()];
        else
            ASSERT_GT(node.GetNeg(), &node);
    }
    // Counts the entries equal to 1, so a triangle missed or reached twice lowers the result below
    // 180000.
    EXPECT_EQ(std::count(reached.begin(), reached.end(), 1), long(reached.size()));
}
