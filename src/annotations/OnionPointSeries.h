// OnionPointSeries: one onion series, an object tracked through the frames of
// a time series (one coloured point per frame that has one, a frame may be
// missing) with the pickable handle the onion tracker tool drags; and the
// conversions between a manager's series and their stored forms: the
// database record (OnionSeriesRecord) and the world-state form that a
// multiplayer session shares (the int32 count of series, then each series'
// int32 number and record, in ascending number).
//
// Ownership: a plain value; the handle is shared with the manager's object
// scene. Thread safety: none; the application thread only.
#pragma once

#include <glm/vec3.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

// foundation/InteractiveObject.h
class InteractivePoint;

namespace ProjectIO {
struct OnionSeriesRecord;
}

struct OnionPointSeries {
    // Empty, black, without a handle; the handle is put at the series' point
    // at the next Update.
    OnionPointSeries() = default;
    // One point at `frame`. The handle's radius becomes 0 (the tool draws and
    // picks by the onion point radius instead) and it is taken as placed.
    OnionPointSeries(int32_t frame, const glm::vec3& position, const glm::ivec3& color,
                     std::shared_ptr<InteractivePoint> grabHandle);

    std::map<int32_t, glm::vec3> m_framePositions;  // frame -> position, model space
    std::shared_ptr<InteractivePoint> m_grabHandle; // may be empty
    glm::ivec3 m_color{0};                          // red, green, blue, 0 to 255
    bool m_isGrabHandleDirty = true;
};

using OnionSeriesMap = std::map<int32_t, OnionPointSeries>;

namespace Annotations {

// The stored record of a series with every position divided by `divisor`
// (the voxel size for the database, 1 for the world state).
ProjectIO::OnionSeriesRecord ToOnionRecord(const OnionPointSeries& series, const glm::vec3& divisor);
// A series read back: positions multiplied by `factor`, no handle, dirty.
OnionPointSeries FromOnionRecord(const ProjectIO::OnionSeriesRecord& record, const glm::vec3& factor);

// The world-state form of the series, positions as they are (model space).
std::string EncodeOnionSeriesMap(const OnionSeriesMap& series);
// Reads the world-state form. Every count is checked against the bytes left
// before anything is decoded: a value that does not hold exactly what its
// counts claim is logged with `origin` and refused (false, `series` left as
// it was). Empty bytes are an empty map.
bool DecodeOnionSeriesMap(std::string_view bytes, const char* origin, OnionSeriesMap& series);

} // namespace Annotations
