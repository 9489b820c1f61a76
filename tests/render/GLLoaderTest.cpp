/*
 * Checks how the OpenGL function table gets filled and what it holds. The first tests need no
 * context: a fake platform, built from two name-to-pointer maps, feeds the loader, and sentinel
 * pointers in the table show which lookup filled a slot or that nothing was written. The version
 * such a platform reports comes from one shared variable, which a test sets before it resolves.
 * The last tests run in a real context, where the loaded table is compared with the context's
 * version and a call is made through it.
 */
#include "support/GLContextFixture.h"

#include "render/GL.h"
#include "render/GLLoader.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

using LumivoxTest::GLTest;

namespace {

bool EndsWith(const std::string& text, const std::string& suffix)
{
    // The size test must come first: for a text shorter than the suffix the unsigned subtraction
    // would wrap and compare would throw std::out_of_range.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A stand-in for glGetIntegerv that answers the version queries as a context
// of the version under test would.
struct VersionAnswer {
    // When false, the query leaves the caller's variable untouched, as a real one does for a name
    // it does not know.
    bool answers = true;
    GLint major = 0;
    GLint minor = 0;
};
// A plain GL function pointer carries no user data, so the answer reaches FakeGetIntegerv through
// this global.
VersionAnswer g_versionAnswer;

void APIENTRY FakeGetIntegerv(GLenum name, GLint* value)
{
    if (!g_versionAnswer.answers)
        return;
    if (name == GL_MAJOR_VERSION)
        *value = g_versionAnswer.major;
    else if (name == GL_MINOR_VERSION)
        *value = g_versionAnswer.minor;
}

void APIENTRY FakeFunction() {}
void APIENTRY OtherFakeFunction() {}

template <typename Function> SB::GLFunctionPointer Pointer(Function* function)
{
    // Converting between function pointer types is allowed as long as the pointer is cast back to
    // its real type before a call.
    return reinterpret_cast<SB::GLFunctionPointer>(function);
}

// A platform whose two lookups know the given names.
SB::GLLoaderPlatform FakePlatform(std::map<std::string, SB::GLFunctionPointer> context,
                                  std::map<std::string, SB::GLFunctionPointer> library)
{
    SB::GLLoaderPlatform platform;
    platform.OpenLibrary = [] { return true; };
    // The maps are captured by value, because the lookups outlive the parameters they are built
    // from.
    platform.ContextLookup = [context](const char* name) -> SB::GLFunctionPointer {
        const auto found = context.find(name);
        return found == context.end() ? nullptr : found->second;
    };
    platform.LibraryLookup = [library](const char* name) -> SB::GLFunctionPointer {
        const auto found = library.find(name);
        return found == library.end() ? nullptr : found->second;
    };
    return platform;
}

} // namespace

TEST(GLFunctionTable, HoldsTheCoreFunctionsOfOpenGL1To46InByteOrder)
{
    ASSERT_EQ(SB::kGLFunctionCount, 657);
    EXPECT_STREQ(SB::GLFunctionNames[0], "glActiveShaderProgram");
    EXPECT_STREQ(SB::GLFunctionNames[SB::kGLFunctionCount - 1], "glWaitSync");
    // The strict comparison proves byte order and rules out duplicate names at once.
    for (int i = 1; i < SB::kGLFunctionCount; ++i)
        EXPECT_LT(std::strcmp(SB::GLFunctionNames[i - 1], SB::GLFunctionNames[i]), 0) << SB::GLFunctionNames[i];

    for (int i = 0; i < SB::kGLFunctionCount; ++i) {
        const std::string name = SB::GLFunctionNames[i];
        for (const char* suffix : {"ARB", "EXT", "KHR", "NV", "AMD", "INTEL", "APPLE", "OES", "MESA"})
            EXPECT_FALSE(EndsWith(name, suffix)) << name;
        EXPECT_EQ(SB::FindGLFunction(name.c_str()), i);
    }
    // Functions of the compatibility profile only are not in the table.
    for (const char* name : {"glBegin", "glVertexPointer", "glMatrixMode", "glPushAttrib"})
        EXPECT_EQ(SB::FindGLFunction(name), -1) << name;

    // Versions are stored as major * 10 + minor, so 4.3 is 43.
    const struct {
        const char* name;
        int version;
    } introduced[] = {
        {"glClear", 10},         {"glGenTextures", 11},        {"glCreateShader", 20},
        {"glGenVertexArrays", 30}, {"glDispatchCompute", 43},  {"glClearTexImage", 44},
        {"glCreateTextures", 45}, {"glSpecializeShader", 46},
    };
    for (const auto& function : introduced) {
        const int index = SB::FindGLFunction(function.name);
        ASSERT_GE(index, 0) << function.name;
        EXPECT_EQ(SB::GLFunctionVersions[index], function.version) << function.name;
    }
}

TEST(GLLoader, LibraryThatDoesNotOpenResolvesNothing)
{
    // The library does know glGetIntegerv, so the failure can come from nothing but OpenLibrary.
    SB::GLLoaderPlatform platform = FakePlatform({}, {{"glGetIntegerv", Pointer(FakeFunction)}});
    platform.OpenLibrary = [] { return false; };
    SB::GLFunctionPointer table[SB::kGLFunctionCount];
    for (auto& slot : table)
        slot = Pointer(OtherFakeFunction);
    EXPECT_EQ(SB::ResolveOpenGLFunctions(platform, table), SB::kGLLoadNoLibrary);
    for (const auto slot : table)
        ASSERT_EQ(slot, Pointer(OtherFakeFunction));
}

// The context lookup is asked first; the library's exports serve what it does
// not know (as with lookups that answer only beyond OpenGL 1.1), and a name
// neither knows leaves its slot null without changing the result.
TEST(GLLoader, ContextLookupFirstThenTheLibraryThenNull)
{
    g_versionAnswer = {true, 3, 3};
    const SB::GLLoaderPlatform platform = FakePlatform(
        {{"glCreateShader", Pointer(FakeFunction)}, {"glGetIntegerv", Pointer(FakeGetIntegerv)}},
        {{"glClear", Pointer(OtherFakeFunction)}, {"glCreateShader", Pointer(OtherFakeFunction)},
         {"glGetIntegerv", Pointer(FakeFunction)}});
    SB::GLFunctionPointer table[SB::kGLFunctionCount];
    // Slots start non-null, so a null slot afterwards was written by the loader and not left over.
    for (auto& slot : table)
        slot = Pointer(OtherFakeFunction);

    EXPECT_EQ(SB::ResolveOpenGLFunctions(platform, table), SB::kGLLoadOk);
    EXPECT_EQ(table[SB::FindGLFunction("glCreateShader")], Pointer(FakeFunction));
    EXPECT_EQ(table[SB::FindGLFunction("glGetIntegerv")], Pointer(FakeGetIntegerv));
    EXPECT_EQ(table[SB::FindGLFunction("glClear")], Pointer(OtherFakeFunction));
    EXPECT_EQ(table[SB::FindGLFunction("glSpecializeShader")], nullptr);
    int resolved = 0;
    for (const auto slot : table)
        resolved += slot != nullptr;
    // The two maps hold three distinct names between them, glCreateShader, glGetIntegerv and
    // glClear; the other 654 slots are null.
    EXPECT_EQ(resolved, 3);
}

TEST(GLLoader, MissingGetIntegervMeansTheVersionCannotBeRead)
{
    const SB::GLLoaderPlatform platform = FakePlatform({{"glClear", Pointer(FakeFunction)}}, {});
    SB::GLFunctionPointer table[SB::kGLFunctionCount] = {};
    EXPECT_EQ(SB::ResolveOpenGLFunctions(platform, table), SB::kGLLoadNoGetIntegerv);
    // The lookups run even though the call fails: glClear's slot is filled while the result
    // reports the missing query.
    EXPECT_EQ(table[SB::FindGLFunction("glClear")], Pointer(FakeFunction));
}

TEST(GLLoader, OpenGL3OrLaterIsRequiredWhateverTheMinorVersion)
{
    const struct {
        const char* name;
        VersionAnswer answer;
        int expected;
    } cases[] = {
        {"2.1", {true, 2, 1}, SB::kGLLoadVersionBelow3},
        {"version query not understood", {false, 0, 0}, SB::kGLLoadVersionBelow3},
        {"3.0", {true, 3, 0}, SB::kGLLoadOk},
        {"3.3", {true, 3, 3}, SB::kGLLoadOk},
        {"4.6", {true, 4, 6}, SB::kGLLoadOk},
    };
    const SB::GLLoaderPlatform platform = FakePlatform({}, {{"glGetIntegerv", Pointer(FakeGetIntegerv)}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_versionAnswer = c.answer;
        SB::GLFunctionPointer table[SB::kGLFunctionCount] = {};
        EXPECT_EQ(SB::ResolveOpenGLFunctions(platform, table), c.expected);
    }
}

class GLLoaderTest : public GLTest {};

// The fixture has loaded the process table already; loading again is harmless.
TEST_F(GLLoaderTest, EveryFunctionOfTheContextsVersionResolves)
{
    ASSERT_EQ(LoadOpenGLFunctions(), SB::kGLLoadOk);
    EXPECT_TRUE(SB::GLFunctionsLoaded());

    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    ASSERT_GE(major, 3);
    // The same scale as the table's versions: a 3.3 context gives 33 and skips glDispatchCompute,
    // listed as 43.
    const int version = major * 10 + minor;
    std::vector<std::string> missing;
    int offered = 0;
    for (int i = 0; i < SB::kGLFunctionCount; ++i) {
        if (SB::GLFunctionVersions[i] > version)
            continue;
        ++offered;
        if (!SB::GLEntryPoints[i])
            missing.push_back(SB::GLFunctionNames[i]);
    }
    // Keeps the check below from passing because hardly a function was looked at.
    EXPECT_GT(offered, 300);
    // front() is evaluated only when the expectation fails, that is when the vector has an
    // element.
    EXPECT_TRUE(missing.empty()) << missing.size() << " missing, first " << missing.front();

    // A call through the table reaches the driver.
    if (version >= 45) {
        GLuint name = 0;
        // glCreateTextures, core since 4.5, creates the object at once, so glIsTexture is true
        // without a bind.
        glCreateTextures(GL_TEXTURE_2D, 1, &name);
        EXPECT_NE(name, 0u);
        EXPECT_TRUE(glIsTexture(name));
        glDeleteTextures(1, &name);
    }
}

// The GL library is opened privately: no OpenGL entry point is reachable in
// the process by its global symbol, so nothing can bypass the table.
TEST_F(GLLoaderTest, NoOpenGLEntryPointIsLinkedIntoTheProcess)
{
    // RTLD_DEFAULT searches the global symbol scope; a library opened with RTLD_LOCAL does not
    // show up there.
    for (const char* name : {"glClear", "glGetIntegerv", "glCreateShader", "glDrawArrays"})
        EXPECT_EQ(dlsym(RTLD_DEFAULT, name), nullptr) << name;
}
