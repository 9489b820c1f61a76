/*
 * Holds the setters and default fetches behind a mesh description that only borrows its arrays.
 * Counts, strides, pointers and fetch functions are set separately and in any order. A fetch
 * combines pointers and strides to turn a triangle number into three vertex addresses. Neither
 * default fetch checks the number or calls IsValid, so callers must do that first.
 */
#include "collision/MeshInterface.h"

namespace Collision {

bool MeshInterface::IsValid() const {
    return m_nbTris != 0 && m_nbVerts != 0 && m_tris != nullptr && m_verts != nullptr;
}

bool MeshInterface::SetPointers(const uint32_t* triangles, const float* vertices) {
    // Both pointers are tested before either is stored, so a failed call leaves the previous pair
    // intact.
    if (!triangles || !vertices)
        return false;
    m_tris = triangles;
    m_verts = vertices;
    return true;
}

void MeshInterface::SetStrides(uint32_t triangleStride, uint32_t vertexStride) {
    m_triStride = triangleStride;
    m_vertexStride = vertexStride;
}

void MeshInterface::SetFetchFunctions(TriangleFetch fetch, TriangleFetch indexedFetch) {
    // The two are replaced independently: a null restores only its own default.
    m_fetch = fetch ? fetch : &FetchTriangle;
    m_indexedFetch = indexedFetch ? indexedFetch : &FetchTriangleWithIndices;
}

// The offsets are u32 products on purpose: meshes stay below 4 GiB of indices
// and of vertices, and the 32-bit multiply keeps the fetch as cheap as it gets.
void MeshInterface::FetchTriangle(const MeshInterface& mesh, VertexPointers& out, uint32_t triangleIndex) {
    // Strides count bytes, hence the char pointer: triangle 5 at stride 12 starts 60 bytes in.
    const auto* record = reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(mesh.m_tris) +
                                                           uint32_t(triangleIndex * mesh.m_triStride));
    const auto* vertices = reinterpret_cast<const char*>(mesh.m_verts);
    for (int k = 0; k < 3; ++k)
        out.vertex[k] = reinterpret_cast<const float*>(vertices + uint32_t(record[k] * mesh.m_vertexStride));
}

void MeshInterface::FetchTriangleWithIndices(const MeshInterface& mesh, VertexPointers& out,
                                             uint32_t triangleIndex) {
    const auto* record = reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(mesh.m_tris) +
                                                           uint32_t(triangleIndex * mesh.m_triStride));
    const auto* vertices = reinterpret_cast<const char*>(mesh.m_verts);
    for (int k = 0; k < 3; ++k) {
        // The index is copied as stored, before any stride is applied.
        out.index[k] = record[k];
        out.vertex[k] = reinterpret_cast<const float*>(vertices + uint32_t(record[k] * mesh.m_vertexStride));
    }
}

} // namespace Collision
