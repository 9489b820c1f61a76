// FBX mesh import: the meshes of a scene concatenated with running offsets,
// texture coordinates only when every mesh has UV set 0, at most four
// materials per mesh, embedded diffuse images extracted into a private
// folder, stacked as the material record and removed again.
#include "meshes/FbxMeshImporter.h"
#include "meshes/MeshManager.h"
#include "meshes/MeshStorage.h"

#include "openfbx/Ofbx.h"

#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"

#include "foundation/FileSystem.h"
#include "foundation/Raster.h"

#include "openfbx/FbxTestSupport.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace fbxb = FbxBytes;
namespace fbxt = FbxTest;

namespace {

struct FbxMaterialSpec {
    bool texture = true;    // a diffuse texture
    bool embedded = true;   // with embedded content
    std::string file = "";  // its relative file name ("<name>.png" by default)
    std::string image = ""; // the embedded bytes (a red PNG by default)
};

struct FbxMeshSpec {
    int quads = 1;     // polygons of four corners, each a separate square
    bool uvs = true;
    std::vector<FbxMaterialSpec> materials;
};

// A scene of meshes; ids from 1000 on per mesh.
fbxb::Bytes FbxSceneOf(const std::vector<FbxMeshSpec>& meshes)
{
    std::vector<fbxb::Node> objects;
    std::vector<fbxb::Node> connections;
    int64_t id = 1000;
    for (size_t m = 0; m < meshes.size(); ++m) {
        const FbxMeshSpec& spec = meshes[m];
        std::vector<double> points;
        std::vector<int32_t> polygons;
        std::vector<double> uvs;
        for (int q = 0; q < spec.quads; ++q) {
            const double z = q;
            points.insert(points.end(), {0, 0, z, 1, 0, z, 1, 1, z, 0, 1, z});
            const int base = 4 * q;
            polygons.insert(polygons.end(), {base, base + 1, base + 2, ~(base + 3)});
            uvs.insert(uvs.end(), {0, 0, 1, 0, 1, 1, 0, 1});
        }
        std::vector<fbxb::Node> layers;
        if (spec.uvs) {
            layers.push_back(fbxb::Node{"LayerElementUV",
                                  {fbxb::I(0)},
                                  {fbxb::Node{"MappingInformationType", {fbxb::S("ByVertice")}, {}},
                                   fbxb::Node{"ReferenceInformationType", {fbxb::S("Direct")}, {}},
                                   fbxb::Node{"UV", {fbxb::Doubles(uvs)}, {}}}});
        }
        const int64_t model = id++;
        const int64_t geometry = id++;
        objects.push_back(fbxt::Object("Model", model, "Model::m" + std::to_string(m), "Mesh"));
        objects.push_back(fbxt::MeshGeometry(geometry, points, polygons, layers));
        connections.push_back(fbxt::Connection("OO", geometry, model));
        for (size_t k = 0; k < spec.materials.size(); ++k) {
            const FbxMaterialSpec& material = spec.materials[k];
            const int64_t materialId = id++;
            objects.push_back(fbxt::Object("Material", materialId, "Material::x", ""));
            connections.push_back(fbxt::Connection("OO", materialId, model));
            if (!material.texture) {
                continue;
            }
            const int64_t textureId = id++;
            const std::string media = "Video::v" + std::to_string(textureId);
            const std::string file =
                material.file.empty() ? "textures\\image" + std::to_string(textureId) + ".png" : material.file;
            objects.push_back(fbxt::Object("Texture", textureId, "Texture::t", "",
                                     {fbxb::Node{"RelativeFilename", {fbxb::S(file)}, {}}, fbxb::Node{"Media", {fbxb::S(media)}, {}}}));
            connections.push_back(fbxt::Connection("OP", textureId, materialId, "DiffuseColor"));
            if (material.embedded) {
                const std::string image = material.image.empty() ? fbxt::SolidPng(4, 4, 200, 0, 0) : material.image;
                objects.push_back(fbxb::Node{"Video",
                                       {fbxb::L(id++), fbxb::S(media), fbxb::S("Clip")},
                                       {fbxb::Node{"Filename", {fbxb::S(file)}, {}}, fbxb::Node{"Content", {fbxb::R(image)}, {}}}});
            }
        }
    }
    return fbxt::SceneFile(objects, connections);
}

class FbxMeshImport : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_db.SetPath(m_dir.Path() / "db");
        ASSERT_TRUE(m_db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate()));
    }
    void TearDown() override { m_db.CloseDB(); }

    std::string Write(const std::string& name, const fbxb::Bytes& bytes)
    {
        const SB::Path path = m_dir.Path() / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    std::string Key(const std::string& recordKey) const
    {
        std::string key;
        EXPECT_TRUE(m_db.ExperimentKey(recordKey, key));
        return key;
    }
    bool StoredMesh(const std::string& name, Meshes::StoredMesh& mesh)
    {
        std::string bytes, error;
        ProjectIO::MeshRecord record;
        return m_db.GetRaw(Key(ProjectIO::MeshKey(ProjectIO::Keys::kMeshes, name)), bytes) &&
               ProjectIO::DecodeRecord(bytes, record) && Meshes::DecodeMeshRecord(record, mesh, error);
    }
    bool StoredMaterial(const std::string& name, ProjectIO::MeshMaterialRecord& record)
    {
        std::string bytes;
        return m_db.GetRaw(Key(ProjectIO::MeshKey(ProjectIO::Keys::kMeshMaterials, name)), bytes) &&
               ProjectIO::DecodeRecord(bytes, record);
    }
    // The mesh a scene makes, with its images extracted into the test's
    // folder.
    void Collect(const fbxb::Bytes& bytes, Meshes::ImportedMesh& mesh, std::vector<std::string>& images, int& count)
    {
        fbxt::ScenePtr scene = fbxt::Load(bytes);
        ASSERT_NE(scene, nullptr) << ofbx::last_error();
        std::filesystem::create_directories(m_dir.Path() / "extract");
        Meshes::CollectFBXMesh(*scene, m_dir.Path() / "extract", mesh, images, count);
    }
    // Folders the imports left in the temporary location.
    static int ImportFolders()
    {
        const SB::Path temp = SB::FileSystem::GetAbsolutePath("", SB::Location::Temp);
        int n = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(temp, error)) {
            n += entry.path().filename().string().rfind("fbx-import-", 0) == 0 ? 1 : 0;
        }
        return n;
    }

    LumivoxTest::TempDir m_dir;
    // A home of its own, so that the import folders counted are this
    // suite's and not those of a suite importing beside it.
    LumivoxTest::ScopedEnv m_home{"LUMIVOX_HOME_ROOT", (m_dir.Path() / "home").string()};
    ProjectIO::DBAccessor m_db;
};

} // namespace

TEST_F(FbxMeshImport, MeshesAreConcatenatedWithRunningOffsets)
{
    Meshes::ImportedMesh mesh;
    std::vector<std::string> images;
    int count = 0;
    // A square (6 output vertices) and six squares (36).
    Collect(FbxSceneOf({FbxMeshSpec{1, false, {}}, FbxMeshSpec{6, false, {}}}), mesh, images, count);
    ASSERT_EQ(mesh.positions.size(), 42u);
    ASSERT_EQ(mesh.indices.size(), 42u);
    // Each polygon's last index is stored complemented (-3 for vertex 2).
    EXPECT_EQ(mesh.indices[2], 2u);
    EXPECT_EQ(mesh.indices[6], 6u); // the second mesh starts after the first's six
    EXPECT_EQ(mesh.indices[41], 41u);
    EXPECT_EQ(mesh.positions[6 + 35], glm::vec3(0, 1, 5));
    EXPECT_TRUE(mesh.uvs.empty());
    EXPECT_TRUE(mesh.vertexBytes.empty());

    LumivoxTest::LogCapture log;
    ASSERT_TRUE(Meshes::ImportFBX("pair.fbx", Write("pair.fbx", FbxSceneOf({FbxMeshSpec{1, false, {}}, FbxMeshSpec{6, false, {}}})),
                                  m_db));
    Meshes::StoredMesh stored;
    ASSERT_TRUE(StoredMesh("pair.fbx", stored));
    EXPECT_EQ(stored.VertexCount(), 42u);
    EXPECT_EQ(stored.wordsPerVertex, 4);
    // No UV set: no material stack, as the stacker reports.
    EXPECT_TRUE(log.Contains("Image files not found, aborting")) << log.Text();
    ProjectIO::MeshMaterialRecord record;
    EXPECT_FALSE(StoredMaterial("pair.fbx", record));
}

TEST_F(FbxMeshImport, MaterialSlotsFollowTheCounter)
{
    struct Case {
        const char* name;
        std::vector<FbxMeshSpec> meshes;
        std::vector<uint8_t> slots; // the slot of each mesh's vertices
        int images;
    };
    const std::vector<Case> cases = {
        {"two meshes of 2 and 1 materials", {FbxMeshSpec{1, true, {{}, {}}}, FbxMeshSpec{1, true, {{}}}}, {1, 2}, 3},
        {"six materials: four handled", {FbxMeshSpec{1, true, {{}, {}, {}, {}, {}, {}}}}, {3}, 4},
        {"one mesh without UVs", {FbxMeshSpec{1, true, {{}}}, FbxMeshSpec{1, false, {{}}}}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Meshes::ImportedMesh mesh;
        std::vector<std::string> images;
        int count = 0;
        Collect(FbxSceneOf(c.meshes), mesh, images, count);
        EXPECT_EQ(static_cast<int>(images.size()), c.images);
        if (c.slots.empty()) {
            EXPECT_TRUE(mesh.vertexBytes.empty());
            EXPECT_TRUE(mesh.uvs.empty());
            continue;
        }
        ASSERT_EQ(mesh.vertexBytes.size(), 6 * c.slots.size());
        EXPECT_EQ(count, c.images);
        for (size_t m = 0; m < c.slots.size(); ++m) {
            EXPECT_EQ(mesh.vertexBytes[6 * m], c.slots[m]);
            EXPECT_EQ(mesh.vertexBytes[6 * m + 5], c.slots[m]);
        }
        EXPECT_EQ(mesh.uvs[2], glm::vec2(1, 1));
    }

    // Stored: three slices, and the slot of each vertex in its word.
    ASSERT_TRUE(Meshes::ImportFBX(
        "slices.fbx", Write("slices.fbx", FbxSceneOf({FbxMeshSpec{1, true, {{}, {}}}, FbxMeshSpec{1, true, {{}}}})), m_db));
    ProjectIO::MeshMaterialRecord record;
    ASSERT_TRUE(StoredMaterial("slices.fbx", record));
    EXPECT_EQ(record.depth, 3);
    EXPECT_EQ(record.width, 4);
    Meshes::StoredMesh stored;
    ASSERT_TRUE(StoredMesh("slices.fbx", stored));
    ASSERT_EQ(stored.wordsPerVertex, 6);
    EXPECT_EQ(stored.vertexWords[3] >> 24, 1u);
    EXPECT_EQ(stored.vertexWords[6 * 6 + 3] >> 24, 2u);
}

TEST_F(FbxMeshImport, TextureProblemsKeepTheGeometryWithoutTextureCoordinates)
{
    struct Case {
        const char* name;
        FbxMaterialSpec material;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"no diffuse texture", FbxMaterialSpec{false, true, "", ""}, "Texture image not embedded; Importing without textures."},
        {"not embedded", FbxMaterialSpec{true, false, "", ""}, "Texture image corrupted (0, 0); Importing without textures."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LumivoxTest::LogCapture log;
        ASSERT_TRUE(Meshes::ImportFBX("t.fbx", Write("t.fbx", FbxSceneOf({FbxMeshSpec{1, true, {c.material}}})), m_db));
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
        Meshes::StoredMesh stored;
        ASSERT_TRUE(StoredMesh("t.fbx", stored));
        EXPECT_EQ(stored.wordsPerVertex, 4);
        ProjectIO::MeshMaterialRecord record;
        EXPECT_FALSE(StoredMaterial("t.fbx", record));
    }
}

TEST_F(FbxMeshImport, ExtractedImagesStayPrivateAndAreRemoved)
{
    // A texture named like the user's settings file, and two textures of
    // one name with different images. The settings file is in a home of
    // the test's own, which no other test process saves into meanwhile.
    LumivoxTest::TempDir home;
    LumivoxTest::ScopedEnv homeRoot("LUMIVOX_HOME_ROOT", home.Path().string());
    const SB::Path settings = SB::FileSystem::GetAbsolutePath("config.xml", SB::Location::LocalAppData);
    std::filesystem::create_directories(settings.parent_path());
    std::ofstream(settings) << "<settings/>";
    const int foldersBefore = ImportFolders();
    FbxMaterialSpec red{true, true, "C:\\Users\\x\\wood.png", fbxt::SolidPng(2, 2, 255, 0, 0)};
    FbxMaterialSpec green{true, true, "wood.png", fbxt::SolidPng(2, 2, 0, 255, 0)};
    Meshes::ImportedMesh mesh;
    std::vector<std::string> images;
    int count = 0;
    Collect(FbxSceneOf({FbxMeshSpec{1, true, {red, green}}}), mesh, images, count);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_NE(images[0], images[1]);
    EXPECT_EQ(std::filesystem::path(images[0]).extension(), ".png");
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    };
    EXPECT_EQ(read(images[0]), red.image);
    EXPECT_EQ(read(images[1]), green.image);

    ASSERT_TRUE(Meshes::ImportFBX("wood.fbx", Write("wood.fbx", FbxSceneOf({FbxMeshSpec{1, true, {red, green}}})), m_db));
    ProjectIO::MeshMaterialRecord record;
    ASSERT_TRUE(StoredMaterial("wood.fbx", record));
    EXPECT_EQ(record.depth, 2);

    FbxMaterialSpec config{true, true, "config.xml", "<not the settings/>"};
    ASSERT_TRUE(Meshes::ImportFBX("cfg.fbx", Write("cfg.fbx", FbxSceneOf({FbxMeshSpec{1, true, {config}}})), m_db));
    EXPECT_EQ(ImportFolders(), foldersBefore);
    EXPECT_EQ(read(settings.string()), "<settings/>");
}

TEST_F(FbxMeshImport, UnreadableFilesAndTheDispatch)
{
    LumivoxTest::LogCapture log;
    EXPECT_FALSE(Meshes::ImportFBX("missing.fbx", (m_dir.Path() / "missing.fbx").string(), m_db));
    EXPECT_TRUE(log.Contains("Error reading FBX file: missing.fbx")) << log.Text();
    EXPECT_FALSE(Meshes::ImportFBX("empty.fbx", Write("empty.fbx", fbxb::Binary({})), m_db)); // no mesh
    EXPECT_FALSE(Meshes::ImportFBX("bad.fbx", Write("bad.fbx", fbxb::Text("A: ,\n")), m_db));

    auto manager = std::make_shared<MeshManager>();
    manager->InjectDB(m_db);
    const SB::Path upper = m_dir.Path() / "Box.FBX";
    Write("Box.FBX", FbxSceneOf({FbxMeshSpec{2, false, {}}}));
    EXPECT_TRUE(manager->ImportMeshes({upper}));
    Meshes::StoredMesh stored;
    ASSERT_TRUE(StoredMesh("Box.FBX", stored));
    EXPECT_EQ(stored.VertexCount(), 12u);
}

TEST_F(FbxMeshImport, DamagedScenesGiveConsistentMeshesOrNone)
{
    // Flipped bytes across a textured two-mesh file: whatever loads gives
    // corners inside the positions, and texture coordinates and slots for
    // every vertex or for none.
    const fbxb::Bytes good = FbxSceneOf({FbxMeshSpec{2, true, {{}, {}}}, FbxMeshSpec{1, true, {{}}}});
    std::filesystem::create_directories(m_dir.Path() / "extract");
    int loaded = 0;
    const size_t step = std::max<size_t>(1, good.size() / 150);
    for (size_t p = 0; p < good.size(); p += step) {
        for (uint8_t mask : {uint8_t(0xff), uint8_t(0x04)}) {
            fbxb::Bytes bytes = good;
            bytes[p] ^= mask;
            fbxt::ScenePtr scene = fbxt::Load(bytes);
            if (!scene) {
                continue;
            }
            ++loaded;
            Meshes::ImportedMesh mesh;
            std::vector<std::string> images;
            int count = 0;
            Meshes::CollectFBXMesh(*scene, m_dir.Path() / "extract", mesh, images, count);
            for (uint32_t index : mesh.indices) {
                ASSERT_LT(index, mesh.positions.size()) << p;
            }
            EXPECT_TRUE(mesh.uvs.empty() || mesh.uvs.size() == mesh.positions.size()) << p;
            EXPECT_EQ(mesh.uvs.size(), mesh.vertexBytes.size()) << p;
            EXPECT_LE(images.size(), static_cast<size_t>(count)) << p;
        }
    }
    EXPECT_GT(loaded, 0);
}

TEST_F(FbxMeshImport, DebianSampleModelsAreStored)
{
    // Real files of Debian's assimp-testmodels, where it is installed: a
    // binary box whose UV layer has no data, the binary spider of 19 meshes
    // with deflated arrays and textures outside the file, and a text scene
    // of four cubes. Each stores one mesh of every triangle the reader gives,
    // with the positions of the file.
    struct Case {
        const char* file;
        size_t vertices;
        glm::vec3 low;
        glm::vec3 high;
    };
    const Case cases[] = {
        {"FBX/box.fbx", 36, glm::vec3(-100), glm::vec3(100)},
        {"FBX/spider.fbx", 4104, glm::vec3(-92.6552f, -42.2338f, -106.691f), glm::vec3(57.9362f, 37.504f, 86.6912f)},
        {"FBX/cubes_with_names.fbx", 1260, glm::vec3(-0.714658f), glm::vec3(0.714658f)},
    };
    const int foldersBefore = ImportFolders();
    int found = 0;
    for (const Case& c : cases) {
        const std::filesystem::path path = fbxt::FindSample(c.file);
        if (path.empty()) {
            continue;
        }
        ++found;
        SCOPED_TRACE(c.file);
        const std::string name = path.filename().string();
        ASSERT_TRUE(Meshes::ImportFBX(name, path.string(), m_db));
        Meshes::StoredMesh stored;
        ASSERT_TRUE(StoredMesh(name, stored));
        ASSERT_EQ(stored.VertexCount(), c.vertices);
        EXPECT_EQ(stored.indices.size(), c.vertices);
        glm::vec3 low(std::numeric_limits<float>::max());
        glm::vec3 high(std::numeric_limits<float>::lowest());
        for (size_t v = 0; v < stored.VertexCount(); ++v) {
            glm::vec3 p;
            std::memcpy(&p.x, &stored.vertexWords[v * static_cast<size_t>(stored.wordsPerVertex)], 3 * sizeof(float));
            low = glm::min(low, p);
            high = glm::max(high, p);
        }
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(low[k], c.low[k], 1e-3f * (1 + std::abs(c.low[k])));
            EXPECT_NEAR(high[k], c.high[k], 1e-3f * (1 + std::abs(c.high[k])));
        }
    }
    EXPECT_EQ(ImportFolders(), foldersBefore);
    if (found == 0) {
        GTEST_SKIP() << "assimp-testmodels is not installed";
    }
}

TEST_F(FbxMeshImport, BlenderFilesAreStoredWithTheirTextures)
{
    // Files written by Blender's exporter (tests/openfbx/blender). Each cube
    // reads as 36 vertices, one per triangle corner; the vertices of a mesh
    // carry the slot of the last of its (at most four) materials, and the
    // stack holds one slice per handled material, in file order. Meshes with
    // UV set 0 and no material at all keep their texture coordinates, with
    // slot 0 and no stack.
    struct Colour {
        uint8_t r, g, b;
    };
    struct Case {
        const char* file;
        size_t meshes;
        int words;                  // per stored vertex: 6 with texture coordinates
        std::vector<uint8_t> slots; // per mesh; empty: no material stack
        std::vector<Colour> slices; // the colour of each slice
        const char* message;        // logged, or empty
    };
    const Colour red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, yellow{255, 255, 0};
    const std::vector<Case> cases = {
        {"cube_textured.fbx", 1, 6, {0}, {red}, ""},
        {"two_meshes.fbx", 2, 6, {1, 2}, {red, green, blue}, ""},
        {"six_materials.fbx", 1, 6, {3}, {red, green, blue, yellow}, ""},
        {"mixed_uvs.fbx", 3, 4, {}, {}, "Image files not found, aborting"},
        {"skinned.fbx", 1, 6, {}, {}, "Image files not found, aborting"},
        {"animated.fbx", 1, 6, {}, {}, "Image files not found, aborting"},
    };
    const int foldersBefore = ImportFolders();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::filesystem::path path = std::filesystem::path(OPENFBX_FIXTURE_DIR) / c.file;
        LumivoxTest::LogCapture log;
        ASSERT_TRUE(Meshes::ImportFBX(c.file, path.string(), m_db));
        if (*c.message) {
            EXPECT_TRUE(log.Contains(c.message)) << log.Text();
        }
        Meshes::StoredMesh stored;
        ASSERT_TRUE(StoredMesh(c.file, stored));
        ASSERT_EQ(stored.VertexCount(), c.meshes * 36);
        // Whole triangles, the second mesh's indices after the first's.
        ASSERT_EQ(stored.indices.size(), stored.VertexCount());
        for (size_t i = 0; i < stored.indices.size(); ++i) {
            EXPECT_EQ(stored.indices[i], i);
        }
        ASSERT_EQ(stored.wordsPerVertex, c.words);
        ProjectIO::MeshMaterialRecord record;
        if (c.slots.empty()) {
            EXPECT_FALSE(StoredMaterial(c.file, record));
            continue;
        }
        for (size_t m = 0; m < c.slots.size(); ++m) {
            for (size_t v = 36 * m; v < 36 * (m + 1); ++v) {
                ASSERT_EQ(stored.vertexWords[v * 6 + 3] >> 24, c.slots[m]) << v;
            }
        }
        ASSERT_TRUE(StoredMaterial(c.file, record));
        ASSERT_EQ(record.depth, static_cast<int>(c.slices.size()));
        ASSERT_EQ(record.width, 4);
        ASSERT_EQ(record.height, 4);
        ASSERT_TRUE(record.dataType == Raster::RGB8 || record.dataType == Raster::RGBA8) << record.dataType;
        const size_t channels = record.dataType == Raster::RGB8 ? 3 : 4;
        std::string pixels;
        ASSERT_TRUE(ProjectIO::UnpackTextureBlock(record.texture, pixels));
        ASSERT_EQ(pixels.size(), 4 * 4 * channels * c.slices.size());
        for (size_t s = 0; s < c.slices.size(); ++s) {
            // Every pixel of a slice has the colour of its image.
            for (size_t p = 0; p < 16; ++p) {
                const size_t at = (s * 16 + p) * channels;
                EXPECT_EQ(uint8_t(pixels[at]), c.slices[s].r) << s;
                EXPECT_EQ(uint8_t(pixels[at + 1]), c.slices[s].g) << s;
                EXPECT_EQ(uint8_t(pixels[at + 2]), c.slices[s].b) << s;
            }
        }
    }
    EXPECT_EQ(ImportFolders(), foldersBefore);
}
