// The decorator tool's logic: its state machine as a table of (state,
// event) -> state and effects, and the user's paths with the scripted
// controller: two clicks make a shape, a long second click drops it, the
// shape and eraser switches of the menu and the radial menu, erasing, and a
// closed project.
#include "DecoratorToolTestSupport.h"

#include <gtest/gtest.h>

namespace LumivoxTest {
namespace {

using Mode = DecoratorToolLogic::Mode;

// Compares within a tolerance because the points have been converted between world and project
// coordinates, where rounding rules out an exact match.
void ExpectNearDecoration(const glm::vec3& actual, const glm::vec3& expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-4f);
    EXPECT_NEAR(actual.y, expected.y, 1e-4f);
    EXPECT_NEAR(actual.z, expected.z, 1e-4f);
}

// The same wish can arrive by different routes, and the logic answers them differently: a shape
// switch from the menu keeps a started arrow going as a box, while one from the radial menu ends
// it.
enum class Event { kClick, kHeldClick, kMenuShape, kRadialShape, kRadialErase, kMenuEraser, kReset };
enum class Preview { kNone, kArrow, kBox };

// One transition: the mode to start from, the event, and everything that must hold after it.
struct StateRow {
    const char* name;
    int from;
    Event event;
    int to;
    // Totals after the event. They equal what the event stored because Reach empties both lists
    // beforehand.
    int arrows, boxes; // stored by the event
    Preview preview;
    // Only a second click that is held too long gives this pulse; other pulses are not counted
    // here.
    int dropPulses;
};

// The rows are not symmetric, so a new one should not be derived from its neighbour. By the radial
// menu a started box goes on as an arrow, but a started arrow becomes an idle box. While erasing,
// the menu's shape choice changes what is erased, whereas the radial one is ignored.
constexpr StateRow kStateRows[] = {
    {"first click starts an arrow", Mode::kArrowIdle, Event::kClick, Mode::kArrowStarted, 0, 0, Preview::kArrow, 0},
    {"first click starts a box", Mode::kBoxIdle, Event::kClick, Mode::kBoxStarted, 0, 0, Preview::kBox, 0},
    {"second click stores the arrow", Mode::kArrowStarted, Event::kClick, Mode::kArrowIdle, 1, 0, Preview::kNone, 0},
    {"second click stores the box", Mode::kBoxStarted, Event::kClick, Mode::kBoxIdle, 0, 1, Preview::kNone, 0},
    {"held second click drops the arrow", Mode::kArrowStarted, Event::kHeldClick, Mode::kArrowIdle, 0, 0,
     Preview::kNone, 1},
    {"held second click drops the box", Mode::kBoxStarted, Event::kHeldClick, Mode::kBoxIdle, 0, 0, Preview::kNone, 1},
    {"erase click stores nothing", Mode::kEraseArrow, Event::kClick, Mode::kEraseArrow, 0, 0, Preview::kNone, 0},
    {"menu shape: idle arrow", Mode::kArrowIdle, Event::kMenuShape, Mode::kBoxIdle, 0, 0, Preview::kNone, 0},
    {"menu shape: started arrow", Mode::kArrowStarted, Event::kMenuShape, Mode::kBoxStarted, 0, 0, Preview::kBox, 0},
    {"menu shape: idle box", Mode::kBoxIdle, Event::kMenuShape, Mode::kArrowIdle, 0, 0, Preview::kNone, 0},
    {"menu shape: started box", Mode::kBoxStarted, Event::kMenuShape, Mode::kArrowStarted, 0, 0, Preview::kArrow, 0},
    {"menu shape: erasing arrows", Mode::kEraseArrow, Event::kMenuShape, Mode::kEraseBox, 0, 0, Preview::kNone, 0},
    {"menu shape: erasing boxes", Mode::kEraseBox, Event::kMenuShape, Mode::kEraseArrow, 0, 0, Preview::kNone, 0},
    {"radial shape: idle arrow", Mode::kArrowIdle, Event::kRadialShape, Mode::kBoxIdle, 0, 0, Preview::kNone, 0},
    {"radial shape: started arrow gives an idle box", Mode::kArrowStarted, Event::kRadialShape, Mode::kBoxIdle, 0, 0,
     Preview::kNone, 0},
    {"radial shape: idle box", Mode::kBoxIdle, Event::kRadialShape, Mode::kArrowIdle, 0, 0, Preview::kNone, 0},
    {"radial shape: started box gives a started arrow", Mode::kBoxStarted, Event::kRadialShape, Mode::kArrowStarted,
     0, 0, Preview::kArrow, 0},
    {"radial shape: erasing stays", Mode::kEraseBox, Event::kRadialShape, Mode::kEraseBox, 0, 0, Preview::kNone, 0},
    {"radial erase from an idle arrow", Mode::kArrowIdle, Event::kRadialErase, Mode::kEraseArrow, 0, 0,
     Preview::kNone, 0},
    {"radial erase from a started arrow", Mode::kArrowStarted, Event::kRadialErase, Mode::kEraseArrow, 0, 0,
     Preview::kNone, 0},
    {"radial erase from a started box", Mode::kBoxStarted, Event::kRadialErase, Mode::kEraseBox, 0, 0,
     Preview::kNone, 0},
    {"radial draw back to arrows", Mode::kEraseArrow, Event::kRadialErase, Mode::kArrowIdle, 0, 0, Preview::kNone, 0},
    {"radial draw back to boxes", Mode::kEraseBox, Event::kRadialErase, Mode::kBoxIdle, 0, 0, Preview::kNone, 0},
    {"menu eraser from an idle box", Mode::kBoxIdle, Event::kMenuEraser, Mode::kEraseBox, 0, 0, Preview::kNone, 0},
    {"menu eraser from a started arrow", Mode::kArrowStarted, Event::kMenuEraser, Mode::kEraseArrow, 0, 0,
     Preview::kNone, 0},
    {"menu eraser back to arrows", Mode::kEraseArrow, Event::kMenuEraser, Mode::kArrowIdle, 0, 0, Preview::kNone, 0},
    {"menu eraser back to boxes", Mode::kEraseBox, Event::kMenuEraser, Mode::kBoxIdle, 0, 0, Preview::kNone, 0},
    {"reset drops a started box", Mode::kBoxStarted, Event::kReset, Mode::kArrowIdle, 0, 0, Preview::kBox, 0},
    {"reset keeps erasing", Mode::kEraseBox, Event::kReset, Mode::kEraseBox, 0, 0, Preview::kNone, 0},
};

// Calls the logic's handlers directly instead of queueing input and running frames, so each table
// row sees one event and a known number of updates. Reach brings the tool to a starting mode,
// Apply sends the event, and the test compares the result. All rows share one tool, which is why
// Reach has to undo whatever the row before left behind.
class DecoratorLogicTest : public DecoratorToolTest {
protected:
    // The logic's own events, call by call, on the right controller.
    void PressTrigger() { EXPECT_TRUE(Logic()->OnButtonPress(m_vr->Right(), nullptr, kTrigger)); }
    // The press is taken by the logic, but the release is reported as not taken.
    void ReleaseTrigger() { EXPECT_FALSE(Logic()->OnButtonRelease(m_vr->Right(), nullptr, kTrigger)); }
    void ClickTrigger()
    {
        PressTrigger();
        // A single update between press and release keeps the click far below the time at which a
        // held second click drops its shape.
        Logic()->Update(kFrame);
        ReleaseTrigger();
    }
    // From a fresh tool to `mode`.
    void Reach(int mode)
    {
        DecoratorToolLogic& logic = *Logic();
        // Erasing has to be left first, because Reset keeps an erase mode as it is.
        if (logic.IsErasing())
            logic.ToggleEraseMode();
        logic.Reset();
        // Cleared separately: the table's reset row still expects the box preview after Reset
        // alone.
        Scene()->ClearPreview();
        // The shape is switched before the click, since switching a started arrow this way would
        // lose its start. For kBoxStarted the path is idle arrow, idle box, started box.
        if (mode == Mode::kBoxIdle || mode == Mode::kBoxStarted || mode == Mode::kEraseBox)
            logic.ToggleShape();
        if (mode == Mode::kArrowStarted || mode == Mode::kBoxStarted)
            ClickTrigger();
        // Erasing comes last: the shape chosen above decides between kEraseArrow and kEraseBox,
        // and the radial shape switch has no effect once erasing is on.
        if (mode == Mode::kEraseArrow || mode == Mode::kEraseBox)
            logic.ToggleEraseMode();
        // The lists and the pulses are emptied after the steps above, so that the checks count
        // only what the tested event does.
        Decorations().ClearArrows();
        Decorations().ClearBoxes();
        m_vr->Right()->pulses.clear();
    }
    void Apply(Event event)
    {
        DecoratorToolLogic& logic = *Logic();
        switch (event) {
        case Event::kClick: ClickTrigger(); break;
        case Event::kHeldClick:
            PressTrigger();
            // 40 updates of 0.02 s make 0.8 s, past the limit of three quarters of a second, so
            // the shape is dropped before the trigger is released.
            for (int i = 0; i < 40; ++i)
                logic.Update(kFrame);
            ReleaseTrigger();
            break;
        // Chooses the shape that is not in force: "0" is the arrow, "1" the box. Choosing the
        // current one would change nothing.
        case Event::kMenuShape: MenuAction("select_decorator_mode", logic.m_boxSelected ? "0" : "1"); break;
        case Event::kRadialShape: logic.ToggleShape(); break;
        case Event::kRadialErase: logic.ToggleEraseMode(); break;
        case Event::kMenuEraser: logic.SwitchEraser(); break;
        case Event::kReset: logic.Reset(); break;
        }
        // A menu choice is only a request until the logic updates, so one update runs before the
        // results are checked.
        logic.Update(kFrame);
    }
};

TEST_F(DecoratorLogicTest, StateMachine)
{
    for (const StateRow& row : kStateRows) {
        SCOPED_TRACE(row.name);
        Reach(row.from);
        // Stops the test if the starting mode was not reached, since the expectations that follow
        // would then judge a different transition.
        ASSERT_EQ(Logic()->GetMode(), row.from);
        Apply(row.event);
        EXPECT_EQ(Logic()->GetMode(), row.to);
        EXPECT_EQ(Decorations().GetArrowContainer().size(), static_cast<size_t>(row.arrows));
        EXPECT_EQ(Decorations().GetBoxContainer().size(), static_cast<size_t>(row.boxes));
        EXPECT_EQ(Scene()->IsArrowPreview(), row.preview == Preview::kArrow);
        EXPECT_EQ(Scene()->IsBoxPreview(), row.preview == Preview::kBox);
        EXPECT_EQ(Pulses(DecoratorToolLogic::kDropPulse), row.dropPulses);
        const bool erasing = row.to == Mode::kEraseArrow || row.to == Mode::kEraseBox;
        EXPECT_EQ(Scene()->IsEraseCursor(), erasing);
        EXPECT_EQ(RightTool()->m_labelVariant, erasing ? 1 : 0) << "the trigger's label says what it does";
        // A started shape shows neither the idle nor the erase cursor.
        EXPECT_EQ(Scene()->IsIdleCursor(), row.to == Mode::kArrowIdle || row.to == Mode::kBoxIdle);
        // The label names the mode that the button leads to, not the one in force.
        EXPECT_EQ(Radial()->GetLabel(RadialMenuComponent::kDown), erasing ? "Draw Mode" : "Erase Mode");
    }
}

TEST_F(DecoratorLogicTest, ClickMoveClickStoresOneArrowAndRecordsTheKeyFrameAfterEachClick)
{
    StandOnKeyFrame();
    Click();
    EXPECT_EQ(Logic()->GetMode(), Mode::kArrowStarted);
    EXPECT_TRUE(KeyFrameRecorded());
    // Set up again, so that the second check cannot pass on what the first click recorded.
    StandOnKeyFrame();
    const glm::vec3 end = kTip + glm::vec3(0.1f, 0.0f, 0.05f);
    MoveTipTo(end);
    // The preview's end follows the tip during the frames, before any second click.
    Frames(3);
    ExpectNearDecoration(glm::vec3(Scene()->GetEndPoint()), ToProject(end));
    Click();
    EXPECT_EQ(Logic()->GetMode(), Mode::kArrowIdle);
    EXPECT_TRUE(KeyFrameRecorded()) << "the second press and the stored arrow";
    // The track still holds a single key frame after both clicks.
    EXPECT_EQ(KeyFrames().GetWorldStateTrack()->GetKeyFrameTimes(), (std::map<int, int>{{100, 50}}));

    const DecoratorToolManager::ArrowList arrows = Decorations().GetArrowContainer();
    ASSERT_EQ(arrows.size(), 1u);
    // The first click gives the arrow's point a, the second its point b.
    ExpectNearDecoration(glm::vec3(arrows[0].a), ToProject(kTip));
    ExpectNearDecoration(glm::vec3(arrows[0].b), ToProject(end));
    EXPECT_EQ(arrows[0].color, glm::ivec4(240, 0, 15, 255)) << "red, the fresh tool's colour";
    const float scale = m_project->GetTransformation()->GetScale();
    // Thickness items count from 0, so item 25 is 26 steps of 0.0004, or 0.0104 in the world;
    // dividing by the scale turns that into a project length.
    EXPECT_NEAR(arrows[0].bRadius, 26 * 0.0004f / scale, 1e-6f) << "thickness item 25, in project lengths";
    EXPECT_FALSE(Scene()->IsArrowPreview());
    EXPECT_TRUE(Decorations().GetBoxContainer().empty());
}

TEST_F(DecoratorLogicTest, SecondClickHeldTooLongDropsTheShapeAtThreeQuartersOfASecond)
{
    Click();
    // The second press, which is not released until the shape has been dropped.
    Press();
    // The press is taken at the end of its frame; the hold counts from the
    // next one.
    Frames(37);
    EXPECT_EQ(Logic()->GetMode(), Mode::kArrowStarted) << "0.74 s held";
    EXPECT_EQ(Pulses(DecoratorToolLogic::kDropPulse), 0);
    // Frame 38 brings the hold to 0.76 s, the first value beyond 0.75 s.
    Frames(1);
    EXPECT_EQ(Logic()->GetMode(), Mode::kArrowIdle) << "0.76 s held";
    EXPECT_EQ(Pulses(DecoratorToolLogic::kDropPulse), 1);
    EXPECT_FALSE(Scene()->IsArrowPreview());
    Frames(2);
    Release();
    EXPECT_TRUE(Decorations().GetArrowContainer().empty()) << "the release stores nothing";
    // Still one pulse, although the trigger stayed down for two more frames after the drop.
    EXPECT_EQ(Pulses(DecoratorToolLogic::kDropPulse), 1);
}

TEST_F(DecoratorLogicTest, MenuShapeSwitchKeepsTheStartedArrowsStartAsABox)
{
    // Held in a local so that the panel lives as long as the menu actions of this test.
    const std::unique_ptr<GUIElement> menu = Menu()->CreateMenu();
    Click();
    const glm::vec4 start = Logic()->GetStartPoint();
    ExpectNearDecoration(glm::vec3(start), ToProject(kTip));
    MenuAction("select_decorator_mode", "1");
    Frames(1);
    EXPECT_EQ(Logic()->GetMode(), Mode::kBoxStarted);
    EXPECT_TRUE(Scene()->IsBoxPreview());
    EXPECT_FALSE(Scene()->IsArrowPreview());
    // Compared exactly: the switch must hand over the same start point, not take a new one from
    // the tip.
    EXPECT_EQ(Scene()->GetStartPoint(), start);
    EXPECT_EQ(Pulses(DecoratorToolLogic::kSwitchPulse), 1);
    // The same choice again asks for nothing.
    MenuAction("select_decorator_mode", "1");
    Frames(1);
    EXPECT_EQ(Logic()->GetMode(), Mode::kBoxStarted);

    const glm::vec3 corner = kTip + glm::vec3(0.05f);
    MoveTipTo(corner);
    Click();
    const DecoratorToolManager::BoxList boxes = Decorations().GetBoxContainer();
    ASSERT_EQ(boxes.size(), 1u);
    // The corners are sorted on both sides, so the test does not depend on which click ends up as
    // the stored min.
    ExpectNearDecoration(glm::min(glm::vec3(boxes[0].min), glm::vec3(boxes[0].max)), glm::min(ToProject(kTip), ToProject(corner)));
    ExpectNearDecoration(glm::max(glm::vec3(boxes[0].min), glm::vec3(boxes[0].max)), glm::max(ToProject(kTip), ToProject(corner)));
}

TEST_F(DecoratorLogicTest, RadialShapeButtonOnStartedShapes)
{
    // The shipped tool list queues the radial menu below the logic.
    EXPECT_EQ(Radial()->m_inputMode, ToolComponent::kQueue);
    EXPECT_EQ(Radial()->m_priority, 3);
    EXPECT_EQ(Radial()->GetLabel(RadialMenuComponent::kCenter), "Cancel");
    // The left button names the shape it switches to, so it reads "Box Mode" while arrows are
    // drawn.
    ASSERT_EQ(Radial()->GetLabel(RadialMenuComponent::kLeft), "Box Mode");
    RadialLeft();
    ASSERT_EQ(Logic()->GetMode(), Mode::kBoxIdle);
    EXPECT_EQ(Radial()->GetLabel(RadialMenuComponent::kLeft), "Arrow Mode");
    Click();
    ASSERT_EQ(Logic()->GetMode(), Mode::kBoxStarted);
    RadialLeft();
    EXPECT_EQ(Logic()->GetMode(), Mode::kArrowStarted) << "a started box goes on as an arrow";
    EXPECT_EQ(Radial()->GetLabel(RadialMenuComponent::kLeft), "Box Mode");
    RadialLeft();
    EXPECT_EQ(Logic()->GetMode(), Mode::kBoxIdle) << "a started arrow gives an idle box";

    // The menu's next shape choice is compared with the shape in force:
    // choosing BOX now keeps the box.
    const std::unique_ptr<GUIElement> menu = Menu()->CreateMenu();
    MenuAction("select_decorator_mode", "1");
    Frames(1);
    EXPECT_EQ(Logic()->GetMode(), Mode::kBoxIdle);
}

TEST_F(DecoratorLogicTest, EraseModeDeletesWhatIsUnderTheTipAndLeavingUnselects)
{
    const glm::vec3 p = ToProject(kTip);
    // The offset has w = 0, so adding it leaves the end points at w = 1. The arrow is 0.04 long
    // with the tip at its middle.
    const glm::vec4 along(0.02f, 0.0f, 0.0f, 0.0f);
    const glm::ivec4 green(0, 240, 15, 255);
    Decorations().PushArrow(glm::vec4(p, 1.0f) - along, glm::vec4(p, 1.0f) + along, 0.01f, green);
    Decorations().PushBox(glm::vec4(p - 0.02f, 1.0f), glm::vec4(p + 0.02f, 1.0f), 0.001f, green);
    // Half a unit along y, far outside the reach of the tip, for the arrow that has to survive.
    const glm::vec4 away(0.0f, 0.5f, 0.0f, 0.0f);
    Decorations().PushArrow(glm::vec4(p, 1.0f) - along + away, glm::vec4(p, 1.0f) + along + away, 0.01f, green);

    RadialDown();
    ASSERT_EQ(Logic()->GetMode(), Mode::kEraseArrow);
    EXPECT_TRUE(Scene()->IsEraseCursor());
    // One click removes both the arrow and the box under the tip, although the mode is
    // kEraseArrow.
    Click();
    ASSERT_EQ(Decorations().GetArrowContainer().size(), 1u) << "the arrow far from the tip stays";
    // Identifies the survivor by its place; the count alone would also fit if the wrong arrow had
    // gone.
    EXPECT_NEAR(Decorations().GetArrowContainer()[0].a.y, p.y + away.y, 1e-5f);
    EXPECT_TRUE(Decorations().GetBoxContainer().empty());

    // Marked by the logic's frame, unmarked by leaving erase mode.
    Decorations().PushBox(glm::vec4(p - 0.02f, 1.0f), glm::vec4(p + 0.02f, 1.0f), 0.001f, green);
    // Updates the logic directly: the mark is set by hovering alone, without a click.
    Logic()->Update(kFrame);
    ASSERT_TRUE(Decorations().GetBoxContainer()[0].isSelected);
    // Leaving erase mode has to take the mark off, as no later hover would do it while drawing.
    Logic()->ToggleEraseMode();
    EXPECT_EQ(Logic()->GetMode(), Mode::kArrowIdle);
    EXPECT_FALSE(Decorations().GetBoxContainer()[0].isSelected);
    EXPECT_FALSE(Scene()->IsEraseCursor());
}

TEST_F(DecoratorLogicTest, ClosingTheProjectResetsAStartedShapeButNotErasing)
{
    Click();
    ASSERT_EQ(Logic()->GetMode(), Mode::kArrowStarted);
    m_app.GetCore()->CloseProjects();
    // The logic notices the closed project in its next frame.
    Frames(1);
    EXPECT_EQ(Logic()->GetMode(), Mode::kArrowIdle);
    EXPECT_FALSE(Scene()->IsArrowPreview());
    EXPECT_FALSE(Logic()->IsHoldActive());

    OpenProject();
    // Box first, then erase: in erase mode the left button would no longer change the shape.
    RadialLeft();
    RadialDown();
    ASSERT_EQ(Logic()->GetMode(), Mode::kEraseBox);
    m_app.GetCore()->CloseProjects();
    Frames(1);
    EXPECT_EQ(Logic()->GetMode(), Mode::kEraseBox);
    // Without a project the trigger is not taken and the radial buttons do
    // nothing.
    EXPECT_FALSE(Logic()->OnButtonPress(m_vr->Right(), nullptr, kTrigger));
    // Erase mode cannot even be left without a project, so the mode stays until one is open.
    Logic()->ToggleEraseMode();
    EXPECT_EQ(Logic()->GetMode(), Mode::kEraseBox);
}

TEST_F(DecoratorLogicTest, RadialUpShowsOrHidesTheDecorationsAsTheyWereAtThePress)
{
    ASSERT_TRUE(Decorations().GetIsShowingDecorations());
    // A click near the top edge of the touchpad is the radial menu's up button.
    RadialClick(0.0f, 0.9f);
    EXPECT_FALSE(Decorations().GetIsShowingDecorations());
    RadialClick(0.0f, 0.9f);
    EXPECT_TRUE(Decorations().GetIsShowingDecorations());
    // The label is written at the press, from the state before the switch. At the second press the
    // decorations were hidden, so it reads "Show Decorations" although they are visible again now.
    EXPECT_EQ(Radial()->GetLabel(RadialMenuComponent::kUp), "Show Decorations") << "as set up at that press";
}

} // namespace
} // namespace LumivoxTest
