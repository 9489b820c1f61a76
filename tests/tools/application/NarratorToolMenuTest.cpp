// The narrator tool's panel in the application: the controls by the
// narration player's state and the selection, the hold that deletes the
// selected recording (driven frame by frame with the scripted controller),
// the volume, and the actions that refuse what the state does not allow.
#include "NarratorToolTestSupport.h"

#include "foundation/ConfigManager.h"
#include "foundation/EventManager.h"
#include "multiplayer/MultiplayerClient.h"
#include "narration/AudioScene.h"
#include "narration/CaptureManager.h"
#include "narration/KeyFrameManager.h"
#include "tools/components/DefaultToolDevices.h"

#include "support/AssertCapture.h"
#include "support/LogCapture.h"

namespace LumivoxTest {
namespace {

// Every GUI action sent with one mask.
class ActionNameSpy : public SB::EventReceiver<SB::BasicEvents::GUIAction> {
public:
    // Just the name is kept, in the order of arrival, so a whole list can be compared at once.
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override { actions.push_back(action.action); }
    std::vector<std::string> actions;
};

// A capture receiver that keeps the end time it is given.
class EndRecordingReceiver : public ICaptureReceiver {
public:
    void Update(float) override {}
    void PushFrame(Raster) override {}
    // It asks for no frames and is never done, so the end time is the one thing a test has to look
    // at.
    bool IsFrameNeeded() override { return false; }
    bool IsDone() override { return false; }
    bool IsOffscreen() override { return true; }
    glm::ivec2 GetSize() const override { return glm::ivec2(16); }
    bool IsAlphaNeeded() override { return false; }
    float GetNextFrameTime() override { return -1.0f; }
    void SetEndTime(int seconds) override { endTime = seconds; }
    // -1 stands for "never told", as 0 is the very value that a stopped playback is expected to
    // pass.
    int endTime = -1;
};

// The named colour goes through a render proxy as the elements' colours do, so that the two sides
// of a comparison are in the same form and can be tested for equality.
glm::vec4 Colour(const char* variable)
{
    return ProxyColour(GUILoader::GetInstance().GetColorVariable(variable));
}

std::string VolumeText(float volume)
{
    // One decimal and an "x", the form the panel's volume label has.
    char text[32];
    std::snprintf(text, sizeof(text), "%.1fx", volume);
    return text;
}

// Each test starts with a panel already built by the tool's own handler. Actions go straight to
// that handler, and the controls are read back from the panel afterwards.
class NarratorToolMenuTest : public NarratorToolTest {
protected:
    void SetUp() override
    {
        NarratorToolTest::SetUp();
        // A failed assertion in the base leaves just the base's SetUp, so it has to be asked for
        // here before the tool is used.
        if (HasFatalFailure())
            return;
        ASSERT_NE(BuildPanel(), nullptr);
    }
    bool Enabled(const char* name)
    {
        // A check box reports its enabling by another method than a button, so it is looked for
        // first. A name that is neither counts as disabled.
        if (auto* box = Element<CheckBox>(name))
            return box->IsInputEnabled();
        auto* button = Element<Button>(name);
        return button && button->IsEnabled();
    }
    glm::vec4 ColourOf(const char* name) { return Element(name)->GetRenderProxy().GetColor(); }
    float ProgressWidth()
    {
        // The bar's fill is the value of its width anchor. Without such an anchor the result is
        // -1, which cannot be mistaken for the 0 of an empty bar.
        for (const LayoutAnchor& anchor : Element("delete_current_recording_progress")->GetLayoutAnchors())
            if (anchor.type == kAnchorWidth)
                return anchor.value;
        return -1.0f;
    }
    void Trigger(bool down, bool right = true)
    {
        auto& controller = right ? *m_vr->Right() : *m_vr->Left();
        // This changes just what the scripted controller reports; the handler notices at its next
        // update.
        controller.buttons[kTrigger] = down ? VRController::kPressed : 0;
    }
    // Frames of the handler alone, `seconds` each.
    void HandlerFrames(int count, float seconds)
    {
        // As nothing else is updated, the time held is exactly the count times the seconds: 75
        // frames of 0.02 s make 1.5 s.
        for (int i = 0; i < count; ++i)
            Menu()->Update(seconds);
    }
};

TEST_F(NarratorToolMenuTest, ControlsFollowThePlayersStateAndSelection)
{
    // The playAll column also stands for the audio recording and the restore button, which follow
    // the same rule. A selected presentation can be played but neither deleted nor played with all
    // others. Capture is on in the idle rows outside a session, and trim in the paused row that is
    // not presenting.
    const struct {
        const char* name;
        int state;
        bool selection;
        bool presentation;
        int clientState; // 0 idle, 2 connected, 4 paused
        bool presenting;
        bool stop, play, playing, playAll, recordVideo, capture, deleteOn, trim;
        const char* text;
    } rows[] = {
        {"idle, nothing selected", 0, false, false, 0, false, false, false, false, false, false, true, false, false,
         "IDLE"},
        {"idle, a recording", 0, true, false, 0, false, false, true, false, true, true, true, true, false, "IDLE"},
        {"idle, a presentation", 0, true, true, 0, false, false, true, false, false, true, true, false, false, "IDLE"},
        {"idle in a session", 0, true, false, 2, false, false, true, false, true, true, false, true, false, "IDLE"},
        {"idle, session paused", 0, true, false, 4, false, false, true, false, true, true, false, true, false, "IDLE"},
        {"recording", 1, true, false, 0, false, true, false, false, false, false, false, false, false, "RECORDING"},
        {"playing", 2, true, false, 0, false, true, true, true, false, false, false, false, false, "PLAYING"},
        {"paused", 3, true, false, 0, false, true, true, false, true, true, false, false, true, "PAUSED"},
        {"paused, presenting", 3, true, false, 0, true, true, true, false, true, true, false, false, false, "PAUSED"},
        {"awaiting confirmation", 4, true, false, 0, false, false, false, false, false, false, false, false, false,
         "CONFIRM"},
    };
    MultiplayerClient& client = *TheCore().GetMultiplayerClient();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Selected anew for each row, because a recording takes over the selection and the rows
        // share one handler. The row without a selection clears it afterwards.
        Act(row.presentation ? "selected_presentation" : "selected_recording", "talk");
        if (!row.selection)
            Menu()->ClearSelection();
        if (row.clientState == 4) {
            // Pausing and then unpausing brings the client to the connected state without a host;
            // pausing alone leaves it at 4.
            client.Pause();
        } else if (row.clientState == 2) {
            client.Pause();
            client.Unpause();
        }
        // State 1 of the presentation manager is what the handler takes as presenting; it is
        // written for each row, so it does not leak into the next.
        TheCore().GetPresentationManager()->SetState(row.presenting ? 1 : 0);
        Player().SetState(row.state);
        // The library is empty: the list's rebuild chooses no selection.
        Menu()->Update(0.0f);

        EXPECT_EQ(Enabled("recording_stop_button"), row.stop);
        EXPECT_EQ(Enabled("recording_pause_play_checkbox"), row.play);
        EXPECT_EQ(Element<CheckBox>("recording_pause_play_checkbox")->IsChecked(), row.playing);
        EXPECT_EQ(Enabled("play_all_button"), row.playAll);
        EXPECT_EQ(Enabled("record_audio_button"), row.playAll);
        EXPECT_EQ(Enabled("restore_state_button"), row.playAll);
        EXPECT_EQ(Enabled("record_video_button"), row.recordVideo);
        EXPECT_EQ(Enabled("recording_capture_button"), row.capture);
        EXPECT_EQ(Enabled("delete_current_recording_button"), row.deleteOn);
        EXPECT_EQ(Enabled("trim_remaining_button"), row.trim);
        // The colours are checked along with the enabling, as a disabled control is also greyed:
        // its icon and its background each have a grey of their own.
        EXPECT_EQ(ColourOf("recording_stop_button"), Colour(row.stop ? "RedSolid" : "InactiveLightGray"));
        EXPECT_EQ(ColourOf("recording_stop_background"), Colour(row.stop ? "RedButton" : "TransparentGray"));
        EXPECT_EQ(ColourOf("play_all_button"), Colour(row.playAll ? "AccentSolid" : "InactiveLightGray"));
        EXPECT_EQ(ColourOf("recording_pause_play_background"), Colour(row.play ? "AccentDarker" : "TransparentGray"));
        EXPECT_EQ(ColourOf("record_video_background"), Colour(row.recordVideo ? "RedButton" : "TransparentGray"));
        EXPECT_EQ(ColourOf("delete_current_recording_button"), Colour(row.deleteOn ? "RedButton" : "TransparentGray"));
        EXPECT_EQ(Element<Label>("state_description")->m_text,
                  std::string("<b><c#FFFFFF88>") + row.text + "</c></b>");
        // The rows share one client, and the next one expects to start outside a session.
        client.Disconnect();
    }
}

TEST_F(NarratorToolMenuTest, AnUnknownStateIsLoggedAndLeavesTheControls)
{
    // A known state is shown first, so that there is something definite for the unknown one to
    // leave alone.
    Player().SetState(NarrationPlayer::kPlaying);
    Menu()->Update(0.0f);
    // Opened after the first update, so that the message found must come from the update with
    // state 7.
    LogCapture log;
    Player().SetState(7);
    Menu()->Update(0.0f);
    EXPECT_TRUE(log.Contains("Unhandled state in NarratorToolMenuHandler::Update()"));
    EXPECT_TRUE(Enabled("recording_stop_button"));
    EXPECT_EQ(Element<Label>("state_description")->m_text, "<b><c#FFFFFF88>PLAYING</c></b>");
}

TEST_F(NarratorToolMenuTest, RecordingTakesTheSelectionAndItsEndRebuildsTheList)
{
    // A presentation is selected first, to show that a recording replaces both the name and the
    // kind of the selection.
    Act("selected_presentation", "deck");
    Player().SetState(NarrationPlayer::kRecording);
    Menu()->Update(0.0f);
    // Setting the state starts no real recording, so the expected name is read from the player
    // instead of being written here.
    EXPECT_EQ(Menu()->GetSelection(), Player().GetCurrentRecordingName());
    EXPECT_FALSE(Menu()->IsPresentationSelected());
    EXPECT_FALSE(Menu()->IsListDirty());
    Player().SetState(NarrationPlayer::kIdle);
    // No action tells the handler about this file. Its row appears because the update sees that
    // the recording has ended and rebuilds the list.
    AddNarration("fresh");
    Menu()->Update(0.0f);
    EXPECT_EQ(RowTexts(), (std::vector<std::string>{"Narrations", "fresh", "Presentations"}));
}

// A hold begins with the press event and goes on while the trigger is down. It ends early by the
// click of the same action or by the trigger being let go, and both empty the bar and leave the
// file. Past 2 s the handler deletes by itself, without waiting for the release.
TEST_F(NarratorToolMenuTest, HoldingDeleteFillsTheBarAndOnlyAFullHoldDeletes)
{
    AddNarration("a");
    AddNarration("b");
    Act("selected_recording", "a");
    Menu()->Update(0.0f);
    const std::vector<std::pair<float, int>> noPulses;

    // 1.5 s held, then let go: the bar was three quarters full, nothing went.
    Trigger(true);
    Press("recording_delete_current");
    HandlerFrames(75, 0.02f);
    // A full bar would be 100 wide: 1.5 s of 2 s give 75.
    EXPECT_NEAR(ProgressWidth(), 75.0f, 0.01f);
    Act("recording_delete_current");
    EXPECT_FALSE(Menu()->IsHolding());
    EXPECT_EQ(ProgressWidth(), 0.0f);
    EXPECT_TRUE(Narrations().HasFile("a.vxn"));
    // The trigger let go ends a hold too.
    Press("recording_delete_current");
    HandlerFrames(10, 0.02f);
    // No click is sent this time, so the handler has to find the released trigger by itself in the
    // next update.
    Trigger(false);
    HandlerFrames(1, 0.02f);
    EXPECT_FALSE(Menu()->IsHolding());
    EXPECT_EQ(ProgressWidth(), 0.0f);
    EXPECT_EQ(m_vr->Right()->pulses, noPulses);

    // Past 2 s: one pulse, the file is gone, the other hand's panel hears.
    ActionNameSpy left, right;
    SB::EventManager& events = *TheCore().GetEventManager();
    // The mask tells the hands apart: 16 is the left one's and 8 the right one's. The right hand
    // deletes, so the news should reach the left alone.
    events.Subscribe<SB::BasicEvents::GUIAction>(&left, 16);
    events.Subscribe<SB::BasicEvents::GUIAction>(&right, 8);
    // The path is taken while the library still knows the name, so that the disk can be checked
    // apart from the library after the deletion.
    const SB::Path file = SB::FileSystem::GetAbsolutePath(Narrations().GetPathFromFilename("a.vxn"),
                                                          SB::Location::ProgramData);
    ASSERT_TRUE(SB::FileSystem::IsFile(file));
    Trigger(true);
    Press("recording_delete_current");
    HandlerFrames(100, 0.02f);
    EXPECT_TRUE(Menu()->IsHolding()) << "exactly 2 s is not past the hold";
    // The 101st frame brings the hold to 2.02 s. The pulse, the deletion, the rebuilt list and the
    // message to the other hand all happen within this one update.
    HandlerFrames(1, 0.02f);
    EXPECT_FALSE(Menu()->IsHolding());
    EXPECT_EQ(m_vr->Right()->pulses, (std::vector<std::pair<float, int>>{{1.0f, 0}}));
    EXPECT_FALSE(SB::FileSystem::IsFile(file));
    EXPECT_FALSE(Narrations().HasFile("a.vxn"));
    EXPECT_EQ(Menu()->GetSelection(), "b") << "the rebuilt list chose the last recording";
    EXPECT_EQ(RowTexts(), (std::vector<std::string>{"Narrations", "b", "Presentations"}));
    EXPECT_EQ(left.actions, std::vector<std::string>{"recording_deleted"});
    EXPECT_TRUE(right.actions.empty());
    // The trigger is still down. Without a new press no second hold begins, so the recording now
    // selected, "b", is not deleted in its turn.
    HandlerFrames(20, 0.02f);
    EXPECT_EQ(m_vr->Right()->pulses.size(), 1u);
    // The spies are local objects subscribed by pointer, so they are taken out before they are
    // destroyed.
    events.Unsubscribe<SB::BasicEvents::GUIAction>(&left);
    events.Unsubscribe<SB::BasicEvents::GUIAction>(&right);
}

TEST_F(NarratorToolMenuTest, AHoldFromAMissingControllerEndsAtOnceAndDeletesNothing)
{
    AddNarration("a");
    Act("selected_recording", "a");
    Menu()->Update(0.0f);
    // The left controller is gone (switched off, out of batteries).
    Menu()->GetDevices()->SetDevices({}, nullptr, m_vr->Right());
    ASSERT_EQ(Menu()->GetDevices()->GetSecondaryController(), nullptr);
    // The right trigger is held down to show that it does not stand in for the missing left one;
    // the press comes from cursor 1, the left hand's.
    Trigger(true);
    Press("recording_delete_current", 1);
    EXPECT_TRUE(Menu()->IsHolding());
    // One frame longer than the whole 2 s: the missing controller has to end the hold before the
    // time is counted as enough.
    HandlerFrames(1, 3.0f);
    EXPECT_FALSE(Menu()->IsHolding());
    EXPECT_TRUE(Narrations().HasFile("a.vxn"));
    EXPECT_TRUE(m_vr->Right()->pulses.empty());
}

TEST_F(NarratorToolMenuTest, TheOtherHandsPanelRebuildsWhenARecordingIsDeleted)
{
    AddNarration("a");
    Menu()->Update(0.0f);
    ASSERT_EQ(RowTexts(), (std::vector<std::string>{"Narrations", "a", "Presentations"}));
    // Removed through the library, behind the handler's back, as a deletion by the other hand
    // would be.
    ASSERT_TRUE(Narrations().RemoveFile(Narrations().GetPathFromFilename("a.vxn")));
    Act("recording_deleted");
    // The action just marks the list; the rows are rebuilt in the next update.
    EXPECT_TRUE(Menu()->IsListDirty());
    Menu()->Update(0.0f);
    EXPECT_EQ(RowTexts(), (std::vector<std::string>{"Narrations", "Presentations"}));
}

// The voice gain itself needs an audio device, which the test machine lacks:
// the panel's side of it is checked.
TEST_F(NarratorToolMenuTest, VolumeComesFromTheSettingAndTheSliderKeepsIt)
{
    ConfigManager::SetFloatVariable("narratorVolume", 1.5f);
    // SetUp has built a panel already, with the earlier setting, so a second one is needed to read
    // the new value.
    BuildPanel();
    EXPECT_EQ(Element<Label>("volume_value")->m_text, "1.5x");

    Menu()->EventReceiver_OnEvent([] {
        SB::BasicEvents::GUIAction drag = MakeGUIAction("change_volume", "", 0.25f, false);
        // The flag marks a slider still being dragged. The setting has to follow during the drag,
        // not just at its end.
        drag.inProgress = true;
        return drag;
    }());
    // 0.25 lies exactly between two values of one decimal, and printf's default rounding goes to
    // the even digit: 0.2, not 0.3.
    EXPECT_EQ(Element<Label>("volume_value")->m_text, "0.2x");
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("narratorVolume"), 0.25f);

    // The host moved the gain: the panel shows it and clears this hand's flag.
    Element<Label>("volume_value")->m_text = "";
    Player().SetShouldUpdateVolumeSlider(true, true);
    Menu()->Update(0.0f);
    EXPECT_EQ(Element<Label>("volume_value")->m_text, VolumeText(TheCore().GetAudioScene()->GetUserGain(0)));
    // The right hand's flag, the first, is cleared. The left one stays for that hand's own panel
    // to clear.
    EXPECT_EQ(Player().GetShouldUpdateVolumeSlider(), std::make_pair(false, true));
}

TEST_F(NarratorToolMenuTest, ActionsTheStateOrSelectionDoNotAllowChangeNothing)
{
    AddNarration("a");
    AddNarration("b");
    Menu()->Update(0.0f);

    // These three actions need a recording as the selection. With a presentation selected they
    // must leave the player and its flags as they were, even though the library has recordings.
    Act("selected_presentation", "deck");
    Act("play_all");
    Act("redub_audio");
    Act("restore_state");
    EXPECT_EQ(Player().GetState(), NarrationPlayer::kIdle);
    EXPECT_FALSE(Player().GetIsPlayingAll());
    EXPECT_FALSE(Player().GetIsRedubbingAudio());

    // Refusals by state are reported as assertions, so their messages are collected here to be
    // compared.
    ThreadSafeAssertCapture asserts;
    Act("recording_stop");
    EXPECT_TRUE(asserts.Contains("Cannot stop recording while idle."));
    Player().SetState(NarrationPlayer::kPlaying);
    Act("recording_capture");
    EXPECT_TRUE(asserts.Contains("Cannot start recording in current state."));
    EXPECT_EQ(Player().GetState(), NarrationPlayer::kPlaying);
    Player().SetState(NarrationPlayer::kIdle);

    // The filter drops the selection; choosing a recording takes it back.
    Element<CheckBox>("filter_opened_projects_checkbox")->SetChecked(true);
    Act("filter_opened_projects", "", 0.0f, true);
    EXPECT_TRUE(Menu()->GetFilterOpenedProjects());
    EXPECT_EQ(Menu()->GetSelection(), "");
    Act("selected_recording", "a");
    Act("play_all");
    EXPECT_TRUE(Player().GetIsPlayingAll());
    EXPECT_EQ(Player().GetState(), NarrationPlayer::kPlaying);
    EXPECT_EQ(Player().GetPlayingNarrationName(), "a") << "the library's first";
}

TEST_F(NarratorToolMenuTest, StoppingAPlaybackEndsTheVideoMadeOfIt)
{
    AddNarration("a");
    Act("selected_recording", "a");
    ASSERT_TRUE(Player().Play("a"));
    // The test shares ownership, so the receiver can still be read and used again after the
    // capture manager has let it go.
    auto receiver = std::make_shared<EndRecordingReceiver>();
    TheCore().GetCaptureManager()->SetReciever(receiver);
    TheCore().GetKeyFrameManager()->SetIsCapturing(true);
    Act("recording_stop");
    EXPECT_EQ(Player().GetState(), NarrationPlayer::kIdle);
    // The stop passes an end time of 0 to the receiver because the capture flag was set.
    EXPECT_EQ(receiver->endTime, 0);
    TheCore().GetKeyFrameManager()->SetIsCapturing(false);
    TheCore().GetCaptureManager()->SetReciever(nullptr);

    // Without a video the receiver is left alone.
    ASSERT_TRUE(Player().Play("a"));
    // Back to the mark for "never told". The receiver is in place again but the capture flag is
    // off, which shows that the flag decides and not the receiver's presence.
    receiver->endTime = -1;
    TheCore().GetCaptureManager()->SetReciever(receiver);
    Act("recording_stop");
    EXPECT_EQ(Player().GetState(), NarrationPlayer::kIdle);
    EXPECT_EQ(receiver->endTime, -1);
    TheCore().GetCaptureManager()->SetReciever(nullptr);
}

} // namespace
} // namespace LumivoxTest
