// The transfer-function editor pushed over a stand-in of the volume menu with
// a project open: the histogram drag, the colour anchors and their thumbs,
// the colour picker, the pages, the uploads, the sharing, the presets and a
// project closed under an open editor.
#include "ApplicationTestSupport.h"
#include "MenuTestSupport.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include "app/core/Core.h"
#include "narration/NarrationPlayer.h"
#include "app/menus/TransferFunctionMenuState.h"

#include "projects/VoxelProject.h"

#include "volumerender/OctreeDriver.h"
#include "volumerender/RenderSchemes.h"

#include "gui/Button.h"
#include "gui/Draggable.h"
#include "gui/Label.h"
#include "gui/MultiSlider.h"
#include "gui/Slider.h"

#include "render/Material.h"
#include "render/ShaderManager.h"
#include "render/TextEngine.h"
#include "render/MaterialDefinition.h"
#include "render/MaterialParameter.h"
#include "narration/KeyFrameManager.h"
#include "support/KeyFrameMarker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <glm/glm.hpp>

using LumivoxTest::LogCapture;
using LumivoxTest::ReadText;
using LumivoxTest::MenuMachineTest;
using LumivoxTest::TestMenuState;
using Opacity = std::vector<TransferFunction::OpacityAnchor>;
using Colors = std::vector<TransferFunction::ColorAnchor>;
using State = TransferFunctionMenuState;

namespace {

// Fixture that puts the editor on the machine's stack over a pushed volume menu and edits the
// transfer function of a real project. Tests steer it with GUI actions sent through the event
// manager, then read the result from the project, from the editor's element tree or from the
// client's recorded calls.
class TransferFunctionMenuTest : public MenuMachineTest {
protected:
    void SetUp() override
    {
        MenuMachineTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so without this
        // check the lines below would go on to use a core or machine that was not set up.
        if (HasFatalFailure())
            return;
        // The volume menu that pushes the editor, and a project.
        Push("volume menu", nullptr, MenuState::kVolumeActions)->menuOpen = true;
        auto project = std::make_unique<VoxelProject>(m_core.get(), false);
        project->Init();
        // The raw pointer is taken before the move, because the unique_ptr is empty once the core
        // has the project.
        m_project = project.get();
        m_core->SetProject(std::move(project));
    }

    // Pushes the editor and returns it, or null if the pushed state is not of this type. The
    // Update matters to callers: DragAt works from the centre and half size that the layout pass
    // gives the histogram.
    State* Open()
    {
        auto* state = dynamic_cast<State*>(m_machine->PushStateById(MenuState::kTransferFunction));
        m_machine->Update(0.0f); // lays the tree out
        return state;
    }
    // Looked up through m_project at each call, so it may be used only while that project is still
    // set in the core. Tests that close the project ask the state or the machine afterwards
    // instead.
    TransferFunction& Function() { return *m_project->GetRenderSchemes()->GetTransferFunction(); }
    // Needs a state with a GUI root; an editor opened without a project has none.
    GUIElement* Find(State& state, const std::string& name) { return state.GetGUIRoot()->FindElement(name); }
    std::filesystem::path UserPresetFile() const
    {
        return SB::FileSystem::GetAbsolutePath(State::kPresetsFile, SB::Location::ProgramData);
    }

    // Builds the action a widget would send. The defaults describe a plain button press; a drag
    // passes its layout position in value and secondValue, and held tells a drag still going on
    // from its release.
    void Send(const std::string& name, const std::string& argument = "", float value = 0.0f, float y = 0.0f,
              bool held = false)
    {
        SB::BasicEvents::GUIAction action;
        action.action = name;
        action.argument = argument;
        action.value = value;
        action.secondValue = y;
        action.inProgress = held;
        // The main menu's mask addresses the machine under test, the same mask the pointer click
        // in the layout test uses.
        m_core->GetEventManager()->Send(action, MenuStateMachine::kMainMenuMask);
    }
    // A histogram drag event at a point of the histogram's 0..1 square.
    void DragAt(State& state, glm::vec2 uv, bool held)
    {
        GUIElement& histogram = *Find(state, "TransferFunctionHistogram");
        // The lower corner is the centre minus the half size, and the full side is twice the half
        // size. For uv (0.75, 0.25) this gives the centre plus half size times (0.5, -0.5).
        const glm::vec2 layout = histogram.GetCentre() - histogram.GetHalfSize() + 2.0f * histogram.GetHalfSize() * uv;
        Send("dragHistogram", "", layout.x, layout.y, held);
    }
    using MenuMachineTest::Click;
    // A press and a release at the same point of the histogram. The using declaration above keeps
    // the base's pointer click callable, since a function of the same name here would otherwise
    // hide it.
    void Click(State& state, glm::vec2 uv)
    {
        DragAt(state, uv, true);
        DragAt(state, uv, false);
    }
    // Reads the argument that a thumb's edit button sends, which is the index of the colour anchor
    // it opens. A child of another type makes the reference cast throw std::bad_cast, which fails
    // the test.
    static const std::string& ArgumentOf(GUIElement& thumb)
    {
        return dynamic_cast<Button&>(*thumb.FindElement("SliderButton")).GetArgument();
    }
    // The buttons the preset window shows (those not queued for removal).
    static std::vector<std::string> PresetButtons(State& state, GUIElement& window)
    {
        // Buttons of the page shown before stay children until an Update unlinks them, so without
        // this call the list would mix two pages.
        state.Update(0.0f);
        std::vector<std::string> names;
        window.ForEachChild([&names](GUIElement* child) { names.push_back(child->GetName()); });
        return names;
    }
    // Has to run before Open, so that the editor finds this file instead of starting with a copy
    // of the defaults.
    void WriteUserPresets(const std::string& text)
    {
        std::filesystem::create_directories(UserPresetFile().parent_path());
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the editor reads it. Binary mode keeps the line ends as given.
        std::ofstream(UserPresetFile(), std::ios::binary) << text;
    }

    // Not owned: the core holds the project, and this pointer dangles after SetProject(nullptr).
    VoxelProject* m_project = nullptr;
};

// Compares each component with a tolerance of 0.0001, because a point that goes from the unit
// square to layout coordinates and back picks up rounding.
bool Near(const glm::vec2& a, const glm::vec2& b)
{
    return glm::all(glm::lessThan(glm::abs(a - b), glm::vec2(1e-4f)));
}

} // namespace

TEST_F(TransferFunctionMenuTest, OpensWithTheMainPageAndAsksForTheMissingHistogram)
{
    State* state = Open();
    ASSERT_NE(state, nullptr);
    ASSERT_NE(state->GetGUIRoot(), nullptr);
    EXPECT_TRUE(m_machine->IsTopState(MenuState::kTransferFunction));
    EXPECT_TRUE(state->IsMenuOpen());
    EXPECT_FALSE(state->WantsNonGUIDraw());

    EXPECT_TRUE(Find(*state, "TransferFunctionMenu")->IsVisible());
    EXPECT_FALSE(Find(*state, "TransferFunctionColorMenu")->IsVisible());
    EXPECT_FALSE(Find(*state, "TransferFunctionPresetMenu")->IsVisible());
    EXPECT_FALSE(Find(*state, "RemoveOpacityAnchorLabel")->IsVisible());
    EXPECT_FALSE(Find(*state, "PresetOptions")->IsVisible());

    // The project had no histogram: it was asked for one while the editor
    // was on top, and every Update looks again until it is there.
    EXPECT_TRUE(state->IsHistogramPending());
    // The request is seen on the octree itself, so the pending flag is not just the editor's own
    // note.
    EXPECT_TRUE(m_project->GetOctree()->GetStatsRequested());
    m_machine->Update(0.0f);
    EXPECT_TRUE(state->IsHistogramPending());
    m_project->GetOctree()->ResetStatistics(); // the bins arrive
    m_machine->Update(0.0f);
    EXPECT_FALSE(state->IsHistogramPending());

    // The layout's programs declare what the editor uploads.
    for (const auto& [element, uniforms] :
         std::vector<std::pair<const char*, std::vector<const char*>>>{
             {"TransferFunctionHistogram",
              {"u_histogram[0]", "u_opacityColor", "u_colors[0]", "u_numOpacityAnchors", "u_opacityAnchors[0]"}},
             {"ColorSlider", {"u_colors[0]"}},
             {"ColorPicker", {"u_color"}}}) {
        // The material comes from the element as the layout built it, so this checks the shader
        // program the layout names and not one made by the test.
        SB::Material* material = Find(*state, element)->GetRenderProxy().GetMaterial().get();
        ASSERT_NE(material, nullptr) << element;
        // An index of -1 means that the program has no such parameter. Array uniforms are looked
        // up with "[0]" because OpenGL reports them under the name of their first element.
        for (const char* uniform : uniforms)
            EXPECT_NE(material->GetParameterIndex(uniform), -1) << element << " " << uniform;
    }
}

// Another user's editor is built from the machine's table, hidden and deaf;
// when that user's project is gone from here too, closing the mirror does
// not touch the freed transfer function.
TEST_F(TransferFunctionMenuTest, MirroredEditorIsHiddenAndDeaf)
{
    // The synced value is the state's id added to 3 * 256 = 768. The 768 sent on its own further
    // down carries no id, and the mirrored state goes away.
    m_machine->SetSyncedState(static_cast<uint16_t>(3 * 256 + MenuState::kTransferFunction));
    auto* mirror = dynamic_cast<State*>(m_machine->GetMirroredState());
    ASSERT_NE(mirror, nullptr);
    EXPECT_TRUE(mirror->IsHidden());
    ASSERT_NE(mirror->GetGUIRoot(), nullptr);
    // Sent while the project still lives, so that the anchors can be read: a mirrored editor that
    // listened would have added one here.
    Send("addColor");
    EXPECT_TRUE(Function().GetColorAnchors().empty());
    // The order is the point of the test: the project is destroyed first, and only then is the
    // mirror closed, so its destructor runs with the transfer function already gone.
    m_core->SetProject(nullptr);
    m_machine->SetSyncedState(3 * 256);
    EXPECT_EQ(m_machine->GetMirroredState(), nullptr);
}

TEST_F(TransferFunctionMenuTest, LayoutSendsTheEditorsActions)
{
    State* state = Open();
    struct Row {
        const char* element;
        const char* action;
    };
    // The action names tie the layout file to the editor's event handling. A name changed on one
    // side only would leave a widget that does nothing.
    for (const Row& row : {Row{"TransferFunctionHistogram", "dragHistogram"}, Row{"ColorPicker", "dragColor"}}) {
        auto* window = dynamic_cast<DraggableWindow*>(Find(*state, row.element));
        ASSERT_NE(window, nullptr) << row.element;
        EXPECT_EQ(window->GetAction(), row.action);
    }
    // The click at the end of this test does not move between press and release, yet it has to
    // place an anchor.
    EXPECT_TRUE(dynamic_cast<DraggableWindow&>(*Find(*state, "TransferFunctionHistogram")).GetSendsPress());
    auto* bar = dynamic_cast<MultiScrubbingSlider*>(Find(*state, "ColorSlider"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->GetAction(), "colorSliderChange");
    // The bar's range matches the positions of colour anchors, which run from 0 to 1, so a thumb's
    // value is used as a position without scaling.
    EXPECT_EQ(bar->GetMaximum(), 1.0f);
    auto* hue = dynamic_cast<Slider*>(Find(*state, "HueSlider"));
    ASSERT_NE(hue, nullptr);
    EXPECT_EQ(hue->GetAction(), "slide_hue");
    // The hue is in degrees, the unit HueColor takes; both ends of the slider give red.
    EXPECT_EQ(hue->GetMaximum(), 360.0f);
    EXPECT_NE(dynamic_cast<Draggable*>(Find(*state, "ColorPickerCursor")), nullptr);

    // A pointer click on the histogram, through the widget: one anchor there.
    GUIElement& histogram = *Find(*state, "TransferFunctionHistogram");
    // Half of the half size off the centre is a quarter of the side, so the point lies at 0.5 +
    // 0.25 = 0.75 across and 0.5 - 0.25 = 0.25 in the other direction, the values expected below.
    const glm::vec2 point = histogram.GetCentre() + histogram.GetHalfSize() * glm::vec2(0.5f, -0.5f);
    Click(point, 0, MenuStateMachine::kMainMenuMask);
    const Opacity anchors = Function().GetOpacityAnchors();
    ASSERT_EQ(anchors.size(), 1u);
    EXPECT_TRUE(Near({anchors[0].first, anchors[0].second}, {0.75f, 0.25f}));
}

// The histogram drag: (anchors, events, remove mode) -> (anchors, remove
// mode). Events are points of the histogram's square with the held flag.
TEST_F(TransferFunctionMenuTest, HistogramDragEditsTheOpacityAnchors)
{
    struct Event {
        glm::vec2 at;
        bool held;
    };
    // One row of the table. The anchors in after are compared index by index, so their order
    // counts: a dragged anchor keeps its place in the list and a new one is appended.
    struct Case {
        const char* name;
        Opacity before;
        bool removeMode;
        std::vector<Event> events;
        Opacity after;
        bool removeModeAfter;
    };
    // The distance limit between near and far, somewhere from 0.09 to 0.11, decides on the press
    // only. In the fast drag the pointer jumps to (0.6, 0.8), about 0.57 from the first anchor and
    // 0.76 from the second: too far for a press, yet the nearer one follows and no third anchor
    // appears.
    const Case cases[] = {
        {"a click far from every anchor adds one", {}, false, {{{0.5f, 0.5f}, true}, {{0.5f, 0.5f}, false}},
         {{0.5f, 0.5f}}, false},
        {"a press near an anchor drags it", {{0.3f, 0.3f}}, false,
         {{{0.35f, 0.3f}, true}, {{0.4f, 0.4f}, true}, {{0.45f, 0.5f}, true}, {{0.45f, 0.5f}, false}},
         {{0.45f, 0.5f}}, false},
        {"a fast drag keeps the nearest anchor", {{0.3f, 0.3f}, {0.9f, 0.1f}}, false,
         {{{0.3f, 0.32f}, true}, {{0.6f, 0.8f}, true}, {{0.6f, 0.8f}, false}},
         {{0.6f, 0.8f}, {0.9f, 0.1f}}, false},
        {"of two at the same distance the first stored moves", {{0.55f, 0.5f}, {0.45f, 0.5f}}, false,
         {{{0.5f, 0.5f}, true}, {{0.5f, 0.5f}, false}}, {{0.5f, 0.5f}, {0.45f, 0.5f}}, false},
        {"points outside the histogram clamp", {{0.9f, 0.9f}}, false,
         {{{0.92f, 0.92f}, true}, {{1.4f, 1.3f}, true}, {{1.4f, 1.3f}, false}}, {{1.0f, 1.0f}}, false},
        {"and below", {{0.05f, 0.05f}}, false, {{{0.05f, 0.05f}, true}, {{-0.5f, -2.0f}, true}, {{-0.5f, -2.0f}, false}},
         {{0.0f, 0.0f}}, false},
        {"0.11 away is far: a new anchor", {{0.5f, 0.5f}}, false, {{{0.5f, 0.61f}, true}, {{0.5f, 0.61f}, false}},
         {{0.5f, 0.5f}, {0.5f, 0.61f}}, false},
        {"0.09 away is near", {{0.5f, 0.5f}}, false, {{{0.5f, 0.59f}, true}, {{0.5f, 0.59f}, false}},
         {{0.5f, 0.59f}}, false},
        {"remove mode: a click on an anchor removes it and ends the mode", {{0.3f, 0.3f}, {0.7f, 0.7f}}, true,
         {{{0.72f, 0.7f}, true}, {{0.72f, 0.7f}, false}}, {{0.3f, 0.3f}}, false},
        {"remove mode: a release far from every anchor removes nothing", {{0.3f, 0.3f}}, true,
         {{{0.8f, 0.8f}, true}, {{0.8f, 0.8f}, false}}, {{0.3f, 0.3f}}, true},
        {"a release alone far away changes nothing", {{0.3f, 0.3f}}, false, {{{0.8f, 0.8f}, false}},
         {{0.3f, 0.3f}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before Open, and it takes effect only because the case before ended unlocked; a
        // locked function ignores SetAnchors.
        Function().SetAnchors({}, c.before);
        State* state = Open();
        ASSERT_NE(state, nullptr);
        // The mode can be entered only when an opacity anchor exists, so the rows that use it
        // start with at least one.
        if (c.removeMode)
            Send("removeOpacityAnchor");
        ASSERT_EQ(state->IsRemoveMode(), c.removeMode);
        for (const Event& event : c.events)
            DragAt(*state, event.at, event.held);
        const Opacity after = Function().GetOpacityAnchors();
        // Fatal on purpose: the loop below indexes both lists with the same i and would read past
        // the end of the shorter one.
        ASSERT_EQ(after.size(), c.after.size());
        for (size_t i = 0; i < after.size(); ++i)
            EXPECT_TRUE(Near({after[i].first, after[i].second}, {c.after[i].first, c.after[i].second}))
                << i << ": " << after[i].first << ", " << after[i].second;
        EXPECT_EQ(state->IsRemoveMode(), c.removeModeAfter);
        EXPECT_EQ(Find(*state, "RemoveOpacityAnchorLabel")->IsVisible(), c.removeModeAfter);
        EXPECT_FALSE(Function().m_locked) << "the release unlocks";
        // Each case gets a new editor. The row that ends still in remove mode is followed by one
        // that expects the mode to be off after Open.
        m_machine->PopState();
        m_machine->Update(0.0f);
    }
}

TEST_F(TransferFunctionMenuTest, HeldDragIsolatesAndLocksAndTheReleaseShowsAndSendsIt)
{
    // State 2 is the one the sharing test below lists as connected. Without it the release would
    // send nothing and the list of calls would stay empty.
    m_core->Client().SetState(2);
    // The other views have to be visible first, or the drag would have nothing to hide and the
    // release nothing to bring back.
    ShowAllViews();
    State* state = Open();
    // Drops whatever opening the editor sent, so the checks below see the drag's calls alone.
    m_core->Client().ClearCalls();
    ASSERT_TRUE(m_display->IsViewVisible(1));

    DragAt(*state, {0.25f, 0.5f}, true);
    EXPECT_TRUE(Function().m_locked);
    // There were no anchors, so the press itself adds one, before any release.
    EXPECT_EQ(Function().GetOpacityAnchors().size(), 1u);
    // About 0.11 from the new anchor, farther than a press would reach, but the drag is already
    // under way and moves it.
    DragAt(*state, {0.3f, 0.6f}, true);
    // Only the histogram and the colour bar are on screen, views 1 and 2 are off.
    EXPECT_TRUE(Find(*state, "TransferFunctionHistogram")->IsVisible());
    EXPECT_TRUE(Find(*state, "ColorSlider")->IsVisible());
    EXPECT_FALSE(Find(*state, "ExitButton")->IsVisible());
    EXPECT_FALSE(Find(*state, "RemoveOpacityAnchorLabel")->IsVisible());
    EXPECT_FALSE(m_display->IsViewVisible(1));
    // A preset applied in the middle of the drag is ignored.
    Function().SetAnchors({}, {});
    // Still one anchor: while m_locked is set, SetAnchors with empty lists does not clear it.
    EXPECT_EQ(Function().GetOpacityAnchors().size(), 1u);
    EXPECT_TRUE(m_core->Client().GetCalls().empty()) << "nothing is sent while held";

    DragAt(*state, {0.3f, 0.6f}, false);
    EXPECT_FALSE(Function().m_locked);
    EXPECT_TRUE(Find(*state, "ExitButton")->IsVisible());
    EXPECT_TRUE(m_display->IsViewVisible(1));
    EXPECT_TRUE(m_display->IsViewVisible(2));
    // One release sends both halves, colours first, although only the opacity changed.
    EXPECT_EQ(m_core->Client().GetCalls(),
              (std::vector<std::string>{"UpdateTransferFunctionColors", "UpdateTransferFunctionOpacity"}));
    // The world state read below is filled from the update coming back, so the echo has to come
    // before the slot is looked at.
    m_core->Client().EchoOutgoingUpdate();
    ASSERT_EQ(m_core->Client()
                  .GetWorldState()
                  .Dynamic()
                  .GetSlotValue<OpacityAnchorList>(StateSync::DynamicState::TransferFunctionOpacity)
                  .size(),
              1u);
    // The slot holds the position of the last held point, 0.3, and not the 0.25 where the press
    // added the anchor.
    EXPECT_NEAR(m_core->Client()
                    .GetWorldState()
                    .Dynamic()
                    .GetSlotValue<OpacityAnchorList>(StateSync::DynamicState::TransferFunctionOpacity)[0]
                    .first,
                0.3f, 1e-5f);
    // The table uploaded holds the new opacity ramp's value.
    EXPECT_NEAR(state->GetColorTable()[200].a, 0.6f, 1.0f / 255.0f);
}

TEST_F(TransferFunctionMenuTest, RemoveModeNeedsAnOpacityAnchor)
{
    State* state = Open();
    Send("removeOpacityAnchor");
    EXPECT_FALSE(state->IsRemoveMode());
    EXPECT_FALSE(Find(*state, "RemoveOpacityAnchorLabel")->IsVisible());

    // The click on the empty histogram supplies the anchor that the first attempt lacked.
    Click(*state, {0.5f, 0.5f});
    Send("removeOpacityAnchor");
    EXPECT_TRUE(state->IsRemoveMode());
    EXPECT_TRUE(Find(*state, "RemoveOpacityAnchorLabel")->IsVisible());
    // The same action leaves the mode again, so it works as a toggle without an anchor being
    // removed.
    Send("removeOpacityAnchor");
    EXPECT_FALSE(state->IsRemoveMode());
}

TEST_F(TransferFunctionMenuTest, ColourAnchorsHaveNumberedThumbs)
{
    State* state = Open();
    GUIElement& bar = *Find(*state, "ColorSlider");
    // Three different colours, so that after a removal it is plain which anchors are left; the
    // positions cannot tell, as all three are 1.0.
    const glm::vec3 colours[] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    for (int i = 0; i < 3; ++i) {
        Send("openColorMenu");
        EXPECT_TRUE(Find(*state, "TransferFunctionColorMenu")->IsVisible());
        EXPECT_FALSE(Find(*state, "TransferFunctionMenu")->IsVisible());
        EXPECT_TRUE(Find(*state, "AddButton")->IsVisible());
        EXPECT_FALSE(Find(*state, "EditSliderButtons")->IsVisible());
        // Stands for the colour read back from the picker.
        Send("slide_hue", "", 120.0f * static_cast<float>(i));
        // Read before addColor, which closes the page, so the stored anchor can be compared with
        // what was picked.
        const glm::vec3 picked = state->GetPickedColor();
        Send("addColor");
        EXPECT_FALSE(Find(*state, "TransferFunctionColorMenu")->IsVisible());
        const Colors anchors = Function().GetColorAnchors();
        ASSERT_EQ(anchors.size(), static_cast<size_t>(i + 1));
        EXPECT_EQ(anchors.back().first, 1.0f) << "a new colour anchor starts at the top";
        // The picker works in display values and the anchor stores linear ones, hence the power of
        // 2.2: a picked channel of 0.5 would be stored as about 0.218, while 0 and 1 stay as they
        // are.
        EXPECT_NEAR(anchors.back().second.g, std::pow(picked.g, 2.2f), 1e-5f);
        // Thumbs are named by index from 0, so the first one is "0" and its name equals the number
        // of anchors there were before it.
        GUIElement* thumb = bar.FindElement(std::to_string(i));
        ASSERT_NE(thumb, nullptr) << "named with the previous count";
        EXPECT_EQ(ArgumentOf(*thumb), std::to_string(i));
        EXPECT_EQ(thumb->FindElement("SliderValue"), nullptr);
    }
    EXPECT_EQ(state->GetColorAnchorCount(), 3);
    Function().SetColorAnchorColor(0, colours[0]);
    Function().SetColorAnchorColor(1, colours[1]);
    Function().SetColorAnchorColor(2, colours[2]);

    // Remove anchor 1 of three: thumb 2 becomes thumb 1 and opens anchor 1.
    Send("openEditColorMenu", "1");
    EXPECT_EQ(state->GetEditIndex(), 1);
    EXPECT_TRUE(Find(*state, "EditSliderButtons")->IsVisible());
    EXPECT_FALSE(Find(*state, "AddButton")->IsVisible());
    // Kept from before the removal, so the checks below can show that this very thumb was renamed
    // and not replaced by a new one.
    GUIElement* last = bar.FindElement("2");
    Send("removeColor");
    EXPECT_EQ(state->GetColorAnchorCount(), 2);
    EXPECT_EQ(Function().GetColorAnchors(), (Colors{{1.0f, colours[0]}, {1.0f, colours[2]}}));
    EXPECT_EQ(bar.FindElement("1"), last);
    EXPECT_EQ(ArgumentOf(*last), "1");
    EXPECT_EQ(bar.FindElement("2"), nullptr);
    // The removed thumb stays until the next Update unlinks it.
    EXPECT_EQ(state->GetPendingRemovalCount(), 1u);
    // Three children for two anchors: the removed thumb is no longer found under an index but is
    // still linked, so child count and anchor count differ until the Update.
    EXPECT_EQ(bar.GetChildCount(), 3u);
    m_machine->Update(0.0f);
    EXPECT_EQ(state->GetPendingRemovalCount(), 0u);
    EXPECT_EQ(bar.GetChildCount(), 2u);

    // Its edit button now edits anchor 1.
    Send("openEditColorMenu", ArgumentOf(*last));
    // Yellow, which none of the three anchors has, so the edit shows up as a change in anchor 1.
    Send("slide_hue", "", 60.0f);
    Send("editColor");
    EXPECT_EQ(Function().GetColorAnchors()[1].second, glm::pow(state->GetPickedColor(), glm::vec3(2.2f)));
    EXPECT_EQ(Function().GetColorAnchors()[0].second, colours[0]);

    // Moving a thumb moves its anchor; a stale index changes nothing.
    Send("colorSliderChange", "0", 0.25f);
    EXPECT_EQ(Function().GetColorAnchors()[0].first, 0.25f);
    Send("colorSliderChange", "7", 0.5f);
    Send("openEditColorMenu", "9");
    Send("removeColor");
    // With two anchors, index 7 cannot be moved, and index 9 cannot be opened for a removal to act
    // on. The count is checked both in the function and in the editor, since thumbs and anchors
    // must stay in step.
    EXPECT_EQ(Function().GetColorAnchors().size(), 2u);
    EXPECT_EQ(state->GetColorAnchorCount(), 2);
}

TEST_F(TransferFunctionMenuTest, HueGivesTheSaturatedColour)
{
    // Between the six pure and mixed colours, 60 degrees apart, one channel changes linearly: 270
    // is halfway from blue at 240 to magenta at 300, so red is 0.5. 360 has to give the same red
    // as 0.
    const struct {
        float degrees;
        glm::vec3 rgb;
    } rows[] = {
        {0.0f, {1.0f, 0.0f, 0.0f}},   {30.0f, {1.0f, 0.5f, 0.0f}},  {60.0f, {1.0f, 1.0f, 0.0f}},
        {120.0f, {0.0f, 1.0f, 0.0f}}, {180.0f, {0.0f, 1.0f, 1.0f}}, {240.0f, {0.0f, 0.0f, 1.0f}},
        {270.0f, {0.5f, 0.0f, 1.0f}}, {300.0f, {1.0f, 0.0f, 1.0f}}, {330.0f, {1.0f, 0.0f, 0.5f}},
        {360.0f, {1.0f, 0.0f, 0.0f}},
    };
    for (const auto& row : rows) {
        const glm::vec3 rgb = State::HueColor(row.degrees);
        EXPECT_TRUE(glm::all(glm::lessThan(glm::abs(rgb - row.rgb), glm::vec3(1e-5f))))
            << row.degrees << ": " << rgb.r << " " << rgb.g << " " << rgb.b;
    }
}

// The colour comes from the rendered menu: the picker's corner of largest x
// and y shows the pure hue, and the cursor never leaves the field's inset.
TEST_F(TransferFunctionMenuTest, PickerReadsTheRenderedHue)
{
    // The menu is drawn: a window's size for view 0, and the labels' program.
    m_machine->SetViewport({640, 480, 640, 480});
    // Needed because this test really draws the menu, and the labels in it are drawn with the text
    // engine's program.
    TextEngine::GetInstance().SetShader(ShaderManager::GetInstance().GetShader("textShader.fs", "textShader.vs", ""));
    State* state = Open();
    Send("openColorMenu");
    GUIElement& picker = *Find(*state, "ColorPicker");
    auto& cursor = dynamic_cast<Draggable&>(*Find(*state, "ColorPickerCursor"));
    // The field's corner of largest x and y, moved inwards by the inset. The cursor starts here
    // and is held to it when a drag goes farther out.
    const glm::vec2 corner = picker.GetCentre() + picker.GetHalfSize() - State::kPickerInset;
    EXPECT_TRUE(Near(cursor.GetTargetPosition(), corner));
    // The cursor does not take the pointer itself; the picker window sends dragColor and the
    // editor places the cursor.
    EXPECT_FALSE(cursor.IsEnabled());
    EXPECT_EQ(state->GetPickedColor(), glm::vec3(1.0f, 0.0f, 0.0f));

    Send("slide_hue", "", 120.0f);
    SB::Material& material = *picker.GetRenderProxy().GetMaterial();
    const SB::Parameter& colour = *material.GetDefinition()->GetParameter("u_color");
    // The parameter's word offset is added to reach u_color, whose first three floats are red,
    // green and blue.
    const float* words = material.GetValuesFor(colour) + colour.GetWordOffset();
    EXPECT_EQ(glm::vec3(words[0], words[1], words[2]), glm::vec3(0.0f, 1.0f, 0.0f));

    m_machine->Update(0.0f);
    // The picked colour is read from the drawn picker, so the new hue must be rendered before the
    // drag below, or the drag would read an image without the green.
    m_machine->RenderDisplaySlots();
    // A drag beyond the field picks at its inset corner.
    Send("dragColor", "", corner.x + 1.0f, corner.y + 1.0f, true);
    EXPECT_TRUE(Near(cursor.GetTargetPosition(), corner));
    const glm::vec3 picked = state->GetPickedColor();
    // The bounds are loose because the pixel at the inset corner is close to the pure hue but need
    // not equal it.
    EXPECT_LT(picked.r, 0.1f);
    EXPECT_GT(picked.g, 0.9f);
    EXPECT_LT(picked.b, 0.1f);
    const glm::vec4 preview = Find(*state, "ColorPreview")->GetRenderProxy().GetColor();
    // The preview is given the linear colour, the same conversion as for a stored anchor, with
    // full alpha.
    EXPECT_TRUE(glm::all(glm::lessThan(glm::abs(preview - glm::vec4(glm::pow(picked, glm::vec3(2.2f)), 1.0f)),
                                       glm::vec4(1e-4f))));
}

TEST_F(TransferFunctionMenuTest, ExitClosesASubPageFirstThenTheEditor)
{
    // Both sub pages run through the same steps, each in a new editor.
    for (const char* page : {"openColorMenu", "openPresetMenu"}) {
        SCOPED_TRACE(page);
        State* state = Open();
        Send(page);
        EXPECT_FALSE(Find(*state, "TransferFunctionMenu")->IsVisible());
        Send("transferFunction_exit");
        EXPECT_TRUE(m_machine->IsTopState(MenuState::kTransferFunction));
        EXPECT_TRUE(Find(*state, "TransferFunctionMenu")->IsVisible());
        EXPECT_FALSE(Find(*state, "TransferFunctionColorMenu")->IsVisible());
        EXPECT_FALSE(Find(*state, "TransferFunctionPresetMenu")->IsVisible());
        Send("transferFunction_exit");
        EXPECT_TRUE(m_machine->IsTopState(MenuState::kVolumeActions));
        // Lets the machine finish the pop before the next round pushes the editor again.
        m_machine->Update(0.0f);
    }
}

TEST_F(TransferFunctionMenuTest, UnknownActionsAreIgnoredSilently)
{
    Open();
    // Capturing starts after Open, so messages from building the editor cannot affect the check.
    LogCapture log;
    Send("volaction_transferFunction");
    // Differs from the real exit action in letter case only. Action names are compared exactly, so
    // the editor has to stay on top.
    Send("TransferFunction_Exit");
    EXPECT_FALSE(log.Contains("Unknown event")) << log.Text();
    EXPECT_TRUE(m_machine->IsTopState(MenuState::kTransferFunction));
}

// Who hears of a refresh: (client state, narration state, broadcast) ->
// sent. The colour bar's move refreshes with broadcast; a held drag near an
// anchor without.
TEST_F(TransferFunctionMenuTest, RefreshIsSharedAsTheSessionAndNarrationSay)
{
    struct Row {
        const char* name;
        int client;
        int narration;
        bool broadcast;
        bool sent;
    };
    const Row rows[] = {
        {"connected", 2, NarrationPlayer::kIdle, true, true},
        {"connected, without broadcast", 2, NarrationPlayer::kIdle, false, false},
        {"not connected", 1, NarrationPlayer::kIdle, true, false},
        {"recording a narration, without broadcast", 0, NarrationPlayer::kRecording, false, true},
        {"playing a narration", 2, NarrationPlayer::kPlaying, true, false},
        {"paused narration", 2, NarrationPlayer::kPaused, true, false},
    };
    // The colour anchor gives index 0 something to move, and the opacity anchor lies exactly where
    // the held drag presses, so that drag takes hold of it instead of adding one.
    Function().SetAnchors({{0.5f, glm::vec3(1.0f)}}, {{0.5f, 0.5f}});
    State* state = Open();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_core->Client().SetState(row.client);
        m_core->GetNarrationPlayer()->SetState(row.narration);
        // Cleared for each row, after both states are set and before the action, so the count
        // belongs to this row alone.
        m_core->Client().ClearCalls();
        if (row.broadcast)
            Send("colorSliderChange", "0", 0.4f);
        else
            DragAt(*state, {0.5f, 0.5f}, true);
        // A shared refresh is two calls, one for the colours and one for the opacity. The
        // recording row expects them even with client state 0 and no broadcast, whereas playing or
        // pausing silences a connected client.
        EXPECT_EQ(m_core->Client().GetCalls().size(), row.sent ? 2u : 0u);
    }
}

TEST_F(TransferFunctionMenuTest, RefreshReRecordsTheWorldStateKeyFrameAtTheCurrentTime)
{
    State* state = Open();
    KeyFrameManager& keyFrames = *m_core->GetKeyFrameManager();
    // Puts one world-state key frame at 2000 with a hold of 500, so it covers the time up to 2500;
    // 2600 below is outside it.
    LumivoxTest::StandOnWorldStateKeyFrame(keyFrames, m_core->GetWorldState(), 2000, 500);
    keyFrames.SetTime(2600, false); // past the key frame's hold
    Click(*state, {0.5f, 0.5f});
    EXPECT_FALSE(LumivoxTest::KeyFrameHoldsMarker(keyFrames, 2000)) << "no key frame at the current time";

    keyFrames.SetTime(2000, false);
    // The anchor from the first click is already at this point, so nothing new is added, but the
    // release still refreshes and that records the key frame.
    Click(*state, {0.5f, 0.5f});
    EXPECT_TRUE(LumivoxTest::KeyFrameHoldsMarker(keyFrames, 2000));
    // The map still has the single entry from 2000 to its hold of 500: the key frame was rewritten
    // in place, with no second one beside it and its hold kept.
    EXPECT_EQ(keyFrames.GetWorldStateTrack()->GetKeyFrameTimes(), (std::map<int, int>{{2000, 500}}));
    EXPECT_TRUE(keyFrames.GetCameraTrack()->GetKeyFrameTimes().empty());
}

// Mended: the editor holds the project's transfer function only while that
// project lives, and its destructor unlocks only a live one.
TEST_F(TransferFunctionMenuTest, ProjectClosedUnderTheEditorIsNotTouched)
{
    State* state = Open();
    // The drag is left without a release, so the editor loses the project in its most awkward
    // state, with the function locked and the other views hidden.
    DragAt(*state, {0.5f, 0.5f}, true); // locked, isolated
    m_core->SetProject(nullptr);
    EXPECT_EQ(state->GetTransferFunction(), nullptr);
    DragAt(*state, {0.6f, 0.6f}, true);
    // These actions would each reach for the transfer function. With no project, adding must not
    // leave a thumb without an anchor either, so the count stays 0.
    Send("addColor");
    EXPECT_EQ(state->GetColorAnchorCount(), 0);
    Send("savePreset");
    m_machine->Update(0.0f);
    // Leaving still works without a project, and the editor is then destroyed with nothing to
    // unlock.
    Send("transferFunction_exit");
    m_machine->Update(0.0f);
    EXPECT_TRUE(m_machine->IsTopState(MenuState::kVolumeActions));
}

TEST_F(TransferFunctionMenuTest, PopInTheMiddleOfADragUnlocksAndRestoresTheViews)
{
    ShowAllViews();
    Function().SetAnchors({}, {{0.5f, 0.5f}});
    State* state = Open();
    DragAt(*state, {0.5f, 0.5f}, true);
    ASSERT_TRUE(Function().m_locked);
    ASSERT_FALSE(m_display->IsViewVisible(1));
    // Pops the editor with the drag still held. No release event follows, so closing alone has to
    // undo the lock and the hidden views.
    state->OnMenuButton();
    m_machine->Update(0.0f);
    EXPECT_FALSE(Function().m_locked);
    EXPECT_TRUE(m_display->IsViewVisible(1));
    EXPECT_TRUE(m_display->IsViewVisible(2));
}

TEST_F(TransferFunctionMenuTest, WithoutAProjectItShowsNothingAndOnlyTheMenuButtonLeaves)
{
    // Removed before Open, unlike in the test of a project closed under the editor: here no GUI is
    // ever built.
    m_core->SetProject(nullptr);
    State* state = Open();
    EXPECT_EQ(state->GetGUIRoot(), nullptr);
    EXPECT_EQ(state->GetTransferFunction(), nullptr);
    // With no GUI root there is no page to show, and the action must simply have no effect.
    Send("openColorMenu");
    m_machine->OnMenuButton();
    EXPECT_TRUE(m_machine->IsTopState(MenuState::kVolumeActions));
}

// --- Presets -----------------------------------------------------------------

TEST_F(TransferFunctionMenuTest, FirstStartCopiesTheDefaultsAndListsThemSixToAPage)
{
    // Precondition of the whole test: with a user file already there, nothing would be copied.
    ASSERT_FALSE(std::filesystem::exists(UserPresetFile()));
    State* state = Open();
    const std::filesystem::path defaults =
        SB::FileSystem::GetAbsolutePath(State::kDefaultPresetsFile, SB::Location::Resources);
    ASSERT_FALSE(defaults.empty());
    EXPECT_EQ(ReadText(UserPresetFile()), ReadText(defaults));

    const std::vector<std::string> names = state->GetPresets().GetNames();
    // Fatal because the next check takes the first six names by iterator, and a seventh is what
    // shows that the page is cut off.
    ASSERT_GE(names.size(), 7u) << "the factory presets fill more than a page";
    GUIElement& window = *Find(*state, "PresetWindow");
    EXPECT_EQ(PresetButtons(*state, window), std::vector<std::string>(names.begin(), names.begin() + 6));
    // Buttons 0.17 apart from the window's top, each sending its name.
    for (size_t i = 0; i < 6; ++i) {
        // The children match the names by index because PresetButtons has just run an Update and
        // left only the current page linked.
        auto& button = dynamic_cast<Button&>(*window.GetChild(i));
        EXPECT_EQ(button.GetAction(), "applyPreset");
        EXPECT_EQ(button.GetArgument(), names[i]);
        EXPECT_EQ(dynamic_cast<Label&>(*button.FindElement("ButtonLabel")).m_text, names[i]);
        // The vertical placement is read from the last layout anchor of the button, so the top
        // anchor has to be the one added last. For button 3 its value is 3 * 0.17 = 0.51.
        const LayoutAnchor& top = button.GetLayoutAnchors().back();
        EXPECT_EQ(top.type, kAnchorTop);
        EXPECT_EQ(top.unit, kUnitAbs);
        EXPECT_NEAR(top.value, 0.17f * static_cast<float>(i), 1e-6f);
    }
}

TEST_F(TransferFunctionMenuTest, ThirteenPresetsPageSixSixAndOne)
{
    // Twelve names, pa to pl, and Zed make 13, which fill two pages of six and leave one. Zed is
    // written last in the file, so its first place in the list comes from sorting.
    std::string text = "{";
    for (int i = 0; i < 12; ++i)
        text += (i ? "," : "") + std::string("\"p") + static_cast<char>('a' + i) + "\": {}";
    // Upper-case initials sort first.
    text += ", \"Zed\": {}}";
    WriteUserPresets(text);
    State* state = Open();
    GUIElement& window = *Find(*state, "PresetWindow");
    EXPECT_EQ(PresetButtons(*state, window), (std::vector<std::string>{"Zed", "pa", "pb", "pc", "pd", "pe"}));
    Send("previousPresetPage");
    // Going back from the first page stays there and does not wrap to the last.
    EXPECT_EQ(state->GetPresetPage(), 0);
    Send("nextPresetPage");
    EXPECT_EQ(PresetButtons(*state, window).size(), 6u);
    Send("nextPresetPage");
    EXPECT_EQ(state->GetPresetPage(), 2);
    EXPECT_EQ(PresetButtons(*state, window), (std::vector<std::string>{"pl"}));
    Send("nextPresetPage");
    EXPECT_EQ(state->GetPresetPage(), 2);
    Send("previousPresetPage");
    // The middle page runs from pf to pk, because Zed takes a place on the first page.
    EXPECT_EQ(PresetButtons(*state, window).front(), "pf");
}

TEST_F(TransferFunctionMenuTest, ApplySaveResetAndClearAPreset)
{
    WriteUserPresets(R"({
        "Mine": {"colors": [{"step": 1, "color": [1, 0, 0]}, {"step": "0.5", "color": [0, 0, 1]}]},
        "Other": {"opacity": [{"step": 0, "value": 0}, {"step": 1, "value": 1}]}
    })");
    // Gives the function an opacity anchor that "Mine" does not have, so that applying the preset
    // visibly clears it.
    Function().SetAnchors({}, {{0.2f, 0.2f}});
    State* state = Open();
    GUIElement& bar = *Find(*state, "ColorSlider");

    Send("openPresetMenu");
    EXPECT_TRUE(Find(*state, "TransferFunctionPresetMenu")->IsVisible());
    Send("applyPreset", "Mine");
    EXPECT_EQ(state->GetCurrentPresetName(), "Mine");
    EXPECT_FALSE(Find(*state, "TransferFunctionPresetMenu")->IsVisible());
    EXPECT_TRUE(Find(*state, "PresetOptions")->IsVisible());
    EXPECT_TRUE(Find(*state, "SavePresetButton")->IsVisible());
    // A string step applies like a number; no "opacity" clears the opacity.
    EXPECT_EQ(Function().GetColorAnchors(),
              (Colors{{1.0f, glm::vec3(1.0f, 0.0f, 0.0f)}, {0.5f, glm::vec3(0.0f, 0.0f, 1.0f)}}));
    EXPECT_TRUE(Function().GetOpacityAnchors().empty());
    // Thumbs follow the stored order, not the positions.
    EXPECT_EQ(dynamic_cast<MultiSlider&>(bar).GetValue(1), 0.5f);
    // Thumb 1 belongs to the second stored anchor and shows its blue, although that anchor's
    // position, 0.5, is lower than the first one's.
    EXPECT_EQ(bar.FindElement("1")->FindElement("SliderButtonBackground")->GetRenderProxy().GetColor(),
              glm::vec4(0.0f, 0.0f, 1.0f, 1.0f));

    // Saved: anchors at 0.3, 0.5 and 1 as the file format writes them; the
    // other preset is written unchanged.
    Send("colorSliderChange", "0", 0.3f);
    // The value comes first and the position second, the reverse of a stored pair: this anchor is
    // written below with step 0.5 and value 1.
    Function().AddOpacityAnchor(1.0f, 0.5f);
    Send("savePreset");
    const std::string saved = ReadText(UserPresetFile());
    EXPECT_EQ(saved, state->GetPresets().ToText());
    // The step is a float written with the digits of a double, so 0.3 appears as
    // 0.30000001192092896. The test fixes tabs, spacing and key order as well, since the text is
    // compared exactly.
    EXPECT_NE(saved.find("\t\t\t\t\"color\" : [ 1, 0, 0 ],\n\t\t\t\t\"step\" : 0.30000001192092896\n"),
              std::string::npos)
        << saved;
    EXPECT_NE(saved.find("\t\t\t\t\"step\" : 0.5,\n\t\t\t\t\"value\" : 1\n"), std::string::npos) << saved;
    EXPECT_EQ(TransferFunctionPresets::FromText(saved).Get("Other").opacity, (Opacity{{0.0f, 0.0f}, {1.0f, 1.0f}}));
    // Neither a temporary nor a backup file may be left beside the presets after a save that
    // worked.
    EXPECT_FALSE(std::filesystem::exists(UserPresetFile().string() + ".tmp"));
    EXPECT_FALSE(std::filesystem::exists(UserPresetFile().string() + ".bak"));

    // The defaults have no "Mine": resetting to them clears the anchors and
    // leaves the user's file alone.
    Send("applyDefaultPreset");
    EXPECT_TRUE(Function().GetColorAnchors().empty());
    EXPECT_EQ(state->GetColorAnchorCount(), 0);
    EXPECT_EQ(ReadText(UserPresetFile()), saved);
    // A reset keeps the preset selected, so a later save would still go to "Mine"; clearPreset
    // below is what drops the name.
    EXPECT_EQ(state->GetCurrentPresetName(), "Mine");

    Send("clearPreset");
    EXPECT_TRUE(state->GetCurrentPresetName().empty());
    EXPECT_FALSE(Find(*state, "PresetOptions")->IsVisible());
    EXPECT_TRUE(Function().GetOpacityAnchors().empty());
}

TEST_F(TransferFunctionMenuTest, ResetBringsBackTheFactoryVersion)
{
    State* state = Open();
    const std::string name = state->GetPresets().GetNames().front();
    // Taken before any edit and held as a copy, to have the factory values at hand after the
    // user's version has been overwritten.
    const TransferFunctionPresets::Preset factory = state->GetPresets().Get(name);
    Send("applyPreset", name);
    Send("colorSliderChange", "0", 0.77f);
    Send("savePreset");
    // Makes sure the change really reached the user's file. Otherwise the reset below could seem
    // to work by reading back an unchanged preset.
    ASSERT_NE(TransferFunctionPresets::ReadFile(State::kPresetsFile, SB::Location::ProgramData).Get(name).colors,
              factory.colors);
    Send("applyDefaultPreset");
    EXPECT_EQ(Function().GetColorAnchors(), factory.colors);
    EXPECT_EQ(Function().GetOpacityAnchors(), factory.opacity);
}

TEST_F(TransferFunctionMenuTest, AFailedSaveIsLoggedAndKeepsTheOldFile)
{
    State* state = Open();
    Send("applyPreset", state->GetPresets().GetNames().front());
    const std::string before = ReadText(UserPresetFile());
    // A directory now has the name of the temporary file, so that file cannot be opened for
    // writing and the save fails before it reaches the real one.
    std::filesystem::create_directory(UserPresetFile().string() + ".tmp");
    LogCapture log;
    Send("savePreset");
    EXPECT_TRUE(log.Contains("transferFunctionPresets.json")) << log.Text();
    // The text is the same as before the attempt, so a failed save costs the user none of the
    // presets already stored.
    EXPECT_EQ(ReadText(UserPresetFile()), before);
}
