// The reader on files written by Blender's FBX exporter (binary 7400), made
// by tests/openfbx/blender/make_fixtures.py; its counts are in
// fixtures/counts.txt. Blender counts control points and polygons; the
// reader gives one output vertex per triangle corner, and each of a cube's
// six quads becomes two triangles, so a cube of 8 (or 24) control points
// reads as 36 vertices and 12 triangles.
#include "openfbx/Ofbx.h"

#include "openfbx/FbxTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using FbxTest::ScenePtr;

ScenePtr LoadFixture(const std::string& name)
{
    const FbxBytes::Bytes bytes = FbxTest::ReadAll(std::filesystem::path(OPENFBX_FIXTURE_DIR) / name);
    EXPECT_FALSE(bytes.empty()) << name;
    ScenePtr scene = FbxTest::Load(bytes);
    EXPECT_NE(scene, nullptr) << name << ": " << ofbx::last_error();
    return scene;
}

const ofbx::Mesh* MeshNamed(const ofbx::Scene& scene, const std::string& name)
{
    for (int i = 0; i < scene.mesh_count(); ++i) {
        if (name == scene.mesh(i)->m_name) {
            return scene.mesh(i);
        }
    }
    return nullptr;
}

constexpr double kTicksPerSecond = 46186158000.0;

} // namespace

TEST(FbxBlenderFixtures, MeshesMaterialsAndUVs)
{
    struct MeshCase {
        const char* name;
        int materials;
        bool uvs;
        std::vector<int> triangleMaterials; // empty: the file gives none (one material, "AllSame")
    };
    struct Case {
        const char* file;
        std::vector<MeshCase> meshes;
        int videos;
    };
    const std::vector<Case> cases = {
        {"cube_textured.fbx", {{"Cube", 1, true, {}}}, 1},
        {"two_meshes.fbx", {{"A_Cube8", 2, true, {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1}}, {"B_Cube24", 1, true, {}}}, 3},
        {"six_materials.fbx", {{"Cube", 6, true, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}}}, 6},
        {"mixed_uvs.fbx", {{"A_WithUV", 1, true, {}}, {"B_NoUV", 1, false, {}}, {"C_WithUV", 1, true, {}}}, 1},
        {"skinned.fbx", {{"Body", 0, true, {}}}, 0},
        {"animated.fbx", {{"Cube", 0, true, {}}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ScenePtr scene = LoadFixture(c.file);
        ASSERT_NE(scene, nullptr);
        ASSERT_EQ(scene->mesh_count(), static_cast<int>(c.meshes.size()));
        EXPECT_EQ(scene->embedded_data_count(), c.videos);
        for (const MeshCase& m : c.meshes) {
            SCOPED_TRACE(m.name);
            const ofbx::Mesh* mesh = MeshNamed(*scene, m.name);
            ASSERT_NE(mesh, nullptr);
            const ofbx::Geometry* geometry = mesh->geometry();
            ASSERT_NE(geometry, nullptr);
            // Six quads, two fan triangles each, one vertex per corner.
            ASSERT_EQ(geometry->vertex_count(), 36);
            ASSERT_EQ(geometry->index_count(), 36);
            for (int i = 0; i < 36; ++i) {
                const int index = geometry->face_indices()[i];
                EXPECT_EQ(index < 0 ? ~index : index, i);
                EXPECT_EQ(index < 0, i % 3 == 2);
            }
            // Every vertex lies on a cube of edge 1, in centimetres (the
            // exporter's unit scale of 100 is kept in the node).
            for (int i = 0; i < 36; ++i) {
                const ofbx::Vec3 p = geometry->vertices()[i];
                for (double v : {p.x, p.y, p.z}) {
                    EXPECT_NEAR(std::abs(v), 0.5, 1e-6);
                }
            }
            EXPECT_NE(geometry->normals(), nullptr);
            EXPECT_EQ(geometry->uvs(0) != nullptr, m.uvs);
            EXPECT_EQ(geometry->uvs(1), nullptr);
            ASSERT_EQ(mesh->material_count(), m.materials);
            if (m.triangleMaterials.empty()) {
                EXPECT_EQ(geometry->materials(), nullptr);
            } else {
                ASSERT_NE(geometry->materials(), nullptr);
                EXPECT_EQ(std::vector<int>(geometry->materials(), geometry->materials() + 12), m.triangleMaterials);
            }
            for (int k = 0; k < m.materials; ++k) {
                // The base colour comes from the image, the diffuse colour is white.
                const ofbx::Material* material = mesh->material(k);
                EXPECT_FLOAT_EQ(material->diffuse_color().r, 1.0f);
                const ofbx::Texture* texture = material->texture(ofbx::DIFFUSE);
                ASSERT_NE(texture, nullptr);
                const ofbx::DataView data = texture->embedded_data();
                // A length prefix, then the PNG itself.
                ASSERT_GT(data.size(), 12u);
                EXPECT_EQ(std::memcmp(data.begin + 4, "\x89PNG\r\n\x1a\n", 8), 0);
                uint32_t length = 0;
                std::memcpy(&length, data.begin, 4);
                EXPECT_EQ(length + 4u, data.size());
                EXPECT_EQ(FbxTest::Text(texture->relative_file_name()).find(".fbm/"), std::string(c.file).size() - 4);
            }
        }
    }
}

TEST(FbxBlenderFixtures, SkinWeightsAndShapeKey)
{
    ScenePtr scene = LoadFixture("skinned.fbx");
    ASSERT_NE(scene, nullptr);
    const ofbx::Geometry* geometry = scene->mesh(0)->geometry();
    const ofbx::Skin* skin = geometry->skin();
    ASSERT_NE(skin, nullptr);
    ASSERT_EQ(skin->cluster_count(), 2);
    // The lower four corners belong to "Root" alone; the upper four are
    // shared half and half with "Tip". Cluster indices are output vertices:
    // every corner of the cube is one of them.
    struct Bone {
        const char* name;
        int vertices;
    };
    const Bone bones[] = {{"Root", 36}, {"Tip", 18}};
    std::vector<double> total(36, 0.0);
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(bones[c].name);
        const ofbx::Cluster* cluster = skin->cluster(c);
        ASSERT_NE(cluster->link(), nullptr);
        EXPECT_STREQ(cluster->link()->m_name, bones[c].name);
        ASSERT_EQ(cluster->indices_count(), bones[c].vertices);
        ASSERT_EQ(cluster->weights_count(), bones[c].vertices);
        for (int i = 0; i < cluster->indices_count(); ++i) {
            const int v = cluster->indices()[i];
            ASSERT_GE(v, 0);
            ASSERT_LT(v, 36);
            const double w = cluster->weights()[i];
            EXPECT_TRUE(w == 1.0 || w == 0.5) << w;
            total[static_cast<size_t>(v)] += w;
            // Only the upper corners are shared. The geometry keeps
            // Blender's axes (z up); the exporter turns the node instead.
            const bool upper = geometry->vertices()[v].z > 0;
            EXPECT_EQ(w == 0.5, upper) << v;
        }
    }
    for (double w : total) {
        EXPECT_DOUBLE_EQ(w, 1.0);
    }

    const ofbx::BlendShape* shapes = geometry->blend_shape();
    ASSERT_NE(shapes, nullptr);
    ASSERT_EQ(shapes->channel_count(), 1);
    const ofbx::BlendShapeChannel* channel = shapes->channel(0);
    EXPECT_DOUBLE_EQ(channel->deform_percent(), 25.0);
    ASSERT_EQ(channel->shape_count(), 1);
    const ofbx::Shape* shape = channel->shape(0);
    ASSERT_EQ(shape->vertex_count(), 36);
    ASSERT_NE(shape->normals(), nullptr);
    // "Wide" doubles the upper corners sideways and keeps the lower ones.
    for (int v = 0; v < 36; ++v) {
        const ofbx::Vec3 base = geometry->vertices()[v];
        const ofbx::Vec3 moved = shape->vertices()[v];
        const double scale = base.z > 0 ? 2.0 : 1.0;
        EXPECT_NEAR(moved.x, base.x * scale, 1e-6) << v;
        EXPECT_NEAR(moved.y, base.y * scale, 1e-6) << v;
        EXPECT_NEAR(moved.z, base.z, 1e-6) << v;
    }
}

TEST(FbxBlenderFixtures, TakeSettingsAndCurves)
{
    ScenePtr scene = LoadFixture("animated.fbx");
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->global_settings()->TimeMode, 11);
    EXPECT_FLOAT_EQ(scene->scene_frame_rate(), 24.0f);
    // The exporter writes a fixed span of 0 to 46,186,158,000 ticks; the
    // take holds the frames' times.
    EXPECT_DOUBLE_EQ(scene->global_settings()->TimeSpanStart, 0.0);
    EXPECT_DOUBLE_EQ(scene->global_settings()->TimeSpanStop, 1.0);

    // One stack, named like the take; frames 1 to 25 at 24 per second.
    ASSERT_EQ(scene->animation_stack_count(), 1);
    const ofbx::AnimationStack* stack = scene->animation_stack(0);
    const ofbx::TakeInfo* take = scene->take_info(stack->m_name);
    ASSERT_NE(take, nullptr);
    EXPECT_EQ(FbxTest::Text(take->name), stack->m_name);
    EXPECT_NEAR(take->local_time_from, 1.0 / 24, 1e-9);
    EXPECT_NEAR(take->local_time_to, 25.0 / 24, 1e-9);
    EXPECT_EQ(scene->take_info("no such take"), nullptr);

    const ofbx::AnimationLayer* layer = stack->layer(0);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(stack->layer(1), nullptr);
    const ofbx::Mesh* cube = scene->mesh(0);
    const ofbx::AnimationCurveNode* translation = layer->curve_node(*cube, "Lcl Translation");
    ASSERT_NE(translation, nullptr);
    EXPECT_EQ(translation->bone(), cube);
    EXPECT_EQ(layer->curve_node(*cube, "No Such Property"), nullptr);
    for (int c = 0; c < 3; ++c) {
        const ofbx::AnimationCurve* curve = translation->curve(c);
        ASSERT_NE(curve, nullptr);
        ASSERT_EQ(curve->key_count(), 25); // baked: a key per frame
        EXPECT_NEAR(curve->key_time()[0] / kTicksPerSecond, 1.0 / 24, 1e-9);
        EXPECT_NEAR(curve->key_time()[24] / kTicksPerSecond, 25.0 / 24, 1e-9);
    }
    // x slides from 0 to 2 m (200 cm); held before the first and after the
    // last key, rising in between.
    struct Sample {
        double time;
        float x;
    };
    const Sample samples[] = {{-1.0, 0.0f}, {1.0 / 24, 0.0f}, {25.0 / 24, 200.0f}, {5.0, 200.0f}};
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.time);
        const ofbx::Vec3 value = translation->node_local_transform(s.time);
        EXPECT_NEAR(value.x, s.x, 1e-3);
        EXPECT_NEAR(value.y, 0.0, 1e-6);
        EXPECT_NEAR(value.z, 0.0, 1e-6);
    }
    double previous = -1;
    for (int f = 1; f <= 25; ++f) {
        const double x = translation->node_local_transform(f / 24.0).x;
        EXPECT_GE(x, previous) << f;
        previous = x;
    }
    const ofbx::AnimationCurveNode* scaling = layer->curve_node(*cube, "Lcl Scaling");
    ASSERT_NE(scaling, nullptr);
    EXPECT_NEAR(scaling->node_local_transform(0.5).y, 100.0, 1e-4);
}
