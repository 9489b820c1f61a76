/*
 * Connects the controller's buttons and the radial menu to the slide show, the card launch prompt,
 * the microphone, the project's spin and the confetti. Button handlers and radial callbacks do not
 * rebuild the menu themselves: they change the suppression flag and the declined path, mark the
 * menu dirty, and the next Update lays out up and down again. Those two fields, together with the
 * current slide, decide between the launch prompt and the party and mute layout. Actions that
 * touch the session first look at the client's state, because the same press may have to act
 * locally, remotely or both.
 */
#include "tools/scenetools/MultiplayerToolLogic.h"

#include "tools/Tool.h"
#include "tools/components/RadialMenuComponent.h"

#include "app/core/Core.h"
#include "app/vrscene/ConfettiManager.h"
#include "app/vrscene/Podium.h"
#include "foundation/FileHandle.h"
#include "libraries/SupplementalLibrary.h"
#include "multiplayer/MultiplayerClient.h"
#include "narration/NarrationPlayer.h"
#include "narration/Preview.h"
#include "narration/SupplementalFileManager.h"
#include "projects/BaseProject.h"
#include "render/TextureManager.h"
#include "statesync/GlobalBlock.h"
#include "vr/VRDevice.h"

#include <utility>

namespace {

using Radial = RadialMenuComponent;

// The podium mode in which the slides are shown.
constexpr int kPodiumSlideMode = 1;

} // namespace

MultiplayerToolLogic::MultiplayerToolLogic(Tool* tool) : ToolComponent(tool)
{
    // The tool list places the radial menu before this component, so it
    // exists already.
    RadialMenuComponent* radial = Radial();
    if (!radial)
        return;
    // Only the directions that keep their meaning are set here. Up and down are filled by the
    // first Update, since the menu starts out dirty.
    radial->SetLabel(Radial::kCenter, "Cancel");
    radial->SetLabel(Radial::kRight, "Next Slide");
    radial->SetCallback(Radial::kRight, Radial::kClick, [this] { NextSlide(); });
    radial->SetLabel(Radial::kLeft, "Previous Slide");
    radial->SetCallback(Radial::kLeft, Radial::kClick, [this] { PreviousSlide(); });
}

MultiplayerToolLogic::~MultiplayerToolLogic() = default;

void MultiplayerToolLogic::Init(const pugi::xml_node&) {}

Core* MultiplayerToolLogic::TheCore() const
{
    return m_tool->m_core;
}

// Looked up on each call and may be null, so callers check the result before using it.
MultiplayerClient* MultiplayerToolLogic::Client() const
{
    return TheCore() ? TheCore()->GetMultiplayerClient() : nullptr;
}

RadialMenuComponent* MultiplayerToolLogic::Radial() const
{
    return m_tool->GetComponent<RadialMenuComponent>();
}

// Active covers more than connected: SpinProject also finds the recording state within it.
// IsDisabled asks for the connected state alone.
bool MultiplayerToolLogic::IsClientActive() const
{
    const MultiplayerClient* client = Client();
    return client && client->IsActiveState();
}

bool MultiplayerToolLogic::IsDisabled()
{
    const MultiplayerClient* client = Client();
    return !client || client->GetState() != MultiplayerClient::kStateConnected;
}

// --- The slides ---------------------------------------------------------------

SB::Path MultiplayerToolLogic::CurrentSlide() const
{
    Core* core = TheCore();
    const SupplementalLibrary* library = core ? core->GetSupplementalLibrary() : nullptr;
    const SupplementalFileManager* files = core ? core->GetSupplementalFileManager() : nullptr;
    if (!library || !files)
        return SB::Path();
    // The index and the list come from different objects, so the index is checked against the list
    // on each call. With three active files, indices 0 to 2 name a slide and 3 gives an empty
    // path.
    const SupplementalLibrary::PathList slides = library->GetActiveFilesList();
    const int32_t index = files->GetSlideIndex();
    // The place after the last slide is the blank screen: no slide.
    if (index < 0 || static_cast<size_t>(index) >= slides.size())
        return SB::Path();
    return slides[static_cast<size_t>(index)];
}

SB::Path MultiplayerToolLogic::CurrentCard() const
{
    const SB::Path slide = CurrentSlide();
    if (slide.empty() ||
        SupplementalLibrary::GetFileFormat(slide) != SupplementalLibrary::SupplementalFileFormat::Card)
        return SB::Path();
    return slide;
}

// Stepping forgets an earlier refusal and lifts the suppression, so a card on the new slide brings
// up the prompt at the next rebuild. This happens even when there is no preview to step.
void MultiplayerToolLogic::StepSlide(bool next)
{
    Core* core = TheCore();
    if (!core)
        return;
    // The mode is set only when it differs, so a podium already showing slides is not switched
    // again.
    if (Podium* podium = core->GetPodium())
        if (podium->GetMode() != kPodiumSlideMode)
            podium->SetMode(kPodiumSlideMode);
    if (Preview* preview = core->GetPreview()) {
        if (next)
            preview->Next();
        else
            preview->Previous();
    }
    m_declinedSlidePath.clear();
    m_radialDirty = true;
    m_launchPromptSuppressed = false;
}

void MultiplayerToolLogic::LaunchCard()
{
    // Marked dirty before the early return, so that a prompt whose card has gone is replaced by
    // the normal layout.
    m_radialDirty = true;
    m_declinedSlidePath.clear();
    const SB::Path card = CurrentCard();
    if (card.empty())
        return;
    // The core needs no check here: a card path that is not empty can only have come through it.
    if (SupplementalFileManager* files = TheCore()->GetSupplementalFileManager())
        files->LaunchVXC(card);
    // With the suppression off and no declined path, the prompt stays up for this card after the
    // launch.
    m_launchPromptSuppressed = false;
}

// Remembers which slide was refused, so that a later touchpad press can tell it from a new card.
// Refuse card A and a press on A keeps the normal layout, while a press on card B brings the
// prompt back.
void MultiplayerToolLogic::DeclineCard()
{
    m_radialDirty = true;
    m_launchPromptSuppressed = true;
    const SB::Path slide = CurrentSlide();
    m_declinedSlidePath = slide.empty() ? std::string() : SB::PathToUtf8(slide);
}

// --- Party, mute and spin -----------------------------------------------------

void MultiplayerToolLogic::PartyMode()
{
    Core* core = TheCore();
    if (!core)
        return;
    ConfettiManager* confetti = core->GetConfettiManager();
    MultiplayerClient* client = Client();
    // Without an active session nobody else triggers the burst, so it starts here.
    bool burst = true;
    if (client && client->IsActiveState()) {
        // Everyone's manager bursts when the replicated party time changes;
        // while a narration is recorded the recording needs the local one.
        client->UpdatePartyMode(client->GetTime());
        const NarrationPlayer* player = core->GetNarrationPlayer();
        burst = player && player->GetState() == NarrationPlayer::kRecording;
    }
    if (burst && confetti)
        confetti->LaunchParty();
}

void MultiplayerToolLogic::ToggleMute()
{
    MultiplayerClient* client = Client();
    if (!client)
        return;
    // The radial label is not touched here; the next touchpad press marks the menu dirty and the
    // rebuild reads the new state.
    client->SetIsMuted(!client->GetIsMuted());
    // Both hands' session panels show the own mute state.
    client->SetAreMenusDirty({true, true});
}

void MultiplayerToolLogic::SpinProject()
{
    Core* core = TheCore();
    BaseProject* project = core ? core->GetProject() : nullptr;
    if (!project)
        return;
    MultiplayerClient* client = Client();
    const bool active = client && client->IsActiveState();
    // While recording, the project's own flag is the starting point, and the new value goes to
    // both the client and the project so that they stay equal.
    if (active && client->GetState() == MultiplayerClient::kStateRecording) {
        const bool spin = !project->GetRotateZ();
        client->UpdateSpinData(spin);
        project->SetRotateZ(spin);
    } else if (active) {
        // Connected: the project follows the world state when it comes
        // back, so the toggle starts from the replicated flag.
        const StateSync::WorldState& world = client->GetWorldState();
        // A world state without blocks counts as not spinning, so the toggle then sends true.
        const bool replicated = world.HasBlocks() && world.Get<uint8_t>(StateSync::GlobalBlock::SpinData) != 0;
        client->UpdateSpinData(!replicated);
    } else {
        project->SetRotateZ(!project->GetRotateZ());
    }
}

// --- Confetti -----------------------------------------------------------------

bool MultiplayerToolLogic::IsEmitterThisController() const
{
    const ConfettiManager* confetti = TheCore() ? TheCore()->GetConfettiManager() : nullptr;
    const VRController* controller = m_tool->m_controller.get();
    // The controller is tested for null first, so a tool in no hand cannot match an emitter that
    // has no controller. A true result also tells callers that the core, the manager and the
    // controller exist.
    return confetti && controller && confetti->GetEmitterObject() && confetti->GetEmitterController() == controller;
}

void MultiplayerToolLogic::StopConfetti()
{
    if (ConfettiManager* confetti = TheCore() ? TheCore()->GetConfettiManager() : nullptr)
        confetti->SetEmitterObject(nullptr);
    // The local emitter is detached with or without a session; only the message, a zero value with
    // this tool's hand, depends on an active one.
    if (IsClientActive())
        Client()->UpdateConfetti({0.0, m_tool->m_isRight});
}

// --- Controller events --------------------------------------------------------

bool MultiplayerToolLogic::OnButtonPress(const ControllerPtr&, const ControllerPtr&, int button)
{
    switch (button) {
    case VRController::TriggerButton:
        SpinProject();
        return true;
    case VRController::TouchpadButton: {
        // A card slide other than the declined one gets the prompt again.
        const SB::Path card = CurrentCard();
        // The declined path starts empty, so the first press on a card slide also lifts the
        // suppression the tool starts with. A slide that is no card leaves both fields as they
        // are.
        if (!card.empty() && SB::PathToUtf8(card) != m_declinedSlidePath) {
            m_launchPromptSuppressed = false;
            m_declinedSlidePath.clear();
        }
        m_radialDirty = true;
        // The radial menu opens on this press.
        return false;
    }
    case VRController::GripButton:
        StopConfetti();
        return false;
    default:
        return false;
    }
}

bool MultiplayerToolLogic::OnButtonRelease(const ControllerPtr&, const ControllerPtr&, int button)
{
    if (button == VRController::TouchpadButton) {
        // Only the normal layout has the mute button. While the prompt may be showing, down means
        // refusing the card and must keep its label.
        if (m_launchPromptSuppressed)
            ShowMuteButton();
        // The radial menu clicks on this release.
        return false;
    }
    if (button == VRController::TriggerButton) {
        if (IsEmitterThisController())
            StopConfetti();
        // Consumed whether or not a stream was stopped, to match the press, which is consumed too.
        return true;
    }
    return false;
}

void MultiplayerToolLogic::Update(float)
{
    LoadIcons();
    if (IsEmitterThisController()) {
        // Reads the button state itself, so the stream ends even if no release event arrived. A
        // state list too short to hold the trigger counts as not held. Only the emitter is
        // detached here; no message is sent.
        const std::vector<int32_t>& buttons = m_tool->m_controller->GetButtonStates();
        const bool held = buttons.size() > VRController::TriggerButton &&
                          (buttons[VRController::TriggerButton] & VRController::kPressed) != 0;
        if (!held)
            TheCore()->GetConfettiManager()->SetEmitterObject(nullptr);
    }
    // Rebuilding here and not in the callbacks means that a radial callback is never replaced
    // while it is still running.
    if (m_radialDirty)
        RebuildRadialMenu();
}

// --- The radial menu ----------------------------------------------------------

void MultiplayerToolLogic::LoadIcons()
{
    if (m_iconsLoaded)
        return;
    // Set first, so the textures are requested once, however often this is called.
    m_iconsLoaded = true;
    TextureManager& textures = TextureManager::GetInstance();
    for (int icon = 0; icon < kIconCount; ++icon)
        m_icons[icon] = textures.GetTexture(kIconFiles[icon], 1);
    if (RadialMenuComponent* radial = Radial()) {
        radial->SetIcon(Radial::kRight, m_icons[kNext]);
        radial->SetIcon(Radial::kLeft, m_icons[kPrevious]);
        // Recorded by hand because these icons bypass SetDirection, which relies on this array to
        // know what is showing.
        m_shownIcons[Radial::kRight] = kNext;
        m_shownIcons[Radial::kLeft] = kPrevious;
    }
}

void MultiplayerToolLogic::SetDirection(int direction, Icon icon, const char* label)
{
    RadialMenuComponent* radial = Radial();
    if (!radial)
        return;
    // A touchpad release can get here before the first Update, so the icons are loaded on demand.
    LoadIcons();
    // Each icon set makes a material: only a changed one is set.
    if (m_shownIcons[direction] != icon) {
        radial->SetIcon(direction, m_icons[icon]);
        m_shownIcons[direction] = icon;
    }
    radial->SetLabel(direction, label);
}

// Icon and label name what a click will do, not the present state: a muted user sees the
// microphone-on icon and "Unmute". Without a client the button reads "Mute".
void MultiplayerToolLogic::ShowMuteButton()
{
    const MultiplayerClient* client = Client();
    if (client && client->GetIsMuted())
        SetDirection(Radial::kDown, kMicOn, "Unmute");
    else
        SetDirection(Radial::kDown, kMicOff, "Mute");
}

void MultiplayerToolLogic::RebuildRadialMenu()
{
    RadialMenuComponent* radial = Radial();
    if (radial) {
        const bool prompt = !m_launchPromptSuppressed && !CurrentCard().empty();
        // Each direction's icon, label and callback change together; otherwise a click on "Mute"
        // could still run the refusal of a card.
        if (prompt) {
            SetDirection(Radial::kUp, kCheckMark, "Launch Data");
            radial->SetCallback(Radial::kUp, Radial::kClick, [this] { LaunchCard(); });
            SetDirection(Radial::kDown, kCross, "Don't Launch Data");
            radial->SetCallback(Radial::kDown, Radial::kClick, [this] { DeclineCard(); });
        } else {
            SetDirection(Radial::kUp, kConfetti, "Party Mode");
            radial->SetCallback(Radial::kUp, Radial::kClick, [this] { PartyMode(); });
            ShowMuteButton();
            radial->SetCallback(Radial::kDown, Radial::kClick, [this] { ToggleMute(); });
        }
    }
    // Cleared even without a radial menu, so Update does not try again each time.
    m_radialDirty = false;
}
