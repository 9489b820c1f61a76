/*
 * Holds at most one context maker for the whole process, with the owner that set it, both behind
 * one mutex. Registering overwrites the pair, withdrawing clears it, and making a context runs a
 * copy of the maker.
 */
#include "render/SharedGLContext.h"

#include "render/GL.h"

#include <mutex>
#include <utility>

namespace SB {

namespace {

struct Registration {
    std::mutex mutex;
    const void* owner = nullptr;  // guarded by mutex
    SharedGLContextMaker maker;   // guarded by mutex
};

Registration& GetRegistration()
{
    static Registration registration;
    return registration;
}

} // namespace

void SharedGLContext::Finish()
{
    if (GLFunctionsLoaded() && glFinish)
        glFinish();
}

void SetSharedGLContextMaker(const void* owner, SharedGLContextMaker maker)
{
    Registration& registration = GetRegistration();
    std::lock_guard<std::mutex> lock(registration.mutex);
    registration.owner = owner;
    registration.maker = std::move(maker);
}

void WithdrawSharedGLContextMaker(const void* owner)
{
    Registration& registration = GetRegistration();
    std::lock_guard<std::mutex> lock(registration.mutex);
    // A former owner that withdraws late must not remove the maker that has since replaced its
    // own.
    if (registration.owner != owner)
        return;
    registration.owner = nullptr;
    registration.maker = nullptr;
}

std::unique_ptr<SharedGLContext> MakeSharedGLContext()
{
    SharedGLContextMaker maker;
    {
        Registration& registration = GetRegistration();
        std::lock_guard<std::mutex> lock(registration.mutex);
        // Copied under the lock but called after it: a maker that registers or withdraws would
        // otherwise lock the same non-recursive mutex twice.
        maker = registration.maker;
    }
    return maker ? maker() : nullptr;
}

} // namespace SB
