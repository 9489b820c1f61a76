// The drawing tool's logic driven frame by frame by the scripted right
// controller over a project of known scale: the spacing of points, the
// nodes the session client sends (decoded from its outgoing update), the
// stroke counter, the brush-size wheel, the eraser and its messages, the
// radial menu by session mode, the preview of the stroke being drawn and
// the brush shape at the tip.
#include "DrawingToolTestSupport.h"

#include "foundation/VRWorldTransform.h"
#include "narration/NarrationPlayer.h"
#include "render/GeometryRenderer.h"
#include "render/Texture.h"

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <iterator>

namespace LumivoxTest {
namespace {

using DrawingDir = RadialMenuComponent;
using DrawnNode = StateSync::DrawingNode;

class DrawingToolLogicTest : public DrawingToolTest {
protected:
    // The controller's Z axis in project space, as an add-point node
    // carries it.
    glm::vec3 ProjectDirection()
    {
        const glm::mat4 world = ControllerWorldMatrix(*m_vr->Right(), TheCore().GetVRWorldTransform());
        return glm::vec3(m_project->GetTransformation()->GetInverseTransform() * world[2]);
    }
    // The thumb on the rim of the touchpad at `angle` (radians), touching.
    void ThumbAt(float angle) { m_vr->Right()->SetThumb(0.9f * std::cos(angle), 0.9f * std::sin(angle), VRController::kTouched); }
    GeometryRenderer& Renderer() { return *TheCore().GetGeometryRenderer(); }
};

void ExpectDrawnNear(const glm::vec3& actual, const glm::vec3& expected, float tolerance, const char* what)
{
    EXPECT_LT(glm::distance(actual, expected), tolerance)
        << what << ": (" << actual.x << ", " << actual.y << ", " << actual.z << ") for (" << expected.x << ", "
        << expected.y << ", " << expected.z << ")";
}

TEST_F(DrawingToolLogicTest, APointNeedsMoreThanOneProjectUnitFromTheLastPointSent)
{
    ASSERT_LT(glm::length(ToProject(glm::vec3(0.0f))), 1e-4f) << "the tip starts at the project's origin";
    PressTrigger();
    ASSERT_TRUE(Logic()->IsDrawing());
    const struct {
        const char* name;
        glm::vec3 tip; // project units
        size_t points;
    } steps[] = {
        {"held at the last point", {0.0f, 0.0f, 0.0f}, 0},
        {"0.99 units away", {0.99f, 0.0f, 0.0f}, 0},
        {"1.02 units away", {1.02f, 0.0f, 0.0f}, 1},
        {"held still", {1.02f, 0.0f, 0.0f}, 1},
        {"0.9 on from the last point", {1.92f, 0.0f, 0.0f}, 1},
        {"1.1 across from it", {1.02f, 1.1f, 0.0f}, 2},
        {"a jump of five units", {1.02f, 1.1f, 5.0f}, 3},
    };
    for (const auto& step : steps) {
        TipAtProjectPoint(step.tip);
        EXPECT_EQ(Logic()->GetCurrentStroke().size(), step.points) << step.name;
    }
    ASSERT_EQ(Logic()->GetCurrentStroke().size(), 3u);
    ExpectDrawnNear(Logic()->GetCurrentStroke()[1].position, glm::vec3(1.02f, 1.1f, 0.0f), 1e-3f, "second point");
    EXPECT_TRUE(Own().empty()) << "nothing is finished while the trigger is held";
    ReleaseTrigger();
    EXPECT_FALSE(Logic()->IsDrawing());
    ASSERT_EQ(Own().size(), 1u);
    EXPECT_EQ(Own()[0].size(), 3u);
    EXPECT_TRUE(Logic()->GetCurrentStroke().empty());
    EXPECT_EQ(Logic()->GetStrokeCounter(), 1);

    // Held still where the last stroke ended: no point, no stroke, and the
    // counter stays.
    PressTrigger();
    Frames(5);
    ReleaseTrigger();
    EXPECT_EQ(Own().size(), 1u);
    EXPECT_EQ(Logic()->GetStrokeCounter(), 1);
}

TEST_F(DrawingToolLogicTest, AnAddPointNodeCarriesTheTipAndBrushInProjectSpace)
{
    // Outside a session the stroke is kept in the single-user list and
    // nothing is sent.
    Stroke({{20.0f, 0.0f, 0.0f}, {24.0f, 0.0f, 0.0f}});
    EXPECT_TRUE(FindDrawingNodes(m_client->TakeSentRecords(), -1).empty());
    EXPECT_EQ(Drawings().GetStrokes(0).size(), 1u);
    Logic()->SetStrokeCounter(0);

    JoinSession();
    Drawings().SetColorIndex(2);
    Drawings().SetBrushType(1);
    Stroke({{24.0f, 0.0f, 0.0f}, {27.0f, 0.0f, 0.0f}, {30.0f, 1.0f, 0.0f}});
    const std::vector<SentDrawingNode> sent = SentNodes();
    ASSERT_EQ(sent.size(), 2u) << "the press point is the last point sent: no node there";
    const glm::vec3 direction = ProjectDirection();
    ASSERT_GT(glm::length(direction), 1.0f) << "mapped with the project's scale, not normalised";
    const glm::vec3 tips[] = {{27.0f, 0.0f, 0.0f}, {30.0f, 1.0f, 0.0f}};
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        const DrawnNode& node = sent[i].node;
        ExpectDrawnNear(node.position, tips[i], 1e-3f, "position");
        ExpectDrawnNear(node.normal, direction, 1e-3f * glm::length(direction), "direction");
        EXPECT_EQ(node.color, glm::vec3(255.0f, 240.0f, 15.0f));
        EXPECT_FLOAT_EQ(node.width, 0.05f / kScale);
        EXPECT_EQ(node.strokeID, 0);
        EXPECT_EQ(node.command, DrawnNode::AddPoint);
        EXPECT_EQ(node.brushType, 1);
        EXPECT_EQ(node, Logic()->GetCurrentStroke().empty() ? Own().back()[i] : Logic()->GetCurrentStroke()[i]);
    }
    ASSERT_EQ(Own().size(), 1u);
    EXPECT_EQ(&Own(), &Drawings().GetStrokes(kSessionSlot)) << "in a session the own slot's list";

    // The next stroke carries the next id.
    Stroke({{33.0f, 0.0f, 0.0f}, {36.0f, 0.0f, 0.0f}});
    const std::vector<SentDrawingNode> next = SentNodes();
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0].node.strokeID, 1);
    EXPECT_EQ(next[1].node.strokeID, 1);
}

// What the tool sends reaches another user: each frame the server echoes
// the records into the world state, and the drawing manager, seeing the
// sender as a peer (the client's own slot switched for its update),
// replays them into the sender's list while the stroke is being drawn.
TEST_F(DrawingToolLogicTest, ASessionPeerReplaysTheStrokeAsItIsDrawn)
{
    constexpr int kViewerSlot = 5;
    JoinSession();
    m_client->SetClientSlots((1u << kSessionSlot) | (1u << kViewerSlot));
    m_vr->Right()->buttons[kTrigger] = VRController::kPressed | VRController::kTouched;
    ASSERT_TRUE(Logic()->OnButtonPress(m_vr->Right(), nullptr, kTrigger));
    for (const float x : {3.0f, 6.0f, 9.0f}) {
        MoveTipTo(WorldAt({x, 0.0f, 0.0f}));
        Logic()->Update(kFrame);
        m_client->EchoOutgoingUpdate();
        m_client->SetUserId(kViewerSlot);
        Drawings().Update(kFrame);
        Drawings().ClearRenderStrokes();
        m_client->SetUserId(kSessionSlot);
    }
    ASSERT_EQ(Logic()->GetCurrentStroke().size(), 3u);
    ASSERT_EQ(Logic()->GetStrokeCounter(), 0) << "not finished yet";
    const DrawingManager::StrokeList& seen = Drawings().GetStrokes(kSessionSlot);
    ASSERT_EQ(seen.size(), 1u) << "the peer's copy of the stroke";
    ASSERT_EQ(seen[0].size(), 3u);
    EXPECT_EQ(seen[0], Logic()->GetCurrentStroke());
}

TEST_F(DrawingToolLogicTest, TheStrokeCounterWrapsFrom65535To0)
{
    JoinSession();
    Logic()->SetStrokeCounter(65535);
    Stroke({{0.0f, 0.0f, 0.0f}, {3.0f, 0.0f, 0.0f}});
    EXPECT_EQ(Logic()->GetStrokeCounter(), 0);
    Stroke({{6.0f, 0.0f, 0.0f}, {9.0f, 0.0f, 0.0f}});
    const std::vector<SentDrawingNode> sent = SentNodes();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].node.strokeID, 65535);
    EXPECT_EQ(sent[0].node.command, DrawnNode::AddPoint) << "the erase id on a point: told apart by the command";
    EXPECT_EQ(sent[1].node.strokeID, 0);
    EXPECT_EQ(sent[2].node.strokeID, 0);
    EXPECT_EQ(Logic()->GetStrokeCounter(), 1);
    EXPECT_EQ(Own().size(), 2u);
}

// The wheel starts nowhere near the size: the first turn sets it. Turned
// anticlockwise the items go up, and neither end wraps.
TEST_F(DrawingToolLogicTest, TheWheelSetsTheBrushSizeBetweenItsEnds)
{
    EXPECT_FLOAT_EQ(Logic()->GetStrokeBrushSize(), 0.05f);
    float angle = 0.0f;
    ThumbAt(angle);
    m_vr->Queue(ScriptedVR::Touch, true, kTouchpad);
    Frames(1);
    const struct {
        const char* name;
        float step; // radians per frame
        int frames;
        int item;
        float size;
    } turns[] = {
        {"a thumb resting on the rim", 0.0f, 3, 0, 0.05f},
        {"one item up", 0.35f, 1, 1, 0.010f},
        {"far anticlockwise", 0.2f, 60, 19, 0.100f},
        {"on past the last item", 0.2f, 10, 19, 0.100f},
        {"far clockwise", -0.2f, 80, 0, 0.005f},
        {"on past the first item", -0.2f, 10, 0, 0.005f},
    };
    for (const auto& turn : turns) {
        for (int i = 0; i < turn.frames; ++i) {
            angle += turn.step;
            ThumbAt(angle);
            Frames(1);
        }
        EXPECT_EQ(Logic()->GetWheel().index[0], turn.item) << turn.name;
        EXPECT_FLOAT_EQ(Logic()->GetStrokeBrushSize(), turn.size) << turn.name;
        EXPECT_FLOAT_EQ(Logic()->GetPreviewBrushSize(), turn.size) << turn.name;
    }
    m_vr->Queue(ScriptedVR::Untouch, true, kTouchpad);
    m_vr->Right()->SetThumb(0.0f, 0.0f, 0);
    Frames(3);
    EXPECT_FLOAT_EQ(Logic()->GetStrokeBrushSize(), 0.005f) << "lifting the thumb keeps the size";

    // The new size is the width of the next points.
    JoinSession();
    Stroke({{0.0f, 0.0f, 0.0f}, {3.0f, 0.0f, 0.0f}});
    const std::vector<SentDrawingNode> sent = SentNodes();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FLOAT_EQ(sent[0].node.width, 0.005f / kScale);
}

// The eraser removes every own stroke with a point strictly inside the
// brush (10 project units here) and keeps the others; what it removed is
// gone for good, and its release hands over no stroke.
TEST_F(DrawingToolLogicTest, TheEraserRemovesTouchedStrokesForGood)
{
    const auto strokeThrough = [](uint16_t id, std::vector<glm::vec3> points) {
        DrawingManager::Stroke stroke;
        for (const glm::vec3& p : points) {
            DrawnNode node;
            node.position = p;
            node.strokeID = id;
            node.command = DrawnNode::AddPoint;
            stroke.push_back(node);
        }
        return stroke;
    };
    // The tip erases at (0, 0, 0).
    Drawings().AddStroke(strokeThrough(1, {{30, 0, 0}, {9.9f, 0, 0}, {30, 5, 0}}));  // one point inside
    Drawings().AddStroke(strokeThrough(2, {{10.1f, 0, 0}, {0, 10.1f, 0}}));          // just outside
    Drawings().AddStroke(strokeThrough(3, {{0, 0, -9.0f}}));                           // one point inside
    Drawings().AddStroke(strokeThrough(4, {{50, 50, 50}}));                            // far
    Drawings().SetColorIndex(DrawingToolLogic::kEraserIndex);
    PressTrigger();
    Frames(1);
    ReleaseTrigger();
    std::vector<int> ids;
    for (const auto& stroke : Own())
        ids.push_back(stroke.front().strokeID);
    EXPECT_EQ(ids, (std::vector<int>{2, 4}));
    EXPECT_EQ(Logic()->GetStrokeCounter(), 0) << "no stroke handed over";

    // Two undos take both kept strokes aside; with the list empty the next
    // brings back just those two.
    Drawings().Undo();
    EXPECT_EQ(Own().size(), 1u);
    Drawings().Undo();
    Drawings().Undo();
    EXPECT_EQ(Own().size(), 2u) << "the erased strokes never come back";

    // A stroke being drawn when the eraser is chosen is not handed over on
    // release either.
    Drawings().SetColorIndex(0);
    TipAtProjectPoint({60, 0, 0});
    PressTrigger();
    TipAtProjectPoint({64, 0, 0});
    ASSERT_FALSE(Logic()->GetCurrentStroke().empty());
    Drawings().SetColorIndex(DrawingToolLogic::kEraserIndex);
    ReleaseTrigger();
    EXPECT_EQ(Own().size(), 2u);
    EXPECT_EQ(Logic()->GetStrokeCounter(), 0);
}

// Strokes drawn by the tool and the radial actions in turn: the ids of the
// single-user list after each step.
TEST_F(DrawingToolLogicTest, UndoRedoAndClearActOnTheDrawnStrokes)
{
    enum Step { kDraw, kUndo, kRedo, kClear };
    const struct {
        Step step;
        std::vector<int> ids;
    } steps[] = {
        {kDraw, {0}},
        {kDraw, {0, 1}},
        {kUndo, {0}},
        {kDraw, {0, 2}},       // a new stroke keeps the undone one aside
        {kRedo, {0, 2, 1}},
        {kClear, {}},
        {kUndo, {0, 2, 1}},    // the whole cleared set comes back
        {kUndo, {0, 2}},
        {kUndo, {0}},
        {kUndo, {}},
        {kUndo, {1, 2, 0}},    // an empty list takes back everything aside
    };
    float x = 0.0f;
    for (size_t i = 0; i < std::size(steps); ++i) {
        switch (steps[i].step) {
        case kDraw:
            Stroke({{x, 0.0f, 0.0f}, {x + 3.0f, 0.0f, 0.0f}, {x + 6.0f, 0.0f, 0.0f}});
            x += 10.0f;
            break;
        case kUndo: Logic()->RunAction(DrawingToolLogic::kUndo); break;
        case kRedo: Logic()->RunAction(DrawingToolLogic::kRedo); break;
        case kClear: Logic()->RunAction(DrawingToolLogic::kClear); break;
        }
        std::vector<int> ids;
        for (const auto& stroke : Own())
            ids.push_back(stroke.front().strokeID);
        EXPECT_EQ(ids, steps[i].ids) << "step " << i;
    }
}

TEST_F(DrawingToolLogicTest, InASessionTheEraserSendsEraseNodesSpacedByMoreThanAHundredth)
{
    // Outside a session the eraser sends nothing.
    Drawings().SetColorIndex(DrawingToolLogic::kEraserIndex);
    PressTrigger();
    TipAtProjectPoint({3.0f, 0.0f, 0.0f});
    ReleaseTrigger();
    EXPECT_TRUE(FindDrawingNodes(m_client->TakeSentRecords(), -1).empty());
    TipAtProjectPoint({0.0f, 0.0f, 0.0f});

    JoinSession();
    PressTrigger();
    SentNodes();
    const struct {
        const char* name;
        glm::vec3 tip;
        size_t nodes;
    } steps[] = {
        {"at the last point", {0.0f, 0.0f, 0.0f}, 0},
        {"0.005 away", {0.005f, 0.0f, 0.0f}, 0},
        {"0.02 away", {0.02f, 0.0f, 0.0f}, 1},
        {"held still", {0.02f, 0.0f, 0.0f}, 0},
        {"half a unit on", {0.52f, 0.0f, 0.0f}, 1},
    };
    for (const auto& step : steps) {
        TipAtProjectPoint(step.tip);
        const std::vector<SentDrawingNode> sent = SentNodes();
        ASSERT_EQ(sent.size(), step.nodes) << step.name;
        if (sent.empty())
            continue;
        const DrawnNode& node = sent[0].node;
        ExpectDrawnNear(node.position, step.tip, 1e-3f, step.name);
        EXPECT_EQ(node.strokeID, 65535) << step.name;
        EXPECT_EQ(node.command, DrawnNode::Erase) << step.name;
        EXPECT_FLOAT_EQ(node.width, 0.05f / kScale) << step.name;
        EXPECT_EQ(node.color, glm::vec3(255.0f)) << "the eraser's palette entry";
    }
    ReleaseTrigger();
}

// The left and right buttons by the session and narration states, changed
// from one frame to the next; in a session they step the colour through
// the eraser at both ends.
TEST_F(DrawingToolLogicTest, TheSideButtonsStepTheColourInASessionAndUndoOtherwise)
{
    NarrationPlayer& player = *TheCore().GetNarrationPlayer();
    const struct {
        const char* name;
        int client;
        int narration;
        const char* left;
        const char* right;
    } states[] = {
        {"alone", MultiplayerClient::kStateIdle, NarrationPlayer::kIdle, "Undo", "Redo"},
        {"connected", MultiplayerClient::kStateConnected, NarrationPlayer::kIdle, "Prev Color", "Next Color"},
        {"the session ended", MultiplayerClient::kStateIdle, NarrationPlayer::kIdle, "Undo", "Redo"},
        {"a narration recording", MultiplayerClient::kStateIdle, NarrationPlayer::kRecording, "Prev Color",
         "Next Color"},
        {"a narration playing", MultiplayerClient::kStateIdle, NarrationPlayer::kPlaying, "Undo", "Redo"},
        {"a paused session", MultiplayerClient::kStatePaused, NarrationPlayer::kIdle, "Undo", "Redo"},
    };
    for (const auto& state : states) {
        m_client->SetState(state.client);
        player.SetState(state.narration);
        Logic()->Update(kFrame);
        EXPECT_EQ(Radial()->GetLabel(DrawingDir::kLeft), state.left) << state.name;
        EXPECT_EQ(Radial()->GetLabel(DrawingDir::kRight), state.right) << state.name;
    }
    player.SetState(NarrationPlayer::kIdle);

    JoinSession();
    Frames(1);
    const struct {
        float x;
        int from;
        int to;
    } clicks[] = {{0.9f, 6, 7}, {0.9f, 7, 0}, {-0.9f, 0, 7}, {-0.9f, 7, 6}};
    for (const auto& click : clicks) {
        Drawings().SetColorIndex(click.from);
        RadialClick(click.x, 0.0f);
        EXPECT_EQ(Drawings().GetColorIndex(), click.to) << click.from << (click.x > 0 ? " next" : " previous");
    }
    EXPECT_TRUE(Own().empty()) << "no undo or redo in a session";
}

TEST_F(DrawingToolLogicTest, TheStrokeBeingDrawnIsPreviewedInTheWorld)
{
    Drawings().SetColorIndex(4);
    Drawings().SetBrushType(1);
    TipAtProjectPoint({0.0f, 0.0f, 0.0f});
    PressTrigger();
    TipAtProjectPoint({3.0f, 0.0f, 0.0f});
    TipAtProjectPoint({3.0f, 4.0f, 0.0f});
    Drawings().ClearRenderStrokes();
    Frames(1);
    ASSERT_EQ(Drawings().GetRenderStrokeCount(), 1u) << "no finished stroke yet: only the preview";
    const BrushStroke& preview = Drawings().GetRenderStrokes()[0];
    ASSERT_EQ(preview.vertices.size(), 2u);
    EXPECT_EQ(preview.indices, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(preview.brushMode, 1);
    const glm::mat4 toWorld = m_project->GetTransformation()->GetTransform();
    const BrushVertex& last = preview.vertices[1];
    ExpectDrawnNear(last.position, WorldAt({3.0f, 4.0f, 0.0f}), 1e-5f, "position");
    EXPECT_NEAR(last.weight, 0.05f, 1e-6f) << "the width in the world";
    ExpectDrawnNear(last.normal, glm::vec3(toWorld * glm::vec4(ProjectDirection(), 0.0f)), 1e-4f, "orientation");
    EXPECT_EQ(glm::ivec4(last.r, last.g, last.b, last.a), glm::ivec4(0, 255, 255, 255));

    // The brush type of the first point holds for the whole stroke.
    Drawings().SetBrushType(0);
    Drawings().ClearRenderStrokes();
    Frames(1);
    EXPECT_EQ(Drawings().GetRenderStrokes()[0].brushMode, 1);

    ReleaseTrigger();
    Drawings().ClearRenderStrokes();
    Frames(1);
    ASSERT_EQ(Drawings().GetRenderStrokeCount(), 1u) << "the finished stroke, no preview";
}

// The shape at the tip: a plane 2s x s in the controller's X-Y plane,
// centred on the tip and textured in the current colour, or a cube of size
// s in the current colour turned with the controller.
TEST_F(DrawingToolLogicTest, TheBrushShapeIsDrawnAtTheTip)
{
    const glm::vec3 tipWorld = WorldAt({2.0f, 3.0f, 1.0f});
    MoveTipTo(tipWorld);
    Drawings().SetColorIndex(3);
    for (const int brush : {0, 1}) {
        SCOPED_TRACE(brush);
        Drawings().SetBrushType(brush);
        Renderer().Clear(false);
        Frames(1);
        const float s = 0.05f;
        const std::vector<GlowVertex>& vertices = Renderer().GetVertices();
        const auto at = [&vertices](int index) {
            const GlowVertex& v = vertices[static_cast<size_t>(index)];
            return glm::vec3(v.x, v.y, v.z);
        };
        const std::shared_ptr<SB::Texture> colour = Drawings().GetCurrentColorTexture();
        ASSERT_TRUE(colour);
        std::vector<int> corners;
        for (const TexturedPrimitive& record : Renderer().GetTriangles())
            if (record.texture == colour)
                corners.push_back(record.vertexIndex);
        if (brush == 1) {
            EXPECT_TRUE(corners.empty());
            ASSERT_FALSE(Renderer().GetCubes().empty());
            const CubePrimitive& cube = Renderer().GetCubes().back();
            ExpectDrawnNear(at(cube.vertexIndex), tipWorld, 1e-5f, "cube centre");
            const GlowVertex& v = vertices[static_cast<size_t>(cube.vertexIndex)];
            EXPECT_FLOAT_EQ(v.size, s);
            EXPECT_EQ(glm::ivec3(v.r, v.g, v.b), glm::ivec3(0, 240, 15));
            const glm::mat4 world = ControllerWorldMatrix(*m_vr->Right(), TheCore().GetVRWorldTransform());
            EXPECT_EQ(glm::mat3(cube.orientation), glm::mat3(world));
            continue;
        }
        ASSERT_EQ(corners.size(), 3u);
        const glm::vec3 a = at(corners[0]), b = at(corners[1]), c = at(corners[2]);
        EXPECT_NEAR(glm::distance(a, b), 2.0f * s, 1e-5f) << "2s wide";
        EXPECT_NEAR(glm::distance(a, c), s, 1e-5f) << "s high";
        ExpectDrawnNear((b + c) / 2.0f, tipWorld, 1e-5f, "centred on the tip");
        const glm::mat4 world = ControllerWorldMatrix(*m_vr->Right(), TheCore().GetVRWorldTransform());
        EXPECT_NEAR(glm::dot(b - a, glm::vec3(world[2])), 0.0f, 1e-5f) << "in the controller's X-Y plane";
        EXPECT_NEAR(glm::dot(c - a, glm::vec3(world[2])), 0.0f, 1e-5f) << "in the controller's X-Y plane";
        EXPECT_EQ(vertices[static_cast<size_t>(corners[0])].size, s);
    }

    // Without a project: no shape, and the trigger still sets and clears
    // drawing.
    TheCore().CloseProjects();
    Frames(1);
    Renderer().Clear(false);
    Frames(1);
    EXPECT_TRUE(Renderer().GetCubes().empty());
    PressTrigger();
    EXPECT_TRUE(Logic()->IsDrawing());
    ReleaseTrigger();
    EXPECT_FALSE(Logic()->IsDrawing());
}

} // namespace
} // namespace LumivoxTest
