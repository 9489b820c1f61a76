/*
 * Exercises PointTraceManager on its seven fixed traces: loading, CSV and JSON exchange, frame
 * queries, edits and drawing. Stored records are in voxel units and the manager's points in
 * project space, a factor of (2, 2, 4) apart in this fixture, so expected values differ by that
 * factor depending on which side is read. Traces are addressed by id 0 to 6 in the manager but by
 * name in records and files. Edits write through to the database unless demo mode is on, which is
 * why some tests compare GetTraces() with StoredTraces().
 */
#include "annotations/PointTraceManager.h"

#include "AnnotationsTestSupport.h"

#include "foundation/ConfigManager.h"
#include "render/GeometryRenderer.h"

#include <json/json.h>

namespace {

using LumivoxTest::ExpectNear;
using ProjectIO::CoordinateFrame;
using ProjectIO::TraceRecord;
namespace Keys = ProjectIO::Keys;

class PointTraceManagerTest : public LumivoxTest::AnnotationManagerTest<PointTraceManager> {
protected:
    // Red is trace 0 and Blue trace 5; the other five stay without a record. Red's frames are
    // listed out of order, and the map sorts them to 1, 3.
    void StoreTraces()
    {
        PutRecord(ProjectIO::TraceKey("Red"), TraceRecord{"Red", {{3, {1, 2, 3}}, {1, {0, 0, 0}}}});
        PutRecord(ProjectIO::TraceKey("Blue"), TraceRecord{"Blue", {{0, {-1, 0, 1}}}});
    }
    // The stored traces by name.
    std::map<std::string, TraceRecord> StoredTraces() const
    {
        std::map<std::string, TraceRecord> traces;
        // Traces are indexed by the name inside the record, not by the key, so two records with
        // the same name would collapse into one entry here.
        for (auto& [key, record] : Family<TraceRecord>(Keys::kTraces))
            traces[record.name] = record;
        return traces;
    }
    // Checks the expected traces only: further entries in actual are accepted. Callers that care
    // about extra traces compare the map's size themselves, as the import tests do with 7.
    void ExpectSameTraces(const std::map<std::string, TraceRecord>& actual,
                          const std::map<std::string, TraceRecord>& expected)
    {
        for (const auto& [name, trace] : expected) {
            SCOPED_TRACE(name);
            ASSERT_EQ(actual.count(name), 1u);
            // Equal sizes rule out surplus frames, and at() below throws when an expected frame is
            // absent, so together they compare the full set of frames.
            ASSERT_EQ(actual.at(name).positions.size(), trace.positions.size());
            for (const auto& [frame, position] : trace.positions)
                ExpectNear(actual.at(name).positions.at(frame), position);
        }
    }
};

TEST_F(PointTraceManagerTest, LoadsTheSevenTracesInProjectSpace)
{
    StoreTraces();
    // Purple is not one of the seven names. Its record must neither add an eighth trace nor take
    // the place of another.
    PutRecord(ProjectIO::TraceKey("Purple"), TraceRecord{"Purple", {{0, {1, 1, 1}}}});
    PointTraceManager manager = Loaded();
    const auto& traces = manager.GetTraces();
    ASSERT_EQ(traces.size(), 7u);
    EXPECT_EQ(traces[6].name, "Violet");
    ASSERT_EQ(traces[0].pointMap.size(), 2u);
    // Voxel (1, 2, 3) times (2, 2, 4) is (2, 4, 12); Blue's (-1, 0, 1) becomes (-2, 0, 4) in the
    // same way.
    ExpectNear(traces[0].pointMap.at(3), glm::vec3(2, 4, 12));
    ExpectNear(traces[5].pointMap.at(0), glm::vec3(-2, 0, 4));
}

TEST_F(PointTraceManagerTest, CsvExportConvertsToTheFrameAndImportsBackToTheSameRecords)
{
    StoreTraces();
    // Read before the switch to the second experiment, because StoredTraces() reads the experiment
    // in use at the time of the call.
    const auto expected = StoredTraces();
    const CoordinateFrame frame = CornerVoxelFrame(m_voxelSize, m_extent);
    const SB::Path file = m_dir / "traces.csv";
    ASSERT_TRUE(Loaded().DumpCSV(file, frame));
    // Lines follow trace id and then frame, so Red comes before Blue although Blue sorts first by
    // name. Traces without points produce no line.
    EXPECT_EQ(ReadFile(file), "series,frame,x,y,z\n"
                              "Red,1,50.000000,50.000000,25.000000\n"
                              "Red,3,51.000000,52.000000,28.000000\n"
                              "Blue,0,49.000000,50.000000,26.000000\n");

    ASSERT_TRUE(UseNewExperiment("second"));
    ASSERT_TRUE(Loaded().IngestCSV(file, frame));
    const auto imported = StoredTraces();
    // Every trace is written, an empty one too.
    EXPECT_EQ(imported.size(), 7u);
    // Green had neither a record nor a line in the file, yet the import stores an empty record for
    // it.
    EXPECT_TRUE(imported.at("Green").positions.empty());
    ExpectSameTraces(imported, expected);
}

TEST_F(PointTraceManagerTest, JsonExportListsEveryTraceAndImportsBackThroughTheFrame)
{
    StoreTraces();
    const auto expected = StoredTraces();
    const CoordinateFrame frame = CornerVoxelFrame(m_voxelSize, m_extent);
    const SB::Path file = m_dir / "traces.json";
    ASSERT_TRUE(Loaded().DumpJSON(file, frame));
    Json::Value root;
    ASSERT_TRUE(LumivoxTest::ParseJson(ReadFile(file), root));
    const Json::Value& list = root["traceList"];
    ASSERT_EQ(list.size(), 7u);
    EXPECT_TRUE(list["Cyan"].isArray());
    EXPECT_EQ(list["Cyan"].size(), 0u);
    ASSERT_EQ(list["Red"].size(), 2u);
    // Points are listed by ascending frame, so index 1 is frame 3. Its y is voxel 2 plus the
    // frame's shift of 50, which makes 52.
    EXPECT_EQ(list["Red"][1]["frame"].asUInt(), 3u);
    EXPECT_DOUBLE_EQ(list["Red"][1]["y"].asDouble(), 52.0);

    ASSERT_TRUE(UseNewExperiment("second"));
    ASSERT_TRUE(Loaded().IngestJSON(file, frame));
    const auto imported = StoredTraces();
    EXPECT_EQ(imported.size(), 7u);
    ExpectSameTraces(imported, expected);
}

TEST_F(PointTraceManagerTest, EmptyManagerExportsHeaderOnlyAndSevenEmptyLists)
{
    const SB::Path csv = m_dir / "t.csv";
    ASSERT_TRUE(Loaded().DumpCSV(csv, CoordinateFrame()));
    // Having no points is not an export error: the call succeeds and leaves a file with just the
    // header.
    EXPECT_EQ(ReadFile(csv), "series,frame,x,y,z\n");
    const SB::Path json = m_dir / "t.json";
    ASSERT_TRUE(Loaded().DumpJSON(json, CoordinateFrame()));
    // The text is compared exactly, indentation included. JsonCpp keeps object members sorted by
    // name, hence Blue first here, unlike the id order of the CSV.
    EXPECT_EQ(ReadFile(json), "{\n   \"traceList\" : \n   {\n      \"Blue\" : [],\n      \"Cyan\" : [],\n"
                              "      \"Green\" : [],\n      \"Orange\" : [],\n      \"Red\" : [],\n"
                              "      \"Violet\" : [],\n      \"Yellow\" : []\n   }\n}\n");
}

TEST_F(PointTraceManagerTest, JsonImportKeepsTheLaterOfTwoEqualFramesAndStoresOtherNames)
{
    StoreTraces();
    // Purple is accepted here although the CSV import refuses that name, and its point has no
    // coordinates at all, which is allowed as long as the frame is given.
    const SB::Path file = WriteFile("in.json", R"({"traceList": {
        "Green": [{"frame": 2, "x": 1, "y": 1, "z": 1}, {"frame": 2, "x": 3, "y": 3, "z": 3}],
        "Purple": [{"frame": 0}]}})");
    ASSERT_TRUE(Loaded().IngestJSON(file, CoordinateFrame()));
    const auto imported = StoredTraces();
    // The import replaces the stored set: Red and Blue are gone. Only the names in the file are
    // written, whereas a CSV import writes all seven.
    ASSERT_EQ(imported.size(), 2u);
    // The file's physical units are stored as voxels.
    ExpectNear(imported.at("Green").positions.at(2), glm::vec3(3, 3, 3) / m_voxelSize);
    EXPECT_EQ(imported.at("Purple").positions.size(), 1u);
}

TEST_F(PointTraceManagerTest, BadInputIsReportedAndChangesNothing)
{
    StoreTraces();
    const auto before = Snapshot();
    // The first case has a valid Red line ahead of the unknown name, so a line-by-line import
    // would already have changed the database. "Eraser" is refused like any other name that is not
    // a trace.
    const LumivoxTest::BadInputCase csvCases[] = {
        {"unknown name", "series,frame,x,y,z\nRed,0,1,2,3\nPurple,0,1,2,3\n", "line 3: \"Purple\" is not the name"},
        {"eraser", "series,frame,x,y,z\nEraser,0,1,2,3\n", "line 2: \"Eraser\" is not the name"},
        {"negative frame", "series,frame,x,y,z\nRed,-1,1,2,3\n", "line 2: the frame \"-1\" is out of range"},
        {"bad coordinate", "series,frame,x,y,z\nRed,0,1,,3\n", "line 2: the coordinate \"\" is not a number"},
        {"four fields", "series,frame,x,y,z\nRed,0,1,2\n", "line 2: the line has 4 fields instead of 5"},
    };
    ExpectEachRefused(
        csvCases, "bad.csv", [&](const SB::Path& file) { return Loaded().IngestCSV(file, CoordinateFrame()); }, before);
    // These cases go from text that does not parse to valid JSON with the wrong shape at each
    // level: the list, a trace, a frame and a coordinate.
    const LumivoxTest::BadInputCase jsonCases[] = {
        {"not json", "{\"traceList\": {\"Red\": [}", "Error parsing json file\n"},
        {"negative frame", "{\"traceList\": {\"Red\": [{\"frame\": -1}]}}", "has no frame that is a whole number"},
        {"string coordinate", "{\"traceList\": {\"Red\": [{\"frame\": 1, \"x\": \"a\"}]}}",
         "is not an object of numbers"},
        {"trace not a list", "{\"traceList\": {\"Red\": 5}}", "the trace \"Red\" is not a list"},
        {"list not an object", "{\"traceList\": []}", "\"traceList\" is not a JSON object"},
    };
    ExpectEachRefused(
        jsonCases, "bad.json", [&](const SB::Path& file) { return Loaded().IngestJSON(file, CoordinateFrame()); },
        before);
}

TEST_F(PointTraceManagerTest, ExportThatCannotBeWrittenReportsFailure)
{
    StoreTraces();
    PointTraceManager manager = Loaded();
    ExpectExportFails([&](const SB::Path& file) { return manager.DumpCSV(file, CoordinateFrame()); }, "t.csv");
    ExpectExportFails([&](const SB::Path& file) { return manager.DumpJSON(file, CoordinateFrame()); }, "t.json");
}

// Older projects keep traces in model space under another prefix: they load
// as they were and are kept only in the current form.
TEST_F(PointTraceManagerTest, LegacyTracesLoadTheSameAndMoveToTheCurrentRecords)
{
    // This position is in model space, so it must not be scaled on loading. The record written in
    // its place holds it divided by (2, 2, 4), which is (1, 2, 3).
    PutRecord(std::string(Keys::kLegacyTraces) + "Red", TraceRecord{"Red", {{3, {2, 4, 12}}}});
    PointTraceManager manager = Loaded();
    ExpectNear(manager.GetTraces()[0].pointMap.at(3), glm::vec3(2, 4, 12));
    EXPECT_TRUE(Family<TraceRecord>(Keys::kLegacyTraces).empty());
    ExpectSameTraces(StoredTraces(), {{"Red", TraceRecord{"Red", {{3, {1, 2, 3}}}}}});
    // The second load reads the moved record and scales it back up, giving the same point as the
    // first.
    ExpectNear(Loaded().GetTraces()[0].pointMap.at(3), glm::vec3(2, 4, 12));
}

// Trace 0 marked at frames 2 and 6, as the queries see it.
TEST_F(PointTraceManagerTest, PositionQueriesByFrame)
{
    PointTraceManager manager = Loaded();
    const glm::vec3 a(1, 2, 3), b(5, 10, 7);
    manager.InsertPoint(0, 2, a);
    manager.InsertPoint(0, 6, b);
    using Query = PointTraceManager::FramePosition (PointTraceManager::*)(int, uint32_t) const;
    // Pointers to member functions let one table drive all three queries, which share a signature.
    const Query at = &PointTraceManager::GetPositionAtFrame;
    const Query lower = &PointTraceManager::GetPositionLowerBoundAtFrame;
    const Query upper = &PointTraceManager::GetPositionUpperBoundAtFrame;
    // The position is compared even when found is false, so each row also fixes what a caller gets
    // in that case: an interpolated point or zero.
    struct Row {
        const char* name;
        Query query;
        int trace;
        uint32_t frame;
        bool found;
        glm::vec3 position;
    };
    // With marks at 2 and 6, frame 4 is (4 - 2) / (6 - 2) = 0.5 of the way, giving (3, 6, 5), and
    // frame 3 is 0.25, giving (2, 4, 4). Interpolated results have found false; outside the marks
    // the nearest end is returned with found true. Lower and upper look strictly before and after
    // the frame, except that lower falls back to the first mark for a frame ahead of it. Read as
    // signed, 0xFFFFFFFF would be -1 and give the first mark instead of the last.
    const Row rows[] = {
        {"between: interpolated", at, 0, 4, false, (a + b) * 0.5f},
        {"a quarter of the way", at, 0, 3, false, a + (b - a) * 0.25f},
        {"on the first mark", at, 0, 2, true, a},
        {"before every mark", at, 0, 0, true, a},
        {"on the last mark", at, 0, 6, true, b},
        {"after every mark", at, 0, 9, true, b},
        {"frames are unsigned", at, 0, 0xFFFFFFFFu, true, b},
        {"an empty trace", at, 1, 4, false, glm::vec3(0)},
        {"no such trace", at, 7, 4, false, glm::vec3(0)},
        {"lower on the last mark", lower, 0, 6, true, a},
        {"lower on the first mark", lower, 0, 2, false, glm::vec3(0)},
        {"lower before every mark", lower, 0, 1, true, a},
        {"lower between", lower, 0, 4, true, a},
        {"lower after every mark", lower, 0, 9, true, b},
        {"lower, no such trace", lower, -1, 4, false, glm::vec3(0)},
        {"upper on the last mark", upper, 0, 6, false, glm::vec3(0)},
        {"upper between", upper, 0, 4, true, b},
        {"upper before every mark", upper, 0, 0, true, a},
        {"upper, an empty trace", upper, 3, 0, false, glm::vec3(0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The parentheses are required: a call binds more tightly than the .* operator.
        const PointTraceManager::FramePosition result = (manager.*row.query)(row.trace, row.frame);
        EXPECT_EQ(result.found, row.found);
        ExpectNear(result.position, row.position);
    }
}

// Edits store the whole trace in voxel units at once, except in demo mode;
// ids outside the seven traces change nothing; clearing leaves the records.
TEST_F(PointTraceManagerTest, EditsStoreTheTraceAndTheNearestPointIsTheFirstOfEquals)
{
    // Set explicitly because the stored records checked below depend on it, and the setting lives
    // in ConfigManager rather than in the manager under test.
    ConfigManager::SetBoolVariable("demoMode", false);
    PointTraceManager manager = Loaded();
    const PointTraceManager::NearestPoint none = manager.GetNearestPoint(glm::vec3(0));
    // With no points at all the result is frame -1 and trace id 7, one past the last valid id, so
    // it must be checked before it is used as an index.
    EXPECT_EQ(none.frame, -1);
    EXPECT_EQ(none.traceId, 7);

    // 7 and -1 are the nearest ids on either side of the valid range 0 to 6. Both the records and
    // the traces in memory must stay empty.
    manager.InsertPoint(7, 1, glm::vec3(1));
    manager.InsertPoint(-1, 1, glm::vec3(1));
    EXPECT_TRUE(StoredTraces().empty());
    for (const auto& trace : manager.GetTraces())
        EXPECT_TRUE(trace.pointMap.empty());

    manager.InsertPoint(2, 4, glm::vec3(2, 4, 8));
    manager.InsertPoint(2, 4, glm::vec3(4, 4, 8)); // the frame's point is replaced
    manager.InsertPoint(5, 1, glm::vec3(0, 0, 8));
    manager.InsertPoint(5, 0, glm::vec3(0, 0, 8));
    // Yellow holds only the second point, (4, 4, 8), stored as (2, 2, 2). Both Blue points are
    // stored as (0, 0, 2).
    ExpectSameTraces(StoredTraces(), {{"Yellow", TraceRecord{"Yellow", {{4, {2, 2, 2}}}}},
                                      {"Blue", TraceRecord{"Blue", {{0, {0, 0, 2}}, {1, {0, 0, 2}}}}}});
    // Equally near: the lower trace id wins over the later one, the earlier
    // frame within a trace.
    const PointTraceManager::NearestPoint nearest = manager.GetNearestPoint(glm::vec3(2, 2, 8));
    EXPECT_EQ(nearest.traceId, 2);
    EXPECT_EQ(nearest.frame, 4);
    // Both Blue points are at distance 1. Frame 0 wins although it was inserted after frame 1, so
    // the order is by frame and not by insertion.
    EXPECT_EQ(manager.GetNearestPoint(glm::vec3(0, 0, 7)).frame, 0);
    EXPECT_EQ(manager.GetNearestPoint(glm::vec3(0, 0, 7)).traceId, 5);

    manager.ErasePoint(5, 0);
    manager.ErasePoint(5, 9); // nothing there: the trace is written as it is
    EXPECT_EQ(StoredTraces().at("Blue").positions.size(), 1u);

    // The erase below changes memory but not the record. Demo mode is switched off again straight
    // after it, so the calls that follow run with storing enabled.
    ConfigManager::SetBoolVariable("demoMode", true);
    manager.ErasePoint(2, 4);
    ConfigManager::SetBoolVariable("demoMode", false);
    EXPECT_TRUE(manager.GetTraces()[2].pointMap.empty());
    EXPECT_EQ(StoredTraces().at("Yellow").positions.size(), 1u) << "demo mode keeps edits in memory";

    // Demo mode is off here, so it is the clearing itself that leaves the database alone.
    manager.ClearAllTrace();
    EXPECT_TRUE(manager.GetTraces()[5].pointMap.empty());
    EXPECT_EQ(StoredTraces().size(), 2u);
    // A new manager brings back the cleared Blue point and also the Yellow one that was erased in
    // demo mode.
    PointTraceManager reloaded = Loaded();
    EXPECT_EQ(reloaded.GetTraces()[5].pointMap.size(), 1u);
    EXPECT_EQ(reloaded.GetTraces()[2].pointMap.size(), 1u);
}

// A trace is drawn as a polyline with a point per mark and a marker at the
// current frame, large on a mark and faint between marks; in a project of
// one frame (or none) as points alone.
TEST_F(PointTraceManagerTest, DrawingFollowsTheFramesOfTheProject)
{
    ConfigManager::SetFloatVariable("radiusMultiplier", 2.0f);
    PointTraceManager manager = Loaded();
    manager.InsertPoint(3, 2, glm::vec3(0, 0, 0));
    manager.InsertPoint(3, 6, glm::vec3(4, 0, 0));
    // The multiplier set above scales the default radius, so the expected sizes are built from
    // both and hold for any default.
    const float size = 2.0f * manager.GetDefaultPointRadius();
    const glm::ivec3 green = PointTraceManager::GetColorByID(3);
    // The renderer keeps indices apart from vertices, so a drawn point is found by looking its
    // index up in the vertex list.
    const auto vertex = [](const GeometryRenderer& renderer, int32_t index) {
        return renderer.GetVertices()[static_cast<size_t>(index)];
    };
    struct Row {
        const char* name;
        PointTraceFrames frames;
        size_t lineIndices;
        size_t points;
        float markerSize;
        int markerAlpha;
        glm::vec3 marker;
    };
    // Frames are given as the current frame and the number of frames. Two marks make one segment,
    // so 2 line indices, and 2 points plus the marker make 3. At frame 4 the marker is halfway, at
    // (2, 0, 0), with the normal size and alpha 120; on the mark at frame 6 it is three times as
    // large and opaque. With one frame or none there is no marker, so the last point is the mark
    // at frame 6.
    const Row rows[] = {
        {"between marks", {4, 10}, 2, 3, size, 120, glm::vec3(2, 0, 0)},
        {"on a mark", {6, 10}, 2, 3, 3.0f * size, 255, glm::vec3(4, 0, 0)},
        {"one frame", {0, 1}, 0, 2, size, 255, glm::vec3(4, 0, 0)},
        {"not a volume project", {-1, -1}, 0, 2, size, 255, glm::vec3(4, 0, 0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own renderer, so the counts cover a single Update().
        GeometryRenderer renderer(0);
        manager.Update(renderer, row.frames);
        EXPECT_EQ(renderer.GetLineIndices().size(), row.lineIndices);
        // An ASSERT rather than an EXPECT, because back() below must not be called on an empty
        // list.
        ASSERT_EQ(renderer.GetPointIndices().size(), row.points);
        for (const int32_t index : renderer.GetPointIndices()) {
            const GlowVertex v = vertex(renderer, index);
            EXPECT_EQ(glm::ivec3(v.r, v.g, v.b), green);
        }
        // The marker is added after the marks, so the last point index belongs to it when there is
        // one.
        const GlowVertex last = vertex(renderer, renderer.GetPointIndices().back());
        EXPECT_FLOAT_EQ(last.size, row.markerSize);
        EXPECT_EQ(int(last.a), row.markerAlpha);
        ExpectNear(glm::vec3(last.x, last.y, last.z), row.marker);
    }

    manager.SetShowPoints(false);
    GeometryRenderer hidden(0);
    // These are the frames of the first row, which do draw something, so the empty result comes
    // from SetShowPoints(false). It hides the polyline together with the points.
    manager.Update(hidden, {4, 10});
    EXPECT_TRUE(hidden.GetVertices().empty());
}

} // namespace
