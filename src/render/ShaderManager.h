// ShaderManager: the process-wide cache of GLSL programs built from the files
// of the shader folder.
//
// A program is keyed by its file names and its definitions text and is built
// once per GL context: the first request compiles and links it, every later
// one gets the same SB::Shader, also when building failed (a broken program
// shows as missing uniforms and attributes, and its compile report explains
// it).
// Entries are removed only all at once, when the GL context that holds them
// goes away (Clear, called through SB::NotifyContextLost).
//
// Ownership: the cache owns its SB::Shader objects until Clear or the end of
// the process; callers hold plain pointers to them.
//
// Thread safety: none; every call runs on the thread that owns the GL context.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace SB {
class Shader;
}

class ShaderManager {
public:
    static ShaderManager& GetInstance();

    // The folder joined in front of every file name ("shaders/" in the
    // application); set it before the first program is requested.
    void SetShaderDirectory(const std::string& directory) { m_directory = directory; }
    const std::string& GetShaderDirectory() const { return m_directory; }

    // Note the order: fragment file first, vertex file second. `geometry` may
    // be empty; a geometry file that cannot be opened leaves that stage out.
    SB::Shader* GetShader(const std::string& fragment, const std::string& vertex, const std::string& geometry);
    SB::Shader* GetComputeShader(const std::string& compute);
    // `definitions` is a list such as "A; B=2" (render/ShaderSource.h): each
    // item becomes a "#define" line after the version line.
    SB::Shader* GetShaderWithDefines(const std::string& definitions, const std::string& fragment,
                                     const std::string& vertex, const std::string& geometry);
    SB::Shader* GetComputeShaderWithDefines(const std::string& definitions, const std::string& compute);

    // Whether a program can be built now: the GL functions are loaded and a
    // context is current. Owners that may be made without one (a project
    // opened without a window) ask first.
    static bool CanBuildPrograms();

    // Forgets every program: the pointers handed out so far dangle, and the
    // next request builds afresh. The programs themselves are the context's,
    // which deletes them with itself.
    void Clear();
    // The programs held, built or failed.
    size_t GetProgramCount() const { return m_programs.size(); }

    // "FS:" fragment ";VS:" vertex ";GS:" geometry ";D:" definitions.
    static std::string MakeShaderKey(const std::string& definitions, const std::string& fragment,
                                     const std::string& vertex, const std::string& geometry);
    // "CS:" compute ";D:" definitions.
    static std::string MakeComputeShaderKey(const std::string& definitions, const std::string& compute);

    ShaderManager(const ShaderManager&) = delete;
    ShaderManager& operator=(const ShaderManager&) = delete;

private:
    ShaderManager();
    ~ShaderManager();

    std::string m_directory;
    std::map<std::string, std::unique_ptr<SB::Shader>> m_programs;
};
