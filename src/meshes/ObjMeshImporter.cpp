#include "meshes/ObjMeshImporter.h"

#include "meshes/MaterialTextures.h"
#include "meshes/MeshStorage.h"

#include "foundation/FileHandle.h"
#include "foundation/Log.h"

#include <tiny_obj_loader.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <utility>

namespace Meshes {

namespace {

uint8_t ColourByte(float value)
{
    float scaled = std::round(std::clamp(value, 0.0f, 1.0f) * 255.0f);
    return static_cast<uint8_t>(scaled);
}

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
    const SB::Path parent = SB::PathFromUtf8(fullPath).parent_path();
    const std::string folder = parent.empty() ? std::string() : SB::PathToUtf8(parent) + "/";
    // Colours only when the file gives them; the white fallback would hide
    // that it did not.
    bool read = tinyobj::LoadObj(&attrib, &shapes, &materials, &warning, &readerError, fullPath.c_str(),
                                 folder.c_str(), true, false);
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
            const SB::Path image = SB::PathFromUtf8(folder + name);
            if (name.empty() || !std::filesystem::is_regular_file(image, missing)) {
                materialImages->emplace_back();
                continue;
            }
            Print(LOG_INFO, "Image file %s found", name.c_str());
            materialImages->push_back(SB::PathToUtf8(image.lexically_normal()));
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

bool ImportOBJ(const std::string& meshName, const std::string& fullPath, ProjectIO::DBAccessor& db)
{
    ImportedMesh mesh;
    std::string error;
    std::vector<std::string> materialImages;
    if (!ReadOBJ(fullPath, mesh, error, &materialImages)) {
        Print(LOG_WARNING, "Error reading OBJ file: %s ; %s", meshName.c_str(), error.c_str());
        VXLOG_LOCATION();
        return false;
    }
    if (!WriteImportedToProject(db, meshName, mesh))
        return false;
    // Missing images leave blank slices; a mesh without any is stored
    // without material textures.
    if (!materialImages.empty())
        SaveMaterialTextures(meshName, materialImages, db);
    return true;
}

} // namespace Meshes
