// The renderer's mask pipeline under the software renderer: brush, clear,
// probe and pair edits of the current mask, the queued edits of other
// users, the dilation cycle, the voxel count, and the edit of one octree
// mask block, each compared with the same edit made on the CPU.
#include "MaskTestSupport.h"

#include "support/GLContextFixture.h"
#include "render/RenderTestSupport.h"

#include "volumerender/detail/ComputeSupport.h"
#include "volumerender/DenseVoxelRenderer.h"

#include "render/GL.h"
#include "render/Shader.h"

#include "foundation/ConfigManager.h"

#include <glm/gtc/matrix_transform.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace LumivoxTest;
using MaskTest::Brush;
using MaskTest::Edit;
using MaskTest::MaskVolume;

namespace {

// The size test below expects 10 and 11 to be rounded up to 12, so an edge here has to be a
// multiple of four for CPU and renderer masks to agree in size.
constexpr int kMaskEdge = 16;

// (paired id, probed id) as GetIDPair gives them.
std::pair<uint16_t, uint16_t> IdPair(uint16_t paired, uint16_t probed)
{
    // The pairing test expects (9, 3) after 3 was identified and 9 lay under the second probe, and
    // voxels of 9 then become 3. SetIDPair takes the surviving id first instead.
    return {paired, probed};
}

// The mask the tests start from: ids 1 to 9 in slabs along x, a cube of id 5
// and, in overlap mode, bit sets.
MaskVolume StartMask(bool overlap)
{
    MaskVolume mask{glm::ivec3(kMaskEdge)};
    mask.Fill([&](const glm::ivec3& v) -> int {
        // Bit n - 1 stands for id n, so 0b101 is ids 1 and 3 and 0b10000 is id 5. A voxel at x =
        // 5, y = 9 holds all three, 0b10101, which lets the erase and clear cases check that
        // neighbouring bits survive.
        if (overlap)
            return (v.x / 4 == 1 ? 0b101 : 0) | (v.y >= 8 ? 0b10000 : 0);
        // Tested before the z < 4 rule, so this column of id 5 runs through the full depth,
        // including slices that are otherwise unmasked.
        if (v.x >= 4 && v.x < 8 && v.y >= 4 && v.y < 8)
            return 5;
        // With x up to 15, x / 2 gives 0 to 7: slabs two voxels thick, the first of them unmasked.
        // Id 5 thus turns up a second time at x = 10 and 11, away from the column, which a clear
        // must reach and a local erase may miss.
        return v.z < 4 ? 0 : (v.x / 2) % 10;
    });
    return mask;
}

// Gives every test a fresh renderer, so pending passes, probe results and dilation state do not
// carry over. The helpers pair up: SetMask puts a CPU mask into the renderer, Expected edits the
// same mask on the CPU, and Mask reads the renderer's result back for comparison.
class MaskPipelineTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        RenderResources::Get();
        SB::SetCurrentProgram(-1);
        // ConfigManager's variables are static and outlive a test, so the ones that tests here
        // change are put back to known values before the renderer is made. interpolateVoxels is
        // not among them; the dilation test restores it itself.
        ConfigManager::SetFloatVariable("voxelDistortionCoeff", 1.0f);
        ConfigManager::SetBoolVariable("eraseCurrentMask", false);
        ConfigManager::SetBoolVariable("dilateCurrentMask", false);
        ConfigManager::SetIntVariable("dilateDirLock", 0);
        m_renderer = std::make_unique<DenseVoxelRenderer>();
        m_renderer->Init(16, 16);
        m_renderer->SetMaskSize(glm::ivec3(kMaskEdge));
        m_renderer->SetDataExtent(glm::vec3(2.0f));
    }

    void TearDown() override
    {
        // The renderer goes before the base fixture is torn down, the reverse of SetUp, so that
        // its GL objects are released first.
        m_renderer.reset();
        GLTest::TearDown();
    }

    // Gives the renderer `mask` as its current mask.
    void SetMask(const MaskVolume& mask)
    {
        // The first reset leaves a raster of the current mask size to overwrite. The second must
        // come after the assignment: it is the step the tests rely on to bring the new raster into
        // the texture that Mask() reads.
        m_renderer->ResetMask(false);
        *m_renderer->GetMaskRaster() = MaskTest::ToRaster(mask);
        m_renderer->ResetMask(true);
        // A pass without this flag edits nothing and leaves its edits pending, as two tests below
        // check.
        m_renderer->SetHasRoiMask(true);
    }

    // Reads the texture and not the raster, because the edits under test are made on the GPU.
    MaskVolume Mask() const { return MaskTest::ReadMask(m_renderer->GetMaskTexture()); }

    // The CPU edit of every voxel of the current mask inside `brush`
    // (everywhere for a clear), through the renderer's ROI transform.
    MaskVolume Expected(MaskVolume mask, const Brush& brush, Edit edit, uint16_t value, bool overlap) const
    {
        // The transform is read at the time of the call, so a test must set its ROI box before
        // asking for the expected mask. The mask comes in by value, which leaves the caller's
        // start intact and lets results be chained.
        const glm::mat4 roi = m_renderer->GetRoiTransform();
        mask.ForEach([&](const glm::ivec3& v) {
            // Voxels are judged by their centres: index 0 lies at 0.5 / 16 = 0.03125 and index 15
            // at 0.96875 of the mask's extent. Without the half voxel, the brush edge would be
            // compared at shifted positions.
            const glm::vec3 unit = (glm::vec3(v) + 0.5f) / static_cast<float>(kMaskEdge);
            const glm::vec3 data(roi * glm::vec4(unit, 1.0f));
            // A clear ignores the brush, so callers can pass a default one.
            if (edit == Edit::Clear || brush.Contains(data))
                mask.At(v) = MaskTest::Apply(mask.At(v), edit, value, overlap);
        });
        return mask;
    }

    std::vector<uint32_t> ExpectedProbeCounts(const MaskVolume& mask, const Brush& brush, bool overlap) const
    {
        // One counter for each 16-bit mask value, so a value can index the table directly and its
        // size can be handed to MostFrequentMaskID.
        std::vector<uint32_t> counts(65536, 0);
        const glm::mat4 roi = m_renderer->GetRoiTransform();
        // The cast is there to call ForEach on a const mask; the lambda reads voxels and writes to
        // counts alone.
        const_cast<MaskVolume&>(mask).ForEach([&](const glm::ivec3& v) {
            const glm::vec3 unit = (glm::vec3(v) + 0.5f) / static_cast<float>(kMaskEdge);
            if (brush.Contains(glm::vec3(roi * glm::vec4(unit, 1.0f))))
                MaskTest::CountIds(counts, mask.At(v), overlap);
        });
        return counts;
    }

    std::unique_ptr<DenseVoxelRenderer> m_renderer;
};

} // namespace

TEST(MaskValues, IdsSizesAndProbeCounts)
{
    struct ValueCase {
        uint32_t id;
        bool overlap;
        uint16_t value;
    };
    // In overlap mode id n becomes 1 << (n - 1): 3 gives 4 and 16 gives 0x8000, the top bit. Id 17
    // has no bit left in 16 and id 0 names nothing, so both give 0. Without overlap the id is the
    // value.
    const ValueCase values[] = {{3, true, 4}, {17, true, 0}, {0, true, 0}, {1, true, 1},
                                {16, true, 0x8000}, {3, false, 3}, {300, false, 300}};
    for (const ValueCase& c : values)
        EXPECT_EQ(DenseVoxelRenderer::MaskValueOf(c.id, c.overlap), c.value) << c.id << (c.overlap ? " overlap" : "");

    struct ProbeCase {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> counts; // value, count
        uint16_t expected;
    };
    // The last case also needs the scan to reach the final slot of the table, index 65535.
    const ProbeCase probes[] = {
        {"a tie goes to the lower id", {{2, 5}, {7, 5}}, 2},
        {"unmasked voxels only", {{0, 40}}, 0},
        {"value 0 never wins", {{0, 100}, {9, 1}}, 9},
        {"the largest count wins", {{3, 2}, {65535, 3}}, 65535},
    };
    for (const ProbeCase& c : probes) {
        std::vector<uint32_t> counts(65536, 0);
        for (const auto& [value, count] : c.counts)
            counts[value] = count;
        EXPECT_EQ(DenseVoxelRenderer::MostFrequentMaskID(counts.data(), counts.size()), c.expected) << c.name;
    }
}

TEST_F(MaskPipelineTest, SetUpRoundsTheSizeAndStartsWithoutALimit)
{
    m_renderer->SetMaskSize(glm::ivec3(10, 11, 12));
    // The three axes cover two short of a multiple of four, one short, and an exact one: 10 and 11
    // go up to 12, and 12 stays.
    EXPECT_EQ(m_renderer->GetMaskSize(), glm::ivec3(12, 12, 12));
    m_renderer->ResetMask(false);
    EXPECT_EQ(m_renderer->GetMaskTexture().GetSize(), glm::ivec3(12));
    EXPECT_EQ(m_renderer->GetMaskRaster()->GetSize(), glm::ivec3(12));

    // Before any count pass there is no count to limit the growth to.
    m_renderer->SetDilateCountLimit(5);
    // The request is dropped, not stored for later. The dilation test gets its limit because it
    // calls CountMaskVoxels first.
    EXPECT_FALSE(m_renderer->GetHasDilateCountLimit());
}

// The id is what a user would pick; MaskValueOf turns it into the stored value for the CPU edit.
// For a clear the brush stays empty, since it is not used.
struct BrushCase {
    const char* name;
    bool overlap;
    Edit edit;
    uint32_t id;
    Brush brush;
    bool roiBox; // the mask spans half the data box
};

TEST_F(MaskPipelineTest, BrushAndClearEditAsTheCpuDoes)
{
    const glm::mat4 turned = glm::rotate(glm::mat4(1.0f), 0.6f, glm::normalize(glm::vec3(1.0f, 2.0f, 0.5f)));
    const BrushCase cases[] = {
        {"a sphere paints id 7", false, Edit::Paint, 7, {{0.13f, -0.21f, 0.07f}, 0.61f}, false},
        {"a turned cube paints id 3", false, Edit::Paint, 3, {{-0.3f, 0.2f, 0.1f}, 0.37f, true, turned}, false},
        {"a sphere in the ROI box paints id 9", false, Edit::Paint, 9, {{0.3f, 0.1f, -0.2f}, 0.33f}, true},
        {"erasing removes every id", false, Edit::Erase, 5, {{-0.45f, -0.52f, 0.3f}, 0.71f}, false},
        {"erasing the current id keeps the others", false, Edit::EraseCurrent, 5, {{-0.45f, -0.52f, 0.3f}, 0.71f},
         false},
        {"clearing takes id 5 out everywhere", false, Edit::Clear, 5, {}, false},
        {"overlap: painting adds the bit", true, Edit::Paint, 2, {{0.1f, 0.05f, -0.1f}, 0.77f}, false},
        {"overlap: erasing the current id keeps other bits", true, Edit::EraseCurrent, 3,
         {{-0.6f, 0.02f, 0.0f}, 0.83f}, false},
        {"overlap: clearing takes one bit out", true, Edit::Clear, 5, {}, false},
    };
    for (const BrushCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_renderer->SetOverlapMode(c.overlap);
        // The box is 0.5 long on each axis (0.75 - 0.25, 0.6 - 0.1, 0.8 - 0.3). The flag is the
        // negation of roiBox, and the call comes before Expected, which reads the resulting
        // transform.
        m_renderer->SetRoiBox(glm::vec3(0.25f, 0.1f, 0.3f), glm::vec3(0.75f, 0.6f, 0.8f), !c.roiBox);
        const MaskVolume start = StartMask(c.overlap);
        SetMask(start);
        // Paint takes just an erase flag; this variable decides whether erasing removes every id
        // or the current one. It is written for every case so that a true value does not leak into
        // the next.
        ConfigManager::SetBoolVariable("eraseCurrentMask", c.edit == Edit::EraseCurrent);
        // The renderer is given the id and the CPU edit the value. In overlap mode these differ:
        // id 3 is value 4 and id 5 is value 16.
        const uint16_t value = DenseVoxelRenderer::MaskValueOf(c.id, c.overlap);
        if (c.edit == Edit::Clear) {
            m_renderer->ClearMaskID(static_cast<uint16_t>(c.id));
        } else {
            m_renderer->SetMaskID(static_cast<uint16_t>(c.id));
            // Set for spheres too, so the turned cube's rotation does not stay behind for later
            // cases.
            m_renderer->SetCubeRotation(c.brush.rotation);
            m_renderer->Paint(c.brush.position, c.brush.radius, c.edit != Edit::Paint, c.brush.cube ? 1 : 0);
        }
        m_renderer->RunMaskPass();
        const MaskVolume expected = Expected(start, c.brush, c.edit, value, c.overlap);
        // Guards against an empty comparison: if the brush missed everything, a renderer that did
        // nothing would pass the next check.
        EXPECT_NE(Differences(expected, start), 0) << "the case changes nothing";
        EXPECT_EQ(Differences(Mask(), expected), 0);
        EXPECT_FALSE(m_renderer->GetMaskPassPending());
    }
}

TEST_F(MaskPipelineTest, ProbesCountTheIdsUnderTheBrush)
{
    const Brush probe{{-0.2f, -0.3f, 0.4f}, 0.58f};
    for (bool overlap : {false, true}) {
        SCOPED_TRACE(overlap ? "overlap" : "labels");
        m_renderer->SetOverlapMode(overlap);
        const MaskVolume start = StartMask(overlap);
        SetMask(start);
        // The last argument picks what the probe is for: 0 identifies the id, 1 pairs it with the
        // one identified before, 2 clears it, as the tests here use them.
        m_renderer->ProbeMask(probe.position, probe.radius, 0);
        m_renderer->RunMaskPass();
        const std::vector<uint32_t> counts = ExpectedProbeCounts(start, probe, overlap);
        // The winner is picked by the renderer's own function, whose rules are tested separately
        // above. What is compared here is therefore the counting under the brush.
        const uint16_t expected = DenseVoxelRenderer::MostFrequentMaskID(counts.data(), counts.size());
        // Zero is also the answer for finding nothing, so a brush that met no id would make the
        // next check meaningless.
        EXPECT_NE(expected, 0);
        EXPECT_EQ(m_renderer->GetProbedMaskID(), expected);
        EXPECT_FALSE(m_renderer->GetProbeRequested());
        EXPECT_EQ(Differences(Mask(), start), 0) << "a probe paints nothing";
    }

    // Over unmasked voxels only.
    m_renderer->SetOverlapMode(false);
    SetMask(MaskVolume{glm::ivec3(kMaskEdge)});
    m_renderer->ProbeMask(probe.position, probe.radius, 0);
    m_renderer->RunMaskPass();
    // The loop before left a nonzero id, so 0 here also shows that an empty probe overwrites the
    // earlier result.
    EXPECT_EQ(m_renderer->GetProbedMaskID(), 0);
}

// Finding and clearing take two passes: the first reads the id and stores it as the clear value
// with the mask untouched, the second applies the clear and sets the value back to 0.
TEST_F(MaskPipelineTest, AClearingProbeClearsTheIdItFindsInTheNextPass)
{
    MaskVolume start{glm::ivec3(kMaskEdge)};
    start.Fill([](const glm::ivec3& v) { return v.x < 8 ? 5 : (v.y < 8 ? 6 : 0); });
    SetMask(start);
    m_renderer->ProbeMask(glm::vec3(-0.5f, 0.0f, 0.0f), 0.3f, 2);
    m_renderer->RunMaskPass();
    EXPECT_EQ(m_renderer->GetIDPair().first, 5);
    EXPECT_EQ(m_renderer->GetClearMaskValue(), 5);
    EXPECT_EQ(Differences(Mask(), start), 0);
    m_renderer->RunMaskPass();
    EXPECT_EQ(Differences(Mask(), Expected(start, Brush(), Edit::Clear, 5, false)), 0);
    EXPECT_EQ(m_renderer->GetClearMaskValue(), 0);

    // The second image keeps what the clear took out.
    const MaskVolume undo = MaskTest::ReadMask(m_renderer->GetOverlapTexture());
    MaskVolume expectedUndo{glm::ivec3(kMaskEdge)};
    // Voxels that were not cleared are 0 in the second image, so the 6s must not appear there;
    // just the removed 5s do.
    expectedUndo.Fill([&](const glm::ivec3& v) { return start.At(v) == 5 ? 5 : 0; });
    EXPECT_EQ(Differences(undo, expectedUndo), 0);
}

TEST_F(MaskPipelineTest, PairsRelabelTheSecondIdAsTheFirst)
{
    MaskVolume start{glm::ivec3(kMaskEdge)};
    // Three ids, so that relabelling one can be seen to leave the third alone. The probe at (0.5,
    // 0, -0.5) lies in the part holding 9.
    start.Fill([](const glm::ivec3& v) { return v.x < 8 ? 3 : (v.z < 8 ? 9 : 4); });
    // Starts from the original mask on every call, so the renderer's mask must be set again before
    // a second relabelling is compared.
    auto relabelled = [&](uint32_t to, uint32_t from) {
        MaskVolume m = start;
        for (uint16_t& v : m.values)
            v = MaskTest::Relabel(v, to, from, false);
        return m;
    };

    // Without an identified first id the pair probe ends after one pass.
    SetMask(start);
    m_renderer->ClearProbedMaskID();
    m_renderer->ProbeMask(glm::vec3(0.5f, 0.0f, -0.5f), 0.3f, 1);
    m_renderer->RunMaskPass();
    EXPECT_FALSE(m_renderer->GetProbeRequested());
    EXPECT_FALSE(m_renderer->GetMaskPassPending());
    EXPECT_EQ(m_renderer->GetIDPair(), IdPair(0, 0));

    // Identify 3, then pair it with the 9 under the probe: two passes.
    m_renderer->ProbeMask(glm::vec3(-0.5f, 0.0f, 0.0f), 0.3f, 0);
    m_renderer->RunMaskPass();
    // An assertion, because the pairing below means nothing unless 3 was identified first.
    ASSERT_EQ(m_renderer->GetProbedMaskID(), 3);
    m_renderer->ProbeMask(glm::vec3(0.5f, 0.0f, -0.5f), 0.3f, 1);
    m_renderer->RunMaskPass();
    // The first pass only reads. It records the pair and stays pending, and the relabelling of 9
    // as 3 waits for the second pass.
    EXPECT_EQ(m_renderer->GetIDPair(), IdPair(9, 3));
    EXPECT_TRUE(m_renderer->GetMaskPassPending());
    EXPECT_EQ(Differences(Mask(), start), 0);
    m_renderer->RunMaskPass();
    EXPECT_FALSE(m_renderer->GetProbeRequested());
    EXPECT_EQ(Differences(Mask(), relabelled(3, 9)), 0);

    // An explicit pair; one whose first id is 0 is ignored.
    SetMask(start);
    m_renderer->SetIDPair(0, 4);
    EXPECT_FALSE(m_renderer->GetMaskPassPending());
    m_renderer->SetIDPair(4, 9);
    m_renderer->RunMaskPass();
    EXPECT_EQ(Differences(Mask(), relabelled(4, 9)), 0);
}

TEST_F(MaskPipelineTest, QueuedEditsRunInOrderAndLeaveTheUsersBrushAlone)
{
    // Needed for the queued erase as well: it is expected to remove id 5 alone, as EraseCurrent
    // does.
    ConfigManager::SetBoolVariable("eraseCurrentMask", true);
    const MaskVolume start = StartMask(false);
    SetMask(start);
    // The user's own state: painting id 2, erasing, a clear of id 8 waiting.
    m_renderer->SetMaskID(2);
    m_renderer->Paint(glm::vec3(0.0f), 0.0f, true, 0);
    m_renderer->ClearMaskID(8);
    m_renderer->SetHasRoiMask(false);
    m_renderer->RunMaskPass(); // without a current mask nothing is edited
    EXPECT_TRUE(m_renderer->GetMaskPassPending());
    m_renderer->SetHasRoiMask(true);
    // Empties the queue so that the three operations below are all that runs. The user's waiting
    // clear of 8 is not part of it, as the last checks show.
    m_renderer->ClearMaskQueue();

    // A queued edit's rotation carries its brush type: 0 a sphere, 1 a cube.
    glm::mat4 sphere(1.0f);
    sphere[3][3] = 0.0f;
    const Brush erase{{-0.4f, -0.45f, 0.3f}, 0.5f};
    const Brush cube{{0.5f, 0.5f, 0.5f}, 0.25f, true};
    // The leading hex digit selects the edit and the rest is the id: 0x205 erases 5, 0x405 clears
    // 5 and 0x109 paints 9, matching the expected edits below. The vector holds brush position and
    // radius, which the clear does not need.
    m_renderer->QueueMaskOperation(0x205, glm::vec4(erase.position, erase.radius), sphere);
    m_renderer->QueueMaskOperation(0x405, glm::vec4(0.0f), sphere);
    m_renderer->QueueMaskOperation(0x109, glm::vec4(cube.position, cube.radius), glm::mat4(1.0f));
    ASSERT_TRUE(m_renderer->HasQueuedMaskOperations());
    // Each queued edit sets its own clear value: the user's 8 is not cleared.
    m_renderer->ProcessMaskQueue();
    EXPECT_FALSE(m_renderer->HasQueuedMaskOperations());

    // The edits are chained in queue order. The clear removes every 5 anyway, so what the erase
    // contributes to the final mask is that other ids under its sphere survive. The paint comes
    // last and its 9s stay.
    MaskVolume expected = Expected(start, erase, Edit::EraseCurrent, 5, false);
    expected = Expected(expected, Brush(), Edit::Clear, 5, false);
    expected = Expected(expected, cube, Edit::Paint, 9, false);
    EXPECT_EQ(Differences(Mask(), expected), 0);
    // The queue ran an erase, a clear of 5 and a paint of 9, yet erase mode, clear value and
    // current id are the user's again.
    EXPECT_TRUE(m_renderer->GetErase());
    EXPECT_EQ(m_renderer->GetClearMaskValue(), 8);
    EXPECT_EQ(m_renderer->GetCurrentMaskValue(), 2);
}

TEST_F(MaskPipelineTest, WithoutACurrentMaskThePassOnlyBindsTheTexture)
{
    const MaskVolume start = StartMask(false);
    SetMask(start);
    m_renderer->Paint(glm::vec3(0.0f), 0.9f, false, 0);
    m_renderer->SetHasRoiMask(false);
    glActiveTexture(GL_TEXTURE6);
    // Unbinds unit 6 first, so a binding left from an earlier pass cannot satisfy the check.
    glBindTexture(GL_TEXTURE_3D, 0);
    m_renderer->RunMaskPass();
    GLint bound = 0;
    // The binding query answers for the active unit, and the pass may have selected another one.
    glActiveTexture(GL_TEXTURE6);
    glGetIntegerv(GL_TEXTURE_BINDING_3D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), m_renderer->GetMaskTexture().GetTextureID());
    glBindTexture(GL_TEXTURE_3D, 0);
    glActiveTexture(GL_TEXTURE0);
    // The paint is kept, not dropped, so it can still run once there is a current mask.
    EXPECT_TRUE(m_renderer->GetMaskPassPending());
    EXPECT_EQ(Differences(Mask(), start), 0);
}

// --- Dilation and counting -----------------------------------------------------------

namespace {

// Data of the whole data box at the mask's resolution: bright enough to grow
// into where y < 10, except a wall at x = 12.
uint8_t DilationData(const glm::ivec3& v)
{
    // Against the test's thresholds of 0.2 and 0.8, 150 / 255 is about 0.59 and passes, while 20 /
    // 255 is about 0.08 and does not.
    return v.x == 12 || v.y >= 10 ? 20 : 150;
}

// One dilation cycle on the CPU: a voxel without an id takes the lowest
// allowed id of its face neighbours when its data passes; with a limit, an
// id of that many voxels or more no longer grows.
MaskVolume Dilated(const MaskVolume& mask, glm::vec2 thresholds, int dirLock, uint16_t onlyValue, int limit,
                   const std::vector<int>& counts)
{
    // Neighbours are read from the old mask and results written to a copy. Growth is thus one
    // voxel per cycle; writing in place would let an id run on along the visiting order.
    MaskVolume grown = mask;
    MaskVolume& source = const_cast<MaskVolume&>(mask);
    source.ForEach([&](const glm::ivec3& v) {
        if (mask.At(v) != 0)
            return;
        const float value = static_cast<float>(DilationData(v)) / 255.0f;
        if (value < thresholds.x || value > thresholds.y)
            return;
        uint16_t best = 0;
        for (int axis = 0; axis < 3; ++axis) {
            // One lock bit per axis: x is 1, y is 2, z is 4. A lock of 4 skips the z neighbours
            // and keeps growth within a slice.
            if (dirLock & (1 << axis))
                continue;
            for (int side : {-1, 1}) {
                glm::ivec3 n = v;
                n[axis] += side;
                if (n[axis] < 0 || n[axis] >= mask.size[axis])
                    continue;
                const uint16_t id = mask.At(n);
                // An onlyValue of 0 lets all ids grow and a negative limit means none. With a
                // limit of 2, id 2 starts at 2 voxels and is held at once. Id 1 starts at 1, grows
                // to 7 around its seed in the first cycle, and is held in the second.
                const bool allowed =
                    id != 0 && (onlyValue == 0 || id == onlyValue) && (limit < 0 || counts[id] < limit);
                // Taking the lowest id makes the result independent of the order in which
                // neighbours are visited.
                if (allowed && (best == 0 || id < best))
                    best = id;
            }
        }
        if (best)
            grown.At(v) = best;
    });
    return grown;
}

std::vector<int> CountsOf(const MaskVolume& mask)
{
    std::vector<int> counts(65536, 0);
    // Unmasked voxels are counted too, at index 0, which the dilation test compares as well.
    for (uint16_t v : mask.values)
        ++counts[v];
    return counts;
}

} // namespace

TEST_F(MaskPipelineTest, DilationGrowsAsTheCpuDoesAndRecountsEachCycle)
{
    Raster data = Raster::ConstructEmpty(Raster::R8, glm::ivec3(kMaskEdge));
    for (int z = 0; z < kMaskEdge; ++z)
        for (int y = 0; y < kMaskEdge; ++y)
            for (int x = 0; x < kMaskEdge; ++x)
                data.GetScanLinePtr(y, z)[x] = DilationData({x, y, z});
    // The CPU model takes one data value per voxel, so interpolation between voxels is turned off
    // before the data texture is made.
    ConfigManager::SetBoolVariable("interpolateVoxels", false);
    VolumeTexture dataTexture;
    dataTexture.Reset();
    dataTexture.Upload(data);

    MaskVolume seeds{glm::ivec3(kMaskEdge)};
    seeds.At({3, 3, 3}) = 1;
    seeds.At({9, 4, 8}) = 2;
    // This second seed of id 2 sits right beside the wall at x = 12, so its growth towards lower x
    // must be blocked. It also makes the starting count of id 2 two.
    seeds.At({13, 2, 2}) = 2;
    const glm::vec2 thresholds(0.2f, 0.8f);

    struct Case {
        const char* name;
        int dirLock;
        bool currentOnly; // only id 2 grows
        bool limited;     // growth stops at id 2's first count
    };
    const Case cases[] = {
        {"every face neighbour", 0, false, false},
        {"within slices of constant z", 4, false, false},
        {"only the current id", 0, true, false},
        {"held at the count id 2 starts with", 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigManager::SetIntVariable("dilateDirLock", c.dirLock);
        ConfigManager::SetBoolVariable("dilateCurrentMask", c.currentOnly);
        m_renderer->SetMaskID(2);
        SetMask(seeds);
        // Has to run before the limit is set, since without a count the limit is refused.
        m_renderer->CountMaskVoxels();
        EXPECT_EQ(m_renderer->GetMaskIDCounts()[2], 2);
        m_renderer->SetDilateCountLimit(c.limited ? 2 : 0);
        EXPECT_EQ(m_renderer->GetHasDilateCountLimit(), c.limited);
        m_renderer->SetDilateRegions({{0, 0, 0, 1, 1, 1, dataTexture.GetTextureID()}});
        m_renderer->SetAllowDilation(true);
        m_renderer->RequestDilation(0, thresholds);

        MaskVolume expected = seeds;
        const int limit = c.limited ? CountsOf(seeds)[2] : -1;
        for (int cycle = 0; cycle < 2; ++cycle) {
            // Taken before the cycle grows anything: the limit is judged by the counts at the end
            // of the previous cycle, not by what this one adds.
            const std::vector<int> counts = CountsOf(expected);
            // One cycle is three passes, one per state, after which the state is back at 1 and the
            // next cycle follows without a new request.
            for (int state : {1, 2, 3}) {
                EXPECT_EQ(m_renderer->GetDilateState(), state);
                m_renderer->RunMaskPass();
            }
            expected = Dilated(expected, thresholds, c.dirLock, c.currentOnly ? 2 : 0, limit, counts);
            EXPECT_EQ(Differences(Mask(), expected), 0) << "cycle " << cycle;
            EXPECT_EQ(m_renderer->GetDilateState(), 1);
            const std::vector<int> recounted = CountsOf(expected);
            for (int id : {0, 1, 2})
                EXPECT_EQ(m_renderer->GetMaskIDCounts()[static_cast<size_t>(id)], recounted[static_cast<size_t>(id)])
                    << "id " << id << ", cycle " << cycle;
        }
        EXPECT_GT(Differences(Mask(), seeds), 0);
        // The cycle would otherwise go on by itself into the next case's passes.
        m_renderer->ResetDilateState();
    }
    ConfigManager::SetBoolVariable("interpolateVoxels", true);
}

TEST_F(MaskPipelineTest, ADilationStepThatIsNotAllowedEndsWithoutADispatch)
{
    const MaskVolume start = StartMask(false);
    SetMask(start);
    m_renderer->SetAllowDilation(false);
    // Thresholds of 0 to 1 let any normalised data value pass, so the missing permission is what
    // stops the growth.
    m_renderer->RequestDilation(0, glm::vec2(0.0f, 1.0f));
    m_renderer->RunMaskPass();
    EXPECT_EQ(m_renderer->GetDilateState(), 0);
    EXPECT_EQ(Differences(Mask(), start), 0);
    // The scratch texture was not even sized for a step.
    EXPECT_EQ(m_renderer->GetOverlapTexture().GetSize(), glm::ivec3(4));
}

// --- Block-mask mode -------------------------------------------------------------------

TEST_F(MaskPipelineTest, OnlyBlocksTheBrushMayTouchAreEdited)
{
    m_renderer->SetUseBlockMasks(true);
    const float radius = 0.35f;
    // The box tested around the brush, computed as the renderer does.
    const float reach = radius * 1.4142135f;
    m_renderer->Paint(glm::vec3(0.0f, 0.0f, 0.0f), radius, false, 0);
    struct Case {
        const char* name;
        Box box;
        bool outside;
    };
    // Being apart on one axis is enough to be outside, and merely touching counts as apart. A
    // block starting at 0.4 overlaps the reach of 0.495, while one starting at 0.6 in x does not.
    const Case cases[] = {
        {"around the brush", {glm::vec3(-0.1f), glm::vec3(0.1f)}, false},
        {"overlapping in every axis", {glm::vec3(0.4f), glm::vec3(1.0f)}, false},
        {"beyond it in x", {glm::vec3(0.6f, -1.0f, -1.0f), glm::vec3(1.0f)}, true},
        {"touching it in z only at its edge", {glm::vec3(-1.0f, -1.0f, reach), glm::vec3(1.0f)}, true},
        {"ending where it starts in y", {glm::vec3(-1.0f), glm::vec3(1.0f, -reach, 1.0f)}, true},
        {"just inside its edge in y", {glm::vec3(-1.0f), glm::vec3(1.0f, -reach + 0.01f, 1.0f)}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m_renderer->IsBlockOutsideBrush(c.box.min, c.box.max), c.outside) << c.name;

    // The rerun of a pass skips the rest; the all-blocks pass edits all.
    m_renderer->SetMaskPassAllBlocks(true);
    EXPECT_FALSE(m_renderer->IsBlockOutsideBrush(glm::vec3(0.9f), glm::vec3(1.0f)));
    // The all-blocks flag is still set here, so this also shows that the rerun flag takes
    // precedence, even for a block around the brush centre.
    m_renderer->SetMaskPassRerun(true);
    EXPECT_TRUE(m_renderer->IsBlockOutsideBrush(glm::vec3(-0.1f), glm::vec3(0.1f)));
}

TEST_F(MaskPipelineTest, AMaskBlockIsEditedWithinTheRoiBoxAndProbedOnce)
{
    m_renderer->SetUseBlockMasks(true);
    m_renderer->SetOverlapMode(false);
    const Box data{glm::vec3(-1.0f), glm::vec3(1.0f)};
    const Box block{glm::vec3(-1.0f, 0.0f, -1.0f), glm::vec3(0.0f, 1.0f, 0.0f)};
    const Box roi{glm::vec3(-0.8f, 0.2f, -0.9f), glm::vec3(-0.1f, 0.9f, -0.2f)};
    MaskVolume start{glm::ivec3(kMaskEdge)};
    start.Fill([](const glm::ivec3& v) { return v.z < 8 ? 4 : 0; });
    VolumeTexture texture = MaskTest::MakeMaskTexture(start);
    // EditMaskBlock is given no texture, so the block's mask has to be bound as image 0, readable
    // and writable, before the calls below.
    ComputeSupport::BindMaskImage(0, texture.GetTextureID(), ComputeSupport::ImageAccess::ReadWrite);

    const Brush brush{{-0.5f, 0.55f, -0.45f}, 0.42f};
    m_renderer->SetMaskID(6);
    m_renderer->Paint(brush.position, brush.radius, false, 0);
    EXPECT_FALSE(m_renderer->EditMaskBlock(block, data, roi)) << "no probe was asked for";

    // The block's voxels in data-box terms; the brush paints inside the ROI
    // box (its minimum rounded down to whole units) only.
    const glm::vec3 bbMin = NormalisedInBox(block.min, data), bbMax = NormalisedInBox(block.max, data);
    // Rounding down turns the ROI minimum (-0.8, 0.2, -0.9) into (-1, 0, -1), the block's own
    // corner. It is therefore the upper bounds, -0.1, 0.9 and -0.2, that cut the brush here.
    const glm::vec3 roiMin = NormalisedInBox(glm::floor(roi.min), data), roiMax = NormalisedInBox(roi.max, data);
    MaskVolume expected = start;
    expected.ForEach([&](const glm::ivec3& v) {
        // The 16 voxels span this block and not the whole data box, so centres are interpolated
        // between the block's corners.
        const glm::vec3 d = glm::mix(bbMin, bbMax, (glm::vec3(v) + 0.5f) / static_cast<float>(kMaskEdge));
        const bool inRoi = glm::all(glm::greaterThanEqual(d, roiMin)) && glm::all(glm::lessThanEqual(d, roiMax));
        if (inRoi && brush.Contains(d))
            expected.At(v) = 6;
    });
    EXPECT_GT(Differences(expected, start), 0);
    EXPECT_EQ(Differences(MaskTest::ReadMask(texture), expected), 0);

    // An identifying probe answers in the block and is done.
    m_renderer->ProbeMask(glm::vec3(-0.9f, 0.1f, -0.9f), 0.15f, 0);
    EXPECT_TRUE(m_renderer->EditMaskBlock(block, data, roi));
    EXPECT_EQ(m_renderer->GetProbedMaskID(), 4);
    EXPECT_FALSE(m_renderer->GetProbeRequested());

    // A clearing probe asks for the rerun that clears what it found.
    m_renderer->ProbeMask(glm::vec3(-0.9f, 0.1f, -0.9f), 0.15f, 2);
    EXPECT_TRUE(m_renderer->EditMaskBlock(block, data, roi));
    EXPECT_TRUE(m_renderer->GetMaskPassRerun());
    EXPECT_EQ(m_renderer->GetClearMaskValue(), 4);
    // The clear has to reach voxels far from the probe. The call returns false because no probe is
    // left to answer, and no 4 may remain, not even outside the ROI box.
    m_renderer->SetMaskPassAllBlocks(true);
    EXPECT_FALSE(m_renderer->EditMaskBlock(block, data, roi));
    EXPECT_EQ(MaskTest::ReadMask(texture).Count(4), 0);
}
