/*
 * Builds onion series and converts them to and from their two stored forms. ToOnionRecord and
 * FromOnionRecord undo each other when given the same scale, and the world-state pair calls them
 * with a scale of 1, so positions pass unchanged. EncodeOnionSeriesMap turns a whole map into
 * bytes. DecodeOnionSeriesMap first walks the bytes with IsOnionSeriesMap and decodes them only if
 * that succeeds, replacing the caller's map last.
 */
#include "annotations/OnionPointSeries.h"

#include "projectstore/KeyFamilies.h"

#include "foundation/FileHandle.h"
#include "foundation/InteractiveObject.h"
#include "foundation/Log.h"
#include "foundation/MemoryFile.h"
#include "foundation/Serialisation.h"

#include <cstring>

namespace {

// Walks the world-state form without decoding it: the series count, then for
// each series its number, colour and a frame list of 16-byte entries.
bool IsOnionSeriesMap(std::string_view bytes)
{
    size_t position = 0;
    const auto readCount = [&](int32_t& count) {
        // position never passes bytes.size(), so this unsigned subtraction cannot wrap; skip
        // relies on the same rule.
        if (bytes.size() - position < sizeof(int32_t))
            return false;
        std::memcpy(&count, bytes.data() + position, sizeof(int32_t));
        position += sizeof(int32_t);
        // A negative count is refused here, before a cast to size_t would turn it into a huge
        // number.
        return count >= 0;
    };
    const auto skip = [&](size_t count) {
        if (bytes.size() - position < count)
            return false;
        position += count;
        return true;
    };
    // Of 44 bytes, 40 remain after this count, so at most 40 / 20 = 2 series get past the check
    // below.
    int32_t seriesCount = 0;
    if (!readCount(seriesCount))
        return false;
    // Each series takes at least its number, colour and frame count.
    if (static_cast<size_t>(seriesCount) > (bytes.size() - position) / 20)
        return false;
    for (int32_t i = 0; i < seriesCount; ++i) {
        int32_t frames = 0;
        // The 16 bytes skipped first are the number (4) and the colour (12). Dividing the bytes
        // left by 16, instead of multiplying the count, keeps the comparison from overflowing.
        if (!skip(16) || !readCount(frames) || static_cast<size_t>(frames) > (bytes.size() - position) / 16 ||
            !skip(static_cast<size_t>(frames) * 16))
            return false;
    }
    // Trailing bytes are refused too: one series with one frame must be exactly 4 + 16 + 4 + 16 =
    // 40 bytes.
    return position == bytes.size();
}

} // namespace

OnionPointSeries::OnionPointSeries(int32_t frame, const glm::vec3& position, const glm::ivec3& color,
                                   InteractivePointPtr grabHandle)
    : m_grabHandle(std::move(grabHandle)), m_color(color), m_isGrabHandleDirty(false)
{
    m_framePositions[frame] = position;
    if (m_grabHandle)
        m_grabHandle->SetRadius(0.0f);
}

namespace Annotations {

ProjectIO::OnionSeriesRecord ToOnionRecord(const OnionPointSeries& series, const glm::vec3& divisor)
{
    ProjectIO::OnionSeriesRecord record;
    for (int i = 0; i < 3; ++i)
        record.color[i] = series.m_color[i];
    for (const auto& [frame, position] : series.m_framePositions)
        record.positions[frame] = position / divisor;
    return record;
}

OnionPointSeries FromOnionRecord(const ProjectIO::OnionSeriesRecord& record, const glm::vec3& factor)
{
    OnionPointSeries series;
    series.m_color = glm::ivec3(record.color[0], record.color[1], record.color[2]);
    for (const auto& [frame, position] : record.positions)
        series.m_framePositions[frame] = position * factor;
    return series;
}

std::string EncodeOnionSeriesMap(const OnionSeriesMap& series)
{
    // Ordered by number, so equal series give equal bytes, which the manager's hash comparison
    // depends on.
    std::map<int32_t, ProjectIO::OnionSeriesRecord> records;
    for (const auto& [number, entry] : series)
        records[number] = ToOnionRecord(entry, glm::vec3(1.0f));
    SB::FileHandle file(new SB::MemoryFileAppenable(), SB::Path());
    SB::WriteToFile(file, records);
    return std::string(file.GetPointerConst(), file.GetSize());
}

bool DecodeOnionSeriesMap(std::string_view bytes, const char* origin, OnionSeriesMap& series)
{
    if (bytes.empty()) {
        series.clear();
        return true;
    }
    if (!IsOnionSeriesMap(bytes)) {
        Print(LOG_WARNING, "The onion series of %s hold a count larger than their data (%zu bytes); they are ignored.",
              origin, bytes.size());
        return false;
    }
    std::map<int32_t, ProjectIO::OnionSeriesRecord> records;
    // The view is only read from.
    SB::FileHandle file(new SB::MemoryFileNoCopy(const_cast<char*>(bytes.data()), bytes.size()), SB::Path());
    SB::ReadFromFile(file, records);
    series.clear();
    // A series without a point is no series (its last point was removed).
    for (const auto& [number, record] : records)
        if (!record.positions.empty())
            series[number] = FromOnionRecord(record, glm::vec3(1.0f));
    return true;
}

} // namespace Annotations
