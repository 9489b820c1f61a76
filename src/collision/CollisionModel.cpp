/*
 * Answers ray, box and sphere queries on one triangle mesh by setting up a short-lived collider
 * for each query. Build swaps the caller's arrays in, CheckMesh vets them, and BuildModel points a
 * mesh description at them and builds the tree over it. Ray hits come back through KeepNearestHit
 * into m_nearestHit, while box and sphere queries run under the lock of a process-wide cache.
 * Those caches remember a model by address, so Release clears them before the model is freed.
 */
#include "collision/CollisionModel.h"

#include "collision/AABBCollider.h"
#include "collision/CollisionModels.h"
#include "collision/MeshInterface.h"
#include "collision/RayCollider.h"
#include "collision/SphereCollider.h"

#include "foundation/Assert.h"

#include <algorithm>
#include <mutex>

namespace SB {

namespace {

// The process-wide caches of the box and sphere queries. Function statics are
// created once, thread-safely, on first use.
struct SharedBoxCache {
    std::mutex mutex;
    Collision::AABBCache cache;  // guarded by mutex
};

struct SharedSphereCache {
    std::mutex mutex;
    Collision::SphereCache cache;  // guarded by mutex
};

SharedBoxCache& BoxCache()
{
    static SharedBoxCache shared;
    return shared;
}

SharedSphereCache& SphereCache()
{
    static SharedSphereCache shared;
    return shared;
}

// Offsets into the arrays are u32 products of index and stride (12 bytes).
constexpr size_t MaxElements = 0xFFFFFFFFu / 12u;

// The triangle fetches over 16-bit vertex numbers (three per triangle,
// vertices of three floats).
void FetchTriangle16(const Collision::MeshInterface& mesh, Collision::VertexPointers& out, uint32_t triangleIndex)
{
    // The cast comes before the addition, so the offset counts 16-bit numbers: triangle 5 starts
    // at number 15, byte 30. Widening to size_t keeps the product from wrapping in 32 bits.
    const auto* record = reinterpret_cast<const uint16_t*>(mesh.GetTriangles()) + size_t(triangleIndex) * 3;
    for (int k = 0; k < 3; ++k)
        out.vertex[k] = mesh.GetVertices() + size_t(record[k]) * 3;
}

// Unlike FetchTriangle16, this also fills out.index, for callers that need the vertex numbers as
// well as the positions.
void FetchTriangleWithIndices16(const Collision::MeshInterface& mesh, Collision::VertexPointers& out,
                                uint32_t triangleIndex)
{
    const auto* record = reinterpret_cast<const uint16_t*>(mesh.GetTriangles()) + size_t(triangleIndex) * 3;
    for (int k = 0; k < 3; ++k) {
        out.index[k] = record[k];
        out.vertex[k] = mesh.GetVertices() + size_t(record[k]) * 3;
    }
}

// The number of whole triangles of a mesh a model can be built over; false
// for an empty mesh, one too large, or an index outside the vertices (every
// query reads the vertices an index names: a wrong one would read outside
// the array).
template <typename Index>
bool CheckMesh(const std::vector<float>& vertices, const std::vector<Index>& indices, size_t& nbTriangles)
{
    // Division drops an incomplete tail: 10 floats make 3 vertices, and an index of 3 is then
    // rejected.
    const size_t nbVertices = vertices.size() / 3;
    nbTriangles = indices.size() / 3;
    if (nbVertices == 0 || nbTriangles == 0)
        return false;
    // The limit is 357913941, whose product with 12 still fits in 32 bits.
    if (nbVertices > MaxElements || nbTriangles > MaxElements) {
        VXASSERT(false, "CollisionModel::Build: %zu vertices and %zu triangles are more than a mesh may have",
                 nbVertices, nbTriangles);
        return false;
    }
    // Only indices of whole triangles are checked: of 8 indices, the first 6 form 2 triangles and
    // the last two are never used.
    const auto used = indices.begin() + static_cast<std::ptrdiff_t>(nbTriangles * 3);
    const auto bad = std::find_if(indices.begin(), used, [nbVertices](Index index) {
        // The sign test matters to the int32_t arrays; for uint16_t it is never true.
        return index < 0 || static_cast<size_t>(index) >= nbVertices;
    });
    if (bad != used) {
        VXASSERT(false, "CollisionModel::Build: index %lld at %zu is outside the %zu vertices",
                 static_cast<long long>(*bad), static_cast<size_t>(bad - indices.begin()), nbVertices);
        return false;
    }
    return true;
}

} // namespace

CollisionModel::CollisionModel() = default;

CollisionModel::~CollisionModel() { Release(); }

bool CollisionModel::Build(std::vector<float>& vertices, std::vector<int32_t>& indices)
{
    // Built once per object; a second build must not leave the old model's
    // answers in the caches.
    if (m_model)
        Release();
    m_vertices.swap(vertices);
    m_indices.swap(indices);
    size_t nbTriangles = 0;
    // The && fixes the order: CheckMesh writes nbTriangles before BuildModel reads it, and a
    // rejected mesh leaves m_model null.
    return CheckMesh(m_vertices, m_indices, nbTriangles) && BuildModel(nbTriangles, m_indices.data(), 4);
}

bool CollisionModel::Build(std::vector<float>& vertices, std::vector<uint16_t>& indices)
{
    if (m_model)
        Release();
    m_vertices.swap(vertices);
    m_indices16.swap(indices);
    size_t nbTriangles = 0;
    return CheckMesh(m_vertices, m_indices16, nbTriangles) && BuildModel(nbTriangles, m_indices16.data(), 2);
}

// Expects counts and indices that passed CheckMesh, which is why the narrowing casts lose nothing.
// If the tree build fails, m_model stays allocated but without a mesh description, so colliders
// refuse it and the next Build still goes through Release.
bool CollisionModel::BuildModel(size_t nbTriangles, const void* triangles, uint32_t indexBytes)
{
    Collision::ModelBuildParams params;
    m_model = std::make_unique<Collision::Model>();
    m_meshInterface = std::make_unique<Collision::MeshInterface>();
    m_meshInterface->SetNbVertices(uint32_t(m_vertices.size() / 3));
    m_meshInterface->SetNbTriangles(uint32_t(nbTriangles));
    // The interface takes the triangles as 32-bit words; 16-bit ones are only
    // read through their own fetches (and the prefetch, by the stride).
    m_meshInterface->SetPointers(static_cast<const uint32_t*>(triangles), m_vertices.data());
    if (indexBytes == 2) {
        // Three 2-byte indices make 6 bytes per triangle, three 4-byte floats 12 per vertex.
        m_meshInterface->SetStrides(6, 12);
        m_meshInterface->SetFetchFunctions(&FetchTriangle16, &FetchTriangleWithIndices16);
    }
    params.meshInterface = m_meshInterface.get();
    return m_model->Build(params);
}

// Static because the collider calls a plain function; the user data set in RunRay leads back to
// the model.
void CollisionModel::KeepNearestHit(const Collision::CollisionFace& hit, void* userData)
{
    auto* model = static_cast<CollisionModel*>(userData);
    if (hit.distance < model->m_nearestHit)
        model->m_nearestHit = hit.distance;
}

bool CollisionModel::RunRay(const glm::vec3& origin, const glm::vec3& direction, bool watertight, uint32_t& hits)
{
    Collision::RayCollider collider;
    // Every hit must be reported, since the first triangle reached in the tree need not be the
    // nearest along the ray.
    collider.SetFirstContact(false);
    collider.SetCulling(false);
    collider.SetWatertight(watertight);
    collider.SetHitCallback(&KeepNearestHit);
    collider.SetUserData(this);
    // Reset for each query, or a nearer hit from an earlier ray would survive the comparison in
    // KeepNearestHit.
    m_nearestHit = 1.0e16f;
    const Collision::Ray ray{origin, direction};
    // A refused query and a clean miss both end here, before hits is written.
    if (!collider.Collide(ray, m_model.get()) || !collider.GetContactStatus())
        return false;
    hits = collider.GetNbIntersections();
    return true;
}

bool CollisionModel::RayCast(const glm::vec3& origin, const glm::vec3& direction, float& distance)
{
    uint32_t hits = 0;
    if (!RunRay(origin, direction, false, hits))
        return false;
    distance = m_nearestHit;
    return true;
}

bool CollisionModel::RayCastCrossings(const glm::vec3& origin, const glm::vec3& direction, float& distance,
                                      uint32_t& crossings)
{
    uint32_t hits = 0;
    // The watertight mode makes the count usable for parity: from inside a closed cube a ray
    // crosses once, from outside right through it twice.
    if (!RunRay(origin, direction, true, hits))
        return false;
    distance = m_nearestHit;
    crossings = hits;
    return true;
}

bool CollisionModel::MissesBox(const glm::vec3& cornerA, const glm::vec3& cornerB)
{
    // Sorting per axis keeps the extents from going negative: x corners 4 and 2 give centre 3 and
    // extent 1.
    const glm::vec3 lo = glm::min(cornerA, cornerB);
    const glm::vec3 hi = glm::max(cornerA, cornerB);
    Collision::CollisionAABB box;
    box.center = (hi + lo) * 0.5f;
    box.extents = (hi - lo) * 0.5f;

    Collision::AABBCollider collider;
    // One touching triangle settles the answer, so the walk may stop there.
    collider.SetFirstContact(true);
    collider.SetTemporalCoherence(false);
    SharedBoxCache& shared = BoxCache();
    std::lock_guard<std::mutex> lock(shared.mutex);
    collider.Collide(shared.cache, box, m_model.get());
    // Collide's result is ignored: a refused query sets no contact flag, so a model without a tree
    // or triangle counts as missed.
    return !collider.GetContactStatus();
}

bool CollisionModel::OverlapsSphere(const glm::vec3& center, float radius)
{
    Collision::SphereCollider collider;
    // The collider is new on each call, so whatever is reused from an earlier query has to live in
    // the shared cache.
    collider.SetTemporalCoherence(true);
    collider.SetFirstContact(false);
    SharedSphereCache& shared = SphereCache();
    std::lock_guard<std::mutex> lock(shared.mutex);
    collider.Collide(shared.cache, Collision::Sphere{center, radius}, m_model.get());
    return collider.GetContactStatus();
}

void CollisionModel::Release()
{
    if (m_model) {
        const Collision::Model* model = m_model.get();
        {
            SharedSphereCache& shared = SphereCache();
            std::lock_guard<std::mutex> lock(shared.mutex);
            // Another model's entry is left alone. Each lock ends with its block, so the two are
            // never held together.
            if (shared.cache.model == model)
                shared.cache.model = nullptr;
        }
        {
            SharedBoxCache& shared = BoxCache();
            std::lock_guard<std::mutex> lock(shared.mutex);
            if (shared.cache.model == model)
                shared.cache.model = nullptr;
        }
    }
    // The model goes before the description it points to, and that before the arrays.
    m_model.reset();
    m_meshInterface.reset();
    // Swapping with a temporary gives the memory back; clear() would keep the capacity.
    std::vector<float>().swap(m_vertices);
    std::vector<int32_t>().swap(m_indices);
    std::vector<uint16_t>().swap(m_indices16);
}

} // namespace SB
