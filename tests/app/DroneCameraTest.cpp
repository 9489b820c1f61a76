// The studio camera in an initialised application: look-at frames, the
// switch and its refusal while a video is captured, the capture size, the
// teleprompter carried by a move, the position held while a narration is
// recorded, the presenter too close, the focus modes and the feed panel.
#include "ApplicationTestSupport.h"

#include "app/core/Core.h"
#include "app/vrscene/DroneCamera.h"
#include "app/vrscene/ImagePanel.h"
#include "app/vrscene/ImageRender.h"

#include "narration/CaptureManager.h"
#include "narration/KeyFrameManager.h"
#include "narration/NarrationPlayer.h"
#include "narration/Teleprompter.h"

#include "render/FBO.h"
#include "render/SceneNode.h"
#include "render/Texture.h"

#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "foundation/Raster.h"
#include "foundation/VRWorldTransform.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace DroneCameraTests {

// Compares each axis on its own with an absolute tolerance of 1e-5, so one failing call reports
// all the axes that are off. The checks are non-fatal and the test goes on.
void ExpectNear(const glm::vec3& actual, const glm::vec3& expected, const std::string& what = "")
{
    EXPECT_NEAR(actual.x, expected.x, 1e-5f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-5f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-5f) << what;
}

// The expected frames follow side = (0,0,1) x forward and up = forward x side. For forward (0,1,0)
// that gives side (-1,0,0) and up (0,0,1). When forward is vertical or has no length, the first
// product is zero and there is no side to choose.
TEST(DroneCameraFrameTest, TheLookAtFrameKeepsUpUpAndIsUndefinedAlongTheVertical)
{
    // The direction (0,-1,1) has length sqrt(2), so its unit form is (0,-a,a), and the up vector
    // perpendicular to it is (0,a,a).
    const float a = std::sqrt(0.5f);
    struct Case {
        glm::vec3 from, to;
        bool defined;
        glm::vec3 side, forward, up;
    };
    const Case cases[] = {
        {{0, 0, 0}, {0, 2, 0}, true, {-1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{1, 1, 1}, {3, 1, 1}, true, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
        {{0, 0, 0}, {0, -1, 1}, true, {1, 0, 0}, {0, -a, a}, {0, a, a}},
        {{0, 0, 1}, {0, 0, 5}, false, {}, {}, {}},  // straight above
        {{2, 3, 1}, {2, 3, -1}, false, {}, {}, {}}, // straight below
        {{2, 3, 1}, {2, 3, 1}, false, {}, {}, {}},  // on the camera
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.to.x << " " << c.to.y << " " << c.to.z);
        // Starts from a recognisable matrix, 7 on the diagonal, so that a refused call which still
        // wrote to its output would show.
        glm::mat3 frame(7.0f);
        // Fatal on purpose: with the wrong result the columns below would be compared with a frame
        // that was never computed.
        ASSERT_EQ(DroneCamera::LookAtFrame(c.from, c.to, frame), c.defined);
        if (!c.defined) {
            EXPECT_EQ(frame, glm::mat3(7.0f)) << "left alone";
            continue;
        }
        // The columns run side, forward, up here, whereas the camera's GetTransform holds side,
        // up, forward and position.
        ExpectNear(frame[0], c.side, "side");
        ExpectNear(frame[1], c.forward, "forward");
        ExpectNear(frame[2], c.up, "up");
    }
}

class DroneCameraTest : public LumivoxTest::InitialisedApplicationTest {
protected:
    void SetUp() override
    {
        // A fatal assertion in the base SetUp only returns from that function, so the failure is
        // checked before the accessors below dereference the core.
        InitialisedApplicationTest::SetUp();
        if (HasFatalFailure())
            return;
        // Tracking space is the world here.
        World().SetRotation(0.0f);
        World().SetTranslation(glm::vec3(0.0f));
        // The head is two units along +Y at the camera's own height, which gives each test a
        // defined, horizontal look-at direction to start from.
        World().SetHeadPosition(glm::vec3(0.0f, 2.0f, 0.0f));
        Drone().SetDronePosition(glm::vec3(0.0f));
    }
    // These accessors dereference without checking, so they may be used only once SetUp has
    // succeeded.
    Core& TheCore() { return *m_app.GetCore(); }
    DroneCamera& Drone() { return *TheCore().GetDroneCamera(); }
    SB::VRWorldTransform& World() { return *TheCore().GetVRWorldTransform(); }
    ImagePanel& Feed() { return *Drone().GetFeedPanel(); }
    // The capture manager's next picture, as the frame's capture pass makes
    // it for the installed receiver.
    void RenderPicture(Raster::DataType type, uint8_t value)
    {
        // The size comes from the capture manager, not from the test. Each byte gets the same
        // value, alpha included, so reading back one pixel is enough to tell which picture
        // arrived.
        TheCore().GetCaptureManager()->DoOffScreenRender([type, value](const glm::ivec2& size) {
            Raster picture = Raster::ConstructEmpty(type, glm::ivec3(size, 1));
            std::memset(picture.GetData(), value, picture.GetDataSize());
            return picture;
        });
    }
};

TEST_F(DroneCameraTest, TheTransformLooksAtTheHeadAndKeepsItsFrameWithTheHeadAbove)
{
    ASSERT_TRUE(Drone().SetDroneEnabled(true));
    Drone().Update();
    // Taken as a copy, because the transform is compared with it after a later update.
    const glm::mat4 looking = Drone().GetTransform();
    ExpectNear(glm::vec3(looking[0]), {-1, 0, 0}, "side");
    ExpectNear(glm::vec3(looking[1]), {0, 0, 1}, "up");
    ExpectNear(glm::vec3(looking[2]), {0, 1, 0}, "forward");
    ExpectNear(glm::vec3(looking[3]), {0, 0, 0}, "position");
    ExpectNear(TheCore().GetCamera()->GetViewDirection(), {0, 1, 0}, "the application camera");

    // The head is now straight above the camera, where no look-at frame exists. The focus point
    // still follows it, while the orientation has to stay as it was.
    World().SetHeadPosition(glm::vec3(0.0f, 0.0f, 1.7f));
    Drone().Update();
    ExpectNear(Drone().GetFocusPoint(), {0, 0, 1.7f});
    EXPECT_EQ(Drone().GetTransform(), looking) << "the previous frame is kept";
    // Normalising the zero side vector of a vertical view would give NaN, which would then spread
    // through everything placed with this matrix.
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            EXPECT_TRUE(std::isfinite(Drone().GetTransform()[column][row]));
}

TEST_F(DroneCameraTest, EnablingIsRefusedWhileAVideoIsCapturedDirectlyAndOnRequest)
{
    CaptureManager& capture = *TheCore().GetCaptureManager();
    KeyFrameManager& keyFrames = *TheCore().GetKeyFrameManager();
    keyFrames.SetIsCapturing(true);
    {
        LumivoxTest::LogCapture log;
        // The direct call reports the refusal through its result. A request has no result, so its
        // refusal shows only in the state after the update.
        EXPECT_FALSE(Drone().SetDroneEnabled(true));
        Drone().SetShouldEnableDrone(true);
        Drone().Update();
        EXPECT_TRUE(log.Contains("cannot be switched on while a video is captured"));
    }
    EXPECT_FALSE(Drone().GetIsDroneEnabled());
    // A refused request is dropped, not kept pending, so the camera does not switch itself on
    // later when the video ends.
    EXPECT_FALSE(Drone().GetShouldEnableDrone()) << "the request is used up";
    EXPECT_EQ(Drone().GetCaptureReceiver(), nullptr);
    EXPECT_EQ(capture.GetCaptureReceiver(), nullptr);

    keyFrames.SetIsCapturing(false);
    // The earlier request is gone, so a new one has to be made once capturing has stopped.
    Drone().SetShouldEnableDrone(true);
    EXPECT_FALSE(Drone().GetIsDroneEnabled()) << "only the next update enables";
    Drone().Update();
    ASSERT_TRUE(Drone().GetIsDroneEnabled());
    EXPECT_EQ(capture.GetCaptureReceiver(), Drone().GetCaptureReceiver());

    // Unlike switching on, switching off does not wait for an update: the flag and the installed
    // receiver are both cleared at once.
    Drone().SetShouldEnableDrone(false);
    EXPECT_FALSE(Drone().GetIsDroneEnabled());
    EXPECT_EQ(capture.GetCaptureReceiver(), nullptr);
}

TEST_F(DroneCameraTest, AZeroCaptureSizeBecomesTheDefaultAndOthersReachTheReceiver)
{
    // Default-constructed sizes stand for a capture size nobody has chosen. After the update the
    // receiver holds 870 x 546 instead.
    Drone().SetCaptureSize(SB::ScreenBufferSizes());
    ASSERT_TRUE(Drone().SetDroneEnabled(true));
    Drone().Update();
    EXPECT_EQ(Drone().GetCaptureReceiver()->GetSize(), glm::ivec2(870, 546));
    // Only the first pair, 1280 x 720, reaches the receiver; the 640 x 360 pair must not appear in
    // its size.
    Drone().SetCaptureSize(SB::ScreenBufferSizes{1280, 720, 640, 360});
    Drone().Update();
    EXPECT_EQ(Drone().GetCaptureReceiver()->GetSize(), glm::ivec2(1280, 720));
    EXPECT_EQ(Drone().GetCaptureSize(), glm::ivec2(1280, 720));
}

TEST_F(DroneCameraTest, AMoveCarriesTheTeleprompterAtItsDistanceAndBearing)
{
    Teleprompter& teleprompter = *TheCore().GetTeleprompter();
    struct Case {
        const char* name;
        glm::vec3 from, focus, teleprompter, to, expected;
    };
    // In the quarter turn the teleprompter starts 0.5 ahead of the camera and 0.3 up. From (1,0,0)
    // the view runs along -X, so 0.5 ahead is x = 0.5, still 0.3 up. In the second case the offset
    // (0.2,0.5,0) is kept unscaled although the distance to the focus halves. Straight above the
    // focus there is no bearing, so the teleprompter stays put.
    const Case cases[] = {
        {"a quarter turn about the focus", {0, -1, 0}, {0, 0, 0}, {0, -0.5f, 0.3f}, {1, 0, 0}, {0.5f, 0, 0.3f}},
        {"closer along the same line", {0, -2, 0}, {0, 0, 0}, {0.2f, -1.5f, 0}, {0, -1, 0}, {0.2f, -0.5f, 0}},
        {"a camera moved straight above the focus", {0, -1, 0}, {0, 0, 0}, {0, -0.5f, 0.3f}, {0, 0, 3},
         {0, -0.5f, 0.3f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: setting the camera position can itself carry the teleprompter, so the
        // teleprompter is placed last, just before the move under test. No update is needed for
        // the carry.
        Drone().SetDronePosition(c.from);
        Drone().SetFocusPoint(c.focus);
        teleprompter.SetPosition(c.teleprompter);
        Drone().SetDronePosition(c.to);
        ExpectNear(Drone().GetDronePosition(), c.to);
        ExpectNear(teleprompter.GetPosition(), c.expected);
    }
}

TEST_F(DroneCameraTest, WhileANarrationIsRecordedTheCameraStaysWhereRecordingBegan)
{
    NarrationPlayer& player = *TheCore().GetNarrationPlayer();
    ASSERT_TRUE(Drone().SetDroneEnabled(true));
    Drone().SetDronePosition(glm::vec3(1.0f, 0.0f, 0.0f));
    // This update settles the camera at (1,0,0) before recording starts; that is the position
    // which must be held.
    Drone().Update();
    player.SetState(NarrationPlayer::kRecording);
    // Two different moves show that the held position is not replaced by the first rejected one.
    for (const glm::vec3 moved : {glm::vec3(3.0f, 0.0f, 0.0f), glm::vec3(-2.0f, 1.0f, 0.5f)}) {
        Drone().SetDronePosition(moved);
        Drone().Update();
        ExpectNear(Drone().GetDronePosition(), {1, 0, 0});
        ExpectNear(TheCore().GetCamera()->GetPosition(), {1, 0, 0}, "the application camera");
    }
    player.SetState(NarrationPlayer::kIdle);
    // The move is made again after recording ends, since the earlier ones were overridden by the
    // held position.
    Drone().SetDronePosition(glm::vec3(3.0f, 0.0f, 0.0f));
    Drone().Update();
    ExpectNear(Drone().GetDronePosition(), {3, 0, 0});
}

TEST_F(DroneCameraTest, APresenterWithinFortyCentimetresHidesTheModelAndTheFeed)
{
    // The node is dereferenced in the loop below, so a model that failed to load has to stop the
    // test here.
    ASSERT_NE(Drone().GetNode(), nullptr) << "the camera model loads";
    ASSERT_TRUE(Drone().SetDroneEnabled(true));
    struct Step {
        glm::vec3 head;
        bool shown;
    };
    // The camera is at the origin, so the distances are 0.39, 0.41 and sqrt(0.12), about 0.35,
    // either side of the 0.4 limit. The order hides, shows and hides again, so both changes are
    // exercised.
    const Step steps[] = {{{0, 0.39f, 0}, false}, {{0, 0.41f, 0}, true}, {{0.2f, 0.2f, 0.2f}, false}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.head.y);
        World().SetHeadPosition(step.head);
        Drone().Update();
        Drone().Update(); // the model follows with the next frame
        EXPECT_EQ(Drone().GetIsTooClose(), !step.shown);
        EXPECT_EQ(Drone().GetNode()->m_visible, step.shown);
        EXPECT_EQ(Feed().IsVisible(), step.shown);
    }
}

TEST_F(DroneCameraTest, TheDataFocusWithoutAProjectKeepsThePreviousFocus)
{
    // The viewer is put well away from the focus point, so that a focus which wrongly jumped to
    // the viewer would be noticed.
    World().SetViewerPosition(glm::vec3(0.5f, 0.5f, 1.5f));
    Drone().SetFocusPoint(glm::vec3(4.0f, 5.0f, 6.0f));
    // The mode is accepted even with no data to look at; only the focus point stays unchanged.
    Drone().SetFocusMode(DroneCamera::FocusData);
    EXPECT_EQ(Drone().GetFocusMode(), DroneCamera::FocusData);
    ExpectNear(Drone().GetFocusPoint(), {4, 5, 6});
    ASSERT_TRUE(Drone().SetDroneEnabled(true));
    Drone().Update();
    ExpectNear(Drone().GetFocusPoint(), {4, 5, 6}, "nor does the update move it");
    // The viewer's position is taken as soon as the mode changes, without waiting for an update.
    Drone().SetFocusMode(DroneCamera::FocusUser);
    ExpectNear(Drone().GetFocusPoint(), {0.5f, 0.5f, 1.5f}, "the viewer");
}

TEST_F(DroneCameraTest, TheFeedShowsTheLastPictureBehindTheCamera)
{
    // This value comes back as the panel's scale and enters the expected height and position
    // below.
    ConfigManager::SetFloatVariable("mirrorSize", 1.5f);
    Drone().SetCaptureSize(SB::ScreenBufferSizes());
    ASSERT_TRUE(Drone().SetDroneEnabled(true));
    Drone().Update();
    struct Case {
        Raster::DataType type;
        uint8_t value;    // every byte of the picture
        glm::ivec4 pixel; // the feed's first pixel read back
    };
    // Grey and RGB pictures have no alpha and become opaque, 255. RGBA keeps its own alpha, here
    // 30 like the other bytes. The RGBA case comes last because the refused picture at the end is
    // checked against its 30.
    const Case cases[] = {
        {Raster::R8, 90, {90, 90, 90, 255}}, // grey spread over three channels
        {Raster::RGB8, 60, {60, 60, 60, 255}},
        {Raster::RGBA8, 30, {30, 30, 30, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        RenderPicture(c.type, c.value);
        Drone().Update();
        ASSERT_EQ(Feed().GetTextureSize(), glm::ivec2(870, 546));
        // The panel shows the feed buffer's own texture, so the pixels read below are those on
        // display.
        ASSERT_EQ(Feed().GetTexture(), Drone().GetFeedBuffer()->GetTexture());
        std::vector<uint8_t> pixels(870 * 546 * 4);
        Feed().GetTexture()->ReadRGBA8(0, pixels.data());
        EXPECT_EQ(glm::ivec4(pixels[0], pixels[1], pixels[2], pixels[3]), c.pixel);
        EXPECT_TRUE(Feed().IsVisible());
    }
    EXPECT_FLOAT_EQ(Feed().GetScale(), 1.5f);

    // The camera at the origin looking along +Y at the head: the feed hangs
    // behind it, its top edge 1 cm above, facing the same way.
    const glm::mat4& orientation = Feed().GetTransform();
    ExpectNear(glm::vec3(orientation[0]), {-1, 0, 0});
    ExpectNear(glm::vec3(orientation[1]), {0, 1, 0});
    ExpectNear(glm::vec3(orientation[2]), {0, 0, 1});
    // The width is 0.1 * 1.5 = 0.15 and the picture's aspect ratio gives the height: 0.15 * 546 /
    // 870, about 0.0941. The expected z is therefore about 0.1041.
    const float height = 0.1f * 1.5f * 546.0f / 870.0f;
    ExpectNear(Feed().GetPosition(), {0, -0.075f, 0.01f + height});

    // A picture of another sample layout is not read as 8-bit colour.
    LumivoxTest::LogCapture log;
    // RG8 has two channels, which matches none of the accepted layouts. The update must log this
    // and leave the feed buffer untouched.
    RenderPicture(Raster::RG8, 10);
    Drone().Update();
    EXPECT_TRUE(log.Contains("8-bit grey, RGB or RGBA pictures only"));
    std::vector<uint8_t> pixels(870 * 546 * 4);
    Feed().GetTexture()->ReadRGBA8(0, pixels.data());
    EXPECT_EQ(pixels[0], 30) << "the last good picture stays";
}

} // namespace DroneCameraTests
