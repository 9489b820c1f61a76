#include "SkeletonTestSupport.h"

#include "skeletons/HocSkeleton.h"

#include "projectstore/CoordinateFrame.h"

#include <chrono>
#include <regex>

using namespace SkeletonTest;

namespace {

class Hoc : public SkeletonDatabase {
protected:
    // A Y of one type: tips 2, 3 and 4 joined at the branch point 1.
    void StoreY()
    {
        PutVertex(1, 0, 0, 0, 1, 3);
        PutVertex(2, 1, 0, 0, 0.5f, 3);
        PutVertex(3, 0, 1, 0, 0.5f, 3);
        PutVertex(4, 0, 0, 1.5, 0.25f, 3);
        PutEdge(1, 2);
        PutEdge(1, 3);
        PutEdge(1, 4);
        m_manager.InjectDB(m_db);
    }
    // Neighbour sets of the stored skeleton.
    std::map<int64_t, std::set<int64_t>> StoredNeighbours() const
    {
        std::map<int64_t, std::set<int64_t>> neighbours;
        for (const auto& [parent, child] : StoredEdges()) {
            neighbours[parent].insert(child);
            neighbours[child].insert(parent);
        }
        return neighbours;
    }

    SWCManager m_manager;
    ProjectIO::CoordinateFrame m_frame;
};

} // namespace

// The walk starts at the root (the first vertex, row 1 of the SWC export):
// its section goes on into its first neighbour, and the other two hang at
// the section's start, each starting with the root's point.
TEST_F(Hoc, AYIsOneSectionFromItsRootAndTwoHangingAtItsStart)
{
    StoreY();
    ASSERT_TRUE(m_manager.DumpHOC(File("y.hoc"), m_frame, "brain"));
    std::string text = std::regex_replace(ReadFile(File("y.hoc")),
                                          std::regex(R"(Timestamp = \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"),
                                          "Timestamp = <time>");
    EXPECT_EQ(text, "//  \r\n//  Exported from Lumivox:\r\n//  \r\n//    Project = brain\r\n"
                    "//    Export Timestamp = <time>\r\n//  \r\n\r\n"
                    "objref dendrite\r\ndendrite = new SectionList()\r\n"
                    "create sections[3]\r\n\r\n"
                    "access sections[0]\r\ndendrite.append()\r\nsections[0] {\r\n"
                    "\tpt3dadd(0, 0, 0, 2) // SWC ID = 1\r\n"
                    "\tpt3dadd(1, 0, 0, 1) // SWC ID = 2\r\n}\r\n\r\n"
                    "access sections[1]\r\ndendrite.append()\r\nconnect sections[1](0), sections[0](0)\r\n"
                    "sections[1] {\r\n\tpt3dadd(0, 0, 0, 2) // SWC ID = 1\r\n"
                    "\tpt3dadd(0, 1, 0, 1) // SWC ID = 3\r\n}\r\n\r\n"
                    "access sections[2]\r\ndendrite.append()\r\nconnect sections[2](0), sections[0](0)\r\n"
                    "sections[2] {\r\n\tpt3dadd(0, 0, 0, 2) // SWC ID = 1\r\n"
                    "\tpt3dadd(0, 0, 1.5, 0.5) // SWC ID = 4\r\n}\r\n\r\n");
}

TEST_F(Hoc, AnExportedFileReadsBackIntoTheSameTree)
{
    StoreY();
    ASSERT_TRUE(m_manager.DumpHOC(File("y.hoc"), m_frame, "brain"));
    ASSERT_TRUE(m_manager.IngestHOCs({File("y.hoc").string()}, "brain", m_frame));

    // Each point takes the id of the row it names (from 0), and the root,
    // which starts all three sections, is read once: rows 1, 2, 3, 4 are
    // ids 0, 1, 2, 3.
    auto vertices = StoredVertices();
    ASSERT_EQ(vertices.size(), 4u);
    EXPECT_DOUBLE_EQ(vertices[3].z, 1.5);
    EXPECT_NEAR(vertices[3].radius, 0.25, 1e-6);
    EXPECT_DOUBLE_EQ(vertices[1].x, 1.0);
    EXPECT_DOUBLE_EQ(vertices[0].radius, 1.0);
    for (const auto& [id, v] : vertices)
        EXPECT_EQ(v.type, 3);
    auto neighbours = StoredNeighbours();
    EXPECT_EQ(neighbours[0], (std::set<int64_t>{1, 2, 3}));
    EXPECT_EQ(neighbours[3], (std::set<int64_t>{0}));

    std::string value;
    for (const char* key : {"sectionMapping::0-0", "sectionMapping::1-0", "sectionMapping::2-1", "sectionMapping::3-2"})
        EXPECT_TRUE(m_db.GetRaw(Key(key), value)) << key;
    EXPECT_EQ(value.size(), 12u);
}

TEST_F(Hoc, ListNamesTypesParentsAndUnclosedSections)
{
    WriteFile(File("n.hoc"), "create sections[3]\n"
                             "apical_dendrite.append()\n"
                             "sections[0] {\n  pt3dadd(1, 2, 3, 4)\n  pt3dadd(2, 2, 3, 4)\n}\n"
                             "spine.append()\n"
                             "connect sections[1](0), sections[0](1)\n"
                             "sections[1] {\n  pt3dadd(5, 5, 5, 2)\n}\n"
                             "spine.append()\n"
                             "sections[2] {\n  pt3dadd(9, 9, 9, 2)\n");
    m_manager.InjectDB(m_db);
    ASSERT_TRUE(m_manager.IngestHOCs({File("n.hoc").string()}, "brain", m_frame));
    auto vertices = StoredVertices();
    ASSERT_EQ(vertices.size(), 4u);
    // Without rows named, ids run up from the first point read.
    EXPECT_EQ(vertices[0].type, 3); // "apical_dendrite" reads as dendrite
    EXPECT_EQ(vertices[2].type, 4); // a new name gets the next id ...
    EXPECT_EQ(vertices[3].type, 4); // ... and keeps it
    EXPECT_FLOAT_EQ(vertices[0].radius, 2.0f);
    // Section 1 hangs off the last point of section 0; section 2 has no parent.
    EXPECT_EQ(StoredEdges(), (std::set<std::pair<int64_t, int64_t>>{{0, 1}, {1, 2}}));
}

TEST_F(Hoc, ABadNumberStopsTheImportBeforeAnythingChanges)
{
    PutVertex(7, 0, 0, 0, 1, 1);
    m_manager.InjectDB(m_db);
    WriteFile(File("bad.hoc"), "sections[0] {\n  pt3dadd(0, 0, 0, 1)\n  pt3dadd(-, 0, 0, 1)\n}\n");
    LumivoxTest::LogCapture log;
    EXPECT_FALSE(m_manager.IngestHOCs({File("bad.hoc").string()}, "brain", m_frame));
    EXPECT_TRUE(log.Contains("bad.hoc, line 3")) << log.Text();
    EXPECT_EQ(StoredVertices().size(), 1u);

    log.Clear();
    ConfigManager::SetStringVariable("swcTypes", "x:soma");
    EXPECT_FALSE(m_manager.IngestHOCs({File("bad.hoc").string()}, "brain", m_frame));
    EXPECT_FALSE(m_manager.DumpHOC(File("out.hoc"), m_frame, "brain"));
    EXPECT_TRUE(log.Contains("swcTypes"));
    EXPECT_EQ(StoredVertices().count(7), 1u);
}

// A line of any length, in any of the forms the reader looks for, is read in
// one scan: it ends in an import or in a refusal naming its line, quickly.
TEST_F(Hoc, LinesOfAnyLengthAreReadInOneScan)
{
    m_manager.InjectDB(m_db);
    for (size_t length : {size_t(1000), size_t(200000)}) {
        const std::string digits(length, '7');
        const struct {
            std::string line;
            bool imported;
        } rows[] = {
            {"  pt3dadd(" + digits + ", 0, 0, 1)", false},
            {"  pt3dadd(0.5, 1e" + digits + ", 0, 1)", false},
            {"  pt3dadd(" + std::string(length, '-') + ")", true},
            // Outside a section's braces: lists and connections.
            {std::string(length, 'X') + ".append()", true},
            {std::string(length, 'X') + ".appenX", true},
            {"connect sections[1](0), sections[" + digits + "](1)", false},
            {"connect sections[" + digits + "](0)", true},
            {"sections[" + digits + "] {", false},
            {std::string(length, ' ') + "pt3dadd(1, 2, 3, 4)", true},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.line.substr(0, 40) + ", " + std::to_string(length) + " characters");
            const bool inSection = row.line.find("pt3dadd") != std::string::npos;
            WriteFile(File("long.hoc"), inSection ? "sections[0] {\n  pt3dadd(0, 0, 0, 1)\n" + row.line + "\n}\n"
                                                  : row.line + "\nsections[0] {\n  pt3dadd(0, 0, 0, 1)\n}\n");
            LumivoxTest::LogCapture log;
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(m_manager.IngestHOCs({File("long.hoc").string()}, "brain", m_frame), row.imported);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
            if (!row.imported)
                EXPECT_TRUE(log.Contains(inSection ? "long.hoc, line 3" : "long.hoc, line 1")) << log.Text().substr(0, 300);
        }
    }
}
