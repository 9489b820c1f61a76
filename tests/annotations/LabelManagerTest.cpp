/*
 * Runs LabelManager against the fixture's project store. A test first writes label texts, and
 * sometimes raw instance records, into the store, then opens a manager that loads them. Edits made
 * through that manager are compared both with its list in memory and with the records in the
 * store. Positions in memory are the stored ones multiplied by the voxel size, while text,
 * position and scale together form a record's key. The demoMode setting is process-wide and
 * decides whether edits reach the store, so the fixture resets it around each test.
 */
#include "annotations/LabelManager.h"

#include "AnnotationsTestSupport.h"

#include "foundation/ConfigManager.h"
#include "projectstore/KeyFamilies.h"
#include "volumerender/UserCoordinateFrameTransformation.h"

#include <glm/vec3.hpp>

#include <string>
#include <vector>

namespace {

using LumivoxTest::ExpectNear;
using ProjectIO::LabelInstanceRecord;
using ProjectIO::LegacyLabelInstanceRecord;

// The record name of the scaled instance of `text` stored at (1, 2.5, 3) with
// scale 0.02, spelt out rather than formed by the code under test.
std::string AxonPlaceName(const std::string& text)
{
    // std::to_string prints six decimals, and the text runs straight into the first coordinate
    // with no separator. For "axon" the name is
    // labelInstancesScaled::axon1.000000_2.500000_3.000000_scale:0.020000.
    return "labelInstancesScaled::" + text + "1.000000_2.500000_3.000000_scale:0.020000";
}

// Tests fill the store first and open a manager afterwards, because loading happens when the
// database is injected.
class LabelManagerTest : public LumivoxTest::AnnotationManagerTest<LabelManager> {
protected:
    // Stored (1, 2.5, 3) with the fixture's voxel size (2, 2, 4).
    const glm::vec3 m_axonPlace{2.0f, 5.0f, 12.0f};

    // The base fixture is set up first; demoMode is then forced off, so that edits write unless a
    // test turns it on.
    void SetUp() override
    {
        AnnotationManagerTest::SetUp();
        ConfigManager::SetBoolVariable("demoMode", false);
    }
    void TearDown() override
    {
        // A test that ended with demoMode on must not hand it to the next one, since ConfigManager
        // outlives the fixture.
        ConfigManager::SetBoolVariable("demoMode", false);
        AnnotationManagerTest::TearDown();
    }

    // As the host creates labels in the project store.
    void CreateLabel(const std::string& text) { m_db.PutSerializedString(Key(ProjectIO::LabelKey(text)), text); }
    // Gives a new manager loaded from the store as it is now. What it holds must have come from
    // records, so a second call serves as the check that an edit was really saved.
    LabelManager Opened()
    {
        LabelManager manager;
        manager.InjectDB(m_db, nullptr);
        return manager;
    }
    std::vector<std::pair<std::string, LabelInstanceRecord>> Scaled() const
    {
        // Gives pairs of full key and decoded record. The first half has to be compared with
        // Key(name), not with the bare record name.
        return Family<LabelInstanceRecord>("labelInstancesScaled::");
    }
};

TEST_F(LabelManagerTest, LineBreaksBecomeMarkupInTheSetTheRecordsAndTheirKeys)
{
    // A "\n" becomes <n> and a "\r" is dropped, wherever they stand. A "\r\n" pair therefore gives
    // one <n>, and "\ra\rb\r" shrinks to "ab".
    struct Case {
        const char* raw;
        const char* normalised;
    } cases[] = {
        {"a\r\nb", "a<n>b"},
        {"a\nb\n", "a<n>b<n>"},
        {"\ra\rb\r", "ab"},
        {"axon", "axon"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LabelManager::NormaliseText(c.raw), c.normalised) << c.raw;

    // The text goes into the store with its raw line break, so the normalised form expected below
    // has to come from loading.
    CreateLabel("a\r\nb");
    LabelManager manager = Opened();
    ASSERT_EQ(manager.GetLabels(), std::vector<std::string>{"a<n>b"});
    manager.AddLabelInstance(0, m_axonPlace, 0.02f);
    ASSERT_EQ(manager.GetInstances().size(), 1u);
    EXPECT_EQ(manager.GetInstances()[0].text, "a<n>b");
    const auto stored = Scaled();
    ASSERT_EQ(stored.size(), 1u);
    // The key carries the markup too. With the raw break in either the key or the record, the text
    // would no longer match the label set.
    EXPECT_EQ(stored[0].first, Key(AxonPlaceName("a<n>b")));
    EXPECT_EQ(stored[0].second.text, "a<n>b");
    // The record's text is in the set, so it survives the next opening.
    EXPECT_EQ(Opened().GetInstances().size(), 1u);
}

// Each text is stored under its whole key, found again at the next opening
// and deleted under that key: a text longer than any fixed key buffer would
// hold among them.
TEST_F(LabelManagerTest, InstancesAreStoredReloadedAndDeletedUnderTheirWholeKey)
{
    // The long text has 903 characters, and its differing tail "end" would be lost if the key were
    // cut anywhere before it.
    const std::string texts[] = {"axon", std::string(900, 'x') + "end"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 8));
        // An experiment of its own for each text ("e4" and "e903") keeps the records apart, so the
        // counts of one below hold in both rounds.
        ASSERT_TRUE(UseNewExperiment("e" + std::to_string(text.size())));
        CreateLabel(text);
        LabelManager manager = Opened();
        manager.AddLabelInstance(0, m_axonPlace, 0.02f);

        const auto stored = Scaled();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].first, Key(AxonPlaceName(text)));
        // A tolerance of zero works because 2/2, 5/2 and 12/4 are exact in binary floating point.
        ExpectNear(stored[0].second.position, glm::vec3(1.0f, 2.5f, 3.0f), 0.0f);
        EXPECT_EQ(stored[0].second.text, text);
        EXPECT_FLOAT_EQ(stored[0].second.scale, 0.02f);

        LabelManager reopened = Opened();
        ASSERT_EQ(reopened.GetInstances().size(), 1u);
        ExpectNear(reopened.GetInstances()[0].position, m_axonPlace, 0.0f);
        EXPECT_EQ(reopened.GetInstances()[0].text, text);
        EXPECT_FLOAT_EQ(reopened.GetInstances()[0].scale, 0.02f);

        // This manager did not add the instance. It has to form the key again from the loaded
        // values, and any difference from the key used when storing would leave the record behind.
        reopened.RemoveLabelInstance(reopened.GetInstances()[0]);
        EXPECT_TRUE(reopened.GetInstances().empty());
        EXPECT_TRUE(Scaled().empty());
    }
}

// Removal goes by position and takes the first match in list order, so the order of the three
// additions matters here.
TEST_F(LabelManagerTest, RemovingTheFirstOfTwoInstancesAtOnePlaceDeletesOnlyItsRecord)
{
    CreateLabel("axon");
    CreateLabel("soma");
    LabelManager manager = Opened();
    // The indices used below rest on this order: 0 is "axon" and 1 is "soma".
    ASSERT_EQ(manager.GetLabels(), (std::vector<std::string>{"axon", "soma"}));
    // "soma" is added first at the shared place, which makes it the one to be removed although
    // "axon" stands at the same position.
    manager.AddLabelInstance(1, m_axonPlace, 0.5f);
    manager.AddLabelInstance(0, m_axonPlace, 0.02f);
    manager.AddLabelInstance(0, glm::vec3(1.0f), 0.02f);

    // Text and scale of the argument are not compared.
    manager.RemoveLabelInstance({m_axonPlace, "other", 7.0f});
    // The "axon" from the shared place moves up to index 0, and the one at (1, 1, 1) follows it.
    ASSERT_EQ(manager.GetInstances().size(), 2u);
    EXPECT_EQ(manager.GetInstances()[0].text, "axon");
    ExpectNear(manager.GetInstances()[1].position, glm::vec3(1.0f), 0.0f);
    // The deleted key is built from the stored instance's own text and scale, not from the "other"
    // and 7.0 that were passed in.
    EXPECT_FALSE(Has("labelInstancesScaled::soma1.000000_2.500000_3.000000_scale:0.500000"));
    EXPECT_TRUE(Has(AxonPlaceName("axon")));
    EXPECT_EQ(Scaled().size(), 2u);

    // No instance at that place: nothing changes.
    manager.RemoveLabelInstance({glm::vec3(9.0f), "axon", 0.02f});
    EXPECT_EQ(manager.GetInstances().size(), 2u);
    EXPECT_EQ(Scaled().size(), 2u);
}

TEST_F(LabelManagerTest, IndicesCycleThroughTheSetAndIndicesOutsideItAddNothing)
{
    // With no labels there is nothing to step through: both neighbours of 0 are 0, and index 0
    // itself is already outside the set.
    LabelManager empty = Opened();
    EXPECT_EQ(empty.GetNextLabelIndex(0), 0);
    EXPECT_EQ(empty.GetPreviousLabelIndex(0), 0);
    empty.AddLabelInstance(0, m_axonPlace, 0.02f);
    EXPECT_TRUE(empty.GetInstances().empty());
    EXPECT_FALSE(empty.GetLabelTexture(0).texture);
    EXPECT_EQ(empty.GetLabelTexture(0).size, glm::ivec2(0));

    CreateLabel("axon");
    CreateLabel("dendrite");
    CreateLabel("soma");
    LabelManager manager = Opened();
    // With three labels the steps wrap at both ends: the next after 2 is 0, and the one before 0
    // is 2.
    struct Case {
        int32_t index;
        int32_t next;
        int32_t previous;
    } cases[] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(manager.GetNextLabelIndex(c.index), c.next) << c.index;
        EXPECT_EQ(manager.GetPreviousLabelIndex(c.index), c.previous) << c.index;
    }
    // These are one past the end, below zero and far beyond: the add is ignored, and the texture
    // comes back empty with size (0, 0).
    for (int32_t outside : {3, -1, 1000}) {
        manager.AddLabelInstance(outside, m_axonPlace, 0.02f);
        EXPECT_FALSE(manager.GetLabelTexture(outside).texture);
        EXPECT_EQ(manager.GetLabelTexture(outside).size, glm::ivec2(0));
    }
    EXPECT_TRUE(manager.GetInstances().empty());
    EXPECT_TRUE(Scaled().empty());
}

TEST_F(LabelManagerTest, TheClosestInstanceIsNearerThanATenthOfAWorldUnit)
{
    // At scale 1 and with a box centred on the origin, the placement just shifts model points by
    // (1, 0, 0). Distances are the same in both spaces.
    UserCoordinateFrameTransformation placement;
    placement.SetBox({glm::vec3(-50.0f), glm::vec3(50.0f)});
    placement.SetScale(1.0f);
    placement.SetPosition(glm::vec3(1.0f, 0.0f, 0.0f));
    CreateLabel("axon");
    CreateLabel("soma");
    LabelManager manager = Opened();
    manager.AddLabelInstance(0, glm::vec3(0.0f), 0.02f); // world (1, 0, 0)
    // Lies at (1, 0.08, 0) in the world. Its scale of 0.03 tells it from the other "soma" at 0.04.
    manager.AddLabelInstance(1, glm::vec3(0.0f, 0.08f, 0.0f), 0.03f);
    manager.AddLabelInstance(1, glm::vec3(0.0f, 0.0f, 0.0f), 0.04f); // ties with the first

    // For (1, 0.06, 0) the distances are 0.06 to "axon" and 0.02 to "soma", so the later entry
    // wins. At (1, -0.1, 0) the nearest is 0.1 away, and the limit itself does not count as near.
    struct Case {
        const char* name;
        glm::vec3 point;
        const char* text;
        float scale;
    } cases[] = {
        {"the first of equal distances", {1.0f, 0.0f, 0.0f}, "axon", 0.02f},
        {"the nearer one", {1.0f, 0.06f, 0.0f}, "soma", 0.03f},
        {"exactly 0.1 away", {1.0f, -0.1f, 0.0f}, "", 0.0f},
        {"far away", {5.0f, 5.0f, 5.0f}, "", 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // When nothing is near enough the result is an instance with empty text, scale 0 and
        // position 0, so callers can test the text.
        const LabelManager::LabelInstance found = manager.GetClosestLabelInstance(c.point, &placement);
        EXPECT_EQ(found.text, c.text);
        EXPECT_FLOAT_EQ(found.scale, c.scale);
        if (found.text.empty()) {
            ExpectNear(found.position, glm::vec3(0.0f), 0.0f);
        }
    }
}

TEST_F(LabelManagerTest, OpeningMigratesOldInstancesOnceAndDropsThoseOfUnknownTexts)
{
    // Just "axon" is in the label set; the records of "gone" have no label to belong to.
    CreateLabel("axon");
    PutRecord("labelInstances::axon1.000000_2.500000_3.000000", LegacyLabelInstanceRecord{{1.0f, 2.5f, 3.0f}, "axon"});
    PutRecord("labelInstances::gone1.000000_1.000000_1.000000", LegacyLabelInstanceRecord{{1.0f, 1.0f, 1.0f}, "gone"});
    PutRecord("labelInstancesScaled::gone1.000000_1.000000_1.000000_scale:0.100000",
              LabelInstanceRecord{{1.0f, 1.0f, 1.0f}, "gone", 0.1f});
    // The migration is not a user's edit: it writes in demo mode too.
    ConfigManager::SetBoolVariable("demoMode", true);

    LabelManager manager = Opened();
    ASSERT_EQ(manager.GetInstances().size(), 1u);
    ExpectNear(manager.GetInstances()[0].position, m_axonPlace, 0.0f);
    EXPECT_EQ(manager.GetInstances()[0].text, "axon");
    // Old records hold no scale, so the migration gives them 0.0005, which also ends up in the new
    // key.
    EXPECT_FLOAT_EQ(manager.GetInstances()[0].scale, 0.0005f);
    // The old family is emptied completely, including the record of the unknown text that was not
    // carried over.
    EXPECT_TRUE(Family<LegacyLabelInstanceRecord>("labelInstances::").empty());
    const auto stored = Scaled();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].first, Key("labelInstancesScaled::axon1.000000_2.500000_3.000000_scale:0.000500"));
    ExpectNear(stored[0].second.position, glm::vec3(1.0f, 2.5f, 3.0f), 0.0f);

    // A second opening must leave the store exactly as it is, otherwise each start would rewrite
    // or duplicate instances.
    const auto before = Snapshot();
    EXPECT_EQ(Opened().GetInstances().size(), 1u);
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(LabelManagerTest, DemoModeEditsMemoryOnly)
{
    CreateLabel("axon");
    PutRecord(AxonPlaceName("axon"), LabelInstanceRecord{{1.0f, 2.5f, 3.0f}, "axon", 0.02f});
    LabelManager manager = Opened();
    // Switched on after loading, so the edits below are the first things it affects.
    ConfigManager::SetBoolVariable("demoMode", true);
    const auto before = Snapshot();

    manager.AddLabelInstance(0, glm::vec3(4.0f), 0.1f);
    ASSERT_EQ(manager.GetInstances().size(), 2u);
    // This instance has a record in the store. Removing it from memory must leave that record in
    // place, as the snapshot comparison shows.
    manager.RemoveLabelInstance(manager.GetInstances()[0]);
    ASSERT_EQ(manager.GetInstances().size(), 1u);
    ExpectNear(manager.GetInstances()[0].position, glm::vec3(4.0f), 0.0f);
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(LabelManagerTest, DamagedInstanceRecordsAreLoggedAndSkipped)
{
    CreateLabel("axon");
    PutRecord(AxonPlaceName("axon"), LabelInstanceRecord{{1.0f, 2.5f, 3.0f}, "axon", 0.02f});
    // A text length far beyond the bytes present, and a record cut short.
    const std::string scaled = ProjectIO::DBAccessor::EncodeValue(LabelInstanceRecord{{1, 1, 1}, "axon", 0.02f});
    std::string wild = scaled;
    // The three position floats fill bytes 0 to 11, so byte 12 belongs to the text length.
    wild[12] = '\x7f';
    ASSERT_TRUE(m_db.PutRaw(Key("labelInstancesScaled::wild"), wild));
    // Fourteen bytes end just two bytes after the position, before the text and scale.
    ASSERT_TRUE(m_db.PutRaw(Key("labelInstancesScaled::short"), wild.substr(0, 14)));
    // An old record with a scale too many is not migrated, and is kept.
    ASSERT_TRUE(m_db.PutRaw(Key("labelInstances::long"), scaled));

    LabelManager manager = Opened();
    // One damaged record does not stop the loading: the good instance still arrives, and each bad
    // key is named in the log.
    ASSERT_EQ(manager.GetInstances().size(), 1u);
    EXPECT_EQ(manager.GetInstances()[0].text, "axon");
    EXPECT_TRUE(m_log.Contains("labelInstancesScaled::wild")) << m_log.Text();
    EXPECT_TRUE(m_log.Contains("labelInstancesScaled::short")) << m_log.Text();
    EXPECT_TRUE(m_log.Contains("labelInstances::long")) << m_log.Text();
    EXPECT_TRUE(Has("labelInstances::long"));
}

} // namespace
