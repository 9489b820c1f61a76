// MarchingCubesTables: the two classic 256-case marching-cubes tables for the
// corner and edge numbering of MarchingCubes (corner bit i of the case index
// is set when that corner is inside):
//
//   corner 0 (x, y, z)        4 (x, y, z+1)       edges 0 0-1  4 4-5  8 0-4
//          1 (x, y+1, z)      5 (x, y+1, z+1)           1 1-2  5 5-6  9 1-5
//          2 (x+1, y+1, z)    6 (x+1, y+1, z+1)         2 2-3  6 6-7 10 2-6
//          3 (x+1, y, z)      7 (x+1, y, z+1)           3 3-0  7 7-4 11 3-7
//
// With this numbering every triangle (p0, p1, p2) of the triangle table
// winds so that (p1 - p0) x (p2 - p0) points from the inside corners towards
// the outside ones.
//
// Thread safety: constant data.
#pragma once

#include <cstdint>

namespace MarchingCubesTables {

// Bit e is set when the corners of edge e differ (one inside, one outside).
extern const uint16_t (&kEdgeTable)[256];
// Up to five triangles per case as edge numbers, three at a time, ended by -1.
extern const int8_t (&kTriangleTable)[256][16];

// The corners at the ends of each edge, lower corner first.
extern const int (&kEdgeCorners)[12][2];
// Each corner's offset (x, y, z) from the cell's lowest corner.
extern const int (&kCornerOffsets)[8][3];

} // namespace MarchingCubesTables
