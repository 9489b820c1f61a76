// PostProcessor: the full-screen filters run over the finished picture of a
// frame. One filter exists: FXAA (number 1, programs "FxaaFilter.vs" and
// "FxaaFilter.fs", switched by the bool setting "FXAA").
//
// Per frame the application calls UpdateSettings; when IsAnyEnabled, it
// copies the frame's colour buffer into a texture, passes its size to
// SetTextureSize, binds the framebuffer it draws into again with the copy on
// texture unit 0, and calls Apply. Each filter draws a full-screen sprite
// with its program.
//
// Ownership: the application owns one PostProcessor; it owns its sprite, and
// the shader cache owns the filter programs.
//
// Thread safety: none; Init, Apply and Release run on the thread that owns
// the GL context, with the context current.
#pragma once

#include <glm/vec2.hpp>

#include <memory>
#include <unordered_map>
#include <vector>

namespace SB {
class Shader;
class Sprite;
} // namespace SB

class PostProcessor {
public:
    static constexpr int kFXAA = 1;

    PostProcessor();
    ~PostProcessor();
    PostProcessor(const PostProcessor&) = delete;
    PostProcessor& operator=(const PostProcessor&) = delete;

    // Builds the filter list (the FXAA program from the shader cache) and
    // the full-screen sprite. Calling it again starts over.
    void Init();
    // Reads the setting "FXAA"; run once per frame.
    void UpdateSettings();
    bool IsAnyEnabled() const;
    // Width and height in pixels of the texture that holds the frame.
    void SetTextureSize(const glm::vec2& size) { m_textureSize = size; }
    // Draws every enabled filter over the current framebuffer, sampling
    // texture unit 0. Depth writes are restored afterwards; sRGB writes stay on.
    void Apply();
    // Back to the state before Init: no filters, no sprite.
    void Release();

    // Switches a filter directly (UpdateSettings overwrites FXAA's entry).
    void SetEnabled(int filter, bool enabled) { m_enabled[filter] = enabled; }

private:
    struct Filter {
        SB::Shader* shader; // owned by the shader cache
        int number;
    };

    std::vector<Filter> m_filters;
    // A filter without an entry counts as disabled.
    std::unordered_map<int, bool> m_enabled;
    std::unique_ptr<SB::Sprite> m_sprite;
    glm::vec2 m_textureSize{0.0f};
};
