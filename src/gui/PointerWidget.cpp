/*
 * Connects a widget to the pointer events of an event manager and filters them on the way in.
 * Attach and Detach manage the two subscriptions, and both event handlers drop unknown pointer
 * indices before calling the subclass's hooks.
 */
#include "gui/PointerWidget.h"

namespace {

bool IsKnownPointer(int cursor)
{
    // Subclasses use the index directly on arrays with kPointerCount elements, so a value outside
    // 0 to kPointerCount - 1 would reach past their ends.
    return cursor >= 0 && cursor < GUIElement::kPointerCount;
}

} // namespace

// The receiver bases are default-constructed rather than copied, so the copy does not take over
// the original's subscriptions.
PointerWidget::PointerWidget(const PointerWidget& other)
    : SB::EventReceiverBase(), GUIElement(other), MoveReceiver(), ButtonReceiver(), m_eventManager(other.m_eventManager)
{
}

void PointerWidget::Attach(SB::EventManager* manager, uint8_t mask)
{
    GUIElement::Attach(manager, mask);
    manager->Subscribe<SB::BasicEvents::GUICursorMoveEvent>(this, mask);
    manager->Subscribe<SB::BasicEvents::GUICursorButtonEvent>(this, mask);
    m_attachMask = mask;
    m_eventManager = manager;
}

void PointerWidget::Detach()
{
    GUIElement::Detach();
    // The receivers' own manager, not the stored one: a clone that was never
    // attached holds a manager it is not subscribed to.
    if (SB::EventManager* manager = MoveReceiver::GetEventManager())
        manager->Unsubscribe<SB::BasicEvents::GUICursorMoveEvent>(this);
    if (SB::EventManager* manager = ButtonReceiver::GetEventManager())
        manager->Unsubscribe<SB::BasicEvents::GUICursorButtonEvent>(this);
}

void PointerWidget::EventReceiver_OnEvent(const SB::BasicEvents::GUICursorMoveEvent& event)
{
    if (IsKnownPointer(event.cursor))
        OnCursorMove(event);
}

void PointerWidget::EventReceiver_OnEvent(SB::BasicEvents::GUICursorButtonEvent& event)
{
    if (IsKnownPointer(event.cursor))
        OnCursorButton(event);
}
