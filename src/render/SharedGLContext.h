// SB::SharedGLContext: an OpenGL context that shares its objects (buffers,
// textures) with the application's main context, so that a worker thread can
// fill buffers the application thread then draws from.
//
// Whoever owns the main context registers a maker for such contexts
// (SetSharedGLContextMaker) while that context lives and withdraws it before
// ending it; code that wants to upload off the application thread asks
// MakeSharedGLContext, which answers null when nobody registered a maker or
// the driver refused. Users then keep the old path: uploads on the
// application thread.
//
// Vertex array objects and framebuffers are not shared between contexts; only
// buffer and texture contents are meant to travel. A worker that filled
// objects calls Finish before it hands them on, so that they are complete
// when another context first binds them.
//
// Ownership: MakeSharedGLContext hands the context to the caller, who ends it
// after the last use and before the process ends its window system.
//
// Thread safety: the maker is registered, withdrawn and called on the
// application thread (window systems make contexts there). A context made
// that way may then be made current on any one thread at a time; it is
// destroyed on the application thread while it is current nowhere.
#pragma once

#include <functional>
#include <memory>

namespace SB {

class SharedGLContext {
public:
    virtual ~SharedGLContext() = default;
    // Current on the calling thread; false when the driver refuses.
    virtual bool MakeCurrent() = 0;
    // Current nowhere afterwards.
    virtual void ReleaseCurrent() = 0;
    // Waits until every command of this context has completed (glFinish):
    // what it filled is then whole for every context of the share group.
    static void Finish();
};

using SharedGLContextMaker = std::function<std::unique_ptr<SharedGLContext>()>;

// Registers `maker` for `owner` (the object holding the main context),
// replacing any earlier maker.
void SetSharedGLContextMaker(const void* owner, SharedGLContextMaker maker);
// Withdraws the maker, if it is still the one `owner` registered.
void WithdrawSharedGLContextMaker(const void* owner);
// A context sharing the main context's objects; null without a maker, or
// when the maker failed.
std::unique_ptr<SharedGLContext> MakeSharedGLContext();

} // namespace SB
