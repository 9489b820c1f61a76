/*
 * Builds GLSL programs from source and feeds values to them. The text passes through CompileStage
 * one stage at a time, the stages are attached and linked, and only a linked program has its
 * locations read back into the records and the name table. SetUniform and UploadVec4Array write
 * through such locations into whichever program is current, so UseProgram has to come first.
 * UseProgram skips redundant switches by means of g_currentProgram, one record shared by all
 * Shaders, which is why a direct glUseProgram call must be followed by SetCurrentProgram.
 */
#include "render/Shader.h"

#include "render/GL.h"
#include "render/ShaderSource.h"

#include "foundation/Log.h"

#include <algorithm>
#include <cstdio>

namespace SB {

// The header spells these enums as plain numbers. ReadUniforms stores the type exactly as GL
// reports it, so a wrong number would make comparisons with UniformType fail silently; this stops
// the build instead.
static_assert(Shader::SB_INT == GL_INT && Shader::SB_FLOAT == GL_FLOAT && Shader::SB_FLOAT_VEC2 == GL_FLOAT_VEC2 &&
                  Shader::SB_FLOAT_VEC3 == GL_FLOAT_VEC3 && Shader::SB_FLOAT_VEC4 == GL_FLOAT_VEC4 &&
                  Shader::SB_FLOAT_MAT3 == GL_FLOAT_MAT3 && Shader::SB_FLOAT_MAT4 == GL_FLOAT_MAT4 &&
                  Shader::SB_SAMPLER_2D == GL_SAMPLER_2D && Shader::SB_SAMPLER_3D == GL_SAMPLER_3D,
              "the uniform type names must equal the GL enums");

namespace {

const char* const kErrorBanner = "\n  <----------------- ERROR ! ----------------->\n";
const char* const kWarningBanner = "\n  <--- Warning ! --->\n";
const char* const kClosingBanner = "\n  <------------------------------------------->\n";

// The program last made current through UseProgram.
int g_currentProgram = -1;

void WriteReport(const std::string& report)
{
    if (report.empty())
        return;
    // Written by size and without a format string, so percent signs in shader text come out
    // unchanged. The flush puts the report out at once, even if the process ends abruptly
    // afterwards.
    std::fwrite(report.data(), 1, report.size(), stdout);
    std::fflush(stdout);
}

std::string ReadWhole(const FileHandle& file)
{
    // Rewinds first, so the text is complete even when the handle has been read from before.
    file.Seek(0);
    return FileHandle(file).ReadAsString();
}

const char* StageName(GLenum stage)
{
    switch (stage) {
    case GL_VERTEX_SHADER: return "vertex";
    case GL_FRAGMENT_SHADER: return "fragment";
    case GL_GEOMETRY_SHADER: return "geometry";
    case GL_COMPUTE_SHADER: return "compute";
    default: return "shader";
    }
}

// A stage whose file could not be opened is reported where compile errors
// are, so the failed program is explained in the same place.
void ReportUnreadableStage(GLenum stage, const FileHandle& file, const std::string& name)
{
    const std::string path = file.GetPath().empty() ? std::string("(not found)") : PathToUtf8(file.GetPath());
    std::string report = kErrorBanner;
    report += std::string("The ") + StageName(stage) + " file of program '" + name + "' can not be read: " + path + "\n";
    report += kClosingBanner;
    WriteReport(report);
    Print(LOG_WARNING, "Program '%s' is not linked: its %s file can not be read", name.c_str(), StageName(stage));
    VXLOG_LOCATION();
}

void LogFailedStage(const std::string& name)
{
    Print(LOG_WARNING, "Program '%s' is not linked: a stage failed to compile (see the report on standard output)",
          name.c_str());
    VXLOG_LOCATION();
}

} // namespace

int Shader::LoadFromFiles(const std::string& definitions, const std::string& name, FileHandle vertex,
                          FileHandle fragment, FileHandle geometry)
{
    const bool vertexValid = vertex.Valid();
    const bool fragmentValid = fragment.Valid();
    // Both files are tested before returning, so one run reports both when both are unreadable.
    if (!vertexValid || !fragmentValid) {
        if (!vertexValid)
            ReportUnreadableStage(GL_VERTEX_SHADER, vertex, name);
        if (!fragmentValid)
            ReportUnreadableStage(GL_FRAGMENT_SHADER, fragment, name);
        // The failed program still gets a name, as after a failed link: an
        // owner can use it, and it draws nothing.
        m_program = glCreateProgram();
        return 1;
    }
    const std::string vertexSource = ReadWhole(vertex);
    const std::string fragmentSource = ReadWhole(fragment);
    if (geometry.Valid()) {
        // CompileAndLink receives only a view of this string, which therefore has to stay alive
        // until that call returns.
        const std::string geometrySource = ReadWhole(geometry);
        return CompileAndLink(definitions, name, vertexSource, fragmentSource, std::string_view(geometrySource));
    }
    return CompileAndLink(definitions, name, vertexSource, fragmentSource, std::nullopt);
}

int Shader::LoadComputeFromFile(const std::string& definitions, const std::string& name, FileHandle compute)
{
    if (!compute.Valid()) {
        ReportUnreadableStage(GL_COMPUTE_SHADER, compute, name);
        m_program = glCreateProgram();
        return 1;
    }
    const GLuint stage = CompileStage(GL_COMPUTE_SHADER, definitions, ReadWhole(compute));
    // Created before the stage is checked, so m_program gets a real GL name on the failure path
    // too.
    const GLuint program = glCreateProgram();
    if (!stage) {
        LogFailedStage(name);
        m_program = program;
        return 1;
    }
    glAttachShader(program, stage);
    // Flagged only: the object lives as long as the program it is attached to.
    glDeleteShader(stage);
    if (Link(program) != 0)
        return 1;
    // Link has stored the program in m_program by now, and ReadUniforms queries that member, so
    // the order matters.
    ReadUniforms();
    return 0;
}

int Shader::CompileAndLink(const std::string& definitions, const std::string& name, std::string_view vertex,
                           std::string_view fragment, std::optional<std::string_view> geometry)
{
    // A braced list is evaluated from left to right, so reports appear in the order vertex,
    // geometry, fragment. All stages are compiled even after one fails, which shows the errors of
    // each in a single run. A 0 means a failed stage or, in the middle slot, possibly a geometry
    // stage that was not asked for.
    const GLuint stages[] = {
        CompileStage(GL_VERTEX_SHADER, definitions, vertex),
        geometry ? CompileStage(GL_GEOMETRY_SHADER, definitions, *geometry) : 0u,
        CompileStage(GL_FRAGMENT_SHADER, definitions, fragment),
    };
    const GLuint program = glCreateProgram();
    bool complete = true;
    for (size_t i = 0; i < 3; ++i) {
        if (stages[i]) {
            glAttachShader(program, stages[i]);
            // Deleting an attached stage only flags it; GL frees it once no program holds it.
            glDeleteShader(stages[i]);
        } else if (i != 1 || geometry) {
            // Slot 1 is geometry: a 0 there counts as a failure only when geometry source was
            // given. A 0 in slot 0 or 2 always does.
            complete = false;
        }
    }
    // A compatibility context links a program that lacks its vertex or
    // fragment stage (fixed function stands in), which would pass a broken
    // program off as linked; one whose stage failed stays unlinked instead.
    if (!complete) {
        LogFailedStage(name);
        m_program = program;
        return 1;
    }
    if (Link(program) != 0)
        return 1;
    BindAttributeLocations();
    ReadUniforms();
    return 0;
}

unsigned Shader::CompileStage(unsigned stage, const std::string& definitions, std::string_view source)
{
    const AssembledShaderSource assembled = AssembleShaderSource(definitions, source);
    // A definitions string that does not parse is no compile error: the stage is still built, and
    // the warning is the sign that its definitions are missing.
    if (!assembled.definitionsParsed) {
        Print(LOG_WARNING, "Shader definitions \"%s\" are not a definitions list; the %s stage is compiled without them",
              definitions.c_str(), StageName(stage));
        VXLOG_LOCATION();
    }

    GLuint shader = glCreateShader(stage);
    const GLchar* text = assembled.text.c_str();
    // With an explicit length GL takes exactly this many bytes and does not look for a terminator.
    const GLint length = static_cast<GLint>(assembled.text.size());
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    GLint logLength = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);

    std::string report;
    if (!compiled)
        report += kErrorBanner;
    // GL counts the terminating null in the log length, so 1 means an empty log. A stage that
    // compiled with an empty log prints nothing, and one with a log gets the warning banner and
    // the listing.
    if (logLength > 1) {
        if (compiled)
            report += kWarningBanner;
        report += FormatShaderListing(assembled.text, assembled.firstLineNumber);
        std::string log(static_cast<size_t>(logLength), '\0');
        GLsizei written = 0;
        glGetShaderInfoLog(shader, logLength, &written, log.data());
        // The buffer had room for the terminator, but `written` leaves it out; resizing drops the
        // trailing null from the report.
        log.resize(static_cast<size_t>(written));
        report += "Compilation log:\n" + log + "\n";
        if (!compiled) {
            glDeleteShader(shader);
            // The 0 tells CompileAndLink and LoadComputeFromFile that there is nothing to attach.
            shader = 0;
        }
    }
    if (!compiled)
        report += kClosingBanner;
    WriteReport(report);
    return shader;
}

int Shader::Link(unsigned program)
{
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        GLint logLength = 0;
        glGetProgramiv(program, GL_INFO_LOG_LENGTH, &logLength);
        // As with compile logs, the length includes the terminating null, so a length of 1 holds
        // no message.
        if (logLength > 1) {
            std::string log(static_cast<size_t>(logLength), '\0');
            GLsizei written = 0;
            glGetProgramInfoLog(program, logLength, &written, log.data());
            log.resize(static_cast<size_t>(written));
            Print(LOG_WARNING, "Error linking program:\n%s", log.c_str());
            VXLOG_LOCATION();
        }
    }
    m_program = program;
    return linked ? 0 : 1;
}

// Asks the linked program where each attribute ended up; it assigns no locations itself. GL
// answers -1 for a name that is not an active attribute. Only `location` is written, so type and
// size keep their defaults.
void Shader::BindAttributeLocations()
{
    const struct {
        UniformInfo* record;
        const char* name;
    } attributes[] = {
        {&a_pos, "a_pos"},         {&a_normal, "a_normal"}, {&a_color, "a_color"},
        {&a_tangent, "a_tangent"}, {&a_binormal, "a_binormal"}, {&a_alpha, "a_alpha"},
        {&a_uv, "a_uv"},           {&a_uv2, "a_uv2"},       {&a_weight, "a_weight"},
    };
    for (const auto& attribute : attributes)
        attribute.record->location = glGetAttribLocation(m_program, attribute.name);
}

void Shader::ReadUniforms()
{
    m_uniforms.clear();
    m_uniformIndex.clear();
    // Clearing the map invalidates iterators into it. Parked at the end, the cursor makes
    // NextUniform return null until BeginUniformIteration is called.
    m_cursor = m_uniformIndex.end();

    GLint count = 0;
    glGetProgramiv(m_program, GL_ACTIVE_UNIFORMS, &count);
    // Sized from the longest name rather than a fixed buffer, so that long
    // names are not cut (a cut name would miss its location and could
    // collide with another).
    GLint longest = 0;
    glGetProgramiv(m_program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
    // The reported maximum includes the terminator, so the longest name fits. The lower bound
    // keeps the buffer from being empty when the program has no active uniforms and the maximum is
    // 0.
    std::string buffer(static_cast<size_t>(std::max(longest, 99)), '\0');
    for (GLint i = 0; i < count; ++i) {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(m_program, static_cast<GLuint>(i), static_cast<GLsizei>(buffer.size()), &length, &size,
                           &type, buffer.data());
        std::string name(buffer.data(), static_cast<size_t>(length));
        UniformInfo info;
        // The enumeration index `i` is not a location, so the location is looked up by name.
        // Members of uniform blocks have none and get -1; they stay in the table, and SetUniform
        // skips them.
        info.location = glGetUniformLocation(m_program, name.c_str());
        info.type = type;
        info.size = size;
        m_uniforms.push_back(info);
        // The index is taken after the push, so the first uniform gets 1 - 1 = 0. The name is
        // moved last because the location lookup above still needs it.
        m_uniformIndex[std::move(name)] = static_cast<int>(m_uniforms.size()) - 1;
    }

    const struct {
        UniformInfo* record;
        const char* name;
    } builtIns[] = {
        {&u_W, "u_W"},
        {&u_WV, "u_WV"},
        {&u_P, "u_P"},
        {&u_WVP, "u_WVP"},
        {&u_VP, "u_VP"},
        {&u_IWVP, "u_IWVP"},
        {&u_eyePosition, "u_eyePosition"},
        {&u_time, "u_time"},
        {&u_color, "u_color"},
        {&u_rimlight, "u_rimlight"},
        {&u_local2dTransform, "u_local2dTransform"},
        {&u_textureTransform, "u_textureTransform"},
        {&u_texture, "u_texture"},
        {&u_texture2, "u_texture2"},
        {&u_lightmap, "u_lightmap"},
        {&u_cubemap, "u_cubemap"},
        {&u_focus, "u_focus"},
        {&u_uv0, "u_uv0"},
        {&u_uvt, "u_uvt"},
        {&u_rand, "u_rand"},
    };
    // Needs the finished table. A built-in the program lacks is overwritten with an empty record,
    // so no location from an earlier read survives.
    for (const auto& builtIn : builtIns)
        *builtIn.record = GetUniform(builtIn.name);
}

Shader::UniformInfo Shader::GetUniform(std::string_view name) const
{
    // The map's std::less<> comparator accepts a string_view directly, so no temporary string is
    // built for the lookup.
    const auto found = m_uniformIndex.find(name);
    if (found == m_uniformIndex.end())
        return UniformInfo{};
    return m_uniforms[static_cast<size_t>(found->second)];
}

void Shader::BeginUniformIteration()
{
    m_cursor = m_uniformIndex.begin();
}

// Hands out the entry under the cursor, then moves on. At the end `name` keeps its previous value,
// so callers should test the pointer and not the name.
const Shader::UniformInfo* Shader::NextUniform(std::string& name)
{
    if (m_cursor == m_uniformIndex.end())
        return nullptr;
    name = m_cursor->first;
    const UniformInfo* info = &m_uniforms[static_cast<size_t>(m_cursor->second)];
    ++m_cursor;
    return info;
}

void UseProgram(const Shader& shader)
{
    UseProgram(shader.GetProgram());
}

void UseProgram(unsigned program)
{
    // Cast to int, the kNoProgram of an unloaded Shader becomes -1, the same value as "none"; with
    // nothing recorded, such a Shader causes no GL call.
    if (static_cast<int>(program) != g_currentProgram) {
        glUseProgram(program);
        g_currentProgram = static_cast<int>(program);
    }
}

int GetCurrentProgram()
{
    return g_currentProgram;
}

void SetCurrentProgram(int program)
{
    // Changes the record only and makes no GL call. Storing -1 makes the next UseProgram of a real
    // program call glUseProgram.
    g_currentProgram = program;
}

void UploadVec4Array(int location, const std::vector<glm::vec4>& values)
{
    if (location == -1 || values.empty())
        return;
    // The count is in vectors, not floats: 3 values pass 3, and GL reads 12 consecutive floats
    // starting at the first x. The empty check above also guards front(), which is undefined on an
    // empty vector.
    glUniform4fv(location, static_cast<GLsizei>(values.size()), &values.front().x);
}

// Also the overload for samplers, whose value is the index of a texture unit and not a texture
// name.
void SetUniform(const Shader::UniformInfo& uniform, int value)
{
    if (uniform.location != -1)
        glUniform1i(uniform.location, value);
}

void SetUniform(const Shader::UniformInfo& uniform, float value)
{
    if (uniform.location != -1)
        glUniform1f(uniform.location, value);
}

void SetUniform(const Shader::UniformInfo& uniform, const glm::vec2& value)
{
    if (uniform.location != -1)
        glUniform2f(uniform.location, value.x, value.y);
}

void SetUniform(const Shader::UniformInfo& uniform, const glm::ivec2& value)
{
    if (uniform.location != -1)
        glUniform2i(uniform.location, value.x, value.y);
}

void SetUniform(const Shader::UniformInfo& uniform, const glm::vec3& value)
{
    if (uniform.location != -1)
        glUniform3f(uniform.location, value.x, value.y, value.z);
}

void SetUniform(const Shader::UniformInfo& uniform, const glm::ivec3& value)
{
    if (uniform.location != -1)
        glUniform3i(uniform.location, value.x, value.y, value.z);
}

void SetUniform(const Shader::UniformInfo& uniform, const glm::ivec4& value)
{
    if (uniform.location != -1)
        glUniform4i(uniform.location, value.x, value.y, value.z, value.w);
}

void SetUniform(const Shader::UniformInfo& uniform, const glm::vec4& value)
{
    if (uniform.location != -1)
        glUniform4fv(uniform.location, 1, &value.x);
}

void SetUniform(const Shader::UniformInfo& uniform, const glm::mat3& value)
{
    // glm stores matrices column by column, as GL expects, so no transpose is asked for; 9
    // consecutive floats are read from the first element.
    if (uniform.location != -1)
        glUniformMatrix3fv(uniform.location, 1, GL_FALSE, &value[0][0]);
}

void SetUniform(const Shader::UniformInfo& uniform, const glm::mat4& value)
{
    if (uniform.location != -1)
        glUniformMatrix4fv(uniform.location, 1, GL_FALSE, &value[0][0]);
}

// Searches the name table on each call; code that sets a uniform often can keep the record from
// GetUniform and pass it to SetUniform.
void SetUniformByName(const Shader& shader, std::string_view name, int value)
{
    SetUniform(shader.GetUniform(name), value);
}

void SetUniformByName(const Shader& shader, std::string_view name, float value)
{
    SetUniform(shader.GetUniform(name), value);
}

void SetUniformByName(const Shader& shader, std::string_view name, const glm::vec4& value)
{
    SetUniform(shader.GetUniform(name), value);
}

} // namespace SB
