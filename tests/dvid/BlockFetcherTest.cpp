/*
 * Checks how a slice's sample grid is turned into a list of blocks and how those blocks are then
 * requested from a fake server. A config built from the server creates the fetcher,
 * covering_blocks gives blocks without data, and fetch_missing fills that same vector in place.
 * The block lists are compared with sample-by-sample walks, the requests with the exact targets
 * the server recorded. The instance's description decides the encoding and the form of the
 * request.
 */
#include "dvid/BlockFetcher.h"
#include "dvid/LowtisErr.h"
#include "dvid/SliceService.h"

#include "SliceTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>
#include <tuple>

using DVIDTest::CountOf;
using DVIDTest::ErrorOf;
using DVIDTest::GreyInstance;
using DVIDTest::LabelInstance;
using DVIDTest::SliceConfig;
using libdvid::BlockEncoding;
using libdvid::DVIDEncodedBlock;
using lowtis::DVIDBlockFetcher;
using LumivoxTest::FakeDVIDServer;

namespace {

using Offsets = std::set<std::tuple<int32_t, int32_t, int32_t>>;

// Drops order and repeats. The tests compare its size with the vector's to show that no block was
// listed twice.
Offsets OffsetsOf(const std::vector<DVIDEncodedBlock>& blocks)
{
    Offsets offsets;
    for (const DVIDEncodedBlock& block : blocks)
        offsets.emplace(block.get_offset()[0], block.get_offset()[1], block.get_offset()[2]);
    return offsets;
}

// The block of the sample at p: p + 0.5 truncated toward zero, the block
// the floor multiple of b at or below that voxel.
int32_t SampleBlock(double p, int32_t b)
{
    // Truncation makes the voxel at 0 wider than its neighbours: -1 gives -0.5 and so 0, while -2
    // gives -1.5 and so -1.
    const int32_t v = int32_t(std::trunc(p + 0.5));
    // Divides as double because integer division would round toward zero: voxel -1 with b = 64
    // must give -64, not 0.
    return int32_t(std::floor(double(v) / b)) * b;
}

// Skips the requests for instance descriptions and returns the newest target containing "blocks",
// whether for listed blocks or a box. The result is empty when there was none.
std::string LastBlockRequest(const FakeDVIDServer& server)
{
    std::string last;
    for (const std::string& target : server.Targets())
        if (target.find("blocks") != std::string::npos)
            last = target;
    return last;
}

} // namespace

TEST(DVIDBlockFetcher, CoveringBlocksListsEachTouchedBlockOnce)
{
    FakeDVIDServer server;
    server.AddInstance("grey", GreyInstance("JPEG", 64));
    const DVIDBlockFetcher fetcher(SliceConfig(server, "grey"));

    // The 10 by 10 samples cover 70 to 79 in x and y, inside the block from 64 to 127, so one
    // block is enough.
    EXPECT_EQ(fetcher.covering_blocks({10, 10, 1}, {70, 70, 70}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}).size(), 1u);
    // Samples at -1 (-0.5 truncated) fall into voxel 0, in the block at 0;
    // those at -2 into voxel -1, in the block below.
    for (const auto& [z, block] : {std::pair{-1, 0}, std::pair{-2, -64}}) {
        const auto flat = fetcher.covering_blocks({10, 10, 1}, {70, 70, z}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0});
        ASSERT_EQ(flat.size(), 1u) << z;
        EXPECT_EQ(flat[0].get_offset(), (std::array<int32_t, 3>{64, 64, block})) << z;
    }

    // 512 samples along x and y span 8 blocks each, and the single layer at z = 64 stays within
    // one, giving 8 * 8 = 64.
    const auto aligned = fetcher.covering_blocks({512, 512, 1}, {0, 0, 64}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0});
    EXPECT_EQ(aligned.size(), 64u);
    EXPECT_EQ(OffsetsOf(aligned).size(), 64u);
    for (const DVIDEncodedBlock& block : aligned) {
        // Listing does not load anything: a null payload marks a block that is still to be
        // fetched.
        EXPECT_FALSE(block.get_data());
        EXPECT_EQ(block.get_block_size(), 64u);
        EXPECT_EQ(block.get_type_size(), 1u);
    }

    // Tilted, partly below 0: exactly the blocks of every sample.
    const std::array<double, 3> d1{0.6, 0.0, 0.8}, d2{0.0, 1.0, 0.0};
    // Negative coordinates on all three axes bring both rounding rules into play: truncation for
    // the voxel, floor for the block.
    const std::array<int32_t, 3> corner{-100, -30, -7};
    const auto tilted = fetcher.covering_blocks({300, 200, 1}, corner, d1, d2, {0, 0, 0});
    Offsets expected;
    for (int j = 0; j < 200; ++j)
        for (int i = 0; i < 300; ++i)
            expected.emplace(SampleBlock(corner[0] + i * d1[0] + j * d2[0], 64),
                             SampleBlock(corner[1] + i * d1[1] + j * d2[1], 64),
                             SampleBlock(corner[2] + i * d1[2] + j * d2[2], 64));
    EXPECT_EQ(OffsetsOf(tilted), expected);
    // Equal sets could hide a repeated block; equal sizes rule that out.
    EXPECT_EQ(tilted.size(), expected.size());
    // The corner's own block. Finding it confirms that the grid really enters blocks below 0 on
    // each axis.
    EXPECT_TRUE(expected.count({-128, -64, -64}));
}

// The rows of a tilted grid start where the row before ended, each sample
// summed from the one before; listed from those starts and shared out among
// threads, the blocks are the same list in the same order as one walk.
TEST(DVIDBlockFetcher, RowsSharedOutListTheBlocksOfOneWalk)
{
    // Small blocks of 16 make rows cross many block borders, where a slight difference in a
    // running sum would change the list.
    FakeDVIDServer server;
    server.AddInstance("grey", GreyInstance("JPEG", 16));
    const DVIDBlockFetcher fetcher(SliceConfig(server, "grey"));
    lowtis::ShareWorkers workers(5);
    struct Case {
        std::array<uint32_t, 3> sizes;
        std::array<int32_t, 3> corner;
        std::array<double, 3> d1, d2, d3;
    };
    const double c = std::cos(0.3), s = std::sin(0.3);
    const Case cases[] = {
        {{400, 300, 1}, {-100, -30, -7}, {0.6, 0.0, 0.8}, {0.0, 1.0, 0.0}, {0, 0, 0}},
        {{512, 512, 1}, {70, -200, 33}, {c, 0.0, s}, {-s * 0.1, 0.995, c * 0.1}, {0, 0, 0}},
        {{250, 90, 3}, {5, 5, -300}, {0.0, -c, s}, {1.0, 0.0, 0.0}, {0.0, s, c}},
    };
    for (const Case& t : cases) {
        // The walk, sample by sample, as the rows' starts are defined.
        std::vector<std::array<double, 3>> starts;
        std::vector<DVIDEncodedBlock> walked;
        Offsets seen;
        for (uint32_t k = 0; k < t.sizes[2]; ++k) {
            std::array<double, 3> p;
            // A layer starts afresh from the corner, so rounding gathered in one layer does not
            // carry over into the next.
            for (int a = 0; a < 3; ++a)
                p[a] = double(k) * t.d3[a] + double(t.corner[a]);
            for (uint32_t j = 0; j < t.sizes[1]; ++j) {
                // Recorded before the row is walked, since p moves along with the samples.
                starts.push_back(p);
                for (uint32_t i = 0; i < t.sizes[0]; ++i) {
                    const auto block = [&](int a) {
                        return DVIDBlockFetcher::BlockStart(DVIDBlockFetcher::SampleVoxel(p[a]), 16);
                    };
                    const auto key = std::make_tuple(block(0), block(1), block(2));
                    // insert reports whether the key is new, so a block is added at its first
                    // visit only and the vector keeps the order of the walk.
                    if (seen.insert(key).second)
                        walked.emplace_back(nullptr, std::array<int32_t, 3>{std::get<0>(key), std::get<1>(key),
                                                                            std::get<2>(key)},
                                            16, 1, BlockEncoding::JPEG);
                    for (int a = 0; a < 3; ++a)
                        p[a] += t.d1[a];
                }
                // Goes back by the whole row in one subtraction and then steps down. The rounding
                // from the added samples stays in p, so a start can differ in its last bits from
                // corner + j * d2.
                for (int a = 0; a < 3; ++a) {
                    p[a] -= double(t.sizes[0]) * t.d1[a];
                    p[a] += t.d2[a];
                }
            }
        }
        const auto rowStarts = DVIDBlockFetcher::RowStarts(t.sizes, t.corner, t.d1, t.d2, t.d3);
        // Compared exactly, without tolerance: RowStarts has to reproduce the rounding of the
        // running sum, not just come close to it.
        ASSERT_EQ(rowStarts, starts);
        const auto offsetsInOrder = [](const std::vector<DVIDEncodedBlock>& blocks) {
            std::vector<std::array<int32_t, 3>> offsets;
            for (const DVIDEncodedBlock& block : blocks)
                offsets.push_back(block.get_offset());
            return offsets;
        };
        const auto expected = offsetsInOrder(walked);
        EXPECT_EQ(offsetsInOrder(fetcher.covering_blocks(t.sizes, t.corner, t.d1, t.d2, t.d3)), expected);
        // The shared version has to merge the threads' results in row order and drop blocks that
        // another thread has listed already, or the comparison in order would fail.
        EXPECT_EQ(offsetsInOrder(fetcher.covering_blocks_of_rows(rowStarts, t.sizes[0], t.d1, &workers)), expected);
    }
}

TEST(DVIDBlockFetcher, EncodingAndRequestFollowTheInstanceDescription)
{
    struct Case {
        const char* compression;
        const char* query;
        BlockEncoding encoding;
    };
    // An LZ4 instance is asked for uncompressed blocks and handled as RAW, while a JPEG one needs
    // no extra query part.
    const Case cases[] = {{"LZ4", "&compression=uncompressed", BlockEncoding::RAW},
                          {"jpeg", "", BlockEncoding::JPEG}};
    for (const Case& c : cases) {
        FakeDVIDServer server;
        server.AddInstance("grey", GreyInstance(c.compression, 16));
        DVIDBlockFetcher fetcher(SliceConfig(server, "grey"));
        EXPECT_EQ(fetcher.compression(), c.encoding);
        // 20 samples from -16 reach 3, so they touch the blocks starting at -16 and at 0.
        auto blocks = fetcher.covering_blocks({20, 1, 1}, {-16, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0});
        ASSERT_EQ(blocks.size(), 2u);
        fetcher.fetch_missing(blocks, 0);
        // The request counts in blocks, not voxels: offset -16 becomes -1 with a block size of 16.
        EXPECT_EQ(LastBlockRequest(server),
                  "/api/node/" + server.Uuid() + "/grey/specificblocks?blocks=-1,0,0,0,0,0" + c.query +
                      "&u=anonymous&app=lowtis")
            << c.compression;
        for (const DVIDEncodedBlock& block : blocks) {
            ASSERT_TRUE(block.get_data()) << c.compression;
            EXPECT_EQ(block.get_compression(), c.encoding);
            // One byte per voxel for 16 * 16 * 16 voxels, so 4096 bytes once decoded.
            EXPECT_EQ(block.decode_payload()->length(), 16u * 16 * 16);
        }
    }
}

TEST(DVIDBlockFetcher, LevelsAreInstancesOfTheirOwnOrScalesOfALabelArray)
{
    FakeDVIDServer server;
    server.AddInstance("N", GreyInstance("JPEG", 16));
    server.AddInstance("N_2", GreyInstance("JPEG", 16));
    server.AddInstance("L", LabelInstance(64));

    DVIDBlockFetcher grey(SliceConfig(server, "N"));
    const auto greyBlocks = grey.covering_blocks({1, 1, 1}, {16, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0});
    // Fetches into a copy, so that greyBlocks is still without data when it is prefetched at the
    // end.
    auto blocks = greyBlocks;
    // For a grey instance the level becomes a suffix of the instance name, N_2, and the request
    // carries no scale.
    grey.fetch_missing(blocks, 2);
    EXPECT_EQ(LastBlockRequest(server),
              "/api/node/" + server.Uuid() + "/N_2/specificblocks?blocks=1,0,0&u=anonymous&app=lowtis");
    EXPECT_TRUE(blocks[0].get_data());

    DVIDBlockFetcher labels(SliceConfig(server, "L"));
    EXPECT_EQ(labels.compression(), BlockEncoding::GZIP_LABELS);
    EXPECT_EQ(labels.max_scale_level(), 3);
    blocks = labels.covering_blocks({1, 1, 1}, {64, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0});
    // A label array keeps its name and passes the level as the scale parameter instead.
    labels.fetch_missing(blocks, 2);
    EXPECT_EQ(LastBlockRequest(server),
              "/api/node/" + server.Uuid() + "/L/specificblocks?blocks=1,0,0&scale=2&u=anonymous&app=lowtis");
    ASSERT_TRUE(blocks[0].get_data());
    EXPECT_EQ(blocks[0].get_compression(), BlockEncoding::GZIP_LABELS);
    // Labels take 8 bytes per voxel, so the decoded block has 64 * 64 * 64 * 8 = 2097152 bytes.
    EXPECT_EQ(blocks[0].decode_payload()->length(), 64u * 64 * 64 * 8);

    // Level 4 is one past the maximum of 3 reported above and is refused with an exception.
    EXPECT_EQ(ErrorOf([&] { labels.fetch_missing(blocks, 4); }), "Trying to request unknown scale level");

    // Prefetching asks a label array's level the way fetching does.
    labels.request_prefetch(blocks, 2);
    EXPECT_EQ(server.Targets().back(),
              "/api/node/" + server.Uuid() +
                  "/L/specificblocks?prefetch=on&blocks=1,0,0&scale=2&u=anonymous&app=lowtis");
    grey.request_prefetch(greyBlocks, 2);
    EXPECT_EQ(server.Targets().back(),
              "/api/node/" + server.Uuid() + "/N_2/specificblocks?prefetch=on&blocks=1,0,0&u=anonymous&app=lowtis");
}

TEST(DVIDBlockFetcher, BoxRequestCoversTheMissingBlocks)
{
    FakeDVIDServer server;
    server.AddInstance("raw", GreyInstance("LZ4", 16));
    server.AddInstance("raw_1", GreyInstance("LZ4", 16));
    server.AddInstance("L", LabelInstance(64));
    lowtis::DVIDSliceConfig config = SliceConfig(server, "raw");
    // Switches from naming single blocks to asking for one box that encloses them.
    config.use_specific_blocks = false;
    DVIDBlockFetcher fetcher(config);

    std::vector<DVIDEncodedBlock> blocks;
    // The blocks leave a gap at 0. The box runs from -16 to 32 + 16 = 48, hence the width of 64
    // voxels in the request; sizes and offsets here are in voxels, unlike in the listed form.
    for (int32_t x : {-16, 32})
        blocks.emplace_back(nullptr, std::array<int32_t, 3>{x, 16, 0}, 16, 1, BlockEncoding::RAW);
    fetcher.fetch_missing(blocks, 0);
    EXPECT_EQ(LastBlockRequest(server), "/api/node/" + server.Uuid() +
                                            "/raw/subvolblocks/64_16_16/-16_16_0?compression=jpeg&scale=0"
                                            "&u=anonymous&app=lowtis");
    // The box also covers the blocks at 0 and 16, but the vector keeps only the two that were
    // asked for.
    ASSERT_EQ(blocks.size(), 2u);
    for (const DVIDEncodedBlock& block : blocks) {
        ASSERT_TRUE(block.get_data());
        // The box answer's own encoding, not the listed request's.
        EXPECT_EQ(block.get_compression(), BlockEncoding::JPEG);
        EXPECT_EQ(block.decode_payload()->length(), 16u * 16 * 16);
    }

    // An unaligned box is widened to the grid: x -5 to 5 spans two blocks.
    EXPECT_EQ(fetcher.fetch_box({10, 16, 16}, {-5, 0, 0}, 1).size(), 2u);
    EXPECT_EQ(LastBlockRequest(server), "/api/node/" + server.Uuid() +
                                            "/raw_1/subvolblocks/32_16_16/-16_0_0?compression=jpeg&scale=0"
                                            "&u=anonymous&app=lowtis");

    lowtis::DVIDSliceConfig labelConfig = SliceConfig(server, "L");
    labelConfig.use_specific_blocks = false;
    DVIDBlockFetcher labels(labelConfig);
    // Label arrays are limited to the listed form, so the box setting ends in an exception at the
    // fetch and not at construction.
    EXPECT_EQ(ErrorOf([&] { labels.fetch_missing(blocks, 0); }),
              "labelarray only should use specific block interface");
}

TEST(DVIDBlockFetcher, BlocksTheServerLeavesOutStayEmpty)
{
    FakeDVIDServer server;
    server.AddInstance("raw", GreyInstance("LZ4", 8));
    // The fixed answer holds only block (1, 0, 0), with 8 * 8 * 8 = 512 bytes, whatever the
    // request asks for.
    server.SetBlockBody(FakeDVIDServer::Record(1, 0, 0, std::string(512, 'x')));
    DVIDBlockFetcher fetcher(SliceConfig(server, "raw"));
    auto blocks = fetcher.covering_blocks({24, 1, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0});
    ASSERT_EQ(blocks.size(), 3u);
    fetcher.fetch_missing(blocks, 0);
    // A block missing from the answer is not an error: fetch_missing returns normally and leaves
    // the payload null, so callers have to check it before decoding.
    EXPECT_FALSE(blocks[0].get_data());
    ASSERT_TRUE(blocks[1].get_data());
    EXPECT_EQ(blocks[1].get_data()->get_data(), std::string(512, 'x'));
    EXPECT_FALSE(blocks[2].get_data());
    // All three blocks were asked for, so the empty ones result from the answer and not from the
    // request.
    EXPECT_EQ(CountOf(LastBlockRequest(server), "blocks=0,0,0,1,0,0,2,0,0"), 1u);
}

// The constructor already asks the server about the instance, so a wrong node or name fails there
// and not at the first fetch.
TEST(DVIDBlockFetcher, ConstructionPassesOnTheServersErrors)
{
    FakeDVIDServer server;
    server.AddInstance("grey", GreyInstance("JPEG", 16));
    lowtis::DVIDSliceConfig config = SliceConfig(server, "grey");
    config.uuid = "ffff";
    EXPECT_THROW(DVIDBlockFetcher{config}, libdvid::DVIDException);
    // Rebuilt from scratch to restore the valid uuid; otherwise the unknown node could cause the
    // exception and hide the case of the unknown instance.
    config = SliceConfig(server, "nothing");
    EXPECT_THROW(DVIDBlockFetcher{config}, libdvid::DVIDException);
}
