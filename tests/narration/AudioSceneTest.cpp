// The audio scene over OpenAL Soft: the mix is rendered through a loopback
// device into memory, the microphone is a scripted capture device, and the
// other users' voices are world states filled by hand.
#include "narration/AudioScene.h"

#include "narration/AudioRecorder.h"
#include "narration/AudioSceneHost.h"
#include "narration/CaptureManager.h"
#include "narration/KeyFrameCaptureReceiver.h"
#include "narration/MediaProbe.h"
#include "narration/NarrationPlayer.h"
#include "narration/NarrationTestHost.h"
#include "narration/SeatPlacement.h"

#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestMultiplayerClient.h"

#include "foundation/ConfigManager.h"
#include "foundation/Scrambler.h"
#include "foundation/VRWorldTransform.h"
#include "foundation/VoiceAudioKey.h"

#include <glm/gtc/matrix_transform.hpp>

#include <gtest/gtest.h>

#include <AL/al.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace AudioSceneTesting {

using LumivoxTest::ScopedEnv;
using LumivoxTest::TestMultiplayerClient;
namespace G = StateSync::GlobalBlock;
namespace A = StateSync::AudioBlock;

// A signed copy, since the tests compare it with int counts and multiply it in int arithmetic.
constexpr int kSamples = static_cast<int>(AudioScene::kCaptureSamples);

// A microphone holding the samples the test put in.
class ScriptedCapture : public IAudioCapture {
public:
    explicit ScriptedCapture(std::string name) : m_name(std::move(name)) {}
    std::string GetName() const override { return m_name; }
    void Start() override { ++starts; }
    int GetAvailableSamples() override { return static_cast<int>(waiting.size()); }
    // Takes samples off the front of the queue, oldest first. The caller must have seen at least
    // `count` of them in GetAvailableSamples, as front() on an empty deque is undefined.
    void ReadSamples(int16_t* samples, int count) override
    {
        ++reads;
        for (int i = 0; i < count; ++i) {
            samples[i] = waiting.front();
            waiting.pop_front();
        }
    }
    std::deque<int16_t> waiting;
    int starts = 0;
    int reads = 0;

private:
    std::string m_name;
};

// The client, counting the voice buffers handed to it.
class VoiceClient : public TestMultiplayerClient {
public:
    using TestMultiplayerClient::TestMultiplayerClient;
    // Copies the samples, so a check does not depend on the caller's buffer after the call. Entry
    // i of `times` belongs to entry i of `sent`.
    void UpdateAudioBuffer(const int16_t* samples, uint32_t byteCount, double time) override
    {
        sent.emplace_back(samples, samples + byteCount / 2);
        times.push_back(time);
    }
    std::vector<std::vector<int16_t>> sent;
    std::vector<double> times;
};

// A video receiver keeping the voice it is handed.
class VoiceReceiver : public ICaptureReceiver {
public:
    void Update(float) override {}
    void PushFrame(Raster) override {}
    void PushAudioBuffer(const int16_t* samples, int byteCount) override
    {
        pushed.emplace_back(samples, samples + byteCount / 2);
    }
    bool IsFrameNeeded() override { return false; }
    bool IsDone() override { return false; }
    bool IsOffscreen() override { return false; }
    glm::ivec2 GetSize() const override { return {1, 1}; }
    bool IsAlphaNeeded() override { return false; }
    float GetNextFrameTime() override { return -1.0f; }
    std::vector<std::vector<int16_t>> pushed;
};

class SeatingRoom : public ISeatingRoom {
public:
    uint8_t GetChairCount() const override { return static_cast<uint8_t>(chairs.size()); }
    const std::vector<glm::mat4>& GetChairTransforms() const override { return chairs; }
    std::vector<glm::mat4> chairs;
};

// Gives the scene what it asks its host for. The parts held by value live as long as the host;
// `player` and `session` are borrowed from the test, which must keep them alive.
class Host : public IAudioSceneHost {
public:
    Host() { world.Reset(); }
    // `session` wins once a test sets it; then nothing reaches the counting `client`.
    MultiplayerClient* GetMultiplayerClient() override { return session ? session : &client; }
    NarrationPlayer* GetNarrationPlayer() override { return player; }
    AudioRecorder* GetAudioRecorder() override { return &recorder; }
    CaptureManager* GetCaptureManager() override { return &capture; }
    bool GetIsDroneEnabled() override { return drone; }
    SB::VRWorldTransform* GetVRWorldTransform() override { return &transform; }
    const ISeatingRoom* GetSeatingRoom() override { return &room; }

    // Must stay above `client`, whose initialiser takes its address.
    StateSync::WorldState world;
    VoiceClient client{&world};
    AudioRecorder recorder;
    CaptureManager capture;
    SB::VRWorldTransform transform;
    SeatingRoom room;
    // Null unless a test sets it, so the plain AudioSceneTest cases also run the scene without a
    // player.
    NarrationPlayer* player = nullptr;
    // Another client in place of `client`.
    MultiplayerClient* session = nullptr;
    bool drone = false;
};

// Installs a microphone named "Test Mic" that the input list shows; it
// opens once.
ScriptedCapture& PlugScriptedMicrophone(AudioDeviceSelector& devices)
{
    // A lambda that owns a unique_ptr cannot be copied, so the microphone sits in a shared holder
    // that copies of the opener have in common.
    auto made = std::make_shared<std::unique_ptr<ScriptedCapture>>(std::make_unique<ScriptedCapture>("Test Mic"));
    // Moving the unique_ptr later does not move the object it points to, so this reference stays
    // good for as long as the new owner keeps the microphone.
    ScriptedCapture& mic = **made;
    devices.SetAvailableDeviceNames({"Test Mic"}, {});
    devices.SetCaptureOpener([made](const std::string& name) -> std::unique_ptr<IAudioCapture> {
        if (name != "Test Mic")
            return nullptr;
        // Leaves the holder empty, so opening the same name again yields null.
        return std::move(*made);
    });
    // The name list and the opener must be in place by now. EXPECT is used because gtest's ASSERT
    // macros cannot stand in a function that returns a value.
    EXPECT_TRUE(devices.SetInputDevice("Test Mic"));
    return mic;
}

// The scene is built in SetUp, after the members have set the driver variable and made the host.
// Its output is a loopback device, so the mix advances only when a test calls Render; until then
// queued buffers stay queued.
class AudioSceneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_scene = std::make_unique<AudioScene>(&m_host);
        ASSERT_TRUE(Devices().UseLoopbackOutput(kRate)) << "OpenAL Soft has loopback devices";
        m_scene->Update(0.0f); // the sources on the loopback context
        // The fixture keeps its own reference, so tests can read what the scene pushed.
        m_host.capture.SetReciever(m_receiver);
    }
    // The setting is global to the process, so it is put back even when a test that switched it
    // off ends early.
    void TearDown() override { ConfigManager::SetBoolVariable("useSpatialAudio", true); }

    AudioDeviceSelector& Devices() { return *m_scene->GetDeviceSelector(); }
    ScriptedCapture& PlugMicrophone() { return PlugScriptedMicrophone(Devices()); }
    // `frames` stereo frames of the mix.
    std::vector<int16_t> Render(int frames)
    {
        // Two values a frame, interleaved: the left channel of frame i is at 2 * i, the right one
        // at 2 * i + 1.
        std::vector<int16_t> mix(static_cast<size_t>(frames) * 2);
        EXPECT_TRUE(Devices().RenderLoopback(mix.data(), frames));
        return mix;
    }
    // Slot `slot`'s voice buffer as a sender would put it in the audio block.
    void PutVoice(int slot, const std::vector<int16_t>& samples, double time, bool scramble)
    {
        // Scrambling works on this copy and leaves the caller's samples as they are for
        // comparison. `samples` must hold at least kSampleBytes bytes.
        std::string bytes(reinterpret_cast<const char*>(samples.data()), A::kSampleBytes);
        if (scramble)
            XorScrambleWithString(bytes.data(), bytes.size(), VoiceAudioKey().c_str());
        char* record = m_host.world.AudioBlock() + static_cast<size_t>(slot) * A::kRecordSize;
        std::memcpy(record, bytes.data(), A::kSampleBytes);
        // The time stamp is what marks a buffer as new: the scene ignores a repeated one, so a
        // test must change it with each buffer it wants taken. memcpy makes no demand on the
        // alignment of the field.
        std::memcpy(record + A::kTimestampOffset, &time, sizeof time);
    }
    // The mean magnitude of such a buffer is the magnitude of its value, which makes the expected
    // amplitudes plain: 300 gives 300 and -1200 gives 1200.
    static std::vector<int16_t> Constant(int16_t value) { return std::vector<int16_t>(kSamples, value); }
    static glm::vec3 SourcePosition(StreamingSource& source)
    {
        // OpenAL leaves the values alone when a query fails, so a position far from any used here
        // would show it.
        glm::vec3 p(-99.0f);
        alGetSource3f(source.GetSourceName(), AL_POSITION, &p.x, &p.y, &p.z);
        return p;
    }

    static constexpr int kRate = 12000;
    // Set before the scene first touches OpenAL, so that the library picks its null back end
    // instead of the machine's sound devices.
    ScopedEnv m_drivers{"ALSOFT_DRIVERS", "null"};
    Host m_host;
    std::shared_ptr<VoiceReceiver> m_receiver = std::make_shared<VoiceReceiver>();
    // Declared last and so destroyed first, while the host it points to is still alive.
    std::unique_ptr<AudioScene> m_scene;
};

TEST_F(AudioSceneTest, TheToneIsHeardAtAboutSixHundredHertzAndItsBufferComesBack)
{
    const std::vector<int16_t> tone = AudioScene::MakeTone();
    // Half a second at 12000 Hz.
    ASSERT_EQ(tone.size(), 6000u);
    for (const int i : {0, 1, 2, 100, 2999, 5999}) {
        const double f = 600.0 - 0.05 * i;
        // 0.0005235988 is 2 pi / 12000, so f * i times it is the phase at sample i. At i = 100, f
        // is 595, the phase is 15 degrees short of five turns and the level is 8092, which gives
        // -2094.
        EXPECT_EQ(tone[static_cast<size_t>(i)], static_cast<int16_t>(std::sin(f * 0.0005235988 * i) * (8192 - i))) << i;
    }
    // A baseline, so the check does not depend on tones queued during SetUp.
    const int queued = m_scene->GetQueuedToneCount();
    m_scene->QueueTone();
    EXPECT_EQ(m_scene->GetQueuedToneCount(), queued + 1);
    // A source has eight buffers; the tone occupies one.
    EXPECT_EQ(m_scene->GetToneSource().GetFreeBufferCount(), 7u);
    // One second, twice the tone's length, so that the silence after it is in the mix too.
    const std::vector<int16_t> mix = Render(kRate);
    // Loud for about half a second, then silent; the left channel crosses
    // zero about 1200 times a second in its first 20 ms (the pitch falls
    // 0.1 Hz a sample after that).
    int firstLoud = -1;
    int lastLoud = -1;
    for (int i = 0; i < kRate; ++i) {
        if (std::abs(mix[static_cast<size_t>(2 * i)]) > 200) {
            lastLoud = i;
            if (firstLoud < 0)
                firstLoud = i;
        }
    }
    ASSERT_GE(firstLoud, 0);
    EXPECT_LT(firstLoud, 100);
    // The tone does not fade out: at its last sample the level is still 8192 - 5999 = 2193, so it
    // passes the threshold of 200 until close to frame 6000.
    EXPECT_NEAR(lastLoud, 6000, 300);
    int crossings = 0;
    // Looks at 12000 / 50 = 240 frames, or 20 ms, and counts the sign changes between neighbouring
    // left samples.
    for (int i = firstLoud + 1; i <= firstLoud + kRate / 50; ++i)
        crossings += (mix[static_cast<size_t>(2 * i)] >= 0) != (mix[static_cast<size_t>(2 * i - 2)] >= 0);
    // A cycle crosses zero twice, so crossings in 20 ms times 50 and divided by 2 give the pitch:
    // 24 crossings are 600 Hz. The tolerance admits 23 to 25.
    EXPECT_NEAR(crossings * 25, 600, 40);
    // Rendering plays the buffer, but it is the scene's Update that takes it back from the source.
    m_scene->Update(0.5f);
    EXPECT_EQ(m_scene->GetToneSource().GetFreeBufferCount(), 8u) << "the played buffer is free again";
}

TEST_F(AudioSceneTest, OneBufferIsReadOnlyWhenMoreThanOneIsWaitingAndGoesWhereItIsNeeded)
{
    // Without a microphone nothing is sent and the amplitude is 0.
    m_scene->SetCaptureAmplitude(77);
    m_host.client.SetState(2);
    m_scene->Update(0.1f);
    EXPECT_EQ(m_scene->GetCaptureAmplitude(), 0);
    EXPECT_TRUE(m_host.client.sent.empty());

    ScriptedCapture& mic = PlugMicrophone();
    EXPECT_EQ(mic.starts, 1);
    // Halves of 51 and -100 tell a mean of magnitudes, 75.5 cut to 75, from a signed mean, which
    // would be -24.5.
    for (int i = 0; i < kSamples; ++i)
        mic.waiting.push_back(static_cast<int16_t>(i % 2 ? -100 : 51));
    m_scene->Update(0.1f);
    EXPECT_EQ(mic.reads, 0) << "exactly one buffer waiting stays for the next frame";
    mic.waiting.push_back(7);
    m_scene->Update(0.1f);
    ASSERT_EQ(mic.reads, 1);
    // 1355 samples were waiting and 1354 were read; the 7 stays at the head of the queue for the
    // rows below.
    EXPECT_EQ(mic.waiting.size(), 1u);
    // (677 x 51 + 677 x 100) / 1354 in integers.
    EXPECT_EQ(m_scene->GetCaptureAmplitude(), 75);
    ASSERT_EQ(m_host.client.sent.size(), 1u);
    EXPECT_EQ(m_host.client.sent[0][1], -100);
    EXPECT_DOUBLE_EQ(m_host.client.times[0], m_scene->GetClock());

    // Not connected, not recording, no drone: the client gets nothing; the
    // drone alone sends again.
    const struct {
        int clientState;
        bool drone;
        bool sent;
    } rows[] = {{0, false, false}, {1, false, false}, {4, false, false}, {0, true, true}, {2, false, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.clientState);
        SCOPED_TRACE(row.drone);
        m_host.client.SetState(row.clientState);
        m_host.drone = row.drone;
        m_host.client.sent.clear();
        for (int i = 0; i < kSamples + 1; ++i)
            mic.waiting.push_back(3);
        m_scene->Update(0.1f);
        EXPECT_EQ(m_host.client.sent.size(), row.sent ? 1u : 0u);
        // In the first row the leftover 7 is read with 1353 threes: 4066 / 1354 is still 3 in
        // integers. The amplitude is measured even where the client gets nothing.
        EXPECT_EQ(m_scene->GetCaptureAmplitude(), 3);
    }
}

TEST_F(AudioSceneTest, TheVoiceRecorderGetsEveryBufferWhileItRecords)
{
    LumivoxTest::TempDir home;
    ScopedEnv root("LUMIVOX_HOME_ROOT", home.Path().string());
    ScriptedCapture& mic = PlugMicrophone();
    ASSERT_TRUE(m_host.recorder.StartRecording());
    // An Update reads at most one buffer and needs more than one waiting. 2709 samples therefore
    // allow two reads: 2709, then 1355, then 1 left.
    for (int i = 0; i < 2 * kSamples + 1; ++i)
        mic.waiting.push_back(1000);
    m_scene->Update(0.1f);
    m_scene->Update(0.1f);
    ASSERT_TRUE(m_host.recorder.StopRecording());
    EXPECT_EQ(m_host.recorder.GetAudioSamples(), 2 * kSamples);
}

TEST_F(AudioSceneTest, AnUnpluggedMicrophoneGivesWayToTheDefaultOne)
{
    ScriptedCapture& mic = PlugMicrophone();
    // Enough for a read, so an empty `sent` below shows that the unplugged microphone was not
    // used. `mic` is not touched after the Update, since the selector owns it and may have let it
    // go.
    mic.waiting.assign(kSamples + 1, 100);
    Devices().SetAvailableDeviceNames({}, {});
    m_scene->Update(0.1f);
    // The null back end has no capture device: no microphone now.
    EXPECT_EQ(Devices().GetCurrentInputDevice(), nullptr);
    EXPECT_EQ(m_scene->GetCaptureAmplitude(), 0);
    EXPECT_TRUE(m_host.client.sent.empty());
}

class VoiceTest : public AudioSceneTest {
protected:
    // The base SetUp must come first, as it builds the scene. The tests then run as user 2 in an
    // active session, so the voices they place are in other slots.
    void SetUp() override
    {
        AudioSceneTest::SetUp();
        m_host.client.SetState(2);
        m_host.client.SetUserId(2);
    }
};

TEST_F(VoiceTest, NewBuffersAreUnscrambledQueuedAndPushedToTheVideoOnce)
{
    m_host.client.SetClientSlots(0b1011); // slots 0, 1 and 3; we are 2
    PutVoice(0, Constant(300), 1.0, false);
    PutVoice(1, Constant(-1200), 1.0, true);
    PutVoice(3, Constant(40), 1.0, true);
    // Differs from the 40 of slot 3's samples, so the amplitude read below tells which of the two
    // was taken.
    m_host.world.Set(G::UserAudioBufferMeans, int32_t(999), 3);
    m_scene->Update(0.1f);
    // The receiver is given the voices in slot order, so entry 2 belongs to slot 3.
    ASSERT_EQ(m_receiver->pushed.size(), 3u);
    EXPECT_EQ(m_receiver->pushed[0], Constant(300)) << "slot 0 is never scrambled";
    EXPECT_EQ(m_receiver->pushed[1], Constant(-1200));
    EXPECT_EQ(m_receiver->pushed[2], Constant(40));
    EXPECT_EQ(m_scene->GetUserAmplitude(0), 300);
    EXPECT_EQ(m_scene->GetUserAmplitude(1), 1200);
    EXPECT_EQ(m_scene->GetUserAmplitude(3), 999) << "the sender's mean when it sent one";
    EXPECT_EQ(m_scene->GetVoiceSource(1).GetFreeBufferCount(), 7u);

    // The same time stamps again: nothing new.
    m_scene->Update(0.1f);
    EXPECT_EQ(m_receiver->pushed.size(), 3u);
    EXPECT_EQ(m_scene->GetVoiceSource(1).GetFreeBufferCount(), 7u);

    // The voices are heard.
    const std::vector<int16_t> mix = Render(kSamples);
    int loud = 0;
    // The voices add up with their signs, 300 - 1200 + 40 before any gain, so the magnitude is
    // what counts.
    for (const int16_t sample : mix)
        loud = std::max(loud, std::abs(int(sample)));
    EXPECT_GT(loud, 300);
}

TEST_F(VoiceTest, AFullSourceDropsTheBufferAndTheSlotsNotTakenStaySilent)
{
    m_host.client.SetClientSlots(0b10); // slot 1 only
    // Nothing is rendered between the Updates, so no buffer is played and freed. Eight fill the
    // source, and the ninth and tenth find no room.
    for (int i = 1; i <= 10; ++i) {
        PutVoice(1, Constant(static_cast<int16_t>(i)), 0.1 * i, true);
        PutVoice(5, Constant(500), 0.1 * i, true); // not in the session
        m_scene->Update(0.01f);
    }
    EXPECT_EQ(m_scene->GetVoiceSource(1).GetFreeBufferCount(), 0u);
    EXPECT_EQ(m_scene->GetVoiceSource(5).GetFreeBufferCount(), 8u);
    EXPECT_EQ(m_scene->GetUserAmplitude(5), 0);
    EXPECT_EQ(m_receiver->pushed.size(), 10u) << "a video hears what arrived";

    // With the drone on, slot 5 is measured but not played.
    m_host.drone = true;
    // Later than the last stamp, 1.0, or the buffer would be taken for an old one.
    PutVoice(5, Constant(500), 5.0, true);
    m_scene->Update(0.01f);
    EXPECT_EQ(m_scene->GetUserAmplitude(5), 500);
    EXPECT_EQ(m_scene->GetVoiceSource(5).GetFreeBufferCount(), 8u);
    EXPECT_EQ(m_receiver->pushed.size(), 10u);
}

TEST_F(VoiceTest, AJoiningUserIsGreetedWithTheToneFromHisSeatButNotOnTheFirstFrame)
{
    // Chair c stands at x = c, so the x of a seat names its chair.
    for (int c = 0; c < 10; ++c)
        m_host.room.chairs.push_back(glm::translate(glm::mat4(1.0f), glm::vec3(float(c), 3.0f, 0.0f)));
    m_host.world.Set(G::IsMirrorModeEnabled, true);
    // A frame in another state is needed first, so that the next one, in state 2, counts as the
    // client's first active frame.
    m_host.client.SetState(0);
    m_scene->Update(0.1f);
    m_host.client.SetState(2);
    m_host.client.SetClientSlots(0b0011);
    const int tones = m_scene->GetQueuedToneCount();
    m_scene->Update(0.1f);
    EXPECT_EQ(m_scene->GetQueuedToneCount(), tones) << "the first frame after the client became active";

    // Adds bit 3 to the slots of the frame before, 0b0011; that one new bit is the user who joins.
    m_host.client.SetClientSlots(0b1011);
    m_scene->Update(0.1f);
    EXPECT_EQ(m_scene->GetQueuedToneCount(), tones + 1);
    // Slot 3 with us in slot 2 is seat 2: chair 6, its head 1.1 above.
    const glm::vec3 seat = GetSeatHeadPosition(2, m_host.room);
    EXPECT_LT(glm::distance(seat, glm::vec3(6.0f, 3.0f, 1.1f)), 1e-5f);
    EXPECT_LT(glm::distance(SourcePosition(m_scene->GetToneSource()), seat), 1e-4f);
    EXPECT_LT(glm::distance(SourcePosition(m_scene->GetVoiceSource(3)), seat), 1e-4f);
    // Slots below ours keep their number as a seat, while those above move down by one: slot 1 is
    // seat 1, slot 3 is seat 2.
    EXPECT_LT(glm::distance(SourcePosition(m_scene->GetVoiceSource(1)), GetSeatHeadPosition(1, m_host.room)), 1e-4f);
}

TEST_F(VoiceTest, AVoiceNearTheListenersHeadIsPutAtTheHead)
{
    m_host.client.SetClientSlots(0b10);
    const glm::vec3 head = m_host.transform.GetWorldHeadPosition();
    // 0.05 from the listener's head is close enough to be moved onto it; the 0.5 tried below is
    // not.
    m_host.world.Set(G::HeadTransform, glm::translate(glm::mat4(1.0f), head + glm::vec3(0.05f, 0, 0)), 1);
    PutVoice(1, Constant(10), 1.0, true);
    m_scene->Update(0.1f);
    EXPECT_LT(glm::distance(SourcePosition(m_scene->GetVoiceSource(1)), head), 1e-5f);
    m_host.world.Set(G::HeadTransform, glm::translate(glm::mat4(1.0f), head + glm::vec3(0.5f, 0, 0)), 1);
    // No new voice has arrived since the last Update, yet the source follows its speaker's head.
    m_scene->Update(0.1f);
    EXPECT_LT(glm::distance(SourcePosition(m_scene->GetVoiceSource(1)), head + glm::vec3(0.5f, 0, 0)), 1e-5f);
}

TEST_F(AudioSceneTest, SpatialSwitchGainsAndAnotherOutputDevice)
{
    ConfigManager::SetBoolVariable("useSpatialAudio", false);
    m_scene->SetListenerOrientation(glm::vec3(0, 1, 0), glm::vec3(0, 0, 1));
    // Filled with ones, so a failed query cannot pass for the zeros expected.
    ALfloat orientation[6] = {1, 1, 1, 1, 1, 1};
    alGetListenerfv(AL_ORIENTATION, orientation);
    for (const ALfloat value : orientation)
        EXPECT_EQ(value, 0.0f);
    ConfigManager::SetBoolVariable("useSpatialAudio", true);
    m_scene->SetListenerOrientation(glm::vec3(0, 1, 0), glm::vec3(0, 0, 1));
    // OpenAL returns the forward vector and then the up vector, so forward (0, 1, 0) puts a 1 at
    // index 1 and up (0, 0, 1) one at index 5.
    alGetListenerfv(AL_ORIENTATION, orientation);
    EXPECT_EQ(orientation[1], 1.0f);
    EXPECT_EQ(orientation[5], 1.0f);

    m_scene->SetUseSpatialAudio(false);
    for (StreamingSource* source :
         {&m_scene->GetVoiceSource(0), &m_scene->GetVoiceSource(31), &m_scene->GetToneSource()}) {
        // A rolloff of 0 turns off the fading with distance. OpenAL allows no negative rolloff, so
        // -1 would reveal a failed query.
        ALfloat rolloff = -1.0f;
        alGetSourcef(source->GetSourceName(), AL_ROLLOFF_FACTOR, &rolloff);
        EXPECT_EQ(rolloff, 0.0f);
        ALfloat maxGain = 0.0f;
        alGetSourcef(source->GetSourceName(), AL_MAX_GAIN, &maxGain);
        EXPECT_EQ(maxGain, 5.0f);
    }

    m_scene->SetUserGain(4, 0.25f);
    EXPECT_FLOAT_EQ(m_scene->GetUserGain(4), 0.25f);
    ALCcontext* loopback = Devices().GetCurrentOutputContext();
    // A switch that fails must keep the old context, and with it the sources and their gains.
    EXPECT_FALSE(Devices().SetOutputDevice("No Such Speakers"));
    EXPECT_EQ(Devices().GetCurrentOutputContext(), loopback);
    m_scene->Update(0.1f);
    EXPECT_FLOAT_EQ(m_scene->GetUserGain(4), 0.25f);

    // Sources belong to their context, so a real switch needs new ones. The context stays marked
    // dirty until the next Update, after which gain and rolloff are 1 again, not the 0.25 and 0
    // set before.
    ASSERT_TRUE(Devices().SetOutputDevice(Devices().GetDefaultOutputDeviceName()));
    EXPECT_NE(Devices().GetCurrentOutputContext(), loopback);
    EXPECT_TRUE(Devices().GetIsContextDirty());
    m_scene->Update(0.1f);
    EXPECT_FALSE(Devices().GetIsContextDirty());
    EXPECT_FLOAT_EQ(m_scene->GetUserGain(4), 1.0f);
    ALfloat rolloff = -1.0f;
    alGetSourcef(m_scene->GetVoiceSource(0).GetSourceName(), AL_ROLLOFF_FACTOR, &rolloff);
    EXPECT_EQ(rolloff, 1.0f);
}

// The narration player's part: its recording takes the microphone through
// the client, its redub takes it while the narration plays, a narration
// played outside a session has only its narrator's voice, and a redub
// mutes every voice.
class NarrationAudioTest : public AudioSceneTest {
protected:
    void SetUp() override
    {
        AudioSceneTest::SetUp();
        m_host.player = &m_player;
    }
    // Must stay above m_player, whose initialiser takes its address.
    NarrationTest::Host m_narrationHost;
    NarrationPlayer m_player{&m_narrationHost};
};

TEST_F(NarrationAudioTest, TheMicrophoneGoesToTheRecordingOrTheRedub)
{
    ScriptedCapture& mic = PlugMicrophone();
    const struct {
        const char* name;
        int playerState;
        bool redubbing;
        bool toClient;
        bool toRedub;
    } rows[] = {
        {"recording", NarrationPlayer::kRecording, false, true, false},
        {"redubbing", NarrationPlayer::kPlaying, true, false, true},
        {"redubbing, paused", NarrationPlayer::kPaused, true, false, true},
        {"playing", NarrationPlayer::kPlaying, false, false, false},
        {"redub set while idle", NarrationPlayer::kIdle, true, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        m_player.SetState(row.playerState);
        m_player.SetIsRedubbingAudio(row.redubbing);
        m_host.client.sent.clear();
        // The player's last buffer time serves as the sign of a redub: it moves to the scene's
        // clock when the player gets a buffer and otherwise stays put.
        const double before = m_player.GetLastAudioBufferTime();
        // Replaces whatever the row before left over, so every row has exactly one buffer to read.
        mic.waiting.assign(kSamples + 1, 9);
        m_scene->Update(0.1f);
        EXPECT_EQ(m_host.client.sent.size(), row.toClient ? 1u : 0u);
        EXPECT_EQ(m_player.GetLastAudioBufferTime(), row.toRedub ? m_scene->GetClock() : before);
    }
    m_player.SetIsRedubbingAudio(false);
    m_player.SetState(NarrationPlayer::kIdle);
}

TEST_F(NarrationAudioTest, OutsideASessionOnlyTheNarratorIsHeardAndARedubMutesHim)
{
    m_player.SetState(NarrationPlayer::kPlaying);
    m_host.client.SetState(0);
    m_host.client.SetUserId(-1);
    m_host.client.SetClientSlots(0b11);
    PutVoice(0, Constant(700), 1.0, false);
    // As new as the narrator's buffer in slot 0 and in a taken slot, so only the missing session
    // can keep it silent.
    PutVoice(1, Constant(700), 1.0, true);
    m_scene->Update(0.1f);
    ASSERT_EQ(m_receiver->pushed.size(), 1u);
    EXPECT_EQ(m_receiver->pushed[0], Constant(700));
    EXPECT_EQ(m_scene->GetVoiceSource(0).GetFreeBufferCount(), 7u);
    EXPECT_EQ(m_scene->GetVoiceSource(1).GetFreeBufferCount(), 8u);

    m_player.SetIsRedubbingAudio(true);
    // The newer stamp would make this buffer count without the redub. The 7 free buffers below are
    // from the first one, still queued because nothing was rendered.
    PutVoice(0, Constant(700), 2.0, false);
    m_scene->Update(0.1f);
    EXPECT_EQ(m_receiver->pushed.size(), 1u);
    EXPECT_EQ(m_scene->GetVoiceSource(0).GetFreeBufferCount(), 7u);
    m_player.SetIsRedubbingAudio(false);
    m_player.SetState(NarrationPlayer::kIdle);
}

// A phrase spoken into the microphone while a narration records is heard
// when the narration plays outside a session, and nothing after its end; a
// video captured meanwhile carries the voice in its AAC stream.
TEST(NarrationVoiceTest, ARecordedPhraseIsHeardWhileTheNarrationPlaysAndSilenceAfter)
{
    constexpr int kRate = 12000;
    constexpr double kFrame = 1.0 / 60.0;
    // 200 samples a frame, the pace at which a real microphone would fill at 60 frames a second.
    constexpr int kFrameSamples = kRate / 60;
    ScopedEnv drivers("ALSOFT_DRIVERS", "null");
    const std::vector<int16_t> phrase = LumivoxTest::SpokenVoice("the cell divides", 3.0);
    ASSERT_EQ(phrase.size(), static_cast<size_t>(3 * kRate)) << "espeak-ng and sox make the phrase";

    NarrationTest::Host narrationHost;
    NarrationPlayer player(&narrationHost);
    Host host;
    // The scene must send the microphone to the client of the narration's own host, not to the
    // counting one in `host`.
    host.session = narrationHost.client.get();
    host.player = &player;
    // Declared after the host and the player it reaches, and so destroyed before them.
    AudioScene scene(&host);
    AudioDeviceSelector& devices = *scene.GetDeviceSelector();
    ASSERT_TRUE(devices.UseLoopbackOutput(kRate));
    ScriptedCapture* mic = &PlugScriptedMicrophone(devices);
    ASSERT_EQ(devices.GetCurrentInputDevice(), mic);

    // The scene goes first, so a microphone buffer is with the client before the player and the
    // client take their step of the same frame.
    auto frame = [&] {
        scene.Update(static_cast<float>(kFrame));
        player.Update(kFrame);
        narrationHost.client->Update(static_cast<float>(kFrame));
    };
    player.RecordWithCountdown("spoken");
    // 181 frames are just over three seconds; the check that follows needs the countdown to have
    // run out by then.
    for (int i = 0; i < 181; ++i)
        frame();
    ASSERT_EQ(player.GetState(), NarrationPlayer::kRecording);
    // Feeds the phrase in 180 frames. A buffer is read once more than 1354 samples wait, the first
    // in the seventh frame with 1400. After 26 reads 796 samples remain, which are cleared before
    // playback.
    for (size_t at = 0; at < phrase.size(); at += kFrameSamples) {
        for (size_t i = at; i < std::min(phrase.size(), at + kFrameSamples); ++i)
            mic->waiting.push_back(phrase[i]);
        frame();
    }
    ASSERT_TRUE(player.StopRecording());
    player.SaveRecording();
    // The microphone is still; what plays now is the recording.
    mic->waiting.clear();

    const std::string video = (narrationHost.VideosFolder() / "Narrations" / "spoken").string();
    const glm::ivec2 size(160, 96);
    // Matches the playback loop, which pushes a picture in every second of its 60 frames a second.
    ConfigManager::SetIntVariable("captureFrameRate", 30);
    ConfigManager::SetFloatVariable("captureBitRateMbps", 20.0f);
    LumivoxTest::LogCapture log;
    auto receiver =
        std::make_shared<KeyFrameCaptureReceiver>(video, size, KeyFrameCaptureReceiver::kNoEndTimeMs, nullptr);
    ASSERT_TRUE(receiver->IsRecording()) << log.Text();
    host.capture.SetReciever(receiver);

    // Clears the state the recording session left, so that what is heard comes from the saved
    // narration.
    narrationHost.world.Reset();
    ASSERT_TRUE(player.Play("spoken"));
    std::vector<int16_t> heard;
    std::vector<int16_t> mix(2 * kFrameSamples);
    // Gives up after 1200 frames, or 20 seconds, so a narration that does not end fails the check
    // below instead of hanging the test.
    for (int i = 0; i < 60 * 20 && player.GetState() != NarrationPlayer::kIdle; ++i) {
        frame();
        // Renders as much sound as the frame lasts. This plays the queued buffers at the pace they
        // arrive; otherwise the source would fill up and drop the rest.
        ASSERT_TRUE(devices.RenderLoopback(mix.data(), kFrameSamples));
        heard.insert(heard.end(), mix.begin(), mix.end());
        if (i % 2 == 0)
            receiver->PushFrame(Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(size, 1)));
    }
    ASSERT_EQ(player.GetState(), NarrationPlayer::kIdle);
    // The capture manager and the test both hold the receiver. Both must let go for it to be
    // destroyed before its file is probed.
    host.capture.SetReciever(nullptr);
    receiver.reset();

    auto loudest = [](const std::vector<int16_t>& samples, size_t from, size_t to) {
        int peak = 0;
        for (size_t i = from; i < std::min(to, samples.size()); ++i)
            peak = std::max(peak, std::abs(int(samples[i])));
        return peak;
    };
    const int phrasePeak = loudest(phrase, 0, phrase.size());
    // A quarter of the phrase's own peak is enough, because the mix need not keep its level.
    EXPECT_GT(loudest(heard, 0, heard.size()), phrasePeak / 4) << "the voice is heard";

    // After the end (the last queued buffers played out) nothing is heard
    // but OpenAL Soft's dither of its 16-bit output.
    std::vector<int16_t> after;
    for (int i = 0; i < 120; ++i) {
        frame();
        ASSERT_TRUE(devices.RenderLoopback(mix.data(), kFrameSamples));
        after.insert(after.end(), mix.begin(), mix.end());
    }
    // Only the second of the two seconds is judged. Eight queued buffers last 8 * 1354 / 12000 =
    // 0.9 s, so they have run out by then.
    EXPECT_LE(loudest(after, after.size() / 2, after.size()), 2);

    // The video's voice: ffmpeg measures its loudest sample well above
    // silence (-91 dB).
    const std::string file = video + ".mp4";
    ASSERT_EQ(LumivoxTest::ProbeStream(file, "a:0").at("codec_name"), "aac");
    // ffmpeg writes the filter's report to stderr, so it is joined to stdout for grep to see it.
    const std::string detected =
        LumivoxTest::RunCommand("ffmpeg -nostdin -i " + LumivoxTest::ShellQuote(file) +
                                    " -map 0:a -af volumedetect -f null - 2>&1 | grep max_volume")
            .output;
    const size_t at = detected.find("max_volume: ");
    ASSERT_NE(at, std::string::npos) << detected;
    // "max_volume: " is 12 characters long, and stod stops at the unit after the number.
    EXPECT_GT(std::stod(detected.substr(at + 12)), -30.0) << detected;
}

} // namespace AudioSceneTesting
