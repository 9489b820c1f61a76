/*
 * Rebuilds the row from its own copy of the current presentation: the old panels go first, then
 * each narration gets a texture, a size and a panel at the same index. Taps come long after the
 * load, so their callbacks carry the title and position and ask the host for the player and
 * manager anew.
 */
#include "narration/ProjectPreview.h"

#include "narration/NarrationPlayer.h"
#include "narration/PresentationManager.h"
#include "narration/PreviewHost.h"

#include "libraries/PresentationFile.h"

#include "render/Texture.h"

#include "foundation/Raster.h"

#include <string>

void ProjectPreview::Load()
{
    m_dirty = false;
    if (!m_core)
        return;
    PresentationManager* presentations = m_core->GetPresentationManager();
    const PresentationFile current = presentations ? presentations->GetCurrentPresentation() : PresentationFile();
    // Runs before the empty check, so a presentation without narrations still clears the row.
    m_core->RemoveShownPreviewPanels();
    const size_t count = current.narrations.size();
    if (count == 0)
        return;
    m_textures.assign(count, nullptr);
    m_sizes.assign(count, glm::vec2(0.0f));
    const std::shared_ptr<SB::Texture> fallback = m_core->GetDefaultProjectThumbnail();

    IPreviewHost* core = m_core;
    const std::string title = current.header.title;
    for (size_t i = 0; i < count; ++i) {
        // The thumbnail's rows are stored top first.
        const Raster thumbnail = current.narrations[i].GetRaster();
        std::shared_ptr<SB::Texture> texture = thumbnail.Valid() ? SB::Texture::Create() : nullptr;
        // An invalid thumbnail leaves the texture null, so a missing picture and a failed upload
        // both take the fallback branch with its square size.
        if (texture && texture->UploadRaster(thumbnail.MirrorY())) {
            m_textures[i] = texture;
            m_sizes[i] = glm::vec2(kThumbnailWidth, kThumbnailHeight);
        } else {
            m_textures[i] = fallback;
            m_sizes[i] = glm::vec2(kDefaultThumbnailSide, kDefaultThumbnailSide);
        }
        const int position = static_cast<int>(i);
        m_core->AddPreviewPanel(IPreviewHost::kScenePanel, m_textures[i], m_sizes[i], std::string(),
                                [core, title, position](IPreviewPanel&) {
                                    if (NarrationPlayer* player = core->GetNarrationPlayer())
                                        player->StopPlaying();
                                    if (PresentationManager* manager = core->GetPresentationManager()) {
                                        // Whatever plays is stopped before the new start; a tap on
                                        // the third panel plays from position 2.
                                        manager->StopPlaying();
                                        manager->PlayPresentation(title, position);
                                    }
                                });
    }
}
