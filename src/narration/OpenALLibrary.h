// OpenAL, opened on first use. Private to the narration library: only its
// audio files include this header.
//
// Only the view and the server play or record sound, while OpenAL Soft and
// the sound libraries under it (ALSA, sndio) were loaded and initialised in
// every process, a conversion or an `info` run included. So the engine does
// not link OpenAL: opening the devices (AudioDeviceSelector) opens the
// library, and everything else calls it through this table only once it is
// open; until then there is no context, and nothing is played.
//
// Thread safety: LoadOpenAL and LoadedOpenAL may be called from any thread;
// the first LoadOpenAL opens the library, the others wait for it and share
// its outcome.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>

#include <string>

// Each function the audio files call.
#define LUMIVOX_OPENAL_FUNCTIONS(X)                                                                         \
    X(alcOpenDevice)                                                                                        \
    X(alcCloseDevice)                                                                                       \
    X(alcCreateContext)                                                                                     \
    X(alcDestroyContext)                                                                                    \
    X(alcMakeContextCurrent)                                                                                \
    X(alcProcessContext)                                                                                    \
    X(alcGetCurrentContext)                                                                                 \
    X(alcGetContextsDevice)                                                                                 \
    X(alcGetString)                                                                                         \
    X(alcGetIntegerv)                                                                                       \
    X(alcIsExtensionPresent)                                                                                \
    X(alcGetProcAddress)                                                                                    \
    X(alcCaptureOpenDevice)                                                                                 \
    X(alcCaptureCloseDevice)                                                                                \
    X(alcCaptureStart)                                                                                      \
    X(alcCaptureStop)                                                                                       \
    X(alcCaptureSamples)                                                                                    \
    X(alGetError)                                                                                           \
    X(alGenSources)                                                                                         \
    X(alDeleteSources)                                                                                      \
    X(alGenBuffers)                                                                                         \
    X(alDeleteBuffers)                                                                                      \
    X(alBufferData)                                                                                         \
    X(alSourcef)                                                                                            \
    X(alSource3f)                                                                                           \
    X(alSourcei)                                                                                            \
    X(alGetSourcef)                                                                                         \
    X(alGetSourcei)                                                                                         \
    X(alSourcePlay)                                                                                         \
    X(alSourceStop)                                                                                         \
    X(alSourceQueueBuffers)                                                                                 \
    X(alSourceUnqueueBuffers)                                                                               \
    X(alListener3f)                                                                                         \
    X(alListenerfv)

struct OpenALFunctions {
#define LUMIVOX_OPENAL_POINTER(name) decltype(&::name) name = nullptr;
    LUMIVOX_OPENAL_FUNCTIONS(LUMIVOX_OPENAL_POINTER)
#undef LUMIVOX_OPENAL_POINTER
};

// The table, opening the library on the first call; nullptr when it or one
// of its functions is missing, with the reason in `error`.
const OpenALFunctions* LoadOpenAL(std::string* error = nullptr);

// The table when an earlier LoadOpenAL opened the library; nullptr
// otherwise. Never opens it.
const OpenALFunctions* LoadedOpenAL();
