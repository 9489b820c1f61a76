/*
 * Feeds skeleton and voltage files to SWCManager and to the project store, then compares what was
 * stored or loaded. SWC imports write to the database and leave the manager's graph as it was, so
 * their results are read with StoredVertices and StoredEdges. The MouseLight import does the
 * reverse: it replaces the graph in memory and leaves the database alone. The failure cases load
 * something valid first, then check that a refused file changes none of it and that the log names
 * the file and the reason.
 */
#include "SkeletonTestSupport.h"

#include "skeletons/SkeletonServices.h"

#include "projectstore/CoordinateFrame.h"
#include "projectstore/ProjectMeta.h"

#include "foundation/FileSystem.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

using namespace SkeletonTest;

namespace {

class SWCImport : public SkeletonDatabase {
protected:
    SWCManager m_manager;
    ProjectIO::CoordinateFrame m_frame; // no change between frames
};

} // namespace

TEST_F(SWCImport, FilesAreOffsetAndReplaceTheStoredSkeleton)
{
    // The arguments are id, x, y, z, radius and type.
    PutVertex(100, 0, 0, 0, 1, 0); // replaced by the import
    PutEdge(100, 101);
    // Mixes what the reader has to accept: a comment, a blank line, tabs, leading spaces and a
    // CRLF line end.
    WriteFile(File("a.swc"), "# a comment\n"
                             "# OFFSET 10 20 30\n"
                             "1 1 0 0 0 2 -1\n"
                             "\n"
                             "2\t3\t1\t2\t3\t1\t1\n"
                             "   3 3 4 5 6 0.5 2\r\n");
    // This file numbers its records from 1 again and ends without a line break. Its records are
    // stored as 4 to 6, after the three of a.swc, and their parent numbers move along with them.
    WriteFile(File("b.swc"), "1 2 1 1 1 1 -1\n2 2 2 2 2 1 1\n3 2 3 3 3 1 2");
    m_manager.InjectDB(m_db);
    ASSERT_TRUE(m_manager.IngestSWCs({File("a.swc"), File("b.swc")}, "brain", m_frame));

    auto vertices = StoredVertices();
    ASSERT_EQ(vertices.size(), 6u);
    EXPECT_EQ(vertices.count(100), 0u);
    // The OFFSET of a.swc moves its own records only.
    EXPECT_DOUBLE_EQ(vertices[1].x, 10.0);
    EXPECT_DOUBLE_EQ(vertices[2].z, 33.0);
    EXPECT_DOUBLE_EQ(vertices[3].y, 25.0);
    EXPECT_FLOAT_EQ(vertices[3].radius, 0.5f);
    EXPECT_EQ(vertices[2].type, 3);
    EXPECT_DOUBLE_EQ(vertices[4].x, 1.0);
    EXPECT_EQ(vertices[6].type, 2);
    EXPECT_EQ(vertices[6].visited, 0);
    // The edge 100-101 is gone along with the old vertex. A record with parent -1 adds no edge, so
    // the two files stay separate trees.
    EXPECT_EQ(StoredEdges(), (std::set<std::pair<int64_t, int64_t>>{{1, 2}, {2, 3}, {4, 5}, {5, 6}}));
    // The import leaves the manager's own skeleton alone until it reloads.
    EXPECT_TRUE(m_manager.GetGraph().vertices.size() == 1);
}

TEST_F(SWCImport, PositionsAreConvertedFromTheCallersFrameIntoVoxels)
{
    // The frame measures physical units from the corner, whereas the database holds voxels from
    // the centre of the volume.
    ProjectIO::CoordinateFrame frame(glm::vec3(2, 2, 4), glm::vec3(100, 100, 50));
    frame.SetOrigin(ProjectIO::CoordinateFrame::kOriginCorner);
    m_db.PutVec3(ProjectIO::Keys::kVoxelSize, glm::vec3(2, 2, 4));
    WriteFile(File("f.swc"), "1 1 0 0 0 4 -1\n");
    m_manager.InjectDB(m_db);
    ASSERT_TRUE(m_manager.IngestSWCs({File("f.swc")}, "brain", frame));
    auto v = StoredVertices().at(1);
    // The corner of a 100 x 100 x 50 voxel volume lies half the extent away from the centre, hence
    // (-50, -50, -25).
    EXPECT_DOUBLE_EQ(v.x, -50.0);
    EXPECT_DOUBLE_EQ(v.y, -50.0);
    EXPECT_DOUBLE_EQ(v.z, -25.0);
    // A radius has no axis, so it is divided by the mean voxel edge: 4 / ((2 + 2 + 4) / 3) = 1.5.
    EXPECT_FLOAT_EQ(v.radius, 4.0f / ((2.0f + 2.0f + 4.0f) * 0.33333334f));
}

TEST_F(SWCImport, BadInputIsReportedAndLosesNothing)
{
    struct Case {
        const char* what;
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"a letter in the type column", "1 1 0 0 0 1 -1\n2 x 0 0 0 1 1\n", "line 2: the type \"x\" is not a number"},
        {"an id given twice", "1 1 0 0 0 1 -1\n1 3 1 0 0 1 -1\n", "line 2: the id 1 is given twice (first on line 1)"},
        {"too few fields", "1 1 0 0 0 1\n", "line 1: a record needs 7 fields"},
        {"a parent beyond 32 bits", "1 1 0 0 0 1 99999999999\n", "the parent \"99999999999\" is out of range"},
        {"a bad radius", "1 1 0 0 0 r -1\n", "the radius \"r\" is not a number"},
        {"an infinite coordinate", "1 1 0 0 0 1 -1\n2 1 0 inf 0 1 1\n", "line 2: the y \"inf\" is out of range"},
        {"a coordinate past 1e30", "1 1 2e30 0 0 1 -1\n", "line 1: the x \"2e30\" is out of range"},
        {"a radius that is no number", "1 1 0 0 0 nan -1\n", "line 1: the radius \"nan\" is out of range"},
        {"a short OFFSET line", "# OFFSET 1 2\n1 1 0 0 0 1 -1\n", "line 1: an OFFSET line needs three numbers"},
    };
    PutVertex(7, 1, 2, 3, 1, 1);
    PutEdge(7, 8);
    m_manager.InjectDB(m_db);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(File("good.swc"), "1 1 0 0 0 1 -1\n");
        // The good file is passed first. An importer that stored each file as it read it would
        // have replaced vertex 7 before it met the error, so all files must be checked before
        // anything is written.
        WriteFile(File("bad.swc"), c.text);
        // A new capture for each case, so that a message from an earlier case cannot satisfy the
        // checks.
        LumivoxTest::LogCapture log;
        EXPECT_FALSE(m_manager.IngestSWCs({File("good.swc"), File("bad.swc")}, "brain", m_frame));
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
        EXPECT_TRUE(log.Contains("bad.swc"));
        EXPECT_EQ(StoredVertices().size(), 1u);
        EXPECT_EQ(StoredVertices().count(7), 1u);
        EXPECT_EQ(StoredEdges().size(), 1u);
    }
    LumivoxTest::LogCapture log;
    EXPECT_FALSE(m_manager.IngestSWCs({File("missing.swc")}, "brain", m_frame));
    EXPECT_TRUE(log.Contains("missing.swc: cannot open the file"));
    EXPECT_EQ(StoredVertices().count(7), 1u);
}

TEST_F(SWCImport, Vaa3DFilesAreMeasuredFromTheCornerOnTheProjectsOwnAxes)
{
    m_db.PutVec3(ProjectIO::Keys::kVoxelSize, glm::vec3(2, 2, 2));
    PutVertex(50, 0, 0, 0, 1, 0);
    WriteFile(File("v.swc"), "#name\n1 2 10 10 10 4 -1\n2 x 12 10 10 4 1\n");
    m_manager.InjectDB(m_db);
    // The second argument is the volume's extent in voxels; this import takes no CoordinateFrame.
    ASSERT_TRUE(m_manager.IngestSWCFromVaa3D(File("v.swc"), glm::vec3(100, 100, 50), "brain"));
    auto vertices = StoredVertices();
    ASSERT_EQ(vertices.size(), 2u);
    // Each coordinate is divided by the voxel size and moved by half the extent: 10 / 2 - 50 = -45
    // in x and y, and 10 / 2 - 25 = -20 in z. The radius becomes 4 / 2 = 2.
    EXPECT_DOUBLE_EQ(vertices[1].x, -45.0);
    EXPECT_DOUBLE_EQ(vertices[1].y, -45.0);
    EXPECT_DOUBLE_EQ(vertices[1].z, -20.0);
    EXPECT_FLOAT_EQ(vertices[1].radius, 2.0f);
    // IngestSWCs refuses a letter in the type column, while this reader stores type 0.
    EXPECT_EQ(vertices[2].type, 0); // read leniently
    EXPECT_EQ(StoredEdges(), (std::set<std::pair<int64_t, int64_t>>{{1, 2}}));

    // A blank line between records stops the import before anything changes.
    WriteFile(File("w.swc"), "1 2 10 10 10 4 -1\n\n2 2 12 10 10 4 1\n");
    LumivoxTest::LogCapture log;
    EXPECT_FALSE(m_manager.IngestSWCFromVaa3D(File("w.swc"), glm::vec3(100, 100, 50), "brain"));
    EXPECT_TRUE(log.Contains("line 2: a record needs 7 fields"));
    // The two vertices are those of v.swc, imported above.
    EXPECT_EQ(StoredVertices().size(), 2u);
}

TEST_F(SWCImport, GraphsAreAddedWithoutDeletingAndTheProofreadingFileGoes)
{
    PutVertex(1, 0, 0, 0, 1, 0);
    m_manager.InjectDB(m_db);
    SWCP::Graph graph;
    // The arguments are id, type, x, y, z and radius, so the type comes second here and not last
    // as in PutVertex.
    graph.vertices.emplace_back(2, 3, 1.0, 2.0, 3.0, 0.5f);
    graph.vertices.emplace_back(3, 3, 4.0, 5.0, 6.0, 0.5f);
    graph.edges.push_back({2, 3});
    ASSERT_TRUE(m_manager.IngestSWCGraph(graph, m_frame));
    ASSERT_TRUE(m_manager.IngestSWCGraph(graph, m_frame)); // same keys, replaced
    // Vertex 1 stays beside the two new ones. The second call writes the same ids again and so
    // adds nothing.
    EXPECT_EQ(StoredVertices().size(), 3u);
    EXPECT_EQ(StoredEdges(), (std::set<std::pair<int64_t, int64_t>>{{2, 3}}));

    // The proofreading visits of the project refer to the skeleton an SWC
    // import replaces.
    const SB::Path visits = m_dir.Path() / "home";
    // The file name starts with the project name that IngestSWCs is given below; that is how the
    // import finds the file to delete.
    const SB::Path visitsFile = SB::FileSystem::GetAbsolutePath("brain_proofread.json", SB::Location::LocalAppData);
    std::filesystem::create_directories(visitsFile.parent_path());
    WriteFile(visitsFile, "{}");
    WriteFile(File("s.swc"), "1 1 0 0 0 1 -1\n");
    ASSERT_TRUE(m_manager.IngestSWCs({File("s.swc")}, "brain", m_frame));
    EXPECT_FALSE(std::filesystem::exists(visitsFile));
    // A prefix test: rfind limited to position 0 returns 0 only if the path starts with the test's
    // own home folder.
    EXPECT_EQ(visitsFile.string().rfind(visits.string(), 0), 0u);
}

TEST_F(SWCImport, AnExportedSkeletonImportsBackUnchanged)
{
    m_db.PutVec3(ProjectIO::Keys::kVoxelSize, glm::vec3(0.5f, 0.5f, 2.0f));
    PutVertex(0, 1, 2, 3, 1, 1);
    PutVertex(1, 2, 2, 3, 0.5f, 3);
    PutVertex(2, 3, 1, 3, 0.5f, 3);
    PutVertex(3, 2, 4, 3, 0.25f, 2);
    PutEdge(0, 1);
    PutEdge(1, 2);
    PutEdge(1, 3);
    // With corner origin and physical units both directions have to convert. Vertex 0 has x = 1
    // and is written as (1 + 32) * 0.5 = 16.5; the import turns that back into 16.5 / 0.5 - 32 =
    // 1.
    ProjectIO::CoordinateFrame frame(glm::vec3(0.5f, 0.5f, 2.0f), glm::vec3(64, 64, 16));
    frame.SetOrigin(ProjectIO::CoordinateFrame::kOriginCorner);
    m_manager.InjectDB(m_db);
    // Read before the import, which replaces these vertices in the same database.
    const auto before = StoredVertices();
    ASSERT_TRUE(m_manager.DumpSWC(File("out.swc"), frame, "brain"));
    ASSERT_TRUE(m_manager.IngestSWCs({File("out00000.swc")}, "brain", frame));

    // Rows are numbered from 1 in walk order: 0 -> 1, 1 -> 2, 2 -> 3, 3 -> 4.
    const auto after = StoredVertices();
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [id, v] : before) {
        SCOPED_TRACE(id);
        // The rows start at 1 and the stored ids at 0, so each vertex comes back one id higher.
        // The small tolerances allow for rounding in the two conversions and in the text.
        const auto& w = after.at(id + 1);
        EXPECT_NEAR(w.x, v.x, 1e-5);
        EXPECT_NEAR(w.y, v.y, 1e-5);
        EXPECT_NEAR(w.z, v.z, 1e-5);
        EXPECT_NEAR(w.radius, v.radius, 1e-6);
        EXPECT_EQ(w.type, v.type);
    }
    EXPECT_EQ(StoredEdges(), (std::set<std::pair<int64_t, int64_t>>{{1, 2}, {2, 3}, {2, 4}}));
}

namespace {

// Vertex ids and (parent, child) edges of a graph.
std::set<std::pair<int64_t, int64_t>> EdgeSet(const SWCP::Graph& graph)
{
    // A set makes the comparison independent of the order of the edge list.
    std::set<std::pair<int64_t, int64_t>> edges;
    for (const SWCP::Edge& edge : graph.edges)
        edges.emplace(edge.idParent, edge.idChild);
    return edges;
}

// One MouseLight sample.
std::string Sample(int number, int type, double x, int parent)
{
    // y and z are the same for each sample, so x alone tells the samples of a test apart.
    return "{\"sampleNumber\": " + std::to_string(number) + ", \"structureIdentifier\": " + std::to_string(type) +
           ", \"x\": " + std::to_string(x) + ", \"y\": 4001.5, \"z\": 6800, \"radius\": 1, \"parentNumber\": " +
           std::to_string(parent) + "}";
}

} // namespace

TEST_F(SWCImport, MouseLightNeuronsReplaceTheSkeletonInMemoryWithRunningIds)
{
    PutChain(100, 3);
    m_manager.InjectDB(m_db);
    // Members are taken in name order whatever their order in the file; the
    // offset after a list is the count of samples so far in the whole file.
    WriteFile(File("n.json"), "// exported neurons\n"
                              "{\"neurons\": [\n"
                              " {\"idString\": \"AA0001\",\n"
                              "  \"soma\": {\"x\": 5910, \"y\": 4020, \"z\": 6830},\n"
                              "  \"dendrite\": [" +
                                  Sample(1, 3, 5900, -1) + ", " + Sample(2, 3, 5901, 1) +
                                  "],\n"
                                  "  \"axon\": [" +
                                  Sample(1, 2, 5900, -1) + ", " + Sample(2, 2, 5902, 1) + ", " +
                                  Sample(3, 2, 5903, 2) +
                                  "]},\n"
                                  " {\"axon\": [" +
                                  Sample(1, 2, 6000, -1) + "], \"soma\": {\"x\": 0, \"y\": 0, \"z\": 0}}\n"
                                  "]}\n");
    ASSERT_TRUE(m_manager.ImportDragAndDroppedMouseLightJSON(File("n.json").string()));

    const SWCP::Graph graph = m_manager.GetGraph();
    // Axon 1-3, dendrite 1-2 + 3, soma 3 + 5; then axon 1 + 9, soma 9 + 7.
    EXPECT_EQ(Ids(graph.vertices), (std::vector<int64_t>{1, 2, 3, 4, 5, 8, 10, 16}));
    EXPECT_EQ(EdgeSet(graph), (std::set<std::pair<int64_t, int64_t>>{{1, 2}, {2, 3}, {4, 5}}));
    // Positions are moved by (-5900, -4000, -6800), so the soma at (5910, 4020, 6830) lands on
    // (10, 20, 30). The radius depends on the type: the samples carry 1 in the file, yet an axon
    // gets 10 and a dendrite 14.
    const struct {
        size_t index;
        int32_t type;
        float radius;
        glm::vec3 position;
    } expected[] = {
        {1, 2, 10.0f, {2, 1.5f, 0}},   {4, 3, 14.0f, {1, 1.5f, 0}},
        {5, 1, 22.0f, {10, 20, 30}},   {7, 1, 22.0f, {-5900, -4000, -6800}},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.index);
        const SWCP::Vertex& v = graph.vertices[e.index];
        EXPECT_EQ(v.type, e.type);
        EXPECT_FLOAT_EQ(v.radius, e.radius);
        EXPECT_EQ(glm::vec3(v.x, v.y, v.z), e.position);
        EXPECT_FALSE(v.visited);
    }
    // The tables follow the new lists; the database keeps the old skeleton.
    EXPECT_EQ(m_manager.GetAdjacency().at(2), (std::vector<int64_t>{1, 3}));
    // The axon and the dendrite of the first neuron, its soma, and the axon and soma of the
    // second: no edge joins these five.
    EXPECT_EQ(m_manager.GetComponents().size(), 5u);
    EXPECT_EQ(m_manager.GetComponentOfVertex().at(5), m_manager.GetComponentOfVertex().at(4));
    EXPECT_FLOAT_EQ(m_manager.GetVertex(8).radius, 22.0f);
    EXPECT_EQ(StoredVertices().size(), 3u);
    EXPECT_EQ(StoredVertices().count(100), 1u);
}

TEST_F(SWCImport, MouseLightNeuronsRestartProofreading)
{
    PutChain(100, 3);
    // A manager of its own, built with true, in place of the fixture's m_manager. The import has
    // to rebuild its contracted nodes and visit history.
    SWCManager manager(true);
    manager.InjectDB(m_db);
    ASSERT_EQ(manager.GetContractedNodes().count(100), 1u);
    // Leaves a visit of the old skeleton in the history, which must be gone after the import.
    manager.SetVisited(102);
    ASSERT_EQ(manager.GetVisitHistory(), (std::vector<int64_t>{102}));
    WriteFile(File("n.json"), "{\"neurons\": [{\"axon\": [" + Sample(1, 2, 0, -1) + ", " + Sample(2, 2, 1, 1) + ", " +
                                  Sample(3, 2, 2, 2) + "]}]}");
    ASSERT_TRUE(manager.ImportDragAndDroppedMouseLightJSON(File("n.json").string()));
    const auto nodes = manager.GetContractedNodes();
    // Only the two ends of the chain are nodes; vertex 2 between them is left out. The start at 1
    // counts as visited already, which makes its neighbour 3 ready.
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_TRUE(nodes.at(1).isVisited);
    EXPECT_TRUE(nodes.at(3).isReady);
    EXPECT_TRUE(manager.GetVisitHistory().empty());
}

// A file that fails, or holds no sample, leaves the skeleton on show as it
// was: a wrong file never erases.
TEST_F(SWCImport, MouseLightFilesThatCannotBeReadLeaveTheSkeletonAsItWas)
{
    // In the last case the axon holds one sample, so the dendrite ids are raised by 1. Raising
    // 9223372036854775807 would overflow, and the file must be refused instead of wrapping the id.
    const struct {
        const char* what;
        std::string text; // empty: no file at all
        const char* message;
    } cases[] = {
        {"a missing file", "", "cannot open the file"},
        {"text that is not JSON", "{\"neurons\": [", "not JSON"},
        {"a document that is no object", "[1, 2]", "not a JSON object"},
        {"neurons that are no list", "{\"neurons\": 3}", "\"neurons\" is not a list"},
        {"a sample without x", "{\"neurons\": [{\"axon\": [{\"sampleNumber\": 1, \"structureIdentifier\": 2, "
                               "\"y\": 1, \"z\": 1, \"parentNumber\": -1}]}]}",
         "neuron 0: \"axon\" sample 0 needs a whole sampleNumber"},
        {"a sample number in quotes", "{\"neurons\": [{\"dendrite\": [{\"sampleNumber\": \"1\", "
                                      "\"structureIdentifier\": 2, \"x\": 1, \"y\": 1, \"z\": 1, "
                                      "\"parentNumber\": -1}]}]}",
         "\"dendrite\" sample 0 needs"},
        {"a coordinate beyond float", "{\"neurons\": [{\"soma\": {\"x\": 1e300, \"y\": 0, \"z\": 0}}]}",
         "\"soma\" needs x, y and z"},
        {"an id beyond 64 bits", "{\"neurons\": [{\"axon\": [" + Sample(1, 2, 0, -1) +
                                     "], \"dendrite\": [{\"sampleNumber\": 9223372036854775807, "
                                     "\"structureIdentifier\": 3, \"x\": 1, \"y\": 1, \"z\": 1, "
                                     "\"parentNumber\": -1}]}]}",
         "\"dendrite\" sample 0 has an id beyond the 64-bit range"},
    };
    PutChain(0, 2);
    m_manager.InjectDB(m_db);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(m_manager.GetGraph().vertices.size(), 2u);
        // The case without text uses a name that is never written, so the file really does not
        // exist.
        const SB::Path path = File(std::string("bad") + (c.text.empty() ? "-missing" : "") + ".json");
        if (!c.text.empty())
            WriteFile(path, c.text);
        LumivoxTest::LogCapture log;
        EXPECT_FALSE(m_manager.ImportDragAndDroppedMouseLightJSON(path.string()));
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
        EXPECT_TRUE(log.Contains(path.filename().string()));
        // The lists, the tables derived from them and the database are checked separately, as an
        // import that stopped halfway could leave them out of step.
        EXPECT_EQ(Ids(m_manager.GetGraph().vertices), (std::vector<int64_t>{0, 1}));
        EXPECT_EQ(m_manager.GetGraph().edges.size(), 1u);
        EXPECT_EQ(m_manager.GetAdjacency().at(0), std::vector<int64_t>{1});
        EXPECT_EQ(m_manager.GetComponents().size(), 1u);
        EXPECT_EQ(StoredVertices().size(), 2u);
    }

    // A file without neurons holds nothing to show: refused the same way.
    WriteFile(File("none.json"), "{\"comment\": \"nothing here\"}");
    LumivoxTest::LogCapture log;
    EXPECT_FALSE(m_manager.ImportDragAndDroppedMouseLightJSON(File("none.json").string()));
    EXPECT_TRUE(log.Contains("none.json: it holds no MouseLight samples")) << log.Text();
    EXPECT_EQ(m_manager.GetGraph().vertices.size(), 2u);
}

namespace {

class VoltageImport : public SWCImport {
protected:
    void TearDown() override
    {
        // The setting is static and outlives the fixture, so it is put back for the tests that run
        // later.
        ConfigManager::SetStringVariable("voltageFolder", "");
        SWCImport::TearDown();
    }
    // The default folder, "voltages" in the documents folder, made afresh.
    SB::Path DefaultFolder() const
    {
        const SB::Path folder = SB::FileSystem::GetAbsolutePath("voltages", SB::Location::Documents);
        // Files of an earlier call have to go, because each file in the folder is read as a
        // vertex.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        return folder;
    }
    using Steps = std::vector<std::map<int64_t, float>>;
};

} // namespace

TEST_F(VoltageImport, EachFileIsOneVertexAndEachLineOneTimeStep)
{
    EXPECT_FALSE(m_manager.IsVoltageDataLoaded());
    const SB::Path folder = DefaultFolder();
    EXPECT_EQ(folder.string().rfind((m_dir.Path() / "home").string(), 0), 0u);
    // The file name without its extension is the vertex id, and line n holds the value at step n.
    // The import turns this around into one map from vertex to value per step. It needs no
    // skeleton: InjectDB is not called here.
    WriteFile(folder / "12.txt", "0.5\n-1.25\n3\n");
    WriteFile(folder / "7.txt", "2\r\n0\r\n-4"); // no final line end
    ASSERT_TRUE(m_manager.ImportVoltageData());
    EXPECT_TRUE(m_manager.IsVoltageDataLoaded());
    EXPECT_EQ(m_manager.GetVoltageSteps(), (Steps{{{7, 2.0f}, {12, 0.5f}}, {{7, 0.0f}, {12, -1.25f}},
                                                  {{7, -4.0f}, {12, 3.0f}}}));
    // The range spans all vertices and steps: the minimum is the last value of vertex 7, the
    // maximum the last of vertex 12.
    EXPECT_EQ(m_manager.GetVoltageRange(), std::make_pair(-4.0f, 3.0f));

    // Longer series add time steps; a later read replaces the whole set.
    const SB::Path other = m_dir.Path() / "other voltages";
    std::filesystem::create_directories(other);
    // The extension is not fixed to .txt; only the stem has to be a number.
    WriteFile(other / "3.dat", "1\n2\n3\n4\n");
    ConfigManager::SetStringVariable("voltageFolder", other.string());
    ASSERT_TRUE(m_manager.ImportVoltageData());
    EXPECT_EQ(m_manager.GetVoltageSteps(), (Steps{{{3, 1.0f}}, {{3, 2.0f}}, {{3, 3.0f}}, {{3, 4.0f}}}));
    EXPECT_EQ(m_manager.GetVoltageRange(), std::make_pair(1.0f, 4.0f));
}

TEST_F(VoltageImport, AMissingFolderOrAValueThatIsNoNumberKeepsTheLoadedSeries)
{
    const SB::Path folder = DefaultFolder();
    WriteFile(folder / "1.txt", "5\n6\n");
    ASSERT_TRUE(m_manager.ImportVoltageData());
    // A copy, so the comparisons below do not follow a change in the manager.
    const Steps loaded = m_manager.GetVoltageSteps();

    const struct {
        const char* what;
        const char* name;
        const char* text;
        const char* message;
    } cases[] = {
        {"a name without a number", "v2.txt", "1\n", "v2.txt: the file name \"v2\" is not a number"},
        {"a letter in a line", "2.txt", "1\nx\n", "2.txt, line 2: the value \"x\" is not a number"},
        {"an empty line", "2.txt", "1\n\n3\n", "2.txt, line 2: the value \"\" is not a number"},
        {"an id beyond 32 bits", "4294967296.txt", "1\n", "is out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the bad file of the previous case, which would otherwise fail this one too.
        DefaultFolder();
        // A valid file with a new value: if a refused import kept part of what it read, vertex 1
        // would show 9 and not 5.
        WriteFile(folder / "1.txt", "9\n");
        WriteFile(folder / c.name, c.text);
        LumivoxTest::LogCapture log;
        EXPECT_FALSE(m_manager.ImportVoltageData());
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
        EXPECT_EQ(m_manager.GetVoltageSteps(), loaded);
        EXPECT_EQ(m_manager.GetVoltageRange(), std::make_pair(5.0f, 6.0f));
    }

    ConfigManager::SetStringVariable("voltageFolder", (m_dir.Path() / "nowhere").string());
    LumivoxTest::LogCapture log;
    EXPECT_FALSE(m_manager.ImportVoltageData());
    EXPECT_TRUE(log.Contains("nowhere cannot be read")) << log.Text();
    EXPECT_EQ(m_manager.GetVoltageSteps(), loaded);
    EXPECT_TRUE(m_manager.IsVoltageDataLoaded());
}

namespace {

// The project store over a database of its own, with the skeleton services
// registered as the application registers them.
class ProjectSkeletonFiles : public SkeletonDatabase {
protected:
    using Meta = SpecimenProjectMeta;

    void SetUp() override
    {
        // The base class goes first, and the store's own database has to be open before the
        // directory, the frame and the voxel size are written. This database is separate from the
        // fixture's m_db.
        SkeletonDatabase::SetUp();
        Skeletons::RegisterServices();
        ASSERT_TRUE(m_meta.Db().InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate()));
        m_meta.Db().CreateDirectory("B");
        ProjectIO::CoordinateFrame frame(glm::vec3(2, 2, 4), glm::vec3(100, 100, 50));
        frame.SetOrigin(ProjectIO::CoordinateFrame::kOriginCorner);
        m_meta.SetCoordinateFrame(frame);
        m_meta.Db().SetCurrentExperiment("B");
        m_meta.Db().PutVec3(ProjectIO::Keys::kVoxelSize, glm::vec3(2, 2, 4));
    }
    void TearDown() override
    {
        // The store lies inside m_dir, so its database is closed before the base class cleans up.
        m_meta.Db().CloseDB();
        SkeletonDatabase::TearDown();
    }
    // The skeleton of experiment B as a manager loads it.
    SWCP::Graph Loaded()
    {
        m_meta.Db().SetCurrentExperiment("B");
        // A new manager for each call reads what the database holds now, not a graph loaded
        // earlier.
        SWCManager manager;
        manager.InjectDB(m_meta.Db());
        return manager.GetGraph();
    }

    // m_dir belongs to the base class and is therefore constructed before this member uses its
    // path.
    Meta m_meta{m_dir.Path() / "project"};
};

// A file in the NeuroMorpho layout: header comments, then one record of
// seven fields per line with every parent before its children.
const char kNeuroMorphoFile[] = "# ORIGINAL_SOURCE tracer\n"
                                "# CREATURE rat\n"
                                "# SCALE 1.0 1.0 1.0\n"
                                "#\n"
                                "1 1 10.0 12.5 3.0 5.0 -1\n"
                                "2 3 10.0 7.5 3.0 1.5 1\n"
                                "3 3 7.25 2.5 4.0 1.2 2\n"
                                "4 3 12.5 2.5 2.0 1.2 2\n"
                                "5 2 10.0 17.5 3.0 0.8 1\n"
                                "6 2 11.0 25.0 3.5 0.6 5\n";

} // namespace

TEST_F(ProjectSkeletonFiles, AStandardFileImportedAndExportedReadsBackTheSame)
{
    WriteFile(File("cell.swc"), kNeuroMorphoFile);
    ASSERT_TRUE(m_meta.ImportSkeletonSWC("B", {File("cell.swc").string()}));
    EXPECT_EQ(Loaded().vertices.size(), 6u);
    ASSERT_TRUE(m_meta.ExportSkeletonSWC("B", File("out.swc").string()));
    EXPECT_FALSE(std::filesystem::exists(File("out00001.swc")));

    // The preorder walk numbers this tree as the file did.
    std::istringstream in(kNeuroMorphoFile), out(ReadFile(File("out00000.swc")));
    std::vector<std::vector<double>> written, read;
    // Both texts go through the same parser, which skips comments and blank lines, so the
    // differing headers play no part.
    for (auto [stream, rows] : {std::pair{&in, &written}, std::pair{&out, &read}}) {
        std::string line;
        while (std::getline(*stream, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream fields(line);
            std::vector<double> row(7);
            for (double& field : row)
                fields >> field;
            rows->push_back(row);
        }
    }
    // Rows are compared by index, so the counts must agree first. The order agrees as well: the
    // walk finishes the branch 2, 3, 4 before it turns to 5 and 6, as the file does.
    ASSERT_EQ(read.size(), written.size());
    // The tolerance is 1e-5 for values up to 1 and grows with larger ones. Positions and radii
    // pass through voxel units and back, so they need not return exactly.
    for (size_t r = 0; r < read.size(); ++r)
        for (size_t f = 0; f < 7; ++f)
            EXPECT_NEAR(read[r][f], written[r][f], 1e-5 * std::max(1.0, std::abs(written[r][f])))
                << "row " << r + 1 << ", field " << f + 1;
}

TEST_F(ProjectSkeletonFiles, ALetterInTheTypeColumnIsRefusedAndTheSkeletonStays)
{
    WriteFile(File("cell.swc"), kNeuroMorphoFile);
    ASSERT_TRUE(m_meta.ImportSkeletonSWC("B", {File("cell.swc").string()}));
    const SWCP::Graph before = Loaded();

    WriteFile(File("bad.swc"), "# one comment line\n"
                               "1 1 0 0 0 1 -1\n"
                               "2 3 1 0 0 1 1\n"
                               "3 3 2 0 0 1 2\n"
                               "4 d 3 0 0 1 3\n");
    LumivoxTest::LogCapture log;
    // Starts as true, so an import that throws without returning a value also fails the check for
    // false.
    bool imported = true;
    EXPECT_NO_THROW(imported = m_meta.ImportSkeletonSWC("B", {File("bad.swc").string()}));
    EXPECT_FALSE(imported);
    EXPECT_TRUE(log.Contains("bad.swc, line 5: the type \"d\" is not a number")) << log.Text();
    const SWCP::Graph after = Loaded();
    EXPECT_EQ(Ids(after.vertices), Ids(before.vertices));
    ASSERT_EQ(after.edges.size(), before.edges.size());
    for (size_t i = 0; i < after.vertices.size(); ++i)
        EXPECT_EQ(after.vertices[i].x, before.vertices[i].x);
}
