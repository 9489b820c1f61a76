#include "projectstore/CoordinateFrame.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <ostream>

using ProjectIO::CoordinateFrame;

namespace glm {
// Readable failures.
inline std::ostream& operator<<(std::ostream& out, const vec3& v)
{
    return out << "(" << v.x << ", " << v.y << ", " << v.z << ")";
}
} // namespace glm

namespace {

constexpr int kCentre = CoordinateFrame::kOriginCentre;
constexpr int kCorner = CoordinateFrame::kOriginCorner;
constexpr int kVoxels = CoordinateFrame::kUnitsVoxels;
constexpr int kPhysical = CoordinateFrame::kUnitsPhysical;

void ExpectNear(const glm::vec3& actual, const glm::vec3& expected)
{
    EXPECT_LE(glm::length(actual - expected), 1e-3f * (1.0f + glm::length(expected)))
        << "actual " << actual << " expected " << expected;
}

TEST(CoordinateFrameTest, ConstructorsGiveCentreOriginInPhysicalUnits)
{
    CoordinateFrame plain;
    EXPECT_EQ(plain.GetOrigin(), kCentre);
    EXPECT_EQ(plain.GetUnits(), kPhysical);
    EXPECT_EQ(plain.GetVoxelSize(), glm::vec3(1));
    EXPECT_EQ(plain.GetExtent(), glm::vec3(0));

    CoordinateFrame sized({2, 2, 4}, {100, 100, 50});
    EXPECT_EQ(sized.GetOrigin(), kCentre);
    EXPECT_EQ(sized.GetUnits(), kPhysical);
    EXPECT_EQ(sized.GetVoxelSize(), glm::vec3(2, 2, 4));
    EXPECT_EQ(sized.GetExtent(), glm::vec3(100, 100, 50));
}

TEST(CoordinateFrameTest, VoxelCornerToPhysicalCentreAndBack)
{
    const CoordinateFrame frame({2, 2, 4}, {100, 100, 50});
    EXPECT_EQ(frame.ToCustomFrame(glm::vec3(0), kCorner, kVoxels), glm::vec3(-100, -100, -100));
    EXPECT_EQ(frame.FromCustomFrame(glm::vec3(-100), kCorner, kVoxels), glm::vec3(0));

    CoordinateFrame cornerVoxels = frame;
    cornerVoxels.SetOrigin(kCorner);
    cornerVoxels.SetUnits(kVoxels);
    EXPECT_EQ(cornerVoxels.FromCustomFrame(glm::vec3(50, 50, 25), kCentre, kPhysical), glm::vec3(0));
    EXPECT_EQ(cornerVoxels.ToCustomFrame(glm::vec3(0), kCentre, kPhysical), glm::vec3(50, 50, 25));
}

// The frame of a project's files: physical units from the corner of the
// volume, with voxel (i, j, k) filling (i, j, k) to (i + 1, j + 1, k + 1)
// times the voxel size; the store's voxels from the volume's centre.
TEST(CoordinateFrameTest, TheCornerFrameMeasuresPhysicalUnitsFromTheOriginOfVoxelIndices)
{
    const CoordinateFrame frame = CoordinateFrame::FromCorner({0.25f, 0.5f, 2}, {44, 56, 31});
    EXPECT_EQ(frame.GetOrigin(), kCorner);
    EXPECT_EQ(frame.GetUnits(), kPhysical);
    EXPECT_EQ(frame.GetVoxelSize(), glm::vec3(0.25f, 0.5f, 2));
    EXPECT_EQ(frame.GetExtent(), glm::vec3(44, 56, 31));
    struct Case {
        glm::vec3 file;   // physical, from the corner
        glm::vec3 stored; // voxels, from the centre
    };
    const Case cases[] = {
        {{0, 0, 0}, {-22, -28, -15.5f}},       // the corner
        {{5.5f, 14, 31}, {0, 0, 0}},           // the centre, on an odd axis between voxels
        {{3.375f, 17.75f, 29}, {-8.5f, 7.5f, -1}}, // the middle of voxel (13, 35, 14)
        {{-1, 30, 70}, {-26, 32, 19.5f}},      // outside the volume
    };
    for (const Case& c : cases) {
        ExpectNear(frame.FromCustomFrame(c.file, kCentre, kVoxels), c.stored);
        ExpectNear(frame.ToCustomFrame(c.stored, kCentre, kVoxels), c.file);
        // Project space: the store's voxels times the voxel size.
        ExpectNear(frame.ToCustomFrame(c.stored * frame.GetVoxelSize(), kCentre, kPhysical), c.file);
    }
}

struct RoundTripCase {
    const char* name;
    glm::vec3 voxelSize;
    glm::vec3 extent;
};

// Every frame convention, from and to every voxel convention, on volumes
// with isotropic, anisotropic and fractional voxels.
TEST(CoordinateFrameTest, VoxelToUserFrameToVoxelRoundTrips)
{
    const RoundTripCase cases[] = {
        {"anisotropic", {2, 2, 4}, {100, 100, 50}},
        {"fractional", {0.325f, 0.325f, 1.5f}, {2048, 2048, 301}},
        {"unit", {1, 1, 1}, {64, 64, 64}},
        {"empty extent", {0.5f, 3, 7}, {0, 0, 0}},
    };
    const glm::vec3 points[] = {{0, 0, 0}, {12.5f, 3, 7}, {-4, 1000, 33.25f}};
    for (const auto& c : cases) {
        for (int origin : {kCentre, kCorner}) {
            for (int units : {kVoxels, kPhysical}) {
                CoordinateFrame user(c.voxelSize, c.extent);
                user.SetOrigin(origin);
                user.SetUnits(units);
                for (int voxelOrigin : {kCentre, kCorner}) {
                    for (const glm::vec3& p : points) {
                        SCOPED_TRACE(::testing::Message() << c.name << " frame origin " << origin << " units "
                                                          << units << " voxel origin " << voxelOrigin << " point " << p);
                        const glm::vec3 inUser = user.ToCustomFrame(p, voxelOrigin, kVoxels);
                        ExpectNear(user.FromCustomFrame(inUser, voxelOrigin, kVoxels), p);
                    }
                }
            }
        }
    }
}

TEST(CoordinateFrameTest, PhysicalConversionShiftsInVoxelsThenScales)
{
    // Voxels from the corner into a physical centre frame and the reverse.
    CoordinateFrame frame({2, 3, 4}, {10, 20, 30});
    EXPECT_EQ(frame.ToCustomFrame(glm::vec3(5, 10, 15), kCorner, kVoxels), glm::vec3(0));
    EXPECT_EQ(frame.ToCustomFrame(glm::vec3(6, 10, 15), kCorner, kVoxels), glm::vec3(2, 0, 0));
    // Same units, other origin: the half extent scaled by the voxel size.
    EXPECT_EQ(frame.ToCustomFrame(glm::vec3(10, 30, 60), kCorner, kPhysical), glm::vec3(0));

    CoordinateFrame voxels = frame;
    voxels.SetUnits(kVoxels);
    EXPECT_EQ(voxels.ToCustomFrame(glm::vec3(2, 3, 4), kCentre, kPhysical), glm::vec3(1, 1, 1));
    EXPECT_EQ(voxels.ToCustomFrame(glm::vec3(5, 10, 15), kCorner, kVoxels), glm::vec3(0));
}

TEST(CoordinateFrameTest, MatchingConventionsAndDefaultFramesLeavePointsUnchanged)
{
    const glm::vec3 p(1.25f, -7, 300);
    for (int origin : {kCentre, kCorner}) {
        for (int units : {kVoxels, kPhysical}) {
            CoordinateFrame frame({2, 2, 4}, {0, 0, 0});
            frame.SetOrigin(origin);
            frame.SetUnits(units);
            EXPECT_EQ(frame.ToCustomFrame(p, origin, units), p);
            EXPECT_EQ(frame.FromCustomFrame(p, origin, units), p);
        }
    }
    const CoordinateFrame plain;
    for (int origin : {kCentre, kCorner}) {
        for (int units : {kVoxels, kPhysical}) {
            EXPECT_EQ(plain.ToCustomFrame(p, origin, units), p);
            EXPECT_EQ(plain.FromCustomFrame(p, origin, units), p);
            EXPECT_EQ(plain.ToCustomFrame(4.5f, units), 4.5f);
            EXPECT_EQ(plain.FromCustomFrame(4.5f, units), 4.5f);
        }
    }
}

TEST(CoordinateFrameTest, LengthsScaleByTheMeanVoxelSize)
{
    const CoordinateFrame frame({1, 2, 3}, {10, 10, 10});
    const float mean = ((1.0f + 2.0f) + 3.0f) * 0.33333334f;
    EXPECT_FLOAT_EQ(frame.ToCustomFrame(10.0f, kVoxels), 20.0f);
    EXPECT_EQ(frame.ToCustomFrame(10.0f, kVoxels), mean * 10.0f);
    EXPECT_EQ(frame.FromCustomFrame(20.0f, kVoxels), 20.0f / mean);
    EXPECT_EQ(frame.ToCustomFrame(10.0f, kPhysical), 10.0f);

    CoordinateFrame voxels = frame;
    voxels.SetUnits(kVoxels);
    EXPECT_FLOAT_EQ(voxels.ToCustomFrame(20.0f, kPhysical), 10.0f);
    EXPECT_EQ(voxels.FromCustomFrame(10.0f, kPhysical), mean * 10.0f);
    EXPECT_FLOAT_EQ(voxels.FromCustomFrame(voxels.ToCustomFrame(7.0f, kPhysical), kPhysical), 7.0f);
}

TEST(CoordinateFrameTest, OtherFieldValuesNeitherShiftNorScale)
{
    const glm::vec3 p(10, 20, 30);
    CoordinateFrame frame({2, 2, 4}, {100, 100, 50});

    // Unknown units on the other side: no scaling, the origin still shifts.
    EXPECT_EQ(frame.ToCustomFrame(p, kCorner, 7), p - glm::vec3(50, 50, 25) * glm::vec3(2, 2, 4));
    EXPECT_EQ(frame.ToCustomFrame(3.0f, 7), 3.0f);

    // Unknown units in the frame: the shift is in voxels.
    CoordinateFrame oddUnits = frame;
    oddUnits.SetUnits(-1);
    EXPECT_EQ(oddUnits.ToCustomFrame(p, kCorner, kPhysical), p - glm::vec3(50, 50, 25));
    EXPECT_EQ(oddUnits.FromCustomFrame(3.0f, kPhysical), 3.0f);

    // Unknown origin: no shift, the units still scale.
    CoordinateFrame oddOrigin = frame;
    oddOrigin.SetOrigin(5);
    EXPECT_EQ(oddOrigin.ToCustomFrame(p, kCorner, kVoxels), p * glm::vec3(2, 2, 4));
    EXPECT_EQ(frame.ToCustomFrame(p, 9, kVoxels), p * glm::vec3(2, 2, 4));
    EXPECT_EQ(frame.ToCustomFrame(p, 9, kPhysical), p);
}

} // namespace
