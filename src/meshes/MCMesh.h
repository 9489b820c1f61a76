// MCMesh: the indexed triangle mesh that marching cubes assembles for one
// label (MarchingCubes::AssembleLabelMesh), optionally with the connected
// components found in it, and that smoothing, normals and the transform into
// physical units work on in place before the mesh is stored.
//
// Ownership: held by shared pointer (MakeMCMesh); the mesh owns all its
// arrays. Split components are new meshes.
//
// Thread safety: none; one job works on a mesh at a time.
#pragma once

#include "meshes/MCArrayCache.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

// One vertex: position and the packed normal (bytes 0, 1, 2 the normal's x,
// y, z as signed bytes scaled by 127, byte 3 zero; 0 until ComputeNormals).
struct MCVertex {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    uint32_t normal = 0;
};
static_assert(sizeof(MCVertex) == 16, "a generated vertex is four words, as the surface mesh uploads it");

// The allocator of a mesh's arrays: sizing an array leaves the new entries
// unwritten (any other construction is the usual one, so a vertex made any
// other way starts zeroed). An assembled mesh of millions of triangles fills
// its arrays from several threads, and writing them first, on one, would take
// about as long again: the first write into each fresh page is what costs.
// Large arrays take their memory from the mesher's cache (MCArrayCache), so
// that the next run writes into pages this one faulted in.
template <typename T>
class MCArrayAllocator : public std::allocator<T> {
public:
    template <typename U>
    struct rebind {
        using other = MCArrayAllocator<U>;
    };

    MCArrayAllocator() noexcept = default;
    template <typename U>
    MCArrayAllocator(const MCArrayAllocator<U>&) noexcept
    {
    }

    T* allocate(size_t count)
    {
        if (count > static_cast<size_t>(-1) / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(MCArrayCache::Allocate(count * sizeof(T)));
    }
    void deallocate(T* pointer, size_t count) noexcept { MCArrayCache::Free(pointer, count * sizeof(T)); }

    template <typename U>
    void construct(U* pointer) noexcept
    {
        // Plain words (indices, vertices) are left as the memory holds them.
        if constexpr (!std::is_trivially_copyable_v<U> || !std::is_trivially_destructible_v<U>)
            ::new (static_cast<void*>(pointer)) U;
    }
    template <typename U, typename... Args>
    void construct(U* pointer, Args&&... args)
    {
        ::new (static_cast<void*>(pointer)) U(std::forward<Args>(args)...);
    }
};

using MCIndices = std::vector<uint64_t, MCArrayAllocator<uint64_t>>;
using MCVertices = std::vector<MCVertex, MCArrayAllocator<MCVertex>>;

struct MCMesh {
    uint64_t vertexCount = 0;
    MCVertices vertices; // vertexCount entries
    uint64_t triangleCount = 0;
    MCIndices indices; // 3 x triangleCount vertex indices

    // Filled by the component analysis of the assembly; 0 and empty when
    // none ran. Retained components are listed by ascending root vertex.
    uint64_t componentCount = 0;
    std::vector<uint64_t> componentRoots;
    std::vector<uint64_t> componentVertexCounts;
    std::vector<uint64_t> componentTriangleCounts;
    std::vector<uint64_t> triangleRoots; // the root of each triangle's component

    // Empty bounds: any first position replaces both.
    glm::vec3 boundsMin{1.0e12f};
    glm::vec3 boundsMax{-1.0e24f};

    // Every position becomes matrix x (x, y, z, 1) (column-major, as glm
    // keeps it); the normal words stay. With growBounds each new position is
    // folded into the bounds. Nothing happens to a mesh without vertices.
    void Transform(const glm::mat4& matrix, bool growBounds);
    // Area-weighted vertex normals packed into each vertex's normal word; a
    // vertex without triangles gets (0, 0, 0).
    void ComputeNormals();
    // Folds one position into the bounds.
    void GrowBounds(const glm::vec3& position);
};

// A new empty mesh with empty bounds.
std::shared_ptr<MCMesh> MakeMCMesh();
