// The OpenVR back end in a real window (Xvfb) over the fake runtime: the
// mirror of one or both eyes into the window, and the application's frame
// loop drawing a converted phantom through both eyes, submitting them and
// delivering a controller's trigger.
#include "app/driver/ExecutionDriver.h"
#include "app/core/Core.h"
#include "app/vrscene/RoomManager.h"
#include "app/vrscene/VRSelector.h"

#include "PhantomProject.h"
#include "RecordingVREvents.h"
#include "WindowTestSupport.h"
#include "support/TempDir.h"
#include "vr/fakeopenvr/FakeOpenVRScript.h"

#include "vr/NullVR.h"
#include "vr/OpenVRLibrary.h"
#include "vr/ViveController.h"
#include "vr/ViveVR.h"
#include "projects/VoxelProject.h"
#include "volumerender/OctreeDriver.h"
#include "render/GL.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

using namespace OpenVRApi;

using RGBA = std::array<uint8_t, 4>;

// The window's back buffer, bottom row first.
class WindowPixels {
public:
    WindowPixels(int width, int height) : m_width(width), m_pixels(static_cast<size_t>(width) * height * 4)
    {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, m_pixels.data());
    }
    RGBA At(int x, int y) const
    {
        const size_t i = (static_cast<size_t>(y) * m_width + x) * 4;
        return {m_pixels[i], m_pixels[i + 1], m_pixels[i + 2], 255};
    }
    // Whether any pixel of the columns [x0, x1) is not black.
    bool AnyLit(int x0, int x1, int height) const
    {
        for (int y = 0; y < height; ++y)
            for (int x = x0; x < x1; ++x) {
                const RGBA p = At(x, y);
                if (p[0] || p[1] || p[2])
                    return true;
            }
        return false;
    }

private:
    int m_width;
    std::vector<uint8_t> m_pixels;
};

class ViveVRWindowTest : public LumivoxTest::BlackRoomWindowTest {
protected:
    void SetUp() override
    {
        LumivoxTest::BlackRoomWindowTest::SetUp();
        m_script = FakeOpenVR::Open(FAKE_OPENVR_LIBRARY);
        ASSERT_NE(m_script, nullptr);
        m_script->Reset();
        FakeOpenVR::Device& hmd = m_script->devices[0];
        hmd.deviceClass = ClassHeadset;
        hmd.manufacturer = "HTC";
        hmd.renderModel = "hmd";
        hmd.connected = true;
    }

    // Activated as the selector activates a head set.
    static std::shared_ptr<ViveVR> Activate(bool mirrorBothEyes)
    {
        auto vr = std::make_shared<ViveVR>(std::make_shared<OpenVRLibrary>(FAKE_OPENVR_LIBRARY));
        EXPECT_TRUE(vr->Init(0, 0));
        EXPECT_TRUE(vr->IsConnected());
        vr->SetMirrorBothEyes(mirrorBothEyes);
        vr->CreateEyeBuffers();
        return vr;
    }

    FakeOpenVR::Script* m_script = nullptr;
};

// Clears rows [y0, y1) of the eye's target to a colour.
void FillRows(int width, int y0, int y1, const RGBA& colour)
{
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, y0, width, y1 - y0);
    glClearColor(colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
}

TEST_F(ViveVRWindowTest, TheMirrorShowsTheLeftEyeCentredOrBothEyesSideBySide)
{
    const RGBA blue{0, 0, 255, 255}, green{0, 255, 0, 255}, yellow{255, 255, 0, 255}, red{255, 0, 0, 255};
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false), 0);
    driver.BringForeground();
    driver.Update();
    int width = 0, height = 0;
    glfwGetFramebufferSize(driver.GetWindow(), &width, &height);
    ASSERT_EQ(width, 1200);
    ASSERT_EQ(height, 800);
    const SB::ScreenBufferSizes sizes{1280, 720, 1280, 720};

    // One eye of 64 x 48 in four bands of 12 rows. Stretched to 1280 x 1440
    // from y = -360, eye rows 12 to 35 fill the window's 720 rows, 30 each.
    m_script->renderWidth = 64;
    m_script->renderHeight = 48;
    const auto single = Activate(false);
    VREyeInfo info;
    single->BeginEye(0, info);
    FillRows(64, 0, 12, blue);
    FillRows(64, 12, 24, green);
    FillRows(64, 24, 36, yellow);
    FillRows(64, 36, 48, red);
    single->EndEye(0);
    single->Submit(sizes);
    {
        const WindowPixels window(width, height);
        for (const int x : {0, 639, 1199}) {
            SCOPED_TRACE(x);
            EXPECT_EQ(window.At(x, 0), green);
            EXPECT_EQ(window.At(x, 359), green);
            EXPECT_EQ(window.At(x, 360), yellow);
            EXPECT_EQ(window.At(x, 719), yellow);
            EXPECT_EQ(window.At(x, 720), red) << "beyond the 720 rows, the eye goes on";
        }
    }

    // Both eyes share the window's 1280 x 720 side by side.
    const auto both = Activate(true);
    for (const int eye : {0, 1}) {
        both->BeginEye(eye, info);
        FillRows(64, 0, 48, eye == 0 ? red : blue);
        both->EndEye(eye);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    both->Submit(sizes);
    const WindowPixels window(width, height);
    EXPECT_EQ(window.At(0, 0), red);
    EXPECT_EQ(window.At(639, 719), red);
    EXPECT_EQ(window.At(640, 0), blue);
    EXPECT_EQ(window.At(1199, 719), blue);
    EXPECT_EQ(window.At(0, 720), (RGBA{0, 0, 0, 255})) << "nothing above the 720 rows";
}

TEST_F(ViveVRWindowTest, TheFrameLoopDrawsAPhantomIntoBothEyesAndSubmitsThem)
{
    LumivoxTest::TempDir work;
    const std::string project = LumivoxTest::ConvertPhantom(work.Path(), "48x48x48").string();
    ASSERT_FALSE(HasFailure());

    FakeOpenVR::Device& left = m_script->devices[1];
    FakeOpenVR::Device& right = m_script->devices[2];
    for (FakeOpenVR::Device* hand : {&left, &right}) {
        hand->deviceClass = ClassController;
        hand->model = "Vive. Controller MV";
        hand->connected = true;
    }
    left.renderModel = "left";
    right.renderModel = "right";
    m_script->leftHand = 1;
    m_script->rightHand = 2;
    m_script->renderWidth = 160;
    m_script->renderHeight = 120;
    // Seated, as the desktop view is: a standing space moves the camera
    // off the phantom the view was placed for.
    m_script->trackingSpace = OriginSeated;

    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false), 0);
    vxApplication& app = *driver.GetApp();
    // The room hidden: the empty scene is black.
    app.GetCore()->GetRoom()->SetRoomVisibleState(false);
    const auto vr = Activate(true);
    app.GetCore()->GetVRSelector()->SetVR(vr);
    driver.BringForeground();
    driver.Update();
    int width = 0, height = 0;
    glfwGetFramebufferSize(driver.GetWindow(), &width, &height);
    app.SetScreenViewportSize({width, height, width, height});
    app.DrawAll();
    EXPECT_FALSE(WindowPixels(width, height).AnyLit(0, width, height)) << "no project, no skybox: black";

    ASSERT_TRUE(app.OpenProjectByPath(project));
    LumivoxTest::UpdateUntilLoaded(driver);
    ASSERT_NE(app.GetCore()->GetCurrentProject(), nullptr);
    ASSERT_EQ(app.GetCore()->GetCurrentProject()->GetLoadState(), 2);

    // One frame drawn by the application: two eyes, then both resolve
    // textures go to the compositor.
    m_script->submissions.clear();
    app.SetScreenViewportSize({width, height, width, height});
    app.DrawAll();
    ASSERT_EQ(m_script->submissions.size(), 2u);
    for (const int eye : {0, 1}) {
        SCOPED_TRACE(eye);
        const FakeOpenVR::Submission& s = m_script->submissions[eye];
        EXPECT_EQ(s.eye, eye);
        EXPECT_EQ(s.texture, vr->GetEyeBuffers(eye).resolveTexture);
        EXPECT_EQ(s.type, TextureOpenGL);
        EXPECT_EQ(s.colorSpace, ColorSpaceLinear);
        EXPECT_TRUE(s.wholeTexture);
    }
    EXPECT_GT(m_script->poseWaits, 0);
    // Both halves of the window show the volume over the black background.
    const WindowPixels window(width, height);
    EXPECT_TRUE(window.AnyLit(0, width / 2, height)) << "left eye";
    EXPECT_TRUE(window.AnyLit(width / 2, width, height)) << "right eye";

    // The trigger of the right controller reaches the receiver the
    // application was given, after the first event reported the hands.
    auto receiver = std::make_shared<LumivoxTest::RecordingVREvents>();
    app.SetVREventReceiver(receiver);
    m_script->PushEvent(EventButtonPress, 2, 33);
    driver.Update();
    EXPECT_EQ(receiver->calls, (std::vector<std::string>{"changed 3 left right", "press right 4"}));
    EXPECT_EQ(receiver->right, vr->GetRightController());
    app.SetVREventReceiver(nullptr);

    app.CloseOpenedProject();
    app.GetCore()->GetVRSelector()->SetVR(std::make_shared<NullVR>());
}

} // namespace
