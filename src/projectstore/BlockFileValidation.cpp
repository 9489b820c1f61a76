#include "projectstore/BlockFileValidation.h"

#include "projectstore/BlockRecord.h"
#include "projectstore/ProjectTypes.h"

#include "foundation/Log.h"
#include "foundation/MemoryFile.h"
#include "foundation/Serialisation.h"
#include "foundation/SizeArithmetic.h"

#include <glm/common.hpp>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <utility>

namespace {

// int32 size, int32 nodesPerFrame, int32 N, u64 indexOffset, u32 magic.
constexpr uint64_t kValidatedIndexFixedSize = 24;
constexpr uint64_t kIndexCountsSize = 12;
// A block payload's packed and raw lengths (two int32) in front of its data.
constexpr uint64_t kPayloadLengthsSize = 8;

std::string ValidatedFilePathText(const SB::FileHandle& file)
{
    std::string path = SB::PathToUtf8(file.GetPath());
    return path.empty() ? std::string("(memory)") : path;
}

// The three int32 in front of the stored offsets, read without the
// serialiser: they only decide whether the index is worth reading at all.
bool ReadIndexCounts(const SB::FileHandle& file, uint64_t offset, int32_t& slots, int32_t& count)
{
    int32_t nodesPerFrame = 0;
    file.Seek(offset);
    return file.ReadInt(slots) && file.ReadInt(nodesPerFrame) && file.ReadInt(count);
}

// Logs a failed check, "FILE: what is wrong.", as an error and keeps the
// line without its full stop in `why` (when given) as a status of `code`;
// returns `state`.
BlockFileState FailedCheck(BlockFileState state, SB::Status* why, SB::Status::Code code, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

BlockFileState FailedCheck(BlockFileState state, SB::Status* why, SB::Status::Code code, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string line(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
    std::vsnprintf(line.data(), line.size(), format, again);
    va_end(again);
    line.resize(static_cast<size_t>(std::max(length, 0)));
    Print(LOG_ERROR, "%s.", line.c_str());
    if (why)
        *why = SB::Status::Error(code, line);
    return state;
}

BlockFileState ReportBadIndex(const SB::FileHandle& file, SB::Status* why, const char* what,
                              SB::Status::Code code = SB::Status::Code::Invalid)
{
    return FailedCheck(BlockFileState::Invalid, why, code, "%s: the block index %s",
                       ValidatedFilePathText(file).c_str(), what);
}

} // namespace

bool FileEndsWithIndex(const SB::FileHandle& file)
{
    if (!file.Valid())
        return false;
    const uint64_t n = file.GetSize();
    if (n < sizeof(uint32_t))
        return false;
    uint32_t magic = 0;
    file.Seek(n - sizeof(uint32_t));
    return file.ReadUInt(magic) && magic == IO_INDEX_TABLE_DONE;
}

bool HeaderWithinFormatLimits(const ProjectHeader& header)
{
    // 2^31 nodes along an axis would overflow the covered extent whatever the block.
    constexpr int32_t kMaxHeight = 30;
    if (header.frameCount < 0 || header.pyramidHeight < 0 || header.pyramidHeight > kMaxHeight)
        return false;
    // A live project waiting for its first time point has no blocks yet, and
    // may not know their size either: the first group it takes gives it.
    const int minimumBlockSide = header.frameCount == 0 ? 0 : 1;
    if (header.blockSize.x < minimumBlockSide || header.blockSize.y < minimumBlockSide ||
        header.blockSize.z < minimumBlockSide)
        return false;
    for (int axis = 0; axis < 3; ++axis)
        if ((int64_t(header.blockSize[axis]) << header.pyramidHeight) > INT32_MAX)
            return false;
    const uint64_t nodes = BlockFile::NodesPerFrame(BlockFile::kTreeArity, header.pyramidHeight);
    return nodes != 0 && SB::MultiplySizes(nodes, uint64_t(header.frameCount)) < BlockIndex::kMaxSlots;
}

bool BlockWithinFormatLimits(const ProjectHeader& header)
{
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(
        static_cast<ProjectIO::DataType>(header.dataType), static_cast<ProjectIO::Channels>(header.channelCount));
    // A live project waiting for its first time point holds no block yet.
    if (type == Raster::INVALID_TYPE && header.frameCount > 0)
        return false;
    // Every block must fit one record stored raw (when LZ4 does not make it
    // shorter): its padded bytes after the payload's two lengths.
    const glm::ivec3 sides = glm::max(header.blockSize, glm::ivec3(1));
    const uint64_t bytes = Raster::GetAlignedDataSize(type == Raster::INVALID_TYPE ? Raster::R8 : type, sides);
    return bytes <= uint64_t(BlockRecordHeader::kMaxPayloadSize) - kPayloadLengthsSize;
}

BlockFileState ReadBlockFile(const SB::FileHandle& file, FirstHeader& firstHeader, ProjectHeader& mainHeader,
                             BlockIndex& out, SB::Status* why)
{
    using Code = SB::Status::Code;
    if (why)
        *why = SB::Status::Ok();
    if (!SB::detail::CheckStreamFile(file)) {
        if (why)
            *why = SB::Status::Unreadable(ValidatedFilePathText(file) + ": the block file is not open");
        return BlockFileState::Invalid;
    }

    // A file too short for its headers keeps these values and is judged by
    // its (missing) index below.
    file.Seek(0);
    firstHeader = FirstHeader{IO_MAGIC_INT, IO_VERSION};
    SB::ReadFromFile(file, firstHeader);
    if (firstHeader.magicInt != IO_MAGIC_INT)
        return FailedCheck(BlockFileState::Invalid, why, Code::Invalid, "%s: not a project block file (magic 0x%08X)",
                           ValidatedFilePathText(file).c_str(), firstHeader.magicInt);
    if ((firstHeader.version & IO_VERSION_MASK) > IO_VERSION)
        return FailedCheck(BlockFileState::Invalid, why, Code::Unsupported,
                           "%s: block file version %u is newer than %u",
                           ValidatedFilePathText(file).c_str(), firstHeader.version & IO_VERSION_MASK, IO_VERSION);

    file.Seek(IO_FIRST_HEADER_SIZE);
    mainHeader = ProjectHeader{};
    SB::ReadFromFile(file, mainHeader);

    const uint64_t n = file.GetSize();
    uint32_t magicInt = 0;
    if (n >= sizeof(magicInt)) {
        file.Seek(n - sizeof(magicInt));
        if (!file.ReadUInt(magicInt))
            magicInt = 0;
    }
    if (magicInt != IO_INDEX_TABLE_DONE)
        return FailedCheck(BlockFileState::ConversionInterrupted, why, Code::Invalid,
                           "%s: the block file does not end with its index", ValidatedFilePathText(file).c_str());

    // Every length of the index is checked against the file before the
    // index is read, so a damaged one costs neither a huge allocation nor a
    // read outside the file.
    if (n < IO_RECORDS_START + kValidatedIndexFixedSize)
        return ReportBadIndex(file, why, "does not fit after the headers");
    uint64_t offset = 0;
    file.Seek(n - 12);
    if (!file.ReadUInt64(offset) || offset < IO_RECORDS_START || offset > n - kValidatedIndexFixedSize)
        return ReportBadIndex(file, why, "offset points outside the file");
    int32_t slots = 0;
    int32_t count = 0;
    if (!ReadIndexCounts(file, offset, slots, count) || count < 0 ||
        kValidatedIndexFixedSize + 8 * static_cast<uint64_t>(count) != n - offset)
        return ReportBadIndex(file, why, "does not fill the bytes between its offset and the end of the file");
    if (count != slots)
        return ReportBadIndex(file, why, "holds a number of offsets that differs from its number of slots");
    if (slots <= 0 || static_cast<uint64_t>(slots) >= BlockIndex::kMaxSlots)
        return ReportBadIndex(file, why, "has an impossible number of slots");

    std::unique_ptr<SB::MemoryFile> bytes;
    try {
        bytes = std::make_unique<SB::MemoryFile>(nullptr, static_cast<size_t>(n - offset));
    } catch (const std::bad_alloc&) {
        return FailedCheck(BlockFileState::Invalid, why, Code::TooLarge,
                           "%s: could not allocate %llu bytes for the block index",
                           ValidatedFilePathText(file).c_str(), static_cast<unsigned long long>(n - offset));
    }
    file.Seek(offset);
    if (!file.Read(bytes->GetPointer(), static_cast<size_t>(n - offset)))
        return ReportBadIndex(file, why, "cannot be read", Code::Unreadable);
    SB::FileHandle indexFile(bytes.release(), file.GetPath());

    // Start from values a damaged index cannot leave standing by failing to
    // overwrite them.
    BlockIndex index;
    index.index_magicword = 0;
    index.indexOffset = ~offset;
    SB::ReadFromFile(indexFile, index);
    if (!(index.index_magicword == IO_INDEX_TABLE_DONE && index.indexOffset == offset))
        return FailedCheck(BlockFileState::Invalid, why, Code::Invalid,
                           "%s: the block index at %llu is not stamped as complete",
                           ValidatedFilePathText(file).c_str(), static_cast<unsigned long long>(offset));
    if (index.size != slots || index.offsets.size() != static_cast<size_t>(slots))
        return ReportBadIndex(file, why, "changed while it was read");

    if (mainHeader.blockSize.x < 0 || mainHeader.blockSize.y < 0 || mainHeader.blockSize.z < 0 ||
        mainHeader.frameCount < 0 || mainHeader.pyramidHeight < 0)
        return FailedCheck(BlockFileState::Invalid, why, Code::Invalid,
                           "%s: the main header holds a negative size (block %d x %d x %d, %d time points, height %d)",
                           ValidatedFilePathText(file).c_str(), mainHeader.blockSize.x, mainHeader.blockSize.y,
                           mainHeader.blockSize.z, mainHeader.frameCount, mainHeader.pyramidHeight);

    // A project of no time points holds no blocks: one whose index does says
    // less than it holds, as a header cut back to zero would.
    const bool holdsBlocksItDoesNotCount =
        mainHeader.frameCount == 0 &&
        std::any_of(index.offsets.begin(), index.offsets.end(), [](uint64_t offset) { return offset != 0; });
    if (!HeaderWithinFormatLimits(mainHeader) || !BlockWithinFormatLimits(mainHeader) || holdsBlocksItDoesNotCount)
        return FailedCheck(BlockFileState::Invalid, why, Code::Invalid,
                           "%s: the block file is damaged: its main header (block %d x %d x %d, %d time points, "
                           "height %d, %d channels, data type %d) lies outside what a block file addresses",
                           ValidatedFilePathText(file).c_str(), mainHeader.blockSize.x, mainHeader.blockSize.y,
                           mainHeader.blockSize.z, mainHeader.frameCount, mainHeader.pyramidHeight,
                           mainHeader.channelCount, mainHeader.dataType);
    // Every slot the header addresses lies within the index, numbered as the
    // header's tree numbers them.
    const uint64_t nodes = BlockFile::NodesPerFrame(BlockFile::kTreeArity, mainHeader.pyramidHeight);
    if (static_cast<uint64_t>(index.nodesPerFrame) != nodes ||
        SB::MultiplySizes(nodes, uint64_t(std::max(mainHeader.frameCount, 1))) > static_cast<uint64_t>(slots))
        return FailedCheck(BlockFileState::Invalid, why, Code::Invalid,
                           "%s: the block index (%d slots, %d nodes per time point) does not hold the main "
                           "header's %d time points of %llu nodes",
                           ValidatedFilePathText(file).c_str(), slots, index.nodesPerFrame, mainHeader.frameCount,
                           static_cast<unsigned long long>(nodes));

    // The root block must be readable; a zero offset (no root block written)
    // is logged by the index and then fails here on the file's own header.
    // A project of no time points yet (a live project waiting for its first
    // one) has no root.
    bool result = true;
    if (mainHeader.frameCount > 0) {
        file.Seek(index.GetOffset(0, 0));
        BlockRecord root;
        result = root.header.Read(file) && root.CheckPayload(file);
    }
    if (!result)
        return FailedCheck(BlockFileState::Invalid, why, Code::Invalid, "%s: the root block cannot be read",
                           ValidatedFilePathText(file).c_str());

    out = std::move(index);
    out.ResetCache();
    return BlockFileState::Valid;
}
