// Off-screen render targets.
//
// SB::FBO is a framebuffer object with a colour texture and an optional depth
// texture, plain or multisampled; the renderer, the eye buffers of head-sets,
// the label renderer and captures draw into it. SB::FloatFBO is a render
// target of one 32-bit float channel.
//
// Ownership: a framebuffer owns its GL framebuffer name (and a FloatFBO its
// float texture); the colour and depth textures are shared, so a texture taken
// with GetTexture stays valid after the framebuffer is gone. Framebuffers are
// move-only.
//
// Thread safety: none; every call runs on the thread that owns the GL context,
// and a framebuffer must be destroyed there.
#pragma once

#include <cstdint>
#include <memory>

namespace SB {

class Texture;

class FBO {
public:
    // Framebuffer name of an FBO that was never initialised.
    static constexpr int32_t kNotCreated = -1;

    FBO() = default;
    virtual ~FBO();
    FBO(const FBO&) = delete;
    FBO& operator=(const FBO&) = delete;
    FBO(FBO&& other) noexcept;
    FBO& operator=(FBO&& other) noexcept;

    // (Re)specifies the colour (and, with `withDepth`, depth) textures at the
    // given size and attaches them. `linear` picks linear rather than nearest
    // filtering; `alpha` and `sRGB` pick the colour format. Existing names and
    // textures are reused. Returns 0 when the framebuffer is complete, -1
    // otherwise (logged; the framebuffer is then left bound).
    int Init(int width, int height, bool withDepth, bool linear, bool alpha, bool sRGB);
    // The same with multisample textures, at 16 samples or the driver's
    // maximum when that is lower.
    int InitMultisample(int width, int height, bool withDepth, bool linear, bool alpha, bool sRGB);
    // Init or InitMultisample spread over calls, one part each, for a target
    // so large that making all its storage at once takes longer than a frame
    // should (the driver may allocate and clear each texture's storage):
    // part 0 makes the colour storage, part 1 the depth storage (with
    // `withDepth`), the next part attaches them and checks completeness.
    // Every part is given the same arguments; part 0 starts over. Returns 1
    // while parts are left, then what Init returns (a failed check is logged
    // likewise). The caller's framebuffer bindings and viewport are kept,
    // also after a failure; the framebuffer is not to be bound before its
    // last part.
    int InitInParts(int part, int width, int height, bool withDepth, bool linear, bool alpha, bool sRGB,
                    bool multisample);

    // New framebuffer object and new textures with the stored size and options.
    // The caller's framebuffer bindings and viewport are kept.
    void Recreate(bool multisample);
    // Re-initialises at a new size with the stored options; nothing happens
    // when the size is unchanged. The caller's framebuffer bindings and
    // viewport are kept.
    void Resize(int width, int height);
    void ResizeMultisample(int width, int height);

    void Bind();
    // Binds it and sets the viewport to its whole size.
    void BindWithViewport();
    void BindForReading();
    void BindForDrawing();
    // Binds the default framebuffer.
    void Unbind();

    // Binds the colour texture to a texture unit.
    void BindColorTexture(int unit);
    std::shared_ptr<Texture> GetTexture() const { return m_colorTexture; }
    std::shared_ptr<Texture> GetDepthTexture() const { return m_depthTexture; }
    void GetSize(int& width, int& height) const;
    // Gives the colour texture `pixels` (width x height, rows bottom first,
    // each padded to 4 bytes, unsigned bytes): RGBA into sRGB-with-alpha
    // storage with `alpha`, else RGB into sRGB storage; linear filtering.
    // The storage is made again only when the size or the alpha choice
    // changes (the first call makes it); the caller's framebuffer bindings
    // and viewport are kept, and no texture stays bound.
    void UploadColor(int width, int height, const uint8_t* pixels, bool alpha);
    // Makes `texture` the colour texture and attaches it; completeness is not checked.
    void AttachColorTexture(std::shared_ptr<Texture> texture);

    // The GL framebuffer name: kNotCreated before the first initialisation,
    // 0 once deleted.
    int32_t GetName() const { return m_name; }

protected:
    // Deletes the current framebuffer name, if any, and generates a new one.
    void ReplaceFramebufferName();
    void DeleteFramebuffer();

    int32_t m_name = kNotCreated;
    std::shared_ptr<Texture> m_colorTexture;
    std::shared_ptr<Texture> m_depthTexture;
    int32_t m_width = 0;
    int32_t m_height = 0;
    bool m_withDepth = false;
    bool m_linear = false;
    bool m_alpha = false;
    bool m_sRGB = false;

private:
    int InitStorage(bool multisample);
    // The parts of InitStorage: storage of the colour texture, of the depth
    // texture (with m_withDepth), and the attaching and the check.
    void MakeColourStorage(bool multisample);
    void MakeDepthStorage(bool multisample);
    int AttachStorage(bool multisample);
    // Resize and ResizeMultisample: new storage at a new size, bindings kept.
    void ResizeStorage(int width, int height, bool multisample);
};

// A render target of one 32-bit float channel (GL_R32F), with linear
// filtering. Uses the framebuffer name and size of its base, not its textures.
class FloatFBO : public FBO {
public:
    // Texture name when none has been made yet, and after deletion.
    static constexpr int32_t kNoTexture = 0;
    static constexpr int32_t kTextureDeleted = -1;

    FloatFBO() = default;
    ~FloatFBO() override;
    FloatFBO(FloatFBO&& other) noexcept;
    FloatFBO& operator=(FloatFBO&& other) noexcept;

    // Creates the framebuffer and texture anew at the given size. Returns 0
    // when the framebuffer is complete, 1 otherwise (logged).
    int Init(int width, int height);
    // Init at a new size, keeping the caller's bindings and viewport; nothing
    // happens when the size is unchanged.
    void Resize(int width, int height);
    // Activates the texture unit and binds the float texture to its 2-D target.
    void BindTexture(int unit);

private:
    void DeleteObjects();

    int32_t m_floatTexture = kNoTexture;
};

} // namespace SB
