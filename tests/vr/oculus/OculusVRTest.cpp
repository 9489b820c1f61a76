// The Oculus back end over the signed fake runtime, with the swap chains as
// GL textures of the off-screen context: start-up and its failure, the eye
// buffers, poses, controllers following hand tracking, button calls,
// vibration, and the paced submission with its mirror.
#include "FakeOVRScript.h"
#include "FakeRuntimeSigning.h"
#include "RecordingVREvents.h"

#include "vr/OVRLoader.h"
#include "vr/OculusVR.h"

#include "support/AssertCapture.h"
#include "support/GLContextFixture.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include "render/GL.h"
#include "render/GLCapabilities.h"

#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A back end started on the fake runtime, which it finds in the folder it
// is given (as the device selector passes it).
class OculusVRTest : public LumivoxTest::GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        const fs::path folder = m_work.Path() / "runtime";
        m_signer.Install(LumivoxTest::FakeRuntimeLibrary(), folder);
        m_vr = std::make_unique<OculusVR>(folder.string());
        ASSERT_TRUE(m_vr->Init(0, 0));
        m_script = LumivoxTest::LoadedFakeScript();
        ASSERT_NE(m_script, nullptr);
    }
    void TearDown() override
    {
        m_vr.reset();
        ovr::ovr_Shutdown();
        ovr::SetRuntimeFolder({});
        // The mirror's copy goes to the window's framebuffer, which the
        // surfaceless context lacks.
        SB::CheckGLError(false);
        GLTest::TearDown();
    }

    void Frame()
    {
        m_vr->Update(0.011f);
        m_vr->PollEvents(m_receiver);
    }

    LumivoxTest::LogCapture m_log;
    LumivoxTest::TempDir m_work;
    LumivoxTest::FakeRuntimeSigner m_signer{m_work.Path()};
    LumivoxTest::ScopedEnv m_runtimeDir{"LIBOVR_DLL_DIR", nullptr};
    std::unique_ptr<OculusVR> m_vr;
    FakeOVR::Script* m_script = nullptr;
    LumivoxTest::RecordingVREvents m_receiver;
};

TEST_F(OculusVRTest, EyeBuffersAreSwapChainsOfTwiceTheRecommendedSize)
{
    EXPECT_TRUE(m_log.Contains("Creating OculusVR"));
    EXPECT_TRUE(m_log.Contains("VR Product name: Fake Head Set"));
    EXPECT_TRUE(m_log.Contains("VR Manufacturer: Lumivox Tests"));
    EXPECT_TRUE(m_vr->IsConnected());
    EXPECT_TRUE(m_vr->GetMirrorBothEyes());
    EXPECT_EQ(m_vr->GetEyeCount(), 2);
    EXPECT_EQ(m_vr->GetHeadsetVendor(), VRBackend::Oculus);
    EXPECT_EQ(m_vr->GetTrackingSpace(), VRBackend::Seated);

    m_vr->CreateEyeBuffers();
    ASSERT_EQ(m_script->swapChainDescs.size(), 2u);
    for (const ovr::TextureSwapChainDesc& desc : m_script->swapChainDescs) {
        EXPECT_EQ(desc.format, ovr::FormatR8G8B8A8UnormSrgb);
        EXPECT_EQ(desc.width, 80);
        EXPECT_EQ(desc.height, 60);
        EXPECT_EQ(desc.arraySize + desc.mipLevels + desc.sampleCount, 3);
    }
    EXPECT_TRUE(glIsEnabled(GL_FRAMEBUFFER_SRGB));

    for (int eye = 0; eye < 2; ++eye) {
        VREyeInfo info;
        m_vr->BeginEye(eye, info);
        EXPECT_EQ(info.width, 80);
        EXPECT_EQ(info.height, 60);
        EXPECT_FLOAT_EQ(info.leftTan, 0.9f);
        EXPECT_FLOAT_EQ(info.rightTan, 1.1f);
        // The bound framebuffer draws into the chain's current image over
        // the eye's depth texture.
        GLint colour = 0, depth = 0;
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &colour);
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &depth);
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        const GLuint depthTexture = m_vr->GetEyeFramebuffer(eye);
        EXPECT_EQ(static_cast<GLuint>(depth), depthTexture);
        unsigned int image = 0;
        int index = -1;
        const OculusTextureBuffer* buffer = m_vr->GetEyeBuffer(eye);
        ovr::ovr_GetTextureSwapChainCurrentIndex(m_vr->GetSession(), buffer->GetSwapChain(), &index);
        ovr::ovr_GetTextureSwapChainBufferGL(m_vr->GetSession(), buffer->GetSwapChain(), index, &image);
        EXPECT_EQ(static_cast<GLuint>(colour), image);
        GLint format = 0;
        glBindTexture(GL_TEXTURE_2D, depthTexture);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
        EXPECT_EQ(format, GL_DEPTH_COMPONENT24);
        m_vr->EndEye(eye);
    }
    EXPECT_EQ(m_script->commits, 2);
    // The next frame draws into the chain's next image.
    VREyeInfo info;
    const GLuint first = m_vr->GetEyeFramebuffer(0);
    m_vr->EndEye(0);
    EXPECT_NE(m_vr->GetEyeFramebuffer(0), first);

    EXPECT_TRUE(m_vr->IsHeadsetWorn());
    m_script->status.hmdMounted = 0;
    EXPECT_FALSE(m_vr->IsHeadsetWorn());

    // Going releases the chains, the mirror and the session.
    m_vr.reset();
    EXPECT_TRUE(m_log.Contains("Exiting OculusVR"));
    EXPECT_EQ(m_script->liveSwapChains, 0);
    EXPECT_EQ(m_script->liveMirrors, 0);
    EXPECT_EQ(m_script->sessionsDestroyed, m_script->sessionsCreated);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(OculusVRTest, WithoutASessionOrSwapChainsNothingIsDrawnOrKept)
{
    // The runtime gives no session: Init fails and the runtime is unloaded.
    m_script->createFails = true;
    OculusVR noSession;
    EXPECT_FALSE(noSession.Init(0, 0));
    EXPECT_FALSE(ovr::IsRuntimeLoaded());
    EXPECT_FALSE(noSession.IsConnected());

    // A fresh runtime that refuses swap chains: the eyes have no images.
    ASSERT_TRUE(m_vr->Init(0, 0));
    m_script = LumivoxTest::LoadedFakeScript();
    m_script->swapChainFails = true;
    m_vr->CreateEyeBuffers();
    VREyeInfo info;
    info.width = 5;
    m_vr->BeginEye(0, info);
    EXPECT_EQ(info.width, 0);
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0) << "nothing bound";
    m_vr->EndEye(0);
    EXPECT_EQ(m_script->commits, 0);
    EXPECT_EQ(m_vr->GetEyeFramebuffer(0), 0u);
    // Frames are still submitted.
    m_vr->Submit({0, 0, 0, 0});
    EXPECT_EQ(m_script->submissions.size(), 1u);
}

TEST_F(OculusVRTest, AnEyeBufferNeedsASession)
{
    LumivoxTest::ThreadSafeAssertCapture asserts;
    const OculusTextureBuffer buffer(nullptr, {80, 60});
    EXPECT_TRUE(asserts.Contains("m_session"));
    EXPECT_FALSE(buffer.HasImages());
    EXPECT_TRUE(m_script->swapChainDescs.empty()) << "no swap chain asked for";
}

TEST_F(OculusVRTest, EyeAndHeadPosesAreTheTrackedHeadInWorldAxes)
{
    m_vr->CreateEyeBuffers();
    // Runtime (0, 1, 0) is world (0, 0, 1); runtime (0, 0, 1) is (0, -1, 0).
    const std::pair<ovr::Vector3f, glm::vec3> heads[] = {{{0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}},
                                                         {{0.0f, 0.0f, 1.0f}, {0.0f, -1.0f, 0.0f}}};
    for (const auto& [runtime, world] : heads) {
        m_script->tracking.headPose.thePose.position = runtime;
        Frame();
        EXPECT_LT(glm::length(m_vr->GetHeadPosition() - world), 1e-5f);
    }

    // Turned a quarter about the runtime's up axis, the left eye's offset
    // (-0.032, 0, 0) points along the runtime's +z, which is world -y.
    const glm::quat turn = glm::angleAxis(static_cast<float>(M_PI / 2.0), glm::vec3(0.0f, 1.0f, 0.0f));
    m_script->tracking.headPose.thePose = {{turn.x, turn.y, turn.z, turn.w}, {0.0f, 1.0f, 0.0f}};
    Frame();
    VREyeInfo left;
    m_vr->BeginEye(0, left);
    EXPECT_LT(glm::length(left.position - glm::vec3(0.0f, -0.032f, 1.0f)), 1e-5f);
    // The view direction -z of the runtime turns to -x, in world axes too.
    const glm::vec3 forward = glm::vec3(left.orientation * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f));
    EXPECT_LT(glm::length(forward - glm::vec3(-1.0f, 0.0f, 0.0f)), 1e-5f);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(OculusVRTest, ControllersFollowHandTracking)
{
    Frame();
    ASSERT_EQ(m_receiver.calls, (std::vector<std::string>{"changed 2 left_controller right_controller"}));
    ASSERT_EQ(m_vr->GetControllers().size(), 2u);
    const auto oldLeft = m_receiver.left;
    m_receiver.calls.clear();
    Frame();
    EXPECT_TRUE(m_receiver.calls.empty()) << "the pair is reported only when it changes";

    // The left hand loses tracking, then finds it again: a new object.
    m_script->tracking.handStatusFlags[0] = ovr::StatusPositionTracked;
    Frame();
    EXPECT_EQ(m_receiver.calls, (std::vector<std::string>{"changed 1 none right_controller"}));
    ASSERT_EQ(m_vr->GetControllers().size(), 1u);
    EXPECT_EQ(m_vr->GetControllers()[0]->GetName(), "right_controller");
    m_receiver.calls.clear();
    m_script->tracking.handStatusFlags[0] = ovr::StatusOrientationTracked;
    Frame();
    EXPECT_EQ(m_receiver.calls, (std::vector<std::string>{"changed 2 left_controller right_controller"}));
    EXPECT_NE(m_receiver.left, oldLeft);

    // Neither hand: no devices, reported once.
    m_receiver.calls.clear();
    m_script->tracking.handStatusFlags[0] = m_script->tracking.handStatusFlags[1] = 0;
    Frame();
    Frame();
    EXPECT_EQ(m_receiver.calls, (std::vector<std::string>{"changed 0 none none"}));
    EXPECT_TRUE(m_vr->GetControllers().empty());
}

TEST_F(OculusVRTest, ButtonChangesBecomeCallsTouchBeforePress)
{
    Frame();
    Frame();
    m_receiver.calls.clear();
    // The right index trigger touched and pulled half way, the left Y
    // button touched and pressed, in one frame.
    m_script->input[1].touches = 0x10;
    m_script->input[1].indexTrigger[1] = 0.5f;
    m_script->input[0].touches = 0x200;
    m_script->input[0].buttons = 0x200;
    Frame();
    EXPECT_EQ(m_receiver.calls,
              (std::vector<std::string>{"touch left_controller 0", "press left_controller 0",
                                        "touch right_controller 4", "press right_controller 4"}));
    EXPECT_TRUE(m_log.Contains("VREvent: ButtonTouch"));
    EXPECT_TRUE(m_log.Contains("VREvent: ButtonPress"));
    m_receiver.calls.clear();
    Frame();
    EXPECT_TRUE(m_receiver.calls.empty()) << "held buttons are not reported again";

    m_script->input[1] = ovr::InputState{};
    Frame();
    EXPECT_EQ(m_receiver.calls, (std::vector<std::string>{"untouch right_controller 4", "unpress right_controller 4"}));
    EXPECT_TRUE(m_log.Contains("VREvent: ButtonUntouch"));
    EXPECT_TRUE(m_log.Contains("VREvent: ButtonUnpress"));

    // A hand that goes while its button is held is not reported again.
    m_receiver.calls.clear();
    m_script->tracking.handStatusFlags[0] = 0;
    Frame();
    Frame();
    EXPECT_EQ(m_receiver.calls, (std::vector<std::string>{"changed 1 none right_controller"}));
}

TEST_F(OculusVRTest, VibrationDrivesTheTouchControllersMotor)
{
    Frame();
    m_script->vibrations.clear();
    m_receiver.right->Vibrate(0.5f, 0);
    Frame();
    Frame();
    // Left stopped, right at full amplitude for one frame, then stopped.
    ASSERT_EQ(m_script->vibrations.size(), 4u);
    EXPECT_EQ(m_script->vibrations[1].controllerType, ovr::ControllerRTouch);
    EXPECT_EQ(m_script->vibrations[1].amplitude, 255.0f);
    EXPECT_EQ(m_script->vibrations[3].controllerType, ovr::ControllerRTouch);
    EXPECT_EQ(m_script->vibrations[3].amplitude, 0.0f);
    EXPECT_EQ(m_script->vibrations[0].amplitude, 0.0f);

    // A controller kept after its back end went drives nothing.
    auto kept = m_receiver.right;
    m_vr.reset();
    m_script->vibrations.clear();
    kept->Vibrate(0.5f, 0);
    kept->Update(0.011f);
    EXPECT_TRUE(m_script->vibrations.empty());
}

TEST_F(OculusVRTest, SubmitSendsOneEyeFovLayerPacedToTheRefreshRate)
{
    m_vr->CreateEyeBuffers();
    Frame();
    m_vr->Submit({64, 48, 64, 48});
    m_vr->Submit({64, 48, 64, 48});
    ASSERT_EQ(m_script->submissions.size(), 2u);
    // The runtime stamps a submission a moment after the pacing last read
    // its clock, so the stamps may differ by a little less.
    EXPECT_GE(m_script->submissions[1].time - m_script->submissions[0].time, 1.0 / 90.0 - 1e-4);
    const FakeOVR::Submission& s = m_script->submissions[1];
    EXPECT_EQ(s.layerCount, 1u);
    EXPECT_EQ(s.frameIndex, 0);
    EXPECT_EQ(s.layer.header.type, ovr::LayerTypeEyeFov);
    EXPECT_EQ(s.layer.header.flags, 3u);
    EXPECT_EQ(s.viewScale.hmdSpaceToWorldScaleInMeters, 500.0f);
    for (int eye = 0; eye < 2; ++eye) {
        EXPECT_EQ(s.layer.colorTexture[eye], m_vr->GetEyeBuffer(eye)->GetSwapChain());
        EXPECT_EQ(s.layer.viewport[eye].size.w, 80);
        EXPECT_EQ(s.layer.viewport[eye].size.h, 60);
        EXPECT_FLOAT_EQ(s.layer.fov[eye].rightTan, 1.1f);
        EXPECT_FLOAT_EQ(s.viewScale.hmdToEyePose[eye].position.x, eye == 0 ? -0.032f : 0.032f);
    }
    EXPECT_GT(s.layer.sensorSampleTime, 0.0);

    // A head set without a refresh rate, or a runtime clock that stands
    // still, never holds the application thread beyond one 30 Hz frame.
    struct Case {
        const char* what;
        float rate;
        bool frozen;
    };
    for (const Case& c : {Case{"no refresh rate", 0.0f, false}, Case{"clock standing still", 90.0f, true},
                          Case{"1 Hz", 1.0f, false}}) {
        SCOPED_TRACE(c.what);
        OculusVR other;
        m_script->hmd.displayRefreshRate = c.rate;
        m_script->clockFrozen = c.frozen;
        m_script->frozenTime = 1.0;
        ASSERT_TRUE(other.Init(0, 0));
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 3; ++i)
            other.Submit({0, 0, 0, 0});
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 3 * 0.05);
    }
}

TEST_F(OculusVRTest, TheMirrorFollowsTheWindowAndItsOption)
{
    // Made with the eye buffers at Init's size, which the selector gives as
    // 0 x 0: refused, and logged.
    m_vr->CreateEyeBuffers();
    ASSERT_EQ(m_script->mirrorDescs.size(), 1u);
    EXPECT_TRUE(m_log.Contains("ERROR: Failed to create mirror texture: Mirror texture size must be positive"));
    EXPECT_EQ(m_script->liveMirrors, 0);
    m_vr->Submit({64, 48, 64, 48});
    EXPECT_EQ(m_script->liveMirrors, 1);
    // The drone camera's view: a 0 x 0 window, then the real size again.
    m_log.Clear();
    m_vr->Submit({0, 0, 0, 0});
    EXPECT_TRUE(m_log.Contains("ERROR: Failed to create mirror texture: Mirror texture size must be positive"));
    EXPECT_EQ(m_script->liveMirrors, 0);
    m_vr->Submit({64, 48, 64, 48});
    EXPECT_EQ(m_script->liveMirrors, 1);
    ASSERT_EQ(m_script->mirrorDescs.size(), 4u);
    const ovr::MirrorTextureDesc& made = m_script->mirrorDescs.back();
    EXPECT_EQ(made.width, 64);
    EXPECT_EQ(made.height, 48);
    EXPECT_EQ(made.format, ovr::FormatR8G8B8A8UnormSrgb);
    EXPECT_EQ(made.mirrorOptions, ovr::MirrorOptionDefault);
    m_vr->Submit({64, 48, 64, 48});
    EXPECT_EQ(m_script->mirrorDescs.size(), 4u) << "the same size keeps the mirror";

    // One eye only: made again at the next submission.
    m_vr->SetMirrorBothEyes(false);
    EXPECT_FALSE(m_vr->GetMirrorBothEyes());
    m_vr->Submit({64, 48, 64, 48});
    ASSERT_EQ(m_script->mirrorDescs.size(), 5u);
    EXPECT_EQ(m_script->mirrorDescs.back().mirrorOptions, ovr::MirrorOptionLeftEyeOnly);
    EXPECT_EQ(m_script->liveMirrors, 1);
}

} // namespace
