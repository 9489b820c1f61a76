// OculusTextureBuffer: one eye's render target of the Oculus back end, an
// sRGB texture swap chain of the runtime with a framebuffer and a depth
// texture per chain image. The back end binds the current image, draws the
// eye into it and commits the chain.
//
// A chain the runtime refused leaves the buffer without images: it then
// binds nothing, reports size 0, commits nothing and has no depth texture.
//
// Ownership: the back end owns one per eye; the buffer owns its chain and the
// framebuffers of its images (render/HeadsetTargets.h) and releases them
// when destroyed.
//
// Thread safety: application thread, with the GL context current.
#pragma once

#include "vr/OVRTypes.h"

#include "render/HeadsetTargets.h"

#include <cstdint>

class OculusTextureBuffer {
public:
    OculusTextureBuffer(ovr::Session session, ovr::Sizei size);
    ~OculusTextureBuffer();
    OculusTextureBuffer(const OculusTextureBuffer&) = delete;
    OculusTextureBuffer& operator=(const OculusTextureBuffer&) = delete;

    // Binds the current chain image's framebuffer, sets the viewport to the
    // buffer and clears colour and depth.
    void SetAndClearRenderSurface();
    // The GL name of the current image's depth texture, 0 without images.
    uint32_t GetDepthTexture() const;
    void Commit();
    // (0, 0) without images.
    ovr::Sizei GetSize() const;
    ovr::TextureSwapChain GetSwapChain() const { return m_chain; }
    bool HasImages() const { return !m_framebuffers.IsEmpty(); }

private:
    // The chain's current image, or -1 without images.
    int CurrentIndex() const;

    ovr::Session m_session;
    ovr::TextureSwapChain m_chain = nullptr;
    SB::SwapChainFramebuffers m_framebuffers;
    ovr::Sizei m_size;
};
