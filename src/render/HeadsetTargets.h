// The render targets head-set back ends draw their eyes into and mirror to
// the window from, so that the back ends hand GL objects over as plain names
// and make no GL calls of their own.
//
// SB::ResolvedEyeTarget is one eye of a runtime that takes a plain texture:
// a multisampled framebuffer (sRGB colour and depth textures) that the eye
// is drawn into, resolved into an RGBA8 texture of its own framebuffer.
// SB::SwapChainFramebuffers gives each colour image of a runtime's texture
// swap chain a framebuffer with a 24-bit depth texture of its own.
// SB::MirrorFramebuffer reads a runtime's mirror texture and copies it,
// flipped, into the window.
//
// Ownership: each owns the GL framebuffers and textures it made and deletes
// them when released or destroyed (only while the GL functions are loaded:
// one that outlives the GL library at exit forgets its names and frees
// nothing; one without names makes no GL call). Textures a runtime made
// (swap-chain images, mirror textures) stay the runtime's. Move-only.
//
// Thread safety: none; the thread that owns the GL context, which must be
// current for every call and for the destruction of a target holding names.
#pragma once

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <vector>

namespace SB {

class ResolvedEyeTarget {
public:
    // The GL names of the target; all 0 until Create.
    struct Names {
        uint32_t depthTexture = 0;
        uint32_t renderTexture = 0;
        uint32_t renderFramebuffer = 0;
        uint32_t resolveTexture = 0;
        uint32_t resolveFramebuffer = 0;
    };

    ResolvedEyeTarget() = default;
    ~ResolvedEyeTarget();
    ResolvedEyeTarget(const ResolvedEyeTarget&) = delete;
    ResolvedEyeTarget& operator=(const ResolvedEyeTarget&) = delete;
    ResolvedEyeTarget(ResolvedEyeTarget&& other) noexcept;
    ResolvedEyeTarget& operator=(ResolvedEyeTarget&& other) noexcept;

    // New objects of `size`: the render framebuffer with `samples`-sample
    // depth and sRGB8-alpha8 colour textures, the resolve framebuffer with
    // a linearly filtered RGBA8 texture of one level. Objects made before
    // are deleted first. An incomplete resolve framebuffer is a programming
    // error. Leaves the default framebuffer bound.
    void Create(const glm::ivec2& size, int samples);
    // Deletes the objects, if any (binding the default framebuffer first);
    // the names are 0 again.
    void Release();

    // sRGB writes and multisampling on, the render framebuffer bound, the
    // viewport over `size`.
    void BeginDrawing(const glm::ivec2& size);
    // sRGB writes and multisampling off, the rectangle (0, 0)-size of the
    // render framebuffer resolved (linear filtering) into the resolve
    // texture, the default framebuffers bound for reading and drawing, and
    // multisampling on again.
    void Resolve(const glm::ivec2& size);
    // Copies the rectangle (0, 0)-size of the resolve texture onto the
    // rectangle `destination` (x0, y0, x1, y1) of the window, nearest
    // filtering. Framebuffer bindings are left to the caller.
    void CopyResolvedToWindow(const glm::ivec2& size, const glm::ivec4& destination) const;

    const Names& GetNames() const { return m_names; }

private:
    Names m_names;
};

class SwapChainFramebuffers {
public:
    SwapChainFramebuffers() = default;
    ~SwapChainFramebuffers();
    SwapChainFramebuffers(const SwapChainFramebuffers&) = delete;
    SwapChainFramebuffers& operator=(const SwapChainFramebuffers&) = delete;
    SwapChainFramebuffers(SwapChainFramebuffers&& other) noexcept;
    SwapChainFramebuffers& operator=(SwapChainFramebuffers&& other) noexcept;

    // One framebuffer per image of `images` (colour textures of `size`),
    // each with the image as colour (given linear filtering and repeat
    // wrapping) and a new nearest-filtered, edge-clamped 24-bit depth
    // texture of `size`. A GL error pending when an image is bound is
    // logged. Objects made before are deleted first. Leaves the default
    // framebuffer and no 2-D texture bound.
    void Create(const std::vector<uint32_t>& images, const glm::ivec2& size);
    // Deletes the framebuffers and depth textures, if any.
    void Release();

    // Binds the framebuffer of image `index`, sets the viewport to the size
    // and clears colour and depth.
    void BindAndClear(int index);
    // The depth texture of image `index`.
    uint32_t GetDepthTexture(int index) const { return m_depthTextures[static_cast<size_t>(index)]; }
    int GetCount() const { return static_cast<int>(m_framebuffers.size()); }
    bool IsEmpty() const { return m_framebuffers.empty(); }

private:
    std::vector<uint32_t> m_framebuffers;
    std::vector<uint32_t> m_depthTextures;
    glm::ivec2 m_size{0};
};

class MirrorFramebuffer {
public:
    MirrorFramebuffer() = default;
    ~MirrorFramebuffer();
    MirrorFramebuffer(const MirrorFramebuffer&) = delete;
    MirrorFramebuffer& operator=(const MirrorFramebuffer&) = delete;
    MirrorFramebuffer(MirrorFramebuffer&& other) noexcept;
    MirrorFramebuffer& operator=(MirrorFramebuffer&& other) noexcept;

    // Makes the framebuffer name unless there is one.
    void Create();
    // Deletes the framebuffer name, if any.
    void Release();
    bool IsCreated() const { return m_name != 0; }
    // Attaches `texture` (0: none) as its colour; leaves the default
    // framebuffer bound.
    void AttachColour(uint32_t texture);
    // Copies the rectangle (0, 0)-source upside down onto the whole window
    // of `window` pixels, nearest filtering; leaves the default
    // framebuffers bound.
    void CopyFlippedToWindow(const glm::ivec2& source, const glm::ivec2& window);
    uint32_t GetName() const { return m_name; }

private:
    uint32_t m_name = 0;
};

} // namespace SB
