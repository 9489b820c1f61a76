/*
 * Runs a virtual reality control desk that floats before the user, with buttons for recording and
 * playing narrations, changing slides and scripts, and moving the teleprompter and studio camera.
 * Construction makes the buttons and their callbacks, Init loads models and registers the handles
 * with the core's scene, and Update must then run before Draw, since it places the desk and fills
 * the instance list that Draw submits. The desk follows the head at a stored offset, or stays
 * where its grab handle is while pinned. The mode, Viewer or Recorder, decides which buttons show
 * and which preview the core holds.
 */
#include "app/vrscene/Podium.h"

#include "app/core/Core.h"
#include "app/vrscene/DroneCamera.h"
#include "app/vrscene/ImageArc.h"
#include "app/vrscene/ImagePanel.h"
#include "app/vrscene/ImageRender.h"

#include "narration/KeyFrameManager.h"
#include "narration/NarrationPlayer.h"
#include "narration/PresentationManager.h"
#include "narration/ProjectPreview.h"
#include "narration/Teleprompter.h"

#include "libraries/NarrationLibrary.h"
#include "multiplayer/MultiplayerClient.h"
#include "projects/BaseProject.h"

#include "gui/GUILoader.h"

#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "render/ModelLoader.h"
#include "render/RenderQueue.h"
#include "render/SceneNode.h"
#include "render/TextEngine.h"
#include "render/TextureManager.h"

#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "foundation/InteractiveObject.h"
#include "foundation/Log.h"
#include "foundation/ObjectScene.h"
#include "foundation/VRWorldTransform.h"

#include <glm/geometric.hpp>
#include <glm/trigonometric.hpp>

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kPodiumDeskFile = "models/Podium/HalfSquareTorus.bdae";
constexpr const char* kPodiumPlayFile = "models/PlayPauseButton/PlayButton.bdae";
constexpr const char* kPodiumMicrophoneFile = "models/Microphone/Microphone.bdae";
constexpr const char* kPodiumButtonFile = "models/Podium/Button.bdae";
constexpr const char* kPodiumMedium = "Medium";
constexpr const char* kPodiumControllerLabel = "ControllerLabel";
constexpr float kPodiumGrabRadius = 0.03f;
constexpr float kPodiumPlayRadius = 0.045f;
constexpr float kPodiumMicrophoneRadius = 0.042f;
// Multiplier passed with each text billboard. Icons use a smaller one because their texture
// rectangle is a fixed 256 square.
constexpr float kPodiumLabelVertexSize = 0.0005f;
constexpr float kPodiumIconVertexSize = 0.0001f;
constexpr float kPodiumSmallSphere = 0.015f;
// Shorter horizontal directions than this have none.
constexpr float kPodiumTinyLength = 1e-4f;
// Playback multiplier handed to the narration player in every frame in which the fast forward
// button is held.
constexpr float kPodiumFastForward = 3.0f;
const glm::vec4 kPodiumRed(1.0f, 0.0f, 0.0f, 1.0f);
const glm::vec4 kPodiumGrey(0.5f, 0.5f, 0.5f, 1.0f);
const glm::ivec4 kPodiumGrabColour(80, 80, 210, 255);
const glm::vec3 kPodiumUp(0.0f, 0.0f, 1.0f);

// Button names, in the order they are made.
const char* const kPodiumButtonNames[] = {
    "prevSlide", "nextSlide", "autoScroll", "prevScript", "nextScript", "record", "recordAccept",
    "recordDecline", "minimize", "fullScript", "toggleTeleprompter", "toggleDroneCamera", "toggleFixedPosition",
    "resetPosition", "showPreview", "stateSwitch", "togglePlay", "stop", "toggleFastForward",
    "resetTeleprompterPosition"};

// The labels rendered once at construction.
const char* const kPodiumFixedLabels[] = {"Scripts", "Slides", "Move Teleprompter", "Move Studio Camera",
                                          "Move Podium", "Resume"};

// The unit horizontal part of `v`; false where it has (nearly) none.
bool HorizontalDirection(const glm::vec3& v, glm::vec3& direction)
{
    // Z is up, so dropping it leaves the part of the direction that lies on the floor plane.
    const glm::vec3 flat(v.x, v.y, 0.0f);
    const float length = glm::length(flat);
    // Written as a negated comparison so that a NaN length is refused too. Infinity passes the
    // comparison and needs the separate check.
    if (!(length > kPodiumTinyLength) || !std::isfinite(length))
        return false;
    direction = flat / length;
    return true;
}

// Returns the unit vector of v, or the fallback unchanged when v is too short or not finite. The
// fallback is not normalised, so callers may pass zero to mean no direction.
glm::vec3 NormaliseOr(const glm::vec3& v, const glm::vec3& fallback)
{
    const float length = glm::length(v);
    return length > kPodiumTinyLength && std::isfinite(length) ? v / length : fallback;
}

// Clears the translation but leaves the three axes as they are, so any scale in the matrix
// survives.
glm::mat4 RotationOf(const glm::mat4& m)
{
    glm::mat4 rotation = m;
    rotation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    return rotation;
}

// A w of zero makes the matrix's translation drop out, so a full transform may be passed as well
// as a pure rotation.
glm::vec3 Rotate(const glm::mat4& rotation, const glm::vec3& v)
{
    return glm::vec3(rotation * glm::vec4(v, 0.0f));
}

} // namespace

// With a null core the podium stays empty: no buttons, handles or previews are made, and Init,
// Update, Draw and the destructor return early.
Podium::Podium(Core* core) : m_core(core), m_buttons(8)
{
    if (!m_core)
        return;
    // The offset holds the forward distance from the head in x and the height relative to the head
    // in y. A negative distance becomes 0, so (-0.2, -0.3) loads as (0, -0.3). If either part is
    // not finite, the member's default stays.
    const glm::vec2 offset = ConfigManager::GetVec2Variable(kOffsetSetting);
    if (std::isfinite(offset.x) && std::isfinite(offset.y))
        m_offset = glm::vec2(std::max(0.0f, offset.x), offset.y);
    CreateButtons();
    CreateHandles();
    // The preview the core holds at this moment becomes the one for Recorder mode. It must be read
    // before InstallMode puts another in its place, and it is kept as a plain pointer, not owned.
    m_slidePreview = m_core->GetPreview();
    m_projectPreview = std::make_unique<ProjectPreview>();
    m_projectPreview->SetCore(m_core);
    // The core makes its image arc after the podium: its slots are fresh.
    InstallMode(false);
}

// Undoes what the podium left in the core: scene handles first, then the current preview. The
// offset is saved last, and only in full mode.
Podium::~Podium()
{
    if (!m_core)
        return;
    // Handles whose callbacks point at this podium leave the core's scene.
    if (ObjectScene* scene = m_core->GetObjectScene()) {
        for (const auto& entry : m_buttons)
            scene->RemoveObject(entry.second->GetHandle());
        for (const auto& handle : {m_grabHandle, m_teleprompterJoystick, m_cameraJoystick})
            scene->RemoveObject(handle);
        // These two are InteractiveButton pointers, so they cannot join the braced list above,
        // whose elements must share one type.
        scene->RemoveObject(m_playHandle);
        scene->RemoveObject(m_microphoneHandle);
    }
    // The core must not keep a preview that goes with the podium.
    if (m_core->GetPreview() == m_projectPreview.get())
        m_core->SetPreview(m_slidePreview);
    // The data tools' runs without a window keep the settings file as it is.
    if (!m_core->IsFullMode())
        return;
    // Stores the distance and height last chosen by dragging, which the constructor reads back on
    // the next start.
    ConfigManager::SetVec2Variable(kOffsetSetting, m_offset);
    ConfigManager::SaveConfig();
}

// For names known to exist. An unknown name makes at() throw, so a name used here must also stand
// in kPodiumButtonNames; GetButton is the lookup that returns null instead.
PodiumButton& Podium::Button(const char* name)
{
    return *m_buttons.at(name);
}

PodiumButton* Podium::GetButton(const std::string& name)
{
    const auto found = m_buttons.find(name);
    return found == m_buttons.end() ? nullptr : found->second.get();
}

// Makes the buttons in three passes: creation from the name list, placing from the table, then
// callbacks. The later passes look buttons up by name, so creation has to come first. Callbacks
// fetch the player, teleprompter and so on from the core at press time, because these may be
// absent or change after construction.
void Podium::CreateButtons()
{
    for (const char* name : kPodiumButtonNames)
        m_buttons.emplace(name, std::make_unique<PodiumButton>(m_core, &m_instances));

    // One row of the layout: an angle and radius on the arc around the podium position, and a
    // label. A null label is for the four slide and script buttons, which get icons and a shared
    // caption in Update instead.
    struct Place {
        const char* name;
        float degrees;
        float radius;
        const char* label;
    };
    // Some places are shared on purpose of mode: record and togglePlay both sit at 90 degrees and
    // radius 0.5, and Update shows the first in Recorder mode and the second in Viewer mode.
    static const Place kPlaces[] = {
        {"record", 90, 0.5f, "Start Recording"},
        {"recordAccept", 80, 0.5f, "Save Narration"},
        {"recordDecline", 100, 0.5f, "Delete Narration"},
        {"autoScroll", 125, 0.7f, "Auto Scroll OFF"},
        {"minimize", 130, 0.5f, "Minimize Podium"},
        {"fullScript", 120, 0.5f, "Display Full Script"},
        {"toggleTeleprompter", 105, 0.6f, "Toggle Teleprompter"},
        {"prevSlide", 60, 0.6f, nullptr},
        {"nextSlide", 50, 0.6f, nullptr},
        {"prevScript", 130, 0.6f, nullptr},
        {"nextScript", 120, 0.6f, nullptr},
        {"toggleFixedPosition", 50, 0.5f, "Toggle Fixed Location"},
        {"resetPosition", 0, 0.0f, "Reset Podium Position"},
        {"toggleDroneCamera", 105, 0.7f, "Toggle Studio Camera"},
        {"showPreview", 65, 0.5f, "Show Slides"},
        {"stateSwitch", 90, 0.7f, "Current Mode: Recorder"},
        {"togglePlay", 90, 0.5f, "Paused"},
        {"stop", 105, 0.5f, "Stop"},
        {"toggleFastForward", 80, 0.5f, "Fast Forward"},
        {"resetTeleprompterPosition", 70, 0.7f, "Reset Teleprompter"},
    };
    for (const Place& place : kPlaces) {
        PodiumButton& button = Button(place.name);
        button.SetArcPlace(place.degrees, place.radius);
        if (place.label) {
            button.SetShowLabel(true);
            button.SetLabel(place.label, kPodiumMedium);
        }
    }
    // This button leaves the arc: it takes an absolute place, which Update sets beside the left
    // hand each frame, and shows as a small sphere without the button model.
    PodiumButton& reset = Button("resetPosition");
    reset.SetAbsolute(true);
    reset.SetPlace(glm::vec3(0.0f));
    reset.SetLabel("Reset Podium Position", kPodiumControllerLabel);
    reset.SetSphereSize(kPodiumSmallSphere);
    reset.SetUseModel(false);

    Button("record").SetCallback([this] { Record(); });
    Button("recordAccept").SetCallback([this] {
        if (NarrationPlayer* player = m_core->GetNarrationPlayer()) {
            player->SaveRecording();
            player->SetHidePrompt({true, true});
        }
    });
    Button("recordDecline").SetCallback([this] {
        if (NarrationPlayer* player = m_core->GetNarrationPlayer()) {
            player->DiscardRecording();
            player->SetHidePrompt({true, true});
        }
    });
    Button("autoScroll").SetCallback([this] {
        Teleprompter* teleprompter = m_core->GetTeleprompter();
        if (!teleprompter)
            return;
        teleprompter->ToggleAutoScroll();
        // The label is read back after the toggle, so it shows the new state. The matching colour
        // is refreshed in Update.
        Button("autoScroll")
            .SetLabel(teleprompter->GetAutoScroll() ? "Auto Scroll ON" : "Auto Scroll OFF", kPodiumMedium);
    });
    Button("minimize").SetCallback([this] { ToggleMinimised(); });
    Button("fullScript").SetCallback([this] {
        if (Teleprompter* teleprompter = m_core->GetTeleprompter())
            teleprompter->DisplayFullScript(!teleprompter->IsFullScript());
    });
    Button("toggleTeleprompter").SetCallback([this] {
        if (Teleprompter* teleprompter = m_core->GetTeleprompter())
            teleprompter->SetActive(!teleprompter->IsActive());
    });
    Button("prevSlide").SetCallback([this] {
        if (Preview* preview = m_core->GetPreview())
            preview->Previous();
    });
    Button("nextSlide").SetCallback([this] {
        if (Preview* preview = m_core->GetPreview())
            preview->Next();
    });
    Button("prevScript").SetCallback([this] { PreviousScript(); });
    Button("nextScript").SetCallback([this] { NextScript(); });
    // Works on the stored setting alone, so it needs no podium pointer. Update reads the setting
    // each frame, and saving at once keeps the choice for the next start.
    Button("toggleFixedPosition").SetCallback([] {
        ConfigManager::SetBoolVariable(kPinnedSetting, !ConfigManager::GetBoolVariable(kPinnedSetting));
        ConfigManager::SaveConfig();
    });
    Button("resetPosition").SetCallback([this] { ResetPosition(); });
    Button("toggleDroneCamera").SetCallback([this] {
        if (DroneCamera* drone = m_core->GetDroneCamera())
            drone->SetDroneEnabled(!drone->GetIsDroneEnabled());
    });
    Button("showPreview").SetCallback([this] { TogglePreviews(); });
    Button("stateSwitch").SetCallback([this] { SwitchMode(); });
    Button("togglePlay").SetCallback([this] { TogglePlay(); });
    Button("stop").SetCallback([this] { StopPlaying(); });
    Button("resetTeleprompterPosition").SetCallback([this] { ResetTeleprompterPosition(); });
}

// Makes the grabbable and pressable points that are not podium buttons. They start disabled so
// that nothing reacts before Update has placed and enabled them.
void Podium::CreateHandles()
{
    m_grabHandle = std::make_shared<InteractivePoint>();
    m_grabHandle->SetRadius(kPodiumGrabRadius);
    m_teleprompterJoystick = std::make_shared<InteractivePoint>();
    m_cameraJoystick = std::make_shared<InteractivePoint>();
    m_playHandle = std::make_shared<InteractiveButton>();
    m_playHandle->SetRadius(kPodiumPlayRadius);
    m_playHandle->SetOnActivate([this] {
        // The state is checked again at the press, so a press that arrives after playback has left
        // the paused state does nothing.
        NarrationPlayer* player = m_core->GetNarrationPlayer();
        if (player && player->GetState() == NarrationPlayer::kPaused)
            player->ResumePlaying();
    });
    m_microphoneHandle = std::make_shared<InteractiveButton>();
    m_microphoneHandle->SetRadius(kPodiumMicrophoneRadius);
    m_microphoneHandle->SetOnActivate([this] {
        // In demo mode the microphone cannot be muted or unmuted from here.
        if (ConfigManager::GetBoolVariable("demoMode"))
            return;
        if (MultiplayerClient* client = m_core->GetMultiplayerClient())
            client->SetIsMuted(!client->GetIsMuted());
    });
    for (const auto& handle : {m_grabHandle, m_teleprompterJoystick, m_cameraJoystick})
        handle->m_enabled = false;
    m_playHandle->m_enabled = false;
    m_microphoneHandle->m_enabled = false;
}

// Second stage of construction, for work that needs other parts of the core: models, icon
// textures, label textures and the scene that tracks the handles.
void Podium::Init()
{
    if (!m_core)
        return;
    LoadModels();
    TextureManager& textures = TextureManager::GetInstance();
    m_previousIcon = textures.GetTexture("previous_icon.pvr", 1);
    m_nextIcon = textures.GetTexture("next_icon.pvr", 1);
    // Set before the first attempt, which clears it on success. If labels cannot be rendered yet,
    // the flag stays set and Update tries again each frame.
    m_labelsPending = true;
    RenderLabelTextures();
    // The object scene exists once the core is fully built.
    if (ObjectScene* scene = m_core->GetObjectScene()) {
        for (const char* name : kPodiumButtonNames)
            scene->AddObject(Button(name).GetHandle());
        scene->AddObject(m_grabHandle);
        scene->AddObject(m_teleprompterJoystick);
        scene->AddObject(m_cameraJoystick);
        scene->AddObject(m_playHandle);
        scene->AddObject(m_microphoneHandle);
    }
    if (m_projectPreview)
        m_projectPreview->Init();
}

// Loads the four models. One that fails is logged and left null, and the code that uses it checks
// for that, so the podium keeps working without its desk or props.
void Podium::LoadModels()
{
    SB::ModelLoader loader;
    loader.SetMaterialFactory(m_core->GetMaterialFactory());
    const auto load = [&loader](const char* file, bool meshFlag) {
        std::unique_ptr<SB::SceneNode> model = loader.Load(file, meshFlag);
        // A root without children counts as a failed load as well, since it would have nothing to
        // draw.
        if (!model || model->GetChildCount() == 0) {
            Print(LOG_ERROR, "The podium has no model %s: it did not load", file);
            return std::unique_ptr<SB::SceneNode>();
        }
        model->UploadMeshes(true);
        return model;
    };
    m_desk = load(kPodiumDeskFile, false);
    m_playButton = load(kPodiumPlayFile, false);
    m_microphone = load(kPodiumMicrophoneFile, false);
    m_buttonModel = load(kPodiumButtonFile, true);
    // Hidden until Update decides otherwise. The button model is left out because it is a template
    // that Draw repeats for each instance, not an object with its own place.
    for (SB::SceneNode* model : {m_desk.get(), m_playButton.get(), m_microphone.get()})
        if (model)
            model->m_visible = false;
    m_queue = std::make_unique<SB::RenderQueue>();
}

// Renders the podium's own labels and then lets the buttons render theirs. It does nothing, and
// leaves the pending flag set, while labels cannot be rendered.
void Podium::RenderLabelTextures()
{
    if (!PodiumButton::CanRenderLabels(m_core))
        return;
    m_labelsPending = false;
    RenderLabels();
    // The buttons' labels, set before the core's label factory existed.
    for (auto& entry : m_buttons)
        entry.second->EnableLabelTextures();
}

void Podium::RenderLabels()
{
    TextEngine& engine = TextEngine::GetInstance();
    LabelTextureFactory* labels = m_core->GetLabelTextureFactory();
    // The text engine is shared, so its DPI is fixed at 72 for measuring and rendering here and
    // put back afterwards. Without the restore, text made later elsewhere would change size.
    const glm::ivec2 previousDPI = engine.GetDPI();
    engine.SetDPI(72, 72);
    const int style = engine.GetStyleId(kPodiumMedium);
    const glm::ivec4 white(255);
    for (const char* text : kPodiumFixedLabels) {
        LabelImage& image = m_labels[text];
        // The measured size is kept beside the texture because DrawLabel needs it for the
        // billboard rectangle.
        image.size = engine.GetTextSize(text, white, style);
        image.texture = labels->GetTexture(text, glm::vec4(white), glm::vec4(0.0f), style, image.size, false);
    }
    engine.SetDPI(previousDPI.x, previousDPI.y);
}

// --- Modes and previews ---

void Podium::SetMode(int mode)
{
    m_mode = mode;
    InstallMode(true);
}

// Makes the mode's preview the core's current one and hides the other, then shows slide panels in
// Recorder mode and scene panels in Viewer mode. Any other mode value changes nothing here. The
// constructor passes false because there is no image arc to reset at that point.
void Podium::InstallMode(bool resetSlots)
{
    if (!m_core || (m_mode != Viewer && m_mode != Recorder))
        return;
    const bool recorder = m_mode == Recorder;
    Preview* current = recorder ? m_slidePreview : m_projectPreview.get();
    Preview* other = recorder ? m_projectPreview.get() : m_slidePreview;
    m_core->SetPreview(current);
    // The newly chosen preview takes the visibility last set through SetPreviewShown, so that
    // choice carries over a change of mode.
    if (current)
        current->SetShown(m_previewToggle);
    if (other)
        other->SetShown(false);
    if (ImageRender* images = m_core->GetImageRender()) {
        images->SetTypeVisible(ImagePanel::kSlide, recorder);
        images->SetTypeVisible(ImagePanel::kScene, !recorder);
    }
    ImageArc* arc = resetSlots ? m_core->GetImageArc() : nullptr;
    if (arc)
        arc->ResetSlots();
}

void Podium::SetPreviewShown(bool shown)
{
    m_previewToggle = shown;
    if (Preview* current = m_core ? m_core->GetPreview() : nullptr)
        current->SetShown(shown);
}

// Leaving Recorder mode is always allowed. Going back to it requires an idle player or none,
// because Update switches to Viewer whenever a narration plays.
void Podium::SwitchMode()
{
    if (m_mode == Recorder) {
        SetMode(Viewer);
        return;
    }
    NarrationPlayer* player = m_core->GetNarrationPlayer();
    if (!player || player->GetState() == NarrationPlayer::kIdle)
        SetMode(Recorder);
}

void Podium::ToggleMinimised()
{
    if (ConfigManager::GetBoolVariable("demoMode"))
        return;
    // Flips only the flag and the previews. The desk, its buttons and the label of the minimize
    // button follow in the next Update, which reads the flag.
    m_shown = !m_shown;
    if (ImageArc* arc = m_core->GetImageArc())
        arc->SetVisible(m_shown);
    if (Preview* preview = m_core->GetPreview())
        preview->SetShown(m_shown);
}

void Podium::TogglePreviews()
{
    m_previewsShown = !m_previewsShown;
    if (ImageArc* arc = m_core->GetImageArc())
        arc->SetVisible(m_previewsShown);
    if (Preview* preview = m_core->GetPreview())
        preview->SetShown(m_previewsShown);
    if (ImageRender* images = m_core->GetImageRender()) {
        // Only panels of the current mode's type are touched, so the ones InstallMode hid for the
        // other mode stay hidden.
        const int type = m_mode == Viewer ? ImagePanel::kScene : ImagePanel::kSlide;
        for (const auto& panel : images->GetImagesOfType(type))
            panel->SetVisible(m_previewsShown);
    }
}

// --- Press actions ---

void Podium::Record()
{
    NarrationPlayer* player = m_core->GetNarrationPlayer();
    if (!player)
        return;
    const int state = player->GetState();
    if (state == NarrationPlayer::kRecording) {
        player->StopRecording();
        return;
    }
    if (state == NarrationPlayer::kAwaitingSave) {
        m_core->ShowHUDMessage("Select \"Save\" or \"Delete\"", 2000);
        return;
    }
    if (MultiplayerClient* client = m_core->GetMultiplayerClient()) {
        // In these two client states a new recording is not started. Stopping one is still
        // possible, because that case returned earlier.
        const int clientState = client->GetState();
        if (clientState == 2 || clientState == 4)
            return;
    }
    // The name comes from the script if the teleprompter is active and has any, else from the open
    // project, else from the current time.
    std::string name;
    Teleprompter* teleprompter = m_core->GetTeleprompter();
    if (teleprompter && teleprompter->IsActive() && !teleprompter->GetScriptNames().empty())
        name = teleprompter->GetScriptName();
    else if (BaseProject* project = m_core->GetProject())
        name = project->GetProjectName();
    else
        name = NarrationPlayer::GetTimeStampFilename();
    player->RecordWithCountdown(name);
}

// Steps back through the scripts with wrap-around: with A, B and C, going back from A gives C. If
// the current script has reached its end, the press rewinds it instead of leaving it.
void Podium::PreviousScript()
{
    Teleprompter* teleprompter = m_core->GetTeleprompter();
    if (!teleprompter)
        return;
    // A local copy, so the iterators below stay valid while SetScript runs.
    const std::vector<std::string> names = teleprompter->GetScriptNames();
    const auto current = std::find(names.begin(), names.end(), teleprompter->GetScriptName());
    // Also covers an empty list, for which front() and back() would be undefined.
    if (current == names.end())
        return;
    if (teleprompter->IsAtEnd()) {
        teleprompter->ResetScroll();
        return;
    }
    teleprompter->SetScript(current == names.begin() ? names.back() : *(current - 1));
}

// Steps forward with wrap-around, from the last script to the first. Unlike PreviousScript, it
// does not look at the scroll position.
void Podium::NextScript()
{
    Teleprompter* teleprompter = m_core->GetTeleprompter();
    if (!teleprompter)
        return;
    const std::vector<std::string> names = teleprompter->GetScriptNames();
    const auto current = std::find(names.begin(), names.end(), teleprompter->GetScriptName());
    if (current == names.end())
        return;
    teleprompter->SetScript(current + 1 == names.end() ? names.front() : *(current + 1));
}

// Resumes when paused and pauses when playing. When idle it starts the last file in the library's
// list, or does nothing if the list is empty. Other states, such as recording, are left alone.
void Podium::TogglePlay()
{
    NarrationPlayer* player = m_core->GetNarrationPlayer();
    if (!player)
        return;
    switch (player->GetState()) {
    case NarrationPlayer::kPaused:
        player->ResumePlaying();
        break;
    case NarrationPlayer::kPlaying:
        player->PausePlaying();
        break;
    case NarrationPlayer::kIdle: {
        NarrationLibrary* library = m_core->GetNarrationLibrary();
        const std::vector<std::string> files = library ? library->GetFileNames() : std::vector<std::string>();
        if (!files.empty())
            player->Play(files.back());
        break;
    }
    default:
        break;
    }
}

void Podium::StopPlaying()
{
    PresentationManager* presentations = m_core->GetPresentationManager();
    // Read before the player is stopped, so the decision below rests on the state at the moment of
    // the press, whatever stopping the player does to the presentation.
    const int presentationState = presentations ? presentations->GetState() : 0;
    if (NarrationPlayer* player = m_core->GetNarrationPlayer())
        player->StopPlaying();
    if (presentationState == 1 && presentations)
        presentations->StopPlaying();
}

// Puts the podium 0.5 along world y from the head and 0.3 below it, without regard to the gaze.
// Moving the grab handle is what makes this last: the pinned branch of Update takes its position
// from there, while the unpinned one works it out again from the head.
void Podium::ResetPosition()
{
    SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    if (!world)
        return;
    m_position = world->GetWorldHeadPosition() + glm::vec3(0.0f, 0.5f, -0.3f);
    m_grabHandle->SetTransform(m_position, glm::mat4(1.0f));
}

void Podium::ResetTeleprompterPosition()
{
    SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    Teleprompter* teleprompter = m_core->GetTeleprompter();
    if (!world || !teleprompter)
        return;
    // The third column of the tracking matrix points backwards, so subtracting its unit vector
    // puts the teleprompter one unit in front of the head. If the column is degenerate, the
    // fallback of zero leaves it at the head itself.
    const glm::vec3 back = NormaliseOr(glm::vec3(world->GetWorldTrackingMatrix()[2]), glm::vec3(0.0f));
    teleprompter->SetPosition(world->GetWorldHeadPosition() - back);
}

// --- Per frame ---

void Podium::DrawLabel(const char* text, const glm::vec3& at, float vertexSize)
{
    GeometryRenderer* renderer = m_core->GetGeometryRenderer();
    const auto found = m_labels.find(text);
    // Labels whose textures have not been rendered yet are skipped without an error, since drawing
    // may begin before RenderLabelTextures has succeeded.
    if (!renderer || found == m_labels.end() || !found->second.texture)
        return;
    const glm::ivec2 size = found->second.size;
    // The rectangle carries the full size and then half of it: a 200 by 40 label gives (200, 40,
    // 100, 20). DrawIcon passes the same layout for its fixed 256 square.
    renderer->SetBillboardTexture(found->second.texture, glm::ivec4(size.x, size.y, size.x / 2, size.y / 2));
    renderer->AddVertex(at, vertexSize, glm::ivec4(255));
    renderer->CommitBillboards();
}

void Podium::DrawIcon(const std::shared_ptr<SB::Texture>& icon, const glm::vec3& at)
{
    GeometryRenderer* renderer = m_core->GetGeometryRenderer();
    if (!renderer || !icon)
        return;
    renderer->SetBillboardTexture(icon, glm::ivec4(256, 256, 128, 128));
    renderer->AddVertex(at, kPodiumIconVertexSize, glm::ivec4(255));
    renderer->CommitBillboards();
}

void Podium::DrawGlowSphere(const glm::vec3& at, float size, const glm::ivec4& colour)
{
    if (GeometryRenderer* renderer = m_core->GetGeometryRenderer()) {
        renderer->AddVertex(at, size, colour);
        renderer->CommitSWCSpheres();
    }
}

// Shows a resume button at the left hand while a narration is paused and a headset is in use. The
// handle is placed even if the model did not load, so pressing it still works.
void Podium::UpdatePlayProp(bool headset, int narration)
{
    const bool visible = narration == NarrationPlayer::kPaused && headset;
    if (m_playButton)
        m_playButton->m_visible = visible;
    m_playHandle->m_enabled = visible;
    if (!visible)
        return;
    const glm::mat4& l = m_leftHandRotation;
    // Offset in the hand's own axes, 0.1 along x and 0.05 against y, so the prop turns with the
    // hand.
    const glm::vec3 position = m_leftHandPosition + 0.1f * glm::vec3(l[0]) - 0.05f * glm::vec3(l[1]);
    glm::mat4 transform = RotationOf(l);
    transform[3] = glm::vec4(position, 1.0f);
    m_playHandle->SetTransform(position, RotationOf(l));
    if (!m_playButton)
        return;
    m_playButton->m_localMatrix[0] = transform;
    m_playButton->MarkDirty();
    // Read after MarkDirty, so that the label is placed by this frame's matrix and not the
    // previous one.
    const glm::mat4 world = *m_playButton->GetWorldMatrix();
    DrawLabel("Resume", glm::vec3(world[3]) - 0.1f * glm::vec3(world[2]), kPodiumLabelVertexSize);
}

// Shows a mute control at the right hand while the client is in the required state and a headset
// is in use. The muted state is shown twice: the microphone turns red and the sign node becomes
// visible.
void Podium::UpdateMicrophone(bool headset)
{
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    const bool visible = client && client->GetState() == 2 && headset;
    m_microphoneHandle->m_enabled = visible;
    if (m_microphone)
        m_microphone->m_visible = visible;
    if (!visible)
        return;
    const bool muted = client->GetIsMuted();
    if (m_microphone) {
        // The nodes are found by name inside the model and either may be missing, so each is
        // checked on its own.
        SB::SceneNode* sign = m_microphone->FindNode("MicSign");
        SB::SceneNode* mic = m_microphone->FindNode("Mic");
        if (sign) {
            sign->m_visible = muted;
            for (SB::RenderProxy& proxy : sign->m_renderProxies)
                proxy.SetColor(kPodiumRed);
        }
        if (mic)
            for (SB::RenderProxy& proxy : mic->m_renderProxies)
                proxy.SetColor(muted ? kPodiumRed : kPodiumGrey);
    }
    // The 3 by 3 part is scaled before widening, which keeps the corner element at 1; scaling the
    // whole matrix would shrink it too. The offsets below use these shortened axes, so with a unit
    // hand rotation 0.175 becomes 0.105 and 0.19 becomes 0.114.
    const glm::mat4 s = glm::mat4(glm::mat3(m_rightHandRotation) * 0.6f);
    if (m_microphone) {
        glm::mat4 transform = s;
        transform[3] = glm::vec4(m_rightHandPosition - 0.175f * glm::vec3(s[0]), 1.0f);
        m_microphone->m_localMatrix[0] = transform;
        m_microphone->MarkDirty();
    }
    m_microphoneHandle->SetTransform(m_rightHandPosition - 0.19f * glm::vec3(s[0]), s);
}

void Podium::HideAll()
{
    if (Preview* preview = m_core->GetPreview())
        preview->SetShown(false);
    if (m_desk)
        m_desk->m_visible = false;
    for (auto& entry : m_buttons)
        entry.second->Show(false);
}

// Turns the desk after the gaze, with a dead zone. Within kFollowDegrees nothing moves, so small
// head movements do not drag the buttons away from the hand; beyond it the desk turns gradually.
void Podium::UpdateFacing(float dt)
{
    glm::vec3 gaze;
    const SB::Camera* camera = m_core->GetCamera();
    // Straight up or down there is no horizontal gaze: the desk stays.
    if (!camera || !HorizontalDirection(camera->GetViewDirection(), gaze))
        return;
    // A zero facing means the desk was never placed, so the first usable gaze is taken whole
    // instead of being eased towards.
    if (m_facing == glm::vec3(0.0f)) {
        m_facing = gaze;
    } else {
        // Rounding can push the dot product of two unit vectors just past 1, for which acos would
        // return NaN.
        const float cosine = glm::clamp(glm::dot(gaze, m_facing), -1.0f, 1.0f);
        if (glm::degrees(std::acos(cosine)) > kFollowDegrees) {
            glm::vec3 turned;
            // Covers the fraction dt of the gap each frame: a dt of 0.02 closes 2 percent of it.
            // The blend is shorter than a unit vector and is normalised again; if it cancels out,
            // the old facing stays.
            if (HorizontalDirection(m_facing + (gaze - m_facing) * dt, turned))
                m_facing = turned;
        }
    }
    // The facing turned a quarter to the right: (0, 1, 0) gives (1, 0, 0).
    m_side = NormaliseOr(glm::vec3(m_facing.y, -m_facing.x, 0.0f), m_side);
}

// Treats a grabbed point as a joystick. The distance from its rest place acts as a velocity, so
// the target keeps moving for as long as the point is held away from rest. Once released, the
// point returns to rest and the target stays where it got to.
void Podium::UpdateJoystick(InteractivePoint& handle, float degrees, const char* label, float dt, bool teleprompter)
{
    const glm::vec3 arc = PodiumButton::ArcPoint(m_position, m_frame, degrees, 0.6f);
    DrawLabel(label, arc + 0.15f * kPodiumUp, kPodiumLabelVertexSize);
    const glm::vec3 rest = arc + 0.1f * glm::vec3(m_frame[2]);
    if (!handle.m_activated) {
        handle.SetTransform(rest, glm::mat4(1.0f));
        DrawGlowSphere(rest, kPodiumGrabRadius, kPodiumGrabColour);
        return;
    }
    const glm::vec3 held = handle.GetPosition();
    // With the handle held 0.2 from rest and a dt of 0.02, the target moves 0.004 in this frame.
    const glm::vec3 d = held - rest;
    if (GeometryRenderer* renderer = m_core->GetGeometryRenderer()) {
        renderer->AddVertex(held, 0.0025f, glm::ivec4(255, 0, 0, 255));
        // The line runs on from the hand by the same displacement, so it shows both the direction
        // and the strength of the pull.
        renderer->AddVertex(held + d, 0.0025f, glm::ivec4(255, 0, 0, 255));
        renderer->CommitLineStrip();
    }
    if (teleprompter) {
        if (Teleprompter* prompter = m_core->GetTeleprompter())
            prompter->SetPosition(prompter->GetPosition() + d * dt);
    } else if (DroneCamera* drone = m_core->GetDroneCamera()) {
        drone->SetDronePosition(drone->GetDronePosition() + d * dt);
    }
    DrawGlowSphere(held, kPodiumGrabRadius, kPodiumGrabColour);
}

// The per-frame pass. It updates the hand props, returns early if the podium is hidden or
// minimised, and then sets visibility, position, button state and finally the instances, in that
// order, because each stage reads what the ones before it set.
void Podium::Update(float dt)
{
    if (!m_core)
        return;
    if (m_labelsPending)
        RenderLabelTextures();
    const bool headset = m_core->ShouldUseVirtualDisplay();
    NarrationPlayer* player = m_core->GetNarrationPlayer();
    const int narration = player ? player->GetState() : NarrationPlayer::kIdle;

    // Both hand props come before the early returns below, so they still work when the podium
    // itself is switched off or hidden.
    UpdatePlayProp(headset, narration);
    UpdateMicrophone(headset);

    if (!ConfigManager::GetBoolVariable(kUseSetting) || (player && player->InterfacesShouldHide())) {
        HideAll();
        return;
    }
    KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    if (keyFrames && keyFrames->GetIsCapturing()) {
        if (Preview* preview = m_core->GetPreview())
            preview->SetShown(false);
        return;
    }
    // Playback may have been started elsewhere, so the mode is brought into line here and not only
    // in the podium's own buttons.
    if (narration == NarrationPlayer::kPlaying && m_mode != Viewer)
        SetMode(Viewer);

    GUILoader& gui = GUILoader::GetInstance();
    const glm::vec4 malibu = gui.GetColorVariable("Malibu");
    const glm::vec4 cerise = gui.GetColorVariable("Cerise");
    const glm::vec4 yellowSea = gui.GetColorVariable("YellowSea");
    // Base colours, set anew each frame. Buttons whose colour depends on state are overwritten
    // further down, so this has to come first.
    for (const char* name : {"showPreview", "stop", "prevSlide", "prevScript", "recordDecline"})
        Button(name).SetColour(cerise);
    for (const char* name : {"nextSlide", "nextScript", "recordAccept"})
        Button(name).SetColour(malibu);
    for (const char* name : {"toggleFixedPosition", "toggleFastForward", "togglePlay", "toggleDroneCamera",
                             "toggleTeleprompter", "resetPosition", "fullScript", "minimize", "stateSwitch",
                             "resetTeleprompterPosition"})
        Button(name).SetColour(yellowSea);

    const bool visibleNow = m_shown && headset;
    if (m_desk)
        m_desk->m_visible = visibleNow;
    m_grabHandle->m_enabled = visibleNow;
    if (Preview* preview = m_core->GetPreview())
        preview->SetShown(visibleNow);
    m_teleprompterJoystick->m_enabled = false;
    m_cameraJoystick->m_enabled = false;
    // Every button starts the frame hidden and is shown again by the rules below, so no state has
    // to hide the buttons of another.
    for (auto& entry : m_buttons)
        entry.second->Show(false);

    for (const char* name : {"toggleFixedPosition", "showPreview", "stateSwitch", "minimize"})
        Button(name).Show(true);
    PodiumButton& minimize = Button("minimize");
    // While minimised, this button is the way back: a small sphere at the left hand in place of a
    // model on the desk's arc.
    minimize.SetUseModel(m_shown);
    minimize.SetAbsolute(!m_shown);
    minimize.SetSphereSize(m_shown ? PodiumButton::kDefaultSphereSize : kPodiumSmallSphere);
    if (m_shown)
        minimize.SetLabel("Minimize Podium", kPodiumMedium);
    else
        minimize.SetLabel("Maximize Podium", kPodiumControllerLabel);
    minimize.SetColour(m_shown ? yellowSea : kPodiumRed);
    Button("resetPosition").Show(m_shown);

    if (!m_shown && headset) {
        if (ImageArc* arc = m_core->GetImageArc()) {
            arc->SetVisible(false);
            arc->SetSlotCount(0);
        }
        // After the podium is maximised, this class leaves the arc without slots until the
        // showPreview button turns previews on again.
        m_previewsShown = false;
        minimize.SetPlace(m_leftHandPosition + Rotate(m_leftHandRotation, glm::vec3(0.1f, -0.01f, 0.05f)));
        minimize.SetFrame(RotationOf(m_leftHandRotation));
        // The list is emptied and only this one button is updated, so the instances of the rest of
        // the desk are gone while it is minimised.
        m_instances.Clear();
        minimize.Update(m_position);
        return;
    }

    // Puts the button back on the arc after the minimised branch gave it a place at the hand.
    minimize.SetArcPlace(130.0f, 0.5f);
    Button("stateSwitch").SetArcPlace(90.0f, 0.7f);
    if (m_mode == Viewer) {
        Button("stateSwitch").SetLabel("Current Mode: Viewer", kPodiumMedium);
        Button("showPreview").SetLabel("Show Scenes", kPodiumMedium);
        for (const char* name : {"togglePlay", "toggleFastForward", "stop"})
            Button(name).Show(true);
    } else {
        Button("stateSwitch").SetLabel("Current Mode: Recorder", kPodiumMedium);
        Button("showPreview").SetLabel("Show Slides", kPodiumMedium);
        for (const char* name : {"toggleDroneCamera", "toggleTeleprompter", "prevSlide", "nextSlide", "autoScroll",
                                 "prevScript", "nextScript", "fullScript", "record"})
            Button(name).Show(true);
        m_teleprompterJoystick->m_enabled = true;
        m_cameraJoystick->m_enabled = true;
    }
    if (!visibleNow)
        return;

    SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    const glm::vec3 head = world ? world->GetWorldHeadPosition() : glm::vec3(0.0f);
    UpdateFacing(dt);
    if (m_facing == glm::vec3(0.0f))
        return; // never placed yet, and no gaze to place by
    if (m_grabHandle->m_activated) {
        // Dragging the handle changes the stored offset instead of the position itself. Only
        // height and the distance along the facing are kept: with facing (0, 1, 0), a reach of
        // (0.2, 0.5, -0.3) gives an offset of (0.5, -0.3). The sideways 0.2 is lost, and reaching
        // behind the head clamps to 0.
        const glm::vec3 reach = m_grabHandle->GetPosition() - head;
        m_offset.y = reach.z;
        m_offset.x = std::max(0.0f, glm::dot(glm::vec3(reach.x, reach.y, 0.0f), m_facing));
    }
    m_position = head + m_facing * m_offset.x + glm::vec3(0.0f, 0.0f, m_offset.y);
    glm::mat4 frame(1.0f);
    // The columns are side, facing and up, where side cross facing points up. The desk model sits
    // 0.02 below the podium position.
    frame[0] = glm::vec4(m_side, 0.0f);
    frame[1] = glm::vec4(m_facing, 0.0f);
    frame[2] = glm::vec4(NormaliseOr(glm::cross(m_side, m_facing), kPodiumUp), 0.0f);
    frame[3] = glm::vec4(m_position.x, m_position.y, m_position.z - 0.02f, 1.0f);
    glm::mat4 labelFrame(1.0f);

    const bool pinned = ConfigManager::GetBoolVariable(kPinnedSetting);
    Button("resetPosition").Show(pinned);
    if (pinned) {
        // A handle exactly at the origin is taken as never placed and receives the position just
        // worked out. Otherwise the handle decides: the unpinned branch kept it at the podium, so
        // pinning freezes the desk where it last stood.
        if (m_grabHandle->GetPosition() == glm::vec3(0.0f))
            m_grabHandle->SetTransform(m_position, glm::mat4(1.0f));
        else
            m_position = m_grabHandle->GetPosition();
        frame = m_grabHandle->GetMatrix();
        // The offset is turned by the handle's rotation, so the desk keeps its place relative to
        // the handle when the user tilts it.
        frame[3] = glm::vec4(m_position + Rotate(frame, glm::vec3(0.0f, 0.05f, -0.02f)), 1.0f);
        labelFrame = m_grabHandle->GetRotation();
    }
    DrawLabel("Move Podium", m_position + 0.04f * glm::vec3(labelFrame[2]), kPodiumLabelVertexSize);
    if (m_desk) {
        m_desk->m_localMatrix[0] = frame;
        m_desk->MarkDirty();
    }
    // The desk already has its translation. From here the frame is rotation only, because the
    // buttons, joysticks and arc receive the position separately.
    frame[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    m_frame = frame;

    if (m_mode == Recorder) {
        glm::mat4 flat(1.0f);
        flat[0] = glm::vec4(m_side, 0.0f);
        flat[1] = glm::vec4(m_facing, 0.0f);
        const glm::mat4 iconFrame = pinned ? m_grabHandle->GetRotation() : flat;
        // The angles match the buttons beneath: 130 and 120 for scripts, 60 and 50 for slides, all
        // at radius 0.6. The captions sit halfway between each pair, at 125 and 55.
        const auto above = [&](float degrees) {
            return PodiumButton::ArcPoint(m_position, iconFrame, degrees, 0.6f) + 0.05f * glm::vec3(iconFrame[2]);
        };
        DrawIcon(m_previousIcon, above(130.0f));
        DrawIcon(m_previousIcon, above(60.0f));
        DrawIcon(m_nextIcon, above(120.0f));
        DrawIcon(m_nextIcon, above(50.0f));
        DrawLabel("Scripts", above(125.0f), kPodiumLabelVertexSize);
        DrawLabel("Slides", above(55.0f), kPodiumLabelVertexSize);
    }

    if (m_previewsShown) {
        if (ImageArc* arc = m_core->GetImageArc()) {
            ImageRender* images = m_core->GetImageRender();
            const int panels = images ? static_cast<int>(images->GetImages(false).size()) : 0;
            // At most five slots: eight panels give 5, three give 3, and none give 0.
            arc->SetSlotCount(std::min(5, panels));
            arc->SetCentre(m_position);
            arc->SetFrame(m_frame);
            arc->SetRadius(0.6f);
        }
    }

    // Uses the state read at the start of this frame, so colours and labels agree with the
    // visibility choices made from the same value.
    const bool recording = narration == NarrationPlayer::kRecording;
    const bool playing = narration == NarrationPlayer::kPlaying;
    Button("record").SetColour(recording ? malibu : cerise);
    Button("record").SetLabel(recording ? "Stop Recording" : "Start Recording", kPodiumMedium);
    Button("togglePlay").SetColour(playing ? malibu : cerise);
    Button("togglePlay").SetLabel(playing ? "Playing" : "Paused", kPodiumMedium);
    Teleprompter* teleprompter = m_core->GetTeleprompter();
    Button("autoScroll").SetColour(teleprompter && teleprompter->GetAutoScroll() ? malibu : cerise);
    if (narration == NarrationPlayer::kAwaitingSave) {
        Button("recordAccept").Show(true);
        Button("recordDecline").Show(true);
    }
    for (auto& entry : m_buttons)
        entry.second->SetFrame(m_frame);
    PodiumButton& reset = Button("resetPosition");
    // The same spot by the left hand that the minimised button uses. They do not collide, because
    // the reset button is hidden while the podium is minimised.
    reset.SetPlace(m_leftHandPosition + Rotate(m_leftHandRotation, glm::vec3(0.1f, -0.01f, 0.05f)));
    reset.SetAbsolute(true);
    reset.SetFrame(RotationOf(m_leftHandRotation));

    // Keeps the handle on the desk as it follows the head. This must come after the grab code
    // above has read the handle, or the user's drag would be overwritten before it was used.
    if (!pinned)
        m_grabHandle->SetTransform(m_position, glm::mat4(1.0f));
    DrawGlowSphere(pinned ? m_grabHandle->GetPosition() : m_position, kPodiumGrabRadius, kPodiumGrabColour);

    const bool prompterShown = teleprompter && teleprompter->IsActive();
    // The joystick was enabled above for Recorder mode only, so in Viewer mode an active
    // teleprompter has its reset button but no joystick.
    if (prompterShown && m_teleprompterJoystick->m_enabled)
        UpdateJoystick(*m_teleprompterJoystick, 75.0f, "Move Teleprompter", dt, true);
    DroneCamera* drone = m_core->GetDroneCamera();
    if (drone && drone->GetIsDroneEnabled() && m_mode != Viewer)
        UpdateJoystick(*m_cameraJoystick, 90.0f, "Move Studio Camera", dt, false);

    PodiumButton& fastForward = Button("toggleFastForward");
    // The handle is polled instead of using a callback, because fast forward has to last for as
    // long as the button is held and not act once per press.
    if (fastForward.GetHandle()->m_activated) {
        fastForward.SetColour(malibu);
        if (player) {
            player->SetNextTimeMultiplier(kPodiumFastForward);
            player->SetFastForwardPressed(true);
        }
    } else {
        fastForward.SetColour(cerise);
    }
    Button("resetTeleprompterPosition").Show(prompterShown);

    // The buttons were given this list when they were made, so it is emptied before they update.
    // It must also run after the frames, places and colours above are final.
    m_instances.Clear();
    for (auto& entry : m_buttons)
        entry.second->Update(m_position);
}

// Submits what the last Update prepared and changes no podium state. The desk is queued as a
// single model, while the buttons are drawn as instances of one model, with their colours looked
// up by node name.
void Podium::Draw(SB::RenderQueue& queue)
{
    const SB::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
    if (!camera)
        return;
    if (m_desk)
        queue.Add(m_desk.get()).Draw(*camera);
    if (m_buttonModel && !m_instances.matrices.empty())
        queue.DrawInstances(*camera, *m_buttonModel, m_instances.matrices,
                            [this](const SB::SceneNode& node) { return m_instances.ColoursOf(node.GetName()); });
}
