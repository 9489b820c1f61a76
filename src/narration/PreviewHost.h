// IPreviewHost: what the slide and narration previews need of the
// application core, which sits above the narration and implements it. The
// neighbours below the application (the supplemental library and its file
// manager, the presentation manager, the narration player) are handed out as
// they are; the room's image panels, which belong to the VR scene objects,
// are reached through IPreviewPanel and the operations below, so that the
// narration never links the application.
//
// Ownership: the core outlives the previews; they keep a plain pointer. A
// panel is shared by the image renderer and whoever holds it; the previews'
// tap callbacks hold it weakly.
//
// Thread safety: application thread only.
#pragma once

#include <glm/vec2.hpp>

#include <functional>
#include <memory>
#include <string>

class NarrationPlayer;
class PresentationManager;
class SupplementalFileManager;
class SupplementalLibrary;

namespace SB {
class Texture;
}

// One picture panel of the room's image arc, as a preview sees it.
class IPreviewPanel {
public:
    virtual ~IPreviewPanel() = default;
    virtual void SetHighlighted(bool highlighted) = 0;
    // Set by the image arc while the pointer has dragged the arc by less
    // than 5 degrees, so a drag does not count as a tap.
    virtual bool IsTapped() const = 0;
};

class IPreviewHost {
public:
    // The panel types of the image renderer.
    static constexpr int kSlidePanel = 0;
    static constexpr int kScenePanel = 1;
    static constexpr int kOtherPanel = 2;

    virtual ~IPreviewHost() = default;

    // --- Neighbours (null where the application has none) ---
    virtual SupplementalLibrary* GetSupplementalLibrary() const = 0;
    virtual SupplementalFileManager* GetSupplementalFileManager() = 0;
    virtual PresentationManager* GetPresentationManager() const = 0;
    virtual NarrationPlayer* GetNarrationPlayer() = 0;

    // --- The image renderer's panels ---
    // Takes every panel of the type out of the image renderer and its handle
    // out of the object scene.
    virtual void RemovePreviewPanelsOfType(int type) = 0;
    // The same for every panel on show (the image renderer's visible types,
    // never type 2).
    virtual void RemoveShownPreviewPanels() = 0;
    // Makes an interactive, visible panel of the type showing the texture at
    // `size` (pixels), named `name` (empty: none), puts its handle into the
    // object scene and the panel into the image renderer. Releasing the
    // handle runs `onTap` with the panel while the panel still exists and
    // its tapped flag is set; the handle's callback holds the panel weakly.
    virtual std::shared_ptr<IPreviewPanel> AddPreviewPanel(int type, const std::shared_ptr<SB::Texture>& texture,
                                                           const glm::vec2& size, const std::string& name,
                                                           std::function<void(IPreviewPanel&)> onTap) = 0;
    // Highlights the panel on show at `index`, clearing the others; an index
    // past them (the blank position) clears all.
    virtual void SetHighlightedPreviewIndex(int index) = 0;
    // Clears every panel's highlight.
    virtual void ClearPreviewHighlights() = 0;
    // The texture shown for a narration without a thumbnail
    // ("defaultProjectThumbnail.pvr" of the textures).
    virtual std::shared_ptr<SB::Texture> GetDefaultProjectThumbnail() = 0;
};
