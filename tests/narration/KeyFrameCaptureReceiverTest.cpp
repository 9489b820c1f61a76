// The video capture receiver: what ffprobe and ffmpeg find in the MP4 files
// it writes from generated pictures and a spoken voice, its clock and end,
// its folders, and how it turns away pictures, voice and set-ups it cannot
// use.
#include "narration/KeyFrameCaptureReceiver.h"
#include "narration/AvatarHost.h"

#include "foundation/ConfigManager.h"
#include "foundation/Raster.h"

#include "narration/MediaProbe.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/WorldOnlyTrackHost.h"

#include "statesync/DynamicState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using LumivoxTest::LogCapture;
using LumivoxTest::ScopedEnv;
using LumivoxTest::TempDir;

namespace {

// Bytes of one microphone buffer: 1354 samples.
constexpr int kVoiceBufferBytes = 2708;

// An RGB8 picture (rows bottom-up, padded) whose colours move with `index`
// and whose bottom rows are white, so that an upside-down read shows.
Raster Picture(int width, int height, int index)
{
    Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width, height, 1));
    for (int y = 0; y < height; ++y) {
        uint8_t* row = picture.GetScanLinePtr(y, 0);
        for (int x = 0; x < width; ++x) {
            // The white band is the lowest eighth of the rows: at height 240 it is rows 0 to 29.
            // The upright test samples the video's lowest 20 rows, which lie well inside it, so
            // blur at the band's edge cannot reach the sampled rows.
            const bool bottom = y < height / 8;
            // Red moves by four per picture and wraps at 256, so neighbouring pictures differ and
            // the encoder is given real motion.
            row[3 * x + 0] = bottom ? 255 : static_cast<uint8_t>((x + 4 * index) & 0xff);
            row[3 * x + 1] = bottom ? 255 : static_cast<uint8_t>((y * 2 + index) & 0xff);
            row[3 * x + 2] = bottom ? 255 : static_cast<uint8_t>(index * 3 & 0xff);
        }
    }
    return picture;
}

// Each test gets its own home folder through LUMIVOX_HOME_ROOT, and the two capture settings,
// which are global, are fixed before the test and put back after it.
class KeyFrameCaptureReceiverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With the rate fixed at 30, picture n is due at n/30 s. The expected clocks, frame counts
        // and durations below are worked out from that.
        ConfigManager::SetIntVariable("captureFrameRate", 30);
        ConfigManager::SetFloatVariable("captureBitRateMbps", 20.0f);
    }
    void TearDown() override
    {
        ConfigManager::SetIntVariable("captureFrameRate", m_frameRate);
        ConfigManager::SetFloatVariable("captureBitRateMbps", m_bitRate);
    }

    // Nothing in the fixture makes this folder. The receiver has to make it, and one test puts a
    // plain file in its place to see that fail.
    std::filesystem::path VideosFolder() const { return m_folder.Path() / "home" / "Videos" / "Lumivox"; }
    // The path of a video in a sub-folder of the videos folder.
    std::string VideoPath(const std::string& name, const std::string& folder = "Movies") const
    {
        // The name carries no extension: the receiver adds ".mp4" itself, which is why the tests
        // append it when they look for the file.
        return (VideosFolder() / folder / name).string();
    }

    // The order of these members matters. The environment variable's value is built from the
    // folder's path, so the folder has to be constructed first, and it is also destroyed after the
    // variable's guard.
    TempDir m_folder;
    ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", (m_folder.Path() / "home").string()};
    // Both initialisers run while the fixture is constructed, before SetUp changes the settings,
    // so they hold the values that TearDown has to restore.
    int m_frameRate = ConfigManager::GetIntVariable("captureFrameRate");
    float m_bitRate = ConfigManager::GetFloatVariable("captureBitRateMbps");
};

TEST_F(KeyFrameCaptureReceiverTest, KeyFrameMovieOfTwoSecondsHasSixtyOneUprightFramesAndASilentVoiceTrack)
{
    const std::string path = VideoPath("movie");
    const glm::ivec2 size(320, 240);
    {
        // The receiver lives in an inner scope because its destructor finishes the file. Probing
        // the video before that would miss the pictures still held in the encoder.
        KeyFrameCaptureReceiver receiver(path, size, 2000, nullptr);
        ASSERT_TRUE(receiver.IsRecording());
        EXPECT_FLOAT_EQ(receiver.GetEndTime(), 2.0f);
        int frames = 0;
        // The limit of 100 keeps a receiver that never reports its end from hanging the test.
        while (!receiver.IsDone() && frames < 100) {
            EXPECT_FLOAT_EQ(receiver.GetNextFrameTime(), static_cast<float>(frames) / 30.0f);
            receiver.PushFrame(Picture(size.x, size.y, frames));
            ++frames;
        }
        // The end time is inclusive. After 60 pictures the next one is due at 60/30 = 2.0 s, which
        // is not past the end, so it is still taken. After 61 the next would be at 2.033 s and the
        // receiver is done.
        EXPECT_EQ(frames, 61);
        EXPECT_EQ(receiver.GetEncodedFrames(), 61);
    }
    const std::filesystem::path file = path + ".mp4";
    ASSERT_TRUE(std::filesystem::exists(file));
    const auto video = LumivoxTest::ProbeStream(file, "v:0");
    EXPECT_EQ(video.at("codec_name"), "h264");
    EXPECT_EQ(video.at("pix_fmt"), "yuv420p");
    EXPECT_EQ(video.at("width"), "320");
    EXPECT_EQ(video.at("height"), "240");
    EXPECT_EQ(video.at("avg_frame_rate"), "30/1");
    // The last picture, held back by the B-frame, is drained into the file.
    EXPECT_EQ(video.at("nb_read_frames"), "61");
    EXPECT_EQ(video.at("index"), "0");
    // A video without voice has the voice stream all the same, silent and
    // as long as the pictures.
    EXPECT_EQ(LumivoxTest::StreamCount(file), 2);
    const auto audio = LumivoxTest::ProbeStream(file, "a:0");
    EXPECT_EQ(audio.at("index"), "1");
    EXPECT_EQ(audio.at("codec_name"), "aac");
    EXPECT_EQ(audio.at("sample_rate"), "12000");
    EXPECT_EQ(audio.at("channels"), "1");
    // The silence should last 61/30 = 2.033 s. AAC comes in frames of 1024 samples, 0.085 s at
    // 12000 Hz, so the length can be off by about one frame, which the tolerance of 0.1 covers.
    EXPECT_NEAR(std::stod(audio.at("duration")), 61.0 / 30.0, 0.1);
    EXPECT_EQ(LumivoxTest::AudioPeak(file), 0);
    EXPECT_EQ(LumivoxTest::DecodeErrors(file), "");

    // Upright: the picture's bottom rows (white) are the video's bottom
    // rows, its top rows the coloured ones.
    const std::string rgb = LumivoxTest::FirstPictureRgb(file);
    ASSERT_EQ(rgb.size(), static_cast<size_t>(size.x * size.y * 3));
    // Averages all three channels of one row, counted from the top. The cast to uint8_t matters: a
    // plain char may be signed, and white would then count as -1 instead of 255.
    const auto rowMean = [&](int row) {
        double sum = 0.0;
        for (int i = 0; i < size.x * 3; ++i)
            sum += static_cast<uint8_t>(rgb[static_cast<size_t>(row * size.x * 3 + i)]);
        return sum / (size.x * 3);
    };
    // In picture 0 the top row is y = 239: red averages about 108, green is 478 & 255 = 222 and
    // blue is 0, a mean near 110. The limit of 200 leaves room for the losses of the encoding
    // while still telling these rows from white.
    for (int row : {0, 10, 20})
        EXPECT_LT(rowMean(row), 200.0) << "row " << row << " from the top";
    for (int row : {size.y - 20, size.y - 10, size.y - 1})
        EXPECT_GT(rowMean(row), 245.0) << "row " << row << " from the top";
}

// The encoders' banners (the H.264 encoder's options, its CPU and profile)
// are FFmpeg's information, below the log's warnings: an encode prints none
// of them, on the standard error or in the log.
TEST_F(KeyFrameCaptureReceiverTest, AnEncodePrintsNoEncoderBanner)
{
    // The log and the standard error are captured separately, since a banner could come out of
    // either.
    LogCapture log;
    ::testing::internal::CaptureStderr();
    {
        const glm::ivec2 size(64, 48);
        KeyFrameCaptureReceiver receiver(VideoPath("quiet"), size, 100, nullptr);
        for (int frame = 0; frame < 10 && !receiver.IsDone(); ++frame)
            receiver.PushFrame(Picture(size.x, size.y, frame));
    }
    // Collected after the receiver's scope has ended, so whatever the encoders print while they
    // are closed is looked at as well.
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Without this check a receiver that never encoded anything would pass, as it would print no
    // banner either.
    ASSERT_TRUE(std::filesystem::exists(VideoPath("quiet") + ".mp4"));
    for (const char* banner : {"libx264", "using cpu capabilities", "profile High", "options:"}) {
        EXPECT_EQ(err.find(banner), std::string::npos) << err;
        EXPECT_FALSE(log.Contains(banner)) << log.Text();
    }
}

TEST_F(KeyFrameCaptureReceiverTest, VoiceBecomesAMonoAacTrackThatLosesNoPacketAtTenFramesPerSecond)
{
    // At ten pictures per second a picture lasts 0.1 s but a voice frame only 1024/12000 = 0.085
    // s. Time stamps counted in whole pictures would therefore put two voice packets on one stamp,
    // which is the case this rate brings out.
    ConfigManager::SetIntVariable("captureFrameRate", 10);
    const std::vector<int16_t> voice = LumivoxTest::SpokenVoice("the cells divide along the spindle", 10.0);
    // Ten seconds at 12000 samples per second. The packet count below relies on this rate.
    ASSERT_EQ(voice.size(), 120000u);
    const std::string path = VideoPath("voice");
    const glm::ivec2 size(160, 96);
    // 240000 bytes hold 88 whole buffers of 2708. The rest of the voice is not pushed, so the
    // expectations use the pushed count, 88 * 1354 = 119152 samples, and not the length of the
    // voice.
    const int buffers = static_cast<int>(voice.size() * 2 / kVoiceBufferBytes);
    int64_t pushed = 0;
    {
        KeyFrameCaptureReceiver receiver(path, size, KeyFrameCaptureReceiver::kNoEndTimeMs, nullptr);
        ASSERT_TRUE(receiver.IsRecording());
        for (int i = 0; i < buffers; ++i) {
            // The offset is in samples and the size in bytes, hence the halving on the pointer's
            // side alone.
            receiver.PushAudioBuffer(voice.data() + i * kVoiceBufferBytes / 2, kVoiceBufferBytes);
            pushed += kVoiceBufferBytes / 2;
            // About one picture per 0.1 s of voice.
            if (i % 8 == 0)
                receiver.PushFrame(Picture(size.x, size.y, i));
        }
        EXPECT_FALSE(receiver.IsDone());
    }
    const std::filesystem::path file = path + ".mp4";
    EXPECT_EQ(LumivoxTest::StreamCount(file), 2);
    const auto audio = LumivoxTest::ProbeStream(file, "a:0");
    EXPECT_EQ(audio.at("codec_name"), "aac");
    EXPECT_EQ(audio.at("sample_rate"), "12000");
    EXPECT_EQ(audio.at("channels"), "1");
    // Every 1024-sample frame of the voice, with the encoder's priming
    // frame, is a packet in the file: none shares a time stamp.
    const int expectedPackets = static_cast<int>(std::ceil((static_cast<double>(pushed) + 1024.0) / 1024.0));
    // For 119152 samples the sum is (119152 + 1024) / 1024 = 117.36, rounded up to 118. The
    // rounding counts the last, partly filled frame, which has to be written when the receiver
    // closes.
    EXPECT_EQ(audio.at("nb_read_packets"), std::to_string(expectedPackets));
    EXPECT_NEAR(std::stod(audio.at("duration")), static_cast<double>(pushed) / 12000.0, 0.1);
    EXPECT_EQ(LumivoxTest::DecodeErrors(file), "");
}

TEST_F(KeyFrameCaptureReceiverTest, SkippedFramesAdvanceTheClockButLeaveNoGapInTheVideo)
{
    const std::string path = VideoPath("skips");
    {
        KeyFrameCaptureReceiver receiver(path, {64, 48}, KeyFrameCaptureReceiver::kNoEndTimeMs, nullptr);
        // An empty raster stands for a picture that was not delivered. It counts as skipped and
        // moves the clock on, but gives the encoder nothing.
        receiver.PushFrame(Raster());
        receiver.PushFrame(Picture(64, 48, 0));
        receiver.PushFrame(Raster());
        receiver.PushFrame(Raster());
        receiver.PushFrame(Picture(64, 48, 1));
        EXPECT_EQ(receiver.GetSkippedFrames(), 3);
        EXPECT_EQ(receiver.GetEncodedFrames(), 2);
        // The clock counts pushes of both kinds: three skipped and two encoded make the next
        // picture the one at 5/30 s.
        EXPECT_FLOAT_EQ(receiver.GetNextFrameTime(), 5.0f / 30.0f);
    }
    const std::vector<double> times = LumivoxTest::VideoFrameTimes(path + ".mp4");
    ASSERT_EQ(times.size(), 2u);
    EXPECT_DOUBLE_EQ(times[0], 0.0);
    // The second picture was the fifth push, yet it is shown 1/30 s after the first: the time
    // stamps in the file follow the encoded pictures, not the clock.
    EXPECT_NEAR(times[1], 1.0 / 30.0, 1e-4);
}

TEST_F(KeyFrameCaptureReceiverTest, EndTimeAndBitRateFollowTheirSettings)
{
    // No end: the float the creators' largest end time becomes.
    {
        KeyFrameCaptureReceiver receiver(VideoPath("open"), {64, 48}, KeyFrameCaptureReceiver::kNoEndTimeMs,
                                         nullptr);
        // The largest int, 2147483647 ms, is 2147483.647 s. Floats of this size are 0.25 apart,
        // and the nearest one is 2147483.75.
        EXPECT_FLOAT_EQ(receiver.GetEndTime(), 2147483.75f);
        for (int i = 0; i < 50; ++i)
            receiver.PushFrame(Raster());
        EXPECT_FALSE(receiver.IsDone());
        // The end may be brought forward during a recording. Fifty pushes are already counted, so
        // an end at 0 is past at once.
        receiver.SetEndTime(0);
        EXPECT_TRUE(receiver.IsDone());
    }
    {
        KeyFrameCaptureReceiver receiver(VideoPath("zero"), {64, 48}, KeyFrameCaptureReceiver::kNoEndTimeMs,
                                         nullptr);
        receiver.SetEndTime(0);
        // An end of 0 still lets one picture in, because the next time, 0, is not past it. The
        // push moves the next time to 1/30 s, and then it is.
        EXPECT_FALSE(receiver.IsDone()) << "no frame is counted yet";
        receiver.PushFrame(Raster());
        EXPECT_TRUE(receiver.IsDone());
    }

    // The setting is cut to whole megabits before it is turned into bits: 2.9 gives 2000000 and
    // 0.5 gives 0.
    const struct {
        float megabits;
        int64_t bitRate;
    } rows[] = {{2.9f, 2000000}, {0.5f, 0}, {20.0f, 20000000}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.megabits);
        ConfigManager::SetFloatVariable("captureBitRateMbps", row.megabits);
        // The rows share one path. Each receiver is destroyed at the end of its pass, before the
        // next one opens the same file.
        KeyFrameCaptureReceiver receiver(VideoPath("rate"), {64, 48}, 1000, nullptr);
        EXPECT_EQ(receiver.GetVideoBitRate(), row.bitRate);
    }
}

TEST_F(KeyFrameCaptureReceiverTest, VideosGoIntoTheVideosFolderOrOneSubFolder)
{
    {
        KeyFrameCaptureReceiver direct((VideosFolder() / "direct").string(), {64, 48}, 1000, nullptr);
        EXPECT_TRUE(direct.IsRecording());
        KeyFrameCaptureReceiver nested(VideoPath("nested", "Narrations"), {64, 48}, 1000, nullptr);
        EXPECT_TRUE(nested.IsRecording());
    }
    std::vector<std::string> entries;
    // The iterator does not go down into sub-folders, so "Narrations" is listed but the video
    // inside it is not; that one is checked on its own below.
    for (const auto& entry : std::filesystem::directory_iterator(VideosFolder()))
        entries.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order. Sorting compares bytes, which puts the capital N
    // before the small d.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"Narrations", "direct.mp4"}));
    EXPECT_TRUE(std::filesystem::is_regular_file(VideosFolder() / "Narrations" / "nested.mp4"));
}

TEST_F(KeyFrameCaptureReceiverTest, VoiceShorterThanOneEncoderFrameWaitsForTheNext)
{
    const std::vector<int16_t> voice(3000, 1000);
    KeyFrameCaptureReceiver receiver(VideoPath("carry"), {64, 48}, KeyFrameCaptureReceiver::kNoEndTimeMs, nullptr);
    // The size is in bytes: 1000 bytes are 500 samples, fewer than the 1024 of one encoder frame,
    // so all of them are carried. The carry is reported in bytes, the encoded voice in samples.
    receiver.PushAudioBuffer(voice.data(), 1000);
    EXPECT_EQ(receiver.GetAudioCarrySize(), 1000);
    EXPECT_EQ(receiver.GetAudioSamples(), 0);
    // 500 carried and 1354 new samples: one frame of 1024, 830 carried.
    receiver.PushAudioBuffer(voice.data(), kVoiceBufferBytes);
    EXPECT_EQ(receiver.GetAudioSamples(), 1024);
    EXPECT_EQ(receiver.GetAudioCarrySize(), (500 + 1354 - 1024) * 2);
}

TEST_F(KeyFrameCaptureReceiverTest, PicturesAndVoiceItCannotTakeAreTurnedAwayAndLogged)
{
    LogCapture log;
    const std::string path = VideoPath("wrong");
    {
        KeyFrameCaptureReceiver receiver(path, {1280, 720}, KeyFrameCaptureReceiver::kNoEndTimeMs, nullptr);
        // Another size is never read as the capture size (the sanitizer
        // build would see the read past its end), nor is another type.
        receiver.PushFrame(Picture(640, 480, 0));
        // The second picture of the same wrong size is there for the log: both are skipped, but
        // the text checks below expect a single message.
        receiver.PushFrame(Picture(640, 480, 1));
        // This one has the right size but four bytes per pixel, so it has to be refused for its
        // type.
        receiver.PushFrame(Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(1280, 720, 1)));
        // Refused pictures count as skipped, just like empty ones.
        EXPECT_EQ(receiver.GetSkippedFrames(), 3);
        EXPECT_EQ(receiver.GetEncodedFrames(), 0);
        receiver.PushFrame(Picture(1280, 720, 2));
        EXPECT_EQ(receiver.GetEncodedFrames(), 1);

        // A buffer larger than the carry's room is refused whole.
        const std::vector<int16_t> huge(1024 * KeyFrameCaptureReceiver::kAudioCarryFrames / 2 + 8, 0);
        // The buffer has 1024 * kAudioCarryFrames + 16 bytes, 16 more than that product, so it is
        // just too large. Neither its start is encoded nor its end carried.
        receiver.PushAudioBuffer(huge.data(), static_cast<int>(huge.size() * 2));
        EXPECT_EQ(receiver.GetAudioSamples(), 0);
        EXPECT_EQ(receiver.GetAudioCarrySize(), 0);
    }
    const std::string text = log.Text();
    EXPECT_NE(text.find("one of 640x480"), std::string::npos) << text;
    // The first and the last find meeting at one place means the text occurs once.
    EXPECT_EQ(text.find("one of 640x480"), text.rfind("one of 640x480")) << "logged once";
    EXPECT_NE(text.find("is left out"), std::string::npos) << text;
    EXPECT_EQ(LumivoxTest::ProbeStream(path + ".mp4", "v:0").at("nb_read_frames"), "1");
}

TEST_F(KeyFrameCaptureReceiverTest, ReceiverWithoutAFileIsDoneAtOnceAndLeavesNothing)
{
    // The videos folder is taken by a file.
    LumivoxTest::WriteText(VideosFolder(), "not a folder");
    LogCapture log;
    {
        KeyFrameCaptureReceiver receiver(VideoPath("lost"), {64, 48}, KeyFrameCaptureReceiver::kNoEndTimeMs,
                                         nullptr);
        EXPECT_FALSE(receiver.IsRecording());
        // Being done from the start lets a loop that pushes until the receiver is done stop
        // without a single picture.
        EXPECT_TRUE(receiver.IsDone());
        // Pushing anyway has to be harmless: neither the picture nor the voice may reach an
        // encoder that was never opened.
        receiver.PushFrame(Picture(64, 48, 0));
        const std::vector<int16_t> voice(1354, 0);
        receiver.PushAudioBuffer(voice.data(), kVoiceBufferBytes);
        EXPECT_EQ(receiver.GetEncodedFrames(), 0);
    }
    EXPECT_TRUE(log.Contains("Cannot make the videos folder")) << log.Text();
    EXPECT_EQ(LumivoxTest::ReadText(VideosFolder()), "not a folder");

    // An odd size cannot be encoded: refused before any file is made.
    std::filesystem::remove(VideosFolder());
    // The pixel format yuv420p stores colour at half the width and height, so both need to be
    // even; 65 is not.
    KeyFrameCaptureReceiver odd(VideoPath("odd"), {65, 48}, 1000, nullptr);
    EXPECT_TRUE(odd.IsDone());
    EXPECT_FALSE(std::filesystem::exists(VideoPath("odd") + ".mp4"));
}

TEST_F(KeyFrameCaptureReceiverTest, FramesWaitForTheAnnouncedAvatarOfTheLocalUser)
{
    LumivoxTest::WorldOnlyTrackHost host;
    // The receiver keeps working with the host it is given, so the host is declared first and
    // outlives it.
    KeyFrameCaptureReceiver receiver(VideoPath("avatar"), {64, 48}, 1000, &host);
    EXPECT_TRUE(receiver.IsFrameNeeded()) << "no avatar announced";

    std::vector<std::string> urls(32);
    urls[0] = "https://example.org/avatar.glb";
    host.m_world.Dynamic().SetSlot(StateSync::DynamicState::UserAvatarURLs, urls);
    EXPECT_FALSE(receiver.IsFrameNeeded()) << "announced, not shown";

    // An avatar manager that shows the avatar of slot 0, the slot whose address is announced
    // above.
    struct ShownAvatars : IAvatarManager {
        bool HasUserAvatar(int slot) const override { return slot == 0; }
    };
    struct HostWithAvatars : LumivoxTest::WorldOnlyTrackHost {
        IAvatarManager* GetAvatarManager() override { return &avatars; }
        ShownAvatars avatars;
    } shown;
    shown.m_world.Dynamic().SetSlot(StateSync::DynamicState::UserAvatarURLs, urls);
    KeyFrameCaptureReceiver withAvatar(VideoPath("shown"), {64, 48}, 1000, &shown);
    // The same announcement as before, but now the host reports the avatar as shown, so the wait
    // is over.
    EXPECT_TRUE(withAvatar.IsFrameNeeded());
}

} // namespace
