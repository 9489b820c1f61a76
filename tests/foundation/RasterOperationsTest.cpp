/*
 * Checks Raster operations (conversion, channel work, value transforms, cropping, halving,
 * resizing and placing) on small images whose results can be worked out by hand. Inputs are built
 * with Voxel, FillPattern or FillRandom, and results are read back per channel or compared as
 * whole buffers, so zeroed row padding is part of many expectations. DownSample2X is also held
 * against a slow reference over many types, sizes and edges. Refused calls are expected to raise a
 * recorded assertion and then hand back an invalid raster or leave the target's bytes alone. The
 * mapped-file tests swap the process-wide memory-load query for a fake, which is put back when the
 * test's scope ends.
 */
#include "foundation/MemoryReserver.h"
#include "foundation/Raster.h"
#include "support/TempDir.h"
#include "RasterTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using RasterTestSupport::AllBytes;
using RasterTestSupport::AssertionRecorder;
using RasterTestSupport::FillPattern;
using RasterTestSupport::Get;
using RasterTestSupport::Set;

namespace {

// A one-voxel raster of the type with every channel set to value.
template <typename T>
Raster Voxel(Raster::DataType type, T value)
{
    Raster r = Raster::ConstructEmpty(type, glm::ivec3(1));
    // T must match the component type of the raster, because the value is written as it stands and
    // nothing here converts it.
    for (uint32_t c = 0; c < Raster::GetChannelCount(type); ++c)
        Set<T>(r, 0, 0, 0, value, static_cast<int>(c));
    return r;
}

// Builds a float from its exact bit pattern, so an expected value can name one particular float
// without depending on how a decimal literal rounds. Copying through memcpy avoids the undefined
// behaviour of reading an integer through a float pointer.
float Bits(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Random voxel bytes; float rasters get values in 0..1.
void FillRandom(Raster& r, uint32_t seed)
{
    // The generator's output for a given seed is fixed by the C++ standard, so a failing case can
    // be repeated with the same voxels.
    std::mt19937 random(seed);
    const glm::ivec3 size = r.GetSize();
    const bool isFloat = Raster::GetComponentKind(r.GetDataType()) == Raster::KIND_FLOAT;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y) {
            uint8_t* row = r.GetScanLinePtr(y, z);
            if (isFloat) {
                // GetScanLineSize() leaves out the padding, so dividing by 4 gives the number of
                // float components in the row. Random bytes are not used for floats because they
                // could form NaNs or infinities, which would make sums useless to compare.
                for (uint64_t i = 0; i < r.GetScanLineSize() / 4; ++i) {
                    float v = static_cast<float>(random() % 100000) / 100000.0f;
                    std::memcpy(row + 4 * i, &v, 4);
                }
            } else {
                for (uint64_t i = 0; i < r.GetScanLineSize(); ++i)
                    row[i] = static_cast<uint8_t>(random());
            }
        }
}

// DownSample2X written straight from its definition: eight samples in octant
// order, odd neighbours dropped past size - edge, integer means rounded half
// away from zero, float means not rounded.
template <typename T>
Raster ReferenceDownSample(const Raster& source, glm::ivec3 edge)
{
    // The integer division drops an odd remainder: 71 source columns give 35 result columns, and
    // the last source column is not read.
    Raster result = Raster::ConstructEmpty(source.GetDataType(), source.GetSize() / 2);
    const glm::ivec3 size = result.GetSize();
    // From this index on, a result voxel stops reading its odd neighbour along that axis. With 4
    // result columns and edge 1 the limit is 3, so column 3 is affected. A negative edge puts the
    // limit past the end and changes nothing, while an edge of at least the result size affects
    // the whole axis.
    const glm::ivec3 limit = size - edge;
    const int channels = static_cast<int>(Raster::GetChannelCount(source.GetDataType()));
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                for (int c = 0; c < channels; ++c) {
                    const glm::ivec3 flags(x < limit.x, y < limit.y, z < limit.z);
                    if constexpr (std::is_same_v<T, float>) {
                        // The additions must run in octant order and in float precision. Float
                        // addition is not associative, and the results are compared byte for byte,
                        // so another order could differ in the last bit.
                        float sum = 0.0f;
                        for (int i = 0; i < 8; ++i) {
                            // GetMask(i) gives an offset of 0 or 1 per axis, and a zero flag
                            // cancels it. For x = 3 with flag 0, both offsets read column 6
                            // instead of 6 and 7, so the divisor stays 8 and the even voxel counts
                            // twice.
                            glm::ivec3 p = 2 * glm::ivec3(x, y, z) + Raster::GetMask(i) * flags;
                            sum += Get<float>(source, p.x, p.y, p.z, c);
                        }
                        Set<float>(result, x, y, z, sum * 0.125f, c);
                    } else {
                        // Eight 32-bit values can need 35 bits, so the sum has to be wider than
                        // the component type.
                        uint64_t sum = 0;
                        for (int i = 0; i < 8; ++i) {
                            glm::ivec3 p = 2 * glm::ivec3(x, y, z) + Raster::GetMask(i) * flags;
                            sum += Get<T>(source, p.x, p.y, p.z, c);
                        }
                        // A double holds a 35-bit sum and its eighth exactly, so std::round sees
                        // the true mean. A sum of 4 gives 0.5 and becomes 1; a sum of 11 gives
                        // 1.375 and becomes 1.
                        Set<T>(result, x, y, z, static_cast<T>(std::round(static_cast<double>(sum) * 0.125)), c);
                    }
                }
    return result;
}

// Replaces the memory-load query for one test.
class FakeMemoryLoad {
public:
    // The setter hands back the function it replaces, and the destructor reinstalls it. Tying this
    // to scope matters because a failed ASSERT returns from the test early, and the fake would
    // otherwise stay in place for the tests that follow.
    explicit FakeMemoryLoad(SB::detail::MemoryLoadFunc func) { m_previous = SB::detail::SetRasterMemoryLoadFunc(func); }
    ~FakeMemoryLoad() { SB::detail::SetRasterMemoryLoadFunc(m_previous); }

private:
    SB::detail::MemoryLoadFunc m_previous;
};

} // namespace

// ---- Conversions -----------------------------------------------------------------

TEST(RasterConvert, ComponentTable)
{
    // 8-bit and 16-bit targets
    EXPECT_EQ(Get<uint16_t>(Voxel<uint8_t>(Raster::R8, 255).ConvertTo16Bit(), 0, 0, 0), 65280);
    // Between integer kinds the top bits line up. Narrowing drops the low bits (0xABCD to 0xAB),
    // and widening shifts up without filling them, which is why 255 became 255 << 8 = 65280 above
    // and not 65535.
    EXPECT_EQ(Get<uint8_t>(Voxel<uint16_t>(Raster::R16, 0xABCD).ConvertTo8Bit(), 0, 0, 0), 0xAB);
    Raster rgb32 = Voxel<uint32_t>(Raster::RGB32, 0x12345678u);
    Raster rgb16 = rgb32.ConvertTo16Bit();
    Raster rgb8 = rgb32.ConvertTo8Bit();
    ASSERT_EQ(rgb16.GetDataType(), Raster::RGB16);
    ASSERT_EQ(rgb8.GetDataType(), Raster::RGB8);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(Get<uint16_t>(rgb16, 0, 0, 0, c), 0x1234);
        EXPECT_EQ(Get<uint8_t>(rgb8, 0, 0, 0, c), 0x12);
    }

    // Float to integers: truncated, low bits kept, no clamping.
    struct FloatCase {
        float value;
        uint8_t to8;
        uint16_t to16;
    };
    // The scale is the largest value of the target type. 0.5 gives 127.5, cut to 127, and 32767.5,
    // cut to 32767. For 1.5 the 8-bit product is 382, and 382 - 256 = 126 remains; for -0.5, -127
    // wraps to 129.
    const FloatCase floatCases[] = {
        {1.0f, 255, 65535},
        {0.5f, 127, 32767},
        {1.5f, 126, 32766},   // 382 and 98302 in their low bits
        {-0.5f, 129, 32769},  // -127 and -32767
        {1e10f, 0, 0},        // beyond the 32-bit range
        {std::numeric_limits<float>::quiet_NaN(), 0, 0},
    };
    for (const FloatCase& c : floatCases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Get<uint8_t>(Voxel<float>(Raster::RF, c.value).ConvertTo8Bit(), 0, 0, 0), c.to8);
        EXPECT_EQ(Get<uint16_t>(Voxel<float>(Raster::RF, c.value).ConvertTo16Bit(), 0, 0, 0), c.to16);
    }

    // Integers to float in 0..1, by the fixed factors.
    EXPECT_EQ(Get<float>(Voxel<uint8_t>(Raster::R8, 255).ConvertToFloat(), 0, 0, 0), 1.0f);
    EXPECT_EQ(Get<float>(Voxel<uint16_t>(Raster::R16, 65535).ConvertToFloat(), 0, 0, 0), 1.0f);
    EXPECT_EQ(Get<float>(Voxel<uint32_t>(Raster::R32, 0xFFFFFFFFu).ConvertToFloat(), 0, 0, 0), 1.0f);
    // The factors are given as bit patterns because EXPECT_EQ on floats allows no tolerance: the
    // conversion has to multiply by precisely these values. The full-scale cases above also need
    // the product to round to exactly 1.0f.
    EXPECT_EQ(Get<float>(Voxel<uint8_t>(Raster::R8, 100).ConvertToFloat(), 0, 0, 0), 100.0f * Bits(0x3B808081));
    EXPECT_EQ(Get<float>(Voxel<uint16_t>(Raster::R16, 1000).ConvertToFloat(), 0, 0, 0), 1000.0f * Bits(0x37800080));
    EXPECT_EQ(Get<float>(Voxel<uint32_t>(Raster::R32, 1u << 31).ConvertToFloat(), 0, 0, 0), 0.5f);
}

TEST(RasterConvert, WholeRowsAndPadding)
{
    // Many voxels, so that the vector loops and their scalar tails both run.
    Raster rgb = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(37, 3, 2));
    FillPattern(rgb);
    Raster wide = rgb.ConvertTo16Bit();
    ASSERT_TRUE(wide.Valid());
    // A voxel takes 3 channels of 2 bytes, so a row holds 37 * 6 = 222 bytes and is padded to the
    // next multiple of 4, which is 224. Bytes 222 and 223, checked below, are that padding.
    EXPECT_EQ(wide.GetScanLineSize(), 37u * 6);
    EXPECT_EQ(wide.GetScanLineSizeAligned(), 224u);
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 3; ++y) {
            // The source rows have a different stride, 111 bytes padded to 112, so a conversion
            // that ran over the buffer without regard to rows would drift from the second row on.
            for (int x = 0; x < 37; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(Get<uint16_t>(wide, x, y, z, c), Get<uint8_t>(rgb, x, y, z, c) << 8);
            const uint8_t* row = wide.GetScanLinePtr(y, z);
            EXPECT_EQ(row[222], 0);
            EXPECT_EQ(row[223], 0);
        }

    // Five voxels need 30 bytes, which pad to 32.
    Raster small = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(5, 1, 1));
    EXPECT_EQ(small.ConvertTo16Bit().GetScanLineSizeAligned(), 32u);

    // Round trips through wider kinds give back the bytes.
    EXPECT_EQ(AllBytes(rgb.ConvertTo16Bit().ConvertTo8Bit()), AllBytes(rgb));
    // The way back truncates, so this passes only if a byte scaled to float and up again does not
    // land even slightly below its old value; 99.9999 would come back as 99.
    EXPECT_EQ(AllBytes(rgb.ConvertToFloat().ConvertTo8Bit()), AllBytes(rgb));
    // The same kind is a copy.
    Raster same = rgb.ConvertTo8Bit();
    // The copy must own separate storage, so that a later write to one raster does not show in the
    // other.
    EXPECT_NE(same.GetData(), rgb.GetData());
    EXPECT_EQ(AllBytes(same), AllBytes(rgb));
}

// A conversion result keeps its source's memory reservation alive, and the amount is given back
// when the last raster sharing it goes away.
TEST(RasterConvert, ResultSharesTheReservation)
{
    MemoryReserver reserver;
    reserver.SetLimit(1 << 20);
    Raster r = Raster::ConstructEmpty(Raster::R16, glm::ivec3(4, 4, 4));
    // The reservation covers 4 * 4 * 4 voxels of 2 bytes, 128 in total. The float result is twice
    // as large, yet the used amount stays at 128, since the reservation is shared and not made
    // anew.
    ASSERT_TRUE(r.AssignMemoryReservation(reserver.MakeReservation(r.GetDataSize())));
    Raster converted = r.ConvertToFloat();
    // Dropping the source first is the point of the test: if the result did not share the
    // reservation, the used amount would already fall to 0 here.
    r = Raster();
    EXPECT_EQ(reserver.GetUsed(), 128u); // still held by the converted raster
    converted = Raster();
    EXPECT_EQ(reserver.GetUsed(), 0u);
}

// An unsupported type is reported through one assertion per call, after which the call returns an
// invalid raster that the caller can test for. Five calls therefore make a count of exactly 5.
TEST(RasterConvert, HalfFloatIsNotSupported)
{
    AssertionRecorder asserts;
    Raster half = Raster::ConstructEmpty(Raster::RGHF, glm::ivec3(3, 2, 1));
    EXPECT_FALSE(half.ConvertTo8Bit().Valid());
    EXPECT_FALSE(half.ConvertTo16Bit().Valid());
    EXPECT_FALSE(half.ConvertToFloat().Valid());
    EXPECT_FALSE(half.Inverse().Valid());
    EXPECT_FALSE(half.LinearTransform(2.0f, 1.0f).Valid());
    EXPECT_EQ(asserts.Count(), 5u);
    EXPECT_TRUE(asserts.Saw("Data type not supported"));
}

TEST(RasterConvert, ToR16BitTakesOneChannel)
{
    Raster rgba = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(3, 2, 1));
    // The value goes into channel 2 of a single voxel of a zeroed raster, so reading the wrong
    // channel or the wrong voxel would give 0 in the check below.
    Set<uint8_t>(rgba, 2, 1, 0, 0xC3, 2);
    Raster r16 = rgba.ConvertToR16Bit(2);
    ASSERT_EQ(r16.GetDataType(), Raster::R16);
    EXPECT_EQ(Get<uint16_t>(r16, 2, 1, 0), 0xC300);
    EXPECT_EQ(Get<uint16_t>(r16, 1, 1, 0), 0);

    // The component rules are those of ConvertTo16Bit: 32-bit input keeps its upper half, 16-bit
    // input passes unchanged, and 1.5f wraps from 98302 to 32766.
    EXPECT_EQ(Get<uint16_t>(Voxel<uint32_t>(Raster::RG32, 0x89ABCDEFu).ConvertToR16Bit(1), 0, 0, 0), 0x89AB);
    EXPECT_EQ(Get<uint16_t>(Voxel<uint16_t>(Raster::RGB16, 4321).ConvertToR16Bit(2), 0, 0, 0), 4321);
    EXPECT_EQ(Get<uint16_t>(Voxel<float>(Raster::RGF, 1.5f).ConvertToR16Bit(0), 0, 0, 0), 32766);

    AssertionRecorder asserts;
    // Redundant, but it still converts.
    EXPECT_EQ(Get<uint16_t>(Voxel<uint16_t>(Raster::R16, 77).ConvertToR16Bit(0), 0, 0, 0), 77);
    EXPECT_TRUE(asserts.Saw("This conversion is redundant."));
    EXPECT_FALSE(Voxel<uint16_t>(Raster::RGHF, 1).ConvertToR16Bit(0).Valid());
    EXPECT_TRUE(asserts.Saw("Wrong data type for conversion."));
    // The recorder already holds the assertions of the calls above, so the two bad channel numbers
    // are counted from here. RGBA8 has channels 0 to 3, which makes 4 the first one past the end.
    const size_t before = asserts.Count();
    EXPECT_FALSE(rgba.ConvertToR16Bit(4).Valid());
    EXPECT_FALSE(rgba.ConvertToR16Bit(-1).Valid());
    EXPECT_EQ(asserts.Count(), before + 2);
}

// ---- Channels --------------------------------------------------------------------

TEST(RasterChannels, CombinePutsInputsSideBySide)
{
    // A width of 5 gives the three rasters different strides: 5 bytes padded to 8 for R8, 15
    // padded to 16 for RGB8, and 20 with no padding for RGBA8. Combine has to step through each by
    // its own row size.
    Raster r = Raster::ConstructEmpty(Raster::R8, glm::ivec3(5, 2, 2));
    Raster rgb = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(5, 2, 2));
    FillPattern(r, 1);
    FillPattern(rgb, 2);
    Raster rgba = Raster::Combine(r, rgb);
    ASSERT_EQ(rgba.GetDataType(), Raster::RGBA8);
    ASSERT_TRUE(rgba.Valid());
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 5; ++x) {
                // Channels follow argument order: the single channel of the first input becomes
                // channel 0, and those of the second move up by one.
                EXPECT_EQ(Get<uint8_t>(rgba, x, y, z, 0), Get<uint8_t>(r, x, y, z));
                for (int c = 0; c < 3; ++c)
                    EXPECT_EQ(Get<uint8_t>(rgba, x, y, z, c + 1), Get<uint8_t>(rgb, x, y, z, c));
            }

    Raster a = Voxel<float>(Raster::RF, 1.0f), b = Voxel<float>(Raster::RF, 2.0f);
    Raster c = Voxel<float>(Raster::RF, 3.0f), d = Voxel<float>(Raster::RF, 4.0f);
    Raster three = Raster::Combine(a, b, c);
    Raster four = Raster::Combine(a, b, c, d);
    ASSERT_EQ(three.GetDataType(), Raster::RGBF);
    ASSERT_EQ(four.GetDataType(), Raster::RGBAF);
    for (int i = 0; i < 4; ++i) {
        // The three-input result has no channel 3, so the last pass checks the four-input result
        // alone.
        if (i < 3) {
            EXPECT_EQ(Get<float>(three, 0, 0, 0, i), float(i + 1));
        }
        EXPECT_EQ(Get<float>(four, 0, 0, 0, i), float(i + 1));
    }

    // Combining and extracting are inverse to each other.
    Raster rg16 = Raster::ConstructEmpty(Raster::RG16, glm::ivec3(7, 3, 1));
    FillPattern(rg16);
    // The extracted R16 rows are 14 bytes padded to 16, while the RG16 rows are 28 bytes unpadded.
    // The round trip thus passes through another stride and still has to restore the buffer.
    EXPECT_EQ(AllBytes(Raster::Combine(rg16.ExtractChannel(0), rg16.ExtractChannel(1))), AllBytes(rg16));
}

TEST(RasterChannels, CombineRefusesIncompatibleInputs)
{
    AssertionRecorder asserts;
    const glm::ivec3 size(3, 2, 1);
    Raster r8 = Raster::ConstructEmpty(Raster::R8, size);
    EXPECT_FALSE(Raster::Combine(r8, Raster::ConstructEmpty(Raster::R16, size)).Valid());
    EXPECT_TRUE(asserts.Saw("Different datatypes!"));
    EXPECT_FALSE(Raster::Combine(r8, Raster::ConstructEmpty(Raster::R8, glm::ivec3(3, 2, 2))).Valid());
    EXPECT_TRUE(asserts.Saw("Different size!"));
    // Three channels plus two would make five, and there is no raster type for that.
    EXPECT_FALSE(Raster::Combine(Raster::ConstructEmpty(Raster::RGB8, size), Raster::ConstructEmpty(Raster::RG8, size))
                     .Valid());
    EXPECT_TRUE(asserts.Saw("Too many channels. 4 is maximum!"));
    // A smaller second input would otherwise be read past its end.
    EXPECT_FALSE(Raster::Combine(Raster::ConstructEmpty(Raster::R8, glm::ivec3(64, 64, 1)), r8).Valid());
}

TEST(RasterChannels, ExtractChannel)
{
    Raster rgb = Raster::ConstructEmpty(Raster::RGB16, glm::ivec3(3, 2, 1));
    Set<uint16_t>(rgb, 1, 1, 0, 0xBEEF, 2);
    // A different value in the neighbouring channel makes an off-by-one in the channel offset show
    // up as 0x1111.
    Set<uint16_t>(rgb, 1, 1, 0, 0x1111, 1);
    Raster blue = rgb.ExtractChannel(2);
    ASSERT_EQ(blue.GetDataType(), Raster::R16);
    EXPECT_EQ(Get<uint16_t>(blue, 1, 1, 0), 0xBEEF);
    EXPECT_EQ(Get<uint16_t>(blue, 0, 1, 0), 0);
    // A row of three 16-bit voxels is 6 bytes padded to 8, and two rows make 16: the result is
    // sized for one channel and not for the source's three.
    EXPECT_EQ(rgb.ExtractChannel(1).GetDataSize(), 16u);

    AssertionRecorder asserts;
    EXPECT_FALSE(rgb.ExtractChannel(3).Valid());
    EXPECT_FALSE(rgb.ExtractChannel(-1).Valid());
    EXPECT_EQ(asserts.Count(), 2u);
    EXPECT_TRUE(asserts.Saw("Wrong channel to extract"));
}

// ---- Value transforms --------------------------------------------------------------

TEST(RasterTransform, Inverse)
{
    // Integers are subtracted from the largest value of their type, 255 - 10 = 245 here, and
    // floats from 1.
    EXPECT_EQ(Get<uint8_t>(Voxel<uint8_t>(Raster::R8, 10).Inverse(), 0, 0, 0), 245);
    EXPECT_EQ(Get<uint16_t>(Voxel<uint16_t>(Raster::RG16, 1).Inverse(), 0, 0, 0, 1), 65534);
    EXPECT_EQ(Get<uint32_t>(Voxel<uint32_t>(Raster::R32, 0).Inverse(), 0, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(Get<float>(Voxel<float>(Raster::RF, 0.25f).Inverse(), 0, 0, 0), 0.75f);

    // Padding is not inverted.
    Raster rgb = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(5, 2, 1));
    Raster inverse = rgb.Inverse();
    EXPECT_EQ(Get<uint8_t>(inverse, 4, 1, 0, 2), 255);
    // Five RGB8 voxels fill bytes 0 to 14, so byte 15 is padding. The source is zero throughout,
    // so a transform that ran over the padded row size would leave 255 here.
    EXPECT_EQ(inverse.GetScanLinePtr(1, 0)[15], 0);
}

// Computes value * factor + offset. For 8-bit and 16-bit types the result is held within the range
// of the type and its fraction is cut off: 200 * 2 + 10 = 410 becomes 255, and 40000 * 2 = 80000
// becomes 65535.
TEST(RasterTransform, LinearTransformClampsSmallIntegers)
{
    EXPECT_EQ(Get<uint8_t>(Voxel<uint8_t>(Raster::R8, 200).LinearTransform(2, 10), 0, 0, 0), 255);
    EXPECT_EQ(Get<uint8_t>(Voxel<uint8_t>(Raster::R8, 3).LinearTransform(2.5f, 0.4f), 0, 0, 0), 7); // 7.9
    EXPECT_EQ(Get<uint8_t>(Voxel<uint8_t>(Raster::R8, 3).LinearTransform(-1, 2.5f), 0, 0, 0), 0);   // -0.5
    EXPECT_EQ(Get<uint16_t>(Voxel<uint16_t>(Raster::R16, 5).LinearTransform(-1, 0), 0, 0, 0), 0);
    EXPECT_EQ(Get<uint16_t>(Voxel<uint16_t>(Raster::R16, 40000).LinearTransform(2, 0), 0, 0, 0), 65535);
    EXPECT_EQ(Get<uint16_t>(Voxel<uint16_t>(Raster::R16, 100).LinearTransform(0.5f, 1), 0, 0, 0), 51);
    // 32-bit keeps the low bits of the 64-bit integer.
    EXPECT_EQ(Get<uint32_t>(Voxel<uint32_t>(Raster::R32, 100).LinearTransform(3, -1000), 0, 0, 0),
              static_cast<uint32_t>(-700));
    // The product is 2^33, whose low 32 bits are zero. A 32-bit raster wraps where the smaller
    // types would have stopped at their maximum.
    EXPECT_EQ(Get<uint32_t>(Voxel<uint32_t>(Raster::R32, 0x80000000u).LinearTransform(4, 0), 0, 0, 0), 0u);
    EXPECT_EQ(Get<float>(Voxel<float>(Raster::RGF, 0.5f).LinearTransform(2, 1), 0, 0, 0, 1), 2.0f);
}

// ---- Crop ------------------------------------------------------------------------

TEST(RasterCrop, CopiesTheBox)
{
    Raster r = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(7, 5, 4));
    FillPattern(r);
    // The box ends exactly at the far border in x (2 + 5 = 7) and z (3 + 1 = 4), so this also
    // shows that a box touching the border is accepted.
    Raster box = r.Crop(glm::ivec3(2, 1, 3), glm::ivec3(5, 3, 1));
    ASSERT_TRUE(box.Valid());
    EXPECT_EQ(box.GetSize(), glm::ivec3(5, 3, 1));
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(Get<uint8_t>(box, x, y, 0, c), Get<uint8_t>(r, x + 2, y + 1, 3, c));
        // A cropped row has 15 bytes of voxels and one of padding. In the source, the byte at that
        // place belongs to a further voxel, so copying too much would leave it here.
        EXPECT_EQ(box.GetScanLinePtr(y, 0)[15], 0);
    }
    EXPECT_EQ(AllBytes(r.Crop(glm::ivec3(0), r.GetSize())), AllBytes(r));
}

// Crop and DownSample2X build their results without clearing them first.
// Memory freed just before (dirty bytes of the same length) is what the
// allocator hands out next, so padding they failed to clear would show.
TEST(RasterCrop, ResultsBuiltWithoutClearingHaveZeroPaddingInReusedMemory)
{
    Raster r = Raster::ConstructEmpty(Raster::R8, glm::ivec3(13, 6, 4));
    FillPattern(r);
    auto dirtyThen = [](const glm::ivec3& size, auto make) {
        {
            // The inner scope frees this raster before make() runs. Its size has to equal that of
            // the result so that the buffers are equally long: 5 x 3 x 2 and 6 x 3 x 2 voxels both
            // take 8 * 3 * 2 = 48 bytes.
            Raster dirty = Raster::ConstructUninitialised(Raster::R8, size);
            EXPECT_TRUE(dirty.Valid());
            std::memset(dirty.GetData(), 0xCD, dirty.GetDataSize());
        }
        return make();
    };
    const Raster box = dirtyThen(glm::ivec3(5, 3, 2), [&] { return r.Crop(glm::ivec3(1, 2, 1), glm::ivec3(5, 3, 2)); });
    const Raster half = dirtyThen(glm::ivec3(6, 3, 2), [&] { return r.DownSample2X(); });
    for (const Raster* result : {&box, &half}) {
        ASSERT_TRUE(result->Valid());
        const glm::ivec3 size = result->GetSize();
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
                for (uint64_t i = result->GetScanLineSize(); i < result->GetScanLineSizeAligned(); ++i)
                    EXPECT_EQ(result->GetScanLinePtr(y, z)[i], 0) << "row " << y << ", slice " << z;
    }
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(Get<uint8_t>(box, x, y, z, 0), Get<uint8_t>(r, x + 1, y + 2, z + 1, 0));

    // ClearRowPadding clears the padding and nothing else.
    Raster filled = Raster::ConstructUninitialised(Raster::RGB8, glm::ivec3(3, 2, 2));
    std::memset(filled.GetData(), 0xCD, filled.GetDataSize());
    filled.ClearRowPadding();
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y) {
            const uint8_t* row = filled.GetScanLinePtr(y, z);
            // Three RGB8 voxels end at byte 8 and the row is padded to 12. Checking byte 8 catches
            // clearing that starts too early, and bytes 9 to 11 catch clearing that stops short.
            EXPECT_EQ(row[8], 0xCD);
            for (int i = 9; i < 12; ++i)
                EXPECT_EQ(row[i], 0);
        }
}

TEST(RasterCrop, OutOfBoundsStopsWithAnInvalidRaster)
{
    AssertionRecorder asserts;
    Raster r = Raster::ConstructEmpty(Raster::R16, glm::ivec3(4, 4, 4));
    EXPECT_FALSE(r.Crop(glm::ivec3(1, 0, 0), glm::ivec3(4, 4, 4)).Valid());
    EXPECT_TRUE(asserts.Saw("Can not crop, out of bounds!"));
    // The recorded text includes the failed condition itself, so rewording the check in Crop
    // breaks this expectation.
    EXPECT_TRUE(asserts.Saw("glm::all(glm::lessThanEqual(size + pos, GetSize()))"));
    // Position and size add up to 0 in x, which passes the upper bound check, so a negative
    // position has to be refused by a check of its own.
    EXPECT_FALSE(r.Crop(glm::ivec3(-2, 0, 0), glm::ivec3(2, 4, 4)).Valid());
    EXPECT_EQ(asserts.Count(), 2u);
}

// ---- DownSample2X ----------------------------------------------------------------

TEST(RasterDownSample, OddSizesDropTheLastSourceVoxel)
{
    Raster r = Raster::ConstructEmpty(Raster::R8, glm::ivec3(5, 5, 5));
    for (int z = 0; z < 5; ++z)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x)
                Set<uint8_t>(r, x, y, z, (x == 4 || y == 4 || z == 4) ? 255 : 8);
    // The result is 5 / 2 = 2 voxels along each axis and reads source indices 0 to 3. The 255s sit
    // at index 4, so a single one slipping in would lift a mean above 8.
    Raster half = r.DownSample2X();
    ASSERT_EQ(half.GetSize(), glm::ivec3(2, 2, 2));
    ASSERT_TRUE(half.Valid());
    for (int i = 0; i < 8; ++i) {
        glm::ivec3 p = Raster::GetMask(i);
        EXPECT_EQ(Get<uint8_t>(half, p.x, p.y, p.z), 8);
    }
    // A source one voxel wide halves to width 0. The call still has to return a raster of that
    // size.
    EXPECT_EQ(Raster::ConstructEmpty(Raster::R8, glm::ivec3(1, 7, 7)).DownSample2X().GetSize(), glm::ivec3(0, 3, 3));
}

TEST(RasterDownSample, IntegerMeansRoundHalvesUp)
{
    Raster r = Raster::ConstructEmpty(Raster::R8, glm::ivec3(2, 2, 2));
    // Four of the eight voxels become 1, so the sum is 4 and the mean exactly 0.5, the case that
    // tells rounding up from truncation and from rounding to even.
    for (int i = 4; i < 8; ++i) {
        glm::ivec3 p = Raster::GetMask(i);
        Set<uint8_t>(r, p.x, p.y, p.z, 1);
    }
    EXPECT_EQ(Get<uint8_t>(r.DownSample2X(), 0, 0, 0), 1); // 0.5

    Raster r16 = Raster::ConstructEmpty(Raster::R16, glm::ivec3(2, 2, 2));
    Set<uint16_t>(r16, 0, 0, 0, 11); // 11 / 8 = 1.375
    EXPECT_EQ(Get<uint16_t>(r16.DownSample2X(), 0, 0, 0), 1);
    // Voxel (0, 0, 0) still holds 11 from above, which is why the sum is 65546. It no longer fits
    // in 16 bits, so this also checks the width of the accumulator.
    Set<uint16_t>(r16, 1, 0, 0, 65535); // 65546 / 8 = 8193.25
    EXPECT_EQ(Get<uint16_t>(r16.DownSample2X(), 0, 0, 0), 8193);

    Raster r32 = Raster::ConstructEmpty(Raster::R32, glm::ivec3(2, 2, 2));
    std::memset(r32.GetData(), 0xFF, r32.GetDataSize());
    EXPECT_EQ(Get<uint32_t>(r32.DownSample2X(), 0, 0, 0), 0xFFFFFFFFu); // no overflow in the sum
}

TEST(RasterDownSample, FloatMeansKeepTheirFractions)
{
    Raster r = Raster::ConstructEmpty(Raster::RF, glm::ivec3(2, 2, 2));
    for (int i = 0; i < 8; ++i) {
        glm::ivec3 p = Raster::GetMask(i);
        Set<float>(r, p.x, p.y, p.z, 0.1f * static_cast<float>(i));
    }
    const float expected = (0.0f + 0.1f + 0.2f + 0.3f + 0.4f + 0.5f + 0.6f + 0.7f) * 0.125f;
    // A small tolerance is needed because a stored voxel such as 0.1f * 3 need not be the same
    // float as the literal 0.3f used for the expected sum.
    EXPECT_FLOAT_EQ(Get<float>(r.DownSample2X(), 0, 0, 0), expected);
}

TEST(RasterDownSample, EdgeTakesTheEvenVoxelTwice)
{
    Raster r = Raster::ConstructEmpty(Raster::R8, glm::ivec3(8, 2, 2));
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 8; ++x)
                Set<uint8_t>(r, x, y, z, static_cast<uint8_t>(x == 7 ? 200 : 10 * x));
    // The result is 4 columns wide, so an edge of 1 in x affects column 3 alone. Column 2 still
    // averages 40 and 50 to 45. Without the edge, column 3 would average 60 and 200 to 130, as the
    // last check shows.
    Raster half = r.DownSample2X(glm::ivec3(1, 0, 0));
    EXPECT_EQ(Get<uint8_t>(half, 2, 0, 0), 45); // columns 4 and 5
    EXPECT_EQ(Get<uint8_t>(half, 3, 0, 0), 60); // columns 6 and 6, never 7
    EXPECT_EQ(Get<uint8_t>(r.DownSample2X(), 3, 0, 0), 130);
}

// The fast row loops against the definition, over kinds, channel counts,
// odd widths (vector loops plus tails) and edges on every axis.
TEST(RasterDownSample, MatchesTheDefinition)
{
    const Raster::DataType types[] = {Raster::R8,    Raster::RG8,  Raster::RGB8, Raster::RGBA8, Raster::R16,
                                      Raster::RGB16, Raster::R32,  Raster::RG32, Raster::RF,    Raster::RGBAF};
    // The halved widths are 35, 1, 20 and 1056, from a single voxel to a long row. Depths 5 and 3
    // also leave a last plane that belongs to no pair.
    const glm::ivec3 sizes[] = {{71, 6, 5}, {2, 2, 2}, {40, 3, 4}, {2113, 2, 3}};
    // A zero edge pairs normally, and a negative one must behave the same. Edge 20 covers the
    // whole halved width of 20 but leaves 15 of 35 columns paired, and 1030 leaves 26 of 1056, so
    // the switch from one loop to the other falls at different places in a row.
    const glm::ivec3 edges[] = {{0, 0, 0},   {1, 0, 0},       {20, 1, 1},   {3, 2, 1},
                                {-1, 0, 0},  {100, 100, 100}, {1030, 1, 1}};
    for (Raster::DataType type : types)
        for (const glm::ivec3& size : sizes)
            for (const glm::ivec3& edge : edges) {
                SCOPED_TRACE(testing::Message() << "type " << type << " size " << size.x << " edge " << edge.x << ","
                                                << edge.y << "," << edge.z);
                Raster r = Raster::ConstructEmpty(type, size);
                FillRandom(r, static_cast<uint32_t>(type * 100 + size.x));
                Raster expected;
                // The reference is a template over the component type, so the kind picks the
                // instance. The type list holds no half-float type, which lets the default stand
                // for float.
                switch (Raster::GetComponentKind(type)) {
                case Raster::KIND_UINT8: expected = ReferenceDownSample<uint8_t>(r, edge); break;
                case Raster::KIND_UINT16: expected = ReferenceDownSample<uint16_t>(r, edge); break;
                case Raster::KIND_UINT32: expected = ReferenceDownSample<uint32_t>(r, edge); break;
                default: expected = ReferenceDownSample<float>(r, edge); break;
                }
                ASSERT_EQ(AllBytes(r.DownSample2X(edge)), AllBytes(expected));

                // Into a box of a larger raster: the same voxels there, every
                // other byte (row padding included) as it was.
                const glm::ivec3 at(3, 1, 2);
                // The target leaves 3, 1 and 2 voxels free before the box and 2, 1 and 1 after it,
                // so a write that strays on either side of an axis lands on marker bytes.
                Raster target = Raster::ConstructEmpty(type, size / 2 + at + glm::ivec3(2, 1, 1));
                std::memset(target.GetData(), 0xCD, target.GetDataSize());
                Raster placed = Raster::ConstructEmpty(type, target.GetSize());
                std::memset(placed.GetData(), 0xCD, placed.GetDataSize());
                // The expected buffer is made by placing the reference result with Place into an
                // equally marked raster. The two buffers agree only if both ways of writing leave
                // the margins and the padding alone.
                placed.Place(expected, at);
                r.DownSample2XInto(target, at, edge);
                ASSERT_EQ(AllBytes(target), AllBytes(placed));

                // Slice by slice, as threads sharing one half write it: the
                // same bytes.
                std::memset(target.GetData(), 0xCD, target.GetDataSize());
                const int depth = size.z / 2;
                // The last two arguments give a half-open range of result slices, counted from the
                // box and not from the target. Going backwards shows that a slice does not depend
                // on those before it having been written.
                for (int z = depth; z > 0; --z)
                    r.DownSample2XInto(target, at, edge, z - 1, z);
                // An empty range must write nothing. The comparison that follows would catch a
                // call that took 0, 0 to mean the whole depth.
                r.DownSample2XInto(target, at, edge, 0, 0);
                ASSERT_EQ(AllBytes(target), AllBytes(placed));

                // Planes from zerosFrom on taken as zeros and not read: the
                // same as a raster that holds zeros there, whatever the
                // bytes hold.
                for (int zerosFrom = 0; zerosFrom <= size.z; ++zerosFrom) {
                    SCOPED_TRACE(zerosFrom);
                    Raster zeroed = Raster::ConstructEmpty(type, size);
                    const uint64_t planeBytes = r.GetScanLineSizeAligned() * static_cast<uint64_t>(size.y);
                    // Planes lie one after another with padded rows, so the first zerosFrom planes
                    // are one run of bytes from the start of the buffer.
                    const uint64_t kept = planeBytes * static_cast<uint64_t>(zerosFrom);
                    std::memcpy(zeroed.GetData(), r.GetData(), kept);
                    Raster unwritten = Raster::ConstructEmpty(type, size);
                    std::memcpy(unwritten.GetData(), r.GetData(), kept);
                    // The planes that must not be read hold a non-zero filler here and zeros in
                    // the other raster, so reading them would make the two results differ.
                    std::memset(unwritten.GetData() + kept, 0xA7, unwritten.GetDataSize() - kept);
                    Raster fromZeroed = Raster::ConstructEmpty(type, size / 2);
                    Raster fromUnwritten = Raster::ConstructEmpty(type, size / 2);
                    zeroed.DownSample2XInto(fromZeroed, glm::ivec3(0), edge);
                    unwritten.DownSample2XInto(fromUnwritten, glm::ivec3(0), edge, 0, depth, zerosFrom);
                    ASSERT_EQ(AllBytes(fromUnwritten), AllBytes(fromZeroed));
                }
            }
}

TEST(RasterDownSample, IntoATargetItDoesNotFitWritesNothing)
{
    AssertionRecorder asserts;
    Raster r = Raster::ConstructEmpty(Raster::R16, glm::ivec3(8, 8, 8));
    FillRandom(r, 7);
    const struct {
        const char* name;
        Raster::DataType type;
        glm::ivec3 size, at;
    } cases[] = {
        {"past the far corner", Raster::R16, {6, 6, 6}, {3, 0, 0}},
        {"negative position", Raster::R16, {8, 8, 8}, {0, -1, 0}},
        {"other type", Raster::R8, {8, 8, 8}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Raster target = Raster::ConstructEmpty(c.type, c.size);
        std::memset(target.GetData(), 0xCD, target.GetDataSize());
        const size_t before = asserts.Count();
        r.DownSample2XInto(target, c.at);
        // At least one assertion is required for a refused call. The exact number is left open,
        // unlike in the Crop and Place tests.
        EXPECT_GT(asserts.Count(), before);
        EXPECT_EQ(AllBytes(target), std::vector<uint8_t>(target.GetDataSize(), 0xCD));
    }
}

TEST(RasterDownSample, HalfFloatGivesZeros)
{
    AssertionRecorder asserts;
    Raster r = Raster::ConstructEmpty(Raster::RHF, glm::ivec3(4, 4, 4));
    // The non-zero fill makes sure that zeros in the result come from DownSample2X and are not
    // averages of a zero source.
    std::memset(r.GetData(), 0x3C, r.GetDataSize());
    Raster half = r.DownSample2X();
    EXPECT_TRUE(asserts.Saw("Data type not supported"));
    EXPECT_EQ(half.GetSize(), glm::ivec3(2));
    EXPECT_EQ(AllBytes(half), std::vector<uint8_t>(half.GetDataSize(), 0));

    Raster target = Raster::ConstructEmpty(Raster::RHF, glm::ivec3(2));
    std::memset(target.GetData(), 0x3C, target.GetDataSize());
    // The half covers the whole target, so its old bytes must be overwritten with zeros and not
    // merely left as they were.
    r.DownSample2XInto(target, glm::ivec3(0));
    EXPECT_EQ(AllBytes(target), std::vector<uint8_t>(target.GetDataSize(), 0));
}

// ---- Resize --------------------------------------------------------------------

TEST(RasterResize, NearestNeighbour)
{
    Raster row = Raster::ConstructEmpty(Raster::R16, glm::ivec3(4, 1, 1));
    for (int x = 0; x < 4; ++x)
        Set<uint16_t>(row, x, 0, 0, static_cast<uint16_t>(100 + x));
    Raster narrow = row.Resize(glm::ivec3(2, 1, 1));
    // A target index maps to trunc((x + 0.5) * source / target). From 4 to 2 columns this gives 1
    // and 3, so the samples are 101 and 103 and not the first voxel of each pair.
    EXPECT_EQ(Get<uint16_t>(narrow, 0, 0, 0), 101);
    EXPECT_EQ(Get<uint16_t>(narrow, 1, 0, 0), 103);

    Raster two = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(2, 2, 1));
    FillPattern(two);
    Raster wide = two.Resize(glm::ivec3(4, 3, 2));
    ASSERT_TRUE(wide.Valid());
    const int xs[] = {0, 0, 1, 1}, ys[] = {0, 1, 1}; // y: trunc((y + 0.5) * 2 / 3)
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                for (int c = 0; c < 3; ++c)
                    EXPECT_EQ(Get<uint8_t>(wide, x, y, z, c), Get<uint8_t>(two, xs[x], ys[y], 0, c));
}

TEST(RasterResize, UnalignedAddressesPackedRows)
{
    // Three RGB8 voxels per row, packed: rows are 9 bytes apart.
    auto bytes = std::shared_ptr<uint8_t>(new uint8_t[24](), std::default_delete<uint8_t[]>());
    Raster packed = Raster::ConstructFromData(Raster::RGB8, glm::ivec3(3, 2, 1), bytes);
    for (int i = 0; i < 18; ++i)
        bytes.get()[i] = static_cast<uint8_t>(i + 1);
    // With false, rows are stepped by their 9 voxel bytes in both source and result, so the first
    // 18 bytes match without a gap even though the result is allocated at the padded size.
    Raster copy = packed.Resize(glm::ivec3(3, 2, 1), false);
    ASSERT_EQ(copy.GetDataSize(), 24u); // sized padded
    EXPECT_EQ(0, std::memcmp(copy.GetData(), bytes.get(), 18));
    Raster aligned = packed.Resize(glm::ivec3(3, 2, 1), true);
    // With true, the second row is read from offset 12 instead of 9. It therefore holds 13 to 18
    // followed by the three zeros at the end of the buffer.
    EXPECT_EQ(0, std::memcmp(aligned.GetScanLinePtr(1, 0), bytes.get() + 12, 9));
}

// ---- Place -----------------------------------------------------------------------

TEST(RasterPlace, WritesRowsAtThePosition)
{
    Raster target = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(7, 5, 4));
    Raster piece = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(3, 2, 2));
    FillPattern(piece);
    // The piece ends exactly at the target's far border in x (4 + 3 = 7) and y (3 + 2 = 5), while
    // slices 0 and 3 stay free and must remain zero.
    target.Place(piece, glm::ivec3(4, 3, 1));
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) {
                const bool inside = x >= 4 && y >= 3 && z >= 1 && z < 3;
                for (int c = 0; c < 3; ++c)
                    EXPECT_EQ(Get<uint8_t>(target, x, y, z, c),
                              inside ? Get<uint8_t>(piece, x - 4, y - 3, z - 1, c) : 0);
            }
    // Place is the inverse of Crop.
    EXPECT_EQ(AllBytes(target.Crop(glm::ivec3(4, 3, 1), glm::ivec3(3, 2, 2))), AllBytes(piece));

    // A raster of the same size replaces every byte; one with no bytes changes nothing.
    Raster whole = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(7, 5, 4));
    FillPattern(whole, 9);
    target.Place(whole, glm::ivec3(0));
    EXPECT_EQ(AllBytes(target), AllBytes(whole));
    target.Place(Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(0, 2, 2)), glm::ivec3(0));
    // Moving takes the buffer along, so moved now holds the bytes the target was filled with and
    // serves as the expected value after the empty placement.
    Raster moved = std::move(whole);
    target.Place(whole, glm::ivec3(0)); // moved-from: no bytes
    EXPECT_EQ(AllBytes(target), AllBytes(moved));
}

TEST(RasterPlace, RefusedPlacementsWriteNothing)
{
    AssertionRecorder asserts;
    Raster target = Raster::ConstructEmpty(Raster::R16, glm::ivec3(4, 4, 4));
    Raster piece = Raster::ConstructEmpty(Raster::R16, glm::ivec3(2, 2, 2));
    std::memset(piece.GetData(), 0xEE, piece.GetDataSize());

    // The piece would end at 3 + 2 = 5 in a target 4 wide. The position itself is inside, so it is
    // the far corner that has to be checked.
    target.Place(piece, glm::ivec3(3, 0, 0));
    EXPECT_TRUE(asserts.Saw("Can not place, out of bounds!"));
    target.Place(piece, glm::ivec3(0, -1, 0));
    Raster other = Raster::ConstructEmpty(Raster::R8, glm::ivec3(2, 2, 2));
    target.Place(other, glm::ivec3(0));
    EXPECT_TRUE(asserts.Saw("Different datatypes!"));
    // PlaceResized checks the requested size and not that of the piece: 1 + 4 = 5 runs past the
    // border, although the piece itself would fit at this position.
    target.PlaceResized(piece, glm::ivec3(1, 1, 1), glm::ivec3(4, 1, 1));
    target.PlaceResized(other, glm::ivec3(0), glm::ivec3(1));
    // Three Place calls and two PlaceResized calls were refused, with one assertion for each. The
    // filler 0xEE in the piece would show in the target if part of a row had been written before
    // the check.
    EXPECT_EQ(asserts.Count(), 5u);
    EXPECT_EQ(AllBytes(target), std::vector<uint8_t>(target.GetDataSize(), 0));
}

TEST(RasterPlace, PlaceResizedSamplesNearestVoxels)
{
    Raster target = Raster::ConstructEmpty(Raster::R8, glm::ivec3(6, 6, 2));
    Raster piece = Raster::ConstructEmpty(Raster::R8, glm::ivec3(2, 2, 1));
    Set<uint8_t>(piece, 0, 0, 0, 1);
    Set<uint8_t>(piece, 1, 0, 0, 2);
    Set<uint8_t>(piece, 0, 1, 0, 3);
    Set<uint8_t>(piece, 1, 1, 0, 4);
    target.PlaceResized(piece, glm::ivec3(1, 2, 1), glm::ivec3(4, 4, 1));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool inside = x >= 1 && x < 5 && y >= 2;
            // Doubling both axes spreads each source voxel over a 2 x 2 block. At x = 3, y = 4 the
            // formula gives 1 + 1 + 2 * 1 = 4, the voxel at (1, 1).
            const uint8_t expected = inside ? static_cast<uint8_t>(1 + (x - 1) / 2 + 2 * ((y - 2) / 2)) : 0;
            EXPECT_EQ(Get<uint8_t>(target, x, y, 1), expected) << x << " " << y;
            EXPECT_EQ(Get<uint8_t>(target, x, y, 0), 0);
        }

    Raster same = Raster::ConstructEmpty(Raster::R8, glm::ivec3(6, 6, 2));
    FillPattern(same);
    target.PlaceResized(same, glm::ivec3(0), glm::ivec3(6, 6, 2));
    EXPECT_EQ(AllBytes(target), AllBytes(same));
}

// ---- File-mapped targets ---------------------------------------------------------

namespace {
// The query is a plain function and carries no state of its own, so the calls are counted here.
// Both tests that use the counter reset it before installing their fake.
std::atomic<int> g_loadQueries{0};
uint64_t LoadHighThreeTimes()
{
    // The old count is compared, so the first three calls report 97 and the fourth and later ones
    // 40. A caller that waits for the load to drop is therefore sure to get on.
    return g_loadQueries++ < 3 ? 97 : 40;
}
uint64_t LoadNeverAsked()
{
    ++g_loadQueries;
    return 0;
}
} // namespace

TEST(RasterPlaceMapped, PausesWhileMemoryIsShort)
{
    // Declared before the raster, so it is destroyed after it and the directory object outlives
    // the mapping of the file inside it.
    LumivoxTest::TempDir dir;
    Raster target = Raster::ConstructEmptyFileMapped(Raster::R16, glm::ivec3(64, 64, 4), (dir / "t.bin").string());
    ASSERT_TRUE(target.Valid());
    Raster piece = Raster::ConstructEmpty(Raster::R16, glm::ivec3(16, 8, 2));
    FillPattern(piece);

    g_loadQueries = 0;
    FakeMemoryLoad fake(&LoadHighThreeTimes);
    const auto start = std::chrono::steady_clock::now();
    target.Place(piece, glm::ivec3(8, 40, 1));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Three high answers and one low answer are the least that lets Place finish. It may ask again
    // later, so the count has no upper limit here.
    EXPECT_GE(g_loadQueries.load(), 4);
    EXPECT_GE(elapsed, std::chrono::milliseconds(30)); // three waits of 10 ms
    EXPECT_EQ(AllBytes(target.Crop(glm::ivec3(8, 40, 1), glm::ivec3(16, 8, 2))), AllBytes(piece));
}

TEST(RasterPlaceMapped, HeapTargetsNeverWait)
{
    g_loadQueries = 0;
    FakeMemoryLoad fake(&LoadNeverAsked);
    Raster target = Raster::ConstructEmpty(Raster::R8, glm::ivec3(8, 8, 8));
    Raster piece = Raster::ConstructEmpty(Raster::R8, glm::ivec3(4, 4, 4));
    target.Place(piece, glm::ivec3(1));
    // A heap target must not consult the query at all: the count is compared with 0, whatever load
    // the fake reports.
    EXPECT_EQ(g_loadQueries.load(), 0);
}

// Released pages keep their data: the kernel writes them to the file.
TEST(RasterPlaceMapped, ReleasedPagesKeepTheirData)
{
    LumivoxTest::TempDir dir;
    Raster target = Raster::ConstructEmptyFileMapped(Raster::R8, glm::ivec3(256, 64, 8), (dir / "t.bin").string());
    ASSERT_TRUE(target.Valid());
    // The target is 256 * 64 * 8 = 131072 bytes and spans many memory pages. The piece starts 3
    // bytes into a row and leaves gaps between its rows, so its edges fall inside pages that also
    // hold bytes it does not cover.
    Raster piece = Raster::ConstructEmpty(Raster::R8, glm::ivec3(200, 60, 8));
    FillPattern(piece);
    target.Place(piece, glm::ivec3(3, 2, 0));
    Raster back = target.Crop(glm::ivec3(3, 2, 0), glm::ivec3(200, 60, 8));
    EXPECT_EQ(AllBytes(back), AllBytes(piece));
    // Reading a second time checks that the first Crop left the contents of the mapping intact.
    EXPECT_EQ(AllBytes(target.Crop(glm::ivec3(3, 2, 0), glm::ivec3(200, 60, 8))), AllBytes(piece));

    // Results of a mapped raster take its flag but live on the heap; the
    // release that later operations apply to them must not lose data either.
    Raster converted = target.ConvertTo16Bit();
    EXPECT_TRUE(converted.IsFileMapped());
    Raster cropped = converted.Crop(glm::ivec3(0), glm::ivec3(256, 64, 8));
    EXPECT_EQ(AllBytes(cropped), AllBytes(converted));
    // The cropped raster holds the same voxels at the same size, so placing it back must change
    // nothing. It sends the flagged heap raster through the write path as well as the read path.
    converted.PlaceResized(cropped, glm::ivec3(0), glm::ivec3(256, 64, 8));
    // Widening shifted the bytes up by 8 bits and narrowing shifts them back, so a byte lost in
    // one of the steps between would show as a difference from the original target.
    EXPECT_EQ(AllBytes(converted.ConvertTo8Bit()), AllBytes(target));
}
