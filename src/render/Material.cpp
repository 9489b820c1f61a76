/*
 * Feeds one material's state to OpenGL: binding lets each parameter of the definition upload its
 * words from the material's own buffer or the shared global one, then binds the textures. Setters
 * only store values, so a change reaches the program at the next Bind.
 */
#include "render/Material.h"

#include "render/GlobalParameters.h"
#include "render/MaterialDefinition.h"
#include "render/Shader.h"
#include "render/Texture.h"

#include <glm/glm.hpp>

namespace SB {

Material::Material(std::string name, std::shared_ptr<MaterialDefinition> definition, std::vector<float> values)
    : m_name(std::move(name)), m_definition(std::move(definition)), m_values(std::move(values))
{
}

void Material::Bind()
{
    // The program goes first because uploads address whichever program is current. A definition
    // created with a null shader has no parameters, so nothing is uploaded then.
    if (m_definition) {
        if (Shader* shader = m_definition->GetShader())
            UseProgram(*shader);
        const float* globals = GlobalParameters::GetInstance().GetValues();
        for (const Parameter& parameter : m_definition->GetParameters())
            parameter.Apply(m_values.data(), globals);
    }
    // A null entry still uses up its unit: {a, null, b} binds a to unit 0 and b to unit 2.
    for (size_t unit = 0; unit < m_textures.size(); ++unit) {
        if (m_textures[unit])
            m_textures[unit]->Bind(static_cast<int>(unit));
    }
}

void Material::Unbind()
{
    for (const std::shared_ptr<Texture>& texture : m_textures) {
        if (texture)
            texture->Unbind();
    }
}

Shader* Material::GetShader() const
{
    return m_definition ? m_definition->GetShader() : nullptr;
}

int Material::GetParameterIndex(const std::string& name) const
{
    return m_definition ? m_definition->GetParameterIndex(name) : -1;
}

void Material::SetVec3(const std::string& name, const glm::vec3& value)
{
    if (!m_definition)
        return;
    if (const Parameter* parameter = m_definition->GetParameter(name))
        parameter->SetVec3(GetValuesFor(*parameter), value);
}

// Returns the start of the buffer; the setters add the parameter's word offset themselves.
float* Material::GetValuesFor(const Parameter& parameter)
{
    // A global parameter's offset addresses the global buffer; applied to
    // this material's buffer it would point past its end.
    return parameter.IsGlobal() ? GlobalParameters::GetInstance().GetValues() : m_values.data();
}

} // namespace SB
