// SB::ModelWriter: writes ".bdae" model files, the format SB::ModelLoader
// reads: a string table, an effect table, a material table, a geometry table
// of interleaved meshes and the XML scene text. The engine itself never
// writes models; the model generator and the tests do.
//
// Tables are written in the order entries were added, duplicates included
// (the loader keeps the later one). Index arrays are written as 16-bit
// values when a mesh has at most 65,535 indices and as 32-bit otherwise, as
// the loader expects.
//
// Ownership: a plain value holding copies of everything added.
// Thread safety: none; one writer per thread.
#pragma once

#include "render/MaterialFactoryInterface.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace SB {

class ModelWriter {
public:
    // One mesh record: attribute offsets in bytes from the start of a vertex
    // (-1 = absent), the interleaved vertex bytes and the indices.
    struct MeshData {
        int32_t positionOffset = -1;
        int32_t alphaOffset = -1;
        int32_t colorOffset = -1;
        int32_t normalOffset = -1;
        int32_t uvOffset = -1;
        int32_t uv2Offset = -1;
        int32_t vertexCount = 0;
        int32_t vertexStride = 0;
        std::vector<uint8_t> vertices; // vertexCount * vertexStride bytes
        std::vector<uint32_t> indices; // three per triangle
        std::string symbol;            // material symbol bound by the scene
    };

    void AddString(const std::string& key, const std::string& value);
    void AddEffect(const std::string& id, const EffectRecord& effect);
    void AddMaterial(const std::string& materialId, const std::string& effectId);
    void AddGeometry(const std::string& id, std::vector<MeshData> meshes);
    void SetScene(std::string xml) { m_scene = std::move(xml); }

    // The whole file.
    std::string ToBytes() const;
    // Writes ToBytes to a file on disk; false (logged) when it cannot.
    bool WriteFile(const std::filesystem::path& path) const;

    // A mesh of 16-byte vertices: position (3 floats) at 0, normal (3 signed
    // bytes scaled by 127, one pad byte) at 12, uv (2 floats) at 16 when
    // `uvs` is not empty (stride 24 then). `normals` and `uvs` are empty or
    // one per position.
    static MeshData MakeMesh(const std::vector<glm::vec3>& positions, const std::vector<glm::vec3>& normals,
                             const std::vector<glm::vec2>& uvs, std::vector<uint32_t> indices,
                             std::string symbol);
    // An effect whose channel 2 is a colour (kind 1) of these linear
    // components, which the material factory turns into a coloured material.
    static EffectRecord MakeColorEffect(float r, float g, float b, float a);

private:
    std::vector<std::pair<std::string, std::string>> m_strings;
    std::vector<std::pair<std::string, EffectRecord>> m_effects;
    std::vector<std::pair<std::string, std::string>> m_materials;
    std::vector<std::pair<std::string, std::vector<MeshData>>> m_geometries;
    std::string m_scene;
};

} // namespace SB
