/*
 * Turns an FBX file into one stored mesh. ImportFBX reads the file into memory, has the reader
 * triangulate it and checks the positions before CollectFBXMesh joins the geometries and writes
 * their embedded images to a temporary folder. The mesh is stored first and its textures after it,
 * from those files, so the folder has to live until the end. A bad position refuses the whole
 * import, while a texture problem only costs the mesh its texture coordinates and slots.
 */
#include "meshes/FbxMeshImporter.h"

#include "meshes/MaterialTextures.h"
#include "meshes/MeshStorage.h"

#include "openfbx/Ofbx.h"

#include "foundation/FileSystem.h"
#include "foundation/Log.h"

#include <stdlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

namespace Meshes {

namespace {

// Materials of a mesh beyond this count are passed over without a message.
constexpr int kMaxMaterialsPerMesh = 4;

struct SceneDeleter {
    // The scene is released through its own destroy(), so a plain unique_ptr with delete would not
    // do.
    void operator()(ofbx::Scene* scene) const { scene->destroy(); }
};

// The texture's file name without its folders (either separator), at most
// 1023 characters.
std::string BareTextureName(const ofbx::Texture& texture)
{
    ofbx::DataView view = texture.relative_file_name();
    if (view.empty()) {
        view = texture.file_name();
    }
    std::string name(reinterpret_cast<const char*>(view.begin), std::min<size_t>(view.size(), 1023));
    // Both separators count, whatever the platform: "a\b/c.png" gives "c.png". A name that ends in
    // a separator comes out empty, which the caller has to handle.
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) {
        name.erase(0, slash + 1);
    }
    return name;
}

// A folder of its own under the engine's temporary location; removed with
// everything in it when the import ends.
class ExtractFolder {
public:
    ExtractFolder()
    {
        const std::filesystem::path parent = SB::FileSystem::GetAbsolutePath("", SB::Location::Temp);
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        std::string pattern = (parent / "fbx-import-XXXXXX").string();
        // mkdtemp writes the unique name over the X's in place, so the pattern must be a writable
        // string. If it fails, m_path stays empty: the destructor then removes nothing and
        // CollectFBXMesh goes on without textures.
        if (mkdtemp(pattern.data())) {
            m_path = pattern;
        }
    }
    ~ExtractFolder()
    {
        if (!m_path.empty()) {
            // The error_code overload reports a failed removal without throwing, which a
            // destructor must not do.
            std::error_code error;
            std::filesystem::remove_all(m_path, error);
        }
    }
    // A copy would remove the folder while the other object still uses it.
    ExtractFolder(const ExtractFolder&) = delete;
    ExtractFolder& operator=(const ExtractFolder&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Positions the stored form can hold: none NaN, infinite or beyond
// kMaxMeshCoordinate. The geometry is named by its object name and place.
bool CheckFBXPositions(const ofbx::Scene& scene, std::string& error)
{
    for (int g = 0; g < scene.mesh_count(); ++g) {
        const ofbx::Geometry* geometry = scene.mesh(g)->geometry();
        if (!geometry) {
            continue;
        }
        const ofbx::Vec3* positions = geometry->vertices();
        for (int v = 0; v < geometry->vertex_count(); ++v) {
            // The test is made on the reader's doubles, before CollectFBXMesh narrows them to
            // float.
            for (const double value : {positions[v].x, positions[v].y, positions[v].z}) {
                if (!IsUsableCoordinate(value)) {
                    error = "vertex " + std::to_string(v) + " of the geometry \"" + std::string(geometry->m_name) +
                            "\" (mesh " + std::to_string(g) + "): " + CoordinateProblem(value);
                    return false;
                }
            }
        }
    }
    return true;
}

} // namespace

void CollectFBXMesh(const ofbx::Scene& scene, const std::filesystem::path& extractFolder, ImportedMesh& mesh,
                    std::vector<std::string>& images, int& materialCount)
{
    mesh = ImportedMesh();
    images.clear();
    materialCount = 0;

    // A first pass sums the sizes, so that the arrays are allocated once and the second pass can
    // write by offset.
    size_t vertexCount = 0;
    size_t indexCount = 0;
    size_t uvVertices = 0;
    for (int g = 0; g < scene.mesh_count(); ++g) {
        const ofbx::Geometry* geometry = scene.mesh(g)->geometry();
        if (!geometry) {
            continue;
        }
        vertexCount += static_cast<size_t>(geometry->vertex_count());
        indexCount += static_cast<size_t>(geometry->index_count());
        if (geometry->uvs(0)) {
            uvVertices += static_cast<size_t>(geometry->vertex_count());
        }
    }
    // Texturing is all or nothing: with meshes of 100 and 50 vertices and UVs on the first alone,
    // 100 differs from 150 and the result has none. Equality also means that the uvs pointer read
    // below is set for every geometry with vertices.
    bool hasMaterial = vertexCount > 0 && uvVertices == vertexCount;
    if (hasMaterial) {
        Print(LOG_INFO, "Mesh materials found.");
        mesh.vertexBytes.assign(vertexCount, 0);
        mesh.uvs.resize(vertexCount);
    }
    mesh.positions.resize(vertexCount);
    mesh.indices.resize(indexCount);

    // The 8-bit counter of the material slots, as stored per vertex.
    uint8_t counter = 0;
    size_t vertexOffset = 0;
    size_t indexOffset = 0;
    for (int g = 0; g < scene.mesh_count(); ++g) {
        const ofbx::Mesh& source = *scene.mesh(g);
        const ofbx::Geometry* geometry = source.geometry();
        if (!geometry) {
            continue;
        }
        const auto vertices = static_cast<size_t>(geometry->vertex_count());
        const auto indices = static_cast<size_t>(geometry->index_count());
        const int* faces = geometry->face_indices();
        for (size_t j = 0; j < indices; ++j) {
            const int t = faces[j];
            // FBX marks the last corner of a polygon by storing -(index) - 1, so 0, 1, -3 stands
            // for corners 0, 1, 2. Negating in 64 bits keeps the smallest int from overflowing.
            const auto corner = static_cast<uint32_t>(t >= 0 ? t : -(static_cast<int64_t>(t)) - 1);
            // Indices are local to their geometry; after 100 earlier vertices, local corner 2
            // becomes 102.
            mesh.indices[indexOffset + j] = static_cast<uint32_t>(vertexOffset) + corner;
        }
        const ofbx::Vec3* positions = geometry->vertices();
        const ofbx::Vec2* uvs = geometry->uvs(0);
        for (size_t v = 0; v < vertices; ++v) {
            mesh.positions[vertexOffset + v] = glm::vec3(static_cast<float>(positions[v].x),
                                                         static_cast<float>(positions[v].y),
                                                         static_cast<float>(positions[v].z));
            if (hasMaterial) {
                mesh.uvs[vertexOffset + v] = glm::vec2(static_cast<float>(uvs[v].x), static_cast<float>(uvs[v].y));
            }
        }
        const int materials = std::min(source.material_count(), kMaxMaterialsPerMesh);
        for (int k = 0; k < materials && hasMaterial; ++k) {
            std::fill(mesh.vertexBytes.begin() + static_cast<long>(vertexOffset),
                      mesh.vertexBytes.begin() + static_cast<long>(vertexOffset + vertices), counter);
            // Counted before the texture is checked, so a failure leaves the counter out of step
            // with `images`, and ImportFBX then stores no textures.
            ++counter;
            const ofbx::Texture* texture = source.material(k)->texture(ofbx::DIFFUSE);
            if (!texture) {
                Print(LOG_WARNING, "Texture image not embedded; Importing without textures.");
                hasMaterial = false;
                // Leaves the material loop only: the geometry of this mesh and of the later ones
                // is still collected, now without UVs.
                break;
            }
            const ofbx::DataView content = texture->embedded_data();
            if (content.size() < 4) {
                Print(LOG_WARNING, "Texture image corrupted (%d, %d); Importing without textures.", g, k);
                hasMaterial = false;
                break;
            }
            // Unique names keep the image's extension, which decides how it
            // is read; the folder is this import's alone.
            const std::string bare = BareTextureName(*texture);
            // The running number keeps equal names apart: a third image called wood.png becomes
            // 2_wood.png, so it cannot overwrite an earlier one.
            const std::filesystem::path path =
                extractFolder / (std::to_string(images.size()) + "_" + (bare.empty() ? "texture" : bare));
            std::ofstream out;
            // Without a folder the stream stays unopened, so writing image bytes to it fails and
            // the check after the write handles both cases.
            if (!extractFolder.empty()) {
                out.open(path, std::ios::binary);
            }
            if (out) {
                // The image begins after four leading bytes, which are left out of the file; the
                // size check above keeps this subtraction from wrapping.
                out.write(reinterpret_cast<const char*>(content.begin + 4), static_cast<std::streamsize>(content.size() - 4));
            }
            if (!out) {
                Print(LOG_WARNING, "Failed to extract texture image %s : %d; Importing without textures.", bare.c_str(),
                      static_cast<int>(counter));
                hasMaterial = false;
                break;
            }
            images.push_back(path.string());
            Print(LOG_INFO, "Texture image %d extracted to %s", static_cast<int>(counter), bare.c_str());
        }
        // Offsets advance by the same counts that sized the arrays, and geometries skipped there
        // are skipped here too, so the writes stay in bounds.
        indexOffset += indices;
        vertexOffset += vertices;
    }
    // Meshes handled before a texture failed have already filled these arrays, so both are emptied
    // to leave no partial texturing.
    if (!hasMaterial) {
        mesh.uvs.clear();
        mesh.vertexBytes.clear();
    }
    materialCount = counter;
}

bool ImportFBX(const std::string& meshName, const std::string& fullPath, ProjectIO::DBAccessor& db,
               std::string* reason)
{
    const auto refuse = [&](const std::string& why) {
        Print(LOG_WARNING, "Error reading FBX file: %s ; %s", meshName.c_str(), why.c_str());
        if (reason) {
            *reason = why;
        }
        return false;
    };
    std::vector<uint8_t> bytes;
    std::ifstream in(fullPath, std::ios::binary);
    if (in) {
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // An empty file passes this test and is left to the reader to judge.
    if (!in.is_open() || in.bad()) {
        return refuse("the file cannot be read");
    }
    // The reader takes the size as an int, so a larger file could not be passed on.
    if (bytes.size() > static_cast<size_t>(INT_MAX)) {
        return refuse("the file is larger than 2 GB");
    }
    in.close();
    // Triangulation makes the collected indices plain triples, whatever polygons the file holds.
    std::unique_ptr<ofbx::Scene, SceneDeleter> scene(ofbx::load(
        bytes.data(), static_cast<int>(bytes.size()), static_cast<uint64_t>(ofbx::LoadFlags::TRIANGULATE)));
    // Assigning a new vector gives up the file's memory, which clear() would keep as capacity,
    // before the mesh arrays are built.
    bytes = std::vector<uint8_t>();
    if (!scene) {
        std::string why = std::string("the file cannot be read as FBX: ") + ofbx::last_error();
        if (std::strcmp(ofbx::last_error(), ofbx::kArrayLimitMessage) == 0) {
            // Shifting by 20 turns bytes into whole megabytes: 268435456 becomes 256.
            why += " (" + std::to_string(ofbx::max_array_bytes() >> 20) + " MB)";
        }
        return refuse(why);
    }
    if (scene->mesh_count() == 0) {
        return refuse("the file holds no mesh");
    }
    std::string error;
    // Comes before the folder is made and anything is stored, so a refusal leaves nothing behind.
    if (!CheckFBXPositions(*scene, error)) {
        return refuse(error);
    }

    // Declared in this scope so that the image files last through SaveMaterialTextures and are
    // removed on either return.
    ExtractFolder folder;
    ImportedMesh mesh;
    std::vector<std::string> images;
    int materialCount = 0;
    CollectFBXMesh(*scene, folder.Path(), mesh, images, materialCount);
    // The mesh and the image files are copies, so the scene can go before the database write and
    // lower the peak memory.
    scene.reset();
    if (!WriteImportedToProject(db, meshName, mesh)) {
        if (reason) {
            *reason = "the mesh cannot be stored in the project";
        }
        return false;
    }
    // The counts differ after a failed texture, or once the 8-bit counter has wrapped: 256 images
    // meet a count of 0. An untextured mesh has 0 on both sides and passes an empty list.
    if (images.size() == static_cast<size_t>(materialCount)) {
        SaveMaterialTextures(meshName, images, db);
    }
    return true;
}

} // namespace Meshes
