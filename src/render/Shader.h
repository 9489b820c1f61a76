// SB::Shader: one linked GLSL program with the locations of the standard
// vertex attributes, the records of the built-in uniforms and a table of all
// its active uniforms by name.
//
// Programs are built from files through ShaderManager (render/ShaderManager.h),
// or by owners that keep a Shader of their own with the Load... operations.
// Compile reports (errors, warnings, with a numbered listing of the compiled
// text) go to standard output; link failures go to the log. A program that
// failed keeps every location at -1 and is used like any other.
//
// Ownership: a Shader does not own its GL program: destroying it never
// deletes the program (the cache keeps its programs until the process ends).
//
// Thread safety: none; created, loaded and used on the thread that owns the
// GL context.
#pragma once

#include "render/UniformInfo.h"

#include "foundation/FileHandle.h"

#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace SB {

class Shader {
public:
    // The GL type enums of the uniform types the engine handles itself.
    enum UniformType : unsigned {
        SB_INT = 0x1404,          // GL_INT
        SB_FLOAT = 0x1406,        // GL_FLOAT
        SB_FLOAT_VEC2 = 0x8B50,   // GL_FLOAT_VEC2
        SB_FLOAT_VEC3 = 0x8B51,   // GL_FLOAT_VEC3
        SB_FLOAT_VEC4 = 0x8B52,   // GL_FLOAT_VEC4
        SB_FLOAT_MAT3 = 0x8B5B,   // GL_FLOAT_MAT3
        SB_FLOAT_MAT4 = 0x8B5C,   // GL_FLOAT_MAT4
        SB_SAMPLER_2D = 0x8B5E,   // GL_SAMPLER_2D
        SB_SAMPLER_3D = 0x8B5F,   // GL_SAMPLER_3D
    };

    // One uniform or attribute of the program (render/UniformInfo.h).
    using UniformInfo = SB::UniformInfo;

    // The program name of a Shader that no loading operation has touched.
    static constexpr unsigned kNoProgram = 0xFFFFFFFFu;

    Shader() = default;
    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;

    // Reads the files whole and builds the program (CompileAndLink). The
    // geometry stage exists only when its handle is valid. A vertex or
    // fragment file that cannot be read is reported like a failed compile;
    // the program is then created but not linked. 0 on success, 1 otherwise.
    // `name` labels the program for its owner; nothing here reads it.
    int LoadFromFiles(const std::string& definitions, const std::string& name, FileHandle vertex,
                      FileHandle fragment, FileHandle geometry);
    // The same for a program of one compute stage; on success only the
    // uniforms are read (a compute program has no attributes).
    int LoadComputeFromFile(const std::string& definitions, const std::string& name, FileHandle compute);

    // Compiles vertex, geometry (when given) and fragment stage, attaches
    // them in that order and links; when linked, reads the attribute
    // locations and the uniforms. 0 on success, 1 when linking failed.
    int CompileAndLink(const std::string& definitions, const std::string& name, std::string_view vertex,
                       std::string_view fragment, std::optional<std::string_view> geometry);

    // Assembles `source` with the definitions (ShaderSource.h), compiles it
    // as a stage of type `stage` (GL_VERTEX_SHADER, ...) and reports problems
    // on standard output. Returns the GL shader name, or 0 when compilation
    // failed with a log.
    static unsigned CompileStage(unsigned stage, const std::string& definitions, std::string_view source);

    // Links `program` and remembers it as this Shader's program whatever the
    // outcome; a failure is logged. 0 when linked, nonzero otherwise.
    int Link(unsigned program);

    // Fills the nine attribute records.
    void BindAttributeLocations();
    // Rebuilds the uniform list and map from the linked program, then fills
    // the twenty built-in records.
    void ReadUniforms();

    // The record of an active uniform, by the name the driver reports (an
    // array as "name[0]"); location -1 and size 0 when there is none.
    UniformInfo GetUniform(std::string_view name) const;

    // Walks the uniforms in byte order of their names: BeginUniformIteration,
    // then NextUniform until it returns null. The pointer stays valid until
    // the uniforms are read again.
    void BeginUniformIteration();
    const UniformInfo* NextUniform(std::string& name);

    unsigned GetProgram() const { return m_program; }
    int GetUniformCount() const { return static_cast<int>(m_uniformIndex.size()); }

    // The standard vertex attributes (only `location` is used).
    UniformInfo a_pos, a_normal, a_color, a_tangent, a_binormal, a_alpha, a_uv, a_uv2, a_weight;

    // The built-in uniforms, read once the program is linked; drawing code
    // sets them through these records' locations.
    UniformInfo u_W, u_WV, u_P, u_WVP, u_VP, u_IWVP, u_eyePosition, u_time, u_color, u_rimlight,
        u_local2dTransform, u_textureTransform, u_texture, u_texture2, u_lightmap, u_cubemap, u_focus, u_uv0,
        u_uvt, u_rand;

private:
    unsigned m_program = kNoProgram;
    // Every active uniform in the driver's enumeration order.
    std::vector<UniformInfo> m_uniforms;
    // Uniform name to its index in m_uniforms.
    std::map<std::string, int, std::less<>> m_uniformIndex;
    std::map<std::string, int, std::less<>>::const_iterator m_cursor = m_uniformIndex.end();
};

// Makes the shader's program current unless it is the program recorded as
// current, which saves redundant glUseProgram calls across draws.
void UseProgram(const Shader& shader);
void UseProgram(unsigned program);
// The record of the current program: -1 (none) at start. Code that calls
// glUseProgram directly, and the end of each frame (which resets it to -1),
// keep the record in step through SetCurrentProgram.
int GetCurrentProgram();
void SetCurrentProgram(int program);

// Uploads `values` to the vec4 array uniform at `location` of the current
// program in one call (elements past the array's size are dropped by GL);
// nothing for location -1 or no values.
void UploadVec4Array(int location, const std::vector<glm::vec4>& values);
// Sets the uniform of that name of `shader`, which must be current; nothing
// when the program has no such uniform.
void SetUniformByName(const Shader& shader, std::string_view name, int value);
void SetUniformByName(const Shader& shader, std::string_view name, float value);
void SetUniformByName(const Shader& shader, std::string_view name, const glm::vec4& value);
// One value into a uniform of the current program; nothing for a uniform the
// program lacks (location -1).
void SetUniform(const Shader::UniformInfo& uniform, int value);
void SetUniform(const Shader::UniformInfo& uniform, float value);
void SetUniform(const Shader::UniformInfo& uniform, const glm::vec2& value);
void SetUniform(const Shader::UniformInfo& uniform, const glm::ivec2& value);
void SetUniform(const Shader::UniformInfo& uniform, const glm::vec3& value);
void SetUniform(const Shader::UniformInfo& uniform, const glm::ivec3& value);
void SetUniform(const Shader::UniformInfo& uniform, const glm::ivec4& value);
void SetUniform(const Shader::UniformInfo& uniform, const glm::vec4& value);
void SetUniform(const Shader::UniformInfo& uniform, const glm::mat3& value);
void SetUniform(const Shader::UniformInfo& uniform, const glm::mat4& value);

} // namespace SB
