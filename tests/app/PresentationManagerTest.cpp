// Presentations as the application plays them: narrations recorded with the
// player are packed into presentations of the library, which the manager
// plays narration by narration from the frame update, refusing files the
// build is too old for; durations, missing projects, and a presentation
// captured to a video.
#include "ApplicationTestSupport.h"
#include "support/LogCapture.h"
#include "support/RecordingProgressHost.h"

#include "app/core/Core.h"
#include "app/vrscene/Podium.h"
#include "narration/Preview.h"
#include "app/vrscene/RoomManager.h"

#include "libraries/NarrationFile.h"
#include "libraries/PresentationLibrary.h"
#include "libraries/VolumeLibrary.h"
#include "multiplayer/MultiplayerClient.h"
#include "narration/CaptureManager.h"
#include "narration/KeyFrameCaptureReceiver.h"
#include "narration/KeyFrameManager.h"
#include "narration/MediaProbe.h"
#include "narration/NarrationPlayer.h"
#include "narration/PresentationManager.h"

#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace PresentationManagerTests {

using LumivoxTest::LogCapture;
using Strings = std::vector<std::string>;
using Warning = std::pair<std::string, int>;

// The time step Frame hands to the application. Frame limits below are counted in it, so 600
// frames are 20 seconds of played time, and the tolerance on summed clocks is given in multiples
// of it.
constexpr float kFrame = 1.0f / 30.0f;

// Tests hand the manager the address of a local one of these and read the count afterwards, so the
// object has to outlive every frame or stop that may still call it.
class CountingCallback : public CSharpCallback {
public:
    void PerformVoidCallback() override { ++calls; }
    int calls = 0;
};

// Tests run the whole chain: Record makes a narration file with the player, AsNarration repacks
// it, Create writes the presentation into the library, and Frame drives the application so that
// the manager can move from one narration to the next.
class PresentationManagerTest : public LumivoxTest::InitialisedApplicationTest {
protected:
    void SetUp() override
    {
        // The base goes first because TheCore() dereferences the core held by m_app. Build number
        // 0 is accepted whatever minimum a file asks for, so only the test that sets another
        // number can meet a refusal.
        LumivoxTest::InitialisedApplicationTest::SetUp();
        TheCore().SetBuildNumber(0);
    }
    void TearDown() override
    {
        // The callbacks go with the test.
        Manager().SetPlayPresentationCallback(nullptr);
        Manager().SetStopPresentationCallback(nullptr);
        Manager().SetUpdateHighlightedNarrationCallback(nullptr);
        // Last, because Manager() still reaches through the core of m_app for the three calls
        // above.
        LumivoxTest::InitialisedApplicationTest::TearDown();
    }

    Core& TheCore() { return *m_app.GetCore(); }
    PresentationManager& Manager() { return *TheCore().GetPresentationManager(); }
    NarrationPlayer& Player() { return *TheCore().GetNarrationPlayer(); }
    PresentationLibrary& Library() { return *TheCore().GetPresentationLibrary(); }

    // One turn of the application, update before drawing. The clock is read after both and
    // overwritten each time, so what stays under a name is the last value seen while that
    // narration was still playing. A narration that never played leaves no entry, and two
    // narrations sharing a name would share one.
    void Frame()
    {
        m_app.Update(kFrame);
        m_app.DrawAll();
        // What the player has played of its narration, by name, as the
        // frame leaves it.
        if (Player().GetState() == NarrationPlayer::kPlaying)
            m_clocks[Player().GetPlayingNarrationName()] = Player().GetElapsedSeconds();
    }
    template <typename Condition>
    bool FramesUntil(Condition done, int limit)
    {
        // The condition is tested before each frame, so one that already holds costs no frame at
        // all. The check after the loop is needed for a condition that comes true on the very last
        // allowed frame.
        for (int i = 0; i < limit; ++i) {
            if (done())
                return true;
            Frame();
        }
        return done();
    }

    // Records `frames` frames with the player into the narration library.
    NarrationFile Record(const std::string& name, int frames)
    {
        Player().RecordWithCountdown(name);
        // The countdown only runs down as frames pass, so recording is waited for, within 200
        // frames or about 6.7 seconds. EXPECT is used because ASSERT needs a function returning
        // void, and this one returns the file.
        EXPECT_TRUE(FramesUntil([&] { return Player().GetState() == NarrationPlayer::kRecording; }, 200));
        // The narrator stands 1.7 m up and walks along x; the session
        // hears of the head and the viewpoint every frame.
        MultiplayerClient& client = *TheCore().GetMultiplayerClient();
        // Head and viewpoint are set before Frame so that the frame sees its own position. With 10
        // frames, x runs from 0.01 to 0.10.
        for (int i = 0; i < frames; ++i) {
            const glm::vec3 position(0.01f * static_cast<float>(i + 1), 0.0f, 1.7f);
            client.UpdateHeadTransform(glm::translate(glm::mat4(1.0f), position));
            client.UpdateNarrationViewerPosition(position);
            Frame();
        }
        // Stopping, saving and reading go in this order: the recording is ended, saved to the
        // library, and then read back under the same name, so the caller gets what was stored.
        EXPECT_TRUE(Player().StopRecording());
        Player().SaveRecording();
        EXPECT_EQ(Player().GetState(), NarrationPlayer::kIdle);
        return Player().ReadNarrationFile(name);
    }
    // Takes duration, recording and preview from the recorded file but puts in a name of its own,
    // which lets one recording appear as several narrations that can be told apart while playing.
    static PresentationFile::Narration AsNarration(const NarrationFile& recorded, const std::string& name)
    {
        PresentationFile::Narration narration;
        narration.narrationName = name;
        narration.narrationDurationSeconds = recorded.narration.narrationDurationSeconds;
        narration.narrationRecording = recorded.narration.recording;
        narration.narrationThumbnail = recorded.preview;
        return narration;
    }
    // Narrations of the given names taking turns over the recordings.
    std::vector<PresentationFile::Narration> Narrations(const Strings& names,
                                                       const std::vector<NarrationFile>& recordings)
    {
        std::vector<PresentationFile::Narration> narrations;
        // The remainder wraps around the recordings: four names over two recordings give the first
        // to "one" and "three", the second to "two" and "four". The recordings must not be empty
        // when there are names, or the remainder would divide by zero.
        for (size_t i = 0; i < names.size(); ++i)
            narrations.push_back(AsNarration(recordings[i % recordings.size()], names[i]));
        return narrations;
    }
    void Create(const std::string& title, int minBuildNumber, const std::vector<PresentationFile::Narration>& narrations,
                const std::vector<PresentationFile::NarrationProject>& projects = {})
    {
        // The title is also what PlayPresentation looks up, and it names the file: "Tour" becomes
        // presentation/Tour.vxp. A failed ASSERT here leaves only this helper; the calling test
        // runs on.
        ASSERT_TRUE(Library().CreatePresentationFile(title, "Ann", "", minBuildNumber, projects, {}, narrations));
    }
    // Stopping the player alone is not enough, since the manager would take the next narration on
    // the following frame. The player is skipped when idle, as it is after a refused presentation,
    // while the manager is told to stop in either case.
    void StopBoth()
    {
        if (Player().GetState() != NarrationPlayer::kIdle)
            Player().StopPlaying();
        Manager().StopPlaying();
    }

    // Last elapsed seconds seen for each narration, by name; filled by Frame.
    std::map<std::string, double> m_clocks;
};

TEST_F(PresentationManagerTest, PlaysFromTheChosenNarrationToTheEndAndAddsUpTheClocks)
{
    // The two lengths differ so that the clocks can be told apart: "three" gets the 10 frame
    // recording and "four" the 25 frame one.
    const std::vector<NarrationFile> recorded = {Record("short", 10), Record("longer", 25)};
    Create("Tour", 0, Narrations({"one", "two", "three", "four"}, recorded));
    CountingCallback played;
    CountingCallback highlighted;
    Manager().SetPlayPresentationCallback(&played);
    Manager().SetUpdateHighlightedNarrationCallback(&highlighted);
    // A leftover value, so that the 0.0 expected after the start can only come from a reset.
    Manager().SetElapsedSeconds(99.0);

    // Indices count from 0, so 2 picks "three", leaving one more narration to follow it.
    ASSERT_TRUE(Manager().PlayPresentation("Tour", 2));
    EXPECT_EQ(Manager().GetState(), 1);
    EXPECT_EQ(Manager().GetNarrationIndex(), 2);
    EXPECT_EQ(Manager().GetElapsedSeconds(), 0.0);
    EXPECT_EQ(Manager().GetCurrentPresentationFilePath(), SB::Path("presentation/Tour.vxp"));
    EXPECT_EQ(Player().GetPlayingNarrationName(), "three");
    EXPECT_EQ(played.calls, 1);
    // The podium turns to the viewer's side and the preview reloads.
    EXPECT_EQ(TheCore().GetPodium()->GetMode(), 0);
    EXPECT_TRUE(TheCore().GetPreview()->GetDirty());

    // The frame update goes on with the fourth narration, then ends.
    ASSERT_TRUE(FramesUntil([&] { return Player().GetPlayingNarrationName() == "four"; }, 600));
    EXPECT_EQ(Manager().GetNarrationIndex(), 3);
    EXPECT_EQ(highlighted.calls, 1);
    EXPECT_EQ(Manager().GetState(), 1);
    ASSERT_TRUE(FramesUntil([&] { return Manager().GetState() == 0; }, 600));
    EXPECT_EQ(Player().GetState(), NarrationPlayer::kIdle);
    EXPECT_EQ(Manager().GetCurrentNarrationsSize(), 0);
    // The first call was counted once "four" was playing; the end of the presentation adds the
    // second. The play callback stays at one, so moving on does not count as a new start.
    EXPECT_EQ(highlighted.calls, 2);
    EXPECT_EQ(played.calls, 1);
    ASSERT_EQ(m_clocks.count("one"), 0u) << "nothing before the chosen narration played";
    // Each clock was last read on a frame where its narration still played, so the final stretch
    // of each may be absent. Two narrations allow about a frame each, and the half frame is slack:
    // 2.5 / 30 is about 0.083 seconds.
    EXPECT_NEAR(Manager().GetElapsedSeconds(), m_clocks["three"] + m_clocks["four"], 2.5 * kFrame);
    EXPECT_GT(m_clocks["four"], m_clocks["three"]) << "the longer recording plays longer";
}

TEST_F(PresentationManagerTest, AFileForANewerBuildIsRefusedWithAWarning)
{
    Create("New", 1200, Narrations({"one"}, {Record("short", 5)}));
    // The file asks for build 1200. 1199 and 1200 sit on either side of the limit, showing that an
    // equal build is enough, and 0 plays although it is the smaller number.
    const struct {
        int build;
        bool plays;
    } cases[] = {{1100, false}, {1199, false}, {1200, true}, {1201, true}, {0, true}, {1300, true}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.build);
        TheCore().SetBuildNumber(row.build);
        // Blanks the last warning, so that a refusal from the row before cannot pass for one of
        // this row, and a row that plays can prove it showed none.
        TheCore().ShowHUDWarning("", 0);
        EXPECT_EQ(Manager().PlayPresentation("New"), row.plays);
        EXPECT_EQ(Manager().GetState(), row.plays ? 1 : 0);
        EXPECT_EQ(Player().GetState(), row.plays ? NarrationPlayer::kPlaying : NarrationPlayer::kIdle);
        EXPECT_EQ(TheCore().GetLastHUDWarning(), row.plays ? Warning("", 0) : Warning("Update Required", 3000));
        StopBoth();
    }
    // The tutorials' form tests the build the same way.
    LumivoxTest::TempDir resources;
    std::filesystem::copy_file(m_home.Path() / "var" / "lib" / "Lumivox" / "presentation" / "New.vxp",
                               resources / "New.vxp");
    // Given an SB::Path instead of a title, PlayPresentation finds the file through the resource
    // search paths, so the copy's folder has to be added first. The current path then stays
    // "New.vxp", without the library's "presentation/" in front.
    SB::FileSystem::AddResourcesSearchPath(resources.Path());
    TheCore().SetBuildNumber(1100);
    EXPECT_FALSE(Manager().PlayPresentation(SB::Path("New.vxp")));
    EXPECT_EQ(TheCore().GetLastHUDWarning().first, "Update Required");
    TheCore().SetBuildNumber(1200);
    EXPECT_TRUE(Manager().PlayPresentation(SB::Path("New.vxp")));
    EXPECT_EQ(Manager().GetCurrentPresentationFilePath(), SB::Path("New.vxp"));
    StopBoth();
}

TEST_F(PresentationManagerTest, ChoosingTheNextNarrationWhilePlayingRestartsFromIt)
{
    Create("Pair", 0, Narrations({"one", "two", "three"}, {Record("short", 5)}));
    ASSERT_TRUE(Manager().PlayPresentation("Pair", 1));
    ASSERT_EQ(Player().GetPlayingNarrationName(), "two");
    // While playing, the index is stored one lower than asked, because the manager steps it up by
    // one when it moves on. Asking for 0 stores -1, and the step then lands on 0, which is "one".
    Manager().SetNarrationIndex(0);
    EXPECT_EQ(Manager().GetNarrationIndex(), -1);
    ASSERT_TRUE(FramesUntil([&] { return Player().GetPlayingNarrationName() == "one"; }, 600));
    EXPECT_EQ(Manager().GetNarrationIndex(), 0);
    EXPECT_EQ(Manager().GetState(), 1);

    // Past the end, the first comes next; below 0, the presentation ends.
    Manager().SetNarrationIndex(3);
    EXPECT_EQ(Manager().GetNarrationIndex(), -1);
    // A negative index is stored as the last one, here 2 of three narrations. The next step would
    // reach 3, past the end, so the presentation finishes once the player stops and a single frame
    // runs.
    Manager().SetNarrationIndex(-4);
    EXPECT_EQ(Manager().GetNarrationIndex(), 2);
    Player().StopPlaying();
    Frame();
    EXPECT_EQ(Manager().GetState(), 0);
    EXPECT_EQ(Player().GetState(), NarrationPlayer::kIdle);
}

TEST_F(PresentationManagerTest, WhatCannotBePlayedIsRefused)
{
    Create("Empty", 0, {});
    Create("One", 0, Narrations({"one"}, {Record("short", 5)}));
    CountingCallback played;
    Manager().SetPlayPresentationCallback(&played);
    Manager().SetElapsedSeconds(7.0);

    // Not in the library: the time is reset and the host told all the same.
    EXPECT_FALSE(Manager().PlayPresentation("Missing"));
    EXPECT_EQ(Manager().GetElapsedSeconds(), 0.0);
    EXPECT_EQ(played.calls, 1);
    // Titles are given without the extension, so this is refused although "One" itself can be
    // played.
    EXPECT_FALSE(Manager().PlayPresentation("One.vxp"));
    // "One" has only index 0, so 1 is just past the end and -1 just before the start; "Empty" has
    // not even an index 0. The first pair is spelled out because the type of the list is deduced
    // from it.
    for (const auto& [name, index] : {std::pair<const char*, int>("One", 1), {"One", -1}, {"Empty", 0}}) {
        SCOPED_TRACE(std::string(name) + " " + std::to_string(index));
        EXPECT_FALSE(Manager().PlayPresentation(name, index));
        EXPECT_EQ(Manager().GetState(), 0);
        EXPECT_EQ(Player().GetState(), NarrationPlayer::kIdle);
    }
    // Nothing is chosen in a presentation without narrations (the last one
    // read).
    Manager().SetNarrationIndex(1);
    EXPECT_EQ(Manager().GetNarrationIndex(), 0);

    LogCapture log;
    EXPECT_FALSE(Manager().PlayPresentation(SB::Path("training/Missing.vxp")));
    EXPECT_TRUE(log.Contains("training/Missing.vxp")) << log.Text();
    EXPECT_EQ(Manager().GetState(), 0);
    // No video without a presentation playing.
    Manager().RecordVideo();
    EXPECT_TRUE(log.Contains("no presentation to record to video")) << log.Text();
    EXPECT_EQ(TheCore().GetCaptureManager()->GetCaptureReceiver(), nullptr);

    // Stopping tells the host and clears the slide: the blank one after the
    // active files.
    CountingCallback stopped;
    // Set only after the refusals above, so the single call counted below belongs to StopBoth.
    Manager().SetStopPresentationCallback(&stopped);
    ASSERT_TRUE(Manager().PlayPresentation("One"));
    StopBoth();
    EXPECT_EQ(stopped.calls, 1);
    EXPECT_EQ(Manager().GetState(), 0);
    EXPECT_EQ(Manager().GetNarrationIndex(), 0);
    // Active files are indexed from 0, so the size of the list is one past the last: with three
    // files at 0 to 2, the blank slide is 3.
    EXPECT_EQ(TheCore().GetSupplementalFileManager()->GetSlideIndex(),
              static_cast<int>(TheCore().GetSupplementalLibrary()->GetActiveFilesList().size()));
}

TEST_F(PresentationManagerTest, DurationsAddUpAndMissingProjectsAreNamed)
{
    // These carry names and durations but no recordings, which suffices because the sums below
    // come from the stored duration fields.
    std::vector<PresentationFile::Narration> narrations(3);
    const int seconds[] = {30, 45, 60};
    for (int i = 0; i < 3; ++i) {
        narrations[i].narrationName = "n" + std::to_string(i + 1);
        narrations[i].narrationDurationSeconds = seconds[i];
    }
    VolumeLibrary& projects = *TheCore().GetVolumeLibrary();
    for (const char* name : {"Brain", "Heart", "Lung"}) {
        IVolumeLibrary::LibraryEntry entry;
        entry.name = name;
        entry.path = std::string("/data/") + name + ".vxg";
        projects.PutEntry(entry, std::string("hash-") + name);
    }
    const std::vector<PresentationFile::NarrationProject> present = {
        {"Brain", "hash-Brain", ""}, {"Heart", "hash-Heart", ""}, {"Lung", "hash-Lung", ""}};
    std::vector<PresentationFile::NarrationProject> oneMissing = present;
    // Kidney was never put into the library, under either its name or its hash, while the other
    // two entries still match.
    oneMissing[1] = {"Kidney", "hash-Kidney", ""};
    Create("Long", 0, narrations, present);
    Create("Partial", 0, narrations, oneMissing);

    EXPECT_EQ(Manager().GetPresentationDuration("Long"), 135);
    EXPECT_EQ(Manager().GetPresentationDuration("Absent"), 0);
    // The path would lead back to the existing "Long" file, yet the result is 0 as for an absent
    // title.
    EXPECT_EQ(Manager().GetPresentationDuration("../presentation/Long"), 0);
    ASSERT_TRUE(Manager().PlayPresentation("Long"));
    EXPECT_EQ(Manager().GetCurrentPlayingPresentationDuration(), 135);
    EXPECT_FLOAT_EQ(Manager().GetElapsedPresentationTime("n1"), 0.0f);
    // The sum of the durations before the named narration: 30 + 45 = 75 for "n3" and nothing for
    // "n1". An unknown name never ends the summing, so it yields the full 135.
    EXPECT_FLOAT_EQ(Manager().GetElapsedPresentationTime("n3"), 75.0f);
    EXPECT_FLOAT_EQ(Manager().GetElapsedPresentationTime("nobody"), 135.0f);
    StopBoth();

    TheCore().ShowHUDWarning("", 0);
    EXPECT_EQ(Manager().CheckProjects("Long"), Strings{});
    EXPECT_EQ(TheCore().GetLastHUDWarning().first, "");
    EXPECT_EQ(Manager().CheckProjects("Partial"), Strings{"Kidney"});
    EXPECT_EQ(TheCore().GetLastHUDWarning(), Warning("You are missing projects \nshown in this presentation", 3000));
    // The warning for "Partial" is still the last one shown and must be blanked, so that the check
    // after "Absent" can tell that an unreadable title names no projects and warns of nothing.
    TheCore().ShowHUDWarning("", 0);
    EXPECT_EQ(Manager().CheckProjects("Absent"), Strings{});
    EXPECT_EQ(TheCore().GetLastHUDWarning().first, "");
}

// A presentation captured to a video takes the first free name after its
// title, plays both narrations by the video's clock and ends the video with
// its last narration.
TEST_F(PresentationManagerTest, RecordVideoCapturesThePresentationUntilItEnds)
{
    const std::vector<NarrationFile> recorded = {Record("first", 10), Record("second", 10)};
    Create("Demo", 0, Narrations({"one", "two"}, recorded));
    const std::filesystem::path videos = SB::FileSystem::GetAbsolutePath(SB::Path(), SB::Location::UserVideos);
    std::filesystem::create_directories(videos);
    // Occupies the plain name, so the video has to move on to Demo2.mp4. The temporary stream
    // closes at the end of this statement, so the text is on disk before recording starts, and it
    // is read back at the end to show it was not overwritten.
    std::ofstream(videos / "Demo.mp4") << "taken";
    ConfigManager::SetStringVariable("videoCaptureMode", "Normal");
    // The resolution is the height of the video; with the 160 by 90 viewport below it gives 160 by
    // 90 pixels. These settings have to be in place before RecordVideo, which creates the
    // receiver.
    ConfigManager::SetIntVariable("videoCaptureResolution", 90);
    ConfigManager::SetIntVariable("captureFrameRate", 30);
    m_app.SetScreenViewportSize({160, 90, 160, 90});

    // Has to come before RecordVideo, which does nothing but log when no presentation is playing.
    ASSERT_TRUE(Manager().PlayPresentation("Demo"));
    LogCapture log;
    LumivoxTest::RecordingProgressHost progress(*TheCore().GetRoom());
    Manager().RecordVideo();
    CaptureManager& capture = *TheCore().GetCaptureManager();
    auto receiver = std::dynamic_pointer_cast<KeyFrameCaptureReceiver>(capture.GetCaptureReceiver());
    ASSERT_TRUE(receiver);
    ASSERT_TRUE(receiver->IsRecording()) << log.Text();
    EXPECT_EQ(receiver->GetFileName(), (videos / "Demo2.mp4").string());
    EXPECT_TRUE(TheCore().GetKeyFrameManager()->GetShouldStartCapture());
    EXPECT_EQ(receiver->GetSize(), glm::ivec2(160, 90));
    auto* room = dynamic_cast<RoomManager*>(TheCore().GetRoomManager());
    ASSERT_NE(room, nullptr);
    EXPECT_TRUE(room->HasProgressBar());
    EXPECT_EQ(room->GetProgressTitle(), "Recording Presentation Video");
    // The file is finished when its last holder lets it go.
    receiver.reset();

    // The manager letting go of the receiver marks the end of the video. With the test's own
    // pointer already released, the file can be complete by the time it is probed. The limit of
    // 1500 frames is 50 seconds at kFrame.
    ASSERT_TRUE(FramesUntil([&] { return capture.GetCaptureReceiver() == nullptr; }, 1500))
        << "the video ends by itself";
    EXPECT_EQ(Manager().GetState(), 0);
    // Each count is 0 or 1 in a map, so the sum reaches 2 only when both names were seen playing.
    EXPECT_EQ(m_clocks.count("one") + m_clocks.count("two"), 2u) << "both narrations played";
    EXPECT_FALSE(TheCore().GetKeyFrameManager()->GetIsCapturing());
    EXPECT_FALSE(room->HasProgressBar());
    const LumivoxTest::ProbeFields video = LumivoxTest::ProbeStream(videos / "Demo2.mp4", "v:0");
    // The probe gives text fields, hence "160" as a string. Looking up an absent key with at()
    // would throw, so an absent field is compared as empty and fails as an ordinary expectation.
    EXPECT_EQ(video.count("codec_name") ? video.at("codec_name") : "", "h264");
    EXPECT_EQ(video.count("width") ? video.at("width") : "", "160");
    EXPECT_EQ(video.count("height") ? video.at("height") : "", "90");
    std::ifstream taken(videos / "Demo.mp4");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(taken)), std::istreambuf_iterator<char>()), "taken");
    // The setting is changed through static calls, not through the fixture, so the 90 from above
    // could otherwise carry over into tests run later in the same process.
    ConfigManager::SetIntVariable("videoCaptureResolution", 1080);
}

} // namespace PresentationManagerTests
