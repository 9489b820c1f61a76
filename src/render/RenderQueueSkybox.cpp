// The background of the application's main queue: the skybox cube and the
// green screen.
#include "render/RenderQueue.h"

#include "render/GL.h"
#include "render/Shader.h"
#include "render/ShaderManager.h"
#include "render/Texture.h"
#include "render/TextureManager.h"

#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"

#include <glm/gtc/type_ptr.hpp>

#include <cstdio>

namespace SB {

namespace {

// Twelve triangles with corners at +-1: +x, -x, +y, -y, +z, -z faces.
const float kSkyboxCube[36 * 3] = {
    1, -1, -1,  1, -1, 1,   1, 1, 1,    1, 1, 1,    1, 1, -1,   1, -1, -1,
    -1, -1, 1,  -1, -1, -1, -1, 1, -1,  -1, 1, -1,  -1, 1, 1,   -1, -1, 1,
    -1, 1, -1,  1, 1, -1,   1, 1, 1,    1, 1, 1,    -1, 1, 1,   -1, 1, -1,
    -1, -1, -1, -1, -1, 1,  1, -1, -1,  1, -1, -1,  -1, -1, 1,  1, -1, 1,
    -1, -1, 1,  -1, 1, 1,   1, 1, 1,    1, 1, 1,    1, -1, 1,   -1, -1, 1,
    -1, 1, -1,  -1, -1, -1, 1, -1, -1,  1, -1, -1,  1, 1, -1,   -1, 1, -1,
};
static_assert(sizeof(kSkyboxCube) == 432, "36 vertices of three floats");

// The sky follows a fortieth of the viewer's translation, as if it were
// forty times farther away than the cube's size.
constexpr float kSkyParallax = 0.025f;

constexpr float kByteToUnit = 0.003921569f;

} // namespace

void RenderQueue::InitSkybox(bool createGeometry, int id)
{
    if (createGeometry) {
        m_skyboxShader = ShaderManager::GetInstance().GetShader("skybox.fs", "skybox.vs", "");
        // A second initialisation replaces the cube instead of leaking it.
        m_skyboxBuffer = GLBuffer::Generate();
        glBindBuffer(GL_ARRAY_BUFFER, m_skyboxBuffer.GetId());
        glBufferData(GL_ARRAY_BUFFER, sizeof(kSkyboxCube), kSkyboxCube, GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    m_skyboxId = id;
    if (id >= 0) {
        char name[32];
        std::snprintf(name, sizeof(name), "skybox_%d.pvr", id);
        m_skyboxTexture = TextureManager::GetInstance().GetTexture(name, 1);
    }
}

void RenderQueue::DrawSkybox(const Camera& camera, int id)
{
    if (id != m_skyboxId)
        InitSkybox(false, id);

    if (m_skyboxId == kGreenScreen) {
        const int argb = ConfigManager::GetIntVariable("greenScreenColorARGB");
        // The keying colour must reach the framebuffer exactly as set, not
        // sRGB-encoded.
        glDisable(GL_FRAMEBUFFER_SRGB);
        glClearColor(static_cast<float>((argb >> 16) & 255) * kByteToUnit,
                     static_cast<float>((argb >> 8) & 255) * kByteToUnit, static_cast<float>(argb & 255) * kByteToUnit,
                     1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_FRAMEBUFFER_SRGB);
        return;
    }
    // -1 shows no sky. Ids below -2 have no meaning; they show none either,
    // rather than a cube whose texture may never have been loaded.
    if (m_skyboxId < 0)
        return;
    // Without InitSkybox(true, ...) there is neither program nor cube.
    if (!m_skyboxShader || m_skyboxBuffer.IsEmpty())
        return;

    glBindBuffer(GL_ARRAY_BUFFER, m_skyboxBuffer.GetId());
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);

    glm::mat4 skyView = *camera.GetViewMatrix();
    skyView[3] = glm::vec4(glm::vec3(skyView[3]) * kSkyParallax, skyView[3][3]);
    const glm::mat4 viewProjection = *camera.GetProjectionMatrix() * skyView;

    glDepthMask(GL_FALSE);
    UseProgram(*m_skyboxShader);
    // The cube goes on whatever unit is active (instance uploads leave unit 1
    // active), and the program's sampler is pointed at that unit.
    GLint activeUnit = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
    if (m_skyboxTexture)
        glBindTexture(GL_TEXTURE_CUBE_MAP, m_skyboxTexture->GetId());
    if (m_skyboxShader->u_cubemap.location != -1)
        glUniform1i(m_skyboxShader->u_cubemap.location, activeUnit - GL_TEXTURE0);
    const Shader::UniformInfo vp = m_skyboxShader->GetUniform("u_VP");
    if (vp.location != -1)
        glUniformMatrix4fv(vp.location, 1, GL_FALSE, glm::value_ptr(viewProjection));
    const Shader::UniformInfo brightness = m_skyboxShader->GetUniform("u_brightness");
    if (brightness.location != -1)
        glUniform1f(brightness.location, ConfigManager::GetFloatVariable("skyboxBrightness"));

    glDrawArrays(GL_TRIANGLES, 0, 36);
    glDepthMask(GL_TRUE);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

} // namespace SB
