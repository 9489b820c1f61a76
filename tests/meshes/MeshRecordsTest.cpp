// The mesh record families in a project database: their byte images, the
// checked readers, and the mesh manager's loading, listing and deleting.
#include "meshes/MeshManager.h"
#include "meshes/MeshRecordReads.h"
#include "meshes/MeshSet.h"
#include "meshes/SurfaceMesh.h"

#include "MeshTestSupport.h"

#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"

#include "support/AssertCapture.h"
#include "support/LogCapture.h"

#include <glm/gtc/matrix_transform.hpp>

#include <gtest/gtest.h>

#include <functional>

namespace {

using LumivoxTest::FloatBytes;
using LumivoxTest::Int32Bytes;
using ProjectIO::Keys::kMeshBoundingBoxes;
using ProjectIO::Keys::kMeshes;

// Connects a manager to a temporary database and gives raw access beside it. Tests can thus
// compare what the manager writes byte by byte, or plant values that no encoder would produce and
// see how they are read.
class MeshRecordsTest : public ::testing::Test {
protected:
    void SetUp() override { m_manager.InjectDB(m_db); }

    std::string Key(const std::string& recordKey) const { return m_database.Key(recordKey); }
    std::string Raw(const std::string& recordKey) const
    {
        // The marker tells an absent key from one stored with an empty value.
        std::string bytes;
        return m_db.GetRaw(Key(recordKey), bytes) ? bytes : std::string("(absent)");
    }
    void PutRaw(const std::string& recordKey, const std::string& bytes) { ASSERT_TRUE(m_db.PutRaw(Key(recordKey), bytes)); }
    // Gives the stored form of a block: its length as four bytes, then the data. The three bytes
    // "xyz" would become 3 followed by the text.
    static std::string Block(const ProjectIO::ByteBlock& block)
    {
        return Int32Bytes({static_cast<int32_t>(block.bytes.size())}) + block.bytes;
    }

    LumivoxTest::TempProjectDatabase m_database;
    // Refers into m_database, so it has to be declared after it; the manager follows both and is
    // destroyed before them.
    ProjectIO::DBAccessor& m_db = m_database.Get();
    MeshManager m_manager;
};

// A triangle of 3 vertices of 4 words (normal bytes 0, 0, 127, material 5).
std::shared_ptr<SurfaceMesh> MakeTriangle(const std::string& name)
{
    // The corners are (0, 0, 0), (1, 0, 0) and (0, 2, 0). Every fourth word is a gap that the loop
    // below fills with the packed normal.
    std::vector<float> words = {0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0};
    // On a little-endian machine the bytes lie in memory as 00, 00, 7f, 05, lowest first.
    const uint32_t normal = 0x057f0000u;
    for (int v = 0; v < 3; ++v)
        std::memcpy(&words[static_cast<size_t>(v) * 4 + 3], &normal, 4);
    // The box is set by hand and has to match the corners above, because the byte images in the
    // next test contain it.
    auto mesh = std::make_shared<SurfaceMesh>(name);
    mesh->SetVertices(words, 4);
    std::vector<uint16_t> indices = {0, 1, 2};
    mesh->SetIndices16(indices);
    mesh->SetBoundingBox(glm::vec3(0.0f), glm::vec3(1.0f, 2.0f, 0.0f));
    return mesh;
}

TEST_F(MeshRecordsTest, EveryFamilyIsStoredInItsByteImageAndReadBack)
{
    const std::shared_ptr<SurfaceMesh> mesh = MakeTriangle("tri");
    const std::vector<float> vertexWords(mesh->GetVertices(), mesh->GetVertices() + 12);
    ASSERT_TRUE(mesh->SaveToProject(m_db, glm::vec3(10.0f, 20.0f, 30.0f), glm::mat4(1.0f)));

    ProjectIO::ByteBlock vertexBlock, indexBlock;
    const uint16_t indices[] = {0, 1, 2};
    // The sizes are in bytes: 12 words of 4 make 48, three indices of 2 make 6. The expected
    // blocks come from the same compression function, so the test fixes the layout around them and
    // not the compressed bytes.
    ASSERT_TRUE(ProjectIO::CompressMeshArray(vertexWords.data(), 48, vertexBlock));
    ASSERT_TRUE(ProjectIO::CompressMeshArray(indices, 6, indexBlock));
    const std::string box = FloatBytes({0, 0, 0, 1, 2, 0});

    // A glm matrix is stored column by column, so the translation 1, 2, 3 stands in the last
    // column, at floats 12 to 14 of the image.
    const glm::mat4 own = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f));
    const std::string ownImage = FloatBytes({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1});
    m_manager.SaveMeshTransform(own, "tri");
    // The transform of the whole set uses the family name alone as its key, with no mesh name
    // after it. The value 2 fills the whole diagonal, the last element included.
    m_manager.SaveMeshSetTransform(glm::mat4(2.0f));
    m_manager.SetTagOpacity("skin", 0.25f, true);
    m_db.PutStringVector(Key("meshSpecificTags::tri"), {"skin", "ab"});
    ProjectIO::MeshMaterialRecord material{1, 2, 3, 4, {"xyz"}, {glm::vec3(1.0f, 2.0f, 3.0f)}};
    m_db.PutRecord(Key("meshMaterials::tri"), material);

    // Each image is spelled out field by field, so a change in order or width that would make
    // existing projects unreadable fails here. A list starts with its count and each string with
    // its length: the tags "skin" and "ab" give 2, 4, the text, 2, the text.
    const struct {
        const char* recordKey;
        std::string image;
    } cases[] = {
        {"meshes::tri",
         Block(vertexBlock) + Int32Bytes({48, 4}) + Block(indexBlock) + Int32Bytes({6, 2}) + box},
        {"meshBoundingBoxes::tri", box},
        {"meshMeta::tri", Int32Bytes({3, 1})},
        {"meshColors::tri", FloatBytes({10, 20, 30})},
        {"meshTransform::tri", ownImage},
        {"meshTransform", FloatBytes({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2})},
        {"tagOpacities::skin", FloatBytes({0.25f})},
        {"meshSpecificTags::tri", Int32Bytes({2, 4}) + "skin" + Int32Bytes({2}) + "ab"},
        {"meshMaterials::tri", Int32Bytes({1, 2, 3, 4, 3}) + "xyz" + Int32Bytes({1}) + FloatBytes({1, 2, 3})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Raw(c.recordKey), c.image) << c.recordKey;

    // The second half reads the same records back through the checked readers.
    const ProjectIO::MeshRecord record = Meshes::GetMeshRecord(m_db, Key("meshes::tri"));
    EXPECT_EQ(record.vertexData, vertexBlock);
    EXPECT_EQ(record.indexData, indexBlock);
    EXPECT_EQ(std::make_pair(record.vertexBytes, record.vertexStride), std::make_pair(48, 4));
    EXPECT_EQ(std::make_pair(record.indexBytes, record.indexSize), std::make_pair(6, 2));
    EXPECT_EQ(record.box.maxCorner, glm::vec3(1.0f, 2.0f, 0.0f));
    const ProjectIO::MeshMaterialRecord readMaterial = Meshes::GetMaterialRecord(m_db, Key("meshMaterials::tri"));
    EXPECT_EQ(readMaterial.texture, material.texture);
    EXPECT_EQ(readMaterial.points, material.points);
    EXPECT_EQ(readMaterial.depth, 4);
    EXPECT_EQ(Meshes::GetMat4(m_db, Key("meshTransform::tri"), glm::mat4(0.0f)), own);
    EXPECT_EQ(Meshes::GetFloat(m_db, Key("tagOpacities::skin"), 1.0f), 0.25f);
    EXPECT_EQ(m_manager.GetMeshSpecificTags(mesh), (std::vector<std::string>{"skin", "ab"}));
}

TEST_F(MeshRecordsTest, AbsentKeysAndFamiliesGiveTheDefaults)
{
    const ProjectIO::MeshRecord record = Meshes::GetMeshRecord(m_db, Key("meshes::none"));
    // An index size of -1 marks a record that was not read; a stored mesh has 2 or 4.
    EXPECT_EQ(record.indexSize, -1);
    EXPECT_TRUE(record.vertexData.bytes.empty() && record.indexData.bytes.empty());
    EXPECT_EQ(record.vertexBytes + record.indexBytes + record.vertexStride, 0);
    const ProjectIO::MeshMaterialRecord material = Meshes::GetMaterialRecord(m_db, Key("meshMaterials::none"));
    EXPECT_EQ(material.dataType + material.width + material.height + material.depth, 0);
    EXPECT_TRUE(material.texture.bytes.empty() && material.points.empty());

    // Starts with an entry in it to show that the reader clears the list, even when the family has
    // no records. That case still counts as success.
    std::vector<std::pair<std::string, ProjectIO::BoundingBoxRecord>> boxes{{"stale", {}}};
    EXPECT_TRUE(Meshes::GetAllBoxes(m_db, Key(kMeshBoundingBoxes), boxes));
    EXPECT_TRUE(boxes.empty());

    // A tag without a stored opacity counts 1; missing transforms are the identity.
    m_db.PutStringVector(Key("meshTags"), {"bone"});
    // SetUp connected the manager before this tag existed, so it has to be connected again to load
    // it.
    m_manager.InjectDB(m_db);
    EXPECT_EQ(m_manager.GetTagOpacities(), (std::map<std::string, float>{{"bone", 1.0f}}));
    ASSERT_EQ(m_manager.GetTags().count("bone"), 1u);
    MeshSet set(nullptr, false);
    // Set to something other than the identity, so that LoadMeshes has to replace it and cannot
    // just leave it alone.
    set.SetTransform(glm::mat4(5.0f));
    m_manager.LoadMeshes(set);
    EXPECT_EQ(set.GetTransform(), glm::mat4(1.0f));
    EXPECT_FALSE(set.HasMeshes());
    EXPECT_EQ(Meshes::GetMat4(m_db, Key("meshTransform::none"), glm::mat4(1.0f)), glm::mat4(1.0f));
}

// A damaged or hostile value reads as the caller's default with one warning
// naming its key, and never reaches the serialisation's assertion.
TEST_F(MeshRecordsTest, DamagedValuesReadAsTheDefaultWithOneWarning)
{
    // The encoding starts with the length of the vertex block. The cases below cut it short,
    // lengthen it by a byte, or replace those first four bytes by a false length.
    const std::string goodMesh = ProjectIO::DBAccessor::EncodeValue(ProjectIO::MeshRecord());
    const auto meshDefault = [this](const std::string& key) {
        return Meshes::GetMeshRecord(m_db, key).indexSize == -1;
    };
    const auto materialDefault = [this](const std::string& key) {
        return Meshes::GetMaterialRecord(m_db, key).texture.bytes.empty();
    };
    // Each value claims more or less than it holds. "hugeList" announces 1,000,000 points but has
    // the 12 bytes of one, "long" a string of 1000 bytes with 2 present, and "manyStrings" over
    // two billion strings with four bytes left. A reader has to compare such counts with the
    // remaining bytes before it reserves memory or reads on.
    const struct {
        const char* recordKey;
        std::string bytes;
        std::function<bool(const std::string&)> readsDefault;
    } cases[] = {
        {"meshes::short", goodMesh.substr(0, 10), meshDefault},
        {"meshes::longer", goodMesh + "x", meshDefault},
        {"meshes::hugeBlock", Int32Bytes({0x7fffffff}) + goodMesh.substr(4), meshDefault},
        {"meshes::negativeBlock", Int32Bytes({-1}) + goodMesh.substr(4), meshDefault},
        {"meshMaterials::hugeList", Int32Bytes({1, 1, 1, 1, 0, 1000000}) + FloatBytes({1, 2, 3}), materialDefault},
        {"meshMaterials::short", Int32Bytes({1, 1, 1}), materialDefault},
        {"tagOpacities::short", std::string(2, '\0'),
         [this](const std::string& key) { return Meshes::GetFloat(m_db, key, 0.5f) == 0.5f; }},
        {"meshTransform::short", FloatBytes({1, 0, 0, 0, 0, 1}),
         [this](const std::string& key) {
             return Meshes::GetMat4(m_db, key, glm::mat4(3.0f)) == glm::mat4(3.0f);
         }},
        {"meshSpecificTags::long", Int32Bytes({1, 1000}) + "ab",
         [this](const std::string& key) { return Meshes::GetStringList(m_db, key, {"d"}) == std::vector<std::string>{"d"}; }},
        {"meshSpecificTags::manyStrings", Int32Bytes({0x7fffffff, 0}),
         [this](const std::string& key) { return Meshes::GetStringList(m_db, key, {"d"}) == std::vector<std::string>{"d"}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recordKey);
        // Written as raw bytes, since the normal encoding could not produce these values.
        PutRaw(c.recordKey, c.bytes);
        LumivoxTest::LogCapture log;
        LumivoxTest::ThreadSafeAssertCapture asserts;
        const std::string key = Key(c.recordKey);
        EXPECT_TRUE(c.readsDefault(key));
        // A failed assertion would mean that the damaged bytes were handed on to the
        // deserialisation without a check.
        EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
        const std::string text = log.Text();
        const size_t first = text.find(key);
        EXPECT_NE(first, std::string::npos) << text;
        // A second hit for the full key would mean that the same value was reported twice.
        EXPECT_EQ(text.find(key, first + 1), std::string::npos) << "one warning: " << text;
    }

    // A get-all skips the damaged value and keeps the others.
    PutRaw("meshBoundingBoxes::good", FloatBytes({0, 0, 0, 1, 1, 1}));
    // Five floats where a box needs six, so 20 bytes of 24.
    PutRaw("meshBoundingBoxes::short", FloatBytes({0, 0, 0, 1, 1}));
    LumivoxTest::LogCapture log;
    std::vector<std::pair<std::string, ProjectIO::BoundingBoxRecord>> boxes;
    EXPECT_TRUE(Meshes::GetAllBoxes(m_db, Key(kMeshBoundingBoxes), boxes));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, Key("meshBoundingBoxes::good"));
    EXPECT_TRUE(log.Contains(Key("meshBoundingBoxes::short")));
}

TEST_F(MeshRecordsTest, MeshesAreListedFromTheirBoxesOrElseFromTheirRecordKeys)
{
    const std::string record = ProjectIO::DBAccessor::EncodeValue(ProjectIO::MeshRecord());
    PutRaw("meshes::one", record);
    // A name with a colon in it, as an older key may have; only the part after the last colon is
    // listed, here "b".
    PutRaw("meshes::a:b", record);
    PutRaw("meshes::empty", ""); // skipped: no value

    MeshSet old(nullptr, false);
    m_manager.LoadMeshes(old);
    EXPECT_EQ(old.GetMeshes(), (std::vector<std::string>{"b", "one"})) << "key order, the part after the last ':'";
    EXPECT_TRUE(old.GetMeshBoundingBoxes().empty());

    // Once one box exists, only the boxed meshes are listed.
    PutRaw("meshBoundingBoxes::one", FloatBytes({-1, -2, -3, 1, 2, 3}));
    MeshSet boxed(nullptr, false);
    m_manager.LoadMeshes(boxed);
    EXPECT_EQ(boxed.GetMeshes(), std::vector<std::string>{"one"});
    const auto boxes = boxed.GetMeshBoundingBoxes();
    ASSERT_EQ(boxes.count("one"), 1u);
    EXPECT_EQ(boxes.at("one").min, glm::vec3(-1, -2, -3));
    EXPECT_EQ(boxes.at("one").max, glm::vec3(1, 2, 3));
}

TEST_F(MeshRecordsTest, AttributesLoadColoursSizesAndTheTransformThenQueueOneLoadPerMesh)
{
    PutRaw("meshBoundingBoxes::one", FloatBytes({0, 0, 0, 1, 1, 1}));
    PutRaw("meshBoundingBoxes::two", FloatBytes({0, 0, 0, 1, 1, 1}));
    // Stored colours run from 0 to 255 and are divided by 255 when loaded: 51 gives 0.2 and 102
    // gives 0.4.
    PutRaw("meshColors::one", FloatBytes({51, 102, 255}));
    PutRaw("meshMeta::one", Int32Bytes({30, 10}));
    PutRaw("meshTransform", ProjectIO::DBAccessor::EncodeValue(glm::mat4(2.0f)));

    MeshSet set(nullptr, false);
    m_manager.LoadMeshes(set);
    m_manager.LoadMeshAttributes(set, "another experiment");
    EXPECT_EQ(set.GetTransform(), glm::mat4(2.0f));
    EXPECT_EQ(m_manager.GetMeshSizes().at("one"), std::make_pair(30, 10));
    // A mesh without a stored size gets no entry at all, not a pair of zeros.
    EXPECT_EQ(m_manager.GetMeshSizes().count("two"), 0u);
    EXPECT_EQ(m_manager.GetQueuedLoadNames(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(m_manager.GetMeshColor(std::make_shared<SurfaceMesh>("one")), glm::vec3(0.2f, 0.4f, 1.0f));
    EXPECT_EQ(m_manager.GetMeshColor(std::make_shared<SurfaceMesh>("two")), glm::vec3(220.0f / 255.0f))
        << "a listed mesh without a stored colour is grey 220";
}

TEST_F(MeshRecordsTest, DeletingAMeshRemovesItsSevenRecordsOnly)
{
    const char* const families[] = {"meshes::",        "meshBoundingBoxes::", "meshMeta::",     "meshColors::",
                                    "meshSpecificTags::", "meshMaterials::",  "meshTransform::"};
    for (const char* family : families) {
        // The value need not be a valid record, because deletion goes by key and does not decode
        // anything.
        PutRaw(std::string(family) + "gone", "x");
        PutRaw(std::string(family) + "kept", "x");
    }
    // This family is keyed by tag and not by mesh. A tag that happens to share the mesh's name has
    // to keep its opacity.
    PutRaw("tagOpacities::gone", "x");

    // Tried first, while all records are still there, so that anything an empty name removed would
    // show.
    m_manager.DeleteMeshRecords("");
    for (const char* family : families)
        EXPECT_EQ(Raw(std::string(family) + "gone"), "x") << "an empty name deletes nothing: " << family;

    m_manager.DeleteMeshRecords("gone");
    for (const char* family : families) {
        EXPECT_EQ(Raw(std::string(family) + "gone"), "(absent)") << family;
        EXPECT_EQ(Raw(std::string(family) + "kept"), "x") << family;
    }
    EXPECT_EQ(Raw("tagOpacities::gone"), "x");
}

} // namespace
