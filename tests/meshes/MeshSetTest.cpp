/*
 * Exercises a mesh set against a real mesh manager and a recording core that keeps what would be
 * shared, so results are checked both in the set and in what it sends out. Names are first
 * announced as awaited, meshes are then added, and a by-name arrival call takes the name off the
 * awaited list. The arrival that empties that list also refreshes opacities and repeats a
 * postponed sharing of transforms. Further tests cover the choice of tags, the count of unsaved
 * meshes, the order of the transform product, storage in a database, announcements from several
 * threads, and distances to the viewer.
 */
#include "meshes/MeshManager.h"
#include "meshes/MeshSet.h"
#include "meshes/SurfaceMesh.h"

#include "MeshTestSupport.h"

#include "projectstore/DBAccessor.h"

#include "support/TempDir.h"

#include <glm/gtc/matrix_transform.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace {

using LumivoxTest::RecordingMeshCore;

class MeshSetTest : public ::testing::Test {
protected:
    // Links core and manager in both directions before a test body runs. The set reaches the
    // manager through the core, so a test can take the manager away by clearing mainManager.
    void SetUp() override
    {
        m_core.mainManager = &m_manager;
        m_manager.SetCore(&m_core);
    }

    // Puts the mesh in the set only. A mesh added this way does not count as unsaved; tests that
    // need an arrival follow up with AddMeshByName under the same name.
    std::shared_ptr<SurfaceMesh> Add(const std::string& name)
    {
        auto mesh = std::make_shared<SurfaceMesh>(name);
        m_set.AddMesh(mesh);
        return mesh;
    }
    // Names in set order with duplicates kept, which a lookup by name cannot show.
    std::vector<std::string> Order() const
    {
        std::vector<std::string> names;
        for (const auto& mesh : m_set.CopyMeshOrder())
            names.push_back(mesh->GetName());
        return names;
    }
    void AddTag(const std::string& name, int32_t grade)
    {
        auto tag = std::make_shared<MeshTag>();
        tag->name = name;
        tag->grade = grade;
        m_manager.SetTag(tag);
    }

    // Declaration order matters: the set is built with the core's address, so the core comes
    // first, and destruction in reverse order removes the set before the core.
    MeshManager m_manager;
    RecordingMeshCore m_core;
    MeshSet m_set{&m_core, false};
};

TEST_F(MeshSetTest, IsolationTakesTheLastUnreviewedTagAndSelectionTheFirst)
{
    AddTag("b", 0);
    AddTag("c", 0);
    AddTag("a", 0);
    AddTag("d", 1); // reviewed: never chosen
    m_set.SetIsolateCurrent(true);
    EXPECT_TRUE(m_set.GetIsolateCurrent());
    ASSERT_NE(m_set.GetCurrentMesh(), nullptr);
    // Tags are ranked by name, not by order of adding: among the grade 0 tags a, b and c the last
    // is "c", although "a" was added after it.
    EXPECT_EQ(m_set.GetCurrentMesh()->name, "c");

    // A fresh set has no current tag, so selection starts at the front with "a" and the second
    // call moves on to "b".
    MeshSet next(&m_core, false);
    ASSERT_TRUE(next.SelectNextMesh());
    EXPECT_EQ(next.GetCurrentMesh()->name, "a");
    ASSERT_TRUE(next.SelectNextMesh());
    EXPECT_EQ(next.GetCurrentMesh()->name, "b");

    // Grading goes to the shared tag record.
    next.SetCurrentMeshGrade(2);
    EXPECT_EQ(m_manager.GetTags().at("b")->grade, 2);

    // The only unreviewed tag is already current: nothing changes.
    m_manager.GetTags().at("a")->grade = 1;
    m_manager.GetTags().at("c")->grade = 1;
    AddTag("e", 0);
    // By now a, c and d have grade 1 and b has grade 2, which leaves "e" as the one tag with grade
    // 0.
    next.SetCurrentMesh(m_manager.GetTags().at("e"));
    EXPECT_FALSE(next.SelectNextMesh());
    EXPECT_EQ(next.GetCurrentMesh()->name, "e");

    // Both use the main project's manager, also for an attached set, and do
    // nothing without one.
    MeshSet attached(&m_core, true);
    EXPECT_TRUE(attached.SelectNextMesh());
    EXPECT_EQ(attached.GetCurrentMesh()->name, "e");
    m_core.mainManager = nullptr;
    MeshSet alone(&m_core, false);
    alone.SetIsolateCurrent(true);
    EXPECT_FALSE(alone.GetIsolateCurrent());
    EXPECT_FALSE(alone.SelectNextMesh());
    EXPECT_EQ(alone.GetCurrentMesh(), nullptr);
    alone.SetCurrentMeshGrade(1); // no current tag: nothing to grade
}

TEST_F(MeshSetTest, AnnouncedMeshesLeaveTheAwaitedListOnArrival)
{
    EXPECT_FALSE(m_set.HasMeshes());
    m_set.AddPendingName("x");
    m_set.AddPendingName("x");
    // The first key carries a storage prefix that must be stripped, so it is listed as "cell"; a
    // key without the prefix is kept as it is.
    m_set.AddPendingBoxes({{"exp::meshBoundingBoxes::cell", {glm::vec3(1.0f), glm::vec3(2.0f)}}, {"plain", {}}});
    m_set.AddPendingBox("late", {glm::vec3(-1.0f), glm::vec3(0.0f)});
    // The awaited list keeps announcement order and does not merge duplicates, hence "x" twice.
    // Names announced without a box appear here but not among the boxes, which is why only three
    // boxes follow.
    EXPECT_EQ(m_set.GetMeshes(), (std::vector<std::string>{"x", "x", "cell", "plain", "late"}));
    EXPECT_TRUE(m_set.HasMeshes());
    const auto boxes = m_set.GetMeshBoundingBoxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes.at("cell").max, glm::vec3(2.0f));
    EXPECT_EQ(boxes.at("late").min, glm::vec3(-1.0f));

    // A name announced twice leaves with its first arrival.
    Add("x");
    // The second argument says whether the mesh is new. With false the unsaved count stays at 0;
    // with true it goes up by one, even for a name nobody announced.
    m_set.AddMeshByName("x", false);
    EXPECT_EQ(m_set.GetMeshes(), (std::vector<std::string>{"cell", "plain", "late"}));
    EXPECT_EQ(m_set.GetPendingCount(), 0u);
    // A new mesh counts as unsaved whether it was awaited or not.
    m_set.AddMeshByName("unannounced", true);
    EXPECT_EQ(m_set.GetPendingCount(), 1u);

    for (const char* name : {"cell", "plain", "late"}) {
        Add(name);
        m_set.AddMeshByName(name, false);
    }
    EXPECT_TRUE(m_set.GetMeshes().empty());
    EXPECT_TRUE(m_set.HasMeshes()) << "the meshes are present";
    EXPECT_EQ(m_set.GetMeshBoundingBoxes().size(), 3u) << "boxes stay after arrival";
    m_set.DecrementPendingCount();
    // The count was 1, so this second call must stop at zero and not wrap round.
    m_set.DecrementPendingCount();
    EXPECT_EQ(m_set.GetPendingCount(), 0u);
}

TEST_F(MeshSetTest, AddedMeshesTakeTheManagersValues)
{
    m_manager.SetGlobalOpacity(0.6f);
    EXPECT_EQ(m_core.sharedOpacities, std::vector<float>{0.6f}) << "the global opacity is shared";
    const auto first = Add("m");
    EXPECT_EQ(first->GetColour(), glm::vec3(0.8f));
    EXPECT_FLOAT_EQ(first->GetOpacity(), 0.6f);
    EXPECT_TRUE(first->GetTagNames().empty());

    // The name maps to the latest mesh of that name; both stay in order.
    const auto second = Add("m");
    EXPECT_EQ(m_set.FindMesh("m"), second);
    EXPECT_EQ(Order(), (std::vector<std::string>{"m", "m"}));

    // The last arrival refreshes every opacity.
    m_set.AddPendingName("n");
    m_manager.SetGlobalOpacity(0.2f);
    // An arrival that was not awaited leaves "n" on the list, so the opacities keep 0.6 although
    // the manager already holds 0.2. Only the arrival of "n" empties the list and applies the new
    // value.
    m_set.AddMeshByName("other", false);
    EXPECT_FLOAT_EQ(first->GetOpacity(), 0.6f) << "still awaiting n";
    m_set.AddMeshByName("n", false);
    EXPECT_FLOAT_EQ(first->GetOpacity(), 0.2f);
    EXPECT_FLOAT_EQ(second->GetOpacity(), 0.2f);

    first->SetIsHighlighted(true);
    second->SetIsHighlighted(true);
    EXPECT_EQ(m_set.GetFirstFlaggedMesh(), first);
}

TEST_F(MeshSetTest, RemoveMeshTakesTheFirstOfItsName)
{
    const auto a1 = Add("a");
    Add("b");
    const auto a2 = Add("a");
    m_set.RemoveMesh("");
    m_set.RemoveMesh("none");
    EXPECT_TRUE(m_core.sharedTransforms.empty());
    m_set.RemoveMesh("a");
    const auto order = m_set.CopyMeshOrder();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0]->GetName(), "b");
    EXPECT_EQ(order[1], a2);
    // The index held a2, the latest "a", yet removing the first "a" erases the name. From then on
    // a2 can be reached through the order but not by name.
    EXPECT_EQ(m_set.FindMesh("a"), nullptr) << "the name leaves the index";
    ASSERT_EQ(m_core.sharedTransforms.size(), 1u);
    // Removal shares an identity matrix under the removed name; the two calls that matched nothing
    // shared none.
    EXPECT_EQ(m_core.sharedTransforms[0], std::make_pair(std::string("a"), glm::mat4(1.0f)));
}

TEST_F(MeshSetTest, RemovePendingMeshesDropsTheUnsavedTail)
{
    m_manager.SetNewMeshColor("new", glm::vec3(10.0f));
    const auto stored = Add("stored");
    m_set.RemovePendingMeshes();
    EXPECT_EQ(Order(), std::vector<std::string>{"stored"}) << "nothing unsaved";
    EXPECT_FALSE(m_manager.GetHasRunningTasks()) << "busy only during the call";
    // The colours chosen for new meshes are cleared even when there is no unsaved mesh to drop.
    EXPECT_TRUE(m_manager.GetNewMeshColors().empty());

    const auto first = Add("new 1");
    const auto second = Add("new 2");
    // Passing true raises the unsaved count and marks the mesh as pending. With a count of 2, the
    // removal takes the last two meshes of the order and leaves "stored".
    m_set.AddMeshByName("new 1", true);
    m_set.AddMeshByName("new 2", true);
    m_set.AddPendingName("awaited");
    ASSERT_TRUE(first->GetPending());
    m_set.RemovePendingMeshes();
    EXPECT_EQ(Order(), std::vector<std::string>{"stored"});
    EXPECT_EQ(m_set.GetPendingCount(), 0u);
    // The test's own pointers keep the removed meshes alive, so their cleared flags can still be
    // read.
    EXPECT_FALSE(first->GetPending());
    EXPECT_FALSE(second->GetPending());
    EXPECT_EQ(m_set.FindMesh("new 1"), nullptr);
    EXPECT_EQ(m_set.GetMeshes(), std::vector<std::string>{"awaited"}) << "announcements are not touched";
    EXPECT_FALSE(m_manager.GetHasRunningTasks());
}

TEST_F(MeshSetTest, TheTransformChain)
{
    // Four matrices that do not commute.
    const glm::mat4 p = glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)), 0.5f, glm::vec3(0, 0, 1));
    const glm::mat4 u = glm::scale(glm::rotate(glm::mat4(1.0f), 0.3f, glm::vec3(1, 0, 0)), glm::vec3(2, 1, 1));
    const glm::mat4 t = glm::translate(glm::rotate(glm::mat4(1.0f), 0.7f, glm::vec3(0, 1, 0)), glm::vec3(0, 5, 0));
    const glm::mat4 b = glm::translate(glm::mat4(1.0f), glm::vec3(-4, -4, -1));
    m_core.placement = p;
    m_set.SetBaseTransform(b);
    m_set.SetTransform(u);
    const auto mesh = Add("moved");
    m_set.SetMeshTransform("moved", t);
    EXPECT_EQ(mesh->GetTransform(), t);

    EXPECT_EQ(m_set.GetTransform(), u);
    EXPECT_EQ(m_set.GetBaseTransform(), b);
    EXPECT_EQ(m_set.GetSetTransform(), u * b);
    EXPECT_EQ(m_set.GetWorldTransform(), p * u * b);
    // The mesh's own matrix sits between the set's user and base transforms. A vertex meets b
    // first, then t, u and p; since the matrices do not commute, a swapped pair would fail here.
    EXPECT_EQ(m_set.GetMeshWorldTransform(mesh), p * u * t * b);
    // The placement is read at the time of the call.
    m_core.placement = glm::mat4(1.0f);
    EXPECT_EQ(m_set.GetMeshWorldTransform(mesh), u * t * b);
}

TEST_F(MeshSetTest, TheUserTransformIsStoredAndReadBack)
{
    LumivoxTest::TempDir dir;
    ProjectIO::DBAccessor db;
    db.SetPath(dir.Path() / "db");
    ASSERT_TRUE(db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate()));
    m_manager.InjectDB(db);
    const glm::mat4 u = glm::translate(glm::mat4(1.0f), glm::vec3(0.5f, 0.0f, 2.0f));
    // The database is already injected, so SetTransform also writes the matrix; no separate save
    // call is made for it before the second set loads it.
    m_set.SetTransform(u);
    m_set.SaveMeshTransform(glm::mat4(3.0f), "own");

    MeshSet reopened(&m_core, false);
    m_manager.LoadMeshes(reopened);
    EXPECT_EQ(reopened.GetTransform(), u);
    std::string key;
    ASSERT_TRUE(db.ExperimentKey("meshTransform::own", key));
    EXPECT_EQ(db.GetMat4(key), glm::mat4(3.0f));
    db.CloseDB();
}

TEST_F(MeshSetTest, SharingSendsEveryMeshAndAgainWhenTheAwaitedArrive)
{
    const auto a = Add("a");
    a->SetTransform(glm::mat4(2.0f));
    m_set.ShareMeshTransforms();
    EXPECT_FALSE(m_set.GetShareWhenLoaded()) << "nothing awaited";
    ASSERT_EQ(m_core.sharedTransforms.size(), 1u);
    EXPECT_EQ(m_core.sharedTransforms[0], std::make_pair(std::string("a"), glm::mat4(2.0f)));

    m_core.sharedTransforms.clear();
    m_set.AddPendingName("b");
    m_set.ShareMeshTransforms();
    EXPECT_TRUE(m_set.GetShareWhenLoaded());
    Add("b");
    m_set.AddMeshByName("b", false);
    EXPECT_FALSE(m_set.GetShareWhenLoaded());
    // The first "a" was sent at once while "b" was still awaited. The arrival of "b" then sends
    // the whole set again, "a" included, and "b" goes out with the identity it started with.
    const std::vector<std::pair<std::string, glm::mat4>> expected{
        {"a", glm::mat4(2.0f)}, {"a", glm::mat4(2.0f)}, {"b", glm::mat4(1.0f)}};
    EXPECT_EQ(m_core.sharedTransforms, expected);
}

TEST_F(MeshSetTest, WorkersAnnounceWhileTheApplicationReads)
{
    constexpr int kWorkers = 4;
    constexpr int kEach = 2000;
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([this, w] {
            for (int i = 0; i < kEach; ++i)
                m_set.AddPendingBox(std::to_string(w) + ":" + std::to_string(i), {});
        });
    size_t seen = 0;
    // Nothing arrives during this test, so the list only grows and the loop ends once all 4 * 2000
    // = 8000 names are visible.
    while (seen < static_cast<size_t>(kWorkers * kEach)) {
        // A copy of a list that grows meanwhile: never torn.
        const std::vector<std::string> names = m_set.GetMeshes();
        for (const std::string& name : names)
            ASSERT_FALSE(name.empty());
        seen = names.size();
    }
    for (std::thread& worker : workers)
        worker.join();
    // Names such as "3:1999" are unique across workers, so no box replaces another and the count
    // is exact. It is read after the joins, when no worker can still be adding.
    EXPECT_EQ(m_set.GetMeshBoundingBoxes().size(), static_cast<size_t>(kWorkers * kEach));
}

TEST_F(MeshSetTest, PlanesRegionAndViewer)
{
    m_set.SetCutPlane(glm::vec4(1.0f), 9);
    m_set.SetCutPlane(glm::vec4(2.0f), 10); // no such slot
    m_set.SetCutPlaneCount(3);
    EXPECT_EQ(m_set.GetCutPlanes()[9], glm::vec4(1.0f));
    EXPECT_EQ(m_set.GetCutPlaneCount(), 3);
    m_set.SetPlaneCount(0);
    // Both setters change the same count, so zero set through SetPlaneCount replaces the 3 set
    // above.
    EXPECT_EQ(m_set.GetCutPlaneCount(), 0);

    const auto mesh = Add("near");
    mesh->SetBoundingBox(glm::vec3(0.0f), glm::vec3(2.0f));
    // The box from 0 to 2 has its centre at (1, 1, 1), 3 away from the viewer, which gives 9
    // squared. Its nearest point is (2, 1, 1), 2 away, which gives 4.
    m_set.Update(nullptr, glm::vec3(4.0f, 1.0f, 1.0f), 0.1f);
    EXPECT_EQ(m_set.GetLastHeadModel(), glm::vec3(4.0f, 1.0f, 1.0f));
    EXPECT_FLOAT_EQ(mesh->GetCenterDistanceSq(), 9.0f);
    EXPECT_FLOAT_EQ(mesh->GetBoxDistanceSq(), 4.0f);
    // Without a GL context there are no programs.
    EXPECT_EQ(m_set.GetMeshProgram(), nullptr);
}

} // namespace
