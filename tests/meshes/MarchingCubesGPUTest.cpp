/*
 * Checks the step that classifies a raster's voxels in a compute shader ahead of meshing, from its
 * CPU-side arithmetic to the voxels it leaves behind. The first test needs no GL; the others use a
 * fixture that builds the Mask program, binds it and sets a few uniforms. They fill a small raster
 * with a known pattern, hand it to ClassifyRasterOnGPU with a mask volume, and compare the raster,
 * rewritten in place, with the same rule worked out on the CPU. The positiveMask setting is shared
 * state: tests that depend on it set it before the call, and the fixture restores it.
 */
#include "meshes/MarchingCubes.h"

#include "volumerender/VolumeTexture.h"
#include "volumerender/detail/ComputeSupport.h"

#include "render/GL.h"
#include "render/Shader.h"
#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"
#include "foundation/Raster.h"
#include "support/GLContextFixture.h"
#include "support/LogCapture.h"

#include <glm/gtc/matrix_transform.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

namespace {

TEST(MarchingCubesPrePassTest, GroupCountsAndRegionMatrix)
{
    struct Case {
        glm::ivec3 voxels;
        glm::uvec3 groups;
    };
    // Groups cover four voxels per axis, rounded up: 5 voxels need 2 groups, 65 need 17, and an
    // empty axis gives 0.
    const Case cases[] = {
        {{5, 5, 5}, {2, 2, 2}}, {{4, 4, 4}, {1, 1, 1}}, {{65, 8, 1}, {17, 2, 1}}, {{0, 3, 9}, {0, 1, 3}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MarchingCubes::ClassifyGroupCount(c.voxels), c.groups);

    EXPECT_EQ(MarchingCubes::RoiInverseTransform({0, 0, 0, 1, 1, 1}), glm::mat4(1.0f));
    // The box is its minimum corner followed by its maximum, and the matrix maps it onto the unit
    // cube: x = 0.75 becomes (0.75 - 0.25) / 0.5 = 1. Each side is 0.5 long, so the floats are
    // exact and can be compared with ==.
    const glm::mat4 m = MarchingCubes::RoiInverseTransform({0.25f, 0.5f, 0.0f, 0.75f, 1.0f, 0.5f});
    EXPECT_EQ(glm::vec3(m * glm::vec4(0.25f, 0.5f, 0.0f, 1.0f)), glm::vec3(0.0f));
    EXPECT_EQ(glm::vec3(m * glm::vec4(0.75f, 1.0f, 0.5f, 1.0f)), glm::vec3(1.0f));
}

uint16_t Read16(const Raster& raster, int x, int y, int z)
{
    // Copying the bytes avoids reading a 16-bit value through a byte pointer. The offset 2 * x
    // holds only for rasters with a single 16-bit channel, and nothing checks the coordinates.
    uint16_t value;
    std::memcpy(&value, raster.GetScanLinePtr(y, z) + 2 * x, 2);
    return value;
}

void Write16(Raster& raster, int x, int y, int z, uint16_t value)
{
    std::memcpy(raster.GetScanLinePtr(y, z) + 2 * x, &value, 2);
}

class MarchingCubesPrePassGLTest : public LumivoxTest::GLTest {
protected:
    void SetUp() override
    {
        // The base set-up must come first, as everything below needs the GL context.
        GLTest::SetUp();
        // The shipped shaders; resource folders stay for the whole process.
        static const bool resources = [] {
            SB::FileSystem::AddResourcesSearchPath(LUMIVOX_DATA_DIR);
            return true;
        }();
        (void)resources;
        // Saved before the assertion below can end SetUp early, because TearDown runs even then
        // and writes this value back.
        m_positiveMask = ConfigManager::GetBoolVariable("positiveMask");
        LumivoxTest::LogCapture log;
        m_program = ComputeSupport::LoadComputeProgram("Mask", "shaders/Mask.cs", "STATISTICS_PASS");
        ASSERT_GE(m_program->GetUniform("u_meshClassify").location, 0) << "the Mask program did not build: " << log.Text();
        // The tracked program is cleared before UseProgram, and the program is made current before
        // the uniforms are set, since GL uniform writes go to the current program.
        SB::SetCurrentProgram(-1);
        SB::UseProgram(*m_program);
        SB::SetUniform(m_program->GetUniform("u_overlapMask"), 0);
        SB::SetUniform(m_program->GetUniform("u_useColorMap"), 0);
        SB::SetUniform(m_program->GetUniform("u_nativeThreshold"), glm::vec2(0.3f, 0.8f));
    }

    void TearDown() override
    {
        ConfigManager::SetBoolVariable("positiveMask", m_positiveMask);
        // Released before the base teardown, while the GL context is still there to delete the
        // program.
        m_program.reset();
        GLTest::TearDown();
    }

    int IntUniform(const char* name)
    {
        // A uniform that isn't active has location -1; GL then reports an error and leaves the
        // variable alone, so the test sees -7, a value none of them expects.
        GLint value = -7;
        glGetUniformiv(m_program->GetProgram(), m_program->GetUniform(name).location, &value);
        return value;
    }

    float FloatUniform(const char* name)
    {
        GLfloat value = -7.0f;
        glGetUniformfv(m_program->GetProgram(), m_program->GetUniform(name).location, &value);
        return value;
    }

    glm::mat4 MatrixUniform(const char* name)
    {
        glm::mat4 value(-7.0f);
        glGetUniformfv(m_program->GetProgram(), m_program->GetUniform(name).location, &value[0][0]);
        return value;
    }

    // The raster's voxels are classified within the volume (the raster box
    // reaches past it on y), the region (up to 0.6 on y) and the range (x
    // from 1, z up to 2): the voxels left are those of x >= 1, y <= 1 and
    // z <= 2.
    static MarchingCubes::ClassifyInputs Inputs(bool splitByID)
    {
        MarchingCubes::ClassifyInputs inputs;
        // Three lower limits, then three upper ones, both inclusive; -1 leaves that side open.
        inputs.cellRange = {1, -1, -1, -1, -1, 2};
        inputs.roiBox = {0.0f, 0.0f, 0.0f, 1.0f, 0.6f, 1.0f};
        // Positions are taken at voxel centres: on y, (y + 0.5) / 5 * 1.25 gives 0.125, 0.375,
        // 0.625, 0.875 and 1.125. The region's 0.6 therefore keeps rows 0 and 1, and the volume's
        // edge at 1 alone would keep rows 0 to 3.
        inputs.rasterBox = {0.0f, 0.0f, 0.0f, 0.75f, 1.25f, 0.5f};
        inputs.splitByID = splitByID;
        inputs.maskType = true;
        return inputs;
    }

    // Restates the limits set in Inputs, so the two must change together. It doesn't hold for a
    // test that replaces roiBox.
    static bool InRegion(int x, int y, int z) { return x >= 1 && y <= 1 && z <= 2; }

    std::unique_ptr<SB::Shader> m_program;
    bool m_positiveMask = true;
    // The sides differ, so swapped axes show up, and 6 and 5 aren't multiples of 4, so the last
    // groups on x and y are only partly filled.
    const glm::ivec3 m_size{6, 5, 4};
};

TEST_F(MarchingCubesPrePassGLTest, LabelModeReadsTheMaskIdsInsideTheRegion)
{
    ConfigManager::SetBoolVariable("positiveMask", true);
    Raster raster = Raster::ConstructEmpty(Raster::R16, m_size);
    Raster maskIds = Raster::ConstructEmpty(Raster::R16, m_size);
    for (int z = 0; z < m_size.z; ++z)
        for (int y = 0; y < m_size.y; ++y)
            for (int x = 0; x < m_size.x; ++x) {
                // 999 is never a mask id (those are 0, 300, 600 and 900), so a voxel that kept its
                // source value would fail the comparison.
                Write16(raster, x, y, z, 999);
                Write16(maskIds, x, y, z, static_cast<uint16_t>((x + 2 * y + 3 * z) % 4 * 300));
            }
    VolumeTexture mask;
    mask.Reset();
    mask.Upload(maskIds);

    ASSERT_TRUE(MarchingCubes::ClassifyRasterOnGPU(raster, *m_program, mask, Inputs(true)));
    EXPECT_EQ(raster.GetDataType(), Raster::R16);
    for (int z = 0; z < m_size.z; ++z)
        for (int y = 0; y < m_size.y; ++y)
            for (int x = 0; x < m_size.x; ++x)
                ASSERT_EQ(Read16(raster, x, y, z), InRegion(x, y, z) ? Read16(maskIds, x, y, z) : 0)
                    << x << ", " << y << ", " << z;
    EXPECT_EQ(FloatUniform("u_positiveMask"), 1.0f);
    EXPECT_EQ(IntUniform("u_splitByID"), 1);
    EXPECT_EQ(IntUniform("u_meshClassify"), 0) << "the trim pass finds its own mode again";
    EXPECT_EQ(IntUniform("u_voxels"), 7);
    EXPECT_EQ(IntUniform("u_mask"), 6);
    EXPECT_EQ(FloatUniform("u_maskType"), 1.0f);
    // Exact equality is fair here because both sides come from the same function and the same box.
    EXPECT_EQ(MatrixUniform("u_roiITransform"), MarchingCubes::RoiInverseTransform(Inputs(true).roiBox));
    EXPECT_EQ(SB::GetCurrentProgram(), static_cast<int>(m_program->GetProgram()));
}

TEST_F(MarchingCubesPrePassGLTest, SegmentsOfAHalfFloatRasterComeBackAsSixteenBitIds)
{
    ConfigManager::SetBoolVariable("positiveMask", false);
    // Half floats 0, 0.25, 0.5 and 1 are the segment ids 0, 16384, 32768, 65535.
    const uint16_t halves[4] = {0x0000, 0x3400, 0x3800, 0x3C00};
    // Each id is the value times 65535, rounded: 0.25 gives 16383.75, hence 16384, and 0.5 gives
    // 32767.5, hence 32768.
    const uint16_t ids[4] = {0, 16384, 32768, 65535};
    Raster raster = Raster::ConstructEmpty(Raster::RHF, m_size);
    for (int z = 0; z < m_size.z; ++z)
        for (int y = 0; y < m_size.y; ++y)
            for (int x = 0; x < m_size.x; ++x)
                Write16(raster, x, y, z, halves[(x + y + z) % 4]);
    VolumeTexture mask;
    mask.Reset();
    MarchingCubes::ClassifyInputs inputs = Inputs(true);
    // The ids come from the raster's own values here, so the mask volume has nothing uploaded.
    inputs.cullOnly = true;
    inputs.roiBox = {0, 0, 0, 1, 1, 1};
    ASSERT_TRUE(MarchingCubes::ClassifyRasterOnGPU(raster, *m_program, mask, inputs));
    EXPECT_EQ(raster.GetDataType(), Raster::R16);
    EXPECT_EQ(raster.GetSize(), m_size);
    for (int z = 0; z < m_size.z; ++z)
        for (int y = 0; y < m_size.y; ++y)
            for (int x = 0; x < m_size.x; ++x) {
                // With the region opened to the whole volume, row 3 (centre 0.875) is kept, while
                // row 4 (1.125) still falls outside the volume.
                const bool inside = x >= 1 && y <= 3 && z <= 2;
                ASSERT_EQ(Read16(raster, x, y, z), inside ? ids[(x + y + z) % 4] : 0) << x << ", " << y << ", " << z;
            }
    EXPECT_EQ(FloatUniform("u_positiveMask"), 0.0f);
    EXPECT_EQ(MatrixUniform("u_roiITransform"), glm::mat4(1.0f));
}

// Byte mode over four channels: only the meshed channel's byte changes, to
// 1 where the data passes the threshold within the region, else 0.
TEST_F(MarchingCubesPrePassGLTest, ByteModeMarksTheChannelsByteOfEachMeshedVoxel)
{
    ConfigManager::SetBoolVariable("positiveMask", false);
    Raster raster = Raster::ConstructEmpty(Raster::RGBA8, m_size);
    // Neighbouring voxels and channels get different bytes, so a write to the wrong place is
    // noticed.
    auto byteAt = [](int x, int y, int z, int c) { return static_cast<uint8_t>((x * 37 + y * 11 + z * 5 + c * 61) % 256); };
    for (int z = 0; z < m_size.z; ++z)
        for (int y = 0; y < m_size.y; ++y)
            for (int x = 0; x < m_size.x; ++x)
                for (int c = 0; c < 4; ++c)
                    raster.GetScanLinePtr(y, z)[4 * x + c] = byteAt(x, y, z, c);
    VolumeTexture mask;
    mask.Reset();
    MarchingCubes::ClassifyInputs inputs = Inputs(false);
    inputs.channel = 2;
    ASSERT_TRUE(MarchingCubes::ClassifyRasterOnGPU(raster, *m_program, mask, inputs));
    EXPECT_EQ(raster.GetDataType(), Raster::RGBA8);
    EXPECT_EQ(IntUniform("u_channelCount"), 4);
    EXPECT_EQ(IntUniform("u_channel"), 2);
    EXPECT_EQ(IntUniform("u_bpChn"), 1);
    EXPECT_EQ(IntUniform("u_splitByID"), 0);
    int meshed = 0;
    for (int z = 0; z < m_size.z; ++z)
        for (int y = 0; y < m_size.y; ++y)
            for (int x = 0; x < m_size.x; ++x)
                for (int c = 0; c < 4; ++c) {
                    const uint8_t value = raster.GetScanLinePtr(y, z)[4 * x + c];
                    if (c != 2) {
                        ASSERT_EQ(value, byteAt(x, y, z, c)) << "an untouched channel";
                        continue;
                    }
                    // Bytes are compared as fractions of 255, so 0.3 to 0.8 passes 77 to 204.
                    // Voxel (1, 0, 0) has 37 + 122 = 159, about 0.62, and is meshed; (3, 0, 0) has
                    // 233, about 0.91, and isn't.
                    const float data = static_cast<float>(byteAt(x, y, z, c)) / 255.0f;
                    const bool inside = InRegion(x, y, z) && data >= 0.3f && data <= 0.8f;
                    meshed += inside;
                    ASSERT_EQ(value != 0, inside) << x << ", " << y << ", " << z;
                }
    // Guards against a pattern that meshes almost nothing, which would let an all-zero result
    // pass; this one meshes 8 voxels.
    EXPECT_GT(meshed, 3);
}

TEST_F(MarchingCubesPrePassGLTest, ARasterThatCannotHoldLabelsIsCleared)
{
    Raster raster = Raster::ConstructEmpty(Raster::RGBA8, m_size);
    // Filled with a nonzero byte so that the zeros checked below can only come from the call.
    std::memset(raster.GetData(), 0x5A, raster.GetDataSize());
    VolumeTexture mask;
    mask.Reset();
    LumivoxTest::LogCapture log;
    // Splitting by id needs 16-bit labels, which four 8-bit channels can't hold. The call returns
    // false, logs a message and zeroes every byte, so no stale data is left to be taken for
    // labels.
    EXPECT_FALSE(MarchingCubes::ClassifyRasterOnGPU(raster, *m_program, mask, Inputs(true)));
    for (uint64_t i = 0; i < raster.GetDataSize(); ++i)
        ASSERT_EQ(raster.GetData()[i], 0) << i;
    EXPECT_TRUE(log.Contains("ClassifyRasterOnGPU")) << log.Text();
}

} // namespace
