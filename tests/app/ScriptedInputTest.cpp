// Scripted desktop input: the script's lines read into steps (and the lines
// that are not steps refused with their number), and the steps played into
// an application over the test's off-screen context.
#include "AvatarModels.h"
#include "MenuTestSupport.h"

#include "support/TestMultiplayerClient.h"
#include "support/TempDir.h"

#include "app/core/Core.h"
#include "app/desktop/ScriptedInput.h"
#include "app/vrscene/AvatarManager.h"
#include "app/vrscene/DrawingManager.h"
#include "projects/BaseProject.h"
#include "volumerender/UserCoordinateFrameTransformation.h"
#include "statesync/DynamicState.h"
#include "statesync/GlobalBlock.h"
#include "foundation/FileSystem.h"

#include "projects/VoxelProject.h"
#include "foundation/BasicEvents.h"
#include "foundation/EventManager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// The text is read under the name steps.txt, and a refusal starts with that name, so the messages
// expected below depend on this string.
SB::Status ParseText(ScriptedInput& script, const std::string& text)
{
    std::istringstream stream(text);
    return script.Parse(stream, "steps.txt");
}

TEST(ScriptedInputParseTest, EveryKindOfStepIsReadWithItsArguments)
{
    // A written line with the step it has to become. The kind check further down compares these
    // rows with the parser's own list, so a kind added to the parser fails the test until it has a
    // row here.
    struct Case {
        const char* line;
        ScriptedInput::Step step;
    };
    // Step's fields run frame, kind, argument, x, y, key, text, and the fields a kind does not use
    // stay zero or empty. Some kinds reuse them: "44 wait-strokes 1 20" puts the 1 in key and the
    // 20 in x, and "3 slide 2" puts its number in key. A key may be given as a number or as a name
    // in either case, so 36, control and Ctrl all give 36. An element's name may hold blanks, and
    // trailing blanks and a carriage return are cut off.
    const Case cases[] = {
        {"3 key-press 36", {3, "key-press", "", 0.0f, 0.0f, 36}},
        {"4 key-release 27 trailing words are ignored", {4, "key-release", "", 0.0f, 0.0f, 27}},
        {"5 key-press N", {5, "key-press", "", 0.0f, 0.0f, 27}},
        {"5 key-release control", {5, "key-release", "", 0.0f, 0.0f, 36}},
        {"5 key-press Ctrl", {5, "key-press", "", 0.0f, 0.0f, 36}},
        {"5 key-press W", {5, "key-press", "", 0.0f, 0.0f, 3}},
        {"5 key-press Space", {5, "key-press", "", 0.0f, 0.0f, 31}},
        {"5 key-press ESCAPE", {5, "key-press", "", 0.0f, 0.0f, 38}},
        {"5 key-press F1", {5, "key-press", "", 0.0f, 0.0f, 44}},
        {"5 key-press F12", {5, "key-press", "", 0.0f, 0.0f, 55}},
        {"5 key-press Keypad9", {5, "key-press", "", 0.0f, 0.0f, 64}},
        {"5 key-press RightControl", {5, "key-press", "", 0.0f, 0.0f, 37}},
        {"0 click 10.5 20", {0, "click", "", 10.5f, 20.0f, 0}},
        {"1 press 1 2", {1, "press", "", 1.0f, 2.0f, 0}},
        {"1 move 3 4", {1, "move", "", 3.0f, 4.0f, 0}},
        {"1 release 5 6", {1, "release", "", 5.0f, 6.0f, 0}},
        {"8 click-element cell", {8, "click-element", "cell", 0.0f, 0.0f, 0}},
        {"8 click-element Transformation Tool \r", {8, "click-element", "Transformation Tool", 0.0f, 0.0f, 0}},
        {"9 print-label label_skybox_name", {9, "print-label", "label_skybox_name", 0.0f, 0.0f, 0}},
        {"5 click-selector vr_enable", {5, "click-selector", "vr_enable", 0.0f, 0.0f, 0}},
        {"6 window-shot /tmp/a.png", {6, "window-shot", "/tmp/a.png", 0.0f, 0.0f, 0}},
        {"7 shot b.png", {7, "shot", "b.png", 0.0f, 0.0f, 0}},
        {"20 press-element Density 0.5 0.25", {20, "press-element", "Density", 0.5f, 0.25f, 0}},
        {"22 move-element Density 0.3 0.5", {22, "move-element", "Density", 0.3f, 0.5f, 0}},
        {"24 release-element Density 0.3 0.5", {24, "release-element", "Density", 0.3f, 0.5f, 0}},
        {"19 print-menus", {19, "print-menus", "", 0.0f, 0.0f, 0}},
        {"34 print-opacity-anchors", {34, "print-opacity-anchors", "", 0.0f, 0.0f, 0}},
        {"40 print-avatars", {40, "print-avatars", "", 0.0f, 0.0f, 0}},
        {"41 wait-avatars", {41, "wait-avatars", "", 0.0f, 0.0f, 0}},
        {"42 drone on", {42, "drone", "on", 0.0f, 0.0f, 0}},
        {"43 drone off", {43, "drone", "off", 0.0f, 0.0f, 0}},
        {"42 print-strokes", {42, "print-strokes", "", 0.0f, 0.0f, 0}},
        {"43 wait-strokes 2", {43, "wait-strokes", "", 0.0f, 0.0f, 2}},
        {"44 wait-strokes 1 20", {44, "wait-strokes", "", 20.0f, 0.0f, 1}},
        {"2 right-press 1 2", {2, "right-press", "", 1.0f, 2.0f, 0}},
        {"2 right-release 3 4", {2, "right-release", "", 3.0f, 4.0f, 0}},
        {"3 print-placement", {3, "print-placement", "", 0.0f, 0.0f, 0}},
        {"3 slide 2", {3, "slide", "", 0.0f, 0.0f, 2}},
        {"3 print-screen", {3, "print-screen", "", 0.0f, 0.0f, 0}},
        {"3 tap-panel 1", {3, "tap-panel", "", 0.0f, 0.0f, 1}},
        {"3 print-panels", {3, "print-panels", "", 0.0f, 0.0f, 0}},
        {"3 print-teleprompter", {3, "print-teleprompter", "", 0.0f, 0.0f, 0}},
        {"3 capture-key-frames tour", {3, "capture-key-frames", "tour", 0.0f, 0.0f, 0}},
        {"3 auto-count", {3, "auto-count", "", 0.0f, 0.0f, 0}},
        {"3 teleprompter intro Hello there", {3, "teleprompter", "intro", 0.0f, 0.0f, 0, "Hello there"}},
    };
    // The table holds every kind the scripts may use.
    std::set<std::string> kinds;
    for (const Case& c : cases)
        kinds.insert(c.step.kind);
    const std::vector<std::string> known = ScriptedInput::StepKinds();
    // Comparing sets drops order and repeats, so several rows may share a kind, while a kind
    // missing on either side still fails.
    EXPECT_EQ(kinds, std::set<std::string>(known.begin(), known.end()));
    for (const Case& c : cases) {
        // A fresh script for each row, so the single step counted below can come from nowhere but
        // this row's line.
        ScriptedInput script;
        const SB::Status read = ParseText(script, c.line);
        ASSERT_TRUE(read) << c.line << ": " << read.GetMessage();
        // This has to stop the test rather than just record a failure, because the next line reads
        // element 0.
        ASSERT_EQ(script.GetSteps().size(), 1u) << c.line;
        const ScriptedInput::Step& step = script.GetSteps()[0];
        EXPECT_EQ(step.frame, c.step.frame) << c.line;
        EXPECT_EQ(step.kind, c.step.kind) << c.line;
        EXPECT_EQ(step.argument, c.step.argument) << c.line;
        EXPECT_FLOAT_EQ(step.x, c.step.x) << c.line;
        EXPECT_FLOAT_EQ(step.y, c.step.y) << c.line;
        EXPECT_EQ(step.key, c.step.key) << c.line;
        EXPECT_EQ(step.text, c.step.text) << c.line;
    }
}

TEST(ScriptedInputParseTest, ALineThatIsNotAStepIsRefusedByItsNumber)
{
    // Comments and empty lines count as lines.
    const std::string before = "# a comment\n\n0 print-menus\n";
    const char* bad[] = {
        "-1 print-menus",              // a frame before the first
        "x click 1 2",                 // no frame
        "3",                           // no kind
        "3 jump 1 2",                  // an unknown kind
        "3 key-press",                 // a key without its code
        "3 click 10",                  // a point without its y
        "3 click-element",             // an element without its name
        "3 press-element Density 0.5", // a fraction missing
        "3 window-shot",               // a picture without its file
        "3 drone",                     // the switch without its word
        "3 drone maybe",               // a word other than on and off
        "3 wait-strokes",              // a stroke wait without its count
    };
    for (const char* line : bad) {
        ScriptedInput script;
        // The text before holds three lines (a comment, an empty line and a valid step), which
        // makes the bad line number 4. Valid steps stand on both sides of it, so the empty step
        // list below shows that one bad line refuses the whole script and does not leave the steps
        // read before it.
        const SB::Status read = ParseText(script, before + line + "\n5 print-menus\n");
        EXPECT_EQ(read.GetCode(), SB::Status::Code::Invalid) << line;
        // The message ends with the refused line exactly as written, so a writer can find it by
        // number or by text.
        EXPECT_EQ(read.GetMessage(), std::string("steps.txt line 4 is not an input step: ") + line);
        EXPECT_TRUE(script.GetSteps().empty()) << line;
    }
    // A key no name or code stands for is named, with where the names are.
    for (const std::string key : {"Enter", "Control2", "-1", "99999999999", "F13", "Keypad0"}) {
        ScriptedInput script;
        // The numeric keys are refused like unknown names: -1 is negative and 99999999999 does not
        // fit a 32-bit int, so it must not wrap round to some valid code. F13 and Keypad0 lie just
        // outside the named runs, F1 to F12 (44 to 55) and Keypad1 to Keypad9 (56 to 64).
        const SB::Status read = ParseText(script, before + "3 key-press " + key + "\n");
        EXPECT_EQ(read.GetMessage(), "steps.txt line 4 is not an input step: 3 key-press " + key + " (no key is named " +
                                         key + "; lumivox view --help lists the names)");
        EXPECT_TRUE(script.GetSteps().empty()) << key;
    }
}

// Every name stands for its own key: the names run through the codes 3 to
// 64 in order, the window's key table's order.
TEST(ScriptedInputParseTest, KeyNamesStandForTheApplicationsCodesInOrder)
{
    const std::vector<std::string> names = ScriptedInput::KeyNames();
    // Codes 3 to 64 inclusive make 64 - 3 + 1 = 62 names.
    ASSERT_EQ(names.size(), 62u);
    // The name at index i must give code i + 3, so index 0 gives 3 and index 61 gives 64. As no
    // two listed names can then share a code, a second spelling such as Esc beside Escape is
    // understood by KeyCode without both being in the list.
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(ScriptedInput::KeyCode(names[i]), static_cast<int>(i) + 3) << names[i];
    // The loop shows that the list and KeyCode agree with each other, but both could be shifted
    // together. These fixed pairs tie single names to their codes, and shift and LeftShift to the
    // same one.
    EXPECT_EQ(ScriptedInput::KeyCode("M"), 28);
    EXPECT_EQ(ScriptedInput::KeyCode("Backspace"), 29);
    EXPECT_EQ(ScriptedInput::KeyCode("shift"), 30);
    EXPECT_EQ(ScriptedInput::KeyCode("LeftShift"), 30);
    EXPECT_EQ(ScriptedInput::KeyCode("PageDown"), 43);
    EXPECT_EQ(ScriptedInput::KeyCode("Keypad1"), 56);
    EXPECT_EQ(ScriptedInput::KeyCode("Esc"), 38);
}

TEST(ScriptedInputParseTest, StepsAreOrderedByFrameKeepingTheScriptsOrderWithinOne)
{
    ScriptedInput script;
    // The two steps of frame 5 are written b before a, so a sort that also compared names, or one
    // that did not keep equal frames in place, would swap them.
    ASSERT_TRUE(ParseText(script, "5 click-element b\n2 print-menus\n5 click-element a\n0 key-press 1\n"));
    std::vector<std::string> order;
    // The key code is left out of the text, so the key-press entry ends in a blank after an empty
    // argument.
    for (const ScriptedInput::Step& step : script.GetSteps())
        order.push_back(std::to_string(step.frame) + " " + step.kind + " " + step.argument);
    EXPECT_EQ(order, (std::vector<std::string>{"0 key-press ", "2 print-menus ", "5 click-element b",
                                               "5 click-element a"}));
    // Parsing alone plays nothing, so a script with steps in it is not finished yet.
    EXPECT_FALSE(script.Finished());
}

TEST(ScriptedInputParseTest, AScriptFileIsReadAndAMissingOneNamed)
{
    LumivoxTest::TempDir dir;
    // The directory exists but nothing has been written at this path, so the first Read meets a
    // missing file. That gives Unreadable, where a bad line gives Invalid.
    const std::string path = (dir.Path() / "input").string();
    ScriptedInput script;
    const SB::Status missing = script.Read(path);
    EXPECT_EQ(missing.GetCode(), SB::Status::Code::Unreadable);
    EXPECT_EQ(missing.GetMessage(), "cannot read the input script " + path);

    // The stream is a temporary that closes at the end of the statement, so its text is on disk
    // before Read opens the file. Opening it again further down empties the file first.
    std::ofstream(path) << "1 click 2 3\n0 bad\n";
    EXPECT_EQ(script.Read(path).GetMessage(), path + " line 2 is not an input step: 0 bad");
    std::ofstream(path) << "1 click 2 3\n";
    // The same script object is read again after two failures. The count of one below shows that
    // the valid first line of the refused file was not kept alongside the new step.
    EXPECT_TRUE(script.Read(path));
    EXPECT_EQ(script.GetSteps().size(), 1u);
}

// Records what the steps print and warn of; its pictures succeed or fail as
// set.
class RecordingHost : public ScriptedInput::Host {
public:
    // Printed lines, warnings and pictures all go into one list, so a test can check their order
    // against each other as well as their text.
    void Print(const std::string& line) override { lines.push_back(line); }
    void Warn(int frame, const std::string& message) override
    {
        lines.push_back("warning: frame " + std::to_string(frame) + ": " + message);
    }
    bool WriteWindowShot(const std::string& path) override
    {
        // The entry in brackets is the host's own mark that a picture was asked for. It is added
        // before the callback and before the result is returned, so it is there for a failing
        // picture too.
        lines.push_back("(window picture " + path + ")");
        if (onWindowShot)
            onWindowShot();
        return windowShotWorks;
    }
    // The size turns up in the script's output as "Shot (320x200) to ...", so the expected lines
    // change with it.
    glm::ivec2 ShotSize() const override { return {320, 200}; }
    std::string WriteShot(const std::string& path) override
    {
        lines.push_back("(picture " + path + ")");
        if (onShot)
            onShot();
        // An empty string means the picture was written. Any other text is the reason it was not,
        // which the script passes on as a warning.
        return shotProblem;
    }

    std::vector<std::string> lines;
    // Called as a picture is taken.
    std::function<void()> onShot;
    std::function<void()> onWindowShot;
    bool windowShotWorks = true;
    std::string shotProblem;
};

// Records the keys the application passes on.
class KeyRecorder : public SB::EventReceiver<SB::BasicEvents::OnKeyEvent> {
public:
    void EventReceiver_OnEvent(const SB::BasicEvents::OnKeyEvent& key) override
    {
        // Every action other than KEY_PRESS is written as a release.
        keys.push_back(std::to_string(key.key) + (key.action == SB::BasicEvents::KEY_PRESS ? " press" : " release"));
    }
    std::vector<std::string> keys;
};

// A placed project with nothing to load, so that a shot does not wait.
class ShotStrokeProject : public BaseProject {
public:
    ShotStrokeProject() : BaseProject(nullptr, false)
    {
        SetProjectName("drawn");
        // The project gets its transformation here in the constructor, as the tests hand it to the
        // core without calling Init.
        m_transformation = std::make_unique<UserCoordinateFrameTransformation>();
    }
    Type GetType() override { return Type::Base; }
    void OnNonUIRender(int, bool, SB::Camera*) override {}
    // With this and the render call empty, the project adds nothing to a frame, and the strokes
    // the tests count come from the drawing manager alone.
    void Update(float) override {}
};

class ScriptedInputPlayTest : public LumivoxTest::InitialisedApplicationTest {
protected:
    // Plays the whole script before frame `frame`.
    std::vector<std::string> Play(const std::string& text, int frame = 100)
    {
        // Each call has its own script, so steps still held by a wait are dropped when it returns
        // and cannot run in a later call.
        ScriptedInput script;
        const SB::Status read = ParseText(script, text);
        EXPECT_TRUE(read) << read.GetMessage();
        // PlayBefore plays the steps numbered up to and including the given frame. The default of
        // 100 lies past every frame in the scripts played this way, so one call runs steps of
        // several frames in a row.
        script.PlayBefore(frame, m_app, m_host);
        // The list belongs to the fixture and grows from call to call, so a test that compares the
        // output of a second Play clears it first.
        return m_host.lines;
    }

    RecordingHost m_host;
};

} // namespace

TEST_F(ScriptedInputPlayTest, PointerStepsHitTheOpenMenusElementWhereItIsDrawn)
{
    Core& core = *m_app.GetCore();
    m_app.SetScreenViewportSize({64, 48, 64, 48});
    // The button "ok" covers the middle half of the window.
    LumivoxTest::PushRedButtonMenu(*core.GetMenuStateMachine(), *core.GetEventManager());
    // The element steps aim at the place where the menu is drawn, so it is drawn and updated
    // before the first step is played.
    for (int frame = 0; frame < 2; ++frame) {
        m_app.DrawAll();
        m_app.Update(0.016f);
    }
    LumivoxTest::GUIEventRecorder clicks(*core.GetEventManager(), MenuStateMachine::kMainMenuMask);
    struct Case {
        const char* script;
        size_t clicks;
    };
    // In the 64 by 48 window the button spans x 16 to 48 and y 12 to 36, so 32 24 hits its middle
    // and 4 4 misses. Element points are fractions of the button's size: 0.1 across is 16 + 0.1 *
    // 32 = 19.2, inside, and 1.2 is 16 + 1.2 * 32 = 54.4, past the edge but still in the window. A
    // press and release at different points of the button still make one click.
    const Case cases[] = {
        {"0 click 32 24\n", 1},
        {"0 click 4 4\n", 0},
        {"0 click-element ok\n", 1},
        {"0 press-element ok 0.1 0.9\n0 release-element ok 0.9 0.1\n", 1},
        // Right of the button: a fifth of its width past its right edge.
        {"0 press-element ok 1.2 0.5\n0 release-element ok 1.2 0.5\n", 0},
        {"0 press 32 24\n1 move 33 25\n2 release 33 25\n", 1},
    };
    for (const Case& c : cases) {
        // Cleared for each row, so the count below is this row's clicks and not a running total.
        clicks.actions.clear();
        // Pointer steps that find their target print nothing, and neither does a click that
        // misses. The host's list therefore stays empty over all rows, and the comparison after
        // the loop starts from nothing.
        EXPECT_TRUE(Play(c.script).empty()) << c.script;
        EXPECT_EQ(clicks.actions.size(), c.clicks) << c.script;
        if (!clicks.actions.empty()) {
            EXPECT_EQ(clicks.actions[0].action, "ok");
        }
    }
    // The recorder is a local while the event manager belongs to the application, which outlives
    // the test body. Unregistering keeps the manager from holding a pointer to a dead receiver.
    core.GetEventManager()->UnregisterAll(&clicks);

    // A missing element makes a warning and the steps after it still run. Asking for a label is
    // not an error: "(none)" comes back for the button ok and for a name that is not there.
    EXPECT_EQ(Play("0 print-menus\n0 click-element missing\n0 move-element missing 0 0\n0 print-label ok\n"
                   "0 print-label missing\n"),
              (std::vector<std::string>{"Before frame 0: menus DefaultMenuState other; opened (none)",
                                        "warning: frame 0: no element \"missing\" in the open menu to click",
                                        "warning: frame 0: no element \"missing\" in the open menu to move",
                                        "Label ok: (none)", "Label missing: (none)"}));
}

TEST_F(ScriptedInputPlayTest, KeysReachTheApplicationWithTheirCodeAndAction)
{
    KeyRecorder recorder;
    SB::EventManager& events = *m_app.GetCore()->GetEventManager();
    events.Subscribe<SB::BasicEvents::OnKeyEvent>(&recorder, 255);
    // Keys given by number and by name are mixed on purpose: the receiver gets the code in both
    // cases, 27 for N and 38 for Escape.
    Play("0 key-press 3\n0 key-release 3\n0 key-press N\n0 key-release Escape\n");
    // The recorder goes out of scope with this test while the event manager lives on, so it has to
    // be taken off the list first.
    events.UnregisterAll(&recorder);
    EXPECT_EQ(recorder.keys, (std::vector<std::string>{"3 press", "3 release", "27 press", "38 release"}));
}

TEST_F(ScriptedInputPlayTest, PicturesGoThroughTheHostAndFailuresAreWarnings)
{
    // The Menus and Opened lines belong to the shot step, which prints them before it asks for its
    // picture; the window shot has no such lines. No project is open here, and the shot does not
    // wait for one.
    EXPECT_EQ(Play("2 window-shot w.png\n3 shot s.png\n4 print-opacity-anchors\n"),
              (std::vector<std::string>{"(window picture w.png)", "Window shot to w.png", "Menus: DefaultMenuState",
                                        "Opened: (none)", "(picture s.png)", "Shot (320x200) to s.png",
                                        "Opacity anchors: (no project)"}));
    // Play returns everything recorded so far, so the lines of the successful run have to go
    // before the failing one is compared.
    m_host.lines.clear();
    m_host.windowShotWorks = false;
    m_host.shotProblem = "cannot write s.png: no room";
    // A failed picture gives a warning in place of its "to" line and does not stop the script. The
    // warnings carry the step's own frame, 2 and 3, not the 100 handed to PlayBefore. The shot's
    // warning is the host's text unchanged.
    EXPECT_EQ(Play("2 window-shot w.png\n3 shot s.png\n"),
              (std::vector<std::string>{"(window picture w.png)",
                                        "warning: frame 2: the window could not be read into w.png",
                                        "Menus: DefaultMenuState", "Opened: (none)", "(picture s.png)",
                                        "warning: frame 3: cannot write s.png: no room"}));
}

TEST_F(ScriptedInputPlayTest, StepsRunBeforeTheirFrameAndShotsWaitForTheOpenedView)
{
    ScriptedInput script;
    ASSERT_TRUE(ParseText(script, "0 print-menus\n2 print-menus\n2 shot s.png\n2 print-menus\n"));
    // Frame 1 is past the first step and before the other three, so one line is printed.
    script.PlayBefore(1, m_app, m_host);
    EXPECT_EQ(m_host.lines, (std::vector<std::string>{"Before frame 0: menus DefaultMenuState; opened (none)"}));

    // A project whose view has not loaded holds the shot and what follows.
    Core& core = *m_app.GetCore();
    auto project = std::make_unique<VoxelProject>(&core, false);
    project->Init();
    core.SetProject(std::move(project));
    // The rest of the test rests on this: if the view counted as loaded, the shot would be taken
    // at once.
    ASSERT_FALSE(ScriptedInput::ViewLoaded(m_app));
    // The first step of frame 2 prints the second line. Then the shot is held, and it prints
    // nothing while it waits, not even its menu lines, and the last print-menus stays behind it.
    script.PlayBefore(2, m_app, m_host);
    EXPECT_EQ(m_host.lines.size(), 2u);
    // A later frame number does not end the wait; what counts is whether the view has loaded.
    script.PlayBefore(50, m_app, m_host);
    EXPECT_EQ(m_host.lines.size(), 2u);
    EXPECT_FALSE(script.Finished());
}

// Outside a session there is nobody to show; in one, each other user is
// shown as the figure until the model has loaded, and a wait for the models
// holds the steps after it until then.
TEST_F(ScriptedInputPlayTest, AvatarStepsSayHowTheOtherUsersAreShownAndWaitForTheirModels)
{
    // The missing print-menus line is the point here: an empty set of other users does not count
    // as all their models being loaded.
    EXPECT_EQ(Play("0 print-avatars\n0 wait-avatars\n0 print-menus\n"), std::vector<std::string>{"Avatars: none"})
        << "with nobody else, the wait holds";

    Core& core = *m_app.GetCore();
    LumivoxTest::TestMultiplayerClient& client = LumivoxTest::InstallTestClient(core);
    client.SetState(2);
    client.SetUserId(1);
    // Bits 1 and 2 are set: the user itself, given id 1 above, and one other, 2. The avatar lines
    // name just the 2.
    client.SetClientSlots(0b0110);
    const std::string url = "https://avatars.example/two.glb";
    // The url uses a reserved example host that no server answers for, so the model is written
    // beforehand to the avatars folder under the name the manager's cache gives that url.
    LumivoxTest::WriteText(
        SB::FileSystem::GetAbsolutePath(std::filesystem::path("avatars") / AvatarManager::CacheFileName(url, 0),
                                        SB::Location::LocalAppData),
        LumivoxTest::WriteGlb(LumivoxTest::MakeAvatarModel()));
    StateSync::WorldState& world = core.GetWorldState();
    std::vector<std::string> urls(32);
    // The list is indexed by user id, so entry 2 gives the model to the other user, and the rest
    // stay empty.
    urls[2] = url;
    world.Dynamic().SetSlot(StateSync::DynamicState::UserAvatarURLs, urls);

    m_host.lines.clear();
    ScriptedInput script;
    ASSERT_TRUE(ParseText(script, "0 print-avatars\n0 wait-avatars\n0 print-menus\n"));
    // Nothing has been updated since the url was set, so the user is still a figure, and the wait
    // keeps back the print-menus step.
    script.PlayBefore(0, m_app, m_host);
    EXPECT_EQ(m_host.lines, std::vector<std::string>{"Avatars: 2 figure"});
    AvatarManager& avatars = *core.GetAvatars();
    // The count is a limit, not a duration: the loop ends as soon as the model is there, and a
    // model that never loads fails the comparison below instead of hanging the test.
    for (int frame = 0; frame < 200 && !avatars.HasUserAvatar(2); ++frame) {
        world.SetChanged(true);
        m_app.Update(0.016f);
        avatars.WaitForPool();
    }
    script.PlayBefore(1, m_app, m_host);
    // The "2 model" line is printed by the wait as it lets go. The step after it still reports
    // frame 0, the frame it was written for, although it is played before frame 1.
    EXPECT_EQ(m_host.lines, (std::vector<std::string>{"Avatars: 2 figure", "Avatars: 2 model",
                                                      "Before frame 0: menus DefaultMenuState; opened (none)"}));
    EXPECT_TRUE(script.Finished());
}

// What a frame commits (here the drawing manager's render strokes) is gone
// once its eyes are drawn, so a picture between two frames misses it. With
// shots in the frame PlayBefore holds a shot, the frame's capture pass takes
// it with the frame's strokes there to draw, and the steps after it follow
// before the next frame. A stroke wait holds the steps until the count.
TEST_F(ScriptedInputPlayTest, ShotsInTheFrameAreTakenWithWhatTheFrameDraws)
{
    Core& core = *m_app.GetCore();
    m_app.SetScreenViewportSize({64, 48, 64, 48});
    core.SetProject(std::make_unique<ShotStrokeProject>());
    DrawingManager& drawings = *core.GetDrawingManager();
    std::vector<size_t> drawnStrokes;
    // Counting inside the callback catches the strokes at the very moment of the picture; a count
    // after DrawAll would come too late.
    m_host.onShot = [&drawings, &drawnStrokes] { drawnStrokes.push_back(drawings.GetRenderStrokeCount()); };

    ScriptedInput script;
    // The wait asks for one stroke with two nodes. It prints the strokes itself when it is met,
    // apart from the print-strokes step at the end.
    ASSERT_TRUE(ParseText(script, "0 wait-strokes 1 2\n0 shot s.png\n0 print-strokes\n"));
    script.SetShotsInFrame(true);
    // The shot is taken from inside DrawAll through this hook. The hook refers to the local
    // script, so it must be removed before the test returns.
    m_app.SetCapturePassHook([this, &script] { script.PlayInFrame(m_app, m_host); });
    script.PlayBefore(0, m_app, m_host);
    EXPECT_TRUE(m_host.lines.empty()) << "no stroke yet";

    DrawingManager::DrawingNode node;
    node.command = DrawingManager::DrawingNode::AddPoint;
    node.width = 0.1f;
    drawings.AddStroke({node});
    script.PlayBefore(0, m_app, m_host);
    EXPECT_TRUE(m_host.lines.empty()) << "one node of the two";
    DrawingManager::DrawingNode next = node;
    next.position.x = 1.0f;
    // The one-node stroke is taken back, so the two-node stroke is the single one when the wait
    // looks again.
    drawings.Undo();
    drawings.AddStroke({node, next});
    script.PlayBefore(0, m_app, m_host);
    // This line comes from the wait. The print-strokes step is still behind the held shot, so its
    // line is seen at the end of the test.
    EXPECT_EQ(m_host.lines, std::vector<std::string>{"Strokes: 0:2"}) << "the shot waits for its frame";
    // Update puts the stroke among those to render and DrawAll runs the capture pass, so the order
    // matters: the callback then counts one stroke.
    m_app.Update(0.016f);
    m_app.DrawAll();
    EXPECT_EQ(drawnStrokes, std::vector<size_t>{1});
    EXPECT_EQ(drawings.GetRenderStrokeCount(), 0u) << "between frames there is nothing to draw";
    script.PlayBefore(1, m_app, m_host);
    EXPECT_TRUE(script.Finished());
    // The lines are checked from the end, past the menu lines the shot adds. Without this guard,
    // size() - 2 would wrap round on a shorter list.
    ASSERT_GE(m_host.lines.size(), 3u);
    EXPECT_EQ(m_host.lines[m_host.lines.size() - 2], "Shot (320x200) to s.png");
    EXPECT_EQ(m_host.lines.back(), "Strokes: 0:2");
    m_app.SetCapturePassHook(nullptr);
}

// A window picture between two frames would be drawn by the host from
// renderers that hold nothing of what a frame commits. With shots in the
// frame PlayBefore holds it, and the frame's end (its eyes drawn, the
// strokes it drew already cleared, its buffers not yet swapped) takes it;
// a shot after it waits for the next frame's capture pass, and the steps
// after that for the frame after.
TEST_F(ScriptedInputPlayTest, WindowShotsInTheFrameAreTakenOnceTheFrameIsDrawn)
{
    Core& core = *m_app.GetCore();
    m_app.SetScreenViewportSize({64, 48, 64, 48});
    core.SetProject(std::make_unique<ShotStrokeProject>());
    DrawingManager& drawings = *core.GetDrawingManager();
    // True just while DrawAll runs, which tells a picture taken inside the frame from one taken
    // between frames.
    bool drawing = false;
    // Per picture: taken while the frame was drawn, and the strokes left.
    std::vector<std::pair<bool, size_t>> windowShots, shots;
    m_host.onWindowShot = [&] { windowShots.emplace_back(drawing, drawings.GetRenderStrokeCount()); };
    m_host.onShot = [&] { shots.emplace_back(drawing, drawings.GetRenderStrokeCount()); };

    ScriptedInput script;
    ASSERT_TRUE(ParseText(script, "0 window-shot w.png\n0 window-shot v.png\n0 shot s.png\n0 print-strokes\n"));
    script.SetShotsInFrame(true);
    m_app.SetCapturePassHook([this, &script] { script.PlayInFrame(m_app, m_host); });
    // The three entry points share one list of steps: PlayBefore stops at a picture, PlayInFrame
    // takes shots in the capture pass, and PlayAfterFrame takes window shots once the eyes are
    // drawn.
    m_app.SetFrameDrawnHook([this, &script] { script.PlayAfterFrame(m_app, m_host); });
    DrawingManager::DrawingNode node;
    node.command = DrawingManager::DrawingNode::AddPoint;
    node.width = 0.1f;
    DrawingManager::DrawingNode next = node;
    next.position.x = 1.0f;
    drawings.AddStroke({node, next});
    // One whole frame in the order the hooks rely on: steps first, then the update that commits
    // the strokes, then the drawing that runs both hooks. The first frame is written out below
    // instead, so that it can be checked between these stages.
    const auto frame = [&](int number) {
        script.PlayBefore(number, m_app, m_host);
        m_app.Update(0.016f);
        drawing = true;
        m_app.DrawAll();
        drawing = false;
    };

    script.PlayBefore(0, m_app, m_host);
    EXPECT_TRUE(m_host.lines.empty()) << "the window picture waits for its frame";
    m_app.Update(0.016f);
    EXPECT_EQ(drawings.GetRenderStrokeCount(), 1u) << "what the frame draws";
    drawing = true;
    m_app.DrawAll();
    drawing = false;
    using Taken = std::vector<std::pair<bool, size_t>>;
    // True means inside DrawAll, and 0 means the frame's strokes were already cleared. Window
    // shots that follow each other share one frame instead of taking one each.
    EXPECT_EQ(windowShots, (Taken{{true, 0u}, {true, 0u}})) << "both in the frame, after its eyes";
    // The capture pass of this frame ran while the window shots still stood ahead of the shot, so
    // it could not be taken there.
    EXPECT_TRUE(shots.empty()) << "the shot comes in the next frame's capture pass";
    EXPECT_EQ(m_host.lines, (std::vector<std::string>{"(window picture w.png)", "Window shot to w.png",
                                                      "(window picture v.png)", "Window shot to v.png"}));
    frame(1);
    // The count is 1 again because the update of frame 1 commits the stroke anew, although the end
    // of frame 0 had cleared it.
    EXPECT_EQ(shots, (Taken{{true, 1u}}));
    script.PlayBefore(2, m_app, m_host);
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(m_host.lines.back(), "Strokes: 0:2");
    // Both hooks hold a reference to the local script, and the application outlives it.
    m_app.SetCapturePassHook(nullptr);
    m_app.SetFrameDrawnHook(nullptr);
}
