// The lumivox command-line host end to end: the built programs run in child
// processes on stacks written by the sample generator.
#include "app/desktop/ScriptedInput.h"
#include "volumesources/OpeningFunctions.h"
#include "projectstore/BlockFileFormat.h"
#include "projectstore/ProjectIO.h"
#include "support/SanitizerBuild.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "ProgramRunSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using LumivoxTest::TempDir;
using ProgramRunSupport::Child;
using ProgramRunSupport::Contains;
using ProgramRunSupport::Outcome;
using ProgramRunSupport::RunPython;
namespace fs = std::filesystem;

namespace {

Outcome Lumivox(const fs::path& dir, std::vector<std::string> args, const std::function<void()>& setup = {})
{
    args.insert(args.begin(), LUMIVOX_CLI);
    return Child(dir, args, setup).Wait();
}

void MakeStack(const fs::path& output, const std::string& size, std::vector<std::string> extra = {})
{
    std::vector<std::string> args{MAKE_SAMPLE_STACK, output.string(), "--size", size};
    args.insert(args.end(), extra.begin(), extra.end());
    TempDir scratch;
    Child child(scratch.Path(), args);
    const Outcome o = child.Wait();
    ASSERT_EQ(o.status, 0) << o.err;
}

std::vector<std::string> SeriesFiles(const fs::path& folder, int count)
{
    std::vector<std::string> files;
    for (int z = 0; z < count; ++z) {
        char name[32];
        std::snprintf(name, sizeof(name), "plane_%04d.tif", z);
        files.push_back((folder / name).string());
    }
    return files;
}

} // namespace

TEST(LumivoxCliTest, ConvertsAStackThatReopensWithItsVoxels)
{
    TempDir dir;
    const fs::path stack = dir / "cell.tif";
    MakeStack(stack, "64x48x20", {"--bits", "8"});

    const Outcome convert = Lumivox(dir.Path(), {"convert", stack.string(), (dir / "projects").string()});
    ASSERT_EQ(convert.status, 0) << convert.err;
    EXPECT_TRUE(Contains(convert.out, "Converted 61440 voxels: 1 level, 1 block, ")) << convert.out;
    EXPECT_TRUE(Contains(convert.out, " MB/s -> ")) << convert.out;
    // Not a terminal: plain progress lines, the last one at 100.
    EXPECT_TRUE(Contains(convert.err, "progress 100%")) << convert.err;
    EXPECT_FALSE(Contains(convert.err, "\r")) << convert.err;

    const fs::path project = dir / "projects" / "cell";
    const Outcome info = Lumivox(dir.Path(), {"info", project.string()});
    ASSERT_EQ(info.status, 0) << info.err;
    for (const char* line : {"Size         64 x 48 x 20 voxels", "Levels       1 (full resolution and 0 halvings)",
                             "Block size   64 x 48 x 20 voxels", "Frames       1", "Channels     1",
                             "Data type    8-Bit", "Voxel size   1 x 1 x 1 pixel"})
        EXPECT_TRUE(Contains(info.out, line)) << line << "\n" << info.out;

    // The single block holds the source's voxels. Opening the project here
    // keeps its working database in the test's folder too.
    const LumivoxTest::ScopedEnv dataHomeEnv("XDG_DATA_HOME", (dir / "data-home").string());
    const LumivoxTest::ScopedEnv homeRootEnv("LUMIVOX_HOME_ROOT", (dir / "home").string());
    {
        ProjectIO::Project opened = ProjectIO::OpenProject(project);
        ASSERT_EQ(opened.GetStatus(), ProjectIO::PS_VALID);
        Raster block = opened.GetBlockSynchronous(0, 0, MemoryReservation(), false);
        ASSERT_TRUE(block.Valid());
        DataProvider source = OpenTIFF(stack.string());
        for (int z : {0, 7, 19}) {
            Raster plane = source.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(64, 48, 1), 0);
            for (int y = 0; y < 48; ++y)
                ASSERT_EQ(std::memcmp(block.GetScanLinePtr(y, z), plane.GetScanLinePtr(y, 0), 64), 0) << y << "," << z;
        }
        opened.Close();
    }

    // A second conversion to the same place is refused and the first
    // project stays as it was.
    const Outcome again = Lumivox(dir.Path(), {"convert", stack.string(), (dir / "projects").string()});
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(Contains(again.err, "output already exists")) << again.err;
    EXPECT_EQ(Lumivox(dir.Path(), {"info", project.string()}).status, 0);
}

TEST(LumivoxCliTest, FilesAreDepthOrTimePoints)
{
    TempDir dir;
    MakeStack(dir / "series", "40x32x6", {"--series"});
    std::vector<std::string> args{"convert"};
    for (const std::string& file : SeriesFiles(dir / "series", 6))
        args.push_back(file);
    args.push_back((dir / "out").string());

    const Outcome depth = Lumivox(dir.Path(), args);
    ASSERT_EQ(depth.status, 0) << depth.err;
    std::vector<std::string> timeArgs = args;
    timeArgs.insert(timeArgs.end(), {"--time-series", "--name", "movie"});
    const Outcome time = Lumivox(dir.Path(), timeArgs);
    ASSERT_EQ(time.status, 0) << time.err;

    // The name comes from the series' file names without the plane number.
    const Outcome planes = Lumivox(dir.Path(), {"info", (dir / "out" / "plane").string()});
    ASSERT_EQ(planes.status, 0) << planes.err;
    EXPECT_TRUE(Contains(planes.out, "Block size   40 x 32 x 8 voxels")) << planes.out;
    EXPECT_TRUE(Contains(planes.out, "Frames       1")) << planes.out;
    const Outcome movie = Lumivox(dir.Path(), {"info", (dir / "out" / "movie").string()});
    ASSERT_EQ(movie.status, 0) << movie.err;
    EXPECT_TRUE(Contains(movie.out, "Block size   40 x 32 x 4 voxels")) << movie.out;
    EXPECT_TRUE(Contains(movie.out, "Frames       6")) << movie.out;
}

TEST(LumivoxCliTest, ErrorsAreClearAndExitNonZero)
{
    TempDir dir;
    MakeStack(dir / "ok.tif", "16x16x4");
    std::ofstream(dir / "notes.tif") << "not an image";
    ASSERT_EQ(std::system(("tiffcp -t -w 16 -l 16 " + (dir / "ok.tif").string() + " " + (dir / "tiled.tif").string())
                              .c_str()),
              0);
    const std::string out = (dir / "out").string();
    fs::create_directory(dir / "empty");
    std::ofstream(dir / "empty" / "readme.txt") << "no images here";
    // A block file's magic is all a project file needs to be recognised;
    // the view command refuses before it opens anything without a display.
    fs::create_directory(dir / "fake");
    const std::string fakeProject = (dir / "fake" / "fake.vxg").string();
    const uint32_t magic = IO_MAGIC_INT;
    std::ofstream(fakeProject, std::ios::binary).write(reinterpret_cast<const char*>(&magic), sizeof(magic));
    unsetenv("DISPLAY");

    struct Row {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Row rows[] = {
        {{"convert", (dir / "missing.tif").string(), out}, 1, "input not found"},
        {{"convert", (dir / "ok.tif").string(), (dir / "missing.tif").string(), out}, 1, "input not found"},
        {{"convert", (dir / "notes.tif").string(), out}, 1, "unsupported file"},
        {{"convert", (dir / "tiled.tif").string(), out}, 1, "Sorry, does not support tiled mode"},
        {{"convert", (dir / "empty").string(), out}, 1, "no image file in the folder"},
        {{"convert", dir.Path().string(), (dir / "ok.tif").string(), out}, 1, "input is a folder"},
        {{"convert", (dir / "ok.tif").string(), (dir / "ok.tif").string()}, 1, "not a folder"},
        {{"convert", (dir / "ok.tif").string(), out, "--name", "a/b"}, 2, "is not a project name"},
        {{"convert", (dir / "ok.tif").string()}, 2, "usage"},
        {{"convert", (dir / "ok.tif").string(), out, "--frames"}, 2, "unknown option"},
        {{}, 2, "no command"},
        {{"export"}, 2, "unknown command"},
        {{"info"}, 2, "usage"},
        {{"info", (dir / "nothing").string()}, 1, "project not found"},
        {{"info", dir.Path().string()}, 1, "not a Lumivox project"},
        {{"view"}, 2, "view needs exactly one project"},
        {{"view", (dir / "nothing").string()}, 1, "project not found"},
        {{"view", dir.Path().string()}, 1, "not a Lumivox project"},
        {{"view", fakeProject, "--attached", (dir / "nothing").string()}, 1, "project not found"},
        {{"view", fakeProject, "--frames", "0"}, 2, "--frames 0"},
        {{"view", fakeProject}, 1, "no display"},
        {{"view", fakeProject, "--tutorial"}, 1, "no display"},
        {{"view", fakeProject, "--tutorial=yes"}, 2, "--tutorial takes no value"},
        {{"view", fakeProject, "--library", dir.Path().string()}, 2, "not both"},
        {{"view", "--library", (dir / "nothing").string()}, 1, "library folder not found"},
        {{"view", "--library", dir.Path().string(), "--input", (dir / "nothing").string()}, 1, "cannot read the input"},
        {{"view", "--library", dir.Path().string()}, 1, "no display"},
    };
    for (const Row& row : rows) {
        std::string shown;
        for (const std::string& a : row.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        const Outcome o = Lumivox(dir.Path(), row.args);
        EXPECT_EQ(o.status, row.status) << o.err;
        EXPECT_TRUE(Contains(o.err, row.message)) << o.err;
        EXPECT_TRUE(Contains(o.err, "lumivox: ")) << o.err;
    }
    // No failed command left a project behind.
    EXPECT_FALSE(fs::exists(dir / "out" / "ok"));
    EXPECT_FALSE(fs::exists(dir / "out" / "tiled"));
}

// A source that cannot be read ends the command with one line on standard
// error that names the file and the reason, and nothing is written. Root
// reads a file whatever its permissions: run as root, the test runs the
// command for the locked file as the unprivileged user "nobody".
TEST(LumivoxCliTest, AnUnreadableSourceEndsWithOneLineAndWritesNothing)
{
    TempDir dir;
    MakeStack(dir / "ok.tif", "32x24x4");
    std::ofstream(dir / "notes.dat") << "not an image";
    fs::create_directory(dir / "mixed");
    std::ofstream(dir / "mixed" / "a.txt") << "a";
    std::ofstream(dir / "mixed" / "b.csv") << "1,2";
    std::ofstream(dir / "mixed" / "c.xyz") << "c";
    const std::string stack = LumivoxTest::ReadText(dir / "ok.tif");
    std::ofstream(dir / "cut.tif", std::ios::binary) << stack.substr(0, 100);
    // Deflated, then its first strip overwritten: the file opens but its
    // data do not decode.
    ASSERT_EQ(std::system(("tiffcp -c zip " + (dir / "ok.tif").string() + " " + (dir / "damaged.tif").string())
                              .c_str()),
              0);
    {
        std::fstream damaged(dir / "damaged.tif", std::ios::binary | std::ios::in | std::ios::out);
        damaged.seekp(8);
        damaged << std::string(16, '\xff');
    }

    // A DICOM file no one may read: refused for its permissions, never as
    // a TIFF file.
    std::ofstream(dir / "locked.dcm") << std::string(128, '\0') << "DICM";
    fs::permissions(dir / "locked.dcm", fs::perms::none);
    fs::permissions(dir.Path(), fs::perms::all);

    struct Row {
        std::string input;
        const char* reason;
        bool unprivileged;
    };
    const Row rows[] = {
        {(dir / "notes.dat").string(), "is of a format that cannot be converted", false},
        {(dir / "mixed").string(), "no image file in the folder", false},
        {(dir / "cut.tif").string(), "cannot be opened as a TIFF file", false},
        {(dir / "damaged.tif").string(), "Cannot read strip 0", false},
        {(dir / "locked.dcm").string(), "Permission denied", true},
    };
    const auto nobody = [] {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        const Outcome o = Lumivox(dir.Path(), {"convert", row.input, (dir / "out").string()},
                                  row.unprivileged ? std::function<void()>(nobody) : std::function<void()>());
        EXPECT_FALSE(Contains(o.err, "TIFF") && row.unprivileged) << o.err;
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        ASSERT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_EQ(o.err.rfind("lumivox: ", 0), 0u) << o.err;
        EXPECT_TRUE(Contains(o.err, row.input)) << o.err;
        EXPECT_TRUE(Contains(o.err, row.reason)) << o.err;
        EXPECT_FALSE(fs::exists(dir / "out")) << o.err;
    }
}

// Inputs whose headers state what their data cannot back, kept as fuzz
// regression inputs: each fails within seconds with one line naming it and
// leaves no project behind.
TEST(LumivoxCliTest, HeadersTheDataCannotBackFailQuicklyNamingTheFile)
{
    TempDir dir;
    const std::string regressions = LUMIVOX_FUZZ_REGRESSIONS;
    struct Row {
        const char* command;
        std::string input;
    };
    const Row rows[] = {
        // 744 bytes stating 12041 x 65338 colour pixels.
        {"convert", regressions + "/jpeg/data-end-in-first-rows-12041x65338.jpg"},
        {"info", regressions + "/block_file/block-size-0x7e000002.vxg"},
        {"info", regressions + "/block_file/channels-99.vxg"},
        // A layout message that makes the HDF5 library read past a heap
        // object: refused by the check program, never read here.
        {"convert", regressions + "/imaris/layout-reads-past-a-heap-object.ims"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        std::vector<std::string> args = {row.command, row.input};
        if (std::string(row.command) == "convert")
            args.push_back((dir / "out").string());
        const double before = ProgramRunSupport::WaitedChildrenProcessorSeconds();
        const Outcome o = Lumivox(dir.Path(), args);
        if (!LumivoxTest::kAddressSanitizer)
            EXPECT_LT(ProgramRunSupport::WaitedChildrenProcessorSeconds() - before, 5.0);
        EXPECT_EQ(o.status, 1) << o.err;
        ASSERT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_TRUE(Contains(o.err, row.input)) << o.err;
        EXPECT_FALSE(fs::exists(dir / "out")) << o.err;
        // A block file written whole and damaged since is not taken for an
        // interrupted conversion.
        if (std::string(row.command) == "info") {
            EXPECT_TRUE(Contains(o.err, "damaged")) << o.err;
            EXPECT_FALSE(Contains(o.err, "interrupted")) << o.err;
        }
    }

    // A DICOM Pixel Spacing of 1e39 converts with voxels 1 high instead, and
    // says so.
    const std::string dicom = regressions + "/dicom/pixel-spacing-1e39.dcm";
    const Outcome converted = Lumivox(dir.Path(), {"convert", dicom, (dir / "out").string()});
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_TRUE(Contains(converted.err, "lumivox: warning: DICOM file \"" + dicom +
                                            "\": the row spacing is beyond 1e30, the largest voxel size taken; 1 "
                                            "is used"))
        << converted.err;
    const Outcome info = Lumivox(dir.Path(), {"info", (dir / "out" / "pixel-spacing-1e39").string()});
    EXPECT_TRUE(Contains(info.out, "0.75 x 1 x 1 mm")) << info.out << info.err;
}

// A file-size limit makes every write past it fail, as a full disk does.
TEST(LumivoxCliTest, AFailedWriteEndsWithAnErrorAndNoValidProject)
{
    TempDir dir;
    MakeStack(dir / "big.tif", "256x256x64");
    const Outcome o = Lumivox(dir.Path(), {"convert", (dir / "big.tif").string(), (dir / "out").string()}, [] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{256 * 1024, 256 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_TRUE(Contains(o.err, "lumivox: conversion failed: ")) << o.err;
    EXPECT_TRUE(Contains(o.err, "left unfinished")) << o.err;
    EXPECT_EQ(o.out, "");

    const Outcome info = Lumivox(dir.Path(), {"info", (dir / "out" / "big").string()});
    EXPECT_EQ(info.status, 1) << info.out;
}

// A conversion that is stopped, politely or not, leaves a project that opens
// as interrupted. The source is a time series whose fourth file is a pipe:
// the first three time points are written, then the conversion waits at the
// fourth until the test feeds the pipe.
TEST(LumivoxCliTest, StoppedConversionOpensAsInterrupted)
{
    struct Row {
        const char* name;
        int signal;
        int status;
    };
    const Row rows[] = {{"ctrl-c", SIGINT, 130}, {"terminated", SIGTERM, 130}, {"killed", SIGKILL, 128 + SIGKILL}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        MakeStack(dir / "series", "32x32x6", {"--series"});
        std::vector<std::string> files = SeriesFiles(dir / "series", 6);
        const std::string held = files[3];
        const std::string content = LumivoxTest::ReadText(held);
        fs::remove(held);
        ASSERT_EQ(mkfifo(held.c_str(), 0644), 0);

        std::vector<std::string> args{LUMIVOX_CLI, "convert"};
        args.insert(args.end(), files.begin(), files.end());
        args.insert(args.end(), {(dir / "out").string(), "--name", "stopped", "--time-series"});
        Child child(dir.Path(), args);
        // Three of six time points stored: the conversion now waits at the pipe.
        ASSERT_TRUE(child.WaitForErr("progress  20%")) << child.Err();
        kill(child.Pid(), row.signal);
        if (row.signal != SIGKILL) {
            ASSERT_TRUE(child.WaitForErr("interrupted; stopping")) << child.Err();
            // Let the stop take hold before the held plane arrives.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            // Feed the pipe if a reader still waits on it.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::chrono::steady_clock::now() < end && child.Running()) {
                const int fd = open(held.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    fcntl(fd, F_SETFL, 0);
                    EXPECT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
                    close(fd);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        const Outcome o = child.Wait();
        EXPECT_EQ(o.status, row.status) << o.err;
        EXPECT_FALSE(Contains(o.out, "Converted")) << o.out;

        const Outcome info = Lumivox(dir.Path(), {"info", (dir / "out" / "stopped").string()});
        EXPECT_EQ(info.status, 1) << info.out;
        EXPECT_TRUE(Contains(info.err, "conversion was interrupted")) << info.err;
    }
}

// One file of a numbered series, or the series' folder, converts the whole
// series in the order of its numbers (9 before 10), not of the names.
TEST(LumivoxCliTest, OneFileOrTheFolderStandsForItsSeries)
{
    TempDir dir;
    const int count = 12;
    MakeStack(dir / "made", "32x16x12", {"--series", "--bits", "8"});
    fs::create_directory(dir / "series");
    const std::vector<std::string> made = SeriesFiles(dir / "made", count);
    for (int z = 0; z < count; ++z)
        fs::rename(made[size_t(z)], dir / "series" / ("p" + std::to_string(z) + ".tif"));

    struct Run {
        std::string input;
        std::string name;
    };
    const Run runs[] = {{(dir / "series" / "p5.tif").string(), "fromfile"}, {(dir / "series").string(), "fromfolder"}};
    const LumivoxTest::ScopedEnv dataHomeEnv("XDG_DATA_HOME", (dir / "data-home").string());
    const LumivoxTest::ScopedEnv homeRootEnv("LUMIVOX_HOME_ROOT", (dir / "home").string());
    for (const Run& run : runs) {
        SCOPED_TRACE(run.input);
        const Outcome convert =
            Lumivox(dir.Path(), {"convert", run.input, (dir / "out").string(), "--name", run.name});
        ASSERT_EQ(convert.status, 0) << convert.err;
        EXPECT_TRUE(Contains(convert.out, "Converted 6144 voxels")) << convert.out;

        ProjectIO::Project opened = ProjectIO::OpenProject(dir / "out" / run.name);
        ASSERT_EQ(opened.GetStatus(), ProjectIO::PS_VALID);
        Raster block = opened.GetBlockSynchronous(0, 0, MemoryReservation(), false);
        ASSERT_TRUE(block.Valid());
        for (int z : {1, 2, 9, 10, 11}) {
            DataProvider source = OpenTIFF((dir / "series" / ("p" + std::to_string(z) + ".tif")).string());
            Raster plane = source.ReadBlock(glm::ivec3(0), glm::ivec3(32, 16, 1), 0);
            for (int y = 0; y < 16; ++y)
                ASSERT_EQ(std::memcmp(block.GetScanLinePtr(y, z), plane.GetScanLinePtr(y, 0), 32), 0) << y << "," << z;
        }
        opened.Close();
    }
}

// --version, a command's own help, and usage errors of one line with a hint.
TEST(LumivoxCliTest, HelpVersionAndUsageErrors)
{
    TempDir dir;
    const Outcome version = Lumivox(dir.Path(), {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("lumivox ", 0), 0u) << version.out;
    EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1) << version.out;

    for (const char* command : {"convert", "info", "render"}) {
        SCOPED_TRACE(command);
        const Outcome help = Lumivox(dir.Path(), {command, "--help"});
        EXPECT_EQ(help.status, 0) << help.err;
        EXPECT_TRUE(Contains(help.out, std::string("lumivox ") + command + " ")) << help.out;
        for (const char* other : {"convert", "info", "render"}) {
            if (std::string(other) != command) {
                EXPECT_FALSE(Contains(help.out, std::string("lumivox ") + other + " ")) << help.out;
            }
        }
    }
    const Outcome all = Lumivox(dir.Path(), {"--help"});
    EXPECT_TRUE(Contains(all.out, "lumivox convert ") && Contains(all.out, "lumivox render ")) << all.out;

    // The view's help lists every kind of scripted step and the keys' names.
    const Outcome view = Lumivox(dir.Path(), {"view", "--help"});
    EXPECT_EQ(view.status, 0) << view.err;
    for (const std::string& kind : ScriptedInput::StepKinds())
        EXPECT_TRUE(Contains(view.out, "F " + kind + " ") || Contains(view.out, "F " + kind + "\n")) << kind;
    for (const std::string& key : ScriptedInput::KeyNames()) {
        if (key.size() > 1 && key.rfind("Keypad", 0) != 0 && !(key[0] == 'F' && std::isdigit(key[1]))) {
            EXPECT_TRUE(Contains(view.out, " " + key + ",") || Contains(view.out, " " + key + " ")) << key;
        }
    }

    struct Row {
        std::vector<std::string> args;
        const char* problem;
        const char* hint;
    };
    const Row rows[] = {
        {{"convert", "only-one"}, "convert needs at least one input file", "(usage: lumivox convert --help)"},
        {{"convert", "a.tif", "out", "--series", "0"}, "--series 0 is not a series number",
         "(usage: lumivox convert --help)"},
        {{"convert", "a.tif", "out", "--force=yes"}, "--force takes no value", "(usage: lumivox convert --help)"},
        {{"info", "a", "b"}, "info needs exactly one project", "(usage: lumivox info --help)"},
        {{"render", "p", "--out", "p.tif"}, "does not end in \".png\"", "(usage: lumivox render --help)"},
        {{"frobnicate"}, "unknown command frobnicate", "(usage: lumivox --help)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.front());
        const Outcome o = Lumivox(dir.Path(), row.args);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "");
        ASSERT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 2) << o.err;
        EXPECT_EQ(o.err.rfind("lumivox: ", 0), 0u) << o.err;
        EXPECT_TRUE(Contains(o.err.substr(0, o.err.find('\n')), row.problem)) << o.err;
        EXPECT_EQ(o.err.substr(o.err.find('\n') + 1), std::string(row.hint) + "\n");
    }
}

// --force replaces a finished or an interrupted project, once the new
// source has opened; it never replaces anything that is not a project.
TEST(LumivoxCliTest, ForceReplacesAFinishedOrInterruptedProject)
{
    TempDir dir;
    MakeStack(dir / "small" / "cell.tif", "16x16x4", {"--bits", "8"});
    MakeStack(dir / "large" / "cell.tif", "256x256x64");
    const std::string out = (dir / "out").string();
    const std::string small = (dir / "small" / "cell.tif").string();
    const std::string large = (dir / "large" / "cell.tif").string();
    ASSERT_EQ(Lumivox(dir.Path(), {"convert", small, out}).status, 0);

    // A source that does not open leaves the project alone, --force or not.
    std::ofstream(dir / "notes.tif") << "not an image";
    const Outcome bad =
        Lumivox(dir.Path(), {"convert", (dir / "notes.tif").string(), out, "--name", "cell", "--force"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(Lumivox(dir.Path(), {"info", out + "/cell"}).status, 0);

    // Cut short by a full disk: the earlier project stays as it was.
    const Outcome cut = Lumivox(dir.Path(), {"convert", large, out, "--force"}, [] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{256 * 1024, 256 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(cut.status, 1) << cut.err;
    EXPECT_TRUE(Contains(cut.err, "the project " + out + "/cell is kept as it was")) << cut.err;
    const Outcome kept = Lumivox(dir.Path(), {"info", out + "/cell"});
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_TRUE(Contains(kept.out, "Size         16 x 16 x 4 voxels")) << kept.out;
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);

    // An unfinished project (a run without --force cut short) is replaced.
    fs::remove_all(out + "/cell");
    const Outcome unfinished = Lumivox(dir.Path(), {"convert", large, out}, [] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{256 * 1024, 256 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(unfinished.status, 1) << unfinished.err;
    EXPECT_TRUE(Contains(unfinished.err, "convert again with --force")) << unfinished.err;
    const Outcome interrupted = Lumivox(dir.Path(), {"info", out + "/cell"});
    EXPECT_EQ(interrupted.status, 1);
    EXPECT_TRUE(Contains(interrupted.err, "with --force")) << interrupted.err;

    const Outcome plain = Lumivox(dir.Path(), {"convert", small, out});
    EXPECT_EQ(plain.status, 1);
    EXPECT_TRUE(Contains(plain.err, "--force")) << plain.err;
    const Outcome forced = Lumivox(dir.Path(), {"convert", small, out, "--force"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    const Outcome info = Lumivox(dir.Path(), {"info", out + "/cell"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_TRUE(Contains(info.out, "Size         16 x 16 x 4 voxels")) << info.out;

    // Not a project: never replaced.
    std::ofstream(dir / "out" / "notes") << "mine";
    const Outcome other = Lumivox(dir.Path(), {"convert", small, out, "--name", "notes", "--force"});
    EXPECT_EQ(other.status, 1);
    EXPECT_TRUE(Contains(other.err, "is not a Lumivox project")) << other.err;
    EXPECT_EQ(LumivoxTest::ReadText(dir / "out" / "notes"), "mine");
}

// A --force run that is killed half way keeps the earlier project; the
// folder it was building in goes with the next --force run.
TEST(LumivoxCliTest, AKilledForcedConversionKeepsTheEarlierProject)
{
    TempDir dir;
    MakeStack(dir / "small" / "cell.tif", "16x16x4", {"--bits", "8"});
    MakeStack(dir / "series", "32x32x6", {"--series"});
    const std::string out = (dir / "out").string();
    const std::string small = (dir / "small" / "cell.tif").string();
    // Named apart from the other tests' projects: their working databases
    // may share one data folder.
    ASSERT_EQ(Lumivox(dir.Path(), {"convert", small, out, "--name", "replaced"}).status, 0);

    // The fourth time point is a pipe: the run waits there until killed.
    std::vector<std::string> files = SeriesFiles(dir / "series", 6);
    fs::remove(files[3]);
    ASSERT_EQ(mkfifo(files[3].c_str(), 0644), 0);
    std::vector<std::string> args{LUMIVOX_CLI, "convert"};
    args.insert(args.end(), files.begin(), files.end());
    args.insert(args.end(), {out, "--name", "replaced", "--time-series", "--force"});
    Child child(dir.Path(), args);
    ASSERT_TRUE(child.WaitForErr("progress  20%")) << child.Err();
    kill(child.Pid(), SIGKILL);
    EXPECT_EQ(child.Wait().status, 128 + SIGKILL);

    const Outcome kept = Lumivox(dir.Path(), {"info", out + "/replaced"});
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_TRUE(Contains(kept.out, "Size         16 x 16 x 4 voxels")) << kept.out;
    EXPECT_FALSE(Contains(kept.err, "warning")) << kept.err;

    // The next --force run replaces it and clears what the killed one left.
    MakeStack(dir / "other" / "cell.tif", "32x16x4", {"--bits", "8"});
    const Outcome forced =
        Lumivox(dir.Path(), {"convert", (dir / "other" / "cell.tif").string(), out, "--name", "replaced", "--force"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    const Outcome info = Lumivox(dir.Path(), {"info", out + "/replaced"});
    EXPECT_TRUE(Contains(info.out, "Size         32 x 16 x 4 voxels")) << info.out;
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
}

// A second Ctrl-C quits at once: a project being replaced keeps every byte
// and nothing of the build is left beside it; a new project is left
// unfinished, and the message says which.
TEST(LumivoxCliTest, ASecondCtrlCQuitsAtOnceLeavingNoBuildBeside)
{
    for (const bool replacing : {true, false}) {
        SCOPED_TRACE(replacing ? "replacing" : "new");
        TempDir dir;
        MakeStack(dir / "small" / "cell.tif", "16x16x4", {"--bits", "8"});
        MakeStack(dir / "series", "32x32x6", {"--series"});
        const std::string out = (dir / "out").string();
        const fs::path project = dir / "out" / "twice";
        std::string blockFile, archive;
        if (replacing) {
            ASSERT_EQ(Lumivox(dir.Path(), {"convert", (dir / "small" / "cell.tif").string(), out, "--name", "twice"})
                          .status,
                      0);
            blockFile = LumivoxTest::ReadText(project / "twice.vxg");
            archive = LumivoxTest::ReadText(project / "twice.vxm");
        }
        // The fourth time point is a pipe nobody writes: the run waits there.
        std::vector<std::string> files = SeriesFiles(dir / "series", 6);
        fs::remove(files[3]);
        ASSERT_EQ(mkfifo(files[3].c_str(), 0644), 0);
        std::vector<std::string> args{LUMIVOX_CLI, "convert"};
        args.insert(args.end(), files.begin(), files.end());
        args.insert(args.end(), {out, "--name", "twice", "--time-series", "--force"});
        Child child(dir.Path(), args);
        ASSERT_TRUE(child.WaitForErr("progress  20%")) << child.Err();
        kill(child.Pid(), SIGINT);
        ASSERT_TRUE(child.WaitForErr("press Ctrl-C again")) << child.Err();
        kill(child.Pid(), SIGINT);
        const Outcome o = child.Wait();
        EXPECT_EQ(o.status, 128 + SIGINT) << o.err;

        const Outcome info = Lumivox(dir.Path(), {"info", project.string()});
        if (replacing) {
            EXPECT_TRUE(Contains(o.err, "quit at once; the project " + project.string() + " is kept as it was"))
                << o.err;
            EXPECT_EQ(info.status, 0) << info.err;
            EXPECT_TRUE(Contains(info.out, "Size         16 x 16 x 4 voxels")) << info.out;
            EXPECT_TRUE(LumivoxTest::ReadText(project / "twice.vxg") == blockFile);
            EXPECT_TRUE(LumivoxTest::ReadText(project / "twice.vxm") == archive);
            // The project alone: no hidden build folder beside it.
            EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
        } else {
            EXPECT_TRUE(Contains(o.err, "quit at once; " + project.string() + " is left unfinished")) << o.err;
            EXPECT_EQ(info.status, 1);
            EXPECT_TRUE(Contains(info.err, "conversion was interrupted")) << info.err;
        }
    }
}

// A database archive that cannot be written (here a file-size limit that
// the block file is under and the archive over) fails the conversion; the
// project that lost it says so when it is described.
TEST(LumivoxCliTest, AnArchiveThatCannotBeWrittenFailsTheConversion)
{
    TempDir dir;
    MakeStack(dir / "unarchived.tif", "16x16x4", {"--bits", "8"});
    const std::vector<std::string> args{"convert", (dir / "unarchived.tif").string(), (dir / "out").string()};
    const Outcome o = Lumivox(dir.Path(), args, [] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.out, "");
    const std::string archive = (dir / "out" / "unarchived" / "unarchived.vxm").string();
    EXPECT_TRUE(Contains(o.err, "could not be completed: its database could not be written into " + archive))
        << o.err;
    ASSERT_TRUE(fs::exists(dir / "out" / "unarchived" / "unarchived.vxg"));
    ASSERT_FALSE(fs::exists(archive));

    // `info` describes the project with a warning saying what is missing.
    const std::string project = (dir / "out" / "unarchived").string();
    const auto expectWarned = [&](const std::string& warning, const std::string& voxelSize) {
        const Outcome info = Lumivox(dir.Path(), {"info", project});
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_TRUE(Contains(info.err, "lumivox: warning: " + project + "/unarchived.vxg: " + warning)) << info.err;
        EXPECT_TRUE(Contains(info.out, "Voxel size   " + voxelSize + "\n")) << info.out;
    };
    // Read from the working copy the conversion left.
    expectWarned("its database archive " + archive + " is missing; the database is read from ", "1 x 1 x 1 pixel");

    // Converted again, then the archive removed with nothing left behind:
    // the loss is named.
    const std::vector<std::string> again{"convert", (dir / "unarchived.tif").string(), (dir / "out").string(),
                                         "--force"};
    ASSERT_EQ(Lumivox(dir.Path(), again).status, 0);
    EXPECT_FALSE(Contains(Lumivox(dir.Path(), {"info", project}).err, "warning"));
    fs::remove(archive);
    expectWarned("its database archive " + archive +
                     " and the backup unarchived.bak are missing; the voxel size, voxel unit and annotations they "
                     "held are lost",
                 "1 x 1 x 1 ??");
}

// A member of a series that is cut short or of another size or type fails
// the conversion with a message naming it; no project is completed.
TEST(LumivoxCliTest, ABadMemberOfASeriesFailsTheConversionNamingIt)
{
    TempDir dir;
    const std::string script =
        "for name, shape, dtype in [('size', (8, 12), 'uint8'), ('type', (8, 10), 'uint16')]:\n"
        "    os.makedirs(d + '/' + name)\n"
        "    for i in range(4):\n"
        "        s, t = (shape, dtype) if i == 2 else ((8, 10), 'uint8')\n"
        "        tifffile.imwrite('%s/%s/p%d.tif' % (d, name, i), numpy.full(s, 10 * i, t))\n"
        // PNG series (written by Pillow) with its third file cut short.
        "from PIL import Image\n"
        "os.makedirs(d + '/cut')\n"
        "for i in range(4):\n"
        "    Image.fromarray(numpy.full((8, 10), i, 'uint8')).save('%s/cut/p%d.png' % (d, i))\n"
        "b = open(d + '/cut/p2.png', 'rb').read()\n"
        "open(d + '/cut/p2.png', 'wb').write(b[:40])\n";
    ASSERT_TRUE(RunPython(dir, script)) << "needs python3-tifffile and python3-pil";

    for (const char* series : {"size", "type", "cut"}) {
        SCOPED_TRACE(series);
        const std::string extension = std::string(series) == "cut" ? "png" : "tif";
        const std::string bad = (dir / series / ("p2." + extension)).string();
        const Outcome o = Lumivox(dir.Path(), {"convert", (dir / series).string(), (dir / "out" / series).string()});
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_FALSE(Contains(o.out, "Converted")) << o.out;
        const std::string first = o.err.substr(o.err.find("lumivox: "));
        EXPECT_TRUE(Contains(first.substr(0, first.find('\n')), bad)) << o.err;
    }
}

// Causes are named by what a file holds: a picture under another name
// converts as what it is, a damaged DICOM file is refused as DICOM, and the
// libraries' warnings stay off the terminal. A folder's first image file is
// the first in natural name order.
TEST(LumivoxCliTest, CausesAreNamedByWhatTheFileHolds)
{
    TempDir dir;
    const std::string script =
        // A private tag that libtiff warns about.
        "tifffile.imwrite(d + '/tagged.tif', numpy.full((8, 8), 50, 'uint8'),\n"
        "                 extratags=[(65000, 's', 0, 'private', True)])\n"
        "os.makedirs(d + '/stacks')\n"
        "tifffile.imwrite(d + '/stacks/b10.tif', numpy.zeros((3, 8, 8), 'uint8'))\n"
        "tifffile.imwrite(d + '/stacks/b9.tif', numpy.zeros((5, 8, 8), 'uint8'))\n";
    ASSERT_TRUE(RunPython(dir, script)) << "needs python3-tifffile";
    MakeStack(dir / "picture.tif", "16x8x1", {"--bits", "8"});
    // A PNG under a TIFF name: written by converting nothing but its name.
    {
        const std::string png = "\x89PNG\r\n\x1a\n";
        std::ofstream(dir / "notes.dcm") << "not DICOM at all, but named so";
        std::ofstream(dir / "fake.tif", std::ios::binary) << png << "cut short";
    }

    struct Row {
        std::string input;
        int status;
        const char* says;
        const char* neverSays;
    };
    const Row rows[] = {
        {(dir / "notes.dcm").string(), 1, "as a DICOM file", "TIFF"},
        {(dir / "fake.tif").string(), 1, "PNG", "cannot be opened as a TIFF file"},
        {(dir / "tagged.tif").string(), 0, "Converting", "Unknown field"},
        // b9 before b10: its five planes.
        {(dir / "stacks").string(), 0, "b9.tif (8 x 8 x 5 voxels", "b10"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        const Outcome o = Lumivox(dir.Path(), {"convert", row.input, (dir / "out").string(), "--force"});
        EXPECT_EQ(o.status, row.status) << o.err;
        EXPECT_TRUE(Contains(o.err, row.says)) << o.err;
        EXPECT_FALSE(Contains(o.err, row.neverSays)) << o.err;
        EXPECT_FALSE(Contains(o.err, " - is false")) << o.err;
    }
}

// info gives the data's own size beside the block tree's (rounded up to
// whole blocks), and numbers as a person writes them: the shortest decimal
// that reads back as the stored float, without an exponent for ordinary
// magnitudes.
TEST(LumivoxCliTest, InfoGivesTheDataSizeAndNumbersAsWritten)
{
    TempDir dir;
    MakeStack(dir / "odd.tif", "33x41x25", {"--bits", "8"});
    struct Row {
        const char* voxelSize;
        const char* shown;
    };
    const Row rows[] = {
        {"4,4,40:nm", "4 x 4 x 40 nm"},
        {"0.26,0.26,0.29:mm", "0.26 x 0.26 x 0.29 mm"},
        {"100000,0.0001,1.5:nm", "100000 x 0.0001 x 1.5 nm"},
        {"0.3,1e-7,2500000:nm", "0.3 x 1e-07 x 2500000 nm"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.voxelSize);
        const std::string name = "odd" + std::to_string(&row - rows);
        const Outcome convert = Lumivox(dir.Path(), {"convert", (dir / "odd.tif").string(), (dir / "projects").string(),
                                                     "--name", name, "--voxel-size", row.voxelSize});
        ASSERT_EQ(convert.status, 0) << convert.err;
        const Outcome info = Lumivox(dir.Path(), {"info", (dir / "projects" / name).string()});
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_TRUE(Contains(info.out, "Size         33 x 41 x 25 voxels (the block tree covers 36 x 44 x 28)\n"))
            << info.out;
        EXPECT_TRUE(Contains(info.out, std::string("Voxel size   ") + row.shown + "\n")) << info.out;
    }
}

// Converting a TIFF stack and describing a project load none of the
// libraries that only some commands need (the video and voice-note
// encoders, speech, sound, HTTP, HDF5, DCMTK, SQLite, OpenSSL): with their own
// dependencies they were most of what a process mapped and bound before its
// first line.
TEST(LumivoxCliTest, ConvertAndInfoLoadNoLibraryOnlyOtherCommandsNeed)
{
    TempDir dir;
    MakeStack(dir / "stack.tif", "32x32x8");
    const ProgramRunSupport::Outcome converted = ProgramRunSupport::RunProgram(
        dir, LUMIVOX_CLI, {"convert", (dir / "stack.tif").string(), (dir / "projects").string()}, {"LD_DEBUG=libs"});
    ASSERT_EQ(converted.status, 0) << converted.err;
    const ProgramRunSupport::Outcome described = ProgramRunSupport::RunProgram(
        dir, LUMIVOX_CLI, {"info", (dir / "projects" / "stack").string()}, {"LD_DEBUG=libs"});
    ASSERT_EQ(described.status, 0) << described.err;
    for (const ProgramRunSupport::Outcome* run : {&converted, &described}) {
        // The loader's trace names every library it opens (the check that
        // the trace is there at all).
        ASSERT_NE(run->err.find("libLumivox.so"), std::string::npos) << run->err;
        for (const char* library : {"libavformat", "libavcodec", "libswscale", "libswresample", "libpocketsphinx",
                                    "libsphinxbase", "libsphinxad", "libpulse", "libcurl", "libhdf5", "libdcmdata",
                                    "libdcmjpeg", "lumivox_dicom_dcmtk", "libicu", "libsqlite3", "libcrypto",
                                    "lumivox_ovr_signature", "libopenal", "libasound", "libsndio"})
            EXPECT_EQ(run->err.find(library), std::string::npos) << library << " was loaded";
    }
}
