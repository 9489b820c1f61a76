/*
 * Tests a manager of coloured review markers on mesh tags, from placing and undoing them to
 * storing and drawing them. The fixture gives the manager a test database and a fake project with
 * two tags, of which axon is the current one. Tests change tags and markers and then call Update,
 * which draws the current tag's markers and saves a changed review, or they load a stored document
 * and read the tags back. The tag objects are shared by fixture, project and manager, so a grade
 * set by a load shows in the fixture's own pointers. A dirty flag links each change to the next
 * save.
 */
#include "annotations/MeshReviewPointManager.h"
#include "annotations/MeshReviewHost.h"

#include "AnnotationsTestSupport.h"

#include "render/GeometryRenderer.h"
#include "foundation/ConfigManager.h"

#include <glm/gtc/matrix_transform.hpp>

namespace {

using Marker = MeshReviewPointManager::PointMarker;
using TagPtr = MeshReviewPointManager::TagPtr;

// A volume project's mesh manager and mesh set as the review sees them.
class FakeReviewProject : public IMeshReviewProject {
public:
    // Hands back the same shared object that the map holds, so a grade set by a test is what the
    // manager finds through GetMeshTags. Adding a name a second time puts a new object in the map,
    // while pointers to the first one keep the old tag.
    TagPtr AddTag(const std::string& name)
    {
        auto tag = std::make_shared<MeshTag>();
        tag->name = name;
        tags[name] = tag;
        return tag;
    }

    std::map<std::string, TagPtr> GetMeshTags() override { return tags; }
    bool HasMeshSet() override { return hasMeshSet; }
    TagPtr GetCurrentMeshTag() override { return current; }
    bool GetIsolateCurrent() override { return isolate; }
    glm::mat4 GetMeshSetMatrix() override { return matrix; }

    std::map<std::string, TagPtr> tags;
    // Together with isolate and the current tag from SetUp, this default describes an open review
    // view, the state in which Update draws and saves. Tests switch off one condition at a time.
    bool hasMeshSet = true;
    TagPtr current;
    bool isolate = true;
    glm::mat4 matrix{1.0f};
};

// GoogleTest builds a new fixture object for each test, so marker ids start at 0 in each and the
// tests can name ids such as 0, 1 and 2 outright.
class MeshReviewPointManagerTest : public LumivoxTest::AnnotationDatabaseTest {
protected:
    void SetUp() override
    {
        AnnotationDatabaseTest::SetUp();
        // The configuration is static and outlives the fixture. The old value has to be read
        // before it is overwritten, or TearDown would put back 2.0 and later tests would see it.
        m_oldRadius = ConfigManager::GetFloatVariable("radiusMultiplier");
        ConfigManager::SetFloatVariable("radiusMultiplier", 2.0f);
        m_manager.InjectDB(m_db);
        m_axon = m_project.AddTag("axon");
        m_soma = m_project.AddTag("soma");
        m_project.current = m_axon;
    }
    void TearDown() override
    {
        ConfigManager::SetFloatVariable("radiusMultiplier", m_oldRadius);
        AnnotationDatabaseTest::TearDown();
    }

    static Json::Value Parse(const std::string& text)
    {
        Json::Value document;
        // ASSERT_TRUE cannot be used here, because it returns without a value and this helper
        // returns one. A literal that does not parse is reported with its text, and the test goes
        // on.
        EXPECT_TRUE(LumivoxTest::ParseJson(text, document)) << text;
        return document;
    }
    // A saved review is an object, so the text "absent" as the default tells a key that was never
    // written from one that holds an empty review.
    Json::Value Stored() const { return m_db.GetJson(Key("meshReview"), Json::Value("absent")); }
    // Writes the text under the review's key without going through the manager, so that a test can
    // store documents the manager would not write itself.
    void Store(const std::string& text) { m_db.PutSerializedString(Key("meshReview"), text); }

    // Keeps the order of the markers. Comparing the result with a literal list therefore checks
    // which markers are left and also that they have not changed places.
    static std::vector<int32_t> Ids(const std::vector<Marker>& markers)
    {
        std::vector<int32_t> ids;
        for (const Marker& m : markers)
            ids.push_back(m.id);
        return ids;
    }

    float m_oldRadius = 1.0f;
    FakeReviewProject m_project;
    TagPtr m_axon;
    TagPtr m_soma;
    MeshReviewPointManager m_manager;
};

// --- The review document -----------------------------------------------------

TEST_F(MeshReviewPointManagerTest, DocumentHoldsEachTagWithItsMarkersGradeAndTime)
{
    // A missing member reads as null too, so only the isMember check shows that the member is
    // written for an empty review. ToJSON is called afresh for it, because reading a missing
    // member through operator[] on a non-const value would create it.
    EXPECT_TRUE(m_manager.ToJSON()["meshReview"].isNull());
    EXPECT_TRUE(m_manager.ToJSON().isMember("meshReview"));

    m_axon->grade = 1;
    m_axon->reviewTime = 12.5f;
    m_soma->grade = 2;
    m_manager.AddPointMarker(glm::vec3(1, 2, 3), 4, m_axon);
    m_manager.AddPointMarker(glm::vec3(0.5f, 0, 0), glm::vec3(0, 0, 1), 7, m_axon);
    m_manager.AddPointMarker(glm::vec3(9, 9, 9), 1, m_soma);
    // soma loses its only marker here but keeps its entry. That is why the expected document still
    // lists it, with its grade and with null in place of a marker list.
    m_manager.RemovePointMarkerFromTag(m_manager.GetMarkers(m_soma)[0], m_soma);

    Json::Value document = m_manager.ToJSON();
    // The tags are kept by their address, so they are written in whatever
    // order the allocator placed them: compare them by label.
    Json::Value& tags = document["meshReview"];
    ASSERT_EQ(tags.size(), 2u);
    if (tags[0]["label"].asString() > tags[1]["label"].asString())
        std::swap(tags[0], tags[1]);
    // Colours are integers, every other number is written from its float.
    const Json::Value expected = Parse(R"({"meshReview": [
        {"label": "axon", "reviewTime": 12.5, "grade": "Good", "pointMarkers": [
            {"color": 4, "x": 1.0, "y": 2.0, "z": 3.0},
            {"color": 7, "x": 0.5, "y": 0.0, "z": 0.0, "direction_x": 0.0, "direction_y": 0.0, "direction_z": 1.0}]},
        {"label": "soma", "reviewTime": 0.0, "grade": "Bad", "pointMarkers": null}]})");
    // Json::Value compares the kind of number as well as its value, so 4 and 4.0 differ and a
    // colour written as a real would fail. 12.5 and 0.5 are exact in binary, so turning the floats
    // into doubles adds no rounding.
    EXPECT_EQ(document, expected) << document.toStyledString();
}

TEST_F(MeshReviewPointManagerTest, SavedReviewLoadsBackIntoTheProjectsTags)
{
    m_axon->grade = 2;
    m_axon->reviewTime = 30.0f;
    m_manager.AddPointMarker(glm::vec3(1, 2, 3), 0, m_axon);
    m_manager.AddPointMarker(glm::vec3(4, 5, 6), glm::vec3(0, 0, 1), 3, m_axon);
    // Saving needs no renderer: with a null one, Update still writes the changed review and then
    // clears the dirty flag.
    m_manager.Update(nullptr, &m_project);
    EXPECT_FALSE(m_manager.GetIsDirty());

    // A later session: new tag objects of the same names.
    FakeReviewProject later;
    const TagPtr axon = later.AddTag("axon");
    MeshReviewPointManager loaded;
    loaded.InjectDB(m_db);
    ASSERT_TRUE(loaded.LoadFromDB(&later));
    EXPECT_EQ(axon->grade, 2);
    EXPECT_EQ(axon->reviewTime, 30.0f);
    const std::vector<Marker> markers = loaded.GetMarkers(axon);
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers[0].position, glm::vec3(1, 2, 3));
    EXPECT_EQ(markers[0].direction, glm::vec3(0));
    EXPECT_EQ(markers[1].direction, glm::vec3(0, 0, 1));
    EXPECT_EQ(markers[1].color, 3);
    // The document holds no ids. The loading manager numbers the markers itself, from 0 in the
    // order of the list.
    EXPECT_EQ(Ids(markers), (std::vector<int32_t>{0, 1}));
    // Each loaded marker is counted when added and once more by the load.
    EXPECT_EQ(loaded.GetColorCounts().at(0), 2);
    EXPECT_EQ(loaded.GetColorCounts().at(3), 2);
    EXPECT_EQ(loaded.GetColorCounts().at(8), 0);
    // Written back unchanged.
    EXPECT_EQ(loaded.ToJSON(), Stored());
}

TEST_F(MeshReviewPointManagerTest, LoadWithoutADocumentReportsFalse)
{
    // The empty text stores nothing, so it tests a key that was never written. It has to come
    // first, since each later case leaves its text under the same key. The other three are valid
    // JSON without a meshReview member.
    const char* const notLoaded[] = {"", "[1, 2]", R"({"other": 1})", "\"text\""};
    for (const char* text : notLoaded) {
        SCOPED_TRACE(text);
        if (*text)
            Store(text);
        EXPECT_FALSE(m_manager.LoadFromDB(&m_project));
    }
    // This manager never gets InjectDB, so there is nothing to read from and the load has to
    // report that instead of failing.
    MeshReviewPointManager noDatabase;
    EXPECT_FALSE(noDatabase.LoadFromDB(&m_project));
}

TEST_F(MeshReviewPointManagerTest, OnlyGoodAndBadWithTheseCapitalsCountAsGrades)
{
    const struct {
        const char* grade;
        int32_t expected;
    } cases[] = {{R"("Good")", 1}, {R"("Bad")", 2}, {R"("good")", 0}, {R"("BAD")", 0},
                 {R"("Unreviewed")", 0}, {"null", 0}, {"1", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.grade);
        // 5 is a value that no case expects. A load that left the grade alone would fail here,
        // whereas starting from 0 would let the cases that expect 0 pass by accident.
        m_axon->grade = 5;
        // The string cases bring their own quotes, so null and 1 land in the text as a JSON null
        // and a number. The number 1 reads as grade 0, although 1 is what "Good" becomes in
        // memory.
        const std::string text = std::string(R"({"meshReview": [{"label": "axon", "grade": )") + c.grade + "}]}";
        EXPECT_TRUE(m_manager.FromJSON(Parse(text), &m_project));
        EXPECT_EQ(m_axon->grade, c.expected);
    }
}

TEST_F(MeshReviewPointManagerTest, LabelWithoutATagIsSkippedWithItsMarkersAndOtherTagsKeepTheirReview)
{
    // The documents below have no entry for soma, so these values must outlast both loads.
    // Clearing all tags before reading would turn them into 0.
    m_soma->grade = 1;
    m_soma->reviewTime = 7.0f;
    EXPECT_TRUE(m_manager.FromJSON(Parse(R"({"meshReview": [
        {"label": "dendrite", "grade": "Bad", "reviewTime": 3, "pointMarkers": [{"color": 1, "x": 1, "y": 1, "z": 1}]},
        {"label": "axon", "grade": "Bad", "reviewTime": 3, "pointMarkers": [{"color": 2, "x": 2, "y": 2, "z": 2}]}]})"),
                                   &m_project));
    ASSERT_EQ(m_manager.GetAllMarkers().size(), 1u);
    EXPECT_EQ(m_manager.GetMarkers(m_axon).size(), 1u);
    // Colour 1 is used only by the marker of the unknown label. Its counter at 0 shows that the
    // marker was dropped before it was counted.
    EXPECT_EQ(m_manager.GetColorCounts().at(1), 0);
    EXPECT_EQ(m_soma->grade, 1);
    EXPECT_EQ(m_soma->reviewTime, 7.0f);
    // Markers already held stay; loading adds to them.
    EXPECT_TRUE(m_manager.FromJSON(Parse(R"({"meshReview": [
        {"label": "axon", "pointMarkers": [{"color": 2, "x": 3, "y": 3, "z": 3}]}]})"),
                                   &m_project));
    EXPECT_EQ(m_manager.GetMarkers(m_axon).size(), 2u);
    // Missing members read as null: no grade, time 0.
    EXPECT_EQ(m_axon->grade, 0);
    // The first load had set grade 2 and time 3, so both zeros come from the second entry. An
    // entry overwrites the grade and time of its tag even where it does not name them, while its
    // markers are added to those already there.
    EXPECT_EQ(m_axon->reviewTime, 0.0f);
}

// A stored review comes from files the project store imports: entries whose
// members cannot be read as their types are skipped, the rest load.
TEST_F(MeshReviewPointManagerTest, DamagedEntriesAreSkippedWithAWarningAndTheRestLoads)
{
    // This entry is stored after the damaged one, so soma gets its marker and grade only if the
    // damage does not end the loop over the entries.
    const std::string good = R"({"label": "soma", "grade": "Good", "pointMarkers": [{"color": 1, "x": 1, "y": 2, "z": 3}]})";
    const struct {
        const char* name;
        std::string axonEntry;
        // Markers of axon that must survive. It is 1 where an intact marker follows the damaged
        // one, and 0 where the list, the entry or the only marker is unreadable. An unreadable
        // direction costs the whole marker; it is not loaded as one without a direction.
        size_t axonMarkers;
    } cases[] = {
        {"markers are text", R"({"label": "axon", "grade": "Bad", "pointMarkers": "none"})", 0},
        {"markers are an object", R"({"label": "axon", "pointMarkers": {"color": 1}})", 0},
        {"label is a list", R"({"label": ["axon"], "pointMarkers": []})", 0},
        {"grade is an object", R"({"label": "axon", "grade": {"a": 1}})", 0},
        {"time is text", R"({"label": "axon", "reviewTime": "late"})", 0},
        {"x is an object", R"({"label": "axon", "pointMarkers": [{"color": 1, "x": {"v": 1}, "y": 0, "z": 0},
                                                                 {"color": 2, "x": 1, "y": 0, "z": 0}]})", 1},
        {"colour is text", R"({"label": "axon", "pointMarkers": [{"color": "red", "x": 0, "y": 0, "z": 0},
                                                                 {"color": 2, "x": 1, "y": 0, "z": 0}]})", 1},
        {"direction is a list", R"({"label": "axon", "pointMarkers": [{"color": 1, "x": 0, "y": 0, "z": 0,
                                    "direction_x": 0, "direction_y": [1], "direction_z": 0}]})", 0},
        {"marker is a number", R"({"label": "axon", "pointMarkers": [5, {"color": 2, "x": 1, "y": 0, "z": 0}]})", 1},
        {"entry is text", R"("axon")", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Store(R"({"meshReview": [)" + c.axonEntry + ", " + good + "]}");
        // Loading adds to the markers a manager already holds, so one manager kept for all cases
        // would also count the markers of the earlier ones.
        MeshReviewPointManager manager;
        manager.InjectDB(m_db);
        m_log.Clear();
        // The tags belong to the fixture and keep the grade of the previous pass. Starting from 0
        // makes sure that the 1 checked below comes from this load.
        m_soma->grade = 0;
        EXPECT_TRUE(manager.LoadFromDB(&m_project));
        EXPECT_TRUE(m_log.Contains("W: ")) << m_log.Text();
        EXPECT_EQ(manager.GetMarkers(m_axon).size(), c.axonMarkers);
        EXPECT_EQ(manager.GetMarkers(m_soma).size(), 1u);
        EXPECT_EQ(m_soma->grade, 1);
    }

    // A list of tags that is not a list loads nothing.
    Store(R"({"meshReview": "axon"})");
    m_log.Clear();
    MeshReviewPointManager manager;
    manager.InjectDB(m_db);
    // The member exists, so the load reports true even though it cannot use the value. False is
    // kept for a document without the member.
    EXPECT_TRUE(manager.LoadFromDB(&m_project));
    EXPECT_TRUE(manager.GetAllMarkers().empty());
    EXPECT_TRUE(m_log.Contains("W: ")) << m_log.Text();
}

// --- Markers, strokes and undo ---------------------------------------------

TEST_F(MeshReviewPointManagerTest, ClosestMarkerIsTheNearestOfTheCurrentTag)
{
    m_manager.SetIsDirty(false);
    // With nothing to find, the search returns a marker with id -1. Real ids start at 0, so
    // passing this result straight on to RemovePointMarker matches no marker and leaves the review
    // unchanged.
    const Marker none = m_manager.GetClosestPointMarker(glm::vec3(1), &m_project);
    EXPECT_EQ(none.color, 9);
    EXPECT_EQ(none.id, -1);
    m_manager.RemovePointMarker(none, &m_project);
    EXPECT_FALSE(m_manager.GetIsDirty());

    m_manager.AddPointMarker(glm::vec3(5, 0, 0), glm::vec3(1, 0, 0), 2, m_axon);
    m_manager.AddPointMarker(glm::vec3(1, 0, 0), 3, m_axon);
    m_manager.AddPointMarker(glm::vec3(-1, 0, 0), 4, m_axon);
    m_manager.AddPointMarker(glm::vec3(0.1f, 0, 0), 5, m_soma); // not under review

    // Of equal distances the first wins; the direction is never given back.
    Marker closest = m_manager.GetClosestPointMarker(glm::vec3(0), &m_project);
    // From the origin the axon markers 0, 1 and 2 are 5, 1 and 1 away. Markers 1 and 2 tie, and
    // the one added first is returned. The soma marker is only 0.1 away but belongs to another
    // tag.
    EXPECT_EQ(closest.id, 1);
    EXPECT_EQ(closest.color, 3);
    EXPECT_EQ(closest.position, glm::vec3(1, 0, 0));
    // From x = 100 the distances are 95, 99 and 101, so marker 0 wins. It was added with direction
    // (1, 0, 0), which makes the zero direction below a real check.
    closest = m_manager.GetClosestPointMarker(glm::vec3(100, 0, 0), &m_project);
    EXPECT_EQ(closest.id, 0);
    EXPECT_EQ(closest.direction, glm::vec3(0));
    EXPECT_EQ(m_manager.GetClosestPointMarker(glm::vec3(0), nullptr).id, -1);

    // Removing takes it from the current tag only and leaves the counters.
    m_manager.SetIsDirty(false);
    m_manager.RemovePointMarker(m_manager.GetClosestPointMarker(glm::vec3(0), &m_project), &m_project);
    EXPECT_TRUE(m_manager.GetIsDirty());
    EXPECT_EQ(Ids(m_manager.GetMarkers(m_axon)), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(m_manager.GetColorCounts().at(3), 1);
    // Describes the soma marker by colour 5 and id 3, as ids run on across the tags. The removal
    // searches the current tag only, which is axon, so soma keeps its marker.
    m_manager.RemovePointMarker(Marker{glm::vec3(0), glm::vec3(0), 5, 3}, &m_project);
    EXPECT_EQ(m_manager.GetMarkers(m_soma).size(), 1u);
}

TEST_F(MeshReviewPointManagerTest, UndoRemovesTheLastStrokeOfTheTag)
{
    m_manager.AddPointMarker(glm::vec3(0), 1, m_axon);
    m_manager.AddPointMarker(glm::vec3(1), 1, m_axon);
    m_manager.EndStroke(m_axon);
    m_manager.AddPointMarker(glm::vec3(2), 2, m_axon);
    m_manager.AddPointMarker(glm::vec3(3), 2, m_axon);
    m_manager.AddPointMarker(glm::vec3(4), 2, m_axon);
    EXPECT_EQ(m_manager.GetPendingStroke().size(), 3u);
    m_manager.EndStroke(m_axon);
    EXPECT_TRUE(m_manager.GetPendingStroke().empty());
    // A stroke is filed under the id of its last marker: 0 and 1 under key 1, then 2, 3 and 4
    // under key 4. After the first Undo the tag ends with marker 1 again, so the second Undo takes
    // the stroke under key 1.
    ASSERT_EQ(m_manager.GetStrokes().size(), 2u);
    EXPECT_EQ(m_manager.GetStrokes().at(1).size(), 2u);
    EXPECT_EQ(m_manager.GetStrokes().at(4).size(), 3u);

    m_manager.SetIsDirty(false);
    m_manager.Undo(m_axon, &m_project);
    EXPECT_TRUE(m_manager.GetIsDirty());
    EXPECT_EQ(Ids(m_manager.GetMarkers(m_axon)), (std::vector<int32_t>{0, 1}));
    EXPECT_TRUE(m_manager.GetStrokes().at(4).empty()) << "the entry stays, emptied";
    m_manager.Undo(m_axon, &m_project);
    EXPECT_TRUE(m_manager.GetMarkers(m_axon).empty());
    // Nothing left: nothing changes.
    m_manager.SetIsDirty(false);
    m_manager.Undo(m_axon, &m_project);
    EXPECT_FALSE(m_manager.GetIsDirty());

    // A stroke ended on a tag without markers is not filed.
    m_manager.AddPointMarker(glm::vec3(5), 1, m_axon);
    // The pending marker was placed on axon, but soma has no marker to file the stroke under. The
    // pending list is emptied all the same, and the two strokes counted below are the emptied
    // entries 1 and 4.
    m_manager.EndStroke(m_soma);
    EXPECT_TRUE(m_manager.GetPendingStroke().empty());
    EXPECT_EQ(m_manager.GetStrokes().size(), 2u);
}

TEST_F(MeshReviewPointManagerTest, UndoAfterLoadingOnlyMarksTheReviewChanged)
{
    // Loaded markers are part of no stroke, so Undo finds nothing to remove. The tag does have
    // markers, though, and that is enough to set the dirty flag, unlike an Undo on a tag that has
    // none.
    EXPECT_TRUE(m_manager.FromJSON(Parse(R"({"meshReview": [{"label": "axon",
        "pointMarkers": [{"color": 1, "x": 1, "y": 1, "z": 1}, {"color": 1, "x": 2, "y": 2, "z": 2}]}]})"),
                                   &m_project));
    m_manager.SetIsDirty(false);
    m_manager.Undo(m_axon, &m_project);
    EXPECT_TRUE(m_manager.GetIsDirty());
    EXPECT_EQ(m_manager.GetMarkers(m_axon).size(), 2u);
}

TEST_F(MeshReviewPointManagerTest, ResetRestartsIdsAndCountersButKeepsTheMarkers)
{
    m_manager.AddPointMarker(glm::vec3(0), 6, m_axon);
    // Raises a counter without adding a marker, so the counters can differ from the markers held.
    // Colour 8 has a counter too, which is why the loop below runs up to 8.
    m_manager.IncrementColorCount(glm::vec3(0), 8);
    EXPECT_EQ(m_manager.GetColorCounts().at(8), 1);
    m_manager.Reset();
    EXPECT_EQ(m_manager.GetNextMarkerId(), 0);
    for (int32_t color = 0; color <= 8; ++color)
        EXPECT_EQ(m_manager.GetColorCounts().at(color), 0) << color;
    EXPECT_EQ(m_manager.GetMarkers(m_axon).size(), 1u);
    EXPECT_EQ(m_manager.GetPendingStroke().size(), 1u);
}

// --- Voice, drawing and saving ---------------------------------------------

TEST_F(MeshReviewPointManagerTest, ColourWordsOfType4ToggleTheirColour)
{
    // An event holds its type and then its words, with the whole phrase first and the colour word
    // second. A colour changes only for type 4 with a second word that is an exact lower-case
    // name; the last case has no second word at all.
    const struct {
        const char* name;
        VoiceCmd::VoiceCommandEvent event;
        int32_t toggled; // -1: nothing changes
    } cases[] = {
        {"blue", {4, {"toggle blue", "blue"}}, 5},
        {"eraser", {4, {"toggle eraser", "eraser"}}, 7},
        {"not a colour word", {4, {"toggle purple", "purple"}}, -1},
        {"capitalised", {4, {"toggle Blue", "Blue"}}, -1},
        {"other type", {5, {"toggle blue", "blue"}}, -1},
        {"one word", {4, {"blue"}}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Toggles last as long as the manager, so each case starts from a new one.
        MeshReviewPointManager manager;
        manager.EventReceiver_OnEvent(c.event);
        // Colours 0 to 6 start visible, 7 and 8 hidden. Comparing the two conditions with != flips
        // the start value for the toggled colour alone: blue gives true != true for colour 5, so
        // it is hidden, and eraser gives false != true for colour 7, so it shows. With -1 no
        // colour matches and the start state is expected.
        for (int32_t color = 0; color <= 8; ++color)
            EXPECT_EQ(manager.GetColorVisible(color), (color < 7) != (color == c.toggled)) << color;
    }
    // The review offers no phrases of its own yet: its group is an empty,
    // non-capturing sequence.
    MeshReviewPointManager manager;
    ASSERT_NE(manager.GetVoiceRule(), nullptr);
    EXPECT_EQ(manager.GetVoiceRule()->GetGroupKind(), VoiceCmd::RuleNode::kSequence);
    EXPECT_FALSE(manager.GetVoiceRule()->IsCapturing());
    EXPECT_TRUE(manager.GetVoiceRule()->GetChildren().empty());
}

TEST_F(MeshReviewPointManagerTest, UpdateDrawsTheCurrentTagsVisibleMarkersWhereTheMeshSetPutsThem)
{
    // The scale is applied first and the shift second: (1, 2, 3) becomes (2, 4, 6) and then (12,
    // 4, 6), the position checked below.
    m_project.matrix = glm::translate(glm::mat4(1.0f), glm::vec3(10, 0, 0)) * glm::scale(glm::mat4(1.0f), glm::vec3(2));
    m_manager.AddPointMarker(glm::vec3(1, 2, 3), 0, m_axon);
    m_manager.AddPointMarker(glm::vec3(0, 0, 1), 7, m_axon); // eraser: hidden at first
    m_manager.AddPointMarker(glm::vec3(0, 1, 0), 8, m_axon); // no such colour: hidden
    m_manager.AddPointMarker(glm::vec3(5, 5, 5), 5, m_soma); // not under review

    GeometryRenderer renderer(10);
    m_manager.Update(&renderer, &m_project);
    ASSERT_EQ(renderer.GetVertices().size(), 1u);
    const GlowVertex& v = renderer.GetVertices()[0];
    LumivoxTest::ExpectNear(glm::vec3(v.x, v.y, v.z), glm::vec3(12, 4, 6));
    // Both the radius multiplier and the mesh set's scale are 2 here, yet the expected size of
    // 0.01 contains that factor only once.
    EXPECT_NEAR(v.size, 2.0f * 0.005f, 1e-7f);
    EXPECT_EQ(glm::ivec4(v.r, v.g, v.b, v.a), glm::ivec4(240, 0, 15, 255));
    EXPECT_EQ(renderer.GetPointIndices(), std::vector<int32_t>{0});

    // Said aloud, the eraser shows too; colour 8 has no word.
    m_manager.EventReceiver_OnEvent({4, {"show eraser", "eraser"}});
    // A renderer keeps the vertices it was given, so a new one is needed to count those of this
    // Update alone.
    GeometryRenderer again(10);
    m_manager.Update(&again, &m_project);
    ASSERT_EQ(again.GetVertices().size(), 2u);
    EXPECT_EQ(glm::ivec3(again.GetVertices()[1].r, again.GetVertices()[1].g, again.GetVertices()[1].b),
              glm::ivec3(250, 250, 250));
    EXPECT_EQ(MeshReviewPointManager::GetMarkerColor(8), glm::ivec3(0));
    EXPECT_EQ(MeshReviewPointManager::GetMarkerColor(4), glm::ivec3(0, 255, 255));
}

TEST_F(MeshReviewPointManagerTest, NothingIsDrawnOrSavedUnlessTheViewIsIsolatedToTheCurrentTag)
{
    const struct {
        const char* name;
        bool show;
        bool hasMeshSet;
        bool isolate;
        bool project;
    } cases[] = {
        {"markers hidden", false, true, true, true},
        {"no mesh set", true, false, true, true},
        {"not isolated", true, true, false, true},
        {"no project", true, true, true, false},
    };
    // Adding the marker sets the dirty flag, and no case below may clear it. A blocked Update
    // keeps the change waiting, so this one marker serves all four cases and is still there to be
    // saved at the end.
    m_manager.AddPointMarker(glm::vec3(1), 1, m_axon);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Hiding the markers holds back the save as well as the drawing, so a change made
        // meanwhile is stored only once they are shown again.
        m_manager.SetShowMarkers(c.show);
        m_project.hasMeshSet = c.hasMeshSet;
        m_project.isolate = c.isolate;
        GeometryRenderer renderer(10);
        m_manager.Update(&renderer, c.project ? &m_project : nullptr);
        EXPECT_TRUE(renderer.GetVertices().empty());
        EXPECT_TRUE(m_manager.GetIsDirty());
        EXPECT_EQ(Stored(), Json::Value("absent"));
    }

    // In review view the change is saved once.
    m_manager.SetShowMarkers(true);
    m_project.hasMeshSet = true;
    m_project.isolate = true;
    m_manager.Update(nullptr, &m_project);
    EXPECT_FALSE(m_manager.GetIsDirty());
    EXPECT_EQ(Stored(), m_manager.ToJSON());
    // With the stored document gone, a second save would be visible. The flag is clear by now, so
    // Update must leave the key absent.
    m_db.Delete("meshReview");
    m_manager.Update(nullptr, &m_project);
    EXPECT_EQ(Stored(), Json::Value("absent"));
    // The tool marks the review changed, e.g. after grading.
    m_axon->grade = 1;
    // The grade is a plain member of the tag and the manager gets no notice when it is set.
    // Without this call the next Update would find nothing to save.
    m_manager.SetIsDirty(true);
    m_manager.Update(nullptr, &m_project);
    // axon is the only tag that ever had a marker here, so its entry is at index 0 and the order
    // of the tags does not matter.
    EXPECT_EQ(Stored()["meshReview"][0]["grade"], "Good");
}

} // namespace
