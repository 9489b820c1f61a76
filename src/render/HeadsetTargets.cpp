/*
 * Builds and deletes the framebuffers an eye is drawn into and carries their pixels on to the
 * window. A multisampled eye goes through Create, BeginDrawing, the caller's drawing and Resolve,
 * after which CopyResolvedToWindow can show the result. Swap-chain images need no resolve:
 * BindAndClear picks the framebuffer of one image and drawing lands in that image directly. The
 * mirror path is Create, AttachColour, then CopyFlippedToWindow. In all three classes a zero name
 * or an empty list means that nothing is owned, and the moves, destructors and Release rely on it.
 */
#include "render/HeadsetTargets.h"

#include "render/GL.h"

#include "foundation/Assert.h"
#include "foundation/Log.h"

#include <utility>

namespace SB {

// --- ResolvedEyeTarget ---

ResolvedEyeTarget::~ResolvedEyeTarget()
{
    Release();
}

// Taking the names and leaving zeros behind keeps one owner for each GL object; the destructor of
// the moved-from target then finds nothing to delete.
ResolvedEyeTarget::ResolvedEyeTarget(ResolvedEyeTarget&& other) noexcept
    : m_names(std::exchange(other.m_names, Names()))
{
}

ResolvedEyeTarget& ResolvedEyeTarget::operator=(ResolvedEyeTarget&& other) noexcept
{
    // On self-assignment, Release would delete the very objects that are about to be taken over.
    if (this != &other) {
        Release();
        m_names = std::exchange(other.m_names, Names());
    }
    return *this;
}

void ResolvedEyeTarget::Create(const glm::ivec2& size, int samples)
{
    // The names are overwritten below, so objects of an earlier Create have to go first or they
    // could no longer be deleted.
    Release();
    Names& names = m_names;
    glGenFramebuffers(1, &names.renderFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, names.renderFramebuffer);

    glGenTextures(1, &names.depthTexture);
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, names.depthTexture);
    // Depth and colour must agree in sample count and in fixed sample locations (the final
    // GL_TRUE), or the render framebuffer is incomplete; change both calls together.
    glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, samples, GL_DEPTH_COMPONENT, size.x, size.y, GL_TRUE);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D_MULTISAMPLE, names.depthTexture, 0);

    glGenTextures(1, &names.renderTexture);
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, names.renderTexture);
    glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, samples, GL_SRGB8_ALPHA8, size.x, size.y, GL_TRUE);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE, names.renderTexture, 0);

    glGenFramebuffers(1, &names.resolveFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, names.resolveFramebuffer);
    glGenTextures(1, &names.resolveTexture);
    glBindTexture(GL_TEXTURE_2D, names.resolveTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // Only level 0 gets storage, so sampling is kept to that level and uses a filter without
    // mipmaps.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.x, size.y, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, names.resolveTexture, 0);

    // The status is that of the framebuffer bound at this moment, the resolve one, so the check
    // has to come before the default framebuffer is bound again.
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    VXASSERT(status == GL_FRAMEBUFFER_COMPLETE, "ResolvedEyeTarget::Create: the resolve framebuffer is incomplete");
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The render framebuffer's name stands for the whole set, because Create generates it first and
// the names are always reset together. A second call therefore does nothing.
void ResolvedEyeTarget::Release()
{
    // At process exit the GL library may be closed before the target goes.
    if (m_names.renderFramebuffer == 0 || !GLFunctionsLoaded()) {
        m_names = Names();
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &m_names.renderFramebuffer);
    glDeleteFramebuffers(1, &m_names.resolveFramebuffer);
    glDeleteTextures(1, &m_names.depthTexture);
    glDeleteTextures(1, &m_names.renderTexture);
    glDeleteTextures(1, &m_names.resolveTexture);
    m_names = Names();
}

// Nothing is cleared here, so the caller clears colour and depth itself. The size should not
// exceed the one given to Create, as there is no storage beyond it.
void ResolvedEyeTarget::BeginDrawing(const glm::ivec2& size)
{
    glEnable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_MULTISAMPLE);
    glBindFramebuffer(GL_FRAMEBUFFER, m_names.renderFramebuffer);
    glViewport(0, 0, size.x, size.y);
}

void ResolvedEyeTarget::Resolve(const glm::ivec2& size)
{
    // With sRGB conversion off, the blit moves the encoded values unchanged into the plain RGBA8
    // texture. With it on, they would be decoded to linear on reading and stored that way, which
    // looks darker.
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_MULTISAMPLE);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_names.renderFramebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_names.resolveFramebuffer);
    // Source and destination rectangles are the same because a multisample resolve cannot scale.
    // Only colour is copied; GL rejects linear filtering for a depth blit.
    glBlitFramebuffer(0, 0, size.x, size.y, 0, 0, size.x, size.y, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glEnable(GL_MULTISAMPLE);
}

// Shows what the last Resolve wrote. The destination holds two corners, not a corner and a size:
// (100, 0, 500, 300) fills an area of 400 x 300 pixels, scaling if `size` differs.
void ResolvedEyeTarget::CopyResolvedToWindow(const glm::ivec2& size, const glm::ivec4& destination) const
{
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_names.resolveFramebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, size.x, size.y, destination.x, destination.y, destination.z, destination.w,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

// --- SwapChainFramebuffers ---

SwapChainFramebuffers::~SwapChainFramebuffers()
{
    Release();
}

SwapChainFramebuffers::SwapChainFramebuffers(SwapChainFramebuffers&& other) noexcept
    : m_framebuffers(std::move(other.m_framebuffers)), m_depthTextures(std::move(other.m_depthTextures)),
      m_size(other.m_size)
{
    // Empty lists mark the source as owning nothing, so its Release deletes no names that now
    // belong here.
    other.m_framebuffers.clear();
    other.m_depthTextures.clear();
}

SwapChainFramebuffers& SwapChainFramebuffers::operator=(SwapChainFramebuffers&& other) noexcept
{
    if (this != &other) {
        Release();
        m_framebuffers = std::move(other.m_framebuffers);
        m_depthTextures = std::move(other.m_depthTextures);
        m_size = other.m_size;
        other.m_framebuffers.clear();
        other.m_depthTextures.clear();
    }
    return *this;
}

void SwapChainFramebuffers::Create(const std::vector<uint32_t>& images, const glm::ivec2& size)
{
    Release();
    m_size = size;
    // Without images the object stays empty, with a count of 0, and no GL call is made for new
    // objects.
    if (images.empty())
        return;
    const auto count = static_cast<GLsizei>(images.size());
    m_framebuffers.resize(images.size());
    m_depthTextures.resize(images.size());
    glGenFramebuffers(count, m_framebuffers.data());
    glGenTextures(count, m_depthTextures.data());
    for (size_t i = 0; i < images.size(); ++i) {
        glBindTexture(GL_TEXTURE_2D, images[i]);
        // glGetError also returns an error left by an earlier GL call, so a logged code need not
        // come from this bind. The loop carries on either way.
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
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, size.x, size.y, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT,
                     nullptr);

        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffers[i]);
        // The image is only attached, never stored in a member, which is why Release cannot delete
        // it by mistake.
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, images[i], 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, m_depthTextures[i], 0);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Both lists are cleared even when the GL functions are gone, so a later call cannot use stale
// names.
void SwapChainFramebuffers::Release()
{
    if (!m_framebuffers.empty() && GLFunctionsLoaded()) {
        glDeleteFramebuffers(static_cast<GLsizei>(m_framebuffers.size()), m_framebuffers.data());
        glDeleteTextures(static_cast<GLsizei>(m_depthTextures.size()), m_depthTextures.data());
    }
    m_framebuffers.clear();
    m_depthTextures.clear();
}

// The index must lie between 0 and GetCount() - 1, as it is not checked. The clear uses the
// caller's current clear colour and write masks, and the framebuffer stays bound for the drawing
// that follows.
void SwapChainFramebuffers::BindAndClear(int index)
{
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffers[static_cast<size_t>(index)]);
    glViewport(0, 0, m_size.x, m_size.y);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// --- MirrorFramebuffer ---

MirrorFramebuffer::~MirrorFramebuffer()
{
    Release();
}

MirrorFramebuffer::MirrorFramebuffer(MirrorFramebuffer&& other) noexcept : m_name(std::exchange(other.m_name, 0u))
{
}

MirrorFramebuffer& MirrorFramebuffer::operator=(MirrorFramebuffer&& other) noexcept
{
    if (this != &other) {
        Release();
        m_name = std::exchange(other.m_name, 0u);
    }
    return *this;
}

// This only reserves a name; the framebuffer object itself comes into being when AttachColour
// first binds it.
void MirrorFramebuffer::Create()
{
    if (m_name == 0)
        glGenFramebuffers(1, &m_name);
}

void MirrorFramebuffer::Release()
{
    if (m_name != 0 && GLFunctionsLoaded())
        glDeleteFramebuffers(1, &m_name);
    m_name = 0;
}

// Create has to come first: with the name still 0 this would address the default framebuffer,
// which takes no texture attachments.
void MirrorFramebuffer::AttachColour(uint32_t texture)
{
    glBindFramebuffer(GL_FRAMEBUFFER, m_name);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void MirrorFramebuffer::CopyFlippedToWindow(const glm::ivec2& source, const glm::ivec2& window)
{
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_name);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // The source's y bounds run from top to bottom while the window's run upwards, and that makes
    // the flip. With a source 600 high and a window 600 high, source row 599 lands in window row
    // 0; other sizes are scaled.
    glBlitFramebuffer(0, source.y, source.x, 0, 0, 0, window.x, window.y, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

} // namespace SB
