#include "render/GeometryRenderer.h"

#include "render/GL.h"
#include "render/GLBuffer.h"
#include "render/Shader.h"
#include "render/ShaderManager.h"
#include "render/Texture.h"
#include "render/UserGeometrySync.h"
#include "render/VertexAttributes.h"

#include "foundation/Assert.h"
#include "foundation/Camera.h"
#include "foundation/RenderStatistics.h"

#include <glm/geometric.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

namespace {

// Uniforms of the glow programs that SB::Shader keeps no record of.
struct ExtraUniforms {
    int IWV = -1;
    int sunDirection = -1;
    int sunLuminance = -1;
    int skyLuminance = -1;
    int sunDirectionWV = -1;
    int skyDirectionWV = -1;
    int swcAlpha = -1;
    int planeCount = -1;
    int planeList = -1;
    int planeListSize = 0;
    int isLit = -1;
    int hasTexture = -1;
    int hasColor = -1;
    int ignoreDepth = -1;
    int orientation = -1;
};

ExtraUniforms ReadExtraUniforms(const SB::Shader* shader)
{
    ExtraUniforms u;
    if (!shader)
        return u;
    u.IWV = shader->GetUniform("u_IWV").location;
    u.sunDirection = shader->GetUniform("u_sunDirection").location;
    u.sunLuminance = shader->GetUniform("u_sunLuminance").location;
    u.skyLuminance = shader->GetUniform("u_skyLuminance").location;
    u.sunDirectionWV = shader->GetUniform("u_sunDirectionWV").location;
    u.skyDirectionWV = shader->GetUniform("u_skyDirectionWV").location;
    u.swcAlpha = shader->GetUniform("u_swcAlpha").location;
    u.planeCount = shader->GetUniform("u_planeCount").location;
    const SB::Shader::UniformInfo planes = shader->GetUniform("u_planeList[0]");
    u.planeList = planes.location;
    u.planeListSize = planes.size;
    u.isLit = shader->GetUniform("u_isLit").location;
    u.hasTexture = shader->GetUniform("u_hasTexture").location;
    u.hasColor = shader->GetUniform("u_hasColor").location;
    u.ignoreDepth = shader->GetUniform("u_ignoreDepth").location;
    u.orientation = shader->GetUniform("u_orientation").location;
    return u;
}

void SetMatrix(int location, const glm::mat4& m)
{
    if (location != -1)
        glUniformMatrix4fv(location, 1, GL_FALSE, glm::value_ptr(m));
}

void SetGeometryVec3(int location, const glm::vec3& v)
{
    if (location != -1)
        glUniform3f(location, v.x, v.y, v.z);
}

void SetVec4(int location, const glm::vec4& v)
{
    if (location != -1)
        glUniform4f(location, v.x, v.y, v.z, v.w);
}

void SetInt(int location, int value)
{
    if (location != -1)
        glUniform1i(location, value);
}

void SetFloat(int location, float value)
{
    if (location != -1)
        glUniform1f(location, value);
}

void CountDraw(int primitives)
{
    RenderStatistics::GetInstance()->AddDrawCall();
    RenderStatistics::GetInstance()->AddPrimitives(primitives);
}

// Binds a record's texture on unit 0; a record without one samples nothing.
void BindTexture(const std::shared_ptr<SB::Texture>& texture)
{
    if (texture) {
        texture->Bind(0);
    } else {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
}

} // namespace

struct GeometryRenderer::DrawResources {
    ExtraUniforms point, line, cylinder, billboard, triangle, sphere, swcCylinder, alphaTriangle, cube;
    // Streaming buffers: a core-profile context draws nothing from client
    // memory, so every Draw copies the batches into these. 0 until the first
    // Draw creates them.
    SB::GLBuffer vertexBuffer;
    SB::GLBuffer indexBuffer;
    // Every index list and record index of one Draw, one range per pass;
    // keeps its capacity across frames.
    std::vector<uint32_t> indices;
};

GeometryRenderer::GeometryRenderer(int clipPlaneCapacity)
    : m_clipPlanes(static_cast<size_t>(std::max(clipPlaneCapacity, 0)), glm::vec4(0.0f)),
      m_draw(std::make_unique<DrawResources>())
{
    VXASSERT(clipPlaneCapacity >= 0, "GeometryRenderer::GeometryRenderer: negative clip-plane capacity %d",
             clipPlaneCapacity);
}

GeometryRenderer::~GeometryRenderer() = default;

void GeometryRenderer::InitShaders()
{
    ShaderManager& shaders = ShaderManager::GetInstance();
    m_pointProgram = shaders.GetShader("GlowGeometryPoint.fs", "GlowGeometry.vs", "GlowGeometryPoint.gs");
    m_lineProgram = shaders.GetShader("GlowGeometryLine.fs", "GlowGeometry.vs", "GlowGeometryLine.gs");
    m_cylinderProgram = shaders.GetShader("GlowGeometryCylinder.fs", "GlowGeometry.vs", "GlowGeometryCylinder.gs");
    m_billboardProgram =
        shaders.GetShader("GlowGeometryBillboard.fs", "GlowGeometry.vs", "GlowGeometryBillboard.gs");
    m_sphereProgram = shaders.GetShader("SWCSphere.fs", "SWCVertexCommon.vs", "SWCSphere.gs");
    m_swcCylinderProgram = shaders.GetShader("SWCCylinder.fs", "SWCVertexCommon.vs", "SWCCylinder.gs");
    m_triangleProgram = shaders.GetShader("GlowGeometryBillboard.fs", "GlowGeometry.vs", "GeometryPlane.gs");
    m_alphaTriangleProgram =
        shaders.GetShader("GlowGeometryBillboardAlpha.fs", "GlowGeometry.vs", "GeometryPlane.gs");
    m_cubeProgram = shaders.GetShader("GlowGeometryCube.fs", "GlowGeometryCube.vs", "GlowGeometryCube.gs");

    m_draw->point = ReadExtraUniforms(m_pointProgram);
    m_draw->line = ReadExtraUniforms(m_lineProgram);
    m_draw->cylinder = ReadExtraUniforms(m_cylinderProgram);
    m_draw->billboard = ReadExtraUniforms(m_billboardProgram);
    m_draw->triangle = ReadExtraUniforms(m_triangleProgram);
    m_draw->sphere = ReadExtraUniforms(m_sphereProgram);
    m_draw->swcCylinder = ReadExtraUniforms(m_swcCylinderProgram);
    m_draw->alphaTriangle = ReadExtraUniforms(m_alphaTriangleProgram);
    m_draw->cube = ReadExtraUniforms(m_cubeProgram);
}

// ---------------------------------------------------------------------------
// Adding and committing

void GeometryRenderer::AddVertex(const glm::vec3& position, float size, const glm::ivec4& colour)
{
    m_vertices.push_back(MakeVertex(position, size, colour));
}

void GeometryRenderer::AddVertex(const glm::vec3& position, float size, const glm::ivec3& colour)
{
    AddVertex(position, size, glm::ivec4(colour, 255));
}

int GeometryRenderer::TakeNewVertices(int& first)
{
    first = m_commitCursor;
    m_commitCursor = static_cast<int32_t>(m_vertices.size());
    return m_commitCursor;
}

void GeometryRenderer::AppendStrip(std::vector<int32_t>& pairs, int first, int end)
{
    for (int i = first + 1; i < end; ++i) {
        pairs.push_back(i - 1);
        pairs.push_back(i);
    }
}

void GeometryRenderer::CommitPoints()
{
    int first = 0;
    const int end = TakeNewVertices(first);
    for (int i = first; i < end; ++i)
        m_pointIndices.push_back(i);
}

void GeometryRenderer::CommitLineStrip()
{
    int first = 0;
    const int end = TakeNewVertices(first);
    AppendStrip(m_lineIndices, first, end);
}

void GeometryRenderer::CommitCylinderStrip()
{
    int first = 0;
    const int end = TakeNewVertices(first);
    AppendStrip(m_cylinderIndices, first, end);
}

void GeometryRenderer::CommitLineStripWithPoints()
{
    int first = 0;
    const int end = TakeNewVertices(first);
    AppendStrip(m_lineIndices, first, end);
    for (int i = first; i < end; ++i)
        m_pointIndices.push_back(i);
}

void GeometryRenderer::CommitSWCSpheres()
{
    int first = 0;
    const int end = TakeNewVertices(first);
    if (end <= first)
        return;
    const size_t at = m_sphereIndices.size();
    m_sphereIndices.resize(at + static_cast<size_t>(end - first));
    std::iota(m_sphereIndices.begin() + static_cast<std::ptrdiff_t>(at), m_sphereIndices.end(), first);
    m_swcIndexEnd = std::max(m_swcIndexEnd, end);
}

void GeometryRenderer::CommitSWCCylinderStrip()
{
    int first = 0;
    const int end = TakeNewVertices(first);
    AppendStrip(m_swcCylinderIndices, first, end);
    if (end - first >= 2)
        m_swcIndexEnd = std::max(m_swcIndexEnd, end);
}

void GeometryRenderer::CommitSWCStrip()
{
    int first = 0;
    const int end = TakeNewVertices(first);
    AppendStrip(m_swcCylinderIndices, first, end);
    for (int i = first; i < end; ++i)
        m_sphereIndices.push_back(i);
    if (end > first)
        m_swcIndexEnd = std::max(m_swcIndexEnd, end);
}

void GeometryRenderer::ReserveVertices(size_t count)
{
    if (m_vertices.capacity() < m_vertices.size() + count)
        m_vertices.reserve(std::max(m_vertices.size() + count, 2 * m_vertices.capacity()));
}

void GeometryRenderer::AddSWCSpheres(const GlowVertex* vertices, size_t count)
{
    m_vertices.insert(m_vertices.end(), vertices, vertices + count);
    CommitSWCSpheres();
}

GlowVertex* GeometryRenderer::GrowVertices(size_t count)
{
    ReserveVertices(count);
    const size_t first = m_vertices.size();
    m_vertices.resize(first + count);
    return m_vertices.data() + first;
}

void GeometryRenderer::AddSWCCylinders(const GlowVertex* ends, const std::pair<size_t, size_t>* pairs, size_t count)
{
    AddSWCCylindersFrom(ends, 0, pairs, count, nullptr);
}

void GeometryRenderer::AddSWCCylinders(const GlowVertex* ends, const std::pair<size_t, size_t>* pairs, size_t count,
                                       const SliceRunner& run)
{
    AddSWCCylindersFrom(ends, 0, pairs, count, run);
}

void GeometryRenderer::AddSWCCylindersBetween(size_t firstEnd, const std::pair<size_t, size_t>* pairs, size_t count,
                                              const SliceRunner& run)
{
    AddSWCCylindersFrom(nullptr, firstEnd, pairs, count, run);
}

void GeometryRenderer::AddSWCCylindersFrom(const GlowVertex* ends, size_t firstEnd,
                                           const std::pair<size_t, size_t>* pairs, size_t count,
                                           const SliceRunner& run)
{
    if (count == 0) {
        CommitSWCCylinderStrip();
        return;
    }
    // All the room first, so that ends read from this renderer's own
    // vertices stay where they are while the list grows.
    ReserveVertices(2 * count);
    if (!ends)
        ends = m_vertices.data() + firstEnd;
    // Vertices left uncommitted before the batch form one strip with its
    // first cylinder's first end, as a strip commit after them would.
    const int pending = static_cast<int>(m_vertices.size()) - m_commitCursor;
    if (pending > 0) {
        m_vertices.push_back(ends[pairs[0].second]);
        m_vertices.push_back(ends[pairs[0].first]);
        CommitSWCCylinderStrip();
        ++pairs;
        --count;
    }
    const size_t base = m_vertices.size();
    GlowVertex* const out = GrowVertices(2 * count);
    const size_t indexBase = m_swcCylinderIndices.size();
    // Grown as push_back grows, so that batches of a few stay cheap.
    if (m_swcCylinderIndices.capacity() < indexBase + 2 * count)
        m_swcCylinderIndices.reserve(std::max(indexBase + 2 * count, 2 * m_swcCylinderIndices.capacity()));
    m_swcCylinderIndices.resize(indexBase + 2 * count);
    int32_t* const indices = m_swcCylinderIndices.data() + indexBase;
    const auto fill = [ends, pairs, out, indices, base](size_t begin, size_t end) {
        // The ends of a tree's edges lie scattered over `ends`: a pair this
        // far ahead is fetched while the current one is written.
        constexpr size_t kAhead = 16;
        for (size_t i = begin; i < end; ++i) {
            if (i + kAhead < end) {
                __builtin_prefetch(&ends[pairs[i + kAhead].first]);
                __builtin_prefetch(&ends[pairs[i + kAhead].second]);
            }
            out[2 * i] = ends[pairs[i].second];
            out[2 * i + 1] = ends[pairs[i].first];
            indices[2 * i] = static_cast<int32_t>(base + 2 * i);
            indices[2 * i + 1] = static_cast<int32_t>(base + 2 * i + 1);
        }
    };
    if (run)
        run(count, fill);
    else
        fill(0, count);
    m_commitCursor = static_cast<int32_t>(m_vertices.size());
    m_swcIndexEnd = std::max(m_swcIndexEnd, m_commitCursor);
}

void GeometryRenderer::CommitTextured(std::vector<TexturedPrimitive>& records, int flag, bool wholeTriangles,
                                      bool needsTexture, const char* operation)
{
    int first = 0;
    int end = TakeNewVertices(first);
    if (first == end)
        return;
    // Draw would bind nothing and read a record past the last whole triangle,
    // so such vertices are consumed and left out.
    const bool hasTexture = !needsTexture || m_texture != nullptr;
    VXASSERT(hasTexture, "%s: no texture set before the commit; %d vertices are not drawn", operation, end - first);
    if (!hasTexture)
        return;
    if (wholeTriangles) {
        const int remainder = (end - first) % 3;
        VXASSERT(remainder == 0, "%s: %d vertices do not make whole triangles; the last %d are not drawn", operation,
                 end - first, remainder);
        end -= remainder;
    }
    for (int i = first; i < end; ++i) {
        TexturedPrimitive record;
        record.flag = flag;
        record.textureTransform = m_textureTransform;
        record.texture = m_texture;
        record.vertexIndex = i;
        records.push_back(std::move(record));
    }
}

void GeometryRenderer::CommitBillboards()
{
    CommitTextured(m_billboards, 0, false, true, "GeometryRenderer::CommitBillboards");
}

void GeometryRenderer::CommitTriangles()
{
    CommitTextured(m_triangles, 0, true, true, "GeometryRenderer::CommitTriangles");
}

void GeometryRenderer::CommitLitTriangles()
{
    CommitTextured(m_triangles, 1, true, false, "GeometryRenderer::CommitLitTriangles");
}

void GeometryRenderer::CommitAlphaTriangles(uint8_t ignoreDepth)
{
    CommitTextured(m_alphaTriangles, ignoreDepth, true, true, "GeometryRenderer::CommitAlphaTriangles");
}

void GeometryRenderer::CommitCubes()
{
    int first = 0;
    const int end = TakeNewVertices(first);
    for (int i = first; i < end; ++i)
        m_cubes.push_back(CubePrimitive{m_cubeOrientation, i});
}

// ---------------------------------------------------------------------------
// State

void GeometryRenderer::SetBillboardTexture(std::shared_ptr<SB::Texture> texture, const glm::ivec4& textureTransform)
{
    m_texture = std::move(texture);
    m_textureTransform = textureTransform;
}

void GeometryRenderer::SetClipPlanes(const std::vector<glm::vec4>& planes, int count)
{
    const int capacity = static_cast<int>(m_clipPlanes.size());
    const bool fits = count >= 0 && count <= capacity;
    VXASSERT(fits, "GeometryRenderer::SetClipPlanes: %d planes for room for %d", count, capacity);
    count = std::clamp(count, 0, capacity);
    if (!planes.empty()) {
        const bool listed = count <= static_cast<int>(planes.size());
        VXASSERT(listed, "GeometryRenderer::SetClipPlanes: %d planes asked for from a list of %zu", count,
                 planes.size());
        count = std::min(count, static_cast<int>(planes.size()));
        std::copy(planes.begin(), planes.begin() + count, m_clipPlanes.begin());
    }
    m_clipPlaneCount = count;
}

void GeometryRenderer::MarkPersistent()
{
    const auto spheres = static_cast<int32_t>(m_sphereIndices.size());
    const auto cylinders = static_cast<int32_t>(m_swcCylinderIndices.size());
    // A keep-persistent clear keeps spheres + cylinders vertices; an index
    // at or beyond that would point past the kept vertices.
    const int32_t kept = spheres + cylinders;
    const bool whole = m_swcIndexEnd <= kept;
    VXASSERT(whole,
             "GeometryRenderer::MarkPersistent: the skeleton geometry is not the first geometry after a full clear "
             "(%d spheres, %d cylinder indices over %zu vertices); nothing is kept",
             spheres, cylinders, m_vertices.size());
    m_persistentSpheres = whole ? spheres : 0;
    m_persistentSWCCylinders = whole ? cylinders : 0;
}

void GeometryRenderer::Clear(bool keepPersistent)
{
    m_pointIndices.clear();
    m_lineIndices.clear();
    m_cylinderIndices.clear();
    m_billboards.clear();
    m_triangles.clear();
    m_alphaTriangles.clear();
    m_cubes.clear();
    if (keepPersistent) {
        const int32_t kept = m_persistentSpheres + m_persistentSWCCylinders;
        m_sphereIndices.resize(static_cast<size_t>(m_persistentSpheres), 0);
        m_swcCylinderIndices.resize(static_cast<size_t>(m_persistentSWCCylinders), 0);
        m_vertices.resize(static_cast<size_t>(kept), MakeVertex(glm::vec3(0.0f), 0.0f, glm::ivec4(0)));
        m_commitCursor = kept;
        // What stays was below `kept` when it was marked.
        m_swcIndexEnd = std::min(m_swcIndexEnd, kept);
    } else {
        m_vertices.clear();
        m_sphereIndices.clear();
        m_swcCylinderIndices.clear();
        m_commitCursor = 0;
        m_swcIndexEnd = 0;
    }
}

// ---------------------------------------------------------------------------
// Composite shapes

void GeometryRenderer::DrawDashedLine(UserGeometrySync* sync, const glm::vec3& a, const glm::vec3& b,
                                      float dashLength, float width, const glm::ivec4& colour)
{
    const glm::vec3 delta = b - a;
    const float length = glm::length(delta);
    const bool finite = std::isfinite(length);
    VXASSERT(finite, "GeometryRenderer::DrawDashedLine: the segment has no finite length");
    if (!finite)
        return;
    const bool positive = dashLength > 0.0f;
    VXASSERT(positive, "GeometryRenderer::DrawDashedLine: dash length %g is not positive; drawn solid",
             static_cast<double>(dashLength));
    if (!positive)
        dashLength = std::max(length, 0.0f);
    // A zero-length segment has no direction: its one dash stays at a.
    const glm::vec3 direction = length > 0.0f ? delta / length : glm::vec3(0.0f);
    // Counting dashes keeps t growing even where adding 2d to a large t
    // would no longer change it.
    for (int64_t dash = 0;; ++dash) {
        const float t = 2.0f * dashLength * static_cast<float>(dash);
        if (dash > 0 && !(t < length))
            break;
        const float end = std::min(t + dashLength, length);
        AddVertex(a + direction * t, width, colour);
        AddVertex(a + direction * end, width, colour);
        if (sync)
            sync->CommitLineStrip();
        CommitLineStrip();
    }
}

void GeometryRenderer::DrawCross(UserGeometrySync* sync, const glm::vec3& centre, float halfLength,
                                 float pointSize, const glm::ivec4& colour)
{
    for (int axis = 0; axis < 3; ++axis) {
        glm::vec3 arm(0.0f);
        arm[axis] = halfLength;
        AddVertex(centre + arm, pointSize, colour);
        AddVertex(centre - arm, pointSize, colour);
        if (sync)
            sync->CommitLineStrip();
        CommitLineStrip();
    }
}

void GeometryRenderer::DrawWireBox(UserGeometrySync* sync, const glm::vec3& cornerA, const glm::vec3& cornerB,
                                   const glm::mat4& transform, float dashLength, float width,
                                   const glm::ivec4& colour)
{
    const glm::vec3& p = cornerA;
    const glm::vec3& q = cornerB;
    // Corner index: bit 0 takes x from B, bit 1 y, bit 2 z.
    glm::vec3 corners[8];
    for (int i = 0; i < 8; ++i)
        corners[i] = glm::vec3((i & 1) ? q.x : p.x, (i & 2) ? q.y : p.y, (i & 4) ? q.z : p.z);
    if (transform != glm::mat4(1.0f)) {
        for (glm::vec3& corner : corners)
            corner = glm::vec3(transform * glm::vec4(corner, 1.0f));
    }
    // Around each face: A, (Bx, Ay), (Bx, By), (Ax, By).
    const int ring[4] = {0, 1, 3, 2};
    if (dashLength > 0.0f) {
        for (const int face : {0, 4}) {
            for (int k = 0; k < 4; ++k)
                DrawDashedLine(sync, corners[face + ring[k]], corners[face + ring[(k + 1) % 4]], dashLength, width,
                               colour);
        }
        for (int k = 0; k < 4; ++k)
            DrawDashedLine(sync, corners[ring[k]], corners[4 + ring[k]], dashLength, width, colour);
        return;
    }
    // One strip: A's face closed, up the edge at (Ax, Ay), B's face closed.
    for (const int face : {0, 4}) {
        for (int k = 0; k <= 4; ++k)
            AddVertex(corners[face + ring[k % 4]], width, colour);
    }
    if (sync)
        sync->CommitLineStrip();
    CommitLineStrip();
    for (int k = 1; k < 4; ++k) {
        AddVertex(corners[ring[k]], width, colour);
        AddVertex(corners[4 + ring[k]], width, colour);
        if (sync)
            sync->CommitLineStrip();
        CommitLineStrip();
    }
}

// ---------------------------------------------------------------------------
// Drawing

void GeometryRenderer::Draw(const SB::Camera* camera)
{
    Draw(camera, glm::mat4(1.0f));
}

void GeometryRenderer::Draw(const SB::Camera* camera, const glm::mat4& world)
{
    glDepthFunc(GL_LESS);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_TRUE);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);

    const bool ready = camera != nullptr && m_pointProgram != nullptr;
    VXASSERT(ready, "GeometryRenderer::Draw: %s", camera ? "InitShaders has not run" : "no camera");
    if (!ready)
        return;

    const glm::mat4& view = *camera->GetViewMatrix();
    const glm::mat4& projection = *camera->GetProjectionMatrix();
    const glm::mat4 worldView = view * world;
    const glm::mat4 worldViewProjection = projection * worldView;

    // The passes in drawing order, each with its slice of the index buffer.
    std::vector<uint32_t>& indices = m_draw->indices;
    indices.clear();
    auto append = [&indices](const std::vector<int32_t>& list) {
        const size_t offset = indices.size();
        indices.insert(indices.end(), list.begin(), list.end());
        return offset;
    };
    auto appendRecords = [&indices](const auto& records) {
        const size_t offset = indices.size();
        for (const auto& record : records)
            indices.push_back(static_cast<uint32_t>(record.vertexIndex));
        return offset;
    };
    const size_t sphereOffset = append(m_sphereIndices);
    const size_t swcCylinderOffset = append(m_swcCylinderIndices);
    const size_t lineOffset = append(m_lineIndices);
    const size_t pointOffset = append(m_pointIndices);
    const size_t cylinderOffset = append(m_cylinderIndices);
    const size_t billboardOffset = appendRecords(m_billboards);
    const size_t triangleOffset = appendRecords(m_triangles);
    const size_t alphaTriangleOffset = appendRecords(m_alphaTriangles);
    const size_t cubeOffset = appendRecords(m_cubes);

    const bool anything = !indices.empty() && !m_vertices.empty();
    if (anything) {
        if (m_draw->vertexBuffer.IsEmpty()) {
            m_draw->vertexBuffer = SB::GLBuffer::Generate();
            m_draw->indexBuffer = SB::GLBuffer::Generate();
        }
        // A fresh store each Draw, so the driver need not wait for the
        // previous eye's draws that read the old one.
        glBindBuffer(GL_ARRAY_BUFFER, m_draw->vertexBuffer.GetId());
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(m_vertices.size() * sizeof(GlowVertex)),
                     m_vertices.data(), GL_STREAM_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_draw->indexBuffer.GetId());
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(uint32_t)),
                     indices.data(), GL_STREAM_DRAW);
    }

    auto beginPass = [&](const SB::Shader& shader) {
        SB::UseProgram(shader);
        SetMatrix(shader.u_WVP.location, worldViewProjection);
        SetMatrix(shader.u_WV.location, worldView);
        SetMatrix(shader.u_P.location, projection);
        SB::EnableVertexAttributes(
            {
                {shader.a_pos.location, 3, GL_FLOAT, offsetof(GlowVertex, x)},
                {shader.a_weight.location, 1, GL_FLOAT, offsetof(GlowVertex, size)},
                {shader.a_color.location, 4, GL_UNSIGNED_BYTE, offsetof(GlowVertex, r)},
            },
            sizeof(GlowVertex));
    };
    auto endPass = [](const SB::Shader& shader) {
        SB::DisableVertexAttributes({shader.a_pos.location, shader.a_weight.location, shader.a_color.location});
    };
    auto drawElements = [](GLenum mode, size_t count, size_t offset) {
        glDrawElements(mode, static_cast<GLsizei>(count), GL_UNSIGNED_INT,
                       reinterpret_cast<const void*>(offset * sizeof(uint32_t)));
    };
    auto setSkeletonUniforms = [&](const ExtraUniforms& u) {
        SetMatrix(u.IWV, glm::inverse(worldView));
        SetGeometryVec3(u.sunDirection, glm::vec3(1.0f, 0.0f, 1.0f));
        SetGeometryVec3(u.sunLuminance, glm::vec3(0.7f));
        SetGeometryVec3(u.skyLuminance, glm::vec3(0.3f));
        SetVec4(u.sunDirectionWV, view * glm::vec4(1.0f, 0.0f, 1.0f, 0.0f));
        SetVec4(u.skyDirectionWV, view * glm::vec4(0.0f, 0.0f, 1.0f, 0.0f));
        SetFloat(u.swcAlpha, m_swcAlpha);
        SetInt(u.planeCount, m_clipPlaneCount);
        // The whole array, also the planes beyond the count.
        const int planes = std::min(static_cast<int>(m_clipPlanes.size()), u.planeListSize);
        if (u.planeList != -1 && planes > 0)
            glUniform4fv(u.planeList, planes, glm::value_ptr(m_clipPlanes[0]));
    };

    if (anything && !m_sphereIndices.empty()) {
        beginPass(*m_sphereProgram);
        setSkeletonUniforms(m_draw->sphere);
        drawElements(GL_POINTS, m_sphereIndices.size(), sphereOffset);
        endPass(*m_sphereProgram);
        CountDraw(static_cast<int>(m_sphereIndices.size()));
    }

    glDisable(GL_CULL_FACE);

    if (anything && m_swcCylinderIndices.size() >= 2) {
        beginPass(*m_swcCylinderProgram);
        setSkeletonUniforms(m_draw->swcCylinder);
        drawElements(GL_LINES, m_swcCylinderIndices.size(), swcCylinderOffset);
        endPass(*m_swcCylinderProgram);
        CountDraw(static_cast<int>(m_swcCylinderIndices.size() / 2));
    }

    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthFunc(GL_LEQUAL);

    if (anything && m_lineIndices.size() >= 2) {
        beginPass(*m_lineProgram);
        drawElements(GL_LINES, m_lineIndices.size(), lineOffset);
        endPass(*m_lineProgram);
        CountDraw(static_cast<int>(m_lineIndices.size() / 2));
    }
    if (anything && !m_pointIndices.empty()) {
        beginPass(*m_pointProgram);
        drawElements(GL_POINTS, m_pointIndices.size(), pointOffset);
        endPass(*m_pointProgram);
        CountDraw(static_cast<int>(m_pointIndices.size()));
    }
    if (anything && m_cylinderIndices.size() >= 2) {
        beginPass(*m_cylinderProgram);
        drawElements(GL_LINES, m_cylinderIndices.size(), cylinderOffset);
        endPass(*m_cylinderProgram);
        CountDraw(static_cast<int>(m_cylinderIndices.size() / 2));
    }
    if (anything && !m_billboards.empty()) {
        const SB::Shader& shader = *m_billboardProgram;
        const ExtraUniforms& u = m_draw->billboard;
        beginPass(shader);
        SetInt(shader.u_texture.location, 0);
        for (size_t i = 0; i < m_billboards.size(); ++i) {
            const TexturedPrimitive& record = m_billboards[i];
            SetInt(u.isLit, 0);
            SetVec4(shader.u_textureTransform.location, glm::vec4(record.textureTransform));
            BindTexture(record.texture);
            drawElements(GL_POINTS, 1, billboardOffset + i);
            CountDraw(2);
        }
        endPass(shader);
    }
    if (anything && m_triangles.size() >= 3) {
        const SB::Shader& shader = *m_triangleProgram;
        const ExtraUniforms& u = m_draw->triangle;
        beginPass(shader);
        SetInt(shader.u_texture.location, 0);
        for (size_t i = 0; i + 3 <= m_triangles.size(); i += 3) {
            const TexturedPrimitive& record = m_triangles[i];
            if (record.flag != 0) {
                SetInt(u.isLit, 1);
                SetGeometryVec3(u.sunDirection, glm::vec3(0.7071068f, 0.0f, 0.7071068f));
                SetGeometryVec3(u.sunLuminance, glm::vec3(0.7f));
                SetGeometryVec3(u.skyLuminance, glm::vec3(0.3f));
                SetInt(u.hasTexture, 0);
                SetInt(u.hasColor, 1);
            } else {
                SetInt(u.isLit, 0);
            }
            SetVec4(shader.u_textureTransform.location, glm::vec4(record.textureTransform));
            BindTexture(record.texture);
            drawElements(GL_TRIANGLES, 3, triangleOffset + i);
            CountDraw(2);
        }
        endPass(shader);
    }
    if (anything && m_alphaTriangles.size() >= 3) {
        const SB::Shader& shader = *m_alphaTriangleProgram;
        const ExtraUniforms& u = m_draw->alphaTriangle;
        beginPass(shader);
        SetInt(shader.u_texture.location, 0);
        for (size_t i = 0; i + 3 <= m_alphaTriangles.size(); i += 3) {
            const TexturedPrimitive& record = m_alphaTriangles[i];
            SetVec4(shader.u_textureTransform.location, glm::vec4(record.textureTransform));
            SetInt(u.ignoreDepth, record.flag);
            BindTexture(record.texture);
            drawElements(GL_TRIANGLES, 3, alphaTriangleOffset + i);
            CountDraw(2);
        }
        endPass(shader);
    }
    if (anything && !m_cubes.empty()) {
        const SB::Shader& shader = *m_cubeProgram;
        const ExtraUniforms& u = m_draw->cube;
        beginPass(shader);
        SetMatrix(shader.u_VP.location, projection * view);
        SetMatrix(shader.u_W.location, world);
        SetGeometryVec3(u.sunDirection, glm::vec3(1.0f, 0.0f, 1.0f));
        SetGeometryVec3(u.sunLuminance, glm::vec3(0.5f));
        SetGeometryVec3(u.skyLuminance, glm::vec3(0.8f));
        SetVec4(shader.u_eyePosition.location, *camera->GetInverseViewMatrix() * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
        for (size_t i = 0; i < m_cubes.size(); ++i) {
            SetMatrix(u.orientation, m_cubes[i].orientation);
            drawElements(GL_POINTS, 1, cubeOffset + i);
            CountDraw(12);
        }
        endPass(shader);
    }

    glEnable(GL_CULL_FACE);
    if (anything) {
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
}
