// FBX materials, textures and animation curves, and the file's settings,
// takes and the geometric transform of meshes.
#include "openfbx/FbxSamples.h"

#include "openfbx/OfbxInternals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace FbxBytes;
using namespace FbxTest;

namespace {

ScenePtr LoadCube()
{
    return Load(FbxBytes::Binary(FbxSamples::CubeNodes(true), 7500));
}

// Linear search by the id from the file, null when absent. Callers static_cast the result without
// checking its type, so the id they pass must belong to an object of that class.
const ofbx::Object* ObjectWithId(const ofbx::Scene& scene, uint64_t id)
{
    for (int i = 0; i < scene.all_object_count(); ++i) {
        if (scene.all_objects()[i]->m_id == id) {
            return scene.all_objects()[i];
        }
    }
    return nullptr;
}

// Matrices are stored by column: row i, column j is at m[i + 4 * j], which puts the translation in
// m[12] to m[14]. The product a * b applies b first, then a. The braces zero r, and the sums below
// need that because they only add.
ofbx::Matrix Multiply(const ofbx::Matrix& a, const ofbx::Matrix& b)
{
    ofbx::Matrix r{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            for (int k = 0; k < 4; ++k) {
                r.m[i + 4 * j] += a.m[i + 4 * k] * b.m[k + 4 * j];
            }
        }
    }
    return r;
}

} // namespace

TEST(FbxMaterials, ColoursFactorsAndDefaults)
{
    ScenePtr scene = LoadCube();
    ASSERT_NE(scene, nullptr) << ofbx::last_error();
    const ofbx::Mesh* mesh = scene->mesh(0);
    ASSERT_EQ(mesh->material_count(), 2);
    const ofbx::Material* red = mesh->material(0);
    EXPECT_EQ(red->diffuse_color().r, 1.0f);
    EXPECT_EQ(red->diffuse_color().g, 0.0f);
    EXPECT_EQ(red->shininess(), static_cast<double>(0.1f)); // single precision, widened
    EXPECT_EQ(red->shininess_exponent(), 0.0);              // not set by "Shininess"
    EXPECT_EQ(red->specular_color().r, 0.0f);
    const ofbx::Material* blue = mesh->material(1); // no "Properties70"
    EXPECT_EQ(blue->diffuse_color().b, 1.0f);
    EXPECT_EQ(blue->diffuse_color().r, 1.0f);
    // A material with no texture connected must answer null for every slot, not just for the
    // diffuse one that the red material fills.
    for (int slot = 0; slot < ofbx::TEXTURE_SLOT_COUNT; ++slot) {
        EXPECT_EQ(blue->texture(static_cast<ofbx::TextureSlot>(slot)), nullptr);
    }
    const ofbx::Texture* texture = red->texture(ofbx::DIFFUSE);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(Text(texture->relative_file_name()), "skin.png");
    EXPECT_EQ(Text(texture->file_name()), "C:/textures/skin.png");
    const ofbx::DataView image = texture->embedded_data();
    // The view begins four bytes ahead of the 32 image bytes, so the PNG signature is found at
    // offset 4, not 0.
    ASSERT_EQ(image.size(), 4u + 32u);
    EXPECT_EQ(Text(image).substr(4, 4), "\x89PNG");

    // Entries too short or of other sizes keep the defaults; a text file
    // gives its numbers.
    const std::vector<Node> objects = {Object(
        "Material", 1, "Material::m", "",
        {Properties70({P("DiffuseColor", {D(0.5)}), P("SpecularColor", {F(1), F(1), F(1)}),
                       P("ShininessExponent", {D(20)}), P("Shininess", {I(3)})})})};
    // "DiffuseColor" has one number instead of three, so green stays at its default 1.
    // "SpecularColor" has three, but as floats where doubles are expected, and stays 0.
    // "Shininess" as an integer is ignored as well. Only "ShininessExponent", a double, is taken,
    // giving 20. None of this makes the load fail.
    ScenePtr odd = Load(SceneFile(objects, {}));
    ASSERT_NE(odd, nullptr) << ofbx::last_error();
    // No mesh owns this material, so it is fetched from the list of all objects. The cast is right
    // because the material is the only object in the file.
    const auto* m = static_cast<const ofbx::Material*>(odd->all_objects()[0]);
    EXPECT_EQ(m->diffuse_color().g, 1.0f);
    EXPECT_EQ(m->specular_color().r, 0.0f);
    EXPECT_EQ(m->shininess_exponent(), 20.0);
    EXPECT_EQ(m->shininess(), 0.0);
    ScenePtr text = Load(Text(FbxSamples::CubeText()));
    ASSERT_NE(text, nullptr) << ofbx::last_error();
    const ofbx::Color grey = text->mesh(0)->material(0)->diffuse_color();
    EXPECT_EQ(grey.r, 0.5f);
    EXPECT_EQ(grey.g, 0.25f);
    EXPECT_EQ(grey.b, 1.0f);
}

TEST(FbxAnimation, CurvesInterpolateBetweenTheirKeys)
{
    ScenePtr scene = LoadCube();
    ASSERT_NE(scene, nullptr) << ofbx::last_error();
    const ofbx::AnimationLayer* layer = scene->animation_stack(0)->layer(0);
    ASSERT_NE(layer, nullptr);
    const ofbx::AnimationCurveNode* node = layer->curve_node(0);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->bone()->type(), ofbx::ObjectType::LIMB_NODE);
    ASSERT_NE(node->curve(0), nullptr);
    EXPECT_EQ(node->curve(0)->key_count(), 3);
    // Pairs of time and expected x. Times outside the keys hold the nearest end: -1 gives 0 like
    // the first key, and 3 gives 30. Times 0.5 and 1.5 fall between keys and give blended values.
    const std::pair<double, double> samples[] = {{-1, 0}, {0, 0}, {0.5, 5}, {1.5, 20}, {3, 30}};
    for (auto [time, x] : samples) {
        const ofbx::Vec3 v = node->node_local_transform(time);
        EXPECT_EQ(v.x, x) << time;
        EXPECT_EQ(v.z, 3); // no curve: the default
    }

    // Two keys at one time: the value of the second, never NaN. A single
    // key: its value at every time.
    auto curveScene = [](std::vector<int64_t> times, std::vector<float> values) {
        const std::vector<Node> objects = {
            Object("AnimationCurveNode", 1, "AnimCurveNode::T", ""),
            Object("AnimationCurve", 2, "AnimCurve::", "",
                   {Node{"KeyTime", {Longs(times)}, {}}, Node{"KeyValueFloat", {Floats(values)}, {}}}),
        };
        // The "d|X" link attaches the curve to the x axis alone, so the checks on this scene read
        // only x.
        return Load(SceneFile(objects, {Connection("OP", 2, 1, "d|X")}));
    };
    // The first two keys leave a span of zero length, and dividing by it would give NaN. Time 0
    // must therefore give the second key's 2, and so must -5, although the first key's value is 1.
    ScenePtr same = curveScene({0, 0, 46186158000LL}, {1, 2, 3});
    ASSERT_NE(same, nullptr) << ofbx::last_error();
    const auto* sameNode = static_cast<const ofbx::AnimationCurveNode*>(ObjectWithId(*same, 1));
    EXPECT_EQ(sameNode->node_local_transform(0).x, 2);
    EXPECT_EQ(sameNode->node_local_transform(-5).x, 2);
    ScenePtr single = curveScene({100}, {7});
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(static_cast<const ofbx::AnimationCurveNode*>(ObjectWithId(*single, 1))->node_local_transform(1e9).x, 7);
    // NaN compares false with every number, so no comparison of times can place it; the single
    // key's value must come out regardless.
    EXPECT_EQ(static_cast<const ofbx::AnimationCurveNode*>(ObjectWithId(*single, 1))->node_local_transform(NAN).x, 7);

    // Three times against two values fail the whole load, unlike the unusable keys below, which
    // only leave their curve empty.
    EXPECT_EQ(curveScene({0, 1, 2}, {1, 2}), nullptr);
    EXPECT_STREQ(ofbx::last_error(), "Invalid animation curve");

    // Keys of other types are converted; non-array and empty keys leave the
    // curve empty.
    const std::vector<Node> converted = {Object("AnimationCurve", 2, "AnimCurve::", "",
                                                {Node{"KeyTime", {Ints({0, 10})}, {}},
                                                 Node{"KeyValueFloat", {Doubles({0.5, 1.5})}, {}}}),
                                         Object("AnimationCurve", 3, "AnimCurve::", "",
                                                {Node{"KeyTime", {L(5)}, {}}, Node{"KeyValueFloat", {F(1)}, {}}}),
                                         Object("AnimationCurve", 4, "AnimCurve::", "",
                                                {Node{"KeyTime", {Longs({})}, {}},
                                                 Node{"KeyValueFloat", {Floats({})}, {}}})};
    ScenePtr curves = Load(SceneFile(converted, {}));
    ASSERT_NE(curves, nullptr) << ofbx::last_error();
    const auto* c2 = static_cast<const ofbx::AnimationCurve*>(ObjectWithId(*curves, 2));
    ASSERT_EQ(c2->key_count(), 2);
    EXPECT_EQ(c2->key_time()[1], 10);
    EXPECT_EQ(c2->key_value()[1], 1.5f);
    EXPECT_EQ(static_cast<const ofbx::AnimationCurve*>(ObjectWithId(*curves, 3))->key_count(), 0);
    EXPECT_EQ(static_cast<const ofbx::AnimationCurve*>(ObjectWithId(*curves, 4))->key_count(), 0);
}

TEST(FbxSettings, FrameRatesAndTimeSpans)
{
    struct Case {
        std::vector<Node> entries;
        float frameRate;
    };
    const std::vector<Case> cases = {
        {{P("TimeMode", {I(11)})}, 24},
        {{P("TimeMode", {I(14)}), P("CustomFrameRate", {D(12.5)})}, 12.5f},
        {{P("TimeMode", {I(8)})}, 29.970026f},
        {{P("TimeMode", {I(13)})}, 23.976f},
        {{P("TimeMode", {I(99)})}, -1},
        {{P("UpAxis", {I(2)})}, 1},                  // entries without TimeMode
        {{}, -1},                                    // no entries
        {{P("TimeMode", {L(11)})}, 1},               // a value of another size is left out
        {{P("TimeMode", {})}, 1},                    // too short: unchanged
    };
    for (const Case& c : cases) {
        // The file holds nothing but its settings; a scene without objects or connections still
        // has to load.
        Node settings{"GlobalSettings", {}, {Properties70(c.entries)}};
        ScenePtr scene = Load(FbxBytes::Binary({settings}));
        ASSERT_NE(scene, nullptr) << ofbx::last_error();
        EXPECT_EQ(scene->scene_frame_rate(), c.frameRate);
    }
    ScenePtr cube = LoadCube();
    ASSERT_NE(cube, nullptr);
    const ofbx::GlobalSettings* settings = cube->global_settings();
    EXPECT_EQ(settings->UpAxis, 1);
    EXPECT_EQ(settings->UnitScaleFactor, 2.54f);
    EXPECT_DOUBLE_EQ(settings->TimeSpanStop, 1.0);
    EXPECT_EQ(settings->FrontAxisSign, 1);
    ScenePtr text = Load(Text(FbxSamples::CubeText()));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->scene_frame_rate(), 12.5f);
}

TEST(FbxSettings, TakesAndTheirFaults)
{
    ScenePtr cube = LoadCube();
    ASSERT_NE(cube, nullptr);
    const ofbx::TakeInfo* take = cube->take_info("take");
    ASSERT_NE(take, nullptr);
    EXPECT_EQ(take->local_time_from, 0);
    EXPECT_DOUBLE_EQ(take->local_time_to, 2.0);
    EXPECT_DOUBLE_EQ(take->reference_time_to, 2.0);
    EXPECT_EQ(Text(take->filename), "take.tak");
    EXPECT_EQ(cube->take_info("other"), nullptr);

    struct Case {
        Node take;
        const char* message;
    };
    // Each take has one fault: a number as its name, a number as its file name, a local time with
    // one value where a from and a to are needed, and a reference time whose second value is a
    // double instead of a 64-bit integer. Any of them fails the whole load.
    const Case cases[] = {
        {Node{"Take", {I(1)}, {}}, "Invalid name in take"},
        {Node{"Take", {S("t")}, {Node{"FileName", {I(1)}, {}}}}, "Invalid filename in take"},
        {Node{"Take", {S("t")}, {Node{"LocalTime", {L(0)}, {}}}}, "Invalid local time in take"},
        {Node{"Take", {S("t")}, {Node{"ReferenceTime", {L(0), D(1)}, {}}}}, "Invalid reference time in take"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Load(FbxBytes::Binary({Node{"Takes", {}, {c.take}}})), nullptr);
        EXPECT_STREQ(ofbx::last_error(), c.message);
    }
}

TEST(FbxSettings, GeometricMatrixAndRotationOrders)
{
    ScenePtr cube = LoadCube();
    ASSERT_NE(cube, nullptr);
    const ofbx::Matrix m = cube->mesh(0)->geometric_matrix();
    EXPECT_EQ(m.m[12], 2); // the translation is scaled too
    EXPECT_EQ(m.m[13], 0);
    EXPECT_EQ(m.m[14], 0);
    EXPECT_EQ(m.m[0], 2);

    // Builds the three single-axis rotations from scratch, so the expected products do not depend
    // on the function under test. Angles are in degrees.
    auto rotation = [](double x, double y, double z) {
        ofbx::Matrix rx{}, ry{}, rz{};
        for (ofbx::Matrix* r : {&rx, &ry, &rz}) {
            // Start from the identity; the cosines and sines below then overwrite only the four
            // elements of the plane each axis turns.
            r->m[0] = r->m[5] = r->m[10] = r->m[15] = 1;
        }
        // Pi / 180, from degrees to radians.
        const double k = 0.017453292519943295;
        rx.m[5] = rx.m[10] = std::cos(x * k);
        rx.m[6] = std::sin(x * k);
        rx.m[9] = -std::sin(x * k);
        ry.m[0] = ry.m[10] = std::cos(y * k);
        ry.m[8] = std::sin(y * k);
        ry.m[2] = -std::sin(y * k);
        rz.m[0] = rz.m[5] = std::cos(z * k);
        rz.m[1] = std::sin(z * k);
        rz.m[4] = -std::sin(z * k);
        return std::vector<ofbx::Matrix>{rx, ry, rz};
    };
    // Elements 0, 1 and 2 are the turns about x, y and z. The angles must match those given to
    // rotation_matrix below.
    const auto r = rotation(90, 30, 90);
    using O = ofbx::RotationOrder;
    // An order's name lists the axes as they are applied, and the factor applied first stands
    // rightmost. EULER_XYZ is therefore rz * ry * rx, and EULER_ZYX is rx * ry * rz.
    const std::pair<O, ofbx::Matrix> orders[] = {
        {O::EULER_XYZ, Multiply(Multiply(r[2], r[1]), r[0])}, {O::EULER_XZY, Multiply(Multiply(r[1], r[2]), r[0])},
        {O::EULER_YZX, Multiply(Multiply(r[0], r[2]), r[1])}, {O::EULER_YXZ, Multiply(Multiply(r[2], r[0]), r[1])},
        {O::EULER_ZXY, Multiply(Multiply(r[1], r[0]), r[2])}, {O::EULER_ZYX, Multiply(Multiply(r[0], r[1]), r[2])},
    };
    for (const auto& [order, expected] : orders) {
        const ofbx::Matrix got = ofbx::rotation_matrix({90, 30, 90}, order);
        for (int i = 0; i < 16; ++i) {
            // The tolerance allows for rounding in the products; on failure the output shows the
            // order and the element.
            EXPECT_NEAR(got.m[i], expected.m[i], 1e-12) << static_cast<int>(order) << " " << i;
        }
    }
    // The returned matrix is ignored on purpose: an unsupported order reports itself only through
    // the last error.
    ofbx::rotation_matrix({1, 2, 3}, O::SPHERIC_XYZ);
    EXPECT_STREQ(ofbx::last_error(), "Unsupported rotation order.");

    // The text cube turns its geometry 90 degrees about y.
    ScenePtr text = Load(Text(FbxSamples::CubeText()));
    ASSERT_NE(text, nullptr);
    const ofbx::Matrix turned = text->mesh(0)->geometric_matrix();
    // A turn of 90 degrees about y has -sin 90 = -1 in m[2] and sin 90 = 1 in m[8], the same signs
    // as ry above. Swapped signs would mean a turn the other way.
    EXPECT_NEAR(turned.m[2], -1, 1e-12);
    EXPECT_NEAR(turned.m[8], 1, 1e-12);
}
