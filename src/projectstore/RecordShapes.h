// Whether stored bytes have exactly the shape of a value: fixed sizes, and
// for values with counts, counts and lengths that the bytes hold. Readers of
// values that come with a project or from a peer check the shape first, so
// that a damaged value is skipped or read as absent instead of reaching the
// serialisation's "IO Error" assertion or allocating for a wild count.
//
// Plain functions of their argument; safe on any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace ProjectIO {

bool IsCountingPointRecord(std::string_view bytes); // 20 bytes
bool IsDistanceAnchorRecord(std::string_view bytes);
bool IsAngleRecord(std::string_view bytes);
bool IsOnionSeriesRecord(std::string_view bytes);
bool IsTraceRecord(std::string_view bytes);
bool IsProofSessionRecord(std::string_view bytes);
// An int32 count, then exactly that many elements of `elementSize` bytes.
bool IsFixedList(std::string_view bytes, size_t elementSize);
// int32 count, then 12 (16) bytes per element.
bool IsVec3List(std::string_view bytes);
bool IsVec4List(std::string_view bytes);
// int32 count, then an int32 key and a 4-byte value per entry.
bool IsIntIntMap(std::string_view bytes);
// int32 count, then per string an int32 length and that many bytes.
bool IsStringList(std::string_view bytes);
// MeshRecord: the compressed vertex block, two int32, the compressed index
// block, two int32 and the box (six floats).
bool IsMeshRecord(std::string_view bytes);
// MeshMaterialRecord: four int32, the texture block and a vec3 list.
bool IsMeshMaterialRecord(std::string_view bytes);

} // namespace ProjectIO
