/*
 * Reports free video memory either from a driver query or from a configured total less the bytes
 * held. Query, GetQueryName and GetSource all pass through ChooseSource, so the first call to one
 * of them fixes the source and may need the current GL context.
 */
#include "volumerender/VideoMemoryProbe.h"

#include "render/GL.h"

#include "foundation/Log.h"

#include <cstring>

namespace {

bool ContextHasExtension(const char* name)
{
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const auto* extension = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (extension && std::strcmp(extension, name) == 0)
            return true;
    }
    return false;
}

} // namespace

void VideoMemoryProbe::ChooseSource()
{
    // The choice sticks: SetForceInjected has no effect once a source is chosen.
    if (m_source != Source::Unknown)
        return;
    if (!m_forceInjected && ContextHasExtension("GL_NVX_gpu_memory_info"))
        m_source = Source::NVX;
    else if (!m_forceInjected && ContextHasExtension("GL_ATI_meminfo"))
        m_source = Source::ATI;
    else
        m_source = Source::Injected;
    // Indexed by the value of Source, so the order must match the enum.
    static const char* const kNames[] = {"unknown", "GL_NVX_gpu_memory_info", "GL_ATI_meminfo",
                                         "the configured total minus the volume textures"};
    Print(LOG_INFO, "Free video memory is read from %s.", kNames[static_cast<int>(m_source)]);
}

VideoMemoryProbe::Source VideoMemoryProbe::GetSource()
{
    ChooseSource();
    return m_source;
}

int32_t VideoMemoryProbe::GetQueryName()
{
    switch (GetSource()) {
    case Source::NVX:
        return kQueryNVX;
    case Source::ATI:
        return kQueryATI;
    default:
        return 0;
    }
}

void VideoMemoryProbe::Query(int32_t out[4])
{
    const int32_t name = GetQueryName();
    if (name != 0) {
        glGetIntegerv(static_cast<GLenum>(name), out);
        return;
    }
    const int64_t totalKB = static_cast<int64_t>(m_injectedTotalKB.load());
    // Held bytes can exceed the total: 1000 KB less 2 MiB gives -1048, which is reported as 0.
    int64_t freeKB = totalKB - m_heldBytes.load() / 1024;
    if (freeKB < 0)
        freeKB = 0;
    // Capped because the 64-bit figure may not fit; out[1] to out[3] stay as the caller left them.
    out[0] = static_cast<int32_t>(freeKB > INT32_MAX ? INT32_MAX : freeKB);
}
