/*
 * Keeps two values in one range and changes them by dragging two thumbs or by the wheel. Each move
 * records the pointer's track offset and which thumb is nearer; a press turns that record into a
 * drag, and later moves reach DragLower or DragUpper, which place the thumb, store the value and
 * send it. A release ends both drags with one final action. The scrubbing class keeps this flow
 * but replaces the drag steps and settles the thumbs on release.
 */
#include "gui/DoubleSlider.h"

#include <algorithm>
#include <cmath>

using SB::BasicEvents::GUICursorMoveEvent;
using SB::BasicEvents::OnScrollEvent;

namespace {

// The share of the half width around the middle where the wheel moves
// neither thumb.
constexpr double kWheelDeadZone = 0.05;

} // namespace

// Only values not yet set by a setter, a drag or the wheel follow the range. For example,
// SetRange(10, 50) gives 10 and 50; after SetLowerValue(20), SetRange(0, 100) gives 20 and 100.
// Values already set are not clamped, and the thumbs stay put until PlaceThumbs next runs.
void DoubleSlider::SetRange(float minimum, float maximum)
{
    m_minimum = minimum;
    m_maximum = maximum;
    if (!m_lowerSet)
        m_lowerValue = minimum;
    if (!m_upperSet)
        m_upperValue = maximum;
}

void DoubleSlider::SetLowerValue(float value)
{
    m_lowerValue = value;
    m_lowerSet = true;
    PlaceThumbs();
}

void DoubleSlider::SetUpperValue(float value)
{
    m_upperValue = value;
    m_upperSet = true;
    PlaceThumbs();
}

void DoubleSlider::PlaceThumbs()
{
    if (GUIElement* lower = Thumb(0))
        PlaceThumbAtValue(*lower, m_lowerValue, m_minimum, m_maximum);
    if (GUIElement* upper = Thumb(1))
        PlaceThumbAtValue(*upper, m_upperValue, m_minimum, m_maximum);
}

void DoubleSlider::Update(const GUIViewport& viewport, float seconds, bool recurse)
{
    UpdateWithThumbs(viewport, seconds, recurse, [this] { PlaceThumbs(); });
}

std::unique_ptr<GUIElement> DoubleSlider::Clone() const
{
    return std::unique_ptr<GUIElement>(new DoubleSlider(*this));
}

void DoubleSlider::DragLower(int cursor)
{
    if (GUIElement* thumb = Thumb(0)) {
        m_lowerValue = PlaceThumb(*thumb, m_cursorOffset[cursor], m_minimum, m_maximum);
        // Marks the value as set, so a later SetRange keeps what the user chose.
        m_lowerSet = true;
        SendValues(true, 0);
    }
}

void DoubleSlider::DragUpper(int cursor)
{
    if (GUIElement* thumb = Thumb(1)) {
        m_upperValue = PlaceThumb(*thumb, m_cursorOffset[cursor], m_minimum, m_maximum);
        m_upperSet = true;
        SendValues(true, 0);
    }
}

void DoubleSlider::OnSliderMove(const GUICursorMoveEvent& event)
{
    const int cursor = event.cursor;
    const float offset = TrackOffsetOf(event.x);
    m_cursorOffset[cursor] = offset;
    // The flags describe the latest move only. With a thumb missing neither nearness flag is set,
    // so a press starts no drag.
    m_sliderHovered[cursor] = false;
    m_nearLower[cursor] = false;
    m_nearUpper[cursor] = false;
    const GUIElement* lower = Thumb(0);
    const GUIElement* upper = Thumb(1);
    if (lower && upper) {
        // With centres at 20 and 80, offset 40 is 20 and 40 away and picks the lower thumb; offset
        // 50 is 30 from both and picks the upper.
        if (std::abs(ThumbCentre(*lower) - offset) < std::abs(ThumbCentre(*upper) - offset))
            m_nearLower[cursor] = true;
        else
            m_nearUpper[cursor] = true;
    }

    const bool over = IsOverTrack(event.x, event.y);
    // The dragging pointer counts as hovered and keeps moving its thumb after it has left the
    // track.
    const bool dragsLower = m_draggingLower && m_dragCursorLower == cursor;
    if (over || dragsLower)
        m_sliderHovered[cursor] = true;
    if (dragsLower)
        DragLower(cursor);
    const bool dragsUpper = m_draggingUpper && m_dragCursorUpper == cursor;
    if (over || dragsUpper)
        m_sliderHovered[cursor] = true;
    if (dragsUpper)
        DragUpper(cursor);
}

void DoubleSlider::OnPress(int cursor)
{
    m_pressed = true;
    if (m_nearLower[cursor]) {
        m_draggingLower = true;
        m_dragCursorLower = cursor;
    }
    if (m_nearUpper[cursor]) {
        m_draggingUpper = true;
        m_dragCursorUpper = cursor;
    }
}

void DoubleSlider::OnRelease(int cursor)
{
    // Applies a last step at the recorded offset if the pointer's own thumb is still its nearer
    // one. That step sends an action in progress, so it must come before the final one from
    // FinishRelease.
    if (m_pressed) {
        if (m_nearLower[cursor] && m_dragCursorLower == cursor)
            DragLower(cursor);
        if (m_nearUpper[cursor] && m_dragCursorUpper == cursor)
            DragUpper(cursor);
    }
    FinishRelease();
}

void DoubleSlider::FinishRelease()
{
    // Cleared before the send, so a receiver asking IsDraggingLower or IsDraggingUpper during the
    // final action gets false.
    m_draggingLower = false;
    m_draggingUpper = false;
    m_pressed = false;
    SendValues(false, 0);
}

void DoubleSlider::EventReceiver_OnEvent(const OnScrollEvent& event)
{
    if (!WheelActs(event))
        return;
    const int cursor = event.cursor;
    const float amount = event.amount;
    const float base = WheelStep(m_minIncrement, m_minimum, m_maximum);
    // A step not given falls back to the lower thumb's upward step.
    auto stepFor = [&](float up, float down) {
        if (amount > 0.0f)
            return up == -1.0f ? base : up;
        if (amount < 0.0f)
            return down == -1.0f ? base : down;
        return base;
    };
    const double offset = m_cursorOffset[cursor];
    const double half = m_halfSize.x;
    // With a half width of 100, offsets below 95 move the lower value, offsets above 105 the upper
    // value, and 95 to 105 neither.
    if (offset < half - kWheelDeadZone * half) {
        const float step = stepFor(m_minIncrement, m_minDecrement);
        m_lowerValue += amount > 0.0f ? step : -step;
        // The limit by the upper value comes last and wins: lower 55 plus step 10 with upper 60
        // gives 60. If a drag has crossed the thumbs, say lower 70 and upper 40, a step of 5
        // either way brings the lower value to 40.
        m_lowerValue = std::min(std::max(m_lowerValue, m_minimum), m_upperValue);
        m_lowerSet = true;
        // Ends the drag of this thumb, or the next pointer move would pull it back from the
        // wheel's value.
        m_draggingLower = false;
    } else if (offset > half + kWheelDeadZone * half) {
        const float step = stepFor(m_maxIncrement, m_maxDecrement);
        m_upperValue += amount > 0.0f ? step : -step;
        // Mirrors the lower case: the maximum first, then the lower value as the floor that wins.
        m_upperValue = std::max(std::min(m_upperValue, m_maximum), m_lowerValue);
        m_upperSet = true;
        m_draggingUpper = false;
    }
    m_pressed = false;
    SendValues(false, cursor);
}

std::unique_ptr<GUIElement> DoubleScrubbingSlider::Clone() const
{
    return std::unique_ptr<GUIElement>(new DoubleScrubbingSlider(*this));
}

void DoubleScrubbingSlider::DragLower(int cursor)
{
    if (GUIElement* thumb = Thumb(0)) {
        m_lowerValue = ScrubThumb(m_scrub, *thumb, cursor, m_minimum, m_maximum);
        m_lowerSet = true;
        SendValues(true, 0);
    }
}

void DoubleScrubbingSlider::DragUpper(int cursor)
{
    if (GUIElement* thumb = Thumb(1)) {
        m_upperValue = ScrubThumb(m_scrub, *thumb, cursor, m_minimum, m_maximum);
        m_upperSet = true;
        SendValues(true, 0);
    }
}

void DoubleScrubbingSlider::OnSliderMove(const GUICursorMoveEvent& event)
{
    // Recorded first, because the base handler may call the overridden drag steps, which work from
    // m_scrub.
    RecordScrubMove(m_scrub, event);
    DoubleSlider::OnSliderMove(event);
}

void DoubleScrubbingSlider::OnPress(int cursor)
{
    DoubleSlider::OnPress(cursor);
    // The drag pointers keep their index after a release. Without this, a pointer that dragged the
    // upper thumb earlier and now takes the lower one would move both in OnRelease. The value -1
    // matches no pointer.
    if (m_nearLower[cursor] && m_dragCursorUpper == cursor)
        m_dragCursorUpper = -1;
    if (m_nearUpper[cursor] && m_dragCursorLower == cursor)
        m_dragCursorLower = -1;
    m_scrub.position[cursor] = m_cursorOffset[cursor];
}

void DoubleScrubbingSlider::OnRelease(int /*cursor*/)
{
    // The releasing pointer does not matter: FinishRelease ends both drags, so each thumb with a
    // drag pointer is first settled for that pointer. SettleThumb comes before the drag step
    // because both use m_scrub.
    if (m_pressed) {
        if (m_dragCursorLower != -1) {
            if (GUIElement* thumb = Thumb(0))
                SettleThumb(m_scrub, *thumb, m_dragCursorLower);
            DragLower(m_dragCursorLower);
        }
        if (m_dragCursorUpper != -1) {
            if (GUIElement* thumb = Thumb(1))
                SettleThumb(m_scrub, *thumb, m_dragCursorUpper);
            DragUpper(m_dragCursorUpper);
        }
    }
    FinishRelease();
}
