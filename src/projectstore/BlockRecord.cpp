#include "projectstore/BlockRecord.h"

#include "foundation/Assert.h"
#include "foundation/Log.h"
#include "foundation/Serialisation.h"
#include "foundation/Time.h"

#include <lz4.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kPayloadPrefix = 8; // int32 P, int32 R
constexpr int32_t kStoredRaw = -1;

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

void StoreInt32(uint8_t* bytes, int32_t value)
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

    std::shared_ptr<Bytes> bytes;
    try {
        bytes = std::make_shared<Bytes>(static_cast<size_t>(header.size));
    } catch (const std::bad_alloc&) {
        Print(LOG_ERROR, "Could not allocate %d bytes for the block at position %llu.", header.size,
              static_cast<unsigned long long>(position));
        return false;
    }
    uint32_t marker = 0;
    if (!file.Read(reinterpret_cast<char*>(bytes->data()), bytes->size()) || !file.ReadUInt(marker)) {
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
    payload = std::move(bytes);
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
    StoreInt32(head, static_cast<int32_t>(IO_BLOCK_START));
    StoreInt32(head + 4, header.size);
    StoreInt32(head + 8, header.timepoint);
    StoreInt32(head + 12, header.pyramidPath);
    StoreInt32(head + 16, header.reserved);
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

namespace {

// One LZ4 block, walked as its sequences: where the last sequence (the
// literals that end every block) begins and how many literals it holds.
struct LastSequence {
    size_t start = 0;
    size_t literals = 0;
    bool found = false;
};

LastSequence FindLastSequence(const uint8_t* block, size_t length)
{
    LastSequence last;
    size_t position = 0;
    while (position < length) {
        const size_t start = position;
        const uint8_t token = block[position++];
        size_t literals = token >> 4;
        if (literals == 15) {
            uint8_t more = 255;
            while (more == 255 && position < length) {
                more = block[position++];
                literals += more;
            }
        }
        if (position + literals >= length) {
            last.start = start;
            last.literals = literals;
            last.found = position + literals == length;
            return last;
        }
        position += literals + 2; // the literals and the match offset
        if ((token & 15) == 15) {
            uint8_t more = 255;
            while (more == 255 && position < length)
                more = block[position++];
        }
    }
    return last;
}

// A sequence's literal count: the token's upper nibble and, from 15 on, the
// bytes after the token.
uint8_t* PutLiteralCount(uint8_t* out, uint8_t matchNibble, size_t literals)
{
    *out++ = static_cast<uint8_t>((std::min<size_t>(literals, 15) << 4) | matchNibble);
    if (literals >= 15) {
        size_t rest = literals - 15;
        for (; rest >= 255; rest -= 255)
            *out++ = 255;
        *out++ = static_cast<uint8_t>(rest);
    }
    return out;
}

// Bytes PutLiteralCount writes for a count.
size_t LiteralCountBytes(size_t literals)
{
    return literals < 15 ? 1 : 2 + (literals - 15) / 255;
}

// Joins packed pieces (piece i covers raw bytes from i x pieceBytes on, each
// an LZ4 block that refers only to its own bytes), appended in piece order,
// into one LZ4 block that decodes to the raw bytes: the literals ending each
// piece are carried into the first sequence of the next one, and what is
// carried past the last piece becomes the closing literal run. Carried
// literals are copied from the raw bytes, where they lie in order.
//
// Appending is split so that pieces are copied side by side: Place, called
// in piece order under the caller's lock, only works out where the piece
// goes; Copy then writes it there, on any thread, unlocked.
class PieceJoiner {
public:
    // One packed piece as the join needs it: its first sequence's literal
    // count and where its literals begin, and its closing literal run.
    struct Piece {
        const uint8_t* block = nullptr;
        LastSequence last;
        uint8_t matchNibble = 0;
        size_t literals = 0; // of the first sequence, when it is not the last
        size_t position = 0; // where those literals begin
    };
    // Where Place put a piece, for Copy.
    struct Placement {
        uint8_t* out = nullptr;
        size_t carried = 0;
        uint64_t carriedFrom = 0;
    };

    PieceJoiner(const uint8_t* raw, uint64_t rawLength, uint64_t pieceBytes, uint8_t* out, uint64_t capacity)
        : m_raw(raw), m_rawLength(rawLength), m_pieceBytes(pieceBytes), m_out(out), m_end(out + capacity)
    {
    }

    // Reads a packed piece; false when it is not a well-formed block.
    static bool Parse(const uint8_t* block, size_t length, Piece& piece)
    {
        piece.block = block;
        piece.last = FindLastSequence(block, length);
        if (!piece.last.found)
            return false;
        if (piece.last.start != 0) {
            size_t position = 0;
            const uint8_t token = block[position++];
            size_t literals = token >> 4;
            if (literals == 15) {
                uint8_t more = 255;
                while (more == 255) {
                    more = block[position++];
                    literals += more;
                }
            }
            piece.matchNibble = token & 15;
            piece.literals = literals;
            piece.position = position;
        }
        return true;
    }

    // Places piece i (the next one) after the pieces before it. False when
    // the joined block would pass the capacity.
    bool Place(size_t i, const Piece& piece, Placement& placement)
    {
        placement = Placement();
        const uint64_t pieceEnd = std::min(m_rawLength, static_cast<uint64_t>(i + 1) * m_pieceBytes);
        if (piece.last.start != 0) {
            const size_t bytes = LiteralCountBytes(m_carried + piece.literals) + m_carried +
                                 (piece.last.start - piece.position);
            if (bytes > Room())
                return false;
            placement.out = m_out;
            placement.carried = m_carried;
            placement.carriedFrom = m_carriedFrom;
            m_out += bytes;
            m_carried = 0;
        }
        // The piece's closing literals are its last raw bytes; they follow
        // whatever is still carried.
        if (m_carried == 0)
            m_carriedFrom = pieceEnd - piece.last.literals;
        m_carried += piece.last.literals;
        return true;
    }

    // Writes a placed piece (nothing when it was only closing literals).
    void Copy(const Piece& piece, const Placement& placement) const
    {
        if (!placement.out)
            return;
        uint8_t* out = PutLiteralCount(placement.out, piece.matchNibble, placement.carried + piece.literals);
        if (placement.carried != 0)
            std::memcpy(out, m_raw + placement.carriedFrom, placement.carried);
        out += placement.carried;
        std::memcpy(out, piece.block + piece.position, piece.last.start - piece.position);
    }

    // After every piece is copied: writes the closing literal run; the end of
    // the joined block, or null when it does not fit.
    uint8_t* Finish()
    {
        if (LiteralCountBytes(m_carried) + m_carried > Room())
            return nullptr;
        m_out = PutLiteralCount(m_out, 0, m_carried);
        if (m_carried != 0)
            std::memcpy(m_out, m_raw + m_carriedFrom, m_carried);
        return m_out + m_carried;
    }

private:
    size_t Room() const { return static_cast<size_t>(m_end - m_out); }

    const uint8_t* m_raw;
    uint64_t m_rawLength;
    uint64_t m_pieceBytes;
    uint8_t* m_out;
    uint8_t* m_end;
    uint64_t m_carriedFrom = 0;
    size_t m_carried = 0;
};

// Packs raw in pieces on up to `threads` threads; the joined LZ4 block goes
// to packed (room for `capacity` bytes). Its length, or 0 when packing
// failed or the joined block does not fit (the caller then stores the bytes
// raw, as a block packed no shorter than its bound would be).
//
// Each thread packs its next piece into a buffer of its own, waits until
// the pieces before it are placed, places it and copies it into the joined
// block while the next thread places its own: the pieces are taken in
// order, so a thread waits at most for the placing (not the copying) of the
// pieces others took before it, and only one piece per thread is ever held
// apart from the joined block.
int PackInPieces(const uint8_t* raw, uint64_t rawLength, uint64_t pieceBytes, int threads, uint8_t* packed,
                 uint64_t capacity, std::atomic<uint64_t>* cpuMicros)
{
    const size_t count = static_cast<size_t>((rawLength + pieceBytes - 1) / pieceBytes);
    PieceJoiner joiner(raw, rawLength, pieceBytes, packed, capacity);
    std::mutex joinMutex;
    std::condition_variable placed;
    size_t nextToPlace = 0; // guarded by joinMutex
    bool failed = false;    // guarded by joinMutex
    std::atomic<size_t> next{0};
    auto work = [&] {
        std::vector<char, SB::UninitialisedAllocator<char>> buffer;
        for (size_t i = next++; i < count; i = next++) {
            const uint64_t from = static_cast<uint64_t>(i) * pieceBytes;
            const int length = static_cast<int>(std::min(pieceBytes, rawLength - from));
            const int bound = LZ4_compressBound(length);
            int packedLength = 0;
            try {
                buffer.resize(static_cast<size_t>(bound));
                packedLength = LZ4_compress_default(reinterpret_cast<const char*>(raw + from), buffer.data(),
                                                    length, bound);
            } catch (const std::bad_alloc&) {
                packedLength = 0;
            }
            PieceJoiner::Piece piece;
            const bool parsed = packedLength > 0 &&
                                PieceJoiner::Parse(reinterpret_cast<const uint8_t*>(buffer.data()),
                                                   static_cast<size_t>(packedLength), piece);
            PieceJoiner::Placement placement;
            bool stop = false;
            {
                std::unique_lock<std::mutex> lock(joinMutex);
                placed.wait(lock, [&] { return failed || nextToPlace == i; });
                if (!failed)
                    failed = !parsed || !joiner.Place(i, piece, placement);
                ++nextToPlace;
                stop = failed;
            }
            placed.notify_all();
            if (stop)
                return;
            joiner.Copy(piece, placement);
        }
    };
    // The calling thread's share is counted by the caller.
    auto helperWork = [&] {
        const uint64_t cpuStart = cpuMicros ? GetThreadCpuMicroseconds() : 0;
        work();
        if (cpuMicros)
            *cpuMicros += GetThreadCpuMicroseconds() - cpuStart;
    };
    std::vector<std::thread> helpers;
    const size_t helperCount = std::min(count, static_cast<size_t>(std::max(threads, 1))) - 1;
    for (size_t t = 0; t < helperCount; ++t)
        helpers.emplace_back(helperWork);
    work();
    for (std::thread& helper : helpers)
        helper.join();
    if (failed)
        return 0;
    uint8_t* end = joiner.Finish();
    return end ? static_cast<int>(end - packed) : 0;
}

} // namespace

bool BlockRecord::Pack(const Raster& raster, int32_t timepoint, int32_t pyramidPath, BlockRecord& record,
                       int threads, std::atomic<uint64_t>* cpuMicros)
{
    const uint64_t cpuStart = cpuMicros ? GetThreadCpuMicroseconds() : 0;
    VXASSERT(raster.GetDataSize() < LZ4_MAX_INPUT_SIZE, "Size of raster is too large to be compressed with LZ4");
    const uint64_t rawLength = raster.GetDataSize();
    if (rawLength >= static_cast<uint64_t>(LZ4_MAX_INPUT_SIZE))
        return false;
    const char* raw = reinterpret_cast<const char*>(raster.GetData());
    if (rawLength > 0 && raw == nullptr) {
        Print(LOG_ERROR, "Block of time point %d, node %d claims %llu bytes but holds none.", timepoint,
              pyramidPath, static_cast<unsigned long long>(rawLength));
        return false;
    }

    const int r = static_cast<int>(rawLength);
    const int bound = LZ4_compressBound(r);
    // Sized once to the worst case without clearing: LZ4 writes only the
    // packed bytes, and the pages it never touches never become resident.
    auto bytes = std::make_shared<Bytes>();
    try {
        bytes->resize(kPayloadPrefix + static_cast<size_t>(bound));
    } catch (const std::bad_alloc&) {
        Print(LOG_ERROR, "Could not allocate %d bytes to pack the block of time point %d, node %d.", bound,
              timepoint, pyramidPath);
        return false;
    }
    char* packed = reinterpret_cast<char*>(bytes->data() + kPayloadPrefix);
    int packedLength = 0;
    if (rawLength >= 2 * kPackPiece)
        packedLength = PackInPieces(reinterpret_cast<const uint8_t*>(raw), rawLength, kPackPiece, threads,
                                    reinterpret_cast<uint8_t*>(packed), static_cast<uint64_t>(bound), cpuMicros);
    else if (r > 0)
        packedLength = LZ4_compress_default(raw, packed, r, bound);
    if (packedLength > 0 && packedLength < r) {
        StoreInt32(bytes->data(), packedLength);
    } else {
        StoreInt32(bytes->data(), kStoredRaw);
        if (r > 0)
            std::memcpy(packed, raw, static_cast<size_t>(r));
        packedLength = r;
    }
    StoreInt32(bytes->data() + 4, r);
    bytes->resize(kPayloadPrefix + static_cast<size_t>(packedLength));

    // A record larger than this could be written but never read back.
    if (bytes->size() > static_cast<size_t>(BlockRecordHeader::kMaxPayloadSize)) {
        Print(LOG_ERROR, "Block of time point %d, node %d packs to %zu bytes, more than a block record can hold.",
              timepoint, pyramidPath, bytes->size());
        return false;
    }

    record.header.size = static_cast<int32_t>(bytes->size());
    record.header.timepoint = timepoint;
    record.header.pyramidPath = pyramidPath;
    record.header.reserved = 0;
    record.payload = std::move(bytes);
    if (cpuMicros)
        *cpuMicros += GetThreadCpuMicroseconds() - cpuStart;
    return true;
}

bool BlockRecord::GetRawLength(uint64_t& rawLength) const
{
    if (!payload || payload->size() < kPayloadPrefix)
        return false;
    const int32_t r = LoadInt32(payload->data() + 4);
    if (r < 0)
        return false;
    rawLength = static_cast<uint64_t>(r);
    return true;
}

Raster BlockRecord::Unpack(Raster::DataType type, const glm::ivec3& blockSize) const
{
    // Every length below comes from the file, so each is checked against
    // the others before a byte is copied or decoded.
    const char* damage = nullptr;
    int32_t compSize = 0;
    int32_t rawSize = 0;
    uint64_t expected = 0;
    const size_t stored = payload ? payload->size() : 0;
    if (stored < kPayloadPrefix) {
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
        else if (compSize == kStoredRaw ? stored - kPayloadPrefix != static_cast<size_t>(rawSize)
                                        : compSize <= 0 || stored - kPayloadPrefix != static_cast<size_t>(compSize))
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
        const char* source = reinterpret_cast<const char*>(payload->data() + kPayloadPrefix);
        if (compSize == kStoredRaw) {
            std::memcpy(data.get(), source, static_cast<size_t>(rawSize));
        } else {
            // The safe decoder never reads past compSize bytes nor writes
            // past rawSize bytes; anything but exactly rawSize is damage.
            const int uncompressedSize =
                LZ4_decompress_safe(source, reinterpret_cast<char*>(data.get()), compSize, rawSize);
            if (uncompressedSize != rawSize)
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
