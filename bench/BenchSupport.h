// What the benchmark programs share: wall-clock timing, percentiles, the
// verdict printed beside each goal, and the "[folder] [edge]" command line of
// a bench that writes a project into a working folder.
//
// Header-only, for a bench's main thread; nothing here is guarded by a lock.
#pragma once

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace LumivoxBench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time of the calling thread, in microseconds.
inline double ThreadCpuMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) * 1e-3;
}

// Asks a project for every block of `nodes` at once (time point 0) and polls
// until all have arrived; false, with a line on stderr, when some have not
// within `limitSeconds`.
template <typename Project>
bool RequestAndWaitForBlocks(Project& project, std::vector<int> waiting, double limitSeconds = 120)
{
    const Clock::time_point start = Clock::now();
    for (int node : waiting)
        project.GetBlock(0, node, true);
    while (!waiting.empty()) {
        std::vector<int> still;
        for (int node : waiting)
            if (!project.GetBlock(0, node, true).Valid())
                still.push_back(node);
        waiting.swap(still);
        if (!waiting.empty())
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        if (Seconds(start) > limitSeconds) {
            std::fprintf(stderr, "%zu blocks never arrived\n", waiting.size());
            return false;
        }
    }
    return true;
}

// The value below which the fraction p of `values` lies (nearest rank).
inline double Percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[index];
}

// Wall-clock median of `runs` runs of `work`; 0 for no run.
template <typename Work>
double MedianSeconds(int runs, Work work)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const Clock::time_point start = Clock::now();
        work();
        times.push_back(Seconds(start));
    }
    return times.empty() ? 0.0 : Percentile(times, 0.5);
}

// A libcurl write callback that appends the body to the std::string `user`.
inline size_t AppendToString(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

inline const char* Verdict(bool met)
{
    return met ? "met" : "MISSED";
}

// A memory figure of this process from /proc/self/status ("VmRSS:",
// "VmHWM:"), in bytes; 0 when unknown.
inline uint64_t ProcessStatusBytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::char_traits<char>::length(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0)
            return std::strtoull(line.c_str() + length, nullptr, 10) * 1024;
    return 0;
}

// "[folder] [edge]": where the project is written (default: a fresh folder
// named after the bench in the system's temporary directory, removed at the
// end) and the volume's edge in voxels, a power of two >= the block edge.
struct ProjectBenchSetup {
    std::filesystem::path folder;
    bool ownFolder = false;
    int edge = 0;
    int height = 0; // edge == blockEdge << height

    // Creates the folder and, unless the caller chose one, points the
    // application's home at it so that the working database stays out of the
    // user's real one. False, after a message, for an edge that is no power
    // of two >= blockEdge.
    bool Parse(int argc, char** argv, const char* folderPrefix, int defaultEdge, int blockEdge)
    {
        ownFolder = argc < 2;
        folder = ownFolder ? std::filesystem::temp_directory_path() / (folderPrefix + std::to_string(::getpid()))
                           : std::filesystem::path(argv[1]);
        edge = argc >= 3 ? std::atoi(argv[2]) : defaultEdge;
        // The bound keeps the shift inside an int for any edge given.
        height = 0;
        while (height < 24 && (blockEdge << height) < edge)
            ++height;
        if (edge < blockEdge || (blockEdge << height) != edge) {
            std::fprintf(stderr, "edge must be a power of two >= %d\n", blockEdge);
            return false;
        }
        std::filesystem::create_directories(folder);
        if (!std::getenv("LUMIVOX_HOME_ROOT"))
            setenv("LUMIVOX_HOME_ROOT", (folder / "home").c_str(), 1);
        return true;
    }

    void RemoveOwnFolder() const
    {
        if (!ownFolder)
            return;
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
};

} // namespace LumivoxBench
