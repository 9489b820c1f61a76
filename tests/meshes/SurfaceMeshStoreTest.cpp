// Storing surface meshes: the saved and baked records of a mesh, imported
// meshes, and the accumulated vertex normals.
#include "meshes/MeshRecordReads.h"
#include "meshes/MeshStorage.h"
#include "meshes/SurfaceMesh.h"

#include "MeshTestSupport.h"

#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"

#include "support/LogCapture.h"

#include <glm/gtc/matrix_transform.hpp>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Each test runs on a new fixture object, so each starts with its own temporary database and no
// record written by another test can be seen. The helpers read back through the same key scheme
// and record decoder, so the tests compare what was really stored rather than what the mesh still
// holds in memory.
class SurfaceMeshStoreTest : public ::testing::Test {
protected:
    std::string Key(const std::string& family, const std::string& name) const
    {
        return m_database.Key(ProjectIO::MeshKey(family, name));
    }
    ProjectIO::MeshRecord Record(const std::string& name) const
    {
        return Meshes::GetMeshRecord(m_db, Key(ProjectIO::Keys::kMeshes, name));
    }
    // A failed decode is reported with EXPECT, because a fatal ASSERT cannot be used in a function
    // that returns a value. The test then goes on with whatever the decoder left in the mesh, so
    // callers assert the word count before they compare memory.
    Meshes::StoredMesh Stored(const std::string& name) const
    {
        Meshes::StoredMesh mesh;
        std::string error;
        EXPECT_TRUE(Meshes::DecodeMeshRecord(Record(name), mesh, error)) << error;
        return mesh;
    }

    LumivoxTest::TempProjectDatabase m_database;
    // Bound to the database above, so it has to be declared after m_database: members are
    // initialised in declaration order.
    ProjectIO::DBAccessor& m_db = m_database.Get();
};

// Two vertices of 5 words: positions (1, 0, 0) and (0, 1, 0), the first with
// the normal bytes (0, 0, 127), the second with none; both material byte 9
// and the colour word 0x11223344.
std::shared_ptr<SurfaceMesh> MakeTwoVertexMesh()
{
    // The normal sits in the low three bytes, x lowest, and the material in the top byte:
    // 0x097f0000 is x 0, y 0, z 0x7f = 127, material 9.
    const uint32_t normal = 0x097f0000u, none = 0x09000000u, colour = 0x11223344u;
    std::vector<float> words = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    // Copied as bits. Assigning the integers to floats would convert their values and lose the
    // packed bytes. With 5 words a vertex, words 3 and 4 belong to the first vertex, 8 and 9 to
    // the second.
    std::memcpy(&words[3], &normal, 4);
    std::memcpy(&words[4], &colour, 4);
    std::memcpy(&words[8], &none, 4);
    std::memcpy(&words[9], &colour, 4);
    auto mesh = std::make_shared<SurfaceMesh>("two");
    mesh->SetVertices(words, 5);
    // A degenerate triangle is enough here: it names both vertices, and its indices are all within
    // range.
    std::vector<uint16_t> indices = {0, 1, 1};
    mesh->SetIndices16(indices);
    mesh->SetBoundingBox(glm::vec3(0.0f), glm::vec3(1.0f, 1.0f, 0.0f));
    return mesh;
}

// Reads the bits of a packed word back. A memcpy does this without breaking the aliasing rules, as
// reading through a cast pointer would.
uint32_t Word(const float* words, size_t index)
{
    uint32_t word = 0;
    std::memcpy(&word, words + index, 4);
    return word;
}

// Two conditions must both hold for 16-bit storage: fewer than 65,535 indices, and a largest index
// that fits. The width of the source array does not decide it, so a save can narrow 32-bit indices
// or widen 16-bit ones.
TEST_F(SurfaceMeshStoreTest, IndexWidthFollowsTheIndexCountAndTheLargestIndex)
{
    const struct {
        size_t count;
        bool wideSource;
        uint32_t largest;
        int32_t indexSize;
    } cases[] = {
        {65534, false, 2, 2},
        {65535, true, 2, 4},
        {65535, false, 2, 4},
        {6, true, 2, 2},     // 32-bit indices that fit are narrowed
        {6, true, 70000, 4}, // one that does not keeps them wide
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << (c.wideSource ? " wide" : " narrow") << " " << c.largest);
        auto mesh = std::make_shared<SurfaceMesh>("m");
        // One vertex more than the largest index, so that index is in range: 70000 needs 70,001
        // vertices of 4 words.
        std::vector<float> vertices(static_cast<size_t>(c.largest + 1) * 4, 0.0f);
        mesh->SetVertices(vertices, 4);
        std::vector<uint32_t> indices(c.count, 0);
        // Only the last index is large, so a scan that stopped early would choose the wrong width.
        indices[c.count - 1] = c.largest;
        if (c.wideSource) {
            mesh->SetIndices32(indices);
        } else {
            // Nothing is cut off by this narrowing, since the rows with a narrow source have 2 as
            // their largest index.
            std::vector<uint16_t> narrow(indices.begin(), indices.end());
            mesh->SetIndices16(narrow);
        }
        ASSERT_TRUE(mesh->SaveToProject(m_db, glm::vec3(0.0f), glm::mat4(1.0f)));
        const ProjectIO::MeshRecord record = Record("m");
        EXPECT_EQ(record.indexSize, c.indexSize);
        EXPECT_EQ(record.indexBytes, static_cast<int32_t>(c.count) * c.indexSize);
        // The pair is (vertices, triangles). For 65,534 indices the division leaves 2 over and
        // gives 21,844 triangles; 65,535 gives exactly 21,845.
        EXPECT_EQ(m_db.GetIntPair(Key(ProjectIO::Keys::kMeshMeta, "m")),
                  std::make_pair(static_cast<int32_t>(c.largest + 1), static_cast<int32_t>(c.count / 3)))
            << "the triangle count rounds down";
        // Leaves out the 65,534 row, whose indices do not form whole triangles.
        if (c.count % 3 == 0) {
            EXPECT_EQ(Stored("m").indices.back(), c.largest);
        }
    }
}

TEST_F(SurfaceMeshStoreTest, AnIdentitySaveStoresTheArraysUnchangedAndFreesThem)
{
    const auto mesh = MakeTwoVertexMesh();
    // Copied before the save, because an identity save releases the mesh's arrays and the pointers
    // become null.
    const std::vector<float> before(mesh->GetVertices(), mesh->GetVertices() + 10);
    ASSERT_TRUE(mesh->SaveToProject(m_db, glm::vec3(1.0f, 2.0f, 3.0f), glm::mat4(1.0f)));
    EXPECT_EQ(mesh->GetVertices(), nullptr);
    EXPECT_EQ(mesh->GetIndices16(), nullptr);

    const Meshes::StoredMesh stored = Stored("two");
    EXPECT_EQ(stored.wordsPerVertex, 5);
    ASSERT_EQ(stored.vertexWords.size(), 10u);
    // 40 bytes are 10 words of 4. Comparing bytes rather than floats also checks the packed normal
    // and colour words bit for bit.
    EXPECT_EQ(std::memcmp(stored.vertexWords.data(), before.data(), 40), 0);
    EXPECT_EQ(Record("two").box.maxCorner, glm::vec3(1.0f, 1.0f, 0.0f));
    EXPECT_EQ(m_db.GetVec3(Key(ProjectIO::Keys::kMeshColors, "two")), glm::vec3(1.0f, 2.0f, 3.0f));

    // With the arrays gone there is nothing to store: refused, not garbage.
    LumivoxTest::LogCapture log;
    EXPECT_FALSE(mesh->SaveToProject(m_db, glm::vec3(0.0f), glm::mat4(1.0f)));
    EXPECT_TRUE(log.Contains("\"two\""));
    // The refused save must leave the earlier record in place, still with its 10 words.
    EXPECT_EQ(Stored("two").vertexWords.size(), 10u);
}

// Unlike the identity save, this one rewrites the vertices in memory and keeps them. Positions
// take the whole transform, normals only the turn. In the packed normal, -127 is the byte 0x81.
TEST_F(SurfaceMeshStoreTest, AnotherTransformIsBakedIntoTheArraysAndTheStoredBox)
{
    const auto mesh = MakeTwoVertexMesh();
    // A quarter turn about x, then a shift: (x, y, z) -> (x + 10, -z, y).
    const glm::mat4 transform = glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(10.0f, 0.0f, 0.0f)),
                                            glm::radians(90.0f), glm::vec3(1.0f, 0.0f, 0.0f));
    ASSERT_TRUE(mesh->SaveToProject(m_db, glm::vec3(0.0f), transform));

    const float* baked = mesh->GetVertices();
    ASSERT_NE(baked, nullptr) << "the arrays are kept for the caller";
    // By the mapping above, (1, 0, 0) goes to (11, 0, 0) and (0, 1, 0) to (10, 0, 1).
    const float positions[][3] = {{11, 0, 0}, {10, 0, 1}};
    for (size_t v = 0; v < 2; ++v)
        for (size_t axis = 0; axis < 3; ++axis)
            EXPECT_NEAR(baked[v * 5 + axis], positions[v][axis], 1e-5f) << v << ", " << axis;
    // The normal (0, 0, 127) turns to (0, -127, 0); the zero normal stays
    // zero; the material byte and the colour word are untouched.
    EXPECT_EQ(Word(baked, 3), 0x09008100u);
    EXPECT_EQ(Word(baked, 8), 0x09000000u);
    EXPECT_EQ(Word(baked, 4), 0x11223344u);

    const Meshes::StoredMesh stored = Stored("two");
    ASSERT_EQ(stored.vertexWords.size(), 10u);
    EXPECT_EQ(std::memcmp(stored.vertexWords.data(), baked, 40), 0);
    const ProjectIO::MeshRecord record = Record("two");
    const auto box = m_db.GetVec3Pair(Key(ProjectIO::Keys::kMeshBoundingBoxes, "two"));
    // The box is stored twice, in the mesh record and under its own key family, and both copies
    // must hold the transformed corners.
    for (const auto& [min, max] : {std::make_pair(record.box.minCorner, record.box.maxCorner), box}) {
        EXPECT_NEAR(min.x, 10.0f, 1e-5f);
        EXPECT_NEAR(max.x, 11.0f, 1e-5f);
        EXPECT_NEAR(min.z, 0.0f, 1e-5f);
        EXPECT_NEAR(max.z, 1.0f, 1e-5f);
    }
    EXPECT_EQ(mesh->GetBoundingBox().second, glm::vec3(1.0f, 1.0f, 0.0f)) << "the mesh's own box stays";
}

TEST_F(SurfaceMeshStoreTest, ImportedMeshesWithoutVerticesOrWithStrayIndices)
{
    // No vertices: the box keeps its starting corners.
    ASSERT_TRUE(Meshes::WriteImportedToProject(m_db, "empty", Meshes::ImportedMesh()));
    // The starting box is inverted, minimum above maximum, so that the first point would replace
    // both corners. Readers of an empty mesh get it in that state.
    const ProjectIO::MeshRecord empty = Record("empty");
    EXPECT_EQ(empty.box.minCorner, glm::vec3(1e12f));
    EXPECT_EQ(empty.box.maxCorner, glm::vec3(-1e24f));
    EXPECT_EQ(m_db.GetVec3Pair(Key(ProjectIO::Keys::kMeshBoundingBoxes, "empty")).second, glm::vec3(-1e24f));

    // A triangle naming a vertex past the positions is refused whatever the
    // importer: a warning with the name and the location, nothing stored.
    Meshes::ImportedMesh stray;
    stray.positions = {glm::vec3(0.0f), glm::vec3(1.0f, 0.0f, 0.0f), glm::vec3(0.0f, 1.0f, 0.0f)};
    // Three positions allow the indices 0 to 2. The first triangle is good and the second names 3,
    // so one bad index is enough to refuse the whole mesh.
    stray.indices = {0, 1, 2, 0, 2, 3};
    LumivoxTest::LogCapture log;
    EXPECT_FALSE(Meshes::WriteImportedToProject(m_db, "stray", stray));
    EXPECT_TRUE(log.Contains("\"stray\"")) << log.Text();
    EXPECT_TRUE(log.Contains("line:")) << log.Text();
    // The refusal has to come before the first write; otherwise one of these families would keep
    // an entry for a mesh that does not exist.
    for (const char* family : {ProjectIO::Keys::kMeshes, ProjectIO::Keys::kMeshBoundingBoxes, ProjectIO::Keys::kMeshMeta}) {
        std::string bytes;
        EXPECT_FALSE(m_db.GetRaw(Key(family, "stray"), bytes)) << family;
    }
}

TEST(SurfaceMeshNormals, TrianglesAddTheirAreaWeightedNormalsToTheirVertices)
{
    // Two triangles in z = 0 of areas 0.5 and 1, facing +z and -z; vertex 4
    // is used by none; the last triangle names a vertex that does not exist.
    const glm::vec3 positions[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 2, 0}, {5, 5, 5}};
    const uint32_t indices32[] = {0, 1, 2, 0, 3, 1, 0, 1, 9};
    const uint16_t indices16[] = {0, 1, 2, 0, 3, 1, 0, 1, 9};
    // The cross product is as long as twice the area: (0, 0, 1) for the first triangle, (0, 0, -2)
    // for the second. Vertices 0 and 1 are in both and sum to -1. The third triangle is skipped
    // whole, so it adds nothing to 0 and 1 either.
    const glm::vec3 expected[] = {{0, 0, -1}, {0, 0, -1}, {0, 0, 1}, {0, 0, -2}, {0, 0, 0}};
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "32-bit" : "16-bit");
        glm::vec3 normals[5];
        // Filled with a value no sum gives, so the test fails if the function adds to old contents
        // instead of clearing them. Vertex 4 would then still read 7.
        std::fill(std::begin(normals), std::end(normals), glm::vec3(7.0f));
        if (wide)
            Meshes::AccumulateVertexNormals32(positions, normals, indices32, 3, 5);
        else
            Meshes::AccumulateVertexNormals16(positions, normals, indices16, 3, 5);
        for (int v = 0; v < 5; ++v)
            EXPECT_EQ(normals[v], expected[v]) << v;
    }
}

} // namespace
