// What the profiler window shows, apart from Dear ImGui: its default layout
// and the layout file, the thread-pool buttons, the figures of "Stats" and
// the sampled history of "Graphs". The window (ProfilerWindow) draws these.
//
// Thread safety: plain functions and values; a GraphHistory belongs to the
// thread that draws the window.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ProfilerPanels {

// The window positions the profiler starts from, in Dear ImGui's settings
// syntax.
extern const char* const kDefaultLayout;

// The layout file's new content: the defaults, a line break, then what the
// file held (`existing`), so that positions the user saved override them.
std::string MergeLayout(const std::string& existing);
// Rewrites the layout file at `path` with MergeLayout of its content (none
// when it does not exist), creating its folder. False, logged, when it
// cannot be written.
bool PrepareLayoutFile(const std::string& path);

// One button of a thread-pool window.
struct ThreadButton {
    uint32_t threadId = 0;
    uint8_t state = 0;
    const char* label = "";
    bool sameLine = false; // on the row of the button before
};
// Buttons per row for `count` threads: floor(sqrt(count)).
int ButtonsPerRow(size_t count);
// The buttons of a group, in the group's order; a thread without a state
// counts as waiting.
std::vector<ThreadButton> LayOutThreadButtons(const std::vector<uint32_t>& threadIds,
                                              const std::map<uint32_t, uint8_t>& states);
// A state's button colour (RGBA); waiting's grey for an unknown state.
std::array<float, 4> StateColour(uint8_t state);

// The figures of "Stats" and "Graphs". Memory in MB unless named otherwise.
struct Figures {
    int drawCalls = 0;
    int triangles = 0;
    float fps = 0.0f;
    int vramFree = 0;
    int vramTotal = 0;
    int physicalFree = 0;
    int physicalTotal = 0;
    int processUsed = 0;
    int reserved = 0;
    int cacheLimit = 0;
};
// Reads them now: render statistics, the current context's NVX memory
// queries (zeros without them), the system's and the process's memory and
// the profiler's budget figures. The thread with the window's context.
Figures ReadFigures(uint64_t reservedBytes, uint64_t cacheLimitBytes);

// The history of "Graphs": six rings of kSamples values sharing one write
// index, sampled every kInterval seconds of the window's clock.
class GraphHistory {
public:
    static constexpr int kSamples = 400;
    static constexpr double kInterval = 0.1;
    enum Series : int { Fps, FreeVram, FreePhysical, CacheLimit, ProcessUsed, Reserved, kSeriesCount };

    // The first call only sets the next sample time to `now`; later calls
    // past that time write one sample and move it on by kInterval. True
    // when a sample was written.
    bool Sample(double now, const Figures& figures);

    const float* Values(Series series) const { return m_values[series].data(); }
    // Where the oldest value is: plots start there.
    int WriteIndex() const { return m_writeIndex; }

private:
    std::array<std::array<float, kSamples>, kSeriesCount> m_values{};
    int m_writeIndex = 0;
    double m_nextSample = 0.0;
    bool m_started = false;
};

} // namespace ProfilerPanels
