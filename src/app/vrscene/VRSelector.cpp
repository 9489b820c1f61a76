/*
 * Runs the desktop panel that chooses between no head set, device selection and a running Oculus
 * or OpenVR backend, and owns that backend in m_vr. Panel clicks come back as GUI actions; the
 * head set actions go through TrySetState, which swaps the backend, and RefreshWidgets then copies
 * state and prompt to the widgets. Window mouse events are turned into GUI cursor events and
 * handed to the widgets directly. Init comes first; then Update runs before Draw and the mouse
 * handlers, because it stores the window sizes and point scale they use. When no head set runs,
 * m_vr holds a NullVR, so other methods use it without a null check.
 */
#include "app/vrscene/VRSelector.h"

#include "app/core/AppToolchain.h"
#include "app/core/Core.h"
#include "app/menus/MenuStateMachine.h"
#include "app/driver/WindowFullscreen.h"
#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/TaskManager.h"
#include "gui/CheckBox.h"
#include "gui/GUILoader.h"
#include "gui/Label.h"
#include "gui/PointerWidget.h"
#include "imagefiles/ImageWriters.h"
#include "imagefiles/PictureNames.h"
#include "narration/KeyFrameManager.h"
#include "render/FrameOps.h"
#include "render/Material.h"
#include "render/TextEngine.h"
#include "render/TextureManager.h"
#include "vr/NullVR.h"
#include "vr/OculusVR.h"
#include "vr/ViveVR.h"
#include "multiplayer/MultiplayerClient.h"

#include <algorithm>
#include <cmath>

namespace {

// Panel colours.
const glm::vec4 kSoft(1.0f, 1.0f, 1.0f, 0.39f);
const glm::vec4 kDim(0.3f, 0.3f, 0.3f, 0.1f);
const glm::vec4 kFullscreenButton(1.0f, 1.0f, 1.0f, 0.6f);
const glm::vec4 kMuted(0.8f, 0.2f, 0.2f, 0.5f);
const glm::vec4 kUnmuted(1.0f, 1.0f, 1.0f, 1.0f);

const glm::ivec2 kPictureSize(2560, 1440);

// The seven widgets the desktop mouse is fed to, as the layout names them.
constexpr const char* kWidgetNames[] = {"vr_enable", "vr_oculus", "vr_vive", "catalogue",
                                        "split_eye", "fullscreen", "muteButton2D"};

glm::vec4 Accent()
{
    return GUILoader::GetInstance().GetColorVariable("AccentBrightSolid");
}

// Like the helpers below, it accepts null: an element that the layout lacks leaves its member
// null, and the panel then runs without that widget.
void Colour(GUIElement* element, const glm::vec4& colour)
{
    if (element)
        element->GetRenderProxy().SetColor(colour);
}

void Enable(GUIElement* element, bool enabled)
{
    if (element)
        element->SetEnabled(enabled);
}

// The cast gives null both for a missing element and for one that is not a CheckBox; either way
// nothing happens.
void Check(GUIElement* element, bool checked)
{
    if (auto* box = dynamic_cast<CheckBox*>(element))
        box->SetChecked(checked);
}

// Replaces only the first texture of the element's material and keeps the others. The list is
// copied, edited and handed back as a whole; an empty one first gets a slot, since front() needs
// an element.
void SetIcon(GUIElement* element, const std::shared_ptr<SB::Texture>& icon)
{
    if (!element || !element->GetRenderProxy().GetMaterial())
        return;
    SB::Material& material = *element->GetRenderProxy().GetMaterial();
    std::vector<std::shared_ptr<SB::Texture>> textures = material.GetTextures();
    if (textures.empty())
        textures.resize(1);
    textures.front() = icon;
    material.SetTextures(std::move(textures));
}

// Cuts white space from both ends and keeps it inside. For "  a b \n" the first kept index is 2
// and the last is 4, so 4 - 2 + 1 = 3 characters remain: "a b". Text of nothing but white space
// gives an empty string.
std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

// Starts with a NullVR so that m_vr can be used even before Init.
VRSelector::VRSelector(Core* core) : m_core(core), m_vr(std::make_shared<NullVR>())
{
    m_vr->Init(0, 0);
}

VRSelector::~VRSelector()
{
    if (m_panel)
        m_panel->Detach();
}

// Takes effect the next time the state is entered; a running backend stays. An empty factory
// brings back the built-in backend, and states other than the two head sets are ignored.
void VRSelector::SetBackendFactory(int state, BackendFactory factory)
{
    if (state == kOculus)
        m_oculusFactory = std::move(factory);
    else if (state == kOpenVR)
        m_openVRFactory = std::move(factory);
}

// The members are stored before SwitchToNullBackend because that call already uses m_menus to
// close an open menu. Without an event manager the panel is still loaded, but it is not attached.
void VRSelector::Init(SB::EventManager* events, MenuStateMachine* menus, std::shared_ptr<IAppToolchain> toolchain)
{
    m_toolchain = std::move(toolchain);
    m_events = events;
    m_menus = menus;
    SwitchToNullBackend();

    m_panel = GUILoader::GetInstance().LoadDOC(kLayoutFile);
    if (m_panel) {
        // A missing element is logged once here and stored as null, which the Colour, Enable,
        // Check and SetIcon helpers tolerate.
        auto find = [this](const char* name) {
            GUIElement* element = m_panel->FindElement(name);
            if (!element)
                VXLOG_ERROR("%s has no element \"%s\"; the panel runs without it", kLayoutFile, name);
            return element;
        };
        m_prompt = find("Promt");
        m_title = find("ProjectTitle");
        m_enable = find("vr_enable");
        m_oculus = find("vr_oculus");
        m_vive = find("vr_vive");
        m_catalogue = find("catalogue");
        m_splitEye = find("split_eye");
        m_fullscreen = find("fullscreen");
        m_mute = find("muteButton2D");
        if (m_events) {
            // The widgets send their actions through the manager; their
            // pointer is the desktop mouse, which the selector feeds itself.
            m_panel->Attach(m_events, 255);
            for (const char* name : kWidgetNames) {
                if (auto* widget = dynamic_cast<PointerWidget*>(m_panel->FindElement(name))) {
                    // Without this the widgets would also react to cursor events that others send
                    // through the manager, on top of those the mouse handlers below pass to them.
                    m_events->Unsubscribe<SB::BasicEvents::GUICursorMoveEvent>(widget);
                    m_events->Unsubscribe<SB::BasicEvents::GUICursorButtonEvent>(widget);
                }
            }
        }
    } else {
        VXLOG_ERROR("The VR selector's panel %s did not load; the selector runs without it", kLayoutFile);
    }
    m_promptStyle = TextEngine::GetInstance().GetStyleId(kPromptStyle);
    m_promptColor = kPromptWhite;
    m_promptText.clear();

    m_state = kOff;
    TextureManager& textures = TextureManager::GetInstance();
    m_iconOn = textures.GetTexture("vr_icon_on.pvr", 0);
    m_iconOff = textures.GetTexture("vr_icon_off.pvr", 0);
    m_iconNotSelected = textures.GetTexture("vr_icon_notselected.pvr", 0);
    Colour(m_fullscreen, kFullscreenButton);
    // Comes last because it hands out the icons, the prompt style and the state set above.
    RefreshWidgets();
}

void VRSelector::PopOpenMenu()
{
    if (m_menus && m_menus->IsMenuOpen())
        m_menus->PopState();
}

// Leaves m_state and the widgets alone; the callers set the state and refresh. The menu is closed
// while the old backend still exists.
void VRSelector::SwitchToNullBackend()
{
    PopOpenMenu();
    // Gives up the old backend before the new one is made, so this class does not hold two at a
    // time.
    m_vr.reset();
    m_vr = std::make_shared<NullVR>();
    m_vr->Init(0, 0);
    if (m_core)
        m_core->GetKeyFrameManager()->ResetCameraTransformation();
}

// A configured device is selected only if it is currently in the list of available names;
// otherwise the present choice stays. Input and output are decided separately.
void VRSelector::ApplyDefaultAudioDevices()
{
    if (!m_core)
        return;
    AudioDeviceSelector* devices = m_core->GetAudioScene()->GetDeviceSelector();
    auto has = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    const std::string input = ConfigManager::GetStringVariable("defaultAudioInput");
    if (has(devices->GetAvailableInputDeviceNames(), input))
        devices->SetInputDevice(input);
    const std::string output = ConfigManager::GetStringVariable("defaultAudioOutput");
    if (has(devices->GetAvailableOutputDeviceNames(), output))
        devices->SetOutputDevice(output);
}

// The attached project is reached only when the main project is a voxel project.
void VRSelector::SetFoveated(bool on, bool attachedToo)
{
    if (!m_core)
        return;
    VoxelProject* main = BaseProject::ToVoxelProject(m_core->GetProject());
    if (!main)
        return;
    main->SetFoveated(on);
    if (attachedToo)
        if (VoxelProject* attached = m_core->GetAttachedProject())
            attached->SetFoveated(on);
}

// Does not refresh the widgets, so each caller must call RefreshWidgets afterwards, as TrySetState
// and Update do.
void VRSelector::SwitchOff()
{
    SetPrompt("", kPromptWhite);
    m_state = kOff;
    if (m_core)
        m_core->GetDroneCamera()->SetDroneEnabled(false);
    SwitchToNullBackend();
    SetFoveated(false, false);
}

// Only stores the text and colour; the label shows them after the next RefreshWidgets.
void VRSelector::SetPrompt(const std::string& text, const glm::ivec4& colour)
{
    m_promptText = text;
    m_promptColor = colour;
}

// Returns whether the wanted state was reached. A head set that fails to start ends in kSelecting
// with a red prompt and returns false, so the user can try again. An unknown state changes no
// state.
bool VRSelector::TrySetState(int state)
{
    ApplyDefaultAudioDevices();
    switch (state) {
    case kOff:
        SwitchOff();
        break;
    case kSelecting:
        SetPrompt("Select VR device:", kPromptWhite);
        // Only a head set state has a real backend to replace; from the other states the NullVR is
        // already in place.
        if (m_state == kOculus || m_state == kOpenVR)
            SwitchToNullBackend();
        m_state = kSelecting;
        break;
    case kOculus:
    case kOpenVR: {
        // The old head set is released before the next is created. Until the assignment below m_vr
        // is null, so nothing may use it in between.
        m_vr.reset();
        const BackendFactory& factory = state == kOculus ? m_oculusFactory : m_openVRFactory;
        if (factory)
            m_vr = factory();
        else if (state == kOculus)
            m_vr = std::make_shared<OculusVR>();
        else
            m_vr = std::make_shared<ViveVR>();
        PopOpenMenu();
        // The order matters: a factory may return null, and the connection is asked for only after
        // Init has succeeded.
        if (m_vr && m_vr->Init(0, 0) && m_vr->IsConnected()) {
            EnterHeadSet(state);
        } else {
            m_state = kSelecting;
            SetPrompt(state == kOculus ? "No oculus detected" : "No HMD detected", kPromptRed);
            // Replaces the backend that failed, which may be null or half initialised, so that
            // m_vr is usable again.
            SwitchToNullBackend();
        }
        break;
    }
    default:
        break;
    }
    RefreshWidgets();
    return m_state == state;
}

// Expects m_vr to be initialised and connected, which TrySetState has just checked.
void VRSelector::EnterHeadSet(int state)
{
    if (m_core) {
        m_core->ResetProjectSelection();
        m_core->GetKeyFrameManager()->SetPlayIntroSequence(false);
    }
    m_state = state;
    SetPrompt("", kPromptWhite);
    m_vr->SetMirrorBothEyes(ConfigManager::GetBoolVariable("splitEyeDisplay"));
    m_vr->CreateEyeBuffers();
    // The controllers of another head set have other models.
    if (m_previousHeadSetState != 0 && m_previousHeadSetState != state && m_toolchain)
        m_toolchain->ResetToolScenes();
    // SwitchOff does not clear this, so the last head set is remembered while VR is off. Oculus,
    // off, Oculus keeps the tool scenes; Oculus, off, OpenVR resets them. Zero means that no head
    // set has been entered yet.
    m_previousHeadSetState = state;
    SetFoveated(true, true);
}

// The title fades fast at first and then more slowly: alpha is 200 at 0 s, 50 at 1 s and 0 from
// about 1.78 s, where 150 times the root reaches 200. The clamp keeps later values from going
// negative.
int VRSelector::GetTitleAlpha() const
{
    const int alpha = static_cast<int>(200.0f - 150.0f * std::sqrt(std::max(m_titleTimer, 0.0f)));
    return std::max(alpha, 0);
}

void VRSelector::Update(const SB::ScreenBufferSizes& sizes, const glm::vec2& pointScale, float dt)
{
    // Held at zero during the intro sequence, so the title starts to fade only once the intro has
    // ended.
    if (m_core && m_core->GetKeyFrameManager()->GetPlayIntroSequence())
        m_titleTimer = 0.0f;
    else
        m_titleTimer += dt;

    if (m_core && m_mute) {
        const bool muted = m_core->GetMultiplayerClient()->GetIsMuted();
        Check(m_mute, muted);
        Colour(m_mute, muted ? kMuted : kUnmuted);
    }

    m_sizes = sizes;
    m_pointScale = pointScale;
    // A framebuffer without area is skipped, as the aspect below divides by its height.
    if (m_panel && sizes.m_framebufferWidth > 0 && sizes.m_framebufferHeight > 0) {
        GUIViewport viewport;
        // The panel's space runs from -1 to 1 in y and from -aspect to aspect in x. The mouse move
        // handler and the matrix in Draw rely on the same space, so the three must change
        // together.
        viewport.halfHeight = 1.0f;
        viewport.aspect = static_cast<float>(sizes.m_framebufferWidth) / static_cast<float>(sizes.m_framebufferHeight);
        viewport.width = sizes.m_framebufferWidth;
        viewport.height = sizes.m_framebufferHeight;
        viewport.pointsPerPixelX = pointScale.x;
        viewport.pointsPerPixelY = pointScale.y;
        m_panel->Update(viewport, dt, true);
    }

    // True only in the frame in which the timer crosses zero: with 0.01 s left and a step of 0.016
    // s the prompt is cleared. The timer then runs on below zero, and the first test keeps this
    // from repeating.
    if (m_promptTimer > 0.0f && m_promptTimer - dt <= 0.0f) {
        m_promptText.clear();
        RefreshWidgets();
    }
    // Read back every frame, so the box also follows changes that were not made through it.
    Check(m_fullscreen, GetFullscreen());
    m_promptTimer -= dt;

    // A positive value is a delayed switch-off. When it runs out, the same steps follow as in
    // TrySetState(kOff): audio devices, SwitchOff, refresh.
    if (m_vrOffTimer > 0.0f) {
        m_vrOffTimer -= dt;
        if (m_vrOffTimer <= 0.0f) {
            m_vrOffTimer = 0.0f;
            ApplyDefaultAudioDevices();
            SwitchOff();
            RefreshWidgets();
        }
    }
}

// The one place that brings the head set widgets and the prompt in line with the state. Call it
// after any change of m_state, the prompt or the mirror setting, or the panel keeps showing the
// old one.
void VRSelector::RefreshWidgets()
{
    const glm::vec4 accent = Accent();
    const bool headSet = ShouldUseVirtualDisplay();
    switch (m_state) {
    case kOff:
        Colour(m_enable, kSoft);
        SetIcon(m_enable, m_iconOff);
        break;
    case kSelecting:
        Colour(m_enable, accent);
        SetIcon(m_enable, m_iconNotSelected);
        break;
    default:
        Colour(m_enable, accent);
        SetIcon(m_enable, m_iconOn);
        break;
    }
    // A head set can be picked only while selecting. Once one runs, its button has the accent
    // colour and the other is dim.
    Enable(m_oculus, m_state == kSelecting);
    Enable(m_vive, m_state == kSelecting);
    Colour(m_oculus, m_state == kSelecting ? kSoft : m_state == kOculus ? accent : kDim);
    Colour(m_vive, m_state == kSelecting ? kSoft : m_state == kOpenVR ? accent : kDim);
    Colour(m_catalogue, headSet ? kDim : kSoft);

    Enable(m_splitEye, headSet);
    // Without a head set the box is shown unchecked and disabled, but the stored splitEyeDisplay
    // value stays and is applied by the next EnterHeadSet.
    const bool split = headSet && m_vr->GetMirrorBothEyes();
    Check(m_splitEye, split);
    Colour(m_splitEye, headSet ? (split ? accent : kSoft) : kDim);

    if (auto* label = dynamic_cast<Label*>(m_prompt)) {
        label->m_text = m_promptText;
        label->m_style = m_promptStyle;
        label->m_color = m_promptColor;
    }
}

void VRSelector::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action)
{
    const std::string& name = action.action;
    const bool headSetAction = name == "vr_enable" || name == "vr_oculus" || name == "vr_vive";
    const bool capturing = m_core && m_core->GetKeyFrameManager()->GetIsCapturing() &&
                           ConfigManager::GetBoolVariable("useHighDataQuality");
    // The backend must not change during a capture in high data quality. The refresh makes the
    // widgets show the unchanged state after the click.
    if (headSetAction && capturing) {
        RefreshWidgets();
        return;
    }
    // Also runs when the head set did not start; TrySetState has then put a NullVR in place, so
    // m_vr is valid either way.
    auto fitWatch = [this] {
        if (m_core)
            m_core->GetWristwatch()->SetControllerOffset(m_vr->GetHeadsetVendor());
    };
    if (name == "vr_enable") {
        // Works as a toggle: from off it opens the selection, and from selecting or a running head
        // set it switches off.
        TrySetState(m_state == kOff ? kSelecting : kOff);
    } else if (name == "vr_oculus") {
        // Changing directly from the other head set is allowed; an action for the one already
        // running does nothing, so it is not restarted.
        if (m_state == kSelecting || m_state == kOpenVR) {
            TrySetState(kOculus);
            fitWatch();
        }
    } else if (name == "vr_vive") {
        if (m_state == kSelecting || m_state == kOculus) {
            TrySetState(kOpenVR);
            fitWatch();
        }
    } else if (name == "vr_tutorial") {
        if (m_state == kOpenVR) {
            SetPrompt("", kPromptWhite);
            while (m_menus && !m_menus->IsAtBaseState())
                m_menus->PopState();
        } else {
            SetPrompt("No tutorial available", kPromptRed);
        }
    } else if (name == "catalogue") {
        if (ShouldUseVirtualDisplay()) {
            SetPrompt("Use VR camera tool", kPromptRed);
        } else {
            TakePicture();
            SetPrompt("Saving image...", kPromptWhite);
            // Update clears the prompt when this runs out; it does not wait for the picture to be
            // written.
            m_promptTimer = kSavingPromptSeconds;
        }
    } else if (name == "split_eye") {
        // Applied to the running backend at once and saved, so that EnterHeadSet can give it to
        // the next one.
        m_vr->SetMirrorBothEyes(action.checked);
        ConfigManager::SetBoolVariable("splitEyeDisplay", action.checked);
        ConfigManager::SaveConfig();
    } else if (name == "fullscreen") {
        SetFullscreen(action.checked);
    } else if (name == "mute_button") {
        if (m_core)
            m_core->GetMultiplayerClient()->SetIsMuted(action.checked);
        Colour(m_mute, action.checked ? kMuted : kUnmuted);
    }
    RefreshWidgets();
}

// Only registers a receiver and returns; the picture arrives later through the callback, which
// passes the saving on to a task.
void VRSelector::TakePicture()
{
    if (!m_core)
        return;
    CaptureManager* capture = m_core->GetCaptureManager();
    ICaptureManager::PictureCallback keep;
    if (m_core->GetProject()) {
        // With a project the picture becomes the image of a card of the view
        // as it is now; the card is saved on the application thread, with
        // the picture the capture manager keeps.
        CardManager* cards = m_core->GetCardManager();
        const CardRecord card = cards->CreateCard();
        // The raster passed in is ignored in favour of the capture manager's last one. The
        // captured raw pointers must stay valid until the completion has run.
        keep = [cards, card, capture](Raster) {
            TaskManager::GetInstance().AddTask([cards, card, capture](std::function<void()>& completion) {
                completion = [cards, card, capture] { cards->SaveCard(card, capture->GetLastRaster()); };
            });
        };
    } else {
        // Named now, so that a picture of the same second (this one's or the
        // camera tool's) keeps its own file.
        keep = [](Raster picture) {
            const SB::Path name =
                PictureNames::Reserve(SB::Path(), SB::FileSystem::GenDateTimeSecStr(), SB::Location::UserPictures);
            // The raster is moved into the task, which writes the file. The reserved name is
            // released only after the write, so no other picture can take it in the meantime.
            TaskManager::GetInstance().AddTask([picture = std::move(picture), name](std::function<void()>&) {
                WritePngFile(picture, name, SB::Location::UserPictures, false);
                PictureNames::Release(name, SB::Location::UserPictures);
            });
        };
    }
    capture->SetReciever(capture->CreateCallbackReceiver(kPictureSize, false, std::move(keep)));
}

// Without a window handle the last value given to SetFullscreen is the answer.
bool VRSelector::GetFullscreen() const
{
    if (m_core && m_core->GetHWND())
        return WindowFullscreen::Get(m_core->GetHWND(), ConfigManager::GetBoolVariable("childWindow"));
    return m_fullscreenFlag;
}

void VRSelector::SetFullscreen(bool fullscreen)
{
    m_fullscreenFlag = fullscreen;
    if (m_core && m_core->GetHWND())
        WindowFullscreen::Set(m_core->GetHWND(), fullscreen, ConfigManager::GetBoolVariable("childWindow"));
}

// Passes the left button to all the widgets without testing which one is hit. No position is
// filled in here; cursor 0 is the one the move handler uses. Any action other than a press counts
// as a release.
void VRSelector::EventReceiver_OnEvent(const SB::BasicEvents::OnMouseButtonEvent& event)
{
    if (event.button != SB::BasicEvents::MOUSE_LEFT || !m_panel)
        return;
    for (const char* name : kWidgetNames) {
        if (auto* widget = dynamic_cast<PointerWidget*>(m_panel->FindElement(name))) {
            SB::BasicEvents::GUICursorButtonEvent button;
            button.pressed = event.action == SB::BasicEvents::MOUSE_PRESS;
            button.cursor = 0;
            widget->EventReceiver_OnEvent(button);
        }
    }
}

void VRSelector::EventReceiver_OnEvent(const SB::BasicEvents::OnMouseMoveEvent& event)
{
    if (!m_panel || m_sizes.m_windowHeight <= 0)
        return;
    const float width = static_cast<float>(m_sizes.m_windowWidth);
    const float height = static_cast<float>(m_sizes.m_windowHeight);
    SB::BasicEvents::GUICursorMoveEvent move;
    // Window pixels become panel coordinates, with y turned upwards and both axes divided by the
    // height to keep the aspect. In a 1600 x 900 window the centre gives (0, 0), the top right
    // corner (1.78, 1) and the bottom left (-1.78, -1).
    move.x = (2.0f * event.x - width) / height;
    move.y = 1.0f - 2.0f * event.y / height;
    move.cursor = 0;
    for (const char* name : kWidgetNames) {
        if (auto* widget = dynamic_cast<PointerWidget*>(m_panel->FindElement(name)))
            widget->EventReceiver_OnEvent(move);
    }
}

void VRSelector::Draw()
{
    if (!m_panel)
        return;
    const bool menuOpen = m_menus && m_menus->IsMenuOpen();
    // On the desktop an open menu hides the panel; with a head set the panel stays visible.
    // Disabling it, rather than just not drawing it, lasts until a later Draw enables it again.
    if (m_hidden || (menuOpen && !ShouldUseVirtualDisplay())) {
        m_panel->SetEnabled(false);
        return;
    }
    if (m_sizes.m_framebufferWidth <= 0 || m_sizes.m_framebufferHeight <= 0)
        return;
    m_panel->SetEnabled(true);
    SB::FrameOps::EnableFramebufferSRGB(true);
    glm::mat4 matrix(1.0f);
    // Squeezes x from -aspect..aspect to -1..1: at 1600 x 900 the factor is 0.5625, which takes
    // 1.78 to 1.
    matrix[0][0] = static_cast<float>(m_sizes.m_framebufferHeight) / static_cast<float>(m_sizes.m_framebufferWidth);
    // The labels' positions are points at the DPI the panel was laid out
    // for (the point scale of Update); at the monitor view's DPI they would
    // drift away from their widgets, the prompt below the window.
    TextEngine& text = TextEngine::GetInstance();
    const glm::ivec2 monitorDPI = text.GetDPI();
    // A point scale of 0.75 points per pixel gives 72 / 0.75 = 96 DPI. Before the first Update
    // with a valid scale the monitor's DPI is kept.
    if (m_pointScale.x > 0.0f && m_pointScale.y > 0.0f)
        text.SetDPI(static_cast<int>(std::lround(72.0f / m_pointScale.x)),
                    static_cast<int>(std::lround(72.0f / m_pointScale.y)));
    // The open project's title, in a size that grows with the window; a
    // label of the panel at its top left, so that it stays clear of the
    // panel's buttons along the bottom.
    if (auto* title = dynamic_cast<Label*>(m_title)) {
        VoxelProject* project = m_core ? BaseProject::ToVoxelProject(m_core->GetProject()) : nullptr;
        // Cleared first, so the title disappears when no voxel project is open.
        title->m_text.clear();
        if (project) {
            title->m_text = "<b>" + project->GetProjectName() + "</b>";
            const std::string citation = Trimmed(project->GetCitation());
            if (!citation.empty())
                title->m_text += "\n" + citation;
            const glm::ivec2 dpi = glm::max(text.GetDPI(), glm::ivec2(1));
            const float width = static_cast<float>(m_sizes.m_framebufferWidth) * 72.0f / static_cast<float>(dpi.x);
            const float height = static_cast<float>(m_sizes.m_framebufferHeight) * 72.0f / static_cast<float>(dpi.y);
            // The style depends on the window's area in points, not pixels. For example, 1920 x
            // 1080 pixels at 96 DPI are 1440 x 810 points, an area of 1166400, which falls through
            // all the tests to "Large"; above 1200000 it becomes "Heading2".
            const float area = width * height;
            const char* style = area > 1200000.0f  ? "Heading2"
                                : area < 150000.0f  ? "Small"
                                : area < 250000.0f  ? "Regular"
                                : area < 1000000.0f ? "Medium"
                                                    : "Large";
            title->m_style = text.GetStyleId(style);
            title->m_color = glm::ivec4(255, 255, 255, GetTitleAlpha());
        }
    }
    m_panel->Draw(matrix, true);
    // The text is flushed before the DPI goes back, so that the panel's labels are finished at the
    // DPI set for them and later text gets the monitor's.
    text.Flush();
    text.SetDPI(monitorDPI.x, monitorDPI.y);
}
