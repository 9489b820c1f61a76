// Surface meshes and the mesh set's programs on the headless GL context.
#include "meshes/MeshSet.h"
#include "meshes/SurfaceMesh.h"

#include "MeshTestSupport.h"

#include "meshes/MeshStorage.h"
#include "projectstore/KeyFamilies.h"
#include "render/RenderTestSupport.h"

#include "render/GL.h"
#include "render/Shader.h"
#include "render/Texture.h"
#include "render/TextureManager.h"
#include "foundation/Raster.h"
#include "support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <cstring>

using LumivoxTest::BuildProgram;
using LumivoxTest::PixelAt;
using LumivoxTest::ReadPixels;
using testing::ElementsAre;
using testing::ElementsAreArray;

namespace {

constexpr int kSize = 64;

// Shows what reached each attribute: red the colour's red byte, green the
// first texture coordinate, blue the normal's z, alpha a quarter of the
// normal's fourth component (the material byte when the normal is read as
// four bytes, else 1). With u_probe 1 it shows the material texture scaled
// by u_mtlCount / 3 instead.
const char* const kProbeVertex = R"(#version 330 core
in vec3 a_pos;
in vec4 a_normal;
in vec3 a_color;
in vec2 a_uv;
out vec4 v_seen;
void main()
{
    v_seen = vec4(a_color.r / 255.0, a_uv.x, a_normal.z / 127.0, a_normal.w / 4.0);
    gl_Position = vec4(a_pos, 1.0);
}
)";
const char* const kProbeFragment = R"(#version 330 core
in vec4 v_seen;
uniform float u_probe;
uniform float u_mtlCount;
uniform sampler3D u_texture;
out vec4 fragColor;
void main()
{
    vec4 material = texture(u_texture, vec3(0.5)) * (u_mtlCount / 3.0);
    fragColor = u_probe > 0.5 ? material : v_seen;
}
)";

const std::atomic<bool> kGo{false};

// A cube from -0.5 to 0.5 of 8 vertices and 36 indices, read from a stored
// record of `words` words per vertex: normal bytes (0, 0, 127, 3), colour
// bytes (200, 100, 50, 3), texture coordinates (0.25, 0.75).
std::shared_ptr<SurfaceMesh> MakeCube(int32_t words)
{
    std::vector<uint32_t> vertices;
    const auto push = [&vertices](float value) {
        uint32_t word = 0;
        std::memcpy(&word, &value, 4);
        vertices.push_back(word);
    };
    for (int corner = 0; corner < 8; ++corner) {
        push(corner & 1 ? 0.5f : -0.5f);
        push(corner & 2 ? 0.5f : -0.5f);
        push(corner & 4 ? 0.5f : -0.5f);
        vertices.push_back(0x037f0000u);
        if (words == 5 || words == 7)
            vertices.push_back(0x033264c8u);
        if (words >= 6) {
            push(0.25f);
            push(0.75f);
        }
    }
    const std::vector<uint32_t> indices = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                                           2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
    auto cube = std::make_shared<SurfaceMesh>(LumivoxTest::MakeMeshRecord(words, vertices, indices), "cube", kGo);
    EXPECT_TRUE(cube->IsValid());
    return cube;
}

class SurfaceMeshDrawTest : public LumivoxTest::TargetDrawTest {
protected:
    SurfaceMeshDrawTest() : TargetDrawTest(kSize) {}
};

TEST_F(SurfaceMeshDrawTest, TheCubeCoversItsPixelsInEachAttributeLayout)
{
    const auto program = BuildProgram(kProbeVertex, kProbeFragment);
    SB::UseProgram(*program);
    glUniform1i(program->GetUniform("u_texture").location, SurfaceMesh::kMaterialTextureUnit);

    const struct {
        int32_t words;
        bool colours;
        bool material;
        std::vector<uint8_t> seen;
    } cases[] = {
        {4, false, false, {0, 0, 255, 64}},
        {5, true, false, {200, 0, 255, 64}},
        // With a material and no colour the normal is read with its material byte.
        {6, false, true, {0, 64, 255, 191}},
        {7, true, true, {200, 64, 255, 64}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        std::shared_ptr<SurfaceMesh> cube = MakeCube(c.words);
        ASSERT_EQ(cube->HasVertexColors(), c.colours);
        ASSERT_EQ(cube->HasMaterial(), c.material);
        ClearTarget();
        cube->Upload(true);
        EXPECT_EQ(cube->GetVertices(), nullptr) << "the raw arrays are freed";
        glUniform1f(program->GetUniform("u_probe").location, 0.0f);
        cube->Draw(*program);
        const auto pixels = ReadPixels(kSize, kSize);
        for (const auto& [x, y] : {std::make_pair(32, 32), std::make_pair(17, 17), std::make_pair(46, 46)})
            EXPECT_THAT(PixelAt(pixels, kSize, x, y), ElementsAreArray(c.seen)) << x << ", " << y;
        for (const auto& [x, y] : {std::make_pair(2, 2), std::make_pair(14, 32), std::make_pair(32, 49)})
            EXPECT_THAT(PixelAt(pixels, kSize, x, y), ElementsAre(0, 0, 0, 255)) << x << ", " << y;
    }
}

TEST_F(SurfaceMeshDrawTest, TheMaterialTextureIsBoundOnItsUnitWithItsCount)
{
    const auto program = BuildProgram(kProbeVertex, kProbeFragment);
    SB::UseProgram(*program);
    glUniform1i(program->GetUniform("u_texture").location, SurfaceMesh::kMaterialTextureUnit);
    glUniform1f(program->GetUniform("u_probe").location, 1.0f);

    std::shared_ptr<SB::Texture> texture = SB::Texture::Create();
    texture->Bind3D(SurfaceMesh::kMaterialTextureUnit);
    const uint8_t magenta[4] = {255, 0, 255, 255};
    glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, 1, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, magenta);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    texture->Unbind3D();
    glActiveTexture(GL_TEXTURE0);

    // A part of a split mesh takes its material from the whole.
    std::shared_ptr<SurfaceMesh> whole = MakeCube(7);
    whole->SetMaterialTexture(texture, 3.0f);
    std::shared_ptr<SurfaceMesh> cube = MakeCube(6);
    cube->CopyMaterialFrom(whole);
    EXPECT_TRUE(cube->HasVertexColors()) << "the flags come along";
    EXPECT_TRUE(cube->HasMaterial());
    cube->CopyMaterialFrom(MakeCube(6));
    EXPECT_EQ(cube->GetMaterialTexture(), nullptr);
    cube->SetMaterialTexture(texture, 3.0f);
    EXPECT_EQ(whole->GetMaterialTexture(), texture);
    EXPECT_EQ(cube->GetMaterialCount(), 3.0f);
    cube->Upload(false);
    EXPECT_NE(cube->GetVertices(), nullptr) << "kept without freeRaw";
    ClearTarget();
    cube->Draw(*program);
    EXPECT_THAT(PixelAt(ReadPixels(kSize, kSize), kSize, 32, 32), ElementsAre(255, 0, 255, 255));

    // The unit is left empty afterwards.
    GLint bound = -1;
    glActiveTexture(GL_TEXTURE0 + SurfaceMesh::kMaterialTextureUnit);
    glGetIntegerv(GL_TEXTURE_BINDING_3D, &bound);
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(bound, 0);

    // Without the material flag the texture is not bound: the unit samples
    // as empty, opaque black.
    cube->SetHasMaterial(false);
    ClearTarget();
    cube->Draw(*program);
    EXPECT_THAT(PixelAt(ReadPixels(kSize, kSize), kSize, 32, 32), ElementsAre(0, 0, 0, 255));
}

TEST_F(SurfaceMeshDrawTest, UploadWithoutGeometryTouchesNoBuffer)
{
    for (const bool noIndices : {true, false}) {
        SCOPED_TRACE(noIndices);
        auto mesh = std::make_shared<SurfaceMesh>("empty");
        if (noIndices) {
            mesh->AllocateVertices(3);
        } else {
            mesh->AllocateIndices16(3);
            mesh->AllocateVertices(0);
        }
        mesh->Upload(false);
        EXPECT_EQ(mesh->GetGeometryBuffer().GetVertexBuffer(), 0u);
        EXPECT_EQ(mesh->GetGeometryBuffer().GetIndexBuffer(), 0u);
        EXPECT_TRUE(mesh->GetVertices() != nullptr || !noIndices);
        mesh->Upload(true);
        EXPECT_EQ(mesh->GetGeometryBuffer().GetVertexBuffer(), 0u);
        EXPECT_EQ(mesh->GetVertices(), nullptr) << "freed all the same";
        EXPECT_EQ(mesh->GetIndices16(), nullptr);
    }

    // A mesh with geometry keeps its collision model once the arrays go.
    auto cube = MakeCube(4);
    cube->BuildCollisionModel(false);
    cube->Upload(true);
    EXPECT_NE(cube->GetGeometryBuffer().GetVertexBuffer(), 0u);
    EXPECT_EQ(cube->GetGeometryBuffer().GetIndexCount(), 36);
    EXPECT_NE(cube->GetCollisionModel(), nullptr);
    EXPECT_NEAR(cube->RayCast(glm::vec3(0.0f, 0.0f, 2.0f), glm::vec3(0, 0, -1)), 1.5f, 1e-5f);
}

// The read-back of a six-word cube: all words, or positions and normals
// only, which is then the width a following store compresses.
TEST_F(SurfaceMeshDrawTest, TheReadBackKeepsTheAskedWordsAndTheStoreUsesThem)
{
    auto never = std::make_shared<SurfaceMesh>("never");
    EXPECT_FALSE(never->DownloadFromGpu(false)) << "nothing was uploaded";

    auto cube = MakeCube(6);
    cube->Upload(true);
    ASSERT_TRUE(cube->DownloadFromGpu(false));
    ASSERT_NE(cube->GetVertices(), nullptr);
    EXPECT_EQ(cube->GetRawWordsPerVertex(), 6);
    EXPECT_EQ(cube->GetVertices()[6 * 7 + 4], 0.25f);
    EXPECT_EQ(cube->GetVertices()[6 * 7 + 5], 0.75f);

    ASSERT_TRUE(cube->DownloadFromGpu(true));
    EXPECT_EQ(cube->GetRawWordsPerVertex(), 4);
    EXPECT_EQ(cube->GetFloatsPerVertex(), 6) << "the buffer keeps its stride";
    const float* vertices = cube->GetVertices();
    for (int corner = 0; corner < 8; ++corner) {
        EXPECT_EQ(vertices[corner * 4], corner & 1 ? 0.5f : -0.5f) << corner;
        EXPECT_EQ(vertices[corner * 4 + 2], corner & 4 ? 0.5f : -0.5f) << corner;
        uint32_t normal = 0;
        std::memcpy(&normal, &vertices[corner * 4 + 3], 4);
        EXPECT_EQ(normal, 0x037f0000u) << corner;
    }
    ASSERT_NE(cube->GetIndices16(), nullptr);
    EXPECT_EQ(cube->GetIndexCount(), 36);
    EXPECT_EQ(cube->GetIndices16()[2], 3);

    // Stored with a shift baked in: 8 vertices of 4 words, nothing more.
    LumivoxTest::TempProjectDatabase database;
    ProjectIO::DBAccessor& db = database.Get();
    ASSERT_TRUE(cube->WriteToProject(db, cube->GetBoundingBox(), glm::vec3(9.0f),
                                     glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 0.0f, 0.0f))));
    std::string bytes;
    ASSERT_TRUE(db.GetRaw(database.Key("meshes::cube"), bytes));
    ProjectIO::MeshRecord record;
    ASSERT_TRUE(ProjectIO::DecodeRecord(bytes, record));
    EXPECT_EQ(record.vertexStride, 4);
    EXPECT_EQ(record.vertexBytes, 8 * 16);
    Meshes::StoredMesh stored;
    std::string error;
    ASSERT_TRUE(Meshes::DecodeMeshRecord(record, stored, error)) << error;
    float x = 0.0f;
    std::memcpy(&x, &stored.vertexWords[4], 4);
    EXPECT_EQ(x, 1.5f) << "corner 1 shifted by 1";
    EXPECT_EQ(stored.vertexWords[3], 0x037f0000u) << "a shift leaves the normal";
    EXPECT_EQ(record.box.minCorner, glm::vec3(0.5f, -0.5f, -0.5f));

    // A mesh drawn with 32-bit indices below 65,535 of them reads them back
    // at that width.
    auto wide = std::make_shared<SurfaceMesh>("wide");
    std::vector<float> words(12, 0.0f);
    wide->SetVertices(words, 4);
    std::vector<uint32_t> indices = {0, 1, 2};
    wide->SetIndices32(indices);
    wide->Upload(true);
    ASSERT_TRUE(wide->DownloadFromGpu(false));
    ASSERT_NE(wide->GetIndices32(), nullptr);
    EXPECT_EQ(wide->GetIndices32()[2], 2u);
}

TEST_F(SurfaceMeshDrawTest, TheSetBuildsItsProgramsWithTheFixedUniforms)
{
    LumivoxTest::RenderResources::Get();
    MeshSet set(nullptr, false);
    SB::Shader* mesh = set.GetMeshProgram();
    SB::Shader* highlight = set.GetHighlightProgram();
    ASSERT_NE(mesh, nullptr);
    ASSERT_NE(highlight, nullptr);
    EXPECT_EQ(mesh, ShaderManager::GetInstance().GetShader("Mesh.fs", "Mesh.vs", "")) << "from the cache";

    const GLuint program = mesh->GetProgram();
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    ASSERT_EQ(linked, GL_TRUE);
    GLint unit = -1;
    glGetUniformiv(program, mesh->GetUniform("u_texture").location, &unit);
    EXPECT_EQ(unit, SurfaceMesh::kMaterialTextureUnit);
    const struct {
        const char* name;
        glm::vec3 value;
    } vectors[] = {{"u_sunDirection", {0.7071068f, 0.0f, 0.7071068f}},
                   {"u_sunLuminance", glm::vec3(0.7f)},
                   {"u_skyLuminance", glm::vec3(0.3f)}};
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.name);
        glm::vec3 value(-1.0f);
        ASSERT_NE(mesh->GetUniform(v.name).location, -1);
        glGetUniformfv(program, mesh->GetUniform(v.name).location, &value.x);
        EXPECT_EQ(value, v.value);
    }
    // What the drawing passes set each frame is there to be set.
    for (const char* name : {"u_meshSetTransform", "u_cutOffset", "u_planeDirections[0]", "u_planePoints[0]",
                             "u_planeCount", "u_eyePosition", "u_WVP", "u_W", "u_color", "u_hasColor",
                             "u_hasTexture", "u_texLuminanceOff", "u_mtlCount", "u_rimlight"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(mesh->GetUniform(name).location, -1);
    }
    for (const char* name : {"u_WVP", "u_useWVP", "u_highlightColor", "u_mode", "u_W", "u_VP", "u_instanced"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(highlight->GetUniform(name).location, -1);
    }
}

} // namespace

TEST_F(SurfaceMeshDrawTest, TheMaterialStackBecomesATextureOnlyWhenItsBytesHoldIt)
{
    // A 3 x 2 x 2 RGB8 stack: rows of 9 bytes padded to 12.
    const glm::ivec3 size(3, 2, 2);
    std::string pixels(12 * 2 * 2, '\0');
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                for (int c = 0; c < 3; ++c)
                    pixels[(z * 2 + y) * 12 + x * 3 + c] = static_cast<char>(10 * z + 40 * c + x + 3 * y);
    auto record = [&](int32_t type, const glm::ivec3& dims, const std::string& bytes) {
        ProjectIO::MeshMaterialRecord r;
        r.dataType = type;
        r.width = dims.x;
        r.height = dims.y;
        r.depth = dims.z;
        EXPECT_TRUE(ProjectIO::PackTextureBlock(bytes.data(), bytes.size(), r.texture));
        return r;
    };

    std::shared_ptr<SurfaceMesh> cube = MakeCube(7);
    {
        LumivoxTest::LogCapture log;
        cube->SetHasMaterial(true);
        cube->CreateMaterialTexture(record(Raster::RGB8, size, pixels));
        EXPECT_TRUE(log.Contains("texture image loaded")) << "incompressible, stored raw: " << log.Text();
        EXPECT_TRUE(log.Contains("texture created"));
    }
    ASSERT_NE(cube->GetMaterialTexture(), nullptr);
    EXPECT_EQ(cube->GetMaterialCount(), 2.0f);
    EXPECT_TRUE(cube->HasMaterial());
    cube->GetMaterialTexture()->Bind3D(0);
    GLint internalFormat = 0, depth = 0, minFilter = 0, magFilter = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internalFormat);
    glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_DEPTH, &depth);
    glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, &magFilter);
    std::string back(pixels.size(), '\0');
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RGB, GL_UNSIGNED_BYTE, back.data());
    cube->GetMaterialTexture()->Unbind3D();
    EXPECT_EQ(internalFormat, GL_SRGB8);
    EXPECT_EQ(depth, 2);
    EXPECT_EQ(minFilter, GL_LINEAR);
    EXPECT_EQ(magFilter, GL_LINEAR);
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(back.substr(row * 12, 9), pixels.substr(row * 12, 9)) << row;

    // A flat RGBA16 stack compresses; a grey one takes the noise texture.
    {
        LumivoxTest::LogCapture log;
        cube->CreateMaterialTexture(record(Raster::RGBA16, glm::ivec3(4, 4, 3), std::string(4 * 8 * 4 * 3, '\x7f')));
        EXPECT_TRUE(log.Contains("texture image decompressed")) << log.Text();
        EXPECT_EQ(cube->GetMaterialCount(), 3.0f);
        cube->CreateMaterialTexture(record(Raster::R8, glm::ivec3(4, 4, 3), std::string(4 * 4 * 3, '\x01')));
        EXPECT_EQ(cube->GetMaterialTexture(), TextureManager::GetInstance().GetTexture("noise.pvr", 0));
        EXPECT_EQ(cube->GetMaterialCount(), 1.0f);
    }

    // Damaged records: no texture, no material, nothing read outside.
    ProjectIO::MeshMaterialRecord shortBlock = record(Raster::RGB8, size, pixels);
    shortBlock.texture.bytes.resize(5);
    ProjectIO::MeshMaterialRecord sizeBeyond = record(Raster::RGB8, size, pixels);
    const int32_t huge = 1 << 30;
    std::memcpy(&sizeBeyond.texture.bytes[4], &huge, 4);
    ProjectIO::MeshMaterialRecord bigRaster = record(Raster::RGB8, glm::ivec3(3, 2, 3), pixels);
    ProjectIO::MeshMaterialRecord empty;
    for (const ProjectIO::MeshMaterialRecord* bad : {&shortBlock, &sizeBeyond, &bigRaster, &empty}) {
        LumivoxTest::LogCapture log;
        cube->SetHasMaterial(true);
        cube->CreateMaterialTexture(*bad);
        EXPECT_EQ(cube->GetMaterialTexture(), nullptr);
        EXPECT_FALSE(cube->HasMaterial());
        EXPECT_TRUE(log.Contains("texture image not found, rendering without material")) << log.Text();
    }
}
