/*
 * Lays out glyph runs as textured, coloured quads in one CPU-side batch and draws the batch with a
 * single indexed call. AddGlyphs measures a run, then appends four vertices per visible glyph in
 * clip-space units, using the scales from SetTargetSize and SetAtlasSize, which must therefore be
 * set first. Flush uploads and draws the vertices and empties the batch. Between the two, a caller
 * can compare the batch with an earlier copy of its vertices (ChangedArea) and drop the quads
 * outside an area (KeepQuadsMeeting). The covered area keeps growing across flushes until it is
 * reset.
 */
#include "render/TextBatchRenderer.h"

#include "render/GL.h"
#include "render/Shader.h"
#include "render/VertexAttributes.h"

#include "foundation/RenderStatistics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

constexpr int32_t kBatchLineBreak = 10;
constexpr int32_t kTab = 9;

// The pen after a tab: the next multiple of the tab's advance (a pen on a
// multiple stays). A tab without an advance leaves the pen alone.
int TabStop(int penX, float advance)
{
    // Written as a negation so that NaN is turned away together with zero and negative advances,
    // before the division. With an advance of 32, a pen at 40 goes to 64 and a pen at 64 stays.
    if (!(advance > 0.0f))
        return penX;
    return static_cast<int>(std::ceil(static_cast<float>(penX) / advance) * advance);
}

// Areas as GetCoveredArea keeps them: empty when the greatest corner lies
// below the least.
glm::vec4 Enclosing(const glm::vec4& area, const glm::vec4& more)
{
    // Only x is tested, so an empty area must have z below x, as (0, 0, -1, -1) does. A single
    // point, with z equal to x, is not empty.
    if (more.z < more.x)
        return area;
    if (area.z < area.x)
        return more;
    return glm::vec4(std::min(area.x, more.x), std::min(area.y, more.y), std::max(area.z, more.z),
                     std::max(area.w, more.w));
}

bool SameQuad(const TextVertex* a, const TextVertex* b)
{
    // Compares bytes, so position, texture coordinates and colour all count. Values that are equal
    // but stored differently, such as 0.0 and -0.0, make the quads differ, which can only enlarge
    // a changed area.
    return std::memcmp(a, b, 4 * sizeof(TextVertex)) == 0;
}

} // namespace

TextBatchRenderer::TextBatchRenderer()
    : m_vertices(new TextVertex[kMaxVertices]), m_indices(new uint16_t[kMaxIndices])
{
    // The index pattern never changes, so it is uploaded once here and serves every batch. Quad 1
    // gets 4, 5, 6 and 5, 7, 6, which relies on AddGlyphs writing corners as top left, top right,
    // bottom left, bottom right.
    for (int quad = 0; quad < kMaxQuads; ++quad) {
        const auto base = static_cast<uint16_t>(quad * 4);
        uint16_t* index = &m_indices[static_cast<size_t>(quad) * 6];
        index[0] = base;
        index[1] = static_cast<uint16_t>(base + 1);
        index[2] = static_cast<uint16_t>(base + 2);
        index[3] = static_cast<uint16_t>(base + 1);
        index[4] = static_cast<uint16_t>(base + 3);
        index[5] = static_cast<uint16_t>(base + 2);
    }
    m_vertexBuffer = SB::GLBuffer::Generate();
    m_indexBuffer = SB::GLBuffer::Generate();
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer.GetId());
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(kMaxIndices * sizeof(uint16_t)), m_indices.get(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

TextBatchRenderer::~TextBatchRenderer() = default;

void TextBatchRenderer::SetTargetSize(const glm::ivec2& size)
{
    m_targetSize = size;
    // The y scale is negative because pixel y grows downwards and clip y upwards. A target of 800
    // by 600 gives 0.0025 and about -0.0033. This is a scale without a shift: pixel 0 lands on 0,
    // not on the clip edge. Quads already in the batch keep the old scale, so changing the size
    // before QuadArea reads them gives wrong pixel areas.
    m_pixelToClip = glm::vec2(size.x != 0 ? 2.0f / static_cast<float>(size.x) : 0.0f,
                              size.y != 0 ? -2.0f / static_cast<float>(size.y) : 0.0f);
}

void TextBatchRenderer::SetAtlasSize(const glm::ivec2& size)
{
    m_atlasSize = size;
    m_texelScale = glm::vec2(size.x != 0 ? 1.0f / static_cast<float>(size.x) : 0.0f,
                             size.y != 0 ? 1.0f / static_cast<float>(size.y) : 0.0f);
}

// Walks the pen exactly as AddGlyphs does, with the same truncation to whole pixels and the same
// tab stops. Change one and the other must follow, or aligned text shifts away from its measured
// width.
TextBatchRenderer::Extent TextBatchRenderer::Measure(const std::vector<GlyphInfo>& glyphs, const glm::vec2& position)
{
    const int startX = static_cast<int>(position.x);
    int penX = startX;
    int rightMost = startX;
    float lineHeight = 0.0f;
    Extent extent;
    for (const GlyphInfo& glyph : glyphs) {
        extent.largestExtent = std::max(extent.largestExtent, glyph.ascender - glyph.descender);
        lineHeight = std::max(lineHeight, glyph.lineHeight);
        if (glyph.codePoint == kBatchLineBreak) {
            penX = startX;
            // Only lines ended by a break are summed, so a text without breaks has a line sum of
            // 0.
            extent.lineSum += lineHeight;
            lineHeight = 0.0f;
        } else if (glyph.codePoint == kTab) {
            // A tab moves the pen but not the right edge, so a trailing tab adds no width, while a
            // glyph after it does.
            penX = TabStop(penX, glyph.advance);
        } else {
            penX += static_cast<int>(glyph.advance);
            rightMost = std::max(rightMost, penX);
        }
    }
    extent.width = rightMost - startX;
    return extent;
}

int TextBatchRenderer::AddGlyphs(const std::vector<GlyphInfo>& glyphs, const glm::vec2& position, int flags)
{
    // Measured first, so the alignment is known before any quad is written
    // and quads already flushed by a full batch are placed right too.
    const Extent extent = Measure(glyphs, position);
    // One offset serves the whole run, so every line moves by the width of the widest one; lines
    // are not aligned one by one. On an 800 pixel wide target, a width of 100 aligned right gives
    // -0.25, which is -100 pixels.
    glm::vec2 offset(0.0f, 0.0f);
    if (flags & kTextAlignRight)
        offset.x = -static_cast<float>(extent.width) * m_pixelToClip.x;
    else if (flags & kTextAlignHCenter)
        offset.x = -static_cast<float>(extent.width) * m_pixelToClip.x * 0.5f;
    // -pixelToClip.y / 2 is 1 / target height: a growing clip y moves text up.
    const float perPixelUp = -m_pixelToClip.y * 0.5f;
    if (flags & kTextAlignBottom)
        offset.y = (extent.lineSum - extent.largestExtent) * perPixelUp;
    else if (flags & kTextAlignVCenter)
        offset.y = (extent.lineSum - extent.largestExtent * 0.5f) * perPixelUp;

    // The offset in pixels, for the covered area.
    const glm::vec2 offsetPixels(m_pixelToClip.x != 0.0f ? offset.x / m_pixelToClip.x : 0.0f,
                                 m_pixelToClip.y != 0.0f ? offset.y / m_pixelToClip.y : 0.0f);

    const int startX = static_cast<int>(position.x);
    int penX = startX;
    int penY = static_cast<int>(position.y);
    float lineHeight = 0.0f;
    for (const GlyphInfo& glyph : glyphs) {
        // Taken before the break is handled, so the break's own line height counts and an empty
        // line still moves the pen down.
        lineHeight = std::max(lineHeight, glyph.lineHeight);
        if (glyph.codePoint == kBatchLineBreak) {
            penX = startX;
            penY += static_cast<int>(lineHeight);
            lineHeight = 0.0f;
            continue;
        }
        if (glyph.codePoint == kTab) {
            penX = TabStop(penX, glyph.advance);
            continue;
        }
        // Room for a whole quad is checked before its first vertex is written, so no quad is split
        // between batches. The handler is expected to empty the batch, as Flush does. If there is
        // still no room, the rest of the run is dropped, yet the returned width covers all of it.
        if (m_vertexCount + 4 > kMaxVertices) {
            if (m_fullHandler)
                m_fullHandler();
            if (m_vertexCount + 4 > kMaxVertices)
                break;
        }
        const float x0 = static_cast<float>(penX + glyph.left);
        const float y0 = static_cast<float>(penY - glyph.top);
        const float x1 = x0 + glyph.width;
        const float y1 = y0 + glyph.height;
        const float u0 = glyph.atlasX * m_texelScale.x;
        const float v0 = glyph.atlasY * m_texelScale.y;
        const float u1 = (glyph.atlasX + glyph.width) * m_texelScale.x;
        const float v1 = (glyph.atlasY + glyph.height) * m_texelScale.y;
        // Grown in target pixels with the alignment included, so it describes where the quad ends
        // up rather than where the pen stood.
        m_covered = Enclosing(
            m_covered, glm::vec4(x0 + offsetPixels.x, y0 + offsetPixels.y, x1 + offsetPixels.x, y1 + offsetPixels.y));
        const struct {
            float x, y, u, v;
        } corners[4] = {{x0, y0, u0, v0}, {x1, y0, u1, v0}, {x0, y1, u0, v1}, {x1, y1, u1, v1}};
        for (const auto& corner : corners) {
            TextVertex& vertex = m_vertices[m_vertexCount++];
            vertex.x = corner.x * m_pixelToClip.x + offset.x;
            vertex.y = corner.y * m_pixelToClip.y + offset.y;
            vertex.u = corner.u;
            vertex.v = corner.v;
            vertex.r = glyph.r;
            vertex.g = glyph.g;
            vertex.b = glyph.b;
            vertex.a = glyph.a;
        }
        m_indexCount += 6;
        penX += static_cast<int>(glyph.advance);
    }
    return extent.width;
}

void TextBatchRenderer::ResetCoveredArea()
{
    m_covered = glm::vec4(0.0f, 0.0f, -1.0f, -1.0f);
}

glm::vec4 TextBatchRenderer::QuadArea(const TextVertex* quad) const
{
    // Vertices hold pixels times the pixel-to-clip scale, the alignment's
    // offset included.
    const auto toPixels = [](float clip, float scale) { return scale != 0.0f ? clip / scale : 0.0f; };
    // Starts empty and takes in each corner as a point, so the result does not depend on the order
    // of the corners.
    glm::vec4 area(0.0f, 0.0f, -1.0f, -1.0f);
    for (int corner = 0; corner < 4; ++corner) {
        const glm::vec2 pixel(toPixels(quad[corner].x, m_pixelToClip.x), toPixels(quad[corner].y, m_pixelToClip.y));
        area = Enclosing(area, glm::vec4(pixel, pixel));
    }
    return area;
}

// Skips the quads that match at the start and at the end, then encloses what lies between in both
// versions, so places that lost a glyph are covered as well as those that gained one. From A B C D
// to A X C D, head is 1 and tail is 2, leaving X and B. Identical batches give an empty area.
glm::vec4 TextBatchRenderer::ChangedArea(const std::vector<TextVertex>& before) const
{
    const int quads = m_vertexCount / 4;
    const int beforeQuads = static_cast<int>(before.size() / 4);
    const int shorter = std::min(quads, beforeQuads);
    const auto quad = [](const TextVertex* vertices, int index) { return vertices + static_cast<size_t>(index) * 4; };
    int head = 0;
    while (head < shorter && SameQuad(quad(m_vertices.get(), head), quad(before.data(), head)))
        ++head;
    int tail = 0;
    // The limit keeps the tail from counting quads the head already matched. Going from three
    // quads to four with the first three unchanged, head is 3 and tail stays 0, so just the new
    // quad is left.
    while (tail < shorter - head &&
           SameQuad(quad(m_vertices.get(), quads - 1 - tail), quad(before.data(), beforeQuads - 1 - tail)))
        ++tail;
    glm::vec4 changed(0.0f, 0.0f, -1.0f, -1.0f);
    for (int index = head; index < quads - tail; ++index)
        changed = Enclosing(changed, QuadArea(quad(m_vertices.get(), index)));
    for (int index = head; index < beforeQuads - tail; ++index)
        changed = Enclosing(changed, QuadArea(quad(before.data(), index)));
    return changed;
}

void TextBatchRenderer::KeepQuadsMeeting(const glm::vec4& area)
{
    int kept = 0;
    for (int index = 0; index < m_vertexCount / 4; ++index) {
        TextVertex* quad = &m_vertices[static_cast<size_t>(index) * 4];
        const glm::vec4 quadArea = QuadArea(quad);
        // Quads that merely touch the area's edge are dropped too.
        if (quadArea.x >= area.z || quadArea.z <= area.x || quadArea.y >= area.w || quadArea.w <= area.y)
            continue;
        // Quads move only towards the front, so none is overwritten before it has been looked at,
        // and their drawing order is kept.
        if (kept != index)
            std::memmove(&m_vertices[static_cast<size_t>(kept) * 4], quad, 4 * sizeof(TextVertex));
        ++kept;
    }
    m_vertexCount = static_cast<uint16_t>(kept * 4);
    // The count alone has to shrink, since the index pattern is the same for any run of quads from
    // the start.
    m_indexCount = kept * 6;
}

void TextBatchRenderer::Flush(const SB::Shader& shader)
{
    // The sampler reads texture unit 0, so the caller must have the atlas bound there and this
    // program current.
    if (shader.u_texture.location != -1)
        glUniform1i(shader.u_texture.location, 0);
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer.GetId());
    // A fresh store each flush, so the driver need not wait for the last
    // draw that read the old one.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(m_vertexCount * sizeof(TextVertex)), m_vertices.get(),
                 GL_STREAM_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer.GetId());

    SB::EnableVertexAttributes(
        {
            {shader.a_pos.location, 2, GL_FLOAT, offsetof(TextVertex, x)},
            {shader.a_uv.location, 2, GL_FLOAT, offsetof(TextVertex, u)},
            {shader.a_color.location, 4, GL_UNSIGNED_BYTE, offsetof(TextVertex, r)},
        },
        sizeof(TextVertex));
    glDrawElements(GL_TRIANGLES, m_indexCount, GL_UNSIGNED_SHORT, nullptr);
    SB::DisableVertexAttributes({shader.a_pos.location, shader.a_uv.location, shader.a_color.location});
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);

    RenderStatistics::GetInstance()->AddDrawCall();
    RenderStatistics::GetInstance()->AddPrimitives(m_indexCount / 3);
    // Emptying the counts is what gives AddGlyphs room again when its full handler flushes in the
    // middle of a run.
    m_vertexCount = 0;
    m_indexCount = 0;
    ++m_flushCount;
}
