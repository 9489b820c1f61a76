/*
 * Follows a mesh from its raw arrays through Upload into GL buffers and on to instanced draws,
 * judged by pixels, statistics and log text. A draw needs an upload first, and its instance
 * matrices and colours come from buffer textures on fixed units that the shader's samplers must
 * match. Draw calls and triangles are counted in the RenderStatistics singleton, which the fixture
 * resets and CloseFrame reads. The remaining tests cover bad indices, freeing of the raw arrays
 * and the lifetime of the GL objects.
 */
#include "support/GLContextFixture.h"
#include "render/RenderTestSupport.h"

#include "render/FBO.h"
#include "render/GL.h"
#include "render/GeometryBuffer.h"
#include "render/Mesh.h"
#include "render/Shader.h"

#include "foundation/RenderStatistics.h"
#include "support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <vector>

using LumivoxTest::BuildProgram;
using LumivoxTest::GLTest;
using LumivoxTest::LogCapture;
using LumivoxTest::MakeTriangleMesh;
using LumivoxTest::PixelAt;
using LumivoxTest::ReadPixels;
using LumivoxTest::TargetDrawTest;
using testing::ElementsAre;

namespace {

// The instanced program layout of the engine's mesh programs: world matrix
// and colour per instance from buffer textures.
const char* const kInstancedVertex = R"(#version 330 core
in vec3 a_pos;
in vec3 a_color;
uniform samplerBuffer u_model_matrix_tbo;
uniform samplerBuffer u_color_tbo;
out vec4 v_color;
void main()
{
    int first = gl_InstanceID * 4;
    mat4 world = mat4(texelFetch(u_model_matrix_tbo, first), texelFetch(u_model_matrix_tbo, first + 1),
                      texelFetch(u_model_matrix_tbo, first + 2), texelFetch(u_model_matrix_tbo, first + 3));
    v_color = vec4(a_color, 1.0) * texelFetch(u_color_tbo, gl_InstanceID);
    gl_Position = world * vec4(a_pos, 1.0);
}
)";
const char* const kColorFragment = R"(#version 330 core
in vec4 v_color;
out vec4 fragColor;
void main() { fragColor = v_color; }
)";

// A pixel's centre lies at -1 + (index + 0.5) / 8 in clip space, so pixel 2 is at -0.6875 and
// pixel 9 at 0.1875. One clip-space unit is 8 pixels.
constexpr int kMeshTargetSize = 16;

// The counts of one closed statistics frame. Primitives are triangles multiplied by instances, so
// 300 indices drawn 4 times give 400.
struct Frame {
    int drawCalls;
    int primitives;
};

// Closes the statistics frame and returns its counts.
Frame CloseFrame()
{
    // The frame has to end before the counts are read. Each call starts a new frame, so a later
    // result holds just the draws made since the last call.
    RenderStatistics::GetInstance()->EndFrame(0.016f);
    return {RenderStatistics::GetInstance()->GetDrawCalls(), RenderStatistics::GetInstance()->GetPrimitives()};
}

// Builds a mesh with positions only, 12 bytes per vertex. The bytes are a running pattern for
// comparing uploads, not sensible coordinates. If both index lists are given, the count is that of
// the 16-bit one, so they should have the same length.
std::shared_ptr<SB::Mesh> MeshWithIndices(int vertices, std::vector<int32_t> ints, std::vector<uint16_t> shorts)
{
    auto mesh = std::make_shared<SB::Mesh>();
    mesh->m_verticesCount = vertices;
    mesh->m_vertexStride = 12;
    mesh->m_positionOffset = 0;
    mesh->m_rawVertices = std::make_unique<uint8_t[]>(static_cast<size_t>(vertices) * 12);
    for (int i = 0; i < vertices * 12; ++i)
        mesh->m_rawVertices[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    // An empty list leaves its pointer null, which is how a mesh says that it has no indices of
    // that width.
    if (!ints.empty()) {
        mesh->m_indicesCount = static_cast<int32_t>(ints.size());
        mesh->m_rawIntIndices = std::make_unique<int32_t[]>(ints.size());
        std::copy(ints.begin(), ints.end(), mesh->m_rawIntIndices.get());
    }
    if (!shorts.empty()) {
        mesh->m_indicesCount = static_cast<int32_t>(shorts.size());
        mesh->m_rawShortIndices = std::make_unique<uint16_t[]>(shorts.size());
        std::copy(shorts.begin(), shorts.end(), mesh->m_rawShortIndices.get());
    }
    return mesh;
}

} // namespace

TEST(GeometryBufferRecord, StartsWithNothingUploaded)
{
    // Here -1 means that nothing was uploaded, which differs from an upload of zero elements, and
    // 0 is GL's name for no object. The instance count starts at 1, so a plain mesh draws once.
    const SB::GeometryBuffer buffer;
    EXPECT_EQ(buffer.GetVertexCount(), -1);
    EXPECT_EQ(buffer.GetIndexCount(), -1);
    EXPECT_EQ(buffer.GetInstanceCount(), 1);
    EXPECT_EQ(buffer.GetStride(), -1);
    EXPECT_EQ(buffer.GetIndexType(), -1);
    EXPECT_EQ(buffer.GetVertexBuffer(), 0u);
    EXPECT_EQ(buffer.GetInstanceMatrixTexture(), 0u);

    // Offsets start at -1 because 0 is a real one: it is where the position lies in the meshes
    // built above.
    const SB::Mesh mesh;
    EXPECT_EQ(mesh.m_instanceCount, 1);
    EXPECT_EQ(mesh.m_verticesCount, 0);
    EXPECT_EQ(mesh.m_vertexStride, 0);
    for (const int32_t offset : {mesh.m_positionOffset, mesh.m_normalOffset, mesh.m_colorOffset, mesh.m_uvOffset,
                                 mesh.m_uv2Offset, mesh.m_alphaOffset})
        EXPECT_EQ(offset, -1);
    // Neither method is const, hence the casts; the object itself is a const local.
    EXPECT_TRUE(const_cast<SB::Mesh&>(mesh).IsMesh());
    EXPECT_EQ(const_cast<SB::Mesh&>(mesh).GetCollisionModel(), nullptr);
}

// Fixture that draws into a square target of kMeshTargetSize pixels and starts each test with
// empty statistics.
class MeshTest : public TargetDrawTest {
protected:
    MeshTest() : TargetDrawTest(kMeshTargetSize) {}
    void SetUp() override
    {
        TargetDrawTest::SetUp();
        RenderStatistics::GetInstance()->Reset();
    }
    // Makes the program current with the samplers on the units the render
    // proxy gives them.
    void UseInstancedProgram(const SB::Shader& shader)
    {
        // glUniform1i writes to the current program, so the program has to be in use before the
        // samplers are set.
        SB::UseProgram(shader);
        glUniform1i(shader.GetUniform("u_color_tbo").location, 0);
        glUniform1i(shader.GetUniform("u_model_matrix_tbo").location, 1);
    }
};

TEST_F(MeshTest, ColouredTriangleLandsOnItsPixels)
{
    const auto shader = BuildProgram(kInstancedVertex, kColorFragment);

    // The lower-left half of the target, in the mesh's vertex colour.
    const auto mesh = MakeTriangleMesh(-1.0f, 1.0f, 1.0f, 0.5f, 0.0f);
    // The first argument frees the raw arrays once they are in GL; the draw below works from the
    // buffers alone.
    mesh->Upload(true, false);
    const glm::mat4 identity(1.0f);
    const glm::vec4 white(1.0f);
    mesh->SetInstanceMatrices(&identity[0][0]);
    mesh->SetInstanceColors(&white.x);
    mesh->UploadInstanceColors();
    mesh->UploadInstanceMatrices();
    UseInstancedProgram(*shader);
    mesh->Draw(*shader);

    const auto pixels = ReadPixels(kMeshTargetSize, kMeshTargetSize);
    // A green of 0.5 is 127.5 of 255 and is stored as 128. The slanted edge runs where the pixel
    // indices add up to 15, so (2, 2) and (12, 1) are inside, while (9, 9) and (13, 13) show the
    // background.
    EXPECT_THAT(PixelAt(pixels, kMeshTargetSize, 2, 2), ElementsAre(255, 128, 0, 255));
    EXPECT_THAT(PixelAt(pixels, kMeshTargetSize, 12, 1), ElementsAre(255, 128, 0, 255));
    EXPECT_THAT(PixelAt(pixels, kMeshTargetSize, 13, 13), ElementsAre(0, 0, 0, 255));
    EXPECT_THAT(PixelAt(pixels, kMeshTargetSize, 9, 9), ElementsAre(0, 0, 0, 255));
}

TEST_F(MeshTest, InstancesTakeTheirMatrixAndColourFromBufferTextures)
{
    const auto shader = BuildProgram(kInstancedVertex, kColorFragment);

    // A triangle in the lower-left quarter, drawn a second time one quarter
    // of the target up and right.
    const auto mesh = MakeTriangleMesh(-1.0f, 0.0f, 1.0f, 1.0f, 1.0f);
    mesh->Upload(true, false);
    const glm::mat4 matrices[2] = {glm::mat4(1.0f), glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 1.0f, 0.0f))};
    const glm::vec4 colors[2] = {glm::vec4(1, 0, 0, 1), glm::vec4(0, 1, 0, 1)};
    // The count must match the two arrays handed over next and is set before they are uploaded.
    mesh->SetInstanceCount(2);
    mesh->SetInstanceMatrices(&matrices[0][0][0]);
    mesh->SetInstanceColors(&colors[0].x);
    // Colours go to unit 0 and matrices to unit 1. The matrices are uploaded last, which is why
    // unit 1 is the active one afterwards.
    mesh->UploadInstanceColors();
    mesh->UploadInstanceMatrices();
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE1) << "the matrix upload leaves its unit active";
    EXPECT_EQ(mesh->GetGeometryBuffer().GetInstanceCount(), 2);

    UseInstancedProgram(*shader);
    mesh->Draw(*shader);
    const Frame frame = CloseFrame();
    // One call draws both instances, and one triangle times two instances makes two primitives.
    EXPECT_EQ(frame.drawCalls, 1);
    EXPECT_EQ(frame.primitives, 2);

    const auto pixels = ReadPixels(kMeshTargetSize, kMeshTargetSize);
    // The mesh itself is white, so the instance colour appears unchanged. The translation by 1
    // moves the triangle 8 pixels, which takes (1, 1) to (9, 9).
    EXPECT_THAT(PixelAt(pixels, kMeshTargetSize, 1, 1), ElementsAre(255, 0, 0, 255));
    EXPECT_THAT(PixelAt(pixels, kMeshTargetSize, 9, 9), ElementsAre(0, 255, 0, 255));
    EXPECT_THAT(PixelAt(pixels, kMeshTargetSize, 14, 1), ElementsAre(0, 0, 0, 255));
    EXPECT_THAT(PixelAt(pixels, kMeshTargetSize, 1, 14), ElementsAre(0, 0, 0, 255));

    // The draw leaves no attribute enabled and nothing bound behind.
    GLint enabled = 1;
    // The variables start at 1 because 0 is expected, so a query that fails cannot pass for a
    // clean state.
    glGetVertexAttribiv(static_cast<GLuint>(shader->a_pos.location), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(enabled, 0);
    GLint bound = 1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    glGetIntegerv(GL_TEXTURE_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
}

TEST_F(MeshTest, EveryDrawIsOneInstancedCallCountedInTheStatistics)
{
    const auto shader = BuildProgram(kInstancedVertex, kColorFragment);
    // 300 indices make 100 triangles. The remainder by 3 keeps every index within the three
    // vertices, as a mesh with an index outside them would not be drawn and nothing would be
    // counted.
    std::vector<int32_t> indices(300);
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<int32_t>(i % 3);
    const auto mesh = MeshWithIndices(3, indices, {});
    mesh->Upload(true, false);
    const glm::mat4 matrices[4] = {glm::mat4(1.0f), glm::mat4(1.0f), glm::mat4(1.0f), glm::mat4(1.0f)};
    mesh->SetInstanceMatrices(&matrices[0][0][0]);
    mesh->SetInstanceCount(4);
    mesh->UploadInstanceMatrices();
    UseInstancedProgram(*shader);

    mesh->Draw(*shader);
    Frame frame = CloseFrame();
    EXPECT_EQ(frame.drawCalls, 1);
    EXPECT_EQ(frame.primitives, 400);

    // The mesh's own count goes into the buffer before each draw, whatever
    // the last instance upload set.
    mesh->SetInstanceCount(1);
    mesh->Draw(*shader);
    frame = CloseFrame();
    EXPECT_EQ(frame.drawCalls, 1);
    EXPECT_EQ(frame.primitives, 100);

    // A new mesh draws one instance without any instance upload.
    const auto fresh = MeshWithIndices(3, indices, {});
    fresh->Upload(true, false);
    fresh->Draw(*shader);
    frame = CloseFrame();
    EXPECT_EQ(frame.drawCalls, 1);
    EXPECT_EQ(frame.primitives, 100);
}

TEST_F(MeshTest, IndicesOutsideTheVerticesAreReportedAndTheMeshIsNotDrawn)
{
    const auto shader = BuildProgram(kInstancedVertex, kColorFragment);
    UseInstancedProgram(*shader);
    // The logged text is the condition of the check, and the 16-bit rows expect the same wording.
    // What tells the two apart is the level, "W: " for 32-bit and "E: " for 16-bit.
    const char* const message = "m_rawIntIndices[i] < 0 || m_rawIntIndices[i] >= m_verticesCount";
    const struct {
        const char* name;
        std::vector<int32_t> ints;
        std::vector<uint16_t> shorts;
        int reports;
        const char* level;
    } rows[] = {
        {"32-bit, last vertex", {0, 1, 2}, {}, 0, ""},
        {"32-bit, the vertex count", {0, 1, 3}, {}, 1, "W: "},
        {"32-bit, negative", {0, -1, 2}, {}, 1, "W: "},
        {"32-bit, two bad", {4, -7, 2}, {}, 2, "W: "},
        {"16-bit, last vertex", {}, {2, 2, 2}, 0, ""},
        {"16-bit, the vertex count", {}, {0, 3, 1}, 1, "E: "},
        {"both arrays: only the 32-bit one counts", {0, 1, 2}, {9, 9, 9}, 0, ""},
    };
    // Each bad index gives its own report, so {4, -7, 2} gives two: 4 is past the last vertex, 2,
    // and -7 is negative. An index equal to the vertex count is already out of range.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto mesh = MeshWithIndices(3, row.ints, row.shorts);
        LogCapture log;
        mesh->Upload(true, false);
        const std::vector<std::string> pieces = log.Pieces();
        int reports = 0;
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (pieces[i] == message) {
                ++reports;
                // A report spans several pieces: the level before the text and the location two
                // after it. The two ASSERT lines keep i - 1 and i + 2 inside the vector.
                ASSERT_GT(i, 0u);
                EXPECT_EQ(pieces[i - 1], row.level);
                ASSERT_LT(i + 2, pieces.size());
                EXPECT_EQ(pieces[i + 2].rfind("File:", 0), 0u) << "a location line follows";
            }
        }
        EXPECT_EQ(reports, row.reports);
        // The raw arrays are freed by now, so the answer has to come from what the upload found
        // out, not from a new look at the indices.
        EXPECT_EQ(mesh->HasValidIndices(), row.reports == 0);
        EXPECT_EQ(mesh->GetGeometryBuffer().GetIndexCount(), 3) << "the indices are uploaded unchanged";

        // Clears the counts of earlier rows, so the frame closed below holds just this draw: 1 if
        // it was made, 0 if the mesh was skipped.
        RenderStatistics::GetInstance()->Reset();
        mesh->Draw(*shader);
        EXPECT_EQ(CloseFrame().drawCalls, row.reports == 0 ? 1 : 0);
    }
}

TEST_F(MeshTest, UploadKeepsOrFreesTheRawArrays)
{
    // Kept: everything stays and matches what the buffers hold.
    const auto kept = MeshWithIndices(4, {}, {3, 2, 1, 0, 1, 2});
    kept->Upload(false, false);
    EXPECT_TRUE(kept->m_rawVertices && kept->m_rawShortIndices);
    const SB::GeometryBuffer& buffer = kept->GetGeometryBuffer();
    EXPECT_EQ(buffer.GetIndexType(), GL_UNSIGNED_SHORT);
    EXPECT_EQ(buffer.GetStride(), 12);
    EXPECT_EQ(buffer.GetVertexCount(), 4);
    EXPECT_NE(buffer.GetInstanceColorTexture(), 0u);
    std::vector<uint16_t> shorts(6);
    buffer.ReadIndices(shorts.data(), 6);
    EXPECT_THAT(shorts, ElementsAre(3, 2, 1, 0, 1, 2));
    // Four vertices of 12 bytes fill 48 bytes, read back as three floats per vertex.
    std::vector<uint8_t> vertices(48);
    buffer.ReadVertices(vertices.data(), 4, 3);
    EXPECT_TRUE(std::equal(vertices.begin(), vertices.end(), kept->m_rawVertices.get()));

    // Freed: the index array used and the vertex array go; with both index
    // arrays set only the 32-bit one is uploaded and freed.
    const auto both = MeshWithIndices(3, {2, 1, 0}, {0, 1, 2});
    both->Upload(true, false);
    EXPECT_FALSE(both->m_rawIntIndices);
    EXPECT_TRUE(both->m_rawShortIndices);
    EXPECT_FALSE(both->m_rawVertices);
    EXPECT_EQ(both->GetGeometryBuffer().GetIndexType(), GL_UNSIGNED_INT);
    std::vector<uint32_t> ints(3);
    both->GetGeometryBuffer().ReadIndices(ints.data(), 3);
    EXPECT_THAT(ints, ElementsAre(2u, 1u, 0u));

    // A second upload after freeing only replaces the buffers; the empty new
    // buffers are not drawn from.
    const auto shader = BuildProgram(kInstancedVertex, kColorFragment);
    UseInstancedProgram(*shader);
    const auto once = MeshWithIndices(3, {0, 1, 2}, {});
    once->Upload(true, false);
    once->Draw(*shader);
    EXPECT_EQ(CloseFrame().drawCalls, 1);
    // The old name is noted because the next upload replaces it in the mesh.
    const uint32_t first = once->GetGeometryBuffer().GetVertexBuffer();
    once->Upload(true, false);
    EXPECT_NE(once->GetGeometryBuffer().GetVertexBuffer(), 0u);
    EXPECT_FALSE(glIsBuffer(first)) << "the old buffers are deleted";
    // The raw arrays went with the first upload, so this one has nothing to send and the count
    // returns to -1. That state makes Draw do nothing.
    EXPECT_EQ(once->GetGeometryBuffer().GetIndexCount(), -1);
    once->Draw(*shader);
    EXPECT_EQ(CloseFrame().drawCalls, 0);

    // Without indices nothing is uploaded, yet the buffers are made and,
    // when asked, the vertices freed.
    const auto bare = MeshWithIndices(3, {}, {});
    bare->Upload(true, false);
    EXPECT_FALSE(bare->m_rawVertices);
    EXPECT_NE(bare->GetGeometryBuffer().GetVertexBuffer(), 0u);
    // The vertex count stays at -1 although vertices were there: they are freed on request without
    // having been uploaded.
    EXPECT_EQ(bare->GetGeometryBuffer().GetVertexCount(), -1);
    bare->Draw(*shader);
    EXPECT_EQ(CloseFrame().drawCalls, 0);
}

TEST_F(MeshTest, ReleaseFreesEveryObjectOnce)
{
    const auto mesh = MeshWithIndices(3, {0, 1, 2}, {});
    mesh->Upload(false, false);
    const SB::GeometryBuffer& buffer = mesh->GetGeometryBuffer();
    // The names are copied out now, since the reference shows the new objects after the next
    // upload.
    const GLuint vertices = buffer.GetVertexBuffer();
    const GLuint texture = buffer.GetInstanceMatrixTexture();
    // Bound once, so that the names are objects GL can report on.
    glBindTexture(GL_TEXTURE_BUFFER, texture);
    glBindTexture(GL_TEXTURE_BUFFER, 0);
    // Establishes that both objects exist, so that a false answer later means they were deleted.
    ASSERT_TRUE(glIsBuffer(vertices));
    ASSERT_TRUE(glIsTexture(texture));

    // Re-uploading replaces every object instead of leaking the old ones.
    mesh->Upload(false, false);
    EXPECT_FALSE(glIsBuffer(vertices));
    EXPECT_FALSE(glIsTexture(texture));


    // Used without a mesh, the buffer has to be told to make its instance textures separately,
    // after Create.
    SB::GeometryBuffer own;
    own.Create();
    own.CreateInstanceTextures();
    EXPECT_NE(own.GetInstanceColorBuffer(), 0u);
    own.Release();
    // Release sets each name back to 0, which is what lets the second call below find nothing to
    // delete.
    EXPECT_EQ(own.GetVertexBuffer(), 0u);
    EXPECT_EQ(own.GetIndexBuffer(), 0u);
    EXPECT_EQ(own.GetInstanceColorBuffer(), 0u);
    EXPECT_EQ(own.GetInstanceMatrixBuffer(), 0u);
    EXPECT_EQ(own.GetInstanceColorTexture(), 0u);
    EXPECT_EQ(own.GetInstanceMatrixTexture(), 0u);
    own.Release(); // nothing left: no GL call
}
