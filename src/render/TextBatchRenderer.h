// TextBatchRenderer: turns laid-out glyph records into textured quads and
// draws them with one call per flush.
//
// Quads are collected in a fixed array of 2048 (8192 vertices); the index
// array is built once. When a string does not fit, the batch calls its
// full-handler (the engine flushes it) and goes on, so long text is drawn in
// several batches and never past the arrays. Positions are stored in clip
// units relative to the target's top-left corner (pixels times
// (2 / width, -2 / height)); the text program adds (-1, +1).
//
// Ownership: owned by the text engine; owns its arrays and two GL buffers,
// through which each flush streams the batch (so it draws in core-profile
// contexts as in compatibility ones).
//
// Thread safety: none; used on the thread that owns the GL context.
#pragma once

#include "render/GLBuffer.h"
#include "render/TextTypes.h"

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace SB {
class Shader;
}

// One vertex of a text quad, 20 bytes.
struct TextVertex {
    float x = 0.0f, y = 0.0f; // clip units from the top-left corner
    float u = 0.0f, v = 0.0f; // atlas coordinates
    uint8_t r = 0, g = 0, b = 0, a = 0;
};
static_assert(sizeof(TextVertex) == 20, "the text program reads 20-byte vertices");

// Alignment flags of TextEngine::DrawText.
enum TextAlignment : int {
    kTextAlignBottom = 0x01,  // lifts the text by (lines above - extent)
    kTextAlignVCenter = 0x04, // lifts the text by (lines above - extent / 2), without 0x01
    kTextAlignRight = 0x10,   // the text ends at the position
    kTextAlignHCenter = 0x20, // the text is centred on the position, without 0x10
};

class TextBatchRenderer {
public:
    static constexpr int kMaxQuads = 2048;
    static constexpr int kMaxVertices = kMaxQuads * 4;
    static constexpr int kMaxIndices = kMaxQuads * 6;

    // What laying out one string measures (see Measure).
    struct Extent {
        int width = 0;             // right-most pen x minus start x, pixels
        float lineSum = 0.0f;      // S: heights of the lines ended by a line break
        float largestExtent = 0.0f; // E: largest ascender - descender
    };

    TextBatchRenderer();
    ~TextBatchRenderer();
    TextBatchRenderer(const TextBatchRenderer&) = delete;
    TextBatchRenderer& operator=(const TextBatchRenderer&) = delete;

    // Target size in pixels; the pixel-to-clip scale follows.
    void SetTargetSize(const glm::ivec2& size);
    glm::ivec2 GetTargetSize() const { return m_targetSize; }
    void SetAtlasSize(const glm::ivec2& size);

    // Called when a string needs more room than the batch has left; it must
    // empty the batch (Flush). Without a handler the rest of the string is
    // dropped.
    void SetFullHandler(std::function<void()> handler) { m_fullHandler = std::move(handler); }

    // Appends the quads of `glyphs`, the pen starting at `position` (pixels,
    // truncated to integers), aligned by `flags` (TextAlignment). Returns
    // the text width in pixels.
    int AddGlyphs(const std::vector<GlyphInfo>& glyphs, const glm::vec2& position, int flags);

    // Walks the records as AddGlyphs does, without drawing: the width the
    // right-most pen reaches, S and E. A tab moves the pen to the next
    // multiple of its advance.
    static Extent Measure(const std::vector<GlyphInfo>& glyphs, const glm::vec2& position);

    // Draws the batch with `shader` (already current; the atlas bound on unit
    // 0) and empties it. One draw call, also for an empty batch.
    void Flush(const SB::Shader& shader);
    // Empties the batch without drawing.
    void Clear()
    {
        m_vertexCount = 0;
        m_indexCount = 0;
    }

    // The pixel rectangle (origin at the target's top-left corner) that the
    // quads added since the last ResetCoveredArea cover, those drawn by a
    // flush since included: x, y of the least corner, x, y of the greatest.
    // Empty (greatest below least) when none was added.
    void ResetCoveredArea();
    glm::vec4 GetCoveredArea() const { return m_covered; }
    // Where the batch's quads and `before` (the vertices of an earlier batch
    // for the same target size) differ, as GetCoveredArea gives it: the area
    // of every quad of either outside the longest runs of quads the two
    // begin alike and end alike. Pictures of the two, each drawn alone on
    // the same background with the same atlas texels, differ there only.
    // Empty when the quads are the same.
    glm::vec4 ChangedArea(const std::vector<TextVertex>& before) const;
    // Drops the quads that do not meet `area` (pixels, as GetCoveredArea
    // gives them), the others keeping their order: drawn cut to that area,
    // the batch then gives the pixels there it gave before.
    void KeepQuadsMeeting(const glm::vec4& area);
    // Raised by every Flush (a full batch's included).
    uint32_t GetFlushCount() const { return m_flushCount; }

    int GetVertexCount() const { return m_vertexCount; }
    int GetIndexCount() const { return m_indexCount; }
    const TextVertex* GetVertices() const { return m_vertices.get(); }
    const uint16_t* GetIndices() const { return m_indices.get(); }

private:
    // The pixels a quad of this batch's target covers, as GetCoveredArea.
    glm::vec4 QuadArea(const TextVertex* quad) const;

    std::unique_ptr<TextVertex[]> m_vertices;
    std::unique_ptr<uint16_t[]> m_indices;
    uint16_t m_vertexCount = 0;
    uint32_t m_flushCount = 0;
    int32_t m_indexCount = 0;
    glm::vec2 m_pixelToClip{0.0f, 0.0f};
    glm::vec4 m_covered{0.0f, 0.0f, -1.0f, -1.0f};
    glm::ivec2 m_targetSize{0, 0};
    glm::vec2 m_texelScale{1.0f / 1024.0f, 1.0f / 1024.0f};
    glm::ivec2 m_atlasSize{1024, 1024};
    std::function<void()> m_fullHandler;
    SB::GLBuffer m_vertexBuffer;
    SB::GLBuffer m_indexBuffer;
};
