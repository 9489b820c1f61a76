/*
 * Keeps a picture panel's visibility and its pick handle in step, and derives the drawn height
 * from the pixel size and the scale.
 */
#include "app/vrscene/ImagePanel.h"

#include "render/Texture.h"

#include "foundation/InteractiveObject.h"

#include <algorithm>

ImagePanel::ImagePanel() = default;

ImagePanel::~ImagePanel() = default;

void ImagePanel::SetTexture(std::shared_ptr<SB::Texture> texture, const glm::ivec2& size)
{
    m_texture = std::move(texture);
    m_textureSize = size;
}

glm::vec3 ImagePanel::GetHeightVector() const
{
    const int longer = std::max(m_textureSize.x, m_textureSize.y);
    if (longer <= 0)
        return glm::vec3(0.0f);
    // An 870 x 546 picture at scale 1 gives 0.1 * 546 / 870, about 0.063, along -Z.
    const float height = kSide * m_scale * static_cast<float>(m_textureSize.y) / static_cast<float>(longer);
    return -height * glm::vec3(m_transform[2]);
}

void ImagePanel::SetInteractive(bool interactive)
{
    if (!interactive) {
        m_handle.reset();
        return;
    }
    if (!m_handle) {
        m_handle = std::make_shared<InteractiveBox>();
        // A handle made while the panel is hidden starts disabled, matching what SetVisible keeps
        // up afterwards.
        m_handle->m_enabled = m_visible;
    }
}

void ImagePanel::SetVisible(bool visible)
{
    m_visible = visible;
    if (m_handle)
        m_handle->m_enabled = visible;
}
