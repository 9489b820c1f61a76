/*
 * Gathers strings, effects, materials, geometries and a scene text in memory and serialises them
 * into one byte string. The adding methods append to separate vectors, so calls for different
 * tables may come in any order. ToBytes then walks the tables in a fixed sequence, each opened by
 * its entry count, and leaves the writer unchanged, so it can be called again after more
 * additions. WriteFile hands the same bytes to the safe-save helper, while the two static makers
 * build values to pass to AddGeometry and AddEffect.
 */
#include "render/ModelWriter.h"

#include "foundation/Log.h"
#include "foundation/SafeSave.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace SB {

namespace {

// The format is little-endian, as is every platform the engine runs on.
template <typename T>
void Put(std::string& out, const T& value)
{
    // Copies the value's raw bytes, so T must be trivially copyable. A struct with padding would
    // put that padding into the file, which is why records are written field by field.
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

void PutString(std::string& out, const std::string& value)
{
    // The prefix counts bytes and no terminator follows: "abc" takes 4 + 3 = 7 bytes, an empty
    // string just the four prefix bytes.
    Put<int32_t>(out, static_cast<int32_t>(value.size()));
    out += value;
}

template <typename T>
void PutAt(std::vector<uint8_t>& out, size_t offset, const T& value)
{
    // The vector is not grown here, so it must already hold offset + sizeof(T) bytes. The copy
    // also works at offsets that are not aligned for T.
    std::memcpy(out.data() + offset, &value, sizeof(T));
}

int8_t NormalComponent(float value)
{
    // Clamping first keeps the result within -127 to 127, which fits the cast. For example 0.5
    // becomes 63.5 and rounds away from zero to 64.
    return static_cast<int8_t>(std::lround(std::clamp(value, -1.0f, 1.0f) * 127.0f));
}

} // namespace

void ModelWriter::AddString(const std::string& key, const std::string& value)
{
    m_strings.emplace_back(key, value);
}

void ModelWriter::AddEffect(const std::string& id, const EffectRecord& effect)
{
    m_effects.emplace_back(id, effect);
}

void ModelWriter::AddMaterial(const std::string& materialId, const std::string& effectId)
{
    m_materials.emplace_back(materialId, effectId);
}

void ModelWriter::AddGeometry(const std::string& id, std::vector<MeshData> meshes)
{
    m_geometries.emplace_back(id, std::move(meshes));
}

std::string ModelWriter::ToBytes() const
{
    std::string out;
    Put<int32_t>(out, static_cast<int32_t>(m_strings.size()));
    for (const auto& [key, value] : m_strings) {
        PutString(out, key);
        PutString(out, value);
    }

    Put<int32_t>(out, static_cast<int32_t>(m_effects.size()));
    for (const auto& [id, effect] : m_effects) {
        PutString(out, id);
        // No channel count is written, so a reader must assume the same number of channels per
        // effect.
        for (const EffectChannel& channel : effect.channels) {
            // The width written follows each field's declared type, so changing a type in
            // EffectChannel changes the file layout.
            Put(out, channel.color.r);
            Put(out, channel.color.g);
            Put(out, channel.color.b);
            Put(out, channel.color.a);
            Put(out, channel.value);
            PutString(out, channel.texture);
            Put(out, channel.kind);
        }
        Put(out, effect.reserved);
    }

    Put<int32_t>(out, static_cast<int32_t>(m_materials.size()));
    for (const auto& [material, effect] : m_materials) {
        PutString(out, material);
        PutString(out, effect);
    }

    Put<int32_t>(out, static_cast<int32_t>(m_geometries.size()));
    for (const auto& [id, meshes] : m_geometries) {
        PutString(out, id);
        Put<int32_t>(out, static_cast<int32_t>(meshes.size()));
        for (const MeshData& mesh : meshes) {
            const int32_t indexCount = static_cast<int32_t>(mesh.indices.size());
            // Nine 32-bit values, 36 bytes, whose order is the format. The index count comes from
            // the vector and sits between vertex count and stride.
            for (const int32_t field : {mesh.positionOffset, mesh.alphaOffset, mesh.colorOffset, mesh.normalOffset,
                                        mesh.uvOffset, mesh.uv2Offset, mesh.vertexCount, indexCount,
                                        mesh.vertexStride})
                Put(out, field);
            // The loader picks the index width from the count alone.
            for (const uint32_t index : mesh.indices) {
                // The count of indices decides, not their values: 65,535 indices take 131,070
                // bytes and 65,536 take 262,144.
                if (indexCount <= 65535)
                    Put(out, static_cast<uint16_t>(index));
                else
                    Put(out, static_cast<int32_t>(index));
            }
            // No byte length precedes the vertices, so the array must be exactly vertexCount *
            // vertexStride bytes or everything after it is misread.
            out.append(reinterpret_cast<const char*>(mesh.vertices.data()), mesh.vertices.size());
            PutString(out, mesh.symbol);
        }
    }

    PutString(out, m_scene);
    return out;
}

bool ModelWriter::WriteFile(const std::filesystem::path& path) const
{
    // Written beside its name and moved there when complete.
    std::string reason;
    if (!SB::WriteWholeFileSafely(path, ToBytes(), reason)) {
        VXLOG_ERROR("Model file '%s' could not be written (%s)", path.string().c_str(), reason.c_str());
        return false;
    }
    return true;
}

ModelWriter::MeshData ModelWriter::MakeMesh(const std::vector<glm::vec3>& positions,
                                            const std::vector<glm::vec3>& normals, const std::vector<glm::vec2>& uvs,
                                            std::vector<uint32_t> indices, std::string symbol)
{
    MeshData mesh;
    // Offsets not set here keep -1, so alpha, colour and second uv are marked absent, as is uv
    // when `uvs` is empty.
    mesh.positionOffset = 0;
    mesh.normalOffset = 12;
    mesh.vertexStride = 16;
    if (!uvs.empty()) {
        mesh.uvOffset = 16;
        mesh.vertexStride = 24;
    }
    mesh.vertexCount = static_cast<int32_t>(positions.size());
    // Zero filling gives the pad byte at offset 15 a fixed value, as nothing below writes it.
    // Three positions with uvs make 3 * 24 = 72 bytes.
    mesh.vertices.assign(positions.size() * static_cast<size_t>(mesh.vertexStride), 0);
    for (size_t i = 0; i < positions.size(); ++i) {
        const size_t base = i * static_cast<size_t>(mesh.vertexStride);
        PutAt(mesh.vertices, base, positions[i]);
        // The positions alone set the vertex count: a missing normal becomes zero and surplus ones
        // are ignored.
        const glm::vec3 normal = i < normals.size() ? normals[i] : glm::vec3(0.0f);
        PutAt(mesh.vertices, base + 12, NormalComponent(normal.x));
        PutAt(mesh.vertices, base + 13, NormalComponent(normal.y));
        PutAt(mesh.vertices, base + 14, NormalComponent(normal.z));
        if (!uvs.empty())
            PutAt(mesh.vertices, base + 16, i < uvs.size() ? uvs[i] : glm::vec2(0.0f));
    }
    mesh.indices = std::move(indices);
    mesh.symbol = std::move(symbol);
    return mesh;
}

EffectRecord ModelWriter::MakeColorEffect(float r, float g, float b, float a)
{
    EffectRecord effect;
    effect.channels[2].kind = 1;
    effect.channels[2].color = glm::vec4(r, g, b, a);
    return effect;
}

} // namespace SB
