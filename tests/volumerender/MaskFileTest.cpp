// The octree mask file: its bytes as written, blocks read back, files cut
// short between an append and the index write, damaged indexes and records,
// exhibit mode, the queue of edited blocks up to the per-frame save, and the
// save itself: a block's voxels from its texture over its record, in the
// background.
#include "OctreeTestSupport.h"

#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/OctreeDriver.h"
#include "volumerender/UserCoordinateFrameTransformation.h"

#include "render/GL.h"

#include "support/GLContextFixture.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/ScopedTaskPool.h"
#include "support/TempDir.h"

#include "foundation/ConfigManager.h"
#include "foundation/MessageBox.h"
#include "foundation/TaskManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace OctreeTest;

namespace {

using ByteBuffer = std::vector<uint8_t>;

// A block of 5 x 3 x 2 voxels has mask blocks of 8 x 4 x 4: rows of 16
// bytes, 256 bytes of voxels, records of 280 bytes.
const glm::ivec3 kBlockSize(5, 3, 2);
constexpr uint64_t kVoxelBytes = 256;
constexpr uint64_t kRecordBytes = 280;
constexpr uint64_t kFirstRecord = 36;
// Height 2 of an octree: 73 nodes, an index of 128 entries (1048 bytes,
// longer than a record).
constexpr int kMaskPyramidHeight = 2;
constexpr uint64_t kCapacity = 128;
constexpr uint64_t kIndexBytes = 24 + 8 * kCapacity;

ByteBuffer ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return ByteBuffer(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::filesystem::path& path, const ByteBuffer& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

uint32_t U32(const ByteBuffer& b, uint64_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

uint64_t U64(const ByteBuffer& b, uint64_t at)
{
    uint64_t v = 0;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}

void PutU32(ByteBuffer& b, uint64_t at, uint32_t v)
{
    std::memcpy(b.data() + at, &v, 4);
}

void PutU64(ByteBuffer& b, uint64_t at, uint64_t v)
{
    std::memcpy(b.data() + at, &v, 8);
}

// The voxels of a mask texture as 16-bit ids, rows padded to 4 bytes.
ByteBuffer ReadTexture(VolumeTexture texture, uint64_t bytes)
{
    ByteBuffer out(bytes);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    texture.Bind(0);
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_UNSIGNED_SHORT, out.data());
    texture.Unbind();
    return out;
}

class MaskFileTest : public LumivoxTest::GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        ConfigManager::SetBoolVariable("demoMode", false);
        ConfigManager::SetIntVariable("maxLevel", 0);
        m_core.probe.SetInjectedTotalKB(uint64_t(2) << 20);
        SB::SetMessageBoxHandler([this](const SB::MessageBoxRequest& request) {
            m_reports.push_back(request.text);
            return int(SB::MB_RESULT_CANCEL);
        });
        m_dvr = std::make_unique<DenseVoxelRenderer>();
        auto fake = std::make_shared<PathProject>(m_dir / "volume.vxg", 8, kMaskPyramidHeight, kBlockSize);
        fake->SetPointer(fake);
        m_project = ProjectIO::Project(fake);
    }
    void TearDown() override
    {
        m_core.main.driver = nullptr;
        SB::SetMessageBoxHandler({});
        ConfigManager::SetBoolVariable("demoMode", false);
        m_dvr.reset();
        GLTest::TearDown();
    }

    std::unique_ptr<OctreeDriver> Open()
    {
        auto driver = std::make_unique<OctreeDriver>();
        driver->Init(m_project, &m_transformation, nullptr, m_dvr.get(), &m_core, false);
        return driver;
    }

    // A driver whose file holds a record for each of `nodes`, then the index.
    std::unique_ptr<OctreeDriver> Store(const std::vector<int>& nodes, bool writeIndex = true)
    {
        auto driver = Open();
        driver->ReserveMaskIndex();
        for (int node : nodes)
            driver->AppendMaskBlock(node);
        if (writeIndex)
            driver->WriteMaskIndex();
        return driver;
    }

    std::filesystem::path MaskPath() const { return m_dir / "volume.vxk"; }

    // A driver the core finds as its main project's, whose file holds a
    // record for each of `nodes`.
    std::unique_ptr<OctreeDriver> StoreFound(const std::vector<int>& nodes)
    {
        auto driver = Store(nodes);
        m_core.main.driver = driver.get();
        return driver;
    }

    // Runs the background writes of mask block saves and their completions.
    static void FinishSaves()
    {
        TaskManager::GetInstance().WaitUntilIdle();
        TaskManager::GetInstance().ProcessMainThreadTasks();
    }

    bool Reported(const std::string& text) const
    {
        return std::any_of(m_reports.begin(), m_reports.end(),
                           [&](const std::string& r) { return r.find(text) != std::string::npos; });
    }

    // Every node of `nodes` has its record where `records` says, and
    // nothing else has one.
    static void ExpectRecords(OctreeDriver& driver, const std::vector<std::pair<int, uint64_t>>& records)
    {
        const BlockIndex& index = driver.GetMaskIndex();
        ASSERT_EQ(index.offsets.size(), kCapacity);
        std::vector<uint64_t> expected(kCapacity, 0);
        for (const auto& [node, offset] : records)
            expected[node] = offset;
        EXPECT_EQ(index.offsets, expected);
    }

    LumivoxTest::TempDir m_home;
    LumivoxTest::ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
    LumivoxTest::TempDir m_dir;
    TestCore m_core;
    UserCoordinateFrameTransformation m_transformation;
    std::unique_ptr<DenseVoxelRenderer> m_dvr;
    ProjectIO::Project m_project;
    std::vector<std::string> m_reports;
};

TEST_F(MaskFileTest, WithoutAFileTheIndexIsEmptyAndNothingIsReported)
{
    auto driver = Open();
    EXPECT_EQ(driver->GetMaskIndex().size, 0);
    EXPECT_EQ(driver->GetMaskBlockSize(), glm::ivec3(8, 4, 4));
    EXPECT_EQ(driver->GetMaskBlockByteSize(), kVoxelBytes);
    driver->EnsureMaskBlock(3);
    driver->WriteMaskIndex();
    EXPECT_FALSE(std::filesystem::exists(MaskPath()));
    EXPECT_TRUE(m_reports.empty());
}

TEST_F(MaskFileTest, NewFileHeadersRecordsAndIndexByteForByte)
{
    auto driver = Open();
    driver->ReserveMaskIndex();
    driver->AppendMaskBlock(3);
    ByteBuffer file = ReadAll(MaskPath());
    ASSERT_EQ(file.size(), kFirstRecord + kRecordBytes);
    const ByteBuffer signature = {0x6D, 0x8A, 0xDA, 0x5E, 0x02, 0x00, 0x00, 0x00};
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), file.begin()));
    // Mask block size, frames, height and the two codes.
    const uint32_t header[] = {8, 4, 4, 1, kMaskPyramidHeight, 1, 1};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(U32(file, 8 + 4 * i), header[i]) << "header field " << i;
    // Start marker, size, frame, node, code; zero voxels; end marker.
    const ByteBuffer start = {0x66, 0x76, 0x67, 0x75};
    EXPECT_TRUE(std::equal(start.begin(), start.end(), file.begin() + kFirstRecord));
    EXPECT_EQ(U32(file, 40), kVoxelBytes);
    EXPECT_EQ(U32(file, 44), 0u);
    EXPECT_EQ(U32(file, 48), 3u);
    EXPECT_EQ(U32(file, 52), 2u);
    EXPECT_TRUE(std::all_of(file.begin() + 56, file.begin() + 56 + kVoxelBytes, [](uint8_t b) { return b == 0; }));
    const ByteBuffer end = {0x69, 0x78, 0x68, 0x46};
    EXPECT_TRUE(std::equal(end.begin(), end.end(), file.end() - 4));
    EXPECT_EQ(driver->GetMaskBlockFileOffset(3), kFirstRecord + 20);

    // A block appended at a later time point keeps the frame in its record
    // but is found under the node itself: one mask block per node.
    driver->SetCurrentFrame(2);
    driver->AppendMaskBlock(70);
    driver->WriteMaskIndex();
    file = ReadAll(MaskPath());
    const uint64_t second = kFirstRecord + kRecordBytes;
    const uint64_t indexAt = second + kRecordBytes;
    ASSERT_EQ(file.size(), indexAt + kIndexBytes);
    EXPECT_EQ(U32(file, second + 8), 2u);
    EXPECT_EQ(U32(file, second + 12), 70u);
    // capacity, nodes per frame, count, the offsets, the index position, "INDX".
    EXPECT_EQ(U32(file, indexAt), kCapacity);
    EXPECT_EQ(U32(file, indexAt + 4), 73u);
    EXPECT_EQ(U32(file, indexAt + 8), kCapacity);
    for (uint64_t i = 0; i < kCapacity; ++i) {
        const uint64_t expected = i == 3 ? kFirstRecord : i == 70 ? second : 0;
        EXPECT_EQ(U64(file, indexAt + 12 + 8 * i), expected) << "entry " << i;
    }
    EXPECT_EQ(U64(file, file.size() - 12), indexAt);
    EXPECT_EQ(std::string(file.end() - 4, file.end()), "INDX");
    EXPECT_EQ(driver->GetMaskIndexOffset(), indexAt);

    // Written once: a second call finds the index in place.
    driver->WriteMaskIndex();
    EXPECT_EQ(ReadAll(MaskPath()), file);
    EXPECT_TRUE(m_reports.empty());
}

TEST_F(MaskFileTest, StoredVoxelsReadBackIntoTheSlot)
{
    Store({1, 9});
    // What a save leaves at the node's voxels: one id per voxel.
    auto writer = Open();
    const uint64_t at = writer->GetMaskBlockFileOffset(9);
    ByteBuffer file = ReadAll(MaskPath());
    ByteBuffer voxels(kVoxelBytes);
    for (uint64_t i = 0; i < kVoxelBytes / 2; ++i) {
        const uint16_t id = static_cast<uint16_t>(i * 257 + 1);
        std::memcpy(voxels.data() + 2 * i, &id, 2);
    }
    std::copy(voxels.begin(), voxels.end(), file.begin() + at);
    WriteAll(MaskPath(), file);

    auto reader = Open();
    EXPECT_FALSE(reader->GetMaskBlockTexture(9).HasData());
    reader->EnsureMaskBlock(9);
    const VolumeTexture texture = reader->GetMaskBlockTexture(9);
    ASSERT_TRUE(texture.HasData());
    EXPECT_EQ(texture.GetSize(), glm::ivec3(8, 4, 4));
    EXPECT_EQ(ReadTexture(texture, kVoxelBytes), voxels);
    // A node without a record keeps the placeholder.
    reader->EnsureMaskBlock(5);
    EXPECT_FALSE(reader->GetMaskBlockTexture(5).HasData());
    EXPECT_TRUE(m_reports.empty());
}

TEST_F(MaskFileTest, AFileCutAfterAnAppendReopensWithEveryBlock)
{
    // Two blocks indexed, then a third appended over the index before the
    // stroke ended. The index was longer than the record: nothing of it may
    // stay behind the record.
    Store({1, 2});
    {
        auto driver = Open();
        driver->AppendMaskBlock(4);
    }
    const uint64_t records = kFirstRecord + 3 * kRecordBytes;
    ByteBuffer file = ReadAll(MaskPath());
    ASSERT_EQ(file.size(), records);
    EXPECT_NE(std::string(file.end() - 4, file.end()), "INDX");

    auto driver = Open();
    EXPECT_TRUE(Reported("Vxk file is broken."));
    ExpectRecords(*driver, {{1, kFirstRecord}, {2, kFirstRecord + kRecordBytes}, {4, kFirstRecord + 2 * kRecordBytes}});
    EXPECT_EQ(driver->GetMaskIndexOffset(), records);

    // The next append goes after the last record, not over the header; the
    // index then comes back.
    driver->AppendMaskBlock(6);
    driver->WriteMaskIndex();
    m_reports.clear();
    auto reopened = Open();
    EXPECT_TRUE(m_reports.empty());
    ExpectRecords(*reopened, {{1, kFirstRecord},
                              {2, kFirstRecord + kRecordBytes},
                              {4, kFirstRecord + 2 * kRecordBytes},
                              {6, records}});
    reopened->EnsureMaskBlock(6);
    EXPECT_TRUE(reopened->GetMaskBlockTexture(6).HasData());
}

TEST_F(MaskFileTest, ARecordCutShortIsDroppedAndWrittenOver)
{
    Store({1, 2}, false);
    ByteBuffer file = ReadAll(MaskPath());
    file.resize(kFirstRecord + kRecordBytes + 100);
    WriteAll(MaskPath(), file);

    auto driver = Open();
    EXPECT_TRUE(Reported("Vxk file is broken."));
    ExpectRecords(*driver, {{1, kFirstRecord}});
    EXPECT_EQ(driver->GetMaskIndexOffset(), kFirstRecord + kRecordBytes);
    driver->AppendMaskBlock(3);
    driver->WriteMaskIndex();
    EXPECT_EQ(ReadAll(MaskPath()).size(), kFirstRecord + 2 * kRecordBytes + kIndexBytes);
    m_reports.clear();
    auto reopened = Open();
    EXPECT_TRUE(m_reports.empty());
    ExpectRecords(*reopened, {{1, kFirstRecord}, {3, kFirstRecord + kRecordBytes}});
}

TEST_F(MaskFileTest, ADamagedIndexIsRebuiltFromTheRecords)
{
    struct Damage {
        const char* name;
        void (*apply)(ByteBuffer& file, uint64_t indexAt);
    };
    static const Damage kDamages[] = {
        {"huge count", [](ByteBuffer& f, uint64_t at) { PutU32(f, at + 8, 0x7FFFFFFF); }},
        {"capacity above count", [](ByteBuffer& f, uint64_t at) { PutU32(f, at, 4096); }},
        {"negative capacity", [](ByteBuffer& f, uint64_t at) { PutU32(f, at, 0xFFFFFFFF); }},
        {"index position in the header", [](ByteBuffer& f, uint64_t) { PutU64(f, f.size() - 12, 4); }},
        {"index position past the end", [](ByteBuffer& f, uint64_t) { PutU64(f, f.size() - 12, 1u << 30); }},
        {"entry past the records", [](ByteBuffer& f, uint64_t at) { PutU64(f, at + 12 + 8 * 5, 1u << 20); }},
        {"entry in the header", [](ByteBuffer& f, uint64_t at) { PutU64(f, at + 12 + 8 * 5, 8); }},
    };
    Store({0, 72});
    const ByteBuffer good = ReadAll(MaskPath());
    const uint64_t indexAt = kFirstRecord + 2 * kRecordBytes;
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.name);
        ByteBuffer file = good;
        damage.apply(file, indexAt);
        WriteAll(MaskPath(), file);
        m_reports.clear();
        auto driver = Open();
        EXPECT_TRUE(Reported("Vxk file is broken."));
        ExpectRecords(*driver, {{0, kFirstRecord}, {72, kFirstRecord + kRecordBytes}});
        EXPECT_EQ(driver->GetMaskBlockFileOffset(5), 0u);
        // Rewritten in place of the damaged one.
        driver->WriteMaskIndex();
        EXPECT_EQ(ReadAll(MaskPath()), good);
    }
}

TEST_F(MaskFileTest, DamagedRecordsAreRefused)
{
    struct Case {
        const char* name;
        uint64_t at;   // from the start of the record
        uint32_t value;
        const char* logged;   // empty when only the report says
        const char* reported;
        uint64_t endMarkerAt = 0; // a whole record of another size when set
    };
    const Case kCases[] = {
        {"size 0", 4, 0, "Attempt to read header from file at position 56, but bad block size 0 found.",
         "Failed to read block 1 at 36"},
        {"size above 2^30", 4, (1u << 30) + 1,
         "Attempt to read header from file at position 56, but bad block size 1073741825 found.",
         "Failed to read block 1 at 36"},
        {"no start marker", 0, 0, "BlockStart marker not found", "Failed to read block 1 at 36"},
        {"another block size", 4, kVoxelBytes - 4, "", "Failed to read block 36", kRecordBytes - 8},
        {"no end marker", kRecordBytes - 4, 0, "", "Failed to read block 36"},
    };
    Store({1});
    const ByteBuffer good = ReadAll(MaskPath());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ByteBuffer file = good;
        PutU32(file, kFirstRecord + c.at, c.value);
        if (c.endMarkerAt != 0)
            PutU32(file, kFirstRecord + c.endMarkerAt, IO_BLOCK_END);
        WriteAll(MaskPath(), file);
        m_reports.clear();
        LumivoxTest::LogCapture log;
        auto driver = Open();
        driver->EnsureMaskBlock(1);
        EXPECT_FALSE(driver->GetMaskBlockTexture(1).HasData());
        if (*c.logged) {
            EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        }
        EXPECT_TRUE(Reported(c.reported));
    }
}

TEST_F(MaskFileTest, FailedAppendsRecordNothing)
{
    // An entry outside the index writes nothing at all.
    auto driver = Open();
    driver->ReserveMaskIndex();
    driver->AppendMaskBlock(static_cast<int>(kCapacity));
    EXPECT_TRUE(Reported("Out of index."));
    EXPECT_FALSE(std::filesystem::exists(MaskPath()));

    // A file that cannot be opened: no offset, the append position stays.
    std::filesystem::create_directory(MaskPath());
    auto blocked = Open();
    blocked->ReserveMaskIndex();
    const uint64_t position = blocked->GetMaskIndexOffset();
    blocked->AppendMaskBlock(3);
    EXPECT_TRUE(Reported("Failed to append to mask file"));
    EXPECT_EQ(blocked->GetMaskIndexOffset(), position);
    ExpectRecords(*blocked, {});
    m_reports.clear();
    EXPECT_EQ(blocked->GetMaskBlockFileOffset(3), 0u);
    EXPECT_TRUE(Reported("Mask block meta data is corrupted."));
}

TEST_F(MaskFileTest, DemoModeWritesNothingAndDropsEdits)
{
    ConfigManager::SetBoolVariable("demoMode", true);
    auto driver = Open();
    driver->ReserveMaskIndex();
    driver->AppendMaskBlock(1);
    driver->WriteMaskIndex();
    EXPECT_FALSE(std::filesystem::exists(MaskPath()));
    driver->AddEditedMaskBlock(1);
    driver->QueueEditedMaskBlocks();
    EXPECT_TRUE(driver->GetEditedMaskBlocks().empty());
    EXPECT_TRUE(driver->GetMaskBlocksToSave().empty());
}

TEST_F(MaskFileTest, EditedBlocksWithDataAreSavedOnePerFrame)
{
    auto driver = Store({1, 2});
    driver->EnsureMaskBlock(1);
    driver->EnsureMaskBlock(2);
    for (int node : {1, 2, 3}) // 3 has no resident block: nothing to save
        driver->AddEditedMaskBlock(node);
    driver->QueueEditedMaskBlocks();
    EXPECT_TRUE(driver->GetEditedMaskBlocks().empty());
    EXPECT_EQ(driver->GetMaskBlocksToSave(), (std::unordered_set<int32_t>{1, 2}));

    driver->SetFixedResolutionMode(true);
    std::vector<std::string>& calls = m_core.main.roi.calls;
    const auto saves = [&] {
        return std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("Save ", 0) == 0; });
    };
    driver->Update();
    EXPECT_EQ(saves(), 1);
    EXPECT_TRUE(driver->GetMaskSaveBusy());
    driver->Update(); // the first save is still running
    EXPECT_EQ(saves(), 1);
    driver->SetMaskSaveBusy(false);
    driver->Update();
    EXPECT_EQ(saves(), 2);
    EXPECT_TRUE(driver->GetMaskBlocksToSave().empty());
}

TEST_F(MaskFileTest, ASavedBlockGoesOverItsRecordAndClearsTheBusyFlag)
{
    auto driver = StoreFound({2, 4});
    driver->EnsureMaskBlock(4);
    const ByteBuffer before = ReadAll(MaskPath());

    // An edit of node 4's mask block, as the mask pass leaves it.
    Raster edited = Raster::ConstructEmpty(Raster::R16, glm::ivec3(8, 4, 4));
    for (uint64_t i = 0; i < edited.GetDataSize() / 2; ++i) {
        const uint16_t id = static_cast<uint16_t>(3 * i + 1);
        std::memcpy(edited.GetData() + 2 * i, &id, 2);
    }
    driver->GetMaskBlockTexture(4).Upload(edited);

    LumivoxTest::LogCapture log;
    driver->SetMaskSaveBusy(true);
    driver->SaveMaskBlock(4, kBlockSize);
    FinishSaves();
    EXPECT_FALSE(driver->GetMaskSaveBusy());
    EXPECT_TRUE(log.Contains("Mask raster saved."));
    EXPECT_FALSE(log.Contains("Failed saving"));

    // Only node 4's voxels changed.
    ByteBuffer expected = before;
    const uint64_t at = driver->GetMaskBlockFileOffset(4);
    std::memcpy(expected.data() + at, edited.GetData(), edited.GetDataSize());
    EXPECT_EQ(ReadAll(MaskPath()), expected);
    EXPECT_TRUE(m_reports.empty());
}

TEST_F(MaskFileTest, ABlockWithoutARecordOrNotResidentIsNotSaved)
{
    auto driver = StoreFound({2});
    const ByteBuffer before = ReadAll(MaskPath());

    driver->SetMaskSaveBusy(true);
    driver->SaveMaskBlock(5, kBlockSize);
    // Cleared at once: no write was started.
    EXPECT_FALSE(driver->GetMaskSaveBusy());
    EXPECT_TRUE(Reported("Mask block meta data is corrupted."));
    FinishSaves();
    EXPECT_EQ(ReadAll(MaskPath()), before);

    // A record whose block is not resident is not written either.
    LumivoxTest::LogCapture log;
    driver->SetMaskSaveBusy(true);
    driver->SaveMaskBlock(2, kBlockSize);
    EXPECT_FALSE(driver->GetMaskSaveBusy());
    EXPECT_TRUE(log.Contains("Mask block 2 is not resident as a whole block; it is not saved."));
    FinishSaves();
    EXPECT_EQ(ReadAll(MaskPath()), before);
}

TEST_F(MaskFileTest, AFailedWriteIsLoggedAndStillClearsTheBusyFlag)
{
    auto driver = StoreFound({4});
    driver->EnsureMaskBlock(4);
    // Nothing can be opened for writing where the file was.
    std::filesystem::remove(MaskPath());
    std::filesystem::create_directory(MaskPath());

    LumivoxTest::LogCapture log;
    driver->SetMaskSaveBusy(true);
    driver->SaveMaskBlock(4, kBlockSize);
    FinishSaves();
    EXPECT_TRUE(log.Contains("Failed saving mask block 4"));
    EXPECT_TRUE(log.Contains("Mask raster saved."));
    EXPECT_FALSE(driver->GetMaskSaveBusy());
}

TEST_F(MaskFileTest, ADriverGoneDuringTheWriteIsNotTouched)
{
    auto driver = StoreFound({4});
    driver->EnsureMaskBlock(4);
    driver->SetMaskSaveBusy(true);
    driver->SaveMaskBlock(4, kBlockSize);
    // The project is closed while the block is written: the completion
    // looks the driver up again and finds none.
    m_core.main.driver = nullptr;
    driver.reset();
    LumivoxTest::LogCapture log;
    FinishSaves();
    EXPECT_TRUE(log.Contains("Mask raster saved."));
    EXPECT_TRUE(m_reports.empty());

    // A driver still open but no longer the project's keeps its flag.
    auto other = Open();
    other->EnsureMaskBlock(4);
    other->SetMaskSaveBusy(true);
    other->SaveMaskBlock(4, kBlockSize);
    FinishSaves();
    EXPECT_TRUE(other->GetMaskSaveBusy());
}

TEST_F(MaskFileTest, ABlockQueuedBeforeItsProjectClosedIsStillWrittenWhereItBelongs)
{
    LumivoxTest::ScopedTaskPool restore;
    auto driver = StoreFound({2, 4});
    driver->EnsureMaskBlock(4);
    Raster edited = Raster::ConstructEmpty(Raster::R16, glm::ivec3(8, 4, 4));
    for (uint64_t i = 0; i < edited.GetDataSize(); ++i)
        edited.GetData()[i] = static_cast<uint8_t>(i * 7 + 1);
    driver->GetMaskBlockTexture(4).Upload(edited);
    const uint64_t at = driver->GetMaskBlockFileOffset(4);
    ByteBuffer expected = ReadAll(MaskPath());
    std::memcpy(expected.data() + at, edited.GetData(), edited.GetDataSize());

    // The job waits while the project is closed and its driver destroyed:
    // it holds the path, the offset and the voxels of the moment it was
    // queued, and touches neither project nor driver.
    TaskManager::GetInstance().Start(0);
    driver->SetMaskSaveBusy(true);
    driver->SaveMaskBlock(4, kBlockSize);
    m_core.main.driver = nullptr;
    driver.reset();
    LumivoxTest::LogCapture log;
    TaskManager::GetInstance().Start(1);
    FinishSaves();
    EXPECT_EQ(ReadAll(MaskPath()), expected);
    EXPECT_TRUE(log.Contains("Mask raster saved."));
    EXPECT_FALSE(log.Contains("Failed saving"));
    EXPECT_TRUE(m_reports.empty());
}

TEST_F(MaskFileTest, AfterRenderRerunsTheMaskPassOverEveryBlockOnce)
{
    auto driver = Open();
    driver->ResetMaskBlockFlags(true);
    // Without block masks the renderer's flags are left alone.
    m_dvr->SetMaskPassRerun(true);
    driver->AfterRender();
    EXPECT_TRUE(m_dvr->GetMaskPassRerun());

    m_dvr->SetUseBlockMasks(true);
    driver->AfterRender();
    EXPECT_FALSE(m_dvr->GetMaskPassRerun());
    EXPECT_TRUE(m_dvr->GetMaskPassAllBlocks());
    for (int node = 0; node < driver->GetNodeCount(); ++node)
        ASSERT_FALSE(driver->GetMaskBlockFlag(node)) << node;
    driver->AfterRender();
    EXPECT_FALSE(m_dvr->GetMaskPassAllBlocks());
}

} // namespace
