// Resolving the OpenGL entry points at start-up.
//
// LoadOpenGLFunctions opens the system's OpenGL library and fills the
// process-wide table of render/GL.h, then checks that the current context is
// OpenGL 3 or later. The application calls it once, after it has made its
// context current and before anything else touches OpenGL.
//
// The platform side (which library, which lookups) is a GLLoaderPlatform, so
// the two-step lookup and the version check can be run against any pair of
// lookups and any table: ResolveOpenGLFunctions is the whole algorithm.
//
// Ownership: the system library stays open until the process exits; an exit
// handler closes it and from then on GLFunctionsLoaded() is false.
//
// Thread safety: run on the thread that owns the GL context, before any other
// GL use; the table is read without locks afterwards.
#pragma once

#include "render/GL.h"

#include <functional>

namespace SB {

// Results of the loader.
enum GLLoadResult : int {
    kGLLoadOk = 0,               // all names looked up; the context is OpenGL 3 or later
    kGLLoadNoGetIntegerv = -1,   // names looked up, but glGetIntegerv is missing
    kGLLoadNoLibrary = -2,       // the system OpenGL library could not be opened
    kGLLoadVersionBelow3 = -3,   // the context reports a major version below 3
};

// How the loader reaches one platform's OpenGL.
struct GLLoaderPlatform {
    // Opens the OpenGL library (again, if already open: then a no-op);
    // false when it cannot be opened.
    std::function<bool()> OpenLibrary;
    // The context-dependent lookup (eglGetProcAddress, glXGetProcAddress);
    // may be empty, or answer null for any name.
    std::function<GLFunctionPointer(const char* name)> ContextLookup;
    // The library's own exported symbols (dlsym on the library handle).
    std::function<GLFunctionPointer(const char* name)> LibraryLookup;
};

// The system's OpenGL: libOpenGL.so.0 (libGL.so.1 where the GL vendor-neutral
// dispatch library is absent), looked up first through eglGetProcAddress
// (glXGetProcAddressARB where EGL is absent), then through the library's exports.
const GLLoaderPlatform& SystemGLLoaderPlatform();

// Opens the library; on failure returns kGLLoadNoLibrary and leaves `table`
// untouched. Otherwise fills every slot of `table` (in GLFunctionNames order)
// with the context lookup's answer, or the library's when that one is null,
// null included; then reads GL_MAJOR_VERSION through the table's
// glGetIntegerv (a context that does not answer leaves it at 0). The minor
// version plays no part: 3.0 is accepted.
int ResolveOpenGLFunctions(const GLLoaderPlatform& platform, GLFunctionPointer (&table)[kGLFunctionCount]);

// The index of a name in GLFunctionNames, or -1.
int FindGLFunction(const char* name);

} // namespace SB

// Fills SB::GLEntryPoints from the system's OpenGL and checks the current
// context: one of the GLLoadResult values. Every entry point that could be
// resolved is usable after 0, -1 and -3. Logs nothing; the caller reports.
int LoadOpenGLFunctions();
