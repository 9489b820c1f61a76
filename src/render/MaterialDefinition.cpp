/*
 * Turns a program's active uniforms into a table of parameters and a block of default values, and
 * makes materials that start from a copy of that block. Create fixes the layout; reading from XML
 * calls it first and then only fills in defaults and marks parameters global, so indices and
 * buffer size no longer change. Materials share ownership through a weak pointer to the definition
 * itself, which Create sets before anyone can ask for one.
 */
#include "render/MaterialDefinition.h"

#include "render/GlobalParameters.h"
#include "render/Material.h"
#include "render/Shader.h"
#include "render/ShaderManager.h"

#include "foundation/Assert.h"

#include <pugixml.hpp>

std::shared_ptr<MaterialDefinition> MaterialDefinition::Create(const std::string& name, SB::Shader* shader)
{
    // The constructor is private, so make_shared could not call it.
    std::shared_ptr<MaterialDefinition> definition(new MaterialDefinition());
    definition->m_name = name;
    definition->m_shader = shader;
    // Offsets advance by each type's word count: a mat4, a vec3 and a float land at 0, 16 and 19
    // and make a buffer of 20 words. A type that counts 0 words keeps its index but does not move
    // the offset on.
    uint32_t offset = 0;
    if (shader) {
        shader->BeginUniformIteration();
        std::string uniformName;
        while (const SB::Shader::UniformInfo* uniform = shader->NextUniform(uniformName)) {
            SB::Parameter parameter;
            parameter.m_location = uniform->location;
            parameter.m_type = uniform->type;
            parameter.m_size = uniform->size;
            parameter.m_offset = offset;
            definition->m_parameterIndex.emplace(uniformName, static_cast<int>(definition->m_parameters.size()));
            definition->m_parameters.push_back(parameter);
            offset += static_cast<uint32_t>(parameter.GetWords());
        }
    }
    definition->m_defaults.assign(offset, 0.0f);
    // Weak, because a strong pointer to itself would keep the definition alive for good.
    definition->m_self = definition;
    return definition;
}

std::shared_ptr<MaterialDefinition> MaterialDefinition::CreateFromXML(const pugi::xml_node& material)
{
    const pugi::xml_node shader = material.child("shader");
    SB::Shader* program = ShaderManager::GetInstance().GetShader(shader.attribute("fs").as_string(),
                                                                 shader.attribute("vs").as_string(), std::string());
    std::shared_ptr<MaterialDefinition> definition = Create(material.attribute("name").as_string(), program);
    definition->ReadParameters(material);
    return definition;
}

void MaterialDefinition::ReadParameters(const pugi::xml_node& material)
{
    for (const pugi::xml_node element : material.children("parameter")) {
        const std::string name = element.attribute("name").as_string();
        // True when the text begins with 1, t, T, y or Y; false when absent.
        const bool global = element.attribute("global").as_bool(false);
        SB::Parameter* parameter = GetParameter(name);
        if (!parameter)
            continue;
        // Once global, the offset is a word of the global buffer and would
        // address the defaults out of bounds; a global default is never read.
        if (parameter->IsGlobal())
            continue;
        // The default is stored before registration, while the offset still addresses m_defaults.
        // Its words stay reserved afterwards, so the parameters behind it do not move.
        parameter->ReadValue(element, m_defaults.data());
        if (global)
            GlobalParameters::GetInstance().Register(name, *parameter);
    }
}

std::shared_ptr<SB::Material> MaterialDefinition::CreateMaterial(const std::string& name)
{
    std::shared_ptr<MaterialDefinition> self = m_self.lock();
    VXASSERT(self, "MaterialDefinition::CreateMaterial: definition \"%s\" is not held by a shared pointer",
             m_name.c_str());
    return std::make_shared<SB::Material>(name, std::move(self), m_defaults);
}

// The pointer goes into m_parameters, which does not grow after Create, so it holds as long as the
// definition lives.
SB::Parameter* MaterialDefinition::GetParameter(const std::string& name)
{
    const int index = GetParameterIndex(name);
    return index < 0 ? nullptr : &m_parameters[static_cast<size_t>(index)];
}

SB::Parameter* MaterialDefinition::GetParameterAt(int index)
{
    const bool inRange = index >= 0 && static_cast<size_t>(index) < m_parameters.size();
    VXASSERT(inRange, "MaterialDefinition::GetParameterAt: index %d of %zu parameters", index, m_parameters.size());
    return inRange ? &m_parameters[static_cast<size_t>(index)] : nullptr;
}

int MaterialDefinition::GetParameterIndex(const std::string& name) const
{
    const auto found = m_parameterIndex.find(name);
    return found == m_parameterIndex.end() ? -1 : found->second;
}
