// The one way into OpenGL for the rendering framework and everything above it.
//
// Every file that calls OpenGL includes this header and nothing else of GL.
// The Khronos core header supplies the types, enums and function-pointer
// types only; each of the 657 core functions (OpenGL 1.0 to 4.6, no
// extension functions) is a macro of its standard name that calls through
// its slot of SB::GLEntryPoints, so callers write glFoo(...) as usual. The
// slots are filled at start-up by LoadOpenGLFunctions (render/GLLoader.h);
// nothing links OpenGL entry points at build time. Calling a function before
// the loader ran, or one the driver does not offer (its slot is null), is a
// programming error.
//
// Ownership: the table is process-wide and lives until the process ends; only
// the loader writes it.
//
// Thread safety: OpenGL calls act on the context current on the calling
// thread; everything that uses this header runs on the thread owning it. The
// table is read without locks once the loader has filled it.
#pragma once

#include <GL/glcorearb.h>

namespace SB {

// The common type in which entry points are stored; each call site converts
// its slot back to the function's own pointer type.
using GLFunctionPointer = void (*)();

constexpr int kGLFunctionCount = 657;

// The entry points, one slot per name of GLFunctionNames and in its order;
// a slot whose function could not be resolved holds null.
extern GLFunctionPointer GLEntryPoints[kGLFunctionCount];
// The function names in plain byte order, "glActiveShaderProgram" to "glWaitSync".
extern const char* const GLFunctionNames[kGLFunctionCount];
// The OpenGL version that introduced each function, major * 10 + minor.
extern const unsigned char GLFunctionVersions[kGLFunctionCount];

// Whether the OpenGL entry points can be called: the loader has opened the
// system library and filled the table, and the process has not yet closed the
// library on exit. Destructors of GL objects ask before they free names, so
// objects that outlive the library at shutdown do not call into it.
bool GLFunctionsLoaded();

} // namespace SB

#include "render/GLFunctionTable.h"

static_assert(LUMIVOX_GL_FUNCTION_COUNT == SB::kGLFunctionCount, "the generated table does not match GL.h");
