// Outside checks of the OBJ files we write and read: assimp's command-line
// tool (Debian's assimp-utils) reads the same files, and its counts and
// bounds must agree with ours. Skipped where the tool is not installed.
#include "meshes/MeshManager.h"
#include "meshes/MeshStorage.h"
#include "meshes/ObjMeshImporter.h"

#include "projectstore/DBAccessor.h"

#include "support/AssimpInfo.h"
#include "support/ShellQuote.h"
#include "support/TempDir.h"

#include <glm/common.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace {


// What `assimp info` reports of a file (its vertices joined where they are
// identical, its polygons triangulated).
// assimp's reading of a file; a failed run fails the test that asked.
LumivoxTest::AssimpInfo AssimpReading(const std::string& path)
{
    LumivoxTest::AssimpInfo info = LumivoxTest::RunAssimpInfo(path);
    EXPECT_TRUE(info.ok) << info.text;
    return info;
}

class AssimpCrossCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(LumivoxTest::kAssimpTool))
            GTEST_SKIP() << "assimp's command-line tool (assimp-utils) is not installed";
        m_db.SetPath(m_dir.Path() / "db");
        ASSERT_TRUE(m_db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate()));
    }
    void TearDown() override { m_db.CloseDB(); }

    LumivoxTest::TempDir m_dir;
    ProjectIO::DBAccessor m_db;
};

// A wavy n x n sheet: distinct positions, 2 (n - 1)^2 triangles.
Meshes::ImportedMesh Sheet(int n)
{
    Meshes::ImportedMesh mesh;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            mesh.positions.emplace_back(0.5f * float(i) - 3.0f, 0.25f * float(j), std::sin(0.3f * float(i + j)));
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            const uint32_t a = uint32_t(j * n + i), b = a + 1, c = a + uint32_t(n) + 1, d = a + uint32_t(n);
            mesh.indices.insert(mesh.indices.end(), {a, b, c, a, c, d});
        }
    return mesh;
}

void ExpectNear(const glm::vec3& a, const glm::vec3& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-4f);
    EXPECT_NEAR(a.y, b.y, 1e-4f);
    EXPECT_NEAR(a.z, b.z, 1e-4f);
}

} // namespace

TEST_F(AssimpCrossCheck, AssimpReadsOurExportedObjWithOurCountsAndBounds)
{
    // Two-byte and four-byte indices alike (more than 65,534 indices).
    for (const int n : {7, 200}) {
        SCOPED_TRACE(n);
        const Meshes::ImportedMesh sheet = Sheet(n);
        const std::string name = "sheet" + std::to_string(n);
        ASSERT_TRUE(Meshes::WriteImportedToProject(m_db, name, sheet));
        auto manager = std::make_shared<MeshManager>();
        manager->InjectDB(m_db);
        const SB::Path out = m_dir.Path() / (name + ".obj");
        ASSERT_TRUE(manager->ExportMeshes({name}, {out}));
        manager.reset();

        const LumivoxTest::AssimpInfo info = AssimpReading(out.string());
        ASSERT_TRUE(info.ok);
        EXPECT_EQ(info.vertices, long(n) * n);
        EXPECT_EQ(info.faces, long(sheet.indices.size() / 3));
        glm::vec3 lo(1e30f), hi(-1e30f);
        for (const glm::vec3& p : sheet.positions) {
            lo = glm::min(lo, p);
            hi = glm::max(hi, p);
        }
        ExpectNear(info.lo, lo);
        ExpectNear(info.hi, hi);
    }
}

TEST_F(AssimpCrossCheck, OurObjImportAgreesWithAssimpsReadingOfTheSameFile)
{
    // Two objects: a cube of quads, and a fan of triangles with negative
    // indices. Both readers triangulate the quads and keep one vertex per
    // position of each object.
    const std::string text = "# two objects\n"
                             "o cube\n"
                             "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
                             "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n"
                             "o fan\n"
                             "v 5 0 0\nv 6 0 0\nv 6 1 0\nv 5 1 2\nv 4 1 0\n"
                             "f -5 -4 -3\nf -5 -3 -2\nf -5 -2 -1\n";
    const std::string path = (m_dir.Path() / "two.obj").string();
    std::ofstream(path) << text;

    Meshes::ImportedMesh mesh;
    std::string error;
    ASSERT_TRUE(Meshes::ReadOBJ(path, mesh, error)) << error;
    const LumivoxTest::AssimpInfo info = AssimpReading(path);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(long(mesh.indices.size() / 3), info.faces);
    EXPECT_EQ(long(mesh.positions.size()), info.vertices);
    glm::vec3 lo(1e30f), hi(-1e30f);
    for (const glm::vec3& p : mesh.positions) {
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
    }
    ExpectNear(info.lo, lo);
    ExpectNear(info.hi, hi);
    // The figures themselves, so that the two readers do not agree on a
    // wrong answer: 12 + 3 triangles on 8 + 5 vertices.
    EXPECT_EQ(info.faces, 15);
    EXPECT_EQ(info.vertices, 13);
    ExpectNear(hi, glm::vec3(6, 1, 2));
}
