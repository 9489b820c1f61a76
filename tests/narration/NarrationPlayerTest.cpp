// The narration player's recording and its operations: the countdown, a
// recording made by the player itself through the real multiplayer client,
// saved through the narration library and played back, the refusals in the
// wrong state, trimming, the video's name and size.
#include "narration/NarrationPlayer.h"

#include "narration/CallbackCaptureReceiver.h"
#include "narration/KeyFrameCaptureReceiver.h"

#include "libraries/LibraryPaths.h"

#include "support/LogCapture.h"
#include "support/TempDir.h"

#include "narration/NarrationTestHost.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <filesystem>
#include <fstream>

namespace NarrationPlayerTests {

using NarrationTest::Host;
using NarrationTest::RecordingBytes;

// One frame at 60 per second, so the three-second countdown takes about 180 frames.
constexpr double kFrame = 1.0 / 60.0;

// Runs frames of the application: the player, then the client.
void RunFrames(NarrationPlayer& player, Host& host, int frames, double dt = kFrame)
{
    for (int i = 0; i < frames; ++i) {
        player.Update(dt);
        host.client->Update(static_cast<float>(dt));
    }
}

TEST(NarrationPlayerCountdownTest, ShowsEachSecondAndRecordsAfterThreeKeepingTheFirstName)
{
    Host host;
    NarrationPlayer player(&host);
    player.RecordWithCountdown("talk");
    std::vector<int> shownAt;
    std::vector<std::string> shown;
    // Stays -1 until the recording starts, which also ends the loop. The limit of 200 frames
    // leaves some 20 beyond the countdown, so a countdown that never finishes fails the test
    // instead of hanging it.
    int recordingAt = -1;
    for (int frame = 0; frame < 200 && recordingAt < 0; ++frame) {
        if (frame == 30)
            player.RecordWithCountdown("other"); // ignored while counting
        // Comparing the number of messages before and after Update ties each message to the frame
        // that showed it; the callless frames in between leave no entry.
        const size_t before = host.messages.size();
        player.Update(kFrame);
        if (host.messages.size() > before) {
            shownAt.push_back(frame);
            shown.push_back(host.messages.back().first);
            EXPECT_EQ(host.messages.back().second, 1000);
        }
        if (player.GetState() == NarrationPlayer::kRecording)
            recordingAt = frame;
    }
    ASSERT_EQ(shown, (std::vector<std::string>{" 3 ", " 2 ", " 1 "}));
    EXPECT_EQ(shownAt[0], 0);
    // Adding up sixtieths may reach a whole second one frame early or late, hence the tolerance of
    // 1. Counting starts at 0, so frame 179 is the 180th update: 180 / 60 = 3 seconds.
    EXPECT_NEAR(shownAt[1], 60, 1);
    EXPECT_NEAR(shownAt[2], 120, 1);
    EXPECT_NEAR(recordingAt, 179, 1);
    EXPECT_EQ(player.GetCurrentRecordingName(), "talk");
    EXPECT_EQ(host.client->GetState(), MultiplayerClient::kStateRecording);
    // The menus stay out of the preview for two more frames.
    EXPECT_TRUE(player.InterfacesShouldHide());
    // The first frame after the start still hides the menus and the second one releases them.
    // Showing them earlier would put them into the picture taken for the preview.
    player.Update(kFrame);
    EXPECT_TRUE(player.InterfacesShouldHide());
    player.Update(kFrame);
    EXPECT_FALSE(player.InterfacesShouldHide());
}

// The countdown may be started in either state; the refusal comes when it runs out. At that moment
// nothing may change: no recording file, and the client stays in the state it had.
TEST(NarrationPlayerCountdownTest, EndingWhileANarrationPlaysOrInASessionRecordsNothing)
{
    struct Case {
        const char* name;
        int playerState;
        int clientState;
    };
    for (const Case& c : {Case{"narration playing", NarrationPlayer::kPlaying, MultiplayerClient::kStateIdle},
                          Case{"connected to a session", NarrationPlayer::kIdle, MultiplayerClient::kStateConnected}}) {
        SCOPED_TRACE(c.name);
        // The test client is needed because its state is set by hand, without a real session
        // behind it.
        Host host(true);
        host.Session().SetState(c.clientState);
        NarrationPlayer player(&host);
        player.SetState(c.playerState);
        LumivoxTest::LogCapture log;
        player.RecordWithCountdown("talk");
        // 200 frames outlast the 180 of the countdown, so the attempt to record has been made by
        // the time the log is checked.
        RunFrames(player, host, 200);
        EXPECT_TRUE(log.Contains("NarrationPlayer is in wrong state for recording."));
        EXPECT_TRUE(log.Contains("File:"));
        // The player's state may differ between the two cases, so the check is only that it is not
        // recording.
        EXPECT_NE(player.GetState(), NarrationPlayer::kRecording);
        EXPECT_EQ(host.client->GetState(), c.clientState);
        EXPECT_FALSE(player.GetRecording().Valid());
    }
}

// A recording made by the player: the scene's snapshot, what the user does
// for 2.5 seconds and a voice, stopped, saved with its preview, played back.
TEST(NarrationPlayerRecordingTest, RecordsSavesAndPlaysBack)
{
    Host host;
    // The menu, the image and the position are set before the recording starts because its opening
    // snapshot takes them. They come back at the end as the menu state, the supplemental file and
    // the viewer position.
    host.topMenuId = 9;
    host.displayImage = "slide.png";
    host.vrWorld.SetTranslation(glm::vec3(1.0f, 2.0f, 0.0f));
    const glm::vec3 head = host.vrWorld.GetWorldHeadPosition();
    NarrationPlayer player(&host);
    player.RecordWithCountdown("talk");
    // 180 frames for the countdown and one to spare for rounding.
    RunFrames(player, host, 181);
    ASSERT_EQ(player.GetState(), NarrationPlayer::kRecording);

    // The preview: one picture asked of the capture manager, 160 x 90.
    const std::shared_ptr<ICaptureReceiver> preview = host.capture.GetCaptureReceiver();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->GetSize(), glm::ivec2(160, 90));
    EXPECT_FALSE(preview->IsAlphaNeeded());
    // The test plays the part of the capture manager and pushes a picture of the size asked for.
    // Until a frame arrives there is no thumbnail to save.
    Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(160, 90, 1));
    // Marks the first byte of the first row and leaves the rest at 0. After the flip the mark has
    // moved to the last row, so the stored picture must start with 0 again.
    picture.GetData()[0] = 200; // bottom row first: the preview is flipped
    preview->PushFrame(picture);
    ASSERT_TRUE(player.GetThumbnail().Valid());

    glm::mat4 last(1.0f);
    std::vector<int16_t> voice(1354, 0);
    // 150 frames at 60 per second make the 2.5 seconds. Each frame changes the transform, and
    // `last` keeps the final one, a turn of 1.49 radians, for comparison with the replay.
    for (int frame = 0; frame < 150; ++frame) {
        last = glm::rotate(glm::mat4(1.0f), 0.01f * static_cast<float>(frame), glm::vec3(0.0f, 0.0f, 1.0f));
        host.client->UpdateProjectTransform(last);
        // Every tenth frame sends a voice whose samples carry the frame's number. The last is sent
        // at frame 140, with samples of 100 + 140 = 240, the value expected after playback.
        if (frame % 10 == 0) {
            std::fill(voice.begin(), voice.end(), static_cast<int16_t>(100 + frame));
            host.client->UpdateAudioBuffer(voice.data(), 2708, frame * kFrame);
        }
        RunFrames(player, host, 1);
    }
    // Stopping does not save: the recording waits until it is saved or discarded, and the client
    // is already idle again by then.
    ASSERT_TRUE(player.StopRecording());
    EXPECT_EQ(player.GetState(), NarrationPlayer::kAwaitingSave);
    EXPECT_EQ(host.messages.back(), std::make_pair(std::string("Select \"Save\" or \"Delete\""), 2000));
    EXPECT_EQ(host.client->GetState(), MultiplayerClient::kStateIdle);
    player.SaveRecording();
    EXPECT_EQ(player.GetState(), NarrationPlayer::kIdle);
    EXPECT_EQ(player.GetAreMenusDirty(), std::make_pair(true, true));

    ASSERT_EQ(player.GetRecordingNames(), std::vector<std::string>{"talk"});
    const NarrationFile saved = player.ReadNarrationFile("talk");
    // Durations are kept in whole seconds, cut off rather than rounded: 2.5 becomes 2.
    EXPECT_EQ(saved.narration.narrationDurationSeconds, 2);
    EXPECT_EQ(player.GetRecordingDurationSeconds("talk"), 2);
    EXPECT_EQ(player.GetRecordingRequiredSupplementalFiles("talk"), std::vector<std::string>{"slide.png"});
    // No project was open during the recording, so none is required.
    EXPECT_TRUE(player.GetRecordingRequiredProjects("talk").empty());
    const Raster stored = host.library.GetThumbnailImage("narration/talk.vxn");
    ASSERT_TRUE(stored.Valid());
    EXPECT_EQ(stored.GetSize(), glm::ivec3(160, 90, 1));
    EXPECT_EQ(stored.GetData()[0], 0);

    // Played back from a fresh world: the last transform and voice.
    host.world.Reset();
    ASSERT_TRUE(player.Play("talk"));
    // 400 frames are more than 6 seconds, ample for a recording of 2.5.
    for (int frame = 0; frame < 400 && player.GetState() != NarrationPlayer::kIdle; ++frame)
        player.Update(kFrame);
    EXPECT_EQ(player.GetState(), NarrationPlayer::kIdle);
    const glm::mat4 replayed = host.world.Get<glm::mat4>(StateSync::GlobalBlock::ProjectTransformation);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_FLOAT_EQ(replayed[i][j], last[i][j]) << i << "," << j;
    int16_t sample = 0;
    // Copies the bytes out instead of casting the pointer, which makes no demand on the block's
    // alignment or type.
    std::memcpy(&sample, host.world.AudioBlock(), sizeof sample);
    EXPECT_EQ(sample, 240);
    // The opening snapshot: the top menu and the viewpoint at the head.
    EXPECT_EQ(host.world.Get<uint16_t>(StateSync::GlobalBlock::NarrationMenuState), 9);
    EXPECT_EQ(player.GetLastViewerPosition(), head);
}

// Each operation has one state it is allowed in. A refused call logs its reason and leaves the
// player, the client and the library as they were.
TEST(NarrationPlayerRecordingTest, DiscardDropsTheRecordingAndRefusalsLeaveEverything)
{
    Host host;
    NarrationPlayer player(&host);
    LumivoxTest::LogCapture log;
    // Nothing to stop, save or discard.
    EXPECT_FALSE(player.StopRecording());
    EXPECT_TRUE(log.Contains("NarrationPlayer is in wrong state to stop recording."));
    EXPECT_EQ(host.client->GetState(), MultiplayerClient::kStateIdle);
    player.SaveRecording();
    player.DiscardRecording();
    EXPECT_TRUE(log.Contains("NarrationPlayer is in wrong state to save recording."));
    EXPECT_TRUE(log.Contains("NarrationPlayer is in wrong state to discard recording."));
    EXPECT_TRUE(player.GetRecordingNames().empty());

    player.RecordWithCountdown("talk");
    RunFrames(player, host, 200);
    // Saving needs a stopped recording, so the call is refused and the recording goes on; the
    // StopRecording that follows must still succeed.
    player.SaveRecording(); // still recording
    EXPECT_EQ(player.GetState(), NarrationPlayer::kRecording);
    ASSERT_TRUE(player.StopRecording());
    player.DiscardRecording();
    EXPECT_EQ(player.GetState(), NarrationPlayer::kIdle);
    // Discarding releases the preview together with the recording, so neither can turn up in a
    // later save, and nothing has reached the library.
    EXPECT_FALSE(player.GetRecording().Valid());
    EXPECT_FALSE(player.GetThumbnail().Valid());
    EXPECT_TRUE(player.GetRecordingNames().empty());
}

// Play looks the name up before it touches the menus or the state, so a wrong name leaves both
// alone.
TEST(NarrationPlayerPlayTest, UnlistedNameChangesNothingAndStopInIdleClearsTheMirroredMenu)
{
    Host host;
    NarrationPlayer player(&host);
    LumivoxTest::LogCapture log;
    EXPECT_FALSE(player.Play("missing"));
    EXPECT_TRUE(log.Contains("Narration Library does not contain file 'missing.vxn'"));
    EXPECT_TRUE(log.Contains("Recording named 'missing' not found. Not playing."));
    EXPECT_EQ(player.GetState(), NarrationPlayer::kIdle);
    EXPECT_TRUE(host.syncedMenus.empty());
    // With nothing loaded there is no length to measure against; the answer must be a plain 0, and
    // a NaN would fail this comparison.
    EXPECT_EQ(player.GetPlaybackPercentage(), 0.0f);

    // The call returns false, yet it still syncs a 0, so a menu mirrored earlier is cleared even
    // when there is nothing to stop.
    EXPECT_FALSE(player.StopPlaying());
    EXPECT_TRUE(log.Contains("NarrationPlayer is in wrong state to stop playing."));
    EXPECT_EQ(host.syncedMenus, std::vector<uint16_t>{0});
}

// Walks through the states in one run: resume needs paused, pause needs playing, and Play is
// refused while playing but accepted while paused.
TEST(NarrationPlayerPlayTest, StateRulesOfPlayPauseResume)
{
    Host host;
    // The empty record at 9 seconds keeps the narration from ending by itself during the steps
    // below.
    host.PutNarration("a", RecordingBytes().Add(0.0, RecordingBytes::Update(260, false)).Add(9.0, "").Bytes());
    host.menuDepth = 5;
    NarrationPlayer player(&host);
    int plays = 0;
    struct Counter : CSharpCallback {
        explicit Counter(int& n) : count(n) {}
        void PerformVoidCallback() override { ++count; }
        int& count;
    } callback(plays);
    player.SetNarrationPlayCallback(&callback);

    LumivoxTest::LogCapture log;
    EXPECT_FALSE(player.ResumePlaying());
    EXPECT_TRUE(log.Contains("Must be paused to resume. Not resuming."));
    ASSERT_TRUE(player.Play("a"));
    EXPECT_EQ(plays, 1);
    EXPECT_EQ(host.menuDepth, 3u); // menus cleared to the tool level
    EXPECT_EQ(player.GetPlayingNarrationName(), "a");
    EXPECT_FALSE(player.Play("a"));
    EXPECT_TRUE(log.Contains("NarrationPlayer is in wrong state for playing."));
    ASSERT_TRUE(player.PausePlaying());
    EXPECT_FALSE(player.PausePlaying());
    EXPECT_TRUE(log.Contains("Must be playing to pause. Not pausing."));
    // Paused: a new Play starts over.
    player.Update(0.2);
    ASSERT_TRUE(player.Play("a"));
    EXPECT_EQ(player.GetElapsedSeconds(), 0.0);
    ASSERT_TRUE(player.PausePlaying());
    ASSERT_TRUE(player.ResumePlaying());
    EXPECT_EQ(player.GetState(), NarrationPlayer::kPlaying);
    // The callback object is destroyed before the player, so the player must let go of the pointer
    // first.
    player.SetNarrationPlayCallback(nullptr);
}

// No Update runs between Play and the trim, so even the record at time 0 has not been played. What
// is saved is therefore empty, and the 12 seconds given at the start become 0.
TEST(NarrationPlayerPlayTest, TrimRightAfterPlaySavesAnEmptyRecordingOfNoSeconds)
{
    Host host;
    host.PutNarration("a", RecordingBytes().Add(0.0, RecordingBytes::Update(260, false)).Bytes(), 12);
    NarrationPlayer player(&host);
    LumivoxTest::LogCapture log;
    EXPECT_FALSE(player.TrimRemaining());
    EXPECT_TRUE(log.Contains("Must be paused to trim narration. Not trimming."));
    ASSERT_TRUE(player.Play("a"));
    ASSERT_TRUE(player.PausePlaying());
    ASSERT_TRUE(player.TrimRemaining());
    EXPECT_EQ(player.GetState(), NarrationPlayer::kIdle);
    EXPECT_EQ(host.RecordingInLibrary(player, "a"), "");
    EXPECT_EQ(player.GetRecordingDurationSeconds("a"), 0);
}

// Puts the narration "a" (an update at 0 s and one at 5 s, 12 seconds, the
// projects given), plays it 0.8 s and pauses; the bytes of the part played.
std::string PauseAfterTheFirstUpdate(Host& host, NarrationPlayer& player,
                                     const std::vector<std::string>& projects = {})
{
    // The full recording is built as a copy of the first part plus one more record, so `first` is
    // exactly the run of bytes a trim should keep.
    RecordingBytes first;
    first.Add(0.0, RecordingBytes::Update(260, false));
    RecordingBytes all = first;
    all.Add(5.0, RecordingBytes::Update(260, true));
    host.PutNarration("a", all.Bytes(), 12, projects);
    // A function that returns a value cannot use gtest's ASSERT macros, which return nothing on
    // failure; hence EXPECT here and below.
    EXPECT_TRUE(player.Play("a"));
    player.Update(0.0);
    // Two frames of 0.4 s because a single one of 0.8 would be too long to move the clock. The
    // second record at 5 s stays unplayed.
    player.Update(0.4);
    player.Update(0.4);
    EXPECT_TRUE(player.PausePlaying());
    return first.Bytes();
}

// A trim writes the part already played back under the same name and goes idle. The duration
// follows from the 0.8 seconds played, which is 0 in whole seconds.
TEST(NarrationPlayerPlayTest, TrimKeepsThePlayedRecords)
{
    Host host;
    NarrationPlayer player(&host);
    const std::string played = PauseAfterTheFirstUpdate(host, player);
    EXPECT_GT(player.GetPlaybackPercentage(), 0.0f);
    EXPECT_LT(player.GetPlaybackPercentage(), 1.0f);
    ASSERT_TRUE(player.TrimRemaining());
    EXPECT_EQ(host.RecordingInLibrary(player, "a"), played);
    EXPECT_EQ(player.GetRecordingDurationSeconds("a"), 0);
}

// A narration that cannot be read leaves the paused one loaded, record and
// recording: a trim then saves the paused narration with its own projects
// rather than a default record over it.
TEST(NarrationPlayerPlayTest, ANarrationThatCannotBeReadLeavesThePausedOneWhole)
{
    Host host;
    // Added through the library first so that the name is listed; the file is then overwritten on
    // disk. Play thus gets past the lookup and fails while reading.
    host.PutNarration("broken", "x");
    const SB::Path broken = host.library.GetPathFromFilename("broken.vxn");
    ASSERT_FALSE(broken.empty());
    // The length 6 is given explicitly because the text contains a zero byte, at which a string
    // built from the bare literal would end.
    LumivoxTest::WriteText(Libraries::AbsoluteLibraryPath(broken), std::string("\x01\x00\xff\xff\xff\xff", 6));
    NarrationPlayer player(&host);
    // The two projects serve as the mark of the paused narration's own record. A default record
    // has none, so losing the record would show in the last check.
    const std::string played = PauseAfterTheFirstUpdate(host, player, {"Brain", "Heart"});

    LumivoxTest::LogCapture log;
    EXPECT_FALSE(player.Play("broken"));
    EXPECT_TRUE(log.Contains("Recording named 'broken' not found. Not playing.")) << log.Text();
    // Still paused, with the old name, so the trim below is allowed and writes to "a". Reading the
    // new narration must succeed before anything of the old one is replaced.
    EXPECT_EQ(player.GetState(), NarrationPlayer::kPaused);
    EXPECT_EQ(player.GetPlayingNarrationName(), "a");

    ASSERT_TRUE(player.TrimRemaining());
    EXPECT_EQ(host.RecordingInLibrary(player, "a"), played);
    EXPECT_EQ(player.GetRecordingRequiredProjects("a"), (std::vector<std::string>{"Brain", "Heart"}));
}

TEST(NarrationPlayerVideoTest, FreeNamesAndSizes)
{
    LumivoxTest::TempDir videos;
    const std::string base = (videos / "talk").string();
    EXPECT_EQ(NarrationPlayer::FindFreeVideoName(base), base + ".mp4");
    // The temporary stream closes at the end of the statement, so the file exists when the next
    // name is asked for. The first name has no number, and counting starts at 2.
    std::ofstream(base + ".mp4") << "x";
    EXPECT_EQ(NarrationPlayer::FindFreeVideoName(base), base + "2.mp4");
    std::ofstream(base + "2.mp4") << "x";
    EXPECT_EQ(NarrationPlayer::FindFreeVideoName(base), base + "3.mp4");

    struct Case {
        const char* mode;
        int resolution;
        glm::ivec2 size;
    };
    // In normal mode the resolution is the height and the width follows from 16:9, so 720 * 16 / 9
    // = 1280 and 1080 * 16 / 9 = 1920. In both stereo modes the picture is a square with the
    // resolution as its side.
    for (const Case& c : {Case{"Normal", 720, {1280, 720}}, Case{"Normal", 1080, {1920, 1080}},
                          Case{"Stereo for PC", 720, {720, 720}}, Case{"Stereo for Phone", 720, {720, 720}}}) {
        ConfigManager::SetStringVariable("videoCaptureMode", c.mode);
        ConfigManager::SetIntVariable("videoCaptureResolution", c.resolution);
        EXPECT_EQ(NarrationPlayer::GetVideoCaptureSize(), c.size) << c.mode << " " << c.resolution;
    }
    // These settings are static and outlive the test, so they are set back to the values later
    // tests should meet.
    ConfigManager::SetStringVariable("videoCaptureMode", "Normal");
    ConfigManager::SetIntVariable("videoCaptureResolution", 1080);
}

TEST(NarrationPlayerVideoTest, ThePlayingNarrationIsCapturedIntoAFreeVideoName)
{
    Host host;
    host.keyFrames = std::make_unique<KeyFrameManager>();
    host.PutNarration("talk", RecordingBytes().Add(0.0, RecordingBytes::Update(uint32_t{260}, false)).Bytes());
    std::filesystem::create_directories(host.VideosFolder());
    // An existing talk.mp4 forces the capture onto the next free name, talk2.mp4, and would be
    // overwritten if the search were left out.
    std::ofstream(host.VideosFolder() / "talk.mp4") << "x";
    ConfigManager::SetStringVariable("videoCaptureMode", "Normal");
    ConfigManager::SetIntVariable("videoCaptureResolution", 720);
    ConfigManager::SetIntVariable("captureFrameRate", 30);
    ConfigManager::SetFloatVariable("captureBitRateMbps", 20.0f);
    NarrationPlayer player(&host);
    ASSERT_TRUE(player.Play("talk"));
    LumivoxTest::LogCapture log;
    player.RecordVideo();
    // The cast yields null if the capture manager holds some other kind of receiver, which the
    // assertion reports before the pointer is used.
    const auto receiver = std::dynamic_pointer_cast<KeyFrameCaptureReceiver>(host.capture.GetCaptureReceiver());
    ASSERT_TRUE(receiver);
    EXPECT_TRUE(receiver->IsRecording()) << log.Text();
    EXPECT_EQ(receiver->GetFileName(), (host.VideosFolder() / "talk2.mp4").string());
    EXPECT_EQ(receiver->GetSize(), glm::ivec2(1280, 720));
    EXPECT_TRUE(host.keyFrames->GetShouldStartCapture());
    EXPECT_EQ(host.progressBars, std::vector<std::string>{"Recording Narration Video"});
    // The test still holds `receiver`, so its destructor has not run. The file has to be completed
    // when the manager lets go of the receiver, not when the object dies.
    host.capture.SetReciever(nullptr); // the file is finished
    EXPECT_TRUE(std::filesystem::exists(host.VideosFolder() / "talk2.mp4"));
    ConfigManager::SetIntVariable("videoCaptureResolution", 1080);
}

// The refusal must come before any side effect: no progress bar appears and the capture manager is
// left without a receiver.
TEST(NarrationPlayerVideoTest, RefusedWithoutANarrationLoaded)
{
    Host host;
    NarrationPlayer player(&host);
    LumivoxTest::LogCapture log;
    player.RecordVideo();
    EXPECT_TRUE(log.Contains("no narration to record to video"));
    EXPECT_TRUE(host.progressBars.empty());
    EXPECT_FALSE(host.capture.GetCaptureReceiver());
}

TEST(NarrationPlayerSizeTest, SerializedSizes)
{
    // An empty list still takes 4 bytes for its count. Each text adds 4 bytes of length and its
    // characters: 4 + (4 + 2) + (4 + 0) = 14 for the second list, and 4 + 3 = 7 for the single
    // text.
    EXPECT_EQ(NarrationPlayer::GetSerializedSize(std::vector<std::string>{}), 4);
    EXPECT_EQ(NarrationPlayer::GetSerializedSize(std::vector<std::string>{"ab", ""}), 14);
    EXPECT_EQ(NarrationPlayer::GetSerializedSize(std::string("abc")), 7);
    // What the typed serialisation writes.
    SB::FileHandle file = NarrationTest::MemoryFileWith("");
    SB::WriteToFile(file, std::vector<std::string>{"ab", ""});
    // Ties the computed size to the bytes really written, for the same list as above. If the
    // format changes in one place and not the other, one of the two checks fails.
    EXPECT_EQ(file.GetSize(), 14u);
}

TEST(NarrationPlayerSizeTest, TimeStampFileName)
{
    const std::string name = NarrationPlayer::GetTimeStampFilename();
    // The size is asserted first because the checks below index into the text. A date and a time
    // joined as YYYY-MM-DD_HH-MM-SS have 19 characters, with the separators tested here at 4, 10
    // and 13.
    ASSERT_EQ(name.size(), 19u);
    EXPECT_EQ(name[4], '-');
    EXPECT_EQ(name[10], '_');
    EXPECT_EQ(name[13], '-');
}

} // namespace NarrationPlayerTests
