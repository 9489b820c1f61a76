#include "vr/OculusTextureBuffer.h"

#include "vr/OVRLoader.h"

#include "foundation/Assert.h"
#include "foundation/Log.h"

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
        m_chain = nullptr;
        return;
    }
    int length = 0;
    ovr::ovr_GetTextureSwapChainLength(m_session, m_chain, &length);
    if (length <= 0)
        return;
    m_framebuffers.resize(static_cast<size_t>(length));
    m_depthTextures.resize(static_cast<size_t>(length));
    glGenFramebuffers(length, m_framebuffers.data());
    glGenTextures(length, m_depthTextures.data());
    for (int i = 0; i < length; ++i) {
        unsigned int image = 0;
        ovr::ovr_GetTextureSwapChainBufferGL(m_session, m_chain, i, &image);
        glBindTexture(GL_TEXTURE_2D, image);
        if (const GLenum error = glGetError(); error != GL_NO_ERROR)
            Print(LOG_INFO, "GL Error: %d\n", static_cast<int>(error));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);

        glBindTexture(GL_TEXTURE_2D, m_depthTextures[i]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, size.w, size.h, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT,
                     nullptr);

        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffers[i]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, image, 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, m_depthTextures[i], 0);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

OculusTextureBuffer::~OculusTextureBuffer()
{
    if (m_chain)
        ovr::ovr_DestroyTextureSwapChain(m_session, m_chain);
    m_chain = nullptr;
    if (!m_framebuffers.empty()) {
        glDeleteFramebuffers(static_cast<GLsizei>(m_framebuffers.size()), m_framebuffers.data());
        glDeleteTextures(static_cast<GLsizei>(m_depthTextures.size()), m_depthTextures.data());
    }
}

int OculusTextureBuffer::CurrentIndex() const
{
    if (m_framebuffers.empty())
        return -1;
    int index = -1;
    ovr::ovr_GetTextureSwapChainCurrentIndex(m_session, m_chain, &index);
    // A runtime answering outside its own chain is not followed.
    return index >= 0 && index < static_cast<int>(m_framebuffers.size()) ? index : -1;
}

void OculusTextureBuffer::SetAndClearRenderSurface()
{
    const int index = CurrentIndex();
    if (index < 0)
        return;
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffers[static_cast<size_t>(index)]);
    glViewport(0, 0, m_size.w, m_size.h);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

GLuint OculusTextureBuffer::GetDepthTexture() const
{
    const int index = CurrentIndex();
    return index < 0 ? 0 : m_depthTextures[static_cast<size_t>(index)];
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
