// Annotations imported from their exchange files lie, and are drawn, at the
// voxels the files name: on a converted stack of odd size with anisotropic
// voxels, whose store has no coordinate frame set, each kind of file is
// imported through the engine's own project handle, read back from the
// project database, exported and imported again, and drawn by `lumivox
// render` (maximum projection and slice) and `lumivox view` on the bright
// blob whose voxel the file names.
#include "annotations/CountingPointManager.h"
#include "lumivox/EngineServices.h"
#include "projectstore/CoordinateFrame.h"
#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"
#include "projectstore/ProjectIO.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "ProgramRunSupport.h"

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

using LumivoxTest::TempDir;
using ProgramRunSupport::Outcome;
using ProgramRunSupport::Picture;
using ProgramRunSupport::ReadPNG;
using ProgramRunSupport::RunProgram;
using ProgramRunSupport::RunPython;
namespace fs = std::filesystem;

namespace {

// The stack: 41 x 53 x 29 voxels of 0.26 x 0.26 x 0.29 µm (its block tree
// covers more: the corner of voxel (0, 0, 0) is the tree's, its centre is
// not the data's), dim, with one bright blob centred on voxel kBlob, in the
// middle plane (14) that the slice render shows.
const glm::ivec3 kDataSize(41, 53, 29);
const glm::vec3 kVoxelSize(0.26f, 0.26f, 0.29f);
const glm::ivec3 kBlob(13, 35, 14);
// The point the files name: inside the blob's voxel, which spans its index
// to its index plus one from the corner; in x and y at the voxel's centre,
// in z on its face towards the viewpoint (the maximum projection draws the
// data in front of a point over it, and the voxel's centre is as bright as
// the blob gets).
const glm::vec3 kBlobVoxels = glm::vec3(kBlob) + glm::vec3(0.5f, 0.5f, 0.0f);
const glm::vec3 kBlobMicrometres = kBlobVoxels * kVoxelSize;

fs::path ConvertBlobStack(const TempDir& dir)
{
    char script[1024];
    std::snprintf(script, sizeof(script),
                  "z, y, x = numpy.mgrid[0:%d, 0:%d, 0:%d]\n"
                  "d2 = ((x - %d) * %g) ** 2 + ((y - %d) * %g) ** 2 + ((z - %d) * %g) ** 2\n"
                  "v = (20 + 220 * numpy.exp(-d2 / (2 * 0.35 ** 2))).astype(numpy.uint8)\n"
                  "tifffile.imwrite(os.path.join(d, 'blob.tif'), v, imagej=True, resolution=(1 / %g, 1 / %g),\n"
                  "                 metadata={'spacing': %g, 'unit': 'um', 'axes': 'ZYX'})\n",
                  kDataSize.z, kDataSize.y, kDataSize.x, kBlob.x, kVoxelSize.x, kBlob.y, kVoxelSize.y, kBlob.z,
                  kVoxelSize.z, kVoxelSize.x, kVoxelSize.y, kVoxelSize.z);
    EXPECT_TRUE(RunPython(dir, script)) << "needs python3-numpy and python3-tifffile";
    const Outcome converted =
        RunProgram(dir, LUMIVOX_CLI, {"convert", (dir / "blob.tif").string(), (dir / "projects").string()});
    EXPECT_EQ(converted.status, 0) << converted.err;
    return dir / "projects" / "blob";
}

// The converted project opened in this process through the engine's API, as
// a host or the Python module opens it; its working database is where the
// programs RunProgram starts keep theirs.
class OpenedProject {
public:
    OpenedProject(const TempDir& dir, const fs::path& project)
        : m_homeRoot("LUMIVOX_HOME_ROOT", (dir / "home").string()),
          m_dataHome("XDG_DATA_HOME", (dir / "data-home").string())
    {
        Lumivox::RegisterEngineServices();
        m_project = ProjectIO::OpenProject(project / (project.filename().string() + ".vxg"));
        EXPECT_EQ(m_project.GetStatus(), ProjectIO::PS_VALID) << project;
        m_experiment = m_project.GetCurrentExperiment();
    }
    ~OpenedProject() { m_project.Close(); }

    ProjectIO::Project& operator*() { return m_project; }
    ProjectIO::Project* operator->() { return &m_project; }
    const std::string& Experiment() const { return m_experiment; }

    void DeleteAnnotations()
    {
        m_project.DeleteCounts(m_experiment);
        m_project.DeleteTraces(m_experiment);
        m_project.DeleteOnionSeries(m_experiment);
        m_project.DeleteMeasurements(m_experiment);
        m_project.DeleteSkeletons(m_experiment);
    }

    // The records of one key family of the current experiment, in key order.
    template <typename Record>
    std::vector<Record> Records(const char* family)
    {
        const ProjectIO::DBAccessor db = m_project.GetDBAccessor();
        std::string prefix;
        EXPECT_TRUE(db.ExperimentKey(family, prefix));
        std::vector<std::pair<std::string, Record>> found;
        db.GetAllRecords(prefix, found);
        std::vector<Record> records;
        for (auto& entry : found)
            records.push_back(std::move(entry.second));
        return records;
    }

private:
    LumivoxTest::ScopedEnv m_homeRoot;
    LumivoxTest::ScopedEnv m_dataHome;
    ProjectIO::Project m_project;
    std::string m_experiment;
};

std::string Number(float value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.6f", static_cast<double>(value));
    return text;
}

// "x<separator>y<separator>z" of a point.
std::string Triple(const glm::vec3& p, const char* separator)
{
    return Number(p.x) + separator + Number(p.y) + separator + Number(p.z);
}

using Transfer = std::function<bool(OpenedProject&, const std::string&)>;

// One kind of exchange file: its text naming the blob's voxel, how it is
// imported and exported, and the first stored position (voxels from the
// block tree's centre, the database's form).
struct Kind {
    const char* name;
    const char* file;
    std::string text;
    Transfer import;
    Transfer exportTo;      // none for import-only formats
    const char* exportPath; // what the export is given
    const char* exported;   // the file it writes
    Transfer reimport;      // the import of the exported file, when not `import`
    std::function<std::optional<glm::vec3>(OpenedProject&)> stored;
};

// The position of the first record of a family that holds one.
template <typename Record, typename Position>
std::function<std::optional<glm::vec3>(OpenedProject&)> FirstOf(const char* family, Position position)
{
    return [family, position](OpenedProject& p) -> std::optional<glm::vec3> {
        for (const Record& record : p.template Records<Record>(family))
            if (std::optional<glm::vec3> found = position(record))
                return found;
        return std::nullopt;
    };
}

// The first frame's position of a trace or an onion series; none when empty.
template <typename Record>
std::optional<glm::vec3> FirstFrame(const Record& record)
{
    if (record.positions.empty())
        return std::nullopt;
    return record.positions.begin()->second;
}

std::vector<Kind> Kinds()
{
    namespace Keys = ProjectIO::Keys;
    using Project = OpenedProject;
    const glm::vec3 p = kBlobMicrometres;
    const std::string csv = Triple(p, ",");
    const std::string json = "\"x\": " + Number(p.x) + ", \"y\": " + Number(p.y) + ", \"z\": " + Number(p.z);
    const std::string swc = "1 1 " + Triple(p, " ") + " 0.8 -1\n";
    // A measurement from the blob one micrometre along x.
    const std::string second = Triple(p + glm::vec3(1.0f, 0.0f, 0.0f), ",");

    const auto counts = FirstOf<ProjectIO::CountingPointRecord>(
        Keys::kCountingPoints, [](const ProjectIO::CountingPointRecord& r) { return std::optional<glm::vec3>(r.position); });
    const auto traces = FirstOf<ProjectIO::TraceRecord>(
        Keys::kTraces, FirstFrame<ProjectIO::TraceRecord>);
    const auto onions = FirstOf<ProjectIO::OnionSeriesRecord>(
        Keys::kOnionSeries, FirstFrame<ProjectIO::OnionSeriesRecord>);
    const auto anchors = FirstOf<ProjectIO::DistanceAnchorRecord>(
        Keys::kDistanceMeasurements, [](const ProjectIO::DistanceAnchorRecord& r) { return std::optional<glm::vec3>(r.position); });
    const auto vertices = FirstOf<ProjectIO::SkeletonVertexRecord>(
        Keys::kSkeletonVertices,
        [](const ProjectIO::SkeletonVertexRecord& r) {
            return std::optional<glm::vec3>(glm::dvec3(r.x, r.y, r.z));
        });

    return {
        {"counting CSV", "in.csv", "color,x,y,z\nRed," + csv + "\n",
         [](Project& q, const std::string& f) { return q->ImportCountCSV(q.Experiment(), f); },
         [](Project& q, const std::string& f) { return q->ExportCountCSV(q.Experiment(), f); }, "out.csv", "out.csv",
         nullptr, counts},
        {"counting JSON", "in.json", "{\"countingPoints\": [{\"color\": \"Red\", " + json + "}]}\n",
         [](Project& q, const std::string& f) { return q->ImportCountJSON(q.Experiment(), f); },
         [](Project& q, const std::string& f) { return q->ExportCountJSON(q.Experiment(), f); }, "out.json", "out.json",
         nullptr, counts},
        {"Vaa3D markers", "in.marker",
         "##x,y,z,radius,shape,name,comment,color_r,color_g,color_b\n" + Triple(kBlobVoxels, ",") + ",0,1,,,255,0,0\n",
         [](Project& q, const std::string& f) { return q->ImportCountCSVFromVaa3D(q.Experiment(), f, glm::vec3(0)); },
         nullptr, "", "", nullptr, counts},
        {"trace CSV", "in.csv", "series,frame,x,y,z\nRed,0," + csv + "\n",
         [](Project& q, const std::string& f) { return q->ImportTraceCSV(q.Experiment(), f); },
         [](Project& q, const std::string& f) { return q->ExportTraceCSV(q.Experiment(), f); }, "out.csv", "out.csv",
         nullptr, traces},
        {"trace JSON", "in.json", "{\"traceList\": {\"Red\": [{\"frame\": 0, " + json + "}]}}\n",
         [](Project& q, const std::string& f) { return q->ImportTraceJSON(q.Experiment(), f); },
         [](Project& q, const std::string& f) { return q->ExportTraceJSON(q.Experiment(), f); }, "out.json", "out.json",
         nullptr, traces},
        {"onion series CSV", "in.csv", "SERIES,COLOR,FRAME,X,Y,Z\n1,Red,0," + csv + "\n",
         [](Project& q, const std::string& f) { return q->ImportOnionSeriesCSV(q.Experiment(), f); },
         [](Project& q, const std::string& f) { return q->ExportOnionSeriesCSV(q.Experiment(), f); }, "out.csv",
         "out.csv", nullptr, onions},
        {"measurement CSV", "in.csv", "x1,y1,z1,x2,y2,z2\n" + csv + "," + second + "\n",
         [](Project& q, const std::string& f) { return q->ImportMeasurementCSV(q.Experiment(), f); },
         [](Project& q, const std::string& f) { return q->ExportMeasurementCSV(q.Experiment(), f); }, "out.csv",
         "out.csv", nullptr, anchors},
        {"measurement JSON", "in.json",
         "{\"measurements\": [{\"anchors\": [{" + json + "}, {\"x\": " + Number(p.x + 1.0f) + ", \"y\": " +
             Number(p.y) + ", \"z\": " + Number(p.z) + "}]}], \"angles\": []}\n",
         [](Project& q, const std::string& f) { return q->ImportMeasurementJSON(q.Experiment(), f); },
         [](Project& q, const std::string& f) { return q->ExportMeasurementJSON(q.Experiment(), f); }, "out.json",
         "out.json", nullptr, anchors},
        {"SWC", "in.swc", swc,
         [](Project& q, const std::string& f) { return q->ImportSkeletonSWC(q.Experiment(), {f}); },
         [](Project& q, const std::string& f) { return q->ExportSkeletonSWC(q.Experiment(), f); }, "out.swc",
         "out00000.swc", nullptr, vertices},
        {"skeleton CSV", "in.csv", "id,type,x,y,z,radius,parent_id\n1,1," + csv + ",0.3,-1\n",
         [](Project& q, const std::string& f) { return q->ImportSkeletonSWC(q.Experiment(), {f}); },
         [](Project& q, const std::string& f) { return q->ExportSkeletonCSV(q.Experiment(), f); }, "out.csv", "out.csv",
         nullptr, vertices},
        // The skeleton exported as NEURON .hoc and read back by the HOC import.
        {"Vaa3D SWC", "in.swc", swc,
         [](Project& q, const std::string& f) {
             return q->ImportSkeletonSWCFromVaa3D(q.Experiment(), f, glm::vec3(0));
         },
         [](Project& q, const std::string& f) { return q->ExportSkeletonHOC(q.Experiment(), f); }, "out.hoc",
         "out.hoc", [](Project& q, const std::string& f) { return q->ImportSkeletonHOC(q.Experiment(), {f}); },
         vertices},
    };
}

void ExpectNear(const std::optional<glm::vec3>& actual, const glm::vec3& expected, const std::string& what)
{
    ASSERT_TRUE(actual.has_value()) << what << ": nothing stored";
    EXPECT_LT(glm::length(*actual - expected), 1e-3f)
        << what << ": stored (" << actual->x << ", " << actual->y << ", " << actual->z << "), expected ("
        << expected.x << ", " << expected.y << ", " << expected.z << ")";
}

} // namespace

// Every kind of file names the blob's voxel in the project's own frame
// (physical units from the volume's lower corner); the store keeps voxels
// from the centre of the block tree, the box the volume is drawn in. What
// the engine exports imports to the same stored point (the .hoc file
// through the HOC import), and a frame a script sets replaces the project's.
TEST(LumivoxAnnotationPlacementTest, EveryImportedKindIsStoredAtTheVoxelItsFileNames)
{
    TempDir dir;
    const fs::path project = ConvertBlobStack(dir);
    OpenedProject opened(dir, project);
    const glm::vec3 tree = opened->GetProjectDimensionsInUnitVoxels();
    // Odd sizes: the tree is larger than the data, so its centre is not the
    // data's.
    ASSERT_NE(tree, glm::vec3(kDataSize));
    const ProjectIO::CoordinateFrame frame = opened->GetCoordinateFrame();
    EXPECT_EQ(frame.GetOrigin(), ProjectIO::CoordinateFrame::kOriginCorner);
    EXPECT_EQ(frame.GetUnits(), ProjectIO::CoordinateFrame::kUnitsPhysical);
    EXPECT_EQ(frame.GetVoxelSize(), opened->GetVoxelSize());
    EXPECT_EQ(frame.GetExtent(), tree);
    const glm::vec3 expected = kBlobVoxels - tree * 0.5f;

    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        opened.DeleteAnnotations();
        const fs::path in = dir / kind.file;
        std::ofstream(in) << kind.text;
        ASSERT_TRUE(kind.import(opened, in.string()));
        ExpectNear(kind.stored(opened), expected, "imported");
        if (!kind.exportTo)
            continue;
        const fs::path out = dir / kind.exported;
        fs::remove(out);
        ASSERT_TRUE(kind.exportTo(opened, (dir / kind.exportPath).string()));
        ASSERT_TRUE(fs::exists(out));
        opened.DeleteAnnotations();
        ASSERT_TRUE((kind.reimport ? kind.reimport : kind.import)(opened, out.string()));
        ExpectNear(kind.stored(opened), expected, "exported and imported again");
    }

    // A script's own frame: voxels from the centre of the tree.
    ProjectIO::CoordinateFrame voxels(opened->GetVoxelSize(), tree);
    voxels.SetUnits(ProjectIO::CoordinateFrame::kUnitsVoxels);
    opened->SetCoordinateFrame(voxels);
    EXPECT_EQ(opened->GetCoordinateFrame(), voxels);
    std::ofstream(dir / "centred.csv") << "color,x,y,z\nRed,1,2,3\n";
    ASSERT_TRUE(opened->ImportCountCSV(opened.Experiment(), (dir / "centred.csv").string()));
    ExpectNear(opened.Records<ProjectIO::CountingPointRecord>(ProjectIO::Keys::kCountingPoints).at(0).position,
               glm::vec3(1, 2, 3), "in the script's frame");
}

// The counting tool places points in project space (the stored point times
// the voxel size); exported and imported again, the point comes back where
// it was placed, and the file names its voxel from the corner.
TEST(LumivoxAnnotationPlacementTest, APointPlacedWithTheToolComesBackWhereItWasPlaced)
{
    TempDir dir;
    const fs::path project = ConvertBlobStack(dir);
    OpenedProject opened(dir, project);
    const glm::vec3 tree = opened->GetProjectDimensionsInUnitVoxels();
    const glm::vec3 voxelSize = opened->GetVoxelSize();
    const glm::vec3 placed = (kBlobVoxels - tree * 0.5f) * voxelSize;
    {
        CountingPointManager tool;
        tool.InjectDB(opened->GetDBAccessor());
        tool.InsertPoint(placed, 3);
    }
    const std::string file = (dir / "counts.csv").string();
    ASSERT_TRUE(opened->ExportCountCSV(opened.Experiment(), file));
    EXPECT_EQ(LumivoxTest::ReadText(file), "color,x,y,z\nGreen," + Triple(kBlobVoxels * voxelSize, ",") + "\n");
    opened.DeleteAnnotations();
    ASSERT_TRUE(opened->ImportCountCSV(opened.Experiment(), file));

    CountingPointManager reloaded;
    reloaded.InjectDB(opened->GetDBAccessor());
    const std::vector<CountingPointManager::ColorPoint> points = reloaded.GetCountPointList();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].color, 3);
    EXPECT_LT(glm::length(points[0].position - placed), 1e-5f);
}

namespace {

// Where a picture shows the blob (the centroid of its brightest pixels) and
// where it shows an annotation (the centroid of the pixels that differ from
// the picture without it); the number of those pixels. The maximum
// projection and the slice take the brighter of the data and what is drawn
// behind it, so over the blob a red point only tints it: any visible change
// counts.
struct Placement {
    glm::vec2 blob{0.0f};
    glm::vec2 mark{0.0f};
    int marked = 0;
};

Placement Locate(const Picture& plain, const Picture& annotated)
{
    Placement found;
    int brightest = 0;
    for (int y = 0; y < plain.height; ++y)
        for (int x = 0; x < plain.width; ++x) {
            const std::array<int, 3> p = plain.At(x, y);
            brightest = std::max(brightest, p[0] + p[1] + p[2]);
        }
    glm::dvec2 blob(0.0), mark(0.0);
    int blobPixels = 0;
    for (int y = 0; y < plain.height; ++y)
        for (int x = 0; x < plain.width; ++x) {
            const std::array<int, 3> p = plain.At(x, y);
            const std::array<int, 3> q = annotated.At(x, y);
            if (p[0] + p[1] + p[2] >= brightest * 9 / 10) {
                blob += glm::dvec2(x, y);
                ++blobPixels;
            }
            if (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 15) {
                mark += glm::dvec2(x, y);
                ++found.marked;
            }
        }
    found.blob = glm::vec2(blob / double(std::max(blobPixels, 1)));
    found.mark = glm::vec2(mark / double(std::max(found.marked, 1)));
    return found;
}

// Glow points eight times their shipped size, so that a count's point covers
// more than a few pixels; the sky off; no bounding box (it fades out over
// the first seconds, as long as loading the data takes).
void WriteSettings(const TempDir& dir)
{
    const fs::path settings = dir / "home" / ".local" / "share" / "Lumivox" / "config.xml";
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << "<?xml version=\"1.0\"?>\n<config>\n"
                               "\t<float name=\"radiusMultiplier\" value=\"8\" />\n"
                               "\t<int name=\"skyboxID\" value=\"-1\" />\n"
                               "\t<bool name=\"showBoundingBox\" value=\"False\" />\n</config>\n";
}

// Within 0.7 of a voxel of the blob's centre: the data's 53 rows span about
// 390 of the picture's 480 rows, 7.4 pixels a voxel. Drawing the points
// about the centre of the data instead of that of the block tree (three
// voxels larger on each axis) puts them 1.5 voxels off; the fault this
// guards against put them half the volume off.
constexpr float kTolerancePixels = 5.0f;

std::string Describe(const Placement& at)
{
    return "blob at (" + std::to_string(at.blob.x) + ", " + std::to_string(at.blob.y) + "), annotation at (" +
           std::to_string(at.mark.x) + ", " + std::to_string(at.mark.y) + ") over " + std::to_string(at.marked) +
           " pixels";
}

} // namespace

// `lumivox render` draws a count, a skeleton node and a Vaa3D marker, each
// imported from a file naming the blob's voxel, on the blob: in the maximum
// projection and in the slice through the middle plane. (The other kinds go
// through the same frame and the same stored form, above.)
TEST(LumivoxAnnotationPlacementTest, RenderDrawsImportedAnnotationsOnTheBlobTheirFilesName)
{
    TempDir dir;
    const fs::path project = ConvertBlobStack(dir);
    WriteSettings(dir);
    const auto render = [&](const std::string& name, const char* mode) {
        const fs::path out = dir / name;
        const Outcome o = RunProgram(dir, LUMIVOX_CLI,
                                     {"render", project.string(), "--out", out.string(), "--render", mode, "--size",
                                      "640x480"});
        EXPECT_EQ(o.status, 0) << o.err;
        return ReadPNG(out);
    };
    const char* const modes[] = {"2", "3"};
    std::map<std::string, Picture> plain;
    for (const char* mode : modes)
        plain[mode] = render(std::string("plain-") + mode + ".png", mode);

    // The kinds drawn, and the renders they are looked for in: the slice
    // takes the brighter of the plane and what lies behind it, and over the
    // blob's middle a skeleton's node, a few pixels wide, does not show.
    const std::map<std::string, std::vector<const char*>> drawn = {
        {"counting CSV", {"2", "3"}}, {"Vaa3D markers", {"2", "3"}}, {"SWC", {"2"}}};
    for (const Kind& kind : Kinds()) {
        const auto looked = drawn.find(kind.name);
        if (looked == drawn.end())
            continue;
        SCOPED_TRACE(kind.name);
        {
            OpenedProject opened(dir, project);
            opened.DeleteAnnotations();
            const fs::path in = dir / kind.file;
            std::ofstream(in) << kind.text;
            ASSERT_TRUE(kind.import(opened, in.string()));
        }
        for (const char* mode : looked->second) {
            SCOPED_TRACE(std::string("--render ") + mode);
            const Picture annotated = render(std::string("annotated-") + mode + ".png", mode);
            ASSERT_TRUE(plain[mode].ok && annotated.ok);
            const Placement at = Locate(plain[mode], annotated);
            // A skeleton's node is drawn a few pixels wide.
            ASSERT_GE(at.marked, 4) << Describe(at);
            EXPECT_LT(glm::length(at.mark - at.blob), kTolerancePixels) << Describe(at);
        }
    }
}

// `lumivox view` draws an imported count on the blob its file names.
TEST(LumivoxAnnotationPlacementTest, ViewDrawsAnImportedCountOnTheBlobItsFileNames)
{
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs xvfb-run";
    TempDir dir;
    const fs::path project = ConvertBlobStack(dir);
    WriteSettings(dir);
    // The room key (N) first: the data alone.
    const fs::path roomKey = dir / "room-key";
    std::ofstream(roomKey) << "1 key-press 27\n2 key-release 27\n";
    const auto view = [&](const std::string& name) {
        const fs::path shot = dir / name;
        const Outcome o = RunProgram(dir, "xvfb-run",
                                     {"-a", "-f", (dir / "xauthority").string(), "-s", "-screen 0 1280x1024x24",
                                      LUMIVOX_CLI, "view", project.string(), "--input", roomKey.string(), "--frames",
                                      "600", "--screenshot", shot.string(), "--shot-size", "640x480"});
        EXPECT_EQ(o.status, 0) << o.err;
        return ReadPNG(shot);
    };
    const Picture plain = view("plain.png");
    {
        OpenedProject opened(dir, project);
        std::ofstream(dir / "in.csv") << Kinds().front().text;
        ASSERT_TRUE(opened->ImportCountCSV(opened.Experiment(), (dir / "in.csv").string()));
    }
    const Picture annotated = view("annotated.png");
    ASSERT_TRUE(plain.ok && annotated.ok);
    const Placement at = Locate(plain, annotated);
    ASSERT_GT(at.marked, 20) << Describe(at);
    EXPECT_LT(glm::length(at.mark - at.blob), kTolerancePixels) << Describe(at);
}
