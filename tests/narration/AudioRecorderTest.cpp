// The voice-note recorder: where its MP3 files go and what they are named,
// that ffmpeg finds every pushed sample in them, and how it refuses the
// calls its state does not allow.
#include "narration/AudioRecorder.h"

#include "foundation/FileSystem.h"

#include "narration/MediaProbe.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using LumivoxTest::LogCapture;
using LumivoxTest::ScopedEnv;
using LumivoxTest::TempDir;

namespace {

// One microphone buffer: 1354 samples.
constexpr int kBufferBytes = 2708;
// PushSamples takes its length in bytes, while offsets into the voice and the expected counts are
// in 16-bit samples, so both figures are kept.
constexpr int kBufferSamples = kBufferBytes / 2;

class AudioRecorderTest : public ::testing::Test {
protected:
    // Lies under the home root that m_homeRoot sets. Nothing is created here, so a test can still
    // check that the folder does not exist.
    std::filesystem::path MusicFolder() const { return m_folder.Path() / "home" / "Music" / "Lumivox"; }

    // Waits (bounded) until the clock shows a second other than `name`'s.
    static void WaitForNextSecond(const std::string& name)
    {
        // Names carry whole seconds, so 30 polls of 50 ms, 1.5 s in all, are enough to cross into
        // the next one.
        for (int i = 0; i < 30 && SB::FileSystem::GenDateTimeSecStr() == name; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // Must stay above m_homeRoot, whose initialiser reads this folder's path.
    TempDir m_folder;
    ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", (m_folder.Path() / "home").string()};
};

TEST_F(AudioRecorderTest, RecordingsOfOneRunShareTheFolderOfTheFirstStart)
{
    AudioRecorder recorder;
    EXPECT_TRUE(recorder.GetRecordings().empty());
    EXPECT_EQ(recorder.GetState(), AudioRecorder::Idle);

    // Read before the start, so the clock may tick in between: the folder's name is checked to be
    // this string or a later one, not to equal it.
    const std::string firstStart = SB::FileSystem::GenDateTimeSecStr();
    ASSERT_TRUE(recorder.StartRecording());
    EXPECT_EQ(recorder.GetState(), AudioRecorder::Recording);
    const std::filesystem::path folder = recorder.GetRecordingFolder();
    const std::filesystem::path first = recorder.GetFileName();
    ASSERT_TRUE(recorder.StopRecording());

    // A second start within the same second would get the first one's name, and the comparisons of
    // the two names would fail.
    WaitForNextSecond(first.stem().string());
    ASSERT_TRUE(recorder.StartRecording());
    const std::filesystem::path second = recorder.GetFileName();
    ASSERT_TRUE(recorder.StopRecording());

    EXPECT_EQ(folder.parent_path(), MusicFolder());
    EXPECT_GE(folder.filename().string(), firstStart);
    EXPECT_EQ(folder.filename().string(), first.stem().string()) << "named after the first start";
    EXPECT_EQ(first.parent_path(), folder);
    EXPECT_EQ(second.parent_path(), folder);
    EXPECT_NE(first.filename(), second.filename());
    EXPECT_EQ(second.extension(), ".mp3");
    EXPECT_GT(second.stem().string(), first.stem().string()) << "named after its own start";

    // The order of the list is not part of the check. Sorted, the first recording leads, since its
    // name was just found to be the smaller.
    std::vector<std::string> names = recorder.GetRecordings();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{first.filename().string(), second.filename().string()}));
}

TEST_F(AudioRecorderTest, EveryPushedSampleIsInTheMp3)
{
    const std::vector<int16_t> voice = LumivoxTest::SpokenVoice("a voice note about the left hemisphere", 3.0);
    ASSERT_FALSE(voice.empty());
    const struct {
        const char* name;
        int buffers;
    } rows[] = {{"one buffer", 1}, {"a sentence", 26}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AudioRecorder recorder;
        ASSERT_TRUE(recorder.StartRecording());
        // Buffer i begins at sample i * 1354. The last of 26 ends at sample 35204, inside the
        // 36000 samples of a three-second phrase at 12000 Hz.
        for (int i = 0; i < row.buffers; ++i)
            recorder.PushSamples(voice.data() + i * kBufferSamples, kBufferBytes);
        ASSERT_TRUE(recorder.StopRecording());
        EXPECT_EQ(recorder.GetAudioSamples(), static_cast<int64_t>(row.buffers) * kBufferSamples);

        const std::filesystem::path file = recorder.GetFileName();
        const auto stream = LumivoxTest::ProbeStream(file, "a:0");
        EXPECT_EQ(stream.at("codec_name"), "mp3");
        EXPECT_EQ(stream.at("sample_rate"), "12000");
        EXPECT_EQ(stream.at("channels"), "1");
        // The most MPEG-2.5 layer III carries at 12000 Hz, though 192 kbit/s
        // is asked.
        EXPECT_EQ(stream.at("bit_rate"), "64000");
        EXPECT_EQ(LumivoxTest::DecodeErrors(file), "");
        // A frame of MPEG-2.5 layer III holds 576 samples, so 1354 do not fill whole frames. The
        // counts agree only if the encoder's delay and padding are cut off again on decoding.
        EXPECT_EQ(LumivoxTest::WavFrameCount(file, m_folder / "note.wav"), row.buffers * kBufferSamples);
        // The next row may start within the same second and so be given the same path.
        std::filesystem::remove(file);
    }
}

TEST_F(AudioRecorderTest, CallsTheStateDoesNotAllowAreRefusedAndChangeNothing)
{
    LogCapture log;
    AudioRecorder recorder;
    EXPECT_FALSE(recorder.StopRecording());
    EXPECT_TRUE(log.Contains("Cannot stop recording in current state.")) << log.Text();
    EXPECT_TRUE(log.Contains("File:")) << "with the location line";
    EXPECT_FALSE(std::filesystem::exists(MusicFolder())) << "nothing written";

    const std::vector<int16_t> voice(kBufferSamples * 4, 500);
    ASSERT_TRUE(recorder.StartRecording());
    recorder.PushSamples(voice.data(), kBufferBytes);
    const std::string file = recorder.GetFileName();
    // Drops the messages of the earlier refusal, so the next check sees what the second start
    // logs.
    log.Clear();
    EXPECT_FALSE(recorder.StartRecording());
    EXPECT_TRUE(log.Contains("Cannot start a voice recording")) << log.Text();
    EXPECT_EQ(recorder.GetFileName(), file);
    // One buffer went in before the refused start and one after it. The 2 * 1354 = 2708 decoded
    // frames at the end show that the refusal cost neither.
    recorder.PushSamples(voice.data(), kBufferBytes);
    ASSERT_TRUE(recorder.StopRecording());
    log.Clear();
    EXPECT_FALSE(recorder.StopRecording());
    const std::string text = log.Text();
    // find gives the first place and rfind the last, so a message logged twice makes them differ.
    EXPECT_EQ(text.find("Cannot stop"), text.rfind("Cannot stop")) << "logged once: " << text;
    EXPECT_EQ(recorder.GetRecordings().size(), 1u);
    EXPECT_EQ(LumivoxTest::WavFrameCount(file, m_folder / "note.wav"), 2 * kBufferSamples);
}

TEST_F(AudioRecorderTest, StartWithoutAFolderStaysIdle)
{
    // A plain file where the folder should be makes creating the folder fail.
    LumivoxTest::WriteText(MusicFolder(), "not a folder");
    LogCapture log;
    AudioRecorder recorder;
    EXPECT_FALSE(recorder.StartRecording());
    EXPECT_EQ(recorder.GetState(), AudioRecorder::Idle);
    const std::vector<int16_t> voice(kBufferSamples, 0);
    // A push while idle must do no harm; the file's text is compared afterwards.
    recorder.PushSamples(voice.data(), kBufferBytes);
    EXPECT_TRUE(log.Contains("Cannot make the voice notes' folder")) << log.Text();
    EXPECT_EQ(LumivoxTest::ReadText(MusicFolder()), "not a folder");
}

TEST_F(AudioRecorderTest, DestroyingARunningRecorderFinishesItsFile)
{
    // Outlives the block below, because the file is examined once the recorder is gone.
    std::string file;
    {
        const std::vector<int16_t> voice(kBufferSamples * 3, 200);
        AudioRecorder recorder;
        ASSERT_TRUE(recorder.StartRecording());
        // A single push may hold more than one microphone buffer: here 8124 bytes, or 4062
        // samples.
        recorder.PushSamples(voice.data(), kBufferBytes * 3);
        file = recorder.GetFileName();
    }
    EXPECT_EQ(LumivoxTest::DecodeErrors(file), "");
    EXPECT_EQ(LumivoxTest::WavFrameCount(file, m_folder / "note.wav"), 3 * kBufferSamples);
}

} // namespace
