// DoubleSlider: a lower and an upper value with two thumbs (child 0 the
// lower, child 1 the upper) on one track; DoubleScrubbingSlider: the same
// with scrubbing thumbs (see Slider.h). A press takes the thumb nearer the
// pointer (the upper one on a tie). The thumbs map over the whole range
// independently, so a drag may carry one past the other; the wheel never
// does: left of the middle it moves the lower value (never above the upper),
// right of it the upper value (never below the lower), and within 5% of the
// half width of the middle nothing, though the wheel action is still sent.
//
// Every action carries the lower value and the upper value: drag steps in
// progress, the release and the wheel final (the wheel's with its pointer).
//
// Before their owner sets them, the lower value is the minimum and the upper
// value the maximum.
//
// Ownership and thread safety: those of SliderBase.
#pragma once

#include "gui/SliderBase.h"

class DoubleSlider : public SliderBase, public SB::EventReceiver<SB::BasicEvents::OnScrollEvent> {
public:
    DoubleSlider() = default;

    void Update(const GUIViewport& viewport, float seconds, bool recurse) override;
    std::unique_ptr<GUIElement> Clone() const override;

    using SliderBase::EventReceiver_OnEvent;
    void EventReceiver_OnEvent(const SB::BasicEvents::OnScrollEvent& event) override;

    void SetRange(float minimum, float maximum);
    float GetMinimum() const { return m_minimum; }
    float GetMaximum() const { return m_maximum; }
    // Each stores one value (unclamped) and places both thumbs at once.
    void SetLowerValue(float value);
    void SetUpperValue(float value);
    float GetLowerValue() const { return m_lowerValue; }
    float GetUpperValue() const { return m_upperValue; }
    // The wheel steps of the lower thumb (up, down) and of the upper thumb;
    // -1 for a step not given.
    void SetMinIncrement(float step) { m_minIncrement = step; }
    void SetMinDecrement(float step) { m_minDecrement = step; }
    void SetMaxIncrement(float step) { m_maxIncrement = step; }
    void SetMaxDecrement(float step) { m_maxDecrement = step; }
    float GetMinIncrement() const { return m_minIncrement; }
    float GetMinDecrement() const { return m_minDecrement; }
    float GetMaxIncrement() const { return m_maxIncrement; }
    float GetMaxDecrement() const { return m_maxDecrement; }
    bool IsDraggingLower() const { return m_draggingLower; }
    bool IsDraggingUpper() const { return m_draggingUpper; }

protected:
    DoubleSlider(const DoubleSlider&) = default;

    SB::EventReceiver<SB::BasicEvents::OnScrollEvent>* WheelReceiver() override { return this; }
    void OnSliderMove(const SB::BasicEvents::GUICursorMoveEvent& event) override;
    // Takes the nearer thumb.
    void OnPress(int cursor) override;
    void OnRelease(int cursor) override;
    virtual void DragLower(int cursor);
    virtual void DragUpper(int cursor);
    void PlaceThumbs();
    // Ends both drags and sends the release action.
    void FinishRelease();
    void SendValues(bool inProgress, int cursor) { SendAction(m_lowerValue, m_upperValue, inProgress, cursor); }

    bool m_nearLower[kPointerCount] = {false, false};
    bool m_nearUpper[kPointerCount] = {false, false};
    float m_lowerValue = 0.0f;
    float m_upperValue = 0.0f;
    float m_minimum = 0.0f;
    float m_maximum = 0.0f;
    float m_minIncrement = -1.0f;
    float m_minDecrement = -1.0f;
    float m_maxIncrement = -1.0f;
    float m_maxDecrement = -1.0f;
    bool m_draggingLower = false;
    bool m_draggingUpper = false;
    int m_dragCursorLower = -1;
    int m_dragCursorUpper = -1;
    // The values start at the ends of the range until set.
    bool m_lowerSet = false;
    bool m_upperSet = false;
};

class DoubleScrubbingSlider : public DoubleSlider {
public:
    DoubleScrubbingSlider() = default;

    std::unique_ptr<GUIElement> Clone() const override;

protected:
    DoubleScrubbingSlider(const DoubleScrubbingSlider&) = default;

    void OnSliderMove(const SB::BasicEvents::GUICursorMoveEvent& event) override;
    // One pointer drags one thumb.
    void OnPress(int cursor) override;
    // Every thumb a pointer drags lands where that pointer is.
    void OnRelease(int cursor) override;

    void DragLower(int cursor) override;
    void DragUpper(int cursor) override;

    SliderScrub m_scrub;
};
