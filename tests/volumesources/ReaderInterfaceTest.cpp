/*
 * Checks the shared behaviour of volume readers and of DataProvider, the handle that holds a
 * reader through a shared pointer and passes calls on to it. EmptyReader serves as the plainest
 * concrete reader: it has a shape, type and frame count but reads as zeros, so names, block sizes
 * and copying can be tested without a file. Where the call itself matters, a recording reader is
 * put behind the provider, and the test keeps its own pointer to it to inspect what arrived.
 */
#include "volumesources/DataProvider.h"
#include "volumesources/EmptyReader.h"
#include "volumesources/OpeningFunctions.h"
#include "support/LogCapture.h"
#include "ReaderTestSupport.h"

#include "foundation/SizeArithmetic.h"

#include <gtest/gtest.h>

#include <cstring>

using RasterTestSupport::AssertionRecorder;
using RasterTestSupport::FillPattern;
using ReaderTestSupport::AllZero;
using ReaderTestSupport::ArrayReader;
using ReaderTestSupport::MakeReader;

namespace {

// Records which of the two reads was called and with what level.
class LevelReader : public EmptyReader {
public:
    // The width of 8 halves evenly at each of the three levels: 8, 4, 2.
    LevelReader() : EmptyReader(glm::ivec3(8), ProjectIO::SingleChannel, ProjectIO::UINT8, 1) {}

    // Shrinks the requested size by two per level, so size 8 at level 2 gives 8 / (1 << 2) = 2;
    // the offset is passed on unscaled. Overriding this overload hides the three-argument one,
    // which the using declaration brings back.
    Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame, int32_t level) override
    {
        // Recorded before the read, so the list keeps the order of the calls.
        levels.push_back(level);
        return EmptyReader::ReadBlock(offset, size / (1 << level), frame);
    }
    using EmptyReader::ReadBlock;
    int32_t GetResolutionLayersCount() const override { return 3; }

    std::vector<int32_t> levels;
};

} // namespace

TEST(EmptyReaderTest, DefaultSourceHasNoVoxelsAndOneUint8Channel)
{
    DataProvider provider = OpenEmptyReader();
    ASSERT_TRUE(provider.Valid());
    EXPECT_EQ(provider.GetSize(), glm::ivec3(0));
    EXPECT_EQ(provider.GetDataType(), ProjectIO::UINT8);
    EXPECT_EQ(provider.GetChannelsCount(), ProjectIO::SingleChannel);
    EXPECT_EQ(provider.GetFrameCount(), 1);
    EXPECT_TRUE(provider.HasSupportOfArbitraryReads());
    EXPECT_EQ(provider.GetResolutionLayersCount(), 1);
    EXPECT_EQ(provider.GetVoxelDimensions(), glm::vec3(1.0f));
    // The overload that takes a unit answers zeros here, while the one without a unit answers
    // ones.
    EXPECT_EQ(provider.GetVoxelDimensions(std::string("um")), glm::vec3(0.0f));
    EXPECT_EQ(provider.GetNativeHDF5Reader(), nullptr);
    EXPECT_EQ(provider.GetChannelNames(), std::vector<std::string>{"Channel 1"});
}

TEST(EmptyReaderTest, ShapedSourceReadsZeroFilledBlocksOfItsTypeAnywhere)
{
    DataProvider provider = OpenEmptyReader(glm::ivec3(10, 20, 30), ProjectIO::TwoChannels, ProjectIO::UINT16);
    EXPECT_EQ(provider.GetFrameCount(), 1);
    EXPECT_EQ(provider.GetSize(), glm::ivec3(10, 20, 30));
    // Two channels of two bytes each make four bytes per voxel.
    EXPECT_EQ(provider.GetBytesPerVoxel(), 4u);

    // Offset and frame do not matter, not even outside the volume.
    for (const glm::ivec3 offset : {glm::ivec3(0), glm::ivec3(7, -2, 100)}) {
        // Frame 5 lies beyond the single frame, and the second offset has a negative y and a z
        // past the depth of 30.
        Raster block = provider.ReadBlock(offset, glm::ivec3(3, 4, 5), 5);
        ASSERT_TRUE(block.Valid());
        EXPECT_EQ(block.GetDataType(), Raster::RG16);
        EXPECT_EQ(block.GetSize(), glm::ivec3(3, 4, 5));
        EXPECT_TRUE(AllZero(block));
    }
    // A level is ignored: the block has the requested size.
    Raster atLevel = provider.ReadBlockAtResolution(glm::ivec3(0), glm::ivec3(4, 4, 4), 0, 2);
    EXPECT_EQ(atLevel.GetSize(), glm::ivec3(4));

    // The fourth argument is the frame count; the shaped source above leaves it out and has one
    // frame.
    EXPECT_EQ(OpenEmptyReader(glm::ivec3(1), ProjectIO::SingleChannel, ProjectIO::FLOAT, 7).GetFrameCount(), 7);
}

TEST(EmptyReaderTest, CopiesKeepShapeAndIncludedChannels)
{
    // Each value differs from those of a default reader, so a field lost in copying would show.
    EmptyReader original(glm::ivec3(4, 5, 6), ProjectIO::ThreeChannels, ProjectIO::UINT32, 3);
    // The order 2, 0 is deliberately not ascending: a copy has to keep the order as well as the
    // members.
    original.SetIncludedChannels({2, 0});
    EmptyReader copy(original);
    EmptyReader assigned;
    assigned = original;
    for (const EmptyReader* r : {&copy, &assigned}) {
        EXPECT_EQ(r->GetSize(), glm::ivec3(4, 5, 6));
        EXPECT_EQ(r->GetChannelsCount(), ProjectIO::ThreeChannels);
        EXPECT_EQ(r->GetDataType(), ProjectIO::UINT32);
        EXPECT_EQ(r->GetFrameCount(), 3);
        EXPECT_EQ(r->GetIncludedChannels(), (std::vector<int32_t>{2, 0}));
    }
}

TEST(ReaderInterfaceTest, DefaultChannelNamesCountFromOne)
{
    EmptyReader three(glm::ivec3(1), ProjectIO::ThreeChannels, ProjectIO::UINT8, 1);
    EXPECT_EQ(three.GetChannelNames(), (std::vector<std::string>{"Channel 1", "Channel 2", "Channel 3"}));
    // The cast yields a channel count of zero, for which the list of names has to be empty rather
    // than fail.
    EmptyReader none(glm::ivec3(1), static_cast<ProjectIO::Channels>(0), ProjectIO::UINT8, 1);
    EXPECT_TRUE(none.GetChannelNames().empty());
}

TEST(ReaderInterfaceTest, BlockDataSizeRoundsTheWidthUpToFourVoxels)
{
    struct Row {
        ProjectIO::DataType type;
        ProjectIO::Channels channels;
        glm::ivec3 size;
        uint64_t bytes;
    };
    // Worked example for the first row: width 5 rounds up to 8, and 8 x 2 x 3 voxels of one byte
    // give 48. Two-byte voxels double that to 96. A single voxel of three channels counts as four,
    // hence 12 bytes. A zero width stays zero and is not rounded up to four.
    const Row rows[] = {
        {ProjectIO::UINT8, ProjectIO::SingleChannel, {5, 2, 3}, 48},
        {ProjectIO::UINT16, ProjectIO::SingleChannel, {5, 2, 3}, 96},
        {ProjectIO::UINT8, ProjectIO::TwoChannels, {5, 2, 3}, 96},
        {ProjectIO::UINT8, ProjectIO::ThreeChannels, {1, 1, 1}, 12},
        {ProjectIO::FLOAT, ProjectIO::FourChannels, {4, 1, 1}, 64},
        {ProjectIO::UINT8, ProjectIO::SingleChannel, {0, 7, 7}, 0},
        // Large blocks are counted in 64 bits.
        {ProjectIO::UINT16, ProjectIO::FourChannels, {4096, 4096, 4096}, uint64_t(8) << 36},
        // Beyond 64 bits the count saturates: 2^65 + 2^20 would wrap to 1 MiB.
        {ProjectIO::UINT8, ProjectIO::SingleChannel, {1 << 20, 18867, 1864863099}, SB::kSizeOverflow},
    };
    for (const Row& row : rows) {
        EmptyReader reader(glm::ivec3(1), row.channels, row.type, 1);
        EXPECT_EQ(reader.GetDataSizeForBlock(row.size), row.bytes)
            << "type " << row.type << " channels " << row.channels << " width " << row.size.x;
    }
}

TEST(ReaderInterfaceTest, BlockDataSizeCoversTheRasterOfThatBlock)
{
    // Widths 1 to 9 meet each remainder of a division by four at least twice, below and above the
    // first multiple. The computed size may exceed the raster's own bytes but must not fall below
    // them.
    for (int kind : {0, 1, 2, 3, 4})
        for (int channels = 1; channels <= 4; ++channels)
            for (int width = 1; width <= 9; ++width) {
                EmptyReader reader(glm::ivec3(1), static_cast<ProjectIO::Channels>(channels),
                                   static_cast<ProjectIO::DataType>(kind), 1);
                const glm::ivec3 size(width, 3, 2);
                const Raster block = reader.ReadBlock(glm::ivec3(0), size, 0);
                EXPECT_GE(reader.GetDataSizeForBlock(size), block.GetDataSize())
                    << "kind " << kind << " channels " << channels << " width " << width;
            }
}

TEST(ReaderInterfaceTest, SamplingIsRefusedWithAnAssertion)
{
    // Both recorders have to exist before the first sampling call, since they are asked afterwards
    // what it logged and asserted.
    LumivoxTest::LogCapture log;
    AssertionRecorder assertions;
    DataProvider provider = OpenEmptyReader(glm::ivec3(2), ProjectIO::SingleChannel, ProjectIO::UINT8);

    EXPECT_EQ(provider.GetSampleMagnitude(), 0.0f);
    EXPECT_TRUE(log.Contains("Sampling not supported for this reader."));
    EXPECT_TRUE(assertions.Saw("Sampling not supported for this reader."));

    // The getter above has already asserted, so only the growth of the count tells what the setter
    // does. It is compared before the getter runs again.
    const size_t before = assertions.Count();
    provider.SetSampleMagnitude(2.0f);
    EXPECT_EQ(assertions.Count(), before + 1);
    EXPECT_EQ(provider.GetSampleMagnitude(), 0.0f);
}

TEST(DataProviderTest, CopiesShareOneReaderThatLivesWithItsLastHolder)
{
    // A weak pointer does not keep the reader alive, so it can tell when the last provider lets
    // go.
    std::weak_ptr<IReader> watch;
    DataProvider copy;
    EXPECT_FALSE(copy.Valid());
    EXPECT_EQ(copy.GetReader(), nullptr);
    {
        // Both original and constructed end with this scope, which leaves copy as the only holder.
        DataProvider original = OpenEmptyReader(glm::ivec3(3), ProjectIO::SingleChannel, ProjectIO::UINT8);
        watch = original.GetReader();
        copy = original;
        DataProvider constructed(original);
        EXPECT_EQ(copy.GetReader(), original.GetReader());
        EXPECT_EQ(constructed.GetReader(), original.GetReader());
    }
    EXPECT_FALSE(watch.expired());
    // Assigning an empty provider releases the last reference, and the reader goes with it.
    copy = DataProvider();
    EXPECT_TRUE(watch.expired());
}

TEST(DataProviderTest, ForwardsEveryQueryToTheHeldReader)
{
    // Three different extents make a swapped axis visible, and the pattern makes a wrong plane
    // visible.
    Raster volume = Raster::ConstructEmpty(Raster::RGB16, glm::ivec3(6, 5, 4));
    FillPattern(volume);
    auto reader = MakeReader(volume);
    // These two settings differ from ArrayReader's defaults, so the answers below can only come
    // from this reader.
    reader->voxelDimensions = glm::vec3(0.5f, 0.25f, 2.0f);
    reader->arbitraryReads = false;
    const DataProvider provider(reader);

    EXPECT_EQ(provider.GetSize(), glm::ivec3(6, 5, 4));
    EXPECT_EQ(provider.GetDataType(), ProjectIO::UINT16);
    EXPECT_EQ(provider.GetChannelsCount(), ProjectIO::ThreeChannels);
    EXPECT_FALSE(provider.HasSupportOfArbitraryReads());
    EXPECT_EQ(provider.GetVoxelDimensions(), glm::vec3(0.5f, 0.25f, 2.0f)); // the const form

    // The copy is not const, so it selects the other overload of GetVoxelDimensions. It shares the
    // reader, which therefore records its reads.
    DataProvider mutableProvider = provider;
    EXPECT_EQ(mutableProvider.GetVoxelDimensions(), glm::vec3(0.5f, 0.25f, 2.0f));
    const Raster plane = mutableProvider.ReadBlock(glm::ivec3(0, 0, 2), glm::ivec3(6, 5, 1), 0);
    EXPECT_EQ(RasterTestSupport::AllBytes(plane), RasterTestSupport::AllBytes(volume.Crop({0, 0, 2}, {6, 5, 1})));
    // One request must reach the reader as one read, neither split nor repeated. The check also
    // guards the index below.
    ASSERT_EQ(reader->reads.size(), 1u);
    EXPECT_EQ(reader->reads[0].offset, glm::ivec3(0, 0, 2));

    // The included channels live in the reader, not in the provider.
    mutableProvider.SetIncludedChannels({1});
    EXPECT_EQ(reader->GetIncludedChannels(), std::vector<int32_t>{1});
    EXPECT_EQ(provider.GetIncludedChannels(), std::vector<int32_t>{1});
}

TEST(DataProviderTest, LevelReadsReachTheReaderUnderTheirOwnName)
{
    // Held by its concrete type, since the recorded levels cannot be reached through the provider.
    auto reader = std::make_shared<LevelReader>();
    DataProvider provider(reader);
    EXPECT_EQ(provider.GetResolutionLayersCount(), 3);

    // Level 2 turns 8 into 2 and level 1 turns it into 4. The four-argument ReadBlock is a level
    // read too, so both calls end in the same override.
    EXPECT_EQ(provider.ReadBlockAtResolution(glm::ivec3(0), glm::ivec3(8), 0, 2).GetSize(), glm::ivec3(2));
    EXPECT_EQ(provider.ReadBlock(glm::ivec3(0), glm::ivec3(8), 0, 1).GetSize(), glm::ivec3(4));
    EXPECT_EQ(reader->levels, (std::vector<int32_t>{2, 1}));

    // A reader without levels serves level 0 whatever is asked.
    DataProvider flat = OpenEmptyReader(glm::ivec3(8), ProjectIO::SingleChannel, ProjectIO::UINT8);
    EXPECT_EQ(flat.ReadBlockAtResolution(glm::ivec3(0), glm::ivec3(8), 0, 2).GetSize(), glm::ivec3(8));
}
