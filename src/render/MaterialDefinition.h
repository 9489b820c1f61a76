// MaterialDefinition: a named kind of material, one program with a table of
// its active uniforms (SB::Parameter), their layout in a value buffer and
// default values. SB::Material instances of a definition copy the defaults
// and keep values and textures of their own.
//
// Definitions are read from the material list ("Materials.xml", see
// MaterialFactory) or built in code from any linked program. Parameters are
// ordered by the byte order of the uniform names and laid out one after the
// other, each with the words of its type (SB::Parameter::WordsOfType).
//
// Ownership: always held by std::shared_ptr (Create, CreateFromXML); every
// material shares its definition, so a definition lives as long as the last
// of them. The program is not owned (the shader cache, or whoever built it,
// keeps it).
//
// Thread safety: none; created and used on the thread that owns the GL context.
#pragma once

#include "render/MaterialParameter.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pugi {
class xml_node;
}

namespace SB {
class Material;
class Shader;
} // namespace SB

class MaterialDefinition {
public:
    // A definition with one parameter per active uniform of `shader` (none
    // when it is null or failed to link). The defaults start as zeros.
    static std::shared_ptr<MaterialDefinition> Create(const std::string& name, SB::Shader* shader);
    // A "material" element of the material list: its "name", the program of
    // its "shader" element ("fs", "vs") from ShaderManager, then the defaults
    // and global flags of its "parameter" elements. Elements for uniforms the
    // program lacks are skipped quietly.
    static std::shared_ptr<MaterialDefinition> CreateFromXML(const pugi::xml_node& material);

    // A new instance with a copy of the defaults and no textures.
    std::shared_ptr<SB::Material> CreateMaterial(const std::string& name);

    // The parameter of a uniform name, or null.
    SB::Parameter* GetParameter(const std::string& name);
    // The parameter at an index from GetParameterIndex; null (after an
    // assertion) for an index out of range.
    SB::Parameter* GetParameterAt(int index);
    // -1 when the program has no such uniform.
    int GetParameterIndex(const std::string& name) const;

    const std::string& GetName() const { return m_name; }
    SB::Shader* GetShader() const { return m_shader; }
    const std::vector<SB::Parameter>& GetParameters() const { return m_parameters; }
    // The default values: GetValueCount() words laid out like every material's.
    float* GetDefaults() { return m_defaults.data(); }
    const std::vector<float>& GetDefaultValues() const { return m_defaults; }
    size_t GetValueCount() const { return m_defaults.size(); }

    MaterialDefinition(const MaterialDefinition&) = delete;
    MaterialDefinition& operator=(const MaterialDefinition&) = delete;

private:
    MaterialDefinition() = default;
    void ReadParameters(const pugi::xml_node& material);

    std::string m_name;
    std::weak_ptr<MaterialDefinition> m_self; // lets instances share ownership
    std::vector<SB::Parameter> m_parameters;
    std::vector<float> m_defaults;
    std::map<std::string, int> m_parameterIndex;
    SB::Shader* m_shader = nullptr;
};
