#include "meshes/QuadricSimplifier.h"

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

constexpr int kMaxIterations = 100;

glm::vec3 PositionOf(const SimplifierVertex& v)
{
    return glm::vec3(v.p[0], v.p[1], v.p[2]);
}

} // namespace

SymmetricQuadric SymmetricQuadric::Plane(double a, double b, double c, double d)
{
    SymmetricQuadric q;
    const double values[10] = {a * a, a * b, a * c, a * d, b * b, b * c, b * d, c * c, c * d, d * d};
    std::copy(values, values + 10, q.m);
    return q;
}

double QuadricSimplifier::Threshold(int iteration, double aggressiveness)
{
    return 0.000000001 * std::pow(static_cast<double>(iteration + 3), aggressiveness);
}

void QuadricSimplifier::Simplify(int targetCount, double aggressiveness, bool verbose)
{
    for (SimplifierTriangle& t : m_triangles)
        t.deleted = 0;
    const int triangleCount = static_cast<int>(m_triangles.size());
    int deletedCount = 0;
    std::vector<int> deleted0, deleted1;
    m_lastIteration = -1;

    for (int iteration = 0; iteration < kMaxIterations && triangleCount - deletedCount > targetCount; ++iteration) {
        m_lastIteration = iteration;
        if (iteration % 5 == 0)
            UpdateMesh(iteration);
        const double threshold = Threshold(iteration, aggressiveness);
        if (verbose && iteration % 5 == 0)
            std::printf("iteration %d - triangles %d threshold %g\n", iteration, triangleCount - deletedCount,
                        threshold);

        for (size_t i = 0; i < m_triangles.size(); ++i) {
            // The scan reads the compact cost list; deleted triangles cost
            // infinity there.
            if (m_minError[i] > threshold || m_touchedIn[i] == iteration)
                continue;
            SimplifierTriangle& t = m_triangles[i];
            const EdgeCosts& costs = m_edgeCosts[i];
            for (int j = 0; j < 3; ++j) {
                if (!(costs.e[j] < threshold))
                    continue;
                const int32_t i0 = t.v[j];
                const int32_t i1 = t.v[(j + 1) % 3];
                SimplifierVertex& v0 = m_vertices[static_cast<size_t>(i0)];
                SimplifierVertex& v1 = m_vertices[static_cast<size_t>(i1)];
                // A boundary vertex only moves along the boundary.
                if (v0.border != v1.border)
                    continue;
                float p[3] = {0.0f, 0.0f, 0.0f};
                CalculateError(i0, i1, p);
                // Flipped writes the entry of every live triangle, and only
                // those are read.
                deleted0.resize(static_cast<size_t>(v0.tcount));
                deleted1.resize(static_cast<size_t>(v1.tcount));
                if (Flipped(p, i0, i1, deleted0) || Flipped(p, i1, i0, deleted1))
                    continue;

                std::copy(p, p + 3, v0.p);
                v0.q += v1.q;
                const int refStart = static_cast<int>(m_refs.size());
                m_pricedEdges.clear();
                UpdateTriangles(i0, v0, deleted0, deletedCount);
                UpdateTriangles(i0, v1, deleted1, deletedCount);
                const int newCount = static_cast<int>(m_refs.size()) - refStart;
                if (newCount <= v0.tcount) {
                    // Fits the old range: saves growing the list.
                    if (newCount > 0)
                        std::copy(m_refs.begin() + refStart, m_refs.end(), m_refs.begin() + v0.tstart);
                } else {
                    v0.tstart = refStart;
                }
                v0.tcount = newCount;
                break;
            }
            if (triangleCount - deletedCount <= targetCount)
                break;
        }
    }
    CompactMesh();
}

void QuadricSimplifier::UpdateTriangles(int32_t i0, const SimplifierVertex& v, const std::vector<int>& deleted,
                                        int& deletedCount)
{
    // Only the two edges at i0 change their cost; each is shared by two
    // triangles of the fans, so it is priced once (the cost does not depend
    // on the edge's direction).
    std::vector<std::pair<int32_t, double>>& priced = m_pricedEdges;
    const auto costTo = [&](int32_t other) {
        for (const auto& [id, cost] : priced)
            if (id == other)
                return cost;
        float p[3];
        const double cost = CalculateError(i0, other, p);
        priced.emplace_back(other, cost);
        return cost;
    };
    for (int k = 0; k < v.tcount; ++k) {
        const SimplifierRef r = m_refs[static_cast<size_t>(v.tstart + k)];
        SimplifierTriangle& t = m_triangles[static_cast<size_t>(r.tid)];
        if (t.deleted)
            continue;
        if (deleted[static_cast<size_t>(k)]) {
            t.deleted = 1;
            m_minError[static_cast<size_t>(r.tid)] = std::numeric_limits<double>::infinity();
            ++deletedCount;
            continue;
        }
        t.v[r.tvertex] = i0;
        m_touchedIn[static_cast<size_t>(r.tid)] = m_lastIteration;
        const int next = (r.tvertex + 1) % 3, previous = (r.tvertex + 2) % 3;
        double* e = m_edgeCosts[static_cast<size_t>(r.tid)].e;
        e[r.tvertex] = costTo(t.v[next]);
        e[previous] = costTo(t.v[previous]);
        m_minError[static_cast<size_t>(r.tid)] = std::min(e[0], std::min(e[1], e[2]));
        m_refs.push_back(r);
    }
}

bool QuadricSimplifier::Flipped(const float p[3], int32_t a, int32_t b, std::vector<int>& deleted) const
{
    const SimplifierVertex& v = m_vertices[static_cast<size_t>(a)];
    const glm::vec3 moved(p[0], p[1], p[2]);
    for (int k = 0; k < v.tcount; ++k) {
        const SimplifierRef& r = m_refs[static_cast<size_t>(v.tstart + k)];
        const SimplifierTriangle& t = m_triangles[static_cast<size_t>(r.tid)];
        if (t.deleted)
            continue;
        const int32_t id1 = t.v[(r.tvertex + 1) % 3];
        const int32_t id2 = t.v[(r.tvertex + 2) % 3];
        if (id1 == b || id2 == b) {
            deleted[static_cast<size_t>(k)] = 1; // the triangle collapses with the edge
            continue;
        }
        // The same tests as on unit vectors, squared so that no root is
        // taken: the two edges from the moved corner must not be (nearly)
        // parallel, and the triangle's new normal must stay within about 78
        // degrees of its old one. A zero-length edge or a zero-area triangle
        // counts as a fold.
        const glm::vec3 e1 = PositionOf(m_vertices[static_cast<size_t>(id1)]) - moved;
        const glm::vec3 e2 = PositionOf(m_vertices[static_cast<size_t>(id2)]) - moved;
        const float d = glm::dot(e1, e2);
        if (d * d > 0.998001f * glm::dot(e1, e1) * glm::dot(e2, e2))
            return true;
        deleted[static_cast<size_t>(k)] = 0;
        const glm::vec3 c = glm::cross(e1, e2);
        const float s = glm::dot(c, glm::vec3(t.n[0], t.n[1], t.n[2]));
        const float c2 = glm::dot(c, c);
        if (!(c2 > 0.0f) || !(s >= 0.0f) || !(s * s >= 0.04f * c2))
            return true;
    }
    return false;
}

double QuadricSimplifier::CalculateError(int32_t a, int32_t b, float position[3]) const
{
    const SimplifierVertex& va = m_vertices[static_cast<size_t>(a)];
    const SimplifierVertex& vb = m_vertices[static_cast<size_t>(b)];
    const SymmetricQuadric q = va.q + vb.q;
    const bool border = va.border && vb.border;
    const double det = q.Det(0, 1, 2, 1, 4, 5, 2, 5, 7);
    if (det != 0 && !border) {
        position[0] = static_cast<float>(-q.Det(1, 2, 3, 4, 5, 6, 5, 7, 8) / det);
        position[1] = static_cast<float>(q.Det(0, 2, 3, 1, 5, 6, 2, 7, 8) / det);
        position[2] = static_cast<float>(-q.Det(0, 1, 3, 1, 4, 6, 2, 5, 8) / det);
        return q.Error(position[0], position[1], position[2]);
    }
    const glm::vec3 p1 = PositionOf(va), p2 = PositionOf(vb);
    const glm::vec3 p3 = (p1 + p2) * 0.5f;
    const double e1 = q.Error(p1.x, p1.y, p1.z);
    const double e2 = q.Error(p2.x, p2.y, p2.z);
    const double e3 = q.Error(p3.x, p3.y, p3.z);
    const double error = std::min(e3, std::min(e2, e1));
    glm::vec3 chosen = p1;
    if (error == e1)
        chosen = p1;
    if (error == e2)
        chosen = p2;
    if (error == e3)
        chosen = p3;
    position[0] = chosen.x;
    position[1] = chosen.y;
    position[2] = chosen.z;
    return error;
}

void QuadricSimplifier::UpdateMesh(int iteration)
{
    if (iteration > 0) {
        // The deleted triangles leave, their costs with them.
        size_t kept = 0;
        for (size_t i = 0; i < m_triangles.size(); ++i) {
            if (m_triangles[i].deleted)
                continue;
            m_triangles[kept] = m_triangles[i];
            m_edgeCosts[kept] = m_edgeCosts[i];
            ++kept;
        }
        m_triangles.resize(kept);
        m_edgeCosts.resize(kept);
    }
    if (iteration == 0) {
        for (SimplifierVertex& v : m_vertices)
            v.q = SymmetricQuadric();
        for (SimplifierTriangle& t : m_triangles) {
            const glm::vec3 p0 = PositionOf(m_vertices[static_cast<size_t>(t.v[0])]);
            const glm::vec3 p1 = PositionOf(m_vertices[static_cast<size_t>(t.v[1])]);
            const glm::vec3 p2 = PositionOf(m_vertices[static_cast<size_t>(t.v[2])]);
            const glm::vec3 n = glm::normalize(glm::cross(p1 - p0, p2 - p0));
            t.n[0] = n.x;
            t.n[1] = n.y;
            t.n[2] = n.z;
            const double d = -static_cast<double>(glm::dot(n, p0));
            const SymmetricQuadric plane = SymmetricQuadric::Plane(n.x, n.y, n.z, d);
            for (int j = 0; j < 3; ++j)
                m_vertices[static_cast<size_t>(t.v[j])].q += plane;
        }
    }

    for (SimplifierVertex& v : m_vertices) {
        v.tstart = 0;
        v.tcount = 0;
    }
    for (const SimplifierTriangle& t : m_triangles)
        for (int j = 0; j < 3; ++j)
            ++m_vertices[static_cast<size_t>(t.v[j])].tcount;
    int start = 0;
    for (SimplifierVertex& v : m_vertices) {
        v.tstart = start;
        start += v.tcount;
        v.tcount = 0;
    }
    // Collapses append the references they rewrite: room for them saves
    // growing the list while an iteration runs. Reserved before the list is
    // sized, so that the first call does not copy it into the larger block.
    const size_t refCount = m_triangles.size() * 3;
    if (m_refs.capacity() < 2 * refCount) {
        m_refs.clear();
        m_refs.reserve(2 * refCount);
    }
    m_refs.resize(refCount);
    for (size_t i = 0; i < m_triangles.size(); ++i) {
        const SimplifierTriangle& t = m_triangles[i];
        for (int j = 0; j < 3; ++j) {
            SimplifierVertex& v = m_vertices[static_cast<size_t>(t.v[j])];
            m_refs[static_cast<size_t>(v.tstart + v.tcount)] = SimplifierRef{static_cast<int32_t>(i), j};
            ++v.tcount;
        }
    }

    if (iteration == 0) {
        PriceAllEdges();
        // A vertex is on an open boundary when one of its neighbours shares
        // only one triangle with it. The triangles around each vertex are
        // counted per corner in one array, which is cleared again after
        // each fan.
        std::vector<int32_t> counts(m_vertices.size(), 0);
        for (SimplifierVertex& v : m_vertices)
            v.border = 0;
        for (const SimplifierVertex& v : m_vertices) {
            const SimplifierRef* refs = m_refs.data() + v.tstart;
            for (int k = 0; k < v.tcount; ++k) {
                const SimplifierTriangle& t = m_triangles[static_cast<size_t>(refs[k].tid)];
                for (int j = 0; j < 3; ++j)
                    ++counts[static_cast<size_t>(t.v[j])];
            }
            for (int k = 0; k < v.tcount; ++k) {
                const SimplifierTriangle& t = m_triangles[static_cast<size_t>(refs[k].tid)];
                for (int j = 0; j < 3; ++j) {
                    int32_t& count = counts[static_cast<size_t>(t.v[j])];
                    if (count == 1)
                        m_vertices[static_cast<size_t>(t.v[j])].border = 1;
                    count = 0;
                }
            }
        }
    }

    m_minError.resize(m_triangles.size());
    for (size_t i = 0; i < m_triangles.size(); ++i) {
        const double* e = m_edgeCosts[i].e;
        m_minError[i] = m_triangles[i].deleted ? std::numeric_limits<double>::infinity()
                                               : std::min(e[0], std::min(e[1], e[2]));
    }
    m_touchedIn.assign(m_triangles.size(), -1);
}

void QuadricSimplifier::PriceAllEdges()
{
    // Every edge is priced once, from its lower-numbered end, and the cost
    // written into each triangle around that end that holds the edge: a
    // triangle's edge j runs from corner j to corner j + 1, so around vertex
    // a the edge to the next corner is the triangle's own slot and the edge
    // from the previous corner is the slot two further on. The cost does not
    // depend on the edge's direction.
    struct Slot {
        int32_t other;
        double* cost;
    };
    std::vector<Slot> slots;
    float p[3];
    m_edgeCosts.assign(m_triangles.size(), EdgeCosts{{0.0, 0.0, 0.0}});
    for (size_t a = 0; a < m_vertices.size(); ++a) {
        const SimplifierVertex& v = m_vertices[a];
        slots.clear();
        for (int k = 0; k < v.tcount; ++k) {
            const SimplifierRef& r = m_refs[static_cast<size_t>(v.tstart + k)];
            SimplifierTriangle& t = m_triangles[static_cast<size_t>(r.tid)];
            const int next = (r.tvertex + 1) % 3, previous = (r.tvertex + 2) % 3;
            if (t.v[next] > static_cast<int32_t>(a) || t.v[next] == static_cast<int32_t>(a))
                slots.push_back(Slot{t.v[next], &m_edgeCosts[static_cast<size_t>(r.tid)].e[r.tvertex]});
            if (t.v[previous] > static_cast<int32_t>(a))
                slots.push_back(Slot{t.v[previous], &m_edgeCosts[static_cast<size_t>(r.tid)].e[previous]});
        }
        for (size_t i = 0; i < slots.size(); ++i) {
            if (!slots[i].cost)
                continue;
            const int32_t other = slots[i].other;
            const double cost = CalculateError(static_cast<int32_t>(a), other, p);
            for (size_t j = i; j < slots.size(); ++j)
                if (slots[j].cost && slots[j].other == other) {
                    *slots[j].cost = cost;
                    slots[j].cost = nullptr;
                }
        }
    }
}

void QuadricSimplifier::CompactMesh()
{
    for (SimplifierVertex& v : m_vertices)
        v.tcount = 0;
    size_t kept = 0;
    for (size_t i = 0; i < m_triangles.size(); ++i) {
        const SimplifierTriangle& t = m_triangles[i];
        if (t.deleted)
            continue;
        m_triangles[kept++] = t;
        for (int j = 0; j < 3; ++j)
            m_vertices[static_cast<size_t>(t.v[j])].tcount = 1;
    }
    m_triangles.resize(kept);
    // Only the positions move down; tstart of each old index keeps its new id.
    int32_t next = 0;
    for (size_t i = 0; i < m_vertices.size(); ++i) {
        SimplifierVertex& v = m_vertices[i];
        if (!v.tcount)
            continue;
        v.tstart = next;
        std::copy(v.p, v.p + 3, m_vertices[static_cast<size_t>(next)].p);
        ++next;
    }
    for (SimplifierTriangle& t : m_triangles)
        for (int j = 0; j < 3; ++j)
            t.v[j] = m_vertices[static_cast<size_t>(t.v[j])].tstart;
    m_vertices.resize(static_cast<size_t>(next));
}

void QuadricSimplifier::WriteBack(MCVertices& vertices, MCIndices& indices) const
{
    for (size_t t = 0; t < m_triangles.size(); ++t)
        for (int j = 0; j < 3; ++j)
            indices[3 * t + static_cast<size_t>(j)] = static_cast<uint64_t>(m_triangles[t].v[j]);
    for (size_t i = 0; i < m_vertices.size(); ++i) {
        vertices[i].x = m_vertices[i].p[0];
        vertices[i].y = m_vertices[i].p[1];
        vertices[i].z = m_vertices[i].p[2];
    }
}
