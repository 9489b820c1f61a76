/*
 * Checks how the Oculus, Vive and Windows Mixed Reality controllers turn runtime data into button
 * states, axes, poses and vibration, with scripted objects standing in for the runtimes. Vibrate
 * queues a strength per channel and Update passes it on, so those tests step frames and compare
 * the recorded calls. Oculus input is pushed in with SetInputState, whereas the OpenVR kinds fetch
 * theirs through GetControllerState when axes or buttons are asked for. The fixture gives each
 * test its own scripted runtimes and home directory, and resets the configuration values that the
 * controllers depend on.
 */
#include "vr/OculusController.h"
#include "vr/TrackingToWorld.h"
#include "vr/ViveController.h"
#include "vr/WindowsMRController.h"

#include "foundation/ConfigManager.h"
#include "foundation/KnownFolders.h"

#include "support/AssertCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <tuple>

namespace {

using States = std::vector<int32_t>;

// Records each vibration command in order, so a test can tell a motor that was told to stop from
// one that received no command.
class ScriptedOculusSession : public OculusSession {
public:
    struct Call {
        int type;
        float frequency, amplitude;
        // Compares exactly, without a tolerance; EXPECT_EQ on a vector of calls needs this
        // operator.
        bool operator==(const Call& o) const
        {
            return std::tie(type, frequency, amplitude) == std::tie(o.type, o.frequency, o.amplitude);
        }
    };
    void SetControllerVibration(int controllerType, float frequency, float amplitude) override
    {
        calls.push_back({controllerType, frequency, amplitude});
    }
    std::vector<Call> calls;
};

// Scripted OpenVR runtime: tests set state and answer, and the controller under test reads them
// through GetControllerState. Pulses and read counts accumulate until a test clears them or takes
// a baseline.
class ScriptedOpenVRSystem : public OpenVRSystem {
public:
    struct Pulse {
        uint32_t device, axis;
        uint16_t microseconds;
        bool operator==(const Pulse& o) const
        {
            return std::tie(device, axis, microseconds) == std::tie(o.device, o.axis, o.microseconds);
        }
    };
    // A refused read returns false and leaves *out untouched, which lets a test see whether the
    // controller keeps its earlier values. The read is counted even when refused.
    bool GetControllerState(uint32_t deviceIndex, OpenVRControllerState* out, uint32_t size) override
    {
        ++reads;
        lastDevice = deviceIndex;
        lastSize = size;
        if (answer)
            *out = state;
        return answer;
    }
    void TriggerHapticPulse(uint32_t deviceIndex, uint32_t axis, uint16_t microseconds) override
    {
        pulses.push_back({deviceIndex, axis, microseconds});
    }
    // Buttons run from 0 to 63. The one is widened to 64 bits before the shift because buttons
    // such as 32, 33 and 34 would not fit in an int. Bits only accumulate here; assign a fresh
    // state to release them.
    void Press(int button) { state.pressed |= uint64_t(1) << button; }
    void Touch(int button) { state.touched |= uint64_t(1) << button; }

    OpenVRControllerState state;
    bool answer = true;
    int reads = 0;
    uint32_t lastDevice = 0, lastSize = 0;
    std::vector<Pulse> pulses;
};

class ControllerTest : public ::testing::Test {
protected:
    // ConfigManager's values are reached through static calls and outlive a single test, so both
    // are set again here. A smoothing of 1 makes a new pose count in full, which the exact pose
    // comparisons below rely on.
    void SetUp() override
    {
        ConfigManager::SetFloatVariable("controllerSmoothing", 1.0f);
        // On, so that creating a Windows Mixed Reality controller saves
        // nothing unless a test switches it off first.
        ConfigManager::SetBoolVariable("easierTouchpadControls", true);
    }

    std::filesystem::path ConfigFile() const { return m_home / ".local/share/Lumivox/config.xml"; }

    // Must stay declared before m_homeRoot, whose initializer takes the path from it. Members are
    // destroyed in reverse order, so the directory also outlasts the environment override.
    LumivoxTest::TempDir m_home;
    LumivoxTest::ScopedEnv m_homeRoot{SB::KnownFolders::HomeRootVariable, m_home.Path().string()};
    std::shared_ptr<ScriptedOculusSession> m_session = std::make_shared<ScriptedOculusSession>();
    std::shared_ptr<ScriptedOpenVRSystem> m_system = std::make_shared<ScriptedOpenVRSystem>();
};

// --- Oculus ---------------------------------------------------------------

TEST_F(ControllerTest, OculusVibrationRunsTheMotorWhilePendingLasts)
{
    for (bool right : {true, false}) {
        SCOPED_TRACE(right);
        // Both hands share the one session, so the calls of the previous pass have to go first.
        m_session->calls.clear();
        OculusController controller(right ? "right_controller" : "left_controller", m_session);
        controller.SetIsRight(right);
        EXPECT_EQ(controller.GetIndex(), 1);
        const int type = right ? OculusSession::RightTouch : OculusSession::LeftTouch;

        controller.Vibrate(0.5f, 0);
        EXPECT_EQ(controller.GetPendingVibration(), (States{500, 0, 0, 0, 0}));
        // 0.011 s drains 1100, so 500 lasts one frame.
        controller.Update(0.011f);
        controller.Update(0.011f);
        controller.Update(0.011f);
        using Call = ScriptedOculusSession::Call;
        // The first Update finds 500 pending, runs the motor at 255 and leaves 500 - 1100 = -600.
        // The next two find nothing positive and send an explicit 0, so a stop command goes out on
        // idle frames too.
        EXPECT_EQ(m_session->calls, (std::vector<Call>{{type, 0.0f, 255.0f}, {type, 0.0f, 0.0f}, {type, 0.0f, 0.0f}}));

        // Other channels are queued but never drive the motor.
        m_session->calls.clear();
        controller.Vibrate(2.0f, 3);
        controller.Update(0.011f);
        // Still the full 2000 after a frame: Update does not drain this channel, and with channel
        // 0 at -600 the motor is told to stay off.
        EXPECT_EQ(controller.GetPendingVibration()[3], 2000);
        EXPECT_EQ(m_session->calls, (std::vector<Call>{{type, 0.0f, 0.0f}}));

        // Strengths beyond the int32 range saturate instead of wrapping.
        controller.Vibrate(1e12f, 1);
        controller.Vibrate(-1e12f, 2);
        // NaN counts as 0 and replaces the 2000 still queued on this channel, so Vibrate
        // overwrites a pending value instead of adding to it.
        controller.Vibrate(std::nanf(""), 3);
        // Channel 0 still holds the -600 from the first frame: a value that is no longer positive
        // is neither drained further nor set back to 0.
        EXPECT_EQ(controller.GetPendingVibration(), (States{500 - 1100, INT32_MAX, INT32_MIN, 0, 0}));
    }
}

// The pending queue has five entries, so a channel outside 0 to 4 must be reported before it is
// used as an index. Captured assertions are cleared before each call so that one controller's
// report can't satisfy the check for the other.
TEST_F(ControllerTest, VibrationOnAChannelOutsideZeroToFourIsReportedAndIgnored)
{
    LumivoxTest::ThreadSafeAssertCapture asserts;
    OculusController oculus("right_controller", m_session);
    ViveController vive("vive", 3, m_system);
    for (int axis : {-1, 5, 1000}) {
        SCOPED_TRACE(axis);
        asserts.Clear();
        oculus.Vibrate(1.0f, axis);
        EXPECT_TRUE(asserts.Saw("OculusController::Vibrate")) << asserts.All();
        asserts.Clear();
        vive.Vibrate(1.0f, axis);
        EXPECT_TRUE(asserts.Saw("(axis >= 0) && (axis < vr::k_unControllerStateAxisCount)")) << asserts.All();
    }
    EXPECT_EQ(oculus.GetPendingVibration(), States(5, 0));
    EXPECT_EQ(vive.GetPendingVibration(), States(5, 0));
    vive.Update(0.011f);
    EXPECT_TRUE(m_system->pulses.empty());
}

TEST_F(ControllerTest, OculusButtonStatesComeFromThisHandsBits)
{
    struct Row {
        const char* name;
        bool right;
        uint32_t buttons, touches;
        float leftTrigger, rightTrigger;
        // One entry per button: 0 is idle, 1 touched, 2 pressed and 3 both.
        States expected;
    };
    // In the first row every pressed bit is also touched, yet the third entry is 2, because that
    // button reports no touch. The last entry takes its press from the analogue trigger, which
    // counts at 0.2 but not at exactly 0.1, and its touch from a touch bit.
    const Row rows[] = {
        {"right, everything", true, 0x1 | 0x2 | 0x4, 0x1 | 0x2 | 0x4 | 0x10, 0.0f, 0.2f, {3, 0, 2, 3, 3}},
        {"right ignores the left bits", true, 0x100 | 0x200 | 0x400, 0x200 | 0x400 | 0x1000, 0.9f, 0.0f,
         {0, 0, 0, 0, 0}},
        {"left, everything", false, 0x100 | 0x200 | 0x400, 0x100 | 0x200 | 0x400 | 0x1000, 0.2f, 0.0f,
         {3, 0, 2, 3, 3}},
        {"left ignores the right bits", false, 0x1 | 0x2 | 0x4, 0x2 | 0x4 | 0x10, 0.0f, 0.9f, {0, 0, 0, 0, 0}},
        {"touched only", true, 0, 0x2 | 0x4 | 0x10, 0.0f, 0.0f, {1, 0, 0, 1, 1}},
        {"a trigger at 0.1 is not pressed", true, 0, 0, 0.0f, 0.1f, {0, 0, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        OculusController controller("c", m_session);
        controller.SetIsRight(row.right);
        OculusInputState input;
        input.buttons = row.buttons;
        input.touches = row.touches;
        input.indexTrigger[0] = row.leftTrigger;
        input.indexTrigger[1] = row.rightTrigger;
        controller.SetInputState(input);
        EXPECT_EQ(controller.GetButtonStates(), row.expected) << row.name;
    }
}

TEST_F(ControllerTest, OculusAxesAndPoseFollowTheRuntime)
{
    OculusController controller("left_controller", m_session);
    OculusInputState input;
    input.thumbstick[0] = {-0.5f, 0.25f};
    input.thumbstick[1] = {0.9f, 0.9f};
    input.indexTrigger[0] = 0.75f;
    input.handTrigger[0] = 0.5f;
    controller.SetInputState(input);
    EXPECT_EQ(controller.GetAxes(),
              (std::vector<glm::vec2>{{-0.5f, 0.25f}, {0.75f, 0.0f}, {0.5f, 0.0f}}));
    // The hand is chosen when the axes are read: the same input now yields the values at index 1
    // without another SetInputState. The flag decides, not the controller's name.
    controller.SetIsRight(true);
    EXPECT_EQ(controller.GetAxes(), (std::vector<glm::vec2>{{0.9f, 0.9f}, {0.0f, 0.0f}, {0.0f, 0.0f}}));

    // A runtime pose arrives in world axes; the pointer is the pose itself.
    const glm::quat turn = glm::angleAxis(0.6f, glm::vec3(0.0f, 1.0f, 0.0f));
    controller.SetPose(turn, glm::vec3(0.1f, 1.5f, -0.3f));
    // The runtime's y axis points up and the world's z axis does, so (x, y, z) becomes (x, -z, y):
    // 1.5 moves to z and -0.3 becomes 0.3 in y.
    EXPECT_EQ(controller.GetTrackedPosition(), glm::vec3(0.1f, 0.3f, 1.5f));
    EXPECT_EQ(controller.GetOrientation(), VRTracking::TrackingToWorldMatrix() * glm::mat4_cast(turn));
    EXPECT_EQ(controller.GetPosition(), controller.GetTrackedPosition());
    EXPECT_EQ(controller.GetMatrix(), controller.GetOrientation());
}

TEST_F(ControllerTest, RuntimeControllersSmoothTheirPoses)
{
    ConfigManager::SetFloatVariable("controllerSmoothing", 4.0f);
    OculusController oculus("c", m_session);
    ViveController vive("c", 1, m_system);
    for (VRController* controller : {static_cast<VRController*>(&oculus), static_cast<VRController*>(&vive)}) {
        controller->SetPosition(glm::vec3(1.0f, 0.0f, 0.0f));
        controller->SetPosition(glm::vec3(2.0f, 0.0f, 0.0f));
        // The first position is taken whole, since there is nothing to blend with. The second
        // moves a quarter of the way: 1 + (2 - 1) / 4 = 1.25.
        EXPECT_FLOAT_EQ(controller->GetTrackedPosition().x, 1.25f);
    }
}

// --- OpenVR ---------------------------------------------------------------

TEST_F(ControllerTest, ViveVibrationGoesOutInPulsesShorterThan4000)
{
    ViveController controller("vive", 4, m_system);
    controller.Vibrate(10.0f, 0);
    controller.Vibrate(0.5f, 2);
    EXPECT_EQ(controller.GetPendingVibration(), (States{10000, 0, 500, 0, 0}));
    for (int frame = 0; frame < 4; ++frame)
        controller.Update(0.011f);
    using Pulse = ScriptedOpenVRSystem::Pulse;
    // Each frame sends at most 3999 per channel and subtracts what it sent: 10000 leaves 6001,
    // then 2002, then 0. Channel 2 fits its 500 into the first frame, and the fourth frame sends
    // nothing.
    EXPECT_EQ(m_system->pulses, (std::vector<Pulse>{{4, 0, 3999}, {4, 2, 500}, {4, 0, 3999}, {4, 0, 2002}}));
    EXPECT_EQ(controller.GetPendingVibration(), States(5, 0));

    // A negative strength queues nothing.
    m_system->pulses.clear();
    controller.Vibrate(-1.0f, 1);
    controller.Update(0.011f);
    EXPECT_TRUE(m_system->pulses.empty());
}

// A runtime state given as button numbers, with the states expected from it in the same 0 to 3
// coding as the Oculus rows.
struct OpenVRButtonRow {
    const char* name;
    bool windowsMR;
    std::vector<int> pressed, touched;
    States expected;
};

TEST_F(ControllerTest, OpenVRButtonStatesFollowTheKindsTable)
{
    // On the Windows Mixed Reality kind, menu (7) hides the touchpad (32) separately for press and
    // touch. With 7 and 32 pressed and 32 touched, the menu entry is 2 and the touchpad entry
    // keeps only its touch, 1. With 32 pressed and both touched, the menu entry is 1 and the
    // touchpad keeps only its press, 2.
    const OpenVRButtonRow rows[] = {
        {"vive menu, grip, touchpad, trigger", false, {1, 2, 32, 33}, {1, 32, 33}, {3, 0, 2, 3, 3}},
        {"vive ignores 7 and 34", false, {7, 34}, {7, 34}, {0, 0, 0, 0, 0}},
        {"vive touch only", false, {}, {32}, {0, 0, 0, 1, 0}},
        {"wmr menu, touchpad, thumbstick, trigger", true, {7, 34, 33}, {34, 33}, {2, 0, 0, 3, 3}},
        {"wmr touchpad", true, {32}, {32}, {0, 0, 3, 0, 0}},
        {"wmr touchpad press under menu press", true, {7, 32}, {32}, {2, 0, 1, 0, 0}},
        {"wmr touchpad touch under menu touch", true, {32}, {7, 32}, {1, 0, 2, 0, 0}},
        {"wmr ignores 1 and 2", true, {1, 2}, {1, 2}, {0, 0, 0, 0, 0}},
    };
    for (const OpenVRButtonRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Press and Touch only add bits, so the previous row's buttons would otherwise carry over.
        m_system->state = {};
        for (int button : row.pressed)
            m_system->Press(button);
        for (int button : row.touched)
            m_system->Touch(button);
        std::unique_ptr<ViveController> controller =
            row.windowsMR ? std::make_unique<WindowsMRController>("wmr", 2, m_system, "WindowsMR: 0x045E/0x066A/0/1")
                          : std::make_unique<ViveController>("vive", 2, m_system);
        EXPECT_EQ(controller->GetButtonStates(), row.expected);
        EXPECT_EQ(m_system->lastDevice, 2u);
        // The controller passes the size of its state structure with the read, and that has to be
        // 64 bytes.
        EXPECT_EQ(m_system->lastSize, 64u);
    }
}

TEST_F(ControllerTest, RuntimeButtonsMapToEventIdsPerKind)
{
    ViveController vive("vive", 1, m_system);
    WindowsMRController wmr("wmr", 1, m_system, "WindowsMR: 0x045E/0x066A/0/2");
    // runtime button, Vive id, Windows Mixed Reality id
    const int rows[][3] = {{1, 0, 5}, {2, 2, 5}, {7, 5, 0}, {32, 3, 2}, {33, 4, 4}, {34, 5, 3}, {0, 5, 5}, {63, 5, 5}};
    for (const auto& row : rows) {
        EXPECT_EQ(vive.ButtonIdOf(row[0]), row[1]) << "runtime button " << row[0];
        EXPECT_EQ(wmr.ButtonIdOf(row[0]), row[2]) << "runtime button " << row[0];
    }
}

TEST_F(ControllerTest, OpenVRAxesAreReadOnEveryCallUntilTheRuntimeIsGone)
{
    for (int i = 0; i < 5; ++i)
        m_system->state.axes[i] = {float(i), -float(i)};
    ViveController vive("vive", 1, m_system);
    WindowsMRController wmr("wmr", 1, m_system, "WindowsMR: 0x045E/0x066A/0/1");
    EXPECT_EQ(vive.GetAxes(), (std::vector<glm::vec2>{{0, 0}, {1, -1}, {2, -2}, {3, -3}, {4, -4}}));
    // This kind exposes three of the five runtime axes and reorders them: 2, 1, 3.
    EXPECT_EQ(wmr.GetAxes(), (std::vector<glm::vec2>{{2, -2}, {1, -1}, {3, -3}}));

    m_system->state.axes[0] = {0.5f, 0.5f};
    m_system->Press(33);
    EXPECT_EQ(vive.GetAxes()[0], glm::vec2(0.5f, 0.5f));
    EXPECT_EQ(vive.GetButtonStates(), (States{0, 0, 0, 0, 2}));

    // A refused read keeps the last values.
    m_system->answer = false;
    // The runtime's state is emptied while reads are refused, so the old values below can only
    // come from what the controller kept.
    m_system->state = {};
    EXPECT_EQ(vive.GetAxes()[0], glm::vec2(0.5f, 0.5f));
    EXPECT_EQ(vive.GetButtonStates(), (States{0, 0, 0, 0, 2}));

    // Once the runtime is shut down nothing reaches it.
    m_system->answer = true;
    // Reads would succeed again and return zeros, so the unchanged values and read count show that
    // none took place. The vibration requested afterwards must not turn into a pulse either.
    vive.SetRuntimeGone();
    vive.Vibrate(1.0f, 0);
    const int reads = m_system->reads;
    EXPECT_EQ(vive.GetAxes()[0], glm::vec2(0.5f, 0.5f));
    EXPECT_EQ(vive.GetButtonStates(), (States{0, 0, 0, 0, 2}));
    vive.Update(0.011f);
    EXPECT_TRUE(vive.IsRuntimeGone());
    EXPECT_EQ(m_system->reads, reads);
    EXPECT_TRUE(m_system->pulses.empty());
}

TEST_F(ControllerTest, OpenVRPointerIsTiltedAndStartsEightCentimetresOut)
{
    ViveController controller("vive", 1, m_system);
    // The axis is deliberately oblique, so turn * tilt and tilt * turn differ and a wrong
    // multiplication order shows up.
    const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), 1.0f, glm::normalize(glm::vec3(1.0f, 2.0f, 0.5f)));
    controller.SetOrientation(turn);
    controller.SetPosition(glm::vec3(1.0f, 2.0f, 3.0f));

    // Tilted about the controller's own x axis.
    const float c = std::cos(-0.523f), s = std::sin(-0.523f);
    // glm takes the values column by column, so this is a rotation about x by -0.523 radians,
    // about -30 degrees. Multiplying it on the right of turn applies it in the controller's own
    // frame.
    const glm::mat4 tilt(1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1);
    const glm::mat4 expected = turn * tilt;
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row)
            EXPECT_NEAR(controller.GetMatrix()[col][row], expected[col][row], 1e-6f);
    // The offset follows the tilted axes, not those of turn. The two factors form a unit vector
    // (0.7739 + 0.2261 = 1 when squared), so its length stays 0.08. Only GetPosition includes it;
    // GetTrackedPosition keeps the raw position.
    const glm::vec3 offset =
        0.08f * (0.8797065f * glm::vec3(expected[2]) - 0.47551703f * glm::vec3(expected[1]));
    EXPECT_NEAR(glm::distance(controller.GetPosition(), glm::vec3(1.0f, 2.0f, 3.0f) + offset), 0.0f, 1e-6f);
    EXPECT_NEAR(glm::length(offset), 0.08f, 1e-4f);
    EXPECT_EQ(controller.GetTrackedPosition(), glm::vec3(1.0f, 2.0f, 3.0f));
}

TEST_F(ControllerTest, WindowsMRControllerSwitchesEasierTouchpadControlsOnOnce)
{
    EXPECT_TRUE(WindowsMRController::IsWindowsMRModel("WindowsMR: 0x045E/0x066A/0/1"));
    EXPECT_TRUE(WindowsMRController::IsWindowsMRModel("WindowsMR: 0x045E/0x066A/0/2"));
    EXPECT_FALSE(WindowsMRController::IsWindowsMRModel("WindowsMR: 0x045E/0x066A/0/3"));
    EXPECT_FALSE(WindowsMRController::IsWindowsMRModel("Vive. Controller MV"));

    // Already on: nothing is saved.
    WindowsMRController first("wmr", 1, m_system, "WindowsMR: 0x045E/0x066A/0/1");
    EXPECT_EQ(first.GetModel(), "WindowsMR: 0x045E/0x066A/0/1");
    // Relies on the fresh home directory of this test. SetUp has already set the variable, so this
    // also shows that setting it does not write the file by itself.
    EXPECT_FALSE(std::filesystem::exists(ConfigFile()));

    ConfigManager::SetBoolVariable("easierTouchpadControls", false);
    // With the setting off, construction alone has to switch it on and write it to the file, so
    // nothing else is called before the checks.
    WindowsMRController second("wmr", 1, m_system, "WindowsMR: 0x045E/0x066A/0/2");
    EXPECT_TRUE(ConfigManager::GetBoolVariable("easierTouchpadControls"));
    std::ifstream saved(ConfigFile());
    const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    // If the file could not be opened, text is empty and this check fails as well.
    EXPECT_NE(text.find("name=\"easierTouchpadControls\" value=\"True\""), std::string::npos) << text;
}

} // namespace
