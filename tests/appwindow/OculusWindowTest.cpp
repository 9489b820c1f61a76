// The Oculus back end in the application's frame loop, end to end under the
// virtual X server: the signed fake runtime is found and loaded, the back
// end is put in force in the selector, and a converted phantom is drawn into
// both eyes' swap chains, submitted once per frame and mirrored (flipped)
// into the window; a scripted trigger pull reaches the event receiver.
#include "app/driver/ExecutionDriver.h"
#include "app/vrscene/VRSelector.h"

#include "FakeRuntimeSigning.h"
#include "PhantomProject.h"
#include "RecordingVREvents.h"
#include "WindowTestSupport.h"
#include "support/TempDir.h"

#include "vr/NullVR.h"
#include "vr/OVRLoader.h"
#include "vr/OculusVR.h"
#include "render/GL.h"
#include "foundation/ConfigManager.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xutil.h>

#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace {

namespace fs = std::filesystem;

// RGBA8 rows, bottom row first, of a texture.
std::vector<uint8_t> ReadTexture(GLuint texture, int width, int height)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}

// What the X server shows of the window, in the same layout.
std::vector<uint8_t> ReadWindow(GLFWwindow* window, int width, int height)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    Display* display = glfwGetX11Display();
    XImage* image = XGetImage(display, glfwGetX11Window(window), 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    EXPECT_NE(image, nullptr);
    if (!image)
        return pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned long rgb = XGetPixel(image, x, height - 1 - y);
            uint8_t* pixel = &pixels[(static_cast<size_t>(y) * width + x) * 4];
            pixel[0] = static_cast<uint8_t>(rgb >> 16);
            pixel[1] = static_cast<uint8_t>(rgb >> 8);
            pixel[2] = static_cast<uint8_t>(rgb);
            pixel[3] = 255;
        }
    XDestroyImage(image);
    return pixels;
}

bool Lit(const std::vector<uint8_t>& pixels, size_t pixel)
{
    return pixels[pixel * 4] > 8 || pixels[pixel * 4 + 1] > 8 || pixels[pixel * 4 + 2] > 8;
}

size_t CountLit(const std::vector<uint8_t>& pixels)
{
    size_t lit = 0;
    for (size_t i = 0; i < pixels.size() / 4; ++i)
        lit += Lit(pixels, i);
    return lit;
}

// Pixels whose being lit differs between the window and the mirror, with the
// mirror's rows taken top to bottom when `flipped`.
size_t Differences(const std::vector<uint8_t>& window, const std::vector<uint8_t>& mirror, int width, int height,
                   bool flipped)
{
    size_t differences = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int mirrorRow = flipped ? height - 1 - y : y;
            differences += Lit(window, static_cast<size_t>(y) * width + x) !=
                           Lit(mirror, static_cast<size_t>(mirrorRow) * width + x);
        }
    return differences;
}

class OculusWindowTest : public LumivoxTest::BlackRoomWindowTest {};

TEST_F(OculusWindowTest, APhantomIsDrawnIntoTheHeadSetAndMirroredIntoTheWindow)
{
    LumivoxTest::TempDir work;
    const std::string project = LumivoxTest::ConvertPhantom(work.Path(), "48x48x48").string();
    ASSERT_FALSE(HasFailure());
    LumivoxTest::FakeRuntimeSigner signer(work.Path());
    const fs::path runtime = work.Path() / "runtime";
    signer.Install(LumivoxTest::FakeRuntimeLibrary(), runtime);

    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false), 0);
    vxApplication& app = *driver.GetApp();

    // As the selector brings a head set in.
    auto vr = std::make_shared<OculusVR>(runtime.string());
    ASSERT_TRUE(vr->Init(0, 0));
    ASSERT_TRUE(vr->IsConnected());
    FakeOVR::Script* script = LumivoxTest::LoadedFakeScript();
    ASSERT_NE(script, nullptr);
    script->recommendedSize = {160, 120};
    // The head looks along the world's view axis, as the desktop eye does.
    const glm::quat level = glm::angleAxis(static_cast<float>(-M_PI / 2.0), glm::vec3(1.0f, 0.0f, 0.0f));
    script->tracking.headPose.thePose.orientation = {level.x, level.y, level.z, level.w};
    vr->SetMirrorBothEyes(ConfigManager::GetBoolVariable("splitEyeDisplay"));
    vr->CreateEyeBuffers();
    app.GetCore()->GetVRSelector()->SetVR(vr);
    // The device panel is drawn over the mirror; hidden (as the V key
    // hides it), the window is the mirror alone.
    app.GetCore()->GetVRSelector()->SetIsHidden(true);
    auto receiver = std::make_shared<LumivoxTest::RecordingVREvents>();
    app.SetVREventReceiver(receiver);

    driver.BringForeground();
    ASSERT_TRUE(app.OpenProjectByPath(project));
    LumivoxTest::UpdateUntilLoaded(driver);
    ASSERT_NE(app.GetCore()->GetCurrentProject(), nullptr);
    ASSERT_EQ(app.GetCore()->GetCurrentProject()->GetLoadState(), 2);

    // One more frame, counted.
    const size_t submissions = script->submissions.size();
    const int commits = script->commits;
    driver.Update();
    ASSERT_EQ(script->submissions.size(), submissions + 1) << "one submission per frame";
    EXPECT_EQ(script->commits, commits + 2) << "both eyes drawn";
    const FakeOVR::Submission& last = script->submissions.back();
    EXPECT_EQ(last.layerCount, 1u);
    for (int eye = 0; eye < 2; ++eye) {
        ASSERT_NE(last.eyeTextures[eye], 0u);
        const std::vector<uint8_t> image = ReadTexture(last.eyeTextures[eye], 320, 240);
        EXPECT_GT(CountLit(image), 100u) << "volume pixels in eye " << eye;
    }

    // The window shows the mirror upside down: the runtime's mirror has its
    // origin at the top.
    const SB::ScreenBufferSizes sizes = app.GetScreenViewportSize();
    ASSERT_GT(sizes.m_windowWidth, 0);
    const ovr::MirrorTextureDesc& mirrorDesc = script->mirrorDescs.back();
    ASSERT_EQ(mirrorDesc.width, sizes.m_windowWidth);
    ASSERT_EQ(mirrorDesc.height, sizes.m_windowHeight);
    const std::vector<uint8_t> mirror = ReadTexture(script->mirrorTexture, mirrorDesc.width, mirrorDesc.height);
    const std::vector<uint8_t> window = ReadWindow(driver.GetWindow(), mirrorDesc.width, mirrorDesc.height);
    const size_t lit = CountLit(window);
    EXPECT_GT(lit, 100u) << "volume pixels in the window";
    const size_t flipped = Differences(window, mirror, mirrorDesc.width, mirrorDesc.height, true);
    const size_t upright = Differences(window, mirror, mirrorDesc.width, mirrorDesc.height, false);
    EXPECT_LT(flipped, lit / 50 + 1) << "the window is the flipped mirror";
    EXPECT_GT(upright, flipped) << "and not the mirror as it stands";

    // The right index trigger pulled half way.
    receiver->calls.clear();
    script->input[1].indexTrigger[1] = 0.5f;
    driver.Update();
    EXPECT_EQ(receiver->calls, (std::vector<std::string>{"press right_controller 4"}));

    app.SetVREventReceiver(nullptr);
    app.CloseOpenedProject();
    // Back to the desktop while the context is current: the head set's
    // chains and mirror go with the back end.
    auto desktop = std::make_shared<NullVR>();
    desktop->Init(0, 0);
    app.GetCore()->GetVRSelector()->SetVR(desktop);
    vr.reset();
    EXPECT_EQ(script->liveSwapChains + script->liveMirrors, 0);
    EXPECT_EQ(script->sessionsDestroyed, 1);
    ovr::ovr_Shutdown();
}

} // namespace
