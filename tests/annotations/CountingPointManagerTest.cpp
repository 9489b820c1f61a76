/*
 * Tests how a counting point manager loads, exports and imports points, mostly by comparing its
 * answers with records written straight into a test database. Positions exist in three forms:
 * stored records hold voxel offsets from the volume's centre, the manager hands out those offsets
 * times the voxel size, and exchange files use whatever frame the caller passes. A typical test
 * stores records, builds a manager through Loaded(), runs a dump or an ingest, and then reads the
 * records back without going through the manager. Imports replace the stored points and number the
 * new ones from 0, while refused input must leave both the database and the manager as they were.
 */
#include "annotations/CountingPointManager.h"

#include "AnnotationsTestSupport.h"

#include <json/json.h>

#include <clocale>
#include <functional>
#include <cstring>
#include <locale>

namespace {

using LumivoxTest::ExpectNear;
using ProjectIO::CoordinateFrame;
using ProjectIO::CountingPointRecord;
namespace Keys = ProjectIO::Keys;

// The helpers write and read records directly, so a conversion mistake in the manager cannot
// cancel itself out between the setup and the check.
class CountingPointManagerTest : public LumivoxTest::AnnotationManagerTest<CountingPointManager> {
protected:
    // The position is in voxels from the centre, not in project space. The id goes into both the
    // key and the record, as a point written by an import has it.
    void StorePoint(const glm::vec3& voxels, int32_t color, int32_t id)
    {
        PutRecord(ProjectIO::CountingPointKey(id), CountingPointRecord{voxels, color, id});
    }
    // Returns key and record pairs in the database's key order, which compares ids as text. Ids 0
    // to 9 therefore come back in numeric order, but 12 sorts before 4.
    std::vector<std::pair<std::string, CountingPointRecord>> StoredPoints() const
    {
        return Family<CountingPointRecord>(Keys::kCountingPoints);
    }
    // Reads the raw bytes, since the next id is stored as a bare 4-byte integer. This shows what
    // was persisted, whereas GetNextUniqueID() shows what a manager made of it while loading.
    int32_t StoredNextId() const
    {
        std::string bytes;
        EXPECT_TRUE(m_db.GetRaw(Key(Keys::kCountUniqueId), bytes));
        int32_t id = 0;
        EXPECT_EQ(bytes.size(), 4u);
        std::memcpy(&id, bytes.data(), sizeof(id));
        return id;
    }
    // Three points: the volume's centre, its corner voxel and one more.
    void StoreThreePoints()
    {
        // Ids 4, 9 and 12 are chosen so that text order (12, 4, 9) differs from numeric order.
        // Many index-based checks below rely on this: index 0 is the Green point with id 12.
        StorePoint({0.0f, 0.0f, 0.0f}, 0, 4);
        // The corner is minus half the extent of 100 x 100 x 50 voxels, so it becomes 0,0,0 in a
        // frame that counts from the corner voxel.
        StorePoint({-50.0f, -50.0f, -25.0f}, 5, 9);
        StorePoint({1.5f, -2.25f, 3.0f}, 3, 12);
    }
    // A proofTime of 0 stands for no session, even though the record exists and its other fields
    // are filled.
    void StoreProofSession(float proofTime)
    {
        ProjectIO::ProofSessionRecord session;
        session.regionsProofed = 3;
        session.totalRegions = 10;
        session.additions = 2;
        session.deletions = 1;
        session.originalCount = 40;
        session.finalCount = 41;
        // The figures agree with one another: a mean of 12.05 over 10 regions predicts 120.5, and
        // 3 of 10 regions is 30 percent.
        session.predictedTotal = 120.5f;
        session.proofTime = proofTime;
        session.percentProofed = 30.0f;
        session.mean = 12.05f;
        session.standardDeviation = 1.5f;
        session.samplingError = 0.25f;
        session.proofedRegions = {0, 3, 6};
        session.regionTimes = {{0, 1.0f}};
        PutRecord(Keys::kProofSession, session);
    }
};

TEST_F(CountingPointManagerTest, LoadsPointsInProjectSpaceAndContinuesAfterTheLargestId)
{
    StoreThreePoints();
    CountingPointManager manager = Loaded();
    auto points = manager.GetCountPointList();
    ASSERT_EQ(points.size(), 3u);
    // Key order: "countingPoints::12" < "::4" < "::9".
    EXPECT_EQ(points[0].uniqueID, 12);
    // The voxel size is (2, 2, 4), so the stored (1.5, -2.25, 3) is handed out as (3, -4.5, 12).
    ExpectNear(points[0].position, glm::vec3(3.0f, -4.5f, 12.0f));
    EXPECT_EQ(manager.GetTotalCount(), 3);
    // Colours without points are still present with a count of 0, so the map has the keys 0 to 6
    // whatever is stored.
    const std::map<int32_t, int32_t> counts{{0, 1}, {1, 0}, {2, 0}, {3, 1}, {4, 0}, {5, 1}, {6, 0}};
    EXPECT_EQ(manager.GetCountMap(), counts);
    // No next id has been stored yet, so it is derived from the points: the largest id is 12,
    // which gives 13.
    EXPECT_EQ(manager.GetNextUniqueID(), 13);

    // A stored next id that an existing point already has is raised past it.
    ASSERT_TRUE(m_db.PutRaw(Key(Keys::kCountUniqueId), ProjectIO::DBAccessor::EncodeValue(int32_t(7))));
    EXPECT_EQ(Loaded().GetNextUniqueID(), 13);
    // 40 is already past the largest id, so it is kept. Lowering it to 13 would hand out ids again
    // that may have been used before.
    ASSERT_TRUE(m_db.PutRaw(Key(Keys::kCountUniqueId), ProjectIO::DBAccessor::EncodeValue(int32_t(40))));
    EXPECT_EQ(Loaded().GetNextUniqueID(), 40);
}

TEST_F(CountingPointManagerTest, CsvExportConvertsToTheFrameAndImportsBackToTheSameRecords)
{
    StoreThreePoints();
    CountingPointManager manager = Loaded();
    const CoordinateFrame frame = CornerVoxelFrame(m_voxelSize, m_extent);
    const SB::Path file = m_dir / "points.csv";
    ASSERT_TRUE(manager.DumpCSV(file, frame));
    // Rows follow key order (ids 12, 4, 9). The frame adds half the extent to the voxel offsets:
    // 1.5 + 50 = 51.5, -2.25 + 50 = 47.75 and 3 + 25 = 28. Ids are not written, so an import has
    // to number the points anew.
    EXPECT_EQ(ReadFile(file), "color,x,y,z\n"
                              "Green,51.500000,47.750000,28.000000\n"
                              "Red,50.000000,50.000000,25.000000\n"
                              "Blue,0.000000,0.000000,0.000000\n");

    // Import into a fresh experiment of the same database.
    ASSERT_TRUE(UseNewExperiment("second"));
    CountingPointManager importer = Loaded();
    ASSERT_TRUE(importer.IngestCSV(file, frame));
    auto points = StoredPoints();
    ASSERT_EQ(points.size(), 3u);
    // File order decides the new ids, so Green, which had id 12, becomes 0. The positions must
    // return to the original voxel offsets, which shows that reading with the same frame undoes
    // what writing did.
    const CountingPointRecord expected[] = {
        {{1.5f, -2.25f, 3.0f}, 3, 0}, {{0.0f, 0.0f, 0.0f}, 0, 1}, {{-50.0f, -50.0f, -25.0f}, 5, 2}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(points[i].first, Key(ProjectIO::CountingPointKey(static_cast<int32_t>(i))));
        ExpectNear(points[i].second.position, expected[i].position);
        EXPECT_EQ(points[i].second.color, expected[i].color);
        EXPECT_EQ(points[i].second.uniqueId, expected[i].uniqueId);
    }
    // A point inserted later must not take an imported id.
    EXPECT_EQ(StoredNextId(), 3);
    // A fresh manager must arrive at the same number from the stored data, not just the one that
    // ran the import.
    EXPECT_EQ(Loaded().GetNextUniqueID(), 3);
}

TEST_F(CountingPointManagerTest, CsvWithStatisticsBlockRoundTripsAndDropsTheSession)
{
    StoreThreePoints();
    StoreProofSession(42.5f);
    const SB::Path file = m_dir / "points.csv";
    ASSERT_TRUE(Loaded().DumpCSV(file, CoordinateFrame()));
    const std::string text = ReadFile(file);
    // Compares everything before the column header, so an extra or missing line in the block fails
    // too. The sampling error is stored as 0.25 but printed as 0.5, so that line is not a plain
    // copy of the field.
    EXPECT_EQ(text.substr(0, text.find("color,x,y,z\n")),
              "/###\n# Proofreading Statistics\n"
              "# 3 of 10 Regions Proofed\n"
              "# Percent of Volume Proofed: 30.000000\n"
              "# False Positives (Deletions): 1\n"
              "# False Negatives (Additions): 2\n"
              "# Sample Mean: 12.050000\n"
              "# Sample Standard Deviation: 1.500000\n"
              "# Sampling Error: 0.500000\n"
              "# Original Count: 40\n"
              "# Final Count: 41\n"
              "# 120.500000 +/- 2.500000 points predicted at a 95 percent confidence level\n"
              "# Proofread Time (s): 42.500000\n"
              "###\n");

    // The same file, with Windows line ends, read back.
    std::string crlf;
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const SB::Path crlfFile = WriteFile("crlf.csv", crlf);
    // The reader has to pass over the statistics block as well as the carriage returns. Were a
    // block line taken for a point, the count below would not be 3.
    ASSERT_TRUE(Loaded().IngestCSV(crlfFile, CoordinateFrame()));
    ASSERT_EQ(StoredPoints().size(), 3u);
    // The session described the points that were just replaced, and the import removes its record
    // along with them.
    EXPECT_FALSE(Has(Keys::kProofSession));

    // Without a session (proofTime 0) there is no block.
    StoreProofSession(0.0f);
    ASSERT_TRUE(Loaded().DumpCSV(file, CoordinateFrame()));
    // The column header is exactly 12 characters including its line end, so this checks that the
    // file starts with it.
    EXPECT_EQ(ReadFile(file).substr(0, 12), "color,x,y,z\n");
}

TEST_F(CountingPointManagerTest, CsvImportReadsColourNamesAndNumbersAndSkipsOtherShapes)
{
    // Three rows survive: Blue by name, 5 by number with spaces around a field, and Eraser with an
    // exponent. The others have the wrong number of fields, an unknown, lowercase or empty colour,
    // or are blank, comment or header lines. Such rows are skipped without failing the import,
    // unlike a coordinate that is not a number.
    const SB::Path file = WriteFile("in.csv", "color,x,y,z\n"
                                              "Blue,1,2,3\n"
                                              "5, 4 ,5,6\n"
                                              "Red,1,2\n"
                                              "Red,1,2,3,4\n"
                                              "Purple,1,2,3\n" // no such colour: skipped
                                              "red,1,2,3\n"
                                              ",1,2,3\n"
                                              "\n"
                                              "# a comment,1,2,3\n"
                                              "color,x,y,z\n"
                                              "Eraser,0,0,-1.5e1\n");
    // Physical units about the centre: the database divides by the voxel size.
    ASSERT_TRUE(Loaded().IngestCSV(file, CoordinateFrame(m_voxelSize, m_extent)));
    auto points = StoredPoints();
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0].second.color, 5);
    EXPECT_EQ(points[1].second.color, 5);
    // (4, 5, 6) divided by the voxel size (2, 2, 4) gives (2, 2.5, 1.5).
    ExpectNear(points[1].second.position, glm::vec3(2.0f, 2.5f, 1.5f));
    // Eraser is colour 7, which can be stored although the count map of the first test ends at 6.
    // Its z is -15 / 4 = -3.75.
    EXPECT_EQ(points[2].second.color, 7);
    ExpectNear(points[2].second.position, glm::vec3(0.0f, 0.0f, -3.75f));
}

TEST_F(CountingPointManagerTest, BadInputIsReportedAndChangesNothing)
{
    StoreThreePoints();
    StoreProofSession(5.0f);
    // Taken after the points and the session are stored, so it would reveal a dropped session as
    // well as changed points.
    const auto before = Snapshot();
    const LumivoxTest::BadInputCase csvCases[] = {
        {"bad coordinate", "color,x,y,z\nRed,1,2,3\nRed,1,abc,3\n", "line 3: the coordinate \"abc\" is not a number"},
        {"colour out of range", "color,x,y,z\n99999999999,1,2,3\n", "is out of range"},
        {"coordinate out of range", "color,x,y,z\nRed,1e39,2,3\n", "is out of range"},
    };
    ExpectEachRefused(
        csvCases, "bad.csv", [&](const SB::Path& file) { return Loaded().IngestCSV(file, CoordinateFrame()); }, before,
        "bad.csv");

    const LumivoxTest::BadInputCase jsonCases[] = {
        {"not json", "{\"countingPoints\": [", "Error parsing json file\n"},
        {"string coordinate",
         "{\"countingPoints\": [{\"color\": \"Red\", \"x\": 1}, {\"color\": \"Red\", \"x\": \"1\"}]}",
         "line 1: a coordinate of a counting point is not a number"},
        {"not an object", "[1, 2]", "the document is not a JSON object"},
    };
    ExpectEachRefused(
        jsonCases, "bad.json", [&](const SB::Path& file) { return Loaded().IngestJSON(file, CoordinateFrame()); },
        before);
    // The failure's location line is the one hosts have always matched.
    m_log.Clear();
    EXPECT_FALSE(Loaded().IngestJSON(WriteFile("bad.json", "{"), CoordinateFrame()));
    EXPECT_TRUE(m_log.Contains("E: Error parsing json file\n")) << m_log.Text();
    EXPECT_TRUE(m_log.Contains("File:sources/foundation/countingpointmanager/countingpointmanager\nline:780\n"))
        << m_log.Text();

    m_log.Clear();
    // The row has the four fields a marker needs, so it is not skipped as a wrong shape, and the x
    // in third place makes the whole file fail.
    EXPECT_FALSE(Loaded().IngestCSVFromVaa3D(WriteFile("bad.marker", "1,2,x,4\n"), m_extent));
    EXPECT_TRUE(m_log.Contains("line 1: the coordinate \"x\" is not a number"));
    EXPECT_FALSE(Loaded().IngestCSV(m_dir / "absent.csv", CoordinateFrame()));
    EXPECT_FALSE(Loaded().IngestJSON(m_dir / "absent.json", CoordinateFrame()));
    EXPECT_TRUE(m_log.Contains("absent.json"));
    // Compared once more at the end, because the marker file and the two absent files were not
    // covered by the snapshot checks above.
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(CountingPointManagerTest, JsonExportListsEveryColourAndImportsBackThroughTheFrame)
{
    StoreThreePoints();
    StoreProofSession(7.0f);
    const CoordinateFrame frame = CornerVoxelFrame(m_voxelSize, m_extent);
    const SB::Path file = m_dir / "points.json";
    ASSERT_TRUE(Loaded().DumpJSON(file, frame));
    const std::string text = ReadFile(file);
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // the block.
    ASSERT_EQ(text.rfind("/**\n* Proofreading Statistics\n* 3 of 10 Regions Proofed\n", 0), 0u);
    EXPECT_NE(text.find("* Proofread Time (s): 7.000000\n**/\n{"), std::string::npos);

    Json::Value root;
    // The JSON starts after the block's closing line, and the 4 added is the length of that marker
    // with its line end.
    ASSERT_TRUE(LumivoxTest::ParseJson(text.substr(text.find("**/\n") + 4), root));
    // The list is indexed by colour number and includes colours without points: entry 5 is Blue
    // with one point, entry 1 has none.
    ASSERT_EQ(root["countingList"].size(), 7u);
    EXPECT_EQ(root["countingList"][5]["color"].asString(), "Blue");
    EXPECT_EQ(root["countingList"][5]["count"].asInt(), 1);
    EXPECT_EQ(root["countingList"][1]["count"].asInt(), 0);
    ASSERT_EQ(root["countingPoints"].size(), 3u);
    // Points are in key order here too, so index 1 is id 4, the centre. In the corner frame it
    // lies at half the extent, 50.
    EXPECT_EQ(root["countingPoints"][1]["color"].asString(), "Red");
    EXPECT_DOUBLE_EQ(root["countingPoints"][1]["x"].asDouble(), 50.0);
    EXPECT_DOUBLE_EQ(root["voxelSize"]["z"].asDouble(), 4.0);

    ASSERT_TRUE(UseNewExperiment("second"));
    // The file is read as it was written, statistics block included, so the importer has to cope
    // with text before the opening brace.
    ASSERT_TRUE(Loaded().IngestJSON(file, frame));
    auto points = StoredPoints();
    ASSERT_EQ(points.size(), 3u);
    ExpectNear(points[0].second.position, glm::vec3(1.5f, -2.25f, 3.0f));
    EXPECT_EQ(points[0].second.color, 3);
    ExpectNear(points[2].second.position, glm::vec3(-50.0f, -50.0f, -25.0f));
    EXPECT_EQ(points[2].second.uniqueId, 2);
    EXPECT_EQ(StoredNextId(), 3);

    // Exporting twice gives the same file.
    const SB::Path again = m_dir / "again.json";
    // The first experiment still holds its points and session, since the import went into the
    // second one.
    ASSERT_TRUE(m_db.SetCurrentExperiment("default"));
    ASSERT_TRUE(Loaded().DumpJSON(again, frame));
    EXPECT_EQ(ReadFile(again), text);
}

TEST_F(CountingPointManagerTest, JsonPointOfAnUnknownColourIsSkipped)
{
    StoreThreePoints();
    ASSERT_TRUE(Loaded().IngestJSON(WriteFile("mauve.json", "{\"countingPoints\": ["
                                                            "{\"color\": \"Mauve\", \"x\": 1, \"y\": 1, \"z\": 1},"
                                                            "{\"color\": \"Blue\", \"x\": 0, \"y\": 0, \"z\": 0}]}"),
                                    CoordinateFrame()));
    // The Blue point is the only one left: the three earlier points are replaced, and the skipped
    // Mauve one takes no id, so Blue gets 0 and the next id is 1.
    const auto points = StoredPoints();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].second.color, 5);
    EXPECT_EQ(points[0].second.uniqueId, 0);
    EXPECT_EQ(StoredNextId(), 1);
}

// A file without points is no file of points: refused, the points kept.
TEST_F(CountingPointManagerTest, JsonWithoutPointsIsRefusedAndKeepsThePoints)
{
    StoreThreePoints();
    const auto before = Snapshot();
    // The text is a well-formed object that merely lacks points. Accepting it would replace the
    // stored points with nothing.
    EXPECT_FALSE(Loaded().IngestJSON(WriteFile("empty.json", "{\"countingList\": []}"), CoordinateFrame()));
    EXPECT_TRUE(m_log.Contains("empty.json: it holds no counting points")) << m_log.Text();
    EXPECT_EQ(Snapshot(), before);
}

// Markers name voxels on the axes of the project's own voxel indices (rows
// from the first down in both), from the corner of a volume of the given
// extent.
TEST_F(CountingPointManagerTest, Vaa3DMarkersAreCentredOnTheProjectsOwnAxes)
{
    StoreThreePoints();
    // A marker needs at least four fields, and the ones after that may be left out. The header and
    // the second data row are dropped for their leading #, and 1,2,3 for being too short, which
    // leaves two markers.
    const SB::Path file = WriteFile("markers.marker", "##x,y,z,radius,shape,name,comment,color_r,color_g,color_b\n"
                                                      "10,20,30,0,1,,,255,0,0\n"
                                                      "#10,20,30,0\n"
                                                      "1,2,3\n"
                                                      "0,0,0,0\n");
    ASSERT_TRUE(Loaded().IngestCSVFromVaa3D(file, glm::vec3(100.0f, 200.0f, 50.0f)));
    auto points = StoredPoints();
    ASSERT_EQ(points.size(), 2u);
    // Half of the extent passed in is subtracted: 10 - 50 = -40, 20 - 100 = -80 and 30 - 25 = 5.
    // The result is stored in voxels without using the voxel size.
    ExpectNear(points[0].second.position, glm::vec3(-40.0f, -80.0f, 5.0f));
    EXPECT_EQ(points[0].second.color, 0);
    EXPECT_EQ(points[0].second.uniqueId, 0);
    ExpectNear(points[1].second.position, glm::vec3(-50.0f, -100.0f, -25.0f));
}

TEST_F(CountingPointManagerTest, EachImporterHandsTheFilesPointsAndCountsToTheManager)
{
    // Each file holds two Blue points and one Green in physical units about
    // the centre (the Vaa3D markers: three Red ones from the corner).
    struct Case {
        const char* name;
        const char* file;
        const char* text;
        std::function<bool(CountingPointManager&, const SB::Path&)> ingest;
        // The expected number of points per colour after the import, with colours that have none
        // listed as 0.
        std::map<int32_t, int32_t> counts;
        glm::vec3 firstPosition;
    };
    // With this frame, file coordinates equal project space: 2,4,8 is stored as (1, 2, 2) voxels
    // and handed out as (2, 4, 8) again.
    const CoordinateFrame frame(m_voxelSize, m_extent);
    const Case cases[] = {
        {"csv", "in.csv", "color,x,y,z\nBlue,2,4,8\nGreen,0,0,0\n5,0,0,0\n",
         [&](CountingPointManager& m, const SB::Path& f) { return m.IngestCSV(f, frame); },
         {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 0}, {5, 2}, {6, 0}},
         {2.0f, 4.0f, 8.0f}},
        {"json", "in.json",
         "{\"countingPoints\": [{\"color\": \"Blue\", \"x\": 2, \"y\": 4, \"z\": 8},"
         "{\"color\": \"Green\", \"x\": 0, \"y\": 0, \"z\": 0},"
         "{\"color\": \"Blue\", \"x\": 0, \"y\": 0, \"z\": 0}]}",
         [&](CountingPointManager& m, const SB::Path& f) { return m.IngestJSON(f, frame); },
         {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 0}, {5, 2}, {6, 0}},
         {2.0f, 4.0f, 8.0f}},
        {"vaa3d", "in.marker", "51,49,26,0\n50,50,25,0\n50,50,25,0\n",
         [&](CountingPointManager& m, const SB::Path& f) { return m.IngestCSVFromVaa3D(f, m_extent); },
         {{0, 3}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}},
         // One voxel off the centre on each axis, times the voxel size.
         {2.0f, -2.0f, 4.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate experiment per importer keeps one case's points from being counted in the
        // next.
        ASSERT_TRUE(UseNewExperiment(c.name));
        StoreThreePoints();
        CountingPointManager manager = Loaded();
        ASSERT_EQ(manager.GetTotalCount(), 3);
        ASSERT_TRUE(c.ingest(manager, WriteFile(c.file, c.text)));
        // Three points were stored before and three are in the file, so a total of 3 shows that
        // they were replaced and not added, which would give 6. The count map then tells the new
        // points from the old.
        EXPECT_EQ(manager.GetTotalCount(), 3);
        EXPECT_EQ(manager.GetCountMap(), c.counts);
        const auto points = manager.GetCountPointList();
        ASSERT_EQ(points.size(), 3u);
        // Project space, numbered from 0 as stored.
        ExpectNear(points[0].position, c.firstPosition);
        EXPECT_EQ(points[0].uniqueID, 0);
        EXPECT_EQ(points[2].uniqueID, 2);
        // Numbering starts again with the import. Going on from the replaced points, whose largest
        // id was 12, would give 13 or more.
        EXPECT_EQ(manager.GetNextUniqueID(), 3);
        // What a fresh manager loads is what this one holds.
        EXPECT_EQ(Loaded().GetCountMap(), manager.GetCountMap());

        // A refused file changes nothing in the manager either.
        const auto before = manager.GetCountPointList();
        // This text fails for every importer: it is not JSON, and both line-based readers meet a
        // coordinate that is not a number.
        EXPECT_FALSE(c.ingest(manager, WriteFile(c.file, "color,x,y,z\nRed,1,x,3\n{")));
        EXPECT_EQ(manager.GetCountPointList(), before);
        EXPECT_EQ(manager.GetCountMap(), c.counts);
    }
}

TEST_F(CountingPointManagerTest, ExportThatCannotBeWrittenReportsFailure)
{
    StoreThreePoints();
    CountingPointManager manager = Loaded();
    // A full disk (/dev/full) shows only when the written bytes are flushed.
    ExpectExportFails([&](const SB::Path& file) { return manager.DumpCSV(file, CoordinateFrame()); }, "points.csv");
    ExpectExportFails([&](const SB::Path& file) { return manager.DumpJSON(file, CoordinateFrame()); }, "points.json");
    EXPECT_TRUE(m_log.Contains("were not exported"));
}

TEST_F(CountingPointManagerTest, MalformedStoredValuesAreSkippedWithoutAnAssertion)
{
    StoreThreePoints();
    // Three floats and two 32-bit integers take 20 bytes, so this value is one byte short of a
    // point.
    ASSERT_TRUE(m_db.PutRaw(Key(ProjectIO::CountingPointKey(20)), std::string(19, '\0')));
    ASSERT_TRUE(m_db.PutRaw(Key(Keys::kProofSession), std::string(92, '\0') + "\xff\xff\xff\x7f"));
    // The explicit length is needed: built from the literal alone, the string would end at its
    // first zero byte and hold one byte instead of four.
    ASSERT_TRUE(m_db.PutRaw(Key(Keys::kLastTempPoints), std::string("\x05\0\0\0", 4)));
    CountingPointManager manager = Loaded();
    // The short record under id 20 is neither counted nor allowed to stop the three good ones from
    // loading. The log names its key.
    EXPECT_EQ(manager.GetTotalCount(), 3);
    EXPECT_TRUE(manager.GetLastTempPoints().empty());
    EXPECT_TRUE(m_log.Contains("countingPoints::20"));
    // The session cannot be read, so the export has no statistics block.
    const SB::Path file = m_dir / "points.csv";
    ASSERT_TRUE(manager.DumpCSV(file, CoordinateFrame()));
    EXPECT_EQ(ReadFile(file).substr(0, 12), "color,x,y,z\n");
}

TEST_F(CountingPointManagerTest, LegacyPointsAreMovedToVoxelUnitsWhenLoaded)
{
    StorePoint({1.0f, 1.0f, 1.0f}, 2, 0);
    // An old record has a different key prefix and its position in physical units, while the point
    // stored above is in voxels already. Loading must convert this one and leave the other alone.
    PutRecord("points::a", CountingPointRecord{{4.0f, 6.0f, 8.0f}, 1, 0});
    CountingPointManager manager = Loaded();
    EXPECT_EQ(manager.GetTotalCount(), 2);
    // Loading itself rewrites the database. If the old key stayed, the next load would move the
    // same point a second time.
    EXPECT_FALSE(Has("points::a"));
    auto points = StoredPoints();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[1].second.uniqueId, 1); // id 0 was taken
    // (4, 6, 8) divided by the voxel size (2, 2, 4) gives (2, 3, 2).
    ExpectNear(points[1].second.position, glm::vec3(2.0f, 3.0f, 2.0f));
}

} // namespace

namespace {

// Exchange files travel between machines: a user's locale with a decimal
// comma must change neither what is written nor how it is read.
TEST_F(CountingPointManagerTest, FilesKeepTheDecimalPointUnderACommaLocale)
{
    // The name is copied because setlocale returns a pointer to storage that later calls may
    // overwrite.
    const std::string previousC = std::setlocale(LC_ALL, nullptr);
    std::locale previousGlobal;
    bool changed = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        try {
            // Installing a named C++ locale also sets the C locale, so both stream and
            // printf-style formatting are affected. The constructor throws when the name is not
            // installed, and the loop then tries the next one.
            previousGlobal = std::locale::global(std::locale(name));
            changed = true;
            break;
        } catch (const std::runtime_error&) {
        }
    }
    if (!changed || std::localeconv()->decimal_point != std::string(",")) {
        if (changed) {
            // The skip below leaves the test, so the locales have to be restored before it.
            std::locale::global(previousGlobal);
            std::setlocale(LC_ALL, previousC.c_str());
        }
        GTEST_SKIP() << "no decimal-comma locale is installed";
    }

    StoreThreePoints();
    // The small fractions would visibly change if parsing stopped at the decimal point. Id 30
    // sorts between 12 and 4, so this point is at index 1 in the checks.
    StorePoint({0.125f, -0.0625f, 1e-3f}, 6, 30);
    const CoordinateFrame frame(m_voxelSize, m_extent);
    const SB::Path csv = m_dir / "points.csv";
    const SB::Path json = m_dir / "points.json";
    // The results are kept in variables and compared after the locale has been restored, so that
    // dumping, reading and parsing happen under the comma locale but the checks do not.
    const bool dumped = Loaded().DumpCSV(csv, frame) && Loaded().DumpJSON(json, frame);
    ASSERT_TRUE(m_db.CreateDirectory("csv") && m_db.CreateDirectory("json"));
    ASSERT_TRUE(m_db.SetCurrentExperiment("csv"));
    const bool csvRead = Loaded().IngestCSV(csv, frame);
    const auto fromCsv = StoredPoints();
    ASSERT_TRUE(m_db.SetCurrentExperiment("json"));
    const bool jsonRead = Loaded().IngestJSON(json, frame);
    const auto fromJson = StoredPoints();
    std::locale::global(previousGlobal);
    // The C locale is set last, because the line before may have changed it as well.
    std::setlocale(LC_ALL, previousC.c_str());

    ASSERT_TRUE(dumped && csvRead && jsonRead);
    EXPECT_NE(ReadFile(csv).find("Green,3.000000,-4.500000,12.000000\n"), std::string::npos);
    EXPECT_NE(ReadFile(json).find("\"x\" : 3.0,"), std::string::npos);
    for (const auto* points : {&fromCsv, &fromJson}) {
        ASSERT_EQ(points->size(), 4u);
        ExpectNear((*points)[0].second.position, glm::vec3(1.5f, -2.25f, 3.0f));
        // The tolerance is tight because 0.001 voxels must survive. It is written as 0.001 * 4 =
        // 0.004, which still fits the six decimals of the CSV file.
        ExpectNear((*points)[1].second.position, glm::vec3(0.125f, -0.0625f, 1e-3f), 1e-6f);
    }
}

} // namespace
