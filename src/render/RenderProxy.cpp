#include "render/RenderProxy.h"

#include "render/GL.h"
#include "render/Material.h"
#include "render/Mesh.h"
#include "render/MeshInterface.h"
#include "render/Shader.h"

#include "foundation/Assert.h"

#include <glm/matrix.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace SB {

namespace {

constexpr float kGamma = 2.2f;

glm::vec4 ToLinear(float r, float g, float b, float a)
{
    return glm::vec4(std::pow(r, kGamma), std::pow(g, kGamma), std::pow(b, kGamma), a);
}

void SetProxyVec3(const Shader::UniformInfo& info, float x, float y, float z)
{
    if (info.location != -1)
        glUniform3f(info.location, x, y, z);
}

} // namespace

RenderProxy::RenderProxy() : m_worldMatrix{glm::mat4(1.0f)}, m_colors{glm::vec4(1.0f)} {}

void RenderProxy::SetMesh(std::shared_ptr<IMesh> mesh)
{
    m_mesh = std::move(mesh);
}

void RenderProxy::SetMaterial(std::shared_ptr<Material> material)
{
    m_material = std::move(material);
    if (!m_material)
        return;
    if (const Shader* program = m_material->GetShader()) {
        m_sunDirection = program->GetUniform("u_sunDirection");
        m_sunLuminance = program->GetUniform("u_sunLuminance");
        m_skyLuminance = program->GetUniform("u_skyLuminance");
    } else {
        m_sunDirection = m_sunLuminance = m_skyLuminance = Shader::UniformInfo();
    }
}

void RenderProxy::SetWorldMatrix(const glm::mat4& matrix)
{
    m_worldMatrix.assign(1, matrix);
}

void RenderProxy::SetWorldMatrixAt(const glm::mat4& matrix, int index)
{
    if (index >= 0 && static_cast<size_t>(index) < m_worldMatrix.size())
        m_worldMatrix[static_cast<size_t>(index)] = matrix;
    else
        m_worldMatrix.push_back(matrix);
}

void RenderProxy::AddColor(float r, float g, float b, float a)
{
    m_colors.push_back(ToLinear(r, g, b, a));
}

void RenderProxy::SetColor(float r, float g, float b, float a)
{
    m_colors.assign(1, ToLinear(r, g, b, a));
}

glm::vec4 RenderProxy::GetColor() const
{
    return m_colors.empty() ? glm::vec4(1.0f) : m_colors.front();
}

void RenderProxy::SetMeshBuffers(bool meshFlag)
{
    if (!m_mesh)
        return;
    // Every proxy of a geometry instanced by several nodes shares its meshes.
    // The first upload drops the raw arrays; uploading again would replace
    // the filled buffers by empty ones.
    if (const Mesh* mesh = dynamic_cast<const Mesh*>(m_mesh.get())) {
        const bool uploaded = mesh->GetGeometryBuffer().GetVertexBuffer() != 0;
        const bool rawDataLeft = mesh->m_rawVertices || mesh->m_rawIntIndices || mesh->m_rawShortIndices;
        if (uploaded && !rawDataLeft)
            return;
    }
    m_mesh->Upload(true, meshFlag);
}

void RenderProxy::Draw(const glm::mat4& viewProjection, const glm::vec3& eyePosition)
{
    // The model loader leaves a proxy without a material when the scene binds
    // none to its mesh; such a proxy has nothing to be drawn with.
    if (!m_mesh || !m_material || !m_material->GetShader())
        return;
    const Shader& program = *m_material->GetShader();

    m_material->Bind();
    if (program.u_texture.location != -1)
        glUniform1i(program.u_texture.location, 0);
    if (program.u_lightmap.location != -1)
        glUniform1i(program.u_lightmap.location, 1);
    if (program.u_rand.location != -1)
        glUniform1f(program.u_rand.location, static_cast<float>(std::rand() % 65535) * 1.5259022e-05f);

    SetProxyVec3(m_sunDirection, 1.0f, 0.0f, 1.0f);
    SetProxyVec3(m_sunLuminance, 0.8f, 0.8f, 0.8f);
    SetProxyVec3(m_skyLuminance, 0.3f, 0.3f, 0.3f);

    SetUniformByName(program, "u_fullyLit", m_fullyLit ? 1.0f : 0.0f);
    SetUniformByName(program, "u_color_tbo", 0);
    SetUniformByName(program, "u_model_matrix_tbo", 1);

    if (m_worldMatrix.size() == 1) {
        // Programs read the instance's matrix and colour from the buffer
        // textures, single objects included. A proxy whose colours were
        // cleared is drawn in white rather than from a missing entry.
        static const glm::vec4 kWhite(1.0f);
        m_mesh->SetInstanceCount(1);
        m_mesh->SetInstanceMatrices(glm::value_ptr(m_worldMatrix.front()));
        m_mesh->SetInstanceColors(glm::value_ptr(m_colors.empty() ? kWhite : m_colors.front()));
        m_mesh->UploadInstanceColors();
        m_mesh->UploadInstanceMatrices();
    }

    SetUniforms(program, viewProjection, eyePosition);
    if (!m_worldMatrix.empty())
        m_mesh->Draw(program);
    m_material->Unbind();
}

void RenderProxy::DrawWithShader(const Shader& program, const glm::mat4& viewProjection,
                                 const glm::vec3& eyePosition)
{
    if (!m_mesh)
        return;
    SetUniforms(program, viewProjection, eyePosition);
    if (!m_worldMatrix.empty())
        m_mesh->Draw(program);
}

void RenderProxy::SetUniforms(const Shader& program, const glm::mat4& viewProjection, const glm::vec3& eyePosition)
{
    VXASSERT(!m_worldMatrix.empty(), " Attempt to draw Render Proxy Failed. World Matrix not present");
    if (m_worldMatrix.empty())
        return;

    const glm::mat4& world = m_worldMatrix.front();
    const glm::mat4 worldViewProjection = viewProjection * world;
    if (program.u_WVP.location != -1)
        glUniformMatrix4fv(program.u_WVP.location, 1, GL_FALSE, glm::value_ptr(worldViewProjection));
    if (program.u_IWVP.location != -1) {
        const glm::mat4 inverse = glm::inverse(worldViewProjection);
        glUniformMatrix4fv(program.u_IWVP.location, 1, GL_FALSE, glm::value_ptr(inverse));
    }
    if (program.u_VP.location != -1)
        glUniformMatrix4fv(program.u_VP.location, 1, GL_FALSE, glm::value_ptr(viewProjection));
    if (program.u_W.location != -1)
        glUniformMatrix4fv(program.u_W.location, 1, GL_FALSE, glm::value_ptr(world));
    if (program.u_eyePosition.location != -1)
        glUniform3fv(program.u_eyePosition.location, 1, glm::value_ptr(eyePosition));
    if (program.u_time.location != -1)
        glUniform1f(program.u_time.location, m_time);
    // Drivers list an array uniform as "u_color[0]", which the program's
    // built-in record (looked up as "u_color") misses.
    Shader::UniformInfo color = program.u_color;
    if (color.location == -1)
        color = program.GetUniform("u_color[0]");
    if (color.location != -1 && !m_colors.empty()) {
        // More colours than the program's array holds would be a GL error
        // for a plain vec4; the program sees as many as it declares.
        const int declared = std::max(color.size, 1);
        const int count = std::min(static_cast<int>(m_colors.size()), declared);
        glUniform4fv(color.location, count, glm::value_ptr(m_colors.front()));
    }
    if (program.u_rimlight.location != -1)
        glUniform1f(program.u_rimlight.location, m_rimlight);
    if (program.u_uv0.location != -1)
        glUniform2fv(program.u_uv0.location, 1, glm::value_ptr(m_uv0));
    if (program.u_uvt.location != -1)
        glUniform2fv(program.u_uvt.location, 1, glm::value_ptr(m_uvt));
}

} // namespace SB
