/*
 * Runs the application behind a GLFW window, with frames made either on the caller's thread
 * (Manual) or on one worker thread (Async, AsyncAuto). A start goes through _Initialize, which
 * prepares files, crash handling, window, GL context and application in that order; each later
 * frame goes through _Update. In the asynchronous modes callers and worker meet through a request
 * flag, a busy flag and a stop flag, and the worker makes and destroys the window, so GL stays on
 * one thread. Window state changes are only recorded by callers and carried out by the next frame.
 * _Terminate ends the worker and clears the flags, while ShutDown releases application, window and
 * GLFW.
 */
#include "app/driver/ExecutionDriver.h"
#include "app/driver/SplashScreen.h"
#include "app/driver/WindowSharedContext.h"

#include "app/driver/WindowIcon.h"
#include "app/driver/WindowInput.h"
#include "app/menus/MenuStateMachine.h"

#include "projects/VoxelProject.h"
#include "narration/AudioScene.h"
#include "projectstore/ProjectImplInterface.h"

#include "render/FrameOps.h"
#include "render/GLContextLoss.h"
#include "render/GLLoader.h"
#include "render/SharedGLContext.h"
#include "foundation/Assert.h"
#include "foundation/ConfigManager.h"
#include "foundation/CrashDump.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/SystemInfo.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The window is this many inches wide and high at the monitor's density.
constexpr float kWindowWidthInches = 12.5f;
// At 96 DPI the window is 1200 by 800 pixels: 96 * 12.5, and 96 * 8.333333, whose float product
// rounds to 800 before the cast cuts off fractions.
constexpr float kWindowHeightInches = 8.333333f;

// Returns the current folder, or an empty string when getcwd fails for another reason than a short
// buffer.
std::string WorkingDirectory()
{
    std::string folder(256, '\0');
    while (!getcwd(folder.data(), folder.size())) {
        if (errno != ERANGE)
            return {};
        // ERANGE means the buffer was too short, so a path of 300 characters fails at 256 and fits
        // at 512.
        folder.resize(folder.size() * 2);
    }
    // The buffer is longer than the path; cutting at the first NUL keeps the padding out of the
    // string's length.
    folder.resize(folder.find('\0'));
    return folder;
}

void LogMemoryReport()
{
    const SystemMemoryStatus memory = GetSystemMemoryStatus();
    Print(LOG_INFO, "-------------------------- RAM USAGE --------------------------");
    Print(LOG_INFO, "There is\t%" PRIu64 " percent of memory in use.", memory.memoryLoad);
    Print(LOG_INFO, "There are %" PRIu64 " total of physical memory.", memory.totalPhys);
    Print(LOG_INFO, "There are %" PRIu64 " free of physical memory.", memory.availPhys);
    Print(LOG_INFO, "There are %" PRIu64 " total of paging file.", memory.totalPageFile);
    Print(LOG_INFO, "There are %" PRIu64 " free of paging file.", memory.availPageFile);
    Print(LOG_INFO, "There are %" PRIu64 " total of virtual memory.", memory.totalVirtual);
    Print(LOG_INFO, "There are %" PRIu64 " free of virtual memory.", memory.availVirtual);
    Print(LOG_INFO, "There are %" PRIu64 " free of extended memory.", memory.availExtendedVirtual);
    Print(LOG_INFO, "----------------8<--------------------------8<-----------------");
}

}  // namespace

// Asks the stores of the main and the attached project to finish their files and waits at most
// `bound`. True also covers having nothing to finish (no core, no voxel project, no store); false
// means the time ran out, with the helper thread possibly still at work.
bool ExecutionDriver::FinishProjectFiles(Core* core, std::chrono::milliseconds bound)
{
    if (!core)
        return true;
    // Shared ownership keeps the stores alive for the helper thread even when this function has
    // given up waiting and returned.
    std::vector<std::shared_ptr<ProjectIO::ProjectImplInterface>> stores;
    for (VoxelProject* project : {BaseProject::ToVoxelProject(core->GetProject()), core->GetAttachedProject()})
        if (project)
            if (std::shared_ptr<ProjectIO::ProjectImplInterface> store = project->GetProjectFile().GetImplementation())
                stores.push_back(std::move(store));
    if (stores.empty())
        return true;
    // On a thread of its own, so that a store whose worker took the process
    // down (and never lets a join end) cannot keep the process alive.
    auto done = std::make_shared<std::promise<void>>();
    // A future taken from a promise does not block in its destructor, as one from std::async
    // would, so returning after a timeout really returns. The promise is shared because the
    // detached thread may set it later.
    std::future<void> finished = done->get_future();
    std::thread([stores = std::move(stores), done] {
        for (const auto& store : stores)
            store->FinishFiles();
        done->set_value();
    }).detach();
    if (finished.wait_for(bound) == std::future_status::ready)
        return true;
    Print(LOG_ERROR, "The projects' files were not finished within %lld ms.", static_cast<long long>(bound.count()));
    return false;
}

// Derives the window's pixel size and the application's DPI from the monitor's mode and physical
// size. For 1920 pixels over 508 mm: 25.4 / 508 * 1920 gives a density of 96.
ExecutionDriver::WindowGeometry ExecutionDriver::ComputeWindowGeometry(int modeWidth, int modeHeight,
                                                                       int physicalWidthMM, int physicalHeightMM)
{
    WindowGeometry g;
    // Monitors that report no physical size count as 96 DPI.
    const auto density = [](int pixels, int mm) {
        return mm > 0 ? static_cast<int>(std::lround(25.4f / static_cast<float>(mm) * static_cast<float>(pixels)))
                      : 96;
    };
    g.horizontalDensity = density(modeWidth, physicalWidthMM);
    g.verticalDensity = density(modeHeight, physicalHeightMM);
    // Integer arithmetic, so the order matters: 96 * 72 / 95 is 6912 / 95 = 72, while dividing
    // first would give 1 * 72.
    g.dpiX = g.horizontalDensity * 72 / 95;
    g.dpiY = g.verticalDensity * 72 / 95;
    const float h = static_cast<float>(g.horizontalDensity);
    // Both sides use the horizontal density, so the window keeps its 3:2 shape on monitors whose
    // two densities differ.
    g.width = static_cast<int>(h * kWindowWidthInches);
    g.height = static_cast<int>(h * kWindowHeightInches);
    return g;
}

ExecutionDriver::ExecutionDriver() = default;

ExecutionDriver::~ExecutionDriver()
{
    // The worker uses this object's members, so it has to be joined before anything here is taken
    // apart.
    _Terminate();
    // The callback reaches this driver's application. A driver that never
    // installed it leaves the crash handler's state alone: the library's own
    // driver is destroyed at unload, when that state may already be gone.
    const bool installedPostMortem = m_crashHandler != nullptr;
    m_crashHandler.reset();
    if (installedPostMortem)
        CrashDump::AddPostMortem({});
    // Manual mode: this is the application thread. The worker of the
    // asynchronous modes has shut its window down before it ended.
    ShutDown();
}

// Must run on the thread that owns the GL context. A second call is harmless: the window pointer
// and the GLFW flag are cleared by the first, so only what is left gets released.
void ExecutionDriver::ShutDown()
{
    m_splash.reset();
    // Withdrawn before the window goes, because the maker holds that window as the one to share
    // with.
    SB::WithdrawSharedGLContextMaker(this);
    if (m_window) {
        glfwSetWindowUserPointer(m_window, nullptr);
        // The application's GL objects go while the context is current, and
        // then the process-wide caches' objects: a window made later (a host
        // that starts the engine again in the same process) gets a context of
        // its own, in which the cached names would mean nothing or something
        // else.
        glfwMakeContextCurrent(m_window);
        m_app.Reset();
        SB::NotifyContextLost();
        glfwMakeContextCurrent(nullptr);
        glfwDestroyWindow(m_window);
        m_window = nullptr;
    } else {
        m_app.Reset();
    }
    if (m_glfwInitialised && !m_keepGlfwForCaller) {
        // The shared-context maker holds this same flag; it turns false before GLFW ends so that
        // its holders can tell.
        m_glfwAlive->store(false);
        glfwTerminate();
        m_glfwInitialised = false;
    }
    // Back to the starting value: _Initialize only ever turns this off, so a start after a failed
    // one would otherwise count as windowless.
    m_hasWindow = true;
}

// Records the wish only. The thread that runs the frames acts on it in _Update, and the worker's
// job checks it for GoingToExit after each run.
void ExecutionDriver::SetWindowState(int state)
{
    std::lock_guard<std::mutex> lock(m_windowStateMutex);
    m_windowState = state;
}

int ExecutionDriver::GetWindowState() const
{
    std::lock_guard<std::mutex> lock(m_windowStateMutex);
    return m_windowState;
}

// The calling thread becomes the thread of the GL context, so Update and StopManual belong on it
// too. A failed start leaves the mode at Manual; StopManual resets it.
int ExecutionDriver::Initialize(bool installCrashHandler)
{
    VXASSERT(m_mode == NotInitialized, "Execution Driver was previously initialized");
    if (m_mode != NotInitialized)
        return 1;
    m_mode = Manual;
    return _Initialize(true, installCrashHandler);
}

int ExecutionDriver::RunAsync(bool createConsole, bool autoUpdate, bool installCrashHandler)
{
    VXASSERT(m_mode == NotInitialized, "Execution Driver was already initialized");
    // The joinable check matters because assigning a new thread to a std::thread that still owns
    // one ends the process.
    if (m_mode != NotInitialized || m_worker.joinable())
        return 1;
    m_mode = autoUpdate ? AsyncAuto : Async;
    return _RunAsync(createConsole, true, autoUpdate, installCrashHandler);
}

void ExecutionDriver::Update()
{
    VXASSERT(m_mode == Manual, "\"Update\" should not be called if in async mode");
    if (m_mode == Manual)
        _Update();
}

void ExecutionDriver::RequestUpdate()
{
    VXASSERT(m_mode == Async || m_mode == AsyncAuto, "Execution Driver is not in async mode");
    _RequestUpdate();
}

void ExecutionDriver::Wait()
{
    VXASSERT(m_mode == Async || m_mode == AsyncAuto, "Execution Driver is not in async mode, nothing to wait for");
    _Wait();
}

void ExecutionDriver::Terminate()
{
    VXASSERT(m_mode == Async || m_mode == AsyncAuto, "Execution Driver is not in async mode, nothing to terminate");
    _Terminate();
}

// Stops an asynchronous driver in two parts: the worker releases application and window in its own
// ShutDown, and glfwTerminate is left to the calling thread.
void ExecutionDriver::TerminateAtUnload()
{
    if (m_mode != Async && m_mode != AsyncAuto)
        return;
    // Set before the worker is told to stop, since its ShutDown reads the flag; the join inside
    // _Terminate makes clearing it afterwards sound.
    m_keepGlfwForCaller = true;
    _Terminate();
    m_keepGlfwForCaller = false;
    // The application and window are gone; what is left is GLFW.
    ShutDown();
}

// No worker exists in this mode, so _Terminate merely resets flags and mode, and ShutDown does the
// releasing on the calling thread.
void ExecutionDriver::StopManual()
{
    if (m_mode != Manual)
        return;
    _Terminate();
    ShutDown();
}

void ExecutionDriver::ReportContext()
{
    // The function pointers have to be loaded before the first GL call below, and this needs the
    // window's context to be current.
    if (LoadOpenGLFunctions() != SB::kGLLoadOk)
        VXLOG_ERROR("failed to initialize OpenGL");
    Print(LOG_INFO, "OpenGL %s GLSL: %s", SB::FrameOps::GLVersion().c_str(), SB::FrameOps::GLSLVersion().c_str());
    int memory[3];
    SB::FrameOps::QueryNVXMemory(memory);
    Print(LOG_INFO, "-------------------------- VRAM USAGE --------------------------");
    Print(LOG_INFO, "TGPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX\t %d kb.", memory[0]);
    Print(LOG_INFO, "GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX %d Kb", memory[1]);
    Print(LOG_INFO, "GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX %d Kb", memory[2]);
    Print(LOG_INFO, "----------------8<--------------------------8<-----------------");
    // Makes GL encode linear colours on writing to an sRGB framebuffer, which the window asks for
    // with GLFW_SRGB_CAPABLE.
    SB::FrameOps::EnableFramebufferSRGB(true);
    // A core profile context draws nothing without a bound vertex array object.
    SB::FrameOps::BindSessionVertexArray();
}

// Returns 0 on success and 1 when GLFW or the application fails to start. A window that cannot be
// made is no failure by itself: the application is then initialised without one.
int ExecutionDriver::_Initialize(bool showSplash, bool installCrashHandler)
{
    Print(LOG_INFO, "Working directory: %s", WorkingDirectory().c_str());
    m_app.SetupFileSystem();
    // The picture comes from the data archive, mounted just now.
    if (showSplash && !m_splash) {
        m_splash = std::make_unique<SplashScreen>();
        m_splash->Show();
    }
    const std::string crashFolder =
        SB::PathToUtf8(SB::FileSystem::GetAbsolutePath("CrashDumps", SB::Location::Documents));
    if (installCrashHandler && !m_crashHandler) {
        m_crashHandler = std::make_unique<CrashDump>();
        CrashDump::SetPathForSavingCrashDumps(crashFolder);
        CrashDump::SetBuildNumber(m_app.GetBuildNumber(), m_app.GetGitDescribe());
        // Runs on the crash thread, which has no GL context: the projects'
        // files are finished, nothing of GL is freed, and the process ends.
        CrashDump::AddPostMortem([this] {
            Print(LOG_ERROR, "The application crashed; its projects' files are finished, its GL objects are "
                             "not freed.");
            FinishProjectFiles(m_app.GetCore(), kPostMortemFinishBound);
            std::_Exit(-1);
        });
    }
    LogMemoryReport();

    // GLFW accepts this call before glfwInit, so errors of the initialisation itself are reported
    // too.
    glfwSetErrorCallback(WindowInput::OnError);
    Print(LOG_INFO, "Compiled against GLFW %d.%d.%d", GLFW_VERSION_MAJOR, GLFW_VERSION_MINOR, GLFW_VERSION_REVISION);
    if (!glfwInit()) {
        VXLOG_ERROR("Failed to initialize GLFW");
        m_hasWindow = false;
        return 1;
    }
    m_glfwInitialised = true;

    glfwWindowHint(GLFW_DEPTH_BITS, 24);
    glfwWindowHint(GLFW_RED_BITS, 8);
    glfwWindowHint(GLFW_SRGB_CAPABLE, GLFW_TRUE);
    glfwWindowHint(GLFW_GREEN_BITS, 8);
    glfwWindowHint(GLFW_BLUE_BITS, 8);
    glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
    glfwWindowHint(GLFW_DECORATED, m_decorated ? GLFW_TRUE : GLFW_FALSE);
    // The window stays hidden until _Update handles GoingToEnterForeground.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    // The renderer's context, as its off-screen one: EGL, OpenGL 4.3 core.
    glfwWindowHint(GLFW_CONTEXT_CREATION_API, GLFW_EGL_CONTEXT_API);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);

    // Without a monitor these stay 0, and a physical size of 0 mm selects the 96 DPI fallback.
    int modeWidth = 0, modeHeight = 0, widthMM = 0, heightMM = 0;
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
        if (const GLFWvidmode* mode = glfwGetVideoMode(monitor)) {
            modeWidth = mode->width;
            modeHeight = mode->height;
        }
        glfwGetMonitorPhysicalSize(monitor, &widthMM, &heightMM);
    }
    const WindowGeometry geometry = ComputeWindowGeometry(modeWidth, modeHeight, widthMM, heightMM);
    m_app.SetDPI(geometry.dpiX, geometry.dpiY);

    m_window = glfwCreateWindow(geometry.width, geometry.height, "Lumivox", nullptr, nullptr);
    if (!m_window) {
        glfwTerminate();
        m_glfwInitialised = false;
        VXLOG_ERROR("Failed to create window");
        m_hasWindow = false;
    } else {
        // GLFW callbacks receive just the window; this pointer leads them back to the driver.
        glfwSetWindowUserPointer(m_window, this);
        glfwMakeContextCurrent(m_window);
        m_glfwAlive->store(true);
        // Workers may fill buffers (mesh uploads) through hidden windows
        // sharing this context.
        SB::SetSharedGLContextMaker(this, [window = m_window, alive = m_glfwAlive] {
            // Window and flag are captured by value, so a copy of the maker does not reach through
            // the driver. The shared flag can outlive the driver.
            return MakeWindowSharedContext(window, alive);
        });
        // Comes before the application's Init, which may then rely on loaded GL functions and the
        // state set here.
        ReportContext();
        WindowInput::InstallCallbacks(m_window);
        // Swapping does not wait for the display's refresh, so the frame rate is not tied to it.
        glfwSwapInterval(0);
    }

    m_app.SetHasGlfw(m_hasWindow);
    if (m_app.Init() != 0)
        return 1;
    // The interactive application plays and records sound; programs that
    // build the application without this driver (off-screen pictures) open
    // no audio device.
    if (AudioScene* audio = m_app.GetCore() ? m_app.GetCore()->GetAudioScene() : nullptr)
        if (!audio->GetDeviceSelector()->OpenDevices())
            Print(LOG_WARNING, "No audio device found: the application runs without sound");
    if (m_hasWindow)
        m_app.InjectHWND(GetHWND());
    // Each start writes the setting back to false, so a host that wants a child window has to call
    // SetIsChildWindow after the start.
    ConfigManager::SetBoolVariable("childWindow", false);
    ConfigManager::SaveConfig();
    return 0;
}

// Starts the worker and blocks until its first job has initialised the application or a stop is
// signalled. Initialisation runs on the worker because the GL context it makes current belongs to
// that thread.
int ExecutionDriver::_RunAsync(bool createConsole, bool showSplash, bool autoUpdate, bool installCrashHandler)
{
    if (createConsole)
        CreateConsole();
    m_initialised = false;
    // Stays nonzero until _Initialize has returned, so a stop that comes first counts as a failed
    // start.
    m_initResult = -1;
    // One job serves both purposes: its first run initialises, later runs each make a frame. In
    // automatic mode it requests its own successor, which keeps the loop going.
    m_job = [this, showSplash, autoUpdate, installCrashHandler] {
        if (!m_initialised) {
            // Stored before m_initialised turns true, so the waiting caller reads the finished
            // result.
            m_initResult = _Initialize(showSplash, installCrashHandler);
            {
                std::lock_guard<std::mutex> lock(m_initialisedMutex);
                m_initialised = true;
            }
            m_initialisedCondition.notify_all();
            // Automatic frames start by themselves.
            if (autoUpdate)
                _RequestUpdate();
        } else {
            _Update();
            if (autoUpdate)
                _RequestUpdate();
        }
        if (GetWindowState() == GoingToExit) {
            // The worker cannot join itself. It raises the stop flag and wakes all waiters; a
            // later _Terminate on another thread does the join.
            m_stop = true;
            m_initialised = true;
            m_doneCondition.notify_all();
            m_initialisedCondition.notify_all();
            m_requestCondition.notify_all();
            // The project and the GL objects go here, on the thread of the
            // context, before the window does.
            m_app.Reset();
        }
    };
    m_worker = std::thread(&ExecutionDriver::Worker, this);
    _RequestUpdate();

    std::unique_lock<std::mutex> lock(m_initialisedMutex);
    m_initialisedCondition.wait(lock, [this] { return m_initialised.load() || m_stop.load(); });
    lock.unlock();
    if (m_initResult != 0) {
        // A start-up that failed leaves nothing running.
        _Terminate();
        return 1;
    }
    return 0;
}

void ExecutionDriver::Worker()
{
    WorkerLoop();
    // Every GLFW and GL call of the asynchronous modes stays on the worker.
    ShutDown();
}

// Sleeps until a request arrives, runs the job once for it, and returns when stopped.
void ExecutionDriver::WorkerLoop()
{
    for (;;) {
        if (m_stop)
            return;
        {
            std::unique_lock<std::mutex> lock(m_workerMutex);
            // A loop and not a single test, because condition variables can wake without a
            // notification. Waiters in _Wait are told before each sleep that no work is left.
            while (!m_updateRequested) {
                m_doneCondition.notify_all();
                if (m_stop)
                    return;
                m_requestCondition.wait(lock);
            }
            // Request and busy flag change under one lock, so _Wait cannot find both false while a
            // frame is about to run.
            m_updateRequested = false;
            m_busy = true;
        }
        if (m_stop) {
            m_busy = false;
            m_doneCondition.notify_all();
            return;
        }
        // Called without the lock, since the job itself calls _RequestUpdate, which takes the same
        // mutex.
        m_job();
        {
            std::lock_guard<std::mutex> lock(m_workerMutex);
            m_busy = false;
        }
        m_doneCondition.notify_all();
    }
}

// Requests do not add up: two made before the worker picks one up give one frame. One made during
// a frame gives another after it.
void ExecutionDriver::_RequestUpdate()
{
    {
        std::lock_guard<std::mutex> lock(m_workerMutex);
        m_updateRequested = true;
    }
    m_requestCondition.notify_all();
}

// Returns once no frame is requested or running. In AsyncAuto each frame requests the next before
// it stops being busy, so this blocks until the driver is stopped, for example by the window's
// closing.
void ExecutionDriver::_Wait()
{
    std::unique_lock<std::mutex> lock(m_workerMutex);
    while (m_updateRequested || m_busy) {
        if (m_stop) {
            // _Terminate locks this mutex itself, and the worker may need it to get to its end, so
            // holding it here would deadlock.
            lock.unlock();
            _Terminate();
            return;
        }
        m_doneCondition.wait(lock);
    }
}

// Stops and joins the worker if there is one, then resets the flags for a new start. Must not be
// called on the worker, which would wait for itself.
void ExecutionDriver::_Terminate()
{
    m_stop = true;
    m_initialised = true;
    m_doneCondition.notify_all();
    m_initialisedCondition.notify_all();
    {
        // Taken so that a worker between its check and its wait sees the stop.
        std::lock_guard<std::mutex> lock(m_workerMutex);
    }
    m_requestCondition.notify_all();
    if (m_worker.joinable())
        m_worker.join();
    // Cleared only after the join; earlier, the worker could miss the stop and go back to sleep.
    m_stop = false;
    m_initialised = false;
    m_updateRequested = false;
    m_mode = NotInitialized;
}

// Makes one frame: input, application update, window state changes, then drawing or a short sleep.
// Runs on the thread of the GL context.
void ExecutionDriver::_Update()
{
    // The splash screen stays up through the whole initialisation and goes with the first frame.
    if (m_splash) {
        m_splash->Hide();
        m_splash.reset();
    }
    if (!m_hasWindow || !m_window)
        return;
    const double t = glfwGetTime();
    const double dt = t - m_lastTime;
    m_lastTime = t;
    // Events come before the application's update, so input that has arrived is seen in this same
    // frame.
    glfwPollEvents();
    m_app.Update(static_cast<float>(dt));

    // The state's lock is released again before the menus and OnShow run, so code they call can
    // set the window state without deadlocking.
    if (GetWindowState() == GoingToEnterForeground) {
        // The window comes forward without a menu left open from before
        // (the base state stays).
        if (Core* core = m_app.GetCore())
            if (MenuStateMachine* menus = core->GetMenuStateMachine())
                while (menus->IsMenuOpen() && menus->GetStackDepth() > 1)
                    menus->PopState();
        m_app.OnShow();
    }
    {
        std::lock_guard<std::mutex> lock(m_windowStateMutex);
        // Tested again under the lock, because another thread may have asked for a different state
        // since the check above.
        if (m_windowState == GoingToEnterForeground) {
            m_windowState = RunningForeground;
            glfwShowWindow(m_window);
            glfwFocusWindow(m_window);
            // Alt+P, the profiler's hot key, is caught by the key callback
            // while the window has the focus.
            WindowIcon::Apply(m_window);
        }
        if (glfwWindowShouldClose(m_window) || m_windowState == GoingToEnterBackground) {
            // GLFW keeps the close flag set until told otherwise; left on, it would hide the
            // window again in every later frame.
            glfwSetWindowShouldClose(m_window, GLFW_FALSE);
            glfwHideWindow(m_window);
            // A close request ends the application unless the window is a child window; an
            // explicit GoingToEnterBackground just hides it. With childWindow false, the close
            // button therefore leads to GoingToExit, which the worker's job turns into a stop.
            m_windowState = (ConfigManager::GetBoolVariable("childWindow") || m_windowState == GoingToEnterBackground)
                                ? RunningBackground
                                : GoingToExit;
        }
    }
    if (HasDrawCycle()) {
        SB::ScreenBufferSizes sizes;
        // Window size is in screen coordinates and framebuffer size in pixels. The two can differ
        // on scaled displays, so both are passed on.
        glfwGetWindowSize(m_window, &sizes.m_windowWidth, &sizes.m_windowHeight);
        glfwGetFramebufferSize(m_window, &sizes.m_framebufferWidth, &sizes.m_framebufferHeight);
        m_app.SetScreenViewportSize(sizes);
        m_app.DrawAll();
        glfwSwapBuffers(m_window);
        ++m_drawnFrames;
    } else {
        // With nothing to draw, about 100 updates a second keep events and state changes handled
        // without taking a whole processor core.
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
    }
}

void ExecutionDriver::CreateConsole()
{
    // The process's terminal is its console: keep the streams, clear their
    // errors and keep them in step with stdio.
    for (std::ios* stream : std::initializer_list<std::ios*>{&std::cout, &std::cerr, &std::cin})
        stream->clear();
    for (std::wios* stream : std::initializer_list<std::wios*>{&std::wcout, &std::wcerr, &std::wcin})
        stream->clear();
    std::ios::sync_with_stdio(true);
}

// With no close callback GLFW merely sets the close flag, and _Update, finding childWindow true,
// hides the window and keeps the application running. The setting is saved even when there is no
// window.
void ExecutionDriver::SetIsChildWindow(bool isChild)
{
    if (m_hasWindow && m_window)
        glfwSetWindowCloseCallback(m_window, isChild ? nullptr : WindowInput::OnCloseReparent);
    ConfigManager::SetBoolVariable("childWindow", isChild);
    ConfigManager::SaveConfig();
}

// Swaps the close callback only; the childWindow setting that _Update consults stays as it is.
void ExecutionDriver::SetCloseToBackground(bool toBackground)
{
    if (m_hasWindow && m_window)
        glfwSetWindowCloseCallback(m_window,
                                   toBackground ? WindowInput::OnCloseToBackground : WindowInput::OnCloseReparent);
}

// The result is an X11 window number carried in a pointer type, not an address, and must not be
// dereferenced. Null means there is no window.
void* ExecutionDriver::GetHWND() const
{
    if (!m_window)
        return nullptr;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(glfwGetX11Window(m_window)));
}
