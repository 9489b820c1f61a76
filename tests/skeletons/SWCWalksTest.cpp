/*
 * Checks SWCManager on small skeletons: how components are numbered and coloured, how walks visit
 * a graph, which point counts as nearest, and how one direction is rotated onto another. Most
 * tests put vertex and edge records into the fixture's database, load them with InjectDB and
 * compare what the manager reports, so records must be stored before that call. The star is
 * instead built through the manager after loading, and the rotation test needs no database.
 */
#include "SkeletonTestSupport.h"

#include "foundation/Palette.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

using namespace SkeletonTest;

using SWCWalks = SkeletonDatabase;

TEST_F(SWCWalks, ComponentsAreNumberedInTheOrderOfTheVertexList)
{
    // Keys without a number keep their byte order: the list is 5, 3, 9.
    for (auto [key, id] : {std::pair<const char*, int64_t>{"swcVertices::a", 5}, {"swcVertices::b", 3},
                           {"swcVertices::c", 9}})
        m_db.PutRecord(Key(key), ProjectIO::SkeletonVertexRecord{id, 0, 0, 0, 1, 0, 0});
    PutEdge(5, 9);
    SWCManager manager;
    manager.InjectDB(m_db);
    ASSERT_EQ(Ids(manager.GetGraph().vertices), (std::vector<int64_t>{5, 3, 9}));
    // Vertex 9 joins component 1 through its edge to 5, although 3 comes before it in the list; 3
    // then opens component 2.
    EXPECT_EQ(manager.GetComponents().at(1), (std::vector<int64_t>{5, 9}));
    EXPECT_EQ(manager.GetComponents().at(2), (std::vector<int64_t>{3}));
}

// Whatever order the edges came in (and a reload brings them in key order),
// the rows take neighbours in ascending id.
TEST_F(SWCWalks, TheExportWalkOfAStarTakesNeighboursInAscendingId)
{
    ScopedSkeletonSettings settings;
    SWCManager manager;
    manager.InjectDB(m_db);
    glm::vec3 p(0.0f);
    // The points get ids 1 to 5. Point 5 is never given an edge, so the walk from 1 must leave it
    // out of the rows.
    for (int i = 0; i < 5; ++i)
        manager.InsertPoint(p, 1, 0);
    for (int64_t leaf : {4, 2, 3})
        manager.InsertEdge(leaf, 1);
    std::vector<SWCP::Vertex> rows;
    std::vector<int64_t> parents;
    manager.CollectTree(1, rows, parents);
    EXPECT_EQ(Ids(rows), (std::vector<int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(parents, (std::vector<int64_t>{-1, 1, 1, 1}));
}

TEST_F(SWCWalks, WalksStopAtTheExcludedVertexAndCopeWithVeryLongChains)
{
    const int64_t count = 100000;
    PutChain(0, count);
    SWCManager manager;
    manager.InjectDB(m_db);
    const SWCP::Graph graph = manager.GetGraph();

    // The start is marked by the caller, so the 60000 visited entries are vertex 0 plus the 59999
    // the walk adds.
    SWCManager::VisitedSet visited{{0, true}};
    manager.Dfs(graph.vertices[0], visited, 60000);
    EXPECT_EQ(visited.size(), 60000u); // 0 .. 59999
    EXPECT_EQ(visited.count(60000), 0u);

    // The painter moves what it reaches beyond the excluded vertex.
    SWCManager::VisitedSet painted{{60000, true}};
    manager.DfsComponentPainter(graph.vertices[60000], painted, 7, 59999);
    // 60001 to 99999 move, which is 39999 vertices. The start, 60000, is already marked and stays
    // in component 1 with 0 to 59999.
    EXPECT_EQ(manager.GetComponents().at(7).size(), static_cast<size_t>(count - 60001));
    EXPECT_EQ(manager.GetComponentOfVertex().at(count - 1), 7);
    EXPECT_EQ(manager.GetComponents().at(1).size(), 60001u);
}

TEST_F(SWCWalks, ComponentColoursWrapAt255)
{
    PutChain(0, 256, false); // components 1 .. 256
    SWCManager manager;
    manager.InjectDB(m_db);
    ASSERT_EQ(manager.GetComponentOfVertex().at(255), 256);
    // The argument is a vertex id, not a component number: vertex 255 is in component 256, which
    // wraps round to palette entry 1, the entry of vertex 0 in component 1.
    EXPECT_EQ(manager.GetColorByComponent(255), manager.GetColorByComponent(0));
    EXPECT_EQ(manager.GetColorByComponent(0), GetPaletteColorInt(1));
    EXPECT_EQ(manager.GetColorByComponent(1), GetPaletteColorInt(2));
    // No component: entry 0.
    EXPECT_EQ(manager.GetColorByComponent(12345), GetPaletteColorInt(0));
}

TEST_F(SWCWalks, TheNearestPointIsTheFirstOfTheNearestInProjectSpace)
{
    PutVertex(0, 0, 0, 0, 1, 0);
    PutVertex(1, 10, 0, 0, 2, 0);
    PutVertex(2, -10, 0, 0, 3, 0);
    SWCManager manager;
    manager.InjectDB(m_db);
    manager.SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(0, 100, 0)));

    struct Case {
        glm::vec3 query; // project space
        int64_t id;
    };
    // At x = 5 vertices 0 and 1 are both 5 away, and the earlier one in the list wins.
    const Case cases[] = {{{9, 100, 0}, 1}, {{-9, 100, 0}, 2}, {{5, 100, 0}, 0}, {{-5, 100, 0}, 0}, {{0, 90, 0}, 0}};
    for (const Case& c : cases) {
        // GetNearestPoint overwrites its argument with the point in the skeleton's own space,
        // hence the copy.
        glm::vec3 query = c.query;
        const SkeletonPoint nearest = manager.GetNearestPoint(query);
        EXPECT_EQ(nearest.id, c.id) << c.query.x;
        EXPECT_EQ(query, c.query - glm::vec3(0, 100, 0));
        EXPECT_EQ(nearest.position, manager.GetVertex(c.id).position);
    }
    const SkeletonPoint vertex = manager.GetVertex(1);
    EXPECT_EQ(vertex.position, glm::vec3(10, 100, 0));
    EXPECT_FLOAT_EQ(vertex.radius, 2.0f);
    EXPECT_FLOAT_EQ(manager.GetVertex(77).radius, 0.000001f);
    // An unknown id gives the plain origin, without the transform.
    EXPECT_EQ(manager.GetVertex(77).position, glm::vec3(0.0f));

    SWCManager empty;
    empty.SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(0, 100, 0)));
    glm::vec3 query(1, 2, 3);
    const SkeletonPoint none = empty.GetNearestPoint(query);
    EXPECT_EQ(none.id, 0);
    EXPECT_EQ(none.radius, 0.0f);
    // With no vertices the result is the skeleton's origin carried through the transform, unlike
    // the unknown id above.
    EXPECT_EQ(none.position, glm::vec3(0, 100, 0));
}

TEST(SWCRotation, TurnsTheFirstDirectionOntoTheSecond)
{
    // Covers unequal lengths, equal directions and opposite ones, where the cross product vanishes
    // and gives no axis.
    const std::pair<glm::vec3, glm::vec3> cases[] = {
        {{1, 0, 0}, {0, 1, 0}}, {{0, 0, 3}, {0, 2, 2}}, {{1, 1, 1}, {1, 1, 1}},
        {{1, 0, 0}, {-1, 0, 0}}, {{0, 2, 0}, {0, -1, 0}}, {{1, 2, 3}, {-1, -2, -3}},
    };
    for (const auto& [u, v] : cases) {
        const glm::quat q = SWCManager::RotationBetweenVectors(u, v);
        const glm::vec3 turned = q * glm::normalize(u);
        const glm::vec3 target = glm::normalize(v);
        EXPECT_NEAR(glm::length(q), 1.0f, 1e-5f);
        EXPECT_NEAR(turned.x, target.x, 1e-5f) << u.x << u.y << u.z;
        EXPECT_NEAR(turned.y, target.y, 1e-5f);
        EXPECT_NEAR(turned.z, target.z, 1e-5f);
    }
}
