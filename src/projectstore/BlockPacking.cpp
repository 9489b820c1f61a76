#include "projectstore/BlockPacking.h"

#include "projectstore/LZ4BlockWalk.h"

#include "foundation/Assert.h"
#include "foundation/Log.h"
#include "foundation/Time.h"
#include "foundation/UninitialisedAllocator.h"

#include <lz4.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <vector>

namespace {

constexpr uint64_t kPackedPayloadPrefix = 8; // int32 P, int32 R
constexpr int32_t kPackedStoredRaw = -1;

using PieceBuffer = std::vector<char, SB::UninitialisedAllocator<char>>;

// A whole piece of zeros packed once: every such piece of every block packs
// to these bytes. Never freed.
const PieceBuffer& PackedZeroPiece()
{
    static const PieceBuffer* packed = [] {
        const int length = static_cast<int>(BlockRecord::kPackPiece);
        // Zeroed by the system and only read: one shared page, not 4 MiB.
        char* zeros = static_cast<char*>(std::calloc(static_cast<size_t>(length), 1));
        auto* bytes = new PieceBuffer(static_cast<size_t>(LZ4_compressBound(length)));
        const int packedLength =
            zeros ? LZ4_compress_default(zeros, bytes->data(), length, static_cast<int>(bytes->size())) : 0;
        bytes->resize(static_cast<size_t>(std::max(packedLength, 0)));
        std::free(zeros);
        return bytes;
    }();
    return *packed;
}

void StorePackedInt32(uint8_t* bytes, int32_t value)
{
    std::memcpy(bytes, &value, sizeof(value));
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
        LZ4LastSequence last;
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

    // The raw bytes from zeroFrom on are taken as zeros, not read.
    PieceJoiner(const uint8_t* raw, uint64_t rawLength, uint64_t zeroFrom, uint64_t pieceBytes, uint8_t* out,
                uint64_t capacity)
        : m_raw(raw), m_rawLength(rawLength), m_zeroFrom(zeroFrom), m_pieceBytes(pieceBytes), m_begin(out),
          m_out(out), m_end(out + capacity)
    {
    }

    // Reads a packed piece; false when it is not a well-formed block. With
    // the raw bytes it was packed from, its last sequence is mostly read
    // from its end instead of walking it (FindLastLZ4SequenceOf).
    static bool Parse(const uint8_t* block, size_t length, Piece& piece, const uint8_t* raw = nullptr,
                      size_t rawLength = 0)
    {
        piece.block = block;
        piece.last = raw ? FindLastLZ4SequenceOf(block, length, raw, rawLength) : FindLastLZ4Sequence(block, length);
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
        CopyRaw(out, placement.carriedFrom, placement.carried);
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
        CopyRaw(m_out, m_carriedFrom, m_carried);
        return m_out + m_carried;
    }

    // The joined block's length so far (closing literals not counted) and
    // the raw bytes still carried, from CarriedFrom on.
    uint64_t GetJoinedLength() const { return static_cast<uint64_t>(m_out - m_begin); }
    size_t GetCarried() const { return m_carried; }
    uint64_t GetCarriedFrom() const { return m_carriedFrom; }

private:
    size_t Room() const { return static_cast<size_t>(m_end - m_out); }

    // Raw bytes [from, from + count): read below m_zeroFrom, zeros from it.
    void CopyRaw(uint8_t* out, uint64_t from, size_t count) const
    {
        const uint64_t read = from < m_zeroFrom ? std::min<uint64_t>(count, m_zeroFrom - from) : 0;
        if (read != 0)
            std::memcpy(out, m_raw + from, static_cast<size_t>(read));
        if (read < count)
            std::memset(out + read, 0, count - static_cast<size_t>(read));
    }

    const uint8_t* m_raw;
    uint64_t m_rawLength;
    uint64_t m_zeroFrom;
    uint64_t m_pieceBytes;
    uint8_t* m_begin;
    uint8_t* m_out;
    uint8_t* m_end;
    uint64_t m_carriedFrom = 0;
    size_t m_carried = 0;
};

// PackedZeroPiece as the join reads it, parsed once; false when it could not
// be packed.
bool ParsedZeroPiece(PieceJoiner::Piece& piece)
{
    static PieceJoiner::Piece parsed;
    static const bool ok = [] {
        const PieceBuffer& zeros = PackedZeroPiece();
        return !zeros.empty() &&
               PieceJoiner::Parse(reinterpret_cast<const uint8_t*>(zeros.data()), zeros.size(), parsed);
    }();
    piece = parsed;
    return ok;
}

} // namespace

// The joined block of a block packed in pieces: where each piece goes, and
// whether one failed (the block is then stored raw).
struct BlockPacking::Join {
    // A piece packed before the pieces ahead of it were placed: left, with
    // its bytes, for whoever places the piece before it.
    struct Waiting {
        PieceBuffer bytes; // none for a zero piece: it points at the shared bytes
        PieceJoiner::Piece piece;
        bool parsed = false;
        bool holdsBytes = false;
    };
    // Pieces holding packed bytes left waiting at most; one more waits
    // itself for its turn, so a piece that takes long holds back a bounded
    // amount of packed bytes. Zero pieces hold none and never wait: a
    // block's zero tail packs in no time, and its pieces would otherwise
    // fill the waiting room at once and stall every packer behind the one
    // still packing the block's last written bytes.
    static constexpr size_t kMaxWaiting = 16;

    std::unique_ptr<PieceJoiner> joiner; // made by the first piece
    std::mutex mutex;
    std::condition_variable placed;
    size_t nextToPlace = 0;               // guarded by mutex
    bool failed = false;                  // guarded by mutex
    std::map<size_t, Waiting> waiting;    // guarded by mutex
    size_t waitingWithBytes = 0;          // of those, the ones holding packed bytes; guarded by mutex
    std::atomic<bool> stopped{false}; // failed, read without the lock
};

BlockPacking::BlockPacking(Raster raster, int32_t timepoint, int32_t pyramidPath)
    : m_raster(std::move(raster)), m_timepoint(timepoint), m_pyramidPath(pyramidPath)
{
    m_rawLength = m_raster.GetDataSize();
    VXASSERT(m_rawLength < LZ4_MAX_INPUT_SIZE, "Size of raster is too large to be compressed with LZ4");
    const bool bytesHeld = m_rawLength == 0 || m_raster.GetData() != nullptr;
    m_packable = m_rawLength < static_cast<uint64_t>(LZ4_MAX_INPUT_SIZE) && bytesHeld;
    if (!bytesHeld) {
        Print(LOG_ERROR, "Block of time point %d, node %d claims %llu bytes but holds none.", timepoint,
              pyramidPath, static_cast<unsigned long long>(m_rawLength));
    }
    const uint64_t piece = BlockRecord::kPackPiece;
    if (m_packable && m_rawLength >= 2 * piece) {
        m_pieceCount = static_cast<size_t>((m_rawLength + piece - 1) / piece);
        m_join = std::make_unique<Join>();
    }
    m_piecesLeft = m_pieceCount;
    m_zeroFrom = m_rawLength;
}

bool BlockPacking::TakeTailAsZeros(uint64_t from)
{
    if (!m_join)
        return false;
    m_zeroFrom = std::min(from, m_rawLength);
    return true;
}

BlockPacking::~BlockPacking() = default;

bool BlockPacking::AllocatePayload()
{
    // Sized once to the worst case without clearing: LZ4 writes only the
    // packed bytes, and the pages it never touches never become resident.
    const int bound = LZ4_compressBound(static_cast<int>(m_rawLength));
    try {
        m_bytes = std::make_shared<BlockRecord::Bytes>(kPackedPayloadPrefix + static_cast<size_t>(bound));
    } catch (const std::bad_alloc&) {
        m_bytes.reset();
        m_allocationFailed = true;
        return false;
    }
    if (m_join) {
        m_join->joiner = std::make_unique<PieceJoiner>(m_raster.GetData(), m_rawLength, m_zeroFrom,
                                                       BlockRecord::kPackPiece,
                                                       m_bytes->data() + kPackedPayloadPrefix,
                                                       static_cast<uint64_t>(bound));
    }
    return true;
}

bool BlockPacking::PackPiece(size_t i)
{
    VXASSERT(i < m_pieceCount, "BlockPacking::PackPiece: piece %zu of %zu", i, m_pieceCount);
    const uint64_t cpuStart = GetThreadCpuMicroseconds();
    const char* raw = reinterpret_cast<const char*>(m_raster.GetData());
    if (!m_join) {
        // Packed whole, straight into the payload.
        if (m_packable && AllocatePayload() && m_rawLength > 0) {
            const int r = static_cast<int>(m_rawLength);
            m_packedLength = LZ4_compress_default(raw, reinterpret_cast<char*>(m_bytes->data() + kPackedPayloadPrefix), r,
                                                  LZ4_compressBound(r));
        }
    } else {
        Join& join = *m_join;
        // The first piece makes the payload before it places itself, and every
        // other piece writes into it only after that.
        const bool allocated = i != 0 || AllocatePayload();
        const uint64_t pieceBytes = BlockRecord::kPackPiece;
        const uint64_t from = static_cast<uint64_t>(i) * pieceBytes;
        const int length = static_cast<int>(std::min(pieceBytes, m_rawLength - from));
        const int bound = LZ4_compressBound(length);
        // Each worker packs into one buffer of its own, kept for its next
        // piece of any block (a piece left waiting takes it along).
        thread_local PieceBuffer buffer;
        int packedLength = 0;
        PieceJoiner::Piece piece;
        bool parsed = false;
        const char* packedFrom = raw + from; // the raw bytes the piece was packed from
        // Nothing of it written: the shared bytes every zero piece packs to,
        // neither copied nor parsed again.
        const bool zeroPiece = from >= m_zeroFrom && static_cast<uint64_t>(length) == pieceBytes &&
                               allocated && !join.stopped && ParsedZeroPiece(piece);
        if (zeroPiece) {
            parsed = true;
        } else if (allocated && !join.stopped) {
            try {
                if (buffer.size() < static_cast<size_t>(bound))
                    buffer.resize(static_cast<size_t>(bound));
                if (from + static_cast<uint64_t>(length) > m_zeroFrom) {
                    // Its written head and zeros, packed from a copy.
                    thread_local PieceBuffer source;
                    if (source.size() < static_cast<size_t>(length))
                        source.resize(static_cast<size_t>(length));
                    const size_t head = static_cast<size_t>(from < m_zeroFrom ? m_zeroFrom - from : 0);
                    std::memcpy(source.data(), raw + from, head);
                    std::memset(source.data() + head, 0, static_cast<size_t>(length) - head);
                    packedLength = LZ4_compress_default(source.data(), buffer.data(), length, bound);
                    packedFrom = source.data();
                } else {
                    packedLength = LZ4_compress_default(raw + from, buffer.data(), length, bound);
                }
            } catch (const std::bad_alloc&) {
                packedLength = 0;
            }
        }
        if (!zeroPiece)
            parsed = packedLength > 0 && PieceJoiner::Parse(reinterpret_cast<const uint8_t*>(buffer.data()),
                                                            static_cast<size_t>(packedLength), piece,
                                                            reinterpret_cast<const uint8_t*>(packedFrom),
                                                            static_cast<size_t>(length));

        // Placed in piece order under the lock; copied after it. The thread
        // that places a piece also places the waiting ones right after it,
        // so no packer idles until the pieces before its own are packed.
        struct ToCopy {
            PieceJoiner::Piece piece;
            PieceJoiner::Placement placement;
        };
        std::vector<ToCopy> toCopy;
        std::vector<Join::Waiting> taken; // keeps their bytes until copied
        size_t ended = 0; // pieces this call finishes: copied, or dropped after a failure
        {
            std::unique_lock<std::mutex> lock(join.mutex);
            if (!join.failed && join.nextToPlace != i) {
                if (zeroPiece || join.waitingWithBytes < Join::kMaxWaiting) {
                    Join::Waiting& left = join.waiting[i];
                    if (!zeroPiece) {
                        left.bytes.swap(buffer);
                        left.holdsBytes = true;
                        ++join.waitingWithBytes;
                    }
                    left.piece = piece;
                    left.parsed = parsed;
                    lock.unlock();
                    m_cpuMicros += GetThreadCpuMicroseconds() - cpuStart;
                    return false;
                }
                join.placed.wait(lock, [&] { return join.failed || join.nextToPlace == i; });
            }
            auto place = [&](size_t index, const PieceJoiner::Piece& p, bool ok) {
                PieceJoiner::Placement placement;
                if (!join.failed)
                    join.failed = !ok || !join.joiner->Place(index, p, placement);
                ++join.nextToPlace;
                if (!join.failed)
                    toCopy.push_back({p, placement});
            };
            if (join.nextToPlace == i)
                place(i, piece, parsed);
            ended = 1;
            for (auto next = join.waiting.find(join.nextToPlace); next != join.waiting.end() && !join.failed;
                 next = join.waiting.find(join.nextToPlace)) {
                place(next->first, next->second.piece, next->second.parsed);
                if (next->second.holdsBytes)
                    --join.waitingWithBytes;
                taken.push_back(std::move(next->second));
                join.waiting.erase(next);
                ++ended;
            }
            if (join.failed) {
                // Nothing more is joined: the waiting pieces end here.
                ended += join.waiting.size();
                join.waiting.clear();
                join.waitingWithBytes = 0;
                toCopy.clear();
            }
            join.stopped = join.failed;
        }
        join.placed.notify_all();
        for (const ToCopy& copy : toCopy)
            join.joiner->Copy(copy.piece, copy.placement);
        taken.clear();
        m_cpuMicros += GetThreadCpuMicroseconds() - cpuStart;
        return m_piecesLeft.fetch_sub(ended) == ended;
    }
    m_cpuMicros += GetThreadCpuMicroseconds() - cpuStart;
    return m_piecesLeft.fetch_sub(1) == 1;
}

uint64_t BlockPacking::GetRawBytesDone()
{
    if (!m_join || m_allocationFailed)
        return 0;
    Join& join = *m_join;
    std::lock_guard<std::mutex> lock(join.mutex);
    if (join.failed || !join.joiner)
        return 0;
    const PieceJoiner& joiner = *join.joiner;
    const uint64_t pieceBytes = BlockRecord::kPackPiece;
    const uint64_t placedEnd = std::min(m_rawLength, static_cast<uint64_t>(join.nextToPlace) * pieceBytes);
    // The longest the joined block can still become: each piece to come
    // adds at most its LZ4 bound and the count of the literals carried into
    // it, the carried literals are written once, and the closing run takes
    // its count. Only below the raw length is the block sure to be stored
    // packed, never copied raw from its bytes.
    uint64_t longest = joiner.GetJoinedLength() + joiner.GetCarried();
    for (uint64_t from = placedEnd; from < m_rawLength; from += pieceBytes) {
        const uint64_t length = std::min(pieceBytes, m_rawLength - from);
        longest += static_cast<uint64_t>(LZ4_compressBound(static_cast<int>(length))) + length / 255 + 16;
    }
    longest += joiner.GetCarried() / 255 + 16;
    if (longest >= m_rawLength)
        return 0;
    return joiner.GetCarried() > 0 ? std::min(joiner.GetCarriedFrom(), placedEnd) : placedEnd;
}

void BlockPacking::ReleaseUnjoinedPayload()
{
    if (!m_join || !m_bytes)
        return;
    Join& join = *m_join;
    std::lock_guard<std::mutex> lock(join.mutex);
    if (join.failed || !join.joiner)
        return;
    const uint64_t joined = kPackedPayloadPrefix + join.joiner->GetJoinedLength();
    if (joined < m_bytes->size())
        SB::ReleasePages(m_bytes->data() + joined, static_cast<size_t>(m_bytes->size() - joined));
}

bool BlockPacking::Finish(BlockRecord& record)
{
    const uint64_t cpuStart = GetThreadCpuMicroseconds();
    auto finished = [&](bool result) {
        m_raster = Raster();
        m_join.reset();
        m_cpuMicros += GetThreadCpuMicroseconds() - cpuStart;
        return result;
    };
    if (!m_packable)
        return finished(false);
    if (m_allocationFailed || !m_bytes) {
        const int bound = LZ4_compressBound(static_cast<int>(m_rawLength));
        Print(LOG_ERROR, "Could not allocate %d bytes to pack the block of time point %d, node %d.", bound,
              m_timepoint, m_pyramidPath);
        return finished(false);
    }

    BlockRecord::Bytes& bytes = *m_bytes;
    uint8_t* packed = bytes.data() + kPackedPayloadPrefix;
    int packedLength = m_packedLength;
    if (m_join) {
        uint8_t* end = m_join->failed ? nullptr : m_join->joiner->Finish();
        packedLength = end ? static_cast<int>(end - packed) : 0;
    }
    // A block that packed no shorter than it is (or whose pieces did not
    // fit the bound) is stored raw.
    const int r = static_cast<int>(m_rawLength);
    if (packedLength > 0 && packedLength < r) {
        StorePackedInt32(bytes.data(), packedLength);
    } else {
        StorePackedInt32(bytes.data(), kPackedStoredRaw);
        const size_t head = static_cast<size_t>(std::min(m_zeroFrom, m_rawLength));
        if (head > 0)
            std::memcpy(packed, m_raster.GetData(), head);
        std::memset(packed + head, 0, static_cast<size_t>(r) - head);
        packedLength = r;
    }
    StorePackedInt32(bytes.data() + 4, r);
    bytes.resize(kPackedPayloadPrefix + static_cast<size_t>(packedLength));

    // A record larger than this could be written but never read back.
    if (bytes.size() > static_cast<size_t>(BlockRecordHeader::kMaxPayloadSize)) {
        Print(LOG_ERROR, "Block of time point %d, node %d packs to %zu bytes, more than a block record can hold.",
              m_timepoint, m_pyramidPath, bytes.size());
        return finished(false);
    }

    record.header.size = static_cast<int32_t>(bytes.size());
    record.header.timepoint = m_timepoint;
    record.header.pyramidPath = m_pyramidPath;
    record.header.reserved = 0;
    record.payload = std::move(m_bytes);
    return finished(true);
}
