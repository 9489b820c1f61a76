/*
 * Checks how SWC text, with rows of id, type, three coordinates, radius and parent id, is read
 * into a graph and written from one. A table of texts goes through SWCP::Parser as a string and as
 * a stream, and Describe flattens the resulting graph into short strings to compare.
 * SWCP::Generator is checked against exact text, including its choice of parents when edges point
 * the wrong way. Later tests join both through files, one with networkx as judge. Parsers and
 * generators gather error messages over calls, so an expected message depends on what that object
 * did before.
 */
#include "projectstore/SWCText.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using LumivoxTest::ReadText;
using LumivoxTest::TempDir;
using LumivoxTest::WriteText;

// A field that does not convert is reported, and the read then stops on
// that field: the symbol there is reported too.
struct ReadCase {
    // Becomes the last part of the GoogleTest name, so it has to be unique in the table and made
    // of letters, digits or underscores.
    const char* name;
    const char* text;
    // False does not mean an empty graph: records completed before the failing field stay in it,
    // and the expected columns list them.
    bool ok;
    const char* vertices; // "id:type:x,y,z:radius" separated by spaces
    const char* edges;    // "parent>child" separated by spaces
    const char* roots;    // ids separated by spaces
    // One entry for each comment line: the text after '#' with its leading spaces kept and the
    // line end removed. A bare '#' gives an empty string.
    std::vector<std::string> meta;
    const char* error;
};

// Returns the vertices and hands back edges and roots through the two references, each in the
// graph's own order, so the order of reading is compared too. A vertex 2 of type 3 at (1, 1, 1)
// with radius 0.5 becomes "2:3:1,1,1:0.5". The separator is written only once the stream holds
// something, which leaves an empty list as an empty string.
std::string Describe(const SWCP::Graph& g, std::string& edges, std::string& roots)
{
    std::ostringstream v;
    for (const SWCP::Vertex& x : g.vertices)
        v << (v.tellp() > 0 ? " " : "") << x.id << ':' << x.type << ':' << x.x << ',' << x.y << ',' << x.z << ':'
          << x.radius;
    std::ostringstream e;
    for (const SWCP::Edge& x : g.edges)
        e << (e.tellp() > 0 ? " " : "") << x.idParent << '>' << x.idChild;
    std::ostringstream r;
    for (int64_t id : g.rootIDs)
        r << (r.tellp() > 0 ? " " : "") << id;
    edges = e.str();
    roots = r.str();
    return v.str();
}

const ReadCase kReadCases[] = {
    {"Empty", "", true, "", "", "", {}, ""},
    {"BlankAndCommentLines", "\n  \t\r\n# one\r#\n#  two", true, "", "", "", {" one", "", "  two"}, ""},
    {"RecordWithoutLineEnd", "1 2 3 4 5 6 -1", true, "1:2:3,4,5:6", "", "1", {}, ""},
    {"RecordWithLineEnd", "1 2 3 4 5 6 -1\n", true, "1:2:3,4,5:6", "", "1", {}, ""},
    {"TwoRecordsOnOneLine", "1 1 0 0 0 1 -1 2 3 1 1 1 0.5 1\n", true, "1:1:0,0,0:1 2:3:1,1,1:0.5", "1>2", "1", {}, ""},
    {"RecordOverTwoLines", "7 1 0.5 -2\r\n  3e2 0.25 -1\n", true, "7:1:0.5,-2,300:0.25", "", "7", {}, ""},
    {"HexadecimalAndOctalIds", "0x10 1 0 0 0 1 -1\n010 1 0 0 0 1 0x10\n", true, "16:1:0,0,0:1 8:1:0,0,0:1", "16>8",
     "16", {}, ""},
    {"TypeKeepsLow32Bits", "1 0x100000005 0 0 0 1 -1", true, "1:5:0,0,0:1", "", "1", {}, ""},
    {"SignedRealsAndTabs", "\t3\t2\t+1.5\t-0.25\t1E1\t.5\t-1", true, "3:2:1.5,-0.25,10:0.5", "", "3", {}, ""},
    {"FirstLineStartsWithALetter", "abc\n", false, "", "", "", {}, "Error at line: 1, unexpected symbol:a\n"},
    {"TypeIsALetter", "1 1 0 0 0 1 -1\n\n2 x 0 0 0 1 1\n", false, "1:1:0,0,0:1", "", "1", {},
     "Error at line: 3, wrong coordinates. You need to specify type as an integer value.\n"
     "Error at line: 3, unexpected symbol:x\n"},
    {"YIsALetter", "# c\n1 1 0 0 0 1 -1\n2 1 0 y 0 1 1\n", false, "1:1:0,0,0:1", "", "1", {" c"},
     "Error at line: 3, wrong coordinates. You need to specify coordinates as three double values.\n"
     "Error at line: 3, unexpected symbol:y\n"},
    {"RadiusIsALetter", "\r\n\r2 1 0 0 0 r 1\n", false, "", "", "", {},
     "Error at line: 3, wrong radius. You need to specify a radius as a float value.\n"
     "Error at line: 3, unexpected symbol:r\n"},
    {"ParentIsALetter", "\n\n2 1 0 0 0 1 p\n", false, "", "", "", {},
     "Error at line: 3, wrong parent. You need to specify an id of a perent, or -1 if there is no parent.\n"
     "Error at line: 3, unexpected symbol:p\n"},
    {"ShortRecordAtTheEnd", "1 1 0 0\n", false, "", "", "", {},
     "Error at line: 1, wrong coordinates. You need to specify coordinates as three double values.\n"
     "Error at line: 1, unexpected symbol:\n\n"},
    {"InfiniteOrHugeCoordinates", "1 1 0 0 0 1 -1\n2 1 inf 0 0 1 1\n3 1 0 -1e31 0 1 1\n", false, "1:1:0,0,0:1", "",
     "1", {},
     "Error at line: 2, a coordinate or the radius is not a finite number within +-1e30.\n"
     "Error at line: 2, unexpected symbol: \n"},
    {"NaNRadius", "2 1 0 0 0 nan 1\n", false, "", "", "", {},
     "Error at line: 1, a coordinate or the radius is not a finite number within +-1e30.\n"
     "Error at line: 1, unexpected symbol: \n"},
    {"JunkAfterTheLastRecord", "1 1 0 0 0 1 -1 ;\n", false, "1:1:0,0,0:1", "", "1", {},
     "Error at line: 1, unexpected symbol:;\n"},
};

class SWCTextRead : public testing::TestWithParam<ReadCase> {};

TEST_P(SWCTextRead, ReadsTheGrammar)
{
    const ReadCase& c = GetParam();
    SWCP::Graph graph;
    // Left-over content shows that a read from text replaces the graph: the "Empty" case passes
    // only if both the comment and vertex 99 are gone.
    graph.meta = {"stale"};
    graph.vertices.emplace_back(99, 1, 0.0, 0.0, 0.0, 1.0f);
    SWCP::Parser parser;
    EXPECT_EQ(parser.ReadSWC(c.text, graph), c.ok);
    std::string edges, roots;
    // Describe fills edges and roots while this comparison runs, so the two checks below have to
    // come after it.
    EXPECT_EQ(Describe(graph, edges, roots), c.vertices);
    EXPECT_EQ(edges, c.edges);
    EXPECT_EQ(roots, c.roots);
    EXPECT_EQ(graph.meta, c.meta);
    EXPECT_EQ(parser.GetErrorMessage(), c.error);

    // The stream variant reads the same.
    std::istringstream stream(c.text);
    SWCP::Graph fromStream;
    // A second parser is needed because messages accumulate; with the first one, a failing case
    // would show its error twice.
    SWCP::Parser second;
    EXPECT_EQ(second.ReadSWC(stream, fromStream), c.ok);
    std::string edges2, roots2;
    EXPECT_EQ(Describe(fromStream, edges2, roots2), c.vertices);
    EXPECT_EQ(second.GetErrorMessage(), c.error);
}

// The lambda replaces the default numbering, so a failing case shows up under its own name.
INSTANTIATE_TEST_SUITE_P(Cases, SWCTextRead, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST(SWCText, ErrorsAccumulateOverReads)
{
    SWCP::Parser parser;
    SWCP::Graph graph;
    EXPECT_FALSE(parser.ReadSWC("x", graph));
    EXPECT_TRUE(parser.ReadSWC("1 1 0 0 0 1 -1", graph));
    EXPECT_FALSE(parser.ReadSWC("\n1 q", graph));
    EXPECT_EQ(parser.GetErrorMessage(), "Error at line: 1, unexpected symbol:x\n"
                                        "Error at line: 2, wrong coordinates. You need to specify type as an "
                                        "integer value.\nError at line: 2, unexpected symbol:q\n");
}

// Failing to open a file is different from failing to parse one: the graph is not cleared first,
// so vertex 4 and its comment are still there.
TEST(SWCText, MissingFileLeavesTheGraph)
{
    TempDir dir;
    const std::string path = (dir / "absent.swc").string();
    SWCP::Graph graph;
    graph.vertices.emplace_back(4, 2, 1.0, 2.0, 3.0, 0.5f);
    graph.meta = {"kept"};
    SWCP::Parser parser;
    EXPECT_FALSE(parser.ReadSWCFromFile(path.c_str(), graph));
    EXPECT_EQ(parser.GetErrorMessage(), "Error: Can not open file: " + path + "\n");
    ASSERT_EQ(graph.vertices.size(), 1u);
    EXPECT_EQ(graph.vertices[0].id, 4);
    EXPECT_EQ(graph.meta, std::vector<std::string>{"kept"});

    SWCP::Generator generator;
    // The parent folders do not exist and the writer does not create them, so opening the file
    // fails.
    const std::string folder = (dir / "no" / "such" / "folder.swc").string();
    EXPECT_FALSE(generator.WriteToFile(folder.c_str(), graph));
    EXPECT_EQ(generator.GetErrorMessage(), "Error: Can not open file: " + folder + "\n");
}

TEST(SWCText, FileEndsAtItsFirstNul)
{
    TempDir dir;
    // The length is given because a string built from the literal alone would end at the NUL. The
    // 24 bytes are 15 for the record and its line feed, 1 for the NUL, 7 for "garbage" and 1 for
    // the literal's own terminator. If reading went past the first NUL, the "g" would be an
    // unexpected symbol and the read would fail.
    WriteText(dir / "nul.swc", std::string("1 1 0 0 0 1 -1\n\0garbage", 24));
    SWCP::Parser parser;
    SWCP::Graph graph;
    EXPECT_TRUE(parser.ReadSWCFromFile((dir / "nul.swc").string().c_str(), graph));
    EXPECT_EQ(graph.vertices.size(), 1u);
}

// Sets vertices and edges only; meta and rootIDs stay empty, so the writer has to work out parents
// from the edges.
SWCP::Graph GraphOf(std::vector<SWCP::Vertex> vertices, std::vector<SWCP::Edge> edges)
{
    SWCP::Graph graph;
    graph.vertices = std::move(vertices);
    graph.edges = std::move(edges);
    return graph;
}

TEST(SWCText, WritesRowsAndComments)
{
    SWCP::Graph graph = GraphOf({{4, 1, 0.0, 0.0, 0.0, 1.0f}, {5, 3, 1.5, 2.0, 3.0, 0.5f}}, {{4, 5}});
    graph.meta = {" ORIGINAL_SOURCE test", ""};
    graph.rootIDs = {5}; // not consulted
    SWCP::Generator generator;
    // The old content must vanish, since Write replaces the string and does not append to it.
    std::string text = "old";
    EXPECT_TRUE(generator.Write(text, graph));
    // Comment text follows '#' directly, with its leading space coming from the entry itself,
    // while each row starts with a space of the writer's own. Vertex 4 gets parent -1 because no
    // edge leads to it, and 5 gets parent 4 although rootIDs names it as a root.
    EXPECT_EQ(text, "# ORIGINAL_SOURCE test\n#\n 4 1 0 0 0 1 -1\n 5 3 1.5 2 3 0.5 4\n");

    // Fifteen significant digits for positions, seven for the radius.
    graph = GraphOf({{-3, -2, 0.1, 1234567.891234567, -1e-300, 0.1f}}, {});
    EXPECT_TRUE(generator.Write(text, graph));
    // 1234567.891234567 is cut to 1234567.89123457 at fifteen digits. The float 0.1f prints as 0.1
    // at seven digits; at nine it would show as 0.100000001. Negative ids and types pass through
    // unchanged.
    EXPECT_EQ(text, " -3 -2 0.1 1234567.89123457 -1e-300 0.1 -1\n");
    EXPECT_EQ(generator.GetErrorMessage(), "");
}

TEST(SWCText, WriterFindsParentsWhicheverWayEdgesPoint)
{
    // Shared by the whole test, so the loop messages expected further down add up.
    SWCP::Generator generator;
    std::string text;
    // Vertex 2 named as a child twice: the second edge points upwards.
    EXPECT_TRUE(generator.Write(text, GraphOf({{1, 1, 0, 0, 0, 1}, {2, 1, 0, 0, 0, 1}, {3, 1, 0, 0, 0, 1}},
                                              {{1, 2}, {3, 2}})));
    // Vertex 2 already has parent 1 when the edge {3, 2} comes, so that edge is used the other way
    // and makes 2 the parent of 3.
    EXPECT_EQ(text, " 1 1 0 0 0 1 -1\n 2 1 0 0 0 1 1\n 3 1 0 0 0 1 2\n");

    // A chain 4 -> 5 -> 6 joined by 7 at 5 the wrong way round: the chain
    // above 7 is turned to hang below 5.
    EXPECT_TRUE(generator.Write(text, GraphOf({{4, 1, 0, 0, 0, 1}, {5, 1, 0, 0, 0, 1}, {7, 1, 0, 0, 0, 1},
                                               {8, 1, 0, 0, 0, 1}},
                                              {{4, 5}, {8, 7}, {7, 5}})));
    // Vertex 5 keeps parent 4, so {7, 5} has to make 5 the parent of 7. But 7 already hangs below
    // 8, and a row has room for one parent only, so that link is turned as well and 8 ends up
    // below 7.
    EXPECT_EQ(text, " 4 1 0 0 0 1 -1\n 5 1 0 0 0 1 4\n 7 1 0 0 0 1 5\n 8 1 0 0 0 1 7\n");
    EXPECT_EQ(generator.GetErrorMessage(), "");

    // A ring 2-3-4 closed the wrong way round.
    EXPECT_TRUE(generator.Write(text, GraphOf({{1, 1, 0, 0, 0, 1}, {2, 1, 0, 0, 0, 1}, {3, 1, 0, 0, 0, 1},
                                               {4, 1, 0, 0, 0, 1}},
                                              {{1, 2}, {2, 3}, {3, 4}, {4, 2}})));
    // A loop is reported through the message alone: Write still returns true, so a caller who
    // looks only at the result does not learn of it.
    EXPECT_EQ(generator.GetErrorMessage(), "Loop detected!\n");
    // Only the row of vertex 1, 16 characters long, is fixed here; the test leaves open where the
    // ring gets cut.
    EXPECT_EQ(text.substr(0, 16), " 1 1 0 0 0 1 -1\n");
    EXPECT_TRUE(generator.Write(text, GraphOf({{1, 1, 0, 0, 0, 1}, {2, 1, 0, 0, 0, 1}}, {{1, 2}, {2, 1}, {1, 2}})));
    EXPECT_EQ(generator.GetErrorMessage(), "Loop detected!\nLoop detected!\n");
}

// Written to a file and read back; the file's bytes are those the string
// variant gives, and a decimal-comma locale changes nothing.
TEST(SWCText, FileRoundTripIsByteForByte)
{
    // With a null argument setlocale only asks for the current locale. The answer is copied
    // because later setlocale calls may overwrite the buffer it points to.
    std::string previous = std::setlocale(LC_ALL, nullptr);
    // Spellings differ between systems, so the first one installed is used. If none is, setlocale
    // changes nothing and the test runs in the locale it started with.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
        if (std::setlocale(LC_ALL, name))
            break;
    TempDir dir;
    SWCP::Graph graph = GraphOf({{1, 1, 10.25, -3.5, 1e-5, 2.5f}, {2, 3, 11.0, -3.0, 2.0, 0.75f},
                                 {3, 4, 1234567.0, 0.1, 0.2, 0.3f}},
                                {{1, 2}, {2, 3}});
    graph.meta = {" NeuroMorpho test"};
    SWCP::Generator generator;
    const std::string path = (dir / "out.swc").string();
    ASSERT_TRUE(generator.WriteToFile(path.c_str(), graph));
    const std::string expected = "# NeuroMorpho test\n"
                                 " 1 1 10.25 -3.5 1e-05 2.5 -1\n"
                                 " 2 3 11 -3 2 0.75 1\n"
                                 " 3 4 1234567 0.1 0.2 0.3 2\n";
    EXPECT_EQ(ReadText(path), expected);

    SWCP::Parser parser;
    SWCP::Graph back;
    ASSERT_TRUE(parser.ReadSWCFromFile(path.c_str(), back));
    std::string text;
    ASSERT_TRUE(generator.Write(text, back));
    EXPECT_EQ(text, expected);
    ASSERT_EQ(back.vertices.size(), 3u);
    EXPECT_EQ(back.vertices[0].z, 1e-5);
    // The graph that was written had no rootIDs; the reader derives this one from the parent -1 in
    // the first row.
    EXPECT_EQ(back.rootIDs, std::vector<int64_t>{1});
    std::setlocale(LC_ALL, previous.c_str());
}

// A file as NeuroMorpho.Org publishes them (header comments, a three-point
// soma, CRLF line ends, parents before children) read and written back is
// read by networkx as the same graph at the same positions.
TEST(SWCText, NeuroMorphoFileRoundTripIsTheSameGraph)
{
    // A non-zero status covers both a missing interpreter and a missing module.
    if (std::system("/usr/bin/python3 -c 'import networkx' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-networkx is not installed";
    TempDir dir;
    const std::string original = "# ORIGINAL_SOURCE Neurolucida\r\n"
                                 "# CREATURE rat\r\n"
                                 "# SCALE 1.0 1.0 1.0\r\n"
                                 "\r\n"
                                 "1 1 -5.53 0.51 -0.04 5.46 -1\r\n"
                                 "2 1 -5.53 -4.95 -0.04 5.46 1\r\n"
                                 "3 1 -5.53 5.97 -0.04 5.46 1\r\n"
                                 "4 3 -2.13 -6.43 -1.81 0.46 1\r\n"
                                 "5 3 -2.5 -9.6 -1.88 0.41 4\r\n"
                                 "6 3 -3.02 -12.2 -2.2 0.41 5\r\n"
                                 "7 3 -1.1 -13.7 -2.2 0.3 6\r\n"
                                 "8 3 -4.4 -14.91 -2.5 0.3 6\r\n"
                                 "9 2 3.67 2.1 0.1 0.6 1\r\n"
                                 "10 2 8.01 3.9 1.12 0.55 9\r\n"
                                 "11 4 -6.3 12.4 0.9 1.1 1\r\n"
                                 "12 4 -7.35 20.82 1.6 0.9 11\r\n";
    WriteText(dir / "n.swc", original);
    SWCP::Parser parser;
    SWCP::Graph graph;
    ASSERT_TRUE(parser.ReadSWCFromFile((dir / "n.swc").string().c_str(), graph)) << parser.GetErrorMessage();
    // The blank line after the header adds no entry.
    EXPECT_EQ(graph.meta.size(), 3u);
    SWCP::Generator generator;
    ASSERT_TRUE(generator.WriteToFile((dir / "back.swc").string().c_str(), graph));
    SWCP::Graph again;
    ASSERT_TRUE(parser.ReadSWCFromFile((dir / "back.swc").string().c_str(), again));
    EXPECT_EQ(again.meta, graph.meta);

    // Isomorphism alone would accept swapped ids, so each node is also compared with the node of
    // the same id. The slice f[2:6] takes in the radius along with the position, and the length
    // check keeps two empty graphs from passing as equal.
    WriteText(dir / "compare.py", R"(import sys, networkx as nx
def read(name):
    g = nx.DiGraph()
    for line in open(name, newline=''):
        line = line.strip()
        if not line or line.startswith('#'):
            continue
        f = line.split()
        g.add_node(int(f[0]), type=int(f[1]), pos=tuple(float(x) for x in f[2:6]))
        if int(f[6]) != -1:
            g.add_edge(int(f[6]), int(f[0]))
    return g
a, b = read(sys.argv[1]), read(sys.argv[2])
same = lambda x, y: x['type'] == y['type'] and all(abs(p - q) <= 1e-9 for p, q in zip(x['pos'], y['pos']))
ok = nx.is_isomorphic(a, b, node_match=same) and all(same(a.nodes[n], b.nodes[n]) for n in a) and len(a) == 12
sys.exit(0 if ok else 1)
)");
    // The quotes keep a folder name with spaces in one piece when the shell splits the command.
    const std::string command = "/usr/bin/python3 '" + (dir / "compare.py").string() + "' '" +
                                (dir / "n.swc").string() + "' '" + (dir / "back.swc").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

} // namespace

// Each number is read up to the white space after it, never to the end of the
// text: a long file reads in time that grows with its length alone.
TEST(SWCText, ALongFileReadsInLinearTime)
{
    std::string text;
    // Builds a single chain: id 1 gets parent -1, id 2 gets 1, and so on.
    for (int id = 1; id <= 100000; ++id)
        text += std::to_string(id) + " 3 1.5 2.5 3.5 0.5 " + std::to_string(id - 1 > 0 ? id - 1 : -1) + "\n";
    SWCP::Graph graph;
    SWCP::Parser parser;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(parser.ReadSWC(text.c_str(), graph)) << parser.GetErrorMessage();
    // The text is about 3 MB and holds 700000 numbers. Scanning to its end for each number would
    // touch around 10^12 bytes, far beyond this limit, while a single pass stays well below it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(graph.vertices.size(), 100000u);
}
