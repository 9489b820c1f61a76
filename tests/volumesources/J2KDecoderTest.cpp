/*
 * Tests the JPEG 2000 decoder by a round trip: a RawImage is written as a raw picture, turned into
 * a codestream by the external opj_compress tool, decoded from memory, and the resulting plane
 * compared with samples written out by hand. Compress() makes the codestream, Decode() returns the
 * description for the tests that expect success, and ErrorOf() turns a thrown error into text for
 * those that expect refusal. Compression is lossless, so comparisons are exact. The tool must be
 * on the shell's path, and each test owns the temporary directory its pictures go through.
 */
#include "volumesources/J2KDecoder.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A raw picture for opj_compress: the components one after the other (each
// subsampled by its own factor), samples of more than 8 bits as two bytes,
// most significant first.
struct RawImage {
    int width = 4;
    int height = 4;
    // One precision for all components; above 8 it switches the raw file to two bytes per sample.
    int bits = 8;
    bool isSigned = false;
    // Each component holds its samples row by row, width * height of them divided by its own
    // subsampling factors.
    std::vector<std::vector<int>> components;
    std::string subsampling; // "@1x1:2x2:2x2" style, empty for none
};

// Compresses the picture losslessly into a raw codestream with OpenJPEG's
// own tool and returns its bytes.
std::vector<uint8_t> Compress(const LumivoxTest::TempDir& dir, const RawImage& image)
{
    const auto raw = dir / "picture.raw";
    const auto j2k = dir / "picture.j2k";
    {
        // The inner block closes the stream, so the samples are on disk before the tool reads
        // them.
        std::ofstream out(raw, std::ios::binary);
        for (const auto& component : image.components)
            for (int v : component) {
                if (image.bits > 8)
                    out.put(static_cast<char>((v >> 8) & 0xFF));
                // Masking keeps the two's complement bits of negative samples: -100 is written as
                // 0x9C, and -1000 at 16 bits as 0xFC, 0x18.
                out.put(static_cast<char>(v & 0xFF));
            }
    }
    const std::string command = "opj_compress -n 2 -i '" + raw.string() + "' -o '" + j2k.string() + "' -F " +
                                std::to_string(image.width) + "," + std::to_string(image.height) + "," +
                                std::to_string(image.components.size()) + "," + std::to_string(image.bits) + "," +
                                (image.isSigned ? "s" : "u") + image.subsampling + " > /dev/null 2>&1";
    // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function with a
    // result; after a failure the caller still gets whatever was read.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(j2k, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_FALSE(bytes.empty()) << command;
    return bytes;
}

// The height follows from a width of 4. A test that changes the shape must keep width * height
// equal to the sample count.
RawImage Grey(int bits, bool isSigned, std::vector<int> samples)
{
    RawImage image;
    image.bits = bits;
    image.isSigned = isSigned;
    image.width = 4;
    image.height = static_cast<int>(samples.size()) / 4;
    image.components = {std::move(samples)};
    return image;
}

std::vector<int> Samples8(const DICOMReader::Description& d)
{
    return std::vector<int>(d.m_pData.begin(), d.m_pData.end());
}

// Pairs the plane's bytes in the machine's own order; memcpy avoids reading a uint16_t through a
// byte pointer.
std::vector<int> Samples16(const DICOMReader::Description& d)
{
    std::vector<int> values(d.m_pData.size() / 2);
    for (size_t i = 0; i < values.size(); ++i) {
        uint16_t v;
        std::memcpy(&v, d.m_pData.data() + 2 * i, 2);
        values[i] = v;
    }
    return values;
}

DICOMReader::Description Decode(const std::vector<uint8_t>& codestream)
{
    return J2KDecoder::DecodeFromMemory(codestream.data(), codestream.size());
}

// Other exception types than std::logic_error pass through and fail the test. The text is copied
// before the exception object goes away.
std::string ErrorOf(const uint8_t* data, size_t length)
{
    try {
        J2KDecoder::DecodeFromMemory(data, length);
    } catch (const std::logic_error& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

} // namespace

// Sample precisions and signs as they arrive in the plane.
TEST(J2KDecoder, GreyCodestreamsArriveAsPlaneSamples)
{
    struct Row {
        const char* name;
        int bits;
        bool isSigned;
        std::vector<int> samples;
        ProjectIO::DataType type;
        std::vector<int> expected;
        // Factor and offset leading back from stored to original values: 31768 * 1.0 - 32768.0 =
        // -1000.
        IReader::ValueMapping mapping;
    };
    const Row rows[] = {
        {"8-bit", 8, false, {0, 1, 128, 255}, ProjectIO::UINT8, {0, 1, 128, 255}, {1.0, 0.0}},
        // Scaled by 255 / 4095 and truncated.
        {"12-bit", 12, false, {0, 2048, 4095, 273}, ProjectIO::UINT8, {0, 127, 255, 17}, {4095.0 / 255.0, 0.0}},
        {"16-bit", 16, false, {258, 0, 65535, 4096}, ProjectIO::UINT16, {258, 0, 65535, 4096}, {1.0, 0.0}},
        // Signed samples are stored as offset binary, whatever a plane holds.
        {"signed 16-bit", 16, true, {-1000, 0, 500, 7}, ProjectIO::UINT16, {31768, 32768, 33268, 32775},
         {1.0, -32768.0}},
        {"signed 8-bit", 8, true, {-100, 27, 0, -1}, ProjectIO::UINT8, {28, 155, 128, 127}, {1.0, -128.0}},
        {"signed, nothing below 0", 16, true, {3, 0, 5, 1}, ProjectIO::UINT16, {32771, 32768, 32773, 32769},
         {1.0, -32768.0}},
    };
    LumivoxTest::TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RawImage image = Grey(row.bits, row.isSigned, row.samples);
        // Two rows: the second repeats the first, so the row layout shows.
        image.height = 2;
        image.components[0].insert(image.components[0].end(), row.samples.begin(), row.samples.end());
        const auto description = Decode(Compress(dir, image));
        EXPECT_EQ(description.m_dataType, row.type);
        // The depth is that of the stored plane, not of the codestream: 12-bit input reports 8.
        EXPECT_EQ(description.m_bitDepth, row.type == ProjectIO::UINT16 ? 16 : 8);
        EXPECT_EQ(description.m_channels, ProjectIO::SingleChannel);
        EXPECT_EQ(description.m_colorchannels, 1);
        EXPECT_EQ(description.m_width, 4);
        EXPECT_EQ(description.m_height, 2);
        EXPECT_EQ(description.m_depth, 1);
        std::vector<int> expected = row.expected;
        expected.insert(expected.end(), row.expected.begin(), row.expected.end());
        EXPECT_EQ(row.type == ProjectIO::UINT16 ? Samples16(description) : Samples8(description), expected);
        EXPECT_EQ(description.m_valueMapping, row.mapping);
    }
}

// The tens digit names the component and the units digit the pixel, so 23 is pixel 3 of the second
// component. Rows of 3 pixels take 9 bytes and follow each other without padding.
TEST(J2KDecoder, ColourComponentsAreInterleaved)
{
    LumivoxTest::TempDir dir;
    RawImage image;
    image.width = 3;
    image.height = 2;
    image.components = {{10, 11, 12, 13, 14, 15}, {20, 21, 22, 23, 24, 25}, {30, 31, 32, 33, 34, 35}};
    const auto description = Decode(Compress(dir, image));
    EXPECT_EQ(description.m_channels, ProjectIO::ThreeChannels);
    EXPECT_EQ(description.m_colorchannels, 3);
    EXPECT_EQ(description.m_dataType, ProjectIO::UINT8);
    EXPECT_EQ(Samples8(description), (std::vector<int>{10, 20, 30, 11, 21, 31, 12, 22, 32,
                                                       13, 23, 33, 14, 24, 34, 15, 25, 35}));
}

// Only four channels fit a plane; the buffer holds exactly those.
TEST(J2KDecoder, ComponentsPastTheFourthAreLeftOut)
{
    LumivoxTest::TempDir dir;
    RawImage image;
    image.width = 4;
    image.height = 2;
    for (int c = 0; c < 5; ++c)
        image.components.push_back(std::vector<int>(8, 10 * (c + 1)));
    // Pixel 7 starts at byte 7 * 4 = 28, and its fourth channel is byte 31. A fifth channel left
    // in the buffer would shift both.
    image.components[0][7] = 1; // the last pixel
    const auto description = Decode(Compress(dir, image));
    EXPECT_EQ(description.m_channels, ProjectIO::FourChannels);
    EXPECT_EQ(description.m_colorchannels, 4);
    // Fatal, since the lines below index up to 31.
    ASSERT_EQ(description.m_pData.size(), 4u * 2 * 4);
    EXPECT_EQ(Samples8(description)[0], 10);
    EXPECT_EQ(Samples8(description)[3], 40);
    EXPECT_EQ(Samples8(description)[28], 1);
    EXPECT_EQ(Samples8(description)[31], 40);
}

TEST(J2KDecoder, RefusesWhatItCannotDecode)
{
    LumivoxTest::TempDir dir;
    RawImage subsampled;
    subsampled.width = 8;
    subsampled.height = 8;
    // 8 x 8 samples for the first component, 4 x 4 for the two halved in both directions.
    subsampled.components = {std::vector<int>(64, 100), std::vector<int>(16, 120), std::vector<int>(16, 130)};
    subsampled.subsampling = "@1x1:2x2:2x2";
    const auto chroma = Compress(dir, subsampled);
    EXPECT_EQ(ErrorOf(chroma.data(), chroma.size()), "Components have different sizes or precisions.");

    // The length is not 0, so the null pointer alone is the reason for refusal.
    EXPECT_EQ(ErrorOf(nullptr, 100), "input data is null");

    const uint8_t text[] = "not a codestream";
    EXPECT_NE(ErrorOf(text, sizeof(text)), "(nothing thrown)");
    EXPECT_NE(ErrorOf(text, 0), "(nothing thrown)");
}

// A codestream cut short: the library's error is logged with "[ERROR] " in
// front and raised with the library's message.
TEST(J2KDecoder, TruncatedCodestreamRaisesTheLibraryError)
{
    LumivoxTest::TempDir dir;
    std::vector<int> samples(64 * 64);
    // 7919 is odd, so the 4096 samples take every 12-bit value once, in scattered order; such data
    // compresses poorly and leaves a long codestream to cut.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int>((i * 7919) % 4096);
    RawImage image = Grey(12, false, samples);
    image.width = 64;
    image.height = 64;
    const auto codestream = Compress(dir, image);
    // Keeps the fixed cuts of 20 and 60 bytes inside the buffer.
    ASSERT_GT(codestream.size(), 100u);

    // The cuts go from inside the image size header, at 20 bytes, to the loss of just the two-byte
    // end marker.
    for (size_t length : {size_t(20), size_t(60), codestream.size() / 2, codestream.size() - 2}) {
        SCOPED_TRACE(length);
        // A new capture for each cut, so a message from an earlier one cannot satisfy the checks.
        LumivoxTest::LogCapture log;
        const std::string error = ErrorOf(codestream.data(), length);
        EXPECT_NE(error, "(nothing thrown)");
        EXPECT_TRUE(log.Contains("[ERROR] ")) << log.Text();
        EXPECT_TRUE(log.Contains(error)) << error << "\n" << log.Text();
    }
}
