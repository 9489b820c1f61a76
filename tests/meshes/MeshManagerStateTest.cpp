/*
 * Checks the manager's own state: the values a new one starts with, a task counter and colour map
 * shared between threads, and pool jobs whose completions wait for Update. The last two tests
 * concern shutdown. They destroy a manager on a second thread while a job or an export is still
 * busy, since the destructor has to stop or wait for that work first. Of these tests, only the
 * export one needs a project database.
 */
#include "meshes/MeshManager.h"
#include "meshes/MeshStorage.h"
#include "meshes/SurfaceMesh.h"

#include "projectstore/DBAccessor.h"

#include "foundation/ConfigManager.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

const char* const kBoolSettings[] = {"mcConnectedComponents", "mcSimpl", "mcSegmentation", "mcHighestRes"};
const char* const kFloatSettings[] = {"mcDepth", "mcSmoothness"};

TEST(MeshManagerState, ANewManagerStartsIdleAndResetsTheMeshingSettings)
{
    // Preset to values other than the defaults, so that the resets checked below can be seen.
    for (const char* name : kBoolSettings)
        ConfigManager::SetBoolVariable(name, true);
    for (const char* name : kFloatSettings)
        ConfigManager::SetFloatVariable(name, 3.0f);
    // Taken after the presets, so that the difference counts only the constructor's saves: four
    // switches and two numbers make 6.
    const int saves = ConfigManager::GetSaveCount();

    MeshManager manager;
    EXPECT_EQ(ConfigManager::GetSaveCount(), saves + 6) << "one save after each setting";
    EXPECT_EQ(manager.GetFragments().GetSlotCount(), 1u) << "an empty fragment store of one label";
    EXPECT_EQ(manager.GetFragments().GetFragmentCount(1), 0);
    for (const char* name : kBoolSettings)
        EXPECT_FALSE(ConfigManager::GetBoolVariable(name)) << name;
    for (const char* name : kFloatSettings)
        EXPECT_EQ(ConfigManager::GetFloatVariable(name), 0.0f) << name;

    EXPECT_FALSE(manager.GetHasRunningTasks());
    EXPECT_EQ(manager.GetGlobalOpacity(), 1.0f);
    EXPECT_EQ(manager.GetAreMeshListsDirty(), std::make_pair(true, true));
    EXPECT_EQ(manager.GetSelectedMesh(), nullptr);
    EXPECT_EQ(manager.GetHoveredMesh(0), nullptr);
    EXPECT_EQ(manager.GetHoveredMesh(1), nullptr);
    EXPECT_TRUE(manager.GetTags().empty());
    EXPECT_EQ(manager.GetIOPercentage(), 0.0f);
    EXPECT_EQ(manager.GetIOItemizedProgress(), std::make_pair(0, 0));
    EXPECT_EQ(manager.GetCore(), nullptr);
    EXPECT_FALSE(manager.GetStopFlag().load());
    EXPECT_EQ(manager.GetLabelTexture(), nullptr);

    // The hands keep their meshes apart; a third hand has none.
    auto right = std::make_shared<SurfaceMesh>("right");
    manager.SetHoveredMesh(right, 0);
    manager.SetHoveredMesh(right, 2);
    EXPECT_EQ(manager.GetHoveredMesh(0), right);
    EXPECT_EQ(manager.GetHoveredMesh(1), nullptr);
    EXPECT_EQ(manager.GetHoveredMesh(2), nullptr);
}

TEST(MeshManagerState, PendingWorkIsCountedAcrossThreads)
{
    MeshManager manager;
    manager.AddPendingTasks(3);
    EXPECT_TRUE(manager.GetHasRunningTasks());
    manager.AddPendingTasks(-3);
    EXPECT_FALSE(manager.GetHasRunningTasks());

    std::vector<std::thread> workers;
    // Each worker's additions and removals cancel out, so the counter ends at 0 only if no update
    // is lost. The keys run from m0 to m6 in all four threads, so 20,000 writes leave 7 entries.
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&manager] {
            for (int i = 0; i < 5000; ++i) {
                manager.AddPendingTasks(1);
                manager.SetNewMeshColor("m" + std::to_string(i % 7), glm::vec3(1.0f));
                manager.AddPendingTasks(-1);
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(manager.GetPendingTasks(), 0);
    EXPECT_EQ(manager.GetNewMeshColors().size(), 7u);
    manager.ClearNewMeshColors();
    EXPECT_TRUE(manager.GetNewMeshColors().empty());
}

TEST(MeshManagerState, CompletionsRunInTheUpdateOnItsThread)
{
    MeshManager manager;
    std::thread::id worker, completion;
    // The job fills in done, which is kept back until Update calls it on its own thread.
    manager.GetPool().AddTask([&](std::function<void()>& done) {
        worker = std::this_thread::get_id();
        done = [&completion] { completion = std::this_thread::get_id(); };
    });
    manager.GetPool().WaitUntilIdle();
    EXPECT_NE(worker, std::this_thread::get_id()) << "the work runs on the pool";
    // A default thread id stands for no thread, so equality means that the completion has not run.
    EXPECT_EQ(completion, std::thread::id()) << "not before the update";
    manager.Update();
    EXPECT_EQ(completion, std::this_thread::get_id());
}

TEST(MeshManagerState, DestructionStopsTheJobsBeforeWaitingForThem)
{
    auto manager = std::make_unique<MeshManager>();
    std::promise<void> started;
    // The flag lives in the manager and the job reads it during destruction, so it has to outlast
    // the job.
    const std::atomic<bool>& stop = manager->GetStopFlag();
    manager->GetPool().AddTask([&](std::function<void()>&) {
        started.set_value();
        // A job that runs until it sees the stop flag.
        while (!stop.load())
            std::this_thread::sleep_for(1ms);
    });
    started.get_future().wait();
    auto destroyed = std::async(std::launch::async, [&manager] { manager.reset(); });
    ASSERT_EQ(destroyed.wait_for(30s), std::future_status::ready) << "the destructor waited for a job it never stopped";
}

TEST(MeshManagerState, DestructionWaitsForTheExportAndCancellingShortensTheWait)
{
    LumivoxTest::TempDir dir;
    ProjectIO::DBAccessor db;
    db.SetPath(dir.Path() / "db");
    ASSERT_TRUE(db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate()));
    Meshes::ImportedMesh big;
    for (int i = 0; i < 50000; ++i)
        big.positions.emplace_back(i, i + 0.5f, -i);
    big.indices = {0, 1, 2};
    ASSERT_TRUE(Meshes::WriteImportedToProject(db, "big", big));

    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel);
        // The export writes into a pipe that only this test drains.
        const SB::Path pipe = dir.Path() / (cancel ? "cancelled.obj" : "whole.obj");
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        auto manager = std::make_unique<MeshManager>();
        manager->InjectDB(db);
        // Opening a pipe blocks until its other end is opened too, so the export must be under way
        // on its own thread before the test opens the reading end.
        manager->StartExport({"big"}, {pipe});
        const int fd = open(pipe.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        char buffer[65536];
        // One byte shows that writing has begun; total starts at 1 to count it.
        ASSERT_EQ(read(fd, buffer, 1), 1);
        if (cancel)
            manager->CancelIO();
        auto destroyed = std::async(std::launch::async, [&manager] { manager.reset(); });
        // The text is far larger than a pipe normally holds, so the writer is stuck until the test
        // reads on.
        if (!cancel)
            EXPECT_EQ(destroyed.wait_for(100ms), std::future_status::timeout) << "the export is still writing";
        size_t total = 1;
        // Draining frees a writer blocked on the full pipe; read returns 0 once the writing end is
        // closed.
        for (ssize_t count; (count = read(fd, buffer, sizeof(buffer))) > 0;)
            total += static_cast<size_t>(count);
        close(fd);
        ASSERT_EQ(destroyed.wait_for(30s), std::future_status::ready);
        // The shortest vertex line, "v 0.000000 0.500000 0.000000" and its newline, has 29 bytes,
        // so a whole file has at least 1,450,000. The limit of 1,000,000 tells the two cases
        // apart.
        if (cancel)
            EXPECT_LT(total, 50000u * 20u) << "the cancelled export stopped early";
        else
            EXPECT_GT(total, 50000u * 20u) << "every vertex was written before the manager went";
    }
    db.CloseDB();
}

} // namespace
