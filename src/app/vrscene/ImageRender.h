// ImageRender: the image renderer's list of picture panels, each with its
// type (0 slide, 1 scene, 2 other), and the types on show. The previews add
// and remove their panels; the podium's mode picks the visible types; the
// image arc places what GetImages lists. This is the least the previews
// need; the VR scene objects complete it in place (drawing included).
//
// Ownership: the application core owns the one renderer; panels are shared.
// Thread safety: application thread only.
#pragma once

#include <memory>
#include <set>
#include <vector>

class ImagePanel;

class ImageRender {
public:
    using Panels = std::vector<std::shared_ptr<ImagePanel>>;

    // Slides on show at first (the podium starts in recorder mode).
    ImageRender();

    // Appends the panel with its type.
    void AddImage(std::shared_ptr<ImagePanel> panel);
    // False when the panel is not listed.
    bool RemoveImage(const ImagePanel* panel);
    // The panels whose type is on show, in list order; type 2 only with
    // `withOther`.
    Panels GetImages(bool withOther = false) const;
    Panels GetImagesOfType(int type) const;
    const Panels& GetAllImages() const { return m_panels; }

    void SetTypeVisible(int type, bool visible);
    bool IsTypeVisible(int type) const { return m_visibleTypes.count(type) != 0; }

    // Highlights the panel on show (GetImages) at `index` and clears every
    // other; an index past them (the blank position after the last slide)
    // clears all.
    void SetHighlightedIndex(int index);
    void ClearHighlights();

private:
    Panels m_panels;
    std::set<int> m_visibleTypes;
};
