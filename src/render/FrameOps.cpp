/*
 * Sets, saves and restores OpenGL state around the passes of a frame, and reads pixels back. It
 * holds no state of its own: what must be put back later is returned to the caller as a value, so
 * each save has to be paired with its restore. The End functions of the GUI and overlay passes
 * mostly set fixed values instead of the state found at the start. GL works on whatever is bound,
 * so most functions depend on the framebuffer or texture the caller bound before.
 */
#include "render/FrameOps.h"

#include "render/GL.h"
#include "render/GLCapabilities.h"
#include "render/Shader.h"
#include "foundation/Log.h"

namespace SB::FrameOps {

namespace {

std::string GLString(GLenum name)
{
    const GLubyte* text = glGetString(name);
    // glGetString returns null when it fails, and building a std::string from null is undefined.
    return text ? reinterpret_cast<const char*>(text) : "(none)";
}

}  // namespace

std::string GLVersion()
{
    return GLString(GL_VERSION);
}

std::string GLSLVersion()
{
    return GLString(GL_SHADING_LANGUAGE_VERSION);
}

void QueryNVXMemory(int values[3])
{
    // Zeroed first, so that a driver without the extension yields three zeros.
    values[0] = values[1] = values[2] = 0;
    if (!CheckExtension("GL_NVX_gpu_memory_info"))
        return;
    const GLenum names[3] = {0x9047, 0x9048, 0x9049};
    for (int i = 0; i < 3; ++i)
        glGetIntegerv(names[i], &values[i]);
}

void SetClearValues()
{
    // Only sets the values later glClear calls will write; nothing is cleared here.
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearDepth(1.0);
}

void EnableFramebufferSRGB(bool enable)
{
    // While enabled, GL converts linear shader output to sRGB on writes to sRGB attachments; other
    // attachments are unaffected.
    if (enable)
        glEnable(GL_FRAMEBUFFER_SRGB);
    else
        glDisable(GL_FRAMEBUFFER_SRGB);
}

bool IsFramebufferSRGBEnabled()
{
    return glIsEnabled(GL_FRAMEBUFFER_SRGB) == GL_TRUE;
}

void BeginGUIPass()
{
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // Colour is mixed by source alpha, but alpha itself is summed: 0.5 drawn over 0.5 gives 1.0,
    // so overlapping elements make the target more opaque.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE);
    glDisable(GL_DEPTH_TEST);
}

// Turns culling and depth testing on even if they were off before BeginGUIPass; the blend function
// stays set.
void EndGUIPass()
{
    glEnable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
}

void SetDepthOnlyAtNearest(bool on)
{
    // A range of 0 to 0 puts every fragment at the nearest depth, and with colour writes off the
    // drawing leaves its mark in the depth buffer alone.
    glDepthRange(0.0, on ? 0.0 : 1.0);
    const GLboolean colour = on ? GL_FALSE : GL_TRUE;
    glColorMask(colour, colour, colour, colour);
}

int BeginOverlayPass()
{
    GLint depthFunction = GL_LESS;
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunction);
    glDisable(GL_CULL_FACE);
    // GL_ALWAYS lets every fragment pass yet still writes depth; switching the depth test off
    // would stop the depth writes too.
    glDepthFunc(GL_ALWAYS);
    glDepthMask(GL_TRUE);
    return depthFunction;
}

// `depthFunction` is the value BeginOverlayPass returned. Culling is turned on whatever it was
// before.
void EndOverlayPass(int depthFunction)
{
    glEnable(GL_CULL_FACE);
    glDepthFunc(static_cast<GLenum>(depthFunction));
}

SavedTarget SaveTarget()
{
    SavedTarget saved;
    GLint framebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    saved.framebuffer = framebuffer;
    glGetIntegerv(GL_VIEWPORT, saved.viewport);
    return saved;
}

void RestoreTarget(const SavedTarget& target)
{
    // Binds both the draw and the read side to the saved draw framebuffer. Where the two differ,
    // use SaveBindings and RestoreBindings.
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(target.framebuffer));
    glViewport(target.viewport[0], target.viewport[1], target.viewport[2], target.viewport[3]);
}

void ClearColourTransparent()
{
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void ClearColourTo(const glm::vec4& colour)
{
    glClearColor(colour.r, colour.g, colour.b, colour.a);
    glClear(GL_COLOR_BUFFER_BIT);
}

void ClearAllTo(const glm::vec4& colour)
{
    glClearColor(colour.r, colour.g, colour.b, colour.a);
    // Depth and stencil are cleared to the values currently set in GL; only the colour is chosen
    // here.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

SavedSwitches SaveSwitches()
{
    SavedSwitches switches;
    switches.blend = glIsEnabled(GL_BLEND) == GL_TRUE;
    switches.depthTest = glIsEnabled(GL_DEPTH_TEST) == GL_TRUE;
    switches.faceCulling = glIsEnabled(GL_CULL_FACE) == GL_TRUE;
    return switches;
}

void RestoreSwitches(const SavedSwitches& switches)
{
    // Only the switch: the blend function stays as the pass left it.
    if (switches.blend)
        glEnable(GL_BLEND);
    else
        glDisable(GL_BLEND);
    SetDepthTest(switches.depthTest);
    SetFaceCulling(switches.faceCulling);
}

void SetFaceCulling(bool on)
{
    if (on)
        glEnable(GL_CULL_FACE);
    else
        glDisable(GL_CULL_FACE);
}

void SetDepthTest(bool on)
{
    if (on)
        glEnable(GL_DEPTH_TEST);
    else
        glDisable(GL_DEPTH_TEST);
}

void SetDepthWrites(bool on)
{
    glDepthMask(on ? GL_TRUE : GL_FALSE);
}

void SetBlend(Blend mode)
{
    if (mode == Blend::Off) {
        glDisable(GL_BLEND);
        return;
    }
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // Here the alpha channel uses the same factors as colour, unlike in BeginGUIPass: 0.5 over 0.5
    // gives 0.25 + 0.25 = 0.5. Every mode besides Off and Alpha adds the colours unweighted.
    if (mode == Blend::Alpha)
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    else
        glBlendFunc(GL_ONE, GL_ONE);
}

void SetDepthRange(float nearDepth, float farDepth)
{
    glDepthRange(nearDepth, farDepth);
}

void SetViewport(const glm::ivec2& size)
{
    glViewport(0, 0, size.x, size.y);
}

void Finish()
{
    glFinish();
}

void BeginDefaultFramebuffer(const glm::ivec2& size, const glm::vec4& clearColour)
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, size.x, size.y);
    glClearColor(clearColour.r, clearColour.g, clearColour.b, clearColour.a);
    glClearDepth(1.0);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

void DisableFaceCulling()
{
    glDisable(GL_CULL_FACE);
}

void DisableBlending()
{
    glDisable(GL_BLEND);
}

void SetMultisample(bool on)
{
    if (on)
        glEnable(GL_MULTISAMPLE);
    else
        glDisable(GL_MULTISAMPLE);
}

int GetFramebufferBinding()
{
    GLint name = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &name);
    return name;
}

void BindFramebuffer(int name)
{
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(name));
}

void ClearColour()
{
    glClear(GL_COLOR_BUFFER_BIT);
}

void CopyColour(int drawFramebuffer, const glm::ivec2& size)
{
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
    // Reads from whatever is bound for reading. Equal rectangles copy pixel for pixel, and a
    // multisampled source can be resolved this way.
    glBlitFramebuffer(0, 0, size.x, size.y, 0, 0, size.x, size.y, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

void BeginSceneTarget(const glm::ivec2& size, bool multisampled)
{
    if (multisampled)
        glEnable(GL_MULTISAMPLE);
    else
        glDisable(GL_MULTISAMPLE);
    glViewport(0, 0, size.x, size.y);
    // Must come before glClear, which leaves the depth buffer untouched while depth writes are
    // off.
    glDepthMask(GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glEnable(GL_FRAMEBUFFER_SRGB);
    // Depth is cleared to 1.0, and with GL_LEQUAL a fragment at exactly 1.0 still passes.
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
}

void ReadBackBuffer(Raster& picture)
{
    const glm::ivec3 size = picture.GetSize();
    // GL_BACK names a buffer of the default framebuffer, so that one has to be bound first. The
    // picture must already hold four bytes per pixel at its full size.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, size.x, size.y, GL_RGBA, GL_UNSIGNED_BYTE, picture.GetData());
}

glm::vec3 ReadPixelRGB(int x, int y)
{
    glm::vec3 rgb(0.0f);
    glReadPixels(x, y, 1, 1, GL_RGB, GL_FLOAT, &rgb.x);
    return rgb;
}

Raster ReadBoundTexture(const glm::ivec2& size, bool withAlpha)
{
    GLint width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    // glGetTexImage writes the whole level whatever size the caller expects, so a larger texture
    // would run past the end of the picture.
    if (width != size.x || height != size.y || size.x <= 0 || size.y <= 0) {
        Print(LOG_ERROR, "The picture of %dx%d cannot be read from a texture of %dx%d.", size.x, size.y, width,
              height);
        return Raster();
    }
    Raster picture = Raster::ConstructEmpty(withAlpha ? Raster::RGBA8 : Raster::RGB8, glm::ivec3(size, 1));
    if (!picture.Valid())
        return picture;
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, withAlpha ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, picture.GetData());
    return picture;
}

SavedBindings SaveBindings()
{
    SavedBindings bindings;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bindings.drawFramebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &bindings.readFramebuffer);
    return bindings;
}

void RestoreBindings(const SavedBindings& bindings)
{
    // Sets both sides, so the read binding has to come after it or it would be overwritten.
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(bindings.drawFramebuffer));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(bindings.drawFramebuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(bindings.readFramebuffer));
}

glm::ivec2 ReadBoundTextureComponent(int component, std::vector<uint8_t>& buffer)
{
    static constexpr GLenum kFormats[] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
    GLint width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    if (width <= 0 || height <= 0)
        return glm::ivec2(0);
    // Each row is rounded up to 4 bytes to match the pack alignment: a width of 5 takes 8 bytes
    // per row.
    const size_t bytes = static_cast<size_t>((width + 3) / 4 * 4) * static_cast<size_t>(height);
    // The buffer only grows, so it can be reused between calls; its size may exceed the picture,
    // and the returned size is the one to go by.
    if (buffer.size() < bytes)
        buffer.resize(bytes);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // A component outside 0 to 3 reads red.
    glGetTexImage(GL_TEXTURE_2D, 0, kFormats[component >= 0 && component < 4 ? component : 0], GL_UNSIGNED_BYTE,
                  buffer.data());
    return glm::ivec2(width, height);
}

// Core profiles need a vertex array bound before attributes can be set. Each call makes another
// and the name is not kept, so call it once per context.
void BindSessionVertexArray()
{
    GLuint name = 0;
    glGenVertexArrays(1, &name);
    glBindVertexArray(name);
}

void InvalidateCachedProgram()
{
    SetCurrentProgram(-1);
}

}  // namespace SB::FrameOps
