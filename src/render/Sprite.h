// SB::Sprite: a textured rectangle from -1 to 1 on both axes, drawn through
// the same interface as a mesh (the full-screen FXAA pass, GUI elements, the
// tablet and the virtual display). Each vertex is position x, y then texture
// coordinate u, v (16 bytes); the texture coordinates grow downwards, so v = 0
// is the top edge. The program receives "u_textureTransform" from the
// sprite's texture rectangle and reads "a_pos" and "a_uv".
//
// The instance operations of SB::IMesh do nothing here, so a render proxy can
// drive a sprite exactly like a mesh.
//
// Ownership: held by its user (std::unique_ptr or std::shared_ptr of the
// concrete type); owns its GL buffers. Not copyable.
//
// Thread safety: none; built, drawn and destroyed on the thread that owns
// the GL context.
#pragma once

#include "render/GeometryBuffer.h"
#include "render/MeshInterface.h"

#include <glm/mat3x3.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <memory>

namespace SB {

class Sprite : public IMesh {
public:
    Sprite() = default;
    virtual ~Sprite();
    Sprite(const Sprite&) = delete;
    Sprite& operator=(const Sprite&) = delete;

    // Makes the rectangle with texture coordinates from uvOrigin over uvSize
    // and uploads it. Call once.
    void Build(const glm::vec2& uvOrigin, const glm::vec2& uvSize);

    void Draw(const Shader& shader) override;
    void SetInstanceMatrices(const float*) override {}
    void SetInstanceColors(const float*) override {}
    void SetInstanceCount(int) override {}
    void Upload(bool, bool) override {}
    void UploadInstanceMatrices() override {}
    void UploadInstanceColors() override {}
    CollisionModel* GetCollisionModel() override { return nullptr; }
    bool IsMesh() const override { return false; }

    // The six 16-bit indices 0, 2, 1, 0, 3, 2; `count` receives 6.
    virtual std::unique_ptr<uint16_t[]> MakeIndices(int& count);
    // The four vertices (16 floats) of Build; `count` receives 4.
    virtual std::unique_ptr<float[]> MakeVertices(const glm::vec2& uvOrigin, const glm::vec2& uvSize, int& count);

    const glm::vec4& GetTextureRect() const { return m_textureRect; }
    const GeometryBuffer& GetGeometryBuffer() const { return m_geometryBuffer; }
    // Kept for the sprite's users; the sprite's own operations do not read it.
    glm::mat3& Transform() { return m_transform; }

private:
    GeometryBuffer m_geometryBuffer;
    glm::vec4 m_textureRect{0.0f};
    glm::mat3 m_transform{1.0f};
};

} // namespace SB
