// The ROI tool's box phase: drawing a box, grabbing its handles, the handle
// distances and colours, the lost trigger release and the nearest-point
// search.
#include "RoiToolTestSupport.h"

#include "support/GlmExpect.h"

#include <cmath>
#include <limits>

namespace LumivoxTest {
namespace {

// Checks how the ROI tool's logic behaves while the box is not yet locked, through its static
// helpers and through presses, releases and updates at chosen tip positions. An update measures
// the distance to the box's handles and stores the highlighted corner or edge, which the next
// press reads to choose between grabbing and drawing. The release ends either and, for a new box,
// marks the ROI as changed, which the following update pushes on. Drawn geometry gathers in a
// shared buffer, so tests clear it before the update they inspect.
TEST(RoiToolNearestPointTest, TheFirstOfEqualDistancesWinsAndAnEmptyListGivesNone)
{
    const glm::vec3 p(0.0f);
    EXPECT_EQ(RoiToolLogic::FindNearestPoint(p, {}), -1);
    // The distances are 3, 1, 1 and 0.5, so the last entry wins although a tie comes before it.
    EXPECT_EQ(RoiToolLogic::FindNearestPoint(p, {{3, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0.5f, 0, 0}}), 3);
    // Here the distances are 2, 1 and 1: a later point must be strictly nearer to replace an
    // earlier one, so index 1 stays.
    EXPECT_EQ(RoiToolLogic::FindNearestPoint(p, {{2, 0, 0}, {0, 1, 0}, {0, 0, -1}}), 1);
}

TEST(RoiToolHandleColourTest, RedAtTheGrabDistanceBlueAtTheReachAndGreenWhenGrabbed)
{
    EXPECT_EQ(RoiToolLogic::HandleColour(0.03f), glm::ivec4(255, 15, 15, 235));
    // Between the grab distance and the reach the colours blend: by 0.115 red has fallen from 255
    // to 135 and blue has risen from 15 to 135.
    EXPECT_EQ(RoiToolLogic::HandleColour(0.115f), glm::ivec4(135, 15, 135, 235));
    // The grab limit is strict: exactly 0.03 is still red, and anything below it is green.
    EXPECT_EQ(RoiToolLogic::HandleColour(0.0299f), glm::ivec4(25, 235, 15, 255));
    EXPECT_EQ(RoiToolLogic::HandleColour(0.0f), glm::ivec4(25, 235, 15, 255));
}

TEST_F(RoiToolTest, PressAndReleaseDrawTheBoxWhichTheNextUpdatePushesOnce)
{
    // Neither point is the smaller on every axis, so the box must be sorted per component: min
    // (-0.2, -0.3, 0.3), max (0.1, 0.1, 0.4).
    const glm::vec3 p1(-0.2f, 0.1f, 0.3f), p2(0.1f, -0.3f, 0.4f);
    MoveTipTo(p1);
    EXPECT_TRUE(Press(kRoiTrigger));
    EXPECT_TRUE(m_logic->GetDrawingRoi());
    MoveTipTo(p2);
    EXPECT_TRUE(Release(kRoiTrigger));
    EXPECT_FALSE(m_logic->GetDrawingRoi());
    EXPECT_TRUE(m_logic->GetRoiChanged());
    EXPECT_TRUE(Roi().GetIsRoiDrawn());
    ExpectVecNear(Roi().GetMin(), glm::min(p1, p2), 1e-5f);
    ExpectVecNear(Roi().GetMax(), glm::max(p1, p2), 1e-5f);

    // Lowered by hand, so that finding it raised shows that the update did it. The changed mark is
    // used up by that same update, so the second one leaves the flag down.
    Roi().SetPerformRoi(false);
    m_logic->Update(0.02f);
    EXPECT_TRUE(Roi().GetPerformRoi());
    EXPECT_FALSE(m_logic->GetRoiChanged());
    EXPECT_EQ(m_tool->m_labelVariant, 0) << "the unlocked labels";
    Roi().SetPerformRoi(false);
    m_logic->Update(0.02f);
    EXPECT_FALSE(Roi().GetPerformRoi()) << "the box is pushed once";
}

TEST_F(RoiToolTest, APressGrabsTheHighlightedCornerBeforeAnEdgeAndOnlyDrawsWithoutABox)
{
    // The highlights decide first and the drawn flag only matters without one: a press that hits
    // no handle starts a box if none exists and otherwise does nothing.
    const struct {
        const char* name;
        int corner, edge;
        bool drawn;
        bool grabsCorner, grabsEdge, draws;
    } cases[] = {
        {"corner and edge", 2, 3, true, true, false, false},
        {"edge", -1, 3, true, false, true, false},
        {"nothing, no box", -1, -1, false, false, false, true},
        {"nothing, a box", -1, -1, true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_controller->pulses.clear();
        Roi().SetIsRoiDrawn(c.drawn);
        // The highlights are set directly and no update runs before the press, since an update
        // would work them out again from the tip's position.
        Roi().HighlightCorner(c.corner);
        Roi().HighlightEdge(c.edge);
        MoveTipTo(glm::vec3(0.1f));
        EXPECT_TRUE(Press(kRoiTrigger));
        EXPECT_EQ(m_logic->GetDraggingCorner(), c.grabsCorner);
        EXPECT_EQ(m_logic->GetDraggingEdge(), c.grabsEdge);
        EXPECT_EQ(m_logic->GetDrawingRoi(), c.draws);
        const bool grabbed = c.grabsCorner || c.grabsEdge;
        // A grab answers with exactly one pulse, while starting a box gives none. The list is
        // cleared for each case so that the count is its own.
        EXPECT_EQ(m_controller->pulses.size(), grabbed ? 1u : 0u);
        if (grabbed) {
            EXPECT_EQ(m_controller->pulses[0], std::make_pair(2.0f, 0));
        }

        // Any box-phase release leaves the ROI drawn; only a new box
        // answers true.
        Roi().SetIsRoiDrawn(false);
        // The flag is lowered before the release so that the release itself must raise it, even in
        // the last case, where the press started nothing.
        EXPECT_EQ(Release(kRoiTrigger), c.draws);
        EXPECT_TRUE(Roi().GetIsRoiDrawn());
        EXPECT_FALSE(m_logic->GetDraggingCorner() || m_logic->GetDraggingEdge() || m_logic->GetDrawingRoi());
    }
}

TEST_F(RoiToolTest, HandlesAreMarkedByDistanceAndACornerWinsATieWithAnEdge)
{
    // A box from the origin to 0.25: corner 0 at the origin; edge 0 (corners
    // 0 and 1, along z) has its midpoint at (0, 0, 0.125), edge 1 (corners 0
    // and 2, along y) at (0, 0.125, 0).
    DrawnBox(glm::vec3(0.0f), glm::vec3(0.25f));
    // An index of -1 means that no handle is near enough to grab. A handle within reach still gets
    // its sphere and counts as highlighted, so "highlighted" can be true with both indices at -1.
    const struct {
        const char* name;
        glm::vec3 tip;
        int corner, edge;
        bool highlighted;
        bool sphere;
        glm::ivec4 colour;
    } cases[] = {
        {"beyond the reach", {-0.3f, -0.3f, -0.3f}, -1, -1, false, false, {}},
        {"within reach", {-0.115f, 0.0f, 0.0f}, -1, -1, true, true, RoiToolLogic::HandleColour(0.115f)},
        {"grabbed corner", {-0.02f, 0.0f, 0.0f}, 0, -1, true, true, {25, 235, 15, 255}},
        {"grabbed edge", {-0.02f, 0.0f, 0.125f}, -1, 0, true, true, {25, 235, 15, 255}},
        {"corner and edge equally near", {-0.01f, 0.0625f, 0.0f}, -1, -1, true, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MoveTipTo(c.tip);
        // The buffer keeps earlier vertices, so without this the counts below would include those
        // of the previous case.
        Geometry().Clear(false);
        m_logic->Update(0.02f);
        EXPECT_EQ(m_logic->GetHandleHighlighted(), c.highlighted);
        // Handle sphere, then the pointer marker.
        const std::vector<GlowVertex>& vertices = Geometry().GetVertices();
        // The pointer marker is there in every case and comes last, so a lone vertex means that no
        // handle sphere was drawn.
        ASSERT_EQ(vertices.size(), c.sphere ? 2u : 1u);
        const GlowVertex& marker = vertices.back();
        EXPECT_EQ(glm::ivec4(marker.r, marker.g, marker.b, marker.a), glm::ivec4(255, 0, 0, 127));
        // The tip lies halfway between corner 0 and the midpoint of edge 1, so only the sphere's
        // place tells which won: y is 0 at the corner and 0.125 at the edge. The case's indices
        // and colour in the table are not compared.
        if (std::string(c.name) == "corner and edge equally near") {
            // 0.0633 from the corner and from edge 1's midpoint.
            EXPECT_EQ(vertices[0].y, 0.0f) << "the sphere sits on the corner";
            continue;
        }
        EXPECT_EQ(Roi().GetHighlightedCornerIndex(), c.corner);
        EXPECT_EQ(Roi().GetHighlightedEdgeIndex(), c.edge);
        if (c.sphere) {
            EXPECT_EQ(glm::ivec4(vertices[0].r, vertices[0].g, vertices[0].b, vertices[0].a), c.colour);
            EXPECT_FLOAT_EQ(vertices[0].size, 0.0075f);
        }
    }
}

TEST_F(RoiToolTest, TheDataSizeLabelFloatsBesideThePointerTip)
{
    DrawnBox(glm::vec3(-0.5f), glm::vec3(0.5f));
    Roi().SetShowDataSize(true);
    const glm::vec3 hand(0.3f, -0.2f, 0.5f);
    // The hand is placed directly, not through the tip, because the label's offset below is
    // measured from the hand: it lands at (0.39, -0.2, 0.43).
    m_controller->SetPosition(hand);
    Geometry().Clear(false);
    m_logic->Update(0.02f);
    ASSERT_EQ(Geometry().GetBillboards().size(), 1u);
    ASSERT_NE(Geometry().GetTexture(), nullptr);
    // The controller is unturned: 7 cm ahead (-z) and 9 cm to the right.
    const GlowVertex& label = Geometry().GetVertices().back();
    ExpectVecNear(glm::vec3(label.x, label.y, label.z), hand + glm::vec3(0.09f, 0.0f, -0.07f), 1e-5f);
    EXPECT_FLOAT_EQ(label.size, 0.0008f);
}

TEST_F(RoiToolTest, ATriggerFoundReleasedIsReleasedByTheUpdate)
{
    MoveTipTo(glm::vec3(0.0f));
    // The update compares the remembered press with the button's state. Without the pressed bit,
    // the first update would already end the box.
    m_controller->buttons[kRoiTrigger] = VRController::kTouched | VRController::kPressed;
    ASSERT_TRUE(Press(kRoiTrigger));
    MoveTipTo(glm::vec3(0.2f));
    m_logic->Update(0.02f);
    EXPECT_TRUE(m_logic->GetTriggerDown()) << "still held";
    EXPECT_TRUE(m_logic->GetDrawingRoi());

    // The release event was lost: the button is only touched now.
    m_controller->buttons[kRoiTrigger] = VRController::kTouched;
    // The update ends the box as a release event would, with the tip's current position as the
    // second corner, so the box reaches 0.2.
    m_logic->Update(0.02f);
    EXPECT_FALSE(m_logic->GetTriggerDown());
    EXPECT_FALSE(m_logic->GetDrawingRoi());
    EXPECT_TRUE(Roi().GetIsRoiDrawn());
    ExpectVecNear(Roi().GetMax(), glm::vec3(0.2f), 1e-5f);
}

TEST_F(RoiToolTest, WithoutAProjectNothingIsHandledAndThePromptCloses)
{
    // This flag is static, so it belongs to no single tool. While it is set, the update opens the
    // prompt, which shows as view 5.
    RoiToolLogic::s_taskRunning = true;
    m_logic->Update(0.02f);
    ASSERT_TRUE(m_logic->GetSurfacesPrompt());
    ASSERT_TRUE(Core().GetVirtualDisplay()->IsViewVisible(5));
    Core().SetProject(nullptr);
    // The core has let go of its project, so the fixture's pointer must not be used again.
    m_project = nullptr;
    // False tells the caller that the event was not handled. The update must still run without a
    // project, because it is what closes the prompt and hides its view.
    EXPECT_FALSE(Press(kRoiTrigger));
    EXPECT_FALSE(Release(kRoiTrigger));
    m_logic->Update(0.02f);
    EXPECT_FALSE(m_logic->GetSurfacesPrompt());
    EXPECT_FALSE(m_logic->GetTriggerDown());
    EXPECT_FALSE(Core().GetVirtualDisplay()->IsViewVisible(5));
}

} // namespace
} // namespace LumivoxTest
