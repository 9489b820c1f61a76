// Opening block files: whole files on disk, finished, unfinished and damaged.
#include "projectstore/BlockFileTestSupport.h"

#include "projectstore/BlockFileValidation.h"

#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <utility>

using namespace LumivoxTest;

namespace {

// 16 * 8 * 4 = 512 voxels, or 1024 bytes as R16. Every block the tests pack has this size, and so
// has the header of each written file.
const glm::ivec3 kBlockSize(16, 8, 4);

struct Block {
    int timepoint;
    int path;
    Raster raster;
};

// What a finished conversion leaves: headers, records in the given order,
// then the index after the last record.
struct FileSpec {
    uint32_t version = IO_VERSION;
    uint32_t magic = IO_MAGIC_INT;
    int frames = 2;
    int height = 1;
    bool writeIndex = true;
};

class BlockFileValidation : public ::testing::Test {
protected:
    // Builds a file in the order the format needs: first header, main header, records, then the
    // index. Each call takes a new file name, so one test can hold several files. The index is
    // filled in memory while the records go out, because their offsets are known only then.
    SB::Path Write(const FileSpec& spec, const std::vector<Block>& blocks)
    {
        SB::Path path = m_dir / ("project" + std::to_string(m_files++) + ".vxg");
        SB::FileHandle file(new SB::DiskFile(path, SB::IFile::FILE_WRITE_UPDATE), path);
        SB::WriteToFile(file, FirstHeader{spec.magic, spec.version});
        ProjectHeader header;
        header.blockSize = kBlockSize;
        header.frameCount = spec.frames;
        header.pyramidHeight = spec.height;
        header.channelCount = 1;
        header.dataType = 1;
        SB::WriteToFile(file, header);

        BlockIndex index;
        // A pyramid of height 1 has one root and 8 children, so 9 nodes per time point. Two time
        // points need 18 slots, and the tests find 32 reserved.
        EXPECT_TRUE(index.Reserve(8, spec.frames, spec.height));
        for (const Block& block : blocks) {
            BlockRecord record;
            EXPECT_TRUE(BlockRecord::Pack(block.raster, block.timepoint, block.path, record));
            // The position must be taken before the record is written, since the index points at
            // the record's start marker and not at its end.
            uint64_t offset = file.Tell();
            EXPECT_TRUE(record.Write(file));
            index.SetOffset(block.timepoint, block.path, offset);
        }
        if (spec.writeIndex) {
            // The index stores its own position, so the field has to be set before the index is
            // written. Readers find it near the end of the file and use it to get back to the
            // start of the index.
            index.indexOffset = file.Tell();
            SB::WriteToFile(file, index);
        }
        // The tests read the file again through other handles, so buffered bytes have to reach the
        // disk first.
        file.Flush();
        return path;
    }

    // Paths run from 0, the root, to 8, the last child, so both ends of the range are used. The
    // two gradient blocks hold equal voxels despite their seeds, so only the time point in their
    // record headers tells them apart.
    std::vector<Block> SomeBlocks() const
    {
        // Written out of order, some compressible and some not.
        return {{1, 3, PatternRaster(Raster::R16, kBlockSize, true, 1)},
                {0, 0, PatternRaster(Raster::R16, kBlockSize, false, 2)},
                {0, 8, PatternRaster(Raster::R16, kBlockSize, true, 3)},
                {1, 0, PatternRaster(Raster::R16, kBlockSize, false, 4)}};
    }

    // Fills m_first, m_header and m_index, which the tests inspect afterwards. They keep their
    // values between calls within a test, while googletest builds a new fixture for each test.
    BlockFileState Open(const SB::Path& path)
    {
        SB::FileHandle file = OpenForReading(path);
        return ReadBlockFile(file, m_first, m_header, m_index);
    }

    TempDir m_dir;
    int m_files = 0;
    FirstHeader m_first;
    ProjectHeader m_header;
    BlockIndex m_index;
};

TEST_F(BlockFileValidation, FinishedFileOpensAndEveryBlockIsFoundThroughTheIndex)
{
    const std::vector<Block> blocks = SomeBlocks();
    SB::Path path = Write(FileSpec{}, blocks);
    Bytes bytes = ReadFileBytes(path);
    // Stops the test here on a short file, since the slices below would otherwise run outside the
    // vector.
    ASSERT_GE(bytes.size(), 8u);
    // The magic is the text "vxpj" and the version is 2 with its low byte first, which fixes the
    // byte order on disk.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8), (Bytes{0x76, 0x78, 0x70, 0x6A, 0x02, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Bytes(bytes.end() - 4, bytes.end()), (Bytes{'I', 'N', 'D', 'X'}));

    AssertCapture asserts;
    ASSERT_EQ(Open(path), BlockFileState::Valid) << asserts.All();
    EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
    EXPECT_EQ(m_header.blockSize, kBlockSize);
    EXPECT_EQ(m_header.frameCount, 2);
    EXPECT_EQ(m_header.pyramidHeight, 1);
    EXPECT_EQ(m_index.nodesPerFrame, 9);
    EXPECT_EQ(m_index.size, 32);
    // 24 bytes are the index's fixed part: three int32 fields, the 8-byte offset and the 4-byte
    // end marker. The 32 slots add 256, so the index takes the last 280 bytes of the file.
    EXPECT_EQ(m_index.indexOffset + 24 + 8 * 32, bytes.size());
    // Cache states belong to the running program and not to the file, so every slot of an index
    // just read starts as not cached.
    EXPECT_EQ(m_index.states, std::vector<uint64_t>(32, BlockIndex::kNotCached));
    EXPECT_EQ(m_index.blocks.size(), 32u);

    // The first record written lies right after the headers, whatever its slot.
    EXPECT_EQ(m_index.GetOffset(1, 3), IO_RECORDS_START);
    SB::FileHandle file = OpenForReading(path);
    EXPECT_TRUE(FileEndsWithIndex(file));
    for (const Block& block : blocks) {
        file.Seek(m_index.GetOffset(block.timepoint, block.path));
        BlockRecord record;
        // The header must be read first: it leaves the stream at the payload and holds the size
        // that the payload read needs.
        ASSERT_TRUE(record.header.Read(file) && record.ReadPayload(file));
        EXPECT_EQ(record.header.timepoint, block.timepoint);
        EXPECT_EQ(record.header.pyramidPath, block.path);
        EXPECT_TRUE(SameVoxels(record.Unpack(Raster::R16, kBlockSize), block.raster));
    }
}

TEST_F(BlockFileValidation, VersionsUpToTwoOpenAndNewerOnesAreRefused)
{
    struct Row {
        // The low 16 bits are the version number and the high bits are flags. 0x00010002 is
        // version 2 and opens; 0x00050003 is version 3 and is refused.
        uint32_t version;
        BlockFileState state;
    };
    // Flag bits say nothing about the version.
    for (Row row : {Row{0, BlockFileState::Valid}, Row{1, BlockFileState::Valid}, Row{2, BlockFileState::Valid},
                    Row{0x00010002, BlockFileState::Valid}, Row{3, BlockFileState::Invalid},
                    Row{0x00050003, BlockFileState::Invalid}, Row{0xFFFF, BlockFileState::Invalid}}) {
        FileSpec spec;
        spec.version = row.version;
        SB::Path path = Write(spec, SomeBlocks());
        LogCapture log;
        AssertCapture asserts;
        EXPECT_EQ(Open(path), row.state) << std::hex << row.version;
        // The whole word is kept, flags included, even when the file is refused.
        EXPECT_EQ(m_first.version, row.version);
        // The message must appear exactly when the file is refused, so a stray warning on a good
        // file fails as well. It prints the version without the flags, 65535 for 0xFFFF.
        EXPECT_EQ(log.Contains(path.string() + ": block file version " + std::to_string(row.version & 0xFFFF) +
                               " is newer than 2."),
                  row.state == BlockFileState::Invalid)
            << log.Text();
        EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
    }
}

TEST_F(BlockFileValidation, OtherFilesAreNotProjects)
{
    FileSpec spec;
    spec.magic = IO_MAGIC_INT_MASK;
    SB::Path path = Write(spec, SomeBlocks());
    LogCapture log;
    AssertCapture asserts;
    EXPECT_EQ(Open(path), BlockFileState::Invalid);
    EXPECT_TRUE(log.Contains(path.string() + ": not a project block file")) << log.Text();
    EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
}

TEST_F(BlockFileValidation, FileCutBeforeItsIndexWasInterrupted)
{
    FileSpec spec;
    spec.writeIndex = false;
    SB::Path unfinished = Write(spec, SomeBlocks());
    const Bytes finished = ReadFileBytes(Write(FileSpec{}, SomeBlocks()));

    // The cuts are a file whose index was never written, one that lacks only the last byte of its
    // end marker, one with just the 36 header bytes, and one that stops 64 bytes after the
    // headers. All keep both headers, so the verdict rests on the missing end marker.
    std::vector<Bytes> cuts = {ReadFileBytes(unfinished),
                               Bytes(finished.begin(), finished.end() - 1),
                               Bytes(finished.begin(), finished.begin() + 36),
                               Bytes(finished.begin(), finished.begin() + 100)};
    for (size_t i = 0; i < cuts.size(); ++i) {
        SB::Path path = m_dir / ("cut" + std::to_string(i) + ".vxg");
        WriteFileBytes(path, cuts[i]);
        LogCapture log;
        EXPECT_EQ(Open(path), BlockFileState::ConversionInterrupted) << i;
        EXPECT_TRUE(log.Contains(path.string() + ": the block file does not end with its index.")) << i;
    }
}

TEST_F(BlockFileValidation, EmptyFileWasInterrupted)
{
    SB::Path path = m_dir / "empty.vxg";
    WriteFileBytes(path, {});
    LogCapture log;
    AssertCapture asserts;
    EXPECT_EQ(Open(path), BlockFileState::ConversionInterrupted);
    EXPECT_TRUE(asserts.Contains("IO Error")); // the header reads
    EXPECT_TRUE(log.Contains(path.string() + ": the block file does not end with its index.")) << log.Text();
    // Nothing could be read, so this is the value a default FirstHeader carries. An empty file
    // therefore does not fail as a foreign one but is reported as interrupted.
    EXPECT_EQ(m_first.magicInt, IO_MAGIC_INT);
}

TEST_F(BlockFileValidation, FinishedFileWithoutBlocksIsCorrupted)
{
    SB::Path path = Write(FileSpec{}, {});
    LogCapture log;
    AssertCapture asserts;
    // The index itself is complete here, so the file is not taken for an interrupted one; it fails
    // only when the root block is looked up.
    EXPECT_EQ(Open(path), BlockFileState::Invalid);
    // The root's offset is 0: the "record" found there is the file's "vxpj".
    EXPECT_TRUE(log.Contains("tried to get offset of block at path 0, but it was zero."));
    EXPECT_TRUE(log.Contains("Attempt to read header from file at position 4, but BlockStart marker not found."));
    EXPECT_TRUE(log.Contains(path.string() + ": the root block cannot be read."));
    EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
}

TEST_F(BlockFileValidation, DamagedIndexesAreRefusedWithoutReadingOutsideTheFile)
{
    const Bytes good = ReadFileBytes(Write(FileSpec{}, SomeBlocks()));
    const size_t n = good.size();
    // Start of the index. From here lie the size at o, the nodes per frame at o + 4, the slot
    // count at o + 8 and the slots from o + 12. The stored index offset is at n - 12 and the end
    // marker at n - 4.
    const size_t o = n - 24 - 8 * 32;

    auto withU64 = [](Bytes bytes, size_t at, uint64_t v) {
        for (int i = 0; i < 8; ++i)
            bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
        return bytes;
    };
    auto withU32 = [](Bytes bytes, size_t at, uint32_t v) {
        PutU32(bytes, at, v);
        return bytes;
    };
    struct Row {
        const char* name;
        Bytes bytes;
        const char* log;
    };
    // Each row breaks one rule and leaves the end marker intact, so the file still counts as
    // finished. With the offset at o - 8, the count is read from o and is 32: that needs 280
    // bytes, but 288 remain. A node count of 73 is 1 + 8 + 64, the tree of height 2, and 4 time
    // points of 9 nodes need 36 slots where 32 exist.
    const std::vector<Row> rows = {
        {"offset past the end", withU64(good, n - 12, n + 1000), "offset points outside the file"},
        {"offset far past the end", withU64(good, n - 12, ~0ULL), "offset points outside the file"},
        {"offset inside the headers", withU64(good, n - 12, 4), "offset points outside the file"},
        {"offset into the records", withU64(good, n - 12, o - 8), "does not fill the bytes"},
        {"count larger than the slots", withU32(withU32(good, o + 8, 33), o, 33), "does not fill the bytes"},
        {"count of 2^30", withU32(good, o + 8, 1u << 30), "does not fill the bytes"},
        {"negative count", withU32(good, o + 8, 0xFFFFFFFF), "does not fill the bytes"},
        {"count differs from the slots", withU32(good, o, 16), "differs from its number of slots"},
        {"numbered for another height", withU32(good, o + 4, 73), "does not hold the main header's"},
        {"more time points than slots", withU32(good, 20, 4), "does not hold the main header's"},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SB::Path path = m_dir / ("bad" + std::to_string(i) + ".vxg");
        WriteFileBytes(path, row.bytes);
        m_index = BlockIndex();
        // A value no real index has. It shows that a refused file leaves the caller's index
        // untouched and not half filled.
        m_index.size = -7; // must survive a refused file
        LogCapture log;
        AssertCapture asserts;
        EXPECT_EQ(Open(path), BlockFileState::Invalid) << row.name;
        EXPECT_EQ(asserts.Count(), 0u) << row.name << "\n" << asserts.All();
        EXPECT_TRUE(log.Contains(path.string() + ": the block index ")) << row.name << "\n" << log.Text();
        EXPECT_TRUE(log.Contains(row.log)) << row.name << "\n" << log.Text();
        EXPECT_EQ(m_index.size, -7) << row.name;
    }

    // An index of zero slots, written by hand after the headers.
    Bytes empty(good.begin(), good.begin() + 36);
    AppendI32(empty, 0);
    AppendI32(empty, 9);
    AppendI32(empty, 0);
    AppendU64(empty, 36);
    AppendBytes(empty, {'I', 'N', 'D', 'X'});
    SB::Path path = m_dir / "noslots.vxg";
    WriteFileBytes(path, empty);
    LogCapture log;
    AssertCapture asserts;
    EXPECT_EQ(Open(path), BlockFileState::Invalid);
    EXPECT_TRUE(log.Contains("impossible number of slots"));
}

TEST_F(BlockFileValidation, DamagedRootRecordOrHeaderIsRefused)
{
    const SB::Path clean = Write(FileSpec{}, SomeBlocks());
    const Bytes good = ReadFileBytes(clean);
    // Besides checking the undamaged file, this fills m_index, from which the root's offset is
    // taken next. It must come before the damaged copies are opened.
    ASSERT_EQ(Open(clean), BlockFileState::Valid);
    const size_t root = static_cast<size_t>(m_index.GetOffset(0, 0));

    struct Row {
        const char* name;
        size_t at;
        uint32_t value;
        const char* message;
    };
    const std::vector<Row> rows = {
        {"start marker", root, 0, "the root block cannot be read."},
        {"record size", root + 4, 0x7FFFFFFF, "the root block cannot be read."},
        {"end marker", root + 20 + 4, 0, ""}, // patched below at the true end
        {"negative block size", 8, 0xFFFFFFFF, "the main header holds a negative size"},
        {"negative height", 24, 0xFFFFFFFF, "the main header holds a negative size"},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        Bytes bytes = good;
        const Row& row = rows[i];
        size_t at = row.at;
        if (std::string(row.name) == "end marker") {
            // The end marker follows the 20-byte record header and the payload. The payload length
            // depends on compression, so it is read from the record, 4 bytes after the start
            // marker.
            int32_t size;
            std::memcpy(&size, &bytes[root + 4], 4);
            at = root + 20 + static_cast<size_t>(size);
        }
        PutU32(bytes, at, row.value);
        SB::Path path = m_dir / ("root" + std::to_string(i) + ".vxg");
        WriteFileBytes(path, bytes);
        LogCapture log;
        AssertCapture asserts;
        EXPECT_EQ(Open(path), BlockFileState::Invalid) << row.name;
        // An empty message in a row stands for the root block message.
        EXPECT_TRUE(log.Contains(path.string() + ": " + (*row.message ? row.message : "the root block cannot be read.")))
            << row.name << "\n" << log.Text();
        EXPECT_EQ(asserts.Count(), 0u) << row.name << "\n" << asserts.All();
    }
}

} // namespace

namespace {

// A header the format cannot address: every size positive, block size times
// 2^height within an int, an index below 2^30 slots.
struct HeaderCase {
    const char* name;
    size_t at; // offset of the int32 in the file
    // Written through a cast to uint32_t, so -1 lands in the file as FF FF FF FF and reads back as
    // -1.
    int32_t value;
};

// Offsets 8, 12 and 16 are the block's x, y and z, 20 the time points, 24 the height, 28 the
// channels and 32 the data type. For the index row, 119304648 time points of 9 nodes make
// 1073741832, just above 2^30 = 1073741824. For the last row, 2^25 * 8 * 4 voxels of 2 bytes are
// 2^31 bytes, one more than an int holds.
constexpr HeaderCase kBrokenHeaders[] = {
    // Times the 2 blocks of a tree of height 1 it overflows an int.
    {"block size 0x7e000002", 8, 0x7e000002},
    {"block size 2^30 at height 1", 16, 1 << 30},
    {"no voxels in y", 12, 0},
    {"no time points", 20, 0},
    {"height 31", 24, 31},
    // 2^30 / 9 time points of 9 nodes need an index of 2^30 slots.
    {"index of 2^30 slots", 20, (1 << 30) / 9 + 1},
    // Blocks of a voxel type no record holds, or too large for a record.
    {"99 channels", 28, 99},
    {"no channels", 28, 0},
    {"data type 5", 32, 5},
    {"negative data type", 32, -1},
    {"block of 2^31 bytes", 8, 1 << 25},
};

} // namespace

TEST_F(BlockFileValidation, HeadersBeyondWhatTheFormatAddressesAreDamaged)
{
    const Bytes good = ReadFileBytes(Write(FileSpec{}, SomeBlocks()));
    for (const HeaderCase& c : kBrokenHeaders) {
        SCOPED_TRACE(c.name);
        Bytes bytes = good;
        PutU32(bytes, c.at, static_cast<uint32_t>(c.value));
        // The case name becomes part of the file name, so a new case needs a name that the file
        // system accepts.
        const SB::Path path = m_dir / (std::string(c.name) + ".vxg");
        WriteFileBytes(path, bytes);
        LogCapture log;
        AssertCapture asserts;
        EXPECT_EQ(Open(path), BlockFileState::Invalid);
        // The message is checked in two halves because the header's own values, which differ per
        // case, stand between them.
        EXPECT_TRUE(log.Contains(path.string() + ": the block file is damaged: its main header (block ")) << log.Text();
        EXPECT_TRUE(log.Contains(") lies outside what a block file addresses.")) << log.Text();
        EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
    }
}

TEST(BlockFileHeaderLimits, TheLargestAddressableHeadersPass)
{
    ProjectHeader header;
    // At height 0 the block size is multiplied by 2^0 = 1, so the largest int still fits.
    header.blockSize = glm::ivec3(INT32_MAX, 1, 1);
    header.frameCount = 1;
    header.pyramidHeight = 0;
    EXPECT_TRUE(HeaderWithinFormatLimits(header));
    header.blockSize = glm::ivec3(1 << 20);
    header.pyramidHeight = 10; // 2^30 voxels along each axis
    header.frameCount = 1;
    // The extent, 2^20 * 2^10 = 2^30, fits an int, so the index alone causes the refusal. Eleven
    // levels, 1 + 8 + ... + 8^10, make 1227133513 nodes, above 2^30.
    EXPECT_FALSE(HeaderWithinFormatLimits(header)) << "an index of 8^10 nodes";
    header.pyramidHeight = 9;
    // One level less leaves (8^10 - 1) / 7 = 153391689 nodes for the single time point, well below
    // the limit.
    EXPECT_TRUE(HeaderWithinFormatLimits(header));
}
