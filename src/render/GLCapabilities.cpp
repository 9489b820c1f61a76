#include "render/GLCapabilities.h"

#include "render/GL.h"

#include "foundation/Log.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace SB {

GLExtensionSet GLExtensionSet::FromCurrentContext()
{
    std::set<std::string, std::less<>> names;
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    Print(LOG_INFO, "Available OpenGL extensions:");
    for (GLint i = 0; i < count; ++i) {
        const auto* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (!name)
            continue;
        names.emplace(name);
        Print(LOG_INFO, "\t- %s", name);
    }
    return GLExtensionSet(std::move(names));
}

bool GLExtensionSet::Has(const char* name) const
{
    return name && m_names.find(std::string_view(name)) != m_names.end();
}

bool GLExtensionSet::HasGeometryShaders() const
{
    return Has("GL_ARB_geometry_shader4");
}

bool GLExtensionSet::HasSPIRV() const
{
    return Has("GL_ARB_gl_spirv") && Has("GL_ARB_spirv_extensions");
}

bool GLExtensionSet::HasShader4() const
{
    return Has("GL_EXT_gpu_shader4");
}

const char* GLErrorName(unsigned error)
{
    switch (error) {
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
    case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_CONTEXT_LOST: return "GL_CONTEXT_LOST";
    default: return "Unknown error";
    }
}

bool CheckGLError(bool print)
{
    // GL keeps at most one flag per error kind, so a healthy queue empties in
    // a handful of reads. Some drivers answer every glGetError with an error
    // when no context is current; the bound keeps that from looping forever.
    constexpr int kMaxReads = 64;
    bool any = false;
    for (int i = 0; i < kMaxReads; ++i) {
        const GLenum error = glGetError();
        if (error == GL_NO_ERROR)
            break;
        any = true;
        if (print)
            Print(LOG_GL, "%s", GLErrorName(error));
    }
    return any;
}

unsigned TakeGLError()
{
    return glGetError();
}

int MaxPictureSide()
{
    GLint maxTexture = 0;
    GLint maxViewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport);
    return std::min<int>(maxTexture, std::min(maxViewport[0], maxViewport[1]));
}

namespace {

// The process-wide list, published once it has been read from a context.
const GLExtensionSet* ProcessExtensions()
{
    static std::atomic<const GLExtensionSet*> published{nullptr};
    static std::mutex buildMutex;
    static GLExtensionSet extensions;

    if (const GLExtensionSet* set = published.load(std::memory_order_acquire))
        return set;
    std::lock_guard<std::mutex> lock(buildMutex);
    if (const GLExtensionSet* set = published.load(std::memory_order_acquire))
        return set;
    // Asked before any context was current: answer no, but read the list from
    // the first real context instead of keeping an empty one for good.
    if (!GLFunctionsLoaded() || glGetString(GL_VERSION) == nullptr) {
        Print(LOG_ERROR, "OpenGL extensions queried without a current OpenGL context");
        return nullptr;
    }
    extensions = GLExtensionSet::FromCurrentContext();
    published.store(&extensions, std::memory_order_release);
    return &extensions;
}

} // namespace

} // namespace SB

bool CheckExtension(const char* name)
{
    const SB::GLExtensionSet* set = SB::ProcessExtensions();
    return set && set->Has(name);
}

bool HasGeometryShaders()
{
    const SB::GLExtensionSet* set = SB::ProcessExtensions();
    return set && set->HasGeometryShaders();
}

bool HasSPIRV()
{
    const SB::GLExtensionSet* set = SB::ProcessExtensions();
    return set && set->HasSPIRV();
}

bool HasShader4()
{
    const SB::GLExtensionSet* set = SB::ProcessExtensions();
    return set && set->HasShader4();
}
