// PointerWidget: the part every clickable widget shares. It receives the GUI
// pointer events of the surface its tree is attached to, keeps the event
// manager its actions go out through and the attach mask they carry.
//
// Attach subscribes the move receiver and then the button receiver with the
// mask (after the children); Detach unsubscribes them. A widget copied by
// Clone keeps the manager for its sends but is not subscribed until it is
// attached. Events from a pointer index other than 0 or 1 concern no widget
// and are dropped before the subclass sees them.
//
// Ownership and thread safety: those of GUIElement.
#pragma once

#include "gui/GUIElement.h"

#include "foundation/BasicEvents.h"
#include "foundation/EventManager.h"

class PointerWidget : public GUIElement,
                      public SB::EventReceiver<SB::BasicEvents::GUICursorMoveEvent>,
                      public SB::EventReceiver<SB::BasicEvents::GUICursorButtonEvent> {
public:
    using MoveReceiver = SB::EventReceiver<SB::BasicEvents::GUICursorMoveEvent>;
    using ButtonReceiver = SB::EventReceiver<SB::BasicEvents::GUICursorButtonEvent>;

    void Attach(SB::EventManager* manager, uint8_t mask) override;
    void Detach() override;

    void EventReceiver_OnEvent(const SB::BasicEvents::GUICursorMoveEvent& event) final;
    void EventReceiver_OnEvent(SB::BasicEvents::GUICursorButtonEvent& event) final;

    // The manager the last Attach stored; null before the first.
    SB::EventManager* GetStoredEventManager() const { return m_eventManager; }

protected:
    PointerWidget() = default;
    // The copy remembers the manager and is subscribed nowhere.
    PointerWidget(const PointerWidget& other);

    // Only for pointer indices 0 and 1.
    virtual void OnCursorMove(const SB::BasicEvents::GUICursorMoveEvent& event) = 0;
    virtual void OnCursorButton(const SB::BasicEvents::GUICursorButtonEvent& event) = 0;

    // Sends through the stored manager with the attach mask; nothing before
    // the first Attach.
    template <class E>
    void SendEvent(E&& event)
    {
        if (m_eventManager)
            m_eventManager->Send(std::forward<E>(event), m_attachMask);
    }

    SB::EventManager* m_eventManager = nullptr;
};
