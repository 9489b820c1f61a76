// The drone director tool's panel in the application: what it shows of the
// settings, what each control does, the script list, and the two hands'
// panels keeping each other current through the studio camera.
#include "DroneDirectorToolTestSupport.h"

#include "gui/Button.h"
#include "gui/CheckBox.h"
#include "gui/GUILoader.h"
#include "gui/ScrollWindow.h"
#include "gui/Slider.h"
#include "libraries/TeleprompterScriptLibrary.h"
#include "render/RenderProxy.h"

#include "support/LogCapture.h"

#include <string>
#include <utility>
#include <vector>

namespace LumivoxTest {
namespace {

// Drives one or both hands' panels without a rendered menu: BuildPanel has the tool's menu handler
// create the element tree, Act hands that handler a made-up GUI action, and the tests read back
// labels, boxes, stored settings, camera and teleprompter. Some effects show at once in the panel
// used; others, such as the script list and the boxes that follow outside state, need a call of
// Menu()->Update first. Settings live in the static ConfigManager, while camera, teleprompter and
// script library belong to the core and are shared by both hands. Rebuilding a hand's panel
// destroys its old tree, so element pointers must be fetched again afterwards.
constexpr const char* kFocus = "label_focus_name";

class DroneDirectorToolMenuTest : public DroneDirectorToolTest {
protected:
    // The base class comes first because it starts the application and puts the tool in the right
    // hand. The settings are static and would otherwise carry over from one test to the next; the
    // values here are the ones of the "shipped" row below. A fatal failure in the base only
    // returns from the base, but the lines after it touch nothing of the application.
    void SetUp() override
    {
        DroneDirectorToolTest::SetUp();
        ConfigManager::SetFloatVariable("scrollSpeed", 1.0f);
        ConfigManager::SetFloatVariable("mirrorSize", 1.0f);
        ConfigManager::SetIntVariable("teleprompterFontSize", 2);
        ConfigManager::SetBoolVariable("SingleScript", false);
    }

    TeleprompterScriptLibrary& Scripts() { return *TheCore().GetTeleprompterScriptLibrary(); }
    // The teleprompter's laid-out text.
    std::string PrompterText()
    {
        // A missing element or one of another type gives null, so the caller sees a text mismatch
        // with "<no text>" instead of a crash.
        const auto* label = dynamic_cast<Label*>(Prompter().GetGUI()->FindElement(Teleprompter::kTextName));
        return label ? label->m_text : "<no text>";
    }
    // The hand's panel must have been built and must hold the box, since the found pointer is used
    // without a check.
    bool Checked(const char* box, bool right = true) { return Element<CheckBox>(box, right)->IsChecked(); }
    // The script list's rows: each button's argument, and whether it is
    // coloured as the selected one.
    std::vector<std::pair<std::string, bool>> Rows(bool right = true)
    {
        std::vector<std::pair<std::string, bool>> rows;
        // The proxy keeps the colour it is given in linear form.
        SB::RenderProxy highlighted;
        // Passing the expected colour through a proxy of its own gives it the same conversion as
        // the buttons' colours, which lets the comparison below be exact. The selected row is
        // expected at 0.9 times the accent colour.
        highlighted.SetColor(GUILoader::GetInstance().GetColorVariable("Accent") * 0.9f);
        const glm::vec4 highlight = highlighted.GetColor();
        ScrollWindow& window = *Element<ScrollWindow>("scripts_scrollwindow", right);
        for (size_t i = 0; i < window.GetChildCount(); ++i) {
            // A child of the window is the root of a loaded row layout; the button sits somewhere
            // inside it.
            const auto* button = dynamic_cast<Button*>(window.GetChild(i)->FindElement("Button"));
            // A row without a button still yields an entry, so the list keeps its length and the
            // mismatch names the row.
            rows.emplace_back(button ? button->GetArgument() : "<no button>",
                              button && button->GetRenderProxy().GetColor() == highlight);
        }
        return rows;
    }
};

// The action a control sends; "" for an element of another kind.
std::string ActionOf(const GUIElement& element)
{
    if (const auto* button = dynamic_cast<const Button*>(&element))
        return button->GetAction();
    if (const auto* box = dynamic_cast<const CheckBox*>(&element))
        return box->GetAction();
    if (const auto* slider = dynamic_cast<const Slider*>(&element))
        return slider->GetAction();
    // The empty string cannot match any of the actions counted below, so plain elements and labels
    // add nothing to the count.
    return std::string();
}

// Every control below `root` that sends `action`.
int CountControls(const GUIElement& root, const std::string& action)
{
    // The root itself is counted too, which is what makes the recursion work: a leaf gives 1 or 0
    // and its loop over children does not run.
    int count = ActionOf(root) == action ? 1 : 0;
    for (size_t i = 0; i < root.GetChildCount(); ++i)
        count += CountControls(*root.GetChild(i), action);
    return count;
}

// The layouts hold the named elements the handler reaches, and one control
// for each action it answers.
TEST_F(DroneDirectorToolMenuTest, LayoutsHoldTheElementsAndControlsTheHandlerUses)
{
    // The fixture owns the panel, so the reference holds until the next BuildPanel for this hand
    // or TearDown.
    GUIElement& panel = *BuildPanel();
    for (const char* label : {"label_focus_name", "mirrorSizeValue", "scrollSpeedValue", "label_font_name"})
        EXPECT_NE(Element<Label>(label), nullptr) << label;
    EXPECT_NE(Element<ScrollWindow>("scripts_scrollwindow"), nullptr);
    const struct {
        const char* name; // "" where the layout leaves the name open
        const char* action;
    } controls[] = {
        {"", "swap_focus_mode"},
        {"toggle_drone_camera", "droneToggle"},
        {"mirrorSizeSlider", "mirrorsize"},
        {"check_enable_teleprompter", "toggleTeleprompter"},
        {"scrollSpeedSlider", "scrollSpeed"},
        {"", "font_bigger"},
        {"", "font_smaller"},
        {"toggle_single_script", "singleScript"},
    };
    for (const auto& control : controls) {
        SCOPED_TRACE(control.action);
        // Zero would mean an action no control can trigger, and two would mean a second control
        // sending the same one.
        EXPECT_EQ(CountControls(panel, control.action), 1);
        // For a named control the name and the action must meet in the same element: the count
        // alone would pass if "toggle_drone_camera" existed but another check box sent
        // "droneToggle".
        if (*control.name) {
            const GUIElement* element = panel.FindElement(control.name);
            ASSERT_NE(element, nullptr);
            EXPECT_EQ(ActionOf(*element), control.action);
        }
    }

    // The script row is a layout of its own, loaded once per script, so the panel's tree cannot be
    // used to check it.
    const std::unique_ptr<GUIElement> row =
        GUILoader::GetInstance().LoadDOC(DroneDirectorToolMenuHandler::kScriptButtonLayout);
    ASSERT_NE(row, nullptr);
    EXPECT_NE(dynamic_cast<Button*>(row->FindElement("Button")), nullptr);
    EXPECT_NE(dynamic_cast<Label*>(row->FindElement("ButtonLabel")), nullptr);
}

// What the panel shows when it is built, per stored settings; a stored font
// size outside 0 to 5 (an older settings file holds 32) shows its clamp.
TEST_F(DroneDirectorToolMenuTest, BuiltPanelShowsTheSettings)
{
    // The font number runs against the letter size: 0 is "Large" and 5 is "Smallest", so 32 clamps
    // to "Smallest" and -4 to "Large". The rounding rows matter too: 0.555 becomes "56%", while
    // 2.125 is exact in binary, a tie at two decimals, and is expected as the even "2.12".
    const struct {
        const char* name;
        float scrollSpeed;
        float mirrorSize;
        int fontSize;
        bool singleScript;
        const char* speedText;
        const char* mirrorText;
        const char* fontText;
    } rows[] = {
        {"shipped", 1.0f, 1.0f, 2, false, "100%", "1.00", "Regular"},
        {"slow and small", 0.2f, 0.5f, 5, true, "20%", "0.50", "Smallest"},
        {"largest font", 0.555f, 2.125f, 0, false, "56%", "2.12", "Large"},
        {"older settings file", 1.0f, 1.0f, 32, false, "100%", "1.00", "Smallest"},
        {"below the names", 1.0f, 1.0f, -4, true, "100%", "1.00", "Large"},
    };
    LogCapture log;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ConfigManager::SetFloatVariable("scrollSpeed", row.scrollSpeed);
        ConfigManager::SetFloatVariable("mirrorSize", row.mirrorSize);
        ConfigManager::SetIntVariable("teleprompterFontSize", row.fontSize);
        ConfigManager::SetBoolVariable("SingleScript", row.singleScript);
        // The settings have to be stored before this call, because the expectations below are on
        // what the build itself puts into the panel; no Update runs in between.
        ASSERT_NE(BuildPanel(), nullptr);
        EXPECT_EQ(Text("scrollSpeedValue"), row.speedText);
        EXPECT_EQ(Element<Label>("scrollSpeedValue")->m_style, 4);
        EXPECT_FLOAT_EQ(Element<Slider>("scrollSpeedSlider")->GetValue(), row.scrollSpeed);
        EXPECT_EQ(Text("mirrorSizeValue"), row.mirrorText);
        EXPECT_EQ(Element<Label>("mirrorSizeValue")->m_style, 4);
        EXPECT_EQ(Text("label_font_name"), row.fontText);
        EXPECT_EQ(Checked("toggle_single_script"), row.singleScript);
        EXPECT_EQ(Prompter().IsFullScript(), row.singleScript) << "the teleprompter follows the setting";
        // Building does not fill the script list; it leaves the list marked dirty and the next
        // Update fills it.
        EXPECT_TRUE(Menu()->IsScriptListDirty());
    }
}

// Runs all four pairs of focus mode and teleprompter state, so neither display can pass by
// mirroring the other. Both states are set before the build and no Update follows, which means
// CreateMenu must read them itself. Focus mode 0 reads "User" and 1 reads "Data".
TEST_F(DroneDirectorToolMenuTest, BuiltPanelShowsTheCameraFocusAndTheTeleprompter)
{
    for (const int focus : {0, 1}) {
        Camera().SetFocusMode(focus);
        for (const bool shown : {false, true}) {
            Prompter().SetActive(shown);
            BuildPanel();
            EXPECT_EQ(Text(kFocus), focus == 0 ? "User" : "Data");
            EXPECT_EQ(Checked("check_enable_teleprompter"), shown);
        }
    }
}

// The sliders and the font buttons: what the panel shows and what is stored.
TEST_F(DroneDirectorToolMenuTest, ValueControlsShowAndStore)
{
    // Here storedFont is the setting before the action and font the one expected after it. A
    // stored value is clamped before the step is taken: 32 becomes 5, so "bigger" ends at 4 and
    // "smaller" stays at 5, and -7 becomes 0, where "bigger" has no further to go. A moved speed
    // slider shows "20.00%", where a freshly built panel shows "20%" for the same value.
    const struct {
        const char* name;
        int storedFont;
        const char* action;
        float value;
        const char* label;
        const char* text;
        int font;
    } rows[] = {
        {"scroll speed moved", 2, "scrollSpeed", 0.2f, "scrollSpeedValue", "20.00%", 2},
        {"mirror size moved", 2, "mirrorsize", 1.257f, "mirrorSizeValue", "1.26", 2},
        {"bigger", 2, "font_bigger", 0.0f, "label_font_name", "Medium", 1},
        {"smaller", 2, "font_smaller", 0.0f, "label_font_name", "Small", 3},
        {"bigger at the largest", 0, "font_bigger", 0.0f, "label_font_name", "Large", 0},
        {"smaller at the smallest", 5, "font_smaller", 0.0f, "label_font_name", "Smallest", 5},
        {"smaller from an older file's 32", 32, "font_smaller", 0.0f, "label_font_name", "Smallest", 5},
        {"bigger from an older file's 32", 32, "font_bigger", 0.0f, "label_font_name", "Smaller", 4},
        {"bigger from below", -7, "font_bigger", 0.0f, "label_font_name", "Large", 0},
    };
    ASSERT_TRUE(Scripts().CreateScript("Talk", "first words"));
    LogCapture log;
    int version = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ConfigManager::SetIntVariable("teleprompterFontSize", row.storedFont);
        BuildPanel();
        // Choosing the script before its text is replaced makes the teleprompter lay out the old
        // words, so new words can appear later through a fresh layout alone.
        Prompter().SetScript("Talk");
        // The script's text changes behind the teleprompter's back: only a
        // new layout shows it.
        const std::string text = "version" + std::to_string(++version);
        // The running number makes the text differ from row to row; a layout left from an earlier
        // row cannot be taken for a new one.
        Scripts().ReplaceScriptText("Talk", text);
        // Counted right before the action, so a save made while building the panel or choosing the
        // script does not satisfy the check.
        const int saves = ConfigManager::GetSaveCount();
        Act(row.action, row.value);
        EXPECT_EQ(Text(row.label), row.text);
        // Checked for the slider rows as well, where the font must still be the stored 2.
        EXPECT_EQ(ConfigManager::GetIntVariable("teleprompterFontSize"), row.font);
        EXPECT_GT(ConfigManager::GetSaveCount(), saves);
        // Searching backwards from position 0 can match at the start alone, so this asks whether
        // the action begins with "font_".
        const bool font = std::string(row.action).rfind("font_", 0) == 0;
        // The laid-out text is word-wrapped: a space follows the word.
        EXPECT_EQ(PrompterText().rfind(text + " ", 0) == 0, font) << "a font button lays the text out again";
        if (!font) {
            EXPECT_EQ(Element<Label>(row.label)->m_style, 4);
        }
    }
    // The first two rows set these values, and seven font rows with their rebuilt panels have run
    // since, so this also shows that those leave speed and mirror size alone.
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("scrollSpeed"), 0.2f);
    EXPECT_FLOAT_EQ(Prompter().GetScrollSpeed(), 0.2f);
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("mirrorSize"), 1.257f);
}

// The check boxes: the teleprompter, full-script mode and the camera, which
// the panel's box follows every frame and which leaves the radial menu's
// entry alone.
TEST_F(DroneDirectorToolMenuTest, CheckBoxesDriveTheTeleprompterAndTheCamera)
{
    BuildPanel();
    // The event goes straight to the handler and no box is clicked, so the box's state checked
    // below has to come from the handler.
    Act("toggleTeleprompter", 0.0f, true);
    EXPECT_TRUE(Prompter().IsActive());
    EXPECT_TRUE(Checked("check_enable_teleprompter"));
    Act("toggleTeleprompter", 0.0f, false);
    EXPECT_FALSE(Prompter().IsActive());
    // Changing the teleprompter behind the panel's back shows that Update reads its state again
    // and does not depend on an event from the box.
    Prompter().SetActive(true);
    Menu()->Update(kFrame);
    EXPECT_TRUE(Checked("check_enable_teleprompter")) << "follows the teleprompter";

    Act("singleScript", 0.0f, true);
    EXPECT_TRUE(Prompter().IsFullScript());
    EXPECT_TRUE(ConfigManager::GetBoolVariable("SingleScript"));
    Act("singleScript", 0.0f, false);
    EXPECT_FALSE(Prompter().IsFullScript());
    EXPECT_FALSE(ConfigManager::GetBoolVariable("SingleScript"));

    // Starting from off, the two toggles bring the camera back to off and go through the logic,
    // which leaves the radial entry at a known text for the loop to compare against.
    Camera().SetDroneEnabled(false);
    Logic()->ToggleStudioCamera();
    Logic()->ToggleStudioCamera();
    const std::string radialLabel = Radial()->GetLabel(RadialMenuComponent::kRight);
    ASSERT_EQ(radialLabel, "Turn Studio Camera On");
    for (const bool enabled : {true, false}) {
        // The event carries the opposite of the expected state, so the handler must flip the
        // camera's own state. In the first pass the camera is off and the event says false, yet
        // the camera has to come on.
        Act("droneToggle", 0.0f, !enabled);
        EXPECT_EQ(Camera().GetIsDroneEnabled(), enabled);
        EXPECT_EQ(Radial()->GetLabel(RadialMenuComponent::kRight), radialLabel);
        // The camera box is brought up to date by Update, so it is read after this call.
        Menu()->Update(kFrame);
        EXPECT_EQ(Checked("toggle_drone_camera"), enabled);
    }
    Camera().SetDroneEnabled(true);
    Menu()->Update(kFrame);
    EXPECT_TRUE(Checked("toggle_drone_camera"));

    // An action the handler does not know must change nothing, even with a value and a checked
    // flag attached.
    Act("no_such_action", 1.0f, true);
    EXPECT_TRUE(Camera().GetIsDroneEnabled());
}

// One script button per script, 85 points apart; the chosen one in the
// brighter colour, in this hand's panel only.
TEST_F(DroneDirectorToolMenuTest, ScriptListOffersEveryScript)
{
    ASSERT_TRUE(Scripts().CreateScript("Intro", "a"));
    ASSERT_TRUE(Scripts().CreateScript("Middle", "b"));
    ASSERT_TRUE(Scripts().CreateScript("Close", "c"));
    // The left hand needs the tool as well, and a frame has to pass before its menu handler is
    // asked for.
    Chain()->SetLeftTool("DroneDirectorTool");
    Frames(1);
    ASSERT_NE(Menu(false), nullptr);
    BuildPanel(true);
    BuildPanel(false);
    // This first Update after the build creates the rows; each hand has its own handler and needs
    // its own call.
    Menu(true)->Update(kFrame);
    Menu(false)->Update(kFrame);

    ScrollWindow& window = *Element<ScrollWindow>("scripts_scrollwindow");
    // Fatal on a mismatch, because the loop below dereferences rows 0 to 2.
    ASSERT_EQ(window.GetChildCount(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        GUIElement& row = *window.GetChild(i);
        const std::vector<LayoutAnchor>& anchors = row.GetLayoutAnchors();
        // Without this flag a row lacking a top anchor would pass, since the checks inside the
        // loop would not run. The expected tops are 0, 85 and 170.
        bool top = false;
        for (const LayoutAnchor& anchor : anchors)
            if (anchor.type == kAnchorTop) {
                EXPECT_EQ(anchor.unit, kUnitPt);
                EXPECT_FLOAT_EQ(anchor.value, 85.0f * static_cast<float>(i));
                top = true;
            }
        EXPECT_TRUE(top);
        const auto* label = dynamic_cast<Label*>(row.FindElement("ButtonLabel"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->m_style, 1);
        EXPECT_EQ(dynamic_cast<Button*>(row.FindElement("Button"))->GetAction(), "selected_script");
    }
    // The search finds the first row's label. The scripts were created as Intro, Middle, Close,
    // and the list keeps that order instead of sorting by name.
    EXPECT_EQ(Text("ButtonLabel"), "Intro");
    // Three rows of 85 less 30 make 225; the same sum gives the -30 expected for an empty library.
    EXPECT_FLOAT_EQ(window.GetInternalLength(), 225.0f);
    EXPECT_FLOAT_EQ(window.GetSnapInterval(), 75.0f);
    EXPECT_EQ(window.GetAttachMask(), 8) << "the right hand's panel";
    EXPECT_EQ(Element<ScrollWindow>("scripts_scrollwindow", false)->GetAttachMask(), 16);
    // Nothing chosen yet: the last script is highlighted.
    const std::vector<std::pair<std::string, bool>> lastChosen = {{"Intro", false}, {"Middle", false}, {"Close", true}};
    EXPECT_EQ(Rows(true), lastChosen);

    // A choice reaches the shared teleprompter and is also remembered by this hand's handler; the
    // rows are compared after the following Update.
    Act("selected_script", 0.0f, false, "Middle");
    EXPECT_EQ(Prompter().GetScriptName(), "Middle");
    EXPECT_EQ(Menu()->GetSelectedScript(), "Middle");
    Menu(true)->Update(kFrame);
    Menu(false)->Update(kFrame);
    const std::vector<std::pair<std::string, bool>> middleChosen = {
        {"Intro", false}, {"Middle", true}, {"Close", false}};
    EXPECT_EQ(Rows(true), middleChosen);
    // The teleprompter already runs "Middle" for both hands, so the left highlight comes from its
    // handler's own selection and not from the teleprompter.
    EXPECT_EQ(Rows(false), lastChosen) << "the other hand keeps its own";
}

// With no scripts the length formula goes below zero, to 0 * 85 - 30 = -30, and the window has to
// take it. The dirty mark left by the build must be cleared here too, although no row was made.
TEST_F(DroneDirectorToolMenuTest, EmptyScriptLibraryGivesAnEmptyList)
{
    BuildPanel();
    Menu()->Update(kFrame);
    ScrollWindow& window = *Element<ScrollWindow>("scripts_scrollwindow");
    EXPECT_EQ(window.GetChildCount(), 0u);
    EXPECT_FLOAT_EQ(window.GetInternalLength(), -30.0f);
    EXPECT_FALSE(Menu()->IsScriptListDirty());
}

// A swap on one hand's panel reaches the other's in its next frame; one by
// the radial menu reaches both.
TEST_F(DroneDirectorToolMenuTest, TwoPanelsExchangeTheFocusThroughTheCamera)
{
    Chain()->SetLeftTool("DroneDirectorTool");
    Frames(1);
    ASSERT_NE(Menu(false), nullptr);
    Camera().SetFocusMode(0);
    BuildPanel(true);
    BuildPanel(false);
    // Both panels are brought up to date first, so the dirty marks seen later come from the swaps.
    // In the pair the first flag belongs to the right hand and the second to the left.
    Menu(true)->Update(kFrame);
    Menu(false)->Update(kFrame);
    ASSERT_EQ(Camera().GetAreMenusDirty(), std::make_pair(false, false));

    Act("swap_focus_mode");
    EXPECT_EQ(Camera().GetFocusMode(), 1);
    EXPECT_EQ(Text(kFocus, true), "Data") << "at once in the panel used";
    EXPECT_EQ(Text(kFocus, false), "User");
    // The hand that swapped has already changed its own label, so the mark is set for the other
    // hand alone.
    EXPECT_EQ(Camera().GetAreMenusDirty(), std::make_pair(false, true));
    Menu(true)->Update(kFrame);
    EXPECT_EQ(Camera().GetAreMenusDirty(), std::make_pair(false, true)) << "not the right hand's to clear";
    Menu(false)->Update(kFrame);
    EXPECT_EQ(Text(kFocus, false), "Data");
    EXPECT_EQ(Camera().GetAreMenusDirty(), std::make_pair(false, false));

    // The same exchange the other way round: the last argument sends the action through the left
    // hand's handler.
    Act("swap_focus_mode", 0.0f, false, "", false);
    EXPECT_EQ(Camera().GetFocusMode(), 0);
    EXPECT_EQ(Text(kFocus, false), "User");
    EXPECT_EQ(Camera().GetAreMenusDirty(), std::make_pair(true, false));
    Menu(true)->Update(kFrame);
    EXPECT_EQ(Text(kFocus, true), "User");

    // This change comes from neither panel, so both must pick it up, each in its own Update, and
    // each clears its own mark.
    Logic()->ToggleFocusMode();
    EXPECT_EQ(Camera().GetFocusMode(), 1);
    Menu(true)->Update(kFrame);
    Menu(false)->Update(kFrame);
    EXPECT_EQ(Text(kFocus, true), "Data");
    EXPECT_EQ(Text(kFocus, false), "Data");
    EXPECT_EQ(Camera().GetAreMenusDirty(), std::make_pair(false, false));
}

} // namespace
} // namespace LumivoxTest
