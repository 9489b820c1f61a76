// DataSliceRenderer: flat, textured slices in a volume's space. Each slice is
// an image of the data that another pass rendered into a texture (the octree
// driver's slice views, the cut-plane and tracing tools), shown as a
// parallelogram where the data was cut, coloured with the project's current
// render so that it matches the volume.
//
// A slice is three corner points and one texture: a caller adds corner a,
// then the two corners next to it (AddSlice three times), sets the texture
// (SetSliceTexture) and binds the pending corners to it (BindPendingSlices).
// The fourth corner is b + c - a. Corner a shows the texture's first texel
// (texture coordinates (0, 0)); the texture's rows run from a towards b, its
// columns from a towards c. That is the layout of an image rendered with the
// slice camera of the octree driver's slice views and read from its
// framebuffer as a texture.
//
// The texture holds channel values, not colours: component i is channel i.
// The slice program ("Slice.fs", with "GlowGeometry.vs" and
// "GeometryPlane.gs") maps them like the volume does, by the channel colour
// matrix, by the colour map on texture unit 5, or as RGBA data.
//
// Slices accumulate until Clear; corners added after the last
// BindPendingSlices are not drawn. Draw consumes the entries three at a
// time; a trailing group of fewer than three entries is not drawn.
//
// Ownership: a volume project owns one renderer (shared pointer) for its
// lifetime. Entries share their textures. The program belongs to the shader
// cache. The renderer's two streamed buffer objects are its own.
//
// Thread safety: none; application thread only. Init, Draw and destruction
// need the GL context that draws the slices.
#pragma once

#include "render/GLBuffer.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <memory>
#include <vector>

class IVolumeRenderProject;

namespace SB {
class Camera;
class Shader;
class Texture;
} // namespace SB

// One corner as OpenGL reads it: 20 bytes, attributes "a_pos" (3 floats),
// "a_weight" (1 float) and "a_color" (4 unsigned bytes, not normalised).
struct SliceVertex {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float value = 0.0f; // per-corner value; the callers pass 0
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 0;
};
static_assert(sizeof(SliceVertex) == 20, "SliceVertex is the 20-byte vertex layout given to OpenGL");

// One corner bound to its texture; three consecutive entries make a slice.
struct SliceEntry {
    int32_t vertex = 0; // index into the renderer's vertices
    std::shared_ptr<SB::Texture> texture;
};

class DataSliceRenderer {
public:
    // No slices, no texture, no program.
    DataSliceRenderer();
    ~DataSliceRenderer();
    DataSliceRenderer(const DataSliceRenderer&) = delete;
    DataSliceRenderer& operator=(const DataSliceRenderer&) = delete;

    // Takes the slice program from the shader cache.
    void Init();

    // Appends one corner; each colour component keeps the low byte of its
    // integer.
    void AddSlice(const glm::vec3& position, float value, const glm::ivec4& color);
    // The texture that corners bound from now on will show.
    void SetSliceTexture(std::shared_ptr<SB::Texture> texture);
    // Binds every corner added since the last call to the current texture.
    void BindPendingSlices();
    // Removes every slice and releases their textures. The current texture
    // stays.
    void Clear();

    // Draw with the identity model matrix.
    void Render(const SB::Camera& camera, IVolumeRenderProject* project);
    // Draws every bound slice for the camera, placed by `model`. With a
    // project, the slices take the colour mapping of its current render;
    // without one (null), the texture's values are shown as they are.
    // Leaves depth test, blending (source alpha over), sRGB writes and face
    // culling on, and no array or element buffer bound.
    void Draw(const SB::Camera& camera, const glm::mat4& model, IVolumeRenderProject* project);

    const std::vector<SliceVertex>& GetVertices() const { return m_vertices; }
    const std::vector<SliceEntry>& GetEntries() const { return m_entries; }
    const std::shared_ptr<SB::Texture>& GetSliceTexture() const { return m_sliceTexture; }
    int32_t GetFirstPending() const { return m_firstPending; }
    // Null before Init.
    SB::Shader* GetShader() const { return m_shader; }

private:
    // Sets the colour-mapping uniforms from the project's current render.
    void ApplyProjectMapping(IVolumeRenderProject* project) const;

    std::vector<SliceVertex> m_vertices;
    std::vector<SliceEntry> m_entries;
    std::shared_ptr<SB::Texture> m_sliceTexture;
    int32_t m_firstPending = 0;
    SB::Shader* m_shader = nullptr;

    // The corners and the slices' corner indices are streamed into buffer
    // objects each Draw: a core-profile context draws from nothing else.
    SB::GLBuffer m_vertexBuffer;
    SB::GLBuffer m_indexBuffer;
    std::vector<uint32_t> m_indices;
};
