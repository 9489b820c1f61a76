// The key-frame tool's menu over small tracks: the timeline's markers and
// rotation bands, the controls of the key frame under the cursor, each
// hand's dirty flag, the actions against the key-frame manager, delete-all
// held frame by frame and the start of a video capture.
#include "KeyFrameToolTestSupport.h"

#include "app/vrscene/RoomManager.h"
#include "support/RecordingProgressHost.h"
#include "foundation/ConfigManager.h"
#include "gui/CheckBox.h"
#include "gui/GUILayout.h"
#include "gui/GUILoader.h"
#include "gui/Label.h"
#include "gui/Slider.h"
#include "gui/Timeline.h"
#include "narration/CaptureManager.h"
#include "narration/KeyFrameCaptureReceiver.h"

#include <algorithm>
#include <string>
#include <vector>

namespace LumivoxTest {
namespace {

// The anchor of that type, or a none anchor.
LayoutAnchor AnchorOf(const GUIElement& element, int type)
{
    // The first anchor of the type wins, so an element that carried two of one type would be
    // judged by the earlier one.
    for (const LayoutAnchor& anchor : element.GetLayoutAnchors())
        if (anchor.type == type)
            return anchor;
    return LayoutAnchor();
}

// All three checks are EXPECTs, so one run reports every mismatch. The type check is what tells a
// missing anchor from one with a wrong value, since AnchorOf then hands back a default anchor.
void ExpectAnchor(const GUIElement& element, int type, int unit, float value, const std::string& what)
{
    const LayoutAnchor anchor = AnchorOf(element, type);
    EXPECT_EQ(anchor.type, type) << what;
    EXPECT_EQ(anchor.unit, unit) << what;
    EXPECT_NEAR(anchor.value, value, 1e-3f) << what;
}

// The colour a proxy shows for a colour variable made opaque.
glm::vec4 ShownColour(const char* variable)
{
    // The tests compare colours exactly. Passing the expected colour through a proxy of its own
    // puts it through the same SetColor and GetColor as the element's, so whatever the proxy does
    // to a colour happens on both sides.
    glm::vec4 colour = GUILoader::GetInstance().GetColorVariable(variable);
    colour.a = 1.0f;
    SB::RenderProxy proxy;
    proxy.SetColor(colour);
    return proxy.GetColor();
}

// Names of the markers and bands in child order. Only direct children are visited: a marker's
// label also has "keyframe_event" in its name, but it sits inside the marker and must not be
// counted.
std::vector<std::string> MarkerNames(GUIElement& timeline)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < timeline.GetChildCount(); ++i) {
        const std::string& name = timeline.GetChild(i)->GetName();
        if (name.find("keyframe_event") != std::string::npos || name.find("keyframe_rotation") != std::string::npos)
            names.push_back(name);
    }
    return names;
}

// Adds time, trigger and delete-all helpers to the tool's fixture. ProgressWidth and Element read
// m_panel, so a test has to call BuildPanel before it uses them.
class KeyFrameMenuTest : public KeyFrameToolTest {
protected:
    // Key frames at 0, 2000 (hold 1000) and 5000, the last spinning about +x.
    void ThreeKeyFrames()
    {
        CaptureAt(0);
        CaptureAt(2000, 1000);
        CaptureAt(5000);
        // The spin goes into the key frame under the cursor, and the capture just above left the
        // time at 5000. Capturing in another order would put the spin elsewhere.
        Act("360", "x_pos", 0.0f, true);
        ASSERT_TRUE(Track().HasSpin(5000));
    }
    // Refreshes directly instead of running a frame, so the panel's elements can be checked
    // straight after the call.
    void TimeTo(int time)
    {
        Manager().SetTime(time, false);
        Menu()->RefreshTimeline();
    }
    // Writes the controller's button state without sending a button event, so the tool's logic
    // gets no press from it and captures no key frame. The menu's Update reads this state to see
    // whether a hold goes on.
    void SetTrigger(bool pressed)
    {
        m_vr->Right()->buttons[kTrigger] = pressed ? VRController::kPressed | VRController::kTouched : 0;
    }
    // Delete-all pressed with cursor `cursor` and held `frames` updates of
    // 0.1 s.
    void HoldDeleteAll(int frames, int cursor = 0)
    {
        // The press event starts the hold and the trigger state keeps it alive, so both must be in
        // place before the first Update. The trigger stays pressed when the helper returns. It is
        // the right hand's trigger whichever cursor is passed.
        Menu()->EventReceiver_OnEvent(GUIPressEvent{"delete_all_keyframes", "", cursor});
        SetTrigger(true);
        for (int i = 0; i < frames; ++i)
            Menu()->Update(0.1f);
    }
    float ProgressWidth()
    {
        return AnchorOf(*m_panel->FindElement("delete_all_keyframes_progress"), kAnchorWidth).value;
    }
    // Counts exact matches of the pair, so a pulse of the same strength whose second value is not
    // 0 is left out.
    int Pulses(float strength)
    {
        const auto& pulses = m_vr->Right()->pulses;
        return static_cast<int>(std::count(pulses.begin(), pulses.end(), std::make_pair(strength, 0)));
    }
};

TEST_F(KeyFrameMenuTest, TimelineShowsNumberedMarkersAndSpinBands)
{
    ThreeKeyFrames();
    ASSERT_NE(BuildPanel(), nullptr);
    ASSERT_TRUE(Menu()->IsMenuBuilt());
    Timeline& timeline = *Element<Timeline>("keyframe_timeline");
    // Positions and widths on the timeline are percentages of the whole duration, so the expected
    // values are derived from the manager's total rather than written as fixed numbers.
    const float total = static_cast<float>(Manager().GetTotalTime());
    EXPECT_EQ(timeline.GetDurationMs(), Manager().GetTotalTime());
    // The order is checked too: the band comes before the markers. Its name carries its start,
    // which is where the second key frame's hold ends: 2000 + 1000 = 3000.
    EXPECT_EQ(MarkerNames(timeline), (std::vector<std::string>{"keyframe_rotation_3000", "keyframe_event_0",
                                                               "keyframe_event_2000", "keyframe_event_5000"}));

    const struct {
        const char* name;
        const char* label;
        const char* colour;
        int start;
        int hold;
    } rows[] = {{"keyframe_event_0", " 1 ", "AccentSolid", 0, 0},
                {"keyframe_event_2000", " 2 ", "AccentBrightSolid", 2000, 1000},
                {"keyframe_event_5000", " 3 ", "AccentSolid", 5000, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        GUIElement* marker = timeline.FindElement(row.name);
        ASSERT_NE(marker, nullptr);
        EXPECT_EQ(marker->GetRenderProxy().GetColor(), ShownColour(row.colour));
        ExpectAnchor(*marker, kAnchorLeft, kUnitRel, row.start * 100.0f / total, "left");
        // A key frame without a hold would have a width of zero percent, so it gets a fixed 5
        // points instead and stays visible.
        if (row.hold > 0)
            ExpectAnchor(*marker, kAnchorWidth, kUnitRel, row.hold * 100.0f / total, "width");
        else
            ExpectAnchor(*marker, kAnchorWidth, kUnitPt, 5.0f, "width");
        ExpectAnchor(*marker, kAnchorHeight, kUnitPt, 40.0f, "height");
        ExpectAnchor(*marker, kAnchorTop, kUnitPt, -15.0f, "top");
        auto* label = dynamic_cast<Label*>(marker->FindElement(std::string(row.name) + "_label"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->m_text, row.label);
        EXPECT_EQ(label->m_style, 3);
    }
    // The band covers the transition into the spinning key frame, from 3000 to 5000, hence a width
    // of 2000 ms.
    GUIElement& band = *timeline.FindElement("keyframe_rotation_3000");
    ExpectAnchor(band, kAnchorLeft, kUnitRel, 3000 * 100.0f / total, "band left");
    ExpectAnchor(band, kAnchorWidth, kUnitRel, 2000 * 100.0f / total, "band width");
    EXPECT_EQ(band.GetRenderProxy().GetColor(), ShownColour("ContrastAccent"));

    // A second rebuild replaces the markers rather than adding to them.
    Manager().SetAreMenusDirty(true, true);
    Menu()->RefreshTimeline();
    EXPECT_EQ(MarkerNames(timeline).size(), 4u);
    // A hold changed behind the menu's back shows once the time moves.
    ASSERT_TRUE(Track().MoveKeyFrame(2000, 2000, 1500));
    TimeTo(100);
    // The total is read afresh, because the percentage has to match the duration at the time of
    // this rebuild.
    ExpectAnchor(*timeline.FindElement("keyframe_event_2000"), kAnchorWidth, kUnitRel,
                 1500 * 100.0f / static_cast<float>(Manager().GetTotalTime()), "changed hold");
}

TEST_F(KeyFrameMenuTest, KeyFrameControlsFollowTheCursor)
{
    ThreeKeyFrames();
    BuildPanel();
    GUIElement& options = *m_panel->FindElement("key_event_options");
    GUIElement& axes = *m_panel->FindElement("360_buttons_root");

    TimeTo(0);
    EXPECT_TRUE(options.IsVisible());
    EXPECT_FALSE(axes.IsVisible()) << "no transition into the first key frame";
    EXPECT_FALSE(Manager().GetShowRotationHandle());

    // The hold of the second key frame ended at 3000 and the next key frame is at 5000, so 3500
    // belongs to neither.
    TimeTo(3500);
    EXPECT_FALSE(options.IsVisible()) << "between key frames";
    EXPECT_FALSE(axes.IsVisible());

    // A key frame owns its whole hold: 2500 lies between 2000 and 3000, so the controls are those
    // of the key frame at 2000. Its hold of 1000 ms shows as 1.0 on the slider, which works in
    // seconds.
    TimeTo(2500);
    EXPECT_TRUE(axes.IsVisible());
    EXPECT_TRUE(Manager().GetShowRotationHandle());
    EXPECT_FLOAT_EQ(Element<Slider>("keyframe_hold_slider")->GetValue(), 1.0f);
    EXPECT_EQ(Element<Label>("keyframe_hold_slider_value")->m_text, "1.0");
    EXPECT_EQ(Element<Label>("keyframe_timeline_cursor_label")->m_text, "<b>2.5</b>");

    TimeTo(5000);
    for (const char* box : {"x_pos", "x_neg", "y_pos", "y_neg", "z_pos", "z_neg", "custom"}) {
        SCOPED_TRACE(box);
        auto* check = Element<CheckBox>(box);
        ASSERT_NE(check, nullptr);
        // The last key frame spins about +x, so exactly one box may be checked and the other six
        // must show the unselected colour.
        const bool selected = std::string(box) == "x_pos";
        EXPECT_EQ(check->IsChecked(), selected);
        EXPECT_EQ(check->GetRenderProxy().GetColor(), ShownColour(selected ? "AccentDarker" : "AccentDark"));
    }
}

// A zero direction names no box at all, while a unit vector off the axes, such as (0.6, 0.8, 0),
// falls to "custom".
TEST(KeyFrameMenuAxisTest, SpinDirectionNamesItsBox)
{
    const struct {
        glm::vec3 direction;
        const char* box;
    } rows[] = {{{1, 0, 0}, "x_pos"}, {{-1, 0, 0}, "x_neg"}, {{0, 1, 0}, "y_pos"}, {{0, -1, 0}, "y_neg"},
                {{0, 0, 1}, "z_pos"}, {{0, 0, -1}, "z_neg"}, {{0, 0, 0}, ""},        {{0.6f, 0.8f, 0}, "custom"}};
    for (const auto& row : rows)
        EXPECT_EQ(KeyFrameToolMenuHandler::AxisBoxName(row.direction), row.box) << row.box;
}

TEST_F(KeyFrameMenuTest, EachHandClearsOnlyItsOwnDirtyFlag)
{
    CaptureAt(0);
    BuildPanel();
    // The flags are set after the panel is built, so that only the refresh can clear one. The
    // right hand's menu takes the first flag; the second has to survive for the other hand's menu.
    Manager().SetAreMenusDirty(true, true);
    Menu()->RefreshTimeline();
    EXPECT_EQ(Manager().GetAreMenusDirty(), std::make_pair(false, true));
}

TEST_F(KeyFrameMenuTest, HoldSliderSetsWholeTenthsOrSpringsBack)
{
    BuildPanel();
    // The slider's seconds become milliseconds cut down to whole hundreds: 1.27 s gives 1200 and
    // 0.05 s gives 0. In the last row 1200 would run past the key frame at 1000, so the hold is
    // refused and stays 0.
    const struct {
        const char* name;
        int next;
        float value;
        int expectedHold;
    } rows[] = {
        {"1.27 s before a far key frame", 5000, 1.27f, 1200},
        {"0.05 s rounds down to none", 5000, 0.05f, 0},
        {"reaching the next key frame", 1000, 1.27f, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Starting from an empty track keeps the 1200 of the first row from passing for the result
        // of a later one.
        Track().DeleteAllKeyFrames();
        CaptureAt(0);
        CaptureAt(row.next);
        // The capture just above left the time at row.next, and the slider acts on the key frame
        // under the cursor, so the time has to go back to 0.
        TimeTo(0);
        Act("keyframe_hold", "", row.value);
        EXPECT_EQ(Times().at(0), row.expectedHold);
        // The slider is put right by the refresh, which is how a refused value springs back to the
        // stored one.
        Menu()->RefreshTimeline();
        EXPECT_FLOAT_EQ(Element<Slider>("keyframe_hold_slider")->GetValue(), row.expectedHold * 0.001f)
            << "the slider shows the stored hold";
    }
    // No key frame under the cursor: nothing moves, nothing is marked.
    TimeTo(500);
    // Building and capturing may have left flags set; clearing them makes a mark by the refused
    // action visible.
    Manager().SetAreMenusDirty(false, false);
    Act("keyframe_hold", "", 2.0f);
    EXPECT_EQ(Times(), (std::map<int, int>{{0, 0}, {1000, 0}}));
    EXPECT_EQ(Manager().GetAreMenusDirty(), std::make_pair(false, false));
    EXPECT_EQ(Manager().GetTime(), 500);
}

TEST_F(KeyFrameMenuTest, PlayAndVideoNeedKeyFrames)
{
    BuildPanel();
    // A click checks the box before the action arrives. The test does the same by hand, so that
    // the handler has something to undo when the track is empty.
    for (const char* box : {"keyframe_pause_play_button", "keyframe_capture_button"})
        Element<CheckBox>(box)->SetChecked(true);
    Act("keyframe_pause_play", "", 0.0f, true);
    Act("keyframe_capture", "", 0.0f, true);
    EXPECT_FALSE(Element<CheckBox>("keyframe_pause_play_button")->IsChecked());
    EXPECT_FALSE(Element<CheckBox>("keyframe_capture_button")->IsChecked());
    EXPECT_FALSE(Manager().GetPlayKeyFrameSequence());
    EXPECT_FALSE(Manager().GetShouldStartCapture());
    EXPECT_EQ(TheCore().GetCaptureManager()->GetCaptureReceiver(), nullptr);

    CaptureAt(0);
    CaptureAt(1000);
    Logic()->SetMoveKeyFrame(true);
    Act("keyframe_pause_play", "", 0.0f, true);
    EXPECT_TRUE(Manager().GetPlayKeyFrameSequence());
    EXPECT_FALSE(Logic()->GetMoveKeyFrame()) << "playing ends the move mode";
    Act("keyframe_pause_play", "", 0.0f, false);
    EXPECT_FALSE(Manager().GetPlayKeyFrameSequence());
}

TEST_F(KeyFrameMenuTest, MoveJumpAndDeleteGoThroughTheManager)
{
    CaptureAt(0);
    CaptureAt(2000);
    CaptureAt(4000);
    BuildPanel();
    Act("move_keyframe", "", 0.0f, true);
    EXPECT_TRUE(Logic()->GetMoveKeyFrame());
    // The action changes the logic's mode only; the check box follows at the refresh.
    Menu()->RefreshTimeline();
    EXPECT_TRUE(Element<CheckBox>("move_keyframe_checkbox")->IsChecked());
    Act("move_keyframe", "", 0.0f, false);
    EXPECT_FALSE(Logic()->GetMoveKeyFrame());

    TimeTo(0);
    Act("jump_next");
    EXPECT_EQ(Manager().GetTime(), 2000);
    Act("jump_next");
    EXPECT_EQ(Manager().GetTime(), 4000);
    Act("jump_previous");
    EXPECT_EQ(Manager().GetTime(), 2000);
    Act("delete_keyframe");
    EXPECT_EQ(Times(), (std::map<int, int>{{0, 0}, {4000, 0}}));
    // No refresh is called after the delete, so the action itself has to bring the timeline up to
    // date.
    EXPECT_EQ(Element<Timeline>("keyframe_timeline")->FindElement("keyframe_event_2000"), nullptr);
    Act("no_such_action", "", 1.0f, true);
    EXPECT_EQ(Times().size(), 2u);
}

TEST_F(KeyFrameMenuTest, AxisBoxesSetTheSpinIntoTheKeyFrame)
{
    CaptureAt(0);
    CaptureAt(2000);
    Manager().SetTime(2000, false);
    BuildPanel();
    MultiplayerClient& client = *TheCore().GetMultiplayerClient();
    // Read before the rows run, as the axis expected when the argument is empty.
    const glm::vec3 handle = Manager().GetRotationDirection();
    const struct {
        const char* name;
        const char* argument;
        bool checked;
        int count;
        glm::vec3 direction;
        bool spins;
    } rows[] = {
        {"x_pos", "x_pos", true, 1, {1, 0, 0}, true},
        {"y_neg", "y_neg", true, 1, {0, -1, 0}, true},
        {"z_pos", "z_pos", true, 1, {0, 0, 1}, true},
        {"custom: the handle's axis", "", true, 1, handle, true},
        {"unknown axis keeps the direction", "w_pos", true, 1, {0.6f, 0.8f, 0}, true},
        {"one character changes nothing", "x", true, 0, {0.6f, 0.8f, 0}, false},
        {"unchecked", "z_pos", false, 0, {0, 0, 0}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from no spin and a direction matching no axis, and the key frame is then
        // written anew with that state. The order matters: a key frame stored before the two
        // updates could keep the previous row's spin.
        client.UpdateRotationCount(0);
        client.UpdateRotationDirection(glm::vec3(0.6f, 0.8f, 0.0f));
        Track().AddKeyFrame(2000, 0, false);
        Act("360", row.argument, 0.0f, row.checked);
        EXPECT_EQ(RotationCount(), row.count);
        EXPECT_EQ(RotationDirection(), row.direction);
        EXPECT_EQ(Track().HasSpin(2000), row.spins);
        EXPECT_EQ(Times(), (std::map<int, int>{{0, 0}, {2000, 0}}));
    }
}

TEST_F(KeyFrameMenuTest, DeleteAllNeedsTwoSecondsOfHolding)
{
    CaptureAt(0);
    CaptureAt(1000);
    BuildPanel();
    // The captures above may have pulsed the controller, and the pulse count at the end must be
    // the deletion's alone.
    m_vr->Right()->pulses.clear();

    // Released after 1.9 s: nothing happens, the bar empties.
    HoldDeleteAll(19);
    EXPECT_TRUE(Menu()->IsDeleteAllHolding());
    // The bar is a percentage of the two seconds: 19 updates of 0.1 s are 1.9 s, or 95.
    EXPECT_NEAR(ProgressWidth(), 95.0f, 0.1f);
    Act("delete_all_keyframes", "", 0.0f, false, 1);
    EXPECT_TRUE(Menu()->IsDeleteAllHolding()) << "another cursor's release";
    Act("delete_all_keyframes", "", 0.0f, false, 0);
    EXPECT_FALSE(Menu()->IsDeleteAllHolding());
    EXPECT_EQ(ProgressWidth(), 0.0f);
    // Had the release not ended the hold, 1.9 + 0.5 s would pass the limit and delete here.
    Menu()->Update(0.5f);
    EXPECT_EQ(Times().size(), 2u);

    // Letting the trigger go cancels too.
    HoldDeleteAll(10);
    SetTrigger(false);
    Menu()->Update(0.1f);
    EXPECT_FALSE(Menu()->IsDeleteAllHolding());
    // The new hold has to start from zero: with the cancelled 1.0 s carried over, these 1.5 s
    // would reach 2.5 and delete.
    HoldDeleteAll(15);
    EXPECT_EQ(Times().size(), 2u);

    // Held past 2 s: every key frame goes, once, with one pulse.
    HoldDeleteAll(6);
    EXPECT_TRUE(Times().empty());
    EXPECT_FALSE(Menu()->IsDeleteAllHolding());
    EXPECT_EQ(Pulses(1.0f), 1);
    CaptureAt(3000);
    // The trigger is still down and three seconds pass, but without a new press event no hold may
    // begin.
    for (int i = 0; i < 30; ++i)
        Menu()->Update(0.1f);
    EXPECT_EQ(Times().size(), 1u) << "one hold deletes once";
    EXPECT_EQ(Element<Timeline>("keyframe_timeline")->FindElement("keyframe_event_0"), nullptr);
}

TEST_F(KeyFrameMenuTest, DeleteAllWithoutItsHandOrProjectDoesNothing)
{
    CaptureAt(0);
    BuildPanel();
    // The secondary hand (cursor 1) is gone: the hold ends at once.
    m_vr->SetHands(false, true);
    Frames(1);
    HoldDeleteAll(1, 1);
    EXPECT_FALSE(Menu()->IsDeleteAllHolding());
    // Thirty updates are 3 s, enough to delete if a missing hand did not end the hold.
    HoldDeleteAll(30, 1);
    EXPECT_EQ(Times().size(), 1u);

    TheCore().CloseProjects();
    Frames(1);
    Menu()->EventReceiver_OnEvent(GUIPressEvent{"delete_all_keyframes", "", 0});
    EXPECT_FALSE(Menu()->IsDeleteAllHolding()) << "no project, no hold";
}

TEST(KeyFrameMenuVideoTest, CaptureSizeFollowsResolutionAndMode)
{
    // The resolution is the height. Normal and 360 use a 16:9 width, so 720 gives 1280 and 1440
    // gives 2560, while both stereo modes are square.
    const struct {
        int resolution;
        const char* mode;
        glm::ivec2 size;
    } rows[] = {{1080, "Normal", {1920, 1080}},
                {720, "Normal", {1280, 720}},
                {1080, "Stereo for PC", {1080, 1080}},
                {1080, "Stereo for Phone", {1080, 1080}},
                {1440, "360", {2560, 1440}}};
    for (const auto& row : rows)
        EXPECT_EQ(KeyFrameToolMenuHandler::CaptureSize(row.resolution, row.mode), row.size) << row.mode;
}

TEST(KeyFrameMenuVideoTest, ProjectNameCannotLeaveTheVideosFolder)
{
    EXPECT_EQ(KeyFrameToolMenuHandler::VideoName("brain 2", "_2026"), "brain 2_2026");
    // Each slash, backslash and colon becomes an underscore, while dots inside a longer name stay.
    // A name that is only ".." is dropped, leaving the suffix alone.
    EXPECT_EQ(KeyFrameToolMenuHandler::VideoName("../a/b\\c:d", "_1"), ".._a_b_c_d_1");
    EXPECT_EQ(KeyFrameToolMenuHandler::VideoName("..", "_1"), "_1");
    EXPECT_EQ(KeyFrameToolMenuHandler::VideoName("", "_1"), "_1");
}

TEST_F(KeyFrameMenuTest, VideoCaptureRecordsTheSequenceInTheVideosFolder)
{
    ConfigManager::SetIntVariable("videoCaptureResolution", 1080);
    ConfigManager::SetStringVariable("videoCaptureMode", "Normal");
    CaptureAt(0);
    CaptureAt(1000);
    // A time in mid-sequence with playback running shows that the start of a capture both rewinds
    // to 0 and stops playing.
    Manager().SetTime(700, false);
    Manager().SetPlayKeyFrameSequence(true);
    BuildPanel();
    RecordingProgressHost progress(*TheCore().GetRoom());
    Act("keyframe_capture", "", 0.0f, true);
    EXPECT_EQ(Manager().GetTime(), 0);
    EXPECT_FALSE(Manager().GetPlayKeyFrameSequence());
    EXPECT_TRUE(Manager().GetShouldStartCapture());
    auto receiver =
        std::dynamic_pointer_cast<KeyFrameCaptureReceiver>(TheCore().GetCaptureManager()->GetCaptureReceiver());
    ASSERT_NE(receiver, nullptr);
    EXPECT_EQ(receiver->GetSize(), glm::ivec2(1920, 1080));
    EXPECT_TRUE(receiver->IsRecording());
    const std::string videos = SB::PathToUtf8(SB::FileSystem::GetAbsolutePath("", SB::Location::UserVideos));
    // Searching back from position 0 makes this a prefix test: the folder followed by the
    // project's name, with the suffix after it left open.
    EXPECT_EQ(receiver->GetFileName().rfind(videos + "keyframes", 0), 0u) << receiver->GetFileName();
    EXPECT_EQ(TheCore().GetRoom()->GetProgressTitle(), "Recording Keyframe Video");

    Act("keyframe_capture", "", 0.0f, false);
    // The test's own pointer still keeps the receiver alive, so this checks that the capture
    // manager has let go of it.
    EXPECT_EQ(TheCore().GetCaptureManager()->GetCaptureReceiver(), nullptr);
    EXPECT_FALSE(Manager().GetIsCapturing());
}

} // namespace
} // namespace LumivoxTest
