// The capture manager: area-averaging resampling of pictures, the capture
// passes with their receivers (one-shot, drone, screen, video), and how a
// video's clock steps the key frames, a narration or a presentation.
#include "narration/CaptureManager.h"
#include "narration/CallbackCaptureReceiver.h"
#include "narration/CaptureManagerHost.h"
#include "narration/DroneCaptureReceiver.h"
#include "narration/KeyFrameManager.h"
#include "imagefiles/ImageResize.h"

#include "statesync/GlobalBlock.h"
#include "statesync/WorldState.h"
#include "foundation/ConfigManager.h"

#include "support/LogCapture.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using LumivoxTest::LogCapture;

namespace {

// A picture whose left half is `left` and right half `right` in every
// channel (8-bit).
Raster Halves(Raster::DataType type, int width, int height, uint8_t left, uint8_t right)
{
    Raster r = Raster::ConstructEmpty(type, glm::ivec3(width, height, 1));
    const int channels = static_cast<int>(Raster::GetChannelCount(type));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                r.GetScanLinePtr(y, 0)[x * channels + c] = x < width / 2 ? left : right;
    return r;
}

TEST(CaptureManagerTest, ResizeAveragesTheAreaEachPixelCoversAtAnySize)
{
    const struct {
        const char* name;
        Raster::DataType type;
        glm::ivec2 from, to;
    } rows[] = {
        {"down RGBA", Raster::RGBA8, {300, 200}, {135, 135}},
        {"up RGB, odd rows", Raster::RGB8, {6, 3}, {135, 135}},
        {"grey, to one pixel", Raster::R8, {10, 4}, {1, 1}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Raster picture = Halves(row.type, row.from.x, row.from.y, 40, 200);
        const Raster result = Resize(picture, row.to);
        ASSERT_TRUE(result.Valid());
        EXPECT_EQ(result.GetSize(), glm::ivec3(row.to, 1));
        EXPECT_EQ(result.GetDataType(), row.type);
        const int channels = static_cast<int>(Raster::GetChannelCount(row.type));
        // The mean of the picture is kept; the corners keep their halves.
        double sum = 0.0;
        for (int y = 0; y < row.to.y; ++y)
            for (int x = 0; x < row.to.x; ++x)
                sum += result.GetScanLinePtr(y, 0)[x * channels + channels - 1];
        EXPECT_NEAR(sum / (row.to.x * row.to.y), 120.0, 1.0);
        if (row.to.x > 2) {
            EXPECT_EQ(result.GetScanLinePtr(0, 0)[0], 40);
            EXPECT_EQ(result.GetScanLinePtr(row.to.y - 1, 0)[(row.to.x - 1) * channels], 200);
        }
    }
}

TEST(CaptureManagerTest, ResizeRefusesWhatItCannotResample)
{
    LogCapture log;
    EXPECT_FALSE(Resize(Raster(), {4, 4}).Valid());
    EXPECT_FALSE(Resize(Halves(Raster::R8, 4, 4, 0, 1), {0, 4}).Valid());
    EXPECT_FALSE(Resize(Raster::ConstructEmpty(Raster::RF, glm::ivec3(4, 4, 1)), {2, 2}).Valid());
    EXPECT_TRUE(log.Contains("Resize"));
}

// --- The capture passes --------------------------------------------------------

// What the application's renderers were asked for.
struct RenderCall {
    std::string kind; // "normal", "stereo", "grab" or "prepare" (its step as fieldOfView)
    glm::ivec2 size;
    bool alpha;
    float fieldOfView;
    bool operator==(const RenderCall& o) const
    {
        return kind == o.kind && size == o.size && alpha == o.alpha && fieldOfView == o.fieldOfView;
    }
};

// Renderers that record their calls and answer with a picture of the asked
// size whose first byte counts the pictures made.
struct FakeRenderers {
    std::vector<RenderCall> calls;
    bool fail = false;

    Raster Make(const std::string& kind, const glm::ivec2& size, bool alpha, float fieldOfView)
    {
        calls.push_back({kind, size, alpha, fieldOfView});
        if (fail)
            return Raster();
        Raster picture = Raster::ConstructEmpty(alpha ? Raster::RGBA8 : Raster::RGB8, glm::ivec3(size, 1));
        picture.GetScanLinePtr(0, 0)[0] = static_cast<uint8_t>(calls.size());
        return picture;
    }
    CaptureManager::CaptureRenderers Get()
    {
        CaptureManager::CaptureRenderers r;
        r.offScreenRender = [this](const glm::ivec2& size, bool alpha, float fov) {
            return Make("normal", size, alpha, fov);
        };
        r.offScreenRenderStereoVR = [this](const glm::ivec2& size, bool alpha) {
            return Make("stereo", size, alpha, 0.0f);
        };
        r.grabScreen = [this](const glm::ivec2& size, bool alpha) { return Make("grab", size, alpha, 0.0f); };
        r.prepareTarget = [this](const glm::ivec2& size, int step) {
            calls.push_back({"prepare", size, false, static_cast<float>(step)});
            return step >= 1;
        };
        return r;
    }
};

// A receiver that records what it gets and answers as the test sets it:
// a video-like receiver with its own clock at a frame rate.
class RecordingReceiver : public ICaptureReceiver {
public:
    RecordingReceiver(glm::ivec2 size, float framesPerSecond = 0.0f) : m_size(size), m_rate(framesPerSecond) {}

    void Update(float dt) override { updates.push_back(dt); }
    void PushFrame(Raster picture) override
    {
        pictures.push_back(picture);
        ++m_frame;
    }
    void PushAudioBuffer(const int16_t* samples, int byteCount) override
    {
        audio.emplace_back(samples, byteCount);
    }
    bool IsFrameNeeded() override { return frameNeeded; }
    bool IsDone() override { return done; }
    bool IsOffscreen() override { return offscreen; }
    glm::ivec2 GetSize() const override { return m_size; }
    bool IsAlphaNeeded() override { return alpha; }
    float GetNextFrameTime() override { return m_rate > 0.0f ? static_cast<float>(m_frame) / m_rate : -1.0f; }
    void SetEndTime(int seconds) override { endTime = seconds; }

    bool frameNeeded = true;
    bool done = false;
    bool offscreen = true;
    bool alpha = false;
    int endTime = -1;
    std::vector<Raster> pictures;
    std::vector<float> updates;
    std::vector<std::pair<const int16_t*, int>> audio;

private:
    glm::ivec2 m_size;
    float m_rate;
    int m_frame = 0;
};

// The narration player as a capture drives it: its clock moves by the
// steps it is given.
class FakeNarration : public INarrationCapture {
public:
    int GetState() const override { return state; }
    double GetElapsedSeconds() const override { return elapsed; }
    bool GetHasAppliedViewerPosition() const override { return appliedViewer; }
    void Update(double dt) override
    {
        steps.push_back(static_cast<float>(dt));
        elapsed += dt;
    }
    int state = 0;
    double elapsed = 0.0;
    bool appliedViewer = true;
    std::vector<float> steps;
};

class FakePresentation : public IPresentationCapture {
public:
    int GetState() const override { return state; }
    double GetElapsedSeconds() const override { return elapsed; }
    int state = 0;
    double elapsed = 0.0;
};

class FakeRoom : public IRoomManager {
public:
    bool GetRoomVisibilityState() override { return true; }
    void SetRoomVisibleState(bool) override {}
    void MoveTransformToFrontOfChair(ITransformation*) override {}
    void PushFormattedTextline(const std::string&) override {}
    bool HasProgressBar() override { return progressBar; }
    void OpenProgressBar(const std::string&) override { progressBar = true; }
    void UpdateProgressBar(float) override {}
    void CloseProgressBar() override { progressBar = false; }
    void UpdateDisplayContent() override { ++displayUpdates; }
    bool progressBar = false;
    int displayUpdates = 0;
};

class CaptureHost : public ICaptureManagerHost, public IKeyFrameTrackHost {
public:
    CaptureHost() { world.Reset(); }
    // The capture manager's part.
    KeyFrameManager* GetKeyFrameManager() override { return &keyFrames; }
    INarrationCapture* GetNarrationCapture() override { return &narration; }
    IPresentationCapture* GetPresentationCapture() override { return &presentation; }
    IRoomManager* GetRoomManager() override { return &room; }
    StateSync::WorldState& GetWorldState() override { return world; }
    bool GetIsDroneEnabled() override { return drone != nullptr; }
    std::shared_ptr<ICaptureReceiver> GetDroneCaptureReceiver() override { return drone; }
    // The key frames' part: no projects, no view.
    IProjectCore* GetProjectCore() override { return nullptr; }
    SB::Camera* GetCamera() const override { return nullptr; }
    BaseProject* GetProject() const override { return nullptr; }
    VoxelProject* GetCurrentProject() override { return nullptr; }

    StateSync::WorldState world;
    KeyFrameManager keyFrames{this};
    FakeNarration narration;
    FakePresentation presentation;
    FakeRoom room;
    std::shared_ptr<DroneCaptureReceiver> drone;
};

// One drawn frame as the application runs it: the frame update, then the
// capture pass before the eyes and the screen's grab after them.
void DrawnFrame(CaptureManager& manager, FakeRenderers& renderers, float dt = 1.0f / 60.0f)
{
    manager.Update(dt);
    manager.DoOffScreenRender(renderers.Get());
    manager.OnScreenRenderDone(renderers.Get());
}

class CapturePassTest : public ::testing::Test {
protected:
    void TearDown() override { ConfigManager::SetStringVariable("videoCaptureMode", m_mode); }

    CaptureHost m_host;
    CaptureManager m_manager{&m_host};
    FakeRenderers m_renderers;
    std::string m_mode = ConfigManager::GetStringVariable("videoCaptureMode");
};

} // namespace

TEST(CaptureManagerTest, ThumbnailCaptureHandsOnePictureAtTheReceiversSize)
{
    CaptureManager manager;
    int calls = 0;
    glm::ivec3 received(0);
    auto receiver = manager.CreateCallbackReceiver({135, 135}, false, [&](Raster picture) {
        ++calls;
        received = picture.GetSize();
        manager.SetIsThumbnailCapture(false);
    });
    const auto render = [](const glm::ivec2& size) { return Halves(Raster::RGBA8, size.x, size.y, 1, 2); };
    // Nothing while the switch is off or no receiver is set.
    manager.SetReciever(receiver);
    EXPECT_FALSE(manager.RunThumbnailCapture(render));
    manager.SetReciever(nullptr);
    manager.SetIsThumbnailCapture(true);
    EXPECT_FALSE(manager.RunThumbnailCapture(render));

    manager.SetReciever(receiver);
    EXPECT_TRUE(manager.RunThumbnailCapture(render));
    EXPECT_EQ(received, glm::ivec3(135, 135, 1));
    EXPECT_FALSE(manager.GetIsThumbnailCapture());
    // A later picture does not reach the callable again.
    receiver->PushFrame(Halves(Raster::R8, 2, 2, 0, 0));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(receiver->IsDone());
}

TEST_F(CapturePassTest, WithoutAReceiverNothingHappens)
{
    const int16_t samples[4] = {1, 2, 3, 4};
    for (int frame = 0; frame < 2; ++frame)
        DrawnFrame(m_manager, m_renderers);
    m_manager.PushAudioBuffer(samples, 8);
    EXPECT_TRUE(m_renderers.calls.empty());
    EXPECT_FALSE(m_manager.GetLastRaster().Valid());
    EXPECT_FALSE(m_host.keyFrames.GetIsCapturing());
}

// Readying the target takes a step in each frame with no picture to render;
// a picture asked for meanwhile keeps its frame, a new size starts over and
// the same size asked for again goes on.
TEST_F(CapturePassTest, APreparationStepsThroughFramesWithoutAPictureAndGivesWayToOne)
{
    m_manager.PrepareTarget({2560, 1440});
    std::vector<Raster> pictures;
    m_manager.SetReciever(
        m_manager.CreateCallbackReceiver({64, 32}, false, [&pictures](Raster picture) { pictures.push_back(picture); }));
    DrawnFrame(m_manager, m_renderers);
    ASSERT_EQ(pictures.size(), 1u);
    // The receiver leaves in this frame's update: the preparation goes on.
    DrawnFrame(m_manager, m_renderers);
    m_manager.PrepareTarget({1280, 720});
    DrawnFrame(m_manager, m_renderers);
    m_manager.PrepareTarget({1280, 720});
    for (int frame = 0; frame < 3; ++frame)
        DrawnFrame(m_manager, m_renderers);
    const std::vector<RenderCall> expected = {{"normal", {64, 32}, false, 60.0f},
                                              {"prepare", {2560, 1440}, false, 0.0f},
                                              {"prepare", {1280, 720}, false, 0.0f},
                                              {"prepare", {1280, 720}, false, 1.0f}};
    EXPECT_EQ(m_renderers.calls, expected);
    EXPECT_FALSE(m_manager.IsPreparingTarget());
    EXPECT_EQ(pictures.size(), 1u);

    // Renderers that cannot prepare end it at once: the first picture will.
    m_manager.PrepareTarget({2560, 1440});
    m_manager.DoOffScreenRender([](const glm::ivec2& size) { return Halves(Raster::RGB8, size.x, size.y, 0, 0); });
    EXPECT_FALSE(m_manager.IsPreparingTarget());
}

// A one-shot receiver gets exactly one picture, stays installed through the
// frame it got it in and leaves at the next frame's update, the drone's
// receiver coming back in its place when the drone is on.
TEST_F(CapturePassTest, ACallbackReceiverGetsOnePictureAndLeavesOneFrameLater)
{
    for (bool drone : {false, true}) {
        SCOPED_TRACE(drone ? "drone on" : "drone off");
        m_host.drone = drone ? std::make_shared<DroneCaptureReceiver>(glm::ivec2(870, 546)) : nullptr;
        m_renderers.calls.clear();
        std::vector<Raster> pictures;
        const auto photo = m_manager.CreateCallbackReceiver({2560, 1440}, true,
                                                            [&pictures](Raster picture) { pictures.push_back(picture); });
        m_manager.SetReciever(photo);
        DrawnFrame(m_manager, m_renderers);
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_EQ(pictures[0].GetSize(), glm::ivec3(2560, 1440, 1));
        EXPECT_EQ(pictures[0].GetDataType(), Raster::RGBA8);
        EXPECT_EQ(m_manager.GetLastRaster().GetData(), pictures[0].GetData()) << "kept without a copy";
        EXPECT_EQ(m_manager.GetCaptureReceiver(), photo) << "still there in the frame of its picture";

        DrawnFrame(m_manager, m_renderers);
        EXPECT_EQ(pictures.size(), 1u);
        EXPECT_EQ(m_manager.GetCaptureReceiver(), m_host.drone);
        const std::vector<RenderCall> expected = drone
            ? std::vector<RenderCall>{{"normal", {2560, 1440}, true, 60.0f}, {"normal", {870, 546}, false, 60.0f}}
            : std::vector<RenderCall>{{"normal", {2560, 1440}, true, 60.0f}};
        EXPECT_EQ(m_renderers.calls, expected);
        EXPECT_EQ(m_host.room.displayUpdates, 0) << "no video ended";
    }
}

// The stereo modes apply only while a video is captured; any other value
// (compared exactly) renders a normal 60-degree view.
TEST_F(CapturePassTest, TheCaptureModeChoosesTheRenderOnlyWhileAVideoIsCaptured)
{
    const struct {
        const char* mode;
        bool capturing;
        const char* kind;
    } rows[] = {
        {"Stereo for PC", false, "normal"}, {"Stereo for PC", true, "stereo"},
        {"Stereo for Phone", true, "stereo"}, {"stereo for pc", true, "normal"},
        {"Normal", true, "normal"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + (row.capturing ? ", capturing" : ""));
        ConfigManager::SetStringVariable("videoCaptureMode", row.mode);
        m_host.keyFrames.SetIsCapturing(row.capturing);
        auto receiver = std::make_shared<RecordingReceiver>(glm::ivec2(64, 36));
        m_manager.SetReciever(receiver);
        m_renderers.calls.clear();
        EXPECT_TRUE(m_manager.DoOffScreenRender(m_renderers.Get()));
        ASSERT_EQ(m_renderers.calls.size(), 1u);
        EXPECT_EQ(m_renderers.calls[0].kind, row.kind);
        EXPECT_EQ(m_renderers.calls[0].size, glm::ivec2(64, 36));
        EXPECT_EQ(receiver->pictures.size(), 1u);
    }
    m_host.keyFrames.SetIsCapturing(false);
}

// A receiver of the screen's own picture gets no extra render: the grab
// after the eyes, at its size and with its alpha choice.
TEST_F(CapturePassTest, AReceiverOfTheScreenGetsTheGrabAfterTheEyes)
{
    auto receiver = std::make_shared<RecordingReceiver>(glm::ivec2(320, 200));
    receiver->offscreen = false;
    receiver->alpha = true;
    m_manager.SetReciever(receiver);
    EXPECT_FALSE(m_manager.DoOffScreenRender(m_renderers.Get()));
    EXPECT_TRUE(m_renderers.calls.empty());
    EXPECT_TRUE(m_manager.OnScreenRenderDone(m_renderers.Get()));
    EXPECT_EQ(m_renderers.calls, (std::vector<RenderCall>{{"grab", {320, 200}, true, 0.0f}}));
    ASSERT_EQ(receiver->pictures.size(), 1u);
    EXPECT_EQ(m_manager.GetLastRaster().GetData(), receiver->pictures[0].GetData());

    // Not wanted this frame: no grab.
    receiver->frameNeeded = false;
    EXPECT_FALSE(m_manager.OnScreenRenderDone(m_renderers.Get()));
    EXPECT_EQ(m_renderers.calls.size(), 1u);
    // An off-screen receiver is not given the screen.
    receiver->offscreen = true;
    receiver->frameNeeded = true;
    EXPECT_FALSE(m_manager.OnScreenRenderDone(m_renderers.Get()));
    EXPECT_EQ(receiver->pictures.size(), 1u);
}

// A render that fails hands nothing over: a one-shot receiver waits for the
// next frame instead of being used up by an empty picture.
TEST_F(CapturePassTest, AFailedRenderIsLoggedAndTheReceiverWaits)
{
    std::vector<Raster> pictures;
    m_manager.SetReciever(m_manager.CreateCallbackReceiver({8, 2}, false, [&](Raster p) { pictures.push_back(p); }));
    m_renderers.fail = true;
    {
        LogCapture log;
        DrawnFrame(m_manager, m_renderers);
        EXPECT_TRUE(log.Contains("could not be captured")) << log.Text();
    }
    EXPECT_TRUE(pictures.empty());
    EXPECT_FALSE(m_manager.GetLastRaster().Valid());
    m_renderers.fail = false;
    DrawnFrame(m_manager, m_renderers);
    DrawnFrame(m_manager, m_renderers);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].GetSize(), glm::ivec3(8, 2, 1));
    EXPECT_EQ(m_manager.GetCaptureReceiver(), nullptr);
}

// A key-frame video: the requested capture starts at the next pass, a
// receiver waiting for its scene gets nothing and its clock stands still,
// then every frame the key frames' time is the video's next frame time;
// the receiver's end ends the capture.
TEST_F(CapturePassTest, AKeyFrameVideoStepsTheTimeByItsOwnClockAndEndsTheCapture)
{
    KeyFrameManager& keyFrames = m_host.keyFrames;
    auto video = std::make_shared<RecordingReceiver>(glm::ivec2(1280, 720), 30.0f);
    video->frameNeeded = false;
    m_manager.SetReciever(video);
    keyFrames.SetShouldStartCapture(true);
    m_host.room.OpenProgressBar("Capturing");
    for (int frame = 0; frame < 3; ++frame)
        DrawnFrame(m_manager, m_renderers);
    EXPECT_TRUE(keyFrames.GetIsCapturing());
    EXPECT_FALSE(keyFrames.GetShouldStartCapture());
    EXPECT_TRUE(video->pictures.empty());
    EXPECT_TRUE(m_renderers.calls.empty());
    EXPECT_EQ(keyFrames.GetTime(), 0) << "the clock stands still";
    EXPECT_EQ(video->updates.size(), 3u);

    video->frameNeeded = true;
    std::vector<int> times;
    for (int frame = 0; frame < 4; ++frame) {
        DrawnFrame(m_manager, m_renderers);
        times.push_back(keyFrames.GetTime());
    }
    EXPECT_EQ(times, (std::vector<int>{0, 33, 66, 100}));
    EXPECT_EQ(video->pictures.size(), 4u);

    keyFrames.SetTime(1234, false);
    keyFrames.SetAreMenusDirty(false, false);
    video->done = true;
    m_manager.Update(0.016f);
    EXPECT_FALSE(keyFrames.GetIsCapturing());
    EXPECT_EQ(keyFrames.GetTime(), 0);
    EXPECT_EQ(keyFrames.GetAreMenusDirty(), std::make_pair(true, true));
    EXPECT_EQ(m_host.room.displayUpdates, 1);
    EXPECT_FALSE(m_host.room.progressBar);
    EXPECT_EQ(m_manager.GetCaptureReceiver(), nullptr);
    EXPECT_EQ(video->updates.size(), 7u) << "a done receiver is not updated";
    EXPECT_EQ(video.use_count(), 1) << "released: its video is closed";
}

// A narration or presentation video: the player is stepped to the video's
// next frame time; until the narrator's head has arrived and the view
// follows it, the video gets skipped (empty) frames and the last picture
// stays.
TEST_F(CapturePassTest, ANarrationVideoStepsThePlayerAndSkipsFramesBeforeTheViewerIsPlaced)
{
    KeyFrameManager& keyFrames = m_host.keyFrames;
    FakeNarration& narration = m_host.narration;
    narration.state = INarrationCapture::kPlaying;
    narration.appliedViewer = false;
    keyFrames.SetIsCapturing(true);
    auto video = std::make_shared<RecordingReceiver>(glm::ivec2(64, 36), 10.0f);
    m_manager.SetReciever(video);

    DrawnFrame(m_manager, m_renderers);
    ASSERT_EQ(video->pictures.size(), 1u);
    EXPECT_FALSE(video->pictures[0].Valid()) << "no head yet";
    EXPECT_FALSE(m_manager.GetLastRaster().Valid());
    m_host.world.Set(StateSync::GlobalBlock::HeadTransform,
                     glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 1.0f, 1.6f)), 0);
    DrawnFrame(m_manager, m_renderers);
    EXPECT_FALSE(video->pictures[1].Valid()) << "the view does not follow it yet";
    narration.appliedViewer = true;
    DrawnFrame(m_manager, m_renderers);
    EXPECT_TRUE(video->pictures[2].Valid());
    EXPECT_EQ(m_manager.GetLastRaster().GetData(), video->pictures[2].GetData());
    // Steps to 0, 0.1 and 0.2 s of the video from the player's own clock.
    ASSERT_EQ(narration.steps.size(), 3u);
    EXPECT_FLOAT_EQ(narration.steps[0], 0.0f);
    EXPECT_FLOAT_EQ(narration.steps[1], 0.1f);
    EXPECT_NEAR(narration.steps[2], 0.1f, 1e-6f);

    // In a presentation the narrations before count on the video's clock.
    m_host.presentation.state = IPresentationCapture::kPlaying;
    m_host.presentation.elapsed = 0.1;
    const size_t before = narration.steps.size();
    DrawnFrame(m_manager, m_renderers);
    ASSERT_EQ(narration.steps.size(), before + 1);
    EXPECT_NEAR(narration.steps.back(), 0.0f, 1e-5f) << "0.1 + 0.2 s played, the video at 0.3 s";

    // The video's end during a narration leaves the time and the menus.
    keyFrames.SetTime(700, false);
    video->done = true;
    m_manager.Update(0.016f);
    EXPECT_FALSE(keyFrames.GetIsCapturing());
    EXPECT_EQ(keyFrames.GetTime(), 700);
    EXPECT_EQ(keyFrames.GetAreMenusDirty(), std::make_pair(false, false));
}

// The view follows the narrator, but the narrator's head has no position
// yet (all zero): the video skips the frame and keeps the last picture.
TEST_F(CapturePassTest, ANarrationVideoSkipsFramesWhileTheNarratorsHeadIsAtTheOrigin)
{
    FakeNarration& narration = m_host.narration;
    narration.state = INarrationCapture::kPlaying;
    narration.appliedViewer = true;
    m_host.keyFrames.SetIsCapturing(true);
    auto video = std::make_shared<RecordingReceiver>(glm::ivec2(64, 36), 10.0f);
    m_manager.SetReciever(video);

    m_host.world.Set(StateSync::GlobalBlock::HeadTransform, glm::mat4(0.0f), 0);
    DrawnFrame(m_manager, m_renderers);
    ASSERT_EQ(video->pictures.size(), 1u);
    EXPECT_FALSE(video->pictures[0].Valid()) << "no head";
    EXPECT_FALSE(m_manager.GetLastRaster().Valid());
    m_host.world.Set(StateSync::GlobalBlock::HeadTransform,
                     glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 1.0f, 1.6f)), 0);
    DrawnFrame(m_manager, m_renderers);
    ASSERT_EQ(video->pictures.size(), 2u);
    EXPECT_TRUE(video->pictures[1].Valid());
}

TEST_F(CapturePassTest, VoiceBuffersReachTheReceiver)
{
    auto receiver = std::make_shared<RecordingReceiver>(glm::ivec2(4, 4));
    m_manager.SetReciever(receiver);
    const std::vector<int16_t> voice(1354, 7);
    m_manager.PushAudioBuffer(voice.data(), 2708);
    ASSERT_EQ(receiver->audio.size(), 1u);
    EXPECT_EQ(receiver->audio[0], std::make_pair(voice.data(), 2708));
}
