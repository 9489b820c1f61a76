// SB::RenderProxy: one drawable of the scene: a mesh or sprite, the material
// it is drawn with, its world matrices (several for instanced drawing), its
// linear colours and a few per-object shader inputs. It binds its material,
// feeds the standard uniforms and draws.
//
// Colours come in as sRGB components 0-1 and are stored linear (red, green
// and blue raised to 2.2); alpha is stored as given.
//
// Ownership: a plain value. A copy shares the mesh and the material and
// copies the matrix and colour lists; render queues hold such copies for one
// frame.
//
// Thread safety: none; used on the thread that owns the GL context.
#pragma once

#include "render/UniformInfo.h"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <memory>
#include <vector>

namespace SB {

class IMesh;
class Material;
class Shader;

class RenderProxy {
public:
    RenderProxy();

    void SetMesh(std::shared_ptr<IMesh> mesh);
    // Also looks up the sun and sky uniforms in the material's program; a
    // null material keeps the records of the previous one.
    void SetMaterial(std::shared_ptr<Material> material);

    // The list becomes exactly this matrix.
    void SetWorldMatrix(const glm::mat4& matrix);
    // Replaces entry `index` when it exists, else appends the matrix once.
    void SetWorldMatrixAt(const glm::mat4& matrix, int index);

    // sRGB in, linear stored.
    void AddColor(float r, float g, float b, float a);
    void AddColor(const glm::vec4& rgba) { AddColor(rgba.r, rgba.g, rgba.b, rgba.a); }
    // The list becomes exactly this colour.
    void SetColor(float r, float g, float b, float a);
    void SetColor(const glm::vec4& rgba) { SetColor(rgba.r, rgba.g, rgba.b, rgba.a); }
    // The first stored (linear) colour; (1, 1, 1, 1) when the list is empty.
    glm::vec4 GetColor() const;
    void ClearColors() { m_colors.clear(); }

    void SetTime(float seconds) { m_time = seconds; }
    void SetUV0(float u, float v) { m_uv0 = glm::vec2(u, v); }
    void SetUVT(float u, float v) { m_uvt = glm::vec2(u, v); }
    void SetFullyLit(bool fullyLit) { m_fullyLit = fullyLit; }

    // Uploads the mesh and drops its raw arrays. A mesh shared with other
    // proxies reaches the GPU once: when an earlier upload already took its
    // raw arrays, there is nothing left to upload and its buffers are kept.
    void SetMeshBuffers(bool meshFlag);

    // Binds the material, sets the standard uniforms, uploads the single
    // instance's matrix and colour and draws. A proxy without a mesh or a
    // material is not drawn.
    void Draw(const glm::mat4& viewProjection, const glm::vec3& eyePosition);
    // Draws with `program` (which the caller keeps current) instead of the
    // material: no material binding and no instance upload.
    void DrawWithShader(const Shader& program, const glm::mat4& viewProjection, const glm::vec3& eyePosition);
    // The per-draw uniforms of `program`, each only where the program has it.
    void SetUniforms(const Shader& program, const glm::mat4& viewProjection, const glm::vec3& eyePosition);

    const std::shared_ptr<IMesh>& GetMesh() const { return m_mesh; }
    const std::shared_ptr<Material>& GetMaterial() const { return m_material; }

    std::shared_ptr<IMesh> m_mesh;
    std::shared_ptr<Material> m_material;
    UniformInfo m_sunDirection;
    UniformInfo m_sunLuminance;
    UniformInfo m_skyLuminance;
    // Never empty: the first matrix is the world transform; more serve
    // instanced drawing set up by the mesh's owner.
    std::vector<glm::mat4> m_worldMatrix;
    std::vector<glm::vec4> m_colors; // linear RGBA
    glm::vec2 m_uv0{0.0f, 0.0f};
    glm::vec2 m_uvt{1.0f, 1.0f};
    float m_time = 0.0f;
    float m_rimlight = 0.0f;
    bool m_fullyLit = false;
};

} // namespace SB
