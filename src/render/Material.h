// SB::Material: one instance of a MaterialDefinition, what a drawable binds
// before it draws: the definition's program, this instance's uniform values
// and its textures (bound to units 0, 1, 2 ... in list order).
//
// The value buffer is laid out like the definition's defaults, from which it
// starts. Parameters marked global take their value from GlobalParameters
// instead; setting such a parameter through a material sets the one global
// value.
//
// Ownership: always held by std::shared_ptr (MaterialDefinition::CreateMaterial);
// a material shares its definition and its textures.
//
// Thread safety: none; used on the thread that owns the GL context.
#pragma once

#include <glm/fwd.hpp>

#include <memory>
#include <string>
#include <vector>

class MaterialDefinition;

namespace SB {

class Shader;
class Texture;
struct Parameter;

class Material {
public:
    // Use MaterialDefinition::CreateMaterial; `values` are the definition's defaults.
    Material(std::string name, std::shared_ptr<MaterialDefinition> definition, std::vector<float> values);

    Material(const Material&) = delete;
    Material& operator=(const Material&) = delete;

    // Makes the program current (UseProgram), uploads every parameter from
    // this material's or the global buffer, binds texture i on unit i.
    void Bind();
    // Unbinds every texture from the unit it was bound to.
    void Unbind();

    // The definition's program.
    Shader* GetShader() const;
    // The definition's index of a uniform name, -1 when absent.
    int GetParameterIndex(const std::string& name) const;
    // Sets a vec3 uniform's value when the definition has the uniform; does
    // nothing otherwise.
    void SetVec3(const std::string& name, const glm::vec3& value);

    // The buffer a parameter of this material's definition reads its value
    // from: the global buffer for a global parameter, else this material's.
    // Hand it to the parameter's setters.
    float* GetValuesFor(const Parameter& parameter);
    float* GetValues() { return m_values.data(); }
    size_t GetValueCount() const { return m_values.size(); }

    const std::string& GetName() const { return m_name; }
    const std::shared_ptr<MaterialDefinition>& GetDefinition() const { return m_definition; }

    const std::vector<std::shared_ptr<Texture>>& GetTextures() const { return m_textures; }
    void AddTexture(std::shared_ptr<Texture> texture) { m_textures.push_back(std::move(texture)); }
    void SetTextures(std::vector<std::shared_ptr<Texture>> textures) { m_textures = std::move(textures); }

private:
    std::string m_name;
    std::vector<std::shared_ptr<Texture>> m_textures;
    std::shared_ptr<MaterialDefinition> m_definition;
    std::vector<float> m_values;
};

} // namespace SB
