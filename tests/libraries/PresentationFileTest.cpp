// The presentation file's bytes version by version, written and read on
// memory streams, the damaged files a reader must refuse without taking what
// they claim, and new files made in a home folder of the test's own.
#include "libraries/PresentationFile.h"

#include "foundation/Raster.h"

#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/MemoryFiles.h"
#include "support/PeakMemory.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace PresentationFileTests {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using LumivoxTest::AppendableMemoryFile;
using LumivoxTest::MemoryBytes;
using LumivoxTest::MemoryFileOf;

// Little-endian encoding of the file's fields, written out by hand.
class Bytes {
public:
    // The value is widened to 64 bits and its lowest sizeof(T) bytes are pushed, low byte first,
    // so the result does not depend on the host's byte order. T decides the field's width, which
    // is why callers spell it out: Int<uint16_t>(2) gives 02 00, and Int<int32_t>(-1) sign-extends
    // and gives FF FF FF FF.
    template <typename T>
    Bytes& Int(T value)
    {
        for (size_t i = 0; i < sizeof(T); ++i)
            m_text.push_back(static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xFF));
        return *this;
    }
    // A string is a signed 32-bit byte count and then its bytes, with no terminator. "Ann" becomes
    // 03 00 00 00 and three letters; an empty string is just four zero bytes.
    Bytes& Text(const std::string& text)
    {
        Int<int32_t>(static_cast<int32_t>(text.size()));
        m_text += text;
        return *this;
    }
    // Embedded streams carry a 64-bit length, unlike the 32-bit one of Text, so the two cannot be
    // swapped even for equal content.
    Bytes& Embedded(const std::string& content)
    {
        Int<uint64_t>(content.size());
        m_text += content;
        return *this;
    }
    // No length is written here, which lets the damaged cases claim more bytes than follow.
    Bytes& Raw(const std::string& bytes)
    {
        m_text += bytes;
        return *this;
    }
    const std::string& Get() const { return m_text; }

private:
    std::string m_text;
};

// The placeholder keeps an invalid handle apart from a valid but empty stream, so a comparison
// with "" also proves that a stream exists.
std::string Content(const SB::FileHandle& file)
{
    return file.Valid() ? MemoryBytes(file) : std::string("<no stream>");
}

// Writes at the handle's current position and does not rewind, so a second call continues after
// the first.
void Fill(SB::FileHandle& file, const std::string& bytes)
{
    file.Write(bytes.data(), bytes.size());
}

// An empty thumbnail writes zero bytes into the stream, which then reads back as "".
PresentationFile::Narration MakeNarration(const std::string& name, int32_t seconds, const std::string& recording,
                                          const std::string& thumbnail)
{
    PresentationFile::Narration narration;
    narration.narrationName = name;
    narration.narrationDurationSeconds = seconds;
    Fill(narration.narrationRecording, recording);
    Fill(narration.narrationThumbnail, thumbnail);
    return narration;
}

// Every field filled: two tags, a preview, two projects, one supplementary
// file and two narrations, the second without a thumbnail.
PresentationFile MakeRecord(uint16_t version)
{
    PresentationFile record;
    record.header.formatVersion = version;
    record.header.minBuildNumber = 1200;
    record.header.title = "Talk";
    record.header.author = "Ann";
    record.header.creationDateString = "2021-12-01T14:03:09Z";
    // The umlaut is two bytes in UTF-8, so the length written for these eight characters is 9. A
    // count of characters instead of bytes would shift every field after it.
    record.header.description = "Zellk\xC3\xA4rn";
    record.tags = {"brain", "mri"};
    Fill(record.preview, "PREVIEW");
    record.projects = {{"Brain", "h1", "https://a"}, {"Heart", "h2", ""}};
    PresentationFile::SupplementaryFile file;
    file.name = "slide.png";
    file.format = 0;
    // The explicit 5 keeps the trailing zero byte; built from the bare literal the string would
    // stop at 4 bytes, and the test could not tell whether embedded data survives a NUL.
    Fill(file.file, std::string("\x89PNG\0", 5));
    record.files = {file};
    record.narrations = {MakeNarration("first", 30, "rec1", "THUMB"), MakeNarration("second", 45, "rec2", "")};
    return record;
}

// The bytes of MakeRecord(version) as the layout lays them out.
std::string ExpectedBytes(uint16_t version, bool thumbnails)
{
    // Whether thumbnails appear is the caller's argument and is not derived from the version here,
    // so the rule under test is stated once, in the caller's table.
    Bytes bytes;
    bytes.Int<uint16_t>(version).Int<uint32_t>(1200).Text("Talk").Text("Ann").Text("2021-12-01T14:03:09Z");
    bytes.Text("Zellk\xC3\xA4rn").Int<int32_t>(2).Text("brain").Text("mri").Embedded("PREVIEW");
    bytes.Int<int32_t>(2).Text("Brain").Text("h1").Text("https://a").Text("Heart").Text("h2").Text("");
    bytes.Int<int32_t>(1).Text("slide.png").Int<int32_t>(0).Embedded(std::string("\x89PNG\0", 5));
    bytes.Int<int32_t>(2).Text("first").Int<int32_t>(30).Embedded("rec1");
    // With thumbnails on, each narration gets a length field even if its thumbnail is empty. The
    // two layouts of this record therefore differ by 21 bytes: 8 + 5 for "THUMB" and 8 for the
    // empty one.
    if (thumbnails)
        bytes.Embedded("THUMB");
    bytes.Text("second").Int<int32_t>(45).Embedded("rec2");
    if (thumbnails)
        bytes.Embedded("");
    return bytes.Get();
}

std::string Written(const PresentationFile& record)
{
    // The record goes through the serialisation's own entry point, and the whole memory file is
    // returned, so stray bytes at either end would show in a comparison.
    SB::FileHandle file = AppendableMemoryFile("written.vxp");
    SB::WriteToFile(file, record);
    return MemoryBytes(file);
}

// The bytes form a pattern that wraps at 256: byte 36 is 252 and byte 37 is 259 - 256 = 3. Shifted
// or swapped data is thus noticed, which a plain colour would hide.
Raster Picture(int width, int height)
{
    Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width, height, 1));
    for (uint64_t i = 0; i < picture.GetDataSize(); ++i)
        picture.GetData()[i] = static_cast<uint8_t>(i * 7);
    return picture;
}

// Writing and reading are each compared with the hand-built bytes, not merely with one another, so
// the same mistake made in both directions would still fail.
TEST(PresentationFileTest, EachVersionLaysOutItsFieldsAndReadsThemBack)
{
    // Versions 1 and 2 are the two sides of the thumbnail rule. 0 and 9 show that it is a
    // threshold: anything below 2 goes without, and a higher number is read with the layout of 2.
    const struct {
        uint16_t version;
        bool thumbnails;
    } cases[] = {{1, false}, {0, false}, {2, true}, {9, true}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.version);
        const std::string expected = ExpectedBytes(row.version, row.thumbnails);
        // A version below 2 writes no thumbnail although the record holds one.
        EXPECT_EQ(Written(MakeRecord(row.version)), expected);

        PresentationFile read;
        SB::FileHandle file = MemoryFileOf(expected, "read.vxp");
        ASSERT_TRUE(PresentationFile::Read(file, read));
        EXPECT_EQ(file.Tell(), expected.size()) << "the file ends after the last narration";
        EXPECT_EQ(read.header.formatVersion, row.version);
        EXPECT_EQ(read.header.minBuildNumber, 1200u);
        EXPECT_EQ(read.header.title, "Talk");
        EXPECT_EQ(read.header.author, "Ann");
        EXPECT_EQ(read.header.creationDateString, "2021-12-01T14:03:09Z");
        EXPECT_EQ(read.header.description, "Zellk\xC3\xA4rn");
        EXPECT_EQ(read.tags, (Strings{"brain", "mri"}));
        EXPECT_EQ(Content(read.preview), "PREVIEW");
        // The size is asserted before indexing, since a failed ASSERT leaves the test while an
        // EXPECT would go on into a missing element.
        ASSERT_EQ(read.projects.size(), 2u);
        EXPECT_EQ(read.projects[0].name, "Brain");
        EXPECT_EQ(read.projects[0].hash, "h1");
        EXPECT_EQ(read.projects[0].url, "https://a");
        ASSERT_EQ(read.files.size(), 1u);
        EXPECT_EQ(read.files[0].name, "slide.png");
        EXPECT_EQ(Content(read.files[0].file), std::string("\x89PNG\0", 5));
        ASSERT_EQ(read.narrations.size(), 2u);
        EXPECT_EQ(read.narrations[0].narrationName, "first");
        EXPECT_EQ(read.narrations[0].narrationDurationSeconds, 30);
        EXPECT_EQ(Content(read.narrations[0].narrationRecording), "rec1");
        // Below version 2 the expected "" is still a valid stream, as Content would return its
        // placeholder otherwise.
        EXPECT_EQ(Content(read.narrations[0].narrationThumbnail), row.thumbnails ? "THUMB" : "");
        EXPECT_EQ(Content(read.narrations[1].narrationRecording), "rec2");
        // This also covers what is not checked one by one above, such as the second project and
        // the supplementary file's format, because a lost value would change the bytes.
        EXPECT_EQ(Content(read.narrations[1].narrationThumbnail), "");
        // A read record writes the same bytes again.
        EXPECT_EQ(Written(read), expected);
    }
}

// The picture is serialised into the thumbnail stream, written out with the record and decoded
// again by GetRaster. Under version 1 the writer drops it, so the same input must end in an
// invalid raster.
TEST(PresentationFileTest, ANarrationThumbnailIsARasterOnlyFromVersionTwoOn)
{
    const Raster picture = Picture(5, 3);
    for (const uint16_t version : {uint16_t(1), uint16_t(2)}) {
        SCOPED_TRACE(version);
        PresentationFile record = MakeRecord(version);
        PresentationFile::Narration narration = MakeNarration("pictured", 1, "r", "");
        SB::WriteToFile(narration.narrationThumbnail, picture);
        record.narrations = {narration};

        PresentationFile read;
        SB::FileHandle file = MemoryFileOf(Written(record), "pic.vxp");
        ASSERT_TRUE(PresentationFile::Read(file, read));
        ASSERT_EQ(read.narrations.size(), 1u);
        const Raster back = read.narrations[0].GetRaster();
        if (version == 1) {
            EXPECT_FALSE(back.Valid());
            continue;
        }
        ASSERT_TRUE(back.Valid());
        EXPECT_EQ(back.GetSize(), glm::ivec3(5, 3, 1));
        EXPECT_TRUE(std::equal(back.GetData(), back.GetData() + back.GetDataSize(), picture.GetData()));
        // The thumbnail is left at its start: asked again, it answers again.
        EXPECT_EQ(read.narrations[0].narrationThumbnail.Tell(), 0u);
        EXPECT_TRUE(read.narrations[0].GetRaster().Valid());
    }
    // A narration that was never filled must answer with an invalid raster too.
    EXPECT_FALSE(PresentationFile::Narration().GetRaster().Valid());
}

TEST(PresentationFileTest, ADamagedFileReadsAsADefaultRecordWithOneLoggedLine)
{
    // Builds a sound start of a file, up to and including the four header strings. The title is
    // "T" and not empty, so the check for an empty title below proves that values already read are
    // discarded.
    const auto header = [](uint16_t version = 2) {
        Bytes bytes;
        bytes.Int<uint16_t>(version).Int<uint32_t>(7).Text("T").Text("").Text("").Text("");
        return bytes;
    };
    // Adds zero tags, an empty preview, zero projects and zero files, which makes the narration
    // count the next field to be appended.
    const auto upToNarrations = [&](uint16_t version = 2) {
        Bytes bytes = header(version);
        bytes.Int<int32_t>(0).Embedded("").Int<int32_t>(0).Int<int32_t>(0);
        return bytes;
    };
    // Each row stops or lies at a different field. The title row, for example, claims 1000 bytes
    // while 3 follow, and the last row promises a recording of 10 bytes and delivers 3.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"cut in the build number", std::string("\x02\x00\x07", 3)},
        {"title longer than the file", Bytes().Int<uint16_t>(2).Int<uint32_t>(7).Int<int32_t>(1000).Raw("abc").Get()},
        {"tag count -1", header().Int<int32_t>(-1).Get()},
        {"preview of 2^40 bytes", header().Int<int32_t>(0).Int<uint64_t>(uint64_t(1) << 40).Raw("some").Get()},
        {"project count past the end", header().Int<int32_t>(0).Embedded("").Int<int32_t>(1 << 30).Get()},
        {"narration count 2^31 - 1", upToNarrations().Int<int32_t>(0x7FFFFFFF).Raw(std::string(64, 'x')).Get()},
        {"narration without its thumbnail",
         upToNarrations().Int<int32_t>(1).Text("n").Int<int32_t>(3).Embedded("rec").Get()},
        {"version 1 narration cut in its recording",
         upToNarrations(1).Int<int32_t>(1).Text("n").Int<int32_t>(3).Int<uint64_t>(10).Raw("rec").Get()},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The record starts out full, so the empty fields checked afterwards show that a failed
        // read resets it and does not just leave it alone.
        PresentationFile record = MakeRecord(2);
        LumivoxTest::ThreadSafeAssertCapture asserts;
        LumivoxTest::LogCapture log;
        SB::FileHandle file = MemoryFileOf(row.bytes, "damaged.vxp");
        const LumivoxTest::PeakMemoryScope memory;
        // The baseline is taken after the file and the captures exist, so only what Read allocates
        // counts against the limit of 16 MiB. Reserving the 2^40 bytes or 2^31 - 1 narrations that
        // some rows claim would go far beyond it.
        const uint64_t before = LumivoxTest::PeakMemoryScope::Peak();
        EXPECT_FALSE(PresentationFile::Read(file, record));
        // Nothing of what the counts claim was taken.
        EXPECT_LT(LumivoxTest::PeakMemoryScope::Peak(), before + (uint64_t(16) << 20));
        EXPECT_EQ(record.header.formatVersion, 0);
        EXPECT_EQ(record.header.title, "");
        EXPECT_TRUE(record.tags.empty());
        EXPECT_TRUE(record.projects.empty());
        EXPECT_TRUE(record.files.empty());
        EXPECT_TRUE(record.narrations.empty());
        EXPECT_EQ(Content(record.preview), "");
        EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
        // The text is copied before the second read below, which must not add to the count of
        // lines.
        const std::string text = log.Text();
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        EXPECT_NE(text.find("damaged.vxp is unreadable"), std::string::npos) << text;

        // The serialisation's entry point reads the same way.
        PresentationFile viaEntryPoint = MakeRecord(2);
        SB::FileHandle again = MemoryFileOf(row.bytes, "damaged.vxp");
        // This call's result is not looked at, so the emptied record is the sign of failure.
        SB::ReadFromFile(again, viaEntryPoint);
        EXPECT_TRUE(viaEntryPoint.narrations.empty());
        EXPECT_EQ(viaEntryPoint.header.title, "");
    }
}

// Copying a record copies handles, not contents: a write through the copy lands in the original's
// recording, even though the original is const. Code that wants an independent record cannot get
// one by plain assignment.
TEST(PresentationFileTest, CopiesShareTheirEmbeddedFiles)
{
    const PresentationFile record = MakeRecord(2);
    PresentationFile copy = record;
    Fill(copy.narrations[0].narrationRecording, "+");
    EXPECT_EQ(Content(record.narrations[0].narrationRecording), "rec1+");
    EXPECT_EQ(copy.preview.GetFile(), record.preview.GetFile());
}

// New files land in the program-data folder of a home of the test's own.
class PresentationFileCreationTest : public ::testing::Test {
protected:
    fs::path Disk(const std::string& relative) const { return m_home.Path() / "var" / "lib" / "Lumivox" / relative; }
    // Reads the file with a plain stream and parses it from memory, so the check does not depend
    // on the library's own file access. A missing file gives no bytes, which Read refuses. EXPECT
    // is used since ASSERT cannot leave a function that returns a value.
    PresentationFile ReadDisk(const std::string& relative) const
    {
        std::ifstream in(Disk(relative), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        PresentationFile record;
        SB::FileHandle file = MemoryFileOf(bytes, relative);
        EXPECT_TRUE(PresentationFile::Read(file, record));
        return record;
    }

    // The order of these two members matters: the variable's initialiser needs the folder's path,
    // and on destruction the variable goes first, before the folder.
    LumivoxTest::TempDir m_home;
    LumivoxTest::ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
};

TEST_F(PresentationFileCreationTest, ANewFileIsVersionTwoDatedInUtcAndReplacesOneOfTheSameTitle)
{
    const std::vector<PresentationFile::NarrationProject> projects = {{"Brain", "h1", "u"}};
    ASSERT_TRUE(PresentationFile::CreateNewFile("Talk", "Ann", "first", 1100, projects, {},
                                                {MakeNarration("a", 5, "r", "")}));
    const PresentationFile first = ReadDisk("presentation/Talk.vxp");
    EXPECT_EQ(first.header.formatVersion, 2);
    EXPECT_EQ(first.header.minBuildNumber, 1100u);
    EXPECT_EQ(first.header.author, "Ann");
    // The creation time differs from run to run, so only its shape is compared; regex_match
    // requires the whole string to fit, including the closing Z.
    EXPECT_TRUE(std::regex_match(first.header.creationDateString,
                                 std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)")))
        << first.header.creationDateString;
    EXPECT_TRUE(first.tags.empty());
    EXPECT_EQ(Content(first.preview), "");
    ASSERT_EQ(first.projects.size(), 1u);
    EXPECT_EQ(first.projects[0].hash, "h1");

    ASSERT_TRUE(PresentationFile::CreateNewFile("Talk", "Bob", "second", 1200, {}, {}, {}));
    const PresentationFile second = ReadDisk("presentation/Talk.vxp");
    EXPECT_EQ(second.header.author, "Bob");
    EXPECT_TRUE(second.narrations.empty());
    // One entry in the folder means that the second file took the first one's place and that no
    // helper file stayed behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(Disk("presentation")), fs::directory_iterator()), 1);
}

TEST_F(PresentationFileCreationTest, ATitleThatIsNoFileNameWritesNothing)
{
    EXPECT_EQ(PresentationFile::FormatCreationDate(0), "1970-01-01T00:00:00Z");
    // These are the empty name, the two directory names and names with either separator. The
    // backslash is refused as well, although Linux would allow it in a file name.
    for (const char* title : {"", ".", "..", "../escape", "a/b", "a\\b"}) {
        SCOPED_TRACE(title);
        LumivoxTest::LogCapture log;
        EXPECT_FALSE(PresentationFile::CreateNewFile(title, "", "", 0, {}, {}, {}));
        EXPECT_TRUE(log.Contains("cannot name a presentation file")) << log.Text();
    }
    // "../escape" would have landed here, one level above the presentation folder.
    EXPECT_FALSE(fs::exists(Disk("escape.vxp")));
    EXPECT_FALSE(fs::exists(Disk("presentation/a")));
}

} // namespace PresentationFileTests
