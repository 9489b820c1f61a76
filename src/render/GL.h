// The one way into OpenGL for the rendering framework.
//
// Every file that calls OpenGL includes this header and nothing else of GL, so
// the way the entry points are reached can change in one place: today they are
// the prototypes of the Khronos core header, resolved by linking the system's
// libOpenGL; a function loader that resolves pointers of the same names can
// take its place without touching the callers.
//
// Thread safety: OpenGL calls act on the context current on the calling
// thread; everything that uses this header runs on the thread owning it.
#pragma once

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/glcorearb.h>

namespace SB {

// Whether the OpenGL entry points can be called. Destructors of GL objects ask
// before they free names, so objects that outlive the GL library at shutdown
// do not call into it. With the entry points linked in, always true; without a
// current context the calls do nothing.
bool GLFunctionsLoaded();

} // namespace SB
