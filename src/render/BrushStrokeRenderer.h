// BrushStrokeRenderer: draws freehand strokes as lit ribbons with the
// "FlatLitBrush" program. Each stroke is a run of BrushVertex with an index
// list 0 .. n - 1 drawn as one line strip with adjacency: the geometry
// stage smooths every inner segment over `u_smoothing` steps and widens it
// into a ribbon (brush mode 0) or a crossed pair of ribbons (brush mode 1),
// which the fragment stage lights with a sun and a sky. The first and the
// last vertex of a stroke only shape its ends, so a stroke needs four
// vertices to show one segment.
//
// Ownership: the drawing manager owns one; the program belongs to the
// shader cache.
//
// Thread safety: Draw and InitShader on the thread that owns the GL
// context; BrushStroke values anywhere.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace SB {
class Camera;
class Shader;
} // namespace SB

// One point of a stroke as the program reads it: world position, width in
// world units, the brush's orientation (not normalised) and the colour as
// bytes (read as integers 0-255, alpha 255).
//
// Like a float, a default-made vertex is left unset: the strokes are rebuilt
// every frame, and growing their arrays must not write every vertex twice.
struct BrushVertex {
    BrushVertex() noexcept {}
    glm::vec3 position;
    float weight;
    glm::vec3 normal;
    uint8_t r, g, b, a;
};
static_assert(sizeof(BrushVertex) == 32, "brush vertices are 32 bytes");

// One stroke to draw: its vertices, their index list and its brush mode.
struct BrushStroke {
    std::vector<BrushVertex> vertices;
    std::vector<uint32_t> indices;
    int brushMode = 0;
};

class BrushStrokeRenderer {
public:
    BrushStrokeRenderer();
    ~BrushStrokeRenderer();
    BrushStrokeRenderer(const BrushStrokeRenderer&) = delete;
    BrushStrokeRenderer& operator=(const BrushStrokeRenderer&) = delete;

    // Fetches the program from the shader cache; GL thread.
    void InitShader();
    bool HasShader() const { return m_program != nullptr; }

    // Draws strokes [0, count) of `strokes` with the camera's view and
    // projection (vertices in world space). Depth test LEQUAL, sRGB writes,
    // alpha blending, no culling while drawing; face culling is on again
    // afterwards. Strokes with fewer than two indices are skipped. Each
    // stroke drawn counts one draw call and half its index count as
    // primitives.
    void Draw(const SB::Camera& camera, const std::vector<BrushStroke>& strokes, size_t count);

    // The steps each segment is smoothed over.
    static constexpr int kSmoothing = 8;

private:
    struct Resources;

    SB::Shader* m_program = nullptr;
    std::unique_ptr<Resources> m_resources;
};
