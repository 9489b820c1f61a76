/*
 * Draws volume blocks into an offscreen colour target and then composites that target over the
 * caller's framebuffer. A frame runs from BeginFrame, which saves GL state, converts the scene
 * depth to model-space distances and clears the target, through one RenderBlock per block, to
 * EndFrame, which restores the bindings and blits. Before a block is drawn, its outline may be set
 * and then the colour target bound as a texture, because the block program reads the pixels it is
 * about to write; the footprints recorded there decide when a texture barrier is due. The camera
 * frame pair does the same without the depth pass and the final blit. Grids, their shared indices
 * and the programs come from Init.
 */
#include "volumerender/DenseVoxelRenderer.h"

#include "volumerender/detail/ComputeSupport.h"

#include "render/GL.h"
#include "render/Shader.h"
#include "render/ShaderManager.h"
#include "render/Texture.h"
#include "render/TextureManager.h"

#include "foundation/Assert.h"
#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// These units have to stay clear of 0, 1 and 5, which RenderBlock assigns to the two voxel
// samplers and the colour map.
constexpr int kNoiseUnit = 2;
constexpr int kColorTargetUnit = 3;
constexpr int kDenseDepthUnit = 4;
constexpr int kDenseMaskUnit = 6;
constexpr GLsizei kGridStride = sizeof(DenseVoxelRenderer::GridVertex);

// A negative location means the program does not use the attribute. The divisor is set back to 0
// in case an instanced draw left this attribute slot advancing per instance.
void EnableGridAttribute(int location, size_t offset)
{
    if (location < 0)
        return;
    const GLuint index = static_cast<GLuint>(location);
    glEnableVertexAttribArray(index);
    glVertexAttribPointer(index, 2, GL_FLOAT, GL_FALSE, kGridStride, reinterpret_cast<const void*>(offset));
    glVertexAttribDivisor(index, 0);
}

void DisableGridAttribute(int location)
{
    if (location >= 0)
        glDisableVertexAttribArray(static_cast<GLuint>(location));
}

void UploadArrayBuffer(GLuint buffer, const std::vector<DenseVoxelRenderer::GridVertex>& grid)
{
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    // An empty grid is fine here: sizeof does not evaluate grid[0], so the call just allocates
    // zero bytes.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(grid.size() * sizeof(grid[0])), grid.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// A program the renderer owns; the current-program record must not keep
// naming it once deleted, or a later program given the same name would be
// taken as current already.
void DeleteOwnedProgram(std::unique_ptr<SB::Shader>& shader)
{
    if (!shader)
        return;
    const unsigned program = shader->GetProgram();
    if (program != SB::Shader::kNoProgram && program != 0) {
        // OpenGL only marks a program for deletion while it is current, so it is unbound first to
        // let the delete take effect.
        if (SB::GetCurrentProgram() == static_cast<int>(program)) {
            glUseProgram(0);
            SB::SetCurrentProgram(0);
        }
        glDeleteProgram(program);
    }
    shader.reset();
}

// A block's offset into the noise texture, drawn afresh for every block.
glm::vec2 NextNoiseOffset()
{
    // Both components are multiples of 1/1024 from 0 up to 1023/1024. Two numbers are taken from
    // the shared rand sequence per call, which SkipBlockNoise relies on.
    const float x = static_cast<float>(std::rand() % 1024) / 1024.0f;
    const float y = static_cast<float>(std::rand() % 1024) / 1024.0f;
    return glm::vec2(x, y);
}

Raster EmptyMask()
{
    return Raster::ConstructEmpty(Raster::R16, glm::ivec3(4, 4, 4));
}

// Twice the signed area of the triangle (o, a, b): positive when b lies to
// the left of o -> a.
float Cross(const glm::vec2& o, const glm::vec2& a, const glm::vec2& b)
{
    // For o = (0, 0), a = (1, 0) and b = (0, 1) this gives 1 * 1 - 0 * 0 = 1, a left turn;
    // swapping a and b gives -1.
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// The convex hull, counter-clockwise, without collinear points (Andrew's
// monotone chain).
std::vector<glm::vec2> ConvexHull(std::vector<glm::vec2> points)
{
    // The chain needs its points ordered by x, then y. Sorting also puts equal points side by
    // side, which std::unique needs to drop them all.
    std::sort(points.begin(), points.end(),
              [](const glm::vec2& a, const glm::vec2& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    points.erase(std::unique(points.begin(), points.end()), points.end());
    if (points.size() < 3)
        return points;
    // The lower and the upper chain each take at most one slot per point, so twice the count is
    // enough.
    std::vector<glm::vec2> hull(2 * points.size());
    size_t k = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        // Builds the lower chain. The comparison includes 0 so that points in line go too: with
        // (0, 0), (1, 0), (2, 0) the cross product is 0 and the middle point is dropped.
        while (k >= 2 && Cross(hull[k - 2], hull[k - 1], points[i]) <= 0.0f)
            --k;
        hull[k++] = points[i];
    }
    // Builds the upper chain backwards. The decrement in the condition makes the first point
    // visited the last but one, as the last already ends the lower chain, and the limit k + 1
    // keeps this loop from popping anything of the lower chain.
    for (size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && Cross(hull[k - 2], hull[k - 1], points[i]) <= 0.0f)
            --k;
        hull[k++] = points[i];
    }
    // The upper chain ends on the starting point, which is cut off here. The unit square's corners
    // leave k = 5 and a hull of (0, 0), (1, 0), (1, 1), (0, 1). Points all in one line leave just
    // the two ends.
    hull.resize(k - 1);
    return hull;
}

// Whether an edge of `a` has all of `b` on its outer side or on its line.
bool SeparatedByAnEdgeOf(const std::vector<glm::vec2>& a, const std::vector<glm::vec2>& b)
{
    // Since the polygons run counter-clockwise, their inside lies to the left of each edge and a
    // cross product of 0 or less means outside or on the line. The modulo closes the polygon from
    // the last corner to the first.
    for (size_t i = 0; i < a.size(); ++i) {
        const glm::vec2& from = a[i];
        const glm::vec2& to = a[(i + 1) % a.size()];
        if (std::all_of(b.begin(), b.end(), [&](const glm::vec2& p) { return Cross(from, to, p) <= 0.0f; }))
            return true;
    }
    return false;
}

// Whether two convex counter-clockwise polygons share inner points. Outlines
// that only touch along an edge (neighbouring blocks: the same corners give
// the same numbers) do not: no pixel's ray can meet both blocks inside.
bool OutlinesOverlap(const std::vector<glm::vec2>& a, const std::vector<glm::vec2>& b)
{
    // An outline without area cannot be tested by its edges, so it counts as overlapping unless
    // one of the two is empty. That errs towards an extra barrier.
    if (a.size() < 3 || b.size() < 3)
        return !a.empty() && !b.empty();
    // Two convex polygons are disjoint exactly when an edge of one of them separates them, so both
    // have to be tried: the separating edge may belong to either.
    return !SeparatedByAnEdgeOf(a, b) && !SeparatedByAnEdgeOf(b, a);
}

} // namespace

// An unknown mode leaves the blend state as it was. BeginFrame applies the volume mode for the
// blocks, EndFrame the composite mode for the blit.
void ApplyBlendMode(int32_t mode)
{
    switch (mode) {
    case 0:
        glDisable(GL_BLEND);
        break;
    case 1:
        // GL_MAX ignores the blend factors; they are set just to leave a defined state.
        glEnable(GL_BLEND);
        glBlendEquation(GL_MAX);
        glBlendFunc(GL_ONE, GL_ONE);
        break;
    case 2:
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_ONE, GL_ONE);
        break;
    case 3:
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        break;
    case 4:
        // Expects colours already multiplied by their alpha. A source of 0.3 with alpha 0.25 over
        // a destination of 0.8 gives 0.3 + 0.75 * 0.8 = 0.9.
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        break;
    default:
        break;
    }
}

DenseVoxelRenderer::DenseVoxelRenderer()
{
    // A plane far behind every block, so that a shader using one plane
    // before any is set cuts nothing.
    m_cutPlanes[0] = glm::vec4(0.0f, 0.0f, -1.0f, 1000000.0f);
    // Made here and not in Init, so constructing the renderer already needs a GL context.
    m_countBuffer = SB::GLBuffer::Generate();
}

DenseVoxelRenderer::~DenseVoxelRenderer()
{
    // Without loaded GL functions the delete calls below would go through null pointers.
    if (!SB::GLFunctionsLoaded())
        return;
    // Only the compute programs are deleted by hand. The blit and depth programs come from the
    // ShaderManager and are left to it.
    DeleteOwnedProgram(m_carveShader);
    DeleteOwnedProgram(m_maskShader);
    DeleteOwnedProgram(m_countShader);
    DeleteOwnedProgram(m_histogramShader);
    DeleteOwnedProgram(m_colocalShader);
    DeleteOwnedProgram(m_intenVsDisShader);
    DeleteOwnedProgram(m_dilateShader);
    DeleteOwnedProgram(m_maskOctreeShader);
    m_noiseTexture.reset();
}

std::vector<DenseVoxelRenderer::GridVertex> DenseVoxelRenderer::BuildGrid(int columns, int rows, float coefficient)
{
    // The limit follows from 16-bit indices reaching 65535: a grid of 256 x 256 vertices just
    // fits, 257 x 256 does not.
    VXASSERT(columns >= 2 && rows >= 2 && columns * rows <= 65536,
             "DenseVoxelRenderer::BuildGrid: a grid of %d x %d vertices cannot be drawn with 16-bit indices",
             columns, rows);
    if (columns < 2 || rows < 2 || columns * rows > 65536)
        return {};
    const bool distorted = coefficient != 1.0f;
    // The grid spans -1 to 1, so three columns give a cell width of 1 and the positions -1, 0 and
    // 1.
    const float cellX = 2.0f / static_cast<float>(columns - 1);
    const float cellY = 2.0f / static_cast<float>(rows - 1);
    std::vector<GridVertex> grid;
    grid.reserve(static_cast<size_t>(columns) * rows);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            const float u = cellX * static_cast<float>(j) - 1.0f;
            const float v = cellY * static_cast<float>(i) - 1.0f;
            const float r = std::sqrt(u * u + v * v);
            // The factor is the coefficient at the centre and falls to 1 at radius 1, so the
            // middle is magnified. With coefficient 2 and (u, v) = (0.5, 0), r is 0.5, f is 1 /
            // (0.5 * 0.5 + 0.5) = 1.33 and x becomes 0.67. With coefficient 1, f is 1 throughout.
            const float f = 1.0f / ((1.0f / coefficient) * (1.0f - r) + r);
            float x = u * f;
            float y = v * f;
            // Beyond radius 1 the factor drops below 1 and pulls vertices inwards: with
            // coefficient 2 the corner (1, 1) lands at about 0.83. The border is therefore pushed
            // out by a cell to make up for it.
            if (distorted) {
                if (j == 0)
                    x -= cellX;
                if (j == columns - 1)
                    x += cellX;
                if (i == 0)
                    y -= cellY;
                if (i == rows - 1)
                    y += cellY;
            } else {
                // Without distortion the border is set to exactly -1 and 1, so that rounding in
                // the steps above cannot leave a gap at the edge of the target.
                if (j == 0)
                    x = -1.0f;
                if (j == columns - 1)
                    x = 1.0f;
                if (i == 0)
                    y = -1.0f;
                if (i == rows - 1)
                    y = 1.0f;
            }
            // u and v keep the undistorted position, which tells the shader which point of the
            // image the moved vertex stands for.
            grid.push_back({x, y, u, v});
        }
    }
    return grid;
}

std::vector<uint16_t> DenseVoxelRenderer::BuildGridIndices(int columns, int rows)
{
    // The same limits as in BuildGrid, so a rejected size yields no vertices and no indices
    // either.
    if (columns < 2 || rows < 2 || columns * rows > 65536)
        return {};
    std::vector<uint16_t> indices;
    indices.reserve(static_cast<size_t>(6) * (rows - 1) * (columns - 1));
    for (int i = 0; i < rows - 1; ++i) {
        for (int j = 0; j < columns - 1; ++j) {
            const int k = i * columns + j;
            // Splits a cell into two counter-clockwise triangles. With 3 columns, cell 0 gives 0,
            // 1, 3 and 1, 4, 3. DrawOutline relies on this layout: cells row by row, six indices
            // each.
            const int triangles[6] = {k, k + 1, k + columns, k + 1, k + 1 + columns, k + columns};
            for (const int index : triangles)
                indices.push_back(static_cast<uint16_t>(index));
        }
    }
    return indices;
}

void DenseVoxelRenderer::Init(int16_t columns, int16_t rows, int foveatedEdge)
{
    VXASSERT(foveatedEdge > 0, "DenseVoxelRenderer::Init: a foveated target of no pixels");
    // Creating targets binds framebuffers; the caller's bindings are kept.
    GLint drawFramebuffer = 0, readFramebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);

    ShaderManager& shaders = ShaderManager::GetInstance();
    m_blitShader = shaders.GetShader("DVR/voxelBlit.fs", "DVR/voxelBlit.vs", std::string());

    using ComputeSupport::LoadComputeProgram;
    // The passes over the drawn blocks share their uniforms.
    const std::string statistics = "STATISTICS_PASS";
    // The edits with a probe share its counts.
    const std::string probes = "PROBE_COUNTS";
    // The renderer owns these programs and deletes them in its destructor, unlike those taken from
    // the ShaderManager.
    m_carveShader = LoadComputeProgram("Carve", "shaders/Carve.cs", probes);
    m_maskShader = LoadComputeProgram("Mask", "shaders/Mask.cs", statistics);
    m_countShader = LoadComputeProgram("Count", "shaders/Count.cs", statistics);
    m_histogramShader = LoadComputeProgram("Histogram", "shaders/Histogram.cs", statistics);
    m_colocalShader = LoadComputeProgram("Colocal", "shaders/Colocal.cs", statistics);
    m_intenVsDisShader = LoadComputeProgram("IntenVsDis", "shaders/IntenVsDis.cs", statistics);
    m_dilateShader = LoadComputeProgram("Dilate", "shaders/Dilate.cs");
    m_maskOctreeShader = LoadComputeProgram("MaskOctree", "shaders/MaskOctree.cs", probes);

    m_maskTexture.Reset();
    m_maskTexture.Upload(EmptyMask());
    m_overlapTexture.Reset();
    m_overlapTexture.Upload(EmptyMask());

    // Mode 0 turns blending off while blocks are drawn, as the block programs read the target's
    // current pixel themselves. Mode 4 lays the finished image over the scene.
    m_volumeBlendMode = 0;
    m_compositeBlendMode = 4;
    m_gridColumns = columns;
    m_gridRows = rows;

    m_distanceFade = ConfigManager::GetBoolVariable("distanceFade");
    m_noiseTexture = TextureManager::GetInstance().GetTexture("noise.pvr", 0);

    m_targetSize[0] = foveatedEdge;
    m_targetSize[1] = foveatedEdge;
    m_colorTarget.Init(m_targetSize[0], m_targetSize[1], false, true, true, false);

    m_isFoveated = true;
    m_distortionCoefficient = ConfigManager::GetFloatVariable("voxelDistortionCoeff");

    // Both grids have the same vertex count and order, so one index buffer serves either, and
    // switching foveation just swaps the vertex buffer.
    const std::vector<GridVertex> distorted = BuildGrid(columns, rows, m_distortionCoefficient);
    const std::vector<GridVertex> identity = BuildGrid(columns, rows, 1.0f);
    const std::vector<uint16_t> indices = BuildGridIndices(columns, rows);
    m_indexCount = static_cast<int32_t>(indices.size());

    m_distortedGridBuffer = SB::GLBuffer::Generate();
    m_indexBuffer = SB::GLBuffer::Generate();
    m_identityGridBuffer = SB::GLBuffer::Generate();
    UploadArrayBuffer(m_distortedGridBuffer.GetId(), distorted);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer.GetId());
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(uint16_t)),
                 indices.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    UploadArrayBuffer(m_identityGridBuffer.GetId(), identity);

    m_depthTarget.Init(m_targetSize[0], m_targetSize[1]);

    m_depthShader = shaders.GetShader("DVR/depthBlit.fs", "DVR/depthBlit.vs", std::string());
    m_depthShaderMS = shaders.GetShader("DVR/depthBlitMS.fs", "DVR/depthBlit.vs", std::string());

    // Put back last, after both targets have been created.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
}

void DenseVoxelRenderer::SetFoveated(bool on)
{
    // Switching off sets the coefficient to 1, which ComputeTargetSize and DrawOutline also test.
    // Switching on reads the configuration again, so a value changed since Init takes effect.
    m_isFoveated = on;
    if (!on) {
        m_distortionCoefficient = 1.0f;
        return;
    }
    m_distortionCoefficient = ConfigManager::GetFloatVariable("voxelDistortionCoeff");
    // Before Init there is no buffer to refill; Init builds the grid itself.
    if (!m_distortedGridBuffer.IsEmpty())
        UploadDistortedGrid();
}

void DenseVoxelRenderer::UploadDistortedGrid()
{
    // Uses the column and row counts given to Init, since the index buffer is not rebuilt.
    UploadArrayBuffer(m_distortedGridBuffer.GetId(), BuildGrid(m_gridColumns, m_gridRows, m_distortionCoefficient));
}

uint32_t DenseVoxelRenderer::CurrentGridBuffer() const
{
    return m_isFoveated ? m_distortedGridBuffer.GetId() : m_identityGridBuffer.GetId();
}

void DenseVoxelRenderer::ComputeTargetSize(int32_t overrideWidth, int32_t overrideHeight, int32_t& width,
                                           int32_t& height) const
{
    // A distorted image has a fixed size whatever the viewport or override, because the target is
    // stretched over the view by the grid.
    if (m_isFoveated && m_distortionCoefficient != 1.0f) {
        width = m_targetSize[0];
        height = m_targetSize[1];
        return;
    }
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // A zero component of the override stands for the viewport's: a target
    // of no width or height could not be drawn into at all.
    width = overrideWidth != 0 ? overrideWidth : viewport[2];
    // The two components are handled apart: an override of 0 x 600 with a viewport of 1920 x 1080
    // gives 1920 x 600.
    height = overrideHeight != 0 ? overrideHeight : viewport[3];
}

void DenseVoxelRenderer::BindVertices(const SB::Shader& shader, uint32_t buffer)
{
    // The index buffer is bound even for the outline fan, which draws without indices and is not
    // affected by it. Both vertex sources share the GridVertex layout.
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer.GetId());
    EnableGridAttribute(shader.a_pos.location, offsetof(GridVertex, x));
    EnableGridAttribute(shader.a_uv.location, offsetof(GridVertex, u));
}

void DenseVoxelRenderer::UnbindVertices(const SB::Shader& shader)
{
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    DisableGridAttribute(shader.a_pos.location);
    DisableGridAttribute(shader.a_uv.location);
}

void DenseVoxelRenderer::DrawGrid(const SB::Shader& shader)
{
    BindVertices(shader, CurrentGridBuffer());
    // The null pointer is offset 0 in the bound index buffer, not client memory.
    glDrawElements(GL_TRIANGLES, m_indexCount, GL_UNSIGNED_SHORT, nullptr);
    UnbindVertices(shader);
}

void DenseVoxelRenderer::DrawOutline(const SB::Shader& shader)
{
    int width = 1, height = 1;
    m_colorTarget.GetSize(width, height);
    // Normalised device coordinates span 2 units, so at a width of 1000 one pixel is 0.002 wide.
    // The lower bound of 1 avoids a division by zero.
    const glm::vec2 pixel(2.0f / static_cast<float>(std::max(width, 1)),
                          2.0f / static_cast<float>(std::max(height, 1)));
    // A polygon with straight edges would not follow the distortion, so the foveated path draws a
    // part of the distorted grid itself.
    if (m_isFoveated && m_distortionCoefficient != 1.0f) {
        // The cells of the grid whose undistorted square meets the outline's
        // bounding box, grown by a cell, row by row.
        glm::vec2 low(1e30f), high(-1e30f);
        for (const glm::vec2& p : m_outline) {
            low = glm::min(low, p);
            high = glm::max(high, p);
        }
        const int cellsX = m_gridColumns - 1, cellsY = m_gridRows - 1;
        // The cell index of a coordinate, rounded down or up and moved out by
        // a cell, within 0 ... cells.
        auto cellOf = [](float ndc, int cells, bool up) {
            // Maps -1 to 1 onto 0 to the number of cells. With 64 cells, a coordinate of 0 falls
            // on 32 and widens to 31 going down or 33 going up. Clamping happens before the cast,
            // so a far-off coordinate cannot overflow the integer.
            const float at = (ndc + 1.0f) * 0.5f * static_cast<float>(cells);
            const float moved = up ? std::ceil(at) + 1.0f : std::floor(at) - 1.0f;
            return static_cast<int>(std::clamp(moved, 0.0f, static_cast<float>(cells)));
        };
        const int j0 = cellOf(low.x, cellsX, false), j1 = std::max(j0, cellOf(high.x, cellsX, true));
        const int i0 = cellOf(low.y, cellsY, false), i1 = std::max(i0, cellOf(high.y, cellsY, true));
        std::vector<GLsizei> counts;
        std::vector<const void*> offsets;
        // The chosen cells of a row lie side by side in the index buffer, so a row is a single
        // range. With 4 cells per row, i = 2 and j0 = 1, it starts at index 6 * (2 * 4 + 1) = 54,
        // which is byte 108.
        for (int i = i0; i < i1 && j1 > j0; ++i) {
            counts.push_back(6 * (j1 - j0));
            offsets.push_back(reinterpret_cast<const void*>(static_cast<uintptr_t>(6 * (i * cellsX + j0)) *
                                                            sizeof(uint16_t)));
        }
        // An outline wholly beside the target clamps to an empty range of cells and draws nothing.
        if (counts.empty())
            return;
        BindVertices(shader, CurrentGridBuffer());
        glMultiDrawElements(GL_TRIANGLES, counts.data(), GL_UNSIGNED_SHORT, offsets.data(),
                            static_cast<GLsizei>(counts.size()));
        UnbindVertices(shader);
        return;
    }
    // The hull grown by a pixel on every side (the hull of a pixel-sized
    // square around each point), so that the rasteriser's rounding leaves
    // out no pixel whose ray meets the block; the rays of the pixels added
    // miss it and are discarded.
    std::vector<glm::vec2> grown;
    grown.reserve(m_outline.size() * 4);
    for (const glm::vec2& p : m_outline)
        for (const glm::vec2 corner : {glm::vec2(-1, -1), glm::vec2(1, -1), glm::vec2(1, 1), glm::vec2(-1, 1)})
            grown.push_back(p + corner * pixel);
    std::vector<GridVertex> fan;
    // Position and texture coordinate are equal, as this path runs without distortion. The hull is
    // convex, so a fan from its first corner fills it without covering a pixel twice.
    for (const glm::vec2& p : ConvexHull(std::move(grown)))
        fan.push_back({p.x, p.y, p.x, p.y});
    if (fan.size() < 3)
        return;
    if (m_outlineBuffer.IsEmpty())
        m_outlineBuffer = SB::GLBuffer::Generate();
    glBindBuffer(GL_ARRAY_BUFFER, m_outlineBuffer.GetId());
    // Replaces the whole store for each block, so earlier draws may go on reading the old
    // contents.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(fan.size() * sizeof(GridVertex)), fan.data(),
                 GL_STREAM_DRAW);
    BindVertices(shader, m_outlineBuffer.GetId());
    glDrawArrays(GL_TRIANGLE_FAN, 0, static_cast<GLsizei>(fan.size()));
    UnbindVertices(shader);
}

void DenseVoxelRenderer::BeginFrame(const SB::Camera& camera, bool multisampled, int32_t overrideWidth,
                                    int32_t overrideHeight)
{
    // EndFrame puts this state back, so the two calls have to be paired and cannot nest: there is
    // one set of saved values.
    GLint framebuffer = 0, readFramebuffer = 0, program = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
    m_savedFramebuffer = static_cast<uint32_t>(framebuffer);
    m_savedReadFramebuffer = static_cast<uint32_t>(readFramebuffer);
    glGetIntegerv(GL_VIEWPORT, m_savedViewport);
    GLboolean depthMask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    m_savedDepthMask = depthMask == GL_TRUE;
    glGetIntegerv(GL_DEPTH_FUNC, &m_savedDepthFunc);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);

    int32_t width = 0, height = 0;
    // Reads the current viewport, so it has to run before the viewport is changed for the targets
    // below.
    ComputeTargetSize(overrideWidth, overrideHeight, width, height);
    m_depthTarget.Resize(width, height);
    m_colorTarget.Resize(width, height);
    glDisable(GL_FRAMEBUFFER_SRGB);

    // Depth pass: the scene's depth, as distances in the volume's model
    // space, into the float target.
    SB::Shader* depthShader = multisampled ? m_depthShaderMS : m_depthShader;
    if (depthShader) {
        SB::UseProgram(*depthShader);
        if (depthShader->u_texture.location >= 0)
            glUniform1i(depthShader->u_texture.location, kDenseDepthUnit);
        // The size is that of the caller's viewport, where the scene depth was drawn, and not that
        // of the target, which may differ.
        ComputeSupport::SetVec2(*depthShader, "u_size",
                glm::vec2(static_cast<float>(m_savedViewport[2]), static_cast<float>(m_savedViewport[3])));
        // Inverting view times world leads from eye space straight back to the volume's model
        // space, where the blocks are marched.
        ComputeSupport::SetMat4(*depthShader, "u_IWV", glm::inverse(*camera.GetViewMatrix() * m_worldTransform));
        ComputeSupport::SetMat4(*depthShader, "u_IP", glm::inverse(*camera.GetProjectionMatrix()));
        m_depthTarget.Bind();
        glViewport(0, 0, width, height);
        // Distances have to land in the target unchanged, so nothing may blend with the clear
        // value.
        glDisable(GL_BLEND);
        glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        DrawGrid(*depthShader);
        // Put back directly, and keep the current-program record in step:
        // otherwise it would still name the depth program and the next
        // switch to it would be skipped.
        glUseProgram(static_cast<GLuint>(program));
        SB::SetCurrentProgram(program);
    }

    m_colorTarget.Bind();
    glViewport(0, 0, width, height);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // The clear writes the whole target, so the first block needs a barrier whatever its pixels.
    // The single flag stands for everything, and the list of footprints can start empty.
    m_targetWrittenSinceBarrier = true;
    m_writtenSinceBarrier.clear();
    // Comes after the clear because the depth mask applies to glClear as well.
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);

    m_depthTarget.BindTexture(kDenseDepthUnit);
    ApplyBlendMode(m_volumeBlendMode);
    if (!m_useBlockMasks)
        m_maskTexture.Bind(kDenseMaskUnit);
}

void DenseVoxelRenderer::SetBlockOutline(const std::vector<glm::vec2>& points)
{
    // Has to be called before BindColorTargetTexture, which compares the outline with earlier
    // ones, and RenderBlock, which draws it and then drops it. The hull makes the order of the
    // given points irrelevant.
    m_outline = ConvexHull(points);
}

void DenseVoxelRenderer::BindColorTargetTexture(const glm::ivec4* pixels)
{
    m_colorTarget.BindColorTexture(kColorTargetUnit);
    // Block programs read their own pixel of the target they draw into; the
    // barrier makes the writes of the clear and of earlier blocks visible.
    // Texels nobody wrote since the last barrier read correctly without one,
    // and a barrier drains the whole pipeline, so it is issued only when this
    // block's pixels may have been written since.
    auto overlaps = [](const glm::ivec4& a, const glm::ivec4& b) {
        // Rectangles are x, y, width and height. The strict comparison lets neighbours pass: one
        // covering 0 to 10 and one starting at 10 share no pixel.
        return a.x < b.x + b.z && b.x < a.x + a.z && a.y < b.y + b.w && b.y < a.y + a.w;
    };
    const bool outlines = HasShortcut(kShortcutOutlineBarriers) && m_outline.size() >= 3;
    // Null pixels mean an unknown footprint, which has to count as touching anything written so
    // far.
    bool needed = m_targetWrittenSinceBarrier || !pixels;
    for (size_t i = 0; !needed && i < m_writtenSinceBarrier.size(); ++i) {
        const Footprint& written = m_writtenSinceBarrier[i];
        // The cheap rectangle test goes first. An earlier block recorded without an outline is
        // judged by its rectangle alone.
        needed = overlaps(written.pixels, *pixels) &&
                 (!outlines || written.outline.empty() || OutlinesOverlap(written.outline, m_outline));
    }
    if (needed) {
        // The function pointer is null where the driver does not offer texture barriers. The
        // counter below rises all the same, so it counts the barriers called for.
        if (glTextureBarrier && m_textureBarriersEnabled)
            glTextureBarrier();
        ++m_textureBarriers;
        // A barrier makes all earlier writes visible, so tracking starts over.
        m_writtenSinceBarrier.clear();
        m_targetWrittenSinceBarrier = false;
    }
    // The block's own footprint is recorded only after the test, so it does not conflict with
    // itself. Its draw follows, and later blocks are checked against it.
    if (pixels)
        m_writtenSinceBarrier.push_back({*pixels, outlines ? m_outline : std::vector<glm::vec2>()});
    else
        m_targetWrittenSinceBarrier = true;
}

void DenseVoxelRenderer::RenderBlock(const SB::Camera& camera, SB::Shader* shader, const glm::vec3& headPosition)
{
    VXASSERT(shader != nullptr, "DenseVoxelRenderer::RenderBlock: no block program");
    if (!shader)
        return;
    SB::UseProgram(*shader);

    // Read again for each block, so a changed setting applies from the next block on.
    m_distanceFade = ConfigManager::GetBoolVariable("distanceFade");
    m_maskBlank = ConfigManager::GetBoolVariable("maskBlank");

    const glm::mat4& view = *camera.GetViewMatrix();
    const glm::mat4& projection = *camera.GetProjectionMatrix();
    // Leads from eye space through the world to the volume's model space.
    ComputeSupport::SetMat4(*shader, "u_cameraTransform", m_inverseWorldTransform * *camera.GetInverseViewMatrix());
    ComputeSupport::SetMat4(*shader, "u_View", view);

    // The samplers for units 0, 1 and 5 are only assigned here; the caller has to have bound the
    // block's textures there.
    ComputeSupport::SetInt(*shader, "u_voxels", 0);
    ComputeSupport::SetInt(*shader, "u_voxelsG", 1);
    ComputeSupport::SetInt(*shader, "u_noise", kNoiseUnit);
    ComputeSupport::SetInt(*shader, "u_texture", kColorTargetUnit);
    ComputeSupport::SetInt(*shader, "u_depth", kDenseDepthUnit);
    ComputeSupport::SetInt(*shader, "u_colormap", 5);
    ComputeSupport::SetInt(*shader, "u_mask", kDenseMaskUnit);

    ComputeSupport::SetFloat(*shader, "u_maskType", m_useBlockMasks ? 1.0f : 0.0f);
    ComputeSupport::SetInt(*shader, "u_overlapMask", m_overlapMode ? 1 : 0);
    ComputeSupport::SetUint(*shader, "u_overlapMaskID", m_currentMaskValue);

    ComputeSupport::SetVec3(*shader, "u_map", m_blockExtent * 0.5f);
    // Brings the sine from -1 to 1 into 0 to 1: a time of 0 gives 0.5, and the value repeats about
    // every 1.57 time units.
    ComputeSupport::SetFloat(*shader, "u_time", (std::sin(4.0f * m_time) + 1.0f) * 0.5f);
    ComputeSupport::SetMat4(*shader, "u_colorMatrix", m_colorMatrix);
    ComputeSupport::SetMat4(*shader, "u_roiITransform", m_roiInverseTransform);
    ComputeSupport::SetInt(*shader, "u_fillCarved", m_fillCarved ? 1 : 0);
    ComputeSupport::SetFloat(*shader, "u_maskBlank", m_maskBlank ? 0.001f : 0.0f);
    ComputeSupport::SetInt(*shader, "u_distanceFade", m_distanceFade ? 1 : 0);

    ComputeSupport::SetInt(*shader, "u_planeSize", m_cutPlaneCount);
    const SB::Shader::UniformInfo planes = shader->GetUniform("u_planeList[0]");
    // The count is the smaller of the shader's array size and the list's length, so neither end is
    // overrun.
    if (planes.location >= 0)
        glUniform4fv(planes.location, std::min(planes.size, static_cast<int>(m_cutPlanes.size())),
                     glm::value_ptr(m_cutPlanes[0]));

    ComputeSupport::SetMat4(*shader, "u_IWVP", glm::inverse(projection * view * m_worldTransform));
    ComputeSupport::SetMat4(*shader, "u_W", m_worldTransform);
    ComputeSupport::SetMat4(*shader, "u_IW", m_inverseWorldTransform);
    // The average length of the three basis columns: a world transform scaling by 1, 2 and 3 gives
    // 2.
    const float scale = (glm::length(glm::vec3(m_worldTransform[0])) + glm::length(glm::vec3(m_worldTransform[1])) +
                         glm::length(glm::vec3(m_worldTransform[2]))) /
                        3.0f;
    ComputeSupport::SetFloat(*shader, "u_scale", scale);
    // The w of 1 makes the translation count, as the head position is a point and not a direction.
    ComputeSupport::SetVec3(*shader, "u_headPosition", glm::vec3(m_inverseWorldTransform * glm::vec4(headPosition, 1.0f)));
    ComputeSupport::SetFloat(*shader, "u_headClippingRadius", ConfigManager::GetFloatVariable("headClippingRadius"));
    ComputeSupport::SetVec2(*shader, "u_noise_vec2", NextNoiseOffset());

    if (m_noiseTexture)
        m_noiseTexture->Bind(kNoiseUnit);
    ++m_blockDraws;
    // With the shortcut off or without a usable outline, the whole grid is drawn, which covers the
    // block at a higher cost.
    if (HasShortcut(kShortcutOutlines) && m_outline.size() >= 3)
        DrawOutline(*shader);
    else
        DrawGrid(*shader);
    // Otherwise the next block, if it sets no outline, would be cut to the shape of this one.
    m_outline.clear();
}

void DenseVoxelRenderer::SkipBlockNoise()
{
    // Uses up the offset a drawn block would have taken, so the blocks after a skipped one get the
    // same noise as if it had been drawn.
    NextNoiseOffset();
}

void DenseVoxelRenderer::EndFrame()
{
    if (!m_useBlockMasks)
        m_maskTexture.Unbind();
    ApplyBlendMode(m_compositeBlendMode);

    // The caller's framebuffer and viewport have to be back before the blit, which draws into
    // them.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_savedFramebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_savedReadFramebuffer);
    glViewport(m_savedViewport[0], m_savedViewport[1], m_savedViewport[2], m_savedViewport[3]);

    if (m_blitShader) {
        SB::UseProgram(*m_blitShader);
        if (m_blitShader->u_texture.location >= 0)
            glUniform1i(m_blitShader->u_texture.location, 0);
        ComputeSupport::SetFloat(*m_blitShader, "u_distortion", m_distortionCoefficient);
        m_colorTarget.BindColorTexture(0);
        // Runs while the depth test and depth writes are still off, so the image covers the view
        // whatever depth is stored there.
        DrawGrid(*m_blitShader);
    }

    glDepthMask(m_savedDepthMask ? GL_TRUE : GL_FALSE);
    glDepthFunc(static_cast<GLenum>(m_savedDepthFunc));
    glEnable(GL_DEPTH_TEST);
}

void DenseVoxelRenderer::BeginCameraFrame(int32_t overrideWidth, int32_t overrideHeight)
{
    GLint framebuffer = 0, readFramebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
    m_savedFramebuffer = static_cast<uint32_t>(framebuffer);
    m_savedReadFramebuffer = static_cast<uint32_t>(readFramebuffer);
    glGetIntegerv(GL_VIEWPORT, m_savedViewport);
    // Saved in addition to what BeginFrame keeps, because this pair hands the sRGB state back to
    // the caller.
    m_savedSRGB = glIsEnabled(GL_FRAMEBUFFER_SRGB) == GL_TRUE;
    GLboolean depthMask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    m_savedDepthMask = depthMask == GL_TRUE;
    glGetIntegerv(GL_DEPTH_FUNC, &m_savedDepthFunc);

    int32_t width = 0, height = 0;
    ComputeTargetSize(overrideWidth, overrideHeight, width, height);
    m_colorTarget.Resize(width, height);
    glDisable(GL_FRAMEBUFFER_SRGB);
    // Blending is off for the clear and set again by ApplyBlendMode below, which leaves it alone
    // for an unknown mode.
    glDisable(GL_BLEND);
    m_colorTarget.Bind();
    glViewport(0, 0, width, height);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    m_targetWrittenSinceBarrier = true;
    m_writtenSinceBarrier.clear();
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    ApplyBlendMode(m_volumeBlendMode);
}

void DenseVoxelRenderer::EndCameraFrame()
{
    // No blit happens here; the image stays in the colour target.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_savedFramebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_savedReadFramebuffer);
    glViewport(m_savedViewport[0], m_savedViewport[1], m_savedViewport[2], m_savedViewport[3]);
    glDepthMask(m_savedDepthMask ? GL_TRUE : GL_FALSE);
    glDepthFunc(static_cast<GLenum>(m_savedDepthFunc));
    glEnable(GL_DEPTH_TEST);
    // BeginCameraFrame turned sRGB writes off, so only the on state needs restoring.
    if (m_savedSRGB)
        glEnable(GL_FRAMEBUFFER_SRGB);
}

void DenseVoxelRenderer::SetWorldTransforms(const glm::mat4& inverseWorld, const glm::mat4& world)
{
    // The two have to be inverses of each other; this is not checked, and RenderBlock uses both
    // side by side.
    m_inverseWorldTransform = inverseWorld;
    m_worldTransform = world;
}

void DenseVoxelRenderer::SetCutPlane(int32_t index, const glm::vec4& plane)
{
    // A negative index would write before the list.
    if (index < 0 || index > 9)
        return;
    m_cutPlanes[static_cast<size_t>(index)] = plane;
    // The count covers all planes up to the highest index set: setting index 3 first makes it 4,
    // so planes 0 to 2 are counted too, with whatever they hold.
    if (m_cutPlaneCount < index + 1)
        m_cutPlaneCount = index + 1;
    else if (plane == glm::vec4(0.0f))
        --m_cutPlaneCount;
}

void DenseVoxelRenderer::SetRoiBox(const glm::vec3& min, const glm::vec3& max, bool reset)
{
    if (reset) {
        m_roiTransform = glm::mat4(1.0f);
        m_roiInverseTransform = glm::mat4(1.0f);
        return;
    }
    // Maps the unit cube onto the box: with min 2 and max 6 on an axis, 0.5 goes to 2 + 0.5 * 4 =
    // 4. The inverse takes 4 back to 0.5, so inside the box means 0 to 1 on each axis.
    m_roiTransform = glm::scale(glm::translate(glm::mat4(1.0f), min), max - min);
    // Needs a box with some extent on each axis, since a flat one has no inverse.
    m_roiInverseTransform = glm::inverse(m_roiTransform);
}

