/*
 * Draws short texts into textures of their own and keeps them for reuse. GetTexture looks in the
 * cache first and calls RenderLabel on a miss, which attaches a new texture to the one shared
 * render target and has the text engine draw the text centred in it. Init must set up that target
 * before the first label is drawn. MeasureText uses the same engine at the same DPI, so its sizes
 * fit the labels drawn here.
 */
#include "render/LabelTextureFactory.h"

#include "render/GL.h"
#include "render/TextBatchRenderer.h"
#include "render/TextEngine.h"
#include "render/Texture.h"

#include <algorithm>

void LabelTextureFactory::Init()
{
    m_renderTarget.Init(kInitialTargetSize, kInitialTargetSize, false, false, true, false);
}

std::shared_ptr<SB::Texture> LabelTextureFactory::GetTexture(const std::string& text, const glm::vec4& textColour,
                                                             const glm::vec4& background, int styleId,
                                                             const glm::ivec2& size, bool localCodePage)
{
    // The text alone is the key; colours, style, size and code page count only when the label is
    // first drawn.
    if (const auto cached = m_cache.find(text); cached != m_cache.end())
        return cached->second;

    // Rendering comes before the cache is touched, so a text that makes it throw leaves no entry
    // behind.
    std::shared_ptr<SB::Texture> texture = RenderLabel(text, textColour, background, styleId, size, localCodePage);
    const auto inserted = m_cache.emplace(text, texture).first;
    m_insertionOrder.push_back(inserted);
    // The oldest insertion goes first, however recently it was used, since a hit does not reorder
    // the queue. Callers still holding the evicted texture keep it alive through their shared
    // pointer.
    if (m_insertionOrder.size() > kMaxCachedLabels) {
        m_cache.erase(m_insertionOrder.front());
        m_insertionOrder.pop_front();
    }
    return texture;
}

std::shared_ptr<SB::Texture> LabelTextureFactory::RenderLabel(const std::string& text, const glm::vec4& textColour,
                                                              const glm::vec4& background, int styleId,
                                                              const glm::ivec2& size, bool localCodePage)
{
    // A texture needs at least one texel; GL refuses negative sizes.
    const int width = std::max(size.x, 1);
    const int height = std::max(size.y, 1);

    std::shared_ptr<SB::Texture> texture = SB::Texture::Create();
    texture->Bind(0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // The texture has one level, and GL's default minifying filter expects mipmaps; without this
    // setting it would be incomplete for sampling.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    texture->Unbind();

    m_renderTarget.AttachColorTexture(texture);
    m_renderTarget.Bind();

    glClearColor(background.r, background.g, background.b, background.a);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    // The glyph quads are wound for a y-down target: with culling left on by
    // the frame's 3-D drawing they would all be dropped, leaving an empty label.
    glDisable(GL_CULL_FACE);
    glViewport(0, 0, width, height);

    TextEngine& engine = TextEngine::GetInstance();
    // The engine is a shared instance, so its DPI and viewport are set for every label, not
    // assumed from the last use.
    engine.SetDPI(kLabelDPI, kLabelDPI);
    engine.SetViewportSize(glm::ivec2(width, height));
    // The cast drops fractions: 254.9 becomes 254 and 0.9 becomes 0. The background, by contrast,
    // goes to glClearColor, which works in the range 0 to 1.
    const glm::ivec4 colour(static_cast<int>(textColour.r), static_cast<int>(textColour.g),
                            static_cast<int>(textColour.b), static_cast<int>(textColour.a));
    // Integer division puts the centre on a whole pixel: a width of 101 gives 50.
    const glm::vec2 centre(static_cast<float>(width / 2), static_cast<float>(height / 2));
    try {
        engine.DrawText(text, colour, styleId, centre, kTextAlignHCenter | kTextAlignVCenter, localCodePage);
    } catch (...) {
        // Invalid UTF-8 reaches the caller, with the caller's framebuffer back.
        m_renderTarget.Unbind();
        throw;
    }
    // Flushing while the target is still bound makes any queued glyphs land in this label and not
    // in the caller's framebuffer.
    engine.Flush();

    m_renderTarget.Unbind();
    return texture;
}

glm::ivec2 LabelTextureFactory::MeasureText(const std::string& text, const glm::ivec4& textColour, int styleId)
{
    TextEngine& engine = TextEngine::GetInstance();
    engine.SetDPI(kLabelDPI, kLabelDPI);
    return engine.GetTextSize(text, textColour, styleId);
}
