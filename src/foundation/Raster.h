// Raster: the in-memory block of voxels that readers, the project store, the
// renderer and captures pass around.
//
// A Raster is a small value: copies share the voxel bytes (and the memory
// reservation that counts them), so passing one by value copies no voxels.
// The bytes are freed when the last sharer goes: by array delete for buffers
// the raster allocated, by unmapping (and deleting the backing file) for
// file-mapped rasters, by the caller's deleter for adopted bytes.
//
// Layout: x runs fastest, then y, then z; channels of a voxel are stored next
// to each other; components are little-endian. Every row is padded at its end
// to a multiple of 4 bytes (the renderer's texture unpack alignment), so voxel
// (x, y, z) starts at (z * height + y) * GetScanLineSizeAligned() + x * bpv.
//
// Operations that make a new raster from others (conversions, combination,
// cropping, resampling) are members too; they are defined in
// RasterOperations.cpp. Misuse (mismatched types, boxes out of bounds) is
// reported by assertions and stops the operation: it then returns an invalid
// Raster or writes nothing. Callers test Valid() on what they get.
//
// Thread safety: none. Copies on different threads may be read at the same
// time; a writer (Place, PlaceResized, Clear, writes through the data
// pointer) must keep every other user of the shared bytes away.
#pragma once

#include "foundation/MemoryReservation.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

class Raster {
public:
    // Stored as a 32-bit value in files and streams; the numbers are fixed.
    enum DataType : int32_t {
        R8 = 0,
        R16 = 1,
        R32 = 2,
        RG8 = 3,
        RG16 = 4,
        RG32 = 5,
        RGB8 = 6,
        RGB16 = 7,
        RGB32 = 8,
        RGBA8 = 9,
        RGBA16 = 10,
        RGBA32 = 11,
        RF = 12,
        RGF = 13,
        RGBF = 14,
        RGBAF = 15,
        RHF = 16,
        RGHF = 17,
        RGBHF = 18,
        RGBAHF = 19,
        // Returned by GetDataType(kind, channels) for a combination with no type.
        INVALID_TYPE = -1,
    };

    // The kind of one component; the numbers are those of the project store's
    // data types, and the operations branch on them.
    enum ComponentKind : int32_t {
        KIND_UINT8 = 0,
        KIND_UINT16 = 1,
        KIND_UINT32 = 2,
        KIND_HALF = 3,
        KIND_FLOAT = 4,
        KIND_INVALID = -1,
    };

    // No voxel bytes, length 0, an empty reservation, size (0, 0, 0), type R8.
    Raster() = default;
    Raster(const Raster&) = default;
    Raster& operator=(const Raster&) = default;
    // Takes over the bytes and the reservation; the source keeps its length,
    // flag, size and type but no bytes and an empty reservation.
    Raster(Raster&& other) noexcept;
    Raster& operator=(Raster&& other) noexcept;
    ~Raster() = default;

    // ---- Construction ----------------------------------------------------

    // A zero-filled heap buffer of the padded length of type and size. An
    // impossible request (negative size, unknown type, a length beyond 64
    // bits, no memory) gives an invalid Raster().
    static Raster ConstructEmpty(DataType type, const glm::ivec3& size);
    // A copy of other (sharing its reservation, taking its file-mapped flag,
    // type and size) with a fresh zero-filled buffer of its own.
    static Raster ConstructEmpty(const Raster& other);
    // Like ConstructEmpty but the bytes are left as the allocator gives them:
    // only for a caller that writes every byte next, row padding included
    // (ClearRowPadding clears just the padding). Saves the zero-fill and the
    // page faults it takes on a buffer about to be overwritten anyway.
    static Raster ConstructUninitialised(DataType type, const glm::ivec3& size);
    // Adopts bytes without copying; the caller guarantees at least the padded
    // length of type and size behind the pointer.
    static Raster ConstructFromData(DataType type, const glm::ivec3& size, std::shared_ptr<uint8_t> data);
    // Voxel bytes backed by a file at path, opened (or created) for exclusive
    // read-write use and mapped shared: an existing file keeps its content, a
    // new one reads as zeros. The file is deleted when the last sharer goes.
    // A failure (file busy or not openable, mapping refused) is logged and
    // gives an invalid Raster().
    static Raster ConstructEmptyFileMapped(DataType type, const glm::ivec3& size, const std::string& path);

    // ---- Accessors -------------------------------------------------------

    glm::ivec3 GetSize() const { return m_size; }
    DataType GetDataType() const { return m_dataType; }
    // Changes only the type field: no reallocation, the length stays.
    void SetDataType(DataType type) { m_dataType = type; }

    uint64_t GetDataSize() const { return m_dataSize; }
    // The raster's size in the binary serialisation: type and three
    // dimensions (16 bytes), then the voxel bytes.
    uint64_t size() const { return m_dataSize + 16; }

    // The voxel bytes (GetDataSize() of them); null when there are none.
    uint8_t* GetData() { return m_data.get(); }
    const uint8_t* GetData() const { return m_data.get(); }
    const std::shared_ptr<uint8_t>& GetDataPtr() const { return m_data; }

    bool IsFileMapped() const { return m_fileMapped; }
    const MemoryReservation& GetMemoryReservation() const { return m_reservation; }

    uint32_t GetBytesPerVoxel() const { return GetBytesPerVoxel(m_dataType); }
    // 0 for a value outside the table.
    static uint32_t GetBytesPerVoxel(DataType type);
    static uint32_t GetChannelCount(DataType type);
    static ComponentKind GetComponentKind(DataType type);
    // Bytes of one component of the kind; 0 for an unknown kind.
    static uint32_t GetBytesPerComponent(ComponentKind kind);
    // The type with this component kind and channel count (1 to 4), or
    // INVALID_TYPE.
    static DataType GetDataType(ComponentKind kind, uint32_t channels);

    // Bytes of voxels in one row, without and with the padding to 4 bytes.
    uint64_t GetScanLineSize() const;
    uint64_t GetScanLineSizeAligned() const;
    // The padded length of a raster of this type and size: 0 when a
    // component is not positive, SB::kSizeOverflow when the length does not
    // fit in 64 bits (no buffer or budget can hold that; the constructors
    // refuse it).
    static uint64_t GetAlignedDataSize(DataType type, const glm::ivec3& size);

    // Start of row (y, z), addressing rows padded (aligned) or tightly packed.
    uint8_t* GetScanLinePtr(int y, int z, bool aligned = true);
    const uint8_t* GetScanLinePtr(int y, int z, bool aligned = true) const;

    // Offset of octant i (0..7) of a 2x2x2 cell: (bit 0, bit 1, bit 2) as
    // (x, y, z); (-1000, -1000, -1000) for any other i.
    static glm::ivec3 GetMask(int i);

    // The length is not 0 and equals the padded length of type and size. The
    // data pointer is not looked at.
    bool Valid() const;

    // Takes exactly GetDataSize() bytes out of reservation (the rest stays
    // with the caller) and drops any reservation held before. A reservation
    // that is not granted or holds fewer bytes is refused: false, logged, and
    // the raster keeps what it had.
    bool AssignMemoryReservation(MemoryReservation reservation);

    // ---- Raster file -----------------------------------------------------

    // Writes the raster file (header, then the LZ4 block of the voxel bytes)
    // to path + ".tmp" and renames it to path, replacing an older file. False,
    // logged, when the file cannot be written; no ".tmp" file is left then.
    bool Export(const std::string& path) const;
    // Reads a raster file into this raster (a fresh heap buffer; the
    // reservation and the file-mapped flag are kept). A missing, short or
    // inconsistent file is logged and returns false with this raster unchanged.
    bool Import(const std::string& path);

    // ---- In-place and copying helpers ------------------------------------

    // A new raster whose row y of each slice is row height - 1 - y of this one.
    Raster MirrorY() const;
    // Zeroes the voxels of the box [pos, pos + size). A box outside the
    // raster asserts and clears nothing.
    void Clear(const glm::ivec3& pos, const glm::ivec3& size);
    // Zeroes the bytes between each row's last voxel and its padded end (a
    // raster from ConstructUninitialised whose rows were written voxel by
    // voxel). Nothing to do when rows need no padding.
    void ClearRowPadding();

    // ---- Operations (RasterOperations.cpp) -------------------------------
    // Unless stated, they leave their inputs unchanged and return a new
    // raster; half-float inputs are not supported (assertion, invalid result).

    // Same size and channels, component kind 8-bit, 16-bit or float. Integer
    // kinds keep their top bits, float is scaled by 255 or 65535 (no clamp:
    // products wrap in the low bits), integers become float in 0..1.
    Raster ConvertTo8Bit() const;
    Raster ConvertTo16Bit() const;
    Raster ConvertToFloat() const;
    // One channel of this raster as R16.
    Raster ConvertToR16Bit(int channel) const;

    // The channels of the inputs side by side (a's first). All inputs share
    // a's component kind and size, with at most 4 channels in all.
    static Raster Combine(Raster a, Raster b);
    static Raster Combine(Raster a, Raster b, Raster c);
    static Raster Combine(Raster a, Raster b, Raster c, Raster d);
    // One channel, same kind.
    Raster ExtractChannel(int channel) const;

    // Integers become max - v, floats 1 - v.
    Raster Inverse() const;
    // v * factor + offset in single precision; 8- and 16-bit results are
    // clamped to their range, 32-bit ones keep their low 32 bits.
    Raster LinearTransform(float factor, float offset) const;

    // The box [pos, pos + size) of this raster.
    Raster Crop(const glm::ivec3& pos, const glm::ivec3& size) const;
    // Half size in each axis (remainders dropped), each voxel the rounded
    // average of its 2x2x2 cell. Along an axis with a positive edge
    // component, the last edge result voxels average their even source voxel
    // twice instead of reading the odd neighbour.
    Raster DownSample2X(const glm::ivec3& edge = glm::ivec3(0)) const;
    // The same voxels written into target at pos instead of a new raster:
    // several halves (the octants of a parent block) are assembled without
    // a buffer and a copy each. The target's row padding is left as it is.
    // Nothing is written when the types differ or the half does not fit.
    void DownSample2XInto(Raster& target, const glm::ivec3& pos, const glm::ivec3& edge = glm::ivec3(0)) const;
    // Only the half's slices from beginZ to before endZ (0 <= beginZ <=
    // endZ <= half depth), so that several threads can share one half and
    // its first slices are final before its last are written. This
    // raster's planes from zerosFrom on are taken as zeros and never read
    // (a block whose last planes were never written).
    void DownSample2XInto(Raster& target, const glm::ivec3& pos, const glm::ivec3& edge, int beginZ, int endZ,
                          int zerosFrom = std::numeric_limits<int>::max()) const;
    // Nearest-neighbour resampling to size. With aligned false both rasters
    // are addressed as tightly packed rows (the result is still sized padded).
    Raster Resize(const glm::ivec3& size, bool aligned = true) const;
    // The source index Resize samples for each of resultExtent indices along
    // one axis of sourceExtent voxels (non-decreasing, within the source).
    static std::vector<int> NearestIndices(int sourceExtent, int resultExtent);

    // Writes r into this raster at pos. Nothing is written when the types
    // differ or r does not fit. Into a file-mapped raster, written pages are
    // released from the process as rows are written, and the copy pauses
    // while the machine is short of physical memory.
    void Place(Raster r, const glm::ivec3& pos);
    // Writes r, resampled to size (nearest neighbour), into the box
    // [pos, pos + size) of this raster.
    void PlaceResized(Raster r, const glm::ivec3& pos, const glm::ivec3& size);

private:
    // ConstructEmpty and ConstructUninitialised.
    static Raster ConstructAllocated(DataType type, const glm::ivec3& size, bool zeroed);
    // Like ConstructEmpty(*this) (sharing the reservation, taking the
    // file-mapped flag and size) but of another type.
    Raster ConstructLike(DataType type) const;
    // The padded length for this raster's own type and size.
    uint64_t ExpectedDataSize() const { return GetAlignedDataSize(m_dataType, m_size); }
    // True when the buffer holds at least the padded rows of type and size,
    // so that loops over the voxels stay inside it.
    bool CoversSize() const;
    // DownSample2X's voxels into the box at pos of target (checked by the
    // callers).
    void DownSampleInto(Raster& target, const glm::ivec3& pos, const glm::ivec3& edge, int beginZ, int endZ,
                        int zerosFrom) const;
    // Releases [offset, offset + length) of a file-mapped raster's bytes from
    // the process's resident memory; the bytes stay in the file.
    void ReleasePages(uint64_t offset, uint64_t length) const;

    std::shared_ptr<uint8_t> m_data;
    uint64_t m_dataSize = 0;
    MemoryReservation m_reservation;
    bool m_fileMapped = false;
    glm::ivec3 m_size{0, 0, 0};
    DataType m_dataType = R8;
};

namespace SB::detail {
// The memory load (percent of physical memory in use) that throttles Place
// into file-mapped rasters; tests replace it. Returns the previous function.
using MemoryLoadFunc = uint64_t (*)();
MemoryLoadFunc SetRasterMemoryLoadFunc(MemoryLoadFunc func);
} // namespace SB::detail
