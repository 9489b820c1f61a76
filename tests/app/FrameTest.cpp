// The frame of the application through the head-set interface: what the
// update and the drawing ask of the back end and in which order, with a
// recording back end in place of the null head set; and the null head set
// itself.
#include "ApplicationTestSupport.h"

#include "vr/NullVR.h"

#include "render/FBO.h"
#include "render/FrameOps.h"
#include "render/GL.h"
#include "render/GLCapabilities.h"
#include "render/GeometryRenderer.h"
#include "render/GlobalParameters.h"
#include "render/Shader.h"
#include "render/TextConsole.h"
#include "foundation/ConfigManager.h"
#include "foundation/VRWorldTransform.h"
#include "app/vrscene/RoomManager.h"
#include "app/vrscene/VRSelector.h"
#include "narration/KeyFrameManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Back end that notes the calls it receives as strings in calls, in the order they arrive, so a
// test can compare a whole frame with one list. IsConnected, GetEyeCount, GetControllers,
// GetTrackingSpace, IsMultisampled and GetHeadsetVendor are answered without a note: the
// application may ask them any number of times without upsetting an expected list.
class RecordingVR : public VRBackend {
public:
    // The eyes draw into a framebuffer of their own: the test's context has
    // no window to draw into.
    explicit RecordingVR(int eyes) : m_eyes(eyes) { m_target.Init(32, 24, true, false, true, true); }

    bool Init(int, int) override { return Log("Init"); }
    bool IsConnected() override { return true; }
    void CreateEyeBuffers() override { Log("CreateEyeBuffers"); }
    void BeginEye(int eye, VREyeInfo& info) override
    {
        Log("BeginEye " + std::to_string(eye));
        // The framebuffer has to be bound here, since what is drawn until EndEye goes to whatever
        // is bound. The size reported below must stay equal to the one m_target was made with.
        m_target.Bind();
        info.width = 32;
        info.height = 24;
        // Tangents of 1 open the view 45 degrees to each side of the axis.
        info.leftTan = info.rightTan = info.upTan = info.downTan = 1.0f;
    }
    void EndEye(int eye) override { Log("EndEye " + std::to_string(eye)); }
    void EndEyeMultisampled(int eye, int factor) override
    {
        Log("EndEyeMultisampled " + std::to_string(eye) + " " + std::to_string(factor));
    }
    // The comma operator notes the call first and then yields 0, the value returned;
    // GetHeadPosition uses the same form.
    GLuint GetEyeFramebuffer(int eye) override { return Log("GetEyeFramebuffer " + std::to_string(eye)), 0; }
    void SetViewportSize(const SB::ScreenBufferSizes& sizes) override
    {
        Log("SetViewportSize " + std::to_string(sizes.m_framebufferWidth));
    }
    void RefreshSettings() override { Log("RefreshSettings"); }
    int GetEyeCount() override { return m_eyes; }
    glm::vec3 GetHeadPosition() override { return Log("GetHeadPosition"), m_head; }
    void Update(float) override { Log("Update"); }
    void Submit(const SB::ScreenBufferSizes& sizes) override { Log("Submit " + std::to_string(sizes.m_windowWidth)); }
    void PollEvents(VREventReceiver&) override { Log("PollEvents"); }
    const VREventReceiver::DeviceList& GetControllers() override { return m_devices; }
    int GetTrackingSpace() override { return m_trackingSpace; }
    bool IsMultisampled() override { return false; }
    void BindEyeFramebuffer() override { Log("BindEyeFramebuffer"); }
    int GetHeadsetVendor() override { return OtherVendor; }

    // The constant true lets Init note itself and report success in a single expression.
    bool Log(const std::string& call)
    {
        calls.push_back(call);
        return true;
    }

    std::vector<std::string> calls;
    // Three different components, so that a mix-up of axes would show in the comparison of world
    // positions.
    glm::vec3 m_head{0.25f, 0.5f, 1.75f};
    int m_trackingSpace = 1;

private:
    int m_eyes;
    VREventReceiver::DeviceList m_devices;
    SB::FBO m_target;
};

// The application over the test's context, with a recording head set when
// asked.
class FrameTest : public LumivoxTest::InitialisedApplicationTest {
protected:
    // Replaces the back end of an application that is already initialised, which is why no
    // expected list contains Init or CreateEyeBuffers. The test keeps the returned pointer to read
    // and clear the log.
    std::shared_ptr<RecordingVR> UseRecordingVR(int eyes)
    {
        auto vr = std::make_shared<RecordingVR>(eyes);
        m_app.GetCore()->GetVRSelector()->SetVR(vr);
        return vr;
    }
};

TEST_F(FrameTest, EachEyeIsDrawnThroughTheBackEndThenOneSubmit)
{
    const auto vr = UseRecordingVR(2);
    // The window is 64 by 48 and an eye 32 by 24, so the sizes in the log and the eye size checked
    // further down cannot be mistaken for each other.
    m_app.SetScreenViewportSize({64, 48, 64, 48});
    m_app.SetInputReset(true);
    // Any value but -1 serves here: the check after the draw must be able to see that it changed.
    SB::SetCurrentProgram(7);
    m_app.DrawAll();
    const std::vector<std::string> eye0 = {"BeginEye 0", "RefreshSettings", "GetEyeFramebuffer 0",
                                           "BindEyeFramebuffer", "EndEye 0"};
    std::vector<std::string> expected = {"SetViewportSize 64"};
    expected.insert(expected.end(), eye0.begin(), eye0.end());
    // The second eye repeats the five calls of the first with its own index, and Submit follows
    // once after both: 1 + 5 + 5 + 1 = 12 calls in all.
    expected.insert(expected.end(), {"BeginEye 1", "RefreshSettings", "GetEyeFramebuffer 1", "BindEyeFramebuffer",
                                     "EndEye 1", "Submit 64"});
    EXPECT_EQ(vr->calls, expected);
    EXPECT_FALSE(m_app.GetInputReset()) << "a drawn frame clears the input reset";
    EXPECT_EQ(SB::GetCurrentProgram(), -1) << "and forgets the cached program";
    EXPECT_EQ(m_app.GetVRViewportSize(), (SB::ScreenBufferSizes{32, 24, 32, 24}));

    // With "MSAA" the eyes end multisampled, by 16.
    vr->calls.clear();
    ConfigManager::SetBoolVariable("MSAA", true);
    m_app.DrawAll();
    // Entry 0 is SetViewportSize and entries 1 to 4 are the first four calls of eye 0, so entry 5
    // is the one that ends that eye.
    EXPECT_EQ(vr->calls[5], "EndEyeMultisampled 0 16");
    // The setting is made through a static call and not on m_app, so it is put back before the
    // next part draws.
    ConfigManager::SetBoolVariable("MSAA", false);

    // Iconified (no virtual display): nothing reaches the back end, the
    // cached program is still forgotten, the input reset stays, and the
    // frame's geometry is dropped all the same.
    vr->calls.clear();
    m_app.OnIconifyEvent(true);
    m_app.SetInputReset(true);
    SB::SetCurrentProgram(7);
    // Without a vertex waiting, the check for an empty list would pass even if the draw dropped
    // nothing.
    m_app.GetCore()->GetGeometryRenderer()->AddVertex(glm::vec3(0.0f), 1.0f, glm::ivec3(255));
    m_app.DrawAll();
    EXPECT_TRUE(vr->calls.empty());
    EXPECT_TRUE(m_app.GetCore()->GetGeometryRenderer()->GetVertices().empty());
    EXPECT_TRUE(m_app.GetInputReset());
    EXPECT_EQ(SB::GetCurrentProgram(), -1);
    // The frame's first step clears the window's framebuffer, which the
    // test's surfaceless context lacks.
    SB::CheckGLError(false);
}

TEST_F(FrameTest, TheUpdateDrivesTheBackEndUnlessACaptureHoldsIt)
{
    const auto vr = UseRecordingVR(1);
    m_app.Update(0.016f);
    EXPECT_EQ(vr->calls, (std::vector<std::string>{"Update", "PollEvents", "GetHeadPosition"}));
    const SB::VRWorldTransform& world = *m_app.GetCore()->GetVRWorldTransform();
    // Both sides go through the same world transform, so exact equality can be asked for. The head
    // position of the back end is in tracking space and needs this conversion.
    EXPECT_EQ(world.GetWorldHeadPosition(), world.ToWorldPoint(vr->m_head));

    // A key-frame capture in high data quality holds the back end, but its
    // head position is still read.
    m_app.GetCore()->GetKeyFrameManager()->SetIsCapturing(true);
    ConfigManager::SetBoolVariable("useHighDataQuality", true);
    // Cleared only after both conditions are set, so that the log holds the second update alone.
    vr->calls.clear();
    m_app.Update(0.016f);
    EXPECT_EQ(vr->calls, (std::vector<std::string>{"GetHeadPosition"}));
    m_app.GetCore()->GetKeyFrameManager()->SetIsCapturing(false);
}

TEST_F(FrameTest, WithoutAProjectTheBoardWelcomesEveryFrame)
{
    auto& room = static_cast<RoomManager&>(*m_app.GetCore()->GetRoomManager());
    // Both passes use the same room, which shows that the lines are rebuilt by each update: if
    // they were appended, the second pass would find 4 + 7 = 11 and not 7.
    for (const bool demo : {false, true}) {
        ConfigManager::SetBoolVariable("demoMode", demo);
        m_app.Update(0.016f);
        const std::vector<std::string>& lines = room.GetTextlines();
        // An assertion that stops the test, because the indices below rely on the count. Demo mode
        // adds three lines, at indices 1 to 3.
        ASSERT_EQ(lines.size(), demo ? 7u : 4u) << demo;
        EXPECT_EQ(lines[0], "<b>Welcome to Lumivox!</b>");
        if (demo) {
            EXPECT_EQ(lines[1], "<n>");
            EXPECT_EQ(lines[2], "<b><c#FF3333FF>Demo Mode Is On</c></b>");
            EXPECT_EQ(lines[3], "<c#FF4444FF>No annotations will save</c>");
        }
        // Counted from the end, as the demo lines shift it: index 1 of four lines, index 4 of
        // seven.
        EXPECT_EQ(lines[lines.size() - 3], "<n>");
    }
}

TEST_F(FrameTest, StartUpMakesTheTextConsoleAndLightsTheMaterials)
{
    ASSERT_NE(m_app.GetTextConsole(), nullptr);
    EXPECT_NE(m_app.GetTextConsole()->GetProgram(), 0u);
    // The shipped material list makes the sun and sky global.
    GlobalParameters& globals = GlobalParameters::GetInstance();
    // Looks a parameter up by name and reads three floats at its word offset in the shared value
    // array. A missing name gives -1 in each component, which equals none of the expected values,
    // so the test fails without reading through a null pointer.
    const auto valueOf = [&globals](const char* name) {
        const SB::Parameter* parameter = globals.Find(name);
        EXPECT_NE(parameter, nullptr) << name;
        const float* words = parameter ? globals.GetValues() + parameter->GetWordOffset() : nullptr;
        return words ? glm::vec3(words[0], words[1], words[2]) : glm::vec3(-1.0f);
    };
    EXPECT_EQ(valueOf("u_sunDirection"), glm::vec3(1.0f));
    EXPECT_EQ(valueOf("u_sunLuminance"), glm::vec3(1.0f));
    EXPECT_EQ(valueOf("u_skyLuminance"), glm::vec3(0.5f));
    // Comes last because the checks above need the live application; afterwards the getter must
    // return null and not a stale pointer.
    m_app.Free();
    EXPECT_EQ(m_app.GetTextConsole(), nullptr);
}

class NullVRTest : public LumivoxTest::GLTest {};

TEST_F(NullVRTest, TheNullHeadSetDrawsOneEyeOfTheWindowsSize)
{
    NullVR vr;
    ASSERT_TRUE(vr.Init(0, 0));
    VREyeInfo unsized;
    // Asked before any SetViewportSize, so width and height are still zero when the tangents are
    // worked out.
    vr.BeginEye(0, unsized);
    EXPECT_EQ(unsized.width, 0);
    EXPECT_TRUE(std::isfinite(unsized.leftTan)) << "no division by a zero height";

    vr.SetViewportSize({1600, 900, 1600, 900});
    VREyeInfo eye;
    vr.BeginEye(0, eye);
    EXPECT_EQ(eye.width, 1600);
    EXPECT_EQ(eye.height, 900);
    EXPECT_FLOAT_EQ(eye.upTan, 0.83849674f);
    EXPECT_FLOAT_EQ(eye.downTan, 0.83849674f);
    // The horizontal tangent is the vertical one times the aspect ratio: 0.83849674 * 1600 / 900 =
    // 1.4906609.
    EXPECT_FLOAT_EQ(eye.leftTan, 1.4906609f);
    EXPECT_FLOAT_EQ(eye.rightTan, 1.4906609f);
    EXPECT_NE(vr.GetEyeFramebuffer(0), 0u);
    EXPECT_EQ(vr.GetEyeCount(), 1);
    EXPECT_EQ(vr.GetTrackingSpace(), VRBackend::Seated);
    EXPECT_EQ(vr.GetHeadsetVendor(), VRBackend::OtherVendor);

    // The empty controller pair is reported once after each Init.
    struct Receiver : VREventReceiver {
        int changes = 0;
        void OnButtonPress(ControllerPtr, ControllerPtr, int) override {}
        void OnButtonUnpress(ControllerPtr, ControllerPtr, int) override {}
        void OnButtonTouch(ControllerPtr, ControllerPtr, int) override {}
        void OnButtonUntouch(ControllerPtr, ControllerPtr, int) override {}
        void OnControllersChanged(const DeviceList& devices, ControllerPtr left, ControllerPtr right) override
        {
            // A correct report counts 1 and any other 100, so a wrong one cannot pass unseen: one
            // of each would give 101, not 2.
            changes += devices.empty() && !left && !right ? 1 : 100;
        }
    } receiver;
    vr.PollEvents(receiver);
    // The second poll must add nothing, leaving the count at 1 until Init is called again.
    vr.PollEvents(receiver);
    EXPECT_EQ(receiver.changes, 1);
    vr.Init(0, 0);
    vr.PollEvents(receiver);
    EXPECT_EQ(receiver.changes, 2);
}

} // namespace
