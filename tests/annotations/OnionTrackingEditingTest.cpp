/*
 * Tests a manager of numbered point series that run over time frames: editing, storing, publishing
 * to a shared session and drawing them. One recording host plays both core and project, so a test
 * sets the frame or the world state, makes an edit or calls Update, and reads back what was
 * published. An edit reaches the database in voxel units and the core in model space, along with a
 * hash of the published bytes. Update also takes over series from the session and turns a held
 * handle into a point of the current frame. Edits name their series by its handle, a shared
 * object.
 */
#include "annotations/AnnotationColors.h"
#include "annotations/OnionTrackingManager.h"

#include "AnnotationsTestSupport.h"

#include "render/GeometryRenderer.h"

#include "foundation/ConfigManager.h"
#include "foundation/Sha256.h"
#include "statesync/DynamicState.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cctype>
#include <memory>

namespace {

using LumivoxTest::ExpectNear;
using ProjectIO::OnionSeriesRecord;
namespace Keys = ProjectIO::Keys;

// The core and the project as the manager sees them: what it publishes is
// recorded, the world state and the current frame are set by the test.
class RecordingOnionHost : public IOnionTrackingCore, public IOnionTrackingProject {
public:
    // True means a running multiplayer session. Edits are then still published but no longer
    // written to the database.
    bool IsActiveState() override { return m_active; }
    void UpdateMultiTrackingHash(const std::string& hash) override
    {
        // Calls are recorded by name in the order they arrive, so a test can check how often the
        // manager published and which call came last.
        m_calls.emplace_back("UpdateMultiTrackingHash");
        m_publishedHash = hash;
    }
    void UpdateMultiTrackingSeries(const OnionSeriesMap& series) override
    {
        m_calls.emplace_back("UpdateMultiTrackingSeries");
        // Encoding at once freezes the content at the time of the call. Later edits of the
        // manager's own map cannot change what the test compares.
        m_publishedBytes = Annotations::EncodeOnionSeriesMap(series);
    }
    // As long as this is false, Update leaves the session's series alone, whatever the world hash
    // and buffer hold.
    bool GetWorldStateHasChanged() override { return m_changed; }
    std::string GetWorldStateMultiTrackingHash() override { return m_worldHash; }
    // Points at a member of the host, so it stays valid for the whole test, and a test changes the
    // world state by writing into m_world.
    const StateSync::DynamicState* GetWorldStateBuffer() override { return &m_world; }

    bool HasFrames() override { return m_hasFrames; }
    int32_t GetCurrentFrameId() override { return m_frame; }
    glm::mat4 GetInverseModelMatrix() override { return m_inverseModel; }

    bool m_active = false;
    bool m_changed = false;
    bool m_hasFrames = true;
    int32_t m_frame = 0;
    // With the identity here, the position a test gives to a handle is already its position in
    // model space.
    glm::mat4 m_inverseModel{1.0f};
    std::string m_worldHash;
    StateSync::DynamicState m_world;
    std::vector<std::string> m_calls;
    std::string m_publishedHash;
    std::string m_publishedBytes;
};

class OnionTrackingEditingTest : public LumivoxTest::AnnotationManagerTest<OnionTrackingManager> {
protected:
    void SetUp() override
    {
        AnnotationManagerTest::SetUp();
        ConfigManager::SetBoolVariable("demoMode", false);
        ConfigManager::SetFloatVariable("radiusMultiplier", 2.0f);
        ConfigManager::SetBoolVariable("showOnionSeriesNumbers", false);
        // Trails add lines of their own. They stay off unless a test turns them on, so that others
        // can expect exactly two line vertices or none.
        ConfigManager::SetBoolVariable("showOnionTrails", false);
    }
    void TearDown() override
    {
        // The configuration outlives the fixture, so each variable changed in SetUp or in a test
        // body has to be reset here.
        ConfigManager::ResetVariable("demoMode");
        ConfigManager::ResetVariable("radiusMultiplier");
        ConfigManager::ResetVariable("showOnionSeriesNumbers");
        ConfigManager::ResetVariable("showOnionTrails");
        AnnotationManagerTest::TearDown();
    }

    // A project's manager: given the core, then the database.
    std::unique_ptr<OnionTrackingManager> Opened()
    {
        // All managers of one test share m_db, so a new one loads what an earlier one stored.
        // Tests that open one per case clear the series first, or have writes blocked.
        auto manager = std::make_unique<OnionTrackingManager>();
        manager->InjectCore(&m_host);
        manager->InjectDB(m_db);
        return manager;
    }
    std::vector<std::pair<std::string, OnionSeriesRecord>> Stored() const
    {
        return Family<OnionSeriesRecord>(Keys::kOnionSeries);
    }
    // Returns a reference into the series, which is valid only as long as that series exists.
    // Callers that need the handle after a deletion or a reload copy the pointer. An unknown
    // number makes at() throw.
    static const InteractivePointPtr& Handle(const OnionTrackingManager& manager, int32_t number)
    {
        return manager.GetSeries().at(number).m_grabHandle;
    }
    static bool InScene(const OnionTrackingManager& manager, const InteractivePointPtr& handle)
    {
        // Compares pointers, not positions, so a new handle in the same place does not count as
        // the old one.
        const auto& objects = manager.GetObjectScene()->GetObjects();
        return std::find(objects.begin(), objects.end(), handle) != objects.end();
    }
    // Points and lines share one vertex array and differ only in the index list that names them.
    // Going through the list picks out one kind, in the order it was drawn.
    static std::vector<GlowVertex> Drawn(const GeometryRenderer& renderer, const std::vector<int32_t>& indices)
    {
        std::vector<GlowVertex> drawn;
        for (int32_t index : indices)
            drawn.push_back(renderer.GetVertices()[static_cast<size_t>(index)]);
        return drawn;
    }
    static glm::ivec4 Color(const GlowVertex& v) { return glm::ivec4(v.r, v.g, v.b, v.a); }
    static glm::vec3 Position(const GlowVertex& v) { return glm::vec3(v.x, v.y, v.z); }

    RecordingOnionHost m_host;
};

TEST(OnionColorTableTest, EveryIdHasTheNameAndValueOfTheTable)
{
    struct Row {
        int32_t id;
        const char* name;
        glm::ivec3 value; // (0, 0, 0) for the ids without one
        bool hasValue;
    };
    const Row rows[] = {
        {0, "Red", {240, 0, 15}, true},   {1, "Orange", {255, 127, 0}, true}, {2, "Yellow", {255, 240, 15}, true},
        {3, "Green", {0, 240, 15}, true}, {4, "Cyan", {0, 255, 255}, true},   {5, "Blue", {0, 0, 255}, true},
        {6, "Violet", {139, 0, 139}, true}, {7, "Eraser", {0, 0, 0}, false}, {8, "Unknown", {0, 0, 0}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(GetOnionColorName(row.id), row.name);
        EXPECT_EQ(GetOnionColorByName(row.name), row.id);
        EXPECT_EQ(GetOnionColorValue(row.id), row.value);
        // Ids 7 and 8 both read as black, so their value cannot lead back to one id. Names work
        // both ways for all nine ids, values only for 0 to 6.
        if (row.hasValue) {
            EXPECT_EQ(GetOnionColorByValue(row.value), row.id);
        }
    }
    // Black is no colour of the table, though the colourless ids read as it.
    EXPECT_EQ(GetOnionColorByValue(glm::ivec3(0)), 8);
}

TEST_F(OnionTrackingEditingTest, NewSeriesAreNumberedAboveTheHighestLeft)
{
    struct Case {
        const char* name;
        int deleted; // 0: none
        int32_t expected;
    };
    // A new number is the highest one left plus 1. After deleting 1 from {1, 2} that gives 3 and
    // the gap stays open; after deleting 2 it gives 2 again.
    const Case cases[] = {{"first in an empty project", 0, 1}, {"after deleting 1 of {1, 2}", 1, 3},
                          {"after deleting 2 of {1, 2}", 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The series stored by the previous case would otherwise be loaded by the next manager and
        // shift the expected numbers.
        m_db.DeletePrefix(Keys::kOnionSeries);
        auto manager = Opened();
        if (c.deleted) {
            manager->CreatePointSeries(0, {1, 1, 1}, {240, 0, 15});
            manager->CreatePointSeries(0, {2, 2, 2}, {0, 0, 255});
            manager->DeleteSeries(Handle(*manager, c.deleted));
        }
        manager->CreatePointSeries(4, {2, 4, 8}, {0, 255, 255});
        ASSERT_EQ(manager->GetSeries().count(c.expected), 1u);
        const auto& series = manager->GetSeries().at(c.expected);
        EXPECT_EQ(series.m_color, glm::ivec3(0, 255, 255));
        EXPECT_FALSE(series.m_isGrabHandleDirty);
        ASSERT_TRUE(series.m_grabHandle);
        // No Update has run yet, so the handle still has radius 0. A series created here has a
        // clean handle, whereas one read by InjectDB starts with its handle marked dirty.
        EXPECT_EQ(series.m_grabHandle->GetRadius(), 0.0f);
        ExpectNear(series.m_grabHandle->GetPosition(), glm::vec3(2, 4, 8));
        EXPECT_TRUE(InScene(*manager, series.m_grabHandle));
        // Stored in voxel units under its number.
        const auto record = m_db.GetRecord(Key(ProjectIO::OnionSeriesKey(c.expected)), OnionSeriesRecord{});
        ASSERT_EQ(record.positions.count(4), 1u);
        // The voxel size in these tests is (2, 2, 4), so the model position (2, 4, 8) is stored as
        // (2/2, 4/2, 8/4) = (1, 2, 2).
        ExpectNear(record.positions.at(4), glm::vec3(1, 2, 2));
    }
}

TEST_F(OnionTrackingEditingTest, RemovingTheOnlyPointDeletesTheSeriesAndItsKey)
{
    auto manager = Opened();
    manager->CreatePointSeries(3, {2, 2, 4}, {240, 0, 15});
    manager->CreatePointSeries(1, {0, 0, 0}, {0, 0, 255});
    // A copy of the shared pointer, not the reference that Handle returns: the series is erased
    // below while the handle is still examined.
    const InteractivePointPtr handle = Handle(*manager, 1);

    // A frame the series has no point at changes nothing.
    m_host.m_calls.clear();
    // Series 1 has its point at frame 3. Frame 2 has none, and the removal must not fall back to
    // the nearest frame as drawing does. Nothing changes, so nothing is published.
    manager->RemovePointFromSeries(2, handle);
    EXPECT_TRUE(m_host.m_calls.empty());
    // Neither does a handle no series has.
    manager->DeleteSeries(std::make_shared<InteractivePoint>());
    EXPECT_EQ(manager->GetSeries().size(), 2u);

    manager->RemovePointFromSeries(3, handle);
    EXPECT_EQ(manager->GetSeries().count(1), 0u);
    EXPECT_FALSE(Has(ProjectIO::OnionSeriesKey(1)));
    EXPECT_TRUE(Has(ProjectIO::OnionSeriesKey(2)));
    // Deleting a series switches its handle off but leaves it in the scene. Loading again or
    // taking over the session's series does remove the old handles.
    EXPECT_FALSE(handle->m_enabled);
    EXPECT_TRUE(InScene(*manager, handle));
    // The deletion was published.
    EXPECT_EQ(m_host.m_calls.back(), "UpdateMultiTrackingSeries");
    EXPECT_EQ(m_host.m_publishedBytes, Annotations::EncodeOnionSeriesMap(manager->GetSeries()));
}

TEST_F(OnionTrackingEditingTest, EditsAreStoredAndPublished)
{
    auto manager = Opened();
    manager->CreatePointSeries(0, {2, 2, 4}, {240, 0, 15});
    const InteractivePointPtr handle = Handle(*manager, 1);
    // A held handle adds the current frame's point and stores it.
    handle->m_activated = true;
    // Update reads the position from the held handle and files it under the current frame, here 2,
    // which had no point before.
    handle->SetTransform({4, 6, 8}, glm::mat4(1.0f));
    m_host.m_frame = 2;
    GeometryRenderer renderer(0);
    manager->Update(&m_host, &renderer, nullptr);
    handle->m_activated = false;
    // An edit publishes the complete map, not just the change. The bytes of this last call
    // therefore also contain the point that was dragged before it.
    manager->ChangeSeriesColor({0, 240, 15}, handle);

    const auto stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(glm::ivec3(stored[0].second.color[0], stored[0].second.color[1], stored[0].second.color[2]),
              glm::ivec3(0, 240, 15));
    // The dragged point (4, 6, 8) divided by the voxel size (2, 2, 4) gives (2, 3, 2). Decoding
    // the published bytes further down gives (4, 6, 8) again, so the two sides must not be mixed
    // up.
    ExpectNear(stored[0].second.positions.at(2), glm::vec3(2, 3, 2));
    // The session gets model space, and the hash of exactly those bytes.
    OnionSeriesMap published;
    ASSERT_TRUE(Annotations::DecodeOnionSeriesMap(m_host.m_publishedBytes, "test", published));
    ExpectNear(published.at(1).m_framePositions.at(2), glm::vec3(4, 6, 8));
    EXPECT_EQ(m_host.m_publishedHash,
              sha256(reinterpret_cast<const uint8_t*>(m_host.m_publishedBytes.data()), m_host.m_publishedBytes.size()));
    EXPECT_EQ(m_host.m_publishedHash, manager->GetHash());
    // A SHA-256 value has 32 bytes, written as two hexadecimal digits each. The check below allows
    // lower case only.
    ASSERT_EQ(m_host.m_publishedHash.size(), 64u);
    EXPECT_TRUE(std::all_of(m_host.m_publishedHash.begin(), m_host.m_publishedHash.end(),
                            [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)) || (ch >= 'a' && ch <= 'f'); }));
}

TEST_F(OnionTrackingEditingTest, BlockedWritesLeaveTheDatabaseButStillPublish)
{
    struct Case {
        const char* name;
        bool demoMode;
        bool inSession;
    };
    const Case cases[] = {{"demo mode", true, false}, {"multiplayer session", false, true}};
    PutRecord(ProjectIO::OnionSeriesKey(1), OnionSeriesRecord{{240, 0, 15}, {{0, {1, 1, 1}}}});
    const auto before = Snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto manager = Opened();
        // Switched on after opening, so the manager has already loaded series 1 and the block
        // affects nothing but the edits that follow.
        ConfigManager::SetBoolVariable("demoMode", c.demoMode);
        m_host.m_active = c.inSession;
        // Drops what opening may have recorded, leaving only the calls of the three edits to be
        // counted.
        m_host.m_calls.clear();
        manager->CreatePointSeries(0, {1, 1, 1}, {0, 0, 255});
        manager->ChangeSeriesColor({0, 240, 15}, Handle(*manager, 2));
        // Frame 0 holds the only point of series 1, so this deletes the series. One series is left
        // in memory, number 2, while the database still holds number 1.
        manager->RemovePointFromSeries(0, Handle(*manager, 1));
        EXPECT_EQ(Snapshot(), before);
        EXPECT_EQ(manager->GetSeries().size(), 1u);
        // One hash for each edit: the new series, the new colour and the removed point.
        EXPECT_EQ(std::count(m_host.m_calls.begin(), m_host.m_calls.end(), "UpdateMultiTrackingHash"), 3);
        // Both blocks are lifted before the next manager is opened. The database has not changed,
        // so the next case starts from the same single series without any clearing.
        ConfigManager::SetBoolVariable("demoMode", false);
        m_host.m_active = false;
    }
}

TEST_F(OnionTrackingEditingTest, PointsAreDrawnAtTheLatestFrameNotAfterTheCurrentOne)
{
    struct Case {
        const char* name;
        int32_t frame;
        glm::vec3 point;
        glm::ivec4 color;
        bool lineToPrevious;
    };
    // A series at frames 2 and 5 in a colour that shows the division by 5.
    const glm::vec3 at2(1, 2, 3), at5(4, 5, 6);
    // A point has its full colour only if the current frame has one of its own. Otherwise each
    // channel is divided by 5 and alpha stays: 10, 250 and 255 become 2, 50 and 51. Before the
    // first point the earliest one is drawn, and that is the one case without a line.
    const Case cases[] = {
        {"before every point: the earliest, dimmed", 0, at2, {2, 50, 51, 255}, false},
        {"between points: the earlier one, dimmed", 3, at2, {2, 50, 51, 255}, true},
        {"at a point: full colour", 5, at5, {10, 250, 255, 255}, true},
        {"after every point: the latest, dimmed", 7, at5, {2, 50, 51, 255}, true},
    };
    auto manager = Opened();
    manager->CreatePointSeries(2, at2, {10, 250, 255});
    const InteractivePointPtr handle = Handle(*manager, 1);
    handle->m_activated = true;
    handle->SetTransform(at5, glm::mat4(1.0f));
    m_host.m_frame = 5;
    GeometryRenderer setup(0);
    // Adds the point of frame 5 through the held handle. What it draws goes into a renderer that
    // nobody reads.
    manager->Update(&m_host, &setup, nullptr);
    // The Updates in the loop should only draw. A handle still held would write its own position
    // into frames 0, 3 and 7 and change the series under test.
    handle->m_activated = false;

    const float s = 2.0f * GetOnionPointRadius();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GeometryRenderer renderer(0);
        m_host.m_frame = c.frame;
        manager->Update(&m_host, &renderer, nullptr);
        const auto points = Drawn(renderer, renderer.GetPointIndices());
        ASSERT_EQ(points.size(), 1u);
        EXPECT_EQ(Color(points[0]), c.color);
        EXPECT_FLOAT_EQ(points[0].size, s);
        ExpectNear(Position(points[0]), c.point);
        // The handle follows the drawn point and stays enabled, so the series can be grabbed at
        // frames that have no point of their own.
        ExpectNear(handle->GetPosition(), c.point);
        EXPECT_TRUE(handle->m_enabled);
        const auto lines = Drawn(renderer, renderer.GetLineIndices());
        if (c.lineToPrevious) {
            ASSERT_EQ(lines.size(), 2u);
            // The line keeps the full series colour even when its point is dimmed. Only alpha
            // varies, from 0 at the far end to 40 at the drawn point.
            EXPECT_EQ(Color(lines[0]), glm::ivec4(10, 250, 255, 0));
            EXPECT_EQ(Color(lines[1]), glm::ivec4(10, 250, 255, 40));
            ExpectNear(Position(lines[1]), c.point);
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST_F(OnionTrackingEditingTest, HighlightTrailsAndHiddenPoints)
{
    auto manager = Opened();
    ConfigManager::SetBoolVariable("showOnionTrails", true);
    PutRecord(ProjectIO::OnionSeriesKey(1), OnionSeriesRecord{{0, 0, 255}, {{1, {1, 0, 0}}, {3, {2, 0, 0}}}});
    PutRecord(ProjectIO::OnionSeriesKey(2), OnionSeriesRecord{{240, 0, 15}, {{9, {0, 0, 1}}}});
    // The records were written directly to the database after the manager had loaded, so it has to
    // load once more to see them.
    manager->InjectDB(m_db);
    // Has to come after the load above, because loading replaces the handles and the highlight is
    // given as a handle.
    manager->SetHighlightedPoint(Handle(*manager, 1));
    m_host.m_frame = 4;
    GeometryRenderer renderer(0);
    manager->Update(&m_host, &renderer, nullptr);

    const auto points = Drawn(renderer, renderer.GetPointIndices());
    ASSERT_EQ(points.size(), 3u);
    // The highlight colour replaces the blue of series 1, and the size grows by the factor 1.15.
    EXPECT_EQ(Color(points[0]), glm::ivec4(255, 60, 0, 255));
    EXPECT_FLOAT_EQ(points[0].size, 2.0f * GetOnionPointRadius() * 1.15f);
    // Series 2 starts after the current frame: no trail for it. Series 1's
    // trail runs from the latest earlier point back to the earliest.
    std::vector<glm::vec3> trail;
    // Trails share the line list with the lines to the previous point, whose vertices have alpha 0
    // and 40. An alpha of 100 picks out the trail.
    for (const GlowVertex& v : Drawn(renderer, renderer.GetLineIndices()))
        if (v.a == 100)
            trail.push_back(Position(v));
    ASSERT_EQ(trail.size(), 2u);
    // Stored x values of 2 and 1 become 4 and 2 in model space, as a voxel is 2 wide. The point of
    // frame 3 comes first, then that of frame 1.
    ExpectNear(trail[0], glm::vec3(4, 0, 0));
    ExpectNear(trail[1], glm::vec3(2, 0, 0));

    // Hiding the points also hides lines and trails, and it disables the handles so that nobody
    // can grab what is not drawn.
    manager->SetShowPoints(false);
    GeometryRenderer hidden(0);
    manager->Update(&m_host, &hidden, nullptr);
    EXPECT_TRUE(hidden.GetVertices().empty());
    EXPECT_FALSE(Handle(*manager, 1)->m_enabled);
    EXPECT_FALSE(Handle(*manager, 2)->m_enabled);
}

TEST_F(OnionTrackingEditingTest, TheSessionsSeriesAreTakenOverUnlessAHandDrags)
{
    OnionSeriesMap shared;
    // Built without a handle, since the session shares only colours and positions. The manager has
    // to make its own handle for a series it takes over.
    shared[7] = OnionPointSeries(2, {3, 3, 3}, {0, 0, 255}, nullptr);
    shared[7].m_framePositions[6] = {9, 9, 9};
    const std::string sharedBytes = Annotations::EncodeOnionSeriesMap(shared);
    // A count of 1,000 series in a value that holds one.
    std::string tooMany = sharedBytes;
    // The count comes first in the bytes with its low byte in front, so E8 03 reads as 0x03E8,
    // which is 1000. The rest of the data still describes a single series.
    tooMany[0] = '\xE8';
    tooMany[1] = '\x03';

    struct Case {
        const char* name;
        bool changed;
        bool sameHash;
        bool dragging;
        bool badCount;
        bool takenOver;
    };
    const Case cases[] = {
        {"changed with another hash", true, false, false, false, true},
        {"world state not changed", false, false, false, false, false},
        {"same hash", true, true, false, false, false},
        {"a hand drags", true, false, true, false, false},
        {"a count larger than its data", true, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_db.DeletePrefix(Keys::kOnionSeries);
        auto manager = Opened();
        manager->CreatePointSeries(0, {1, 1, 1}, {240, 0, 15});
        const InteractivePointPtr own = Handle(*manager, 1);
        m_host.m_world.SetSlotBytes(StateSync::DynamicState::MultiTrackingSeries,
                                    c.badCount ? tooMany : sharedBytes);
        // Sixty-four times the letter a is as long as a real hash but is not the hash of these
        // bytes. Finding it in GetHash later shows that the manager adopts the session's hash
        // instead of computing its own. With the manager's own hash here, the series count as
        // known already.
        m_host.m_worldHash = c.sameHash ? manager->GetHash() : std::string(64, 'a');
        m_host.m_changed = c.changed;
        manager->SetIsDragging(c.dragging, false);
        m_host.m_frame = 4;
        m_log.Clear();
        GeometryRenderer renderer(0);
        manager->Update(&m_host, &renderer, nullptr);
        m_host.m_changed = false;

        if (c.takenOver) {
            ASSERT_EQ(manager->GetSeries().size(), 1u);
            const auto& series = manager->GetSeries().at(7);
            EXPECT_EQ(manager->GetHash(), std::string(64, 'a'));
            ASSERT_TRUE(series.m_grabHandle);
            // The same Update that took the series over has also given the new handle its radius.
            // Frame 4 lies between the points of frames 2 and 6, so the handle sits at that of
            // frame 2.
            EXPECT_FLOAT_EQ(series.m_grabHandle->GetRadius(), 0.1f);
            ExpectNear(series.m_grabHandle->GetPosition(), glm::vec3(3, 3, 3));
            EXPECT_FALSE(InScene(*manager, own));
            EXPECT_TRUE(InScene(*manager, series.m_grabHandle));
        } else {
            ASSERT_EQ(manager->GetSeries().count(1), 1u);
            // The manager's own series 1 and its handle must come through untouched, also when the
            // shared bytes were refused halfway.
            EXPECT_EQ(manager->GetSeries().size(), 1u);
            EXPECT_TRUE(InScene(*manager, own));
        }
        if (c.badCount) {
            EXPECT_TRUE(m_log.Contains("W: The onion series of the shared world state")) << m_log.Text();
            // Refused once, not at every frame.
            m_log.Clear();
            // Offers the same bytes under the same hash again. A second warning would mean one log
            // line per frame for as long as the session keeps that value.
            m_host.m_changed = true;
            manager->Update(&m_host, &renderer, nullptr);
            m_host.m_changed = false;
            EXPECT_FALSE(m_log.Contains("onion series")) << m_log.Text();
            EXPECT_EQ(manager->GetSeries().count(1), 1u);
        }
    }
}

TEST_F(OnionTrackingEditingTest, ASecondInjectDBReplacesTheSeriesAndTheirHandles)
{
    PutRecord(ProjectIO::OnionSeriesKey(1), OnionSeriesRecord{{240, 0, 15}, {{0, {1, 1, 1}}}});
    PutRecord(ProjectIO::OnionSeriesKey(2), OnionSeriesRecord{{240, 0, 15}, {{0, {1, 1, 1}}}});
    auto manager = Opened();
    const InteractivePointPtr first = Handle(*manager, 2);
    // Loading creates the handles but does not finish them: the radius is still 0 and the handle
    // is marked dirty.
    EXPECT_TRUE(first->GetRadius() == 0.0f && manager->GetSeries().at(2).m_isGrabHandleDirty);
    m_db.Delete(ProjectIO::OnionSeriesKey(2));
    manager->InjectDB(m_db);
    EXPECT_EQ(manager->GetSeries().size(), 1u);
    EXPECT_EQ(manager->GetSeries().count(2), 0u);
    EXPECT_FALSE(InScene(*manager, first));
    // Series 1 was loaded twice. A single object in the scene shows that its first handle was
    // removed as well, not only that of the deleted series 2.
    EXPECT_EQ(manager->GetObjectScene()->GetObjects().size(), 1u);
}

TEST_F(OnionTrackingEditingTest, ProjectsWithoutFramesDrawNothing)
{
    auto manager = Opened();
    manager->CreatePointSeries(0, {1, 1, 1}, {240, 0, 15});
    m_host.m_hasFrames = false;
    GeometryRenderer renderer(0);
    manager->Update(&m_host, &renderer, nullptr);
    // Both calls draw into the same renderer, so the one check below covers a project without
    // frames as well as no project at all.
    manager->Update(nullptr, &renderer, nullptr);
    EXPECT_TRUE(renderer.GetVertices().empty());
}

} // namespace
