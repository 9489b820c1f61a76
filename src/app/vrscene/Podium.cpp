#include "app/vrscene/Podium.h"

#include "app/core/Core.h"
#include "app/vrscene/ImagePanel.h"
#include "app/vrscene/ImageRender.h"

#include "narration/ProjectPreview.h"

Podium::Podium(Core* core) : m_core(core)
{
    if (!m_core)
        return;
    m_recorderPreview = m_core->GetPreview();
    m_viewerPreview = std::make_unique<ProjectPreview>();
    m_viewerPreview->SetCore(m_core);
    SetMode(m_mode);
}

Podium::~Podium() = default;

void Podium::Init()
{
    if (m_viewerPreview)
        m_viewerPreview->Init();
}

void Podium::SetMode(int mode)
{
    m_mode = mode;
    if (!m_core)
        return;
    const bool recorder = mode == kRecorderMode;
    Preview* current = recorder ? m_recorderPreview : m_viewerPreview.get();
    Preview* other = recorder ? m_viewerPreview.get() : m_recorderPreview;
    m_core->SetPreview(current);
    if (current)
        current->SetShown(m_previewShown);
    if (other)
        other->SetShown(false);
    if (ImageRender* images = m_core->GetImageRender()) {
        images->SetTypeVisible(ImagePanel::kSlide, recorder);
        images->SetTypeVisible(ImagePanel::kScene, !recorder);
    }
}

void Podium::SetPreviewShown(bool shown)
{
    m_previewShown = shown;
    if (Preview* current = m_core ? m_core->GetPreview() : nullptr)
        current->SetShown(shown);
}
