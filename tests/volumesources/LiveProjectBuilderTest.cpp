// The live project builder on small projects written by the tests: a watched
// folder filled with TIFF files written by libtiff (one of them damaged),
// dummy time points, the builder's refusals, and pushed frames.
#include "volumesources/LiveProjectBuilder.h"

#include "TIFFTestSupport.h"

#include "projectstore/ProjectIO.h"
#include "foundation/MemoryReserver.h"
#include "foundation/Raster.h"
#include "foundation/TaskManager.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using LumivoxTest::LogCapture;
using LumivoxTest::TempDir;

namespace {

namespace fs = std::filesystem;

// Every fixture file is a stack of this size; the projects' blocks match it.
constexpr uint32_t kWidth = 16, kHeight = 12, kPages = 4;
const glm::ivec3 kLiveBlockSize(16, 12, 4);

// Sample (x, y, page) of file `file`: distinct between files.
TIFFTestSupport::SampleFunc FileSamples(int file)
{
    return [file](uint32_t page, uint32_t x, uint32_t y, uint32_t) { return (file * 40 + page * 5 + y + x) % 251; };
}

uint8_t FileSample(int file, int x, int y, int z)
{
    return static_cast<uint8_t>((file * 40 + z * 5 + y + x) % 251);
}

class LiveProjectBuilderTest : public ::testing::Test {
protected:
    fs::path Live() const { return m_dir / "live"; }
    fs::path ProjectFile(const std::string& name) const { return m_dir / name / (name + ".vxg"); }

    void SetUp() override { fs::create_directories(Live()); }
    void TearDown() override { WaitIdle(nullptr); }

    // Writes a project of `frames` time points of one block each (all zero),
    // then opens it with the live keys set. A negative `filesPerImage`
    // leaves that key out; an empty folder leaves the folder key out.
    ProjectIO::Project MakeProject(const std::string& name, int frames, int channels, int filesPerImage,
                                   const std::string& folder, const glm::ivec3& blockSize = kLiveBlockSize)
    {
        {
            ProjectIO::Project project = ProjectIO::CreateProject(m_dir.Path(), name);
            const auto count = static_cast<ProjectIO::Channels>(channels);
            project.Init(ProjectIO::UINT8, count, blockSize, frames, 0);
            const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(ProjectIO::UINT8, count);
            for (int frame = 0; frame < frames; ++frame)
                EXPECT_TRUE(project.AddBlock(Raster::ConstructEmpty(type, blockSize), frame, 0, MemoryReservation(),
                                             false));
            project.Wait();
            project.FinilizeConversion();
        }
        ProjectIO::Project project = ProjectIO::OpenProject(ProjectFile(name));
        EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
        ProjectIO::DBAccessor db = project.GetDBAccessor();
        if (!folder.empty())
            db.PutSerializedString(LiveProjectBuilder::kLiveDirectoryKey, folder);
        if (filesPerImage >= 0) {
            const int32_t value = filesPerImage;
            db.PutRaw(LiveProjectBuilder::kFilesPerImageKey, std::string(reinterpret_cast<const char*>(&value), 4));
        }
        return project;
    }

    void WriteFile(const std::string& name, int file)
    {
        TIFFTestSupport::Layout layout;
        layout.width = kWidth;
        layout.height = kHeight;
        TIFFTestSupport::WriteTIFF(Live() / name, layout, kPages, FileSamples(file));
    }

    // Waits for the builder's work (and the pool's completions).
    static void WaitIdle(LiveProjectBuilder* builder)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (builder && builder->IsBusy() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        TaskManager::GetInstance().WaitUntilIdle();
        TaskManager::GetInstance().ProcessMainThreadTasks();
        if (builder) {
            ASSERT_FALSE(builder->IsBusy()) << "the builder stayed busy";
        }
    }

    // Runs the folder step until it has queued a conversion (files must be
    // seen unchanged on two frames) and waits for it.
    static void Step(LiveProjectBuilder& builder)
    {
        for (int i = 0; i < 3 && !builder.IsBusy(); ++i)
            builder.Update();
        WaitIdle(&builder);
    }

    // The voxel (x, y, z) of channel c of the block of (frame, node 0).
    static int Voxel(ProjectIO::Project& project, int frame, int channel, int x, int y, int z)
    {
        const Raster block = project.GetBlockSynchronous(frame, 0, MemoryReservation(), false);
        if (!block.Valid())
            return -1;
        const int channels = static_cast<int>(project.GetChannelCount());
        return block.GetScanLinePtr(y, z)[x * channels + channel];
    }

    TempDir m_dir;
};

TEST_F(LiveProjectBuilderTest, GroupsOfTwoFilesAreMergedOneTimePointAtATimeAndALoneFileWaits)
{
    ProjectIO::Project project = MakeProject("pairs", 0, 2, 2, Live().string());
    // Names sort byte-wise; other files are ignored whatever their case.
    const char* names[] = {"a0.tif", "a1.TIF", "b0.Tiff", "b1.tiff", "c0.tif"};
    for (int i = 0; i < 5; ++i)
        WriteFile(names[i], i);
    std::ofstream(Live() / "a.tiff.bak") << "x";
    std::ofstream(Live() / "a0.tf") << "x";

    LiveProjectBuilder builder(project, nullptr);
    EXPECT_EQ(builder.GetLastFrameSeconds(), -1.0f);
    Step(builder);
    ASSERT_EQ(project.GetFrameCount(), 1);
    EXPECT_GE(builder.GetLastFrameSeconds(), 0.0f);
    Step(builder);
    ASSERT_EQ(project.GetFrameCount(), 2);
    for (int i = 0; i < 3; ++i)
        builder.Update();
    EXPECT_FALSE(builder.IsBusy()) << "c0 has no partner yet";
    EXPECT_EQ(project.GetFrameCount(), 2);
    EXPECT_EQ(builder.GetDroppedFramesCount(), 0);

    // File i of a group is channel i.
    for (int frame = 0; frame < 2; ++frame)
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_EQ(Voxel(project, frame, channel, 5, 3, 2), FileSample(frame * 2 + channel, 5, 3, 2))
                << "time point " << frame << ", channel " << channel;
}

TEST_F(LiveProjectBuilderTest, EmptyProjectTakesItsShapeFromTheFirstGroup)
{
    ProjectIO::Project project = MakeProject("empty", 0, 1, 2, Live().string(), glm::ivec3(0));
    WriteFile("a0.tif", 0);
    WriteFile("a1.tif", 1);
    LiveProjectBuilder builder(project, nullptr);
    Step(builder);
    ASSERT_EQ(project.GetFrameCount(), 1);
    EXPECT_EQ(project.GetBlockSize(), kLiveBlockSize);
    EXPECT_EQ(static_cast<int>(project.GetChannelCount()), 2);
    EXPECT_EQ(Voxel(project, 0, 1, 7, 2, 3), FileSample(1, 7, 2, 3));
}

TEST_F(LiveProjectBuilderTest, SkippedGroupsBecomeDummyTimePointsAndTheNewestIsConverted)
{
    ProjectIO::Project project = MakeProject("dummies", 1, 1, 1, Live().string() + "\\");
    for (int i = 0; i < 5; ++i)
        WriteFile("img" + std::to_string(i) + ".tif", i);

    LogCapture log;
    LiveProjectBuilder builder(project, nullptr);
    builder.Update();
    EXPECT_EQ(builder.GetDroppedFramesCount(), 3);
    EXPECT_EQ(project.GetFrameCount(), 4);
    // One line per node of each dummy time point (here the root alone).
    for (int t = 1; t <= 3; ++t)
        EXPECT_TRUE(log.Contains("Offset for block " + std::to_string(t) + " set to")) << t;
    Step(builder);
    ASSERT_EQ(project.GetFrameCount(), 5);
    EXPECT_EQ(Voxel(project, 4, 0, 9, 1, 3), FileSample(4, 9, 1, 3));
    // The dummies repeat the time point before them.
    EXPECT_EQ(Voxel(project, 3, 0, 9, 1, 3), 0);

    // What the builder wrote survives reopening.
    const fs::path path = ProjectFile("dummies");
    project = ProjectIO::Project();
    ProjectIO::Project reopened = ProjectIO::OpenProject(path);
    ASSERT_EQ(reopened.GetStatus(), ProjectIO::PS_VALID);
    EXPECT_EQ(reopened.GetFrameCount(), 5);
    EXPECT_EQ(Voxel(reopened, 2, 0, 9, 1, 3), 0);
    EXPECT_EQ(Voxel(reopened, 4, 0, 9, 1, 3), FileSample(4, 9, 1, 3));
}

TEST_F(LiveProjectBuilderTest, DamagedFileIsLoggedLeavesTheBuilderIdleAndIsSkippedOnceANewerGroupComes)
{
    ProjectIO::Project project = MakeProject("damaged", 1, 1, 1, Live().string());
    WriteFile("img0.tif", 0);
    {
        std::ofstream damaged(Live() / "img1.tif", std::ios::binary);
        damaged << "II*\0this is no image";
    }
    LogCapture log;
    LiveProjectBuilder builder(project, nullptr);
    // Two updates exactly (the group seen, then stable and queued): a third
    // one after the failed conversion would already skip the group.
    builder.Update();
    builder.Update();
    WaitIdle(&builder);
    EXPECT_EQ(project.GetFrameCount(), 1);
    EXPECT_TRUE(log.Contains("img1.tif")) << log.Text();
    // Not tried again while it stays as it is.
    log.Clear();
    Step(builder);
    EXPECT_FALSE(log.Contains("img1.tif")) << log.Text();

    WriteFile("img2.tif", 2);
    Step(builder);
    ASSERT_EQ(project.GetFrameCount(), 3);
    EXPECT_EQ(builder.GetDroppedFramesCount(), 1);
    EXPECT_EQ(Voxel(project, 2, 0, 1, 1, 1), FileSample(2, 1, 1, 1));
}

TEST_F(LiveProjectBuilderTest, BuilderWithoutAUsableFolderOrCountDoesNothing)
{
    const struct {
        const char* name;
        int filesPerImage; // negative: no key
        bool folder;
        bool logged;
    } rows[] = {
        {"nofolder", 1, false, false},
        {"nocount", -1, true, true},
        {"zero", 0, true, true},
        {"five", 5, true, true},
    };
    WriteFile("img0.tif", 0);
    WriteFile("img1.tif", 1);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ProjectIO::Project project =
            MakeProject(row.name, 0, 1, row.filesPerImage, row.folder ? Live().string() : std::string());
        LogCapture log;
        LiveProjectBuilder builder(project, nullptr);
        for (int i = 0; i < 3; ++i)
            builder.Update();
        EXPECT_FALSE(builder.IsBusy());
        WaitIdle(&builder);
        EXPECT_EQ(project.GetFrameCount(), 0);
        EXPECT_EQ(log.Contains("liveFilesPerImage"), row.logged) << log.Text();
    }
}

TEST_F(LiveProjectBuilderTest, PushedFramesFillTheirChannelsOneAtATimeAndUnloadTheRenderer)
{
    ProjectIO::Project project = MakeProject("pushed", 1, 3, 1, std::string());
    int unloads = 0;
    LiveProjectBuilder builder(project, [&unloads] { ++unloads; });

    // One frame channel into project channel 2; then all three in another
    // order, which are copied as they are.
    std::vector<uint8_t> single(static_cast<size_t>(kLiveBlockSize.x) * kLiveBlockSize.y * kLiveBlockSize.z, 200);
    std::vector<uint8_t> triple(single.size() * 3);
    for (size_t i = 0; i < triple.size(); ++i)
        triple[i] = static_cast<uint8_t>(i % 3 + 10);
    LiveProjectBuilder::DataFrame first;
    first.data = single.data();
    first.dataSize = kLiveBlockSize;
    first.channels = {2};
    LiveProjectBuilder::DataFrame second = first;
    second.data = triple.data();
    second.dataSize = glm::ivec3(kLiveBlockSize.x, kLiveBlockSize.y, 2);
    second.channels = {1, 0, 2};
    second.transformation = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, 2.0f));
    std::atomic<bool> consumed[2];
    builder.AddDataFrame(first, &consumed[0]);
    builder.AddDataFrame(second, &consumed[1]);
    WaitIdle(&builder);
    EXPECT_TRUE(consumed[0] && consumed[1]);
    EXPECT_EQ(unloads, 1);

    const int expected[2][3] = {{0, 0, 200}, {10, 11, 12}};
    for (int z : {0, 3})
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(Voxel(project, 0, c, 4, 4, z), expected[z >= 2][c]) << "z " << z << ", channel " << c;

    // Refused at once.
    LogCapture log;
    LiveProjectBuilder::DataFrame bad = first;
    bad.channels = {3};
    std::atomic<bool> refused{false};
    builder.AddDataFrame(bad, &refused);
    EXPECT_TRUE(refused);
    EXPECT_FALSE(builder.IsBusy());
    EXPECT_TRUE(log.Contains("refused"));
}

} // namespace
