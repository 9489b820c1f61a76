/*
 * Exercises how MeasuringToolManager loads, converts, exports and imports distance and angle
 * measurements. A typical test puts records into m_db, obtains a manager through Loaded(), then
 * checks its lists, a written file or the records left in the store. Records have to be in place
 * before Loaded() is called, since the manager's lists are built from them. Three spaces meet
 * here: stored positions count voxels, the manager's lists are in project space, and files use
 * whatever CoordinateFrame the call is given. Refused imports are checked by comparing store
 * snapshots and by looking for the reason in m_log.
 */
#include "annotations/MeasuringToolManager.h"

#include "AnnotationsTestSupport.h"

#include <json/json.h>

namespace {

using LumivoxTest::ExpectNear;
using ProjectIO::AngleRecord;
using ProjectIO::CoordinateFrame;
using ProjectIO::DistanceAnchorRecord;
namespace Keys = ProjectIO::Keys;

// The expected numbers rest on the fixture's voxel size, which works out as 2, 2, 4: a stored (1,
// 2, 0) loads at (2, 4, 0), and a stored z of 5 loads at 20. Tests that call SetVoxelSize replace
// it before storing records.
class MeasuringToolManagerTest : public LumivoxTest::AnnotationManagerTest<MeasuringToolManager> {
protected:
    void StoreCount(const char* name, int32_t count) { PutRecord(name, count); }
    // Two distance measurements (lengths in project space) with a label, and
    // one right angle.
    void StoreMeasurements()
    {
        // Positions are in voxels while the two lengths are in project units. Anchor 2 lies one
        // voxel along x from anchor 1, giving 2; anchor 3 lies two voxels along y from there,
        // giving a segment of 4 and a running total of 6. In measurement 2, one voxel along z
        // gives 4.
        PutRecord(ProjectIO::DistanceAnchorKey(1, 1), DistanceAnchorRecord{{0, 0, 0}, 0, 0});
        PutRecord(ProjectIO::DistanceAnchorKey(1, 2), DistanceAnchorRecord{{1, 0, 0}, 2, 2});
        PutRecord(ProjectIO::DistanceAnchorKey(1, 3), DistanceAnchorRecord{{1, 2, 0}, 4, 6});
        PutRecord(ProjectIO::DistanceAnchorKey(2, 1), DistanceAnchorRecord{{0, 0, 1}, 0, 0});
        PutRecord(ProjectIO::DistanceAnchorKey(2, 2), DistanceAnchorRecord{{0, 0, 2}, 4, 4});
        StoreCount(Keys::kNumberOfMeasurements, 2);
        PutRecord(ProjectIO::MeasurementLabelPosKey(1), glm::vec3(0.5f, 0.0f, 0.0f));
        // The record lists the vertex first and then the two reference points, whereas
        // ComputeAngle takes the vertex as its middle argument.
        PutRecord(ProjectIO::AngleMeasurementKey(1), AngleRecord{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 90.0f});
        StoreCount(Keys::kNumberOfAngles, 1);
    }
    // The fallback of -1 is no possible count, so an absent record cannot pass for a stored zero.
    int32_t StoredCount(const char* name) const { return m_db.GetInt(name, -1); }
};

TEST_F(MeasuringToolManagerTest, LoadsMeasurementsInProjectSpaceWithRecomputedLengths)
{
    StoreMeasurements();
    MeasuringToolManager manager = Loaded();
    const auto& measurements = manager.GetMeasurements();
    ASSERT_EQ(measurements.size(), 2u);
    ASSERT_EQ(measurements[0].size(), 3u);
    ExpectNear(measurements[0][2].position, glm::vec3(2.0f, 4.0f, 0.0f));
    // The segment runs from (2, 0, 0) to (2, 4, 0), and the total adds the first segment's 2.
    EXPECT_FLOAT_EQ(measurements[0][2].segmentLength, 4.0f);
    EXPECT_FLOAT_EQ(measurements[0][2].totalLength, 6.0f);
    ASSERT_EQ(manager.GetAngles().size(), 1u);
    EXPECT_NEAR(manager.GetAngles()[0].angle, 90.0f, 1e-4f);
    ExpectNear(manager.GetAngles()[0].ref1, glm::vec3(2.0f, 0.0f, 0.0f));
}

TEST_F(MeasuringToolManagerTest, AnchorsAreLookedUpByNumberUpToTheNumberFound)
{
    // Eleven anchors take the numbers into two digits. Keys carry the number without padding, so
    // in text order 10 and 11 would come before 2; the x check below fails if anchors are taken in
    // key order.
    for (int32_t k = 1; k <= 11; ++k)
        PutRecord(ProjectIO::DistanceAnchorKey(1, k), DistanceAnchorRecord{{float(k), 0, 0}, 0, 0});
    // Measurement 2 has anchors 1 and 3: two are looked up, 1 and 2, and the
    // missing 2 comes out at the origin.
    PutRecord(ProjectIO::DistanceAnchorKey(2, 1), DistanceAnchorRecord{{5, 5, 5}, 0, 0});
    PutRecord(ProjectIO::DistanceAnchorKey(2, 3), DistanceAnchorRecord{{6, 5, 5}, 0, 0});
    // The count says three, but measurement 3 has no anchors and is left out of the loaded list.
    StoreCount(Keys::kNumberOfMeasurements, 3);
    MeasuringToolManager manager = Loaded();
    const auto& measurements = manager.GetMeasurements();
    ASSERT_EQ(measurements.size(), 2u);
    ASSERT_EQ(measurements[0].size(), 11u);
    for (size_t k = 0; k < 11; ++k)
        EXPECT_FLOAT_EQ(measurements[0][k].position.x, 2.0f * float(k + 1));
    // The anchors were stored with zero lengths, so this total can only come from the positions:
    // ten steps of one voxel, 2 units each.
    EXPECT_FLOAT_EQ(measurements[0][10].totalLength, 20.0f);
    ASSERT_EQ(measurements[1].size(), 2u);
    ExpectNear(measurements[1][0].position, glm::vec3(10.0f, 10.0f, 20.0f));
    ExpectNear(measurements[1][1].position, glm::vec3(0.0f));
    // The anchor that fell back to the origin still takes part in the length: the square root of
    // 100 + 100 + 400, about 24.49.
    EXPECT_NEAR(measurements[1][1].totalLength, glm::length(glm::vec3(10.0f, 10.0f, 20.0f)), 1e-4f);
}

TEST_F(MeasuringToolManagerTest, CsvExportWritesEveryNumberWithACommaAndImportsBackTheRecords)
{
    StoreMeasurements();
    const SB::Path file = m_dir / "distances.csv";
    // Physical units about the centre: the project's own space.
    ASSERT_TRUE(Loaded().DumpCSV(file, CoordinateFrame(m_voxelSize, m_extent)));
    // Each row ends in a comma, and the importer has to accept that without seeing an empty last
    // value. Rows may differ in length, here three anchors and then two.
    EXPECT_EQ(ReadFile(file), "x1,y1,z1,...,xn,yn,zn\n"
                              "0.000000,0.000000,0.000000,2.000000,0.000000,0.000000,2.000000,4.000000,0.000000,\n"
                              "0.000000,0.000000,4.000000,0.000000,0.000000,8.000000,\n");

    const auto distances = Family<DistanceAnchorRecord>(Keys::kDistanceMeasurements);
    // Wipe and import: the same records come back, labels go, angles stay.
    ASSERT_TRUE(m_db.DeletePrefix(Keys::kDistanceMeasurements));
    // Taken after the wipe and before the import, so the comparison at the end shows that
    // importing distances leaves the angle records alone.
    const auto angles = Family<AngleRecord>(Keys::kAngleMeasurements);
    ASSERT_TRUE(Loaded().IngestCSV(file, CoordinateFrame(m_voxelSize, m_extent)));
    const auto imported = Family<DistanceAnchorRecord>(Keys::kDistanceMeasurements);
    ASSERT_EQ(imported.size(), distances.size());
    for (size_t i = 0; i < distances.size(); ++i) {
        EXPECT_EQ(imported[i].first, distances[i].first);
        ExpectNear(imported[i].second.position, distances[i].second.position);
        // Lengths are stored in project units after this import, because the file's positions were
        // in those units.
        EXPECT_FLOAT_EQ(imported[i].second.segmentLength, distances[i].second.segmentLength);
        EXPECT_FLOAT_EQ(imported[i].second.totalLength, distances[i].second.totalLength);
    }
    EXPECT_EQ(StoredCount(Keys::kNumberOfMeasurements), 2);
    // A label position belongs to a measurement number, and the import gives those numbers to the
    // file's rows, so the old label must not survive.
    EXPECT_FALSE(Has(ProjectIO::MeasurementLabelPosKey(1)));
    EXPECT_EQ(Family<AngleRecord>(Keys::kAngleMeasurements).size(), angles.size());
    EXPECT_EQ(StoredCount(Keys::kNumberOfAngles), 1);
}

TEST_F(MeasuringToolManagerTest, CsvRowsConvertToTheFrame)
{
    PutRecord(ProjectIO::DistanceAnchorKey(1, 1), DistanceAnchorRecord{{1, 2, 3}, 0, 0});
    PutRecord(ProjectIO::DistanceAnchorKey(1, 2), DistanceAnchorRecord{{4, 5, 6}, 0, 0});
    StoreCount(Keys::kNumberOfMeasurements, 1);
    const SB::Path file = m_dir / "distances.csv";
    ASSERT_TRUE(Loaded().DumpCSV(file, CornerVoxelFrame(m_voxelSize, m_extent)));
    // This frame shifts voxel positions by 50, 50 and 25 without scaling: (1, 2, 3) becomes (51,
    // 52, 28). An anchor loaded at project z 12 is thus divided by 4 again before 25 is added.
    EXPECT_EQ(ReadFile(file), "x1,y1,z1,...,xn,yn,zn\n51.000000,52.000000,28.000000,54.000000,55.000000,31.000000,\n");
}

TEST_F(MeasuringToolManagerTest, JsonRoundTripsThroughTheFrame)
{
    StoreMeasurements();
    const CoordinateFrame frame = CornerVoxelFrame(m_voxelSize, m_extent);
    const SB::Path file = m_dir / "measurements.json";
    ASSERT_TRUE(Loaded().DumpJSON(file, frame));
    Json::Value root;
    ASSERT_TRUE(LumivoxTest::ParseJson(ReadFile(file), root));
    ASSERT_EQ(root["measurements"].size(), 2u);
    // Lengths in the frame's units (voxels here).
    EXPECT_DOUBLE_EQ(root["measurements"][0]["length"].asDouble(), 3.0);
    EXPECT_DOUBLE_EQ(root["measurements"][0]["anchors"][1]["x"].asDouble(), 51.0);
    EXPECT_NEAR(root["angles"][0]["angle"].asDouble(), 90.0, 1e-4);
    // The second reference point is one voxel along y, plus the shift of 50.
    EXPECT_DOUBLE_EQ(root["angles"][0]["ref2"]["y"].asDouble(), 51.0);

    const auto distances = Family<DistanceAnchorRecord>(Keys::kDistanceMeasurements);
    const auto angles = Family<AngleRecord>(Keys::kAngleMeasurements);
    // The expected records were copied out above, because the import now goes into another
    // experiment, where the results must come from the file rather than from records already
    // there.
    ASSERT_TRUE(UseNewExperiment("second"));
    ASSERT_TRUE(Loaded().IngestJSON(file, frame));
    const auto importedDistances = Family<DistanceAnchorRecord>(Keys::kDistanceMeasurements);
    ASSERT_EQ(importedDistances.size(), distances.size());
    for (size_t i = 0; i < distances.size(); ++i)
        ExpectNear(importedDistances[i].second.position, distances[i].second.position);
    // The importer measures lengths between the stored (voxel) positions.
    EXPECT_FLOAT_EQ(importedDistances[2].second.totalLength, 3.0f);
    const auto importedAngles = Family<AngleRecord>(Keys::kAngleMeasurements);
    ASSERT_EQ(importedAngles.size(), 1u);
    ExpectNear(importedAngles[0].second.ref2, angles[0].second.ref2);
    EXPECT_NEAR(importedAngles[0].second.angle, 90.0f, 1e-4f);
    EXPECT_EQ(StoredCount(Keys::kNumberOfMeasurements), 2);
    EXPECT_EQ(StoredCount(Keys::kNumberOfAngles), 1);
}

TEST_F(MeasuringToolManagerTest, EmptyListsAreWrittenAsNull)
{
    const SB::Path file = m_dir / "empty.json";
    ASSERT_TRUE(Loaded().DumpJSON(file, CoordinateFrame()));
    // A Json::Value that nothing is appended to stays null, so an empty list is not written as [].
    // Object members come out in name order, which puts the angles first.
    EXPECT_EQ(ReadFile(file), "{\n   \"angles\" : null,\n   \"measurements\" : null\n}\n");
    // It holds no measurement: read back, it is refused and changes nothing.
    StoreMeasurements();
    // Taken before Loaded() runs, so the comparison also requires that loading records already in
    // the current form writes nothing back.
    const auto before = Snapshot();
    EXPECT_FALSE(Loaded().IngestJSON(file, CoordinateFrame()));
    EXPECT_TRUE(m_log.Contains("it holds no measurements")) << m_log.Text();
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(MeasuringToolManagerTest, BadInputIsReportedAndChangesNothing)
{
    StoreMeasurements();
    const auto before = Snapshot();

    EXPECT_FALSE(Loaded().IngestCSV(m_dir / "absent.csv", CoordinateFrame(m_voxelSize, m_extent)));
    EXPECT_TRUE(m_log.Contains("Path provided to MeasuringToolManager::IngestCSV could not be used to open file."));

    const LumivoxTest::BadInputCase csvCases[] = {
        {"word", "header\n1,2,3,\n1,2,x,\n", "line 3: the value \"x\" is not a number"},
        {"empty value", "header\n1,,3,\n", "line 2: the value \"\" is not a number"},
    };
    // The refusal names the file as well as the line.
    ExpectEachRefused(
        csvCases, "bad.csv",
        [&](const SB::Path& file) { return Loaded().IngestCSV(file, CoordinateFrame(m_voxelSize, m_extent)); }, before,
        "bad.csv");
    // The cases go from broken syntax to well-formed JSON of the wrong shape. A coordinate given
    // as the string "1" is refused rather than converted to a number.
    const LumivoxTest::BadInputCase jsonCases[] = {
        {"not json", "{\"measurements\": [}", "Error parsing json file\n"},
        {"anchors not a list", "{\"measurements\": [{\"anchors\": \"abc\"}]}", "are not a list"},
        {"string coordinate", "{\"measurements\": [{\"anchors\": [{\"x\": \"1\"}]}]}", "an anchor is not a point"},
        {"angle not an object", "{\"angles\": [3]}", "an angle is not an object"},
    };
    ExpectEachRefused(
        jsonCases, "bad.json", [&](const SB::Path& file) { return Loaded().IngestJSON(file, CoordinateFrame()); },
        before);
}

TEST_F(MeasuringToolManagerTest, CsvWithOnlyItsHeaderIsRefusedAndKeepsTheDistances)
{
    StoreMeasurements();
    const auto before = Snapshot();
    // The header alone parses without error, so the refusal has to come from finding no anchors.
    // Accepting it would replace the stored distances with nothing.
    EXPECT_FALSE(Loaded().IngestCSV(WriteFile("header.csv", "x1,y1,z1,...,xn,yn,zn\n"),
                                    CoordinateFrame(m_voxelSize, m_extent)));
    EXPECT_TRUE(m_log.Contains("header.csv: it holds no measurements")) << m_log.Text();
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(MeasuringToolManagerTest, ExportThatCannotBeWrittenReportsFailure)
{
    StoreMeasurements();
    // The manager holds distances and an angle, so a failure here cannot be put down to having
    // nothing to write; an export of empty lists succeeds.
    MeasuringToolManager manager = Loaded();
    ExpectExportFails([&](const SB::Path& file) { return manager.DumpCSV(file, CoordinateFrame()); }, "m.csv");
    ExpectExportFails([&](const SB::Path& file) { return manager.DumpJSON(file, CoordinateFrame()); }, "m.json");
}

TEST(MeasuringToolManagerAngleTest, DegreesBetweenTheDirectionsToTheReferencePoints)
{
    // The middle argument is the vertex: the directions are (1, 0, 0) and (0, 1, 0).
    EXPECT_NEAR(MeasuringToolManager::ComputeAngle({1, 0, 0}, {0, 0, 0}, {0, 1, 0}), 90.0f, 1e-4f);
    // Parallel directions: the single-precision cosine rounds near 1.
    EXPECT_NEAR(MeasuringToolManager::ComputeAngle({1, 1, 0}, {0, 0, 0}, {2, 2, 0}), 0.0f, 0.05f);
    EXPECT_NEAR(MeasuringToolManager::ComputeAngle({1, 0, 0}, {0, 0, 0}, {-3, 0, 0}), 180.0f, 1e-3f);
    // The first point coincides with the vertex and so has no direction. The result must be
    // exactly 0, where dividing by the zero length would give NaN.
    EXPECT_EQ(MeasuringToolManager::ComputeAngle({0, 0, 0}, {0, 0, 0}, {1, 0, 0}), 0.0f);
}

TEST_F(MeasuringToolManagerTest, LegacyMeasurementsAreMovedWhenLoaded)
{
    // Records of the older family hold project-space positions instead of voxels. No count is
    // stored, so the measurement has to be found from its records alone.
    PutRecord("measurements::1::1", DistanceAnchorRecord{{2, 4, 8}, 0, 0});
    PutRecord("measurements::1::2", DistanceAnchorRecord{{4, 4, 8}, 2, 2});
    MeasuringToolManager manager = Loaded();
    ASSERT_EQ(manager.GetMeasurements().size(), 1u);
    ExpectNear(manager.GetMeasurements()[0][0].position, glm::vec3(2, 4, 8));
    const auto moved = Family<DistanceAnchorRecord>(Keys::kDistanceMeasurements);
    ASSERT_EQ(moved.size(), 2u);
    // Moving divides by the voxel size: (2, 4, 8) over (2, 2, 4) gives (1, 2, 2). The loaded
    // position above stays at (2, 4, 8), so the measurement does not shift on screen or in
    // exports.
    ExpectNear(moved[0].second.position, glm::vec3(1, 2, 2));
    EXPECT_FALSE(Has("measurements::1::1"));
}

TEST_F(MeasuringToolManagerTest, OlderRecordsAreRewrittenInVoxelUnitsAndTheirFamilyGoes)
{
    SetVoxelSize(glm::vec3(2.0f));
    // The raw key read below spells out the experiment's name, so it only finds the record while
    // this one is current.
    ASSERT_EQ(m_db.GetExperiment(), "default");
    PutRecord("measurements::1::1", DistanceAnchorRecord{{2, 4, 6}, 0, 0});
    PutRecord("measurements::1::2", DistanceAnchorRecord{{2, 4, 10}, 0, 0});
    PutRecord(ProjectIO::MeasurementLabelPosKey(1), glm::vec3(1, 1, 1));
    StoreCount(Keys::kNumberOfMeasurements, 1);
    MeasuringToolManager manager = Loaded();
    ASSERT_EQ(manager.GetMeasurements().size(), 1u);
    ExpectNear(manager.GetMeasurements()[0][0].position, glm::vec3(2, 4, 6));
    DistanceAnchorRecord rewritten;
    std::string bytes;
    ASSERT_TRUE(m_db.GetRaw("default::distanceMeasurements::1::1", bytes));
    ASSERT_TRUE(ProjectIO::DecodeRecord(std::string_view(bytes), rewritten));
    // (2, 4, 6) divided by the voxel size of 2.
    ExpectNear(rewritten.position, glm::vec3(1, 2, 3));
    EXPECT_TRUE(Family<DistanceAnchorRecord>(Keys::kLegacyMeasurements).empty());
    // The label family's word differs from the older one's.
    EXPECT_TRUE(Has(ProjectIO::MeasurementLabelPosKey(1)));
}

TEST_F(MeasuringToolManagerTest, CsvRowsDropValuesThatDoNotCompleteAnAnchor)
{
    // Values are taken in threes. The first row gives one anchor and drops the 4; the second
    // completes none; the third gives two anchors, drops the 9 and also ends in a carriage return,
    // which must not make its last value unreadable.
    const SB::Path file = WriteFile("rows.csv", "x1,y1,z1,...,xn,yn,zn\n"
                                                "1,2,3,4,\n"
                                                "7,8\n"
                                                "2,0,0,2,0,3,9\r\n");
    MeasuringToolManager manager = Loaded();
    ASSERT_TRUE(manager.IngestCSV(file, CoordinateFrame(m_voxelSize, m_extent)));
    // The row of two values adds nothing; the lists follow the file.
    EXPECT_EQ(StoredCount(Keys::kNumberOfMeasurements), 2);
    // The short row uses up no number, so the file's third row becomes measurement 2. The same
    // manager is asked again, which shows that its lists are refreshed along with the store.
    ASSERT_EQ(manager.GetMeasurements().size(), 2u);
    ASSERT_EQ(manager.GetMeasurements()[0].size(), 1u);
    ASSERT_EQ(manager.GetMeasurements()[1].size(), 2u);
    EXPECT_FLOAT_EQ(manager.GetMeasurements()[1][1].totalLength, 3.0f);
    EXPECT_FALSE(Has(ProjectIO::DistanceAnchorKey(1, 2)));
    EXPECT_TRUE(Has(ProjectIO::DistanceAnchorKey(2, 2)));
}

TEST_F(MeasuringToolManagerTest, CsvExportInAnIdentityFrameReadsBackAsTheSameMeasurement)
{
    SetVoxelSize(glm::vec3(1.0f));
    PutRecord(ProjectIO::DistanceAnchorKey(1, 1), DistanceAnchorRecord{{1, 2, 3}, 0, 0});
    PutRecord(ProjectIO::DistanceAnchorKey(1, 2), DistanceAnchorRecord{{4, 5, 6}, 0, 0});
    StoreCount(Keys::kNumberOfMeasurements, 1);
    const SB::Path file = m_dir / "one.csv";
    ASSERT_TRUE(Loaded().DumpCSV(file, CoordinateFrame(glm::vec3(1.0f), glm::vec3(0.0f))));
    EXPECT_EQ(ReadFile(file), "x1,y1,z1,...,xn,yn,zn\n1.000000,2.000000,3.000000,4.000000,5.000000,6.000000,\n");
    MeasuringToolManager manager = Loaded();
    ASSERT_TRUE(manager.IngestCSV(file, CoordinateFrame(glm::vec3(1.0f), glm::vec3(0.0f))));
    // The manager already held this measurement when it read the file, so a count of 1 shows that
    // an import replaces the distances and does not append to them.
    EXPECT_EQ(StoredCount(Keys::kNumberOfMeasurements), 1);
    ASSERT_EQ(manager.GetMeasurements().size(), 1u);
    ASSERT_EQ(manager.GetMeasurements()[0].size(), 2u);
    ExpectNear(manager.GetMeasurements()[0][1].position, glm::vec3(4, 5, 6));
}

TEST_F(MeasuringToolManagerTest, JsonWritesFloatsWithSeventeenDigitsAndZeroLengthForAnEmptyMeasurement)
{
    SetVoxelSize(glm::vec3(1.0f));
    PutRecord(ProjectIO::DistanceAnchorKey(1, 1), DistanceAnchorRecord{{0.1f, 0, 0}, 0, 0});
    PutRecord(ProjectIO::DistanceAnchorKey(1, 2), DistanceAnchorRecord{{0.1f, 1, 0}, 0, 0});
    StoreCount(Keys::kNumberOfMeasurements, 1);
    MeasuringToolManager manager = Loaded();
    // Adds a measurement with no anchors straight to the manager's list, to see how the export
    // handles one.
    manager.AddMeasurement({}, {});
    const SB::Path file = m_dir / "digits.json";
    ASSERT_TRUE(manager.DumpJSON(file, CoordinateFrame(glm::vec3(1.0f), glm::vec3(0.0f))));
    const std::string text = ReadFile(file);
    // 0.1f is not exactly 0.1; widened to double and written with 17 significant digits it shows
    // the float's own value, so reading it back yields the same float.
    EXPECT_NE(text.find("\"x\" : 0.10000000149011612"), std::string::npos) << text;
    EXPECT_NE(text.find("\"angles\" : null"), std::string::npos) << text;
    Json::Value root;
    ASSERT_TRUE(LumivoxTest::ParseJson(text, root));
    ASSERT_EQ(root["measurements"].size(), 2u);
    EXPECT_TRUE(root["measurements"][1]["anchors"].isNull());
    EXPECT_EQ(root["measurements"][1]["length"].asDouble(), 0.0);
}

TEST_F(MeasuringToolManagerTest, JsonThatCannotBeOpenedIsAParseFailure)
{
    StoreMeasurements();
    const auto before = Snapshot();
    EXPECT_FALSE(Loaded().IngestJSON(m_dir / "absent.json", CoordinateFrame()));
    // A file that cannot be opened gives the same message as malformed JSON, while the CSV import
    // has a separate message for it.
    EXPECT_TRUE(m_log.Contains("Error parsing json file\n")) << m_log.Text();
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(MeasuringToolManagerTest, JsonMeasurementWithoutAnchorsStillCounts)
{
    // The first entry has no anchors at all, and the anchors of the second each name just one
    // coordinate; absent coordinates are accepted, unlike ones of the wrong type.
    const SB::Path file = WriteFile("gap.json", "{\"measurements\": [{}, {\"anchors\": [{\"x\": 1}, {\"y\": 2}]}]}");
    ASSERT_TRUE(Loaded().IngestJSON(file, CoordinateFrame(m_voxelSize, m_extent)));
    EXPECT_EQ(StoredCount(Keys::kNumberOfMeasurements), 2);
    const auto stored = Family<DistanceAnchorRecord>(Keys::kDistanceMeasurements);
    ASSERT_EQ(stored.size(), 2u);
    // The empty entry keeps number 1, so the first stored anchor belongs to measurement 2. This
    // differs from CSV, where a row without a complete anchor is skipped and later rows move up.
    EXPECT_EQ(stored[0].first, Key(ProjectIO::DistanceAnchorKey(2, 1)));
}

} // namespace
