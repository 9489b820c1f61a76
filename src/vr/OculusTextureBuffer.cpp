/*
 * Creates a swap chain of GL textures, wraps its images in framebuffers, and then serves whichever
 * image the runtime calls current. Binding and the depth lookup both go through CurrentIndex,
 * which asks the runtime afresh each time, because a commit moves the chain on to its next image.
 * An empty m_framebuffers is the one mark of failure that the other methods test.
 */
#include "vr/OculusTextureBuffer.h"

#include "vr/OVRLoader.h"

#include "foundation/Assert.h"

#include <vector>

OculusTextureBuffer::OculusTextureBuffer(ovr::Session session, ovr::Sizei size) : m_session(session), m_size(size)
{
    VXASSERT(m_session, "m_session");
    ovr::TextureSwapChainDesc desc;
    desc.type = ovr::Texture2D;
    desc.format = ovr::FormatR8G8B8A8UnormSrgb;
    desc.arraySize = 1;
    desc.width = size.w;
    desc.height = size.h;
    desc.mipLevels = 1;
    desc.sampleCount = 1;
    desc.staticImage = 0;
    if (!m_session || ovr::ovr_CreateTextureSwapChainGL(m_session, &desc, &m_chain) != ovr::Success || !m_chain) {
        // A failed call may have written the handle, and the destructor destroys any chain that is
        // not null.
        m_chain = nullptr;
        return;
    }
    int length = 0;
    ovr::ovr_GetTextureSwapChainLength(m_session, m_chain, &length);
    // The chain is kept here, so the destructor still destroys it, but HasImages stays false.
    if (length <= 0)
        return;
    std::vector<uint32_t> images(static_cast<size_t>(length), 0);
    for (int i = 0; i < length; ++i)
        ovr::ovr_GetTextureSwapChainBufferGL(m_session, m_chain, i, &images[static_cast<size_t>(i)]);
    m_framebuffers.Create(images, glm::ivec2(size.w, size.h));
}

OculusTextureBuffer::~OculusTextureBuffer()
{
    if (m_chain)
        ovr::ovr_DestroyTextureSwapChain(m_session, m_chain);
    m_chain = nullptr;
    m_framebuffers.Release();
}

int OculusTextureBuffer::CurrentIndex() const
{
    if (m_framebuffers.IsEmpty())
        return -1;
    // Starting from -1 means that a call which fails without writing an index also yields no
    // image.
    int index = -1;
    ovr::ovr_GetTextureSwapChainCurrentIndex(m_session, m_chain, &index);
    // A runtime answering outside its own chain is not followed.
    return index >= 0 && index < m_framebuffers.GetCount() ? index : -1;
}

void OculusTextureBuffer::SetAndClearRenderSurface()
{
    const int index = CurrentIndex();
    if (index < 0)
        return;
    m_framebuffers.BindAndClear(index);
}

uint32_t OculusTextureBuffer::GetDepthTexture() const
{
    const int index = CurrentIndex();
    return index < 0 ? 0 : m_framebuffers.GetDepthTexture(index);
}

void OculusTextureBuffer::Commit()
{
    if (HasImages())
        ovr::ovr_CommitTextureSwapChain(m_session, m_chain);
}

ovr::Sizei OculusTextureBuffer::GetSize() const
{
    return HasImages() ? m_size : ovr::Sizei{};
}
