/*
 * Tests the layer checker at two levels. Most cases write a small source tree into a temporary
 * folder, parse a manifest and compare the returned messages word for word and in order. Each
 * starts from one valid three-layer tree and plants a deviation in it, so every message comes from
 * what was added. The program tests run the built executable, whose path arrives through the
 * LUMIVOX_LAYER_CHECK macro, in a shell and check its exit status and output; they rely on the
 * POSIX wait macros.
 */
#include "layers/LayerCheck.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// Three layers, top over middle over base; the top library also builds a
// second folder, and its files reach the base only through the middle.
const Files kLayeredTree = {
    {"src/CMakeLists.txt", "add_subdirectory(base)\n"},
    {"src/base/Base.h", "#pragma once\n#include <vector>\n"},
    {"src/base/Base.cpp", "#include \"base/Base.h\"\n"},
    {"src/middle/Middle.h", "#pragma once\n#include \"base/Base.h\"\n"},
    {"src/top/Top.h", "#pragma once\n#include \"middle/Middle.h\"\n"},
    {"src/top/Top.cpp", "#include \"top/Top.h\"\n#include \"Top.h\"\n"
                        "#include \"base/Base.h\"\n#include \"utf8cpp/utf8.h\"\n"},
    {"src/toptools/Tool.cpp", "#include \"top/Top.h\"\n  #  include \"base/Base.h\"\n"},
};

// Ends with a line break so that a case can append its own lines directly.
const std::string kLayeredManifest = "# three layers\n"
                                     "library lumivox_base base\n"
                                     "library lumivox_middle middle\n"
                                     "library lumivox_top top toptools\n"
                                     "link lumivox_middle lumivox_base\n"
                                     "link lumivox_top lumivox_middle\n";

// Creates missing folders and replaces files of the same name, so a second call adds to the tree
// the first one wrote.
void WriteTree(const fs::path& root, const Files& files)
{
    for (const auto& [name, text] : files) {
        fs::create_directories((root / name).parent_path());
        // The temporary stream closes at the end of the statement, so the text is on disk before a
        // check reads it.
        std::ofstream(root / name, std::ios::binary) << text;
    }
}

// One variation of the valid tree: files added to kLayeredTree, lines appended to
// kLayeredManifest, and the complete list of messages expected, in report order.
struct TreeCase {
    const char* name;
    Files extraFiles;
    std::string extraManifest;
    std::vector<std::string> violations;
};

// GoogleTest finds this function through the namespace of TreeCase, so it has to stay beside the
// type; failures then show the case's name.
void PrintTo(const TreeCase& c, std::ostream* os)
{
    *os << c.name;
}

// The expected order follows the checker: include findings by folder, then OpenGL uses, then
// cycles. That is why src/standin comes before src/top, and why the cycle starts at lumivox_base,
// the first target by name. The notes folder draws no message, as it holds no source file.
const TreeCase kTreeCases[] = {
    {"LayeredTreeHolds", {}, "", {}},
    {"PlantedUpwardIncludeFails",
     {{"src/base/detail/Planted.h", "#pragma once\n\n#include \"top/Top.h\"\n"}},
     "",
     {"src/base/detail/Planted.h:3: includes top/Top.h but lumivox_base does not link lumivox_top"}},
    {"UpwardIncludeByRelativePathFails",
     {{"src/middle/Sneak.cpp", "#include \"../top/Top.h\"\n"}},
     "",
     {"src/middle/Sneak.cpp:1: includes ../top/Top.h but lumivox_middle does not link lumivox_top"}},
    {"IncludeOfAnUnlinkedSiblingFails",
     {{"src/side/Side.h", "#pragma once\n"}, {"src/middle/Middle.cpp", "#include \"side/Side.h\"\n"}},
     "library lumivox_side side\nlink lumivox_top lumivox_side\n",
     {"src/middle/Middle.cpp:1: includes side/Side.h but lumivox_middle does not link lumivox_side"}},
    {"FolderWithoutTargetFails",
     {{"src/standin/StandIn.h", "#pragma once\n#include \"base/Base.h\"\n"},
      {"src/top/Shared.cpp", "#include \"standin/StandIn.h\"\n"},
      {"src/notes/README.md", "not a source file\n"}},
     "",
     {"src/standin: holds source files but no library target builds it",
      "src/top/Shared.cpp:1: includes standin/StandIn.h but no library target builds src/standin"}},
    {"LinkCycleFails",
     {},
     "link lumivox_base lumivox_top\n",
     {"link cycle: lumivox_base -> lumivox_top -> lumivox_middle -> lumivox_base"}},
    // The rendering libraries may use OpenGL; a library they serve may link
    // them but neither include a GL header nor call GL, whatever the
    // header's spelling. Comments, string literals and names that merely
    // start with "gl" (glm, glfw) do not count.
    {"OpenGLOutsideTheRenderingLibrariesFails",
     {{"src/render/GL.h", "#pragma once\n#include <GL/glcorearb.h>\n"},
      {"src/render/FrameOps.cpp", "#include \"render/GL.h\"\nvoid Clear() { glClear(0); }\n"},
      {"src/volumerender/Pass.cpp", "#include \"render/GL.h\"\nvoid Run() { glDispatchCompute(1, 1, 1); }\n"},
      {"src/middle/Frame.cpp",
       "#include \"render/GL.h\"\n"
       "#include <GL/glcorearb.h>\n"
       "// glClear(GL_COLOR_BUFFER_BIT) happens in the renderer\n"
       "void Draw() { const char* s = \"glFinish()\"; glClear(0); glUniform4i (1, 2, 3, 4); }\n"
       "/* glFlush();\n"
       "   glFinish(); */ int a = glm::max(1, 2) + glfwInit() + '\"' + myglDraw();\n"
       "  #  include <EGL/egl.h>\n"
       "#include <epoxy/gl.h>\n"
       "#include \"glad/glad.h\"\n"
       "#include \"../render/GL.h\"\n"},
      {"src/middle/Frame.h", "#pragma once\n#include \"render/FrameOps.h\"\n"}},
     "library lumivox_render render\nlibrary lumivox_volumerender volumerender\n"
     "link lumivox_volumerender lumivox_render\nlink lumivox_middle lumivox_render\n",
     {"src/middle/Frame.cpp:1: includes render/GL.h outside the rendering libraries",
      "src/middle/Frame.cpp:2: includes GL/glcorearb.h outside the rendering libraries",
      "src/middle/Frame.cpp:4: calls glClear outside the rendering libraries",
      "src/middle/Frame.cpp:4: calls glUniform4i outside the rendering libraries",
      "src/middle/Frame.cpp:7: includes EGL/egl.h outside the rendering libraries",
      "src/middle/Frame.cpp:8: includes epoxy/gl.h outside the rendering libraries",
      "src/middle/Frame.cpp:9: includes glad/glad.h outside the rendering libraries",
      "src/middle/Frame.cpp:10: includes ../render/GL.h outside the rendering libraries"}},
};

// The fixture has no state of its own; each case gets a new temporary tree in the test body.
class LayerTreeTest : public testing::TestWithParam<TreeCase> {};

TEST_P(LayerTreeTest, ReportsEveryViolation)
{
    const TreeCase& c = GetParam();
    LumivoxTest::TempDir root;
    WriteTree(root.Path(), kLayeredTree);
    WriteTree(root.Path(), c.extraFiles);
    LayerCheck::Manifest manifest;
    std::string error;
    // Stops the case on failure, since a manifest that was only partly read would make the
    // comparison below meaningless.
    ASSERT_TRUE(LayerCheck::ParseManifest(kLayeredManifest + c.extraManifest, "layers.txt", manifest, error)) << error;
    // Comparing whole lists means that a missing, additional or misplaced message fails the case.
    EXPECT_EQ(LayerCheck::CheckLayers(manifest, root / "src"), c.violations);
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique, so
// the name of a new case must keep to that.
INSTANTIATE_TEST_SUITE_P(Trees, LayerTreeTest, testing::ValuesIn(kTreeCases),
                         [](const testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

TEST(LayerManifestTest, RejectsWhatItCannotTrust)
{
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"library a x\nlink a b\n", "layers.txt:2: link names b, which is not a listed library"},
        {"library a x\n\nlibrary a y\n", "layers.txt:3: library a is listed twice"},
        {"library\n", "layers.txt:1: expected 'library <target> <folder>...' or 'link <target> <target>', found 'library'"},
        {"link a\n", "layers.txt:1: expected 'library <target> <folder>...' or 'link <target> <target>', found 'link a'"},
        {"uses a b\n", "layers.txt:1: expected 'library <target> <folder>...' or 'link <target> <target>', found 'uses a b'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LayerCheck::Manifest manifest;
        std::string error;
        EXPECT_FALSE(LayerCheck::ParseManifest(c.text, "layers.txt", manifest, error));
        EXPECT_EQ(error, c.error);
    }

    LayerCheck::Manifest manifest;
    std::string error;
    // The link comes before both libraries it names, which works because links are resolved after
    // the last line. Libraries keep the order of their own lines, so a is at 0 and b at 1, and a
    // library without folders is accepted.
    ASSERT_TRUE(LayerCheck::ParseManifest("link b a\nlibrary a\nlibrary b x y\n", "layers.txt", manifest, error))
        << error;
    ASSERT_EQ(manifest.libraries.size(), 2u);
    EXPECT_TRUE(manifest.libraries[0].folders.empty());
    EXPECT_EQ(manifest.libraries[1].folders, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(manifest.libraries[1].links, std::vector<std::string>{"a"});
}

// The program the build runs on the real tree: its exit status and report.
TEST(LayerCheckProgramTest, ExitStatusTellsTheOutcome)
{
    LumivoxTest::TempDir root;
    WriteTree(root.Path(), kLayeredTree);
    // The manifest and the log lie beside src/, outside the folder being checked.
    std::ofstream(root / "layers.txt", std::ios::binary) << kLayeredManifest;
    // Runs the program and hands back its exit status, with everything it printed in `output`. The
    // quotes keep paths with blanks whole, and 2>&1 follows the redirection to the file so that
    // error messages land in the log too.
    const auto run = [&](const fs::path& manifest, std::string& output) {
        const fs::path log = root / "output.txt";
        const std::string command = std::string("'") + LUMIVOX_LAYER_CHECK + "' --manifest '" + manifest.string()
            + "' --src '" + (root / "src").string() + "' > '" + log.string() + "' 2>&1";
        const int status = std::system(command.c_str());
        std::ostringstream text;
        text << std::ifstream(log).rdbuf();
        output = text.str();
        // std::system returns an encoded status that needs unpacking; -1 stands for a run that did
        // not exit normally and equals none of the expected values.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };

    std::string output;
    EXPECT_EQ(run(root / "layers.txt", output), 0) << output;

    // The valid tree gains one upward include, so the status changes from 0 to 1 with the same
    // manifest.
    WriteTree(root.Path(), {{"src/middle/Planted.cpp", "#include \"top/Top.h\"\n"}});
    EXPECT_EQ(run(root / "layers.txt", output), 1);
    EXPECT_NE(output.find("src/middle/Planted.cpp:1: includes top/Top.h but lumivox_middle does not link lumivox_top\n"),
              std::string::npos)
        << output;

    // The planted file is still there, yet the status is 2 and not 1: the program reads the
    // manifest first and stops when that fails.
    EXPECT_EQ(run(root / "missing.txt", output), 2);
    EXPECT_NE(output.find("missing.txt: cannot be read"), std::string::npos) << output;
}

// The host programs are held to the OpenGL rule too, in every folder: the
// program checks them when given --apps.
TEST(LayerCheckProgramTest, HostProgramsUseNoOpenGL)
{
    LumivoxTest::TempDir root;
    WriteTree(root.Path(), kLayeredTree);
    WriteTree(root.Path(), {{"apps/Tool.cpp", "int main() { return 0; }\n"},
                            {"apps/host/render/Shot.cpp",
                             "void Shot() {\n    glReadPixels(0, 0, 1, 1, 0, 0, 0);\n}\n"},
                            {"apps/host/View.cpp", "#include \"render/GL.h\"\n"}});
    // With no allowed folders, even apps/host/render is checked. View.cpp comes first because
    // paths are compared part by part and the capital V sorts before the small r.
    EXPECT_EQ(LayerCheck::CheckOpenGLUse(root / "apps", {}),
              (std::vector<std::string>{"apps/host/View.cpp:1: includes render/GL.h outside the rendering libraries",
                                        "apps/host/render/Shot.cpp:2: calls glReadPixels outside the rendering "
                                        "libraries"}));

    // The tree under src/ is valid, so an exit status of 1 can come only from the files under
    // apps/.
    std::ofstream(root / "layers.txt", std::ios::binary) << kLayeredManifest;
    const fs::path log = root / "output.txt";
    const std::string command = std::string("'") + LUMIVOX_LAYER_CHECK + "' --manifest '"
        + (root / "layers.txt").string() + "' --src '" + (root / "src").string() + "' --apps '"
        + (root / "apps").string() + "' > '" + log.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ostringstream output;
    output << std::ifstream(log).rdbuf();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << output.str();
    EXPECT_NE(output.str().find("apps/host/render/Shot.cpp:2: calls glReadPixels"), std::string::npos) << output.str();
}

} // namespace
