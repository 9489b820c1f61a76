// The presenter's podium: what a fresh podium is, which buttons it shows in
// each mode and state, what pressing each does, and where it places the desk
// over scripted head poses and frame times (including gazes straight up and
// down, which have no horizontal direction).
#include "ApplicationTestSupport.h"

#include "app/core/Core.h"
#include "app/vrscene/ImageArc.h"
#include "app/vrscene/Podium.h"
#include "app/vrscene/VRSelector.h"

#include "libraries/TeleprompterScriptLibrary.h"
#include "multiplayer/MultiplayerClient.h"
#include "narration/NarrationPlayer.h"
#include "narration/PresentationManager.h"
#include "narration/Teleprompter.h"

#include "gui/GUILoader.h"

#include "render/TextEngine.h"

#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "foundation/InteractiveObject.h"
#include "foundation/ObjectScene.h"
#include "foundation/Raster.h"
#include "foundation/VRWorldTransform.h"

#include "support/LogCapture.h"

#include <glm/geometric.hpp>
#include <glm/trigonometric.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace PodiumTests {

// Presses the podium's buttons through their handles, scripts the head and the gaze, and reads
// back mode, visibility, labels, places and stored settings. The usual path is to set a state or
// press a handle, run Frame, and then check: a press acts at once, but places, visibility and
// colours follow with the next update. Settings, the text engine and the GUI colours are reached
// through static access, so a test sets what it relies on and puts back what it borrowed. A second
// fixture steps the whole application instead and compares two off-screen pictures.
constexpr float kPodiumFrame = 1.0f / 60.0f;
// The five are the grab, play and microphone handles and the two joysticks. Adding a button or
// handle to the podium means changing this number, because LabelsWaitForTheTextProgram expects the
// scene to shrink by exactly this many objects.
constexpr size_t kPodiumHandleCount = 25; // twenty buttons and five handles

// Compares by component with a tolerance, since the expected places come from sines, cosines and
// normalising, which round differently from the podium's own arithmetic. A failure then names the
// axis as well as the check.
void ExpectNearPodium(const glm::vec3& actual, const glm::vec3& expected, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-4f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-4f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-4f) << what;
}

// False for NaN as well as for infinity. NaN is what normalising a zero-length vector would give,
// which the straight-up and opposite gazes could provoke.
bool IsFiniteVector(const glm::vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

class PodiumTest : public LumivoxTest::InitialisedApplicationTest {
protected:
    // Head position that the expected places are written against; z is up, so the desk's height
    // offset applies to the third component.
    static constexpr glm::vec3 kHead{0.0f, 0.0f, 1.7f};

    void SetUp() override
    {
        InitialisedApplicationTest::SetUp();
        // The lines below dereference the core, so a base set-up that failed fatally must end
        // here.
        if (HasFatalFailure())
            return;
        // No rotation or translation of the world, so kHead can be used unchanged in expected
        // world positions.
        World().SetRotation(0.0f);
        World().SetTranslation(glm::vec3(0.0f));
        World().SetHeadPosition(kHead);
        // The head position and the camera are set separately: the gaze comes from the camera
        // through Look, while a test that moves the user changes the world transform.
        TheCore().GetCamera()->SetPosition(kHead);
        Look(glm::vec3(1.0f, 0.0f, 0.0f));
        // The head-set case, with the podium in use.
        TheCore().GetVRSelector()->SetCurrentState(VRSelector::kOpenVR);
        // These settings outlive a podium, as the offset test shows, so each is given a definite
        // value here. A pinned desk would not follow the head, and demo mode would make the
        // minimize button do nothing.
        ConfigManager::SetBoolVariable(Podium::kUseSetting, true);
        ConfigManager::SetBoolVariable(Podium::kPinnedSetting, false);
        ConfigManager::SetBoolVariable("demoMode", false);
    }
    void TearDown() override
    {
        // Done before the base class tears down, while the core can still be reached.
        TheCore().GetVRSelector()->SetCurrentState(VRSelector::kOff);
        Player().SetState(NarrationPlayer::kIdle);
        InitialisedApplicationTest::TearDown();
    }
    Core& TheCore() { return *m_app.GetCore(); }
    Podium& ThePodium() { return *TheCore().GetPodium(); }
    NarrationPlayer& Player() { return *TheCore().GetNarrationPlayer(); }
    Teleprompter& Prompter() { return *TheCore().GetTeleprompter(); }
    SB::VRWorldTransform& World() { return *TheCore().GetVRWorldTransform(); }
    PodiumButton& Button(const char* name)
    {
        PodiumButton* button = ThePodium().GetButton(name);
        EXPECT_NE(button, nullptr) << name;
        return *button;
    }
    // What the tool chain does on a trigger press over the button.
    void Press(const char* name) { Button(name).GetHandle()->Activate(); }
    // Changes the gaze and leaves the head where it is, so turning and walking can be tested
    // apart.
    void Look(const glm::vec3& direction) { TheCore().GetCamera()->SetDirection(direction); }
    // The minimize button toggles, so pressing it on a podium already shown would hide it again;
    // hence the check first. Places and button visibility still need a Frame afterwards.
    void Maximise()
    {
        if (!ThePodium().IsShown())
            Press("minimize");
        ASSERT_TRUE(ThePodium().IsShown());
    }
    // Updates the podium alone rather than the application, so nothing else advances between two
    // checks. The time step is free because turning and joystick movement scale with it.
    void Frame(float dt = kPodiumFrame) { ThePodium().Update(dt); }
};

// Checks the state before any update has run on the test's behalf, so it must not call Frame or
// Maximise first.
TEST_F(PodiumTest, AFreshPodiumIsARecorderMinimisedWithNoPreviewsAndItsHandlesRegistered)
{
    Podium& podium = ThePodium();
    EXPECT_EQ(podium.GetMode(), Podium::Recorder);
    EXPECT_FALSE(podium.IsShown());
    EXPECT_FALSE(podium.ArePreviewsShown());
    EXPECT_EQ(podium.GetButtons().size(), 20u);
    // A zero vector stands for a desk that has not been placed yet; the first Frame of a shown
    // podium gives it the gaze direction.
    EXPECT_EQ(podium.GetFacing(), glm::vec3(0.0f));
    ASSERT_NE(podium.GetDeskNode(), nullptr);
    ASSERT_NE(podium.GetButtonModel(), nullptr);
    // The names are looked up in the loaded model, so renaming a part there breaks the buttons.
    // The same three parts have their own colour lists in the button instances.
    for (const char* node : {"Sphere", "Cylinder", "Cylinder.001"})
        EXPECT_NE(podium.GetButtonModel()->FindNode(node), nullptr) << node;
    ASSERT_NE(podium.GetMicrophoneNode(), nullptr);
    EXPECT_NE(podium.GetMicrophoneNode()->FindNode("MicSign"), nullptr);

    const auto& objects = TheCore().GetObjectScene()->GetObjects();
    // Looks for the very same shared object, not for an equal one, so a copy of a handle in the
    // scene would not count.
    const auto registered = [&objects](const std::shared_ptr<InteractiveObject>& handle) {
        return std::find(objects.begin(), objects.end(), handle) != objects.end();
    };
    for (const auto& entry : podium.GetButtons()) {
        EXPECT_TRUE(registered(entry.second->GetHandle())) << entry.first;
        // A button's place is computed from its arc position, so its handle may be pressed but not
        // dragged away.
        EXPECT_FALSE(entry.second->GetHandle()->IsMovable()) << entry.first;
        EXPECT_FLOAT_EQ(entry.second->GetHandle()->GetRadius(), 0.045f) << entry.first;
    }
    EXPECT_TRUE(registered(podium.GetGrabHandle()));
    EXPECT_FLOAT_EQ(podium.GetGrabHandle()->GetRadius(), 0.03f);
    EXPECT_TRUE(registered(podium.GetPlayHandle()));
    EXPECT_FLOAT_EQ(podium.GetPlayHandle()->GetRadius(), 0.045f);
    EXPECT_TRUE(registered(podium.GetMicrophoneHandle()));
    EXPECT_FLOAT_EQ(podium.GetMicrophoneHandle()->GetRadius(), 0.042f);
    EXPECT_TRUE(registered(podium.GetTeleprompterJoystick()));
    EXPECT_TRUE(registered(podium.GetCameraJoystick()));
    // The shipped offset: the arc centre at the head, the desk below it.
    EXPECT_EQ(podium.GetOffset(), glm::vec2(0.6f, -0.3f));
    // The labels are rendered.
    EXPECT_NE(Button("record").GetLabelTexture(), nullptr);
    EXPECT_GT(Button("record").GetLabelSize().x, 0);
}

// One row per button: where it stands, whether the update shows it in the
// row's mode and narration state, its label and its colour.
TEST_F(PodiumTest, EachButtonShowsItsLabelColourAndPlaceInItsModesAndStates)
{
    GUILoader& gui = GUILoader::GetInstance();
    const glm::vec4 malibu = gui.GetColorVariable("Malibu");
    const glm::vec4 cerise = gui.GetColorVariable("Cerise");
    const glm::vec4 yellow = gui.GetColorVariable("YellowSea");
    // If the palette gave two of these the same value, the colour column could not tell a button's
    // states apart, such as cerise for idle and malibu for recording.
    EXPECT_NE(malibu, cerise);
    EXPECT_NE(cerise, yellow);
    // Degrees and radius are polar coordinates around the arc centre: 90 degrees is straight
    // ahead, smaller angles lie to the right and larger ones to the left. The other fields are the
    // state to set and what the update must make of it.
    struct Row {
        const char* name;
        int mode;
        int narration;
        bool visible;
        const char* label;
        glm::vec4 colour;
        float degrees;
        float radius;
    };
    // Rows with visible false still check label, colour and place, so the update must keep hidden
    // buttons current too. Save and Delete depend on the narration awaiting a save and not on the
    // mode. Some buttons share an angle and differ only in radius, such as fullScript and
    // nextScript at 120 degrees with 0.5 and 0.6.
    const Row rows[] = {
        {"record", Podium::Recorder, NarrationPlayer::kIdle, true, "Start Recording", cerise, 90, 0.5f},
        {"record", Podium::Recorder, NarrationPlayer::kRecording, true, "Stop Recording", malibu, 90, 0.5f},
        {"record", Podium::Viewer, NarrationPlayer::kIdle, false, "Start Recording", cerise, 90, 0.5f},
        {"recordAccept", Podium::Recorder, NarrationPlayer::kAwaitingSave, true, "Save Narration", malibu, 80, 0.5f},
        {"recordAccept", Podium::Recorder, NarrationPlayer::kIdle, false, "Save Narration", malibu, 80, 0.5f},
        {"recordDecline", Podium::Viewer, NarrationPlayer::kAwaitingSave, true, "Delete Narration", cerise, 100, 0.5f},
        {"autoScroll", Podium::Recorder, NarrationPlayer::kIdle, true, "Auto Scroll OFF", cerise, 125, 0.7f},
        {"minimize", Podium::Viewer, NarrationPlayer::kIdle, true, "Minimize Podium", yellow, 130, 0.5f},
        {"fullScript", Podium::Recorder, NarrationPlayer::kIdle, true, "Display Full Script", yellow, 120, 0.5f},
        {"toggleTeleprompter", Podium::Recorder, NarrationPlayer::kIdle, true, "Toggle Teleprompter", yellow, 105, 0.6f},
        {"toggleTeleprompter", Podium::Viewer, NarrationPlayer::kIdle, false, "Toggle Teleprompter", yellow, 105, 0.6f},
        {"prevSlide", Podium::Recorder, NarrationPlayer::kIdle, true, "", cerise, 60, 0.6f},
        {"nextSlide", Podium::Recorder, NarrationPlayer::kIdle, true, "", malibu, 50, 0.6f},
        {"prevScript", Podium::Recorder, NarrationPlayer::kIdle, true, "", cerise, 130, 0.6f},
        {"nextScript", Podium::Recorder, NarrationPlayer::kIdle, true, "", malibu, 120, 0.6f},
        {"nextScript", Podium::Viewer, NarrationPlayer::kIdle, false, "", malibu, 120, 0.6f},
        {"toggleFixedPosition", Podium::Viewer, NarrationPlayer::kIdle, true, "Toggle Fixed Location", yellow, 50, 0.5f},
        {"toggleDroneCamera", Podium::Recorder, NarrationPlayer::kIdle, true, "Toggle Studio Camera", yellow, 105, 0.7f},
        {"showPreview", Podium::Recorder, NarrationPlayer::kIdle, true, "Show Slides", cerise, 65, 0.5f},
        {"showPreview", Podium::Viewer, NarrationPlayer::kIdle, true, "Show Scenes", cerise, 65, 0.5f},
        {"stateSwitch", Podium::Recorder, NarrationPlayer::kIdle, true, "Current Mode: Recorder", yellow, 90, 0.7f},
        {"stateSwitch", Podium::Viewer, NarrationPlayer::kIdle, true, "Current Mode: Viewer", yellow, 90, 0.7f},
        {"togglePlay", Podium::Viewer, NarrationPlayer::kIdle, true, "Paused", cerise, 90, 0.5f},
        {"togglePlay", Podium::Viewer, NarrationPlayer::kPlaying, true, "Playing", malibu, 90, 0.5f},
        {"togglePlay", Podium::Recorder, NarrationPlayer::kIdle, false, "Paused", cerise, 90, 0.5f},
        {"stop", Podium::Viewer, NarrationPlayer::kIdle, true, "Stop", cerise, 105, 0.5f},
        {"toggleFastForward", Podium::Viewer, NarrationPlayer::kIdle, true, "Fast Forward", cerise, 80, 0.5f},
        {"resetTeleprompterPosition", Podium::Viewer, NarrationPlayer::kIdle, false, "Reset Teleprompter", yellow, 70, 0.7f},
    };
    Maximise();
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.name << " mode " << row.mode << " narration " << row.narration);
        // Mode and narration state go in before the Frame, which derives the button's look from
        // both. A row with a playing narration has to ask for the viewer, because the update would
        // force that mode anyway.
        ThePodium().SetMode(row.mode);
        Player().SetState(row.narration);
        Frame();
        PodiumButton& button = Button(row.name);
        EXPECT_EQ(button.IsVisible(), row.visible);
        // A hidden button must also be disabled, or a controller could still press it where
        // nothing is seen.
        EXPECT_EQ(button.GetHandle()->m_enabled, row.visible);
        EXPECT_EQ(button.GetLabel(), row.label);
        EXPECT_EQ(button.GetShowLabel(), std::string(row.label).size() > 0);
        EXPECT_EQ(button.GetColour(), row.colour);
        EXPECT_FALSE(button.IsAbsolute());
        EXPECT_EQ(button.GetPlace(), glm::vec3(row.degrees, row.radius, 0.0f));
        if (row.visible) {
            // Standing on its arc place, facing +x: X = -y (right), Y = +x.
            const glm::vec3 p = ThePodium().GetPosition();
            // For record, 90 degrees and radius 0.5, the cosine is 0 and the sine 1, so the button
            // stands 0.5 ahead of the arc centre. The centre lies 0.6 behind the desk position,
            // which puts the button 0.1 nearer to the user than the desk.
            const float a = glm::radians(row.degrees);
            const glm::vec3 expected =
                p - 0.6f * glm::vec3(1, 0, 0) + row.radius * (std::cos(a) * glm::vec3(0, -1, 0) + std::sin(a) * glm::vec3(1, 0, 0));
            ExpectNearPodium(button.GetHandle()->GetPosition(), expected, row.name);
        }
        Player().SetState(NarrationPlayer::kIdle);
    }
    // One model instance per shown model button, with its colours.
    ThePodium().SetMode(Podium::Recorder);
    // The instance lists are rebuilt by the update, so the mode change shows in them only after
    // this Frame.
    Frame();
    const PodiumButtonInstances& instances = ThePodium().GetButtonInstances();
    int shown = 0;
    for (const auto& entry : ThePodium().GetButtons())
        shown += entry.second->IsVisible() && entry.second->GetUseModel() ? 1 : 0;
    // Buttons that are hidden or drawn without the model must not take up an instance. The colour
    // lists run parallel to the matrices, one entry per instance, so a list of another length
    // would give buttons the wrong colours.
    EXPECT_EQ(static_cast<int>(instances.matrices.size()), shown);
    EXPECT_EQ(instances.sphere.size(), instances.matrices.size());
    EXPECT_EQ(instances.cylinder001.size(), instances.matrices.size());
    for (const glm::vec4& white : instances.cylinder)
        EXPECT_EQ(white, glm::vec4(1.0f));
}

// Covers the podium before anyone opens it, so Maximise is not called. The minimize button then
// takes on a different role, label and place from the ones in the table above.
TEST_F(PodiumTest, MinimisedOnlyTheMaximiseSphereFloatsBesideTheLeftController)
{
    // Set before the Frame, which places the sphere at a fixed step from the hand: (0.2, 0.3, 1.2)
    // plus (0.1, -0.01, 0.05) gives (0.3, 0.29, 1.25).
    ThePodium().SetLeftHandPosition(glm::vec3(0.2f, 0.3f, 1.2f));
    Frame();
    PodiumButton& minimize = Button("minimize");
    EXPECT_TRUE(minimize.IsVisible());
    // Absolute means that the button stands at a given point and not at an angle and radius on the
    // arc, which has no meaning while the desk is hidden.
    EXPECT_TRUE(minimize.IsAbsolute());
    EXPECT_FALSE(minimize.GetUseModel());
    EXPECT_EQ(minimize.GetLabel(), "Maximize Podium");
    EXPECT_EQ(minimize.GetLabelStyle(), "ControllerLabel");
    EXPECT_EQ(minimize.GetColour(), glm::vec4(1, 0, 0, 1));
    ExpectNearPodium(minimize.GetHandle()->GetPosition(), glm::vec3(0.3f, 0.29f, 1.25f), "beside the hand");
    EXPECT_FALSE(ThePodium().GetDeskNode()->m_visible);
    EXPECT_FALSE(ThePodium().GetGrabHandle()->m_enabled);
    EXPECT_FALSE(Button("record").IsVisible());

    // Without "usePodium" nothing of it is shown.
    ConfigManager::SetBoolVariable(Podium::kUseSetting, false);
    // Turning the setting off takes effect with the update, and then hides even the sphere that
    // would bring the podium back.
    Frame();
    for (const auto& entry : ThePodium().GetButtons())
        EXPECT_FALSE(entry.second->IsVisible()) << entry.first;
}

// Checks the mode right after each press, without a Frame, since the switch acts at once and
// changes the core's preview along with the mode.
TEST_F(PodiumTest, StateSwitchLeavesTheViewerOnlyWhileTheNarrationIsIdle)
{
    Press("stateSwitch");
    EXPECT_EQ(ThePodium().GetMode(), Podium::Viewer);
    EXPECT_EQ(TheCore().GetPreview(), ThePodium().GetViewerPreview());
    // Each of these states means a narration is in use, so the press must leave the viewer in
    // place. Only the return to idle below lets the same press through.
    for (int state : {NarrationPlayer::kPlaying, NarrationPlayer::kAwaitingSave, NarrationPlayer::kPaused}) {
        Player().SetState(state);
        Press("stateSwitch");
        EXPECT_EQ(ThePodium().GetMode(), Podium::Viewer) << state;
    }
    Player().SetState(NarrationPlayer::kIdle);
    Press("stateSwitch");
    EXPECT_EQ(ThePodium().GetMode(), Podium::Recorder);
    EXPECT_EQ(TheCore().GetPreview(), ThePodium().GetSlidePreview());

    // A playing narration holds the podium in the viewer whatever a tool sets.
    Maximise();
    Player().SetState(NarrationPlayer::kPlaying);
    // SetMode itself may accept the recorder; the next update is what puts the viewer back, so the
    // check has to follow the Frame.
    ThePodium().SetMode(Podium::Recorder);
    Frame();
    EXPECT_EQ(ThePodium().GetMode(), Podium::Viewer);
}

// Covers the presses that must not start a recording: one while an earlier recording still waits
// for a decision, and one in a paused session.
TEST_F(PodiumTest, RecordAnswersByTheNarrationAndSessionState)
{
    Player().SetState(NarrationPlayer::kAwaitingSave);
    Press("record");
    EXPECT_EQ(TheCore().GetLastHUDMessage(), std::make_pair(std::string("Select \"Save\" or \"Delete\""), 2000));
    // The state stays as it was, so the unsaved recording is neither dropped nor recorded over.
    EXPECT_EQ(Player().GetState(), NarrationPlayer::kAwaitingSave);

    // In a paused session the button refuses silently.
    Player().SetState(NarrationPlayer::kIdle);
    TheCore().GetMultiplayerClient()->Pause();
    Press("record");
    EXPECT_EQ(Player().GetState(), NarrationPlayer::kIdle);
}

TEST_F(PodiumTest, ScriptButtonsStepThroughTheTeleprompterScriptsAndWrapAround)
{
    LumivoxTest::LogCapture log;
    TeleprompterScriptLibrary& library = *TheCore().GetTeleprompterScriptLibrary();
    for (const char* name : {"alpha", "beta", "gamma"})
        ASSERT_TRUE(library.CreateScript(name, std::string("Text of ") + name));
    // The order is taken from the teleprompter and not from the creation order, because the
    // buttons step through this list.
    const auto names = Prompter().GetScriptNames();
    ASSERT_EQ(names.size(), 3u);
    struct Step {
        const char* button;
        std::string from;
        std::string to;
    };
    // Covers a step and a wrap for each button: back from index 0 leads to index 2, and forward
    // from index 2 leads to index 0.
    const Step steps[] = {
        {"prevScript", names[1], names[0]},
        {"prevScript", names[0], names[2]},
        {"nextScript", names[2], names[0]},
        {"nextScript", names[0], names[1]},
    };
    // Laid out, a short script's scroll is not at its end.
    Prompter().SetActive(true);
    Prompter().Update(0.0f);
    Prompter().PreDrawGUI();
    for (const Step& step : steps) {
        Prompter().SetScript(step.from);
        Prompter().Update(0.0f);
        // A precondition of the step: at the end of the scroll, prevScript would rewind the same
        // script instead of loading the previous one.
        ASSERT_FALSE(Prompter().IsAtEnd());
        Press(step.button);
        EXPECT_EQ(Prompter().GetScriptName(), step.to) << step.button << " from " << step.from;
    }
    // A text that is no script: nothing happens.
    Prompter().SetText("notes");
    Press("nextScript");
    Press("prevScript");
    EXPECT_EQ(Prompter().GetScriptName(), "");
    Prompter().SetActive(false);
}

// With a script scrolled to its end, prevScript rewinds that script; pressed
// again (the scroll back at the top) it loads the previous one. On the first
// script at its end it rewinds too, and only then wraps to the last.
TEST_F(PodiumTest, PrevScriptAtTheEndOfTheScrollRewindsTheSameScript)
{
    TeleprompterScriptLibrary& library = *TheCore().GetTeleprompterScriptLibrary();
    // Sixty sentences make the text longer than the panel. A text that fits has nothing to scroll,
    // so reaching its end would show nothing about rewinding.
    std::string text;
    for (int sentence = 0; sentence < 60; ++sentence)
        text += "The presenter reads this sentence aloud to the room. ";
    for (const char* name : {"alpha", "beta", "gamma"})
        ASSERT_TRUE(library.CreateScript(name, text));
    const auto names = Prompter().GetScriptNames();
    ASSERT_EQ(names.size(), 3u);
    Prompter().SetActive(true);
    Prompter().Update(0.0f);
    Prompter().PreDrawGUI();
    Prompter().SetScrollSpeed(1.0f);
    // Auto-scroll as the presenter would, to where it stops by itself.
    const auto scrollToTheEnd = [this] {
        // ToggleAutoScroll flips the state, so it must be off here or the next line would stop the
        // scroll instead of starting it.
        ASSERT_FALSE(Prompter().GetAutoScroll());
        Prompter().ToggleAutoScroll();
        // Auto-scroll switches itself off at the end, which ends the loop. The limit of 1000
        // one-second steps keeps a scroll that never stops from hanging the test.
        for (int second = 0; second < 1000 && Prompter().GetAutoScroll(); ++second)
            Prompter().Update(1.0f);
        ASSERT_GT(Prompter().GetScrollEnd(), 0.0f) << "the script is longer than the panel";
        ASSERT_TRUE(Prompter().IsAtEnd());
    };
    // All three conditions matter: the name tells a rewind from a change of script, and the
    // position and end flag show that the next press will load the previous script and not rewind
    // again.
    const auto expectAtTheTopOf = [this](const std::string& name) {
        EXPECT_EQ(Prompter().GetScriptName(), name);
        EXPECT_EQ(Prompter().GetScrollPosition(), 0.0f) << name;
        EXPECT_FALSE(Prompter().IsAtEnd()) << name;
    };

    // Starts from the middle script, so that the second press moves to index 0 without wrapping.
    // The wrap to the last script is tested separately below.
    Prompter().SetScript(names[1]);
    scrollToTheEnd();
    Press("prevScript");
    expectAtTheTopOf(names[1]);
    Press("prevScript");
    expectAtTheTopOf(names[0]);

    scrollToTheEnd();
    Press("prevScript");
    expectAtTheTopOf(names[0]);
    Press("prevScript");
    expectAtTheTopOf(names[2]);
    Prompter().SetActive(false);
}

// Without the text program (a core without a window) the labels stay text
// only: nothing is rendered and nothing asserts. The first update once the
// program is set renders them.
TEST_F(PodiumTest, LabelsWaitForTheTextProgram)
{
    TextEngine& engine = TextEngine::GetInstance();
    // The engine is shared by the whole process, so its program is kept here and put back after
    // each stretch without one.
    SB::Shader* const program = engine.GetShader();
    ASSERT_NE(program, nullptr);
    LumivoxTest::LogCapture log;
    // Has to come before the podium is built, so that neither its constructor nor Init can render
    // a label.
    engine.SetShader(nullptr);
    // A second podium beside the core's own one, registering its own handles in the same scene. It
    // can be destroyed below while the core stays alive.
    auto podium = std::make_unique<Podium>(&TheCore());
    podium->Init();
    for (int frame = 0; frame < 3; ++frame)
        podium->Update(kPodiumFrame);
    engine.SetShader(program);
    const char* const labelled[] = {"fullScript", "resetPosition", "minimize"};
    for (const char* name : labelled) {
        EXPECT_FALSE(podium->GetButton(name)->GetLabel().empty()) << name;
        EXPECT_EQ(podium->GetButton(name)->GetLabelTexture(), nullptr) << name;
    }
    EXPECT_FALSE(log.Contains("no text program")) << log.Text();

    // One update is enough: it must notice labels that have text but no texture yet, though their
    // text has not changed.
    podium->Update(kPodiumFrame);
    for (const char* name : labelled) {
        EXPECT_NE(podium->GetButton(name)->GetLabelTexture(), nullptr) << name;
        EXPECT_GT(podium->GetButton(name)->GetLabelSize().x, 0) << name;
    }
    // A new text while the program is gone drops the old text's texture.
    engine.SetShader(nullptr);
    PodiumButton& relabelled = *podium->GetButton("fullScript");
    relabelled.SetLabel("Display One Page", "Medium");
    // The program is back, but no update has run since the relabelling, so the texture must still
    // be null. Anything else would be the picture of the old text.
    engine.SetShader(program);
    EXPECT_EQ(relabelled.GetLabel(), "Display One Page");
    EXPECT_EQ(relabelled.GetLabelTexture(), nullptr);
    EXPECT_FALSE(log.Contains("no text program")) << log.Text();
    // A podium that goes while the core stays takes its handles with it.
    const ObjectScene& scene = *TheCore().GetObjectScene();
    // Holding these shared pointers keeps the two objects alive after the podium is gone, so the
    // search compares against valid objects and finds only whether the scene still lists them.
    const InteractiveObjectPtr grab = podium->GetGrabHandle();
    const InteractiveObjectPtr minimize = podium->GetButton("minimize")->GetHandle();
    const auto inScene = [&](const InteractiveObjectPtr& object) {
        return std::find(scene.GetObjects().begin(), scene.GetObjects().end(), object) != scene.GetObjects().end();
    };
    // Without this the absence checked after the reset would prove nothing.
    ASSERT_TRUE(inScene(grab) && inScene(minimize));
    const size_t before = scene.GetObjects().size();
    podium.reset();
    EXPECT_FALSE(inScene(grab) || inScene(minimize));
    // The exact difference shows that all handles went and that those of the core's own podium
    // stayed.
    EXPECT_EQ(scene.GetObjects().size(), before - kPodiumHandleCount);
}

TEST_F(PodiumTest, InDemoModeMinimizeAndTheMicrophoneDoNothing)
{
    MultiplayerClient& client = *TheCore().GetMultiplayerClient();
    ConfigManager::SetBoolVariable("demoMode", true);
    Press("minimize");
    ThePodium().GetMicrophoneHandle()->Activate();
    EXPECT_FALSE(ThePodium().IsShown());
    EXPECT_FALSE(client.GetIsMuted());

    // The same two presses again with demo mode off: they now take effect, which shows that the
    // setting held them back and not a button that does nothing.
    ConfigManager::SetBoolVariable("demoMode", false);
    Press("minimize");
    ThePodium().GetMicrophoneHandle()->Activate();
    EXPECT_TRUE(ThePodium().IsShown());
    EXPECT_TRUE(client.GetIsMuted());
}

TEST_F(PodiumTest, PlayAndStopDriveTheNarrationAndThePresentation)
{
    // Idle with an empty library: nothing to play.
    Press("togglePlay");
    EXPECT_EQ(Player().GetState(), NarrationPlayer::kIdle);

    // Stop has to end both the presentation and the narration, so both are put into a running or
    // paused state first.
    PresentationManager& presentations = *TheCore().GetPresentationManager();
    presentations.SetState(1);
    Player().SetState(NarrationPlayer::kPaused);
    Press("stop");
    EXPECT_EQ(presentations.GetState(), 0);
    EXPECT_EQ(Player().GetState(), NarrationPlayer::kIdle);
}

TEST_F(PodiumTest, TheDeskStandsInTheGazeAndTurnsOnlyBeyondSixtyDegrees)
{
    Maximise();
    Frame();
    Podium& podium = ThePodium();
    // The first placement takes the gaze in full, although the frame lasts only a sixtieth of a
    // second. Blending by the time step applies to later turns.
    ExpectNearPodium(podium.GetFacing(), {1, 0, 0}, "first placement");
    ExpectNearPodium(podium.GetPosition(), kHead + glm::vec3(0.6f, 0.0f, -0.3f), "in front, below the head");
    // The side vector is the facing crossed with up: (1, 0, 0) and (0, 0, 1) give (0, -1, 0), the
    // user's right.
    ExpectNearPodium(podium.GetSide(), {0, -1, 0}, "side to the right");

    struct Turn {
        float degrees;
        float dt;
        bool turns;
    };
    // The row at 59 degrees has a long time step, so even a small turn would show. The angles are
    // gaze directions in the world, and the threshold applies to their distance from the current
    // facing.
    const Turn turns[] = {{45.0f, 0.1f, false}, {59.0f, 0.5f, false}, {90.0f, 0.1f, true}, {-120.0f, 0.25f, true}};
    for (const Turn& turn : turns) {
        SCOPED_TRACE(turn.degrees);
        const glm::vec3 before = podium.GetFacing();
        const float a = glm::radians(turn.degrees);
        const glm::vec3 gaze(std::cos(a), std::sin(a), 0.0f);
        Look(gaze);
        Frame(turn.dt);
        // A turn blends towards the gaze by the time step and normalises. From (1, 0, 0) to a gaze
        // at 90 degrees with a step of 0.1 it gives (0.9, 0.1, 0) before normalising, a turn of
        // about 6.3 degrees.
        const glm::vec3 expected = turn.turns ? glm::normalize(before + (gaze - before) * turn.dt) : before;
        ExpectNearPodium(podium.GetFacing(), expected, "facing");
        Look({1, 0, 0});
        Frame();
        // Brings the facing back to within 60 degrees of +x before the next row; closer than that
        // the desk no longer turns, so waiting for an exact match would never end. The clamp keeps
        // a dot product rounded above 1 from making the arc cosine NaN.
        while (glm::degrees(std::acos(glm::clamp(glm::dot(podium.GetFacing(), glm::vec3(1, 0, 0)), -1.0f, 1.0f))) >
               60.0f)
            Frame(0.5f);
    }
}

TEST_F(PodiumTest, LookingStraightUpOrDownKeepsTheDeskWhereItWas)
{
    Maximise();
    // Places the desk towards +y first, because keeping it where it was needs an earlier placement
    // to keep.
    Look({0, 1, 0});
    Frame();
    const glm::vec3 facing = ThePodium().GetFacing();
    const glm::vec3 position = ThePodium().GetPosition();
    for (const glm::vec3& gaze : {glm::vec3(0, 0, 1), glm::vec3(0, 0, -1)}) {
        Look(gaze);
        Frame(0.5f);
        // Compared exactly: with no horizontal direction to follow, the facing must be left alone
        // and not computed anew.
        EXPECT_EQ(ThePodium().GetFacing(), facing);
        EXPECT_EQ(ThePodium().GetPosition(), position);
    }
    // A gaze exactly opposite the facing blends to nothing: the facing stays.
    Look({0, -1, 0});
    // With a step of 0.5 the blend is half of (0, 1, 0) plus half of (0, -1, 0), which is the zero
    // vector and cannot be normalised.
    Frame(0.5f);
    EXPECT_EQ(ThePodium().GetFacing(), facing);
    // Sweeps the gaze from side to side around the opposite direction, with vectors that are not
    // of unit length. The exact results do not matter here, only that no NaN reaches the facing,
    // the desk or a button.
    for (int i = 0; i < 30; ++i) {
        Look({std::sin(i * 0.7f), -1.0f, 0.0f});
        Frame(0.5f);
        EXPECT_TRUE(IsFiniteVector(ThePodium().GetFacing()));
        EXPECT_TRUE(IsFiniteVector(ThePodium().GetPosition()));
        for (const auto& entry : ThePodium().GetButtons())
            EXPECT_TRUE(IsFiniteVector(entry.second->GetHandle()->GetPosition())) << entry.first;
    }
}

TEST_F(PodiumTest, DraggingTheGrabHandleSetsTheOffsetNeverBehindTheUser)
{
    Maximise();
    Frame();
    const std::shared_ptr<InteractivePoint>& grab = ThePodium().GetGrabHandle();
    struct Drag {
        glm::vec3 to;
        glm::vec2 offset;
    };
    // The offset keeps the distance along the facing and the height, and drops the sideways part:
    // the first drag goes 0.3 to the side, yet its offset is 0.8 and not the longer horizontal
    // distance. A point behind the head, at -0.4, is held at 0.
    const Drag drags[] = {
        {kHead + glm::vec3(0.8f, 0.3f, -0.5f), {0.8f, -0.5f}},
        {kHead + glm::vec3(-0.4f, 0.0f, -0.6f), {0.0f, -0.6f}}, // behind
        {kHead + glm::vec3(0.0f, 0.0f, -1.0f), {0.0f, -1.0f}},  // straight below
    };
    for (const Drag& drag : drags) {
        // The activated flag marks the handle as held. While it is set, the update reads the
        // desk's offset from the handle; otherwise the desk places the handle.
        grab->m_activated = true;
        grab->SetTransform(drag.to, glm::mat4(1.0f));
        Frame();
        EXPECT_NEAR(ThePodium().GetOffset().x, drag.offset.x, 1e-5f);
        EXPECT_NEAR(ThePodium().GetOffset().y, drag.offset.y, 1e-5f);
    }
    grab->m_activated = false;
}

TEST_F(PodiumTest, AnOffsetDraggedInOneRunIsInEffectAtTheNext)
{
    {
        Podium first(&TheCore());
        first.GetButton("minimize")->GetHandle()->Activate();
        // Places the desk once before the drag, which is measured along the facing that this
        // update sets.
        first.Update(kPodiumFrame);
        first.GetGrabHandle()->m_activated = true;
        first.GetGrabHandle()->SetTransform(kHead + glm::vec3(0.45f, 0.0f, -0.4f), glm::mat4(1.0f));
        first.Update(kPodiumFrame);
    }
    // Read after the first podium has been destroyed, so the value can only come from the stored
    // setting.
    const glm::vec2 stored = ConfigManager::GetVec2Variable(Podium::kOffsetSetting);
    EXPECT_NEAR(stored.x, 0.45f, 1e-5f);
    EXPECT_NEAR(stored.y, -0.4f, 1e-5f);
    // Neither updated nor pressed: the offset must already be in effect when the constructor
    // returns.
    Podium next(&TheCore());
    EXPECT_NEAR(next.GetOffset().x, 0.45f, 1e-5f);
    EXPECT_NEAR(next.GetOffset().y, -0.4f, 1e-5f);
}

TEST_F(PodiumTest, APinnedDeskStaysWhereItStandsUntilReset)
{
    Maximise();
    Frame();
    const glm::vec3 placed = ThePodium().GetPosition();
    Press("toggleFixedPosition");
    EXPECT_TRUE(ConfigManager::GetBoolVariable(Podium::kPinnedSetting));
    Frame();
    // The grab handle stands at the desk's position, so pinning must not make it jump.
    ExpectNearPodium(ThePodium().GetGrabHandle()->GetPosition(), placed, "pinned where it stood");
    EXPECT_TRUE(Button("resetPosition").IsVisible());
    // The user walks away; the desk stays.
    World().SetHeadPosition(kHead + glm::vec3(2.0f, 1.0f, 0.0f));
    Frame();
    ExpectNearPodium(ThePodium().GetPosition(), placed, "stays");

    Press("resetPosition");
    Frame();
    // The head is now at (2, 1, 1.7). The reset puts the desk 0.5 to the left of it for a facing
    // along +x, and 0.3 lower as the offset says: (2, 1.5, 1.4).
    const glm::vec3 reset = kHead + glm::vec3(2.0f, 1.5f, -0.3f);
    ExpectNearPodium(ThePodium().GetPosition(), reset, "reset beside the head");
    EXPECT_EQ(ThePodium().GetGrabHandle()->GetRotation(), glm::mat4(1.0f));
    // Pressed a second time, the button releases the desk and clears the stored setting as well.
    Press("toggleFixedPosition");
    EXPECT_FALSE(ConfigManager::GetBoolVariable(Podium::kPinnedSetting));
}

TEST_F(PodiumTest, HoldingTheTeleprompterJoystickMovesTheTeleprompterAtItsDistancePerSecond)
{
    Maximise();
    Prompter().SetActive(true);
    Prompter().SetPosition(glm::vec3(1.0f, 2.0f, 3.0f));
    // Lets the podium place the joystick at rest, because the deflection below is measured from
    // that point.
    Frame();
    const std::shared_ptr<InteractivePoint>& stick = ThePodium().GetTeleprompterJoystick();
    ASSERT_TRUE(stick->m_enabled);
    const glm::vec3 rest = stick->GetPosition();
    // The rest point lies at 75 degrees and radius 0.6 around the arc centre and 0.1 above the
    // desk: about 0.155 to the right and 0.580 ahead.
    const float a = glm::radians(75.0f);
    ExpectNearPodium(rest,
                     ThePodium().GetPosition() - 0.6f * glm::vec3(1, 0, 0) + glm::vec3(0, 0, 0.1f) +
                         0.6f * (std::cos(a) * glm::vec3(0, -1, 0) + std::sin(a) * glm::vec3(1, 0, 0)),
                     "rest point");
    stick->m_activated = true;
    // The distance from rest acts as a velocity: 0.2 along y held for 0.5 seconds moves the
    // teleprompter by 0.1, from 2.0 to 2.1.
    stick->SetTransform(rest + glm::vec3(0.0f, 0.2f, 0.0f), glm::mat4(1.0f));
    Frame(0.5f);
    ExpectNearPodium(Prompter().GetPosition(), glm::vec3(1.0f, 2.1f, 3.0f), "0.2 m/s for half a second");
    stick->m_activated = false;
    // On release the joystick returns to rest in the same update and must not push the
    // teleprompter back on its way.
    Frame();
    ExpectNearPodium(stick->GetPosition(), rest, "back at rest");
    ExpectNearPodium(Prompter().GetPosition(), glm::vec3(1.0f, 2.1f, 3.0f), "released, it stays");
    Prompter().SetActive(false);
}

TEST_F(PodiumTest, FastForwardHoldsTheTripleTimeWhileHeld)
{
    Maximise();
    ThePodium().SetMode(Podium::Viewer);
    // Sets the held flag instead of pressing, because fast forward works for as long as the button
    // is held and the update reads that flag.
    Button("toggleFastForward").GetHandle()->m_activated = true;
    Frame();
    EXPECT_FLOAT_EQ(Player().GetNextTimeMultiplier(), 3.0f);
    EXPECT_EQ(Button("toggleFastForward").GetColour(), GUILoader::GetInstance().GetColorVariable("Malibu"));
    Button("toggleFastForward").GetHandle()->m_activated = false;
    Frame();
    EXPECT_EQ(Button("toggleFastForward").GetColour(), GUILoader::GetInstance().GetColorVariable("Cerise"));
}

} // namespace PodiumTests

namespace PodiumTests {

// A user in the head set takes the "Maximize Podium" sphere beside the left
// controller, then switches to the viewer: the desk appears in the picture.
class PodiumDrivenTest : public LumivoxTest::InitialisedApplicationTest {
protected:
    Core& TheCore() { return *m_app.GetCore(); }
    // What the tool chain does: the object nearest the controller at the
    // button is the one its trigger activates.
    void PressAt(const std::shared_ptr<InteractiveButton>& handle)
    {
        // Searches at the handle's own position within 0.01, so the press succeeds only if the
        // scene lists the handle and no other object is found there in its place.
        const InteractiveObjectPtr nearest = TheCore().GetObjectScene()->FindNearestObject(handle->GetPosition(), 0.01f);
        ASSERT_EQ(nearest, handle);
        nearest->Activate();
    }
    Raster Picture()
    {
        // The update comes first because it prepares the geometry that the picture then shows.
        m_app.Update(kPodiumFrame);
        return m_app.OffScreenRender(glm::ivec2(64, 48), false, 90.0f);
    }
};

TEST_F(PodiumDrivenTest, MaximisingAndSwitchingToTheViewerPutsTheDeskInThePicture)
{
    const glm::vec3 head(0.0f, 0.0f, 1.7f);
    TheCore().SetUseVirtualDisplay(true);
    ConfigManager::SetBoolVariable(Podium::kUseSetting, true);
    ConfigManager::SetBoolVariable(Podium::kPinnedSetting, false);
    TheCore().GetVRWorldTransform()->SetHeadPosition(head);
    m_app.SetCameraTransformation(head, glm::vec3(0.0f, 1.0f, 0.0f));
    Podium& podium = *TheCore().GetPodium();
    // Set before the first picture, since the update in it places the maximise sphere beside this
    // hand.
    podium.SetLeftHandPosition(head + glm::vec3(-0.2f, 0.3f, -0.3f));

    const Raster before = Picture();
    ASSERT_TRUE(before.Valid());
    PodiumButton& minimize = *podium.GetButton("minimize");
    ASSERT_TRUE(minimize.IsVisible());
    EXPECT_EQ(minimize.GetLabel(), "Maximize Podium");
    PressAt(minimize.GetHandle());
    // The stateSwitch button gets its place on the arc only with this update, and PressAt searches
    // at that place.
    m_app.Update(kPodiumFrame);
    PressAt(podium.GetButton("stateSwitch")->GetHandle());
    // Gives both pictures the same view, so that the differences counted below do not come from a
    // moved camera.
    m_app.SetCameraTransformation(head, glm::vec3(0.0f, 1.0f, 0.0f));
    const Raster after = Picture();
    ASSERT_TRUE(after.Valid());

    EXPECT_TRUE(podium.IsShown());
    EXPECT_EQ(podium.GetMode(), Podium::Viewer);
    EXPECT_TRUE(podium.GetButton("togglePlay")->IsVisible());
    EXPECT_EQ(podium.GetButton("togglePlay")->GetLabel(), "Paused");
    ExpectNearPodium(podium.GetFacing(), {0, 1, 0}, "the desk faces the view");
    // The desk's lower half of the picture changed where it stands.
    int changed = 0;
    // Picture rows are padded to a multiple of four bytes. Here 64 pixels of three bytes make 192,
    // which needs no padding, but a different width could.
    const size_t row = (static_cast<size_t>(64) * 3 + 3) / 4 * 4;
    for (int y = 0; y < 24; ++y)
        for (int x = 8; x < 56; ++x) {
            const uint8_t* a = before.GetData() + static_cast<size_t>(y) * row + static_cast<size_t>(x) * 3;
            const uint8_t* b = after.GetData() + static_cast<size_t>(y) * row + static_cast<size_t>(x) * 3;
            // Adds the differences of the three colour channels, so a pixel counts once the sum
            // passes 30. Smaller changes of shade are ignored.
            changed += std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 30 ? 1 : 0;
        }
    // The area compared has 24 times 48, or 1152 pixels, so about one in thirty must have changed.
    EXPECT_GT(changed, 40) << "the desk in front, below the view's centre";
    TheCore().SetUseVirtualDisplay(false);
}

} // namespace PodiumTests
