// LabelTextureFactory: renders text labels (annotation labels, measurement
// read-outs, captions) into textures of their own, through one framebuffer,
// with the text engine, and keeps the textures of the last 100 distinct
// texts so that a label drawn every frame is rendered once.
//
// The cache is keyed by the text alone: a later request for a cached text
// returns the first request's texture whatever its colours, style or size.
// Entries leave in the order they came (first in, first out); a hit does not
// renew an entry. A texture stays valid for its holders after it leaves the
// cache.
//
// Rendering leaves GL state behind: framebuffer 0 bound, blending on
// (source alpha, one minus source alpha), the depth test off, the viewport
// at the label's size, and the text engine at kLabelDPI (72) with the
// label's size as its target. The text engine must be initialised, with its program set,
// before the first label is requested.
//
// Ownership: the application core owns the one factory; textures are shared.
//
// Thread safety: none; used on the thread that owns the GL context.
#pragma once

#include "render/FBO.h"

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include <deque>
#include <map>
#include <memory>
#include <string>

namespace SB {
class Texture;
}

class LabelTextureFactory {
public:
    static constexpr size_t kMaxCachedLabels = 100;
    // Size of the render target before the first label replaces its texture.
    static constexpr int kInitialTargetSize = 128;
    // The text engine's DPI while a label is rendered.
    static constexpr int kLabelDPI = 72;

    LabelTextureFactory() = default;
    LabelTextureFactory(const LabelTextureFactory&) = delete;
    LabelTextureFactory& operator=(const LabelTextureFactory&) = delete;

    // Creates the render target (128 x 128, RGBA, nearest filtering, no depth).
    void Init();

    // The cached texture of `text`, else a newly rendered one that enters the
    // cache (evicting the oldest entry beyond 100). `textColour` is 0-255 per
    // channel, `background` 0-1; `size` is the texture size in pixels.
    std::shared_ptr<SB::Texture> GetTexture(const std::string& text, const glm::vec4& textColour,
                                            const glm::vec4& background, int styleId, const glm::ivec2& size,
                                            bool localCodePage);

    // A new texture of `size` cleared to `background` with the text centred
    // in it; the cache is not involved.
    std::shared_ptr<SB::Texture> RenderLabel(const std::string& text, const glm::vec4& textColour,
                                             const glm::vec4& background, int styleId, const glm::ivec2& size,
                                             bool localCodePage);

    // The size `text` takes in a label of `styleId`: measured at the DPI
    // labels are rendered at, whatever DPI the frame's last drawing left the
    // text engine at. The text engine stays at the label DPI, as after
    // rendering.
    static glm::ivec2 MeasureText(const std::string& text, const glm::ivec4& textColour, int styleId);

    size_t GetCachedCount() const { return m_cache.size(); }
    bool IsCached(const std::string& text) const { return m_cache.count(text) != 0; }

private:
    using Cache = std::map<std::string, std::shared_ptr<SB::Texture>>;

    Cache m_cache;
    // Oldest first.
    std::deque<Cache::iterator> m_insertionOrder;
    SB::FBO m_renderTarget;
};
