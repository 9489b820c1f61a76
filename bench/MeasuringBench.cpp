// The measurements' frame with their label textures, under the software
// renderer of the off-screen tests.
//
// 150 distance and 150 angle measurements, every one with a label text of its
// own: the CPU time of one MeasuringToolManager::Update (median over the
// frames) beside the same with 15 of each in the same run. The label factory
// caches 100 textures, so without the manager's own textures every label
// would be rendered anew every frame. Goal: the time per measurement within
// 1.5 x the small case's.
//
// Usage: measuring_bench [frames]
#include "BenchSupport.h"

#include "render/TextTestSupport.h"

#include "annotations/MeasuringHost.h"
#include "annotations/MeasuringToolManager.h"

#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"
#include "foundation/ObjectScene.h"
#include "projectstore/DBAccessor.h"
#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"

#include <glm/trigonometric.hpp>

#include <cmath>

#include <cstdio>
#include <cstdlib>

namespace {

// No session and no placement: the drawing alone is measured.
class QuietCore : public IMeasuringCore, public IMeasuringProject {
public:
    bool IsActiveState() override { return false; }
    int GetMultiplayerState() override { return 0; }
    int GetNarrationPlayerState() override { return 0; }
    void UpdateAngleMeasurements(const MeasuringToolManager::AngleList&) override {}
    void UpdateLengthMeasurements(const MeasuringToolManager::MeasurementList&) override {}
    bool GetWorldStateHasChanged() override { return false; }
    const StateSync::DynamicState* GetWorldStateBuffer() override { return nullptr; }
    ObjectScene* GetObjectScene() override { return &m_scene; }
    glm::mat4 GetModelMatrix() override { return glm::mat4(0.01f); }
    glm::mat4 GetInverseModelMatrix() override { return glm::mat4(100.0f); }
    std::string GetProjectUnit() override { return "um"; }

private:
    ObjectScene m_scene;
};

// The median CPU time of Update, in microseconds, with `count` measurements
// of each kind whose lengths and angles all differ.
double MedianUpdateMicroseconds(int count, int frames, const std::filesystem::path& folder, LabelTextureFactory& labels)
{
    ProjectIO::DBAccessor db;
    db.SetPath(folder / ("meta" + std::to_string(count)));
    if (!db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate())) {
        std::fprintf(stderr, "cannot create the database in %s\n", folder.string().c_str());
        std::exit(1);
    }
    QuietCore core;
    MeasuringToolManager manager(&core, &core);
    manager.InjectDB(db);
    for (int i = 0; i < count; ++i) {
        const float y = static_cast<float>(i);
        const float length = 1.0f + 0.01f * y;
        manager.AddMeasurement({{0, y, 0}, {length, y, 0}}, {0.0f, length});
        manager.AddLabel({length / 2.0f, y, 0});
        const float degrees = 10.0f + 0.5f * y;
        const glm::vec3 ref2(std::cos(glm::radians(degrees)), std::sin(glm::radians(degrees)), 0.0f);
        manager.AddAngle(glm::vec3(1, 0, 5) + glm::vec3(0, y, 0), glm::vec3(0, y, 5), ref2 + glm::vec3(0, y, 5));
    }
    GeometryRenderer renderer(10);
    std::vector<double> times;
    for (int frame = 0; frame < frames; ++frame) {
        renderer.Clear(false);
        const double start = LumivoxBench::ThreadCpuMicroseconds();
        manager.Update(renderer, &labels);
        times.push_back(LumivoxBench::ThreadCpuMicroseconds() - start);
    }
    db.CloseDB();
    // The first frame renders every label; the median shows the steady state.
    return LumivoxBench::Percentile(times, 0.5);
}

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 60;
    if (frames < 1) {
        std::fprintf(stderr, "usage: measuring_bench [frames]\n");
        return 2;
    }
    LumivoxTest::OffscreenGLContext context;
    if (!context.Valid()) {
        std::fprintf(stderr, "no OpenGL context: %s\n", context.Error().c_str());
        return 1;
    }
    std::printf("%s\n", context.Description().c_str());
    SB::FileSystem::AddResourcesSearchPath(LUMIVOX_DATA_DIR);
    ConfigManager::SetBoolVariable("demoMode", false);
    ConfigManager::SetBoolVariable("scaleBar", true);

    LumivoxTest::RenderResources::Get();
    TextEngine& engine = TextEngine::GetInstance();
    engine.Init({LumivoxTest::DejaVuSans()});
    engine.AddStyle("ScaleBar", 10, 0, 0);
    engine.SetDPI(72, 72);
    auto program = LumivoxTest::BuildProgram(LumivoxTest::ReadResource("shaders/textShader.vs"),
                                             LumivoxTest::ReadResource("shaders/textShader.fs"));
    engine.SetShader(program.get());
    LumivoxTest::ScopedVertexArray vertexArray;
    LabelTextureFactory labels;
    labels.Init();

    std::error_code error;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("lumivox-measuring-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder, error);

    constexpr int kSmall = 15;
    constexpr int kLarge = 150;
    const double small = MedianUpdateMicroseconds(kSmall, frames, folder, labels);
    const double large = MedianUpdateMicroseconds(kLarge, frames, folder, labels);
    const double perSmall = small / (2.0 * kSmall);
    const double perLarge = large / (2.0 * kLarge);
    const double ratio = perLarge / perSmall;
    std::printf("Update, %d + %d measurements: %.1f us per frame (%.2f us per measurement)\n", kSmall, kSmall, small,
                perSmall);
    std::printf("Update, %d + %d measurements: %.1f us per frame (%.2f us per measurement)\n", kLarge, kLarge, large,
                perLarge);
    std::printf("Per-measurement time %.2f x the small case's (goal <= 1.5 x): %s\n", ratio,
                LumivoxBench::Verdict(ratio <= 1.5));

    engine.Free();
    engine.SetShader(nullptr);
    std::filesystem::remove_all(folder, error);
    return 0;
}
