#include "projectstore/BlockRecord.h"
#include "projectstore/BlockPacking.h"

#include "foundation/Assert.h"
#include "foundation/Log.h"
#include "foundation/Serialisation.h"
#include "foundation/Time.h"

#include <lz4.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kRecordPayloadPrefix = 8; // int32 P, int32 R
constexpr int32_t kRecordStoredRaw = -1;

unsigned long long Position(const SB::FileHandle& file)
{
    return static_cast<unsigned long long>(file.Tell());
}

bool SizeIsReadable(int32_t size)
{
    // size - 1 taken as unsigned rejects 0 and negatives along with sizes
    // above 2^30.
    return static_cast<uint32_t>(size) - 1u <= 0x3FFFFFFFu;
}

int32_t LoadInt32(const uint8_t* bytes)
{
    int32_t value;
    std::memcpy(&value, bytes, sizeof(value));
    return value;
}

void StoreRecordInt32(uint8_t* bytes, int32_t value)
{
    std::memcpy(bytes, &value, sizeof(value));
}

} // namespace

bool BlockRecordHeader::Read(const SB::FileHandle& file)
{
    if (!SB::detail::CheckStreamFile(file))
        return false;

    uint32_t marker = 0;
    if (!file.ReadUInt(marker) || marker != IO_BLOCK_START) {
        Print(LOG_ERROR, "Attempt to read header from file at position %llu, but BlockStart marker not found.",
              Position(file));
        VXLOG_LOCATION();
        return false;
    }

    // A value that cannot be read would leave whatever this header held
    // before; start from zero so that a cut header never passes as whole.
    // Read on the file itself: a cut file is logged below, not asserted.
    BlockRecordHeader read;
    bool complete = file.ReadInt(read.size);
    complete = file.ReadInt(read.timepoint) && complete;
    complete = file.ReadInt(read.pyramidPath) && complete;
    complete = file.ReadInt(read.reserved) && complete;
    if (!complete) {
        Print(LOG_ERROR, "Attempt to read header from file at position %llu, but the file ends inside it.",
              Position(file));
        VXLOG_LOCATION();
        return false;
    }
    if (!SizeIsReadable(read.size)) {
        Print(LOG_ERROR, "Attempt to read header from file at position %llu, but bad block size %d found.",
              Position(file), read.size);
        VXLOG_LOCATION();
        return false;
    }
    *this = read;
    return true;
}

bool BlockRecord::ReadPayload(const SB::FileHandle& file)
{
    payload.reset();
    std::shared_ptr<Bytes> bytes;
    if (!ReadPayloadBytes(file, &bytes))
        return false;
    payload = std::move(bytes);
    return true;
}

bool BlockRecord::CheckPayload(const SB::FileHandle& file)
{
    payload.reset();
    return ReadPayloadBytes(file, nullptr);
}

bool BlockRecord::ReadPayloadBytes(const SB::FileHandle& file, std::shared_ptr<Bytes>* kept) const
{
    if (!SB::detail::CheckStreamFile(file) || !SizeIsReadable(header.size))
        return false;

    // The size comes from the file: a damaged one must not cost a huge
    // allocation before the short read would tell.
    const uint64_t fileSize = file.GetSize();
    const uint64_t position = file.Tell();
    const uint64_t needed = static_cast<uint64_t>(header.size) + sizeof(uint32_t);
    if (position > fileSize || fileSize - position < needed) {
        Print(LOG_ERROR, "Attempt to read a block of %d bytes from file at position %llu, but the file ends at %llu.",
              header.size, static_cast<unsigned long long>(position), static_cast<unsigned long long>(fileSize));
        VXLOG_LOCATION();
        return false;
    }

    // Kept, the bytes are read into a payload of their size; only checked,
    // they go through a buffer of at most kCheckedChunk bytes, read and
    // overwritten piece by piece.
    constexpr size_t kCheckedChunk = size_t(1) << 20;
    const size_t length = static_cast<size_t>(header.size);
    std::shared_ptr<Bytes> bytes;
    try {
        bytes = std::make_shared<Bytes>(kept ? length : std::min(length, kCheckedChunk));
    } catch (const std::bad_alloc&) {
        Print(LOG_ERROR, "Could not allocate %d bytes for the block at position %llu.", header.size,
              static_cast<unsigned long long>(position));
        return false;
    }
    bool read = true;
    for (size_t done = 0; done < length && read;) {
        const size_t piece = std::min(bytes->size(), length - done);
        read = file.Read(reinterpret_cast<char*>(bytes->data()), piece);
        done += piece;
    }
    uint32_t marker = 0;
    if (!read || !file.ReadUInt(marker)) {
        Print(LOG_ERROR, "Attempt to read a block of %d bytes from file at position %llu, but the read failed.",
              header.size, static_cast<unsigned long long>(position));
        VXLOG_LOCATION();
        return false;
    }
    if (marker != IO_BLOCK_END) {
        Print(LOG_ERROR, "Attempt to read a block from file at position %llu, but BlockEnd marker not found.",
              static_cast<unsigned long long>(position));
        VXLOG_LOCATION();
        return false;
    }
    if (kept)
        *kept = std::move(bytes);
    return true;
}

bool BlockRecord::Write(const SB::FileHandle& file) const
{
    const bool consistent = payload && SizeIsReadable(header.size) &&
                            payload->size() == static_cast<size_t>(header.size);
    VXASSERT(consistent, "BlockRecord::Write: payload of %zu bytes for a record of size %d",
             payload ? payload->size() : size_t(0), header.size);
    if (!consistent || !SB::detail::CheckStreamFile(file))
        return false;

    // Written field by field on the file itself, whose writes answer false
    // on a full disk: a record that does not reach the file is reported to
    // the caller, never asserted.
    // The framing goes out in three writes (marker and header, payload, end
    // marker) rather than one per value: the payload then leaves in one
    // large write instead of being split around the stream's buffer.
    uint8_t head[BlockRecordHeader::kPayloadOffset];
    StoreRecordInt32(head, static_cast<int32_t>(IO_BLOCK_START));
    StoreRecordInt32(head + 4, header.size);
    StoreRecordInt32(head + 8, header.timepoint);
    StoreRecordInt32(head + 12, header.pyramidPath);
    StoreRecordInt32(head + 16, header.reserved);
    SB::FileHandle out = file;
    bool written = out.Write(reinterpret_cast<const char*>(head), sizeof(head));
    written = written && out.Write(reinterpret_cast<const char*>(payload->data()), payload->size());
    written = written && out.WriteUInt(IO_BLOCK_END);
    out.Flush();
    if (!written) {
        Print(LOG_ERROR, "Could not write the block record of time point %d, node %d to %s.", header.timepoint,
              header.pyramidPath, SB::PathToUtf8(out.GetPath()).c_str());
    }
    return written;
}

uint64_t BlockRecord::CompressBound(uint64_t rawLength)
{
    if (rawLength >= static_cast<uint64_t>(LZ4_MAX_INPUT_SIZE))
        return 0;
    return static_cast<uint64_t>(LZ4_compressBound(static_cast<int>(rawLength)));
}

bool BlockRecord::Pack(const Raster& raster, int32_t timepoint, int32_t pyramidPath, BlockRecord& record,
                       int threads, std::atomic<uint64_t>* cpuMicros)
{
    BlockPacking packing(raster, timepoint, pyramidPath);
    const size_t count = packing.GetPieceCount();
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < count; i = next++)
            packing.PackPiece(i);
    };
    std::vector<std::thread> helpers;
    const size_t helperCount = std::min(count, static_cast<size_t>(std::max(threads, 1))) - 1;
    for (size_t t = 0; t < helperCount; ++t)
        helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers)
        helper.join();
    const bool packed = packing.Finish(record);
    if (cpuMicros)
        *cpuMicros += packing.GetCpuMicros();
    return packed;
}

bool BlockRecord::GetRawLength(uint64_t& rawLength) const
{
    if (!payload || payload->size() < kRecordPayloadPrefix)
        return false;
    const int32_t r = LoadInt32(payload->data() + 4);
    if (r < 0)
        return false;
    rawLength = static_cast<uint64_t>(r);
    return true;
}

Raster BlockRecord::Unpack(Raster::DataType type, const glm::ivec3& blockSize) const
{
    return UnpackPrefix(type, blockSize, std::numeric_limits<uint64_t>::max());
}

Raster BlockRecord::UnpackPrefix(Raster::DataType type, const glm::ivec3& blockSize, uint64_t prefixBytes) const
{
    // Every length below comes from the file, so each is checked against
    // the others before a byte is copied or decoded.
    const char* damage = nullptr;
    int32_t compSize = 0;
    int32_t rawSize = 0;
    uint64_t expected = 0;
    const size_t stored = payload ? payload->size() : 0;
    if (stored < kRecordPayloadPrefix) {
        damage = "the payload is too short to hold its lengths";
    } else {
        compSize = LoadInt32(payload->data());
        rawSize = LoadInt32(payload->data() + 4);
        const bool shapeKnown = blockSize.x >= 0 && blockSize.y >= 0 && blockSize.z >= 0 &&
                                Raster::GetBytesPerVoxel(type) != 0;
        if (shapeKnown)
            expected = Raster::GetAlignedDataSize(type, blockSize);
        if (!shapeKnown)
            damage = "the block shape or type is unknown";
        else if (rawSize < 0 || static_cast<uint64_t>(rawSize) != expected)
            damage = "its raw length does not match the block size";
        else if (compSize == kRecordStoredRaw ? stored - kRecordPayloadPrefix != static_cast<size_t>(rawSize)
                                        : compSize <= 0 || stored - kRecordPayloadPrefix != static_cast<size_t>(compSize))
            damage = "its packed length does not match the record size";
    }

    std::shared_ptr<uint8_t> data;
    if (damage == nullptr && rawSize > 0) {
        // Every byte is written by the copy or the decoder below.
        data = SB::AllocateSharedBytes(static_cast<size_t>(rawSize), false);
        if (!data) {
            Print(LOG_ERROR, "Could not allocate %d bytes to unpack the block of time point %d, node %d.", rawSize,
                  header.timepoint, header.pyramidPath);
            return Raster();
        }
        const char* source = reinterpret_cast<const char*>(payload->data() + kRecordPayloadPrefix);
        const int wanted = static_cast<int>(std::min<uint64_t>(prefixBytes, static_cast<uint64_t>(rawSize)));
        if (compSize == kRecordStoredRaw) {
            std::memcpy(data.get(), source, static_cast<size_t>(wanted));
        } else if (wanted == rawSize) {
            // The safe decoder never reads past compSize bytes nor writes
            // past rawSize bytes; anything but exactly rawSize is damage.
            const int uncompressedSize =
                LZ4_decompress_safe(source, reinterpret_cast<char*>(data.get()), compSize, rawSize);
            if (uncompressedSize != rawSize)
                damage = "its LZ4 data do not decode to its raw length";
        } else {
            // Stops once `wanted` bytes are out, within the same bounds.
            const int decoded = LZ4_decompress_safe_partial(source, reinterpret_cast<char*>(data.get()), compSize,
                                                            wanted, rawSize);
            if (decoded != wanted)
                damage = "its LZ4 data do not decode to its raw length";
        }
    }

    if (damage != nullptr) {
        Print(LOG_ERROR, "Block of time point %d, node %d is damaged: %s.", header.timepoint, header.pyramidPath,
              damage);
        return Raster();
    }
    if (rawSize == 0)
        return Raster::ConstructEmpty(type, blockSize);
    return Raster::ConstructFromData(type, blockSize, std::move(data));
}
