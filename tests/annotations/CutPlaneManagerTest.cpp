/*
 * Tests the colour list of a cut plane manager and its pair of dirty flags, from the built-in
 * defaults through recycling to loading a stored list. Most tests build a manager on a null
 * pointer, change or load its colours and compare the whole list, so unintended changes elsewhere
 * in it show up too. Loading replaces the current list if the stored value is usable and otherwise
 * leaves it alone.
 */
#include "annotations/CutPlaneManager.h"

#include "AnnotationsTestSupport.h"

#include <cstring>

namespace {

class CutPlaneManagerTest : public LumivoxTest::AnnotationDatabaseTest {
protected:
    // The stored form: an int32 count, then r, g, b, a as floats per colour.
    void StoreColors(const std::vector<glm::vec4>& colors)
    {
        const int32_t count = static_cast<int32_t>(colors.size());
        std::string bytes(reinterpret_cast<const char*>(&count), 4);
        for (const glm::vec4& c : colors)
            for (float f : {c.r, c.g, c.b, c.a})
                bytes.append(reinterpret_cast<const char*>(&f), 4);
        ASSERT_TRUE(m_db.PutRaw(Key(CutPlaneManager::kColorListName), bytes));
    }
    // Taken from a new manager on every call, so changes a test makes to its own manager do not
    // alter what it is compared with.
    static std::vector<glm::vec4> Defaults()
    {
        return CutPlaneManager(nullptr).GetColors();
    }
};

TEST_F(CutPlaneManagerTest, FreshManagerHasTheTenDefaultsAndBothFlagsSet)
{
    const CutPlaneManager manager(nullptr);
    ASSERT_EQ(manager.GetColors().size(), 10u);
    EXPECT_EQ(manager.GetColor(0), glm::vec4(255, 51, 51, 255));
    EXPECT_EQ(manager.GetColor(5), glm::vec4(0, 255, 0, 255));
    EXPECT_EQ(manager.GetColor(9), glm::vec4(127, 0, 255, 255));
    EXPECT_EQ(manager.GetAreCutListsDirty(), std::make_pair(true, true));
}

TEST_F(CutPlaneManagerTest, FlagsAreStoredAsOnePair)
{
    CutPlaneManager manager(nullptr);
    manager.SetAreCutListsDirty({false, true});
    EXPECT_EQ(manager.GetAreCutListsDirty(), std::make_pair(false, true));
    manager.SetAreCutListsDirty({true, false});
    EXPECT_EQ(manager.GetAreCutListsDirty(), std::make_pair(true, false));
}

TEST_F(CutPlaneManagerTest, MoveColorToBackRecyclesOnlyIndexesOfTheFirstTen)
{
    CutPlaneManager manager(nullptr);
    // The list has ten entries, so 10 is the first index past its end.
    for (int n : {10, 11, -1}) {
        SCOPED_TRACE(n);
        manager.MoveColorToBack(n);
        EXPECT_EQ(manager.GetColors(), Defaults());
    }

    manager.MoveColorToBack(0);
    // The former second colour is now first, the former last has moved to index 8, and the
    // recycled one is at the end.
    EXPECT_EQ(manager.GetColor(0), glm::vec4(0, 102, 0, 255));
    EXPECT_EQ(manager.GetColor(8), glm::vec4(127, 0, 255, 255));
    EXPECT_EQ(manager.GetColor(9), glm::vec4(255, 51, 51, 255));
    ASSERT_EQ(manager.GetColors().size(), 10u);

    // A middle colour: those after it move forward by one.
    manager.MoveColorToBack(3);
    const std::vector<glm::vec4> d = Defaults();
    // After the first move the order is d1 to d9, then d0. Index 3 therefore holds d4, not d3, and
    // d4 goes behind d0.
    EXPECT_EQ(manager.GetColors(), (std::vector<glm::vec4>{d[1], d[2], d[3], d[5], d[6], d[7], d[8], d[9], d[0], d[4]}));
}

TEST_F(CutPlaneManagerTest, StoredListReplacesTheDefaultsWhateverItsLength)
{
    std::vector<glm::vec4> twelve;
    // Red differs per entry (0, 20, up to 220), so a lost or reordered colour would be noticed.
    for (int i = 0; i < 12; ++i)
        twelve.push_back(glm::vec4(static_cast<float>(i * 20), 1.5f, 2, 255));
    StoreColors(twelve);
    CutPlaneManager manager(nullptr);
    manager.LoadColorList(m_db);
    EXPECT_EQ(manager.GetColors(), twelve);
    EXPECT_EQ(manager.GetColor(11), glm::vec4(220, 1.5f, 2, 255));
    // Indexes 10 and 11 exist here, but only the first ten are recycled.
    manager.MoveColorToBack(10);
    EXPECT_EQ(manager.GetColors(), twelve);

    // A short list: the tools still ask for colours 0 to 9, and an index
    // beyond the list gives that plane's default colour.
    StoreColors({glm::vec4(1, 2, 3, 4), glm::vec4(5, 6, 7, 8)});
    manager.LoadColorList(m_db);
    ASSERT_EQ(manager.GetColors().size(), 2u);
    EXPECT_EQ(manager.GetColor(1), glm::vec4(5, 6, 7, 8));
    EXPECT_EQ(manager.GetColor(2), glm::vec4(255, 153, 51, 255));
    // Defaults repeat every ten planes: 12 gives the default of plane 2. A negative index gives
    // the first default.
    EXPECT_EQ(manager.GetColor(12), glm::vec4(255, 153, 51, 255));
    EXPECT_EQ(manager.GetColor(-3), glm::vec4(255, 51, 51, 255));
    // Index 5 is among the first ten but outside this list of two, so nothing may move.
    manager.MoveColorToBack(5);
    EXPECT_EQ(manager.GetColors().size(), 2u);
}

TEST_F(CutPlaneManagerTest, EmptyMissingOrDamagedListKeepsTheCurrentOne)
{
    CutPlaneManager manager(nullptr);
    // Makes the list differ from the defaults, so that a load that fell back to them would not
    // pass for one that kept the current list.
    manager.MoveColorToBack(0);
    const std::vector<glm::vec4> current = manager.GetColors();

    manager.LoadColorList(m_db); // nothing stored
    EXPECT_EQ(manager.GetColors(), current);
    StoreColors({});
    manager.LoadColorList(m_db);
    EXPECT_EQ(manager.GetColors(), current);
    // A count of three over the bytes of one colour.
    const int32_t three = 3;
    std::string bytes(reinterpret_cast<const char*>(&three), 4);
    // Three colours need 3 * 16 = 48 bytes, but 16 follow the count. The value is refused as a
    // whole, and the one colour that is there is not taken.
    bytes.append(16, '\0');
    ASSERT_TRUE(m_db.PutRaw(Key(CutPlaneManager::kColorListName), bytes));
    manager.LoadColorList(m_db);
    EXPECT_EQ(manager.GetColors(), current);
    // A closed database.
    manager.LoadColorList(ProjectIO::DBAccessor());
    EXPECT_EQ(manager.GetColors(), current);
}

} // namespace
