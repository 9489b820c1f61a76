// The application's frame in a window: the CPU time of vxApplication::Update
// and of DrawAll per frame (mean and 99th percentile) without a project and
// with a 256^3 uint16 phantom shown, the frame's wall time up to glFinish,
// the process's CPU share while the window is hidden, and one off-screen
// picture at 1920 x 1080. Prints each figure beside its goal.
//
// Needs a display; run it under a virtual X server:
//   xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" build/bench/app_bench [frames, default 100]
// Settings, the converted phantom and the working database live in a
// temporary folder that is removed at the end.
#include "BenchSupport.h"

#include "app/driver/ExecutionDriver.h"
#include "projects/ProjectOpener.h"

#include "render/GL.h"
#include "foundation/ConfigManager.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using LumivoxBench::Clock;
using LumivoxBench::Percentile;
using LumivoxBench::ThreadCpuMicroseconds;
using LumivoxBench::Verdict;

namespace {

constexpr double kUpdateGoalMicros = 50.0;
constexpr double kHiddenGoalPercent = 2.0;

double ProcessCPUSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double Mean(const std::vector<double>& values)
{
    double sum = 0.0;
    for (const double v : values)
        sum += v;
    return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

struct FrameSeries {
    std::vector<double> update; // CPU µs
    std::vector<double> draw;   // CPU µs
    std::vector<double> wall;   // ms, up to glFinish
};

// `frames` frames drawn as the driver draws them, each part timed.
FrameSeries RunFrames(ExecutionDriver& driver, int frames)
{
    vxApplication& app = *driver.GetApp();
    GLFWwindow* window = driver.GetWindow();
    FrameSeries series;
    for (int i = 0; i < frames; ++i) {
        const auto start = Clock::now();
        glfwPollEvents();
        const double beforeUpdate = ThreadCpuMicroseconds();
        app.Update(1.0f / 60.0f);
        const double afterUpdate = ThreadCpuMicroseconds();
        SB::ScreenBufferSizes sizes;
        glfwGetWindowSize(window, &sizes.m_windowWidth, &sizes.m_windowHeight);
        glfwGetFramebufferSize(window, &sizes.m_framebufferWidth, &sizes.m_framebufferHeight);
        app.SetScreenViewportSize(sizes);
        app.DrawAll();
        const double afterDraw = ThreadCpuMicroseconds();
        glfwSwapBuffers(window);
        glFinish();
        series.update.push_back(afterUpdate - beforeUpdate);
        series.draw.push_back(afterDraw - afterUpdate);
        series.wall.push_back(LumivoxBench::Seconds(start) * 1e3);
    }
    return series;
}

// The process's CPU time over 5 s of hidden updates, in percent of a core;
// prints how many updates ran and the calling thread's CPU time per update.
double HiddenCPUPercent(ExecutionDriver& driver, const char* name)
{
    const double cpuBefore = ProcessCPUSeconds();
    const double threadBefore = ThreadCpuMicroseconds();
    const auto start = Clock::now();
    int updates = 0;
    for (; LumivoxBench::Seconds(start) < 5.0; ++updates)
        driver.Update();
    const double percent = (ProcessCPUSeconds() - cpuBefore) / LumivoxBench::Seconds(start) * 100.0;
    std::printf("hidden, %s: %d updates in 5 s, %.0f µs CPU each on the host thread\n", name, updates,
                (ThreadCpuMicroseconds() - threadBefore) / std::max(updates, 1));
    return percent;
}

void PrintSeries(const char* name, const FrameSeries& s)
{
    std::printf("| %s | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f |\n", name, Mean(s.update), Percentile(s.update, 0.99),
                Mean(s.draw), Percentile(s.draw, 0.99), Mean(s.wall), Percentile(s.wall, 0.99));
}

int Run(const fs::path& folder, int frames)
{
    const fs::path stack = folder / "phantom.tif";
    const std::string make = std::string(MAKE_SAMPLE_STACK) + " '" + stack.string() +
                             "' --size 256x256x256 --bits 16 > /dev/null";
    const std::string convert = std::string(LUMIVOX_CLI) + " convert '" + stack.string() + "' '" + folder.string() +
                                "' --name phantom > /dev/null 2>&1";
    if (std::system(make.c_str()) != 0 || std::system(convert.c_str()) != 0) {
        std::fprintf(stderr, "app_bench: the phantom could not be made\n");
        return 1;
    }

    // The data archive is found from the build folder.
    fs::current_path(LUMIVOX_BINARY_DIR);
    ConfigManager::LoadConfig();
    ConfigManager::SetIntVariable("skyboxID", -1);
    ConfigManager::SaveConfig();
    ExecutionDriver driver;
    if (driver.Initialize(false) != 0 || !driver.GetWindow()) {
        std::fprintf(stderr, "app_bench: no window could be opened\n");
        return 1;
    }
    vxApplication& app = *driver.GetApp();
    glfwSetWindowSize(driver.GetWindow(), 1280, 720);
    driver.BringForeground();
    driver.Update();

    std::printf("%d frames each at 1280 x 720 (%s)\n\n", frames, reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    std::printf("| frames | Update CPU µs mean | p99 | DrawAll CPU µs mean | p99 | wall ms mean | p99 |\n"
                "|---|---|---|---|---|---|---|\n");
    RunFrames(driver, 10);
    const FrameSeries empty = RunFrames(driver, frames);
    PrintSeries("no project", empty);

    const std::shared_ptr<ProjectOpening> opening =
        app.OpenProjects(ProjectFiles{(folder / "phantom" / "phantom.vxg").string(), {}});
    const auto loadStart = Clock::now();
    for (;;) {
        if (opening->HasFailed()) {
            std::fprintf(stderr, "app_bench: %s\n", opening->GetStatus().GetMessage().c_str());
            return 1;
        }
        driver.Update();
        VoxelProject* shown = app.GetCore()->GetCurrentProject();
        if ((shown && shown->GetLoadState() == 2 && shown->GetOctree()->GetFailedLoads() == 0) ||
            LumivoxBench::Seconds(loadStart) > 120.0)
            break;
    }
    const double loadSeconds = LumivoxBench::Seconds(loadStart);
    const FrameSeries shown = RunFrames(driver, frames);
    PrintSeries("256^3 uint16 phantom", shown);
    std::printf("\n(the phantom's view loaded in %.1f s)\n", loadSeconds);

    const auto pictureStart = Clock::now();
    const Raster picture = app.OffScreenRender(glm::ivec2(1920, 1080), false, 60.0f);
    glFinish();
    const double pictureMs = LumivoxBench::Seconds(pictureStart) * 1e3;

    // Hidden, the host keeps calling Update as it would: with the project,
    // then without one.
    driver.BringBackground();
    driver.Update();
    const double hiddenShown = HiddenCPUPercent(driver, "phantom open");
    app.CloseOpenedProject();
    const double hiddenIdle = HiddenCPUPercent(driver, "no project");

    std::printf("OffScreenRender 1920 x 1080: %.0f ms%s\n\n", pictureMs, picture.Valid() ? "" : " (no picture)");
    std::printf("| goal | measured | limit | ratio | verdict |\n|---|---|---|---|---|\n");
    const double update = Mean(empty.update);
    std::printf("| Update without a project | %.1f µs | %.0f µs | %.2f | %s |\n", update, kUpdateGoalMicros,
                update / kUpdateGoalMicros, Verdict(update < kUpdateGoalMicros));
    std::printf("| CPU while hidden, no project | %.2f %% of a core | %.0f %% | %.2f | %s |\n", hiddenIdle,
                kHiddenGoalPercent, hiddenIdle / kHiddenGoalPercent, Verdict(hiddenIdle < kHiddenGoalPercent));
    std::printf("| CPU while hidden, phantom open | %.2f %% of a core | %.0f %% | %.2f | %s |\n", hiddenShown,
                kHiddenGoalPercent, hiddenShown / kHiddenGoalPercent, Verdict(hiddenShown < kHiddenGoalPercent));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        std::fprintf(stderr, "app_bench needs a display: xvfb-run -a -s \"-screen 0 1920x1080x24 -dpi 96\" %s\n",
                     argv[0]);
        return 2;
    }
    const int frames = argc >= 2 ? std::max(10, std::atoi(argv[1])) : 100;
    const fs::path folder = fs::temp_directory_path() / ("lumivox_app_bench_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    setenv("LUMIVOX_HOME_ROOT", (folder / "home").c_str(), 1);
    const int result = Run(folder, frames);
    std::error_code error;
    fs::remove_all(folder, error);
    return result;
}
