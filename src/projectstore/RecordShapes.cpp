#include "projectstore/RecordShapes.h"

#include <cstdint>
#include <cstring>

namespace ProjectIO {

namespace {

// Walks stored bytes, checking each length before it is used.
class ShapeReader {
public:
    explicit ShapeReader(std::string_view bytes) : m_bytes(bytes) {}

    bool Skip(size_t count)
    {
        if (count > m_bytes.size() - m_position)
            return false;
        m_position += count;
        return true;
    }
    bool ReadCount(int32_t& count)
    {
        if (sizeof(int32_t) > m_bytes.size() - m_position)
            return false;
        std::memcpy(&count, m_bytes.data() + m_position, sizeof(int32_t));
        m_position += sizeof(int32_t);
        return count >= 0;
    }
    // A count followed by `count` elements of `elementSize` bytes each.
    bool SkipList(size_t elementSize)
    {
        int32_t count = 0;
        if (!ReadCount(count))
            return false;
        size_t left = m_bytes.size() - m_position;
        if (static_cast<size_t>(count) > left / elementSize)
            return false;
        m_position += static_cast<size_t>(count) * elementSize;
        return true;
    }
    bool AtEnd() const { return m_position == m_bytes.size(); }

private:
    std::string_view m_bytes;
    size_t m_position = 0;
};

} // namespace

bool IsCountingPointRecord(std::string_view bytes)
{
    return bytes.size() == 20;
}

bool IsDistanceAnchorRecord(std::string_view bytes)
{
    return bytes.size() == 20;
}

bool IsAngleRecord(std::string_view bytes)
{
    return bytes.size() == 40;
}

bool IsOnionSeriesRecord(std::string_view bytes)
{
    // Three colour components, then the frames: int32 frame and three floats.
    ShapeReader reader(bytes);
    return reader.Skip(12) && reader.SkipList(16) && reader.AtEnd();
}

bool IsTraceRecord(std::string_view bytes)
{
    // The name, then the frames: uint32 frame and three floats.
    ShapeReader reader(bytes);
    return reader.SkipList(1) && reader.SkipList(16) && reader.AtEnd();
}

bool IsProofSessionRecord(std::string_view bytes)
{
    // 8 int32 and 15 floats, an int32 list, a vec3 list, an int32 -> float map
    // and an int32 -> int32 map.
    ShapeReader reader(bytes);
    return reader.Skip(92) && reader.SkipList(4) && reader.SkipList(12) && reader.SkipList(8) &&
           reader.SkipList(8) && reader.AtEnd();
}

bool IsFixedList(std::string_view bytes, size_t elementSize)
{
    ShapeReader reader(bytes);
    return reader.SkipList(elementSize) && reader.AtEnd();
}

bool IsVec3List(std::string_view bytes)
{
    return IsFixedList(bytes, 12);
}

bool IsVec4List(std::string_view bytes)
{
    return IsFixedList(bytes, 16);
}

bool IsIntIntMap(std::string_view bytes)
{
    return IsFixedList(bytes, 8);
}

bool IsStringList(std::string_view bytes)
{
    ShapeReader reader(bytes);
    int32_t count = 0;
    if (!reader.ReadCount(count))
        return false;
    for (int32_t i = 0; i < count; ++i)
        if (!reader.SkipList(1))
            return false;
    return reader.AtEnd();
}

bool IsMeshRecord(std::string_view bytes)
{
    ShapeReader reader(bytes);
    return reader.SkipList(1) && reader.Skip(8) && reader.SkipList(1) && reader.Skip(8 + 24) && reader.AtEnd();
}

bool IsMeshMaterialRecord(std::string_view bytes)
{
    ShapeReader reader(bytes);
    return reader.Skip(16) && reader.SkipList(1) && reader.SkipList(12) && reader.AtEnd();
}

} // namespace ProjectIO
