// The world-state track's per-frame work while a sequence plays or a video
// is captured: a track of 20 key frames (0.5 s holds, 1 s transitions)
// whose states carry 255-entry transfer-function lists, a render-settings
// document of 30 members and ten cut planes. Measured per call over a sweep
// of times through the track: Evaluate and Apply (mean and p99), and in the
// same run one CloneGlobalState of such a state, the copy Apply rides on:
// into a new state (as a key frame is taken: the target's blocks are made)
// and into a state that already has its own (as the session's state is
// rewritten every frame). Goals: Apply under 100 us, and within 4 x the
// clone into a new state.
//
// Usage: keyframe_bench [sweeps]
#include "BenchSupport.h"

#include "narration/KeyFrameManager.h"
#include "narration/WorldStateTrack.h"

#include "support/WorldOnlyTrackHost.h"

#include <glm/gtc/matrix_transform.hpp>

#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

namespace {

namespace G = StateSync::GlobalBlock;
using StateSync::DynamicState;

using BenchHost = LumivoxTest::WorldOnlyTrackHost;

// The session's state as the k-th key frame takes it.
void Pose(StateSync::WorldState& world, int k)
{
    const float f = static_cast<float>(k);
    world.Set(G::HeadTransform, glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(f, 1, 2)), 0.1f * f,
                                            glm::vec3(0, 0, 1)), 0);
    world.Set(G::ProjectTransformation, glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(0, f, 0)),
                                                   glm::vec3(1.0f + 0.01f * f)));
    world.Set(G::RotationCount, int32_t(k % 3 == 0 ? 1 : 0));
    world.Set(G::RotationDirection, glm::vec3(0, 0, 1));
    for (uint32_t p = 0; p < 10; ++p)
        world.Set(G::Cutplanes, glm::vec4(glm::normalize(glm::vec3(0.1f * f, 1.0f, 0.2f * p)), 0.05f * f), p);
    world.Set(G::ROI, std::array<float, 6>{0, 0, 0, 1 + f, 1 + f, 1 + f});
    std::vector<glm::vec4> colours(255);
    std::vector<std::pair<float, float>> opacity(255);
    for (size_t i = 0; i < colours.size(); ++i) {
        colours[i] = glm::vec4(i / 255.0f, f * 0.01f, 0.5f, 1.0f);
        opacity[i] = {i / 255.0f, 0.1f * f};
    }
    world.Dynamic().SetSlot(DynamicState::TransferFunctionColors, colours);
    world.Dynamic().SetSlot(DynamicState::TransferFunctionOpacity, opacity);
    std::string uniforms = "{";
    for (int m = 0; m < 30; ++m) {
        uniforms += (m ? ", \"" : "\"") + std::string("Uniform") + std::to_string(m) + "\": \"";
        uniforms += m % 3 == 0 ? std::to_string(f + m) : m % 3 == 1 ? "0.5 1.5" : "0.25 0.5 0.75 1";
        uniforms += "\"";
    }
    uniforms += "}";
    world.Dynamic().SetSlot(DynamicState::ShaderUniforms, uniforms);
}

struct Figures {
    double mean = 0.0;
    double p99 = 0.0;
};

template <typename Work>
Figures Measure(const std::vector<int>& times, int sweeps, Work&& work)
{
    for (int time : times) // warm-up
        work(time);
    std::vector<double> micros;
    micros.reserve(times.size() * static_cast<size_t>(sweeps));
    for (int sweep = 0; sweep < sweeps; ++sweep) {
        for (int time : times) {
            const LumivoxBench::Clock::time_point start = LumivoxBench::Clock::now();
            work(time);
            micros.push_back(LumivoxBench::Seconds(start) * 1e6);
        }
    }
    Figures figures;
    figures.mean = std::accumulate(micros.begin(), micros.end(), 0.0) / static_cast<double>(micros.size());
    figures.p99 = LumivoxBench::Percentile(micros, 0.99);
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    const int sweeps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    BenchHost host;
    KeyFrameManager manager(&host);
    WorldStateTrack& track = *manager.GetWorldStateTrack();
    constexpr int kKeyFrames = 20;
    constexpr int kStep = 1500; // 500 ms hold, 1 s transition
    for (int k = 0; k < kKeyFrames; ++k) {
        Pose(host.m_world, k);
        track.AddKeyFrame(k * kStep, 500, true);
    }
    // Every 16.7 ms through the track, as the frames of a sequence fall.
    std::vector<int> times;
    for (int t = 0; t < track.GetEndTime(); t += 17)
        times.push_back(t);

    const Figures evaluate = Measure(times, sweeps, [&](int time) {
        const StateSync::WorldState state = track.Evaluate(time);
        asm volatile("" : : "r"(state.GlobalBlock()) : "memory");
    });
    const Figures apply = Measure(times, sweeps, [&](int time) { track.Apply(time); });
    const StateSync::WorldState& source = track.GetKeyFrames().begin()->second.state;
    const Figures clone = Measure(std::vector<int>(200, 0), sweeps, [&](int) {
        StateSync::WorldState fresh;
        source.CloneGlobalState(fresh);
        asm volatile("" : : "r"(fresh.GlobalBlock()) : "memory");
    });
    StateSync::WorldState target;
    const Figures inPlace = Measure(std::vector<int>(200, 0), sweeps, [&](int) { source.CloneGlobalState(target); });

    std::printf("world-state track of %d key frames, %zu times x %d sweeps\n", kKeyFrames, times.size(), sweeps);
    std::printf("  Evaluate          mean %8.1f us   p99 %8.1f us\n", evaluate.mean, evaluate.p99);
    std::printf("  Apply             mean %8.1f us   p99 %8.1f us\n", apply.mean, apply.p99);
    std::printf("  CloneGlobalState  mean %8.1f us   p99 %8.1f us   (into a new state)\n", clone.mean, clone.p99);
    std::printf("  CloneGlobalState  mean %8.1f us   p99 %8.1f us   (into a state with its own blocks)\n",
                inPlace.mean, inPlace.p99);
    const bool fast = apply.mean < 100.0;
    const double ratio = apply.mean / clone.mean;
    std::printf("goal: Apply under 100 us: %.1f us, %s\n", apply.mean, LumivoxBench::Verdict(fast));
    std::printf("goal: Apply within 4 x the clone: %.2f x, %s\n", ratio, LumivoxBench::Verdict(ratio <= 4.0));
    return fast && ratio <= 4.0 ? 0 : 1;
}
