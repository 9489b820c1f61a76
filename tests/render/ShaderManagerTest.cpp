/*
 * Checks a process-wide shader cache: which combinations of files and definitions share one
 * program, and what is handed out when a file is missing or does not compile. The tests write
 * small GLSL sources into one temporary folder that is registered as a resource path, ask the
 * manager for programs by file name, and compare pointers and uniform locations. The cache
 * outlives a test's GL context, so the fixture puts a run number into the file names; without it a
 * later test could be handed a program of a context that is gone.
 */
#include "support/GLContextFixture.h"

#include "render/GL.h"
#include "render/Shader.h"
#include "render/ShaderManager.h"

#include "foundation/FileSystem.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

using LumivoxTest::GLTest;
using LumivoxTest::LogCapture;
using testing::HasSubstr;

namespace {

const char* const kTintableVertex = R"(#version 330 core
in vec3 a_pos;
uniform mat4 u_WVP;
void main() { gl_Position = u_WVP * vec4(a_pos, 1.0); }
)";

// u_color is declared only under WITH_TINT, so its location tells which variant was compiled: -1
// for the plain one, 0 or more for the tinted one.
const char* const kTintableFragment = R"(#version 330 core
out vec4 fragColor;
#ifdef WITH_TINT
uniform vec4 u_color;
#endif
void main()
{
#ifdef WITH_TINT
    fragColor = u_color;
#else
    fragColor = vec4(1.0);
#endif
}
)";

// u_time feeds gl_Position, which keeps it active after linking. The vertex and fragment sources
// have no such uniform, so a location for it proves that this stage was linked in.
const char* const kGeometry = R"(#version 330 core
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
uniform float u_time;
void main()
{
    for (int i = 0; i < 3; ++i) {
        gl_Position = gl_in[i].gl_Position + vec4(u_time);
        EmitVertex();
    }
    EndPrimitive();
}
)";

const char* const kCompute = R"(#version 430
layout(local_size_x = 1) in;
layout(std430, binding = 0) buffer Output { float values[]; };
uniform float u_time;
void main() { values[0] = u_time; }
)";

// One resource folder for the whole process (resource folders cannot be
// removed), laid out as the application's data: shaders in "shaders/".
class ShaderResources {
public:
    // The first call creates the folder and registers it; the static then lives until the process
    // ends, as the registered path needs.
    static ShaderResources& Get()
    {
        static ShaderResources resources;
        return resources;
    }
    void Write(const std::string& name, const std::string& text)
    {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the manager opens the file.
        std::ofstream(m_folder / "shaders" / name, std::ios::binary) << text;
    }

private:
    ShaderResources()
    {
        // An ofstream does not create directories: without this step Write would fail without a
        // sign.
        std::filesystem::create_directories(m_folder / "shaders");
        SB::FileSystem::AddResourcesSearchPath(m_folder.Path());
    }
    LumivoxTest::TempDir m_folder;
};

} // namespace

// The cache is process-wide and outlives each test's context, so every test
// run uses file names of its own: File("x.vs") is "x-<run>.vs".
class ShaderManagerTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // Static, so the count runs on across the tests of the process and also across repeated
        // runs of the same test.
        static int runs = 0;
        m_run = ++runs;
        ShaderManager::GetInstance().SetShaderDirectory("shaders/");
    }
    std::string File(const std::string& name) const
    {
        // Splits at the last dot: in run 3 "once.vs" becomes "once-3.vs". The name must contain a
        // dot, since substr throws when given npos as its start.
        const size_t dot = name.rfind('.');
        return name.substr(0, dot) + "-" + std::to_string(m_run) + name.substr(dot);
    }
    void Write(const std::string& name, const std::string& text) { ShaderResources::Get().Write(File(name), text); }

private:
    int m_run = 0;
};

TEST(ShaderManagerKeys, NameTheFilesAndTheDefinitions)
{
    // The definitions come first in the call but last in the key, with their blank kept. An empty
    // geometry name still leaves its "GS:" field in place.
    EXPECT_EQ(ShaderManager::MakeShaderKey("A; B=2", "DVR/voxelBlit.fs", "DVR/voxelBlit.vs", ""),
              "FS:DVR/voxelBlit.fs;VS:DVR/voxelBlit.vs;GS:;D:A; B=2");
    EXPECT_EQ(ShaderManager::MakeComputeShaderKey("", "DVR/histogram.cs"), "CS:DVR/histogram.cs;D:");
}

TEST_F(ShaderManagerTest, EachCombinationIsBuiltOnce)
{
    Write("once.vs", kTintableVertex);
    Write("once.fs", kTintableFragment);
    Write("once.gs", kGeometry);
    ShaderManager& manager = ShaderManager::GetInstance();

    // Fragment file first, vertex file second.
    SB::Shader* plain = manager.GetShader(File("once.fs"), File("once.vs"), "");
    ASSERT_NE(plain, nullptr);
    EXPECT_NE(plain->GetProgram(), SB::Shader::kNoProgram);
    EXPECT_GE(plain->u_WVP.location, 0);
    EXPECT_GE(plain->a_pos.location, 0);
    EXPECT_EQ(plain->u_color.location, -1);
    EXPECT_EQ(manager.GetShader(File("once.fs"), File("once.vs"), ""), plain);
    // An empty definition list leads to the same entry as the call that takes no definitions.
    EXPECT_EQ(manager.GetShaderWithDefines("", File("once.fs"), File("once.vs"), ""), plain);

    SB::Shader* tinted = manager.GetShaderWithDefines("WITH_TINT", File("once.fs"), File("once.vs"), "");
    EXPECT_NE(tinted, plain);
    EXPECT_GE(tinted->u_color.location, 0);
    EXPECT_EQ(manager.GetShaderWithDefines("WITH_TINT", File("once.fs"), File("once.vs"), ""), tinted);

    SB::Shader* withGeometry = manager.GetShader(File("once.fs"), File("once.vs"), File("once.gs"));
    EXPECT_NE(withGeometry, plain);
    EXPECT_GE(withGeometry->u_time.location, 0) << "the geometry stage is part of the program";
}

TEST_F(ShaderManagerTest, GeometryFileThatCannotBeOpenedIsLeftOut)
{
    Write("nogs.vs", kTintableVertex);
    Write("nogs.fs", kTintableFragment);
    LogCapture log;
    SB::Shader* shader =
        ShaderManager::GetInstance().GetShader(File("nogs.fs"), File("nogs.vs"), File("nogs-absent.gs"));
    ASSERT_NE(shader, nullptr);
    GLint linked = GL_FALSE;
    glGetProgramiv(shader->GetProgram(), GL_LINK_STATUS, &linked);
    // Link status is asked of GL because a non-null pointer proves little: a failed program is
    // returned as a non-null shader too.
    EXPECT_EQ(linked, GL_TRUE);
    EXPECT_GE(shader->u_WVP.location, 0);
    EXPECT_EQ(shader->u_time.location, -1);
    EXPECT_EQ(log.Text(), "") << "an optional stage is left out quietly";
}

TEST_F(ShaderManagerTest, MissingFileGivesTheSameFailedProgramForTheKey)
{
    Write("nofs.vs", kTintableVertex);
    LogCapture log;
    ShaderManager& manager = ShaderManager::GetInstance();
    // The failure is reported on two channels, the banner on standard output and the missing path
    // in the log, so both are captured.
    testing::internal::CaptureStdout();
    SB::Shader* shader = manager.GetShader(File("nofs-absent.fs"), File("nofs.vs"), "");
    const std::string report = testing::internal::GetCapturedStdout();

    ASSERT_NE(shader, nullptr);
    EXPECT_THAT(report, HasSubstr("ERROR"));
    EXPECT_THAT(report, HasSubstr("fragment file"));
    EXPECT_TRUE(log.Contains("Shader file 'shaders/" + File("nofs-absent.fs") + "' can not be found.")) << log.Text();
    EXPECT_EQ(shader->u_WVP.location, -1);
    EXPECT_EQ(shader->GetUniformCount(), 0);

    // Handed out again as it is, without another attempt.
    log.Clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(manager.GetShader(File("nofs-absent.fs"), File("nofs.vs"), ""), shader);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(log.Text(), "");
}

TEST_F(ShaderManagerTest, BrokenProgramIsCachedLikeAnyOther)
{
    Write("broken.vs", kTintableVertex);
    Write("broken.fs", "#version 330 core\nvoid main() { undeclaredThing = 1.0; }\n");
    ShaderManager& manager = ShaderManager::GetInstance();
    testing::internal::CaptureStdout();
    SB::Shader* shader = manager.GetShader(File("broken.fs"), File("broken.vs"), "");
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("undeclaredThing"));
    EXPECT_EQ(shader->u_WVP.location, -1);
    EXPECT_EQ(manager.GetShader(File("broken.fs"), File("broken.vs"), ""), shader);
}

TEST_F(ShaderManagerTest, ComputeProgramsAreCachedByFileAndDefinitions)
{
    Write("cached.cs", kCompute);
    ShaderManager& manager = ShaderManager::GetInstance();
    SB::Shader* compute = manager.GetComputeShader(File("cached.cs"));
    ASSERT_NE(compute, nullptr);
    EXPECT_GE(compute->u_time.location, 0);
    EXPECT_EQ(manager.GetComputeShaderWithDefines("", File("cached.cs")), compute);
    // The source never tests FAST, so both programs do the same work; the differing pointers show
    // that the definitions text alone separates entries.
    SB::Shader* variant = manager.GetComputeShaderWithDefines("FAST", File("cached.cs"));
    EXPECT_NE(variant, compute);
    EXPECT_GE(variant->u_time.location, 0);
}
