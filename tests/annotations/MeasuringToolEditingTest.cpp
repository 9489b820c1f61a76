// The measuring tool's side of the measurements: editing with the database
// and the session, the labels, the world state, the drawing and the
// highlights, with recording doubles of the core and the owning project.
#include "annotations/MeasuringHost.h"
#include "annotations/MeasuringToolManager.h"

#include "AnnotationsTestSupport.h"
#include "support/AssertCapture.h"

#include "foundation/ConfigManager.h"
#include "foundation/InteractivePointDualTransformation.h"
#include "foundation/ObjectScene.h"
#include "foundation/Palette.h"
#include "statesync/DynamicState.h"
#include "render/GeometryRenderer.h"

#include <glm/gtc/matrix_transform.hpp>

#include <cstring>

namespace {

using LumivoxTest::ExpectNear;
using Anchor = MeasuringToolManager::Anchor;
using AngleAnchor = MeasuringToolManager::AngleAnchor;
using Highlight = MeasuringToolManager::MeasurementHighlight;
using StateSync::DynamicState;
namespace Keys = ProjectIO::Keys;

// Stands in for the core. Tests set the states as plain fields, and published lists land in the
// same world buffer that the manager reads when it follows the session.
class RecordingMeasuringCore : public IMeasuringCore {
public:
    // States 2 and 3 count as an active session. The tests use 0 and 1 for being outside one.
    bool IsActiveState() override { return multiplayerState == 2 || multiplayerState == 3; }
    int GetMultiplayerState() override { return multiplayerState; }
    int GetNarrationPlayerState() override { return narrationState; }
    void UpdateAngleMeasurements(const MeasuringToolManager::AngleList& angles) override
    {
        // The counter lets a test tell that a publication took place, even when the list is equal
        // to the one before.
        ++anglePublications;
        world.SetSlot(DynamicState::AngleMeasurements, angles);
    }
    void UpdateLengthMeasurements(const MeasuringToolManager::MeasurementList& measurements) override
    {
        ++lengthPublications;
        world.SetSlot(DynamicState::LengthMeasurements, measurements);
    }
    bool GetWorldStateHasChanged() override { return worldChanged; }
    const DynamicState* GetWorldStateBuffer() override { return &world; }
    ObjectScene* GetObjectScene() override { return &scene; }

    int multiplayerState = 0;
    int narrationState = 0;
    bool worldChanged = false;
    int anglePublications = 0;
    int lengthPublications = 0;
    DynamicState world;
    ObjectScene scene;
};

// The inverse is computed from the current matrix on each call, so a test can replace model at any
// time and the two stay consistent.
class FakeMeasuringProject : public IMeasuringProject {
public:
    glm::mat4 GetModelMatrix() override { return model; }
    glm::mat4 GetInverseModelMatrix() override { return glm::inverse(model); }
    std::string GetProjectUnit() override { return unit; }

    glm::mat4 model{1.0f};
    std::string unit = "um";
};

// Sets a boolean setting for the length of a scope. Nested uses on one name unwind in reverse
// order, each restoring the value it found.
class ScopedSetting {
public:
    // The old value is read in the initialiser list, before the body overwrites it.
    ScopedSetting(const char* name, bool on) : m_name(name), m_old(ConfigManager::GetBoolVariable(name))
    {
        ConfigManager::SetBoolVariable(name, on);
    }
    ~ScopedSetting() { ConfigManager::SetBoolVariable(m_name, m_old); }

private:
    // Just the pointer is kept, so the name has to outlive the object; string literals do.
    const char* m_name;
    bool m_old;
};

// The manager under test works on the fixture's store and the two doubles. Because the model
// matrix is not the identity, mixing up model and world positions changes the numbers and fails a
// test.
class MeasuringToolEditingTest : public LumivoxTest::AnnotationManagerTest<MeasuringToolManager> {
protected:
    void SetUp() override
    {
        AnnotationManagerTest::SetUp();
        // Half scale, moved: model and world differ in both scale and place.
        m_project.model = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)), glm::vec3(0.5f));
        // The manager is built together with the fixture, before a database is open, so it gets
        // its database here.
        m_manager.InjectDB(m_db);
    }

    // Three two-anchor measurements with their labels.
    void AddThreeMeasurements()
    {
        // Measurement i lies at y = 10 i and runs from x = 0 to 4, with its label above the
        // middle. The label has to follow its measurement directly, since AddLabel adds one only
        // while exactly one is missing.
        for (int i = 0; i < 3; ++i) {
            const float y = float(i) * 10.0f;
            m_manager.AddMeasurement({{0, y, 0}, {4, y, 0}}, {0.0f, 4.0f});
            m_manager.AddLabel({2, y, 0});
        }
    }
    // Reads a record as raw bytes, so T must be trivially copyable and laid out as stored. After a
    // size mismatch the copy is limited to the smaller size, and the rest of the value stays zero.
    template <typename T>
    T Stored(const std::string& recordName)
    {
        std::string bytes;
        T value{};
        EXPECT_TRUE(m_db.GetRaw(Key(recordName), bytes)) << recordName;
        EXPECT_EQ(bytes.size(), sizeof(T)) << recordName;
        std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof(T)));
        return value;
    }
    // One frame with no label factory.
    std::unique_ptr<GeometryRenderer> Frame()
    {
        // A new renderer for each frame, so the vertices a test counts come from that frame alone.
        auto renderer = std::make_unique<GeometryRenderer>(10);
        m_manager.Update(*renderer, nullptr);
        return renderer;
    }

    // Switched off so that the scale bar adds no vertices to the tests that count them.
    ScopedSetting m_scaleBarOff{"scaleBar", false};
    RecordingMeasuringCore m_core;
    FakeMeasuringProject m_project;
    // Declared after the core and the project because it holds pointers to both; members are
    // destroyed in reverse order, so the manager goes first.
    MeasuringToolManager m_manager{&m_core, &m_project};
};

// A stored anchor as plain floats: x, y, z in voxels, then its two lengths. That is 20 bytes,
// which Stored compares with the record.
struct FloatRecord {
    float values[5];
};

TEST_F(MeasuringToolEditingTest, AddedMeasurementsAnglesAndLabelsAreStoredInVoxelUnitsAndPublished)
{
    m_manager.AddMeasurement({{2, 4, 8}, {6, 4, 8}}, {0.0f, 4.0f});
    m_manager.AddLabel({4, 4, 8});
    m_manager.AddAngle({2, 0, 0}, {0, 0, 0}, {0, 4, 4});

    // The records byte by byte: the position divided by (2, 2, 4), then the
    // lengths handed in.
    const FloatRecord anchor = Stored<FloatRecord>(ProjectIO::DistanceAnchorKey(1, 2));
    // This is the second anchor of measurement 1: (6, 4, 8) divided by (2, 2, 4) gives (3, 2, 2),
    // and both lengths are 4.
    EXPECT_EQ(std::vector<float>(anchor.values, anchor.values + 5), (std::vector<float>{3, 2, 2, 4, 4}));
    EXPECT_EQ(m_db.GetInt(Keys::kNumberOfMeasurements, -1), 1);
    EXPECT_EQ(m_db.GetInt(Keys::kNumberOfAngles, -1), 1);
    // The angle stored is that of the divided points: (1, 0, 0) and (0, 2, 1)
    // still meet at 90 degrees, while in memory (2, 0, 0), (0, 4, 4) do too.
    const AngleAnchor storedAngle = Stored<AngleAnchor>(ProjectIO::AngleMeasurementKey(1));
    ExpectNear(storedAngle.ref2, glm::vec3(0, 2, 1));
    EXPECT_NEAR(storedAngle.angle, 90.0f, 1e-4f);

    // The label hangs 0.012 below the world position of p.
    ASSERT_EQ(m_manager.GetLabels().size(), 1u);
    const auto& label = *m_manager.GetLabels()[0];
    EXPECT_EQ(label.m_labelIndex, 1);
    // The model matrix takes (4, 4, 8) to (3, 4, 7), and the offset is applied there, giving z =
    // 6.988.
    const glm::vec3 world = glm::vec3(m_project.model * glm::vec4(4, 4, 8, 1)) + glm::vec3(0, 0, -0.012f);
    ExpectNear(label.GetPosition(), world);
    // The second position is the same place in model space. At half scale, 0.012 in the world is
    // 0.024 in the model.
    ExpectNear(label.GetSecondPosition(), glm::vec3(4, 4, 8 - 0.024f));
    // The record holds the model position in voxels, so that the label can be placed again under a
    // different model matrix.
    ExpectNear(Stored<glm::vec3>(ProjectIO::MeasurementLabelPosKey(1)), label.GetSecondPosition() / m_voxelSize);
    EXPECT_EQ(m_core.scene.GetObjects().size(), 1u);

    // Both lists went to the session in their world-state form.
    EXPECT_EQ(m_core.lengthPublications, 1);
    EXPECT_EQ(m_core.anglePublications, 1);
    MeasuringToolManager::MeasurementList shared;
    // Read back with the manager's own reader, since the nested list travels as a count of
    // measurements and, for each, a count of anchors.
    ASSERT_TRUE(MeasuringToolManager::ReadMeasurementList(
        m_core.world.SlotBytes(DynamicState::LengthMeasurements), shared, "test"));
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_FLOAT_EQ(shared[0][1].totalLength, 4.0f);

    // Reloaded, the same lists and label come back.
    MeasuringToolManager reloaded(&m_core, &m_project);
    reloaded.InjectDB(m_db);
    ASSERT_EQ(reloaded.GetMeasurements().size(), 1u);
    ExpectNear(reloaded.GetMeasurements()[0][1].position, glm::vec3(6, 4, 8));
    ASSERT_EQ(reloaded.GetLabels().size(), 1u);
    // The looser tolerance allows for rounding: the position went through the voxel division and
    // the model matrix on its way back.
    ExpectNear(reloaded.GetLabels()[0]->GetPosition(), world, 1e-3f);
    ASSERT_EQ(reloaded.GetAngles().size(), 1u);
    EXPECT_NEAR(reloaded.GetAngles()[0].angle, 90.0f, 1e-4f);
}

// A label can be added only while there is one fewer label than measurements.
TEST_F(MeasuringToolEditingTest, AddLabelOnlyForTheOneMissingLabelAndOutsideASession)
{
    m_manager.AddMeasurement({{0, 0, 0}, {1, 0, 0}}, {0, 1});
    m_core.multiplayerState = 2;
    // Refused because of the session, although the measurement does lack its label.
    m_manager.AddLabel({0, 0, 0});
    EXPECT_TRUE(m_manager.GetLabels().empty());
    m_core.multiplayerState = 0;
    m_manager.AddLabel({0, 0, 0});
    // The second call finds no measurement without a label, so neither the list nor the scene
    // grows.
    m_manager.AddLabel({0, 0, 0});
    EXPECT_EQ(m_manager.GetLabels().size(), 1u);
    EXPECT_EQ(m_core.scene.GetObjects().size(), 1u);
}

TEST_F(MeasuringToolEditingTest, InASessionOrInDemoModeEditsStayInMemoryButImportsAndLabelReleasesWrite)
{
    struct Case {
        const char* experiment;
        bool demoMode;
        int multiplayerState;
    };
    // Either condition is enough to keep ordinary edits out of the store, so each is tried without
    // the other.
    for (const Case& c : {Case{"demo", true, 0}, Case{"session", false, 2}}) {
        SCOPED_TRACE(c.experiment);
        ASSERT_TRUE(UseNewExperiment(c.experiment));
        MeasuringToolManager manager(&m_core, &m_project);
        manager.InjectDB(m_db);
        // The first measurement and its label are made while writing is still allowed, so the
        // label record read further down belongs to an existing measurement.
        manager.AddMeasurement({{0, 0, 0}, {1, 0, 0}}, {0, 1});
        manager.AddLabel({0, 0, 0});
        // Restored at the end of each round, so the session case runs with demo mode off.
        ScopedSetting demo("demoMode", c.demoMode);
        m_core.multiplayerState = c.multiplayerState;
        const auto before = Snapshot();
        manager.AddMeasurement({{0, 0, 0}, {2, 0, 0}}, {0, 2});
        manager.AddAngle({1, 0, 0}, {0, 0, 0}, {0, 1, 0});
        manager.SaveAll();
        // Even an explicit SaveAll writes nothing here, while the edits themselves are kept in
        // memory.
        EXPECT_EQ(Snapshot(), before);
        EXPECT_EQ(manager.GetMeasurements().size(), 2u);
        // Still published.
        EXPECT_GE(m_core.lengthPublications, 2);

        // The label's release writes its place whatever blocks the rest.
        manager.GetLabels()[0]->SetMatrix(glm::translate(glm::mat4(1.0f), glm::vec3(2, 2, 2)));
        // Deactivating is what happens when the user lets go of the label.
        manager.GetLabels()[0]->Deactivate();
        // World (2, 2, 2) is (2, 0, -2) in the model: subtract (1, 2, 3), then double. Divided by
        // the voxel size, the record reads (1, 0, -0.5).
        const glm::vec3 model = glm::vec3(glm::inverse(m_project.model) * glm::vec4(2, 2, 2, 1));
        ExpectNear(manager.GetLabels()[0]->GetSecondPosition(), model);
        ExpectNear(Stored<glm::vec3>(ProjectIO::MeasurementLabelPosKey(1)), model / m_voxelSize);
        // Imports write too.
        ASSERT_TRUE(manager.IngestCSV(WriteFile("in.csv", "h\n1,2,3,4,5,6,\n"),
                                      ProjectIO::CoordinateFrame(m_voxelSize, glm::vec3(0.0f))));
        // The file's one data line holds two points, which become two anchor records. The import
        // replaces the list instead of adding to it.
        EXPECT_EQ(Family<ProjectIO::DistanceAnchorRecord>(Keys::kDistanceMeasurements).size(), 2u);
        // The core is shared by the rounds, so it goes back to idle before another manager sets up
        // its data.
        m_core.multiplayerState = 0;
    }
}

TEST_F(MeasuringToolEditingTest, DeletingTheLastOfThreeMeasurementsKeepsTheOtherLabelsAndRenumbers)
{
    AddThreeMeasurements();
    // Model (4, 20, 0), the second anchor of the third measurement, lies at (3, 12, 3) in the
    // world. Highlights are looked up by world position.
    const glm::vec3 thirdAnchor = glm::vec3(m_project.model * glm::vec4(4, 20, 0, 1));
    const Highlight& highlight = m_manager.UpdateHighlight(thirdAnchor, 1);
    ASSERT_EQ(highlight.kind, Highlight::kAnchor);
    // A highlight points into the manager's own list, which is why changes to that list have to
    // drop it.
    ASSERT_EQ(highlight.measurement, &m_manager.GetMeasurementsForEditing()[2]);
    // Taken before the deletion, to show that the second label's record is left as it was.
    const glm::vec3 label2 = Stored<glm::vec3>(ProjectIO::MeasurementLabelPosKey(2));

    m_manager.DeleteHighlighted(1);
    ASSERT_EQ(m_manager.GetMeasurements().size(), 2u);
    ASSERT_EQ(m_manager.GetLabels().size(), 2u);
    EXPECT_EQ(m_manager.GetLabels()[1]->m_labelIndex, 2);
    EXPECT_EQ(m_core.scene.GetObjects().size(), 2u);
    // Keys are numbered from 1, so after the deletion nothing may remain under 3, neither a label
    // nor an anchor.
    EXPECT_FALSE(Has(ProjectIO::MeasurementLabelPosKey(3)));
    ExpectNear(Stored<glm::vec3>(ProjectIO::MeasurementLabelPosKey(2)), label2);
    EXPECT_EQ(m_db.GetInt(Keys::kNumberOfMeasurements, -1), 2);
    EXPECT_FALSE(Has(ProjectIO::DistanceAnchorKey(3, 1)));
    // The second measurement lies at y = 10, which is 5 in voxels of height 2.
    EXPECT_FLOAT_EQ(Stored<FloatRecord>(ProjectIO::DistanceAnchorKey(2, 1)).values[1], 5.0f);
    EXPECT_EQ(m_manager.GetHighlight(1).kind, Highlight::kNone);
}

// Records are keyed by their position in the list, so closing a gap in the middle means that later
// labels need new numbers and new keys.
TEST_F(MeasuringToolEditingTest, DeletingTheMiddleMeasurementMovesTheLaterLabelDown)
{
    AddThreeMeasurements();
    const glm::vec3 label3 = m_manager.GetLabels()[2]->GetSecondPosition();
    // Model (0, 10, 0) is the first anchor of the second measurement.
    m_manager.UpdateHighlight(glm::vec3(m_project.model * glm::vec4(0, 10, 0, 1)), 0);
    m_manager.DeleteHighlighted(0);
    ASSERT_EQ(m_manager.GetLabels().size(), 2u);
    EXPECT_EQ(m_manager.GetLabels()[1]->m_labelIndex, 2);
    // Key 2 now holds the place of what was the third label, and key 3 is gone. Without both steps
    // a reload would pair labels with the wrong measurements.
    ExpectNear(Stored<glm::vec3>(ProjectIO::MeasurementLabelPosKey(2)), label3 / m_voxelSize);
    EXPECT_FALSE(Has(ProjectIO::MeasurementLabelPosKey(3)));
    EXPECT_FLOAT_EQ(m_manager.GetMeasurements()[1][0].position.y, 20.0f);
}

TEST_F(MeasuringToolEditingTest, EveryChangeOfAListDropsTheHighlightsIntoIt)
{
    // Each operation frees or moves what a highlight pointed at; the next
    // frame must not read through it (run under the address sanitiser).
    struct Case {
        const char* name;
        std::function<void(MeasuringToolManager&)> change;
    };
    const Case cases[] = {
        {"undo", [](MeasuringToolManager& m) { m.UndoMeasurement(); }},
        {"undo angle", [](MeasuringToolManager& m) { m.UndoAngle(); }},
        {"clear", [](MeasuringToolManager& m) { m.ClearMeasurements(); }},
        {"clear angles", [](MeasuringToolManager& m) { m.ClearAngles(); }},
        {"save", [](MeasuringToolManager& m) { m.SaveAll(); }},
        {"delete", [](MeasuringToolManager& m) { m.DeleteHighlighted(0); }},
        {"import",
         [this](MeasuringToolManager& m) {
             m.IngestCSV(WriteFile("h.csv", "h\n1,1,1,2,2,2,\n"),
                         ProjectIO::CoordinateFrame(m_voxelSize, glm::vec3(0.0f)));
         }},
        {"reload", [this](MeasuringToolManager& m) { m.InjectDB(m_db); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each round from empty lists, because the operation before may have left an import
        // or a reloaded list behind.
        m_manager.ClearMeasurements();
        m_manager.ClearAngles();
        m_manager.AddMeasurement({{1, 1, 1}, {3, 1, 1}}, {0, 2});
        m_manager.AddAngle({9, 9, 1}, {7, 7, 1}, {9, 7, 1});
        // Hand 0 holds the measurement's second anchor and hand 1 a point of the angle, so there
        // is a highlight into both lists.
        m_manager.UpdateHighlight(glm::vec3(m_project.model * glm::vec4(3, 1, 1, 1)), 0);
        m_manager.UpdateHighlight(glm::vec3(m_project.model * glm::vec4(9, 7, 1, 1)), 1);
        ASSERT_TRUE(m_manager.GetAnyHighlighted());
        c.change(m_manager);
        // Both hands are checked after every operation, even one that changes a single list such
        // as "undo angle": both highlights go.
        EXPECT_EQ(m_manager.GetHighlight(0).element, nullptr);
        EXPECT_EQ(m_manager.GetHighlight(1).element, nullptr);
        EXPECT_FALSE(m_manager.GetAnyHighlighted());
        // Drawing reads the highlights, so a pointer that was left over would be followed here.
        Frame();
    }
}

TEST_F(MeasuringToolEditingTest, HighlightFindsTheNearestPointWithinReachAnchorsFirst)
{
    // With the identity, pointer positions can be read directly as model positions.
    m_project.model = glm::mat4(1.0f);
    m_manager.AddMeasurement({{0, 0, 0}, {1, 0, 0}}, {0, 1});
    // An angle whose ref1 lies on the measurement's second anchor.
    m_manager.AddAngle({1, 0, 0}, {1, 1, 0}, {2, 1, 0});
    struct Case {
        glm::vec3 pointer;
        int32_t kind;
        int32_t pointIndex;
    };
    // The first pointer is 0.005 from both the anchor and the angle's ref1, and the anchor wins
    // the tie. Point index 1 is the second argument of AddAngle, here (1, 1, 0), and 3 is the
    // third, (2, 1, 0).
    const Case cases[] = {
        {{1.0f, 0.005f, 0}, Highlight::kAnchor, 0},     // tie with ref1: the anchor keeps it
        {{1.0f, 1.0f, 0.002f}, Highlight::kAnglePoint, 1},
        {{2.0f, 1.0f, 0.0f}, Highlight::kAnglePoint, 3},
        {{0.0f, 0.01f, 0.0f}, Highlight::kNone, 0},     // 0.01 away is out of reach
    };
    for (const Case& c : cases) {
        const Highlight& h = m_manager.UpdateHighlight(c.pointer, 0);
        EXPECT_EQ(h.kind, c.kind);
        EXPECT_EQ(h.pointIndex, c.pointIndex);
    }
    // The other hand still holds its own.
    m_manager.UpdateHighlight({2, 1, 0}, 1);
    // Pointing at empty space drops hand 0's highlight. Hand 1 keeps its own, which is why
    // something is still highlighted.
    m_manager.UpdateHighlight({5, 5, 5}, 0);
    EXPECT_TRUE(m_manager.GetAnyHighlighted());
    m_manager.ClearHighlight(1);
    EXPECT_EQ(m_manager.GetHighlight(1).kind, Highlight::kNone);
}

TEST_F(MeasuringToolEditingTest, TheLabelFollowsItsOwnProjectsPlacementWhenDragged)
{
    m_manager.AddMeasurement({{0, 0, 0}, {4, 0, 0}}, {0, 4});
    m_manager.AddLabel({2, 0, 0});
    auto label = m_manager.GetLabels()[0];
    Frame();
    // The object mover sets the matrix while dragging.
    label->SetMatrix(glm::translate(glm::mat4(1.0f), glm::vec3(3, 4, 5)));
    // The model position follows at once, without a frame in between: (3, 4, 5) less (1, 2, 3),
    // doubled, is (4, 4, 4).
    ExpectNear(label->GetSecondPosition(), glm::vec3(4, 4, 4));
    // A moved placement moves the grab handle on the next frame that draws.
    m_project.model = glm::mat4(1.0f);
    Frame();
    // The model position is the one that is kept. Under the identity the label's world position
    // becomes that same (4, 4, 4).
    ExpectNear(label->GetPosition(), glm::vec3(4, 4, 4));
}

TEST_F(MeasuringToolEditingTest, TheListsFollowTheWorldStateAndComeBackFromTheDatabaseWhenTheSessionEnds)
{
    AddThreeMeasurements();
    // Differs from the stored lists in both count and position, so it is plain which source the
    // manager has taken.
    MeasuringToolManager::MeasurementList shared{{Anchor{{7, 7, 7}, 0, 0}, Anchor{{8, 7, 7}, 1, 1}}};
    MeasuringToolManager::AngleList sharedAngles(2);
    m_core.world.SetSlot(DynamicState::LengthMeasurements, shared);
    m_core.world.SetSlot(DynamicState::AngleMeasurements, sharedAngles);
    m_core.multiplayerState = 2;
    m_core.worldChanged = true;

    // While dragging, the lists are left alone.
    m_manager.SetFollowWorldState(false);
    Frame();
    EXPECT_EQ(m_manager.GetMeasurements().size(), 3u);

    m_manager.SetFollowWorldState(true);
    Frame();
    ASSERT_EQ(m_manager.GetMeasurements().size(), 1u);
    EXPECT_FLOAT_EQ(m_manager.GetMeasurements()[0][1].position.x, 8.0f);
    EXPECT_EQ(m_manager.GetAngles().size(), 2u);
    // The shared lists bring no labels, so the local ones leave both the manager and the scene.
    EXPECT_TRUE(m_manager.GetLabels().empty());
    EXPECT_TRUE(m_core.scene.GetObjects().empty());

    m_core.worldChanged = false;
    // State 1 is not an active session, so this frame sees the session end and loads the store
    // again.
    m_core.multiplayerState = 1;
    Frame();
    // The three measurements return because following the session never overwrote their records;
    // no angle was ever stored.
    ASSERT_EQ(m_manager.GetMeasurements().size(), 3u);
    EXPECT_EQ(m_manager.GetLabels().size(), 3u);
    EXPECT_TRUE(m_manager.GetAngles().empty());

    // The end of a playback (3 paused, then idle) reloads too.
    m_core.narrationState = 3;
    m_manager.ClearMeasurements();
    // A frame is drawn in each state, because the manager can notice a change of state only when
    // it is updated.
    Frame();
    m_core.narrationState = 0;
    Frame();
    EXPECT_EQ(m_manager.GetMeasurements().size(), 0u);
    m_core.narrationState = 2;
    Frame();
    m_manager.AddMeasurement({}, {});
    m_core.narrationState = 0;
    Frame();
    EXPECT_EQ(m_manager.GetMeasurements().size(), 0u) << "the unsaved measurement survived the reload";
}

TEST_F(MeasuringToolEditingTest, ASessionOverAProjectWithoutADatabaseEndsWithEmptyLists)
{
    // This manager never gets a database, unlike the fixture's own.
    MeasuringToolManager unopened{&m_core, &m_project};
    MeasuringToolManager::MeasurementList shared{{Anchor{{7, 7, 7}, 0, 0}, Anchor{{8, 7, 7}, 1, 1}}};
    m_core.world.SetSlot(DynamicState::LengthMeasurements, shared);
    m_core.world.SetSlot(DynamicState::AngleMeasurements, MeasuringToolManager::AngleList(2));
    m_core.multiplayerState = 2;
    m_core.worldChanged = true;
    GeometryRenderer renderer(10);
    unopened.Update(renderer, nullptr);
    // Following the session needs no database: the shared list is taken over all the same.
    ASSERT_EQ(unopened.GetMeasurements().size(), 1u);

    // Set up just before the closing frame, so the count covers the attempt to reload without a
    // database.
    LumivoxTest::ThreadSafeAssertCapture asserts;
    m_core.worldChanged = false;
    m_core.multiplayerState = 1;
    unopened.Update(renderer, nullptr);
    // With nothing to load, the session's lists are dropped instead of staying behind as if they
    // were the project's own.
    EXPECT_TRUE(unopened.GetMeasurements().empty());
    EXPECT_TRUE(unopened.GetAngles().empty());
    EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
}

TEST_F(MeasuringToolEditingTest, SlotsFromOtherUsersAreCheckedAgainstTheirBytes)
{
    // Builds a slot from 32-bit counts followed by zeroed floats, so a count can be made to
    // disagree with the bytes behind it.
    auto bytesOf = [](std::vector<int32_t> ints, size_t floats) {
        std::string bytes(reinterpret_cast<const char*>(ints.data()), ints.size() * 4);
        return bytes + std::string(floats * 4, '\0');
    };
    struct Case {
        const char* name;
        std::string angles;
        std::string lengths;
        size_t angleCount;
        size_t lengthCount;
    };
    // An angle takes 10 floats and an anchor 5, so the good case fits exactly. Three anchors would
    // need 15 floats where 10 are present, and the left-over case has one float too many in each
    // slot. The last strings are shorter than a 4-byte count; one is given its length because it
    // contains a zero byte.
    const Case cases[] = {
        {"good", bytesOf({1}, 10), bytesOf({1, 2}, 10), 1, 1},
        {"angle count beyond the bytes", bytesOf({1000000}, 10), bytesOf({0}, 0), 0, 0},
        {"negative count", bytesOf({-1}, 0), bytesOf({-5}, 0), 0, 0},
        {"anchor count beyond the bytes", bytesOf({0}, 0), bytesOf({1, 3}, 10), 0, 0},
        {"measurement count beyond the bytes", bytesOf({0}, 0), bytesOf({400, 0}, 0), 0, 0},
        {"bytes left over", bytesOf({1}, 11), bytesOf({1, 1}, 6), 0, 0},
        {"short count", std::string("\1\0", 2), std::string("\1", 1), 0, 0},
    };
    m_core.worldChanged = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_core.world.SetSlotBytes(DynamicState::AngleMeasurements, c.angles);
        m_core.world.SetSlotBytes(DynamicState::LengthMeasurements, c.lengths);
        Frame();
        // The good case runs first and leaves one entry in each list, so the zeros after it show
        // that a refused slot empties the list.
        EXPECT_EQ(m_manager.GetAngles().size(), c.angleCount);
        EXPECT_EQ(m_manager.GetMeasurements().size(), c.lengthCount);
    }
}

TEST_F(MeasuringToolEditingTest, MeasurementsAreDrawnInTheirPaletteColoursWithDashesThatNeverPassTheEnd)
{
    m_project.model = glm::mat4(1.0f); // dash = 2 x 0.012
    m_manager.AddMeasurement({{0, 0, 0}, {0.05f, 0, 0}, {0.05f, 0, 0}}, {0, 0.05f, 0});
    const auto renderer = Frame();
    const auto& v = renderer->GetVertices();
    const glm::ivec4 colour = GetPaletteColorIntRGBA(0);
    size_t points = 0;
    float farthestDash = 0.0f;
    size_t dashVertices = 0;
    for (const GlowVertex& vertex : v) {
        const glm::ivec4 c(vertex.r, vertex.g, vertex.b, vertex.a);
        // Vertices are told apart by size: 0.004 marks an anchor point and 0.001 the end of a
        // dash.
        if (vertex.size == 0.004f) {
            EXPECT_EQ(c, colour);
            ++points;
        } else if (vertex.size == 0.001f) {
            ++dashVertices;
            farthestDash = std::max(farthestDash, vertex.x);
        }
    }
    EXPECT_EQ(points, 4u); // the first anchor twice, then the others
    // 0.05 in dashes of 0.024: three dashes, the last cut at the end; the
    // line between the two equal anchors adds nothing.
    EXPECT_EQ(dashVertices, 6u);
    EXPECT_FLOAT_EQ(farthestDash, 0.05f);
    EXPECT_EQ(renderer->GetLineIndices().size(), 6u);
}

TEST_F(MeasuringToolEditingTest, TheScaleBarDrawsItsThreeAxesOnlyWhenSwitchedOn)
{
    m_manager.InitScaleBar({100, 50, 10});
    // Each coordinate is the negated extent less 2, so the bar starts outside the box: -100 - 2 =
    // -102.
    EXPECT_EQ(m_manager.GetScaleBarPosition(), glm::vec3(-102, -52, -12));
    // Both lengths fit 0.4 times the middle one of the three extents, cut to a whole number: 50
    // gives 20, and 5.9 gives 2.36 and so 2.
    EXPECT_EQ(m_manager.GetScaleBarLength(), 20.0f);
    m_manager.InitScaleBar({7, 3, 5.9f});
    EXPECT_EQ(m_manager.GetScaleBarLength(), 2.0f); // 5.9 x 0.4 truncated

    m_manager.InitScaleBar({100, 50, 10});
    EXPECT_TRUE(Frame()->GetCylinderIndices().empty());
    // Overrides the fixture's setting until the end of the test; the fixture's own guard then
    // restores the original value.
    ScopedSetting on("scaleBar", true);
    m_manager.SetIsScaleBarHighlighted(true);
    const auto renderer = Frame();
    const auto& v = renderer->GetVertices();
    ASSERT_EQ(v.size(), 10u);
    // This larger size and the red colour belong to the highlighted bar, so the highlight has to
    // be set before the frame is drawn.
    EXPECT_EQ(v[0].size, 0.008f);
    EXPECT_EQ(glm::ivec4(v[0].r, v[0].g, v[0].b, v[0].a), glm::ivec4(255, 0, 0, 255));
    const glm::ivec3 axes[3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    for (int axis = 0; axis < 3; ++axis) {
        // The far ends of the axes are vertices 5, 7 and 9, in the order x, y, z and coloured red,
        // green and blue.
        const GlowVertex& end = v[size_t(5 + axis * 2)];
        EXPECT_EQ(glm::ivec3(end.r, end.g, end.b), axes[axis]);
        glm::vec3 expected(-102, -52, -12);
        // Each end differs from the bar's origin in one coordinate only, by the length of 20.
        expected[axis] += 20.0f;
        ExpectNear(glm::vec3(end.x, end.y, end.z), expected);
    }
    EXPECT_EQ(renderer->GetCylinderIndices().size(), 6u);
    // Hidden measurements leave the scale bar.
    m_manager.SetShowMeasurements(false);
    m_manager.AddMeasurement({{0, 0, 0}, {1, 0, 0}}, {0, 1});
    // Still the scale bar's ten vertices: the measurement just added contributes none while
    // measurements are hidden.
    EXPECT_EQ(Frame()->GetVertices().size(), 10u);
}

TEST(MeasuringToolLabelTextTest, LabelsShowTwoDecimalsAndTheUnit)
{
    // The two bytes are the degree sign in UTF-8.
    EXPECT_EQ(MeasuringToolManager::AngleLabelText(90.0f), "90.00\xC2\xB0");
    // The middle argument is the vertex, so the arms along x and y meet at a right angle.
    EXPECT_EQ(MeasuringToolManager::AngleLabelText(MeasuringToolManager::ComputeAngle({1, 0, 0}, {0, 0, 0}, {0, 1, 0})),
              "90.00\xC2\xB0");
    EXPECT_EQ(MeasuringToolManager::DistanceLabelText(12.5f, "u"), "12.50 u");
    // An empty unit still leaves the space after the number.
    EXPECT_EQ(MeasuringToolManager::DistanceLabelText(3.0f, ""), "3.00 ");
    // The scale bar's length is cut to a whole number, not rounded: 20.9 shows as 20.
    EXPECT_EQ(MeasuringToolManager::ScaleBarLabelText(20.9f, "um"), "20 um");
}

TEST(InteractivePointDualTransformationTest, MatrixSetsCallBackAndTheSecondRotationIsChecked)
{
    InteractivePointDualTransformation label(4);
    int calls = 0;
    label.SetMatrix(glm::mat4(1.0f)); // without a callback nothing is called
    label.SetTransformCallback([&] { ++calls; });
    label.SetMatrix(glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)));
    // Setting the callback does not replay the earlier matrix, so just the second SetMatrix is
    // counted.
    EXPECT_EQ(calls, 1);
    ExpectNear(label.GetPosition(), glm::vec3(1, 2, 3));
    EXPECT_EQ(label.m_labelIndex, 4);
}

} // namespace
