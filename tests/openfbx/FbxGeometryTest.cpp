// FBX geometry: fan triangulation, the layers expanded to one value per
// output vertex, the material layer, and the deformers mapped to output
// vertices (skin clusters, blend-shape channels and their shapes).
#include "openfbx/FbxSamples.h"

#include "openfbx/OfbxInternals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace FbxBytes;
using namespace FbxTest;

namespace {

// Four control points of a unit square in the plane z = 0, three doubles each, in ring order. By
// point their x values are 0, 1, 1, 0, so x alone can't tell point 0 from point 3; the layer tests
// therefore bring data with a different x per entry.
const std::vector<double> kSquare = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};

// Builds a layer element node by hand. An empty mapping or reference leaves out that child
// altogether, which is how the cases below describe a layer that lacks it. The default property 0
// is the layer's index; the UV test passes other indices to choose the set.
Node Layer(const std::string& name, const std::string& mapping, const std::string& reference,
           std::vector<Node> data, std::vector<Prop> props = {I(0)})
{
    Node layer{name, std::move(props), {}};
    if (!mapping.empty()) {
        layer.children.push_back(Node{"MappingInformationType", {S(mapping)}, {}});
    }
    if (!reference.empty()) {
        layer.children.push_back(Node{"ReferenceInformationType", {S(reference)}, {}});
    }
    for (Node& d : data) {
        layer.children.push_back(std::move(d));
    }
    return layer;
}

// Loads a scene of one geometry (and its model); null with the error kept.
ScenePtr LoadGeometry(const Node& geometry, uint64_t flags = kTriangulate)
{
    // The geometry passed in must carry id 2, because the one connection hangs object 2 under
    // model 1. With another id the mesh would have no geometry for GeometryOf to return.
    return Load(SceneFile({Object("Model", 1, "Model::m", "Mesh"), geometry}, {Connection("OO", 2, 1)}), flags);
}

// The result points into the scene, so the ScenePtr must outlive it. Both the scene and the
// geometry are dereferenced unchecked; callers assert that the scene is not null first.
const ofbx::Geometry& GeometryOf(const ScenePtr& scene)
{
    return *scene->mesh(0)->geometry();
}

// Reads exactly n elements and can't check that many exist, so n has to match the output vertex
// count: 6 for the triangulated square. Comparing x alone is enough where the test data puts its
// distinguishing value there.
std::vector<double> Xs(const ofbx::Vec3* v, int n)
{
    std::vector<double> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(v[i].x);
    }
    return out;
}

} // namespace

// A polygon's last corner is stored as its bitwise complement, so ~3 closes a polygon at point 3.
// A fan keeps the first corner and pairs it with each following edge: corners 0, 1, 2, 3 give the
// triangles 0, 1, 2 and 0, 2, 3.
TEST(FbxGeometry, QuadsAndPentagonsBecomeFans)
{
    std::vector<int> toOldVertices, toOldIndices;
    ofbx::triangulate({0, 1, 2, ~3}, &toOldVertices, &toOldIndices);
    // The two lists match only because position i of this input holds point i. They would differ
    // for a polygon list whose corners name other points than their own positions.
    EXPECT_EQ(toOldVertices, (std::vector<int>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(toOldIndices, (std::vector<int>{0, 1, 2, 0, 2, 3}));

    ScenePtr quad = LoadGeometry(MeshGeometry(2, kSquare, {0, 1, 2, ~3}));
    ASSERT_NE(quad, nullptr) << ofbx::last_error();
    const ofbx::Geometry& g = GeometryOf(quad);
    ASSERT_EQ(g.index_count(), 6);
    // Triangulated output has one vertex per triangle corner and shares none, so the indices just
    // count up, with every third one complemented to end its triangle.
    EXPECT_EQ(std::vector<int>(g.face_indices(), g.face_indices() + 6), (std::vector<int>{0, 1, ~2, 3, 4, ~5}));
    // The fan visits points 0, 1, 2, 0, 2, 3, whose x values in kSquare are 0, 1, 1, 0, 1, 0.
    EXPECT_EQ(Xs(g.vertices(), 6), (std::vector<double>{0, 1, 1, 0, 1, 0}));

    // A pentagon: three triangles, its material index three times; a
    // segment (two corners) makes none and takes no material index.
    std::vector<double> points = kSquare;
    // A fifth control point, number 4, makes the square a pentagon. Without it the corner ~4 below
    // would lie past the vertices and the load would fail.
    points.insert(points.end(), {0.5, 2, 0});
    const Node materials = Layer("LayerElementMaterial", "ByPolygon", "IndexToDirect",
                                 {Node{"Materials", {Ints({7, 9, 4, 5})}, {}}});
    // The list holds a triangle (0, 1, ~2), a pentagon (0, 1, 2, 3, ~4) and a segment (3, ~4).
    // They give 1 + 3 + 0 triangles, hence 12 output vertices and four material entries: 7 once
    // for the first polygon, then 9 three times for the second.
    ScenePtr pentagon = LoadGeometry(MeshGeometry(2, points, {0, 1, ~2, 0, 1, 2, 3, ~4, 3, ~4}, {materials}));
    ASSERT_NE(pentagon, nullptr) << ofbx::last_error();
    const ofbx::Geometry& p = GeometryOf(pentagon);
    EXPECT_EQ(p.vertex_count(), 12);
    EXPECT_EQ(std::vector<int>(p.materials(), p.materials() + 4), (std::vector<int>{7, 9, 9, 9}));

    // Without triangulation the indices are as read, the vertices the
    // control points; the material list still has one entry per triangle.
    ScenePtr plain = LoadGeometry(MeshGeometry(2, points, {0, 1, 2, 3, ~4}, {materials}), 0);
    ASSERT_NE(plain, nullptr) << ofbx::last_error();
    const ofbx::Geometry& n = GeometryOf(plain);
    EXPECT_EQ(n.vertex_count(), 5);
    EXPECT_EQ(std::vector<int>(n.face_indices(), n.face_indices() + 5), (std::vector<int>{0, 1, 2, 3, ~4}));
    EXPECT_EQ(std::vector<int>(n.materials(), n.materials() + 3), (std::vector<int>{7, 7, 7}));
}

TEST(FbxGeometry, NormalLayersOfEveryMapping)
{
    // Entry i has x = 10 + i, so each x in the output names the entry it was read from, and a 0
    // can only mean that no entry was used.
    const std::vector<double> perPoint = {10, 0, 0, 11, 0, 0, 12, 0, 0, 13, 0, 0};
    struct Case {
        const char* name;
        Node layer;
        std::vector<double> xs; // of the six output vertices
    };
    // The expected values follow the fan corners 0, 1, 2, 0, 2, 3. By vertex with the index list
    // 3, 2, 1, 0, point 0 reads entry 3 and gives 13, point 3 reads entry 0 and gives 10. By
    // corner with 0, -1, 9, 1, corner 0 gives 10, corners 1 and 2 give zero, corner 3 reads entry
    // 1 and gives 11, so the six are 10, 0, 0, 10, 0, 11.
    const std::vector<Case> cases = {
        {"by vertex, direct", Layer("LayerElementNormal", "ByVertice", "Direct", {Node{"Normals", {Doubles(perPoint)}, {}}}),
         {10, 11, 12, 10, 12, 13}},
        {"by vertex, indexed",
         Layer("LayerElementNormal", "ByVertex", "IndexToDirect",
               {Node{"Normals", {Doubles(perPoint)}, {}}, Node{"NormalsIndex", {Ints({3, 2, 1, 0})}, {}}}),
         {13, 12, 11, 13, 11, 10}},
        {"by corner, indexed, -1 and past the data give zero",
         Layer("LayerElementNormal", "ByPolygonVertex", "IndexToDirect",
               {Node{"Normals", {Doubles(perPoint)}, {}}, Node{"NormalsIndex", {Ints({0, -1, 9, 1})}, {}}}),
         {10, 0, 0, 10, 0, 11}},
        {"no mapping reads by corner",
         Layer("LayerElementNormal", "", "Direct", {Node{"Normals", {Doubles(perPoint)}, {}}}),
         {10, 11, 12, 10, 12, 13}},
        {"by polygon, every corner of its polygon",
         Layer("LayerElementNormal", "ByPolygon", "Direct", {Node{"Normals", {Doubles({5, 0, 0})}, {}}}),
         {5, 5, 5, 5, 5, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScenePtr scene = LoadGeometry(MeshGeometry(2, kSquare, {0, 1, 2, ~3}, {c.layer}));
        ASSERT_NE(scene, nullptr) << ofbx::last_error();
        const ofbx::Geometry& g = GeometryOf(scene);
        ASSERT_NE(g.normals(), nullptr);
        EXPECT_EQ(Xs(g.normals(), 6), c.xs);
    }
}

TEST(FbxGeometry, UvSetsTangentsAndColours)
{
    const std::vector<double> uv = {0, 0, 1, 0, 1, 1, 0, 1};
    const Node set1 = Layer("LayerElementUV", "ByVertice", "Direct", {Node{"UV", {Doubles(uv)}, {}}}, {I(1)});
    const Node set4 = Layer("LayerElementUV", "ByVertice", "Direct", {Node{"UV", {Doubles(uv)}, {}}}, {I(4)});
    // A -1 at the head of the index list makes the whole set absent. That differs from the normals
    // above, where a -1 further along only zeroes its own corner.
    const Node unset = Layer("LayerElementUV", "ByPolygonVertex", "IndexToDirect",
                             {Node{"UV", {Doubles(uv)}, {}}, Node{"UVIndex", {Ints({-1, 0, 1, 2})}, {}}}, {I(0)});
    // This layer uses the singular names "LayerElementTangent" and "Tangent", while the failure
    // cases below use the plural ones. The loader has to accept both spellings, so keep one test
    // on each.
    const Node tangents = Layer("LayerElementTangent", "ByVertice", "Direct",
                                {Node{"Tangent", {Doubles({1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0})}, {}}});
    // Colours take four components, so 16 values cover the square's four corners as they were
    // before triangulation.
    const Node colours = Layer("LayerElementColor", "ByPolygonVertex", "Direct",
                               {Node{"Colors", {Doubles(std::vector<double>(16, 0.25))}, {}}});
    ScenePtr scene = LoadGeometry(MeshGeometry(2, kSquare, {0, 1, 2, ~3}, {set1, set4, unset, tangents, colours}));
    ASSERT_NE(scene, nullptr) << ofbx::last_error();
    const ofbx::Geometry& g = GeometryOf(scene);
    EXPECT_EQ(g.uvs(0), nullptr); // its index list starts with -1
    ASSERT_NE(g.uvs(1), nullptr);
    // Output vertex 5 is the last fan corner, point 3, whose UV pair is (0, 1).
    EXPECT_EQ(g.uvs(1)[5].y, 1);
    // The file does hold a set with index 4, but it is not kept and does not make the load fail.
    // Asking for it, or for a negative set, gives null.
    EXPECT_EQ(g.uvs(4), nullptr);
    EXPECT_EQ(g.uvs(-1), nullptr);
    ASSERT_NE(g.tangents(), nullptr);
    EXPECT_EQ(Xs(g.tangents(), 6), (std::vector<double>{1, 2, 3, 1, 3, 4}));
    ASSERT_NE(g.colors(), nullptr);
    EXPECT_EQ(g.colors()[5].w, 0.25);
}

TEST(FbxGeometry, FaultyGeometryFailsWithItsMessage)
{
    struct Case {
        const char* name;
        Node geometry;
        const char* message;
    };
    // Vertices without a polygon list are an error, whereas a geometry with neither, loaded at the
    // end of this test, is accepted as empty.
    Node noIndices = Object("Geometry", 2, "g", "Mesh", {Node{"Vertices", {Doubles(kSquare)}, {}}});
    // The coordinates are 32-bit integers where doubles are required. The polygon list itself is
    // valid, so the message can only come from the vertices.
    Node intVertices = Object("Geometry", 2, "g", "Mesh",
                              {Node{"Vertices", {Ints({0, 0, 0})}, {}}, Node{"PolygonVertexIndex", {Ints({0, 0, ~0})}, {}}});
    // Each entry breaks one thing, so the exact message tells which check stopped the load.
    // kSquare has points 0 to 3, so the corner ~4 is the first one out of range. A data child with
    // no property, such as the "Normals" node here, fails, while a layer with no data child at all
    // loads; the scene named bare below covers that side.
    const std::vector<Case> cases = {
        {"no polygon list", noIndices, "Indices missing"},
        {"vertices of ints", intVertices, "Failed to parse vertices"},
        {"a corner past the vertices", MeshGeometry(2, kSquare, {0, 1, ~4}), "Failed to parse indices"},
        {"normals whose data has no value",
         MeshGeometry(2, kSquare, {0, 1, ~2}, {Layer("LayerElementNormal", "ByVertice", "Direct", {Node{"Normals", {}, {}}})}),
         "Invalid normals"},
        {"UVs of an unknown mapping",
         MeshGeometry(2, kSquare, {0, 1, ~2}, {Layer("LayerElementUV", "ByEdge", "Direct", {Node{"UV", {Doubles({0, 0})}, {}}})}),
         "Invalid UVs"},
        {"colours of an unknown reference",
         MeshGeometry(2, kSquare, {0, 1, ~2},
                      {Layer("LayerElementColor", "ByVertice", "Index", {Node{"Colors", {Doubles({0, 0, 0, 0})}, {}}})}),
         "Invalid colors"},
        {"tangents whose data has no value",
         MeshGeometry(2, kSquare, {0, 1, ~2},
                      {Layer("LayerElementTangents", "ByVertice", "Direct", {Node{"Tangents", {}, {}}})}),
         "Invalid tangets"},
        {"material layer without reference",
         MeshGeometry(2, kSquare, {0, 1, ~2}, {Layer("LayerElementMaterial", "ByPolygon", "", {})}),
         "Invalid LayerElementMaterial"},
        {"material layer without materials",
         MeshGeometry(2, kSquare, {0, 1, ~2}, {Layer("LayerElementMaterial", "ByPolygon", "IndexToDirect", {})}),
         "Invalid LayerElementMaterial"},
        {"material indices of 64-bit values",
         MeshGeometry(2, kSquare, {0, 1, ~2},
                      {Layer("LayerElementMaterial", "ByPolygon", "IndexToDirect", {Node{"Materials", {Longs({0})}, {}}})}),
         "Failed to parse material indices"},
        {"materials by vertex",
         MeshGeometry(2, kSquare, {0, 1, ~2},
                      {Layer("LayerElementMaterial", "ByVertice", "IndexToDirect", {Node{"Materials", {Ints({0})}, {}}})}),
         "Mapping not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LoadGeometry(c.geometry), nullptr);
        EXPECT_STREQ(ofbx::last_error(), c.message);
    }
    // "AllSame" materials give no list; a geometry without vertices stays
    // empty.
    ScenePtr same = LoadGeometry(MeshGeometry(
        2, kSquare, {0, 1, ~2}, {Layer("LayerElementMaterial", "AllSame", "IndexToDirect", {Node{"Materials", {Ints({0})}, {}}})}));
    ASSERT_NE(same, nullptr) << ofbx::last_error();
    EXPECT_EQ(GeometryOf(same).materials(), nullptr);
    // A layer without its data child, as real exporters write for an unused
    // UV set, adds nothing and fails nothing.
    ScenePtr bare = LoadGeometry(MeshGeometry(2, kSquare, {0, 1, ~2},
                                              {Layer("LayerElementUV", "ByVertice", "Direct", {}),
                                               Layer("LayerElementNormal", "ByVertice", "Direct", {}),
                                               Layer("LayerElementTangents", "ByVertice", "Direct", {}),
                                               Layer("LayerElementColor", "ByVertice", "IndexToDirect", {})}));
    ASSERT_NE(bare, nullptr) << ofbx::last_error();
    EXPECT_EQ(GeometryOf(bare).uvs(0), nullptr);
    EXPECT_EQ(GeometryOf(bare).normals(), nullptr);
    EXPECT_EQ(GeometryOf(bare).tangents(), nullptr);
    EXPECT_EQ(GeometryOf(bare).colors(), nullptr);
    EXPECT_EQ(GeometryOf(bare).vertex_count(), 3);
    ScenePtr empty = LoadGeometry(Object("Geometry", 2, "g", "Mesh"));
    ASSERT_NE(empty, nullptr) << ofbx::last_error();
    EXPECT_EQ(GeometryOf(empty).vertex_count(), 0);
    EXPECT_EQ(GeometryOf(empty).vertices(), nullptr);
}

TEST(FbxDeformers, ClusterWeightsReachEveryOutputVertexOfTheirControlPoint)
{
    // Control point 5 feeds output vertices 7 and 12 (no triangulation);
    // control point 9 does not exist and is skipped.
    std::vector<double> points(7 * 3, 0.0);
    // Five closed triangles with 15 corners. Point 5 stands at positions 7 and 12, which are the
    // numbers the cluster must report.
    const std::vector<int32_t> polygons = {0, 1, ~2, 3, 4, ~0, 1, 5, ~2, 3, 4, ~6, 5, 0, ~1};
    // The order matters: the cases below replace the children of element 3, the cluster. The ids 1
    // to 5 are what the connections refer to.
    const std::vector<Node> objects = {
        Object("Model", 1, "Model::m", "Mesh"),
        MeshGeometry(2, points, polygons),
        Object("Deformer", 3, "Deformer::skin", "Skin"),
        Object("Deformer", 4, "SubDeformer::c", "Cluster",
               {Node{"Indexes", {Ints({5, 9})}, {}}, Node{"Weights", {Doubles({0.5, 1})}, {}}}),
        Object("Model", 5, "Model::bone", "LimbNode"),
    };
    // Each connection names the child first, then the parent: geometry under model, skin under
    // geometry, cluster under skin, bone under cluster. The cluster is mapped through this chain,
    // so a missing link on the way to the geometry leaves it without vertices to map to.
    const std::vector<Node> connections = {Connection("OO", 2, 1), Connection("OO", 3, 2), Connection("OO", 4, 3),
                                           Connection("OO", 5, 4)};
    ScenePtr scene = Load(SceneFile(objects, connections), 0);
    ASSERT_NE(scene, nullptr) << ofbx::last_error();
    const ofbx::Skin* skin = GeometryOf(scene).skin();
    ASSERT_NE(skin, nullptr);
    ASSERT_EQ(skin->cluster_count(), 1);
    const ofbx::Cluster* cluster = skin->cluster(0);
    EXPECT_EQ(std::vector<int>(cluster->indices(), cluster->indices() + cluster->indices_count()),
              (std::vector<int>{7, 12}));
    // The weight is repeated for each output vertex, not divided among them, and the weight 1 of
    // point 9 goes with its index, so both lists stay equally long.
    EXPECT_EQ(std::vector<double>(cluster->weights(), cluster->weights() + cluster->weights_count()),
              (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(cluster->link()->m_id, 5u);
    EXPECT_EQ(cluster->transform_matrix().m[0], 1); // absent matrices are the identity
    EXPECT_EQ(cluster->transform_link_matrix().m[1], 0);

    // A skin of no geometry, a cluster of no skin, and counts that differ.
    struct Case {
        const char* name;
        std::vector<Node> connections;
        std::vector<Node> cluster;
    };
    // The first two cases clear the cluster's data, so only the broken chain can cause the
    // failure. The third has the chain whole but gives one index for two weights.
    const std::vector<Case> cases = {
        {"skin without geometry", {Connection("OO", 4, 3)}, {}},
        {"cluster without skin", {Connection("OO", 3, 2)}, {}},
        {"indexes and weights differ",
         {Connection("OO", 3, 2), Connection("OO", 4, 3)},
         {Node{"Indexes", {Ints({5})}, {}}, Node{"Weights", {Doubles({0.5, 1})}, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Node> objs = objects;
        objs[3].children = c.cluster;
        EXPECT_EQ(Load(SceneFile(objs, c.connections)), nullptr);
        EXPECT_STREQ(ofbx::last_error(), "Failed to postprocess cluster");
    }
    std::vector<Node> badMatrix = objects;
    // The matrix node holds a string instead of numbers. The rest of the cluster and its
    // connections stay as in the scene that loaded, and the error names the node instead of the
    // later mapping step.
    badMatrix[3].children.push_back(Node{"TransformLink", {S("not a matrix")}, {}});
    EXPECT_EQ(Load(SceneFile(badMatrix, connections)), nullptr);
    EXPECT_STREQ(ofbx::last_error(), "Failed to parse TransformLink");
}

TEST(FbxDeformers, BlendShapesMoveTheOutputVerticesOfTheirControlPoints)
{
    ScenePtr scene = Load(FbxBytes::Binary(FbxSamples::CubeNodes(false)));
    ASSERT_NE(scene, nullptr) << ofbx::last_error();
    const ofbx::Geometry& g = GeometryOf(scene);
    const ofbx::BlendShape* blendShape = g.blend_shape();
    ASSERT_NE(blendShape, nullptr);
    const ofbx::BlendShapeChannel* channel = blendShape->channel(0);
    EXPECT_EQ(channel->deform_percent(), 50.0); // stored as a float
    ASSERT_EQ(channel->shape_count(), 1);
    const ofbx::Shape* shape = channel->shape(0);
    // A shape is expanded to the geometry's output vertices, so one index v addresses both in the
    // loop below; unequal counts would make those reads run past the shorter one.
    ASSERT_EQ(shape->vertex_count(), g.vertex_count());
    // Control points 2 and 3 move by (0, 0, 1) at every output vertex they
    // feed; the others keep their place. Their normals gain (0, 1, 0).
    int moved = 0;
    for (int v = 0; v < g.vertex_count(); ++v) {
        const double dz = shape->vertices()[v].z - g.vertices()[v].z;
        // Output vertices carry no control point number, so points 2 and 3 are recognised by their
        // undeformed place, the edge at y = 1, z = -1.
        const bool fromTwoOrThree = g.vertices()[v].y == 1 && g.vertices()[v].z == -1;
        EXPECT_EQ(dz, fromTwoOrThree ? 1.0 : 0.0) << v;
        moved += dz != 0 ? 1 : 0;
        EXPECT_EQ(shape->normals()[v].y - g.normals()[v].y, fromTwoOrThree ? 1.0 : 0.0);
    }
    // Without this the loop would also pass on a cube where no vertex matched the edge and no
    // shape moved anything.
    EXPECT_GT(moved, 0);

    // A channel of a blend shape on no geometry fails.
    std::vector<Node> nodes = FbxSamples::CubeNodes(false);
    // Relies on the sample keeping its connections as the fourth top-level node; if that order
    // changes, this index must follow.
    std::vector<Node>& connections = nodes[3].children;
    // Property 1 of a connection is the child's id, stored low byte first. 800 is 0x320, so its
    // first bytes are 0x20 and 0x03. Erasing that link leaves the channel attached to a blend
    // shape that no longer reaches a geometry.
    connections.erase(std::remove_if(connections.begin(), connections.end(),
                                     [](const Node& c) { return c.props[1].bytes[0] == 0x20 && c.props[1].bytes[1] == 3; }),
                      connections.end()); // 800 -> 100
    EXPECT_EQ(Load(FbxBytes::Binary(nodes)), nullptr);
    EXPECT_STREQ(ofbx::last_error(), "Failed to postprocess blend shape channel");
}
