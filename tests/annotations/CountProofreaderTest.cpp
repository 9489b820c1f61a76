// Proofreading a count: the subdivision of the counting box into regions
// and its stride table, a session's stepping, corrections and statistics,
// the finished record with its storage and resumption, and what a session
// writes into the room and draws. Point sets are generated with fixed
// seeds.
#include "annotations/CountProofreader.h"
#include "annotations/CountingPointHost.h"

#include "AnnotationsTestSupport.h"

#include "foundation/ConfigManager.h"
#include "render/GeometryRenderer.h"

#include <cmath>
#include <random>
#include <set>

namespace {

namespace Keys = ProjectIO::Keys;

// Stands in for the room's text display and keeps the lines in the order they were pushed, so that
// tests can pick one by its position.
class ProofRoomLines : public IRoomTextLines {
public:
    void PushFormattedTextline(const std::string& line) override { m_lines.push_back(line); }
    std::vector<std::string> m_lines;
};

// `n` points spread uniformly through the box.
std::vector<glm::vec3> SpreadPoints(int n, const glm::vec3& lower, const glm::vec3& upper, unsigned seed = 7)
{
    // The fixed seed repeats the same points on every call, so two proofreaders built with the
    // same arguments can be compared with each other.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<glm::vec3> points;
    for (int i = 0; i < n; ++i)
        points.push_back(lower + (upper - lower) * glm::vec3(unit(random), unit(random), unit(random)));
    return points;
}

// Builds the regions but starts no session and attaches no database. The bounds must be set before
// BuildRegions, which receives only the points.
CountProofreader BuiltProofreader(const glm::vec3& lower, const glm::vec3& upper, const std::vector<glm::vec3>& points)
{
    CountProofreader proofreader;
    proofreader.Reset();
    proofreader.SetBounds(lower, upper);
    proofreader.BuildRegions(points);
    return proofreader;
}

TEST(CountProofreaderRegions, SubdivisionByPointCountAndShape)
{
    // The expected region count and region size together show how often each axis was divided.
    struct Case {
        const char* name;
        glm::vec3 lower;
        glm::vec3 upper;
        std::vector<glm::vec3> points;
        int32_t regions;
        glm::vec3 regionSize;
    };
    // All the points share x and y and differ only in z, from 0 to 100/101. In the flat box of the
    // last case they therefore stay in a single column, however finely x and y are divided.
    std::vector<glm::vec3> pile(101, glm::vec3(0.5f, 0.5f, 0.0f));
    for (size_t i = 0; i < pile.size(); ++i)
        pile[i].z = static_cast<float>(i) / 101.0f;
    // A region may hold at most 100 points, and the divisions grow until that is met. In the flat
    // box 500 points over 2 x 2 columns would average 125, so it takes 3 x 3, each keeping the
    // full depth of 5. The thin box keeps x whole and divides y and z by 2, which gives 4 regions.
    // For 900 points 8 regions would average 112, so it takes 27.
    const Case cases[] = {
        {"100 points: one region", glm::vec3(0), glm::vec3(1), SpreadPoints(100, glm::vec3(0), glm::vec3(1)), 1,
         glm::vec3(1)},
        {"101 points: the first pass fails", glm::vec3(0), glm::vec3(1), SpreadPoints(101, glm::vec3(0), glm::vec3(1)), 8,
         glm::vec3(0.5f)},
        {"flat box: columns through the depth", glm::vec3(0), glm::vec3(30, 30, 5),
         SpreadPoints(500, glm::vec3(0), glm::vec3(30, 30, 5)), 9, glm::vec3(10, 10, 5)},
        {"thin x: slabs across x", glm::vec3(0), glm::vec3(2, 12, 12), SpreadPoints(300, glm::vec3(0), glm::vec3(2, 12, 12)),
         4, glm::vec3(2, 6, 6)},
        {"awkward fractions", glm::vec3(-0.3f), glm::vec3(0.4f), SpreadPoints(900, glm::vec3(-0.3f), glm::vec3(0.4f)), 27,
         glm::vec3(0.7f / 3.0f)},
        // Only z differs and z is kept whole: no k ever fits; it stops at 64.
        {"points along a whole axis", glm::vec3(0), glm::vec3(10, 10, 1), pile, 64 * 64,
         glm::vec3(10.0f / 64.0f, 10.0f / 64.0f, 1.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so that a warning from one case is not found in another.
        LumivoxTest::LogCapture log;
        const CountProofreader p = BuiltProofreader(c.lower, c.upper, c.points);
        // The count is asserted because the loop below indexes the origins with it.
        ASSERT_EQ(p.GetTotalRegions(), c.regions);
        LumivoxTest::ExpectNear(p.GetRegionSize(), c.regionSize, 1e-5f);
        EXPECT_EQ(p.GetOriginalCount(), static_cast<int32_t>(c.points.size()));
        ASSERT_EQ(p.GetRegionOrigins().size(), static_cast<size_t>(c.regions));
        EXPECT_EQ(p.GetRegionTimes().size(), static_cast<size_t>(c.regions));
        EXPECT_EQ(p.GetRegionCounts().size(), static_cast<size_t>(c.regions));
        EXPECT_EQ(p.GetRegionOrigins()[0], c.lower);

        // The regions tile the box x fastest, then y, then z: every origin
        // lies inside the box, none twice, and each region's count is the
        // points in its closed box.
        std::set<std::tuple<float, float, float>> distinct;
        const glm::vec3 size = p.GetRegionSize();
        for (int32_t i = 0; i < c.regions; ++i) {
            const glm::vec3 o = p.GetRegionOrigins()[static_cast<size_t>(i)];
            // The last origin on an axis should be one region size below the upper corner. The
            // half-size margin absorbs rounding and still rejects a region that starts on the
            // upper face.
            EXPECT_TRUE(glm::all(glm::lessThan(o, c.upper - size * 0.5f))) << i;
            distinct.insert({o.x, o.y, o.z});
            int32_t inside = 0;
            // Both ends are included, so a point on a shared face counts in each region that
            // touches it, and the region counts can add up to more than the original count.
            for (const glm::vec3& q : c.points)
                inside += glm::all(glm::lessThanEqual(o, q)) && glm::all(glm::lessThanEqual(q, o + size));
            EXPECT_EQ(p.GetRegionCounts().at(i), inside) << i;
        }
        EXPECT_EQ(distinct.size(), static_cast<size_t>(c.regions));
        // The second region is one step along x only if x was divided. The thin box steps along y
        // first, and a single region has no second origin.
        if (c.regions > 1 && size.x < c.upper.x - c.lower.x) {
            LumivoxTest::ExpectNear(p.GetRegionOrigins()[1], c.lower + glm::vec3(size.x, 0, 0), 1e-5f);
        }
        // Only the case that reaches 64 divisions may log a warning, which must name the fullest
        // region's count: all 101 points in one column.
        const bool capped = c.regions == 64 * 64;
        EXPECT_EQ(log.Contains("W: "), capped) << log.Text();
        if (capped) {
            EXPECT_TRUE(log.Contains("the fullest of the 4096 regions holds 101")) << log.Text();
        }
    }
}

TEST(CountProofreaderRegions, StrideTableOffersTheShareOfTheBoxVisited)
{
    // With one region any stride visits the whole box, even strides above the maximum of 1.
    const CountProofreader one = BuiltProofreader(glm::vec3(0), glm::vec3(1), SpreadPoints(100, glm::vec3(0), glm::vec3(1)));
    EXPECT_EQ(one.GetMaxStride(), 1);
    for (int32_t stride : {1, 2, 7})
        EXPECT_EQ(one.GetVolumePercentForStride(stride), 100.0f) << stride;

    const CountProofreader eight = BuiltProofreader(glm::vec3(0), glm::vec3(2), SpreadPoints(101, glm::vec3(0), glm::vec3(2)));
    ASSERT_EQ(eight.GetTotalRegions(), 8);
    EXPECT_EQ(eight.GetMaxStride(), 6);
    // The share is that of the regions visited from region 0: stride 3 visits 0, 3 and 6, which is
    // 3 of 8 or 37.5 percent. Strides 5 and 6 both visit two regions, hence 25 percent twice.
    const std::pair<int32_t, float> expected[] = {{1, 100.0f}, {2, 50.0f}, {3, 37.5f}, {5, 25.0f}, {6, 25.0f}};
    for (const auto& [stride, percent] : expected)
        EXPECT_FLOAT_EQ(eight.GetVolumePercentForStride(stride), percent) << stride;
    // With more than one region, a stride past the maximum throws instead of giving a share.
    EXPECT_THROW(eight.GetVolumePercentForStride(7), std::out_of_range);
    EXPECT_EQ(eight.GetPercentProofed(), 0.0f);
}

// A fresh session over 8 regions of a 2-unit cube with the given stride.
CountProofreader StartedSession(int32_t stride)
{
    CountProofreader p = BuiltProofreader(glm::vec3(0), glm::vec3(2), SpreadPoints(101, glm::vec3(0), glm::vec3(2)));
    // The stride must be set before Start, which chooses the first region by it.
    p.SetStride(stride);
    p.Start();
    return p;
}

TEST(CountProofreaderSession, StartingRegionDependsOnTheStride)
{
    CountProofreader p = StartedSession(1);
    std::set<int32_t> firsts;
    // Strides 1 and 2 must start at region 0 every time. Stride 5 draws its start, so it is
    // repeated 200 times to make it very unlikely that one region comes up throughout.
    for (int i = 0; i < 200; ++i) {
        for (int32_t stride : {1, 2}) {
            p.SetStride(stride);
            p.Start();
            EXPECT_EQ(p.GetCurrentRegion(), 0) << stride;
        }
        p.SetStride(5);
        p.Start();
        firsts.insert(p.GetCurrentRegion());
    }
    EXPECT_GE(*firsts.begin(), 0);
    EXPECT_LE(*firsts.rbegin(), 3);
    EXPECT_GT(firsts.size(), 1u) << "drawn, not fixed";

    // A stride below 1 steps as 1.
    CountProofreader below = StartedSession(0);
    EXPECT_EQ(below.GetCurrentRegion(), 0);
    EXPECT_TRUE(below.NextRegion());
    EXPECT_EQ(below.GetCurrentRegion(), 1);
    EXPECT_EQ(below.GetStride(), 0) << "kept as given";
}

TEST(CountProofreaderSession, SteppingCountsEachRegionOnceAndStopsAtTheEnd)
{
    CountProofreader p = StartedSession(3);
    // Start is drawn for this stride, so sessions are restarted until one begins at 0. The visited
    // regions are then 0, 3 and 6, as the checks below expect.
    while (p.GetCurrentRegion() != 0) // stride 3 starts at 0 or 1
        p = StartedSession(3);
    // Start itself counts the first region as proofread: 1 of 8 is 12.5 percent.
    EXPECT_EQ(p.GetRegionsProofed(), 1);
    EXPECT_FLOAT_EQ(p.GetPercentProofed(), 12.5f);
    EXPECT_TRUE(p.NextRegion());
    EXPECT_TRUE(p.NextRegion());
    EXPECT_EQ(p.GetCurrentRegion(), 6);
    // The next step would be region 9, past the last one, 7. A refused step changes neither the
    // position nor the count.
    EXPECT_FALSE(p.NextRegion());
    EXPECT_EQ(p.GetCurrentRegion(), 6);
    EXPECT_EQ(p.GetRegionsProofed(), 3);
    EXPECT_FLOAT_EQ(p.GetPercentProofed(), 37.5f);

    p.PreviousRegion();
    p.PreviousRegion();
    p.PreviousRegion(); // would go below 0: stays
    EXPECT_EQ(p.GetCurrentRegion(), 0);
    // Going forward again from 0 reaches region 3, which is already in the visited list, so the
    // count stays at 3.
    EXPECT_TRUE(p.NextRegion());
    EXPECT_EQ(p.GetRegionsProofed(), 3);
    EXPECT_EQ(p.GetProofedRegions(), (std::vector<int32_t>{0, 3, 6}));
    EXPECT_FLOAT_EQ(p.GetPercentProofed(), 37.5f);
}

TEST(CountProofreaderSession, CorrectionsFollowTheCurrentRegion)
{
    CountProofreader p = StartedSession(1);
    const int32_t before = p.GetRegionCounts().at(0);
    // Passing false takes back one earlier correction, so this pair leaves both the counter and
    // the region's count as they were.
    p.RecordAddition(true);
    p.RecordAddition(false);
    EXPECT_EQ(p.GetAdditions(), 0);
    EXPECT_EQ(p.GetRegionCounts().at(0), before);

    p.RecordAddition(true);
    p.RecordAddition(true);
    // Two additions and one deletion raise the region's count by 1, while the two counters keep
    // the additions and deletions apart.
    p.RecordDeletion(true);
    EXPECT_EQ(p.GetRegionCounts().at(0), before + 1);
    ASSERT_TRUE(p.NextRegion());
    p.RecordDeletion(true);
    p.RecordDeletion(false);
    p.RecordDeletion(true);
    EXPECT_EQ(p.GetAdditions(), 2);
    EXPECT_EQ(p.GetDeletions(), 2);
    // Region 1 has one net deletion, true, false, true. Its original count comes from a second
    // session, which has the same points because the seed is fixed.
    EXPECT_EQ(p.GetRegionCounts().at(1), StartedSession(1).GetRegionCounts().at(1) - 1);

    // Before any session (from the host) the counters start at 0.
    CountProofreader fresh;
    fresh.RecordAddition(true);
    EXPECT_EQ(fresh.GetAdditions(), 1);
    EXPECT_EQ(fresh.GetDeletions(), 0);
}

// Writes session records straight into the database, so that tests can choose the visited regions
// and their counts without generating points to match.
class CountProofreaderStoredTest : public LumivoxTest::AnnotationDatabaseTest {
protected:
    // A stored session of `total` regions whose first `visited` ones were
    // proofread with the counts 0, 2, 0, 2, ... (mean 1, population
    // deviation 1), loaded and resumed.
    CountProofreader Resumed(int32_t total, int32_t visited)
    {
        ProjectIO::ProofSessionRecord s;
        s.totalRegions = total;
        s.regionsProofed = visited;
        s.stride = 1;
        s.currentRegion = visited - 1;
        s.regionSize = glm::vec3(1.0f);
        // The regions are unit cubes in a row along x, so the box is as long as the number of
        // regions.
        s.secondCorner = glm::vec3(static_cast<float>(total), 1.0f, 1.0f);
        for (int32_t i = 0; i < total; ++i) {
            s.regionOrigins.push_back(glm::vec3(static_cast<float>(i), 0.0f, 0.0f));
            s.regionTimes[i] = i < visited ? 1.0f : 0.0f;
            // Regions not yet visited get counts too. Statistics that wrongly included them would
            // differ from the expected ones when an odd number was visited.
            s.regionCounts[i] = i % 2 == 0 ? 0 : 2;
            if (i < visited)
                s.proofedRegions.push_back(i);
        }
        PutRecord(Keys::kProofSession, s);
        CountProofreader p;
        // The database must be attached before Resume, which takes up the session stored there.
        p.InjectDB(m_db);
        p.Resume();
        return p;
    }
};

TEST_F(CountProofreaderStoredTest, StatisticsUseThePopulationDeviationAndTheFinitePopulationFactor)
{
    struct Case {
        int32_t total;
        int32_t visited;
        float t; // 0: no sampling error
    };
    const Case cases[] = {{1, 1, 0.0f}, {100, 2, 1.96f}, {100, 29, 1.96f}, {100, 30, 4.3f}, {100, 60, 4.3f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.total) + " regions, " + std::to_string(c.visited) + " visited");
        const CountProofreader p = Resumed(c.total, c.visited);
        const CountProofreader::ProofStatistics s = p.ComputeStatistics();
        // An odd number of visits has one more 0 than 2, so 29 visits hold 14 twos and a mean of
        // 28/29.
        const bool odd = c.visited % 2 == 1;
        const float mean = odd ? static_cast<float>(c.visited - 1) / c.visited : 1.0f;
        EXPECT_FLOAT_EQ(s.mean, mean);
        // The counts are 0 or 2, so the mean of their squares is twice the mean, and the variance
        // is 2 * mean - mean * mean.
        const float deviation = odd ? std::sqrt(mean * (2.0f - mean)) : 1.0f;
        EXPECT_NEAR(s.standardDeviation, deviation, 1e-6f);
        const float N = static_cast<float>(c.total);
        const float n = static_cast<float>(c.visited);
        // A total of one region would divide by N - 1 = 0, so that case expects an error of 0
        // without the formula. For 2 visits of 100 the error is sqrt(98 / 99) * 1 / sqrt(2) *
        // 1.96, about 1.379.
        const float error = c.t == 0.0f ? 0.0f : std::sqrt((N - n) / (N - 1.0f)) * deviation / std::sqrt(n) * c.t;
        EXPECT_NEAR(s.samplingError, error, 1e-6f);
    }
}

TEST_F(CountProofreaderStoredTest, FinishedRecordIsStoredResumedAndCleared)
{
    CountProofreader p = BuiltProofreader(glm::vec3(0), glm::vec3(2), SpreadPoints(101, glm::vec3(0), glm::vec3(2)));
    p.InjectDB(m_db);
    p.Start();
    // Time goes to the current region. The null pointers leave out the drawing and the room text,
    // so only the time is kept.
    p.Update(2.0f, nullptr, nullptr, nullptr);
    p.RecordAddition(true);
    ASSERT_TRUE(p.NextRegion());
    p.Update(1.5f, nullptr, nullptr, nullptr);
    p.RecordDeletion(true);
    p.RecordDeletion(true);
    // Statistics and counts are copied before Finish, which drops the regions and resets the
    // counters.
    const CountProofreader::ProofStatistics statistics = p.ComputeStatistics();
    const auto counts = p.GetRegionCounts();
    p.Finish();
    EXPECT_FALSE(p.HasRegions());
    EXPECT_EQ(p.GetAdditions(), 0);

    // The finished record outlives the regions: 2.0 and 1.5 seconds make a proof time of 3.5, and
    // the predicted total is the mean of the two visited regions times all 8.
    const ProjectIO::ProofSessionRecord s = p.GetSession();
    EXPECT_EQ(s.regionsProofed, 2);
    EXPECT_EQ(s.totalRegions, 8);
    EXPECT_EQ(s.currentRegion, 1);
    EXPECT_EQ(s.finalCount, 101 + 1 - 2);
    EXPECT_FLOAT_EQ(s.proofTime, 3.5f);
    EXPECT_FLOAT_EQ(s.mean, (counts.at(0) + counts.at(1)) / 2.0f);
    EXPECT_FLOAT_EQ(s.mean, statistics.mean);
    EXPECT_FLOAT_EQ(s.predictedTotal, 8.0f * statistics.mean);
    EXPECT_FLOAT_EQ(s.percentProofed, 25.0f);
    EXPECT_EQ(s.proofedRegions, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(s.regionCounts, counts);

    // Stored as the counting points store it, read back when the project
    // opens again, and taken up where it stopped.
    m_db.PutProofSession(Key(Keys::kProofSession), s);
    CountProofreader reopened;
    reopened.InjectDB(m_db);
    reopened.Resume();
    EXPECT_EQ(reopened.GetCurrentRegion(), 1);
    EXPECT_EQ(reopened.GetRegionsProofed(), 2);
    EXPECT_EQ(reopened.GetDeletions(), 2);
    EXPECT_EQ(reopened.GetRegionCounts(), counts);
    EXPECT_TRUE(reopened.HasRegions());
    EXPECT_EQ(reopened.GetMaxStride(), 2);
    EXPECT_EQ(reopened.GetVolumePercentForStride(1), 100.0f);
    // The resumed session goes on from region 1 to region 2, which is new and so becomes the third
    // one counted.
    EXPECT_TRUE(reopened.NextRegion());
    EXPECT_EQ(reopened.GetRegionsProofed(), 3);

    // Clearing removes the stored record as well as the one in memory.
    reopened.ClearSession();
    EXPECT_FALSE(Has(Keys::kProofSession));
    EXPECT_EQ(reopened.GetSession().proofTime, 0.0f);
}

TEST_F(CountProofreaderStoredTest, ResultsInTheRoom)
{
    // Only the region that Start selects is visited, hence "1 of 8" in the results.
    CountProofreader p = BuiltProofreader(glm::vec3(0), glm::vec3(2), SpreadPoints(101, glm::vec3(0), glm::vec3(2)));
    p.InjectDB(m_db);
    p.Start();
    p.Update(4.0f, nullptr, nullptr, nullptr);
    p.Finish();
    ProofRoomLines room;
    p.PrintResults(&room);
    const ProjectIO::ProofSessionRecord s = p.GetSession();
    // The predicted total depends on the generated points, so its line is formatted from the
    // record instead of being written out.
    char predicted[128];
    std::snprintf(predicted, sizeof(predicted), "<c#20a0d0ff>Total Count Predicted: %f points</c>",
                  double(s.predictedTotal));
    // The number of lines is asserted first because the checks below read fixed positions.
    ASSERT_EQ(room.m_lines.size(), 13u);
    EXPECT_EQ(room.m_lines.front(), "<c#20a0d0ff>Proofread Session Results:</c>");
    EXPECT_EQ(room.m_lines[1], "<c#20a0d0ff>Original Count: 101</c>");
    EXPECT_EQ(room.m_lines[3], predicted);
    EXPECT_EQ(room.m_lines[6], "<c#20a0d0ff>1 of 8 Regions Proofed</c>");
    EXPECT_EQ(room.m_lines[10], "<c#20a0d0ff>Total Time to Proof: 4.000000 seconds</c>");
    EXPECT_EQ(room.m_lines.back(), "<c#606060ff>from the annotations menu.</c>");

    // A dropped session prints zeros.
    p.ClearSession();
    room.m_lines.clear();
    p.PrintResults(&room);
    EXPECT_EQ(room.m_lines[1], "<c#20a0d0ff>Original Count: 0</c>");
    EXPECT_EQ(room.m_lines[6], "<c#20a0d0ff>0 of 0 Regions Proofed</c>");
}

TEST(CountProofreaderFrame, LiveLinesAndTheRegionsTwelveEdges)
{
    CountProofreader p = StartedSession(1);
    ASSERT_TRUE(p.NextRegion()); // region 1: x from 1 to 2
    p.RecordAddition(true);
    ProofRoomLines room;
    GeometryRenderer renderer(0);
    p.Update(0.25f, &renderer, &room, nullptr);
    p.Update(0.25f, &renderer, &room, nullptr);
    ASSERT_EQ(room.m_lines.size(), 18u);
    EXPECT_EQ(room.m_lines[0], "<c#20a0d0ff>Original Count: 101</c>");
    EXPECT_EQ(room.m_lines[1], "<c#20a0d0ff>Final Count: 102</c>");
    EXPECT_EQ(room.m_lines[3], "<c#20a0d0ff>False Negatives (Additions): 1</c>");
    EXPECT_EQ(room.m_lines[17], "<c#20a0d0ff>Current Subregion Time: 0.500000 seconds</c>");

    // Twelve separate two-vertex strips per frame: the bottom face and the
    // two uprights at the origin's y green, the rest red.
    const auto& vertices = renderer.GetVertices();
    // Two frames with 12 edges of 2 vertices each make 48 vertices; the loop below looks at the
    // first frame's 24.
    ASSERT_EQ(vertices.size(), 48u);
    EXPECT_EQ(renderer.GetLineIndices().size(), 48u);
    auto at = [&](size_t i) { return glm::vec3(vertices[i].x, vertices[i].y, vertices[i].z); };
    EXPECT_EQ(at(0), glm::vec3(1, 0, 0));
    EXPECT_EQ(at(1), glm::vec3(2, 0, 0));
    EXPECT_EQ(at(9), glm::vec3(1, 0, 1)) << "the fifth edge rises from the origin";
    EXPECT_EQ(at(23), glm::vec3(2, 1, 1));
    for (size_t i = 0; i < 24; ++i) {
        const glm::ivec4 color(vertices[i].r, vertices[i].g, vertices[i].b, vertices[i].a);
        // The first 12 vertices are the 6 green edges: 4 of the bottom face and 2 uprights.
        EXPECT_EQ(color, i < 12 ? glm::ivec4(0, 255, 0, 255) : glm::ivec4(255, 0, 0, 255)) << i;
        EXPECT_FLOAT_EQ(vertices[i].size, 0.0001f);
    }
}

TEST(CountProofreaderFrame, RegionBoxWidensWithTheOverlapSetting)
{
    CountProofreader none;
    EXPECT_LT(none.GetRegionBox().first.x, -1e30f) << "no regions: everything";
    const CountProofreader p = StartedSession(1);
    for (bool overlap : {false, true}) {
        // The same const session gives both boxes, so the setting is read on each call. It widens
        // this 1-unit region by 0.1 on every side.
        ConfigManager::SetBoolVariable("showProofRegionOvelap", overlap);
        const auto box = p.GetRegionBox();
        LumivoxTest::ExpectNear(box.first, glm::vec3(overlap ? -0.1f : 0.0f));
        LumivoxTest::ExpectNear(box.second, glm::vec3(overlap ? 1.1f : 1.0f));
    }
    // The setting is shared by the whole process, so it is switched off again for the tests that
    // follow.
    ConfigManager::SetBoolVariable("showProofRegionOvelap", false);
}

} // namespace
