// Collision::MeshInterface: the description of a triangle mesh that the
// collision trees are built over and the colliders read: counts, strides and
// pointers into arrays owned by someone else (SB::CollisionModel owns both the
// description and the arrays). Triangles are three u32 vertex indices, vertices
// three floats; a triangle is fetched through a replaceable function so a mesh
// with another layout can plug in its own fetch.
//
// The description never owns or checks the arrays: every index must be below
// the vertex count, which the code filling the arrays guarantees. Reading one
// description from several threads at once is safe; changing it is not.
#pragma once

#include <glm/vec3.hpp>

#include <cstdint>

namespace Collision {

// The three vertices of one triangle, and (indexed fetch only) their indices.
struct VertexPointers {
    const float* vertex[3] = {nullptr, nullptr, nullptr};  // each points at x, y, z
    uint32_t index[3] = {0, 0, 0};

    glm::vec3 Vertex(int k) const { return glm::vec3(vertex[k][0], vertex[k][1], vertex[k][2]); }
};

class MeshInterface;
using TriangleFetch = void (*)(const MeshInterface& mesh, VertexPointers& out, uint32_t triangleIndex);

class MeshInterface {
public:
    MeshInterface() = default;

    // Both counts and both pointers non-zero.
    bool IsValid() const;

    // False, and nothing changes, when either pointer is null.
    bool SetPointers(const uint32_t* triangles, const float* vertices);
    void SetNbTriangles(uint32_t count) { m_nbTris = count; }
    void SetNbVertices(uint32_t count) { m_nbVerts = count; }
    // Bytes from one triangle's indices to the next, and from one vertex to the next.
    void SetStrides(uint32_t triangleStride = 12, uint32_t vertexStride = 12);
    // Null restores the default fetch through the two arrays.
    void SetFetchFunctions(TriangleFetch fetch, TriangleFetch indexedFetch);

    uint32_t GetNbTriangles() const { return m_nbTris; }
    uint32_t GetNbVertices() const { return m_nbVerts; }
    uint32_t GetTriangleStride() const { return m_triStride; }
    uint32_t GetVertexStride() const { return m_vertexStride; }
    const uint32_t* GetTriangles() const { return m_tris; }
    const float* GetVertices() const { return m_verts; }

    // The triangle's three vertex pointers (the fetch the queries use).
    void GetTriangle(VertexPointers& out, uint32_t triangleIndex) const { m_fetch(*this, out, triangleIndex); }
    // The same, also copying the three vertex indices.
    void GetTriangleWithIndices(VertexPointers& out, uint32_t triangleIndex) const {
        m_indexedFetch(*this, out, triangleIndex);
    }

    // The default fetches: record at triangles + index x stride, vertex k at
    // vertices + (vertex index k) x stride, both products in u32 arithmetic.
    static void FetchTriangle(const MeshInterface& mesh, VertexPointers& out, uint32_t triangleIndex);
    static void FetchTriangleWithIndices(const MeshInterface& mesh, VertexPointers& out, uint32_t triangleIndex);

private:
    uint32_t m_nbTris = 0;
    uint32_t m_nbVerts = 0;
    uint32_t m_triStride = 12;
    uint32_t m_vertexStride = 12;
    TriangleFetch m_fetch = &FetchTriangle;
    TriangleFetch m_indexedFetch = &FetchTriangleWithIndices;
    const uint32_t* m_tris = nullptr;
    const float* m_verts = nullptr;
};

} // namespace Collision
