#include "gui/Histogram.h"

#include "render/Material.h"
#include "render/MaterialDefinition.h"
#include "render/Shader.h"

namespace {

constexpr const char* kBinsUniform = "u_histogram[0]";

// The parameter of `name` when the material's program declares it with the
// type the histogram writes; null otherwise.
const SB::Parameter* ParameterOf(MaterialDefinition& definition, const char* name, unsigned type)
{
    const SB::Parameter* parameter = definition.GetParameter(name);
    return parameter && parameter->GetType() == type ? parameter : nullptr;
}

} // namespace

void Histogram::Draw(const glm::mat4& viewProjection, bool recurse)
{
    const std::shared_ptr<SB::Material>& material = m_proxy.GetMaterial();
    SB::Shader* shader = material ? material->GetShader() : nullptr;
    if (shader) {
        // Uploaded whether or not the element is visible, as the program may
        // be shared with a visible one.
        SB::UseProgram(*shader);
        SB::UploadVec4Array(shader->GetUniform(kBinsUniform).location, m_bins);
        MaterialDefinition& definition = *material->GetDefinition();
        // The material's own value of the array's first element is applied
        // again when the material binds: it must be the first bin, or bin 0
        // would read the material's default.
        if (const SB::Parameter* first = ParameterOf(definition, kBinsUniform, SB::Shader::SB_FLOAT_VEC4);
            first && !m_bins.empty())
            first->SetVec4(material->GetValuesFor(*first), m_bins.front());
        if (const SB::Parameter* matrix = ParameterOf(definition, "u_colorMatrix", SB::Shader::SB_FLOAT_MAT4))
            matrix->SetMat4(material->GetValuesFor(*matrix), m_colorMatrix);
        if (const SB::Parameter* thresholds = ParameterOf(definition, "u_xThresholds", SB::Shader::SB_FLOAT_VEC2))
            thresholds->SetVec2(material->GetValuesFor(*thresholds), m_thresholds);
    }
    GUIElement::Draw(viewProjection, recurse);
}
