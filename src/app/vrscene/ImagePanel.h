// ImagePanel: one picture panel of the room's image arc (a slide, a
// narration's scene, or another picture): its texture and size in pixels,
// its type, an optional interactive handle through which controllers and
// the mouse pick it, and the flags the arc and the previews set. This is
// the least the previews need; the VR scene objects complete it in place
// (placement and drawing belong to the image arc and the image renderer).
//
// Ownership: shared by the image renderer and whoever made it; its handle
// is shared with the object scene. Thread safety: application thread only.
#pragma once

#include "narration/PreviewHost.h"

#include <glm/vec2.hpp>

#include <memory>
#include <string>

class InteractiveBox;

namespace SB {
class Texture;
}

class ImagePanel : public IPreviewPanel {
public:
    // The types the image renderer sorts its panels by.
    static constexpr int kSlide = IPreviewHost::kSlidePanel;
    static constexpr int kScene = IPreviewHost::kScenePanel;
    static constexpr int kOther = IPreviewHost::kOtherPanel;

    ImagePanel();
    ~ImagePanel() override;
    ImagePanel(const ImagePanel&) = delete;
    ImagePanel& operator=(const ImagePanel&) = delete;

    // The picture and its size in pixels.
    void SetTexture(std::shared_ptr<SB::Texture> texture, const glm::vec2& size);
    const std::shared_ptr<SB::Texture>& GetTexture() const { return m_texture; }
    const glm::vec2& GetSize() const { return m_size; }
    void SetType(int type) { m_type = type; }
    int GetType() const { return m_type; }
    // True makes the handle (once); false drops it.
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

private:
    std::shared_ptr<SB::Texture> m_texture;
    glm::vec2 m_size{0.0f};
    int m_type = kOther;
    std::shared_ptr<InteractiveBox> m_handle;
    bool m_visible = false;
    bool m_highlighted = false;
    bool m_tapped = false;
    std::string m_name;
};
