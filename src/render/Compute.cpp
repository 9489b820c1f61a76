/*
 * Translates the renderer's own access, format and barrier values into GL ones, so callers need no
 * GL constants. The usual order is BindImage for each image, then Dispatch, which uses the program
 * current at that moment.
 */
#include "render/Compute.h"

#include "render/GL.h"

namespace SB::Compute {

void BindImage(uint32_t unit, uint32_t texture, ImageAccess access, ImageFormat format)
{
    GLenum glAccess = GL_READ_WRITE;
    if (access == ImageAccess::WriteOnly)
        glAccess = GL_WRITE_ONLY;
    else if (access == ImageAccess::ReadOnly)
        glAccess = GL_READ_ONLY;
    GLenum glFormat = GL_R16;
    switch (format) {
    case ImageFormat::RGBA8UI: glFormat = GL_RGBA8UI; break;
    case ImageFormat::R16UI: glFormat = GL_R16UI; break;
    case ImageFormat::R16: glFormat = GL_R16; break;
    case ImageFormat::R8: glFormat = GL_R8; break;
    case ImageFormat::RGBA8: glFormat = GL_RGBA8; break;
    case ImageFormat::RGBA16: glFormat = GL_RGBA16; break;
    }
    // GL_TRUE binds the level with all its layers, which makes GL ignore the layer argument 0
    // after it.
    glBindImageTexture(unit, texture, 0, GL_TRUE, 0, glAccess, glFormat);
}

void Dispatch(const glm::uvec3& groups, unsigned barriers)
{
    // A zero count in one dimension, as in (4, 0, 1), skips the dispatch, yet the barrier below is
    // still placed for earlier writes.
    if (groups.x > 0 && groups.y > 0 && groups.z > 0)
        glDispatchCompute(groups.x, groups.y, groups.z);
    GLbitfield bits = 0;
    if (barriers & kImageAccessBarrier)
        bits |= GL_SHADER_IMAGE_ACCESS_BARRIER_BIT;
    if (barriers & kTextureFetchBarrier)
        bits |= GL_TEXTURE_FETCH_BARRIER_BIT;
    if (barriers & kTextureUpdateBarrier)
        bits |= GL_TEXTURE_UPDATE_BARRIER_BIT;
    if (barriers & kStorageBarrier)
        bits |= GL_SHADER_STORAGE_BARRIER_BIT;
    if (barriers & kBufferUpdateBarrier)
        bits |= GL_BUFFER_UPDATE_BARRIER_BIT;
    glMemoryBarrier(bits);
}

} // namespace SB::Compute
