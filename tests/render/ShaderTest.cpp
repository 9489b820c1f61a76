/*
 * Checks a shader object against a real GL context: compiling and linking from text or from files,
 * the records of attribute and uniform locations, the failure reports, and the record of the
 * current program. A build returns 0 on success and 1 on failure, and after a failure the shader
 * still holds an unlinked program with its locations at -1. Compile and file errors are looked for
 * on standard output, link errors in the log. The fixture clears the recorded current program
 * around each test, because UseProgram relies on that record and does not ask GL.
 */
#include "support/GLContextFixture.h"

#include "render/GL.h"
#include "render/Shader.h"

#include "support/LogCapture.h"
#include "support/MemoryFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using LumivoxTest::GLTest;
using LumivoxTest::LogCapture;
using testing::HasSubstr;
using testing::Not;

namespace {

const char* const kTexturedVertex = R"(#version 330 core
in vec3 a_pos;
in vec2 a_uv;
uniform mat4 u_WVP;
out vec2 v_uv;
void main()
{
    v_uv = a_uv;
    gl_Position = u_WVP * vec4(a_pos, 1.0);
}
)";

// u_unused is declared but never read, so the compiler may drop it. Reading u_weights[2] keeps the
// array active up to its last element, which makes its reported size 3.
const char* const kTexturedFragment = R"(#version 330 core
in vec2 v_uv;
uniform vec4 u_color;
uniform sampler2D u_texture;
uniform float u_unused;
uniform vec3 u_weights[3];
out vec4 fragColor;
void main()
{
    fragColor = u_color * texture(u_texture, v_uv) + vec4(u_weights[0] + u_weights[2], 0.0);
}
)";

GLint LinkStatus(GLuint program)
{
    // Starts as GL_FALSE because GL leaves the variable untouched when the query fails, for
    // example on a name that is no program.
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    return linked;
}

// Runs `action` and returns what it wrote to standard output.
template <typename Action> std::string Stdout(Action action)
{
    // googletest allows one capture of standard output at a time, so the action must not start
    // another.
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

// Expected word for word: an opening banner has to be the very start of a report, the closing one
// its very end.
const std::string kErrorBanner = "\n  <----------------- ERROR ! ----------------->\n";
const std::string kWarningBanner = "\n  <--- Warning ! --->\n";
const std::string kClosingBanner = "\n  <------------------------------------------->\n";

} // namespace

// Starts and ends each test with nothing recorded as current. GL may give a new context's program
// the same number as an old one, and a stale record would then make UseProgram skip a program that
// was never bound.
class ShaderTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // Programs of an earlier test's context mean nothing in this one.
        SB::SetCurrentProgram(-1);
    }
    void TearDown() override
    {
        // Unbound before the base class is torn down, while the test's context can still take GL
        // calls.
        glUseProgram(0);
        SB::SetCurrentProgram(-1);
        GLTest::TearDown();
    }
};

TEST_F(ShaderTest, NewShaderHasNoProgramAndNoLocations)
{
    SB::Shader shader;
    EXPECT_EQ(shader.GetProgram(), SB::Shader::kNoProgram);
    EXPECT_EQ(shader.GetUniformCount(), 0);
    EXPECT_EQ(shader.a_pos.location, -1);
    EXPECT_EQ(shader.u_WVP.location, -1);
    EXPECT_EQ(shader.u_WVP.size, 0);
    std::string name;
    shader.BeginUniformIteration();
    // With an empty table the walk ends at its first step.
    EXPECT_EQ(shader.NextUniform(name), nullptr);
}

TEST_F(ShaderTest, LinkedProgramKnowsItsAttributesAndUniforms)
{
    SB::Shader shader;
    // The vertex source comes before the fragment source here, the reverse of
    // ShaderManager::GetShader. The last argument is the optional geometry source.
    ASSERT_EQ(shader.CompileAndLink("", "test", kTexturedVertex, kTexturedFragment, std::nullopt), 0);
    ASSERT_NE(shader.GetProgram(), SB::Shader::kNoProgram);
    EXPECT_EQ(LinkStatus(shader.GetProgram()), GL_TRUE);

    EXPECT_GE(shader.a_pos.location, 0);
    EXPECT_GE(shader.a_uv.location, 0);
    for (const auto* absent : {&shader.a_normal, &shader.a_color, &shader.a_tangent, &shader.a_binormal,
                               &shader.a_alpha, &shader.a_uv2, &shader.a_weight})
        EXPECT_EQ(absent->location, -1);

    const struct {
        const SB::Shader::UniformInfo* record;
        const char* name;
        unsigned type;
    } builtIns[] = {
        {&shader.u_WVP, "u_WVP", SB::Shader::SB_FLOAT_MAT4},
        {&shader.u_color, "u_color", SB::Shader::SB_FLOAT_VEC4},
        {&shader.u_texture, "u_texture", SB::Shader::SB_SAMPLER_2D},
    };
    for (const auto& builtIn : builtIns) {
        SCOPED_TRACE(builtIn.name);
        // The driver chooses the locations, so the expected value is asked of GL and not written
        // down.
        EXPECT_EQ(builtIn.record->location, glGetUniformLocation(shader.GetProgram(), builtIn.name));
        EXPECT_GE(builtIn.record->location, 0);
        EXPECT_EQ(builtIn.record->type, builtIn.type);
        EXPECT_EQ(builtIn.record->size, 1);
    }
    for (const auto* absent : {&shader.u_W, &shader.u_time, &shader.u_texture2, &shader.u_rand})
        EXPECT_EQ(absent->location, -1);

    // Optimised away by the compiler: not in the table at all.
    const SB::Shader::UniformInfo unused = shader.GetUniform("u_unused");
    // An unknown name yields a record with location -1 and size 0, so callers can look at the
    // result without a separate check for presence.
    EXPECT_EQ(unused.location, -1);
    EXPECT_EQ(unused.size, 0);

    // GL lists an array under the name of its first element, so the lookup needs the "[0]".
    const SB::Shader::UniformInfo weights = shader.GetUniform("u_weights[0]");
    EXPECT_GE(weights.location, 0);
    EXPECT_EQ(weights.type, SB::Shader::SB_FLOAT_VEC3);
    EXPECT_EQ(weights.size, 3);

    // Byte order of the names, whatever order the driver enumerates them in.
    EXPECT_EQ(shader.GetUniformCount(), 4);
    std::vector<std::string> names;
    std::string name;
    shader.BeginUniformIteration();
    // NextUniform writes the name into its argument and returns the record, until a null pointer
    // ends the walk.
    while (const SB::Shader::UniformInfo* info = shader.NextUniform(name)) {
        names.push_back(name);
        EXPECT_EQ(info->location, shader.GetUniform(name).location);
    }
    // Upper case sorts before lower case in byte order, which puts u_WVP ahead of u_color.
    EXPECT_EQ(names, (std::vector<std::string>{"u_WVP", "u_color", "u_texture", "u_weights[0]"}));
    // The walk can start again.
    shader.BeginUniformIteration();
    ASSERT_NE(shader.NextUniform(name), nullptr);
    EXPECT_EQ(name, "u_WVP");
}

TEST_F(ShaderTest, DefinitionsReachTheCompiledStages)
{
    // SCALE has no fallback: the tinted branch compiles only if the definition arrived together
    // with its value. In the plain program the preprocessor removes that line, so the missing name
    // does no harm.
    const std::string fragment = R"(#version 330 core
out vec4 fragColor;
#ifdef WITH_TINT
uniform vec4 u_color;
#endif
void main()
{
#ifdef WITH_TINT
    fragColor = u_color * float(SCALE);
#else
    fragColor = vec4(1.0);
#endif
}
)";
    SB::Shader tinted;
    ASSERT_EQ(tinted.CompileAndLink("WITH_TINT; SCALE=2", "tinted", kTexturedVertex, fragment, std::nullopt), 0);
    EXPECT_GE(tinted.u_color.location, 0);
    SB::Shader plain;
    ASSERT_EQ(plain.CompileAndLink("", "plain", kTexturedVertex, fragment, std::nullopt), 0);
    EXPECT_EQ(plain.u_color.location, -1);
}

// The listing numbers the body's lines as in the file, and so does the
// driver's log, through the "#line" directive.
TEST_F(ShaderTest, CompileErrorIsReportedWithTheListingAndTheProgramStaysUnlinked)
{
    // The undeclared name stands on the fifth line of this text; both the listing and the driver's
    // log must give it that number despite the lines inserted above.
    const std::string broken =
        "#version 330 core\nout vec4 fragColor;\nvoid main()\n{\n    fragColor = undeclaredThing;\n}\n";
    SB::Shader shader;
    LogCapture log;
    // Neither 0 nor 1, so a value that was never assigned cannot pass for a result.
    int result = -1;
    const std::string report =
        Stdout([&] { result = shader.CompileAndLink("A; B=2", "broken", kTexturedVertex, broken, std::nullopt); });

    EXPECT_EQ(result, 1);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // report begins with the banner.
    EXPECT_EQ(report.rfind(kErrorBanner, 0), 0u) << report;
    EXPECT_THAT(report, HasSubstr(" -2:\t#version 330 core\n"
                                  " -1:\t#define A\n"
                                  "  0:\t#define B 2\n"
                                  "  1:\t#line 2\n"
                                  "  2:\tout vec4 fragColor;\n"));
    EXPECT_THAT(report, HasSubstr("  5:\t    fragColor = undeclaredThing;\n"));
    EXPECT_THAT(report, HasSubstr("Compilation log:\n"));
    EXPECT_THAT(report, HasSubstr("0:5(")) << "the driver should name line 5 of the file";
    // The distance from the last closing banner to the end equals the banner's length only if
    // nothing follows it.
    EXPECT_EQ(report.size() - report.rfind(kClosingBanner), kClosingBanner.size());

    // A program name exists, unlinked, with nothing read from it.
    ASSERT_NE(shader.GetProgram(), SB::Shader::kNoProgram);
    EXPECT_TRUE(glIsProgram(shader.GetProgram()));
    EXPECT_EQ(LinkStatus(shader.GetProgram()), GL_FALSE);
    EXPECT_EQ(shader.a_pos.location, -1);
    EXPECT_EQ(shader.u_WVP.location, -1);
    EXPECT_EQ(shader.GetUniformCount(), 0);
    EXPECT_TRUE(log.Contains("broken"));
}

TEST_F(ShaderTest, CompileWarningIsReportedAndTheStageIsUsed)
{
    // With the behaviour "warn", GLSL makes an unsupported extension a warning; with "require" the
    // same line would be an error and the stage would not compile.
    const std::string warned = "#version 330 core\n#extension GL_LUMIVOX_no_such_thing : warn\nout vec4 fragColor;\n"
                               "void main() { fragColor = vec4(1.0); }\n";
    unsigned stage = 0;
    // CompileStage returns a bare GL shader name, which the test has to delete itself.
    const std::string report = Stdout([&] { stage = SB::Shader::CompileStage(GL_FRAGMENT_SHADER, "", warned); });
    ASSERT_NE(stage, 0u);
    GLint compiled = GL_FALSE;
    glGetShaderiv(stage, GL_COMPILE_STATUS, &compiled);
    EXPECT_EQ(compiled, GL_TRUE);
    glDeleteShader(stage);

    EXPECT_EQ(report.rfind(kWarningBanner, 0), 0u) << report;
    // Nothing was inserted without definitions, so the listing starts at 1 and matches the source
    // directly.
    EXPECT_THAT(report, HasSubstr("  1:\t#version 330 core\n  2:\t#extension GL_LUMIVOX_no_such_thing : warn\n"));
    EXPECT_THAT(report, HasSubstr("Compilation log:\n"));
    EXPECT_THAT(report, HasSubstr("GL_LUMIVOX_no_such_thing"));
    EXPECT_THAT(report, Not(HasSubstr("ERROR")));
    // The closing banner belongs to error reports; a warning ends without it.
    EXPECT_THAT(report, Not(HasSubstr(kClosingBanner)));

    // A clean compile prints nothing.
    const std::string clean = Stdout([&] {
        stage = SB::Shader::CompileStage(GL_FRAGMENT_SHADER, "",
                                         "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n");
    });
    EXPECT_EQ(clean, "");
    glDeleteShader(stage);
}

TEST_F(ShaderTest, LinkErrorIsLoggedAndLeavesEveryLocationUnset)
{
    // Each stage is valid by itself. The clash of a vec3 output with a vec4 input of the same name
    // shows only when the two are linked, so this failure gets past the compile step.
    const std::string vertex = "#version 330 core\nin vec3 a_pos;\nout vec3 v_value;\n"
                               "void main() { v_value = a_pos; gl_Position = vec4(a_pos, 1.0); }\n";
    const std::string fragment = "#version 330 core\nin vec4 v_value;\nout vec4 fragColor;\n"
                                 "void main() { fragColor = v_value; }\n";
    SB::Shader shader;
    LogCapture log;
    EXPECT_EQ(shader.CompileAndLink("", "mismatch", vertex, fragment, std::nullopt), 1);
    // Looked for in the log and not on standard output, where compile errors go.
    EXPECT_TRUE(log.Contains("W: ")) << log.Text();
    EXPECT_TRUE(log.Contains("Error linking program:\n")) << log.Text();
    EXPECT_TRUE(log.Contains("File:")) << log.Text();
    ASSERT_NE(shader.GetProgram(), SB::Shader::kNoProgram);
    EXPECT_EQ(LinkStatus(shader.GetProgram()), GL_FALSE);
    EXPECT_EQ(shader.a_pos.location, -1);
    EXPECT_EQ(shader.GetUniformCount(), 0);
}

TEST_F(ShaderTest, LoadFromFilesReadsEachFileWhole)
{
    SB::Shader shader;
    // The empty handle in the geometry place means no such stage, and the build still returns 0.
    EXPECT_EQ(shader.LoadFromFiles("", "files", LumivoxTest::MemoryFileOf(kTexturedVertex, "test.vs"), LumivoxTest::MemoryFileOf(kTexturedFragment, "test.fs"),
                                   SB::FileHandle()),
              0);
    EXPECT_GE(shader.u_WVP.location, 0);
    EXPECT_GE(shader.a_pos.location, 0);
}

TEST_F(ShaderTest, UnreadableFileIsReportedLikeACompileError)
{
    SB::Shader shader;
    int result = -1;
    const std::string report = Stdout([&] {
        // The empty handle is an error for the fragment stage, which is required, while the one
        // after it is the geometry stage that may be absent.
        result = shader.LoadFromFiles("", "missing", LumivoxTest::MemoryFileOf(kTexturedVertex, "test.vs"), SB::FileHandle(), SB::FileHandle());
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(report.rfind(kErrorBanner, 0), 0u) << report;
    EXPECT_THAT(report, HasSubstr("fragment file of program 'missing'"));
    ASSERT_NE(shader.GetProgram(), SB::Shader::kNoProgram);
    EXPECT_TRUE(glIsProgram(shader.GetProgram()));
    EXPECT_EQ(LinkStatus(shader.GetProgram()), GL_FALSE);
    EXPECT_EQ(shader.a_pos.location, -1);
}

TEST_F(ShaderTest, ComputeProgramReadsUniformsButNoAttributes)
{
    // Both uniforms go into the stored value, so neither is optimised away. u_scale sits in a
    // block to show how a uniform without a location is recorded.
    const std::string compute = R"(#version 430
layout(local_size_x = 1) in;
layout(std430, binding = 0) buffer Output { float values[]; };
uniform Parameters { float u_scale; };
uniform float u_time;
void main() { values[0] = u_time * u_scale; }
)";
    SB::Shader shader;
    ASSERT_EQ(shader.LoadComputeFromFile("", "compute", LumivoxTest::MemoryFileOf(compute, "test.cs")), 0);
    EXPECT_EQ(LinkStatus(shader.GetProgram()), GL_TRUE);
    EXPECT_GE(shader.u_time.location, 0);
    EXPECT_EQ(shader.u_time.type, SB::Shader::SB_FLOAT);
    // A member of a uniform block is listed, without a location of its own.
    const SB::Shader::UniformInfo blockMember = shader.GetUniform("u_scale");
    // Location -1 alone does not mean absent: the size of 1 tells this member from an unknown
    // name, whose size is 0.
    EXPECT_EQ(blockMember.location, -1);
    EXPECT_EQ(blockMember.size, 1);
    EXPECT_EQ(shader.a_pos.location, -1);

    SB::Shader missing;
    const std::string report = Stdout([&] { EXPECT_EQ(missing.LoadComputeFromFile("", "nothing", SB::FileHandle()), 1); });
    EXPECT_THAT(report, HasSubstr("compute file of program 'nothing'"));
}

TEST_F(ShaderTest, UseProgramSkipsTheProgramThatIsRecordedAsCurrent)
{
    SB::Shader first, second;
    ASSERT_EQ(first.CompileAndLink("", "first", kTexturedVertex, kTexturedFragment, std::nullopt), 0);
    // The sources do not use A, so both programs draw alike; they are still two GL programs with
    // different names, which is what the switch below needs.
    ASSERT_EQ(second.CompileAndLink("A", "second", kTexturedVertex, kTexturedFragment, std::nullopt), 0);
    // Asks GL what is really bound, to be set against GetCurrentProgram, which only reads the
    // record.
    const auto current = [] {
        GLint program = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        return program;
    };

    ASSERT_EQ(SB::GetCurrentProgram(), -1);
    SB::UseProgram(first);
    EXPECT_EQ(current(), static_cast<GLint>(first.GetProgram()));
    EXPECT_EQ(SB::GetCurrentProgram(), static_cast<int>(first.GetProgram()));

    // A direct glUseProgram that bypasses the record is not seen.
    glUseProgram(0);
    SB::UseProgram(first);
    // The record still names the first program, so the call did nothing and GL keeps 0. Code that
    // binds a program directly has to reset the record afterwards.
    EXPECT_EQ(current(), 0);

    SB::UseProgram(second);
    EXPECT_EQ(current(), static_cast<GLint>(second.GetProgram()));
    // After the end-of-frame reset the program is made current again.
    glUseProgram(0);
    // Without this reset the record would still name the second program, and the next call would
    // be skipped as in the case above.
    SB::SetCurrentProgram(-1);
    SB::UseProgram(second);
    EXPECT_EQ(current(), static_cast<GLint>(second.GetProgram()));
}
