// BlockPacking: one block being packed into a record, its pieces taken by
// whichever threads are free.
//
// A block of several pieces (BlockRecord::kPackPiece bytes each) is packed
// piece by piece and the pieces are joined into the one LZ4 block the record
// format holds: each piece refers only to its own bytes, so the joined block
// decodes to exactly the raw bytes with any LZ4 decoder. The pieces do not
// depend on who packs them, so neither do the packed bytes. A block below
// two pieces is packed whole, as one piece.
//
// Its pieces are plain work items: a pool that queues every piece of every
// block it is handed lets the last blocks of a conversion use all its
// workers, instead of the workers each block was given when it started.
//
// Thread safety: PackPiece may run on several threads at once, each piece
// once. Pieces must be started in increasing order (a pool that starts a
// block's pieces in piece order does that). A piece packed before the pieces
// ahead of it are placed in the joined block is left, with its packed bytes,
// for the thread that places the piece before it, and its own thread moves
// on; only when many are left so does a piece wait for its turn, and so
// relies on the pieces before it being under way. The whole pieces of a
// tail taken as zeros hold no bytes of their own and never wait. Finish
// runs once, after the call that ends the last piece.
#pragma once

#include "projectstore/BlockRecord.h"

#include "foundation/Raster.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

class BlockPacking {
public:
    // Holds the raster (its bytes must not change) until Finish.
    BlockPacking(Raster raster, int32_t timepoint, int32_t pyramidPath);
    ~BlockPacking();
    BlockPacking(const BlockPacking&) = delete;
    BlockPacking& operator=(const BlockPacking&) = delete;

    // Pieces to pack; at least 1 (a block that cannot be packed has one
    // piece that does nothing, and Finish reports it).
    size_t GetPieceCount() const { return m_pieceCount; }
    // The raw byte after piece i: its bytes must be final before it is packed.
    uint64_t GetPieceEnd(size_t i) const
    {
        return m_join ? std::min(m_rawLength, static_cast<uint64_t>(i + 1) * BlockRecord::kPackPiece) : m_rawLength;
    }

    // The raster's bytes from `from` on are zeros that its writer leaves
    // unwritten: the pieces are packed as if they held zeros there, and the
    // raster's own bytes there are never read. Must come before the first
    // piece is packed. False (nothing changes: the writer must write them)
    // for a block packed whole.
    bool TakeTailAsZeros(uint64_t from);

    // Packs piece i into the joined block (and any pieces left waiting for
    // it). True for the call that ends the last outstanding piece: Finish
    // may run then.
    bool PackPiece(size_t i);

    // After every piece: the record (compressed with LZ4 when that makes it
    // shorter, stored raw otherwise) and the raster let go. False (logged,
    // `record` untouched) when the raster is too large for LZ4, claims bytes
    // it does not hold, the payload cannot be allocated or would not fit a
    // record.
    bool Finish(BlockRecord& record);

    uint64_t GetRawLength() const { return m_rawLength; }

    // How many of the raster's first bytes the packing will not read again:
    // those of the pieces joined so far, less the literals the join still
    // carries from them. None while the block might yet be stored raw (the
    // pieces still to come could make it no shorter than its bytes), nor
    // for a block packed whole. Called while no piece of the block is being
    // packed, before its last piece.
    uint64_t GetRawBytesDone();
    // Gives back the memory of the payload's bytes past the joined block so
    // far (pages a buffer used before may hold), for a block whose next
    // pieces come much later. Called as GetRawBytesDone is.
    void ReleaseUnjoinedPayload();

    // CPU time of the threads that packed pieces so far.
    uint64_t GetCpuMicros() const { return m_cpuMicros.load(); }

private:
    struct Join;

    // Allocates the payload (first piece only); false when it cannot.
    bool AllocatePayload();

    Raster m_raster;
    int32_t m_timepoint = 0;
    int32_t m_pyramidPath = 0;
    uint64_t m_rawLength = 0;
    size_t m_pieceCount = 1;
    bool m_packable = false;
    // Sized to the prefix and LZ4's bound once the first piece starts.
    std::shared_ptr<BlockRecord::Bytes> m_bytes;
    std::unique_ptr<Join> m_join;
    // The whole block's packed length (0: store raw), set by the last piece
    // of a block packed whole.
    int m_packedLength = 0;
    bool m_allocationFailed = false;
    // Raw bytes from here on are taken as zeros (TakeTailAsZeros).
    uint64_t m_zeroFrom = 0;
    std::atomic<size_t> m_piecesLeft{0};
    std::atomic<uint64_t> m_cpuMicros{0};
};
