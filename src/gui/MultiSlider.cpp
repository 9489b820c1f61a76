/*
 * Runs sliders whose track carries several thumbs, here called anchors, each with its own value. A
 * pointer move measures the distance to the anchors and marks one as near; a press turns that mark
 * into a drag, later moves drag the anchor, and a release places it a last time and ends dragging.
 * A press thus relies on the marks of the pointer's last move. The per-anchor vectors share one
 * index and must stay equally long. The scrubbing variant keeps this flow but takes its values
 * from scrub state and names the anchor in its actions.
 */
#include "gui/MultiSlider.h"

#include <cmath>
#include <string>

using SB::BasicEvents::GUICursorMoveEvent;

void MultiSlider::AddAnchor(std::unique_ptr<GUIElement> anchor, float value)
{
    AddChild(std::move(anchor));
    m_dragging.push_back(false);
    m_dragCursor.push_back(0);
    m_near.push_back(NearFlags());
    m_values.push_back(value);
    ++m_anchorCount;
}

void MultiSlider::RemoveAnchor(int index)
{
    if (index < 0 || index >= m_anchorCount)
        return;
    const auto at = static_cast<std::ptrdiff_t>(index);
    // Later anchors shift down in all four vectors alike: removing index 0 of three turns the old
    // 1 and 2 into 0 and 1.
    m_dragging.erase(m_dragging.begin() + at);
    m_dragCursor.erase(m_dragCursor.begin() + at);
    m_near.erase(m_near.begin() + at);
    m_values.erase(m_values.begin() + at);
    --m_anchorCount;
}

void MultiSlider::Update(const GUIViewport& viewport, float seconds, bool recurse)
{
    // Thumbs are placed from m_values on each update, so a changed value moves its thumb here.
    UpdateWithThumbs(viewport, seconds, recurse, [this] {
        for (int i = 0; i < m_anchorCount; ++i) {
            if (GUIElement* anchor = AnchorElement(i))
                PlaceThumbAtValue(*anchor, m_values[static_cast<size_t>(i)], m_minimum, m_maximum);
        }
    });
}

std::unique_ptr<GUIElement> MultiSlider::Clone() const
{
    return std::unique_ptr<GUIElement>(new MultiSlider(*this));
}

void MultiSlider::DragAnchor(int anchor, int cursor)
{
    GUIElement* element = AnchorElement(anchor);
    if (!element)
        return;
    m_values[static_cast<size_t>(anchor)] = PlaceThumb(*element, m_cursorOffset[cursor], m_minimum, m_maximum);
    // Whichever anchor moved, the action carries the first two values, with 0 for a missing
    // second.
    SendAction(m_values[0], m_anchorCount > 1 ? m_values[1] : 0.0f, true, 0);
}

const std::vector<float>& MultiSlider::MeasureAnchors(const GUICursorMoveEvent& event)
{
    const int cursor = event.cursor;
    const float offset = TrackOffsetOf(event.x);
    m_cursorOffset[cursor] = offset;
    m_sliderHovered[cursor] = false;
    m_distances.assign(static_cast<size_t>(m_anchorCount), 0.0f);
    for (int i = 0; i < m_anchorCount; ++i) {
        const size_t at = static_cast<size_t>(i);
        if (const GUIElement* anchor = AnchorElement(i))
            m_distances[at] = std::abs(ThumbCentre(*anchor) - offset);
        // Drops this pointer's old mark, so the caller has to mark a near anchor after measuring.
        m_near[at].forPointer[cursor] = false;
    }
    return m_distances;
}

void MultiSlider::HoverAndDrag(const GUICursorMoveEvent& event)
{
    const int cursor = event.cursor;
    const bool over = IsOverTrack(event.x, event.y);
    for (int i = 0; i < m_anchorCount; ++i) {
        const size_t at = static_cast<size_t>(i);
        const bool drags = m_dragging[at] && m_dragCursor[at] == cursor;
        // A dragged anchor keeps the slider hovered even after its pointer has left the track.
        if (over || drags)
            m_sliderHovered[cursor] = true;
        if (drags)
            DragAnchor(i, cursor);
    }
}

void MultiSlider::ClearDragging()
{
    // Ends the drags of all pointers, whichever one was released.
    m_dragging.assign(m_dragging.size(), false);
    m_pressed = false;
}

void MultiSlider::OnSliderMove(const GUICursorMoveEvent& event)
{
    const int cursor = event.cursor;
    const std::vector<float>& distance = MeasureAnchors(event);
    // Only the first two anchors compete for the press.
    if (m_anchorCount >= 2)
        m_near[distance[1] > distance[0] ? 0 : 1].forPointer[cursor] = true;
    else if (m_anchorCount == 1)
        m_near[0].forPointer[cursor] = true;
    HoverAndDrag(event);
}

void MultiSlider::OnPress(int cursor)
{
    m_pressed = true;
    for (int i = 0; i < m_anchorCount; ++i) {
        const size_t at = static_cast<size_t>(i);
        if (m_near[at].forPointer[cursor]) {
            m_dragging[at] = true;
            m_dragCursor[at] = cursor;
        }
    }
}

void MultiSlider::OnRelease(int cursor)
{
    if (m_pressed) {
        for (int i = 0; i < m_anchorCount; ++i) {
            const size_t at = static_cast<size_t>(i);
            if (m_near[at].forPointer[cursor] && m_dragCursor[at] == cursor)
                DragAnchor(i, cursor);
        }
    }
    ClearDragging();
    // Without anchors m_values is empty, so both values are sent as 0.
    SendAction(m_anchorCount > 0 ? m_values[0] : 0.0f, m_anchorCount > 1 ? m_values[1] : 0.0f, false, cursor);
}

std::unique_ptr<GUIElement> MultiScrubbingSlider::Clone() const
{
    return std::unique_ptr<GUIElement>(new MultiScrubbingSlider(*this));
}

void MultiScrubbingSlider::DragAnchor(int anchor, int cursor)
{
    GUIElement* element = AnchorElement(anchor);
    if (!element)
        return;
    const size_t at = static_cast<size_t>(anchor);
    m_values[at] = ScrubThumb(m_scrub, *element, cursor, m_minimum, m_maximum);
    SendAction(std::to_string(anchor), m_values[at], 0.0f, true, 0);
}

void MultiScrubbingSlider::OnSliderMove(const GUICursorMoveEvent& event)
{
    const int cursor = event.cursor;
    // Recorded before HoverAndDrag, which can reach ScrubThumb and its use of this scrub state.
    RecordScrubMove(m_scrub, event);
    const std::vector<float>& distance = MeasureAnchors(event);
    int nearest = -1;
    for (int i = 0; i < m_anchorCount; ++i) {
        // Every anchor competes here, and a tie keeps the lower index: distances 0.4, 0.1 and 0.1
        // pick anchor 1.
        if (nearest == -1 || distance[static_cast<size_t>(i)] < distance[static_cast<size_t>(nearest)])
            nearest = i;
    }
    if (nearest != -1)
        m_near[static_cast<size_t>(nearest)].forPointer[cursor] = true;
    HoverAndDrag(event);
}

void MultiScrubbingSlider::OnPress(int cursor)
{
    if (m_anchorCount == 0) {
        m_pressed = false;
        return;
    }
    MultiSlider::OnPress(cursor);
    for (int i = 0; i < m_anchorCount; ++i) {
        const size_t at = static_cast<size_t>(i);
        // An anchor still assigned to this pointer but not near it gets -1, which OnRelease skips.
        if (!m_near[at].forPointer[cursor] && m_dragCursor[at] == cursor)
            m_dragCursor[at] = -1;
    }
    m_scrub.position[cursor] = m_cursorOffset[cursor];
}

void MultiScrubbingSlider::OnRelease(int /*cursor*/)
{
    // The closing action reads at least m_values[0], so a slider without anchors has to leave
    // here.
    if (m_anchorCount == 0) {
        m_pressed = false;
        return;
    }
    // Drag cursors outlive the release; the next press of a pointer resets
    // those of that pointer.
    int released = 0;
    if (m_pressed) {
        for (int i = 0; i < m_anchorCount; ++i) {
            const int dragCursor = m_dragCursor[static_cast<size_t>(i)];
            if (dragCursor < 0)
                continue;
            if (GUIElement* element = AnchorElement(i))
                SettleThumb(m_scrub, *element, dragCursor);
            DragAnchor(i, dragCursor);
            // When several anchors settle, the closing action names the one with the highest
            // index.
            released = i;
        }
    }
    ClearDragging();
    SendAction(std::to_string(released), m_values[static_cast<size_t>(released)], 0.0f, false, 0);
}
