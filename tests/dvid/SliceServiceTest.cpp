/*
 * Drives SliceService against a fake DVID server in the same process and compares each slice,
 * pixel by pixel, with the voxels the server's generator functions give. The expected pixels are
 * worked out here by walking the plane from its corner, so the tests fix the corner, the rounding
 * and the order of summing as well as the values. Further tests read the list of requests the
 * server received, to tell what came from a cache, and the captured standard output, to count
 * error lines. Where the server cannot be reached or stalls, the expected result is the
 * checkerboard, not an exception.
 */
#include "dvid/SliceService.h"

#include "SliceTestSupport.h"

#include "support/LabelBlockEncoder.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

using DVIDTest::CountOf;
using DVIDTest::GreyInstance;
using DVIDTest::LabelInstance;
using DVIDTest::QuickLimits;
using DVIDTest::SliceConfig;
using lowtis::SliceService;
using LumivoxTest::FakeDVIDServer;
using LumivoxTest::FakeWebService;

namespace {

using Image = std::vector<uint8_t>;

// Asks for one slice, by default an xy plane at level 0. The buffer starts as 0xEE, so pixels the
// service leaves unwritten stand out in a comparison.
Image Retrieve(SliceService& service, uint32_t width, uint32_t height, std::vector<int32_t> centre,
               std::vector<double> d1 = {1, 0, 0}, std::vector<double> d2 = {0, 1, 0}, int32_t scale = 0,
               bool centrecut = false)
{
    Image image(size_t(width) * height, 0xEE);
    service.retrieve_slice(width, height, centre, d1, d2, image.data(), scale, centrecut);
    return image;
}

// Pixel (i, j) of an axis-aligned slice is voxel (x0 + i, y0 + j, z).
Image Expected(uint32_t width, uint32_t height, int64_t x0, int64_t y0, int64_t z,
               const std::function<uint8_t(int64_t, int64_t, int64_t)>& voxel)
{
    Image image(size_t(width) * height);
    for (uint32_t j = 0; j < height; ++j)
        for (uint32_t i = 0; i < width; ++i)
            image[size_t(j) * width + i] = voxel(x0 + i, y0 + j, z);
    return image;
}

// Images of different sizes give at least 1000, more than two bytes can differ by, so they fail
// under any tolerance used here.
int MaxDifference(const Image& a, const Image& b)
{
    int worst = a.size() == b.size() ? 0 : 1000;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// Taken from the service's own fill function, so comparing with it shows that the fallback was
// drawn, not what it looks like; that is checked on single pixels in
// AnUnreachableServerGivesTheCheckerboard.
Image Checkerboard(uint32_t width, uint32_t height)
{
    Image image(size_t(width) * height);
    SliceService::fill_checkerboard(width, height, image.data());
    return image;
}

// Counts the requests whose target contains "blocks", which leaves out those for the instance
// description.
size_t BlockRequests(const FakeDVIDServer& server)
{
    size_t count = 0;
    for (const std::string& target : server.Targets())
        count += target.find("blocks") != std::string::npos;
    return count;
}

} // namespace

TEST(SliceService, GreyInstancesGiveTheirVoxels)
{
    struct Case {
        const char* compression;
        int tolerance; // JPEG blocks come back within a few grey levels
    };
    // LZ4 is lossless and must match exactly, while JPEG may differ by up to 6 levels.
    for (const Case c : {Case{"LZ4", 0}, Case{"JPEG", 6}}) {
        FakeDVIDServer server;
        server.AddInstance("grey", GreyInstance(c.compression, 16));
        SliceService service(SliceConfig(server, "grey"));
        ASSERT_TRUE(service.is_connected());
        // Centre (100, 100, 100), 40 × 30: corner (80, 85, 100).
        const Image image = Retrieve(service, 40, 30, {100, 100, 100});
        EXPECT_LE(MaxDifference(image, Expected(40, 30, 80, 85, 100, FakeDVIDServer::DefaultGrey)), c.tolerance)
            << c.compression;
        // Directions of any length give the same image.
        EXPECT_EQ(Retrieve(service, 40, 30, {100, 100, 100}, {3, 0, 0}, {0, 0.5, 0}), image) << c.compression;
    }
}

// Sample by sample as a plane is walked: the position
// summed step by step from the corner, each sample in the voxel p + 0.5
// truncated toward zero (so from -1.5 to -0.5 in voxel 0), compared with
// the server's voxels; tilted planes above and across 0.
TEST(SliceService, PlanesSampleTheVoxelsTheirWalkTruncatesTo)
{
    struct Case {
        std::vector<int32_t> centre;
        std::vector<double> d1, d2;
        uint32_t width, height;
    };
    const double c = std::cos(0.4), s = std::sin(0.4);
    // The planes in turn: tilted with its corner above 0, tilted across 0, turned about two axes,
    // and flat at z -1, where each sample falls in voxel 0.
    const Case cases[] = {{{50, 60, 70}, {0.6, 0, 0.8}, {0, 1, 0}, 30, 20},
                          {{-3, 2, -5}, {0.6, 0, 0.8}, {0, 1, 0}, 80, 100},
                          {{1, -1, 0}, {c, s * 0.6, s * 0.8}, {-s, c * 0.6, c * 0.8}, 60, 40},
                          {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}, 24, 24}};
    FakeDVIDServer server;
    server.AddInstance("grey", GreyInstance("LZ4", 16));
    SliceService service(SliceConfig(server, "grey"));
    size_t belowZero = 0;
    for (const Case& t : cases) {
        const Image image = Retrieve(service, t.width, t.height, t.centre, t.d1, t.d2);
        // Multiplies by the inverse length. Dividing each component could differ in the last bit,
        // and the walk would add that up over a whole row.
        const auto unit = [](const std::vector<double>& v) {
            const double inverse = 1.0 / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            return std::array<double, 3>{v[0] * inverse, v[1] * inverse, v[2] * inverse};
        };
        const std::array<double, 3> d1 = unit(t.d1), d2 = unit(t.d2);
        std::array<double, 3> p{};
        // The corner is rounded to whole voxels once, before the walk, and half sizes are integer
        // divisions. For the first case it is 50 - 15 * 0.6 = 41, 60 - 10 = 50 and 70 - 15 * 0.8 =
        // 58.
        for (int a = 0; a < 3; ++a)
            p[a] = std::round(-double(t.width / 2) * d1[a] + t.centre[a] + -double(t.height / 2) * d2[a]);
        for (uint32_t j = 0; j < t.height; ++j) {
            for (uint32_t i = 0; i < t.width; ++i) {
                int64_t v[3];
                for (int a = 0; a < 3; ++a) {
                    // A position of -1.2 becomes -0.7 and is cut to voxel 0, where rounding down
                    // would give -1.
                    v[a] = int64_t(std::trunc(p[a] + 0.5));
                    // Counts the coordinates for which cutting and rounding down disagree, those
                    // with p + 0.5 strictly between -1 and 0. The check after the loop uses it to
                    // prove that the cases reach them.
                    belowZero += p[a] + 0.5 < 0.0 && p[a] + 0.5 > -1.0;
                    p[a] += d1[a];
                }
                ASSERT_EQ(image[size_t(j) * t.width + i], FakeDVIDServer::DefaultGrey(v[0], v[1], v[2]))
                    << i << "," << j << " of the plane at " << t.centre[0] << "," << t.centre[1] << ","
                    << t.centre[2];
            }
            // Goes back by the row's whole length instead of restarting from a saved position, so
            // rounding errors of the additions carry over to the next row. Starting each row from
            // the exact corner could pick another voxel where a sample lies on a boundary.
            for (int a = 0; a < 3; ++a) {
                p[a] -= double(t.width) * d1[a];
                p[a] += d2[a];
            }
        }
    }
    // The cases hold samples where truncating and rounding down differ.
    EXPECT_GT(belowZero, 1000u);
}

// A large tilted slice is sampled by several threads, each taking bands of
// rows: every pixel is the voxel of its sample, the row starts summed as
// one walk along the rows.
TEST(SliceService, ATiltedSliceSharedOutAmongThreadsSamplesEveryPixel)
{
    FakeDVIDServer server;
    server.AddInstance("grey", GreyInstance("LZ4", 32));
    SliceService service(SliceConfig(server, "grey"));
    const std::vector<double> d1{0.6, 0, 0.8}, d2{0, 1, 0};
    const uint32_t width = 400, height = 300;
    const Image image = Retrieve(service, width, height, {300, 300, 300}, d1, d2);
    // Corner: round(centre - 200·d1 - 150·d2) = (180, 150, 140).
    const double length = std::sqrt(d1[0] * d1[0] + d1[1] * d1[1] + d1[2] * d1[2]);
    // Scaled by the inverse length as in the walk above, so that the steps agree to the last bit.
    const std::array<double, 3> dim1{d1[0] * (1.0 / length), d1[1] * (1.0 / length), d1[2] * (1.0 / length)};
    // RowStarts gives the position of the first sample of each row, here for a single plane, hence
    // the depth of 1 and the zero third direction. Each row can then be walked on its own,
    // whichever thread sampled it.
    const auto starts = lowtis::BlockFetcher::RowStarts({width, height, 1}, {180, 150, 140}, dim1, {0, 1, 0}, {0, 0, 0});
    for (uint32_t j = 0; j < height; ++j) {
        std::array<double, 3> p = starts[j];
        for (uint32_t i = 0; i < width; ++i) {
            // SampleVoxel turns a position into its voxel, coordinate by coordinate, so this loop
            // needs only the row start and the step.
            ASSERT_EQ(image[size_t(j) * width + i],
                      FakeDVIDServer::DefaultGrey(lowtis::BlockFetcher::SampleVoxel(p[0]),
                                                  lowtis::BlockFetcher::SampleVoxel(p[1]),
                                                  lowtis::BlockFetcher::SampleVoxel(p[2])))
                << i << "," << j;
            for (int a = 0; a < 3; ++a)
                p[a] += dim1[a];
        }
    }
}

// A tilted plane asked for again reads the voxels its first walk found, its
// blocks looked up afresh each time: the same pixels, the blocks the server
// does not hold empty every time, and another plane in between changes
// nothing.
TEST(SliceService, ATiltedPlaneAskedForAgainGivesTheSamePixels)
{
    FakeDVIDServer server;
    const FakeDVIDServer::Instance instance = GreyInstance("LZ4", 16);
    server.AddInstance("grey", instance);
    // Every block of the region but those odd along both x and y.
    const auto held = [](int64_t bx, int64_t by) { return bx % 2 == 0 || by % 2 == 0; };
    // Six blocks of 16 along each axis hold voxels 0 to 95. Both planes below stay inside that
    // range, so a pixel is empty only because of a block left out on purpose.
    std::string body;
    for (int32_t bz = 0; bz < 6; ++bz)
        for (int32_t by = 0; by < 6; ++by)
            for (int32_t bx = 0; bx < 6; ++bx)
                if (held(bx, by))
                    body += FakeDVIDServer::Record(bx, by, bz, FakeDVIDServer::GreyBlock(instance, bx, by, bz));
    server.SetBlockBody(body);
    lowtis::DVIDSliceConfig config = SliceConfig(server, "grey");
    // Differs from the default so that pixels of absent blocks can be told apart in the expected
    // image.
    config.empty_value = 3;
    SliceService service(config);

    const std::vector<double> d1{0.6, 0, 0.8}, d2{0, 1, 0};
    const uint32_t width = 60, height = 50;
    // Corner: round(centre - 30·d1 - 25·d2) = (30, 15, 16).
    const double inverse = 1.0 / std::sqrt(d1[0] * d1[0] + d1[1] * d1[1] + d1[2] * d1[2]);
    const std::array<double, 3> dim1{d1[0] * inverse, d1[1] * inverse, d1[2] * inverse};
    // The corner matches the requests below: 48 - 18 = 30, 40 - 25 = 15 and 40 - 24 = 16.
    const auto starts = lowtis::BlockFetcher::RowStarts({width, height, 1}, {30, 15, 16}, dim1, {0, 1, 0}, {0, 0, 0});
    Image expected(size_t(width) * height);
    size_t empty = 0;
    for (uint32_t j = 0; j < height; ++j) {
        std::array<double, 3> p = starts[j];
        for (uint32_t i = 0; i < width; ++i) {
            const int32_t x = lowtis::BlockFetcher::SampleVoxel(p[0]), y = lowtis::BlockFetcher::SampleVoxel(p[1]),
                          z = lowtis::BlockFetcher::SampleVoxel(p[2]);
            // Plain division finds the block only because all coordinates here are positive; below
            // 0 it would round towards block 0.
            const bool there = held(x / 16, y / 16);
            expected[size_t(j) * width + i] = there ? FakeDVIDServer::DefaultGrey(x, y, z) : 3;
            empty += there ? 0 : 1;
            for (int a = 0; a < 3; ++a)
                p[a] += dim1[a];
        }
    }
    // Makes sure the plane really crosses absent blocks while most of it still shows voxels;
    // otherwise the comparisons would say little about one of the two.
    ASSERT_GT(empty, 100u);
    ASSERT_LT(empty, expected.size() / 2);
    EXPECT_EQ(Retrieve(service, width, height, {48, 40, 40}, d1, d2), expected);
    // The same plane again, this time with its walk already known; the pixels may not change.
    EXPECT_EQ(Retrieve(service, width, height, {48, 40, 40}, d1, d2), expected);
    // Same centre and size, only the first direction differs, so a walk remembered without regard
    // to direction would show up as the wrong image.
    const Image other = Retrieve(service, width, height, {48, 40, 40}, {0.8, 0, 0.6}, d2);
    EXPECT_NE(other, expected);
    for (int again = 0; again < 2; ++again)
        EXPECT_EQ(Retrieve(service, width, height, {48, 40, 40}, d1, d2), expected) << again;
    // The plane in between must come back unchanged too, after the first one has been drawn twice
    // more.
    EXPECT_EQ(Retrieve(service, width, height, {48, 40, 40}, {0.8, 0, 0.6}, d2), other);
}

// Rows that run along an axis are copied a block at a time; a direction a
// hair off the axis takes the sample-by-sample path, and both must agree
// with the voxels, across block edges and below 0, with whole runs through
// blocks of 64 too.
TEST(SliceService, RowsAlongEachAxisGiveTheVoxelsOnEitherPath)
{
    struct Case {
        std::vector<double> d1, d2, nearD1;
    };
    // A tilt of 1e-9 drifts by no more than 1.5e-7 of a voxel over 150 pixels. Samples at whole
    // positions lie half a voxel from the nearest boundary, so both directions must read the same
    // voxels.
    const Case cases[] = {{{1, 0, 0}, {0, 1, 0}, {1, 1e-9, 0}},
                          {{0, 1, 0}, {0, 0, 1}, {0, 1, 1e-9}},
                          {{0, 0, 1}, {1, 0, 0}, {1e-9, 0, 1}}};
    struct Size {
        uint32_t block, width, height;
    };
    // With blocks of 8 a row of 21 crosses several edges. With blocks of 64 a row of 150 passes
    // through at least one block from end to end.
    for (const Size size : {Size{8, 21, 13}, Size{64, 150, 5}}) {
        FakeDVIDServer server;
        server.AddInstance("grey", GreyInstance("LZ4", size.block));
        SliceService service(SliceConfig(server, "grey"));
        const uint32_t w = size.width, h = size.height;
        for (const Case& c : cases) {
            const Image image = Retrieve(service, w, h, {3, -2, 5}, c.d1, c.d2);
            EXPECT_EQ(Retrieve(service, w, h, {3, -2, 5}, c.nearD1, c.d2), image) << "blocks of " << size.block;
            // Corner: centre - (w / 2)·d1 - (h / 2)·d2.
            for (uint32_t j = 0; j < h; ++j)
                for (uint32_t i = 0; i < w; ++i) {
                    // A sample at a whole q below 0 lies in voxel q + 1
                    // (q + 0.5 truncated toward zero).
                    int64_t v[3] = {3, -2, 5};
                    // For a row along x that is 21 wide, column 0 sits at 3 - 10 = -7 and so reads
                    // voxel -6. The adjustment is made for each coordinate on its own, after both
                    // directions have been added.
                    for (int a = 0; a < 3; ++a) {
                        v[a] += int64_t(c.d1[a]) * (int64_t(i) - w / 2) + int64_t(c.d2[a]) * (int64_t(j) - h / 2);
                        v[a] += v[a] < 0 ? 1 : 0;
                    }
                    ASSERT_EQ(image[j * w + i], FakeDVIDServer::DefaultGrey(v[0], v[1], v[2]))
                        << i << "," << j << " in blocks of " << size.block;
                }
        }
    }
}

// Samples at -2 lie in voxel -1, in the block below 0; those at -1 in voxel
// 0 (-0.5 truncated toward zero).
TEST(SliceService, NegativeCoordinatesLieInTheBlockBelow)
{
    FakeDVIDServer server;
    server.AddInstance("grey", GreyInstance("LZ4", 8));
    SliceService service(SliceConfig(server, "grey"));
    // Corner (-2, -2, -2): columns and rows at -2, -1, 0, 1 are voxels -1,
    // 0, 0, 1; the plane at z -2 is voxel -1.
    const Image image = Retrieve(service, 4, 4, {0, 0, -2});
    // The voxel for each column or row of the slice; voxel 0 appears twice because positions -1
    // and 0 both fall in it.
    const int64_t voxel[4] = {-1, 0, 0, 1};
    for (uint32_t j = 0; j < 4; ++j)
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(image[j * 4 + i], FakeDVIDServer::DefaultGrey(voxel[i], voxel[j], -1)) << i << "," << j;
    // Samples are cut toward zero, but voxels are assigned to blocks by rounding down: voxel -1
    // lies in block -1, not 0. Four blocks are asked for, x changing fastest, and the closing &
    // shows that the list ends there.
    EXPECT_NE(server.Targets().back().find("blocks=-1,-1,-1,0,-1,-1,-1,0,-1,0,0,-1&"), std::string::npos)
        << server.Targets().back();
}

TEST(SliceService, ARowEndingInTheLastBlockOfTheCoordinatesIsCopiedWhole)
{
    FakeDVIDServer server;
    server.AddInstance("grey", GreyInstance("LZ4", 8));
    SliceService service(SliceConfig(server, "grey"));
    // x from 2^31 - 9 to 2^31 - 2: the row ends in the block starting at
    // 2^31 - 8, the last the coordinates hold.
    const int32_t top = std::numeric_limits<int32_t>::max();
    // The corner is top - 4 - 4 = 2^31 - 9. The end of the last block, 2^31, no longer fits in 32
    // bits, so a copy that works out the end of a run has to cope with that; the expected
    // coordinates are held in 64 bits.
    EXPECT_EQ(Retrieve(service, 8, 2, {top - 4, 1, 3}),
              Expected(8, 2, int64_t(top) - 8, 0, 3, FakeDVIDServer::DefaultGrey));
}

TEST(SliceService, CachedPlanesAndAbsentBlocksAreNotAskedAgain)
{
    FakeDVIDServer server;
    server.AddInstance("grey", GreyInstance("LZ4", 16));
    lowtis::DVIDSliceConfig config = SliceConfig(server, "grey");
    config.empty_value = 7;
    SliceService service(config);

    const Image first = Retrieve(service, 40, 30, {100, 100, 100});
    const size_t asked = BlockRequests(server);
    // The plane covers x 80 to 119 and y 85 to 114, three by three blocks of 16, and they all go
    // into a single request.
    EXPECT_EQ(asked, 1u);
    EXPECT_EQ(Retrieve(service, 40, 30, {100, 100, 100}), first);
    EXPECT_EQ(BlockRequests(server), asked);

    // Set only after the first plane is cached, so it affects just the region around 500.
    server.SetBlockBody(std::string()); // the server holds nothing there
    EXPECT_EQ(Retrieve(service, 40, 30, {500, 500, 500}), Image(1200, 7));
    EXPECT_EQ(BlockRequests(server), asked + 1);
    EXPECT_EQ(Retrieve(service, 40, 30, {500, 500, 500}), Image(1200, 7));
    // The count stays where it was: that a block is absent is remembered just as its content would
    // be.
    EXPECT_EQ(BlockRequests(server), asked + 1);
}

TEST(SliceService, ABlockMissingInARowLeavesOnlyItsPixelsEmpty)
{
    FakeDVIDServer server;
    server.AddInstance("grey", GreyInstance("LZ4", 8));
    const FakeDVIDServer::Instance instance = GreyInstance("LZ4", 8);
    // The answer holds blocks 0 and 2 along x and leaves out block 1 between them.
    server.SetBlockBody(FakeDVIDServer::Record(0, 0, 0, FakeDVIDServer::GreyBlock(instance, 0, 0, 0)) +
                        FakeDVIDServer::Record(2, 0, 0, FakeDVIDServer::GreyBlock(instance, 2, 0, 0)));
    lowtis::DVIDSliceConfig config = SliceConfig(server, "grey");
    config.empty_value = 3;
    SliceService service(config);
    // Width 24 around x 12 starts at 0, so each block gives eight pixels and the absent one covers
    // pixels 8 to 15.
    const Image image = Retrieve(service, 24, 1, {12, 0, 0});
    Image expected = Expected(24, 1, 0, 0, 0, FakeDVIDServer::DefaultGrey);
    std::fill(expected.begin() + 8, expected.begin() + 16, 3);
    EXPECT_EQ(image, expected);
}

TEST(SliceService, AShortRawBlockIsShownAsEmpty)
{
    FakeDVIDServer server;
    server.AddInstance("grey", GreyInstance("LZ4", 8));
    const FakeDVIDServer::Instance instance = GreyInstance("LZ4", 8);
    const std::string whole = FakeDVIDServer::GreyBlock(instance, 1, 0, 0);
    // A block of 8 needs 512 bytes. The first record has 511 and must be dropped as a whole, not
    // shown up to its last byte, while its neighbour stays intact.
    server.SetBlockBody(FakeDVIDServer::Record(0, 0, 0, std::string(511, char(200))) +
                        FakeDVIDServer::Record(1, 0, 0, whole));
    lowtis::DVIDSliceConfig config = SliceConfig(server, "grey");
    config.empty_value = 9;
    // Run with room for decoded blocks and with none, each time on a new service, so nothing is
    // carried over from the first round.
    for (const int32_t decodedCache : {1000, 0}) {
        config.decoded_cache_megabytes = decodedCache;
        SliceService service(config);
        testing::internal::CaptureStdout();
        const Image image = Retrieve(service, 16, 1, {8, 0, 0});
        const Image again = Retrieve(service, 16, 1, {8, 0, 0});
        const std::string out = testing::internal::GetCapturedStdout();
        Image expected = Expected(16, 1, 0, 0, 0, FakeDVIDServer::DefaultGrey);
        std::fill(expected.begin(), expected.begin() + 8, 9);
        EXPECT_EQ(image, expected) << decodedCache;
        EXPECT_EQ(again, expected) << decodedCache;
        // Two slices over the same bad block give one error line, whether or not decoded blocks
        // are kept.
        EXPECT_EQ(CountOf(out, "DVID Error: "), 1u) << out;
        EXPECT_NE(out.find("511 bytes"), std::string::npos) << out;
    }
}

TEST(SliceService, LabelArrayShowsTheLowByteOfEachLabelAtItsLevel)
{
    FakeDVIDServer server;
    server.AddInstance("labels", LabelInstance(64));
    SliceService service(SliceConfig(server, "labels"));
    EXPECT_TRUE(service.is_label_source());
    // Labels have 64 bits but a pixel has 8, so the slice carries only the lowest byte.
    const auto lowByte = [](int64_t x, int64_t y, int64_t z) {
        return uint8_t(FakeDVIDServer::DefaultLabel(x, y, z) & 0xFF);
    };
    EXPECT_EQ(Retrieve(service, 40, 30, {100, 100, 100}), Expected(40, 30, 80, 85, 100, lowByte));

    // Level 1: the plane keeps its centre, 40 × 30 pixels of that level from
    // corner (60, 70, 100) / 2. The fake serves every level from level 0.
    std::vector<uint8_t> image(40 * 30 + 16, 0xEE);
    // The centre is given in voxels of level 0 whatever the scale: 100 / 2 = 50, less half the
    // width, puts the corner at x 30.
    service.retrieve_slice(40, 30, {100, 100, 100}, {1, 0, 0}, {0, 1, 0}, image.data(), 1);
    EXPECT_EQ(Image(image.begin(), image.begin() + 1200), Expected(40, 30, 30, 35, 50, lowByte));
    EXPECT_EQ(Image(image.begin() + 1200, image.end()), Image(16, 0xEE)); // nothing past the image
    EXPECT_NE(server.Targets().back().find("&scale=1"), std::string::npos) << server.Targets().back();
}

// A dense label block, every voxel its own label (262,144 labels, longer
// encoded than decoded), is decoded as a server sends it; a block that
// cannot be decoded is named with the decoder's reason in one error line
// and shown as empty, the blocks beside it as they are.
TEST(SliceService, DenseLabelBlocksAreDecodedAndABlockThatIsNotIsNamed)
{
    // Six bits for each axis make every label in a block distinct, and 2^40 pushes them beyond 32
    // bits. Voxel (1, 2, 3) gives 1 + 128 + 12288 = 12417 above 2^40, whose low byte is 129.
    const auto dense = [](int64_t x, int64_t y, int64_t z) {
        return uint64_t((x & 63) | (y & 63) << 6 | (z & 63) << 12) + (uint64_t(1) << 40);
    };
    const auto lowByte = [&](int64_t x, int64_t y, int64_t z) { return uint8_t(dense(x, y, z) & 0xFF); };
    FakeDVIDServer::Instance instance = LabelInstance(64);
    instance.label = dense;
    {
        FakeDVIDServer server;
        server.AddInstance("labels", instance);
        testing::internal::CaptureStdout();
        SliceService service(SliceConfig(server, "labels"));
        const Image image = Retrieve(service, 40, 30, {100, 100, 100});
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(image, Expected(40, 30, 80, 85, 100, lowByte));
        // Nothing may be printed: a block longer encoded than decoded is not an error.
        EXPECT_EQ(out, "");
    }

    FakeDVIDServer server;
    server.AddInstance("labels", instance);
    const std::string good = FakeDVIDServer::LabelBlock(instance, 1, 0, 0);
    std::vector<uint64_t> labels(good.size() / 8);
    std::memcpy(labels.data(), good.data(), good.size());
    // The first record is valid gzip around content that is not a label block, so it passes the
    // unzipping and fails in the label decoder. The second is a proper block beside it.
    server.SetBlockBody(FakeDVIDServer::Record(0, 0, 0, FakeDVIDServer::Gzip("not a label block")) +
                        FakeDVIDServer::Record(1, 0, 0, FakeDVIDServer::Gzip(LumivoxTest::EncodeLabelBlock(labels))));
    lowtis::DVIDSliceConfig config = SliceConfig(server, "labels");
    config.empty_value = 9;
    for (const int32_t decodedCache : {1000, 0}) {
        config.decoded_cache_megabytes = decodedCache;
        SliceService service(config);
        testing::internal::CaptureStdout();
        // Width 128 around x 64 covers exactly blocks 0 and 1, so the first 64 pixels are expected
        // empty and the rest as labels.
        const Image image = Retrieve(service, 128, 1, {64, 0, 0});
        const Image again = Retrieve(service, 128, 1, {64, 0, 0});
        const std::string out = testing::internal::GetCapturedStdout();
        Image expected = Expected(128, 1, 0, 0, 0, lowByte);
        std::fill(expected.begin(), expected.begin() + 64, 9);
        EXPECT_EQ(image, expected) << decodedCache;
        EXPECT_EQ(again, expected) << decodedCache;
        EXPECT_EQ(CountOf(out, "DVID Error: "), 1u) << out;
        // Together with the line above, this shows that the one error line is the one naming block
        // 0,0,0 and its reason.
        EXPECT_EQ(CountOf(out, "DVID Error: block at 0,0,0 cannot be decoded: Invalid grid dimensions"), 1u) << out;
    }
}

TEST(SliceService, AnUnreachableServerGivesTheCheckerboard)
{
    std::string base;
    {
        FakeDVIDServer gone;
        base = gone.Base();
    }
    // Serves only to fill in a complete configuration, whose address is then replaced.
    FakeDVIDServer model;
    lowtis::DVIDSliceConfig config = SliceConfig(model, "grey");
    config.server_address = base;
    testing::internal::CaptureStdout();
    SliceService service(config);
    // The constructor must not throw for an unreachable server; the service stays usable and
    // reports its state.
    EXPECT_FALSE(service.is_connected());
    EXPECT_EQ(Retrieve(service, 23, 17, {0, 0, 0}), Checkerboard(23, 17));
    EXPECT_EQ(Retrieve(service, 23, 17, {9, 9, 9}), Checkerboard(23, 17));
    const std::string out = testing::internal::GetCapturedStdout();
    // One error line covers the constructor and both slices; it is not repeated for each call.
    EXPECT_EQ(CountOf(out, "DVID Error: "), 1u) << out;

    const Image board = Checkerboard(12, 6);
    // These pixels sit around the point where four squares meet, between columns 4 and 5: the
    // colour changes across that edge, and pixels diagonally opposite share it.
    EXPECT_EQ(board[0], 0);
    EXPECT_EQ(board[5], 255);
    EXPECT_EQ(board[5 * 12 + 5], 0);
    EXPECT_EQ(board[5 * 12 + 4], 255);
}

TEST(SliceService, AServerThatGoesDownGivesTheCheckerboardAndKeepsItsCache)
{
    FakeDVIDServer server;
    server.AddInstance("grey", GreyInstance("LZ4", 16));
    SliceService service(SliceConfig(server, "grey"));
    const Image cached = Retrieve(service, 20, 20, {100, 100, 100});
    server.Web().Stop();
    testing::internal::CaptureStdout();
    // Blocks around 300 were never fetched, so this slice needs the server and falls back. The
    // next one lies wholly in cached blocks and must still be drawn after that failure.
    EXPECT_EQ(Retrieve(service, 20, 20, {300, 300, 300}), Checkerboard(20, 20));
    EXPECT_EQ(Retrieve(service, 20, 20, {100, 100, 100}), cached);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(CountOf(out, "DVID Error: "), 1u) << out;
}

// A server that stops sending halfway through an answer is given up after
// the stall limit (a second here): the checkerboard, one error line.
TEST(SliceService, AServerThatStallsMidAnswerIsGivenUp)
{
    FakeDVIDServer server;
    server.AddInstance("grey", GreyInstance("LZ4", 16));
    FakeWebService::Reply stalled = FakeWebService::Reply::Text(std::string(100000, 'x'));
    // The pause of 20 s is far longer than the stall limit of QuickLimits, so waiting it out would
    // break the five-second bound below.
    stalled.pauseAfterHeadMs = 20000;
    server.Script({stalled});
    lowtis::DVIDSliceConfig config = SliceConfig(server, "grey");
    config.limits = QuickLimits();
    SliceService service(config);
    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    const Image image = Retrieve(service, 20, 20, {100, 100, 100});
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(image, Checkerboard(20, 20));
    EXPECT_EQ(CountOf(out, "DVID Error: "), 1u) << out;
    EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(SliceService, RefusesBadDirectionsAndLeavesEmptySizesAlone)
{
    FakeDVIDServer server;
    server.AddInstance("grey", GreyInstance("LZ4", 16));
    SliceService service(SliceConfig(server, "grey"));
    Image image(4, 0xEE);
    // The directions must be perpendicular within a tolerance: a dot product of 0.001 is refused,
    // while 0.00009 further down is accepted.
    EXPECT_THROW(service.retrieve_slice(2, 2, {0, 0, 0}, {1, 0, 0}, {0.001, 1, 0}, image.data()),
                 std::invalid_argument);
    // A centre needs three coordinates, and a direction of length zero, as in the next check,
    // cannot be scaled to unit length.
    EXPECT_THROW(service.retrieve_slice(2, 2, {0, 0}, {1, 0, 0}, {0, 1, 0}, image.data()), std::invalid_argument);
    EXPECT_THROW(service.retrieve_slice(2, 2, {0, 0, 0}, {0, 0, 0}, {0, 1, 0}, image.data()), std::invalid_argument);
    EXPECT_NO_THROW(service.retrieve_slice(2, 2, {0, 0, 0}, {1, 0, 0}, {0.00009, 1, 0}, image.data()));
    const size_t asked = server.Targets().size();
    Image untouched(4, 0xEE);
    // A width or height of 0 returns without an exception, without touching the buffer and without
    // sending a request.
    service.retrieve_slice(0, 2, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, untouched.data());
    service.retrieve_slice(2, 0, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, untouched.data());
    EXPECT_EQ(untouched, Image(4, 0xEE));
    EXPECT_EQ(server.Targets().size(), asked);
}

TEST(SliceService, CentreCutPastesTheFullResolutionSquareIntoTheCoarseImage)
{
    FakeDVIDServer server;
    server.AddInstance("grey", GreyInstance("LZ4", 16));
    // The coarse image is read from this second instance, which holds level 1 of the grey data.
    server.AddInstance("grey_1", GreyInstance("LZ4", 16));
    lowtis::DVIDSliceConfig config = SliceConfig(server, "grey");
    config.center_cut_size = 8;
    config.empty_value = 5;
    SliceService service(config);
    // 21 × 15 around (100, 100, 100): corner (90, 93, 100); centre square
    // from column 6, row 3.
    const Image image = Retrieve(service, 21, 15, {100, 100, 100}, {1, 0, 0}, {0, 1, 0}, 0, true);
    const auto grey = FakeDVIDServer::DefaultGrey;
    for (uint32_t j = 0; j < 15; ++j)
        for (uint32_t i = 0; i < 21; ++i) {
            uint8_t expected;
            // The square of 8 starts at (21 - 8) / 2 = 6 and (15 - 8) / 2 = 3 and ends before 14
            // and 11. Inside it the pixels are full-resolution voxels counted from the slice's own
            // corner.
            if (i >= 6 && i < 14 && j >= 3 && j < 11)
                expected = grey(90 + i, 93 + j, 100);
            else if (i == 20 || j == 14)
                expected = 5; // the odd last column and row
            else
                expected = grey(45 + i / 2, 46 + j / 2, 50); // level 1 from corner (45, 46, 50)
            ASSERT_EQ(image[j * 21 + i], expected) << i << "," << j;
        }
}

TEST(SliceService, PrefetchAsksTheServerToWarmASlab)
{
    FakeDVIDServer server;
    server.AddInstance("grey", GreyInstance("JPEG", 16));
    lowtis::DVIDSliceConfig config = SliceConfig(server, "grey");
    config.prefetch_enabled = true;
    SliceService service(config);
    // The image itself is not needed: the slice is asked for because it sets off the prefetch,
    // whose request is the last the server sees.
    Retrieve(service, 20, 20, {100, 100, 100});
    const std::string last = server.Targets().back();
    EXPECT_NE(last.find("/grey/specificblocks?prefetch=on&blocks="), std::string::npos) << last;
    // The slab from (88, 88, 90), 24 × 24 × 21: the blocks at z 96 are
    // cached, those at z 80 are asked for.
    EXPECT_NE(last.find("blocks=5,5,5,6,5,5,5,6,5,6,6,5&"), std::string::npos) << last;
}

TEST(SliceService, ShiftAlongRoundsHalvesAwayFromZero)
{
    // One step along the first direction: 0.5 goes to 1 and -0.5 to -1, while 0.25 is rounded to
    // 0.
    EXPECT_EQ(lowtis::shift_along({0, 0, 0}, {0.5, -0.5, 0.25}, {0, 0, 0}, {0, 0, 0}, 1, 0, 0),
              (std::array<int32_t, 3>{1, -1, 0}));
    // The last three arguments are steps along the three directions in turn: 10 - 3 = 7, 20 + 4 =
    // 24 and 30 - 10 = 20.
    EXPECT_EQ(lowtis::shift_along({10, 20, 30}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, -3, 4, -10),
              (std::array<int32_t, 3>{7, 24, 20}));
}
