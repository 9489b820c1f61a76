// The narrator tool's radial menu and aids in the application: the
// directions by the narration player's state, what their clicks and hovers
// do (a hover outlives later states), the confirmation after a recording,
// the hide request, the level meter, the time label and the recording
// light.
#include "NarratorToolTestSupport.h"

#include "app/menus/MenuStateMachine.h"
#include "app/vrscene/Podium.h"
#include "app/vrscene/VRSelector.h"
#include "render/LabelTextureFactory.h"
#include "multiplayer/MultiplayerClient.h"
#include "narration/AudioScene.h"
#include "narration/KeyFrameManager.h"
#include "narration/Preview.h"
#include "narration/Teleprompter.h"
#include "libraries/TeleprompterScriptLibrary.h"
#include "render/GeometryRenderer.h"

#include "support/LogCapture.h"

namespace LumivoxTest {
namespace {

using Dir = RadialMenuComponent;

// A preview that counts the slide steps it is asked for.
class CountingPreview : public Preview {
public:
    // Both steps just count, so a test can tell how often a click moved the current preview and in
    // which direction.
    void Next() override { ++next; }
    void Previous() override { ++previous; }
    void Load() override {}
    bool IsSlidePreview() const override { return true; }
    int next = 0;
    int previous = 0;
};

// The helpers put the player or the thumb into a chosen position and then update just the
// component concerned. No whole frames of the application pass unless a test asks for them with
// Frames.
class NarratorToolLogicTest : public NarratorToolTest {
protected:
    // The thumb on a direction of the shown radial menu: enter and hover.
    void Rest(int direction)
    {
        // Indexed by the direction constant: the rows are up, down, left and right, so these
        // constants must be 0 to 3 in that order. An index above 3 would read past the table.
        static const glm::vec2 kThumb[] = {{0.0f, 0.9f}, {0.0f, -0.9f}, {-0.9f, 0.0f}, {0.9f, 0.0f}};
        TheCore().GetVirtualDisplay()->SetViewVisible(kRightRadialView, true);
        m_vr->Right()->SetThumb(kThumb[direction].x, kThumb[direction].y, VRController::kTouched);
        // An update of zero seconds lets the menu take in the thumb without time passing.
        Radial()->Update(0.0f);
    }
    // A click of the direction, as the touchpad's release makes it.
    void ClickDirection(int direction)
    {
        // The direction has to be the hovered one before the release, so a click made here also
        // runs that direction's hover.
        Rest(direction);
        Radial()->OnButtonRelease(m_vr->Right(), nullptr, kTouchpad);
        // The finger leaves the pad again, so that a later update does not find it still resting
        // on the clicked direction.
        m_vr->Right()->SetThumb(0.0f, 0.0f, 0);
    }
    void InState(int state)
    {
        // The state is set directly, without what Play or a real recording would do besides. The
        // logic's update must follow, because that is where the directions are assigned for the
        // state.
        Player().SetState(state);
        Logic()->Update(kFrame);
    }
    GeometryRenderer& Renderer() { return *TheCore().GetGeometryRenderer(); }
};

TEST_F(NarratorToolLogicTest, TheDirectionsFollowThePlayersState)
{
    AddNarration("a");
    // An empty text means that the direction has no label in that state. The order of the rows
    // matters for the check after the loop, which relies on the confirmation being the last.
    const struct {
        const char* name;
        int state;
        bool selection;
        const char* up;
        const char* down;
        const char* left;
        const char* right;
    } rows[] = {
        {"idle, nothing selected", 0, false, "", "Record", "Previous Slide", "Next Slide"},
        {"idle, a recording", 0, true, "Play", "Record", "Previous Slide", "Next Slide"},
        {"recording", 1, true, "", "Stop", "Previous Slide", "Next Slide"},
        {"playing", 2, true, "Pause", "Stop", "", "Fast Forward"},
        {"paused", 3, true, "Play", "Stop", "Previous Slide", "Next Slide"},
        {"awaiting confirmation", 4, true, "Save", "Delete", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The selection is made before InState, since the labels depend on both: in idle, up reads
        // "Play" with a selection and nothing without one.
        if (row.selection)
            Act("selected_recording", "a");
        else
            Menu()->ClearSelection();
        InState(row.state);
        EXPECT_EQ(Radial()->GetLabel(Dir::kUp), row.up);
        EXPECT_EQ(Radial()->GetLabel(Dir::kDown), row.down);
        EXPECT_EQ(Radial()->GetLabel(Dir::kLeft), row.left);
        EXPECT_EQ(Radial()->GetLabel(Dir::kRight), row.right);
        EXPECT_EQ(Radial()->GetLabel(Dir::kCenter), "Cancel");
    }

    // The last row left "Save" and "Delete" in the menu. State 7 is none of the states above, so
    // the update logs it and assigns nothing.
    LogCapture log;
    InState(7);
    EXPECT_TRUE(log.Contains("Unhandled state in NarrationToolLogic::Update()"));
    EXPECT_EQ(Radial()->GetLabel(Dir::kUp), "Save") << "the last assignment stays";
}

TEST_F(NarratorToolLogicTest, PlayWithoutASelectionDoesNothingAndWithOnePlays)
{
    // The library does hold a recording, so the first click fails for want of a selection and not
    // for want of a file.
    AddNarration("a");
    InState(NarrationPlayer::kIdle);
    ClickDirection(Dir::kUp);
    EXPECT_EQ(Player().GetState(), NarrationPlayer::kIdle);

    Act("selected_recording", "a");
    // The selection changed after the last update, so the logic is updated again before the click
    // for up to become "Play".
    InState(NarrationPlayer::kIdle);
    ClickDirection(Dir::kUp);
    EXPECT_EQ(Player().GetState(), NarrationPlayer::kPlaying);
    EXPECT_EQ(Player().GetPlayingNarrationName(), "a");
    // ClickDirection updates the radial menu but not the logic. Without this update up would still
    // have the action assigned for the idle state instead of "Pause".
    Logic()->Update(kFrame);
    ClickDirection(Dir::kUp);
    EXPECT_EQ(Player().GetState(), NarrationPlayer::kPaused) << "up pauses a playback";
    Logic()->Update(kFrame);
    ClickDirection(Dir::kDown);
    EXPECT_EQ(Player().GetState(), NarrationPlayer::kIdle) << "down stops it";
}

// A change of state replaces the labels and clicks but leaves the hover of the right direction in
// place, so resting there goes on setting the multiplier after the playback. The clicks are
// different: the slide buttons act outside a playback and do nothing during it.
TEST_F(NarratorToolLogicTest, FastForwardHoverOutlivesThePlaybackAndSlidesWaitForIt)
{
    Podium& podium = *TheCore().GetPodium();
    podium.SetMode(0);
    InState(NarrationPlayer::kPlaying);
    // Left and right clicks while playing do nothing.
    ClickDirection(Dir::kRight);
    ClickDirection(Dir::kLeft);
    EXPECT_EQ(podium.GetMode(), 0);
    // Resting on the right, without a click, sets the multiplier to 3.
    Rest(Dir::kRight);
    EXPECT_FLOAT_EQ(Player().GetNextTimeMultiplier(), 3.0f);

    for (int state : {NarrationPlayer::kPaused, NarrationPlayer::kIdle}) {
        SCOPED_TRACE(state);
        // Back to 1 first, so that the 3 found below must have been set by the hover in this state
        // and not left over from the one before.
        Player().SetNextTimeMultiplier(1.0f);
        InState(state);
        Rest(Dir::kRight);
        EXPECT_FLOAT_EQ(Player().GetNextTimeMultiplier(), 3.0f) << "the hover stayed";
    }
    // A video of key frames being made: no fast forward.
    TheCore().GetKeyFrameManager()->SetIsCapturing(true);
    // Starting from 1 again shows that the hover writes nothing while the capture runs.
    Player().SetNextTimeMultiplier(1.0f);
    Rest(Dir::kRight);
    EXPECT_FLOAT_EQ(Player().GetNextTimeMultiplier(), 1.0f);
    TheCore().GetKeyFrameManager()->SetIsCapturing(false);

    // Outside a playback the slide buttons show the recorder's side (its
    // preview becomes the current one) and step the current preview.
    InState(NarrationPlayer::kIdle);
    ClickDirection(Dir::kRight);
    EXPECT_EQ(podium.GetMode(), 1);
    EXPECT_EQ(TheCore().GetPreview(), podium.GetRecorderPreview());
    CountingPreview preview;
    // The current preview is remembered because the counting one is a local object, which the core
    // knows by pointer.
    Preview* previous = TheCore().GetPreview();
    TheCore().SetPreview(&preview);
    InState(NarrationPlayer::kPlaying);
    ClickDirection(Dir::kRight);
    EXPECT_EQ(preview.next, 0);
    // One click to the right and two to the left: the unequal counts, 1 and 2, would show the
    // directions being swapped.
    InState(NarrationPlayer::kIdle);
    ClickDirection(Dir::kRight);
    ClickDirection(Dir::kLeft);
    ClickDirection(Dir::kLeft);
    EXPECT_EQ(preview.next, 1);
    EXPECT_EQ(preview.previous, 2);
    // The remembered preview goes back before the local one is destroyed, or the core would keep a
    // dangling pointer.
    TheCore().SetPreview(previous);
}

TEST_F(NarratorToolLogicTest, AFinishedRecordingBringsUpTheConfirmationOnce)
{
    MenuStateMachine& menus = *TheCore().GetMenuStateMachine();
    VirtualDisplay& display = *TheCore().GetVirtualDisplay();
    Act("selected_recording", "old");
    menus.SetRadialMenu(nullptr, true);
    // Hidden beforehand, so that the visible view checked below can only come from the update in
    // the new state.
    display.SetViewVisible(kRightRadialView, false);
    InState(NarrationPlayer::kAwaitingSave);
    EXPECT_EQ(menus.GetRadialMenu(false), Radial()->GetRadialElement());
    EXPECT_TRUE(display.IsViewVisible(kRightRadialView));

    // Delete: the recording is dropped and both hands are asked to hide.
    ClickDirection(Dir::kDown);
    EXPECT_EQ(Player().GetState(), NarrationPlayer::kIdle);
    // The first of the pair belongs to the right hand, the second to the left. Delete raises both,
    // although the click came from the right hand.
    EXPECT_EQ(Player().GetHidePrompt(), std::make_pair(true, true));
    EXPECT_EQ(Menu()->GetSelection(), "");
    // Shown once more, so that the hiding checked next is the work of the update, which answers
    // the right hand's request and lowers that flag alone.
    display.SetViewVisible(kRightRadialView, true);
    Logic()->Update(kFrame);
    EXPECT_FALSE(display.IsViewVisible(kRightRadialView));
    EXPECT_EQ(Player().GetHidePrompt(), std::make_pair(false, true)) << "the left hand's request stays";
}

TEST_F(NarratorToolLogicTest, RecordIsRefusedInASessionAndElseNamedAfterTheTimeStamp)
{
    MultiplayerClient& client = *TheCore().GetMultiplayerClient();
    InState(NarrationPlayer::kIdle);
    // Pausing is enough to make the client count as being in a session; no connection to a host
    // has to be made.
    client.Pause();
    ClickDirection(Dir::kDown);
    client.Disconnect();
    // As many frames as the loop below allows a countdown to end in a recording, so a countdown
    // begun by the refused click would have shown itself by now.
    Frames(200);
    EXPECT_EQ(Player().GetState(), NarrationPlayer::kIdle) << "no countdown was started";

    InState(NarrationPlayer::kIdle);
    ClickDirection(Dir::kDown);
    // The loop ends at the first frame that records. The bound of 200 keeps a countdown that never
    // ends from hanging the test, and the assertion after it reports that case.
    for (int i = 0; i < 200 && Player().GetState() != NarrationPlayer::kRecording; ++i)
        Frames(1);
    ASSERT_EQ(Player().GetState(), NarrationPlayer::kRecording);
    // No project is open: the recording is named by the local time.
    EXPECT_EQ(Player().GetCurrentRecordingName().size(), std::string("2026-01-01_00-00-00").size());
    // Stopped first and then discarded, so that the fixture is not torn down with a recording
    // under way or waiting for its confirmation.
    Player().StopRecording();
    Player().DiscardRecording();
}

TEST_F(NarratorToolLogicTest, TheShownTeleprompterScriptNamesTheRecording)
{
    Teleprompter& teleprompter = *TheCore().GetTeleprompter();
    teleprompter.SetActive(true);
    // Shown without scripts: the time stamp, as no project is open.
    const std::string stamped = NarratorToolMenuHandler::ChooseRecordingName(&TheCore());
    EXPECT_EQ(stamped.size(), std::string("2026-01-01_00-00-00").size()) << stamped;

    ASSERT_TRUE(TheCore().GetTeleprompterScriptLibrary()->CreateScript("Opening", "Welcome"));
    teleprompter.SetScript("Opening");
    EXPECT_EQ(NarratorToolMenuHandler::ChooseRecordingName(&TheCore()), "Opening");
    teleprompter.SetActive(false);
    // The name falls back to a time stamp, which changes by the second, so the check is just that
    // it is not the script's title.
    EXPECT_NE(NarratorToolMenuHandler::ChooseRecordingName(&TheCore()), "Opening") << "a hidden teleprompter";
}

TEST_F(NarratorToolLogicTest, TheMeterGrowsWithTheMicrophoneUpToItsCap)
{
    // The lengths fit 0.001 plus the amplitude times a weight for each bar, with an amplitude
    // below 1 counted as 1. The middle bar's weight is 0.00005: silence gives 0.00105, while 2000
    // would give 0.101 and is cut to the cap of 0.1. The first bar's weight is 0.000005, so 2000
    // gives 0.011.
    const struct {
        int amplitude;
        float bars[5];
    } rows[] = {
        {0, {0.001005f, 0.00103f, 0.00105f, 0.00104f, 0.00101f}},
        {-40, {0.001005f, 0.00103f, 0.00105f, 0.00104f, 0.00101f}},
        {2000, {0.011f, 0.061f, 0.1f, 0.081f, 0.021f}},
    };
    for (const auto& row : rows)
        for (int bar = 0; bar < 5; ++bar)
            EXPECT_NEAR(NarratorToolLogic::MeterBarLength(row.amplitude, bar), row.bars[bar], 1e-7f)
                << row.amplitude << " bar " << bar;

    // Drawn at the pointer's tip: five red-to-green strips along the pointer.
    TheCore().GetAudioScene()->SetCaptureAmplitude(2000);
    // Emptied first, so that the vertices counted below are those of this one update.
    Renderer().Clear(false);
    Logic()->Update(kFrame);
    const std::vector<GlowVertex>& vertices = Renderer().GetVertices();
    // Five bars of two vertices each. A wrong count must end the test here, since the loop below
    // indexes up to vertex 9.
    ASSERT_EQ(vertices.size(), 10u);
    EXPECT_EQ(Renderer().GetLineIndices().size(), 10u);
    for (int bar = 0; bar < 5; ++bar) {
        const GlowVertex& base = vertices[2 * bar];
        const GlowVertex& top = vertices[2 * bar + 1];
        const glm::vec3 a(base.x, base.y, base.z), b(top.x, top.y, top.z);
        // Looser than the check of the bare lengths, because this length is the difference of two
        // positions and carries their rounding.
        EXPECT_NEAR(glm::length(b - a), NarratorToolLogic::MeterBarLength(2000, bar), 1e-5f);
        EXPECT_EQ(base.r, 200);
        EXPECT_EQ(top.g, 200);
    }

    // Muted, or while a video of key frames is made: no meter.
    for (const bool muted : {true, false}) {
        // One reason at a time: the first pass is muted and not capturing, the second capturing
        // and not muted. The amplitude is still 2000, so silence cannot be what keeps the meter
        // away.
        TheCore().GetMultiplayerClient()->SetIsMuted(muted);
        TheCore().GetKeyFrameManager()->SetIsCapturing(!muted);
        Renderer().Clear(false);
        Logic()->Update(kFrame);
        EXPECT_TRUE(Renderer().GetVertices().empty());
    }
    TheCore().GetKeyFrameManager()->SetIsCapturing(false);
}

TEST_F(NarratorToolLogicTest, TheTimeLabelReadsMinutesAndSeconds)
{
    // 125 s are 2 minutes and 5 seconds, the seconds padded to two digits. Minutes are not carried
    // into hours, so 3600 s read 60:00.
    EXPECT_EQ(NarratorToolLogic::TimeText(125, 3600), "<c#aaaaaaff>2:05</c> <b>/ 60:00</b>");
    EXPECT_EQ(NarratorToolLogic::TimeText(0, 59), "<c#aaaaaaff>0:00</c> <b>/ 0:59</b>");
}

TEST_F(NarratorToolLogicTest, ThePlaybacksTimeShowsBesideTheMirroredRadialView)
{
    AddNarration("hour", {}, 3600);
    // A real playback is needed here rather than a bare state, because the label shows the length
    // of the narration being played.
    ASSERT_TRUE(Player().Play("hour"));
    TheCore().GetMultiplayerClient()->SetIsMuted(true);
    VRSelector& selector = *TheCore().GetVRSelector();
    // The label needs both conditions: each of the last two rows takes away one of them and
    // expects no billboard.
    const struct {
        const char* name;
        int selectorState;
        bool viewShown;
        size_t billboards;
    } rows[] = {
        {"mirrored, view shown", VRSelector::kOpenVR, true, 1},
        {"not mirrored", VRSelector::kOff, true, 0},
        {"view hidden", VRSelector::kOpenVR, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        selector.SetCurrentState(row.selectorState);
        TheCore().GetVirtualDisplay()->SetViewVisible(kRightRadialView, row.viewShown);
        Renderer().Clear(false);
        Logic()->Update(0.0f);
        EXPECT_EQ(Renderer().GetBillboards().size(), row.billboards);
    }
    // No frames have run since Play, so the position is still 0:00. The textures are cached by
    // their text, which lets the test learn what the billboard says.
    EXPECT_TRUE(TheCore().GetLabelTextureFactory()->IsCached("<c#aaaaaaff>0:00</c> <b>/ 60:00</b>"));
    selector.SetCurrentState(VRSelector::kOff);
    Player().StopPlaying();
}

TEST_F(NarratorToolLogicTest, TheRecordingLightBlinksRed)
{
    // Muted, so that the meter adds no vertices of its own.
    TheCore().GetMultiplayerClient()->SetIsMuted(true);
    // Not through InState, whose update would already move the blink phase by one frame; the phase
    // below must be exactly 0.5.
    Player().SetState(NarrationPlayer::kRecording);
    Renderer().Clear(false);
    Logic()->Update(0.5f);
    ASSERT_EQ(Renderer().GetPointIndices().size(), 1u);
    const GlowVertex& light = Renderer().GetVertices()[Renderer().GetPointIndices()[0]];
    EXPECT_EQ(light.r, NarratorToolLogic::LightRed(0.5f));
    // The phase is used as an angle in radians: sin(0.5) is about 0.479, times 255 about 122.3,
    // cut to 122.
    EXPECT_EQ(light.r, static_cast<int>(std::sin(0.5f) * 255.0f));
    EXPECT_FLOAT_EQ(Logic()->GetBlinkPhase(), 0.5f);
    Player().SetState(NarrationPlayer::kIdle);
}

} // namespace
} // namespace LumivoxTest
