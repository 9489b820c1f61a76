// Test support for scene graphs and model files: a material factory that
// records what it is asked for, and model files written into a temporary
// folder.
#pragma once

#include "render/Material.h"
#include "render/MaterialDefinition.h"
#include "render/MaterialFactoryInterface.h"
#include "render/ModelWriter.h"

#include "support/TempDir.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace LumivoxTest {

// Hands out a fresh material of one definition per request and remembers the
// effect and name of each. Without a program the definition makes materials
// that need no GL context.
class RecordingMaterialFactory : public SB::IMaterialFactory {
public:
    explicit RecordingMaterialFactory(SB::Shader* program = nullptr)
        : m_definition(MaterialDefinition::Create("Recorded", program))
    {
    }
    virtual ~RecordingMaterialFactory() = default;

    std::shared_ptr<SB::Material> CreateMaterial(const SB::EffectRecord& effect, const std::string& name) override
    {
        requests.push_back({effect, name});
        return m_definition->CreateMaterial(name);
    }

    struct Request {
        SB::EffectRecord effect;
        std::string name;
    };
    std::vector<Request> requests;

private:
    std::shared_ptr<MaterialDefinition> m_definition;
};

// Writes `bytes` as a file of the folder and returns its absolute path.
inline std::string WriteModelFile(const TempDir& folder, const std::string& name, const std::string& bytes)
{
    const auto path = folder / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

// A square of two triangles in the z = 0 plane from -half to half, with
// normals; `symbol` names its material slot.
inline SB::ModelWriter::MeshData SquareMesh(float half, const std::string& symbol)
{
    return SB::ModelWriter::MakeMesh({{-half, -half, 0}, {half, -half, 0}, {half, half, 0}, {-half, half, 0}},
                                     {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}}, {}, {0, 1, 2, 0, 2, 3}, symbol);
}

// The scene text wrapped around the nodes of one visual scene "main".
inline std::string SceneText(const std::string& nodes)
{
    return "<COLLADA><scene><instance_visual_scene url=\"#main\"/></scene><library_visual_scenes>"
           "<visual_scene id=\"main\">" +
           nodes + "</visual_scene></library_visual_scenes></COLLADA>";
}

// An instance_geometry element binding `symbol` to `material`.
inline std::string InstanceGeometry(const std::string& url, const std::string& symbol = "",
                                    const std::string& material = "")
{
    std::string text = "<instance_geometry url=\"" + url + "\">";
    if (!symbol.empty())
        text += "<bind_material><technique_common><instance_material symbol=\"" + symbol + "\" target=\"" +
                material + "\"/></technique_common></bind_material>";
    return text + "</instance_geometry>";
}

} // namespace LumivoxTest
