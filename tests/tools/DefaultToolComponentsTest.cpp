// The default components of a tool: the hands it knows, the pointer on the
// tablet and the menu display (clicks, menu button, scrolling, beam,
// tutorial labels) and the beam itself.
#include "tools/Tool.h"
#include "tools/components/DefaultToolDevices.h"
#include "tools/components/DefaultToolMenuAction.h"
#include "tools/components/LinePointerComponent.h"
#include "tools/components/SwipeControlComponent.h"

#include "tools/ScriptedHeadSet.h"

#include "support/TestMenuState.h"
#include "support/TempDir.h"

#include "app/core/Core.h"
#include "app/core/Tutorial.h"
#include "gui/GUILoader.h"
#include "render/GeometryRenderer.h"
#include "render/UserGeometrySync.h"
#include "foundation/BasicEvents.h"
#include "foundation/ConfigManager.h"
#include "foundation/EventManager.h"
#include "foundation/FileSystem.h"
#include "foundation/VRWorldTransform.h"
#include "narration/KeyFrameManager.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace LumivoxTest;

namespace {

using ControllerPtr = std::shared_ptr<VRController>;

TEST(DefaultToolDevicesTest, HandsComeFromTheReportAndEmptySlotsFromTheDeviceList)
{
    Core core;
    Tool tool(&core, "hands");
    DefaultToolDevices& devices = *tool.AddComponent<DefaultToolDevices>();
    auto left = std::make_shared<VRController>("left");
    auto right = std::make_shared<VRController>("right");
    auto third = std::make_shared<VRController>("third");
    auto headSet = std::make_shared<VRDevice>("head", 0, VRDevice::Headset);
    // A device that calls itself a hand controller without being one.
    auto impostor = std::make_shared<VRDevice>("impostor", 0, VRDevice::HandController);

    // Reported hands keep their slots, and only empty slots are filled from the list. The right
    // slot is filled first: in the third case the head set and the impostor are passed over, third
    // becomes the right hand and left the left one. A controller that already holds a slot is
    // skipped, so in the fourth case third goes to the left. In these cases the right hand is
    // primary and the left one secondary.
    const struct {
        const char* name;
        DefaultToolDevices::DeviceList list;
        ControllerPtr left, right;
        ControllerPtr expectLeft, expectRight, primary, secondary;
    } cases[] = {
        {"both hands", {left, right}, left, right, left, right, right, left},
        {"only the right hand", {right}, nullptr, right, nullptr, right, right, nullptr},
        {"hands from the list", {headSet, impostor, third, left}, nullptr, nullptr, left, third, third, left},
        {"a listed hand is not taken twice", {right, third}, nullptr, right, third, right, right, third},
        {"nothing", {}, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        // One component goes through all the cases, so a call must replace the earlier hands
        // completely. The last case would otherwise still report the controllers of the one
        // before.
        devices.SetDevices(c.list, c.left, c.right);
        EXPECT_EQ(devices.GetLeftController(), c.expectLeft) << c.name;
        EXPECT_EQ(devices.GetRightController(), c.expectRight) << c.name;
        EXPECT_EQ(devices.GetPrimaryController(), c.primary) << c.name;
        EXPECT_EQ(devices.GetSecondaryController(), c.secondary) << c.name;
        EXPECT_EQ(devices.HasSecondaryController(), c.secondary != nullptr) << c.name;
        // The list is kept whole, including devices that cannot serve as a hand.
        EXPECT_EQ(devices.GetDevices().size(), c.list.size()) << c.name;
    }
}

TEST(LinePointerTest, TheBeamRunsFromAheadOfTheControllerToItsLengthAndIsSharedWhenAsked)
{
    Core core(glm::ivec2(Core::kDefaultDPI), true);
    Tool tool(&core, "pointer");
    LinePointerComponent& pointer = *tool.AddComponent<LinePointerComponent>();
    SB::VRWorldTransform& world = *core.GetVRWorldTransform();
    // Moving and turning the world makes world space differ from the controller's own space, so a
    // beam drawn from the raw controller pose would miss the expected points.
    world.SetTranslation(glm::vec3(1.0f, 2.0f, 0.0f));
    world.SetRotation(0.5f);
    auto controller = std::make_shared<ScriptedController>(true);
    controller->SetPosition(glm::vec3(0.1f, 0.2f, 1.2f));
    controller->SetOrientation(glm::rotate(glm::mat4(1.0f), 0.3f, glm::vec3(1.0f, 0.0f, 0.0f)));
    const glm::vec3 origin = world.ToWorldPoint(controller->GetPosition());
    // The third column of the matrix is the controller's z axis. A controller points along its
    // negative z, hence the sign.
    const glm::vec3 forward = -glm::vec3(world.ToWorldMatrix(controller->GetMatrix())[2]);

    GeometryRenderer& renderer = *core.GetGeometryRenderer();
    UserGeometrySync& sync = *core.GetUserGeometrySync();
    // The length is what the caller asks for and the reach is what must come out. Zero and
    // negative lengths both mean the full 1000 units.
    const struct {
        float length;
        float reach;
        bool record;
    } cases[] = {{2.5f, 2.5f, false}, {0.0f, 1000.0f, true}, {-3.0f, 1000.0f, false}};
    for (const auto& c : cases) {
        // Both the renderer and the shared record collect what is drawn. Without clearing, the
        // second case would find the vertices of the first.
        renderer.Clear(false);
        sync.ClearGeometryString();
        pointer.DrawLaser(controller, c.length, 0.004f, glm::ivec3(10, 20, 30), c.record);
        const auto& vertices = renderer.GetVertices();
        // Fatal, because the lines below index both vertices.
        ASSERT_EQ(vertices.size(), 2u);
        ASSERT_EQ(renderer.GetLineIndices().size(), 2u) << "one committed segment";
        const glm::vec3 start(vertices[0].x, vertices[0].y, vertices[0].z);
        const glm::vec3 end(vertices[1].x, vertices[1].y, vertices[1].z);
        // The start lies 0.05 ahead of the controller, but the length is counted from the
        // controller itself. A beam of 2.5 is therefore drawn 2.45 long.
        EXPECT_NEAR(glm::distance(start, origin + 0.05f * forward), 0.0f, 1e-5f) << c.length;
        // The tolerance is wider here because floats near 1000 are about 0.00006 apart, too coarse
        // for the one used at the start.
        EXPECT_NEAR(glm::distance(end, origin + c.reach * forward), 0.0f, 1e-3f) << c.length;
        EXPECT_FLOAT_EQ(vertices[1].size, 0.004f);
        EXPECT_EQ(vertices[1].b, 30);
        // The colour is passed without an alpha, and the beam comes out opaque.
        EXPECT_EQ(vertices[1].a, 255);
        // The shared record holds both vertices and the strip's tag.
        const std::string& shared = sync.GetGeometryString();
        EXPECT_EQ(!shared.empty(), c.record) << c.length;
        if (c.record) {
            EXPECT_EQ(shared.substr(shared.size() - 2), "l:");
        }
    }
}

// Keeps the scroll events it receives.
struct ScrollRecorder : SB::EventReceiver<SB::BasicEvents::OnScrollEvent> {
    void EventReceiver_OnEvent(const SB::BasicEvents::OnScrollEvent& event) override { events.push_back(event); }
    std::vector<SB::BasicEvents::OnScrollEvent> events;
};

// Keeps the tablet's GUI cursor events (the tablet sends them with mask 64
// alone) as "press <cursor>", "release <cursor>" and "move <cursor>".
struct TabletCursorRecorder : SB::EventReceiver<SB::BasicEvents::GUICursorButtonEvent>,
                              SB::EventReceiver<SB::BasicEvents::GUICursorMoveEvent> {
    void EventReceiver_OnEvent(SB::EventArgument<SB::BasicEvents::GUICursorButtonEvent> event) override
    {
        calls.push_back(std::string(event.pressed ? "press " : "release ") + std::to_string(event.cursor));
    }
    void EventReceiver_OnEvent(SB::EventArgument<SB::BasicEvents::GUICursorMoveEvent> event) override
    {
        calls.push_back("move " + std::to_string(event.cursor));
    }
    // Both kinds of event go into one list, which keeps the order between presses, releases and
    // moves.
    std::vector<std::string> calls;
};

// Turning the negative z axis by 120 degrees about x gives roughly (0, 0.87, 0.5), so the hand
// points up and back. In that pose its ray misses a wrist menu that hangs on the other hand.
const glm::mat4 kTurned = glm::rotate(glm::mat4(1.0f), glm::radians(120.0f), glm::vec3(1.0f, 0.0f, 0.0f));

// The pointer of a right-hand tool over the tablet stand-in, with a menu
// state that records the menu button and a receiver of scroll events. The
// menu display is out of reach until a test hangs the wrist menu on this
// tool's own hand.
class DefaultToolMenuActionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GUILoader::GetInstance().SetColorVariable("Accent", glm::vec4(1.0f, 0.5f, 0.25f, 1.0f));
        // The state gets a pointer to the fixture's log, and each test reads there what the menu
        // button caused.
        m_state = m_core.GetMenuStateMachine()->PushState<TestMenuState>();
        m_state->log = &m_log;
        m_core.GetEventManager()->Subscribe<SB::BasicEvents::OnScrollEvent>(&m_scrollRecorder, 255);
        // Cursor events are taken with the tablet's mask alone, so hovering over the wrist menu
        // adds nothing to this recorder.
        m_core.GetEventManager()->Subscribe<SB::BasicEvents::GUICursorButtonEvent>(&m_tabletCursor, Tablet::kGUIMask);
        m_core.GetEventManager()->Subscribe<SB::BasicEvents::GUICursorMoveEvent>(&m_tabletCursor, Tablet::kGUIMask);
        m_controller->SetOrientation(kTurned);
        m_tool->m_isRight = true;
        // Update and FindTarget receive no controller, so the hand has to be set on the tool
        // before either of them runs.
        m_tool->m_controller = m_controller;
        m_action = m_tool->AddComponent<DefaultToolMenuAction>();
        m_tool->AddComponent<LinePointerComponent>();
        // The tool chain gives the display the hands it points with; the
        // wrist menu hangs on the first, far from this tool's hand.
        m_wristHand->SetPosition(glm::vec3(0.0f, 5.0f, 0.0f));
        m_core.GetVirtualDisplay()->SetControllers(m_wristHand, m_controller);
    }
    // The capture test ends with capturing still on. It is switched off here while the core still
    // exists.
    void TearDown() override { Keyframes().SetIsCapturing(false); }

    KeyFrameManager& Keyframes() { return *m_core.GetKeyFrameManager(); }
    Tablet& TheTablet() { return *m_core.GetTablet(); }
    // The tablet shown and placed so that this tool's ray meets the middle
    // of its screen at `distance`; at 0 it faces away and is not hit.
    void PointAtTablet(float distance)
    {
        // This also shows a tablet that a test has hidden, so a test that needs it hidden must
        // hide it again after calling this helper.
        TheTablet().SetShown(true);
        const SB::VRWorldTransform& world = *m_core.GetVRWorldTransform();
        const glm::vec3 origin = world.ToWorldPoint(m_controller->GetPosition());
        const glm::vec3 ray = glm::normalize(-glm::vec3(world.ToWorldMatrix(m_controller->GetMatrix())[2]));
        const glm::vec3 normal = distance > 0.0f ? ray : -ray;
        // The helper must not be parallel to the normal, or the cross product would be zero and
        // could not be normalised. The turned hand has a z of about 0.5 and takes the z axis; an
        // unturned hand points along z and takes the x axis.
        const glm::vec3 helper = std::fabs(normal.z) < 0.9f ? glm::vec3(0, 0, 1) : glm::vec3(1, 0, 0);
        const glm::vec3 across = glm::normalize(glm::cross(normal, helper));
        const glm::vec3 up = glm::cross(across, normal);
        // For distance 0 the screen still stands 1 unit ahead on the ray. Only its facing keeps it
        // from being hit.
        const glm::vec3 centre = origin + (distance > 0.0f ? distance : 1.0f) * ray;
        // The columns are the tablet's x, y and z axes and its origin. The origin is a corner and
        // not the middle, so it is moved back by 0.23 across and 0.16 up to bring the middle of
        // the screen onto the ray.
        glm::mat4 placement(glm::vec4(across, 0.0f), glm::vec4(normal, 0.0f), glm::vec4(up, 0.0f),
                            glm::vec4(centre - 0.23f * across - 0.16f * up, 1.0f));
        TheTablet().SetTransform(placement);
        const float hit = TheTablet().IntersectController(m_controller).distance;
        // A fatal assertion leaves only this helper. The calling test goes on, but it is marked as
        // failed.
        ASSERT_NEAR(hit, distance, 1e-4f) << "the placement of the tablet";
    }
    bool Press(int button) { return m_action->OnButtonPress(m_controller, nullptr, button); }
    bool Release(int button) { return m_action->OnButtonRelease(m_controller, nullptr, button); }
    // Runs one update with the given thumb position. The renderer is cleared first, so the
    // geometry found afterwards belongs to this frame alone.
    void Frame(float x, float y, int padState)
    {
        m_core.GetGeometryRenderer()->Clear(false);
        m_controller->SetThumb(x, y, padState);
        m_action->Update(0.016f);
    }
    // A segment has two line indices. Any line counts, so the number equals the beams only while
    // no tutorial labels are drawn.
    size_t BeamCount() { return m_core.GetGeometryRenderer()->GetLineIndices().size() / 2; }
    // Empties the record as it reads it, so each call returns only the scrolls since the one
    // before.
    std::vector<float> TakeScrolls()
    {
        std::vector<float> amounts;
        for (const auto& scroll : m_scrollRecorder.events)
            amounts.push_back(scroll.amount);
        m_scrollRecorder.events.clear();
        return amounts;
    }

    // The menu state writes into the log until the core goes.
    std::vector<std::string> m_log;
    Core m_core{glm::ivec2(Core::kDefaultDPI), true};
    std::shared_ptr<Tool> m_tool = std::make_shared<Tool>(&m_core, "menuAction");
    std::shared_ptr<ScriptedController> m_controller = std::make_shared<ScriptedController>(true);
    std::shared_ptr<ScriptedController> m_wristHand = std::make_shared<ScriptedController>(false);
    // Both pointers are set in SetUp and only borrowed, so they are not deleted here.
    DefaultToolMenuAction* m_action = nullptr;
    TestMenuState* m_state = nullptr;
    // Leave the core's event manager before the core goes.
    ScrollRecorder m_scrollRecorder;
    TabletCursorRecorder m_tabletCursor;
};

TEST_F(DefaultToolMenuActionTest, TheMenuButtonActsOnReleaseWhateverIsPointedAt)
{
    // Distance 0 gives a tablet that is not hit and 0.8 one that is, so the button is tried
    // without and with a target.
    for (const float distance : {0.0f, 0.8f}) {
        PointAtTablet(distance);
        m_log.clear();
        EXPECT_TRUE(Press(VRController::MenuButton));
        EXPECT_TRUE(m_log.empty()) << "the press does nothing else";
        EXPECT_TRUE(Release(VRController::MenuButton));
        EXPECT_EQ(m_log, std::vector<std::string>{"menubutton "}) << distance;
    }
    // The grip is left unconsumed on press and on release.
    EXPECT_FALSE(Press(VRController::GripButton));
    EXPECT_FALSE(Release(VRController::GripButton));
    EXPECT_TRUE(m_controller->pulses.empty());
}

TEST_F(DefaultToolMenuActionTest, TheTriggerClicksTheTargetAndOnlyThen)
{
    // Over nothing: neither press nor release is consumed, and no pulse.
    TheTablet().SetShown(false);
    EXPECT_FALSE(Press(VRController::TriggerButton));
    EXPECT_FALSE(Release(VRController::TriggerButton));
    EXPECT_TRUE(m_controller->pulses.empty());
    // A tablet that is hidden is not a target, however it is hit.
    PointAtTablet(0.5f);
    // Has to follow PointAtTablet, which shows the tablet again.
    TheTablet().SetShown(false);
    EXPECT_FALSE(Press(VRController::TriggerButton));

    PointAtTablet(0.5f);
    m_tabletCursor.calls.clear();
    EXPECT_TRUE(Press(VRController::TriggerButton));
    // This tool presses as hand 0, the same number its cursor carries in the recorded events.
    // After the release, -1 says that no hand is pressing.
    EXPECT_EQ(TheTablet().GetPressingHand(), 0);
    EXPECT_TRUE(Release(VRController::TriggerButton));
    EXPECT_EQ(m_tabletCursor.calls, (std::vector<std::string>{"press 0", "release 0"}));
    EXPECT_EQ(TheTablet().GetPressingHand(), -1);
    // Press and release together give one pulse, so a complete click is felt once.
    ASSERT_EQ(m_controller->pulses.size(), 1u);
    EXPECT_EQ(m_controller->pulses[0], std::make_pair(2.0f, 0));
}

TEST_F(DefaultToolMenuActionTest, TheNearerOfTabletAndDisplayIsTheTarget)
{
    // With no menu open only the wrist menu counts: hung on this hand, its
    // own ray meets it.
    m_controller->SetOrientation(glm::mat4(1.0f));
    VirtualDisplay& display = *m_core.GetVirtualDisplay();
    display.SetControllers(m_controller, nullptr);
    const float displayDistance = display.GetIntersection(m_controller, false).distance;
    // Fatal, because the cases are built from this distance. With 0, the factors 0.5 and 2 would
    // also give 0, and the tablet would face away in all three.
    ASSERT_GT(displayDistance, 0.0f);
    const struct {
        float tablet;
        bool onTablet;
    } cases[] = {{0.0f, false}, {displayDistance * 0.5f, true}, {displayDistance * 2.0f, false}};
    // With the tablet facing away, the display is the only target. At half the display's distance
    // the tablet is in front and wins, and at twice the distance the display wins again.
    for (const auto& c : cases) {
        PointAtTablet(c.tablet);
        const DefaultToolMenuAction::Target target = m_action->FindTarget();
        EXPECT_EQ(target.onTablet, c.onTablet) << c.tablet;
        EXPECT_EQ(target.onDisplay, !c.onTablet) << c.tablet;
        m_tabletCursor.calls.clear();
        // Drops the display cursor left by the case before. Otherwise an old intersection could
        // pass for a movement made in this frame.
        display.ReleaseCursor(0);
        Frame(0.0f, 0.0f, 0);
        EXPECT_EQ(m_tabletCursor.calls.size(), c.onTablet ? 1u : 0u) << c.tablet;
        EXPECT_EQ(display.GetPrevIntersection(0) != -1, !c.onTablet) << "the display's cursor moves";
        // The beam goes to the chosen target only, even when the ray meets both the tablet and the
        // display.
        ASSERT_EQ(BeamCount(), 1u);
        EXPECT_TRUE(Press(VRController::TriggerButton));
        EXPECT_TRUE(Release(VRController::TriggerButton));
    }
    // Three clicks give three pulses, whether they landed on the tablet or on the display.
    EXPECT_EQ(m_controller->pulses.size(), 3u);
}

TEST_F(DefaultToolMenuActionTest, HoverAndBeamFollowTheTargetAndACaptureHidesOnlyTheBeam)
{
    // Nothing is in reach yet, and without a target no beam is drawn.
    Frame(0.0f, 0.0f, 0);
    EXPECT_EQ(BeamCount(), 0u);

    PointAtTablet(1.5f);
    m_tabletCursor.calls.clear();
    Frame(0.0f, 0.0f, 0);
    EXPECT_EQ(m_tabletCursor.calls, std::vector<std::string>{"move 0"});
    ASSERT_EQ(BeamCount(), 1u);
    const auto& vertices = m_core.GetGeometryRenderer()->GetVertices();
    const glm::vec3 start(vertices[0].x, vertices[0].y, vertices[0].z);
    const glm::vec3 end(vertices[1].x, vertices[1].y, vertices[1].z);
    // The hit is 1.5 from the controller and the beam starts 0.05 ahead of it, which leaves 1.45.
    EXPECT_NEAR(glm::distance(start, end), 1.45f, 1e-5f) << "from 5 cm ahead to the hit";
    // The colour parts are cut off and not rounded: 0.5 times 255 is 127.5 and gives 127, and 0.25
    // times 255 is 63.75 and gives 63.
    EXPECT_EQ(glm::ivec3(vertices[0].r, vertices[0].g, vertices[0].b), glm::ivec3(255, 127, 63)) << "the accent";

    Keyframes().SetIsCapturing(true);
    m_tabletCursor.calls.clear();
    Frame(0.0f, 0.8f, VRController::kTouched);
    EXPECT_EQ(BeamCount(), 0u);
    EXPECT_EQ(m_tabletCursor.calls, std::vector<std::string>{"move 0"});
    // The tablet's view has no GUI mask: the scroll reaches no receiver.
    EXPECT_EQ(TakeScrolls().size(), 0u);
    // Clicking goes on during a capture, just as hovering does.
    EXPECT_TRUE(Press(VRController::TriggerButton));
}

TEST_F(DefaultToolMenuActionTest, TheThumbScrollsWhileHeldAndFlicksOncePerReturn)
{
    // A swipe component on an Oculus head set: scrolling cancels its gesture.
    UseHeadSet(m_core, VRBackend::Oculus);
    ConfigManager::SetBoolVariable("swipeToRotate", true);
    SwipeControlComponent& swipe = *m_tool->AddComponent<SwipeControlComponent>();
    swipe.Update(0.016f);

    // The target is the wrist menu, hung on this hand (the tablet's view
    // has no GUI mask: no scroll reaches its GUI).
    m_controller->SetOrientation(glm::mat4(1.0f));
    m_core.GetVirtualDisplay()->SetControllers(m_controller, nullptr);
    ASSERT_GT(m_core.GetVirtualDisplay()->GetIntersection(m_controller, false).distance, 0.0f);
    // The rows are consecutive frames and depend on their order. Up and down scroll in every frame
    // by a fifth of y: 0.8 gives 0.16, while 0.4 is too small. Sideways, the whole x is sent once,
    // and the thumb must come back near the centre before the next flick counts. That is why 0.9
    // scrolls only after the rest, and why -0.9 right after it does nothing. A pressed pad does
    // not scroll.
    const struct {
        const char* name;
        glm::vec2 thumb;
        int padState;
        std::vector<float> scrolls;
    } frames[] = {
        {"up, held", {0.0f, 0.8f}, VRController::kTouched, {0.8f * 0.2f}},
        {"up, still held", {0.1f, 0.9f}, VRController::kTouched, {0.9f * 0.2f}},
        {"down", {0.0f, -0.6f}, VRController::kTouched, {-0.6f * 0.2f}},
        {"small", {0.3f, 0.4f}, VRController::kTouched, {}},
        {"pressed", {0.0f, 0.9f}, VRController::kTouched | VRController::kPressed, {}},
        {"flick before the thumb rested", {0.9f, 0.0f}, VRController::kTouched, {}},
        {"rest", {0.1f, 0.1f}, VRController::kTouched, {}},
        {"flick", {0.9f, 0.0f}, VRController::kTouched, {0.9f}},
        {"still out", {-0.9f, 0.0f}, VRController::kTouched, {}},
        {"rest again", {0.0f, 0.0f}, 0, {}},
        {"flick left", {-0.7f, 0.0f}, VRController::kTouched, {-0.7f}},
    };
    for (const auto& frame : frames) {
        Frame(frame.thumb.x, frame.thumb.y, frame.padState);
        // The amounts are compared exactly, which is why the table spells them out as float
        // products and not as rounded decimals.
        EXPECT_EQ(TakeScrolls(), frame.scrolls) << frame.name;
    }

    // A scroll goes to the target's cursor with the mask of its kind.
    auto& scrolls = m_scrollRecorder.events;
    scrolls.clear();
    Frame(0.0f, 0.9f, VRController::kTouched);
    ASSERT_EQ(scrolls.size(), 1u);
    EXPECT_TRUE(scrolls[0].hoveredOnly);
    EXPECT_EQ(scrolls[0].cursor, 0);
    scrolls.clear();

    // The scroll cancelled the stick's gesture: it stays deaf until untouched.
    SB::VRWorldTransform& world = *m_core.GetVRWorldTransform();
    // Both positions are sent as touched. Passing through the centre therefore does not end the
    // cancellation, and the push to 0.95 starts no turn.
    for (const glm::vec2 stick : {glm::vec2(0.0f), glm::vec2(0.95f, 0.0f)}) {
        m_controller->SetThumb(stick.x, stick.y, VRController::kTouched);
        swipe.Update(0.016f);
    }
    EXPECT_FALSE(world.IsRotationAnimating());

    // Nothing is scrolled without a target.
    m_core.GetVirtualDisplay()->SetControllers(m_wristHand, m_controller);
    m_controller->SetOrientation(kTurned);
    // Fatal, because a remaining target would make the check below meaningless.
    ASSERT_FALSE(m_action->FindTarget().Any());
    Frame(0.0f, 0.9f, VRController::kTouched);
    EXPECT_TRUE(TakeScrolls().empty());
    ConfigManager::SetBoolVariable("swipeToRotate", false);
}

TEST_F(DefaultToolMenuActionTest, TheTutorialsStepLabelsTheButtonsItNames)
{
    TempDir folder;
    SB::FileSystem::AddResourcesSearchPath(folder.Path());
    // The unnamed stream closes at the end of the statement, so the tutorial is completely written
    // before Load reads it.
    std::ofstream(folder / Tutorial::kFileName)
        << R"(<tutorial><step><var name="MenuButton" value="1"/><var name="GripButton" value="yes"/>
                              <var name="TriggerButton" value="0"/></step></tutorial>)";
    // The tutorial is a single shared instance, so what is loaded and started here reaches beyond
    // this fixture's core.
    Tutorial& tutorial = Tutorial::GetInstance();
    tutorial.Load();
    std::filesystem::remove(folder / Tutorial::kFileName);

    m_core.GetVRWorldTransform()->SetHeadPosition(glm::vec3(0.0f, 1.0f, 1.6f));
    // Without a tablet there is no target and no beam, so the vertices counted below come from the
    // labels alone.
    TheTablet().SetShown(false);
    Frame(0.0f, 0.0f, 0);
    EXPECT_TRUE(m_core.GetGeometryRenderer()->GetVertices().empty()) << "no labels while the tour does not run";
    tutorial.Start();
    Frame(0.0f, 0.0f, 0);
    // Stopped before the checks, since a failed fatal assertion would leave the test with the
    // shared tour still running. The geometry of the last frame stays in the renderer.
    tutorial.Stop();
    // One leader line per labelled button (menu and grip), from the button
    // to the label: toward the head, sideways and up.
    GeometryRenderer& renderer = *m_core.GetGeometryRenderer();
    // The values 1 and yes switch a label on and 0 leaves it off. Two labels with one line each
    // give four vertices.
    ASSERT_EQ(renderer.GetVertices().size(), 4u);
    EXPECT_EQ(renderer.GetPointIndices().size(), 4u);
    const auto& v = renderer.GetVertices();
    // The button's place is given in the controller's own space. Rotating it is enough, because
    // the hand stands at the origin; the result is about (0, -0.018, 0.001).
    const glm::vec3 menuButton = glm::mat3(kTurned) * glm::vec3(0.0f, 0.01f, 0.015f);
    const glm::vec3 towardHead = glm::normalize(glm::vec3(0.0f, 1.0f, 1.6f));
    // The direction to the head is about (0, 0.53, 0.85), and 0.05 of it adds (0, 0.027, 0.042).
    // With the shift to the side and up, the label ends near (-0.07, 0.009, 0.094).
    const glm::vec3 label = menuButton + 0.05f * towardHead + glm::vec3(-0.07f, 0.0f, 0.05f);
    // The menu button's line is drawn first, so its two ends are vertices 0 and 1 and the grip's
    // line follows.
    EXPECT_NEAR(glm::distance(glm::vec3(v[0].x, v[0].y, v[0].z), menuButton), 0.0f, 1e-6f);
    EXPECT_NEAR(glm::distance(glm::vec3(v[1].x, v[1].y, v[1].z), label), 0.0f, 1e-6f);
    EXPECT_EQ(v[0].r, 80);
}

} // namespace
