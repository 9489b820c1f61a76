// OctreeDriver: the octree mask file (".vxk") and the mask-block bookkeeping
// around it.
//
// The file is the signature (8 bytes), the project header (28 bytes), the
// mask block records in the order they were first stored and the index of
// those records, whose last 4 bytes are "INDX". A record keeps its position
// for the life of the file: SaveMaskBlock rewrites a block's voxels in
// place. New records go where the index starts; the index comes back at the
// end of a stroke or a mask pass (WriteMaskIndex). Until then the file ends
// with the last record, which is why opening a file without an index
// rebuilds it from the records instead of dropping them.
#include "volumerender/OctreeDriver.h"

#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/VolumeRenderHost.h"

#include "render/GL.h"

#include "projectstore/BlockRecord.h"

#include "foundation/Assert.h"
#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/Raster.h"
#include "foundation/Serialisation.h"
#include "foundation/TaskManager.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <system_error>

namespace {

constexpr uint32_t kMaskFileVersion = 2;
constexpr int32_t kMaskRecordCode = 2;
constexpr uint32_t kMaskFileTextureUnit = 6;
// capacity, nodesPerFrame and count before the offsets; indexOffset and the
// magic after them.
constexpr uint64_t kIndexFixedBytes = 4 + 4 + 4 + 8 + 4;

bool FileExists(const SB::Path& path, uint64_t* size = nullptr)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return false;
    if (size) {
        const auto bytes = std::filesystem::file_size(path, error);
        *size = error ? 0 : static_cast<uint64_t>(bytes);
    }
    return true;
}

// Cuts whatever lies behind `end` (a stale index) off the file. The handle
// must have flushed its writes.
void TruncateFile(const SB::Path& path, uint64_t end)
{
    std::error_code error;
    std::filesystem::resize_file(path, end, error);
    if (error) {
        Print(LOG_ERROR, "Could not cut the mask file %s at %llu: %s", SB::PathToUtf8(path).c_str(),
              static_cast<unsigned long long>(end), error.message().c_str());
    }
}

bool ReadTail(const SB::FileHandle& file, uint64_t fileSize, uint32_t& tail)
{
    tail = 0;
    if (fileSize < 4)
        return false;
    file.Seek(static_cast<size_t>(fileSize - 4));
    return file.ReadUInt(tail);
}

} // namespace

uint64_t OctreeDriver::GetMaskBlockByteSize() const
{
    const uint64_t row = (static_cast<uint64_t>(std::max(m_maskBlockSize.x, 0)) * 2 + 3) & ~uint64_t(3);
    return row * static_cast<uint64_t>(std::max(m_maskBlockSize.y, 0)) *
           static_cast<uint64_t>(std::max(m_maskBlockSize.z, 0));
}

bool OctreeDriver::IsDemoMode() const
{
    return ConfigManager::GetBoolVariable("demoMode");
}

bool OctreeDriver::HasMaskRecord(int32_t node) const
{
    if (node < 0)
        return false;
    const uint64_t entries =
        std::min<uint64_t>(static_cast<uint64_t>(std::max(m_maskIndex.size, 0)), m_maskIndex.offsets.size());
    return static_cast<uint64_t>(node) < entries && m_maskIndex.offsets[node] != 0;
}

void OctreeDriver::ReserveMaskIndex()
{
    if (!m_project.GetImplementation())
        return;
    m_maskIndex.Reserve(m_treeK, m_project.GetFrameCount(), m_project.GetPyramidHeight());
}

void OctreeDriver::OpenMaskFile()
{
    m_maskIndex = BlockIndex();
    m_maskIndexOffset = 0;
    m_maskIndexStale = false;
    m_maskFileSignature = FileSignature();
    m_maskFileHeader = ProjectHeader();
    if (m_maskFilePath.empty())
        return;
    const SB::Path path = SB::PathFromWide(m_maskFilePath);
    if (!FileExists(path))
        return;

    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ_UPDATE, SB::Location::WorkingDir);
    if (!file.Valid()) {
        Print(LOG_ERROR, "Could not open the mask file %s.", SB::PathToUtf8(path).c_str());
        return;
    }
    const uint64_t fileSize = file.GetSize();
    if (fileSize < IO_RECORDS_START) {
        // Not even the headers: the next append starts the file afresh.
        Print(LOG_ERROR, "The mask file %s is %llu bytes long, too short for its headers.",
              SB::PathToUtf8(path).c_str(), static_cast<unsigned long long>(fileSize));
        return;
    }
    SB::ReadFromFile(file, m_maskFileSignature);
    SB::ReadFromFile(file, m_maskFileHeader);

    if (ReadMaskIndex(file, fileSize))
        return;
    VXASSERT(false, "Vxk file is broken.");
    RebuildMaskIndex(file, fileSize);
}

bool OctreeDriver::ReadMaskIndex(const SB::FileHandle& file, uint64_t fileSize)
{
    uint32_t tail = 0;
    if (!ReadTail(file, fileSize, tail) || tail != IO_INDEX_TABLE_DONE)
        return false;
    if (fileSize < IO_RECORDS_START + kIndexFixedBytes)
        return false;
    file.Seek(static_cast<size_t>(fileSize - 12));
    uint64_t position = 0;
    if (!file.ReadUInt64(position))
        return false;
    // The index runs from its position to the end of the file: its count is
    // fixed by the bytes it spans, and nothing else is believed.
    if (position < IO_RECORDS_START || position > fileSize - kIndexFixedBytes)
        return false;
    const uint64_t offsetBytes = fileSize - kIndexFixedBytes - position;
    if (offsetBytes % 8 != 0 || offsetBytes / 8 >= BlockIndex::kMaxSlots)
        return false;
    const uint64_t count = offsetBytes / 8;

    BlockIndex index;
    file.Seek(static_cast<size_t>(position));
    SB::ReadFromFile(file, index);
    if (index.offsets.size() != count || index.size < 0 || static_cast<uint64_t>(index.size) != count ||
        index.indexOffset != position || index.index_magicword != IO_INDEX_TABLE_DONE)
        return false;
    // Every record the index names must lie whole before the index.
    const uint64_t recordBytes = BlockRecordHeader::kFramingSize + GetMaskBlockByteSize();
    for (uint64_t offset : index.offsets) {
        if (offset != 0 && (offset < IO_RECORDS_START || offset > position || position - offset < recordBytes))
            return false;
    }
    m_maskIndex = std::move(index);
    m_maskIndexOffset = position;
    m_maskIndexStale = false;
    return true;
}

void OctreeDriver::RebuildMaskIndex(const SB::FileHandle& file, uint64_t fileSize)
{
    m_maskIndex = BlockIndex();
    ReserveMaskIndex();
    const uint64_t expected = GetMaskBlockByteSize();
    uint64_t position = IO_RECORDS_START;
    int32_t found = 0;
    while (fileSize - position >= BlockRecordHeader::kFramingSize) {
        file.Seek(static_cast<size_t>(position));
        BlockRecordHeader header;
        if (!header.Read(file))
            break;
        const uint64_t end = position + BlockRecordHeader::kFramingSize + static_cast<uint64_t>(header.size);
        if (end > fileSize)
            break;
        file.Seek(static_cast<size_t>(end - 4));
        uint32_t marker = 0;
        if (!file.ReadUInt(marker) || marker != IO_BLOCK_END)
            break;
        // Records of another size are stepped over: they could never be read.
        // A node stored twice keeps its later record, as appending did.
        if (static_cast<uint64_t>(header.size) == expected && header.pyramidPath >= 0 &&
            static_cast<uint64_t>(header.pyramidPath) < m_maskIndex.offsets.size()) {
            m_maskIndex.offsets[header.pyramidPath] = position;
            ++found;
        }
        position = end;
    }
    Print(LOG_INFO, "Rebuilt the mask index: %d blocks found, records end at %llu.", found,
          static_cast<unsigned long long>(position));
    m_maskIndexOffset = position;
    m_maskIndex.indexOffset = position;
    m_maskIndexStale = true;
}

void OctreeDriver::EnsureMaskBlock(int32_t node)
{
    if (node < 0 || static_cast<size_t>(node) >= m_maskSlots.size())
        return;
    if (!m_maskSlots[node].HasData() && HasMaskRecord(node))
        LoadMaskBlocks(GetMaskBlockByteSize(), {node});
    m_maskSlots[node].Bind(kMaskFileTextureUnit);
}

void OctreeDriver::LoadMaskBlocks(uint64_t /*byteSize*/, const std::vector<int32_t>& nodes)
{
    SB::FileHandle file = SB::FileSystem::OpenFile(SB::PathFromWide(m_maskFilePath), SB::IFile::FILE_READ_UPDATE,
                                                   SB::Location::WorkingDir);
    if (!file.Valid()) {
        Print(LOG_ERROR, "Could not open the mask file %s.", SB::PathToUtf8(SB::PathFromWide(m_maskFilePath)).c_str());
        return;
    }
    for (int32_t node : nodes) {
        if (HasMaskRecord(node) && static_cast<size_t>(node) < m_maskSlots.size())
            ReadMaskBlock(file, node);
        else
            VXASSERT(false, "Mask block meta data is corrupted.");
    }
}

void OctreeDriver::ReadMaskBlock(const SB::FileHandle& file, int32_t node)
{
    if (!HasMaskRecord(node) || static_cast<size_t>(node) >= m_maskSlots.size()) {
        VXASSERT(false, "Mask block meta data is corrupted.");
        return;
    }
    const uint64_t offset = m_maskIndex.offsets[node];
    file.Seek(static_cast<size_t>(offset));
    BlockRecord record;
    if (!record.header.Read(file)) {
        VXASSERT(false, "Failed to read block %d at %lld", node, static_cast<long long>(offset));
        return;
    }
    // A record of another size would make the texture read past its bytes.
    if (static_cast<uint64_t>(record.header.size) != GetMaskBlockByteSize() || !record.ReadPayload(file)) {
        VXASSERT(false, "Failed to read block %lld", static_cast<long long>(offset));
        return;
    }

    std::shared_ptr<uint8_t> bytes(new (std::nothrow) uint8_t[record.payload->size()], std::default_delete<uint8_t[]>());
    if (!bytes) {
        VXASSERT(false, "Failed to read block %lld", static_cast<long long>(offset));
        return;
    }
    std::memcpy(bytes.get(), record.payload->data(), record.payload->size());
    Raster raster = Raster::ConstructFromData(Raster::R16, m_maskBlockSize, std::move(bytes));

    VolumeTexture texture;
    texture.Reset();
    texture.Upload(raster);
    texture.Bind(kMaskFileTextureUnit);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    texture.Unbind();
    m_maskSlots[node] = texture;
}

void OctreeDriver::AppendMaskBlock(int32_t node)
{
    if (IsDemoMode() || m_maskFilePath.empty())
        return;
    // An entry outside the index could never be found again: nothing is
    // written for it.
    const uint64_t entries =
        std::min<uint64_t>(static_cast<uint64_t>(std::max(m_maskIndex.size, 0)), m_maskIndex.offsets.size());
    if (node < 0 || static_cast<uint64_t>(node) >= entries) {
        VXASSERT(false, "Out of index.");
        return;
    }

    const SB::Path path = SB::PathFromWide(m_maskFilePath);
    uint64_t existingSize = 0;
    // A file too short for its headers is started again.
    const bool exists = FileExists(path, &existingSize) && existingSize >= IO_RECORDS_START;
    SB::FileHandle file = SB::FileSystem::OpenFile(
        path, exists ? SB::IFile::FILE_READ_UPDATE : SB::IFile::FILE_WRITE_UPDATE, SB::Location::WorkingDir);
    if (!file.Valid()) {
        VXASSERT(false, "Failed to append to mask file");
        return;
    }

    uint64_t recordPosition = m_maskIndexOffset;
    if (!exists) {
        FileSignature signature;
        signature.magicInt = IO_MAGIC_INT_MASK;
        signature.version = kMaskFileVersion;
        ProjectHeader header;
        header.blockSize = m_maskBlockSize;
        header.frameCount = m_project.GetFrameCount();
        header.pyramidHeight = m_project.GetPyramidHeight();
        header.channelCount = 1;
        header.dataType = 1;
        SB::WriteToFile(file, signature);
        SB::WriteToFile(file, header);
        file.Flush();
        if (file.GetSize() != IO_RECORDS_START) {
            VXASSERT(false, "Failed to append to mask file");
            return;
        }
        m_maskFileSignature = signature;
        m_maskFileHeader = header;
        // Offsets into a file that is gone mean nothing in the new one.
        std::fill(m_maskIndex.offsets.begin(), m_maskIndex.offsets.end(), 0);
        recordPosition = IO_RECORDS_START;
    }
    if (recordPosition < IO_RECORDS_START) {
        // An existing file whose index was never read: its records lie
        // unknown, so appending would overwrite one of them or the headers.
        VXASSERT(false, "Failed to append to mask file");
        return;
    }

    const uint64_t bytes = GetMaskBlockByteSize();
    BlockRecord record;
    record.header.size = static_cast<int32_t>(bytes);
    record.header.timepoint = m_currentFrame;
    record.header.pyramidPath = node;
    record.header.reserved = kMaskRecordCode;
    try {
        record.payload = std::make_shared<const BlockRecord::Bytes>(static_cast<size_t>(bytes), uint8_t(0));
    } catch (const std::bad_alloc&) {
        VXASSERT(false, "Failed to append to mask file");
        return;
    }
    file.Seek(static_cast<size_t>(recordPosition));
    if (!record.Write(file)) {
        // The offset stays where it was: a later save must not write where
        // no whole record is.
        VXASSERT(false, "Failed to append to mask file");
        return;
    }
    const uint64_t end = recordPosition + BlockRecordHeader::kFramingSize + bytes;
    // A longer index written before would leave its "INDX" behind the record
    // and pass for an up-to-date one.
    if (file.GetSize() > end)
        TruncateFile(path, end);

    m_maskIndex.SetOffsetAt(static_cast<uint64_t>(node), recordPosition);
    m_maskIndexOffset = end;
    m_maskIndex.indexOffset = end;
    m_maskIndexStale = true;
}

void OctreeDriver::WriteMaskIndex()
{
    if (m_maskFilePath.empty())
        return;
    const SB::Path path = SB::PathFromWide(m_maskFilePath);
    if (!FileExists(path))
        return;
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ_UPDATE, SB::Location::WorkingDir);
    if (!file.Valid()) {
        Print(LOG_ERROR, "Could not open the mask file %s to write its index.", SB::PathToUtf8(path).c_str());
        return;
    }
    const uint64_t fileSize = file.GetSize();
    uint32_t tail = 0;
    const bool indexed = ReadTail(file, fileSize, tail) && tail == IO_INDEX_TABLE_DONE;
    if (indexed && !m_maskIndexStale)
        return;
    if (m_maskIndexOffset < IO_RECORDS_START || m_maskIndexOffset > fileSize) {
        // A file that appeared or shrank behind the driver's back: where its
        // records end is unknown.
        Print(LOG_ERROR, "Not writing the index of the mask file %s: its records end at %llu, the file at %llu.",
              SB::PathToUtf8(path).c_str(), static_cast<unsigned long long>(m_maskIndexOffset),
              static_cast<unsigned long long>(fileSize));
        return;
    }
    // The index goes right after the last whole record, over whatever a
    // broken append or an old index left there.
    m_maskIndex.indexOffset = m_maskIndexOffset;
    m_maskIndex.index_magicword = IO_INDEX_TABLE_DONE;
    file.Seek(static_cast<size_t>(m_maskIndexOffset));
    SB::WriteToFile(file, m_maskIndex);
    file.Flush();
    const uint64_t end = m_maskIndexOffset + kIndexFixedBytes + 8 * m_maskIndex.offsets.size();
    if (file.GetSize() > end)
        TruncateFile(path, end);
    m_maskIndexStale = false;
}

uint64_t OctreeDriver::GetMaskBlockFileOffset(int32_t node) const
{
    if (!HasMaskRecord(node)) {
        VXASSERT(false, "Mask block meta data is corrupted.");
        return 0;
    }
    return m_maskRecordHeaderSize + m_maskIndex.offsets[node];
}

void OctreeDriver::SaveMaskBlock(int32_t node, const glm::ivec3& blockSize)
{
    // Offset 0 means the node has no record: there is nowhere to write.
    const uint64_t offset = GetMaskBlockFileOffset(node);
    const glm::ivec3 maskSize = MaskBlockSizeFor(blockSize);
    VolumeTexture texture = GetMaskBlockTexture(node);
    if (offset == 0 || !texture.HasData() || texture.GetSize() != maskSize) {
        if (offset != 0)
            Print(LOG_ERROR, "Mask block %d is not resident as a whole block; it is not saved.", node);
        SetMaskSaveBusy(false);
        return;
    }

    // Rows of the raster are padded to 4 bytes, as in the file.
    auto raster = std::make_shared<Raster>(Raster::ConstructEmpty(Raster::R16, maskSize));
    if (!raster->Valid() || raster->GetDataSize() != GetMaskBlockByteSize() || !texture.ReadBackR16(*raster)) {
        Print(LOG_ERROR, "Could not hold mask block %d for saving.", node);
        SetMaskSaveBusy(false);
        return;
    }

    const std::wstring path = m_maskFilePath;
    IVolumeRenderCore* core = m_core;
    const bool isAttached = m_isAttachedProject;
    TaskManager::GetInstance().AddTask([=](std::function<void()>& completion) {
        SB::FileHandle file =
            SB::FileSystem::OpenFile(SB::PathFromWide(path), SB::IFile::FILE_READ_UPDATE, SB::Location::WorkingDir);
        bool written = file.Valid();
        if (written) {
            file.Seek(static_cast<size_t>(offset));
            written = file.Write(reinterpret_cast<const char*>(raster->GetData()),
                                 static_cast<size_t>(raster->GetDataSize()));
            file.Flush();
        }
        if (!written)
            Print(LOG_INFO, "Failed saving mask block %d", node);
        // The driver is looked up again: the project may have been closed
        // while the block was written.
        completion = [core, isAttached]() {
            Print(LOG_INFO, "Mask raster saved.");
            if (OctreeDriver* current = FindInCore(core, isAttached))
                current->SetMaskSaveBusy(false);
        };
    });
}

void OctreeDriver::QueueEditedMaskBlocks()
{
    if (IsDemoMode()) {
        m_editedMaskBlocks.clear();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_maskSaveMutex);
        for (int32_t node : m_editedMaskBlocks) {
            if (node >= 0 && static_cast<size_t>(node) < m_maskSlots.size() && m_maskSlots[node].HasData())
                m_maskBlocksToSave.insert(node);
        }
    }
    m_editedMaskBlocks.clear();
}

std::unordered_set<int32_t> OctreeDriver::GetMaskBlocksToSave()
{
    std::lock_guard<std::mutex> lock(m_maskSaveMutex);
    return m_maskBlocksToSave;
}

bool OctreeDriver::GetMaskSaveBusy()
{
    std::lock_guard<std::mutex> lock(m_maskSaveMutex);
    return m_maskSaveBusy;
}

void OctreeDriver::ResetMaskBlockFlags(bool value)
{
    std::fill(m_maskBlockFlags.begin(), m_maskBlockFlags.end(), value);
}

void OctreeDriver::AfterRender()
{
    if (!m_dvr || !m_dvr->GetUseBlockMasks())
        return;
    if (m_dvr->GetMaskPassRerun()) {
        m_dvr->SetMaskPassRerun(false);
        m_dvr->SetMaskPassAllBlocks(true);
        ResetMaskBlockFlags(false);
    } else if (m_dvr->GetMaskPassAllBlocks()) {
        m_dvr->SetMaskPassAllBlocks(false);
    }
}
