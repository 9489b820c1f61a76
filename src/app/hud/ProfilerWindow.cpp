/*
 * Splits one GLFW window between two threads that meet in Impl. The GLFW callbacks queue input and
 * Poll overwrites a copy of the window's state, both under the mutex; DrawLoop takes both at the
 * start of a frame, replays them into Dear ImGui and draws the profiler's snapshot. Open has to
 * build the window and the ImGui context before the thread starts, and Close has to join the
 * thread before it frees them. Copied text travels the other way, from SetClipboard to the next
 * Poll.
 */
#include "app/hud/ProfilerWindow.h"

#include "app/hud/ProfilerDraw.h"
#include "app/hud/ProfilerPanels.h"

#include "render/FrameOps.h"
#include "render/GLLoader.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#undef GLFW_INCLUDE_NONE
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The profiler is a diagnostic view: 60 frames a second are plenty, and a
// server without vertical sync (Xvfb) would otherwise let it spin a core.
constexpr std::chrono::microseconds kFramePeriod{16667};

// One input event of the window, as GLFW reported it.
struct InputEvent {
    // The kind decides which fields below count: MouseButton keeps the button number in key,
    // Scroll uses x and y, Clipboard uses text.
    enum Kind { Key, Char, Scroll, MouseButton, Clipboard } kind = Key;
    int key = 0, scanCode = 0, action = 0, mods = 0;
    unsigned int codePoint = 0;
    double x = 0.0, y = 0.0;
    std::string text;
};

// What the application thread sees of the window at its last Poll.
struct WindowState {
    int width = ProfilerWindow::kWidth;
    int height = ProfilerWindow::kHeight;
    // Kept apart from the window size because the two can differ on a scaled display;
    // BeginImGuiFrame turns their ratio into the framebuffer scale.
    int framebufferWidth = ProfilerWindow::kWidth;
    int framebufferHeight = ProfilerWindow::kHeight;
    bool pointerInside = false;
    double pointerX = 0.0, pointerY = 0.0;
    // Held at the moment of the Poll. A press and release between two Polls shows only in the
    // event queue.
    bool buttons[5] = {};
};

} // namespace

// The window and context pointers change only while no profiler thread runs, so that thread reads
// them without the lock.
struct ProfilerWindow::Impl {
    GLFWwindow* window = nullptr;  // application thread
    ImGuiContext* context = nullptr; // made and freed on the application thread, used on the profiler's
    std::thread thread;
    std::atomic<bool> stop{false};
    // Set as the thread's last act, also when its OpenGL binding could not start; the next Poll
    // then closes the window.
    std::atomic<bool> finished{false};
    std::atomic<int> drawnFrames{0};
    // A copy of window for IsOpen and GetWindow, which may be called from other threads while Open
    // or Close changes the plain pointer.
    std::atomic<GLFWwindow*> publishedWindow{nullptr};

    std::mutex mutex;
    std::condition_variable wake;
    std::vector<InputEvent> events; // guarded by mutex
    WindowState state;              // guarded by mutex
    std::string clipboardOut;       // guarded by mutex
    bool hasClipboardOut = false;   // guarded by mutex

    std::string clipboardIn; // profiler thread

    void Push(InputEvent event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(event));
    }
    void Run(std::promise<void>& started);
    void DrawLoop();
    void BeginImGuiFrame(std::vector<InputEvent>& pending, const WindowState& current, bool (&justPressed)[5],
                         double& lastTime);
};

namespace {

// Valid once Open has set the user pointer, which it does before it installs the callbacks.
ProfilerWindow::Impl* ImplOf(GLFWwindow* window)
{
    return static_cast<ProfilerWindow::Impl*>(glfwGetWindowUserPointer(window));
}

void ProfilerOnScroll(GLFWwindow* window, double x, double y)
{
    InputEvent event;
    event.kind = InputEvent::Scroll;
    event.x = x;
    event.y = y;
    ImplOf(window)->Push(std::move(event));
}

void ProfilerOnKey(GLFWwindow* window, int key, int scanCode, int action, int mods)
{
    ProfilerWindow::Impl* impl = ImplOf(window);
    // Dear ImGui asks for the clipboard on the profiler thread, where GLFW
    // may not be called: a paste takes it along.
    if (key == GLFW_KEY_V && action == GLFW_PRESS && (mods & GLFW_MOD_CONTROL)) {
        InputEvent clipboard;
        clipboard.kind = InputEvent::Clipboard;
        // GLFW gives null when the clipboard holds no text; the event then carries an empty
        // string, which still replaces the text of an earlier paste.
        if (const char* text = glfwGetClipboardString(window))
            clipboard.text = text;
        // Queued ahead of the V key itself, so that clipboardIn already holds the text when Dear
        // ImGui handles the paste.
        impl->Push(std::move(clipboard));
    }
    InputEvent event;
    event.kind = InputEvent::Key;
    event.key = key;
    event.scanCode = scanCode;
    event.action = action;
    event.mods = mods;
    impl->Push(std::move(event));
}

void ProfilerOnChar(GLFWwindow* window, unsigned int codePoint)
{
    InputEvent event;
    event.kind = InputEvent::Char;
    event.codePoint = codePoint;
    ImplOf(window)->Push(std::move(event));
}

// A click shorter than a frame still reaches Dear ImGui.
void ProfilerOnMouseButton(GLFWwindow* window, int button, int action, int mods)
{
    // Releases need no event: the held state taken by Poll ends the press.
    if (action != GLFW_PRESS)
        return;
    InputEvent event;
    event.kind = InputEvent::MouseButton;
    event.key = button;
    ImplOf(window)->Push(std::move(event));
}

void InstallProfilerCallbacks(GLFWwindow* window, bool install)
{
    glfwSetScrollCallback(window, install ? ProfilerOnScroll : nullptr);
    glfwSetKeyCallback(window, install ? ProfilerOnKey : nullptr);
    glfwSetCharCallback(window, install ? ProfilerOnChar : nullptr);
    glfwSetMouseButtonCallback(window, install ? ProfilerOnMouseButton : nullptr);
}

// The pointer holds until clipboardIn next changes, through a later paste event or SetClipboard.
const char* GetClipboard(void* userData)
{
    return static_cast<ProfilerWindow::Impl*>(userData)->clipboardIn.c_str();
}

void SetClipboard(void* userData, const char* text)
{
    auto* impl = static_cast<ProfilerWindow::Impl*>(userData);
    // Kept here as well, so that Dear ImGui can read its own text back without waiting for a Poll.
    impl->clipboardIn = text;
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->clipboardOut = text;
    // A flag rather than a test for text, so that copying an empty string is passed on too.
    impl->hasClipboardOut = true;
}

} // namespace

// The thread's whole life. The promise is fulfilled first, so Open waits only until the thread
// runs, not for OpenGL to be set up.
void ProfilerWindow::Impl::Run(std::promise<void>& started)
{
    started.set_value();
    glfwMakeContextCurrent(window);
    // The application loaded the GL entry points for its own context; a run
    // with no other GL user (a test) has not.
    if (!SB::GLFunctionsLoaded() && LoadOpenGLFunctions() != SB::kGLLoadOk)
        Print(LOG_ERROR, "The profiler window cannot reach OpenGL.");
    std::printf("OpenGL %s GLSL: %s\n", SB::FrameOps::GLVersion().c_str(), SB::FrameOps::GLSLVersion().c_str());
    std::fflush(stdout);
    // Dear ImGui works on its current context, which Open set back to null after its own set-up.
    ImGui::SetCurrentContext(context);
    // Started and shut down here rather than in Open, because the binding calls OpenGL and needs
    // the context current on this thread.
    if (ImGui_ImplOpenGL3_Init("#version 330 core")) {
        ProfilerDraw::ApplyTheme();
        DrawLoop();
        ImGui_ImplOpenGL3_Shutdown();
    } else {
        Print(LOG_ERROR, "The profiler window's OpenGL binding cannot start.");
    }
    // GLFW forbids destroying a window whose context is current on another thread, so it is
    // released before Close can get past its join.
    glfwMakeContextCurrent(nullptr);
    finished = true;
}

// Feeds one frame's input to Dear ImGui without querying the window: the queued events go through
// in arrival order, then size, time, pointer and buttons are set from the copy Poll made.
void ProfilerWindow::Impl::BeginImGuiFrame(std::vector<InputEvent>& pending, const WindowState& current,
                                           bool (&justPressed)[5], double& lastTime)
{
    for (InputEvent& event : pending) {
        switch (event.kind) {
        case InputEvent::Key:
            ImGui_ImplGlfw_KeyCallback(window, event.key, event.scanCode, event.action, event.mods);
            break;
        case InputEvent::Char: ImGui_ImplGlfw_CharCallback(window, event.codePoint); break;
        case InputEvent::Scroll: ImGui_ImplGlfw_ScrollCallback(window, event.x, event.y); break;
        case InputEvent::MouseButton:
            // GLFW knows up to eight buttons; those past the fifth have no slot in justPressed and
            // are dropped.
            if (event.key >= 0 && event.key < 5)
                justPressed[event.key] = true;
            break;
        case InputEvent::Clipboard: clipboardIn = std::move(event.text); break;
        }
    }
    // DrawLoop swaps this vector into the shared queue on its next turn, so events left here would
    // be replayed.
    pending.clear();

    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(float(current.width), float(current.height));
    // A minimised window can report size 0; the previous scale then stays. A width of 1800 with a
    // framebuffer of 3600 gives a scale of 2.
    if (current.width > 0 && current.height > 0)
        io.DisplayFramebufferScale = ImVec2(float(current.framebufferWidth) / float(current.width),
                                            float(current.framebufferHeight) / float(current.height));
    const double now = glfwGetTime();
    // Dear ImGui needs a positive time step, so a clock that has not moved counts as a sixtieth of
    // a second.
    io.DeltaTime = now > lastTime ? float(now - lastTime) : 1.0f / 60.0f;
    lastTime = now;
    // A position of -FLT_MAX tells Dear ImGui that there is no pointer.
    io.MousePos = current.pointerInside ? ImVec2(float(current.pointerX), float(current.pointerY))
                                        : ImVec2(-FLT_MAX, -FLT_MAX);
    for (int i = 0; i < 5; ++i) {
        // A press known only from the queue counts as held for this one frame; with the flag
        // cleared, the next frame brings the release.
        io.MouseDown[i] = justPressed[i] || current.buttons[i];
        justPressed[i] = false;
    }
}

void ProfilerWindow::Impl::DrawLoop()
{
    ProfilerDraw draw;
    Profiler::Snapshot snapshot;
    std::vector<InputEvent> pending;
    bool justPressed[5] = {};
    double lastTime = glfwGetTime();
    auto nextFrame = std::chrono::steady_clock::now();
    while (!stop) {
        WindowState current;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Swapping takes the whole queue at once and keeps the lock short, since the GLFW
            // callbacks wait for it on the application thread.
            pending.swap(events);
            current = state;
        }
        BeginImGuiFrame(pending, current, justPressed, lastTime);
        Profiler& profiler = Profiler::GetInstance();
        profiler.TakeSnapshot(snapshot);
        const ProfilerPanels::Figures figures =
            ProfilerPanels::ReadFigures(snapshot.reservedMemory, snapshot.reservedCacheSize);

        ImGui_ImplOpenGL3_NewFrame();
        // Reads the size, time step and input from the io object, so BeginImGuiFrame must have
        // filled it by now.
        ImGui::NewFrame();
        draw.Draw(snapshot, figures, ImGui::GetTime());
        ImGui::Render();
        SB::FrameOps::BeginDefaultFramebuffer({current.framebufferWidth, current.framebufferHeight},
                                              {0.5f, 0.5f, 0.5f, 1.0f});
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        // Applies to the context current on the calling thread, so it has to be set here.
        glfwSwapInterval(1);
        glfwSwapBuffers(window);
        ++drawnFrames;

        // Counting from the planned time rather than from now keeps the average rate: a frame that
        // took 5 ms is followed by a sleep of about 11.7 ms. After an overrun the schedule
        // restarts from now instead of rushing to catch up.
        nextFrame += kFramePeriod;
        const auto now = std::chrono::steady_clock::now();
        if (nextFrame < now)
            nextFrame = now;
        std::unique_lock<std::mutex> lock(mutex);
        // Sleeps until the next frame is due, unless Close sets stop; the predicate also catches a
        // stop set before the wait began.
        wake.wait_until(lock, nextFrame, [this] { return stop.load(); });
    }
}

const std::string& ProfilerWindow::LayoutPath()
{
    static const std::string path =
        SB::PathToUtf8(SB::FileSystem::GetAbsolutePath("imgui.ini", SB::Location::LocalAppData));
    return path;
}

ProfilerWindow::ProfilerWindow() : m_impl(std::make_unique<Impl>()) {}

ProfilerWindow::~ProfilerWindow()
{
    try {
        Close();
    } catch (const std::system_error& error) {
        Print(LOG_ERROR, "The profiler window was destroyed on its own thread: %s", error.what());
    }
}

void ProfilerWindow::Open()
{
    // Opening an open window replaces it; on a closed one this does nothing.
    Close();
    Impl& impl = *m_impl;
    // GLFW keeps hints between windows. They are reset here against earlier settings, and again
    // after creation so that these do not reach the next window.
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_TRUE);
    // The renderer's context API, so that the GL entry points it loaded fit.
    glfwWindowHint(GLFW_CONTEXT_CREATION_API, GLFW_EGL_CONTEXT_API);
    // The GLSL version Run gives the binding, 330 core, needs OpenGL 3.3.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    impl.window = glfwCreateWindow(kWidth, kHeight, kTitle, nullptr, nullptr);
    glfwDefaultWindowHints();
    if (!impl.window) {
        Print(LOG_WARNING, "The profiler window cannot be made (no window system?).");
        return;
    }
    // Has to precede the first frame, when Dear ImGui loads the file. The result is not needed:
    // the window opens without a layout file too.
    ProfilerPanels::PrepareLayoutFile(LayoutPath());

    IMGUI_CHECKVERSION();
    impl.context = ImGui::CreateContext();
    ImGui::SetCurrentContext(impl.context);
    ImGuiIO& io = ImGui::GetIO();
    // Dear ImGui keeps the pointer, not a copy; the string behind LayoutPath is static and so
    // outlives the save in Close.
    io.IniFilename = LayoutPath().c_str();
    // The binding's own callbacks and cursor updates call GLFW, which the
    // profiler thread may not: events are forwarded from the queue instead.
    ImGui_ImplGlfw_InitForOpenGL(impl.window, false);
    // Set after the binding's initialisation, which puts in clipboard functions of its own that
    // call GLFW.
    io.SetClipboardTextFn = SetClipboard;
    io.GetClipboardTextFn = GetClipboard;
    io.ClipboardUserData = &impl;
    ImGui::SetCurrentContext(nullptr);

    glfwSetWindowUserPointer(impl.window, &impl);
    InstallProfilerCallbacks(impl.window, true);
    {
        std::lock_guard<std::mutex> lock(impl.mutex);
        // Input left from an earlier window must not reach this one. The real sizes are read here
        // so that the first frame need not wait for a Poll.
        impl.events.clear();
        impl.state = WindowState();
        glfwGetWindowSize(impl.window, &impl.state.width, &impl.state.height);
        glfwGetFramebufferSize(impl.window, &impl.state.framebufferWidth, &impl.state.framebufferHeight);
    }
    // Reset before the thread starts: a stop left from the last Close would end DrawLoop at once,
    // and a stale finished would make Poll close the new window.
    impl.stop = false;
    impl.finished = false;
    impl.drawnFrames = 0;
    impl.publishedWindow = impl.window;
    // The thread owns the promise: set_value may still be running in it
    // when this thread has woken from the wait and returned.
    std::promise<void> started;
    std::future<void> hasStarted = started.get_future();
    impl.thread = std::thread([&impl](std::promise<void> promise) { impl.Run(promise); }, std::move(started));
    hasStarted.wait();
}

// Each part is tested on its own, so Close does nothing on a closed window and also tidies up
// after a thread that ended by itself.
void ProfilerWindow::Close()
{
    Impl& impl = *m_impl;
    // A thread cannot join itself, so the call is refused before anything has been changed.
    if (impl.thread.joinable() && impl.thread.get_id() == std::this_thread::get_id())
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                "ProfilerWindow::Close on the profiler's own thread");
    if (impl.window) {
        InstallProfilerCallbacks(impl.window, false);
        glfwSetWindowShouldClose(impl.window, GLFW_TRUE);
    }
    if (impl.thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(impl.mutex);
            // Set under the mutex although it is atomic: otherwise it could fall between the draw
            // loop's test and its sleep, and the wake-up would be lost until the frame time ran
            // out.
            impl.stop = true;
        }
        impl.wake.notify_all();
        impl.thread.join();
    }
    if (impl.context) {
        // The binding finds its data through the current context. After the join no other thread
        // uses it.
        ImGui::SetCurrentContext(impl.context);
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext(impl.context); // saves the layout
        impl.context = nullptr;
    }
    if (impl.window) {
        impl.publishedWindow = nullptr;
        glfwDestroyWindow(impl.window);
        impl.window = nullptr;
    }
}

void ProfilerWindow::Poll()
{
    Impl& impl = *m_impl;
    if (!impl.window)
        return;
    if (impl.finished || glfwWindowShouldClose(impl.window)) {
        Close();
        return;
    }
    WindowState current;
    glfwGetWindowSize(impl.window, &current.width, &current.height);
    glfwGetFramebufferSize(impl.window, &current.framebufferWidth, &current.framebufferHeight);
    // Focus counts as inside too, so that a drag which leaves the window keeps its pointer
    // position.
    current.pointerInside = glfwGetWindowAttrib(impl.window, GLFW_HOVERED) || glfwGetWindowAttrib(impl.window, GLFW_FOCUSED);
    glfwGetCursorPos(impl.window, &current.pointerX, &current.pointerY);
    for (int i = 0; i < 5; ++i)
        current.buttons[i] = glfwGetMouseButton(impl.window, i) == GLFW_PRESS;
    std::string clipboard;
    bool setClipboard = false;
    {
        std::lock_guard<std::mutex> lock(impl.mutex);
        impl.state = current;
        // Flag and text are taken in one locked step, so a copied text is passed on once; GLFW is
        // called after the lock is released.
        setClipboard = std::exchange(impl.hasClipboardOut, false);
        clipboard.swap(impl.clipboardOut);
    }
    if (setClipboard)
        glfwSetClipboardString(impl.window, clipboard.c_str());
}

bool ProfilerWindow::IsOpen() const
{
    return m_impl->publishedWindow.load() != nullptr;
}

GLFWwindow* ProfilerWindow::GetWindow() const
{
    return m_impl->publishedWindow.load();
}

int ProfilerWindow::GetDrawnFrames() const
{
    return m_impl->drawnFrames.load();
}
