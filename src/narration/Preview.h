// Preview: the row of picture panels that hangs in the room's image arc
// beside the podium, one small textured panel per item, which the presenter
// taps to jump to that item. SlidePreview shows the supplemental library's
// active files (the recorder's side), ProjectPreview the narrations of the
// current presentation (the viewer's side).
//
// A preview is made with its panels hidden, given its host (SetCore) and
// initialised at once, which builds its panels. Afterwards it rebuilds them
// only through Update, that is while it is the core's current preview, its
// panels are on show (set by the podium) and somebody marked it dirty.
//
// Ownership: the core owns the slide preview, the podium the project
// preview; the core's current preview is one of the two. A preview holds
// its textures; its panels belong to the image renderer.
//
// Thread safety: application thread only, which owns the GL context used
// for the uploads.
#pragma once

#include <glm/vec2.hpp>

#include <memory>
#include <vector>

class IPreviewHost;

namespace SB {
class Texture;
}

class Preview {
public:
    Preview() = default;
    virtual ~Preview();
    Preview(const Preview&) = delete;
    Preview& operator=(const Preview&) = delete;

    // Step the selection (the slide preview; the project preview does
    // nothing).
    virtual void Next() = 0;
    virtual void Previous() = 0;
    // Rebuilds the panels and clears the dirty flag.
    virtual void Load() = 0;
    // Loads when shown and dirty; the frame time is not used.
    virtual void Update(float dt);
    // Runs Load; once, after SetCore.
    virtual void Init();
    virtual bool IsSlidePreview() const = 0;

    void SetCore(IPreviewHost* core) { m_core = core; }
    IPreviewHost* GetCore() const { return m_core; }
    void SetShown(bool shown) { m_shown = shown; }
    bool IsShown() const { return m_shown; }
    // Set when what the preview shows has changed.
    void SetDirty(bool dirty) { m_dirty = dirty; }
    bool GetDirty() const { return m_dirty; }

    // One texture and panel size per item, in item order.
    const std::vector<std::shared_ptr<SB::Texture>>& GetTextures() const { return m_textures; }
    const std::vector<glm::vec2>& GetSizes() const { return m_sizes; }

protected:
    IPreviewHost* m_core = nullptr;
    bool m_shown = false;
    bool m_dirty = false;
    std::vector<std::shared_ptr<SB::Texture>> m_textures;
    std::vector<glm::vec2> m_sizes;
};
