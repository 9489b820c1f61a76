// The camera tool in the right hand of the scripted head set: the frustum
// and panel geometry, the radial menus, the sequence of a photo frame by
// frame (press, release, capture, load, flash, photo, dismissal) against the
// application's capture manager fed by the test, the head set's shutter
// poll, "Show on TV", "Previous Camera Position", the picture names, and
// photos taken, saved as a card and as PNG files through the application's
// real capture pass under the software renderer.
#include "PhantomProjectSupport.h"

#include "tools/HandToolTest.h"
#include "tools/annotationtools/ScreenToolScene.h"
#include "tools/components/RadialMenuComponent.h"
#include "tools/scenetools/CameraToolLogic.h"

#include "app/core/Core.h"
#include "app/menus/MenuStateMachine.h"
#include "app/vrscene/RoomManager.h"
#include "app/vrscene/VirtualDisplay.h"
#include "foundation/Camera.h"
#include "foundation/FileSystem.h"
#include "foundation/TaskManager.h"
#include "foundation/VRWorldTransform.h"
#include "gui/GUILoader.h"
#include "imagefiles/PngDecode.h"
#include "multiplayer/MultiplayerClient.h"
#include "narration/CaptureManager.h"
#include "render/FBO.h"
#include "render/GL.h"
#include "render/GeometryRenderer.h"
#include "render/RenderTestSupport.h"
#include "render/ShaderManager.h"
#include "render/Texture.h"
#include "statesync/WorldState.h"

#include <glm/gtc/matrix_transform.hpp>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace LumivoxTest {
namespace {

using Dir = RadialMenuComponent;
using Cam = CameraToolLogic;

// A PNG file as libpng reads it: size, whether it is plain RGB, and how
// many different pixels it holds.
struct CameraTestPng {
    bool read = false;
    uint32_t width = 0;
    uint32_t height = 0;
    bool rgb = false;
    size_t distinctPixels = 0;
};

CameraTestPng ReadCameraTestPng(const std::filesystem::path& path)
{
    CameraTestPng result;
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.string().c_str()))
        return result;
    result.width = image.width;
    result.height = image.height;
    result.rgb = image.format == PNG_FORMAT_RGB;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return result;
    result.read = true;
    std::set<uint32_t> distinct;
    for (size_t i = 0; i + 2 < pixels.size() && distinct.size() < 16; i += 3)
        distinct.insert(uint32_t(pixels[i]) << 16 | uint32_t(pixels[i + 1]) << 8 | pixels[i + 2]);
    result.distinctPixels = distinct.size();
    return result;
}

std::vector<std::filesystem::path> CameraTestPngFiles(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file() && entry.path().extension() == ".png")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

class CameraToolTest : public HandToolTest {
protected:
    enum Panel { kNoPanel, kFlash, kPhoto };

    void SetUp() override
    {
        HandToolTest::SetUp();
        if (HasFatalFailure())
            return;
        TakeRightTool("CameraTool");
        ASSERT_NE(Logic(), nullptr);
        ASSERT_NE(Radial(), nullptr);
    }
    void TearDown() override
    {
        TaskManager::GetInstance().WaitUntilIdle();
        HandToolTest::TearDown();
    }

    Core& TheCore() { return *m_app.GetCore(); }
    Cam* Logic() { return RightTool()->GetComponent<Cam>(); }
    RadialMenuComponent* Radial() { return RightTool()->GetComponent<RadialMenuComponent>(); }
    CaptureManager& Capture() { return *TheCore().GetCaptureManager(); }
    GeometryRenderer& Renderer() { return *TheCore().GetGeometryRenderer(); }
    std::vector<std::string> Labels()
    {
        return {Radial()->GetLabel(Dir::kUp), Radial()->GetLabel(Dir::kDown), Radial()->GetLabel(Dir::kLeft),
                Radial()->GetLabel(Dir::kRight)};
    }
    std::vector<std::string> IdleLabels() { return {"", "", "Previous Camera Position", ""}; }
    std::vector<std::string> PhotoLabels() { return {"Save", "Discard", "", "Show on TV"}; }

    // The capture pass with the test's picture (rows of rising grey, so
    // that a picture upside down differs), and the pool's work on it handed
    // back as the next frame would.
    bool Deliver(const std::function<int(int row)>& grey = [](int row) { return row % 251; })
    {
        const bool delivered = Capture().DoOffScreenRender([&](const glm::ivec2& size) {
            m_requestedSizes.push_back(size);
            Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(size, 1));
            for (int y = 0; y < size.y; ++y)
                std::memset(picture.GetScanLinePtr(y, 0), grey(y), static_cast<size_t>(size.x) * 3);
            return picture;
        });
        TaskManager::GetInstance().WaitUntilIdle();
        TaskManager::GetInstance().ProcessMainThreadTasks();
        return delivered;
    }
    // One update of the tool alone, with the frame's geometry cleared first.
    void Step()
    {
        Renderer().Clear(false);
        Logic()->Update(kFrame);
    }
    Panel ShownPanel()
    {
        const std::vector<TexturedPrimitive>& triangles = Renderer().GetTriangles();
        if (triangles.empty())
            return kNoPanel;
        EXPECT_EQ(triangles.size(), 3u);
        return triangles[0].texture == Logic()->GetPhotoTexture() ? kPhoto : kFlash;
    }
    void Trigger(bool down) { m_vr->Right()->buttons[kTrigger] = down ? VRController::kPressed : 0; }
    // A photo taken and shown by the tool's own steps.
    void TakePhoto(const std::function<int(int row)>& grey = [](int row) { return row % 251; })
    {
        Trigger(true);
        Logic()->OnButtonPress(m_vr->Right(), nullptr, kTrigger);
        Step();
        Trigger(false);
        Logic()->OnButtonRelease(m_vr->Right(), nullptr, kTrigger);
        Step();
        ASSERT_TRUE(Deliver(grey));
        Step();
        ASSERT_TRUE(Logic()->IsPhotoLoaded());
    }
    // Frames of the whole application, drawn, so that the capture pass runs.
    // A bright mark floats a metre ahead of the view, where every picture
    // of the scene shows it.
    void DrawnFrames(int count)
    {
        for (int i = 0; i < count; ++i) {
            m_app.Update(kFrame);
            const SB::Camera& camera = *TheCore().GetCamera();
            Renderer().AddVertex(camera.GetPosition() + glm::normalize(camera.GetViewDirection()), 0.2f,
                                 glm::ivec4(255, 220, 40, 255));
            Renderer().CommitPoints();
            m_app.DrawAll();
        }
    }
    // Drawn frames until `done`, each after the pool's work of the frame
    // before has finished (the pool's speed is not what is tested).
    template <typename Condition>
    bool DrawnFramesUntil(Condition done, int limit)
    {
        for (int i = 0; i < limit && !done(); ++i) {
            TaskManager::GetInstance().WaitUntilIdle();
            DrawnFrames(1);
        }
        return done();
    }
    void Choose(int direction)
    {
        static const glm::vec2 kThumb[] = {{0.0f, 0.9f}, {0.0f, -0.9f}, {-0.9f, 0.0f}, {0.9f, 0.0f}};
        m_vr->Right()->SetThumb(kThumb[direction].x, kThumb[direction].y, VRController::kTouched);
        DrawnFrames(1);
        m_vr->Queue(ScriptedVR::Press, true, kTouchpad);
        DrawnFrames(1);
        m_vr->Queue(ScriptedVR::Unpress, true, kTouchpad);
        DrawnFrames(1);
        m_vr->Right()->SetThumb(0.0f, 0.0f, 0);
    }
    // A trigger click of the user, then drawn frames until the photo shows.
    void ShootAsAUser()
    {
        m_vr->Queue(ScriptedVR::Press, true, kTrigger);
        DrawnFrames(1);
        m_vr->Queue(ScriptedVR::Unpress, true, kTrigger);
        ASSERT_TRUE(DrawnFramesUntil([&] { return Logic()->IsPhotoLoaded(); }, 20));
    }
    std::filesystem::path Pictures(const std::string& folder = "")
    {
        return SB::FileSystem::GetAbsolutePath(SB::PathFromUtf8(folder), SB::Location::UserPictures);
    }

    std::vector<glm::ivec2> m_requestedSizes;
};

TEST_F(CameraToolTest, TheFrustumIsThePhotosProjectionAtTheHead)
{
    const glm::mat4 projection = Cam::Projection();
    const float expected[4][4] = {
        {1.0825317f, 0, 0, 0}, {0, 1.7320508f, 0, 0}, {0, 0, -1.001401f, -1}, {0, 0, -0.14009807f, 0}};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(projection[c][r], expected[c][r], 1e-6f) << c << "," << r;
    const glm::mat4 product = Logic()->GetInverseProjection() * projection;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(product[c][r], c == r ? 1.0f : 0.0f, 1e-5f) << c << "," << r;
    const glm::vec3 cube[8] = {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1},
                               {-1, -1, 1},  {1, -1, 1},  {-1, 1, 1},  {1, 1, 1}};
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(Logic()->GetFrustumCorners()[k], cube[k]) << k;

    // Aiming draws the near rectangle (0, 1, 3, 2, 0) and the four edges
    // to the far plane from the head, in the accent colour.
    Trigger(true);
    ASSERT_TRUE(Logic()->OnButtonPress(m_vr->Right(), nullptr, kTrigger));
    Step();
    const SB::VRWorldTransform& world = *TheCore().GetVRWorldTransform();
    const glm::mat4 head = glm::translate(glm::mat4(1.0f), world.GetWorldHeadPosition()) *
                           world.GetWorldTrackingMatrix();
    const float tanHalf = std::tan(glm::radians(30.0f));
    const auto corner = [&](int k) {
        const float depth = (k & 4) ? 100.0f : 0.07f;
        const float x = ((k & 1) ? 1.0f : -1.0f) * depth * tanHalf * 1.6f;
        const float y = ((k & 2) ? 1.0f : -1.0f) * depth * tanHalf;
        const glm::vec3 view(x, y, -depth);
        return glm::vec3(head * glm::vec4(view, 1.0f));
    };
    const std::vector<GlowVertex>& vertices = Renderer().GetVertices();
    const int order[] = {0, 1, 3, 2, 0, 0, 4, 1, 5, 3, 7, 2, 6};
    ASSERT_EQ(vertices.size(), 13u);
    const glm::ivec4 accent(GUILoader::GetInstance().GetColorVariable("AccentSolid") * 255.0f);
    for (size_t i = 0; i < vertices.size(); ++i) {
        const glm::vec3 at(vertices[i].x, vertices[i].y, vertices[i].z);
        const float tolerance = (order[i] & 4) ? 1e-2f : 1e-5f;
        EXPECT_NEAR(glm::distance(at, corner(order[i])), 0.0f, tolerance) << i;
        EXPECT_FLOAT_EQ(vertices[i].size, 0.001f);
        EXPECT_EQ(glm::ivec4(vertices[i].r, vertices[i].g, vertices[i].b, vertices[i].a), accent);
    }
    EXPECT_EQ(Renderer().GetLineIndices().size(), 16u);
}

TEST_F(CameraToolTest, ThePanelIsA16By9PlaneInFrontOfTheHead)
{
    const glm::vec3 head(0.3f, -1.0f, 1.7f);
    const glm::mat4 tracking = glm::rotate(glm::mat4(1.0f), 0.7f, glm::normalize(glm::vec3(0.2f, 0.1f, 1.0f)));
    const glm::vec3 x(tracking[0]), y(tracking[1]), z(tracking[2]);
    const glm::vec3 u = head - 0.35f * z;
    const Cam::PanelVertices panel = Cam::PanelCorners(head, tracking);
    const glm::vec3 expected[3] = {u + 0.25f * (-0.8715758f * x - 0.4902608f * y),
                                   u + 0.25f * (0.8715758f * x - 0.4902608f * y),
                                   u + 0.25f * (-0.8715758f * x + 0.4902608f * y)};
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(glm::distance(panel[i], expected[i]), 0.0f, 1e-6f) << i;
    EXPECT_NEAR(glm::distance(panel[0], panel[1]), 0.436f, 1e-3f);
    EXPECT_NEAR(glm::distance(panel[0], panel[2]), 0.245f, 1e-3f);
}

// One photo, update by update: aiming draws the frustum, the release pulses
// and asks for a capture, the next update installs a 2560 x 1440 RGB
// receiver, nothing is loaded before its picture came, then the photo is
// uploaded, the panel flashes for four frames and shows the photo until
// Discard, which returns to idle.
TEST_F(CameraToolTest, APhotoGoesFromTriggerToPanelToDismissal)
{
    EXPECT_EQ(Labels(), IdleLabels());
    struct Expect {
        bool aiming, shooting, requested, pending, loaded;
        Panel panel;
    };
    const auto check = [&](const char* step, const Expect& e) {
        SCOPED_TRACE(step);
        EXPECT_EQ(Logic()->IsAiming(), e.aiming);
        EXPECT_EQ(Logic()->IsShooting(), e.shooting);
        EXPECT_EQ(Logic()->IsCaptureRequested(), e.requested);
        EXPECT_EQ(Logic()->IsCapturePending(), e.pending);
        EXPECT_EQ(Logic()->IsPhotoLoaded(), e.loaded);
        EXPECT_EQ(ShownPanel(), e.panel);
    };

    Trigger(true);
    EXPECT_TRUE(Logic()->OnButtonPress(m_vr->Right(), nullptr, kTrigger));
    EXPECT_FALSE(Logic()->OnButtonPress(m_vr->Right(), nullptr, kTouchpad));
    Step();
    check("press", {true, false, false, false, false, kNoPanel});
    EXPECT_FALSE(Renderer().GetLineIndices().empty());

    Trigger(false);
    EXPECT_TRUE(Logic()->OnButtonRelease(m_vr->Right(), nullptr, kTrigger));
    EXPECT_EQ(m_vr->Right()->pulses, (std::vector<std::pair<float, int>>{{2.0f, 0}}));
    EXPECT_EQ(Labels(), PhotoLabels());
    Renderer().Clear(false);
    check("release", {false, true, true, false, false, kNoPanel});

    Step();
    check("receiver installed", {false, true, false, true, false, kNoPanel});
    const std::shared_ptr<ICaptureReceiver> receiver = Capture().GetCaptureReceiver();
    ASSERT_NE(receiver, nullptr);
    EXPECT_EQ(receiver->GetSize(), glm::ivec2(2560, 1440));
    EXPECT_FALSE(receiver->IsAlphaNeeded());
    Step();
    check("no picture yet", {false, true, false, true, false, kNoPanel});

    ASSERT_TRUE(Deliver());
    EXPECT_EQ(m_requestedSizes, std::vector<glm::ivec2>{glm::ivec2(2560, 1440)});
    EXPECT_TRUE(Logic()->HasPreviousPosition());
    Step();
    check("loaded", {false, true, false, false, true, kNoPanel});
    EXPECT_EQ(Logic()->GetPhoto().GetSize(), glm::ivec3(2560, 1440, 1));
    EXPECT_EQ(Logic()->GetPhoto().GetDataType(), Raster::RGB8);
    ASSERT_NE(Logic()->GetPhotoTexture(), nullptr);
    // Upright on the panel, whose planes show the texture's first row at
    // their top: the texture starts with the picture's top row.
    std::vector<uint8_t> texels(2560u * 1440u * 4u);
    Logic()->GetPhotoTexture()->ReadRGBA8(0, texels.data());
    EXPECT_GT(texels[0], 100) << "the picture's top row, grey 1439 % 251";
    EXPECT_EQ(texels[texels.size() - 4], 0) << "the picture's bottom row, grey 0";

    TheCore().GetVirtualDisplay()->SetViewVisible(5, false);
    for (int frame = 1; frame <= 6; ++frame) {
        Step();
        check(("panel frame " + std::to_string(frame)).c_str(),
              {false, true, false, false, true, frame <= 4 ? kFlash : kPhoto});
    }
    EXPECT_TRUE(TheCore().GetVirtualDisplay()->IsViewVisible(5));

    Logic()->RunAction(Cam::kDiscard);
    EXPECT_EQ(Labels(), IdleLabels());
    Step();
    check("discarded", {false, false, false, false, false, kNoPanel});
    Step();
    check("idle", {false, false, false, false, false, kNoPanel});
}

// A press and a release within one frame still take a photo, with the
// controller's pulse.
TEST_F(CameraToolTest, APressAndReleaseInOneFrameTakeAPhoto)
{
    m_vr->Queue(ScriptedVR::Press, true, kTrigger);
    m_vr->Queue(ScriptedVR::Unpress, true, kTrigger);
    Frames(1);
    EXPECT_EQ(m_vr->Right()->pulses, (std::vector<std::pair<float, int>>{{2.0f, 0}}));
    EXPECT_TRUE(Logic()->IsShooting());
    EXPECT_EQ(Labels(), PhotoLabels());
    Frames(1);
    ASSERT_TRUE(Deliver());
    Frames(1);
    EXPECT_TRUE(Logic()->IsPhotoLoaded());
}

// With the head set in use the first update that finds the trigger up while
// aiming takes the photo, without a release event, and the radial menu
// keeps its idle actions; the late release then brings the photo's menu and
// no second photo.
TEST_F(CameraToolTest, TheHeadSetsPollTakesThePhotoWithoutARelease)
{
    m_vr->Queue(ScriptedVR::Press, true, kTrigger);
    Frames(1);
    ASSERT_TRUE(Logic()->IsAiming());
    Trigger(false);
    Frames(1);
    EXPECT_TRUE(Logic()->IsShooting());
    EXPECT_FALSE(Logic()->IsAiming());
    EXPECT_EQ(m_vr->Right()->pulses.size(), 1u);
    EXPECT_EQ(Labels(), IdleLabels());
    const std::shared_ptr<ICaptureReceiver> receiver = Capture().GetCaptureReceiver();
    ASSERT_NE(receiver, nullptr);

    m_vr->Queue(ScriptedVR::Unpress, true, kTrigger);
    Frames(1);
    EXPECT_EQ(Labels(), PhotoLabels());
    EXPECT_EQ(m_vr->Right()->pulses.size(), 1u);
    EXPECT_FALSE(Logic()->IsCaptureRequested());
    EXPECT_EQ(Capture().GetCaptureReceiver(), receiver);
}

// The panel drawn by the glow renderer from a camera at the head: a photo
// white in its upper half (the capture's later rows) and black in its lower
// half shows white above and black below.
TEST_F(CameraToolTest, ThePhotoStandsUprightOnThePanel)
{
    TakePhoto([](int row) { return row >= 720 ? 255 : 0; });
    constexpr int kSide = 64;
    const glm::vec3 head(0.0f, -5.0f, 0.0f);
    // Looking along +y with z up: X right, Y up, Z behind.
    glm::mat4 tracking(1.0f);
    tracking[1] = glm::vec4(0.0f, 0.0f, 1.0f, 0.0f);
    tracking[2] = glm::vec4(0.0f, -1.0f, 0.0f, 0.0f);
    SB::Camera camera;
    camera.SetPerspective(90.0f, 1.0f);
    camera.SetNearFar(0.01f, 10.0f);
    camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    camera.SetPosition(head);
    camera.SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
    camera.UpdateProjection();

    GeometryRenderer renderer(0);
    renderer.InitShaders();
    renderer.SetBillboardTexture(Logic()->GetPhotoTexture(), glm::ivec4(2560, 1440, 1280, 720));
    for (const glm::vec3& corner : Cam::PanelCorners(head, tracking))
        renderer.AddVertex(corner, 0.001f, glm::ivec4(255));
    renderer.CommitTriangles();
    SB::FBO target;
    ASSERT_EQ(target.Init(kSide, kSide, true, false, true, false), 0);
    target.Bind();
    glViewport(0, 0, kSide, kSide);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClearDepth(1.0);
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    renderer.Draw(&camera);
    const std::vector<uint8_t> pixels = ReadPixels(kSide, kSide);
    target.Unbind();
    // The panel's centre is 0.35 ahead; 0.06 above and below it lie well
    // inside its 0.245 height. Rows of the read-back count from the bottom.
    const auto pixelOf = [&](const glm::vec3& point) {
        const glm::vec4 clip = *camera.GetProjectionMatrix() * *camera.GetViewMatrix() * glm::vec4(point, 1.0f);
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        const glm::ivec2 at(glm::floor((ndc * 0.5f + 0.5f) * static_cast<float>(kSide)));
        return PixelAt(pixels, kSide, at.x, at.y);
    };
    const glm::vec3 centre = head + glm::vec3(0.0f, 0.35f, 0.0f);
    EXPECT_EQ(pixelOf(centre + glm::vec3(0.0f, 0.0f, 0.06f)), (std::vector<uint8_t>{255, 255, 255, 255}));
    EXPECT_EQ(pixelOf(centre - glm::vec3(0.0f, 0.0f, 0.06f)), (std::vector<uint8_t>{0, 0, 0, 255}));
}

// "Show on TV" chosen twice: each time the room's screen shows the photo
// (rows top first) and the session gets it as "TVImage.png"; the photo
// stays shown.
// What the first photo would otherwise set up in its own frames is readied
// while the tool is held, one thing after another: the capture target, the
// photo's texture, the hand's radial view (drawn while hidden) and the
// room's screen at the photo's size.
TEST_F(CameraToolTest, HoldingTheToolReadiesWhatTheFirstPhotoShows)
{
    constexpr int kRightRadialView = 5;
    VirtualDisplay& display = *TheCore().GetVirtualDisplay();
    RoomManager& room = *TheCore().GetRoom();
    int radialFrames = 0;
    bool radialWithTarget = false;
    // Held for half a second, and until the head set's readying is over (it
    // ends by drawing the hands' views once more).
    for (int frame = 0; frame < 25 || (frame < 1000 && m_app.IsReadyingForHeadSet()); ++frame) {
        DrawnFrames(1);
        if (display.IsViewPreparing(kRightRadialView)) {
            ++radialFrames;
            radialWithTarget = radialWithTarget || Capture().IsPreparingTarget();
        }
        EXPECT_FALSE(display.IsViewVisible(kRightRadialView)) << "frame " << frame;
    }
    EXPECT_FALSE(Capture().IsPreparingTarget());
    EXPECT_GT(radialFrames, 0) << "the radial view was readied";
    EXPECT_FALSE(radialWithTarget) << "not in the frames of the capture target";
    EXPECT_FALSE(display.IsViewPreparing(kRightRadialView));

    // The room's screen framebuffer of the photo's size is ready: the
    // photo's first showing takes it instead of resizing the text's.
    const SB::FBO* text = room.GetFrameBuffer();
    TakePhoto();
    Logic()->RunAction(Cam::kShowOnTV);
    ASSERT_NE(room.GetFrameBuffer(), nullptr);
    EXPECT_NE(room.GetFrameBuffer(), text);
    int width = 0, height = 0;
    room.GetFrameBuffer()->GetSize(width, height);
    EXPECT_EQ(glm::ivec2(width, height), glm::ivec2(2560, 1440));
}

// The head set in use, before any tool is taken up: the capture pass is set
// up (drawn once into a small target), then the photo's target is sized, a
// part a frame, and the photo texture and the room's screen are made, each
// in a frame of its own; taking up the camera tool then sizes nothing and
// takes the texture,
// and the first photo is the picture every later photo of the same view is.
class CapturePassSetUpTest : public HandToolTest {
protected:
    void DrawnFrame()
    {
        m_app.Update(kFrame);
        m_app.DrawAll();
    }
};

TEST_F(CapturePassSetUpTest, AHeadSetInUseReadiesThePhotoTargetBeforeTheCameraToolIsTakenUp)
{
    const glm::ivec2 photo(Cam::kPhotoWidth, Cam::kPhotoHeight);
    CaptureManager& capture = *m_app.GetCore()->GetCaptureManager();
    EXPECT_FALSE(m_app.IsCapturePassSetUp());
    // The small target's three parts, the set-up draw, the hands' views.
    for (int frame = 0; frame < 5; ++frame)
        DrawnFrame();
    EXPECT_TRUE(m_app.IsCapturePassSetUp());
    EXPECT_EQ(m_app.GetCaptureTargetSize(), vxApplication::kCaptureSetUpSize);

    // The photo's target, a part a frame (colour, depth, attaching); the
    // target in use keeps its size until the new one is whole.
    int sizingFrames = 0;
    for (int frame = 0; frame < 8 && m_app.GetCaptureTargetSize() != photo; ++frame) {
        DrawnFrame();
        sizingFrames += capture.IsPreparingTarget() || m_app.GetCaptureTargetSize() == photo ? 1 : 0;
        if (m_app.GetCaptureTargetSize() != photo) {
            EXPECT_EQ(m_app.GetCaptureTargetSize(), vxApplication::kCaptureSetUpSize) << "frame " << frame;
        }
    }
    EXPECT_EQ(m_app.GetCaptureTargetSize(), photo);
    EXPECT_EQ(sizingFrames, 3);
    EXPECT_FALSE(capture.IsPreparingTarget()) << "no set-up draw after the sizing";
    // Then the photo texture, then the room's screen.
    EXPECT_EQ(Chain()->GetPreparedPhotoStore(), nullptr);
    DrawnFrame();
    EXPECT_NE(Chain()->GetPreparedPhotoStore(), nullptr);
    DrawnFrame();

    // Taken up and held: the tool takes the texture, the target stays as it
    // is, and nothing is sized.
    const std::shared_ptr<SB::Texture> store = Chain()->GetPreparedPhotoStore();
    Chain()->SetRightTool("CameraTool");
    for (int frame = 0; frame < 8; ++frame) {
        DrawnFrame();
        EXPECT_EQ(m_app.GetCaptureTargetSize(), photo) << "frame " << frame;
        EXPECT_FALSE(capture.IsPreparingTarget()) << "frame " << frame;
    }
    EXPECT_EQ(Chain()->GetPreparedPhotoStore(), nullptr) << "the tool took the texture";
    EXPECT_GT(store.use_count(), 1) << "and holds it";

    // The first picture at the photo's size, after a set-up at another size,
    // is byte for byte the picture drawn again.
    const Raster first = m_app.OffScreenRender(photo, false, CaptureManager::kFieldOfView);
    const Raster again = m_app.OffScreenRender(photo, false, CaptureManager::kFieldOfView);
    ASSERT_TRUE(first.Valid() && again.Valid());
    ASSERT_EQ(first.GetDataSize(), again.GetDataSize());
    EXPECT_EQ(std::memcmp(first.GetData(), again.GetData(), static_cast<size_t>(first.GetDataSize())), 0);
}

// The renderer keeps only so many compiled drawings, and the menus' layouts
// readied meanwhile push out the hands' radial menus: the readying goes on
// past the last layout, to draw the hands' views once more, and ends then.
TEST_F(CapturePassSetUpTest, AHeadSetInUseEndsItsReadyingWithTheHandsViews)
{
    constexpr int kHandViews[] = {4, 5};
    VirtualDisplay& display = *m_app.GetCore()->GetVirtualDisplay();
    MenuStateMachine& menus = *m_app.GetCore()->GetMenuStateMachine();
    // Per frame drawn while readying: the hands' views are still to be drawn
    // after it; the index of the frame that drew the last layout.
    std::vector<bool> handsLeft;
    int lastLayoutFrame = -1;
    for (int frame = 0; frame < 1000 && (frame == 0 || m_app.IsReadyingForHeadSet()); ++frame) {
        const bool layouts = menus.IsPreparingLayouts();
        DrawnFrame();
        if (layouts && !menus.IsPreparingLayouts())
            lastLayoutFrame = frame;
        handsLeft.push_back(display.HasPreparingFrames(kHandViews[0]) && display.HasPreparingFrames(kHandViews[1]));
    }
    EXPECT_FALSE(m_app.IsReadyingForHeadSet());
    EXPECT_FALSE(menus.IsPreparingLayouts());
    for (int view : kHandViews)
        EXPECT_FALSE(display.HasPreparingFrames(view)) << "view " << view;
    // The hands' views are asked for once the last layout is drawn, and
    // drawn in the two frames after, the last of them the readying's last.
    const int frames = static_cast<int>(handsLeft.size());
    ASSERT_GE(frames, 3);
    EXPECT_GE(lastLayoutFrame, 0);
    EXPECT_LE(lastLayoutFrame, frames - 3);
    EXPECT_TRUE(handsLeft[static_cast<size_t>(frames - 2)]);
    EXPECT_FALSE(handsLeft[static_cast<size_t>(frames - 1)]);
}

// The head set in use, before any tool is taken up: the annotation tools'
// screen program is made, so that taking up the measuring tool does not
// build it; the tool's screen is painted in its first frame all the same.
TEST_F(CapturePassSetUpTest, AHeadSetInUseReadiesTheToolScreensBeforeAToolIsTakenUp)
{
    for (int frame = 0; frame < 5; ++frame)
        DrawnFrame();
    ShaderManager& shaders = ShaderManager::GetInstance();
    const size_t programs = shaders.GetProgramCount();
    EXPECT_NE(shaders.GetShader("TabletScreenShader.fs", "TabletScreenShader.vs", ""), nullptr);
    EXPECT_EQ(shaders.GetProgramCount(), programs) << "the screen program was not readied";
    Chain()->SetRightTool("MeasuringTool");
    DrawnFrame();
    Tool* tool = RightTool();
    ASSERT_NE(tool, nullptr);
    auto* scene = dynamic_cast<ScreenToolScene*>(tool->GetComponent<DefaultToolScene>());
    ASSERT_NE(scene, nullptr);
    EXPECT_NE(scene->GetDisplay(), nullptr) << "the screen was painted";
}

TEST_F(CameraToolTest, ShowOnTVReachesTheRoomAndTheSessionEveryTime)
{
    TakePhoto();
    const Raster& photo = Logic()->GetPhoto();
    RoomManager& room = *TheCore().GetRoom();
    MultiplayerClient& client = *TheCore().GetMultiplayerClient();
    const int shown = room.GetDisplayedRasterCount();
    for (int time = 1; time <= 2; ++time) {
        SCOPED_TRACE(time);
        client.UpdateSupplementalImage("", SB::FileHandle());
        Logic()->RunAction(Cam::kShowOnTV);
        EXPECT_EQ(room.GetDisplayedRasterCount(), shown + time);
        const Raster& screen = room.GetDisplayedRaster();
        ASSERT_EQ(screen.GetSize(), photo.GetSize());
        EXPECT_EQ(std::memcmp(const_cast<Raster&>(screen).GetScanLinePtr(0, 0),
                              const_cast<Raster&>(photo).GetScanLinePtr(1439, 0), 2560 * 3),
                  0);
        TaskManager::GetInstance().WaitUntilIdle();
        TaskManager::GetInstance().ProcessMainThreadTasks();
        const StateSync::WorldState& world = client.GetWorldState();
        EXPECT_EQ(world.SupplementalImageName(), "TVImage.png");
        SB::FileHandle image = world.SupplementalImage();
        ASSERT_TRUE(image.Valid());
        std::string bytes(image.GetSize(), '\0');
        image.Seek(0);
        image.Read(bytes.data(), bytes.size());
        std::string error;
        const Raster decoded = DecodePng(bytes, 4096, error);
        ASSERT_TRUE(decoded.Valid()) << error;
        EXPECT_EQ(decoded.GetSize(), glm::ivec3(2560, 1440, 1));
    }
    Step();
    Step();
    Step();
    Step();
    Step();
    EXPECT_EQ(ShownPanel(), kPhoto);
}

// Two pictures in the same second: the second name gets "_1", a third
// "_2"; a name on disk is skipped too.
TEST_F(CameraToolTest, PictureNamesOfOneSecondDoNotCollide)
{
    const SB::Path folder("names");
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::string stamp = SB::FileSystem::GenDateTimeSecStr();
        const std::filesystem::path onDisk = Pictures("names") / (stamp + ".png");
        std::filesystem::create_directories(onDisk.parent_path());
        std::FILE* file = std::fopen(onDisk.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
        const SB::Path first = Cam::ChoosePictureName(folder, SB::Location::UserPictures);
        const SB::Path second = Cam::ChoosePictureName(folder, SB::Location::UserPictures);
        if (SB::FileSystem::GenDateTimeSecStr() != stamp)
            continue;
        EXPECT_EQ(first, folder / (stamp + "_1.png"));
        EXPECT_EQ(second, folder / (stamp + "_2.png"));
        return;
    }
    ADD_FAILURE() << "every attempt crossed a second";
}

// "Previous Camera Position" does nothing before a photo; after one it
// points the camera back to where the photo was taken, takes a picture
// from there, writes it as a PNG file and shows it.
TEST_F(CameraToolTest, ThePreviousPositionIsShotAgainAndWritten)
{
    Logic()->RunAction(Cam::kPreviousPosition);
    EXPECT_FALSE(Logic()->IsPreviousPositionRequested());
    Step();
    EXPECT_EQ(Capture().GetCaptureReceiver(), nullptr);

    TakePhoto();
    Logic()->RunAction(Cam::kPreviousPosition);
    EXPECT_FALSE(Logic()->IsPreviousPositionRequested()) << "not while a photo is shown";
    Logic()->RunAction(Cam::kDiscard);
    Step();
    Logic()->RunAction(Cam::kPreviousPosition);
    EXPECT_TRUE(Logic()->IsPreviousPositionRequested());

    const SB::VRWorldTransform& world = *TheCore().GetVRWorldTransform();
    const glm::vec3 viewer = world.GetWorldViewerPosition();
    const glm::vec3 forward(world.GetWorldTrackingMatrix()[2]);
    Step();
    EXPECT_TRUE(Logic()->IsReshot());
    EXPECT_EQ(Labels(), PhotoLabels());
    const SB::Camera& camera = *TheCore().GetCamera();
    EXPECT_NEAR(glm::distance(camera.GetPosition(), viewer), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::distance(glm::normalize(camera.GetViewDirection()), -glm::normalize(forward)), 0.0f, 1e-5f);

    ASSERT_TRUE(Deliver());
    TaskManager::GetInstance().WaitUntilIdle();
    const std::vector<std::filesystem::path> files = CameraTestPngFiles(Pictures());
    ASSERT_EQ(files.size(), 1u);
    const CameraTestPng png = ReadCameraTestPng(files[0]);
    EXPECT_TRUE(png.read && png.rgb);
    EXPECT_EQ(png.width, 2560u);
    EXPECT_EQ(png.height, 1440u);
    Step();
    EXPECT_TRUE(Logic()->IsPhotoLoaded());
}

// As a user with a project open: a trigger click, the application's frames
// until the photo shows, and "Save" gives the card manager a card whose
// picture is the 2560 x 1440 RGB photo of the scene.
TEST_F(CameraToolTest, APhotoOfTheSceneIsSavedAsACardOfTheProject)
{
    ASSERT_TRUE(m_app.OpenProjectByPath(WritePhantomProject(m_home.Path() / "data")));
    ASSERT_TRUE(DrawnFramesUntil([&] { return TheCore().GetProject() != nullptr; }, 600));

    ShootAsAUser();
    ASSERT_TRUE(DrawnFramesUntil([&] { return Logic()->GetDisplayTime() > 0.2f; }, 20));
    Choose(Dir::kUp);
    EXPECT_EQ(Labels(), IdleLabels());
    TaskManager::GetInstance().WaitUntilIdle();
    DrawnFrames(1);
    TaskManager::GetInstance().WaitUntilIdle();
    const std::vector<std::filesystem::path> files = CameraTestPngFiles(Pictures("phantom"));
    ASSERT_EQ(files.size(), 1u);
    const CameraTestPng png = ReadCameraTestPng(files[0]);
    EXPECT_TRUE(png.read && png.rgb);
    EXPECT_EQ(png.width, 2560u);
    EXPECT_EQ(png.height, 1440u);
    EXPECT_GT(png.distinctPixels, 1u);
    EXPECT_TRUE(CameraTestPngFiles(Pictures()).empty()) << "no loose file beside the card";
}

// Without a project "Save" writes a PNG file into the pictures; a second
// picture right after it keeps both files.
TEST_F(CameraToolTest, WithoutAProjectSaveWritesPngFilesThatAllStay)
{
    ShootAsAUser();
    Choose(Dir::kUp);
    Choose(Dir::kLeft);
    DrawnFrames(1);
    ASSERT_TRUE(Logic()->IsReshot());
    ASSERT_TRUE(DrawnFramesUntil([&] { return Logic()->IsPhotoLoaded(); }, 20));
    TaskManager::GetInstance().WaitUntilIdle();
    const std::vector<std::filesystem::path> files = CameraTestPngFiles(Pictures());
    ASSERT_EQ(files.size(), 2u);
    for (const std::filesystem::path& file : files) {
        SCOPED_TRACE(file.string());
        const CameraTestPng png = ReadCameraTestPng(file);
        EXPECT_TRUE(png.read && png.rgb);
        EXPECT_EQ(png.width, 2560u);
        EXPECT_EQ(png.height, 1440u);
        EXPECT_GT(png.distinctPixels, 1u);
    }
}

} // namespace
} // namespace LumivoxTest
