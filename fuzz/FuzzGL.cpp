#include "FuzzGL.h"

#include "render/HeadlessContext.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace LumivoxFuzz {

bool GLContextIsCurrent()
{
    static const bool current = [] {
        // The same renderer whatever the machine's GPU; no shader cache to
        // fill the disk.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
        // Kept for the life of the process: the targets share it.
        static SB::HeadlessContext* context = new SB::HeadlessContext();
        if (!context->Valid()) {
            std::fprintf(stderr, "lumivox fuzz: no OpenGL context: %s\n", context->Error().c_str());
            return false;
        }
        return true;
    }();
    return current;
}

} // namespace LumivoxFuzz
