// The counting tool's trigger, touchpad and dialogs as a user works them.
#include "CountingToolTestSupport.h"

#include "app/core/Core.h"
#include "app/hud/HUD.h"
#include "app/vrscene/ConfettiManager.h"
#include "narration/KeyFrameManager.h"
#include "support/KeyFrameMarker.h"
#include "render/GeometryRenderer.h"
#include "render/UserGeometrySync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace LumivoxTest {
namespace {

// Where a point lies after the press: at the pointer tip or where the
// fixture's point was.
enum Where { kAtTip, kAtOld };

struct PointAfter {
    int colour;
    Where where;
};

constexpr int kNone = -1;
// World metres from the tip, just inside and just outside the 2 cm within
// which a point counts as near.
constexpr float kNearOffset = 0.019f;
constexpr float kFarOffset = 0.021f;

struct TriggerRow {
    const char* name;
    int colour;         // the scene's colour when pressing
    int nearestColour;  // the one point's colour, or kNone
    float offset;       // its world distance from the tip
    int pad;            // the touchpad's state
    std::vector<PointAfter> after;
};

class CountingTriggerTest : public CountingToolTest {
protected:
    // The points (colour, where) after one trigger press at kTip.
    std::vector<PointAfter> Outcome(const glm::vec3& tip, const glm::vec3& old)
    {
        std::vector<PointAfter> found;
        for (const CountingPointManager::ColorPoint& p : Points().GetCountPointList()) {
            if (glm::distance(p.position, tip) < 1e-4f)
                found.push_back({p.color, kAtTip});
            else if (glm::distance(p.position, old) < 1e-4f)
                found.push_back({p.color, kAtOld});
            else
                ADD_FAILURE() << "a point neither at the tip nor at the old place";
        }
        return found;
    }
    static std::vector<std::pair<int, int>> Key(std::vector<PointAfter> points)
    {
        std::vector<std::pair<int, int>> key;
        for (const PointAfter& p : points)
            key.emplace_back(p.colour, p.where);
        std::sort(key.begin(), key.end());
        return key;
    }
    void Reset()
    {
        Points().ClearTempPoints(false);
        Points().EraseAllPoints();
        Points().SetState(0);
        m_vr->Right()->buttons[kTouchpad] = 0;
    }
    KeyFrameManager& KeyFrames() { return *m_app.GetCore()->GetKeyFrameManager(); }
};

TEST_F(CountingTriggerTest, CountingStateRules)
{
    const TriggerRow rows[] = {
        {"empty project: a point at the tip", 2, kNone, 0, 0, {{2, kAtTip}}},
        {"same colour near: a second point", 2, 2, kNearOffset, 0, {{2, kAtOld}, {2, kAtTip}}},
        {"other colour near: recoloured in place", 2, 5, kNearOffset, 0, {{2, kAtOld}}},
        {"other colour near, pad touched: a new point beside it", 2, 5, kNearOffset, VRController::kTouched,
         {{5, kAtOld}, {2, kAtTip}}},
        {"other colour near, pad pressed: a new point beside it", 2, 5, kNearOffset,
         VRController::kTouched | VRController::kPressed, {{5, kAtOld}, {2, kAtTip}}},
        {"other colour far: a new point", 2, 5, kFarOffset, 0, {{5, kAtOld}, {2, kAtTip}}},
        {"eraser near: erased", 7, 5, kNearOffset, 0, {}},
        {"eraser far: kept", 7, 5, kFarOffset, 0, {{5, kAtOld}}},
        {"eraser on an empty project: nothing", 7, kNone, 0, 0, {}},
    };
    // The time cursor stands on a world-state key frame: every press records
    // it again, whatever it changed.
    const glm::vec3 tip = ToProject(kTip);
    for (const TriggerRow& row : rows) {
        SCOPED_TRACE(row.name);
        Reset();
        const glm::vec3 old = ToProject(kTip + glm::vec3(row.offset, 0.0f, 0.0f));
        if (row.nearestColour != kNone)
            Points().InsertPoint(old, row.nearestColour);
        const int oldId = Points().GetNextUniqueID() - 1;
        Scene()->SetColour(row.colour);
        m_vr->Right()->buttons[kTouchpad] = row.pad;
        LumivoxTest::StandOnWorldStateKeyFrame(KeyFrames(), m_app.GetCore()->GetWorldState(), 100, 50,
                                               [this] { Frames(1); });
        Press(kTrigger);
        Frames(1);
        EXPECT_TRUE(Logic()->IsTriggerHeld());
        m_vr->Right()->buttons[kTouchpad] = row.pad;
        Release(kTrigger);
        Frames(1);
        EXPECT_FALSE(Logic()->IsTriggerHeld());
        EXPECT_EQ(Key(Outcome(tip, old)), Key(row.after));
        EXPECT_TRUE(LumivoxTest::KeyFrameHoldsMarker(KeyFrames(), 100));
        if (row.nearestColour != kNone && row.after.size() == 1 && row.after[0].colour != row.nearestColour) {
            EXPECT_NE(Points().GetCountPointList()[0].uniqueID, oldId) << "a recoloured point has a new id";
        }
    }
}

struct ProofRow {
    const char* name;
    int colour;
    bool tempCandidate;  // the candidate is an added point, else a counted one of colour 3
    float offset;
    int pad;
    std::vector<Where> temps;       // added points after
    std::vector<PointAfter> counted; // counted points after
};

TEST_F(CountingTriggerTest, ProofreadingRules)
{
    const ProofRow rows[] = {
        {"far from all: an added point", 2, false, kFarOffset, 0, {kAtTip}, {{3, kAtOld}}},
        {"near an added point: it moves to the tip", 2, true, kNearOffset, 0, {kAtTip}, {}},
        {"near a counted point: it moves with its colour", 2, false, kNearOffset, 0, {}, {{3, kAtTip}}},
        {"near an added point, pad touched: another one", 2, true, kNearOffset, VRController::kTouched,
         {kAtOld, kAtTip}, {}},
        {"eraser near an added point: erased", 7, true, kNearOffset, 0, {}, {}},
        {"eraser near a counted point: erased", 7, false, kNearOffset, 0, {}, {}},
        {"eraser far: nothing", 7, true, kFarOffset, 0, {kAtOld}, {}},
    };
    const glm::vec3 tip = ToProject(kTip);
    for (const ProofRow& row : rows) {
        SCOPED_TRACE(row.name);
        Reset();
        const glm::vec3 old = ToProject(kTip + glm::vec3(row.offset, 0.0f, 0.0f));
        if (row.tempCandidate)
            Points().AddTempPoint(old);
        else
            Points().InsertPoint(old, 3);
        Points().SetState(1);
        Scene()->SetColour(row.colour);
        m_vr->Right()->buttons[kTouchpad] = row.pad;
        Press(kTrigger);
        Frames(1);
        Release(kTrigger);
        Frames(1);
        std::vector<PointAfter> temps;
        for (const glm::vec3& p : Points().GetTempPoints())
            temps.push_back({0, glm::distance(p, tip) < 1e-4f ? kAtTip : kAtOld});
        std::vector<PointAfter> expectedTemps;
        for (Where w : row.temps)
            expectedTemps.push_back({0, w});
        EXPECT_EQ(Key(temps), Key(expectedTemps));
        EXPECT_EQ(Key(Outcome(tip, old)), Key(row.counted));
    }
}

TEST_F(CountingToolTest, AnOpenDialogInCountingStateTakesNoTriggerPress)
{
    Logic()->SetSaveChoiceMode(true);
    EXPECT_FALSE(Logic()->OnButtonPress(m_vr->Right(), nullptr, kTrigger));
    EXPECT_TRUE(Points().GetCountPointList().empty());
    EXPECT_FALSE(Logic()->IsTriggerHeld());
    // Proofreading has no dialogs: the press goes through.
    Points().SetState(1);
    EXPECT_TRUE(Logic()->OnButtonPress(m_vr->Right(), nullptr, kTrigger));
    EXPECT_EQ(Points().GetTempPointCount(), 1);
}

// A previous automatic result set aside, (0.3, 0.3, 0.3) the new one, both
// shown: what an automatic count leaves for the colour choice.
void ShowTwoResults(CountingPointManager& points)
{
    const std::pair<glm::vec3, glm::vec3> bounds{glm::vec3(-1e3f), glm::vec3(1e3f)};
    points.InsertTempPoints({glm::vec3(0.1f), glm::vec3(0.2f)}, bounds);
    points.ClearTempPoints(false);
    points.InsertTempPoints({glm::vec3(0.3f)}, bounds);
    points.SetDrawTempPoints(true);
    points.SetDrawLastTempPoints(true);
}

TEST_F(CountingToolTest, ATriggerPressLeftToTheRadialMenuIsReleasedToIt)
{
    // With the easier controls an open radial menu clicks on the trigger's
    // release; the logic, which left the press to it, must leave the
    // release too.
    ConfigManager::SetBoolVariable("easierTouchpadControls", true);
    ShowTwoResults(Points());
    Frames(1);
    ASSERT_TRUE(Logic()->IsColourChoiceOpen());
    m_vr->Right()->SetThumb(0.9f, 0.0f, VRController::kTouched);
    Frames(1);
    Click(kTrigger);
    ConfigManager::SetBoolVariable("easierTouchpadControls", false);
    EXPECT_FALSE(Points().GetDrawLastTempPoints()) << "the magenta result was chosen";
    EXPECT_EQ(Points().GetTempPoints(), std::vector<glm::vec3>{glm::vec3(0.3f)});
    EXPECT_TRUE(Points().GetCountPointList().empty());
}

TEST_F(CountingToolTest, DialogsFollowTheAutomaticCountFrameByFrame)
{
    HUD& hud = *m_app.GetCore()->GetHUD();
    ShowTwoResults(Points());
    ASSERT_TRUE(Points().GetDrawLastTempPoints());

    // Frame by frame: the first opens the colour choice, every later frame
    // shows its question until a choice is made. The HUD's line is put back
    // to a marker before each frame, so the line's size after it tells
    // which question, if any, that frame asked.
    const auto sizeOf = [&](const std::string& text) {
        hud.ShowMessage(text, 0);
        return hud.GetLineSize();
    };
    const glm::ivec2 which = sizeOf("Which color looks better?");
    const glm::ivec2 save = sizeOf("Would you like to save these points?");
    const glm::ivec2 none = sizeOf("-");
    ASSERT_NE(which, save);
    const auto frame = [&] {
        hud.ShowMessage("-", 0);
        Frames(1);
        const glm::ivec2 size = hud.GetLineSize();
        return size == which ? "which" : size == save ? "save" : size == none ? "" : "other";
    };
    EXPECT_STREQ(frame(), "");
    EXPECT_TRUE(Logic()->IsColourChoiceOpen());
    EXPECT_FALSE(Logic()->IsSaveChoiceOpen()) << "the colour choice comes first";
    EXPECT_EQ(Radial()->GetLabel(RadialMenuComponent::kLeft), "Cyan Points");
    EXPECT_EQ(Radial()->GetLabel(RadialMenuComponent::kRight), "Magenta Points");
    EXPECT_EQ(Radial()->GetLabel(RadialMenuComponent::kUp), "");
    for (int i = 0; i < 3; ++i)
        EXPECT_STREQ(frame(), "which") << "frame " << i + 2;
    EXPECT_TRUE(m_app.GetCore()->GetVirtualDisplay()->IsViewVisible(5)) << "the right hand's radial view";

    // A trigger press now neither counts nor edits.
    Click(kTrigger);
    EXPECT_TRUE(Points().GetCountPointList().empty());

    // The magenta (new) result is chosen on the touchpad.
    RadialClick(0.9f, 0.0f);
    EXPECT_EQ(Points().GetTempPoints(), std::vector<glm::vec3>{glm::vec3(0.3f)});
    // The head set's events come after the tools' update: the dialog closes
    // in the next frame, and the save dialog opens in that same frame, which
    // asks nothing; its question follows from the frame after.
    EXPECT_STREQ(frame(), "");
    EXPECT_FALSE(Logic()->IsColourChoiceOpen());
    EXPECT_TRUE(Logic()->IsSaveChoiceOpen());
    EXPECT_EQ(Radial()->GetLabel(RadialMenuComponent::kUp), "Save Points");
    EXPECT_EQ(Radial()->GetLabel(RadialMenuComponent::kDown), "Discard Points");
    EXPECT_STREQ(frame(), "save");
    EXPECT_STREQ(frame(), "save");

    RadialClick(0.0f, 0.9f);
    Frames(1);
    EXPECT_FALSE(Logic()->IsSaveChoiceOpen());
    ASSERT_EQ(Points().GetCountPointList().size(), 1u) << "the saved result became counting points";
    EXPECT_STREQ(frame(), "");
}

TEST_F(CountingToolTest, AnEmptyCountIsReportedAndProofreadingClosesDialogs)
{
    Points().SetDrawTempPoints(true);
    Frames(1);
    EXPECT_TRUE(Logic()->IsSaveChoiceOpen());
    EXPECT_TRUE(m_app.GetCore()->GetHUD()->IsMessageOpen()) << "Please adjust shader settings and try again.";
    Points().SetState(1);
    Frames(1);
    EXPECT_FALSE(Logic()->IsSaveChoiceOpen());
}

TEST_F(CountingToolTest, TouchpadMenuInBothStates)
{
    const auto label = [&](int direction) { return Radial()->GetLabel(direction); };
    // Counting: show/hide, outside ROI, eraser; nothing to the right.
    Click(kTouchpad);
    EXPECT_EQ(label(RadialMenuComponent::kUp), "Hide Points");
    EXPECT_EQ(label(RadialMenuComponent::kLeft), "Show Points Outside ROI");
    EXPECT_EQ(label(RadialMenuComponent::kDown), "Erase Mode");
    EXPECT_EQ(label(RadialMenuComponent::kRight), "");
    EXPECT_EQ(label(RadialMenuComponent::kCenter), "Cancel");

    RadialClick(0.0f, 0.9f);
    EXPECT_FALSE(Points().GetShowCount());
    RadialClick(-0.9f, 0.0f);
    EXPECT_TRUE(Points().GetShowOutsideROI());
    Scene()->SetColour(4);
    RadialClick(0.0f, -0.9f);
    EXPECT_EQ(Scene()->GetColour(), 7) << "the eraser";
    EXPECT_EQ(label(RadialMenuComponent::kDown), "Erase Mode") << "labelled at the press";
    Click(kTouchpad);
    EXPECT_EQ(label(RadialMenuComponent::kDown), "Draw Mode");
    RadialClick(0.0f, -0.9f);
    EXPECT_EQ(Scene()->GetColour(), 4) << "back to the colour before the eraser";

    // Proofreading: the regions to the sides; the last one throws a party.
    const std::vector<glm::vec3> positions = {glm::vec3(-1.0f), glm::vec3(1.0f)};
    Proofreader().SetBounds(glm::vec3(-1.0f), glm::vec3(1.0f));
    Proofreader().BuildRegions(positions);
    Points().SetState(1);
    Click(kTouchpad);
    EXPECT_EQ(label(RadialMenuComponent::kRight), "Next Region");
    EXPECT_EQ(label(RadialMenuComponent::kLeft), "Previous Region");
    ConfettiManager& confetti = *m_app.GetCore()->GetConfettiManager();
    for (int i = 0; i < Proofreader().GetTotalRegions() + 1 && confetti.GetPartyCount() == 0; ++i)
        RadialClick(0.9f, 0.0f);
    EXPECT_EQ(confetti.GetPartyCount(), 1) << "stepping past the last region finishes the session";

    // Counting again: the right entry no longer steps the finished session.
    Points().SetState(0);
    Click(kTouchpad);
    EXPECT_EQ(label(RadialMenuComponent::kRight), "");
    const int region = Proofreader().GetCurrentRegion();
    RadialClick(0.9f, 0.0f);
    EXPECT_EQ(Proofreader().GetCurrentRegion(), region);
    EXPECT_EQ(confetti.GetPartyCount(), 1);
}

TEST_F(CountingToolTest, EraserHighlightCrossesTheTipAndTheNearPoint)
{
    GeometryRenderer& renderer = *m_app.GetCore()->GetGeometryRenderer();
    const auto crossesDrawn = [&] {
        renderer.Clear(false);
        Logic()->DrawEraserHighlight();
        return renderer.GetLineIndices().size() / 6;
    };
    Scene()->SetColour(7);
    EXPECT_EQ(crossesDrawn(), 1u) << "only the cross at the tip";
    const glm::vec3 near = kTip + glm::vec3(0.01f, 0.0f, 0.0f);
    Points().InsertPoint(ToProject(near), 1);
    EXPECT_EQ(crossesDrawn(), 2u);
    // The second cross is centred on the point, in the world.
    const auto& vertices = renderer.GetVertices();
    ASSERT_EQ(vertices.size(), 12u);
    EXPECT_NEAR((vertices[6].x + vertices[7].x) / 2.0f, near.x, 1e-4f);
    EXPECT_NEAR((vertices[6].y + vertices[7].y) / 2.0f, near.y, 1e-4f);
    Points().EraseAllPoints();
    Points().InsertPoint(ToProject(kTip + glm::vec3(0.05f, 0.0f, 0.0f)), 1);
    EXPECT_EQ(crossesDrawn(), 1u) << "a far point is not marked";

    // Proofreading without any candidate: nothing is marked, not even at the
    // project's origin, where the point manager answers its "none".
    Points().EraseAllPoints();
    Points().SetState(1);
    const glm::vec3 origin(m_project->GetTransformation()->GetTransform() * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    MoveTipTo(origin);
    EXPECT_EQ(crossesDrawn(), 1u);
    Points().AddTempPoint(glm::vec3(0.0f));
    EXPECT_EQ(crossesDrawn(), 2u) << "an added point there is marked";
}

TEST_F(CountingToolTest, PointerPreviewIsOneSyncedPointInTheColour)
{
    GeometryRenderer& renderer = *m_app.GetCore()->GetGeometryRenderer();
    UserGeometrySync& sync = *m_app.GetCore()->GetUserGeometrySync();
    Scene()->SetColour(3);
    renderer.Clear(false);
    sync.ClearGeometryString();
    Logic()->DrawPointerPreview();
    ASSERT_EQ(renderer.GetPointIndices().size(), 1u);
    const GlowVertex& v = renderer.GetVertices().back();
    EXPECT_EQ(glm::ivec3(v.r, v.g, v.b), CountingPointManager::GetColorByID(3));
    EXPECT_NEAR(v.x, kTip.x, 1e-4f);
    EXPECT_NEAR(v.y, kTip.y, 1e-4f);
    EXPECT_FLOAT_EQ(v.size, Points().GetDefaultPointRadius() * ConfigManager::GetFloatVariable("radiusMultiplier"));
    const std::string& recorded = sync.GetGeometryString();
    ASSERT_GE(recorded.size(), 2u);
    EXPECT_EQ(recorded.substr(recorded.size() - 2), "p:");
}

} // namespace
} // namespace LumivoxTest
