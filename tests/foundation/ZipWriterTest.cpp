/*
 * Checks the archives an SB::ZipWriter leaves behind, by comparing raw bytes and by opening them
 * again with SB::ZipReader. Expected bytes are built with Bytes and AppendEndRecords, while
 * ReadU64 picks single fields out of a finished archive at offsets counted from the record
 * layouts. The writer sits in a block of its own, because its destruction adds the central
 * directory and the end records, and the finished bytes are examined after that block.
 * StoppingSource counts its reads and raises a stop flag at a chosen one, which makes the point of
 * interruption exact.
 */
#include "foundation/FileSystem.h"
#include "foundation/MemoryFile.h"
#include "foundation/Scrambler.h"
#include "foundation/ZipReader.h"
#include "foundation/ZipWriter.h"
#include "support/LogCapture.h"
#include "support/MemoryFiles.h"
#include "support/PeakMemory.h"
#include "support/SanitizerBuild.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

using SB::FileHandle;

namespace {

// Expected archive bytes, spelled out field by field (little-endian).
struct Bytes {
    std::string s;
    Bytes& U16(uint16_t v) { return Put(v, 2); }
    Bytes& U32(uint32_t v) { return Put(v, 4); }
    Bytes& U64(uint64_t v) { return Put(v, 8); }
    Bytes& Str(const std::string& text)
    {
        s += text;
        return *this;
    }
    // Appends the low `size` bytes of v, lowest first, so U16(62) gives 3E 00. Returning *this
    // lets a whole record be written as one chain in field order.
    Bytes& Put(uint64_t v, int size)
    {
        for (int i = 0; i < size; ++i)
            s += static_cast<char>(v >> (8 * i));
        return *this;
    }
};

// Rebuilds a little-endian value by starting at its highest byte, s[at + 7], and shifting down to
// s[at]. The index is unchecked, so eight bytes must exist from `at` on. The cast to uint8_t keeps
// a byte of 0x80 or more from being sign-extended over the bytes already read.
uint64_t ReadU64(const std::string& s, size_t at)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    return v;
}

// Appends what follows the central directory: the zip64 end record (56 bytes), its locator (20)
// and the classic end record (22), 98 bytes together. Tests find the zip64 end record at size - 98
// for this reason, so a change of length here changes those offsets too.
void AppendEndRecords(Bytes& b, uint64_t entries, uint64_t directorySize, uint64_t directoryOffset)
{
    // The zip64 end record starts right where the directory ends. With a directory of 75 bytes at
    // offset 54, the locator has to point at 129.
    uint64_t zip64EndOffset = directoryOffset + directorySize;
    // The 44 is the record's length without its signature and this length field: 56 - 4 - 8.
    b.U32(0x06064b50).U64(44).U16(62).U16(62).U32(0).U32(0).U64(entries).U64(entries).U64(directorySize)
        .U64(directoryOffset);
    b.U32(0x07064b50).U32(0).U64(zip64EndOffset).U32(1);
    // The classic record has 16 bits for each count, so 70000 entries are written as 0xFFFF and
    // the true number is left to the zip64 record. A count of 1 stays 1.
    uint16_t shortCount = entries > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(entries);
    b.U32(0x06054b50).U16(0).U16(0).U16(shortCount).U16(shortCount).U32(0xFFFFFFFF).U32(0xFFFFFFFF).U16(0);
}

// A source in memory that sets `stop` as its `stopAt`-th read is made.
class StoppingSource final : public SB::MemoryFileBase {
public:
    StoppingSource(std::string bytes, std::atomic<bool>& stop, int stopAt)
        : m_bytes(std::move(bytes)), m_stop(stop), m_stopAt(stopAt)
    {
        // The base class reads through m_data, which points into this object's own copy of the
        // bytes. It is set in the body, once m_bytes has been built, and m_bytes must not change
        // afterwards.
        m_data = m_bytes.data();
        m_size = m_bytes.size();
    }
    bool Read(char* buffer, size_t size, size_t* count = nullptr) const override
    {
        // Counting starts at 1, so a stopAt of 0 never raises the flag. The read that raises it
        // still delivers its bytes, which means the writer can notice the stop only after that
        // step's read.
        if (++m_reads == m_stopAt)
            m_stop.store(true);
        return MemoryFileBase::Read(buffer, size, count);
    }
    int Reads() const { return m_reads; }

private:
    std::string m_bytes;
    std::atomic<bool>& m_stop;
    int m_stopAt;
    // Mutable because Read is const and still has to count.
    mutable int m_reads = 0;
};

} // namespace

TEST(ZipWriter, EmptyArchiveIsTheThreeEndRecords)
{
    FileHandle archive = LumivoxTest::AppendableMemoryFile("test.zip");
    { SB::ZipWriter writer(archive); }
    Bytes expected;
    AppendEndRecords(expected, 0, 0, 0);
    // 56 + 20 + 22 bytes. Checking the expectation's own length first separates a slip in the
    // helper from a fault in the writer.
    ASSERT_EQ(expected.s.size(), 98u);
    EXPECT_EQ(LumivoxTest::MemoryBytes(archive), expected.s);
}

TEST(ZipWriter, OneStoredEntryHasTheExactRecordLayout)
{
    FileHandle archive = LumivoxTest::AppendableMemoryFile("test.zip");
    {
        SB::ZipWriter writer(archive);
        writer.AddFile("a", LumivoxTest::MemoryFileOf("xyz", "content"), 0);
    }
    const uint32_t crc = 0xEB8EBA67; // CRC-32 of "xyz"
    Bytes expected;
    // Local header, name, zip64 block (uncompressed, compressed), data.
    expected.U32(0x04034b50).U16(62).U16(0).U16(0).U16(0).U16(0).U32(crc).U32(0xFFFFFFFF).U32(0xFFFFFFFF)
        .U16(1).U16(20).Str("a").U16(1).U16(16).U64(3).U64(3).Str("xyz");
    // 30 bytes of fixed header, 1 of name, 20 of zip64 block and 3 of data. This is also where the
    // central directory begins.
    ASSERT_EQ(expected.s.size(), 54u);
    // Central-directory record with its zip64 block (sizes, local offset 0).
    expected.U32(0x02014b50).U16(62).U16(62).U16(0).U16(0).U16(0).U16(0).U32(crc).U32(0xFFFFFFFF)
        .U32(0xFFFFFFFF).U16(1).U16(28).U16(0).U16(0).U16(0).U32(0).U32(0xFFFFFFFF).Str("a").U16(1).U16(24)
        .U64(3).U64(3).U64(0);
    // The directory's 75 bytes are 46 fixed, 1 of name and 28 of zip64 block, and 54 is the length
    // of everything before it.
    AppendEndRecords(expected, 1, 75, 54);
    EXPECT_EQ(LumivoxTest::MemoryBytes(archive), expected.s);
}

TEST(ZipWriter, DirectoryEntryHasNoDataAndZeroSizes)
{
    FileHandle archive = LumivoxTest::AppendableMemoryFile("test.zip");
    {
        SB::ZipWriter writer(archive);
        writer.AddDirectory("dir/");
        writer.AddFile("dir/f", LumivoxTest::MemoryFileOf("q", "content"), 0);
    }
    Bytes expected;
    expected.U32(0x04034b50).U16(62).U16(0).U16(0).U16(0).U16(0).U32(0).U32(0).U32(0).U16(4).U16(0).Str("dir/");
    const size_t fileOffset = expected.s.size();
    ASSERT_EQ(fileOffset, 34u); // 30 + n, no zip64 block, no data
    const std::string text = LumivoxTest::MemoryBytes(archive);
    EXPECT_EQ(text.substr(0, fileOffset), expected.s);

    // The directory's central record: method 0, CRC and sizes 0, zip64 block
    // with zero sizes and its offset 0; the file's record points at 34.
    const size_t directoryOffset = fileOffset + 30 + 5 + 20 + 1;
    Bytes central;
    central.U32(0x02014b50).U16(62).U16(62).U16(0).U16(0).U16(0).U16(0).U32(0).U32(0).U32(0).U16(4).U16(28)
        .U16(0).U16(0).U16(0).U32(0).U32(0xFFFFFFFF).Str("dir/").U16(1).U16(24).U64(0).U64(0).U64(0);
    EXPECT_EQ(text.substr(directoryOffset, central.s.size()), central.s);
    const size_t fileRecord = directoryOffset + central.s.size();
    // Within the file's central record the offset comes after 46 fixed bytes, the name of 5, the
    // block's 4-byte head and two 8-byte sizes.
    EXPECT_EQ(ReadU64(text, fileRecord + 46 + 5 + 20), fileOffset);
    // Both records counted in the directory size: (46 + 4 + 28) + (46 + 5 + 28).
    const size_t zip64End = text.size() - 98;
    // Bytes 40 and 48 of the zip64 end record hold the directory's size and offset, after 24 bytes
    // of head fields and two 8-byte counts.
    EXPECT_EQ(ReadU64(text, zip64End + 40), 157u);
    EXPECT_EQ(ReadU64(text, zip64End + 48), directoryOffset);
}

TEST(ZipWriter, ScrambledEntryScramblesNameAndStoredBytesSeparately)
{
    const char* key = "secret";
    FileHandle archive = LumivoxTest::AppendableMemoryFile("test.zip");
    {
        SB::ZipWriter writer(archive, key);
        writer.AddFile("name.txt", LumivoxTest::MemoryFileOf("payload!", "content"), 0, true);
        writer.AddDirectory("sub/", true);
    }
    const std::string text = LumivoxTest::MemoryBytes(archive);
    std::string name = "name.txt", data = "payload!", directory = "sub/";
    // Each string is scrambled in place by a call of its own, so the archive matches only if the
    // writer treats name and data as separate runs and does not carry on from one into the other.
    XorScrambleWithString(name.data(), name.size(), key);
    XorScrambleWithString(data.data(), data.size(), key);
    XorScrambleWithString(directory.data(), directory.size(), key);

    EXPECT_EQ(text[6], 1); // flags bit 0 in the local header
    EXPECT_EQ(text.substr(30, 8), name);
    // The 20 bytes skipped are the zip64 block between name and data.
    EXPECT_EQ(text.substr(30 + 8 + 20, 8), data);
    const size_t directoryEntry = 30 + 8 + 20 + 8;
    EXPECT_EQ(text[directoryEntry + 6], 1);
    EXPECT_EQ(text.substr(directoryEntry + 30, 4), directory);
    // A directory entry is its 30-byte header and its name of 4, with no zip64 block and no data,
    // so the central directory starts 34 bytes further on.
    const size_t central = directoryEntry + 34;
    EXPECT_EQ(text[central + 8], 1); // central flags as in the local header
    EXPECT_EQ(text.substr(central + 46, 8), name);
}

TEST(ZipWriter, NamesAreStoredInCodePage437)
{
    FileHandle archive = LumivoxTest::AppendableMemoryFile("test.zip");
    {
        SB::ZipWriter writer(archive);
        // The string overload gets the single Latin-1 byte E9, the path overload below gets the
        // two UTF-8 bytes C3 A9, and both have to end up as 82, the code page 437 byte for the
        // same letter.
        writer.AddFile(std::string("caf\xE9.txt"), LumivoxTest::MemoryFileOf("x", "content"), 0);
        // A path is text: its "é" is the Latin-1 character whatever its bytes.
        writer.AddFile(std::filesystem::path("d/\xC3\xA9"), LumivoxTest::MemoryFileOf("y", "content"), 0);
    }
    const std::string text = LumivoxTest::MemoryBytes(archive);
    EXPECT_EQ(text.substr(30, 8), "caf\x82.txt");
    // The first entry takes 30 + 8 + 20 + 1 = 59 bytes, and the second name follows another
    // 30-byte header, at 89.
    EXPECT_EQ(text.substr(30 + 8 + 20 + 1 + 30, 3), "d/\x82");
}

TEST(ZipWriter, NamesTheReaderWouldRefuseAreNotWritten)
{
    LumivoxTest::LogCapture log;
    FileHandle archive = LumivoxTest::AppendableMemoryFile("test.zip");
    {
        SB::ZipWriter writer(archive);
        writer.AddFile("", LumivoxTest::MemoryFileOf("x", "content"), 0);
        // 1024 and 1023 lie on either side of the length limit, so a limit moved by one in either
        // direction fails here.
        writer.AddFile(std::string(1024, 'n'), LumivoxTest::MemoryFileOf("x", "content"), 0);
        writer.AddFile(std::string(1023, 'n'), LumivoxTest::MemoryFileOf("x", "content"), 0);
    }
    EXPECT_TRUE(log.Contains("entry name of 0 bytes not added"));
    EXPECT_TRUE(log.Contains("entry name of 1024 bytes not added"));
    SB::ZipReader reader(archive);
    EXPECT_TRUE(reader.IsValid());
    // One entry shows that the two refused names left no record in the directory and that the
    // writer went on working after refusing them.
    EXPECT_EQ(reader.GetEntryCount(), 1);
    EXPECT_TRUE(reader.FileExists(std::string(1023, 'n')));
}

TEST(ZipWriter, SeventyThousandEntriesUseTheZip64Counts)
{
    // Above 65535, the largest count the classic end record can hold. It includes the directory
    // entry, which is why the file names run from 1 to 69999.
    constexpr int kEntries = 70000;
    FileHandle archive = LumivoxTest::AppendableMemoryFile("test.zip");
    {
        SB::ZipWriter writer(archive);
        writer.AddDirectory("d/");
        for (int i = 1; i < kEntries; ++i)
            writer.AddFile("d/" + std::to_string(i), LumivoxTest::MemoryFileOf(std::to_string(i), "content"), 0);
    }
    const std::string text = LumivoxTest::MemoryBytes(archive);
    const size_t zip64End = text.size() - 98;
    // The zip64 record states the count twice, at 24 for this disk and at 32 for the whole
    // archive, and neither is cut off.
    EXPECT_EQ(ReadU64(text, zip64End + 24), static_cast<uint64_t>(kEntries));
    EXPECT_EQ(ReadU64(text, zip64End + 32), static_cast<uint64_t>(kEntries));
    const size_t end = text.size() - 22;
    // Plain char may be signed, in which case FF would compare as -1 without the cast.
    EXPECT_EQ(static_cast<uint8_t>(text[end + 8]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(text[end + 9]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(text[end + 10]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(text[end + 11]), 0xFF);

    SB::ZipReader reader(archive);
    ASSERT_TRUE(reader.IsValid());
    // The reader's count leaves out the entry "d/", hence one less than the records written.
    EXPECT_EQ(reader.GetEntryCount(), kEntries - 1);
    const SB::ZipReader::Directory* d = reader.GetDirectory("d");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->m_files.size(), static_cast<size_t>(kEntries - 1));
    FileHandle last = reader.OpenFile("d/69999");
    ASSERT_TRUE(last.Valid());
    EXPECT_EQ(LumivoxTest::MemoryBytes(last), "69999");
}

TEST(ZipWriter, MisuseIsAssertedAndWritesNothing)
{
    LumivoxTest::LogCapture log;
    FileHandle archive = LumivoxTest::AppendableMemoryFile("test.zip");
    {
        SB::ZipWriter writer(archive);
        writer.AddFile("bzip2", LumivoxTest::MemoryFileOf("x", "content"), 12);
        writer.AddFile("nothing", FileHandle(), 0);
        writer.AddDirectory("no-slash");
    }
    EXPECT_TRUE(log.Contains("ZipWriter::AddFile: unsupported method 12 for bzip2"));
    EXPECT_TRUE(log.Contains("ZipWriter::AddFile: empty handle for nothing"));
    EXPECT_TRUE(log.Contains("ZipWriter::AddDirectory: the name no-slash must end in \"/\""));
    // 98 bytes is the size of an empty archive, so none of the three refused calls left even a
    // local header behind.
    EXPECT_EQ(archive.GetSize(), 98u);
}

// A stored entry is copied in steps: a file of some tens of megabytes packs
// in a fraction of its size, and reads back byte for byte (steps, a step's
// end and the last short step included).
TEST(ZipWriter, ALargeStoredEntryIsCopiedInStepsAndReadsBackWhole)
{
    LumivoxTest::TempDir dir;
    // Twelve full steps of 4 MiB and a last one of 12345 bytes, so the end of the entry does not
    // fall on a step's border.
    constexpr size_t kSize = (48u << 20) + 12345;
    {
        // The block frees this 48 MiB string before memory is measured, otherwise it would raise
        // the starting level.
        std::string bytes(kSize, '\0');
        // The byte depends on its position (byte 0 is 0, byte 1 is 187), so a step that is
        // repeated, dropped or misplaced shows up in the comparison below.
        for (size_t i = 0; i < kSize; ++i)
            bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the file is opened for reading.
        std::ofstream(dir / "block.vxg", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(kSize));
    }
    uint64_t before = 0;
    uint64_t peak = 0;
    {
        LumivoxTest::PeakMemoryScope scope;
        before = LumivoxTest::PeakMemoryScope::Resident();
        SB::FileHandle archive = SB::FileSystem::OpenFile(dir / "out.zip", SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
        ASSERT_TRUE(archive.Valid());
        SB::FileHandle source = SB::FileSystem::OpenFile(dir / "block.vxg", SB::IFile::FILE_READ, SB::Location::WorkingDir);
        ASSERT_TRUE(source.Valid());
        {
            // The writer ends before the peak is taken, so the work of finishing the archive is
            // measured as well.
            SB::ZipWriter writer(archive);
            writer.AddFile("block.vxg", source, 0);
        }
        peak = LumivoxTest::PeakMemoryScope::Peak();
    }
    // A zero reading counts as no measurement, and AddressSanitizer builds are left out because
    // the sanitizer adds memory of its own. The allowance of 24 MiB is half the entry: enough for
    // 4 MiB steps, too little for the whole.
    if (before != 0 && peak != 0 && !LumivoxTest::kAddressSanitizer)
        EXPECT_LT(peak, before + (24u << 20)) << "the entry was held whole";

    SB::FileHandle archive = SB::FileSystem::OpenFile(dir / "out.zip", SB::IFile::FILE_READ, SB::Location::WorkingDir);
    ASSERT_TRUE(archive.Valid());
    SB::ZipReader reader(archive);
    ASSERT_TRUE(reader.IsValid());
    SB::FileHandle entry = reader.OpenFile("block.vxg");
    ASSERT_TRUE(entry.Valid());
    ASSERT_EQ(entry.GetSize(), kSize);
    std::string back(kSize, '\0');
    ASSERT_TRUE(entry.Read(back.data(), kSize));
    for (size_t i = 0; i < kSize; ++i)
        if (back[i] != static_cast<char>((i * 2654435761u) >> 13)) {
            ADD_FAILURE() << "byte " << i << " differs";
            break;
        }
}

// A stop flag ends the packing between steps of a stored copy (the writer
// copies in 4 MiB steps: one pass for the checksum, one to copy), before an
// entry and before a directory: nothing more is read or written, and no
// central directory makes the unfinished file look like an archive.
TEST(ZipWriter, AStopEndsThePackingAtTheNextStepAndLeavesNoArchive)
{
    constexpr size_t kStep = 4u << 20;
    // The source holds two steps and 10 bytes, so each pass makes three reads. Read 2 falls in the
    // checksum's pass, before anything of the entry is written. Read 5 is the second of the copy,
    // and its step is still written, which leaves 2 * kStep bytes of data.
    const struct {
        const char* name;
        int stopAtRead; // 0: set before the entry
        int reads;      // of the source, all told
        size_t entryBytes;
    } cases[] = {
        {"before the entry", 0, 0, 0},
        {"in the checksum's pass", 2, 2, 0},
        {"in the copy", 5, 5, 2 * kStep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> stop{c.stopAtRead == 0};
        FileHandle archive = LumivoxTest::AppendableMemoryFile("test.zip");
        // The raw pointer is kept to ask for Reads() after the packing, while sourceHandle is
        // still in scope.
        auto* source = new StoppingSource(std::string(2 * kStep + 10, 'v'), stop, c.stopAtRead);
        FileHandle sourceHandle(source, "big");
        size_t before = 0;
        {
            SB::ZipWriter writer(archive);
            writer.SetStopFlag(&stop);
            // With the flag already set this entry would be refused too, so that case starts from
            // an empty archive.
            if (c.stopAtRead != 0)
                writer.AddFile("small", LumivoxTest::MemoryFileOf("xyz", "content"), 0);
            // Taken after the small entry, so the sizes compared below concern the stopped entry
            // and what follows it.
            before = archive.GetSize();
            writer.AddFile("big", sourceHandle, 0);
            writer.AddFile("after", LumivoxTest::MemoryFileOf("abc", "content"), 0);
            writer.AddDirectory("folder/");
            EXPECT_TRUE(writer.Stopped());
        }
        EXPECT_EQ(source->Reads(), c.reads);
        // What was written is the earlier entry, and in the copy the head
        // and the steps copied: no further entry, no end records.
        const std::string bytes = LumivoxTest::MemoryBytes(archive);
        if (c.entryBytes == 0)
            EXPECT_EQ(bytes.size(), before);
        else
            EXPECT_EQ(bytes.size(), before + 30 + 3 + 20 + c.entryBytes);
        EXPECT_EQ(bytes.find("after"), std::string::npos);
        // These four bytes are 0x06054b50 in little-endian order, the signature of the classic end
        // record.
        EXPECT_EQ(bytes.find(std::string("PK\x05\x06", 4)), std::string::npos);
        SB::ZipReader reader(archive);
        EXPECT_FALSE(reader.IsValid());
    }

    // Without a stop the same writer finishes its archive.
    std::atomic<bool> never{false};
    FileHandle archive = LumivoxTest::AppendableMemoryFile("test.zip");
    {
        SB::ZipWriter writer(archive);
        writer.SetStopFlag(&never);
        writer.AddFile("big", LumivoxTest::MemoryFileOf(std::string(2 * kStep + 10, 'v'), "content"), 0);
        // Asked after a complete entry: having a flag set on the writer does not count as a stop
        // while the flag is false.
        EXPECT_FALSE(writer.Stopped());
    }
    SB::ZipReader reader(archive);
    ASSERT_TRUE(reader.IsValid());
    EXPECT_EQ(reader.GetEntryCount(), 1);
}
