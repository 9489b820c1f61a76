// ExecutionDriver: what a host creates to run the application. It owns the
// window with its GL context, the application (vxApplication) and, in the
// asynchronous modes, the one worker thread that owns the window and runs
// every frame. Three ways to drive frames: Manual (Initialize, then Update
// once per frame from the same thread), Async (RunAsync, then RequestUpdate
// and Wait per frame), AsyncAuto (RunAsync; frames follow each other until
// the window state reaches GoingToExit or Terminate). A five-state machine
// decides whether the window is shown and drawn: 1 hidden (the first
// state), 2 going to be shown, 3 going to be hidden, 4 shown and drawn
// every update, 5 exiting.
//
// Failures: a second Initialize or RunAsync raises its assertion and returns
// 1, starting nothing; Update outside Manual mode and the asynchronous calls
// outside the asynchronous modes raise theirs. Without a display
// Initialize (and RunAsync) return 1; a window that cannot be made leaves
// the run windowless (every update returns at once) and Initialize returns 0.
//
// Ownership: the host owns the driver; the driver owns everything above.
// Destroying it ends the worker, the window and the application, in order.
//
// Thread safety: any host thread may call BringForeground, BringBackground,
// Close, the Is… queries, GetHWND, RequestUpdate, Wait and Terminate; the
// window-state mutex guards the state, the worker mutex the request
// handshake, the initialised mutex the start-up wait; no two are held at
// once. Every GLFW and GL call happens on the application thread (the host
// thread in Manual mode, the worker otherwise).
//
// Crashes: with the crash handler installed, a fatal error ends in the
// handler's post-mortem on its crash thread, which has no GL context: the
// open projects' files are finished there (bounded in time, on a thread of
// their own), no GL object is freed, and the process exits with -1.
#pragma once

#include "app/core/vxApplication.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

struct GLFWwindow;

class CrashDump;
class SplashScreen;

class ExecutionDriver {
public:
    enum Mode : int { NotInitialized = 0, Manual = 1, Async = 2, AsyncAuto = 3 };
    enum WindowState : int {
        RunningBackground = 1,
        GoingToEnterForeground = 2,
        GoingToEnterBackground = 3,
        RunningForeground = 4,
        GoingToExit = 5,
    };

    // The window's size in inches at the monitor's density, and the DPI the
    // application gets, for a monitor of `modePixels` over `physicalMM`.
    struct WindowGeometry {
        int horizontalDensity = 0;
        int verticalDensity = 0;
        int width = 0;
        int height = 0;
        int dpiX = 0;
        int dpiY = 0;
    };
    static WindowGeometry ComputeWindowGeometry(int modeWidth, int modeHeight, int physicalWidthMM,
                                                int physicalHeightMM);

    // How long the crash post-mortem waits for the projects' files.
    static constexpr std::chrono::milliseconds kPostMortemFinishBound{20000};
    // What the crash post-mortem does before the process ends: finishes the
    // files of the main and the attached project of `core` (null: none)
    // without touching their GL objects, on a thread of its own, waiting at
    // most `bound`. False, logged, when the files were not finished in time.
    // Any thread; the projects must not be used meanwhile.
    static bool FinishProjectFiles(Core* core, std::chrono::milliseconds bound);

    ExecutionDriver();
    ~ExecutionDriver();
    ExecutionDriver(const ExecutionDriver&) = delete;
    ExecutionDriver& operator=(const ExecutionDriver&) = delete;

    int Initialize(bool installCrashHandler = true);
    int RunAsync(bool createConsole, bool autoUpdate, bool installCrashHandler = true);
    void Update();
    void RequestUpdate();
    void Wait();
    void Terminate();
    // Terminate for the library's unload, which runs with the loader's lock
    // held by the calling thread: the worker frees the application and the
    // window but leaves GLFW to this thread, since GLFW's termination
    // unloads libraries and the worker could not take that lock. Nothing
    // when no worker runs.
    void TerminateAtUnload();
    // Ends a Manual-mode run on its (this) thread: the application, the
    // window and GLFW go, and a later Initialize starts the engine again.
    // Nothing in another mode.
    void StopManual();

    void BringForeground() { SetWindowState(GoingToEnterForeground); }
    void BringBackground() { SetWindowState(GoingToEnterBackground); }
    void Close() { SetWindowState(GoingToExit); }
    bool IsRunningBringBackground() const { return GetWindowState() == RunningBackground; }
    bool IsGoingToEnterForeground() const { return GetWindowState() == GoingToEnterForeground; }
    bool IsGoingToEnterBackground() const { return GetWindowState() == GoingToEnterBackground; }
    bool IsRunningForeground() const { return GetWindowState() == RunningForeground; }
    bool IsGoingToExit() const { return GetWindowState() == GoingToExit; }

    // Before the window exists only.
    void SetDecorated() { m_decorated = true; }
    // Stores "childWindow"; with a window, closing it then either does
    // nothing (a child) or re-embeds it in its stored parent.
    void SetIsChildWindow(bool isChild);
    // With a window, closing it then ends the project and hides the window
    // (true), or re-embeds it (false).
    void SetCloseToBackground(bool toBackground);
    static void DoUpdateFinalize() {}

    vxApplication* GetApp() { return &m_app; }
    // The native (X11) window, null without one.
    void* GetHWND() const;
    GLFWwindow* GetWindow() const { return m_window; }
    Mode GetMode() const { return m_mode; }
    // How many frames the driver drew (state 4 updates).
    int GetDrawnFrames() const { return m_drawnFrames.load(); }

private:
    int _Initialize(bool showSplash, bool installCrashHandler);
    int _RunAsync(bool createConsole, bool showSplash, bool autoUpdate, bool installCrashHandler);
    void _RequestUpdate();
    void _Wait();
    void _Update();
    void _Terminate();
    void Worker();
    void WorkerLoop();
    // Frees the application, then the window and GLFW; on the application
    // thread.
    void ShutDown();
    // Keeps the standard streams usable and in step with C's stdio; the
    // process's console is its terminal.
    void CreateConsole();
    bool HasDrawCycle() const { return IsRunningForeground(); }
    void SetWindowState(int state);
    int GetWindowState() const;
    // The steps of _Initialize that need the context.
    void ReportContext();
    void InstallCallbacks();

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_updateRequested{false};
    std::atomic<bool> m_busy{false};
    std::mutex m_workerMutex;
    std::condition_variable m_requestCondition;
    std::condition_variable m_doneCondition;
    std::atomic<bool> m_initialised{false};
    std::condition_variable m_initialisedCondition;
    std::mutex m_initialisedMutex;
    // What the job's start-up step returned; -1 before it ran.
    std::atomic<int> m_initResult{-1};
    std::thread m_worker;
    std::function<void()> m_job;
    vxApplication m_app;
    GLFWwindow* m_window = nullptr;
    double m_lastTime = 0.0;
    int m_windowState = RunningBackground; // guarded by m_windowStateMutex
    mutable std::mutex m_windowStateMutex;
    std::unique_ptr<CrashDump> m_crashHandler;
    // Shown from the start of Initialize to the first update.
    std::unique_ptr<SplashScreen> m_splash;
    bool m_decorated = false;
    bool m_hasWindow = true;
    bool m_glfwInitialised = false;
    // Set by TerminateAtUnload while the worker ends.
    std::atomic<bool> m_keepGlfwForCaller{false};
    // True from glfwInit to glfwTerminate: the hidden windows the mesh
    // uploads share the main window's context through (WindowSharedContext)
    // are destroyed by their owners only while GLFW lives.
    std::shared_ptr<std::atomic<bool>> m_glfwAlive = std::make_shared<std::atomic<bool>>(false);
    std::atomic<Mode> m_mode{NotInitialized};
    std::atomic<int> m_drawnFrames{0};
};
