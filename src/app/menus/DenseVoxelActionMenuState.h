// DenseVoxelActionMenuState: the menu that acts on the open volume. The
// viewing state's menu button pushes it over the viewing state, and a shared
// session mirrors another user's copy of it under identifier 3.
//
// "VolumeActionMenu.xml" holds the fixed widgets. Everything that depends on
// the current render mode and the channel count is generated from five
// templates each time the menu is rebuilt (RebuildShaderSliders): one slider
// row per shader parameter in use ("SliderTemplate.xml" for a float,
// "DoubleSliderTemplate.xml" for a vec2), and for a project of several
// channels a block of channel buttons and per-channel rows
// ("ChannelControls.xml"). A rebuild is requested by setting a flag and runs
// at the next Update, so a handler never deletes the rows that sent it.
//
// The menu listens to GUI actions with mask 255 while on top and only to the
// wrist menu's (mask 32) while another state covers it: its Hide does not
// pause it, so the wrist menu keeps the channel controls in step. A spoken
// "close menu" (command 3) closes it and is handed on to the state
// uncovered. A mirror of another user's menu takes no spoken commands and
// builds nothing over the local stack.
//
// Failure handling: a layout element or render parameter the menu looks for
// and does not find is skipped; an action without a handler is logged
// ("Unknown event: ...") and changes nothing; an action naming a channel that
// is not a number from 0 to 3, or a channel control state outside 0 to 4,
// is ignored. A library thumbnail that does not decode shows the default
// picture, with a warning; choosing the main or the attached project while
// no project is attached does nothing.
//
// Its close button ends the open project: it tells a shared session that
// no project is open and, unless the session merely follows along
// (connected, not recording), pops this menu and the viewing state under it,
// whose end at the machine's next update closes the projects.
//
// Ownership: the machine owns the state; the state owns its layout and its
// five templates. The value labels it remembers belong to the GUI tree and
// are forgotten at every rebuild.
//
// Thread safety: application thread only.
#pragma once

#include "app/menus/MenuState.h"

#include "volumerender/RenderSchemes.h"

#include "foundation/BasicEvents.h"
#include "foundation/EventManager.h"
#include "foundation/VoiceCommandEvent.h"

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include <array>
#include <map>
#include <memory>
#include <string>

namespace Json {
class StreamWriterBuilder;
}
namespace SB {
class Texture;
class Shader;
}

class DenseVoxelActionMenuState : public MenuState,
                                  public SB::EventReceiver<SB::BasicEvents::GUIAction>,
                                  public SB::EventReceiver<VoiceCmd::VoiceCommandEvent> {
public:
    static constexpr const char* kLayoutFile = "VolumeActionMenu.xml";
    static constexpr const char* kDividerTemplateFile = "DividerTemplate.xml";
    static constexpr const char* kPaletteTemplateFile = "PaletteItemTemplate.xml";
    static constexpr const char* kSliderTemplateFile = "SliderTemplate.xml";
    static constexpr const char* kDoubleSliderTemplateFile = "DoubleSliderTemplate.xml";
    static constexpr const char* kChannelControlsFile = "ChannelControls.xml";

    // Rows of the generated part, in abs layout units.
    static constexpr float kRowPitch = 0.12f;
    static constexpr float kRowHeight = 0.1f;
    static constexpr float kFirstRowTop = 0.04f;
    static constexpr float kFirstChannelRowTop = 0.255f;
    // Points: the generated root below the slider box's title, the per-channel
    // rows' indent, where a window or threshold slider starts (one channel,
    // several) and how far its title reaches back.
    static constexpr float kGeneratedRootTopPoints = 20.0f;
    static constexpr float kChannelRowIndentPoints = 35.0f;
    static constexpr float kRangeSliderLeftOneChannel = 260.0f;
    static constexpr float kRangeSliderLeftChannels = 85.0f;
    static constexpr float kRangeTitleLeft = -114.0f;
    // The text style of every label the menu writes.
    static constexpr int kLabelStyle = 3;
    // The spoken command that closes a menu.
    static constexpr int kCloseMenuCommand = 3;
    // The intensity that stands for a channel switched off, and the second
    // value marking a wrist check box already applied.
    static constexpr float kChannelOff = -19.0f;
    static constexpr float kAppliedByWrist = SB::BasicEvents::GUIActionNoValue;

    explicit DenseVoxelActionMenuState(MenuStateMachine* machine);
    ~DenseVoxelActionMenuState() override;

    void Init() override;
    void Update(float seconds) override;
    void Hide() override;
    void Show() override;
    void OnMenuButton() override;
    bool IsMenuOpen() override { return true; }
    uint8_t GetStateId() override { return kVolumeActions; }
    DenseVoxelActionMenuState* AsVolumeActionMenu() override { return this; }

    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override { OnEvent(action); }
    void EventReceiver_OnEvent(const VoiceCmd::VoiceCommandEvent& event) override { OnVoiceCommand(event); }
    void OnEvent(const SB::BasicEvents::GUIAction& action);
    void OnVoiceCommand(const VoiceCmd::VoiceCommandEvent& event);

    // Throws the generated part away and builds it again from the current
    // render of the project; nothing without a project.
    void RebuildShaderSliders();

    // --- Slider rows -----------------------------------------------------------
    // A row for the parameter at `top` (abs units), not attached anywhere.
    std::unique_ptr<GUIElement> CreateSliderRow(const RenderSchemes::Render::FloatParameter& parameter, float top,
                                                const std::string& suffix);
    std::unique_ptr<GUIElement> CreateDoubleSliderRow(const RenderSchemes::Render::Vec2Parameter& parameter,
                                                      float top, const std::string& suffix);
    // One step of a thumb changes the normalised effective value by one data
    // unit at the thumb's present position. `slider` must be a DoubleSlider;
    // anything else is left alone.
    void SetDoubleSliderSteps(GUIElement* slider, const RenderSchemes::Render::Vec2Parameter& parameter);
    // While a slider is dragged (isolate) only its row shows; on release
    // everything comes back.
    void IsolateSlider(const std::string& title, bool isolate);
    // The generated root of the render's rows, attached with mask 1.
    std::unique_ptr<GUIElement> BuildAutoGeneratedSliders(RenderSchemes::Render& render);

    // --- Channel controls ------------------------------------------------------
    // The two passes over the channel buttons; `index` runs from 0.
    void InitChannelButtons(GUIElement* button, int channelCount, int& index);
    void StyleChannelButtons(GUIElement* button, const std::array<std::string, 5>& labels, int& index);
    // Publishes the current render's uniforms unless a narration plays.
    void SendShaderUniforms();

    // --- Observers --------------------------------------------------------------
    VoxelProject* GetProject() const { return m_project; }
    bool IsRebuildPending() const { return m_rebuildPending; }
    // How many rebuilds were run or asked for by a caller (the statistics
    // pass, the shared settings); one without a project builds nothing.
    int GetRebuildCount() const { return m_rebuildCount; }
    bool IsMirror() const { return m_isMirror; }
    // The value label of a generated row, by parameter name (two-thumb rows:
    // name + "Min" / "Max"); null when no row of the last rebuild has it.
    GUIElement* GetValueLabel(const std::string& key) const;
    // 2^(8 t + 8) - 1 for the project's data type t; 255 without a project.
    double GetDataScale() const;

    // --- Header, leaving the menu, tablet, lock, saving and project choice ------
    // The picture of a project without a library thumbnail, or with one that
    // does not decode.
    static constexpr const char* kDefaultThumbnail = "defaultProjectThumbnail.pvr";
    // The name label's left edge beside one thumbnail or beside two (percent
    // of the first thumbnail's frame).
    static constexpr float kNameLeftOneProject = 150.0f;
    static constexpr float kNameLeftTwoProjects = 250.0f;
    static constexpr const char* kTabletOnLit = "<b><c#e89c38ff>ON</c></b>";
    static constexpr const char* kTabletOnDim = "<c#555555FF>ON</c>";
    static constexpr const char* kTabletOffLit = "<b><c#e89c38ff>OFF</c></b>";
    static constexpr const char* kTabletOffDim = "<c#555555FF>OFF</c>";
    // The library thumbnail of the core's main project (or, with `second`,
    // of its attached project) as a new texture; the shared default picture
    // when there is none, and (with a warning) when it does not decode.
    // Needs the GL context.
    std::shared_ptr<SB::Texture> GetProjectThumbnail(bool second) const;
    // Where the tablet is shown: a little left of, below and ahead of the eye
    // whose view matrix is `view`, tilted towards it.
    static glm::mat4 TabletPlacement(const glm::mat4& view);

private:
    using GUIAction = SB::BasicEvents::GUIAction;

    void FillActionTable();
    // The pushes of the neighbouring menus and the render options' box.
    void FillNavigationActions();
    // The play, loop, step, speed and frame controls of a time series.
    void FillPlaybackActions();
    void OnFrameHzSlider(const GUIAction& action);
    // While the frame slider is dragged only the label follows the thumb;
    // the frame is loaded once, when it is let go.
    void OnFrameSlider(const GUIAction& action);
    // The colour variable on the named element's proxy, when it exists.
    void SetElementColor(const std::string& name, const char* variable);
    // Tells the other users the palette of the menu's project, as an
    // attached-project palette when the menu edits the attached project.
    void SendPalette(const std::string& palette);
    void SetProjectFrameRange();
    // The value labels of a two-thumb row from the effective value of `q`.
    // `channel` (0 to 3) is the one whose data values the labels show.
    void WriteRangeLabels(const std::string& name, const RenderSchemes::Render::Vec2Parameter& q, int channel = 0);
    void WriteLabel(const std::string& key, const std::string& text);
    // "%.3f " (three decimals and a blank).
    static std::string ValueText(float value);
    // An effective value of a two-thumb row: a whole number of data units for
    // 8- and 16-bit data, else ValueText.
    std::string RangeValueText(float effective, int channel) const;
    // The named check box anywhere in the layout, set when it exists.
    void SetCheckBox(const std::string& name, bool checked);
    // The current render of the menu's project; null without one.
    RenderSchemes::Render* CurrentRender() const;
    // The render of the core's current project (the wrist menu's).
    RenderSchemes::Render* CoreProjectRender() const;
    // Sends a GUI action to the wrist menu's mask.
    void SendToWrist(const std::string& action, const std::string& argument, bool checked, float value);
    // A world-state key frame standing at the current time is recorded again,
    // so that it holds the changed render.
    void UpdateWorldStateKeyFrame();
    // The histogram and colocalisation of the current project follow the
    // released slider.
    void RefreshAnalysis();

    // Handlers of the action table.
    void OnChannelSelect(const GUIAction& action);
    void OnChannelCheckBox(const GUIAction& action);
    void OnWristSlider(const GUIAction& action);
    void OnSliderAction(const GUIAction& action);
    void OnDoubleSliderAction(const GUIAction& action);
    void OnWristSelection(const GUIAction& action);
    void OnTransferFunction();
    // An option box or the surface box: render 1 is the surface render,
    // render 0 the volume render.
    void OnOptionCheckBox(const GUIAction& action);
    // The start both slider handlers share: the current render and the
    // channel control state; null without a render or for a state outside 0
    // to 4.
    RenderSchemes::Render* StartSliderAction(const GUIAction& action, int& state);

    // The playback, preset and option-box refreshes the rebuild and Update
    // run; the menu's playback, preset and option controls fill them.
    void SetFrameLabel(int frame, bool moveSlider);
    void RefreshPlaybackControls();

    // --- Render options, palettes and shader presets ------------------------------
    // (DenseVoxelActionMenuStateOptions.cpp) The option boxes and the surface
    // box in "CheckBoxPanel", the palette list in "LUTList" and the three
    // preset buttons. Boxes and palette items are made only by a rebuild;
    // the per-frame refresh finds the boxes by name and sets their state.
public:
    // The palette list's item pitch, in points.
    static constexpr float kPalettePitchPoints = 85.0f;
    // A divider's left edge within its slot, in percent of a slot: the float
    // next above 120, which the layouts were tuned with.
    static constexpr float kDividerOffsetPercentOfSlot = 120.0000076f;
    // How far a divider pushes the boxes after it, in slots.
    static constexpr float kDividerSlots = 0.4f;
    // The slider box's and its title's left edge beside the palette panel,
    // in percent of the slider panel.
    static constexpr float kPalettePanelWidthPercent = 10.0f;
    static constexpr const char* kSurfaceBoxName = "Surface";
    static constexpr const char* kSurfaceIcon = "surface_icon.pvr";
    static constexpr const char* kHighlightFragment = "HighLightCheckBox.fs";
    static constexpr const char* kHighlightFadeFragment = "HighLightFadeCheckBox.fs";
    static constexpr const char* kHighlightVertex = "HighLightCheckBox.vs";

private:
    void FillOptionActions();
    // Every frame and after a rebuild: each option box of the current
    // render is checked exactly when its option is on, the surface box when
    // the surface render is current. Finds and sets; builds nothing.
    void RefreshOptionCheckBoxes();
    // The preset buttons' colours and labels from the project's presets.
    void RefreshShaderPresets();
    // The rebuild's part: the option and surface boxes from render 0's
    // options, disabled by the current render as its options say.
    void BuildOptionBoxes();
    // The slider box beside the palette panel (shown) while the current
    // render colours by a palette, else at the panel's left edge.
    void PlacePalettePanel();
    void BuildPaletteList();
    // The visibility of the panels that depend on the project (time series,
    // palettes), also after a drag showed every panel again.
    void RestorePanelVisibility();
    void OnPalette(const GUIAction& action);
    void OnShaderPreset(const GUIAction& action);
    // Whether the current render colours by a palette ("COLORMAP").
    bool UsesColourMap() const;

    // Part of the fixed layout: lives as long as m_guiRoot.
    GUIElement* m_checkBoxPanel = nullptr;
    // From the shader cache, which owns them; fetched at every rebuild.
    SB::Shader* m_highlightShader = nullptr;
    SB::Shader* m_highlightFadeShader = nullptr;
    // --- end of render options, palettes and shader presets ------------------------

    // --- Header, leaving the menu, tablet, lock, saving and project choice ------
    // "volaction_close", "volaction_show_tablet" and "lock_menu_transform".
    void FillCloseAndPlacementActions();
    // "volaction_save", "first_project_settings" and "second_project_settings".
    void FillProjectActions();
    void OnClose();
    void OnShowTablet(const GUIAction& action);
    void OnLockMenu(const GUIAction& action);
    void OnSave();
    // Make the main (first) or the attached (second) project the edited one;
    // ignored while no project is attached.
    void OnFirstProjectSettings(const GUIAction& action);
    void OnSecondProjectSettings(const GUIAction& action);
    // The thumbnails, their frames, the name label and the tablet switch.
    void RefreshHeader();

    VoxelProject* m_project = nullptr;
    GUIElement* m_frameLabel = nullptr;
    GUIElement* m_frameSlider = nullptr;
    std::unique_ptr<GUIElement> m_checkBoxTemplate;
    std::unique_ptr<GUIElement> m_dividerTemplate;
    std::unique_ptr<GUIElement> m_sliderTemplate;
    std::unique_ptr<GUIElement> m_doubleSliderTemplate;
    std::unique_ptr<GUIElement> m_channelControlsTemplate;
    std::unique_ptr<GUIElement> m_paletteTemplate;
    // Emptied at every rebuild: only rows that exist are found.
    std::map<std::string, GUIElement*> m_valueLabels;
    bool m_rebuildPending = false;
    bool m_frameSliderHeld = false;
    bool m_isMirror = false;
    int m_rebuildCount = 0;
    // Gamma-encoded, as RenderProxy::SetColor takes them back.
    glm::vec4 m_backgroundColor{0.0f};
    glm::vec4 m_sliderPanelColor{0.0f};
    glm::vec4 m_sliderBoxColor{0.0f};
    std::unique_ptr<Json::StreamWriterBuilder> m_jsonWriter;
};
