// The scatter plot's per-frame work: CPU time of MVD::Visualization::Update
// for plots of 1,000 and 20,000 points, with nothing hovered and with one
// point hovered, drawn into a glow renderer that is emptied after every
// frame as the application's is. Labels need the GL label cache and are left
// out (the host makes no textures); the grid, axes, colour bar, spheres and
// the pickable objects' placement are all measured. Goal: under 1 ms per
// frame for 20,000 points. Each figure is the median of the frames of the
// best of three rounds.
//
// Usage: mvd_plot_bench [frames]
#include "BenchSupport.h"

#include "analysis/MVDVisualization.h"
#include "render/GeometryRenderer.h"
#include "foundation/ObjectScene.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kRounds = 3;
constexpr double kGoalMs = 1.0;

class BenchPlotHost : public MVD::IPlotHost {
public:
    GeometryRenderer* GetGeometryRenderer() override { return &m_renderer; }
    ObjectScene* GetObjectScene() override { return &m_scene; }
    std::shared_ptr<SB::Texture> GetLabelTexture(const std::string&, const glm::vec4&, const glm::vec4&, int,
                                                 const glm::ivec2&) override
    {
        return nullptr;
    }
    glm::mat4 GetSharedTransform() const override { return glm::mat4(0.0f); }
    glm::ivec4 GetSharedAxisIndex() const override { return glm::ivec4(0); }
    void SendTransform(const glm::mat4&) override {}
    void SendAxisIndex(const glm::ivec4&) override {}

    GeometryRenderer m_renderer{0};
    ObjectScene m_scene;
};

// Four numeric columns of pseudo-random cells.
MVD::Dataset MakeDataset(int rows)
{
    std::vector<std::shared_ptr<MVD::Column>> columns;
    for (const char* name : {"volume", "intensity", "sphericity", "channel"})
        columns.push_back(std::make_shared<MVD::FloatColumn>(name));
    MVD::Dataset dataset("cells", columns);
    uint32_t seed = 12345;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return std::to_string((seed >> 8) % 100000) + "." + std::to_string(seed % 10);
    };
    for (int r = 0; r < rows; ++r)
        dataset.AddRow(std::to_string(r), {next(), next(), next(), next()});
    return dataset;
}

double MedianFrameMs(int rows, bool hovered, int frames)
{
    double best = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        BenchPlotHost host;
        MVD::Visualization plot(&host, MakeDataset(rows));
        plot.Update(); // the first frame rebuilds
        host.m_renderer.Clear(false);
        if (hovered)
            plot.GetPoints()[static_cast<size_t>(rows / 2)].m_object->SetHovered(true, true);
        std::vector<double> times;
        times.reserve(static_cast<size_t>(frames));
        for (int frame = 0; frame < frames; ++frame) {
            const double start = LumivoxBench::ThreadCpuMicroseconds();
            plot.Update();
            times.push_back((LumivoxBench::ThreadCpuMicroseconds() - start) / 1000.0);
            host.m_renderer.Clear(false);
        }
        best = std::min(best, LumivoxBench::Percentile(times, 0.5));
        plot.RemovePointObjects();
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    std::printf("MVD::Visualization::Update, CPU time per frame (median of %d frames, best of %d rounds)\n", frames,
                kRounds);
    for (int rows : {1000, 20000}) {
        for (bool hovered : {false, true}) {
            const double ms = MedianFrameMs(rows, hovered, frames);
            std::printf("  %6d points, %-13s %8.3f ms  (%.2f x the %.1f ms goal%s)\n", rows,
                        hovered ? "one hovered:" : "none hovered:", ms, ms / kGoalMs, kGoalMs,
                        rows == 20000 ? std::string(", ").append(LumivoxBench::Verdict(ms < kGoalMs)).c_str() : "");
        }
    }
    return 0;
}
