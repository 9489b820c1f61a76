// The narration file's bytes, written and read on memory streams, and the
// damaged files a reader must refuse without taking what they claim.
#include "libraries/NarrationFile.h"

#include "foundation/Raster.h"

#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/MemoryFiles.h"
#include "support/PeakMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace NarrationFileTests {

using Strings = std::vector<std::string>;
using LumivoxTest::AppendableMemoryFile;
using LumivoxTest::MemoryBytes;
using LumivoxTest::MemoryFileOf;

// Little-endian encoding of the file's fields, written out by hand.
class Bytes {
public:
    // Appends the low `width` bytes of the value, lowest first. The cast to 64 bits extends the
    // sign, so an int32 -1 becomes four 0xFF bytes, and 70123 (0x000111EB) becomes EB 11 01 00.
    template <typename T>
    Bytes& Int(T value, size_t width = sizeof(T))
    {
        for (size_t i = 0; i < width; ++i)
            m_text.push_back(static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xFF));
        return *this;
    }
    // A string is its byte count as an int32, then the bytes with no terminator: "abc" takes 4 + 3
    // = 7 bytes.
    Bytes& Text(const std::string& text)
    {
        Int<int32_t>(static_cast<int32_t>(text.size()));
        m_text += text;
        return *this;
    }
    // A list is an int32 count followed by that many strings, so an empty list is just four zero
    // bytes.
    Bytes& List(const Strings& texts)
    {
        Int<int32_t>(static_cast<int32_t>(texts.size()));
        for (const std::string& text : texts)
            Text(text);
        return *this;
    }
    // An embedded file has a 64-bit length where strings have a 32-bit one: "rec" takes 8 + 3 = 11
    // bytes, and empty content still takes its eight length bytes.
    Bytes& Embedded(const std::string& content)
    {
        Int<uint64_t>(content.size());
        m_text += content;
        return *this;
    }
    const std::string& Get() const { return m_text; }

private:
    std::string m_text;
};

// A handle without a stream gives a marker text, so that comparing with "" passes only for a
// stream that exists and is empty.
std::string Content(const SB::FileHandle& file)
{
    return file.Valid() ? MemoryBytes(file) : std::string("<no stream>");
}

// Writes into the memory files that a fresh record already owns. Both are left standing at their
// end, so whoever serialises the record cannot rely on them being rewound.
NarrationFile MakeRecord(uint16_t version, uint32_t build, const Strings& projects, const Strings& supplementary,
                         int32_t duration, const std::string& recording, const std::string& preview)
{
    NarrationFile record;
    record.header.formatVersion = version;
    record.header.minBuildNumber = build;
    record.projectNames = projects;
    record.supplementaryFilePaths = supplementary;
    record.narration.narrationDurationSeconds = duration;
    record.narration.recording.Write(recording.data(), recording.size());
    record.preview.Write(preview.data(), preview.size());
    return record;
}

// Runs the real writer on a fresh memory file and returns all of its bytes, to compare with a
// layout built by hand or to cut and read back.
std::string Written(const NarrationFile& record)
{
    SB::FileHandle file = AppendableMemoryFile("written.vxn");
    SB::WriteToFile(file, record);
    return MemoryBytes(file);
}

// One row of the layout test: the parts that vary in length. Version, build number and duration
// stay fixed in the test itself.
struct LayoutCase {
    const char* name;
    Strings projects;
    Strings supplementary;
    std::string recording;
    std::string preview;
};

// The multibyte row tells bytes from characters: the first name has eight letters but is stored
// with length 9, the second has one character and length 3. The last recording is built with an
// explicit length because its leading zero byte would otherwise end the string at once.
const LayoutCase kLayoutCases[] = {
    {"nothing at all", {}, {}, "", ""},
    {"projects and paths", {"Brain", "Heart"}, {"cards/one.png"}, "voice", "pic"},
    // "Zellkern" with umlauts and a CJK name: the length counts bytes.
    {"multibyte names", {"Zellk\xC3\xA4rn", "\xE8\x84\xB3"}, {}, "", "p"},
    {"recording only", {}, {}, std::string("\0\x01\x02\xFF", 4), ""},
};

TEST(NarrationFileTest, EachFieldLiesInItsPlaceAndTheFileEndsAfterThePreview)
{
    for (const LayoutCase& row : kLayoutCases) {
        SCOPED_TRACE(row.name);
        const NarrationFile record = MakeRecord(1, 70123, row.projects, row.supplementary, 95, row.recording, row.preview);
        // The row "projects and paths" comes to 77 bytes: 6 for version and build, 22 for the
        // projects, 21 for the one path, 4 for the duration, 13 for the recording and 11 for the
        // preview.
        const std::string expected = Bytes()
                                         .Int<uint16_t>(1)
                                         .Int<uint32_t>(70123)
                                         .List(row.projects)
                                         .List(row.supplementary)
                                         .Int<int32_t>(95)
                                         .Embedded(row.recording)
                                         .Embedded(row.preview)
                                         .Get();
        // Writer and reader are each held against the same handmade bytes. A mere round trip would
        // also pass if both had the same mistake in the order or width of a field.
        EXPECT_EQ(Written(record), expected);

        NarrationFile read;
        SB::FileHandle file = MemoryFileOf(expected, "read.vxn");
        ASSERT_TRUE(NarrationFile::Read(file, read));
        EXPECT_EQ(read.header.formatVersion, 1);
        EXPECT_EQ(read.header.minBuildNumber, 70123u);
        EXPECT_EQ(read.projectNames, row.projects);
        EXPECT_EQ(read.supplementaryFilePaths, row.supplementary);
        EXPECT_EQ(read.narration.narrationDurationSeconds, 95);
        EXPECT_EQ(Content(read.narration.recording), row.recording);
        EXPECT_EQ(Content(read.preview), row.preview);
        // Read embedded files are left at their end, and an empty one is
        // the record's own writable memory file.
        EXPECT_EQ(read.narration.recording.Tell(), row.recording.size());
        EXPECT_EQ(read.preview.Tell(), row.preview.size());
        EXPECT_TRUE(read.preview.Valid());
        // The reader stops exactly at the end of the preview, having taken every byte of the file
        // and no more.
        EXPECT_EQ(file.Tell(), expected.size());
    }
}

TEST(NarrationFileTest, AnEmptyRecordWritesZeroCountsAndZeroLengths)
{
    const std::string written = Written(MakeRecord(1, 2, {}, {}, 0, "", ""));
    // 2 + 4, the two int32 zeros, the duration, then two uint64 zeros.
    ASSERT_EQ(written.size(), 34u);
    // Offsets 6 to 13 hold the two list counts. The duration follows at 14 to 17, and the two
    // embedded lengths fill 18 to 33.
    EXPECT_EQ(written.substr(6, 8), std::string(8, '\0'));
    EXPECT_EQ(written.substr(18), std::string(16, '\0'));
}

TEST(NarrationFileTest, AnyVersionAndBuildReadTheSameLayout)
{
    // The reader takes the version as plain data: even the highest 16-bit value is neither refused
    // nor read with another layout.
    for (const uint16_t version : {uint16_t(1), uint16_t(7), uint16_t(0xFFFF)}) {
        SCOPED_TRACE(version);
        const std::string bytes = Bytes()
                                      .Int<uint16_t>(version)
                                      .Int<uint32_t>(0xFFFFFFFFu)
                                      .List({"A"})
                                      .List({})
                                      .Int<int32_t>(3)
                                      .Embedded("rec")
                                      .Embedded("")
                                      .Get();
        NarrationFile read;
        SB::FileHandle file = MemoryFileOf(bytes, "v.vxn");
        // This entry point is used without a result here, so success shows only in the fields
        // checked below.
        SB::ReadFromFile(file, read);
        EXPECT_EQ(read.header.formatVersion, version);
        EXPECT_EQ(read.header.minBuildNumber, 0xFFFFFFFFu);
        EXPECT_EQ(read.projectNames, Strings{"A"});
        EXPECT_EQ(read.narration.narrationDurationSeconds, 3);
        EXPECT_EQ(Content(read.narration.recording), "rec");
    }
}

TEST(NarrationFileTest, AReadRecordWritesAgainWithoutSeekingAndCopiesShareTheirFiles)
{
    const std::string original = Written(MakeRecord(1, 5, {"P"}, {"s"}, 7, "recording bytes", "preview bytes"));
    NarrationFile read;
    SB::FileHandle file = MemoryFileOf(original, "again.vxn");
    ASSERT_TRUE(NarrationFile::Read(file, read));
    // Both embedded files stand at their end; the writer seeks them itself.
    EXPECT_EQ(Written(read), original);

    NarrationFile copy = read;
    // The shared stream may stand anywhere, so it is moved to its end first. The "+" then lands at
    // offset 15, behind "recording bytes", and not on top of it.
    copy.narration.recording.Seek(copy.narration.recording.GetSize());
    copy.narration.recording.Write("+", 1);
    EXPECT_EQ(Content(read.narration.recording), "recording bytes+");
    // Both handles refer to the same file object, not to two files with equal content.
    EXPECT_EQ(copy.preview.GetFile(), read.preview.GetFile());
}

TEST(NarrationFileTest, ARecordReadIntoAUsedRecordKeepsNothingOfItsFormerFiles)
{
    // The former recording is longer than the new one on purpose. Writing the five new bytes over
    // the old stream without emptying it would leave "shortg former recording".
    NarrationFile target = MakeRecord(1, 1, {"old", "older"}, {}, 1, "a long former recording", "former");
    const std::string bytes = Written(MakeRecord(1, 2, {"new"}, {}, 2, "short", ""));
    SB::FileHandle file = MemoryFileOf(bytes, "used.vxn");
    ASSERT_TRUE(NarrationFile::Read(file, target));
    EXPECT_EQ(target.projectNames, Strings{"new"});
    EXPECT_EQ(Content(target.narration.recording), "short");
    // The file has no preview: the record read from it has none either.
    EXPECT_EQ(Content(target.preview), "");
}

TEST(NarrationFileTest, TheHeadIsReadWithoutTheEmbeddedFilesAndADamagedOneIsRefused)
{
    const std::string bytes = Written(MakeRecord(1, 5, {"P", "Q"}, {"s"}, 7, std::string(4096, 'r'), "preview"));
    // The record starts with values and files of its own, so the checks show that reading a head
    // replaces the fields and also empties both embedded files.
    NarrationFile head = MakeRecord(3, 4, {"old"}, {}, 1, "old", "old");
    SB::FileHandle file = MemoryFileOf(bytes, "head.vxn");
    ASSERT_TRUE(NarrationFile::ReadHead(file, head));
    EXPECT_EQ(head.header.minBuildNumber, 5u);
    EXPECT_EQ(head.projectNames, (Strings{"P", "Q"}));
    EXPECT_EQ(head.supplementaryFilePaths, Strings{"s"});
    EXPECT_EQ(head.narration.narrationDurationSeconds, 7);
    EXPECT_EQ(Content(head.narration.recording), "");
    EXPECT_EQ(Content(head.preview), "");

    // A file whose recording is cut short is refused as a whole read
    // refuses it, though the head itself is intact.
    LumivoxTest::LogCapture log;
    // The preview and its length take 7 + 8 = 15 bytes. Cutting 100 therefore removes them and the
    // last 85 bytes of the recording, leaving 4011 of the 4096 it claims.
    SB::FileHandle cut = MemoryFileOf(bytes.substr(0, bytes.size() - 100), "cut.vxn");
    EXPECT_FALSE(NarrationFile::ReadHead(cut, head));
    // The project names came from the successful read above, so a refused head clears the record
    // and does not leave the earlier result in it.
    EXPECT_TRUE(head.projectNames.empty());
    EXPECT_NE(log.Text().find("cut.vxn is unreadable"), std::string::npos);
}

struct DamageCase {
    const char* name;
    std::string bytes;
};

TEST(NarrationFileTest, ADamagedFileReadsAsADefaultRecordWithOneLoggedLine)
{
    // Six intact bytes of version and build number, so that the damage in the rows built on it
    // begins later, in a count or a length.
    const auto header = [] { return Bytes().Int<uint16_t>(1).Int<uint32_t>(9); };
    // Each row breaks one claim. With every bit of the recording length set, adding it to the
    // position wraps: 26 + (2^64 - 1) gives 25, which looks like an offset inside the file. A
    // bounds check has to compare the length with the bytes that remain.
    const DamageCase cases[] = {
        {"empty file", ""},
        {"cut in the build number", std::string("\x01\x00\x09", 3)},
        {"project count -1", header().Int<int32_t>(-1).List({}).Int<int32_t>(1).Embedded("").Embedded("").Get()},
        {"project count past the end", header().Int<int32_t>(1 << 30).Get()},
        {"string longer than the file", header().Int<int32_t>(1).Int<int32_t>(1000).Get() + "abc"},
        {"negative string length", header().Int<int32_t>(1).Int<int32_t>(-5).Get() + std::string(40, 'x')},
        {"recording of 2^40 bytes",
         header().List({"P"}).List({}).Int<int32_t>(1).Int<uint64_t>(uint64_t(1) << 40).Get() + "some"},
        {"recording length all ones", header().List({}).List({}).Int<int32_t>(1).Int<uint64_t>(~uint64_t(0)).Get()},
        {"preview cut short", header().List({}).List({}).Int<int32_t>(1).Embedded("r").Int<uint64_t>(10).Get() + "12345"},
        {"no preview length", header().List({}).List({}).Int<int32_t>(1).Embedded("r").Get()},
    };
    for (const DamageCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Every field checked below starts with a value that differs from the default, so a reader
        // that stopped halfway and left the rest alone would be noticed.
        NarrationFile record = MakeRecord(3, 4, {"kept?"}, {"kept?"}, 5, "old", "old");
        LumivoxTest::ThreadSafeAssertCapture asserts;
        LumivoxTest::LogCapture log;
        SB::FileHandle file = MemoryFileOf(row.bytes, "damaged.vxn");
        const LumivoxTest::PeakMemoryScope memory;
        // The allowance over this starting value is 16 MiB. It leaves room for ordinary
        // allocations but not for the 2^40 bytes or the 2^30 strings that some rows claim.
        const uint64_t before = LumivoxTest::PeakMemoryScope::Peak();
        EXPECT_FALSE(NarrationFile::Read(file, record));
        // Nothing of what the counts claim was taken.
        EXPECT_LT(LumivoxTest::PeakMemoryScope::Peak(), before + (uint64_t(16) << 20));
        EXPECT_TRUE(record.projectNames.empty());
        EXPECT_TRUE(record.supplementaryFilePaths.empty());
        EXPECT_EQ(record.header.formatVersion, 0);
        EXPECT_EQ(record.narration.narrationDurationSeconds, 0);
        EXPECT_EQ(Content(record.narration.recording), "");
        EXPECT_EQ(Content(record.preview), "");
        // Damaged input is reported through the log and a false result. It must not raise an
        // assertion, since those are for mistakes in the program.
        EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
        const std::string text = log.Text();
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        EXPECT_NE(text.find("damaged.vxn is unreadable"), std::string::npos) << text;

        // The serialisation's entry point reads the same way.
        NarrationFile viaEntryPoint = MakeRecord(3, 4, {"x"}, {}, 5, "old", "");
        // A new stream is needed because the first read has moved the position of the other one.
        SB::FileHandle again = MemoryFileOf(row.bytes, "damaged.vxn");
        SB::ReadFromFile(again, viaEntryPoint);
        EXPECT_TRUE(viaEntryPoint.projectNames.empty());
        EXPECT_EQ(Content(viaEntryPoint.narration.recording), "");
    }
}

TEST(NarrationFileTest, APreviewRasterSurvivesTheFile)
{
    Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(5, 3, 1));
    // The cast keeps the low byte, so index 37 holds 259 - 256 = 3. As 7 is odd, no value repeats
    // within 256 bytes, and shifted or swapped bytes show up.
    for (uint64_t i = 0; i < picture.GetDataSize(); ++i)
        picture.GetData()[i] = static_cast<uint8_t>(i * 7);
    NarrationFile record = MakeRecord(1, 1, {}, {}, 1, "r", "");
    SB::WriteToFile(record.preview, picture);

    NarrationFile read;
    SB::FileHandle file = MemoryFileOf(Written(record), "pic.vxn");
    ASSERT_TRUE(NarrationFile::Read(file, read));
    // Reading the narration leaves the preview standing at its end, so without this the raster
    // would be read from where no bytes are left.
    read.preview.Seek(0);
    Raster back;
    SB::ReadFromFile(read.preview, back);
    ASSERT_TRUE(back.Valid());
    EXPECT_EQ(back.GetDataType(), Raster::RGB8);
    EXPECT_EQ(back.GetSize(), glm::ivec3(5, 3, 1));
    // This has to stop the test on a mismatch, because the comparison below reads as many bytes
    // from the original as the raster read back has.
    ASSERT_EQ(back.GetDataSize(), picture.GetDataSize());
    EXPECT_TRUE(std::equal(back.GetData(), back.GetData() + back.GetDataSize(), picture.GetData()));
}

} // namespace NarrationFileTests
