// Small whole FBX files that use every part of the reader: a textured,
// skinned, shape-keyed, animated cube in binary (raw arrays in 7400,
// deflated ones in 7500) and in text. The seed writer of the fuzz target
// and the mutation test start from them; the walk reads everything a scene
// offers, as an importer or a scene tool would.
#pragma once

#include "openfbx/FbxBytes.h"
#include "openfbx/FbxTestSupport.h"

#include "openfbx/Ofbx.h"

#include <string>
#include <utility>
#include <vector>

namespace FbxSamples {

using FbxBytes::Bytes;
using FbxBytes::Node;

// Builds the top-level records of the cube scene. Each array helper gets the deflate flag, so both
// binary samples hold the same values and differ in how the arrays are stored. Objects refer to
// one another by id through the connections at the end, or by id or name inside a record, so an id
// changed in one place must be changed in the others.
inline std::vector<Node> CubeNodes(bool deflate)
{
    using namespace FbxBytes;
    using FbxTest::Connection;
    using FbxTest::Object;
    using FbxTest::P;
    using FbxTest::Properties70;
    // Eight corners as x, y, z triples; the polygons name them by position, so point 0 is (-1, -1,
    // -1) and point 6, from the 19th value on, is (1, 1, 1).
    const std::vector<double> points = {-1, -1, -1, 1, -1, -1, 1, 1, -1, -1, 1, -1,
                                        -1, -1, 1,  1, -1, 1,  1, 1, 1,  -1, 1, 1};
    // Six quads in one flat list. The last index of a polygon is stored as its complement, which
    // is negative and so marks the end: 0, 3, 2, ~1 is the face 0, 3, 2, 1, with ~1 stored as -2.
    const std::vector<int32_t> polygons = {0, 3, 2, ~1, 4, 5, 6, ~7, 0, 1, 5, ~4,
                                           1, 2, 6, ~5, 2, 3, 7, ~6, 3, 0, 4, ~7};
    std::vector<double> normals;
    std::vector<double> uvs;
    // One round per polygon corner, 6 faces times 4, because both layers are mapped by polygon
    // vertex. The first face gets normals along -z and the others along +z.
    for (int corner = 0; corner < 24; ++corner) {
        normals.insert(normals.end(), {0, 0, corner < 4 ? -1.0 : 1.0});
        // The four corners of a face go round the unit square: remainder 0 gives (0, 0), 1 gives
        // (1, 0), 2 gives (1, 1) and 3 gives (0, 1).
        uvs.insert(uvs.end(), {(corner % 4 == 1 || corner % 4 == 2) ? 1.0 : 0.0, corner % 4 >= 2 ? 1.0 : 0.0});
    }
    // The identity, so corner i reads UV pair i. The layer is still declared IndexToDirect, so its
    // values are looked up through an index array, unlike the normals.
    std::vector<int32_t> uvIndex(24);
    for (int i = 0; i < 24; ++i) {
        uvIndex[i] = i;
    }
    // The name holds a zero byte between the two parts, so the length must be given: 4 + 2 + 8 =
    // 14. Without it the string would end after "cube".
    Node geometry = Object("Geometry", 100, std::string("cube\0\1Geometry", 14), "Mesh");
    // The layers differ in mapping, and their sizes follow from it: 24 normals and 24 UV pairs by
    // polygon corner, 8 colours of four values by control point, and 6 material indices by face.
    geometry.children = {
        Node{"Vertices", {Doubles(points, deflate)}, {}},
        Node{"PolygonVertexIndex", {Ints(polygons, deflate)}, {}},
        Node{"LayerElementNormal",
             {I(0)},
             {Node{"MappingInformationType", {S("ByPolygonVertex")}, {}},
              Node{"ReferenceInformationType", {S("Direct")}, {}}, Node{"Normals", {Doubles(normals, deflate)}, {}}}},
        Node{"LayerElementUV",
             {I(0)},
             {Node{"MappingInformationType", {S("ByPolygonVertex")}, {}},
              Node{"ReferenceInformationType", {S("IndexToDirect")}, {}}, Node{"UV", {Doubles(uvs, deflate)}, {}},
              Node{"UVIndex", {Ints(uvIndex, deflate)}, {}}}},
        Node{"LayerElementColor",
             {I(0)},
             {Node{"MappingInformationType", {S("ByVertice")}, {}},
              Node{"ReferenceInformationType", {S("Direct")}, {}},
              Node{"Colors", {Doubles(std::vector<double>(32, 0.5), deflate)}, {}}}},
        Node{"LayerElementMaterial",
             {I(0)},
             {Node{"MappingInformationType", {S("ByPolygon")}, {}},
              Node{"ReferenceInformationType", {S("IndexToDirect")}, {}},
              Node{"Materials", {Ints({0, 0, 1, 1, 0, 1}, deflate)}, {}}}},
    };
    Node model = Object("Model", 200, std::string("cube\0\1Model", 11), "Mesh",
                        {Properties70({P("GeometricTranslation", {D(1), D(0), D(0)}),
                                       P("GeometricScaling", {D(2), D(2), D(2)})})});
    // Red sets a colour and a shininess while blue has no properties at all, so reading blue shows
    // what a material reports when its record says nothing.
    Node red = Object("Material", 300, "Material::red", "",
                      {Properties70({P("DiffuseColor", {D(1), D(0), D(0)}), P("Shininess", {D(0.1)})})});
    Node blue = Object("Material", 301, "Material::blue", "");
    // The texture finds its image by name: "Media" must equal the name of the video record below.
    // No connection joins the two.
    Node texture = Object("Texture", 400, "Texture::skin", "",
                          {Node{"FileName", {S("C:/textures/skin.png")}, {}},
                           Node{"RelativeFilename", {S("skin.png")}, {}}, Node{"Media", {S("Video::skin")}, {}}});
    // The content is 32 bytes, the 8-byte PNG signature and 24 filler bytes. It is not a picture
    // that could be decoded; it only has to come back as stored.
    Node video{"Video",
               {L(500), S("Video::skin"), S("Clip")},
               {Node{"Filename", {S("C:/textures/skin.png")}, {}},
                Node{"Content", {R(std::string("\x89PNG\r\n\x1a\n", 8) + std::string(24, 'p'))}, {}}}};
    Node bone = Object("Model", 600, "Model::bone", "LimbNode");
    Node skin = Object("Deformer", 700, "Deformer::skin", "Skin");
    // Indexes and Weights are parallel: the bone moves point 0 by 1, point 1 by 0.5 and point 6 by
    // 0.25. The two matrices are filled with different values, 1 and 2, so that one cannot pass
    // for the other.
    Node cluster = Object("Deformer", 701, "SubDeformer::cluster", "Cluster",
                          {Node{"Indexes", {Ints({0, 1, 6}, deflate)}, {}},
                           Node{"Weights", {Doubles({1, 0.5, 0.25}, deflate)}, {}},
                           Node{"Transform", {Doubles(std::vector<double>(16, 1), deflate)}, {}},
                           Node{"TransformLink", {Doubles(std::vector<double>(16, 2), deflate)}, {}}});
    Node blendShape = Object("Deformer", 800, "Deformer::shapes", "BlendShape");
    Node channel = Object("Deformer", 801, "SubDeformer::smile", "BlendShapeChannel",
                          {Node{"DeformPercent", {F(50)}, {}}, Node{"FullWeights", {Doubles({100}, deflate)}, {}}});
    // A sparse shape: it names just points 2 and 3, and its vertices and normals hold one triple
    // for each of these, here a step of 1 along z.
    Node shape = Object("Geometry", 802, "Geometry::smile", "Shape",
                        {Node{"Indexes", {Ints({2, 3}, deflate)}, {}},
                         Node{"Vertices", {Doubles({0, 0, 1, 0, 0, 1}, deflate)}, {}},
                         Node{"Normals", {Doubles({0, 1, 0, 0, 1, 0}, deflate)}, {}}});
    Node stack = Object("AnimationStack", 900, "AnimStack::take", "");
    Node layer = Object("AnimationLayer", 901, "AnimLayer::base", "");
    // These are the values of components without a curve. A curve is connected to d|X alone, so z
    // stays at 3 while x follows the keys.
    Node curveNode = Object("AnimationCurveNode", 902, "AnimCurveNode::T", "",
                            {Properties70({P("d|X", {D(0)}), P("d|Y", {D(0)}), P("d|Z", {D(3)})})});
    // FBX time runs at 46186158000 ticks a second, so the keys lie at 0, 1 and 2 seconds. Both
    // arrays need the same length, as key i takes value i.
    Node curve = Object("AnimationCurve", 903, "AnimCurve::", "",
                        {Node{"KeyTime", {Longs({0, 46186158000LL, 92372316000LL}, deflate)}, {}},
                         Node{"KeyValueFloat", {FbxBytes::Floats({0, 10, 30}, deflate)}, {}}});
    // The pose names its model by a 64-bit id inside PoseNode and appears in no connection.
    Node pose = Object("Pose", 1000, "Pose::bind", "BindPose",
                       {Node{"PoseNode",
                             {},
                             {Node{"Node", {L(200)}, {}},
                              Node{"Matrix", {Doubles({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, deflate)}, {}}}}});
    Node attribute = Object("NodeAttribute", 1100, "NodeAttribute::", "LimbNode",
                            {Node{"TypeFlags", {S("Skeleton")}, {}}});

    // The child comes first and the parent second, with 0 for the root; "OP" also names the
    // property of the parent. Order matters for the materials: 300 comes before 301, so index 0 in
    // the material layer is red and index 1 is blue. Ids 600 and 902 have two parents each.
    std::vector<Node> connections = {
        Connection("OO", 200, 0),        Connection("OO", 100, 200),      Connection("OO", 300, 200),
        Connection("OO", 301, 200),      Connection("OP", 400, 300, "DiffuseColor"),
        Connection("OO", 600, 0),        Connection("OO", 1100, 600),     Connection("OO", 700, 100),
        Connection("OO", 701, 700),      Connection("OO", 600, 701),      Connection("OO", 800, 100),
        Connection("OO", 801, 800),      Connection("OO", 802, 801),      Connection("OO", 901, 900),
        Connection("OO", 902, 901),      Connection("OP", 902, 600, "Lcl Translation"),
        Connection("OP", 903, 902, "d|X"),
    };
    Node settings{"GlobalSettings",
                  {},
                  {Properties70({P("UpAxis", {I(1)}), P("UnitScaleFactor", {D(2.54)}), P("TimeMode", {I(11)}),
                                 P("TimeSpanStop", {L(46186158000LL)})})}};
    // Walk asks for the take by the name "take", so the two must agree. The end of its local time
    // is the time of the last key.
    Node takes{"Takes",
               {},
               {Node{"Current", {S("take")}, {}},
                Node{"Take",
                     {S("take")},
                     {Node{"FileName", {S("take.tak")}, {}},
                      Node{"LocalTime", {L(0), L(92372316000LL)}, {}},
                      Node{"ReferenceTime", {L(0), L(92372316000LL)}, {}}}}}};
    // The version in this header stays 7400 whatever the container; the one that shapes the binary
    // layout is the argument Files gives to Binary.
    return {
        Node{"FBXHeaderExtension", {}, {Node{"FBXVersion", {I(7400)}, {}}}},
        settings,
        Node{"Objects",
             {},
             {geometry, model, red, blue, texture, video, bone, skin, cluster, blendShape, channel, shape, stack, layer,
              curveNode, curve, pose, attribute}},
        Node{"Connections", {}, connections},
        takes,
    };
}

// The same cube as text, with other choices than the binary one: normals by polygon (6 triples),
// one material for all faces, a geometric rotation and a custom frame rate. It has no UVs, skin or
// shapes.
inline std::string CubeText()
{
    // Array counts after '*' are written by hand and must match the values below them. Polygon
    // ends appear here as plain negative numbers, -2 for ~1.
    return "; FBX 7.5.0 project file\n"
           "FBXHeaderExtension:  {\n"
           "\tFBXVersion: 7500\n"
           "}\n"
           "GlobalSettings:  {\n"
           "\tProperties70:  {\n"
           "\t\tP: \"TimeMode\", \"enum\", \"\", \"\",14\n"
           "\t\tP: \"CustomFrameRate\", \"double\", \"Number\", \"\",12.5\n"
           "\t}\n"
           "}\n"
           "Objects:  {\n"
           "\tGeometry: 100, \"Geometry::cube\", \"Mesh\" {\n"
           "\t\tVertices: *24 {\n"
           "\t\t\ta: -1,-1,-1,1,-1,-1,1,1,-1,-1,1,-1,-1,-1,1,1,-1,1,1,1,1,-1,1,1\n"
           "\t\t} \n"
           "\t\tPolygonVertexIndex: *24 {\n"
           "\t\t\ta: 0,3,2,-2,4,5,6,-8,0,1,5,-5,1,2,6,-6,2,3,7,-7,3,0,4,-8\n"
           "\t\t} \n"
           "\t\tLayerElementNormal: 0 {\n"
           "\t\t\tMappingInformationType: \"ByPolygon\"\n"
           "\t\t\tReferenceInformationType: \"Direct\"\n"
           "\t\t\tNormals: *18 {\n"
           "\t\t\t\ta: 0,0,-1,0,0,1,0,-1,0,1,0,0,0,1,0,-1,0,0\n"
           "\t\t\t} \n"
           "\t\t}\n"
           "\t\tLayerElementMaterial: 0 {\n"
           "\t\t\tMappingInformationType: \"AllSame\"\n"
           "\t\t\tReferenceInformationType: \"IndexToDirect\"\n"
           "\t\t\tMaterials: *1 {\n"
           "\t\t\t\ta: 0\n"
           "\t\t\t} \n"
           "\t\t}\n"
           "\t}\n"
           "\tModel: 200, \"Model::cube\", \"Mesh\" {\n"
           "\t\tProperties70:  {\n"
           "\t\t\tP: \"GeometricRotation\", \"Vector3D\", \"Vector\", \"\",0,90,0\n"
           "\t\t}\n"
           "\t}\n"
           "\tMaterial: 300, \"Material::grey\", \"\" {\n"
           "\t\tProperties70:  {\n"
           "\t\t\tP: \"DiffuseColor\", \"Color\", \"\", \"A\",0.5,0.25,1\n"
           "\t\t}\n"
           "\t}\n"
           "\tAnimationCurve: 903, \"AnimCurve::\", \"\" {\n"
           "\t\tKeyTime: *2 {\n"
           "\t\t\ta: 0,46186158000\n"
           "\t\t} \n"
           "\t\tKeyValueFloat: *2 {\n"
           "\t\t\ta: 1.5,2.5\n"
           "\t\t} \n"
           "\t}\n"
           "}\n"
           "Connections:  {\n"
           "\t;Geometry::cube, Model::cube\n"
           "\tC: \"OO\",100,200\n"
           "\tC: \"OO\",300,200\n"
           "}\n"
           "Takes:  {\n"
           "\tCurrent: \"take\"\n"
           "\tTake: \"take\" {\n"
           "\t\tLocalTime: 0,46186158000\n"
           "\t}\n"
           "}\n";
}

// Named sample files.
inline std::vector<std::pair<std::string, Bytes>> Files()
{
    // Kept in a variable because begin and end below must come from the same string; two calls of
    // CubeText would give iterators into two different ones.
    std::string text = CubeText();
    return {
        {"cube-7400.fbx", FbxBytes::Binary(CubeNodes(false), 7400)},
        {"cube-7500-deflated.fbx", FbxBytes::Binary(CubeNodes(true), 7500)},
        {"cube-text.fbx", Bytes(text.begin(), text.end())},
        {"empty-7400.fbx", FbxBytes::Binary({}, 7400)},
    };
}

// Reads everything the scene offers; returns a sum so that nothing is
// optimised away.
inline double Walk(const ofbx::Scene& scene)
{
    double sum = scene.scene_frame_rate() + scene.global_settings()->UnitScaleFactor;
    for (int i = 0; i < scene.mesh_count(); ++i) {
        const ofbx::Mesh& mesh = *scene.mesh(i);
        // Element 12 reflects the model's geometric transform, which the samples set on the cube.
        sum += mesh.geometric_matrix().m[12];
        for (int m = 0; m < mesh.material_count(); ++m) {
            const ofbx::Material* material = mesh.material(m);
            sum += material->diffuse_color().r + material->shininess();
            for (int slot = 0; slot < ofbx::TEXTURE_SLOT_COUNT; ++slot) {
                const ofbx::Texture* texture = material->texture(static_cast<ofbx::TextureSlot>(slot));
                // A slot without a texture gives null; in the cube just the diffuse slot of the
                // red material is filled.
                if (texture) {
                    const ofbx::DataView data = texture->embedded_data();
                    sum += static_cast<double>(data.size() + texture->file_name().size());
                    // Reading the bytes one by one, not just the size, makes a memory checker
                    // notice a view that reaches outside the file. An empty view ends the loop at
                    // once.
                    for (const ofbx::u8* p = data.begin; p != data.end; ++p) {
                        sum += *p;
                    }
                }
            }
        }
        const ofbx::Geometry* geometry = mesh.geometry();
        // A mesh that no connection ties to a geometry gives null here. Its materials have been
        // read by then, so the walk goes on to the next mesh.
        if (!geometry) {
            continue;
        }
        // The one count for all vertex arrays. The optional ones are null when the file has no
        // such layer, and otherwise are read up to n.
        const int n = geometry->vertex_count();
        for (int v = 0; v < n; ++v) {
            sum += geometry->vertices()[v].x;
            if (geometry->normals()) {
                sum += geometry->normals()[v].y;
            }
            if (geometry->uvs(0)) {
                sum += geometry->uvs(0)[v].x;
            }
            if (geometry->colors()) {
                sum += geometry->colors()[v].w;
            }
            if (geometry->tangents()) {
                sum += geometry->tangents()[v].z;
            }
        }
        for (int k = 0; k < geometry->index_count(); ++k) {
            sum += geometry->face_indices()[k];
        }
        if (geometry->materials()) {
            // One entry per triangle, which presumes a triangulated scene: the cube's 6 quads
            // become 12 triangles and 36 vertices, and 36 / 3 gives the 12 entries.
            for (int t = 0; t < n / 3; ++t) {
                sum += geometry->materials()[t];
            }
        }
        if (const ofbx::Skin* skin = geometry->skin()) {
            for (int c = 0; c < skin->cluster_count(); ++c) {
                const ofbx::Cluster* cluster = skin->cluster(c);
                // Indices and weights are read side by side under one count.
                for (int k = 0; k < cluster->indices_count(); ++k) {
                    sum += cluster->indices()[k] + cluster->weights()[k];
                }
                sum += cluster->transform_link_matrix().m[0];
            }
        }
        if (const ofbx::BlendShape* blendShape = geometry->blend_shape()) {
            for (int c = 0; c < blendShape->channel_count(); ++c) {
                const ofbx::BlendShapeChannel* channel = blendShape->channel(c);
                sum += channel->deform_percent();
                for (int s = 0; s < channel->shape_count(); ++s) {
                    const ofbx::Shape* shape = channel->shape(s);
                    for (int v = 0; v < shape->vertex_count(); ++v) {
                        sum += shape->vertices()[v].z;
                    }
                }
            }
        }
    }
    for (int s = 0; s < scene.animation_stack_count(); ++s) {
        // The loop ends on the null that layer() returns past the last one, and so does the loop
        // over curve nodes below.
        for (int l = 0; const ofbx::AnimationLayer* layer = scene.animation_stack(s)->layer(l); ++l) {
            for (int c = 0; const ofbx::AnimationCurveNode* node = layer->curve_node(c); ++c) {
                // Seconds chosen around the cube's keys at 0, 1 and 2: before the first, on it,
                // inside both intervals and after the last.
                for (double t : {-1.0, 0.0, 0.5, 1.5, 3.0}) {
                    sum += node->node_local_transform(t).x;
                }
            }
        }
    }
    for (int i = 0; i < scene.embedded_data_count(); ++i) {
        sum += static_cast<double>(scene.embedded_data(i).size() + scene.embedded_filename(i).size());
    }
    // Null when the scene has no take of that name, as in the sample without records.
    if (const ofbx::TakeInfo* take = scene.take_info("take")) {
        sum += take->local_time_to;
    }
    return sum;
}

} // namespace FbxSamples
