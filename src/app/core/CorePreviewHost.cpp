// The core's side of IPreviewHost: the previews' panels in the image
// renderer, their handles in the object scene.
#include "app/core/Core.h"

#include "app/vrscene/ImagePanel.h"
#include "app/vrscene/ImageRender.h"

#include "render/TextureManager.h"

#include "foundation/InteractiveObject.h"
#include "foundation/ObjectScene.h"

namespace {

constexpr const char* kDefaultProjectThumbnail = "defaultProjectThumbnail.pvr";

void RemovePanels(const ImageRender::Panels& panels, ImageRender& images, ObjectScene* objects)
{
    for (const std::shared_ptr<ImagePanel>& panel : panels) {
        if (objects && panel->GetHandle())
            objects->RemoveObject(panel->GetHandle());
        images.RemoveImage(panel.get());
    }
}

} // namespace

void Core::RemovePreviewPanelsOfType(int type)
{
    RemovePanels(m_imageRender->GetImagesOfType(type), *m_imageRender, m_objectScene.get());
}

void Core::RemoveShownPreviewPanels()
{
    RemovePanels(m_imageRender->GetImages(), *m_imageRender, m_objectScene.get());
}

std::shared_ptr<IPreviewPanel> Core::AddPreviewPanel(int type, const std::shared_ptr<SB::Texture>& texture,
                                                     const glm::vec2& size, const std::string& name,
                                                     std::function<void(IPreviewPanel&)> onTap)
{
    auto panel = std::make_shared<ImagePanel>();
    panel->SetTexture(texture, glm::ivec2(size));
    panel->SetType(type);
    panel->SetInteractive(true);
    panel->SetVisible(true);
    panel->SetName(name);
    // Weakly: a panel removed in the meantime makes the tap do nothing. A
    // release after a drag of the arc (tapped flag clear) is no tap.
    std::weak_ptr<ImagePanel> weak = panel;
    panel->GetHandle()->SetReleaseCallback([weak, onTap = std::move(onTap)]() {
        const std::shared_ptr<ImagePanel> tapped = weak.lock();
        if (!tapped || !tapped->IsTapped() || !onTap)
            return;
        onTap(*tapped);
    });
    if (m_objectScene)
        m_objectScene->AddObject(panel->GetHandle());
    m_imageRender->AddImage(panel);
    return panel;
}

void Core::SetHighlightedPreviewIndex(int index)
{
    // The render counts every entry, the camera feed in front; the previews
    // count the panels on show.
    const ImageRender::Panels shown = m_imageRender->GetImages();
    if (index < 0 || static_cast<size_t>(index) >= shown.size()) {
        m_imageRender->ClearHighlights();
        return;
    }
    const std::vector<ImageRender::Entry>& entries = m_imageRender->GetEntries();
    for (size_t entry = 0; entry < entries.size(); ++entry)
        if (entries[entry].panel == shown[static_cast<size_t>(index)])
            m_imageRender->SetHighlightedIndex(static_cast<int>(entry) - 1);
}

void Core::ClearPreviewHighlights()
{
    m_imageRender->ClearHighlights();
}

std::shared_ptr<SB::Texture> Core::GetDefaultProjectThumbnail()
{
    return TextureManager::GetInstance().GetTexture(kDefaultProjectThumbnail, 1);
}
