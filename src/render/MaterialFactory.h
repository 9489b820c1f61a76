// MaterialFactory: the material kinds of the material list "Materials.xml"
// and the rules that pick one of them for an effect of a model file.
//
// The list defines at least the five kinds the rules choose from:
// "GlassDisplay", "UnlitColor", "UnlitTexture", "LitTextureLightmap" and
// "LitTexture". Their programs come from the shader cache (ShaderManager)
// and their textures from the texture cache (TextureManager), so both must
// have their folders set before the list is read and materials are made.
//
// Ownership: the application core owns the factory and reads the list once
// at start-up (LoadMaterialList); definitions are shared with the materials
// made from them.
//
// Thread safety: none; every call runs on the thread that owns the GL context.
#pragma once

#include "render/MaterialFactoryInterface.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>

class MaterialDefinition;

class MaterialFactory : public SB::IMaterialFactory {
public:
    // The resource file the list is read from.
    static constexpr const char* kMaterialListFile = "Materials.xml";

    MaterialFactory();
    virtual ~MaterialFactory();
    MaterialFactory(const MaterialFactory&) = delete;
    MaterialFactory& operator=(const MaterialFactory&) = delete;

    // Reads "Materials.xml" from the resources into the definitions. A
    // missing file is logged as an error and leaves no definitions.
    void LoadMaterialList();
    // Reads a material list document; `source` names it in messages. Every
    // "material" child of the root "materials" becomes a definition under
    // its "name", replacing an earlier one of that name. A document that
    // does not parse adds nothing. Returns the number of definitions read.
    int ParseMaterialList(std::string_view document, const std::string& source);

    // The kind the effect's channels call for, with its textures; null (and
    // a logged error) when the list does not define that kind.
    std::shared_ptr<SB::Material> CreateMaterial(const SB::EffectRecord& effect, const std::string& name) override;

    // The definition of a kind, or null.
    std::shared_ptr<MaterialDefinition> GetDefinition(const std::string& name) const;
    size_t GetDefinitionCount() const { return m_definitions.size(); }

    // A texture name from a model file with its last three characters
    // replaced by "pvr" ("pvr" appended to a shorter name).
    static std::string ToPVRName(const std::string& texture);

private:
    std::map<std::string, std::shared_ptr<MaterialDefinition>> m_definitions;
};
