// MeshSplitMerge: the geometry of the mesh corrector's edits, on the CPU
// arrays of surface meshes and without any GL: cutting one mesh into the
// part on the positive side of a plane and the part on the other, joining
// two meshes into one, and the names of the results.
//
// The split keeps every word of the source's vertices (its raw array's own
// word count): positive side first in source order, then the cut vertices
// in the order they were made, and likewise for the negative side. A vertex
// on the plane, or one whose test is not a number, is negative. Each cut
// edge gives exactly one new vertex per side, shared by the triangles on
// both sides of that edge. A cut vertex takes its position on the edge,
// word 3 (packed normal, material index) from the corner that is not alone,
// the three bytes of a colour word each interpolated with that corner's
// material byte kept, and texture coordinates interpolated as floats.
//
// Index widths: a result is 32-bit when it has more than 65,534 indices or
// vertex numbers above 65,535, and 16-bit otherwise.
//
// The merge keeps four words of each vertex (position, packed normal),
// mesh A's vertices first and mesh B's indices shifted by A's vertex count.
//
// Plain functions: they read the sources and write only the results they
// are given; the caller keeps the sources unchanged while they run (a pool
// worker runs them on meshes no other thread changes).
#pragma once

#include <glm/vec3.hpp>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class SurfaceMesh;

namespace Meshes {

// A cutting plane in the mesh's own coordinates; the normal need not be of
// unit length, only its direction counts.
struct MeshCutPlane {
    glm::vec3 point{0.0f};
    glm::vec3 normal{0.0f, 0.0f, 1.0f};
};

// One side of a split being built. `Index` is the element type of its
// triangle list (uint16_t or uint32_t).
template <typename Index>
struct SplitSide {
    static constexpr uint32_t kNone = 0xffffffffu;

    // The vertex words built so far, words per vertex as the source's.
    std::vector<float> words;
    // Source vertex -> its number on this side, kNone when on the other.
    std::vector<uint32_t> vertexMap;
    // Source vertex numbers of this side, in their new order.
    std::vector<uint32_t> order;
    // Cut edge (smaller source vertex in the high half) -> its cut vertex.
    std::unordered_map<uint64_t, uint32_t> edges;
    std::vector<Index> indices;
    // The box of the source vertices on this side (cut vertices excluded);
    // the sentinels stay when the side has none.
    glm::vec3 boxMin{1e12f};
    glm::vec3 boxMax{-1e24f};
};

// Whether the vertex at `position` lies on the positive side, computed in
// single precision in a fixed order; zero and not-a-number are negative.
bool IsPositive(const glm::vec3& position, const MeshCutPlane& plane);

// Rotates the triangle (keeping its winding) so that the corner alone on its
// side comes last; true when that corner is positive. `positive` holds the
// three corners' sides; exactly one must differ from the other two.
bool OrderStraddlingTriangle(const bool positive[3], uint32_t triangle[3]);

// Cuts the ordered triangle (i0, i1, i2), i2 alone on its side: the side of
// i0 and i1 gets (i0, i1, e02) and (e02, i1, e12), the lone side
// (e02, e12, i2). `source` is the source's vertex array of `wordsPerVertex`
// words per vertex; `colourWord` says that word 4 is a packed colour.
template <typename Index>
void SplitStraddlingTriangle(SplitSide<Index>& positive, SplitSide<Index>& negative, const float* source,
                             int32_t wordsPerVertex, bool colourWord, const MeshCutPlane& plane,
                             const uint32_t triangle[3], bool lonePositive);

// Fills the two new meshes with the source's parts on each side of the
// plane: vertices, indices and boxes (no collision model). A trailing
// incomplete triangle and triangles naming vertices outside the array are
// left out. False, logged, when the source has vertices or indices but not
// the arrays that hold them; the results are then left untouched.
bool SplitMesh(const SurfaceMesh& source, const MeshCutPlane& plane, SurfaceMesh& positive, SurfaceMesh& negative);

// Fills `merged` with A's geometry followed by B's (four words per vertex),
// the box of both boxes, and its collision model. False, logged, when a
// source lacks the arrays of its counts; `merged` is then left untouched.
bool MergeMeshes(SurfaceMesh& merged, const SurfaceMesh& a, const SurfaceMesh& b);

// The name of an edit's result: the stem of the name's final path component,
// the suffix, then the extension with its dot when there is one
// ("cell.obj", "_p" -> "cell_p.obj"; "cell", "_m" -> "cell_m").
std::string ResultName(const std::string& name, const std::string& suffix);

constexpr const char* kPositiveSuffix = "_p";
constexpr const char* kNegativeSuffix = "_n";
constexpr const char* kMergedSuffix = "_m";

} // namespace Meshes
