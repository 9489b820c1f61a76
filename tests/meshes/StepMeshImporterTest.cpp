// STEP import: files written by OpenCASCADE in the test are read,
// triangulated, gathered into one unindexed mesh and stored; damaged files
// and files without surfaces are refused with a logged reason and store
// nothing; a reader that crashes or hangs ends as a refused file.
#include "meshes/MeshManager.h"
#include "meshes/MeshStorage.h"
#include "meshes/StepMeshImporter.h"

#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"

#include "foundation/ConfigManager.h"

#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include "meshes/StepTestFixtures.h"

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <thread>

namespace {

using namespace StepTestFixtures;

class StepImport : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_db.SetPath(m_dir.Path() / "db");
        ASSERT_TRUE(m_db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate()));
    }
    void TearDown() override { m_db.CloseDB(); }

    std::string PathOf(const std::string& name) const { return (m_dir.Path() / name).string(); }
    std::string WriteStep(const std::string& name, const std::vector<TopoDS_Shape>& roots)
    {
        const std::string path = PathOf(name);
        EXPECT_TRUE(Write(path, roots)) << name;
        return path;
    }
    // The mesh a file gives; fails the test when it gives none.
    Meshes::ImportedMesh Read(const std::string& path)
    {
        Meshes::ImportedMesh mesh;
        std::string error;
        EXPECT_TRUE(Meshes::ReadSTEP(path, mesh, error)) << path << ": " << error;
        return mesh;
    }
    bool Stored(const std::string& name, ProjectIO::MeshRecord& record, Meshes::StoredMesh& mesh)
    {
        std::string key, bytes, error;
        EXPECT_TRUE(m_db.ExperimentKey(ProjectIO::MeshKey(ProjectIO::Keys::kMeshes, name), key));
        return m_db.GetRaw(key, bytes) && ProjectIO::DecodeRecord(bytes, record) &&
               Meshes::DecodeMeshRecord(record, mesh, error);
    }
    std::pair<int, int> Sizes(const std::string& name)
    {
        std::string key;
        EXPECT_TRUE(m_db.ExperimentKey(ProjectIO::MeshKey(ProjectIO::Keys::kMeshMeta, name), key));
        return m_db.GetIntPair(key, {-1, -1});
    }

    LumivoxTest::TempDir m_dir;
    ProjectIO::DBAccessor m_db;
};

struct Bounds {
    glm::vec3 lo{1e30f}, hi{-1e30f};
};

Bounds BoundsOf(const Meshes::ImportedMesh& mesh)
{
    Bounds b;
    for (const glm::vec3& p : mesh.positions) {
        b.lo = glm::min(b.lo, p);
        b.hi = glm::max(b.hi, p);
    }
    return b;
}

void ExpectUnindexed(const Meshes::ImportedMesh& mesh)
{
    EXPECT_EQ(mesh.positions.size() % 3, 0u);
    std::vector<uint32_t> expected(mesh.positions.size());
    std::iota(expected.begin(), expected.end(), 0u);
    EXPECT_EQ(mesh.indices, expected);
    EXPECT_TRUE(mesh.colours.empty() && mesh.uvs.empty() && mesh.vertexBytes.empty());
}

// Triangles of `mesh` whose winding faces away from `centre` (outward for a
// convex solid around it).
size_t OutwardTriangles(const Meshes::ImportedMesh& mesh, const glm::vec3& centre)
{
    size_t outward = 0;
    for (size_t k = 0; k + 2 < mesh.positions.size(); k += 3) {
        const glm::vec3 a = mesh.positions[k], b = mesh.positions[k + 1], c = mesh.positions[k + 2];
        const glm::vec3 normal = glm::cross(b - a, c - a);
        outward += glm::dot(normal, (a + b + c) / 3.0f - centre) > 0.0f ? 1 : 0;
    }
    return outward;
}

} // namespace

TEST_F(StepImport, ABoxGivesTwelveOutwardTrianglesAsThirtySixVertices)
{
    ASSERT_TRUE(Meshes::StepImportAvailable());
    const std::string path = WriteStep("box.step", {Box(10, 20, 30)});
    // The fixture does hold reversed faces: a box's planes all face +x, +y
    // or +z, so three of its six faces are reversed to face outward.
    const ReadBack back = StepTestFixtures::Read(path);
    ASSERT_EQ(back.faces, 6);
    ASSERT_GT(back.reversedFaces, 0);

    const Meshes::ImportedMesh mesh = Read(path);
    ASSERT_EQ(mesh.positions.size(), 36u);
    ExpectUnindexed(mesh);
    const Bounds b = BoundsOf(mesh);
    EXPECT_EQ(b.lo, glm::vec3(0, 0, 0));
    EXPECT_EQ(b.hi, glm::vec3(10, 20, 30));
    // Reversed faces swap their second and third corners: every triangle
    // winds outward, so the normals computed from them point out.
    EXPECT_EQ(OutwardTriangles(mesh, glm::vec3(5, 10, 15)), 12u);

    ASSERT_TRUE(Meshes::ImportSTEP("box.step", path, m_db));
    ProjectIO::MeshRecord record;
    Meshes::StoredMesh stored;
    ASSERT_TRUE(Stored("box.step", record, stored));
    EXPECT_EQ(record.indexSize, 2);
    EXPECT_EQ(stored.VertexCount(), 36u);
    EXPECT_EQ(stored.indices.size(), 36u);
    EXPECT_EQ(stored.indices.back(), 35u);
    EXPECT_EQ(Sizes("box.step"), std::make_pair(36, 12));
    EXPECT_EQ(record.box.minCorner, glm::vec3(0, 0, 0));
    EXPECT_EQ(record.box.maxCorner, glm::vec3(10, 20, 30));
}

TEST_F(StepImport, RootsAndLocatedInstancesAreEachMeshedOnceInFileCoordinates)
{
    // Two roots, each one solid: both appear, each once.
    const std::string two = WriteStep("two.stp", {Box(1, 1, 1), Moved(Box(2, 2, 2), gp_Vec(10, 0, 0))});
    ASSERT_EQ(StepTestFixtures::Read(two).roots, 2);
    Meshes::ImportedMesh mesh = Read(two);
    EXPECT_EQ(mesh.positions.size(), 72u);
    ExpectUnindexed(mesh);
    Bounds b = BoundsOf(mesh);
    EXPECT_EQ(b.lo, glm::vec3(0, 0, 0));
    EXPECT_EQ(b.hi, glm::vec3(12, 2, 2));
    size_t inFirst = 0;
    for (const glm::vec3& p : mesh.positions)
        inFirst += p.x <= 1.0f ? 1 : 0;
    EXPECT_EQ(inFirst, 36u);

    // One part placed three times: every instance's faces are moved to
    // where the assembly puts them.
    const TopoDS_Shape part = Box(1, 1, 1);
    const std::string assembly = WriteStep(
        "assembly.step", {Compound({part, Moved(part, gp_Vec(5, 0, 0)), Moved(part, gp_Vec(0, 0, -7))})});
    mesh = Read(assembly);
    EXPECT_EQ(mesh.positions.size(), 108u);
    b = BoundsOf(mesh);
    EXPECT_EQ(b.lo, glm::vec3(0, 0, -7));
    EXPECT_EQ(b.hi, glm::vec3(6, 1, 1));
    for (const glm::vec3& centre : {glm::vec3(0.5f, 0.5f, 0.5f), glm::vec3(5.5f, 0.5f, 0.5f),
                                    glm::vec3(0.5f, 0.5f, -6.5f)}) {
        Meshes::ImportedMesh one;
        for (size_t k = 0; k < mesh.positions.size(); k += 3)
            if (glm::distance((mesh.positions[k] + mesh.positions[k + 1] + mesh.positions[k + 2]) / 3.0f, centre) < 1.0f)
                one.positions.insert(one.positions.end(), {mesh.positions[k], mesh.positions[k + 1], mesh.positions[k + 2]});
        EXPECT_EQ(one.positions.size(), 36u) << centre.x << "," << centre.z;
        EXPECT_EQ(OutwardTriangles(one, centre), 12u) << centre.x << "," << centre.z;
    }

    // A curved solid: triangulated within a unit of its surface.
    mesh = Read(WriteStep("sphere.step", {Moved(Sphere(20), gp_Vec(0, 0, 100))}));
    ASSERT_GT(mesh.positions.size(), 36u);
    ExpectUnindexed(mesh);
    b = BoundsOf(mesh);
    EXPECT_NEAR(b.hi.z, 120.0f, 1.0f);
    EXPECT_NEAR(b.lo.x, -20.0f, 1.0f);
    for (const glm::vec3& p : mesh.positions)
        ASSERT_NEAR(glm::distance(p, glm::vec3(0, 0, 100)), 20.0f, 1e-3f);
    EXPECT_GT(OutwardTriangles(mesh, glm::vec3(0, 0, 100)), mesh.positions.size() / 3 * 99 / 100);
}

TEST_F(StepImport, FilesWithoutSurfacesOrNotReadableAsStepAreRefusedAndStoreNothing)
{
    const std::string box = WriteStep("box.step", {Box(1, 1, 1)});
    std::ifstream in(box, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(text.size(), 1000u);
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(PathOf(name), std::ios::binary) << bytes;
        return PathOf(name);
    };
    // A reference to an entity the file does not hold.
    std::string dangling = text;
    const size_t vector = dangling.find("VECTOR(");
    ASSERT_NE(vector, std::string::npos);
    const size_t reference = dangling.find('#', vector);
    dangling.replace(reference, dangling.find_first_not_of("0123456789", reference + 1) - reference, "#9999999");
    // One entity name given twice, and a name the reader's integers cannot
    // hold: both are refused before the parser sees them.
    const size_t data = text.find("DATA;") + 5;
    const size_t point = text.rfind('#', text.find("CARTESIAN_POINT", data));
    const std::string pointName = text.substr(point, text.find_first_of(" =", point) - point);
    std::string twice = text;
    twice.insert(data, "\n" + pointName + " = CARTESIAN_POINT('',(1.,2.,3.));");
    std::string huge = text;
    huge.insert(data, "\n#4294967297 = CARTESIAN_POINT('',(1.,2.,3.));");
    // Lists nested deeper than the parser's recursion can take, a mapped
    // item that maps the representation holding it, and mapped items that
    // nest deeper than the transfer's recursion can take: each refused
    // before the parser sees it.
    std::string nested = text;
    nested.insert(data, "\n#2000000000 = CARTESIAN_POINT(''," + std::string(100000, '(') + std::string(100000, ')') +
                            ");");
    std::string selfMapped = text;
    selfMapped.insert(data, "\n#2000000001 = SHAPE_REPRESENTATION('',(#2000000003),#2000000004);"
                            "\n#2000000002 = REPRESENTATION_MAP(#2000000005,#2000000001);"
                            "\n#2000000003 = MAPPED_ITEM('',#2000000002,#2000000005);");
    std::string deepMapping = text;
    for (int level = 0; level < 200; ++level) {
        const std::string rep = "#" + std::to_string(2000000000 + 3 * level);
        const std::string map = "#" + std::to_string(2000000001 + 3 * level);
        const std::string item = "#" + std::to_string(2000000002 + 3 * level);
        const std::string inner = "#" + std::to_string(2000000003 + 3 * level);
        deepMapping.insert(data, "\n" + rep + " = SHAPE_REPRESENTATION('',(" + item + "),#1);\n" + map +
                                     " = REPRESENTATION_MAP(#1," + inner + ");\n" + item + " = MAPPED_ITEM(''," +
                                     map + ",#1);");
    }
    const struct {
        std::string name;
        std::string path;
        std::string reason;
    } refused[] = {
        {"nested.step", write("nested.step", nested), "its lists are nested more than 256 deep"},
        {"self-mapped.step", write("self-mapped.step", selfMapped),
         "mapped item #2000000003 leads back to itself through the representations it maps"},
        {"deep-mapping.step", write("deep-mapping.step", deepMapping), "its mapped items nest more than 128 deep"},
        {"dangling.step", write("dangling.step", dangling), "the file is damaged"},
        {"twice.step", write("twice.step", twice), "entity " + pointName + " is defined more than once"},
        {"huge-name.step", write("huge-name.step", huge), "an entity name is beyond #2147483647"},
        {"curves.step", WriteStep("curves.step", {Edge(gp_Pnt(0, 0, 0), gp_Pnt(1, 2, 3))}), "No triangulation on the shape"},
        {"not-step.stp", write("not-step.stp", "solid cube\nfacet normal 0 0 1\nendsolid\n"), "Failed loading the stp file."},
        {"empty.step", write("empty.step", ""), "Failed loading the stp file."},
        {"head-only.step", write("head-only.step", text.substr(0, text.find("DATA;"))), "Failed loading the stp file."},
        {"truncated.step", write("truncated.step", text.substr(0, text.size() / 2)), "Failed loading the stp file."},
        {"missing.step", PathOf("missing.step"), "Failed loading the stp file."},
    };
    for (const auto& bad : refused) {
        SCOPED_TRACE(bad.name);
        LumivoxTest::LogCapture log;
        EXPECT_FALSE(Meshes::ImportSTEP(bad.name, bad.path, m_db));
        EXPECT_TRUE(log.Contains("Error reading STEP file " + bad.path)) << log.Text();
        EXPECT_TRUE(log.Contains(bad.reason)) << log.Text();
        ProjectIO::MeshRecord record;
        Meshes::StoredMesh stored;
        EXPECT_FALSE(Stored(bad.name, record, stored));
        EXPECT_EQ(Sizes(bad.name), std::make_pair(-1, -1));
    }
}

TEST_F(StepImport, EntityNamesInsideStringsAndCommentsAreNotDefinitions)
{
    const std::string box = WriteStep("box.step", {Box(1, 1, 1)});
    std::ifstream in(box, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t data = text.find("DATA;") + 5;
    const size_t point = text.rfind('#', text.find("CARTESIAN_POINT", data));
    const std::string pointName = text.substr(point, text.find_first_of(" =", point) - point);
    // A comment with a quote and a string with a doubled quote each hold
    // what would define the point's name a second time.
    text.insert(data, "\n/* it's; " + pointName + " = A(); */");
    const size_t name = text.find("PRODUCT('") + 9;
    text.insert(name, "it''s;" + pointName + " = B(); ");
    std::ofstream(PathOf("look-alike.step"), std::ios::binary) << text;
    EXPECT_EQ(Read(PathOf("look-alike.step")).positions.size(), 36u);
}

TEST_F(StepImport, TheImportDispatchSendsStpAndStepFilesToTheReader)
{
    auto manager = std::make_shared<MeshManager>();
    manager->InjectDB(m_db);
    const std::string upper = WriteStep("Part.STEP", {Box(1, 1, 1)});
    const std::string colon = WriteStep("a:b.stp", {Box(2, 2, 2)});
    const std::string curves = WriteStep("wire.step", {Edge(gp_Pnt(0, 0, 0), gp_Pnt(1, 0, 0))});
    LumivoxTest::LogCapture log;
    EXPECT_FALSE(manager->ImportMeshes({upper, curves, colon})); // the curves give no mesh
    EXPECT_EQ(manager->GetIOPercentage(), 100.0f);
    EXPECT_EQ(manager->GetIOItemizedProgress(), std::make_pair(3, 3));
    EXPECT_TRUE(log.Contains("Could not import the mesh file " + curves)) << log.Text();
    EXPECT_EQ(Sizes("Part.STEP"), std::make_pair(36, 12));
    EXPECT_EQ(Sizes("a_b.stp"), std::make_pair(36, 12));
    EXPECT_EQ(Sizes("wire.step"), std::make_pair(-1, -1));
    manager.reset();
}

namespace {

// The reader runs as a program of its own; its faults are asked for through
// the environment, which test builds of the program honour.
class StepReaderProcess : public StepImport {
protected:
    void SetUp() override
    {
        StepImport::SetUp();
        m_seconds = ConfigManager::GetIntVariable("stepReaderSeconds");
    }
    void TearDown() override
    {
        ConfigManager::SetIntVariable("stepReaderSeconds", m_seconds);
        StepImport::TearDown();
    }
    int m_seconds = 0;
};

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// A reader that crashes, hangs or quits after sending part of its answer
// costs only its own process: the import fails at once (a hang when the time
// limit passes) naming the file and the cause, nothing is stored, and the
// same file imports whole right after.
TEST_F(StepReaderProcess, AReaderThatCrashesHangsOrQuitsEndsAsANamedErrorAndStoresNothing)
{
    // Thousands of triangles, read well within a second: the fault comes
    // after several frames.
    const std::string sphere = WriteStep("sphere.step", {Sphere(600)});
    const struct {
        const char* fault;
        int seconds;
        const char* reason;
    } rows[] = {
        {"crash", 600, "the STEP reader crashed (signal 11)"},
        {"stall", 2, "the STEP reader did not finish within 2 s"},
        {"exit", 600, "the STEP reader ended (exit status 3) without a whole answer"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fault);
        ConfigManager::SetIntVariable("stepReaderSeconds", row.seconds);
        {
            LumivoxTest::ScopedEnv fault("LUMIVOX_STEP_READER_FAULT", row.fault);
            Meshes::ImportedMesh mesh;
            mesh.positions.resize(5);
            std::string error;
            const auto start = std::chrono::steady_clock::now();
            EXPECT_FALSE(Meshes::ReadSTEP(sphere, mesh, error));
            EXPECT_LT(SecondsSince(start), row.seconds + 3.0);
            EXPECT_EQ(error, row.reason);
            EXPECT_TRUE(mesh.positions.empty() && mesh.indices.empty());

            LumivoxTest::LogCapture log;
            std::string reason;
            EXPECT_FALSE(Meshes::ImportSTEP(row.fault, sphere, m_db, &reason));
            EXPECT_EQ(reason, row.reason);
            EXPECT_TRUE(log.Contains("Error reading STEP file " + sphere + ": " + row.reason)) << log.Text();
            EXPECT_EQ(Sizes(row.fault), std::make_pair(-1, -1));
        }
        ConfigManager::SetIntVariable("stepReaderSeconds", 600);
        std::string reason;
        EXPECT_TRUE(Meshes::ImportSTEP(row.fault, sphere, m_db, &reason)) << reason;
        EXPECT_GT(Sizes(row.fault).first, 3 * 4096);
    }
}

// The answer streams in frames: a mesh of tens of thousands of corners
// arrives whole and in order, also when several files are read at once,
// and what the library prints on its own goes to the log, not into the mesh.
TEST_F(StepReaderProcess, LargeMeshesArriveWholeAlongsideOtherReadsAndStrayOutput)
{
    const std::string sphere = WriteStep("sphere.step", {Moved(Sphere(2000), gp_Vec(0, 0, 500))});
    const Meshes::ImportedMesh one = Read(sphere);
    ASSERT_GT(one.positions.size(), 3u * 4096u);
    ExpectUnindexed(one);
    for (const glm::vec3& p : one.positions)
        ASSERT_NEAR(glm::distance(p, glm::vec3(0, 0, 500)), 2000.0f, 0.05f);
    EXPECT_GT(OutwardTriangles(one, glm::vec3(0, 0, 500)), one.positions.size() / 3 * 99 / 100);

    std::vector<Meshes::ImportedMesh> meshes(4);
    std::vector<std::string> errors(meshes.size());
    std::vector<char> read(meshes.size(), 0);
    {
        std::vector<std::thread> threads;
        for (size_t k = 0; k < meshes.size(); ++k)
            threads.emplace_back([&, k] { read[k] = Meshes::ReadSTEP(sphere, meshes[k], errors[k]); });
        for (std::thread& thread : threads)
            thread.join();
    }
    for (size_t k = 0; k < meshes.size(); ++k) {
        EXPECT_TRUE(read[k]) << errors[k];
        EXPECT_TRUE(meshes[k].positions == one.positions) << k;
    }

    const std::string box = WriteStep("box.step", {Box(1, 2, 3)});
    const Meshes::ImportedMesh quiet = Read(box);
    LumivoxTest::ScopedEnv fault("LUMIVOX_STEP_READER_FAULT", "print");
    LumivoxTest::LogCapture log;
    const Meshes::ImportedMesh noisy = Read(box);
    EXPECT_EQ(noisy.positions.size(), 36u);
    EXPECT_TRUE(noisy.positions == quiet.positions);
    EXPECT_TRUE(log.Contains("STEP reader: stray output of the library")) << log.Text();
    EXPECT_TRUE(log.Contains("STEP reader: a stray warning of the library")) << log.Text();
}
