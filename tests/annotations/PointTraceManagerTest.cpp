#include "annotations/PointTraceManager.h"

#include "AnnotationsTestSupport.h"

#include <json/json.h>

namespace {

using LumivoxTest::ExpectNear;
using ProjectIO::CoordinateFrame;
using ProjectIO::TraceRecord;
namespace Keys = ProjectIO::Keys;

class PointTraceManagerTest : public LumivoxTest::AnnotationManagerTest<PointTraceManager> {
protected:
    void StoreTraces()
    {
        PutRecord(ProjectIO::TraceKey("Red"), TraceRecord{"Red", {{3, {1, 2, 3}}, {1, {0, 0, 0}}}});
        PutRecord(ProjectIO::TraceKey("Blue"), TraceRecord{"Blue", {{0, {-1, 0, 1}}}});
    }
    // The stored traces by name.
    std::map<std::string, TraceRecord> StoredTraces() const
    {
        std::map<std::string, TraceRecord> traces;
        for (auto& [key, record] : Family<TraceRecord>(Keys::kTraces))
            traces[record.name] = record;
        return traces;
    }
    void ExpectSameTraces(const std::map<std::string, TraceRecord>& actual,
                          const std::map<std::string, TraceRecord>& expected)
    {
        for (const auto& [name, trace] : expected) {
            SCOPED_TRACE(name);
            ASSERT_EQ(actual.count(name), 1u);
            ASSERT_EQ(actual.at(name).positions.size(), trace.positions.size());
            for (const auto& [frame, position] : trace.positions)
                ExpectNear(actual.at(name).positions.at(frame), position);
        }
    }
};

TEST_F(PointTraceManagerTest, LoadsTheSevenTracesInProjectSpace)
{
    StoreTraces();
    PutRecord(ProjectIO::TraceKey("Purple"), TraceRecord{"Purple", {{0, {1, 1, 1}}}});
    PointTraceManager manager = Loaded();
    const auto& traces = manager.GetTraces();
    ASSERT_EQ(traces.size(), 7u);
    EXPECT_EQ(traces[6].name, "Violet");
    ASSERT_EQ(traces[0].pointMap.size(), 2u);
    ExpectNear(traces[0].pointMap.at(3), glm::vec3(2, 4, 12));
    ExpectNear(traces[5].pointMap.at(0), glm::vec3(-2, 0, 4));
}

TEST_F(PointTraceManagerTest, CsvExportConvertsToTheFrameAndImportsBackToTheSameRecords)
{
    StoreTraces();
    const auto expected = StoredTraces();
    const CoordinateFrame frame = CornerVoxelFrame(m_voxelSize, m_extent);
    const SB::Path file = m_dir / "traces.csv";
    ASSERT_TRUE(Loaded().DumpCSV(file, frame));
    EXPECT_EQ(ReadFile(file), "series,frame,x,y,z\n"
                              "Red,1,50.000000,50.000000,25.000000\n"
                              "Red,3,51.000000,52.000000,28.000000\n"
                              "Blue,0,49.000000,50.000000,26.000000\n");

    ASSERT_TRUE(UseNewExperiment("second"));
    ASSERT_TRUE(Loaded().IngestCSV(file, frame));
    const auto imported = StoredTraces();
    // Every trace is written, an empty one too.
    EXPECT_EQ(imported.size(), 7u);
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
    EXPECT_EQ(ReadFile(csv), "series,frame,x,y,z\n");
    const SB::Path json = m_dir / "t.json";
    ASSERT_TRUE(Loaded().DumpJSON(json, CoordinateFrame()));
    EXPECT_EQ(ReadFile(json), "{\n   \"traceList\" : \n   {\n      \"Blue\" : [],\n      \"Cyan\" : [],\n"
                              "      \"Green\" : [],\n      \"Orange\" : [],\n      \"Red\" : [],\n"
                              "      \"Violet\" : [],\n      \"Yellow\" : []\n   }\n}\n");
}

TEST_F(PointTraceManagerTest, JsonImportKeepsTheLaterOfTwoEqualFramesAndStoresOtherNames)
{
    StoreTraces();
    const SB::Path file = WriteFile("in.json", R"({"traceList": {
        "Green": [{"frame": 2, "x": 1, "y": 1, "z": 1}, {"frame": 2, "x": 3, "y": 3, "z": 3}],
        "Purple": [{"frame": 0}]}})");
    ASSERT_TRUE(Loaded().IngestJSON(file, CoordinateFrame()));
    const auto imported = StoredTraces();
    ASSERT_EQ(imported.size(), 2u);
    ExpectNear(imported.at("Green").positions.at(2), glm::vec3(3, 3, 3));
    EXPECT_EQ(imported.at("Purple").positions.size(), 1u);
}

TEST_F(PointTraceManagerTest, BadInputIsReportedAndChangesNothing)
{
    StoreTraces();
    const auto before = Snapshot();
    const LumivoxTest::BadInputCase csvCases[] = {
        {"unknown name", "series,frame,x,y,z\nRed,0,1,2,3\nPurple,0,1,2,3\n", "line 3: \"Purple\" is not the name"},
        {"eraser", "series,frame,x,y,z\nEraser,0,1,2,3\n", "line 2: \"Eraser\" is not the name"},
        {"negative frame", "series,frame,x,y,z\nRed,-1,1,2,3\n", "line 2: the frame \"-1\" is out of range"},
        {"bad coordinate", "series,frame,x,y,z\nRed,0,1,,3\n", "line 2: the coordinate \"\" is not a number"},
        {"four fields", "series,frame,x,y,z\nRed,0,1,2\n", "line 2: the line has 4 fields instead of 5"},
    };
    ExpectEachRefused(
        csvCases, "bad.csv", [&](const SB::Path& file) { return Loaded().IngestCSV(file, CoordinateFrame()); }, before);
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

} // namespace
