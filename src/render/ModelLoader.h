// SB::ModelLoader: reads a ".bdae" model file into a tree of SB::SceneNode
// under a root named "root". Every node that instances a geometry gets one
// SB::RenderProxy per mesh of that geometry, sharing the SB::Mesh with every
// other node that instances it, and a material of its own made by the
// material factory from the effect bound to the mesh.
//
// The file (little-endian, int32 counts, strings as an int32 byte count and
// the bytes) holds, in order: a string table, an effect table, a material
// table (material id to effect id), a geometry table of ready-to-upload
// meshes with their material symbols, and a COLLADA-like XML scene text that
// places geometries in a node hierarchy. SB::ModelWriter writes it.
//
// Every count and size is checked against the bytes left before anything is
// allocated or read. A file that cannot be opened, or whose tables are cut
// short or inconsistent, is reported in the log with its name; Load then
// stops and returns the root built so far (a root without children, as the
// scene comes last).
//
// Use: construct, SetMaterialFactory, Load, UploadMeshes(true) on the
// returned root, destroy the loader. The tables accumulate over several
// loads, later entries replacing earlier ones with the same key.
//
// Ownership: Load returns a root the caller owns; meshes are shared by the
// loader's tables and the proxies, materials belong to the proxies. The
// factory is not owned.
//
// Thread safety: none; used on the thread that owns the GL context (the
// factory loads textures).
#pragma once

#include "render/MaterialFactoryInterface.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pugi {
class xml_node;
}

namespace SB {

class Mesh;
class SceneNode;

class ModelLoader {
public:
    struct MeshEntry {
        std::shared_ptr<Mesh> mesh;
        std::string symbol; // the material symbol the scene binds
    };

    ModelLoader();
    ~ModelLoader();
    ModelLoader(const ModelLoader&) = delete;
    ModelLoader& operator=(const ModelLoader&) = delete;

    void SetMaterialFactory(IMaterialFactory* factory) { m_materialFactory = factory; }

    // `path` is a resource path (mounted archive first, then the search
    // paths). Never null: a file that cannot be read gives a root without
    // children. meshFlag goes to every node and, through the effects, to the
    // factory. The meshes are not uploaded yet.
    std::unique_ptr<SceneNode> Load(const std::string& path, bool meshFlag);

    // One number of a number list: blanks skipped, optional sign, digits,
    // optional fraction and exponent. Text that is not a number reads as 0
    // and leaves the cursor on it; the cursor stops after a number read.
    static float ParseFloat(const char*& cursor);

    const std::map<std::string, std::vector<MeshEntry>>& GetGeometries() const { return m_geometries; }
    const std::map<std::string, EffectRecord>& GetEffects() const { return m_effects; }
    const std::map<std::string, std::string>& GetStrings() const { return m_strings; }
    const std::map<std::string, std::string>& GetMaterials() const { return m_materials; }

private:
    class Reader;

    bool ReadStringTable(Reader& reader);
    bool ReadEffectTable(Reader& reader);
    bool ReadMaterialTable(Reader& reader);
    bool ReadGeometryTable(Reader& reader);
    std::shared_ptr<Mesh> ReadMesh(Reader& reader);
    bool ReadChannel(Reader& reader, EffectChannel& channel);

    void ReadVisualScene(const pugi::xml_node& element, SceneNode& root);
    void ReadNode(const pugi::xml_node& element, SceneNode& parent, SceneNode& root);

    std::map<std::string, std::vector<MeshEntry>> m_geometries;
    std::map<std::string, EffectRecord> m_effects;
    std::map<std::string, std::string> m_strings;
    std::map<std::string, std::string> m_materials; // material id to effect id
    IMaterialFactory* m_materialFactory = nullptr;
};

} // namespace SB
