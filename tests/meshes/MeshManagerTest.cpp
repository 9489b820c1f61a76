/*
 * Runs mesh files through import, storage and export against a real project database in a
 * temporary folder. A test writes a small OBJ or ngmesh file, or stores a mesh directly, lets the
 * manager or a reader work on it, and then looks at the stored record, the exported text, the
 * progress values and the log. Asynchronous calls work on a separate thread, so a test has to wait
 * for that thread before it reads results, unless it means to catch the work half done. Damaged
 * input has to be refused without leaving a record or file behind.
 */
#include "meshes/MeshManager.h"
#include "meshes/MeshServices.h"
#include "meshes/MeshStorage.h"
#include "meshes/NgMeshImporter.h"
#include "meshes/ObjMeshImporter.h"

#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"

#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Gives an empty string for a file that cannot be opened as well as for an empty one, so a test
// that needs the file to exist has to compare with text or check for emptiness.
std::string ReadFile(const SB::Path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives each test a fresh database and a manager already connected to it. The helpers go round the
// manager and read the database directly, so they show what was really stored.
class MeshIO : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_db.SetPath(m_dir.Path() / "db");
        ASSERT_TRUE(m_db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate()));
        m_manager = std::make_shared<MeshManager>();
        m_manager->InjectDB(m_db);
    }
    void TearDown() override
    {
        // The manager goes first: its destructor waits for a running import or export, which may
        // still be using the database.
        m_manager.reset();
        m_db.CloseDB();
    }

    SB::Path Write(const std::string& name, const std::string& text)
    {
        SB::Path path = m_dir.Path() / name;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a reader gets the path. Binary mode keeps the bytes as given, which
        // the ngmesh cases rely on.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string Key(const std::string& recordKey) const
    {
        // Expands a record key such as "meshes::tri" to the full key under the current experiment.
        // The check is an EXPECT because an ASSERT cannot be used in a function that returns a
        // value.
        std::string key;
        EXPECT_TRUE(m_db.ExperimentKey(recordKey, key));
        return key;
    }
    // The stored mesh of a name, decoded.
    bool Stored(const std::string& name, Meshes::StoredMesh& mesh, ProjectIO::MeshRecord* raw = nullptr)
    {
        std::string bytes, error;
        ProjectIO::MeshRecord record;
        // An absent key and bytes that do not decode both count as not stored, so a test can use a
        // false result to show that an import was refused.
        if (!m_db.GetRaw(Key(ProjectIO::MeshKey(ProjectIO::Keys::kMeshes, name)), bytes) ||
            !ProjectIO::DecodeRecord(bytes, record))
            return false;
        // Filled before the arrays are decoded, so the caller gets the sizes and box even when the
        // mesh itself turns out to be bad.
        if (raw)
            *raw = record;
        return Meshes::DecodeMeshRecord(record, mesh, error);
    }
    // Waits for the input/output thread, at most a few seconds.
    void WaitForIO()
    {
        // The blocking wait runs on another thread so that this one can record a failure after 30
        // seconds.
        auto done = std::async(std::launch::async, [this] { m_manager->WaitForIO(); });
        ASSERT_EQ(done.wait_for(30s), std::future_status::ready) << "the mesh input/output thread did not end";
    }

    // Members are destroyed in reverse order, so the folder, which holds the database files, is
    // declared first and goes last.
    LumivoxTest::TempDir m_dir;
    ProjectIO::DBAccessor m_db;
    std::shared_ptr<MeshManager> m_manager;
};

// OBJ counts vertices from 1. The two triangles share the diagonal from vertex 1 to vertex 3 and
// are stored as 0 1 2 and 0 2 3.
const char* kQuad = "# a unit square\n"
                    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                    "f 1 2 3\nf 1 3 4\n";

// An ngmesh file: the vertex count, the positions, the indices and any
// stray bytes after them.
std::string NgMesh(int32_t vertexCount, const std::vector<float>& positions, const std::vector<int32_t>& indices,
                   const std::string& tail = std::string())
{
    // The count is passed apart from the positions so that a test can make the two disagree. A
    // true triangle takes 4 bytes for the count, 36 for nine floats and 12 for three indices, 52
    // in all.
    std::string bytes(reinterpret_cast<const char*>(&vertexCount), 4);
    bytes.append(reinterpret_cast<const char*>(positions.data()), positions.size() * 4);
    bytes.append(reinterpret_cast<const char*>(indices.data()), indices.size() * 4);
    return bytes + tail;
}

// The reader divides positions by 8, so these corners become (0, 0, 0), (1, 0, 0) and (0, 1, 0.5).
const std::vector<float> kNgTriangle = {0, 0, 0, 8, 0, 0, 0, 8, 4};

} // namespace

TEST_F(MeshIO, ObjFilesRoundTripThroughTheDatabaseOnTheIOThread)
{
    const SB::Path obj = Write("quad.obj", kQuad);
    m_manager->ImportMeshesAsync({obj});
    WaitForIO();
    EXPECT_EQ(m_manager->GetIOState(), MeshManager::IOState::Succeeded);
    EXPECT_EQ(m_manager->GetIOPercentage(), 100.0f);
    EXPECT_EQ(m_manager->GetIOItemizedProgress(), std::make_pair(1, 1));
    EXPECT_EQ(m_manager->GetIOName(), "quad.obj");

    // The mesh is named after the file; its size and box are stored with it.
    Meshes::StoredMesh mesh;
    ProjectIO::MeshRecord record;
    ASSERT_TRUE(Stored("quad.obj", mesh, &record));
    // Three words of position and one of packed normal; this file has no colours or texture
    // coordinates, which would add more.
    EXPECT_EQ(mesh.wordsPerVertex, 4);
    EXPECT_EQ(record.indexSize, 2);
    // The pair holds the vertex count and then the triangle count.
    EXPECT_EQ(m_db.GetIntPair(Key("meshMeta::quad.obj")), std::make_pair(4, 2));
    EXPECT_EQ(record.box.minCorner, glm::vec3(0, 0, 0));
    EXPECT_EQ(record.box.maxCorner, glm::vec3(1, 1, 0));
    // The normal of the square points along +z: bytes 0, 0, 127.
    uint8_t normal[4];
    // Word 3 of the first vertex holds the normal as signed bytes packed into a float's space, so
    // it is copied out as bytes and not read as a number.
    std::memcpy(normal, &mesh.vertexWords[3], 4);
    EXPECT_EQ(normal[0], 0);
    EXPECT_EQ(normal[2], 127);

    // The export replaces the .txt ending by .obj, so the text is looked for in out.obj and
    // nothing may appear under the name that was asked for.
    m_manager->ExportOBJs({"quad.obj"}, {m_dir.Path() / "out.txt"});
    WaitForIO();
    EXPECT_EQ(m_manager->GetIOState(), MeshManager::IOState::Succeeded);
    EXPECT_EQ(m_manager->GetIOPercentage(), 100.0f);
    EXPECT_EQ(ReadFile(m_dir.Path() / "out.obj"), "v 0.000000 0.000000 0.000000\n"
                                                  "v 1.000000 0.000000 0.000000\n"
                                                  "v 1.000000 1.000000 0.000000\n"
                                                  "v 0.000000 1.000000 0.000000\n"
                                                  "f 1 2 3\n"
                                                  "f 1 3 4\n");
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / "out.txt"));
}

TEST_F(MeshIO, ExportWritesPositionsAndTrianglesOnly)
{
    Meshes::ImportedMesh mesh;
    mesh.positions = {{0.5f, -1.25f, 2}, {1, 0, 0}, {0, 1, 0}};
    mesh.indices = {0, 1, 2};
    mesh.colours = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    mesh.uvs = {{0, 0}, {1, 0}, {0, 1}};
    ASSERT_TRUE(Meshes::WriteImportedToProject(m_db, "tri", mesh));
    Meshes::StoredMesh stored;
    ASSERT_TRUE(Stored("tri", stored));
    // Position 3, normal 1, colour 1 and texture coordinates 2 make 7 words. The three colour
    // bytes of a vertex share one word.
    EXPECT_EQ(stored.wordsPerVertex, 7);

    // Names and paths pair up by position, so one mesh may be written twice. A path without an
    // extension is used as it stands, unlike the .txt one above.
    m_manager->ExportOBJs({"tri", "tri"}, {m_dir.Path() / "plain", m_dir.Path() / "b.obj"});
    WaitForIO();
    const std::string expected = "v 0.500000 -1.250000 2.000000\nv 1.000000 0.000000 0.000000\n"
                                 "v 0.000000 1.000000 0.000000\nf 1 2 3\n";
    EXPECT_EQ(ReadFile(m_dir.Path() / "plain"), expected);
    EXPECT_EQ(ReadFile(m_dir.Path() / "b.obj"), expected);
    EXPECT_EQ(m_manager->GetIOItemizedProgress(), std::make_pair(2, 2));
}

TEST_F(MeshIO, FailedExportsAreReportedAndLeaveNoFiles)
{
    Meshes::ImportedMesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.indices = {0, 1, 2};
    ASSERT_TRUE(Meshes::WriteImportedToProject(m_db, "tri", mesh));

    LumivoxTest::LogCapture log;
    // The missing mesh comes first to show that a failure does not end the batch, though it does
    // decide the final state.
    m_manager->ExportOBJs({"ghost", "tri"}, {m_dir.Path() / "ghost.obj", m_dir.Path() / "tri.obj"});
    WaitForIO();
    EXPECT_EQ(m_manager->GetIOState(), MeshManager::IOState::Failed);
    EXPECT_EQ(m_manager->GetIOPercentage(), 100.0f);
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / "ghost.obj"));
    EXPECT_TRUE(std::filesystem::exists(m_dir.Path() / "tri.obj")); // the others are still written
    EXPECT_TRUE(log.Contains("\"ghost\" is not written"));

    log.Clear();
    // The export does not create missing folders.
    EXPECT_FALSE(m_manager->ExportMeshes({"tri"}, {m_dir.Path() / "no" / "such" / "folder.obj"}));
    EXPECT_TRUE(log.Contains("Error cannot open file"));
    // Two names with one path cannot be paired, so the whole call is refused before even the first
    // file is written.
    EXPECT_FALSE(m_manager->ExportMeshes({"tri", "tri"}, {m_dir.Path() / "one.obj"}));
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / "one.obj"));

    // A stored triangle that points past the vertices is not exported.
    ProjectIO::MeshRecord record;
    std::string bytes;
    ASSERT_TRUE(m_db.GetRaw(Key("meshes::tri"), bytes));
    ASSERT_TRUE(ProjectIO::DecodeRecord(bytes, record));
    // Only the index array is swapped. It keeps its 6 bytes and its two-byte size, so the record
    // still decodes and the export has to find the bad index itself.
    const uint16_t wrong[3] = {0, 1, 7};
    ASSERT_TRUE(ProjectIO::CompressMeshArray(wrong, sizeof(wrong), record.indexData));
    m_db.PutRecord(Key("meshes::tri"), record);
    log.Clear();
    EXPECT_FALSE(m_manager->ExportMeshes({"tri"}, {m_dir.Path() / "bad.obj"}));
    EXPECT_TRUE(log.Contains("refers to vertex 7 of 3"));
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / "bad.obj"));

    // On systems that have it, /dev/full opens like a file but fails each write for lack of space,
    // which exercises an error that comes after a successful open.
    if (std::filesystem::exists("/dev/full")) {
        Meshes::ImportedMesh big;
        for (int i = 0; i < 3000; ++i)
            big.positions.emplace_back(i, i, i);
        big.indices = {0, 1, 2};
        ASSERT_TRUE(Meshes::WriteImportedToProject(m_db, "big", big));
        log.Clear();
        EXPECT_FALSE(m_manager->ExportMeshes({"big"}, {"/dev/full"}));
        EXPECT_TRUE(log.Contains("Error writing file"));
    }
}

// An export is written beside its name and moved there once complete: a
// cancelled or failed export leaves an earlier export of that name as it was
// and no temporary file, and a damaged stored mesh is named as such.
TEST_F(MeshIO, AnExportReachesItsNameOnlyWhenComplete)
{
    // Builds side * side vertices and one triangle per cell. With side 3 that is 9 vertices and 4
    // triangles, the first being 0, 1, 3 and the last 4, 5, 7.
    const auto grid = [](int side, float z) {
        Meshes::ImportedMesh mesh;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                mesh.positions.emplace_back(x, y, z);
        for (int y = 0; y + 1 < side; ++y)
            for (int x = 0; x + 1 < side; ++x) {
                const uint32_t a = static_cast<uint32_t>(y * side + x);
                mesh.indices.insert(mesh.indices.end(), {a, a + 1, a + static_cast<uint32_t>(side)});
            }
        return mesh;
    };
    ASSERT_TRUE(Meshes::WriteImportedToProject(m_db, "small", grid(3, 0.0f)));
    // Large enough, with 490,000 vertices, for the cancel below to arrive while the file is still
    // being written.
    ASSERT_TRUE(Meshes::WriteImportedToProject(m_db, "large", grid(700, 1.0f)));
    const SB::Path target = m_dir.Path() / "grid.obj";
    SB::Path temporary = target;
    // Appends to the whole name, giving grid.obj.tmp beside the target in the same folder.
    temporary += ".tmp";
    ASSERT_TRUE(m_manager->ExportMeshes({"small"}, {target}));
    const std::string earlier = ReadFile(target);
    ASSERT_FALSE(earlier.empty());
    EXPECT_FALSE(std::filesystem::exists(temporary));

    // Cancelled once the new file is under way.
    m_manager->ExportOBJs({"large"}, {target});
    // Polls for about two seconds at the least before giving up. It also stops at 100 percent,
    // since a finished export has already moved its temporary file away.
    for (int i = 0; i < 20000 && !std::filesystem::exists(temporary) && m_manager->GetIOPercentage() < 100.0f; ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    m_manager->CancelIO();
    WaitForIO();
    ASSERT_EQ(m_manager->GetIOState(), MeshManager::IOState::Cancelled) << "the export ended before the cancel";
    EXPECT_EQ(ReadFile(target), earlier);
    EXPECT_FALSE(std::filesystem::exists(temporary));

    // A damaged stored mesh: named, and the earlier file kept.
    std::string bytes;
    ASSERT_TRUE(m_db.GetRaw(Key("meshes::large"), bytes));
    // Cuts the record to its first 10 bytes. The full value stays in bytes and is put back below,
    // so the last export works on the same mesh.
    ASSERT_TRUE(m_db.PutRaw(Key("meshes::large"), bytes.substr(0, 10)));
    LumivoxTest::LogCapture log;
    EXPECT_FALSE(m_manager->ExportMeshes({"large"}, {target}));
    EXPECT_TRUE(log.Contains("its stored record is damaged (10 bytes)")) << log.Text();
    EXPECT_EQ(ReadFile(target), earlier);

    // A complete export replaces the earlier one.
    ASSERT_TRUE(m_db.PutRaw(Key("meshes::large"), bytes));
    ASSERT_TRUE(m_manager->ExportMeshes({"large"}, {target}));
    const std::string replaced = ReadFile(target);
    EXPECT_EQ(replaced.substr(0, 2), "v ");
    // One line per vertex and one per triangle: 490,000 + 488,601 = 978,601 newlines.
    EXPECT_EQ(std::count(replaced.begin(), replaced.end(), '\n'), 700 * 700 + 699 * 699);
    EXPECT_FALSE(std::filesystem::exists(temporary));
}

TEST_F(MeshIO, ImportDispatchesByExtensionAndCountsUnsupportedFilesAsFailed)
{
    const SB::Path obj = Write("Shape.OBJ", kQuad);
    const SB::Path fbx = Write("scene.fbx", "not read");
    const SB::Path stl = Write("part.stl", "not read");
    LumivoxTest::LogCapture log;
    // The good file stands between two unsupported ones, so it is stored only if the first failure
    // does not end the batch. Failed files still count as handled, hence 3 of 3 and 100 percent.
    EXPECT_FALSE(m_manager->ImportMeshes({fbx, obj, stl}));
    EXPECT_EQ(m_manager->GetIOState(), MeshManager::IOState::Failed);
    EXPECT_EQ(m_manager->GetIOPercentage(), 100.0f);
    EXPECT_EQ(m_manager->GetIOItemizedProgress(), std::make_pair(3, 3));
    EXPECT_TRUE(log.Contains("Could not import the mesh file " + fbx.string()));
    EXPECT_TRUE(log.Contains("part.stl"));
    Meshes::StoredMesh mesh;
    EXPECT_TRUE(Stored("Shape.OBJ", mesh)); // upper-case extension is still OBJ

    // A cancel asked for before the import stops it before the first file.
    m_manager->CancelIO();
    EXPECT_FALSE(m_manager->ImportMeshes({obj}));
    EXPECT_EQ(m_manager->GetIOState(), MeshManager::IOState::Cancelled);
    // The total is already known, but no file was begun.
    EXPECT_EQ(m_manager->GetIOItemizedProgress(), std::make_pair(0, 1));
    EXPECT_EQ(m_manager->GetIOPercentage(), 100.0f);
    // The request was used up.
    EXPECT_TRUE(m_manager->ImportMeshes({obj}));

    // Two asynchronous imports in a row: the second waits for the first.
    m_manager->ImportMeshesAsync({Write("a.obj", kQuad)});
    m_manager->ImportMeshesAsync({Write("b.obj", kQuad)});
    WaitForIO();
    // Waiting once after the second call is enough for both files to be stored.
    EXPECT_TRUE(Stored("a.obj", mesh));
    EXPECT_TRUE(Stored("b.obj", mesh));
}

TEST_F(MeshIO, ObjShapesColoursIndexSizesAndBadFaces)
{
    // Two shapes of 4 and 6 vertices: the second's indices follow the first's.
    Meshes::ImportedMesh mesh;
    std::string error;
    // The three numbers after each position are red, green and blue from 0 to 1. Faces count
    // vertices through the whole file, so "f 5 6 7" in the second shape means its first three
    // vertices, stored as 4, 5 and 6.
    const SB::Path shapes = Write("shapes.obj", "o a\nv 0 0 0 1 0 0\nv 1 0 0 1 0 0\nv 1 1 0 1 0 0\nv 0 1 0 1 0 0\n"
                                                "f 1 2 3\nf 1 3 4\n"
                                                "o b\nv 0 0 1 0 0.5 0\nv 1 0 1 0 0.5 0\nv 1 1 1 0 0.5 0\n"
                                                "v 0 0 2 0 0.5 0\nv 1 0 2 0 0.5 0\nv 1 1 2 0 0.5 0\n"
                                                "f 5 6 7\nf 8 9 10\n");
    ASSERT_TRUE(Meshes::ReadOBJ(shapes.string(), mesh, error)) << error;
    ASSERT_EQ(mesh.positions.size(), 10u);
    EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 7, 8, 9}));
    ASSERT_EQ(mesh.colours.size(), 30u);
    EXPECT_EQ(mesh.colours[0], 255);
    // Byte 13 is the green of vertex 4, as 13 = 4 * 3 + 1. Its 0.5 becomes 127.5 of 255 and is
    // rounded up to 128.
    EXPECT_EQ(mesh.colours[13], 128);
    ASSERT_TRUE(Meshes::ImportOBJ("shapes", shapes.string(), m_db));
    Meshes::StoredMesh stored;
    ASSERT_TRUE(Stored("shapes", stored));
    // Four words for position and normal and one for the colour.
    EXPECT_EQ(stored.wordsPerVertex, 5);

    // 21,844 triangles keep two-byte indices, 30,000 take four.
    for (const auto& [triangles, indexSize] : {std::make_pair(21844, 2), std::make_pair(30000, 4)}) {
        std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
        // The same face is repeated on purpose; equal triangles are kept and not merged.
        for (int t = 0; t < triangles; ++t)
            text += "f 1 2 3\n";
        const std::string name = "many" + std::to_string(triangles);
        ASSERT_TRUE(Meshes::ImportOBJ(name, Write(name + ".obj", text).string(), m_db));
        ProjectIO::MeshRecord record;
        ASSERT_TRUE(Stored(name, stored, &record));
        EXPECT_EQ(record.indexSize, indexSize);
        EXPECT_EQ(stored.indices.size(), static_cast<size_t>(triangles) * 3);
    }

    // More than 65,535 vertices need four-byte indices even for one triangle.
    Meshes::ImportedMesh wide;
    wide.positions.resize(70000, glm::vec3(0));
    // Index 69,999 does not fit in two bytes, so reading it back unchanged shows that the wider
    // size was used for the data too.
    wide.indices = {0, 1, 69999};
    ASSERT_TRUE(Meshes::WriteImportedToProject(m_db, "wide", wide));
    ProjectIO::MeshRecord record;
    ASSERT_TRUE(Stored("wide", stored, &record));
    EXPECT_EQ(record.indexSize, 4);
    EXPECT_EQ(stored.indices[2], 69999u);

    // A face past the vertices, or no face at all: nothing is stored.
    LumivoxTest::LogCapture log;
    EXPECT_FALSE(Meshes::ImportOBJ("bad", Write("bad.obj", "v 0 0 0\nv 1 0 0\nf 1 2 9\n").string(), m_db));
    EXPECT_FALSE(Meshes::ImportOBJ("none", Write("none.obj", "v 0 0 0\n").string(), m_db));
    EXPECT_FALSE(Meshes::ImportOBJ("missing", (m_dir.Path() / "missing.obj").string(), m_db));
    EXPECT_TRUE(log.Contains("Error reading OBJ file: bad"));
    std::string bytes;
    EXPECT_FALSE(m_db.GetRaw(Key("meshes::bad"), bytes));
    EXPECT_FALSE(m_db.GetRaw(Key("meshes::none"), bytes));
    // The same mesh was stored under a short name above, so it is the name of 237 characters that
    // is refused.
    EXPECT_FALSE(Meshes::WriteImportedToProject(m_db, std::string(237, 'n'), wide));
}

TEST_F(MeshIO, CancellingAnExportStopsItAndRemovesTheUnfinishedFile)
{
    // The export writes into a pipe that this test reads: the writer cannot
    // finish while the test holds back, so the cancel lands mid-file.
    Meshes::ImportedMesh big;
    for (int i = 0; i < 50000; ++i)
        big.positions.emplace_back(i, i + 0.5f, -i);
    big.indices = {0, 1, 2};
    ASSERT_TRUE(Meshes::WriteImportedToProject(m_db, "big", big));
    const SB::Path pipe = m_dir.Path() / "pipe.obj";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);

    m_manager->ExportOBJs({"big", "big"}, {pipe, m_dir.Path() / "second.obj"});
    // Blocks until the export thread opens its end of the pipe.
    int fd = open(pipe.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buffer[65536];
    ASSERT_EQ(read(fd, buffer, 1), 1);
    // The file being written already counts as item 1, while the percentage stays below 100.
    EXPECT_EQ(m_manager->GetIOItemizedProgress(), std::make_pair(1, 2));
    EXPECT_EQ(m_manager->GetIOName(), "pipe.obj");
    EXPECT_LT(m_manager->GetIOPercentage(), 100.0f);
    EXPECT_EQ(m_manager->GetIOState(), MeshManager::IOState::Running);

    m_manager->CancelIO();
    // Starts at 1 for the byte read above. The loop has to empty the pipe, or the writer could
    // stay blocked in a write and WaitForIO would not return.
    size_t total = 1;
    for (ssize_t count; (count = read(fd, buffer, sizeof(buffer))) > 0;)
        total += static_cast<size_t>(count);
    close(fd);
    WaitForIO();
    EXPECT_EQ(m_manager->GetIOState(), MeshManager::IOState::Cancelled);
    EXPECT_EQ(m_manager->GetIOPercentage(), 100.0f);
    // The 50,000 vertex lines alone would come to more than 1,400,000 bytes, so staying below
    // 1,000,000 proves that the writer stopped early.
    EXPECT_LT(total, 50000u * 20u);
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / "second.obj"));
}

TEST_F(MeshIO, TagsAndOpacitiesAndTheRegisteredFactory)
{
    m_db.PutStringVector(Key("meshTags"), {"cortex", "vessel"});
    m_db.PutFloat(Key("tagOpacities::vessel"), 0.25f);
    // The fixture's manager was connected before the tags were stored. A new one is needed because
    // tags and opacities are loaded by InjectDB; "cortex" has no stored opacity and gets 1.
    auto manager = std::make_shared<MeshManager>();
    manager->InjectDB(m_db);
    EXPECT_EQ(manager->GetTagOpacities(), (std::map<std::string, float>{{"cortex", 1.0f}, {"vessel", 0.25f}}));
    ASSERT_EQ(manager->GetTags().size(), 2u);
    EXPECT_EQ(manager->GetTags().at("vessel")->name, "vessel");
    EXPECT_EQ(manager->GetIOPercentage(), 0.0f);
    EXPECT_EQ(manager->GetIOState(), MeshManager::IOState::Idle);

    Meshes::RegisterServices();
    ASSERT_TRUE(ProjectIO::GetAnnotationServices().makeMeshManager);
    // The factory hands out the manager as an IMeshIO, so import and shutdown are tried here
    // through the interface alone.
    std::shared_ptr<ProjectIO::IMeshIO> io = ProjectIO::GetAnnotationServices().makeMeshManager();
    ASSERT_TRUE(io);
    io->InjectDB(m_db);
    io->ImportMeshesAsync({Write("r.obj", kQuad)});
    io.reset(); // the destructor waits for the import
    Meshes::StoredMesh mesh;
    EXPECT_TRUE(Stored("r.obj", mesh));
}

TEST_F(MeshIO, NgMeshFilesAreScaledAndCheckedBeforeTheyAreStored)
{
    // N = 3 and one triangle: 52 bytes; 8.0 is stored for 1.0. Two stray
    // bytes after the last index, or a partial triangle, are left out.
    const SB::Path one = Write("one.ng", NgMesh(3, kNgTriangle, {0, 1, 2}));
    ASSERT_EQ(std::filesystem::file_size(one), 52u);
    // The stray file has two bytes too many for an index, the partial one two indices too few for
    // a second triangle. Both have to read exactly like the plain file.
    for (const SB::Path& path : {one, Write("stray.ng", NgMesh(3, kNgTriangle, {0, 1, 2}, "xy")),
                                 Write("partial.ng", NgMesh(3, kNgTriangle, {0, 1, 2, 2, 1}))}) {
        Meshes::ImportedMesh mesh;
        std::string error;
        ASSERT_TRUE(Meshes::ReadNgMesh(path.string(), mesh, error)) << path << ": " << error;
        EXPECT_EQ(mesh.positions, (std::vector<glm::vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0.5f}})) << path;
        EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{0, 1, 2})) << path;
        EXPECT_TRUE(mesh.colours.empty() && mesh.uvs.empty() && mesh.vertexBytes.empty());
    }
    ASSERT_TRUE(Meshes::ImportNgMesh("one", one.string(), m_db));
    Meshes::StoredMesh stored;
    ProjectIO::MeshRecord record;
    ASSERT_TRUE(Stored("one", stored, &record));
    EXPECT_EQ(m_db.GetIntPair(Key("meshMeta::one")), std::make_pair(3, 1));
    EXPECT_EQ(record.box.maxCorner, glm::vec3(1, 1, 0.5f));

    // 21,844 triangles keep two-byte indices; 21,845 (65,535 indices) take four.
    for (const auto& [triangles, indexSize] : {std::make_pair(21844, 2), std::make_pair(21845, 4)}) {
        std::vector<int32_t> indices;
        for (int t = 0; t < triangles; ++t)
            indices.insert(indices.end(), {0, 1, 2});
        const std::string name = "ng" + std::to_string(triangles);
        ASSERT_TRUE(Meshes::ImportNgMesh(name, Write(name + ".ng", NgMesh(3, kNgTriangle, indices)).string(), m_db));
        ASSERT_TRUE(Stored(name, stored, &record));
        EXPECT_EQ(record.indexSize, indexSize) << triangles;
        EXPECT_EQ(stored.indices.size(), static_cast<size_t>(triangles) * 3);
    }

    // Refused whole, logged, nothing stored.
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } refused[] = {
        {"negative", NgMesh(-1, {}, {0, 1, 2}), "negative"},
        {"beyond", NgMesh(5, kNgTriangle, {0, 1, 2}), "64 bytes but the file has 52"},
        {"index-high", NgMesh(3, kNgTriangle, {0, 1, 3}), "refers to vertex 3"},
        {"index-negative", NgMesh(3, kNgTriangle, {0, -1, 2}), "refers to vertex -1"},
        {"short", std::string("\x03\x00", 2), "too short"},
        {"huge-count", NgMesh(0x7fffffff, kNgTriangle, {0, 1, 2}), "bytes but the file has"},
    };
    for (const auto& bad : refused) {
        LumivoxTest::LogCapture log;
        const SB::Path path = Write(std::string(bad.name) + ".ng", bad.bytes);
        EXPECT_FALSE(Meshes::ImportNgMesh(bad.name, path.string(), m_db)) << bad.name;
        EXPECT_TRUE(log.Contains(std::string("Error reading ngmesh file: ") + bad.name)) << log.Text();
        EXPECT_TRUE(log.Contains(bad.reason)) << bad.name << ": " << log.Text();
        std::string bytes;
        // A refused file must not leave even a partial record under its name.
        EXPECT_FALSE(m_db.GetRaw(Key(ProjectIO::MeshKey(ProjectIO::Keys::kMeshes, bad.name)), bytes)) << bad.name;
    }
    LumivoxTest::LogCapture log;
    EXPECT_FALSE(Meshes::ImportNgMesh("missing", (m_dir.Path() / "missing.ng").string(), m_db));
    EXPECT_TRUE(log.Contains("Error reading ngmesh file: missing"));
}

TEST_F(MeshIO, ImportDispatchSendsNgFilesToTheirReaderAndKeepsColonsOutOfNames)
{
    const SB::Path ng = Write("Cell.NG", NgMesh(3, kNgTriangle, {0, 1, 2}));
    const SB::Path longer = Write("cell.ngmesh", NgMesh(3, kNgTriangle, {0, 1, 2}));
    const SB::Path colon = Write("a:b.obj", kQuad);
    // The result is false because of one file, yet the two others are stored. Extensions are
    // compared without regard to case, so .NG is accepted.
    EXPECT_FALSE(m_manager->ImportMeshes({ng, longer, colon})); // the ".ngmesh" file is not one
    EXPECT_EQ(m_manager->GetIOPercentage(), 100.0f);
    EXPECT_EQ(m_manager->GetIOItemizedProgress(), std::make_pair(3, 3));
    Meshes::StoredMesh mesh;
    EXPECT_TRUE(Stored("Cell.NG", mesh));
    EXPECT_FALSE(Stored("cell.ngmesh", mesh));
    // The colon becomes an underscore, since colons separate the parts of a record key.
    EXPECT_TRUE(Stored("a_b.obj", mesh));
    EXPECT_FALSE(Stored("a:b.obj", mesh));

    // The percentage after each of three files, an unknown one in the middle,
    // as seen by whatever the import logs when the next file begins.
    static MeshManager* watched;
    static std::vector<float> seen;
    watched = m_manager.get();
    // A static keeps its contents when the test is repeated in one process.
    seen.clear();
    const LoggingFuncType previous = LoggingFunc;
    LoggingFunc = [](const char*, va_list) {
        // Keeps only changes, so several messages logged during one file give one entry.
        if (seen.empty() || seen.back() != watched->GetIOPercentage())
            seen.push_back(watched->GetIOPercentage());
    };
    m_manager->ImportMeshes({Write("p.obj", kQuad), Write("q.stl", "not read"), Write("r.obj", kQuad)});
    // The hook is global, so it is put back before anything else can log through the local lambda.
    LoggingFunc = previous;
    seen.push_back(m_manager->GetIOPercentage());
    // The values are 0, 33.3, 66.7 and 100. The unknown file in the middle moves the progress on
    // like the others.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], 0.0f);
    EXPECT_NEAR(seen[1], 100.0f / 3, 1e-3);
    EXPECT_NEAR(seen[2], 200.0f / 3, 1e-3);
    EXPECT_EQ(seen[3], 100.0f);
}
