// SliderBase: what the three slider families (Slider, DoubleSlider,
// MultiSlider and their scrubbing variants) share: the action and argument
// they send, the enabled flag, the per-pointer hover flags, the event
// manager they were attached to, and the track geometry that maps a thumb's
// offset along the track to a value and back.
//
// A slider's own rectangle is the track; its children are the thumbs, each
// placed by the value of its first layout anchor (a left anchor in layout
// units: the thumb's offset from the track's left edge). Offsets along the
// track are measured from its left edge.
//
// Pointer and wheel events whose cursor index is not 0 or 1 are ignored:
// the per-pointer state has two entries.
//
// Ownership: a slider owns its thumbs (children); the event manager is
// borrowed and must outlive the subscriptions.
//
// Thread safety: application thread only (inside the event manager's sends
// and the frame).
#pragma once

#include "gui/PointerWidget.h"

#include <string>

// The per-pointer state of the scrubbing variants: the thumb follows the
// pointer's horizontal movement scaled down the farther the pointer is from
// the track vertically, so values can be set finely by dragging above or
// below the slider.
struct SliderScrub {
    // The thumb's constAspect anchor on the track; it narrows while scrubbing.
    static constexpr float kThumbAspect = 0.6f;

    float position[GUIElement::kPointerCount] = {0.0f, 0.0f};       // thumb centre offset the drag has reached
    float previousOffset[GUIElement::kPointerCount] = {0.0f, 0.0f}; // cursor offset before the last move
    float verticalOffset[GUIElement::kPointerCount] = {0.0f, 0.0f}; // pointer y minus the track's centre y

    // How far the pointer is beyond the track's top or bottom edge, in track
    // heights, and the follow factor for that: 1 on the track, 1/16 less per
    // track height, never below 0.1.
    struct Follow {
        float beyond = 0.0f;
        float factor = 1.0f;
    };
    static Follow FollowAt(float verticalOffset, float halfHeight);

    // Before the base class stores the new cursor offset.
    void Move(int cursor, float oldCursorOffset, float vertical)
    {
        previousOffset[cursor] = oldCursorOffset;
        verticalOffset[cursor] = vertical;
    }
    // Moves the scrub position by the pointer's movement since the last move
    // and returns the follow factor used.
    float Advance(int cursor, float cursorOffset, float halfHeight);
    // A release lands on the track where the pointer is: no vertical
    // distance and no movement.
    void Settle(int cursor, float cursorOffset, float halfHeight)
    {
        verticalOffset[cursor] = halfHeight + 1e-9f;
        previousOffset[cursor] = cursorOffset;
    }
};

class SliderBase : public PointerWidget {
public:
    ~SliderBase() override;

    // Attaches the thumbs, then subscribes the pointer-move, button and
    // (sliders with a wheel) wheel receivers with the mask.
    void Attach(SB::EventManager* manager, uint8_t mask) override;
    void Detach() override;
    // A disabled slider ignores pointer moves; presses, releases and the
    // wheel still act.
    void SetEnabled(bool enabled) override;

    void SetAction(std::string action) { m_action = std::move(action); }
    void SetArgument(std::string argument) { m_argument = std::move(argument); }
    const std::string& GetAction() const { return m_action; }
    const std::string& GetArgument() const { return m_argument; }
    bool IsEnabled() const { return m_enabled; }
    // The slider's own hover flag of a pointer: over the track, or dragging.
    bool IsSliderHovered(int cursor) const { return m_sliderHovered[cursor]; }

protected:
    SliderBase() = default;
    SliderBase(const SliderBase&) = default;

    // Only while enabled.
    void OnCursorMove(const SB::BasicEvents::GUICursorMoveEvent& event) final;
    // Only over the slider: elsewhere a button event just clears the press.
    void OnCursorButton(const SB::BasicEvents::GUICursorButtonEvent& event) final;
    virtual void OnSliderMove(const SB::BasicEvents::GUICursorMoveEvent& event) = 0;
    virtual void OnPress(int cursor) = 0;
    virtual void OnRelease(int cursor) = 0;

    // The wheel receiver of sliders that have one; null for multi sliders.
    virtual SB::EventReceiver<SB::BasicEvents::OnScrollEvent>* WheelReceiver() { return nullptr; }
    // Whether a wheel event concerns this slider: a known pointer, and one
    // that hovers the slider when the event says so.
    bool WheelActs(const SB::BasicEvents::OnScrollEvent& event) const;

    // Sends a GUIAction through the remembered manager with the attach mask;
    // nothing when the slider was never attached.
    void SendAction(const std::string& argument, float value, float secondValue, bool inProgress, int cursor);
    void SendAction(float value, float secondValue, bool inProgress, int cursor)
    {
        SendAction(m_argument, value, secondValue, inProgress, cursor);
    }

    // The pointer's offset along the track from its left edge.
    float TrackOffsetOf(float x) const { return x - m_centre.x + m_halfSize.x; }
    // Strictly inside the track (the clip rectangle is not consulted).
    bool IsOverTrack(float x, float y) const { return HitTestRect(glm::vec2(x, y)); }
    // The thumb's child, or null when the slider has no such child.
    GUIElement* Thumb(size_t index) const { return index < m_children.size() ? m_children[index].get() : nullptr; }

    // The drag geometry: clamps `offset` (the thumb centre's offset) so the
    // thumb stays on the track, writes the thumb's first anchor and returns
    // the value it stands for. A thumb as wide as the track, or wider, stays
    // at the left end with the minimum: the mapping would divide by zero.
    float PlaceThumb(GUIElement& thumb, float& offset, float minimum, float maximum) const;
    // The reverse mapping: the thumb's first anchor for a value. Equal
    // minimum and maximum, or a thumb as wide as the track, give the left end.
    void PlaceThumbAtValue(GUIElement& thumb, float value, float minimum, float maximum) const;
    // A thumb's centre along the track, from its first anchor.
    static float ThumbCentre(const GUIElement& thumb);
    // A wheel increment, with -1 standing for 1% of the range.
    static float WheelStep(float increment, float minimum, float maximum);
    // Lays the slider and its thumbs out, lets `placeThumbs` write the thumbs'
    // anchors from the values, and lays the thumbs out again, so the values
    // are authoritative. The second pass advances no time.
    template <class PlaceThumbs>
    void UpdateWithThumbs(const GUIViewport& viewport, float seconds, bool recurse, const PlaceThumbs& placeThumbs)
    {
        GUIElement::Update(viewport, seconds, recurse);
        placeThumbs();
        GUIElement::Update(viewport, 0.0f, recurse);
    }

    // The scrubbing variants' drag step of one thumb with one pointer: the
    // scrub position follows the pointer's movement by the follow factor, the
    // thumb narrows by it, and the thumb is placed at the scrub position.
    // Returns the thumb's value.
    float ScrubThumb(SliderScrub& scrub, GUIElement& thumb, int cursor, float minimum, float maximum) const;
    // Before a scrubbing release's last drag step: the thumb's width back and
    // the pointer settled on the track where it is.
    void SettleThumb(SliderScrub& scrub, GUIElement& thumb, int cursor) const;
    // The scrubbing variants' record of a pointer move, before the base
    // class's handling stores the new offset.
    void RecordScrubMove(SliderScrub& scrub, const SB::BasicEvents::GUICursorMoveEvent& event) const;

    std::string m_action;
    std::string m_argument;
    bool m_enabled = true;
    bool m_sliderHovered[kPointerCount] = {false, false};
    float m_cursorOffset[kPointerCount] = {0.0f, 0.0f};
};
