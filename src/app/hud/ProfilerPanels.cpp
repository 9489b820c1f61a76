/*
 * Supplies the profiler window with plain data, free of Dear ImGui calls: its starting layout
 * file, the arrangement and colours of thread buttons, the current figures and their history.
 * PrepareLayoutFile has to run before Dear ImGui loads the file if the defaults are to count.
 * While the window runs, ReadFigures gathers one set of values and GraphHistory stores such sets
 * in a ring at a fixed interval, which the plots read back by series.
 */
#include "app/hud/ProfilerPanels.h"

#include "render/FrameOps.h"
#include "foundation/Log.h"
#include "foundation/Profiler.h"
#include "foundation/RenderStatistics.h"
#include "foundation/SafeSave.h"
#include "foundation/SystemInfo.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace ProfilerPanels {

// Sections in Dear ImGui's settings format, keyed by window title. A window without one, such as
// "Logs", opens where Dear ImGui puts it unless the existing file places it.
const char* const kDefaultLayout = "[Window][Debug##Default]\n"
                                   "Pos=60,60\n"
                                   "Size=400,400\n"
                                   "Collapsed=0\n"
                                   "\n"
                                   "[Window][Stats]\n"
                                   "Pos=25,34\n"
                                   "Size=650,227\n"
                                   "Collapsed=0\n"
                                   "\n"
                                   "[Window][Graphs]\n"
                                   "Pos=699,35\n"
                                   "Size=1084,803\n"
                                   "Collapsed=0\n"
                                   "\n"
                                   "[Window][Threadpool LZ4 Compression ]\n"
                                   "Pos=27,278\n"
                                   "Size=297,298\n"
                                   "Collapsed=0\n"
                                   "\n"
                                   "[Window][Threadpool Project IO ]\n"
                                   "Pos=343,277\n"
                                   "Size=183,96\n"
                                   "Collapsed=0\n"
                                   "\n"
                                   "[Window][Threadpool ConversionDriver ]\n"
                                   "Pos=25,594\n"
                                   "Size=300,298\n"
                                   "Collapsed=0\n";

std::string MergeLayout(const std::string& existing)
{
    // The defaults go first because Dear ImGui reads sections in order and a later one for the
    // same window replaces the earlier: saved positions win, and the defaults fill the gaps.
    return std::string(kDefaultLayout) + "\n" + existing;
}

bool PrepareLayoutFile(const std::string& path)
{
    namespace fs = std::filesystem;
    // Stays empty when the file is missing or cannot be opened, and the defaults alone are then
    // written.
    std::string existing;
    if (std::ifstream in{path, std::ios::binary}) {
        std::ostringstream text;
        text << in.rdbuf();
        existing = text.str();
    }
    std::error_code error;
    const fs::path folder = fs::path(path).parent_path();
    // A bare file name has no parent folder to create. An error in creating one is not examined
    // here, since the save that follows then fails and is reported.
    if (!folder.empty())
        fs::create_directories(folder, error);
    // Replaced whole, so that a failed write never loses the layout there.
    if (!SB::SaveFileSafely(fs::path(path), MergeLayout(existing))) {
        Print(LOG_WARNING, "The profiler's layout file %s cannot be written; the windows start where they are put.",
              path.c_str());
        return false;
    }
    return true;
}

int ButtonsPerRow(size_t count)
{
    // The root rounded down: 10 buttons give 3 per row, in rows of 3, 3, 3 and 1. A count of 0
    // gives 0.
    auto perRow = static_cast<int>(std::sqrt(static_cast<double>(count)));
    // Guard against the square root of a perfect square landing just below it.
    while (size_t(perRow + 1) * size_t(perRow + 1) <= count)
        ++perRow;
    return perRow;
}

std::vector<ThreadButton> LayOutThreadButtons(const std::vector<uint32_t>& threadIds,
                                              const std::map<uint32_t, uint8_t>& states)
{
    const int perRow = ButtonsPerRow(threadIds.size());
    std::vector<ThreadButton> buttons;
    buttons.reserve(threadIds.size());
    for (size_t i = 0; i < threadIds.size(); ++i) {
        ThreadButton button;
        button.threadId = threadIds[i];
        auto it = states.find(button.threadId);
        // A thread with no recorded state counts as waiting, so it still gets a button, in the
        // default grey.
        button.state = it == states.end() ? uint8_t(Profiler::THREAD_WAITING) : it->second;
        button.label = Profiler::GetThreadStateName(button.state);
        // True for all but the first button of a row: 5 threads make 2 per row, so buttons 1 and 3
        // continue a line. The test for 0 guards the modulo.
        button.sameLine = perRow > 0 && i % size_t(perRow) != 0;
        buttons.push_back(button);
    }
    return buttons;
}

std::array<float, 4> StateColour(uint8_t state)
{
    switch (state) {
    case Profiler::THREAD_WORKING: return {0.512f, 0.948f, 0.462f, 1.0f};
    case Profiler::THREAD_THROTTLED: return {0.587f, 0.6f, 0.085f, 1.0f};
    default: return {0.255f, 0.255f, 0.255f, 1.0f};
    }
}

Figures ReadFigures(uint64_t reservedBytes, uint64_t cacheLimitBytes)
{
    Figures figures;
    const RenderStatistics& statistics = *RenderStatistics::GetInstance();
    figures.drawCalls = statistics.GetDrawCalls();
    figures.triangles = statistics.GetPrimitives();
    figures.fps = statistics.GetFPS();
    // Zeros to begin with, so that a query that writes nothing yields 0 MB and not stray values.
    int vram[3] = {0, 0, 0}; // dedicated, total available, current available (KB)
    SB::FrameOps::QueryNVXMemory(vram);
    figures.vramFree = vram[2] / 1024;
    figures.vramTotal = vram[1] / 1024;
    const SystemMemoryStatus memory = GetSystemMemoryStatus();
    // A shift by 20 turns bytes into whole MB, rounded down: 8589934592 bytes become 8192. The
    // graphics memory above comes in KB and is divided by 1024 instead.
    figures.physicalFree = int(memory.availPhys >> 20);
    figures.physicalTotal = int(memory.totalPhys >> 20);
    figures.processUsed = int(uint64_t(GetProcessPrivateBytes()) >> 20);
    figures.reserved = int(reservedBytes >> 20);
    figures.cacheLimit = int(cacheLimitBytes >> 20);
    return figures;
}

bool GraphHistory::Sample(double now, const Figures& figures)
{
    if (!m_started) {
        // The first call only sets the time base; the first sample is stored by a later call with
        // a greater `now`.
        m_started = true;
        m_nextSample = now;
        return false;
    }
    if (now <= m_nextSample)
        return false;
    // The order must be that of GraphHistory::Series, since the loop stores by position and the
    // plots fetch by series.
    const float values[kSeriesCount] = {figures.fps,
                                        float(figures.vramFree),
                                        float(figures.physicalFree),
                                        float(figures.cacheLimit),
                                        float(figures.processUsed),
                                        float(figures.reserved)};
    for (int series = 0; series < kSeriesCount; ++series)
        m_values[size_t(series)][size_t(m_writeIndex)] = values[series];
    m_writeIndex = (m_writeIndex + 1) % kSamples;
    // Steps from the planned time and not from `now`, so late calls do not shift the rhythm. After
    // a gap of several intervals, each following call stores one sample until the plan has caught
    // up.
    m_nextSample += kInterval;
    return true;
}

} // namespace ProfilerPanels
