// The room: its seating per furniture setting and chair count, the
// brightness machine over scripted frames, the session's rules from a world
// state the test writes, the TV display read back from its framebuffer and
// the progress bar relayed to the host and the HUD. The room is the core's
// own, initialised over the test's context with the shipped models.
#include "ApplicationTestSupport.h"

#include "app/core/Core.h"
#include "app/hud/HUD.h"
#include "app/vrscene/RoomManager.h"

#include "libraries/CSharpCallback.h"
#include "narration/KeyFrameManager.h"
#include "statesync/GlobalBlock.h"
#include "volumerender/UserCoordinateFrameTransformation.h"

#include "support/GLContextFixture.h"
#include "support/LogCapture.h"
#include "support/RecordingCore.h"
#include "support/RecordingProgressHost.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include "render/FBO.h"
#include "render/FrameOps.h"
#include "render/Material.h"
#include "render/RenderQueue.h"
#include "render/ScissorTest.h"
#include "render/ShaderManager.h"
#include "render/TextEngine.h"
#include "render/Texture.h"

#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace LumivoxTest {
namespace {

constexpr float kPi = 3.14159265f;

float RoomDistance(const glm::vec3& a, const glm::vec3& b)
{
    return glm::distance(a, b);
}
float RoomDistance(const glm::vec4& a, const glm::vec4& b)
{
    return glm::distance(a, b);
}
// Matrices compare column by column and the largest column distance counts. Two transforms that
// agree in rotation but lie 0.2 apart therefore differ by 0.2, the distance of their fourth
// columns, whatever the other three add.
float RoomDistance(const glm::mat4& a, const glm::mat4& b)
{
    float largest = 0.0f;
    for (int c = 0; c < 4; ++c)
        largest = std::max(largest, glm::distance(a[c], b[c]));
    return largest;
}
// The two values (vectors or matrices) differ by at most `tolerance`.
#define ROOM_EXPECT_NEAR(actual, expected, tolerance) EXPECT_LE(RoomDistance((actual), (expected)), (tolerance))

// A main project that is only there (the room dims while one is open).
class RoomTestProject : public BaseProject {
public:
    RoomTestProject() : BaseProject(nullptr, false) {}
    Type GetType() override { return Type::Base; }
    void OnNonUIRender(int, bool, SB::Camera*) override {}
};

// Each test gets its own core and, through it, its own room. m_room is a borrowed pointer that
// stays valid until TearDown drops the core. Tests drive the room through Update with scripted
// time steps and read the result from its getters, its nodes or its framebuffer.
class RoomManagerTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // asked for here before anything touches graphics.
        if (HasFatalFailure())
            return;
        UseApplicationResources();
        SB::FrameOps::BindSessionVertexArray();
        // The text program, as the application's start-up sets it.
        TextEngine::GetInstance().SetShader(
            ShaderManager::GetInstance().GetShader("textShader.fs", "textShader.vs", ""));
        m_core = std::make_unique<RecordingCore>();
        m_core->InitGraphics();
        m_room = m_core->GetRoom();
        // The settings are reached through static calls and outlive a test. The three that tests
        // here change are put to known values, so that the order of the tests does not matter.
        ConfigManager::SetBoolVariable("useAutoRoomBrightness", false);
        ConfigManager::SetFloatVariable("roomBrightness", 1.0f);
        ConfigManager::SetIntVariable("skyboxID", 0);
    }
    void TearDown() override
    {
        // The core goes first, while the base fixture is still set up, because the room it owns
        // holds framebuffers and textures. m_room must not be used after this.
        m_core.reset();
        GLTest::TearDown();
    }

    // No connection is made: the client is told it is connected, and from then on the room takes
    // its rules from the world state that the test fills through World().
    void StartSession() { m_core->Client().SetState(MultiplayerClient::kStateConnected); }
    StateSync::WorldState& World() { return m_core->Client().World(); }
    // Finds a node below the room's root and throws with the name when there is none, so a renamed
    // model part fails the test legibly instead of crashing it. A hidden room has no root, so this
    // also throws while GetNode() returns null.
    SB::SceneNode& Node(const char* name)
    {
        SB::SceneNode* node = m_room->GetNode() ? m_room->GetNode()->FindNode(name) : nullptr;
        if (!node)
            throw std::runtime_error(std::string("no room node ") + name);
        return *node;
    }
    // The framebuffer's colour texture, read back (rows bottom first).
    Raster ScreenPixels()
    {
        // The size is asked for anew on each call, because pictures and text use framebuffers of
        // different sizes.
        int width = 0, height = 0;
        m_room->GetFrameBuffer()->GetSize(width, height);
        m_room->GetFrameBuffer()->BindColorTexture(0);
        Raster pixels = SB::FrameOps::ReadBoundTexture(glm::ivec2(width, height), false);
        m_room->GetFrameBuffer()->GetTexture()->Unbind();
        return pixels;
    }
    // Counts the pixels that are not pure black. The three bytes of a pixel are or-ed together, so
    // (0, 0, 1) counts once and (255, 255, 255) counts once as well. The raster must have three
    // bytes per pixel, as ScreenPixels delivers it.
    static int LitPixels(const Raster& pixels)
    {
        int lit = 0;
        const glm::ivec3 size = pixels.GetSize();
        for (int y = 0; y < size.y; ++y) {
            const uint8_t* row = pixels.GetScanLinePtr(y, 0);
            for (int x = 0; x < size.x; ++x)
                lit += (row[3 * x] | row[3 * x + 1] | row[3 * x + 2]) != 0;
        }
        return lit;
    }
    glm::ivec2 ScreenSize() const
    {
        int width = 0, height = 0;
        m_room->GetFrameBuffer()->GetSize(width, height);
        return {width, height};
    }

    // The declaration order matters: the directory exists before its path goes into the
    // environment, and both are there before SetUp makes the core. Destruction runs backwards, so
    // the directory outlives the variable that names it.
    TempDir m_home;
    ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
    std::unique_ptr<RecordingCore> m_core;
    RoomManager* m_room = nullptr;
};

// --- Seating ------------------------------------------------------------------

TEST_F(RoomManagerTest, SeatsTheChairsForEveryFurnitureSettingAndCount)
{
    ASSERT_NE(m_room->GetChair(), nullptr);
    ASSERT_NE(m_room->GetTable(), nullptr);
    ASSERT_NE(m_room->GetRoundTable(), nullptr);
    // Places are the x and y of the chairs in order; the three flags tell whether the long table,
    // the round table and the chair model show. The circle cases leave the places empty and are
    // checked by number and facing instead.
    const struct {
        const char* name;
        int setting;
        int count;
        std::vector<glm::vec2> places;
        bool conference, round, chairs;
    } cases[] = {
        {"two rows", 1, 5, {{-2, -1}, {-1, -1}, {0, -1}, {-2, 1}, {-1, 1}}, true, false, true},
        {"one chair, first row", 1, 1, {{-2, -1}}, true, false, true},
        {"no chairs at the table", 1, 0, {}, true, false, false},
        {"a closed circle", 2, 12, {}, false, true, true},
        {"two facing, count ignored", 3, 7, {{0, -1}, {0, 1}}, false, false, true},
        {"more than a circle holds", 2, 40, {}, false, true, true},
    };
    // The cases run on one room without a reset, so each of them also tests the change from the
    // seating before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_room->SetTableSeating(c.setting);
        m_room->SetChairCount(c.count);
        m_room->Update(0.01f);
        const std::vector<glm::mat4>& chairs = m_room->GetChairTransforms();
        // Twelve is the most a circle takes: a count of 12 gives 12 chairs and a count of 40 gives
        // 12 too.
        if (c.setting == 2) {
            ASSERT_EQ(chairs.size(), 12u);
        } else {
            ASSERT_EQ(chairs.size(), c.places.size());
        }
        for (size_t i = 0; i < c.places.size(); ++i)
            ROOM_EXPECT_NEAR(glm::vec3(chairs[i][3]), glm::vec3(c.places[i], 0.0f), 1e-5f) << "chair " << i;
        // Every chair faces the table (its model faces -x).
        for (size_t i = 0; i < chairs.size(); ++i) {
            // With w = 0 the translation drops out and just the turned direction remains.
            const glm::vec3 facing = glm::vec3(chairs[i] * glm::vec4(-1.0f, 0.0f, 0.0f, 0.0f));
            const glm::vec3 position(chairs[i][3]);
            // In the circle a chair looks at the origin. In the rows it looks straight across: a
            // chair at (-2, -1) faces (0, 1, 0). This is a unit vector without normalising because
            // the rows stand at y = -1 and y = 1.
            const glm::vec3 towards = c.setting == 2 ? glm::normalize(-position) : glm::vec3(0.0f, -position.y, 0.0f);
            ROOM_EXPECT_NEAR(facing, towards, 1e-5f) << "chair " << i;
        }
        EXPECT_EQ(m_room->GetTable()->m_visible, c.conference);
        EXPECT_EQ(m_room->GetRoundTable()->m_visible, c.round);
        EXPECT_EQ(m_room->GetChair()->m_visible, c.chairs);
    }
    // The circle: chair 0 in front, chair 3 a quarter turn on.
    m_room->SetChairCount(12);
    // The last case left the circle on, so the new count applies to it. Twelve chairs stand 360 /
    // 12 = 30 degrees apart, which takes chair 3 by 90 degrees from (0, -1.3) to (1.3, 0),
    // counter-clockwise seen from above.
    m_room->Update(0.01f);
    ROOM_EXPECT_NEAR(glm::vec3(m_room->GetChairTransforms()[0][3]), glm::vec3(0.0f, -1.3f, 0.0f), 1e-5f);
    ROOM_EXPECT_NEAR(glm::vec3(m_room->GetChairTransforms()[3][3]), glm::vec3(1.3f, 0.0f, 0.0f), 1e-5f);

    // No furniture rebuilds nothing; an unknown setting keeps the last one.
    for (const int setting : {0, 4, 255}) {
        m_room->SetTableSeating(setting);
        // The new count of 3 must have no effect under these settings; a rebuild would show as a
        // chair list that is no longer 12 long.
        m_room->SetChairCount(3);
        m_room->Update(0.01f);
        EXPECT_EQ(m_room->GetChairTransforms().size(), 12u) << setting;
        EXPECT_TRUE(m_room->GetRoundTable()->m_visible) << setting;
    }
}

// The session's furniture setting 2 has to win over the local setting 1. The count 255 is the
// largest a byte holds and comes down to 12. Two updates run because the clamp is met in both
// frames but may write its message once.
TEST_F(RoomManagerTest, InASessionTheWorldStateSeatsAndAByteCountIsClampedOnce)
{
    StartSession();
    World().Set(StateSync::GlobalBlock::FurnitureSettingID, uint8_t(2));
    World().Set(StateSync::GlobalBlock::ChairCount, uint8_t(255));
    m_room->SetTableSeating(1);
    LogCapture log;
    m_room->Update(0.01f);
    m_room->Update(0.01f);
    EXPECT_EQ(m_room->GetTableMode(), 2);
    EXPECT_EQ(m_room->GetChairTransforms().size(), 12u);
    const std::string text = log.Text();
    const size_t first = text.find("at most 12 chairs");
    ASSERT_NE(first, std::string::npos) << text;
    // The second search starts one character after the first hit, so it finds a repeated message
    // but not the same one again.
    EXPECT_EQ(text.find("at most 12 chairs", first + 1), std::string::npos) << "logged once: " << text;
}

// Draws the same twelve chairs in two ways, once instanced through the room and once one at a time
// through the queue, and demands identical bytes. The node matrices changed for the plain way are
// put back before the room draws again.
TEST_F(RoomManagerTest, InstancedChairsDrawWhatPlainDrawsOfEachChairDraw)
{
    m_room->SetTableSeating(2);
    m_room->SetChairCount(12);
    m_room->Update(0.01f);
    const glm::ivec2 size(96, 96);
    SB::FBO target;
    ASSERT_EQ(target.Init(size.x, size.y, true, false, false, false), 0);
    // This is the core's own camera, changed in place: RenderNodes takes no camera, so both
    // pictures agree on the view just because they share this one.
    SB::Camera& camera = *m_core->GetCamera();
    camera.SetNearFar(0.07f, 100.0f);
    // The small step of -0.01 in y keeps the view direction from being parallel to the up vector
    // z. Looking straight down would leave the view without a defined sideways axis.
    camera.SetPosition(glm::vec3(0.0f, -0.01f, 4.0f));
    camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    camera.LookAt(glm::vec3(0.0f, 0.0f, 0.0f));
    camera.SetPerspective(60.0f, 1.0f);
    camera.UpdateProjection();
    camera.UpdateView();
    SB::RenderQueue queue;
    // Runs a draw into the cleared target and returns its pixels. The target is unbound before its
    // texture is read, so the texture is not a render target and a source at once.
    const auto picture = [&](const std::function<void()>& draw) {
        target.Bind();
        SB::FrameOps::BeginSceneTarget(size, false);
        draw();
        target.Unbind();
        target.BindColorTexture(0);
        Raster pixels = SB::FrameOps::ReadBoundTexture(size, false);
        target.GetTexture()->Unbind();
        return pixels;
    };
    // This picture has to come first, while the chair's nodes still hold the matrices the room
    // prepared for instancing.
    const Raster instanced = picture([&] { m_room->RenderNodes(queue); });
    // The plain draws: one chair at a time, every part with its one local
    // matrix (the room prepares several per part for instancing, which the
    // queue would draw from the instance buffers the room filled).
    SB::SceneNode& chair = *m_room->GetChair();
    // Walks the chair's whole subtree with an explicit stack and keeps a copy of each node's
    // matrix list, since the next steps cut the lists down.
    std::vector<std::pair<SB::SceneNode*, std::vector<glm::mat4>>> saved;
    std::vector<SB::SceneNode*> pending{&chair};
    while (!pending.empty()) {
        SB::SceneNode* node = pending.back();
        pending.pop_back();
        saved.emplace_back(node, node->m_localMatrix);
        // Keeps the first matrix, the part's place within one chair, and drops the copies meant
        // for instances.
        node->m_localMatrix.resize(1);
        for (int i = 0; i < node->GetChildCount(); ++i)
            pending.push_back(node->GetChild(i));
    }
    const Raster plain = picture([&] {
        for (const glm::mat4& transform : m_room->GetChairTransforms()) {
            // The root alone receives the chair's transform. Marking it dirty is needed after
            // writing the matrix directly, so that the world matrices of its parts follow for this
            // chair.
            chair.m_localMatrix.assign(1, transform);
            chair.MarkDirty();
            queue.Add(chair);
            for (const SB::RenderProxy& proxy : queue.GetProxies())
                ASSERT_EQ(proxy.m_worldMatrix.size(), 1u) << "a plain draw";
            queue.Draw(camera);
        }
    });
    // The highlighted picture below is drawn from these same nodes and needs the instancing
    // matrices back.
    for (auto& [node, matrices] : saved)
        node->m_localMatrix = matrices;
    chair.MarkDirty();
    // Guards the comparison below, which two empty pictures would pass as well.
    EXPECT_GT(LitPixels(instanced), 200) << "twelve chairs seen from above";
    ASSERT_EQ(instanced.GetSize(), plain.GetSize());
    EXPECT_EQ(std::memcmp(instanced.GetData(), plain.GetData(), instanced.GetDataSize()), 0);

    // A highlighted chair in the middle of the circle, where no chair
    // stands, shows in the highlight colour ("GreenTeleport": green).
    m_room->SetHighlightedChair(true, glm::mat4(1.0f));
    const Raster highlighted = picture([&] { m_room->RenderNodes(queue); });
    m_room->SetHighlightedChair(false, glm::mat4(1.0f));
    EXPECT_TRUE(m_room->GetHighlightedChairs().empty());
    int green = 0;
    // A window of 16 by 16 pixels around the centre of the 96 by 96 picture. From a height of 4 a
    // 60 degree view spans about 4.6 units, roughly 21 pixels per unit, so the circle at 1.3 lies
    // about 27 pixels out, beyond the window's 8.
    for (int y = 40; y < 56; ++y)
        for (int x = 40; x < 56; ++x) {
            const uint8_t* before = instanced.GetScanLinePtr(y, 0) + 3 * x;
            const uint8_t* p = highlighted.GetScanLinePtr(y, 0) + 3 * x;
            EXPECT_EQ(before[0] | before[1] | before[2], 0) << "the middle is empty without the highlight";
            // Green has to stand clear of red and blue by more than 20: (30, 60, 35) counts, while
            // (30, 45, 30) does not. Grey shading therefore does not pass as highlight.
            green += p[1] > 40 && p[1] > p[0] + 20 && p[1] > p[2] + 20;
        }
    EXPECT_GT(green, 20) << "the highlighted chair in the middle";
}

// --- Brightness -----------------------------------------------------------------

TEST_F(RoomManagerTest, BrightnessFadesWithTheProjectAndFollowsTheManualSetting)
{
    ConfigManager::SetBoolVariable("useAutoRoomBrightness", true);
    enum Project { Closed, Open };
    // Each row is one Update and what must hold after it. The fade runs at 0.2 per second between
    // 1.0 and 0.4, so a full one takes 3 seconds: one second of dimming gives 0.8, three give 0.4.
    // Reaching the end does not yet change the state; the following frame does. Steps of zero
    // seconds show a change of state apart from any progress. After the manual 0.6, brightening
    // counts from the dim 0.4, so 1.5 seconds give 0.7 and not 0.9.
    const struct {
        float dt;
        Project project;
        bool automatic;
        float brightness;
        int state;
    } frames[] = {
        {4.0f, Closed, true, 1.0f, RoomManager::kBright},
        {0.0f, Open, true, 1.0f, RoomManager::kDimming},
        {1.0f, Open, true, 0.8f, RoomManager::kDimming},
        // Closed after a second: the fade turns back from 0.8.
        {0.0f, Closed, true, 0.8f, RoomManager::kBrightening},
        {0.5f, Closed, true, 0.9f, RoomManager::kBrightening},
        {0.5f, Closed, true, 1.0f, RoomManager::kBrightening},
        {0.5f, Closed, true, 1.0f, RoomManager::kBright},
        {0.0f, Open, true, 1.0f, RoomManager::kDimming},
        {3.0f, Open, true, 0.4f, RoomManager::kDimming},
        {0.5f, Open, true, 0.4f, RoomManager::kDim},
        // Manual: the setting at once.
        {0.5f, Open, false, 0.6f, RoomManager::kManual},
        {5.0f, Closed, false, 0.6f, RoomManager::kManual},
        // Automatic again without a project: brightening from the dim state.
        {0.0f, Closed, true, 0.6f, RoomManager::kBrightening},
        {1.5f, Closed, true, 0.7f, RoomManager::kBrightening},
        {1.5f, Closed, true, 1.0f, RoomManager::kBrightening},
    };
    // Differs from both ends of the automatic fade, so an automatic frame that used the manual
    // setting, or the reverse, would show.
    ConfigManager::SetFloatVariable("roomBrightness", 0.6f);
    int index = 0;
    for (const auto& frame : frames) {
        SCOPED_TRACE("frame " + std::to_string(index++));
        // The project is opened or closed before the update and just when the row differs from the
        // present state, so rows with the same value do not start a new project.
        if (frame.project == Open && !m_core->GetProject())
            m_core->SetProject(std::make_unique<RoomTestProject>());
        else if (frame.project == Closed && m_core->GetProject())
            m_core->CloseProjects();
        ConfigManager::SetBoolVariable("useAutoRoomBrightness", frame.automatic);
        m_room->Update(frame.dt);
        EXPECT_NEAR(m_room->GetBrightness(), frame.brightness, 1e-5f);
        EXPECT_EQ(m_room->GetBrightnessState(), frame.state);
    }
}

// Brightness is a display value and is turned into a linear colour with the power 2.2: 0.5 becomes
// about 0.218 in red, green and blue, with alpha left at 1. Walls and floor take it, while the TVs
// and the table keep plain white.
TEST_F(RoomManagerTest, BrightnessColoursTheRoomButNotTheTVsNorTheFurniture)
{
    m_room->SetBrightness(0.5f);
    const float linear = std::pow(0.5f, 2.2f);
    ROOM_EXPECT_NEAR(Node("wall_nx").m_renderProxies.at(0).GetColor(), glm::vec4(glm::vec3(linear), 1.0f), 1e-5f);
    ROOM_EXPECT_NEAR(Node("Plane014").m_renderProxies.at(0).GetColor(), glm::vec4(glm::vec3(linear), 1.0f), 1e-5f);
    // The number is asserted first, as the loop would pass without a check on an empty list.
    ASSERT_EQ(m_room->GetTVNodes().size(), 3u);
    for (SB::SceneNode* tv : m_room->GetTVNodes())
        ROOM_EXPECT_NEAR(tv->m_renderProxies.at(0).GetColor(), glm::vec4(1.0f), 1e-6f) << tv->GetName();
    ROOM_EXPECT_NEAR(m_room->GetTable()->GetChild(0)->m_renderProxies.at(0).GetColor(), glm::vec4(1.0f), 1e-6f);
}

// --- Visibility and the session ---------------------------------------------------

TEST_F(RoomManagerTest, TheSessionsSkyboxWordDecidesWhatOfTheRoomShows)
{
    // Alone: the room's flag and the setting.
    ASSERT_NE(m_room->GetNode(), nullptr) << "visible from the start";
    // With the flag off the room gives no root at all. Keeping floor and TVs brings the root back,
    // with visibility then decided node by node.
    m_room->SetRoomVisibleState(false);
    EXPECT_EQ(m_room->GetNode(), nullptr);
    m_room->KeepFloorAndTV(true);
    ASSERT_NE(m_room->GetNode(), nullptr);
    EXPECT_FALSE(Node("wall_nx").m_visible);
    EXPECT_FALSE(Node("wall_px002").m_visible);
    for (const char* kept : {"Plane014", "Plane007", "Box001", "Box002", "Box003"})
        EXPECT_TRUE(Node(kept).m_visible) << kept;
    // Windows stay shut on a room reduced to floor and TVs.
    m_room->HideWindows(false);
    EXPECT_FALSE(Node("wall_px001").m_visible);
    EXPECT_FALSE(Node("wall_px002").m_visible);
    m_room->SetRoomVisibleState(true);
    m_room->KeepFloorAndTV(false);

    // In a session: skybox 2 with the keep flag (2 + 8); the user's own
    // green screen does not count.
    StartSession();
    // The world state is written before the calls below, since SetRoomVisibleState takes the keep
    // flag from the session's skybox word. The test cleared that flag just above, so finding it
    // set again proves where it came from.
    World().Set(StateSync::GlobalBlock::SkyboxID, int32_t(10));
    World().Set(StateSync::GlobalBlock::IsRoomOn, true);
    ConfigManager::SetIntVariable("skyboxID", -2);
    m_room->SetRoomVisibleState(false);
    EXPECT_TRUE(m_room->GetKeepTVandFloor()) << "re-applied with the session's flag";
    EXPECT_FALSE(Node("wall_nx").m_visible);
    EXPECT_TRUE(Node("Plane014").m_visible);
    m_room->SetRoomVisibleState(true);
    EXPECT_TRUE(Node("wall_nx").m_visible) << "skybox 2 is no green screen";
    EXPECT_TRUE(Node("wall_px002").m_visible) << "skybox 2 shows through the windows";
    EXPECT_FALSE(Node("wall_px001").m_visible);

    // The green screen of the session, floor and TV not kept: no room.
    World().Set(StateSync::GlobalBlock::SkyboxID, int32_t(-2));
    // The flag taken from the word 10 is cleared by hand, because kept floor and TVs would still
    // give a root under a green screen.
    m_room->KeepFloorAndTV(false);
    EXPECT_EQ(m_room->GetNode(), nullptr);
    World().Set(StateSync::GlobalBlock::SkyboxID, int32_t(1));
    // Skybox 1 is no green screen and the local flag is still on, which leaves the session's own
    // room switch as the reason for the missing root.
    World().Set(StateSync::GlobalBlock::IsRoomOn, false);
    EXPECT_EQ(m_room->GetNode(), nullptr) << "the session's room is off";
}

// Without a selected chair the placement stays untouched. With one, it is replaced as a whole:
// neither the old position (0.5, 0.5, 1) nor its height has any part in the result.
TEST_F(RoomManagerTest, AProjectMovesInFrontOfTheSelectedChairOnly)
{
    UserCoordinateFrameTransformation placement;
    const glm::mat4 start = glm::translate(glm::mat4(1.0f), glm::vec3(0.5f, 0.5f, 1.0f));
    placement.SetTransform(start);
    m_room->MoveTransformToFrontOfChair(&placement);
    ROOM_EXPECT_NEAR(placement.GetTransform(), start, 1e-6f) << "no chair selected";

    // A chair at (1, 2, 0) turned a quarter: its front (-x) is -y.
    const glm::mat4 chair =
        glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 0.0f)), kPi / 2.0f, glm::vec3(0, 0, 1));
    m_room->SetSelectedChairTransform(chair);
    m_room->MoveTransformToFrontOfChair(&placement);
    // One unit in front of the chair: (1, 2, 0) plus (0, -1, 0) gives (1, 1, 0).
    ROOM_EXPECT_NEAR(placement.GetPosition(), glm::vec3(1.0f, 1.0f, 0.0f), 1e-5f);
    // The project is turned a quarter further than the chair, 90 + 90 = 180 degrees.
    ROOM_EXPECT_NEAR(placement.GetRotation(), glm::rotate(glm::mat4(1.0f), kPi, glm::vec3(0, 0, 1)), 1e-5f);
}

TEST_F(RoomManagerTest, TheWalkingAreaComesFromTheModel)
{
    ROOM_EXPECT_NEAR(m_room->GetMinWalkingArea(), glm::vec3(-2.5f, -2.5f, 0.0f), 1e-6f);
    ROOM_EXPECT_NEAR(m_room->GetMaxWalkingArea(), glm::vec3(2.5f, 2.5f, 0.0f), 1e-6f);
}

// --- TV display --------------------------------------------------------------------

TEST_F(RoomManagerTest, TheLinesOfAFrameShowAtTheNextUpdateOnly)
{
    // Each line is added with a newline before it, so even the first one starts with a break. The
    // arguments work as in printf, which is why other tests here pass their text through "%s": a
    // percent sign in it is then not read as a format.
    m_room->PushTextline("a");
    m_room->PushTextline("%s", "b");
    EXPECT_EQ(m_room->GetTVText(), "\na\nb");
    m_room->Update(0.01f);
    EXPECT_EQ(m_room->GetDrawnTVText(), "\na\nb");
    // The update takes the collected lines over as the drawn text and starts a new, empty
    // collection, so a caller has to push its lines again for each frame.
    EXPECT_EQ(m_room->GetTVText(), "") << "emptied for the next frame";
    EXPECT_EQ(ScreenSize(), glm::ivec2(640, 420));
    EXPECT_GT(LitPixels(ScreenPixels()), 20) << "white text";
    for (SB::SceneNode* tv : m_room->GetTVNodes())
        EXPECT_EQ(tv->m_renderProxies.at(0).GetMaterial()->GetTextures().at(0), m_room->GetFrameBuffer()->GetTexture());

    m_room->Update(0.01f);
    EXPECT_EQ(m_room->GetDrawnTVText(), "");
    EXPECT_EQ(LitPixels(ScreenPixels()), 0) << "a frame without lines shows an empty screen";

    // A long line is cut, not overrun.
    const std::string longLine(3000, 'x');
    m_room->PushTextline("%s", longLine.c_str());
    // Of the 3000 characters 1023 remain, and the newline before them makes 1024.
    EXPECT_EQ(m_room->GetTVText().size(), 1u + 1023u);
}

// Each new text clears only where the text before it was drawn; the screen
// is then byte for byte the same text drawn on a whole clear: through a
// longer, a shorter and a wider text, a changed line, no lines and a
// picture in between.
TEST_F(RoomManagerTest, ANewTextShowsAsOnAWholeClear)
{
    const std::vector<std::vector<std::string>> frames = {
        {"Project name: <c#a0a010ff>Cells</c>", "Frame: <c#a0a010ff>1</c>"},
        {"Project name: <c#a0a010ff>Cells</c>", "Frame: <c#a0a010ff>2</c>"},
        {"Project name: <c#a0a010ff>Cells</c>", "Current experiment: <c#dd733cff>Day 2</c>", "Frame: 3",
         "Total number of frames: 100", "Time: 00:01:02"},
        {"gjpqy WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW"},
        {"x"},
        // A change under and above glyphs of the line next to it.
        {"gjpqy gjpqy", "\u00c5\u00c9\u00d6 \u00c5\u00c9\u00d6"},
        {"gjpqy gjpqy", "\u00c5\u00c9\u00d6 \u00c5\u00c9\u00d3"},
        {"gjpqy gjpq\u00ff", "\u00c5\u00c9\u00d6 \u00c5\u00c9\u00d3"},
        {},
        {"after nothing"},
        {"picture"},
        {"after the picture"},
        // More quads than one batch holds, then few again.
        std::vector<std::string>(30, std::string(80, 'm')),
        {"after the long text"},
    };
    const auto push = [this](const std::vector<std::string>& lines) {
        for (const std::string& line : lines)
            m_room->PushTextline("%s", line.c_str());
    };
    // An even light grey that text on black does not resemble, so any rest of the picture left
    // behind the next text would be found by the comparison.
    Raster picture = Raster::ConstructUninitialised(Raster::RGB8, glm::ivec3(640, 420, 1));
    std::fill(picture.GetData(), picture.GetData() + picture.GetDataSize(), uint8_t(200));
    for (const std::vector<std::string>& lines : frames) {
        SCOPED_TRACE(lines.empty() ? std::string("no lines") : lines.front());
        if (!lines.empty() && lines.front() == "picture") {
            // Shows a picture and goes straight back to text. The text that follows cannot rely on
            // what the screen held before.
            m_room->DisplayRaster(picture);
            m_room->SetDisplayState(0);
        }
        push(lines);
        m_room->Update(0.01f);
        const Raster shown = ScreenPixels();
        // The same lines drawn again on a whole clear.
        m_room->ClearFrameBuffer();
        push(lines);
        m_room->Update(0.01f);
        const Raster whole = ScreenPixels();
        ASSERT_EQ(shown.GetDataSize(), whole.GetDataSize());
        EXPECT_EQ(std::memcmp(shown.GetData(), whole.GetData(), static_cast<size_t>(shown.GetDataSize())), 0);
        // Two black screens would compare equal, so text must be lit whenever there were lines,
        // and nothing may be lit without them.
        EXPECT_EQ(LitPixels(shown) > 0, !lines.empty());
    }
}

// A new text redraws where its glyphs differ from the drawn ones only: a
// mark painted over the first line stays through a new frame number on the
// second and through a text of the same glyphs, and goes with a change at
// the first line's start (which moves the glyphs after it).
TEST_F(RoomManagerTest, ANewTextRedrawsOnlyWhereItsGlyphsChanged)
{
    const auto show = [this](const char* first, const char* second) {
        m_room->PushTextline("%s", first);
        m_room->PushTextline("%s", second);
        m_room->Update(0.01f);
    };
    // Over the first line, left of and above the frame number.
    const glm::ivec4 mark(40, ScreenSize().y - 8, 4, 4);
    const auto paintMark = [&] {
        const SB::FrameOps::SavedTarget saved = SB::FrameOps::SaveTarget();
        m_room->GetFrameBuffer()->Bind();
        // A clear obeys the scissor box, so this paints the small square and leaves the rest of
        // the text standing. The scissor is switched off again before the caller's target returns.
        SB::EnableScissorTest(mark.x, mark.y, mark.z, mark.w);
        SB::FrameOps::ClearColourTo(glm::vec4(1.0f, 0.0f, 1.0f, 1.0f));
        SB::DisableScissorTest();
        SB::FrameOps::RestoreTarget(saved);
    };
    const auto marked = [&] {
        const Raster pixels = ScreenPixels();
        // Looks one pixel inside the mark, at column 41 and row 413, three bytes per pixel.
        // Magenta has no green, so neither white text nor the black ground can be taken for it.
        const uint8_t* pixel = pixels.GetScanLinePtr(mark.y + 1, 0) + 3 * (mark.x + 1);
        return pixel[0] == 255 && pixel[1] == 0 && pixel[2] == 255;
    };
    show("Project name: Cells", "Frame: 1");
    paintMark();
    ASSERT_TRUE(marked());
    show("Project name: Cells", "Frame: 2");
    EXPECT_TRUE(marked()) << "the frame number's glyphs alone were redrawn";
    show("Project name: <c#ffffffff>Cells</c>", "Frame: <c#ffffffff>2</c>");
    EXPECT_TRUE(marked()) << "the same glyphs in the same white: nothing redrawn";
    // Although no pixel was redrawn, the stored text is the new string with its colour tags. The
    // comparison goes by glyphs and colours, not by the string.
    EXPECT_EQ(m_room->GetDrawnTVText(), "\nProject name: <c#ffffffff>Cells</c>\nFrame: <c#ffffffff>2</c>");
    show("Xroject name: Cells", "Frame: 2");
    EXPECT_FALSE(marked()) << "a change at the start redraws the first line";
}

// Sets blending, depth test, viewport and scissor to values the text drawing has to change or get
// round, draws, and reads them back.
TEST_F(RoomManagerTest, DrawingTheTextPutsTheCallersStateBack)
{
    SB::FrameOps::SetBlend(SB::FrameOps::Blend::Off);
    SB::FrameOps::SetDepthTest(true);
    SB::FrameOps::SetViewport(glm::ivec2(33, 17));
    // The box holds 3 by 4 = 12 pixels. More than 20 lit pixels are therefore impossible if it
    // still applied while the text was drawn.
    SB::EnableScissorTest(1, 2, 3, 4);
    m_room->PushTextline("state");
    m_room->UpdateDisplayContent();
    EXPECT_GT(LitPixels(ScreenPixels()), 20) << "the caller's scissor box does not cut the screen's text";
    const SB::FrameOps::SavedSwitches switches = SB::FrameOps::SaveSwitches();
    EXPECT_FALSE(switches.blend);
    EXPECT_TRUE(switches.depthTest);
    const SB::FrameOps::SavedTarget target = SB::FrameOps::SaveTarget();
    // Framebuffer 0, the default one, was bound before the drawing and has to be bound again after
    // it.
    EXPECT_EQ(target.framebuffer, 0);
    EXPECT_EQ(target.viewport[2], 33);
    EXPECT_EQ(target.viewport[3], 17);
    const SB::SavedScissor scissor = SB::SaveScissor();
    EXPECT_TRUE(scissor.enabled);
    EXPECT_EQ(std::vector<int>(scissor.box, scissor.box + 4), (std::vector<int>{1, 2, 3, 4}));
    SB::DisableScissorTest();
}

// A picture switches the display to state 1, resizes the screen to the picture and makes the TVs
// fully lit. Text pushed meanwhile does not show, and state 0 ends this, with the text screen's
// size back after the next update.
TEST_F(RoomManagerTest, ARasterShowsGreyOnEveryTVUntilTextModeReturns)
{
    Raster grey = Raster::ConstructUninitialised(Raster::R8, glm::ivec3(4, 2, 1));
    std::fill(grey.GetData(), grey.GetData() + grey.GetDataSize(), uint8_t(128));
    m_room->DisplayRaster(grey);
    EXPECT_EQ(m_room->GetDisplayState(), 1);
    EXPECT_EQ(ScreenSize(), glm::ivec2(4, 2));
    const Raster pixels = ScreenPixels();
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(pixels.GetScanLinePtr(y, 0)[3 * x + c], 128) << x << "," << y << " channel " << c;
    ASSERT_EQ(m_room->GetTVNodes().size(), 3u);
    for (SB::SceneNode* tv : m_room->GetTVNodes()) {
        EXPECT_TRUE(tv->m_renderProxies.at(0).m_fullyLit) << tv->GetName();
        EXPECT_EQ(tv->m_renderProxies.at(0).GetMaterial()->GetTextures().at(0), m_room->GetFrameBuffer()->GetTexture());
    }
    // Raster mode draws no text and keeps the size.
    m_room->PushTextline("hidden");
    m_room->Update(0.01f);
    EXPECT_EQ(ScreenSize(), glm::ivec2(4, 2));

    m_room->SetDisplayState(0);
    for (SB::SceneNode* tv : m_room->GetTVNodes())
        EXPECT_FALSE(tv->m_renderProxies.at(0).m_fullyLit) << tv->GetName();
    m_room->PushTextline("back");
    m_room->Update(0.01f);
    EXPECT_EQ(ScreenSize(), glm::ivec2(640, 420));
    EXPECT_GT(LitPixels(ScreenPixels()), 10);
}

// Readying a size must change nothing that can be seen: the text stays until a picture comes.
// Afterwards pictures and text alternate as they would without the call.
TEST_F(RoomManagerTest, AScreenReadiedForAPictureSizeShowsPicturesAndTextAsBefore)
{
    const auto picture = [](int width, int height, uint8_t value) {
        Raster raster = Raster::ConstructUninitialised(Raster::RGB8, glm::ivec3(width, height, 1));
        std::fill(raster.GetData(), raster.GetData() + raster.GetDataSize(), value);
        return raster;
    };
    // The framebuffer behind the screen changes with pictures and text, so after each change the
    // TVs must hold the texture of the current one and not of the one before.
    const auto tvsShowTheScreen = [this] {
        for (SB::SceneNode* tv : m_room->GetTVNodes())
            EXPECT_EQ(tv->m_renderProxies.at(0).GetMaterial()->GetTextures().at(0),
                      m_room->GetFrameBuffer()->GetTexture())
                << tv->GetName();
    };
    const auto showsText = [&](const char* line) {
        // Text mode has to be set before the update, since lines pushed in picture mode are not
        // drawn.
        m_room->SetDisplayState(0);
        m_room->PushTextline("%s", line);
        m_room->Update(0.01f);
        EXPECT_EQ(ScreenSize(), glm::ivec2(640, 420));
        EXPECT_GT(LitPixels(ScreenPixels()), 10);
        tvsShowTheScreen();
    };
    const auto shows = [&](int width, int height, uint8_t value) {
        m_room->DisplayRaster(picture(width, height, value));
        EXPECT_EQ(ScreenSize(), glm::ivec2(width, height));
        const Raster pixels = ScreenPixels();
        // Checks the red of the first pixel and the blue of the last one. For 8 by 4 that is row
        // 3, byte 3 * 7 + 2 = 23, the last of the row, so a picture that does not reach its far
        // corner fails.
        EXPECT_EQ(pixels.GetScanLinePtr(0, 0)[0], value);
        EXPECT_EQ(pixels.GetScanLinePtr(height - 1, 0)[3 * (width - 1) + 2], value);
        tvsShowTheScreen();
    };

    m_room->PushTextline("before");
    m_room->Update(0.01f);
    m_room->PrepareDisplaySize(glm::ivec2(8, 4));
    EXPECT_EQ(ScreenSize(), glm::ivec2(640, 420)) << "the text stays where it is";
    EXPECT_GT(LitPixels(ScreenPixels()), 10);
    tvsShowTheScreen();

    // Twice each way: the readied framebuffer and the text's take turns.
    for (uint8_t value : {uint8_t(90), uint8_t(170)}) {
        SCOPED_TRACE(static_cast<int>(value));
        shows(8, 4, value);
        showsText("back");
    }
    // A picture of another size still gets a screen of its size.
    shows(4, 2, 60);
    shows(8, 4, 120);
    showsText("again");
    // Sizes that are no pictures are ignored.
    m_room->PrepareDisplaySize(glm::ivec2(0, 4));
    m_room->PrepareDisplaySize(glm::ivec2(-8, -4));
    shows(8, 4, 30);
}

// One- and three-channel bytes are shown in other tests and RGBA8 is shown here; two-channel and
// 16 bit rasters are turned down with a warning. The count, the size and the pixels must all still
// be those of the 3 by 3 picture.
TEST_F(RoomManagerTest, RastersOfOtherTypesAreRefusedAndThePictureStays)
{
    Raster colour = Raster::ConstructUninitialised(Raster::RGBA8, glm::ivec3(3, 3, 1));
    std::fill(colour.GetData(), colour.GetData() + colour.GetDataSize(), uint8_t(200));
    m_room->DisplayRaster(colour);
    const int shown = m_room->GetDisplayedRasterCount();
    for (const Raster::DataType type : {Raster::RG8, Raster::R16}) {
        SCOPED_TRACE(static_cast<int>(type));
        // A new capture for each type, so that the warning for the first does not count for the
        // second.
        LogCapture log;
        Raster other = Raster::ConstructUninitialised(type, glm::ivec3(8, 8, 1));
        std::fill(other.GetData(), other.GetData() + other.GetDataSize(), uint8_t(1));
        // Asks for the raster to be kept for the slides as well, which the check after the loop
        // relies on: a refused raster that had been kept would raise the count there.
        m_room->DisplayRaster(other, true);
        EXPECT_TRUE(log.Contains("W: ")) << log.Text();
        EXPECT_EQ(m_room->GetDisplayedRasterCount(), shown);
        EXPECT_EQ(ScreenSize(), glm::ivec2(3, 3));
        EXPECT_EQ(ScreenPixels().GetScanLinePtr(1, 0)[3], 200);
    }
    // Refused rasters are not kept for the slides either.
    m_room->DisplaySlideRaster();
    EXPECT_EQ(m_room->GetDisplayedRasterCount(), shown);
}

// The pictures have different widths, so the screen's size tells which one is showing: 4 is shown
// but not kept, 8 is kept and 12 is a capture that covers it.
TEST_F(RoomManagerTest, TheSlideRasterComesBackOnlyWhenKeptAndInRasterMode)
{
    const auto make = [](int width, uint8_t value) {
        Raster raster = Raster::ConstructUninitialised(Raster::RGB8, glm::ivec3(width, 2, 1));
        std::fill(raster.GetData(), raster.GetData() + raster.GetDataSize(), value);
        return raster;
    };
    m_room->DisplayRaster(make(4, 10), false);
    m_room->DisplaySlideRaster();
    EXPECT_EQ(m_room->GetDisplayedRasterCount(), 1) << "nothing kept";

    m_room->DisplayRaster(make(8, 20), true);
    // A capture takes the screen over but does not replace the kept slide, which comes back 8 wide
    // and not 12.
    m_room->DisplayOffscreenCapture(make(12, 30));
    EXPECT_EQ(ScreenSize(), glm::ivec2(12, 2));
    m_room->DisplaySlideRaster();
    EXPECT_EQ(ScreenSize(), glm::ivec2(8, 2));
    EXPECT_EQ(ScreenPixels().GetScanLinePtr(0, 0)[0], 20);

    m_room->SetDisplayState(0);
    m_room->DisplaySlideRaster();
    EXPECT_EQ(m_room->GetDisplayState(), 0) << "text mode stays";
    // Three pictures and one returned slide make four. The calls with nothing kept and in text
    // mode added none.
    EXPECT_EQ(m_room->GetDisplayedRasterCount(), 4);
}

// In text mode a capture fills the screen at its own size without changing the state or lighting
// the TVs. The next update draws the text screen again, here without any lines.
TEST_F(RoomManagerTest, AnOffscreenCaptureInTextModeShowsOnceAndLeavesTextMode)
{
    Raster frame = Raster::ConstructUninitialised(Raster::RGB8, glm::ivec3(16, 9, 1));
    std::fill(frame.GetData(), frame.GetData() + frame.GetDataSize(), uint8_t(90));
    m_room->DisplayOffscreenCapture(frame, 0.5f);
    EXPECT_EQ(m_room->GetDisplayState(), 0);
    EXPECT_EQ(ScreenSize(), glm::ivec2(16, 9));
    for (SB::SceneNode* tv : m_room->GetTVNodes())
        EXPECT_FALSE(tv->m_renderProxies.at(0).m_fullyLit);
    m_room->Update(0.01f);
    EXPECT_EQ(ScreenSize(), glm::ivec2(640, 420));
    EXPECT_EQ(LitPixels(ScreenPixels()), 0) << "the text (none) drawn over it again";
}

// --- Progress bar -------------------------------------------------------------------

TEST_F(RoomManagerTest, TheProgressBarGoesToTheHostAndTheHUDOnlyWithItsCallbacks)
{
    HUD& hud = *m_core->GetHUD();
    // Without a host the room does not open the bar, and the HUD is left alone too. None of these
    // three calls may turn up in the host's list at the end.
    m_room->OpenProgressBar("Counting");
    m_room->UpdateProgressBar(0.5f);
    m_room->CloseProgressBar();
    EXPECT_FALSE(m_room->HasProgressBar());
    EXPECT_FALSE(hud.IsProgressBarOpen());

    // The host is built with the room and provides the callbacks; from here on the same calls
    // reach both it and the HUD.
    RecordingProgressHost host(*m_room);
    m_room->OpenProgressBar("Counting");
    EXPECT_TRUE(m_room->HasProgressBar());
    EXPECT_TRUE(hud.IsProgressBarOpen());
    m_room->UpdateProgressBar(0.25f);
    EXPECT_FLOAT_EQ(hud.GetProgressFraction(), 0.25f);
    // A fraction of 1 or more and one that is not finite are dropped before they reach either
    // side, so the HUD stays at 0.25.
    for (const float ignored : {1.0f, 1.5f, std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()})
        m_room->UpdateProgressBar(ignored);
    EXPECT_FLOAT_EQ(hud.GetProgressFraction(), 0.25f);
    Raster frame = Raster::ConstructUninitialised(Raster::RGB8, glm::ivec3(4, 4, 1));
    // A capture also reports to an open bar: called without a second argument it reaches the host
    // as -100, the second update in the list below.
    m_room->DisplayOffscreenCapture(frame);
    m_room->CloseProgressBar();
    EXPECT_FALSE(m_room->HasProgressBar());
    EXPECT_FALSE(hud.IsProgressBarOpen());
    // Fractions arrive at the host as percent, 0.25 as 25. The list is compared as a whole, so an
    // ignored value that got through would show as an extra entry.
    EXPECT_EQ(host.GetCalls(), (std::vector<std::string>{"open Counting", "update 25", "update -100", "close"}));
}

} // namespace
} // namespace LumivoxTest
