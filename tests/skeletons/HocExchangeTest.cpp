// .hoc files exchanged with the outside: how the export cuts skeletons into
// sections, the type names it writes, and files that our reader, networkx
// and the NEURON simulator (where installed) read back as written.
#include "SkeletonTestSupport.h"
#include "skeletons/HocSkeleton.h"
#include "skeletons/SkeletonServices.h"

#include "projectstore/CoordinateFrame.h"
#include "projectstore/ProjectMeta.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <regex>
#include <tuple>

using namespace SkeletonTest;

namespace {

// The section blocks of an exported file: list name, connect line (empty
// without), points as written.
struct WrittenSection {
    std::string list;
    std::string connect;
    std::vector<std::string> points;
};

std::vector<WrittenSection> WrittenSections(const std::string& text)
{
    std::vector<WrittenSection> sections;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("access ", 0) == 0)
            sections.emplace_back();
        else if (!sections.empty() && line.size() > 9 && line.compare(line.size() - 9, 9, ".append()") == 0)
            sections.back().list = line.substr(0, line.size() - 9);
        else if (!sections.empty() && line.rfind("connect ", 0) == 0)
            sections.back().connect = line;
        else if (!sections.empty() && line.rfind("\tpt3dadd(", 0) == 0)
            sections.back().points.push_back(line.substr(1));
    }
    return sections;
}

std::vector<std::string> WrittenObjrefNames(const std::string& text)
{
    std::vector<std::string> names;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("objref ", 0) == 0)
            names.push_back(line.substr(7, line.size() - 8)); // without "\r"
    return names;
}

std::string ShippedSwcTypes()
{
    std::ifstream in(std::string(LUMIVOX_DATA_DIR) + "/DefaultVarConfig.xml");
    std::stringstream text;
    text << in.rdbuf();
    std::smatch match;
    const std::string xml = text.str();
    EXPECT_TRUE(std::regex_search(xml, match, std::regex(R"re(name="swcTypes" value="([^"]*)")re")));
    return match[1].str();
}

bool HocPythonHas(const char* module)
{
    const std::string command = std::string("/usr/bin/python3 -c 'import ") + module + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

class HocExport : public SkeletonDatabase {
protected:
    std::string Export()
    {
        SWCManager manager;
        manager.InjectDB(m_db);
        EXPECT_TRUE(manager.DumpHOC(File("out.hoc"), m_frame, "brain"));
        return ReadFile(File("out.hoc"));
    }
    // "out.hoc" imported into a database of its own: its vertex records.
    std::vector<ProjectIO::SkeletonVertexRecord> Imported()
    {
        ProjectIO::DBAccessor db;
        db.SetPath(File("imported_" + std::to_string(m_imports++)));
        EXPECT_TRUE(db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate()));
        SWCManager manager;
        manager.InjectDB(db);
        EXPECT_TRUE(manager.IngestHOCs({File("out.hoc").string()}, "brain", m_frame));
        std::string prefix;
        EXPECT_TRUE(db.ExperimentKey(ProjectIO::Keys::kSkeletonVertices, prefix));
        std::vector<std::pair<std::string, ProjectIO::SkeletonVertexRecord>> records;
        db.GetAllRecords(prefix, records);
        db.CloseDB();
        std::vector<ProjectIO::SkeletonVertexRecord> vertices;
        for (const auto& [key, record] : records)
            vertices.push_back(record);
        return vertices;
    }

    ProjectIO::CoordinateFrame m_frame;
    int m_imports = 0;
};

TEST_F(HocExport, AChainIsOneSectionFromItsRoot)
{
    PutChain(1, 4); // 1 - 2 - 3 - 4, one type
    const auto sections = WrittenSections(Export());
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].connect, "");
    EXPECT_EQ(sections[0].points, (std::vector<std::string>{"pt3dadd(1, 0, 0, 2) // SWC ID = 1",
                                                            "pt3dadd(2, 0, 0, 2) // SWC ID = 2",
                                                            "pt3dadd(3, 0, 0, 2) // SWC ID = 3",
                                                            "pt3dadd(4, 0, 0, 2) // SWC ID = 4"}));
}

// The root section holds the root, whatever types its neighbours have; a
// vertex of another type starts a section of its own that begins at the
// point it hangs at, so no section but a lone vertex's has one point. Read
// back, every vertex keeps its type and every edge is there, and the root
// is again the first vertex.
TEST_F(HocExport, RootsKeepTheirSectionsAndTypeChangesStartNewOnes)
{
    struct Case {
        const char* what;
        std::vector<std::tuple<int64_t, double, int32_t>> vertices; // id, x, type
        std::vector<std::pair<int64_t, int64_t>> edges;
        std::vector<std::pair<std::string, std::string>> sections; // list, connect
        std::vector<std::vector<std::string>> points;               // of the first sections
    };
    const Case cases[] = {
        {"a one-point soma with three dendrites",
         {{1, 0, 1}, {2, 2, 3}, {3, 3, 3}, {4, 4, 3}, {5, 5, 3}, {6, 6, 3}, {7, 7, 3}},
         {{1, 2}, {2, 3}, {1, 4}, {4, 5}, {1, 6}, {6, 7}},
         {{"soma", ""},
          {"dendrite", "connect sections[1](0), sections[0](1)"},
          {"dendrite", "connect sections[2](0), sections[0](1)"},
          {"dendrite", "connect sections[3](0), sections[0](1)"}},
         {{"pt3dadd(0, 0, 0, 2) // SWC ID = 1", "pt3dadd(0, 0, 0, 2) // SWC ID = 1"},
          {"pt3dadd(0, 0, 0, 2) // SWC ID = 1", "pt3dadd(2, 0, 0, 2) // SWC ID = 2",
           "pt3dadd(3, 0, 0, 2) // SWC ID = 3"}}},
        {"two vertices of two types", {{1, 0, 1}, {2, 2, 3}}, {{1, 2}},
         {{"soma", ""}, {"dendrite", "connect sections[1](0), sections[0](1)"}},
         {{"pt3dadd(0, 0, 0, 2) // SWC ID = 1", "pt3dadd(0, 0, 0, 2) // SWC ID = 1"},
          {"pt3dadd(0, 0, 0, 2) // SWC ID = 1", "pt3dadd(2, 0, 0, 2) // SWC ID = 2"}}},
        {"a soma between two dendrites", {{1, 1, 3}, {2, 2, 1}, {3, 3, 3}}, {{1, 2}, {2, 3}},
         {{"dendrite", ""},
          {"soma", "connect sections[1](0), sections[0](1)"},
          {"dendrite", "connect sections[2](0), sections[1](1)"}},
         {{"pt3dadd(1, 0, 0, 2) // SWC ID = 1", "pt3dadd(1, 0, 0, 2) // SWC ID = 1"},
          {"pt3dadd(1, 0, 0, 2) // SWC ID = 1", "pt3dadd(2, 0, 0, 2) // SWC ID = 2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_db.DeletePrefix(ProjectIO::Keys::kSkeletonVertices);
        m_db.DeletePrefix(ProjectIO::Keys::kSkeletonEdges);
        for (const auto& [id, x, type] : c.vertices)
            PutVertex(id, x, 0, 0, 1, type);
        for (const auto& [a, b] : c.edges)
            PutEdge(a, b);
        const std::string text = Export();
        const auto sections = WrittenSections(text);
        ASSERT_EQ(sections.size(), c.sections.size()) << text;
        for (size_t i = 0; i < sections.size(); ++i) {
            EXPECT_EQ(sections[i].list, c.sections[i].first) << i;
            EXPECT_EQ(sections[i].connect, c.sections[i].second) << i;
            EXPECT_GE(sections[i].points.size(), 2u) << i;
            if (i < c.points.size())
                EXPECT_EQ(sections[i].points, c.points[i]) << i;
        }

        const auto read = Imported();
        ASSERT_EQ(read.size(), c.vertices.size());
        // Ids from the rows: the root first.
        EXPECT_EQ(read.front().id, 0);
        EXPECT_EQ(read.front().x, std::get<1>(c.vertices.front()));
        for (const auto& v : read) {
            const auto original = std::find_if(c.vertices.begin(), c.vertices.end(),
                                               [&](const auto& o) { return std::get<1>(o) == v.x; });
            ASSERT_NE(original, c.vertices.end()) << v.x;
            EXPECT_EQ(v.type, std::get<2>(*original)) << "vertex at x = " << v.x;
        }
    }
}

// The edge that closes a ring is a section of its own from the later vertex
// of the walk (where its section ends) back to the earlier one; read back,
// it is the same edge again. A lone vertex is a section of one point;
// components follow their first vertices. Types without a name are
// "Unknown"; points carry the row of their component's SWC file.
TEST_F(HocExport, RingsAndLoneVerticesAreKeptAndUnnamedTypesAreUnknown)
{
    PutChain(10, 3, true);
    PutEdge(12, 10); // a ring 10 - 11 - 12
    PutVertex(20, 5, 5, 5, 1, 1); // alone
    PutVertex(30, 1, 0, 0, 1, 9); // 30 - 31, type 9 has no name
    PutVertex(31, 2, 0, 0, 1, 9);
    PutEdge(30, 31);
    const std::string text = Export();
    const auto sections = WrittenSections(text);
    ASSERT_EQ(sections.size(), 4u) << text;
    EXPECT_EQ(sections[0].list, "undefined");
    EXPECT_EQ(sections[1].list, "undefined");
    EXPECT_EQ(sections[2].list, "soma");
    EXPECT_EQ(sections[3].list, "Unknown");
    EXPECT_EQ(sections[1].connect, "connect sections[1](0), sections[0](1)");
    for (size_t i : {0, 2, 3})
        EXPECT_EQ(sections[i].connect, "") << i;
    EXPECT_EQ(WrittenObjrefNames(text), (std::vector<std::string>{"undefined", "soma", "Unknown"}));
    EXPECT_NE(text.find("Unknown = new SectionList()\r\n"), std::string::npos);
    EXPECT_EQ(sections[0].points, (std::vector<std::string>{"pt3dadd(10, 0, 0, 2) // SWC ID = 1",
                                                             "pt3dadd(11, 0, 0, 2) // SWC ID = 2",
                                                             "pt3dadd(12, 0, 0, 2) // SWC ID = 3"}));
    EXPECT_EQ(sections[1].points, (std::vector<std::string>{"pt3dadd(12, 0, 0, 2) // SWC ID = 3",
                                                             "pt3dadd(10, 0, 0, 2) // SWC ID = 1"}));
    EXPECT_EQ(sections[2].points, std::vector<std::string>{"pt3dadd(5, 5, 5, 2) // SWC ID = 1"});
    EXPECT_EQ(sections[3].points,
              (std::vector<std::string>{"pt3dadd(1, 0, 0, 2) // SWC ID = 1", "pt3dadd(2, 0, 0, 2) // SWC ID = 2"}));

    // Read back: the three components in the same order, the ring whole.
    ProjectIO::DBAccessor db;
    db.SetPath(File("ring"));
    ASSERT_TRUE(db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate()));
    SWCManager manager;
    manager.InjectDB(db);
    ASSERT_TRUE(manager.IngestHOCs({File("out.hoc").string()}, "brain", m_frame));
    manager.InjectDB(db);
    EXPECT_EQ(Ids(manager.GetGraph().vertices), (std::vector<int64_t>{0, 1, 2, 3, 4, 5}));
    std::set<std::pair<int64_t, int64_t>> edges;
    for (const SWCP::Edge& e : manager.GetGraph().edges)
        edges.insert(std::minmax(e.idParent, e.idChild));
    EXPECT_EQ(edges, (std::set<std::pair<int64_t, int64_t>>{{0, 1}, {1, 2}, {0, 2}, {4, 5}}));
    db.CloseDB();
}

// Type names become identifiers of letters only, and our reader matches
// list names with the type map the same way, so every type comes back.
TEST_F(HocExport, TypeNamesAreWrittenAndReadAsLetters)
{
    struct Case {
        const char* swcTypes;
        std::vector<std::string> objrefs;
    };
    const Case cases[] = {
        {"", {}}, // the shipped setting
        {"0:undefined;1:soma;2:axon;3:basal dendrite;4:apical_dendrite;5:custom",
         {"soma", "axon", "basaldendrite", "apicaldendrite", "custom"}},
        {"1:soma;2:  ;3:dendrite;4:4b;5:x", {"soma", "Unknown", "dendrite", "b", "x"}},
    };
    // One chain of three vertices per type 1 to 5.
    std::map<int64_t, int32_t> typeAt;
    for (int32_t type = 1; type <= 5; ++type)
        for (int64_t k = 1; k <= 3; ++k) {
            const int64_t id = 10 * type + k;
            PutVertex(id, static_cast<double>(id), static_cast<double>(k % 2), 0, 0.5f, type);
            typeAt[id] = type;
            if (k > 1)
                PutEdge(id - 1, id);
        }
    for (const Case& c : cases) {
        const std::string setting = *c.swcTypes ? c.swcTypes : ShippedSwcTypes();
        SCOPED_TRACE(setting);
        ConfigManager::SetStringVariable("swcTypes", setting);
        const std::string text = Export();
        const std::vector<std::string> names = WrittenObjrefNames(text);
        if (*c.swcTypes)
            EXPECT_EQ(names, c.objrefs);
        else
            EXPECT_EQ(names, (std::vector<std::string>{"soma", "axon", "dendrite", "apical", "custom"}));
        for (const std::string& name : names)
            EXPECT_TRUE(std::regex_match(name, std::regex("[a-zA-Z]+"))) << name;

        // Read back into another database: positions identify the
        // vertices, whose ids the reader numbers anew.
        const auto read = Imported();
        ASSERT_EQ(read.size(), 15u);
        for (const auto& v : read) {
            const auto original = static_cast<int64_t>(std::lround(v.x));
            EXPECT_EQ(v.type, typeAt.at(original)) << "vertex at x = " << v.x;
        }
    }
}

// What NEURON is given: numbers in exponent form are read whole, so tiny
// and large coordinates come back within the six digits written.
TEST_F(HocExport, NumbersInExponentFormReadBack)
{
    PutVertex(1, 1e-5, 0.5, -2e-6, 0.25f, 3);
    PutVertex(2, 1234567, 2.5e7, 3, 4e-5f, 3);
    PutVertex(3, -1234567, 1, 1e6, 1e6f, 3);
    PutEdge(1, 2);
    PutEdge(2, 3);
    const std::string text = Export();
    EXPECT_NE(text.find("pt3dadd(1e-05, 0.5, -2e-06, 0.5)"), std::string::npos) << text;
    EXPECT_NE(text.find("pt3dadd(1234567, 2.5e+07, 3, 8e-05)"), std::string::npos) << text;

    const auto read = Imported();
    ASSERT_EQ(read.size(), 3u);
    std::vector<std::array<double, 4>> got;
    for (const auto& v : read)
        got.push_back({v.x, v.y, v.z, v.radius});
    std::sort(got.begin(), got.end());
    const std::array<double, 4> expected[] = {
        {-1234567, 1, 1e6, 1e6}, {1e-5, 0.5, -2e-6, 0.25}, {1234567, 2.5e7, 3, 4e-5}};
    for (size_t i = 0; i < 3; ++i)
        for (size_t k = 0; k < 4; ++k)
            EXPECT_NEAR(got[i][k], expected[i][k], 5e-6 * std::abs(expected[i][k])) << i << ", " << k;
}

// The project store's entry points on a real skeleton manager.
class HocProject : public SkeletonDatabase {
protected:
    using Meta = SpecimenProjectMeta;

    void SetUp() override
    {
        SkeletonDatabase::SetUp();
        ConfigManager::SetStringVariable("swcTypes", ShippedSwcTypes());
        Skeletons::RegisterServices();
        ASSERT_TRUE(m_meta.Db().InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate()));
        m_meta.Db().CreateDirectory("B");
        m_meta.Db().CreateDirectory("C");
        m_meta.SetCoordinateFrame(ProjectIO::CoordinateFrame(glm::vec3(1), glm::vec3(100)));
        m_meta.Db().SetCurrentExperiment("B");
        m_meta.Db().PutVec3(ProjectIO::Keys::kVoxelSize, glm::vec3(1));
    }
    void TearDown() override
    {
        m_meta.Db().CloseDB();
        SkeletonDatabase::TearDown();
    }
    SWCP::Graph Loaded(const std::string& experiment)
    {
        m_meta.Db().SetCurrentExperiment(experiment);
        SWCManager manager;
        manager.InjectDB(m_meta.Db());
        return manager.GetGraph();
    }
    // A branched neuron: a soma, an axon with a branch, a dendrite, an
    // apical tuft; a point near the centre and one far out.
    void StoreNeuron()
    {
        auto& db = m_meta.Db();
        db.SetCurrentExperiment("B");
        auto put = [&](int64_t id, double x, double y, double z, float r, int32_t type) {
            std::string key;
            ASSERT_TRUE(db.ExperimentKey(ProjectIO::SkeletonVertexKey(id), key));
            db.PutRecord(key, ProjectIO::SkeletonVertexRecord{id, x, y, z, r, 0, type});
        };
        auto join = [&](int64_t a, int64_t b) {
            std::string key;
            ASSERT_TRUE(db.ExperimentKey(ProjectIO::SkeletonEdgeKey(a, b), key));
            db.PutRecord(key, ProjectIO::SkeletonEdgeRecord{a, b});
        };
        put(1, 0, 0, 0, 5, 1);
        put(2, 1e-5, 4, 0, 5, 1);
        put(3, 10, 0, 1, 1, 2);
        put(4, 20, 3, 1, 0.8f, 2);
        put(5, 30, -3, 2, 0.6f, 2);
        put(6, 1234567, 5, 2, 0.5f, 2);
        put(7, -10, 2, 0, 1.5f, 3);
        put(8, -20, 6, 1, 1.2f, 3);
        put(9, 0, 20, 0, 2, 4);
        put(10, 3, 30, 1, 1, 4);
        put(11, -3, 31, 1, 1, 4);
        for (auto [a, b] : {std::pair{1, 2}, {1, 3}, {3, 4}, {4, 5}, {4, 6}, {1, 7}, {7, 8}, {2, 9}, {9, 10}, {9, 11}})
            join(a, b);
    }

    Meta m_meta{m_dir.Path() / "project"};
};

// Exported through the project store and imported again: networkx finds
// the same tree, every vertex at its position (six significant digits)
// with its type.
TEST_F(HocProject, ExportedAndImportedIsTheSameTree)
{
    if (!HocPythonHas("networkx"))
        GTEST_SKIP() << "python3-networkx is not installed";
    StoreNeuron();
    const std::string path = File("neuron.hoc").string();
    ASSERT_TRUE(m_meta.ExportSkeletonHOC("B", path));
    ASSERT_TRUE(m_meta.ImportSkeletonHOC("C", {path}));

    for (const char* experiment : {"B", "C"}) {
        const SWCP::Graph graph = Loaded(experiment);
        std::ostringstream out;
        out.precision(17);
        for (const SWCP::Vertex& v : graph.vertices)
            out << "v " << v.id << ' ' << v.type << ' ' << v.x << ' ' << v.y << ' ' << v.z << ' ' << v.radius << '\n';
        for (const SWCP::Edge& e : graph.edges)
            out << "e " << e.idParent << ' ' << e.idChild << '\n';
        WriteFile(File(std::string(experiment) + ".txt"), out.str());
    }
    EXPECT_EQ(Loaded("C").vertices.size(), 11u);
    WriteFile(File("compare.py"), R"(import sys, networkx as nx
def read(name):
    g = nx.Graph()
    for line in open(name):
        f = line.split()
        if f[0] == 'v':
            g.add_node(int(f[1]), type=int(f[2]), pos=tuple(float(x) for x in f[3:7]))
        else:
            g.add_edge(int(f[1]), int(f[2]))
    return g
a, b = read(sys.argv[1]), read(sys.argv[2])
close = lambda x, y: abs(x - y) <= 5e-6 * abs(x) + 1e-12
same = lambda x, y: x['type'] == y['type'] and all(close(p, q) for p, q in zip(x['pos'], y['pos']))
sys.exit(0 if nx.is_tree(b) and nx.is_isomorphic(a, b, node_match=same) else 1)
)");
    const std::string command = "/usr/bin/python3 '" + File("compare.py").string() + "' '" + File("B.txt").string() +
                                "' '" + File("C.txt").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

// NEURON loads the exported file of a branched skeleton with the shipped
// "swcTypes"; its sections hold the points written and hang off the
// sections the connect lines name.
TEST_F(HocProject, NeuronLoadsTheExportedFile)
{
    if (!HocPythonHas("neuron"))
        GTEST_SKIP() << "NEURON (python3-neuron) is not installed";
    StoreNeuron();
    const std::string path = File("neuron.hoc").string();
    ASSERT_TRUE(m_meta.ExportSkeletonHOC("B", path));
    const auto written = WrittenSections(ReadFile(path));
    ASSERT_GE(written.size(), 5u);

    // What we wrote, one line per section: parent index (-1 without), then
    // x y z diameter per point.
    std::ostringstream expected;
    const std::regex connect(R"(connect sections\[\d+\]\(0\), sections\[(\d+)\]\([01]\))");
    const std::regex point(R"(pt3dadd\(([^,]+), ([^,]+), ([^,]+), ([^)]+)\))");
    for (const WrittenSection& s : written) {
        std::smatch m;
        expected << (std::regex_match(s.connect, m, connect) ? m[1].str() : "-1");
        for (const std::string& p : s.points) {
            EXPECT_TRUE(std::regex_search(p, m, point)) << p;
            expected << ' ' << m[1] << ' ' << m[2] << ' ' << m[3] << ' ' << m[4];
        }
        expected << '\n';
    }
    WriteFile(File("expected.txt"), expected.str());
    WriteFile(File("neuron_check.py"), R"(import sys
from neuron import h
if h.load_file(sys.argv[1]) != 1:
    sys.exit(2)
rows = [line.split() for line in open(sys.argv[2])]
index = {}
for sec in h.allsec():
    name = sec.name()
    if name.startswith('sections['):
        index[name] = int(name[len('sections['):-1])
if len(index) != len(rows):
    print('sections', len(index), len(rows)); sys.exit(3)
close = lambda a, b: abs(a - b) <= 1e-6 * max(1.0, abs(b))
for sec in h.allsec():
    if sec.name() not in index:
        continue
    row = rows[index[sec.name()]]
    ref = h.SectionRef(sec=sec)
    parent = index[ref.parent.name()] if ref.has_parent() else -1
    if parent != int(row[0]):
        print(sec.name(), 'parent', parent, row[0]); sys.exit(4)
    values = [float(v) for v in row[1:]]
    if h.n3d(sec=sec) * 4 != len(values):
        print(sec.name(), 'points', h.n3d(sec=sec)); sys.exit(5)
    for i in range(int(h.n3d(sec=sec))):
        got = [h.x3d(i, sec=sec), h.y3d(i, sec=sec), h.z3d(i, sec=sec), h.diam3d(i, sec=sec)]
        if not all(close(a, b) for a, b in zip(got, values[4 * i:4 * i + 4])):
            print(sec.name(), i, got, values[4 * i:4 * i + 4]); sys.exit(6)
sys.exit(0)
)");
    const std::string command = "/usr/bin/python3 '" + File("neuron_check.py").string() + "' '" + path + "' '" +
                                File("expected.txt").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

} // namespace
