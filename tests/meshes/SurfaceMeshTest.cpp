/*
 * Checks how a surface mesh gets its geometry and what it answers afterwards, without a database.
 * Geometry arrives by three routes: a stored record built by MakeRecord, a generated MCMesh built
 * by GeneratedMesh, or plain arrays handed to the setters. The first two also build a collision
 * model, on which the ray and box tests depend, unless the stop flag passed in is already set.
 * Damaged records must give no usable mesh, and a mesh without geometry must answer queries as a
 * miss. The helpers use small, regular data so that the expected values can be worked out by hand.
 */
#include "meshes/SurfaceMesh.h"

#include "MeshTestSupport.h"

#include "projectstore/KeyFamilies.h"

#include "collision/CollisionModel.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace {

// A stored record of the positions (then words numbered v * 16 + w up to
// `words` per vertex) and indices, with the box (0, 0, 0) to (1, 1, 0).
ProjectIO::MeshRecord MakeRecord(int32_t words, const std::vector<glm::vec3>& positions,
                                 const std::vector<uint32_t>& indices, int32_t indexSize = 2)
{
    // Vertices are built as 32-bit words, since the words after the position are packed bits and
    // not floats.
    std::vector<uint32_t> vertexWords(positions.size() * static_cast<size_t>(words));
    for (size_t v = 0; v < positions.size(); ++v) {
        uint32_t* vertex = &vertexWords[v * static_cast<size_t>(words)];
        // 12 bytes are the three position floats. The words after them differ from vertex to
        // vertex, so a wrong stride or offset shows up: word 3 of vertex 3 is 3 * 16 + 3 = 51.
        std::memcpy(vertex, &positions[v], 12);
        for (int32_t w = 3; w < words; ++w)
            vertex[w] = static_cast<uint32_t>(v * 16 + static_cast<size_t>(w));
    }
    ProjectIO::MeshRecord record = LumivoxTest::MakeMeshRecord(words, vertexWords, indices, indexSize);
    // The box is fixed and not computed from the positions. It fits the unit square below; other
    // positions would need their own corners.
    record.box.minCorner = glm::vec3(0.0f);
    record.box.maxCorner = glm::vec3(1.0f, 1.0f, 0.0f);
    return record;
}

// A unit square in z = 0 of two triangles.
const std::vector<glm::vec3> kSquare = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
// Both triangles share the diagonal from vertex 0 to vertex 2, and both run counter-clockwise seen
// from +z.
const std::vector<uint32_t> kSquareIndices = {0, 1, 2, 0, 2, 3};

// The stop flag for tests in which loading should run to its end.
const std::atomic<bool> kRun{false};

// The words per vertex alone decide the layout: 4 is the base, colours add 1 and the material adds
// 2, so 7 has both. The index size varies separately and must not affect it.
TEST(SurfaceMesh, StoredRecordsTakeTheirLayoutFromTheWordsPerVertex)
{
    const struct {
        int32_t words;
        int32_t indexSize;
        bool colours;
        bool material;
    } cases[] = {{4, 2, false, false}, {5, 4, true, false}, {6, 2, false, true}, {7, 4, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        SurfaceMesh mesh(MakeRecord(c.words, kSquare, kSquareIndices, c.indexSize), "square", kRun);
        ASSERT_TRUE(mesh.IsValid());
        EXPECT_EQ(mesh.GetName(), "square");
        EXPECT_EQ(mesh.GetImportId(), "");
        EXPECT_FALSE(mesh.GetPending());
        EXPECT_EQ(mesh.GetFloatsPerVertex(), c.words);
        EXPECT_EQ(mesh.HasVertexColors(), c.colours);
        EXPECT_EQ(mesh.HasMaterial(), c.material);
        EXPECT_EQ(mesh.GetVertexCount(), 4);
        EXPECT_EQ(mesh.GetIndexCount(), 6);
        // The stored index size is kept.
        EXPECT_EQ(mesh.GetIndices16() != nullptr, c.indexSize == 2);
        EXPECT_EQ(mesh.GetIndices32() != nullptr, c.indexSize == 4);
        // Reads from whichever index array exists. Element 5 is the last index of the second
        // triangle, vertex 3.
        const uint32_t third = mesh.GetIndices16() ? mesh.GetIndices16()[5] : mesh.GetIndices32()[5];
        EXPECT_EQ(third, 3u);
        // The words arrive unchanged, at the record's stride.
        const float* vertices = mesh.GetVertices();
        ASSERT_NE(vertices, nullptr);
        // Vertex 2 is (1, 1, 0), so its second float is 1 if the stride is right.
        EXPECT_EQ(vertices[2 * c.words + 1], 1.0f);
        uint32_t lastWord = 0;
        std::memcpy(&lastWord, &vertices[3 * c.words + c.words - 1], 4);
        // The last word of the last vertex: 48 + 3 = 51 for 4 words a vertex, 48 + 6 = 54 for 7. A
        // copy that stopped short would leave another value here.
        EXPECT_EQ(lastWord, 3u * 16u + static_cast<uint32_t>(c.words - 1));
        EXPECT_EQ(mesh.GetBoxCentre(), glm::vec3(0.5f, 0.5f, 0.0f));
        EXPECT_EQ(mesh.GetBoxHalfExtent(), glm::vec3(0.5f, 0.5f, 0.0f));
        ASSERT_NE(mesh.GetCollisionModel(), nullptr);
        // The ray starts 2 above the square and meets it at (0.75, 0.25), inside the first
        // triangle and clear of the diagonal. A hit at 2 shows that the collision model was built
        // from the positions at the right stride.
        EXPECT_NEAR(mesh.RayCast(glm::vec3(0.75f, 0.25f, 2.0f), glm::vec3(0, 0, -1)), 2.0f, 1e-5f);
    }
}

// The same damage is tried by both ways of building. FromRecord returns null and logs the name;
// the constructor cannot return null, so it leaves an object whose IsValid is false, and callers
// of the constructor have to ask.
TEST(SurfaceMesh, DamagedRecordsAreNotMadeIntoMeshes)
{
    const auto truncated = [] {
        ProjectIO::MeshRecord record = MakeRecord(4, kSquare, kSquareIndices);
        // Only the encoded block is cut; the stated size still describes the whole of it.
        record.vertexData.bytes.resize(record.vertexData.bytes.size() / 2);
        return record;
    };
    const auto withStride = [](int32_t stride) {
        ProjectIO::MeshRecord record = MakeRecord(4, kSquare, kSquareIndices);
        // The data still has 4 words a vertex, so only the stated stride is out of the accepted
        // range of 4 to 7.
        record.vertexStride = stride;
        return record;
    };
    const auto withIndexSize = [](int32_t size) {
        ProjectIO::MeshRecord record = MakeRecord(4, kSquare, kSquareIndices);
        record.indexSize = size;
        return record;
    };
    const auto overstated = [] {
        // The stated size is larger than the block decodes to.
        ProjectIO::MeshRecord record = MakeRecord(4, kSquare, kSquareIndices);
        // 16 bytes are exactly one more vertex of 4 words. The stated size still divides evenly by
        // the stride, so only a comparison with the decoded size can find the error.
        record.vertexBytes += 16;
        return record;
    };
    const struct {
        const char* what;
        ProjectIO::MeshRecord record;
    } cases[] = {
        {"no words per vertex", withStride(0)},
        {"three words per vertex", withStride(3)},
        {"eight words per vertex", withStride(8)},
        {"index size 0", withIndexSize(0)},
        {"index size 3", withIndexSize(3)},
        {"an index past the vertices", MakeRecord(4, kSquare, {0, 1, 4})},
        {"a truncated vertex block", truncated()},
        {"a vertex size the block does not hold", overstated()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case, so that a message from an earlier case cannot satisfy the
        // check. It is read before the constructor below runs, so the message must come from
        // FromRecord.
        LumivoxTest::LogCapture log;
        EXPECT_EQ(SurfaceMesh::FromRecord(c.record, "broken", kRun), nullptr);
        EXPECT_TRUE(log.Contains("\"broken\"")) << log.Text();
        SurfaceMesh mesh(c.record, "broken", kRun);
        EXPECT_FALSE(mesh.IsValid());
        EXPECT_EQ(mesh.GetIndexCount(), 0);
        EXPECT_EQ(mesh.GetCollisionModel(), nullptr);
    }
}

// Stopping is not an error: the mesh stays valid and knows its vertex count, but its vertices are
// zeros and it has no indices or collision model. A valid mesh is therefore not always a loaded
// one.
TEST(SurfaceMesh, AStopFlagAlreadySetLeavesTheRecordUnread)
{
    const std::atomic<bool> stop{true};
    SurfaceMesh mesh(MakeRecord(5, kSquare, kSquareIndices), "stopped", stop);
    EXPECT_TRUE(mesh.IsValid());
    EXPECT_EQ(mesh.GetVertexCount(), 4);
    ASSERT_NE(mesh.GetVertices(), nullptr) << "the vertex array is allocated";
    for (int i = 0; i < 4 * 5; ++i)
        EXPECT_EQ(mesh.GetVertices()[i], 0.0f) << "word " << i << " is filled";
    EXPECT_EQ(mesh.GetIndices16(), nullptr);
    EXPECT_EQ(mesh.GetIndices32(), nullptr);
    EXPECT_EQ(mesh.GetIndexCount(), 0);
    EXPECT_EQ(mesh.GetCollisionModel(), nullptr);
}

// A mesh made from a name alone uses that name as its import id and starts pending. One made from
// two numbers builds its id from them and is not pending.
TEST(SurfaceMesh, NameAndImportForms)
{
    SurfaceMesh named("cell 4");
    EXPECT_EQ(named.GetName(), "cell 4");
    EXPECT_EQ(named.GetImportId(), "cell 4");
    EXPECT_TRUE(named.GetPending());

    // The id puts the second number first, padded to 16 hex digits, then a dash and the first
    // number without padding. So 0x1f and 0xabc give 0000000000000abc-1f.
    const struct {
        uint64_t first;
        uint64_t second;
        const char* id;
    } cases[] = {
        {0, 0, "0000000000000000-0"},
        {0x1f, 0xabc, "0000000000000abc-1f"},
        {0xffffffffffffffffull, 0x123456789abcdef0ull, "123456789abcdef0-ffffffffffffffff"},
    };
    for (const auto& c : cases) {
        SurfaceMesh imported(c.first, "file.obj", c.second);
        EXPECT_EQ(imported.GetImportId(), c.id);
        EXPECT_EQ(imported.GetImportNumbers(), std::make_pair(c.first, c.second));
        EXPECT_FALSE(imported.GetPending());
        EXPECT_EQ(imported.GetFloatsPerVertex(), 4);
    }
    // 16 padded digits, the dash and a single 0 make 18, the shortest id this form can have.
    EXPECT_EQ(SurfaceMesh(0, "x", 0).GetImportId().size(), 18u);

    // Every form starts invisible, uncoloured, in the region of interest.
    for (const SurfaceMesh* mesh : {&named}) {
        EXPECT_EQ(mesh->GetOpacity(), 0.0f);
        EXPECT_EQ(mesh->GetColour(), glm::vec3(0.0f));
        EXPECT_TRUE(mesh->GetIsInRoi());
        EXPECT_FALSE(mesh->GetIsHighlighted());
        EXPECT_EQ(mesh->GetTransform(), glm::mat4(1.0f));
        EXPECT_EQ(mesh->GetVertexCount(), 0);
        EXPECT_EQ(mesh->GetVertices(), nullptr);
    }
}

// A generated mesh of `triangles` triangles over three vertices.
MCMesh GeneratedMesh(uint64_t triangles)
{
    MCMesh mesh = *MakeMCMesh();
    mesh.vertexCount = 3;
    // The fourth word of each vertex is the packed normal, kept as an integer.
    mesh.vertices = {{0, 0, 0, 0x7f}, {1, 0, 0, 0x7f}, {0, 1, 0, 0x7f}};
    mesh.triangleCount = triangles;
    mesh.indices.resize(triangles * 3);
    // The same triangle 0, 1, 2 is repeated, so the index count can grow while the largest index
    // stays 2. Only the count can then push a mesh to 32 bits.
    for (uint64_t i = 0; i < mesh.indices.size(); ++i)
        mesh.indices[i] = i % 3;
    mesh.boundsMin = glm::vec3(0.0f);
    mesh.boundsMax = glm::vec3(1.0f, 1.0f, 0.0f);
    return mesh;
}

TEST(SurfaceMesh, GeneratedGeometryChoosesTheIndexWidthByCount)
{
    const MCMesh empty = *MakeMCMesh();
    // Empty bounds are inverted, so that the first point added replaces both corners.
    EXPECT_EQ(empty.boundsMin, glm::vec3(1.0e12f));
    EXPECT_EQ(empty.boundsMax, glm::vec3(-1.0e24f));

    // 65,532 indices stay 16-bit; 65,535 take 32 bits.
    for (const auto& [triangles, wide] : {std::make_pair(21844u, false), std::make_pair(21845u, true)}) {
        SCOPED_TRACE(triangles);
        SurfaceMesh mesh("generated");
        mesh.SetGeometry(GeneratedMesh(triangles), kRun);
        EXPECT_EQ(mesh.GetIndexCount(), static_cast<int32_t>(triangles * 3));
        EXPECT_EQ(mesh.GetIndices32() != nullptr, wide);
        EXPECT_EQ(mesh.GetIndices16() != nullptr, !wide);
        EXPECT_EQ(mesh.GetVertexCount(), 3);
        EXPECT_EQ(mesh.GetFloatsPerVertex(), 4);
        uint32_t normal = 0;
        // Word 3 of vertex 1, at 4 words a vertex. The packed normal has to arrive as the same
        // bits, not as 127 converted to a float.
        std::memcpy(&normal, &mesh.GetVertices()[4 + 3], 4);
        EXPECT_EQ(normal, 0x7fu);
        EXPECT_EQ(mesh.GetBoundingBox().second, glm::vec3(1.0f, 1.0f, 0.0f));
        EXPECT_NE(mesh.GetCollisionModel(), nullptr);
    }

    const std::atomic<bool> stop{true};
    SurfaceMesh stopped("stopped");
    stopped.SetGeometry(GeneratedMesh(1), stop);
    // The geometry is taken even with the flag set, and only the collision model is left out. A
    // stopped load from a record differs: there the indices are missing too.
    EXPECT_EQ(stopped.GetIndexCount(), 3);
    EXPECT_EQ(stopped.GetCollisionModel(), nullptr) << "a stopping manager builds no collision model";
}

TEST(SurfaceMesh, RayCastAndBoxTests)
{
    SurfaceMesh mesh(MakeRecord(4, kSquare, kSquareIndices), "square", kRun);
    // This ray comes from below and meets the triangles from behind, on their shared diagonal.
    // Back faces count as hits, and the edge between two triangles leaves no gap.
    EXPECT_NEAR(mesh.RayCast(glm::vec3(0.5f, 0.5f, -3.0f), glm::vec3(0, 0, 1)), 3.0f, 1e-5f);
    // A miss is the largest float, so a caller looking for the nearest hit can take the minimum
    // without a special case.
    EXPECT_EQ(mesh.RayCast(glm::vec3(2.0f, 2.0f, 1.0f), glm::vec3(0, 0, -1)), std::numeric_limits<float>::max());
    EXPECT_FALSE(mesh.MissesBox(glm::vec3(0.4f, 0.4f, -0.1f), glm::vec3(0.6f, 0.6f, 0.1f)));
    // The box starts 0.1 above the plane of the square, so it touches no triangle although it lies
    // over the middle of it. The box before it spans z = 0 and is cut.
    EXPECT_TRUE(mesh.MissesBox(glm::vec3(0.4f, 0.4f, 0.1f), glm::vec3(0.6f, 0.6f, 0.2f)));

    SurfaceMesh bare("bare");
    // Without a collision model, queries answer as a miss instead of failing.
    EXPECT_EQ(bare.RayCast(glm::vec3(0.5f, 0.5f, 1.0f), glm::vec3(0, 0, -1)), std::numeric_limits<float>::max());
    EXPECT_TRUE(bare.MissesBox(glm::vec3(-1.0f), glm::vec3(1.0f)));
}

TEST(SurfaceMesh, ViewerDistancesToTheCentreAndTheBox)
{
    SurfaceMesh mesh("box");
    // The distances need only the box, so no vertices are set. Its centre is (0, 0, 1) and its
    // half extent (1, 2, 1).
    mesh.SetBoundingBox(glm::vec3(-1.0f, -2.0f, 0.0f), glm::vec3(1.0f, 2.0f, 2.0f));
    const struct {
        glm::vec3 viewer;
        float centre;
        float box;
    } cases[] = {
        {{0.5f, 0.0f, 1.0f}, 0.25f, 0.0f},  // inside
        {{3.0f, 0.0f, 1.0f}, 9.0f, 4.0f},   // beside one face
        {{2.0f, 4.0f, 4.0f}, 4.0f + 16.0f + 9.0f, 1.0f + 4.0f + 4.0f}, // off a corner
    };
    // Both distances are squared. For the corner case the offsets from the centre are 2, 4 and 3,
    // giving 29; less the half extents they are 1, 2 and 2, giving 9. Inside the box the second
    // distance is 0.
    for (const auto& c : cases) {
        mesh.UpdateViewerDistances(c.viewer);
        EXPECT_FLOAT_EQ(mesh.GetCenterDistanceSq(), c.centre);
        EXPECT_FLOAT_EQ(mesh.GetBoxDistanceSq(), c.box);
    }
}

TEST(SurfaceMesh, ArraySettersTakeTheirVectors)
{
    SurfaceMesh mesh("arrays");
    // 18 floats at 6 a vertex make 3 vertices, and element 17 is the last.
    std::vector<float> words(3 * 6, 1.5f);
    mesh.SetVertices(words, 6);
    // The setters take the contents and leave the caller's vector empty, so a caller who still
    // needs the data must copy it first.
    EXPECT_TRUE(words.empty());
    EXPECT_EQ(mesh.GetVertexCount(), 3);
    EXPECT_EQ(mesh.GetFloatsPerVertex(), 6);
    EXPECT_EQ(mesh.GetVertices()[17], 1.5f);

    std::vector<uint32_t> wide{0, 1, 2};
    mesh.SetIndices32(wide);
    EXPECT_TRUE(wide.empty());
    EXPECT_EQ(mesh.GetIndices32()[2], 2u);
    std::vector<uint16_t> narrow{2, 1, 0, 0, 1, 2};
    mesh.SetIndices16(narrow);
    EXPECT_EQ(mesh.GetIndexCount(), 6);
    EXPECT_EQ(mesh.GetIndices32(), nullptr) << "one index array at a time";
    EXPECT_EQ(mesh.GetIndices16()[0], 2u);

    // Four words a vertex, whatever the mesh said before.
    float* fresh = mesh.AllocateVertices(2);
    // Two vertices of 4 words make 8 floats, so 7 is the last one. The returned pointer is the
    // mesh's own storage, which the caller fills in place.
    fresh[7] = 4.0f;
    EXPECT_EQ(mesh.GetVertexCount(), 2);
    EXPECT_EQ(mesh.GetVertices()[7], 4.0f);
    // Allocating sets the index count to 9 at once, before the caller has filled the array.
    mesh.AllocateIndices32(9)[8] = 1;
    EXPECT_EQ(mesh.GetIndexCount(), 9);

    // After the release the getters return null, so pointers taken earlier, such as fresh, must no
    // longer be used.
    mesh.ReleaseCpuData();
    EXPECT_EQ(mesh.GetVertices(), nullptr);
    EXPECT_EQ(mesh.GetIndices16(), nullptr);
    EXPECT_EQ(mesh.GetIndices32(), nullptr);
}

} // namespace
