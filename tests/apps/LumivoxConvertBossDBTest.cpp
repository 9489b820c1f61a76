// `lumivox convert bossdb:...` as a user runs it: the built program reads a
// region of an experiment from the fake BossDB service of this process (the
// user's settings name it), and the project it writes is opened here.
#include "projectstore/ProjectIO.h"
#include "foundation/RasterTestSupport.h"
#include "support/FakeBossDBService.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "ProgramRunSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using LumivoxTest::FakeBossDBService;
using LumivoxTest::TempDir;
using ProgramRunSupport::Contains;
using ProgramRunSupport::Outcome;
using ProgramRunSupport::RunLumivox;
namespace fs = std::filesystem;

namespace {

// Fixture that gives each test its own temporary folder and its own fake service, filled before
// the test body runs. The program runs as a separate process, so the service address and token
// reach it through the settings file that WriteSettings puts under home.
class LumivoxConvertBossDBTest : public ::testing::Test {
protected:
    LumivoxConvertBossDBTest()
    {
        // The stops are exclusive: 0 to 300, 200 and 100 give the 300 x 200 x 100 voxels that the
        // region errors quote. The voxel sizes come back in the output of the info command.
        FakeBossDBService::Frame frame;
        frame.name = "brainframe";
        frame.xStart = "0";
        frame.xStop = "300";
        frame.yStart = "0";
        frame.yStop = "200";
        frame.zStart = "0";
        frame.zStop = "100";
        frame.xVoxelSize = "0.5";
        frame.yVoxelSize = "0.5";
        frame.zVoxelSize = "2";
        m_service.AddFrame(frame);
        // The conversions that are meant to work read em. The uint64 channel raw is there to be
        // refused, in the table of exit statuses.
        m_service.AddExperiment({"lab", "brain", "brainframe", {{"raw", "uint64", 0}, {"em", "uint16", 0}}});
        WriteSettings(m_service.Base());
    }

    // The user's settings: the service's address and token, and quick
    // attempts.
    void WriteSettings(const std::string& base, int requestLimitSeconds = 300)
    {
        const fs::path folder = m_dir / "home" / ".local" / "share" / "Lumivox";
        fs::create_directories(folder);
        // Opening the stream truncates the file, so a second call replaces the settings as a
        // whole. The temporary stream closes at the end of the statement, which puts the full text
        // on disk before a program is started.
        std::ofstream(folder / "config.xml") << "<?xml version=\"1.0\"?>\n<config>\n"
                                             << "\t<int name=\"bossDbCutoutAttempts\" value=\"2\" />\n"
                                             << "\t<int name=\"bossDbRequestTimeLimitSeconds\" value=\""
                                             << requestLimitSeconds << "\" />\n"
                                             << "\t<int name=\"bossDbRetrySeconds\" value=\"0\" />\n"
                                             << "\t<string name=\"bossDbApiAddress\" value=\"" << base << "\" />\n"
                                             << "\t<string name=\"bossDbToken\" value=\"" << m_service.Token()
                                             << "\" />\n</config>\n";
    }

    // Runs the program to its end with the em channel as source; extra goes behind the two
    // positional arguments. The destination is the parent folder: the project appears in it as
    // brain, after the experiment.
    Outcome Convert(const std::vector<std::string>& extra)
    {
        std::vector<std::string> args = {"convert", "bossdb:lab/brain/em", (m_dir / "projects").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunLumivox(m_dir, args);
    }

    // Settings and projects share this folder for the length of a test, so a second Convert meets
    // the project that the first one left.
    TempDir m_dir;
    FakeBossDBService m_service;
};

TEST_F(LumivoxConvertBossDBTest, ConvertsARegionIntoAProject)
{
    const glm::ivec3 origin(100, 50, 20);
    // From the origin this reaches voxel 227, 177, 83, inside the experiment. The three offsets
    // differ and none is zero, so a dropped or swapped axis would show in the voxel comparison.
    // The region has 128 * 128 * 64 = 1048576 voxels, four times the 262144 allowed per cut-out,
    // and must be put together from several answers.
    const glm::ivec3 size(128, 128, 64);
    // Cut-outs above 64^3 voxels come in octants.
    m_service.SetMaxCutoutVoxels(64 * 64 * 64);
    const Outcome convert = Convert({"--region", "100,50,20:128,128,64"});
    ASSERT_EQ(convert.status, 0) << convert.err;
    EXPECT_TRUE(Contains(convert.err, "Converting bossdb:lab/brain/em (128 x 128 x 64 voxels, 1 frame, 1 channel"))
        << convert.err;
    EXPECT_TRUE(Contains(convert.out, "Converted 1048576 voxels")) << convert.out;

    {
        // The project is opened in this process, not in the started program, so this process needs
        // its own environment for it. The block limits both variables to this part, and the
        // project, declared after them, is destroyed first.
        const LumivoxTest::ScopedEnv dataHomeEnv("XDG_DATA_HOME", (m_dir / "data-home").string());
        const LumivoxTest::ScopedEnv homeRootEnv("LUMIVOX_HOME_ROOT", (m_dir / "home").string());
        ProjectIO::Project project = ProjectIO::OpenProject(m_dir / "projects" / "brain");
        ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
        EXPECT_EQ(project.GetDataType(), ProjectIO::UINT16);
        // One block spans the whole region, so the loops below can index block 0, 0 with
        // coordinates relative to the region.
        EXPECT_EQ(project.GetBlockSize(), size);
        const Raster block = project.GetBlockSynchronous(0, 0, MemoryReservation(), false);
        ASSERT_TRUE(block.Valid());
        int mismatches = 0;
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x) {
                    // The service counts voxels from the experiment's corner, the block from the
                    // region's: block voxel 0, 0, 0 is service voxel 100, 50, 20. The mask keeps
                    // the low 16 bits, which is what a uint16 channel holds.
                    const uint16_t want = uint16_t(
                        FakeBossDBService::Voxel("em", origin.x + x, origin.y + y, origin.z + z) & 0xFFFF);
                    const uint16_t got = RasterTestSupport::Get<uint16_t>(block, x, y, z, 0);
                    // The count goes up for every mismatch, because the increment is evaluated
                    // whenever the values differ, but only the first five are printed. A shifted
                    // region would otherwise report up to a million failures.
                    if (got != want && mismatches++ < 5)
                        ADD_FAILURE() << "voxel " << x << "," << y << "," << z << ": " << got << " instead of "
                                      << want;
                }
        EXPECT_EQ(mismatches, 0);
        project.Close();
    }

    const Outcome info = RunLumivox(m_dir, {"info", (m_dir / "projects" / "brain").string()});
    ASSERT_EQ(info.status, 0) << info.err;
    // The bytes CE BC are the Greek letter mu in UTF-8. The numbers are those of the fixture's
    // frame, so this shows that the voxel size went from the service into the project.
    EXPECT_TRUE(Contains(info.out, "Voxel size   0.5 x 0.5 x 2 \xCE\xBCm")) << info.out;

    // The project is there now: only --force replaces it.
    const Outcome again = Convert({"--region", "0,0,0:8,8,8"});
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(Contains(again.err, "output already exists")) << again.err;
    // The arguments are those of the refused run plus --force, so the flag alone accounts for the
    // different result.
    const Outcome forced = Convert({"--region", "0,0,0:8,8,8", "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
}

// Status 2 stands for a command line that is wrong in itself, status 1 for a well-formed request
// that cannot be carried out, such as a region or channel the experiment does not have.
TEST_F(LumivoxConvertBossDBTest, ExitStatusesSayWhatWentWrong)
{
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const std::string projects = (m_dir / "projects").string();
    // The numbers sit just past the limits: 200 + 101 = 301 exceeds the x size of 300 by one
    // voxel, and 2147483647 + 1 is 2^31, one more than a signed 32-bit integer holds.
    const Row rows[] = {
        {"past the total size", {"bossdb:lab/brain/em", projects, "--region", "200,0,0:101,8,8"}, 1,
         "the region 200,0,0:101,8,8 does not lie inside the experiment lab/brain of 300 x 200 x 100 voxels"},
        {"a channel the experiment lacks", {"bossdb:lab/brain/nope", projects, "--region", "0,0,0:8,8,8"}, 1,
         "has no usable channel nope"},
        {"a uint64 channel", {"bossdb:lab/brain/raw", projects, "--region", "0,0,0:8,8,8"}, 1,
         "has no usable channel raw"},
        {"an unknown experiment", {"bossdb:lab/none/em", projects, "--region", "0,0,0:8,8,8"}, 1,
         "Experiment not found"},
        {"two names", {"bossdb:lab/brain", projects, "--region", "0,0,0:8,8,8"}, 2, "three names"},
        {"an empty name", {"bossdb:lab//em", projects, "--region", "0,0,0:8,8,8"}, 2, "three names"},
        {"no region", {"bossdb:lab/brain/em", projects}, 2, "needs --region"},
        {"a region without extent", {"bossdb:lab/brain/em", projects, "--region", "0,0,0"}, 2, "is not X,Y,Z:W,H,D"},
        {"a zero extent", {"bossdb:lab/brain/em", projects, "--region", "0,0,0:0,8,8"}, 2, "is not X,Y,Z:W,H,D"},
        {"a negative voxel", {"bossdb:lab/brain/em", projects, "--region", "-1,0,0:8,8,8"}, 2, "is not X,Y,Z:W,H,D"},
        {"past 2^31", {"bossdb:lab/brain/em", projects, "--region", "2147483647,0,0:1,1,1"}, 2,
         "is not X,Y,Z:W,H,D"},
        {"a region for files", {"cell.tif", projects, "--region", "0,0,0:8,8,8"}, 2, "is for a bossdb: source"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Outcome outcome = RunLumivox(m_dir, args);
        EXPECT_EQ(outcome.status, row.status) << outcome.err;
        EXPECT_TRUE(Contains(outcome.err, row.message)) << outcome.err;
        // A refused command leaves no project behind. This also keeps the rows independent, since
        // a leftover would make later ones fail for an existing output.
        EXPECT_FALSE(fs::exists(m_dir / "projects" / "brain"));
    }
    // One line names the region.
    const Outcome past = Convert({"--region", "0,0,90:8,8,11"});
    // In z, 90 + 11 = 101 passes the size of 100. Comparing the whole text, not a part of it, also
    // shows that nothing else was written to the error stream.
    EXPECT_EQ(past.err, "lumivox: cannot convert bossdb:lab/brain/em: the region 0,0,90:8,8,11 does not lie inside "
                        "the experiment lab/brain of 300 x 200 x 100 voxels\n");

    // A service that cannot be reached.
    const std::string base = m_service.Base();
    // The settings still name the old address, so the program now tries a port on which the
    // service no longer answers.
    m_service.Web().Stop();
    const Outcome unreachable = Convert({"--region", "0,0,0:8,8,8"});
    EXPECT_EQ(unreachable.status, 1);
    // The address asked and curl's cause.
    EXPECT_TRUE(Contains(unreachable.err, base + "/collection/lab/experiment/brain/: Failed to connect to 127.0.0.1 port"))
        << unreachable.err;
}

// A service that trickles one byte every two seconds: each request is cut
// off at its total limit, and Ctrl-C ends the command within a second while
// it waits for the experiment's description, leaving no project.
TEST_F(LumivoxConvertBossDBTest, ATricklingServiceIsCutOffAndCtrlCEndsTheCommandAtOnce)
{
    LumivoxTest::FakeWebService slow;
    LumivoxTest::FakeWebService::Reply trickle = LumivoxTest::FakeWebService::Reply::Json("{\"name\": \"brain\"}");
    // The body has 17 bytes, so at this pace it takes about 34 seconds, far beyond the limit of 3
    // seconds set next. Since bytes keep arriving, only a limit on the whole request ends it in
    // time.
    trickle.trickleMs = 2000;
    slow.SetHandler([trickle](const LumivoxTest::FakeWebService::Received&) { return trickle; });

    WriteSettings(slow.Base(), 3);
    auto started = std::chrono::steady_clock::now();
    const Outcome cut = Convert({"--region", "0,0,0:8,8,8"});
    // The bound lies between the two outcomes: even two attempts of 3 seconds stay well below it,
    // while waiting for the full reply would exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(cut.status, 1) << cut.err;
    EXPECT_TRUE(Contains(cut.err, slow.Base() + "/collection/lab/experiment/brain/: Operation timed out")) << cut.err;

    // With 600 seconds the time limit cannot end the request during the test, so a quick end must
    // come from the signal.
    WriteSettings(slow.Base(), 600);
    // The first conversion has already been counted, so the wait below needs one request more than
    // this to know that the new process has asked.
    const size_t asked = slow.RequestCount();
    // Convert returns only when the program has ended; a Child can be signalled while it runs.
    ProgramRunSupport::Child child(m_dir.Path(), {LUMIVOX_CLI, "convert", "bossdb:lab/brain/em",
                                                  (m_dir / "projects").string(), "--region", "0,0,0:8,8,8"});
    ASSERT_TRUE(slow.WaitForRequests(asked + 1, 30000)) << child.Err();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500)); // a byte or two has come
    started = std::chrono::steady_clock::now();
    kill(child.Pid(), SIGINT);
    const Outcome outcome = child.Wait();
    // The bound is shorter than the two seconds between bytes and far below the time the rest of
    // the reply would need.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    // 130 is the shell convention for an end by SIGINT: 128 plus signal number 2.
    EXPECT_EQ(outcome.status, 130) << outcome.err;
    EXPECT_TRUE(Contains(outcome.err, "interrupted")) << outcome.err;
    EXPECT_FALSE(fs::exists(m_dir / "projects" / "brain"));
}

TEST_F(LumivoxConvertBossDBTest, CtrlCStopsTheConversion)
{
    // Every cut-out takes a while, so that the stop comes in the middle.
    m_service.SetMaxCutoutVoxels(32 * 32 * 32);
    // The hook answers each cut-out itself, so it also applies the size limit. The region asked
    // for below has 128 * 64 * 64 = 524288 voxels, sixteen times the 32768 allowed, and so needs
    // many delayed answers.
    m_service.SetCutoutHook([](const FakeBossDBService::Cutout& c) -> std::optional<LumivoxTest::FakeWebService::Reply> {
        LumivoxTest::FakeWebService::Reply reply;
        const int64_t width = c.x1 - c.x0, height = c.y1 - c.y0, depth = c.z1 - c.z0;
        if (width * height * depth > 32 * 32 * 32)
            return FakeBossDBService::Failure(400, 2000, "too large");
        reply.headers = {{"Content-Type", "application/blosc"}};
        // Both arguments of 2 match the two bytes of a uint16 voxel in the em channel.
        reply.body = FakeBossDBService::Compress(
            FakeBossDBService::Region(c.channel, 2, c.x0, c.y0, c.z0, width, height, depth), 2);
        reply.delayMs = 50;
        return reply;
    });
    ProgramRunSupport::Child child(m_dir.Path(), {LUMIVOX_CLI, "convert", "bossdb:lab/brain/em",
                                                  (m_dir / "projects").string(), "--region", "0,0,0:128,64,64"});
    // Waiting for this line ensures that the signal arrives after the conversion was announced,
    // not while the program is still starting up.
    ASSERT_TRUE(child.WaitForErr("Converting bossdb:lab/brain/em")) << child.Err();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(child.Pid(), SIGINT);
    const Outcome outcome = child.Wait();
    EXPECT_EQ(outcome.status, 130) << outcome.err;
    EXPECT_TRUE(Contains(outcome.err, "interrupted")) << outcome.err;
}

} // namespace
