// The voice recorder tool in the right hand of the scripted head set: the
// level meter and the recording light at the pointer tip, the radial menu's
// down button by the recorder's state, the panel's buttons, state and
// actions, the list of voice notes, and a note recorded from the radial
// menu as a user does it.
#include "NarratorToolTestSupport.h"

#include "tools/scenetools/VoiceRecorderToolLogic.h"
#include "tools/scenetools/VoiceRecorderToolMenuHandler.h"

#include "narration/AudioRecorder.h"
#include "narration/AudioScene.h"
#include "render/GeometryRenderer.h"

#include "support/AssertCapture.h"
#include "support/LogCapture.h"

#include <glm/gtc/constants.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace LumivoxTest {
namespace {

using Dir = RadialMenuComponent;

// The whole lines of a text, each without its line break.
std::vector<std::string> LinesOf(const std::string& text)
{
    // Text after the last line break is dropped, since a line counts here once its break is found:
    // "a\nb" gives just "a", and an empty text gives no lines.
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Whether one logged line is exactly `line`.
bool LoggedLine(const LogCapture& log, const std::string& line)
{
    // The comparison is against the whole line, prefix included, so a longer line that merely
    // contains the text does not count.
    const std::vector<std::string> lines = LinesOf(log.Text());
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Fixture that puts the recorder tool in the right hand. The accessors look the components up
// again on each call and hold no pointers; the one thing kept between calls is the panel.
class VoiceRecorderToolTest : public HandToolTest {
protected:
    void SetUp() override
    {
        HandToolTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so it has to be
        // checked here before the tool is taken.
        if (HasFatalFailure())
            return;
        TakeRightTool("VoiceRecorderTool");
        // The accessors return null when a component is missing or, for the menu, of another type.
        // Checking them here lets the tests dereference them freely, because GoogleTest skips the
        // body after a fatal failure in SetUp.
        ASSERT_NE(Logic(), nullptr);
        ASSERT_NE(Menu(), nullptr);
        ASSERT_NE(Radial(), nullptr);
    }
    void TearDown() override
    {
        // Some tests end while a note is still being recorded, so the recorder is stopped while
        // the core is still there to reach it through.
        if (Recorder().GetState() == AudioRecorder::Recording)
            Recorder().StopRecording();
        // Released by hand, because as a member it would otherwise outlive the base TearDown and
        // go only with the fixture object.
        m_panel.reset();
        HandToolTest::TearDown();
    }

    Core& TheCore() { return *m_app.GetCore(); }
    AudioRecorder& Recorder() { return *TheCore().GetAudioRecorder(); }
    GeometryRenderer& Renderer() { return *TheCore().GetGeometryRenderer(); }
    VoiceRecorderToolLogic* Logic() { return RightTool()->GetComponent<VoiceRecorderToolLogic>(); }
    // The component is found by its base type and then cast, so a tool with a different menu
    // handler gives null here.
    VoiceRecorderToolMenuHandler* Menu()
    {
        return dynamic_cast<VoiceRecorderToolMenuHandler*>(RightTool()->GetComponent<ToolMenuHandler>());
    }
    RadialMenuComponent* Radial() { return RightTool()->GetComponent<RadialMenuComponent>(); }
    // The fixture keeps ownership and hands out a plain pointer. A second call replaces the first
    // panel, which leaves earlier pointers into it dangling.
    GUIElement* BuildPanel()
    {
        m_panel = Menu()->CreateMenu();
        return m_panel.get();
    }
    // Searches the panel made by BuildPanel, so that has to be called first.
    template <class T = GUIElement>
    T* Element(const char* name)
    {
        return ToolMenuHandler::Find<T>(m_panel.get(), name);
    }
    // Hands the action straight to the menu handler, as a GUI event with an empty string, zero and
    // false beside its name; no pointer or button press is involved.
    void Act(const std::string& action) { Menu()->EventReceiver_OnEvent(MakeGUIAction(action, "", 0.0f, false)); }
    ScrollWindow* List() { return Element<ScrollWindow>("recordings_scrollwindow"); }

    // Null until a test calls BuildPanel.
    std::unique_ptr<GUIElement> m_panel;
};

// Five bars side by side across the controller, each from an orange base
// along the pointing direction to a violet top, as long as the microphone's
// amplitude weighs (a silent one counts as 1), capped at 0.1; no light while
// idle.
TEST_F(VoiceRecorderToolTest, TheMeterStandsAtTheTipAndGrowsWithTheMicrophone)
{
    // The lengths fit 0.001 plus a weight per bar times the amplitude. For the first bar the
    // weight is 0.000005: amplitude 1 gives 0.001005, 1000 gives 0.006 and 10000 gives 0.051. The
    // second bar weighs 0.00003, so 10000 would give 0.301 and the cap makes it 0.1.
    const struct {
        int amplitude;
        float bars[5];
    } rows[] = {
        {0, {0.001005f, 0.00103f, 0.00105f, 0.00104f, 0.00101f}},
        {1000, {0.006f, 0.031f, 0.051f, 0.041f, 0.011f}},
        {10000, {0.051f, 0.1f, 0.1f, 0.1f, 0.1f}},
    };
    const glm::vec3 tip = Logic()->GetPointerTipInWorldSpace(m_vr->Right());
    const glm::mat4 pose = ControllerWorldMatrix(*m_vr->Right(), TheCore().GetVRWorldTransform());
    const glm::vec3 x(pose[0]);
    // The controller points along its negative z axis, hence the sign on the third column.
    const glm::vec3 forward = -glm::vec3(pose[2]);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.amplitude);
        TheCore().GetAudioScene()->SetCaptureAmplitude(row.amplitude);
        // Clears what earlier updates drew, so that the counts and indices below belong to this
        // one update.
        Renderer().Clear(false);
        Logic()->Update(kFrame);
        const std::vector<GlowVertex>& vertices = Renderer().GetVertices();
        const std::vector<int32_t>& lines = Renderer().GetLineIndices();
        // Two indices for each of the five bars, base first and then top. This is an ASSERT
        // because the loop indexes by it.
        ASSERT_EQ(lines.size(), 10u);
        EXPECT_TRUE(Renderer().GetPointIndices().empty());
        for (int bar = 0; bar < 5; ++bar) {
            const GlowVertex& base = vertices[lines[2 * bar]];
            const GlowVertex& top = vertices[lines[2 * bar + 1]];
            // Bar 2 stands at the tip itself; the others lie at -0.05, -0.025, 0.025 and 0.05
            // along the controller's x axis.
            const glm::vec3 expectedBase = tip + (bar - 2) * 0.025f * x;
            EXPECT_NEAR(glm::distance(glm::vec3(base.x, base.y, base.z), expectedBase), 0.0f, 1e-6f) << bar;
            const glm::vec3 expectedTop = expectedBase + row.bars[bar] * forward;
            // The tolerance is tight enough to tell the bars apart even at silence, where the
            // closest two lengths, 0.001005 and 0.00101, differ by 0.000005.
            EXPECT_NEAR(glm::distance(glm::vec3(top.x, top.y, top.z), expectedTop), 0.0f, 1e-6f) << bar;
            EXPECT_EQ(glm::ivec4(base.r, base.g, base.b, base.a), glm::ivec4(255, 128, 0, 255));
            EXPECT_EQ(glm::ivec4(top.r, top.g, top.b, top.a), glm::ivec4(100, 0, 200, 255));
            EXPECT_FLOAT_EQ(base.size, 0.01f);
        }
    }
}

TEST_F(VoiceRecorderToolTest, TheLightPulsesRedBesideTheTipWhileRecording)
{
    // The red values fit 127 * (1 + sin(phase)) with the fraction cut off. Phase 1 gives 233.87
    // and is expected as 233, so this row tells cutting from rounding.
    const struct {
        float phase;
        int red;
    } colours[] = {{0.0f, 127}, {glm::half_pi<float>(), 254}, {3.0f * glm::half_pi<float>(), 0}, {1.0f, 233}};
    for (const auto& row : colours)
        EXPECT_EQ(VoiceRecorderToolLogic::LightColour(row.phase), glm::ivec4(row.red, 0, 0, 255)) << row.phase;

    Logic()->StartRecording();
    ASSERT_EQ(Recorder().GetState(), AudioRecorder::Recording);
    // Tip and pose are taken once for all the frames, as the loop calls Update directly and does
    // not move the hand.
    const glm::vec3 tip = Logic()->GetPointerTipInWorldSpace(m_vr->Right());
    const glm::mat4 pose = ControllerWorldMatrix(*m_vr->Right(), TheCore().GetVRWorldTransform());
    // The light sits 0.1 to the controller's negative x side and 0.005 forward of the tip, clear
    // of the outermost bar at 0.05.
    const glm::vec3 light = tip - 0.1f * glm::vec3(pose[0]) - 0.005f * glm::vec3(pose[2]);
    for (int frame = 0; frame < 3; ++frame) {
        // Read before the update, which advances the phase by two radians per second.
        const float phase = Logic()->GetPulsePhase();
        Renderer().Clear(false);
        Logic()->Update(kFrame);
        EXPECT_NEAR(Logic()->GetPulsePhase(), phase + 2.0f * kFrame, 1e-6f);
        ASSERT_EQ(Renderer().GetPointIndices().size(), 1u);
        const GlowVertex& point = Renderer().GetVertices()[Renderer().GetPointIndices()[0]];
        EXPECT_NEAR(glm::distance(glm::vec3(point.x, point.y, point.z), light), 0.0f, 1e-6f);
        EXPECT_FLOAT_EQ(point.size, 0.01f);
        // The colour is compared with the phase after the update, so the phase has to advance
        // before the light is drawn.
        EXPECT_EQ(glm::ivec4(point.r, point.g, point.b, point.a),
                  VoiceRecorderToolLogic::LightColour(Logic()->GetPulsePhase()));
    }
}

TEST_F(VoiceRecorderToolTest, TheDownButtonFollowsTheRecordersState)
{
    EXPECT_EQ(Radial()->GetLabel(Dir::kCenter), "Cancel");
    // The order of the rows matters: state 5 expects "Stop" because the row before it set that,
    // and the last row shows that a known state still works afterwards.
    const struct {
        int state;
        const char* label;
        int icon;
        bool logged;
    } rows[] = {
        {0, "Record", VoiceRecorderToolLogic::kCaptureIcon, false},
        {1, "Stop", VoiceRecorderToolLogic::kStopIcon, false},
        // An unknown state leaves the button as it was.
        {5, "Stop", VoiceRecorderToolLogic::kStopIcon, true},
        {0, "Record", VoiceRecorderToolLogic::kCaptureIcon, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.state);
        // A new capture for each row, so that the error logged for state 5 cannot show up in the
        // row after it.
        LogCapture log;
        Logic()->ShowState(row.state);
        EXPECT_EQ(Radial()->GetLabel(Dir::kDown), row.label);
        EXPECT_EQ(Logic()->GetDownIcon(), row.icon);
        EXPECT_EQ(LoggedLine(log, "E: Unhandled state in VoiceRecorderToolLogic::Update()"), row.logged)
            << log.Text();
    }
}

TEST_F(VoiceRecorderToolTest, ThePanelShowsTheStateAndEnablesTheButtonThatApplies)
{
    ASSERT_NE(BuildPanel(), nullptr);
    // Turns a named colour variable into the form the render proxy reports, so that both sides of
    // the comparison have been converted alike.
    const auto colour = [](const char* variable) {
        return ProxyColour(GUILoader::GetInstance().GetColorVariable(variable));
    };
    // The last field says whether the capture button is enabled; the stop button is expected to be
    // the opposite.
    const struct {
        int state;
        const char* text;
        bool record;
    } rows[] = {{0, "<b><c#FFFFFF88>IDLE</c></b>", true}, {1, "<b><c#FFFFFF88>RECORDING</c></b>", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.state);
        Menu()->ShowState(row.state);
        EXPECT_EQ(Element<Label>("state_description")->m_text, row.text);
        const struct {
            const char* button;
            const char* background;
            bool on;
        } buttons[] = {{"recording_capture_button", "capture_background", row.record},
                       {"recording_stop_button", "recording_stop_background", !row.record}};
        for (const auto& button : buttons) {
            SCOPED_TRACE(button.button);
            EXPECT_EQ(Element<Button>(button.button)->IsEnabled(), button.on);
            EXPECT_EQ(Element(button.button)->GetRenderProxy().GetColor(),
                      colour(button.on ? "RedSolid" : "InactiveLightGray"));
            EXPECT_EQ(Element(button.background)->GetRenderProxy().GetColor(),
                      colour(button.on ? "RedButton" : "TransparentGray"));
        }
    }
    LogCapture log;
    // The loop ended in state 1, so the text that has to survive the unknown state is the
    // recording one.
    Menu()->ShowState(5);
    EXPECT_TRUE(LoggedLine(log, "E: Unhandled state in VoiceRecorderToolMenuHandler::Update()")) << log.Text();
    EXPECT_EQ(Element<Label>("state_description")->m_text, "<b><c#FFFFFF88>RECORDING</c></b>");
}

// The panel's actions by the recorder's state: a stop while idle is refused
// with an assertion and changes nothing; a stop while recording ends the
// note, marks both hands' lists and this panel's list, and the right hand's
// panel takes the first flag only.
TEST_F(VoiceRecorderToolTest, ThePanelsActionsAreRefusedOrCarriedOutByState)
{
    ASSERT_NE(BuildPanel(), nullptr);
    // A first update settles the new panel, so that a dirty list seen later comes from the actions
    // below.
    Menu()->Update(kFrame);
    ASSERT_FALSE(Menu()->IsListDirty());
    {
        // The block ends the capture before the valid actions, so it covers the refused stop
        // alone.
        ThreadSafeAssertCapture asserts;
        Act("recording_stop");
        // The report's message, then the condition that failed.
        ASSERT_EQ(asserts.Count(), 1u);
        EXPECT_EQ(LinesOf(asserts.All()).front(), "Cannot stop recording in current state.") << asserts.All();
    }
    EXPECT_EQ(Recorder().GetState(), AudioRecorder::Idle);
    EXPECT_EQ(Recorder().GetAreMenusDirty(), AudioRecorder::MenuFlags(0, 0));
    EXPECT_FALSE(Menu()->IsListDirty());
    EXPECT_TRUE(Recorder().GetRecordings().empty());

    Act("recording_capture");
    ASSERT_EQ(Recorder().GetState(), AudioRecorder::Recording);
    const std::string file = Recorder().GetFileName();
    // A second capture while recording changes nothing: the file name stays and no second note
    // appears. The running note is already counted among the recordings.
    Act("recording_capture");
    EXPECT_EQ(Recorder().GetState(), AudioRecorder::Recording);
    EXPECT_EQ(Recorder().GetFileName(), file);
    EXPECT_EQ(Recorder().GetRecordings().size(), 1u);

    Act("recording_stop");
    EXPECT_EQ(Recorder().GetState(), AudioRecorder::Idle);
    // The stop itself just marks the list; the row appears with the next Update, which also clears
    // the mark.
    EXPECT_TRUE(Menu()->IsListDirty());
    EXPECT_EQ(Recorder().GetAreMenusDirty(), AudioRecorder::MenuFlags(1, 1));
    Menu()->Update(kFrame);
    EXPECT_EQ(Recorder().GetAreMenusDirty(), AudioRecorder::MenuFlags(0, 1));
    EXPECT_FALSE(Menu()->IsListDirty());
    EXPECT_EQ(List()->GetChildCount(), 1u);
}

// The list: none gives an internal length of -30 points; two notes are two
// rows at 0 and 85 points, oldest first, each across the window, 0.15 high,
// with the note's name in text style 1 and no folder icons.
TEST_F(VoiceRecorderToolTest, TheListStacksTheNotesOfThisRun)
{
    ASSERT_NE(BuildPanel(), nullptr);
    Menu()->Update(kFrame);
    ASSERT_NE(List(), nullptr);
    EXPECT_EQ(List()->GetChildCount(), 0u);
    EXPECT_FLOAT_EQ(List()->GetInternalLength(), -30.0f);

    // The recorder is driven directly, past the panel's actions, so the list is rebuilt by hand
    // afterwards.
    for (int note = 0; note < 2; ++note) {
        ASSERT_TRUE(Recorder().StartRecording());
        ASSERT_TRUE(Recorder().StopRecording());
    }
    Menu()->RebuildList();
    std::vector<std::string> names = Recorder().GetRecordings();
    // Sorting by name gives the expected row order, so the check relies on later notes having
    // names that sort later.
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 2u);
    ASSERT_EQ(List()->GetChildCount(), 2u);
    // The length is 85 points per note less 30: 2 * 85 - 30 = 140, and with no notes the -30
    // above.
    EXPECT_FLOAT_EQ(List()->GetInternalLength(), 140.0f);
    EXPECT_FLOAT_EQ(List()->GetSnapInterval(), 75.0f);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        GUIElement* row = List()->GetChild(i);
        auto* label = dynamic_cast<Label*>(row->FindElement("ButtonLabel"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->m_text, names[i]);
        EXPECT_EQ(label->m_style, 1);
        EXPECT_EQ(row->FindElement("ButtonIconOpen"), nullptr);
        EXPECT_EQ(row->FindElement("ButtonIconClosed"), nullptr);
        // Collected as tuples so that one comparison covers type, unit, value, number and order of
        // the anchors.
        std::vector<std::tuple<int, int, float>> anchors;
        for (const LayoutAnchor& anchor : row->GetLayoutAnchors())
            anchors.emplace_back(anchor.type, anchor.unit, anchor.value);
        const std::vector<std::tuple<int, int, float>> expected = {{kAnchorLeft, kUnitAbs, 0.0f},
                                                                   {kAnchorTop, kUnitPt, 85.0f * i},
                                                                   {kAnchorRight, kUnitAbs, 0.0f},
                                                                   {kAnchorHeight, kUnitAbs, 0.15f}};
        EXPECT_EQ(anchors, expected);
    }
}

// Each hand's panel consumes its own menus-dirty flag (right the first,
// left the second) and attaches its list with its own panel's mask.
TEST_F(VoiceRecorderToolTest, EachHandsPanelTakesItsOwnFlagAndMask)
{
    Chain()->SetLeftTool("VoiceRecorderTool");
    // Runs a frame after the left tool is chosen, before it is asked for as the active one.
    Frames(1);
    Tool* left = Chain()->GetActiveTool(m_vr->Left()).get();
    ASSERT_NE(left, nullptr);
    auto* leftMenu = dynamic_cast<VoiceRecorderToolMenuHandler*>(left->GetComponent<ToolMenuHandler>());
    ASSERT_NE(leftMenu, nullptr);
    ASSERT_NE(leftMenu, Menu());
    const std::unique_ptr<GUIElement> leftPanel = leftMenu->CreateMenu();
    ASSERT_NE(BuildPanel(), nullptr);
    const struct {
        VoiceRecorderToolMenuHandler* menu;
        GUIElement* panel;
        AudioRecorder::MenuFlags after;
        uint8_t mask;
    } hands[] = {{Menu(), m_panel.get(), {0, 1}, 8}, {leftMenu, leftPanel.get(), {1, 0}, 16}};
    for (const auto& hand : hands) {
        // Cast to int because a uint8_t would be streamed as a character.
        SCOPED_TRACE(int(hand.mask));
        // The first update settles the panel, so that the second one is what consumes the flag.
        // Both flags are set again for each hand, since the hand before cleared its own.
        hand.menu->Update(kFrame);
        Recorder().SetAreMenusDirty({1, 1});
        hand.menu->Update(kFrame);
        EXPECT_EQ(Recorder().GetAreMenusDirty(), hand.after);
        auto* list = ToolMenuHandler::Find<ScrollWindow>(hand.panel, "recordings_scrollwindow");
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->GetAttachMask(), hand.mask);
    }
}

// As a user records a note: the radial menu's down button starts it, a
// second click stops it, and the panel lists it.
TEST_F(VoiceRecorderToolTest, ANoteIsRecordedFromTheRadialMenuAndListed)
{
    ASSERT_NE(BuildPanel(), nullptr);
    // From here on the tool and the panel are updated by the frames, with no direct call to
    // Update.
    Frames(1);
    ASSERT_EQ(Radial()->GetLabel(Dir::kDown), "Record");
    RadialClick(0.0f, -0.9f);
    // The recorder is checked straight after the click; the label and the panel are checked after
    // further frames, as they follow its state in their updates.
    ASSERT_EQ(Recorder().GetState(), AudioRecorder::Recording);
    Frames(3);
    EXPECT_EQ(Radial()->GetLabel(Dir::kDown), "Stop");
    EXPECT_EQ(Element<Label>("state_description")->m_text, "<b><c#FFFFFF88>RECORDING</c></b>");
    RadialClick(0.0f, -0.9f);
    EXPECT_EQ(Recorder().GetState(), AudioRecorder::Idle);
    Frames(1);
    ASSERT_EQ(List()->GetChildCount(), 1u);
    auto* label = dynamic_cast<Label*>(List()->GetChild(0)->FindElement("ButtonLabel"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->m_text, Recorder().GetRecordings().at(0));
    EXPECT_EQ(Radial()->GetLabel(Dir::kDown), "Record");
}

} // namespace
} // namespace LumivoxTest
