// The label tool as a user works it with the scripted controller: the size
// wheel, placing and erasing label instances, the billboard preview, the
// radial menu's label steps and the show switch.
#include "MenuProjectSupport.h"

#include "tools/HandToolTest.h"
#include "tools/annotationtools/LabelToolLogic.h"
#include "tools/components/RadialMenuComponent.h"

#include "annotations/LabelManager.h"
#include "foundation/ConfigManager.h"
#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"
#include "render/GeometryRenderer.h"
#include "render/UserGeometrySync.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace LumivoxTest {
namespace {

using Radial = RadialMenuComponent;
// Thumb multiplies m_thumb by this because std::cos and std::sin take radians.
constexpr float kLabelDegree = 3.14159265f / 180.0f;

class LabelToolTest : public HandToolTest {
protected:
    // A world-space point. Tests shift it by a few centimetres to probe reach and convert it with
    // ToProject before comparing it with a stored instance's position.
    static constexpr glm::vec3 kTip{0.0f, 0.3f, 1.2f};

    void SetUp() override
    {
        HandToolTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so the failure is
        // checked here before the lines below use what it should have set up.
        if (HasFatalFailure())
            return;
        ConfigManager::SetBoolVariable("demoMode", false);
        MoveTipTo(kTip);
        OpenProject();
        Chain()->SetRightTool("LabelTool");
        Frames(1);
        // The tests dereference Logic() and Radial() without a check. A fatal failure here keeps
        // the test body from running with a null component.
        ASSERT_NE(Logic(), nullptr);
        ASSERT_NE(Radial(), nullptr);
    }
    void TearDown() override
    {
        // ConfigManager is global state that outlives the fixture, so the value saved in
        // m_showLabels is put back for the tests that follow.
        ConfigManager::SetBoolVariable("showLabels", m_showLabels);
        HandToolTest::TearDown();
        m_db.CloseDB();
    }

    // Hides the base class's OpenProject on purpose: it builds and initialises a ChannelsProject,
    // then hands ownership to the base version.
    void OpenProject()
    {
        Core& core = *m_app.GetCore();
        auto project = std::make_unique<ChannelsProject>(&core, 1);
        project->Init();
        HandToolTest::OpenProject(std::move(project));
    }
    // The project's label set, as the host creates it in the project store.
    void GiveLabels(const std::vector<std::string>& texts)
    {
        // The records must all be written before InjectDB hands the store to the label manager.
        // The closing count check catches a text that was lost on the way. A failed assertion here
        // returns only from this helper and not from the calling test.
        m_db.SetPath(m_dir / "meta");
        ASSERT_TRUE(m_db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate()));
        for (const std::string& text : texts) {
            std::string key;
            ASSERT_TRUE(m_db.ExperimentKey(ProjectIO::LabelKey(text), key));
            m_db.PutSerializedString(key, text);
        }
        Labels().InjectDB(m_db, m_app.GetCore()->GetLabelTextureFactory());
        ASSERT_EQ(Labels().GetLabels().size(), texts.size());
    }

    LabelToolLogic* Logic() { return RightTool()->GetComponent<LabelToolLogic>(); }
    RadialMenuComponent* Radial() { return RightTool()->GetComponent<RadialMenuComponent>(); }
    LabelManager& Labels() { return *m_project->GetLabelManager(); }
    // Counts only pulses that equal the pair (kPulse, 0), so a pulse of another strength or axis
    // leaves the number unchanged.
    int Pulses() { return static_cast<int>(std::count(m_vr->Right()->pulses.begin(), m_vr->Right()->pulses.end(),
                                                       std::make_pair(LabelToolLogic::kPulse, 0))); }

    // The thumb on the pad's rim at `degrees`, touching it.
    void Touch(float degrees, int padState = VRController::kTouched)
    {
        // The angle is kept in m_thumb, so a later Circle carries on from where this touch landed.
        m_thumb = degrees;
        Thumb(padState);
        m_vr->Queue(ScriptedVR::Touch, true, kTouchpad);
        Frames(1);
    }
    // Circles the thumb by `degrees` (counter-clockwise positive) in 15
    // degree steps, one frame each.
    void Circle(float degrees, int padState = VRController::kTouched)
    {
        // The turn is rounded to whole steps: 330 degrees gives 22 frames, and anything under 7.5
        // degrees gives none. Use multiples of 15 if the exact angle matters.
        const int steps = static_cast<int>(std::lround(std::fabs(degrees) / 15.0f));
        for (int i = 0; i < steps; ++i) {
            m_thumb += degrees > 0.0f ? 15.0f : -15.0f;
            Thumb(padState);
            Frames(1);
        }
    }
    void Lift()
    {
        // Only the controller's thumb is reset. m_thumb keeps its angle, so Touch(m_thumb) can put
        // the thumb back at the same place.
        m_vr->Right()->SetThumb(0.0f, 0.0f, 0);
        m_vr->Queue(ScriptedVR::Untouch, true, kTouchpad);
        Frames(1);
    }
    void Thumb(int padState)
    {
        m_vr->Right()->SetThumb(0.9f * std::cos(m_thumb * kLabelDegree), 0.9f * std::sin(m_thumb * kLabelDegree), padState);
    }

    TempDir m_dir;
    ProjectIO::DBAccessor m_db;
    float m_thumb = 0.0f;
    // Initialised when the fixture is constructed, before SetUp or a test body can change the
    // switch, so it holds the value TearDown has to restore.
    const bool m_showLabels = ConfigManager::GetBoolVariable("showLabels");
};

TEST_F(LabelToolTest, SizeWheelGivesTheLargestLabelAtIndexZero)
{
    // The starting size is item 3, or 3 * 0.00025 = 0.00075. It does not come from the wheel's
    // resting index 7, which would give item 1; the item follows the wheel only once it turns.
    EXPECT_EQ(Logic()->GetSizeItem(), 3);
    EXPECT_NEAR(Logic()->GetLabelSize(), 0.00075f, 1e-8f);
    Touch(0.0f);
    Frames(10);
    EXPECT_EQ(Logic()->GetSizeItem(), 3) << "a resting thumb turns nothing";

    // Each row turns on from the last; an item is 45 degrees, and the wheel
    // starts in the middle of its last item.
    const struct {
        // The item is 8 minus the index. From 337.5 degrees the wheel goes to 292.5 (index 6),
        // 112.5 (index 2) and 22.5 (index 0). The next -90 stops at 0 instead of wrapping, so +330
        // reaches 330 (index 7), and the last +45 stops at the upper end.
        float degrees;
        int index, item;
    } rows[] = {
        {-45.0f, 6, 2}, {-180.0f, 2, 6}, {-90.0f, 0, 8}, {-90.0f, 0, 8}, {330.0f, 7, 1}, {45.0f, 7, 1},
    };
    for (const auto& row : rows) {
        Circle(row.degrees);
        EXPECT_EQ(Logic()->GetWheel().index[0], row.index) << row.degrees;
        EXPECT_EQ(Logic()->GetSizeItem(), row.item) << row.degrees;
        EXPECT_NEAR(Logic()->GetLabelSize(), row.item * 0.00025f, 1e-8f) << row.degrees;
    }
    Lift();
    Frames(20);
    EXPECT_EQ(Logic()->GetSizeItem(), 1) << "the lifted wheel keeps its item";
}

TEST_F(LabelToolTest, PressedPadDoesNotTurnTheWheel)
{
    Touch(0.0f, VRController::kTouched | VRController::kPressed);
    // Taken after the touch and later compared exactly, without a tolerance: a turn with the pad
    // pressed must not alter the angle at all.
    const float angle = Logic()->GetWheel().angle[0];
    Circle(-180.0f, VRController::kTouched | VRController::kPressed);
    EXPECT_EQ(Logic()->GetWheel().angle[0], angle);
    EXPECT_EQ(Logic()->GetSizeItem(), 3);
    // Released, a new touch turns it.
    Lift();
    Touch(m_thumb);
    Circle(-45.0f);
    // Index 6 is one item below the starting index 7, so the half turn made while pressed left
    // nothing behind.
    EXPECT_EQ(Logic()->GetWheel().index[0], 6);
    EXPECT_EQ(Logic()->GetSizeItem(), 2);
}

TEST_F(LabelToolTest, PlacingAndErasingInstances)
{
    GiveLabels({"axon", "soma"});
    Click();
    ASSERT_EQ(Labels().GetInstances().size(), 1u);
    const LabelManager::LabelInstance placed = Labels().GetInstances()[0];
    EXPECT_EQ(placed.text, "axon");
    const glm::vec3 p = ToProject(kTip);
    EXPECT_NEAR(glm::distance(placed.position, p), 0.0f, 1e-4f);
    const ITransformation& placement = *m_project->GetTransformation();
    // The world size is divided by the project's scale and multiplied by its normalizing scale, so
    // a label placed in an enlarged project is stored smaller.
    EXPECT_NEAR(placed.scale, 0.00075f * placement.GetNormalizingScale() / placement.GetScale(), 1e-7f)
        << "the label size relative to the project's placement";
    EXPECT_EQ(Pulses(), 1);

    RadialClick(0.0f, -0.9f);
    ASSERT_TRUE(Logic()->IsEraseMode());
    // The entry names the mode the next click would switch to, not the current one.
    EXPECT_EQ(Radial()->GetLabel(Radial::kDown), "Draw Mode");
    // The two offsets, 11 cm and 9 cm, bracket the eraser's reach. Changing that reach means
    // changing both.
    MoveTipTo(kTip + glm::vec3(0.11f, 0.0f, 0.0f));
    Frames(1);
    Click();
    EXPECT_EQ(Labels().GetInstances().size(), 1u) << "11 cm away is too far";
    EXPECT_EQ(Pulses(), 2) << "the miss pulses too";
    MoveTipTo(kTip + glm::vec3(0.09f, 0.0f, 0.0f));
    Frames(1);
    Click();
    EXPECT_TRUE(Labels().GetInstances().empty());
    EXPECT_EQ(Pulses(), 3);

    RadialClick(0.0f, -0.9f);
    EXPECT_FALSE(Logic()->IsEraseMode());
    EXPECT_EQ(Radial()->GetLabel(Radial::kDown), "Erase Mode");
}

TEST_F(LabelToolTest, ErasePreviewCrossesTheTipAndTheInstanceItWouldErase)
{
    GiveLabels({"axon"});
    Labels().AddLabelInstance(0, ToProject(kTip + glm::vec3(0.05f, 0.0f, 0.0f)), 0.001f);
    RadialClick(0.0f, -0.9f);
    ASSERT_TRUE(Logic()->IsEraseMode());
    GeometryRenderer& renderer = *m_app.GetCore()->GetGeometryRenderer();
    UserGeometrySync& sync = *m_app.GetCore()->GetUserGeometrySync();
    const struct {
        // A cross is three strips. At kTip the instance is 5 cm away, so both the tip and the
        // instance get one: six strips. Moved 20 cm along z, the tip is about 20.6 cm away and
        // only its own cross remains.
        glm::vec3 tip;
        size_t strips;
    } rows[] = {{kTip, 6u}, {kTip + glm::vec3(0.0f, 0.0f, 0.2f), 3u}};
    for (const auto& row : rows) {
        MoveTipTo(row.tip);
        // Both outputs are emptied and Update is called directly, so the counts below cover a
        // single update of the logic alone.
        renderer.Clear(false);
        sync.ClearGeometryString();
        Logic()->Update(kFrame);
        const std::string& recorded = sync.GetGeometryString();
        size_t strips = 0;
        for (size_t at = recorded.find("l:"); at != std::string::npos; at = recorded.find("l:", at + 2))
            ++strips;
        EXPECT_EQ(strips, row.strips) << "recorded for the other users";
        EXPECT_EQ(renderer.GetVertices().size(), 2 * row.strips);
        EXPECT_TRUE(renderer.GetBillboards().empty()) << "no label preview while erasing";
    }
}

TEST_F(LabelToolTest, NextAndPreviousWrapAndThePreviewShowsTheCurrentLabel)
{
    GeometryRenderer& renderer = *m_app.GetCore()->GetGeometryRenderer();
    const auto preview = [&] {
        // The renderer is left filled after the call, so the checks at the end of the test can
        // read the billboard that the last preview drew.
        renderer.Clear(false);
        Logic()->Update(kFrame);
        return renderer.GetBillboards().size();
    };
    // No labels: nothing to step to, nothing to preview.
    RadialClick(0.9f, 0.0f);
    EXPECT_EQ(Logic()->GetCurrentLabel(), 0);
    RadialClick(-0.9f, 0.0f);
    EXPECT_EQ(Logic()->GetCurrentLabel(), 0);
    EXPECT_EQ(preview(), 0u);

    GiveLabels({"axon", "soma", "spine"});
    const struct {
        // With three labels, the third step wraps from 2 to 0 and the fourth wraps back from 0 to
        // 2. The walk ends on label 1, whose texture is checked below.
        float x;
        int current;
    } steps[] = {{0.9f, 1}, {0.9f, 2}, {0.9f, 0}, {-0.9f, 2}, {-0.9f, 1}};
    for (const auto& step : steps) {
        RadialClick(step.x, 0.0f);
        EXPECT_EQ(Logic()->GetCurrentLabel(), step.current);
    }
    EXPECT_EQ(Radial()->GetLabel(Radial::kRight), "Next Label");
    EXPECT_EQ(Radial()->GetLabel(Radial::kLeft), "Previous Label");
    const LabelManager::LabelTexture texture = Labels().GetLabelTexture(1);
    ASSERT_TRUE(texture.texture) << "label textures need the text engine";
    ASSERT_EQ(preview(), 1u);
    EXPECT_EQ(renderer.GetBillboards()[0].texture, texture.texture);
    EXPECT_EQ(renderer.GetBillboards()[0].textureTransform, glm::ivec4(texture.size, texture.size / 2));
    const GlowVertex& at = renderer.GetVertices().back();
    EXPECT_NEAR(at.size, Logic()->GetLabelSize(), 1e-8f);
    EXPECT_NEAR(glm::distance(glm::vec3(at.x, at.y, at.z), kTip), 0.0f, 1e-4f) << "at the tip, in the world";
}

TEST_F(LabelToolTest, ShowSwitchAndATriggerWithoutAProject)
{
    // The shipped tool list queues the radial menu below the logic.
    EXPECT_EQ(Radial()->m_inputMode, ToolComponent::kQueue);
    EXPECT_EQ(Radial()->m_priority, 3);
    EXPECT_EQ(Radial()->GetLabel(Radial::kCenter), "Cancel");
    // The menu action flips whatever value is there, so a known start is needed for the two clicks
    // to read as hide and then show.
    ConfigManager::SetBoolVariable("showLabels", true);
    RadialClick(0.0f, 0.9f);
    EXPECT_FALSE(ConfigManager::GetBoolVariable("showLabels"));
    EXPECT_EQ(Radial()->GetLabel(Radial::kUp), "Show Labels");
    RadialClick(0.0f, 0.9f);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("showLabels"));
    EXPECT_EQ(Radial()->GetLabel(Radial::kUp), "Hide Labels");

    m_app.GetCore()->CloseProjects();
    Frames(1);
    // Earlier pulses are dropped so that the empty check below speaks only for the direct trigger
    // release.
    m_vr->Right()->pulses.clear();
    EXPECT_TRUE(Logic()->OnButtonRelease(m_vr->Right(), nullptr, kTrigger)) << "taken without a project";
    EXPECT_TRUE(m_vr->Right()->pulses.empty());
    EXPECT_FALSE(Logic()->OnButtonRelease(m_vr->Right(), nullptr, kTouchpad));
    Logic()->ToggleEraseMode();
    EXPECT_FALSE(Logic()->IsEraseMode()) << "the radial actions need a project";
}

} // namespace
} // namespace LumivoxTest
