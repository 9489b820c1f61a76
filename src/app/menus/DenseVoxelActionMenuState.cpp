/*
 * Loads the volume menu's layout, connects its actions to handlers and keeps the generated rows in
 * step with the project's current render. Init finds the project, subscribes to events, builds the
 * rows once and then fills the action table, to which OnEvent passes every GUI action. Handlers
 * and Show only set m_rebuildPending; Update carries out the rebuild, or else a pending playback
 * refresh, and then updates the frame label and the option boxes. Most of the code works on the
 * remembered m_project, while the auto and analysis actions ask for the current project each time.
 */
#include "app/menus/DenseVoxelActionMenuState.h"


#include "app/core/Core.h"
#include "narration/NarrationPlayer.h"
#include "app/menus/MenuStateMachine.h"
#include "app/menus/MeshReviewMenuState.h"

#include "gui/GUILoader.h"
#include "gui/Label.h"
#include "gui/Slider.h"

#include "render/ShaderManager.h"

#include "projects/MultiplayerHost.h"
#include "projects/VoxelProject.h"

#include "meshes/MeshSet.h"

#include "foundation/Log.h"
#include "narration/KeyFrameManager.h"

#include <json/json.h>

#include <cmath>

namespace {

// 1 / 2.2 as the colours were always encoded: in single precision.
constexpr float kGammaEncode = 1.0f / 2.2f;

// Encodes the three colour channels and leaves alpha as it is: 0.5 becomes about 0.73, while 0 and
// 1 stay the same. The channels must not be negative, since pow gives NaN for a negative base with
// this exponent.
glm::vec4 GammaEncoded(const glm::vec4& linear)
{
    return glm::vec4(std::pow(linear.r, kGammaEncode), std::pow(linear.g, kGammaEncode),
                     std::pow(linear.b, kGammaEncode), linear.a);
}

std::unique_ptr<GUIElement> LoadTemplate(const char* file)
{
    return GUILoader::GetInstance().LoadDOC(file);
}

} // namespace

DenseVoxelActionMenuState::DenseVoxelActionMenuState(MenuStateMachine* machine)
    : MenuState(machine), m_dividerTemplate(LoadTemplate(kDividerTemplateFile)),
      m_sliderTemplate(LoadTemplate(kSliderTemplateFile)),
      m_doubleSliderTemplate(LoadTemplate(kDoubleSliderTemplateFile)),
      m_channelControlsTemplate(LoadTemplate(kChannelControlsFile))
{
    // Only the "Palette" element is kept; the rest of the loaded file is destroyed with palettes
    // at the end of this statement. If the file does not load, m_paletteTemplate stays null.
    if (std::unique_ptr<GUIElement> palettes = LoadTemplate(kPaletteTemplateFile))
        m_paletteTemplate = palettes->RemoveElement("Palette");
}

// Must be defined in a source file that includes json.h: the header only declares
// Json::StreamWriterBuilder, and destroying m_jsonWriter needs the complete type.
DenseVoxelActionMenuState::~DenseVoxelActionMenuState()
{
    m_checkBoxTemplate.reset();
    m_dividerTemplate.reset();
    m_paletteTemplate.reset();
    m_sliderTemplate.reset();
    m_doubleSliderTemplate.reset();
    m_channelControlsTemplate.reset();
    m_valueLabels.clear();
}

void DenseVoxelActionMenuState::Init()
{
    MenuStateMachine* machine = GetMachine();
    // SetSyncedState stores the mirror before it initialises it.
    m_isMirror = machine->GetMirroredState() == this;
    // Without a project Init stops before it loads a layout, subscribes or fills the table, and
    // Update does nothing while m_project is null.
    m_project = GetCurrentProject();
    if (!m_project)
        return;

    m_guiRoot = GUILoader::GetInstance().LoadDOC(kLayoutFile);
    SubscribeReceiver<SB::BasicEvents::GUIAction>(this);
    // A mirror handles no input: another user's spoken "close menu" is not
    // this user's, and answering it would pop the local stack.
    if (!m_isMirror)
        SubscribeReceiver<VoiceCmd::VoiceCommandEvent>(this);

    if (auto* hz = dynamic_cast<Slider*>(FindElement("FrameHzSlider"))) {
        // Ending half a step early keeps the slider's value below the index end: an end of 5 gives
        // a range of 0 to 4.5.
        hz->SetRange(0.0f, static_cast<float>(m_project->GetFrameHzIndexEnd()) - 0.5f);
        hz->SetValue(static_cast<float>(m_project->GetFrameHzIndex()));
    }
    m_frameSliderHeld = false;
    // Has to be set before SetProjectFrameRange, which reads m_frameSlider.
    m_frameSlider = FindElement("FrameSlider");
    m_frameLabel = FindElement("Framelabel");
    SetProjectFrameRange();

    if (m_guiRoot) {
        // RemoveElement hands the box over to this member, so the template is no longer part of
        // the layout tree and outlives any rebuild of the panel.
        m_checkBoxTemplate = m_guiRoot->RemoveElement("CheckBoxTemplate");
        if (m_checkBoxTemplate)
            m_checkBoxTemplate->Detach();
    }
    m_checkBoxPanel = FindElement("CheckBoxPanel");
    if (GetCore()->HasAttachedProject())
        SetElementColor("ThumbnailBackground", "Accent");

    SetFrameLabel(m_project->GetCurrentFrameId(), true);
    RebuildShaderSliders();

    VirtualDisplay* display = machine->GetMenuDisplay();
    const bool locked = display && display->GetIsLocationLocked();
    SetElementColor("LockButton", locked ? "Accent" : "InactiveGray");

    if (GUIElement* background = FindElement("Background"))
        m_backgroundColor = GammaEncoded(background->GetRenderProxy().GetColor());
    if (GUIElement* panel = FindElement("SliderPanel"))
        m_sliderPanelColor = GammaEncoded(panel->GetRenderProxy().GetColor());
    if (GUIElement* box = FindElement("SliderBox"))
        m_sliderBoxColor = GammaEncoded(box->GetRenderProxy().GetColor());

    // SendShaderUniforms dereferences this writer without a check, so it is created before any
    // action is connected.
    m_jsonWriter = std::make_unique<Json::StreamWriterBuilder>();
    (*m_jsonWriter)["indentation"] = "";
    FillActionTable();

    // Reviewing one mesh: its list opens over this menu. Pushed once the menu
    // is complete, so that the push hides all of it (a menu still building
    // would subscribe and attach itself under the list afterwards).
    std::shared_ptr<MeshSet> meshes = m_project->GetMeshSetPtr();
    if (meshes && meshes->GetIsolateCurrent() && !m_isMirror)
        machine->PushState<MeshReviewMenuState>();
}

void DenseVoxelActionMenuState::FillActionTable()
{
    FillNavigationActions();
    FillCloseAndPlacementActions();
    FillProjectActions();
    FillOptionActions();
    FillPlaybackActions();
    // Only sets the flag, so several requests before the next Update cost one rebuild.
    const auto regenerate = [this](const GUIAction&) { m_rebuildPending = true; };
    AddAction("volaction_regen_content", regenerate);
    AddAction("update_shader_settings", regenerate);
    AddAction("wrist_selection_action", [this](const GUIAction& action) { OnWristSelection(action); });
    AddAction("channel_select", [this](const GUIAction& action) { OnChannelSelect(action); });
    AddAction("checkbox_channel_select", [this](const GUIAction& action) { OnChannelCheckBox(action); });
    AddAction("wrist_slider_action", [this](const GUIAction& action) { OnWristSlider(action); });
    AddAction("slider_action", [this](const GUIAction& action) { OnSliderAction(action); });
    AddAction("double_slider_action", [this](const GUIAction& action) { OnDoubleSliderAction(action); });
    // The project is looked up at the click, so the action reaches the one current then, even if
    // m_project still points to another.
    AddAction("auto_window", [this](const GUIAction&) {
        if (VoxelProject* project = GetCurrentProject())
            project->AutoWindow();
    });
    AddAction("auto_threshold", [this](const GUIAction&) {
        if (VoxelProject* project = GetCurrentProject())
            project->AutoThreshold();
    });
}

void DenseVoxelActionMenuState::SetProjectFrameRange()
{
    // Frames count from 0, so 10 frames give a range of 0 to 9. m_project is used unchecked:
    // callers test it first. A missing element, or one that is not a Slider, is skipped.
    if (auto* frames = dynamic_cast<Slider*>(m_frameSlider))
        frames->SetRange(0.0f, static_cast<float>(m_project->GetFrameCount() - 1));
}

void DenseVoxelActionMenuState::OnWristSelection(const GUIAction&)
{
    // The selection may have changed the current project, so m_project is fetched again. If there
    // is none now, Update returns early and the rebuild request stays pending.
    m_project = GetCurrentProject();
    if (m_project)
        SetProjectFrameRange();
    m_rebuildPending = true;
}

void DenseVoxelActionMenuState::OnEvent(const GUIAction& action)
{
    RunAction(action);
}

void DenseVoxelActionMenuState::Update(float seconds)
{
    (void)seconds;
    if (!m_project)
        return;
    if (m_rebuildPending) {
        // Cleared before the rebuild, so a request made while it runs is kept for the next Update.
        // The rebuild refreshes the playback controls itself, hence the else; a dirty flag set
        // meanwhile is handled one Update later.
        m_rebuildPending = false;
        RebuildShaderSliders();
    } else if (m_project->AreMovieControlsDirty()) {
        m_project->SetAreMovieControlsDirty(false);
        RefreshPlaybackControls();
    }
    // During a drag this call would pull the thumb back to the frame still loaded.
    if (!m_frameSliderHeld)
        SetFrameLabel(m_project->GetCurrentFrameId(), true);
    RefreshOptionCheckBoxes();
}

void DenseVoxelActionMenuState::Hide()
{
    // Not the base Hide: the state stays unpaused so that the wrist menu's
    // actions still reach it while another state covers it.
    if (m_guiRoot)
        m_guiRoot->Detach();
    if (SB::EventManager* events = MenuState::GetEventManager()) {
        // The wide subscription is dropped first, so that only the one with the wrist mask remains
        // while the menu is covered.
        events->Unsubscribe<GUIAction>(this);
        events->Subscribe<GUIAction>(this, MenuStateMachine::kWristMask);
    }
}

void DenseVoxelActionMenuState::Show()
{
    MenuState::Show();
    if (SB::EventManager* events = MenuState::GetEventManager())
        events->Subscribe<GUIAction>(this, 255);
    // The project or its render may have changed while the menu was covered, so its rows are built
    // again at the next Update.
    m_rebuildPending = true;
}

void DenseVoxelActionMenuState::OnVoiceCommand(const VoiceCmd::VoiceCommandEvent& event)
{
    if (event.m_commandType != kCloseMenuCommand)
        return;
    // Fetched before the pop because it is used after it. Unsubscribing before the second send
    // keeps this menu from receiving the command again and popping another state.
    SB::EventManager* events = SB::EventReceiver<VoiceCmd::VoiceCommandEvent>::GetEventManager();
    if (events)
        events->Unsubscribe<VoiceCmd::VoiceCommandEvent>(this);
    GetMachine()->PopState();
    // The manager delivers from a snapshot per send, so this second delivery
    // leaves the one in progress undisturbed; the state the pop uncovered
    // answers the command too.
    if (events) {
        VoiceCmd::VoiceCommandEvent again = event;
        events->Send(again, 255);
    }
}

void DenseVoxelActionMenuState::OnMenuButton()
{
    GetMachine()->PopState();
}

void DenseVoxelActionMenuState::RebuildShaderSliders()
{
    // Counted before the test below, so a request that builds nothing counts too.
    ++m_rebuildCount;
    if (!m_project || !m_guiRoot)
        return;
    RefreshPlaybackControls();
    RefreshShaderPresets();

    // The map holds plain pointers into the rows, so it is emptied before the old root is
    // destroyed at the end of the next statement.
    m_valueLabels.clear();
    if (std::unique_ptr<GUIElement> old = m_guiRoot->RemoveElement("RootAutoGeneratedSliders"))
        old->Detach();
    RenderSchemes* schemes = m_project->GetRenderSchemes();
    RenderSchemes::Render* render = schemes ? schemes->GetRender(schemes->GetCurrentRenderID()) : nullptr;
    GUIElement* sliderBox = FindElement("SliderBox");
    // Without a current render or a slider box no rows are made, but the rest of the menu is still
    // refreshed.
    if (render && sliderBox)
        sliderBox->AddChild(BuildAutoGeneratedSliders(*render));

    if (m_checkBoxPanel) {
        // The panel is detached while its boxes are replaced and attached again below, once
        // BuildOptionBoxes has run, so that the new boxes go in with it.
        m_checkBoxPanel->Detach();
        m_checkBoxPanel->DeleteChildren();
    }
    ShaderManager& shaders = ShaderManager::GetInstance();
    m_highlightShader = shaders.GetShader(kHighlightFragment, kHighlightVertex, "");
    m_highlightFadeShader = shaders.GetShader(kHighlightFadeFragment, kHighlightVertex, "");
    RestorePanelVisibility();
    RefreshHeader();
    BuildOptionBoxes();
    PlacePalettePanel();
    BuildPaletteList();
    if (m_checkBoxPanel)
        m_checkBoxPanel->Attach(MenuState::GetEventManager(), MenuStateMachine::kMainMenuMask);
    // Comes last because it finds the option boxes by name, so they must already exist.
    RefreshOptionCheckBoxes();
}

GUIElement* DenseVoxelActionMenuState::GetValueLabel(const std::string& key) const
{
    const auto found = m_valueLabels.find(key);
    return found == m_valueLabels.end() ? nullptr : found->second;
}

double DenseVoxelActionMenuState::GetDataScale() const
{
    const int type = m_project ? static_cast<int>(m_project->GetProjectFile().GetDataType()) : 0;
    // Type 0 gives 2^8 - 1 = 255 and type 1 gives 2^16 - 1 = 65535. Working in double avoids the
    // integer overflow that a shift could meet with larger types.
    return std::ldexp(1.0, 8 * type + 8) - 1.0;
}

RenderSchemes::Render* DenseVoxelActionMenuState::CurrentRender() const
{
    RenderSchemes* schemes = m_project ? m_project->GetRenderSchemes() : nullptr;
    return schemes ? schemes->GetRender(schemes->GetCurrentRenderID()) : nullptr;
}

RenderSchemes::Render* DenseVoxelActionMenuState::CoreProjectRender() const
{
    // Uses the project current at the call, where CurrentRender uses the remembered m_project; the
    // two can differ until m_project is fetched again.
    VoxelProject* project = GetCurrentProject();
    RenderSchemes* schemes = project ? project->GetRenderSchemes() : nullptr;
    return schemes ? schemes->GetRender(schemes->GetCurrentRenderID()) : nullptr;
}

void DenseVoxelActionMenuState::UpdateWorldStateKeyFrame()
{
    if (Core* core = GetCore())
        core->GetKeyFrameManager()->UpdateWorldStateKeyFrame();
}

void DenseVoxelActionMenuState::SendShaderUniforms()
{
    Core* core = GetCore();
    RenderSchemes::Render* render = CurrentRender();
    // Nothing is sent while a narration plays.
    if (!core || !render || core->GetNarrationPlayerState() == NarrationPlayer::kPlaying)
        return;
    IMultiplayerClient* client = core->GetMultiplayerClient();
    if (!client)
        return;
    const std::string document = Json::writeString(*m_jsonWriter, render->Serialize());
    // m_project cannot be null here, since CurrentRender returned a render from it. The document
    // holds the whole serialised render, not just the changed value.
    if (m_project->GetIsAttached())
        client->UpdateAttachedShaderUniforms(document);
    else
        client->UpdateShaderUniforms(document);
}

void DenseVoxelActionMenuState::SendToWrist(const std::string& action, const std::string& argument, bool checked,
                                            float value)
{
    SB::EventManager* events = MenuState::GetEventManager();
    // Without an event manager the action is dropped silently.
    if (!events)
        return;
    GUIAction sent;
    sent.action = action;
    sent.argument = argument;
    sent.checked = checked;
    sent.value = value;
    sent.secondValue = 0.0f;
    sent.inProgress = true;
    events->Send(sent, MenuStateMachine::kWristMask);
}

void DenseVoxelActionMenuState::RefreshAnalysis()
{
    if (VoxelProject* project = GetCurrentProject()) {
        project->UpdateHistogram();
        project->CalculateColoc();
    }
}
