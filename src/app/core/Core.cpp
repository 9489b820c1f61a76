/*
 * Builds, wires and tears down the application's long-lived objects and answers the questions its
 * neighbours ask through the core. Construction runs from the member initialisers through
 * BuildLibraries and, with the full flag, BuildFull; InitGraphics then makes the GL parts, and the
 * destructor ends the objects in an order of its own. The remaining methods mostly forward to one
 * of these objects, several with a neutral answer when it is absent. The two project slots are
 * shared state: the current flag on the attached project decides which of the two the core reports
 * as current.
 */
#include "app/core/Core.h"

#include "app/menus/ColorSwitchMenuState.h"
#include "app/menus/DefaultMenuState.h"
#include "app/menus/DenseVoxelViewerState.h"
#include "app/core/CorePrivateServerJoin.h"
#include "app/core/DDEHandler.h"
#include "app/vrscene/ConfettiManager.h"
#include "app/vrscene/DrawingManager.h"
#include "app/menus/HelpMenuState.h"
#include "app/hud/HUD.h"
#include "app/desktop/MonitorLaser.h"
#include "app/vrscene/RoomManager.h"
#include "app/vrscene/ScreenSaver.h"
#include "app/vrscene/VirtualDisplay.h"
#include "app/vrscene/VRSelector.h"

#include "voicecmd/VoiceCommandManager.h"
#include "multiplayer/ServerSecretaryRelay.h"

#include "analysis/MaskStatsCalculator.h"

#include "narration/PresentationManager.h"

#include "libraries/LegacyCardImport.h"

#include "render/FBO.h"
#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "render/MaterialFactory.h"
#include "render/UserGeometrySync.h"


#include "online/DVIDGrabber.h"
#include "online/PresentationsDataSupplier.h"
#include "online/SpecivaultRelay.h"
#include "online/ViewDataSupplier.h"

#include "render/Texture.h"

#include "foundation/ConfigManager.h"
#include "foundation/EventManager.h"
#include "foundation/Log.h"
#include "foundation/ObjectScene.h"
#include "foundation/SystemInfo.h"
#include "foundation/VRWorldTransform.h"

#include <algorithm>
#include <cmath>

Core::Core() : Core(glm::ivec2(kDefaultDPI), false) {}

// The objects with member initialisers in the class, such as the podium, the image arc and the
// drone camera, are already built with this core when the body starts. Their constructors
// therefore run while the libraries and the event manager are still null.
Core::Core(const glm::ivec2& dpi, bool full) : m_full(full), m_dpi(dpi)
{
    ApplyVideoMemorySetting(GetSystemMemoryStatus().availPhys);
    BuildLibraries();
    if (m_full)
        BuildFull();
    // In both modes; it reaches the client, the player and the room through
    // the core as far as they exist.
    m_supplementalFileManager = std::make_unique<SupplementalFileManager>(this);
    // Needs no GL context: a windowless host measures masks too.
    m_maskStatsCalculator = std::make_unique<MaskStatsCalculator>();
}

void Core::BuildLibraries()
{
    m_volumeLibrary = std::make_unique<VolumeLibrary>();
    // Creates or takes over the library file before anything looks a
    // project up.
    m_volumeLibrary->ReloadLibrary();
    // Builds its index from the supplemental folders on a first run; its
    // active folder gives the slides.
    m_supplementalLibrary = std::make_unique<SupplementalLibrary>();
    m_supplementalLibrary->ReloadLibrary();
    // Builds its index from the narration folders on a first run.
    m_narrationLibrary = std::make_unique<NarrationLibrary>();
    m_narrationLibrary->ReloadLibrary();
    m_presentationLibrary = std::make_unique<PresentationLibrary>();
    m_presentationLibrary->ReloadLibrary();
    m_pythonScriptLibrary = std::make_unique<PythonScriptLibrary>();
    m_pythonScriptLibrary->ReloadLibrary();
    m_teleprompterScriptLibrary = std::make_unique<TeleprompterScriptLibrary>();
    m_teleprompterScriptLibrary->ReloadLibrary();
    m_cardManager = std::make_unique<CardManager>(this);
    // The older release's cards go into the store the manager holds open;
    // an import that fails keeps its files and runs again next start.
    if (m_full)
        ImportLegacyCards(*m_cardManager);
}

// Many constructors take raw pointers or references from objects made above them, such as the glow
// renderer for the sync or the display for the menu machine. Moving a line above the one that
// makes its argument would pass null or dereference it.
void Core::BuildFull()
{
    // Everything that subscribes receivers comes after the event manager.
    m_eventManager = std::make_unique<SB::EventManager>();
    m_geometryRenderer = std::make_unique<GeometryRenderer>(0);
    m_userGeometrySync = std::make_unique<UserGeometrySync>(m_geometryRenderer.get());
    m_inputManager = std::make_unique<InputManager>();
    m_inputManager->Subscribe(*m_eventManager);
    m_materialFactory = std::make_unique<MaterialFactory>();
    m_objectScene = std::make_unique<ObjectScene>();
    m_virtualDisplay = std::make_unique<VirtualDisplay>(m_dpi);
    m_remoteVirtualDisplay = std::make_unique<VirtualDisplay>(m_dpi);
    for (VirtualDisplay* display : {m_virtualDisplay.get(), m_remoteVirtualDisplay.get()}) {
        auto handle = std::make_shared<InteractivePoint>();
        m_objectScene->AddObject(handle);
        display->SetHandleObject(handle);
    }
    m_tablet = std::make_unique<Tablet>(this);
    m_menuStateMachine = std::make_unique<MenuStateMachine>(m_virtualDisplay.get());
    m_menuStateMachine->CreateRemoteControllers(m_remoteVirtualDisplay.get());
    m_menuStateMachine->Init(this);
    // The shared menus the machine builds by identifier, for a push and for
    // another user's mirror.
    m_menuStateMachine->SetMirrorStateFactory(MenuState::kHelp, [](MenuStateMachine* machine) {
        return std::make_unique<HelpMenuState>(machine);
    });
    m_menuStateMachine->SetMirrorStateFactory(MenuState::kColorSwitch, [](MenuStateMachine* machine) {
        return std::make_unique<ColorSwitchMenuState>(machine);
    });
    m_roomManager = std::make_unique<RoomManager>();
    m_vrWorldTransform = std::make_unique<SB::VRWorldTransform>();
    m_labelTextureFactory = std::make_unique<LabelTextureFactory>();
    m_voiceCommandManager = std::make_unique<VoiceCmd::VoiceCommandManager>(m_eventManager.get());
    // Without an audio input the recogniser stays not ready and logs why;
    // the application runs on without voice commands.
    m_voiceCommandManager->StartRecognizer();
    m_camera = std::make_unique<SB::Camera>();
    m_keyFrameManager = std::make_unique<KeyFrameManager>(this);
    m_vrSelector = std::make_unique<VRSelector>(this);
    m_monitorLaser = std::make_unique<MonitorLaser>(this);
    m_screenSaver = std::make_unique<ScreenSaver>(this);
    m_audioScene = std::make_unique<AudioScene>(this);
    m_narrationPlayer = std::make_unique<NarrationPlayer>(this);
    m_presentationManager = std::make_unique<PresentationManager>(this);
    // Reset before the client is given its address, so that the client starts from a cleared
    // state.
    m_worldState.Reset();
    m_multiplayerClient = std::make_unique<MultiplayerClient>(&m_worldState);
    m_localServer = std::make_unique<MultiplayerServer>();
    m_ddeHandler = std::make_unique<DDEHandler>(this);
    m_serverSecretaryRelay = std::make_unique<ServerSecretaryRelay>();
    m_specivaultRelay = std::make_unique<SpecivaultRelay>();
    m_specivaultRelay->SetRoomManager(m_roomManager.get());
    m_presentationsDataSupplier = std::make_unique<PresentationsDataSupplier>();
    m_viewDataSupplier = std::make_unique<ViewDataSupplier>();
    // Takes the relay by reference, so the relay must exist by now; the launch-command handler
    // then gets only a raw pointer. The destructor therefore ends the handler, the join object and
    // the relay in that order.
    m_privateServerJoin = std::make_unique<CorePrivateServerJoin>(*this, *m_serverSecretaryRelay);
    m_ddeHandler->SetPrivateServerJoin(m_privateServerJoin.get());
    m_drawingManager = std::make_unique<DrawingManager>(this);
    m_confettiManager = std::make_unique<ConfettiManager>(this);
    m_hud = std::make_unique<HUD>(this);
    m_teleprompter = std::make_unique<Teleprompter>(this);
}

std::unique_ptr<SlidePreview> Core::MakeSlidePreview()
{
    auto preview = std::make_unique<SlidePreview>();
    preview->SetCore(this);
    return preview;
}

const ISeatingRoom* Core::GetSeatingRoom()
{
    return m_roomManager.get();
}

// Each reset nulls the owning pointer before the object's destructor runs, so code that asks the
// core for an object already ended gets null instead of a dangling pointer. Members not named
// here, such as the world state and the HUD strings, go after the body in reverse order of
// declaration.
Core::~Core()
{
    // The projects go first, while everything they reach still exists. The
    // tablet takes its box out of the object scene, so the scene outlives it.
    // The event manager goes last: every receiver subscribed to it
    // unsubscribes in its own destructor. The mask statistics calculator,
    // made last, goes first.
    m_maskStatsCalculator.reset();
    // Stores its position in the settings while what it reaches exists.
    m_teleprompter.reset();
    m_volumeLibrary.reset();
    m_narrationLibrary.reset();
    m_supplementalLibrary.reset();
    m_presentationLibrary.reset();
    m_pythonScriptLibrary.reset();
    m_teleprompterScriptLibrary.reset();
    m_project.reset();
    m_attachedProject.reset();
    m_labelTextureFactory.reset();
    m_roomManager.reset();
    // The machine was built on the menu displays' raw pointers, so it ends before them.
    m_menuStateMachine.reset();
    m_virtualDisplay.reset();
    m_remoteVirtualDisplay.reset();
    m_tablet.reset();
    m_wristwatch.reset();
    m_objectScene.reset();
    m_materialFactory.reset();
    m_inputManager.reset();
    // The sync reads the renderer it was given, so it goes just before it.
    m_userGeometrySync.reset();
    m_geometryRenderer.reset();
    m_voiceCommandManager.reset();
    m_vrWorldTransform.reset();
    m_cardManager.reset();
    m_keyFrameManager.reset();
    m_vrSelector.reset();
    m_monitorLaser.reset();
    m_screenSaver.reset();
    m_captureManager.reset();
    m_localServer.reset();
    m_multiplayerClient.reset();
    m_audioScene.reset();
    // A running voice note is finished into its file.
    m_audioRecorder.reset();
    m_narrationPlayer.reset();
    m_supplementalFileManager.reset();
    m_presentationManager.reset();
    m_confettiManager.reset();
    m_hud.reset();
    m_ddeHandler.reset();
    m_privateServerJoin.reset();
    m_serverSecretaryRelay.reset();
    m_specivaultRelay.reset();
    m_presentationsDataSupplier.reset();
    m_viewDataSupplier.reset();
    // The podium owns the project preview, the core the slide preview,
    // whichever is current.
    m_podium.reset();
    // The plain pointer may name the slide preview ended on the next line, or the podium's preview
    // that has just ended.
    m_preview = nullptr;
    m_slidePreview.reset();
    m_imageRender.reset();
    m_imageArc.reset();
    m_droneCamera.reset();
    m_avatarManager.reset();
    // Not bound to a place by the others: the drawings and the view camera.
    m_drawingManager.reset();
    m_camera.reset();
    m_eventManager.reset();
}

// Defined here because turning the pointer into its interface needs the complete class, which the
// header only declares. The voice command and room getters below need this file for the same
// reason.
SB::IMaterialFactory* Core::GetMaterialFactory() const
{
    return m_materialFactory.get();
}

void Core::ReplaceVRSelector(std::unique_ptr<VRSelector> selector)
{
    m_vrSelector = std::move(selector);
}

INarrationCapture* Core::GetNarrationCapture()
{
    return GetNarrationPlayer();
}

IPresentationCapture* Core::GetPresentationCapture()
{
    return m_presentationManager.get();
}

int Core::GetVRSelectorState()
{
    return m_vrSelector ? m_vrSelector->GetCurrentState() : 0;
}

void Core::CloseOpenMenus()
{
    if (!m_menuStateMachine)
        return;
    // Pops only while the machine reports a menu open, so states under the menus stay, unlike in
    // ResetMenuStack. The question is asked again after each pop, which is what ends the loop.
    while (m_menuStateMachine->IsMenuOpen())
        m_menuStateMachine->PopState();
}

int Core::GetNarrationPlayerState()
{
    const NarrationPlayer* player = GetNarrationPlayer();
    return player ? player->GetState() : 0;
}

void Core::UpdateShaderUniforms(const std::string& document)
{
    GetMultiplayerClient()->UpdateShaderUniforms(document);
}

void Core::UpdateAttachedShaderUniforms(const std::string& document)
{
    GetMultiplayerClient()->UpdateAttachedShaderUniforms(document);
}

void Core::UpdateShaderVariant(int variant)
{
    GetMultiplayerClient()->UpdateShaderVariant(variant);
}

void Core::RebuildTopStateShaderSliders()
{
    GetMenuStateMachine()->RebuildTopStateShaderSliders();
}

VoiceCmd::IVoiceCommandManager* Core::GetVoiceCommandManager()
{
    return m_voiceCommandManager.get();
}

IRoomManager* Core::GetRoomManager()
{
    return m_roomManager.get();
}

void Core::ResetMenuStack()
{
    if (MenuStateMachine* menus = GetMenuStateMachine()) {
        menus->PopAllStates();
        // The idle state goes in first and the main menu lands on top of it, so popping the main
        // menu leaves the idle state rather than an empty stack.
        menus->PushState<DefaultMenuState>();
        menus->PushStateById(MenuState::kMainMenu);
    }
}

int Core::PushProjectViewingState()
{
    MenuStateMachine* menus = GetMenuStateMachine();
    if (!menus)
        return 0;
    menus->PushState<DenseVoxelViewerState>();
    // The depth is read after the push and so counts the new state: with two states below it the
    // answer is 3. Zero is left to mean that there is no menu machine.
    return static_cast<int>(menus->GetStackDepth());
}

void Core::RefreshToolMenus(int channelCount)
{
    if (MenuStateMachine* menus = GetMenuStateMachine())
        menus->RefreshToolMenus(channelCount);
}

void Core::SetNarrationRestoringState(bool restoring)
{
    if (NarrationPlayer* player = GetNarrationPlayer())
        player->SetIsRestoringState(restoring);
}

void Core::SetPlayIntroSequence(bool play)
{
    if (KeyFrameManager* keyFrames = GetKeyFrameManager())
        keyFrames->SetPlayIntroSequence(play);
}

bool Core::GetIsNarrationRestoringState()
{
    const NarrationPlayer* player = GetNarrationPlayer();
    return player && player->GetIsRestoringState();
}

bool Core::GetIsMirrorMode()
{
    // The world state the client works on (a test's double keeps its own).
    const MultiplayerClient* client = GetMultiplayerClient();
    const StateSync::WorldState& world = client ? client->GetWorldState() : m_worldState;
    return world.Get<bool>(StateSync::GlobalBlock::IsMirrorModeEnabled);
}

DrawingManager* Core::GetDrawingManager()
{
    return m_drawingManager.get();
}


void Core::InitGraphics()
{
    // The reduced mode never built most of the objects used below, so it leaves before the first
    // dereference and m_hudReady stays false.
    if (!m_full)
        return;
    LoadFontStyles();
    m_geometryRenderer->InitShaders();
    m_materialFactory->LoadMaterialList();
    m_labelTextureFactory->Init();
    for (VirtualDisplay* display : {m_virtualDisplay.get(), m_remoteVirtualDisplay.get()})
        display->Init(this, m_materialFactory.get(), VirtualDisplay::kColumns, VirtualDisplay::kRows,
                      glm::vec2(VirtualDisplay::kRadius, VirtualDisplay::kHalfHeight), VirtualDisplay::kHalfAngle,
                      m_dpi);
    // The other users' menus are always the head set's.
    m_remoteVirtualDisplay->SetMode(VirtualDisplay::kHeadSetMode);
    m_menuStateMachine->InitGraphics();
    m_tablet->Init(glm::ivec2(Tablet::kScreenWidth, Tablet::kScreenHeight), glm::ivec2(Tablet::kDPI));
    m_wristwatch->Init();
    m_hud->Init(glm::ivec2(HUD::kFrameBufferWidth, HUD::kFrameBufferHeight), glm::ivec2(HUD::kDPI));
    m_droneCamera->Init();
    m_roomManager->Init(this);
    // The previews' panels upload their pictures.
    m_slidePreview->Init();
    m_podium->Init();
    m_teleprompter->Init();
    // Raised last, since it opens the HUD to the Show calls and makes IsGraphicsReady true; both
    // count on the Init calls above having run.
    m_hudReady = true;
}

void Core::ShowHUDMessage(const std::string& text, int durationMs)
{
    m_hudMessage = {text, durationMs};
    if (m_hudReady)
        m_hud->ShowMessage(text, durationMs);
}

void Core::ShowHUDWarning(const std::string& text, int durationMs)
{
    m_hudWarning = {text, durationMs};
    if (m_hudReady)
        m_hud->ShowWarning(text, durationMs);
}

void Core::ShowHUDPersistentMessage(const std::string& text)
{
    // Unlike the other two, this text is not recorded, so before InitGraphics has run it is
    // dropped.
    if (m_hudReady)
        m_hud->ShowPersistentMessage(text);
}

// Turns the stored share, or the default of 0.5, into the probe's total in kilobytes. With 8 GiB
// available, 8589934592 / 1024 gives 8388608 KB, and half of that, 4194304 KB, is injected. A
// stored zero is valid and gives a total of zero.
void Core::ApplyVideoMemorySetting(uint64_t availableBytes)
{
    // Asking the manager loads the settings and restores the name from the
    // defaults when they have it; the zero it answers for a name that is
    // nowhere would starve every driver, so only a stored value counts.
    ConfigManager::GetFloatVariable(kVideoMemoryShareSetting);
    float share = kDefaultVideoMemoryShare;
    float stored = 0.0f;
    if (ConfigManager::m_variables.GetFloatVariable(kVideoMemoryShareSetting, stored))
        share = stored;
    // NaN compares false against both bounds, so it needs the finite test to be caught.
    if (!std::isfinite(share) || share < 0.0f || share > 1.0f) {
        Print(LOG_WARNING, "The setting \"%s\" is %g; a share of system memory lies in [0, 1].",
              kVideoMemoryShareSetting, static_cast<double>(share));
        // A share of 1.5 becomes 1 and -0.2 becomes 0. NaN and the infinities become 0; without
        // this step the conversion to an unsigned integer below would be undefined for them.
        share = std::isfinite(share) ? std::clamp(share, 0.0f, 1.0f) : 0.0f;
    }
    // Whole kilobytes are taken first and the product is formed in double, as a float's 24-bit
    // mantissa would round large totals.
    const uint64_t totalKB = static_cast<uint64_t>(static_cast<double>(availableBytes / 1024) * share);
    m_videoMemoryProbe.SetInjectedTotalKB(totalKB);
}

VoxelProject* Core::GetCurrentProject()
{
    if (m_attachedProject && m_attachedProject->GetIsCurrent())
        return m_attachedProject.get();
    return BaseProject::ToVoxelProject(m_project.get());
}

// The counterpart of GetCurrentProject: with both slots filled by volume projects the two return
// different ones, whichever is current. With no attached project both return the main one, so the
// two results may be equal and a caller must not take them for a pair.
VoxelProject* Core::GetPreviousProject()
{
    if (m_attachedProject && !m_attachedProject->GetIsCurrent())
        return m_attachedProject.get();
    return BaseProject::ToVoxelProject(m_project.get());
}

bool Core::HasBoundProject()
{
    VoxelProject* current = GetCurrentProject();
    // An attached project that is current makes this false even when it is bound, and so does a
    // main project that is not a volume project, because current is then null.
    return current && !current->GetIsAttached() && m_attachedProject && m_attachedProject->GetIsBound();
}

// Const covers only the two slot pointers; the projects behind them are changed. Unlike
// SelectMainProject it works with either slot empty and asks for no analyses.
void Core::ResetProjectSelection() const
{
    if (m_attachedProject) {
        m_attachedProject->SetIsBound(true);
        m_attachedProject->SetIsCurrent(false);
        m_attachedProject->SetMoveMeshOnly(false);
    }
    if (m_project) {
        if (VoxelProject* voxels = m_project->ToVoxelProject())
            voxels->SetIsCurrent(true);
        m_project->SetMoveMeshOnly(false);
    }
}

bool Core::SelectMainProject() const
{
    VoxelProject* main = BaseProject::ToVoxelProject(m_project.get());
    VoxelProject* attached = m_attachedProject.get();
    if (!main || !attached)
        return false;
    attached->SetIsCurrent(false);
    attached->SetIsBound(false);
    attached->SetMoveMeshOnly(false);
    main->SetIsCurrent(true);
    // The current flags are settled before the analyses are asked for, so code that looks up the
    // current project during them finds the main one.
    main->CreateHistogram();
    main->CalculateColoc();
    main->FadeBoundingBox();
    attached->StopFadingBoundingBox();
    return true;
}

bool Core::SelectAttachedProject() const
{
    VoxelProject* main = BaseProject::ToVoxelProject(m_project.get());
    VoxelProject* attached = m_attachedProject.get();
    if (!main || !attached)
        return false;
    attached->SetIsCurrent(true);
    attached->SetIsBound(false);
    attached->CreateHistogram();
    attached->CalculateColoc();
    // GetCurrentProject has answered the attached project since its own flag was set above, as it
    // looks at that flag alone and not at the main project's.
    main->SetIsCurrent(false);
    main->SetMoveMeshOnly(false);
    attached->FadeBoundingBox();
    main->StopFadingBoundingBox();
    return true;
}

void Core::SetProject(std::unique_ptr<BaseProject> project)
{
    // Ends the old projects before the new one is in the slot. A bare move assignment would store
    // the new pointer first and destroy the old project after, so the old destructor would see the
    // new project through the core.
    CloseProjects();
    m_project = std::move(project);
}

void Core::SetAttachedProject(std::unique_ptr<VoxelProject> project)
{
    // Emptied first for the same reason as in SetProject.
    m_attachedProject.reset();
    m_attachedProject = std::move(project);
}

void Core::CloseProjects()
{
    m_project.reset();
    m_attachedProject.reset();
}

std::pair<bool, std::string> Core::GetIsRestoringSharedCard()
{
    const auto [restoring, card] = m_cardManager->GetIsRestoringSharedCard();
    return {restoring, card.m_projectName};
}

bool Core::GetIsScreenSaverOn()
{
    // The optional is tested for holding a value, not for its content, so a forced false is
    // returned as false and the screen saver is not asked. ShouldUseVirtualDisplay works the same
    // way.
    if (m_isScreenSaverOn)
        return *m_isScreenSaverOn;
    return m_screenSaver && m_screenSaver->GetIsScreenSaverOn();
}

bool Core::ShouldUseVirtualDisplay()
{
    if (m_useVirtualDisplay)
        return *m_useVirtualDisplay;
    return m_vrSelector && m_vrSelector->ShouldUseVirtualDisplay();
}

void Core::EndFrame()
{
    if (m_roomManager)
        m_roomManager->ClearTextlines();
    if (m_multiplayerClient)
        m_multiplayerClient->SetHasChanged(false);
}

std::shared_ptr<IDVIDGrabber> Core::CreateDVIDGrabber()
{
    return DVIDGrabber::Create();
}

IProjectCore::EyeTarget Core::GetEyeTarget(int eye)
{
    (void)eye;
    // The null head set has one off-screen eye of the thumbnail's size.
    constexpr int kEyeSize = 256;
    if (!m_nullEye) {
        // Kept local until Init succeeds. On failure it is destroyed and m_nullEye stays null, so
        // the caller gets an empty target and the next call tries again.
        auto fbo = std::make_unique<SB::FBO>();
        if (fbo->Init(kEyeSize, kEyeSize, true, false, true, false) != 0) {
            Print(LOG_ERROR, "The null head set's eye framebuffer could not be made.");
            return {};
        }
        m_nullEye = std::move(fbo);
        m_nullEyeCamera.SetPerspective(90.0f, 1.0f);
        m_nullEyeCamera.SetNearFar(0.1f, 100.0f);
        m_nullEyeCamera.UpdateProjection();
    }
    EyeTarget target;
    target.framebuffer = m_nullEye.get();
    const std::shared_ptr<SB::Texture> depth = m_nullEye->GetDepthTexture();
    // A missing depth texture is passed on as id 0, which GL uses for no texture.
    target.depthTexture = depth ? depth->GetId() : 0;
    target.camera = &m_nullEyeCamera;
    return target;
}
