// Assisted tracing's per-frame cost. The analysis (centroid, rings, radial
// profile) of three prepared 512 x 512 byte patches, a dark one, a single
// bright pixel and a bright tube, beside one pass summing the same 262,144
// bytes, with the heap allocations of the frames after the first; then the
// GL half under the software renderer: the volume render for an explicit
// camera, the blit into the patch buffer and the one-component read-back.
//
// Goals: the analysis under 1 ms and within 4x of the summing pass; no heap
// allocation per frame after the first.
//
// Usage: assisted_tracing_bench [repetitions]
#include "app/MenuProjectSupport.h"

#include "AllocationCounter.h"
#include "BenchSupport.h"
#include "OffscreenBenchSession.h"

#include "support/RecordingCore.h"

#include "tools/skeletontools/TracePatchAnalysis.h"

#include "render/FBO.h"
#include "render/FrameOps.h"
#include "volumerender/OctreeDriver.h"
#include "volumerender/RenderSchemes.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// Times the patch analysis on the CPU, then the GL steps that produce and fetch such a patch. main
// runs AnalysisFigures first, which needs no GL, so its results are printed even where GLFigures
// finds no session and returns early. Both pass each step as a callable to Times and report the
// Median. The verdicts are only printed; the exit status is 0 whether or not the goals are met.
constexpr int kSize = TracePatchAnalysis::kSize;

struct PreparedPatch {
    const char* name;
    std::vector<uint8_t> bytes;
};

std::vector<PreparedPatch> PreparePatches()
{
    std::vector<PreparedPatch> patches;
    patches.push_back({"dark", std::vector<uint8_t>(kSize * kSize, 0)});
    patches.push_back({"single pixel", std::vector<uint8_t>(kSize * kSize, 0)});
    // Rows are stored one after another, so the index is y * kSize + x and the lit pixel is x 200,
    // y 300.
    patches.back().bytes[300 * kSize + 200] = 255;
    patches.push_back({"bright tube", std::vector<uint8_t>(kSize * kSize, 3)});
    // Draws a band 25 pixels wide that leans one column every four rows. At y = 0 its middle is x
    // = 250 - 64 = 186 and at y = 511 it is 313, so it crosses the whole patch without touching
    // the left or right side.
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            if (std::abs(x - 250 - (y - 256) / 4) <= 12)
                patches.back().bytes[static_cast<size_t>(y) * kSize + x] = 220;
    return patches;
}

// Wall-clock seconds of each of `repetitions` calls.
std::vector<double> Times(int repetitions, const std::function<void()>& step)
{
    std::vector<double> times;
    times.reserve(static_cast<size_t>(repetitions));
    for (int i = 0; i < repetitions; ++i) {
        const auto start = LumivoxBench::Clock::now();
        step();
        times.push_back(LumivoxBench::Seconds(start));
    }
    return times;
}

// The median keeps a few interrupted repetitions from shifting the figure, as they would a mean.
double Median(const std::vector<double>& times)
{
    return LumivoxBench::Percentile(times, 0.5);
}

// The baseline for the ratio: it reads each byte once, so it shows what merely touching the patch
// costs.
uint64_t SumBytes(const std::vector<uint8_t>& bytes)
{
    uint64_t sum = 0;
    for (const uint8_t b : bytes)
        sum += b;
    return sum;
}

void AnalysisFigures(int repetitions)
{
    std::printf("analysis of one 512 x 512 patch (median of %d)\n", repetitions);
    for (const PreparedPatch& patch : PreparePatches()) {
        TracePatchEstimate estimate = TracePatchAnalysis::Analyse(patch.bytes.data(), kSize); // the first frame
        // The counter covers the whole program, so nothing but Analyse may run between the two
        // readings.
        const long allocationsBefore = LumivoxBench::g_allocations.load();
        for (int i = 0; i < 10; ++i)
            estimate = TracePatchAnalysis::Analyse(patch.bytes.data(), kSize);
        // Read before Times is called, because its vector of results allocates and would be
        // counted too.
        const long allocations = LumivoxBench::g_allocations.load() - allocationsBefore;
        const double analysis = Median(Times(repetitions, [&] {
            estimate = TracePatchAnalysis::Analyse(patch.bytes.data(), kSize);
        }));
        // Writing to a volatile keeps the compiler from dropping the sum, whose result is
        // otherwise unused.
        volatile uint64_t sink = 0;
        const double sum = Median(Times(repetitions, [&] { sink = sink + SumBytes(patch.bytes); }));
        std::printf("  %-13s centre (%3d, %3d) spread %7.2f  analysis %7.3f ms  sum %7.3f ms  ratio %5.2f"
                    "  (goals < 1 ms: %s, <= 4x: %s)  allocations in 10 later frames: %ld (%s)\n",
                    patch.name, estimate.centreX, estimate.centreY, estimate.spread, analysis * 1e3, sum * 1e3,
                    analysis / sum, LumivoxBench::Verdict(analysis < 1e-3), LumivoxBench::Verdict(analysis <= 4.0 * sum),
                    allocations, LumivoxBench::Verdict(allocations == 0));
    }
}

void GLFigures(int repetitions)
{
    // Declared first and so destroyed last: core and patch are gone before the session ends.
    LumivoxBench::OffscreenBenchSession session;
    if (!session.Ready())
        return;
    SB::FrameOps::BindSessionVertexArray();
    RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
    LumivoxTest::RecordingCore core;
    core.InitGraphics();
    auto owned = std::make_unique<LumivoxTest::ChannelsProject>(&core, 1);
    owned->Init();
    // Taken before owned is moved from, since owned must not be used afterwards. The reference is
    // good only while the project stays alive behind core.
    LumivoxTest::ChannelsProject& project = *owned;
    core.SetProject(std::move(owned));
    const uint64_t blocks = project.LoadBlocks();
    OctreeDriver& octree = *project.GetOctreeDriver();

    SB::FBO patch;
    patch.Init(kSize, kSize, false, true, true, false);
    std::vector<uint8_t> readBack;
    // A patch square through the volume's middle, seen along +y.
    const glm::mat4 view = glm::inverse(glm::mat4(glm::vec4(0.5f, 0, 0, 0), glm::vec4(0, 0.5f, 0, 0),
                                                  glm::vec4(0, 0, 0.01f, 0), glm::vec4(0, 0, 0, 1)));
    // This untimed render keeps first-use costs out of the figures and yields the framebuffer that
    // the blit reads. The pointer is kept across the repeated renders below, so it must stay valid
    // through them.
    SB::FBO* rendered = octree.RenderWithCamera(view, glm::mat4(1.0f), true);
    if (!rendered) {
        std::printf("GL part: the octree has no renderer (%llu blocks)\n", static_cast<unsigned long long>(blocks));
        return;
    }
    // GL calls may return before the drawing is done. Reading a pixel back makes the timed step
    // wait for it, so the render and blit figures include this small read.
    const auto finish = [] { (void)SB::FrameOps::ReadPixelRGB(0, 0); };
    const double render = Median(Times(repetitions, [&] {
        octree.RenderWithCamera(view, glm::mat4(1.0f), true);
        finish();
    }));
    // Saving and restoring the bindings is part of the measured time.
    const double blit = Median(Times(repetitions, [&] {
        const SB::FrameOps::SavedBindings saved = SB::FrameOps::SaveBindings();
        rendered->BindForReading();
        patch.BindForDrawing();
        SB::FrameOps::CopyColour(patch.GetName(), glm::ivec2(kSize));
        finish();
        SB::FrameOps::RestoreBindings(saved);
    }));
    // Reads the image that the last blit left in patch. The step itself fetches the bytes, so it
    // has no finish(), and readBack is reused by all repetitions.
    const double read = Median(Times(repetitions, [&] {
        patch.BindColorTexture(0);
        SB::FrameOps::ReadBoundTextureComponent(0, readBack);
    }));
    std::printf("GL part under the software renderer (median of %d, %llu blocks loaded)\n", repetitions,
                static_cast<unsigned long long>(blocks));
    std::printf("  render 512 x 512   %8.3f ms\n", render * 1e3);
    std::printf("  blit               %8.3f ms\n", blit * 1e3);
    std::printf("  read-back (red)    %8.3f ms\n", read * 1e3);
}

} // namespace

int main(int argc, char** argv)
{
    // Text that is no number becomes 0 and is raised to 5, so a median always has at least five
    // samples.
    const int repetitions = argc >= 2 ? std::max(5, std::atoi(argv[1])) : 200;
    AnalysisFigures(repetitions);
    // The GL steps get a tenth of the repetitions: the default 200 gives 20, while 30 gives 3 and
    // is raised to 5.
    GLFigures(std::max(5, repetitions / 10));
    return 0;
}
