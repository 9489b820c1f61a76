// MultiSlider: any number of thumbs ("anchors", child i is anchor i), one
// value each, added and removed at run time by the menu that owns the
// slider; no wheel. MultiScrubbingSlider: the same with scrubbing thumbs
// (see Slider.h).
//
// What it sends: a MultiSlider's drag steps (in progress) and releases
// (final, with the releasing pointer) carry the values of anchors 0 and 1
// (0 for a missing one) and the slider's argument. A MultiScrubbingSlider's
// carry the value of the anchor concerned and, as the argument, that
// anchor's index in decimal; a release names the last anchor that had a drag
// cursor (0 when none had).
//
// A MultiSlider's press takes anchor 0 or 1, whichever is nearer the pointer
// (a single anchor always); a MultiScrubbingSlider's the nearest of all.
//
// Ownership and thread safety: those of SliderBase; AddAnchor takes the
// anchor element, and RemoveAnchor leaves it a child until the owner removes
// or replaces the children.
#pragma once

#include "gui/SliderBase.h"

#include <vector>

class MultiSlider : public SliderBase {
public:
    MultiSlider() = default;

    void Update(const GUIViewport& viewport, float seconds, bool recurse) override;
    std::unique_ptr<GUIElement> Clone() const override;

    void SetRange(float minimum, float maximum)
    {
        m_minimum = minimum;
        m_maximum = maximum;
    }
    float GetMinimum() const { return m_minimum; }
    float GetMaximum() const { return m_maximum; }
    // Kept for the layout's sake; nothing reads it (a multi slider has no wheel).
    void SetIncrement(float increment) { m_increment = increment; }
    float GetIncrement() const { return m_increment; }

    // Appends the element as a child (taking it) and as a new anchor with
    // drag cursor 0.
    void AddAnchor(std::unique_ptr<GUIElement> anchor, float value);
    // Forgets anchor `index`'s state; its child element stays. An index
    // outside the anchors changes nothing.
    void RemoveAnchor(int index);
    int GetAnchorCount() const { return m_anchorCount; }
    // Anchor `index`'s value; `index` must be below the anchor count.
    float GetValue(int index) const { return m_values[static_cast<size_t>(index)]; }
    bool IsDragging(int index) const { return m_dragging[static_cast<size_t>(index)]; }

protected:
    MultiSlider(const MultiSlider&) = default;

    void OnSliderMove(const SB::BasicEvents::GUICursorMoveEvent& event) override;
    // Every anchor near the pointer starts dragging.
    void OnPress(int cursor) override;
    void OnRelease(int cursor) override;
    // Places anchor `anchor` at pointer `cursor` and sends the drag action.
    virtual void DragAnchor(int anchor, int cursor);
    // The anchor's element: child `anchor`, or null when there is none.
    GUIElement* AnchorElement(int anchor) const { return Thumb(static_cast<size_t>(anchor)); }
    // Stores the offset, clears the hover flag and the near flags of the
    // pointer, and returns every anchor's distance to the pointer.
    const std::vector<float>& MeasureAnchors(const SB::BasicEvents::GUICursorMoveEvent& event);
    // The hover test and the drag of every anchor the pointer drags.
    void HoverAndDrag(const SB::BasicEvents::GUICursorMoveEvent& event);
    // Ends every anchor's drag and the press.
    void ClearDragging();

    // Anchor i's near flags, one per pointer.
    struct NearFlags {
        bool forPointer[kPointerCount] = {false, false};
    };

    int m_anchorCount = 0;
    std::vector<NearFlags> m_near;
    std::vector<float> m_values;
    float m_minimum = 0.0f;
    float m_maximum = 0.0f;
    float m_increment = -1.0f;
    std::vector<bool> m_dragging;
    std::vector<int> m_dragCursor;
    // Scratch of MeasureAnchors, kept so moves allocate nothing.
    std::vector<float> m_distances;
};

class MultiScrubbingSlider : public MultiSlider {
public:
    MultiScrubbingSlider() = default;

    std::unique_ptr<GUIElement> Clone() const override;

protected:
    MultiScrubbingSlider(const MultiScrubbingSlider&) = default;

    // The nearest anchor of all is the only near one.
    void OnSliderMove(const SB::BasicEvents::GUICursorMoveEvent& event) override;
    // One pointer drags the anchors it pressed and lets go of the others.
    void OnPress(int cursor) override;
    // Every anchor with a drag cursor lands where that pointer is.
    void OnRelease(int cursor) override;

    void DragAnchor(int anchor, int cursor) override;

    SliderScrub m_scrub;
};
