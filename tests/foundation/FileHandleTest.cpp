/*
 * Checks the file layer from raw storage up to typed values: memory files that grow or stay fixed,
 * FileHandle's binary, compressed and text formats, and disk files with their open modes. Reads
 * and writes share one position, so a test that writes and then reads through the same handle
 * seeks back first. Disk tests put each handle in its own scope, so that it is gone before the
 * file is opened again or read by path. Several expectations name exact byte offsets, which pin
 * the stored format and not just the round trip.
 */
#include "foundation/DiskFile.h"
#include "foundation/FileHandle.h"
#include "foundation/MemoryFile.h"
#include "foundation/MessageBox.h"
#include "support/LogCapture.h"
#include "support/MemoryFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

using SB::FileHandle;
using SB::IFile;

namespace {

} // namespace

TEST(MemoryFile, AppendableGrowsToNextPowerOfTwo)
{
    SB::MemoryFileAppenable file;
    EXPECT_EQ(file.GetCapacity(), 50u);
    std::string data(64, 'a');
    ASSERT_TRUE(file.Write(data.data(), 51));
    EXPECT_EQ(file.GetSize(), 51u);
    EXPECT_EQ(file.GetCapacity(), 64u);
    // 51 + 13 fills the 64 bytes exactly, and that already doubles the buffer: growth goes to the
    // power of two strictly above the size.
    ASSERT_TRUE(file.Write(data.data(), 13));
    EXPECT_EQ(file.GetSize(), 64u);
    EXPECT_EQ(file.GetCapacity(), 128u);

    // Overwriting inside the buffer does not grow it.
    file.Seek(10);
    ASSERT_TRUE(file.Write("xyz", 3));
    EXPECT_EQ(file.GetSize(), 64u);
    // The window starts one byte before the overwritten range 10 to 12 and ends one after it, so a
    // write that strayed either way would show.
    EXPECT_EQ(std::string(file.GetPointerConst() + 9, 5), "axyza");
}

// Room reserved for a known length holds writes up to that length without
// moving; the contents survive the reserve, and a smaller reserve changes
// nothing.
TEST(MemoryFile, AppendableReservedRoomHoldsItsLengthWithoutMoving)
{
    SB::MemoryFileAppenable file;
    ASSERT_TRUE(file.Write("head", 4));
    // The argument is the total length, not extra room: the 4 bytes already there and the 996 that
    // follow make up the 1000.
    ASSERT_TRUE(file.Reserve(1000));
    const char* storage = file.GetPointerConst();
    const size_t capacity = file.GetCapacity();
    EXPECT_GE(capacity, 1000u);
    // A reserve does not round up to 1024 as a growing write would.
    EXPECT_LT(capacity, 1024u);
    const std::string rest(996, 'r');
    ASSERT_TRUE(file.Write(rest.data(), rest.size()));
    EXPECT_EQ(file.GetPointerConst(), storage);
    EXPECT_EQ(file.GetCapacity(), capacity);
    EXPECT_EQ(std::string(file.GetPointerConst(), file.GetSize()), "head" + rest);
    EXPECT_TRUE(file.Reserve(10));
    EXPECT_EQ(file.GetCapacity(), capacity);
    // A length that cannot be provided is reported as false, and the contents stay usable with
    // their size unchanged.
    EXPECT_FALSE(file.Reserve(SIZE_MAX));
    EXPECT_EQ(file.GetSize(), 1000u);
}

TEST(MemoryFile, ShortReadsReportWhatTheyGot)
{
    SB::MemoryFile file("abcd", 4);
    char buffer[10] = {};
    // Starts at a value no read here returns, so a count that was never filled in would be
    // noticed.
    size_t count = 99;
    // False means fewer bytes than asked for, not that none came: the four available ones are in
    // the buffer and the position has moved past them. A caller that can use a partial read has to
    // look at the count.
    EXPECT_FALSE(file.Read(buffer, 10, &count));
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(file.Tell(), 4u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");

    EXPECT_FALSE(file.Read(buffer, 1, &count));
    EXPECT_EQ(count, 0u);
    // Seeking past the end is not clamped, as Tell shows below; the read there just finds nothing.
    file.Seek(100);
    EXPECT_FALSE(file.Read(buffer, 1, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(file.Tell(), 100u);
    EXPECT_TRUE(file.Read(buffer, 0, &count)) << "an empty read always succeeds";
}

TEST(MemoryFile, FixedBuffersNeverGrow)
{
    SB::MemoryFile copy("abcd", 4);
    copy.Seek(2);
    EXPECT_FALSE(copy.Write("xyz", 3));
    EXPECT_EQ(std::string(copy.GetPointerConst(), 4), "abcd") << "a write that does not fit writes nothing";
    // Fits exactly into bytes 2 and 3, which also shows that the refused write left the position
    // at 2.
    EXPECT_TRUE(copy.Write("xy", 2));
    EXPECT_EQ(std::string(copy.GetPointerConst(), 4), "abxy");
    EXPECT_FALSE(copy.Open("x", IFile::FILE_READ));
    EXPECT_FALSE(copy.Write(L"w", sizeof(wchar_t)));

    char owned[4] = {'1', '2', '3', '4'};
    SB::MemoryFileNoCopy view(owned, 4);
    // The view gives out no writable pointer, yet Write changes the caller's array in place, so
    // that array has to outlive the view.
    EXPECT_EQ(view.GetPointer(), nullptr);
    EXPECT_EQ(view.GetPointerConst(), owned);
    view.Seek(1);
    EXPECT_TRUE(view.Write("ab", 2));
    EXPECT_EQ(std::string(owned, 4), "1ab4");
    // The position is 3 by now: one byte of room for two, and again nothing grows.
    EXPECT_FALSE(view.Write("ab", 2));
}

TEST(FileHandle, TypedValuesAreLittleEndianAndRoundTrip)
{
    FileHandle h = LumivoxTest::AppendableMemoryFile("mem");
    ASSERT_TRUE(h.WriteBool(true));
    ASSERT_TRUE(h.WriteByte(-2));
    ASSERT_TRUE(h.WriteInt16(-300));
    ASSERT_TRUE(h.WriteUInt16(65000));
    ASSERT_TRUE(h.WriteInt(1));
    ASSERT_TRUE(h.WriteUInt(0xDEADBEEF));
    ASSERT_TRUE(h.WriteInt64(-5));
    ASSERT_TRUE(h.WriteUInt64(1ull << 40));
    ASSERT_TRUE(h.WriteFloat(1.0f));
    ASSERT_TRUE(h.WriteDouble(-2.5));
    // The values are packed without padding, 42 bytes in all. That puts the int at offset 6, after
    // 1 + 1 + 2 + 2, and the float at 30, after a further 4 + 4 + 8 + 8.
    EXPECT_EQ(h.GetSize(), 1u + 1 + 2 + 2 + 4 + 4 + 8 + 8 + 4 + 8);
    // The length is given because the expected bytes contain zeros, at which a plain literal would
    // be cut off.
    EXPECT_EQ(LumivoxTest::MemoryBytes(h).substr(6, 4), std::string("\x01\x00\x00\x00", 4));
    EXPECT_EQ(LumivoxTest::MemoryBytes(h).substr(30, 4), std::string("\x00\x00\x80\x3F", 4));

    h.Seek(0);
    bool b = false; int8_t i8; int16_t i16; uint16_t u16; int32_t i32; uint32_t u32; int64_t i64; uint64_t u64;
    float f; double d;
    // && evaluates from left to right, so the reads run in the order of the writes; the format
    // stores no types that could reveal a mix-up.
    ASSERT_TRUE(h.ReadBool(b) && h.ReadByte(i8) && h.ReadInt16(i16) && h.ReadUInt16(u16) && h.ReadInt(i32) &&
                h.ReadUInt(u32) && h.ReadInt64(i64) && h.ReadUInt64(u64) && h.ReadFloat(f) && h.ReadDouble(d));
    EXPECT_TRUE(b);
    EXPECT_EQ(i8, -2);
    EXPECT_EQ(i16, -300);
    EXPECT_EQ(u16, 65000);
    EXPECT_EQ(i32, 1);
    EXPECT_EQ(u32, 0xDEADBEEF);
    EXPECT_EQ(i64, -5);
    EXPECT_EQ(u64, 1ull << 40);
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(d, -2.5);
    EXPECT_FALSE(h.ReadInt(i32)) << "reading past the end fails";
}

// A block is a 32-bit length followed by the payload. A positive length counts compressed bytes,
// while -1 marks data stored as it is, used when compressing does not pay and also for an empty
// block, which is then just the four length bytes.
TEST(FileHandle, CompressedBlocks)
{
    struct Case { const char* name; std::string data; bool expectRaw; };
    std::string distinct;
    // Sixteen different byte values with no repeats, which leaves a compressor nothing to work
    // with.
    for (int i = 0; i < 16; ++i)
        distinct += static_cast<char>(i * 17 + 3);
    std::string mixed;
    // Each value lasts 7 bytes and the sequence starts over after 13 of them, so the data repeats
    // every 91 bytes.
    for (int i = 0; i < 100000; ++i)
        mixed += static_cast<char>((i / 7) % 13);
    const Case cases[] = {
        {"zeros", std::string(1000, '\0'), false},
        {"pattern", mixed, false},
        {"incompressible", distinct, true},
        {"empty", std::string(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileHandle h = LumivoxTest::AppendableMemoryFile("mem");
        ASSERT_TRUE(h.WriteCompressed(c.data.data(), c.data.size()));
        h.Seek(0);
        int32_t length = 0;
        ASSERT_TRUE(h.ReadInt(length));
        if (c.expectRaw) {
            EXPECT_EQ(length, -1);
            EXPECT_EQ(h.GetSize(), 4 + c.data.size());
            EXPECT_EQ(LumivoxTest::MemoryBytes(h).substr(4), c.data);
        } else {
            EXPECT_GT(length, 0);
            EXPECT_LT(static_cast<size_t>(length), c.data.size() / 4);
            EXPECT_EQ(h.GetSize(), 4u + length);
        }
        h.Seek(0);
        // Prefilled with 'x', so that bytes the read failed to write would not match.
        std::string back(c.data.size(), 'x');
        size_t count = 0;
        ASSERT_TRUE(h.ReadCompressed(back.data(), back.size(), &count));
        EXPECT_EQ(back, c.data);
        // The count is the number of payload bytes taken from the stream, not the number produced:
        // for the zeros, 1000 bytes come back but the count equals the much smaller stored length.
        EXPECT_EQ(count, c.expectRaw ? c.data.size() : static_cast<size_t>(length));
    }
}

TEST(FileHandle, CorruptCompressedBlockFailsTheRead)
{
    SB::SetMessageBoxHandler({}); // headless: the assertion continues
    std::string data(4096, 'q');
    for (size_t i = 0; i < data.size(); i += 5)
        data[i] = static_cast<char>(i);
    FileHandle good = LumivoxTest::AppendableMemoryFile("mem");
    ASSERT_TRUE(good.WriteCompressed(data.data(), data.size()));
    const std::string stored = LumivoxTest::MemoryBytes(good);

    // The function damages the stored bytes, and readSize is the unpacked size the reader asks
    // for. The last two cases leave the bytes intact and ask for 4095 and 4196 instead of 4096,
    // which must fail just the same.
    struct Corruption { const char* name; std::function<void(std::string&)> apply; size_t readSize; };
    const Corruption cases[] = {
        {"garbled payload", [](std::string& s) { for (size_t i = 4; i < s.size(); ++i) s[i] = static_cast<char>(0xFF); }, data.size()},
        {"truncated payload", [](std::string& s) { s.resize(s.size() - 3); }, data.size()},
        {"lying length", [](std::string& s) { const int32_t huge = 0x7FFFFFF0; std::memcpy(s.data(), &huge, 4); }, data.size()},
        {"wrong expected size", [](std::string&) {}, data.size() - 1},
        {"expects more", [](std::string&) {}, data.size() + 100},
    };
    for (const Corruption& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that one corruption does not carry over into the next.
        std::string bytes = stored;
        c.apply(bytes);
        LumivoxTest::LogCapture log;
        FileHandle h(new SB::MemoryFile(bytes.data(), bytes.size()), "block.bin");
        // Sized from readSize and not from the data, since one case asks for 100 bytes more than
        // were packed.
        std::vector<char> out(c.readSize + 64, 0);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(h.ReadCompressed(out.data(), c.readSize));
        testing::internal::GetCapturedStdout();
    }
}

TEST(FileHandle, StringsAndWholeFileText)
{
    FileHandle h = LumivoxTest::AppendableMemoryFile("mem");
    // WriteString stores the bare characters, while ReadString expects a 32-bit length in front. A
    // string meant to be read back needs its length written first, as done for "hello" below.
    ASSERT_TRUE(h.WriteString("abc"));
    EXPECT_EQ(h.GetSize(), 3u) << "no length, no terminator";
    h.Seek(0);
    std::string s;
    EXPECT_FALSE(h.ReadString(s)) << "three bytes are too few for a length";

    FileHandle p = LumivoxTest::AppendableMemoryFile("mem");
    p.WriteInt(5);
    p.WriteString("hello");
    p.WriteInt(-1);
    p.WriteInt(0x7FFFFFFF); // a lying length with nothing behind it
    p.Seek(0);
    ASSERT_TRUE(p.ReadString(s));
    EXPECT_EQ(s, "hello");
    EXPECT_FALSE(p.ReadString(s)) << "negative length";
    // The third length starts here: 4 + 5 bytes for "hello" and 4 for the -1. The explicit seek
    // makes the check independent of where the failed read stopped.
    p.Seek(13);
    EXPECT_FALSE(p.ReadString(s)) << "length beyond the stream";

    FileHandle t(new SB::MemoryFile("{\"a\":1}", 7), "x.json");
    EXPECT_EQ(t.ReadAsString(), "{\"a\":1}");
    // Reading the whole text leaves the position where it was.
    EXPECT_EQ(t.Tell(), 0u);
}

TEST(FileHandle, EmptyHandleIsInvalid)
{
    EXPECT_FALSE(FileHandle().Valid());
    EXPECT_TRUE(FileHandle().GetPath().empty());
}

TEST(DiskFile, ModesAndRoundTrip)
{
    LumivoxTest::TempDir dir;
    const auto path = dir / "data.bin";
    {
        FileHandle h(new SB::DiskFile(path, IFile::FILE_WRITE), path);
        ASSERT_TRUE(h.Valid());
        ASSERT_TRUE(h.WriteInt(7));
        ASSERT_TRUE(h.WriteString("tail"));
        EXPECT_EQ(h.Tell(), 8u);
        EXPECT_EQ(h.GetSize(), 8u);
    }
    {
        FileHandle h(new SB::DiskFile(path, IFile::FILE_APPEND), path);
        ASSERT_TRUE(h.WriteString("+"));
    }
    EXPECT_EQ(LumivoxTest::ReadText(path), std::string("\x07\0\0\0tail+", 9));
    {
        FileHandle h(new SB::DiskFile(path, IFile::FILE_READ_UPDATE), path);
        // Skips the 4-byte integer, so only the 't' is replaced; this mode keeps the rest of the
        // file.
        h.Seek(4);
        ASSERT_TRUE(h.WriteString("T"));
    }
    EXPECT_EQ(LumivoxTest::ReadText(path), std::string("\x07\0\0\0Tail+", 9));
    {
        FileHandle h(new SB::DiskFile(path, IFile::FILE_READ), path);
        int32_t v = 0;
        ASSERT_TRUE(h.ReadInt(v));
        EXPECT_EQ(v, 7);
        EXPECT_EQ(h.ReadAsString(), "Tail+") << "the text from the current position";
        EXPECT_FALSE(h.Write("x", 1)) << "a read-only stream refuses writes";
    }
    // Unlike FILE_APPEND above, the append mode with update also starts from an empty file. The
    // second round proves it, as the first has left "new" behind.
    for (IFile::MODE mode : {IFile::FILE_WRITE_UPDATE, IFile::FILE_APPEND_UPDATE}) {
        FileHandle h(new SB::DiskFile(path, mode), path);
        ASSERT_TRUE(h.Valid());
        EXPECT_EQ(h.GetSize(), 0u) << "mode " << mode << " truncates";
        h.WriteString("new");
    }
    EXPECT_EQ(LumivoxTest::ReadText(path), "new");
}

// A file written far past what the page cache keeps of it: its bytes all
// read back as written, also those rewritten in place, while of its first
// part, sent to the disk, almost nothing stays in the cache.
TEST(DiskFile, ALargeFileIsWrittenBehindAndReadsBackWhole)
{
    LumivoxTest::TempDir dir;
    const auto path = dir / "large.bin";
    constexpr size_t kChunk = size_t(4) << 20;
    const size_t total = static_cast<size_t>(SB::DiskFile::kKeptBytes) + (size_t(128) << 20);
    std::vector<char> chunk(kChunk);
    // Stamps the index at the start of every 4096-byte step, enough to expose a misplaced or stale
    // page without filling 4 MiB each time.
    const auto fill = [&chunk](size_t index) {
        for (size_t i = 0; i < chunk.size(); i += 4096)
            std::memcpy(chunk.data() + i, &index, sizeof(index));
    };
    {
        FileHandle h(new SB::DiskFile(path, IFile::FILE_WRITE), path);
        ASSERT_TRUE(h.Valid());
        for (size_t index = 0; index < total / kChunk; ++index) {
            fill(index);
            ASSERT_TRUE(h.Write(chunk.data(), chunk.size()));
            h.Flush();
        }
        // Rewritten in place, in a part that left the cache.
        fill(1000000);
        // This is the start of chunk 1, so the read-back below expects the new stamp there and the
        // chunk's own index everywhere else.
        h.Seek(kChunk);
        ASSERT_TRUE(h.Write(chunk.data(), chunk.size()));
        h.Flush();
    }

#if defined(__linux__)
    // Of the first hundred megabytes (long sent to the disk), nearly no page
    // is resident.
    {
        // Has to run before the file is read back, because reading would bring the pages into the
        // cache again. Mapping the file does not load them.
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        const size_t span = size_t(100) << 20;
        void* map = ::mmap(nullptr, span, PROT_READ, MAP_SHARED, fd, 0);
        ASSERT_NE(map, MAP_FAILED);
        // mincore fills one byte per page, with the lowest bit set if the page is resident: 100
        // MiB in 4096-byte pages makes 25600 entries.
        std::vector<unsigned char> resident(span / 4096);
        ASSERT_EQ(::mincore(map, span, resident.data()), 0);
        size_t count = 0;
        for (unsigned char page : resident)
            count += page & 1;
        // The limit is 2560 pages. The rewritten chunk lies inside this span and has 1024, so the
        // check passes even if all of those are still resident.
        EXPECT_LT(count, resident.size() / 10) << count << " of " << resident.size() << " pages resident";
        ::munmap(map, span);
        ::close(fd);
    }
#endif

    FileHandle h(new SB::DiskFile(path, IFile::FILE_READ), path);
    ASSERT_EQ(h.GetSize(), total);
    std::vector<char> read(kChunk);
    for (size_t index = 0; index < total / kChunk; ++index) {
        fill(index == 1 ? 1000000 : index);
        ASSERT_TRUE(h.Read(read.data(), read.size()));
        ASSERT_EQ(std::memcmp(read.data(), chunk.data(), kChunk), 0) << "chunk " << index;
    }
}

TEST(DiskFile, FailedOpensAreInvalid)
{
    LumivoxTest::TempDir dir;
    EXPECT_FALSE(SB::DiskFile(dir / "missing.bin", IFile::FILE_READ).Valid());
    EXPECT_FALSE(SB::DiskFile(dir / "x.bin", static_cast<IFile::MODE>(42)).Valid());
    // Opening for writing creates a file but not the folder it should go in.
    EXPECT_FALSE(SB::DiskFile(dir / "no" / "folder.bin", IFile::FILE_WRITE).Valid());
}

TEST(DiskFile, NonAsciiNamesRoundTrip)
{
    LumivoxTest::TempDir dir;
    const std::wstring name = L"caf\u00e9_\u6587_\U0001F52C.bin";
    const SB::Path path = dir.Path() / SB::PathFromWide(name);
    {
        FileHandle h(new SB::DiskFile(path, IFile::FILE_WRITE), path);
        ASSERT_TRUE(h.Valid());
        h.WriteString("x");
    }
    ASSERT_TRUE(std::filesystem::exists(path));
    // The stored name is UTF-8: two bytes for U+00E9, three for U+6587 and four for U+1F52C.
    EXPECT_EQ(path.filename().native(), "caf\xC3\xA9_\xE6\x96\x87_\xF0\x9F\x94\xAC.bin");
    EXPECT_EQ(SB::PathToWide(path.filename()), name);
    // A name that is not UTF-8 is not lost on the way to a wide string and back.
    EXPECT_EQ(SB::PathToWide(SB::Path("a\xFF" "b")), std::wstring(L"a\u00FF" L"b"));
}
