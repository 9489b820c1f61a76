// The OBJ sample models of Debian's assimp-testmodels, made by other
// programs: a quad box, a cube of several materials (one of them missing
// from its library), a cube with colours after its positions, and a spider
// of 19 groups whose library, written on Windows, names five JPEG images
// with backslashes. Each is imported into a project and read back; where
// assimp's command-line tool is installed, its reading of the same file
// must agree with ours. Skipped where the models are not installed.
#include "meshes/MeshStorage.h"
#include "meshes/ObjMeshImporter.h"

#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"

#include "foundation/Raster.h"

#include "support/AssimpInfo.h"
#include "support/ShellQuote.h"
#include "support/TempDir.h"

#include <glm/common.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kObjModels = "/usr/share/assimp/models/OBJ";

// assimp's reading of a file; a failed run fails the test that asked.
LumivoxTest::AssimpInfo RunAssimpOnModel(const std::string& path)
{
    LumivoxTest::AssimpInfo info = LumivoxTest::RunAssimpInfo(path);
    EXPECT_TRUE(info.ok) << info.text;
    return info;
}

struct ObjModel {
    const char* file;
    size_t vertices;           // ours: one per distinct (position, texture coordinate) of each group
    size_t triangles;          // ours: every polygon as a fan
    long assimpVertices;       // assimp joins identical vertices per material and normal; -1: not comparable
    long assimpFaces;          // assimp turns triangles with two equal corners into lines, drops those with three
    glm::ivec3 stack;          // the material stack, or 0 when none is stored
    int32_t wordsPerVertex;    // 4 + a colour word + two texture-coordinate words
};

class ObjSampleModels : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::is_directory(kObjModels))
            GTEST_SKIP() << "assimp-testmodels is not installed";
        m_db.SetPath(m_dir.Path() / "db");
        ASSERT_TRUE(m_db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate()));
    }
    void TearDown() override
    {
        if (m_db.IsOpen())
            m_db.CloseDB();
    }

    template <typename T>
    bool Read(const char* family, const std::string& mesh, T& record)
    {
        std::string key, bytes;
        return m_db.ExperimentKey(ProjectIO::MeshKey(family, mesh), key) && m_db.GetRaw(key, bytes) &&
               ProjectIO::DecodeRecord(bytes, record);
    }
    bool StoredMesh(const std::string& name, Meshes::StoredMesh& mesh)
    {
        ProjectIO::MeshRecord record;
        std::string error;
        if (!Read(ProjectIO::Keys::kMeshes, name, record))
            return false;
        const bool decoded = Meshes::DecodeMeshRecord(record, mesh, error);
        EXPECT_TRUE(decoded) << error;
        return decoded;
    }

    LumivoxTest::TempDir m_dir;
    ProjectIO::DBAccessor m_db;
};

int WordByte(uint32_t word, int k)
{
    uint8_t bytes[4];
    std::memcpy(bytes, &word, 4);
    return bytes[k];
}

} // namespace

TEST_F(ObjSampleModels, CountsBoundsAndMaterialStacksAgreeWithAssimp)
{
    const ObjModel models[] = {
        {"box.obj", 8, 12, 8, 12, glm::ivec3(0), 4},
        {"cube_usemtl.obj", 8, 12, -1, 12, glm::ivec3(0), 4},
        {"cube_with_vertexcolors.obj", 8, 12, -1, 12, glm::ivec3(0), 5},
        {"spider.obj", 922, 1368, -1, 1340, glm::ivec3(768, 768, 5), 6},
    };
    const bool withAssimp = fs::exists(LumivoxTest::kAssimpTool);
    for (const ObjModel& model : models) {
        SCOPED_TRACE(model.file);
        const std::string path = (kObjModels / model.file).string();
        ASSERT_TRUE(fs::is_regular_file(path));

        Meshes::ImportedMesh mesh;
        std::string error;
        std::vector<std::string> images;
        ASSERT_TRUE(Meshes::ReadOBJ(path, mesh, error, &images)) << error;
        EXPECT_EQ(mesh.positions.size(), model.vertices);
        EXPECT_EQ(mesh.indices.size(), 3 * model.triangles);

        ASSERT_TRUE(Meshes::ImportOBJ(model.file, path, m_db));
        Meshes::StoredMesh stored;
        ASSERT_TRUE(StoredMesh(model.file, stored));
        EXPECT_EQ(stored.VertexCount(), model.vertices);
        EXPECT_EQ(stored.indices.size(), 3 * model.triangles);
        EXPECT_EQ(stored.wordsPerVertex, model.wordsPerVertex);
        ProjectIO::MeshSizeRecord size;
        ASSERT_TRUE(Read(ProjectIO::Keys::kMeshMeta, model.file, size));
        EXPECT_EQ(size.vertexCount, int32_t(model.vertices));
        EXPECT_EQ(size.triangleCount, int32_t(model.triangles));

        ProjectIO::MeshMaterialRecord material;
        const bool hasStack = Read(ProjectIO::Keys::kMeshMaterials, model.file, material);
        EXPECT_EQ(hasStack, model.stack != glm::ivec3(0));
        if (hasStack) {
            EXPECT_EQ(glm::ivec3(material.width, material.height, material.depth), model.stack);
            EXPECT_EQ(material.dataType, int32_t(Raster::DataType::RGB8));
            std::string raw;
            ASSERT_TRUE(ProjectIO::UnpackTextureBlock(material.texture, raw));
            EXPECT_EQ(raw.size(), size_t(model.stack.x) * model.stack.y * model.stack.z * 3);
            // Every slice holds its image: none is left black.
            const size_t slice = raw.size() / size_t(model.stack.z);
            for (int z = 0; z < model.stack.z; ++z) {
                size_t lit = 0;
                for (size_t i = size_t(z) * slice; i < size_t(z + 1) * slice; ++i)
                    lit += raw[i] != 0;
                EXPECT_GT(lit, slice / 4) << "slice " << z;
            }
        }

        // The readers' own figures: assimp's faces are ours less the
        // triangles whose three corners coincide.
        size_t collapsed = 0;
        for (size_t k = 0; k < mesh.indices.size(); k += 3) {
            const glm::vec3 &a = mesh.positions[mesh.indices[k]], &b = mesh.positions[mesh.indices[k + 1]],
                            &c = mesh.positions[mesh.indices[k + 2]];
            collapsed += a == b && b == c;
        }
        glm::vec3 lo(1e30f), hi(-1e30f);
        for (const glm::vec3& p : mesh.positions) {
            lo = glm::min(lo, p);
            hi = glm::max(hi, p);
        }
        EXPECT_EQ(long(model.triangles - collapsed), model.assimpFaces);
        if (!withAssimp)
            continue;
        const LumivoxTest::AssimpInfo info = RunAssimpOnModel(path);
        ASSERT_TRUE(info.ok);
        EXPECT_EQ(info.faces, model.assimpFaces);
        if (model.assimpVertices >= 0)
            EXPECT_EQ(info.vertices, model.assimpVertices);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(info.lo[c], lo[c], 1e-4f);
            EXPECT_NEAR(info.hi[c], hi[c], 1e-4f);
        }
    }
    if (!withAssimp)
        GTEST_SKIP() << "assimp's command-line tool (assimp-utils) is not installed; our own figures were checked";
}

TEST_F(ObjSampleModels, VertexColoursAndMaterialSlotsAreKept)
{
    // Colours after the positions, as 0..1 reals: stored in the colour word.
    const std::string colours = (kObjModels / "cube_with_vertexcolors.obj").string();
    ASSERT_TRUE(Meshes::ImportOBJ("colours", colours, m_db));
    Meshes::StoredMesh stored;
    ASSERT_TRUE(StoredMesh("colours", stored));
    ASSERT_EQ(stored.wordsPerVertex, 5);
    ASSERT_EQ(stored.VertexCount(), 8u);
    // The first and last vertices of the file (numbered in file order).
    const uint32_t first = stored.vertexWords[4], last = stored.vertexWords[7 * 5 + 4];
    const auto rgb = [](uint32_t word) { return std::vector<int>{WordByte(word, 0), WordByte(word, 1), WordByte(word, 2)}; };
    EXPECT_EQ(rgb(first), (std::vector<int>{124, 110, 120}));
    EXPECT_EQ(rgb(last), (std::vector<int>{23, 0, 200}));

    // Two materials in the library, a third ("mtl3") used but not defined,
    // and no images: each vertex carries the slot of the last face that uses
    // it, and no material stack is stored.
    const std::string usemtl = (kObjModels / "cube_usemtl.obj").string();
    Meshes::ImportedMesh mesh;
    std::string error;
    std::vector<std::string> images;
    ASSERT_TRUE(Meshes::ReadOBJ(usemtl, mesh, error, &images)) << error;
    EXPECT_EQ(images, std::vector<std::string>(2));
    EXPECT_EQ(mesh.vertexBytes, (std::vector<uint8_t>{0, 0, 1, 0, 1, 0, 1, 0}));
    ASSERT_TRUE(Meshes::ImportOBJ("usemtl", usemtl, m_db));
    ASSERT_TRUE(StoredMesh("usemtl", stored));
    ASSERT_EQ(stored.VertexCount(), 8u);
    for (size_t v = 0; v < 8; ++v)
        EXPECT_EQ(WordByte(stored.vertexWords[v * 4 + 3], 3), mesh.vertexBytes[v]) << v;
    ProjectIO::MeshMaterialRecord material;
    EXPECT_FALSE(Read(ProjectIO::Keys::kMeshMaterials, "usemtl", material));
}
