#include "app/vrscene/ImageRender.h"

#include "app/vrscene/ImagePanel.h"

#include <algorithm>
#include <utility>

ImageRender::ImageRender() : m_visibleTypes{ImagePanel::kSlide} {}

void ImageRender::AddImage(std::shared_ptr<ImagePanel> panel)
{
    if (!panel)
        return;
    // A panel of a hidden type is not pickable either.
    if (panel->GetType() != ImagePanel::kOther && !IsTypeVisible(panel->GetType()))
        panel->SetVisible(false);
    m_panels.push_back(std::move(panel));
}

bool ImageRender::RemoveImage(const ImagePanel* panel)
{
    const auto found = std::find_if(m_panels.begin(), m_panels.end(),
                                    [panel](const std::shared_ptr<ImagePanel>& listed) { return listed.get() == panel; });
    if (found == m_panels.end())
        return false;
    m_panels.erase(found);
    return true;
}

ImageRender::Panels ImageRender::GetImages(bool withOther) const
{
    Panels shown;
    for (const std::shared_ptr<ImagePanel>& panel : m_panels) {
        const int type = panel->GetType();
        if (type == ImagePanel::kOther ? withOther : IsTypeVisible(type))
            shown.push_back(panel);
    }
    return shown;
}

ImageRender::Panels ImageRender::GetImagesOfType(int type) const
{
    Panels ofType;
    for (const std::shared_ptr<ImagePanel>& panel : m_panels)
        if (panel->GetType() == type)
            ofType.push_back(panel);
    return ofType;
}

void ImageRender::SetTypeVisible(int type, bool visible)
{
    if (visible)
        m_visibleTypes.insert(type);
    else
        m_visibleTypes.erase(type);
    for (const std::shared_ptr<ImagePanel>& panel : m_panels)
        if (panel->GetType() == type)
            panel->SetVisible(visible);
}

void ImageRender::SetHighlightedIndex(int index)
{
    ClearHighlights();
    const Panels shown = GetImages();
    if (index >= 0 && static_cast<size_t>(index) < shown.size())
        shown[static_cast<size_t>(index)]->SetHighlighted(true);
}

void ImageRender::ClearHighlights()
{
    for (const std::shared_ptr<ImagePanel>& panel : m_panels)
        panel->SetHighlighted(false);
}
