// The counting points of a project as a user edits, shares, proofreads and
// sees them: ids and stored records, the write guard, the temporary lists,
// the queries, the voice toggle, the proofreading control, the multiplayer
// hand-off and the per-frame drawing. The manager runs against recording
// doubles of its core and project, on a real project database.
#include "annotations/CountProofreader.h"
#include "annotations/CountingPointManager.h"
#include "annotations/ROIManager.h"

#include "AnnotationsTestSupport.h"
#include "support/ScopedEnv.h"

#include "foundation/ConfigManager.h"
#include "foundation/EventManager.h"
#include "statesync/DynamicState.h"
#include "render/GeometryRenderer.h"
#include "volumerender/UserCoordinateFrameTransformation.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

using ColorPoint = CountingPointManager::ColorPoint;
using LumivoxTest::ExpectNear;
using ProjectIO::CountingPointRecord;
namespace Keys = ProjectIO::Keys;

// The room's text lines as the proofreader writes them.
class RecordingRoomText : public IRoomTextLines {
public:
    void PushFormattedTextline(const std::string& line) override { m_lines.push_back(line); }
    // Matches whole lines, so a heading is counted once for each frame that wrote it, and a line
    // that merely contains it is not counted.
    int Count(const std::string& line) const { return static_cast<int>(std::count(m_lines.begin(), m_lines.end(), line)); }
    std::vector<std::string> m_lines;
};

// Must equal the pushed line exactly, colour tags included, because RecordingRoomText::Count
// compares whole strings.
constexpr const char* kResultsHeading = "<c#20a0d0ff>Proofread Session Results:</c>";

class RecordingCountingProject : public ICountingPointProject {
public:
    RecordingCountingProject()
    {
        // The three half-widths differ, so bounds taken from this box can't be confused with
        // another axis or with an ROI. The proofreading test relies on y ending at 2.
        m_transformation.SetBox({glm::vec3(-1.0f, -2.0f, -3.0f), glm::vec3(1.0f, 2.0f, 3.0f)});
    }
    CountProofreader* GetCountProofreader() const override { return &m_proofreader; }
    ROIManager* GetROIManager() const override { return &m_roi; }
    ITransformation* GetTransformation() const override { return &m_transformation; }

    // Mutable because the interface's const getters hand out non-const pointers to these members.
    mutable CountProofreader m_proofreader;
    mutable ROIManager m_roi{nullptr, false};
    mutable UserCoordinateFrameTransformation m_transformation;
};

// The core with one project (current and main) and a multiplayer client
// that records what it is handed.
class RecordingCountingCore : public ICountingPointCore {
public:
    // Tests send voice commands through this same event manager, which is how they reach the
    // manager under test.
    SB::EventManager* GetEventManager() override { return &m_events; }
    ICountingPointProject* GetCurrentCountingProject() override { return &m_project; }
    ICountingPointProject* GetMainCountingProject() override { return &m_project; }
    bool IsActiveState() override { return m_active; }
    void UpdateCountingPoints(const std::vector<ColorPoint>& points) override
    {
        m_calls.emplace_back("UpdateCountingPoints");
        // Keeps a copy, so a test can compare what was handed over with the manager's list
        // afterwards, or clear it to see whether a later step publishes again.
        m_published = points;
    }
    void UpdateCountingPointColorMap(const std::map<int32_t, int32_t>& counts) override
    {
        m_calls.emplace_back("UpdateCountingPointColorMap");
        m_publishedCounts = counts;
    }
    void UpdateCountingPointUniqueID(int32_t id) override
    {
        m_calls.emplace_back("UpdateCountingPointUniqueID");
        m_publishedId = id;
    }
    // Stays false until a test sets m_changed, so frames in the other tests take nothing from
    // m_world.
    bool GetWorldStateHasChanged() override { return m_changed; }
    const StateSync::DynamicState* GetWorldStateBuffer() override { return &m_world; }
    int32_t GetWorldStateCountingPointUniqueID() override { return m_worldId; }

    SB::EventManager m_events;
    RecordingCountingProject m_project;
    bool m_active = false;
    std::vector<std::string> m_calls;
    std::vector<ColorPoint> m_published;
    std::map<int32_t, int32_t> m_publishedCounts;
    int32_t m_publishedId = 0;
    bool m_changed = false;
    StateSync::DynamicState m_world;
    int32_t m_worldId = 0;
};

// Managers are locals of a test body, so they are destroyed before m_core, whose address they were
// given. The database comes from the base fixture and is shared by all managers a test opens.
class CountingPointEditingTest : public LumivoxTest::AnnotationManagerTest<CountingPointManager> {
protected:
    void SetUp() override
    {
        // The base goes first, since the end of this method hands its m_db to the proofreader.
        AnnotationManagerTest::SetUp();
        // These settings are global to the process and some tests change them, so each test starts
        // by putting back the values it counts on.
        ConfigManager::SetBoolVariable("demoMode", false);
        ConfigManager::SetFloatVariable("radiusMultiplier", 2.0f);
        ConfigManager::SetBoolVariable("showAllProofPoints", false);
        ConfigManager::SetBoolVariable("showLastCountResult", true);
        Proofreader().InjectDB(m_db);
    }

    // A project's manager: given the core, then the database.
    std::unique_ptr<CountingPointManager> Opened()
    {
        // Each call builds a fresh manager on the same database and core, so a second call within
        // a test acts as reopening the project. The earlier manager may still be alive then.
        auto manager = std::make_unique<CountingPointManager>();
        manager->InjectCore(&m_core);
        manager->InjectDB(m_db);
        return manager;
    }
    CountProofreader& Proofreader() { return m_core.m_project.m_proofreader; }
    int Count(const std::vector<std::string>& calls, const std::string& name) const
    {
        return static_cast<int>(std::count(calls.begin(), calls.end(), name));
    }
    std::vector<std::pair<std::string, CountingPointRecord>> StoredPoints() const
    {
        // Each pair holds the full database key and the decoded record, with the position in
        // voxels.
        return Family<CountingPointRecord>(Keys::kCountingPoints);
    }
    // The fallback is an id that no test expects, so a missing key can't pass for a real next id
    // such as -1 or 0.
    int32_t StoredNextId() const { return m_db.GetInt(Keys::kCountUniqueId, -99); }
    // A finished session, stored and loaded by the proofreader as a project
    // opening does.
    void StoreSession()
    {
        ProjectIO::ProofSessionRecord session;
        // Any time other than zero will do: SessionDropped() recognises a cleared session by a
        // proofTime of 0.
        session.proofTime = 3.0f;
        PutRecord(Keys::kProofSession, session);
        // Injecting the database again makes the proofreader load the record just written, so that
        // both the key and its own copy exist before a test checks that both go.
        Proofreader().InjectDB(m_db);
    }
    // The stored session and the proofreader's copy are both gone.
    bool SessionDropped() { return !Has(Keys::kProofSession) && Proofreader().GetSession().proofTime == 0.0f; }
    void StorePoint(const glm::vec3& voxels, int32_t color, int32_t id)
    {
        // Writes straight to the database: the position is already in voxels and is not divided as
        // InsertPoint does, and the stored next id is left as it was.
        PutRecord(ProjectIO::CountingPointKey(id), CountingPointRecord{voxels, color, id});
    }
    // The vertices of each commit, in order.
    static std::vector<GlowVertex> Drawn(const GeometryRenderer& renderer)
    {
        std::vector<GlowVertex> drawn;
        // Goes through the index list rather than the vertex array, so the result follows the
        // order in which points are to be drawn.
        for (int32_t index : renderer.GetPointIndices())
            drawn.push_back(renderer.GetVertices()[static_cast<size_t>(index)]);
        return drawn;
    }

    RecordingCountingCore m_core;
};

// Follows one id sequence: the first insert takes -1, two more take 0 and 1, which leaves 2
// stored. After erasing all points the count restarts at 0, not at -1.
TEST_F(CountingPointEditingTest, IdsStartAtMinusOneContinueAfterStoredPointsAndRestartAfterEraseAll)
{
    // Stored before the manager opens, so the first insert has a session to drop.
    StoreSession();
    auto manager = Opened();
    EXPECT_EQ(manager->GetNextUniqueID(), -1);
    manager->InsertPoint(glm::vec3(2.0f, 4.0f, 8.0f), 3);
    // Stored under the id -1, divided by the voxel size (2, 2, 4).
    const auto stored = StoredPoints();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].first, Key("countingPoints::-1"));
    EXPECT_EQ(stored[0].second.position, glm::vec3(1.0f, 2.0f, 2.0f));
    EXPECT_EQ(stored[0].second.color, 3);
    EXPECT_EQ(stored[0].second.uniqueId, -1);
    EXPECT_EQ(StoredNextId(), 0);
    EXPECT_EQ(manager->GetCountMap()[3], 1);
    EXPECT_EQ(manager->GetTotalCount(), 1);
    EXPECT_EQ(manager->GetAreMenusDirty(), std::make_pair(true, true));
    // Published, and the saved session dropped with its key.
    EXPECT_EQ(m_core.m_published, manager->GetCountPointList());
    EXPECT_EQ(m_core.m_publishedCounts, manager->GetCountMap());
    EXPECT_TRUE(SessionDropped());

    manager->InsertPoint(glm::vec3(0.0f), 0);
    manager->InsertPoint(glm::vec3(0.0f), 0);
    EXPECT_EQ(StoredNextId(), 2);
    manager->EraseAllPoints();
    EXPECT_TRUE(StoredPoints().empty());
    EXPECT_EQ(StoredNextId(), 2) << "left alone until the next insert";
    EXPECT_EQ(manager->GetTotalCount(), 0);
    manager->InsertPoint(glm::vec3(0.0f), 1);
    EXPECT_EQ(manager->GetCountPointList().back().uniqueID, 0);
    EXPECT_EQ(StoredNextId(), 1);

    // Stored ids 3, 7 and 5 and no "countUniqueID": the next id is 8.
    m_db.DeletePrefix(Keys::kCountingPoints);
    // The stored next id has to go as well as the records, so that the id must be worked out from
    // the points. The highest id, 7, is neither first nor last in the list, and 7 + 1 gives 8.
    m_db.Delete(Keys::kCountUniqueId);
    for (int32_t id : {3, 7, 5})
        StorePoint(glm::vec3(1.0f), 0, id);
    EXPECT_EQ(Opened()->GetNextUniqueID(), 8);
}

// Accepting an automatic count numbered its points from the next id but did
// not store the next id: after reopening, the next insert took the id of an
// accepted point and overwrote its record.
TEST_F(CountingPointEditingTest, AcceptedPointsKeepTheirRecordsAfterReopening)
{
    auto manager = Opened();
    manager->InsertPoint(glm::vec3(0.0f), 0); // id -1; "countUniqueID" 0
    manager->SetAutoCountColor(2);
    // The bounds are wide enough to leave the points unclamped. Divided by the voxel size (2, 2,
    // 4) they are stored as (1, 1, 1), (2, 2, 2) and (3, 3, 3).
    manager->InsertTempPoints({{2, 2, 4}, {4, 4, 8}, {6, 6, 12}}, {glm::vec3(-100.0f), glm::vec3(100.0f)});
    manager->SetDrawTempPoints(true);
    // True accepts the list: the three points take ids 0, 1 and 2 in the automatic-count colour
    // and 3 becomes the stored next id. False would set the list aside instead.
    manager->ClearTempPoints(true);
    EXPECT_FALSE(manager->GetDrawTempPoints());
    EXPECT_EQ(manager->GetTempPointCount(), 0);
    EXPECT_EQ(manager->GetCountMap()[2], 3);
    EXPECT_EQ(manager->GetTotalCount(), 4);
    EXPECT_EQ(StoredNextId(), 3);

    auto reopened = Opened();
    reopened->InsertPoint(glm::vec3(50.0f), 1);
    const auto stored = StoredPoints();
    // One insert, three accepted points and the insert after reopening, which takes id 3: five
    // separate records.
    ASSERT_EQ(stored.size(), 5u);
    // Indexed by id so that the checks don't depend on the order in which the database returns the
    // records.
    std::map<int32_t, CountingPointRecord> byId;
    for (const auto& entry : stored)
        byId[entry.second.uniqueId] = entry.second;
    EXPECT_EQ(byId[0].position, glm::vec3(1.0f, 1.0f, 1.0f));
    EXPECT_EQ(byId[2].position, glm::vec3(3.0f, 3.0f, 3.0f));
    EXPECT_EQ(byId[2].color, 2);
    EXPECT_EQ(byId[3].color, 1);
}

// An accepted automatic count is published while the list stays below 3,000
// points; from there on the list is left to the next edit that publishes.
TEST_F(CountingPointEditingTest, AcceptedCountsArePublishedOnlyBelowThreeThousandPoints)
{
    auto manager = Opened();
    // Wider than the grid built below, whose x stays under 100 and y under 30, so clamping can't
    // merge or move points.
    const std::pair<glm::vec3, glm::vec3> bounds{glm::vec3(-1.0e4f), glm::vec3(1.0e4f)};
    std::vector<glm::vec3> many;
    for (int i = 0; i < 2999; ++i)
        many.push_back(glm::vec3(float(i % 100), float(i / 100), 1.0f));
    manager->InsertTempPoints(many, bounds);
    manager->ClearTempPoints(true);
    ASSERT_EQ(manager->GetCountPointList().size(), 2999u);
    EXPECT_EQ(m_core.m_published.size(), 2999u) << "2,999 points are published";

    // Emptied so that the list left from the first acceptance isn't mistaken for a second
    // publication.
    m_core.m_published.clear();
    manager->InsertTempPoints({glm::vec3(5.0f)}, bounds);
    manager->ClearTempPoints(true);
    ASSERT_EQ(manager->GetCountPointList().size(), 3000u);
    EXPECT_TRUE(m_core.m_published.empty()) << "the 3,000th point is not published on accepting";
}

// Either demo mode or an active session is enough to stop point writes, so each is tried with the
// other off. Memory and the published list must still follow the edits.
TEST_F(CountingPointEditingTest, BlockedWritesChangeMemoryAndPublishButNotTheDatabase)
{
    struct Case {
        const char* name;
        bool demoMode;
        bool sessionActive;
    };
    const Case cases[] = {{"demo mode", true, false}, {"in a session", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_db.DeletePrefix(Keys::kCountingPoints);
        StorePoint(glm::vec3(1.0f), 4, 10);
        PutRecord(Keys::kCountUniqueId, int32_t(11));
        // Opened while writes are still allowed, so the stored point with id 10 is loaded in the
        // ordinary way before the block is switched on.
        auto manager = Opened();
        ConfigManager::SetBoolVariable("demoMode", c.demoMode);
        m_core.m_active = c.sessionActive;
        const auto before = StoredPoints();

        // Written directly to the database, past the guard, to give the insert below a session key
        // to remove.
        PutRecord(Keys::kProofSession, ProjectIO::ProofSessionRecord());
        manager->InsertPoint(glm::vec3(2.0f), 0);
        EXPECT_FALSE(Has(Keys::kProofSession)) << "the session key goes in any case";
        manager->ErasePoint({glm::vec3(1.0f), 4, 10});
        manager->InsertTempPoints({glm::vec3(4.0f)}, {glm::vec3(-9.0f), glm::vec3(9.0f)});
        manager->ClearTempPoints(true);
        // One loaded point, one inserted, one erased and one accepted: 1 + 1 - 1 + 1 = 2.
        EXPECT_EQ(manager->GetTotalCount(), 2);
        EXPECT_EQ(manager->GetCountMap()[4], 0);
        EXPECT_EQ(m_core.m_published.size(), 2u);
        EXPECT_EQ(StoredPoints().size(), before.size());
        // Two points were added in memory, yet the stored next id stays where it was, in step with
        // the untouched records.
        EXPECT_EQ(StoredNextId(), 11);
        manager->EraseAllPoints();
        // Erasing everything obeys the same guard: the record with id 10 is still there.
        EXPECT_EQ(StoredPoints().size(), 1u);

        // Both switches go back off here, so the next case opens its manager unblocked.
        ConfigManager::SetBoolVariable("demoMode", false);
        m_core.m_active = false;
    }
}

// The colour is checked before anything else happens. A colour outside 0 to 8 leaves the points,
// the session, the menus and the core untouched, while a valid colour goes through all the
// follow-up steps even if no point has the id.
TEST_F(CountingPointEditingTest, ErasePointIgnoresColoursOutsideTheTableAndPublishesEvenWhenNothingMatched)
{
    StorePoint(glm::vec3(1.0f), 5, 2);
    StoreSession();
    auto manager = Opened();
    // Drops whatever opening the project may have recorded, so the counts below come from erasing
    // alone.
    m_core.m_calls.clear();
    // -1 and 9 lie just outside the accepted range and 1000 far beyond it. The id 2 does exist, so
    // it is the colour that stops the erase.
    for (int32_t color : {-1, 9, 1000}) {
        manager->ErasePoint({glm::vec3(1.0f), color, 2});
        EXPECT_EQ(manager->GetTotalCount(), 1) << color;
    }
    EXPECT_TRUE(m_core.m_calls.empty());
    EXPECT_FALSE(SessionDropped());
    EXPECT_EQ(manager->GetAreMenusDirty(), std::make_pair(false, false));

    manager->ErasePoint({glm::vec3(0.0f), 5, 99}); // no such id
    EXPECT_EQ(manager->GetTotalCount(), 1);
    EXPECT_EQ(Count(m_core.m_calls, "UpdateCountingPoints"), 1);
    EXPECT_TRUE(SessionDropped());
    EXPECT_EQ(manager->GetAreMenusDirty(), std::make_pair(true, true));

    // The stored point has colour 5 and another position, so the id alone decides which point
    // goes.
    manager->ErasePoint({glm::vec3(0.0f), 8, 2}); // colour 8 is in range
    EXPECT_EQ(manager->GetTotalCount(), 0);
    EXPECT_TRUE(StoredPoints().empty());
    EXPECT_EQ(manager->GetCountMap()[8], -1) << "lowered under the colour given";
}

TEST_F(CountingPointEditingTest, NearestPointQueries)
{
    auto manager = Opened();
    // An empty list is answered with colour 9, which has the name "Error". The id -1 doesn't mark
    // an empty answer by itself, since the first point of a new project has it too.
    const ColorPoint none = manager->GetNearestPoint(glm::vec3(5.0f));
    EXPECT_EQ(none, (ColorPoint{glm::vec3(0.0f), 9, -1}));
    EXPECT_STREQ(CountingPointManager::GetColorNameByID(none.color), "Error");
    // -2 means a temporary point or nothing found at all, so a caller can't take it as proof that
    // a temporary point exists.
    EXPECT_EQ(manager->GetNearestProofPoint(glm::vec3(5.0f)), std::make_pair(-2, glm::vec3(0.0f)));

    manager->InsertPoint(glm::vec3(10.0f, 0.0f, 0.0f), 1); // id -1
    manager->InsertPoint(glm::vec3(0.0f, 3.0f, 0.0f), 2);  // id 0
    manager->InsertPoint(glm::vec3(0.0f, -3.0f, 0.0f), 4); // id 1, as near as id 0
    // The distances from the origin are 10, 3 and 3, and the earlier of the two equal points is
    // kept.
    EXPECT_EQ(manager->GetNearestPoint(glm::vec3(0.0f)).uniqueID, 0) << "the first of equals";
    EXPECT_EQ(manager->GetNearestPoint(glm::vec3(9.0f, 0.0f, 0.0f)).color, 1);

    // A temporary point as near as a counting point wins with the id -2.
    manager->AddTempPoint(glm::vec3(3.0f, 0.0f, 0.0f));
    EXPECT_EQ(manager->GetNearestProofPoint(glm::vec3(0.0f)), std::make_pair(-2, glm::vec3(3.0f, 0.0f, 0.0f)));
    // The counting point is 0.5 away and the temporary one about 3.9, so the preference for
    // temporary points applies to ties, not in general.
    EXPECT_EQ(manager->GetNearestProofPoint(glm::vec3(0.0f, 2.5f, 0.0f)), std::make_pair(0, glm::vec3(0, 3, 0)));
}

TEST_F(CountingPointEditingTest, TemporaryListsAreClampedSetAsideBroughtBackAndProofread)
{
    auto manager = Opened();
    // Each axis is clamped to the bounds by itself, so (-1, 5, 12) in a box from 0 to 10 becomes
    // (0, 5, 10). The point is moved, not dropped.
    manager->InsertTempPoints({{-1.0f, 5.0f, 12.0f}, {3.0f, 3.0f, 3.0f}}, {glm::vec3(0.0f), glm::vec3(10.0f)});
    EXPECT_EQ(manager->GetTempPoints(), (std::vector<glm::vec3>{{0, 5, 10}, {3, 3, 3}}));
    EXPECT_TRUE(StoredPoints().empty());

    manager->ClearTempPoints(false);
    EXPECT_EQ(manager->GetTempPointCount(), 0);
    EXPECT_EQ(manager->GetLastTempPoints().size(), 2u);
    // Unlike counting points, the set-aside list is stored without dividing by the voxel size.
    EXPECT_EQ(m_db.GetVec3List(Key(Keys::kLastTempPoints), {}), (std::vector<glm::vec3>{{0, 5, 10}, {3, 3, 3}}));
    EXPECT_EQ(Opened()->GetLastTempPoints().size(), 2u) << "kept with the project";
    // False brings the set-aside list back as the current one and removes both the copy in memory
    // and the stored key.
    manager->ChooseTempPointsList(false);
    EXPECT_EQ(manager->GetTempPoints(), (std::vector<glm::vec3>{{0, 5, 10}, {3, 3, 3}}));
    EXPECT_TRUE(manager->GetLastTempPoints().empty());
    EXPECT_FALSE(Has(Keys::kLastTempPoints));

    // Proofreading edits: a position on a temporary point removes only it,
    // whatever id is given; another position counts a deletion even when no
    // point has the id.
    manager->InsertPoint(glm::vec3(7.0f), 6); // id -1
    manager->EraseProofPoint(glm::vec3(3.0f), -1);
    EXPECT_EQ(manager->GetTempPointCount(), 1);
    EXPECT_EQ(manager->GetTotalCount(), 1);
    // Removing a temporary point takes back an addition and is not a deletion, so the number can
    // fall below zero.
    EXPECT_EQ(Proofreader().GetAdditions(), -1);
    manager->EraseProofPoint(glm::vec3(1.0f), 42);
    EXPECT_EQ(Proofreader().GetDeletions(), 1);
    EXPECT_EQ(manager->GetTotalCount(), 1);
    // No temporary point lies at (1, 1, 1), so the id decides, and the counting point at (7, 7, 7)
    // goes together with its record.
    manager->EraseProofPoint(glm::vec3(1.0f), -1);
    EXPECT_EQ(Proofreader().GetDeletions(), 2);
    EXPECT_EQ(manager->GetTotalCount(), 0);
    EXPECT_EQ(manager->GetCountMap()[6], 0);
    EXPECT_TRUE(StoredPoints().empty());

    manager->AddTempPoint(glm::vec3(1.0f));
    // The new temporary point counts as one addition: -1 + 1 = 0.
    EXPECT_EQ(Proofreader().GetAdditions(), 0);
    manager->MoveProofPoint(glm::vec3(1.0f), glm::vec3(2.0f));
    manager->MoveProofPoint(glm::vec3(8.0f), glm::vec3(9.0f)); // appended anyway
    EXPECT_EQ(manager->GetTempPoints(), (std::vector<glm::vec3>{{0, 5, 10}, {2, 2, 2}, {9, 9, 9}}));
}

TEST_F(CountingPointEditingTest, TheSetAsideListIsDrawnOnlyWhenThereIsOneAndTheSettingAllows)
{
    struct Case {
        bool asked;
        bool haveList;
        bool setting;
        bool drawn;
    };
    // The first case meets all three conditions, and each of the others fails exactly one of them.
    const Case cases[] = {
        {true, true, true, true}, {true, false, true, false}, {true, true, false, false}, {false, true, true, false}};
    for (const Case& c : cases) {
        auto manager = Opened();
        if (c.haveList) {
            manager->InsertTempPoints({glm::vec3(1.0f)}, {glm::vec3(-5.0f), glm::vec3(5.0f)});
            manager->ClearTempPoints(false);
        }
        ConfigManager::SetBoolVariable("showLastCountResult", c.setting);
        manager->SetDrawLastTempPoints(c.asked);
        EXPECT_EQ(manager->GetDrawLastTempPoints(), c.drawn) << c.asked << c.haveList << c.setting;
        // True discards the set-aside list. Because that list is kept in the database, it would
        // otherwise be loaded by the next case's manager and spoil the case that must have none.
        manager->ChooseTempPointsList(true);
    }
}

TEST_F(CountingPointEditingTest, ColourVoiceCommandsToggleVisibility)
{
    auto manager = Opened();
    struct Case {
        VoiceCmd::VoiceCommandEvent event;
        bool redVisible;
    };
    // The cases share one manager, so their order matters: the first four must leave red visible,
    // the fifth hides it and the sixth shows it again.
    const Case cases[] = {
        {{4, {"red"}}, true},          // one word: nothing
        {{2, {"red", "red"}}, true},   // another command
        {{4, {"red", "pink"}}, true},  // not a colour word
        {{4, {"red", "Red"}}, true},   // words are lower case
        {{4, {"red", "red"}}, false},
        {{4, {"red", "red"}}, true},
    };
    for (const Case& c : cases) {
        m_core.m_events.Send(c.event, 255);
        EXPECT_EQ(manager->GetColorVisible(0), c.redVisible) << c.event.m_commandType << " " << c.event.m_words.back();
    }
    // One toggle leaves this colour visible, where red's first toggle hid it, because a colour
    // without a visibility entry starts out hidden.
    m_core.m_events.Send(VoiceCmd::VoiceCommandEvent{4, {"eraser", "eraser"}}, 255);
    EXPECT_TRUE(manager->GetColorVisible(7)) << "a colour never mentioned was hidden";
    // Switching visibility changes no counts, so the menus are not marked for a rebuild.
    EXPECT_EQ(manager->GetAreMenusDirty(), std::make_pair(false, false));
}

TEST_F(CountingPointEditingTest, UpdateDrawsEachListAsOneBatchOfGlowPoints)
{
    auto manager = Opened();
    manager->InsertPoint(glm::vec3(1.0f), 0);
    manager->InsertPoint(glm::vec3(2.0f), 5);  // hidden below
    manager->InsertPoint(glm::vec3(2.5f), 12); // a colour without an entry is not visible
    manager->InsertPoint(glm::vec3(3.0f), 3);
    m_core.m_events.Send(VoiceCmd::VoiceCommandEvent{4, {"blue", "blue"}}, 255);
    manager->InsertTempPoints({glm::vec3(4.0f)}, {glm::vec3(-9.0f), glm::vec3(9.0f)});
    manager->SetDrawTempPoints(true);

    // Widens the four channels to integers, so they compare and print as numbers.
    auto colour = [](const GlowVertex& v) { return glm::ivec4(v.r, v.g, v.b, v.a); };
    GeometryRenderer renderer(0);
    manager->Update(0.016f, &renderer, nullptr, &m_core.m_project);
    const auto drawn = Drawn(renderer);
    // Two of the four counting points are visible, colours 0 and 3, and the temporary point
    // follows them.
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[0].size, 2.0f * 0.005f) << "radiusMultiplier times the default radius";
    EXPECT_EQ(colour(drawn[0]), glm::ivec4(240, 0, 15, 255));
    EXPECT_EQ(colour(drawn[1]), glm::ivec4(0, 240, 15, 255));
    EXPECT_EQ(drawn[1].x, 3.0f);
    EXPECT_EQ(colour(drawn[2]), glm::ivec4(255, 0, 255, 255)) << "temporary points are magenta";
    EXPECT_EQ(renderer.GetCommitCursor(), 3);
    EXPECT_FALSE(manager->GetColorVisible(12));

    // While the ROI is shown, points outside it are left out (unless asked
    // for); the set-aside list is drawn in cyan with no region test.
    ROIManager& roi = m_core.m_project.m_roi;
    // The corners are given high first and span 0 to 2.5, so the point at 1 is inside and the one
    // at 3 outside.
    roi.SetRoiBB(glm::vec3(2.5f), glm::vec3(0.0f), false);
    roi.SetShowRoi(true);
    manager->ClearTempPoints(false);
    manager->SetDrawLastTempPoints(true);
    // The renderer is emptied between frames so that Drawn() returns just the points of the next
    // one.
    renderer.Clear(false);
    manager->Update(0.016f, &renderer, nullptr, &m_core.m_project);
    const auto cropped = Drawn(renderer);
    // The red point at 1 passes the region test. The cyan point at 4 is drawn although it lies
    // outside the ROI.
    ASSERT_EQ(cropped.size(), 2u);
    EXPECT_EQ(cropped[0].x, 1.0f);
    EXPECT_EQ(colour(cropped[1]), glm::ivec4(0, 255, 255, 255));
    EXPECT_EQ(cropped[1].x, 4.0f);
    manager->SetShowOutsideROI(true);
    renderer.Clear(false);
    manager->Update(0.016f, &renderer, nullptr, &m_core.m_project);
    EXPECT_EQ(Drawn(renderer).size(), 3u);

    // Hiding the count hides the set-aside list too, although its own switch is still on.
    manager->SetShowCount(false);
    renderer.Clear(false);
    manager->Update(0.016f, &renderer, nullptr, &m_core.m_project);
    EXPECT_TRUE(renderer.GetVertices().empty());
}

TEST_F(CountingPointEditingTest, ProofreadingBoundsTheSessionFadesOutsidePointsAndStoresItsRecord)
{
    auto manager = Opened();
    manager->InsertPoint(glm::vec3(0.5f), 0);  // inside the data box
    manager->InsertPoint(glm::vec3(0.0f, 2.5f, 0.0f), 0); // beyond y = 2
    manager->InsertPoint(glm::vec3(-0.5f), 3);
    m_core.m_events.Send(VoiceCmd::VoiceCommandEvent{4, {"green", "green"}}, 255);

    // Without a drawn ROI the bounds are the data box; hidden colours and
    // points beyond the bounds are left out.
    manager->SetupProofreading();
    EXPECT_EQ(Proofreader().GetBounds(), std::make_pair(glm::vec3(-1, -2, -3), glm::vec3(1, 2, 3)));
    // Of the three points, one lies beyond y = 2 and one has the hidden green colour, which leaves
    // the red point at 0.5.
    EXPECT_EQ(Proofreader().GetOriginalCount(), 1);
    EXPECT_EQ(Proofreader().GetRegionCounts(), (std::map<int32_t, int32_t>{{0, 1}}));
    ROIManager& roi = m_core.m_project.m_roi;
    roi.SetRoiBB(glm::vec3(-1.0f), glm::vec3(0.0f), false);
    // The box alone is not used as bounds: the ROI must also be marked as drawn, and then it
    // replaces the data box.
    roi.SetIsRoiDrawn(true);
    manager->SetupProofreading();
    EXPECT_EQ(Proofreader().GetBounds(), std::make_pair(glm::vec3(-1.0f), glm::vec3(0.0f)));
    // The ROI runs from -1 to 0. Both red points are outside it, and the point at -0.5 is inside
    // but hidden.
    EXPECT_EQ(Proofreader().GetOriginalCount(), 0);

    // The session's one region is the unit box.
    Proofreader().SetBounds(glm::vec3(0.0f), glm::vec3(1.0f));
    // Regions are built from the current bounds, so SetBounds has to come first.
    Proofreader().BuildRegions({});
    manager->StartProofreading();
    EXPECT_EQ(manager->GetState(), 1);
    EXPECT_TRUE(manager->GetDrawTempPoints());
    EXPECT_EQ(Proofreader().GetRegionBox(), std::make_pair(glm::vec3(0.0f), glm::vec3(1.0f)));
    // One temporary point inside the region and one far outside, to match the pair of visible
    // counting points.
    manager->AddTempPoint(glm::vec3(0.25f));
    manager->AddTempPoint(glm::vec3(5.0f));
    manager->SetAutoCountColor(1);
    GeometryRenderer renderer(0);
    RecordingRoomText room;
    // With the setting off, points outside the region are left out. With it on, they are drawn
    // with alpha 25 instead of 255. The green point appears in neither case.
    for (bool showAll : {false, true}) {
        ConfigManager::SetBoolVariable("showAllProofPoints", showAll);
        renderer.Clear(false);
        manager->Update(0.016f, &renderer, &room, &m_core.m_project);
        std::vector<int> alphas;
        for (const GlowVertex& v : Drawn(renderer))
            alphas.push_back(v.a);
        // Counting points (0.5 inside, (0, 2.5, 0) outside), then the
        // temporary ones in the automatic-count colour.
        EXPECT_EQ(alphas, showAll ? (std::vector<int>{255, 25, 255, 25}) : (std::vector<int>{255, 255})) << showAll;
    }
    EXPECT_TRUE(room.m_lines.empty()) << "no results while proofreading";

    // The project's frames time the region.
    Proofreader().Update(12.5f, nullptr, nullptr, nullptr);
    // Cleared so that the check further down shows that stopping sets both flags.
    manager->SetAreMenusDirty({false, false});
    manager->StopProofreading();
    EXPECT_EQ(manager->GetState(), 0);
    EXPECT_EQ(manager->GetTempPointCount(), 0);
    // Both temporary points are accepted in colour 1, including the one outside the region.
    EXPECT_EQ(manager->GetCountMap()[1], 2) << "the additions became counting points";
    EXPECT_FALSE(Proofreader().HasRegions()) << "finished";
    EXPECT_EQ(Proofreader().GetSession().additions, 2);
    EXPECT_EQ(m_db.GetProofSession(Key(Keys::kProofSession), {}).proofTime, 12.5f);
    EXPECT_EQ(manager->GetAreMenusDirty(), std::make_pair(true, true));
    EXPECT_TRUE(roi.GetShowRoi()) << "the drawn ROI is shown again";

    // The results stay up for 30 seconds, with or without the points shown.
    manager->SetShowCount(false);
    // The elapsed time reaches 20, 29, 31 and 32 seconds, so the heading is written in the first
    // two frames and not in the last two.
    for (float dt : {20.0f, 9.0f, 2.0f, 1.0f})
        manager->Update(dt, &renderer, &room, &m_core.m_project);
    EXPECT_EQ(room.Count(kResultsHeading), 2);
    // Asking for the last output shows the results again after the 30 seconds have run out.
    manager->SetShowLastProofOutput(true);
    manager->Update(1.0f, &renderer, &room, &m_core.m_project);
    EXPECT_EQ(room.Count(kResultsHeading), 3);
}

TEST_F(CountingPointEditingTest, SessionStateReplacesTheListAndSettlesTheNextId)
{
    auto manager = Opened();
    manager->InsertPoint(glm::vec3(1.0f), 0); // local next id 0
    const std::vector<ColorPoint> shared{{glm::vec3(4.0f), 2, 7}, {glm::vec3(5.0f), 2, 8}};
    m_core.m_world.SetSlot(StateSync::DynamicState::CountingPoints, shared);
    // Colour 20 has no entry in the local map, which shows whether unknown colours are taken over.
    m_core.m_world.SetSlot(StateSync::DynamicState::CountingPointColorMap,
                           std::map<int32_t, int32_t>{{2, 2}, {20, 1}});
    m_core.m_worldId = 9;
    GeometryRenderer renderer(0);

    manager->Update(0.016f, &renderer, nullptr, &m_core.m_project);
    EXPECT_EQ(manager->GetTotalCount(), 1) << "nothing taken while the state is unchanged";

    m_core.m_changed = true;
    manager->Update(0.016f, &renderer, nullptr, &m_core.m_project);
    EXPECT_EQ(manager->GetCountPointList(), shared);
    EXPECT_EQ(manager->GetTotalCount(), 2);
    // The counts are merged while the point list is replaced. Colour 0 keeps its local 1 because
    // the shared map doesn't mention it, colour 2 takes the shared 2, and 20 is added.
    const std::map<int32_t, int32_t> merged{{0, 1}, {1, 0}, {2, 2}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {20, 1}};
    EXPECT_EQ(manager->GetCountMap(), merged);
    // The larger id wins: the session's 9 replaces the local 0, and nothing has to be sent back.
    EXPECT_EQ(manager->GetNextUniqueID(), 9);
    EXPECT_EQ(Count(m_core.m_calls, "UpdateCountingPointUniqueID"), 0);

    // Now the local id, 9, is the larger one, so it is kept and published to the session.
    m_core.m_worldId = 4;
    manager->Update(0.016f, &renderer, nullptr, &m_core.m_project);
    EXPECT_EQ(m_core.m_publishedId, 9) << "a smaller session id is raised to ours";

    // Slots whose counts their bytes do not hold are refused, not read.
    LumivoxTest::LogCapture log;
    m_core.m_world.SetSlotBytes(StateSync::DynamicState::CountingPoints,
                                std::string("\xff\xff\xff\x7f", 4) + std::string(20, '\0'));
    // The length is given because the literal contains zero bytes, and a std::string built from it
    // without one would end at the first.
    m_core.m_world.SetSlotBytes(StateSync::DynamicState::CountingPointColorMap, std::string("\x02\0\0\0", 4));
    manager->Update(0.016f, &renderer, nullptr, &m_core.m_project);
    // A refused slot leaves the last good list and counts in place instead of emptying them.
    EXPECT_EQ(manager->GetCountPointList(), shared);
    EXPECT_EQ(manager->GetCountMap(), merged);
    EXPECT_TRUE(log.Contains("W: ")) << log.Text();
}

TEST_F(CountingPointEditingTest, KernelSizeIsKeptInProjectUnits)
{
    // Declared before the environment guard, so the directory outlives the variable that points to
    // it.
    LumivoxTest::TempDir home;
    LumivoxTest::ScopedEnv homeRoot("LUMIVOX_HOME_ROOT", home.Path().string());
    auto manager = Opened();
    // A size of 3 is stored as 3 times the square root of 8, about 8.49, and GetKernelSize divides
    // by the same diagonal to give 3 again.
    manager->SetKernelSize(3);
    // The voxel's x-y diagonal is |(2, 2)|.
    EXPECT_NEAR(ConfigManager::GetFloatVariable("autoCountKernel"), 3.0f * std::sqrt(8.0f), 1e-5f);
    EXPECT_NEAR(manager->GetKernelSize(), 3.0f, 1e-5f);
}

} // namespace
