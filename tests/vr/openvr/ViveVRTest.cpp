// The OpenVR back end over the fake runtime, loaded through the runtime
// layer like the vendor's library: start-up and its failures, the interface
// cache, poses, events, the device list and hands, the controllers' calls,
// and the eye framebuffers under the software renderer.
#include "vr/OpenVRLibrary.h"
#include "vr/TrackingToWorld.h"
#include "vr/ViveController.h"
#include "vr/ViveVR.h"
#include "vr/WindowsMRController.h"
#include "vr/fakeopenvr/FakeOpenVRScript.h"

#include "render/GL.h"
#include "foundation/ConfigManager.h"
#include "foundation/KnownFolders.h"

#include "support/GLContextFixture.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <glm/gtc/matrix_access.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace OpenVRApi;

// The text that follows a start-up message in the log. The start-up test adds the line number and
// a newline, so the log ends in "line:90" or "line:99".
constexpr const char* kLocation = "File:sources/sbframework/sbvr/vivevr/vivevr\nline:";
// A controller with this model is handled as a Windows Mixed Reality one even under an HTC head
// set, which several tests below depend on.
constexpr const char* kWindowsMRModel = "WindowsMR: 0x045E/0x066A/0/1";

// A missing device becomes "-", so an empty hand shows up in the recorded lines instead of
// crashing the receiver.
std::string NameOf(const std::shared_ptr<VRDevice>& device)
{
    return device ? device->GetName() : "-";
}

// Every receiver call as one line: "press 4 right left" (id, controller,
// other), "controllers hmd,right,left | left right".
class RecordingReceiver : public VREventReceiver {
public:
    void OnButtonPress(ControllerPtr c, ControllerPtr o, int id) override { Button("press", c, o, id); }
    void OnButtonUnpress(ControllerPtr c, ControllerPtr o, int id) override { Button("unpress", c, o, id); }
    void OnButtonTouch(ControllerPtr c, ControllerPtr o, int id) override { Button("touch", c, o, id); }
    void OnButtonUntouch(ControllerPtr c, ControllerPtr o, int id) override { Button("untouch", c, o, id); }
    void OnControllersChanged(const DeviceList& devices, ControllerPtr left, ControllerPtr right) override
    {
        std::string line = "controllers ";
        for (size_t i = 0; i < devices.size(); ++i)
            line += (i ? "," : "") + NameOf(devices[i]);
        calls.push_back(line + " | " + NameOf(left) + " " + NameOf(right));
        lastLeft = left;
        lastRight = right;
    }
    void Button(const char* kind, const ControllerPtr& c, const ControllerPtr& o, int id)
    {
        calls.push_back(std::string(kind) + " " + std::to_string(id) + " " + NameOf(c) + " " + NameOf(o));
        lastController = c;
    }
    // Swapping leaves the record empty, so the next delivery returns just its own calls.
    std::vector<std::string> Take()
    {
        std::vector<std::string> taken;
        taken.swap(calls);
        return taken;
    }

    std::vector<std::string> calls;
    ControllerPtr lastController, lastLeft, lastRight;
};

// Runs the back end against a script that the test writes to. The test and the back end open the
// same library file, so a change made through m_script is what the runtime answers from then on,
// even while a back end is alive.
class ViveVRTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These settings are process-wide, and one test below ends with the easier touchpad
        // controls switched off, so both are set again before each test.
        ConfigManager::SetFloatVariable("controllerSmoothing", 1.0f);
        ConfigManager::SetBoolVariable("easierTouchpadControls", true);
        m_script = FakeOpenVR::Open(FAKE_OPENVR_LIBRARY);
        ASSERT_NE(m_script, nullptr) << dlerror();
        // The script belongs to the loaded library and can outlive a test; without the reset,
        // devices, roles and counters of an earlier test would leak into this one.
        m_script->Reset();
    }

    // Names the library directly and so bypasses the setting. The result is not initialised, which
    // lets a test finish its script before it calls Init.
    static std::unique_ptr<ViveVR> MakeVR(const std::string& library = FAKE_OPENVR_LIBRARY)
    {
        return std::make_unique<ViveVR>(std::make_shared<OpenVRLibrary>(library));
    }
    void ScriptHeadset(const std::string& maker, float x = 0.0f, float y = 0.0f, float z = 0.0f)
    {
        // OpenVR reserves device index 0 for the head set. The position is given in the runtime's
        // axes, where y points up.
        FakeOpenVR::Device& hmd = m_script->devices[0];
        hmd.deviceClass = ClassHeadset;
        hmd.manufacturer = maker;
        hmd.model = "Headset";
        hmd.renderModel = "hmd";
        hmd.connected = true;
        hmd.pose = FakeOpenVR::Translation(x, y, z);
    }
    // The name goes in as the render model, and the back end reports it again as the device's
    // name. The hand is not set here: a controller gets one through leftHand or rightHand.
    void ScriptDevice(uint32_t index, int32_t deviceClass, const std::string& name, const std::string& model = {})
    {
        FakeOpenVR::Device& device = m_script->devices[index];
        device.deviceClass = deviceClass;
        device.renderModel = name;
        device.model = model;
        device.connected = true;
    }
    // A head set by `maker` with controllers "left" (1) and "right" (2) of
    // `model` in their hands, initialised, with its poses taken.
    std::unique_ptr<ViveVR> StartWithControllers(const std::string& maker, const std::string& model)
    {
        ScriptHeadset(maker);
        ScriptDevice(1, ClassController, "left", model);
        ScriptDevice(2, ClassController, "right", model);
        m_script->leftHand = 1;
        m_script->rightHand = 2;
        auto vr = MakeVR();
        EXPECT_TRUE(vr->Init(0, 0));
        // No receiver has heard of the devices yet. The first event delivered after this is
        // preceded by a "controllers" call, which tests either expect or use up with a harmless
        // EventDeviceUpdated.
        vr->Update(0.0f);
        return vr;
    }
    // Delivers one event and returns what reached the receiver.
    std::vector<std::string> Deliver(ViveVR& vr, uint32_t type, uint32_t device, uint32_t button = 0)
    {
        // One event can cause more than one call, since a pending device report comes before the
        // button itself; hence a list is returned.
        m_script->PushEvent(type, device, button);
        vr.PollEvents(m_receiver);
        return m_receiver.Take();
    }

    // The folder must be declared before m_homeRoot, whose initialiser reads its path; on
    // destruction the variable's guard then goes first.
    LumivoxTest::TempDir m_home;
    LumivoxTest::ScopedEnv m_homeRoot{SB::KnownFolders::HomeRootVariable, m_home.Path().string()};
    FakeOpenVR::Script* m_script = nullptr;
    RecordingReceiver m_receiver;
};

// --- start-up ---------------------------------------------------------------

TEST_F(ViveVRTest, InitFailsWithTheRuntimesDescriptionAndTheLocationLine)
{
    // `line` is the number expected in the log and also tells how far the start got: 90 means that
    // the runtime did not come up, 99 that it did and the compositor was missing. An initError of
    // 0 lets the runtime itself start.
    struct Row {
        const char* name;
        const char* library;
        InitError initError;
        bool systemValid;
        bool compositor;
        std::string message;
        int line;
    };
    // Kept in a variable because the row stores its c_str() pointer, which must stay valid for the
    // whole loop.
    const std::string missing = "/nonexistent/libopenvr_api.so";
    const Row rows[] = {
        {"no library", missing.c_str(), 0, true, true,
         "W: Unable to init VR runtime: VR runtime library not found: " + missing + "\n", 90},
        // A library that loads but is not the runtime's.
        {"no entry points", "libm.so.6", 0, true, true,
         "W: Unable to init VR runtime: VR runtime library not found: libm.so.6\n", 90},
        {"runtime refuses", FAKE_OPENVR_LIBRARY, 108, true, true, "W: Unable to init VR runtime: Fake runtime error 108\n",
         90},
        {"unknown system version", FAKE_OPENVR_LIBRARY, 0, false, true,
         "W: Unable to init VR runtime: Fake runtime error 105\n", 90},
        {"no compositor", FAKE_OPENVR_LIBRARY, 0, true, false,
         "W: Compositor initialization failed. See log file for details\n\n", 99},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the previous row's failure as well as its devices, so the head set is scripted
        // again after it.
        m_script->Reset();
        m_script->initError = row.initError;
        m_script->systemVersionValid = row.systemValid;
        m_script->hasCompositor = row.compositor;
        ScriptHeadset("HTC");
        auto vr = MakeVR(row.library);
        LumivoxTest::LogCapture log;
        EXPECT_FALSE(vr->Init(0, 0));
        // The whole entry is compared in one piece: for the refusing runtime it is the message
        // with error 108, the source location and then "line:90".
        EXPECT_TRUE(log.Contains(row.message + kLocation + std::to_string(row.line) + "\n")) << log.Text();
        EXPECT_FALSE(vr->IsConnected());
        // The compositor row is left out, because there the runtime has started before Init fails.
        if (row.line == 90) {
            // Nothing reaches a runtime that did not start.
            vr->Update(0.1f);
            m_script->PushEvent(EventButtonPress, 1, 33);
            vr->PollEvents(m_receiver);
            EXPECT_TRUE(m_receiver.Take().empty());
        }
        // Seated is the answer without a connection, and it holds for the compositor failure too.
        EXPECT_EQ(vr->GetTrackingSpace(), VRBackend::Seated);
        // Waiting for poses would go through the compositor, so a failed start must leave this
        // count at zero, even after the update above.
        EXPECT_EQ(m_script->poseWaits, 0);
    }
    {
        LumivoxTest::LogCapture log;
        // This library can be loaded but lacks the entry points. The log names the missing one,
        // and the object must then count as not loaded.
        OpenVRLibrary notTheRuntime("libm.so.6");
        EXPECT_FALSE(notTheRuntime.IsLoaded());
        EXPECT_TRUE(log.Contains("W: The VR runtime library has no entry point VR_GetInitToken\n"));
    }
    // A system of a version we do not know is shut down at once.
    m_script->Reset();
    m_script->systemVersionValid = false;
    // The back end is a temporary, so it is already destroyed when the counts below are read.
    MakeVR()->Init(0, 0);
    EXPECT_EQ(m_script->inits, 1);
    EXPECT_GE(m_script->shutdowns, 1);
    // The version is checked before the interface is fetched, so the system interface must not
    // have been requested at all.
    EXPECT_EQ(std::count(m_script->interfaceRequests.begin(), m_script->interfaceRequests.end(), kSystemVersion), 0);
}

TEST_F(ViveVRTest, AFullRuntimeConnectsAndReportsVendorDistanceAndTrackingSpace)
{
    struct VendorRow {
        const char* maker;
        int vendor;
    };
    // The maker is scripted before Init, and a new back end is made per row, so no vendor carries
    // over from the row before.
    for (const VendorRow& row : {VendorRow{"HTC", 0}, VendorRow{"Oculus", 1}, VendorRow{"WindowsMR", 2},
                                 VendorRow{"Valve", 3}, VendorRow{"", 3}}) {
        SCOPED_TRACE(row.maker);
        ScriptHeadset(row.maker);
        auto vr = MakeVR();
        ASSERT_TRUE(vr->Init(0, 0));
        EXPECT_TRUE(vr->IsConnected());
        EXPECT_EQ(vr->GetHeadsetVendor(), row.vendor);
    }
    EXPECT_EQ(m_script->applicationType, ApplicationScene);

    m_script->eyeToHead[0] = FakeOpenVR::Translation(-0.03f, 0.0f, 0.01f);
    m_script->eyeToHead[1] = FakeOpenVR::Translation(0.035f, 0.0f, 0.01f);
    // A new back end is needed here to see the default distance, because the ones above have been
    // through Init.
    auto vr = MakeVR();
    EXPECT_FLOAT_EQ(vr->GetInterpupillaryDistance(), 0.063f) << "until measured";
    ASSERT_TRUE(vr->Init(0, 0));
    // The eyes sit at x = -0.03 and x = 0.035, so the distance is 0.035 - (-0.03) = 0.065. Their
    // equal z of 0.01 adds nothing.
    EXPECT_FLOAT_EQ(vr->GetInterpupillaryDistance(), 0.065f);

    const std::pair<int32_t, int> spaces[] = {
        {OriginStanding, VRBackend::Standing}, {OriginSeated, VRBackend::Seated},
        {OriginRawAndUncalibrated, VRBackend::Raw}};
    for (const auto& [origin, space] : spaces) {
        // The space changes while the back end is connected, so the getter has to ask the runtime
        // again and may not keep its first answer.
        m_script->trackingSpace = origin;
        EXPECT_EQ(vr->GetTrackingSpace(), space) << origin;
    }
    EXPECT_EQ(vr->GetEyeCount(), 2);
    EXPECT_TRUE(vr->IsMultisampled());
    EXPECT_TRUE(vr->GetMirrorBothEyes());
    vr->SetMirrorBothEyes(false);
    EXPECT_FALSE(vr->GetMirrorBothEyes());

    // The headset-worn bit is the proximity sensor of device 0.
    EXPECT_FALSE(vr->IsHeadsetWorn());
    // Button n is bit n of a 64-bit mask; the cast comes first because shifting a plain int does
    // not reach the higher buttons.
    m_script->devices[0].state.pressed = uint64_t(1) << 31;
    EXPECT_TRUE(vr->IsHeadsetWorn());
    EXPECT_EQ(vr->GetDeviceModel(0), "Headset");
    EXPECT_EQ(vr->GetDeviceModel(5), "");
    // OpenVR's device table has 64 slots, 0 to 63, so 64 is the first index past its end and must
    // give an empty model, like the unscripted slot 5.
    EXPECT_EQ(vr->GetDeviceModel(64), "");
}

TEST_F(ViveVRTest, TheInterfacesAreCachedUntilTheInitTokenChanges)
{
    ScriptHeadset("HTC");
    // Counts how often the compositor interface was fetched, which serves as the measure of
    // whether the cache was used.
    const auto compositorRequests = [this] {
        return std::count(m_script->interfaceRequests.begin(), m_script->interfaceRequests.end(),
                          std::string(kCompositorVersion));
    };
    auto first = MakeVR();
    ASSERT_TRUE(first->Init(0, 0));
    for (int i = 0; i < 3; ++i) {
        first->IsConnected();
        first->Update(0.01f);
        first->GetTrackingSpace();
    }
    // Init and nine further calls share a single fetch.
    EXPECT_EQ(compositorRequests(), 1);

    // Another initialisation of the runtime (a new token) fetches anew, and
    // a back end still alive follows it.
    auto second = MakeVR();
    ASSERT_TRUE(second->Init(0, 0));
    EXPECT_EQ(compositorRequests(), 2);
    // Only the token changes here, with no new initialisation, so the next call on the older back
    // end has to notice it and fetch once more, from 2 to 3.
    m_script->initToken += 1;
    EXPECT_TRUE(first->IsConnected());
    EXPECT_EQ(compositorRequests(), 3);
}

TEST_F(ViveVRTest, TheSettingNamesTheLibraryAndTheLifeIsLogged)
{
    ScriptHeadset("HTC");
    ConfigManager::SetStringVariable(OpenVRLibrary::kFileSetting, FAKE_OPENVR_LIBRARY);
    LumivoxTest::LogCapture log;
    {
        // The default constructor takes the library from the setting. The inner scope ends the
        // object's life while the log is still captured, so that its exit line can be checked.
        ViveVR vr;
        EXPECT_TRUE(vr.Init(0, 0));
        EXPECT_TRUE(log.Contains("I: Creating ViveVR\n"));
    }
    EXPECT_TRUE(log.Contains("I: Exiting ViveVR\n"));
    // Init and destruction together must shut the runtime down exactly once.
    EXPECT_EQ(m_script->shutdowns, 1);

    ConfigManager::SetStringVariable(OpenVRLibrary::kFileSetting, "");
    EXPECT_EQ(OpenVRLibrary::FromSettings()->GetFile(), "libopenvr_api.so");
}

// --- poses --------------------------------------------------------------------

TEST_F(ViveVRTest, PosesAreTurnedIntoWorldAxes)
{
    ScriptHeadset("HTC", 0.0f, 1.0f, 0.0f);
    ScriptDevice(1, ClassController, "left");
    m_script->devices[1].pose = FakeOpenVR::Translation(0.0f, 0.0f, 1.0f);
    m_script->leftHand = 1;
    auto vr = MakeVR();
    ASSERT_TRUE(vr->Init(0, 0));
    vr->Update(0.016f);
    // A runtime point (x, y, z) becomes (x, -z, y) in the world: the head's runtime height y = 1
    // turns into world z = 1.
    EXPECT_EQ(vr->GetHeadPosition(), glm::vec3(0.0f, 0.0f, 1.0f));
    // The event makes the back end build its device list; until then there is no left controller
    // to ask. The update that follows gives the new controller its pose.
    m_script->PushEvent(EventDeviceUpdated, 0);
    vr->PollEvents(m_receiver);
    // Poses are renewed on the next update, whatever the device.
    vr->Update(0.016f);
    ASSERT_NE(vr->GetLeftController(), nullptr);
    // By the same rule the runtime's (0, 0, 1) becomes (0, -1, 0).
    EXPECT_EQ(vr->GetLeftController()->GetTrackedPosition(), glm::vec3(0.0f, -1.0f, 0.0f));

    // A rotation: the runtime's +x quarter turn about y (x -> -z).
    OpenVRApi::Matrix34 turned = {{{0.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {-1.0f, 0.0f, 0.0f, 2.0f}}};
    const glm::mat4 world = ViveVR::WorldPose(turned);
    // The pose sends x to the runtime's (0, 0, -1), and the axis change turns that into (0, 1, 0).
    // Its translation (0, 0, 2) likewise becomes (0, -2, 0).
    EXPECT_EQ(glm::vec3(world * glm::vec4(1.0f, 0.0f, 0.0f, 0.0f)), glm::vec3(0.0f, 1.0f, 0.0f));
    EXPECT_EQ(glm::vec3(world[3]), glm::vec3(0.0f, -2.0f, 0.0f));
    // The runtime's matrix has three rows, so the conversion must supply the last one.
    EXPECT_EQ(glm::row(world, 3), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
}

// --- events -------------------------------------------------------------------

TEST_F(ViveVRTest, ButtonEventsCarryTheIdsOfTheControllerKind)
{
    // `button` is the runtime's number, while the number in `expected` is the engine's id. A null
    // `expected` means that the event must not reach the receiver as a button call.
    struct Row {
        const char* model;
        uint32_t type;
        uint32_t device;
        uint32_t button;
        const char* expected;
    };
    // The controller's kind selects the table: runtime button 34 is id 5 on a Vive controller but
    // 3 on a Windows Mixed Reality one, and button 7 is 5 on the first and 0 on the second. Button
    // 33 is id 4 on both.
    const Row rows[] = {
        {"Vive. Controller MV", EventButtonPress, 2, 33, "press 4 right left"},
        {"Vive. Controller MV", EventButtonUnpress, 1, 1, "unpress 0 left right"},
        {"Vive. Controller MV", EventButtonTouch, 1, 32, "touch 3 left right"},
        {"Vive. Controller MV", EventButtonUntouch, 1, 2, "untouch 2 left right"},
        {"Vive. Controller MV", EventButtonPress, 1, 7, "press 5 left right"},
        {"Vive. Controller MV", EventButtonPress, 1, 34, "press 5 left right"},
        {kWindowsMRModel, EventButtonPress, 1, 7, "press 0 left right"},
        {kWindowsMRModel, EventButtonPress, 2, 1, "press 5 right left"},
        {kWindowsMRModel, EventButtonPress, 2, 2, "press 5 right left"},
        {kWindowsMRModel, EventButtonPress, 2, 34, "press 3 right left"},
        {kWindowsMRModel, EventButtonTouch, 2, 33, "touch 4 right left"},
        // An event of no controller (the head set, no device) goes as the
        // left hand's, mapped by the OpenVR table.
        {kWindowsMRModel, EventButtonPress, 0, 33, "press 4 left right"},
        {kWindowsMRModel, EventButtonPress, kInvalidDeviceIndex, 1, "press 0 left right"},
        {kWindowsMRModel, 1700, 1, 33, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.model) + " " + std::to_string(row.type) + " " + std::to_string(row.button));
        m_script->Reset();
        auto vr = StartWithControllers("HTC", row.model);
        // Moves the clock a full second on, far past the short time after the start in which some
        // runtimes' releases are dropped.
        vr->Update(1.0f);
        // The first event reports the devices first.
        const std::vector<std::string> calls = Deliver(*vr, row.type, row.device, row.button);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0], "controllers hmd,left,right | left right");
        if (row.expected) {
            ASSERT_EQ(calls.size(), 2u);
            EXPECT_EQ(calls[1], row.expected);
        } else {
            // An event type without a meaning here still triggers the pending device report, but
            // nothing after it.
            EXPECT_EQ(calls.size(), 1u);
        }
    }
}

// A sequence where time and earlier events matter: each step advances the
// clock by `dt`, delivers one event and expects one call or none.
struct Step {
    float dt;
    uint32_t type;
    uint32_t device;
    uint32_t button;
    const char* expected;
};

TEST_F(ViveVRTest, ReleasesTooSoonAfterTheLastAreDroppedWhereRuntimesRepeatThem)
{
    // Plays one sequence on a fresh back end, so the time of the last accepted release starts
    // anew. On the Oculus grip, releases come at 0.1, 0.25, 0.35, 0.5 and 0.5 s: the first is too
    // soon after the start, the second passes, the third comes just 0.1 s after it and is dropped,
    // the fourth is 0.25 s after it and passes. The fifth has another id and is not held back.
    const auto run = [this](const char* maker, const char* model, const std::vector<Step>& steps) {
        m_script->Reset();
        auto vr = StartWithControllers(maker, model);
        // Uses up the device report, so that each step below sees nothing but its own button call.
        Deliver(*vr, EventDeviceUpdated, 0);
        for (size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE(std::string(maker) + " step " + std::to_string(i));
            // Time advances through updates alone, so this must come before the event for the
            // step's `dt` to count.
            vr->Update(steps[i].dt);
            const std::vector<std::string> calls = Deliver(*vr, steps[i].type, steps[i].device, steps[i].button);
            if (steps[i].expected)
                EXPECT_EQ(calls, std::vector<std::string>{steps[i].expected});
            else
                EXPECT_TRUE(calls.empty()) << calls[0];
        }
    };
    // Oculus head set, grip (runtime button 2, id 2).
    run("Oculus", "Oculus Rift CV1 (Right Controller)",
        {{0.1f, EventButtonUnpress, 2, 2, nullptr},  // 0.1 s after start: too soon
         {0.15f, EventButtonUnpress, 2, 2, "unpress 2 right left"},
         {0.05f, EventButtonPress, 2, 2, "press 2 right left"},
         {0.05f, EventButtonUnpress, 2, 2, nullptr},  // 0.1 s after the accepted one
         {0.15f, EventButtonUnpress, 2, 2, "unpress 2 right left"},
         {0.0f, EventButtonUnpress, 2, 33, "unpress 4 right left"}});  // other ids: no rule
    // The same grip on an HTC head set has no rule.
    run("HTC", "Vive. Controller MV",
        {{0.0f, EventButtonUnpress, 2, 2, "unpress 2 right left"},
         {0.0f, EventButtonUnpress, 2, 2, "unpress 2 right left"}});
    // Windows Mixed Reality thumbstick (34, id 3) with easier touchpad controls.
    run("WindowsMR", kWindowsMRModel,
        {{0.3f, EventButtonUnpress, 1, 34, "unpress 3 left right"},
         {0.1f, EventButtonPress, 1, 34, "press 3 left right"},
         {0.0f, EventButtonUnpress, 1, 34, nullptr},
         {0.2f, EventButtonUnpress, 1, 34, "unpress 3 left right"}});
    // Without the setting, two thumbstick releases with no time between them must both arrive.
    // This part does not use the helper above, which delivers its steps without a chance to change
    // the setting after the controllers exist.
    ConfigManager::SetBoolVariable("easierTouchpadControls", false);
    m_script->Reset();
    {
        ScriptHeadset("WindowsMR");
        ScriptDevice(1, ClassController, "left", kWindowsMRModel);
        m_script->leftHand = 1;
        // Creating the controller switches the setting on again: switch it
        // off once the devices exist.
        auto vr = MakeVR();
        ASSERT_TRUE(vr->Init(0, 0));
        vr->Update(0.0f);
        // This event creates the controller, and with it switches the setting on, so the
        // switch-off has to follow it.
        Deliver(*vr, EventDeviceUpdated, 0);
        ConfigManager::SetBoolVariable("easierTouchpadControls", false);
        // No right controller is scripted here, hence the "-" for the other hand.
        EXPECT_EQ(Deliver(*vr, EventButtonUnpress, 1, 34), std::vector<std::string>{"unpress 3 left -"});
        EXPECT_EQ(Deliver(*vr, EventButtonUnpress, 1, 34), std::vector<std::string>{"unpress 3 left -"});
    }
}

TEST_F(ViveVRTest, AWindowsMixedRealityTouchpadPressCountsOnlyWithTheFingerOnThePad)
{
    auto vr = StartWithControllers("WindowsMR", kWindowsMRModel);
    Deliver(*vr, EventDeviceUpdated, 0);
    // A reference into the live script: assigning to it changes what the runtime answers at the
    // next event, with no update in between.
    OpenVRControllerState& state = m_script->devices[1].state;
    // No finger on the pad: another button.
    EXPECT_EQ(Deliver(*vr, EventButtonPress, 1, 32), std::vector<std::string>{"press 5 left right"});
    // One coordinate alone is not enough.
    state.axes[0] = {0.5f, 0.0f};
    EXPECT_EQ(Deliver(*vr, EventButtonPress, 1, 32), std::vector<std::string>{"press 5 left right"});
    state.axes[0] = {0.5f, -0.25f};
    // Both coordinates are non-zero now, so runtime button 32 counts as the pad's id 2 instead of
    // 5. The back end also has to remember this press for the release below.
    EXPECT_EQ(Deliver(*vr, EventButtonPress, 1, 32), std::vector<std::string>{"press 2 left right"});
    // The finger left the pad before the release: the engaged press still
    // ends, once.
    state.axes[0] = {0.0f, 0.0f};
    EXPECT_EQ(Deliver(*vr, EventButtonUnpress, 1, 32), std::vector<std::string>{"unpress 2 left right"});
    // The release before has used up the remembered press, so this one is judged by the empty pad
    // again and gets id 5.
    EXPECT_EQ(Deliver(*vr, EventButtonUnpress, 1, 32), std::vector<std::string>{"unpress 5 left right"});
}

// --- devices and hands ----------------------------------------------------------

TEST_F(ViveVRTest, DevicesFollowTheRuntimeAndKeepTheirHands)
{
    ScriptHeadset("HTC");
    ScriptDevice(1, ClassController, "left", "Vive. Controller MV");
    ScriptDevice(2, ClassController, "right", kWindowsMRModel);
    ScriptDevice(3, ClassTrackingReference, "base");
    // The runtime reports this device too, but a generic tracker must appear neither in the device
    // list nor in the log.
    ScriptDevice(4, ClassGenericTracker, "tracker");
    m_script->leftHand = 1;
    m_script->rightHand = 2;
    auto vr = MakeVR();
    ASSERT_TRUE(vr->Init(0, 0));
    vr->Update(0.0f);
    {
        LumivoxTest::LogCapture log;
        EXPECT_EQ(Deliver(*vr, EventDeviceUpdated, 0),
                  std::vector<std::string>{"controllers hmd,left,right,base | left right"});
        for (const char* name : {"hmd", "left", "right", "base"})
            EXPECT_TRUE(log.Contains(std::string("I: Added OpenVR device: ") + name + "\n")) << name;
        EXPECT_FALSE(log.Contains("tracker"));
        EXPECT_TRUE(log.Contains("I: VREvent: TrackedDeviceUpdated\n"));
    }
    const VREventReceiver::DeviceList& devices = vr->GetControllers();
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[0]->GetDeviceType(), VRDevice::Headset);
    EXPECT_EQ(devices[3]->GetDeviceType(), VRDevice::TrackingReference);
    // GetIndex gives the runtime's slot, which here equals the place in the list; once a device
    // leaves, the two differ.
    EXPECT_EQ(devices[3]->GetIndex(), 3);
    // Held as shared pointers so that later steps can check whether a hand still has the same
    // object.
    const auto left = vr->GetLeftController();
    const auto right = vr->GetRightController();
    ASSERT_TRUE(left && right);
    // The controller class follows the model of the single device, not the head set's maker: both
    // hands are under an HTC head set here, yet just the right one is a WindowsMRController.
    EXPECT_EQ(dynamic_cast<WindowsMRController*>(left.get()), nullptr);
    EXPECT_NE(dynamic_cast<WindowsMRController*>(right.get()), nullptr);
    EXPECT_EQ(right->GetModel(), kWindowsMRModel);
    EXPECT_EQ(vr->GetControllerModel(false), "Vive. Controller MV");
    EXPECT_EQ(vr->GetControllerModel(true), kWindowsMRModel);

    // The runtime swaps the roles: each device stays on its hand.
    m_script->leftHand = 2;
    m_script->rightHand = 1;
    {
        LumivoxTest::LogCapture log;
        EXPECT_EQ(Deliver(*vr, EventDeviceRoleChanged, 1),
                  std::vector<std::string>{"controllers hmd,left,right,base | left right"});
        EXPECT_TRUE(log.Contains("I: VREvent: Tracked device RoleChanged\n"));
    }
    // The script now says left = 2 and right = 1, but the indices stay as they were.
    EXPECT_EQ(vr->GetLeftIndex(), 1);
    EXPECT_EQ(vr->GetRightIndex(), 2);

    // The left controller disconnects: it leaves the list, and its hand
    // keeps the old object until another takes the hand.
    m_script->devices[1].connected = false;
    m_script->leftHand = kInvalidDeviceIndex;
    m_script->rightHand = 2;
    // A device that connects or disconnects is followed by an update before its event, unlike the
    // pure change of roles above.
    vr->Update(0.0f);
    {
        LumivoxTest::LogCapture log;
        EXPECT_EQ(Deliver(*vr, EventDeviceDeactivated, 1),
                  std::vector<std::string>{"controllers hmd,right,base | left right"});
        EXPECT_TRUE(log.Contains("I: VREvent: Tracked device deactivated\nI: Removed OpenVR device: left\n"))
            << log.Text();
    }
    // The index tells whether the hand has a device at present; the pointer does not, because the
    // old object stays in place.
    EXPECT_EQ(vr->GetLeftIndex(), -1);
    EXPECT_EQ(vr->GetLeftController(), left);

    // A new controller at another index takes the left hand.
    ScriptDevice(5, ClassController, "newleft", "Vive. Controller MV");
    m_script->leftHand = 5;
    vr->Update(0.0f);
    {
        LumivoxTest::LogCapture log;
        // The list is in order of the runtime's slots 0, 2, 3 and 5, with the tracker in slot 4
        // still skipped, so the new controller comes last.
        EXPECT_EQ(Deliver(*vr, EventDeviceActivated, 5),
                  std::vector<std::string>{"controllers hmd,right,base,newleft | newleft right"});
        EXPECT_TRUE(log.Contains("I: VREvent: Tracked device activated\n"));
    }
}

TEST_F(ViveVRTest, ARoleChangeKeepsEachDeviceOnTheHandItHad)
{
    // Controllers 1, 2 and 3; 1 left and 2 right before the change.
    struct Row {
        // The roles are what the runtime claims after the change, `left` and `right` the indices
        // the back end must then report, with -1 for an empty hand. `hands` names the controller
        // objects, which can still be there when the index is -1.
        uint32_t leftRole, rightRole;
        int32_t left, right;
        const char* hands;
    };
    constexpr uint32_t none = kInvalidDeviceIndex;
    // In the second row the runtime calls 2 left and 3 right. Controller 2 had the right hand and
    // stays there, so 3 gets the free left hand although its role says right, and 1 has none. In
    // the last row 2 already is where its role puts it, and 3 simply replaces 1.
    const Row rows[] = {
        {2, 1, 1, 2, "c1 c2"},        // swapped: nothing moves
        {2, 3, 3, 2, "c3 c2"},        // the right one keeps its hand, 3 takes the other
        {3, 1, 1, 3, "c1 c3"},        // the left one keeps its hand, 3 takes the other
        {2, none, -1, 2, "c1 c2"},    // the right one keeps its hand; the left keeps its object
        {1, none, 1, -1, "c1 c2"},    // no right role: the right hand is empty, keeps its object
        {none, 2, -1, 2, "c1 c2"},    // no left role
        {3, 2, 3, 2, "c3 c2"},        // a plain new assignment
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.leftRole) + " " + std::to_string(row.rightRole));
        m_script->Reset();
        ScriptHeadset("HTC");
        for (uint32_t i : {1u, 2u, 3u})
            ScriptDevice(i, ClassController, "c" + std::to_string(i), "Vive. Controller MV");
        m_script->leftHand = 1;
        m_script->rightHand = 2;
        auto vr = MakeVR();
        ASSERT_TRUE(vr->Init(0, 0));
        vr->Update(0.0f);
        // Settles 1 on the left and 2 on the right inside the back end; without this first report
        // there would be no earlier hands to keep.
        Deliver(*vr, EventDeviceUpdated, 0);
        m_script->leftHand = row.leftRole;
        m_script->rightHand = row.rightRole;
        // The three controllers stay connected, so the device list is the same in each row and
        // just the hands after the bar vary.
        const std::vector<std::string> calls = Deliver(*vr, EventDeviceRoleChanged, 1);
        EXPECT_EQ(vr->GetLeftIndex(), row.left);
        EXPECT_EQ(vr->GetRightIndex(), row.right);
        EXPECT_EQ(calls, std::vector<std::string>{std::string("controllers hmd,c1,c2,c3 | ") + row.hands});
    }
}

TEST_F(ViveVRTest, ControllersCallTheRuntimeUntilTheBackEndIsGone)
{
    auto vr = StartWithControllers("HTC", "Vive. Controller MV");
    // A controller after an empty slot of the table.
    ScriptDevice(5, ClassController, "spare", "Vive. Controller MV");
    vr->Update(0.0f);
    Deliver(*vr, EventDeviceUpdated, 0);
    // Head set, left, right and spare: the empty slots 3 and 4 take no place, so the device of
    // slot 5 is fourth in the list. It has no hand and can be reached through the list alone.
    ASSERT_EQ(vr->GetControllers().size(), 4u);
    const auto right = vr->GetRightController();
    const auto spare = std::dynamic_pointer_cast<ViveController>(vr->GetControllers()[3]);
    ASSERT_TRUE(right && spare);

    m_script->devices[2].state.pressed = uint64_t(1) << 33;
    m_script->devices[2].state.axes[0] = {0.25f, -0.5f};
    // No update lies between the change of the script and this call, so the controller must fetch
    // its state from the runtime when asked.
    EXPECT_EQ(right->GetButtonStates()[VRController::TriggerButton], VRController::kPressed);
    EXPECT_EQ(right->GetAxes()[0], glm::vec2(0.25f, -0.5f));
    right->Vibrate(0.5f, 0);
    spare->Vibrate(5.0f, 1);
    vr->Update(0.011f);
    using Pulse = FakeOpenVR::Pulse;
    // A pulse names the device slot, the axis and the length. Strength 0.5 arrives as 500, while
    // 5.0, which would be 5000 on that scale, is cut to 3999. The spare one is addressed by its
    // slot 5, not by its list position 3.
    EXPECT_EQ(m_script->pulses, (std::vector<Pulse>{{2, 0, 500}, {5, 1, 3999}}));

    // The receiver keeps its copies; the shut-down runtime is not called.
    vr.reset();
    EXPECT_TRUE(right->IsRuntimeGone());
    EXPECT_TRUE(spare->IsRuntimeGone());
    // Cleared so that the check at the end sees nothing but pulses sent after the back end is
    // gone.
    m_script->pulses.clear();
    // The runtime would now answer that the trigger is up, so a result of "pressed" below proves
    // that the controller used its stored state.
    m_script->devices[2].state.pressed = 0;
    EXPECT_EQ(right->GetButtonStates()[VRController::TriggerButton], VRController::kPressed) << "the last state";
    spare->Update(0.011f);
    EXPECT_TRUE(m_script->pulses.empty());
}

// --- eye framebuffers -------------------------------------------------------------

class ViveVRGLTest : public LumivoxTest::GLTest {
protected:
    void SetUp() override
    {
        LumivoxTest::GLTest::SetUp();
        m_script = FakeOpenVR::Open(FAKE_OPENVR_LIBRARY);
        ASSERT_NE(m_script, nullptr);
        // The maker stays unset here, since just one of the tests below depends on it. The head is
        // put at a runtime height of 1.5.
        m_script->Reset();
        m_script->devices[0].deviceClass = ClassHeadset;
        m_script->devices[0].connected = true;
        m_script->devices[0].pose = FakeOpenVR::Translation(0.0f, 1.5f, 0.0f);
    }

    // Reads a property of level 0, the single level a multisample texture has. It leaves the
    // target with no texture bound, so callers have to bind again before they use one.
    static GLint TextureLevel(GLenum target, GLuint texture, GLenum parameter)
    {
        GLint value = 0;
        glBindTexture(target, texture);
        glGetTexLevelParameteriv(target, 0, parameter, &value);
        glBindTexture(target, 0);
        return value;
    }

    LumivoxTest::TempDir m_home;
    LumivoxTest::ScopedEnv m_homeRoot{SB::KnownFolders::HomeRootVariable, m_home.Path().string()};
    FakeOpenVR::Script* m_script = nullptr;
};

TEST_F(ViveVRGLTest, EyesDrawIntoFourSampleTargetsAndResolveIntoPlainTextures)
{
    m_script->renderWidth = 40;
    m_script->renderHeight = 30;
    ViveVR vr(std::make_shared<OpenVRLibrary>(FAKE_OPENVR_LIBRARY));
    ASSERT_TRUE(vr.Init(0, 0));
    // Needs a successful Init, because the size of the buffers is the one the runtime recommends,
    // here 40 by 30.
    vr.CreateEyeBuffers();
    EXPECT_EQ(vr.GetRenderSize(), glm::ivec2(40, 30));
    // A colour per eye shows up any mix-up between them. The channels are just 0 or 1, which sRGB
    // encoding leaves unchanged, so exact bytes can be expected after the resolve.
    const float colours[2][4] = {{1.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.0f}};
    for (int eye : {0, 1}) {
        SCOPED_TRACE(eye);
        const ViveVR::EyeFramebuffer& buffers = vr.GetEyeBuffers(eye);
        // Despite its name, this call returns the eye's depth texture and not a framebuffer
        // object.
        EXPECT_EQ(vr.GetEyeFramebuffer(eye), buffers.depthTexture);
        EXPECT_EQ(TextureLevel(GL_TEXTURE_2D_MULTISAMPLE, buffers.depthTexture, GL_TEXTURE_SAMPLES), 4);
        EXPECT_EQ(TextureLevel(GL_TEXTURE_2D_MULTISAMPLE, buffers.renderTexture, GL_TEXTURE_SAMPLES), 4);
        EXPECT_EQ(TextureLevel(GL_TEXTURE_2D_MULTISAMPLE, buffers.renderTexture, GL_TEXTURE_INTERNAL_FORMAT),
                  GL_SRGB8_ALPHA8);
        EXPECT_GT(TextureLevel(GL_TEXTURE_2D_MULTISAMPLE, buffers.depthTexture, GL_TEXTURE_DEPTH_SIZE), 0);
        EXPECT_EQ(TextureLevel(GL_TEXTURE_2D, buffers.resolveTexture, GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA8);
        EXPECT_EQ(TextureLevel(GL_TEXTURE_2D, buffers.resolveTexture, GL_TEXTURE_WIDTH), 40);

        VREyeInfo info;
        vr.BeginEye(eye, info);
        EXPECT_EQ(info.width, 40);
        EXPECT_EQ(info.height, 30);
        GLint bound = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
        // Drawing must go to the four-sample framebuffer and not to the plain texture, which is
        // filled when the eye ends.
        EXPECT_EQ(static_cast<GLuint>(bound), buffers.renderFramebuffer);
        EXPECT_TRUE(glIsEnabled(GL_FRAMEBUFFER_SRGB));
        glClearColor(colours[eye][0], colours[eye][1], colours[eye][2], colours[eye][3]);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // Resolves the samples into the plain texture read below, and must switch sRGB writing off
        // again while multisampling stays on.
        vr.EndEyeMultisampled(eye, 16);
        EXPECT_FALSE(glIsEnabled(GL_FRAMEBUFFER_SRGB));
        EXPECT_TRUE(glIsEnabled(GL_MULTISAMPLE));

        std::vector<uint8_t> pixels(40 * 30 * 4);
        glBindTexture(GL_TEXTURE_2D, buffers.resolveTexture);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        // Looks at the first and the last pixel, bytes 0 and 4796 of 4800. They are opposite
        // corners, so a resolve that covers just part of the image fails.
        for (size_t i : {size_t(0), pixels.size() - 4})
            EXPECT_EQ(std::vector<uint8_t>(pixels.begin() + i, pixels.begin() + i + 4),
                      (eye == 0 ? std::vector<uint8_t>{255, 0, 0, 255} : std::vector<uint8_t>{0, 0, 255, 255}));
    }
    // The clear colour is context state, so it goes back to OpenGL's default.
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
}

TEST_F(ViveVRGLTest, EyesSitAtTheHeadWithTheRuntimesOrStraightEyes)
{
    m_script->eyeToHead[0] = FakeOpenVR::Translation(-0.03f, 0.0f, 0.0f);
    m_script->eyeToHead[1] = FakeOpenVR::Translation(0.034f, 0.0f, 0.0f);
    // The runtime's right eye is canted by a quarter turn about y.
    m_script->eyeToHead[1].m[0][0] = 0.0f;
    // Together these four entries send x to -z and z to x. The last column is untouched, so the
    // eye keeps its offset of 0.034.
    m_script->eyeToHead[1].m[0][2] = 1.0f;
    m_script->eyeToHead[1].m[2][0] = -1.0f;
    m_script->eyeToHead[1].m[2][2] = 0.0f;
    for (const char* maker : {"HTC", "WindowsMR"}) {
        SCOPED_TRACE(maker);
        // For this maker the back end must ignore the runtime's cant and set both eyes straight,
        // evenly to the sides of the head.
        const bool straight = std::string(maker) == "WindowsMR";
        m_script->devices[0].manufacturer = maker;
        ViveVR vr(std::make_shared<OpenVRLibrary>(FAKE_OPENVR_LIBRARY));
        ASSERT_TRUE(vr.Init(0, 0));
        vr.CreateEyeBuffers();
        // Takes the head pose that both eye positions are built on, so it must come before the
        // first BeginEye.
        vr.Update(0.0f);
        VREyeInfo eyes[2];
        vr.BeginEye(0, eyes[0]);
        vr.BeginEye(1, eyes[1]);
        vr.EndEye(1);
        // Head at runtime (0, 1.5, 0): world (0, 0, 1.5).
        const float half = 0.064f / 2.0f;
        // The runtime's eyes are 0.034 - (-0.03) = 0.064 apart. Straight eyes share this evenly at
        // -0.032 and 0.032, which is 0.002 off the runtime's own places and far more than the
        // tolerance.
        EXPECT_NEAR(eyes[0].position.x, straight ? -half : -0.03f, 1e-6f);
        EXPECT_NEAR(eyes[1].position.x, straight ? half : 0.034f, 1e-6f);
        EXPECT_FLOAT_EQ(eyes[1].position.z, 1.5f);
        const glm::mat4 axes = VRTracking::TrackingToWorldMatrix();
        // The head is moved but not turned, so what remains for an uncanted eye is the change of
        // axes alone.
        EXPECT_EQ(eyes[0].orientation, axes);
        // The right eye matches the plain axes just when it is set straight; with the runtime's
        // quarter turn it must differ.
        EXPECT_EQ(eyes[1].orientation == axes, straight);
        // The eye's place is reported in `position`, so the orientation must carry no translation.
        EXPECT_EQ(glm::vec4(eyes[1].orientation[3]), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
        // Tangents: all positive, up from the bottom, down from the top.
        EXPECT_FLOAT_EQ(eyes[0].leftTan, 1.0f);
        EXPECT_FLOAT_EQ(eyes[0].rightTan, 0.9f);
        // The eyes mirror each other: the side towards the nose is the left eye's right and the
        // right eye's left, both 0.9.
        EXPECT_FLOAT_EQ(eyes[1].leftTan, 0.9f);
        EXPECT_FLOAT_EQ(eyes[0].upTan, 1.2f);
        EXPECT_FLOAT_EQ(eyes[0].downTan, 1.1f);
    }
}

} // namespace
