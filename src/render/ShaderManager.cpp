/*
 * Caches shader programs under a text key made of their file names and definitions. A getter makes
 * the key and looks it up; only on a miss does it open the files below m_directory, load a new
 * Shader and store it in m_programs. Graphics and compute programs share that map, and callers get
 * plain pointers to its Shaders, which must not be used after Clear.
 */
#include "render/ShaderManager.h"

#include "render/GL.h"
#include "render/Shader.h"

#include "foundation/FileSystem.h"
#include "foundation/Log.h"

ShaderManager::ShaderManager() = default;
ShaderManager::~ShaderManager() = default;

ShaderManager& ShaderManager::GetInstance()
{
    static ShaderManager instance;
    return instance;
}

bool ShaderManager::CanBuildPrograms()
{
    // The order matters: glGetString may be called only once the GL functions are loaded. It
    // returns null when no context is current.
    return SB::GLFunctionsLoaded() && glGetString(GL_VERSION) != nullptr;
}

void ShaderManager::Clear()
{
    // Drops the Shader objects but deletes no GL programs, since a Shader does not own its
    // program. The next request reads the files again.
    m_programs.clear();
}

namespace {

SB::FileHandle OpenShaderFile(const std::string& directory, const std::string& name, bool required)
{
    const SB::Path path = SB::Path(directory) / name;
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::Resources);
    // An optional file that is absent passes silently; its invalid handle makes LoadFromFiles
    // build the program without a geometry stage.
    if (required && !file.Valid()) {
        Print(LOG_WARNING, "Shader file '%s' can not be found.", SB::PathToUtf8(path).c_str());
        VXLOG_LOCATION();
    }
    return file;
}

} // namespace

SB::Shader* ShaderManager::GetShader(const std::string& fragment, const std::string& vertex,
                                     const std::string& geometry)
{
    return GetShaderWithDefines(std::string(), fragment, vertex, geometry);
}

SB::Shader* ShaderManager::GetComputeShader(const std::string& compute)
{
    return GetComputeShaderWithDefines(std::string(), compute);
}

SB::Shader* ShaderManager::GetShaderWithDefines(const std::string& definitions, const std::string& fragment,
                                                const std::string& vertex, const std::string& geometry)
{
    const std::string key = MakeShaderKey(definitions, fragment, vertex, geometry);
    if (const auto found = m_programs.find(key); found != m_programs.end())
        return found->second.get();

    auto shader = std::make_unique<SB::Shader>();
    SB::FileHandle vertexFile = OpenShaderFile(m_directory, vertex, true);
    SB::FileHandle fragmentFile = OpenShaderFile(m_directory, fragment, true);
    SB::FileHandle geometryFile = geometry.empty() ? SB::FileHandle() : OpenShaderFile(m_directory, geometry, false);
    // The result is not checked: a failed program is cached too, so later requests return it
    // without another attempt or report until Clear.
    shader->LoadFromFiles(definitions, key, vertexFile, fragmentFile, geometryFile);
    return m_programs.emplace(key, std::move(shader)).first->second.get();
}

SB::Shader* ShaderManager::GetComputeShaderWithDefines(const std::string& definitions, const std::string& compute)
{
    const std::string key = MakeComputeShaderKey(definitions, compute);
    if (const auto found = m_programs.find(key); found != m_programs.end())
        return found->second.get();

    auto shader = std::make_unique<SB::Shader>();
    shader->LoadComputeFromFile(definitions, key, OpenShaderFile(m_directory, compute, true));
    return m_programs.emplace(key, std::move(shader)).first->second.get();
}

std::string ShaderManager::MakeShaderKey(const std::string& definitions, const std::string& fragment,
                                         const std::string& vertex, const std::string& geometry)
{
    // For example, "a.fs" and "a.vs" with definitions "X" and no geometry give
    // "FS:a.fs;VS:a.vs;GS:;D:X". Definitions are compared as text, so the same ones in another
    // order make a second program.
    return "FS:" + fragment + ";VS:" + vertex + ";GS:" + geometry + ";D:" + definitions;
}

std::string ShaderManager::MakeComputeShaderKey(const std::string& definitions, const std::string& compute)
{
    // The "CS:" prefix keeps compute keys apart from the "FS:" keys in the shared map.
    return "CS:" + compute + ";D:" + definitions;
}
