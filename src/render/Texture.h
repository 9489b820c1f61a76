// SB::Texture: the engine's handle on one OpenGL texture object.
//
// A texture is always held by std::shared_ptr (SB::Texture::Create); its users
// share it and the GL name is deleted with the last reference. Whoever creates
// a texture defines its image with their own GL calls (framebuffers, label
// renderers) or through a file reader.
//
// Thread safety: none. Only the thread that owns the GL context creates, binds
// and releases textures, so the last reference must be dropped there too.
#pragma once

#include <cstdint>
#include <memory>

namespace SB {

class Texture {
public:
    // The texture name held by a texture that has none.
    static constexpr uint32_t kNoName = 0xFFFFFFFFu;

    // A new texture with a freshly generated GL name: 2-D, no image yet.
    static std::shared_ptr<Texture> Create();

    ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // Remembers the unit, activates it and binds the texture to the 2-D target,
    // or to the cube-map target for a cube map.
    void Bind(int unit);
    // Activates the unit of the last bind and binds 0 to the same target.
    void Unbind();
    // The same with the 2-D multisample target.
    void BindMultisample(int unit);
    void UnbindMultisample();

    // The GL texture name, kNoName when there is none.
    uint32_t GetId() const { return m_id; }
    // Whether the texture is a cube map; decides the target of Bind.
    bool IsCube() const { return m_isCube; }
    void SetCube(bool isCube) { m_isCube = isCube; }
    // The texture unit of the last bind (0 before any).
    int GetUnit() const { return m_unit; }

private:
    Texture() = default;

    bool m_isCube = false;
    uint32_t m_id = kNoName;
    int m_unit = 0;
};

} // namespace SB
