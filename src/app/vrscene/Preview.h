// Preview: the row of pictures the podium shows (a presentation's
// narrations to the viewer, the slides to the recorder). This is the least
// the presentation manager needs until the previews are built: the flag that
// tells the current preview to reload itself from what is presented. It is
// to be replaced, not wrapped, by the VR scene objects.
//
// Ownership: the application core owns the current preview.
//
// Thread safety: application thread only.
#pragma once

class Preview {
public:
    virtual ~Preview() = default;
    // Set when what the preview shows has changed; the preview clears it
    // once it has reloaded.
    void SetDirty(bool dirty) { m_dirty = dirty; }
    bool GetDirty() const { return m_dirty; }

private:
    bool m_dirty = false;
};
