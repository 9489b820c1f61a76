// FBX scenes: objects of the "Objects" section, their links through the
// connections, the geometry jobs, poses, the scene's end, and sample models
// where Debian's assimp test models are installed.
#include "openfbx/FbxTestSupport.h"

#include "openfbx/OfbxInternals.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace FbxBytes;
using namespace FbxTest;

namespace {

// Three control points, (0, 0, 0), (1, 0, 0) and (0, 1, 0). The tests pair them with {0, 1, ~2},
// where ~2 closes the polygon.
const std::vector<double> kTriangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};

// All models made here share one name, so the tests tell them apart by id, type or position. The
// kind decides what the reader makes of the element.
Node Model(int64_t id, const std::string& kind)
{
    return Object("Model", id, "Model::m", kind);
}

} // namespace

TEST(FbxScene, FilesWithoutObjectsOrConnections)
{
    // A header alone is a valid file. With no objects the root and the object array are null, not
    // empty objects, so a caller has to check them before use.
    ScenePtr empty = Load(Binary({Node{"FBXHeaderExtension", {}, {Node{"FBXVersion", {I(7400)}, {}}}}}));
    ASSERT_NE(empty, nullptr) << ofbx::last_error();
    EXPECT_EQ(empty->root(), nullptr);
    EXPECT_EQ(empty->mesh_count(), 0);
    EXPECT_EQ(empty->all_object_count(), 0);
    EXPECT_EQ(empty->all_objects(), nullptr);
    // Without a GlobalSettings record the frame rate is reported as -1.
    EXPECT_EQ(empty->scene_frame_rate(), -1);

    // Objects without connections: the mesh has no geometry.
    ScenePtr loose =
        Load(Binary({Node{"Objects", {}, {Model(1, "Mesh"), MeshGeometry(2, kTriangle, {0, 1, ~2})}}}));
    ASSERT_NE(loose, nullptr) << ofbx::last_error();
    ASSERT_EQ(loose->mesh_count(), 1);
    EXPECT_EQ(loose->mesh(0)->geometry(), nullptr);
    // Unlike the header-only file, this one gets a root, although no object is connected to it.
    ASSERT_NE(loose->root(), nullptr);
    EXPECT_STREQ(loose->root()->m_name, "RootNode");
    EXPECT_EQ(loose->root()->type(), ofbx::ObjectType::ROOT);
    // The mesh and the geometry; the root is not part of the count.
    EXPECT_EQ(loose->all_object_count(), 2);
}

TEST(FbxScene, ObjectKindsFollowTheElementsAndTheirProperties)
{
    // Sixteen elements of which fourteen become objects: the model with two properties lacks the
    // one that tells its kind, and "Unknown" is no element the reader knows. Neither makes the
    // load fail.
    const std::vector<Node> objects = {
        Model(1, "Mesh"),
        Model(2, "LimbNode"),
        Model(3, "Null"),
        Node{"Model", {L(4), S("two properties")}, {}},
        MeshGeometry(5, kTriangle, {0, 1, ~2}),
        Object("Geometry", 6, "Geometry::s", "Shape"),
        Object("Deformer", 7, "Deformer::", "Skin"),
        Object("Deformer", 8, "Deformer::", "BlendShape"),
        Object("Deformer", 9, "SubDeformer::", "BlendShapeChannel"),
        Object("NodeAttribute", 10, "NodeAttribute::", "LimbNode", {Node{"TypeFlags", {S("Skeleton")}, {}}}),
        Object("Material", 11, "Material::", ""),
        Object("Texture", 12, "Texture::", ""),
        Object("AnimationStack", 13, "AnimStack::", ""),
        Object("AnimationLayer", 14, "AnimLayer::", ""),
        Object("AnimationCurveNode", 15, "AnimCurveNode::T", ""),
        Object("Unknown", 16, "x", "y"),
    };
    // A channel belongs to a blend shape of a geometry.
    const std::vector<Node> connections = {Connection("OO", 9, 8), Connection("OO", 8, 5)};
    ScenePtr scene = Load(SceneFile(objects, connections));
    ASSERT_NE(scene, nullptr) << ofbx::last_error();
    using T = ofbx::ObjectType;
    // File order without the two skipped elements, except that the geometry, fifth in the file,
    // moves to the end.
    const std::vector<T> expected = {T::MESH,
                                     T::LIMB_NODE,
                                     T::PLAIN_NODE,
                                     T::SHAPE,
                                     T::SKIN,
                                     T::BLEND_SHAPE,
                                     T::BLEND_SHAPE_CHANNEL,
                                     T::NODE_ATTRIBUTE,
                                     T::MATERIAL,
                                     T::TEXTURE,
                                     T::ANIMATION_STACK,
                                     T::ANIMATION_LAYER,
                                     T::ANIMATION_CURVE_NODE,
                                     T::GEOMETRY}; // geometries last
    ASSERT_EQ(scene->all_object_count(), static_cast<int>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(scene->all_objects()[i]->type(), expected[i]) << i;
    }
    EXPECT_EQ(scene->animation_stack_count(), 1);
    // Position 7 holds id 10, since model 4 is skipped and geometry 5 stands last: 1, 2, 3, 6, 7,
    // 8, 9, 10. The cast depends on that order.
    const auto* attribute = static_cast<const ofbx::NodeAttribute*>(scene->all_objects()[7]);
    EXPECT_EQ(Text(attribute->attribute_type()), "Skeleton");
    EXPECT_STREQ(scene->all_objects()[0]->m_name, "Model::m");
    EXPECT_EQ(scene->all_objects()[13]->m_id, 5u);

    // Without geometry and blend shapes.
    ScenePtr bare = Load(SceneFile(objects, connections), uint64_t(ofbx::LoadFlags::IGNORE_GEOMETRY) |
                                                     uint64_t(ofbx::LoadFlags::IGNORE_BLEND_SHAPES));
    ASSERT_NE(bare, nullptr) << ofbx::last_error();
    for (int i = 0; i < bare->all_object_count(); ++i) {
        const T type = bare->all_objects()[i]->type();
        EXPECT_TRUE(type != T::GEOMETRY && type != T::SHAPE && type != T::BLEND_SHAPE &&
                    type != T::BLEND_SHAPE_CHANNEL);
    }
    // The fourteen from before, less the geometry, the shape, the blend shape and its channel.
    EXPECT_EQ(bare->all_object_count(), 10);
}

TEST(FbxScene, MeshesKeepFileOrder)
{
    std::vector<Node> objects;
    // The ids are in no sorted order and one does not fit in 32 bits, so a list ordered by id, or
    // ids cut short, would fail the comparison below.
    const int64_t ids[] = {900, 3, 77777777777, 12, 5000, 1, 42};
    for (int64_t id : ids) {
        objects.push_back(Object("Model", id, "Model::" + std::to_string(id), "Mesh"));
    }
    ScenePtr scene = Load(SceneFile(objects, {}));
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->mesh_count(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(scene->mesh(i)->m_id, static_cast<uint64_t>(ids[i]));
        // The file holds nothing but meshes, so both lists have the same positions.
        EXPECT_EQ(scene->all_objects()[i], scene->mesh(i));
    }
}

TEST(FbxScene, ConnectionsLinkObjects)
{
    // Defaults for x and z but none for y, the component that gets a curve below.
    Node curveNode = Object("AnimationCurveNode", 20, "AnimCurveNode::T", "",
                            {Properties70({P("d|X", {D(1.5)}), P("d|Z", {D(-2)})})});
    Node curve = Object("AnimationCurve", 21, "AnimCurve::", "");
    Node otherCurve = Object("AnimationCurve", 22, "AnimCurve::", "");
    const std::vector<Node> objects = {
        Model(1, "Mesh"),
        MeshGeometry(2, kTriangle, {0, 1, ~2}),
        Object("Material", 3, "Material::a", ""),
        Object("Material", 4, "Material::b", ""),
        Object("Texture", 5, "Texture::first", ""),
        Object("Texture", 6, "Texture::second", ""),
        curveNode,
        curve,
        otherCurve,
        Object("AnimationLayer", 23, "AnimLayer::", ""),
        Object("AnimationStack", 24, "AnimStack::", ""),
    };
    // Valid links mixed with ones that must be passed over without failing the load: a second
    // texture for a used slot, an unknown texture property, a curve for d|W, which is no
    // component, and an id that no object has. Material 4 is linked before material 3 to set the
    // link order apart from the file order.
    const std::vector<Node> connections = {
        Connection("OO", 2, 1),
        Connection("OO", 4, 1),
        Connection("OO", 3, 1),
        Connection("OP", 5, 3, "DiffuseColor"),
        Connection("OP", 6, 3, "DiffuseColor"), // the slot is taken
        Connection("OP", 6, 3, "NormalMap"),
        Connection("OP", 6, 4, "Unknown"),
        Connection("OP", 21, 20, "d|Y"),
        Connection("OP", 22, 20, "d|W"),
        Connection("OP", 20, 1, "Lcl Translation"),
        Connection("OO", 20, 23),
        Connection("OO", 23, 24),
        Connection("OO", 999, 1), // to an id without an object
    };
    ScenePtr scene = Load(SceneFile(objects, connections));
    ASSERT_NE(scene, nullptr) << ofbx::last_error();
    const ofbx::Mesh* mesh = scene->mesh(0);
    ASSERT_NE(mesh->geometry(), nullptr);
    ASSERT_EQ(mesh->material_count(), 2);
    EXPECT_STREQ(mesh->material(0)->m_name, "Material::b"); // connection order
    const ofbx::Material* a = mesh->material(1);
    ASSERT_NE(a->texture(ofbx::DIFFUSE), nullptr);
    EXPECT_STREQ(a->texture(ofbx::DIFFUSE)->m_name, "Texture::first");
    EXPECT_STREQ(a->texture(ofbx::NORMAL)->m_name, "Texture::second");
    // The one texture linked to this material used an unknown property name, so no slot was
    // filled.
    EXPECT_EQ(mesh->material(0)->texture(ofbx::DIFFUSE), nullptr);

    const ofbx::AnimationStack* stack = scene->animation_stack(0);
    const ofbx::AnimationLayer* layer = stack->layer(0);
    ASSERT_NE(layer, nullptr);
    // Past the last layer comes null; loops over layers and curve nodes can stop on it.
    EXPECT_EQ(stack->layer(1), nullptr);
    const ofbx::AnimationCurveNode* node = layer->curve_node(0);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(layer->curve_node(1), nullptr);
    // The lookup needs both the object and the property to match: the "OP" link from 20 to 1
    // supplies them, while the "OO" link to 23 puts the node in the layer.
    EXPECT_EQ(layer->curve_node(*mesh, "Lcl Translation"), node);
    EXPECT_EQ(layer->curve_node(*mesh, "Lcl Rotation"), nullptr);
    EXPECT_EQ(node->bone(), mesh);
    EXPECT_EQ(node->curve(0), nullptr);
    ASSERT_NE(node->curve(1), nullptr);
    // Curves are placed by component, x, y, z as 0, 1, 2, so "d|Y" lands at 1 and the other two
    // stay null.
    EXPECT_EQ(node->curve(1)->m_id, 21u);
    EXPECT_EQ(node->curve(2), nullptr);
    // Components without a curve keep the node's defaults.
    const ofbx::Vec3 value = node->node_local_transform(0);
    EXPECT_EQ(value.x, 1.5);
    EXPECT_EQ(value.z, -2);
    // The last argument counts among links of the given type: 0 would be material 4, and 1 is
    // material 3, which is a.
    EXPECT_EQ(mesh->resolve_object_link(ofbx::ObjectType::MATERIAL, nullptr, 1), a);
    // The reverse search goes from child to parent, here from the geometry back to the mesh that
    // uses it.
    EXPECT_EQ(mesh->geometry()->resolve_object_link_reverse(ofbx::ObjectType::MESH), mesh);
}

TEST(FbxScene, FaultyConnectionsAndObjectsFailTheLoad)
{
    // One faulty file per case. The message is compared whole, so a load that fails for some other
    // reason does not pass.
    struct Case {
        const char* name;
        std::vector<Node> objects;
        std::vector<Node> connections;
        const char* message;
    };
    // The first cases break the form of a record: its kind, its number of properties or their
    // types. The later ones are well formed, but their second connection gives an object something
    // it can have once, such as a geometry or a bone; the first connection is accepted.
    const std::vector<Case> cases = {
        {"property kind", {Model(1, "Mesh")}, {Connection("PO", 1, 0)}, "Not supported"},
        {"too few properties", {}, {Node{"C", {S("OO"), L(1)}, {}}}, "Invalid connection"},
        {"ids of the wrong type", {}, {Node{"C", {S("OO"), I(1), L(0)}, {}}}, "Invalid connection"},
        {"OP without its property", {}, {Connection("OP", 1, 0)}, "Invalid connection"},
        {"object without an id", {Node{"Model", {S("x"), S("y"), S("Mesh")}, {}}}, {}, "Invalid"},
        {"second geometry",
         {Model(1, "Mesh"), MeshGeometry(2, kTriangle, {0, 1, ~2}), MeshGeometry(3, kTriangle, {0, 1, ~2})},
         {Connection("OO", 2, 1), Connection("OO", 3, 1)},
         "Invalid mesh"},
        {"second node attribute",
         {Model(1, "Null"), Object("NodeAttribute", 2, "a", "Null"), Object("NodeAttribute", 3, "b", "Null")},
         {Connection("OO", 2, 1), Connection("OO", 3, 1)},
         "Invalid node attribute"},
        {"cluster of two skins",
         {Object("Deformer", 1, "c", "Cluster"), Object("Deformer", 2, "s", "Skin"),
          Object("Deformer", 3, "t", "Skin")},
         {Connection("OO", 1, 2), Connection("OO", 1, 3)},
         "Invalid cluster"},
        {"cluster of two bones",
         {Object("Deformer", 1, "c", "Cluster"), Model(2, "LimbNode"), Model(3, "LimbNode")},
         {Connection("OO", 2, 1), Connection("OO", 3, 1)},
         "Invalid cluster"},
        {"channel of two blend shapes",
         {Object("Deformer", 1, "c", "BlendShapeChannel"), Object("Deformer", 2, "s", "BlendShape"),
          Object("Deformer", 3, "t", "BlendShape")},
         {Connection("OO", 1, 2), Connection("OO", 1, 3)},
         "Invalid blend shape"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Load(SceneFile(c.objects, c.connections)), nullptr);
        // Read straight after the failing load, as it holds the message of the last one.
        EXPECT_STREQ(ofbx::last_error(), c.message);
    }
}

TEST(FbxScene, PosesLinkTheirNodesOrAreSkipped)
{
    // Twos on the diagonal and zeros elsewhere, so a matrix that was read can be told from the
    // identity that replaces an unreadable one.
    std::vector<double> matrix(16, 0.0);
    matrix[0] = matrix[5] = matrix[10] = matrix[15] = 2;
    auto pose = [](int64_t id, std::vector<Node> poseNodeChildren) {
        return Object("Pose", id, "Pose::", "BindPose", {Node{"PoseNode", {}, std::move(poseNodeChildren)}});
    };
    // All four poses name model 1. What differs is whether the id has eight bytes and whether a
    // matrix is there; a matrix of three values is there but cannot be read, which does not cost
    // the pose its place.
    const std::vector<Node> objects = {
        Model(1, "Mesh"),
        pose(10, {Node{"Node", {L(1)}, {}}, Node{"Matrix", {Doubles(matrix)}, {}}}),
        pose(11, {Node{"Node", {L(1)}, {}}}),                                   // no matrix: skipped
        pose(12, {Node{"Node", {I(1)}, {}}, Node{"Matrix", {Doubles(matrix)}, {}}}), // 4-byte id: skipped
        pose(13, {Node{"Node", {L(1)}, {}}, Node{"Matrix", {Doubles({1, 2, 3})}, {}}}),
    };
    ScenePtr scene = Load(SceneFile(objects, {}));
    ASSERT_NE(scene, nullptr) << ofbx::last_error();
    int poses = 0;
    for (int i = 0; i < scene->all_object_count(); ++i) {
        poses += scene->all_objects()[i]->type() == ofbx::ObjectType::POSE ? 1 : 0;
    }
    // Poses 10 and 13; the skipped ones leave no object behind.
    EXPECT_EQ(poses, 2);
    // The last pose naming the mesh wins; its unreadable matrix is the
    // identity.
    const ofbx::Pose* meshPose = scene->mesh(0)->pose();
    ASSERT_NE(meshPose, nullptr);
    EXPECT_EQ(meshPose->m_id, 13u);
    EXPECT_EQ(meshPose->node(), scene->mesh(0));
    EXPECT_EQ(meshPose->matrix().m[0], 1);
    // Position 1, right after the mesh, is pose 10. It keeps its own matrix although the mesh now
    // points to pose 13.
    const auto* first = static_cast<const ofbx::Pose*>(scene->all_objects()[1]);
    EXPECT_EQ(first->matrix().m[5], 2);
}

TEST(FbxScene, GeometryJobsRunThroughTheJobProcessorAndFailInOrder)
{
    // Static, because the processor is passed as a plain function pointer and a lambda can become
    // one only if it captures nothing.
    static int calls = 0;
    static ofbx::u32 seenCount = 0;
    // A job processor gets the job, a user pointer that is not used here, and the jobs as an
    // array: its first element, the bytes from one to the next, and how many there are. It has to
    // run them all before it returns.
    auto processor = [](ofbx::JobFunction job, void*, void* first, ofbx::u32 stride, ofbx::u32 count) {
        ++calls;
        seenCount = count;
        // Backwards: the order of the jobs must not matter.
        for (ofbx::u32 i = count; i-- > 0;) {
            // Widened before the multiplication, so the byte offset is not computed in 32 bits.
            job(static_cast<char*>(first) + size_t(i) * stride);
        }
    };
    // The first geometry is good, the second names point 7 of three, and the third has vertices
    // but no polygon indices. Run backwards, the third fails before the second does.
    const std::vector<Node> objects = {MeshGeometry(1, kTriangle, {0, 1, ~2}),
                                       MeshGeometry(2, kTriangle, {0, 1, ~7}),
                                       Object("Geometry", 3, "g", "Mesh", {Node{"Vertices", {Doubles(kTriangle)}, {}}})};
    const Bytes bytes = SceneFile(objects, {});
    // Calls the library itself to hand over the processor; the null at the end is the user
    // pointer.
    ScenePtr scene(ofbx::load(bytes.data(), static_cast<int>(bytes.size()), kTriangulate, processor, nullptr));
    EXPECT_EQ(scene, nullptr);
    // A single call covers all three geometries, though no model uses them.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seenCount, 3u);
    // The second job is the first that failed, whatever ran last.
    EXPECT_STREQ(ofbx::last_error(), "Failed to parse indices");
}

TEST(FbxScene, VideosGiveTexturesTheirEmbeddedData)
{
    // One texture names an existing video, one names none and one names a video that is not in the
    // file. The second video has no content, so it must not count as embedded data.
    const std::vector<Node> objects = {
        Object("Texture", 1, "Texture::t", "", {Node{"Media", {S("Video::image")}, {}}}),
        Object("Texture", 2, "Texture::none", ""),
        Object("Texture", 3, "Texture::missing", "", {Node{"Media", {S("Video::other")}, {}}}),
        Node{"Video",
             {L(4), S("Video::image"), S("Clip")},
             {Node{"Filename", {S("C:/textures/image.png")}, {}}, Node{"Content", {R("PNGDATA")}, {}}}},
        Node{"Video", {L(5), S("Video::nocontent"), S("Clip")}, {Node{"Filename", {S("x.png")}, {}}}},
    };
    ScenePtr scene = Load(SceneFile(objects, {}));
    ASSERT_NE(scene, nullptr) << ofbx::last_error();
    ASSERT_EQ(scene->embedded_data_count(), 1);
    EXPECT_EQ(Text(scene->embedded_filename(0)), "C:/textures/image.png");
    const auto* texture = static_cast<const ofbx::Texture*>(scene->all_objects()[0]);
    const ofbx::DataView data = texture->embedded_data();
    // The view begins with the four-byte length as stored in the file, low byte first, and then
    // the 7 bytes of content: 11 in all. The length is passed to the string because of the zero
    // bytes.
    EXPECT_EQ(Text(data), std::string("\x07\0\0\0PNGDATA", 11));
    // A missing image is an empty view and no error, for a texture without "Media" as for one
    // whose name finds nothing.
    EXPECT_TRUE(static_cast<const ofbx::Texture*>(scene->all_objects()[1])->embedded_data().empty());
    EXPECT_TRUE(static_cast<const ofbx::Texture*>(scene->all_objects()[2])->embedded_data().empty());
}

TEST(FbxScene, TextScenesLoad)
{
    // A square in one polygon: 0, 1, 2, -4 ends with ~3, so its corners are the points 0 to 3. The
    // line that starts with ';' in the connections is a comment the reader has to step over.
    const std::string text = "; FBX 7.5.0 project file\n"
                             "FBXHeaderExtension:  {\n"
                             "\tFBXVersion: 7500\n"
                             "}\n"
                             "Objects:  {\n"
                             "\tGeometry: 100, \"Geometry::cube\", \"Mesh\" {\n"
                             "\t\tVertices: *12 {\n"
                             "\t\t\ta: 0,0,0,1,0,0,1,1,0,0,1,0\n"
                             "\t\t} \n"
                             "\t\tPolygonVertexIndex: *4 {\n"
                             "\t\t\ta: 0,1,2,-4\n"
                             "\t\t} \n"
                             "\t}\n"
                             "\tModel: 200, \"Model::cube\", \"Mesh\" {\n"
                             "\t}\n"
                             "}\n"
                             "Connections:  {\n"
                             "\t;Geometry::cube, Model::cube\n"
                             "\tC: \"OO\",100,200\n"
                             "}\n";
    ScenePtr scene = Load(Text(text));
    ASSERT_NE(scene, nullptr) << ofbx::last_error();
    ASSERT_EQ(scene->mesh_count(), 1);
    const ofbx::Geometry* geometry = scene->mesh(0)->geometry();
    ASSERT_NE(geometry, nullptr);
    // Triangulation turns the four corners into two triangles with vertices of their own, so 6 and
    // not 4. The last one is point 3, at (0, 1, 0).
    EXPECT_EQ(geometry->vertex_count(), 6);
    EXPECT_EQ(geometry->vertices()[5].x, 0);
    EXPECT_EQ(geometry->vertices()[5].y, 1);
}

// Sample models of Debian's assimp-testmodels, where the package is
// installed; the byte-level tests above carry the same cases without them.
namespace {

// What `assimp info` reports for a file: its mesh and face counts, -1
// without the tool or when it refuses the file.
struct AssimpReading {
    // A real count is never negative, so -1 can stand for "nothing read" without being mistaken
    // for a file with no meshes.
    int meshes = -1;
    int faces = -1;
};

// Runs the tool and picks two numbers from its output. If the tool is missing or refuses the file,
// the expected lines do not appear and the counts stay at -1; the exit status is not looked at.
AssimpReading ReadWithAssimp(const std::filesystem::path& path)
{
    AssimpReading reading;
    const std::string command = "assimp info '" + path.string() + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return reading;
    }
    char line[512];
    while (fgets(line, sizeof(line), pipe)) {
        int n;
        // The blank at the start of the format skips any indentation. The result is 1 only when
        // the label matched and a number followed, so n is not used unset.
        if (std::sscanf(line, " Meshes: %d", &n) == 1) {
            reading.meshes = n;
        } else if (std::sscanf(line, " Faces: %d", &n) == 1) {
            reading.faces = n;
        }
    }
    pclose(pipe);
    return reading;
}

} // namespace

TEST(FbxSampleModels, DebianTestModelsLoad)
{
    // Every FBX file of the package, read with triangulation. The counts were
    // checked against `assimp info`: where assimp keeps the meshes and
    // triangles one-to-one the test compares with it when it is installed.
    // assimp splits meshes per material and turns degenerate polygons into
    // lines, so the cube scenes (one cube of four dropped by assimp) and the
    // spider (lines) differ from it legitimately.
    struct Case {
        // With an error given, the load must fail with exactly that text and the two counts are
        // not looked at; with null it must succeed and match them.
        const char* file;
        int meshes;
        int triangles;
        const char* error;
        bool compareWithAssimp;
    };
    const Case cases[] = {
        // Binary 7400; box.fbx has a UV layer without data.
        {"FBX/box.fbx", 1, 12, nullptr, true},
        {"phong_cube.fbx", 1, 12, nullptr, true},
        {"spider.fbx", 19, 1368, nullptr, false},
        {"huesitos.fbx", 1, 120, nullptr, true},
        {"animation_with_skeleton.fbx", 1, 2112, nullptr, true},
        {"global_settings.fbx", 2, 1352, nullptr, true},
        // Binary 7500 with 'c' arrays, a type outside the property table.
        {"boxWithCompressedCTypeArray.FBX", 0, 0, "Unknown property type", false},
        {"boxWithUncompressedCTypeArray.FBX", 0, 0, "Unknown property type", false},
        // A damaged file that assimp refuses as well.
        {"transparentTest.fbx", 0, 0, "Unknown property type", false},
        // Text 7500 and 7700.
        {"cubes_with_names.fbx", 4, 420, nullptr, false},
        {"cubes_nonames.fbx", 4, 420, nullptr, false},
        {"cubes_with_mirroring_and_pivot.fbx", 4, 420, nullptr, false},
        {"cubes_with_outofrange_float.fbx", 4, 420, nullptr, false},
        {"close_to_identity_transforms.fbx", 4, 420, nullptr, false},
        {"maxPbrMaterial_metalRough.fbx", 1, 12, nullptr, true},
        {"maxPbrMaterial_specGloss.fbx", 1, 12, nullptr, true},
        // Text files whose embedded "Content" line starts with ','.
        {"embedded_ascii/box.FBX", 0, 0, "TODO", false},
        {"embedded_ascii/box_embedded_texture_fragmented.fbx", 0, 0, "TODO", false},
        {"box_orphant_embedded_texture.fbx", 0, 0, "TODO", false},
    };
    int found = 0;
    for (const Case& c : cases) {
        // An empty path means the sample is not installed, so a partly installed set is tested as
        // far as it goes.
        const std::filesystem::path path = FindSample(c.file);
        if (path.empty()) {
            continue;
        }
        ++found;
        SCOPED_TRACE(path.string());
        ScenePtr scene = Load(ReadAll(path));
        if (c.error) {
            EXPECT_EQ(scene, nullptr);
            EXPECT_STREQ(ofbx::last_error(), c.error);
            // There is no scene to inspect after a refused file, so the checks below must be
            // passed over.
            continue;
        }
        ASSERT_NE(scene, nullptr) << ofbx::last_error();
        EXPECT_EQ(scene->mesh_count(), c.meshes);
        int triangles = 0;
        for (int i = 0; i < scene->mesh_count(); ++i) {
            const ofbx::Geometry* geometry = scene->mesh(i)->geometry();
            ASSERT_NE(geometry, nullptr);
            EXPECT_EQ(geometry->index_count() % 3, 0);
            // Triangulated vertices are not shared: there is one for each index, which is why the
            // index count divided by three gives the triangles.
            EXPECT_EQ(geometry->vertex_count(), geometry->index_count());
            triangles += geometry->index_count() / 3;
        }
        EXPECT_EQ(triangles, c.triangles);
        if (c.compareWithAssimp) {
            const AssimpReading assimp = ReadWithAssimp(path);
            // Without a reading from the tool the comparison is dropped, and the counts in the
            // table remain the only check.
            if (assimp.meshes >= 0) {
                EXPECT_EQ(scene->mesh_count(), assimp.meshes);
                EXPECT_EQ(triangles, assimp.faces);
            }
        }
    }
    // Reports the test as skipped, not passed, when not one sample was found.
    if (found == 0) {
        GTEST_SKIP() << "assimp-testmodels is not installed";
    }
}
