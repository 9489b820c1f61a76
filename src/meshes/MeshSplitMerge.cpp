/*
 * Cuts a triangle mesh by a plane into two meshes, and joins two meshes into one. SplitMesh checks
 * the source and picks an index width; Split then assigns every vertex to one of two SplitSide
 * buffers and walks the triangles. A triangle on one side is copied whole, while a straddling one
 * goes through OrderStraddlingTriangle and SplitStraddlingTriangle, which add cut vertices shared
 * through the edge maps. StoreSide writes the buffers to the output meshes only after the walk.
 * MergeMeshes appends the second mesh's arrays to the first's, with its indices shifted.
 */
#include "meshes/MeshSplitMerge.h"

#include "meshes/SurfaceMesh.h"

#include "foundation/Log.h"

#include <glm/common.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace Meshes {

namespace {

// The largest index count a 16-bit list holds, and the largest vertex
// number it can name.
constexpr size_t kMax16BitIndices = 65534;
constexpr uint32_t kMax16BitVertex = 65535;

// The smaller number goes in the high half, so both directions of an edge give one key: (7, 3) and
// (3, 7) both become 3 << 32 | 7. Neighbouring triangles walk a shared edge in opposite directions
// and must still find the same cut vertex.
uint64_t EdgeKey(uint32_t a, uint32_t b)
{
    const uint32_t low = std::min(a, b);
    const uint32_t high = std::max(a, b);
    return (static_cast<uint64_t>(low) << 32) | high;
}

// The vertex number is not checked here; callers must keep it below the vertex count.
glm::vec3 PositionOf(const float* source, int32_t wordsPerVertex, uint32_t vertex)
{
    const float* w = source + static_cast<size_t>(vertex) * static_cast<size_t>(wordsPerVertex);
    return glm::vec3(w[0], w[1], w[2]);
}

// The colour bytes of a cut vertex: each of the three colour bytes moved
// from the kept corner's toward the lone corner's by t, and the kept
// corner's material byte. A packed word is no float: interpolating its bit
// pattern would give colours between neither corner.
float InterpolateColourWord(float kept, float lone, float t)
{
    uint8_t a[4];
    uint8_t b[4];
    std::memcpy(a, &kept, 4);
    std::memcpy(b, &lone, 4);
    // A degenerate edge can give t outside [0, 1] or not a number.
    const float s = t >= 0.0f ? std::min(t, 1.0f) : 0.0f;
    uint8_t out[4];
    for (int i = 0; i < 3; ++i) {
        // Bytes 100 and 200 with s = 0.25 give 125.
        const float value = static_cast<float>(a[i]) + (static_cast<float>(b[i]) - static_cast<float>(a[i])) * s;
        out[i] = static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
    }
    out[3] = a[3];
    float word;
    std::memcpy(&word, out, 4);
    return word;
}

// The cut vertex of the edge (kept, lone) on both sides, made once: its
// number on each side is recorded in the side's edge map.
template <typename Index>
void CutEdge(SplitSide<Index>& other, SplitSide<Index>& lone, const float* source, int32_t wordsPerVertex,
             bool colourWord, const MeshCutPlane& plane, uint32_t keptVertex, uint32_t loneVertex)
{
    const uint64_t key = EdgeKey(keptVertex, loneVertex);
    // Looking in one map is enough, because the loop below enters the key on both sides together.
    // The key ignores direction, so the first triangle to reach an edge decides which end counts
    // as the kept corner for both triangles that share it.
    if (other.edges.count(key))
        return;
    const glm::vec3& p = plane.point;
    const glm::vec3& n = plane.normal;
    const glm::vec3 q0 = PositionOf(source, wordsPerVertex, keptVertex);
    const glm::vec3 q2 = PositionOf(source, wordsPerVertex, loneVertex);
    // Solves dot(p - (q0 + t * (q2 - q0)), n) = 0 for t. With the kept corner at -1 and the lone
    // one at +3 along the normal, t = 1 / 4. The length of the normal cancels out, so it need not
    // be a unit vector.
    const float t = ((p.x - q0.x) * n.x + (p.y - q0.y) * n.y + (p.z - q0.z) * n.z) /
                    ((q2.y - q0.y) * n.y + (q2.x - q0.x) * n.x + (q2.z - q0.z) * n.z);
    const glm::vec3 cut = q0 + t * (q2 - q0);
    const size_t stride = static_cast<size_t>(wordsPerVertex);
    const float* kept = source + keptVertex * stride;
    const float* loneWords = source + loneVertex * stride;

    for (SplitSide<Index>* side : {&other, &lone}) {
        // The number must be taken before the words are appended: 50 floats at a stride of 5 make
        // the new vertex number 10.
        side->edges.emplace(key, static_cast<uint32_t>(side->words.size() / stride));
        // The fourth word is copied from the kept corner, not blended. Reading it unconditionally
        // is one reason for SplitMesh's minimum of four words per vertex.
        side->words.insert(side->words.end(), {cut.x, cut.y, cut.z, kept[3]});
        for (size_t j = 4; j < stride; ++j) {
            const float value = colourWord && j == 4 ? InterpolateColourWord(kept[j], loneWords[j], t)
                                                     : kept[j] + (loneWords[j] - kept[j]) * t;
            side->words.push_back(value);
        }
    }
}

// The 32-bit list wins if a mesh has both; the position i is not checked.
uint32_t IndexAt(const SurfaceMesh& mesh, size_t i)
{
    return mesh.GetIndices32() ? mesh.GetIndices32()[i] : mesh.GetIndices16()[i];
}

// A count of zero or less needs no array, so an empty mesh passes; a positive count with a null
// array does not.
bool HasArrays(const SurfaceMesh& mesh)
{
    const bool hasIndices = mesh.GetIndices16() || mesh.GetIndices32();
    return (mesh.GetVertexCount() <= 0 || mesh.GetVertices()) && (mesh.GetIndexCount() <= 0 || hasIndices);
}

// Halves built with 16-bit indices are stored as they are. Halves built wide are narrowed one by
// one, so one half may end up with 16-bit indices and the other with 32-bit ones.
template <typename Index>
void StoreSide(SplitSide<Index>& side, int32_t wordsPerVertex, SurfaceMesh& mesh)
{
    mesh.SetVertices(side.words, wordsPerVertex);
    mesh.SetBoundingBox(side.boxMin, side.boxMax);
    if constexpr (sizeof(Index) == 2) {
        mesh.SetIndices16(side.indices);
    } else {
        // The emptiness test must come before max_element, whose result for an empty list cannot
        // be dereferenced.
        const bool wide =
            side.indices.size() > kMax16BitIndices ||
            (!side.indices.empty() && *std::max_element(side.indices.begin(), side.indices.end()) > kMax16BitVertex);
        if (wide) {
            mesh.SetIndices32(side.indices);
        } else {
            // No index is truncated here, since the test above has ruled out values over 65,535.
            std::vector<uint16_t> narrow(side.indices.begin(), side.indices.end());
            mesh.SetIndices16(narrow);
            // Swapping with an empty temporary releases the wide list's memory, which clear()
            // would not promise.
            std::vector<uint32_t>().swap(side.indices);
        }
    }
}

template <typename Index>
void Split(const SurfaceMesh& source, const MeshCutPlane& plane, SurfaceMesh& positiveMesh, SurfaceMesh& negativeMesh)
{
    const int32_t words = source.GetRawWordsPerVertex();
    const float* vertices = source.GetVertices();
    const uint32_t vertexCount = static_cast<uint32_t>(std::max(source.GetVertexCount(), 0));
    // The division drops one or two trailing indices that form no full triangle.
    const size_t triangleCount = static_cast<size_t>(std::max(source.GetIndexCount(), 0)) / 3;
    // Word 4 is the colour word in layouts of an odd word count (5, 7).
    const bool colourWord = words >= 5 && words % 2 == 1;

    SplitSide<Index> positive;
    SplitSide<Index> negative;
    // Each vertex gets a number in exactly one of the two maps and stays kNone in the other. The
    // triangle loop relies on this to read a corner's side from the positive map alone.
    positive.vertexMap.assign(vertexCount, SplitSide<Index>::kNone);
    negative.vertexMap.assign(vertexCount, SplitSide<Index>::kNone);
    for (uint32_t v = 0; v < vertexCount; ++v) {
        const glm::vec3 x = PositionOf(vertices, words, v);
        SplitSide<Index>& side = IsPositive(x, plane) ? positive : negative;
        side.vertexMap[v] = static_cast<uint32_t>(side.order.size());
        side.order.push_back(v);
        side.boxMin = glm::min(side.boxMin, x);
        side.boxMax = glm::max(side.boxMax, x);
    }
    const size_t stride = static_cast<size_t>(words);
    for (SplitSide<Index>* side : {&positive, &negative}) {
        // The source vertices are written before any triangle is cut, in the order that gave them
        // their numbers. Cut vertices then follow them, and CutEdge can derive their numbers from
        // the length of the word list.
        side->words.reserve(side->order.size() * stride);
        for (uint32_t v : side->order)
            side->words.insert(side->words.end(), vertices + v * stride, vertices + (v + 1) * stride);
    }

    for (size_t t = 0; t < triangleCount; ++t) {
        uint32_t triangle[3] = {IndexAt(source, 3 * t), IndexAt(source, 3 * t + 1), IndexAt(source, 3 * t + 2)};
        // A triangle that names a vertex beyond the count is left out, as it would read past the
        // end of the vertex maps.
        if (triangle[0] >= vertexCount || triangle[1] >= vertexCount || triangle[2] >= vertexCount)
            continue;
        bool sides[3];
        for (int c = 0; c < 3; ++c)
            sides[c] = positive.vertexMap[triangle[c]] != SplitSide<Index>::kNone;
        if (sides[0] == sides[1] && sides[1] == sides[2]) {
            SplitSide<Index>& side = sides[0] ? positive : negative;
            // Corners keep their order, and with it the triangle's winding.
            for (uint32_t corner : triangle)
                side.indices.push_back(static_cast<Index>(side.vertexMap[corner]));
            continue;
        }
        // This reorders the triangle in place, so it must run before the split, which expects the
        // lone corner last.
        const bool lonePositive = OrderStraddlingTriangle(sides, triangle);
        SplitStraddlingTriangle(positive, negative, vertices, words, colourWord, plane, triangle, lonePositive);
    }

    // A plane that misses the mesh leaves one side without vertices. That side is stored all the
    // same, and SplitMesh still returns true.
    StoreSide(positive, words, positiveMesh);
    StoreSide(negative, words, negativeMesh);
}

} // namespace

// The sign of the distance along the normal decides. A point exactly on the plane counts as
// negative, and so does one whose distance is not a number, so every vertex has a side.
bool IsPositive(const glm::vec3& x, const MeshCutPlane& plane)
{
    const glm::vec3& p = plane.point;
    const glm::vec3& n = plane.normal;
    const float d = ((x.x - p.x) * n.x + (x.y - p.y) * n.y) + (x.z - p.z) * n.z;
    return d > 0.0f;
}

// Rotates the corners until the one alone on its side is last; a rotation, unlike a swap, keeps
// the winding. Flags (false, true, false) with corners (10, 11, 12) give lone = 1, corners (12,
// 10, 11) and the result true. The flags must not all be equal.
bool OrderStraddlingTriangle(const bool positive[3], uint32_t triangle[3])
{
    int lone = 2;
    if (positive[1] == positive[2])
        lone = 0;
    else if (positive[0] == positive[2])
        lone = 1;
    const uint32_t a = triangle[0];
    const uint32_t b = triangle[1];
    const uint32_t c = triangle[2];
    if (lone == 0) {
        triangle[0] = b;
        triangle[1] = c;
        triangle[2] = a;
    } else if (lone == 1) {
        triangle[0] = c;
        triangle[1] = a;
        triangle[2] = b;
    }
    // The flags were not rotated with the corners, so the lone corner's old slot is the right one
    // to read.
    return positive[lone];
}

// With P the cut on edge 0-2 and Q the cut on edge 1-2, the side of corners 0 and 1 gets the
// triangles (0, 1, P) and (P, 1, Q), and the lone side gets (P, Q, 2). All three keep the source's
// winding. The corners must come as OrderStraddlingTriangle leaves them.
template <typename Index>
void SplitStraddlingTriangle(SplitSide<Index>& positive, SplitSide<Index>& negative, const float* source,
                             int32_t wordsPerVertex, bool colourWord, const MeshCutPlane& plane,
                             const uint32_t triangle[3], bool lonePositive)
{
    SplitSide<Index>& lone = lonePositive ? positive : negative;
    SplitSide<Index>& other = lonePositive ? negative : positive;
    const uint32_t i0 = triangle[0];
    const uint32_t i1 = triangle[1];
    const uint32_t i2 = triangle[2];
    // CutEdge must run before the lookups of its edge, because at() throws for a missing key.
    CutEdge(other, lone, source, wordsPerVertex, colourWord, plane, i0, i2);
    const uint64_t e02 = EdgeKey(i0, i2);
    other.indices.insert(other.indices.end(), {static_cast<Index>(other.vertexMap[i0]),
                                               static_cast<Index>(other.vertexMap[i1]),
                                               static_cast<Index>(other.edges.at(e02))});
    CutEdge(other, lone, source, wordsPerVertex, colourWord, plane, i1, i2);
    const uint64_t e12 = EdgeKey(i1, i2);
    other.indices.insert(other.indices.end(), {static_cast<Index>(other.edges.at(e02)),
                                               static_cast<Index>(other.vertexMap[i1]),
                                               static_cast<Index>(other.edges.at(e12))});
    lone.indices.insert(lone.indices.end(), {static_cast<Index>(lone.edges.at(e02)),
                                             static_cast<Index>(lone.edges.at(e12)),
                                             static_cast<Index>(lone.vertexMap[i2])});
}

// The template's body is in this source file, so other files can link only against the widths
// instantiated here.
template void SplitStraddlingTriangle<uint16_t>(SplitSide<uint16_t>&, SplitSide<uint16_t>&, const float*, int32_t,
                                                bool, const MeshCutPlane&, const uint32_t[3], bool);
template void SplitStraddlingTriangle<uint32_t>(SplitSide<uint32_t>&, SplitSide<uint32_t>&, const float*, int32_t,
                                                bool, const MeshCutPlane&, const uint32_t[3], bool);

bool SplitMesh(const SurfaceMesh& source, const MeshCutPlane& plane, SurfaceMesh& positive, SurfaceMesh& negative)
{
    if (!HasArrays(source) || source.GetRawWordsPerVertex() < 4) {
        Print(LOG_ERROR, "Cannot split the mesh \"%s\": its geometry is not in memory.", source.GetName().c_str());
        return false;
    }
    // A 16-bit source builds 16-bit halves only when they surely fit: a half
    // gets at most two triangles for each source triangle, and at most one
    // cut vertex for each source edge. Otherwise the halves are built wide
    // and each takes the width its own counts need.
    const size_t indexCount = static_cast<size_t>(std::max(source.GetIndexCount(), 0));
    const size_t vertexCount = static_cast<size_t>(std::max(source.GetVertexCount(), 0));
    // 30,000 indices with 20,000 vertices pass: 60,000 and 50,000 are within 65,534 and 65,536.
    // With 40,000 indices the first test fails at 80,000. The added one turns the largest vertex
    // number into a count.
    const bool narrowFits =
        2 * indexCount <= kMax16BitIndices && vertexCount + indexCount <= size_t(kMax16BitVertex) + 1;
    if (!source.GetIndices32() && narrowFits)
        Split<uint16_t>(source, plane, positive, negative);
    else
        Split<uint32_t>(source, plane, positive, negative);
    return true;
}

bool MergeMeshes(SurfaceMesh& merged, const SurfaceMesh& a, const SurfaceMesh& b)
{
    // Both sources are checked before anything is written, so a failed merge leaves the target
    // untouched.
    for (const SurfaceMesh* source : {&a, &b}) {
        if (!HasArrays(*source) || source->GetRawWordsPerVertex() < 4) {
            Print(LOG_ERROR, "Cannot merge the mesh \"%s\": its geometry is not in memory.",
                  source->GetName().c_str());
            return false;
        }
    }
    const size_t nA = static_cast<size_t>(std::max(a.GetIndexCount(), 0));
    const size_t nB = static_cast<size_t>(std::max(b.GetIndexCount(), 0));
    const size_t vA = static_cast<size_t>(std::max(a.GetVertexCount(), 0));
    const size_t vB = static_cast<size_t>(std::max(b.GetVertexCount(), 0));
    const size_t n = nA + nB;
    // The second mesh's vertices follow the first's: if a has 100 vertices, index 0 of b becomes
    // 100.
    const uint32_t offset = static_cast<uint32_t>(vA);

    // Vertex numbers above 65,535 need the wide list even below 65,535
    // indices: narrowing would join the wrong corners.
    uint64_t largest = 0;
    for (size_t i = 0; i < nA; ++i)
        largest = std::max<uint64_t>(largest, IndexAt(a, i));
    // The sum is taken in 64 bits so that it cannot wrap and pass for a small index.
    for (size_t i = 0; i < nB; ++i)
        largest = std::max<uint64_t>(largest, uint64_t(IndexAt(b, i)) + offset);
    if (n > kMax16BitIndices || largest > kMax16BitVertex) {
        uint32_t* indices = merged.AllocateIndices32(static_cast<int32_t>(n));
        for (size_t i = 0; i < nA; ++i)
            indices[i] = IndexAt(a, i);
        for (size_t i = 0; i < nB; ++i)
            indices[nA + i] = IndexAt(b, i) + offset;
    } else {
        uint16_t* indices = merged.AllocateIndices16(static_cast<int32_t>(n));
        for (size_t i = 0; i < nA; ++i)
            indices[i] = static_cast<uint16_t>(IndexAt(a, i));
        for (size_t i = 0; i < nB; ++i)
            indices[nA + i] = static_cast<uint16_t>(IndexAt(b, i) + offset);
    }

    // Four words of every vertex, each source read with its own stride.
    std::vector<float> words;
    // Words past the fourth are dropped, so sources of different layouts can be joined: a
    // seven-word vertex gives its first four and the stride skips the other three.
    words.reserve((vA + vB) * 4);
    for (const SurfaceMesh* source : {&a, &b}) {
        const size_t stride = static_cast<size_t>(source->GetRawWordsPerVertex());
        const float* v = source->GetVertices();
        for (size_t i = 0, count = static_cast<size_t>(std::max(source->GetVertexCount(), 0)); i < count; ++i)
            words.insert(words.end(), v + i * stride, v + i * stride + 4);
    }
    merged.SetVertices(words, 4);

    // The box starts inverted, so that the sources' corners replace both limits.
    glm::vec3 boxMin(1e12f);
    glm::vec3 boxMax(-1e24f);
    for (const SurfaceMesh* source : {&a, &b}) {
        const auto [lo, hi] = source->GetBoundingBox();
        for (const glm::vec3& corner : {lo, hi}) {
            boxMin = glm::min(boxMin, corner);
            boxMax = glm::max(boxMax, corner);
        }
    }
    merged.SetBoundingBox(boxMin, boxMax);
    merged.BuildCollisionModel(false);
    return true;
}

// Directories are dropped and the suffix goes before the last extension: "parts/a.b.stl" with
// "_cut" gives "a.b_cut.stl". A name without an extension gets the suffix at its end.
std::string ResultName(const std::string& name, const std::string& suffix)
{
    const std::filesystem::path file = std::filesystem::path(name).filename();
    return file.stem().string() + suffix + file.extension().string();
}

} // namespace Meshes
