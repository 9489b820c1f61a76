/*
 * Turns presses, pointer moves and wheel turns into one value and reports what the user does as
 * actions. A press only marks the drag; the moves after it and the release run DragTo, which maps
 * the pointer's stored track offset to the value. Update writes the thumb's anchor from the value
 * again, so the value outlasts the layout. The scrubbing variant overrides the drag step and
 * places the thumb from a position of its own.
 */
#include "gui/Slider.h"

#include <algorithm>

using SB::BasicEvents::GUICursorMoveEvent;
using SB::BasicEvents::OnScrollEvent;

void Slider::SetRange(float minimum, float maximum)
{
    m_minimum = minimum;
    m_maximum = maximum;
    // After SetRange(2, 10) an untouched slider holds 2; once 5 was set, SetRange(6, 10) leaves
    // the 5.
    if (!m_valueSet)
        m_value = minimum;
}

void Slider::SetValue(float value)
{
    m_value = value;
    m_valueSet = true;
    if (GUIElement* thumb = Thumb(0))
        PlaceThumbAtValue(*thumb, m_value, m_minimum, m_maximum);
}

void Slider::Update(const GUIViewport& viewport, float seconds, bool recurse)
{
    UpdateWithThumbs(viewport, seconds, recurse, [this] {
        if (GUIElement* thumb = Thumb(0))
            PlaceThumbAtValue(*thumb, m_value, m_minimum, m_maximum);
    });
}

std::unique_ptr<GUIElement> Slider::Clone() const
{
    return std::unique_ptr<GUIElement>(new Slider(*this));
}

void Slider::DragTo(int cursor)
{
    GUIElement* thumb = Thumb(0);
    if (!thumb)
        return;
    m_value = PlaceThumb(*thumb, m_cursorOffset[cursor], m_minimum, m_maximum);
    m_valueSet = true;
    SendAction(m_value, 0.0f, true, 0);
}

void Slider::OnSliderMove(const GUICursorMoveEvent& event)
{
    const int cursor = event.cursor;
    // Stored before the drag test because DragTo reads the offset from here.
    m_cursorOffset[cursor] = TrackOffsetOf(event.x);
    const bool dragsHere = m_dragging && m_dragCursor == cursor;
    // A dragging pointer stays hovered off the track; otherwise SliderBase::OnCursorButton would
    // drop its release and the drag would go on.
    m_sliderHovered[cursor] = IsOverTrack(event.x, event.y) || dragsHere;
    if (dragsHere)
        DragTo(cursor);
}

void Slider::OnPress(int cursor)
{
    m_pressed = true;
    m_dragging = true;
    m_dragCursor = cursor;
}

void Slider::OnRelease(int cursor)
{
    if (m_pressed && m_dragCursor == cursor)
        DragTo(cursor);
    m_dragging = false;
    m_pressed = false;
    SendAction(m_value, 0.0f, false, cursor);
}

void Slider::EventReceiver_OnEvent(const OnScrollEvent& event)
{
    if (!WheelActs(event))
        return;
    const float step = WheelStep(m_increment, m_minimum, m_maximum);
    // Only the sign of the amount counts. With a range of 0 to 50 and increment -1 the step is
    // 0.5, so 49.8 becomes 50.3 and is cut to 50.
    m_value += event.amount > 0.0f ? step : -step;
    if (m_value > m_maximum)
        m_value = m_maximum;
    if (m_value < m_minimum)
        m_value = m_minimum;
    m_valueSet = true;
    // Ends a drag in progress, so that the next move does not overwrite the wheel's value.
    m_dragging = false;
    m_pressed = false;
    SendAction(m_value, 0.0f, false, event.cursor);
}

std::unique_ptr<GUIElement> ScrubbingSlider::Clone() const
{
    return std::unique_ptr<GUIElement>(new ScrubbingSlider(*this));
}

void ScrubbingSlider::DragTo(int cursor)
{
    GUIElement* thumb = Thumb(0);
    if (!thumb)
        return;
    m_value = ScrubThumb(m_scrub, *thumb, cursor, m_minimum, m_maximum);
    m_valueSet = true;
    SendAction(m_value, 0.0f, true, 0);
}

void ScrubbingSlider::OnSliderMove(const GUICursorMoveEvent& event)
{
    RecordScrubMove(m_scrub, event);
    Slider::OnSliderMove(event);
}

void ScrubbingSlider::OnPress(int cursor)
{
    Slider::OnPress(cursor);
    m_scrub.position[cursor] = m_cursorOffset[cursor];
}

void ScrubbingSlider::OnRelease(int cursor)
{
    if (m_pressed && m_dragCursor == cursor) {
        // Settled first, because Slider::OnRelease calls the overriding DragTo, which then puts
        // the thumb at the pointer.
        if (GUIElement* thumb = Thumb(0))
            SettleThumb(m_scrub, *thumb, cursor);
    }
    Slider::OnRelease(cursor);
}
