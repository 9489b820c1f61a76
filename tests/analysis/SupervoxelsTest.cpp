// The 3-D SLIC segmentation on small blocks built here: segments follow
// intensity edges and the mask, labels stay in 1 ... about count, and
// unusable input gives an empty raster.
#include "analysis/Supervoxels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

// Every image and full-size mask here has this size, and the loops take their bounds from it. The
// x < 8 split in the tests assumes an x extent of 16, which gives two 8x8x8 halves.
constexpr glm::ivec3 kSize{16, 8, 8};

// A 16-bit block: 1000 in the half x < 8, 60000 in the other.
Raster TwoHalves()
{
    Raster image = Raster::ConstructEmpty(Raster::R16, kSize);
    for (int z = 0; z < kSize.z; ++z)
        for (int y = 0; y < kSize.y; ++y) {
            // Scan lines come back as byte pointers, so the row must be cast before x can step
            // over 16-bit voxels.
            auto* row = reinterpret_cast<uint16_t*>(image.GetScanLinePtr(y, z, true));
            for (int x = 0; x < kSize.x; ++x)
                row[x] = x < 8 ? 1000 : 60000;
        }
    return image;
}

// The parameter is a plain function pointer, so only lambdas that capture nothing can be passed.
Raster Mask(bool (*marked)(int x, int y, int z))
{
    Raster mask = Raster::ConstructEmpty(Raster::R8, kSize);
    for (int z = 0; z < kSize.z; ++z)
        for (int y = 0; y < kSize.y; ++y) {
            uint8_t* row = mask.GetScanLinePtr(y, z, true);
            for (int x = 0; x < kSize.x; ++x)
                row[x] = marked(x, y, z) ? 1 : 0;
        }
    return mask;
}

uint16_t LabelAt(const Raster& labels, int x, int y, int z)
{
    uint16_t value;
    // The offset is in bytes: x = 3 reads bytes 6 and 7. The raster must therefore be R16, and x
    // is not range-checked.
    std::memcpy(&value, labels.GetScanLinePtr(y, z, true) + 2 * x, sizeof(value));
    return value;
}

TEST(SupervoxelsTest, SegmentsFollowTheIntensityEdgeAndTheMask)
{
    // Everything but the slab z = 0 is marked.
    const Raster labels = Supervoxels::SLIC(TwoHalves(), Mask([](int, int, int z) { return z > 0; }),
                                            glm::vec3(1.0f), 0.1f, 2);
    // Size and type are asserted before the loop because LabelAt reads two bytes per voxel across
    // all of kSize.
    ASSERT_EQ(labels.GetSize(), kSize);
    ASSERT_EQ(labels.GetDataType(), Raster::R16);
    std::set<uint16_t> left, right;
    for (int z = 0; z < kSize.z; ++z)
        for (int y = 0; y < kSize.y; ++y)
            for (int x = 0; x < kSize.x; ++x) {
                const uint16_t label = LabelAt(labels, x, y, z);
                if (z == 0) {
                    EXPECT_EQ(label, 0) << "unmarked voxels keep 0";
                    // Skipping the slab keeps 0 out of both sets; otherwise it would count as a
                    // segment crossing the edge.
                    continue;
                }
                EXPECT_GE(label, 1);
                (x < 8 ? left : right).insert(label);
            }
    for (uint16_t label : left)
        EXPECT_EQ(right.count(label), 0u) << "no segment crosses the edge";
    // The limit is twice the requested 2 segments. A label found on both sides would count twice.
    EXPECT_LE(left.size() + right.size(), 4u);
}

TEST(SupervoxelsTest, CountAndCompactnessShapeTheSegments)
{
    // A flat image: only position matters; about the asked count appears.
    Raster flat = Raster::ConstructEmpty(Raster::R8, kSize);
    const Raster mask = Mask([](int, int, int) { return true; });
    const Raster labels = Supervoxels::SLIC(flat, mask, glm::vec3(1.0f), 1.0f, 8);
    std::set<uint16_t> used;
    for (int z = 0; z < kSize.z; ++z)
        for (int y = 0; y < kSize.y; ++y)
            for (int x = 0; x < kSize.x; ++x)
                used.insert(LabelAt(labels, x, y, z));
    EXPECT_EQ(used.count(0), 0u);
    EXPECT_GE(used.size(), 4u);
    EXPECT_LE(used.size(), 16u);
    // The set is ordered, so rbegin is the largest label. With 0 ruled out above, largest equal to
    // size means exactly 1 ... n: {1, 2, 4} has size 3 but largest 4 and fails.
    EXPECT_EQ(*used.rbegin(), used.size()) << "labels are numbered without gaps";
}

TEST(SupervoxelsTest, UnusableInputGivesAnEmptyRaster)
{
    const Raster image = TwoHalves();
    const Raster none = Mask([](int, int, int) { return false; });
    const Raster all = Mask([](int, int, int) { return true; });
    EXPECT_EQ(Supervoxels::SLIC(image, none, glm::vec3(1.0f), 0.1f, 10).GetData(), nullptr);
    EXPECT_EQ(Supervoxels::SLIC(image, all, glm::vec3(1.0f), 0.1f, 0).GetData(), nullptr);
    // The mask's 4x4x4 extent does not match the 16x8x8 image.
    EXPECT_EQ(Supervoxels::SLIC(image, Raster::ConstructEmpty(Raster::R8, {4, 4, 4}), glm::vec3(1.0f), 0.1f, 10)
                  .GetData(),
              nullptr);
}

} // namespace
