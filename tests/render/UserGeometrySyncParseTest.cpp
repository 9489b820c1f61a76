// Reading other users' geometry strings back into the renderer: the groups
// and their tags, the records that are refused, and how often a refused
// record is reported.
#include "render/GeometryRenderer.h"
#include "render/UserGeometrySync.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace {

// Searched for in the log word for word, so it has to change together with the parser's message.
const char* const kBadVertex = "Bad vertex while parsing user geometry string.";

// Counts matches of the needle; the search resumes one character after each match, so overlapping
// ones would count too.
size_t Occurrences(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

std::string Repeat(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// What one parse left in the renderer, by kind: indices of points, lines
// (pairs), cylinders (pairs) and spheres, and the vertex count.
struct Committed {
    // The order matters: the expected values in the table and the result of Parse fill these
    // fields by position.
    size_t vertices, points, lines, cylinders, spheres;
    bool operator==(const Committed& o) const
    {
        return vertices == o.vertices && points == o.points && lines == o.lines && cylinders == o.cylinders &&
               spheres == o.spheres;
    }
};

// Each call has a renderer and a parser of its own, so neither leftover vertices nor an earlier
// report affects the next row. The capture starts before the parse, and `logged` may be null when
// the caller does not care about the message.
Committed Parse(const std::string& text, bool* logged = nullptr)
{
    GeometryRenderer renderer(0);
    UserGeometrySync sync(&renderer);
    LumivoxTest::LogCapture log;
    sync.ParseGeometryString(text);
    if (logged)
        *logged = log.Contains(kBadVertex);
    return {renderer.GetVertices().size(), renderer.GetPointIndices().size(), renderer.GetLineIndices().size(),
            renderer.GetCylinderIndices().size(), renderer.GetSphereIndices().size()};
}

// One complete record: x, y, z, size, then red, green, blue and alpha, closed by a semicolon. A
// group is a run of such records followed by its tag and a colon.
const std::string kGood = "1.000,2.000,3.000,4.000,10,20,30,40;";

TEST(UserGeometrySyncParseTest, GroupsAreCommittedByTheirTags)
{
    struct Row {
        const char* name;
        std::string text;
        Committed expected;
        bool logged;
    };
    // A strip of n vertices yields 2(n - 1) indices, so three give 4. A bad record ends the intake
    // of its group: the good ones before it are still committed by the tag, the good one after it
    // is dropped, and reading resumes with the next group. An unknown tag commits nothing, so its
    // vertex stays pending and the next "p:" commits both. The 200,000 colons would exhaust the
    // stack of a parser that recursed once per group.
    const std::vector<Row> rows = {
        {"empty string", "", {0, 0, 0, 0, 0}, false},
        {"one point", kGood + "p:", {1, 1, 0, 0, 0}, false},
        {"line strip of three", kGood + kGood + kGood + "l:", {3, 0, 4, 0, 0}, false},
        {"cylinder strip", kGood + kGood + "c:", {2, 0, 0, 2, 0}, false},
        {"spheres", kGood + kGood + "s:", {2, 0, 0, 0, 2}, false},
        {"the documented example",
         "0.100,0.200,0.300,2.000,255,0,0,255;0.400,0.200,0.300,2.000,255,0,0,255;l:0.000,0.000,0.000,5.000,0,255,0,"
         "255;p:",
         {3, 1, 2, 0, 0},
         false},
        {"seven fields", "1.000,2.000,3.000,4.000,10,20,30;p:", {0, 0, 0, 0, 0}, true},
        {"nine fields", "1.000,2.000,3.000,4.000,10,20,30,40,50;p:", {0, 0, 0, 0, 0}, true},
        {"two good, one bad, then the tag", kGood + kGood + "1,2,3;" + kGood + "l:", {2, 0, 2, 0, 0}, true},
        {"the bad group ends, the next is read", "1,2;p:" + kGood + "p:", {1, 1, 0, 0, 0}, true},
        {"a letter in place of a coordinate", "1.000,y,3.000,4.000,10,20,30,40;p:", {0, 0, 0, 0, 0}, true},
        {"trailing characters in a colour", "1.000,2.000,3.000,4.000,10,20,30,40x;p:", {0, 0, 0, 0, 0}, true},
        {"not a finite number", "nan,2.000,3.000,4.000,10,20,30,40;p:", {0, 0, 0, 0, 0}, true},
        {"an empty record", ";p:", {0, 0, 0, 0, 0}, true},
        {"unknown tag carried to the next group", kGood + "x:" + kGood + "p:", {2, 2, 0, 0, 0}, false},
        {"a string ending in a colon leaves nothing over", kGood + "p::", {1, 1, 0, 0, 0}, false},
        {"vertices without any tag stay uncommitted", kGood + kGood, {2, 0, 0, 0, 0}, false},
        {"many empty groups before a record", std::string(200000, ':') + kGood + "p:", {1, 1, 0, 0, 0}, false},
    };
    for (const Row& row : rows) {
        bool logged = false;
        const Committed got = Parse(row.text, &logged);
        EXPECT_TRUE(got == row.expected) << row.name << ": vertices " << got.vertices << ", points " << got.points
                                         << ", lines " << got.lines << ", cylinders " << got.cylinders
                                         << ", spheres " << got.spheres;
        EXPECT_EQ(logged, row.logged) << row.name;
    }
}

TEST(UserGeometrySyncParseTest, APointKeepsItsPositionSizeAndColour)
{
    GeometryRenderer renderer(0);
    UserGeometrySync sync(&renderer);
    sync.ParseGeometryString("1.000,2.000,3.000,4.000,10,20,30,40;p:");
    ASSERT_EQ(renderer.GetVertices().size(), 1u);
    const GlowVertex& v = renderer.GetVertices()[0];
    EXPECT_EQ(glm::vec3(v.x, v.y, v.z), glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(v.size, 4.0f);
    EXPECT_EQ(glm::ivec4(v.r, v.g, v.b, v.a), glm::ivec4(10, 20, 30, 40));
    // The cursor stands past the one vertex, so a following group would start after it.
    EXPECT_EQ(renderer.GetCommitCursor(), 1);
}

// What one user records, another draws the same: the same vertices,
// committed the same way.
TEST(UserGeometrySyncParseTest, WhatIsRecordedIsDrawnAgain)
{
    GeometryRenderer local(0);
    UserGeometrySync recorder(&local);
    local.AddVertex(glm::vec3(0.5f, -1.25f, 2.0f), 0.003f, glm::ivec4(255, 128, 0, 255));
    local.AddVertex(glm::vec3(1.5f, -1.25f, 2.0f), 0.003f, glm::ivec4(255, 128, 0, 255));
    // In both groups the recorder commits before the renderer does, while the vertices are still
    // pending; the renderer's own commit closes the group.
    recorder.CommitLineStrip();
    local.CommitLineStrip();
    local.AddVertex(glm::vec3(-3.0f, 0.0f, 0.125f), 0.02f, glm::ivec4(1, 2, 3, 4));
    recorder.CommitSWCSpheres();
    local.CommitSWCSpheres();

    GeometryRenderer remote(0);
    UserGeometrySync reader(&remote);
    reader.ParseGeometryString(recorder.GetGeometryString());
    ASSERT_EQ(remote.GetVertices().size(), local.GetVertices().size());
    for (size_t i = 0; i < local.GetVertices().size(); ++i) {
        const GlowVertex& a = local.GetVertices()[i];
        const GlowVertex& b = remote.GetVertices()[i];
        // Records carry three decimals, so rounding moves a value by at most half of 0.001.
        // Colours are whole numbers and must match exactly.
        EXPECT_NEAR(a.x, b.x, 5e-4f) << i;
        EXPECT_NEAR(a.y, b.y, 5e-4f) << i;
        EXPECT_NEAR(a.z, b.z, 5e-4f) << i;
        EXPECT_NEAR(a.size, b.size, 5e-4f) << i;
        EXPECT_EQ(glm::ivec4(a.r, a.g, a.b, a.a), glm::ivec4(b.r, b.g, b.b, b.a)) << i;
    }
    // Indices are compared exactly, which also requires the vertices to have arrived in the same
    // order.
    EXPECT_EQ(remote.GetLineIndices(), local.GetLineIndices());
    EXPECT_EQ(remote.GetSphereIndices(), local.GetSphereIndices());
}

// Every coordinate reads as the float std::from_chars makes of its text,
// in the records' three-decimal form and in any other a peer may send.
TEST(UserGeometrySyncParseTest, CoordinatesReadAsFromCharsReadsThem)
{
    // Covers signed zero, exponents, whole numbers, and more or fewer than three decimals. The
    // comparison below treats -0.0 and 0.0 as equal, so the sign of a zero is not checked.
    std::vector<std::string> fields = {"0.000", "-0.000", "0.001", "-2.250", "1234.567", "-9999.999", "10000.000",
                                       "123456.789", "0.1", "7", "-3.25e2", "0.0005", "1.2", "12.34", "1.2345", "-12345.678"};
    // A fixed seed, so a failure repeats on the next run.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-20000.0f, 20000.0f);
    for (int i = 0; i < 5000; ++i) {
        char digits[64];
        const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<double>(value(random)),
                                       std::chars_format::fixed, 3).ptr;
        // std::to_chars writes no terminator, so the returned end marks the length.
        fields.emplace_back(digits, end);
    }
    // Each text becomes the x of its own record, in one group, so vertex i belongs to field i. One
    // refused record would drop all that follow it, which the count check catches before the loop
    // indexes the vertices.
    std::string text;
    for (const std::string& field : fields)
        text += field + ",0,0,1.000,1,2,3,4;";
    text += "p:";
    GeometryRenderer renderer(0);
    UserGeometrySync sync(&renderer);
    sync.ParseGeometryString(text);
    ASSERT_EQ(renderer.GetVertices().size(), fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        float expected = 0.0f;
        // Parsed straight to float; going through double could round twice and differ in the last
        // bit.
        std::from_chars(fields[i].data(), fields[i].data() + fields[i].size(), expected);
        EXPECT_EQ(renderer.GetVertices()[i].x, expected) << fields[i];
    }
}

TEST(UserGeometrySyncParseTest, ASinkOrAReadOnlyRendererDrawsNothing)
{
    UserGeometrySync sink;
    sink.ParseGeometryString(kGood + "p:"); // nothing to draw into, nothing to fail

    GeometryRenderer renderer(0);
    // The const reference makes the next line pass a pointer to const, which gives a parser that
    // may only read the renderer.
    const GeometryRenderer& readOnly = renderer;
    UserGeometrySync recorder(&readOnly);
    recorder.ParseGeometryString(kGood + "p:");
    EXPECT_TRUE(renderer.GetVertices().empty());
}

// A peer that sends 10,000 bad records every frame is reported once a
// second, for each user on its own.
TEST(UserGeometrySyncParseTest, BadRecordsAreReportedOnceASecondPerUser)
{
    GeometryRenderer renderer(0);
    UserGeometrySync sync(&renderer);
    auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    // The lambda holds `now` by reference, so advancing the variable below moves the parser's
    // clock without any waiting.
    sync.SetClock([&now] { return now; });
    // Each record has three fields instead of eight and its own tag, so one call meets 10,000
    // separate bad groups.
    const std::string flood = Repeat("1,2,3;l:", 10000);
    LumivoxTest::LogCapture log;

    // Three seconds at 60 frames a second.
    for (int frame = 0; frame < 180; ++frame) {
        sync.ParseGeometryString(flood, 5);
        renderer.Clear(false);
        // 60 steps make 1,000,020 microseconds, just over a second, so reports fall on frames 0,
        // 60 and 120, three in all.
        now += std::chrono::microseconds(16667);
    }
    EXPECT_EQ(Occurrences(log.Text(), kBadVertex), 3u);
    // The message keeps its location line.
    EXPECT_EQ(Occurrences(log.Text(), "UserGeometrySync.cpp"), 3u);

    // Another user's bad record is reported although user 5's was just now.
    sync.ParseGeometryString(flood, 5);
    log.Clear();
    sync.ParseGeometryString(flood, 5);
    sync.ParseGeometryString(flood, 6);
    sync.ParseGeometryString(flood, 6);
    EXPECT_EQ(Occurrences(log.Text(), kBadVertex), 1u);
}

} // namespace
