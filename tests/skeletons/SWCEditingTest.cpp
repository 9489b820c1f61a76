/*
 * Drives the manager's edits on skeletons written to a test database and loaded through InjectDB.
 * Depending on the edit, the tests then check the graph in memory, the component tables and the
 * stored records. Several also compare the tables kept by the edits with freshly rebuilt ones.
 * Cases run in a loop share the fixture's database, so they first clear what an earlier case
 * stored and load a manager of their own.
 */
#include "SkeletonTestSupport.h"

#include <glm/gtc/matrix_transform.hpp>

#include <random>

using namespace SkeletonTest;

namespace {

class SWCEditing : public SkeletonDatabase {
protected:
    // Every vertex's component, and each component's list, must agree and
    // hold each vertex once.
    static void ExpectConsistentComponents(const SWCManager& manager)
    {
        // Counts how often each id is listed over all components, so a vertex left behind in its
        // old list shows up as 2.
        std::map<int64_t, int> seen;
        for (const auto& [component, members] : manager.GetComponents())
            for (int64_t id : members) {
                ++seen[id];
                // at() throws for a listed vertex that has no component, which fails the test as
                // well.
                EXPECT_EQ(manager.GetComponentOfVertex().at(id), component) << id;
            }
        for (const auto& [id, count] : seen)
            EXPECT_EQ(count, 1) << "vertex " << id << " is listed " << count << " times";
    }
};

} // namespace

TEST_F(SWCEditing, InsertedPointsTakeTheNextIdAreVisitedAndAreStoredInVoxelUnits)
{
    ScopedSkeletonSettings settings;
    m_db.PutVec3(ProjectIO::Keys::kVoxelSize, glm::vec3(2, 2, 2));
    SWCManager manager;
    manager.InjectDB(m_db);
    manager.SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(100, 0, 0)));

    glm::vec3 first(104, 6, 8);
    EXPECT_EQ(manager.InsertPoint(first, 2.0f, 3), 0);
    EXPECT_EQ(first, glm::vec3(4, 6, 8)); // written back in skeleton space
    glm::vec3 second(100, 0, 0);
    EXPECT_EQ(manager.InsertPoint(second, 1.0f, 0), 1);

    const SWCP::Graph graph = manager.GetGraph();
    ASSERT_EQ(graph.vertices.size(), 2u);
    EXPECT_TRUE(graph.vertices[0].visited);
    EXPECT_TRUE(graph.vertices[1].visited);
    EXPECT_EQ(manager.GetComponentOfVertex().count(0), 0u); // no component until joined

    auto stored = StoredVertices();
    ASSERT_EQ(stored.count(0), 1u);
    // 104 less the transform's shift of 100 is 4 in skeleton space, and 4 over the voxel size of 2
    // is 2. In the same way z goes from 8 to 4.
    EXPECT_DOUBLE_EQ(stored[0].x, 2.0);
    EXPECT_DOUBLE_EQ(stored[0].z, 4.0);
    // The divisor comes to about 2, so a radius of 2 is stored as about 1.
    EXPECT_FLOAT_EQ(stored[0].radius, 2.0f / (6.0f * 0.33333334f));
    EXPECT_EQ(stored[0].visited, 1);
    EXPECT_EQ(stored[0].type, 3);

    // Moves and type changes are stored the same way.
    glm::vec3 moved(110, 2, 2);
    manager.UpdatePosition(0, moved);
    manager.UpdateType(0, 2);
    // Read again, because the first result is a copy that does not follow later edits.
    stored = StoredVertices();
    // 110 less 100 is 10, and 10 over the voxel size of 2 is 5.
    EXPECT_DOUBLE_EQ(stored[0].x, 5.0);
    EXPECT_EQ(stored[0].type, 2);
    EXPECT_EQ(manager.GetGraph().vertices[0].type, 2);
}

TEST_F(SWCEditing, JoiningComponentsMovesTheSmallerIntoTheLargerAndOnATieTheChildsIntoTheParents)
{
    struct Case {
        int childSize;
        int parentSize;
        bool intoParent;
    };
    // When 3 joins 5, the child's three vertices move into component 2. When 5 joins 3, the
    // parent's three move into component 1. The two equal pairs follow the tie rule.
    const Case cases[] = {{3, 5, true}, {5, 3, false}, {4, 4, true}, {1, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.childSize << " joins " << c.parentSize);
        ScopedSkeletonSettings settings;
        m_db.DeletePrefix(ProjectIO::Keys::kSkeletonVertices);
        m_db.DeletePrefix(ProjectIO::Keys::kSkeletonEdges);
        PutChain(0, c.childSize);          // component 1
        // Starts at 100 so that its ids stay clear of the first chain, which is loaded before it
        // and so has number 1.
        PutChain(100, c.parentSize);       // component 2
        SWCManager manager;
        manager.InjectDB(m_db);
        manager.InsertEdge(0, 100);

        const int64_t kept = c.intoParent ? 2 : 1;
        const int64_t emptied = c.intoParent ? 1 : 2;
        EXPECT_EQ(manager.GetComponents().at(kept).size(), static_cast<size_t>(c.childSize + c.parentSize));
        // at() also requires that the emptied component is still a key of the map.
        EXPECT_TRUE(manager.GetComponents().at(emptied).empty());
        for (int64_t id : {int64_t{0}, int64_t{100}})
            EXPECT_EQ(manager.GetComponentOfVertex().at(id), kept);
        ExpectConsistentComponents(manager);
        // InsertEdge takes the child first, while the stored pairs hold the parent first.
        EXPECT_EQ(StoredEdges().count({100, 0}), 1u);
    }
}

TEST_F(SWCEditing, JoiningTwoNewPointsMakesANewComponentOfParentThenChild)
{
    ScopedSkeletonSettings settings;
    PutChain(0, 2); // component 1
    SWCManager manager;
    manager.InjectDB(m_db);
    glm::vec3 p(0.0f);
    const int64_t a = manager.InsertPoint(p, 1, 0);
    const int64_t b = manager.InsertPoint(p, 1, 0);
    manager.InsertEdge(a, b);
    // The loaded chain has number 1, so the new component is 2. b was passed as the parent and is
    // listed before a.
    EXPECT_EQ(manager.GetComponents().at(2), (std::vector<int64_t>{b, a}));
    // A new point joined to a loaded one goes to its component.
    const int64_t c = manager.InsertPoint(p, 1, 0);
    // c has no component and vertex 1 is in component 1, so c goes to the end of that list.
    manager.InsertEdge(c, 1);
    EXPECT_EQ(manager.GetComponents().at(1), (std::vector<int64_t>{0, 1, c}));
}

TEST_F(SWCEditing, LoopControlRefusesAnEdgeInsideOneComponent)
{
    for (bool loopControl : {true, false}) {
        SCOPED_TRACE(loopControl ? "loop control on" : "loop control off");
        ScopedSkeletonSettings settings(loopControl);
        m_db.DeletePrefix(ProjectIO::Keys::kSkeletonEdges);
        PutChain(0, 3);
        SWCManager manager;
        manager.InjectDB(m_db);
        EXPECT_EQ(manager.GetLoopControl(), loopControl);
        // 2 and 0 are already joined through 1. If the edge is refused, two edges remain and 0
        // keeps one neighbour. If it is accepted, there are three edges and 0 has two neighbours.
        manager.InsertEdge(2, 0);
        EXPECT_EQ(manager.GetGraph().edges.size(), loopControl ? 2u : 3u);
        EXPECT_EQ(manager.GetAdjacency()[0].size(), loopControl ? 1u : 2u);
        EXPECT_EQ(StoredEdges().count({0, 2}), loopControl ? 0u : 1u);
        // Holds for the refused edge too, which must not leave the tables partly changed.
        EXPECT_EQ(SWCManagerTestPeer::Current(manager), SWCManagerTestPeer::Rebuilt(manager));
    }
}

TEST_F(SWCEditing, DeletingSplitsComponentsAndRemovesTheRecords)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int64_t, int64_t>> edges; // parent, child
        int64_t deleted;
        // The components afterwards, as sets of the vertices left.
        std::set<std::set<int64_t>> components;
        // How many keys the component map gains. In the tree with three neighbours, 2 and 3 get
        // new numbers while 4 keeps the old one together with 5, which makes two.
        int newComponents;
    };
    // Edges load in key order, so each vertex's neighbours are listed in
    // the order of the keys of its edges.
    const Case cases[] = {
        {"middle of a chain", {{1, 2}, {2, 3}}, 2, {{1}, {3}}, 1},
        {"leaf", {{1, 2}, {2, 3}}, 3, {{1, 2}}, 0},
        {"three neighbours in a tree", {{1, 2}, {1, 3}, {1, 4}, {4, 5}}, 1, {{2}, {3}, {4, 5}}, 2},
        // 2 and 3 stay joined through 4: the first neighbour's repaint
        // reaches the second, which keeps its place instead of being torn
        // into a component of its own.
        {"neighbours joined by a loop", {{1, 2}, {1, 3}, {1, 5}, {2, 4}, {3, 4}}, 1, {{2, 3, 4}, {5}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedSkeletonSettings settings;
        m_db.DeletePrefix(ProjectIO::Keys::kSkeletonVertices);
        m_db.DeletePrefix(ProjectIO::Keys::kSkeletonEdges);
        // A vertex occurs in several edges, and the set makes sure that it is written once.
        std::set<int64_t> ids;
        for (const auto& [parent, child] : c.edges)
            ids.insert({parent, child});
        for (int64_t id : ids)
            PutVertex(id, 0, 0, 0, 1, 0);
        for (const auto& [parent, child] : c.edges)
            PutEdge(parent, child);
        SWCManager manager;
        manager.InjectDB(m_db);
        // Counts keys, including those of empty lists, so the difference after the deletion is the
        // count of new numbers.
        const int64_t before = static_cast<int64_t>(manager.GetComponents().size());

        manager.DeletePoint(c.deleted);

        std::set<std::set<int64_t>> components;
        // Emptied components stay in the map and are passed over here, since the expected sets
        // name only vertices that are left.
        for (const auto& [component, members] : manager.GetComponents())
            if (!members.empty())
                components.insert(std::set<int64_t>(members.begin(), members.end()));
        EXPECT_EQ(components, c.components);
        EXPECT_EQ(static_cast<int64_t>(manager.GetComponents().size()), before + c.newComponents);
        ExpectConsistentComponents(manager);
        EXPECT_EQ(SWCManagerTestPeer::Current(manager), SWCManagerTestPeer::Rebuilt(manager));
        EXPECT_EQ(StoredVertices().count(c.deleted), 0u);
        for (const auto& [parent, child] : StoredEdges())
            EXPECT_TRUE(parent != c.deleted && child != c.deleted);
        // No record of a removed edge may stay behind, and no edge still in memory may lose its
        // record.
        EXPECT_EQ(StoredEdges().size(), manager.GetGraph().edges.size());
    }
}

TEST_F(SWCEditing, TheFirstListedNeighbourOfADeletedChainVertexGetsTheNewComponent)
{
    ScopedSkeletonSettings settings;
    PutChain(1, 3); // 1-2-3, component 1
    SWCManager manager;
    manager.InjectDB(m_db);
    manager.DeletePoint(2);
    // Vertex 2 lists 1 and then 3 as neighbours. All but the last start a new component, so 1
    // moves to component 2 and 3 stays in component 1.
    EXPECT_EQ(manager.GetComponentOfVertex().at(1), 2);
    EXPECT_EQ(manager.GetComponentOfVertex().at(3), 1);
}

// The tables kept up to date by the edits end as RebuildIndex builds them,
// whatever the edits; also where an edge lost an end before the edits, and
// where the ids are far from 0 (new ones then follow the largest).
TEST_F(SWCEditing, EditedTablesEqualThoseRebuiltFromTheLists)
{
    enum class Start { Empty, DanglingEdge, FarIds };
    for (Start start : {Start::Empty, Start::DanglingEdge, Start::FarIds}) {
        SCOPED_TRACE(start == Start::Empty          ? "every edge whole"
                     : start == Start::DanglingEdge ? "with an edge to no vertex"
                                                    : "ids far from 0");
        ScopedSkeletonSettings settings;
        m_db.DeletePrefix(ProjectIO::Keys::kSkeletonVertices);
        m_db.DeletePrefix(ProjectIO::Keys::kSkeletonEdges);
        if (start == Start::DanglingEdge) {
            PutVertex(0, 0, 0, 0, 1, 0);
            PutEdge(0, 999);
        } else if (start == Start::FarIds) {
            PutVertex(-7, 0, 0, 0, 1, 0);
            // Larger than 32 bits can hold, so an id cut short anywhere on the way would show.
            PutVertex(5000000000, 0, 0, 0, 1, 0);
            PutEdge(-7, 5000000000);
        }
        SWCManager manager;
        manager.InjectDB(m_db);
        std::mt19937 random(7);
        glm::vec3 p(0.0f);
        // The vertices the random edits may pick. Vertex 0 of the dangling case is left out, so
        // that its edge without an end lasts through all the edits.
        std::vector<int64_t> alive;
        if (start == Start::FarIds)
            alive = {-7, 5000000000};
        // 300 insertions stand against 75 deletions, so the skeleton keeps growing while it is
        // being split.
        for (int i = 0; i < 300; ++i) {
            const int64_t id = manager.InsertPoint(p, 1, 0);
            // The new id joins the list only after this, so it is not joined to itself here. With
            // nothing alive yet it stays loose.
            if (!alive.empty())
                manager.InsertEdge(id, alive[random() % alive.size()]);
            alive.push_back(id);
            if (i % 3 == 2) {
                // Now and then an extra edge closes a loop.
                manager.InsertEdge(alive[random() % alive.size()], alive[random() % alive.size()]);
            }
            if (i % 4 == 3) {
                const size_t victim = random() % alive.size();
                manager.DeletePoint(alive[victim]);
                alive.erase(alive.begin() + static_cast<std::ptrdiff_t>(victim));
                // Checked right after each deletion, so a difference is reported within four
                // insertions of the edit that caused it.
                ASSERT_EQ(SWCManagerTestPeer::Current(manager), SWCManagerTestPeer::Rebuilt(manager)) << i;
            }
        }
        ExpectConsistentComponents(manager);
    }
}

TEST_F(SWCEditing, DemoModeEditsMemoryOnly)
{
    PutChain(0, 3);
    // The second argument turns demo mode on, and the first leaves loop control off.
    ScopedSkeletonSettings settings(false, true);
    SWCManager manager;
    manager.InjectDB(m_db);
    glm::vec3 p(5, 5, 5);
    const int64_t id = manager.InsertPoint(p, 1, 0);
    manager.InsertEdge(id, 2);
    manager.UpdatePosition(0, p);
    manager.UpdateType(1, 4);
    manager.DeletePoint(1);
    // Three loaded, one inserted and one deleted.
    EXPECT_EQ(manager.GetGraph().vertices.size(), 3u);

    EXPECT_EQ(StoredVertices().size(), 3u);
    // Would be 5 if the move of vertex 0 had been stored.
    EXPECT_DOUBLE_EQ(StoredVertices()[0].x, 0.0);
    EXPECT_EQ(StoredEdges(), (std::set<std::pair<int64_t, int64_t>>{{0, 1}, {1, 2}}));
    // Loading again replaces the edited skeleton, so vertex 1 is back and the inserted one is
    // gone.
    manager.InjectDB(m_db);
    EXPECT_EQ(Ids(manager.GetGraph().vertices), (std::vector<int64_t>{0, 1, 2}));
}

TEST_F(SWCEditing, IdsThatAreNoVerticesChangeNothing)
{
    ScopedSkeletonSettings settings;
    PutChain(0, 2);
    SWCManager manager;
    manager.InjectDB(m_db);
    // Must exist before the calls below, as their messages are looked up in it at the end.
    LumivoxTest::LogCapture log;
    glm::vec3 p(1, 2, 3);
    // The unknown id is tried as the parent and then as the child, since either end can be
    // missing.
    manager.InsertEdge(0, 42);
    manager.InsertEdge(42, 0);
    manager.DeletePoint(42);
    manager.UpdatePosition(42, p);
    manager.UpdateType(42, 1);
    EXPECT_EQ(manager.GetGraph().vertices.size(), 2u);
    EXPECT_EQ(manager.GetGraph().edges.size(), 1u);
    EXPECT_EQ(StoredVertices().size(), 2u);
    EXPECT_EQ(StoredEdges().size(), 1u);
    EXPECT_TRUE(log.Contains("42"));
}
