// SB::CollisionModel: the geometric queries the system asks of a triangle
// mesh on the CPU: where a ray first meets it (RayCast), how often a ray
// crosses it (RayCastCrossings: an odd count means inside a closed mesh),
// whether an axis-aligned box misses it (MissesBox) and whether a sphere
// touches it (OverlapsSphere). It owns the mesh arrays and the collision model
// (namespace Collision) built over them, and fixes every collider setting for
// these uses.
//
// Owned by one mesh object (surface meshes, SB::Mesh, a project's ray caster);
// never copied. To follow changed geometry the owner builds a new model and
// only then destroys the old one.
//
// Threads: one ray query per model at a time (they share m_nearestHit).
// MissesBox and OverlapsSphere go through two process-wide caches, each
// created once on first use and guarded by its own lock, so box and sphere
// queries of different models may come from different threads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/vec3.hpp>

namespace Collision {
class MeshInterface;
class Model;
struct CollisionFace;
}

namespace SB {

class CollisionModel {
public:
    CollisionModel();
    ~CollisionModel();
    CollisionModel(const CollisionModel&) = delete;
    CollisionModel& operator=(const CollisionModel&) = delete;

    // Takes the arrays by exchanging them with the model's own (the caller
    // gets the previous, empty, arrays back) and builds the collision model:
    // three floats per vertex, three vertex numbers per triangle. False for
    // no triangle or no vertex, and for an index outside the vertices; a model
    // whose build failed answers every query with "no contact".
    bool Build(std::vector<float>& vertices, std::vector<int32_t>& indices);
    // The same over 16-bit vertex numbers, kept as they are: a mesh drawn
    // with 16-bit indices keeps half the bytes for its model.
    bool Build(std::vector<float>& vertices, std::vector<uint16_t>& indices);

    // True when the ray meets a triangle, front or back; `distance` then gets
    // the smallest hit parameter t (point = origin + t x direction; Euclidean
    // only for a unit direction), at most 1e16. Untouched on false.
    bool RayCast(const glm::vec3& origin, const glm::vec3& direction, float& distance);
    // True when the ray crosses the surface; `crossings` then gets the number
    // of crossings at t >= 0 and `distance` the nearest one. A ray through a
    // shared edge or vertex counts once where it crosses the surface and an
    // even number of times where it only grazes it, so the parity of the
    // count tells inside from outside. Both untouched on false.
    bool RayCastCrossings(const glm::vec3& origin, const glm::vec3& direction, float& distance,
                          uint32_t& crossings);
    // True when no triangle touches the box spanned by the two corners (in
    // either order); touching boundaries count as touching.
    bool MissesBox(const glm::vec3& cornerA, const glm::vec3& cornerB);
    // True when a triangle comes within about 1.0488 x radius of the centre
    // (the shared cache's fat sphere; exact radius for a one-triangle mesh).
    // A repeated query on the same model inside the cached fat sphere is
    // answered from the cache.
    bool OverlapsSphere(const glm::vec3& center, float radius);

    // Frees the collision model and the arrays, and forgets the model in the
    // shared caches, so a new model at the same address never gets this
    // one's answer. The destructor calls it; the model answers "no contact"
    // afterwards.
    void Release();

    // The ray queries' hit callback: keeps the smallest distance in the model
    // (the user data).
    static void KeepNearestHit(const Collision::CollisionFace& hit, void* userData);

private:
    // The model over m_vertices and the triangles at `triangles` (three
    // indices of `indexBytes` each), whose indices were checked.
    bool BuildModel(size_t nbTriangles, const void* triangles, uint32_t indexBytes);
    bool RunRay(const glm::vec3& origin, const glm::vec3& direction, bool watertight, uint32_t& hits);

    std::unique_ptr<Collision::Model> m_model;
    std::unique_ptr<Collision::MeshInterface> m_meshInterface;
    float m_nearestHit = 0.0f;
    // The mesh description points into these: they never change while the
    // model lives.
    std::vector<float> m_vertices;
    std::vector<int32_t> m_indices;     // one of these two holds the triangles
    std::vector<uint16_t> m_indices16;
};

} // namespace SB
