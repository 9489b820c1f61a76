/*
 * Checks how SWCManager turns the stored records of a skeleton into a graph, and what it derives
 * from that graph: adjacency, components, leaves and the walk used for export. The tests put
 * vertex and edge records into the fixture's m_db first, then hand it to a manager with InjectDB
 * and read the result back. Injecting again replaces what was loaded before, so one manager can
 * serve several loads. Order matters throughout, because component numbers and the export walk
 * follow from the order in which records load.
 */
#include "SkeletonTestSupport.h"

#include <glm/vec3.hpp>

using namespace SkeletonTest;

using SWCManagerLoad = SkeletonDatabase;

// Sorted as text the keys would come as 10, 2, 9, because the byte "1" is below "2". The expected
// 2, 9, 10 needs the digits compared as a number.
TEST_F(SWCManagerLoad, VerticesLoadInTheOrderOfTheirIdsNotOfTheirKeys)
{
    PutVertex(2, 0, 0, 0, 1, 0);
    PutVertex(10, 0, 0, 0, 1, 0);
    PutVertex(9, 0, 0, 0, 1, 0);
    EXPECT_EQ(LoadedIds(), (std::vector<int64_t>{2, 9, 10}));
}

// Keys of every shape: the load reads them in pieces of the key space
// (below the digits, one per leading digit, above them), and the pieces
// must come together as one pass in key order would.
TEST_F(SWCManagerLoad, KeysOfEveryShapeLoadByNumberThenByteOrderFirstIdKept)
{
    // Keys that are numbers come first, by value: -3, 0, 5, 007, 7, 12 and the long one. 007 and 7
    // are both 7, so their bytes decide and 007 leads. Keys that are not numbers follow in byte
    // order.
    const std::vector<std::pair<std::string, int64_t>> vertices = {
        {"", 50},    {"-3", 3},  {"007", 7},  {"7", 70},           {"12", 12},       {"9", 9},
        {"5", 9}, // the id again, under a smaller number: this one is kept
        {"x", 100},  {":", 60},  {"99999999999", 11}, {"\xc3\xa9", 101}, {"0", 40},
    };
    // The row number is stored as x, so a loaded vertex shows which record it came from. That is
    // how the two records with the id 9 are told apart below.
    for (size_t row = 0; row < vertices.size(); ++row)
        m_db.PutRecord(Key(std::string(ProjectIO::Keys::kSkeletonVertices) + vertices[row].first),
                       ProjectIO::SkeletonVertexRecord{vertices[row].second, static_cast<double>(row), 0, 0, 1, 0, 0});
    PutEdge(3, 9);
    PutEdge(70, 12);
    PutEdge(100, 101);
    m_db.PutRecord(Key(std::string(ProjectIO::Keys::kSkeletonEdges) + "x"), ProjectIO::SkeletonEdgeRecord{11, 50});

    LumivoxTest::LogCapture log;
    SWCManager manager;
    manager.InjectDB(m_db);
    const SWCP::Graph graph = manager.GetGraph();
    EXPECT_EQ(Ids(graph.vertices), (std::vector<int64_t>{3, 40, 9, 7, 70, 12, 11, 50, 60, 100, 101}));
    EXPECT_DOUBLE_EQ(graph.vertices[2].x, 6.0); // the record under "5"
    EXPECT_TRUE(log.Contains("Skipping a second skeleton vertex with the id 9."));
    std::vector<std::pair<int64_t, int64_t>> edges;
    for (const SWCP::Edge& edge : graph.edges)
        edges.emplace_back(edge.idParent, edge.idChild);
    // Edges, unlike vertices, load in plain byte order of their keys, so "100-101" comes before
    // "3-9".
    EXPECT_EQ(edges, (std::vector<std::pair<int64_t, int64_t>>{{100, 101}, {3, 9}, {70, 12}, {11, 50}}));
    EXPECT_EQ(manager.GetAdjacency().at(50), (std::vector<int64_t>{11}));
}

TEST_F(SWCManagerLoad, PositionsAndRadiiAreScaledByTheVoxelSize)
{
    m_db.PutVec3(ProjectIO::Keys::kVoxelSize, glm::vec3(2, 2, 4));
    PutVertex(0, 10, 10, 10, 1, 3);
    SWCManager manager;
    manager.InjectDB(m_db);
    const SWCP::Graph graph = manager.GetGraph();
    ASSERT_EQ(graph.vertices.size(), 1u);
    EXPECT_DOUBLE_EQ(graph.vertices[0].x, 20.0);
    EXPECT_DOUBLE_EQ(graph.vertices[0].y, 20.0);
    EXPECT_DOUBLE_EQ(graph.vertices[0].z, 40.0);
    // A radius has no axis of its own, so it is scaled by the mean voxel size: (2 + 2 + 4) / 3 =
    // 2.6666667.
    EXPECT_FLOAT_EQ(graph.vertices[0].radius, 2.6666667f);
    EXPECT_EQ(graph.vertices[0].type, 3);
}

TEST_F(SWCManagerLoad, LegacyVerticesAreMigratedToVoxelUnits)
{
    m_db.PutVec3(ProjectIO::Keys::kVoxelSize, glm::vec3(2, 2, 2));
    m_db.PutRecord(Key("vertex::a"), ProjectIO::SkeletonVertexRecord{7, 4, 6, 8, 2, 0, 1});

    EXPECT_EQ(LoadedIds(), (std::vector<int64_t>{7}));
    auto stored = StoredVertices();
    ASSERT_EQ(stored.count(7), 1u);
    EXPECT_DOUBLE_EQ(stored[7].x, 2.0);
    EXPECT_DOUBLE_EQ(stored[7].z, 4.0);
    // The stored radius is divided by the mean of the three voxel sizes, here 2 / 2 = 1, just as x
    // went from 4 to 2.
    EXPECT_FLOAT_EQ(stored[7].radius, 2.0f / (6.0f * 0.33333334f));
    std::string legacy;
    EXPECT_FALSE(m_db.GetRaw(Key("vertex::a"), legacy));
}

TEST_F(SWCManagerLoad, DamagedRecordsAreSkippedAndEdgesWithAMissingEndTakePartInNothing)
{
    LumivoxTest::LogCapture log;
    PutVertex(1, 0, 0, 0, 1, 0);
    PutVertex(2, 1, 0, 0, 1, 0);
    PutEdge(1, 2);
    PutEdge(2, 99); // no vertex 99
    // A vertex record cut short and one edge record too long.
    ASSERT_TRUE(m_db.PutRaw(Key("swcVertices::3"), std::string(20, '\x01')));
    ASSERT_TRUE(m_db.PutRaw(Key("edge::1-3"), std::string(17, '\0')));

    SWCManager manager;
    manager.InjectDB(m_db);
    EXPECT_EQ(manager.GetGraph().vertices.size(), 2u);
    // The edge to 99 stays in the list and only the damaged one is dropped. Code that walks the
    // edges must therefore expect an end without a vertex.
    EXPECT_EQ(manager.GetGraph().edges.size(), 2u);
    auto adjacency = manager.GetAdjacency();
    EXPECT_EQ(adjacency[1], (std::vector<int64_t>{2}));
    EXPECT_EQ(adjacency[2], (std::vector<int64_t>{1}));
    EXPECT_EQ(adjacency.count(99), 0u);
    EXPECT_TRUE(log.Contains("swcVertices::3"));
    EXPECT_TRUE(log.Contains("edge::1-3"));
}

TEST_F(SWCManagerLoad, ComponentsFollowTheFirstVertexOfEachAndSurviveAReload)
{
    PutVertex(5, 0, 0, 0, 1, 0);
    PutVertex(3, 0, 0, 0, 1, 0);
    PutVertex(9, 0, 0, 0, 1, 0);
    PutEdge(5, 9);
    SWCManager manager;
    // The second pass loads the same data into the same manager; component numbers must start at 1
    // again and members must not pile up.
    for (int load = 0; load < 2; ++load) {
        manager.InjectDB(m_db);
        const auto& components = manager.GetComponents();
        ASSERT_EQ(components.size(), 2u);
        EXPECT_EQ(components.at(1), (std::vector<int64_t>{3}));
        EXPECT_EQ(components.at(2), (std::vector<int64_t>{5, 9}));
        EXPECT_EQ(manager.GetComponentOfVertex().at(9), 2);
    }
    // A leaf has exactly one neighbour: 5 has 9, while the lone vertex 3 has none and does not
    // count.
    EXPECT_TRUE(manager.IsLeaf(5));
    EXPECT_FALSE(manager.IsLeaf(3));
}

TEST_F(SWCManagerLoad, TheExportWalkIsPreorderAndCopesWithVeryLongChains)
{
    // Edges load in key order: "edge::1-3", "edge::1-4", "edge::4-2".
    for (int64_t id : {1, 2, 3, 4})
        PutVertex(id, 0, 0, 0, 1, 0);
    PutEdge(1, 4);
    PutEdge(4, 2);
    PutEdge(1, 3);
    SWCManager manager;
    manager.InjectDB(m_db);
    std::vector<SWCP::Vertex> rows;
    std::vector<int64_t> parents;
    manager.CollectTree(1, rows, parents);
    std::vector<int64_t> ids;
    for (const auto& v : rows)
        ids.push_back(v.id);
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 3, 4, 2}));
    // Parents are row numbers counted from 1, not ids, with -1 for the root. Vertex 2 hangs from
    // vertex 4, which is in row 3, hence the 3.
    EXPECT_EQ(parents, (std::vector<int64_t>{-1, 1, 1, 3}));

    // 100,000 vertices in one chain: no recursion to run out of stack.
    ProjectIO::DBAccessor db = m_db;
    // The old records must go first, or edges such as 1-3 would remain and the new skeleton would
    // not be a plain chain.
    db.DeletePrefix("swcVertices::");
    db.DeletePrefix("edge::");
    const int64_t count = 100000;
    for (int64_t id = 0; id < count; ++id) {
        PutVertex(id, 0, 0, 0, 1, 0);
        if (id > 0)
            PutEdge(id - 1, id);
    }
    manager.InjectDB(m_db);
    // The vectors still hold the four rows of the first walk; the size check below holds only if
    // CollectTree starts them afresh.
    manager.CollectTree(0, rows, parents);
    ASSERT_EQ(rows.size(), static_cast<size_t>(count));
    EXPECT_EQ(rows.back().id, count - 1);
    EXPECT_EQ(parents.back(), count - 1);
    EXPECT_EQ(manager.GetComponents().size(), 1u);
}
