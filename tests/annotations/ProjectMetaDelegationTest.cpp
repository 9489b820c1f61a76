// The metadata model reaches the managers only through the registered
// factories; these tests run its import and export entries end to end.
#include "annotations/AnnotationsRegistration.h"
#include "annotations/CountingPointManager.h"

#include "AnnotationsTestSupport.h"
#include "projectstore/ProjectMeta.h"

#include <functional>

namespace {

namespace Keys = ProjectIO::Keys;

// Fills the inherited m_db and m_coordinateFrame directly, so each test chooses the database and
// the frame the model works with and needs no project on disk. GetProjectName returns a fixed
// name.
class TestProjectMeta final : public ProjectMeta {
public:
    TestProjectMeta(const ProjectIO::DBAccessor& db, const ProjectIO::CoordinateFrame& frame)
    {
        m_db = db;
        m_coordinateFrame = frame;
    }
    ~TestProjectMeta() = default;
    std::string GetProjectName() override { return "test"; }
};

class ProjectMetaDelegationTest : public LumivoxTest::AnnotationDatabaseTest {
protected:
    // The base SetUp has to come first, because the voxel size is written to the database it
    // prepares. The services are registered before a test builds a model, since the model finds
    // its managers through them.
    void SetUp() override
    {
        AnnotationDatabaseTest::SetUp();
        Annotations::RegisterServices();
        SetVoxelSize(glm::vec3(2.0f, 2.0f, 4.0f));
    }
};

TEST_F(ProjectMetaDelegationTest, CountFilesGoThroughTheProjectsFrame)
{
    // The stored position counts voxels from the middle of the volume. With a frame of 100 x 100 x
    // 50 voxels the export adds half of that, (50, 50, 25), so (-50, 0, 25) is written as (0, 50,
    // 50).
    PutRecord(ProjectIO::CountingPointKey(3), ProjectIO::CountingPointRecord{{-50.0f, 0.0f, 25.0f}, 2, 3});
    TestProjectMeta meta(m_db, CornerVoxelFrame(glm::vec3(2.0f, 2.0f, 4.0f), glm::vec3(100.0f, 100.0f, 50.0f)));
    const std::string file = (m_dir / "counts.csv").string();
    ASSERT_TRUE(meta.ExportCountCSV("default", file));
    EXPECT_EQ(ReadFile(file), "color,x,y,z\nYellow,0.000000,50.000000,50.000000\n");
    ASSERT_TRUE(meta.ImportCountCSV("default", file));
    const auto points = Family<ProjectIO::CountingPointRecord>(Keys::kCountingPoints);
    ASSERT_EQ(points.size(), 1u);
    // The CSV has no id column, so the import numbers the points afresh: the point stored under
    // key 3 comes back with id 0.
    EXPECT_EQ(points[0].second.uniqueId, 0);
    // The import undoes the shift of the export, so the position survives the round trip.
    LumivoxTest::ExpectNear(points[0].second.position, glm::vec3(-50.0f, 0.0f, 25.0f));
}

TEST_F(ProjectMetaDelegationTest, PointsOfImportedListsKeepTheirIdsAfterLaterInserts)
{
    TestProjectMeta meta(m_db, ProjectIO::CoordinateFrame());
    // Two lists with two points and one point must end up as three records in one family.
    ASSERT_TRUE(meta.ImportCountLists({{glm::vec3(1.0f), glm::vec3(2.0f)}, {glm::vec3(3.0f)}}));
    const auto points = Family<ProjectIO::CountingPointRecord>(Keys::kCountingPoints);
    ASSERT_EQ(points.size(), 3u);
    // A second manager on the same database knows of the import only through what was stored, so
    // its next id shows whether the imported ids are taken into account.
    CountingPointManager manager;
    manager.InjectDB(m_db);
    // The next point a live manager adds must not land on a stored id.
    for (const auto& [key, record] : points)
        EXPECT_GT(manager.GetNextUniqueID(), record.uniqueId);
}

TEST_F(ProjectMetaDelegationTest, RefusedImportsReportFailureThroughTheModel)
{
    TestProjectMeta meta(m_db, ProjectIO::CoordinateFrame());
    ASSERT_TRUE(meta.SelectExperiment("default")); // remembers the experiment
    // Taken after SelectExperiment, so that whatever the selection stores does not count as a
    // change made by the refused calls.
    const auto before = Snapshot();
    EXPECT_FALSE(meta.ImportMeasurementCSV("default", (m_dir / "absent.csv").string()));
    EXPECT_TRUE(m_log.Contains("Path provided to MeasuringToolManager::IngestCSV could not be used to open file."));
    // The row has five fields where an onion row needs six (series, color, frame, x, y, z): the z
    // value is absent.
    EXPECT_FALSE(meta.ImportOnionSeriesCSV("default", WriteFile("bad.csv", "1,Red,0,1,2\n").string()));
    EXPECT_TRUE(m_log.Contains("Invalid number of fields in line 1 of imported onion tracking CSV."));
    // The folder "missing" is not created, so the export cannot open its target and has to return
    // false.
    EXPECT_FALSE(meta.ExportTraceCSV("default", (m_dir / "missing" / "t.csv").string()));
    EXPECT_EQ(Snapshot(), before);
}

// A wrong file never erases. Given a file of another kind (an SWC file, a
// point-trace JSON, a note, an empty file), every annotation import of the
// model is refused naming the file, and the records of every kind stay as
// they were, byte for byte; a file of the right kind still replaces them.
TEST_F(ProjectMetaDelegationTest, AFileOfAnotherKindIsRefusedAndChangesNothing)
{
    TestProjectMeta meta(m_db, ProjectIO::CoordinateFrame());
    const std::string e = "default";
    // Writes the text under the given name in the test folder and returns the path. Calling it
    // again with the same name writes the same file anew.
    auto file = [&](const char* name, const std::string& text) { return WriteFile(name, text).string(); };
    // Five rows, the last of which gives its color as a number instead of a name; the count of 5
    // below shows that this row is accepted too.
    ASSERT_TRUE(meta.ImportCountCSV(e, file("counts.csv", "color,x,y,z\nRed,1,2,3\nBlue,4,5,6\nRed,0,0,0\n"
                                                          "Green,1,1,1\n5,2,2,2\n")));
    ASSERT_TRUE(meta.ImportTraceCSV(e, file("traces.csv", "series,frame,x,y,z\nRed,0,1,2,3\nRed,1,2,3,4\n")));
    ASSERT_TRUE(meta.ImportOnionSeriesCSV(e, file("onion.csv", "SERIES,COLOR,FRAME,X,Y,Z\n1,Red,0,1,2,3\n")));
    ASSERT_TRUE(meta.ImportMeasurementJSON(
        e, file("m.json", R"({"measurements": [{"anchors": [{"x": 0, "y": 0, "z": 0}, {"x": 1, "y": 0, "z": 0}]}],
                              "angles": [{"position": {"x": 0, "y": 0, "z": 0}, "ref1": {"x": 1, "y": 0, "z": 0},
                                          "ref2": {"x": 0, "y": 1, "z": 0}}]})")));
    // The counts are checked before any refusal, so that the snapshot is known to hold records of
    // every kind. Traces count their points (two rows of one series give 2), while measurements
    // add distances and angles (1 + 1 = 2).
    ASSERT_EQ(meta.GetNumberOfCounts(e), 5);
    ASSERT_EQ(meta.GetNumberOfTraces(e), 2);
    ASSERT_EQ(meta.GetNumberOfOnionSeries(e), 1);
    ASSERT_EQ(meta.GetNumberOfMeasurements(e), 2);
    const auto before = Snapshot();

    // The samples differ in how they miss: space-separated columns, JSON of another kind, prose
    // with commas that split into two and three fields, and no content at all.
    const std::pair<const char*, std::string> wrongFiles[] = {
        {"cell.swc", "# a neuron\n1 1 0 0 0 5 -1\n2 3 4 0 0 1 1\n3 3 8 0 0 1 2\n"},
        {"traces.json", "{\n   \"traceList\" : {\n      \"Red\" : [ { \"frame\" : 0, \"x\" : 1, \"y\" : 2, "
                        "\"z\" : 3 } ]\n   }\n}\n"},
        {"notes.txt", "Counted on Monday, 3 fields\nnothing, unusual, here\n"},
        {"empty.csv", ""},
    };
    using Import = std::function<bool(const std::string&)>;
    // Wraps the importers in one signature so that a single loop can run them all; the Vaa3D
    // import needs an extra vector, which its wrapper supplies.
    const std::pair<const char*, Import> imports[] = {
        {"counts CSV", [&](const std::string& f) { return meta.ImportCountCSV(e, f); }},
        {"counts JSON", [&](const std::string& f) { return meta.ImportCountJSON(e, f); }},
        {"Vaa3D markers", [&](const std::string& f) { return meta.ImportCountCSVFromVaa3D(e, f, glm::vec3(10)); }},
        {"traces CSV", [&](const std::string& f) { return meta.ImportTraceCSV(e, f); }},
        {"traces JSON", [&](const std::string& f) { return meta.ImportTraceJSON(e, f); }},
        {"onion series", [&](const std::string& f) { return meta.ImportOnionSeriesCSV(e, f); }},
        {"measurements CSV", [&](const std::string& f) { return meta.ImportMeasurementCSV(e, f); }},
        {"measurements JSON", [&](const std::string& f) { return meta.ImportMeasurementJSON(e, f); }},
    };
    // Eight imports times four files, less the one matching pair, make 31 refusals. All are
    // compared with the same snapshot, so damage done by one round would also show in the rounds
    // after it.
    for (const auto& [importName, import] : imports) {
        for (const auto& [fileName, text] : wrongFiles) {
            if (std::string(importName) == "traces JSON" && std::string(fileName) == "traces.json")
                continue; // the right kind
            SCOPED_TRACE(std::string(importName) + " given " + fileName);
            // Without clearing, a file name logged in an earlier round would satisfy the check
            // below.
            m_log.Clear();
            EXPECT_FALSE(import(file(fileName, text)));
            EXPECT_TRUE(m_log.Contains(fileName)) << m_log.Text();
            EXPECT_EQ(Snapshot(), before);
        }
    }
    // The refusal of a file without a row of its kind says so.
    m_log.Clear();
    EXPECT_FALSE(meta.ImportCountCSV(e, file("cell.swc", wrongFiles[0].second)));
    EXPECT_TRUE(m_log.Contains("Nothing was imported from " + (m_dir / "cell.swc").string() +
                               ": it holds no counting points"))
        << m_log.Text();
    EXPECT_TRUE(m_log.Contains("The stored records were left as they were."));

    // An import replaces instead of adding: the five points from before become 2, not 7.
    ASSERT_TRUE(meta.ImportCountCSV(e, file("two.csv", "color,x,y,z\nRed,1,2,3\nBlue,4,5,6\n")));
    EXPECT_EQ(meta.GetNumberOfCounts(e), 2);
}

TEST_F(ProjectMetaDelegationTest, MeasurementFilesGoThroughATemporaryManagerOfTheChosenExperiment)
{
    ASSERT_TRUE(m_db.CreateDirectory("B"));
    // PutRecord and PutInt write to the current experiment, so B is selected while its records are
    // stored and "default" is restored afterwards. The model then has to find B by the name it is
    // given.
    ASSERT_TRUE(m_db.SetCurrentExperiment("B"));
    PutRecord(ProjectIO::DistanceAnchorKey(1, 1), ProjectIO::DistanceAnchorRecord{{0, 0, 0}, 0, 0});
    PutRecord(ProjectIO::DistanceAnchorKey(1, 2), ProjectIO::DistanceAnchorRecord{{1, 0, 1}, 0, 0});
    // The number of measurements is a record of its own beside the anchors and has to be stored
    // with them; the same holds for the angles below.
    m_db.PutInt(Keys::kNumberOfMeasurements, 1);
    PutRecord(ProjectIO::AngleMeasurementKey(1), ProjectIO::AngleRecord{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0});
    m_db.PutInt(Keys::kNumberOfAngles, 1);
    ASSERT_TRUE(m_db.SetCurrentExperiment("default"));

    TestProjectMeta meta(m_db, ProjectIO::CoordinateFrame(glm::vec3(2.0f, 2.0f, 4.0f), glm::vec3(10.0f)));
    EXPECT_EQ(meta.GetNumberOfMeasurements("B"), 2);
    const std::string csv = (m_dir / "m.csv").string();
    const std::string json = (m_dir / "m.json").string();
    ASSERT_TRUE(meta.ExportMeasurementCSV("B", csv));
    // Anchors are stored in voxels and exported in units: (1, 0, 1) times the voxel size (2, 2, 4)
    // gives (2, 0, 4). Each row ends with a comma.
    EXPECT_EQ(ReadFile(csv), "x1,y1,z1,...,xn,yn,zn\n0.000000,0.000000,0.000000,2.000000,0.000000,4.000000,\n");
    ASSERT_TRUE(meta.ExportMeasurementJSON("B", json));
    EXPECT_FALSE(meta.ExportMeasurementCSV("B", (m_dir / "missing" / "m.csv").string()));

    // Emptying B first proves that both the distance and the angle come back from the JSON file
    // and are not left over.
    meta.DeleteMeasurements("B");
    EXPECT_EQ(meta.GetNumberOfMeasurements("B"), 0);
    ASSERT_TRUE(meta.ImportMeasurementJSON("B", json));
    EXPECT_EQ(meta.GetNumberOfMeasurements("B"), 2);
    ASSERT_TRUE(meta.ImportMeasurementCSV("B", csv));
    // The CSV replaces the distances only.
    EXPECT_EQ(meta.GetNumberOfMeasurements("B"), 2);
    // Family reads the current experiment, so the test's own accessor has to be switched to B
    // before the anchors can be read.
    ASSERT_TRUE(m_db.SetCurrentExperiment("B"));
    const auto anchors = Family<ProjectIO::DistanceAnchorRecord>(Keys::kDistanceMeasurements);
    ASSERT_EQ(anchors.size(), 2u);
    // The CSV import divides by the voxel size again: (2, 0, 4) becomes (1, 0, 1).
    LumivoxTest::ExpectNear(anchors[1].second.position, glm::vec3(1, 0, 1));
}

} // namespace

// Every annotation export reaches its name only when complete: when nothing
// can be written beside the file (a folder stands at its temporary name),
// the export fails naming the file and an earlier export is kept whole.
TEST_F(ProjectMetaDelegationTest, AFailedExportKeepsTheEarlierFile)
{
    // This test stores just a counting point, so the trace, measurement and onion exports also
    // show that an export without records succeeds.
    PutRecord(ProjectIO::CountingPointKey(3), ProjectIO::CountingPointRecord{{-50.0f, 0.0f, 25.0f}, 2, 3});
    TestProjectMeta meta(m_db, ProjectIO::CoordinateFrame());
    // Pairs a file name with a pointer to the member that exports it. The exporters share one
    // signature, so the loop can call each through the same expression.
    struct Format {
        const char* file;
        bool (ProjectMeta::*exporter)(const std::string&, const std::string&);
    };
    const Format formats[] = {
        {"counts.csv", &ProjectMeta::ExportCountCSV},
        {"counts.json", &ProjectMeta::ExportCountJSON},
        {"traces.csv", &ProjectMeta::ExportTraceCSV},
        {"traces.json", &ProjectMeta::ExportTraceJSON},
        {"measurements.csv", &ProjectMeta::ExportMeasurementCSV},
        {"measurements.json", &ProjectMeta::ExportMeasurementJSON},
        {"onions.csv", &ProjectMeta::ExportOnionSeriesCSV},
    };
    for (const Format& f : formats) {
        SCOPED_TRACE(f.file);
        const std::filesystem::path file = m_dir / f.file;
        std::filesystem::path temporary = file;
        // The += operator of a path appends text without a separator, which gives "counts.csv.tmp"
        // beside the target; the / operator would give a name inside it.
        temporary += ".tmp";
        ASSERT_TRUE((meta.*f.exporter)("default", file.string()));
        const std::string earlier = ReadFile(file.string());
        // A finished export leaves no temporary file behind, which also keeps the name free for
        // the folder created next.
        EXPECT_FALSE(std::filesystem::exists(temporary));

        // A folder at that name makes opening it as a file fail, a failure that can be produced
        // without changing permissions.
        std::filesystem::create_directory(temporary);
        EXPECT_FALSE((meta.*f.exporter)("default", file.string()));
        EXPECT_EQ(ReadFile(file.string()), earlier);
        // The log is not cleared between rounds; the full path in the message ties it to the
        // format being tested.
        EXPECT_TRUE(m_log.Contains("were not exported to " + file.string() + ": the file could not be created"))
            << m_log.Text();
        std::filesystem::remove(temporary);
    }
}
