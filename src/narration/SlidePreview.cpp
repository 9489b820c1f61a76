/*
 * Turns the active files into textured panels and keeps the selected slide in step between the
 * supplemental file manager and the panel highlights. Load resolves each listed path, sends a card
 * through a temporary PNG, reads the picture and uploads it before going on to the next file.
 * Selection comes by two routes, Step and a panel tap; both set the manager's slide index and then
 * the highlight, and the preview itself stores no index.
 */
#include "narration/SlidePreview.h"

#include "narration/PreviewHost.h"
#include "narration/SupplementalFileManager.h"

#include "libraries/CardManager.h"
#include "libraries/CardRecord.h"
#include "libraries/SupplementalLibrary.h"

#include "volumesources/OpeningFunctions.h"

#include "render/Texture.h"

#include "foundation/Base64.h"
#include "foundation/FileHandle.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/Raster.h"
#include "foundation/SafeSave.h"

#include <exception>
#include <string>

namespace {

constexpr SB::Location::Type kSlideFolders = SB::Location::ProgramData;

// The PNG at `absolute` as it is stored (rows top first); invalid, logged,
// when it cannot be read.
Raster ReadSlidePicture(const SB::Path& absolute)
{
    // A failure stays with its own file: the caller gets an invalid raster and goes on with the
    // remaining slides.
    try {
        DataProvider provider = OpenPNGs({absolute.string()});
        const glm::ivec3 size = provider.GetSize();
        if (size.x > 0 && size.y > 0)
            return provider.ReadBlock(glm::ivec3(0), glm::ivec3(size.x, size.y, 1), 0, 0);
    } catch (const std::exception& failure) {
        Print(LOG_WARNING, "The slide %s cannot be read: %s", SB::PathToUtf8(absolute).c_str(), failure.what());
    }
    return Raster();
}

// The card's thumbnail written to the preview's temporary file; its
// absolute path, or empty (logged) when it could not be written.
SB::Path WriteCardThumbnail(const SB::Path& card)
{
    const CardRecord record = CardManager::GetSupplementalCard(card);
    const std::string bytes = base64_decode(record.m_imageDataThumbnail);
    // All cards share this one file, so its picture must be read back before the next card is
    // written; Load does both within one pass of its loop.
    const SB::Path absolute = SB::FileSystem::GetWritePath(SlidePreview::kCardThumbnailFile, kSlideFolders);
    if (absolute.empty() || !SB::SaveFileSafely(absolute, bytes)) {
        Print(LOG_WARNING, "The thumbnail of the card %s could not be written to %s", SB::PathToUtf8(card).c_str(),
              SlidePreview::kCardThumbnailFile);
        return SB::Path();
    }
    return absolute;
}

} // namespace

void SlidePreview::Next()
{
    Step(true);
}

void SlidePreview::Previous()
{
    Step(false);
}

void SlidePreview::Step(bool forward)
{
    SupplementalLibrary* library = m_core ? m_core->GetSupplementalLibrary() : nullptr;
    SupplementalFileManager* files = m_core ? m_core->GetSupplementalFileManager() : nullptr;
    if (!library || !files)
        return;
    // The blank position is counted too, so the modulus is at least 1 even with no slides. Three
    // slides give 4 positions.
    const long long positions = static_cast<long long>(library->GetActiveFilesList().size()) + 1;
    // Stepping back is adding positions - 1, which keeps the sum from going negative: with 4
    // positions, 0 goes back to (0 + 3) % 4 = 3, the blank one, and 3 goes forward to 0. A stale
    // index of 6 first becomes 2, and -1 becomes 3.
    const long long step = forward ? 1 : positions - 1;
    // An index outside the positions (set before the list shrank) steps
    // from its remainder.
    long long at = (static_cast<long long>(files->GetSlideIndex()) % positions + positions) % positions;
    at = (at + step) % positions;
    files->SetSlideIndex(static_cast<int>(at));
    m_core->SetHighlightedPreviewIndex(static_cast<int>(at));
}

void SlidePreview::Load()
{
    // Cleared even when there is no host, so Update does not retry until the flag is set again.
    m_dirty = false;
    if (!m_core)
        return;
    SupplementalLibrary* library = m_core->GetSupplementalLibrary();
    const SupplementalLibrary::PathList slides = library ? library->GetActiveFilesList() : SupplementalLibrary::PathList();
    m_core->RemovePreviewPanelsOfType(IPreviewHost::kSlidePanel);
    const size_t count = slides.size();
    if (count == 0)
        return;
    // With an equal count the uploads below overwrite the existing textures in place; otherwise
    // every entry is replaced by a new one.
    if (m_textures.size() != count) {
        m_textures.resize(count);
        m_sizes.resize(count);
        for (std::shared_ptr<SB::Texture>& texture : m_textures)
            texture = SB::Texture::Create();
    }

    IPreviewHost* core = m_core;
    for (size_t i = 0; i < count; ++i) {
        SB::Path absolute = SB::FileSystem::GetAbsolutePath(slides[i], kSlideFolders);
        if (absolute.string().find(".vxc") != std::string::npos)
            absolute = WriteCardThumbnail(absolute);
        // An empty path, left by a card whose thumbnail could not be written, skips the reading
        // and ends in the empty panel below.
        Raster picture = absolute.empty() ? Raster() : ReadSlidePicture(absolute);
        if (picture.Valid() && m_textures[i]->UploadRaster(picture)) {
            const glm::ivec3 size = picture.GetSize();
            m_sizes[i] = glm::vec2(static_cast<float>(size.x), static_cast<float>(size.y));
        } else {
            // A fresh texture: the old one holds another slide's picture.
            Print(LOG_WARNING, "The slide %s has no picture to preview", SB::PathToUtf8(slides[i]).c_str());
            m_textures[i] = SB::Texture::Create();
            m_sizes[i] = glm::vec2(0.0f);
        }
        const int position = static_cast<int>(i);
        // The panel is named by the path as listed, not by the temporary file of a card. The
        // callback captures the host and the position but not this preview, so it does not depend
        // on the preview's lifetime.
        m_core->AddPreviewPanel(IPreviewHost::kSlidePanel, m_textures[i], m_sizes[i], slides[i].string(),
                                [core, position](IPreviewPanel& panel) {
                                    if (SupplementalFileManager* files = core->GetSupplementalFileManager())
                                        files->SetSlideIndex(position);
                                    core->ClearPreviewHighlights();
                                    panel.SetHighlighted(true);
                                });
    }
}
