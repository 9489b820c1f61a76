// The volume action menu's generated choices: the option boxes and the
// surface box, the palette panel and its list, the shader preset buttons,
// and the palette and preset actions, over projects of the shipped render
// schemes (render 0's option list replaced where a case needs its own).
#include "VolumeMenuTestSupport.h"

#include "gui/CheckBox.h"
#include "gui/ScrollWindow.h"

#include "render/Material.h"
#include "render/MaterialDefinition.h"
#include "render/ShaderManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using LumivoxTest::ProxyColour;
using LumivoxTest::VolumeMenuTest;
using Menu = DenseVoxelActionMenuState;
using Option = RenderSchemes::Render::Option;

namespace {

// Gives null both for a null element and for one that is not a check box, so callers assert on the
// result where the type matters.
CheckBox* OptionsBox(GUIElement* element) { return dynamic_cast<CheckBox*>(element); }

// The horizontal placement the menu wrote into the clone's last anchor.
float LastAnchorValue(const GUIElement& element)
{
    // An element without anchors gives -1, which lies outside the percentages the cases expect, so
    // a missing placement fails the comparison instead of crashing the test.
    const std::vector<LayoutAnchor>& anchors = element.GetLayoutAnchors();
    return anchors.empty() ? -1.0f : anchors.back().value;
}

// The first left anchor decides. The two negative results tell failures apart: -1 is a left anchor
// in some unit other than relative, -2 is no left anchor.
float LeftAnchor(GUIElement* element)
{
    for (const LayoutAnchor& anchor : element->GetLayoutAnchors())
        if (anchor.type == kAnchorLeft)
            return anchor.unit == kUnitRel ? anchor.value : -1.0f;
    return -2.0f;
}

// The same search for the top anchor, but in points: -1 means the anchor exists in another unit,
// -2 that there is none.
float TopPoints(const GUIElement& element)
{
    for (const LayoutAnchor& anchor : element.GetLayoutAnchors())
        if (anchor.type == kAnchorTop)
            return anchor.unit == kUnitPt ? anchor.value : -1.0f;
    return -2.0f;
}

SB::Shader* ShaderOf(const GUIElement& element)
{
    // A missing material or definition gives a null shader, so a comparison with an expected
    // shader fails without dereferencing null.
    const std::shared_ptr<SB::Material>& material = element.GetRenderProxy().GetMaterial();
    return material && material->GetDefinition() ? material->GetDefinition()->GetShader() : nullptr;
}

SB::Shader* HighlightShader(bool faded)
{
    // Asks the manager with the menu's own shader names. The tests compare the resulting pointer
    // with an element's shader, so they rely on the manager handing out the same object for the
    // same names.
    return ShaderManager::GetInstance().GetShader(faded ? Menu::kHighlightFadeFragment : Menu::kHighlightFragment,
                                                  Menu::kHighlightVertex, "");
}

bool IsChecked(GUIElement* element)
{
    // False also covers a null element and one that is not a check box.
    auto* box = dynamic_cast<CheckBox*>(element);
    return box && box->IsChecked();
}

} // namespace

// --- Option boxes --------------------------------------------------------------------

TEST_F(VolumeMenuTest, OptionBoxesTakeOneSlotEachWithDiffCountedAndDividersShiftingLaterBoxes)
{
    // An icon that exists; the layout does not depend on it.
    const std::string icon = "iconChannels.pvr";
    // The name goes in twice, as the first and fourth fields. The fifth field, the option that
    // hides this one, stays empty, so nothing here is faded by another option; the last field is
    // the divider text.
    const auto option = [&icon](const char* name, const char* divider = "") {
        return Option{name, std::string("Text ") + name, icon, name, "", divider};
    };
    // Divider left edge: 100 s + 120.0000076 L, the float next above 120.
    const float quarter = 0.25f;
    // Three options plus the surface box make four slots, hence a quarter. The edge comes to about
    // 30: the first slot ends at 25 and the second box's slot, shifted by 10, starts at 35, so the
    // divider falls in the middle of that gap.
    const float dividerAfterFirst = Menu::kDividerOffsetPercentOfSlot * quarter;
    const struct {
        const char* name;
        std::vector<Option> options;
        // Children of "CheckBoxPanel" in order ("|" a divider) and the
        // centres of the boxes, in percent of the panel.
        std::vector<std::string> children;
        // A slot is 100 divided by the options, DIFF included, plus one for Surface. Four options
        // give slots of 20 and centres 10, 30, 50, 70, with the spare slot left at the right end.
        // With a divider, slots of 25 stay as wide and later centres move by 0.4 * 25 = 10, so
        // 37.5 becomes 47.5.
        std::vector<float> centres;
        // Zero where the case has no divider; it is not read then.
        float dividerLeft;
    } cases[] = {
        {"DIFF is counted but has no box",
         {option("A"), option("DIFF"), option("B"), option("C")},
         {"A", "B", "C", "Surface"},
         {10.0f, 30.0f, 50.0f, 70.0f},
         0.0f},
        {"a divider shifts every later box by 0.4 of a slot",
         {option("A", "True"), option("B"), option("C")},
         {"A", "|", "B", "C", "Surface"},
         {12.5f, 47.5f, 72.5f, 97.5f},
         dividerAfterFirst},
        {"only the text True makes a divider",
         {option("A", "1"), option("B", "true"), option("C")},
         {"A", "B", "C", "Surface"},
         {12.5f, 37.5f, 62.5f, 87.5f},
         0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_machine->PopAllStates();
        VoxelProject& project = Open(1);
        // The list is replaced before the menu is pushed, because the boxes are generated from it
        // when the menu is built.
        project.GetRenderSchemes()->GetRender(0)->GetOptions() = c.options;
        Menu* menu = PushMenu();
        GUIElement* panel = Find(*menu, "CheckBoxPanel");
        ASSERT_NE(panel, nullptr);
        ASSERT_EQ(panel->GetChildCount(), c.children.size());
        // Counts boxes, while the loop index counts dividers too. After a divider the two differ,
        // and the centres are indexed by boxes.
        size_t box = 0;
        for (size_t i = 0; i < c.children.size(); ++i) {
            GUIElement* child = panel->GetChild(i);
            if (c.children[i] == "|") {
                EXPECT_NE(child->FindElement("DividerLine"), nullptr);
                EXPECT_FLOAT_EQ(LeftAnchor(child), c.dividerLeft);
                // Here -1 is the wanted result: the divider does have a top anchor, but not one in
                // points.
                EXPECT_FLOAT_EQ(TopPoints(*child), -1.0f);
                continue;
            }
            EXPECT_EQ(child->GetName(), c.children[i]);
            EXPECT_NEAR(LastAnchorValue(*child), c.centres[box++], 1e-4f) << c.children[i];
            auto* check = OptionsBox(child);
            ASSERT_NE(check, nullptr);
            EXPECT_EQ(check->GetAction(), "checkbox_action");
            const bool surface = c.children[i] == "Surface";
            // The surface box sends an argument in capitals that differs from its element name; an
            // option box sends its own name.
            EXPECT_EQ(check->GetArgument(), surface ? "SURFACE" : c.children[i]);
            EXPECT_EQ(LabelText(child->FindElement("CheckBoxLabel")), surface ? "Surface" : "Text " + c.children[i]);
        }
    }
    // The boxes are placed by their last anchor: after a layout pass the
    // first box's centre lies a tenth of the panel from its left edge.
    m_machine->PopAllStates();
    // The first case has five slots, so its A and Surface boxes have their centres at 10 and 70
    // percent.
    Open(1).GetRenderSchemes()->GetRender(0)->GetOptions() = cases[0].options;
    Menu* menu = PushMenu();
    GUIViewport viewport;
    viewport.aspect = 1.6f;
    viewport.width = 1600;
    viewport.height = 1000;
    menu->GetGUIRoot()->Update(viewport, 0.0f, true);
    GUIElement* panel = Find(*menu, "CheckBoxPanel");
    const LayoutRect rect = panel->GetRect();
    // The expected position is worked out from the panel's own laid out rectangle, so it does not
    // depend on where the panel sits on the screen.
    EXPECT_NEAR(Find(*menu, "A")->GetCentre().x, rect.left + 0.1f * (rect.right - rect.left), 1e-4f);
    EXPECT_NEAR(Find(*menu, "Surface")->GetCentre().x, rect.left + 0.7f * (rect.right - rect.left), 1e-4f);
}

TEST_F(VolumeMenuTest, OptionBoxIsFadedInTheSurfaceRenderOrWhileTheOptionItHidesForIsOn)
{
    // The colour map is off in both surface cases, so the render alone accounts for the fading of
    // GRAD. ZMAP in the same render shows that the rule does not cover the whole panel.
    const struct {
        const char* name;
        int render;
        bool colourMap;
        const char* box;
        bool faded;
    } cases[] = {
        {"shading in the volume render", 0, false, "GRAD", false},
        {"shading in the surface render", 1, false, "GRAD", true},
        {"another option in the surface render", 1, false, "ZMAP", false},
        {"hidden by the colour map", 0, true, "HIDDEN", true},
        {"not hidden without it", 0, false, "HIDDEN", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_machine->PopAllStates();
        RenderSchemes& schemes = *Open(1).GetRenderSchemes();
        // The added option goes into render 0 only, which is why both HIDDEN cases use that
        // render. Its fifth field names COLORMAP as the option it hides for.
        schemes.GetRender(0)->GetOptions().push_back({"HIDDEN", "Hidden", "iconROI.pvr", "", "COLORMAP", ""});
        schemes.ActivateRender(c.render);
        Render().EnableOption("COLORMAP", c.colourMap, false);
        Menu* menu = PushMenu();
        GUIElement* element = Find(*menu, c.box);
        ASSERT_NE(element, nullptr);
        auto* box = OptionsBox(element);
        EXPECT_EQ(box->IsLookEnabled(), !c.faded);
        EXPECT_EQ(box->IsInputEnabled(), !c.faded);
        // The shader is reached through the material, so a box can fade by itself only if it does
        // not share its material with the others.
        EXPECT_EQ(ShaderOf(*element), HighlightShader(c.faded));
        auto* label = dynamic_cast<Label*>(element->FindElement("CheckBoxLabel"));
        ASSERT_NE(label, nullptr);
        // Compares two truth values, so it checks both directions: a faded label must have this
        // dark grey and an unfaded one must not.
        EXPECT_EQ(label->m_color == glm::ivec4(30, 30, 30, 255), c.faded);
        // Each box has a material of its own, holding its icon only.
        EXPECT_NE(element->GetRenderProxy().GetMaterial(), Find(*menu, "Surface")->GetRenderProxy().GetMaterial());
        EXPECT_EQ(element->GetRenderProxy().GetMaterial()->GetTextures().size(), 1u);
    }
}

TEST_F(VolumeMenuTest, OptionBoxesFollowTheRenderEveryFrameWithoutBeingRebuilt)
{
    Open(1);
    Menu* menu = PushMenu();
    // One frame runs before the children and the rebuild count are recorded, so work done in the
    // first update is not counted against the later frames.
    m_machine->Update(0.016f);
    GUIElement* panel = Find(*menu, "CheckBoxPanel");
    std::vector<GUIElement*> children;
    for (size_t i = 0; i < panel->GetChildCount(); ++i)
        children.push_back(panel->GetChild(i));
    const int rebuilds = menu->GetRebuildCount();

    for (bool on : {true, false}) {
        // The two options are set to opposite values and then swapped, so each box is seen both on
        // and off, and a box that showed the other option's state would fail.
        Render().EnableOption("GRAD", on, false);
        Render().EnableOption("ZMAP", !on, false);
        m_machine->Update(0.016f);
        EXPECT_EQ(IsChecked(Find(*menu, "GRAD")), on);
        EXPECT_EQ(IsChecked(Find(*menu, "ZMAP")), !on);
    }
    EXPECT_FALSE(IsChecked(Find(*menu, "Surface")));
    // The surface box follows the render's name; the shipped second render,
    // which the box switches to, is the one named so.
    RenderSchemes& schemes = *Project().GetRenderSchemes();
    ASSERT_EQ(schemes.GetRender(1)->GetName(), "Surface");
    // The current render changes behind the menu's back, without a click, so the box can learn of
    // it only in the next update.
    schemes.SetCurrentRenderID(1);
    m_machine->Update(0.016f);
    EXPECT_TRUE(IsChecked(Find(*menu, "Surface")));

    // The count would reveal a rebuild of the menu, and the pointers below would reveal children
    // replaced without one.
    EXPECT_EQ(menu->GetRebuildCount(), rebuilds);
    ASSERT_EQ(panel->GetChildCount(), children.size());
    for (size_t i = 0; i < children.size(); ++i)
        EXPECT_EQ(panel->GetChild(i), children[i]) << "nothing is rebuilt per frame";
}

// --- Palette panel -------------------------------------------------------------------

TEST_F(VolumeMenuTest, PalettePanelShowsWithTheColourMapAndListsEveryPaletteAtItsPitch)
{
    const std::map<std::string, std::shared_ptr<SB::Texture>>& palettes = RenderSchemes::GetPalettes();
    // The second palette is read through std::next, which needs two entries. Using the second
    // rather than the first also shows that the checked item follows the project and is not simply
    // the top one.
    ASSERT_GE(palettes.size(), 2u);
    const std::string second = std::next(palettes.begin())->first;
    const struct {
        const char* name;
        bool colourMap;
        std::string palette;
    } cases[] = {
        {"no colour map", false, second},
        {"a palette", true, second},
        {"the transfer function", true, RenderSchemes::k_transferFunctionPaletteID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_machine->PopAllStates();
        VoxelProject& project = Open(1);
        project.GetRenderSchemes()->SetCurrentPalette(c.palette);
        Render().EnableOption("COLORMAP", c.colourMap, false);
        Menu* menu = PushMenu();

        GUIElement* lut = Find(*menu, "LUTPanel");
        EXPECT_EQ(lut->IsVisible(), c.colourMap);
        // The sliders start at 10 while the palette panel is shown and at 0 while it is hidden.
        const float left = c.colourMap ? 10.0f : 0.0f;
        EXPECT_FLOAT_EQ(LeftAnchor(Find(*menu, "SliderBox")), left);
        EXPECT_FLOAT_EQ(LeftAnchor(Find(*menu, "SliderTitlePanel")), left);
        if (!c.colourMap)
            continue;
        auto* list = dynamic_cast<ScrollWindow*>(Find(*menu, "LUTList"));
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->GetChildCount(), palettes.size());
        EXPECT_FLOAT_EQ(list->GetSnapInterval(), 85.0f);
        // Items are 85 points apart: three palettes would have their tops at 0, 85 and 170 and a
        // list length of 255.
        EXPECT_FLOAT_EQ(list->GetInternalLength(), 85.0f * static_cast<float>(palettes.size()));
        EXPECT_EQ(list->GetAttachMask(), MenuStateMachine::kMainMenuMask);
        size_t i = 0;
        // The map iterates in order of palette name and the children are read in step with it, so
        // this also fixes the order of the list.
        for (const auto& [name, texture] : palettes) {
            auto* item = dynamic_cast<CheckBox*>(list->GetChild(i));
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->GetArgument(), name);
            EXPECT_EQ(item->IsChecked(), name == c.palette) << name;
            EXPECT_FLOAT_EQ(TopPoints(*item), 85.0f * static_cast<float>(i));
            EXPECT_FLOAT_EQ(LeftAnchor(item), 2.5f);
            // Shared pointers compare by address: the item must hold exactly one texture, and it
            // must be the very object from the palette map.
            EXPECT_EQ(item->GetRenderProxy().GetMaterial()->GetTextures(),
                      std::vector<std::shared_ptr<SB::Texture>>{texture});
            // Palette items carry the fade shader even though they can be chosen, so here it does
            // not mark a disabled box as it does among the options.
            EXPECT_EQ(ShaderOf(*item), HighlightShader(true));
            ++i;
        }
        EXPECT_EQ(IsChecked(Find(*menu, "TFCheckBox")), c.palette == RenderSchemes::k_transferFunctionPaletteID);
    }
}

TEST_F(VolumeMenuTest, ReleasingASliderLeavesThePanelsTheProjectDoesNotUseHidden)
{
    Open(1);
    Menu* menu = PushMenu();
    // Both panels must start hidden, otherwise the checks after the release would say nothing
    // about what the release did.
    ASSERT_FALSE(Find(*menu, "LUTPanel")->IsVisible());
    ASSERT_FALSE(Find(*menu, "TimeSeriesSettings")->IsVisible());
    // The last argument is true while the slider is held and false for the release.
    Send("slider_action", "Stride", 1.0f, 0.0f, true);
    Send("slider_action", "Stride", 1.0f, 0.0f, false);
    EXPECT_TRUE(Find(*menu, "PresetPanel")->IsVisible()) << "the release shows the menu again";
    EXPECT_FALSE(Find(*menu, "LUTPanel")->IsVisible());
    EXPECT_FALSE(Find(*menu, "TimeSeriesSettings")->IsVisible());
}

TEST_F(VolumeMenuTest, PaletteClickChoosesThePaletteAndTheCheckedItemStaysCheckedSendingNothing)
{
    const std::map<std::string, std::shared_ptr<SB::Texture>>& palettes = RenderSchemes::GetPalettes();
    ASSERT_GE(palettes.size(), 2u);
    const std::string first = palettes.begin()->first;
    const std::string second = std::next(palettes.begin())->first;
    VoxelProject& project = Open(1);
    project.GetRenderSchemes()->SetCurrentPalette(first);
    Render().EnableOption("COLORMAP", true, false);
    Menu* menu = PushMenu();
    GUIElement* list = Find(*menu, "LUTList");
    // Reads the list anew on each call and returns all checked names, so comparing with a single
    // name also proves that no other item is checked.
    const auto checkedItems = [list] {
        std::vector<std::string> checked;
        for (size_t i = 0; i < list->GetChildCount(); ++i)
            if (auto* item = dynamic_cast<CheckBox*>(list->GetChild(i)); item && item->IsChecked())
                checked.push_back(item->GetArgument());
        return checked;
    };
    ASSERT_EQ(checkedItems(), std::vector<std::string>{first});
    // Checked by hand although a palette is in use, as a marker: if it survives the first click,
    // that click left the box alone, while the choice of another palette must clear it.
    dynamic_cast<CheckBox*>(Find(*menu, "TFCheckBox"))->SetChecked(true);
    // Drops the calls made during the setup, so that the lists compared below hold only what the
    // clicks caused.
    m_core->Client().ClearCalls();

    // The click unchecked the checked item.
    dynamic_cast<CheckBox*>(list->GetChild(0))->SetChecked(false);
    Send("palette", first, 0.0f, 0.0f, false, false);
    EXPECT_EQ(checkedItems(), std::vector<std::string>{first});
    EXPECT_EQ(project.GetRenderSchemes()->GetCurrentPaletteID(), first);
    EXPECT_TRUE(m_core->Client().GetCalls().empty());
    EXPECT_TRUE(IsChecked(Find(*menu, "TFCheckBox")));

    // The second item was not checked by hand, so the action itself must check it and uncheck the
    // first.
    Send("palette", second, 0.0f, 0.0f, false, true);
    EXPECT_EQ(checkedItems(), std::vector<std::string>{second});
    EXPECT_EQ(project.GetRenderSchemes()->GetCurrentPaletteID(), second);
    EXPECT_FALSE(IsChecked(Find(*menu, "TFCheckBox")));
    // Compared as a sequence, so the order of the two calls counts as well as their number.
    EXPECT_EQ(m_core->Client().GetCalls(), (std::vector<std::string>{"UpdateNewColorPalette", "UpdateRasterPalette"}));
    // The slot holds the palette's name as a string.
    EXPECT_EQ(
        m_core->Client().GetWorldState().Dynamic().GetSlotValue<std::string>(StateSync::DynamicState::PaletteHash),
        second);
}

// --- Shader presets ------------------------------------------------------------------

TEST_F(VolumeMenuTest, PresetButtonsShowSavedPresetsAndTheActiveOne)
{
    VoxelProject& project = Open(1);
    Menu* menu = PushMenu();
    // Button numbers and the active argument count from 1, while the colour list counts from 0.
    // The active label is the number in bold, coloured markup; the others are the bare number.
    const auto expectButtons = [&](const std::vector<const char*>& colours, int active) {
        for (int k = 1; k <= 3; ++k) {
            SCOPED_TRACE(k);
            const std::string number = std::to_string(k);
            EXPECT_EQ(Find(*menu, "Shader Preset " + number)->GetRenderProxy().GetColor(), ProxyColour(colours[k - 1]));
            EXPECT_EQ(LabelText(Find(*menu, "Preset " + number + " Label")),
                      k == active ? "<b><c#e89c38ff>" + number + "</c></b>" : number);
        }
    };
    // The project counts presets from 0, so preset 0 belongs to button 1.
    ASSERT_EQ(project.GetShaderPreset(), 0);
    expectButtons({"Black", "InactiveGray", "InactiveGray"}, 1);

    // Preset 3 saved, preset 2 chosen.
    project.SetShaderPreset(2);
    // Settings are saved into the preset selected at the time, so index 2 has to be chosen first;
    // the assertion after this confirms it.
    project.SaveShaderSettings();
    ASSERT_TRUE(project.HasShaderPreset(2));
    Send("shader_preset", "2");
    EXPECT_EQ(project.GetShaderPreset(), 1);
    // The click only requests a rebuild. The buttons are compared after the next update, which
    // carries it out.
    EXPECT_TRUE(menu->IsRebuildPending());
    m_machine->Update(0.016f);
    // Black marks the active preset, the dark background a saved one that is not active, and grey
    // one without saved settings. Button 1 was active but not saved, so it turns grey.
    expectButtons({"InactiveGray", "Black", "DarkBackground"}, 2);
}

TEST_F(VolumeMenuTest, ShaderPresetArgumentThatIsNotADecimalNumberIsIgnored)
{
    VoxelProject& project = Open(1);
    Menu* menu = PushMenu();
    project.SetShaderPreset(1);
    // The whole text has to be digits: a leading space, a trailing letter, a hex prefix and a
    // fraction are all refused, and so is the empty text.
    for (const char* argument : {"", "two", "2a", " 2", "0x2", "2.0"}) {
        SCOPED_TRACE(argument);
        Send("shader_preset", argument);
        EXPECT_EQ(project.GetShaderPreset(), 1);
        // No update runs inside the loop, so a rebuild requested by one argument would still be
        // pending here.
        EXPECT_FALSE(menu->IsRebuildPending());
    }
    // A valid number at the end shows that the action still works, so the earlier arguments were
    // ignored because of their text. Button 3 selects index 2.
    Send("shader_preset", "3");
    EXPECT_EQ(project.GetShaderPreset(), 2);
}
