// The settings menu: its frame (tabs, page swap, action table, slider
// saves), and each tab's controls as tables of action, event, stored
// setting, label text and the neighbours' calls.
#include "MenuProjectSupport.h"
#include "MenuTestSupport.h"
#include "support/LogCapture.h"
#include "volumerender/OctreeTestSupport.h"

#include "narration/NarrationPlayer.h"
#include "app/hud/HUD.h"
#include "app/menus/ConfigMenuState.h"
#include "app/menus/DefaultMenuState.h"
#include "app/vrscene/ScreenSaver.h"

#include "narration/AudioScene.h"
#include "narration/KeyFrameManager.h"

#include "projects/VoxelProject.h"

#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/RenderSchemes.h"

#include "gui/Button.h"
#include "gui/CheckBox.h"
#include "gui/Label.h"
#include "gui/ScrollWindow.h"
#include "gui/Slider.h"

#include "render/ShaderManager.h"
#include "render/TextEngine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

using LumivoxTest::ChannelsProject;
using LumivoxTest::LogCapture;
using LumivoxTest::MenuMachineTest;
using LumivoxTest::TestMenuState;

namespace {

// Drives the settings menu through the same events its controls send. Open puts a fresh menu on
// the machine's stack, Send and its shorthands post GUIAction events to it, and the readers look
// up labels, boxes and sliders by name in its element tree. Settings, the save counter and the
// recorded session calls are shared state, so tests set values before opening a page and compare
// save counts as differences.
class ConfigMenuStateTest : public MenuMachineTest {
protected:
    // A failed ASSERT in the base set-up only leaves that function, so the fatal flag has to be
    // tested here before going on. The reset gives each test the default settings; ConfigManager
    // is reached through static calls, so values written by an earlier test would otherwise still
    // be there.
    void SetUp() override
    {
        MenuMachineTest::SetUp();
        if (HasFatalFailure())
            return;
        ConfigManager::ResetConfig();
    }

    // The bottom state, a state below and the settings menu the machine's
    // table builds.
    ConfigMenuState* Open()
    {
        // The two lower states are pushed on the first call only. A test that closes the menu and
        // calls Open again gets the new menu on the same stack, so the depth after Open is 3 both
        // times.
        if (m_machine->GetStackDepth() == 0) {
            m_machine->PushState<DefaultMenuState>();
            Push("below");
        }
        // The cast gives null when the table builds some other state, and the other helpers use
        // m_menu without a check. The first frame test asserts on the result.
        m_menu = dynamic_cast<ConfigMenuState*>(m_machine->PushStateById(MenuState::kSettings));
        // What the push itself told the session is not the menu's doing.
        Client().ClearCalls();
        return m_menu;
    }
    // Builds the event a control would send and posts it under the main menu's mask. Tests read
    // settings and labels straight after it with no update between, so handling has to finish
    // inside the call. Only closing the menu and the polled parts need a machine update as well.
    void Send(const std::string& action, const std::string& argument = "", bool checked = false, float value = 0.0f,
              bool inProgress = false)
    {
        SB::BasicEvents::GUIAction event;
        event.action = action;
        event.argument = argument;
        event.checked = checked;
        event.value = value;
        event.inProgress = inProgress;
        m_core->GetEventManager()->Send(event, MenuStateMachine::kMainMenuMask);
    }
    void Check(const std::string& action, bool checked) { Send(action, "", checked); }
    // With inProgress true this is one step of a drag; with false it is the release, which is the
    // step that stores the value.
    void Slide(const std::string& action, float value, bool inProgress = false)
    {
        Send(action, "", false, value, inProgress);
    }
    // Null means either that no element of that name is in the tree or that it has another type.
    // Only the page currently shown hangs in the tree, so controls of the other tabs are not found
    // either.
    template <class T>
    T* Element(const std::string& name)
    {
        return dynamic_cast<T*>(m_menu->GetGUIRoot()->FindElement(name));
    }
    // A missing label yields a text that names it, so a comparison fails with a readable message
    // instead of a crash.
    std::string Text(const std::string& name)
    {
        Label* label = Element<Label>(name);
        return label ? label->m_text : "(no label " + name + ")";
    }
    // Does nothing when the label is missing; a later Text call on the same name then reports
    // that.
    void SetLabelText(const std::string& name, const std::string& text)
    {
        if (Label* label = Element<Label>(name))
            label->m_text = text;
    }
    // The value -100 stands for a missing label and differs from the styles the tests expect.
    int Style(const std::string& name)
    {
        Label* label = Element<Label>(name);
        return label ? label->m_style : -100;
    }
    // The expectation inside matters when a test wants false: a missing box also returns false,
    // and only the EXPECT_NE makes that case fail.
    bool IsChecked(const std::string& name)
    {
        CheckBox* box = Element<CheckBox>(name);
        EXPECT_NE(box, nullptr) << name;
        return box && box->IsChecked();
    }
    // A missing slider is reported by the expectation, and the -1 keeps the caller's own
    // comparison from reading through null.
    float SliderValue(const std::string& name)
    {
        Slider* slider = Element<Slider>(name);
        EXPECT_NE(slider, nullptr) << name;
        return slider ? slider->GetValue() : -1.0f;
    }
    // The holder whose single child is swapped on a tab change.
    GUIElement* TabContent() { return m_menu->GetGUIRoot()->FindElement("TabContent"); }
    // A running count, so tests note it before an action and compare the difference instead of
    // expecting an absolute number.
    static int Saves() { return ConfigManager::GetSaveCount(); }
    // A colour variable as a render proxy keeps it (linear).
    static glm::vec4 ProxyColor(const char* variable)
    {
        // The colour goes through a proxy of its own, so expected and actual values have had the
        // same conversion and can be compared exactly.
        SB::RenderProxy proxy;
        proxy.SetColor(GUILoader::GetInstance().GetColorVariable(variable));
        return proxy.GetColor();
    }
    LumivoxTest::RecordingMultiplayerClient& Client() { return m_core->Client(); }
    RoomManager& Room() { return m_core->Room(); }
    AudioDeviceSelector& Devices() { return *m_core->GetAudioScene()->GetDeviceSelector(); }

    // Set by Open and not cleared when the menu is popped. After a close, call Open again before
    // using any helper that reads it.
    ConfigMenuState* m_menu = nullptr;
};

} // namespace

// --- The frame -----------------------------------------------------------------

TEST_F(ConfigMenuStateTest, OpensOnGeneralWithTheActiveTabMarked)
{
    ASSERT_NE(Open(), nullptr) << "the machine's table builds the settings menu for identifier 2";
    EXPECT_EQ(m_menu->GetStateId(), MenuState::kSettings);
    EXPECT_TRUE(m_menu->IsMenuOpen());
    EXPECT_FALSE(m_menu->WantsNonGUIDraw());
    EXPECT_EQ(m_menu->GetCurrentTab(), ConfigMenuState::kGeneralTab);

    const glm::vec4 faint = ProxyColor("FaintBackground");
    const glm::vec4 active = ProxyColor("Background");
    // If both colours were equal, the checks below could not tell the active tab from the others.
    ASSERT_NE(faint, active);
    // The active caption is the plain one wrapped in bold and colour tags. The other three must be
    // bare, which also shows that no tab keeps its marking by mistake.
    const struct {
        const char* button;
        const char* label;
        const char* caption;
    } tabs[] = {
        {"button_generalTab", "GeneralLabel", "<b><c#e89c38ff>General</c></b>"},
        {"button_octreeTab", "OctreeLabel", "Rendering"},
        {"button_captureTab", "VideoLabel", "Video"},
        {"button_audioTab", "AudioLabel", "Audio"},
    };
    for (const auto& tab : tabs) {
        SCOPED_TRACE(tab.button);
        const bool isActive = std::string(tab.button) == "button_generalTab";
        GUIElement* button = Element<GUIElement>(tab.button);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->GetRenderProxy().GetColor(), isActive ? active : faint);
        // Despite its name, ActiveLine is visible on the tabs that are not active and hidden on
        // the one that is.
        EXPECT_EQ(button->FindElement("ActiveLine")->IsVisible(), !isActive);
        EXPECT_EQ(Text(tab.label), tab.caption);
    }

    // Any tab shown before: a new menu opens on General again.
    Send("button_audioTab");
    EXPECT_EQ(m_menu->GetCurrentTab(), ConfigMenuState::kAudioTab);
    EXPECT_EQ(Text("AudioLabel"), "<b><c#e89c38ff>Audio</c></b>");
    EXPECT_EQ(Text("GeneralLabel"), "General");
    // The update after the close lets the machine take the menu off the stack. Without it the next
    // Open could land on top of the old menu instead of replacing it.
    Send("volaction_close");
    m_machine->Update(0.0f);
    EXPECT_EQ(Open()->GetCurrentTab(), ConfigMenuState::kGeneralTab);
}

TEST_F(ConfigMenuStateTest, TabContentHoldsExactlyTheShownPageAndOnlyItsActionsAnswer)
{
    Open();
    // The sequence returns to a page already shown (Rendering twice) and selects General twice in
    // a row, so both re-adding an old page and choosing the current one must still leave exactly
    // one child.
    const char* order[] = {"button_octreeTab", "button_captureTab", "button_octreeTab", "button_audioTab",
                           "button_generalTab", "button_generalTab", "button_captureTab"};
    // Runs parallel to order: General is page 0, Rendering 1, Video 2 and Audio 3. An entry added
    // to one array needs its partner in the other.
    const int tabOf[] = {1, 2, 1, 3, 0, 0, 2};
    for (size_t i = 0; i < std::size(order); ++i) {
        SCOPED_TRACE(order[i]);
        Send(order[i]);
        // Fatal on purpose, since the following lines take child 0 without a check. A count of two
        // would mean that the old page was not removed before the new one was added.
        ASSERT_EQ(TabContent()->GetChildCount(), 1u);
        EXPECT_EQ(TabContent()->GetChild(0), m_menu->GetPage(tabOf[i])) << "the template's page itself, not a copy";
        EXPECT_EQ(TabContent()->GetChild(0)->GetName(), "ScrollingList");
        auto* page = dynamic_cast<ScrollWindow*>(TabContent()->GetChild(0));
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->GetSnapInterval(), 1.17549435e-38f);
        // Closing has to work from every tab, so its action must be in the table again after each
        // rebuild.
        EXPECT_EQ(m_menu->GetActionTable().count("volaction_close"), 1u);
    }

    // Rendering, then General: the Rendering page's actions are gone.
    Send("button_octreeTab");
    Send("button_generalTab");
    // From -1 a working step would go to 0, so a value that stays at -1 proves the action was not
    // handled.
    ConfigManager::SetIntVariable("skyboxID", -1);
    // The capture has to exist before the action is sent, or the message would be missed.
    LogCapture log;
    const int saves = Saves();
    Send("skybox_next");
    EXPECT_TRUE(log.Contains("Unknown event: skybox_next"));
    EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), -1);
    EXPECT_EQ(Saves(), saves);
}

TEST_F(ConfigMenuStateTest, RefreshRebuildsOnlyAShownRenderingPage)
{
    Open();
    // A refresh sent while Video is shown must neither switch to Rendering nor change the current
    // tab. The same action without the argument does switch.
    Send("button_captureTab");
    Send("button_octreeTab", "refresh");
    EXPECT_EQ(m_menu->GetCurrentTab(), ConfigMenuState::kVideoTab);

    Send("button_octreeTab");
    // Writing the setting directly does not touch the page: the label still names skybox 0, the
    // default. Only the refresh reads the stored 2 and shows its name.
    ConfigManager::SetIntVariable("skyboxID", 2);
    EXPECT_EQ(Text("label_skybox_name"), "Nebulae");
    Send("button_octreeTab", "refresh");
    EXPECT_EQ(m_menu->GetCurrentTab(), ConfigMenuState::kRenderingTab);
    EXPECT_EQ(Text("label_skybox_name"), "Sunset") << "built again from the current values";
}

TEST_F(ConfigMenuStateTest, DraggingASliderSavesOnceOnReleaseWhileItsLabelAndKnobFollow)
{
    Open();
    const int saves = Saves();
    // Each step is sent as a drag in progress. Knob and label must follow at once, while the
    // setting keeps its default of 1.0 until the release.
    for (float value : {0.3f, 0.5f, 0.7f}) {
        Slide("menuBrightness", value, true);
        EXPECT_FLOAT_EQ(SliderValue("menuBrightnessSlider"), value);
    }
    EXPECT_EQ(Text("menuBrightnessValue"), "70%");
    EXPECT_EQ(Style("menuBrightnessValue"), ConfigMenuState::kValueLabelStyle);
    EXPECT_EQ(Saves(), saves) << "nothing written while dragging";
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("menuBrightness"), 1.0f);
    // The release carries its own value, 0.8, and not the last dragged 0.7, so the stored number
    // must come from this event.
    Slide("menuBrightness", 0.8f);
    EXPECT_EQ(Saves(), saves + 1);
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("menuBrightness"), 0.8f);
    EXPECT_EQ(Text("menuBrightnessValue"), "80%");
}

TEST_F(ConfigMenuStateTest, TheMenuButtonAndCloseEachPopOnlyTheMenu)
{
    for (const char* how : {"menu button", "volaction_close"}) {
        SCOPED_TRACE(how);
        Open();
        // Taken with the menu already on the stack, so one less means that the menu alone has gone
        // and the two states below it remain.
        const size_t depth = m_machine->GetStackDepth();
        if (std::string(how) == "menu button")
            m_menu->OnMenuButton();
        else
            Send(how);
        m_machine->Update(0.0f);
        EXPECT_EQ(m_machine->GetStackDepth(), depth - 1);
    }
}

// --- General -------------------------------------------------------------------

TEST_F(ConfigMenuStateTest, GeneralCheckBoxesShowAndStoreTheirSettingsSavingOncePerClick)
{
    // Each row ties three names together that need not match: the element in the layout, the
    // action it sends and the setting it writes. For example check_enableTexMeshShading sends
    // enableTexMeshShading, which stores meshTexLuminanceOn. A new box on the General page needs a
    // row here and its setting in the defaults test at the end.
    const struct {
        const char* element;
        const char* action;
        const char* setting;
    } rows[] = {
        {"check_swc_loop", "loop_control", "loopControl"},
        {"check_component_color", "single_color_swc", "componentColoring"},
        {"scaleBar", "scaleBar", "scaleBar"},
        {"distanceFade", "distanceFade", "distanceFade"},
        {"RenderToolsForScreenshot", "RenderToolsForScreenshot", "RenderToolsForScreenshot"},
        {"demoMode", "demoMode", "demoMode"},
        {"cutSWC", "cutSWC", "cutSWC"},
        {"check_cutMesh", "volaction_cutMesh", "cutMesh"},
        {"check_interpolateVoxels", "interpolateVoxels", "interpolateVoxels"},
        {"check_renderInsideOfMeshes", "renderInsideOfMeshes", "renderMeshBackFaces"},
        {"check_showBoundingBox", "showBoundingBox", "showBoundingBox"},
        {"check_showCitation", "showCitation", "showCitation"},
        {"check_showLabels", "showLabels", "showLabels"},
        {"check_watertight", "watertightROI", "watertight"},
        {"check_showButtonLabels", "showButtonLabels", "showButtonLabels"},
        {"check_colorBlind", "colorBlind", "useColorBlindMode"},
        {"check_easierTouchpadControls", "easierTouchpadControls", "easierTouchpadControls"},
        {"check_hideKeyFrameIndicatorsByDefault", "hideKeyFrameIndicatorsByDefault", "hideKeyFrameIndicatorsByDefault"},
        {"check_swipeToRotate", "swipeToRotate", "swipeToRotate"},
        {"check_enableTexMeshShading", "enableTexMeshShading", "meshTexLuminanceOn"},
        {"check_usePodium", "usePodium", "usePodium"},
    };
    // All settings are made true before the page is filled, whatever their defaults are. Each box
    // must then start checked, and each click to false is a real change.
    for (const auto& row : rows)
        ConfigManager::SetBoolVariable(row.setting, true);
    Open();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.action);
        EXPECT_TRUE(IsChecked(row.element));
        EXPECT_EQ(Element<CheckBox>(row.element)->GetAction(), row.action) << "the layout pairs box and setting";
        const int saves = Saves();
        Check(row.action, false);
        EXPECT_FALSE(ConfigManager::GetBoolVariable(row.setting));
        EXPECT_EQ(Saves(), saves + 1);
    }
    // Of all these boxes only the mesh cut is reported to the session, and only once. The list
    // covers the whole loop because the calls were last cleared in Open.
    EXPECT_EQ(Client().GetCalls(), (std::vector<std::string>{"UpdateCutMeshes"}));
    ConfigManager::SetBoolVariable("demoMode", false);
}

TEST_F(ConfigMenuStateTest, GeneralSlidersFillAndWriteTheirLabels)
{
    // These must be stored before Open, because the General page reads them while it is being
    // filled.
    ConfigManager::SetFloatVariable("radiusMultiplier", 1.5f);
    ConfigManager::SetFloatVariable("surfaceCutOffset", 2.25f);
    ConfigManager::SetFloatVariable("menuBrightness", 0.5f);
    ConfigManager::SetFloatVariable("headClippingRadius", 0.3f);
    ConfigManager::SetFloatVariable("controllerSmoothing", 2.0f);
    Open();
    // The column filled is the label text made from the stored value, and text is the one after
    // sliding to value. The offset 2.25 is exact in binary, so one decimal is a tie, and the
    // expected 2.2 takes the even digit. In the last row the action ends in Slider but the setting
    // does not.
    const struct {
        const char* action;
        const char* slider;
        const char* label;
        const char* setting;
        const char* filled;
        float value;
        const char* text;
    } rows[] = {
        {"radiusMultiplier", "RadiusSizeSlider", "radius_multiplier_value", "radiusMultiplier", "1.5x", 2.0f, "2.0x"},
        {"surfaceCutOffset", "CutSurfaceOffsetSlider", "surfaceCutOffset_label", "surfaceCutOffset", "2.2", 3.0f,
         "3.0"},
        {"menuBrightness", "menuBrightnessSlider", "menuBrightnessValue", "menuBrightness", "50%", 0.25f, "25%"},
        {"headClippingRadius", "headClippingRadiusSlider", "headClippingRadiusValue", "headClippingRadius", "0.3x",
         0.5f, "0.5x"},
        {"controllerSmoothingSlider", "controllerSmoothingSlider", "controllerSmoothingValue", "controllerSmoothing",
         "2.0", 1.5f, "1.5"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.action);
        EXPECT_EQ(Text(row.label), row.filled);
        EXPECT_EQ(Style(row.label), 4);
        EXPECT_FLOAT_EQ(SliderValue(row.slider), ConfigManager::GetFloatVariable(row.setting));
        // Cleared for each row, so the check after the drag sees only what this drag reported.
        Client().ClearCalls();
        Slide(row.action, row.value, true);
        EXPECT_TRUE(Client().GetCalls().empty()) << "the cut distance is reported on release only";
        Slide(row.action, row.value);
        EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable(row.setting), row.value);
        EXPECT_EQ(Text(row.label), row.text);
        EXPECT_FLOAT_EQ(SliderValue(row.slider), row.value);
    }
    // This is the 3.0 from the release in the surfaceCutOffset row; the other rows must not write
    // the shared cut distance.
    EXPECT_FLOAT_EQ(Client().GetWorldState().Get<float>(StateSync::GlobalBlock::MeshCutDistance), 3.0f);
}

TEST_F(ConfigMenuStateTest, WithoutAProjectTheDifferenceShaderBoxLeavesThePageForGood)
{
    Open();
    // The box is gone from the tree altogether, while its label stays there and is merely hidden.
    // Code that looks up the box therefore has to cope with null.
    EXPECT_EQ(Element<GUIElement>("check_useDifferenceShader"), nullptr);
    ASSERT_NE(Element<GUIElement>("useDifferenceShaderLabel"), nullptr);
    EXPECT_FALSE(Element<GUIElement>("useDifferenceShaderLabel")->IsVisible());
    Send("button_octreeTab");
    // The project arrives while another tab is shown, so General is filled again with a project
    // present. The box still stays away, because it was taken out of the page this menu holds.
    m_core->SetProject(std::make_unique<ChannelsProject>(m_core.get(), 2));
    Send("button_generalTab");
    EXPECT_EQ(Element<GUIElement>("check_useDifferenceShader"), nullptr) << "not back until the menu opens again";
    // Another box of the same page is still found, so the missing one is not just the result of an
    // empty page.
    EXPECT_EQ(Element<GUIElement>("check_showLabels") != nullptr, true);
}

// A box taken off a page that was already laid out keeps its rectangle: it
// must not answer a click there any more.
TEST_F(ConfigMenuStateTest, ADifferenceShaderBoxTakenOffLaterAnswersNoClick)
{
    // Opened before the project is initialised, since the test needs the project's current render.
    // At the end the project is dropped first and the schemes are freed after it; keep that order.
    RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
    auto owned = std::make_unique<ChannelsProject>(m_core.get(), 1);
    owned->Init();
    // Ownership moves to the core two lines on, so a plain pointer is kept for later use. It and
    // render are valid only until the project is set to null.
    VoxelProject* project = owned.get();
    m_core->SetProject(std::move(owned));
    RenderSchemes::Render* render = project->GetRenderSchemes()->GetCurrentRender();
    ASSERT_NE(render, nullptr);
    // With COLORRGB off the render counts as one without channel colours, which is the condition
    // for the box to be shown. It has to be set before Open fills the page.
    render->EnableOption("COLORRGB", false, true);
    Open();
    CheckBox* box = Element<CheckBox>("check_useDifferenceShader");
    ASSERT_NE(box, nullptr) << "a render without channel colours can use it";
    EXPECT_TRUE(Element<GUIElement>("useDifferenceShaderLabel")->IsVisible());
    // Laid out on a 1280 x 960 surface at 96 dots per inch.
    m_menu->GetGUIRoot()->Update(GUIViewport{1.0f, 4.0f / 3.0f, 1280, 960, 0.75f, 0.75f}, 0.0f, true);
    // Saved while the box is still in the tree and laid out. The second click needs the same spot
    // after the box has been taken off, when it can no longer be looked up.
    const glm::vec2 place = box->GetCentre();
    // Listens under the mask that the clicks are sent with; under another mask the recorder would
    // stay empty and the last check would pass for nothing.
    LumivoxTest::GUIEventRecorder clicks(*m_core->GetEventManager(), MenuStateMachine::kMainMenuMask);
    Click(place, 0, MenuStateMachine::kMainMenuMask);
    // Proves that the place really hits the box before the box is removed. Without this the later
    // silence could simply be a click that misses.
    ASSERT_EQ(clicks.actions.size(), 1u);
    EXPECT_EQ(clicks.actions[0].action, "useDifferenceShader") << "the box answers where it is";

    // The render gains channel colours; the rebuilt page drops the box.
    render->EnableOption("COLORRGB", true, true);
    // Selecting the tab that is already shown fills its page again, and that is when the changed
    // option is noticed.
    Send("button_generalTab");
    EXPECT_EQ(Element<GUIElement>("check_useDifferenceShader"), nullptr);
    EXPECT_FALSE(Element<GUIElement>("useDifferenceShaderLabel")->IsVisible());
    // Otherwise the action of the first click would still be in the list and fail the loop below.
    clicks.actions.clear();
    Click(place, 0, MenuStateMachine::kMainMenuMask);
    // The list is searched instead of being expected empty, because some other control may lie at
    // that spot and answer.
    for (const SB::BasicEvents::GUIAction& action : clicks.actions)
        EXPECT_NE(action.action, "useDifferenceShader") << "the box taken off is deaf";
    m_core->SetProject(nullptr);
    RenderSchemes::Free();
}

TEST_F(ConfigMenuStateTest, ColorBlindRecoloursOnlyProjectsOfTwoChannelsOrMore)
{
    using Colors = VoxelProject::Colors;
    // One channel is the case that must stay untouched, two the smallest that is recoloured. Each
    // pass uses its own project and its own menu.
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        auto owned = std::make_unique<ChannelsProject>(m_core.get(), channels);
        VoxelProject* project = owned.get();
        m_core->SetProject(std::move(owned));
        // All four channel colours are noted, even for a project with one channel, because
        // recolouring writes four slots whatever the channel count is.
        const Colors before[] = {project->GetColorIdForChannel(0), project->GetColorIdForChannel(1),
                                 project->GetColorIdForChannel(2), project->GetColorIdForChannel(3)};
        Open();
        Check("colorBlind", true);
        EXPECT_TRUE(ConfigManager::GetBoolVariable("useColorBlindMode"));
        // With two channels, slots 0 to 3 become 6, 2, 4 and 5 when the mode is switched on, and
        // 0, 3, 5 and 6 when it is switched off. Switching off sets this fixed list and does not
        // restore the colours noted in before.
        const Colors on[] = {Colors(6), Colors(2), Colors(4), Colors(5)};
        for (int channel = 0; channel < 4; ++channel)
            EXPECT_EQ(project->GetColorIdForChannel(channel), channels == 2 ? on[channel] : before[channel]);
        Check("colorBlind", false);
        const Colors off[] = {Colors(0), Colors(3), Colors(5), Colors(6)};
        for (int channel = 0; channel < 4; ++channel)
            EXPECT_EQ(project->GetColorIdForChannel(channel), channels == 2 ? off[channel] : before[channel]);
        // The menu is closed so that the next pass opens a new one against its own project.
        Send("volaction_close");
        m_machine->Update(0.0f);
    }
}

TEST_F(ConfigMenuStateTest, ExhibitModeStartsAndClosesTheMenuAndTheStateBelow)
{
    Open();
    const size_t depth = m_machine->GetStackDepth();
    Send("button_startExhibitMode");
    m_machine->Update(0.0f);
    EXPECT_TRUE(m_core->GetScreenSaver()->GetIsExhibitMode());
    // Two states go, the menu and the one below it. From a depth of 3 only the bottom state is
    // left.
    EXPECT_EQ(m_machine->GetStackDepth(), depth - 2);
    m_core->GetScreenSaver()->SetIsExhibitMode(false);
}

TEST_F(ConfigMenuStateTest, SharedCutValuesAreShownAndMirroredEveryFrameWithoutBeingStored)
{
    ConfigManager::SetBoolVariable("cutMesh", false);
    ConfigManager::SetFloatVariable("surfaceCutOffset", 1.0f);
    // The shared values, true and 4.0, differ from the stored false and 1.0, so the page shows
    // plainly which source it read.
    StateSync::WorldState& world = Client().World();
    world.Set(StateSync::GlobalBlock::CutMeshes, bool(true));
    world.Set(StateSync::GlobalBlock::MeshCutDistance, float(4.0f));
    // Set before Open, because the page picks its source while it is filled. In this state the cut
    // controls take the shared values even though no session is connected.
    m_core->GetNarrationPlayer()->SetState(2);
    Open();
    EXPECT_TRUE(IsChecked("check_cutMesh"));
    EXPECT_EQ(Text("surfaceCutOffset_label"), "4.0");

    // Mirrored only once a playback has written the shared state.
    world.Set(StateSync::GlobalBlock::MeshCutDistance, float(5.0f));
    // The shared distance is already 5.0, but the changed flag is not set, so the frame must leave
    // the label at 4.0.
    m_machine->Update(0.016f);
    EXPECT_EQ(Text("surfaceCutOffset_label"), "4.0");
    // With the flag set, the next frame copies both shared values into the controls. No event is
    // sent, so nothing is to be stored.
    world.SetChanged(true);
    world.Set(StateSync::GlobalBlock::CutMeshes, bool(false));
    m_machine->Update(0.016f);
    EXPECT_FALSE(IsChecked("check_cutMesh"));
    EXPECT_EQ(Text("surfaceCutOffset_label"), "5.0");
    EXPECT_FLOAT_EQ(SliderValue("CutSurfaceOffsetSlider"), 5.0f);
    EXPECT_FALSE(ConfigManager::GetBoolVariable("cutMesh"));
    // The stronger of the two storage checks: the controls have shown 4.0 and 5.0, yet the setting
    // still holds 1.0. The box ended on false, which is also its stored value.
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("surfaceCutOffset"), 1.0f);
    m_core->GetNarrationPlayer()->SetState(0);
}

// --- Rendering -------------------------------------------------------------------

TEST_F(ConfigMenuStateTest, WorkingSetWrapsAndDepthClampsWithTheirLabels)
{
    // The working set moves in steps of 0.1 and wraps: up from 2.0 gives 0.1, down from 0.1 gives
    // 2.0. The depth stops at 0 and 10 instead, and a stored value outside that range is pulled in
    // by the first step, so 15 becomes 10 even when stepping up and -3 becomes 0 when stepping
    // down. Depth 0 reads None, and the working set text ends in a space.
    const struct {
        const char* action;
        float blockStop;
        int maxLevel;
        const char* label;
        float storedBlockStop;
        int storedMaxLevel;
        const char* text;
    } rows[] = {
        {"volaction_inc_workingset", 2.0f, 0, "label_workingset_size", 0.1f, 0, "0.100 "},
        {"volaction_dec_workingset", 0.1f, 0, "label_workingset_size", 2.0f, 0, "2.000 "},
        {"volaction_inc_workingset", 1.0f, 0, "label_workingset_size", 1.1f, 0, "1.100 "},
        {"volaction_inc_maxdepth", 1.0f, 10, "label_maxdepth", 1.0f, 10, "10"},
        {"volaction_dec_maxdepth", 1.0f, 0, "label_maxdepth", 1.0f, 0, "None"},
        {"volaction_dec_maxdepth", 1.0f, 1, "label_maxdepth", 1.0f, 0, "None"},
        {"volaction_inc_maxdepth", 1.0f, 15, "label_maxdepth", 1.0f, 10, "10"},
        {"volaction_dec_maxdepth", 1.0f, -3, "label_maxdepth", 1.0f, 0, "None"},
    };
    Open();
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.action) + " from " + std::to_string(row.blockStop) + "/" +
                     std::to_string(row.maxLevel));
        ConfigManager::SetFloatVariable("blockStop", row.blockStop);
        ConfigManager::SetIntVariable("maxLevel", row.maxLevel);
        // Selecting the tab again fills the page from the values just stored. The step then starts
        // from this row and not from the result of the previous one.
        Send("button_octreeTab");
        const int saves = Saves();
        Send(row.action);
        // Adding or subtracting 0.1 in float is not exact, so the result is compared with a small
        // tolerance.
        EXPECT_NEAR(ConfigManager::GetFloatVariable("blockStop"), row.storedBlockStop, 1e-6f);
        EXPECT_EQ(ConfigManager::GetIntVariable("maxLevel"), row.storedMaxLevel);
        EXPECT_EQ(Text(row.label), row.text);
        // A step is saved even when it changes nothing, as with up at 10 or down at 0.
        EXPECT_EQ(Saves(), saves + 1);
    }
    // Filling the page does not clamp: 15 is shown as it is, and only a step would bring it down
    // to 10. The working set still holds the 1.0 of the last row.
    ConfigManager::SetIntVariable("maxLevel", 15);
    Send("button_octreeTab");
    EXPECT_EQ(Text("label_maxdepth"), "15") << "shown as stored until the first step";
    EXPECT_EQ(Text("label_workingset_size"), "1.000 ");
}

TEST_F(ConfigMenuStateTest, RenderingCheckBoxesAndFoveation)
{
    ConfigManager::SetFloatVariable("voxelDistortionCoeff", 2.5f);
    Open();
    Send("button_octreeTab");
    // The coefficient runs from 1 to 4 and the label gives the share of that range: (2.5 - 1) / 3
    // is 50%, 4.0 is 100% and 1.0 is 0%.
    EXPECT_EQ(Text("FoveationValue"), "50%");
    EXPECT_EQ(Style("FoveationValue"), 4);
    EXPECT_FLOAT_EQ(SliderValue("FoveationSlider"), 2.5f);
    const struct {
        const char* element;
        const char* action;
        const char* setting;
    } rows[] = {
        {"check_showSubBoundingBoxes", "showSubBoundingBoxes", "showSubBoundBoxs"},
        {"check_forceIsotropicity", "forceIsotropicity", "forceIsotropicity"},
        {"check_enable_fxaa", "enableFXAA", "FXAA"},
        {"check_enable_msaa", "enableMSAA", "MSAA"},
    };
    // The MSAA row below stores MSAA, while the Video tab uses useMSAA. The value is noted first
    // so that a mix-up of the two names shows.
    const bool videoMsaa = ConfigManager::GetBoolVariable("useMSAA");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.action);
        // Each box is flipped from whatever its default is, so the check does not depend on the
        // shipped values.
        const bool was = ConfigManager::GetBoolVariable(row.setting);
        EXPECT_EQ(IsChecked(row.element), was);
        Check(row.action, !was);
        EXPECT_EQ(ConfigManager::GetBoolVariable(row.setting), !was);
    }
    EXPECT_EQ(ConfigManager::GetBoolVariable("useMSAA"), videoMsaa) << "the Video tab's setting is another one";

    const int saves = Saves();
    Slide("Foveation", 4.0f, true);
    EXPECT_EQ(Text("FoveationValue"), "100%");
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("voxelDistortionCoeff"), 2.5f);
    Slide("Foveation", 1.0f);
    EXPECT_EQ(Text("FoveationValue"), "0%");
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("voxelDistortionCoeff"), 1.0f);
    // Two slider events but one save: the drag to 4.0 changed the label only, and the release at
    // 1.0 wrote the setting.
    EXPECT_EQ(Saves(), saves + 1);
}

TEST_F(ConfigMenuStateTest, InterpolatingVoxelsEmptiesBothOctreesAndStoresTheSetting)
{
    // Started at false, so that the click to true is a real change of the setting.
    ConfigManager::SetBoolVariable("interpolateVoxels", false);
    auto main = std::make_unique<ChannelsProject>(m_core.get(), 1);
    auto attached = std::make_unique<ChannelsProject>(m_core.get(), 1, true);
    main->Init();
    attached->Init();
    // Both octrees must hold blocks beforehand, or the later counts of zero would prove nothing.
    ASSERT_GT(main->LoadBlocks(), 0u);
    ASSERT_GT(attached->LoadBlocks(), 0u);
    // Fetched before the projects are moved into the core. The octrees stay with their projects,
    // so these pointers remain good while the core holds them.
    OctreeDriver* mainOctree = main->GetOctree();
    OctreeDriver* attachedOctree = attached->GetOctree();
    m_core->SetProject(std::move(main));
    m_core->SetAttachedProject(std::move(attached));
    Open();
    const int saves = Saves();

    Send("interpolateVoxels", "", true);
    EXPECT_EQ(mainOctree->GetLoadedBlocks(), 0u);
    EXPECT_EQ(attachedOctree->GetLoadedBlocks(), 0u);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("interpolateVoxels"));
    EXPECT_EQ(Saves(), saves + 1);
}

TEST_F(ConfigMenuStateTest, FoveationIsReappliedToBothProjectsOnRelease)
{
    // Stored before foveation is switched on, so both renderers start from 1.5 and a later 3.0 can
    // only come from the release.
    ConfigManager::SetFloatVariable("voxelDistortionCoeff", 1.5f);
    auto main = std::make_unique<ChannelsProject>(m_core.get(), 1);
    auto attached = std::make_unique<ChannelsProject>(m_core.get(), 1, true);
    main->Init();
    attached->Init();
    main->SetFoveated(true);
    // The projects hand out weak pointers. Locking them here keeps both renderers alive for the
    // whole test, even after the projects have moved into the core.
    std::shared_ptr<DenseVoxelRenderer> mainRenderer = main->GetDVR().lock();
    std::shared_ptr<DenseVoxelRenderer> attachedRenderer = attached->GetDVR().lock();
    ASSERT_TRUE(mainRenderer && attachedRenderer);
    attached->SetFoveated(true);
    m_core->SetProject(std::move(main));
    m_core->SetAttachedProject(std::move(attached));
    Open();
    Send("button_octreeTab");

    Slide("Foveation", 3.0f, true);
    // A drag does not reach the renderers, since the setting still holds 1.5. Only the release
    // stores the new value and applies it.
    EXPECT_FLOAT_EQ(mainRenderer->GetDistortionCoefficient(), 1.5f) << "the stored coefficient, while dragging";
    Slide("Foveation", 3.0f);
    EXPECT_FLOAT_EQ(mainRenderer->GetDistortionCoefficient(), 3.0f);
    EXPECT_FLOAT_EQ(attachedRenderer->GetDistortionCoefficient(), 3.0f);

    // A project without foveation stays without.
    m_core->GetAttachedProject()->SetFoveated(false);
    // The main project must take 2.0 while the attached one, with foveation off, stays at 1.0, the
    // coefficient the label shows as 0%. Applying a new value must not switch foveation back on.
    Slide("Foveation", 2.0f);
    EXPECT_FLOAT_EQ(mainRenderer->GetDistortionCoefficient(), 2.0f);
    EXPECT_FALSE(attachedRenderer->GetIsFoveatedEnabled());
    EXPECT_FLOAT_EQ(attachedRenderer->GetDistortionCoefficient(), 1.0f);
}

// --- Room, skybox and seating ----------------------------------------------------

TEST_F(ConfigMenuStateTest, SkyboxStepsCycleAndTheGreenScreenBlocksThem)
{
    ConfigManager::SetIntVariable("skyboxID", -1);
    Open();
    Send("button_octreeTab");
    EXPECT_EQ(Text("label_skybox_name"), "None");
    // The ring is None, Nebulae, Sunny, Sunset, that is -1, 0, 1 and 2. Four steps forward pass
    // Sunset and end on None again, and four steps back do the same the other way round. The
    // room's windows are hidden exactly when the id is negative.
    const struct {
        const char* action;
        int id;
        const char* name;
    } steps[] = {
        {"skybox_next", 0, "Nebulae"}, {"skybox_next", 1, "Sunny"},  {"skybox_next", 2, "Sunset"},
        {"skybox_next", -1, "None"},   {"skybox_prev", 2, "Sunset"}, {"skybox_prev", 1, "Sunny"},
        {"skybox_prev", 0, "Nebulae"}, {"skybox_prev", -1, "None"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.action) + " to " + step.name);
        Send(step.action);
        EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), step.id);
        EXPECT_EQ(Text("label_skybox_name"), step.name);
        EXPECT_EQ(Room().GetWindowsHidden(), step.id < 0);
    }
    // The fixture starts unconnected, so the steps change the local room and settings but must not
    // call the session.
    EXPECT_TRUE(Client().GetCalls().empty()) << "nothing reported outside a session";

    // The green screen is id -2, which lies outside the ring. While it is on, both step actions
    // are refused without a save, so a step cannot switch it off by accident.
    Check("enableGreenScreen", true);
    EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), -2);
    EXPECT_EQ(Text("label_skybox_name"), "Green Screen");
    const int saves = Saves();
    Send("skybox_next");
    Send("skybox_prev");
    EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), -2);
    EXPECT_EQ(Saves(), saves);
    Check("enableGreenScreen", false);
    EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), -1);
    EXPECT_EQ(Text("label_skybox_name"), "None");
}

TEST_F(ConfigMenuStateTest, SkyboxNamesAndWordsOutsideTheListReadNone)
{
    // The five known ids have names; ids on either side of them must read None instead of running
    // past the name table.
    const struct {
        int id;
        const char* name;
    } names[] = {{0, "Nebulae"}, {1, "Sunny"}, {2, "Sunset"}, {-1, "None"}, {-2, "Green Screen"},
                 {5, "None"},    {-3, "None"}, {-7, "None"},  {99, "None"}};
    for (const auto& row : names)
        EXPECT_EQ(std::string(ConfigMenuState::SkyboxName(row.id)), row.name) << row.id;
    // Modes outside the four known ones, including a negative one, read OFF.
    for (int mode : {4, 200, -1})
        EXPECT_EQ(std::string(ConfigMenuState::TableModeText(mode)), "OFF") << mode;

    // The keep flag travels inside the skybox word by flipping bit 3, so -1 with the flag is -1 ^
    // 8 = -9. In a negative id that bit is already set, so a cleared bit means keep there, the
    // reverse of a positive id. This is why -2 without the flag comes back unchanged.
    EXPECT_EQ(ConfigMenuState::SkyboxWord(-1, true), -9);
    EXPECT_EQ(ConfigMenuState::SkyboxIdOf(-9), -1);
    EXPECT_TRUE(ConfigMenuState::KeepFlagOf(-9));
    EXPECT_EQ(ConfigMenuState::SkyboxIdOf(ConfigMenuState::SkyboxWord(-2, false)), -2);
    EXPECT_FALSE(ConfigMenuState::KeepFlagOf(ConfigMenuState::SkyboxWord(2, false)));

    // Connected: a peer's word is the current skybox; an id beyond the list
    // shows "None" and steps on from there.
    Client().SetState(2);
    // Id 5 with the keep flag makes the word 13. No skybox has that id, so the name reads None,
    // while the flag is still decoded and the box is checked.
    Client().World().Set(StateSync::GlobalBlock::SkyboxID, int32_t(8 ^ 5));
    Open();
    Send("button_octreeTab");
    EXPECT_EQ(Text("label_skybox_name"), "None");
    EXPECT_TRUE(IsChecked("check_keepTVandFloor"));
    Client().World().Set(StateSync::GlobalBlock::SkyboxID, int32_t(ConfigMenuState::SkyboxWord(-1, true)));
    // The session's skybox is now -1, so the step leads to 0. Had the menu stepped from its own
    // stored default, 0, the result would have been 1.
    Send("skybox_next");
    EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), 0);
    // Brings the update the client has sent into the world state, so that the next line can read
    // the word that went out. Here it is 0 with the flag, which is 8.
    Client().EchoOutgoingUpdate();
    EXPECT_EQ(Client().World().Get<int32_t>(StateSync::GlobalBlock::SkyboxID), ConfigMenuState::SkyboxWord(0, true))
        << "the session's keep flag";
    Client().SetState(0);
}

TEST_F(ConfigMenuStateTest, SeatingFollowsEachTableModesChairRule)
{
    Open();
    Send("button_octreeTab");
    // Mode 0 has no chairs and mode 3 always has two. Mode 1 goes up to 10 and mode 2 up to 12,
    // and stepping down from 0 gives that maximum; counts are bytes, where a bare decrement would
    // give 255. Entering mode 1 keeps the count and leaves the chair label alone, even with the 12
    // from the round table. Entering any other mode sets 12, 2 or 0.
    const struct {
        const char* action;
        uint8_t mode;
        uint8_t chairs;
        uint8_t expectedMode;
        uint8_t expectedChairs;
        const char* table;
        const char* chairLabel; // null: not written
    } rows[] = {
        {"add_chair", 1, 10, 1, 10, nullptr, "10"},
        {"remove_chair", 1, 0, 1, 10, nullptr, "10"},
        {"remove_chair", 2, 0, 2, 12, nullptr, "12"},
        {"add_chair", 2, 31, 2, 0, nullptr, "0"},
        {"add_chair", 3, 5, 3, 2, nullptr, "2"},
        {"add_chair", 0, 5, 0, 0, nullptr, "0"},
        {"table_next", 0, 7, 1, 7, "Conference", nullptr},
        {"table_next", 1, 20, 2, 12, "Round Table", "12"},
        {"table_next", 2, 12, 3, 2, "Interview", "2"},
        {"table_next", 3, 2, 0, 0, "OFF", "0"},
        {"table_prev", 0, 0, 3, 2, "Interview", "2"},
        {"table_prev", 2, 12, 1, 12, "Conference", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.action) + " at mode " + std::to_string(row.mode) + " with " +
                     std::to_string(row.chairs));
        // Mode and count are written straight to the room, so each row starts from its own state,
        // including counts that the menu itself would not produce.
        Room().SetTableSeating(row.mode);
        Room().SetChairCount(row.chairs);
        // A marker text shows whether the action wrote the label at all. Reading a number alone
        // could not tell a fresh label from an old one.
        SetLabelText("chair_label", "unset");
        Send(row.action);
        EXPECT_EQ(Room().GetTableMode(), row.expectedMode);
        EXPECT_EQ(Room().GetChairCount(), row.expectedChairs);
        // Chair rows have no table text, because those actions do not change the mode.
        if (row.table) {
            EXPECT_EQ(Text("label_table"), row.table);
        }
        EXPECT_EQ(Text("chair_label"), row.chairLabel ? row.chairLabel : "unset");
    }
    EXPECT_TRUE(Client().GetCalls().empty());
}

TEST_F(ConfigMenuStateTest, InMirrorModeSeatingActionsOnlyWarn)
{
    // The HUD draws its warning line with the application's text program.
    TextEngine::GetInstance().SetShader(ShaderManager::GetInstance().GetShader("textShader.fs", "textShader.vs", ""));
    Open();
    Send("button_octreeTab");
    // A mode and a count from which the actions would normally move on, so unchanged values show
    // that mirror mode stopped them.
    Room().SetTableSeating(1);
    Room().SetChairCount(4);
    // The flag is read from the shared world state although the client is not connected.
    Client().World().Set(StateSync::GlobalBlock::IsMirrorModeEnabled, bool(true));
    const struct {
        const char* action;
        const char* warning;
    } rows[] = {
        {"table_next", "Cannot Adjust Table in Mirror Mode"},
        {"table_prev", "Cannot Adjust Table in Mirror Mode"},
        {"add_chair", "Cannot Adjust Chairs in Mirror Mode"},
        {"remove_chair", "Cannot Adjust Chairs in Mirror Mode"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.action);
        Send(row.action);
        EXPECT_EQ(m_core->GetHUD()->GetLastWarningText(), row.warning);
        EXPECT_EQ(m_core->GetHUD()->GetWarningDuration(), 2000);
        EXPECT_EQ(Room().GetTableMode(), 1);
        EXPECT_EQ(Room().GetChairCount(), 4);
    }
    EXPECT_TRUE(Client().GetCalls().empty());
    // The text engine is a single shared instance, so the shader set for this test is taken out
    // again before the next one runs.
    TextEngine::GetInstance().SetShader(nullptr);
}

TEST_F(ConfigMenuStateTest, ConnectedRoomChangesAreReportedToTheSession)
{
    Client().SetState(2);
    StateSync::WorldState& world = Client().World();
    // The shared values are chosen to differ from the local room and settings, so each control
    // shows which of the two it reads. The local table is set to mode 0 while the session has mode
    // 1.
    world.Set(StateSync::GlobalBlock::SkyboxID, int32_t(ConfigMenuState::SkyboxWord(1, false)));
    world.Set(StateSync::GlobalBlock::IsRoomOn, bool(false));
    world.Set(StateSync::GlobalBlock::UseAutoBrightness, bool(true));
    world.Set(StateSync::GlobalBlock::RoomBrightness, float(0.4f));
    world.Set(StateSync::GlobalBlock::FurnitureSettingID, uint8_t(1));
    world.Set(StateSync::GlobalBlock::ChairCount, uint8_t(6));
    Room().SetTableSeating(0);
    Open();
    Send("button_octreeTab");
    EXPECT_EQ(Text("label_skybox_name"), "Sunny");
    EXPECT_FALSE(IsChecked("check_showRoom"));
    // Despite its name, this box is checked while automatic brightness is on.
    EXPECT_TRUE(IsChecked("check_manual_brightness"));
    EXPECT_EQ(Text("roomBrightnessValue"), "40%");
    EXPECT_EQ(Text("label_table"), "OFF") << "the table label is the local room's";

    // Cleared again so that the list compared below starts with the first change and holds nothing
    // from opening the Rendering page.
    Client().ClearCalls();
    // From the local mode 0 the step would lead to 1. The result 2 proves that the session's mode
    // 1 was the start.
    Send("table_next");
    EXPECT_EQ(Room().GetTableMode(), 2) << "stepped from the session's conference table";
    // The table change has put 12 chairs in the local room. The shared count is set to six again
    // so that the next step has a known start, and 7 can only come from 6 + 1.
    world.Set(StateSync::GlobalBlock::ChairCount, uint8_t(6));
    Send("add_chair");
    EXPECT_EQ(Room().GetChairCount(), 7) << "counted from the session's six chairs";
    Check("showRoom", true);
    Slide("roomBrightness", 0.6f, true);
    EXPECT_TRUE(IsChecked("check_manual_brightness")) << "a drag leaves the automatic brightness on";
    Slide("roomBrightness", 0.6f);
    // Releasing the slider turns the automatic brightness off, in the box as well as in the
    // setting, since a value chosen by hand would otherwise have no lasting effect.
    EXPECT_FALSE(IsChecked("check_manual_brightness"));
    EXPECT_FALSE(ConfigManager::GetBoolVariable("useAutoRoomBrightness"));
    Check("keepTVandFloor", true);
    // The order counts. The table change reports the table and then its new chair count, and the
    // added chair gives the second count. The brightness release reports the automatic mode before
    // the value, and the drag before it reports nothing. The keep flag has no call of its own and
    // goes out with the skybox.
    EXPECT_EQ(Client().GetCalls(),
              (std::vector<std::string>{"UpdateConferenceTableID", "UpdateChairCount", "UpdateChairCount",
                                        "UpdateIsRoomOn", "UpdateAutoBrightness", "UpdateRoomBrightnessValue",
                                        "UpdateSkyboxID"}));
    Client().EchoOutgoingUpdate();
    // The skybox stays 1 and gains the flag, so the word becomes 1 ^ 8 = 9.
    EXPECT_EQ(world.Get<int32_t>(StateSync::GlobalBlock::SkyboxID), ConfigMenuState::SkyboxWord(1, true));
    EXPECT_TRUE(Room().GetKeepTVandFloor());
    Client().SetState(0);
}

// --- Video -------------------------------------------------------------------------

TEST_F(ConfigMenuStateTest, CaptureModeResolutionAndFrameRateSteps)
{
    // Modes, resolutions and rates each step round a ring. A stored value that is not in its list
    // counts as the first entry: 999 steps up from 720 to 1080, a rate of 50 steps up from 24 to
    // 30 or back to 60, and an unknown mode steps on like Normal. A mode change also picks a
    // resolution of the new mode, as 5120 is no use in Normal. The phone mode has a single size,
    // so steps stay on 2048.
    const struct {
        const char* action;
        const char* mode;
        int resolution;
        int rate;
        const char* expectedMode;
        int expectedResolution;
        int expectedRate;
        const char* resolutionLabel;
    } rows[] = {
        {"vidcapture_increase_state", "Normal", 1080, 30, "Stereo for PC", 4096, 30, "4096 x 4096"},
        {"vidcapture_decrease_state", "Normal", 1080, 30, "Stereo for Phone", 2048, 30, "2048 x 2048"},
        {"vidcapture_increase_state", "Fisheye", 720, 30, "Stereo for PC", 4096, 30, "4096 x 4096"},
        {"vidcapture_decrease_state", "Stereo for PC", 5120, 30, "Normal", 720, 30, "1280 x 720"},
        {"vidcapture_increase_resolution", "Stereo for Phone", 2048, 30, "Stereo for Phone", 2048, 30, "2048 x 2048"},
        {"vidcapture_decrease_resolution", "Stereo for Phone", 2048, 30, "Stereo for Phone", 2048, 30, "2048 x 2048"},
        {"vidcapture_increase_resolution", "Normal", 1440, 30, "Normal", 720, 30, "1280 x 720"},
        {"vidcapture_decrease_resolution", "Normal", 720, 30, "Normal", 1440, 30, "2560 x 1440"},
        {"vidcapture_increase_resolution", "Normal", 999, 30, "Normal", 1080, 30, "1920 x 1080"},
        {"vidcapture_increase_framerate", "Normal", 1080, 60, "Normal", 1080, 24, "1920 x 1080"},
        {"vidcapture_decrease_framerate", "Normal", 1080, 24, "Normal", 1080, 60, "1920 x 1080"},
        {"vidcapture_increase_framerate", "Normal", 1080, 50, "Normal", 1080, 30, "1920 x 1080"},
        {"vidcapture_decrease_framerate", "Normal", 1080, 50, "Normal", 1080, 60, "1920 x 1080"},
    };
    Open();
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.action) + " from " + row.mode + " " + std::to_string(row.resolution) + " " +
                     std::to_string(row.rate));
        ConfigManager::SetStringVariable("videoCaptureMode", row.mode);
        ConfigManager::SetIntVariable("videoCaptureResolution", row.resolution);
        ConfigManager::SetIntVariable("captureFrameRate", row.rate);
        // The tab is selected again so that the page takes up this row's mode, resolution and rate
        // before the step.
        Send("button_captureTab");
        Send(row.action);
        EXPECT_EQ(ConfigManager::GetStringVariable("videoCaptureMode"), row.expectedMode);
        EXPECT_EQ(ConfigManager::GetIntVariable("videoCaptureResolution"), row.expectedResolution);
        EXPECT_EQ(ConfigManager::GetIntVariable("captureFrameRate"), row.expectedRate);
        EXPECT_EQ(Text("label_current_capture_mode"), row.expectedMode);
        EXPECT_EQ(Text("label_current_resolution"), row.resolutionLabel);
        EXPECT_EQ(Text("label_current_framerate"), std::to_string(row.expectedRate));
    }
    // A stored resolution outside the list shows the first entry.
    ConfigManager::SetIntVariable("videoCaptureResolution", 999);
    ConfigManager::SetIntVariable("captureFrameRate", 50);
    Send("button_captureTab");
    EXPECT_EQ(Text("label_current_resolution"), "1280 x 720");
    EXPECT_EQ(Text("label_current_framerate"), "50") << "an unlisted rate shows as stored";
    // The last row ended in Normal, whose list is 720, 1080 and 1440.
    EXPECT_EQ(m_menu->GetResolutionList().size(), 3u);
}

TEST_F(ConfigMenuStateTest, WhileCapturingTheFormatIsKept)
{
    ConfigManager::SetStringVariable("videoCaptureMode", "Normal");
    ConfigManager::SetIntVariable("videoCaptureResolution", 1080);
    ConfigManager::SetIntVariable("captureFrameRate", 30);
    ConfigManager::SetFloatVariable("captureBitRateMbps", 20.0f);
    ConfigManager::SetBoolVariable("useHighDataQuality", true);
    Open();
    Send("button_captureTab");
    EXPECT_EQ(Text("capture_bitRate_value"), "20.0 Mbps");
    // From here on, whatever would change the format of the running capture must be refused, and a
    // control that was moved must go back to its stored value.
    m_core->GetKeyFrameManager()->SetIsCapturing(true);
    const int saves = Saves();
    for (const char* action : {"vidcapture_increase_state", "vidcapture_decrease_resolution",
                               "vidcapture_increase_framerate"})
        Send(action);
    Send("stereoResolution", "4096");
    Slide("captureBitRate", 50.0f);
    // The slider was sent 50 but has to show 20 again; otherwise the knob would claim a bit rate
    // that is not in use.
    EXPECT_FLOAT_EQ(SliderValue("BitRateSlider"), 20.0f);
    Check("captureDataQuality", false);
    EXPECT_TRUE(IsChecked("check_dataQuality")) << "the click is undone";
    // One count covers all the refused actions above, including the stereo resolution, which is
    // not read back on its own here.
    EXPECT_EQ(Saves(), saves);
    EXPECT_EQ(ConfigManager::GetStringVariable("videoCaptureMode"), "Normal");
    EXPECT_EQ(ConfigManager::GetIntVariable("videoCaptureResolution"), 1080);
    EXPECT_EQ(ConfigManager::GetIntVariable("captureFrameRate"), 30);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("useHighDataQuality"));

    // Smoothing and multisampling stay free.
    Slide("captureCameraSmoothing", 0.7f);
    Check("useMSAA", true);
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("cameraSmoothing"), 0.7f);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("useMSAA"));
    m_core->GetKeyFrameManager()->SetIsCapturing(false);

    // The same event that was ignored during the capture now works, so the refusal came from the
    // capture and not from the event.
    Send("stereoResolution", "4096");
    // The whole argument has to be a number. A parser that stops at the first letter would have
    // stored 12.
    Send("captureResolution", "12ab");
    EXPECT_EQ(ConfigManager::GetIntVariable("stereoResolution"), 4096);
    EXPECT_EQ(ConfigManager::GetIntVariable("captureResolution"), 1080) << "not a decimal number: ignored";
}

// --- Audio -------------------------------------------------------------------------

TEST_F(ConfigMenuStateTest, DeviceNamesShowTheirParenthesisedPart)
{
    // Both names start after the first opening bracket. The input name runs to the end and loses
    // only a closing bracket that is the very last character, so "Mic (USB) left" gives "USB)
    // left". The output name stops at the last closing bracket, giving "USB", and is empty when
    // there is none. A name without an opening bracket gives an empty text in both.
    const struct {
        const char* device;
        const char* input;
        const char* output;
    } rows[] = {
        {"Speakers (Example Audio)", "Example Audio", "Example Audio"},
        {"Mic (USB) left", "USB) left", "USB"},
        {"Plain", "", ""},
        {"Open (end", "end", ""},
        {"A (b) c (d)", "b) c (d", "b) c (d"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ConfigMenuState::InputDeviceShownName(row.device), row.input) << row.device;
        EXPECT_EQ(ConfigMenuState::OutputDeviceShownName(row.device), row.output) << row.device;
    }
}

TEST_F(ConfigMenuStateTest, DeviceListsAreBuiltOnTheNextPollAndFollowTheDevices)
{
    Devices().SetAvailableDeviceNames({"Mic (USB) left", "Headset Mic"}, {"Speakers (Example Audio)"});
    // Chosen before the menu opens. Its name has no brackets, so its shown text will be empty, and
    // the item can be told only by its full name.
    Devices().SetInputDevice("Headset Mic");
    Open();
    Send("button_audioTab");
    // Looked up in the page itself and not in the shown tree, so the same pointers still serve
    // after the tab has been left.
    auto* inputs = dynamic_cast<ScrollWindow*>(m_menu->GetPage(3)->FindElement("audio_input_list_container"));
    auto* outputs = dynamic_cast<ScrollWindow*>(m_menu->GetPage(3)->FindElement("audio_output_list_container"));
    ASSERT_NE(inputs, nullptr);
    ASSERT_NE(outputs, nullptr);
    EXPECT_EQ(inputs->GetChildCount(), 0u) << "built by the update, not the page fill";
    // Half a poll interval must build nothing; the second 0.1 s completes the 0.2 s.
    m_machine->Update(0.1f);
    EXPECT_EQ(inputs->GetChildCount(), 0u) << "polled every 0.2 s";
    m_machine->Update(0.1f);
    ASSERT_EQ(inputs->GetChildCount(), 2u);
    ASSERT_EQ(outputs->GetChildCount(), 1u);
    // Two items of 90 each make the length of 180, and the list snaps by the same 90. The items
    // themselves are placed 80 apart, as the loop below checks.
    EXPECT_FLOAT_EQ(inputs->GetInternalLength(), 180.0f);
    EXPECT_FLOAT_EQ(inputs->GetSnapInterval(), 90.0f);

    const glm::vec4 accent = ProxyColor("Accent");
    const struct {
        const char* device;
        const char* shown;
        bool chosen;
    } items[] = {{"Mic (USB) left", "USB) left", false}, {"Headset Mic", "", true}};
    for (size_t i = 0; i < std::size(items); ++i) {
        SCOPED_TRACE(items[i].device);
        GUIElement* item = inputs->GetChild(i);
        // Starts at -1, so an item without a top anchor in points fails the check, even the first
        // one, whose place is 0.
        float top = -1.0f;
        for (const LayoutAnchor& anchor : item->GetLayoutAnchors())
            if (anchor.type == kAnchorTop && anchor.unit == kUnitPt)
                top = anchor.value;
        EXPECT_FLOAT_EQ(top, 80.0f * static_cast<float>(i));
        // The element name and the argument carry the full device name and not the shown one.
        // Shown names can be empty or alike, so they would not do to pick a device.
        auto* root = dynamic_cast<Button*>(item->FindElement(std::string("item_root_") + items[i].device));
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->GetAction(), "select_audio_input");
        EXPECT_EQ(root->GetArgument(), items[i].device);
        EXPECT_EQ(root->GetRenderProxy().GetColor() == accent, items[i].chosen);
        EXPECT_EQ(dynamic_cast<Label*>(item->FindElement("item_name"))->m_text, items[i].shown);
    }
    EXPECT_EQ(dynamic_cast<Label*>(outputs->GetChild(0)->FindElement("item_name"))->m_text, "Example Audio");

    // A device plugged in appears at the next poll.
    Devices().SetAvailableDeviceNames({"Mic (USB) left", "Headset Mic", "New (Mic)"}, {"Speakers (Example Audio)"});
    m_machine->Update(0.2f);
    EXPECT_EQ(inputs->GetChildCount(), 3u);

    // A device that fails to open changes nothing.
    Devices().SetFailingDevice("New (Mic)");
    // Noted after the failing device is set up. The refused selection must neither change the
    // current device nor write the setting.
    const int saves = Saves();
    Send("select_audio_input", "New (Mic)");
    EXPECT_EQ(Devices().GetCurrentInputDeviceName(), "Headset Mic");
    EXPECT_EQ(Saves(), saves);
    Send("select_audio_input", "Mic (USB) left");
    EXPECT_EQ(ConfigManager::GetStringVariable("defaultAudioInput"), "Mic (USB) left");
    EXPECT_EQ(Saves(), saves + 1);
    // The marking is updated by the poll and not by the selection, so a full interval has to pass
    // before the colour is read.
    m_machine->Update(0.2f);
    EXPECT_EQ(inputs->FindElement("item_root_Mic (USB) left")->GetRenderProxy().GetColor(), accent);
    Send("select_audio_output", "Speakers (Example Audio)");
    EXPECT_EQ(ConfigManager::GetStringVariable("defaultAudioOutput"), "Speakers (Example Audio)");

    // The lists survive a tab change: they live in the page.
    Send("button_generalTab");
    // The page is out of the shown tree now but still belongs to the menu, so the list pointer
    // stays good and its items are kept.
    EXPECT_EQ(inputs->GetChildCount(), 3u);
}

// Without devices each list says so in a line of its own, and the
// level meter stays dark; a microphone plugged in replaces the line and
// lights the meter's resting bars.
TEST_F(ConfigMenuStateTest, EmptyDeviceListsSaySoAndTheMeterStaysDarkWithoutAMicrophone)
{
    Devices().SetAvailableDeviceNames({}, {});
    Open();
    Send("button_audioTab");
    m_machine->Update(0.2f);
    GUIElement* page = m_menu->GetPage(3);
    for (const auto& [list, text] : {std::pair<const char*, const char*>{"audio_input_list_container",
                                                                          "No microphone found"},
                                     {"audio_output_list_container", "No speakers found"}}) {
        SCOPED_TRACE(list);
        auto* container = dynamic_cast<ScrollWindow*>(page->FindElement(list));
        // Fatal, because the lines below read the first child.
        ASSERT_NE(container, nullptr);
        ASSERT_EQ(container->GetChildCount(), 1u);
        EXPECT_EQ(dynamic_cast<Label*>(container->GetChild(0)->FindElement("item_name"))->m_text, text);
        // The placeholder has a name of its own, so it cannot be taken for a device item, whose
        // name starts with item_root_.
        EXPECT_NE(container->FindElement("item_none"), nullptr);
    }
    for (int bar = 1; bar <= 5; ++bar)
        EXPECT_FALSE(page->FindElement("input" + std::to_string(bar))->IsVisible()) << bar;

    // Only a microphone is added, so the meter must depend on the input devices alone.
    Devices().SetAvailableDeviceNames({"Mic (USB)"}, {});
    m_machine->Update(0.2f);
    auto* inputs = dynamic_cast<ScrollWindow*>(page->FindElement("audio_input_list_container"));
    // The count is one both before and after, which is why the next two lines check by name that
    // the placeholder has gone and the device has come.
    ASSERT_EQ(inputs->GetChildCount(), 1u);
    EXPECT_EQ(inputs->FindElement("item_none"), nullptr);
    EXPECT_NE(inputs->FindElement("item_root_Mic (USB)"), nullptr);
    // One more poll passes before the meter is read, by which time the bars must be visible.
    m_machine->Update(0.2f);
    for (int bar = 1; bar <= 5; ++bar)
        EXPECT_TRUE(page->FindElement("input" + std::to_string(bar))->IsVisible()) << bar;
}

TEST_F(ConfigMenuStateTest, LevelMeterToneAndSpatialAudio)
{
    Devices().SetAvailableDeviceNames({"Mic (USB)"}, {"Speakers (Example Audio)"});
    Open();
    Send("button_audioTab");
    // The bars mirror each other around the middle one, which reacts most. Height is amplitude
    // times weight plus a base of 0.05, capped at 1 and given in percent: at 1000 the middle bar
    // reaches 95% and the outer ones 35%, and at 5000 all five are full.
    const float weights[] = {0.0003f, 0.0006f, 0.0009f, 0.0006f, 0.0003f};
    for (int amplitude : {0, -5, 1000, 5000}) {
        SCOPED_TRACE(amplitude);
        m_core->GetAudioScene()->SetCaptureAmplitude(amplitude);
        m_machine->Update(0.2f);
        // Zero and negative amplitudes count as 1, so the bars rest just above 5% and never shrink
        // below the base.
        const float a = static_cast<float>(std::max(amplitude, 1));
        for (int bar = 0; bar < 5; ++bar) {
            GUIElement* element = m_menu->GetGUIRoot()->FindElement("input" + std::to_string(bar + 1));
            ASSERT_NE(element, nullptr);
            // Stays at -1 when the bar has no relative height anchor, which then fails the
            // comparison.
            float height = -1.0f;
            for (const LayoutAnchor& anchor : element->GetLayoutAnchors())
                if (anchor.type == kAnchorHeight && anchor.unit == kUnitRel)
                    height = anchor.value;
            EXPECT_NEAR(height, std::min(a * weights[bar] + 0.05f, 1.0f) * 100.0f, 1e-4f) << bar;
        }
    }
    GUIElement* middle = m_menu->GetGUIRoot()->FindElement("input3");
    m_core->GetAudioScene()->SetCaptureAmplitude(0);
    m_machine->Update(0.2f);
    // A worked value beside the formula: amplitude 0 counts as 1, and 0.0009 + 0.05 makes 5.09%.
    // It relies on the height being the last of the element's anchors.
    EXPECT_NEAR(middle->GetLayoutAnchors().back().value, 5.09f, 1e-4f);

    // Tones already queued are counted first, so the button must add exactly one.
    const int tones = m_core->GetAudioScene()->GetQueuedToneCount();
    Send("button_audioOutputTest");
    EXPECT_EQ(m_core->GetAudioScene()->GetQueuedToneCount(), tones + 1);
    Check("useSpatialAudio", false);
    // The box has to change both the stored setting and the running audio scene; one without the
    // other would last only until a restart, or only begin after it.
    EXPECT_FALSE(ConfigManager::GetBoolVariable("useSpatialAudio"));
    EXPECT_FALSE(m_core->GetAudioScene()->GetUseSpatialAudio());
}

// --- Defaults ----------------------------------------------------------------------

// Every setting the tabs show has a shipped default of the type they read.
TEST(ConfigMenuDefaultsTest, EverySettingTheTabsReadHasATypedDefault)
{
    // The shipped file is read as plain text, without the fixture or ConfigManager, so values set
    // by other tests play no part. If the file cannot be opened, the text is empty and every name
    // below is reported.
    std::ifstream in(std::string(LUMIVOX_DATA_DIR) + "/DefaultVarConfig.xml");
    std::stringstream text;
    text << in.rdbuf();
    const std::string document = text.str();
    // Kept by hand: a setting that a tab starts to read needs its name here, under the type it is
    // read with.
    const struct {
        const char* type;
        std::vector<const char*> names;
    } rows[] = {
        {"bool",
         {"loopControl", "componentColoring", "scaleBar", "distanceFade", "RenderToolsForScreenshot", "demoMode",
          "cutSWC", "cutMesh", "interpolateVoxels", "renderMeshBackFaces", "showBoundingBox", "showCitation",
          "showLabels", "watertight", "showButtonLabels", "useColorBlindMode", "easierTouchpadControls",
          "hideKeyFrameIndicatorsByDefault", "swipeToRotate", "meshTexLuminanceOn", "usePodium", "showSubBoundBoxs",
          "forceIsotropicity", "FXAA", "MSAA", "useAutoRoomBrightness", "useHighDataQuality", "useMSAA",
          "useSpatialAudio"}},
        {"float",
         {"radiusMultiplier", "surfaceCutOffset", "menuBrightness", "headClippingRadius", "controllerSmoothing",
          "blockStop", "voxelDistortionCoeff", "skyboxBrightness", "roomBrightness", "captureBitRateMbps",
          "cameraSmoothing"}},
        {"int", {"maxLevel", "skyboxID", "videoCaptureResolution", "captureFrameRate", "stereoResolution",
                 "captureResolution"}},
        {"string", {"videoCaptureMode", "defaultAudioInput", "defaultAudioOutput"}},
    };
    for (const auto& row : rows) {
        for (const char* name : row.names) {
            // Matches the element by type, name and the start of its value, in that attribute
            // order, whatever the value is. A setting listed under the wrong type therefore fails
            // too. The names go into the pattern unescaped, which works because they contain only
            // letters. A failed name does not stop the loop, so one run lists all that are
            // missing.
            EXPECT_TRUE(std::regex_search(document, std::regex(std::string("<") + row.type + " name=\"" + name +
                                                               "\" value=\"")))
                << row.type << " " << name;
        }
    }
}
