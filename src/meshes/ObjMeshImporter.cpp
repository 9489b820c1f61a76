#include "meshes/ObjMeshImporter.h"

#include "meshes/MaterialTextures.h"
#include "meshes/MeshStorage.h"

#include "foundation/FileHandle.h"
#include "foundation/Log.h"

#include <tiny_obj_loader.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>
#include <utility>

namespace Meshes {

namespace {

uint8_t ColourByte(float value)
{
    float scaled = std::round(std::clamp(value, 0.0f, 1.0f) * 255.0f);
    return static_cast<uint8_t>(scaled);
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The next word of `line` from `at` on, moving `at` past it; empty at the end.
std::string_view NextWord(std::string_view line, size_t& at)
{
    while (at < line.size() && IsSpace(line[at]))
        ++at;
    const size_t begin = at;
    while (at < line.size() && !IsSpace(line[at]))
        ++at;
    return line.substr(begin, at - begin);
}

// A word of the file as a reason shows it: a line may be megabytes long.
std::string Shown(std::string_view word)
{
    constexpr size_t kShown = 40;
    return word.size() <= kShown ? std::string(word) : std::string(word.substr(0, kShown)) + "...";
}

// A vertex coordinate the reader will take: refused when it reads as a
// number that is not finite or lies beyond kMaxMeshCoordinate. Words that
// are no number at all are left to the reader (it takes them as 0).
bool CheckCoordinate(std::string_view word, size_t lineNumber, std::string& error)
{
    const char* begin = word.data();
    const char* end = word.data() + word.size();
    if (begin != end && *begin == '+')
        ++begin;
    double value = 0.0;
    const auto [stop, result] = std::from_chars(begin, end, value, std::chars_format::general);
    if (stop == begin)
        return true;
    if (result == std::errc::result_out_of_range) {
        // Told apart as the C library reads them: an underflow comes out
        // near 0 and is harmless, an overflow as infinity.
        value = std::strtod(std::string(begin, stop).c_str(), nullptr);
    }
    if (IsUsableCoordinate(value))
        return true;
    error = "line " + std::to_string(lineNumber) + ": the vertex coordinate " + Shown(word) +
            " is not a finite number within +-1e30";
    return false;
}

// One corner of a face ("v", "v/t", "v//n", "v/t/n"): every number in it is
// read in 64 bits and must fit the reader's int, which would otherwise wrap
// (4294967297 became vertex 1).
bool CheckCorner(std::string_view corner, size_t lineNumber, std::string& error)
{
    size_t at = 0;
    while (at <= corner.size()) {
        size_t slash = corner.find('/', at);
        if (slash == std::string_view::npos)
            slash = corner.size();
        const std::string_view part = corner.substr(at, slash - at);
        const char* begin = part.data();
        const char* end = part.data() + part.size();
        if (begin != end && *begin == '+')
            ++begin;
        int64_t value = 0;
        const auto [stop, result] = std::from_chars(begin, end, value);
        if (result == std::errc::result_out_of_range) {
            error = "line " + std::to_string(lineNumber) + ": the face index " + Shown(part) +
                    " does not fit in 64 bits";
            return false;
        }
        if (stop != begin && (value > INT_MAX || value < -static_cast<int64_t>(INT_MAX))) {
            error = "line " + std::to_string(lineNumber) + ": the face index " + std::to_string(value) +
                    " is beyond the " + std::to_string(INT_MAX) + " vertices a file may have";
            return false;
        }
        at = slash + 1;
    }
    return true;
}

// The numbers the reader would take unchecked: vertex positions and face
// indices, line by line. Lines are as long as the file makes them; nothing
// else is kept.
bool CheckObjNumbers(const std::string& fullPath, std::string& error)
{
    std::ifstream in(SB::PathFromUtf8(fullPath), std::ios::binary);
    if (!in) {
        error = "the file cannot be opened";
        return false;
    }
    std::string line;
    for (size_t lineNumber = 1; std::getline(in, line); ++lineNumber) {
        size_t at = 0;
        const std::string_view keyword = NextWord(line, at);
        if (keyword == "v") {
            for (int axis = 0; axis < 3; ++axis)
                if (!CheckCoordinate(NextWord(line, at), lineNumber, error))
                    return false;
        } else if (keyword == "f") {
            for (std::string_view corner = NextWord(line, at); !corner.empty(); corner = NextWord(line, at))
                if (!CheckCorner(corner, lineNumber, error))
                    return false;
        }
    }
    if (in.bad()) {
        error = "the file cannot be read";
        return false;
    }
    return true;
}

// Material libraries and images are read from the model's folder and below
// only: a model from elsewhere must not make the import open any other file
// ("mtllib ../../../../etc/passwd"). Links are followed before the test.
class ModelFolder {
public:
    explicit ModelFolder(const SB::Path& folder)
    {
        std::error_code error;
        m_folder = std::filesystem::weakly_canonical(folder.empty() ? SB::Path(".") : folder, error);
        if (error)
            m_folder.clear();
    }

    // The path of `name` (as written in the model) when it lies inside the
    // folder; empty otherwise.
    SB::Path Resolve(const std::string& name) const
    {
        if (m_folder.empty() || name.empty())
            return SB::Path();
        std::error_code error;
        const SB::Path resolved = std::filesystem::weakly_canonical(m_folder / SB::PathFromUtf8(name), error);
        if (error)
            return SB::Path();
        auto [inFolder, inResolved] = std::mismatch(m_folder.begin(), m_folder.end(), resolved.begin(), resolved.end());
        if (inFolder != m_folder.end() || inResolved == resolved.end())
            return SB::Path();
        return resolved;
    }

private:
    SB::Path m_folder;
};

// tinyobj's own reader opens any path the model names; this one only those
// inside the model's folder, and plain files only.
class ConfinedMaterialReader : public tinyobj::MaterialReader {
public:
    ConfinedMaterialReader(const ModelFolder& folder, const std::string& modelPath)
        : m_folder(folder), m_modelPath(modelPath)
    {
    }

    bool operator()(const std::string& name, std::vector<tinyobj::material_t>* materials,
                    std::map<std::string, int>* names, std::string* warning, std::string* error) override
    {
        const SB::Path path = m_folder.Resolve(name);
        if (path.empty()) {
            Print(LOG_WARNING, "%s: the material library \"%s\" is outside the model's folder and is skipped",
                  m_modelPath.c_str(), name.c_str());
            return false;
        }
        std::error_code missing;
        std::ifstream in;
        if (std::filesystem::is_regular_file(path, missing))
            in.open(path, std::ios::binary);
        if (!in) {
            if (warning)
                *warning += "the material library \"" + name + "\" cannot be opened\n";
            return false;
        }
        tinyobj::LoadMtl(names, materials, &in, warning, error);
        return true;
    }

private:
    const ModelFolder& m_folder;
    std::string m_modelPath;
};

} // namespace

bool ReadOBJ(const std::string& fullPath, ImportedMesh& mesh, std::string& error,
             std::vector<std::string>* materialImages)
{
    if (materialImages)
        materialImages->clear();
    mesh = ImportedMesh();
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warning, readerError;
    if (!CheckObjNumbers(fullPath, error))
        return false;
    const ModelFolder folder(SB::PathFromUtf8(fullPath).parent_path());
    ConfinedMaterialReader materialReader(folder, fullPath);
    std::ifstream in(SB::PathFromUtf8(fullPath), std::ios::binary);
    if (!in) {
        error = "the file cannot be opened";
        return false;
    }
    // Colours only when the file gives them; the white fallback would hide
    // that it did not.
    bool read = tinyobj::LoadObj(&attrib, &shapes, &materials, &warning, &readerError, &in, &materialReader, true,
                                 false);
    if (!warning.empty())
        Print(LOG_WARNING, "%s: %s", fullPath.c_str(), warning.c_str());
    if (!read) {
        error = readerError.empty() ? "the file cannot be read" : readerError;
        return false;
    }

    const size_t vertexCount = attrib.vertices.size() / 3;
    const size_t uvCount = attrib.texcoords.size() / 2;
    size_t indexCount = 0;
    bool everyIndexHasUv = true;
    for (const tinyobj::shape_t& shape : shapes) {
        indexCount += shape.mesh.indices.size();
        for (const tinyobj::index_t& index : shape.mesh.indices) {
            if (index.vertex_index < 0 || static_cast<size_t>(index.vertex_index) >= vertexCount) {
                error = "a face refers to vertex " + std::to_string(index.vertex_index + 1) + " but the file has " +
                        std::to_string(vertexCount);
                return false;
            }
            if (index.texcoord_index < 0 || static_cast<size_t>(index.texcoord_index) >= uvCount)
                everyIndexHasUv = false;
        }
    }
    if (indexCount < 3) {
        error = "the file holds no triangles";
        return false;
    }

    const bool hasUvs = everyIndexHasUv;
    const bool hasColours = attrib.colors.size() == attrib.vertices.size();
    const bool materialSlots = materials.size() > 1;
    if (hasUvs)
        Print(LOG_INFO, "Texture mapping found.");
    Print(LOG_INFO, "Has %d materials.", static_cast<int>(materials.size()));
    if (materialImages) {
        // One entry per material, empty where it names no image or the image
        // is not there. Libraries written on Windows separate folders with
        // backslashes.
        materialImages->clear();
        for (const tinyobj::material_t& material : materials) {
            std::string name = material.diffuse_texname;
            std::replace(name.begin(), name.end(), '\\', '/');
            std::error_code missing;
            const SB::Path image = folder.Resolve(name);
            if (!name.empty() && image.empty())
                Print(LOG_WARNING, "%s: the image \"%s\" of material \"%s\" is outside the model's folder and is skipped",
                      fullPath.c_str(), name.c_str(), material.name.c_str());
            if (image.empty() || !std::filesystem::is_regular_file(image, missing)) {
                materialImages->emplace_back();
                continue;
            }
            Print(LOG_INFO, "Image file %s found", name.c_str());
            materialImages->push_back(SB::PathToUtf8(image));
        }
    }

    for (const tinyobj::shape_t& shape : shapes) {
        // Each shape gets its own vertices: one per distinct (position,
        // texture coordinate) it uses, in file order of the position.
        std::map<std::pair<int, int>, uint32_t> local;
        for (const tinyobj::index_t& index : shape.mesh.indices)
            local.emplace(std::make_pair(index.vertex_index, hasUvs ? index.texcoord_index : -1), 0);
        for (auto& [key, number] : local) {
            number = static_cast<uint32_t>(mesh.positions.size());
            const size_t v = static_cast<size_t>(key.first);
            mesh.positions.emplace_back(attrib.vertices[3 * v], attrib.vertices[3 * v + 1], attrib.vertices[3 * v + 2]);
            if (hasColours)
                for (int c = 0; c < 3; ++c)
                    mesh.colours.push_back(ColourByte(attrib.colors[3 * v + static_cast<size_t>(c)]));
            if (hasUvs) {
                const size_t t = static_cast<size_t>(key.second);
                mesh.uvs.emplace_back(attrib.texcoords[2 * t], attrib.texcoords[2 * t + 1]);
            }
        }
        if (materialSlots)
            mesh.vertexBytes.resize(mesh.positions.size(), 0);

        const auto& indices = shape.mesh.indices;
        for (size_t k = 0; k + 2 < indices.size(); k += 3) {
            const size_t face = k / 3;
            const int materialId = face < shape.mesh.material_ids.size() ? shape.mesh.material_ids[face] : -1;
            for (size_t j = 0; j < 3; ++j) {
                const tinyobj::index_t& index = indices[k + j];
                const uint32_t global = local.at({index.vertex_index, hasUvs ? index.texcoord_index : -1});
                mesh.indices.push_back(global);
                if (materialSlots)
                    mesh.vertexBytes[global] = static_cast<uint8_t>(materialId < 0 ? 255 : (materialId & 0xFF));
            }
        }
    }
    return true;
}

bool ImportOBJ(const std::string& meshName, const std::string& fullPath, ProjectIO::DBAccessor& db,
               std::string* reason)
{
    ImportedMesh mesh;
    std::string error;
    std::vector<std::string> materialImages;
    if (!ReadOBJ(fullPath, mesh, error, &materialImages)) {
        Print(LOG_WARNING, "Error reading OBJ file: %s ; %s", meshName.c_str(), error.c_str());
        VXLOG_LOCATION();
        if (reason)
            *reason = error;
        return false;
    }
    if (!WriteImportedToProject(db, meshName, mesh)) {
        if (reason)
            *reason = "the mesh cannot be stored in the project";
        return false;
    }
    // Missing images leave blank slices; a mesh without any is stored
    // without material textures.
    if (!materialImages.empty())
        SaveMaterialTextures(meshName, materialImages, db);
    return true;
}

} // namespace Meshes
