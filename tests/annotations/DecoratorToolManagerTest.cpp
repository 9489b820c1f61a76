/*
 * Checks a manager of arrow and box decorations by comparing the places where a change shows up:
 * its in-memory lists in model space, the records and counters in the project database in voxel
 * units, and the lists published to a core. The fixture gives the manager a recording core and
 * keeps a pointer to it, so a test can switch a session on, fill the world state and look back at
 * what was published. Most tests push, select and then delete or clear; the opening tests write
 * records first and call InjectDB afterwards. The frame tests call Update, which takes over lists
 * from the world state, draws, and drops the selection.
 */
#include "annotations/DecorationHost.h"
#include "annotations/DecoratorToolManager.h"

#include "AnnotationsTestSupport.h"

#include "volumerender/UserCoordinateFrameTransformation.h"

#include "render/GeometryRenderer.h"

#include "foundation/ConfigManager.h"
#include "statesync/DynamicState.h"

#include <cstring>

namespace {

using Arrow = DecoratorToolManager::Arrow;
using DecorationBox = DecoratorToolManager::Box;
using ArrowList = DecoratorToolManager::ArrowList;
using BoxList = DecoratorToolManager::BoxList;
using StateSync::DynamicState;
namespace Keys = ProjectIO::Keys;

// The core as the decorations see it: what was published, a switch for a
// session and a world state the test fills.
class RecordingDecorationCore : public IDecorationCore {
public:
    bool IsActiveState() override { return active; }
    // Keeps a copy of each published list rather than the last one alone, so tests can count
    // publications as well as inspect the newest with back().
    void UpdateArrowDecorations(const ArrowList& arrows) override { publishedArrows.push_back(arrows); }
    void UpdateBoxDecorations(const BoxList& boxes) override { publishedBoxes.push_back(boxes); }
    bool GetWorldStateHasChanged() override { return changed; }
    // Hands out the address of the member, so a test may change a slot between two calls of Update
    // and the manager sees the new bytes on the next one.
    const DynamicState* GetWorldStateBuffer() override { return &world; }

    bool active = false;
    // Gates the take-over: while this is false, Update must leave the lists alone even if a slot
    // holds something different.
    bool changed = false;
    DynamicState world;
    std::vector<ArrowList> publishedArrows;
    std::vector<BoxList> publishedBoxes;
};

// Sets the demoMode variable for one scope. The setting is reached through static calls and would
// outlive the test, so the destructor puts the old value back, also when a failed ASSERT leaves
// the test early.
class ScopedDemoMode {
public:
    // The old value is read in the initializer list, before the body overwrites it.
    explicit ScopedDemoMode(bool on) : m_old(ConfigManager::GetBoolVariable("demoMode"))
    {
        ConfigManager::SetBoolVariable("demoMode", on);
    }
    ~ScopedDemoMode() { ConfigManager::SetBoolVariable("demoMode", m_old); }

private:
    bool m_old;
};

// Builds a record directly, without a manager, so a test can choose the id and store values that
// PushArrow would have normalised. The points are taken as they are: the caller decides whether
// they mean voxels (current database records) or model space (lists and older records).
Arrow MakeArrow(const glm::vec3& a, const glm::vec3& b, float radius, int32_t id)
{
    Arrow arrow;
    arrow.a = glm::vec4(a, 1.0f);
    arrow.b = glm::vec4(b, 1.0f);
    arrow.threshold_along[1] = 1.0f;
    arrow.color = glm::ivec4(10, 20, 30, 255);
    arrow.alternativeColor = glm::ivec4(255);
    arrow.length = glm::distance(a, b);
    // The same value PushArrow gives, so arrows built here and pushed ones agree in this field.
    arrow.aRadius = 0.001f;
    arrow.bRadius = radius;
    arrow.id = id;
    return arrow;
}

// Unlike PushBox this does not sort the corners, so the caller has to pass them as true minimum
// and maximum.
DecorationBox MakeBox(const glm::vec3& min, const glm::vec3& max, int32_t id)
{
    DecorationBox box;
    box.min = glm::vec4(min, 1.0f);
    box.max = glm::vec4(max, 1.0f);
    box.color = glm::ivec4(40, 50, 60, 255);
    box.alternativeColor = glm::ivec4(255);
    box.edgeRadius = 0.1f;
    box.id = id;
    return box;
}

// Copies the bytes out instead of casting the pointer, because an offset into the string need not
// be aligned for T. Nothing checks the range here: offset plus sizeof(T) must lie within the
// bytes, which is why the callers assert the record size first.
template <typename T>
T RecordField(const std::string& bytes, size_t offset)
{
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// Ids in list order, so a single comparison covers which elements are present, how many there are
// and how they are ordered.
std::vector<int32_t> DecorationIds(const ArrowList& arrows)
{
    std::vector<int32_t> ids;
    for (const Arrow& arrow : arrows)
        ids.push_back(arrow.id);
    return ids;
}

std::vector<int32_t> DecorationIds(const BoxList& boxes)
{
    std::vector<int32_t> ids;
    for (const DecorationBox& box : boxes)
        ids.push_back(box.id);
    return ids;
}

// A manager with a recording core on a database of voxel size (2, 2, 4).
class DecoratorToolManagerTest : public LumivoxTest::AnnotationManagerTest<DecoratorToolManager> {
protected:
    // The raw pointer has to be taken before the move, since the unique_ptr is empty afterwards.
    // The manager owns the core from then on, so m_core is valid only as long as the manager keeps
    // it. Tests that look at stored records call InjectDB themselves.
    void SetUp() override
    {
        AnnotationManagerTest::SetUp();
        auto core = std::make_unique<RecordingDecorationCore>();
        m_core = core.get();
        m_manager.SetCore(std::move(core));
    }

    // The result of GetRaw is not looked at here; Decoded checks that the bytes really form a
    // record.
    std::string Stored(const std::string& recordName) const
    {
        std::string bytes;
        m_db.GetRaw(Key(recordName), bytes);
        return bytes;
    }
    template <typename T>
    T Decoded(const std::string& recordName) const
    {
        T value{};
        // The view points into a temporary string, which lives until the end of this full
        // expression and so outlasts the decoding. EXPECT is used because the ASSERT macros need a
        // function returning void.
        EXPECT_TRUE(ProjectIO::DecodeRecord(std::string_view(Stored(recordName)), value)) << recordName;
        return value;
    }
    // The fallback of -1 is a value no counter takes, so a missing key can be told from a counter
    // stored as 0.
    int32_t StoredInt(const char* name) const { return m_db.GetInt(name, -1); }

    // Three arrows side by side along x and three boxes, pushed in order.
    void PushThreeOfEach()
    {
        for (int i = 0; i < 3; ++i) {
            // The rows lie at y = 0, 10 and 20. Arrows have radius 0.5 and boxes are 2 high, so a
            // point on one row cannot hit a neighbour: y = 21 falls only into box 2, which spans
            // 20 to 22.
            const float y = 10.0f * static_cast<float>(i);
            m_manager.PushArrow(glm::vec4(0, y, 0, 1), glm::vec4(10, y, 0, 1), 0.5f, glm::ivec4(1, 2, 3, 4));
            m_manager.PushBox(glm::vec4(0, y, 0, 1), glm::vec4(2, y + 2, 2, 1), 0.1f, glm::ivec4(5, 6, 7, 8));
        }
    }

    DecoratorToolManager m_manager;
    RecordingDecorationCore* m_core = nullptr;
};

// --- Records -------------------------------------------------------------------

TEST_F(DecoratorToolManagerTest, RecordsHaveTheirFixedLayouts)
{
    Arrow arrow = MakeArrow({1, 2, 3}, {4, 5, 6}, 0.25f, 77);
    // Differs from both usual ends, 0 and 1, so that swapped or defaulted thresholds would show.
    arrow.threshold_along[0] = 0.125f;
    arrow.isSelected = true;
    const std::string a = ProjectIO::DBAccessor::EncodeValue(arrow);
    ASSERT_EQ(a.size(), DecoratorToolManager::kArrowRecordSize);
    EXPECT_EQ(RecordField<glm::vec4>(a, 0), glm::vec4(1, 2, 3, 1));
    EXPECT_EQ(RecordField<glm::vec4>(a, 16), glm::vec4(4, 5, 6, 1));
    // The fields follow each other without gaps: two points of 16 bytes end at 32, two thresholds
    // at 40, two colours of 16 bytes at 72, then three floats bring the id to 84. Moving a field
    // would make existing records unreadable.
    EXPECT_EQ(RecordField<float>(a, 32), 0.125f);
    EXPECT_EQ(RecordField<float>(a, 36), 1.0f);
    EXPECT_EQ(RecordField<glm::ivec4>(a, 40), glm::ivec4(10, 20, 30, 255));
    EXPECT_EQ(RecordField<glm::ivec4>(a, 56), glm::ivec4(255));
    EXPECT_EQ(RecordField<float>(a, 72), arrow.length);
    EXPECT_EQ(RecordField<float>(a, 76), 0.001f);
    EXPECT_EQ(RecordField<float>(a, 80), 0.25f);
    EXPECT_EQ(RecordField<int32_t>(a, 84), 77);

    DecorationBox box = MakeBox({-1, -2, -3}, {1, 2, 3}, 9);
    box.isSelected = true;
    const std::string b = ProjectIO::DBAccessor::EncodeValue(box);
    ASSERT_EQ(b.size(), DecoratorToolManager::kBoxRecordSize);
    EXPECT_EQ(RecordField<glm::vec4>(b, 0), glm::vec4(-1, -2, -3, 1));
    EXPECT_EQ(RecordField<glm::vec4>(b, 16), glm::vec4(1, 2, 3, 1));
    EXPECT_EQ(RecordField<glm::ivec4>(b, 32), glm::ivec4(40, 50, 60, 255));
    EXPECT_EQ(RecordField<glm::ivec4>(b, 48), glm::ivec4(255));
    // Two corners and two colours of 16 bytes each give 64, so a box has no thresholds, length or
    // second radius in between.
    EXPECT_EQ(RecordField<float>(b, 64), 0.1f);
    EXPECT_EQ(RecordField<int32_t>(b, 68), 9);

    // The selection is never carried: a list read back is unselected.
    ArrowList decoded;
    ASSERT_TRUE(DecoratorToolManager::ReadArrowList(ProjectIO::DBAccessor::EncodeValue(ArrowList{arrow}), decoded,
                                                    "Arrows"));
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_FALSE(decoded[0].isSelected);
    EXPECT_EQ(decoded[0].id, 77);
    EXPECT_EQ(decoded[0].threshold_along[0], 0.125f);
}

// An encoded list is a four-byte count followed by the records. The unaltered bytes are read
// first, so that each later rejection can only come from the one change made to them.
TEST_F(DecoratorToolManagerTest, ListReadersRejectACountTheBytesDoNotHold)
{
    const ArrowList two = {MakeArrow({0, 0, 0}, {1, 0, 0}, 1, 0), MakeArrow({0, 0, 0}, {0, 1, 0}, 1, 1)};
    const std::string good = ProjectIO::DBAccessor::EncodeValue(two);
    ArrowList arrows;
    ASSERT_TRUE(DecoratorToolManager::ReadArrowList(good, arrows, "Arrows"));
    EXPECT_EQ(DecorationIds(arrows), (std::vector<int32_t>{0, 1}));

    struct Case {
        const char* name;
        std::string bytes;
    };
    // The count sits in the first four bytes. Writing 3 over the 2 promises a record that the
    // bytes do not contain.
    std::string countTooLarge = good;
    const int32_t three = 3;
    std::memcpy(&countTooLarge[0], &three, sizeof three);
    std::string negative = good;
    const int32_t minusOne = -1;
    std::memcpy(&negative[0], &minusOne, sizeof minusOne);
    // The reader has to match the length exactly, in both directions: one byte less cuts the last
    // record and one byte more is left over. In the last case the length 2 is given explicitly
    // because the zero byte would otherwise end the string, and two bytes are too few for a count.
    const Case cases[] = {
        {"count larger than the records", countTooLarge},
        {"negative count", negative},
        {"a record cut short", good.substr(0, good.size() - 1)},
        {"bytes after the records", good + "x"},
        {"no count", std::string("\x01\x00", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_log.Clear();
        // A list with something in it shows that a failed read leaves the target untouched, not
        // merely empty or half filled.
        ArrowList kept = {MakeArrow({0, 0, 0}, {1, 1, 1}, 1, 42)};
        EXPECT_FALSE(DecoratorToolManager::ReadArrowList(c.bytes, kept, "The shared arrows"));
        EXPECT_EQ(DecorationIds(kept), (std::vector<int32_t>{42}));
        EXPECT_TRUE(m_log.Contains("The shared arrows")) << m_log.Text();
    }

    std::string boxes = ProjectIO::DBAccessor::EncodeValue(BoxList{MakeBox({0, 0, 0}, {1, 1, 1}, 3)});
    std::memcpy(&boxes[0], &three, sizeof three);
    BoxList keptBoxes;
    EXPECT_FALSE(DecoratorToolManager::ReadBoxList(boxes, keptBoxes, "The shared boxes"));
    EXPECT_TRUE(keptBoxes.empty());
}

// --- Pushing -------------------------------------------------------------------

TEST_F(DecoratorToolManagerTest, PushKeepsModelSpaceAndStoresVoxelUnits)
{
    // The database must be attached before the pushes, since the records are written as part of
    // each push.
    m_manager.InjectDB(m_db);
    // With voxel size (2, 2, 4) the point (2, 4, 8) is stored as (1, 2, 2). The unusual w values
    // tell the two copies apart: the list keeps 0.5 and 7, the record gets 1.
    m_manager.PushArrow(glm::vec4(2, 4, 8, 0.5f), glm::vec4(6, 4, 8, 7), 0.5f, glm::ivec4(10, 20, 30, 40));
    // The corners are given crossed on x and z. They are sorted axis by axis, so x runs 0 to 4, y
    // 0 to 8 and z 0 to 8, and dividing by the voxel size gives a stored maximum of (2, 4, 2).
    m_manager.PushBox(glm::vec4(4, 0, 8, 3), glm::vec4(0, 8, 0, 5), 0.2f, glm::ivec4(1, 2, 3, 4));

    const ArrowList arrows = m_manager.GetArrowContainer();
    ASSERT_EQ(arrows.size(), 1u);
    const Arrow& arrow = arrows[0];
    EXPECT_EQ(arrow.a, glm::vec4(2, 4, 8, 0.5f)); // as the tool gave it
    EXPECT_EQ(arrow.b, glm::vec4(6, 4, 8, 7));
    EXPECT_EQ(arrow.threshold_along[0], 0.0f);
    EXPECT_EQ(arrow.threshold_along[1], 1.0f);
    EXPECT_EQ(arrow.color, glm::ivec4(10, 20, 30, 40));
    EXPECT_EQ(arrow.alternativeColor, glm::ivec4(255));
    EXPECT_FLOAT_EQ(arrow.length, 4.0f);
    EXPECT_FLOAT_EQ(arrow.aRadius, 0.001f);
    EXPECT_FLOAT_EQ(arrow.bRadius, 0.5f);
    EXPECT_FALSE(arrow.isSelected);
    EXPECT_EQ(arrow.id, 0);

    const Arrow stored = Decoded<Arrow>(ProjectIO::ArrowDecorationKey(0));
    EXPECT_EQ(stored.a, glm::vec4(1, 2, 2, 1));
    EXPECT_EQ(stored.b, glm::vec4(3, 2, 2, 1));
    EXPECT_FLOAT_EQ(stored.length, 2.0f); // of the stored points
    // Radii are stored unscaled. With anisotropic voxels there is no single factor that could
    // convert them.
    EXPECT_FLOAT_EQ(stored.bRadius, 0.5f);
    EXPECT_EQ(stored.color, glm::ivec4(10, 20, 30, 40));

    const BoxList boxes = m_manager.GetBoxContainer();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].min, glm::vec4(0, 0, 0, 1));
    EXPECT_EQ(boxes[0].max, glm::vec4(4, 8, 8, 1));
    EXPECT_EQ(boxes[0].alternativeColor, glm::ivec4(255));
    const DecorationBox storedBox = Decoded<DecorationBox>(ProjectIO::BoxDecorationKey(0));
    EXPECT_EQ(storedBox.min, glm::vec4(0, 0, 0, 1));
    EXPECT_EQ(storedBox.max, glm::vec4(2, 4, 2, 1));
    EXPECT_FLOAT_EQ(storedBox.edgeRadius, 0.2f);

    EXPECT_EQ(StoredInt(Keys::kArrowCount), 1);
    // The next id is kept under its own key beside the count, because the two drift apart after
    // the first delete.
    EXPECT_EQ(StoredInt(Keys::kNextArrowId), 1);
    EXPECT_EQ(StoredInt(Keys::kBoxCount), 1);
    EXPECT_EQ(StoredInt(Keys::kNextBoxId), 1);
    // Each change is published with the whole list.
    ASSERT_EQ(m_core->publishedArrows.size(), 1u);
    EXPECT_EQ(DecorationIds(m_core->publishedArrows.back()), (std::vector<int32_t>{0}));
    ASSERT_EQ(m_core->publishedBoxes.size(), 1u);
    EXPECT_EQ(m_core->publishedBoxes.back()[0].max, glm::vec4(4, 8, 8, 1));
}

// --- Selecting -------------------------------------------------------------------

TEST_F(DecoratorToolManagerTest, ArrowSelectionFollowsTheSelectableStretchAndTheShaftRadius)
{
    // A point selects an arrow when it lies alongside the stretch between the two ends, ends
    // included, and no further from the axis than the shaft radius. So (0, 0.5, 0) counts, (5,
    // 0.51, 0) is too far out and (10.1, 0, 0) is past the end. An arrow of length 0 has no
    // direction and stays unselected even at distance 0.
    struct Case {
        const char* name;
        glm::vec3 a, b;
        glm::vec3 point;
        bool selected;
    };
    // Arrows of shaft radius 0.5.
    const Case cases[] = {
        {"on the axis", {0, 0, 0}, {10, 0, 0}, {5, 0, 0}, true},
        {"a radius off the axis at the tip", {0, 0, 0}, {10, 0, 0}, {0, 0.5f, 0}, true},
        {"a radius off the axis at the tail", {0, 0, 0}, {10, 0, 0}, {10, 0.5f, 0}, true},
        {"just beyond the radius", {0, 0, 0}, {10, 0, 0}, {5, 0.51f, 0}, false},
        {"in front of the tip", {0, 0, 0}, {10, 0, 0}, {-0.1f, 0, 0}, false},
        {"behind the tail", {0, 0, 0}, {10, 0, 0}, {10.1f, 0, 0}, false},
        {"length 0, on its point", {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new manager for each case, as a miss does not remove a mark set earlier. It has
        // neither core nor database, so pushing and selecting must work without them.
        DecoratorToolManager manager;
        manager.PushArrow(glm::vec4(c.a, 1), glm::vec4(c.b, 1), 0.5f, glm::ivec4(255));
        manager.SelectArrow(glm::vec4(c.point, 1));
        EXPECT_EQ(manager.GetArrowContainer()[0].isSelected, c.selected);
    }
}

TEST_F(DecoratorToolManagerTest, BoxSelectionIncludesFacesAndCorners)
{
    struct Case {
        const char* name;
        glm::vec3 point;
        bool selected;
    };
    // The box spans 0 to 2 on each axis and its bounds are inclusive, so 2 is a hit and 2.001 is
    // not. One axis outside is enough for a miss.
    const Case cases[] = {
        {"inside", {1, 1, 1}, true},         {"on a face", {2, 1, 1}, true},
        {"on a corner", {0, 0, 0}, true},     {"on the far corner", {2, 2, 2}, true},
        {"just outside", {2.001f, 1, 1}, false}, {"outside in z only", {1, 1, -0.5f}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecoratorToolManager manager;
        // Pushed with the larger corner first: the containment test relies on PushBox having
        // sorted the corners.
        manager.PushBox(glm::vec4(2, 2, 2, 1), glm::vec4(0, 0, 0, 1), 0.1f, glm::ivec4(255));
        manager.SelectBox(glm::vec4(c.point, 1));
        EXPECT_EQ(manager.GetBoxContainer()[0].isSelected, c.selected);
    }
}

TEST_F(DecoratorToolManagerTest, AMissKeepsAMarkAndUnselectAllClearsEveryMark)
{
    PushThreeOfEach();
    m_manager.SelectArrow(glm::vec4(5, 0, 0, 1));
    // Nothing lies near y = 500. The mark from the call before has to survive, which is what lets
    // several calls build up one selection.
    m_manager.SelectArrow(glm::vec4(5, 500, 0, 1));
    m_manager.SelectBox(glm::vec4(1, 21, 1, 1));
    m_manager.SelectBox(glm::vec4(-5, -5, -5, 1));
    EXPECT_TRUE(m_manager.GetArrowContainer()[0].isSelected);
    EXPECT_FALSE(m_manager.GetArrowContainer()[1].isSelected);
    EXPECT_TRUE(m_manager.GetBoxContainer()[2].isSelected);
    m_manager.UnselectAll();
    EXPECT_FALSE(m_manager.GetArrowContainer()[0].isSelected);
    EXPECT_FALSE(m_manager.GetBoxContainer()[2].isSelected);
}

// --- Deleting and clearing -----------------------------------------------------

TEST_F(DecoratorToolManagerTest, TwoAdjacentSelectedDecorationsAreBothDeleted)
{
    m_manager.InjectDB(m_db);
    PushThreeOfEach();
    // A fourth of each crossing the second at (5, 10, 0) and (1, 11, 1).
    m_manager.PushArrow(glm::vec4(5, 5, 0, 1), glm::vec4(5, 15, 0, 1), 0.5f, glm::ivec4(1));
    m_manager.PushBox(glm::vec4(0, 10, 0, 1), glm::vec4(1, 11, 1, 1), 0.1f, glm::ivec4(1));
    // Arrows 1, 2 and 3 (the second and third next to each other, the
    // fourth moving into their place), boxes 1 and 2.
    m_manager.SelectArrow(glm::vec4(5, 10, 0, 1)); // arrows 1 and 3
    m_manager.SelectArrow(glm::vec4(5, 20, 0, 1)); // arrow 2
    m_manager.SelectBox(glm::vec4(1, 21, 1, 1));   // box 2
    // Box 1 reaches x = 2 while the added box 3 ends at x = 1, so x = 1.5 separates them although
    // they overlap.
    m_manager.SelectBox(glm::vec4(1.5f, 11, 1, 1)); // box 1 only

    // Removing arrow 1 moves arrow 2 into its place. A loop that then steps on would pass over
    // arrow 2, and it would survive here although it is selected.
    m_manager.DeleteSelectedArrows();
    m_manager.DeleteSelectedBoxes();
    EXPECT_EQ(DecorationIds(m_manager.GetArrowContainer()), (std::vector<int32_t>{0}));
    EXPECT_EQ(DecorationIds(m_manager.GetBoxContainer()), (std::vector<int32_t>{0, 3}));
    EXPECT_EQ(m_manager.GetArrowCount(), 1);
    EXPECT_EQ(m_manager.GetBoxCount(), 2);
    // Still 4 with a single arrow left: the next id does not follow the length of the list.
    EXPECT_EQ(m_manager.GetNextArrowId(), 4);
    EXPECT_EQ(StoredInt(Keys::kArrowCount), 1);
    EXPECT_EQ(StoredInt(Keys::kBoxCount), 2);
    EXPECT_EQ(StoredInt(Keys::kNextBoxId), 4);
    for (int32_t id : {1, 2, 3})
        EXPECT_FALSE(Has(ProjectIO::ArrowDecorationKey(id))) << id;
    EXPECT_TRUE(Has(ProjectIO::ArrowDecorationKey(0)));
    for (int32_t id : {1, 2})
        EXPECT_FALSE(Has(ProjectIO::BoxDecorationKey(id))) << id;
    // Records are keyed by id, not by position. Box 3 is now second in the list and keeps its key,
    // so deleting others rewrites no remaining key.
    EXPECT_TRUE(Has(ProjectIO::BoxDecorationKey(3)));
    EXPECT_EQ(DecorationIds(m_core->publishedArrows.back()), (std::vector<int32_t>{0}));
    EXPECT_EQ(DecorationIds(m_core->publishedBoxes.back()), (std::vector<int32_t>{0, 3}));
}

TEST_F(DecoratorToolManagerTest, IdsGoOnAfterADeleteAndStartAgainAfterAClear)
{
    m_manager.InjectDB(m_db);
    PushThreeOfEach();
    // Selects the newest arrow, the one with the highest id. If ids came from the list size or the
    // largest id left, the next push would get 2 again; the counter makes it 3.
    m_manager.SelectArrow(glm::vec4(5, 20, 0, 1));
    m_manager.SelectBox(glm::vec4(1, 21, 1, 1));
    m_manager.DeleteSelectedArrows();
    m_manager.DeleteSelectedBoxes();
    m_manager.PushArrow(glm::vec4(0, 0, 0, 1), glm::vec4(1, 0, 0, 1), 0.5f, glm::ivec4(1));
    m_manager.PushBox(glm::vec4(0, 0, 0, 1), glm::vec4(1, 1, 1, 1), 0.1f, glm::ivec4(1));
    EXPECT_EQ(DecorationIds(m_manager.GetArrowContainer()), (std::vector<int32_t>{0, 1, 3}));
    EXPECT_EQ(DecorationIds(m_manager.GetBoxContainer()), (std::vector<int32_t>{0, 1, 3}));
    EXPECT_TRUE(Has(ProjectIO::ArrowDecorationKey(3)));

    m_manager.ClearArrows();
    m_manager.ClearBoxes();
    EXPECT_TRUE(m_manager.GetArrowContainer().empty());
    EXPECT_EQ(m_manager.GetArrowCount(), 0);
    // Clearing writes the counter as 0 instead of removing its key, which StoredInt would report
    // as -1.
    EXPECT_EQ(StoredInt(Keys::kNextArrowId), 0);
    EXPECT_EQ(StoredInt(Keys::kBoxCount), 0);
    EXPECT_TRUE(Family<Arrow>(Keys::kArrowDecorations).empty());
    EXPECT_TRUE(Family<DecorationBox>(Keys::kBoxDecorations).empty());
    EXPECT_TRUE(m_core->publishedArrows.back().empty());

    m_manager.PushArrow(glm::vec4(0, 0, 0, 1), glm::vec4(1, 0, 0, 1), 0.5f, glm::ivec4(1));
    m_manager.PushBox(glm::vec4(0, 0, 0, 1), glm::vec4(1, 1, 1, 1), 0.1f, glm::ivec4(1));
    EXPECT_EQ(DecorationIds(m_manager.GetArrowContainer()), (std::vector<int32_t>{0}));
    EXPECT_EQ(DecorationIds(m_manager.GetBoxContainer()), (std::vector<int32_t>{0}));
    EXPECT_EQ(StoredInt(Keys::kNextArrowId), 1);
    EXPECT_EQ(StoredInt(Keys::kNextBoxId), 1);
}

TEST_F(DecoratorToolManagerTest, BlockedWritesChangeTheListsButNoKeyOfTheDatabase)
{
    struct Case {
        const char* name;
        bool demoMode;
        bool session;
    };
    const Case cases[] = {{"demo", true, false}, {"session", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts in an experiment of its own, so nothing written for the first one is
        // found by the second.
        ASSERT_TRUE(UseNewExperiment(c.name));
        // Something stored beforehand, which a clear must leave.
        PutRecord(ProjectIO::ArrowDecorationKey(0), MakeArrow({0, 0, 0}, {1, 0, 0}, 0.5f, 0));
        PutRecord(ProjectIO::BoxDecorationKey(0), MakeBox({0, 0, 0}, {1, 1, 1}, 0));
        PutRecord(Keys::kArrowCount, int32_t(1));
        PutRecord(Keys::kNextArrowId, int32_t(1));
        PutRecord(Keys::kBoxCount, int32_t(1));
        PutRecord(Keys::kNextBoxId, int32_t(1));
        DecoratorToolManager manager;
        auto core = std::make_unique<RecordingDecorationCore>();
        RecordingDecorationCore& recording = *core;
        manager.SetCore(std::move(core));
        manager.InjectDB(m_db);
        // Taken after InjectDB and before the block is raised, so the later comparison covers just
        // the push, delete and clear calls.
        const auto before = Snapshot();

        // Sets the flag in both cases, also to false, so that each case has exactly one reason for
        // blocking writes.
        ScopedDemoMode demo(c.demoMode);
        recording.active = c.session;
        manager.PushArrow(glm::vec4(0, 5, 0, 1), glm::vec4(10, 5, 0, 1), 0.5f, glm::ivec4(1));
        manager.PushBox(glm::vec4(0, 0, 0, 1), glm::vec4(4, 4, 4, 1), 0.1f, glm::ivec4(1));
        EXPECT_EQ(DecorationIds(manager.GetArrowContainer()), (std::vector<int32_t>{0, 1}));
        EXPECT_EQ(manager.GetArrowCount(), 2);
        manager.SelectArrow(glm::vec4(5, 5, 0, 1));
        // The stored box is one voxel, which loads as (0, 0, 0) to (2, 2, 4). The point (3, 3, 3)
        // is outside it and hits only the pushed box, which reaches 4.
        manager.SelectBox(glm::vec4(3, 3, 3, 1));
        manager.DeleteSelectedArrows();
        manager.DeleteSelectedBoxes();
        EXPECT_EQ(DecorationIds(manager.GetArrowContainer()), (std::vector<int32_t>{0}));
        EXPECT_EQ(DecorationIds(manager.GetBoxContainer()), (std::vector<int32_t>{0}));
        manager.ClearArrows();
        manager.ClearBoxes();
        // Only the counter in memory starts again; the stored one still says 1, as the snapshot
        // comparison confirms.
        EXPECT_EQ(manager.GetNextArrowId(), 0);
        EXPECT_EQ(Snapshot(), before);
        // The session still hears of every change.
        EXPECT_EQ(recording.publishedArrows.size(), 3u);
        // The three publications are the push, the delete and the clear. Loading and selecting add
        // none, and a clear is published as an empty list.
        EXPECT_TRUE(recording.publishedArrows.back().empty());
    }
}

// --- Opening -------------------------------------------------------------------

TEST_F(DecoratorToolManagerTest, InjectDBLoadsInKeyOrderInModelSpace)
{
    // Ids 1, 2 and 10 show that the records come in the text order of their keys, where 10 stands
    // between 1 and 2.
    for (int32_t id : {1, 2, 10}) {
        Arrow arrow = MakeArrow({1, 1, 1}, {float(id), 1, 1}, 0.5f, id);
        arrow.length = 99.0f; // recomputed on loading
        // Loading must restore w to 1 whatever the record holds.
        arrow.a.w = 0.0f;
        PutRecord(ProjectIO::ArrowDecorationKey(id), arrow);
        PutRecord(ProjectIO::BoxDecorationKey(id), MakeBox({0, 0, 0}, {float(id), 1, 1}, id));
    }
    PutRecord(Keys::kArrowCount, int32_t(3));
    PutRecord(Keys::kNextArrowId, int32_t(11));
    PutRecord(Keys::kBoxCount, int32_t(5)); // counters are kept as stored
    PutRecord(Keys::kNextBoxId, int32_t(12));
    m_manager.InjectDB(m_db);

    const ArrowList arrows = m_manager.GetArrowContainer();
    EXPECT_EQ(DecorationIds(arrows), (std::vector<int32_t>{1, 10, 2}));
    ASSERT_EQ(arrows.size(), 3u);
    EXPECT_EQ(arrows[1].a, glm::vec4(2, 2, 4, 1));
    EXPECT_EQ(arrows[1].b, glm::vec4(20, 2, 4, 1));
    // Stored x runs from 1 to 10, which is 2 to 20 in model space, hence 18 and not the stored 99.
    EXPECT_FLOAT_EQ(arrows[1].length, 18.0f);
    EXPECT_FLOAT_EQ(arrows[1].bRadius, 0.5f);
    EXPECT_EQ(DecorationIds(m_manager.GetBoxContainer()), (std::vector<int32_t>{1, 10, 2}));
    EXPECT_EQ(m_manager.GetBoxContainer()[1].max, glm::vec4(20, 2, 4, 1));
    EXPECT_EQ(m_manager.GetArrowCount(), 3);
    EXPECT_EQ(m_manager.GetNextArrowId(), 11);
    EXPECT_EQ(m_manager.GetBoxCount(), 5);
    EXPECT_EQ(m_manager.GetNextBoxId(), 12);

    // Attached again, the records replace the lists rather than doubling them.
    m_manager.InjectDB(m_db);
    EXPECT_EQ(DecorationIds(m_manager.GetArrowContainer()), (std::vector<int32_t>{1, 10, 2}));
    EXPECT_EQ(DecorationIds(m_manager.GetBoxContainer()), (std::vector<int32_t>{1, 10, 2}));
}

TEST_F(DecoratorToolManagerTest, OlderRecordsAreMovedOnceAndLoadWithTheNewerOnes)
{
    // Older records keep list units and live under any name.
    PutRecord(std::string(Keys::kLegacyArrows) + "first", MakeArrow({2, 4, 8}, {4, 4, 8}, 0.5f, 7));
    // The text after the prefix carries no meaning; the new key is made from the id inside the
    // record, here 4.
    PutRecord(std::string(Keys::kLegacyBoxes) + "b", MakeBox({2, 2, 4}, {4, 4, 8}, 4));
    PutRecord(ProjectIO::ArrowDecorationKey(3), MakeArrow({1, 1, 1}, {2, 1, 1}, 0.5f, 3));
    {
        ScopedDemoMode demo(true); // the move happens whatever blocks writes
        m_manager.InjectDB(m_db);
    }
    EXPECT_EQ(DecorationIds(m_manager.GetArrowContainer()), (std::vector<int32_t>{3, 7}));
    EXPECT_EQ(m_manager.GetArrowContainer()[1].a, glm::vec4(2, 4, 8, 1));
    EXPECT_EQ(DecorationIds(m_manager.GetBoxContainer()), (std::vector<int32_t>{4}));
    EXPECT_EQ(m_manager.GetBoxContainer()[0].min, glm::vec4(2, 2, 4, 1));
    EXPECT_TRUE(Family<Arrow>(Keys::kLegacyArrows).empty());
    EXPECT_TRUE(Family<DecorationBox>(Keys::kLegacyBoxes).empty());
    // The move converts units as well as keys: (2, 4, 8) divided by the voxel size (2, 2, 4) gives
    // (1, 2, 2). Loading multiplies it back, so the arrow stays where it was.
    EXPECT_EQ(Decoded<Arrow>(ProjectIO::ArrowDecorationKey(7)).a, glm::vec4(1, 2, 2, 1));
    EXPECT_EQ(Decoded<DecorationBox>(ProjectIO::BoxDecorationKey(4)).max, glm::vec4(2, 2, 2, 1));

    // A second opening finds nothing to move.
    const auto migrated = Snapshot();
    // A fresh manager, so its lists can only come from the database. Had the points been converted
    // a second time, the snapshot would differ.
    DecoratorToolManager again;
    again.InjectDB(m_db);
    EXPECT_EQ(Snapshot(), migrated);
    EXPECT_EQ(DecorationIds(again.GetArrowContainer()), (std::vector<int32_t>{3, 7}));
}

TEST_F(DecoratorToolManagerTest, StoredRecordsOfTheWrongSizeAreSkipped)
{
    PutRecord(ProjectIO::ArrowDecorationKey(1), MakeArrow({0, 0, 0}, {1, 0, 0}, 0.5f, 1));
    const std::string arrow = ProjectIO::DBAccessor::EncodeValue(MakeArrow({0, 0, 0}, {1, 0, 0}, 0.5f, 2));
    // The id takes bytes 84 to 87, so 87 bytes lack its last one.
    ASSERT_TRUE(m_db.PutRaw(Key(ProjectIO::ArrowDecorationKey(2)), arrow.substr(0, 87)));
    ASSERT_TRUE(m_db.PutRaw(Key(ProjectIO::BoxDecorationKey(1)), arrow)); // an arrow is no box
    m_manager.InjectDB(m_db);
    // One unreadable record is passed over and logged under its key; the good ones beside it still
    // load.
    EXPECT_EQ(DecorationIds(m_manager.GetArrowContainer()), (std::vector<int32_t>{1}));
    EXPECT_TRUE(m_manager.GetBoxContainer().empty());
    EXPECT_TRUE(m_log.Contains(Key(ProjectIO::ArrowDecorationKey(2)))) << m_log.Text();
    EXPECT_TRUE(m_log.Contains(Key(ProjectIO::BoxDecorationKey(1)))) << m_log.Text();
}

// --- The frame -------------------------------------------------------------------

TEST_F(DecoratorToolManagerTest, WorldStateReplacesTheListsOnlyWhenSizeOrLastElementDiffer)
{
    const ArrowList mine = {MakeArrow({0, 0, 0}, {1, 0, 0}, 0.5f, 0), MakeArrow({0, 1, 0}, {1, 1, 0}, 0.5f, 1),
                            MakeArrow({0, 2, 0}, {1, 2, 0}, 0.5f, 2)};
    // Makes the slot bytes for a case: copies the three arrows, applies one change and encodes the
    // result. The lambdas passed in capture nothing, so they convert to the plain function
    // pointer.
    auto with = [&mine](void (*change)(ArrowList&)) {
        ArrowList list = mine;
        change(list);
        return ProjectIO::DBAccessor::EncodeValue(list);
    };
    std::string countTooLarge = with([](ArrowList&) {});
    const int32_t four = 4;
    std::memcpy(&countTooLarge[0], &four, sizeof four);

    struct Case {
        const char* name;
        bool changed;
        std::string slot; // empty: the slot is empty
        std::vector<int32_t> after;
        bool warned;
    };
    // Ids are not part of the comparison, so a changed id serves as a marker: 8 or 9 appears in
    // the list only if the shared one was taken over. A change to the middle arrow goes unnoticed
    // because just the size and the last element are compared. Bytes that cannot be read keep the
    // list, while an empty slot empties it.
    const Case cases[] = {
        {"a longer list", true, with([](ArrowList& l) { l.push_back(l[0]); l.back().id = 9; }), {0, 1, 2, 9}, false},
        {"a middle element only", true, with([](ArrowList& l) { l[1].a.x = 5; l[1].id = 8; }), {0, 1, 2}, false},
        {"the last colour", true, with([](ArrowList& l) { l[2].color.g = 0; l[2].id = 8; }), {0, 1, 8}, false},
        {"the last tail", true, with([](ArrowList& l) { l[2].b.z = 3; l[2].id = 8; }), {0, 1, 8}, false},
        {"the last id only", true, with([](ArrowList& l) { l[2].id = 8; }), {0, 1, 2}, false},
        {"an empty slot", true, "", {}, false},
        {"a count the bytes do not hold", true, countTooLarge, {0, 1, 2}, true},
        {"not changed from outside", false, with([](ArrowList& l) { l.clear(); }), {0, 1, 2}, false},
    };
    m_manager.InjectDB(m_db);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_log.Clear();
        // Clearing restarts the ids, so each case begins with arrows 0, 1 and 2 and both counters
        // at 3.
        m_manager.ClearArrows();
        for (const Arrow& arrow : mine)
            m_manager.PushArrow(arrow.a, arrow.b, arrow.bRadius, arrow.color);
        const auto before = Snapshot();
        m_core->changed = c.changed;
        m_core->world.SetSlotBytes(DynamicState::ArrowDecorations, c.slot);
        // Without a renderer or placement nothing can be drawn, but the world state must still be
        // taken over.
        m_manager.Update(nullptr, nullptr, 0.016f);
        EXPECT_EQ(DecorationIds(m_manager.GetArrowContainer()), c.after);
        EXPECT_EQ(m_log.Contains("The shared arrows"), c.warned) << m_log.Text();
        // A take-over writes nothing and keeps the counters.
        EXPECT_EQ(Snapshot(), before);
        // Holds also where the list now has four arrows or none: the counters belong to the stored
        // records, not to a list taken over from outside.
        EXPECT_EQ(m_manager.GetArrowCount(), 3);
        EXPECT_EQ(m_manager.GetNextArrowId(), 3);
    }
}

TEST_F(DecoratorToolManagerTest, WorldStateBoxesAreComparedByCornersAndColour)
{
    m_manager.PushBox(glm::vec4(0, 0, 0, 1), glm::vec4(1, 1, 1, 1), 0.1f, glm::ivec4(1, 2, 3, 4));
    m_manager.PushBox(glm::vec4(0, 0, 0, 1), glm::vec4(2, 2, 2, 1), 0.1f, glm::ivec4(1, 2, 3, 4));
    m_core->changed = true;
    // Starts from the manager's own list, so the fields changed below are the only differences.
    BoxList shared = m_manager.GetBoxContainer();
    shared[1].edgeRadius = 5.0f; // not compared
    shared[1].id = 6;
    m_core->world.SetSlot(DynamicState::BoxDecorations, shared);
    m_manager.Update(nullptr, nullptr, 0.0f);
    EXPECT_EQ(DecorationIds(m_manager.GetBoxContainer()), (std::vector<int32_t>{0, 1}));
    // One differing coordinate of the last box is enough, and then the whole list is replaced,
    // including the edge radius and id that were ignored a moment ago.
    shared[1].min.y = -1.0f;
    m_core->world.SetSlot(DynamicState::BoxDecorations, shared);
    m_manager.Update(nullptr, nullptr, 0.0f);
    EXPECT_EQ(DecorationIds(m_manager.GetBoxContainer()), (std::vector<int32_t>{0, 6}));
    EXPECT_EQ(m_manager.GetBoxContainer()[1].edgeRadius, 5.0f);
}

TEST_F(DecoratorToolManagerTest, UpdateDrawsScaledWithThePlacementAndClearsTheSelection)
{
    m_manager.PushArrow(glm::vec4(0, 0, 0, 1), glm::vec4(3, 0, 0, 1), 0.5f, glm::ivec4(10, 20, 30, 255));
    m_manager.PushArrow(glm::vec4(0, 5, 0, 1), glm::vec4(3, 5, 0, 1), 0.5f, glm::ivec4(10, 20, 30, 255));
    m_manager.PushBox(glm::vec4(0, 0, 0, 1), glm::vec4(1, 1, 1, 1), 0.2f, glm::ivec4(40, 50, 60, 255));
    m_manager.SelectArrow(glm::vec4(1, 5, 0, 1));
    UserCoordinateFrameTransformation placement;
    placement.SetScale(2.0f);

    GeometryRenderer renderer(10);
    m_manager.Update(&renderer, &placement, 0.016f);
    const std::vector<GlowVertex>& v = renderer.GetVertices();
    ASSERT_GE(v.size(), 8u);
    struct Expected {
        glm::vec3 position;
        float size;
        glm::ivec3 rgb;
    };
    // Four vertices per arrow, with two at x = 0.99 where the thickness steps from the head to the
    // shaft. The scale of 2 applies to the radii, 0.001 giving 0.002 and 0.5 giving 1.0, while the
    // positions stay in model space.
    const Expected arrows[] = {
        {{0, 0, 0}, 0.002f, {10, 20, 30}},  {{0.99f, 0, 0}, 1.75f, {10, 20, 30}},
        {{0.99f, 0, 0}, 1.0f, {10, 20, 30}}, {{3, 0, 0}, 1.0f, {10, 20, 30}},
        // The selected one in its alternative colour.
        {{0, 5, 0}, 0.002f, {255, 255, 255}}, {{0.99f, 5, 0}, 1.75f, {255, 255, 255}},
        {{0.99f, 5, 0}, 1.0f, {255, 255, 255}}, {{3, 5, 0}, 1.0f, {255, 255, 255}},
    };
    for (size_t i = 0; i < std::size(arrows); ++i) {
        SCOPED_TRACE(i);
        LumivoxTest::ExpectNear(glm::vec3(v[i].x, v[i].y, v[i].z), arrows[i].position);
        EXPECT_NEAR(v[i].size, arrows[i].size, 1e-6f);
        EXPECT_EQ(glm::ivec3(v[i].r, v[i].g, v[i].b), arrows[i].rgb);
    }
    // Each arrow one strip of three segments, never joined to the next.
    EXPECT_EQ(renderer.GetCylinderIndices(), (std::vector<int32_t>{0, 1, 1, 2, 2, 3, 4, 5, 5, 6, 6, 7}));
    // The box: solid edges of half the scaled edge radius in its colour.
    ASSERT_GT(v.size(), 8u);
    // The two arrows take the first eight vertices. For the box the edge radius 0.2 is scaled to
    // 0.4 and halved, which gives 0.2 again.
    for (size_t i = 8; i < v.size(); ++i) {
        EXPECT_NEAR(v[i].size, 0.2f, 1e-6f);
        EXPECT_EQ(glm::ivec3(v[i].r, v[i].g, v[i].b), glm::ivec3(40, 50, 60));
    }
    EXPECT_FALSE(renderer.GetLineIndices().empty());
    // The mark is dropped only after it has been used for the colour, so a selection lasts for one
    // Update and has to be made again for the next.
    EXPECT_FALSE(m_manager.GetArrowContainer()[1].isSelected);
}

TEST_F(DecoratorToolManagerTest, HiddenDecorationsAreNotDrawnButLoseTheirSelection)
{
    m_manager.PushArrow(glm::vec4(0, 0, 0, 1), glm::vec4(3, 0, 0, 1), 0.5f, glm::ivec4(1));
    m_manager.PushBox(glm::vec4(0, 0, 0, 1), glm::vec4(1, 1, 1, 1), 0.2f, glm::ivec4(1));
    m_manager.SelectArrow(glm::vec4(1, 0, 0, 1));
    m_manager.SelectBox(glm::vec4(1, 1, 1, 1));
    m_manager.SetIsShowingDecorations(false);
    EXPECT_FALSE(m_manager.GetIsShowingDecorations());

    GeometryRenderer renderer(10);
    m_manager.Update(&renderer, nullptr, 0.016f);
    EXPECT_TRUE(renderer.GetVertices().empty());
    // Clearing must not depend on drawing. Otherwise marks set while hidden would pile up, and
    // decorations would appear selected once they are shown again.
    EXPECT_FALSE(m_manager.GetArrowContainer()[0].isSelected);
    EXPECT_FALSE(m_manager.GetBoxContainer()[0].isSelected);
}

} // namespace
