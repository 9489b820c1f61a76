/*
 * Builds archives with ZipWriter, in memory or in a temporary folder, and checks what ZipReader
 * makes of them; the last test exercises ZipCodec directly. In the archive tests the writer lives
 * in an inner block that ends before a reader is made, and no other closing call is needed. The
 * damage tests then overwrite single fields at offsets added up from the record sizes, so a change
 * in the writer's layout or in an entry name moves those offsets. Results are compared byte for
 * byte, and a LogCapture shows which messages a step did or did not cause.
 */
#include "foundation/DiskFile.h"
#include "foundation/MemoryFile.h"
#include "foundation/SizeArithmetic.h"
#include "foundation/ZipCodec.h"
#include "foundation/ZipReader.h"
#include "foundation/ZipWriter.h"
#include "support/LogCapture.h"
#include "support/MemoryFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

using SB::FileHandle;
using SB::ZipReader;
using SB::ZipWriter;

namespace {

// Returns a marker text for a handle without a file, so that an entry which failed to open cannot
// pass for an empty one. It rewinds first and leaves the handle at its end.
std::string ReadAllBytes(const FileHandle& h)
{
    if (!h.GetFile())
        return "<no file>";
    std::string bytes(h.GetSize(), '\0');
    h.Seek(0);
    h.Read(bytes.data(), bytes.size());
    return bytes;
}

// A file that cannot be opened also gives an empty string, so a test for an empty file has to
// check separately that it exists.
std::string ReadDiskFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string RandomBytes(size_t size, unsigned seed)
{
    // The standard fixes the output of mt19937 for a given seed, so the same size and seed give
    // the same bytes on each run and platform.
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator());
    return bytes;
}

std::string Compressible(size_t size)
{
    std::string text;
    // Each line carries the length so far modulo 97, which makes the text repetitive but not
    // constant. The loop may overshoot by part of a line, and the resize cuts it to the exact
    // size.
    while (text.size() < size)
        text += "voxel block " + std::to_string(text.size() % 97) + "\n";
    text.resize(size);
    return text;
}

// Overwrites a field in place, low byte first as zip stores its numbers. The archive must be held
// in memory and reach at least to at + 1, as nothing is checked here.
void PutU16(FileHandle& archive, size_t at, uint16_t v)
{
    archive.GetPointer()[at] = static_cast<char>(v);
    archive.GetPointer()[at + 1] = static_cast<char>(v >> 8);
}

// Same as PutU16 for the 8-byte sizes and counts of the zip64 records: byte i receives bits 8 * i
// and up.
void PutU64(FileHandle& archive, size_t at, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        archive.GetPointer()[at + i] = static_cast<char>(v >> (8 * i));
}

// One entry to write and read back; the name encodes the other fields, so a failure trace
// identifies the combination.
struct EntryCase {
    std::string name;
    int method;
    bool scramble;
    std::string content;
};

// Every method, scrambled or not, with empty, tiny, compressible and
// incompressible content; each method and scrambling in a folder of its own.
std::vector<EntryCase> AllEntryCases()
{
    // Three methods, two scramble settings and four contents make 24 cases. For example, m8s/c2 is
    // method 8, scrambled, with the 100000 compressible bytes.
    std::vector<EntryCase> cases;
    const std::string contents[] = {"", "abc", Compressible(100000), RandomBytes(65536, 7)};
    for (int method : {0, 8, 30})
        for (bool scramble : {false, true})
            for (size_t c = 0; c < std::size(contents); ++c)
                cases.push_back({"m" + std::to_string(method) + (scramble ? "s" : "p") + "/c" + std::to_string(c),
                                 method, scramble, contents[c]});
    return cases;
}

} // namespace

TEST(ZipReader, EveryMethodReadsBackByteEqualScrambledOrNot)
{
    LumivoxTest::TempDir dir;
    std::vector<EntryCase> cases = AllEntryCases();
    const auto path = dir / "all.zip";
    {
        FileHandle archive(new SB::DiskFile(path, SB::IFile::FILE_WRITE), path);
        ZipWriter writer(archive, "the key");
        for (int method : {0, 8, 30})
            for (bool scramble : {false, true})
                writer.AddDirectory(("m" + std::to_string(method) + (scramble ? "s/" : "p/")).c_str(), scramble);
        for (const EntryCase& c : cases)
            writer.AddFile(c.name, LumivoxTest::MemoryFileOf(c.content, "content"), c.method, c.scramble);
    }
    LumivoxTest::LogCapture log;
    ZipReader reader(FileHandle(new SB::DiskFile(path, SB::IFile::FILE_READ), path), "the key");
    ASSERT_TRUE(reader.IsValid());
    // The writer also added six directories, but only the 24 files are counted.
    EXPECT_EQ(reader.GetEntryCount(), static_cast<int>(cases.size()));
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.name);
        FileHandle entry = reader.OpenFile(c.name.c_str());
        ASSERT_TRUE(entry.Valid());
        EXPECT_EQ(entry.GetPath(), std::filesystem::path(c.name));
        // A fresh handle starts at the entry's first byte; this has to be checked before
        // ReadAllBytes, which rewinds and would hide a wrong position.
        EXPECT_EQ(entry.Tell(), 0u);
        EXPECT_TRUE(ReadAllBytes(entry) == c.content);
    }
    EXPECT_EQ(log.Text(), "");
}

TEST(ZipReader, TreeAnswersFileAndDirectoryQueries)
{
    FileHandle archive = LumivoxTest::AppendableMemoryFile("test.zip");
    {
        ZipWriter writer(archive);
        writer.AddFile("a.txt", LumivoxTest::MemoryFileOf("A", "content"), 0);
        writer.AddDirectory("d/");
        writer.AddFile("d/b.txt", LumivoxTest::MemoryFileOf("B", "content"), 8);
        writer.AddDirectory("d/e/");
    }
    ZipReader reader(archive);
    ASSERT_TRUE(reader.IsValid());
    EXPECT_EQ(reader.GetFilePath(), std::filesystem::path("test.zip"));
    EXPECT_TRUE(reader.FileExists("a.txt"));
    EXPECT_TRUE(reader.FileExists("d/b.txt"));
    // A backslash separates folders just as a slash does.
    EXPECT_TRUE(reader.FileExists("d\\b.txt"));
    EXPECT_TRUE(reader.DirExists("d"));
    EXPECT_TRUE(reader.DirExists("d/"));
    EXPECT_TRUE(reader.DirExists(""));
    EXPECT_TRUE(reader.DirExists("d/e"));
    // Files and folders are looked up apart: a folder's name is not found as a file, with or
    // without the trailing slash, and a file's name is not found as a folder.
    EXPECT_FALSE(reader.FileExists("d"));
    EXPECT_FALSE(reader.FileExists("d/"));
    EXPECT_FALSE(reader.DirExists("a.txt"));
    // A leading slash is not stripped, so paths have to be given relative to the archive root.
    // Case matters too.
    EXPECT_FALSE(reader.DirExists("/d"));
    EXPECT_FALSE(reader.FileExists("/a.txt"));
    EXPECT_FALSE(reader.FileExists("A.TXT"));
    EXPECT_EQ(reader.GetDirectory(""), reader.GetDirectory("."));
    const ZipReader::Directory* d = reader.GetDirectory("d");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->m_files.count("b.txt"), 1u);
    EXPECT_EQ(d->m_subdirectories.count("e"), 1u);
    // The value kept under a file name can be handed straight to OpenFile, so a caller walking the
    // tree need not rebuild the path.
    EXPECT_EQ(ReadAllBytes(reader.OpenFile(d->m_files.at("b.txt"))), "B");
}

TEST(ZipReader, MissingEntriesAndBadIndices)
{
    FileHandle archive = LumivoxTest::AppendableMemoryFile("test.zip");
    {
        ZipWriter writer(archive);
        writer.AddFile("only", LumivoxTest::MemoryFileOf("1", "content"), 0);
    }
    ZipReader reader(archive);
    LumivoxTest::LogCapture log;
    // An unknown path is a normal answer and leaves the log empty, while an index out of range,
    // below, is logged as an error. With one entry the sole valid index is 0, so 1 is the first
    // past the end.
    EXPECT_FALSE(reader.OpenFile("absent").GetFile());
    EXPECT_FALSE(reader.OpenFile(std::filesystem::path("dir/absent")).GetFile());
    EXPECT_EQ(log.Text(), "");
    EXPECT_FALSE(reader.OpenFile(-1).GetFile());
    EXPECT_TRUE(log.Contains("E: Zip file test.zip has no ID -1 to open."));
    EXPECT_FALSE(reader.OpenFile(1).GetFile());
    EXPECT_TRUE(log.Contains("Zip file test.zip has no ID 1 to open."));
    EXPECT_TRUE(log.Contains("File:"));
}

TEST(ZipReader, WrongKeyGarblesStoredAndFailsDeflated)
{
    FileHandle archive = LumivoxTest::AppendableMemoryFile("test.zip");
    const std::string text = Compressible(5000);
    {
        ZipWriter writer(archive, "right");
        writer.AddFile("stored", LumivoxTest::MemoryFileOf(text, "content"), 0, true);
        writer.AddFile("deflated", LumivoxTest::MemoryFileOf(text, "content"), 8, true);
    }
    {
        // Reading with the right key first proves the archive sound, so the failures further down
        // come from the key alone.
        ZipReader reader(archive, "right");
        EXPECT_EQ(ReadAllBytes(reader.OpenFile("stored")), text);
        EXPECT_EQ(ReadAllBytes(reader.OpenFile("deflated")), text);
    }
    // The names are scrambled too, so a wrong key does not even find them;
    // the entries are still there by index.
    LumivoxTest::LogCapture log;
    ZipReader reader(archive, "wrong");
    ASSERT_EQ(reader.GetEntryCount(), 2);
    EXPECT_FALSE(reader.FileExists("stored"));
    FileHandle stored = reader.OpenFile(0);
    ASSERT_TRUE(stored.Valid());
    // The size is still right under the wrong key, and a stored entry opens without complaint
    // because there is no packed stream to contradict it. A caller cannot rely on OpenFile to
    // notice a wrong key here.
    EXPECT_EQ(stored.GetSize(), text.size());
    EXPECT_NE(ReadAllBytes(stored), text);
    // Garbled bytes do not unpack to the stated size, so a deflated entry gives an empty handle
    // and a message instead of wrong content.
    EXPECT_FALSE(reader.OpenFile(1).GetFile());
    EXPECT_TRUE(log.Contains("E: Error decompressing "));
}

TEST(ZipReader, NonArchivesAndDamagedEndRecords)
{
    LumivoxTest::LogCapture log;
    ZipReader empty(FileHandle(new SB::MemoryFileAppenable(), "empty.zip"));
    EXPECT_FALSE(empty.IsValid());
    ZipReader text(LumivoxTest::MemoryFileOf("plain text, not an archive", "content"));
    EXPECT_FALSE(text.IsValid());
    // The braces matter: with round ones this line would declare a function instead of making a
    // reader.
    ZipReader noHandle{FileHandle()};
    EXPECT_FALSE(noHandle.IsValid());
    EXPECT_EQ(log.Text(), "");

    FileHandle archive = LumivoxTest::AppendableMemoryFile("test.zip");
    {
        ZipWriter writer(archive);
        writer.AddFile("x", LumivoxTest::MemoryFileOf("x", "content"), 0);
    }
    // The end record has to be the last thing in the archive. Seven bytes behind it are enough to
    // make the reader miss its signature.
    archive.Seek(archive.GetSize());
    archive.Write("comment", 7);
    ZipReader commented(archive);
    EXPECT_FALSE(commented.IsValid());
    EXPECT_TRUE(log.Contains("Zip file test.zip missing end of central directory sign."));
}

// One archive, one damaged field per row: the message, and which entries
// still open.
struct DamageCase {
    const char* what;
    // In a local header the method is at 8 and the name length at 26; the uncompressed size is 4
    // bytes into the zip64 block. So 60 + 26 = 86 is the name length of "second", and 96 + 4 = 100
    // its size.
    size_t at; // offset of the field in the archive below
    int width; // 2 or 8 bytes
    uint64_t value;
    const char* message;
    // In the rows below, a bad signature or name length makes the whole archive invalid, while a
    // wrong size or method costs just that entry.
    bool archiveValid;
    bool firstReadable;
    bool secondReadable;
};

// Entry "first" (stored "12345") at 0, its zip64 block at 35; entry "second"
// (deflated) at 30 + 5 + 20 + 5 = 60, its zip64 block at 96.
constexpr DamageCase kDamageCases[] = {
    {"local signature", 60, 2, 0x1111, "Zip file test.zip missing local header.", false, true, false},
    {"empty name", 26, 2, 0, "Zip file test.zip has a header with filename of length 0.", false, false, true},
    {"name too long for the reader", 60 + 26, 2, 1024, "has a header with filename of length 1024.", false, true,
     false},
    {"data beyond the end", 35 + 4, 8, 1ull << 40, "Zip file test.zip is cut short: first needs", true, false, true},
    {"more bytes than the stream holds", 96 + 4, 8, 5001, "E: Error decompressing second", true, true, false},
    {"fewer bytes than the stream holds", 96 + 4, 8, 4999, "E: Error decompressing second", true, true, false},
    {"unknown method", 60 + 8, 2, 12, "E: file has unsupported compression method. second", true, true, false},
    {"more than its bytes unpack to", 96 + 4, 8, 1ull << 40,
     "E: Zip file test.zip: second states 1099511627776 bytes, more than its", true, true, false},
};

TEST(ZipReader, DamagedRecordsAreReportedAndTheRestStaysUsable)
{
    // The length has to stay 5000, because two rows state 5001 and 4999 to be off by a single byte
    // in either direction.
    const std::string text = Compressible(5000);
    for (const DamageCase& c : kDamageCases) {
        SCOPED_TRACE(c.what);
        // Each row starts from a fresh archive, so damage from one row does not reach the next.
        FileHandle archive = LumivoxTest::AppendableMemoryFile("test.zip");
        {
            ZipWriter writer(archive);
            writer.AddFile("first", LumivoxTest::MemoryFileOf("12345", "content"), 0);
            writer.AddFile("second", LumivoxTest::MemoryFileOf(text, "content"), 8);
        }
        if (c.width == 2)
            PutU16(archive, c.at, static_cast<uint16_t>(c.value));
        else
            PutU64(archive, c.at, c.value);
        // Capturing starts before the reader is made, as some messages may come while it reads the
        // records and others when an entry is opened.
        LumivoxTest::LogCapture log;
        ZipReader reader(archive);
        FileHandle first = reader.OpenFile("first");
        FileHandle second = reader.OpenFile("second");
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
        EXPECT_EQ(reader.IsValid(), c.archiveValid);
        EXPECT_EQ(ReadAllBytes(first), c.firstReadable ? "12345" : "<no file>");
        EXPECT_TRUE(ReadAllBytes(second) == (c.secondReadable ? text : "<no file>"));
    }
}

TEST(ZipReader, DamagedCentralDirectoryIsReportedAndStopsAtTheEnd)
{
    FileHandle archive = LumivoxTest::AppendableMemoryFile("test.zip");
    {
        ZipWriter writer(archive);
        writer.AddFile("first", LumivoxTest::MemoryFileOf("1", "content"), 0);
        writer.AddFile("second", LumivoxTest::MemoryFileOf("2", "content"), 0);
    }
    // The central directory follows the two local records. Each has a 30-byte header, a 20-byte
    // zip64 block and 1 byte of data, and the names add 5 and 6: 2 * 51 + 11 = 113.
    const size_t directory = 2 * (30 + 20 + 1) + 5 + 6;
    {
        FileHandle copy = LumivoxTest::AppendableMemoryFile("test.zip");
        copy.Write(archive.GetPointerConst(), archive.GetSize());
        // Spoils the first letter of the first directory record's signature. The copy leaves the
        // original intact for the second half of the test.
        copy.GetPointer()[directory] = 'X';
        LumivoxTest::LogCapture log;
        ZipReader reader(copy);
        EXPECT_FALSE(reader.IsValid());
        EXPECT_TRUE(log.Contains("Zip file test.zip missing central directory file header."));
        EXPECT_FALSE(reader.FileExists("first"));
        // The walk gets past the damaged record and still finds the next one, so one bad record
        // does not hide those after it.
        EXPECT_TRUE(reader.FileExists("second"));
    }
    // A count far beyond the records: the walk ends at the directory's end
    // instead of reading on for ever.
    PutU64(archive, archive.GetSize() - 98 + 32, 1ull << 40);
    LumivoxTest::LogCapture log;
    ZipReader reader(archive);
    EXPECT_FALSE(reader.IsValid());
    // The number overwritten above is the total at offset 32 of the zip64 end record, which begins
    // 98 bytes before the end. GetEntryCount reports the records really found, not the trillion
    // stated there.
    EXPECT_EQ(reader.GetEntryCount(), 2);
    EXPECT_TRUE(log.Contains("missing central directory file header."));
}

TEST(ZipReader, Latin1NamesAreFoundUnderLatin1OrUtf8Paths)
{
    FileHandle archive = LumivoxTest::AppendableMemoryFile("test.zip");
    {
        ZipWriter writer(archive);
        writer.AddDirectory("\xE9t\xE9/");
        writer.AddFile(std::string("\xE9t\xE9/caf\xE9.txt"), LumivoxTest::MemoryFileOf("hot", "content"), 30);
    }
    ZipReader reader(archive);
    ASSERT_TRUE(reader.IsValid());
    const ZipReader::Directory* root = reader.GetDirectory("");
    ASSERT_NE(root, nullptr);
    // The tree keeps the name in the bytes the archive holds, here Latin-1, so code that searches
    // these maps directly has to use that form. The path queries below accept both.
    EXPECT_EQ(root->m_subdirectories.count("\xE9t\xE9"), 1u);
    EXPECT_TRUE(reader.FileExists(std::string("\xE9t\xE9/caf\xE9.txt")));
    EXPECT_TRUE(reader.FileExists(std::string("\xC3\xA9t\xC3\xA9/caf\xC3\xA9.txt"))); // UTF-8
    FileHandle entry = reader.OpenFile(std::string("\xE9t\xE9/caf\xE9.txt").c_str());
    EXPECT_EQ(ReadAllBytes(entry), "hot");
    // The handle's path is text, and it finds the entry again.
    EXPECT_EQ(entry.GetPath().string(), "\xC3\xA9t\xC3\xA9/caf\xC3\xA9.txt");
    // Here the path has already become UTF-8, so the round trip works only because lookups also
    // match that form.
    EXPECT_TRUE(reader.FileExists(entry.GetPath()));
}

TEST(ZipReader, UnzipToRecreatesTheTree)
{
    LumivoxTest::TempDir dir;
    const std::string big = RandomBytes(300000, 3);
    FileHandle archive = LumivoxTest::AppendableMemoryFile("test.zip");
    {
        ZipWriter writer(archive, "k");
        writer.AddFile("top.bin", LumivoxTest::MemoryFileOf(big, "content"), 30, true);
        writer.AddFile("empty", LumivoxTest::MemoryFileOf("", "content"), 8);
        writer.AddDirectory("a/");
        writer.AddDirectory("a/b/");
        writer.AddFile("a/b/deep.txt", LumivoxTest::MemoryFileOf("deep", "content"), 8, true);
        // No file lies in this folder, so it reaches the disk only if directories are unpacked in
        // their own right.
        writer.AddDirectory("a/hollow/");
        writer.AddFile(std::string("a/caf\xE9"), LumivoxTest::MemoryFileOf("latin", "content"), 0);
    }
    ZipReader reader(archive, "k");
    // Neither level exists yet; UnzipTo has to create both.
    const auto out = dir / "new" / "folder";
    LumivoxTest::LogCapture log;
    EXPECT_TRUE(reader.UnzipTo(out));
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(ReadDiskFile(out / "top.bin"), big);
    // ReadDiskFile would return the same empty string for a missing file, hence the separate
    // checks for existence and size.
    EXPECT_TRUE(std::filesystem::is_regular_file(out / "empty"));
    EXPECT_EQ(std::filesystem::file_size(out / "empty"), 0u);
    EXPECT_EQ(ReadDiskFile(out / "a" / "b" / "deep.txt"), "deep");
    EXPECT_TRUE(std::filesystem::is_directory(out / "a" / "hollow"));
    // The stored name has the single byte E9, but the file on disk gets the UTF-8 name.
    EXPECT_EQ(ReadDiskFile(out / "a" / "caf\xC3\xA9"), "latin");
}

TEST(ZipReader, UnzipWritesOnlyInsideTheTargetFolder)
{
    LumivoxTest::TempDir dir;
    FileHandle archive = LumivoxTest::AppendableMemoryFile("test.zip");
    {
        ZipWriter writer(archive);
        // These names try to leave the target by a parent step, a leading slash, a backslash, a
        // detour through an existing folder and a folder outside. For instance,
        // sub/../../evil3.txt comes down to ../evil3.txt.
        writer.AddFile("../evil.txt", LumivoxTest::MemoryFileOf("x", "content"), 0);
        writer.AddFile("/abs.txt", LumivoxTest::MemoryFileOf("x", "content"), 0);
        writer.AddFile("..\\evil2.txt", LumivoxTest::MemoryFileOf("x", "content"), 0);
        writer.AddDirectory("sub/");
        writer.AddFile("sub/../../evil3.txt", LumivoxTest::MemoryFileOf("x", "content"), 8);
        writer.AddDirectory("../up/");
        writer.AddFile("../up/evil4.txt", LumivoxTest::MemoryFileOf("x", "content"), 0);
        writer.AddDirectory("/");
        writer.AddFile("sub/good.txt", LumivoxTest::MemoryFileOf("good", "content"), 0);
        // A leading ./ stays inside the target, so this entry must be kept and appear as dot.txt.
        writer.AddFile("./dot.txt", LumivoxTest::MemoryFileOf("dot", "content"), 0);
    }
    LumivoxTest::LogCapture log;
    ZipReader reader(archive);
    // Refused entries are logged and left out of the tree, but they do not make the archive
    // invalid.
    EXPECT_TRUE(reader.IsValid());
    EXPECT_TRUE(log.Contains("Zip file test.zip: entry ../evil.txt would lie outside the archive's folder; refused."));
    EXPECT_TRUE(log.Contains("entry /abs.txt would lie outside"));
    EXPECT_TRUE(log.Contains("entry ../up would lie outside"));
    EXPECT_FALSE(reader.DirExists(".."));
    EXPECT_FALSE(reader.FileExists("../evil.txt"));

    // The target lies two levels down so that a file one step outside, such as inner/evil.txt,
    // would still turn up in the walk over the temporary folder below.
    const auto out = dir / "inner" / "out";
    EXPECT_TRUE(reader.UnzipTo(out));
    EXPECT_EQ(ReadDiskFile(out / "sub" / "good.txt"), "good");
    EXPECT_EQ(ReadDiskFile(out / "dot.txt"), "dot");
    std::vector<std::string> written;
    for (const auto& item : std::filesystem::recursive_directory_iterator(dir.Path()))
        written.push_back(std::filesystem::relative(item.path(), dir.Path()).generic_string());
    // The directory iterator returns items in no fixed order, so the list is sorted before it is
    // compared whole; an extra item fails the test as much as a missing one.
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"inner", "inner/out", "inner/out/dot.txt", "inner/out/sub",
                                                 "inner/out/sub/good.txt"}));
}

TEST(ZipReader, UnzipSkipsEntriesThatCannotBeUnpacked)
{
    LumivoxTest::TempDir dir;
    FileHandle archive = LumivoxTest::AppendableMemoryFile("test.zip");
    {
        ZipWriter writer(archive);
        writer.AddFile("bad", LumivoxTest::MemoryFileOf(Compressible(1000), "content"), 8);
        writer.AddFile("good", LumivoxTest::MemoryFileOf("fine", "content"), 0);
    }
    // The data of "bad" begins after its 30-byte header, 3-byte name and 20-byte zip64 block, at
    // 53.
    archive.GetPointer()[30 + 3 + 20] = static_cast<char>(0xFF); // a block type deflate does not have
    LumivoxTest::LogCapture log;
    ZipReader reader(archive);
    // One failed entry turns the result to false, but unpacking goes on to the next. A false
    // result therefore does not mean that the folder is empty.
    EXPECT_FALSE(reader.UnzipTo(dir / "out"));
    EXPECT_TRUE(log.Contains("Error decompressing bad"));
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / "bad"));
    EXPECT_EQ(ReadDiskFile(dir / "out" / "good"), "fine");
}

TEST(ZipReader, StatedSizesBeyondTheBytesOrTheLimitAreRefusedBeforeAnythingIsWritten)
{
    struct Case {
        const char* name;
        // Deflate expands at most about 1032 to 1, so the packed form of 2000 bytes can yield some
        // 2 MB at the very most. The 8 GiB stated in the first row can be ruled out without
        // unpacking.
        uint64_t stated; // 0: as written
        uint64_t limit;
        const char* message;
    };
    const Case cases[] = {
        {"more than deflate unpacks", 1ull << 33, SB::kSizeOverflow,
         "Zip file test.zip: big states 8589934592 bytes, more than its"},
        {"more than the memory limit", 0, 1000,
         "Zip file test.zip: big states 2000 bytes, more than the memory limit of 1000 bytes."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LumivoxTest::TempDir dir;
        FileHandle archive = LumivoxTest::AppendableMemoryFile("test.zip");
        {
            ZipWriter writer(archive);
            writer.AddFile("big", LumivoxTest::MemoryFileOf(Compressible(2000), "content"), 8);
            writer.AddFile("good", LumivoxTest::MemoryFileOf("fine", "content"), 0);
        }
        if (c.stated != 0)
            PutU64(archive, 30 + 3 + 4, c.stated); // the zip64 block's uncompressed size
        LumivoxTest::LogCapture log;
        ZipReader reader(archive);
        // The limit is set after the reader has been made, so it has to take effect when entries
        // are unpacked or opened, not when the records are read.
        reader.SetMemoryLimit(c.limit);
        EXPECT_FALSE(reader.UnzipTo(dir / "out"));
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
        // Unlike a stream that breaks while it is unpacked, an impossible or too large size stops
        // UnzipTo before it creates the folder, so "good" is not written either. It can still be
        // opened by itself, as the last check shows.
        EXPECT_FALSE(std::filesystem::exists(dir / "out"));
        EXPECT_EQ(ReadAllBytes(reader.OpenFile("big")), "<no file>");
        EXPECT_EQ(ReadAllBytes(reader.OpenFile("good")), "fine");
    }
}

TEST(ZipReader, ConcurrentOpensReadTheirOwnEntries)
{
    LumivoxTest::TempDir dir;
    const auto path = dir / "many.zip";
    std::vector<std::string> contents;
    const int kMethods[] = {0, 8, 30};
    {
        FileHandle archive(new SB::DiskFile(path, SB::IFile::FILE_WRITE), path);
        ZipWriter writer(archive, "k");
        for (int i = 0; i < 32; ++i) {
            // Each entry has a different length, 5000 + 97 * i, so content taken from another
            // entry cannot match.
            contents.push_back(RandomBytes(2000 + 97 * i, i) + Compressible(3000));
            // The method repeats every three entries and scrambling every two, so six entries in a
            // row cover each combination once.
            writer.AddFile(std::to_string(i), LumivoxTest::MemoryFileOf(contents.back(), "content"), kMethods[i % 3], i % 2 == 0);
        }
    }
    ZipReader reader(FileHandle(new SB::DiskFile(path, SB::IFile::FILE_READ), path), "k");
    ASSERT_TRUE(reader.IsValid());
    // Each thread counts in an element of its own, so no lock is needed; the counts are compared
    // only after the threads have been joined.
    std::vector<int> failures(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 40; ++round) {
                // Steps of 5 share no factor with 32, so 32 rounds visit each entry once and the
                // other 8 repeat some. Thread 1 starts at 7, 12, 17, which mixes the threads
                // across the entries.
                int i = (t * 7 + round * 5) % 32;
                // All threads share one reader over one disk file, so an open that let another
                // thread move the file position midway would return wrong bytes here.
                if (ReadAllBytes(reader.OpenFile(std::to_string(i).c_str())) != contents[i])
                    ++failures[t];
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(8, 0));
}

// Offsets past 4 GiB without writing 4 GiB: a sparse file whose first bytes
// are a local header and whose archive proper starts at 5 GiB. The writer
// counts offsets from the handle's position, so every offset in its records
// needs the zip64 fields.
TEST(ZipReader, OffsetsBeyondFourGibibytesInASparseFile)
{
    LumivoxTest::TempDir dir;
    const auto path = dir / "sparse.zip";
    const uint64_t start = 5ull << 30;
    const std::string text = Compressible(20000);
    {
        FileHandle archive(new SB::DiskFile(path, SB::IFile::FILE_WRITE_UPDATE), path);
        ASSERT_TRUE(archive.Valid());
        archive.Write("PK\x03\x04", 4);
        // Seeking past the end and writing there leaves a hole, which takes up no disk space on
        // file systems that support it.
        archive.Seek(start);
        ASSERT_EQ(archive.Tell(), start);
        ZipWriter writer(archive, "far");
        writer.AddDirectory("far/");
        writer.AddFile("far/text", LumivoxTest::MemoryFileOf(text, "content"), 8, true);
        writer.AddFile("lz4", LumivoxTest::MemoryFileOf(text, "content"), 30);
        writer.AddFile("stored", LumivoxTest::MemoryFileOf("edge", "content"), 0);
    }
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    ASSERT_GT(static_cast<uint64_t>(info.st_size), start);
    // st_blocks counts units of 512 bytes whatever the block size of the file system. More than 64
    // MiB in use means the hole was filled with real blocks, and the test is skipped.
    if (static_cast<uint64_t>(info.st_blocks) * 512 > (64u << 20))
        GTEST_SKIP() << "the file system does not keep holes";

    FileHandle archive(new SB::DiskFile(path, SB::IFile::FILE_READ), path);
    const std::string tail = [&] {
        // The fixed tail is the zip64 end record of 56 bytes, its locator of 20 and the classic
        // end record of 22: 98 in all.
        std::string bytes(98, '\0');
        archive.Seek(archive.GetSize() - 98);
        archive.Read(bytes.data(), bytes.size());
        return bytes;
    }();
    uint64_t directoryOffset = 0;
    // The directory's offset is at byte 48 of the zip64 end record, low byte first, so it is put
    // together from the top byte down. The cast to uint8_t keeps bytes of 0x80 and above from
    // being sign-extended into the higher bits.
    for (int i = 7; i >= 0; --i)
        directoryOffset = (directoryOffset << 8) | static_cast<uint8_t>(tail[48 + i]);
    // This proves that the test covers what it is meant to: the offset no longer fits in 32 bits.
    EXPECT_GT(directoryOffset, 0xFFFFFFFFull);

    LumivoxTest::LogCapture log;
    ZipReader reader(archive, "far");
    ASSERT_TRUE(reader.IsValid()) << log.Text();
    EXPECT_TRUE(reader.DirExists("far"));
    EXPECT_EQ(ReadAllBytes(reader.OpenFile("far/text")), text);
    EXPECT_EQ(ReadAllBytes(reader.OpenFile("lz4")), text);
    EXPECT_EQ(ReadAllBytes(reader.OpenFile("stored")), "edge");
    EXPECT_EQ(log.Text(), "");
}

TEST(ZipCodec, DeflateAndInflateInSmallStepsAndRejectWrongSizes)
{
    const std::string text = Compressible(50000) + RandomBytes(3000, 1);
    std::vector<char> packed;
    // The last argument, left out in the second call, sets the step size. The two streams need not
    // be identical; each only has to unpack to the text, in steps of 5 and in default ones.
    ASSERT_TRUE(SB::ZipCodec::DeflateRaw(text.data(), text.size(), packed, 7));
    std::vector<char> whole;
    ASSERT_TRUE(SB::ZipCodec::DeflateRaw(text.data(), text.size(), whole));

    std::string out(text.size(), '\0');
    for (const std::vector<char>* stream : {&packed, &whole}) {
        EXPECT_TRUE(SB::ZipCodec::InflateRaw(stream->data(), stream->size(), out.data(), out.size(), 5));
        EXPECT_TRUE(out == text);
        EXPECT_TRUE(SB::ZipCodec::InflateRaw(stream->data(), stream->size(), out.data(), out.size()));
        EXPECT_TRUE(out == text);
    }
    // The output size has to match exactly. One byte too many, one too few, or a stream cut in
    // half each make the call fail, and callers use that to detect damaged entries.
    std::string larger(text.size() + 1, '\0');
    EXPECT_FALSE(SB::ZipCodec::InflateRaw(whole.data(), whole.size(), larger.data(), larger.size()));
    EXPECT_FALSE(SB::ZipCodec::InflateRaw(whole.data(), whole.size(), out.data(), out.size() - 1));
    EXPECT_FALSE(SB::ZipCodec::InflateRaw(whole.data(), whole.size() / 2, out.data(), out.size()));

    std::vector<char> empty;
    // Even empty input must give a stream that unpacks, to exactly zero bytes. The one-byte
    // variable merely supplies a valid address for the output.
    ASSERT_TRUE(SB::ZipCodec::DeflateRaw("", 0, empty));
    char none = 0;
    EXPECT_TRUE(SB::ZipCodec::InflateRaw(empty.data(), empty.size(), &none, 0));
    // A fixed value pins the checksum to the standard CRC-32. Writing and reading back with the
    // same code would not notice a variant that is wrong on both sides.
    EXPECT_EQ(SB::ZipCodec::Crc32("xyz", 3), 0xEB8EBA67u);
}
