// The combined reader over two projects written to disk by the test and
// placed by hand in the scene: the grid, the samples of each project in the
// world, type widening, frame repetition, the sample magnitude and the
// refusals.
#include "WrittenProjectTestSupport.h"

#include "projects/CombinedVolumeReader.h"
#include "projects/VoxelProject.h"

#include "volumerender/ITransformation.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include "projectstore/ProjectIO.h"

#include <gtest/gtest.h>

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

using namespace LumivoxTest;

namespace {

constexpr int kCombinedEdge = 8;

class CombinedVolumeReaderTest : public ProjectGLTest {
protected:
    void TearDown() override
    {
        m_core->CloseProjects();
        ProjectGLTest::TearDown();
    }

    // The main project at the origin, the attached one at `attachedAt`.
    void Place(const ProjectRecipe& main, const ProjectRecipe& attached, const glm::vec3& attachedAt)
    {
        const SB::Path a = WriteProject(m_folder, "main", main);
        const SB::Path b = WriteProject(m_folder, "attached", attached);
        m_core->SetProject(std::make_unique<PlacedVoxelProject>(m_core.get(), false, a, glm::vec3(0.0f)));
        m_core->SetAttachedProject(std::make_unique<PlacedVoxelProject>(m_core.get(), true, b, attachedAt));
    }

    // The value the voxel containing the world point has in a project placed
    // at `at` (1 voxel = 1 world unit); -1 outside the volume (faces
    // included), -2 within 1e-3 of a voxel boundary, where rounding decides.
    static int64_t Expected(const glm::dvec3& world, const glm::dvec3& at, const ProjectRecipe& recipe, int c, int t)
    {
        const glm::dvec3 p = world - at + glm::dvec3(kCombinedEdge / 2.0);
        if (glm::any(glm::lessThanEqual(p, glm::dvec3(0.0))) || glm::any(glm::greaterThanEqual(p, glm::dvec3(kCombinedEdge))))
            return -1;
        const glm::dvec3 fraction = p - glm::floor(p);
        if (glm::any(glm::lessThan(fraction, glm::dvec3(1e-3))) || glm::any(glm::greaterThan(fraction, glm::dvec3(1 - 1e-3))))
            return -2;
        return recipe.value(glm::ivec3(glm::floor(p)), c, std::min(t, recipe.frames - 1));
    }

    TempDir m_home;
    ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
    TempDir m_folder;
};

TEST_F(CombinedVolumeReaderTest, TwoProjectsSideBySideBecomeTwoChannelsOfOneGrid)
{
    const ProjectRecipe main, attached;
    const glm::vec3 attachedAt(kCombinedEdge, 0.0f, 0.0f);
    Place(main, attached, attachedAt);
    auto reader = std::make_shared<CombinedVolumeReader>(m_core.get());
    ASSERT_EQ(reader->GetRefusal(), "");
    EXPECT_EQ(reader->GetChannelsCount(), ProjectIO::TwoChannels);
    EXPECT_EQ(reader->GetDataType(), ProjectIO::UINT8);
    EXPECT_EQ(reader->GetFrameCount(), 1);
    EXPECT_TRUE(reader->HasSupportOfArbitraryReads());
    // The world box spans both volumes; the default magnitude is one
    // volume's diagonal in voxels.
    EXPECT_EQ(reader->GetWorldMinimum(), glm::vec3(-4.0f));
    EXPECT_EQ(reader->GetWorldMaximum(), glm::vec3(12.0f, 4.0f, 4.0f));
    EXPECT_FLOAT_EQ(reader->GetSampleMagnitude(), std::sqrt(3.0f) * kCombinedEdge);
    const float diagonal = std::sqrt(16.0f * 16 + 64 + 64);
    EXPECT_NEAR(reader->GetStep().x, diagonal / reader->GetSampleMagnitude(), 1e-5f);
    EXPECT_NEAR(reader->GetStep().y, reader->GetStep().x, 1e-5f);
    const glm::ivec3 size = reader->GetSize();
    EXPECT_EQ(size, glm::ivec3(11, 5, 5)); // 13.86 x (0.816, 0.408, 0.408), truncated

    // A finer grid, so that the samples meet many voxels of each volume.
    reader->SetSampleMagnitude(diagonal * 2.5f);
    const glm::ivec3 fine = reader->GetSize();
    DataProvider provider(reader);
    const Raster block = provider.ReadBlock(glm::ivec3(0), fine, 0);
    ASSERT_TRUE(block.Valid());
    ASSERT_EQ(block.GetDataType(), Raster::RG8);
    int checked[2] = {0, 0}, outside[2] = {0, 0};
    const glm::dvec3 step(reader->GetStep()), minimum(reader->GetWorldMinimum());
    for (int z = 0; z < fine.z; ++z)
        for (int y = 0; y < fine.y; ++y)
            for (int x = 0; x < fine.x; ++x) {
                const glm::dvec3 world = minimum + glm::dvec3(x, y, z) * step;
                for (int c = 0; c < 2; ++c) {
                    const int64_t expected =
                        Expected(world, c == 0 ? glm::dvec3(0.0) : glm::dvec3(attachedAt), main, 0, 0);
                    if (expected == -2)
                        continue;
                    const uint32_t got = ComponentOf(block, glm::ivec3(x, y, z), c);
                    if (expected == -1) {
                        ++outside[c];
                        ASSERT_EQ(got, 0u) << x << " " << y << " " << z << " channel " << c;
                    } else {
                        ++checked[c];
                        ASSERT_EQ(got, static_cast<uint32_t>(expected)) << x << " " << y << " " << z << " channel " << c;
                    }
                }
            }
    for (int c = 0; c < 2; ++c) {
        EXPECT_GT(checked[c], 500) << c;
        EXPECT_GT(outside[c], 500) << c;
    }

    // A block away from the origin gives the same voxels.
    const Raster part = provider.ReadBlock(glm::ivec3(3, 2, 4), glm::ivec3(5, 4, 3), 0);
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                for (int c = 0; c < 2; ++c)
                    ASSERT_EQ(ComponentOf(part, {x, y, z}, c), ComponentOf(block, glm::ivec3(x + 3, y + 2, z + 4), c));
}

TEST_F(CombinedVolumeReaderTest, APositionOnABoxFaceReadsZero)
{
    // Every voxel of both volumes holds 9: only the box test makes a 0.
    ProjectRecipe nine;
    nine.value = [](const glm::ivec3&, int, int) { return 9u; };
    Place(nine, nine, glm::vec3(kCombinedEdge, 0.0f, 0.0f));
    CombinedVolumeReader reader(m_core.get());
    ASSERT_EQ(reader.GetRefusal(), "");
    // With 16 cells along x the step is 1 and the corners of the cells are
    // the volumes' faces: voxel 0 lies on the main volume's minimum faces.
    reader.SetSampleMagnitude(glm::length(reader.GetWorldMaximum() - reader.GetWorldMinimum()));
    const Raster block = reader.ReadBlock(glm::ivec3(0), glm::ivec3(1, 1, 1), 0);
    EXPECT_EQ(ComponentOf(block, glm::ivec3(0), 0), 0u);
    EXPECT_EQ(ComponentOf(block, glm::ivec3(0), 1), 0u);
    // One step inside both the y and z faces and x inside: the value.
    const Raster inside = reader.ReadBlock(glm::ivec3(0), glm::ivec3(4, 4, 4), 0);
    EXPECT_EQ(ComponentOf(inside, glm::ivec3(0, 2, 2), 0), 0u); // x on the face
    EXPECT_EQ(ComponentOf(inside, glm::ivec3(2, 0, 2), 0), 0u); // y on the face
    EXPECT_EQ(ComponentOf(inside, glm::ivec3(2, 2, 2), 0), 9u);
}

TEST_F(CombinedVolumeReaderTest, ANarrowerProjectIsScaledToTheWiderType)
{
    ProjectRecipe full8;
    full8.value = [](const glm::ivec3&, int, int) { return 255u; };
    ProjectRecipe sixteen;
    sixteen.type = ProjectIO::UINT16;
    sixteen.value = [](const glm::ivec3&, int, int) { return 1000u; };
    Place(full8, sixteen, glm::vec3(0.0f, kCombinedEdge, 0.0f));
    CombinedVolumeReader reader(m_core.get());
    ASSERT_EQ(reader.GetRefusal(), "");
    EXPECT_EQ(reader.GetDataType(), ProjectIO::UINT16);
    const Raster block = reader.ReadBlock(glm::ivec3(0), reader.GetSize(), 0);
    ASSERT_EQ(block.GetDataType(), Raster::RG16);
    // The centre of the main volume, and of the attached one.
    const glm::vec3 cellsPerUnit = 1.0f / reader.GetStep();
    const glm::ivec3 mainCentre(glm::vec3(4.0f, 4.0f, 4.0f) * cellsPerUnit);
    const glm::ivec3 attachedCentre(glm::vec3(4.0f, 12.0f, 4.0f) * cellsPerUnit);
    EXPECT_EQ(ComponentOf(block, mainCentre, 0), 65535u);
    EXPECT_EQ(ComponentOf(block, mainCentre, 1), 0u);
    EXPECT_EQ(ComponentOf(block, attachedCentre, 0), 0u);
    EXPECT_EQ(ComponentOf(block, attachedCentre, 1), 1000u);
}

TEST(CombinedVolumeReaderFactorTest, WideningMapsTheFullRange)
{
    struct Case {
        ProjectIO::DataType from, to;
        uint32_t factor;
    };
    const Case cases[] = {
        {ProjectIO::UINT8, ProjectIO::UINT8, 1u},    {ProjectIO::UINT8, ProjectIO::UINT16, 257u},
        {ProjectIO::UINT16, ProjectIO::UINT32, 65537u}, {ProjectIO::UINT8, ProjectIO::UINT32, 16843009u},
        {ProjectIO::UINT16, ProjectIO::UINT16, 1u},  {ProjectIO::UINT32, ProjectIO::UINT32, 1u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CombinedVolumeReader::WideningFactor(c.from, c.to), c.factor) << c.from << " to " << c.to;
        // The largest sample of the narrower type becomes the largest of the wider one.
        const uint64_t top = (uint64_t(1) << (8 * BytesOf(c.from))) - 1;
        EXPECT_EQ(top * c.factor, (uint64_t(1) << (8 * BytesOf(c.to))) - 1);
    }
}

TEST_F(CombinedVolumeReaderTest, FramesBeyondAProjectRepeatItsLastFrame)
{
    ProjectRecipe three;
    three.frames = 3;
    ProjectRecipe five;
    five.frames = 5;
    Place(three, five, glm::vec3(0.0f, 0.0f, kCombinedEdge));
    CombinedVolumeReader reader(m_core.get());
    ASSERT_EQ(reader.GetRefusal(), "");
    EXPECT_EQ(reader.GetFrameCount(), 5);
    const glm::ivec3 size = reader.GetSize();
    const glm::vec3 cellsPerUnit = 1.0f / reader.GetStep();
    // A cell inside each volume, away from voxel boundaries.
    const glm::ivec3 inMain(glm::vec3(3.5f, 4.5f, 2.5f) * cellsPerUnit);
    const glm::ivec3 inAttached(glm::vec3(3.5f, 4.5f, 10.5f) * cellsPerUnit);
    const Raster frame2 = reader.ReadBlock(glm::ivec3(0), size, 2);
    for (int t = 3; t < 5; ++t) {
        SCOPED_TRACE(t);
        const Raster later = reader.ReadBlock(glm::ivec3(0), size, t);
        EXPECT_EQ(ComponentOf(later, inMain, 0), ComponentOf(frame2, inMain, 0));
        EXPECT_NE(ComponentOf(later, inMain, 0), 0u);
        // The attached project has frames of its own there.
        EXPECT_NE(ComponentOf(later, inAttached, 1), ComponentOf(frame2, inAttached, 1));
    }
}

TEST_F(CombinedVolumeReaderTest, TwiceTheMagnitudeDoublesTheGrid)
{
    Place(ProjectRecipe(), ProjectRecipe(), glm::vec3(5.0f, 3.0f, -2.0f));
    CombinedVolumeReader reader(m_core.get());
    ASSERT_EQ(reader.GetRefusal(), "");
    const glm::ivec3 size = reader.GetSize();
    const glm::vec3 step = reader.GetStep();
    const float magnitude = reader.GetSampleMagnitude();
    reader.SetSampleMagnitude(2.0f * magnitude);
    const glm::ivec3 doubled = reader.GetSize();
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_GE(doubled[axis], 2 * size[axis]) << axis;
        EXPECT_LE(doubled[axis], 2 * size[axis] + 1) << axis;
        EXPECT_NEAR(reader.GetStep()[axis], step[axis] / 2.0f, 1e-5f) << axis;
    }
    // Nothing but a positive magnitude is taken.
    for (float refused : {0.0f, -3.0f, NAN}) {
        reader.SetSampleMagnitude(refused);
        EXPECT_EQ(reader.GetSampleMagnitude(), 2.0f * magnitude);
        EXPECT_EQ(reader.GetSize(), doubled);
    }
}

TEST_F(CombinedVolumeReaderTest, ProvidersAreRefusedForWhatCannotBeCombined)
{
    // One project only.
    const SB::Path a = WriteProject(m_folder, "alone", ProjectRecipe());
    m_core->SetProject(std::make_unique<PlacedVoxelProject>(m_core.get(), false, a, glm::vec3(0.0f)));
    EXPECT_FALSE(GetCombinedDataProvider(m_core.get()).Valid());
    EXPECT_FALSE(GetCombinedDataProvider(nullptr).Valid());

    // A float project: the lookups give integers, so nothing could be stored.
    ProjectRecipe floats;
    floats.type = ProjectIO::FLOAT;
    const SB::Path f = WriteProject(m_folder, "floats", floats);
    m_core->SetAttachedProject(std::make_unique<PlacedVoxelProject>(m_core.get(), true, f, glm::vec3(kCombinedEdge, 0, 0)));
    EXPECT_NE(CombinedVolumeReader(m_core.get()).GetRefusal(), "");
    EXPECT_FALSE(GetCombinedDataProvider(m_core.get()).Valid());

    // Three channels beside two: more than a volume holds.
    ProjectRecipe three;
    three.channels = 3;
    ProjectRecipe two;
    two.channels = 2;
    m_core->CloseProjects();
    Place(three, two, glm::vec3(kCombinedEdge, 0.0f, 0.0f));
    EXPECT_FALSE(GetCombinedDataProvider(m_core.get()).Valid());

    // Two integer projects combine.
    m_core->CloseProjects();
    Place(ProjectRecipe(), two, glm::vec3(kCombinedEdge, 0.0f, 0.0f));
    const DataProvider provider = GetCombinedDataProvider(m_core.get());
    ASSERT_TRUE(provider.Valid());
    EXPECT_EQ(provider.GetChannelsCount(), ProjectIO::ThreeChannels);
}

} // namespace
