/*
 * Finds where an encoded value ends by walking its counts and lengths, without building the value.
 * SkipValue asks FixedElementSize first: a kind with a fixed element size is one count and one
 * jump, the others are walked entry by entry. MeasureValue runs the same walk on a byte string and
 * reports the bytes used. A failed read or skip ends the walk with false, which can leave the
 * reader partway through the value.
 */
#include "statesync/ValueEncoding.h"

#include "foundation/Raster.h"

#include <glm/vec3.hpp>

namespace StateSync {

namespace {

bool SkipEntries(CheckedReader& reader, size_t entrySize)
{
    int32_t count = 0;
    return reader.ReadCount(count, entrySize) && reader.Skip(static_cast<size_t>(count) * entrySize);
}

bool SkipString(CheckedReader& reader)
{
    int32_t length = 0;
    return reader.ReadCount(length, 1) && reader.Skip(static_cast<size_t>(length));
}

// n entries of a key string followed by `valueSize` bytes.
bool SkipStringKeyedMap(CheckedReader& reader, size_t valueSize)
{
    // Each entry takes at least its key's 4-byte length plus the value, so that is the size the
    // count is checked with.
    int32_t count = 0;
    if (!reader.ReadCount(count, 4 + valueSize))
        return false;
    for (int32_t i = 0; i < count; ++i) {
        if (!SkipString(reader) || !reader.Skip(valueSize))
            return false;
    }
    return true;
}

bool SkipRaster(CheckedReader& reader)
{
    int32_t header[4] = {};
    if (!reader.Read(header))
        return false;
    // Negative sizes are refused before the size calculation sees them.
    const glm::ivec3 size(header[1], header[2], header[3]);
    if (size.x < 0 || size.y < 0 || size.z < 0)
        return false;
    // A damaged size saturates to a length no input holds.
    const uint64_t length = ::Raster::GetAlignedDataSize(static_cast<::Raster::DataType>(header[0]), size);
    // Compared while still 64 bits wide, so the cast to size_t cannot cut a huge length down to
    // one that fits.
    return length <= reader.Remaining() && reader.Skip(static_cast<size_t>(length));
}

} // namespace

// Bytes per element, or 0 for a kind SkipValue must walk itself; a new kind handled in neither
// place is refused there. Three IntIntMap entries take 3 x 8 = 24 bytes after the count.
size_t FixedElementSize(ValueKind kind)
{
    switch (kind) {
    case ValueKind::IntIntMap:
    case ValueKind::FloatPairs:
        return 8;
    case ValueKind::FloatVec3Pairs:
        return 16;
    case ValueKind::ColorPoints:
        return 20;
    case ValueKind::Arrows:
        return 88;
    case ValueKind::Boxes:
        return 72;
    case ValueKind::WhiteboardStrokes:
        return 36;
    case ValueKind::AngleAnchors:
        return 40;
    case ValueKind::MaskStrokes:
        return 84;
    case ValueKind::DrawingNodes:
        return 50;
    default:
        return 0;
    }
}

bool SkipValue(CheckedReader& reader, ValueKind kind)
{
    if (const size_t elementSize = FixedElementSize(kind); elementSize > 0)
        return SkipEntries(reader, elementSize);
    switch (kind) {
    case ValueKind::String:
        return SkipString(reader);
    case ValueKind::StringVector: {
        int32_t count = 0;
        if (!reader.ReadCount(count, 4))
            return false;
        for (int32_t i = 0; i < count; ++i) {
            if (!SkipString(reader))
                return false;
        }
        return true;
    }
    case ValueKind::StringFloatMap:
        return SkipStringKeyedMap(reader, 4);
    case ValueKind::StringMat4Map:
        return SkipStringKeyedMap(reader, 64);
    case ValueKind::AnchorVectors: {
        int32_t count = 0;
        if (!reader.ReadCount(count, 4))
            return false;
        for (int32_t i = 0; i < count; ++i) {
            if (!SkipEntries(reader, 20))
                return false;
        }
        return true;
    }
    case ValueKind::OnionSeriesMap: {
        int32_t count = 0;
        // 20 is the smallest entry: 16 fixed bytes and an empty inner list's 4-byte count. With
        // two inner elements an entry takes 16 + 4 + 32 = 52.
        if (!reader.ReadCount(count, 20))
            return false;
        for (int32_t i = 0; i < count; ++i) {
            if (!reader.Skip(16) || !SkipEntries(reader, 16))
                return false;
        }
        return true;
    }
    case ValueKind::Raster:
        return SkipRaster(reader);
    default:
        return false;
    }
}

// On false `length` keeps its old value. Bytes after the value are not an error, so a caller
// expecting an exact fit must compare `length` itself.
bool MeasureValue(std::string_view bytes, ValueKind kind, size_t& length)
{
    CheckedReader reader(bytes);
    if (!SkipValue(reader, kind))
        return false;
    length = reader.Tell();
    return true;
}

} // namespace StateSync
