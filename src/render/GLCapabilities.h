// What the current OpenGL context offers, and draining of its error queue.
//
// The process-wide extension list is read once, from the first context that is
// current when an extension is asked for, and kept until the process ends;
// CheckExtension and the three named queries read it. SB::GLExtensionSet is the
// same list as a value, so the named queries can also be asked of any list.
//
// Thread safety: building the process-wide list is safe from any thread; later
// queries only read it. SB::CheckGLError acts on the calling thread's context.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace SB {

// A set of OpenGL extension names with the capability queries the engine uses.
class GLExtensionSet {
public:
    GLExtensionSet() = default;
    explicit GLExtensionSet(std::set<std::string, std::less<>> names) : m_names(std::move(names)) {}

    // Reads the extensions of the current context, logging each of them.
    static GLExtensionSet FromCurrentContext();

    // Exact name match.
    bool Has(const char* name) const;
    bool HasGeometryShaders() const;
    // Both SPIR-V extensions are needed to load SPIR-V shader binaries.
    bool HasSPIRV() const;
    bool HasShader4() const;

    const std::set<std::string, std::less<>>& Names() const { return m_names; }

private:
    std::set<std::string, std::less<>> m_names;
};

// Drains the GL error queue; true when at least one error was pending. With
// `print`, each error is logged by name at the GL level.
bool CheckGLError(bool print);

// Takes the oldest error off the GL error queue: its code, or 0
// (GL_NO_ERROR) when none is pending.
unsigned TakeGLError();

// The longest side of a picture the current context can both draw (its
// viewport) and keep in a texture: the least of GL_MAX_TEXTURE_SIZE and
// both GL_MAX_VIEWPORT_DIMS.
int MaxPictureSide();

// The name logged for a GL error code ("Unknown error" for codes GL does not define).
const char* GLErrorName(unsigned error);

} // namespace SB

// Whether the current context reports the extension (exact name match).
bool CheckExtension(const char* name);
bool HasGeometryShaders();
bool HasSPIRV();
bool HasShader4();
