/*
 * Stores small skeletons in a test database, lets SWCManager load them through InjectDB, exports
 * them and checks the files. Hand-made skeletons are compared with literal file contents. A
 * generated tree is read back and matched by position instead, because SWC rows are renumbered and
 * no longer show the stored ids. Everything a test stores goes in before InjectDB, since the
 * manager exports the graph it loaded there. The CoordinateFrame handed to a dump decides the
 * origin and units of the written positions.
 */
#include "SkeletonTestSupport.h"

#include "projectstore/CoordinateFrame.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

using namespace SkeletonTest;

namespace {

// The export header up to its type mapping.
const std::string kSwcHeaderStart = "#|\n"
                                    "#|  Exported from Lumivox:\n"
                                    "#|\n"
                                    "#|    Project = brain\n"
                                    "#|    Export Timestamp = <time>\n"
                                    "#|\n"
                                    "#|  Type mapping:\n"
                                    "#| \n";
// Uses kSwcHeaderStart during static initialisation, so that constant has to stay defined above
// this one. The closing blank line belongs to the header, and the data rows follow it directly.
const std::string kSwcHeader = kSwcHeaderStart +
                               "#|    0 = undefined\n"
                               "#|    1 = soma\n"
                               "#|    2 = axon\n"
                               "#|    3 = dendrite\n"
                               "#|\n"
                               "\n";

class SWCExport : public SkeletonDatabase {
protected:
    // A chain 10 - 20 - 30 and, apart, the single vertex 5.
    void StoreChainAndPoint()
    {
        // The arguments are id, x, y, z, radius and type. Vertex 5 is stored last although its id
        // is the lowest, so the expected files also show that the order of storing does not
        // matter.
        PutVertex(10, 1.5, 2, 3, 0.5f, 3);
        PutVertex(20, 0.1, -4, 0, 1, 3);
        PutVertex(30, 0, 0, 1e-3, 0.25f, 2);
        PutVertex(5, 7, 8, 9, 2, 1);
        PutEdge(10, 20);
        PutEdge(20, 30);
        m_manager.InjectDB(m_db);
    }

    SWCManager m_manager;
    ProjectIO::CoordinateFrame m_frame; // centre origin, physical units, voxel 1: no change
};

} // namespace

TEST_F(SWCExport, SwcFilesOnePerComponentWithHeaderAndRenumberedRows)
{
    StoreChainAndPoint();
    // The five-digit file number goes between the stem and the extension and counts from 0:
    // neuron.swc becomes neuron00000.swc and neuron00001.swc.
    ASSERT_TRUE(m_manager.DumpSWC(File("neuron.swc"), m_frame, "brain"));
    // Component 1 is the single vertex 5 (first in id order), component 2 the chain.
    EXPECT_EQ(WithoutTimestamp(ReadFile(File("neuron00000.swc"))), std::string(kSwcHeader) + "1 1 7 8 9 2 -1\n");
    // The last column holds the parent's row number, not its stored id: vertex 20 is row 2 and
    // names row 1, which is vertex 10. Positions pass through float and are written with 15
    // significant digits, so 0.1 comes out as 0.100000001490116.
    EXPECT_EQ(WithoutTimestamp(ReadFile(File("neuron00001.swc"))),
              std::string(kSwcHeader) + "1 3 1.5 2 3 0.5 -1\n"
                                        "2 3 0.100000001490116 -4 0 1 1\n"
                                        "3 2 0 0 0.00100000004749745 0.25 2\n");
    EXPECT_FALSE(std::filesystem::exists(File("neuron00002.swc")));
}

TEST_F(SWCExport, CsvFilesPositionsAndAdjacency)
{
    StoreChainAndPoint();
    ASSERT_TRUE(m_manager.DumpCSV(File("a.csv"), m_frame));
    // Here the first component keeps the plain file name and the second gets " (1)" before the
    // extension. Row numbers start again at 1 in each file.
    EXPECT_EQ(ReadFile(File("a.csv")), "id,type,x,y,z,radius,parent_id\n1,1,7,8,9,2,-1\n");
    EXPECT_EQ(ReadFile(File("a (1).csv")), "id,type,x,y,z,radius,parent_id\n"
                                           "1,3,1.5,2,3,0.5,-1\n"
                                           "2,3,0.100000001490116,-4,0,1,1\n"
                                           "3,2,0,0,0.00100000004749745,0.25,2\n");

    // Both components share this file, sorted by id. The ID column is the stored id plus one, so 5
    // becomes 6, and numbers have four fixed decimals, which turns 1e-3 into 0.0010.
    ASSERT_TRUE(m_manager.DumpPositionsCSV(File("p.csv"), m_frame));
    EXPECT_EQ(ReadFile(File("p.csv")), "ID, X, Y, Z, Radius, Type\n"
                                       "6, 7.0000, 8.0000, 9.0000, 2.0000, 1\n"
                                       "11, 1.5000, 2.0000, 3.0000, 0.5000, 3\n"
                                       "21, 0.1000, -4.0000, 0.0000, 1.0000, 3\n"
                                       "31, 0.0000, 0.0000, 0.0010, 0.2500, 2\n");

    // Ids are again stored id plus one, and an edge shows up in the rows of both its ends. Vertex
    // 5 has no edge and therefore no row.
    ASSERT_TRUE(m_manager.DumpAdjListCSV(File("adj.csv")));
    EXPECT_EQ(ReadFile(File("adj.csv")), "Node ID, Adjacent Node IDs\n11, 21\n21, 11, 31\n31, 21\n");
}

TEST_F(SWCExport, TheLargestIdsAreCountedFromOneWithoutOverflow)
{
    // Adding one to the largest int64_t would overflow a signed integer. The expected
    // 9223372036854775808 fits only an unsigned 64-bit value, so the addition has to be done
    // unsigned.
    const int64_t largest = std::numeric_limits<int64_t>::max();
    PutVertex(largest, 1, 2, 3, 1, 2);
    PutVertex(largest - 1, 0, 0, 0, 1, 2);
    PutEdge(largest - 1, largest);
    m_manager.InjectDB(m_db);
    ASSERT_TRUE(m_manager.DumpPositionsCSV(File("p.csv"), m_frame));
    EXPECT_EQ(ReadFile(File("p.csv")), "ID, X, Y, Z, Radius, Type\n"
                                       "9223372036854775807, 0.0000, 0.0000, 0.0000, 1.0000, 2\n"
                                       "9223372036854775808, 1.0000, 2.0000, 3.0000, 1.0000, 2\n");
    ASSERT_TRUE(m_manager.DumpAdjListCSV(File("adj.csv")));
    EXPECT_EQ(ReadFile(File("adj.csv")), "Node ID, Adjacent Node IDs\n"
                                         "9223372036854775807, 9223372036854775808\n"
                                         "9223372036854775808, 9223372036854775807\n");
}

TEST_F(SWCExport, CoordinatesAreConvertedIntoTheCallersFrame)
{
    // Stored voxel (0, 0, 0) of a (2, 2, 4) voxel project is the volume's
    // centre; voxels from the corner put it at half the extent.
    m_db.PutVec3(ProjectIO::Keys::kVoxelSize, glm::vec3(2, 2, 4));
    PutVertex(0, 0, 0, 0, 1, 1);
    m_manager.InjectDB(m_db);
    ProjectIO::CoordinateFrame frame(glm::vec3(2, 2, 4), glm::vec3(100, 100, 50));
    frame.SetOrigin(ProjectIO::CoordinateFrame::kOriginCorner);
    frame.SetUnits(ProjectIO::CoordinateFrame::kUnitsVoxels);
    // The extent is 100 x 100 x 50 voxels, so the centre lies at (50, 50, 25) from the corner. The
    // radius stays 1 because stored and written values are both in voxels.
    ASSERT_TRUE(m_manager.DumpCSV(File("c.csv"), frame));
    EXPECT_EQ(ReadFile(File("c.csv")), "id,type,x,y,z,radius,parent_id\n1,1,50,50,25,1,-1\n");
}

TEST_F(SWCExport, AnEmptySkeletonWritesHeadersOnly)
{
    m_manager.InjectDB(m_db);
    // The exports that write one file per component succeed with no file at all, as there is no
    // component. The two below write one file for the whole skeleton and still produce its header
    // line.
    EXPECT_TRUE(m_manager.DumpSWC(File("e.swc"), m_frame, "brain"));
    EXPECT_TRUE(m_manager.DumpCSV(File("e.csv"), m_frame));
    EXPECT_FALSE(std::filesystem::exists(File("e00000.swc")));
    EXPECT_FALSE(std::filesystem::exists(File("e.csv")));
    ASSERT_TRUE(m_manager.DumpAdjListCSV(File("adj.csv")));
    EXPECT_EQ(ReadFile(File("adj.csv")), "Node ID, Adjacent Node IDs\n");
    ASSERT_TRUE(m_manager.DumpPositionsCSV(File("p.csv"), m_frame));
    EXPECT_EQ(ReadFile(File("p.csv")), "ID, X, Y, Z, Radius, Type\n");
}

TEST_F(SWCExport, CommentLinesComeFirstAndTypeEntriesWithoutColonAreLeftOut)
{
    // The entries are separated by semicolons: the empty one and "broken" are dropped, while "7:"
    // stays with an empty label. The manager already exists at this point, so the setting has to
    // be read after its construction.
    ConfigManager::SetStringVariable("swcTypes", "0:undefined;;3:dendrite;broken;7:");
    StoreChainAndPoint();
    SWCManagerTestPeer::SetCommentLines(m_manager, {"  ORIGINAL_SOURCE tracer", "SCALE 1 1 1"});
    ASSERT_TRUE(m_manager.DumpSWC(File("c.swc"), m_frame, "brain"));
    // Comment lines get a bare "#" in front and keep their own leading spaces. The mapping is
    // header text only: vertex 5 is still written with type 1, which this mapping does not list.
    const std::string header = "#  ORIGINAL_SOURCE tracer\n"
                               "#SCALE 1 1 1\n" +
                               kSwcHeaderStart +
                               "#|    0 = undefined\n"
                               "#|    3 = dendrite\n"
                               "#|    7 = \n"
                               "#|\n"
                               "\n";
    // Every file of the export carries them.
    EXPECT_EQ(WithoutTimestamp(ReadFile(File("c00000.swc"))), header + "1 1 7 8 9 2 -1\n");
    EXPECT_EQ(WithoutTimestamp(ReadFile(File("c00001.swc"))).substr(0, header.size()), header);
}

TEST_F(SWCExport, AFileThatCannotBeWrittenIsReportedAsAFailure)
{
    StoreChainAndPoint();
    LumivoxTest::LogCapture log;
    // The log must name the numbered file that failed to open, x00000.swc, and not the name the
    // caller passed.
    const SB::Path missingFolder = File("no/such/folder/x.swc");
    EXPECT_FALSE(m_manager.DumpSWC(missingFolder, m_frame, "brain"));
    EXPECT_TRUE(log.Contains("Error cannot open file: "));
    EXPECT_TRUE(log.Contains("x00000.swc"));
    EXPECT_FALSE(m_manager.DumpCSV(File("no/such/x.csv"), m_frame));
    EXPECT_FALSE(m_manager.DumpPositionsCSV(File("no/such/p.csv"), m_frame));
    EXPECT_FALSE(m_manager.DumpAdjListCSV(File("no/such/a.csv")));
    EXPECT_FALSE(m_manager.DumpHOC(File("no/such/h.hoc"), m_frame, "brain"));

    // A device that accepts the open but not the bytes (a full disk).
    if (std::filesystem::exists("/dev/full")) {
        // Clearing the log keeps the messages of the earlier failures from satisfying the check
        // below. On this device the error appears only when buffered bytes are flushed, so a
        // writer that tests nothing but the open would report success.
        log.Clear();
        EXPECT_FALSE(m_manager.DumpAdjListCSV("/dev/full"));
        EXPECT_TRUE(log.Contains("Error writing file"));
    }
}

namespace {

// One data row of an SWC file.
struct SwcRow {
    int64_t number = 0;
    int type = 0;
    double x = 0, y = 0, z = 0, radius = 0;
    // The row number of the parent within the same file, or -1 for a root.
    int64_t parent = 0;
};

// The data rows of an SWC file: its lines that are neither empty nor
// comments.
std::vector<SwcRow> ReadRows(const SB::Path& path)
{
    std::istringstream lines(ReadFile(path));
    std::vector<SwcRow> rows;
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        SwcRow row;
        fields >> row.number >> row.type >> row.x >> row.y >> row.z >> row.radius >> row.parent;
        // Reading the last number up to the end of the line sets eof without failure. A lacking
        // field fails the stream, and an eighth field or trailing text leaves eof unset, so this
        // accepts exactly seven fields. ASSERT is not possible here because the function returns a
        // value.
        EXPECT_TRUE(fields && fields.eof()) << line;
        rows.push_back(row);
    }
    return rows;
}

class SWCExportTree : public SWCExport {
protected:
    // A branched tree of 200 vertices, stored with ids 1000 + 7k out of
    // order and each vertex at a position of its own, and a chain of three
    // apart. Stored voxels; the project has (2, 2, 4) voxels.
    void SetUp() override
    {
        SWCExport::SetUp();
        m_db.PutVec3(ProjectIO::Keys::kVoxelSize, glm::vec3(2, 2, 4));
        // The fixed seed gives the same tree on every run.
        uint32_t random = 12345;
        for (int64_t k = 0; k < 200; ++k) {
            // 73 and 200 share no factor, so k * 73 % 200 takes each value from 0 to 199 once and
            // no id repeats. The ids start 1000, 1511, 2022, 1133.
            const int64_t id = 1000 + 7 * ((k * 73) % 200);
            m_ids.push_back(id);
            // The pair k % 13 and k / 13 already identifies k, so no two vertices share a
            // position. The coordinates are multiples of 0.25, which float holds exactly, also
            // after the shift by half the extent.
            m_positions[id] = glm::vec3(static_cast<float>(k % 13) * 0.5f, static_cast<float>(k / 13),
                                        -0.25f * static_cast<float>(k));
        }
        for (int64_t k = 1; k < 200; ++k) {
            random = random * 1103515245u + 12345u;
            // The parent comes from the k vertices made before this one, which keeps the graph
            // connected and free of cycles. The upper bits are used because the low bits of such a
            // generator repeat quickly.
            const int64_t parent = m_ids[(random >> 16) % k];
            m_edges.emplace(std::min(parent, m_ids[k]), std::max(parent, m_ids[k]));
            PutEdge(parent, m_ids[k]);
        }
        for (int64_t id : {5, 6, 7}) {
            m_ids.push_back(id);
            m_positions[id] = glm::vec3(40.0f + static_cast<float>(id), 0, 0);
        }
        // The middle vertex is stored as the parent of both ends. An export may walk the chain
        // from an end, so the tests compare edges without direction, as (smaller, larger).
        PutEdge(6, 5);
        PutEdge(6, 7);
        m_edges.emplace(5, 6);
        m_edges.emplace(6, 7);
        for (const auto& [id, p] : m_positions)
            PutVertex(id, p.x, p.y, p.z, 1, static_cast<int32_t>(id % 4));
        m_manager.InjectDB(m_db);
        m_frame = ProjectIO::CoordinateFrame(glm::vec3(2, 2, 4), glm::vec3(100, 100, 50));
        m_frame.SetOrigin(ProjectIO::CoordinateFrame::kOriginCorner);
        m_frame.SetUnits(ProjectIO::CoordinateFrame::kUnitsVoxels);
    }
    // A stored position as the export writes it: voxels from the corner.
    static glm::vec3 Exported(const glm::vec3& stored) { return stored + glm::vec3(50, 50, 25); }

    std::vector<int64_t> m_ids;
    std::map<int64_t, glm::vec3> m_positions;
    std::set<std::pair<int64_t, int64_t>> m_edges; // (smaller, larger)
};

} // namespace

TEST_F(SWCExportTree, EveryFileFollowsTheStandardLayoutAndTheFilesHoldTheSkeleton)
{
    ASSERT_TRUE(m_manager.DumpSWC(File("tree.swc"), m_frame, "brain"));
    // Finds the stored vertex behind a row by its exact position. Vertex 1511, for example, is
    // stored at (0.5, 0, -0.25) and expected at (50.5, 50, 24.75).
    std::map<std::tuple<float, float, float>, int64_t> idAt;
    for (const auto& [id, p] : m_positions)
        idAt[{Exported(p).x, Exported(p).y, Exported(p).z}] = id;

    std::set<int64_t> seen;
    std::set<std::pair<int64_t, int64_t>> edges;
    for (const char* name : {"tree00000.swc", "tree00001.swc"}) {
        SCOPED_TRACE(name);
        const std::vector<SwcRow> rows = ReadRows(File(name));
        ASSERT_FALSE(rows.empty());
        std::vector<int64_t> idOfRow;
        int roots = 0;
        for (size_t r = 0; r < rows.size(); ++r) {
            const SwcRow& row = rows[r];
            ASSERT_EQ(row.number, static_cast<int64_t>(r + 1));
            // A parent must stand in an earlier row. The lookup in idOfRow below relies on this,
            // since it holds only the ids of the rows read so far.
            if (row.parent == -1)
                ++roots;
            else
                ASSERT_TRUE(row.parent >= 1 && row.parent < row.number) << "row " << row.number;
            auto found = idAt.find({static_cast<float>(row.x), static_cast<float>(row.y), static_cast<float>(row.z)});
            ASSERT_NE(found, idAt.end()) << "row " << row.number;
            const int64_t id = found->second;
            // The insertion fails if a vertex appears twice, be it in one file or across both.
            EXPECT_TRUE(seen.insert(id).second);
            EXPECT_EQ(row.type, id % 4);
            EXPECT_DOUBLE_EQ(row.radius, 1.0);
            idOfRow.push_back(id);
            if (row.parent != -1) {
                const int64_t parent = idOfRow[static_cast<size_t>(row.parent - 1)];
                edges.emplace(std::min(parent, id), std::max(parent, id));
            }
        }
        EXPECT_EQ(roots, 1);
        EXPECT_EQ(rows[0].parent, -1);
    }
    EXPECT_FALSE(std::filesystem::exists(File("tree00002.swc")));
    // The ids seen are distinct and come from m_positions, so equal counts mean that no vertex was
    // lost.
    EXPECT_EQ(seen.size(), m_positions.size());
    EXPECT_EQ(edges, m_edges);
}

// The same files read by networkx: the graph is isomorphic to the stored
// one with every vertex at its position.
TEST_F(SWCExportTree, NetworkxReadsTheFilesAsTheStoredGraph)
{
    if (std::system("/usr/bin/python3 -c 'import networkx' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-networkx is not installed";
    ASSERT_TRUE(m_manager.DumpSWC(File("tree.swc"), m_frame, "brain"));
    std::ostringstream stored;
    for (const auto& [id, p] : m_positions)
        stored << "v " << id << ' ' << Exported(p).x << ' ' << Exported(p).y << ' ' << Exported(p).z << '\n';
    for (const auto& [a, b] : m_edges)
        stored << "e " << a << ' ' << b << '\n';
    WriteFile(File("stored.txt"), stored.str());
    // Row numbers restart in each file, so a node is keyed by file index and row number. Positions
    // match within a relative 1e-4, far less than the distance between two vertices, so a vertex
    // can only be paired with the one at its own place. The exit code is 0 when the graphs agree.
    WriteFile(File("compare.py"), R"(import sys, glob, networkx as nx
stored = nx.Graph()
for line in open(sys.argv[1]):
    f = line.split()
    if f[0] == 'v':
        stored.add_node(int(f[1]), pos=tuple(float(x) for x in f[2:5]))
    else:
        stored.add_edge(int(f[1]), int(f[2]))
read = nx.Graph()
for k, name in enumerate(sorted(glob.glob(sys.argv[2] + '/tree*.swc'))):
    for line in open(name):
        if not line.strip() or line.startswith('#'):
            continue
        f = line.split()
        node = (k, int(f[0]))
        read.add_node(node, pos=(float(f[2]), float(f[3]), float(f[4])))
        if int(f[6]) != -1:
            read.add_edge((k, int(f[6])), node)
same = lambda a, b: all(abs(x - y) <= 1e-4 * max(1.0, abs(x)) for x, y in zip(a['pos'], b['pos']))
sys.exit(0 if nx.is_isomorphic(stored, read, node_match=same) else 1)
)");
    // The quotes keep a path with spaces together as one argument.
    const std::string command =
        "/usr/bin/python3 '" + File("compare.py").string() + "' '" + File("stored.txt").string() + "' '" +
        m_dir.Path().string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}
