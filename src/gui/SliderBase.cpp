/*
 * Stands between the incoming events and the concrete sliders: it subscribes the wheel, filters
 * moves and button events, sends the actions and converts thumb offsets to values and back. Button
 * events reach OnPress or OnRelease only while the pointer's stored hover flag is set, and
 * OnSliderMove in the derived class keeps that flag and the cursor offset current. The conversions
 * read the half sizes of track and thumb, so both need a layout first. Scrubbing relies on an
 * order: the old offset is recorded, the new one stored, and then the difference applied.
 */
#include "gui/SliderBase.h"

#include <algorithm>
#include <cmath>

using SB::BasicEvents::GUIAction;
using SB::BasicEvents::GUICursorButtonEvent;
using SB::BasicEvents::GUICursorMoveEvent;
using SB::BasicEvents::OnScrollEvent;

SliderBase::~SliderBase() = default;

void SliderBase::Attach(SB::EventManager* manager, uint8_t mask)
{
    PointerWidget::Attach(manager, mask);
    if (SB::EventReceiver<OnScrollEvent>* wheel = WheelReceiver())
        manager->Subscribe<OnScrollEvent>(wheel, mask);
}

void SliderBase::Detach()
{
    PointerWidget::Detach();
    SB::EventReceiver<OnScrollEvent>* wheel = WheelReceiver();
    // The manager is asked of the wheel receiver itself; a slider with no wheel, or one with no
    // manager, has nothing to undo here.
    if (SB::EventManager* manager = wheel ? wheel->GetEventManager() : nullptr)
        manager->Unsubscribe<OnScrollEvent>(wheel);
}

void SliderBase::SetEnabled(bool enabled)
{
    GUIElement::SetEnabled(enabled);
    m_enabled = enabled;
}

void SliderBase::OnCursorMove(const GUICursorMoveEvent& event)
{
    // While disabled, the hover flags and cursor offsets keep their last values, and button and
    // wheel handling go on reading them.
    if (m_enabled)
        OnSliderMove(event);
}

void SliderBase::OnCursorButton(const GUICursorButtonEvent& event)
{
    if (!m_sliderHovered[event.cursor]) {
        m_pressed = false;
        return;
    }
    if (event.pressed)
        OnPress(event.cursor);
    else
        OnRelease(event.cursor);
}

bool SliderBase::WheelActs(const OnScrollEvent& event) const
{
    // Tested before the hover flag is read, since the cursor is the index into a two-entry array.
    const bool known = event.cursor >= 0 && event.cursor < kPointerCount;
    return known && (!event.hoveredOnly || m_sliderHovered[event.cursor]);
}

void SliderBase::SendAction(const std::string& argument, float value, float secondValue, bool inProgress, int cursor)
{
    GUIAction action;
    action.action = m_action;
    action.argument = argument;
    action.value = value;
    action.secondValue = secondValue;
    action.inProgress = inProgress;
    action.cursor = cursor;
    SendEvent(action);
}

float SliderBase::PlaceThumb(GUIElement& thumb, float& offset, float minimum, float maximum) const
{
    const float half = m_halfSize.x;
    const float thumbHalf = thumb.GetHalfSize().x;
    // The way the thumb's centre can travel. A track half width of 100 and a thumb half width of
    // 10 give 180, with the centre between 10 and 190.
    const float span = 2.0f * half - 2.0f * thumbHalf;
    // Written as a negation so that a NaN span also takes this branch.
    if (!(span > 0.0f)) {
        offset = thumbHalf;
        thumb.SetFirstLayoutAnchorValue(0.0f);
        return minimum;
    }
    offset = std::max(offset, thumbHalf);
    offset = std::min(offset, 2.0f * half - thumbHalf);
    thumb.SetFirstLayoutAnchorValue(offset - thumbHalf);
    // With those widths, an offset of 55 and a range of 0 to 4, this is 45 / 180 * 4 = 1.
    return minimum + (offset - thumbHalf) / span * (maximum - minimum);
}

void SliderBase::PlaceThumbAtValue(GUIElement& thumb, float value, float minimum, float maximum) const
{
    const float span = 2.0f * m_halfSize.x - 2.0f * thumb.GetHalfSize().x;
    if (!(span > 0.0f) || maximum == minimum) {
        thumb.SetFirstLayoutAnchorValue(0.0f);
        return;
    }
    // The value is not clamped, so one outside the range puts the thumb past the end: 5 in a range
    // of 0 to 4 over a span of 180 gives 225.
    thumb.SetFirstLayoutAnchorValue((value - minimum) / (maximum - minimum) * span);
}

float SliderBase::ThumbCentre(const GUIElement& thumb)
{
    const std::vector<LayoutAnchor>& anchors = thumb.GetLayoutAnchors();
    return (anchors.empty() ? 0.0f : anchors.front().value) + thumb.GetHalfSize().x;
}

float SliderBase::WheelStep(float increment, float minimum, float maximum)
{
    // Only exactly -1 is special; another negative increment is used as it stands and reverses the
    // wheel.
    return increment == -1.0f ? (maximum - minimum) * 0.01f : increment;
}

float SliderBase::ScrubThumb(SliderScrub& scrub, GUIElement& thumb, int cursor, float minimum, float maximum) const
{
    const float factor = scrub.Advance(cursor, m_cursorOffset[cursor], m_halfSize.y);
    thumb.SetLayoutAnchor(kAnchorConstAspect, kUnitAbs, SliderScrub::kThumbAspect * factor);
    // PlaceThumb clamps the scrub position through its reference, so movement past an end does not
    // pile up.
    return PlaceThumb(thumb, scrub.position[cursor], minimum, maximum);
}

void SliderBase::SettleThumb(SliderScrub& scrub, GUIElement& thumb, int cursor) const
{
    thumb.SetLayoutAnchor(kAnchorConstAspect, kUnitAbs, SliderScrub::kThumbAspect);
    scrub.Settle(cursor, m_cursorOffset[cursor], m_halfSize.y);
}

void SliderBase::RecordScrubMove(SliderScrub& scrub, const GUICursorMoveEvent& event) const
{
    scrub.Move(event.cursor, m_cursorOffset[event.cursor], event.y - m_centre.y);
}

SliderScrub::Follow SliderScrub::FollowAt(float verticalOffset, float halfHeight)
{
    Follow follow;
    // A track of no height has no edge to measure from: the pointer counts
    // as on it rather than infinitely far.
    if (!(halfHeight > 0.0f))
        return follow;
    // With a half height of 10, a pointer 60 from the centre is 60 / 20 - 0.5 = 2.5 track heights
    // beyond the edge, and the factor is 1 - 2.5 * 0.0625 = 0.84375. The floor of 0.1 is reached
    // at 14.4 heights.
    follow.beyond = std::max(std::abs(verticalOffset / (2.0f * halfHeight)) - 0.5f, 0.0f);
    follow.factor = 1.0f - std::min(follow.beyond * 0.0625f, 0.9f);
    return follow;
}

float SliderScrub::Advance(int cursor, float cursorOffset, float halfHeight)
{
    const float moved = cursorOffset - previousOffset[cursor];
    // Inside the track the max in FollowAt yields exactly 0, so the equality test below is
    // reliable. Outside, only a share of the movement is added: from 50 to 58 at factor 0.84375
    // adds 6.75.
    const Follow follow = FollowAt(verticalOffset[cursor], halfHeight);
    if (follow.beyond == 0.0f)
        position[cursor] = cursorOffset + follow.factor * moved;
    else
        position[cursor] += follow.factor * moved;
    return follow.factor;
}
