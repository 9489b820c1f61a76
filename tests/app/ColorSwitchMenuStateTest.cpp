// The channel colour menu: its rows and wires over a project of one to four
// channels, dropping end points on colour rows, the zone that cancels a
// drag, the colour-blind sets, the project switch, the key frame it records
// again, and a layout that lacks some of its elements.
#include "MenuProjectSupport.h"
#include "MenuTestSupport.h"
#include "support/LogCapture.h"

#include "app/menus/ColorSwitchMenuState.h"
#include "app/menus/DefaultMenuState.h"

#include "gui/CheckBox.h"
#include "gui/Draggable.h"

#include "projects/VoxelProject.h"

#include "render/FBO.h"
#include "render/GL.h"
#include "render/Material.h"
#include "render/MaterialDefinition.h"
#include "narration/KeyFrameManager.h"
#include "support/KeyFrameMarker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using LumivoxTest::ChannelsProject;
using LumivoxTest::MenuMachineTest;

namespace {

// 1500 x 1000 pixels at one point per pixel: two layout units high.
constexpr GUIViewport kColorMenuViewport{1.0f, 1.5f, 1500, 1000, 1.0f, 1.0f};

// Drives the colour menu the way the running program does: a project goes into the core, the state
// machine pushes the menu by its identifier, and events reach it through the core's event manager.
// The menu reads its channels when it opens, so the tests call OpenProject before PushMenu, except
// where they check a menu without a project. Frame then places and lays out the end points, and
// RowsOf measures the result to say where each colour row should be. Drag and Send change colours,
// which are checked in the menu, the project, the saved setting and the key frame track.
class ColorSwitchMenuStateTest : public MenuMachineTest {
protected:
    void SetUp() override
    {
        MenuMachineTest::SetUp();
        // A fatal failure in the base only leaves the base's own function, so without this check
        // the lines below could use a machine that was not set up.
        if (HasFatalFailure())
            return;
        // The setting lives in static storage and outlasts a test. Starting from false makes the
        // first "color_blind" action switch the mode on.
        ConfigManager::SetBoolVariable(ColorSwitchMenuState::kColorBlindSetting, false);
        // The bottom of the stack: closing the colour menu has to lead back to here, which is what
        // the IsAtBaseState checks look for.
        m_machine->PushState<DefaultMenuState>();
    }

    // Puts a freshly initialised project into the core, in place of the one before. The core owns
    // it; the returned pointer is borrowed and good only while the core holds that project.
    VoxelProject* OpenProject(int channels)
    {
        auto project = std::make_unique<ChannelsProject>(m_core.get(), channels);
        VoxelProject* opened = project.get();
        opened->Init();
        m_core->SetProject(std::move(project));
        return opened;
    }
    // The menu as the volume menu pushes it, laid out once.
    ColorSwitchMenuState* PushMenu()
    {
        // Null when the machine builds no state or one of another type, so callers assert the
        // result before they use it.
        auto* menu = dynamic_cast<ColorSwitchMenuState*>(m_machine->PushStateById(MenuState::kColorSwitch));
        // Without a project the menu has no tree. The layout pass with zero elapsed time gives the
        // elements their positions before a test measures them.
        if (menu && menu->GetGUIRoot())
            menu->GetGUIRoot()->Update(kColorMenuViewport, 0.0f, true);
        return menu;
    }
    // The menu's update, then the tree's, in the machine's order.
    void Frame(ColorSwitchMenuState& menu)
    {
        // The menu moves the end points first, so that the tree's update right after it lays them
        // out at their new places within the same frame.
        menu.Update(0.016f);
        menu.GetGUIRoot()->Update(kColorMenuViewport, 0.016f, true);
    }
    void Send(const std::string& action)
    {
        // Many tests check the outcome straight after Send with no Frame between, so they rely on
        // the action being handled inside this call.
        SB::BasicEvents::GUIAction event;
        event.action = action;
        m_core->GetEventManager()->Send(event, MenuStateMachine::kMainMenuMask);
    }
    // Presses the end point, pulls it to `to` in steps short enough for it to
    // follow, lets the menu see the drag for one frame and, with `release`,
    // lets go and runs one more frame.
    void Drag(ColorSwitchMenuState& menu, Draggable& handle, const glm::vec2& to, bool release = true)
    {
        SB::EventManager& events = *m_core->GetEventManager();
        const uint8_t mask = MenuStateMachine::kMainMenuMask;
        const glm::vec2 from = handle.GetPosition();
        // The cursor has to be over the end point before the button goes down, or the press would
        // not take hold of it.
        events.Send(SB::BasicEvents::GUICursorMoveEvent{from.x, from.y, 0}, mask);
        events.Send(SB::BasicEvents::GUICursorButtonEvent{true, false, 0}, mask);
        // Keeps each step below half of the end point's half size. With a half size of 0.028 and a
        // pull of 0.3, that is ceil(0.3 / 0.014) + 1 = 23 steps of about 0.013. The added 1 also
        // leaves one step for a pull of zero length, so the division in the loop is never by zero.
        const int steps = static_cast<int>(std::ceil(glm::length(to - from) / (handle.GetHalfSize().x * 0.5f))) + 1;
        for (int step = 1; step <= steps; ++step) {
            const glm::vec2 at = from + (to - from) * (static_cast<float>(step) / static_cast<float>(steps));
            events.Send(SB::BasicEvents::GUICursorMoveEvent{at.x, at.y, 0}, mask);
        }
        // The menu gets to see the drag while the button is still held; this is the frame in which
        // it can cancel it.
        Frame(menu);
        if (!release)
            return;
        // The frame may have moved the end point, so the release happens where it is now and not
        // at the last cursor position.
        const glm::vec2 at = handle.GetPosition();
        events.Send(SB::BasicEvents::GUICursorMoveEvent{at.x, at.y, 0}, mask);
        events.Send(SB::BasicEvents::GUICursorButtonEvent{false, false, 0}, mask);
        // The colour is taken in the update that finds the drag ended, so the callers' checks need
        // this frame.
        Frame(menu);
    }

    // The geometry the menu measures its rows with.
    struct Rows {
        // Here u is a twentieth of the colours block's height. Field order matters, since RowsOf
        // fills the struct by position.
        float colorsLeft, colorsTop, colorsBottom, channelsRight, top, u;
        // Centre height of a row: the first lies half a step below the top and the others follow
        // two steps apart. With a block 2.0 high, u is 0.1, so row 0 is 0.05 below the top and row
        // 9 is 1.85 below it.
        float Row(int id, float step) const { return top - step / 2.0f - 2.0f * step * static_cast<float>(id); }
        float Row(int id) const { return Row(id, u); }
    };
    static Rows RowsOf(const ColorSwitchMenuState& menu)
    {
        GUIElement* colors = menu.GetGUIRoot()->FindElement("ColorsBlock");
        GUIElement* channels = menu.GetGUIRoot()->FindElement("ChannelBlock");
        const float height = 2.0f * colors->GetHalfSize().y;
        // The rows hang from the channel block's centre plus half the colours block's height. That
        // makes top a value of its own, separate from colorsTop.
        return {colors->GetCentre().x - colors->GetHalfSize().x,
                colors->GetCentre().y + colors->GetHalfSize().y,
                colors->GetCentre().y - colors->GetHalfSize().y,
                channels->GetCentre().x + channels->GetHalfSize().x,
                channels->GetCentre().y + height / 2.0f,
                height / 20.0f};
    }
    static glm::vec2 Spot(const ColorSwitchMenuState& menu, int channel, float y)
    {
        // The end point's right edge touches the colours block's left edge here, the same x at
        // which the menu rests it.
        return {RowsOf(menu).colorsLeft - menu.GetEndPoint(channel)->GetHalfSize().x, y};
    }
    static glm::vec3 SplineParam(const GUIElement& wire)
    {
        // Reads the value back from the wire's material: x is the start height, y the end height
        // and z the end's horizontal position, as fractions of the wire's rectangle. A shader
        // without the parameter gives -1 throughout, which no fraction inside the rectangle can
        // match.
        const std::shared_ptr<SB::Material>& material = wire.GetRenderProxy().GetMaterial();
        SB::Parameter* parameter = material->GetDefinition()->GetParameter("u_splineParam");
        if (!parameter)
            return glm::vec3(-1.0f);
        const float* value = material->GetValuesFor(*parameter) + parameter->GetWordOffset();
        return {value[0], value[1], value[2]};
    }
    CheckBox* ColorBlindBox(const ColorSwitchMenuState& menu)
    {
        // Null both when the layout has no such element and when the element is not a check box.
        return dynamic_cast<CheckBox*>(menu.GetGUIRoot()->FindElement("colorblind_checkbox"));
    }
    // Whether the setting was saved as `value`: the memory says otherwise,
    // the file is read again.
    static bool SavedColorBlindMode()
    {
        const bool inMemory = ConfigManager::GetBoolVariable(ColorSwitchMenuState::kColorBlindSetting);
        // Without the flip, a mode that was set but not saved would still read back as expected.
        // Afterwards the memory holds what the file gave.
        ConfigManager::SetBoolVariable(ColorSwitchMenuState::kColorBlindSetting, !inMemory);
        ConfigManager::LoadConfig();
        return ConfigManager::GetBoolVariable(ColorSwitchMenuState::kColorBlindSetting);
    }
    KeyFrameManager& KeyFrames() { return *m_core->GetKeyFrameManager(); }
};

} // namespace

// A height goes to the closest row centre, and one beyond either end is clamped to 0 or 9. The
// half-way case goes to the lower row: 3.5 rows down is 0.9375 - 0.875 = 0.0625, which gives id 4.
TEST(ColorSwitchRows, DropHeightTakesTheNearestRowWithinThePalette)
{
    // Rows 0.25 apart from 0.9375 down: every value below is exact.
    const struct {
        // Negative values lie above the first row.
        float rowsBelowFirst;
        int id;
    } cases[] = {{0.0f, 0}, {2.0f, 2}, {-4.0f, 0}, {3.4f, 3}, {3.5f, 4}, {3.6f, 4}, {9.0f, 9}, {20.0f, 9}};
    for (const auto& c : cases)
        EXPECT_EQ(ColorSwitchMenuState::ColorIdAtHeight(0.9375f, 0.125f, 0.9375f - 0.25f * c.rowsBelowFirst), c.id)
            << c.rowsBelowFirst << " rows below the first";
}

TEST_F(ColorSwitchMenuStateTest, OpensOverAProjectWithItsChannelsColoursAndWires)
{
    VoxelProject* project = OpenProject(2);
    // Colours other than the opening ones, set before the push, show that the menu reads them from
    // the project.
    project->SetColorIdForChannel(0, VoxelProject::Orange);
    project->SetColorIdForChannel(1, VoxelProject::Grey);
    ConfigManager::SetBoolVariable(ColorSwitchMenuState::kColorBlindSetting, true);
    ColorSwitchMenuState* menu = PushMenu();
    ASSERT_NE(menu, nullptr) << "the core's table builds the colour menu for identifier 4";
    ASSERT_NE(menu->GetGUIRoot(), nullptr);
    EXPECT_EQ(menu->GetStateId(), MenuState::kColorSwitch);
    EXPECT_TRUE(menu->IsMenuOpen());
    EXPECT_FALSE(menu->WantsNonGUIDraw());
    EXPECT_EQ(menu->GetChannelCount(), 2);
    EXPECT_EQ(menu->GetColorId(0), VoxelProject::Orange);
    EXPECT_EQ(menu->GetColorId(1), VoxelProject::Grey);
    ASSERT_NE(ColorBlindBox(*menu), nullptr);
    EXPECT_TRUE(ColorBlindBox(*menu)->IsChecked());
    // The layout holds elements for four channels whatever the project has; the menu hides those
    // past the channel count.
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        const std::string number = std::to_string(n);
        for (const std::string& name : {"wire" + number, "Channel#" + number, "Channel#" + number + "Background",
                                        "Channel#" + number + "EndPoint"}) {
            GUIElement* element = menu->GetGUIRoot()->FindElement(name);
            ASSERT_NE(element, nullptr) << name;
            EXPECT_EQ(element->IsVisible(), n <= 2) << name;
        }
    }

    Frame(*menu);
    const Rows rows = RowsOf(*menu);
    GUIElement* wire = menu->GetGUIRoot()->FindElement("wire1");
    // Left and top edges of the rectangle the wires share, the origin from which the expected
    // curve parameters are measured.
    const float wireLeft = wire->GetCentre().x - wire->GetHalfSize().x;
    const float wireTop = wire->GetCentre().y + wire->GetHalfSize().y;
    for (int channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE(channel);
        Draggable* end = menu->GetEndPoint(channel);
        const int id = menu->GetColorId(channel);
        EXPECT_NEAR(end->GetPosition().x, rows.colorsLeft - end->GetHalfSize().x, 1e-5f);
        EXPECT_NEAR(end->GetPosition().y, rows.Row(id), 1e-5f);
        // The wires share wire1's rectangle; heights run down from its top.
        const GUIElement* ownWire = menu->GetGUIRoot()->FindElement("wire" + std::to_string(channel + 1));
        EXPECT_EQ(ownWire->GetCentre(), wire->GetCentre());
        const GUIElement* row = menu->GetGUIRoot()->FindElement("Channel#" + std::to_string(channel + 1));
        const float height = 2.0f * wire->GetHalfSize().y;
        // Heights are fractions counted downwards, so an end a quarter of the way down gives 0.25.
        // Start height comes from the channel's row, end height and end x from the end point's
        // centre.
        const glm::vec3 expected((wireTop - row->GetCentre().y) / height, (wireTop - end->GetPosition().y) / height,
                                 (end->GetPosition().x - wireLeft) / (2.0f * wire->GetHalfSize().x));
        const glm::vec3 param = SplineParam(*ownWire);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(param[c], expected[c], 1e-4f) << "component " << c;
        EXPECT_GT(param.z, 0.9f) << "the end point sits at the wire's right end";
        EXPECT_LT(param.z, 1.0f);
    }
    // The layout's rows lie where the menu measures them, id 0 at the top.
    for (int id = 0; id < ColorSwitchMenuState::kPaletteSize; ++id) {
        GUIElement* colour = menu->GetGUIRoot()->FindElement("Color" + std::to_string(id));
        ASSERT_NE(colour, nullptr) << id;
        EXPECT_NEAR(colour->GetCentre().y, rows.Row(id), 1e-4f) << id;
        // The proxy keeps colours linear, as it keeps the palette's.
        SB::RenderProxy palette;
        // Passing the palette colour through a proxy puts both sides through the same conversion;
        // comparing with the raw RGB value would mix two colour spaces.
        palette.SetColor(glm::vec4(VoxelProject::GetColorRGB(static_cast<VoxelProject::Colors>(id)), 1.0f));
        const glm::vec4 shown = colour->GetRenderProxy().GetColor();
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(shown[c], palette.GetColor()[c], 0.01f) << id;
    }
}

TEST_F(ColorSwitchMenuStateTest, DroppingAnEndPointOnTheThirdRowGivesYellowAndEndsColourBlindMode)
{
    VoxelProject* project = OpenProject(2);
    ConfigManager::SetBoolVariable(ColorSwitchMenuState::kColorBlindSetting, true);
    // Stands on a key frame at 1000 with a hold of 250, so that the colour change has a key frame
    // to store again.
    LumivoxTest::StandOnWorldStateKeyFrame(KeyFrames(), m_core->GetWorldState(), 1000, 250);
    ColorSwitchMenuState* menu = PushMenu();
    ASSERT_NE(menu, nullptr);
    Frame(*menu);
    ASSERT_TRUE(ColorBlindBox(*menu)->IsChecked());
    const Rows rows = RowsOf(*menu);

    // Dropped off centre on purpose: rows are 2u apart, so 0.3u is 0.15 of a row and the third is
    // still the nearest. A drop exactly on the centre could not show the snapping checked below.
    Drag(*menu, *menu->GetEndPoint(0), Spot(*menu, 0, rows.Row(2) + 0.3f * rows.u));
    EXPECT_EQ(menu->GetColorId(0), VoxelProject::Yellow);
    EXPECT_EQ(project->GetColorIdForChannel(0), VoxelProject::Yellow);
    EXPECT_EQ(project->GetColorIdForChannel(1), VoxelProject::Green) << "the other channel keeps its colour";
    EXPECT_FALSE(ColorBlindBox(*menu)->IsChecked());
    EXPECT_FALSE(SavedColorBlindMode());
    EXPECT_TRUE(LumivoxTest::KeyFrameHoldsMarker(KeyFrames(), 1000)) << "the key frame is stored again";
    // The time and its hold are unchanged and no second key frame was added.
    EXPECT_EQ(KeyFrames().GetWorldStateTrack()->GetKeyFrameTimes(), (std::map<int, int>{{1000, 250}}));
    EXPECT_FALSE(menu->GetEndPoint(0)->IsDragging());
    EXPECT_NEAR(menu->GetEndPoint(0)->GetPosition().y, rows.Row(2), 1e-5f) << "snapped onto the row";
}

// Pulled out of the zone around the colours block, an end point lets go at
// once: the colour stays and the end point goes back to its row. Just
// inside the zone, a drop above or below the block takes the end row.
TEST_F(ColorSwitchMenuStateTest, LeavingTheZoneCancelsTheDragAndTheBlockEndsTakeTheEndRows)
{
    OpenProject(1);
    ColorSwitchMenuState* menu = PushMenu();
    ASSERT_NE(menu, nullptr);
    Frame(*menu);
    const Rows rows = RowsOf(*menu);
    // Only x is wanted from Spot, so the height passed in does not matter.
    const float x = Spot(*menu, 0, 0.0f).x;
    const float middle = (rows.colorsTop + rows.colorsBottom) / 2.0f;
    // The pairs bracket the zone's border: 0.05 beyond the colours block's left, top or bottom
    // edge is still inside, 0.15 is outside. Towards the channels, 0.05 from their block is
    // already outside.
    const struct {
        const char* what;
        glm::vec2 to;
        int id; // -1: the drag is cancelled
    } cases[] = {
        {"0.15 past the block's left edge", {rows.colorsLeft + 0.15f, middle}, -1},
        {"0.15 above the block", {x, rows.colorsTop + 0.15f}, -1},
        {"0.15 below the block", {x, rows.colorsBottom - 0.15f}, -1},
        {"0.05 from the channel block", {rows.channelsRight + 0.05f, middle}, -1},
        {"0.05 past the block's left edge", {rows.colorsLeft + 0.05f, rows.Row(5)}, 5},
        {"0.05 above the block", {x, rows.colorsTop + 0.05f}, 0},
        {"0.05 below the block", {x, rows.colorsBottom - 0.05f}, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one menu, so the colour carries over from one to the next; a cancelled
        // drag is compared with this value.
        const int before = menu->GetColorId(0);
        // The button stays down, so that a cancelled drag can be told from one ended by a release.
        Drag(*menu, *menu->GetEndPoint(0), c.to, false);
        Draggable* end = menu->GetEndPoint(0);
        if (c.id < 0) {
            EXPECT_FALSE(end->IsDragging()) << "let go while still held";
            EXPECT_NEAR(end->GetPosition().y, rows.Row(before), 1e-5f) << "back on its row";
        } else {
            EXPECT_TRUE(end->IsDragging());
        }
        const glm::vec2 at = end->GetPosition();
        SB::EventManager& events = *m_core->GetEventManager();
        // Lets go by hand in both kinds of case. After a cancelled drag the late release must not
        // change the colour either.
        events.Send(SB::BasicEvents::GUICursorMoveEvent{at.x, at.y, 0}, MenuStateMachine::kMainMenuMask);
        events.Send(SB::BasicEvents::GUICursorButtonEvent{false, false, 0}, MenuStateMachine::kMainMenuMask);
        Frame(*menu);
        EXPECT_EQ(menu->GetColorId(0), c.id < 0 ? before : c.id);
        EXPECT_EQ(m_core->GetCurrentProject()->GetColorIdForChannel(0), c.id < 0 ? before : c.id);
        EXPECT_NEAR(end->GetPosition().y, rows.Row(menu->GetColorId(0)), 1e-5f);
    }
}

TEST_F(ColorSwitchMenuStateTest, ColorBlindSwitchesBetweenTheSetsAndRecordsTheKeyFrame)
{
    // With one channel, both sets give channel 0 the id 7 and leave the other three alone. From
    // two channels on, all four of the project's ids are written, including those past its channel
    // count.
    const struct {
        int channels;
        std::array<int, 4> on;  // the project's ids after switching on
        std::array<int, 4> off; // and after switching off again
    } cases[] = {
        {1, {7, 3, 5, 6}, {7, 3, 5, 6}},
        {2, {6, 2, 4, 5}, {0, 3, 5, 6}},
        {4, {6, 2, 4, 5}, {0, 3, 5, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        VoxelProject* project = OpenProject(c.channels);
        // Ids 3, 5 and 6, so the one-channel case can show that channels 1 to 3 are left
        // untouched.
        project->SetColorIdForChannel(1, VoxelProject::Green);
        project->SetColorIdForChannel(2, VoxelProject::Blue);
        project->SetColorIdForChannel(3, VoxelProject::Violet);
        ColorSwitchMenuState* menu = PushMenu();
        ASSERT_NE(menu, nullptr);
        // The track belongs to the core and still holds the key frame of the round before.
        KeyFrames().GetWorldStateTrack()->DeleteAllKeyFrames();
        LumivoxTest::StandOnWorldStateKeyFrame(KeyFrames(), m_core->GetWorldState(), 0, 0);
        KeyFrames().SetTime(500, false); // past the key frame's hold
        // Each round toggles four times, on and off here and once more each below, so the next one
        // starts with the mode off again.
        for (bool on : {true, false}) {
            SCOPED_TRACE(on ? "on" : "off");
            Send("color_blind");
            EXPECT_EQ(SavedColorBlindMode(), on);
            const std::array<int, 4>& ids = on ? c.on : c.off;
            for (int channel = 0; channel < 4; ++channel)
                EXPECT_EQ(project->GetColorIdForChannel(channel), ids[static_cast<size_t>(channel)]) << channel;
            // The menu knows only the project's real channels, whereas the project is checked for
            // all four.
            for (int channel = 0; channel < c.channels; ++channel)
                EXPECT_EQ(menu->GetColorId(channel), ids[static_cast<size_t>(channel)]) << channel;
        }
        EXPECT_FALSE(LumivoxTest::KeyFrameHoldsMarker(KeyFrames(), 0)) << "no key frame at the current time";
        // Back on the key frame, the same action now has one to store into.
        KeyFrames().SetTime(0, false);
        Send("color_blind");
        EXPECT_TRUE(LumivoxTest::KeyFrameHoldsMarker(KeyFrames(), 0));
        EXPECT_EQ(KeyFrames().GetWorldStateTrack()->GetKeyFrameTimes(), (std::map<int, int>{{0, 0}}));
        // Switches the mode off again, so the end point is expected on the row of the off set.
        Send("color_blind");
        // The next update moves the end points onto the new rows.
        Frame(*menu);
        EXPECT_NEAR(menu->GetEndPoint(0)->GetPosition().y, RowsOf(*menu).Row(c.off[0]), 1e-5f);
        // Closes the menu before the next round opens another project, so that each round has a
        // menu built for its own channel count.
        m_machine->PopState();
    }
}

TEST_F(ColorSwitchMenuStateTest, AProjectSwitchRereadsChannelsAndShowsOnlyTheirRows)
{
    OpenProject(4);
    ColorSwitchMenuState* menu = PushMenu();
    ASSERT_NE(menu, nullptr);
    // All four are shown first, so the hidden rows below are the work of the switch.
    EXPECT_TRUE(menu->GetGUIRoot()->FindElement("Channel#4EndPoint")->IsVisible());

    VoxelProject* next = OpenProject(1);
    next->SetColorIdForChannel(0, VoxelProject::LightBlue);
    // The action makes the menu read the core's current project again; the checks follow without a
    // frame between.
    Send("wrist_selection_action");
    EXPECT_EQ(menu->GetChannelCount(), 1);
    EXPECT_EQ(menu->GetColorId(0), VoxelProject::LightBlue);
    for (int n = 1; n <= 4; ++n) {
        const std::string number = std::to_string(n);
        for (const std::string& name : {"wire" + number, "Channel#" + number, "Channel#" + number + "Background",
                                        "Channel#" + number + "EndPoint"})
            EXPECT_EQ(menu->GetGUIRoot()->FindElement(name)->IsVisible(), n == 1) << name;
    }
}

// "update_shader_settings" places the end points on rows a nineteenth of
// the block apart; the next update snaps them to the twentieths.
TEST_F(ColorSwitchMenuStateTest, ShaderSettingsPlaceEndPointsUntilTheNextUpdate)
{
    VoxelProject* project = OpenProject(2);
    ColorSwitchMenuState* menu = PushMenu();
    ASSERT_NE(menu, nullptr);
    Frame(*menu);
    // Changed directly in the project, so the menu learns of it only through the action that
    // follows.
    project->SetColorIdForChannel(1, VoxelProject::Black);
    Send("update_shader_settings");
    const Rows rows = RowsOf(*menu);
    // The block's height is 20u, so this is height / 19. The last row's centre then lies 18.5
    // nineteenths down and not 18.5 twentieths, nearly one u lower, far more than the tolerance.
    const float nineteenth = 20.0f * rows.u / 19.0f;
    EXPECT_EQ(menu->GetColorId(1), VoxelProject::Black);
    EXPECT_NEAR(menu->GetEndPoint(1)->GetPosition().y, rows.Row(9, nineteenth), 1e-5f);
    EXPECT_NEAR(menu->GetEndPoint(0)->GetPosition().y, rows.Row(0, nineteenth), 1e-5f);
    Frame(*menu);
    EXPECT_NEAR(menu->GetEndPoint(1)->GetPosition().y, rows.Row(9), 1e-5f);
}

TEST_F(ColorSwitchMenuStateTest, ExitAndMenuButtonCloseItAndOtherActionsPassQuietly)
{
    OpenProject(2);
    ASSERT_NE(PushMenu(), nullptr);
    {
        // Its own scope limits the capture to this one action.
        LumivoxTest::LogCapture log;
        Send("mm_help");
        EXPECT_FALSE(log.Contains("Unknown event")) << log.Text();
    }
    Send("colorSwitch_exit");
    EXPECT_TRUE(m_machine->IsAtBaseState());
    // Pushed anew, because the exit action has just closed the first one and the menu button needs
    // an open menu to close.
    ASSERT_NE(PushMenu(), nullptr);
    m_machine->OnMenuButton();
    EXPECT_TRUE(m_machine->IsAtBaseState());
}

// Without a project the menu loads nothing and listens to nothing: it has
// no way to close but the menu button.
TEST_F(ColorSwitchMenuStateTest, WithoutAProjectItLoadsNothingAndChangesNothing)
{
    ColorSwitchMenuState* menu = PushMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->GetGUIRoot(), nullptr);
    // The update has to cope with having no tree.
    menu->Update(0.016f);
    Send("color_blind");
    EXPECT_FALSE(ConfigManager::GetBoolVariable(ColorSwitchMenuState::kColorBlindSetting));
    m_machine->OnMenuButton();
    EXPECT_TRUE(m_machine->IsAtBaseState());
}

TEST_F(ColorSwitchMenuStateTest, AnotherUsersMenuIsMirroredHiddenAndDeaf)
{
    VoxelProject* project = OpenProject(2);
    // The low byte carries the state's identifier and the high byte is 3: with identifier 4 the
    // value is 3 * 256 + 4 = 772.
    m_machine->SetSyncedState(static_cast<uint16_t>(3 * 256 + MenuState::kColorSwitch));
    auto* mirror = dynamic_cast<ColorSwitchMenuState*>(m_machine->GetMirroredState());
    ASSERT_NE(mirror, nullptr);
    EXPECT_TRUE(mirror->IsHidden());
    ASSERT_NE(mirror->GetGUIRoot(), nullptr);
    Send("color_blind");
    EXPECT_FALSE(ConfigManager::GetBoolVariable(ColorSwitchMenuState::kColorBlindSetting));
    // Still the colour the two-channel project opened with: the mirrored menu has a tree but did
    // not act on the action.
    EXPECT_EQ(project->GetColorIdForChannel(0), VoxelProject::Red);
}

// A layout lacking elements: the menu skips what needs them and goes on
// with the rest.
TEST_F(ColorSwitchMenuStateTest, ALayoutWithoutSomeElementsRunsWithoutThem)
{
    LumivoxTest::TempDir resources;
    std::filesystem::create_directories(resources / "TestMenus");
    SB::FileSystem::AddResourcesSearchPath(resources.Path());
    GUILoader::GetInstance().SetGUIFolder("TestMenus/");
    // The loader is a single shared instance, so its folder must go back even when an ASSERT
    // leaves the test early. Declared after the temporary directory, the guard runs before that
    // directory is destroyed.
    struct Restore {
        ~Restore() { GUILoader::GetInstance().SetGUIFolder("Menus/"); }
    } restore;

    // No wires, no check box, no end point for channel 2.
    std::ofstream(resources / "TestMenus" / ColorSwitchMenuState::kLayoutFile) << R"(<layout><body name="root">
        <element name="ChannelBlock"><position left.rel="5" width.rel="20" top.rel="10" bottom.rel="10"/>
          <element name="Channel#1"><position left.abs="0" right.abs="0" top.rel="0" height.rel="20"/></element>
        </element>
        <element name="ColorsBlock"><position left.rel="70" width.rel="20" top.rel="10" bottom.rel="10"/></element>
        <element name="Channel#1EndPoint" class="Draggable"><position width.pt="28" height.pt="28"/></element>
      </body></layout>)";
    // The stream that wrote the layout was a temporary and closed at the end of its statement, so
    // the file is complete before the menu loads it.
    VoxelProject* project = OpenProject(2);
    ColorSwitchMenuState* menu = PushMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(menu->GetGUIRoot(), nullptr);
    Frame(*menu);
    Frame(*menu);
    // Both blocks are in this layout because the rows are measured from them.
    const Rows rows = RowsOf(*menu);
    Drag(*menu, *menu->GetEndPoint(0), Spot(*menu, 0, rows.Row(4)));
    EXPECT_EQ(project->GetColorIdForChannel(0), 4);
    // Fixes the starting point, so that the next action switches the mode on whatever the drag did
    // to the setting.
    ConfigManager::SetBoolVariable(ColorSwitchMenuState::kColorBlindSetting, false);
    Send("color_blind");
    Send("update_shader_settings");
    Frame(*menu);
    // Channel 1 has no end point here, yet it takes id 2 from the colour-blind set: the change of
    // colours does not depend on the elements.
    EXPECT_EQ(project->GetColorIdForChannel(1), VoxelProject::Yellow);
    m_machine->PopState();

    // Nothing at all but the body.
    std::ofstream(resources / "TestMenus" / ColorSwitchMenuState::kLayoutFile)
        << R"(<layout><body name="root"/></layout>)";
    // A new menu loads the layout afresh and so picks up the rewritten file.
    menu = PushMenu();
    ASSERT_NE(menu->GetGUIRoot(), nullptr);
    Frame(*menu);
    // The mode is still on from the first half, so this switches it off and channel 0 takes id 0,
    // the Red expected at the end.
    Send("color_blind");
    Send("wrist_selection_action");
    Send("update_shader_settings");
    Frame(*menu);
    EXPECT_EQ(project->GetColorIdForChannel(0), VoxelProject::Red);
}

// The wire shader draws its curve from (0, start height) to (end x, end
// height) of the element's square, heights from the top, and nothing to the
// right of the end.
TEST_F(ColorSwitchMenuStateTest, WireShaderDrawsTheCurveBetweenItsEnds)
{
    constexpr int kSize = 128;
    std::unique_ptr<GUIElement> root = GUILoader::GetInstance().LoadFromText(
        LumivoxTest::Layout(R"(<element name="wire" class="Static">
            <proxy shader="ColorSwitchWire" color="255,255,255,255"/>
            <position left.abs="0" right.abs="0" top.abs="0" bottom.abs="0"/></element>)"),
        "wire test");
    ASSERT_NE(root, nullptr);
    GUIElement* wire = root->FindElement("wire");
    ASSERT_NE(wire->GetRenderProxy().GetMaterial(), nullptr);
    // Set by hand in place of the menu: the curve starts a quarter down the left edge and ends
    // three quarters down, half way across.
    wire->GetRenderProxy().GetMaterial()->SetVec3("u_splineParam", glm::vec3(0.25f, 0.75f, 0.5f));
    ASSERT_EQ(SplineParam(*wire), glm::vec3(0.25f, 0.75f, 0.5f)) << "the program declares u_splineParam";

    SB::FBO target;
    ASSERT_EQ(target.Init(kSize, kSize, false, false, true, false), 0);
    target.Bind();
    glViewport(0, 0, kSize, kSize);
    // Everything the wire does not cover stays zero, which is how curveHeight recognises a dark
    // column.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // A square viewport the size of the target makes the wire fill it, so pixel columns and rows
    // turn directly into fractions of the element.
    root->Update(GUIViewport{1.0f, 1.0f, kSize, kSize, 1.0f, 1.0f}, 0.0f, true);
    root->Draw(glm::mat4(1.0f), true);
    glDisable(GL_BLEND);
    target.BindForReading();
    const std::vector<uint8_t> pixels = LumivoxTest::ReadPixels(kSize, kSize);
    // The brightest row of a column (rows counted from the bottom) as a
    // height from the top; -1 for a dark column.
    const auto curveHeight = [&](int column) {
        // Starting at 0 with a strict comparison leaves best at -1 when the whole column is zero.
        int best = -1, brightest = 0;
        for (int row = 0; row < kSize; ++row) {
            const int value = LumivoxTest::PixelAt(pixels, kSize, column, row)[0];
            if (value > brightest)
                brightest = value, best = row;
        }
        // Takes the row's centre and turns it upside down, since rows count from the bottom: row
        // 95 gives 1 - 95.5 / 128, about 0.254.
        return best < 0 ? -1.0f : 1.0f - (static_cast<float>(best) + 0.5f) / kSize;
    };
    // The tolerance of 0.03 is just under four of the 128 rows, leaving room for the line's
    // thickness.
    EXPECT_NEAR(curveHeight(1), 0.25f, 0.03f) << "starts at the start height";
    // Column 32 is a quarter of the width, half way to the end at 0.5, where the height is the
    // mean of 0.25 and 0.75.
    EXPECT_NEAR(curveHeight(kSize / 4), 0.5f, 0.03f) << "half way down at half the way";
    // The curve ends at column 64, so the sample is taken two columns before it.
    EXPECT_NEAR(curveHeight(kSize / 2 - 2), 0.75f, 0.03f) << "ends at the end height";
    EXPECT_EQ(curveHeight(3 * kSize / 4), -1.0f) << "nothing beyond the end";
}
