// The volume action menu's pushes of the neighbouring menus and its render
// option boxes, over projects of the shipped render schemes.
#include "VolumeMenuTestSupport.h"

#include "app/core/Core.h"
#include "narration/NarrationPlayer.h"

#include "gui/CheckBox.h"
#include "gui/Slider.h"

#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

using LumivoxTest::ProxyColour;
using LumivoxTest::VolumeMenuTest;
using Menu = DenseVoxelActionMenuState;

namespace {

// A null pointer or an element of another type gives a null cast, so a missing box reads as
// unchecked instead of crashing the test.
bool Checked(GUIElement* element)
{
    auto* box = dynamic_cast<CheckBox*>(element);
    return box && box->IsChecked();
}

} // namespace

// --- Pushes --------------------------------------------------------------------------

TEST_F(VolumeMenuTest, NeighbouringMenusOpenOverTheMenuWhichStaysBelowAndComesBack)
{
    Open(1);
    Menu* menu = PushMenu();
    // Measured with the menu already on top, so one neighbouring menu has to give exactly depth +
    // 1.
    const size_t depth = m_machine->GetStackDepth();
    const struct {
        const char* action;
        uint8_t state;
    } cases[] = {
        {"mm_help", MenuState::kHelp},
        {"volaction_colorSwitch", MenuState::kColorSwitch},
        {"volaction_config", MenuState::kSettings},
        {"volaction_transferFunction", MenuState::kTransferFunction},
    };
    // The same menu serves all four rows: each row pushes one neighbour, checks it and pops it
    // again, so the next row starts from the same stack.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        // Taken anew for each row, because every return to the menu adds a rebuild and the count
        // keeps growing over the loop.
        const int rebuilds = menu->GetRebuildCount();
        Send(c.action, "");
        ASSERT_EQ(m_machine->GetStackDepth(), depth + 1);
        EXPECT_EQ(m_machine->GetTopState()->GetStateId(), c.state);

        m_machine->PopState();
        // The menu is checked after an update, which gives the machine its turn to finish the pop
        // and show the menu below again.
        m_machine->Update(0.0f);
        ASSERT_EQ(m_machine->GetTopState(), menu);
        EXPECT_EQ(menu->GetRebuildCount(), rebuilds + 1) << "shown again, the menu regenerates";
    }
}

namespace {

// Chooses the transfer function in the menu over `edited` and checks the
// palette, the boxes, what the other users are told and the editor on top.
void ExpectTransferFunctionChosen(LumivoxTest::RecordingCore& core, MenuStateMachine& machine, VoxelProject& edited,
                                  const std::vector<std::string>& sent, int hashSlot)
{
    // The menu is pushed only now, after the caller has opened its projects, and must have bound
    // the edited one. An ASSERT in a helper leaves only the helper, so nothing below runs on the
    // wrong project.
    Menu* menu = machine.PushState<Menu>();
    ASSERT_EQ(menu->GetProject(), &edited);
    // Opening and pushing may have sent updates of their own; clearing here leaves only what the
    // action sends.
    core.Client().ClearCalls();
    SB::BasicEvents::GUIAction action;
    action.action = "volaction_transferFunction";
    // This is a free function without the fixture's Send, so it builds the event itself and sends
    // it under the main menu's mask.
    core.GetEventManager()->Send(action, MenuStateMachine::kMainMenuMask);

    EXPECT_EQ(edited.GetRenderSchemes()->GetCurrentPaletteID(), RenderSchemes::k_transferFunctionPaletteID);
    EXPECT_TRUE(Checked(menu->GetGUIRoot()->FindElement("TFCheckBox")));
    // The whole list is compared, so an extra call, a missing one or a changed order fails, as
    // does a main update sent for the attached project.
    EXPECT_EQ(core.Client().GetCalls(), sent);
    // The caller names the slot because the main and the attached project keep their palette in
    // different ones.
    EXPECT_EQ(core.Client().GetWorldState().Dynamic().GetSlotValue<std::string>(hashSlot),
              RenderSchemes::k_transferFunctionPaletteID);
    EXPECT_EQ(machine.GetTopState()->GetStateId(), MenuState::kTransferFunction);
}

} // namespace

TEST_F(VolumeMenuTest, TransferFunctionOfTheMainProjectIsSentAsTheMainPalette)
{
    // Open runs while the arguments are evaluated, so the project exists before the helper pushes
    // its menu.
    ExpectTransferFunctionChosen(*m_core, *m_machine, Open(1), {"UpdateNewColorPalette", "UpdateRasterPalette"},
                                 StateSync::DynamicState::PaletteHash);
}

TEST_F(VolumeMenuTest, TransferFunctionOfTheAttachedProjectIsSentAsTheAttachedPalette)
{
    // The main project is opened first, and the attached one then becomes the edited project,
    // which the helper asserts through the menu.
    Open(1);
    ExpectTransferFunctionChosen(*m_core, *m_machine, OpenAttached(1),
                                 {"UpdateNewAttachedColorPalette", "UpdateAttachedRasterPalette"},
                                 StateSync::DynamicState::AttachedPaletteHash);
}

// --- Render options ------------------------------------------------------------------

TEST_F(VolumeMenuTest, OptionBoxesSwitchBetweenVolumeAndSurfaceRenderAndCarryRegionAndCutPlane)
{
    // Each row starts on one render, clicks one option to the given state and names the render
    // expected afterwards. Row "another option leaves the surface" starts on 1 with COLORRGB off,
    // clicks it on and must end on 0 with COLORRGB on there.
    const struct {
        const char* name;
        int startRender;
        const char* option;
        bool checked;
        int render;
        bool optionAfter; // the option's state on the render active afterwards
    } cases[] = {
        {"surface on", 0, "SURFACE", true, 1, false},
        {"surface off", 1, "SURFACE", false, 0, false},
        {"colour map keeps the surface", 1, "COLORMAP", true, 1, true},
        // The shipped surface render has no depth colouring: the option
        // cannot come on there, but the click still keeps the surface.
        {"depth colours keep the surface", 1, "ZMAP", true, 1, false},
        {"another option leaves the surface", 1, "COLORRGB", true, 0, true},
        {"an option of the volume render", 0, "GRAD", true, 0, true},
        {"switching an option off", 0, "GRAD", false, 0, false},
        // Carried over any other click, but their own boxes switch them.
        {"the region of interest's own box", 0, "ROI", false, 0, false},
        {"the cut plane's own box", 1, "CUT_PLANE", true, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Menus of the row before are dropped first, so that none of them answers the click of
        // this row.
        m_machine->PopAllStates();
        VoxelProject& project = Open(1);
        RenderSchemes& schemes = *project.GetRenderSchemes();
        // Activated before the options are written, because Render() stands for the active render
        // and the start values belong on this one.
        schemes.ActivateRender(c.startRender);
        ASSERT_EQ(schemes.GetCurrentRenderID(), c.startRender);
        // The states the click must carry over, whatever the switch does to
        // the other options.
        Render().EnableOption("ROI", true, false);
        // The two carried options start with opposite values, so a switch that merely turned both
        // on or both off would be caught.
        Render().EnableOption("CUT_PLANE", false, false);
        // The option starts opposite to the click, so the click is a real change: COLORMAP with
        // checked true starts off. SURFACE is left out because its effect is read from the render
        // ID.
        if (std::string(c.option) != "SURFACE")
            Render().EnableOption(c.option, !c.checked, false);
        Menu* menu = PushMenu();
        // Settles what the push left to do, so that the rebuild found pending at the end comes
        // from the click.
        m_machine->Update(0.0f);
        m_core->Client().ClearCalls();

        // The option's name travels as the second argument and the box's new state as the last
        // one.
        Send("checkbox_action", c.option, 0.0f, 0.0f, false, c.checked);
        EXPECT_EQ(schemes.GetCurrentRenderID(), c.render);
        // For SURFACE the optionAfter column is not read; the render ID above already tells the
        // outcome.
        if (std::string(c.option) != "SURFACE") {
            EXPECT_EQ(Render().IsOptionEnabled(c.option), c.optionAfter);
        }
        const std::string option = c.option;
        // Both must keep their start values on whichever render is active now, except in the rows
        // that click their own box: there ROI ends off and CUT_PLANE ends on.
        EXPECT_EQ(Render().IsOptionEnabled("ROI"), option == "ROI" ? c.checked : true);
        EXPECT_EQ(Render().IsOptionEnabled("CUT_PLANE"), option == "CUT_PLANE" ? c.checked : false);
        EXPECT_EQ(Find(*menu, "Save icon")->GetRenderProxy().GetColor(), ProxyColour("Accent"));
        // Both values are sent, variant first, even where the render stays the same, as for GRAD
        // on render 0.
        EXPECT_EQ(m_core->Client().GetCalls(), (std::vector<std::string>{"UpdateShaderVariant", "UpdateShaderRenderID"}));
        EXPECT_EQ(m_core->Client().GetWorldState().Get<int32_t>(StateSync::GlobalBlock::ShaderRenderID), c.render);
        // The variant is read from the render active after the click, so sending the variant of
        // the render just left would fail.
        EXPECT_EQ(m_core->Client().GetWorldState().Get<int32_t>(StateSync::GlobalBlock::ShaderVariant),
                  Render().GetActiveVariant());
        EXPECT_TRUE(menu->IsRebuildPending());
    }
}

TEST_F(VolumeMenuTest, OptionClickDuringANarrationChangesNothing)
{
    Open(1);
    Menu* menu = PushMenu();
    // Settles the rebuild of the push; otherwise the check for no pending rebuild below could fail
    // without any click having done harm.
    m_machine->Update(0.0f);
    const glm::vec4 saveColour = Find(*menu, "Save icon")->GetRenderProxy().GetColor();
    m_core->GetNarrationPlayer()->SetState(NarrationPlayer::kPlaying);
    m_core->Client().ClearCalls();

    // The two clicks cover both effects: SURFACE would move the render from 0 to 1, GRAD would
    // switch an option on within render 0.
    Send("checkbox_action", "SURFACE", 0.0f, 0.0f, false, true);
    Send("checkbox_action", "GRAD", 0.0f, 0.0f, false, true);
    EXPECT_EQ(Project().GetRenderSchemes()->GetCurrentRenderID(), 0);
    EXPECT_FALSE(Render().IsOptionEnabled("GRAD"));
    EXPECT_TRUE(m_core->Client().GetCalls().empty());
    EXPECT_EQ(Find(*menu, "Save icon")->GetRenderProxy().GetColor(), saveColour);
    EXPECT_FALSE(menu->IsRebuildPending());

    // Paused, the narration no longer holds the options.
    m_core->GetNarrationPlayer()->SetState(NarrationPlayer::kPaused);
    // The very click refused before now goes through, which shows that the playing state was what
    // held it back.
    Send("checkbox_action", "SURFACE", 0.0f, 0.0f, false, true);
    EXPECT_EQ(Project().GetRenderSchemes()->GetCurrentRenderID(), 1);
}

TEST_F(VolumeMenuTest, OptionClickOnTheAttachedProjectIsSentAsAttachedValues)
{
    Open(1);
    VoxelProject& attached = OpenAttached(1);
    PushMenu();
    // Cleared after the push, so that the list below holds the click's two updates and nothing
    // from opening the projects.
    m_core->Client().ClearCalls();

    Send("checkbox_action", "SURFACE", 0.0f, 0.0f, false, true);
    EXPECT_EQ(attached.GetRenderSchemes()->GetCurrentRenderID(), 1);
    // The order is the same as for the main project, variant before render ID, but under the
    // attached names.
    EXPECT_EQ(m_core->Client().GetCalls(),
              (std::vector<std::string>{"UpdateAttachedShaderVariant", "UpdateAttachedShaderRenderID"}));
    EXPECT_EQ(m_core->Client().GetWorldState().Get<int32_t>(StateSync::GlobalBlock::AttachedShaderRenderID), 1);
}

// --- Playback ------------------------------------------------------------------------

TEST_F(VolumeMenuTest, DraggingTheFrameSliderLoadsTheFrameOnceOnRelease)
{
    VoxelProject& project = Open(1, ProjectIO::UINT8, 10);
    Menu* menu = PushMenu();
    m_machine->Update(0.0f);
    EXPECT_TRUE(Find(*menu, "TimeSeriesSettings")->IsVisible());
    auto* slider = dynamic_cast<Slider*>(Find(*menu, "FrameSlider"));
    ASSERT_NE(slider, nullptr);
    // Counts the frame loads told to the session. The list is read afresh at each call and never
    // cleared in this test, so the count runs from the opening of the project.
    const auto loads = [this] {
        const std::vector<std::string>& calls = m_core->Client().GetCalls();
        return std::count(calls.begin(), calls.end(), "UpdateTimepointID");
    };

    const int shown = project.GetCurrentFrameId();
    // The slider is moved as well as the message sent, since the test also checks where the thumb
    // stays. The values have fractions to show how a position becomes a frame.
    for (float value : {2.0f, 5.4f, 7.9f}) {
        slider->SetValue(value);
        // The last argument says that the thumb is still held; the release further down sends
        // false.
        Send("slider_action_frame", "", value, 0.0f, true);
        m_machine->Update(0.016f);
    }
    EXPECT_EQ(project.GetCurrentFrameId(), shown) << "nothing loads during the drag";
    EXPECT_EQ(loads(), 0);
    // The label already follows the drag although no frame was loaded. 7.9 shows as 7, so the
    // fraction is dropped; rounding would give 8.
    EXPECT_EQ(LabelText(Find(*menu, "Framelabel")), "<b>Frame:</b> 7 ");
    EXPECT_FLOAT_EQ(slider->GetValue(), 7.9f) << "the update does not pull the thumb back";

    // The release is what loads: the frame becomes 7 at once, without waiting for an update.
    Send("slider_action_frame", "", 7.0f, 0.0f, false);
    EXPECT_EQ(project.GetCurrentFrameId(), 7);
    EXPECT_EQ(loads(), 1);
    m_machine->Update(0.016f);
    EXPECT_EQ(LabelText(Find(*menu, "Framelabel")), "<b>Frame:</b> 7 ");
    // With the drag over, the update does move the thumb, from 7.9 to the whole frame 7.
    EXPECT_FLOAT_EQ(slider->GetValue(), 7.0f);

    // Letting go on the frame shown loads nothing.
    Send("slider_action_frame", "", 7.0f, 0.0f, false);
    EXPECT_EQ(loads(), 1);
}

TEST_F(VolumeMenuTest, PlayLoopStepAndSpeedControlsDriveTheProjectAndShowItsState)
{
    VoxelProject& project = Open(1, ProjectIO::UINT8, 4);
    Menu* menu = PushMenu();
    m_machine->Update(0.0f);

    // The action is a toggle: the first one starts the playback and the second, below, stops it.
    Send("volaction_play_movie", "");
    EXPECT_TRUE(project.GetPlayState());
    m_machine->Update(0.016f);
    EXPECT_TRUE(Checked(Find(*menu, "PlayPauseCheckBox")));
    Send("volaction_play_movie", "");
    EXPECT_FALSE(project.GetPlayState());

    // The start value is read and not assumed; the checks below hold whichever way the loop
    // setting begins.
    const bool looping = project.IsLooping();
    Send("volaction_loop", "");
    ASSERT_NE(project.IsLooping(), looping);
    EXPECT_EQ(Checked(Find(*menu, "LoopCheckBox")), !project.IsLooping()) << "refreshed at once";
    // If the toggle above switched looping off, a second one brings it back, so the last check
    // always runs with looping on.
    if (!project.IsLooping())
        Send("volaction_loop", "");
    EXPECT_FALSE(Checked(Find(*menu, "LoopCheckBox"))) << "looping on leaves the box unchecked";

    // One step on from frame 0 and one step back, each taking effect at once, without an update.
    Send("volaction_next_frame", "");
    EXPECT_EQ(project.GetCurrentFrameId(), 1);
    EXPECT_TRUE(menu->IsRebuildPending());
    Send("volaction_previous_frame", "");
    EXPECT_EQ(project.GetCurrentFrameId(), 0);

    // With a single entry (index + 1) % 1 would be the index itself, and the checks for a change
    // below would prove nothing.
    ASSERT_GT(project.GetFrameHzIndexEnd(), 1);
    m_core->Client().ClearCalls();
    const int index = project.GetFrameHzIndex();
    // The fraction is dropped: index 2 arrives as 2.4 and still means 2, so nothing is sent.
    Send("frameHzSlider", "", static_cast<float>(index) + 0.4f);
    EXPECT_TRUE(m_core->Client().GetCalls().empty()) << "the same index changes nothing";
    const int next = (index + 1) % project.GetFrameHzIndexEnd();
    // Goes a whole table length too far on purpose. With 5 entries and index 1 the slider sends
    // 7.4, which is cut to 7 and wraps to 2, the same as next.
    Send("frameHzSlider", "", static_cast<float>(index + 1 + project.GetFrameHzIndexEnd()) + 0.4f);
    EXPECT_EQ(project.GetFrameHzIndex(), next) << "taken modulo the table";
    char hz[48];
    std::snprintf(hz, sizeof hz, "%.1f <b>Hz</b>", static_cast<double>(project.GetFrameHzValue()));
    EXPECT_EQ(LabelText(Find(*menu, "FrameHzLabel")), hz);
    // The slider is put on the wrapped index and not left at the value sent.
    EXPECT_FLOAT_EQ(dynamic_cast<Slider*>(Find(*menu, "FrameHzSlider"))->GetValue(), static_cast<float>(next));
}

// While the user holds the speed slider the refresh never moves it and keeps
// itself due; once it is let go, the slider takes the project's speed.
TEST_F(VolumeMenuTest, AHeldSpeedSliderStaysAndTheRefreshRepeats)
{
    VoxelProject& project = Open(1, ProjectIO::UINT8, 10);
    Menu* menu = PushMenu();
    m_machine->Update(0.0f);
    auto* speed = dynamic_cast<Slider*>(Find(*menu, "FrameHzSlider"));
    ASSERT_NE(speed, nullptr);
    ASSERT_GT(project.GetFrameHzIndexEnd(), 1);
    SB::EventManager& events = *m_core->GetEventManager();
    const uint8_t mask = MenuStateMachine::kMainMenuMask;
    const glm::vec2 at = speed->GetCentre();
    // The button event carries no position, so the cursor must first be moved onto the slider for
    // the press to reach it.
    events.Send(SB::BasicEvents::GUICursorMoveEvent{at.x, at.y, 0}, mask);
    events.Send(SB::BasicEvents::GUICursorButtonEvent{true, false, 0}, mask);
    ASSERT_TRUE(speed->IsDragging());

    const float held = speed->GetValue();
    const int other = (project.GetFrameHzIndex() + 1) % project.GetFrameHzIndexEnd();
    // If the new speed equalled the held value, a refresh that moved the slider would go
    // unnoticed.
    ASSERT_NE(static_cast<float>(other), held);
    project.SetFrameHzIndex(other, false);
    // Marks the refresh as due. It must stay due over the three frames below, as the slider cannot
    // take the new speed while held.
    project.SetAreMovieControlsDirty(true);
    for (int frame = 0; frame < 3; ++frame) {
        m_machine->Update(0.016f);
        EXPECT_FLOAT_EQ(speed->GetValue(), held) << "frame " << frame;
        EXPECT_TRUE(project.AreMovieControlsDirty()) << "frame " << frame;
    }

    events.Send(SB::BasicEvents::GUICursorButtonEvent{false, false, 0}, mask);
    ASSERT_FALSE(speed->IsDragging());
    // Set again after the release, so the outcome does not depend on whether letting go wrote the
    // slider's own value into the project.
    project.SetFrameHzIndex(other, false);
    m_machine->Update(0.016f);
    EXPECT_FLOAT_EQ(speed->GetValue(), static_cast<float>(project.GetFrameHzIndex()));
    // The refresh could finish this time, so it no longer marks itself as due.
    EXPECT_FALSE(project.AreMovieControlsDirty());
}

TEST_F(VolumeMenuTest, SingleFrameProjectHidesTheTimeSeriesControls)
{
    Open(1);
    Menu* menu = PushMenu();
    EXPECT_FALSE(Find(*menu, "TimeSeriesSettings")->IsVisible());
    // Regenerating the content must not bring the controls back, so visibility is checked both
    // before and after it.
    Send("volaction_regen_content", "");
    m_machine->Update(0.016f);
    EXPECT_FALSE(Find(*menu, "TimeSeriesSettings")->IsVisible());
}
