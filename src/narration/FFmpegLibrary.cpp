#include "narration/FFmpegLibrary.h"

#include "foundation/Log.h"
#include "foundation/OnDemandLibrary.h"

#include <dlfcn.h>

#include <mutex>

namespace {

#define LUMIVOX_STRING(x) #x
#define LUMIVOX_SONAME(name, major) "lib" #name ".so." LUMIVOX_STRING(major)

struct Loaded {
    FFmpegFunctions functions;
    bool ok = false;
    std::string error;
};

// The libraries stay open for the process: encoders may run again, and
// FFmpeg's own state (its log callback) lives in them.
void* Open(const char* soname, std::string& error)
{
    return OnDemandLibrary::Open(soname, error);
}

Loaded LoadAll()
{
    Loaded loaded;
    // avutil first: the others need it.
    void* const avutil = Open(LUMIVOX_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR), loaded.error);
    void* const swresample = Open(LUMIVOX_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR), loaded.error);
    void* const swscale = Open(LUMIVOX_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR), loaded.error);
    void* const avcodec = Open(LUMIVOX_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR), loaded.error);
    void* const avformat = Open(LUMIVOX_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR), loaded.error);
    if (!loaded.error.empty())
        return loaded;
#define LUMIVOX_FFMPEG_RESOLVE(library, name)                                                               \
    loaded.functions.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));                     \
    if (!loaded.functions.name) {                                                                           \
        loaded.error = "FFmpeg's lib" #library " has no function " #name;                                   \
        return loaded;                                                                                      \
    }
    LUMIVOX_FFMPEG_FUNCTIONS(LUMIVOX_FFMPEG_RESOLVE)
#undef LUMIVOX_FFMPEG_RESOLVE
    loaded.ok = true;
    return loaded;
}

const Loaded& TheLibraries()
{
    static const Loaded loaded = [] {
        Loaded result = LoadAll();
        if (!result.ok)
            Print(LOG_ERROR, "Videos and voice notes cannot be encoded: %s", result.error.c_str());
        return result;
    }();
    return loaded;
}

} // namespace

const FFmpegFunctions* LoadFFmpeg(std::string* error)
{
    const Loaded& loaded = TheLibraries();
    if (error)
        *error = loaded.error;
    return loaded.ok ? &loaded.functions : nullptr;
}

const FFmpegFunctions& FFmpeg()
{
    return TheLibraries().functions;
}
