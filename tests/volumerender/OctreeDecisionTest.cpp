// The culling and refinement decisions of the octree driver held against a
// plain evaluation: the frustum's box test against its corner-by-corner form,
// and every frame of a random camera path against a straightforward
// traversal written here from the rules (which nodes are drawn, refined,
// requested, and in which order).
#include "OctreeTestSupport.h"

#include "volumerender/Frustum.h"
#include "volumerender/OctreeDriver.h"
#include "volumerender/UserCoordinateFrameTransformation.h"

#include "support/GLContextFixture.h"

#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace OctreeTest;

namespace {

// The engine's sequence is fixed by its seed, so one toolchain repeats the same frusta, boxes and
// camera paths on each run. Adding or removing a draw shifts everything drawn after it.
glm::vec3 RandomVec(std::mt19937& rng, float lo, float hi)
{
    std::uniform_real_distribution<float> d(lo, hi);
    return glm::vec3(d(rng), d(rng), d(rng));
}

// Two random corners are sorted axis by axis, so min <= max holds on each axis: (1, -2, 0) and
// (-1, 3, 0.5) give min (-1, -2, 0) and max (1, 3, 0.5). A side can be as long as twice `extent`.
Box RandomBox(std::mt19937& rng, float extent)
{
    const glm::vec3 a = RandomVec(rng, -extent, extent), b = RandomVec(rng, -extent, extent);
    return Box{glm::min(a, b), glm::max(a, b)};
}

// ---- The frustum's box test --------------------------------------------------------

TEST(OctreeDecisionFrustum, BoxTestAgreesWithTheCornerByCornerTest)
{
    std::mt19937 rng(20261212);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int culled = 0, kept = 0;
    for (int f = 0; f < 300; ++f) {
        const glm::vec3 eye = RandomVec(rng, -4.0f, 4.0f);
        const glm::vec3 target = RandomVec(rng, -1.0f, 1.0f);
        const glm::mat4 view = glm::lookAt(eye, target, glm::normalize(RandomVec(rng, -1.0f, 1.0f) + glm::vec3(0.0f, 0.0f, 0.1f)));
        // Every third frustum is orthographic, the others perspective. The sides are deliberately
        // uneven, so a test that relied on symmetry about the view axis would show up.
        const glm::mat4 projection =
            f % 3 == 0 ? glm::ortho(-1.0f - unit(rng), 1.0f, -1.0f, 1.0f + unit(rng), 0.1f, 8.0f)
                       : glm::frustum(-0.1f - unit(rng) * 0.1f, 0.1f, -0.12f, 0.09f + unit(rng) * 0.1f, 0.01f,
                                      2.0f + 50.0f * unit(rng));
        // The uneven scale goes into the matrix, so the frustum is taken in the space before
        // `model` and its planes meet at angles that differ from those in view space.
        const glm::mat4 model = glm::scale(glm::mat4(1.0f), glm::vec3(0.5f + unit(rng), 1.0f, 0.5f + unit(rng)));
        const Frustum frustum = Frustum::FromMatrix(projection * view * model);
        for (int b = 0; b < 200; ++b) {
            // Odd boxes reach out to 6 units, well past many of the frusta, and even ones stay
            // within 1.5. The mix is what fills both counters below.
            Box box = RandomBox(rng, b % 2 ? 6.0f : 1.5f);
            if (b % 7 == 0)
                box.max = box.min; // a point
            const bool fast = frustum.IntersectsBox(box);
            ASSERT_EQ(fast, frustum.IntersectsBoxByCorners(box)) << "frustum " << f << " box " << b;
            (fast ? kept : culled) += 1;
        }
    }
    // Both answers were exercised often.
    EXPECT_GT(culled, 5000);
    // 300 frusta by 200 boxes give 60000 comparisons. Without a floor on both counts, a change to
    // the ranges could leave the test comparing nearly one answer only.
    EXPECT_GT(kept, 5000);
}

// Apart from the two explicit checks at the end, only agreement between the two tests is asked
// for. With NaN, infinite or degenerate input no particular answer is expected, just the same one
// from both.
TEST(OctreeDecisionFrustum, BoxesOnThePlanesAndDegenerateFrustaAgree)
{
    // An axis-aligned box frustum [-1, 1]^3: faces touching, grazing and just
    // missing the planes, where rounding decides.
    const Frustum box = Frustum::FromMatrix(glm::mat4(1.0f));
    // The neighbouring floats of 1: 1 + 2^-23 above and 1 - 2^-24 below. A box starting at
    // `nextUp` misses the plane x = 1 by the smallest step a float can express.
    const float nextUp = std::nextafter(1.0f, 2.0f), nextDown = std::nextafter(1.0f, 0.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // In order: touching x = 1, one step beyond it, one step inside it, touching a single corner,
    // a point with a negative zero, NaN in min, NaN in max, infinite on all sides, and infinite
    // but wholly beyond x = -1. The checks after the loop use the first two by index, so keep them
    // in place.
    const Box boxes[] = {
        {glm::vec3(1.0f, -0.5f, -0.5f), glm::vec3(2.0f, 0.5f, 0.5f)},
        {glm::vec3(nextUp, -0.5f, -0.5f), glm::vec3(2.0f, 0.5f, 0.5f)},
        {glm::vec3(nextDown, -0.5f, -0.5f), glm::vec3(2.0f, 0.5f, 0.5f)},
        {glm::vec3(-2.0f, -2.0f, -2.0f), glm::vec3(-1.0f, -1.0f, -1.0f)},
        {glm::vec3(-0.0f), glm::vec3(0.0f)},
        {glm::vec3(nan, 0.0f, 0.0f), glm::vec3(0.5f)},
        {glm::vec3(0.0f), glm::vec3(nan, 0.5f, 0.5f)},
        {glm::vec3(-inf), glm::vec3(inf)},
        {glm::vec3(-inf, 0.0f, 0.0f), glm::vec3(-2.0f, 0.5f, 0.5f)},
    };
    // A matrix of zeros has no inverse, so this frustum encloses no proper volume.
    Frustum zero = Frustum::FromMatrix(glm::mat4(0.0f));
    Frustum withNan = box;
    withNan.planes[2].y = nan;
    Frustum nanCorner = box;
    nanCorner.corners[5] = glm::vec3(nan);
    // The bounds of the corners are stored apart from the corners themselves, so a corner written
    // by hand must be followed by this call, or the bounds would still describe the old corners.
    nanCorner.UpdateCornerBounds();
    const Frustum* frusta[] = {&box, &zero, &withNan, &nanCorner};
    for (size_t f = 0; f < std::size(frusta); ++f) {
        for (size_t b = 0; b < std::size(boxes); ++b)
            EXPECT_EQ(frusta[f]->IntersectsBox(boxes[b]), frusta[f]->IntersectsBoxByCorners(boxes[b]))
                << "frustum " << f << " box " << b;
    }
    // A face on a plane touches the frustum; one just beyond it does not.
    EXPECT_TRUE(box.IntersectsBox(boxes[0]));
    EXPECT_FALSE(box.IntersectsBox(boxes[1]));
}

// Each box classed Inside is split into 512 descendants and 64 random sub-boxes, and all 576 must
// pass both forms of the test. One failure would mean that skipping the test below an Inside box
// can change what is drawn.
TEST(OctreeDecisionFrustum, BoxesWhollyInsidePassEveryBoxWithinThem)
{
    // The traversal skips the test below a box classed Inside: every box
    // within it, down to the finest children and to grazing slivers, must
    // pass IntersectsBox, and the class must agree with IntersectsBox.
    std::mt19937 rng(1212);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int inside = 0, checked = 0;
    for (int f = 0; f < 200; ++f) {
        const glm::vec3 eye = RandomVec(rng, -3.0f, 3.0f);
        const glm::mat4 view = glm::lookAt(eye, RandomVec(rng, -0.5f, 0.5f), glm::vec3(0.0f, 0.0f, 1.0f));
        const glm::mat4 projection =
            f % 4 == 0 ? glm::ortho(-1.0f - unit(rng), 1.0f, -1.0f, 1.0f + unit(rng), 0.1f, 8.0f)
                       : glm::frustum(-0.1f, 0.1f + unit(rng) * 0.1f, -0.12f, 0.09f, 0.05f, 3.0f + 30.0f * unit(rng));
        const Frustum frustum = Frustum::FromMatrix(projection * view);
        for (int b = 0; b < 300; ++b) {
            const Box box = RandomBox(rng, b % 2 ? 3.0f : 0.6f);
            const Frustum::BoxSide side = frustum.ClassifyBox(box);
            // ClassifyBox has three answers and IntersectsBox two: Inside and Intersects must both
            // correspond to true, Outside to false.
            ASSERT_EQ(side != Frustum::BoxSide::Outside, frustum.IntersectsBox(box)) << "frustum " << f << " box " << b;
            if (side != Frustum::BoxSide::Inside)
                continue;
            ++inside;
            ASSERT_TRUE(frustum.IntersectsBoxByCorners(box));
            // Children three levels down, and random boxes within it with
            // faces on its faces.
            std::vector<Box> level{box};
            for (int depth = 0; depth < 3; ++depth) {
                std::vector<Box> next;
                for (const Box& parent : level) {
                    for (int i = 0; i < 8; ++i)
                        next.push_back(OctreeDriver::ChildBox(parent, i, 8));
                }
                // Only the newest generation is kept, so the list grows 1, 8, 64, 512 and ends
                // with the smallest boxes, where rounding in the repeated halving has added up the
                // most.
                level.swap(next);
            }
            for (int r = 0; r < 64; ++r) {
                Box sub = box;
                for (int axis = 0; axis < 3; ++axis) {
                    const float t0 = unit(rng), t1 = unit(rng);
                    // On an axis from 0 to 2 with draws 0.75 and 0.25, lo is 0.5 and hi is 1.5.
                    // The first case below then yields the slab [0, 0.5], the second [1.5, 2], and
                    // for r % 3 == 2 the axis keeps its full length.
                    const float lo = box.min[axis] + (box.max[axis] - box.min[axis]) * std::min(t0, t1);
                    const float hi = box.min[axis] + (box.max[axis] - box.min[axis]) * std::max(t0, t1);
                    // The interpolation can round to just above box.max. Clamping to it keeps the
                    // sub-box within its parent, which is the condition the property is stated
                    // for.
                    if (r % 3 == 0)
                        sub.max[axis] = std::min(lo, box.max[axis]); // a slab on the min face
                    else if (r % 3 == 1)
                        sub.min[axis] = std::min(hi, box.max[axis]); // one on the max face
                }
                level.push_back(sub);
            }
            for (const Box& sub : level) {
                ++checked;
                ASSERT_TRUE(frustum.IntersectsBox(sub)) << "frustum " << f << " box " << b;
                ASSERT_TRUE(frustum.IntersectsBoxByCorners(sub)) << "frustum " << f << " box " << b;
            }
        }
    }
    // Each Inside box adds 576 sub-boxes, so 501 of them already mean 288576 checks. The two
    // floors guard against ranges that rarely produce an Inside box.
    EXPECT_GT(inside, 500);
    EXPECT_GT(checked, 100000);

    // A box touching a plane from inside is Inside; one with a NaN corner of
    // the frustum, or an infinite extent, never is.
    const Frustum unitCube = Frustum::FromMatrix(glm::mat4(1.0f));
    EXPECT_EQ(unitCube.ClassifyBox(Box{glm::vec3(-0.5f), glm::vec3(1.0f)}), Frustum::BoxSide::Inside);
    EXPECT_EQ(unitCube.ClassifyBox(Box{glm::vec3(-0.5f), glm::vec3(1.5f)}), Frustum::BoxSide::Intersects);
    EXPECT_EQ(unitCube.ClassifyBox(Box{glm::vec3(1.5f), glm::vec3(2.0f)}), Frustum::BoxSide::Outside);
    Frustum nanCorner = unitCube;
    // The box tested next would lie well within the plain cube. With a NaN corner the answer must
    // drop to Intersects, so a traversal goes on testing the children instead of skipping them.
    nanCorner.corners[3] = glm::vec3(std::numeric_limits<float>::quiet_NaN());
    nanCorner.UpdateCornerBounds();
    EXPECT_EQ(nanCorner.ClassifyBox(Box{glm::vec3(-0.5f), glm::vec3(0.5f)}), Frustum::BoxSide::Intersects);
    const float inf = std::numeric_limits<float>::infinity();
    Frustum wide = unitCube;
    // The corner bounds are opened to infinity while the planes stay at -1 and 1. The box then
    // fits the bounds even with its infinite x, but it still crosses the plane x = 1.
    wide.cornerMin = glm::vec3(-inf);
    wide.cornerMax = glm::vec3(inf);
    EXPECT_NE(wide.ClassifyBox(Box{glm::vec3(-0.5f), glm::vec3(inf, 0.5f, 0.5f)}), Frustum::BoxSide::Inside);
}

// ---- The driver's decisions along a camera path -------------------------------------

struct Snapshot {
    // All three vectors are indexed by node and filled before the driver's Update, since the
    // update itself uploads blocks and moves stamps. The reference must decide from the state the
    // driver started with.
    std::vector<bool> current; // loaded and of the current frame
    std::vector<bool> absent;
    std::vector<uint64_t> lastUse;
};

// The traversal written out from the rules, one node at a time, with the
// corner-by-corner frustum test and all three arc tangents of the metric.
class ReferenceTraversal {
public:
    // Driver and snapshot are held by reference and must outlive this object. Frustum and viewer
    // position are read from the driver on each call, so construct and use it after the Update
    // whose decisions are being checked.
    ReferenceTraversal(const OctreeDriver& driver, const Snapshot& before, const glm::vec3& renderViewer,
                       const std::vector<glm::vec4>& cutPlanes, bool highQuality, int height)
        : m_driver(driver), m_before(before), m_renderViewer(renderViewer), m_cutPlanes(cutPlanes),
          m_highQuality(highQuality), m_height(height)
    {
    }

    // High quality overrides every other rule, even the frustum. Otherwise a box is refined only
    // if it meets the frustum, its metric is not above the threshold and no cut plane clips it.
    bool ShouldRefine(const Box& box) const
    {
        if (m_highQuality)
            return true;
        if (!m_driver.GetFrustum().IntersectsBoxByCorners(box))
            return false;
        // The comparison is strict, so a metric exactly on the threshold still refines. The 1000
        // is the same factor the tests hand to the driver with SetLodFactor, and the two belong
        // together.
        if (LodMetric(box) > ConfigManager::GetFloatVariable("blockStop") * 1000.0f)
            return false;
        for (const glm::vec4& plane : m_cutPlanes) {
            // A plane of all zeros ends the list: planes after it are ignored, not just the zero
            // one.
            if (plane == glm::vec4(0.0f))
                break;
            if (OctreeDriver::IsBoxClipped(box, plane))
                return false;
        }
        return true;
    }

    // Voxels per radian: the block's 8 voxels on an axis divided by the angle the box's side spans
    // at the viewer's distance. It grows as the box recedes, so large values mean finer blocks
    // would add little. A cube of side 2 seen from 3 units off its face gives 8 / atan(2/3), about
    // 13.6.
    float LodMetric(const Box& box) const
    {
        const glm::vec3 size = box.max - box.min;
        const glm::vec3 centre = (box.min + box.max) * 0.5f;
        const glm::vec3 q = glm::abs(m_driver.GetViewerPositionModel() - centre) - size * 0.5f;
        // Signed distance to the box: outside, the length of the positive parts of q; inside, the
        // negative distance to the nearest face.
        const float dist = glm::length(glm::max(q, glm::vec3(0.0f))) + std::min(std::max(q.x, std::max(q.y, q.z)), 0.0f);
        // A viewer inside the box gets 0, the lowest metric. The comparison is written negated so
        // that a NaN distance takes this exit too.
        if (!(dist >= 0.0f))
            return 0.0f;
        const glm::ivec3 blockSize(8);
        const float x = static_cast<float>(blockSize.x) / std::atan(size.x / dist);
        const float y = static_cast<float>(blockSize.y) / std::atan(size.y / dist);
        const float z = static_cast<float>(blockSize.z) / std::atan(size.z / dist);
        // The median of the three: for 3, 7 and 5 it takes min(5, 7) = 5, then max(5, 3) = 5. One
        // very long or very thin axis therefore does not decide alone.
        return std::max(std::min(z, std::max(x, y)), std::min(x, y));
    }

    // `depthLeft` starts as the maxLevel setting. With 2, the root has 2 and its children 1, where
    // they stop. With 0 it goes negative and never equals 1, so there is no limit.
    void Traverse(int a, const Box& box, int depthLeft)
    {
        const int k = m_driver.GetTreeK(), count = m_driver.GetNodeCount();
        const bool stop = !ShouldRefine(box) || (depthLeft == 1 && !m_highQuality);
        leaf[a] = stop;
        // Nodes are numbered level by level: the children of a are a * k + 1 to a * k + k, so with
        // k = 8 node 1 has children 9 to 16.
        const int first = a * k + 1;
        // Ready means no child still has to be loaded, as an absent one does not hold its siblings
        // back. On the finest level the loop does not run and both flags stay true, so neither
        // branch below is taken.
        bool ready = true, allAbsent = true;
        for (int c = first; c < first + k && c < count; ++c) {
            allAbsent = allAbsent && m_before.absent[c];
            ready = ready && (m_before.absent[c] || m_before.current[c]);
        }
        // In high quality the position in the tree replaces the load state. With k = 8, height 3
        // and 585 nodes the limit is 585 - 512 - 64 = 9: nodes 0 to 8 descend regardless of what
        // is loaded, and nodes 9 to 72 list their finest children as candidates instead of
        // visiting them.
        if (m_highQuality && m_height > 0) {
            int finest = 1, belowFinest = 1;
            for (int i = 0; i < m_height; ++i)
                finest *= k;
            belowFinest = finest / k;
            ready = a < count - finest - belowFinest;
        }
        if (first < count && !stop && ready && !allAbsent) {
            std::vector<std::pair<int, Box>> children;
            for (int i = 0; i < k && first + i < count; ++i)
                children.push_back({first + i, OctreeDriver::ChildBox(box, i, k)});
            if (m_highQuality) {
                // The driver's sort, so that ties fall alike.
                std::sort(children.begin(), children.end(), [&](const auto& x, const auto& y) {
                    return Distance(x.second) < Distance(y.second);
                });
            }
            for (const auto& [child, childBox] : children)
                Traverse(child, childBox, depthLeft - 1);
        } else if (!m_before.absent[a] && !stop && !ready) {
            for (int i = 0; i < k; ++i) {
                const int c = first + i;
                const Box childBox = OctreeDriver::ChildBox(box, i, k);
                // Only `current` is tested here, so an absent child that is not current is listed
                // as well whenever its parent is not ready.
                if (c < count && !m_before.current[c])
                    candidates.push_back({c, Distance(childBox), box, childBox});
            }
        }
        // Recorded after the children, so the order is post-order with the root last. RunPath
        // compares the driver's use stamps against it.
        visits.push_back(a);
    }

    // Measured from the render viewer, whereas LodMetric uses the driver's viewer position.
    // RunPath sets the two slightly apart, so mixing them up changes the distances.
    float Distance(const Box& box) const { return glm::length((box.min + box.max) * 0.5f - m_renderViewer); }

    std::vector<int> visits;
    std::vector<BlockCandidate> candidates;
    // -1 for a node not visited, 0 for one to refine, 1 for one where the traversal stops.
    std::vector<int> leaf = std::vector<int>(100000, -1);

private:
    const OctreeDriver& m_driver;
    const Snapshot& m_before;
    glm::vec3 m_renderViewer;
    std::vector<glm::vec4> m_cutPlanes;
    bool m_highQuality;
    int m_height;
};

class OctreeDecisionTest : public LumivoxTest::GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetFloatVariable("blockStop", 1.0f);
        ConfigManager::SetBoolVariable("showSubBoundBoxs", false);
        m_core.probe.SetInjectedTotalKB(uint64_t(2) << 20);
    }
    void TearDown() override
    {
        // RunPath and the threshold test change these settings, which are reached through static
        // calls and not owned by the fixture, so they are put back for whatever test runs next.
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetFloatVariable("blockStop", 1.0f);
        GLTest::TearDown();
    }

    // Each frame sets random conditions, snapshots the driver, updates it, runs the reference on
    // the snapshot and compares flags, candidates and stamps. Blocks are delivered last, so later
    // frames start from a fuller tree.
    void RunPath(int k, int height, uint32_t seed)
    {
        std::shared_ptr<FakeProject> fake;
        ProjectIO::Project project = MakeFakeProject(fake, k, height, glm::ivec3(8));
        std::mt19937 rng(seed);
        const int nodes = OctreeDriver::NodeCount(k, height);
        // The modulus keeps the result in 1 to nodes - 1, so the root is never made absent. Draws
        // may repeat, so 585 nodes get at most 14 absent ones.
        for (int i = 0; i < nodes / 40; ++i)
            fake->SetAbsent(1 + static_cast<int>(rng() % static_cast<uint32_t>(nodes - 1)));
        OctreeDriver driver;
        driver.Init(project, &m_transformation, nullptr, nullptr, &m_core, false);
        driver.SetUseViewerPosition(true);
        driver.SetLodFactor(1000.0f);

        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        const float stops[] = {0.2f, 0.5f, 1.0f, 2.0f};
        const int maxLevels[] = {0, 0, 0, 2, 3};
        int refinedFrames = 0;
        for (int frame = 0; frame < 60; ++frame) {
            // Frames 14, 29, 44 and 59, by which time earlier deliveries have had a chance to load
            // part of the tree.
            const bool highQuality = frame % 15 == 14;
            ConfigManager::SetFloatVariable("blockStop", stops[rng() % 4]);
            ConfigManager::SetIntVariable("maxLevel", maxLevels[rng() % 5]);
            std::vector<glm::vec4> cutPlanes;
            if (rng() % 4 == 0)
                cutPlanes.push_back(glm::vec4(glm::normalize(RandomVec(rng, -1.0f, 1.0f)), unit(rng) - 0.5f));
            driver.SetCutPlanes(cutPlanes, static_cast<int>(cutPlanes.size()));
            driver.SetHighQualityMode(highQuality);

            const glm::vec3 eye = frame % 5 == 0 ? RandomVec(rng, -0.9f, 0.9f) : RandomVec(rng, -4.0f, 4.0f);
            SB::Camera camera;
            camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
            camera.SetNearFar(0.01f, frame % 7 == 0 ? 2.0f : 100.0f);
            camera.SetPosition(eye);
            camera.LookAt(RandomVec(rng, -1.5f, 1.5f));
            camera.SetLookAtMode(true);
            driver.SetLodCamera(camera);
            driver.SetViewerPosition(eye);
            const glm::vec3 renderViewer = eye + RandomVec(rng, -0.05f, 0.05f);
            driver.SetRenderViewerPositionModel(renderViewer);

            Snapshot before;
            for (int n = 0; n < nodes; ++n) {
                before.current.push_back(driver.GetSlot(n).loaded && driver.GetSlot(n).frame == driver.GetCurrentFrame());
                before.absent.push_back(driver.IsAbsent(n));
                before.lastUse.push_back(driver.GetLastUse(n));
            }
            fake->ClearRequests();
            const int maxLevelSetting = ConfigManager::GetIntVariable("maxLevel");
            driver.Update();
            SCOPED_TRACE(testing::Message() << "k " << k << " frame " << frame);

            // The root was fetched before the traversal: take its state after.
            before.current[0] = driver.GetSlot(0).loaded && driver.GetSlot(0).frame == driver.GetCurrentFrame();
            ReferenceTraversal reference(driver, before, renderViewer, cutPlanes, highQuality, height);
            reference.Traverse(0, m_transformation.GetBox(), maxLevelSetting);
            if (!highQuality) {
                // Normally the requests of the whole tree are ordered nearest first. In high
                // quality they stay in traversal order, which is already sorted among siblings.
                std::sort(reference.candidates.begin(), reference.candidates.end(),
                          [](const BlockCandidate& a, const BlockCandidate& b) { return a.distance < b.distance; });
            }

            // Drawn and refined: the leaf flag of every visited node.
            for (int node : reference.visits)
                ASSERT_EQ(driver.IsLeaf(node), reference.leaf[node] == 1) << "node " << node;
            // Requested: the same candidates in the same order.
            const std::vector<BlockCandidate>& candidates = driver.GetCandidates();
            ASSERT_EQ(candidates.size(), reference.candidates.size());
            for (size_t i = 0; i < candidates.size(); ++i) {
                ASSERT_EQ(candidates[i].node, reference.candidates[i].node) << "candidate " << i;
                // Exact equality on floats: the reference has to compute the distance with the
                // same operations as the driver, and a rearranged formula could fail here by one
                // rounding step.
                ASSERT_EQ(candidates[i].distance, reference.candidates[i].distance) << "candidate " << i;
                ASSERT_EQ(candidates[i].parentBox.min, reference.candidates[i].parentBox.min);
                ASSERT_EQ(candidates[i].parentBox.max, reference.candidates[i].parentBox.max);
                ASSERT_EQ(candidates[i].box.min, reference.candidates[i].box.min);
                ASSERT_EQ(candidates[i].box.max, reference.candidates[i].box.max);
            }
            // Visited in the same order: the stamps of visited nodes that got
            // no upload this frame rise along the reference's order, and
            // nodes not visited keep theirs unless a block arrived for them.
            std::vector<bool> visited(static_cast<size_t>(nodes), false);
            for (int node : reference.visits)
                visited[node] = true;
            std::vector<bool> uploaded(static_cast<size_t>(nodes), false);
            // Loaded now but not current before the update. Such a node's stamp may come from the
            // upload and not from the visit, so both stamp checks leave it out.
            for (int n = 0; n < nodes; ++n)
                uploaded[n] = driver.GetSlot(n).loaded && !before.current[n] && n != 0;
            uint64_t previous = 0;
            for (int node : reference.visits) {
                if (uploaded[node] || node == 0)
                    continue;
                ASSERT_GT(driver.GetLastUse(node), previous) << "node " << node;
                previous = driver.GetLastUse(node);
            }
            for (int n = 1; n < nodes; ++n) {
                if (!visited[n] && !uploaded[n]) {
                    ASSERT_EQ(driver.GetLastUse(n), before.lastUse[n]) << "node " << n;
                }
            }
            refinedFrames += driver.IsLeaf(0) ? 0 : 1;
            fake->Deliver();
        }
        // The path refined the tree in most frames.
        EXPECT_GT(refinedFrames, 20);
    }

    // The driver gets plain pointers to these two members. It is a local of the test body, so it
    // is destroyed before them.
    TestCore m_core;
    UserCoordinateFrameTransformation m_transformation;
};

TEST_F(OctreeDecisionTest, RefinementAtTheThresholdMatchesThePlainMetric)
{
    // Boxes whose metric lies on the threshold, just beside it and far from
    // it, in every direction from the viewer: the refinement test must agree
    // with the metric to the last bit.
    std::shared_ptr<FakeProject> fake;
    ProjectIO::Project project = MakeFakeProject(fake, 8, 2, glm::ivec3(8));
    OctreeDriver driver;
    driver.Init(project, &m_transformation, nullptr, nullptr, &m_core, false);
    driver.SetUseViewerPosition(true);
    driver.SetLodFactor(1000.0f);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Growing a box about its centre brings it nearer and widens its angle, which lowers the
    // metric and favours refining; shrinking does the opposite. In float, 1e-7 moves the scale by
    // only one or two representable steps.
    const float scales[] = {1.0f, 1.0f + 1e-7f, 1.0f - 1e-7f, 1.0f + 1e-5f, 1.0f - 1e-5f, 1.0f + 1e-3f,
                            1.0f - 1e-3f, 1.1f, 0.9f, 3.0f, 0.3f};
    // Left empty, because ShouldRefine and LodMetric do not read the snapshot. Calling Traverse
    // with it would index past the end.
    Snapshot none;
    int refined = 0, notRefined = 0;
    for (int i = 0; i < 200; ++i) {
        const glm::vec3 eye = RandomVec(rng, -0.5f, 0.5f);
        // A wide camera: every box in front of it is inside the frustum.
        SB::Camera camera;
        camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
        camera.SetNearFar(0.001f, 1000.0f);
        camera.SetPosition(eye);
        camera.LookAt(eye + glm::vec3(0.0f, 1.0f, 0.0f));
        camera.SetLookAtMode(true);
        driver.SetLodCamera(camera);
        driver.SetViewerPosition(eye);
        const glm::vec3 centre = eye + glm::vec3(unit(rng) - 0.5f, 0.5f + 20.0f * unit(rng), unit(rng) - 0.5f);
        // For even i the random part is multiplied by 0, leaving a cube with half sides of about
        // 0.011 to 0.211. Odd i give boxes with unequal sides, where the choice of the median
        // matters.
        const glm::vec3 half = glm::vec3(0.001f) + RandomVec(rng, 0.0f, 0.3f) * (i % 2 ? 1.0f : 0.0f) +
                               glm::vec3(0.01f + 0.2f * unit(rng));
        const Box box{centre - half, centre + half};
        // Take the threshold from the box's own metric.
        driver.Update();
        ReferenceTraversal probe(driver, none, eye, {}, false, 2);
        // Dividing by 1000 here and multiplying again in the comparison can land a rounding step
        // away from the metric. The expected answer is therefore taken from the reference, even at
        // scale 1.
        ConfigManager::SetFloatVariable("blockStop", probe.LodMetric(box) / 1000.0f);
        driver.Update();
        ReferenceTraversal reference(driver, none, eye, {}, false, 2);
        for (float scale : scales) {
            const Box scaled{centre - half * scale, centre + half * scale};
            const bool expected = reference.ShouldRefine(scaled);
            ASSERT_EQ(driver.ShouldRefine(scaled), expected) << "box " << i << " scale " << scale;
            (expected ? refined : notRefined) += 1;
        }
    }
    // Of the 200 * 11 = 2200 comparisons, each answer must come up more than 400 times.
    EXPECT_GT(refined, 400);
    EXPECT_GT(notRefined, 400);
}

TEST_F(OctreeDecisionTest, OctreeDecisionsMatchAPlainTraversalAlongARandomPath)
{
    // An octree of 1 + 8 + 64 + 512 = 585 nodes.
    RunPath(8, 3, 7);
}

TEST_F(OctreeDecisionTest, QuadtreeDecisionsMatchAPlainTraversalAlongARandomPath)
{
    // A quadtree of 1 + 4 + 16 + 64 + 256 = 341 nodes, which checks that child numbering and the
    // high quality limit (341 - 256 - 64 = 21) hold for another k.
    RunPath(4, 4, 11);
}

} // namespace
