// The wire encodings of the dynamic state's values, measured without
// decoding them: a state processor checks that a peer's value is whole and
// copies its bytes into a slot, so the records stay with the managers that
// own them (annotations, projects) while this library still refuses a value
// that runs past its input. Counts and lengths are int32.
//
// Free functions over a caller's reader; reentrant.
#pragma once

#include "statesync/CheckedReader.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace StateSync {

// One kind per value type a dynamic slot can hold.
enum class ValueKind : uint8_t {
    String,            // length, bytes
    StringVector,      // n, each string
    IntIntMap,         // n, key and value int32 per entry
    StringFloatMap,    // n, key string and float per entry
    StringMat4Map,     // n, key string and 16 floats per entry
    FloatPairs,        // n, two floats per entry
    FloatVec3Pairs,    // n, four floats per entry
    ColorPoints,       // n, 20 bytes per point
    Arrows,            // n, 88 bytes per arrow
    Boxes,             // n, 72 bytes per box
    WhiteboardStrokes, // n, 36 bytes per stroke
    AngleAnchors,      // n, 40 bytes per anchor
    AnchorVectors,     // n, per inner vector: m, 20 bytes per anchor
    MaskStrokes,       // n, 84 bytes per stroke
    OnionSeriesMap,    // n, per entry: key, colour (12 bytes), m, 16 bytes per frame
    DrawingNodes,      // n, 50 bytes per node
    Raster,            // type, width, height, depth, the padded voxel bytes
};

inline constexpr int kValueKindCount = 17;

// The bytes of one element of a kind whose entries all have one size, or 0
// for the other kinds.
size_t FixedElementSize(ValueKind kind);

// Moves the reader past one value of the kind; false, with the reader
// somewhere inside the value, when it does not fit in the bytes left.
bool SkipValue(CheckedReader& reader, ValueKind kind);

// The length of the value of the kind at the start of `bytes`; false when
// the bytes do not hold a whole one.
bool MeasureValue(std::string_view bytes, ValueKind kind, size_t& length);

} // namespace StateSync
