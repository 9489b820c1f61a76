/*
 * Converts values to and from the bytes of a stream's file: numbers, strings, glm vectors and
 * matrices, rasters, and whole files embedded in another. The number pairs make one checked file
 * call and return its result. The larger types are built mostly from those, so their layout is the
 * order of the calls, and Write and Read must keep the same order. Lengths taken from a stream are
 * compared with the bytes left before they are acted on. A count, string or raster that cannot fit
 * sends the stream to its end, while an embedded file takes the bytes that are there.
 */
#include "foundation/Serialisation.h"

#include "foundation/Assert.h"
#include "foundation/Log.h"
#include "foundation/Raster.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <vector>

// Like VXASSERT with the family's message, but hands the result of the check
// back, because the containers act on a count whose read failed. The
// condition runs once, also when the site has been silenced.
#define SB_IO_CHECK(result, condition)                                                    \
    do {                                                                                  \
        static std::atomic<bool> ioCheckIgnoreSite_{false};                               \
        (result) = static_cast<bool>(condition);                                          \
        if (!(result) && !ioCheckIgnoreSite_.load(std::memory_order_relaxed))             \
            ::SB::detail::AssertFailed(ioCheckIgnoreSite_, __FILE__, __LINE__, #condition, \
                                       "IO Error");                                       \
    } while (0)

namespace SB {

namespace {

// Bulk copies of embedded files move through a buffer of at most this size,
// so that a huge inner file never needs one allocation of its whole size.
constexpr size_t kCopyChunkSize = size_t(1) << 20;

// A position at or past the end gives 0. A plain subtraction would wrap: size 10 and position 12
// would look like an enormous remainder, and every length check built on this would pass.
size_t BytesLeft(const FileHandle& file)
{
    size_t size = file.GetSize();
    size_t position = file.Tell();
    return position < size ? size - position : 0;
}

std::string PathText(const FileHandle& file)
{
    std::string path = PathToUtf8(file.GetPath());
    return path.empty() ? std::string("(memory)") : path;
}

// A damaged count makes the rest of the stream meaningless: move to its end
// so that the values after it fail, as they would after a short read.
void AbandonStream(FileHandle& file)
{
    // Later reads still run and report their own failures; callers only have to leave their own
    // value in a defined state.
    file.Seek(file.GetSize());
}

} // namespace

// --- fixed-size values -------------------------------------------------------

bool Serialiser<bool>::Write(SerialisationStream& stream, const bool& value)
{
    // The number pairs below share this shape: one file call inside SB_IO_CHECK, which reports a
    // failure, and the result handed back. Callers such as ReadCount and TransferRaster rely on
    // that result to stop before using a value that was not read.
    FileHandle& file = stream.GetFile();
    bool x = value;
    bool ok = false;
    SB_IO_CHECK(ok, file.WriteBool(x));
    return ok;
}

bool Serialiser<bool>::Read(SerialisationStream& stream, bool& x)
{
    FileHandle& file = stream.GetFile();
    bool ok = false;
    SB_IO_CHECK(ok, file.ReadBool(x));
    return ok;
}

bool Serialiser<char>::Write(SerialisationStream& stream, const char& value)
{
    FileHandle& file = stream.GetFile();
    // The copy is needed for the cast below: a const char cannot be reinterpreted as a modifiable
    // int8_t reference.
    char x = value;
    bool ok = false;
    SB_IO_CHECK(ok, file.WriteByte(reinterpret_cast<int8_t&>(x)));
    return ok;
}

bool Serialiser<char>::Read(SerialisationStream& stream, char& x)
{
    FileHandle& file = stream.GetFile();
    bool ok = false;
    SB_IO_CHECK(ok, file.ReadByte(reinterpret_cast<int8_t&>(x)));
    return ok;
}

bool Serialiser<int8_t>::Write(SerialisationStream& stream, const int8_t& value)
{
    FileHandle& file = stream.GetFile();
    int8_t x = value;
    bool ok = false;
    SB_IO_CHECK(ok, file.WriteByte(x));
    return ok;
}

bool Serialiser<int8_t>::Read(SerialisationStream& stream, int8_t& x)
{
    FileHandle& file = stream.GetFile();
    bool ok = false;
    SB_IO_CHECK(ok, file.ReadByte(x));
    return ok;
}

bool Serialiser<uint8_t>::Write(SerialisationStream& stream, const uint8_t& value)
{
    FileHandle& file = stream.GetFile();
    uint8_t x = value;
    bool ok = false;
    SB_IO_CHECK(ok, file.WriteByte(x));
    return ok;
}

bool Serialiser<uint8_t>::Read(SerialisationStream& stream, uint8_t& x)
{
    FileHandle& file = stream.GetFile();
    bool ok = false;
    // The byte is read straight into x through a signed view of it, so no value is converted: a
    // stored 0xFF is 255 in x, though the same bits are -1 as int8_t.
    SB_IO_CHECK(ok, file.ReadByte((int8_t&)x));
    return ok;
}

bool Serialiser<int16_t>::Write(SerialisationStream& stream, const int16_t& value)
{
    FileHandle& file = stream.GetFile();
    int16_t x = value;
    bool ok = false;
    SB_IO_CHECK(ok, file.WriteInt16(x));
    return ok;
}

bool Serialiser<int16_t>::Read(SerialisationStream& stream, int16_t& x)
{
    FileHandle& file = stream.GetFile();
    bool ok = false;
    SB_IO_CHECK(ok, file.ReadInt16(x));
    return ok;
}

bool Serialiser<uint16_t>::Write(SerialisationStream& stream, const uint16_t& value)
{
    FileHandle& file = stream.GetFile();
    uint16_t x = value;
    bool ok = false;
    SB_IO_CHECK(ok, file.WriteUInt16(x));
    return ok;
}

bool Serialiser<uint16_t>::Read(SerialisationStream& stream, uint16_t& x)
{
    FileHandle& file = stream.GetFile();
    bool ok = false;
    SB_IO_CHECK(ok, file.ReadUInt16(x));
    return ok;
}

// This pair also carries container counts and the type and dimensions of rasters, through
// Serialiser<int>. The string reader takes its length with ReadInt directly, so a change of
// encoding here has to be made there as well.
bool Serialiser<int32_t>::Write(SerialisationStream& stream, const int32_t& value)
{
    FileHandle& file = stream.GetFile();
    int32_t x = value;
    bool ok = false;
    SB_IO_CHECK(ok, file.WriteInt(x));
    return ok;
}

bool Serialiser<int32_t>::Read(SerialisationStream& stream, int32_t& x)
{
    FileHandle& file = stream.GetFile();
    bool ok = false;
    SB_IO_CHECK(ok, file.ReadInt(x));
    return ok;
}

bool Serialiser<uint32_t>::Write(SerialisationStream& stream, const uint32_t& value)
{
    FileHandle& file = stream.GetFile();
    uint32_t x = value;
    bool ok = false;
    SB_IO_CHECK(ok, file.WriteUInt(x));
    return ok;
}

bool Serialiser<uint32_t>::Read(SerialisationStream& stream, uint32_t& x)
{
    FileHandle& file = stream.GetFile();
    bool ok = false;
    SB_IO_CHECK(ok, file.ReadUInt(x));
    return ok;
}

bool Serialiser<int64_t>::Write(SerialisationStream& stream, const int64_t& value)
{
    FileHandle& file = stream.GetFile();
    int64_t x = value;
    bool ok = false;
    SB_IO_CHECK(ok, file.WriteInt64(x));
    return ok;
}

bool Serialiser<int64_t>::Read(SerialisationStream& stream, int64_t& x)
{
    FileHandle& file = stream.GetFile();
    bool ok = false;
    SB_IO_CHECK(ok, file.ReadInt64(x));
    return ok;
}

bool Serialiser<uint64_t>::Write(SerialisationStream& stream, const uint64_t& value)
{
    FileHandle& file = stream.GetFile();
    uint64_t x = value;
    bool ok = false;
    SB_IO_CHECK(ok, file.WriteUInt64(x));
    return ok;
}

bool Serialiser<uint64_t>::Read(SerialisationStream& stream, uint64_t& x)
{
    FileHandle& file = stream.GetFile();
    bool ok = false;
    SB_IO_CHECK(ok, file.ReadUInt64(x));
    return ok;
}

bool Serialiser<float>::Write(SerialisationStream& stream, const float& value)
{
    FileHandle& file = stream.GetFile();
    float x = value;
    bool ok = false;
    SB_IO_CHECK(ok, file.WriteFloat(x));
    return ok;
}

bool Serialiser<float>::Read(SerialisationStream& stream, float& x)
{
    FileHandle& file = stream.GetFile();
    bool ok = false;
    SB_IO_CHECK(ok, file.ReadFloat(x));
    return ok;
}

bool Serialiser<double>::Write(SerialisationStream& stream, const double& value)
{
    FileHandle& file = stream.GetFile();
    double x = value;
    bool ok = false;
    SB_IO_CHECK(ok, file.WriteDouble(x));
    return ok;
}

bool Serialiser<double>::Read(SerialisationStream& stream, double& x)
{
    FileHandle& file = stream.GetFile();
    bool ok = false;
    SB_IO_CHECK(ok, file.ReadDouble(x));
    return ok;
}

// --- counts ------------------------------------------------------------------

namespace detail {

// Returns the number that was stored, which can be smaller than size. The caller must write
// exactly that many elements, or the reader loses its place in the values after them.
size_t WriteCount(SerialisationStream& stream, size_t size)
{
    // A wrapped count would make the reader take the elements that follow
    // for other values; a capped one keeps the stream readable.
    bool countFitsInt32 = size <= size_t(INT_MAX);
    if (!countFitsInt32)
        Print(LOG_ERROR, "%s: a container of %zu elements is cut to %d in the stream",
              PathText(stream.GetFile()).c_str(), size, INT_MAX);
    VXASSERT(countFitsInt32, "IO Error");
    // For 3,000,000,000 elements this stores 2,147,483,647; a bare cast to a 32-bit int would give
    // -1,294,967,296, which ReadCount refuses.
    size_t count = std::min(size, size_t(INT_MAX));
    Serialiser<int>::Write(stream, static_cast<int>(count));
    return count;
}

// Reads a count and accepts it only if that many elements of at least minEncodedSize bytes could
// still follow. A refused count stays in `count` as it was stored, so callers must go by the
// result and not by the number.
bool ReadCount(SerialisationStream& stream, int& count, size_t minEncodedSize)
{
    count = 0;
    if (!Serialiser<int>::Read(stream, count))
        return false;

    FileHandle& file = stream.GetFile();
    // Measured after the count has been read, so its own bytes are not taken for element data.
    // With 40 bytes left and a minimum of 8 per element, 5 is accepted and 6 refused. Dividing
    // avoids the overflow that count times size could bring, and a minimum of 0 is treated as 1 so
    // that the division is defined.
    size_t left = BytesLeft(file);
    bool countFitsStream =
        count >= 0 && static_cast<size_t>(count) <= left / std::max<size_t>(minEncodedSize, 1);
    if (!countFitsStream) {
        Print(LOG_ERROR, "%s: stored count %d before offset %zu cannot fit in the %zu bytes left",
              PathText(file).c_str(), count, file.Tell(), left);
        // Comes after the message, which reports the offset of the damage; once the stream is
        // abandoned, Tell would give its end.
        AbandonStream(file);
    }
    // The stream has already been moved when this fires, so execution that continues past the
    // assertion finds the later reads failing in an orderly way.
    VXASSERT(countFitsStream, "IO Error");
    return countFitsStream;
}

// Asserts and also returns the state, so that a caller can turn back when execution goes on after
// the assertion.
bool CheckStreamFile(const FileHandle& file)
{
    VXASSERT(file.Valid(), "IO Error");
    return file.Valid();
}

} // namespace detail

// --- strings -----------------------------------------------------------------

void Serialiser<std::string>::Write(SerialisationStream& stream, const std::string& value)
{
    // Stored as a count followed by one byte per character, with no terminator, so embedded zeros
    // survive. The loop ends at the returned count and not at value.size(), which keeps the two in
    // step when the count was capped.
    size_t count = detail::WriteCount(stream, value.size());
    for (size_t i = 0; i < count; ++i)
        Serialiser<char>::Write(stream, value[i]);
}

void Serialiser<std::string>::Read(SerialisationStream& stream, std::string& x)
{
    FileHandle& file = stream.GetFile();
    int s = 0;
    bool ok = false;
    SB_IO_CHECK(ok, file.ReadInt(s));
    if (!ok) {
        // The length is missing; what its partial bytes say is no length.
        x.clear();
        return;
    }

    size_t left = BytesLeft(file);
    // A character takes one byte, so the length is compared with the remainder directly. A
    // negative length is refused before the cast could turn it into a huge one.
    bool lengthFitsStream = s >= 0 && static_cast<size_t>(s) <= left;
    if (!lengthFitsStream) {
        Print(LOG_ERROR, "%s: stored string length %d before offset %zu cannot fit in the %zu bytes left",
              PathText(file).c_str(), s, file.Tell(), left);
        AbandonStream(file);
        x.clear();
    }
    VXASSERT(lengthFitsStream, "IO Error");
    if (!lengthFitsStream)
        return;

    // The length is known to fit by now, so a damaged one cannot cause a huge allocation. For an
    // empty string &x[0] is still valid, and zero bytes are asked for.
    x.resize(static_cast<size_t>(s));
    SB_IO_CHECK(ok, file.Read(&x[0], x.size()));
}

// --- glm -----------------------------------------------------------------------

namespace {

// Needs N components lying next to each other in memory, since it indexes from the address of the
// first. A failed component is reported by its own Serialiser, and the loop goes on with the next.
template <typename Component, size_t N>
void WriteComponents(SerialisationStream& stream, const Component* components)
{
    for (size_t i = 0; i < N; ++i)
        Serialiser<Component>::Write(stream, components[i]);
}

template <typename Component, size_t N>
void ReadComponents(SerialisationStream& stream, Component* components)
{
    for (size_t i = 0; i < N; ++i)
        Serialiser<Component>::Read(stream, components[i]);
}

} // namespace

void Serialiser<glm::vec3>::Write(SerialisationStream& stream, const glm::vec3& value)
{
    WriteComponents<float, 3>(stream, &value.x);
}

void Serialiser<glm::vec3>::Read(SerialisationStream& stream, glm::vec3& value)
{
    ReadComponents<float, 3>(stream, &value.x);
}

void Serialiser<glm::vec4>::Write(SerialisationStream& stream, const glm::vec4& value)
{
    WriteComponents<float, 4>(stream, &value.x);
}

void Serialiser<glm::vec4>::Read(SerialisationStream& stream, glm::vec4& value)
{
    ReadComponents<float, 4>(stream, &value.x);
}

void Serialiser<glm::ivec4>::Write(SerialisationStream& stream, const glm::ivec4& value)
{
    WriteComponents<int, 4>(stream, &value.x);
}

void Serialiser<glm::ivec4>::Read(SerialisationStream& stream, glm::ivec4& value)
{
    ReadComponents<int, 4>(stream, &value.x);
}

void Serialiser<glm::mat4>::Write(SerialisationStream& stream, const glm::mat4& value)
{
    // Goes column by column, as glm indexes a matrix: the fifth float stored is value[1].x, not
    // the second element of the first row. Read must keep this order, or the matrix comes back
    // transposed.
    for (int column = 0; column < 4; ++column)
        WriteComponents<float, 4>(stream, &value[column].x);
}

void Serialiser<glm::mat4>::Read(SerialisationStream& stream, glm::mat4& value)
{
    for (int column = 0; column < 4; ++column)
        ReadComponents<float, 4>(stream, &value[column].x);
}

// --- rasters -------------------------------------------------------------------

namespace {

// One routine for both directions, as for any record.
void TransferRaster(SerialisationStream& stream, Raster& raster)
{
    FileHandle& file = stream.GetFile();
    // When writing, these are the values stored; when reading, they are only placeholders that the
    // stream's values replace.
    int type = raster.GetDataType();
    glm::ivec3 size = raster.GetSize();

    if (stream.IsWriting()) {
        Serialiser<int>::Write(stream, type);
        Serialiser<int>::Write(stream, size.x);
        Serialiser<int>::Write(stream, size.y);
        Serialiser<int>::Write(stream, size.z);
        // The reader takes the padded length of the stored type and size;
        // a raster whose bytes do not match it (moved from, retyped) still
        // writes exactly that many, its own bytes as far as they go.
        // A raster with a length beyond 64 bits cannot have been made.
        const uint64_t length = Raster::GetAlignedDataSize(raster.GetDataType(), size);
        const uint8_t* bytes = raster.GetData();
        // A raster without data matches only if its type and size call for no bytes at all.
        bool bytesMatchSize = bytes != nullptr ? raster.GetDataSize() == length : length == 0;
        VXASSERT(bytesMatchSize, "IO Error");
        if (bytesMatchSize) {
            if (length > 0)
                file.Write(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
            return;
        }
        // Starts as zeros, so what the raster lacks is filled: with a length of 64 and 48 bytes
        // held, 16 zeros follow; with 80 held, only the first 64 are written.
        std::vector<char> padded(static_cast<size_t>(length), 0);
        if (bytes != nullptr)
            std::memcpy(padded.data(), bytes, static_cast<size_t>(std::min(length, raster.GetDataSize())));
        file.Write(padded.data(), padded.size());
        return;
    }

    bool ok = Serialiser<int>::Read(stream, type);
    // The read stands before `&& ok` so that it runs even after an earlier failure; the other way
    // round, the short circuit would skip it.
    ok = Serialiser<int>::Read(stream, size.x) && ok;
    ok = Serialiser<int>::Read(stream, size.y) && ok;
    ok = Serialiser<int>::Read(stream, size.z) && ok;
    if (!ok) {
        // Reported above; a raster of made-up dimensions would pass for data.
        raster = Raster();
        return;
    }

    Raster::DataType dataType = static_cast<Raster::DataType>(type);
    const uint64_t length = Raster::GetAlignedDataSize(dataType, size);
    // Taken after the four header values, so it counts only what can be pixel data.
    size_t left = BytesLeft(file);
    // A damaged size saturates (SB::kSizeOverflow), which no stream holds.
    bool rasterFitsStream = size.x >= 0 && size.y >= 0 && size.z >= 0 && length <= left;
    if (!rasterFitsStream) {
        Print(LOG_ERROR, "%s: stored raster of type %d and size %d x %d x %d before offset %zu cannot fit in the %zu bytes left",
              PathText(file).c_str(), type, size.x, size.y, size.z, file.Tell(), left);
        AbandonStream(file);
        raster = Raster();
    }
    VXASSERT(rasterFitsStream, "IO Error");
    if (!rasterFitsStream)
        return;

    // Memory is requested only after the size check, so it is bounded by what the stream really
    // holds.
    raster = Raster::ConstructEmpty(dataType, size);
    if (raster.GetData() != nullptr)
        file.Read(reinterpret_cast<char*>(raster.GetData()), static_cast<size_t>(raster.GetDataSize()));
    else
        file.Seek(file.Tell() + static_cast<size_t>(length)); // allocation failed (logged): skip the bytes
}

} // namespace

void Serialiser<Raster>::Write(SerialisationStream& stream, const Raster& value)
{
    // The cast only serves the shared routine, whose writing branch returns before anything is
    // assigned to the raster. The stream must therefore be in writing mode here.
    TransferRaster(stream, const_cast<Raster&>(value));
}

void Serialiser<Raster>::Read(SerialisationStream& stream, Raster& value)
{
    TransferRaster(stream, value);
}

// --- embedded files ------------------------------------------------------------

namespace {

// Copies `size` bytes from the position of `from` to the position of `to`
// through a bounded buffer; what `from` cannot supply arrives as zeros, so
// that `to` always advances by `size`.
void CopyThroughBuffer(const FileHandle& from, FileHandle& to, uint64_t size)
{
    std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(size, kCopyChunkSize)));
    while (size > 0) {
        // The last round is usually shorter: 2.5 MiB goes as 1 MiB, 1 MiB and 0.5 MiB.
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(size, buffer.size()));
        size_t got = 0;
        from.Read(buffer.data(), chunk, &got);
        // Clears everything behind the bytes just read, which would otherwise be left over from
        // the round before. If 600 of 1000 bytes arrive, bytes 600 to 999 are written as zeros.
        std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(std::min(got, chunk)), buffer.end(), 0);
        to.Write(buffer.data(), chunk);
        // Counts down by what was written, not by what was read, so the loop ends even when the
        // source has run dry.
        size -= chunk;
    }
}

// One routine for both directions, as for any record.
void TransferEmbeddedFile(SerialisationStream& stream, FileHandle& inner)
{
    FileHandle& file = stream.GetFile();
    uint64_t n = 0;
    if (stream.IsWriting() && inner.Valid())
        n = inner.GetSize();
    // Moves the size in the stream's direction. An invalid inner file is written as size 0, the
    // same as an empty one, and reading a 0 leaves the inner handle untouched.
    TransferField(stream, n);
    if (n == 0)
        return;

    if (stream.IsWriting()) {
        inner.Seek(0);
        // A file that can give a pointer to its bytes is written in one call; any other goes
        // through the bounded buffer.
        if (const char* bytes = inner.GetPointerConst())
            file.Write(bytes, static_cast<size_t>(n));
        else
            CopyThroughBuffer(inner, file, n);
        return;
    }

    // Reading: the size is only as good as the bytes that follow it.
    size_t left = BytesLeft(file);
    bool sizeFitsStream = n <= left;
    if (!sizeFitsStream)
        Print(LOG_ERROR, "%s: embedded file of %llu bytes before offset %zu has only %zu bytes left",
              PathText(file).c_str(), static_cast<unsigned long long>(n), file.Tell(), left);
    VXASSERT(sizeFitsStream, "IO Error");
    // Unlike a raster, a truncated embedded file is not dropped: with 500 bytes announced and 300
    // left, those 300 are copied and the stream ends up at its end.
    size_t present = static_cast<size_t>(std::min<uint64_t>(n, left));

    VXASSERT(inner.Valid(), "IO Error");
    if (!inner.Valid()) {
        // Nowhere to put the bytes; step over them so the next value lines up.
        file.Seek(file.Tell() + present);
        return;
    }

    inner.Seek(0);
    if (const char* bytes = file.GetPointerConst()) {
        size_t position = file.Tell();
        inner.Write(bytes + position, present);
        // Reading through the pointer does not move the stream, so its position is advanced by
        // hand to the value that follows.
        file.Seek(position + present);
    } else {
        CopyThroughBuffer(file, inner, present);
    }
}

} // namespace

void Serialiser<FileHandle>::Write(SerialisationStream& stream, const FileHandle& value)
{
    // Although value is const, its read position changes: the routine rewinds it to 0, and a
    // buffered copy then moves it on. As with rasters, the stream must be in writing mode.
    TransferEmbeddedFile(stream, const_cast<FileHandle&>(value));
}

void Serialiser<FileHandle>::Read(SerialisationStream& stream, FileHandle& value)
{
    TransferEmbeddedFile(stream, value);
}

} // namespace SB

#undef SB_IO_CHECK
