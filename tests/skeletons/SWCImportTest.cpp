#include "SkeletonTestSupport.h"

#include "projectstore/CoordinateFrame.h"

#include "foundation/FileSystem.h"

#include <filesystem>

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
    PutVertex(100, 0, 0, 0, 1, 0); // replaced by the import
    PutEdge(100, 101);
    WriteFile(File("a.swc"), "# a comment\n"
                             "# OFFSET 10 20 30\n"
                             "1 1 0 0 0 2 -1\n"
                             "\n"
                             "2\t3\t1\t2\t3\t1\t1\n"
                             "   3 3 4 5 6 0.5 2\r\n");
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
    EXPECT_EQ(StoredEdges(), (std::set<std::pair<int64_t, int64_t>>{{1, 2}, {2, 3}, {4, 5}, {5, 6}}));
    // The import leaves the manager's own skeleton alone until it reloads.
    EXPECT_TRUE(m_manager.GetGraph().vertices.size() == 1);
}

TEST_F(SWCImport, PositionsAreConvertedFromTheCallersFrameIntoVoxels)
{
    ProjectIO::CoordinateFrame frame(glm::vec3(2, 2, 4), glm::vec3(100, 100, 50));
    frame.SetOrigin(ProjectIO::CoordinateFrame::kOriginCorner);
    WriteFile(File("f.swc"), "1 1 0 0 0 4 -1\n");
    m_manager.InjectDB(m_db);
    ASSERT_TRUE(m_manager.IngestSWCs({File("f.swc")}, "brain", frame));
    auto v = StoredVertices().at(1);
    EXPECT_DOUBLE_EQ(v.x, -50.0);
    EXPECT_DOUBLE_EQ(v.y, -50.0);
    EXPECT_DOUBLE_EQ(v.z, -25.0);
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
        {"a comment after the first record", "1 1 0 0 0 1 -1\n# a late comment with seven words\n", "line 2: the type \"a\""},
        {"too few fields", "1 1 0 0 0 1\n", "line 1: a record needs 7 fields"},
        {"a parent beyond 32 bits", "1 1 0 0 0 1 99999999999\n", "the parent \"99999999999\" is out of range"},
        {"a bad radius", "1 1 0 0 0 r -1\n", "the radius \"r\" is not a number"},
        {"a short OFFSET line", "# OFFSET 1 2\n1 1 0 0 0 1 -1\n", "line 1: an OFFSET line needs three numbers"},
    };
    PutVertex(7, 1, 2, 3, 1, 1);
    PutEdge(7, 8);
    m_manager.InjectDB(m_db);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(File("good.swc"), "1 1 0 0 0 1 -1\n");
        WriteFile(File("bad.swc"), c.text);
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

TEST_F(SWCImport, Vaa3DFilesAreMeasuredFromTheCornerWithYReversed)
{
    m_db.PutVec3(ProjectIO::Keys::kVoxelSize, glm::vec3(2, 2, 2));
    PutVertex(50, 0, 0, 0, 1, 0);
    WriteFile(File("v.swc"), "#name\n1 2 10 10 10 4 -1\n2 x 12 10 10 4 1\n");
    m_manager.InjectDB(m_db);
    ASSERT_TRUE(m_manager.IngestSWCFromVaa3D(File("v.swc"), glm::vec3(100, 100, 50), "brain"));
    auto vertices = StoredVertices();
    ASSERT_EQ(vertices.size(), 2u);
    EXPECT_DOUBLE_EQ(vertices[1].x, -45.0);
    EXPECT_DOUBLE_EQ(vertices[1].y, 45.0);
    EXPECT_DOUBLE_EQ(vertices[1].z, -20.0);
    EXPECT_FLOAT_EQ(vertices[1].radius, 2.0f);
    EXPECT_EQ(vertices[2].type, 0); // read leniently
    EXPECT_EQ(StoredEdges(), (std::set<std::pair<int64_t, int64_t>>{{1, 2}}));

    // A blank line between records stops the import before anything changes.
    WriteFile(File("w.swc"), "1 2 10 10 10 4 -1\n\n2 2 12 10 10 4 1\n");
    LumivoxTest::LogCapture log;
    EXPECT_FALSE(m_manager.IngestSWCFromVaa3D(File("w.swc"), glm::vec3(100, 100, 50), "brain"));
    EXPECT_TRUE(log.Contains("line 2: a record needs 7 fields"));
    EXPECT_EQ(StoredVertices().size(), 2u);
}

TEST_F(SWCImport, GraphsAreAddedWithoutDeletingAndTheProofreadingFileGoes)
{
    PutVertex(1, 0, 0, 0, 1, 0);
    m_manager.InjectDB(m_db);
    SWCP::Graph graph;
    graph.vertices.emplace_back(2, 3, 1.0, 2.0, 3.0, 0.5f);
    graph.vertices.emplace_back(3, 3, 4.0, 5.0, 6.0, 0.5f);
    graph.edges.push_back({2, 3});
    ASSERT_TRUE(m_manager.IngestSWCGraph(graph, m_frame));
    ASSERT_TRUE(m_manager.IngestSWCGraph(graph, m_frame)); // same keys, replaced
    EXPECT_EQ(StoredVertices().size(), 3u);
    EXPECT_EQ(StoredEdges(), (std::set<std::pair<int64_t, int64_t>>{{2, 3}}));

    // The proofreading visits of the project refer to the skeleton an SWC
    // import replaces.
    const SB::Path visits = m_dir.Path() / "home";
    const SB::Path visitsFile = SB::FileSystem::GetAbsolutePath("brain_proofread.json", SB::Location::LocalAppData);
    std::filesystem::create_directories(visitsFile.parent_path());
    WriteFile(visitsFile, "{}");
    WriteFile(File("s.swc"), "1 1 0 0 0 1 -1\n");
    ASSERT_TRUE(m_manager.IngestSWCs({File("s.swc")}, "brain", m_frame));
    EXPECT_FALSE(std::filesystem::exists(visitsFile));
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
    ProjectIO::CoordinateFrame frame(glm::vec3(0.5f, 0.5f, 2.0f), glm::vec3(64, 64, 16));
    frame.SetOrigin(ProjectIO::CoordinateFrame::kOriginCorner);
    m_manager.InjectDB(m_db);
    const auto before = StoredVertices();
    ASSERT_TRUE(m_manager.DumpSWC(File("out.swc"), frame, "brain"));
    ASSERT_TRUE(m_manager.IngestSWCs({File("out00000.swc")}, "brain", frame));

    // Rows are numbered from 1 in walk order: 0 -> 1, 1 -> 2, 2 -> 3, 3 -> 4.
    const auto after = StoredVertices();
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [id, v] : before) {
        SCOPED_TRACE(id);
        const auto& w = after.at(id + 1);
        EXPECT_NEAR(w.x, v.x, 1e-5);
        EXPECT_NEAR(w.y, v.y, 1e-5);
        EXPECT_NEAR(w.z, v.z, 1e-5);
        EXPECT_NEAR(w.radius, v.radius, 1e-6);
        EXPECT_EQ(w.type, v.type);
    }
    EXPECT_EQ(StoredEdges(), (std::set<std::pair<int64_t, int64_t>>{{1, 2}, {2, 3}, {2, 4}}));
}
