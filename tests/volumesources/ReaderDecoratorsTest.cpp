#include "volumesources/OpeningFunctions.h"
#include "volumesources/ReaderDecorators.h"
#include "support/LogCapture.h"
#include "ReaderTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

using RasterTestSupport::AllBytes;
using RasterTestSupport::AssertionRecorder;
using RasterTestSupport::FillPattern;
using RasterTestSupport::Get;
using RasterTestSupport::Set;
using ReaderTestSupport::ArrayReader;
using ReaderTestSupport::Filled;
using ReaderTestSupport::MakeReader;

namespace {

enum class Op { To8, To16, ToFloat, Invert, Transform };

// One sample through one decorator: the source type and sample bits, the
// result type and sample bits (floats as their bit patterns).
struct SampleRow {
    const char* name;
    Raster::DataType source;
    uint32_t in;
    Op op;
    Raster::DataType result;
    uint32_t out;
};

uint32_t FloatBits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// Reads the single component of a 1x1x1 raster as 32 bits.
uint32_t Sample(const Raster& r)
{
    uint32_t v = 0;
    std::memcpy(&v, r.GetData(), Raster::GetBytesPerComponent(Raster::GetComponentKind(r.GetDataType())));
    return v;
}

Raster OneSample(Raster::DataType type, uint32_t bits)
{
    Raster r = Raster::ConstructEmpty(type, glm::ivec3(1));
    std::memcpy(r.GetData(), &bits, Raster::GetBytesPerComponent(Raster::GetComponentKind(type)));
    return r;
}

DataProvider Decorate(Op op, DataProvider source)
{
    switch (op) {
    case Op::To8: return ConvertTo8Bit(source);
    case Op::To16: return ConvertTo16Bit(source);
    case Op::ToFloat: return ConvertToFloat(source);
    case Op::Invert: return Invert(source);
    case Op::Transform: return ApplyTransform(source, 2.0f, -10.0f);
    }
    return DataProvider();
}

const SampleRow kSampleRows[] = {
    {"u16 high byte", Raster::R16, 0x1234, Op::To8, Raster::R8, 0x12},
    {"u32 top byte", Raster::R32, 0x12345678, Op::To8, Raster::R8, 0x12},
    {"float half to 8", Raster::RF, FloatBits(0.5f), Op::To8, Raster::R8, 127},
    {"float above 1 keeps low 8 bits", Raster::RF, FloatBits(1.5f), Op::To8, Raster::R8, 382 & 0xFF},
    {"u8 to 16", Raster::R8, 0xAB, Op::To16, Raster::R16, 0xAB00},
    {"u32 high half", Raster::R32, 0x12345678, Op::To16, Raster::R16, 0x1234},
    {"float above 1 keeps low 16 bits", Raster::RF, FloatBits(2.0f), Op::To16, Raster::R16, 131070 & 0xFFFF},
    {"u8 max to 1", Raster::R8, 255, Op::ToFloat, Raster::RF, FloatBits(1.0f)},
    {"u16 max to 1", Raster::R16, 65535, Op::ToFloat, Raster::RF, FloatBits(1.0f)},
    {"u32 max to 1", Raster::R32, 0xFFFFFFFFu, Op::ToFloat, Raster::RF, FloatBits(1.0f)},
    {"invert u8", Raster::R8, 3, Op::Invert, Raster::R8, 252},
    {"invert u16", Raster::R16, 1, Op::Invert, Raster::R16, 65534},
    {"invert u32", Raster::R32, 0, Op::Invert, Raster::R32, 0xFFFFFFFFu},
    {"invert float", Raster::RF, FloatBits(0.25f), Op::Invert, Raster::RF, FloatBits(0.75f)},
    {"transform u8 clamps low", Raster::R8, 3, Op::Transform, Raster::R8, 0},
    {"transform u8 clamps high", Raster::R8, 200, Op::Transform, Raster::R8, 255},
    {"transform u8 in range", Raster::R8, 50, Op::Transform, Raster::R8, 90},
    {"transform u16 clamps high", Raster::R16, 40000, Op::Transform, Raster::R16, 65535},
    {"transform u16 clamps low", Raster::R16, 4, Op::Transform, Raster::R16, 0},
    {"transform u32 wraps below 0", Raster::R32, 3, Op::Transform, Raster::R32, 0xFFFFFFFCu},
    {"transform u32 keeps low 32 bits", Raster::R32, 4000000000u, Op::Transform, Raster::R32,
     static_cast<uint32_t>(8000000000ull & 0xFFFFFFFFull)},
    {"transform float", Raster::RF, FloatBits(0.5f), Op::Transform, Raster::RF, FloatBits(-9.0f)},
};

class DecoratorSampleTest : public testing::TestWithParam<SampleRow> {};

} // namespace

TEST_P(DecoratorSampleTest, TransformsTheSampleAndReportsTheResultType)
{
    const SampleRow& row = GetParam();
    DataProvider decorated = Decorate(row.op, DataProvider(MakeReader(OneSample(row.source, row.in))));

    EXPECT_EQ(decorated.GetDataType(), static_cast<ProjectIO::DataType>(Raster::GetComponentKind(row.result)));
    EXPECT_EQ(decorated.GetChannelsCount(), ProjectIO::SingleChannel);
    const Raster block = decorated.ReadBlock(glm::ivec3(0), glm::ivec3(1), 0);
    ASSERT_TRUE(block.Valid());
    EXPECT_EQ(block.GetDataType(), row.result);
    EXPECT_EQ(Sample(block), row.out) << std::hex << "got 0x" << Sample(block) << ", want 0x" << row.out;
}

INSTANTIATE_TEST_SUITE_P(SampleRules, DecoratorSampleTest, testing::ValuesIn(kSampleRows),
                         [](const testing::TestParamInfo<SampleRow>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST(ReaderDecoratorsTest, ConvertersKeepTheChannelsAndConvertEveryVoxel)
{
    Raster volume = Raster::ConstructEmpty(Raster::RG16, glm::ivec3(5, 3, 2));
    FillPattern(volume);
    DataProvider converted = ConvertTo8Bit(DataProvider(MakeReader(volume)));
    EXPECT_EQ(converted.GetChannelsCount(), ProjectIO::TwoChannels);
    EXPECT_EQ(converted.GetBytesPerVoxel(), 2u); // from its own type, not the source's
    EXPECT_EQ(converted.GetDataSizeForBlock(glm::ivec3(5, 3, 2)), 2u * 8 * 3 * 2);

    const Raster block = converted.ReadBlock(glm::ivec3(0), volume.GetSize(), 0);
    ASSERT_EQ(block.GetDataType(), Raster::RG8);
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                for (int c = 0; c < 2; ++c)
                    ASSERT_EQ(Get<uint8_t>(block, x, y, z, c), Get<uint16_t>(volume, x, y, z, c) >> 8);
}

TEST(ReaderDecoratorsTest, CombiningPutsTheFirstReadersChannelsFirst)
{
    Raster rg = Raster::ConstructEmpty(Raster::RG8, glm::ivec3(3, 2, 2));
    Raster r = Raster::ConstructEmpty(Raster::R8, glm::ivec3(3, 2, 2));
    FillPattern(rg, 1);
    FillPattern(r, 2);
    DataProvider combined = Combine2(DataProvider(MakeReader(rg)), DataProvider(MakeReader(r)));
    EXPECT_EQ(combined.GetChannelsCount(), ProjectIO::ThreeChannels);
    EXPECT_EQ(combined.GetDataType(), ProjectIO::UINT8);

    const Raster block = combined.ReadBlock(glm::ivec3(0), glm::ivec3(3, 2, 2), 0);
    ASSERT_EQ(block.GetDataType(), Raster::RGB8);
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                EXPECT_EQ(Get<uint8_t>(block, x, y, z, 0), Get<uint8_t>(rg, x, y, z, 0));
                EXPECT_EQ(Get<uint8_t>(block, x, y, z, 1), Get<uint8_t>(rg, x, y, z, 1));
                EXPECT_EQ(Get<uint8_t>(block, x, y, z, 2), Get<uint8_t>(r, x, y, z, 0));
            }
}

TEST(ReaderDecoratorsTest, CombinersReadTheLastSourceFirstAndKeepSourceOrder)
{
    std::vector<std::string> order;
    std::vector<std::shared_ptr<ArrayReader>> readers;
    std::vector<DataProvider> providers;
    for (int i = 0; i < 4; ++i) {
        readers.push_back(MakeReader(Filled<uint16_t>(Raster::R16, glm::ivec3(2), uint16_t(100 + i)),
                                     std::to_string(i)));
        readers.back()->onRead = [&order](const std::string& name) { order.push_back(name); };
        providers.emplace_back(readers.back());
    }

    DataProvider three = Combine3(providers[0], providers[1], providers[2]);
    EXPECT_EQ(three.GetChannelsCount(), ProjectIO::ThreeChannels);
    const Raster rgb = three.ReadBlock(glm::ivec3(0), glm::ivec3(2), 0);
    EXPECT_EQ(order, (std::vector<std::string>{"2", "1", "0"}));
    ASSERT_EQ(rgb.GetDataType(), Raster::RGB16);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(Get<uint16_t>(rgb, 1, 1, 1, c), 100 + c);

    order.clear();
    DataProvider four = Combine4(providers[0], providers[1], providers[2], providers[3]);
    EXPECT_EQ(four.GetChannelsCount(), ProjectIO::FourChannels);
    const Raster rgba = four.ReadBlock(glm::ivec3(0), glm::ivec3(2), 0);
    EXPECT_EQ(order, (std::vector<std::string>{"3", "2", "1", "0"}));
    ASSERT_EQ(rgba.GetDataType(), Raster::RGBA16);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(Get<uint16_t>(rgba, 0, 1, 0, c), 100 + c);
}

TEST(ReaderDecoratorsTest, CombiningMismatchedBlocksAssertsAndRefusesTheRead)
{
    AssertionRecorder assertions;
    const glm::ivec3 size(2, 2, 1);
    auto rgb = [&] { return DataProvider(MakeReader(Raster::ConstructEmpty(Raster::RGB8, size))); };

    DataProvider six = Combine2(rgb(), rgb());
    EXPECT_EQ(static_cast<int>(six.GetChannelsCount()), 6); // reported unclamped
    EXPECT_FALSE(six.ReadBlock(glm::ivec3(0), size, 0).Valid());
    EXPECT_TRUE(assertions.Saw("Too many channels. 4 is maximum!"));

    DataProvider mixed = Combine2(DataProvider(MakeReader(Raster::ConstructEmpty(Raster::R8, size))),
                                  DataProvider(MakeReader(Raster::ConstructEmpty(Raster::R16, size))));
    EXPECT_FALSE(mixed.ReadBlock(glm::ivec3(0), size, 0).Valid());
    EXPECT_TRUE(assertions.Saw("Different datatypes!"));
}

TEST(ReaderDecoratorsTest, ExtractingPicksOneChannelAndRefusesAMissingOne)
{
    Raster volume = Raster::ConstructEmpty(Raster::RG16, glm::ivec3(3, 2, 1));
    FillPattern(volume);
    DataProvider source(MakeReader(volume));

    DataProvider second = ExtractChannel(source, 1);
    EXPECT_EQ(second.GetChannelsCount(), ProjectIO::SingleChannel);
    const Raster block = second.ReadBlock(glm::ivec3(0), glm::ivec3(3, 2, 1), 0);
    ASSERT_EQ(block.GetDataType(), Raster::R16);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(Get<uint16_t>(block, x, y, 0), Get<uint16_t>(volume, x, y, 0, 1));

    AssertionRecorder assertions;
    EXPECT_FALSE(ExtractChannel(source, 2).ReadBlock(glm::ivec3(0), glm::ivec3(3, 2, 1), 0).Valid());
    EXPECT_TRUE(assertions.Saw("Wrong channel to extract"));
}

TEST(ReaderDecoratorsTest, HalfFloatSourcesAreNotSupported)
{
    DataProvider half(MakeReader(Raster::ConstructEmpty(Raster::RHF, glm::ivec3(2))));
    for (Op op : {Op::To8, Op::To16, Op::ToFloat, Op::Invert, Op::Transform}) {
        AssertionRecorder assertions;
        const Raster block = Decorate(op, half).ReadBlock(glm::ivec3(0), glm::ivec3(2), 0);
        EXPECT_FALSE(block.Valid());
        EXPECT_EQ(block.GetSize(), glm::ivec3(0));
        EXPECT_TRUE(assertions.Saw("Data type not supported"));
    }
}

TEST(ReaderDecoratorsTest, ShapesComeFromTheFirstSourceButNotItsVoxelSizeOrLevels)
{
    auto first = std::make_shared<ArrayReader>(
        std::vector<Raster>{Raster::ConstructEmpty(Raster::R8, glm::ivec3(8, 6, 4)),
                            Raster::ConstructEmpty(Raster::R8, glm::ivec3(8, 6, 4))},
        ProjectIO::UINT8, ProjectIO::SingleChannel);
    first->voxelDimensions = glm::vec3(0.5f, 0.5f, 2.0f);
    first->arbitraryReads = false;
    // The second source's own size is not reported; only its blocks are used.
    auto second = std::make_shared<ArrayReader>(
        std::vector<Raster>{Raster::ConstructEmpty(Raster::R8, glm::ivec3(1)),
                            Raster::ConstructEmpty(Raster::R8, glm::ivec3(1))},
        ProjectIO::UINT8, ProjectIO::SingleChannel);

    for (DataProvider decorated : {Combine2(DataProvider(first), DataProvider(second)), Invert(DataProvider(first)),
                                   ConvertToFloat(DataProvider(first)), ExtractChannel(DataProvider(first), 0)}) {
        EXPECT_EQ(decorated.GetSize(), glm::ivec3(8, 6, 4));
        EXPECT_EQ(decorated.GetFrameCount(), 2);
        EXPECT_FALSE(decorated.HasSupportOfArbitraryReads());
        EXPECT_EQ(decorated.GetVoxelDimensions(), glm::vec3(1.0f));
        EXPECT_EQ(decorated.GetResolutionLayersCount(), 1);
        EXPECT_EQ(decorated.GetNativeHDF5Reader(), nullptr);

        // A level is ignored: the source is read at full resolution.
        first->reads.clear();
        const Raster block = decorated.ReadBlockAtResolution(glm::ivec3(0, 0, 1), glm::ivec3(8, 6, 1), 1, 2);
        EXPECT_EQ(block.GetSize(), glm::ivec3(8, 6, 1));
        ASSERT_EQ(first->reads.size(), 1u);
        EXPECT_EQ(first->reads[0].size, glm::ivec3(8, 6, 1));
        EXPECT_EQ(first->reads[0].frame, 1);
    }
}

TEST(ReaderDecoratorsTest, SamplingIsRefused)
{
    LumivoxTest::LogCapture log;
    DataProvider inverted = Invert(OpenEmptyReader(glm::ivec3(2), ProjectIO::SingleChannel, ProjectIO::UINT8));
    EXPECT_EQ(inverted.GetSampleMagnitude(), 0.0f);
    EXPECT_TRUE(log.Contains("Sampling not supported for this reader."));
}

TEST(ReaderDecoratorsTest, IncludedChannelsStayWithTheDecorator)
{
    auto source = MakeReader(Raster::ConstructEmpty(Raster::RG8, glm::ivec3(2)));
    DataProvider combined = Combine2(DataProvider(source), DataProvider(source));
    combined.SetIncludedChannels({3, 1});
    EXPECT_EQ(combined.GetIncludedChannels(), (std::vector<int32_t>{3, 1}));
    EXPECT_TRUE(source->GetIncludedChannels().empty());
    EXPECT_EQ(combined.ReadBlock(glm::ivec3(0), glm::ivec3(2), 0).GetDataType(), Raster::RGBA8);
}

TEST(ReaderDecoratorsTest, ExceptionsOfASourcePassThrough)
{
    auto good = MakeReader(Raster::ConstructEmpty(Raster::R8, glm::ivec3(2)));
    auto bad = MakeReader(Raster::ConstructEmpty(Raster::R8, glm::ivec3(2)), "bad");
    bad->throwOnRead = true;
    EXPECT_THROW(Combine2(DataProvider(bad), DataProvider(good)).ReadBlock(glm::ivec3(0), glm::ivec3(2), 0),
                 std::runtime_error);
    EXPECT_THROW(ConvertTo16Bit(DataProvider(bad)).ReadBlock(glm::ivec3(0), glm::ivec3(2), 0), std::runtime_error);
}

TEST(ReaderDecoratorsTest, DecoratorsChainAndHoldTheirSourcesAlive)
{
    Raster a = Filled<uint16_t>(Raster::R16, glm::ivec3(3), 0x4000);
    Raster b = Filled<uint16_t>(Raster::R16, glm::ivec3(3), 0xFF00);
    std::weak_ptr<IReader> watch;
    DataProvider chained;
    {
        DataProvider pa(MakeReader(a));
        watch = pa.GetReader();
        chained = ConvertTo8Bit(Combine2(pa, Invert(DataProvider(MakeReader(b)))));
    }
    EXPECT_FALSE(watch.expired());
    const Raster block = chained.ReadBlock(glm::ivec3(1), glm::ivec3(2), 0);
    ASSERT_EQ(block.GetDataType(), Raster::RG8);
    EXPECT_EQ(Get<uint8_t>(block, 1, 1, 1, 0), 0x40);
    EXPECT_EQ(Get<uint8_t>(block, 1, 1, 1, 1), 0x00);
    chained = DataProvider();
    EXPECT_TRUE(watch.expired());
}

TEST(ReaderDecoratorsTest, CopiesShareSourcesWithAnEmptyChannelListAndAssignmentCopiesIt)
{
    auto first = MakeReader(Filled<uint8_t>(Raster::R8, glm::ivec3(2), 1));
    auto second = MakeReader(Filled<uint8_t>(Raster::R8, glm::ivec3(2), 2));
    ChannelCombiner2 original(first, second);
    original.SetIncludedChannels({1});

    ChannelCombiner2 copy(original);
    EXPECT_TRUE(copy.GetIncludedChannels().empty());
    ChannelCombiner2 moved(std::move(copy));
    EXPECT_TRUE(moved.GetIncludedChannels().empty());
    EXPECT_EQ(Get<uint8_t>(moved.ReadBlock(glm::ivec3(0), glm::ivec3(2), 0), 0, 0, 0, 1), 2);
    // The moved-from combiner still shares its first source.
    EXPECT_EQ(copy.GetSize(), glm::ivec3(2));

    ChannelCombiner2 assigned(second, first);
    assigned = original;
    EXPECT_EQ(assigned.GetIncludedChannels(), std::vector<int32_t>{1});
    const Raster block = assigned.ReadBlock(glm::ivec3(0), glm::ivec3(2), 0);
    EXPECT_EQ(Get<uint8_t>(block, 0, 0, 0, 0), 1);
    EXPECT_EQ(Get<uint8_t>(block, 0, 0, 0, 1), 2);
    // first: this test, original, copy (kept through the move), moved, assigned.
    EXPECT_EQ(first.use_count(), 5);
    // second: this test, original, moved (taken over from copy), assigned.
    EXPECT_EQ(second.use_count(), 4);
}
