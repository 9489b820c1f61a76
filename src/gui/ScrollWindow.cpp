#include "gui/ScrollWindow.h"

#include "render/ScissorTest.h"
#include "render/TextEngine.h"

#include <algorithm>
#include <cmath>

using SB::BasicEvents::GUICursorButtonEvent;
using SB::BasicEvents::GUICursorMoveEvent;
using SB::BasicEvents::OnScrollEvent;

namespace {

// The largest time step of the motion, so a long frame does not fling the
// list through its springs.
constexpr float kMaxStep = 0.1f;
// A wheel notch holds the content under direct control this long.
constexpr float kWheelHold = 0.075f;
constexpr float kWheelStep = 0.15f;
constexpr float kMaxWheelStep = 0.2f;
constexpr float kMaxWheelVelocity = 15.0f;
// Share of the half size by which the content's end may rise into the window.
constexpr float kEndReach = 0.7f;
constexpr float kSpring = 60.0f;
constexpr float kEndDamping = 10.0f;
constexpr float kSnapPull = 200.0f;
constexpr float kDamping = 5.0f;
constexpr float kSettleDamping = 20.0f;

bool IsPointerIndex(int cursor)
{
    return cursor >= 0 && cursor < GUIElement::kPointerCount;
}

} // namespace

ScrollWindow::~ScrollWindow() = default;

void ScrollWindow::Attach(SB::EventManager* manager, uint8_t mask)
{
    PointerWidget::Attach(manager, mask);
    manager->Subscribe<OnScrollEvent>(this, mask);
}

void ScrollWindow::Detach()
{
    PointerWidget::Detach();
    if (SB::EventManager* manager = SB::EventReceiver<OnScrollEvent>::GetEventManager())
        manager->Unsubscribe<OnScrollEvent>(this);
    m_held = false;
    m_locked = false;
}

void ScrollWindow::OnCursorMove(const GUICursorMoveEvent& event)
{
    const int cursor = event.cursor;
    if (m_locked)
        return;
    m_previousPosition[cursor] = m_cursorPosition[cursor];
    // Measured so that it grows when the pointer moves left or up.
    m_cursorPosition[cursor] = Along(glm::vec2(m_centre.x + m_halfSize.x - event.x, event.y - (m_centre.y + m_halfSize.y)));
    m_windowHovered[cursor] = HitTestRect(glm::vec2(event.x, event.y)) || m_held;

    if (!m_held || cursor != m_dragCursor || m_clock == m_lastMoveTime)
        return;
    const float delta = m_cursorPosition[cursor] - m_previousPosition[cursor];
    if (std::abs(m_pressPosition[cursor] - m_cursorPosition[cursor]) > m_scrollFactor * HalfSize() ||
        m_childrenDisabled) {
        if (!m_childrenDisabled) {
            m_childrenDisabled = true;
            SetEnabled(false);
        }
        m_scrollPosition += delta;
        m_velocity = delta / (m_clock - m_lastMoveTime);
        m_lastMoveTime = m_clock;
    }
}

void ScrollWindow::OnCursorButton(const GUICursorButtonEvent& event)
{
    const int cursor = event.cursor;
    if (!m_windowHovered[cursor]) {
        m_pressed = false;
        return;
    }
    m_wheelTime = 0.0f;
    if (event.pressed) {
        m_childrenDisabled = false;
        SetEnabled(true);
        m_pressed = true;
        m_held = true;
        m_dragCursor = cursor;
        m_velocity = 0.0f;
        m_previousPosition[cursor] = m_cursorPosition[cursor];
        m_pressPosition[cursor] = m_cursorPosition[cursor];
        m_lastMoveTime = m_clock;
    } else {
        m_held = false;
        m_pressed = false;
    }
}

void ScrollWindow::EventReceiver_OnEvent(const OnScrollEvent& event)
{
    const int cursor = event.cursor;
    if (!IsPointerIndex(cursor) || (event.hoveredOnly && !m_windowHovered[cursor]))
        return;
    // Wheel up moves towards the start.
    const float step = std::clamp(-kWheelStep * event.amount, -kMaxWheelStep, kMaxWheelStep);
    const float contentLength = m_internalLength * UnitsPerPoint();
    if ((m_scrollPosition < 0.0f && step < 0.0f) ||
        (m_scrollPosition > contentLength - kEndReach * HalfSize() && step > 0.0f))
        return;
    m_held = true;
    m_wheelTime = kWheelHold;
    m_scrollPosition += step;
    // A notch in the same instant as the last move (a sideways scroll of
    // amount 0 comes with one) would divide by zero and leave the position
    // NaN for good: the velocity stays as it was.
    const float elapsed = m_clock - m_lastMoveTime;
    if (elapsed > 0.0f) {
        m_velocity = std::clamp(step / elapsed, -kMaxWheelVelocity, kMaxWheelVelocity);
        m_lastMoveTime = m_clock;
    }
}

float ScrollWindow::SnapStep() const
{
    return m_snapInterval > 0.0f ? m_snapInterval * UnitsPerPoint() : 0.0f;
}

void ScrollWindow::Move(float step, float contentLength)
{
    const float snap = SnapStep();
    const float reach = kEndReach * HalfSize();
    // The largest resting position leaves `reach` (rounded down to a whole
    // number of items when snapping) of the content's end in the window.
    const float end = contentLength - (snap > 0.0f ? reach - std::fmod(reach, snap) : 0.0f);
    float& position = m_scrollPosition;
    float& velocity = m_velocity;
    if (position < 0.0f) {
        velocity -= position * kSpring * step;
        velocity -= velocity * step * kEndDamping;
    } else if (position > end) {
        velocity += (end - position) * kSpring * step;
        velocity -= velocity * step * kEndDamping;
    } else {
        // The distance to the nearest snap point.
        const float off = snap > 0.0f ? std::fmod(0.5f * snap + position, snap) - 0.5f * snap : 0.0f;
        velocity -= kSnapPull * off * step;
        const bool settling = std::abs(off) < 0.3f * snap && std::abs(velocity) < 0.1f;
        velocity -= velocity * step * (settling ? kSettleDamping : kDamping);
    }
    position += velocity * step;
}

void ScrollWindow::Update(const GUIViewport& viewport, float seconds, bool recurse)
{
    m_clock += seconds;
    if (m_held && m_wheelTime > 0.0f) {
        m_wheelTime -= seconds;
        if (m_wheelTime <= 0.0f)
            m_held = false;
    }
    // The half size and units per point are the last layout's.
    float contentLength = m_internalLength * UnitsPerPoint();
    if (contentLength < 2.0f * HalfSize()) {
        // Short content does not scroll: a velocity left from a wheel notch
        // or a drag would carry it off 0 again in the motion below.
        contentLength = 2.0f * HalfSize();
        m_scrollPosition = 0.0f;
        m_velocity = 0.0f;
    }
    const float step = std::min(seconds, kMaxStep);
    if (!m_held) {
        Move(step, contentLength);
        if (m_childrenDisabled) {
            m_childrenDisabled = false;
            SetEnabled(true);
        }
    }

    GUIElement::Update(viewport, step, false);
    const LayoutRect window = GetRect();
    LayoutRect content = window;
    if (m_direction == Direction::Horizontal) {
        content.left -= m_scrollPosition;
        content.right = content.left + contentLength;
    } else {
        content.top += m_scrollPosition;
        content.bottom = content.top - contentLength;
    }
    if (recurse) {
        for (const std::unique_ptr<GUIElement>& child : m_children) {
            SetParentRectOf(*child, content);
            child->Update(viewport, step, true);
        }
    }
    SetClipRect(glm::vec2(window.left, window.top), glm::vec2(window.right, window.bottom));
}

glm::ivec4 ScrollWindow::ScissorRect(const glm::mat4& viewProjection) const
{
    // Truncated towards zero; a matrix without an aspect (first element 0)
    // gives no finite box, which becomes an empty one rather than an
    // undefined conversion.
    auto pixels = [](float value) {
        if (!std::isfinite(value))
            return 0;
        return static_cast<int>(std::clamp(value, -2.0e9f, 2.0e9f));
    };
    const float halfWidth = 1.0f / viewProjection[0][0];
    return glm::ivec4(pixels((m_centre.x - m_halfSize.x + halfWidth) / m_unitsPerPixel.x),
                      pixels((m_centre.y - m_halfSize.y + 1.0f) / m_unitsPerPixel.y),
                      pixels(2.0f * m_halfSize.x / m_unitsPerPixel.x), pixels(2.0f * m_halfSize.y / m_unitsPerPixel.y));
}

void ScrollWindow::Draw(const glm::mat4& viewProjection, bool recurse)
{
    TextEngine& text = TextEngine::GetInstance();
    text.Flush();
    // A list inside a list cuts within the outer one, and the outer cut
    // holds again for what follows the inner list.
    const glm::ivec4 scissor = ScissorRect(viewProjection);
    SB::PushScissor(scissor.x, scissor.y, scissor.z, scissor.w);
    GUIElement::Draw(viewProjection, recurse);
    text.Flush();
    SB::PopScissor();
}
