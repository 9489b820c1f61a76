/*
 * Captures key frames and steps the timeline from one hand's controller. The trigger and the
 * radial menu's down direction both lead to CaptureKeyFrame, which prepares the shared state and
 * then adds a key frame at the manager's current time. Holding right or left only sets flags, and
 * Update turns the time held into whole steps. The timeline position lives in KeyFrameManager;
 * this class keeps just the hold flags, the accumulated time and its icons.
 */
#include "tools/scenetools/KeyFrameToolLogic.h"

#include "tools/Tool.h"
#include "tools/components/RadialMenuComponent.h"
#include "tools/scenetools/KeyFrameToolMenuHandler.h"

#include "app/core/Core.h"
#include "multiplayer/MultiplayerClient.h"
#include "narration/KeyFrameManager.h"
#include "projects/VoxelProject.h"
#include "render/TextureManager.h"
#include "vr/VRDevice.h"

namespace {

using Radial = RadialMenuComponent;

constexpr const char* kKeyFrameShowIcon = "show.pvr";
constexpr const char* kKeyFrameHideIcon = "hide.pvr";
constexpr const char* kKeyFrameNextIcon = "next_icon.pvr";
constexpr const char* kKeyFramePreviousIcon = "previous_icon.pvr";
constexpr const char* kKeyFrameCaptureIcon = "captureButton.pvr";

} // namespace

KeyFrameToolLogic::~KeyFrameToolLogic() = default;

KeyFrameManager* KeyFrameToolLogic::Manager() const
{
    return m_tool->m_core ? m_tool->m_core->GetKeyFrameManager() : nullptr;
}

RadialMenuComponent* KeyFrameToolLogic::Radial() const
{
    return m_tool->GetComponent<RadialMenuComponent>();
}

void KeyFrameToolLogic::RefreshMenuTimeline() const
{
    // The cast gives null when the tool has no menu handler or one of another type; there is then
    // no timeline to refresh.
    if (auto* menu = dynamic_cast<KeyFrameToolMenuHandler*>(m_tool->GetComponent<ToolMenuHandler>()))
        menu->RefreshTimeline();
}

void KeyFrameToolLogic::ShowIndicatorButton(bool shown)
{
    RadialMenuComponent* radial = Radial();
    if (!radial)
        return;
    // The entry names what the next click does, so visible indicators offer "Hide Frames".
    radial->SetLabel(Radial::kUp, shown ? "Hide Frames" : "Show Frames");
    if (m_iconsLoaded)
        radial->SetIcon(Radial::kUp, shown ? m_hideIcon : m_showIcon);
}

void KeyFrameToolLogic::StopStepping()
{
    // The accumulated time is not cleared here; the next Update that finds a manager does so,
    // because nothing is held any more.
    m_increaseHeld = false;
    m_decreaseHeld = false;
}

void KeyFrameToolLogic::Init(const pugi::xml_node&)
{
    RadialMenuComponent* radial = Radial();
    if (!radial)
        return;
    radial->SetLabel(Radial::kCenter, "Cancel");
    const KeyFrameManager* manager = Manager();
    // Without a manager the indicators count as shown. Only the label is set at this point;
    // LoadIcons repeats the call once the textures exist.
    ShowIndicatorButton(!manager || manager->GetShowIndicators());
    radial->SetCallback(Radial::kUp, Radial::kClick, [this] { ToggleIndicators(); });
    radial->SetLabel(Radial::kDown, "Copy Previous Keyframe");
    radial->SetCallback(Radial::kDown, Radial::kClick, [this] { CaptureKeyFrame(true); });
    radial->SetLabel(Radial::kRight, "Increase Place On Timeline");
    radial->SetCallback(Radial::kRight, Radial::kEnter, [this] {
        m_increaseHeld = true;
        // Starting from zero means the first step comes only after a full step interval, so
        // brushing across the direction does not move the time.
        m_stepAccumulator = 0.0f;
    });
    radial->SetLabel(Radial::kLeft, "Decrease Place On Timeline");
    radial->SetCallback(Radial::kLeft, Radial::kEnter, [this] {
        m_decreaseHeld = true;
        m_stepAccumulator = 0.0f;
    });
    for (int direction : {Radial::kRight, Radial::kLeft}) {
        radial->SetCallback(direction, Radial::kLeave, [this] { StopStepping(); });
        // A click ends the hold as well, so the direction must be entered again to go on stepping.
        radial->SetCallback(direction, Radial::kClick, [this] { StopStepping(); });
    }
}

void KeyFrameToolLogic::LoadIcons()
{
    if (m_iconsLoaded)
        return;
    // Must be set before ShowIndicatorButton is called below, which sets an icon only when this
    // flag is true.
    m_iconsLoaded = true;
    TextureManager& textures = TextureManager::GetInstance();
    m_showIcon = textures.GetTexture(kKeyFrameShowIcon, 1);
    m_hideIcon = textures.GetTexture(kKeyFrameHideIcon, 1);
    m_nextIcon = textures.GetTexture(kKeyFrameNextIcon, 1);
    m_previousIcon = textures.GetTexture(kKeyFramePreviousIcon, 1);
    m_captureIcon = textures.GetTexture(kKeyFrameCaptureIcon, 1);
    if (RadialMenuComponent* radial = Radial()) {
        const KeyFrameManager* manager = Manager();
        ShowIndicatorButton(!manager || manager->GetShowIndicators());
        radial->SetIcon(Radial::kDown, m_captureIcon);
        radial->SetIcon(Radial::kRight, m_nextIcon);
        radial->SetIcon(Radial::kLeft, m_previousIcon);
    }
}

void KeyFrameToolLogic::ToggleIndicators()
{
    KeyFrameManager* manager = Manager();
    if (!manager)
        return;
    const bool shown = !manager->GetShowIndicators();
    manager->SetShowIndicators(shown);
    ShowIndicatorButton(shown);
}

bool KeyFrameToolLogic::CaptureKeyFrame(bool previousCamera)
{
    Core* core = m_tool->m_core;
    KeyFrameManager* manager = Manager();
    BaseProject* project = core ? core->GetProject() : nullptr;
    // A refusal also makes OnButtonPress return false, so the trigger press is then not reported
    // as handled.
    if (!manager || !project || manager->GetIsCapturing())
        return false;
    manager->SetShowIndicators(true);
    // Keeps the radial entry in step with the indicators just switched on, which may have been
    // hidden.
    ShowIndicatorButton(true);
    // The world state then holds the render settings of both projects.
    if (VoxelProject* voxels = BaseProject::ToVoxelProject(project))
        voxels->ShareProjectSettings();
    if (VoxelProject* attached = core->GetAttachedProject())
        attached->ShareProjectSettings();
    // A fresh key frame carries no rotation; the menu's axis boxes add one.
    if (MultiplayerClient* client = core->GetMultiplayerClient()) {
        client->UpdateRotationCount(0);
        client->UpdateRotationDirection(glm::vec3(0.0f));
        client->UpdateRotationPoint(glm::vec3(0.0f));
    }
    // Raised before AddKeyFrame, so it is already in force when the key frame is made. A trigger
    // capture does not touch it.
    if (previousCamera)
        manager->SetUsePrevCamera(true);
    // Without the track no key frame is added, but the call still counts as handled.
    if (const std::shared_ptr<ITrack> track = manager->GetKeyFrameTrack(kTrack))
        track->AddKeyFrame(manager->GetTime(), 0, true);
    manager->SetAreMenusDirty(true, true);
    // A trigger capture refreshes this tool's timeline at once; a copy from the radial menu leaves
    // it to the flags set above.
    if (!previousCamera)
        RefreshMenuTimeline();
    return true;
}

bool KeyFrameToolLogic::OnButtonPress(const ControllerPtr&, const ControllerPtr&, int button)
{
    // The short circuit keeps every other button from capturing.
    return button == VRController::TriggerButton && CaptureKeyFrame(false);
}

void KeyFrameToolLogic::Update(float seconds)
{
    // Runs before the manager check, so the icons appear even without a manager.
    LoadIcons();
    KeyFrameManager* manager = Manager();
    if (!manager)
        return;
    // Restarted by every enter; kept small while nothing is held.
    m_stepAccumulator = m_increaseHeld || m_decreaseHeld ? m_stepAccumulator + seconds : 0.0f;
    int step = 0;
    // The tolerance keeps a whole 50 ms span from being lost to rounding:
    // frames of 20 ms add up to a hair under 0.05 s.
    const float held = m_stepAccumulator + kStepTolerance;
    if ((m_increaseHeld || m_decreaseHeld) && held >= kStepSeconds) {
        // Several steps can fall into one slow frame: 0.12 s held gives 2 steps and leaves 0.02 s
        // for later.
        const int steps = static_cast<int>(held * (1.0f / kStepSeconds));
        // Taken from the accumulator rather than from held, so the tolerance never adds up. The
        // remainder may be a hair below zero, which the next frame makes good.
        m_stepAccumulator -= static_cast<float>(steps) * kStepSeconds;
        // Increase wins should both flags be set. Two steps move the time by 2 * kStepMs.
        step = (m_increaseHeld ? 1 : -1) * steps * kStepMs;
    }
    const int time = manager->GetTime() + step;
    // A move by nothing is skipped: the track would store itself again.
    if (m_moveKeyFrame) {
        if (step != 0)
            manager->SetTimeAndMoveKeyFrame(kTrack, time);
    } else {
        // Called on every frame, also with an unchanged time, unlike the move above.
        manager->SetTime(time, false);
    }
    // Only an actual step refreshes the timeline, which spares the menu that work on idle frames.
    if (step != 0)
        RefreshMenuTimeline();
}
