// ImagePanel: one picture shown in the room (a slide thumbnail, a project
// thumbnail, or the studio camera's live feed): its texture and pixel size,
// its placement (an anchor position and a transform whose columns X, Y, Z
// orient the picture, with an offset translation), a scale, its type, an
// optional interactive handle through which controllers and the mouse pick
// it, and the flags the image arc and the previews set. The image render
// draws it; the image arc or the studio camera place it.
//
// Ownership: shared by the image render and whoever made it; its handle
// is shared with the object scene. Thread safety: application thread only.
#pragma once

#include "narration/PreviewHost.h"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <memory>
#include <string>

class InteractiveBox;

namespace SB {
class Texture;
}

class ImagePanel : public IPreviewPanel {
public:
    // The types the image render sorts its panels by, and its key that is
    // no type: passed to ImageRender::SetTypeVisible it hides every panel
    // but the camera feed.
    static constexpr int kSlide = IPreviewHost::kSlidePanel;
    static constexpr int kScene = IPreviewHost::kScenePanel;
    static constexpr int kCameraFeed = IPreviewHost::kOtherPanel;
    static constexpr int kHideAll = 3;
    // The longer side of the drawn picture at scale 1, in metres.
    static constexpr float kSide = 0.1f;

    ImagePanel();
    ~ImagePanel() override;
    ImagePanel(const ImagePanel&) = delete;
    ImagePanel& operator=(const ImagePanel&) = delete;

    // The picture and its size in pixels.
    void SetTexture(std::shared_ptr<SB::Texture> texture, const glm::ivec2& size);
    const std::shared_ptr<SB::Texture>& GetTexture() const { return m_texture; }
    const glm::ivec2& GetTextureSize() const { return m_textureSize; }
    void SetType(int type) { m_type = type; }
    int GetType() const { return m_type; }
    // True makes a handle (a box at the origin, identity rotation) once;
    // false drops it.
    void SetInteractive(bool interactive);
    bool IsInteractive() const { return m_handle != nullptr; }
    // Null unless interactive.
    const std::shared_ptr<InteractiveBox>& GetHandle() const { return m_handle; }
    // Also enables or disables the handle.
    void SetVisible(bool visible);
    bool IsVisible() const { return m_visible; }
    void SetName(const std::string& name) { m_name = name; }
    const std::string& GetName() const { return m_name; }
    void SetHighlighted(bool highlighted) override { m_highlighted = highlighted; }
    bool IsHighlighted() const { return m_highlighted; }
    // Set by the image arc while a drag of the arc stays under 5 degrees,
    // cleared otherwise.
    void SetTapped(bool tapped) { m_tapped = tapped; }
    bool IsTapped() const override { return m_tapped; }

    // The anchor in the world.
    void SetPosition(const glm::vec3& position) { m_position = position; }
    const glm::vec3& GetPosition() const { return m_position; }
    // Orientation columns X (across), Y, Z (down the picture is -Z) and an
    // offset translation added to the anchor.
    void SetTransform(const glm::mat4& transform) { m_transform = transform; }
    const glm::mat4& GetTransform() const { return m_transform; }
    void SetScale(float scale) { m_scale = scale; }
    float GetScale() const { return m_scale; }
    // From the top edge of the drawn picture to its bottom edge:
    // -0.1 * scale * h / max(w, h) * Z (zero without a size).
    glm::vec3 GetHeightVector() const;

private:
    std::shared_ptr<SB::Texture> m_texture;
    glm::ivec2 m_textureSize{0};
    glm::vec3 m_position{0.0f};
    glm::mat4 m_transform{1.0f};
    float m_scale = 1.0f;
    int m_type = kSlide;
    std::shared_ptr<InteractiveBox> m_handle;
    bool m_visible = true;
    bool m_highlighted = false;
    bool m_tapped = false;
    std::string m_name;
};
