// The GPU statistics passes of the octree driver under the software renderer:
// a generated project of 16^3 blocks (a root and eight children) is streamed
// by the driver, a draw list is laid out by the test, and each pass's results
// are compared with the same quantity computed on the CPU from the blocks:
// the histogram and what it becomes (display, automatic window and threshold,
// intensities for meshing), colocalisation, mask volumes and ray profiles.
// Also the order of the passes, their refusal when a buffer would exceed the
// context's storage-block limit, and empty draw lists.
#include "DriverPassTestSupport.h"

#include "support/GLContextFixture.h"
#include "render/RenderTestSupport.h"

#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/OctreeDriver.h"
#include "volumerender/RenderSchemes.h"
#include "volumerender/StatisticsResults.h"
#include "volumerender/UserCoordinateFrameTransformation.h"

#include "render/GL.h"

#include "projectstore/ProjectIO.h"

#include "analysis/AutoThreshold.h"

#include "foundation/ConfigManager.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <glm/gtc/matrix_transform.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace LumivoxTest;
using OctreeTest::TestCore;
using OctreeTest::TestRayCaster;
using StatisticsResults::SliderUniforms;

namespace {

// Nodes are cubes of this edge, so the eight children lie side by side in a finest level of 32
// voxels along each axis.
constexpr int kBlockEdge = 16;
constexpr int kVolumeEdge = 32;

// The finest level's value of channel c; even 8-bit values, so that no value
// lies on the odd threshold bins the tests use.
int FinestValue(const glm::ivec3& v, int c, ProjectIO::DataType type)
{
    // With coordinates up to 31, channel 0 stays within 0 to 699 and channel 1 reaches 93 * 20 =
    // 1860, so 16-bit data holds values that 256 bins could not list one by one.
    if (type == ProjectIO::UINT16)
        return c == 0 ? (v.x * 37 + v.y * 11 + v.z * 3) % 700 : (v.x + v.y + v.z) * 20;
    // The remainder is below 128, so doubling it gives even values from 0 to 254. Voxel (1, 2, 3)
    // gives 7 + 26 + 9 = 42, hence 84.
    if (c == 0)
        return ((v.x * 7 + v.y * 13 + v.z * 3) % 128) * 2;
    // The offset of 64 moves this channel away from channel 0: the voxel at the origin is 0 there
    // and 128 here.
    return ((v.x * 5 + v.y * 3 + v.z * 11 + 64) % 128) * 2;
}

// An octree project (k = 8, height 1) of 16^3 blocks with one or two
// channels, all of whose blocks are in memory; a voxel of the root holds the
// finest voxel at its centre.
class StatsProject : public OctreeTest::MemoryProject {
public:
    StatsProject(int channels, ProjectIO::DataType type, SB::Path vxg)
        : MemoryProject({"stats", 8, 1, glm::ivec3(kBlockEdge), type, 1, std::move(vxg)}), m_channels(channels)
    {
    }
    ProjectIO::Channels GetChannelCount() override { return static_cast<ProjectIO::Channels>(m_channels); }
    glm::vec3 GetVoxelSize() override { return glm::vec3(1.0f); }
    // Nodes for which GetBlock returns an empty raster, so a test can keep them from becoming
    // resident. Fill it before the project is bound and streamed.
    std::set<int> withheld;

    // Value of channel c at voxel v of the node's block.
    int Value(int node, const glm::ivec3& v, int c) const
    {
        // A root voxel v covers the finest voxels 2v and 2v + 1 along an axis and takes the upper
        // one. For v = 15 that is 31, still the last voxel of the volume.
        if (node == 0)
            return FinestValue(v * 2 + 1, c, m_layout.type);
        // The block coordinate is 0 or 1 along each axis, so the offset is 0 or 16 and
        // neighbouring children continue the same pattern without a seam.
        return FinestValue(OctreeTest::BlockCoordinate(8, 1, node) * kBlockEdge + v, c, m_layout.type);
    }

    Raster GetBlock(int frame, int node, bool, BlockPredicate) override
    {
        // An empty raster stands for a block that cannot be delivered: another frame than 0, or a
        // node the test withholds.
        if (frame != 0 || withheld.count(node))
            return Raster();
        const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(m_layout.type, GetChannelCount());
        Raster block = Raster::ConstructEmpty(type, glm::ivec3(kBlockEdge));
        for (int z = 0; z < kBlockEdge; ++z)
            for (int y = 0; y < kBlockEdge; ++y) {
                // The row pointer is fetched anew for each y and z, so the fill does not depend on
                // how rows follow one another in memory.
                uint8_t* row = block.GetScanLinePtr(y, z);
                for (int x = 0; x < kBlockEdge; ++x)
                    for (int c = 0; c < m_channels; ++c) {
                        const int value = Value(node, {x, y, z}, c);
                        if (m_layout.type == ProjectIO::UINT16) {
                            const uint16_t v16 = static_cast<uint16_t>(value);
                            // Channels are interleaved and the offset is in bytes: for x = 3 and
                            // channel 1 of two it is (3 * 2 + 1) * 2 = 14. Copying the bytes
                            // avoids writing through a pointer cast from the byte row.
                            std::memcpy(row + (static_cast<size_t>(x) * m_channels + c) * 2, &v16, 2);
                        } else {
                            row[static_cast<size_t>(x) * m_channels + c] = static_cast<uint8_t>(value);
                        }
                    }
            }
        return block;
    }

private:
    int m_channels;
};

// Box of a node in the space where the data spans -1 to 1. Node 0 is the root and nodes 1 to 8 are
// its children, so the child index is the node minus one; higher numbers have no box in this tree.
Box UnitNodeBox(int node)
{
    const Box root{glm::vec3(-1.0f), glm::vec3(1.0f)};
    return node == 0 ? root : OctreeDriver::ChildBox(root, node - 1, 8);
}

// What the histogram pass counts, on the CPU: per bin and channel the
// weighted voxels, the channel totals and the weighted extra counter.
struct CpuHistogram {
    // The index is the bin and the vector component is the channel. Doubles keep the sums of many
    // small weights precise.
    std::vector<glm::dvec4> bins;
    glm::dvec4 totals{0.0};
    // Weight of the voxels whose channel 0 lies outside its thresholds. Divided by that channel's
    // total, it is what GetStatsValue is compared with.
    double extra = 0.0;
};

// A test calls Open, then DrawList, then requests passes and runs them. The helpers below
// recompute the expected results from the project's own Value function, so the blocks the driver
// streams and the CPU results come from one source.
class StatisticsPassTest : public DriverPassTest {
protected:
    // A driver over a new project with every block resident (except
    // `withheld`).
    OctreeDriver& Open(int channels, ProjectIO::DataType type = ProjectIO::UINT8, std::set<int> withheld = {})
    {
        m_project = std::make_shared<StatsProject>(channels, type, m_folder / "stats.vxg");
        // This has to precede the binding and streaming below, because GetBlock consults the set
        // when blocks are requested.
        m_project->withheld = std::move(withheld);
        m_project->SetPointer(m_project);
        Bind(ProjectIO::Project(m_project));
        Stream(3);
        // The check of residency covers the root and its eight children, and is skipped altogether
        // when a test withholds a node.
        for (int node = 0; node < 9 && m_project->withheld.empty(); ++node)
            EXPECT_TRUE(m_driver->GetSlot(node).texture.HasData()) << node;
        return *m_driver;
    }

    void DrawList(const std::vector<int>& nodes)
    {
        // The list belongs to the driver opened last, so this comes after Open and replaces
        // whatever streaming left in it. A node may appear more than once and then counts as often
        // as it is listed.
        std::vector<DrawListEntry>& list = m_driver->GetDrawList();
        list.clear();
        for (int node : nodes)
            list.push_back({UnitNodeBox(node), node});
    }

    // Full-resolution voxels one voxel of the node's block stands for.
    static double Weight(int node)
    {
        // The result is a volume in the space of UnitNodeBox: (2 / 16)^3 = 1/512 for a root voxel
        // and (1 / 16)^3 = 1/4096 for a child's. One root voxel thus weighs as much as eight child
        // voxels, and the root alone or its eight children together add up to 8.
        const glm::vec3 extent = UnitNodeBox(node).max - UnitNodeBox(node).min;
        return static_cast<double>(extent.x / kBlockEdge) * (extent.y / kBlockEdge) * (extent.z / kBlockEdge);
    }

    template <typename F>
    void ForEachVoxel(const std::vector<int>& nodes, F f) const
    {
        // The callback gets the coordinate inside the block, 0 to 15 along each axis; Value adds
        // the position of the block.
        for (int node : nodes)
            for (int z = 0; z < kBlockEdge; ++z)
                for (int y = 0; y < kBlockEdge; ++y)
                    for (int x = 0; x < kBlockEdge; ++x)
                        f(node, glm::ivec3(x, y, z));
    }

    float Normalised(int node, const glm::ivec3& v, int c) const
    {
        // Divides by the largest value of the data type, as a normalised texture does, and stays
        // in single precision so that comparisons with the thresholds behave like the shader's.
        const float range = m_project->GetDataType() == ProjectIO::UINT16 ? 65535.0f : 255.0f;
        return static_cast<float>(m_project->Value(node, v, c)) / range;
    }

    // The histogram pass on the CPU, with the shader's arithmetic.
    CpuHistogram Histogram(const std::vector<int>& nodes, int channels, const SliderUniforms& s, int resolution) const
    {
        CpuHistogram h;
        // The resolution must exceed the largest value present when it is not 256, because the raw
        // value is then used as the index.
        h.bins.assign(static_cast<size_t>(resolution), glm::dvec4(0.0));
        ForEachVoxel(nodes, [&](int node, const glm::ivec3& v) {
            const double w = Weight(node);
            for (int c = 0; c < channels; ++c) {
                const float value = Normalised(node, v, c);
                int bin = m_project->Value(node, v, c);
                // At 256 bins the bin is the brightness shown, after threshold, window, contrast
                // and intensity. At another resolution the stored value itself is the bin.
                if (resolution == 256) {
                    // A voxel outside the thresholds falls into bin 0 and still counts in the
                    // channel's total, so the fractions refer to all the voxels visited.
                    bin = 0;
                    if (value >= s.thresholdLow[c] && value <= s.thresholdHigh[c]) {
                        // The lower bound on the width avoids a division by zero when the window's
                        // two ends meet.
                        const float windowed = glm::clamp(
                            (value - s.windowLow[c]) / std::max(s.windowHigh[c] - s.windowLow[c], 1e-6f), 0.0f, 1.0f);
                        const float shown =
                            glm::clamp(s.intensity[c] * std::pow(windowed, std::max(s.contrast[c], 1e-3f)), 0.0f, 1.0f);
                        // Adding a half rounds to the nearest bin: 0.5 gives 127.5 + 0.5, hence
                        // bin 128.
                        bin = static_cast<int>(shown * 255.0f + 0.5f);
                    }
                }
                h.bins[static_cast<size_t>(bin)][c] += w;
                h.totals[c] += w;
            }
            const float first = Normalised(node, v, 0);
            // This tests the value itself and not the bin, because bin 0 also holds voxels that
            // pass the thresholds but are shown black.
            if (first < s.thresholdLow[0] || first > s.thresholdHigh[0])
                h.extra += w;
        });
        return h;
    }

    static std::vector<glm::vec4> Fractions(const CpuHistogram& h, int channels)
    {
        // Components beyond the channel count stay 0. The channels in use are divided by their
        // totals, so at least one voxel must have been counted.
        std::vector<glm::vec4> fractions(h.bins.size(), glm::vec4(0.0f));
        for (size_t r = 0; r < h.bins.size(); ++r)
            for (int c = 0; c < channels; ++c)
                fractions[r][c] = static_cast<float>(h.bins[r][c] / h.totals[c]);
        return fractions;
    }

    std::shared_ptr<StatsProject> m_project;
};

// Together these tile the whole data box at the finest level, without overlap.
const std::vector<int> kChildren{1, 2, 3, 4, 5, 6, 7, 8};

// Takes bin numbers and stores slider values, since the parameters do not hold bins. The pair {0,
// 255} is the full range, which the tests write back when they are done.
void SetSlider(RenderSchemes::Render& render, const char* name, const glm::vec2& bins)
{
    render.FindVec2Parameter(name)->value = glm::vec2(StatisticsResults::SliderValueOfBin(static_cast<int>(bins.x)),
                                                     StatisticsResults::SliderValueOfBin(static_cast<int>(bins.y)));
}

} // namespace

// --- Pass selection and limits -------------------------------------------------------

TEST_F(StatisticsPassTest, OnePassRunsPerFrameInTheFixedOrder)
{
    OctreeDriver& driver = Open(1);
    DrawList({0});
    // The ray cast needs a box and a grid before it can run; the other passes requested here do
    // not use them.
    m_core.main.rayCaster.transform = glm::scale(glm::mat4(1.0f), glm::vec3(0.5f));
    m_core.main.rayCaster.gridFromVoxelSize = glm::vec2(4.0f);
    // All five requests are made before the first frame, so the order seen below comes from the
    // driver and not from the order of these calls.
    driver.RequestHistogram(true, 0, false);
    driver.RequestColocalisation(true);
    driver.RequestMaskVolumes(true);
    driver.RequestCastRays(true);
    driver.SetMaskUpdateRequested(true);

    struct Pending {
        bool histogram, coloc, volumes, rays, maskUpdate;
    };
    // Row i holds the requests still pending after frame i. One flag drops from each row to the
    // next, which shows both the order and that a frame does one pass.
    const Pending after[] = {
        {false, true, true, true, true},   {false, false, true, true, true}, {false, false, false, true, true},
        {false, false, false, false, true}, {false, false, false, false, false},
    };
    for (size_t frame = 0; frame < std::size(after); ++frame) {
        driver.RunStatisticsPass();
        EXPECT_EQ(driver.GetStatsRequested(), after[frame].histogram) << "frame " << frame;
        EXPECT_EQ(driver.GetColocRequested(), after[frame].coloc) << "frame " << frame;
        EXPECT_EQ(driver.GetMaskVolumesRequested(), after[frame].volumes) << "frame " << frame;
        EXPECT_EQ(driver.GetCastRaysRequested(), after[frame].rays) << "frame " << frame;
        EXPECT_EQ(driver.GetMaskUpdateRequested(), after[frame].maskUpdate) << "frame " << frame;
    }
    // The ready flags are read after five frames, so they must also survive the passes that ran
    // later.
    EXPECT_TRUE(driver.GetStatsReady());
    EXPECT_TRUE(driver.GetColocReady());
    EXPECT_EQ(m_core.main.rayCaster.profileDeliveries, 1);
    // Masks not kept per block: the mask pass ends by saving the ROI mask.
    EXPECT_EQ(m_core.main.roi.calls.back(), "SaveRoiMask");
}

TEST_F(StatisticsPassTest, PassesLargerThanAStorageBlockAreRefused)
{
    OctreeDriver& driver = Open(1);
    const uint64_t limit = ComputeSupport::MaxStorageBlockBytes();
    // A limit of 0 would leave a single copy of the root, and the refusals below would mean
    // nothing.
    ASSERT_GT(limit, 0u);
    // Enough copies of the root for every pass's buffer to pass the limit.
    const int copies = static_cast<int>(limit / (65536 * 4)) + 1;
    // One copy is reckoned at 65536 * 4 = 262144 bytes. A limit of 134217728 bytes gives 512 + 1 =
    // 513 copies, or 134479872 bytes, just past it.
    DrawList(std::vector<int>(static_cast<size_t>(copies), 0));
    m_core.main.rayCaster.transform = glm::scale(glm::mat4(1.0f), glm::vec3(0.5f));
    m_core.main.rayCaster.gridFromVoxelSize = glm::vec2(100.0f);

    struct Case {
        const char* name;
        // Plain function pointers suffice because the lambdas in the table capture nothing and
        // take the driver as an argument.
        void (*request)(OctreeDriver&);
        bool (*pending)(const OctreeDriver&);
    };
    const Case cases[] = {
        {"mask volumes", [](OctreeDriver& d) { d.RequestMaskVolumes(true); },
         [](const OctreeDriver& d) { return d.GetMaskVolumesRequested(); }},
        {"mesh by intensity", [](OctreeDriver& d) { d.RequestHistogram(true, 3, false); },
         [](const OctreeDriver& d) { return d.GetStatsRequested(); }},
        {"ray cast", [](OctreeDriver& d) { d.RequestCastRays(true); },
         [](const OctreeDriver& d) { return d.GetCastRaysRequested(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so a message logged by an earlier one cannot satisfy the
        // checks.
        LogCapture log;
        c.request(driver);
        driver.RunStatisticsPass();
        EXPECT_FALSE(c.pending(driver)) << "the request is dropped";
        EXPECT_TRUE(log.Contains("E: ")) << log.Text();
        EXPECT_TRUE(log.Contains("storage block")) << log.Text();
    }
    // A completed mask volume or meshing pass would have left a callback here, so an empty list
    // shows that neither went on after its refusal.
    EXPECT_TRUE(m_core.main.callbacks.empty());
    EXPECT_EQ(m_core.main.rayCaster.profileDeliveries, 0);
    EXPECT_FALSE(driver.GetSegmentIDsReady());
}

TEST_F(StatisticsPassTest, AnEmptyDrawListRunsNothingAndKeepsWhatCannotFinish)
{
    OctreeDriver& driver = Open(2);
    DrawList({});
    // Clears the results first, so the zeros checked below are those of a histogram that was not
    // measured.
    driver.ResetStatistics();
    driver.RequestHistogram(true, 0, false);
    driver.RunStatisticsPass();
    // With nothing to count there is no total to divide by, so the request stays pending and no
    // result is announced.
    EXPECT_TRUE(driver.GetStatsRequested());
    EXPECT_FALSE(driver.GetStatsReady());
    EXPECT_EQ(driver.GetHistogram(), std::vector<glm::vec4>(256, glm::vec4(0.0f)));

    // Colocalisation finds nothing.
    OctreeDriver& second = Open(2);
    // DrawList acts on the driver opened last, which is the second one from here on.
    DrawList({});
    second.RequestColocalisation(true);
    second.RunStatisticsPass();
    EXPECT_TRUE(second.GetColocReady());
    // Unlike the histogram, this pass finishes on an empty list, with coefficients of 0 where the
    // sums alone would give 0 / 0.
    EXPECT_EQ(second.GetColocCoefficients(), glm::vec2(0.0f));

    // The ray cast and the mask update wait for blocks to work on.
    second.RequestCastRays(true);
    second.RunStatisticsPass();
    EXPECT_TRUE(second.GetCastRaysRequested());
    // The caster records the voxel sizes it is asked about, so an empty record shows that not even
    // the grid was derived.
    EXPECT_TRUE(m_core.main.rayCaster.voxelSizes.empty());
    // The ray cast comes before the mask update in the fixed order, so its waiting request is
    // withdrawn to leave the mask update as the one under test.
    second.RequestCastRays(false);
    second.SetMaskUpdateRequested(true);
    second.RunStatisticsPass();
    EXPECT_TRUE(second.GetMaskUpdateRequested());
    EXPECT_TRUE(m_core.main.roi.calls.empty());
}

// --- Histogram ------------------------------------------------------------------------

struct HistogramCase {
    const char* name;
    int channels;
    std::vector<int> nodes;
    // Low and high end as bin numbers, which SetSlider converts.
    glm::vec2 thresholdBins; // of the vec2 "Threshold"
    bool perChannel;         // "COLORRGB", with channel 1's own thresholds
};

TEST_F(StatisticsPassTest, TheHistogramAgreesWithTheCpu)
{
    // The cases vary the level drawn, the number of blocks and the channels. The three children of
    // the third case cover part of the volume, so its totals differ from those of the full box.
    const HistogramCase cases[] = {
        {"one channel, the root, neutral", 1, {0}, {0, 255}, false},
        {"one channel, eight children, thresholds 41 to 201", 1, kChildren, {41, 201}, false},
        {"two channels shown apart, thresholds per channel", 2, {1, 4, 6}, {21, 233}, true},
        {"two channels, one shown", 2, {0}, {0, 255}, false},
    };
    for (const HistogramCase& c : cases) {
        SCOPED_TRACE(c.name);
        OctreeDriver& driver = Open(c.channels);
        DrawList(c.nodes);
        RenderSchemes::Render& render = CurrentRender();
        render.EnableOption("COLORRGB", c.perChannel, true);
        SetSlider(render, "Threshold", c.thresholdBins);
        if (c.perChannel) {
            // Only channel 1 gets a raised threshold, at bin 61; -4 is the bottom of the slider's
            // range and cuts nothing off.
            render.FindVec4Parameter("RGBA Threshold Low")->value =
                glm::vec4(-4.0f, StatisticsResults::SliderValueOfBin(61), -4.0f, -4.0f);
        }
        // Read after the option and the sliders are set, so the CPU works with the values this
        // render now holds. Moving it up would compare against old settings.
        const SliderUniforms sliders = StatisticsResults::FromRender(render, c.perChannel);
        const CpuHistogram expected = Histogram(c.nodes, c.channels, sliders, 256);

        driver.RequestHistogram(true, 0, false);
        driver.RunStatisticsPass();
        ASSERT_TRUE(driver.GetStatsReady());
        EXPECT_FALSE(driver.GetStatsRequested());
        const std::vector<glm::vec4> fractions = Fractions(expected, c.channels);
        const std::vector<glm::vec4> shown = driver.GetHistogram();
        ASSERT_EQ(shown.size(), 256u);
        for (int r = 0; r < 256; ++r)
            for (int ch = 0; ch < 4; ++ch) {
                // The driver returns heights for display and not fractions, so the expected
                // fraction goes through the same mapping. Channels the project lacks must read 0.
                const float want =
                    ch < c.channels ? StatisticsResults::DisplayedHistogramValue(fractions[r][ch]) : 0.0f;
                ASSERT_NEAR(shown[static_cast<size_t>(r)][ch], want, 1e-5f) << "bin " << r << ", channel " << ch;
            }
        for (int ch = 0; ch < 4; ++ch) {
            // An absent channel reports -1. For the others the average is the sum of bin times
            // fraction: half the weight in bin 100 and half in bin 200 gives 150. Bin 0 adds
            // nothing, so the sum starts at 1.
            double average = -1.0;
            if (ch < c.channels) {
                average = 0.0;
                for (int r = 1; r < 256; ++r)
                    average += r * static_cast<double>(fractions[static_cast<size_t>(r)][ch]);
            }
            EXPECT_NEAR(driver.GetAverageIntensity()[ch], average, 1e-3) << "channel " << ch;
        }
        EXPECT_NEAR(driver.GetStatsValue(), expected.extra / expected.totals[0], 1e-6);
        // The cases share the render's settings, so they are put back to neutral before the next
        // one.
        render.EnableOption("COLORRGB", false, true);
        SetSlider(render, "Threshold", {0, 255});
    }
}

TEST_F(StatisticsPassTest, TheHistogramOfOneMaskIdCountsItsVoxelsOnly)
{
    OctreeDriver& driver = Open(1);
    DrawList(kChildren);
    // The current mask spans the data box: id 3 in its lower half in x.
    m_renderer->SetMaskSize(glm::ivec3(16));
    // The mask's raster is filled between the two ResetMask calls, and its texture is bound after
    // the second, when the ids have been written.
    m_renderer->ResetMask(false);
    Raster& mask = *m_renderer->GetMaskRaster();
    for (int z = 0; z < 16; ++z)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                reinterpret_cast<uint16_t*>(mask.GetScanLinePtr(y, z))[x] = x < 8 ? 3 : 0;
    m_renderer->ResetMask(true);
    m_renderer->GetMaskTexture().Bind(6);
    m_core.main.roi.locked = true;
    // Contrast 1 and the neutral thresholds and window: a bin is the value.
    CurrentRender().FindFloatParameter("Contrast")->value = 1.0f;
    driver.SetMaskID(3);
    driver.RequestHistogram(true, 0, true);
    driver.RunStatisticsPass();

    CpuHistogram expected;
    expected.bins.assign(256, glm::dvec4(0.0));
    ForEachVoxel(kChildren, [&](int node, const glm::ivec3& v) {
        // Mask voxels below 8 of 16 cover finest voxels below 16 of 32, which are exactly the
        // children whose block coordinate in x is 0. Whole blocks can therefore be taken or left
        // out.
        if (OctreeTest::BlockCoordinate(8, 1, node).x != 0)
            return;
        expected.bins[static_cast<size_t>(m_project->Value(node, v, 0))][0] += Weight(node);
        // Only voxels under the id enter the total, so the fractions describe the masked region
        // and not the volume.
        expected.totals[0] += Weight(node);
    });
    const std::vector<glm::vec4> fractions = Fractions(expected, 1);
    // The option hands the fractions to the project's mask statistics.
    ASSERT_EQ(m_core.main.maskHistograms.size(), 1u);
    EXPECT_EQ(m_core.main.maskHistograms[0].first, 3);
    const std::vector<glm::vec4>& handed = m_core.main.maskHistograms[0].second;
    ASSERT_EQ(handed.size(), 256u);
    for (size_t r = 0; r < 256; ++r)
        ASSERT_NEAR(handed[r].x, fractions[r].x, 1e-6f) << "bin " << r;
    // The option holds for one measurement and is cleared once the mask's histogram has been
    // handed over.
    EXPECT_FALSE(driver.GetStatsOption());
    // Unbinds the mask from the unit it was put on and makes unit 0 current again, so that neither
    // state carries over.
    glActiveTexture(GL_TEXTURE6);
    glBindTexture(GL_TEXTURE_3D, 0);
    glActiveTexture(GL_TEXTURE0);
}

TEST_F(StatisticsPassTest, TheAutomaticWindowAndThresholdSetTheSliders)
{
    // The image-analysis subsystem installs the criterion in the engine.
    StatisticsResults::SetAutoThresholdFunction(&ComputeAutoThreshold);
    struct Case {
        const char* name;
        // The mode passed to RequestHistogram: 1 sets the window and 2 the threshold.
        int mode;
        int channels;
        bool perChannel;
        bool attached;
        int narration;
    };
    const Case cases[] = {
        {"window, one channel", 1, 1, false, false, 0},
        {"window, two channels shown apart", 1, 2, true, false, 0},
        {"window while a narration plays", 1, 1, false, false, 2},
        {"threshold, one channel, attached project", 2, 1, false, true, 0},
        {"threshold, two channels shown apart", 2, 2, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OctreeDriver& driver = Open(c.channels);
        DrawList({0});
        RenderSchemes::Render& render = CurrentRender();
        render.EnableOption("COLORRGB", c.perChannel, true);
        m_core.main.attached = c.attached;
        m_core.narrationState = c.narration;
        // The fixture's core outlives a case, so its records are emptied before the counts below
        // are taken.
        m_core.shared.clear();
        m_core.sliderRebuilds = 0;
        // Default-constructed sliders are the neutral settings, and this is the distribution the
        // automatic choice is expected to start from.
        const std::vector<glm::vec4> fractions =
            Fractions(Histogram({0}, c.channels, SliderUniforms(), 256), c.channels);

        // The measuring settings are neutral, whatever the sliders say.
        SetSlider(render, "Threshold", {101, 151});
        if (c.mode == 1) {
            driver.RequestHistogram(true, 1, false);
            driver.SetAutoWindowFractions(glm::vec2(0.3f, 0.0f));
        } else {
            driver.RequestHistogram(true, 2, false);
        }
        driver.RunStatisticsPass();

        // The ends of the slider range, kept for the channels the project does not have and for
        // the high end of a threshold.
        glm::vec4 low(-4.0f), high(0.0f);
        for (int ch = 0; ch < c.channels; ++ch) {
            if (c.mode == 1) {
                const glm::ivec2 bins = StatisticsResults::AutomaticWindowBins(fractions, ch, glm::vec2(0.3f, 0.0f));
                low[ch] = StatisticsResults::SliderValueOfBin(bins.x);
                high[ch] = StatisticsResults::SliderValueOfBin(bins.y);
            } else {
                // Bin 0 is left out so that empty background does not weigh on the threshold; 255
                // counts remain, the first of them for bin 1.
                std::vector<double> counts;
                for (int r = 1; r < 256; ++r)
                    counts.push_back(fractions[static_cast<size_t>(r)][ch]);
                low[ch] = StatisticsResults::SliderValueOfBin(ComputeAutoThreshold(counts));
            }
        }
        const char* vec2Name = c.mode == 1 ? "Window" : "Threshold";
        // With one channel the result goes into the vec2 parameter. With two, the vec2 is at its
        // full range and the results are in the per-channel parameters. An automatic threshold
        // sets the low end alone, so the 151 written above must have given way to 0.
        const glm::vec2 expected = c.channels == 1 ? glm::vec2(low.x, c.mode == 1 ? high.x : 0.0f) : glm::vec2(-4, 0);
        const glm::vec2 written = render.FindVec2Parameter(vec2Name)->value;
        EXPECT_NEAR(written.x, expected.x, 1e-5f);
        EXPECT_NEAR(written.y, expected.y, 1e-5f);
        if (c.perChannel) {
            const char* lowName = c.mode == 1 ? "RGBA Window Low" : "RGBA Threshold Low";
            const char* highName = c.mode == 1 ? "RGBA Window High" : "RGBA Threshold High";
            const glm::vec4 lows = render.FindVec4Parameter(lowName)->value;
            const glm::vec4 highs = render.FindVec4Parameter(highName)->value;
            // All four components are compared, so writing a channel that does not exist would
            // show up too.
            for (int ch = 0; ch < 4; ++ch) {
                EXPECT_NEAR(lows[ch], low[ch], 1e-5f) << "channel " << ch;
                EXPECT_NEAR(highs[ch], high[ch], 1e-5f) << "channel " << ch;
            }
        }
        // The next frame measures the plain histogram of the new settings.
        EXPECT_TRUE(driver.GetStatsRequested());
        EXPECT_EQ(driver.GetStatsMode(), 0);
        EXPECT_FALSE(driver.GetStatsReady());
        EXPECT_EQ(m_core.sliderRebuilds, 1);
        // In narration state 2 the new settings are applied but not shared; otherwise exactly one
        // message goes out.
        if (c.narration == 2) {
            EXPECT_TRUE(m_core.shared.empty());
        } else {
            ASSERT_EQ(m_core.shared.size(), 1u);
            // Searching backwards from position 0 can match only at the start, so this tests the
            // prefix, which tells an attached project from the main one.
            EXPECT_EQ(m_core.shared[0].rfind(c.attached ? "attached:{" : "main:{", 0), 0u) << m_core.shared[0];
            EXPECT_EQ(m_core.shared[0].find('\n'), std::string::npos) << "one line, no indentation";
        }
        // Serves the plain request left by the automatic pass, which confirms that it can run and
        // leaves nothing pending.
        driver.RunStatisticsPass();
        EXPECT_TRUE(driver.GetStatsReady());

        render.EnableOption("COLORRGB", false, true);
        SetSlider(render, "Threshold", {0, 255});
        SetSlider(render, "Window", {0, 255});
        m_core.narrationState = 0;
        m_core.main.attached = false;
    }
}

TEST_F(StatisticsPassTest, AChannelWhollyInBinZeroGetsTheFullWindowAndThresholdZero)
{
    OctreeDriver& driver = Open(1);
    // Only the root is drawn, and its texture is replaced by zeros.
    DrawList({0});
    // Every voxel now falls into bin 0, which leaves the automatic choices no other bin to work
    // from.
    m_driver->GetBlockSlot(0)->Upload(Raster::ConstructEmpty(Raster::R8, glm::ivec3(kBlockEdge)));
    RenderSchemes::Render& render = CurrentRender();
    driver.RequestHistogram(true, 1, false);
    driver.SetAutoWindowFractions(glm::vec2(0.3f, 0.0f));
    driver.RunStatisticsPass();
    EXPECT_NEAR(render.FindVec2Parameter("Window")->value.x, -4.0f, 1e-5f);
    EXPECT_NEAR(render.FindVec2Parameter("Window")->value.y, 0.0f, 1e-6f);
    // The window pass leaves a plain histogram request behind. Running it here lets the threshold
    // request below start with nothing pending.
    driver.RunStatisticsPass();

    driver.RequestHistogram(true, 2, false);
    driver.RunStatisticsPass();
    EXPECT_NEAR(render.FindVec2Parameter("Threshold")->value.x, -4.0f, 1e-5f);
    SetSlider(render, "Window", {0, 255});
    SetSlider(render, "Threshold", {0, 255});
}

TEST_F(StatisticsPassTest, MeshingByIntensityListsTheValuesPresentInChannelZero)
{
    for (ProjectIO::DataType type : {ProjectIO::UINT8, ProjectIO::UINT16}) {
        SCOPED_TRACE(type == ProjectIO::UINT8 ? "8 bits" : "16 bits");
        OctreeDriver& driver = Open(2, type);
        const std::vector<int> nodes{2, 7};
        DrawList(nodes);
        // The second data type would otherwise find the callback of the first one still in the
        // list.
        m_core.main.callbacks.clear();
        driver.RequestHistogram(true, 3, false);
        driver.RunStatisticsPass();

        // A set yields ascending values without duplicates, which is the order the vector
        // comparison below demands. Zero is left out because it gets no segment.
        std::set<uint16_t> present;
        ForEachVoxel(nodes, [&](int node, const glm::ivec3& v) {
            const int value = m_project->Value(node, v, 0);
            if (value != 0)
                present.insert(static_cast<uint16_t>(value));
        });
        EXPECT_EQ(driver.GetSegmentIDs(), std::vector<uint16_t>(present.begin(), present.end()));
        EXPECT_TRUE(driver.GetSegmentIDsReady());
        EXPECT_FALSE(driver.GetStatsRequested());
        // This mode yields a list of values and no histogram to display, so the histogram is not
        // announced as ready.
        EXPECT_FALSE(driver.GetStatsReady());
        EXPECT_EQ(driver.GetStatsMode(), 0);
        EXPECT_EQ(m_core.main.callbacks, std::vector<std::string>{"CreateMeshByIntensity"});
    }
}

// --- Colocalisation and mask volumes ----------------------------------------------------------

TEST_F(StatisticsPassTest, ColocalisationAgreesWithTheCpuAndIsLogged)
{
    OctreeDriver& driver = Open(2);
    DrawList(kChildren);
    RenderSchemes::Render& render = CurrentRender();
    render.EnableOption("COLORRGB", true, true);
    // The window and the threshold are moved in different places so that both ways of switching a
    // voxel off take part.
    SetSlider(render, "Window", {41, 255});
    render.FindVec4Parameter("RGBA Threshold High")->value =
        glm::vec4(0.0f, StatisticsResults::SliderValueOfBin(171), 0.0f, 0.0f);
    m_core.main.roi.colocChannels = glm::ivec2(0, 1);
    const SliderUniforms s = StatisticsResults::FromRender(render, true);

    // In order: weight of the voxels with both channels on, with the first on, and with the second
    // on.
    double sums[3] = {0.0, 0.0, 0.0};
    ForEachVoxel(kChildren, [&](int node, const glm::ivec3& v) {
        // A channel is on when its value lies within the thresholds and is shown brighter than
        // black. Under a window that starts at bin 41, a value of 40 is clamped to 0 and counts as
        // off even though it passes the thresholds.
        auto on = [&](int c) {
            const float value = Normalised(node, v, c);
            if (value < s.thresholdLow[c] || value > s.thresholdHigh[c])
                return false;
            const float windowed =
                glm::clamp((value - s.windowLow[c]) / std::max(s.windowHigh[c] - s.windowLow[c], 1e-6f), 0.0f, 1.0f);
            return s.intensity[c] * std::pow(windowed, std::max(s.contrast[c], 1e-3f)) > 0.0f;
        };
        const bool first = on(0), second = on(1);
        sums[0] += first && second ? Weight(node) : 0.0;
        sums[1] += first ? Weight(node) : 0.0;
        sums[2] += second ? Weight(node) : 0.0;
    });
    // Together with the next check this makes the overlap real but partial. Coefficients of 0 or 1
    // could agree with the driver even if the channels were confused.
    ASSERT_GT(sums[0], 0.0);
    ASSERT_LT(sums[0], std::min(sums[1], sums[2]));

    LogCapture log;
    driver.RequestColocalisation(true);
    driver.RunStatisticsPass();
    EXPECT_TRUE(driver.GetColocReady());
    EXPECT_FALSE(driver.GetColocRequested());
    const glm::vec2 coefficients = driver.GetColocCoefficients();
    // The overlap is divided by each channel's own weight: 2 in common out of 4 and 8 would give
    // 0.5 and 0.25.
    EXPECT_NEAR(coefficients.x, sums[0] / sums[1], 1e-5);
    EXPECT_NEAR(coefficients.y, sums[0] / sums[2], 1e-5);
    char line[128];
    // The line is built from the coefficients the driver returned and not from the CPU's, so a
    // rounding difference in the fifth decimal cannot break the text comparison.
    std::snprintf(line, sizeof(line), "I: The coefficients are %.5f, %.5f", coefficients.x, coefficients.y);
    EXPECT_TRUE(log.Contains(line)) << log.Text();

    render.EnableOption("COLORRGB", false, true);
    SetSlider(render, "Window", {0, 255});
}

TEST_F(StatisticsPassTest, MaskVolumesAgreeWithTheCpu)
{
    OctreeDriver& driver = Open(1);
    const std::vector<int> nodes{0};
    DrawList(nodes);
    // The current mask spans the data box at half the root's resolution.
    m_renderer->SetMaskSize(glm::ivec3(8));
    m_renderer->ResetMask(false);
    Raster& mask = *m_renderer->GetMaskRaster();
    // Gives the ids 0, 7 and 300 to 307. Those above 255 show that ids are counted over more than
    // eight bits.
    auto maskValue = [](const glm::ivec3& t) { return t.x < 2 ? 0 : (t.y < 4 ? 7 : 300 + t.z); };
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                reinterpret_cast<uint16_t*>(mask.GetScanLinePtr(y, z))[x] = static_cast<uint16_t>(maskValue({x, y, z}));
    m_renderer->ResetMask(true);
    m_renderer->GetMaskTexture().Bind(6);

    std::map<int, double> expected;
    // Halving the voxel coordinate finds its mask voxel, since 16 root voxels meet 8 mask voxels
    // along an axis. Id 7 covers 6 * 4 * 8 = 192 mask voxels, or 1536 root voxels of 1/512 each, a
    // volume of 3.
    ForEachVoxel(nodes, [&](int node, const glm::ivec3& v) { expected[maskValue(v / 2)] += Weight(node); });
    driver.RequestMaskVolumes(true);
    driver.RunStatisticsPass();
    EXPECT_FALSE(driver.GetMaskVolumesRequested());
    for (const auto& [id, volume] : expected)
        EXPECT_NEAR(driver.GetMaskVolume(static_cast<uint16_t>(id)), volume, 1e-4) << "id " << id;
    // An id that occurs nowhere in the mask has volume 0.
    EXPECT_EQ(driver.GetMaskVolume(8), 0.0f);
    // The map is ordered by id, so this list ascends as the driver's must. Id 0 has a volume but
    // is not reported as used.
    std::vector<uint16_t> used;
    for (const auto& [id, volume] : expected)
        if (id != 0)
            used.push_back(static_cast<uint16_t>(id));
    EXPECT_EQ(driver.GetUsedMaskIDs(), used);
    EXPECT_EQ(m_core.main.roi.calls, (std::vector<std::string>{"MenusDirty", "MenusDirty"}));
    EXPECT_EQ(m_core.main.callbacks, std::vector<std::string>{"CreateStackForMaskMVD"});
    glActiveTexture(GL_TEXTURE6);
    glBindTexture(GL_TEXTURE_3D, 0);
    glActiveTexture(GL_TEXTURE0);
}

// --- Ray cast -----------------------------------------------------------------------------

TEST_F(StatisticsPassTest, BeforeTheRootIsResidentTheRayCastWaits)
{
    // The root is withheld, so the children can be drawn while the root's slot has no data.
    OctreeDriver& driver = Open(1, ProjectIO::UINT8, {0});
    DrawList({1, 2});
    TestRayCaster& caster = m_core.main.rayCaster;
    caster.transform = glm::scale(glm::mat4(1.0f), glm::vec3(0.5f));
    caster.gridFromVoxelSize = glm::vec2(4.0f);
    driver.RequestCastRays(true);
    driver.RunStatisticsPass();
    EXPECT_TRUE(driver.GetCastRaysRequested());
    EXPECT_EQ(caster.profileDeliveries, 0);
    // A grid of 4 is widened once the cast goes ahead, so an unset flag shows that the caller's
    // box was left alone while waiting.
    EXPECT_FALSE(caster.reprojection);
    // The grid was still derived from the level drawn: the children's voxels.
    ASSERT_EQ(caster.voxelSizes.size(), 1u);
    EXPECT_EQ(caster.voxelSizes[0], glm::vec3(1.0f));
}

TEST_F(StatisticsPassTest, SmallRayGridsAreWidenedAndIntervalsStayBounded)
{
    struct Case {
        const char* name;
        // Rays along each side of the grid, before the driver widens it.
        float grid;
        float boxScale;
        float expectedGrid;
        // For the grid of 4 the first column grows from 0.5 to 0.5 * 28 / 4 = 3.5, and 4 * 3.5 =
        // 14. For 232 it becomes 0.5 * 256 / 232, about 0.55, which gives 2.2, rounded to 2. The
        // long box would need 800 and is cut to 512.
        int expectedIntervals; // from the box's first column after widening
        bool refused;          // more words than a storage block holds
    };
    // Root drawn: h = 1/2, voxel size 1; K = round(1/2 * 8 * |first column|).
    const Case cases[] = {
        {"232 grows by 24", 232.0f, 0.5f, 256.0f, 2, false},
        {"233 stays", 233.0f, 0.5f, 233.0f, 2, false},
        {"a small grid", 4.0f, 0.5f, 28.0f, 14, false},
        {"a long box is held at 512 intervals", 240.0f, 200.0f, 240.0f, 512, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OctreeDriver& driver = Open(1);
        DrawList({0});
        TestRayCaster& caster = m_core.main.rayCaster;
        // Starts from a fresh caster, because the deliveries and the transform of the case before
        // would otherwise remain.
        caster = TestRayCaster();
        // The box is moved off the origin so that a widening about the origin instead of the box's
        // centre would shift it visibly.
        const glm::mat4 box = glm::translate(glm::mat4(1.0f), glm::vec3(0.1f, 0.2f, 0.3f)) *
                              glm::scale(glm::mat4(1.0f), glm::vec3(c.boxScale));
        caster.transform = box;
        caster.gridFromVoxelSize = glm::vec2(c.grid);
        driver.RequestCastRays(true);
        driver.RunStatisticsPass();
        EXPECT_EQ(caster.grid, glm::vec2(c.expectedGrid));
        const bool widened = c.expectedGrid != c.grid;
        EXPECT_EQ(caster.reprojection, widened);
        if (widened) {
            // The box as it was before widening is kept, so the result can be brought back to it.
            EXPECT_EQ(caster.unwidened, box);
            // Box and grid grow by the same factor, so the spacing of the rays is unchanged; 232
            // gives 256 / 232, about 1.103. The y axis runs along the rays and keeps its length.
            const float s = (c.grid + 24.0f) / c.grid;
            EXPECT_NEAR(caster.transform[0][0], c.boxScale * s, 1e-4f);
            EXPECT_NEAR(caster.transform[1][1], c.boxScale, 1e-5f);
            EXPECT_NEAR(caster.transform[2][2], c.boxScale * s, 1e-4f);
            // Widened about its own centre.
            EXPECT_NEAR(glm::length(glm::vec3(caster.transform[3]) - glm::vec3(0.1f, 0.2f, 0.3f)), 0.0f, 1e-5f);
        }
        EXPECT_EQ(driver.GetRayIntervalCount(), c.expectedIntervals);
        // A refused cast is dropped like a finished one, and differs in that no profile is
        // delivered.
        EXPECT_FALSE(driver.GetCastRaysRequested());
        EXPECT_EQ(caster.profileDeliveries, c.refused ? 0 : 1);
    }
}

TEST_F(StatisticsPassTest, RayProfilesAgreeWithTheCpu)
{
    OctreeDriver& driver = Open(1);
    const std::vector<int> nodes{0};
    DrawList(nodes);
    TestRayCaster& caster = m_core.main.rayCaster;
    caster.transform = glm::scale(glm::mat4(1.0f), glm::vec3(0.5f));
    caster.gridFromVoxelSize = glm::vec2(4.0f);
    driver.RequestCastRays(true);
    driver.RunStatisticsPass();
    ASSERT_EQ(caster.profileDeliveries, 1);
    EXPECT_FALSE(driver.GetCastRaysRequested());

    // Read after the pass, since the driver has widened the requested 4 to 28; the arrays below
    // must have the final size.
    const int grid = static_cast<int>(caster.grid.x);
    const int intervals = driver.GetRayIntervalCount();
    ASSERT_EQ(grid, 28);
    ASSERT_EQ(intervals, 14);
    const size_t rays = static_cast<size_t>(grid) * grid;
    std::vector<std::vector<double>> sums(rays, std::vector<double>(static_cast<size_t>(intervals), 0.0));
    std::vector<std::vector<double>> largest = sums, counts = sums;
    // The caster's transform is the widened one by now, so this leads from data space into the box
    // the rays were cast through.
    const glm::mat4 inverse = glm::inverse(caster.transform);
    ForEachVoxel(nodes, [&](int node, const glm::ivec3& v) {
        const glm::vec3 data = (glm::vec3(v) + 0.5f) / static_cast<float>(kBlockEdge);
        // Maps the voxel's centre from 0..1 to -1..1 and then into the box, whose inside is -1 to
        // 1 along each axis.
        const glm::vec3 b(inverse * glm::vec4((data - 0.5f) * 2.0f, 1.0f));
        // In x and z the widened box exceeds the data, but in y it covers the middle half, so rows
        // 4 to 11 of the block remain.
        if (glm::any(glm::greaterThan(glm::abs(b), glm::vec3(1.0f))))
            return;
        // Voxel 0 in x lies at -0.9375 / 3.5, about -0.268 in the box, and lands in column 10. The
        // minimum keeps a coordinate of exactly 1 in the last column.
        const int column = std::min(static_cast<int>(std::floor((b.x + 1.0f) * 0.5f * grid)), grid - 1);
        const int row = std::min(static_cast<int>(std::floor((b.z + 1.0f) * 0.5f * grid)), grid - 1);
        // Intervals count from the top of the box downwards: row 11 has b.y = 0.875 and falls into
        // interval 0, row 4 has -0.875 and falls into interval 13.
        const int interval = std::min(static_cast<int>(std::floor((1.0f - b.y) * 0.5f * intervals)), intervals - 1);
        const size_t ray = static_cast<size_t>(column + grid * row);
        const int intensity = m_project->Value(node, v, 0);
        // A root voxel stands for eight finest ones, so its stored value counts eightfold in the
        // sum, while the maximum below takes it once.
        sums[ray][static_cast<size_t>(interval)] += intensity * 8.0;
        largest[ray][static_cast<size_t>(interval)] =
            std::max(largest[ray][static_cast<size_t>(interval)], static_cast<double>(intensity));
        counts[ray][static_cast<size_t>(interval)] += 8.0;
    });
    ASSERT_EQ(caster.sums.size(), rays);
    int filled = 0;
    for (size_t ray = 0; ray < rays; ++ray)
        for (size_t i = 0; i < static_cast<size_t>(intervals); ++i) {
            // The expected numbers are whole and small enough for a double to hold exactly, so the
            // comparison needs no tolerance.
            ASSERT_EQ(caster.sums[ray][i], sums[ray][i]) << "ray " << ray << ", interval " << i;
            // The caster's second series holds the largest value met in an interval.
            ASSERT_EQ(caster.seconds[ray][i], largest[ray][i]) << "ray " << ray << ", interval " << i;
            ASSERT_EQ(caster.counts[ray][i], counts[ray][i]) << "ray " << ray << ", interval " << i;
            filled += counts[ray][i] > 0.0 ? 1 : 0;
        }
    // The 16 voxels in x and in z fall on 8 columns and 8 rows, and the 8 remaining layers in y on
    // 8 different intervals, so 512 entries are filled. The bound keeps the comparison from
    // passing on empty profiles.
    EXPECT_GT(filled, 100);
}
