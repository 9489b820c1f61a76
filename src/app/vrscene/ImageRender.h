// ImageRender: the list of every picture panel of the room, each entry with
// the type it was added under (0 slide, 1 scene, 2 camera feed), the types
// on show, and the drawing of the visible panels every frame while a head
// set is in use: a textured rectangle each, an orange outline around the
// highlighted ones. The previews and the studio camera add and remove their
// panels; the podium's mode picks the visible types; the image arc places
// what GetImages lists.
//
// The visible types start as [2]: the camera feed is always a visible type,
// and the second entry, when there is one, is the active type (the one the
// image arc shows and remembers its scroll position for).
//
// Ownership: the application core owns the one render; panels are shared.
// Thread safety: application thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

class Core;
class ImagePanel;

class ImageRender {
public:
    using Panels = std::vector<std::shared_ptr<ImagePanel>>;
    struct Entry {
        int type;
        std::shared_ptr<ImagePanel> panel;
    };

    // The outline of a highlighted panel.
    static constexpr int kOutlineRed = 255;
    static constexpr int kOutlineGreen = 153;
    static constexpr int kOutlineBlue = 5;
    static constexpr float kOutlineWidth = 0.005f;

    // A null core draws nothing.
    explicit ImageRender(Core* core = nullptr);

    // Appends the panel under its type. A panel of a type not on show is
    // hidden (and so not pickable) until its type is shown.
    void AddImage(std::shared_ptr<ImagePanel> panel);
    // False when the panel is not listed.
    bool RemoveImage(const ImagePanel* panel);
    // The panels whose type is on show, in list order; camera feeds only
    // with `includeCameraFeed`.
    Panels GetImages(bool includeCameraFeed = false) const;
    Panels GetImagesOfType(int type) const;
    const std::vector<Entry>& GetEntries() const { return m_images; }
    // Every panel's name, in list order.
    std::vector<std::string> GetImageNames() const;

    // The second visible type when there are two or more, else the first.
    int GetActiveType() const;
    const std::vector<int>& GetVisibleTypes() const { return m_visibleTypes; }
    bool IsTypeVisible(int type) const;
    // ImagePanel::kHideAll hides every panel but the camera feeds and keeps
    // the visible types. Showing a type lists it, shows its panels and hides
    // those of every other type but the camera feed; hiding a listed type
    // unlists it and hides its panels.
    void SetTypeVisible(int type, bool visible);

    // Highlights entry i + 1 of the whole list (the camera feed is entry 0,
    // so i counts the previews' panels behind it) and clears every other;
    // i + 1 equal to the entry count (the blank position after the last
    // slide) clears all; further out, nothing changes.
    void SetHighlightedIndex(int i);
    void ClearHighlights();

    // Commits every visible panel of a visible type to the core's geometry
    // renderer (and places its handle) while a head set is in use.
    void Update(float dt);

private:
    Core* m_core;
    std::vector<Entry> m_images;
    std::vector<int> m_visibleTypes;
};
