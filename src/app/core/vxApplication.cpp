/*
 * Builds the application around one Core and takes it down again in a fixed order. SetupFileSystem
 * has to run first, because it loads the settings and reads the build number that Init uses. Init
 * makes Core, stops early when there is no window, and otherwise adds the controllers, tool chain,
 * selector and framebuffers, several of which hold pointers to Core or its objects. Free lets go
 * of those holders before it resets Core. A set m_core is what tells Free, Reset and the
 * destructor that there is something to release.
 */
#include "app/core/vxApplication.h"
#include "app/core/DDEHandler.h"
#include "app/menus/MenuStateMachine.h"
#include "app/hud/ProfilerWindow.h"
#include "app/vrscene/RoomManager.h"
#include "app/vrscene/ScreenSaver.h"
#include "app/vrscene/VRSelector.h"

#include "app/core/Tutorial.h"
#include "app/menus/DefaultMenuState.h"

#include "gui/GUILoader.h"
#include "volumesources/DICOMReader.h"
#include "volumerender/RenderSchemes.h"
#include "render/FrameOps.h"
#include "render/GLCapabilities.h"
#include "render/GlobalParameters.h"
#include "render/RenderQueue.h"
#include "render/SceneNode.h"
#include "render/ShaderManager.h"
#include "render/TextConsole.h"
#include "render/TextEngine.h"
#include "render/TextureManager.h"
#include "foundation/Assert.h"
#include "foundation/ConfigManager.h"
#include "narration/KeyFrameManager.h"
#include "foundation/DataArchiveKey.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/Profiler.h"
#include "foundation/VRWorldTransform.h"
#include "foundation/ZipReader.h"
#include "voicecmd/VoiceCommandManager.h"
#include "online/UrlRequestPool.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <locale>
#include <sstream>

namespace {

// The GL query names for free video memory.
constexpr int kQueryNVX = 0x9049;
constexpr int kQueryATI = 0x87FC;

// The login name of the user running the process (at most 256 characters).
std::string LoginName()
{
    std::string name;
    // The password entry belongs to the C library, so its name is copied at once. USER is
    // consulted only when there is no entry or it has no name; with neither, the result is empty.
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_name)
        name = entry->pw_name;
    else if (const char* user = std::getenv("USER"))
        name = user;
    return name.substr(0, 256);
}

}  // namespace

// Defined here rather than in the header, where types such as RenderQueue and TextConsole are only
// declared: the unique_ptr members need them complete.
vxApplication::vxApplication() = default;

// The check on m_core keeps an application that was never built, or was already freed, from
// logging Free's warning.
vxApplication::~vxApplication()
{
    if (m_core)
        Free();
}

void vxApplication::SetupFileSystem()
{
    SB::FileSystem::DumpSystemPaths();
    SB::FileHandle zipfile = SB::FileSystem::OpenFile("../data.sb", SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (!zipfile.Valid())
        zipfile = SB::FileSystem::OpenFile("data.sb", SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (!zipfile.Valid())
        zipfile = SB::FileSystem::OpenFile("data.sb", SB::IFile::FILE_READ, SB::Location::ProgramFiles);
    VXASSERT(zipfile.Valid(), "Missing data.sb. Did you run 'buildDataWithArchive.py'?");
    if (zipfile.Valid()) {
        const std::string key = SB::GetDataArchiveKey();
        SB::FileSystem::AddArchive(std::make_shared<SB::ZipReader>(zipfile, key.c_str()));
    }

    SB::FileHandle info = SB::FileSystem::OpenFile("buildInfo.txt", SB::IFile::FILE_READ, SB::Location::Resources);
    if (info.Valid()) {
        std::istringstream lines(info.ReadAsString());
        for (std::string line; std::getline(lines, line);) {
            Print(LOG_INFO, "%s", line.c_str());
            char word[256] = {0};
            // The width 255 leaves room for the terminator in the 256-byte buffer. The word ends
            // at white space, so "BUILD: 812 beta" gives "812", and a later line of the same kind
            // replaces an earlier one.
            if (std::sscanf(line.c_str(), "BUILD: %255s", word) == 1)
                m_buildNumber = word;
            else if (std::sscanf(line.c_str(), "GIT_DESCRIBE: %255s", word) == 1)
                m_gitDescribe = word;
        }
    }

    // The settings must be in place before Init, which reads "skyboxID", "videoCaptureResolution"
    // and "avatarName" from them.
    ConfigManager::LoadConfig();
    ShaderManager::GetInstance().SetShaderDirectory("shaders/");
    TextureManager::GetInstance().SetBasePath("Textures/");
    GUILoader::GetInstance().SetGUIFolder("Menus/");
}

void vxApplication::StartTutorial()
{
    Tutorial::GetInstance().Start();
}

int vxApplication::BuildNumberOf(const std::string& word)
{
    // atoi reads leading digits only, so "417-rc" gives 417, while an empty word or one without
    // leading digits gives 0.
    return word == "local" ? 0 : std::atoi(word.c_str());
}

void vxApplication::AddRoomIntroKeyFrames()
{
    // The room's node is asked for with a plain skybox, so that a green
    // screen set by the user does not take it away; the setting is put back
    // as it was.
    const int skybox = ConfigManager::GetIntVariable("skyboxID");
    ConfigManager::SetIntVariable("skyboxID", -1);
    SB::SceneNode* room = m_core->GetRoom()->GetNode();
    ConfigManager::SetIntVariable("skyboxID", skybox);
    if (!room)
        return;
    std::vector<glm::mat4> poses;
    // Looks for Camera_000 to Camera_008 and stops at the first gap: with 000, 001 and 003
    // present, only two poses are taken. The numbering therefore sets both the order and the
    // length of the flight.
    for (int i = 0; i < 9; ++i) {
        char name[16];
        std::snprintf(name, sizeof(name), "Camera_%03d", i);
        SB::SceneNode* node = room->FindNode(name);
        if (!node)
            break;
        poses.push_back(*node->GetWorldMatrix());
    }
    m_core->GetKeyFrameManager()->AddIntroKeyFrames(poses);
}

int vxApplication::Init()
{
    try {
        // An empty name asks for the user's own locale, and the constructor throws when the
        // environment names one that is not installed. The catch lets start-up go on without it.
        const std::locale system("");
        std::locale::global(system);
    } catch (const std::exception& error) {
        Print(LOG_WARNING, "The system's locale cannot be used (%s); the classic one stays.", error.what());
    }
    if (m_hasWindow) {
        m_profilerWindow = std::make_shared<ProfilerWindow>();
        Profiler::GetInstance().SetWindowHost(m_profilerWindow);
    }
    // Without a window there is no context to give anything to.
    if (m_hasWindow) {
        TextEngine::GetInstance().SetShader(ShaderManager::GetInstance().GetShader("textShader.fs", "textShader.vs", ""));
        SB::FrameOps::SetClearValues();
    }

    // Web requests may be made from here on; the pool's workers run until
    // process exit.
    UrlRequestPool::StartForApplication();
    // The DPI and the window flag are passed on here, so SetDPI and SetHasGlfw must be called
    // before Init to have an effect on Core.
    m_core = std::make_unique<Core>(m_dpi, m_hasWindow);
    if (m_hasWindow) {
        m_core->InitGraphics();
        // The desktop's menu is drawn last, over the volumes.
        m_core->GetVirtualDisplay()->SetDesktopViewDeferred(true);
        m_core->SetVRamSizeGLint(CheckExtension("GL_NVX_gpu_memory_info") ? kQueryNVX : kQueryATI);
    }
    m_aboutInfo = std::make_unique<AboutJSONParser>();
    m_aboutInfo->ParseAboutInfo();
    // If SetupFileSystem found no build information, the word is empty and Core gets 0.
    m_core->SetBuildNumber(BuildNumberOf(m_buildNumber));
    // The key frames' view reset puts the desktop view back with the
    // application's own reset.
    m_core->SetDesktopViewResetHook([this] { ResetCameraTransformation(); });
    // A run without a window is complete here and counts as a success. The controllers, render
    // queue, tool chain, reporters and post-processor stay null, so code that uses them has to
    // allow for that.
    if (!m_hasWindow)
        return 0;

    SB::Camera* camera = m_core->GetCamera();
    camera->SetNearFar(0.07f, 100.0f);
    camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));

    // Values below -1 are raised to -1, so -3 becomes -1. Only this local copy, used for
    // InitSkybox below, changes; the stored setting keeps its value.
    int skybox = ConfigManager::GetIntVariable("skyboxID");
    if (skybox < -1)
        skybox = -1;
    AddRoomIntroKeyFrames();

    SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    world->SetTranslation(glm::vec3(0.0f, kDefaultTranslationY, kDefaultTranslationZ));

    // Works on Core's world transform and camera through plain pointers, which is why Free drops
    // it while Core still exists.
    m_cameraController = std::make_unique<SB::CameraFreeFlightController>(world);
    m_cameraController->SetCamera(camera);
    m_cameraController->SetSpeed(1.0f);
    SB::EventManager* events = m_core->GetEventManager();
    events->Subscribe<SB::BasicEvents::OnMouseButtonEvent>(m_cameraController.get(), 255);
    events->Subscribe<SB::BasicEvents::OnMouseMoveEvent>(m_cameraController.get(), 255);
    events->Subscribe<SB::BasicEvents::OnKeyEvent>(m_cameraController.get(), 255);
    events->Subscribe<SB::BasicEvents::OnJoystickMoveEvent>(m_cameraController.get(), 255);

    m_desktopController = std::make_unique<DesktopProjectController>(camera);
    m_desktopController->SetCore(m_core.get());
    m_desktopController->Subscribe(*events);
    m_textConsole = std::make_unique<SB::TextConsole>();
    m_core->GetMenuStateMachine()->PushState<DefaultMenuState>();

    // The sun and sky of every lit material; a list without them skips them.
    GlobalParameters& globals = GlobalParameters::GetInstance();
    globals.SetVec3("u_sunDirection", glm::vec3(1.0f));
    globals.SetVec3("u_sunLuminance", glm::vec3(1.0f));
    globals.SetVec3("u_skyLuminance", glm::vec3(0.5f));

    // A borrowed pointer: Free only sets it to null and leaves the selector to Core.
    m_vrSelector = m_core->GetVRSelector();

    m_renderQueue = std::make_unique<SB::RenderQueue>();
    m_renderQueue->InitSkybox(true, skybox);

    m_core->GetInputManager()->RegisterBinding(
        kKeyN, KeyBinding::kRelease, KeyBinding::Member(KeyBinding::kRelease, this, &vxApplication::ToggleVisibleRoom));
    m_core->GetVoiceCommandManager()->RegisterPushToTalk(*m_core->GetInputManager());

    m_usageReporter = std::make_unique<UsageReporter>(m_buildNumber);
    m_versionChecker = std::make_unique<VersionChecker>(m_buildNumber);
    // Without a registered factory m_toolchain stays null, and the selector's Init below receives
    // that null.
    if (const IAppToolchain::Factory& makeToolchain = IAppToolchain::GetFactory()) {
        m_toolchain = makeToolchain(m_core.get());
        m_toolchain->Init();
        m_toolchain->SetUsageReporter(m_usageReporter.get());
        m_core->GetMenuStateMachine()->SetToolchain(m_toolchain);
        m_core->GetScreenSaver()->SetToolchain(m_toolchain);
    }
    // The selector sees every desktop mouse event and every GUI action of
    // the application.
    m_vrSelector->Init(events, m_core->GetMenuStateMachine(), m_toolchain);
    events->Subscribe<SB::BasicEvents::OnMouseButtonEvent>(m_vrSelector, 255);
    events->Subscribe<SB::BasicEvents::OnMouseMoveEvent>(m_vrSelector, 255);
    events->Subscribe<SB::BasicEvents::GUIAction>(m_vrSelector, 255);

    // Switched off and saved on each start with a window, so a stress test left on in the settings
    // does not carry over into the next run.
    ConfigManager::SetBoolVariable("dvrStressTest", false);
    ConfigManager::SaveConfig();

    // The width follows from the height at 16:9 in whole numbers: 1080 gives 1920 x 1080, and 480
    // gives 853 x 480 because the fraction is dropped.
    const glm::ivec2 capture = CaptureSizeFor(ConfigManager::GetIntVariable("videoCaptureResolution"));
    m_captureFBO.Init(capture.x, capture.y, true, false, true, true);

    RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
    DICOMReader::RegisterDecoderCodecs();

    // Only an empty name is filled in, so a name the user has chosen is kept. Saving at once makes
    // the login name the stored setting for later starts.
    if (ConfigManager::GetStringVariable("avatarName").empty()) {
        ConfigManager::SetStringVariable("avatarName", LoginName());
        ConfigManager::SaveConfig();
    }

    m_postProcessor = std::make_unique<PostProcessor>();
    m_postProcessor->Init();
    m_postProcessFBO.Init(capture.x, capture.y, true, true, true, true);
    Tutorial::GetInstance().Init(m_core.get());
    // Launch commands are taken once everything they may start exists.
    m_core->GetDDEHandler()->Init();
    return 0;
}

void vxApplication::InjectHWND(void* hwnd)
{
    // Kept even without a Core, so GetHWND can answer before Init; Core is told only of a handle
    // that arrives while it exists.
    m_hwnd = hwnd;
    if (m_core)
        m_core->InjectHWND(hwnd);
}

void vxApplication::Free()
{
    if (!m_core) {
        VXLOG_WARNING("vxApplication::Free() was called, but vxApplication has already been freed!");
        return;
    }
    if (m_profilerWindow) {
        Profiler::GetInstance().SetWindowHost(nullptr); // closes the window
        m_profilerWindow.reset();
    }
    RenderSchemes::Free();
    m_renderQueue.reset();
    m_cameraController.reset();
    m_desktopController.reset();
    m_textConsole.reset();
    m_aboutInfo.reset();
    m_vrSelector = nullptr;
    if (m_toolchain) {
        // The menu machine and the screen saver were given the tool chain in Init, so both are
        // told null before it is released.
        m_core->GetMenuStateMachine()->SetToolchain(nullptr);
        m_core->GetScreenSaver()->SetToolchain(nullptr);
        m_toolchain.reset();
    }
    // Goes after the tool chain, which was given a plain pointer to this reporter.
    m_usageReporter.reset();
    m_versionChecker.reset();
    if (DDEHandler* launches = m_core->GetDDEHandler())
        launches->Free();
    // The tour is a process-wide instance that outlives this object. It is stopped and made to
    // forget Core before Core goes, otherwise a later Update would use a dangling pointer.
    Tutorial::GetInstance().Stop();
    Tutorial::GetInstance().Detach();
    m_core.reset();
    // These two hold graphics resources, which a run without a window never made. The flag must
    // still have the value Init saw.
    if (m_hasWindow) {
        TextEngine::GetInstance().Free();
        if (m_postProcessor)
            m_postProcessor->Release();
    }
    m_postProcessor.reset();
    DICOMReader::CleanupDecoderCodecs();
}

void vxApplication::Reset()
{
    // Free has to come before the fields are cleared, because it reads m_hasWindow to decide what
    // to release.
    if (m_core)
        Free();
    m_multisampledFBO = SB::FBO();
    m_captureFBO = SB::FBO();
    m_nextMultisampledFBO = SB::FBO();
    m_nextCaptureFBO = SB::FBO();
    m_nextCapturePart = 0;
    m_postProcessFBO = SB::FBO();
    m_hwnd = nullptr;
    m_inputReset = false;
    m_cursorPosition = glm::vec2(0.0f);
    m_vrViewportSizes = {};
    m_screenViewportSizes = {};
    // The DPI, the window flag and the build words go back to their initial values, so SetDPI,
    // SetHasGlfw and SetupFileSystem are needed again before another Init.
    m_dpi = glm::ivec2(0);
    m_iconified = false;
    m_hasWindow = false;
    m_buildNumber.clear();
    m_gitDescribe.clear();
    m_lastClientState = 1;
    m_lastUserId = -1;
    // Empty rather than a number, since -1 is itself a skybox setting and could not stand for
    // "none noted yet".
    m_lastSkyboxId.reset();
    m_lastPresenterView = glm::mat4(1.0f);
    m_lastTrackingSpace = 1;
    m_lastHotKey = 0;
    m_frameStepObserver = nullptr;
}
