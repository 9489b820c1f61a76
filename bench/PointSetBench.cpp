// The transformation tool's point-set alignment and drawing.
//
// AlignPointPairs (single precision, 4 x 4 Jacobi SVD) on 4, 20 and 99
// noise-free pairs of a proper similarity transform, beside a plain Eigen
// Kabsch in double precision (3 x 3 covariance, SVD, the reflection fix,
// least-squares scale): time per call (p50 of 10^4 calls, each timed in
// batches of 10) and the largest difference between the two results. Goals:
// under 20 us for 99 pairs, at most 5 x the Kabsch time, results equal to
// 1e-4.
//
// TransformationTool::DrawPointSet with 99 complete pairs in the volume mode
// on the off-screen context (llvmpipe): CPU time per frame after the first
// (goal under 1 ms), and whether any label texture is rendered again while
// the set is unchanged; then the same with other label texts requested from
// the factory every frame, as other labels in view would (99 numbers and two
// other texts overflow the factory's 100 entries).
//
//   point_set_bench
#include "BenchSupport.h"
#include "OffscreenBenchSession.h"

#include "render/TextTestSupport.h"
#include "support/RecordingCore.h"

#include "tools/Tool.h"
#include "tools/scenetools/PointSetAlignment.h"
#include "tools/scenetools/TransformationTool.h"

#include "app/core/Core.h"
#include "projects/VoxelProject.h"
#include "render/FrameOps.h"
#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "render/TextEngine.h"
#include "render/UserGeometrySync.h"
#include "volumerender/UserCoordinateFrameTransformation.h"
#include "vr/VRDevice.h"

#include <Eigen/Dense>

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace LumivoxBench;

// With batches of ten, 10000 calls give 1000 samples, each the mean of its batch. The p50 is
// therefore the median of 1000 batch means, and a single slow call is averaged with its nine
// neighbours.
constexpr int kCalls = 10000;
constexpr int kBatch = 10;
constexpr double kAlignGoalUs = 20.0;
constexpr double kKabschRatioGoal = 5.0;
constexpr float kAgreementGoal = 1e-4f;
constexpr double kDrawGoalUs = 1000.0;
constexpr int kDrawFrames = 300;

// The plain method: centroids, the 3 x 3 covariance, its SVD with the
// reflection fix, the least-squares scale.
glm::mat4 Kabsch(const std::vector<PointPair>& pairs)
{
    const Eigen::Index n = static_cast<Eigen::Index>(pairs.size());
    Eigen::Matrix3Xd a(3, n);
    Eigen::Matrix3Xd b(3, n);
    for (Eigen::Index i = 0; i < n; ++i) {
        const PointPair& p = pairs[static_cast<size_t>(i)];
        a.col(i) << p.first.x, p.first.y, p.first.z;
        b.col(i) << p.second.x, p.second.y, p.second.z;
    }
    // Both centroids are kept after the subtraction below because the translation is computed from
    // them. Without centring, the offset between the sets would leak into the covariance and spoil
    // the rotation.
    const Eigen::Vector3d ca = a.rowwise().mean();
    const Eigen::Vector3d cb = b.rowwise().mean();
    a.colwise() -= ca;
    b.colwise() -= cb;
    // The second points stand on the left, so U times V transposed rotates first points onto
    // second ones. With the factors swapped, the result would be the inverse rotation.
    const Eigen::Matrix3d h = b * a.transpose();
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(h, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d d = Eigen::Matrix3d::Identity();
    // A determinant of -1 means the best orthogonal fit is a mirror image. Flipping the last axis
    // turns it back into a rotation at the least cost, since Eigen sorts singular values in
    // decreasing order and the third is the smallest.
    d(2, 2) = (svd.matrixU() * svd.matrixV().transpose()).determinant() < 0.0 ? -1.0 : 1.0;
    const Eigen::Matrix3d r = svd.matrixU() * d * svd.matrixV().transpose();
    // The flip counts in the scale too: with it the trace is s1 + s2 - s3. For exact pairs b = 1.7
    // R a, the singular values add up to 1.7 times the squared norm of a, so the quotient is 1.7.
    // The first points must not all coincide, or the divisor is zero.
    const double scale = (svd.singularValues().asDiagonal() * d).trace() / a.squaredNorm();
    // Chosen so that the centroid of the first points lands exactly on the centroid of the second
    // ones.
    const Eigen::Vector3d t = cb - scale * r * ca;
    glm::mat4 result(1.0f);
    // glm indexes column first and Eigen row first, hence the swapped indices. The values are
    // narrowed to float here and not earlier, so the fit itself stays in double. The bottom row
    // keeps 0, 0, 0, 1 from the identity.
    for (int c = 0; c < 3; ++c) {
        for (int row = 0; row < 3; ++row)
            result[c][row] = static_cast<float>(scale * r(row, c));
        result[3][c] = static_cast<float>(t(c));
    }
    return result;
}

// Compares all 16 entries by absolute difference, so a translation entry weighs as much as a
// rotation-scale entry.
float LargestDifference(const glm::mat4& a, const glm::mat4& b)
{
    float largest = 0.0f;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            largest = std::max(largest, std::fabs(a[c][r] - b[c][r]));
    return largest;
}

// The clock is read once before and once after each batch, so the cost of reading it is spread
// over ten calls instead of being charged to each.
template <typename Work>
double P50Microseconds(Work work)
{
    std::vector<double> times;
    times.reserve(kCalls / kBatch);
    for (int i = 0; i < kCalls / kBatch; ++i) {
        const double start = ThreadCpuMicroseconds();
        for (int k = 0; k < kBatch; ++k)
            work();
        times.push_back((ThreadCpuMicroseconds() - start) / kBatch);
    }
    return Percentile(times, 0.5);
}

bool BenchAlignment()
{
    // The fixed seed repeats the same points from run to run. The generator is not reseeded
    // between counts, so the 20 pairs do not begin with the 4 used before.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-0.5f, 0.5f);
    // Applied to a column vector from right to left: scale by 1.7, then rotate, then translate.
    // The uniform positive scale keeps this a similarity without reflection, which both methods
    // can recover.
    const glm::mat4 truth = glm::translate(glm::mat4(1.0f), glm::vec3(0.3f, -0.2f, 0.5f)) *
                            glm::rotate(glm::mat4(1.0f), 1.1f, glm::normalize(glm::vec3(1.0f, 2.0f, 0.5f))) *
                            glm::scale(glm::mat4(1.0f), glm::vec3(1.7f));
    bool met = true;
    std::printf("AlignPointPairs (float, 4 x 4 Jacobi SVD) beside a double 3 x 3 Kabsch, p50 of %d calls:\n", kCalls);
    for (const size_t count : {size_t(4), size_t(20), size_t(99)}) {
        std::vector<PointPair> pairs;
        for (size_t i = 0; i < count; ++i) {
            const glm::vec3 p(coordinate(random), coordinate(random), coordinate(random));
            pairs.push_back({p, glm::vec3(truth * glm::vec4(p, 1.0f))});
        }
        // Each result feeds a volatile, so the compiler cannot drop the timed calls as unused.
        volatile float sink = 0.0f;
        const double align = P50Microseconds([&] { sink = sink + AlignPointPairs(pairs, false)[3][0]; });
        const double kabsch = P50Microseconds([&] { sink = sink + Kabsch(pairs)[3][0]; });
        const float difference = LargestDifference(AlignPointPairs(pairs, false), Kabsch(pairs));
        const float error = LargestDifference(AlignPointPairs(pairs, false), truth);
        // The time limit applies to 99 pairs and counts as passed for the smaller sets, while the
        // ratio and the agreement must hold for every count. The error from the truth is printed
        // but does not affect the verdict.
        const bool fast = count != 99 || align < kAlignGoalUs;
        const bool ratio = align <= kKabschRatioGoal * kabsch;
        const bool agree = difference <= kAgreementGoal;
        met = met && fast && ratio && agree;
        std::printf("  %2zu pairs: AlignPointPairs %.2f us, Kabsch %.2f us (%.1f x; goal <= %.0f x: %s)%s; largest "
                    "difference %.2g (goal <= %.0e: %s), from the truth %.2g\n",
                    count, align, kabsch, align / kabsch, kKabschRatioGoal, Verdict(ratio),
                    count == 99 ? (fast ? "; under 20 us: met" : "; under 20 us: NOT MET") : "",
                    static_cast<double>(difference), static_cast<double>(kAgreementGoal), Verdict(agree),
                    static_cast<double>(error));
    }
    return met;
}

class BenchProject : public VoxelProject {
public:
    BenchProject(IProjectCore* core, bool attached, const glm::vec3& at) : VoxelProject(core, attached)
    {
        m_transformation = std::make_unique<UserCoordinateFrameTransformation>();
        m_transformation->SetPosition(at);
        m_transformation->SetScale(0.5f);
        SetProjectName(attached ? "attached" : "main");
    }
};

// Each frame as the application runs it: the renderers and the shared
// geometry's text emptied, then the point set drawn; the draw's CPU time per frame, and how many label
// textures changed from one frame to the next.
struct DrawRun {
    double p50 = 0.0;
    double p99 = 0.0;
    // A total over all timed frames and label positions, so the caller divides by the frame count
    // for a per-frame figure.
    size_t labelsChanged = 0;
};

DrawRun RunDraw(Core& core, TransformationTool& logic, BaseProject& main, BaseProject& attached,
                const std::vector<std::string>& otherLabels)
{
    DrawRun run;
    std::vector<double> times;
    std::vector<const SB::Texture*> previous;
    LabelTextureFactory& labels = *core.GetLabelTextureFactory();
    // Frame -1 is drawn but not timed. It absorbs the first-use work and fills the previous list,
    // so frame 0 already has labels to compare with; 301 draws yield 300 samples.
    for (int frame = -1; frame < kDrawFrames; ++frame) {
        core.GetGeometryRenderer()->Clear(false);
        core.GetUserGeometrySync()->ClearGeometryString();
        main.GetGrFront()->Clear(false);
        attached.GetGrFront()->Clear(false);
        // Requested before the clock starts, so rendering these texts is not charged to the draw.
        // What the draw does pay for is rendering again any label of its own that they pushed out
        // of the factory.
        for (const std::string& text : otherLabels)
            labels.GetTexture(text, glm::vec4(255.0f), glm::vec4(0, 0, 0, 1), 0, glm::ivec2(40, 13), false);
        const double start = ThreadCpuMicroseconds();
        logic.DrawPointSet();
        const double time = ThreadCpuMicroseconds() - start;
        std::vector<const SB::Texture*> shown;
        // The fixed order, attached project before main, lets index i stand for the same label in
        // successive frames. Textures are compared by address and never dereferenced.
        for (BaseProject* project : {&attached, &main})
            for (const TexturedPrimitive& billboard : project->GetGrFront()->GetBillboards())
                shown.push_back(billboard.texture.get());
        if (frame >= 0) {
            times.push_back(time);
            for (size_t i = 0; i < shown.size() && i < previous.size(); ++i)
                run.labelsChanged += shown[i] != previous[i] ? 1 : 0;
        }
        previous = shown;
    }
    run.p50 = Percentile(times, 0.5);
    run.p99 = Percentile(times, 0.99);
    return run;
}

bool BenchDraw()
{
    OffscreenBenchSession session;
    if (!session.Ready())
        return false;
    SB::FrameOps::BindSessionVertexArray();
    bool met = true;
    {
        // The inner block destroys the core and the shader program before the session that was
        // created ahead of them, so the graphics objects go while their context still exists.
        LumivoxTest::RecordingCore core;
        core.InitGraphics();
        // The labels' text program, as the application sets it.
        TextEngine& engine = TextEngine::GetInstance();
        // The engine is a process-wide singleton and may already hold this style, so it is added
        // only when the search finds none.
        bool scaleBar = false;
        for (const auto& style : engine.GetStyles())
            scaleBar = scaleBar || style.name == "ScaleBar";
        if (!scaleBar)
            engine.AddStyle("ScaleBar", 10, 0, 0);
        const std::unique_ptr<SB::Shader> program = LumivoxTest::BuildProgram(
            LumivoxTest::ReadResource("shaders/textShader.vs"), LumivoxTest::ReadResource("shaders/textShader.fs"));
        engine.SetShader(program.get());
        core.SetProject(std::make_unique<BenchProject>(&core, false, glm::vec3(0.0f)));
        core.SetAttachedProject(std::make_unique<BenchProject>(&core, true, glm::vec3(2.0f, 0.0f, 0.0f)));
        BaseProject& main = *core.GetProject();
        BaseProject& attached = *core.GetAttachedProject();
        Tool tool(&core, "transformTool");
        auto controller = std::make_shared<VRController>("benchRight", 2);
        controller->SetIsRight(true);
        tool.m_controller = controller;
        tool.m_isRight = true;
        TransformationTool* logic = tool.AddComponent<TransformationTool>();
        logic->SetPointSetMode(TransformationTool::kVolumePointSet);
        // The controller is never rotated here, so placing it at p - tip puts the pointer's tip at
        // p.
        const glm::vec3 tip(0.0f, 0.0f, -TransformationTool::kPointerTipDistance);
        for (int i = 0; i < 99; ++i) {
            // A grid with 0.03 spacing, ten points to a row: i = 57 gives x = 0.21 and y = 0.15.
            // All positions differ, so no point lands on an earlier one.
            const glm::vec3 p(0.03f * static_cast<float>(i % 10), 0.03f * static_cast<float>(i / 10), 0.1f);
            // Each pair takes two calls in turn, the first at the attached project's position,
            // shifted by 2 along x, and the second at the main project's.
            controller->SetPosition(p + glm::vec3(2.0f, 0.0f, 0.0f) - tip);
            logic->AddPoint(controller);
            controller->SetPosition(p - tip);
            logic->AddPoint(controller);
        }
        // The tip away from every point: nothing hovered.
        controller->SetPosition(glm::vec3(0.0f, -5.0f, 0.0f));
        // The set is expected to hold one entry beyond the 99 completed pairs. Stopping here
        // avoids reporting times for a set of another size.
        if (TransformationTool::GetPointPairs().size() != 100) {
            std::fprintf(stderr, "the point set holds %zu entries, not 100\n",
                         TransformationTool::GetPointPairs().size());
            return false;
        }
        std::printf("TransformationTool::DrawPointSet, 99 complete pairs (198 points, labels and spheres), volume "
                    "mode, %d frames, llvmpipe:\n", kDrawFrames);
        // Runs before any other text is requested, so the factory is not yet crowded. The goal is
        // judged on the p99, not on the median.
        const DrawRun quiet = RunDraw(core, *logic, main, attached, {});
        const bool fast = quiet.p99 < kDrawGoalUs;
        met = met && fast && quiet.labelsChanged == 0;
        std::printf("  alone: p50 %.1f us, p99 %.1f us CPU per frame after the first (goal < %.0f us: %s); label "
                    "textures rendered again: %zu (goal 0: %s); %zu texts cached\n",
                    quiet.p50, quiet.p99, kDrawGoalUs, Verdict(fast), quiet.labelsChanged,
                    Verdict(quiet.labelsChanged == 0), core.GetLabelTextureFactory()->GetCachedCount());
        // One extra text makes 99 + 1 = 100 entries, which still fits; two make 101 and five make
        // 104. These runs are printed for information and leave the verdict alone.
        for (const int others : {1, 2, 5}) {
            std::vector<std::string> texts;
            for (int k = 0; k < others; ++k)
                texts.push_back("other label " + std::to_string(k));
            const DrawRun busy = RunDraw(core, *logic, main, attached, texts);
            std::printf("  with %d other label text%s in view: p50 %.1f us, p99 %.1f us; label textures rendered "
                        "again: %.1f per frame\n",
                        others, others == 1 ? "" : "s", busy.p50, busy.p99,
                        static_cast<double>(busy.labelsChanged) / kDrawFrames);
        }
        logic->ResetPointSetMode();
        // The engine outlives this block but the program does not, so its raw pointer is cleared
        // before the program is destroyed.
        engine.SetShader(nullptr);
    }
    return met;
}

} // namespace

int main()
{
    // Both results are stored before reporting, so drawing is measured even if alignment misses
    // its goal. A missed goal shows in the printed line, not in the exit code, which is 0 either
    // way.
    const bool align = BenchAlignment();
    const bool draw = BenchDraw();
    std::printf("Goals: alignment %s, drawing %s\n", align ? "met" : "NOT MET", draw ? "met" : "NOT MET");
    return 0;
}
