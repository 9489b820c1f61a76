/*
 * Reads the material list into a map of definitions and turns a model file's effect into a
 * material of one of them. The list has to be loaded first, since CreateMaterial derives a kind
 * from the effect's channels and looks it up in that map. The kind also decides what is filled in:
 * a flat colour, up to two textures, or neither.
 */
#include "render/MaterialFactory.h"

#include "render/Material.h"
#include "render/MaterialDefinition.h"
#include "render/TextureManager.h"

#include "foundation/FileSystem.h"
#include "foundation/Log.h"

#include <glm/glm.hpp>
#include <pugixml.hpp>

MaterialFactory::MaterialFactory() = default;
MaterialFactory::~MaterialFactory() = default;

void MaterialFactory::LoadMaterialList()
{
    Print(LOG_INFO, "Reading material list: %s", kMaterialListFile);
    SB::FileHandle file = SB::FileSystem::OpenFile(kMaterialListFile, SB::IFile::FILE_READ, SB::Location::Resources);
    if (!file.Valid()) {
        VXLOG_ERROR("Missing file: %s", kMaterialListFile);
        return;
    }
    ParseMaterialList(file.ReadAsString(), kMaterialListFile);
}

int MaterialFactory::ParseMaterialList(std::string_view document, const std::string& source)
{
    pugi::xml_document xml;
    const pugi::xml_parse_result parsed = xml.load_buffer(document.data(), document.size());
    if (!parsed) {
        VXLOG_ERROR("Material list %s does not parse: %s at byte %td", source.c_str(), parsed.description(),
                    static_cast<ptrdiff_t>(parsed.offset));
        return 0;
    }
    int count = 0;
    // A document that parses but has no "materials" root gives an empty range and a count of 0.
    for (const pugi::xml_node material : xml.child("materials").children("material")) {
        std::shared_ptr<MaterialDefinition> definition = MaterialDefinition::CreateFromXML(material);
        // std::move is only a cast here; the assignment empties the pointer after the name has
        // been read as the key. Two elements with the same name count as 2 but leave one
        // definition.
        m_definitions[definition->GetName()] = std::move(definition);
        ++count;
    }
    return count;
}

// "wall.png" keeps its first five characters and becomes "wall.pvr"; "ab" becomes "abpvr". No dot
// is looked for, so the result keeps its stem only with a three-letter extension.
std::string MaterialFactory::ToPVRName(const std::string& texture)
{
    if (texture.size() < 3)
        return texture + "pvr";
    return texture.substr(0, texture.size() - 3) + "pvr";
}

// The first matching rule wins, so their order matters: channel 8 overrides the rest, and channels
// 0 and 2 are examined only once channel 1 is known to hold a texture. With textures in channels
// 0, 1 and 2 and no match on channel 8, the result is UnlitTexture with channel 0's texture alone.
std::shared_ptr<SB::Material> MaterialFactory::CreateMaterial(const SB::EffectRecord& effect, const std::string&)
{
    const auto& channels = effect.channels;
    const char* kind = nullptr;
    const char* materialName = nullptr;
    // Texture channels in unit order.
    const SB::EffectChannel* textures[2] = {nullptr, nullptr};
    bool unlitColor = false;

    // NaN counts as "not 0.8 or less".
    if (channels[8].kind == 1 && !(channels[8].value <= 0.8f)) {
        kind = "GlassDisplay";
        materialName = "MaterialFactoryGlassDisplay";
    } else if (channels[1].kind != 2) {
        kind = "UnlitColor";
        materialName = "MaterialFactoryUnlitColor";
        unlitColor = true;
    } else if (channels[0].kind == 2) {
        kind = "UnlitTexture";
        materialName = "MaterialFactoryUnlitTexture";
        textures[0] = &channels[0];
    } else if (channels[2].kind == 2) {
        kind = "LitTextureLightmap";
        materialName = "MaterialFactoryLitTextureLightmap";
        textures[0] = &channels[1];
        textures[1] = &channels[2];
    } else {
        kind = "LitTexture";
        materialName = "MaterialFactoryLitTexture";
        textures[0] = &channels[1];
    }

    const auto found = m_definitions.find(kind);
    if (found == m_definitions.end()) {
        VXLOG_ERROR("Material kind \"%s\" is not defined in %s; the mesh gets no material", kind, kMaterialListFile);
        return nullptr;
    }
    std::shared_ptr<SB::Material> material = found->second->CreateMaterial(materialName);
    if (unlitColor) {
        // The colour is taken from channel 2, and its alpha is dropped because the uniform is set
        // as a vec3.
        const glm::vec4& color = channels[2].color;
        material->SetVec3("u_unlitColor", glm::vec3(color.r, color.g, color.b));
    }
    // Used slots are filled from the front, so skipping the null ones keeps slot number and
    // texture unit equal.
    for (const SB::EffectChannel* channel : textures) {
        if (channel)
            material->AddTexture(TextureManager::GetInstance().GetTexture(ToPVRName(channel->texture), 1));
    }
    return material;
}

std::shared_ptr<MaterialDefinition> MaterialFactory::GetDefinition(const std::string& name) const
{
    const auto found = m_definitions.find(name);
    return found == m_definitions.end() ? nullptr : found->second;
}
