// BlockRecord: one block as it lies in a block file, and the packing of a
// Raster into its payload.
//
// A record is: u32 "fvgu", int32 size, int32 timepoint, int32 pyramidPath,
// int32 reserved (0), `size` payload bytes, u32 "ixhF" (size + 24 bytes in
// all). A project block's payload is int32 P (or -1 when stored raw), int32
// R (the Raster's byte length), then P bytes of one raw LZ4 block that
// decodes to exactly R bytes, or the R bytes themselves.
//
// A BlockRecord is a small value: copies share the payload bytes, which are
// not changed once the record is packed or read. Reads and writes work at
// the file handle's current position; the caller serialises use of the file
// (the project's file lock). Packing and unpacking touch no shared state and
// run on any thread.
#pragma once

#include "projectstore/BlockFileFormat.h"

#include "foundation/FileHandle.h"
#include "foundation/Raster.h"
#include "foundation/UninitialisedAllocator.h"

#include <glm/vec3.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// The four int32 after the start marker.
struct BlockRecordHeader {
    // Payload bytes, 1 to kMaxPayloadSize in a readable record.
    int32_t size = 0;
    int32_t timepoint = 0;
    int32_t pyramidPath = 0;
    // Written 0 by the project (the octree mask file writes 2); not checked.
    int32_t reserved = 0;

    static constexpr int32_t kMaxPayloadSize = int32_t(1) << 30;
    // Start marker, the four values and the end marker.
    static constexpr uint64_t kFramingSize = 24;
    // Where the payload starts, counted from the start marker.
    static constexpr uint64_t kPayloadOffset = 20;

    // Reads the start marker and the four values. False, logged with the
    // file position, when the marker is missing or the size lies outside
    // 1 to 2^30; nothing is allocated in either case.
    bool Read(const SB::FileHandle& file);
};

struct BlockRecord {
    // Payload bytes: sized without being zero-filled, since packing and
    // reading write every byte they keep.
    using Bytes = std::vector<uint8_t, SB::UninitialisedAllocator<uint8_t>>;

    BlockRecordHeader header;
    // header.size bytes once read or packed; shared by copies, never changed
    // after that.
    std::shared_ptr<const Bytes> payload;

    // Writes the whole record at the current position and flushes. False
    // when any part could not be written (the caller must not record the
    // offset then) or when the payload does not hold header.size bytes.
    bool Write(const SB::FileHandle& file) const;

    // After header.Read: reads header.size payload bytes and the end marker.
    // False, logged, when the file is too short to hold them (checked before
    // anything is allocated), the read fails or the end marker is wrong;
    // `payload` is empty then.
    bool ReadPayload(const SB::FileHandle& file);

    // As ReadPayload, but the payload bytes are read through a small buffer
    // instead of being kept (`payload` is empty after it): a check that the
    // record reads back whole (a project's root block when the project
    // opens) that takes no memory of the block's size, which would be fresh
    // pages cleared by the system for one read.
    bool CheckPayload(const SB::FileHandle& file);

    // LZ4's worst-case packed length of `rawLength` bytes (without the
    // 8-byte payload prefix): what a caller reserves before packing.
    static uint64_t CompressBound(uint64_t rawLength);

    // Packs the raster's voxel bytes into a new record for (timepoint, path):
    // compressed with LZ4 when that makes them shorter, stored raw
    // otherwise. False (asserted or logged, `record` untouched) when the
    // raster is too large for LZ4 or the payload would not fit a record.
    //
    // The pieces are packed on up to `threads` threads (the calling one
    // among them) as BlockPacking describes; the packed bytes do not depend
    // on the thread count. With cpuMicros, the CPU time every packing thread
    // spent is added to it.
    static bool Pack(const Raster& raster, int32_t timepoint, int32_t pyramidPath, BlockRecord& record,
                     int threads = 1, std::atomic<uint64_t>* cpuMicros = nullptr);
    static constexpr uint64_t kPackPiece = uint64_t(4) << 20;

    // The raw length R the payload claims; false when the payload is too
    // short to hold it or R is negative.
    bool GetRawLength(uint64_t& rawLength) const;

    // Decodes the payload into a Raster of blockSize voxels of `type`. A
    // damaged payload (inconsistent lengths, an LZ4 block that does not
    // decode to exactly R bytes, R not the byte length of such a Raster)
    // is logged as damaged and gives an invalid Raster: damaged bytes never
    // reach a caller.
    Raster Unpack(Raster::DataType type, const glm::ivec3& blockSize) const;
    // The same, but only the first prefixBytes bytes of the Raster are
    // decoded (all of them from the raw length on); the bytes after them are
    // left as the allocator gave them, never read nor written. For a reader
    // that knows the rest holds nothing it needs.
    Raster UnpackPrefix(Raster::DataType type, const glm::ivec3& blockSize, uint64_t prefixBytes) const;

private:
    // ReadPayload's reading: with `kept`, the bytes go into a new payload
    // there; without, only through a small buffer.
    bool ReadPayloadBytes(const SB::FileHandle& file, std::shared_ptr<Bytes>* kept) const;
};
