// The mesh manager's work queue: delivering new meshes to the GPU and the
// mesh set, saving them in the project, loading a project's stored meshes,
// and copying material records. Uploads run on the headless GL context and
// completions in MeshManager::Update, pumped as the frame loop does.
#include "meshes/MeshManager.h"
#include "meshes/MeshSet.h"
#include "meshes/SurfaceMesh.h"

#include "MeshTestSupport.h"

#include "foundation/Palette.h"
#include "render/RenderTestSupport.h"
#include "render/ShaderManager.h"
#include "support/GLContextFixture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using LumivoxTest::FloatBytes;
using LumivoxTest::Int32Bytes;

// Counts overlapping matches, because the search resumes one character after the last hit: "aa" is
// found twice in "aaa". The log messages counted by the tests do not overlap themselves, so for
// them the result is the number of times they were written.
size_t Occurrences(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

// Holds a pool worker until opened; opened at the latest when the test's
// scope ends, so a failed check never leaves a worker blocked.
class Gate {
public:
    ~Gate() { Open(); }
    // The flag is set once and does not go back, so opening twice is harmless and a worker that
    // reaches Pass after the opening goes straight through.
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // The worker's side: says it has arrived, then waits for the opening.
    void Pass()
    {
        // Waiting gives the mutex up while blocked; otherwise Open and WaitArrived could not get
        // in while the worker stands at the gate.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_arrived = true;
        // WaitArrived sleeps on the same condition variable as Pass, so the arrival has to be
        // announced here as well as the opening in Open.
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    // Blocks the test thread until a worker stands in Pass, and returns at once if one has already
    // arrived. Gives false after 30 seconds, so a task that does not run fails the test instead of
    // hanging it. The gate stays shut.
    bool WaitArrived()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_arrived; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    bool m_arrived = false;
};

// Holds one database and one core for the length of a test, while the manager and the mesh set are
// replaceable: a test that assigns new ones over the same database plays the part of reopening the
// project.
class MeshWorkQueueTest : public LumivoxTest::GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // The sets build their programs in this test's context.
        LumivoxTest::RenderResources::Get();
        // Programs and the current program number are held outside the fixture, so they are reset
        // on both sides of a test; otherwise a later test could pick up program numbers from a
        // context that is gone.
        ShaderManager::GetInstance().Clear();
        SB::SetCurrentProgram(-1);
        m_manager = MakeManager();
        m_set = MakeSet();
    }
    void TearDown() override
    {
        // The manager goes before the set because LoadMeshes is given the set only by reference,
        // so its queued work must end first. Both go before GLTest::TearDown, while the context
        // that owns their GPU objects still exists.
        m_manager.reset();
        m_set.reset();
        ShaderManager::GetInstance().Clear();
        SB::SetCurrentProgram(-1);
        GLTest::TearDown();
    }

    std::shared_ptr<MeshManager> MakeManager()
    {
        auto manager = std::make_shared<MeshManager>();
        manager->SetCore(&m_core);
        manager->InjectDB(m_db.Get());
        // The core keeps a plain pointer to the newest manager. In `m_manager = MakeManager()` the
        // new manager is registered before the assignment lets go of the old one, so the pointer
        // has already moved on when the old one is destroyed.
        m_core.mainManager = manager.get();
        return manager;
    }
    std::shared_ptr<MeshSet> MakeSet() { return std::make_shared<MeshSet>(&m_core, false); }

    // Frames until `done` holds; false after the bound.
    bool Pump(const std::function<bool()>& done, int frames = 2000)
    {
        // Update runs the completions on this thread and `done` is checked after it, so at least
        // one frame runs even if the condition already holds. The pause leaves the workers time;
        // 2000 frames allow two seconds or more. The manager is read from the fixture on each
        // frame, so a replaced one is pumped too.
        for (int i = 0; i < frames; ++i) {
            m_manager->Update();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Delivers the named meshes (value i + 1 each) and pumps until all
    // have arrived.
    std::vector<std::shared_ptr<SurfaceMesh>> Deliver(const std::shared_ptr<MeshSet>& set,
                                                      const std::vector<std::string>& names)
    {
        std::vector<std::shared_ptr<SurfaceMesh>> meshes;
        // The units are entered before the first delivery, one per mesh, and the deliveries take
        // them off again. Without this step the shared count would not come back to where it was.
        m_manager->AddPendingTasks(static_cast<int32_t>(names.size()));
        for (size_t i = 0; i < names.size(); ++i) {
            meshes.push_back(LumivoxTest::MakeNewMesh(names[i], static_cast<float>(i)));
            // The position gives both the place and the colour value: for {"a", "b"}, "a" spans x
            // from 0 to 1 with value 1, and "b" spans 1 to 2 with value 2.
            m_manager->AddMesh(set, names[i], meshes.back(), static_cast<int32_t>(i + 1));
        }
        // GetMeshes lists the meshes that are announced but not yet there, so an empty list means
        // that the whole delivery has arrived.
        EXPECT_TRUE(Pump([&] { return set->GetMeshes().empty(); }));
        return meshes;
    }
    // Waits for the pool only and runs no Update, so whatever a test checks right after it has to
    // be done by the workers themselves. A failed wait ends this helper, not the calling test.
    void SaveAndWait(const std::shared_ptr<MeshSet>& set)
    {
        m_manager->SaveMeshSet(set);
        ASSERT_TRUE(m_manager->GetPool().WaitUntilIdle(std::chrono::seconds(30)));
    }
    bool Has(const std::string& recordKey)
    {
        std::string bytes;
        return m_db.Get().GetRaw(m_db.Key(recordKey), bytes);
    }
    // The stored bytes of every mesh record family of the names ("-" when
    // absent).
    std::map<std::string, std::string> Snapshot(const std::vector<std::string>& names)
    {
        // Putting a mark in place of an absent record makes the comparison of two snapshots notice
        // a record that was added or removed, not only one whose bytes changed.
        std::map<std::string, std::string> values;
        for (const std::string& name : names)
            for (const char* family : {"meshes::", "meshMeta::", "meshBoundingBoxes::", "meshColors::",
                                       "meshSpecificTags::", "meshMaterials::", "meshTransform::"}) {
                std::string bytes = "-";
                m_db.Get().GetRaw(m_db.Key(family + name), bytes);
                values[family + name] = bytes;
            }
        return values;
    }

    // Members are destroyed in reverse order, so the database and the core, which the manager and
    // the set point to, outlive them even if TearDown did not release them.
    LumivoxTest::TempProjectDatabase m_db;
    LumivoxTest::RecordingMeshCore m_core;
    LumivoxTest::LogCapture m_log;
    std::shared_ptr<MeshManager> m_manager;
    std::shared_ptr<MeshSet> m_set;
};

TEST_F(MeshWorkQueueTest, DeliveriesTakePaletteColoursUploadKeepingArraysAndJoinTheSetAsNew)
{
    m_manager->AddPendingTasks(3);
    std::vector<std::shared_ptr<SurfaceMesh>> meshes;
    const std::pair<const char*, int32_t> deliveries[] = {{"a", 1}, {"b", 2}, {"c", 232}};
    for (const auto& [name, value] : deliveries) {
        meshes.push_back(LumivoxTest::MakeNewMesh(name, 0.0f));
        m_manager->AddMesh(m_set, name, meshes.back(), value);
    }
    // No frame has run yet, so no completion can have removed a name: the three announcements are
    // certain here, however fast the workers are.
    EXPECT_EQ(m_set->GetMeshes().size(), 3u) << "announced with their boxes at once";
    EXPECT_TRUE(m_set->IsAwaitingMeshes());
    EXPECT_EQ(m_set->GetMeshBoundingBoxes().at("a").max, glm::vec3(1.0f));

    ASSERT_TRUE(Pump([&] { return m_set->GetMeshes().empty(); }));
    EXPECT_FALSE(m_set->IsAwaitingMeshes());
    EXPECT_EQ(m_manager->GetPendingTasks(), 0);
    // The two counts differ on purpose: the tasks are down to 0 because the deliveries are
    // finished, while the set still counts 3 meshes that are not saved.
    EXPECT_EQ(m_set->GetPendingCount(), 3u);
    const auto colours = m_manager->GetNewMeshColors();
    EXPECT_EQ(colours.at("a"), GetPaletteColor(1));
    EXPECT_EQ(colours.at("c"), colours.at("a")) << "232 wraps onto 1";
    EXPECT_NE(colours.at("b"), colours.at("a"));
    for (const auto& mesh : meshes) {
        EXPECT_EQ(m_set->FindMesh(mesh->GetName()), mesh);
        EXPECT_GT(mesh->GetGeometryBuffer().GetIndexCount(), 0) << "uploaded";
        EXPECT_NE(mesh->GetVertices(), nullptr) << "kept for the save";
        // The manager keeps colours on a scale of 0 to 255 and the mesh on 0 to 1, so a component
        // of 51 becomes 0.2.
        EXPECT_EQ(mesh->GetColour(), colours.at(mesh->GetName()) / 255.0f);
    }
    const std::string log = m_log.Text();
    EXPECT_EQ(Occurrences(log, "A new mesh is pushed to video memory."), 3u);
    EXPECT_EQ(Occurrences(log, "All new meshes loaded."), 1u);
    // Comparing the last position of both messages shows that the closing message came after the
    // third upload, not merely after the first.
    EXPECT_GT(log.rfind("All new meshes loaded."), log.rfind("A new mesh is pushed to video memory."));
}

TEST_F(MeshWorkQueueTest, SavingStoresNewMeshesWithTheirColoursAndEndsTheBatchOnce)
{
    const auto meshes = Deliver(m_set, {"a", "b"});
    // Drops the messages of the delivery, so the count below covers the save alone.
    m_log.Clear();
    SaveAndWait(m_set);

    EXPECT_EQ(m_manager->GetPendingTasks(), 0);
    EXPECT_EQ(m_set->GetPendingCount(), 0u);
    EXPECT_TRUE(m_manager->GetNewMeshColors().empty());
    EXPECT_EQ(Occurrences(m_log.Text(), "New meshes have been saved."), 1u);
    for (const auto& mesh : meshes) {
        const std::string name = mesh->GetName();
        EXPECT_TRUE(Has("meshes::" + name));
        // Deliver gave "a" the value 1 and "b" the value 2, and the stored colour must be the
        // palette entry of that value.
        EXPECT_EQ(m_db.Get().GetVec3(m_db.Key("meshColors::" + name)), GetPaletteColor(name == "a" ? 1 : 2));
        EXPECT_FALSE(mesh->GetPending());
        EXPECT_EQ(mesh->GetVertices(), nullptr) << "stored with the identity: the arrays are freed";
    }
}

// Runs three batches that find nothing to store, each for another reason, and checks that the task
// count comes back exactly, the set keeps its unsaved meshes and no closing message appears.
TEST_F(MeshWorkQueueTest, ABatchWithNothingToSaveReleasesEveryUnitAndChangesNothing)
{
    const struct {
        const char* label;
        std::function<std::shared_ptr<MeshSet>()> makeSet;
        // The number of meshes the set must still count as new after the save. A mesh that cannot
        // be saved is not quietly taken as saved, hence 2 and 1 for the last two cases.
        uint64_t unsaved;
    } cases[] = {
        {"a set without new meshes", [this] { return MakeSet(); }, 0},
        {"new meshes whose arrays are gone",
         [this] {
             auto set = MakeSet();
             for (const auto& mesh : Deliver(set, {"x", "y"}))
                 mesh->ReleaseCpuData();
             return set;
         },
         2},
        {"new meshes no longer flagged",
         [this] {
             auto set = MakeSet();
             for (const auto& mesh : Deliver(set, {"z"}))
                 mesh->SetPending(false);
             return set;
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::shared_ptr<MeshSet> set = c.makeSet();
        m_manager->AddPendingTasks(2); // other work in flight stays counted
        m_log.Clear();
        SaveAndWait(set);
        // Both kinds of miscount show up here: a batch that kept one unit would leave 3, one that
        // released a unit too many would leave 1.
        EXPECT_EQ(m_manager->GetPendingTasks(), 2);
        EXPECT_EQ(set->GetPendingCount(), c.unsaved);
        EXPECT_FALSE(m_log.Contains("New meshes have been saved."));
        m_manager->AddPendingTasks(-2);
    }
    EXPECT_FALSE(Has("meshes::x"));
}

// Each round queues 16 batches, 8 for the filled sets and 8 for empty ones. Over two rounds that
// makes 32 batches, of which only the 8 filled ones of the first round may write the closing
// message.
TEST_F(MeshWorkQueueTest, ManyBatchesOnSeveralWorkersEachEndExactlyOnce)
{
    m_manager->GetPool().Start(4);
    std::vector<std::shared_ptr<MeshSet>> sets;
    for (int s = 0; s < 8; ++s) {
        sets.push_back(MakeSet());
        // The sets share one database, so the set number is part of the name, from "s0a" to "s7c";
        // equal names would overwrite each other's records.
        Deliver(sets.back(), {"s" + std::to_string(s) + "a", "s" + std::to_string(s) + "b", "s" + std::to_string(s) + "c"});
    }
    // Unrelated work holds a unit throughout: the end of a batch must not
    // depend on the shared count.
    m_manager->AddPendingTasks(1);
    m_log.Clear();
    // Two rounds one after the other: the second finds everything stored.
    for (int round = 0; round < 2; ++round) {
        for (const auto& set : sets) {
            m_manager->SaveMeshSet(set);
            // An empty batch between the filled ones mixes ends with and without saved meshes on
            // the workers. Nothing here keeps the set but the pointer handed over.
            m_manager->SaveMeshSet(MakeSet());
        }
        ASSERT_TRUE(m_manager->GetPool().WaitUntilIdle(std::chrono::seconds(60)));
    }

    EXPECT_EQ(Occurrences(m_log.Text(), "New meshes have been saved."), sets.size())
        << "once per batch that saved a mesh; the second round saved none";
    // Only the unrelated unit may be left: the 24 deliveries and the 32 batches have returned what
    // they took.
    EXPECT_EQ(m_manager->GetPendingTasks(), 1);
    for (const auto& set : sets)
        EXPECT_EQ(set->GetPendingCount(), 0u);
    EXPECT_TRUE(Has("meshes::s7c"));
    m_manager->AddPendingTasks(-1);
}

// "Discard Surfaces" pressed while the set is being saved: the meshes the
// save has taken are stored and stay in the set; only the others go.
TEST_F(MeshWorkQueueTest, DiscardingWhileASaveRunsDropsOnlyTheMeshesTheSaveDidNotTake)
{
    TaskManager& pool = m_manager->GetPool();
    // With one worker the tasks run in the order they were queued, and a closed gate stops
    // everything behind it. A second worker could walk past the gates and break the sequence this
    // test relies on.
    pool.Start(1);
    Deliver(m_set, {"saving1", "saving2"});
    auto beforeBatch = std::make_shared<Gate>();
    auto beforeSaves = std::make_shared<Gate>();
    // Holds the worker so that the batch, the later delivery and the second gate are lined up
    // before any of them runs. The task shares ownership of the gate, which therefore lasts as
    // long as the task needs it.
    pool.AddTask([beforeBatch](std::function<void()>&) { beforeBatch->Pass(); });
    m_manager->SaveMeshSet(m_set);
    m_manager->AddPendingTasks(1);
    m_manager->AddMesh(m_set, "later", LumivoxTest::MakeNewMesh("later", 2.0f), 3);
    pool.AddTask([beforeSaves](std::function<void()>&) { beforeSaves->Pass(); });
    // The batch takes the two meshes and queues their saves behind the
    // second gate; the later mesh's delivery runs before it.
    beforeBatch->Open();
    ASSERT_TRUE(beforeSaves->WaitArrived());
    ASSERT_TRUE(Pump([&] { return m_set->GetMeshes().empty(); }));
    // Two meshes are taken by the batch but not yet stored, and "later" is new and not taken, so
    // the set still counts all three. This is the state in which the discard must tell them apart.
    ASSERT_EQ(m_set->GetPendingCount(), 3u);

    // Happens while the worker stands at the second gate, so neither save can have run: the two
    // meshes must survive because they were taken, not because they were already stored.
    m_set->RemovePendingMeshes();
    beforeSaves->Open();
    ASSERT_TRUE(pool.WaitUntilIdle(std::chrono::seconds(30)));
    // The idle pool may have left completions behind; this frame runs them before the set is
    // examined.
    m_manager->Update();

    std::vector<std::string> order;
    for (const auto& mesh : m_set->CopyMeshOrder())
        order.push_back(mesh->GetName());
    EXPECT_EQ(order, (std::vector<std::string>{"saving1", "saving2"}));
    EXPECT_TRUE(Has("meshes::saving1"));
    EXPECT_TRUE(Has("meshes::saving2"));
    EXPECT_FALSE(Has("meshes::later"));
    EXPECT_EQ(m_set->FindMesh("later"), nullptr);
    EXPECT_EQ(m_set->GetPendingCount(), 0u);
    EXPECT_EQ(m_manager->GetPendingTasks(), 0);
    EXPECT_EQ(Occurrences(m_log.Text(), "New meshes have been saved."), 1u);
}

// Saves and discards pressed in quick succession on several workers: every
// mesh ends either stored and shown or discarded and not stored.
TEST_F(MeshWorkQueueTest, RacingSavesAndDiscardsNeverDropAStoredMesh)
{
    m_manager->GetPool().Start(4);
    // The delay before the discard goes through 0, 25 and so on up to 175 microseconds and starts
    // again after 8 rounds, so 40 rounds try each delay five times.
    for (int round = 0; round < 40; ++round) {
        // A name of its own for each round keeps a record stored in an earlier round from passing
        // for one of this round.
        const std::string base = "r" + std::to_string(round) + "_";
        Deliver(m_set, {base + "a", base + "b", base + "c"});
        m_manager->SaveMeshSet(m_set);
        // Vary the moment of the discard against the batch's progress.
        std::this_thread::sleep_for(std::chrono::microseconds((round % 8) * 25));
        m_set->RemovePendingMeshes();
        ASSERT_TRUE(m_manager->GetPool().WaitUntilIdle(std::chrono::seconds(30)));
        m_manager->Update();
        for (const char* suffix : {"a", "b", "c"}) {
            const std::string name = base + suffix;
            // Which side wins the race is left open; only the agreement counts. A mesh stored but
            // not shown fails, and so does one shown but not stored.
            EXPECT_EQ(m_set->FindMesh(name) != nullptr, Has("meshes::" + name)) << name;
        }
    }
    EXPECT_EQ(m_manager->GetPendingTasks(), 0);
}

TEST_F(MeshWorkQueueTest, KeptMeshesComeBackWithColoursAndTransformsDiscardedOnesNever)
{
    Deliver(m_set, {"kept1", "kept2"});
    const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(3, 0, 0));
    SaveAndWait(m_set);
    // The transform is saved after the mesh itself, and for "kept2" only, so that "kept1" shows
    // what a mesh without a stored transform comes back with: the identity.
    m_set->SaveMeshTransform(moved, "kept2");
    auto discarded = MakeSet();
    Deliver(discarded, {"gone"});
    discarded->RemovePendingMeshes();
    SaveAndWait(discarded);

    // A new manager and an empty set over the same database see only what was stored, so nothing
    // kept in memory can make the checks below pass.
    m_manager = MakeManager();
    m_set = MakeSet();
    m_manager->LoadMeshes(*m_set);
    m_manager->LoadMeshAttributes(*m_set, "");
    // Before the first frame the two stored meshes are announced; a record left behind by "gone"
    // would make this 3.
    EXPECT_EQ(m_set->GetMeshes().size(), 2u);
    ASSERT_TRUE(Pump([&] { return m_set->GetMeshes().empty(); }));

    ASSERT_NE(m_set->FindMesh("kept1"), nullptr);
    ASSERT_NE(m_set->FindMesh("kept2"), nullptr);
    EXPECT_EQ(m_set->FindMesh("gone"), nullptr);
    EXPECT_FALSE(Has("meshes::gone"));
    EXPECT_EQ(m_set->FindMesh("kept1")->GetColour(), GetPaletteColor(1) / 255.0f);
    EXPECT_EQ(m_set->FindMesh("kept2")->GetColour(), GetPaletteColor(2) / 255.0f);
    EXPECT_EQ(m_set->FindMesh("kept1")->GetTransform(), glm::mat4(1.0f));
    EXPECT_EQ(m_set->FindMesh("kept2")->GetTransform(), moved);
    EXPECT_EQ(m_set->FindMesh("kept2")->GetVertices(), nullptr) << "uploaded, arrays freed";
    EXPECT_GT(m_set->FindMesh("kept2")->GetGeometryBuffer().GetIndexCount(), 0);
    EXPECT_EQ(m_set->GetPendingCount(), 0u) << "stored meshes are not new";
}

TEST_F(MeshWorkQueueTest, LoadingRepairsMissingSizeRecordsOnceAndSkipsRefusedRecords)
{
    // Twelve words at 4 per vertex make three vertices; 0x3f800000 is the bit pattern of 1.0f.
    const std::vector<uint32_t> triangle = {0, 0, 0, 0, 0x3f800000u, 0, 0, 0, 0, 0x3f800000u, 0x3f800000u, 0};
    ProjectIO::MeshRecord good = LumivoxTest::MakeMeshRecord(4, triangle, {0, 1, 2});
    good.box = {glm::vec3(0.0f), glm::vec3(1.0f, 1.0f, 0.0f)};
    // Only the mesh and its tags are stored, without the meshMeta and meshBoundingBoxes records,
    // so the load has to write these two itself.
    m_db.Get().PutRecord(m_db.Key("meshes::good"), good);
    m_db.Get().PutStringVector(m_db.Key("meshSpecificTags::good"), {"axon"});
    ProjectIO::MeshRecord noIndexSize = good;
    noIndexSize.indexSize = -1;
    m_db.Get().PutRecord(m_db.Key("meshes::negative"), noIndexSize);
    // A stored 0 bytes per index would divide by zero in the size repair.
    ProjectIO::MeshRecord zeroIndexSize = good;
    zeroIndexSize.indexSize = 0;
    m_db.Get().PutRecord(m_db.Key("meshes::zero"), zeroIndexSize);
    // A record cut short is no mesh either, and is not waited for.
    std::string whole;
    ASSERT_TRUE(m_db.Get().GetRaw(m_db.Key("meshes::good"), whole));
    ASSERT_TRUE(m_db.Get().PutRaw(m_db.Key("meshes::cut"), whole.substr(0, 10)));

    m_manager->LoadMeshes(*m_set);
    m_manager->LoadMeshAttributes(*m_set, "");
    ASSERT_TRUE(Pump([&] { return m_set->FindMesh("good") != nullptr; }));
    // "good" may arrive while other jobs are still running, so the pool is drained and one more
    // frame run before the absence of the refused meshes means anything.
    ASSERT_TRUE(m_manager->GetPool().WaitUntilIdle(std::chrono::seconds(30)));
    m_manager->Update();

    EXPECT_EQ(m_set->FindMesh("negative"), nullptr);
    EXPECT_EQ(m_set->FindMesh("zero"), nullptr);
    EXPECT_FALSE(Has("meshMeta::negative"));
    EXPECT_FALSE(Has("meshMeta::zero"));
    std::string bytes;
    ASSERT_TRUE(m_db.Get().GetRaw(m_db.Key("meshMeta::good"), bytes));
    // Derived from the record: 48 vertex bytes at 16 per vertex give 3 vertices, and 6 index bytes
    // at 2 per index give 3 indices, which is 1 triangle.
    EXPECT_EQ(bytes, Int32Bytes({3, 1}));
    ASSERT_TRUE(m_db.Get().GetRaw(m_db.Key("meshBoundingBoxes::good"), bytes));
    EXPECT_EQ(bytes, FloatBytes({0, 0, 0, 1, 1, 0}));
    const auto tags = m_set->FindMesh("good")->GetTagRecords();
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(m_set->FindMesh("good")->GetTagNames(), std::vector<std::string>{"axon"});
    EXPECT_EQ(m_manager->GetTags().count("axon"), 1u) << "a tag not in the table is entered";
    EXPECT_EQ(Occurrences(m_log.Text(), "not loaded"), 1u) << "only the refused record is reported";
    // Every mesh that cannot be read leaves the awaited list with its reason.
    EXPECT_TRUE(m_set->GetMeshes().empty());
    auto unreadable = m_set->GetUnreadableMeshes();
    // The order in which the jobs give up on their records depends on the workers, so the list is
    // sorted by name before it is compared by position.
    std::sort(unreadable.begin(), unreadable.end());
    ASSERT_EQ(unreadable.size(), 3u);
    EXPECT_EQ(unreadable[0].first, "cut");
    EXPECT_EQ(unreadable[0].second, "its stored record is damaged (10 bytes)");
    EXPECT_EQ(unreadable[1].first, "negative");
    EXPECT_EQ(unreadable[1].second, "its stored record holds no geometry");
    EXPECT_EQ(unreadable[2].first, "zero");
    EXPECT_EQ(unreadable[2].second, "its stored arrays are damaged");

    const std::vector<std::string> names = {"good", "negative", "zero"};
    // Taken after the repair, so the second load finds the size records in place. The refused
    // names are included to show that no record appears for them later either.
    const auto before = Snapshot(names);
    m_manager = MakeManager();
    m_set = MakeSet();
    m_manager->LoadMeshes(*m_set);
    m_manager->LoadMeshAttributes(*m_set, "");
    ASSERT_TRUE(Pump([&] { return m_set->FindMesh("good") != nullptr; }));
    ASSERT_TRUE(m_manager->GetPool().WaitUntilIdle(std::chrono::seconds(30)));
    EXPECT_EQ(Snapshot(names), before) << "a second load writes nothing";
}

// The jobs upload through a context sharing the test's; a job that finds it
// taken, and every job without one (as on a host that offers none), leaves
// the upload to its completion. Either way the main context reads each
// stored mesh's geometry back from its buffers.
TEST_F(MeshWorkQueueTest, StoredMeshesReachTheGpuAlikeUploadedOnThePoolOrInTheCompletions)
{
    constexpr int kMeshes = 12;
    const auto wordsOf = [](int m) {
        // Adding to the bit pattern moves on by the smallest possible step of a float, so the 12
        // meshes differ only in the last bits. A mix-up between meshes or a lossy conversion on
        // the way would still change the words compared below.
        const uint32_t x = 0x3f800000u + static_cast<uint32_t>(m); // 1.0f and a little more per mesh
        return std::vector<uint32_t>{0, 0, 0, 0x007f0000u, x, 0, 0, 0x007f0000u,
                                     0, x, 0, 0x007f0000u, x, x, 0x3f000000u, 0};
    };
    const std::vector<uint32_t> indices = {0, 1, 2, 2, 1, 3};
    for (int m = 0; m < kMeshes; ++m)
        m_db.Get().PutRecord(m_db.Key("meshes::quad" + std::to_string(m)),
                             LumivoxTest::MakeMeshRecord(4, wordsOf(m), indices));
    for (const bool onWorkers : {true, false}) {
        SCOPED_TRACE(onWorkers ? "uploaded on the pool" : "uploaded in the completions");
        m_manager = MakeManager();
        // Set before the loads are queued, since the jobs may start as soon as they are.
        m_manager->SetUploadOnWorkers(onWorkers);
        m_set = MakeSet();
        m_manager->LoadMeshes(*m_set);
        m_manager->LoadMeshAttributes(*m_set, "");
        ASSERT_TRUE(Pump([&] { return !m_set->IsAwaitingMeshes(); }));
        EXPECT_EQ(m_manager->GetUploadContextCount(), onWorkers ? 1u : 0u);

        for (int m = 0; m < kMeshes; ++m) {
            SCOPED_TRACE("quad" + std::to_string(m));
            const std::shared_ptr<SurfaceMesh> mesh = m_set->FindMesh("quad" + std::to_string(m));
            ASSERT_NE(mesh, nullptr);
            EXPECT_EQ(mesh->GetVertices(), nullptr) << "the arrays go with the upload";
            // The arrays were just seen to be gone, so what GetVertices and GetIndices16 give
            // after this call can only come from the GPU buffers.
            ASSERT_TRUE(mesh->DownloadFromGpu(false));
            const std::vector<uint32_t> words = wordsOf(m);
            std::vector<uint32_t> readWords(words.size());
            std::memcpy(readWords.data(), mesh->GetVertices(), readWords.size() * 4);
            EXPECT_EQ(readWords, words);
            ASSERT_NE(mesh->GetIndices16(), nullptr);
            // The records were made with the default index size of 2 bytes, so the indices come
            // back as 16-bit values and are widened for the comparison.
            EXPECT_EQ(std::vector<uint32_t>(mesh->GetIndices16(), mesh->GetIndices16() + indices.size()), indices);
        }
    }
}

TEST_F(MeshWorkQueueTest, DestroyingTheManagerWithLoadJobsQueuedRunsNoCompletion)
{
    const std::vector<uint32_t> triangle = {0, 0, 0, 0, 0x3f800000u, 0, 0, 0, 0, 0x3f800000u, 0x3f800000u, 0};
    for (int i = 0; i < 64; ++i)
        m_db.Get().PutRecord(m_db.Key("meshes::m" + std::to_string(i)),
                             LumivoxTest::MakeMeshRecord(4, triangle, {0, 1, 2}));
    // The first pass destroys the manager without waiting for its jobs, the second once they are
    // finished but before a frame has run their completions.
    for (bool finished : {false, true}) {
        SCOPED_TRACE(finished ? "completions left" : "jobs queued");
        m_manager = MakeManager();
        m_set = MakeSet();
        m_manager->LoadMeshes(*m_set);
        m_manager->LoadMeshAttributes(*m_set, "");
        const size_t announced = m_set->GetMeshes().size();
        ASSERT_GT(announced, 0u);
        if (finished) {
            ASSERT_TRUE(m_manager->GetPool().WaitUntilIdle(std::chrono::seconds(30)));
        }
        m_manager.reset();
        EXPECT_TRUE(m_set->CopyMeshOrder().empty());
        // Since Update was not called, a changed count or a mesh in the order could only come from
        // a completion run during the destruction.
        EXPECT_EQ(m_set->GetMeshes().size(), announced);
    }
}

TEST_F(MeshWorkQueueTest, LoadsFinishWithinTheFrameBudgetOldestFirst)
{
    // One worker finishes the jobs in the order they were queued, which is what makes the order
    // check at the end meaningful.
    m_manager->GetPool().Start(1);
    const std::vector<uint32_t> triangle = {0, 0, 0, 0, 0x3f800000u, 0, 0, 0, 0, 0x3f800000u, 0x3f800000u, 0};
    for (int i = 0; i < 5; ++i)
        m_db.Get().PutRecord(m_db.Key("meshes::m" + std::to_string(i)),
                             LumivoxTest::MakeMeshRecord(4, triangle, {0, 1, 2}));
    m_manager->LoadMeshes(*m_set);
    m_manager->LoadMeshAttributes(*m_set, "");
    ASSERT_TRUE(m_manager->GetPool().WaitUntilIdle(std::chrono::seconds(30)));
    EXPECT_EQ(m_manager->GetWaitingLoadCount(), 5u) << "the jobs leave their meshes to the frames";
    EXPECT_TRUE(m_set->CopyMeshOrder().empty());

    // No time at all: still one load per frame.
    m_manager->SetLoadFrameBudget(std::chrono::microseconds(0));
    // With a budget of zero the first frame leaves 1 mesh in the set and 4 waiting, the second 2
    // and 3.
    for (size_t frame = 1; frame <= 2; ++frame) {
        m_manager->Update();
        EXPECT_EQ(m_set->CopyMeshOrder().size(), frame);
        EXPECT_EQ(m_manager->GetWaitingLoadCount(), 5u - frame);
    }
    m_manager->SetLoadFrameBudget(std::chrono::seconds(60));
    // The large budget lets this single frame finish the 3 loads that are left.
    m_manager->Update();
    EXPECT_EQ(m_manager->GetWaitingLoadCount(), 0u);
    EXPECT_FALSE(m_set->IsAwaitingMeshes());
    std::vector<std::string> order;
    for (const auto& mesh : m_set->CopyMeshOrder())
        order.push_back(mesh->GetName());
    EXPECT_EQ(order, m_manager->GetQueuedLoadNames()) << "in the order the jobs were queued (one worker)";
}

TEST_F(MeshWorkQueueTest, CopyingAMaterialReplacesTheTargetsOnlyWhenTheSourceHasOne)
{
    ProjectIO::MeshMaterialRecord material;
    material.width = 2;
    material.texture.bytes = "pixels";
    ProjectIO::MeshMaterialRecord old;
    old.width = 9;
    old.texture.bytes = "old";
    // The case without a source has to come first: "t2" is not removed between the passes, so a
    // copy from an earlier pass would spoil the check that nothing was written.
    for (bool sourceHasMaterial : {false, true}) {
        SCOPED_TRACE(sourceHasMaterial);
        m_db.Get().Delete("meshMaterials::source");
        if (sourceHasMaterial)
            m_db.Get().PutRecord(m_db.Key("meshMaterials::source"), material);
        // Restores the old material of "t1" for each pass, while "t2" starts without one, so the
        // copy is tried both over a record and into an empty place.
        m_db.Get().PutRecord(m_db.Key("meshMaterials::t1"), old);
        m_manager->CopyMaterialRecord("source", {"t1", "t2"});
        std::string t1;
        m_db.Get().GetRaw(m_db.Key("meshMaterials::t1"), t1);
        // Compares the encoded bytes, so the whole record must match: width 9 with "old" when
        // there is no source, width 2 with "pixels" when there is one.
        EXPECT_EQ(t1, ProjectIO::DBAccessor::EncodeValue(sourceHasMaterial ? material : old));
        EXPECT_EQ(Has("meshMaterials::t2"), sourceHasMaterial);
    }
}

} // namespace
