/*
 * Exercises a batch renderer that collects vertices, turns them into index lists and records by
 * kind, and draws them. Adding a vertex changes no index list; a commit takes all vertices since
 * the commit cursor, files their indices and moves the cursor to the end. The text sync reads the
 * same uncommitted vertices, so it has to be called before the renderer's own commit. Clearing can
 * keep a leading skeleton that was marked beforehand. The first tests look at the lists without a
 * GL context, later ones create textures, and the last draw into a small target and read pixels.
 */
#include "render/GeometryRenderer.h"

#include "render/GlowTestSupport.h"
#include "render/Texture.h"
#include "render/UserGeometrySync.h"
#include "support/AssertCapture.h"

#include "foundation/RenderStatistics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <clocale>
#include <cstdio>
#include <cstddef>
#include <functional>
#include <locale>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using LumivoxTest::AssertLog;
using LumivoxTest::GlowDrawTest;
using LumivoxTest::GLTest;
using testing::ElementsAre;

namespace {

using Indices = std::vector<int32_t>;

// Adds `count` white vertices of size 0.1 at x0, x0 + 1, x0 + 2 and so on, and leaves them
// uncommitted, so the caller picks the commit that consumes them. A count of 0 adds nothing.
void AddVertices(GeometryRenderer& renderer, int count, float x0 = 0.0f)
{
    for (int i = 0; i < count; ++i)
        renderer.AddVertex(glm::vec3(x0 + static_cast<float>(i), 0.0f, 0.0f), 0.1f, glm::ivec3(255, 255, 255));
}

TEST(GlowVertexTest, LayoutIsThePackedTwentyBytesTheSyncAndTheProgramsRead)
{
    // Three position floats take bytes 0 to 11, the size 12 to 15 and four colour bytes 16 to 19.
    // Padding or a reordered member would make the vertex attributes read the wrong bytes, and the
    // byte-wise comparison of whole vertex lists further down relies on there being no gap.
    EXPECT_EQ(sizeof(GlowVertex), 20u);
    EXPECT_EQ(offsetof(GlowVertex, x), 0u);
    EXPECT_EQ(offsetof(GlowVertex, size), 12u);
    EXPECT_EQ(offsetof(GlowVertex, r), 16u);
    EXPECT_EQ(offsetof(GlowVertex, a), 19u);
}

TEST(GeometryRendererTest, ColourComponentsKeepTheirLowEightBits)
{
    GeometryRenderer renderer(0);
    // The components are cut to a byte and not clamped: 300 - 256 = 44, -1 becomes 255 and 256
    // becomes 0. A caller that wants saturation has to clamp before it adds the vertex.
    renderer.AddVertex(glm::vec3(1, 2, 3), 0.5f, glm::ivec4(300, -1, 256, 128));
    renderer.AddVertex(glm::vec3(4, 5, 6), 0.25f, glm::ivec3(10, 20, 30));
    ASSERT_EQ(renderer.GetVertices().size(), 2u);
    const GlowVertex& first = renderer.GetVertices()[0];
    EXPECT_EQ(LumivoxTest::VertexPosition(first), glm::vec3(1, 2, 3));
    EXPECT_EQ(first.size, 0.5f);
    EXPECT_EQ(first.r, 44);
    EXPECT_EQ(first.g, 255);
    EXPECT_EQ(first.b, 0);
    EXPECT_EQ(first.a, 128);
    const GlowVertex& second = renderer.GetVertices()[1];
    EXPECT_EQ((glm::ivec4(second.r, second.g, second.b, second.a)), glm::ivec4(10, 20, 30, 255));
    // Adding commits nothing.
    EXPECT_EQ(renderer.GetCommitCursor(), 0);
}

TEST(GeometryRendererTest, StripsStartAtTheFirstNewVertexAndAreNeverJoined)
{
    GeometryRenderer renderer(0);
    AddVertices(renderer, 3);
    renderer.CommitLineStrip();
    AddVertices(renderer, 3);
    renderer.CommitLineStrip();
    // Three vertices give two segments, 0-1 and 1-2. The second strip starts at the cursor, vertex
    // 3, so no pair 2, 3 appears between the two strips; joining them would draw a stray line.
    EXPECT_EQ(renderer.GetLineIndices(), (Indices{0, 1, 1, 2, 3, 4, 4, 5}));
    EXPECT_EQ(renderer.GetCommitCursor(), 6);

    // Nothing new: nothing changes.
    renderer.CommitLineStrip();
    renderer.CommitPoints();
    EXPECT_EQ(renderer.GetLineIndices().size(), 8u);
    EXPECT_TRUE(renderer.GetPointIndices().empty());

    // One vertex: no segment, but it is consumed.
    AddVertices(renderer, 1);
    renderer.CommitLineStrip();
    EXPECT_EQ(renderer.GetLineIndices().size(), 8u);
    // Leaving the lone vertex 6 uncommitted would make it the start of the next strip; because it
    // was consumed, the cylinder strip below holds 7 and 8 and no 6-7 segment.
    EXPECT_EQ(renderer.GetCommitCursor(), 7);
    AddVertices(renderer, 2);
    renderer.CommitCylinderStrip();
    EXPECT_EQ(renderer.GetCylinderIndices(), (Indices{7, 8}));
}

// The bulk skeleton calls leave what the single-vertex calls they stand
// for leave, also after vertices added and not yet committed.
TEST(GeometryRendererTest, BulkSkeletonCallsMatchTheSingleVertexCalls)
{
    std::vector<GlowVertex> ends;
    for (int i = 0; i < 5; ++i)
        ends.push_back(GeometryRenderer::MakeVertex(glm::vec3(float(i), 1.0f, 2.0f), 0.5f + float(i),
                                                    glm::ivec4(10 * i, 300, -1, 255)));
    // A pair names the child first and the parent second, while the cylinder's vertices go in the
    // order parent, child. The pair 4, 2 thus adds end 2 and then end 4.
    const std::vector<std::pair<size_t, size_t>> pairs = {{1, 0}, {2, 0}, {4, 2}, {3, 2}};
    // With two pending vertices, 3 and 4, the first strip commit of the single-vertex path covers
    // them as well as its own two, 5 and 6, and produces 3-4, 4-5, 5-6. The bulk call has to
    // produce the same joined strip and not start at its own first vertex.
    for (const int pending : {0, 2}) {
        SCOPED_TRACE(pending);
        GeometryRenderer bulk(0), single(0);
        for (GeometryRenderer* renderer : {&bulk, &single}) {
            AddVertices(*renderer, 3);
            renderer->CommitPoints();
            AddVertices(*renderer, pending, 100.0f);
        }
        bulk.ReserveVertices(2 * pairs.size() + ends.size());
        bulk.AddSWCCylinders(ends.data(), pairs.data(), pairs.size());
        bulk.AddSWCSpheres(ends.data(), ends.size());
        for (const auto& [child, parent] : pairs) {
            const GlowVertex& from = ends[parent];
            const GlowVertex& to = ends[child];
            single.AddVertex(LumivoxTest::VertexPosition(from), from.size, glm::ivec4(from.r, from.g, from.b, from.a));
            single.AddVertex(LumivoxTest::VertexPosition(to), to.size, glm::ivec4(to.r, to.g, to.b, to.a));
            single.CommitSWCCylinderStrip();
        }
        for (const GlowVertex& v : ends)
            single.AddVertex(LumivoxTest::VertexPosition(v), v.size, glm::ivec4(v.r, v.g, v.b, v.a));
        single.CommitSWCSpheres();

        ASSERT_EQ(bulk.GetVertices().size(), single.GetVertices().size());
        for (size_t i = 0; i < bulk.GetVertices().size(); ++i) {
            const GlowVertex& a = bulk.GetVertices()[i];
            const GlowVertex& b = single.GetVertices()[i];
            EXPECT_EQ(LumivoxTest::VertexPosition(a), LumivoxTest::VertexPosition(b)) << i;
            EXPECT_EQ(a.size, b.size) << i;
            EXPECT_EQ(glm::ivec4(a.r, a.g, a.b, a.a), glm::ivec4(b.r, b.g, b.b, b.a)) << i;
        }
        EXPECT_EQ(bulk.GetSWCCylinderIndices(), single.GetSWCCylinderIndices());
        EXPECT_EQ(bulk.GetSphereIndices(), single.GetSphereIndices());
        EXPECT_EQ(bulk.GetPointIndices(), single.GetPointIndices());
        EXPECT_EQ(bulk.GetCommitCursor(), single.GetCommitCursor());
    }
    // Nothing to add commits what is pending, as the commits do.
    GeometryRenderer renderer(0);
    AddVertices(renderer, 2);
    renderer.AddSWCCylinders(ends.data(), pairs.data(), 0);
    EXPECT_EQ(renderer.GetSWCCylinderIndices(), (Indices{0, 1}));
    AddVertices(renderer, 1);
    renderer.AddSWCSpheres(ends.data(), 0);
    EXPECT_EQ(renderer.GetSphereIndices(), (Indices{2}));
    EXPECT_EQ(renderer.GetCommitCursor(), 3);
}

// Spheres built in place and cylinders read from them leave what the
// single-vertex calls leave in that order; the cylinders' ends stay valid
// while the list they are read from grows.
TEST(GeometryRendererTest, SpheresBuiltInPlaceFeedTheCylinders)
{
    constexpr size_t kEnds = 1000;
    const auto make = [](size_t i) {
        return GeometryRenderer::MakeVertex(glm::vec3(float(i), 2.0f * float(i), 1.0f), 0.25f * float(i % 7),
                                            glm::ivec4(int(i % 256), 7, 9, 255));
    };
    std::vector<std::pair<size_t, size_t>> pairs;
    for (size_t child = 1; child < kEnds; ++child)
        pairs.emplace_back(child, (child * 7919) % child);
    for (const int pending : {0, 2}) {
        SCOPED_TRACE(pending);
        GeometryRenderer bulk(0), single(0);
        for (GeometryRenderer* renderer : {&bulk, &single}) {
            AddVertices(*renderer, 3);
            renderer->CommitPoints();
            AddVertices(*renderer, pending, 100.0f);
        }
        // Index of the first sphere vertex: 3 committed points plus the pending ones, so 3 or 5.
        // The pairs count from here, which makes pair 1, 0 with two pending vertices mean vertices
        // 6 and 5.
        const size_t first = bulk.GetVertices().size();
        bulk.AddSWCSpheresFrom(kEnds, make);
        // The ends are read from the same vertex list the call appends to. 999 cylinders add 1998
        // vertices, and if the list moves to larger storage on the way, a pointer taken earlier
        // would dangle; the ends must be found again by index or the room reserved beforehand.
        bulk.AddSWCCylindersBetween(first, pairs.data(), pairs.size());
        for (size_t i = 0; i < kEnds; ++i) {
            const GlowVertex v = make(i);
            single.AddVertex(LumivoxTest::VertexPosition(v), v.size, glm::ivec4(v.r, v.g, v.b, v.a));
        }
        // This commit also takes the pending vertices: with two of them the sphere list starts at
        // 3 while the first real end is vertex 5. The bulk call has to include them too.
        single.CommitSWCSpheres();
        for (const auto& [child, parent] : pairs) {
            for (const size_t end : {parent, child}) {
                const GlowVertex v = make(end);
                single.AddVertex(LumivoxTest::VertexPosition(v), v.size, glm::ivec4(v.r, v.g, v.b, v.a));
            }
            single.CommitSWCCylinderStrip();
        }
        ASSERT_EQ(bulk.GetVertices().size(), single.GetVertices().size());
        for (size_t i = 0; i < bulk.GetVertices().size(); ++i) {
            const GlowVertex& a = bulk.GetVertices()[i];
            const GlowVertex& b = single.GetVertices()[i];
            ASSERT_EQ(LumivoxTest::VertexPosition(a), LumivoxTest::VertexPosition(b)) << i;
            ASSERT_EQ(a.size, b.size) << i;
            ASSERT_EQ(glm::ivec4(a.r, a.g, a.b, a.a), glm::ivec4(b.r, b.g, b.b, b.a)) << i;
        }
        EXPECT_EQ(bulk.GetSWCCylinderIndices(), single.GetSWCCylinderIndices());
        EXPECT_EQ(bulk.GetSphereIndices(), single.GetSphereIndices());
        EXPECT_EQ(bulk.GetCommitCursor(), single.GetCommitCursor());
    }
}

// A fill cut into slices, run in any order or on several threads, leaves
// the same bytes as the whole fill on the calling thread.
TEST(GeometryRendererTest, SlicedSkeletonFillsMatchTheWholeFill)
{
    constexpr size_t kEnds = 5000;
    // Must depend on `i` alone, since a runner may ask for the ends in any order and from several
    // threads at once. The colour encodes the number: 4999 gives red 135 and green 19, so a vertex
    // written to the wrong slot shows in the bytes.
    const auto make = [](size_t i) {
        return GeometryRenderer::MakeVertex(glm::vec3(float(i), -0.5f * float(i), 3.0f), 0.125f * float(i % 11),
                                            glm::ivec4(int(i % 256), int(i / 256), 9, 255));
    };
    std::vector<std::pair<size_t, size_t>> pairs;
    for (size_t child = 1; child < kEnds; ++child)
        pairs.emplace_back(child, (child * 7919) % child);
    // Uneven slices, last first.
    const GeometryRenderer::SliceRunner backwards = [](size_t count, const std::function<void(size_t, size_t)>& fill) {
        // For 5000 ends the cuts are 0, 1, 1666, 1673 and 5000, filled as 1673 to 5000, 1666 to
        // 1673, 1 to 1666 and 0 to 1. Together they cover the range once, without gap or overlap,
        // which a runner has to guarantee.
        const size_t cuts[] = {0, 1, count / 3, count / 3 + 7, count};
        for (size_t k = 4; k > 0; --k)
            fill(std::min(cuts[k - 1], count), std::min(cuts[k], count));
    };
    const GeometryRenderer::SliceRunner threads = [](size_t count, const std::function<void(size_t, size_t)>& fill) {
        std::vector<std::thread> running;
        // Multiplying before dividing lets neighbouring slices share their bound and the last one
        // end at `count`: a count of 4999 is cut at 1249, 2499, 3749 and 4999.
        for (size_t k = 0; k < 4; ++k)
            running.emplace_back(fill, count * k / 4, count * (k + 1) / 4);
        // The runner may not return before its slices are filled, because the caller goes on to
        // use the vertices; a thread destroyed without a join would also end the process.
        for (std::thread& thread : running)
            thread.join();
    };
    // Compares raw storage, so a colour byte or the sign of a zero that differs is noticed, where
    // a comparison of floats would pass -0.0 as 0.0. This works because the vertex has no padding
    // with undefined content.
    const auto bytes = [](const GeometryRenderer& renderer) {
        const std::vector<GlowVertex>& v = renderer.GetVertices();
        const auto* first = reinterpret_cast<const unsigned char*>(v.data());
        return std::vector<unsigned char>(first, first + v.size() * sizeof(GlowVertex));
    };
    for (const auto& [name, run] : {std::make_pair("backwards", backwards), std::make_pair("threads", threads)}) {
        for (const int pending : {0, 2}) {
            SCOPED_TRACE(std::string(name) + ", pending " + std::to_string(pending));
            GeometryRenderer whole(0), sliced(0);
            for (GeometryRenderer* renderer : {&whole, &sliced}) {
                AddVertices(*renderer, 3);
                renderer->CommitPoints();
                AddVertices(*renderer, pending, 100.0f);
            }
            const size_t first = whole.GetVertices().size();
            whole.AddSWCSpheresFrom(kEnds, make);
            whole.AddSWCCylindersBetween(first, pairs.data(), pairs.size());
            sliced.AddSWCSpheresFrom(kEnds, make, run);
            sliced.AddSWCCylindersBetween(first, pairs.data(), pairs.size(), run);
            EXPECT_EQ(bytes(sliced), bytes(whole));
            EXPECT_EQ(sliced.GetSphereIndices(), whole.GetSphereIndices());
            EXPECT_EQ(sliced.GetSWCCylinderIndices(), whole.GetSWCCylinderIndices());
            EXPECT_EQ(sliced.GetPointIndices(), whole.GetPointIndices());
            EXPECT_EQ(sliced.GetCommitCursor(), whole.GetCommitCursor());
        }
    }
}

// Marking the skeleton persistent keeps it when it is the first geometry
// after a full clear, whatever follows it, and keeps nothing when other
// geometry came first; a keep-persistent clear then leaves only it.
TEST(GeometryRendererTest, MarkPersistentKeepsALeadingSkeletonOnly)
{
    const auto make = [](size_t i) {
        return GeometryRenderer::MakeVertex(glm::vec3(float(i)), 1.0f, glm::ivec4(255));
    };
    const std::pair<size_t, size_t> pairs[] = {{1, 0}, {2, 1}};
    GeometryRenderer renderer(0);
    renderer.AddSWCSpheresFrom(3, make);
    // The spheres are vertices 0 to 2, so `first` is 0. Two cylinders add vertices 3 to 6 and two
    // points follow as 7 and 8; the mark covers 7 vertices, 3 sphere indices and 4 cylinder
    // indices, and the clear drops the rest.
    renderer.AddSWCCylindersBetween(0, pairs, 2);
    AddVertices(renderer, 2);
    renderer.CommitPoints();
    renderer.MarkPersistent();
    renderer.Clear(true);
    EXPECT_EQ(renderer.GetVertices().size(), 7u);
    EXPECT_EQ(renderer.GetSphereIndices().size(), 3u);
    EXPECT_EQ(renderer.GetSWCCylinderIndices().size(), 4u);
    EXPECT_TRUE(renderer.GetPointIndices().empty());
    // Kept geometry stays kept through further frames of other geometry.
    AddVertices(renderer, 4);
    renderer.CommitLineStrip();
    renderer.MarkPersistent();
    renderer.Clear(true);
    EXPECT_EQ(renderer.GetVertices().size(), 7u);

    // Starts over with points as vertices 0 and 1, so the spheres land on 2 to 4. Keeping the
    // first 3 vertices would then keep the wrong ones, with sphere indices past the end.
    renderer.Clear(false);
    AddVertices(renderer, 2);
    renderer.CommitPoints();
    renderer.AddSWCSpheresFrom(3, make);
    {
        LumivoxTest::ThreadSafeAssertCapture asserts;
        renderer.MarkPersistent();
        EXPECT_TRUE(asserts.Saw("nothing is kept")) << asserts.All();
    }
    // The rejected mark leaves no extent behind, neither the new one nor the 7 vertices marked
    // earlier, so this clear empties everything.
    renderer.Clear(true);
    EXPECT_TRUE(renderer.GetVertices().empty());
    EXPECT_TRUE(renderer.GetSphereIndices().empty());
}

// Each commit kind over three new vertices (indices 2, 3, 4 after two
// vertices committed as points).
TEST(GeometryRendererTest, EachCommitFillsItsOwnLists)
{
    struct Row {
        const char* name;
        std::function<void(GeometryRenderer&)> commit;
        Indices points, lines, cylinders, spheres, swcCylinders;
    };
    // The two shapes a list can take for vertices 2, 3 and 4: a strip stores segment ends, 2-3 and
    // 3-4, so an inner vertex appears twice; a point-like kind stores a vertex once.
    const Indices strip{2, 3, 3, 4};
    const Indices each{2, 3, 4};
    const Row rows[] = {
        {"points", [](GeometryRenderer& r) { r.CommitPoints(); }, each, {}, {}, {}, {}},
        {"line strip", [](GeometryRenderer& r) { r.CommitLineStrip(); }, {}, strip, {}, {}, {}},
        {"cylinder strip", [](GeometryRenderer& r) { r.CommitCylinderStrip(); }, {}, {}, strip, {}, {}},
        {"line strip with points", [](GeometryRenderer& r) { r.CommitLineStripWithPoints(); }, each, strip, {}, {},
         {}},
        {"skeleton spheres", [](GeometryRenderer& r) { r.CommitSWCSpheres(); }, {}, {}, {}, each, {}},
        {"skeleton cylinder strip", [](GeometryRenderer& r) { r.CommitSWCCylinderStrip(); }, {}, {}, {}, {}, strip},
        {"skeleton strip", [](GeometryRenderer& r) { r.CommitSWCStrip(); }, {}, {}, {}, each, strip},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GeometryRenderer renderer(0);
        AddVertices(renderer, 2);
        renderer.CommitCubes(); // some other kind first, so the indices start at 2
        AddVertices(renderer, 3);
        row.commit(renderer);
        EXPECT_EQ(renderer.GetCommitCursor(), 5);
        EXPECT_EQ(renderer.GetPointIndices(), row.points);
        EXPECT_EQ(renderer.GetLineIndices(), row.lines);
        EXPECT_EQ(renderer.GetCylinderIndices(), row.cylinders);
        EXPECT_EQ(renderer.GetSphereIndices(), row.spheres);
        EXPECT_EQ(renderer.GetSWCCylinderIndices(), row.swcCylinders);
    }
}

TEST(GeometryRendererTest, CubesTakeTheOrientationCurrentAtTheirCommit)
{
    GeometryRenderer renderer(0);
    const glm::mat4 first = glm::rotate(glm::mat4(1.0f), 0.5f, glm::vec3(0, 0, 1));
    const glm::mat4 second = glm::scale(glm::mat4(1.0f), glm::vec3(2.0f));
    AddVertices(renderer, 1);
    renderer.CommitCubes(); // the orientation is all zeros until set
    renderer.SetCubeOrientation(first);
    // One commit files both vertices with the matrix set at that time. The record holds a copy, so
    // setting `second` afterwards leaves cubes 1 and 2 as they are.
    AddVertices(renderer, 2);
    renderer.CommitCubes();
    renderer.SetCubeOrientation(second);
    AddVertices(renderer, 1);
    renderer.CommitCubes();
    const auto& cubes = renderer.GetCubes();
    ASSERT_EQ(cubes.size(), 4u);
    EXPECT_EQ(cubes[0].orientation, glm::mat4(0.0f));
    EXPECT_EQ(cubes[1].orientation, first);
    EXPECT_EQ(cubes[2].orientation, first);
    EXPECT_EQ(cubes[3].orientation, second);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(cubes[static_cast<size_t>(i)].vertexIndex, i);
}

TEST(GeometryRendererTest, ClipPlanesNeverGoPastTheCapacity)
{
    AssertLog asserts;
    GeometryRenderer renderer(3);
    // Storage has the full capacity from the start and is filled with zeros; the separate count
    // says how many leading entries are in force. Entries past the count are stale or zero and
    // must not be read as planes.
    ASSERT_EQ(renderer.GetClipPlanes().size(), 3u);
    EXPECT_EQ(renderer.GetClipPlanes()[2], glm::vec4(0.0f));
    EXPECT_EQ(renderer.GetClipPlaneCount(), 0);

    const std::vector<glm::vec4> planes = {{1, 0, 0, 1}, {0, 1, 0, 2}, {0, 0, 1, 3}, {1, 1, 1, 4}, {2, 2, 2, 5}};
    renderer.SetClipPlanes({planes[0], planes[1]}, 2);
    EXPECT_EQ(asserts.Count(), 0u);
    EXPECT_EQ(renderer.GetClipPlaneCount(), 2);
    EXPECT_THAT(renderer.GetClipPlanes(), ElementsAre(planes[0], planes[1], glm::vec4(0.0f)));

    // An empty list only sets the count; the stored planes stay.
    renderer.SetClipPlanes({}, 1);
    EXPECT_EQ(renderer.GetClipPlaneCount(), 1);
    EXPECT_THAT(renderer.GetClipPlanes(), ElementsAre(planes[0], planes[1], glm::vec4(0.0f)));
    renderer.ClearClipPlanes();
    EXPECT_EQ(renderer.GetClipPlaneCount(), 0);
    EXPECT_EQ(renderer.GetClipPlanes()[1], planes[1]);

    // More planes than room: reported and clamped to the capacity.
    renderer.SetClipPlanes(planes, 5);
    EXPECT_TRUE(asserts.Contains("GeometryRenderer::SetClipPlanes"));
    EXPECT_EQ(renderer.GetClipPlaneCount(), 3);
    EXPECT_THAT(renderer.GetClipPlanes(), ElementsAre(planes[0], planes[1], planes[2]));

    // A count beyond a non-empty list copies only what the list holds.
    renderer.SetClipPlanes({planes[4]}, 2);
    EXPECT_EQ(renderer.GetClipPlaneCount(), 1);
    EXPECT_THAT(renderer.GetClipPlanes(), ElementsAre(planes[4], planes[1], planes[2]));

    // The application's renderer has no room at all.
    GeometryRenderer core(0);
    // A capacity of 0 clamps a count of 1 to 0 and leaves the list empty, so nothing may assume
    // that a first plane exists.
    core.SetClipPlanes(planes, 1);
    EXPECT_EQ(core.GetClipPlaneCount(), 0);
    EXPECT_TRUE(core.GetClipPlanes().empty());
}

// The skeleton of a project: 4 spheres and 3 two-vertex cylinders, the first
// geometry after a full clear.
void AddSkeleton(GeometryRenderer& renderer)
{
    // Spheres become vertices 0 to 3 and the cylinders 4 to 9, two apiece. The keep-persistent
    // test below expects exactly these 10 vertices and their indices back after a clear.
    for (int i = 0; i < 4; ++i)
        renderer.AddVertex(glm::vec3(static_cast<float>(i), 1, 0), 0.5f, glm::ivec3(0, 255, 0));
    renderer.CommitSWCSpheres();
    // One commit per cylinder keeps them separate; a single commit over the six vertices would add
    // the segments 5-6 and 7-8 between them.
    for (int i = 0; i < 3; ++i) {
        renderer.AddVertex(glm::vec3(static_cast<float>(i), 2, 0), 0.25f, glm::ivec3(0, 0, 255));
        renderer.AddVertex(glm::vec3(static_cast<float>(i), 3, 0), 0.25f, glm::ivec3(0, 0, 255));
        renderer.CommitSWCCylinderStrip();
    }
}

TEST(GeometryRendererTest, KeepPersistentClearKeepsExactlyTheMarkedSkeleton)
{
    GeometryRenderer renderer(10);
    AddSkeleton(renderer);
    renderer.MarkPersistent();
    const std::vector<GlowVertex> skeleton = renderer.GetVertices();

    // The second pass starts from the result of the first clear, so it shows that a cleared batch
    // takes new shapes behind the skeleton again and that the mark needs no renewal.
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        // The frame's transient shapes go behind the skeleton.
        AddVertices(renderer, 3);
        renderer.CommitLineStrip();
        AddVertices(renderer, 2);
        // This commit writes to the same two lists as the skeleton, with vertices 13 and 14. The
        // clear therefore has to cut those lists back to their marked lengths, 4 and 6; emptying
        // or keeping whole lists by kind would be wrong.
        renderer.CommitSWCStrip();
        AddVertices(renderer, 1);
        renderer.CommitPoints();
        renderer.Clear(true);

        EXPECT_EQ(renderer.GetVertices().size(), 10u);
        EXPECT_EQ(renderer.GetCommitCursor(), 10);
        EXPECT_EQ(renderer.GetSphereIndices(), (Indices{0, 1, 2, 3}));
        EXPECT_EQ(renderer.GetSWCCylinderIndices(), (Indices{4, 5, 6, 7, 8, 9}));
        EXPECT_TRUE(renderer.GetLineIndices().empty());
        EXPECT_TRUE(renderer.GetPointIndices().empty());
        for (size_t i = 0; i < skeleton.size(); ++i)
            EXPECT_EQ(LumivoxTest::VertexPosition(renderer.GetVertices()[i]), LumivoxTest::VertexPosition(skeleton[i])) << i;
    }
}

TEST(GeometryRendererTest, ClearsEmptyTheBatchesAndKeepTheStateAndCapacity)
{
    GeometryRenderer renderer(2);
    renderer.SetClipPlanes({{1, 0, 0, 0}}, 1);
    renderer.SetSWCAlpha(0.25f);
    const glm::mat4 orientation = glm::rotate(glm::mat4(1.0f), 1.0f, glm::vec3(1, 0, 0));
    renderer.SetCubeOrientation(orientation);
    AddVertices(renderer, 40);
    renderer.CommitLineStripWithPoints();
    AddVertices(renderer, 4);
    renderer.CommitCubes();
    const size_t lineCapacity = renderer.GetLineIndices().capacity();
    const size_t vertexCapacity = renderer.GetVertices().capacity();

    renderer.Clear(false);
    EXPECT_TRUE(renderer.GetVertices().empty());
    EXPECT_TRUE(renderer.GetLineIndices().empty());
    EXPECT_TRUE(renderer.GetPointIndices().empty());
    EXPECT_TRUE(renderer.GetCubes().empty());
    EXPECT_EQ(renderer.GetCommitCursor(), 0);
    EXPECT_EQ(renderer.GetLineIndices().capacity(), lineCapacity);
    EXPECT_EQ(renderer.GetVertices().capacity(), vertexCapacity);
    EXPECT_EQ(renderer.GetClipPlaneCount(), 1);
    EXPECT_EQ(renderer.GetSWCAlpha(), 0.25f);

    // Cube orientation survives: a cube committed after the clear takes it.
    AddVertices(renderer, 1);
    renderer.CommitCubes();
    EXPECT_EQ(renderer.GetCubes().at(0).orientation, orientation);

    // Without an earlier MarkPersistent, a keep-persistent clear is a full one.
    AddSkeleton(renderer);
    renderer.Clear(true);
    EXPECT_TRUE(renderer.GetVertices().empty());
    EXPECT_TRUE(renderer.GetSphereIndices().empty());
    EXPECT_TRUE(renderer.GetSWCCylinderIndices().empty());
    EXPECT_EQ(renderer.GetCommitCursor(), 0);
}

TEST(GeometryRendererTest, PersistentCountsOutliveAFullClearAndRegrowAsZeros)
{
    GeometryRenderer renderer(0);
    renderer.AddVertex(glm::vec3(5, 5, 5), 1.0f, glm::ivec3(255, 0, 0));
    renderer.AddVertex(glm::vec3(6, 6, 6), 1.0f, glm::ivec3(255, 0, 0));
    renderer.CommitSWCSpheres();
    renderer.MarkPersistent();
    // The full clear empties the lists but not the marked extent of 2 vertices and 2 spheres. The
    // keep-persistent clear after it resizes the lists to that extent, and the regrown elements
    // are zero: vertices at the origin with size 0 and both sphere indices 0. A caller that drops
    // the skeleton with a full clear and later clears with keep-persistent gets these placeholders
    // until it marks again.
    renderer.Clear(false);
    renderer.Clear(true);
    ASSERT_EQ(renderer.GetVertices().size(), 2u);
    for (const GlowVertex& v : renderer.GetVertices()) {
        EXPECT_EQ(LumivoxTest::VertexPosition(v), glm::vec3(0.0f));
        EXPECT_EQ(v.size, 0.0f);
        EXPECT_EQ(v.a, 0);
    }
    EXPECT_EQ(renderer.GetSphereIndices(), (Indices{0, 0}));
    EXPECT_EQ(renderer.GetCommitCursor(), 2);
}

TEST(GeometryRendererTest, APersistentPartBehindOtherGeometryIsReportedAndNotKept)
{
    AssertLog asserts;
    GeometryRenderer renderer(0);
    // Transient points first: the spheres' indices 3..6 would point past the
    // 4 vertices a keep-persistent clear keeps.
    AddVertices(renderer, 3);
    renderer.CommitPoints();
    AddVertices(renderer, 4);
    renderer.CommitSWCSpheres();
    renderer.MarkPersistent();
    EXPECT_TRUE(asserts.Contains("GeometryRenderer::MarkPersistent"));
    renderer.Clear(true);
    EXPECT_TRUE(renderer.GetVertices().empty());
    EXPECT_TRUE(renderer.GetSphereIndices().empty());
}

// ---------------------------------------------------------------------------
// Composite shapes and the user-geometry sync

// Splits the sync text into its groups: the records before each tag.
std::vector<std::pair<std::vector<std::string>, std::string>> Groups(const std::string& text)
{
    // The text is a run of records ending in ';' and tags ending in ':', where a tag closes the
    // records before it. The result pairs the records with their tag: "a;b;l:l:" gives a, b with
    // "l:" and then no records with "l:".
    std::vector<std::pair<std::vector<std::string>, std::string>> groups;
    std::vector<std::string> records;
    size_t at = 0;
    while (at < text.size()) {
        const size_t semicolon = text.find(';', at);
        const size_t colon = text.find(':', at);
        // The nearer separator decides: a colon before the next semicolon ends a tag, otherwise a
        // semicolon ends a record. npos is tested explicitly so that a missing separator is not
        // taken for a position.
        if (colon != std::string::npos && (semicolon == std::string::npos || colon < semicolon)) {
            groups.emplace_back(records, text.substr(at, colon - at + 1));
            records.clear();
            at = colon + 1;
        } else if (semicolon != std::string::npos) {
            records.push_back(text.substr(at, semicolon - at));
            at = semicolon + 1;
        } else {
            break;
        }
    }
    return groups;
}

TEST(UserGeometrySyncTest, RecordsTheUncommittedVerticesThenTheLineStripTag)
{
    GeometryRenderer renderer(0);
    UserGeometrySync sync(&renderer);
    renderer.AddVertex(glm::vec3(0.1f, 0.2f, 0.3f), 2.0f, glm::ivec4(255, 0, 0, 255));
    renderer.AddVertex(glm::vec3(-1.23456f, 1000.5f, 0.0f), 0.0005f, glm::ivec4(300, 1, 2, 3));
    // The sync reads from the renderer's commit cursor to the end of its vertices. Calling it
    // after renderer.CommitLineStrip() would find nothing new and record the bare tag.
    sync.CommitLineStrip();
    renderer.CommitLineStrip();
    // A record holds position, size and colour, floats with three decimals: -1.23456 rounds to
    // -1.235 and 0.0005 to 0.001. The colour comes from the stored byte, hence 44 for 300.
    EXPECT_EQ(sync.GetGeometryString(),
              "0.100,0.200,0.300,2.000,255,0,0,255;-1.235,1000.500,0.000,0.001,44,1,2,3;l:");

    // Committed vertices are not recorded again; a commit with nothing new
    // records the tag alone.
    const std::string first = sync.GetGeometryString();
    renderer.AddVertex(glm::vec3(1, 2, 3), 4.0f, glm::ivec4(10, 20, 30, 40));
    sync.CommitLineStrip();
    renderer.CommitLineStrip();
    sync.CommitLineStrip();
    EXPECT_EQ(sync.GetGeometryString(), first + "1.000,2.000,3.000,4.000,10,20,30,40;l:l:");

    sync.ClearGeometryString();
    EXPECT_EQ(sync.GetGeometryString(), "");
}

TEST(UserGeometrySyncTest, RecordsAnotherBatchsNewVerticesPlacedInTheWorld)
{
    GeometryRenderer world(0), batch(0);
    UserGeometrySync sync(&world);
    // glm multiplies the scale in behind the translation, so a point is doubled first and moved by
    // 1 in x afterwards: (0.5, 0.25, 0) becomes (2, 0.5, 0). The recorded size stays 0.003, as the
    // matrix applies to positions alone.
    const glm::mat4 toWorld = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(1, 0, 0)), glm::vec3(2.0f));
    batch.AddVertex(glm::vec3(0.5f, 0.25f, 0.0f), 0.003f, glm::ivec4(255, 51, 51, 255));
    batch.AddVertex(glm::vec3(0.0f, 0.0f, 1.0f), 0.003f, glm::ivec4(255, 51, 51, 255));
    sync.CommitLineStripOf(batch, toWorld);
    batch.CommitLineStrip();
    // Only the batch's new vertices; the world renderer's are not read.
    world.AddVertex(glm::vec3(9.0f), 1.0f, glm::ivec4(1));
    sync.CommitLineStripOf(batch, toWorld);
    EXPECT_EQ(sync.GetGeometryString(), "2.000,0.500,0.000,0.003,255,51,51,255;1.000,0.000,2.000,0.003,255,51,51,255;l:l:");

    // A sync made without a renderer is a sink: it records the tag and no vertex, even when the
    // batch passed in has a new one.
    UserGeometrySync sink;
    batch.AddVertex(glm::vec3(1.0f), 0.003f, glm::ivec4(255));
    sink.CommitLineStripOf(batch, toWorld);
    EXPECT_EQ(sink.GetGeometryString(), "l:");
}

// Scoped switch of the process locale to one with a decimal comma; Active()
// is false where no such locale is installed.
class CommaLocale {
public:
    // setlocale with a null pointer only asks for the current name. The result points into storage
    // a later call may overwrite, so it is copied into a string before anything is switched.
    CommaLocale() : m_previousC(std::setlocale(LC_ALL, nullptr))
    {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
            // std::locale throws std::runtime_error for a name the system lacks, which leads on to
            // the next candidate. If none exists the locale stays as it was and Active() is false.
            try {
                // Installing a named C++ locale also sets the C locale, which is what printf-style
                // formatting follows.
                m_previousGlobal = std::locale::global(std::locale(name));
                m_changed = true;
                break;
            } catch (const std::runtime_error&) {
            }
        }
    }
    ~CommaLocale()
    {
        if (m_changed) {
            // The C++ locale goes back first, because restoring it may set the C locale too; the
            // saved C name is applied last so that it wins.
            std::locale::global(m_previousGlobal);
            std::setlocale(LC_ALL, m_previousC.c_str());
        }
    }
    bool Active() const { return m_changed && std::localeconv()->decimal_point == std::string(","); }

private:
    std::string m_previousC;
    std::locale m_previousGlobal;
    bool m_changed = false;
};

TEST(UserGeometrySyncTest, NumbersKeepTheDecimalPointUnderACommaLocale)
{
    GeometryRenderer renderer(0);
    UserGeometrySync sync(&renderer);
    renderer.AddVertex(glm::vec3(1.5f, -2.25f, 0.125f), 0.5f, glm::ivec3(1, 2, 3));
    std::string text;
    {
        CommaLocale locale;
        if (!locale.Active())
            GTEST_SKIP() << "no decimal-comma locale is installed";
        sync.CommitLineStrip();
        text = sync.GetGeometryString();
    }
    EXPECT_EQ(text, "1.500,-2.250,0.125,0.500,1,2,3,255;l:");
}

TEST(GeometryRendererTest, SolidWireBoxIsFourStripsOfSixteenVerticesAndTwelveEdges)
{
    GeometryRenderer renderer(0);
    UserGeometrySync sync(&renderer);
    const glm::vec3 a(0, 0, 0), b(1, 2, 3);
    const glm::ivec4 colour(255, 128, 0, 200);
    // A dash length of 0 asks for solid edges. The first strip runs round one face, up one edge
    // and round the other face: 10 vertices, 9 edges. Three strips of two vertices supply the
    // remaining edges, so 12 edges give 24 indices from 16 vertices.
    renderer.DrawWireBox(&sync, a, b, glm::mat4(1.0f), 0.0f, 0.01f, colour);

    const auto& vertices = renderer.GetVertices();
    ASSERT_EQ(vertices.size(), 16u);
    EXPECT_EQ(renderer.GetLineIndices().size(), 24u);
    EXPECT_EQ(renderer.GetCommitCursor(), 16);
    const std::vector<glm::vec3> expected = {
        {0, 0, 0}, {1, 0, 0}, {1, 2, 0}, {0, 2, 0}, {0, 0, 0}, // A's face, closed
        {0, 0, 3}, {1, 0, 3}, {1, 2, 3}, {0, 2, 3}, {0, 0, 3}, // up at (Ax, Ay), B's face
        {1, 0, 0}, {1, 0, 3}, {1, 2, 0}, {1, 2, 3}, {0, 2, 0}, {0, 2, 3},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(LumivoxTest::VertexPosition(vertices[i]), expected[i]) << i;
        EXPECT_EQ(vertices[i].size, 0.01f);
        EXPECT_EQ((glm::ivec4(vertices[i].r, vertices[i].g, vertices[i].b, vertices[i].a)), colour);
    }
    // The 12 edges are distinct and each is one box edge.
    const auto& lines = renderer.GetLineIndices();
    for (size_t i = 0; i < lines.size(); i += 2) {
        const glm::vec3 d = LumivoxTest::VertexPosition(vertices[static_cast<size_t>(lines[i + 1])]) -
                            LumivoxTest::VertexPosition(vertices[static_cast<size_t>(lines[i])]);
        // An edge of an axis-aligned box differs in one coordinate between its ends; a diagonal or
        // a zero-length segment would count 2, 3 or 0.
        EXPECT_EQ((d.x != 0) + (d.y != 0) + (d.z != 0), 1) << i;
    }

    // The sync recorded the same four strips, each before its commit.
    const auto groups = Groups(sync.GetGeometryString());
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0].first.size(), 10u);
    for (size_t g = 0; g < 4; ++g)
        EXPECT_EQ(groups[g].second, "l:");
    for (size_t g = 1; g < 4; ++g)
        EXPECT_EQ(groups[g].first.size(), 2u);
    EXPECT_EQ(groups[0].first[2], "1.000,2.000,0.000,0.010,255,128,0,200");
}

TEST(GeometryRendererTest, WireBoxCornersGoThroughANonIdentityTransform)
{
    GeometryRenderer renderer(0);
    UserGeometrySync sink;
    glm::mat4 transform = glm::translate(glm::mat4(1.0f), glm::vec3(10, 0, 0));
    // With w = 2 a perspective division would turn the first corner into (5, 0, 0); the expected
    // (10, 0, 0) pins that the corners are transformed as plain points.
    transform[3][3] = 2.0f; // no division by w
    renderer.DrawWireBox(&sink, glm::vec3(0), glm::vec3(1), transform, -1.0f, 0.01f, glm::ivec4(255));
    ASSERT_EQ(renderer.GetVertices().size(), 16u);
    EXPECT_EQ(LumivoxTest::VertexPosition(renderer.GetVertices()[0]), glm::vec3(10, 0, 0));
    EXPECT_EQ(LumivoxTest::VertexPosition(renderer.GetVertices()[7]), glm::vec3(11, 1, 1));
    // A sink records the tags only.
    EXPECT_EQ(sink.GetGeometryString(), "l:l:l:l:");
}

TEST(GeometryRendererTest, DashedWireBoxDrawsEveryEdgeDashed)
{
    GeometryRenderer renderer(0);
    UserGeometrySync sync(&renderer);
    // Dashes and gaps are both 0.3 long, so a unit edge has dashes at 0 and at 0.6 and the next
    // would start at 1.2, past the end. 12 edges with 2 dashes of 2 vertices give 48 vertices, and
    // one strip per dash gives 48 indices and 24 groups.
    renderer.DrawWireBox(&sync, glm::vec3(0), glm::vec3(1), glm::mat4(1.0f), 0.3f, 0.01f, glm::ivec4(255));
    // Two dashes per unit edge: [0, 0.3] and [0.6, 0.9].
    EXPECT_EQ(renderer.GetVertices().size(), 48u);
    EXPECT_EQ(renderer.GetLineIndices().size(), 48u);
    EXPECT_EQ(Groups(sync.GetGeometryString()).size(), 24u);
    // The first edge runs from A along x, the ninth (first along z) up from A.
    EXPECT_EQ(LumivoxTest::VertexPosition(renderer.GetVertices()[1]), glm::vec3(0.3f, 0, 0));
    // An edge takes 4 vertices, so the ninth edge starts at 8 * 4 = 32 and 33 is the end of its
    // first dash.
    EXPECT_EQ(LumivoxTest::VertexPosition(renderer.GetVertices()[33]), glm::vec3(0, 0, 0.3f));
}

TEST(GeometryRendererTest, DashedLinesAlternateDashAndGap)
{
    struct Row {
        const char* name;
        glm::vec3 a, b;
        float dash;
        std::vector<glm::vec3> ends; // two per dash
        bool reported;
    };
    // A dash of 0.4 covers 0 to 0.4, skips to 0.8 and is cut at 1. A line of zero length still
    // yields one dash with equal ends. A dash length of 0 or below would make no progress along
    // the line, so it is reported and the line drawn in one piece.
    const Row rows[] = {
        {"two dashes", {0, 0, 0}, {1, 0, 0}, 0.3f, {{0, 0, 0}, {0.3f, 0, 0}, {0.6f, 0, 0}, {0.9f, 0, 0}}, false},
        {"last dash cut at b", {0, 0, 0}, {0, 0, 1}, 0.4f, {{0, 0, 0}, {0, 0, 0.4f}, {0, 0, 0.8f}, {0, 0, 1}}, false},
        {"shorter than a dash", {1, 1, 1}, {1, 1.5f, 1}, 2.0f, {{1, 1, 1}, {1, 1.5f, 1}}, false},
        {"zero length", {2, 2, 2}, {2, 2, 2}, 0.1f, {{2, 2, 2}, {2, 2, 2}}, false},
        {"zero dash drawn solid", {0, 0, 0}, {2, 0, 0}, 0.0f, {{0, 0, 0}, {2, 0, 0}}, true},
        {"negative dash drawn solid", {0, 0, 0}, {0, 3, 0}, -1.0f, {{0, 0, 0}, {0, 3, 0}}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Constructed per row, so a report from one row cannot satisfy or fail the check of the
        // next.
        AssertLog asserts;
        GeometryRenderer renderer(0);
        UserGeometrySync sync(&renderer);
        renderer.DrawDashedLine(&sync, row.a, row.b, row.dash, 0.02f, glm::ivec4(1, 2, 3, 4));
        EXPECT_EQ(asserts.Contains("GeometryRenderer::DrawDashedLine"), row.reported);
        const auto& vertices = renderer.GetVertices();
        ASSERT_EQ(vertices.size(), row.ends.size());
        for (size_t i = 0; i < vertices.size(); ++i) {
            EXPECT_NEAR(glm::distance(LumivoxTest::VertexPosition(vertices[i]), row.ends[i]), 0.0f, 1e-6f) << i;
            EXPECT_EQ(vertices[i].size, 0.02f);
        }
        // One strip, and one recorded group, per dash.
        EXPECT_EQ(renderer.GetLineIndices().size(), vertices.size());
        EXPECT_EQ(Groups(sync.GetGeometryString()).size(), vertices.size() / 2);
    }
}

TEST(GeometryRendererTest, CrossIsThreeAxisSegmentsEachSyncedBeforeItsCommit)
{
    GeometryRenderer renderer(0);
    UserGeometrySync sync(&renderer);
    const glm::ivec4 red(255, 0, 0, 255);
    renderer.DrawCross(&sync, glm::vec3(1, 2, 3), 0.01f, 0.001f, red);

    const auto& vertices = renderer.GetVertices();
    ASSERT_EQ(vertices.size(), 6u);
    EXPECT_THAT(renderer.GetLineIndices(), ElementsAre(0, 1, 2, 3, 4, 5));
    // The centre (1, 2, 3) plus and minus 0.01 along one axis at a time, which makes 0.01 the half
    // length of an arm and 0.001 the vertex size.
    const glm::vec3 ends[3][2] = {{{0.99f, 2, 3}, {1.01f, 2, 3}},
                                  {{1, 1.99f, 3}, {1, 2.01f, 3}},
                                  {{1, 2, 2.99f}, {1, 2, 3.01f}}};
    for (size_t axis = 0; axis < 3; ++axis) {
        const glm::vec3 a = LumivoxTest::VertexPosition(vertices[2 * axis]);
        const glm::vec3 b = LumivoxTest::VertexPosition(vertices[2 * axis + 1]);
        const glm::vec3 low = glm::min(a, b), high = glm::max(a, b);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(low[k], ends[axis][0][k], 1e-6f) << axis;
            EXPECT_NEAR(high[k], ends[axis][1][k], 1e-6f) << axis;
        }
        for (size_t v = 2 * axis; v < 2 * axis + 2; ++v) {
            EXPECT_EQ(vertices[v].size, 0.001f);
            EXPECT_EQ((glm::ivec4(vertices[v].r, vertices[v].g, vertices[v].b, vertices[v].a)), red);
        }
    }

    // Three line-strip records of the two vertices each, X then Y then Z:
    // the sync saw each pair before the renderer's commit consumed it.
    const auto groups = Groups(sync.GetGeometryString());
    ASSERT_EQ(groups.size(), 3u);
    for (size_t axis = 0; axis < 3; ++axis) {
        EXPECT_EQ(groups[axis].second, "l:");
        ASSERT_EQ(groups[axis].first.size(), 2u);
        for (const std::string& record : groups[axis].first) {
            float p[3] = {};
            ASSERT_EQ(std::sscanf(record.c_str(), "%f,%f,%f", &p[0], &p[1], &p[2]), 3) << record;
            for (int k = 0; k < 3; ++k)
                if (static_cast<size_t>(k) != axis)
                    EXPECT_FLOAT_EQ(p[k], glm::vec3(1, 2, 3)[k]) << record;
        }
    }

    // Without a sync the cross is drawn alike.
    GeometryRenderer local(0);
    local.DrawCross(nullptr, glm::vec3(1, 2, 3), 0.01f, 0.001f, red);
    EXPECT_EQ(local.GetLineIndices(), renderer.GetLineIndices());
}

// ---------------------------------------------------------------------------
// Textured records (textures need a GL context)

using GeometryRendererTextureTest = GLTest;

TEST_F(GeometryRendererTextureTest, TexturedRecordsTakeTheCurrentTextureAndTransform)
{
    AssertLog asserts;
    GeometryRenderer renderer(0);
    const std::shared_ptr<SB::Texture> label = SB::Texture::Create();
    const std::shared_ptr<SB::Texture> panel = SB::Texture::Create();
    renderer.SetBillboardTexture(label, glm::ivec4(256, 128, 128, 64));
    AddVertices(renderer, 2);
    renderer.CommitBillboards();
    renderer.SetBillboardTexture(panel, glm::ivec4(0));
    AddVertices(renderer, 3);
    renderer.CommitTriangles();
    AddVertices(renderer, 3);
    renderer.CommitLitTriangles();
    AddVertices(renderer, 3);
    renderer.CommitAlphaTriangles(1);
    EXPECT_EQ(asserts.Count(), 0u);

    const auto& billboards = renderer.GetBillboards();
    ASSERT_EQ(billboards.size(), 2u);
    EXPECT_EQ(billboards[1].flag, 0);
    EXPECT_EQ(billboards[1].vertexIndex, 1);
    EXPECT_EQ(billboards[1].textureTransform, glm::ivec4(256, 128, 128, 64));
    EXPECT_EQ(billboards[1].texture, label);
    // Vertices are numbered across kinds: billboards have 0 and 1, unlit triangles 2 to 4, lit
    // ones 5 to 7 and alpha triangles 8 to 10.
    const auto& triangles = renderer.GetTriangles();
    ASSERT_EQ(triangles.size(), 6u);
    EXPECT_EQ(triangles[0].flag, 0);
    EXPECT_EQ(triangles[2].vertexIndex, 4);
    // Unlit and lit triangles share one list and are told apart by the flag, 0 and 1. For alpha
    // triangles the flag is the argument of the commit.
    EXPECT_EQ(triangles[3].flag, 1);
    EXPECT_EQ(triangles[5].texture, panel);
    EXPECT_EQ(triangles[5].textureTransform, glm::ivec4(0));
    ASSERT_EQ(renderer.GetAlphaTriangles().size(), 3u);
    EXPECT_EQ(renderer.GetAlphaTriangles()[0].flag, 1);
    EXPECT_EQ(renderer.GetAlphaTriangles()[2].vertexIndex, 10);

    // One reference per record plus the renderer's current texture.
    EXPECT_EQ(label.use_count(), 1 + 2);
    // One for `panel` itself, 9 for the records of three commits of three vertices, one for the
    // current texture. A count that is too high would mean a leaked reference that keeps a GL
    // texture alive.
    EXPECT_EQ(panel.use_count(), 1 + 9 + 1);
    // Clearing drops the records and with them their references. The current texture is a setting
    // and survives, hence 2 for `panel` until it is replaced by null.
    renderer.Clear(true);
    EXPECT_EQ(label.use_count(), 1);
    EXPECT_EQ(panel.use_count(), 2);
    renderer.SetBillboardTexture(nullptr, glm::ivec4(0));
    EXPECT_EQ(panel.use_count(), 1);
}

TEST_F(GeometryRendererTextureTest, CommitsThatBreakTheLimitsAreReportedAndSkipped)
{
    AssertLog asserts;
    GeometryRenderer renderer(0);
    // No texture yet: billboards, planes and alpha planes are left out.
    AddVertices(renderer, 1);
    // A refused commit still consumes its vertices; otherwise they would be swept up by the next
    // commit of another kind. The three refusals use 1 + 3 + 3 vertices, which leaves the cursor
    // at 7.
    renderer.CommitBillboards();
    AddVertices(renderer, 3);
    renderer.CommitTriangles();
    AddVertices(renderer, 3);
    renderer.CommitAlphaTriangles(0);
    EXPECT_TRUE(asserts.Contains("GeometryRenderer::CommitBillboards"));
    EXPECT_TRUE(asserts.Contains("GeometryRenderer::CommitTriangles"));
    EXPECT_TRUE(asserts.Contains("GeometryRenderer::CommitAlphaTriangles"));
    EXPECT_TRUE(renderer.GetBillboards().empty());
    EXPECT_TRUE(renderer.GetTriangles().empty());
    EXPECT_TRUE(renderer.GetAlphaTriangles().empty());
    EXPECT_EQ(renderer.GetCommitCursor(), 7);

    // Lit triangles are drawn in their colours and need no texture.
    AddVertices(renderer, 3);
    renderer.CommitLitTriangles();
    EXPECT_EQ(renderer.GetTriangles().size(), 3u);
    EXPECT_FALSE(asserts.Contains("GeometryRenderer::CommitLitTriangles"));

    // Incomplete triangles: the whole ones are kept, the rest consumed.
    renderer.SetBillboardTexture(SB::Texture::Create(), glm::ivec4(0));
    // From five vertices one triangle is made and two are left over. They are consumed as well, so
    // the cursor goes from 10 to 15, and the list grows from 3 to 6 records.
    AddVertices(renderer, 5);
    renderer.CommitTriangles();
    EXPECT_TRUE(asserts.Contains("do not make whole triangles"));
    EXPECT_EQ(renderer.GetTriangles().size(), 6u);
    EXPECT_EQ(renderer.GetCommitCursor(), 15);
    AddVertices(renderer, 1);
    renderer.CommitLitTriangles();
    EXPECT_EQ(renderer.GetTriangles().size(), 6u);
    EXPECT_EQ(renderer.GetCommitCursor(), 16);
}

// ---------------------------------------------------------------------------
// Drawing under the software renderer

int DrawCallsOf(GeometryRenderer& renderer, const SB::Camera& camera, const glm::mat4& world, int* primitives)
{
    // The statistics are shared by the process, so they are reset before the draw to leave out
    // earlier tests, and the frame is ended before the totals are read. `primitives` may be null
    // when the caller wants the number of calls alone.
    RenderStatistics* statistics = RenderStatistics::GetInstance();
    statistics->Reset();
    renderer.Draw(&camera, world);
    statistics->EndFrame(0.0f);
    if (primitives)
        *primitives = statistics->GetPrimitives();
    return statistics->GetDrawCalls();
}

TEST_F(GlowDrawTest, TheNineProgramsCompileCleanlyWithTheirUniforms)
{
    testing::internal::CaptureStdout();
    GeometryRenderer renderer(10);
    renderer.InitShaders();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the glow programs compile without a report";

    ShaderManager& shaders = ShaderManager::GetInstance();
    // `usesSize` and `usesColour` tell whether a_weight and a_color survive linking. The linker
    // removes an attribute that does not reach the output, and its location is then -1; a value of
    // false therefore demands the absence.
    const struct {
        const char* fragment;
        const char* vertex;
        const char* geometry;
        bool usesSize, usesColour;
        std::vector<const char*> uniforms;
    } programs[] = {
        {"GlowGeometryPoint.fs", "GlowGeometry.vs", "GlowGeometryPoint.gs", true, true, {"u_WV", "u_P"}},
        {"GlowGeometryLine.fs", "GlowGeometry.vs", "GlowGeometryLine.gs", true, true, {"u_WV", "u_P"}},
        {"GlowGeometryCylinder.fs", "GlowGeometry.vs", "GlowGeometryCylinder.gs", true, true, {"u_WV", "u_P"}},
        // Billboards and textured planes show their texture alone; planes
        // take their size from their corners.
        {"GlowGeometryBillboard.fs", "GlowGeometry.vs", "GlowGeometryBillboard.gs", true, false,
         {"u_textureTransform", "u_texture", "u_isLit"}},
        {"SWCSphere.fs", "SWCVertexCommon.vs", "SWCSphere.gs", true, true,
         {"u_IWV", "u_sunDirectionWV", "u_skyDirectionWV", "u_sunLuminance", "u_skyLuminance", "u_swcAlpha",
          "u_planeCount", "u_planeList[0]"}},
        {"SWCCylinder.fs", "SWCVertexCommon.vs", "SWCCylinder.gs", true, true,
         {"u_IWV", "u_sunDirectionWV", "u_swcAlpha", "u_planeCount", "u_planeList[0]"}},
        {"GlowGeometryBillboard.fs", "GlowGeometry.vs", "GeometryPlane.gs", false, true,
         {"u_isLit", "u_sunDirection", "u_sunLuminance", "u_skyLuminance", "u_hasTexture", "u_hasColor"}},
        {"GlowGeometryBillboardAlpha.fs", "GlowGeometry.vs", "GeometryPlane.gs", false, false,
         {"u_ignoreDepth", "u_texture"}},
        {"GlowGeometryCube.fs", "GlowGeometryCube.vs", "GlowGeometryCube.gs", true, true,
         {"u_VP", "u_W", "u_orientation", "u_sunDirection", "u_eyePosition"}},
    };
    for (const auto& program : programs) {
        SCOPED_TRACE(program.geometry);
        const SB::Shader* shader = shaders.GetShader(program.fragment, program.vertex, program.geometry);
        ASSERT_NE(shader, nullptr);
        EXPECT_GE(shader->a_pos.location, 0);
        EXPECT_EQ(shader->a_weight.location >= 0, program.usesSize);
        EXPECT_EQ(shader->a_color.location >= 0, program.usesColour);
        for (const char* uniform : program.uniforms)
            EXPECT_GE(shader->GetUniform(uniform).location, 0) << uniform;
    }
    const SB::Shader* sphere = shaders.GetShader("SWCSphere.fs", "SWCVertexCommon.vs", "SWCSphere.gs");
    // The length of the shader's plane array. It equals the capacity of 10 given to the renderer
    // above; a renderer with more room than the array could hand over planes the shader has no
    // place for.
    EXPECT_EQ(sphere->GetUniform("u_planeList[0]").size, 10);
}

TEST_F(GlowDrawTest, AGlowingLineAndABoxAppearAtTheirPixels)
{
    // At depth y = 0 a unit is 6.4 pixels and the origin lies at 32, so a point lands at column 32
    // + 6.4 * x and row 32 + 6.4 * z.
    GeometryRenderer renderer(0);
    renderer.InitShaders();
    ClearTarget();
    // A red line along x at z = 2 (pixel row 44.8), from x = -3 to 3 (pixel
    // columns 12.8 to 51.2).
    renderer.AddVertex(glm::vec3(-3, 0, 2), 0.3f, glm::ivec3(255, 0, 0));
    renderer.AddVertex(glm::vec3(3, 0, 2), 0.3f, glm::ivec3(255, 0, 0));
    renderer.CommitLineStrip();
    // A green box, thin in depth, from (-3, -0.1, -4) to (-1, 0.1, -2).
    const glm::vec3 low(-3, -0.1f, -4), high(-1, 0.1f, -2);
    UserGeometrySync sink;
    renderer.DrawWireBox(&sink, low, high, glm::mat4(1.0f), 0.0f, 0.3f, glm::ivec4(0, 255, 0, 255));
    int primitives = 0;
    // Both shapes are lines and go out in one call: 1 segment for the line and 12 for the box, 13
    // primitives.
    EXPECT_EQ(DrawCallsOf(renderer, m_camera, glm::mat4(1.0f), &primitives), 1);
    EXPECT_EQ(primitives, 13);

    const auto pixels = Pixels();
    for (const int x : {16, 32, 48})
        EXPECT_THAT(Pixel(pixels, x, 44), ElementsAre(255, 0, 0, 255)) << x;
    // Rows 50 and 39 are about 5 pixels above and below the line, and column 58 lies past its end
    // at 51.2; these bound the width and length of the glow.
    EXPECT_TRUE(IsBlack(Pixel(pixels, 32, 50)));
    EXPECT_TRUE(IsBlack(Pixel(pixels, 32, 39)));
    EXPECT_TRUE(IsBlack(Pixel(pixels, 58, 44)));

    // The middle of each front edge of the box is green; the box is hollow.
    const glm::vec3 middles[4] = {{low.x, low.y, -3}, {high.x, low.y, -3}, {-2, low.y, low.z}, {-2, low.y, high.z}};
    for (const glm::vec3& middle : middles) {
        const glm::ivec2 at = PixelOf(middle);
        SCOPED_TRACE(testing::Message() << "edge middle at pixel " << at.x << ", " << at.y);
        const auto green = Pixel(pixels, at.x, at.y);
        EXPECT_GT(green[1], 120);
        EXPECT_LT(green[0], 8);
    }
    const glm::ivec2 centre = PixelOf(glm::vec3(-2, 0, -3));
    EXPECT_TRUE(IsBlack(Pixel(pixels, centre.x, centre.y))) << "inside";
    EXPECT_TRUE(IsBlack(Pixel(pixels, centre.x + 14, centre.y))) << "right of the box";

    // The world matrix moves everything: 2 units up in z is 12.8 pixels.
    ClearTarget();
    const glm::mat4 up = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 2));
    renderer.Draw(&m_camera, up);
    const auto moved = Pixels();
    EXPECT_THAT(Pixel(moved, 32, 57), ElementsAre(255, 0, 0, 255));
    EXPECT_TRUE(IsBlack(Pixel(moved, 32, 44)));
    const glm::ivec2 bottom = PixelOf(glm::vec3(-2, low.y, low.z + 2));
    EXPECT_GT(Pixel(moved, bottom.x, bottom.y)[1], 120) << "bottom edge, moved";
}

TEST_F(GlowDrawTest, AnEmptyDrawIssuesNothingAndLeavesTheState)
{
    GeometryRenderer renderer(10);
    renderer.InitShaders();
    // All four are switched off first, so finding them on afterwards shows that Draw sets its
    // state even with nothing to draw. Code that runs after a draw can therefore count on this
    // state.
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_FRAMEBUFFER_SRGB);
    EXPECT_EQ(DrawCallsOf(renderer, m_camera, glm::mat4(1.0f), nullptr), 0);
    for (const GLenum capability : {GL_CULL_FACE, GL_BLEND, GL_FRAMEBUFFER_SRGB, GL_DEPTH_TEST})
        EXPECT_TRUE(glIsEnabled(capability)) << capability;
    GLint depthFunction = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunction);
    EXPECT_EQ(depthFunction, GL_LEQUAL);
    GLint arrayBuffer = -1, elementBuffer = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elementBuffer);
    EXPECT_EQ(arrayBuffer, 0);
    EXPECT_EQ(elementBuffer, 0);

    // Vertices without any commit are not drawn either.
    AddVertices(renderer, 3);
    EXPECT_EQ(DrawCallsOf(renderer, m_camera, glm::mat4(1.0f), nullptr), 0);
}

TEST_F(GlowDrawTest, EveryBatchCountsItsDrawCallsAndPrimitives)
{
    GeometryRenderer renderer(10);
    renderer.InitShaders();
    renderer.SetBillboardTexture(SB::Texture::Create(), glm::ivec4(4, 4, 2, 2));
    AddVertices(renderer, 2);
    renderer.CommitSWCSpheres(); // 1 call, 2
    AddVertices(renderer, 3);
    renderer.CommitSWCCylinderStrip(); // 1 call, 2
    AddVertices(renderer, 3);
    renderer.CommitLineStripWithPoints(); // lines 1 call, 2; points 1 call, 3
    AddVertices(renderer, 2);
    renderer.CommitCylinderStrip(); // 1 call, 1
    AddVertices(renderer, 2);
    renderer.CommitBillboards(); // 2 calls, 4
    AddVertices(renderer, 6);
    renderer.CommitTriangles(); // 2 calls, 4
    AddVertices(renderer, 3);
    renderer.CommitAlphaTriangles(0); // 1 call, 2
    renderer.SetCubeOrientation(glm::mat4(1.0f));
    AddVertices(renderer, 3);
    renderer.CommitCubes(); // 3 calls, 36
    int primitives = 0;
    // Point, line, cylinder and skeleton lists go out in one call per list, while billboards,
    // planes and cubes take one call per item: 5 + 2 + 2 + 1 + 3 = 13. A billboard or plane counts
    // 2 primitives, because its quad is two triangles, and a cube counts 12, two for a face.
    EXPECT_EQ(DrawCallsOf(renderer, m_camera, glm::mat4(1.0f), &primitives), 13);
    EXPECT_EQ(primitives, 2 + 2 + 2 + 3 + 1 + 4 + 4 + 2 + 36);
}

TEST_F(GlowDrawTest, CubesAreDrawnEachWithItsOwnOrientation)
{
    GeometryRenderer renderer(0);
    renderer.InitShaders();
    ClearTarget();
    // Four cubes of half edge 0.8 at (+-2, 0, +-2); the second and fourth
    // turned 45 degrees about the view axis, so that their front faces are
    // diamonds reaching 1.13 from the centre along x and z, where an upright
    // cube's front face ends at 0.8. The front faces lie 4.2 from the eye:
    // 32 / 4.2 pixels per unit.
    const glm::mat4 upright(1.0f);
    const glm::mat4 turned = glm::rotate(glm::mat4(1.0f), glm::radians(45.0f), glm::vec3(0, 1, 0));
    const glm::vec2 centres[4] = {{-2, -2}, {2, -2}, {-2, 2}, {2, 2}};
    for (int i = 0; i < 4; ++i) {
        // Cubes 0 and 2 are upright, 1 and 3 turned. The matrix is set before the commit, since
        // the commit copies it into the record.
        renderer.SetCubeOrientation(i % 2 == 0 ? upright : turned);
        renderer.AddVertex(glm::vec3(centres[i].x, 0, centres[i].y), 0.8f, glm::ivec3(255, 255, 255));
        renderer.CommitCubes();
    }
    int primitives = 0;
    EXPECT_EQ(DrawCallsOf(renderer, m_camera, glm::mat4(1.0f), &primitives), 4);
    EXPECT_EQ(primitives, 48);
    const auto pixels = Pixels();
    constexpr float kPixelsPerUnit = 32.0f / 4.2f;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const glm::vec2 outward = glm::sign(centres[i]);
        const int x = static_cast<int>(32.0f + kPixelsPerUnit * centres[i].x);
        const int y = static_cast<int>(32.0f + kPixelsPerUnit * centres[i].y);
        EXPECT_FALSE(IsBlack(Pixel(pixels, x, y))) << "centre";
        // Away from the screen's centre, where no side face shows: about
        // 1 unit out along z only a diamond's corner covers the pixel, and
        // 0.66 out along both x and z only an upright square.
        const int along = static_cast<int>(7.5f * outward.y);
        EXPECT_EQ(IsBlack(Pixel(pixels, x, y + along)), i % 2 == 0) << "along z";
        // 5 pixels are 0.66 units. On an upright front face both offsets stay below 0.8; on a
        // diamond they add up to 1.32, beyond its reach of 1.13.
        EXPECT_EQ(IsBlack(Pixel(pixels, x + static_cast<int>(5 * outward.x), y + static_cast<int>(5 * outward.y))),
                  i % 2 == 1)
            << "diagonal";
    }
}

TEST_F(GlowDrawTest, SkeletonSpheresAndCylindersAreLitAndClipped)
{
    GeometryRenderer renderer(10);
    renderer.InitShaders();
    // A sphere of radius 1 at (-2, 0, 0) and a cylinder from (1, 0, -2) to
    // (1, 0, 2) of radius 0.5.
    renderer.AddVertex(glm::vec3(-2, 0, 0), 1.0f, glm::ivec3(255, 255, 255));
    renderer.CommitSWCSpheres();
    renderer.AddVertex(glm::vec3(1, 0, -2), 0.5f, glm::ivec3(255, 255, 255));
    renderer.AddVertex(glm::vec3(1, 0, 2), 0.5f, glm::ivec3(255, 255, 255));
    renderer.CommitSWCCylinderStrip();

    ClearTarget();
    renderer.Draw(&m_camera);
    auto pixels = Pixels();
    const int sphereX = static_cast<int>(32 - 6.4f * 2);
    const int cylinderX = static_cast<int>(32 + 6.4f * 1);
    EXPECT_FALSE(IsBlack(Pixel(pixels, sphereX, 32)));
    EXPECT_FALSE(IsBlack(Pixel(pixels, cylinderX, 40)));
    EXPECT_TRUE(IsBlack(Pixel(pixels, sphereX, 42))) << "above the sphere";
    EXPECT_TRUE(IsBlack(Pixel(pixels, cylinderX + 6, 40))) << "beside the cylinder";
    // Lit from the sun at (1, 0, 1): the upper right of the sphere is
    // brighter than its lower left.
    EXPECT_GT(Pixel(pixels, sphereX + 3, 32 + 3)[0], Pixel(pixels, sphereX - 3, 32 - 3)[0]);

    // A plane keeping only z > 0 (model space) cuts both at mid height.
    renderer.SetClipPlanes({glm::vec4(0, 0, 1, 0)}, 1);
    ClearTarget();
    renderer.Draw(&m_camera);
    pixels = Pixels();
    EXPECT_FALSE(IsBlack(Pixel(pixels, sphereX, 35)));
    EXPECT_TRUE(IsBlack(Pixel(pixels, sphereX, 28)));
    EXPECT_FALSE(IsBlack(Pixel(pixels, cylinderX, 40)));
    // Row 24 is within the uncut cylinder, which reaches down to about row 19, so black here is
    // the work of the clip plane.
    EXPECT_TRUE(IsBlack(Pixel(pixels, cylinderX, 24)));

    // Planes are model space: a world matrix moving the skeleton down by 1
    // moves the cut with it.
    ClearTarget();
    // The world matrix lowers the cut to z = -1, 6.4 pixels down at about row 25.6, so row 30 is
    // now above it. Had the plane stayed at world z = 0, row 30 would be black.
    renderer.Draw(&m_camera, glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, -1)));
    pixels = Pixels();
    // (Row 22 looks at the sphere's front 1.25 below the old centre: the
    // sphere bulges towards the eye, so rows just below the cut still show
    // surface above it.)
    EXPECT_FALSE(IsBlack(Pixel(pixels, sphereX, 30)));
    EXPECT_TRUE(IsBlack(Pixel(pixels, sphereX, 22)));

    // Half opacity blends half of the colour over the black background.
    renderer.ClearClipPlanes();
    ClearTarget();
    renderer.Draw(&m_camera);
    const int opaque = Pixel(Pixels(), sphereX, 32)[0];
    renderer.SetSWCAlpha(0.5f);
    ClearTarget();
    renderer.Draw(&m_camera);
    EXPECT_NEAR(Pixel(Pixels(), sphereX, 32)[0], opaque / 2, 2);
}

// A 4 x 4 texture of one colour.
std::shared_ptr<SB::Texture> SolidTexture(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    auto texture = SB::Texture::Create();
    texture->Bind(0);
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 16; ++i)
        rgba.insert(rgba.end(), {r, g, b, a});
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    // The default minifying filter samples mipmaps; with level 0 alone such a texture is
    // incomplete and would not show its colour. Nearest filtering needs no further levels.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return texture;
}

TEST_F(GlowDrawTest, PlanesSpanAParallelogramAndLitTrianglesOnlyThemselves)
{
    GeometryRenderer renderer(0);
    renderer.InitShaders();
    // Unlit plane from corners (-4, 0, 4), (-1, 0, 4), (-4, 0, 1): the square
    // down to (-1, 0, 1) in blue.
    renderer.SetBillboardTexture(SolidTexture(0, 0, 255, 255), glm::ivec4(0));
    for (const glm::vec3& p : {glm::vec3(-4, 0, 4), glm::vec3(-1, 0, 4), glm::vec3(-4, 0, 1)})
        renderer.AddVertex(p, 0.0f, glm::ivec3(255, 255, 255));
    // The three corners span a parallelogram whose fourth corner is second + third - first: (-1,
    // 0, 4) + (-4, 0, 1) - (-4, 0, 4) = (-1, 0, 1).
    renderer.CommitTriangles();
    // A lit red triangle, the same shape at x + 5: only its upper-left half.
    for (const glm::vec3& p : {glm::vec3(1, 0, 4), glm::vec3(4, 0, 4), glm::vec3(1, 0, 1)})
        renderer.AddVertex(p, 0.0f, glm::ivec3(255, 0, 0));
    // The blue texture is still current here, but lit triangles take their vertex colour: the low
    // blue value checked below would fail otherwise.
    renderer.CommitLitTriangles();
    ClearTarget();
    renderer.Draw(&m_camera);
    const auto pixels = Pixels();
    // Plane: near the first corner and near the spanned fourth corner.
    EXPECT_THAT(Pixel(pixels, 8, 54), ElementsAre(0, 0, 255, 255));
    // Pixel (24, 40) is about (-1.2, 0, 1.3) in the world, beyond the diagonal between the second
    // and third corner, so the spanned half alone can colour it.
    EXPECT_THAT(Pixel(pixels, 24, 40), ElementsAre(0, 0, 255, 255));
    // Triangle: its first corner region is lit red, the fourth corner empty.
    // Its normal is square to the sun's direction: lit by the sky alone.
    const auto inside = Pixel(pixels, 40, 54);
    EXPECT_GT(inside[0], 20);
    EXPECT_LT(inside[2], 8);
    EXPECT_TRUE(IsBlack(Pixel(pixels, 56, 40)));
}

TEST_F(GlowDrawTest, AlphaPlanesThatIgnoreDepthShowOverNearerGeometry)
{
    GeometryRenderer renderer(0);
    renderer.InitShaders();
    // A white sphere in front (y = -1) of two alpha planes at y = 1: the left
    // one respects depth, the right one ignores it.
    renderer.AddVertex(glm::vec3(0, -1, 0), 1.5f, glm::ivec3(255, 255, 255));
    renderer.CommitSWCSpheres();
    renderer.SetBillboardTexture(SolidTexture(255, 255, 0, 255), glm::ivec4(0));
    // The planes share the edge x = 0: x0 = -2 covers -2 to 0 and x0 = 0 covers 0 to 2. The
    // commit's argument ends up in the record's flag, and 1 lets that plane alone show through
    // nearer surfaces.
    for (const float x0 : {-2.0f, 0.0f}) {
        for (const glm::vec3& p : {glm::vec3(x0, 1, 2), glm::vec3(x0 + 2, 1, 2), glm::vec3(x0, 1, -2)})
            renderer.AddVertex(p, 0.0f, glm::ivec3(255, 255, 255));
        renderer.CommitAlphaTriangles(x0 < 0.0f ? 0 : 1);
    }
    ClearTarget();
    renderer.Draw(&m_camera);
    const auto pixels = Pixels();
    // Left of the centre the sphere hides the plane; right of it the plane
    // covers the sphere.
    const auto sphere = Pixel(pixels, 29, 32);
    // Columns 29 and 35 lie on either side of the shared edge at 32, both inside the sphere's
    // outline, so the two results differ by the flag alone.
    EXPECT_GT(sphere[2], 10) << "the sphere, not the yellow plane";
    EXPECT_EQ(sphere[0], sphere[2]);
    EXPECT_THAT(Pixel(pixels, 35, 32), ElementsAre(255, 255, 0, 255));
}

TEST_F(GlowDrawTest, BillboardsShowTheirTextureAroundThePivot)
{
    GeometryRenderer renderer(0);
    renderer.InitShaders();
    // 20 x 10 pixels at 0.1 per pixel: 2 x 1 units. Pivot at the top-left
    // corner: the billboard hangs right and down from the vertex at (1, 0, 1).
    renderer.SetBillboardTexture(SolidTexture(0, 255, 255, 255), glm::ivec4(20, 10, 0, 0));
    // The vector set above holds width and height in pixels, then the pivot measured from the
    // top-left corner; the vertex size is the length of one pixel in world units. The vertex
    // colour is black, yet the texture's colour must show, since the program does not use the
    // vertex colour.
    renderer.AddVertex(glm::vec3(1, 0, 1), 0.1f, glm::ivec4(0, 0, 0, 255));
    renderer.CommitBillboards();
    // Pivot in the middle: centred on (-2, 0, -2).
    renderer.SetBillboardTexture(SolidTexture(255, 0, 255, 255), glm::ivec4(20, 10, 10, 5));
    renderer.AddVertex(glm::vec3(-2, 0, -2), 0.1f, glm::ivec4(0, 0, 0, 255));
    renderer.CommitBillboards();
    ClearTarget();
    renderer.Draw(&m_camera);
    const auto pixels = Pixels();
    // (1..3, 0..1) -> pixels x 38.4..51.2, y 32..38.4.
    EXPECT_THAT(Pixel(pixels, 45, 35), ElementsAre(0, 255, 255, 255));
    // Row 41 is above the pivot's row 38.4 and column 35 left of its column 38.4, so a wrong pivot
    // corner would colour one of them.
    EXPECT_TRUE(IsBlack(Pixel(pixels, 45, 41)));
    EXPECT_TRUE(IsBlack(Pixel(pixels, 35, 35)));
    // (-3..-1, -2.5..-1.5) -> x 12.8..25.6, y 16..22.4.
    EXPECT_THAT(Pixel(pixels, 19, 19), ElementsAre(255, 0, 255, 255));
    EXPECT_TRUE(IsBlack(Pixel(pixels, 19, 24)));
}

} // namespace
