#include "app/vrscene/ImagePanel.h"

#include "render/Texture.h"

#include "foundation/InteractiveObject.h"

ImagePanel::ImagePanel() = default;

ImagePanel::~ImagePanel() = default;

void ImagePanel::SetTexture(std::shared_ptr<SB::Texture> texture, const glm::vec2& size)
{
    m_texture = std::move(texture);
    m_size = size;
}

void ImagePanel::SetInteractive(bool interactive)
{
    if (!interactive) {
        m_handle.reset();
        return;
    }
    if (!m_handle) {
        m_handle = std::make_shared<InteractiveBox>();
        m_handle->m_enabled = m_visible;
    }
}

void ImagePanel::SetVisible(bool visible)
{
    m_visible = visible;
    if (m_handle)
        m_handle->m_enabled = visible;
}
