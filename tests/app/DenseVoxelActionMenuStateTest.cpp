// The volume action menu: its frame (push, hide and show, voice, mirror),
// its generated slider rows and their labels, the channel controls and the
// slider actions, over projects of the shipped render schemes.
#include "VolumeMenuTestSupport.h"
#include "support/LogCapture.h"

#include "app/core/Core.h"
#include "narration/NarrationPlayer.h"
#include "app/menus/ChannelTogglePanel.h"

#include "gui/Button.h"
#include "gui/CheckBox.h"
#include "gui/DoubleSlider.h"
#include "gui/Label.h"
#include "gui/Slider.h"

#include "foundation/VoiceCommandEvent.h"
#include "narration/KeyFrameManager.h"
#include "support/KeyFrameMarker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using LumivoxTest::LogCapture;
using LumivoxTest::ProxyColour;
using LumivoxTest::TestMenuState;
using LumivoxTest::VolumeMenuTest;
using Menu = DenseVoxelActionMenuState;
using GUIAction = SB::BasicEvents::GUIAction;

namespace {

// A state that keeps the spoken commands it hears, as the state under the
// menu would.
class VoiceListeningState : public MenuState, public SB::EventReceiver<VoiceCmd::VoiceCommandEvent> {
public:
    explicit VoiceListeningState(MenuStateMachine* machine) : MenuState(machine) {}
    // The subscription gives no mask, unlike the wrist recorder below. A test that covers this
    // state with the menu therefore depends on the state being deaf while covered, not on a
    // separate channel.
    void Init() override { SubscribeReceiver<VoiceCmd::VoiceCommandEvent>(this); }
    void EventReceiver_OnEvent(const VoiceCmd::VoiceCommandEvent& event) override
    {
        heard.push_back(event.m_commandType);
    }
    // Command types in order of arrival, duplicates kept, so comparing the whole vector also
    // proves that a command was heard exactly once.
    std::vector<int> heard;
};

// What the wrist menu is sent (mask 32).
class WristRecorder : public SB::EventReceiver<GUIAction> {
public:
    // Subscribes to the wrist mask only, so anything sent on the main menu surface never reaches
    // `sent`. Messages are kept in delivery order, which matters when one send happens inside
    // another.
    explicit WristRecorder(SB::EventManager& events) { events.Subscribe<GUIAction>(this, MenuStateMachine::kWristMask); }
    void EventReceiver_OnEvent(const GUIAction& action) override { sent.push_back(action); }
    std::vector<GUIAction> sent;
};

// Accepts null so that a failed lookup can be passed straight in. The shared empty list gives the
// returned reference something to refer to that outlives the call.
const std::vector<LayoutAnchor>& Anchors(GUIElement* element)
{
    static const std::vector<LayoutAnchor> none;
    return element ? element->GetLayoutAnchors() : none;
}

// The last anchor of a type, or kAnchorNone.
LayoutAnchor LastAnchor(GUIElement* element, int type)
{
    LayoutAnchor found;
    // There is no early exit, so a later anchor of the same type replaces an earlier one. A null
    // element or a missing type falls through to the default-constructed anchor.
    for (const LayoutAnchor& anchor : Anchors(element))
        if (anchor.type == type)
            found = anchor;
    return found;
}

// A raw value of the log-unit parameter whose effective component is
// `effective`, exactly when a float raw value reaches it (a few ulps from
// the computed inverse).
float RawFor(RenderSchemes::Render::Vec2Parameter parameter, int component, float effective)
{
    // Inverts effective = (exp(raw) - a) / b, where a is exp(min) and b is exp(max) - exp(min).
    // Effective 0 thus maps back to the parameter's minimum and effective 1 to its maximum. The
    // parameter is taken by value, so the caller's copy keeps its own raw value.
    const float a = std::exp(parameter.min[component]);
    const float b = std::exp(parameter.max[component]) - a;
    float raw = std::log(effective * b + a);
    // Walks one representable float at a time towards the target, judging by GetValue() itself
    // rather than by the formula above. When no float hits the target exactly, the walk swings
    // between neighbours until the 256 steps are used up, and the result is only very close.
    // Callers that need equality must pick a value that can be reached.
    for (int step = 0; step < 256; ++step) {
        parameter.value[component] = raw;
        const float got = parameter.GetValue()[component];
        if (got == effective)
            break;
        // The effective value rises with the raw one, so too small a result means stepping up. The
        // 10 and -10 only give nextafter a direction and must lie outside the raw values in use.
        raw = std::nextafter(raw, got < effective ? 10.0f : -10.0f);
    }
    return raw;
}

// Builds the text a non-integer value label is expected to show. The trailing blank is part of it:
// 0.5 becomes "0.500 ".
std::string ThreeDecimals(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ", static_cast<double>(value));
    return text;
}

} // namespace

// --- Frame ---------------------------------------------------------------------------

TEST_F(VolumeMenuTest, AMeshUnderReviewOpensItsListOverTheMenuAndOnePressClosesBoth)
{
    // The project has to be the volume project with mesh support, and its mesh set must be
    // isolating the current mesh before PushMenu. The menu then puts the list on top of itself
    // while it is being pushed, so the depth below is 5 rather than 4.
    auto& project = static_cast<LumivoxTest::MenuVolumeProject&>(Open(1));
    project.MakeMeshSet();
    project.GetMeshSetPtr()->SetIsolateCurrent(true);
    DenseVoxelActionMenuState* menu = PushMenu();
    ASSERT_EQ(m_machine->GetStackDepth(), 5u);
    EXPECT_NE(m_machine->GetTopState(), menu);
    EXPECT_EQ(m_machine->GetTopState()->GetStateId(), MenuState::kNotShared);
    // Built beneath the list and deaf to the menu surface, which the list's
    // buttons share.
    ASSERT_NE(menu->GetGUIRoot(), nullptr);
    // Counts the receivers of pointer button events. Detaching the menu's tree would lower the
    // number if its buttons were subscribed, so an unchanged count shows that they never were.
    const auto pointerReceivers = [this] {
        return m_core->GetEventManager()->GetChannel<SB::BasicEvents::GUICursorButtonEvent>().GetReceiverCount();
    };
    const size_t covered = pointerReceivers();
    menu->GetGUIRoot()->Detach();
    EXPECT_EQ(pointerReceivers(), covered) << "the covered menu's buttons were attached";
    // Without this precondition the last check would prove nothing: the flag must be clear before
    // the request is sent, so that staying clear means the covered menu did not hear it.
    ASSERT_FALSE(menu->IsRebuildPending());
    Send("volaction_regen_content", "");
    EXPECT_FALSE(menu->IsRebuildPending());

    // A single press takes the stack from 5 to 3 once the update has run, so the list and the menu
    // beneath it are both gone and the viewing state is left on top.
    m_machine->OnMenuButton();
    m_machine->Update(0.0f);
    EXPECT_EQ(m_machine->GetStackDepth(), 3u);
}

// Builds the stack by hand instead of through PushMenu, because the push itself is under test:
// three states, then the top one's menu button handler pushes the menu as the fourth.
TEST_F(VolumeMenuTest, ViewerMenuButtonPushesTheMenuWithItsLayoutAndGeneratedRows)
{
    Open(1);
    m_machine->PushState<DefaultMenuState>();
    m_machine->PushState<LumivoxTest::TestMenuStateOf<MenuState::kMainMenu, true>>();
    m_machine->PushState<TestMenuState>()->onMenuButton = [](TestMenuState& viewer) {
        viewer.GetMachine()->PushState<Menu>();
    };
    m_machine->OnMenuButton();
    ASSERT_EQ(m_machine->GetStackDepth(), 4u);
    MenuState* top = m_machine->GetTopState();
    ASSERT_NE(top->AsVolumeActionMenu(), nullptr);
    EXPECT_EQ(top->GetStateId(), MenuState::kVolumeActions);
    EXPECT_TRUE(top->IsMenuOpen());
    ASSERT_NE(top->GetGUIRoot(), nullptr);
    GUIElement* box = Find(*top, "SliderBox");
    ASSERT_NE(box, nullptr);
    ASSERT_GT(box->GetChildCount(), 0u);
    // The generated rows hang under one root that is appended after the layout's own children of
    // the box. Other tests find the rows through this name.
    EXPECT_EQ(box->GetChild(box->GetChildCount() - 1)->GetName(), "RootAutoGeneratedSliders");
    EXPECT_EQ(Find(*top, "CheckBoxTemplate"), nullptr) << "the option box template is cut out of the layout";
    // Building the rows during the push counts as the first rebuild, so later tests compare
    // against 1 or against a count they have read themselves.
    EXPECT_EQ(top->AsVolumeActionMenu()->GetRebuildCount(), 1);

    // The mirror table builds the same menu for identifier 3.
    MenuState* pushed = m_machine->PushStateById(MenuState::kVolumeActions);
    ASSERT_NE(pushed, nullptr);
    EXPECT_NE(pushed->AsVolumeActionMenu(), nullptr);
}

TEST_F(VolumeMenuTest, RebuildFromOutsideReachesOnlyAVolumeMenuOnTop)
{
    Open(1);
    Menu* menu = PushMenu();
    // This path rebuilds at once: the count goes from 1 to 2 with no Update in between, unlike the
    // requests sent as actions, which wait for the next Update.
    m_machine->RebuildTopStateShaderSliders();
    EXPECT_EQ(menu->GetRebuildCount(), 2);
    // With another state on top the same call has to do nothing. It must neither reach down to the
    // covered menu nor fail on a top state that is no volume menu.
    m_machine->PushState<TestMenuState>();
    m_machine->RebuildTopStateShaderSliders();
    EXPECT_EQ(menu->GetRebuildCount(), 2);
}

TEST_F(VolumeMenuTest, HiddenMenuHearsOnlyTheWristMenuAndShowRegeneratesOnceAtTheNextUpdate)
{
    Open(2);
    Menu* menu = PushMenu();
    // Lets the menu settle before the baseline is read, so that the counts compared below hold
    // only the rebuild asked for by Show.
    m_machine->Update(0.016f);
    const int rebuilds = menu->GetRebuildCount();
    m_machine->PushState<TestMenuState>();
    EXPECT_FALSE(menu->IsHidden()) << "the menu stays unpaused under the covering state";

    // The wrist argument is a zero-based channel, so "1" writes component 1 of the intensity. The
    // fifth argument is true while a slider is still held and false on release; the sixth is a
    // check box's state.
    Send("wrist_slider_action", "1", 0.75f, 0.0f, true, false, MenuStateMachine::kWristMask);
    EXPECT_FLOAT_EQ(Render().FindVec3Parameter("Intensity")->value[1], 0.75f);
    {
        LogCapture log;
        // An action without a handler makes a good probe: a menu that hears it logs it as unknown,
        // so silence means it was not delivered. The same probe is repeated after the menu is
        // shown again, which proves that the log would have caught it.
        Send("no_such_volume_action", "", 0.0f, 0.0f, false, false, MenuStateMachine::kMainMenuMask);
        EXPECT_FALSE(log.Contains("no_such_volume_action")) << log.Text();
    }

    m_machine->PopState();
    EXPECT_EQ(menu->GetRebuildCount(), rebuilds) << "Show only asks for the rebuild";
    EXPECT_TRUE(menu->IsRebuildPending());
    m_machine->Update(0.016f);
    EXPECT_EQ(menu->GetRebuildCount(), rebuilds + 1);
    // A second update without a new request must leave the count alone, which shows that the first
    // one used the request up.
    m_machine->Update(0.016f);
    EXPECT_EQ(menu->GetRebuildCount(), rebuilds + 1);
    {
        // Shown again, it hears the main surface: this action has no handler.
        LogCapture log;
        Send("no_such_volume_action", "");
        EXPECT_TRUE(log.Contains("Unknown event: no_such_volume_action")) << log.Text();
    }
    // Both requests of a rebuild are the same.
    for (const char* action : {"volaction_regen_content", "update_shader_settings"}) {
        Send(action, "");
        EXPECT_TRUE(menu->IsRebuildPending()) << action;
        // Serves the request before the next action is tried. Otherwise the flag left by the first
        // action would make the check for the second pass by itself.
        m_machine->Update(0.016f);
    }
}

TEST_F(VolumeMenuTest, SpokenCloseClosesTheMenuOnceAndTheUncoveredStateHearsIt)
{
    Open(1);
    m_machine->PushState<DefaultMenuState>();
    m_machine->PushState<TestMenuState>();
    auto* viewer = m_machine->PushState<VoiceListeningState>();
    m_machine->PushState<Menu>();
    SB::EventManager& events = *m_core->GetEventManager();

    // The first command must change nothing anywhere: the menu stays on the stack, and the covered
    // state below does not hear it either.
    events.Send(VoiceCmd::VoiceCommandEvent{2, {}}, 255);
    EXPECT_EQ(m_machine->GetStackDepth(), 4u) << "other commands leave the menu open";
    EXPECT_TRUE(viewer->heard.empty());

    events.Send(VoiceCmd::VoiceCommandEvent{Menu::kCloseMenuCommand, {}}, 255);
    ASSERT_EQ(m_machine->GetStackDepth(), 3u);
    EXPECT_EQ(m_machine->GetTopState(), viewer);
    // The menu removes itself while the event is still being delivered, which uncovers the viewer
    // in time to receive that same event. The viewer's list holds one entry, so it is neither
    // skipped nor told twice.
    EXPECT_EQ(viewer->heard, std::vector<int>{Menu::kCloseMenuCommand});
}

TEST_F(VolumeMenuTest, MirroredMenuTakesNoSpokenCommandsButHearsTheWristMenu)
{
    Open(2);
    PushMenu();
    // The synced value packs the state identifier into the low byte and 2 into the high byte: with
    // identifier 3 that is 2 * 256 + 3 = 515. The mirror is a second menu object held outside the
    // local stack and reached through GetMirroredState().
    m_machine->SetSyncedState(static_cast<uint16_t>(2 * 256 + MenuState::kVolumeActions));
    MenuState* mirrored = m_machine->GetMirroredState();
    ASSERT_NE(mirrored, nullptr);
    Menu* mirror = mirrored->AsVolumeActionMenu();
    ASSERT_NE(mirror, nullptr);
    EXPECT_TRUE(mirror->IsMirror());
    m_machine->Update(0.016f);

    // One "close menu" closes the local menu only; the viewing state and the
    // project stay.
    m_core->GetEventManager()->Send(VoiceCmd::VoiceCommandEvent{Menu::kCloseMenuCommand, {}}, 255);
    // Had the mirror also acted on the command, a second state would have been closed and the
    // depth would be below 3.
    EXPECT_EQ(m_machine->GetStackDepth(), 3u);
    m_machine->Update(0.016f);
    EXPECT_NE(m_core->GetCurrentProject(), nullptr);

    Send("wrist_slider_action", "0", 0.5f, 0.0f, true, false, MenuStateMachine::kWristMask);
    EXPECT_TRUE(mirror->IsRebuildPending()) << "the mirror keeps the wrist menu's mask";
}

TEST_F(VolumeMenuTest, WithoutAProjectTheMenuBuildsNothingAndUpdateIsHarmless)
{
    // No project is opened here, so the push must cope without one: no GUI tree and no registered
    // actions. The update and the direct rebuild call below must then leave the menu in that same
    // empty state.
    Menu* menu = PushMenu();
    EXPECT_EQ(menu->GetGUIRoot(), nullptr);
    EXPECT_TRUE(menu->GetActionTable().empty());
    m_machine->Update(0.016f);
    menu->RebuildShaderSliders();
    EXPECT_EQ(menu->GetGUIRoot(), nullptr);
}

// --- Rows ----------------------------------------------------------------------------

// The range labels give data values: a window the driver stretches over the
// textures' 0 ... 1 (a float project's, or one beyond an integer type's
// range) is shown in its data values (not as 0 to 1 whatever the data), and
// a source stored otherwise (a signed 16-bit CT as offset binary) in the
// source's own values.
TEST_F(VolumeMenuTest, RangeLabelsFollowTheDataType)
{
    // A label is the effective value stretched over the value range, or over the integer type's
    // range when none is set, then multiplied by the mapping's first number with the second one
    // added. For the lung window: -326 - 1024 = -1350 and 1174 - 1024 = 150. For the offset binary
    // case: 0 - 32768 = -32768 and 65535 - 32768 = 32767.
    const struct {
        ProjectIO::DataType type;
        const char* low;
        const char* high;
        double scale;
        glm::vec2 valueRange; // the driver's; none when empty
        glm::dvec2 sourceMapping;
    } kCases[] = {
        {ProjectIO::UINT8, "0", "255", 255.0, {}, {1.0, 0.0}},
        {ProjectIO::UINT16, "0", "65535", 65535.0, {}, {1.0, 0.0}},
        {ProjectIO::UINT16, "-32768", "32767", 65535.0, {}, {1.0, -32768.0}},
        // A CT stored as HU + 1024 under the lung window, which reaches
        // below its stored 0: the driver stretches stored -326 ... 1174.
        {ProjectIO::UINT16, "-1350", "150", 65535.0, {-326.0f, 1174.0f}, {1.0, -1024.0}},
        {ProjectIO::FLOAT, "0.000 ", "1.000 ", 1099511627775.0, {}, {1.0, 0.0}},
        {ProjectIO::FLOAT, "630.000 ", "5572.000 ", 1099511627775.0, {630.0f, 5572.0f}, {1.0, 0.0}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.high);
        // Clears the previous case's menu off the stack before another project is opened, so each
        // case builds its labels afresh.
        m_machine->PopAllStates();
        VoxelProject& project = Open(1, c.type);
        // An all-zero range stands for "none set", and the identity mapping {1, 0} is likewise
        // skipped below, so those cases run with the project's own defaults. Both must be set
        // before PushMenu, because the label texts are read straight after the push with no
        // rebuild in between.
        if (c.valueRange != glm::vec2(0.0f))
            project.GetOctree()->SetValueRange(glm::vec4(c.valueRange.x), glm::vec4(c.valueRange.y));
        if (c.sourceMapping != glm::dvec2(1.0, 0.0))
            project.GetProjectFile().SetSourceValueMapping(c.sourceMapping.x, c.sourceMapping.y);
        // Puts the two thumbs at the ends of the window, effective 0 and 1, so the labels show the
        // exact limits of the data range, such as 0 and 255 for UINT8.
        Render().FindVec2Parameter("Window")->value = glm::vec2(-4.0f, 0.0f);
        Menu* menu = PushMenu();
        EXPECT_EQ(menu->GetDataScale(), c.scale);
        EXPECT_EQ(LabelText(menu->GetValueLabel("WindowMin")), c.low);
        EXPECT_EQ(LabelText(menu->GetValueLabel("WindowMax")), c.high);
        EXPECT_EQ(dynamic_cast<Label*>(menu->GetValueLabel("WindowMax"))->m_style, Menu::kLabelStyle);
    }
}

TEST_F(VolumeMenuTest, OneThumbRowShowsThreeDecimalsAndABlankAndNamesItsSliderAfterTheParameter)
{
    Open(1);
    Render().FindFloatParameter("Stride")->value = 0.5f;
    Menu* menu = PushMenu();
    EXPECT_EQ(LabelText(menu->GetValueLabel("Stride")), "0.500 ");
    auto* slider = dynamic_cast<Slider*>(Find(*menu, "Stride"));
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->GetAction(), "slider_action");
    // The argument carries the parameter's name. All one-thumb sliders can share the action
    // "slider_action", and the handler finds the parameter through this text.
    EXPECT_EQ(slider->GetArgument(), "Stride");
    EXPECT_FLOAT_EQ(slider->GetValue(), 0.5f);
    EXPECT_FLOAT_EQ(slider->GetMinimum(), 0.25f);
    EXPECT_FLOAT_EQ(slider->GetMaximum(), 4.0f);
}

TEST_F(VolumeMenuTest, WindowSliderStartsAfterItsAutomaticButtonByChannelCount)
{
    // One channel puts the window row among the general rows, where the slider starts at 260 pt.
    // With three channels the row sits in the channel block and starts at 85 pt. The title's
    // offset of -114 pt is the same in both.
    for (const auto& [channels, left] : {std::pair<int, float>{1, 260.0f}, {3, 85.0f}}) {
        SCOPED_TRACE(channels);
        m_machine->PopAllStates();
        Open(channels);
        Menu* menu = PushMenu();
        GUIElement* window = Find(*menu, "Window");
        ASSERT_NE(window, nullptr);
        const LayoutAnchor anchor = LastAnchor(window, kAnchorLeft);
        EXPECT_EQ(anchor.unit, kUnitPt);
        EXPECT_EQ(anchor.value, left);
        const LayoutAnchor title = LastAnchor(window->FindElement("Title"), kAnchorLeft);
        EXPECT_EQ(title.unit, kUnitPt);
        EXPECT_EQ(title.value, -114.0f);
    }
}

TEST_F(VolumeMenuTest, OnlyWindowAndThresholdRowsShowTheirAutomaticButton)
{
    Open(1);
    Menu* menu = PushMenu();
    // A copy of one parameter is renamed for each case while its values and limits stay the same,
    // so the buttons can differ only because of the name.
    RenderSchemes::Render::Vec2Parameter range = *Render().FindVec2Parameter("Window");
    const struct {
        const char* name;
        bool window;
        bool threshold;
    } kCases[] = {{"Window", true, false}, {"Threshold", false, true}, {"Range", false, false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        range.name = c.name;
        // The row is built directly and belongs to the test; it is never added to the menu's tree.
        // That makes it possible to check a name such as "Range" without a render that has such a
        // parameter.
        std::unique_ptr<GUIElement> row = menu->CreateDoubleSliderRow(range, 0.4f, "");
        auto* autoWindow = dynamic_cast<Button*>(row->FindElement("AutoWindowButton"));
        auto* autoThreshold = dynamic_cast<Button*>(row->FindElement("AutoThresholdButton"));
        ASSERT_TRUE(autoWindow && autoThreshold);
        EXPECT_EQ(autoWindow->IsVisible(), c.window);
        EXPECT_EQ(autoWindow->IsEnabled(), c.window);
        EXPECT_EQ(autoThreshold->IsVisible(), c.threshold);
        EXPECT_EQ(autoThreshold->IsEnabled(), c.threshold);
        const std::vector<LayoutAnchor>& anchors = row->GetLayoutAnchors();
        // The order of the anchors is part of the check: the top anchor comes first and takes the
        // position passed in, 0.4, and the height comes last at a fixed 0.1.
        ASSERT_EQ(anchors.size(), 4u);
        EXPECT_EQ(anchors[0].type, kAnchorTop);
        EXPECT_FLOAT_EQ(anchors[0].value, 0.4f);
        EXPECT_EQ(anchors[3].type, kAnchorHeight);
        EXPECT_FLOAT_EQ(anchors[3].value, 0.1f);
    }
}

TEST_F(VolumeMenuTest, ThumbStepsMoveTheEffectiveValueByOneDataUnit)
{
    Open(1, ProjectIO::UINT8);
    Menu* menu = PushMenu();
    RenderSchemes::Render::Vec2Parameter window = *Render().FindVec2Parameter("Window");
    // The thumbs are placed well inside the range, at effective 0.5 and 0.75, so that a step
    // neither way runs into a limit. Only the local copy changes; the steps are computed from the
    // parameter passed in, not from the render's own window.
    window.value = glm::vec2(RawFor(window, 0, 0.5f), RawFor(window, 1, 0.75f));
    auto* slider = dynamic_cast<DoubleSlider*>(Find(*menu, "Window"));
    ASSERT_NE(slider, nullptr);
    menu->SetDoubleSliderSteps(slider, window);
    // One step up from the low thumb lands one 255th higher.
    RenderSchemes::Render::Vec2Parameter moved = window;
    // Steps are raw distances on a logarithmic scale, so equal data steps need different raw steps
    // at different thumb positions. Here the low thumb must go from 0.5 to about 0.5039, which is
    // 1/255 more. The decrement below is a positive amount to subtract.
    moved.value.x += slider->GetMinIncrement();
    EXPECT_NEAR(moved.GetValue().x - window.GetValue().x, 1.0f / 255.0f, 1e-5f);
    moved = window;
    moved.value.y -= slider->GetMaxDecrement();
    EXPECT_NEAR(window.GetValue().y - moved.GetValue().y, 1.0f / 255.0f, 1e-5f);
}

// --- Generation ------------------------------------------------------------------------

TEST_F(VolumeMenuTest, OneChannelShowsEveryUsedFloatThenVec2AtRowPitch)
{
    Open(1);
    Menu* menu = PushMenu();
    // The expected titles come from the render's own lists, floats first and then vec2, leaving
    // out parameters whose status is off. The test therefore follows the shipped scheme instead of
    // a fixed list of names.
    std::vector<std::string> expected;
    for (const auto& parameter : *Render().GetFloatVect())
        if (parameter.status)
            expected.push_back(parameter.name);
    for (const auto& parameter : *Render().GetVect2())
        if (parameter.status)
            expected.push_back(parameter.name);
    ASSERT_GE(expected.size(), 3u) << "the shipped render uses several sliders";

    GUIElement* root = Find(*menu, "RootAutoGeneratedSliders");
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->GetChildCount(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i]);
        GUIElement* row = root->GetChild(i);
        EXPECT_EQ(LabelText(row->FindElement("Title")), expected[i]);
        const LayoutAnchor top = LastAnchor(row, kAnchorTop);
        EXPECT_EQ(top.unit, kUnitAbs);
        // Rows start at 0.04 and follow at a pitch of 0.12, so the third row sits at 0.04 + 2 *
        // 0.12 = 0.28.
        EXPECT_NEAR(top.value, 0.04f + 0.12f * static_cast<float>(i), 1e-5f);
    }
    EXPECT_EQ(root->FindElement("ChannelControls"), nullptr);
}

TEST_F(VolumeMenuTest, SeveralChannelsMoveThePerChannelRowsIntoTheChannelBlock)
{
    Open(3);
    Menu* menu = PushMenu();
    GUIElement* root = Find(*menu, "RootAutoGeneratedSliders");
    ASSERT_NE(root, nullptr);
    // Collects the titles of the rows outside the channel block. The block is a child of the same
    // root but has no slider title of its own, so it is left out by name.
    std::vector<std::string> general;
    for (size_t i = 0; i < root->GetChildCount(); ++i)
        if (root->GetChild(i)->GetName() != "ChannelControls")
            general.push_back(LabelText(root->GetChild(i)->FindElement("Title")));
    EXPECT_EQ(general, std::vector<std::string>{"Stride"}) << "the shipped renders have no Opacity";

    GUIElement* rows = root->FindElement("ChannelSliders");
    ASSERT_NE(rows, nullptr);
    std::vector<std::string> titles;
    for (size_t i = 0; i < rows->GetChildCount(); ++i) {
        GUIElement* row = rows->GetChild(i);
        const std::string title = LabelText(row->FindElement("Title"));
        titles.push_back(title);
        SCOPED_TRACE(title);
        // Inside the block the rows start lower, at 0.255, leaving room above them, and keep the
        // same pitch: the fourth one sits at 0.255 + 3 * 0.12 = 0.615.
        EXPECT_NEAR(LastAnchor(row, kAnchorTop).value, 0.255f + 0.12f * static_cast<float>(i), 1e-5f);
        const LayoutAnchor left = LastAnchor(row->FindElement(title), kAnchorLeft);
        EXPECT_EQ(left.unit, kUnitPt);
        // Rows with an automatic button start their slider at 85 pt to make room for it; the
        // others start at 35 pt.
        EXPECT_EQ(left.value, title == "Window" || title == "Threshold" ? 85.0f : 35.0f);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Intensity", "Contrast", "Threshold", "Window"}));
}

TEST_F(VolumeMenuTest, ControlStateFourMakesTheIntensityRowEditTheFourthChannel)
{
    VoxelProject& project = Open(4);
    project.SetChannelControlState(static_cast<VoxelProject::ChannelControlState>(4));
    // The intensity vector has three components, so the fourth channel lives in a float parameter
    // of its own, with two blanks in its name. The row's slider is still called "Intensity", while
    // its value label is registered under the float parameter's name.
    auto* fourth = Render().FindFloatParameter("Intensity  Ch. 4");
    fourth->value = 0.25f;
    Menu* menu = PushMenu();
    EXPECT_EQ(LabelText(menu->GetValueLabel("Intensity  Ch. 4")), ThreeDecimals(fourth->GetValue()));
    auto* slider = dynamic_cast<Slider*>(Find(*menu, "Intensity"));
    ASSERT_NE(slider, nullptr);
    EXPECT_FLOAT_EQ(slider->GetValue(), 0.25f);

    // The wrist slider of channel 4 writes that label while channel 4 is edited.
    Send("wrist_slider_action", "3", 1.5f, 0.0f, true, false, MenuStateMachine::kWristMask);
    EXPECT_FLOAT_EQ(fourth->value, 1.5f);
    EXPECT_EQ(LabelText(menu->GetValueLabel("Intensity  Ch. 4")), ThreeDecimals(fourth->GetValue()));

    // Back to all channels: the rebuild forgets the fourth channel's label,
    // whose row is gone, and the wrist slider finds none to write.
    Send("channel_select", "GlobalButton");
    // The label is forgotten only when the rebuild runs, so the update has to come before the
    // lookup.
    m_machine->Update(0.016f);
    EXPECT_EQ(menu->GetValueLabel("Intensity  Ch. 4"), nullptr);
    Send("wrist_slider_action", "3", 0.5f, 0.0f, true, false, MenuStateMachine::kWristMask);
    EXPECT_FLOAT_EQ(fourth->value, 0.5f);

    // A channel control state the menu does not know leaves the sliders'
    // events without effect.
    Project().SetChannelControlState(static_cast<VoxelProject::ChannelControlState>(7));
    const float stride = Render().FindFloatParameter("Stride")->value;
    // The value sent differs from the current one by a whole unit, so an unchanged stride can only
    // mean that the event was ignored.
    Send("slider_action", "Stride", stride + 1.0f, 0.0f, true);
    EXPECT_EQ(Render().FindFloatParameter("Stride")->value, stride);
}

// --- Channels ---------------------------------------------------------------------------

TEST_F(VolumeMenuTest, ButtonsBeyondTheChannelCountAreGreyDisabledAndUnchecked)
{
    Open(2);
    Menu* menu = PushMenu();
    // The layout holds four channel buttons whatever the project has. With two channels, 3 and 4
    // are the ones beyond the count and must be switched off rather than missing.
    for (int channel = 1; channel <= 4; ++channel) {
        SCOPED_TRACE(channel);
        const std::string name = "Channel" + std::to_string(channel) + "Button";
        auto* button = dynamic_cast<Button*>(Find(*menu, name));
        auto* box = dynamic_cast<CheckBox*>(Find(*menu, "Channel" + std::to_string(channel) + "CheckBox"));
        ASSERT_TRUE(button && box);
        const bool beyond = channel > 2;
        EXPECT_EQ(button->IsEnabled(), !beyond);
        EXPECT_EQ(button->IsVisible(), !beyond) << "only the project's channels have tabs";
        EXPECT_EQ(box->IsChecked(), !beyond);
        if (beyond) {
            EXPECT_EQ(button->GetRenderProxy().GetColor(), ProxyColour("InactiveGray"));
            EXPECT_EQ(Find(*menu, name + "Stripe")->GetRenderProxy().GetColor(), ProxyColour("InactiveGray"));
            EXPECT_EQ(LabelText(button->FindElement("ChannelLabel")), "Ch. " + std::to_string(channel))
                << "the styling pass stops at the channel count";
        }
    }
}

TEST_F(VolumeMenuTest, ChoosingAChannelButtonSelectsItsStateAndHighlightsItAfterTheUpdate)
{
    Open(3);
    Menu* menu = PushMenu();
    Send("channel_select", "Channel2Button");
    // The control state changes within the send, and 2 means the second channel, since 0 is not a
    // channel here. Only the look of the buttons waits for the rebuild in the next update.
    EXPECT_EQ(Project().GetChannelControlState(), 2);
    EXPECT_TRUE(menu->IsRebuildPending());
    m_machine->Update(0.016f);
    for (const char* name : {"GlobalButton", "Channel1Button", "Channel2Button", "Channel3Button"}) {
        SCOPED_TRACE(name);
        GUIElement* button = Find(*menu, name);
        ASSERT_NE(button, nullptr);
        const bool selected = std::string(name) == "Channel2Button";
        // "ActiveLine" works the other way round from its name: it is visible on the buttons that
        // are not chosen and hidden on the chosen one, which gets the bold, coloured label
        // instead.
        EXPECT_EQ(button->FindElement("ActiveLine")->IsVisible(), !selected);
        if (selected) {
            EXPECT_EQ(LabelText(button->FindElement("ChannelLabel")), "<b><c#e89c38ff>Ch. 2</c></b>");
        }
    }
    // An argument that matches no button still asks for the rebuild.
    m_machine->Update(0.016f);
    Send("channel_select", "nothing");
    EXPECT_EQ(Project().GetChannelControlState(), 2);
    EXPECT_TRUE(menu->IsRebuildPending());
}

TEST_F(VolumeMenuTest, ChannelCheckBoxSwitchesTheChannelAndTellsTheWristMenu)
{
    Open(2);
    PushMenu();
    // The wrist menu has to exist before the box is switched, because the test checks that the
    // panel's own box follows.
    m_machine->BuildWristMenu(2, false);
    auto* wristBox = dynamic_cast<CheckBox*>(m_machine->GetWristMenu()->FindElement("Checkbox0"));
    ASSERT_NE(wristBox, nullptr);
    WristRecorder wrist(*m_core->GetEventManager());
    const float before = Render().FindVec3Parameter("Intensity")->value[0];

    Send("checkbox_channel_select", "0", 0.0f, 0.0f, false, false);
    EXPECT_FLOAT_EQ(Render().FindVec3Parameter("Intensity")->value[0], Menu::kChannelOff);
    // Switching the box sends two wrist messages in a fixed order: first the new slider value,
    // then the box state. The second carries GUIActionNoValue, so the panel updates its box
    // without taking a value from it.
    ASSERT_EQ(wrist.sent.size(), 2u);
    EXPECT_EQ(wrist.sent[0].action, "wrist_slider_action");
    EXPECT_EQ(wrist.sent[0].argument, "0");
    EXPECT_EQ(wrist.sent[0].value, -19.0f);
    EXPECT_EQ(wrist.sent[1].action, "ToggleChn");
    EXPECT_EQ(wrist.sent[1].argument, "0");
    EXPECT_FALSE(wrist.sent[1].checked);
    EXPECT_EQ(wrist.sent[1].value, SB::BasicEvents::GUIActionNoValue);
    EXPECT_FALSE(dynamic_cast<CheckBox*>(Find(*m_machine->GetTopState(), "Channel1CheckBox"))->IsChecked());
    EXPECT_FALSE(wristBox->IsChecked()) << "the wrist panel took the box's state only";
    EXPECT_FLOAT_EQ(Render().FindVec3Parameter("Intensity")->value[0], Menu::kChannelOff);

    wrist.sent.clear();
    Send("checkbox_channel_select", "0", 0.0f, 0.0f, false, true);
    // Switching on brings back the intensity from before the switch-off, and the same value goes
    // to the wrist slider so that both show it.
    EXPECT_FLOAT_EQ(Render().FindVec3Parameter("Intensity")->value[0], before);
    ASSERT_EQ(wrist.sent.size(), 2u);
    EXPECT_EQ(wrist.sent[0].value, before);
    EXPECT_TRUE(wrist.sent[1].checked);
    EXPECT_TRUE(dynamic_cast<CheckBox*>(Find(*m_machine->GetTopState(), "Channel1CheckBox"))->IsChecked());
    EXPECT_TRUE(wristBox->IsChecked());
}

TEST_F(VolumeMenuTest, WristCheckBoxClickSwitchesTheChannelOnceAndTheMenuFollows)
{
    Open(2);
    Menu* menu = PushMenu();
    m_machine->BuildWristMenu(2, false);
    const float before = Render().FindVec3Parameter("Intensity")->value[1];
    m_core->Client().ClearCalls();

    // The wrist's own box: the panel switches the channel and tells the menu.
    Send("ToggleChn", "1", 0.0f, 0.0f, false, false, MenuStateMachine::kWristMask);
    EXPECT_FLOAT_EQ(Render().FindVec3Parameter("Intensity")->value[1], Menu::kChannelOff);
    EXPECT_FLOAT_EQ(Render().GetSliderValues()[1], before) << "remembered once, by the panel";
    EXPECT_FALSE(dynamic_cast<CheckBox*>(Find(*menu, "Channel2CheckBox"))->IsChecked());
    EXPECT_TRUE(menu->IsRebuildPending());

    Send("ToggleChn", "1", 0.0f, 0.0f, false, true, MenuStateMachine::kWristMask);
    EXPECT_FLOAT_EQ(Render().FindVec3Parameter("Intensity")->value[1], before);
    EXPECT_TRUE(dynamic_cast<CheckBox*>(Find(*menu, "Channel2CheckBox"))->IsChecked());
}

TEST_F(VolumeMenuTest, ChannelCheckBoxAppliedByTheWristOnlyMirrorsIt)
{
    Open(2);
    Menu* menu = PushMenu();
    WristRecorder wrist(*m_core->GetEventManager());
    // The wrist menu has switched channel 2 off before it tells the menu.
    Render().SaveSliderValue(1);
    Render().ToggleIntensityByChannel(1, false, m_core.get());
    const glm::vec3 before = Render().FindVec3Parameter("Intensity")->value;
    const glm::vec4 remembered = Render().GetSliderValues();

    // The second value, kAppliedByWrist, marks the change as already made. The menu then updates
    // its box but leaves both the intensity and the remembered values as they are; without the
    // mark it would switch the channel itself.
    Send("checkbox_channel_select", "1", -19.0f, Menu::kAppliedByWrist, false, false, MenuStateMachine::kWristMask);
    EXPECT_EQ(Render().FindVec3Parameter("Intensity")->value, before);
    EXPECT_EQ(Render().GetSliderValues(), remembered);
    EXPECT_FALSE(dynamic_cast<CheckBox*>(Find(*menu, "Channel2CheckBox"))->IsChecked());
    // The menu's own echo arrives inside the wrist's send; no "ToggleChn".
    std::vector<std::string> actions;
    for (const GUIAction& action : wrist.sent)
        actions.push_back(action.action);
    EXPECT_EQ(actions, (std::vector<std::string>{"wrist_slider_action", "checkbox_channel_select"}));

    // Channels outside 0 to 3 and text that is no number are logged and
    // ignored.
    for (const char* argument : {"4", "-1", "x"}) {
        wrist.sent.clear();
        LogCapture log;
        Send("checkbox_channel_select", argument, 0.0f, 0.0f, false, false);
        EXPECT_TRUE(wrist.sent.empty()) << argument;
        EXPECT_TRUE(log.Contains("names no channel")) << argument;
    }
}

// --- Slider actions ---------------------------------------------------------------------

TEST_F(VolumeMenuTest, ChannelModeWindowStoresTheOrderedThumbsInTheChannelsComponent)
{
    VoxelProject& project = Open(3);
    project.SetChannelControlState(static_cast<VoxelProject::ChannelControlState>(3));
    PushMenu();
    const glm::vec2 window = Render().FindVec2Parameter("Window")->value;
    const glm::vec4 lowBefore = Render().FindVec4Parameter("RGBA Window Low")->value;
    // The thumbs arrive crossed, -0.2 first and -0.8 second, and are stored by signed order: low
    // -0.8, high -0.2. Control state 3 selects component 2, and the window shared by all channels
    // stays untouched.
    Send("double_slider_action", "Window", 0.8f - 1.0f, 0.2f - 1.0f, true);
    EXPECT_FLOAT_EQ(Render().FindVec4Parameter("RGBA Window Low")->value[2], -0.8f);
    EXPECT_FLOAT_EQ(Render().FindVec4Parameter("RGBA Window High")->value[2], -0.2f);
    EXPECT_EQ(Render().FindVec2Parameter("Window")->value, window);
    // The same crossing with positive values, low 0.2 and high 0.8. Together with the negative
    // pair this rules out ordering by magnitude.
    Send("double_slider_action", "Window", 0.8f, 0.2f, true);
    EXPECT_FLOAT_EQ(Render().FindVec4Parameter("RGBA Window Low")->value[2], 0.2f);
    EXPECT_FLOAT_EQ(Render().FindVec4Parameter("RGBA Window High")->value[2], 0.8f);
    EXPECT_EQ(Render().FindVec4Parameter("RGBA Window Low")->value[0], lowBefore[0]);
}

TEST_F(VolumeMenuTest, GlobalThresholdLabelsRoundToWholeDataUnitsAndCrossedThumbsSwap)
{
    Open(1, ProjectIO::UINT8);
    Menu* menu = PushMenu();
    const RenderSchemes::Render::Vec2Parameter threshold = *Render().FindVec2Parameter("Threshold");
    // Raw values are needed because the action carries slider positions, while the labels show
    // effective values times 255: 0.25 gives 63.75, shown as 64, and 0.5 gives 127.5, shown as
    // 128.
    const float low = RawFor(threshold, 0, 0.25f);
    const float high = RawFor(threshold, 1, 0.5f);
    Send("double_slider_action", "Threshold", low, high, true);
    // 0.5 exactly: 127.5 rounds away from zero. (No float raw value gives
    // 0.25 exactly; 63.75 is far from a rounding edge.)
    EXPECT_NEAR(Render().FindVec2Parameter("Threshold")->GetValue().x, 0.25f, 1e-6f);
    EXPECT_EQ(Render().FindVec2Parameter("Threshold")->GetValue().y, 0.5f);
    EXPECT_EQ(LabelText(menu->GetValueLabel("ThresholdMin")), "64");
    EXPECT_EQ(LabelText(menu->GetValueLabel("ThresholdMax")), "128");

    // Sent in reverse, the pair must be stored exactly as before, so the low component never ends
    // up above the high one.
    Send("double_slider_action", "Threshold", high, low, true);
    EXPECT_EQ(Render().FindVec2Parameter("Threshold")->value, glm::vec2(low, high));
}

TEST_F(VolumeMenuTest, FloatDragPublishesAndRefreshesTheAnalysisOnlyOnRelease)
{
    Open(2);
    Menu* menu = PushMenu();
    m_core->GetTablet()->SetShown(true);
    OctreeDriver& octree = *Project().GetOctree();
    LumivoxTest::StandOnWorldStateKeyFrame(*m_core->GetKeyFrameManager(), m_core->GetWorldState(), 40, 5);
    // Drops the calls made while the project and menu were set up, so the counts of uniform sends
    // below start at zero.
    m_core->Client().ClearCalls();

    // While the slider is held, the parameter and its label follow at once, but nothing is
    // published and no statistics are requested. The project is marked as adjusting until the
    // release.
    Send("slider_action", "Contrast", 2.5f, 0.0f, true);
    EXPECT_FLOAT_EQ(Render().FindFloatParameter("Contrast")->value, 2.5f);
    EXPECT_EQ(LabelText(menu->GetValueLabel("Contrast")), "2.500 ");
    EXPECT_EQ(UniformSends(), 0);
    EXPECT_FALSE(octree.GetStatsRequested());
    EXPECT_TRUE(Project().GetIsAdjustingUniforms());
    // Two channels: the general rows are "Stride" and the channel block.
    GUIElement* stride = Find(*menu, "RootAutoGeneratedSliders")->GetChild(0);
    ASSERT_EQ(LabelText(stride->FindElement("Title")), "Stride");
    EXPECT_FALSE(stride->IsVisible()) << "other rows hide while one is dragged";
    ShowAllViews();
    // View 1 stays hidden for the length of the drag even after ShowAllViews(). The release brings
    // it back without another call.
    EXPECT_FALSE(m_display->IsViewVisible(1));

    // The release repeats the value already set, so publishing depends on the end of the drag and
    // not on the value having changed.
    Send("slider_action", "Contrast", 2.5f, 0.0f, false);
    EXPECT_EQ(UniformSends(), 1);
    // One line of the render's parameters, the drag's value among them.
    const std::string& uniforms =
        m_core->Client().World().Dynamic().GetSlotValue<std::string>(StateSync::DynamicState::ShaderUniforms);
    EXPECT_EQ(uniforms.find('\n'), std::string::npos) << uniforms;
    EXPECT_NE(uniforms.find("Contrast"), std::string::npos) << uniforms;
    EXPECT_NE(uniforms.find("2.5"), std::string::npos) << uniforms;
    EXPECT_TRUE(octree.GetStatsRequested());
    EXPECT_FALSE(Project().GetIsAdjustingUniforms());
    EXPECT_TRUE(stride->IsVisible());
    EXPECT_TRUE(m_display->IsViewVisible(1));
    EXPECT_TRUE(LumivoxTest::KeyFrameHoldsMarker(*m_core->GetKeyFrameManager(), 40)) << "the key frame is stored again";
}

TEST_F(VolumeMenuTest, ReleasingStrideOrOpacityPublishesWithoutAnalysisAndNarrationSilencesIt)
{
    Open(2);
    PushMenu();
    m_core->GetTablet()->SetShown(true);
    m_core->Client().ClearCalls();
    Send("slider_action", "Stride", 2.0f, 0.0f, false);
    EXPECT_EQ(UniformSends(), 1);
    // Contrast above requests the statistics on release; the stride does not, although it is
    // published in the same way.
    EXPECT_FALSE(Project().GetOctree()->GetStatsRequested());
    EXPECT_FLOAT_EQ(Render().FindFloatParameter("Stride")->value, 2.0f);

    // While the narration plays, both the menu's and the wrist's changes still reach the render,
    // as the intensity of 0.5 shows, but neither is published: the count stays at 1.
    m_core->GetNarrationPlayer()->SetState(NarrationPlayer::kPlaying);
    Send("slider_action", "Stride", 1.0f, 0.0f, false);
    Send("wrist_slider_action", "0", 0.5f, 0.0f, true, false, MenuStateMachine::kWristMask);
    EXPECT_EQ(UniformSends(), 1);
    EXPECT_FLOAT_EQ(Render().FindVec3Parameter("Intensity")->value[0], 0.5f);
    m_core->GetNarrationPlayer()->SetState(NarrationPlayer::kIdle);
}

TEST_F(VolumeMenuTest, ChannelIntensityDragToItsMinimumSwitchesTheChannelOff)
{
    VoxelProject& project = Open(2);
    project.SetChannelControlState(static_cast<VoxelProject::ChannelControlState>(2));
    Menu* menu = PushMenu();
    const glm::vec3 minimum = Render().FindVec3Parameter("Intensity")->min;
    // State 2 selects component 1. Reaching the minimum clears the channel's box even though the
    // box was not touched, and the drag back up to 0.5 sets it again.
    Send("slider_action", "Intensity", minimum[1], 0.0f, true);
    EXPECT_FLOAT_EQ(Render().FindVec3Parameter("Intensity")->value[1], minimum[1]);
    EXPECT_FALSE(dynamic_cast<CheckBox*>(Find(*menu, "Channel2CheckBox"))->IsChecked());
    EXPECT_FLOAT_EQ(Render().GetSliderValues()[1], 3.0f) << "the wrist panel heard channel 1 switched off";

    Send("slider_action", "Intensity", 0.5f, 0.0f, true);
    EXPECT_TRUE(dynamic_cast<CheckBox*>(Find(*menu, "Channel2CheckBox"))->IsChecked());

    // A vec4 parameter changes the edited channel's component only and shows
    // the thumb's value.
    const glm::vec4 contrasts = Render().FindVec4Parameter("Contrast")->value;
    // The render has both a float and a vec4 parameter called "Contrast". With a single channel
    // selected the action goes to the vec4, and only component 1 becomes 3 while the other three
    // keep their values.
    Send("slider_action", "Contrast", 3.0f, 0.0f, true);
    EXPECT_EQ(Render().FindVec4Parameter("Contrast")->value, glm::vec4(contrasts[0], 3.0f, contrasts[2], contrasts[3]));
    EXPECT_EQ(LabelText(menu->GetValueLabel("Contrast")), "3.000 ");
}

TEST_F(VolumeMenuTest, AutomaticWindowAndThresholdAskTheStatisticsPass)
{
    Open(1);
    PushMenu();
    // The request is made while the event is being handled: the flag and mode 1 are read straight
    // after the send, with no update in between.
    Send("auto_window", "");
    EXPECT_TRUE(Project().GetOctree()->GetStatsRequested());
    EXPECT_EQ(Project().GetOctree()->GetStatsMode(), 1);
}
