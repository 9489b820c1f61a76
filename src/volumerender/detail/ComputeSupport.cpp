/*
 * Builds compute programs, feeds them uniforms and images, dispatches them and reads counts back
 * from storage buffers. The Set functions take only the location from their shader argument;
 * glUniform writes to the program in use, so that same program must be current first. A pass then
 * binds its images and buffers, dispatches, and may call StorageBuffer::Read, which relies on the
 * barriers issued by DispatchOverVoxels.
 */
#include "volumerender/detail/ComputeSupport.h"

#include "render/Compute.h"
#include "render/GL.h"
#include "render/Shader.h"
#include "render/ShaderSource.h"

#include "foundation/FileSystem.h"
#include "foundation/Log.h"

#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <string>

namespace ComputeSupport {

namespace {

constexpr const char* kLibraryFile = "shaders/ComputeLibrary.glsl";

// Looked up by name on every call; the setters take a negative location as a uniform to skip.
int Location(const SB::Shader& shader, const char* name)
{
    return shader.GetUniform(name).location;
}

} // namespace

std::unique_ptr<SB::Shader> LoadComputeProgram(const char* name, const char* file, const std::string& definitions)
{
    auto shader = std::make_unique<SB::Shader>();
    SB::FileHandle program = SB::FileSystem::OpenFile(file, SB::IFile::FILE_READ, SB::Location::Resources);
    SB::FileHandle library = SB::FileSystem::OpenFile(kLibraryFile, SB::IFile::FILE_READ, SB::Location::Resources);
    if (!program.Valid() || !library.Valid()) {
        // When both files are unreadable, the program file is the one named.
        Print(LOG_ERROR, "The compute program %s cannot be built: %s cannot be read.", name,
              program.Valid() ? kLibraryFile : file);
        // An empty program object keeps the result non-null, so callers need not test the pointer.
        shader->Link(glCreateProgram());
        return shader;
    }
    const std::string text = program.ReadAsString();
    const size_t header = SB::ShaderHeaderLength(text);
    const long bodyLine = 1 + std::count(text.begin(), text.begin() + static_cast<long>(header), '\n');
    const std::string source = text.substr(0, header) + library.ReadAsString() + "\n#line " +
                               std::to_string(bodyLine) + "\n" + text.substr(header);
    const unsigned stage = SB::Shader::CompileStage(GL_COMPUTE_SHADER, definitions, source);
    const GLuint id = glCreateProgram();
    if (stage) {
        glAttachShader(id, stage);
        // Flagged only: it lives as long as the program it is attached to.
        glDeleteShader(stage);
    } else {
        Print(LOG_ERROR, "The compute program %s (%s) does not compile.", name, file);
    }
    // Link returns 0 on success; after a failure no uniforms are read.
    if (shader->Link(id) == 0)
        shader->ReadUniforms();
    return shader;
}

void SetInt(const SB::Shader& shader, const char* name, int value)
{
    const int location = Location(shader, name);
    if (location >= 0)
        glUniform1i(location, value);
}

// For uniforms declared unsigned: GL rejects glUniform1ui on an int uniform, which needs SetInt.
void SetUint(const SB::Shader& shader, const char* name, unsigned value)
{
    const int location = Location(shader, name);
    if (location >= 0)
        glUniform1ui(location, value);
}

void SetFloat(const SB::Shader& shader, const char* name, float value)
{
    const int location = Location(shader, name);
    if (location >= 0)
        glUniform1f(location, value);
}

void SetVec2(const SB::Shader& shader, const char* name, const glm::vec2& value)
{
    const int location = Location(shader, name);
    if (location >= 0)
        glUniform2fv(location, 1, glm::value_ptr(value));
}

void SetVec3(const SB::Shader& shader, const char* name, const glm::vec3& value)
{
    const int location = Location(shader, name);
    if (location >= 0)
        glUniform3fv(location, 1, glm::value_ptr(value));
}

void SetVec4(const SB::Shader& shader, const char* name, const glm::vec4& value)
{
    const int location = Location(shader, name);
    if (location >= 0)
        glUniform4fv(location, 1, glm::value_ptr(value));
}

void SetIVec3(const SB::Shader& shader, const char* name, const glm::ivec3& value)
{
    const int location = Location(shader, name);
    if (location >= 0)
        glUniform3iv(location, 1, glm::value_ptr(value));
}

void SetUVec2(const SB::Shader& shader, const char* name, const glm::uvec2& value)
{
    const int location = Location(shader, name);
    if (location >= 0)
        glUniform2uiv(location, 1, glm::value_ptr(value));
}

void SetUVec3(const SB::Shader& shader, const char* name, const glm::uvec3& value)
{
    const int location = Location(shader, name);
    if (location >= 0)
        glUniform3uiv(location, 1, glm::value_ptr(value));
}

// glm stores matrices column by column as GL expects, hence no transpose.
void SetMat4(const SB::Shader& shader, const char* name, const glm::mat4& value)
{
    const int location = Location(shader, name);
    if (location >= 0)
        glUniformMatrix4fv(location, 1, GL_FALSE, glm::value_ptr(value));
}

void BindMaskImage(uint32_t unit, uint32_t texture, ImageAccess access)
{
    // The access also decides how texels are interpreted: a 1.0 written through R16 is stored as
    // 65535, which R16UI loads as the integer 65535.
    if (access == ImageAccess::ReadWrite)
        SB::Compute::BindImage(unit, texture, SB::Compute::ImageAccess::ReadWrite, SB::Compute::ImageFormat::R16UI);
    else
        SB::Compute::BindImage(unit, texture, SB::Compute::ImageAccess::WriteOnly, SB::Compute::ImageFormat::R16);
}

void DispatchOverVoxels(const glm::ivec3& voxels)
{
    // The division truncates: 64 voxels give 16 groups, and 66 also give 16, so full coverage
    // needs multiples of 4. Clamping at 0 keeps a negative size from wrapping to a huge unsigned
    // count.
    const glm::uvec3 groups(glm::max(voxels / 4, glm::ivec3(0)));
    // Image writes are read back by the next pass's image loads and by the
    // block programs' texture fetches; counts by buffer reads.
    SB::Compute::Dispatch(groups, SB::Compute::kImageAccessBarrier | SB::Compute::kTextureFetchBarrier |
                                      SB::Compute::kStorageBarrier | SB::Compute::kBufferUpdateBarrier);
}

uint64_t MaxStorageBlockBytes()
{
    // Stays 0 if the query writes nothing.
    GLint64 bytes = 0;
    glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &bytes);
    return bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
}

void StorageBuffer::Create(const std::vector<uint32_t>& words, uint32_t binding)
{
    // Must come before m_binding changes, since Release clears the old binding point.
    Release();
    m_buffer = SB::GLBuffer::Generate();
    m_words = words.size();
    m_binding = binding;
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_buffer.GetId());
    glBufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(words.size() * sizeof(uint32_t)), words.data(),
                 GL_DYNAMIC_READ);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, m_buffer.GetId());
    // Clears only the general target; the indexed binding that shaders use stays.
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}

bool StorageBuffer::Read(uint32_t* out, uint64_t count) const
{
    // Refuses before touching out; a count of 0 therefore succeeds only on a created buffer.
    if (m_buffer.IsEmpty() || count > m_words)
        return false;
    if (count == 0)
        return true;
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_buffer.GetId());
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(count * sizeof(uint32_t)), out);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    return true;
}

void StorageBuffer::Release()
{
    // Makes repeated calls harmless; without it an empty object would clear binding point 0, the
    // default m_binding, which another buffer may occupy.
    if (m_buffer.IsEmpty())
        return;
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, m_binding, 0);
    m_buffer.Reset();
    m_words = 0;
}

} // namespace ComputeSupport
