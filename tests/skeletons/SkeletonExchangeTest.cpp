// Skeleton files exchanged with other programs: exported, imported into a
// fresh experiment and exported again they keep every value; NEURON finds
// the whole cable in the .hoc export; several SWC files never share ids;
// SWC layouts other programs write read like the plain one, in both readers.
#include "SkeletonTestSupport.h"

#include "skeletons/SkeletonServices.h"

#include "projectstore/CoordinateFrame.h"
#include "projectstore/ProjectMeta.h"
#include "projectstore/SWCText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <regex>
#include <tuple>

#include <glm/vec3.hpp>

using namespace SkeletonTest;

namespace {

constexpr glm::vec3 kVoxel(0.26f, 0.26f, 0.29f);
constexpr glm::vec3 kExtent(33, 41, 25);

// A neuron: a soma of three points with a dendrite at each, an axon that
// branches, a separate chain of four vertices and a lone vertex. Positions
// in voxels about the centre, off the grid, all inside the volume.
struct ExchangeNeuron {
    std::vector<ProjectIO::SkeletonVertexRecord> vertices;
    std::vector<std::pair<int64_t, int64_t>> edges;
};

ExchangeNeuron TestNeuron()
{
    ExchangeNeuron n;
    const std::vector<std::pair<int64_t, int32_t>> typed = {
        {1, 1},  {2, 1},  {3, 1},  {4, 3},  {5, 3},  {6, 3},  {7, 3},  {8, 3},  {9, 3},  {10, 3}, {11, 2},
        {12, 2}, {13, 2}, {14, 2}, {15, 2}, {16, 2}, {20, 3}, {21, 3}, {22, 3}, {23, 3}, {30, 1}};
    for (const auto& [id, type] : typed) {
        const double k = static_cast<double>(id);
        n.vertices.push_back({id, 15.3 * std::sin(1.7 * k), 19.1 * std::cos(0.9 * k), 11.7 * std::sin(0.37 * k + 1),
                              0.4f + 0.13f * static_cast<float>(id % 5), 0, type});
    }
    n.edges = {{1, 2},   {2, 3},   {1, 4},   {4, 5},   {5, 6},   {2, 7},   {7, 8},   {3, 9},   {9, 10},
               {3, 11},  {11, 12}, {12, 13}, {13, 14}, {12, 15}, {15, 16}, {20, 21}, {21, 22}, {22, 23}};
    return n;
}

// The project store over a database of its own, with the skeleton services
// registered as the application registers them and a frame as opening a
// project sets it.
class SkeletonExchange : public SkeletonDatabase {
protected:
    using Meta = SpecimenProjectMeta;

    void SetUp() override
    {
        SkeletonDatabase::SetUp();
        Skeletons::RegisterServices();
        ASSERT_TRUE(m_meta.Db().InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate()));
        for (const char* experiment : {"B", "C", "D"})
            m_meta.Db().CreateDirectory(experiment);
        m_meta.Db().PutVec3(ProjectIO::Keys::kVoxelSize, kVoxel);
    }
    void TearDown() override
    {
        m_meta.Db().CloseDB();
        SkeletonDatabase::TearDown();
    }
    void Store(const std::string& experiment, const ExchangeNeuron& neuron)
    {
        auto& db = m_meta.Db();
        db.SetCurrentExperiment(experiment);
        std::string key;
        for (const auto& v : neuron.vertices) {
            ASSERT_TRUE(db.ExperimentKey(ProjectIO::SkeletonVertexKey(v.id), key));
            db.PutRecord(key, v);
        }
        for (const auto& [a, b] : neuron.edges) {
            ASSERT_TRUE(db.ExperimentKey(ProjectIO::SkeletonEdgeKey(a, b), key));
            db.PutRecord(key, ProjectIO::SkeletonEdgeRecord{a, b});
        }
    }
    SWCP::Graph Loaded(const std::string& experiment)
    {
        m_meta.Db().SetCurrentExperiment(experiment);
        SWCManager manager;
        manager.InjectDB(m_meta.Db());
        return manager.GetGraph();
    }

    Meta m_meta{m_dir.Path() / "project"};
};

// Position, radius and type of every vertex, in one order.
std::vector<std::tuple<double, double, double, float, int32_t>> PlacedPoints(const SWCP::Graph& graph)
{
    std::vector<std::tuple<double, double, double, float, int32_t>> points;
    for (const SWCP::Vertex& v : graph.vertices)
        points.emplace_back(v.x, v.y, v.z, v.radius, v.type);
    std::sort(points.begin(), points.end());
    return points;
}

// The files an export wrote, by name, and all their names as one list.
std::vector<std::string> ExportedFiles(const SB::Path& folder, const std::string& stem)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind(stem, 0) == 0)
            names.push_back(entry.path().string());
    // In the order of the components: "cell.csv" before "cell (1).csv".
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return std::make_pair(a.size(), a) < std::make_pair(b.size(), b);
    });
    return names;
}

} // namespace

// Export, import into a fresh experiment, export again: the same numbers
// in every format and frame, and the imported points where they were
// placed, inside the volume. The default frame (voxel size 1) is the one a
// project store has before a project sets its own; the skeleton's voxel
// size is the project's either way.
TEST_F(SkeletonExchange, ExportImportExportKeepsEveryValue)
{
    struct Format {
        const char* name;
        bool (ProjectMeta::*exporter)(const std::string&, const std::string&);
        bool (ProjectMeta::*importer)(const std::string&, const std::vector<std::string>&);
        const char* file;
    };
    const Format formats[] = {
        {"SWC", &ProjectMeta::ExportSkeletonSWC, &ProjectMeta::ImportSkeletonSWC, "cell.swc"},
        {"CSV", &ProjectMeta::ExportSkeletonCSV, &ProjectMeta::ImportSkeletonSWC, "cell.csv"},
        {"HOC", &ProjectMeta::ExportSkeletonHOC, &ProjectMeta::ImportSkeletonHOC, "cell.hoc"},
    };
    ProjectIO::CoordinateFrame projectFrame(kVoxel, kExtent);
    projectFrame.SetOrigin(ProjectIO::CoordinateFrame::kOriginCorner);
    const std::pair<const char*, ProjectIO::CoordinateFrame> frames[] = {
        {"project frame", projectFrame}, {"default frame", ProjectIO::CoordinateFrame()}};

    const ExchangeNeuron neuron = TestNeuron();
    Store("B", neuron);
    const SWCP::Graph placed = Loaded("B");
    for (const auto& [frameName, frame] : frames) {
        m_meta.SetCoordinateFrame(frame);
        for (const Format& f : formats) {
            SCOPED_TRACE(std::string(f.name) + ", " + frameName);
            const SB::Path first = m_dir.Path() / "first", second = m_dir.Path() / "second";
            std::filesystem::remove_all(first);
            std::filesystem::remove_all(second);
            std::filesystem::create_directories(first);
            std::filesystem::create_directories(second);

            ASSERT_TRUE((m_meta.*f.exporter)("B", (first / f.file).string()));
            const std::vector<std::string> files = ExportedFiles(first, "cell");
            ASSERT_FALSE(files.empty());
            ASSERT_TRUE((m_meta.*f.importer)("C", files));
            ASSERT_TRUE((m_meta.*f.exporter)("C", (second / f.file).string()));
            const std::vector<std::string> again = ExportedFiles(second, "cell");
            ASSERT_EQ(again.size(), files.size());
            for (size_t i = 0; i < files.size(); ++i) {
                std::string a = WithoutTimestamp(ReadFile(files[i])), b = WithoutTimestamp(ReadFile(again[i]));
                if (std::string(f.name) == "HOC") {
                    // A .hoc point names its row in the SWC export, which
                    // follows the ids; everything else is the same.
                    const std::regex row(R"(// SWC ID = \d+)");
                    a = std::regex_replace(a, row, "");
                    b = std::regex_replace(b, row, "");
                }
                EXPECT_EQ(a, b) << files[i];
            }

            const SWCP::Graph imported = Loaded("C");
            const auto want = PlacedPoints(placed), got = PlacedPoints(imported);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i) {
                const auto& [x, y, z, r, type] = got[i];
                const auto& [wx, wy, wz, wr, wtype] = want[i];
                EXPECT_NEAR(x, wx, 1e-5) << i;
                EXPECT_NEAR(y, wy, 1e-5) << i;
                EXPECT_NEAR(z, wz, 1e-5) << i;
                EXPECT_NEAR(r, wr, 1e-6) << i;
                EXPECT_EQ(type, wtype) << i;
                const double p[3] = {x, y, z};
                for (int axis = 0; axis < 3; ++axis)
                    EXPECT_LE(std::abs(p[axis]), kExtent[axis] * kVoxel[axis] / 2)
                        << i << " outside the volume on axis " << axis;
            }
            EXPECT_EQ(imported.edges.size(), placed.edges.size());
        }
    }
}

namespace {

// NEURON's own account of a .hoc file: total length, the number of
// sections with a single point, the number of sections, and the number of
// sections whose first point is not where they join their parent.
bool HasNeuronSimulator()
{
    return std::system("/usr/bin/python3 -c 'import neuron' >/dev/null 2>&1") == 0;
}

std::vector<double> NeuronFigures(const SB::Path& script, const std::string& hoc, const SB::Path& out)
{
    WriteFile(script, R"(import sys
from neuron import h
if h.load_file(sys.argv[1]) != 1:
    sys.exit(2)
total, single, count, apart = 0.0, 0, 0, 0
point = lambda i, s: (h.x3d(i, sec=s), h.y3d(i, sec=s), h.z3d(i, sec=s))
for sec in h.allsec():
    count += 1
    total += sec.L
    if h.n3d(sec=sec) == 1:
        single += 1
    ref = h.SectionRef(sec=sec)
    if ref.has_parent():
        parent = ref.parent
        end = 0 if h.parent_connection(sec=sec) < 0.5 else int(h.n3d(sec=parent)) - 1
        if point(0, sec) != point(end, parent):
            apart += 1
open(sys.argv[2], 'w').write('%.17g %d %d %d\n' % (total, single, count, apart))
)");
    const std::string command =
        "/usr/bin/python3 '" + script.string() + "' '" + hoc + "' '" + out.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::istringstream in(ReadFile(out));
    std::vector<double> figures(4, -1.0);
    in >> figures[0] >> figures[1] >> figures[2] >> figures[3];
    return figures;
}

// The skeleton's cable: every edge's length in the file's frame.
double SkeletonCable(const SWCP::Graph& graph, const ProjectIO::CoordinateFrame& frame)
{
    std::map<int64_t, glm::vec3> at;
    for (const SWCP::Vertex& v : graph.vertices)
        at[v.id] = frame.ToCustomFrame(glm::vec3(float(v.x), float(v.y), float(v.z)),
                                       ProjectIO::CoordinateFrame::kOriginCentre,
                                       ProjectIO::CoordinateFrame::kUnitsPhysical);
    double length = 0.0;
    for (const SWCP::Edge& e : graph.edges) {
        const glm::dvec3 d = glm::dvec3(at.at(e.idParent)) - glm::dvec3(at.at(e.idChild));
        length += std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    }
    return length;
}

} // namespace

// NEURON measures the whole cable in the .hoc export: every edge lies in
// one section (a child section starts at its parent's end, the soma keeps
// its own edges), and only the lone vertex is a section of one point. Read
// back and written again, the file is the same byte for byte.
TEST_F(SkeletonExchange, NeuronFindsTheWholeCableAndTheFileReadsBackTheSame)
{
    if (!HasNeuronSimulator())
        GTEST_SKIP() << "NEURON (python3-neuron) is not installed";
    ConfigManager::SetStringVariable("swcTypes", "0:undefined;1:soma;2:axon;3:dendrite");
    ProjectIO::CoordinateFrame frame(kVoxel, kExtent);
    frame.SetOrigin(ProjectIO::CoordinateFrame::kOriginCorner);
    m_meta.SetCoordinateFrame(frame);

    struct Case {
        const char* what;
        ExchangeNeuron neuron;
        double singles; // sections of one point
    };
    // A soma of two points with a one-point dendrite at each: every tip
    // hangs off another type, so the walk starts in the soma and the
    // dendrites hang at its two ends.
    ExchangeNeuron somaAndTwo;
    somaAndTwo.vertices = {{1, 0, 0, 0, 5, 0, 1}, {2, 10, 0, 0, 5, 0, 1}, {3, 0, 20, 0, 1, 0, 3},
                           {4, 10, -20, 0, 1, 0, 3}};
    somaAndTwo.edges = {{1, 2}, {1, 3}, {2, 4}};
    // A one-point soma whose neighbours all have another type, two vertices
    // of two types, and a ring of dendrite with a tail: the roots become
    // sections of their point twice and the ring's closing edge a section of
    // its own, so no section but a lone vertex's has one point.
    ExchangeNeuron onePointSoma;
    onePointSoma.vertices = {{1, 0, 0, 0, 5, 0, 1},  {2, 10, 0, 0, 1, 0, 3}, {3, 20, 2, 0, 1, 0, 3},
                             {4, -10, 0, 0, 1, 0, 3}, {5, 0, 10, 0, 1, 0, 2}, {6, 0, 20, 1, 1, 0, 2},
                             {8, 50, 0, 0, 3, 0, 1},  {9, 60, 0, 0, 1, 0, 3}};
    onePointSoma.edges = {{1, 2}, {2, 3}, {1, 4}, {1, 5}, {5, 6}, {8, 9}};
    ExchangeNeuron ring;
    ring.vertices = {{1, 0, 0, 0, 2, 0, 3}, {2, 10, 0, 0, 2, 0, 3}, {3, 10, 10, 0, 2, 0, 3},
                     {4, 0, 10, 0, 2, 0, 3}, {5, -10, 10, 0, 2, 0, 3}};
    ring.edges = {{1, 2}, {2, 3}, {3, 4}, {4, 1}, {4, 5}};
    const Case cases[] = {{"the neuron", TestNeuron(), 1},
                          {"a soma with two dendrites", somaAndTwo, 0},
                          {"one-point somata", onePointSoma, 0},
                          {"a ring", ring, 0}};

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_meta.Db().SetCurrentExperiment("B");
        m_meta.Db().DeletePrefix(ProjectIO::Keys::kSkeletonVertices);
        m_meta.Db().DeletePrefix(ProjectIO::Keys::kSkeletonEdges);
        Store("B", c.neuron);
        const std::string first = File("first.hoc").string(), second = File("second.hoc").string(),
                          third = File("third.hoc").string();
        ASSERT_TRUE(m_meta.ExportSkeletonHOC("B", first));

        const double cable = SkeletonCable(Loaded("B"), frame);
        const std::vector<double> figures = NeuronFigures(File("figures.py"), first, File("figures.txt"));
        EXPECT_NEAR(figures[0], cable, 1e-6 * cable) << ReadFile(File(first));
        EXPECT_EQ(figures[1], c.singles);
        EXPECT_EQ(figures[3], 0.0);

        ASSERT_TRUE(m_meta.ImportSkeletonHOC("C", {first}));
        ASSERT_TRUE(m_meta.ExportSkeletonHOC("C", second));
        ASSERT_TRUE(m_meta.ImportSkeletonHOC("D", {second}));
        ASSERT_TRUE(m_meta.ExportSkeletonHOC("D", third));
        EXPECT_EQ(WithoutTimestamp(ReadFile(File("third.hoc"))), WithoutTimestamp(ReadFile(File("second.hoc"))));
        // The first file differs at most in the rows its points name.
        const std::regex row(R"(// SWC ID = \d+)");
        EXPECT_EQ(std::regex_replace(WithoutTimestamp(ReadFile(File("first.hoc"))), row, ""),
                  std::regex_replace(WithoutTimestamp(ReadFile(File("second.hoc"))), row, ""));
        const SWCP::Graph back = Loaded("C");
        EXPECT_EQ(back.vertices.size(), c.neuron.vertices.size());
        EXPECT_EQ(back.edges.size(), c.neuron.edges.size());
        EXPECT_NEAR(SkeletonCable(back, frame), cable, 1e-6 * cable);
    }
}

// Two neurons of an SWC file, each rooted at its soma, exported as .hoc and
// imported again are the same two trees rooted at the same somata: the SWC
// export before and after is the same, byte for byte, and NEURON finds each
// cell's root section in the soma list.
TEST_F(SkeletonExchange, NeuronsKeepTheirSomaRootsThroughHoc)
{
    ConfigManager::SetStringVariable("swcTypes", "0:undefined;1:soma;2:axon;3:dendrite");
    m_meta.SetCoordinateFrame(ProjectIO::CoordinateFrame(kVoxel, kExtent));
    WriteFile(File("two.swc"), "# two neurons\n"
                               "1 1 0 0 0 5 -1\n2 3 10 0 0 1 1\n3 3 20 5 0 1 2\n4 3 -10 0 0 1 1\n"
                               "5 2 0 -10 0 0.5 1\n6 2 0 -20 0 0.5 5\n"
                               "7 1 40 0 0 4 -1\n8 3 45 0 0 1 7\n9 3 50 0 0 1 8\n10 3 35 3 0 1 7\n"
                               "11 3 30 3 0 1 10\n");
    ASSERT_TRUE(m_meta.ImportSkeletonSWC("B", {File("two.swc").string()}));
    const SB::Path first = m_dir.Path() / "first", second = m_dir.Path() / "second";
    std::filesystem::create_directories(first);
    std::filesystem::create_directories(second);
    ASSERT_TRUE(m_meta.ExportSkeletonSWC("B", (first / "cell.swc").string()));
    ASSERT_TRUE(m_meta.ExportSkeletonHOC("B", File("two.hoc").string()));
    ASSERT_TRUE(m_meta.ImportSkeletonHOC("C", {File("two.hoc").string()}));
    ASSERT_TRUE(m_meta.ExportSkeletonSWC("C", (second / "cell.swc").string()));

    const std::vector<std::string> before = ExportedFiles(first, "cell"), after = ExportedFiles(second, "cell");
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(after.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const std::string text = WithoutTimestamp(ReadFile(after[i]));
        EXPECT_EQ(text, WithoutTimestamp(ReadFile(before[i])));
        // Row 1, the root, is the soma.
        EXPECT_NE(text.find("\n1 1 "), std::string::npos) << text;
    }

    if (!HasNeuronSimulator())
        GTEST_SKIP() << "NEURON (python3-neuron) is not installed";
    WriteFile(File("roots.py"), R"(import sys
from neuron import h
if h.load_file(sys.argv[1]) != 1:
    sys.exit(2)
roots = [s for s in h.allsec() if not h.SectionRef(sec=s).has_parent()]
somata = [s for s in h.soma]
sys.exit(0 if len(roots) == 2 and all(any(r == s for s in somata) for r in roots) else 3)
)");
    const std::string command =
        "/usr/bin/python3 '" + File("roots.py").string() + "' '" + File("two.hoc").string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadFile(File("two.hoc"));
}

// Each file's ids move above the largest id of the files before it, so
// neurons never merge whatever ids they use; an id given twice in one file
// is refused with its line.
TEST_F(SkeletonExchange, SeveralSwcFilesKeepTheirNeuronsApart)
{
    struct Case {
        const char* what;
        std::vector<std::string> texts;
        std::vector<int64_t> ids;
        std::set<std::pair<int64_t, int64_t>> edges;
        size_t components;
    };
    const Case cases[] = {
        {"a gap in the first file's ids",
         {"1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n5 3 2 0 0 1 2\n", "1 1 0 5 0 1 -1\n2 3 1 5 0 1 1\n3 3 2 5 0 1 2\n"},
         {1, 2, 5, 6, 7, 8},
         {{1, 2}, {2, 5}, {6, 7}, {7, 8}},
         2},
        {"ids from 0 after ids from 1, children before parents",
         {"1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n", "1 3 1 5 0 1 0\n0 1 0 5 0 1 -1\n", "7 1 0 9 0 1 -1\n"},
         {1, 2, 3, 4, 11},
         {{1, 2}, {3, 4}},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> paths;
        for (size_t i = 0; i < c.texts.size(); ++i) {
            paths.push_back(File("n" + std::to_string(i) + ".swc").string());
            WriteFile(paths.back(), c.texts[i]);
        }
        ASSERT_TRUE(m_meta.ImportSkeletonSWC("B", paths));
        m_meta.Db().SetCurrentExperiment("B");
        SWCManager manager;
        manager.InjectDB(m_meta.Db());
        std::vector<int64_t> ids = Ids(manager.GetGraph().vertices);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, c.ids);
        std::set<std::pair<int64_t, int64_t>> edges;
        for (const SWCP::Edge& e : manager.GetGraph().edges)
            edges.emplace(e.idParent, e.idChild);
        EXPECT_EQ(edges, c.edges);
        EXPECT_EQ(manager.GetComponents().size(), c.components);
    }

    const SWCP::Graph before = Loaded("B");
    WriteFile(File("twice.swc"), "1 1 0 0 0 1 -1\n1 3 1 0 0 1 -1\n");
    LumivoxTest::LogCapture log;
    EXPECT_FALSE(m_meta.ImportSkeletonSWC("B", {File("n0.swc").string(), File("twice.swc").string()}));
    EXPECT_TRUE(log.Contains("twice.swc, line 2: the id 1 is given twice (first on line 1)")) << log.Text();
    EXPECT_EQ(PlacedPoints(Loaded("B")), PlacedPoints(before));
}

// A wrong file never erases. Given a file of another kind (counting points,
// a note, an SWC file as .hoc, comments only, nothing), every skeleton
// import is refused naming the file, and the stored skeleton (vertices,
// edges, section mappings) stays byte for byte; so does an empty graph.
TEST_F(SkeletonExchange, AFileOfAnotherKindIsRefusedAndTheSkeletonStays)
{
    Store("B", TestNeuron());
    m_meta.Db().SetCurrentExperiment("B");
    auto records = [&] {
        std::map<std::string, std::string> all;
        for (ProjectIO::DBAccessor::Iterator it(m_meta.Db(), "B::"); it.Valid(); it.Next())
            all[it.GetKey()] = std::string(it.GetValueView());
        return all;
    };
    const auto before = records();
    ASSERT_EQ(m_meta.GetNumberOfSkeletonNodes("B"), 21);

    const std::pair<const char*, std::string> wrongFiles[] = {
        {"counts.csv", "color,x,y,z\nRed,1,2,3\n"},
        {"notes.txt", "Traced on Monday.\n"},
        {"comments.swc", "# a header and nothing else\n#\n"},
        {"empty.hoc", ""},
    };
    using Import = std::function<bool(const std::string&)>;
    const std::pair<const char*, Import> imports[] = {
        {"SWC", [&](const std::string& f) { return m_meta.ImportSkeletonSWC("B", {f}); }},
        {"Vaa3D SWC", [&](const std::string& f) { return m_meta.ImportSkeletonSWCFromVaa3D("B", f, kExtent); }},
        {"HOC", [&](const std::string& f) { return m_meta.ImportSkeletonHOC("B", {f}); }},
    };
    for (const auto& [importName, import] : imports) {
        for (const auto& [fileName, text] : wrongFiles) {
            SCOPED_TRACE(std::string(importName) + " given " + fileName);
            WriteFile(File(fileName), text);
            LumivoxTest::LogCapture log;
            EXPECT_FALSE(import(File(fileName).string()));
            EXPECT_TRUE(log.Contains(fileName)) << log.Text();
            EXPECT_EQ(records(), before);
        }
    }
    // An SWC file given as .hoc holds no section: said so.
    WriteFile(File("cell.swc"), "1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n");
    LumivoxTest::LogCapture log;
    EXPECT_FALSE(m_meta.ImportSkeletonHOC("B", {File("cell.swc").string()}));
    EXPECT_TRUE(log.Contains("cell.swc: it holds no NEURON sections with pt3dadd points")) << log.Text();
    // Among several files, each one must be of its kind.
    WriteFile(File("good.swc"), "1 1 0 0 0 1 -1\n");
    EXPECT_FALSE(m_meta.ImportSkeletonSWC("B", {File("good.swc").string(), File("comments.swc").string()}));
    EXPECT_TRUE(log.Contains("comments.swc: it holds no SWC records")) << log.Text();
    ASSERT_TRUE(m_meta.ExportSkeletonHOC("B", File("good.hoc").string()));
    EXPECT_FALSE(m_meta.ImportSkeletonHOC("B", {File("good.hoc").string(), File("notes.txt").string()}));
    EXPECT_TRUE(log.Contains("notes.txt: it holds no NEURON sections with pt3dadd points")) << log.Text();
    EXPECT_FALSE(m_meta.ImportSWCGraph(SWCP::Graph()));
    EXPECT_TRUE(log.Contains("Nothing was imported from the graph: it holds no vertices")) << log.Text();
    EXPECT_EQ(records(), before);
    EXPECT_EQ(m_meta.GetNumberOfSkeletonNodes("B"), 21);
}

// Aligned columns, tabs mixed with spaces and comment lines among the
// records read as the plain layout does, in the project import and in the
// stand-alone reader.
TEST_F(SkeletonExchange, OtherProgramsLayoutsReadAsThePlainOne)
{
    const std::string plain = "# plain\n1 1 0 0 0 2.5 -1\n2 3 1.5 -2 0.25 0.5 1\n3 2 3 4 -5 0.75 1\n4 2 6 4 -5 0.5 3\n";
    const std::pair<const char*, std::string> layouts[] = {
        {"aligned columns", "#  id type    x    y     z  radius parent\n"
                            "    1    1  0.0  0.0  0.00    2.50     -1\n"
                            "    2    3  1.5 -2.0  0.25    0.50      1\n"
                            "    3    2  3.0  4.0 -5.00    0.75      1\n"
                            "    4    2  6.0  4.0 -5.00    0.50      3\n"},
        {"tabs and spaces", "1\t1 \t0\t0  0\t2.5\t-1\r\n2 \t3\t1.5\t-2\t0.25 0.5\t 1\r\n"
                            "\t3\t2\t3\t4\t-5\t0.75\t1\r\n4 2\t\t6 4 -5 0.5 3\r\n"},
        {"comments among the records", "1 1 0 0 0 2.5 -1\n# the dendrite, seven words of comment\n"
                                       "2 3 1.5 -2 0.25 0.5 1\n   # an indented comment\n\n"
                                       "3 2 3 4 -5 0.75 1\n#\n4 2 6 4 -5 0.5 3\n# the end\n"},
    };
    m_meta.SetCoordinateFrame(ProjectIO::CoordinateFrame(kVoxel, kExtent));

    WriteFile(File("plain.swc"), plain);
    ASSERT_TRUE(m_meta.ImportSkeletonSWC("B", {File("plain.swc").string()}));
    const SWCP::Graph imported = Loaded("B");
    SWCP::Parser parser;
    SWCP::Graph parsed;
    ASSERT_TRUE(parser.ReadSWC(plain.c_str(), parsed));
    ASSERT_EQ(parsed.vertices.size(), 4u);

    auto same = [](const SWCP::Graph& a, const SWCP::Graph& b) {
        EXPECT_EQ(Ids(a.vertices), Ids(b.vertices));
        EXPECT_EQ(PlacedPoints(a), PlacedPoints(b));
        std::set<std::pair<int64_t, int64_t>> ea, eb;
        for (const SWCP::Edge& e : a.edges)
            ea.emplace(e.idParent, e.idChild);
        for (const SWCP::Edge& e : b.edges)
            eb.emplace(e.idParent, e.idChild);
        EXPECT_EQ(ea, eb);
        EXPECT_EQ(a.rootIDs, b.rootIDs);
    };
    for (const auto& [what, text] : layouts) {
        SCOPED_TRACE(what);
        WriteFile(File("other.swc"), text);
        ASSERT_TRUE(m_meta.ImportSkeletonSWC("C", {File("other.swc").string()}));
        same(Loaded("C"), imported);
        SWCP::Graph graph;
        ASSERT_TRUE(parser.ReadSWC(text.c_str(), graph)) << parser.GetErrorMessage();
        same(graph, parsed);
    }
}

// Every number an SWC or CSV export writes reads back as the very float it
// was written from, radii that need more than seven digits included.
TEST_F(SkeletonExchange, ExportedNumbersReadBackAsTheirFloats)
{
    ExchangeNeuron chain;
    for (int64_t id = 1; id <= 40; ++id) {
        chain.vertices.push_back({id, 0.1234567 * static_cast<double>(id), -3.3 / static_cast<double>(id), 1e-3 * id,
                                  0.0036912345f * static_cast<float>(id * id), 0, 3});
        if (id > 1)
            chain.edges.emplace_back(id - 1, id);
    }
    Store("B", chain);
    std::multiset<std::array<float, 4>> loaded;
    for (const SWCP::Vertex& v : Loaded("B").vertices)
        loaded.insert({float(v.x), float(v.y), float(v.z), v.radius});

    for (const char* file : {"n.swc", "n.csv"}) {
        SCOPED_TRACE(file);
        const bool csv = std::string(file) == "n.csv";
        ASSERT_TRUE(csv ? m_meta.ExportSkeletonCSV("B", File(file).string())
                        : m_meta.ExportSkeletonSWC("B", File(file).string()));
        std::istringstream in(ReadFile(File(csv ? "n.csv" : "n00000.swc")));
        std::multiset<std::array<float, 4>> written;
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#' || line[0] == 'i')
                continue;
            std::replace(line.begin(), line.end(), ',', ' ');
            std::istringstream fields(line);
            std::string id, type, x, y, z, radius;
            fields >> id >> type >> x >> y >> z >> radius;
            written.insert({std::stof(x), std::stof(y), std::stof(z), std::stof(radius)});
        }
        EXPECT_EQ(written, loaded);
    }
}

// Every skeleton export reaches its name only when complete: when nothing
// can be written beside the file (a folder stands at its temporary name),
// the export fails and an earlier export of that name is kept whole.
TEST_F(SkeletonExchange, AFailedExportKeepsTheEarlierFile)
{
    struct Format {
        const char* name;
        bool (ProjectMeta::*exporter)(const std::string&, const std::string&);
        const char* given; // the path the export is given
        const char* file;  // the file it writes
    };
    const Format formats[] = {
        {"SWC", &ProjectMeta::ExportSkeletonSWC, "cell.swc", "cell00000.swc"},
        {"CSV", &ProjectMeta::ExportSkeletonCSV, "cell.csv", "cell.csv"},
        {"HOC", &ProjectMeta::ExportSkeletonHOC, "cell.hoc", "cell.hoc"},
        {"adjacency", &ProjectMeta::ExportAdjacencyListCSV, "cell.csv", "cell_adjacency.csv"},
        {"positions", &ProjectMeta::ExportAdjacencyListCSV, "cell.csv", "cell_positions.csv"},
    };
    Store("B", TestNeuron());
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        const SB::Path given = m_dir.Path() / f.given, file = m_dir.Path() / f.file;
        SB::Path temporary = file;
        temporary += ".tmp";
        ASSERT_TRUE((m_meta.*f.exporter)("B", given.string()));
        const std::string earlier = ReadFile(file);
        ASSERT_FALSE(earlier.empty());
        EXPECT_FALSE(std::filesystem::exists(temporary));

        std::filesystem::create_directory(temporary);
        LumivoxTest::LogCapture log;
        EXPECT_FALSE((m_meta.*f.exporter)("B", given.string()));
        EXPECT_EQ(ReadFile(file), earlier);
        EXPECT_FALSE(log.Text().empty()) << "the failure was not reported";
        std::filesystem::remove(temporary);
    }
}
