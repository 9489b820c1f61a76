// The drawing manager: the nodes of the other users replayed frame by frame
// from a world state the test writes (strokes, erases, clears, repeats, the
// slot mask and a short slot), the own strokes with clear, undo and redo,
// the palette, and the render strokes rebuilt through the project's
// placement.
#include "ApplicationTestSupport.h"

#include "support/TestMultiplayerClient.h"

#include "app/vrscene/DrawingManager.h"
#include "narration/NarrationPlayer.h"
#include "projects/BaseProject.h"
#include "render/Texture.h"
#include "foundation/Camera.h"
#include "foundation/Raster.h"
#include "statesync/DynamicState.h"
#include "volumerender/UserCoordinateFrameTransformation.h"

#include <glm/gtc/matrix_transform.hpp>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Node = DrawingManager::DrawingNode;

// A project with a placement and nothing else.
class PlacedProject : public BaseProject {
public:
    PlacedProject() : BaseProject(nullptr, false)
    {
        SetProjectName("drawn");
        m_transformation = std::make_unique<UserCoordinateFrameTransformation>();
    }
    Type GetType() override { return Type::Base; }
    void OnNonUIRender(int, bool, SB::Camera*) override {}
    void Update(float) override {}
};

Node Point(const glm::vec3& position, uint16_t stroke, int brush = 0)
{
    Node node;
    node.position = position;
    node.normal = glm::vec3(0.0f, 0.0f, 1.0f);
    node.color = glm::vec3(255.0f, 127.0f, 0.0f);
    node.width = 0.1f;
    node.strokeID = stroke;
    node.command = Node::AddPoint;
    node.brushType = brush;
    return node;
}

Node Erase(const glm::vec3& position, float width)
{
    Node node;
    node.position = position;
    node.width = width;
    node.strokeID = Node::kEraseStrokeID;
    node.command = Node::Erase;
    return node;
}

Node Clear(const glm::vec3& position = glm::vec3(0.0f))
{
    Node node;
    node.position = position;
    node.command = Node::ClearAll;
    return node;
}

// The number of nodes of each stroke of a list.
std::vector<size_t> Shape(const DrawingManager::StrokeList& list)
{
    std::vector<size_t> shape;
    for (const auto& stroke : list)
        shape.push_back(stroke.size());
    return shape;
}

class DrawingManagerTest : public LumivoxTest::InitialisedApplicationTest {
protected:
    void SetUp() override
    {
        InitialisedApplicationTest::SetUp();
        m_core = m_app.GetCore();
        m_client = &LumivoxTest::InstallTestClient(*m_core);
        auto project = std::make_unique<PlacedProject>();
        m_project = project.get();
        m_core->SetProject(std::move(project));
        m_drawings = m_core->GetDrawingManager();
    }

    // Writes `node` as slot `slot`'s latest node (the others stay) and runs
    // one update.
    void Receive(int slot, const Node& node)
    {
        std::vector<Node> nodes;
        m_client->GetWorldState().Dynamic().GetDrawingNodes(nodes);
        nodes.resize(32);
        nodes[static_cast<size_t>(slot)] = node;
        m_client->GetWorldStateForWriting().Dynamic().SetSlot(StateSync::DynamicState::DrawingPoints, nodes);
        Frame();
    }
    void Frame()
    {
        m_drawings->ClearRenderStrokes();
        m_drawings->Update(0.016f);
    }
    void Connect(int own, uint32_t slots)
    {
        m_client->SetState(2);
        m_client->SetUserId(own);
        m_client->SetClientSlots(slots);
    }

    Core* m_core = nullptr;
    LumivoxTest::TestMultiplayerClient* m_client = nullptr;
    PlacedProject* m_project = nullptr;
    DrawingManager* m_drawings = nullptr;
};

// The other users' nodes as they arrive, one per frame: what each user's
// list holds afterwards.
TEST_F(DrawingManagerTest, NodesOfEachPeerAreReplayedIntoItsOwnList)
{
    Connect(0, 0b0111u);
    struct Step {
        const char* name;
        int slot;
        Node node;
        std::vector<size_t> first, second; // the shapes of lists 1 and 2 afterwards
    };
    const std::vector<Step> steps = {
        {"a first point starts a stroke", 1, Point({0, 0, 0}, 1), {1}, {}},
        {"the same stroke id extends it", 1, Point({1, 0, 0}, 1), {2}, {}},
        {"the same node again changes nothing", 1, Point({1, 0, 0}, 1), {2}, {}},
        {"a new stroke id starts a second", 1, Point({2, 0, 0}, 2), {2, 1}, {}},
        {"another peer's list is its own", 2, Point({0, 0, 5}, 1), {2, 1}, {1}},
        {"an erase 0.4 from a node removes its whole stroke", 1, Erase({1.4f, 0, 0}, 0.5f), {1}, {1}},
        {"an erase 0.6 from every node removes nothing", 1, Erase({2.6f, 0, 0}, 0.5f), {1}, {1}},
        {"a peer's clear empties only its list", 1, Clear(), {}, {1}},
        {"a node of a slot outside the mask is ignored", 5, Point({0, 0, 1}, 1), {}, {1}},
        {"the own slot's node is ignored", 0, Point({0, 0, 2}, 1), {}, {1}},
        {"the cleared peer draws again", 1, Point({3, 0, 0}, 3), {1}, {1}},
    };
    for (const Step& step : steps) {
        Receive(step.slot, step.node);
        EXPECT_EQ(Shape(m_drawings->GetStrokes(1)), step.first) << step.name;
        EXPECT_EQ(Shape(m_drawings->GetStrokes(2)), step.second) << step.name;
        EXPECT_TRUE(m_drawings->GetStrokes(5).empty()) << step.name;
        EXPECT_TRUE(m_drawings->GetStrokes(0).empty()) << step.name;
    }
}

TEST_F(DrawingManagerTest, NothingIsReplayedOutsideASession)
{
    for (const int state : {0, 1, 3, 4}) {
        m_client->SetState(state);
        m_client->SetClientSlots(0xFFFFFFFFu);
        Receive(3, Point(glm::vec3(static_cast<float>(state), 0, 0), 1));
        EXPECT_TRUE(m_drawings->GetStrokes(3).empty()) << "state " << state;
    }
}

// Snapshots the client applied and replaced within its frame come before
// the world state's, in order: a peer's point, then its clear with the first
// point of another peer, then the world state's new stroke leave one stroke
// of one node in each list.
TEST_F(DrawingManagerTest, NodesOfSnapshotsReplacedWithinTheClientsFrameAreReplayedFirst)
{
    Connect(0, 0b0111u);
    Receive(2, Point({0, 0, 0}, 1));
    std::vector<Node> pointed(32), cleared(32);
    pointed[2] = Point({1, 0, 0}, 1);
    cleared[2] = Clear();
    cleared[1] = Point({0, 5, 0}, 7);
    cleared[0] = Point({0, 0, 9}, 1);
    m_client->SetUnseenDrawingNodes({pointed, cleared});
    Receive(2, Point({3, 0, 0}, 2));
    EXPECT_EQ(Shape(m_drawings->GetStrokes(2)), std::vector<size_t>{1});
    EXPECT_EQ(m_drawings->GetStrokes(2)[0][0].strokeID, 2);
    EXPECT_EQ(Shape(m_drawings->GetStrokes(1)), std::vector<size_t>{1});
    EXPECT_TRUE(m_drawings->GetStrokes(0).empty()) << "the own slot's node is ignored";
}

// A narration replays the nodes it recorded: while it plays, outside a
// session, the world state's nodes are applied whatever the slot mask, the
// narrator's slot 0 among them; paused or stopped, nothing is, and a node
// held back while paused is applied once it plays again.
TEST_F(DrawingManagerTest, APlayingNarrationReplaysItsRecordedNodes)
{
    NarrationPlayer& player = *m_core->GetNarrationPlayer();
    m_client->SetState(0);
    m_client->SetClientSlots(0);
    const int playing = NarrationPlayer::kPlaying;
    struct Step {
        const char* name;
        int state;
        int slot;
        Node node;
        std::vector<size_t> narrator, other; // the shapes of lists 0 and 3 afterwards
    };
    const std::vector<Step> steps = {
        {"the narrator's first point", playing, 0, Point({0, 0, 0}, 1), {1}, {}},
        {"its next point extends the stroke", playing, 0, Point({1, 0, 0}, 1), {2}, {}},
        {"another recorded user", playing, 3, Point({0, 1, 0}, 4), {2}, {1}},
        {"paused, nothing", NarrationPlayer::kPaused, 0, Point({2, 0, 0}, 1), {2}, {1}},
        {"playing again, the held node", playing, 0, Point({2, 0, 0}, 1), {3}, {1}},
        {"the recorded clear", playing, 0, Clear(), {}, {1}},
        {"stopped, nothing", NarrationPlayer::kIdle, 3, Clear(), {}, {1}},
    };
    for (const Step& step : steps) {
        player.SetState(step.state);
        Receive(step.slot, step.node);
        EXPECT_EQ(Shape(m_drawings->GetStrokes(0)), step.narrator) << step.name;
        EXPECT_EQ(Shape(m_drawings->GetStrokes(3)), step.other) << step.name;
    }
    EXPECT_EQ(m_drawings->GetRenderStrokeCount(), 1u) << "the replayed stroke is drawn";
}

// A snapshot carries the nodes its sender wrote, perhaps fewer than 32:
// only those are read.
TEST_F(DrawingManagerTest, AShortSlotIsReadAsFarAsItGoes)
{
    Connect(0, 0xFFFFFFFFu);
    std::vector<Node> nodes = {Node(), Point({1, 0, 0}, 1), Point({2, 0, 0}, 1)};
    m_client->GetWorldStateForWriting().Dynamic().SetSlot(StateSync::DynamicState::DrawingPoints, nodes);
    Frame();
    EXPECT_EQ(Shape(m_drawings->GetStrokes(1)), std::vector<size_t>{1});
    EXPECT_EQ(Shape(m_drawings->GetStrokes(2)), std::vector<size_t>{1});
    for (int slot = 3; slot < 32; ++slot)
        EXPECT_TRUE(m_drawings->GetStrokes(slot).empty()) << slot;
}

TEST_F(DrawingManagerTest, ClearUndoAndRedoOutsideASession)
{
    for (uint16_t id = 1; id <= 3; ++id)
        m_drawings->AddStroke({Point({id, 0, 0}, id), Point({id, 1, 0}, id)});
    EXPECT_EQ(m_drawings->GetOwnStrokes().size(), 3u);

    m_drawings->ClearDrawings();
    EXPECT_TRUE(m_drawings->GetStrokes(0).empty());
    m_drawings->Undo();
    EXPECT_EQ(m_drawings->GetStrokes(0).size(), 3u) << "all cleared strokes come back at once";
    EXPECT_TRUE(m_drawings->GetAsideStrokes().empty());

    m_drawings->Undo();
    ASSERT_EQ(m_drawings->GetStrokes(0).size(), 2u) << "with strokes present one goes";
    ASSERT_EQ(m_drawings->GetAsideStrokes().size(), 1u);
    EXPECT_EQ(m_drawings->GetAsideStrokes()[0][0].strokeID, 3);
    m_drawings->Redo();
    ASSERT_EQ(m_drawings->GetStrokes(0).size(), 3u);
    EXPECT_EQ(m_drawings->GetStrokes(0).back()[0].strokeID, 3);

    // Undo everything, then a redo with list 0 empty brings the whole aside
    // list back.
    for (int i = 0; i < 3; ++i)
        m_drawings->Undo();
    EXPECT_TRUE(m_drawings->GetStrokes(0).empty());
    m_drawings->Redo();
    EXPECT_EQ(m_drawings->GetStrokes(0).size(), 3u);
}

// The own list is the one AddStroke fills in every client state (a paused
// session keeps its slot number but draws into list 0), and the eraser's
// removal works on it: strictly inside the radius, for good.
TEST_F(DrawingManagerTest, TheOwnListIsTheOneAddStrokeFillsAndTheEraserEmpties)
{
    const struct {
        const char* name;
        int state;
        int user;
        int list;
    } rows[] = {
        {"alone", 0, -1, 0},
        {"connected", 2, 2, 2},
        {"paused with a slot", 4, 2, 0},
        {"recording a narration", 3, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        m_client->SetState(row.state);
        m_client->SetUserId(row.user);
        m_drawings->AddStroke({Point({1, 0, 0}, 1), Point({3, 0, 0}, 1)});
        m_drawings->AddStroke({Point({0, 5, 0}, 2)});
        ASSERT_EQ(&m_drawings->GetOwnStrokes(), &m_drawings->GetStrokes(row.list));
        EXPECT_EQ(m_drawings->RemoveOwnStrokesNear({0, 0, 0}, 1.0f), 0u) << "a point at the radius is outside";
        EXPECT_EQ(m_drawings->RemoveOwnStrokesNear({0, 0, 0}, 1.01f), 1u);
        EXPECT_EQ(Shape(m_drawings->GetOwnStrokes()), std::vector<size_t>{1});
        EXPECT_TRUE(m_drawings->GetAsideStrokes().empty()) << "nothing for an undo to bring back";
        EXPECT_EQ(m_drawings->RemoveOwnStrokesNear({0, 5, 0}, 0.0f), 0u) << "no radius, nothing touched";
        m_drawings->RemoveOwnStrokesNear({0, 5, 0}, 0.5f);
        EXPECT_TRUE(m_drawings->GetOwnStrokes().empty());
    }
}

TEST_F(DrawingManagerTest, InASessionTheOwnListIsClearedAndTheClearSent)
{
    Connect(2, 0b1110u);
    m_drawings->AddStroke({Point({0, 0, 0}, 1)});
    Receive(1, Point({5, 0, 0}, 1));
    ASSERT_EQ(m_drawings->GetStrokes(2).size(), 1u) << "the own slot's list";
    EXPECT_EQ(&m_drawings->GetOwnStrokes(), &m_drawings->GetStrokes(2));

    m_drawings->ClearDrawings();
    EXPECT_TRUE(m_drawings->GetStrokes(2).empty());
    EXPECT_EQ(m_drawings->GetStrokes(1).size(), 1u) << "the others' strokes stay";
    EXPECT_TRUE(m_drawings->GetAsideStrokes().empty());
    m_client->EchoOutgoingUpdate();
    std::vector<Node> nodes;
    ASSERT_TRUE(m_client->GetWorldState().Dynamic().GetDrawingNodes(nodes));
    ASSERT_GT(nodes.size(), 2u);
    EXPECT_EQ(nodes[2], Clear()) << "a node with every field 0 but the command";
}

TEST_F(DrawingManagerTest, ColourIndicesWrapAroundThePalette)
{
    struct Row {
        int set, index;
        glm::ivec3 colour;
    };
    for (const Row row : {Row{3, 3, {0, 240, 15}}, Row{8, 0, {255, 0, 15}}, Row{-1, 7, {255, 255, 255}},
                          Row{12, 0, {255, 0, 15}}, Row{-5, 7, {255, 255, 255}}}) {
        m_drawings->SetColorIndex(row.set);
        EXPECT_EQ(m_drawings->GetColorIndex(), row.index) << row.set;
        EXPECT_EQ(m_drawings->GetCurrentColor(), row.colour) << row.set;
        ASSERT_NE(m_drawings->GetCurrentColorTexture(), nullptr);
        uint8_t pixel[4] = {};
        m_drawings->GetCurrentColorTexture()->ReadRGBA8(0, pixel);
        EXPECT_EQ(glm::ivec4(pixel[0], pixel[1], pixel[2], pixel[3]), glm::ivec4(row.colour, 255)) << row.set;
    }
}

// Strokes are kept in project coordinates and placed every frame: moving
// the project moves them, scaling it scales their widths.
TEST_F(DrawingManagerTest, RenderStrokesFollowTheProjectsPlacement)
{
    m_drawings->AddStroke({Point({0, 0, 0}, 1, 1), Point({1, 0, 0}, 1, 1), Point({1, 1, 0}, 1, 1)});
    m_drawings->AddStroke({Point({0, 0, 1}, 2), Point({0, 0, 2}, 2)});
    ITransformation& placement = *m_project->GetTransformation();
    placement.SetPosition(glm::vec3(1.0f, 2.0f, 3.0f));
    placement.SetRotation(glm::rotate(glm::mat4(1.0f), 0.5f, glm::vec3(0.0f, 0.0f, 1.0f)));
    placement.SetScale(0.5f);
    Frame();
    ASSERT_EQ(m_drawings->GetRenderStrokeCount(), 2u);
    const BrushStroke& first = m_drawings->GetRenderStrokes()[0];
    const glm::mat4 m = placement.GetTransform();
    ASSERT_EQ(first.vertices.size(), 3u);
    EXPECT_EQ(first.indices, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(first.brushMode, 1);
    EXPECT_EQ(m_drawings->GetRenderStrokes()[1].brushMode, 0);
    const glm::vec3 corner = glm::vec3(m * glm::vec4(1.0f, 1.0f, 0.0f, 1.0f));
    EXPECT_NEAR(glm::distance(first.vertices[2].position, corner), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::distance(first.vertices[2].normal, glm::mat3(m) * glm::vec3(0.0f, 0.0f, 1.0f)), 0.0f, 1e-5f);
    EXPECT_EQ(glm::ivec4(first.vertices[0].r, first.vertices[0].g, first.vertices[0].b, first.vertices[0].a),
              glm::ivec4(255, 127, 0, 255));
    const float width = first.vertices[0].weight;
    EXPECT_NEAR(width, 0.5f * 0.1f, 1e-6f);

    placement.SetScale(1.0f);
    placement.SetPosition(glm::vec3(-4.0f, 0.0f, 0.0f));
    Frame();
    ASSERT_EQ(m_drawings->GetRenderStrokeCount(), 2u);
    EXPECT_NEAR(m_drawings->GetRenderStrokes()[0].vertices[0].weight, 2.0f * width, 1e-6f) << "twice the scale";
    const glm::vec3 moved = glm::vec3(placement.GetTransform() * glm::vec4(1.0f, 1.0f, 0.0f, 1.0f));
    EXPECT_NEAR(glm::distance(m_drawings->GetRenderStrokes()[0].vertices[2].position, moved), 0.0f, 1e-5f);
    EXPECT_GT(glm::distance(moved, corner), 1.0f);

    // The stroke being drawn goes after the stored ones until the frame ends.
    m_drawings->AddRenderPoint(glm::vec3(1.0f), 0.2f, glm::ivec3(1, 2, 3), glm::vec3(0.0f, 1.0f, 0.0f));
    m_drawings->AddRenderPoint(glm::vec3(2.0f), 0.2f, glm::ivec3(1, 2, 3), glm::vec3(0.0f, 1.0f, 0.0f));
    m_drawings->FinishRenderStroke();
    m_drawings->PushBrushMode(1);
    EXPECT_EQ(m_drawings->GetRenderStrokeCount(), 3u);
    m_drawings->ClearRenderStrokes();
    EXPECT_EQ(m_drawings->GetRenderStrokeCount(), 0u);
}

// Through the application's frame and picture: a peer's stroke shows as a
// ribbon where it lies, and its clear takes it away.
TEST_F(DrawingManagerTest, APeersStrokeIsDrawnInTheApplicationsPicture)
{
    Connect(0, 0b10u);
    m_app.SetCameraTransformation(glm::vec3(0.0f, -2.0f, 1.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    const glm::vec3 eye = m_core->GetCamera()->GetPosition();
    const glm::mat4 toProject = glm::inverse(m_project->GetTransformation()->GetTransform());
    for (int i = 0; i < 6; ++i) {
        // Across the view, 2 m ahead at eye height, upright, 10 cm wide.
        const glm::vec3 world = eye + glm::vec3(-0.5f + 0.2f * static_cast<float>(i), 2.0f, 0.0f);
        Node node = Point(glm::vec3(toProject * glm::vec4(world, 1.0f)), 1);
        node.color = glm::vec3(0.0f, 240.0f, 15.0f);
        node.normal = glm::mat3(toProject) * glm::vec3(0.0f, 0.0f, 1.0f);
        node.width = 0.1f / m_project->GetTransformation()->GetScale();
        Receive(1, node);
    }
    const auto greenAtCentre = [this] {
        m_app.Update(0.016f);
        const Raster picture = m_app.OffScreenRender(glm::ivec2(64, 48), false, 60.0f);
        EXPECT_TRUE(picture.Valid());
        int green = 0;
        for (int x = 24; x < 40; ++x) {
            const uint8_t* p = picture.GetData() + (static_cast<size_t>(24) * 64 + static_cast<size_t>(x)) * 3;
            green += p[1] > 80 && p[1] > p[0] + 50 && p[1] > p[2] + 50;
        }
        return green;
    };
    // The stroke's end points only shape its ends: the ribbon runs from
    // the second node to the last but one, 0.6 m of the 1 m.
    EXPECT_GE(greenAtCentre(), 8) << "the ribbon across the middle of the picture";
    Receive(1, Clear());
    EXPECT_EQ(greenAtCentre(), 0);
}

TEST_F(DrawingManagerTest, ClosingTheProjectEmptiesEveryList)
{
    Connect(0, 0b110u);
    m_drawings->AddStroke({Point({0, 0, 0}, 1)});
    Receive(1, Point({1, 0, 0}, 1));
    Receive(2, Point({2, 0, 0}, 1));
    m_core->CloseProjects();
    Frame();
    for (int slot = 0; slot < 32; ++slot)
        EXPECT_TRUE(m_drawings->GetStrokes(slot).empty()) << slot;
    EXPECT_EQ(m_drawings->GetRenderStrokeCount(), 0u);
}

} // namespace
