// Cutting a mesh by a plane and joining two meshes, on generated meshes: a
// cube, a sphere, and quad grids of 4 to 7 words per vertex. The halves
// must cover the source exactly (areas and oriented areas add up), cut
// vertices must lie on the plane and be shared along cut edges, the extra
// words of cut vertices must be interpolated by their meaning, and index
// widths must follow the counts.
#include "meshes/MeshSplitMerge.h"
#include "meshes/SurfaceMesh.h"

#include "support/LogCapture.h"

#include <glm/geometric.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Meshes::MeshCutPlane;

uint32_t Bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

float FromBits(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// A packed colour word: red, green, blue bytes and the material byte.
float Colour(uint8_t r, uint8_t g, uint8_t b, uint8_t material)
{
    const uint8_t bytes[4] = {r, g, b, material};
    float f;
    std::memcpy(&f, bytes, 4);
    return f;
}

// A mesh of the given words (W per vertex) and indices, the index width by
// count as stored meshes have it, and the box of its positions.
std::shared_ptr<SurfaceMesh> MakeMesh(const std::string& name, std::vector<float> words, int32_t w,
                                      const std::vector<uint32_t>& indices)
{
    auto mesh = std::make_shared<SurfaceMesh>(name);
    glm::vec3 lo(std::numeric_limits<float>::max());
    glm::vec3 hi(-std::numeric_limits<float>::max());
    for (size_t v = 0; v + 3 <= words.size(); v += static_cast<size_t>(w)) {
        const glm::vec3 p(words[v], words[v + 1], words[v + 2]);
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
    }
    mesh->SetVertices(words, w);
    mesh->SetBoundingBox(lo, hi);
    if (indices.size() > 65534) {
        std::vector<uint32_t> wide(indices);
        mesh->SetIndices32(wide);
    } else {
        std::vector<uint16_t> narrow(indices.begin(), indices.end());
        mesh->SetIndices16(narrow);
    }
    return mesh;
}

struct Geometry {
    std::vector<float> words;
    int32_t w = 4;
    std::vector<uint32_t> indices;
};

void AddVertex(Geometry& g, const glm::vec3& p, uint32_t serial)
{
    g.words.insert(g.words.end(), {p.x, p.y, p.z, FromBits(0x01000000u + serial)});
    const int32_t extra = g.w - 4;
    if (extra == 1 || extra == 3)
        g.words.push_back(Colour(static_cast<uint8_t>(serial * 37), static_cast<uint8_t>(200 - serial * 11),
                                 static_cast<uint8_t>(serial * 5), static_cast<uint8_t>(serial % 7)));
    if (extra >= 2)
        g.words.insert(g.words.end(), {p.x * 0.5f + 0.25f, p.y * 0.25f - 1.0f});
}

Geometry Cube()
{
    Geometry g;
    for (uint32_t i = 0; i < 8; ++i)
        AddVertex(g, glm::vec3(i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f), i);
    // Two outward triangles per face.
    g.indices = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                 2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
    return g;
}

Geometry Sphere(int rings = 12, int segments = 16)
{
    Geometry g;
    uint32_t serial = 0;
    for (int r = 0; r <= rings; ++r) {
        const float theta = 3.14159265f * static_cast<float>(r) / static_cast<float>(rings);
        for (int s = 0; s < segments; ++s) {
            const float phi = 6.2831853f * static_cast<float>(s) / static_cast<float>(segments);
            AddVertex(g, glm::vec3(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)),
                      serial++);
        }
    }
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const uint32_t a = static_cast<uint32_t>(r * segments + s);
            const uint32_t b = static_cast<uint32_t>(r * segments + (s + 1) % segments);
            const uint32_t c = a + static_cast<uint32_t>(segments);
            const uint32_t d = b + static_cast<uint32_t>(segments);
            g.indices.insert(g.indices.end(), {a, c, b, b, c, d});
        }
    return g;
}

// An n x n quad grid in z = 0 over [0, n] x [0, n], two triangles a quad.
Geometry Grid(int n, int32_t w)
{
    Geometry g;
    g.w = w;
    uint32_t serial = 0;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            AddVertex(g, glm::vec3(static_cast<float>(x), static_cast<float>(y), 0.0f), serial++);
    const uint32_t row = static_cast<uint32_t>(n + 1);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const uint32_t a = static_cast<uint32_t>(y) * row + static_cast<uint32_t>(x);
            g.indices.insert(g.indices.end(), {a, a + 1, a + row + 1, a, a + row + 1, a + row});
        }
    return g;
}

std::shared_ptr<SurfaceMesh> Make(const Geometry& g, const std::string& name = "m.obj")
{
    return MakeMesh(name, g.words, g.w, g.indices);
}

uint32_t IndexOf(const SurfaceMesh& mesh, size_t i)
{
    return mesh.GetIndices32() ? mesh.GetIndices32()[i] : mesh.GetIndices16()[i];
}

glm::vec3 Position(const SurfaceMesh& mesh, uint32_t v)
{
    const float* p = mesh.GetVertices() + static_cast<size_t>(v) * static_cast<size_t>(mesh.GetRawWordsPerVertex());
    return glm::vec3(p[0], p[1], p[2]);
}

// The sum of the triangles' oriented areas (half cross products): equal
// for two covers of the same surface with the same winding.
glm::dvec3 OrientedArea(const SurfaceMesh& mesh, double* area = nullptr)
{
    glm::dvec3 sum(0.0);
    double total = 0.0;
    for (size_t t = 0; t + 3 <= static_cast<size_t>(mesh.GetIndexCount()); t += 3) {
        const glm::dvec3 a(Position(mesh, IndexOf(mesh, t)));
        const glm::dvec3 b(Position(mesh, IndexOf(mesh, t + 1)));
        const glm::dvec3 c(Position(mesh, IndexOf(mesh, t + 2)));
        const glm::dvec3 cross = 0.5 * glm::cross(b - a, c - a);
        sum += cross;
        total += glm::length(cross);
    }
    if (area)
        *area = total;
    return sum;
}

struct Halves {
    std::shared_ptr<SurfaceMesh> positive = std::make_shared<SurfaceMesh>("p");
    std::shared_ptr<SurfaceMesh> negative = std::make_shared<SurfaceMesh>("n");
};

Halves Split(const SurfaceMesh& source, const MeshCutPlane& plane)
{
    Halves h;
    EXPECT_TRUE(Meshes::SplitMesh(source, plane, *h.positive, *h.negative));
    return h;
}

std::vector<float> Words(const SurfaceMesh& mesh)
{
    const size_t n = static_cast<size_t>(mesh.GetVertexCount()) * static_cast<size_t>(mesh.GetRawWordsPerVertex());
    return mesh.GetVertices() ? std::vector<float>(mesh.GetVertices(), mesh.GetVertices() + n) : std::vector<float>();
}

std::vector<uint32_t> Indices(const SurfaceMesh& mesh)
{
    std::vector<uint32_t> out;
    for (size_t i = 0; i < static_cast<size_t>(mesh.GetIndexCount()); ++i)
        out.push_back(IndexOf(mesh, i));
    return out;
}

std::vector<uint32_t> WordBits(const std::vector<float>& words)
{
    std::vector<uint32_t> out;
    for (float f : words)
        out.push_back(Bits(f));
    return out;
}

TEST(MeshSplit, APlaneBesideTheMeshCopiesItToOneSideAndLeavesTheOtherEmpty)
{
    const struct {
        const char* name;
        Geometry geometry;
        MeshCutPlane plane;
        bool toPositive;
    } cases[] = {
        {"cube below", Cube(), {{0, 0, -5}, {0, 0, 1}}, true},
        {"cube above", Cube(), {{0, 0, 5}, {0, 0, 1}}, false},
        {"sphere, unnormalised normal", Sphere(), {{3, 0, 0}, {-4, 0, 0}}, true},
        {"grid of 7 words", Grid(3, 7), {{0, 0, 0}, {0, 0, 1}}, false}, // every vertex on the plane
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<SurfaceMesh> source = Make(c.geometry);
        Halves h = Split(*source, c.plane);
        const SurfaceMesh& full = c.toPositive ? *h.positive : *h.negative;
        const SurfaceMesh& empty = c.toPositive ? *h.negative : *h.positive;
        EXPECT_EQ(WordBits(Words(full)), WordBits(c.geometry.words));
        EXPECT_EQ(Indices(full), c.geometry.indices);
        EXPECT_EQ(full.GetFloatsPerVertex(), c.geometry.w);
        EXPECT_EQ(full.GetBoundingBox(), source->GetBoundingBox());
        EXPECT_EQ(empty.GetVertexCount(), 0);
        EXPECT_EQ(empty.GetIndexCount(), 0);
        EXPECT_EQ(empty.GetBoundingBox().first, glm::vec3(1e12f));
        EXPECT_EQ(empty.GetBoundingBox().second, glm::vec3(-1e24f));
    }
}

TEST(MeshSplit, ZeroAndNotANumberAreNegative)
{
    const MeshCutPlane plane{{0, 0, 0}, {1, 0, 0}};
    EXPECT_FALSE(Meshes::IsPositive({0, 5, 5}, plane));
    EXPECT_FALSE(Meshes::IsPositive({std::nanf(""), 0, 0}, plane));
    EXPECT_FALSE(Meshes::IsPositive({-1e-30f, 0, 0}, plane));
    EXPECT_TRUE(Meshes::IsPositive({1e-30f, 0, 0}, plane));
}

// One triangle, two corners positive (x > 0) and one negative, with the
// negative corner at each of the three places: the side of two corners gets
// (i0, i1, e02), (e02, i1, e12), the lone side (e02, e12, i2), i2 the lone
// corner after a rotation that keeps the winding.
TEST(MeshSplit, AStraddlingTriangleGivesTwoTrianglesOnItsPairSideAndOneOnItsLoneSide)
{
    const glm::vec3 corners[3] = {{2, 0, 0}, {1, 2, 0}, {-2, 0, 0}};
    for (int lonePlace = 0; lonePlace < 3; ++lonePlace) {
        SCOPED_TRACE(lonePlace);
        Geometry g;
        // Corner k of the stored triangle is corners[(k + 2 - lonePlace) % 3],
        // so the lone (negative) corner sits at lonePlace.
        for (int k = 0; k < 3; ++k)
            AddVertex(g, corners[(k + 2 - lonePlace + 3) % 3], static_cast<uint32_t>(k));
        g.indices = {0, 1, 2};
        const std::shared_ptr<SurfaceMesh> source = Make(g);

        uint32_t ordered[3] = {0, 1, 2};
        const bool sides[3] = {lonePlace != 0, lonePlace != 1, lonePlace != 2};
        EXPECT_FALSE(Meshes::OrderStraddlingTriangle(sides, ordered));
        EXPECT_EQ(ordered[2], static_cast<uint32_t>(lonePlace));
        EXPECT_EQ((ordered[1] + 3 - ordered[0]) % 3, 1u) << "a rotation, not a flip";

        Halves h = Split(*source, {{0, 0, 0}, {1, 0, 0}});
        // Corners keep their source order on their side.
        const auto p = [&](uint32_t v) { return v == ordered[0] ? (ordered[0] < ordered[1] ? 0u : 1u)
                                                                : (ordered[0] < ordered[1] ? 1u : 0u); };
        const SurfaceMesh& pos = *h.positive;
        const SurfaceMesh& neg = *h.negative;
        ASSERT_EQ(pos.GetVertexCount(), 4) << "two corners and two cut vertices";
        ASSERT_EQ(neg.GetVertexCount(), 3) << "one corner and two cut vertices";
        // Positive side: the corners i0, i1 first, then e02 = 2, e12 = 3.
        const uint32_t p0 = p(ordered[0]);
        const uint32_t p1 = p(ordered[1]);
        EXPECT_EQ(Indices(pos), (std::vector<uint32_t>{p0, p1, 2, 2, p1, 3}));
        EXPECT_EQ(Indices(neg), (std::vector<uint32_t>{1, 2, 0}));
        EXPECT_EQ(Position(pos, p0), corners[0]);
        EXPECT_EQ(Position(pos, p1), corners[1]);
        EXPECT_EQ(Position(neg, 0), corners[2]);
        // e02 cuts (2,0,0)-(-2,0,0) at the origin; e12 cuts (1,2,0)-(-2,0,0)
        // at (0, 4/3, 0). Both sides hold the same cut vertices.
        for (const SurfaceMesh* side : {&pos, &neg}) {
            const uint32_t first = side == &pos ? 2u : 1u;
            EXPECT_NEAR(glm::length(Position(*side, first) - glm::vec3(0, 0, 0)), 0.0f, 1e-6f);
            EXPECT_NEAR(glm::length(Position(*side, first + 1) - glm::vec3(0, 4.0f / 3.0f, 0)), 0.0f, 1e-6f);
            // Word 3 from the corner that is not alone (i0, then i1).
            const float* w = side->GetVertices();
            EXPECT_EQ(Bits(w[first * 4 + 3]), 0x01000000u + ordered[0]);
            EXPECT_EQ(Bits(w[(first + 1) * 4 + 3]), 0x01000000u + ordered[1]);
        }
        double a = 0.0;
        double b = 0.0;
        double whole = 0.0;
        const glm::dvec3 sum = OrientedArea(pos, &a) + OrientedArea(neg, &b);
        const glm::dvec3 expected = OrientedArea(*source, &whole);
        EXPECT_NEAR(a + b, whole, 1e-5);
        EXPECT_NEAR(glm::length(sum - expected), 0.0, 1e-5) << "winding kept";
        // Boxes of the source corners of each side only.
        EXPECT_EQ(pos.GetBoundingBox().first, glm::vec3(1, 0, 0));
        EXPECT_EQ(pos.GetBoundingBox().second, glm::vec3(2, 2, 0));
        EXPECT_EQ(neg.GetBoundingBox().first, glm::vec3(-2, 0, 0));
        EXPECT_EQ(neg.GetBoundingBox().second, glm::vec3(-2, 0, 0));
    }
}

// Cube, sphere and grids of every layout, cut by planes through and beside
// them: the halves cover the source (areas and oriented areas add up), each
// triangle lies on its own side, cut vertices lie on the plane, and each cut
// edge gives one vertex per side however many triangles share it.
TEST(MeshSplit, HalvesCoverTheSourceAndShareTheirCutVertices)
{
    const struct {
        const char* name;
        Geometry geometry;
        MeshCutPlane plane;
    } cases[] = {
        {"cube, slanted", Cube(), {{0.1f, 0.2f, 0.0f}, {1.0f, 0.5f, 0.25f}}},
        {"cube, one corner off", Cube(), {{0.5f, 0.5f, 0.5f}, {1, 1, 1}}},
        {"sphere, equator off centre", Sphere(), {{0, 0, 0.3f}, {0, 0, 2}}},
        {"sphere, slanted", Sphere(9, 13), {{0.2f, -0.1f, 0.05f}, {0.3f, -1.0f, 0.7f}}},
        {"grid 4", Grid(4, 4), {{1.5f, 0, 0}, {1, 0.2f, 0}}},
        {"grid 5", Grid(5, 5), {{2.5f, 2.5f, 0}, {-1, 1, 0}}},
        {"grid 6", Grid(6, 6), {{0, 3.25f, 0}, {0, -1, 0}}},
        {"grid 7", Grid(7, 7), {{3.3f, 0, 0}, {1, 0, 0}}},
        {"grid through vertices", Grid(4, 4), {{2, 0, 0}, {1, 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<SurfaceMesh> source = Make(c.geometry);
        Halves h = Split(*source, c.plane);
        double a = 0.0;
        double b = 0.0;
        double whole = 0.0;
        const glm::dvec3 sum = OrientedArea(*h.positive, &a) + OrientedArea(*h.negative, &b);
        const glm::dvec3 expected = OrientedArea(*source, &whole);
        EXPECT_GT(a, 0.0);
        EXPECT_GT(b, 0.0);
        EXPECT_NEAR(a + b, whole, 1e-4 * whole);
        EXPECT_NEAR(glm::length(sum - expected), 0.0, 1e-4 * whole);

        const glm::vec3 n = glm::normalize(c.plane.normal);
        int sourcePositive = 0;
        for (uint32_t v = 0; v < static_cast<uint32_t>(source->GetVertexCount()); ++v)
            sourcePositive += Meshes::IsPositive(Position(*source, v), c.plane) ? 1 : 0;
        const int sourceNegative = source->GetVertexCount() - sourcePositive;

        // The triangles whose corners straddle the plane, and their cut edges.
        std::set<std::pair<uint32_t, uint32_t>> cutEdges;
        for (size_t t = 0; t < c.geometry.indices.size(); t += 3)
            for (int k = 0; k < 3; ++k) {
                const uint32_t u = c.geometry.indices[t + static_cast<size_t>(k)];
                const uint32_t v = c.geometry.indices[t + static_cast<size_t>((k + 1) % 3)];
                if (Meshes::IsPositive(Position(*source, u), c.plane) !=
                    Meshes::IsPositive(Position(*source, v), c.plane))
                    cutEdges.insert({std::min(u, v), std::max(u, v)});
            }
        ASSERT_FALSE(cutEdges.empty());
        EXPECT_EQ(h.positive->GetVertexCount(), sourcePositive + static_cast<int>(cutEdges.size()));
        EXPECT_EQ(h.negative->GetVertexCount(), sourceNegative + static_cast<int>(cutEdges.size()));

        for (const auto& [side, count, sign] :
             {std::tuple{h.positive.get(), sourcePositive, 1.0f},
              std::tuple{h.negative.get(), sourceNegative, -1.0f}}) {
            for (uint32_t v = static_cast<uint32_t>(count); v < static_cast<uint32_t>(side->GetVertexCount()); ++v)
                EXPECT_NEAR(glm::dot(Position(*side, v) - c.plane.point, n), 0.0f, 1e-5f) << "cut vertex " << v;
            for (size_t t = 0; t < static_cast<size_t>(side->GetIndexCount()); t += 3) {
                const glm::vec3 centre = (Position(*side, IndexOf(*side, t)) + Position(*side, IndexOf(*side, t + 1)) +
                                          Position(*side, IndexOf(*side, t + 2))) /
                                         3.0f;
                EXPECT_GE(sign * glm::dot(centre - c.plane.point, n), -1e-5f) << "triangle " << t / 3;
            }
            EXPECT_EQ(side->GetFloatsPerVertex(), c.geometry.w);
            EXPECT_NE(side->GetIndices16(), nullptr);
        }
    }
}

// The words after the fourth of a cut vertex: a colour word (layouts of 5
// and 7 words) has its three colour bytes interpolated each and keeps the
// material byte of the corner that is not alone; texture coordinates are
// interpolated as floats.
TEST(MeshSplit, CutVerticesInterpolateColoursByteWiseAndTextureCoordinatesAsFloats)
{
    const struct {
        int32_t w;
        bool colour;
        int uvAt; // first texture word, 0 when none
    } layouts[] = {{5, true, 0}, {6, false, 4}, {7, true, 5}};
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.w);
        Geometry g;
        g.w = layout.w;
        const glm::vec3 corners[3] = {{1, 0, 0}, {1, 1, 0}, {-3, 0, 0}};
        // Colours whose bit patterns interpolated as floats would be NaN or
        // nowhere between the corners.
        const float colours[3] = {Colour(0, 255, 10, 3), Colour(100, 0, 255, 4), Colour(255, 255, 0xff, 0xff)};
        for (int k = 0; k < 3; ++k) {
            g.words.insert(g.words.end(), {corners[k].x, corners[k].y, corners[k].z, FromBits(0x01000000u + k)});
            if (layout.colour)
                g.words.push_back(colours[k]);
            if (layout.uvAt)
                g.words.insert(g.words.end(), {0.1f * static_cast<float>(k + 1), -2.0f * static_cast<float>(k)});
        }
        g.indices = {0, 1, 2};
        const std::shared_ptr<SurfaceMesh> source = Make(g);
        Halves h = Split(*source, {{0, 0, 0}, {1, 0, 0}});
        ASSERT_EQ(h.positive->GetVertexCount(), 4);
        // e02 at t = 1/4 from corner 0 toward 2; e12 at t = 1/4 from 1 toward 2.
        const float t = 0.25f;
        for (int e = 0; e < 2; ++e) {
            const int kept = e;
            const float* cut = h.positive->GetVertices() + static_cast<size_t>(2 + e) * static_cast<size_t>(layout.w);
            const float* other = h.negative->GetVertices() + static_cast<size_t>(1 + e) * static_cast<size_t>(layout.w);
            EXPECT_EQ(WordBits(std::vector<float>(cut, cut + layout.w)),
                      WordBits(std::vector<float>(other, other + layout.w)))
                << "both sides hold the same cut vertex";
            if (layout.colour) {
                uint8_t a[4], b[4], got[4];
                std::memcpy(a, &colours[kept], 4);
                std::memcpy(b, &colours[2], 4);
                std::memcpy(got, &cut[4], 4);
                for (int i = 0; i < 3; ++i)
                    EXPECT_EQ(got[i], static_cast<uint8_t>(std::lround(a[i] + (b[i] - a[i]) * t))) << "byte " << i;
                EXPECT_EQ(got[3], a[3]) << "the material byte of the corner that is not alone";
            }
            if (layout.uvAt) {
                const float* ku = &g.words[static_cast<size_t>(kept * layout.w + layout.uvAt)];
                const float* lu = &g.words[static_cast<size_t>(2 * layout.w + layout.uvAt)];
                EXPECT_NEAR(cut[layout.uvAt], ku[0] + (lu[0] - ku[0]) * t, 1e-6f);
                EXPECT_NEAR(cut[layout.uvAt + 1], ku[1] + (lu[1] - ku[1]) * t, 1e-6f);
            }
        }
    }
}

// A strip of thin triangles, each crossing y = 0, that gives one half two
// triangles for every source triangle.
Geometry CrossingStrip(uint32_t triangles)
{
    Geometry g;
    for (uint32_t i = 0; i < triangles; ++i) {
        const float x = static_cast<float>(i);
        AddVertex(g, {x, 1, 0}, 0);
        AddVertex(g, {x + 0.5f, 1, 0}, 0);
        AddVertex(g, {x, -1, 0}, 0);
        g.indices.insert(g.indices.end(), {3 * i, 3 * i + 2, 3 * i + 1});
    }
    return g;
}

TEST(MeshSplit, EachHalfTakesTheIndexWidthOfItsOwnCounts)
{
    const MeshCutPlane below{{0, 0, 0}, {0, 1, 0}};
    const struct {
        const char* name;
        Geometry geometry;
        MeshCutPlane plane;
        bool positiveWide;
        bool negativeWide;
    } cases[] = {
        // 32-bit source of 65,536 + indices: the large half stays wide, the
        // small one narrows.
        {"wide source", Grid(186, 4), {{180.5f, 0, 0}, {-1, 0, 0}}, true, false},
        {"wide source, both halves large", Grid(186, 4), {{93.3f, 0, 0}, {1, 0, 0}}, true, true},
        {"narrow source", Grid(100, 4), {{50.5f, 0, 0}, {1, 0, 0}}, false, false},
        // 21,000 triangles (63,000 indices) all cut: the pair side needs
        // 126,000 indices and becomes wide; the lone side keeps 63,000.
        {"narrow source whose half outgrows it", CrossingStrip(21000), below, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<SurfaceMesh> source = Make(c.geometry);
        Halves h = Split(*source, c.plane);
        EXPECT_EQ(h.positive->GetIndices32() != nullptr, c.positiveWide);
        EXPECT_EQ(h.negative->GetIndices32() != nullptr, c.negativeWide);
        for (const SurfaceMesh* side : {h.positive.get(), h.negative.get()})
            for (uint32_t index : Indices(*side))
                ASSERT_LT(index, static_cast<uint32_t>(side->GetVertexCount()));
        double a = 0.0, b = 0.0, whole = 0.0;
        OrientedArea(*h.positive, &a);
        OrientedArea(*h.negative, &b);
        OrientedArea(*source, &whole);
        EXPECT_NEAR(a + b, whole, 1e-4 * whole);
    }
}

TEST(MeshSplit, ASourceWithoutItsArraysIsRefused)
{
    const std::shared_ptr<SurfaceMesh> source = Make(Cube(), "gone.obj");
    source->ReleaseCpuData();
    LumivoxTest::LogCapture log;
    Halves h;
    EXPECT_FALSE(Meshes::SplitMesh(*source, {{0, 0, 0}, {1, 0, 0}}, *h.positive, *h.negative));
    EXPECT_TRUE(log.Contains("gone.obj"));
    EXPECT_EQ(h.positive->GetVertexCount(), 0);
    EXPECT_FALSE(Meshes::MergeMeshes(*h.positive, *Make(Cube()), *source));
}

// A mesh of `count` indices over `vertices` vertices of w words, the
// vertices numbered in word 3.
std::shared_ptr<SurfaceMesh> Counted(uint32_t count, uint32_t vertices, int32_t w = 4)
{
    Geometry g;
    g.w = w;
    for (uint32_t v = 0; v < vertices; ++v)
        AddVertex(g, {static_cast<float>(v % 100), static_cast<float>(v / 100), 1.0f}, v);
    for (uint32_t i = 0; i < count; ++i)
        g.indices.push_back((i * 7) % vertices);
    return Make(g);
}

TEST(MeshMerge, IndexWidthByTheMergedCount)
{
    const struct {
        uint32_t countA, verticesA, countB, verticesB;
        bool wide;
    } cases[] = {
        {70000, 20000, 1000, 500, true},  // A wide
        {1000, 500, 70000, 20000, true},  // B wide, A narrow
        {65000, 20000, 1000, 500, true},  // both narrow, the sum wide
        {30000, 9000, 30000, 9000, false},
        // Few indices, but B's shifted vertex numbers pass 65,535.
        {300, 70000, 300, 100, true},
        {300, 60000, 300, 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.countA);
        const std::shared_ptr<SurfaceMesh> a = Counted(c.countA, c.verticesA);
        const std::shared_ptr<SurfaceMesh> b = Counted(c.countB, c.verticesB);
        SurfaceMesh merged("m");
        ASSERT_TRUE(Meshes::MergeMeshes(merged, *a, *b));
        EXPECT_EQ(merged.GetIndexCount(), static_cast<int32_t>(c.countA + c.countB));
        EXPECT_EQ(merged.GetIndices32() != nullptr, c.wide);
        EXPECT_EQ(merged.GetIndices16() != nullptr, !c.wide);
        EXPECT_EQ(merged.GetVertexCount(), static_cast<int32_t>(c.verticesA + c.verticesB));
        const std::vector<uint32_t> got = Indices(merged);
        const std::vector<uint32_t> ia = Indices(*a);
        const std::vector<uint32_t> ib = Indices(*b);
        for (size_t i = 0; i < ia.size(); ++i)
            ASSERT_EQ(got[i], ia[i]) << i;
        for (size_t i = 0; i < ib.size(); ++i)
            ASSERT_EQ(got[ia.size() + i], ib[i] + c.verticesA) << i;
    }
}

TEST(MeshMerge, FourWordsOfEachVertexAFirstWithTheBoxOfBothAndACollisionModel)
{
    // A grid of 7 words (colours and texture coordinates dropped) and a
    // cube of 4, moved apart.
    Geometry cube = Cube();
    Geometry grid = Grid(2, 7);
    for (size_t v = 0; v < cube.words.size(); v += 4)
        cube.words[v] += 5.0f;
    const std::shared_ptr<SurfaceMesh> a = Make(grid);
    const std::shared_ptr<SurfaceMesh> b = Make(cube);
    SurfaceMesh merged("m");
    ASSERT_TRUE(Meshes::MergeMeshes(merged, *a, *b));
    EXPECT_EQ(merged.GetFloatsPerVertex(), 4);
    EXPECT_EQ(merged.GetRawWordsPerVertex(), 4);
    ASSERT_EQ(merged.GetVertexCount(), 9 + 8);
    const float* w = merged.GetVertices();
    for (int v = 0; v < 9; ++v)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(Bits(w[v * 4 + k]), Bits(grid.words[static_cast<size_t>(v * 7 + k)])) << v << "," << k;
    for (int v = 0; v < 8; ++v)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(Bits(w[(9 + v) * 4 + k]), Bits(cube.words[static_cast<size_t>(v * 4 + k)])) << v << "," << k;
    EXPECT_EQ(merged.GetBoundingBox().first, glm::vec3(0, -1, -1));
    EXPECT_EQ(merged.GetBoundingBox().second, glm::vec3(6, 2, 1));
    // Both parts can be picked.
    EXPECT_NEAR(merged.RayCast({1, 1, 5}, {0, 0, -1}), 5.0f, 1e-5f);
    EXPECT_NEAR(merged.RayCast({5, 0, 5}, {0, 0, -1}), 4.0f, 1e-5f);
    double area = 0.0, areaA = 0.0, areaB = 0.0;
    OrientedArea(merged, &area);
    OrientedArea(*a, &areaA);
    OrientedArea(*b, &areaB);
    EXPECT_NEAR(area, areaA + areaB, 1e-6);
}

TEST(MeshNames, SuffixGoesBetweenStemAndExtension)
{
    const struct {
        const char* name;
        const char* suffix;
        const char* expected;
    } cases[] = {
        {"cell.obj", "_p", "cell_p.obj"}, {"cell.obj", "_n", "cell_n.obj"}, {"cell.obj", "_m", "cell_m.obj"},
        {"cell", "_p", "cell_p"},         {"cell", "_n", "cell_n"},         {"cell", "_m", "cell_m"},
        {"a.b.stl", "_p", "a.b_p.stl"},   {"dir/cell.obj", "_n", "cell_n.obj"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Meshes::ResultName(c.name, c.suffix), c.expected) << c.name << c.suffix;
    EXPECT_STREQ(Meshes::kPositiveSuffix, "_p");
    EXPECT_STREQ(Meshes::kNegativeSuffix, "_n");
    EXPECT_STREQ(Meshes::kMergedSuffix, "_m");
}

} // namespace
