/*
 * Draws one sprite per enabled filter, using that filter's program. Init fills the filter list and
 * builds the sprite, UpdateSettings refreshes the on/off map, and Apply checks the list against
 * that map. SetTextureSize has to come before Apply, which divides by the size. Release also drops
 * the switches, so after another Init nothing is drawn until a filter is enabled again.
 */
#include "render/PostProcessor.h"

#include "render/GL.h"
#include "render/Shader.h"
#include "render/ShaderManager.h"
#include "render/Sprite.h"

#include "foundation/ConfigManager.h"

#include <glm/glm.hpp>

PostProcessor::PostProcessor() = default;
PostProcessor::~PostProcessor() = default;

void PostProcessor::Init()
{
    m_sprite.reset();
    // A second Init would otherwise run every filter twice per frame.
    m_filters.clear();
    SB::Shader* fxaa = ShaderManager::GetInstance().GetShader("FxaaFilter.fs", "FxaaFilter.vs", std::string());
    m_filters.push_back({fxaa, kFXAA});
    m_sprite = std::make_unique<SB::Sprite>();
    m_sprite->Build(glm::vec2(0.0f, 0.0f), glm::vec2(1.0f, 1.0f));
}

void PostProcessor::UpdateSettings()
{
    m_enabled[kFXAA] = ConfigManager::GetBoolVariable("FXAA");
}

bool PostProcessor::IsAnyEnabled() const
{
    for (const auto& entry : m_enabled) {
        if (entry.second)
            return true;
    }
    return false;
}

void PostProcessor::Apply()
{
    GLboolean depthWrites = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);

    for (const Filter& filter : m_filters) {
        // A filter that was never switched gets a false entry from operator[] here, so it is
        // skipped like a disabled one.
        if (!m_enabled[filter.number] || !filter.shader)
            continue;
        const SB::Shader& shader = *filter.shader;
        SB::UseProgram(shader);
        if (filter.number == kFXAA) {
            glEnable(GL_FRAMEBUFFER_SRGB);
            glDepthMask(GL_FALSE);
            if (const int location = shader.GetUniform("u_filterTexture").location; location != -1) {
                const GLint unit = 0;
                glUniform1iv(location, 1, &unit);
            }
            if (const int location = shader.GetUniform("u_inverseFilterTextureSize").location; location != -1) {
                // The size of one texel in texture coordinates: 1920 by 1080 gives about (0.00052,
                // 0.00093, 0). Both sides must be non-zero, and m_textureSize starts at zero.
                const glm::vec3 inverseSize(1.0f / m_textureSize.x, 1.0f / m_textureSize.y, 0.0f);
                glUniform3fv(location, 1, &inverseSize.x);
            }
            const struct {
                const char* name;
                float value;
            } numbers[] = {
                {"u_fxaaSpanMax", 16.0f},
                {"u_fxaaReduceMin", 1.0f / 12.0f},
                {"u_fxaaReduceMul", 1.0f / 16.0f},
            };
            for (const auto& number : numbers) {
                if (const int location = shader.GetUniform(number.name).location; location != -1)
                    glUniform1fv(location, 1, &number.value);
            }
        }
        if (m_sprite)
            m_sprite->Draw(shader);
        // Only a mask that was on at entry is turned back on; otherwise the GL_FALSE set above
        // already matches the caller's state.
        if (depthWrites)
            glDepthMask(GL_TRUE);
    }
}

void PostProcessor::Release()
{
    m_sprite.reset();
    m_enabled.clear();
    m_filters.clear();
}
