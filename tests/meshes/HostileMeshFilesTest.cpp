// Mesh files made to hurt the importers: face indices past 32 bits,
// positions that are no usable number, model files that name material
// libraries and images outside their folder, and FBX arrays that inflate far
// beyond what a model needs. Each is refused (or its outside paths skipped)
// with the place named, and nothing is stored.
#include "meshes/FbxMeshImporter.h"
#include "meshes/MeshStorage.h"
#include "meshes/NgMeshImporter.h"
#include "meshes/ObjMeshImporter.h"

#include "openfbx/Ofbx.h"

#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"

#include "openfbx/FbxTestSupport.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace fbxb = FbxBytes;
namespace fbxt = FbxTest;
namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary folder that holds both the project database and the files it
// writes. Tests call the importers directly on that database, then use Stored to see whether a
// refused file left a record behind.
class HostileMeshFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The path has to be set before InitDB, which creates the database there. ASSERT in SetUp
        // keeps the test body from running on a database that failed to open.
        m_db.SetPath(m_dir.Path() / "db");
        ASSERT_TRUE(m_db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate()));
    }
    void TearDown() override { m_db.CloseDB(); }

    // Missing parent folders are created, so a name such as "model/tex/ok.png" works on its own.
    // An existing file is replaced, which the loops rely on when they reuse one name. The stream
    // is a temporary, so the file is closed before the path is returned and an importer can read
    // it at once.
    std::string Write(const std::string& name, const std::string& bytes)
    {
        const fs::path path = m_dir.Path() / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    std::string WriteFbx(const std::string& name, const fbxb::Bytes& bytes)
    {
        return Write(name, std::string(bytes.begin(), bytes.end()));
    }
    // Looks only for the raw record and does not decode it, so a damaged record counts as stored
    // too. A key that cannot be formed gives false.
    bool Stored(const std::string& name)
    {
        std::string key, bytes;
        return m_db.ExperimentKey(ProjectIO::MeshKey(ProjectIO::Keys::kMeshes, name), key) && m_db.GetRaw(key, bytes);
    }

    // Declared before the database, so the folder is created first and removed last, after the
    // database object inside it is gone.
    LumivoxTest::TempDir m_dir;
    ProjectIO::DBAccessor m_db;
};

// A triangle whose third corner is `corner`, on line 4.
std::string ObjWithCorner(const std::string& corner)
{
    return "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 " + corner + "\n";
}

// A geometry of `points` (three doubles each) with one triangle.
fbxb::Bytes FbxOfPoints(const std::vector<double>& points)
{
    // The last corner of an FBX polygon is stored complemented, so ~2 (that is -3) means vertex 2
    // and closes the triangle. The connection ties geometry 11 to model 10.
    return fbxt::SceneFile({fbxt::Object("Model", 10, "Model::m", "Mesh"), fbxt::MeshGeometry(11, points, {0, 1, ~2})},
                           {fbxt::Connection("OO", 11, 10)});
}

// The limit of one FBX array for the length of a test.
class ArrayLimit {
public:
    // The limit is global to the reader, so it must not outlast its test. The destructor puts back
    // the default and not the value found before, so hold only one of these at a time.
    explicit ArrayLimit(uint64_t bytes) { ofbx::set_max_array_bytes(bytes); }
    ~ArrayLimit() { ofbx::set_max_array_bytes(ofbx::kDefaultMaxArrayBytes); }
};

} // namespace

// Every refused row must name both the line and the index as the file gives it, so that a wrapped
// value cannot pass for the real one. For example, 4294967297 cut to 32 bits would be 1, a valid
// vertex of this file.
TEST_F(HostileMeshFiles, ObjFaceIndicesAreReadIn64BitsAndRefusedBeyond32)
{
    const struct {
        const char* corner;
        // Differs from the corner where that has a sign or several parts: "3//4294967298" is
        // reported by its normal index alone, and a leading plus is not expected in the reason.
        const char* named; // in the reason
    } rows[] = {
        {"2147483648", "2147483648"},                  // 2^31
        {"4294967297", "4294967297"},                  // 2^32 + 1, once read as 1
        {"9223372036854775807", "9223372036854775807"}, // 2^63 - 1
        {"9223372036854775808", "9223372036854775808"}, // 2^63
        {"18446744073709551617", "18446744073709551617"}, // 2^64 + 1
        {"-2147483648", "-2147483648"},
        {"3/4294967297", "4294967297"},  // texture coordinate
        {"3//4294967298", "4294967298"}, // normal
        {"+4294967297", "4294967297"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.corner);
        const std::string path = Write("face.obj", ObjWithCorner(row.corner));
        std::string reason;
        EXPECT_FALSE(Meshes::ImportOBJ("face", path, m_db, &reason));
        EXPECT_NE(reason.find("line 4"), std::string::npos) << reason;
        EXPECT_NE(reason.find(row.named), std::string::npos) << reason;
        // All rows share the name "face", so this holds only while no earlier import has
        // succeeded. The accepted "-1" case therefore comes after the loop.
        EXPECT_FALSE(Stored("face"));
    }
    // The largest index a file may give still reaches the vertex check, and
    // relative indices stay.
    std::string reason;
    // 2147483647 is 2^31 - 1. It passes the range check, and is then refused for another reason,
    // as the file has only three vertices.
    EXPECT_FALSE(Meshes::ImportOBJ("face", Write("face.obj", ObjWithCorner("2147483647")), m_db, &reason));
    EXPECT_NE(reason.find("refers to vertex"), std::string::npos) << reason;
    // A negative index counts back from the latest vertex, so -1 is vertex 3 here and the face is
    // the plain triangle 1 2 3.
    EXPECT_TRUE(Meshes::ImportOBJ("face", Write("face.obj", ObjWithCorner("-1")), m_db, &reason)) << reason;

    // A long line ending in a wrapping index: refused whatever its length,
    // with the line named.
    for (size_t length : {size_t(1000), size_t(100000), size_t(1000000)}) {
        // Pieces of six characters are added until the length is reached: for 1000 that is 167
        // pieces, 1002 characters and 501 valid corners before the bad one.
        SCOPED_TRACE(length);
        std::string corners;
        while (corners.size() < length)
            corners += "1 2 3 ";
        const std::string path = Write("long.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n# x\nf " + corners + "4294967297\n");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(Meshes::ImportOBJ("long", path, m_db, &reason));
        // The file is written before the clock starts, so only the import is timed. The bound is
        // there to catch work that grows with the square of the line length.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_NE(reason.find("line 5: the face index 4294967297"), std::string::npos) << reason;
    }
}

TEST_F(HostileMeshFiles, ObjAndNgMeshPositionsMustBeFiniteAndWithin1e30)
{
    // The bound itself is accepted, on both signs. 1e400 is too large for a double and must be
    // refused, while 1e-400 is merely too small for one and must not be mistaken for an overflow.
    const struct {
        const char* text;
        bool accepted;
    } rows[] = {
        {"nan", false}, {"-nan", false},  {"inf", false},   {"-infinity", false}, {"1e31", false},
        {"-1e31", false}, {"1e400", false}, {"1e30", true}, {"-1e30", true},     {"1e-400", true},
    };
    for (const auto& row : rows) {
        for (int axis = 0; axis < 3; ++axis) {
            SCOPED_TRACE(std::string(row.text) + " on axis " + std::to_string(axis));
            std::string position[3] = {"0", "0", "0"};
            position[axis] = row.text;
            const std::string path = Write("p.obj", "v 1 0 0\nv " + position[0] + " " + position[1] + " " + position[2] +
                                                        "\nv 0 1 0\nf 1 2 3\n");
            std::string reason;
            EXPECT_EQ(Meshes::ImportOBJ("p", path, m_db, &reason), row.accepted) << reason;
            if (!row.accepted)
                EXPECT_NE(reason.find("line 2: the vertex coordinate " + std::string(row.text)), std::string::npos)
                    << reason;
        }
    }

    // ngmesh positions are stored eight times larger: the limit is on the
    // mesh's own units.
    const struct {
        // The value as it stands in the file. 8.5e30 / 8 is about 1.06e30 and too large; 7.5e30 /
        // 8 is about 9.4e29 and accepted, though the stored number itself is above 1e30.
        float stored;
        bool accepted;
    } ngRows[] = {
        {std::numeric_limits<float>::quiet_NaN(), false},
        {std::numeric_limits<float>::infinity(), false},
        {-std::numeric_limits<float>::infinity(), false},
        {8.5e30f, false},
        {-8.5e30f, false},
        {7.5e30f, true},
    };
    for (const auto& row : ngRows) {
        SCOPED_TRACE(row.stored);
        const int32_t count = 3;
        const float positions[9] = {0, 0, 0, 8, 0, 0, 0, 8, row.stored};
        const int32_t corners[3] = {0, 1, 2};
        // The file is a 4-byte vertex count, 36 bytes of positions and 12 bytes of corners.
        // Vertices are numbered from 0 in the reason, so vertex 2 starts at byte 4 + 2 * 12 = 28.
        std::string bytes(reinterpret_cast<const char*>(&count), 4);
        bytes.append(reinterpret_cast<const char*>(positions), sizeof(positions));
        bytes.append(reinterpret_cast<const char*>(corners), sizeof(corners));
        std::string reason;
        EXPECT_EQ(Meshes::ImportNgMesh("n", Write("n.ng", bytes), m_db, &reason), row.accepted) << reason;
        if (!row.accepted) {
            EXPECT_NE(reason.find("vertex 2 (at byte 28)"), std::string::npos) << reason;
            // The rows share one name, so the accepted row has to stay last; stored earlier, it
            // would make this check fail.
            EXPECT_FALSE(Stored("n"));
        }
    }
}

TEST_F(HostileMeshFiles, FbxPositionsMustBeFiniteAndWithin1e30)
{
    // 1e300 is finite as a double but far beyond a float, so it must be caught before any
    // narrowing. -1e31 fits in a float and tests the bound itself. The accepted row stays last,
    // because all rows import under the name "p".
    const struct {
        double value;
        bool accepted;
    } rows[] = {
        {std::numeric_limits<double>::quiet_NaN(), false},
        {std::numeric_limits<double>::infinity(), false},
        {-1e31, false},
        {1e300, false},
        {1e30, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        // The value is the y of the third point, which the reason calls vertex 2, counting from 0.
        const std::string path = WriteFbx("p.fbx", FbxOfPoints({0, 0, 0, 1, 0, 0, 0, row.value, 0}));
        std::string reason;
        EXPECT_EQ(Meshes::ImportFBX("p", path, m_db, &reason), row.accepted) << reason;
        if (!row.accepted) {
            EXPECT_NE(reason.find("vertex 2 of the geometry \"Geometry::g\""), std::string::npos) << reason;
            EXPECT_FALSE(Stored("p"));
        }
    }
}

// A deflated position array is refused before it is inflated once it would
// hold more than the limit of one array, whatever that limit; one at the
// limit is read.
TEST_F(HostileMeshFiles, FbxArraysBeyondTheLimitAreRefusedBeforeInflating)
{
    for (uint64_t limit : {uint64_t(1) << 16, uint64_t(1) << 20, uint64_t(1) << 24}) {
        SCOPED_TRACE(limit);
        // Lives for one pass of the loop, so the default limit is back before the next pass and
        // before the check after the loop.
        ArrayLimit scoped(limit);
        // Builds the geometry by hand because the positions must be a deflated array. The zeros
        // shrink to very little, so the size of the file says nothing about the size of the array.
        const auto scene = [](uint32_t doubles) {
            fbxb::Node geometry = fbxt::Object("Geometry", 11, "Geometry::g", "Mesh");
            geometry.children.push_back(fbxb::Node{"Vertices", {fbxb::DeflatedZeros('d', doubles, 8)}, {}});
            geometry.children.push_back(fbxb::Node{"PolygonVertexIndex", {fbxb::Ints({0, 1, ~2})}, {}});
            return fbxt::SceneFile({fbxt::Object("Model", 10, "Model::m", "Mesh"), geometry},
                                   {fbxt::Connection("OO", 11, 10)});
        };
        // The largest count of whole points within the limit. For 65536 bytes that is 8192
        // doubles, rounded down to 8190 (65520 bytes); three more make 8193, or 65544 bytes, just
        // over.
        const uint32_t atLimit = static_cast<uint32_t>(limit / 8 / 3 * 3);
        std::string reason;
        EXPECT_TRUE(Meshes::ImportFBX("at", WriteFbx("at.fbx", scene(atLimit)), m_db, &reason)) << reason;
        EXPECT_FALSE(Meshes::ImportFBX("over", WriteFbx("over.fbx", scene(atLimit + 3)), m_db, &reason));
        EXPECT_NE(reason.find(ofbx::kArrayLimitMessage), std::string::npos) << reason;
        EXPECT_FALSE(Stored("over"));
    }

    // 80 M doubles in about 600 KB, under the default limit: refused at once.
    ASSERT_EQ(ofbx::max_array_bytes(), ofbx::kDefaultMaxArrayBytes);
    fbxb::Node geometry = fbxt::Object("Geometry", 11, "Geometry::g", "Mesh");
    // 80,000,000 doubles of 8 bytes would inflate to 640 MB, well above the default limit.
    geometry.children.push_back(fbxb::Node{"Vertices", {fbxb::DeflatedZeros('d', 80000000u, 8)}, {}});
    geometry.children.push_back(fbxb::Node{"PolygonVertexIndex", {fbxb::Ints({0, 1, ~2})}, {}});
    const fbxb::Bytes bomb =
        fbxt::SceneFile({fbxt::Object("Model", 10, "Model::m", "Mesh"), geometry}, {fbxt::Connection("OO", 11, 10)});
    // Confirms that the file is small, so a refusal has to come from the announced array size and
    // not from the size of the file.
    EXPECT_LT(bomb.size(), 1u << 20);
    const std::string path = WriteFbx("bomb.fbx", bomb);
    const auto start = std::chrono::steady_clock::now();
    std::string reason;
    EXPECT_FALSE(Meshes::ImportFBX("bomb", path, m_db, &reason));
    // The time bound stands for "not inflated": building and writing the file are left out of it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // The reason quotes the limit in force, so a different default needs a different text here.
    EXPECT_NE(reason.find("(256 MB)"), std::string::npos) << reason;
}

// Material libraries and their images are read from the model's folder and
// below only; the others are skipped with a warning naming them, and the
// model is still imported.
TEST_F(HostileMeshFiles, MaterialPathsOutsideTheModelsFolderAreSkipped)
{
    // The two secret files lie beside the folder "model", which is the model's own folder; only
    // what is under "model" may be read.
    Write("secret.mtl", "newmtl leaked\nmap_Kd secret.png\n");
    Write("secret.png", "not an image");
    Write("model/tex/ok.png", "an image");
    Write("model/sub/deeper.mtl", "newmtl deeper\n");
    // Material a climbs out directly, b stays inside, c gives an absolute path and d enters "tex"
    // before climbing out twice. The last one shows that looking only at how a path begins is not
    // enough.
    Write("model/inside.mtl", "newmtl a\nmap_Kd ../secret.png\nnewmtl b\nmap_Kd tex/ok.png\nnewmtl c\nmap_Kd " +
                                  (m_dir.Path() / "secret.png").string() + "\nnewmtl d\nmap_Kd tex/../../secret.png\n");
    // Both links have names inside the folder but targets outside it, so a path must be judged
    // after links are resolved.
    fs::create_symlink(m_dir.Path() / "secret.mtl", m_dir.Path() / "model" / "link.mtl");
    fs::create_symlink(m_dir.Path() / "secret.png", m_dir.Path() / "model" / "tex" / "link.png");
    Write("model/link-image.mtl", "newmtl e\nmap_Kd tex/link.png\n");

    const struct {
        std::string library;
        bool read;
    } rows[] = {
        {"../secret.mtl", false},
        {(m_dir.Path() / "secret.mtl").string(), false},
        {"link.mtl", false},
        {"sub/../../secret.mtl", false},
        {"sub/deeper.mtl", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.library);
        LumivoxTest::LogCapture log;
        const std::string path = Write("model/m.obj", "mtllib " + row.library + "\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
        Meshes::ImportedMesh mesh;
        std::string error;
        std::vector<std::string> images;
        // ReadOBJ fills the mesh and image list without touching the database. The list has one
        // entry per material read, so deeper.mtl counts as 1 although its material names no image.
        ASSERT_TRUE(Meshes::ReadOBJ(path, mesh, error, &images)) << error;
        EXPECT_EQ(images.size(), row.read ? 1u : 0u) << "materials read";
        // Checks both directions at once: the warning must appear for a skipped library and must
        // be absent for one that is read.
        EXPECT_EQ(log.Contains("the material library \"" + row.library + "\" is outside the model's folder"), !row.read)
            << log.Text();
    }

    LumivoxTest::LogCapture log;
    const std::string path =
        Write("model/m.obj", "mtllib inside.mtl\nmtllib link-image.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    Meshes::ImportedMesh mesh;
    std::string error;
    std::vector<std::string> images;
    ASSERT_TRUE(Meshes::ReadOBJ(path, mesh, error, &images)) << error;
    // Materials a to d of the first library come first, then e of the second. A skipped image
    // keeps its place in the list, so the position of each entry still matches its material.
    ASSERT_EQ(images.size(), 5u);
    EXPECT_EQ(images[0], "");
    // The expected path is resolved too, since the temporary folder may itself be reached through
    // a link.
    EXPECT_EQ(fs::path(images[1]), fs::canonical(m_dir.Path() / "model" / "tex" / "ok.png"));
    EXPECT_EQ(images[2], "");
    EXPECT_EQ(images[3], "");
    EXPECT_EQ(images[4], "") << "a link out of the folder";
    for (const char* named : {"\"../secret.png\" of material \"a\"", "of material \"c\"",
                              "\"tex/../../secret.png\" of material \"d\"", "\"tex/link.png\" of material \"e\""})
        EXPECT_TRUE(log.Contains(named)) << named << "\n" << log.Text();
}

// What makes a stored mesh unusable is named: the reasons `info`, the export
// and a picture give.
TEST_F(HostileMeshFiles, DamagedStoredMeshesAreNamedWithTheirFault)
{
    Meshes::ImportedMesh tri;
    tri.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    tri.indices = {0, 1, 2};
    // Uses EXPECT because ASSERT returns without a value and cannot stand in a lambda that returns
    // a string.
    const auto key = [this](const char* family, const std::string& name) {
        std::string k;
        EXPECT_TRUE(m_db.ExperimentKey(ProjectIO::MeshKey(family, name), k));
        return k;
    };
    // The problem check takes the experiment explicitly, so the one the meshes are written under
    // is passed on.
    const std::string experiment = m_db.GetExperiment();

    struct Row {
        const char* name;
        // Runs after the mesh is stored under the row's name. The names inside the lambdas must
        // match that name, or another mesh would be damaged.
        std::function<void()> damage;
        const char* problem; // empty: whole
    };
    const Row rows[] = {
        {"whole", [] {}, ""},
        {"cut",
         [&] {
             std::string bytes;
             ASSERT_TRUE(m_db.GetRaw(key(ProjectIO::Keys::kMeshes, "cut"), bytes));
             m_db.PutRaw(key(ProjectIO::Keys::kMeshes, "cut"), bytes.substr(0, 10));
         },
         "its stored record is damaged (10 bytes)"},
        {"gone", [&] { m_db.Delete(ProjectIO::MeshKey(ProjectIO::Keys::kMeshes, "gone")); }, "there is no such mesh"},
        {"empty", [&] { m_db.PutRecord(key(ProjectIO::Keys::kMeshes, "empty"), ProjectIO::MeshRecord()); },
         "holds no geometry"},
        {"miscounted",
         [&] { m_db.PutRecord(key(ProjectIO::Keys::kMeshMeta, "miscounted"), ProjectIO::MeshSizeRecord{4, 4}); },
         "its size record says 4 vertices, 4 triangles but it holds 3 vertices, 1 triangles"},
        {"pointing",
         [&] {
             std::string bytes;
             ProjectIO::MeshRecord record;
             ASSERT_TRUE(m_db.GetRaw(key(ProjectIO::Keys::kMeshes, "pointing"), bytes));
             ASSERT_TRUE(ProjectIO::DecodeRecord(bytes, record));
             // Three corners, as before, so the counts still agree with the size record and only
             // the index 7 is at fault.
             const uint16_t wrong[3] = {0, 1, 7};
             ASSERT_TRUE(ProjectIO::CompressMeshArray(wrong, sizeof(wrong), record.indexData));
             m_db.PutRecord(key(ProjectIO::Keys::kMeshes, "pointing"), record);
         },
         "refers to vertex 7 of 3"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(Meshes::WriteImportedToProject(m_db, row.name, tri));
        row.damage();
        const std::string problem = Meshes::StoredMeshProblem(m_db, experiment, row.name);
        // An empty text is found in any string, so the whole mesh needs a comparison for equality;
        // a search would pass whatever problem was reported.
        if (*row.problem == '\0')
            EXPECT_EQ(problem, "");
        else
            EXPECT_NE(problem.find(row.problem), std::string::npos) << problem;
    }
}
