/*
 * Fills the table of FFmpeg functions at run time. LoadFFmpeg and FFmpeg both go through one
 * shared table object, which is given LoadAll to open the five libraries and look up each listed
 * function by name.
 */
#include "narration/FFmpegLibrary.h"

#include "foundation/OnDemandLibrary.h"

#include <dlfcn.h>

namespace {

#define LUMIVOX_STRING(x) #x
// The major version goes through LUMIVOX_STRING so that its macro is expanded before it is quoted:
// a major of 59 gives "libavutil.so.59", not the macro's own name.
#define LUMIVOX_SONAME(name, major) "lib" #name ".so." LUMIVOX_STRING(major)

// The libraries stay open for the process: encoders may run again, and
// FFmpeg's own state (its log callback) lives in them.
bool LoadAll(FFmpegFunctions& functions, std::string& error)
{
    // avutil first: the others need it.
    void* const avutil = OnDemandLibrary::Open(LUMIVOX_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR), error);
    void* const swresample = OnDemandLibrary::Open(LUMIVOX_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR), error);
    void* const swscale = OnDemandLibrary::Open(LUMIVOX_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR), error);
    void* const avcodec = OnDemandLibrary::Open(LUMIVOX_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR), error);
    void* const avformat = OnDemandLibrary::Open(LUMIVOX_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR), error);
    // Must come before the lookups: with glibc a null handle makes dlsym search the whole process
    // instead of one library.
    if (!error.empty())
        return false;
// decltype takes the type from FFmpeg's header without using the symbol, so nothing here has to be
// linked.
#define LUMIVOX_FFMPEG_RESOLVE(library, name)                                                               \
    functions.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));                            \
    if (!functions.name) {                                                                                  \
        error = "FFmpeg's lib" #library " has no function " #name;                                          \
        return false;                                                                                       \
    }
    LUMIVOX_FFMPEG_FUNCTIONS(LUMIVOX_FFMPEG_RESOLVE)
#undef LUMIVOX_FFMPEG_RESOLVE
    return true;
}

const OnDemandLibrary::Table<FFmpegFunctions>& TheLibraries()
{
    return OnDemandLibrary::Table<FFmpegFunctions>::Get(LoadAll, "Videos and voice notes cannot be encoded");
}

} // namespace

const FFmpegFunctions* LoadFFmpeg(std::string* error)
{
    return TheLibraries().Loaded(error);
}

const FFmpegFunctions& FFmpeg()
{
    return TheLibraries().Filled();
}
