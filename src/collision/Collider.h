// Collision::Collider: what every collider shares: the setting and result
// flags, and the model and mesh description of the running query. The ray
// collider (RayCollider.h) and the volume colliders (VolumeCollider.h) derive
// from it. Also the rigid-matrix inverse that the colliders use to bring a
// query into a model placed in the world.
//
// Matrices follow the row-vector convention: M[i][j] with rows 0 to 2 the
// rotation and row 3 the translation. A glm::mat4 made for column vectors
// (translation in m[3]) is indexed exactly that way, so glm matrices are used
// as they are.
//
// A collider keeps its settings between queries and is used by one thread at
// a time; it only reads the model, so several colliders may query one model
// at once. Failures are returned as false and never logged.
#pragma once

#include <cstdint>

#include <glm/mat4x4.hpp>

namespace Collision {

class MeshInterface;
class Model;

enum CollisionFlag : uint32_t {
    FirstContact = 1 << 0,       // setting: stop the query at the first contact
    TemporalCoherence = 1 << 1,  // setting: try the previous query's result first
    Contact = 1 << 2,            // result: the last query found at least one contact
    TemporalHit = 1 << 3,        // result: that contact came from the previous query's result
    NoPrimitiveTests = 1 << 4,   // setting: report the triangles of every reached leaf untested
};

// The inverse of a rotation plus translation: transposed rotation, translation
// row -(t . rotation row j), last column (0, 0, 0, 1). Scale or shear in M
// gives a wrong inverse; the colliders only take rigid placements.
glm::mat4 InvertRigidMatrix(const glm::mat4& m);

class Collider {
public:
    Collider() = default;
    virtual ~Collider();
    Collider(const Collider&) = delete;
    Collider& operator=(const Collider&) = delete;

    // The first problem with the current settings, or null when they are fine.
    // Collide never calls it; it serves callers that want to check.
    virtual const char* ValidateSettings() = 0;

    void SetFirstContact(bool on) { SetFlag(FirstContact, on); }
    void SetTemporalCoherence(bool on) { SetFlag(TemporalCoherence, on); }
    void SetPrimitiveTests(bool on) { SetFlag(NoPrimitiveTests, !on); }
    bool FirstContactEnabled() const { return (m_flags & FirstContact) != 0; }
    bool TemporalCoherenceEnabled() const { return (m_flags & TemporalCoherence) != 0; }
    bool SkipPrimitiveTests() const { return (m_flags & NoPrimitiveTests) != 0; }

    // Results of the last query.
    bool GetContactStatus() const { return (m_flags & Contact) != 0; }
    bool GetTemporalHit() const { return (m_flags & TemporalHit) != 0; }
    uint32_t GetFlags() const { return m_flags; }

protected:
    // Clears the two result flags; true would mean the query is already answered.
    virtual bool InitQuery();

    // First contact asked for and found: the walk stops.
    bool ContactFound() const { return (m_flags & (FirstContact | Contact)) == (FirstContact | Contact); }
    // Stores the model and its description; false when either is missing or
    // the model claims a tree it does not have (a build cut short).
    bool Setup(const Model* model);

    uint32_t m_flags = 0;
    const Model* m_currentModel = nullptr;
    const MeshInterface* m_meshInterface = nullptr;

private:
    void SetFlag(uint32_t flag, bool on) { m_flags = on ? (m_flags | flag) : (m_flags & ~flag); }
};

} // namespace Collision
