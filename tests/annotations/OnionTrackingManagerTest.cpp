/*
 * Checks how onion series travel between stored records, the manager's memory and CSV files.
 * Records hold voxel units; loading scales them to project space, and export and import convert
 * through the CoordinateFrame they are given. Tests put records in the database first and then
 * open a manager with Loaded(), since the manager picks them up at that point. Refused imports are
 * checked by comparing a Snapshot() taken before with one taken after, so a partly applied file
 * would show up.
 */
#include "annotations/OnionTrackingManager.h"

#include "AnnotationsTestSupport.h"

namespace {

using LumivoxTest::ExpectNear;
using ProjectIO::CoordinateFrame;
using ProjectIO::OnionSeriesRecord;
namespace Keys = ProjectIO::Keys;

class OnionTrackingManagerTest : public LumivoxTest::AnnotationManagerTest<OnionTrackingManager> {
protected:
    static OnionSeriesRecord Series(glm::ivec3 color, std::map<int32_t, glm::vec3> positions)
    {
        OnionSeriesRecord record;
        record.color[0] = color.r;
        record.color[1] = color.g;
        record.color[2] = color.b;
        record.positions = std::move(positions);
        return record;
    }
    // A red series over frames 0 and 2, and one whose colour is not a tool
    // colour.
    void StoreSeries()
    {
        // The positions are listed with frame 2 first on purpose: the map sorts by frame, so
        // exports are expected to start with frame 0.
        PutRecord(ProjectIO::OnionSeriesKey(1), Series({240, 0, 15}, {{2, {0, 0, 0}}, {0, {1, 2, 3}}}));
        PutRecord(ProjectIO::OnionSeriesKey(3), Series({10, 20, 30}, {{5, {-1, -1, -1}}}));
    }
};

TEST_F(OnionTrackingManagerTest, LoadsSeriesByNumberInProjectSpace)
{
    StoreSeries();
    OnionTrackingManager manager = Loaded();
    const auto& series = manager.GetSeries();
    ASSERT_EQ(series.size(), 2u);
    EXPECT_EQ(series.at(3).m_color, glm::ivec3(10, 20, 30));
    // The stored voxel position (1, 2, 3) is scaled by (2, 2, 4) on loading, which gives (2, 4,
    // 12).
    ExpectNear(series.at(1).m_framePositions.at(0), glm::vec3(2.0f, 4.0f, 12.0f));
}

TEST_F(OnionTrackingManagerTest, CsvExportConvertsToTheFrameAndImportsBackToTheSameRecords)
{
    StoreSeries();
    const CoordinateFrame frame = CornerVoxelFrame(m_voxelSize, m_extent);
    const SB::Path file = m_dir / "series.csv";
    ASSERT_TRUE(Loaded().DumpCSV(file, frame));
    // This frame shifts voxel positions by (50, 50, 25), so (1, 2, 3) is written as 51, 52, 28. A
    // colour that matches no tool colour is written as "Unknown".
    EXPECT_EQ(ReadFile(file), "SERIES,COLOR,FRAME,X,Y,Z\n"
                              "1,Red,0,51.000000,52.000000,28.000000\n"
                              "1,Red,2,50.000000,50.000000,25.000000\n"
                              "3,Unknown,5,49.000000,49.000000,24.000000\n");

    // The import goes to another experiment, so the records checked below have to come from the
    // file and not from StoreSeries().
    ASSERT_TRUE(UseNewExperiment("second"));
    ASSERT_TRUE(Loaded().IngestCSV(file, frame));
    const auto imported = Family<OnionSeriesRecord>(Keys::kOnionSeries);
    ASSERT_EQ(imported.size(), 2u);
    EXPECT_EQ(imported[0].first, Key(ProjectIO::OnionSeriesKey(1)));
    // A tool colour survives the round trip because its name maps back to the same value; the
    // colour 10, 20, 30 of series 3 does not.
    EXPECT_EQ(glm::ivec3(imported[0].second.color[0], imported[0].second.color[1], imported[0].second.color[2]),
              glm::ivec3(240, 0, 15));
    ASSERT_EQ(imported[0].second.positions.size(), 2u);
    ExpectNear(imported[0].second.positions.at(0), glm::vec3(1, 2, 3));
    ExpectNear(imported[0].second.positions.at(2), glm::vec3(0, 0, 0));
    // "Unknown" has no colour value.
    EXPECT_EQ(glm::ivec3(imported[1].second.color[0], imported[1].second.color[1], imported[1].second.color[2]),
              glm::ivec3(0));
    ExpectNear(imported[1].second.positions.at(5), glm::vec3(-1, -1, -1));
}

TEST_F(OnionTrackingManagerTest, FirstLineOfASeriesFixesItsColourAndALaterFrameLineWins)
{
    // The file also covers tolerated layout: CRLF line ends, a blank line and a header repeated
    // after the data. A carriage return left on the last field would make the coordinate
    // unreadable, as "3z" is in the refused cases.
    const SB::Path file = WriteFile("in.csv", "SERIES,COLOR,FRAME,X,Y,Z\r\n"
                                              "2,Blue,1,1,1,1\r\n"
                                              "\r\n"
                                              "2,Red,1,3,3,3\r\n"
                                              "SERIES,COLOR,FRAME,X,Y,Z\r\n");
    ASSERT_TRUE(Loaded().IngestCSV(file, CoordinateFrame()));
    const auto imported = Family<OnionSeriesRecord>(Keys::kOnionSeries);
    ASSERT_EQ(imported.size(), 1u);
    // Blue has 255 here, while Red would leave 15, so this value shows that the second line did
    // not change the colour.
    EXPECT_EQ(imported[0].second.color[2], 255);
    // The file's physical units are stored as voxels.
    ExpectNear(imported[0].second.positions.at(1), glm::vec3(3, 3, 3) / m_voxelSize);
}

TEST_F(OnionTrackingManagerTest, BadInputIsReportedAndChangesNothing)
{
    StoreSeries();
    const auto before = Snapshot();
    // Line numbers in the messages count from 1 and include the header. The first case has a good
    // line before the short one, so it also shows that nothing is stored until the whole file has
    // been accepted. 4294967296 is 2^32, one more than 32 bits can hold.
    const LumivoxTest::BadInputCase cases[] = {
        {"five fields", "SERIES,COLOR,FRAME,X,Y,Z\n1,Red,0,1,2,3\n1,Red,1,1,2\n",
         "W: Invalid number of fields in line 3 of imported onion tracking CSV."},
        {"series not a number", "SERIES,COLOR,FRAME,X,Y,Z\nA,Red,0,1,2,3\n",
         "line 2: the series \"A\" is not a number"},
        {"frame out of range", "1,Red,4294967296,1,2,3\n", "line 1: the frame \"4294967296\" is out of range"},
        {"bad coordinate", "1,Red,0,1,2,3z\n", "line 1: the coordinate \"3z\" is not a number"},
    };
    ExpectEachRefused(
        cases, "bad.csv", [&](const SB::Path& file) { return Loaded().IngestCSV(file, CoordinateFrame()); }, before);
    EXPECT_FALSE(Loaded().IngestCSV(m_dir / "absent.csv", CoordinateFrame()));
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(OnionTrackingManagerTest, EmptyFileOrOnlyTheHeaderIsRefusedAndKeepsEverySeries)
{
    StoreSeries();
    const auto before = Snapshot();
    for (const char* text : {"", "SERIES,COLOR,FRAME,X,Y,Z\n"}) {
        SCOPED_TRACE(text);
        // Without clearing, the message from the first text could satisfy the check for the
        // second.
        m_log.Clear();
        EXPECT_FALSE(Loaded().IngestCSV(WriteFile("header.csv", text), CoordinateFrame()));
        EXPECT_TRUE(m_log.Contains("header.csv: it holds no onion series points")) << m_log.Text();
        EXPECT_EQ(Snapshot(), before);
    }
}

TEST_F(OnionTrackingManagerTest, ExportThatCannotBeWrittenReportsFailure)
{
    StoreSeries();
    ExpectExportFails([&](const SB::Path& file) { return Loaded().DumpCSV(file, CoordinateFrame()); }, "s.csv");
    EXPECT_TRUE(m_log.Contains("were not exported"));
}

TEST_F(OnionTrackingManagerTest, MalformedStoredSeriesAreSkipped)
{
    StoreSeries();
    // A count of frames that the value cannot hold.
    ASSERT_TRUE(m_db.PutRaw(Key(ProjectIO::OnionSeriesKey(2)), std::string(12, '\0') + "\x40\0\0\0"));
    // The part after the prefix is not a number, so this record cannot be given a series number
    // and stays out of the loaded set.
    PutRecord("multiTracking::name", Series({0, 0, 255}, {{0, {1, 1, 1}}}));
    EXPECT_EQ(Loaded().GetSeries().size(), 2u);
    EXPECT_TRUE(m_log.Contains("multiTracking::2"));
    // A series named by an older version is passed over with a warning and
    // kept for whatever can read it.
    EXPECT_TRUE(m_log.Contains("W: The onion series under \"" + Key("multiTracking::name"))) << m_log.Text();
    EXPECT_TRUE(Has("multiTracking::name"));
}

TEST_F(OnionTrackingManagerTest, LegacySeriesAreMovedWhenLoaded)
{
    // Legacy positions are in project space already. They load unchanged, and the moved record is
    // divided by (2, 2, 4), so (2, 4, 8) is stored as (1, 2, 2).
    PutRecord("onion_series::4", Series({0, 240, 15}, {{1, {2, 4, 8}}}));
    OnionTrackingManager manager = Loaded();
    ASSERT_EQ(manager.GetSeries().count(4), 1u);
    ExpectNear(manager.GetSeries().at(4).m_framePositions.at(1), glm::vec3(2, 4, 8));
    EXPECT_FALSE(Has("onion_series::4"));
    const auto moved = Family<OnionSeriesRecord>(Keys::kOnionSeries);
    ASSERT_EQ(moved.size(), 1u);
    ExpectNear(moved[0].second.positions.at(1), glm::vec3(1, 2, 2));
    // A second opening has nothing left to migrate.
    const auto before = Snapshot();
    // Migrating twice would scale the positions a second time, so the database has to be identical
    // after another load.
    EXPECT_EQ(Loaded().GetSeries().size(), 1u);
    EXPECT_EQ(Snapshot(), before);
}

} // namespace
