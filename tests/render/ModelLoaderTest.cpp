/*
 * Checks how model files turn into scene nodes, meshes and material requests. Most tests fill a
 * writer with string, effect, material and geometry tables, add a scene text that refers to them
 * by id, save the bytes in a temporary folder and load them back. Damaged files come from cutting
 * good bytes short or from chaining raw integers and strings. A loader keeps its tables after
 * loading, so the tests look both at the returned node tree and at the tables. The material
 * factory has to be set before loading, because materials are requested while the nodes are built.
 */
#include "render/SceneTestSupport.h"
#include "render/RenderTestSupport.h"

#include "render/Mesh.h"
#include "render/ModelLoader.h"
#include "render/ModelWriter.h"
#include "render/SceneNode.h"

#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cstring>
#include <string>
#include <vector>

using LumivoxTest::InstanceGeometry;
using LumivoxTest::LogCapture;
using LumivoxTest::RecordingMaterialFactory;
using LumivoxTest::SceneText;
using LumivoxTest::SquareMesh;
using LumivoxTest::TempDir;
using LumivoxTest::WriteModelFile;

namespace {

// glm stores matrices by column, so the first index is the column. The absolute tolerance leaves
// room for the rounding of sines and cosines in rotations.
void ExpectMatrixNear(const glm::mat4& actual, const glm::mat4& expected)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(actual[c][r], expected[c][r], 1e-5f) << "column " << c << ", row " << r;
}

// Raw little-endian pieces for files the writer would never produce.
struct Bytes {
    std::string data;
    // Appends the four bytes as they lie in memory, so the result is little-endian on a
    // little-endian machine. Returning the object lets a whole file be written as one chain of
    // calls.
    Bytes& Int(int32_t value)
    {
        data.append(reinterpret_cast<const char*>(&value), 4);
        return *this;
    }
    // A string is its byte count followed by its bytes, without a terminator: Str("g") gives 01 00
    // 00 00 67.
    Bytes& Str(const std::string& value)
    {
        Int(static_cast<int32_t>(value.size()));
        data += value;
        return *this;
    }
};

} // namespace

TEST(ModelLoaderNumbers, ReadLikeTheExporterWroteThem)
{
    // A number needs a digit before its point and a digit in its exponent, so ".5" and "1e" read 0
    // while "5." reads 5. 1e-21 is expected to come out as 0 although a float could hold it.
    const struct {
        const char* text;
        float value;
    } rows[] = {
        {"5.", 5.0f},      {".5", 0.0f},    {"1e3", 1000.0f},  {"2E-2", 0.02f},   {"1e", 0.0f},
        {"  -3.25", -3.25f}, {"+7", 7.0f},  {"\t\r\n42", 42.0f}, {"1.5e+2", 150.0f}, {"-0.125", -0.125f},
        {"", 0.0f},        {"x", 0.0f},     {"1e-21", 0.0f},   {"1e20", 1e20f},
    };
    for (const auto& row : rows) {
        // ParseFloat moves the pointer it is given, so it gets a copy and the row's text stays
        // whole for the message.
        const char* cursor = row.text;
        EXPECT_FLOAT_EQ(SB::ModelLoader::ParseFloat(cursor), row.value) << '"' << row.text << '"';
    }

    // A non-number stops the list where it stands: everything after reads 0.
    const char* cursor = "1 x 3";
    EXPECT_EQ(SB::ModelLoader::ParseFloat(cursor), 1.0f);
    EXPECT_EQ(SB::ModelLoader::ParseFloat(cursor), 0.0f);
    EXPECT_EQ(SB::ModelLoader::ParseFloat(cursor), 0.0f);
    // A failed read leaves the cursor on the x, which is why repeated calls keep giving 0 and do
    // not run on to the 3.
    EXPECT_EQ(*cursor, 'x');

    // Digits beyond what 32 bits hold still give the right magnitude.
    cursor = "12345678901";
    // Floats between 2^33 and 2^34 lie 1024 apart, so a tolerance of 2000 accepts the nearest
    // float and its direct neighbours, but nothing two steps away.
    EXPECT_NEAR(SB::ModelLoader::ParseFloat(cursor), 12345678901.0f, 2000.0f);
    EXPECT_EQ(*cursor, '\0');
}

class ModelLoaderTest : public ::testing::Test {
protected:
    // Absolute paths are found through any resource folder.
    void SetUp() override { LumivoxTest::RenderResources::Get(); }

    // Two effects, three materials, a geometry of two meshes and one of one.
    SB::ModelWriter Tables()
    {
        // The writer is returned without a scene, and each caller adds its own before saving. The
        // repeated "author" key and the material that names an absent effect are both checked in
        // the node tree test.
        SB::ModelWriter writer;
        writer.AddString("author", "first");
        writer.AddString("author", "second");
        SB::EffectRecord blue = SB::ModelWriter::MakeColorEffect(0.0f, 0.0f, 1.0f, 1.0f);
        // These values differ from those of a plain colour effect, so a loader that dropped or
        // shifted a field would be noticed: 77, wood.png and 0.5 are looked for again in the
        // factory's request.
        blue.reserved = 77;
        blue.channels[0].kind = 2;
        blue.channels[0].texture = "wood.png";
        blue.channels[9].value = 0.5f;
        writer.AddEffect("blue", blue);
        writer.AddEffect("red", SB::ModelWriter::MakeColorEffect(1.0f, 0.0f, 0.0f, 1.0f));
        writer.AddMaterial("matBlue", "blue");
        writer.AddMaterial("matRed", "red");
        writer.AddMaterial("matLost", "no-such-effect");
        writer.AddGeometry("geo", {SquareMesh(1.0f, "s1"), SquareMesh(0.5f, "s2")});
        writer.AddGeometry("single", {SquareMesh(0.25f, "s3")});
        return writer;
    }

    // googletest constructs a new fixture for each test, so files written here are not shared
    // between tests. Within a test, writing the same name again replaces the file.
    TempDir m_folder;
};

TEST_F(ModelLoaderTest, BuildsTheNodeTreeWithProxiesMaterialsAndTransforms)
{
    SB::ModelWriter writer = Tables();
    // The references "##main" and "##geo" must match the ids "main" and "geo", so leading hashes
    // do not count. Two scenes share the id "main" and both supply nodes, while "other" supplies
    // none. The first node carries a matrix as well as a translate to show which of them is used.
    writer.SetScene(
        "<COLLADA><scene><instance_visual_scene url=\"##main\"/></scene><library_visual_scenes>"
        "<visual_scene id=\"other\"><node name=\"ignored\"/></visual_scene>"
        "<visual_scene id=\"main\">"
        "  <node>"
        "    <instance_geometry url=\"#geo\"><bind_material><technique_common>"
        "      <instance_material symbol=\"s1\" target=\"#matRed\"/>"
        "      <instance_material symbol=\"s1\" target=\"#matBlue\"/>"
        "    </technique_common></bind_material></instance_geometry>"
        "    <matrix>1 0 0 5  0 1 0 6  0 0 1 7  0 0 0 1</matrix>"
        "    <translate>100 100 100</translate>"
        "    <node/>"
        "    <node name=\"twin\">" + InstanceGeometry("##geo") + "</node>"
        "  </node>"
        "  <node name=\"placed\"><translate>1 2 3</translate><rotate>0 0 2 90</rotate><scale>2 2 2</scale></node>"
        "  <node name=\"unrotated\"><rotate>0 0 0 90</rotate></node>"
        "  <node name=\"missing\">" + InstanceGeometry("#nothing", "s1", "#matBlue") + "</node>"
        "  <node name=\"lost\">" + InstanceGeometry("#single", "s3", "#matLost") + "</node>"
        "  <node/>"
        "</visual_scene>"
        "<visual_scene id=\"main\"><node name=\"twin\"/></visual_scene>"
        "</library_visual_scenes></COLLADA>");
    const std::string path = WriteModelFile(m_folder, "tree.bdae", writer.ToBytes());

    RecordingMaterialFactory factory;
    SB::ModelLoader loader;
    // Set before Load, since the requests are made during that call. The factory is declared ahead
    // of the loader and therefore outlives it.
    loader.SetMaterialFactory(&factory);
    std::unique_ptr<SB::SceneNode> root = loader.Load(path, true);

    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->m_name, "root");
    EXPECT_EQ(root->FindNode("root"), root.get());
    ASSERT_EQ(root->GetChildCount(), 7) << "six nodes of the first scene \"main\", one of the second";
    // An unnamed node is called after its parent and the number of children already there. Five
    // nodes stand before the last unnamed one, so it becomes "root-5", named siblings included in
    // the count.
    const char* names[] = {"root-0", "placed", "unrotated", "missing", "lost", "root-5", "twin"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(root->GetChild(i)->m_name, names[i]);
        // m_root points at the top of the tree, and the flag passed to Load reaches the children
        // too.
        EXPECT_EQ(root->GetChild(i)->m_root, root.get());
        EXPECT_TRUE(root->GetChild(i)->m_meshFlag);
    }
    EXPECT_EQ(root->FindNode("ignored"), nullptr);

    // Node names: unnamed children count their parent's children so far.
    SB::SceneNode* first = root->GetChild(0);
    ASSERT_EQ(first->GetChildCount(), 2);
    EXPECT_EQ(first->GetChild(0)->m_name, "root-0-0");
    EXPECT_EQ(root->FindNode("twin"), first->GetChild(1)) << "pre-order finds the nested twin first";

    // Proxies: one per mesh; the second binding of s1 wins; s2 is not bound.
    ASSERT_EQ(first->m_renderProxies.size(), 2u);
    EXPECT_NE(first->m_renderProxies[0].m_material, nullptr);
    EXPECT_EQ(first->m_renderProxies[1].m_material, nullptr);
    // A request is made per proxy whose symbol is bound, not per material in the table: matRed is
    // overridden by the second binding and the nested twin binds nothing, so two requests remain.
    ASSERT_EQ(factory.requests.size(), 2u) << "s1 of root-0 and s3 of lost";
    EXPECT_EQ(factory.requests[0].name, "s1");
    // The first request carries the blue effect, which shows that matBlue replaced matRed for s1.
    // A flat colour sits in channel 2 with kind 1.
    const SB::EffectRecord& blue = factory.requests[0].effect;
    EXPECT_EQ(blue.channels[2].color, glm::vec4(0, 0, 1, 1));
    EXPECT_EQ(blue.channels[2].kind, 1);
    EXPECT_EQ(blue.channels[0].texture, "wood.png");
    EXPECT_EQ(blue.channels[9].value, 0.5f);
    EXPECT_EQ(blue.reserved, 77);
    EXPECT_TRUE(blue.meshFlag) << "the node's mesh flag travels with the effect";
    // An unknown effect id reaches the factory as an all-zero effect.
    EXPECT_EQ(factory.requests[1].name, "s3");
    EXPECT_EQ(factory.requests[1].effect.channels[2].kind, 0);
    EXPECT_EQ(factory.requests[1].effect.channels[2].color, glm::vec4(0.0f));
    EXPECT_EQ(loader.GetEffects().count("no-such-effect"), 1u) << "the lookup adds the absent key";

    // A geometry instanced twice shares its meshes; materials are never shared.
    SB::SceneNode* twin = first->GetChild(1);
    ASSERT_EQ(twin->m_renderProxies.size(), 2u);
    // Comparing the pointers, not the contents, shows that both nodes refer to the same mesh
    // objects.
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(twin->m_renderProxies[i].m_mesh, first->m_renderProxies[i].m_mesh);
    EXPECT_EQ(twin->m_renderProxies[0].m_material, nullptr) << "twin binds no symbol";
    // An unknown geometry id costs the node its proxies but not its place in the tree. An unknown
    // effect, as in "lost", still leaves the proxy.
    EXPECT_EQ(root->FindNode("missing")->m_renderProxies.size(), 0u);
    EXPECT_EQ(root->FindNode("lost")->m_renderProxies.size(), 1u);

    // Transforms: the matrix text is row by row and wins over translate.
    glm::mat4 expected(1.0f);
    // The text's first row "1 0 0 5" has 5 in its fourth column, which is glm's column 3. Reading
    // the text column by column would put the translation in the bottom row instead.
    expected[3] = glm::vec4(5, 6, 7, 1);
    ExpectMatrixNear(first->m_localMatrix.front(), expected);
    // The unnamed child has no transform of its own, so its world matrix equals the parent's local
    // one.
    ExpectMatrixNear(*first->GetChild(0)->GetWorldMatrix(), expected);
    // The parts combine as translate * rotate * scale, so scaling acts first. The file gives the
    // axis as 0 0 2, and the expected matrix uses the unit axis, so the loader has to normalise
    // it.
    const glm::mat4 placed = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)) *
                             glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1)) *
                             glm::scale(glm::mat4(1.0f), glm::vec3(2.0f));
    ExpectMatrixNear(root->FindNode("placed")->m_localMatrix.front(), placed);
    // Worked through for (1, 0, 0): scaling gives (2, 0, 0), the quarter turn (0, 2, 0), the
    // translation (1, 4, 3).
    EXPECT_NEAR((placed * glm::vec4(1, 0, 0, 1)).y, 4.0f, 1e-5f) << "+x turns to +y";
    // An axis of length zero cannot be normalised; such a rotation must leave the identity and not
    // fill the matrix with NaN.
    ExpectMatrixNear(root->FindNode("unrotated")->m_localMatrix.front(), glm::mat4(1.0f));

    // Tables: the later of two equal keys is kept.
    EXPECT_EQ(loader.GetStrings().at("author"), "second");
    EXPECT_EQ(loader.GetMaterials().at("matBlue"), "blue");
    ASSERT_EQ(loader.GetGeometries().at("geo").size(), 2u);
    EXPECT_EQ(loader.GetGeometries().at("geo")[1].symbol, "s2");
}

TEST_F(ModelLoaderTest, IndexWidthFollowsTheIndexCount)
{
    std::vector<size_t> sizes;
    // These counts lie on both sides of the switch: up to 65535 indices are stored in 16 bits
    // each, from 65536 on in 32 bits. The number of indices decides, not their values, which here
    // stay below 3.
    for (const int count : {65535, 65536}) {
        SCOPED_TRACE(count);
        std::vector<uint32_t> indices(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            indices[static_cast<size_t>(i)] = static_cast<uint32_t>(i % 3);
        // With 65536 indices the pattern would end in 65535 % 3 = 0, which a zero-filled tail
        // would match as well. With 65535 the last one is already 2.
        indices.back() = 2;
        SB::ModelWriter writer;
        writer.AddGeometry("big", {SB::ModelWriter::MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {}, indices, "")});
        writer.SetScene(SceneText("<node>" + InstanceGeometry("#big") + "</node>"));
        const std::string bytes = writer.ToBytes();
        sizes.push_back(bytes.size());

        SB::ModelLoader loader;
        const auto root = loader.Load(WriteModelFile(m_folder, "big.bdae", bytes), false);
        const auto& entry = loader.GetGeometries().at("big");
        ASSERT_EQ(entry.size(), 1u);
        const SB::Mesh& mesh = *entry[0].mesh;
        EXPECT_EQ(mesh.m_indicesCount, count);
        EXPECT_EQ(mesh.m_verticesCount, 3);
        // Exactly one of the two index arrays is filled, and code that uses a mesh has to test
        // which.
        if (count <= 65535) {
            ASSERT_NE(mesh.m_rawShortIndices, nullptr);
            EXPECT_EQ(mesh.m_rawIntIndices, nullptr);
            EXPECT_EQ(mesh.m_rawShortIndices[1], 1);
            EXPECT_EQ(mesh.m_rawShortIndices[count - 1], 2);
        } else {
            ASSERT_NE(mesh.m_rawIntIndices, nullptr);
            EXPECT_EQ(mesh.m_rawShortIndices, nullptr);
            EXPECT_EQ(mesh.m_rawIntIndices[1], 1);
            EXPECT_EQ(mesh.m_rawIntIndices[count - 1], 2);
        }
        float corner[3];
        // The second vertex, (1, 0, 0), starts at offset 16. Had the loader read the indices with
        // the wrong width, the vertex data would begin at the wrong place and this 1 would be
        // lost.
        std::memcpy(corner, mesh.m_rawVertices.get() + 16, sizeof(corner));
        EXPECT_EQ(corner[0], 1.0f) << "the vertices follow the indices";
        ASSERT_EQ(root->GetChildCount(), 1);
        EXPECT_EQ(root->GetChild(0)->m_renderProxies.size(), 1u);
    }
    ASSERT_EQ(sizes.size(), 2u);
    // The rest of both files has the same length, so the difference is 262144 - 131070 = 131074
    // bytes. Padding after the indices would break this equality.
    EXPECT_EQ(sizes[1] - sizes[0], 65536u * 4 - 65535u * 2) << "two bytes per index, then four";
}

// Every possible cut of a file: the loader stops at the first read that the
// bytes left cannot serve, names the file, and keeps only complete meshes.
TEST_F(ModelLoaderTest, ShortFileStopsWithTheRootAndOnlyCompleteMeshes)
{
    SB::ModelWriter writer = Tables();
    writer.SetScene(SceneText("<node name=\"a\">" + InstanceGeometry("#geo", "s1", "#matBlue") + "</node>"));
    const std::string bytes = writer.ToBytes();
    const std::string path = (m_folder / "cut.bdae").string();

    // This loader has to stay alive through the loop, because the reference below points into its
    // geometry table. The node tree of the whole file may go at once.
    SB::ModelLoader whole;
    ASSERT_EQ(whole.Load(WriteModelFile(m_folder, "cut.bdae", bytes), false)->GetChildCount(), 1);
    const auto& reference = whole.GetGeometries().at("geo");

    // Length 0 is the empty file, and the full length is left out because that file loads. Log,
    // factory and loader are new in each round, so nothing carries over from a longer or shorter
    // cut.
    for (size_t length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(length);
        WriteModelFile(m_folder, "cut.bdae", bytes.substr(0, length));
        LogCapture log;
        RecordingMaterialFactory factory;
        SB::ModelLoader loader;
        loader.SetMaterialFactory(&factory);
        const auto root = loader.Load(path, false);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->m_name, "root");
        // The scene comes last in the file, so even a single missing byte leaves the root without
        // children and the factory without requests.
        EXPECT_EQ(root->GetChildCount(), 0);
        EXPECT_TRUE(log.Contains(path)) << log.Text();
        EXPECT_TRUE(factory.requests.empty());
        const auto found = loader.GetGeometries().find("geo");
        // The cut fell before the geometry was finished, so there is nothing to compare.
        if (found == loader.GetGeometries().end())
            continue;
        // A geometry in the table is complete, byte for byte.
        ASSERT_EQ(found->second.size(), reference.size());
        for (size_t m = 0; m < reference.size(); ++m) {
            const SB::Mesh& mesh = *found->second[m].mesh;
            const SB::Mesh& full = *reference[m].mesh;
            // A fatal check, because the comparisons below take their lengths from the full mesh
            // and would read past a smaller one.
            ASSERT_EQ(mesh.m_verticesCount, full.m_verticesCount);
            EXPECT_EQ(std::memcmp(mesh.m_rawVertices.get(), full.m_rawVertices.get(),
                                  static_cast<size_t>(full.m_verticesCount * full.m_vertexStride)),
                      0);
            EXPECT_EQ(std::memcmp(mesh.m_rawShortIndices.get(), full.m_rawShortIndices.get(),
                                  static_cast<size_t>(full.m_indicesCount) * 2),
                      0);
        }
    }
}

// Counts and sizes that the bytes left cannot hold are refused before
// anything is allocated for them (an allocation of that size would fail).
TEST_F(ModelLoaderTest, CountsBeyondTheBytesLeftAreRefused)
{
    auto meshFile = [](int32_t position, int32_t vertices, int32_t indices, int32_t stride) {
        Bytes file;
        // Three empty tables for strings, effects and materials, then one geometry "g" with one
        // mesh.
        file.Int(0).Int(0).Int(0).Int(1).Str("g").Int(1);
        // Six offsets into the vertex come first, with -1 for an attribute that is absent, then
        // the vertex count, the index count and the stride.
        file.Int(position).Int(-1).Int(-1).Int(-1).Int(-1).Int(-1).Int(vertices).Int(indices).Int(stride);
        // Exactly the payload a small record calls for; 64 bytes otherwise.
        const int64_t payload = int64_t(vertices) * stride + int64_t(indices) * 2;
        // The payload is worked out in 64 bits because 0x7FFFFFFF * 12 does not fit in 32. One
        // vertex of 12 bytes with 3 short indices gives 12 + 6 = 18 zero bytes.
        file.data += std::string(payload >= 0 && payload <= 64 ? static_cast<size_t>(payload) : 64, '\0');
        file.Str("").Str(SceneText("<node>" + InstanceGeometry("#g") + "</node>"));
        return file.data;
    };
    // Each row is sound up to one bad value, so the loader reaches that value and the message must
    // name it: 0x7FFFFFFF appears as 2147483647. A position takes three floats, so offset 4 in a
    // 12-byte vertex would end at byte 16.
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } rows[] = {
        {"string table count", Bytes().Int(0x7FFFFFFF).data, "count 2147483647 of string table exceeds"},
        {"negative effect count", Bytes().Int(0).Int(-1).data, "count -1 of effect table exceeds"},
        {"string length", Bytes().Int(1).Int(0x7FFFFFF0).Int(0).Int(0).data, "length 2147483632 of string table key exceeds"},
        {"negative string length", Bytes().Int(1).Int(-5).Int(0).data, "length -5 of string table key"},
        {"mesh count", Bytes().Int(0).Int(0).Int(0).Int(1).Str("g").Int(0x10000000).data, "of geometry meshes"},
        {"vertex count", meshFile(0, 0x7FFFFFFF, 3, 12), "mesh of 2147483647 vertices and 3 indices exceeds"},
        {"index count", meshFile(0, 1, 0x7FFFFFFF, 12), "mesh of 1 vertices and 2147483647 indices exceeds"},
        {"negative index count", meshFile(0, 1, -3, 12), "negative count or stride"},
        {"position past the vertex", meshFile(4, 1, 0, 12), "offset 4 outside the vertex of 12 bytes"},
        {"negative offset", meshFile(-2, 1, 0, 12), "offset -2 outside"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = WriteModelFile(m_folder, "bad.bdae", row.bytes);
        LogCapture log;
        SB::ModelLoader loader;
        const auto root = loader.Load(path, false);
        EXPECT_EQ(root->GetChildCount(), 0);
        EXPECT_TRUE(log.Contains("Model file '" + path + "' is damaged")) << log.Text();
        EXPECT_TRUE(log.Contains(row.message)) << log.Text();
        // A geometry enters the table only after its meshes were accepted, so a refused one leaves
        // no half-filled entry.
        EXPECT_TRUE(loader.GetGeometries().empty());
    }

    // The same mesh record with sizes that fit loads.
    SB::ModelLoader loader;
    // Shows that the refusals above come from the sizes and not from the hand-made layout.
    EXPECT_EQ(loader.Load(WriteModelFile(m_folder, "good.bdae", meshFile(0, 1, 3, 12)), false)->GetChildCount(), 1);
}

TEST_F(ModelLoaderTest, MissingFileAndBrokenSceneGiveAnEmptyRoot)
{
    {
        LogCapture log;
        SB::ModelLoader loader;
        const auto root = loader.Load("models/none/none.bdae", false);
        EXPECT_EQ(root->m_name, "root");
        EXPECT_EQ(root->GetChildCount(), 0);
        EXPECT_TRUE(log.Contains("Model file 'models/none/none.bdae' cannot be opened")) << log.Text();
    }
    SB::ModelWriter writer = Tables();
    // The COLLADA element is never closed, so the scene text fails to parse although the binary
    // tables before it are intact.
    writer.SetScene("<COLLADA><scene><instance_visual_scene url=\"#main\"/>");
    SB::ModelLoader loader;
    const auto root = loader.Load(WriteModelFile(m_folder, "broken.bdae", writer.ToBytes()), false);
    EXPECT_EQ(root->GetChildCount(), 0);
    EXPECT_EQ(loader.GetGeometries().size(), 2u) << "the tables before the scene are kept";
}

TEST_F(ModelLoaderTest, EachLoadMakesItsOwnMeshes)
{
    SB::ModelWriter writer = Tables();
    writer.SetScene(SceneText("<node name=\"a\">" + InstanceGeometry("#single") + "</node><node name=\"b\">" +
                              InstanceGeometry("#single") + "</node>"));
    const std::string path = WriteModelFile(m_folder, "twice.bdae", writer.ToBytes());
    SB::ModelLoader loader;
    // Both trees come from one loader, and the first must stay usable after the second load has
    // refilled the tables.
    const auto first = loader.Load(path, false);
    const auto second = loader.Load(path, false);
    const auto mesh = [](const std::unique_ptr<SB::SceneNode>& root, const char* name) {
        return root->FindNode(name)->m_renderProxies.at(0).m_mesh;
    };
    EXPECT_EQ(mesh(first, "a"), mesh(first, "b"));
    EXPECT_EQ(mesh(second, "a"), mesh(second, "b"));
    // Both roots are still alive here, so equal addresses could not come from freed memory being
    // used again.
    EXPECT_NE(mesh(first, "a"), mesh(second, "a"));
    EXPECT_FALSE(first->m_meshFlag);
}

// The props shipped in the data folder load with the nodes their users look for.
TEST(ShippedModels, LoadWithTheirNamedNodes)
{
    // This test has no fixture, so it prepares the resource folders itself; the relative model
    // paths depend on them.
    LumivoxTest::RenderResources::Get();
    // An empty list means that no node is looked up by name; the other checks still apply to that
    // model.
    const struct {
        const char* path;
        std::vector<std::string> nodes;
    } models[] = {
        {"models/Podium/Button.bdae", {"Sphere", "Cylinder", "Cylinder.001"}},
        {"models/Podium/HalfSquareTorus.bdae", {}},
        {"models/PlayPauseButton/PlayButton.bdae", {}},
        {"models/Microphone/Microphone.bdae", {"Mic", "MicSign"}},
        {"models/VirtualDisplayHandle/handle.bdae", {"glow"}},
        {"models/DroneCamera/CameraModel.bdae", {}},
        {"models/ConferenceTable/ConferenceTable.bdae", {}},
        {"models/RoundTable/RoundTable.bdae", {}},
        {"models/OfficeChair/OfficeChair.bdae", {}},
    };
    for (const auto& model : models) {
        SCOPED_TRACE(model.path);
        LogCapture log;
        RecordingMaterialFactory factory;
        SB::ModelLoader loader;
        loader.SetMaterialFactory(&factory);
        const auto root = loader.Load(model.path, false);
        // Error lines in the log carry the prefix "E: ", so warnings would not fail the test.
        EXPECT_FALSE(log.Contains("E: ")) << log.Text();
        ASSERT_GE(root->GetChildCount(), 1);
        for (const std::string& name : model.nodes)
            EXPECT_NE(root->FindNode(name), nullptr) << name;
        int proxies = 0;
        // Walks the tree with an explicit stack, starting at the root. The order of visits does
        // not matter, since proxies are only counted and checked.
        std::vector<SB::SceneNode*> pending{root.get()};
        while (!pending.empty()) {
            SB::SceneNode* node = pending.back();
            pending.pop_back();
            for (int i = 0; i < node->GetChildCount(); ++i)
                pending.push_back(node->GetChild(i));
            for (const SB::RenderProxy& proxy : node->m_renderProxies) {
                ++proxies;
                EXPECT_NE(proxy.m_material, nullptr) << node->m_name;
                const auto* mesh = dynamic_cast<const SB::Mesh*>(proxy.m_mesh.get());
                ASSERT_NE(mesh, nullptr);
                // The models here are expected to use short indices, and the loop below reads that
                // array without looking at the other one.
                ASSERT_NE(mesh->m_rawShortIndices, nullptr);
                // An index equal to or above the vertex count would make a draw call read outside
                // the vertex buffer.
                for (int32_t k = 0; k < mesh->m_indicesCount; ++k)
                    ASSERT_LT(mesh->m_rawShortIndices[k], mesh->m_verticesCount);
                // The indices form whole triangles, so their number divides by three.
                EXPECT_EQ(mesh->m_indicesCount % 3, 0);
            }
        }
        EXPECT_GE(proxies, 1);
        for (const auto& request : factory.requests)
            EXPECT_EQ(request.effect.channels[2].kind, 1) << "a flat colour";
    }
}
