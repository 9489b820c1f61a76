// QuadricSimplifier: edge-collapse simplification driven by quadric error
// metrics, in the fast form without a priority queue: each iteration
// collapses, in array order, every triangle's cheapest edge whose cost lies
// below a threshold that grows with the iteration. The assembly of a label
// mesh fills it from an MCMesh, runs Simplify and copies the result back with
// WriteBack.
//
// Open boundaries stay in place: an edge from a boundary vertex to an inner
// one is never collapsed, and a collapse that would fold a neighbouring
// triangle over or leave a needle is refused.
//
// Ownership: a working copy of one mesh, owned by the caller.
//
// Thread safety: none; one thread per simplifier.
#pragma once

#include "meshes/MCMesh.h"

#include <cstdint>
#include <utility>
#include <vector>

// The upper triangle of a symmetric 4 x 4 matrix in the order a², ab, ac,
// ad, b², bc, bd, c², cd, d² of the plane ax + by + cz + d = 0.
struct SymmetricQuadric {
    double m[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

    static SymmetricQuadric Plane(double a, double b, double c, double d);
    SymmetricQuadric operator+(const SymmetricQuadric& other) const
    {
        SymmetricQuadric sum = *this;
        sum += other;
        return sum;
    }
    SymmetricQuadric& operator+=(const SymmetricQuadric& other)
    {
        for (int i = 0; i < 10; ++i)
            m[i] += other.m[i];
        return *this;
    }
    // The quadric's error at a point, in double precision.
    double Error(double x, double y, double z) const
    {
        return m[0] * x * x + 2 * m[1] * x * y + 2 * m[2] * x * z + 2 * m[3] * x + m[4] * y * y +
               2 * m[5] * y * z + 2 * m[6] * y + m[7] * z * z + 2 * m[8] * z + m[9];
    }
    // The determinant of the 3 x 3 matrix taken from the entries a11 .. a33.
    double Det(int a11, int a12, int a13, int a21, int a22, int a23, int a31, int a32, int a33) const
    {
        return m[a11] * m[a22] * m[a33] + m[a13] * m[a21] * m[a32] + m[a12] * m[a23] * m[a31] -
               m[a13] * m[a22] * m[a31] - m[a11] * m[a23] * m[a32] - m[a12] * m[a21] * m[a33];
    }
};

// What the collapse tests read of a triangle, kept small so that a fan's
// triangles share cache lines; its edge costs live beside the list.
struct SimplifierTriangle {
    int32_t v[3] = {0, 0, 0};
    int32_t deleted = 0;
    float n[3] = {0.0f, 0.0f, 0.0f};
};

struct SimplifierVertex {
    float p[3] = {0.0f, 0.0f, 0.0f};
    int32_t tstart = 0;
    int32_t tcount = 0;
    int32_t border = 0;
    SymmetricQuadric q;
};

struct SimplifierRef {
    int32_t tid = 0;
    int32_t tvertex = 0;
};

class QuadricSimplifier {
public:
    // Collapses edges until at most targetCount triangles remain or 100
    // iterations have run, then compacts the mesh. With verbose, a line per
    // fifth iteration goes to the standard output.
    void Simplify(int targetCount, double aggressiveness, bool verbose);
    // Rebuilds the reference lists (dropping deleted triangles after the
    // first iteration); at iteration 0 also the quadrics, edge costs and
    // boundary flags.
    void UpdateMesh(int iteration);
    // The cost of collapsing a - b and the position it would take.
    double CalculateError(int32_t a, int32_t b, float position[3]) const;
    // Drops deleted triangles and unused vertices, renumbering the rest.
    void CompactMesh();
    // Each triangle's ids as three indices and each vertex's position into
    // the first three words of its entry; both arrays already hold the
    // simplifier's counts.
    void WriteBack(MCVertices& vertices, MCIndices& indices) const;

    std::vector<SimplifierTriangle>& Triangles() { return m_triangles; }
    std::vector<SimplifierVertex>& Vertices() { return m_vertices; }
    const std::vector<SimplifierTriangle>& Triangles() const { return m_triangles; }
    const std::vector<SimplifierVertex>& Vertices() const { return m_vertices; }

    // The collapse threshold of an iteration: 1e-9 x (iteration + 3)^aggressiveness.
    static double Threshold(int iteration, double aggressiveness);
    // The last iteration Simplify ran (0-based), or -1 when none ran.
    int GetLastIteration() const { return m_lastIteration; }

private:
    // Whether moving vertex `a` to p (b being the edge's other end) turns a
    // triangle around a over or makes one degenerate; marks in `deleted` the
    // triangles the collapse removes.
    bool Flipped(const float p[3], int32_t a, int32_t b, std::vector<int>& deleted) const;
    // Every triangle's edge costs, from the quadrics and
    // the reference lists.
    void PriceAllEdges();
    // Points the surviving triangles around v at i0 (their costs redone and
    // their references appended); marks the removed ones deleted.
    void UpdateTriangles(int32_t i0, const SimplifierVertex& v, const std::vector<int>& deleted, int& deletedCount);

    // Per triangle: e[j] is the cost of collapsing its edge v[j] - v[(j + 1) % 3].
    struct EdgeCosts {
        double e[3];
    };

    std::vector<SimplifierTriangle> m_triangles;
    std::vector<EdgeCosts> m_edgeCosts;
    std::vector<SimplifierVertex> m_vertices;
    std::vector<SimplifierRef> m_refs;
    int m_lastIteration = -1;
    // The costs of the edges at the vertex of the collapse being applied,
    // kept over both of its UpdateTriangles calls.
    std::vector<std::pair<int32_t, double>> m_pricedEdges;
    // Per triangle, beside the triangle list so that an iteration's scan
    // reads a few bytes of each: its cheapest edge's cost (infinity once
    // deleted), and the iteration a collapse last changed it in (a triangle
    // changed in this iteration waits for the next).
    std::vector<double> m_minError;
    std::vector<int32_t> m_touchedIn;
};
