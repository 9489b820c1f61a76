// GeometryRenderer: the immediate-mode renderer of simple glowing shapes:
// points, line segments, cylinders, textured billboards and planes, small
// oriented cubes, and the lit spheres and cylinders of neuron skeletons.
//
// Callers add coloured vertices, then commit the vertices added since the
// last commit (from the commit cursor to the end) as one kind of primitive.
// The renderer keeps one index list or record array per kind, draws them all
// in one Draw per eye and is cleared afterwards. The vertex array and the
// commit cursor are part of the public contract: the user-geometry sync reads
// the uncommitted vertices before the renderer's own commit moves the cursor.
//
// Ownership: the application core owns one renderer (no clip planes) for the
// lifetime of the application; every open project owns a pair with room for
// 10 clip planes. The programs belong to the shader cache; textures are
// shared, one reference per textured record plus the current texture.
//
// Thread safety: the renderer holds no lock. Adding, committing,
// MarkPersistent and Clear make no GL calls and may run on any thread that
// has the renderer to itself (a project refills the renderer it is not
// drawing on a worker thread). InitShaders, Draw, DrawUserFigure (it takes
// the face texture from the texture cache) and the destructor of a renderer
// that holds textures run on the thread that owns the GL context.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace SB {
class Camera;
class Shader;
class Texture;
} // namespace SB

class UserGeometrySync;

// The unit of all glow geometry; tightly packed, 20 bytes, read by the GPU
// and by the user-geometry sync as it is.
//
// A default-constructed vertex is left unset, like a float: the renderer's
// list grows by millions of vertices per frame and each is written once, so
// growing it must not write them first. Make vertices with
// GeometryRenderer::MakeVertex.
struct GlowVertex {
    // Written out rather than defaulted: a defaulted constructor would let
    // value-initialisation (std::vector::resize) zero every vertex.
    GlowVertex() noexcept {}
    float x, y, z; // in the space of Draw's world matrix
    float size;    // radius or width; each program reads it its own way
    uint8_t r, g, b, a; // 0-255
};
static_assert(sizeof(GlowVertex) == 20, "glow vertices are 20 bytes");

// One billboard, or one corner of a plane (three consecutive records make
// one triangle).
struct TexturedPrimitive {
    // Billboards 0; triangles 1 when lit; alpha triangles the ignore-depth value.
    int32_t flag = 0;
    glm::ivec4 textureTransform{0};
    std::shared_ptr<SB::Texture> texture;
    int32_t vertexIndex = 0;
};

struct CubePrimitive {
    glm::mat4 orientation{0.0f};
    int32_t vertexIndex = 0;
};

class GeometryRenderer {
public:
    // `clipPlaneCapacity` fixes the size of the clip-plane array: 0 for the
    // application's renderer, 10 for a project's.
    explicit GeometryRenderer(int clipPlaneCapacity);
    ~GeometryRenderer();
    GeometryRenderer(const GeometryRenderer&) = delete;
    GeometryRenderer& operator=(const GeometryRenderer&) = delete;

    // Fetches the nine programs from the shader cache. Called by the owner
    // right after construction, on the GL thread.
    void InitShaders();

    // Appends one vertex; each colour component keeps its low 8 bits, so
    // callers pass 0-255. The ivec3 form has alpha 255.
    void AddVertex(const glm::vec3& position, float size, const glm::ivec4& colour);
    void AddVertex(const glm::vec3& position, float size, const glm::ivec3& colour);
    // The vertex AddVertex appends for these values.
    static GlowVertex MakeVertex(const glm::vec3& position, float size, const glm::ivec4& colour)
    {
        const auto low = [](int component) { return static_cast<uint8_t>(static_cast<unsigned>(component) & 0xFFu); };
        GlowVertex vertex;
        vertex.x = position.x;
        vertex.y = position.y;
        vertex.z = position.z;
        vertex.size = size;
        vertex.r = low(colour.r);
        vertex.g = low(colour.g);
        vertex.b = low(colour.b);
        vertex.a = low(colour.a);
        return vertex;
    }

    // Each commit consumes the vertices from the commit cursor to the end and
    // moves the cursor to the vertex count. A strip joins consecutive new
    // vertices; two strip commits are never joined to each other.
    void CommitPoints();
    void CommitLineStrip();
    void CommitCylinderStrip();
    // The strip as line segments and every vertex of it as a point.
    void CommitLineStripWithPoints();
    void CommitSWCSpheres();
    void CommitSWCCylinderStrip();
    // The strip as skeleton cylinders and every vertex of it as a sphere.
    void CommitSWCStrip();

    // Bulk skeleton geometry, for builds of millions of vertices: each call
    // leaves the same vertices, indices and cursor as the single-vertex
    // calls it names, without a call per vertex. Vertices added before and
    // not yet committed are committed with the batch as the named commit
    // would.
    //
    // The calls that take a SliceRunner write their batch into storage
    // sized beforehand, each slice of the batch to its own part of the
    // lists, so that the runner may fill the slices on several threads; the
    // result is the same for any runner. An empty runner fills the whole
    // batch on the calling thread.
    using SliceRunner =
        std::function<void(size_t count, const std::function<void(size_t begin, size_t end)>& fill)>;
    // Room for `count` vertices beyond the current ones, so that a large
    // build grows the vertex list once.
    void ReserveVertices(size_t count);
    // `count` vertices appended, then CommitSWCSpheres.
    void AddSWCSpheres(const GlowVertex* vertices, size_t count);
    // For each of the `count` pairs (child, parent) of positions in `ends`:
    // ends[parent] and ends[child] appended, then CommitSWCCylinderStrip. The
    // ends may be read in any order: their memory is fetched ahead.
    void AddSWCCylinders(const GlowVertex* ends, const std::pair<size_t, size_t>* pairs, size_t count);
    // The same, the pairs cut into slices by `run`.
    void AddSWCCylinders(const GlowVertex* ends, const std::pair<size_t, size_t>* pairs, size_t count,
                         const SliceRunner& run);
    // `count` vertices make(0) .. make(count - 1) appended, then
    // CommitSWCSpheres: the spheres built in place, without a table of them.
    // With a runner `make` is called from the runner's threads, each i once.
    template <typename Make>
    void AddSWCSpheresFrom(size_t count, Make&& make, const SliceRunner& run = nullptr)
    {
        GlowVertex* const spheres = GrowVertices(count);
        const auto fill = [spheres, &make](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
                spheres[i] = make(i);
        };
        if (run)
            run(count, fill);
        else
            fill(0, count);
        CommitSWCSpheres();
    }
    // AddSWCCylinders with the ends taken from this renderer's own vertices,
    // from `firstEnd` on (spheres just added, say).
    void AddSWCCylindersBetween(size_t firstEnd, const std::pair<size_t, size_t>* pairs, size_t count,
                                const SliceRunner& run = nullptr);
    // One billboard per vertex with the current texture and transform. With
    // no current texture the vertices are consumed and nothing is drawn (an
    // assertion reports the caller).
    void CommitBillboards();
    // Planes of three corners each, unlit and textured: the corners v0, v1,
    // v2 span the parallelogram v0, v1, v2, v1 + v2 - v0, v0 at the top left
    // of the texture, v1 at its top right, v2 at its bottom left. The
    // vertices are committed in whole triangles; a remainder of one or two
    // vertices is consumed without a record (an assertion reports the
    // caller), as is everything when there is no current texture.
    void CommitTriangles();
    // Lit triangles in the vertex colours (the texture is not sampled, and
    // none need be set).
    void CommitLitTriangles();
    // Alpha-blended textured planes; `ignoreDepth` 1 makes them draw over
    // everything before them.
    void CommitAlphaTriangles(uint8_t ignoreDepth);
    // One cube per vertex, centred on it, half an edge as long as the vertex
    // size, turned by the current cube orientation.
    void CommitCubes();

    // The texture and transform of later billboard and plane commits: the
    // texture's size in pixels in x and y, then the billboard's pivot in
    // pixels from its top-left corner (callers pass half the size, or 0, 0).
    void SetBillboardTexture(std::shared_ptr<SB::Texture> texture, const glm::ivec4& textureTransform);
    void SetCubeOrientation(const glm::mat4& orientation) { m_cubeOrientation = orientation; }
    // Sets the number of planes in use and copies that many planes from a
    // non-empty list (an empty list keeps the stored planes). A count beyond
    // the capacity, or beyond a non-empty list, is reported and clamped.
    void SetClipPlanes(const std::vector<glm::vec4>& planes, int count);
    // Nothing is clipped; the stored planes stay.
    void ClearClipPlanes() { m_clipPlaneCount = 0; }
    // Opacity of the skeleton passes.
    void SetSWCAlpha(float alpha) { m_swcAlpha = alpha; }

    // Records the current sphere and skeleton-cylinder lists as the part that
    // a keep-persistent Clear keeps. Persistent geometry is the first
    // geometry after a full clear: one vertex per sphere, two per cylinder
    // segment. A persistent part that refers to vertices beyond that count is
    // reported and not recorded (it would leave indices past the vertices).
    void MarkPersistent();
    // Empties the points, lines, cylinders, textured records and cubes.
    // Without `keepPersistent` it also empties the vertices, spheres and
    // skeleton cylinders; with it those are cut back to the persistent part
    // (grown with zeros when they had been emptied since). Clip planes, alpha,
    // current texture, transforms and the persistent counts stay.
    void Clear(bool keepPersistent);

    // Draws every batch with the camera's view and projection; the vertices
    // are in the space of `world`. GL thread only.
    void Draw(const SB::Camera* camera, const glm::mat4& world);
    void Draw(const SB::Camera* camera);

    // The 12 edges of the box spanned by two opposite corners, taken through
    // `transform` unless it is exactly the identity; dashed when
    // `dashLength` is above 0, else solid. Every strip is recorded in `sync`
    // (null records nothing) right before the renderer's own commit.
    void DrawWireBox(UserGeometrySync* sync, const glm::vec3& cornerA, const glm::vec3& cornerB,
                     const glm::mat4& transform, float dashLength, float width, const glm::ivec4& colour);
    // Dashes of `dashLength` with gaps as long from a to b, each dash its own
    // line strip recorded in `sync` first; at least one dash, and a segment
    // shorter than a dash is one dash from a to b. A non-positive dash length
    // is reported and the segment drawn solid.
    void DrawDashedLine(UserGeometrySync* sync, const glm::vec3& a, const glm::vec3& b, float dashLength,
                        float width, const glm::ivec4& colour);
    // A cross of three axis-aligned segments through `centre`, each
    // 2 x `halfLength` long and its own two-vertex line strip, in the order
    // X, Y, Z; each strip is recorded in `sync` (null records nothing) right
    // before the renderer's own commit. Call it on the renderer the sync
    // reads.
    void DrawCross(UserGeometrySync* sync, const glm::vec3& centre, float halfLength, float pointSize,
                   const glm::ivec4& colour);

    // The user pictogram: a box-shaped head for `transform` (its columns are
    // the figure's axes, unnormalised) in half the given colour, with a face
    // plate and features that show `emotion` (0 neutral, 1 happy, 2 sad,
    // 3 angry, 4 party, 5 late updates) and move with `voiceLevel` (0-1).
    // Without `full` only the outline is drawn. GL thread only.
    void DrawUserFigure(const glm::ivec3& colour, const glm::mat4& transform, float voiceLevel, bool full,
                        int emotion);
    // The upright party hat in half the given colour.
    void DrawPartyHat(const glm::ivec3& colour, const glm::mat4& transform);

    // Read access for the user-geometry sync, owners and tests.
    const std::vector<GlowVertex>& GetVertices() const { return m_vertices; }
    int GetCommitCursor() const { return m_commitCursor; }
    const std::vector<int32_t>& GetPointIndices() const { return m_pointIndices; }
    const std::vector<int32_t>& GetLineIndices() const { return m_lineIndices; }
    const std::vector<int32_t>& GetCylinderIndices() const { return m_cylinderIndices; }
    const std::vector<int32_t>& GetSphereIndices() const { return m_sphereIndices; }
    const std::vector<int32_t>& GetSWCCylinderIndices() const { return m_swcCylinderIndices; }
    const std::vector<TexturedPrimitive>& GetBillboards() const { return m_billboards; }
    const std::vector<TexturedPrimitive>& GetTriangles() const { return m_triangles; }
    const std::vector<TexturedPrimitive>& GetAlphaTriangles() const { return m_alphaTriangles; }
    const std::vector<CubePrimitive>& GetCubes() const { return m_cubes; }
    const std::vector<glm::vec4>& GetClipPlanes() const { return m_clipPlanes; }
    int GetClipPlaneCount() const { return m_clipPlaneCount; }
    const std::shared_ptr<SB::Texture>& GetTexture() const { return m_texture; }
    const glm::ivec4& GetTextureTransform() const { return m_textureTransform; }
    float GetSWCAlpha() const { return m_swcAlpha; }

private:
    struct DrawResources;

    // The vertex list grown by `count` and the first of the new vertices,
    // which the caller overwrites.
    GlowVertex* GrowVertices(size_t count);
    // AddSWCCylinders from `ends`, or from this renderer's vertices at
    // `firstEnd` when `ends` is null.
    void AddSWCCylindersFrom(const GlowVertex* ends, size_t firstEnd, const std::pair<size_t, size_t>* pairs,
                             size_t count, const SliceRunner& run);
    // The range of vertices a commit consumes; moves the cursor past them.
    int TakeNewVertices(int& first);
    void AppendStrip(std::vector<int32_t>& pairs, int first, int end);
    void CommitTextured(std::vector<TexturedPrimitive>& records, int flag, bool wholeTriangles,
                        bool needsTexture, const char* operation);
    void DrawFigureHat(const glm::mat4& transform, const glm::ivec4& colour, float tilt);

    std::vector<GlowVertex> m_vertices;
    std::vector<int32_t> m_pointIndices;
    std::vector<int32_t> m_lineIndices;       // pairs
    std::vector<int32_t> m_cylinderIndices;   // pairs
    std::vector<int32_t> m_sphereIndices;
    std::vector<int32_t> m_swcCylinderIndices; // pairs
    std::vector<TexturedPrimitive> m_billboards;
    std::vector<TexturedPrimitive> m_triangles;      // three records per triangle
    std::vector<TexturedPrimitive> m_alphaTriangles; // three records per triangle
    std::vector<CubePrimitive> m_cubes;
    std::vector<glm::vec4> m_clipPlanes; // fixed size: the capacity
    std::shared_ptr<SB::Texture> m_texture;
    glm::mat4 m_cubeOrientation{0.0f};
    glm::ivec4 m_textureTransform{0};
    int32_t m_commitCursor = 0;
    // One past the largest index in the sphere and skeleton-cylinder lists,
    // kept as they grow so that MarkPersistent need not read them.
    int32_t m_swcIndexEnd = 0;
    int32_t m_persistentSpheres = 0;
    int32_t m_persistentSWCCylinders = 0;
    SB::Shader* m_pointProgram = nullptr;
    SB::Shader* m_lineProgram = nullptr;
    SB::Shader* m_cylinderProgram = nullptr;
    SB::Shader* m_billboardProgram = nullptr;
    SB::Shader* m_triangleProgram = nullptr;
    SB::Shader* m_sphereProgram = nullptr;
    SB::Shader* m_swcCylinderProgram = nullptr;
    SB::Shader* m_alphaTriangleProgram = nullptr;
    SB::Shader* m_cubeProgram = nullptr;
    float m_swcAlpha = 1.0f;
    int32_t m_clipPlaneCount = 0;
    // Uniform locations the programs' built-in records lack, the streaming
    // buffers and the index scratch of Draw. Created with the renderer; its
    // GL objects only on the first Draw.
    std::unique_ptr<DrawResources> m_draw;
};
