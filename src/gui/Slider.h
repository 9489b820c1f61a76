// Slider: one value picked by dragging a thumb (child 0) along the track or
// by turning the wheel over it; ScrubbingSlider: the same, with a thumb that
// follows the pointer more slowly the farther the pointer moves above or
// below the track.
//
// What it sends (GUIAction with its action and argument): every drag step
// (value, in progress); the release and every wheel step (value, final,
// with the event's pointer). A click on the track runs one drag step on the
// release, so the value jumps to the clicked point and the final action
// follows with the same value.
//
// Before its owner sets one, the value is the minimum. Setters store what
// they are given; only dragging and the wheel clamp to the range.
//
// Ownership and thread safety: those of SliderBase.
#pragma once

#include "gui/SliderBase.h"

class Slider : public SliderBase, public SB::EventReceiver<SB::BasicEvents::OnScrollEvent> {
public:
    Slider() = default;

    void Update(const GUIViewport& viewport, float seconds, bool recurse) override;
    std::unique_ptr<GUIElement> Clone() const override;

    using SliderBase::EventReceiver_OnEvent;
    void EventReceiver_OnEvent(const SB::BasicEvents::OnScrollEvent& event) override;

    // Stores both; the value keeps what it was.
    void SetRange(float minimum, float maximum);
    float GetMinimum() const { return m_minimum; }
    float GetMaximum() const { return m_maximum; }
    // Stores the value (unclamped) and places the thumb at once.
    void SetValue(float value);
    float GetValue() const { return m_value; }
    // The wheel step; -1 stands for 1% of the range.
    void SetIncrement(float increment) { m_increment = increment; }
    float GetIncrement() const { return m_increment; }
    bool IsDragging() const { return m_dragging; }

protected:
    Slider(const Slider&) = default;

    SB::EventReceiver<SB::BasicEvents::OnScrollEvent>* WheelReceiver() override { return this; }
    void OnSliderMove(const SB::BasicEvents::GUICursorMoveEvent& event) override;
    // The thumb jumps to the pointer at the next move.
    void OnPress(int cursor) override;
    void OnRelease(int cursor) override;
    // Moves the thumb to the dragging pointer and sends the drag action.
    virtual void DragTo(int cursor);

    float m_value = 0.0f;
    float m_minimum = 0.0f;
    float m_maximum = 0.0f;
    float m_increment = -1.0f;
    bool m_dragging = false;
    int m_dragCursor = 0;
    // The value starts at the minimum until the owner or the user sets one.
    bool m_valueSet = false;
};

class ScrubbingSlider : public Slider {
public:
    ScrubbingSlider() = default;

    std::unique_ptr<GUIElement> Clone() const override;

protected:
    ScrubbingSlider(const ScrubbingSlider&) = default;

    void OnSliderMove(const SB::BasicEvents::GUICursorMoveEvent& event) override;
    // The thumb starts from the press point and follows by movement.
    void OnPress(int cursor) override;
    // The thumb lands where the pointer is.
    void OnRelease(int cursor) override;
    void DragTo(int cursor) override;

    SliderScrub m_scrub;
};
