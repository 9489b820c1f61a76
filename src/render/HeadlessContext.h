// SB::HeadlessContext: an OpenGL context with no window and no display, for
// programs that draw only into framebuffer objects (the command line's
// pictures, the GL tests, benchmarks).
//
// The context comes from EGL: Mesa's surfaceless platform first, then each
// EGL device (software devices first). It asks for a core profile of at least
// the requested version, then a compatibility profile, and accepts the
// context only when the driver reports that version or later. Once made, the
// context is current on the creating thread and the engine's OpenGL entry
// points are resolved through LoadOpenGLFunctions, as the application does
// after creating its window.
//
// EGL is opened at run time (libEGL.so.1), like the OpenGL library itself, so
// nothing that links the rendering framework needs EGL at link time, and a
// machine without it gets an invalid context with a reason, not a failed
// start.
//
// Ownership: the object owns its context and (where the driver needs one)
// 1 x 1 pbuffer; the destructor releases them. Contexts on the same EGL
// display share its connection, which ends with the last of them. Whoever
// ends a context calls SB::NotifyContextLost (render/GLContextLoss.h) first.
//
// Thread safety: a context is current on one thread at a time; create, use
// and destroy it on the thread that draws.
#pragma once

#include <memory>
#include <string>

namespace SB {

class SharedGLContext;

class HeadlessContext {
public:
    struct Options {
        // 4.3 brings the compute shaders, storage buffers and image load and
        // store that the volume passes use.
        int majorVersion = 4;
        int minorVersion = 3;
        // Some drivers offer the version only without the core profile.
        bool allowCompatibilityProfile = true;
    };

    HeadlessContext();
    explicit HeadlessContext(const Options& options);
    ~HeadlessContext();
    HeadlessContext(const HeadlessContext&) = delete;
    HeadlessContext& operator=(const HeadlessContext&) = delete;

    bool Valid() const;
    // Every attempt that failed and why, for the user; empty for a valid
    // context.
    const std::string& Error() const;
    // The EGL platform, the OpenGL version string and the renderer.
    const std::string& Description() const;
    // The version the driver reports for the context; 0 when invalid.
    int GetMajorVersion() const;
    int GetMinorVersion() const;
    bool IsCoreProfile() const;

    bool MakeCurrent();
    void ReleaseCurrent();

    // A context of the same display sharing this one's objects, not current
    // anywhere yet; null when this context is invalid or the driver refuses.
    // It may end before or after this one.
    std::unique_ptr<SharedGLContext> MakeShared() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace SB
