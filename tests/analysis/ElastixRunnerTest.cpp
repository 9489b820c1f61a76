// The elastix run: its argument vector, parameter maps, private folder and
// the failures of the program, against small stand-in programs written by
// the tests (shell scripts that record what they were given).
#include "analysis/ElastixRunner.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using LumivoxTest::ReadText;
using LumivoxTest::TempDir;
using LumivoxTest::WriteText;

namespace {

// A folder name with the characters a shell would take apart.
const char* const kAwkwardName = "a folder with 'single' and \"double\" quotes";

// The file name holds a space, so a runner that split the program path into words could not start
// it. The script lives inside `dir`, so `dir` has to outlast each run of it.
std::string MakeProgram(const TempDir& dir, const std::string& body)
{
    const std::filesystem::path path = dir / "fake elastix";
    WriteText(path, "#!/bin/sh\n" + body);
    // Replaces the mode the file was written with by one that includes the execute bit. Without it
    // the script could not be started, and each case would end like the missing program.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
}

// Records each argument on a line of its own in <out>/args.txt, then
// copies the moving image to the result.
const char* const kRecordingBody =
    "out=''; moving=''\n"
    "prev=''\n"
    "for a in \"$@\"; do\n"
    "  [ \"$prev\" = -out ] && out=\"$a\"\n"
    "  [ \"$prev\" = -m ] && moving=\"$a\"\n"
    "  prev=\"$a\"\n"
    "done\n"
    "printf '%s\\n' \"$@\" > \"$out/args.txt\"\n"
    "echo registering\n"
    "cp \"$moving\" \"$out/result.2.mha\"\n";

} // namespace

TEST(ElastixRunner, PassesEveryPathAsOneWordAndWritesTheThreeMaps)
{
    TempDir dir;
    const std::filesystem::path parent = dir / kAwkwardName;
    std::filesystem::create_directories(parent);
    const ElastixRunner runner(MakeProgram(dir, kRecordingBody));
    PrivateTempFolder folder(parent.string());
    ASSERT_TRUE(folder.IsValid()) << folder.Error();
    EXPECT_EQ(std::filesystem::path(folder.GetPath()).parent_path(), parent);
    // The mask drops the file type bits that `st_mode` also carries, leaving the permissions:
    // everything for the owner, nothing for group and others.
    struct stat info {};
    ASSERT_EQ(stat(folder.GetPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A shell would expand `$HOME` and run the backquoted `x`. The names reach the program
    // unchanged only if no shell reads the argument list on the way.
    const std::string fixed = folder.File("fixed $HOME 'a'.mha");
    const std::string moving = folder.File("moving \"b\" `x`.mha");
    WriteText(fixed, "fixed");
    WriteText(moving, "moving");

    std::string error;
    const std::string result = runner.Run(folder, fixed, moving, &error);
    // The program runs in the folder and writes into "." (args.txt above).
    ASSERT_EQ(result, folder.File("result.2.mha")) << error;
    // The script copies whatever follows `-m`, so finding "moving" here also shows that the fixed
    // and moving paths were not swapped.
    EXPECT_EQ(ReadText(result), "moving");
    EXPECT_EQ(ReadText(folder.File("output.log")), "registering\n");

    const std::vector<std::string> maps = {folder.File("translation.txt"), folder.File("affine.txt"),
                                           folder.File("bspline.txt")};
    std::string expected;
    // The expected lines come from the runner's own argument list. The word "x" stands in the
    // program's place and is left out, because `"$@"` in the script does not include the program
    // name.
    for (const std::string& word : ElastixRunner::Arguments("x", fixed, moving, ".", maps))
        if (word != "x")
            expected += word + "\n";
    EXPECT_EQ(ReadText(folder.File("args.txt")), expected);
    // Pins the first word independently of `Arguments`, which supplies the expected text above.
    // Three characters are `-`, `f` and the line break.
    EXPECT_EQ(expected.substr(0, 3), "-f\n");

    // The maps as written are the data files, in order, and only the last
    // writes a float MetaImage result.
    const std::vector<ElastixRunner::ParameterMap>& defaults = ElastixRunner::DefaultParameterMaps();
    ASSERT_EQ(defaults.size(), 3u);
    const char* const transforms[] = {"\"TranslationTransform\"", "\"AffineTransform\"", "\"BSplineTransform\""};
    for (size_t i = 0; i < 3; ++i) {
        const std::string text = ReadText(maps[i]);
        EXPECT_EQ(text, defaults[i].text);
        EXPECT_NE(text.find(std::string("(Transform ") + transforms[i] + ")"), std::string::npos) << maps[i];
        EXPECT_NE(text.find("(FixedInternalImagePixelType \"float\")"), std::string::npos);
        EXPECT_NE(text.find("(NumberOfResolutions 4)"), std::string::npos);
        EXPECT_NE(text.find("(MaximumNumberOfIterations 256)"), std::string::npos);
        // Compares two truth values, so the setting must be present in the map at index 2 and
        // absent from those at 0 and 1. That index is also the 2 in `result.2.mha`.
        EXPECT_EQ(text.find("(WriteResultImage \"true\")") != std::string::npos, i == 2) << maps[i];
    }
    EXPECT_NE(ReadText(maps[2]).find("(ResultImageFormat \"mha\")"), std::string::npos);
    EXPECT_NE(ReadText(maps[2]).find("\"TransformBendingEnergyPenalty\""), std::string::npos);

}

TEST(ElastixRunner, TheFolderGoesWithItsContent)
{
    TempDir dir;
    std::string path;
    {
        PrivateTempFolder folder(dir.Path().string());
        ASSERT_TRUE(folder.IsValid());
        path = folder.GetPath();
        // The file sits one level down, so removing the folder has to be recursive.
        WriteText(folder.File("sub/result.2.mha"), "x");
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ElastixRunner, ReportsEachFailureOfTheProgram)
{
    struct Case {
        const char* name;
        const char* body;  // null: no program at all
        const char* message;
        const char* output; // the program's output the message carries
    };
    const Case cases[] = {
        {"non-zero exit", "echo 'itk::ExceptionObject: bad image' >&2\nexit 3\n", "ended with status 3",
         "bad image"},
        {"no result", "echo done\nexit 0\n", "wrote no result.2.mha", "done"},
        {"killed", "kill -9 $$\n", "killed by signal 9", ""},
        {"missing program", nullptr, "cannot run", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The path of the null case is never created, so starting the program itself fails.
        const std::string program = c.body ? MakeProgram(dir, c.body) : (dir / "no elastix here").string();
        PrivateTempFolder folder(dir.Path().string());
        ASSERT_TRUE(folder.IsValid());
        std::string error;
        EXPECT_EQ(ElastixRunner(program).Run(folder, folder.File("f.mha"), folder.File("m.mha"), &error), "");
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // Searching for an empty text succeeds at position 0, so the cases with no output are
        // judged by their message alone.
        EXPECT_NE(error.find(c.output), std::string::npos) << error;
    }
}

TEST(ElastixRunner, AFolderThatCannotBeMadeIsAnError)
{
    TempDir dir;
    // The parent folder does not exist either, so making the private folder inside it has to fail.
    PrivateTempFolder folder((dir / "missing" / "deeper").string());
    EXPECT_FALSE(folder.IsValid());
    EXPECT_NE(folder.Error().find("missing/deeper"), std::string::npos);
    std::string error;
    // `true` would exit with status 0, so the folder's own error coming back shows that the
    // invalid folder decided the outcome and not the program.
    EXPECT_EQ(ElastixRunner("true").Run(folder, "f", "m", &error), "");
    EXPECT_EQ(error, folder.Error());
}
