/*
 * Tests how pending GL errors are drained, named and logged, and how a context's extension list is
 * read and queried. Tests on the GLCapabilitiesTest fixture run with a context already current,
 * while the plain tests either need none or create their own at a chosen moment. The helpers call
 * GL directly, so the expected values do not come from the code under test.
 */
#include "support/GLContextFixture.h"

#include "render/GL.h"
#include "render/GLCapabilities.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

using LumivoxTest::GLTest;
using LumivoxTest::LogCapture;

namespace {

// Two different errors: an unknown capability and a negative viewport.
void RaiseTwoErrors()
{
    glEnable(0xFFFF);
    glViewport(0, 0, -1, -1);
}

std::string FirstExtensionOfContext()
{
    // Index 0 is valid only when the count is at least 1. Otherwise glGetStringi returns null,
    // which must not reach std::string, so an empty string stands for no extensions.
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    if (count < 1)
        return {};
    return reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, 0));
}

} // namespace

class GLCapabilitiesTest : public GLTest {};

TEST_F(GLCapabilitiesTest, CheckGLErrorDrainsTheQueue)
{
    {
        LogCapture log;
        RaiseTwoErrors();
        EXPECT_TRUE(SB::CheckGLError(false));
        EXPECT_TRUE(log.Pieces().empty()) << log.Text();
        // The second call proves the draining: a call that read just one of several recorded
        // errors would return true again here.
        EXPECT_FALSE(SB::CheckGLError(false)) << "the queue must be empty after one call";
    }
    {
        LogCapture log;
        RaiseTwoErrors();
        EXPECT_TRUE(SB::CheckGLError(true));
        const auto pieces = log.Pieces();
        // An implementation may record one error flag or several, so only the first three pieces
        // are fixed and either error name may come first. The assertion is fatal because the lines
        // below index the vector.
        ASSERT_GE(pieces.size(), 3u);
        EXPECT_EQ(pieces[0], "GL: ");
        EXPECT_TRUE(pieces[1] == "GL_INVALID_ENUM" || pieces[1] == "GL_INVALID_VALUE") << pieces[1];
        EXPECT_EQ(pieces[2], "\n");
        EXPECT_FALSE(SB::CheckGLError(true));
    }
}

TEST(GLErrorName, NamesEveryGLErrorCode)
{
    const struct {
        unsigned code;
        const char* name;
    } cases[] = {
        {0x0500, "GL_INVALID_ENUM"},
        {0x0501, "GL_INVALID_VALUE"},
        {0x0502, "GL_INVALID_OPERATION"},
        {0x0503, "GL_STACK_OVERFLOW"},
        {0x0504, "GL_STACK_UNDERFLOW"},
        {0x0505, "GL_OUT_OF_MEMORY"},
        {0x0506, "GL_INVALID_FRAMEBUFFER_OPERATION"},
        {0x0507, "GL_CONTEXT_LOST"},
        {0x0508, "Unknown error"},
        {0x1234, "Unknown error"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(SB::GLErrorName(c.code), c.name) << std::hex << c.code;
}

TEST_F(GLCapabilitiesTest, ExtensionListOfTheContextIsLoggedAndMatchedExactly)
{
    const std::string first = FirstExtensionOfContext();
    ASSERT_FALSE(first.empty());

    // The capture has to exist before the set is built, since building it writes the list that is
    // checked below.
    LogCapture log;
    const SB::GLExtensionSet set = SB::GLExtensionSet::FromCurrentContext();
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    EXPECT_EQ(set.Names().size(), static_cast<size_t>(count));
    const auto pieces = log.Pieces();
    // A log line is taken as three pieces: prefix, text and line end. The heading fills 0 to 2 and
    // the first extension 3 to 5, hence at least six.
    ASSERT_GE(pieces.size(), 6u);
    EXPECT_EQ(pieces[1], "Available OpenGL extensions:");
    EXPECT_EQ(pieces[3], "I: ");
    EXPECT_EQ(pieces[4], "\t- " + first);

    EXPECT_TRUE(set.Has(first.c_str()));
    EXPECT_FALSE(set.Has(first.substr(0, first.size() - 1).c_str())) << "a prefix is not a match";
    EXPECT_FALSE(set.Has("GL_LUMIVOX_no_such_extension"));
    EXPECT_FALSE(set.Has(nullptr));

    // The process-wide queries answer from the same context.
    EXPECT_TRUE(CheckExtension(first.c_str()));
    EXPECT_FALSE(CheckExtension("GL_LUMIVOX_no_such_extension"));
    // Which capabilities exist depends on the driver, so the process-wide answers are compared
    // with the set's answers and not with fixed values.
    EXPECT_EQ(HasSPIRV(), set.HasSPIRV());
    EXPECT_EQ(HasGeometryShaders(), set.HasGeometryShaders());
    EXPECT_EQ(HasShader4(), set.HasShader4());
}

TEST(GLExtensionSet, NamedCapabilitiesNeedAllTheirExtensions)
{
    using Names = std::set<std::string, std::less<>>;
    // The sets are built from plain names, so no context is needed. SPIR-V is the one capability
    // here that takes two extensions, and each half alone must give false.
    const struct {
        const char* name;
        Names names;
        bool geometry, spirv, shader4;
    } cases[] = {
        {"none", {}, false, false, false},
        {"geometry shaders", {"GL_ARB_geometry_shader4"}, true, false, false},
        {"gpu shader4", {"GL_EXT_gpu_shader4"}, false, false, true},
        {"SPIR-V without its extensions", {"GL_ARB_gl_spirv"}, false, false, false},
        {"SPIR-V extensions only", {"GL_ARB_spirv_extensions"}, false, false, false},
        {"SPIR-V", {"GL_ARB_gl_spirv", "GL_ARB_spirv_extensions"}, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SB::GLExtensionSet set(c.names);
        EXPECT_EQ(set.HasGeometryShaders(), c.geometry);
        EXPECT_EQ(set.HasSPIRV(), c.spirv);
        EXPECT_EQ(set.HasShader4(), c.shader4);
    }
}

// A query made before any context is current must not freeze an empty list:
// the first real context still answers.
TEST(GLExtensions, QueryWithoutAContextDoesNotHideTheContextsExtensions)
{
    (void)CheckExtension("GL_KHR_debug");

    // Created only after the first query. On the GLTest fixture the context would exist before the
    // test body starts, and the early query could not be made.
    LumivoxTest::OffscreenGLContext context;
    ASSERT_TRUE(context.Valid()) << "No off-screen OpenGL context: " << context.Error();
    const std::string first = FirstExtensionOfContext();
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(CheckExtension(first.c_str()));
}
