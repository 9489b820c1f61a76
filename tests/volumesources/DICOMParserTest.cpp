/*
 * Checks that DICOMParser reads the image attributes of a DICOM file and finds where its pixel
 * data start, and that it turns down damaged or unsupported input with a reason. The tests
 * generate files with WriteDICOM or command-line tools in a temporary folder, parse them into a
 * DICOMFileInfo and compare its fields and bytes with what went in. Parse has to come first,
 * because it stores the data offset and size that GetData and GetEncapsulatedFragments then work
 * from. The refusal tests take the bytes of a valid file, cut or patch them at a known position
 * and parse them again. The last test uses pydicom's sample files instead, with pydicom's raw
 * pixel bytes as the reference.
 */
#include "volumesources/DICOMParser.h"
#include "foundation/MemoryFile.h"
#include "support/TempDir.h"
#include "DICOMTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using LumivoxTest::TempDir;
using namespace DICOMTestSupport;

namespace {

// Sequences nested two deep, ahead of every attribute the parser keeps.
const char* const kNestedSequences = R"((0008,1115) SQ (Sequence with explicit length #=1)
  (fffe,e000) na (Item with explicit length #=2)
    (0008,1140) SQ (Sequence with explicit length #=1)
      (fffe,e000) na (Item with explicit length #=2)
        (0008,1150) UI =CTImageStorage
        (0008,1155) UI [1.2.826.0.1.3680043.9.7777.2]
      (fffe,e00d) na (ItemDelimitationItem for re-encoding)
    (fffe,e0dd) na (SequenceDelimitationItem for re-encoding)
    (0020,000e) UI [1.2.826.0.1.3680043.9.7777.3]
  (fffe,e00d) na (ItemDelimitationItem for re-encoding)
(fffe,e0dd) na (SequenceDelimitationItem for re-encoding)
)";

// Sixteen samples fill the 4 by 4 image that the tests expect, 32 bytes at 16 bits. Values such as
// 1, 256 and 4095 change when their two bytes are swapped (256 becomes 1), so a wrong byte order
// shows up in the comparison.
const std::vector<int32_t> kSamples = {0, 1, 2, 3, 256, 257, 4095, 4096, 1000, 2000, 3000, 65535, 7, 8, 9, 10};

// Builds the image whose values EveryEncodingGivesTheSameFields checks one by one, so a change
// here needs the same change there. The extra lines stay in ascending tag order, with the nested
// sequences between groups 0008 and 0020: the parser must step over them exactly to reach the
// position, window and rescale values behind them.
Image DescribedImage()
{
    Image image;
    image.instance = 3;
    image.sliceLocation = "12.5";
    image.pixelSpacing = "0.5\\0.25";
    image.sliceThickness = "2.0";
    image.extraLines = std::string("(0008,0022) DA [20240102]\n"
                                   "(0008,0032) TM [101010]\n"
                                   "(0008,1030) LO [Brain study]\n") +
                       kNestedSequences +
                       "(0020,0032) DS [1.5\\-2.25\\3]\n"
                       "(0028,1050) DS [40]\n"
                       "(0028,1051) DS [400]\n"
                       "(0028,1052) DS [-1024]\n"
                       "(0028,1053) DS [1.5]\n";
    image.pixels = Pack16(kSamples);
    return image;
}

// Returns the position of the first match counted from the start of `bytes`, not from `from`, or
// npos when there is none. `from` must not exceed the size of `bytes`, since it is added to the
// begin iterator unchecked.
size_t Find(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& needle, size_t from = 0)
{
    auto it = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), needle.begin(), needle.end());
    return it == bytes.end() ? std::string::npos : static_cast<size_t>(it - bytes.begin());
}

// Writes the bytes to a file and parses that. The file name is the same for each call, so a call
// overwrites the file of the one before, and `info` is replaced first so that no field survives
// from an earlier parse.
bool ParseBytes(const TempDir& dir, const std::vector<uint8_t>& bytes, DICOMFileInfo& info, std::string* reason = nullptr)
{
    const auto path = dir / "mutated.dcm";
    WriteBytes(path, bytes);
    info = DICOMFileInfo(path.string());
    return DICOMParser::Parse(path.string(), info, nullptr, reason);
}

} // namespace

// The same data set in every encoding DCMTK writes: explicit and implicit VR,
// little and big endian, with and without meta information, sequences and
// items of defined and undefined length, with and without group lengths.
TEST(DICOMParserTest, EveryEncodingGivesTheSameFields)
{
    // `bigEndian` serves twice: it is the expected flag, and it decides whether the expected pixel
    // bytes are swapped before the comparison.
    struct Case {
        const char* name;
        const char* convert;
        const char* dumpOptions;
        bool bigEndian;
    };
    const Case cases[] = {
        {"explicit little", "", "", false},
        {"explicit little, undefined lengths", "", "-e", false},
        {"explicit little, group lengths", "dcmconv +g", "", false},
        {"explicit big", "dcmconv +tb", "", true},
        {"explicit big, undefined lengths", "dcmconv +tb -e +g", "", true},
        {"implicit", "dcmconv +ti", "", false},
        {"implicit, undefined lengths, group lengths", "dcmconv +ti -e +g", "", false},
        {"implicit without meta information", "dcmconv -F +ti", "", false},
        {"explicit little without meta information", "dcmconv -F +te", "", false},
        {"explicit big without meta information", "dcmconv -F +tb -e", "", true},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The address difference gives the index of the case, and with it a separate file name per
        // case. It works because `c` is a reference into `cases`; with a copy the subtraction
        // would be meaningless.
        const auto path = WriteDICOM(dir, std::string("image-") + std::to_string(&c - cases) + ".dcm", DescribedImage(),
                                     c.convert, c.dumpOptions);
        DICOMFileInfo info(path.string());
        // Starts at 1 in all three directions, which differs from the expected 0.25, 0.5 and 2, so
        // the check further down proves that Parse filled it in.
        glm::vec3 aspect(1.0f);
        std::string reason;
        ASSERT_TRUE(DICOMParser::Parse(path.string(), info, &aspect, &reason)) << reason;

        EXPECT_EQ(info.m_ivSize, glm::ivec3(4, 4, 1));
        EXPECT_EQ(info.m_iAllocated, 16);
        EXPECT_EQ(info.m_iStored, 16);
        EXPECT_EQ(info.m_iComponentCount, 1);
        EXPECT_FALSE(info.m_bSigned);
        EXPECT_EQ(info.m_bIsBigEndian, c.bigEndian);
        EXPECT_FALSE(info.m_bIsJPEGEncoded);
        EXPECT_FALSE(info.m_isJ2K);
        EXPECT_EQ(info.m_iSeries, 5);
        EXPECT_EQ(info.m_iImageIndex, 3);
        EXPECT_TRUE(info.m_hasImageIndex);
        // The parser keeps the slice location and the window width negated: 12.5 in the file
        // becomes -12.5 here, and the 400 of (0028,1051) becomes -400. The window centre and the
        // rescale values keep their sign.
        EXPECT_FLOAT_EQ(info.m_fSliceLocation, -12.5f);
        EXPECT_FLOAT_EQ(info.m_fWindowWidth, -400.0f);
        EXPECT_FLOAT_EQ(info.m_fWindowCenter, 40.0f);
        EXPECT_FLOAT_EQ(info.m_fBias, -1024.0f);
        EXPECT_FLOAT_EQ(info.m_fScale, 1.5f);
        EXPECT_EQ(info.m_rescaleIntercept, DICOMFileInfo::Rescale::Stated);
        EXPECT_EQ(info.m_rescaleSlope, DICOMFileInfo::Rescale::Stated);
        EXPECT_EQ(info.m_fvPatientPosition, glm::vec3(1.5f, -2.25f, 3.0f));
        // Pixel Spacing "0.5\0.25": rows are 0.5 apart (y), columns 0.25 (x).
        EXPECT_EQ(info.m_fvfAspect, glm::vec3(0.25f, 0.5f, 2.0f));
        EXPECT_EQ(aspect, glm::vec3(0.25f, 0.5f, 2.0f));
        EXPECT_EQ(info.m_strModality, "OT");
        EXPECT_EQ(info.m_strAcquDate, "20240102");
        // "Brain study" has 11 characters, and DICOM values take an even number of bytes, so a
        // space makes it 12.
        EXPECT_EQ(info.m_strDesc, "Brain study "); // as stored, padding included
        // 4 columns x 4 rows x 1 frame x 2 bytes per sample.
        EXPECT_EQ(info.m_iDataSize, 32u);

        std::vector<uint8_t> data;
        ASSERT_TRUE(info.GetData(data));
        // GetData returns the bytes in the order the file has them and does not convert to the
        // host's order. For a big-endian file the two bytes of each expected sample are therefore
        // swapped: 256, packed as 00 01, is expected as 01 00.
        std::vector<uint8_t> expected = Pack16(kSamples);
        if (c.bigEndian)
            for (size_t i = 0; i < expected.size(); i += 2)
                std::swap(expected[i], expected[i + 1]);
        EXPECT_EQ(data, expected);
    }
}

TEST(DICOMParserTest, FilesTooShortOrNotDICOMAreRefused)
{
    TempDir dir;
    const auto valid = ReadBytes(WriteDICOM(dir, "valid.dcm", DescribedImage()));
    DICOMFileInfo info;

    // The preamble takes 128 bytes and the "DICM" mark 4, so 131 bytes end one byte before the
    // mark is complete.
    EXPECT_FALSE(ParseBytes(dir, std::vector<uint8_t>(valid.begin(), valid.begin() + 131), info));

    // Exactly 132 bytes: the mark is there, but no element follows it.
    std::vector<uint8_t> preambleOnly(128, 0);
    preambleOnly.insert(preambleOnly.end(), {'D', 'I', 'C', 'M'});
    EXPECT_FALSE(ParseBytes(dir, preambleOnly, info));

    // Long enough for a header, but there is no mark at offset 128, and read as a bare data set it
    // would begin with group 0000.
    EXPECT_FALSE(ParseBytes(dir, std::vector<uint8_t>(4096, 0), info));

    info = DICOMFileInfo();
    EXPECT_FALSE(DICOMParser::Parse((dir / "missing.dcm").string(), info));
    EXPECT_FALSE(DICOMParser::Parse(dir.Path().string(), info)); // a folder

    // Without preamble the data set must start with group 0008.
    const auto implicitNoMeta = ReadBytes(WriteDICOM(dir, "nometa.dcm", DescribedImage(), "dcmconv -F +ti"));
    // The group number is stored low byte first here, so byte 0 is the 08 of group 0008. The
    // assertion makes sure that the patch below changes the group and not something else.
    ASSERT_EQ(implicitNoMeta[0], 0x08);
    // The unpatched bytes must parse, so that the refusal below can be put down to the one changed
    // byte.
    EXPECT_TRUE(ParseBytes(dir, implicitNoMeta, info));
    std::vector<uint8_t> group10 = implicitNoMeta;
    group10[0] = 0x10;
    EXPECT_FALSE(ParseBytes(dir, group10, info));

    // Transfer syntaxes outside the table (deflated, RLE) are refused.
    for (const char* convert : {"dcmconv +td", "dcmcrle"}) {
        const auto path = WriteDICOM(dir, "other.dcm", DescribedImage(), convert);
        info = DICOMFileInfo(path.string());
        std::string reason;
        EXPECT_FALSE(DICOMParser::Parse(path.string(), info, nullptr, &reason)) << convert;
        // The reason is checked too, because a file refused on some other ground would also make
        // Parse return false.
        EXPECT_NE(reason.find("transfer syntax"), std::string::npos) << reason;
    }
}

// JPEG 2000 pixel data: both flags set, the data offset on the codestream's
// first marker; the fragments of a frame split over two items are found.
TEST(DICOMParserTest, JPEG2000PixelDataStartAtTheCodestream)
{
    TempDir dir;
    // A PGM with a maximum above 255 stores two bytes per sample, high byte first, which is why
    // the loop appends `v >> 8` before the low byte.
    std::string pgm = "P5\n8 8\n4095\n";
    for (int i = 0; i < 64; ++i) {
        // The ramp ends exactly at the 12-bit maximum: the last sample is 63 x 65 = 4095.
        const int v = std::min(4095, i * 65);
        pgm += static_cast<char>(v >> 8);
        pgm += static_cast<char>(v & 0xFF);
    }
    WriteText(dir / "plane.pgm", pgm);
    // `-n 2` asks for two resolution levels, as an image of 8 by 8 samples is too small to be
    // halved many times.
    ASSERT_TRUE(RunTool("opj_compress -i " + ShellQuote(dir / "plane.pgm") + " -o " + ShellQuote(dir / "plane.j2k") + " -n 2",
                    dir.Path()));
    const auto codestream = ReadBytes(dir / "plane.j2k");
    // Makes sure that the split at byte 40 leaves data on both sides, at least 21 bytes in the
    // second piece.
    ASSERT_GT(codestream.size(), 60u);
    // The split must fall on an even offset. Items are padded to even lengths, so an odd first
    // piece would get a padding byte in the middle of the joined stream, and the comparison with
    // the codestream would fail.
    WriteBytes(dir / "first.bin", std::vector<uint8_t>(codestream.begin(), codestream.begin() + 40));
    WriteBytes(dir / "second.bin", std::vector<uint8_t>(codestream.begin() + 40, codestream.end()));

    for (const char* syntax : {"JPEG2000LosslessOnly", "JPEG2000"}) {
        SCOPED_TRACE(syntax);
        // The pixel sequence has three items: an empty offset table, then the two pieces of the
        // codestream. The samples are declared as 12 bits stored in 16, with the high bit at 11,
        // to match the PGM's maximum of 4095.
        const std::string dump = std::string("(0002,0010) UI =") + syntax + "\n" +
                                 "(0008,0016) UI =SecondaryCaptureImageStorage\n"
                                 "(0008,0018) UI [1.2.826.0.1.3680043.9.7777.4]\n"
                                 "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n"
                                 "(0028,0010) US 8\n(0028,0011) US 8\n"
                                 "(0028,0100) US 16\n(0028,0101) US 12\n(0028,0102) US 11\n(0028,0103) US 0\n"
                                 "(7fe0,0010) OB (PixelSequence #=3)\n"
                                 "(fffe,e000) pi (no value available)\n"
                                 "(fffe,e000) pi =" +
                                 (dir / "first.bin").string() + "\n(fffe,e000) pi =" + (dir / "second.bin").string() +
                                 "\n(fffe,e0dd) na (SequenceDelimitationItem)\n";
        WriteText(dir / "j2k.dump", dump);
        ASSERT_TRUE(RunTool("dump2dcm " + ShellQuote(dir / "j2k.dump") + " " + ShellQuote(dir / "j2k.dcm"), dir.Path()));
        const auto file = ReadBytes(dir / "j2k.dcm");

        DICOMFileInfo info((dir / "j2k.dcm").string());
        std::string reason;
        ASSERT_TRUE(DICOMParser::Parse((dir / "j2k.dcm").string(), info, nullptr, &reason)) << reason;
        EXPECT_TRUE(info.m_bIsJPEGEncoded);
        EXPECT_TRUE(info.m_isJ2K);
        // The first 16 bytes of the codestream are looked up in the finished file, which gives the
        // expected offset without relying on the parser's own arithmetic. The match lies behind
        // the empty offset table and the header of the first fragment's item.
        const size_t fragment = Find(file, std::vector<uint8_t>(codestream.begin(), codestream.begin() + 16));
        ASSERT_NE(fragment, std::string::npos);
        EXPECT_EQ(info.GetOffsetToData(), fragment);
        // FF 4F is the marker that opens a JPEG 2000 codestream.
        EXPECT_EQ(file[fragment], 0xFF);
        EXPECT_EQ(file[fragment + 1], 0x4F);

        std::vector<std::vector<uint8_t>> fragments;
        ASSERT_TRUE(info.GetEncapsulatedFragments(fragments));
        // Two and not three: the offset table item does not count as a fragment.
        ASSERT_EQ(fragments.size(), 2u);
        std::vector<uint8_t> joined = fragments[0];
        joined.insert(joined.end(), fragments[1].begin(), fragments[1].end());
        ASSERT_GE(joined.size(), codestream.size()); // items are padded to even lengths
        // Compares just the length of the codestream, so a padding byte at the end of the second
        // fragment does not matter. The size check above keeps std::equal inside `joined`.
        EXPECT_TRUE(std::equal(codestream.begin(), codestream.end(), joined.begin()));
    }
}

TEST(DICOMParserTest, JPEGPixelDataStartAtTheStartOfImage)
{
    TempDir dir;
    Image image;
    image.allocated = image.stored = 8;
    image.rows = image.columns = 16;
    // 16 x 16 samples of one byte, taking each value from 0 to 255 once.
    for (int i = 0; i < 256; ++i)
        image.pixels.push_back(static_cast<uint8_t>(i));
    const auto path = WriteDICOM(dir, "baseline.dcm", image, "dcmcjpeg +eb");
    DICOMFileInfo info(path.string());
    ASSERT_TRUE(DICOMParser::Parse(path.string(), info));
    EXPECT_TRUE(info.m_bIsJPEGEncoded);
    EXPECT_FALSE(info.m_isJ2K);
    const auto file = ReadBytes(path);
    // Guards the two index operations below, which read the byte at the offset and the one after
    // it.
    ASSERT_LT(info.GetOffsetToData() + 1, file.size());
    EXPECT_EQ(file[info.GetOffsetToData()], 0xFF);
    EXPECT_EQ(file[info.GetOffsetToData() + 1], 0xD8);
    // FF D8 opens a JPEG stream. Find returns the first such pair in the file, so the check also
    // relies on the pair not occurring in the elements before the pixel data.
    EXPECT_EQ(info.GetOffsetToData(), Find(file, {0xFF, 0xD8}));
}

// A pixel data element shorter than the image, with no other pixel data
// element after it: the image is the file's last bytes. A longer element
// holds the image and then padding.
TEST(DICOMParserTest, PixelDataOfUnexpectedLength)
{
    TempDir dir;
    Image image = DescribedImage();
    std::vector<int32_t> samples(20);
    for (int i = 0; i < 20; ++i)
        samples[static_cast<size_t>(i)] = 100 + i;

    image.pixels = Pack16(std::vector<int32_t>(samples.begin(), samples.begin() + 12)); // 24 of 32 bytes
    auto path = WriteDICOM(dir, "short.dcm", image);
    DICOMFileInfo info(path.string());
    ASSERT_TRUE(DICOMParser::Parse(path.string(), info));
    auto size = std::filesystem::file_size(path);
    // The element holds 24 bytes at the end of the file, but the image needs 32. The offset is
    // therefore counted back from the end and lands 8 bytes before the element's value, inside its
    // header.
    EXPECT_EQ(info.GetOffsetToData(), size - 32);
    EXPECT_EQ(info.GetDataSize(), 32u);
    std::vector<uint8_t> data;
    ASSERT_TRUE(info.GetData(data));
    const auto file = ReadBytes(path);
    // The expected bytes come from the file and not from `samples`, because the first 8 of them
    // are header bytes.
    EXPECT_EQ(data, std::vector<uint8_t>(file.end() - 32, file.end()));

    image.pixels = Pack16(samples); // 40 bytes for a 32-byte image
    path = WriteDICOM(dir, "long.dcm", image);
    info = DICOMFileInfo(path.string());
    ASSERT_TRUE(DICOMParser::Parse(path.string(), info));
    size = std::filesystem::file_size(path);
    // All 40 bytes of the value end the file, so the offset is the start of the value. Counting 32
    // bytes back from the end, as for the short element, would skip the first four samples.
    EXPECT_EQ(info.GetOffsetToData(), size - 40);
    ASSERT_TRUE(info.GetData(data));
    // The image is the first 16 samples, 100 to 115; the last four are left out.
    EXPECT_EQ(data, Pack16(std::vector<int32_t>(samples.begin(), samples.begin() + 16)));

    // A data size that the file cannot hold is never read or allocated.
    info.SetOffsetToData(size - 8);
    // Emptied first, since `data` still holds the 32 bytes of the read before; the check below
    // then shows that the failed read did not enlarge it.
    data.clear();
    EXPECT_FALSE(info.GetData(data));
    EXPECT_TRUE(data.empty());
    std::vector<uint8_t> small(4);
    // Only 8 bytes of the file follow the offset set above, so a request for 16 cannot be met.
    EXPECT_FALSE(info.GetData(small, 16, 0));
    EXPECT_FALSE(info.GetData(small, 4, 1u << 30));
}

// Truncations, lengths that point past the end, absurd image sizes, endless
// nesting and elements outside items: all refused, nothing read past the end.
TEST(DICOMParserTest, ShortAndHostileFilesAreRefused)
{
    TempDir dir;
    for (const char* convert : {"", "dcmconv -e", "dcmconv +ti -e", "dcmconv +tb -e"}) {
        SCOPED_TRACE(convert);
        const auto valid = ReadBytes(WriteDICOM(dir, "valid.dcm", DescribedImage(), convert));
        DICOMFileInfo info;
        // The whole file must parse first, otherwise the refusals of its shortened copies would
        // prove nothing.
        ASSERT_TRUE(ParseBytes(dir, valid, info));
        // Tries each length from 0 up to one byte less than the file. Even the last cut must fail,
        // as it takes away the final byte of the pixel data.
        for (size_t length = 0; length < valid.size(); ++length) {
            // The copy is exactly as long as the cut. A read beyond it would leave the vector,
            // instead of quietly finding the rest of the valid file.
            std::vector<uint8_t> cut(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(length));
            // Parses from memory, which saves writing a file for each length. `cut` is declared
            // before `file` and so outlives it. At length 0 the pointer may be null, with a size
            // of 0.
            SB::MemoryFileNoCopy file(reinterpret_cast<char*>(cut.data()), cut.size());
            info = DICOMFileInfo("cut.dcm");
            EXPECT_FALSE(DICOMParser::Parse(file, info)) << "cut at " << length;
        }
    }

    const auto valid = ReadBytes(WriteDICOM(dir, "valid.dcm", DescribedImage()));
    DICOMFileInfo info;

    // Rows and Columns of 65535 in 100 000 frames: the pixel data cannot be
    // in the file.
    {
        std::vector<uint8_t> bytes = valid;
        for (uint16_t element : {0x0010, 0x0011}) {
            const size_t at = Find(bytes, {0x28, 0x00, static_cast<uint8_t>(element), 0x00, 'U', 'S', 0x02, 0x00});
            ASSERT_NE(at, std::string::npos);
            // The value starts 8 bytes after the tag: 4 for the tag, 2 for the VR and 2 for the
            // length. With both elements patched, one frame needs 65535 x 65535 x 2 =
            // 8,589,672,450 bytes, which does not fit in 32 bits, so a size calculation that
            // wrapped around could make the image look small enough.
            bytes[at + 8] = bytes[at + 9] = 0xFF;
        }
        EXPECT_FALSE(ParseBytes(dir, bytes, info));
    }
    // A sequence of defined length longer than the file.
    {
        const auto lengthUndefined = ReadBytes(WriteDICOM(dir, "defined.dcm", DescribedImage()));
        std::vector<uint8_t> bytes = lengthUndefined;
        const size_t at = Find(bytes, {0x08, 0x00, 0x15, 0x11, 'S', 'Q', 0x00, 0x00});
        ASSERT_NE(at, std::string::npos);
        // An SQ header has two reserved bytes after the VR, so its length is the four bytes from
        // offset 8. Low byte first they now read 0xFFFFFFF0, a defined length; 0xFFFFFFFF would
        // mean an undefined one and test something else.
        bytes[at + 8] = 0xF0;
        bytes[at + 9] = bytes[at + 10] = bytes[at + 11] = 0xFF;
        EXPECT_FALSE(ParseBytes(dir, bytes, info));
    }
    // A string value longer than the file.
    {
        std::vector<uint8_t> bytes = valid;
        const size_t at = Find(bytes, {0x08, 0x00, 0x60, 0x00, 'C', 'S'});
        ASSERT_NE(at, std::string::npos);
        // CS uses the short header, with a two-byte length directly after the VR, at offset 6. It
        // becomes 0xFFFF, which is 65535 bytes.
        bytes[at + 6] = bytes[at + 7] = 0xFF;
        EXPECT_FALSE(ParseBytes(dir, bytes, info));
    }
    // The meta information up to the data set, then sequences nested
    // 100 000 deep, or an element directly inside a sequence.
    const size_t dataSet = Find(valid, {0x08, 0x00, 0x16, 0x00, 'U', 'I'}, 132);
    ASSERT_NE(dataSet, std::string::npos);
    const std::vector<uint8_t> meta(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(dataSet));
    // Headers of a sequence and of an item, both with the undefined length 0xFFFFFFFF, so neither
    // ends before a delimiter. The item's header has no VR and takes 8 bytes, the sequence's takes
    // 12; 100,000 pairs come to 2,000,000 bytes.
    const std::vector<uint8_t> sequence = {0x08, 0x00, 0x15, 0x11, 'S', 'Q', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    const std::vector<uint8_t> item = {0xFE, 0xFF, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF};
    {
        std::vector<uint8_t> bytes = meta;
        for (int i = 0; i < 100000; ++i) {
            bytes.insert(bytes.end(), sequence.begin(), sequence.end());
            bytes.insert(bytes.end(), item.begin(), item.end());
        }
        std::string reason;
        EXPECT_FALSE(ParseBytes(dir, bytes, info, &reason));
        // No level is closed, so the bytes would also be refused for simply ending. Asking for
        // "nested" in the reason shows that the depth itself stopped the parser.
        EXPECT_NE(reason.find("nested"), std::string::npos) << reason;
    }
    {
        std::vector<uint8_t> bytes = meta;
        bytes.insert(bytes.end(), sequence.begin(), sequence.end());
        // Directly after the sequence header comes (0008,0016) where an item's tag belongs. The
        // rest is the complete valid data set, so a parser that let the misplaced element pass
        // could go on to find an image.
        bytes.insert(bytes.end(), valid.begin() + static_cast<std::ptrdiff_t>(dataSet), valid.end());
        EXPECT_FALSE(ParseBytes(dir, bytes, info));
    }
    // A meta information group length that is not 4 bytes long.
    {
        std::vector<uint8_t> bytes = valid;
        // The group length is the first element after the mark, so its tag stands at 132 and its
        // two-byte length at 132 + 6 = 138, the byte patched next.
        ASSERT_EQ(Find(bytes, {0x02, 0x00, 0x00, 0x00, 'U', 'L', 0x04, 0x00}), 132u);
        bytes[138] = 0x02;
        EXPECT_FALSE(ParseBytes(dir, bytes, info));
    }
}

// The sample files of Debian's pydicom package, written by other toolkits:
// their image attributes, and the pixel bytes at the located offset are the
// bytes pydicom reads.
TEST(DICOMParserTest, PydicomSampleFiles)
{
    struct Case {
        const char* file;
        const char* refusal; // null when the file parses
        glm::ivec3 size;
        int allocated;
        int stored;
        int samples;
        bool isSigned;
        bool bigEndian;
        bool jpeg;
        bool j2k;
    };
    // Fills the image fields with placeholders. They are not compared, since the loop leaves a
    // refused case after checking the reason.
    auto Refused = [](const char* file, const char* reason) {
        return Case{file, reason, {0, 0, 1}, 0, 0, 1, false, false, false, false};
    };
    const char* const kNoPixelData = "the data set ends before the pixel data";
    const Case cases[] = {
        {"CT_small.dcm", nullptr, {128, 128, 1}, 16, 16, 1, true, false, false, false},
        {"MR_small.dcm", nullptr, {64, 64, 1}, 16, 16, 1, true, false, false, false},
        {"MR_small_bigendian.dcm", nullptr, {64, 64, 1}, 16, 16, 1, true, true, false, false},
        {"MR_small_expb.dcm", nullptr, {64, 64, 1}, 16, 16, 1, true, true, false, false},
        {"MR_small_implicit.dcm", nullptr, {64, 64, 1}, 16, 16, 1, true, false, false, false},
        // Pixel data padded past the image, then a trailing padding element.
        {"MR_small_padded.dcm", nullptr, {64, 64, 1}, 16, 16, 1, true, false, false, false},
        {"ExplVR_BigEnd.dcm", nullptr, {80, 60, 1}, 8, 8, 3, false, true, false, false},
        {"SC_rgb_small_odd.dcm", nullptr, {3, 3, 1}, 8, 8, 3, false, false, false, false},
        {"rtdose.dcm", nullptr, {10, 10, 15}, 32, 32, 1, false, false, false, false},
        {"JPGExtended.dcm", nullptr, {256, 1024, 1}, 16, 12, 1, false, false, true, false},
        {"SC_rgb_jpeg_dcmtk.dcm", nullptr, {100, 100, 1}, 8, 8, 3, false, false, true, false},
        {"MR_small_jpeg_ls_lossless.dcm", nullptr, {64, 64, 1}, 16, 16, 1, true, false, true, false},
        {"JPEG2000.dcm", nullptr, {256, 1024, 1}, 16, 16, 1, true, false, true, true},
        {"MR_small_jp2klossless.dcm", nullptr, {64, 64, 1}, 16, 16, 1, true, false, true, true},
        Refused("MR_truncated.dcm", "the pixel data run past the end of the file"),
        // Data sets without an image: explicit big and little endian without
        // meta information, an undefined-length UN sequence (encoded implicit
        // VR), private sequences nested in an implicit data set.
        Refused("ExplVR_BigEndNoMeta.dcm", kNoPixelData),
        Refused("ExplVR_LitEndNoMeta.dcm", kNoPixelData),
        Refused("UN_sequence.dcm", kNoPixelData),
        Refused("nested_priv_SQ.dcm", "the image has no columns, rows, frames, samples or bits allocated"),
        Refused("SC_rgb_rle.dcm", "unsupported transfer syntax \"1.2.840.10008.1.2.5\""),
    };
    TempDir dir;
    // pydicom's pixel data element of every file that parses unencoded, read
    // in one run of the interpreter, whose start takes longer than the file.
    WriteText(dir / "pixels.py", "import sys, pydicom\n"
                                 "for path, out in zip(sys.argv[1::2], sys.argv[2::2]):\n"
                                 "    open(out, 'wb').write(pydicom.dcmread(path, force=True).PixelData)\n");
    // Appends an input path and an output path for each file, in the alternating order that the
    // script's two slices of sys.argv expect. JPEG files are left out, because their element holds
    // compressed fragments and not plain samples.
    std::string pixels = std::string(Python()) + " " + ShellQuote(dir / "pixels.py");
    for (const Case& c : cases)
        if (!c.refusal && !c.jpeg)
            pixels += " " + ShellQuote(PydicomSample(c.file)) + " " + ShellQuote(dir / (std::string(c.file) + ".bin"));
    // Checked before the interpreter runs, so that a missing package is reported by name and not
    // as a failed command.
    ASSERT_TRUE(std::filesystem::exists(PydicomSample(cases[0].file))) << "python3-pydicom is not installed";
    ASSERT_TRUE(RunTool(pixels, dir.Path()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto path = PydicomSample(c.file);
        ASSERT_TRUE(std::filesystem::exists(path)) << "python3-pydicom is not installed";
        DICOMFileInfo info(path.string());
        std::string reason;
        const bool parsed = DICOMParser::Parse(path.string(), info, nullptr, &reason);
        if (c.refusal) {
            EXPECT_FALSE(parsed);
            // The whole text is compared, so rewording a reason in the parser means changing the
            // table as well.
            EXPECT_EQ(reason, c.refusal);
            continue;
        }
        ASSERT_TRUE(parsed) << reason;
        EXPECT_EQ(info.m_ivSize, c.size);
        EXPECT_EQ(info.m_iAllocated, c.allocated);
        EXPECT_EQ(info.m_iStored, c.stored);
        EXPECT_EQ(info.m_iComponentCount, c.samples);
        EXPECT_EQ(info.m_bSigned, c.isSigned);
        EXPECT_EQ(info.m_bIsBigEndian, c.bigEndian);
        EXPECT_EQ(info.m_bIsJPEGEncoded, c.jpeg);
        EXPECT_EQ(info.m_isJ2K, c.j2k);
        if (c.jpeg)
            continue;
        std::vector<uint8_t> data;
        ASSERT_TRUE(info.GetData(data));
        // pydicom's element value; a padded one is longer than the image.
        const auto element = ReadBytes(dir / (std::string(c.file) + ".bin"));
        // Must hold before the comparison, which reads `data.size()` bytes from `element`. Both
        // sides are in the file's byte order, so big-endian samples need no swapping.
        ASSERT_GE(element.size(), data.size());
        EXPECT_TRUE(std::equal(data.begin(), data.end(), element.begin()));
    }
}
