/*
 * Holds a three-dimensional block of voxels in one shared buffer, on the heap or mapped from a
 * file, and saves and loads it. Rows are padded to a multiple of four bytes and follow each other
 * by y, then by z; GetAlignedDataSize and GetScanLinePtr both depend on that layout. The Construct
 * functions derive the byte length from type and size, and the helpers that touch voxels check
 * CoversSize first. Export writes a small header and a compressed block, which Import checks step
 * by step before replacing the type, size and bytes.
 */
#include "foundation/Raster.h"
#include "foundation/UninitialisedAllocator.h"

#include "foundation/Assert.h"
#include "foundation/DiskFile.h"
#include "foundation/FileHandle.h"
#include "foundation/FileMapping.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"

#include <glm/vector_relational.hpp>

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>

namespace {

struct TypeInfo {
    uint32_t channels;
    Raster::ComponentKind kind;
};

// Indexed directly by DataType, so the entries must keep the order of that enum. The integer types
// run through the three component widths for each channel count, while the float and half types
// run through the channel counts; GetDataType computes its results from the same pattern.
constexpr TypeInfo kTypeTable[20] = {
    {1, Raster::KIND_UINT8},  {1, Raster::KIND_UINT16}, {1, Raster::KIND_UINT32},
    {2, Raster::KIND_UINT8},  {2, Raster::KIND_UINT16}, {2, Raster::KIND_UINT32},
    {3, Raster::KIND_UINT8},  {3, Raster::KIND_UINT16}, {3, Raster::KIND_UINT32},
    {4, Raster::KIND_UINT8},  {4, Raster::KIND_UINT16}, {4, Raster::KIND_UINT32},
    {1, Raster::KIND_FLOAT},  {2, Raster::KIND_FLOAT},  {3, Raster::KIND_FLOAT},
    {4, Raster::KIND_FLOAT},  {1, Raster::KIND_HALF},   {2, Raster::KIND_HALF},
    {3, Raster::KIND_HALF},   {4, Raster::KIND_HALF},
};

// Guards the table lookups: a value outside this range must not be used as an index into
// kTypeTable.
bool KnownType(Raster::DataType type)
{
    return type >= Raster::R8 && type <= Raster::RGBAHF;
}

// The raster file keeps its header little-endian like the rest of our files;
// the 32-bit length is the low half of the byte length.
constexpr uint64_t kMaxFileDataSize = 0x7E000000; // the LZ4 input limit

// A fresh heap buffer, zero-filled or as the allocator gives it; null when
// memory is short.
std::shared_ptr<uint8_t> Allocate(uint64_t length, bool zeroed)
{
    // Where size_t has 32 bits, the cast below would cut a larger length short and yield a buffer
    // that is too small.
    if (length > std::numeric_limits<size_t>::max())
        return nullptr;
    return SB::AllocateSharedBytes(static_cast<size_t>(length), zeroed);
}

std::shared_ptr<uint8_t> AllocateZeroed(uint64_t length)
{
    return Allocate(length, true);
}

} // namespace

// ---- Value semantics -----------------------------------------------------

Raster::Raster(Raster&& other) noexcept
    : m_data(std::move(other.m_data)),
      m_dataSize(other.m_dataSize),
      m_reservation(std::move(other.m_reservation)),
      m_fileMapped(other.m_fileMapped),
      m_size(other.m_size),
      m_dataType(other.m_dataType)
{
    // A source with a length but no bytes would still claim to be valid.
    other.m_dataSize = 0;
    other.m_reservation = MemoryReservation();
}

Raster& Raster::operator=(Raster&& other) noexcept
{
    // Without this test, a self-move would reach the lines that zero the length and reservation of
    // the source, which is this same object.
    if (this != &other) {
        // This raster lets go of its old bytes before it gives up the reservation that accounted
        // for them.
        m_data = std::move(other.m_data);
        m_dataSize = other.m_dataSize;
        m_reservation = std::move(other.m_reservation);
        m_fileMapped = other.m_fileMapped;
        m_size = other.m_size;
        m_dataType = other.m_dataType;
        other.m_dataSize = 0;
        other.m_reservation = MemoryReservation();
    }
    return *this;
}

// ---- Construction ----------------------------------------------------------

Raster Raster::ConstructEmpty(DataType type, const glm::ivec3& size)
{
    return ConstructAllocated(type, size, true);
}

Raster Raster::ConstructUninitialised(DataType type, const glm::ivec3& size)
{
    return ConstructAllocated(type, size, false);
}

// Has three outcomes besides success. A negative extent or a failed allocation returns a default
// Raster, while a size without voxels returns a raster that keeps its type and size but has no
// buffer.
Raster Raster::ConstructAllocated(DataType type, const glm::ivec3& size, bool zeroed)
{
    VXASSERT(glm::all(glm::greaterThanEqual(size, glm::ivec3(0))), "Raster::ConstructEmpty: negative size %d %d %d",
             size.x, size.y, size.z);
    if (!glm::all(glm::greaterThanEqual(size, glm::ivec3(0))))
        return Raster();

    Raster raster;
    raster.m_dataType = type;
    raster.m_size = size;
    uint64_t length = GetAlignedDataSize(type, size);
    // A zero extent leads here, and so does an unknown type, whose voxels count as zero bytes.
    if (length == 0)
        return raster;
    raster.m_data = Allocate(length, zeroed);
    if (!raster.m_data) {
        Print(LOG_ERROR, "Raster::ConstructEmpty: could not allocate %llu bytes for %d x %d x %d voxels of type %d",
              static_cast<unsigned long long>(length), size.x, size.y, size.z, static_cast<int>(type));
        return Raster();
    }
    raster.m_dataSize = length;
    return raster;
}

Raster Raster::ConstructEmpty(const Raster& other)
{
    Raster raster = ConstructEmpty(other.m_dataType, other.m_size);
    // A length of zero is normal when `other` describes no voxels; it means failure only when
    // bytes were expected.
    if (raster.m_dataSize == 0 && other.ExpectedDataSize() != 0)
        return raster; // allocation failed: stay invalid
    raster.m_reservation = other.m_reservation;
    raster.m_fileMapped = other.m_fileMapped;
    return raster;
}

// The length comes from type and size, since the pointer carries none. The caller's buffer must
// hold at least that many bytes, with rows padded to four: 5 x 2 x 1 voxels of R8 need 16 bytes,
// not 10. Null data gives a raster with type and size but a length of zero.
Raster Raster::ConstructFromData(DataType type, const glm::ivec3& size, std::shared_ptr<uint8_t> data)
{
    VXASSERT(glm::all(glm::greaterThanEqual(size, glm::ivec3(0))),
             "Raster::ConstructFromData: negative size %d %d %d", size.x, size.y, size.z);
    if (!glm::all(glm::greaterThanEqual(size, glm::ivec3(0))))
        return Raster();
    Raster raster;
    raster.m_dataType = type;
    raster.m_size = size;
    if (data) {
        raster.m_data = std::move(data);
        raster.m_dataSize = GetAlignedDataSize(type, size);
    }
    return raster;
}

Raster Raster::ConstructEmptyFileMapped(DataType type, const glm::ivec3& size, const std::string& path)
{
    VXASSERT(glm::all(glm::greaterThanEqual(size, glm::ivec3(0))),
             "Raster::ConstructEmptyFileMapped: negative size %d %d %d", size.x, size.y, size.z);
    if (!glm::all(glm::greaterThanEqual(size, glm::ivec3(0))))
        return Raster();
    uint64_t length = GetAlignedDataSize(type, size);
    std::shared_ptr<uint8_t> view = SB::MapFile(path, length);
    if (!view)
        return Raster();

    Raster raster;
    raster.m_dataType = type;
    raster.m_size = size;
    raster.m_data = std::move(view);
    raster.m_dataSize = length;
    // Clear and ReleasePages act on this flag to give resident pages back; a heap buffer has none
    // to return.
    raster.m_fileMapped = true;
    return raster;
}

// ---- Accessors -------------------------------------------------------------

uint32_t Raster::GetBytesPerVoxel(DataType type)
{
    if (!KnownType(type))
        return 0;
    const TypeInfo& info = kTypeTable[type];
    // Three channels of KIND_HALF, for example, take 3 * 2 = 6 bytes.
    return info.channels * GetBytesPerComponent(info.kind);
}

uint32_t Raster::GetChannelCount(DataType type)
{
    return KnownType(type) ? kTypeTable[type].channels : 0;
}

Raster::ComponentKind Raster::GetComponentKind(DataType type)
{
    return KnownType(type) ? kTypeTable[type].kind : KIND_INVALID;
}

uint32_t Raster::GetBytesPerComponent(ComponentKind kind)
{
    switch (kind) {
    case KIND_UINT8: return 1;
    case KIND_UINT16: return 2;
    case KIND_UINT32: return 4;
    case KIND_HALF: return 2;
    case KIND_FLOAT: return 4;
    default: return 0;
    }
}

// Works as the inverse of GetChannelCount and GetComponentKind. Integer types of one width lie
// three apart, so KIND_UINT16 with 3 channels gives R16 + 6; float and half types lie next to each
// other, so KIND_FLOAT with 3 channels gives RF + 2.
Raster::DataType Raster::GetDataType(ComponentKind kind, uint32_t channels)
{
    if (channels < 1 || channels > 4)
        return INVALID_TYPE;
    switch (kind) {
    case KIND_UINT8: return static_cast<DataType>(R8 + 3 * (channels - 1));
    case KIND_UINT16: return static_cast<DataType>(R16 + 3 * (channels - 1));
    case KIND_UINT32: return static_cast<DataType>(R32 + 3 * (channels - 1));
    case KIND_FLOAT: return static_cast<DataType>(RF + (channels - 1));
    case KIND_HALF: return static_cast<DataType>(RHF + (channels - 1));
    default: return INVALID_TYPE;
    }
}

uint64_t Raster::GetScanLineSize() const
{
    // A negative width counts as zero, because the cast to unsigned would turn it into an enormous
    // length.
    return static_cast<uint64_t>(m_size.x < 0 ? 0 : m_size.x) * GetBytesPerVoxel();
}

uint64_t Raster::GetScanLineSizeAligned() const
{
    // Adding 3 and clearing the two lowest bits rounds up to a multiple of four: 5 becomes 8, and
    // 8 stays 8.
    return (GetScanLineSize() + 3) & ~uint64_t(3);
}

uint64_t Raster::GetAlignedDataSize(DataType type, const glm::ivec3& size)
{
    if (size.x <= 0 || size.y <= 0 || size.z <= 0)
        return 0;
    // The width is widened before the multiplication, so the row length is not computed in 32
    // bits. For 5 x 2 x 3 voxels of three 8-bit channels, a row of 15 bytes is padded to 16 and
    // the whole takes 16 * 2 * 3 = 96 bytes.
    uint64_t stride = (static_cast<uint64_t>(size.x) * GetBytesPerVoxel(type) + 3) & ~uint64_t(3);
    return stride * static_cast<uint64_t>(size.y) * static_cast<uint64_t>(size.z);
}

// Does no range check, so y and z must lie inside the raster and the buffer must cover it. With a
// height of 4, y = 1 and z = 2 select row 2 * 4 + 1 = 9. Passing false for `aligned` steps by the
// unpadded row length, which suits only a buffer whose rows are packed without gaps.
uint8_t* Raster::GetScanLinePtr(int y, int z, bool aligned)
{
    uint64_t row = static_cast<uint64_t>(z) * static_cast<uint64_t>(m_size.y) + static_cast<uint64_t>(y);
    return m_data.get() + row * (aligned ? GetScanLineSizeAligned() : GetScanLineSize());
}

const uint8_t* Raster::GetScanLinePtr(int y, int z, bool aligned) const
{
    // Casting const away is harmless here, as the other overload only computes an address and the
    // result is const again on return.
    return const_cast<Raster*>(this)->GetScanLinePtr(y, z, aligned);
}

// Spreads the low three bits of i over the axes, x taking the lowest: 5 is binary 101 and gives
// (1, 0, 1). An index outside 0 to 7 gives -1000 on each axis.
glm::ivec3 Raster::GetMask(int i)
{
    if (i < 0 || i > 7)
        return glm::ivec3(-1000);
    return glm::ivec3(i & 1, (i >> 1) & 1, (i >> 2) & 1);
}

// Stricter than CoversSize: the length must match exactly, and a raster without voxels is not
// valid.
bool Raster::Valid() const
{
    return m_dataSize != 0 && m_dataSize == ExpectedDataSize();
}

// The check to make before touching voxels. It accepts a raster that needs no bytes as well as a
// buffer longer than needed, and it rejects a moved-from raster that still carries its old size.
bool Raster::CoversSize() const
{
    uint64_t expected = ExpectedDataSize();
    return expected == 0 || (m_data && m_dataSize >= expected);
}

// On refusal the current reservation stays in place. A raster without bytes accepts any
// reservation, even one that was not granted, because it needs nothing from it.
bool Raster::AssignMemoryReservation(MemoryReservation reservation)
{
    if (m_dataSize != 0 && (!reservation.IsValid() || reservation.GetSize() < m_dataSize)) {
        Print(LOG_WARNING, "Raster::AssignMemoryReservation: a reservation of %llu bytes (%s) cannot hold %llu bytes",
              static_cast<unsigned long long>(reservation.GetSize()), reservation.IsValid() ? "granted" : "not granted",
              static_cast<unsigned long long>(m_dataSize));
        return false;
    }
    // Takes just the raster's own length out of what may be a larger reservation.
    m_reservation = reservation.SplitOff(m_dataSize);
    return true;
}

// The offset test keeps the subtraction from wrapping, and the length is cut at the end of the
// buffer: with 100 bytes, an offset of 80 and a length of 50, only 20 bytes are released.
void Raster::ReleasePages(uint64_t offset, uint64_t length) const
{
    if (m_fileMapped && m_data && offset < m_dataSize)
        SB::ReleaseResidentPages(m_data.get() + offset, std::min(length, m_dataSize - offset));
}

// ---- Raster file -----------------------------------------------------------

bool Raster::Export(const std::string& path) const
{
    // The data goes to a neighbouring name first and is renamed once complete, so a failed write
    // leaves an existing file at `path` as it was.
    const std::string temporary = path + ".tmp";
    // Import accepts only files whose length agrees with type and size; do
    // not write one that could never be read back.
    const char* problem = m_dataSize >= kMaxFileDataSize   ? "exceed the size of a raster file"
                          : m_dataSize != 0 && !m_data       ? "are missing"
                          : m_dataSize != ExpectedDataSize() ? "do not match the raster's type and size"
                                                             : nullptr;
    if (problem) {
        Print(LOG_ERROR, "Raster::Export: cannot write %s: %llu bytes %s", path.c_str(),
              static_cast<unsigned long long>(m_dataSize), problem);
        return false;
    }

    bool written = false;
    {
        SB::FileHandle file(new SB::DiskFile(temporary, SB::IFile::FILE_WRITE), temporary);
        if (!file.Valid()) {
            Print(LOG_ERROR, "Raster::Export: cannot open %s for writing", temporary.c_str());
            return false;
        }
        // The order of these fields is the file format, and Import reads them in the same order:
        // type, three extents, byte length, then the compressed block. The chain stops at the
        // first write that fails.
        written = file.WriteInt(static_cast<int32_t>(m_dataType)) && file.WriteUInt(static_cast<uint32_t>(m_size.x)) &&
                  file.WriteUInt(static_cast<uint32_t>(m_size.y)) && file.WriteUInt(static_cast<uint32_t>(m_size.z)) &&
                  file.WriteUInt(static_cast<uint32_t>(m_dataSize)) &&
                  file.WriteCompressed(reinterpret_cast<const char*>(m_data.get()), static_cast<size_t>(m_dataSize));
        file.Flush();
    } // closes the file before it is renamed

    std::error_code error;
    if (written) {
        std::filesystem::rename(temporary, path, error);
        if (!error)
            return true;
        Print(LOG_ERROR, "Raster::Export: cannot rename %s to %s: %s", temporary.c_str(), path.c_str(),
              error.message().c_str());
    } else {
        Print(LOG_ERROR, "Raster::Export: writing %s failed", temporary.c_str());
    }
    // Reached after a failed write or a failed rename. An error while removing the leftover is
    // ignored, since the result is false either way.
    std::filesystem::remove(temporary, error);
    return false;
}

// Everything is read into locals and the members are assigned at the very end, so a failed import
// leaves the raster as it was.
bool Raster::Import(const std::string& path)
{
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (!file.Valid()) {
        Print(LOG_ERROR, "Raster::Import: cannot open %s", path.c_str());
        return false;
    }

    int32_t type = 0;
    uint32_t width = 0, height = 0, depth = 0, length = 0;
    if (!file.ReadInt(type) || !file.ReadUInt(width) || !file.ReadUInt(height) || !file.ReadUInt(depth) ||
        !file.ReadUInt(length)) {
        Print(LOG_ERROR, "Raster::Import: %s is too short for a raster header", path.c_str());
        return false;
    }

    // Trust nothing in the header with an allocation before it agrees with
    // itself and with what the file can hold.
    const uint32_t maxExtent = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
    if (!KnownType(static_cast<DataType>(type)) || width > maxExtent || height > maxExtent || depth > maxExtent) {
        Print(LOG_ERROR, "Raster::Import: %s has an invalid header (type %d, size %u x %u x %u)", path.c_str(), type,
              width, height, depth);
        return false;
    }
    const glm::ivec3 size(static_cast<int>(width), static_cast<int>(height), static_cast<int>(depth));
    const uint64_t expected = GetAlignedDataSize(static_cast<DataType>(type), size);
    // The stored length is redundant and serves as a check: a header for 5 x 2 x 1 voxels of R8
    // must say 16. The second test applies the same limit as Export.
    if (expected != length || expected >= kMaxFileDataSize) {
        Print(LOG_ERROR, "Raster::Import: %s stores %u bytes, but %d x %d x %d voxels of type %d take %llu",
              path.c_str(), length, size.x, size.y, size.z, type, static_cast<unsigned long long>(expected));
        return false;
    }

    const size_t fileSize = file.GetSize();
    // Remembered so that the block's length can be looked at here and the block then read from its
    // beginning.
    const size_t blockStart = file.Tell();
    int32_t blockLength = 0;
    if (!file.ReadInt(blockLength)) {
        Print(LOG_ERROR, "Raster::Import: %s ends before its voxel data", path.c_str());
        return false;
    }
    const uint64_t available = fileSize - file.Tell();
    // A raw block must hold every byte; an LZ4 block cannot expand by more
    // than 255 times (plus a little), which bounds a lying length.
    const bool plausible = blockLength <= 0 ? available >= expected
                                            : static_cast<uint64_t>(blockLength) <= available &&
                                                  expected <= static_cast<uint64_t>(blockLength) * 255 + 64;
    // A compressed block of 1000 bytes, for instance, can account for at most 1000 * 255 + 64 =
    // 255064 voxel bytes. This is settled before the large allocation below.
    if (!plausible) {
        Print(LOG_ERROR, "Raster::Import: %s is truncated or corrupt (%llu voxel bytes from a block of %d, %llu left)",
              path.c_str(), static_cast<unsigned long long>(expected), blockLength,
              static_cast<unsigned long long>(available));
        return false;
    }
    file.Seek(blockStart);

    std::shared_ptr<uint8_t> data = AllocateZeroed(expected);
    // A raster without voxels needs no buffer, so a null pointer counts as failure only when bytes
    // are expected.
    if (expected != 0 && !data) {
        Print(LOG_ERROR, "Raster::Import: no memory for the %llu voxel bytes of %s",
              static_cast<unsigned long long>(expected), path.c_str());
        return false;
    }
    if (!file.ReadCompressed(reinterpret_cast<char*>(data.get()), static_cast<size_t>(expected))) {
        Print(LOG_ERROR, "Raster::Import: the voxel data of %s is truncated or corrupt", path.c_str());
        return false;
    }

    m_dataType = static_cast<DataType>(type);
    m_size = size;
    m_data = std::move(data);
    m_dataSize = expected;
    return true;
}

// ---- In-place and copying helpers --------------------------------------------

Raster Raster::MirrorY() const
{
    if (!CoversSize())
        return Raster();
    Raster result = ConstructEmpty(*this);
    // Null means either that the allocation failed or that there are no voxels to copy; `result`
    // is the right answer in both cases.
    if (!result.m_data)
        return result;
    // Whole rows are copied with their padding, and each z slice is mirrored on its own. With a
    // height of 3, rows 0, 1 and 2 come from rows 2, 1 and 0.
    const uint64_t stride = GetScanLineSizeAligned();
    for (int z = 0; z < m_size.z; ++z)
        for (int y = 0; y < m_size.y; ++y)
            std::memcpy(result.GetScanLinePtr(y, z), GetScanLinePtr(m_size.y - 1 - y, z), stride);
    return result;
}

// ConstructUninitialised leaves the padding as the allocator gave it, and Export writes the buffer
// with its padding, so equal voxels could otherwise yield different files. For a row of 5 bytes in
// a stride of 8, the last 3 are zeroed.
void Raster::ClearRowPadding()
{
    const uint64_t rowBytes = GetScanLineSize();
    const uint64_t stride = GetScanLineSizeAligned();
    if (stride == rowBytes || !CoversSize())
        return;
    for (int z = 0; z < m_size.z; ++z)
        for (int y = 0; y < m_size.y; ++y)
            std::memset(GetScanLinePtr(y, z) + rowBytes, 0, stride - rowBytes);
}

// A box that reaches outside the raster is refused as a whole, not clipped. A box with a zero
// extent is accepted and changes nothing.
void Raster::Clear(const glm::ivec3& pos, const glm::ivec3& size)
{
    const bool inside = glm::all(glm::greaterThanEqual(pos, glm::ivec3(0))) &&
                        glm::all(glm::greaterThanEqual(size, glm::ivec3(0))) &&
                        glm::all(glm::lessThanEqual(pos + size, m_size));
    VXASSERT(inside, "Raster::Clear: box %d %d %d + %d %d %d is outside %d %d %d", pos.x, pos.y, pos.z, size.x, size.y,
             size.z, m_size.x, m_size.y, m_size.z);
    if (!inside || !CoversSize())
        return;
    const uint64_t bpv = GetBytesPerVoxel();
    // Covers the voxels of the box alone; neighbouring voxels and the row padding stay untouched.
    const uint64_t rowBytes = static_cast<uint64_t>(size.x) * bpv;
    for (int z = pos.z; z < pos.z + size.z; ++z) {
        for (int y = pos.y; y < pos.y + size.y; ++y) {
            uint8_t* row = GetScanLinePtr(y, z) + static_cast<uint64_t>(pos.x) * bpv;
            std::memset(row, 0, rowBytes);
            // Releasing after each row, rather than once at the end, keeps the clearing of a large
            // mapped raster from holding all its touched pages in memory at once.
            if (m_fileMapped)
                ReleasePages(static_cast<uint64_t>(row - m_data.get()), rowBytes);
        }
    }
}
