/*
 * Runs the LZ4, gzip and JPEG decoders on payloads built in memory, then DVIDEncodedBlock, which
 * chooses a decoder by compression and checks the decoded size against the block. Good input must
 * come back whole, or within a few grey levels for JPEG. Bad input goes through ErrorOf, which
 * turns the exception into its text, so the exact wording of each message is part of what is
 * checked.
 */
#include "dvid/DVIDEncodedBlock.h"
#include "dvid/DVIDErrors.h"
#include "dvid/PayloadCodecs.h"

#include "support/FakeDVIDServer.h"

#include "DVIDTestHelpers.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>

using DVIDTest::ErrorOf;
using DVIDTest::QuickLimits;
using libdvid::BinaryData;
using libdvid::BinaryDataHandle;
using libdvid::BlockEncoding;
using libdvid::DVIDEncodedBlock;
using libdvid::ErrMsg;
using LumivoxTest::FakeDVIDServer;

namespace {


BinaryDataHandle Bytes(std::string text)
{
    return BinaryData::create_binary_data(std::move(text));
}

// Makes a stream with the zlib header instead of the gzip one, which the gzip decoder has to
// refuse.
std::string Zlib(const std::string& data)
{
    // Starts as the worst-case length; compress lowers it to the bytes really written, and the
    // string is then cut to that.
    uLongf size = compressBound(uLong(data.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
             uLong(data.size()));
    out.resize(size);
    return out;
}

// Repeatable bytes that compress but are not uniform: a ramp of period 251, raised by 0, 1 or 2
// depending on the thousand. Byte 1000 is 7000 % 251 + 1 = 224.
std::string Pattern(size_t length)
{
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>((i * 7) % 251 + (i / 1000) % 3);
    return text;
}

} // namespace

TEST(PayloadCodecs, Lz4RoundTripsAndRefusesBadBlocks)
{
    for (size_t length : {size_t(0), size_t(1), size_t(100000)}) {
        const std::string input = Pattern(length);
        const BinaryDataHandle packed = libdvid::compress_lz4(Bytes(input));
        EXPECT_EQ(libdvid::decompress_lz4(packed, length)->get_data(), input) << length;
        // Here the bound is the caller's buffer, ten bytes larger than needed, and the size
        // argument is 0. The result must still have the length of the content, not of the buffer.
        std::string buffer(length + 10, '\0');
        EXPECT_EQ(libdvid::decompress_lz4(packed, 0, buffer.data(), buffer.size())->get_data(), input) << length;
    }
    const BinaryDataHandle packed = libdvid::compress_lz4(Bytes(Pattern(5000)));
    // For LZ4 the size is exact, unlike the bound gzip takes: for 5000 bytes, 4999 and 5001 both
    // fail.
    EXPECT_EQ(ErrorOf([&] { libdvid::decompress_lz4(packed, 4999); }), "Decompression of LZ4 failed");
    EXPECT_EQ(ErrorOf([&] { libdvid::decompress_lz4(packed, 5001); }), "Decompression of LZ4 failed");
    char small[100];
    EXPECT_EQ(ErrorOf([&] { libdvid::decompress_lz4(packed, 0, small, sizeof(small)); }),
              "Decompression of LZ4 failed");
    const std::string cut = packed->get_data().substr(0, packed->length() / 2);
    EXPECT_EQ(ErrorOf([&] { libdvid::decompress_lz4(Bytes(cut), 5000); }), "Decompression of LZ4 failed");
}

TEST(PayloadCodecs, GzipInflatesWholeStreamsAndWordsZlibCodes)
{
    const std::string content = Pattern(10000);
    const std::string gzip = FakeDVIDServer::Gzip(content);
    EXPECT_EQ(libdvid::decompress_gzip(Bytes(gzip), 10000)->get_data(), content);
    EXPECT_EQ(libdvid::decompress_gzip(Bytes(gzip), 20000)->get_data(), content) << "a size is only a bound";
    EXPECT_EQ(libdvid::decompress_gzip(Bytes(FakeDVIDServer::Gzip("")), 0)->get_data(), "");

    struct Row {
        const char* name;
        std::string data;
        size_t size;
        const char* error;
    };
    // The numbers are zlib's return codes: -3 is Z_DATA_ERROR and -5 is Z_BUF_ERROR, given when
    // the output does not fit. A cut stream and empty input are expected to report -3 as well.
    const Row rows[] = {
        {"extra bytes", gzip + "tail", 10000, "decompress_gzip(): Did not consume all input data."},
        {"zlib stream", Zlib(content), 10000, "zlib decompression failed: -3"},
        {"too small a size", gzip, 9999, "zlib decompression failed: -5"},
        {"content for size 0", gzip, 0, "zlib decompression failed: -5"},
        {"cut stream", gzip.substr(0, gzip.size() / 2), 10000, "zlib decompression failed: -3"},
        {"garbage", "not a gzip stream at all", 100, "zlib decompression failed: -3"},
        {"empty", "", 100, "zlib decompression failed: -3"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ErrorOf([&] { libdvid::decompress_gzip(Bytes(row.data), row.size); }), row.error) << row.name;
}

TEST(PayloadCodecs, JpegDecodesFromMemoryAndRefusesCorruptOrHugeImages)
{
    // The shape in which a block of 64 arrives, its slices stacked downwards. Sample 130 is column
    // 2 of row 2.
    std::string samples(64 * 4096, '\0');
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<char>(FakeDVIDServer::DefaultGrey(int64_t(i % 64), int64_t(i / 64), 0));
    const std::string jpeg = FakeDVIDServer::JpegGrey(samples, 64, 4096, 95);
    unsigned width = 0, height = 0;
    const BinaryDataHandle decoded = libdvid::decompress_jpeg(Bytes(jpeg), width, height);
    EXPECT_EQ(width, 64u);
    EXPECT_EQ(height, 4096u);
    ASSERT_EQ(decoded->length(), samples.size());
    int worst = 0;
    // JPEG is lossy, so the largest error is measured. The cast to uint8_t keeps a grey of 200
    // from being read as -56 where char is signed.
    for (size_t i = 0; i < samples.size(); ++i)
        worst = std::max(worst, std::abs(int(decoded->get_raw()[i]) - int(uint8_t(samples[i]))));
    EXPECT_LE(worst, 8);

    EXPECT_EQ(ErrorOf([&] { libdvid::decompress_jpeg(Bytes("not a jpeg"), width, height); }), "Invalid JPEG");
    EXPECT_EQ(ErrorOf([&] { libdvid::decompress_jpeg(Bytes(jpeg.substr(0, 200)), width, height); }),
              "Invalid JPEG");
    // A header claiming 60,000 × 60,000 pixels in a few bytes.
    std::string huge = FakeDVIDServer::JpegGrey(std::string(16, 'a'), 4, 4, 90);
    // FF C0 marks the baseline frame header. Two length bytes and one precision byte follow, so
    // the height lies at +5 and the width at +7, high byte first; EA 60 is 60000.
    const size_t frame = huge.find("\xFF\xC0", 0, 2);
    ASSERT_NE(frame, std::string::npos);
    huge[frame + 5] = char(0xEA), huge[frame + 6] = char(0x60);
    huge[frame + 7] = char(0xEA), huge[frame + 8] = char(0x60);
    EXPECT_EQ(ErrorOf([&] { libdvid::decompress_jpeg(Bytes(huge), width, height); }),
              "JPEG image too large: 60000 x 60000");
}

TEST(DVIDEncodedBlock, DecodePayloadByCompression)
{
    const std::string raw = Pattern(16 * 16 * 16);
    const BinaryDataHandle rawData = Bytes(raw);
    const DVIDEncodedBlock rawBlock(rawData, {0, 16, 32}, 16, 1, BlockEncoding::RAW);
    // Compares the handles, not the bytes: a raw block must hand back the very object it was
    // given.
    EXPECT_EQ(rawBlock.decode_payload(), rawData) << "shared, not copied";
    EXPECT_EQ(rawBlock.get_offset()[1], 16);

    EXPECT_EQ(DVIDEncodedBlock(Bytes(FakeDVIDServer::Lz4(raw)), {0, 0, 0}, 16, 1, BlockEncoding::LZ4)
                  .decode_payload()
                  ->get_data(),
              raw);
    const std::string grey(16 * 256, char(90));
    // A block of 16 is an image 16 wide and 16 * 16 = 256 high, 4096 samples in all.
    EXPECT_EQ(DVIDEncodedBlock(Bytes(FakeDVIDServer::JpegGrey(grey, 16, 256)), {0, 0, 0}, 16, 1, BlockEncoding::JPEG)
                  .decode_payload()
                  ->length(),
              grey.size());

    struct Row {
        const char* name;
        std::string data;
        uint64_t blockSize;
        int compression;
        const char* error;
    };
    // A JPEG of 16 x 128 fits within the 4096 samples of the block, so it is decoded and then
    // fails the length check; one of 16 x 512 would hold 8192 and is refused as too large. The LZ4
    // row unpacks to 4088 bytes, short of the exact size LZ4 needs.
    const Row rows[] = {
        {"compression 6", raw, 16, 6, "Unknown compression type"},
        {"short raw block", raw.substr(1), 16, 5, "Decoded block has 4095 bytes, not 4096"},
        {"LZ4 of a smaller block", FakeDVIDServer::Lz4(raw.substr(8)), 16, 0, "Decompression of LZ4 failed"},
        {"JPEG of another size", FakeDVIDServer::JpegGrey(std::string(16 * 128, 'a'), 16, 128), 16, 1,
         "Decoded block has 2048 bytes, not 4096"},
        {"JPEG larger than its block", FakeDVIDServer::JpegGrey(std::string(16 * 512, 'a'), 16, 512), 16, 1,
         "JPEG image too large: 16 x 512"},
        {"label block 32 wide", raw, 32, 2, "Invalid label block width: 32 (label blocks are 64 wide)"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ErrorOf([&] {
                      DVIDEncodedBlock(Bytes(row.data), {0, 0, 0}, row.blockSize, 1,
                                       static_cast<BlockEncoding>(row.compression))
                          .decode_payload();
                  }),
                  row.error)
            << row.name;
}
