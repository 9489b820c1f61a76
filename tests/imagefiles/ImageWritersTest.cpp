// Picture files from Rasters. PNG read back with libpng itself: upright
// rows, padded raster rows, 16-bit samples in the file's byte order, and no
// bytes at all where no sound file can be made. JPEG read back with Pillow,
// TIFF with tiffinfo.
#include "imagefiles/ImageWriters.h"

#include "foundation/MessageBox.h"
#include "foundation/TaskManager.h"
#include "support/LogCapture.h"
#include "support/ShellQuote.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using LumivoxTest::LogCapture;

namespace {

// The defaults describe a failed decode. The colour type starts at -1 because 0 is libpng's value
// for gray, which would look like a real answer. Within a row, channel c of pixel x is at x *
// channels + c.
struct DecodedPNG {
    bool ok = false;
    uint32_t width = 0;
    uint32_t height = 0;
    int colorType = -1;
    int bitDepth = 0;
    int channels = 0;
    // Samples row by row, top row first, as numbers (16-bit samples joined
    // from the file's big-endian pairs).
    std::vector<std::vector<uint32_t>> rows;
};

// Borrows the bytes, so the vector must outlive the reading. The position is the offset of the
// next unread byte.
struct MemoryReader {
    const std::vector<uint8_t>* bytes;
    size_t at;
};

// libpng's read callback, which must deliver exactly the requested length or not return. On a
// short file png_error jumps back to the setjmp in DecodeInto, so the copy below it is not
// reached.
void ReadFromMemory(png_structp png, png_bytep out, size_t length)
{
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (reader->at + length > reader->bytes->size())
        png_error(png, "read past the end");
    std::copy_n(reader->bytes->data() + reader->at, length, out);
    reader->at += length;
}

// Reads the whole picture in one call, then copies its samples out of libpng's memory. The result
// is filled only after the read has succeeded, so a failure leaves the defaults in place.
bool DecodeInto(const std::vector<uint8_t>& bytes, DecodedPNG& decoded)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{&bytes, 0};
    // Returns 0 when first called and nonzero when libpng reports an error by jumping here. The
    // two pointers are set before this point and not changed after it, so their values are still
    // valid for the clean-up.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, ReadFromMemory);
    // The identity transform leaves the samples as the file stores them, so the depth, the
    // channels and the byte order seen below are those the encoder wrote.
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    decoded.width = png_get_image_width(png, info);
    decoded.height = png_get_image_height(png, info);
    decoded.colorType = png_get_color_type(png, info);
    decoded.bitDepth = png_get_bit_depth(png, info);
    decoded.channels = png_get_channels(png, info);
    png_bytepp rows = png_get_rows(png, info);
    const uint32_t samples = decoded.width * static_cast<uint32_t>(decoded.channels);
    for (uint32_t y = 0; y < decoded.height; ++y) {
        std::vector<uint32_t> row(samples);
        // A 16-bit sample takes two bytes, high byte first: 10 07 becomes 0x1007. Any other depth
        // is read as one byte a sample.
        for (uint32_t s = 0; s < samples; ++s)
            row[s] = decoded.bitDepth == 16 ? (uint32_t(rows[y][2 * s]) << 8) | rows[y][2 * s + 1] : rows[y][s];
        decoded.rows.push_back(std::move(row));
    }
    // This also frees the rows that libpng allocated, so it must come after the copying.
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Empty input, which is what Raster2PNG gives on failure, is answered with ok false without
// starting libpng.
DecodedPNG Decode(const std::vector<uint8_t>& bytes)
{
    DecodedPNG decoded;
    decoded.ok = !bytes.empty() && DecodeInto(bytes, decoded);
    return decoded;
}

// Distinct samples everywhere, with different high and low bytes in 16-bit
// samples, so that a flipped, shifted or byte-swapped picture shows.
uint32_t Sample(int x, int y, int c, int bits)
{
    // For 8-bit pictures this must stay below 256, because MakePicture stores a single byte while
    // the tests compare the full number. At x = 16 it would already be 257.
    const uint32_t small = uint32_t(1 + x * 16 + y * 5 + c * 3);
    // The channel sets the high part: the first 16-bit sample is 0x1000 + 1 * 7 = 0x1007, and the
    // second channel starts from 0x2000.
    return bits == 16 ? 0x1000u * uint32_t(c + 1) + small * 7 : small;
}

// Fills a one-slice raster with Sample's numbers, so a test can work out each expected value from
// its coordinates instead of keeping a copy of the picture.
Raster MakePicture(Raster::DataType type, int width, int height)
{
    Raster r = Raster::ConstructEmpty(type, glm::ivec3(width, height, 1));
    const int channels = int(Raster::GetChannelCount(type));
    // Bits of one channel, not of the pixel: RG16 has 4 bytes a pixel, so 4 * 8 / 2 = 16.
    const int bits = int(Raster::GetBytesPerVoxel(type)) * 8 / channels;
    for (int y = 0; y < height; ++y) {
        // The row start is asked for each time, because padding makes a row longer than its
        // pixels.
        uint8_t* row = r.GetScanLinePtr(y, 0);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                const uint32_t value = Sample(x, y, c, bits);
                if (bits == 16) {
                    // Raster samples are stored low byte first, so 0x1007 lies as 07 10. PNG wants
                    // the high byte first, so the encoder has to swap them.
                    row[(x * channels + c) * 2] = uint8_t(value & 0xff);
                    row[(x * channels + c) * 2 + 1] = uint8_t(value >> 8);
                } else {
                    row[x * channels + c] = uint8_t(value);
                }
            }
    }
    return r;
}

// One raster type with the colour type and depth its PNG must report. The size is kept small so
// that Sample stays within a byte.
struct FormatRow {
    const char* name;
    Raster::DataType type;
    int width;
    int height;
    int colorType;
    int bitDepth;
};

// Widths chosen so that most raster rows carry padding.
constexpr FormatRow kFormats[] = {
    {"R8", Raster::R8, 5, 3, PNG_COLOR_TYPE_GRAY, 8},
    {"R16", Raster::R16, 3, 2, PNG_COLOR_TYPE_GRAY, 16},
    {"RG8", Raster::RG8, 3, 2, PNG_COLOR_TYPE_GRAY_ALPHA, 8},
    {"RG16", Raster::RG16, 3, 4, PNG_COLOR_TYPE_GRAY_ALPHA, 16},
    {"RGB8", Raster::RGB8, 3, 2, PNG_COLOR_TYPE_RGB, 8},
    {"RGBA8", Raster::RGBA8, 2, 3, PNG_COLOR_TYPE_RGBA, 8},
};

// Encodes each format and compares every decoded sample with Sample at the mirrored row. For R8
// with 3 rows, the first sample in the file is that of y = 2, which is 1 + 2 * 5 = 11.
TEST(ImageWritersTest, Raster2PNGStoresEachTypeUprightWithItsSamples)
{
    for (const FormatRow& row : kFormats) {
        SCOPED_TRACE(row.name);
        const Raster picture = MakePicture(row.type, row.width, row.height);
        const DecodedPNG png = Decode(Raster2PNG(picture));
        ASSERT_TRUE(png.ok);
        EXPECT_EQ(png.width, uint32_t(row.width));
        EXPECT_EQ(png.height, uint32_t(row.height));
        EXPECT_EQ(png.colorType, row.colorType);
        EXPECT_EQ(png.bitDepth, row.bitDepth);
        const int channels = int(Raster::GetChannelCount(row.type));
        // Must hold before the loops, which use the channel count to index the decoded rows.
        ASSERT_EQ(png.channels, channels);
        // The file's first row is the raster's last one.
        for (int i = 0; i < row.height; ++i)
            for (int x = 0; x < row.width; ++x)
                for (int c = 0; c < channels; ++c)
                    ASSERT_EQ(png.rows[size_t(i)][size_t(x * channels + c)],
                              Sample(x, row.height - 1 - i, c, row.bitDepth))
                        << "file row " << i << ", x " << x << ", channel " << c;
    }
}

// Each refusal has to show twice, as an empty result and as an error in the log that names the
// reason. The last case has a type that PNG can hold, and fails only because libpng's default
// width limit is 1000000.
TEST(ImageWritersTest, Raster2PNGGivesNoBytesWhereNoSoundFileCanBeMade)
{
    struct Row {
        const char* name;
        Raster picture;
        const char* logged;
    };
    const Row rows[] = {
        {"no picture", Raster(), "the picture is empty"},
        {"no pixels", Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(0, 4, 1)), "the picture is empty"},
        {"float samples", Raster::ConstructEmpty(Raster::RF, glm::ivec3(4, 4, 1)), "has no PNG form"},
        {"16-bit colour", Raster::ConstructEmpty(Raster::RGB16, glm::ivec3(4, 4, 1)), "has no PNG form"},
        // Wider than the encoder accepts: its error ends the encoding.
        {"too wide", Raster::ConstructEmpty(Raster::R8, glm::ivec3(1000001, 1, 1)), "PNG encoding failed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new capture for each row, so that a message from an earlier row cannot satisfy this
        // one.
        LogCapture log;
        EXPECT_TRUE(Raster2PNG(row.picture).empty());
        EXPECT_TRUE(log.Contains("E: ")) << log.Text();
        EXPECT_TRUE(log.Contains(row.logged)) << log.Text();
    }
}

TEST(ImageWritersTest, Raster2PNGReportsAVolumeAndWritesItsFirstSlice)
{
    // Each voxel holds 100 * z + 10 * y + x, so a value tells its slice, row and column. The
    // largest is 213, which still fits a byte.
    Raster volume = Raster::ConstructEmpty(Raster::R8, glm::ivec3(4, 2, 3));
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                volume.GetScanLinePtr(y, z)[x] = uint8_t(100 * z + 10 * y + x);
    std::vector<std::string> dialogs;
    // Stands in for the dialog: it records the text and answers as a headless run would, so the
    // call goes on without a user.
    SB::SetMessageBoxHandler([&](const SB::MessageBoxRequest& request) {
        dialogs.push_back(request.text);
        return SB::HeadlessMessageBoxAnswer(request.style);
    });
    const DecodedPNG png = Decode(Raster2PNG(volume));
    // The handler refers to the local list of dialogs, so it is removed before that list goes
    // away. It comes before the ASSERTs because a failed one leaves the test at once.
    SB::SetMessageBoxHandler({});
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_NE(dialogs[0].find("This function is only for images"), std::string::npos) << dialogs[0];
    ASSERT_TRUE(png.ok);
    ASSERT_EQ(png.height, 2u);
    // The upper row, y = 1 of slice 0, comes first. Slice 1 would give 110 and up.
    EXPECT_EQ(png.rows[0], (std::vector<uint32_t>{10, 11, 12, 13}));
    EXPECT_EQ(png.rows[1], (std::vector<uint32_t>{0, 1, 2, 3}));
}

TEST(ImageWritersTest, WritePngFileWritesNowOrOnThePoolAndNothingForAPictureWithoutBytes)
{
    LumivoxTest::TempDir dir;
    const Raster picture = MakePicture(Raster::RGB8, 3, 2);
    // A file that cannot be opened reads as no bytes, which Decode then reports as not ok.
    const auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_TRUE(WritePngFile(picture, dir / "now.png", SB::Location::WorkingDir, false));
    EXPECT_TRUE(WritePngFile(picture, dir / "later.png", SB::Location::WorkingDir, true));
    // The second write was handed to the pool, so its file may be read only after the pool has
    // finished.
    TaskManager::GetInstance().WaitUntilIdle();
    for (const char* name : {"now.png", "later.png"}) {
        SCOPED_TRACE(name);
        const DecodedPNG png = Decode(read(dir / name));
        ASSERT_TRUE(png.ok);
        EXPECT_EQ(png.width, 3u);
        // The top left pixel comes from the raster's row 1: 1 + 5 = 6.
        EXPECT_EQ(png.rows[0][0], Sample(0, 1, 0, 8));
    }

    LogCapture log;
    EXPECT_FALSE(WritePngFile(Raster(), dir / "empty.png", SB::Location::WorkingDir, false));
    // The parent folder does not exist, so the encoding succeeds and the writing fails.
    EXPECT_FALSE(WritePngFile(picture, dir / "missing" / "folder.png", SB::Location::WorkingDir, false));
    EXPECT_FALSE(std::filesystem::exists(dir / "empty.png"));
    EXPECT_TRUE(log.Contains("cannot be written")) << log.Text();

    // A picture reaches its name only when complete: when nothing can be
    // written beside it (a folder stands at its temporary name), the earlier
    // picture is kept whole.
    const std::vector<uint8_t> earlier = read(dir / "now.png");
    // A folder cannot be opened as a file for writing, so this blocks the temporary name.
    std::filesystem::create_directory(dir / "now.png.tmp");
    // The new picture has another size, so any part of it reaching the old file would show in the
    // comparison.
    EXPECT_FALSE(WritePngFile(MakePicture(Raster::RGB8, 5, 4), dir / "now.png", SB::Location::WorkingDir, false));
    EXPECT_EQ(read(dir / "now.png"), earlier);
}

// --- JPEG and TIFF ----------------------------------------------------------------------

// What a command printed on its standard output (and error).
std::string RunCommand(const std::string& command)
{
    // Stays empty when the command cannot be started. The exit status is not looked at, so callers
    // judge by the text alone.
    std::string text;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        // The buffer has no terminating zero, so the count from fread decides how much is
        // appended. Reading goes on to the end of the output before the pipe is closed.
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            text.append(buffer, n);
        pclose(pipe);
    }
    return text;
}

// Pillow's view of an image file: "<format> <width>x<height> <mode>", then
// the first pixel of the top row and of the bottom row.
std::string PillowDescribes(const std::filesystem::path& file)
{
    // With -c, Python puts the first argument after the script in sys.argv[1]. The path is passed
    // that way instead of being pasted into the script, so it needs quoting for the shell only.
    const std::string script =
        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
        "print(im.format, '%dx%d' % im.size, im.mode, im.getpixel((0, 0)), im.getpixel((0, im.size[1] - 1)))\n";
    return RunCommand("/usr/bin/python3 -c " + LumivoxTest::ShellQuote(script) + " " +
               LumivoxTest::ShellQuote(file.string()));
}

// A picture of one colour in its bottom half and another in its top half
// (the raster's first rows are the bottom).
Raster TwoHalves(Raster::DataType type, int width, int height)
{
    Raster r = Raster::ConstructEmpty(type, glm::ivec3(width, height, 1));
    const int bytes = int(r.GetBytesPerVoxel());
    for (int y = 0; y < height; ++y) {
        uint8_t* row = r.GetScanLinePtr(y, 0);
        // Works byte by byte: the bottom half has 200 in byte 0 of each pixel, the top half in
        // byte 2, and the other bytes are 20. In RGB8 that is red below and blue above. A type
        // with fewer than three bytes a pixel would get no 200 in its top half.
        for (int x = 0; x < width * bytes; ++x)
            row[x] = y < height / 2 ? uint8_t(x % bytes == 0 ? 200 : 20) : uint8_t(x % bytes == 2 ? 200 : 20);
    }
    return r;
}

TEST(ImageWritersTest, WriteJpegFileWritesABaselineJpegOnThePoolThatOpensUpright)
{
    LumivoxTest::TempDir dir;
    WriteJpegFile(TwoHalves(Raster::RGB8, 640, 480), dir / "photo.jpg", SB::Location::WorkingDir, 90);
    // WriteJpegFile runs on the pool and its call gives no result to check, so the file is
    // examined only after this wait.
    TaskManager::GetInstance().WaitUntilIdle();
    const std::string described = PillowDescribes(dir / "photo.jpg");
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(described.rfind("JPEG 640x480 RGB ", 0), 0u) << described;
    // Top row blue, bottom row red, within the codec's error.
    int top[3] = {}, bottom[3] = {};
    ASSERT_EQ(std::sscanf(described.c_str(), "JPEG 640x480 RGB (%d, %d, %d) (%d, %d, %d)", &top[0], &top[1],
                          &top[2], &bottom[0], &bottom[1], &bottom[2]),
              6)
        << described;
    // The sources are 200 and 20; the limits of 150 and 70 leave 50 either way for the lossy
    // coding, yet still tell a flipped picture or swapped channels.
    EXPECT_GT(top[2], 150);
    EXPECT_LT(top[0], 70);
    EXPECT_GT(bottom[0], 150);
    EXPECT_LT(bottom[2], 70);

    // Baseline: the frame is SOF0 (FF C0), never progressive (FF C2).
    const std::vector<uint8_t> bytes = Raster2JPEG(TwoHalves(Raster::RGB8, 16, 16), 90);
    ASSERT_GT(bytes.size(), 4u);
    // FF D8 is the marker that starts every JPEG.
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    bool sof0 = false, progressive = false;
    // Looks at each pair of neighbouring bytes without parsing the segments. Compressed data
    // cannot imitate a frame marker, because JPEG puts a 00 after a data byte of FF.
    for (size_t i = 0; i + 1 < bytes.size(); ++i) {
        sof0 = sof0 || (bytes[i] == 0xFF && bytes[i + 1] == 0xC0);
        progressive = progressive || (bytes[i] == 0xFF && bytes[i + 1] == 0xC2);
    }
    EXPECT_TRUE(sof0);
    EXPECT_FALSE(progressive);
}

// One and two bytes a pixel are refused with an error in the log and an empty result. An empty
// raster is refused too, but with a message of its own.
TEST(ImageWritersTest, Raster2JPEGRefusesPicturesOfFewerThanThreeBytesAPixel)
{
    for (const Raster::DataType type : {Raster::R8, Raster::RG8}) {
        SCOPED_TRACE(int(type));
        LogCapture log;
        EXPECT_TRUE(Raster2JPEG(Raster::ConstructEmpty(type, glm::ivec3(8, 8, 1)), 90).empty());
        EXPECT_TRUE(log.Contains("has no JPEG form")) << log.Text();
    }
    LogCapture log;
    EXPECT_TRUE(Raster2JPEG(Raster(), 90).empty());
    EXPECT_TRUE(log.Contains("the picture is empty")) << log.Text();
    // Four bytes a pixel are read as three: the caller converts first.
    EXPECT_FALSE(Raster2JPEG(Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(8, 8, 1)), 90).empty());
}

// The file describes a pixel as a single sample as wide as all its channels together, so RGB8
// gives 3 * 8 = 24 bits and not three samples of 8. The header is checked through tiffinfo, the
// pixels through the raw bytes.
TEST(ImageWritersTest, WriteTiffFileWritesTheWholePixelAsOneSampleUpright)
{
    LumivoxTest::TempDir dir;
    struct Row {
        const char* name;
        Raster::DataType type;
        const char* bits;
    };
    const Row rows[] = {{"R8", Raster::R8, "Bits/Sample: 8"},
                        {"R16", Raster::R16, "Bits/Sample: 16"},
                        {"RGB8", Raster::RGB8, "Bits/Sample: 24"},
                        {"RGBA8", Raster::RGBA8, "Bits/Sample: 32"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::filesystem::path file = dir / (std::string(row.name) + ".tif");
        // Three pixels wide: every raster row carries padding.
        const Raster picture = MakePicture(row.type, 3, 2);
        // With false the file is written before the call returns, so it can be examined at once.
        EXPECT_TRUE(WriteTiffFile(picture, file, false));
        const std::string info = RunCommand("tiffinfo -d " + LumivoxTest::ShellQuote(file.string()));
        EXPECT_NE(info.find("Image Width: 3 Image Length: 2"), std::string::npos) << info;
        EXPECT_NE(info.find(row.bits), std::string::npos) << info;
        EXPECT_NE(info.find("Samples/Pixel: 1"), std::string::npos) << info;
        EXPECT_NE(info.find("Compression Scheme: None"), std::string::npos) << info;
        EXPECT_NE(info.find("Photometric Interpretation: min-is-black"), std::string::npos) << info;
        EXPECT_NE(info.find("Orientation: row 0 top, col 0 lhs"), std::string::npos) << info;
        // The temporary name must be gone once the file is complete.
        EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));

        // The file's rows: its first is the raster's last, unpadded.
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        // Pixels only, without the padding: 9 bytes for RGB8.
        const size_t rowBytes = 3 * picture.GetBytesPerVoxel();
        const uint8_t* last = picture.GetScanLinePtr(1, 0);
        const uint8_t* first = picture.GetScanLinePtr(0, 0);
        // The raster's own bytes, top row first. For R8 they are 6, 22, 38 and then 1, 17, 33.
        // 16-bit samples are expected in the raster's byte order, unlike in PNG.
        const std::vector<uint8_t> expected = [&] {
            std::vector<uint8_t> v(last, last + rowBytes);
            v.insert(v.end(), first, first + rowBytes);
            return v;
        }();
        // Uncompressed, one strip after the 8-byte header.
        ASSERT_GE(bytes.size(), 8 + expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin() + 8));
    }

    // On the pool, the same file.
    EXPECT_TRUE(WriteTiffFile(MakePicture(Raster::R8, 3, 2), dir / "later.tif"));
    // Without the third argument the write goes to the pool, so the file is complete only after
    // this.
    TaskManager::GetInstance().WaitUntilIdle();
    EXPECT_NE(RunCommand("tiffinfo " + LumivoxTest::ShellQuote((dir / "later.tif").string())).find("Image Width: 3"),
              std::string::npos);
}

TEST(ImageWritersTest, WriteTiffFileSaysWhichPathItCannotOpenAndWritesNothing)
{
    LumivoxTest::TempDir dir;
    const Raster picture = MakePicture(Raster::R8, 3, 2);
    const std::string missing = (dir / "missing" / "a.tif").string();
    // Longer than the writer's 2048 bytes, in a folder that exists.
    const std::string tooLong = (dir / std::string(2100, 'a')).string();
    for (const std::string& path : {missing, tooLong}) {
        // This error is printed on standard output, so a log capture would not see it.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(WriteTiffFile(picture, path, false));
        const std::string said = testing::internal::GetCapturedStdout();
        // The whole output is compared, so the long path must appear uncut and nothing else may be
        // printed.
        EXPECT_EQ(said, "TIFFOpen Error: " + path + "\n");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    // Checks the folder as a whole, so a leftover temporary file would fail here too.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
    // A picture without bytes writes nothing.
    EXPECT_FALSE(WriteTiffFile(Raster(), (dir / "none.tif").string(), false));
    EXPECT_FALSE(std::filesystem::exists(dir / "none.tif"));
}

} // namespace
