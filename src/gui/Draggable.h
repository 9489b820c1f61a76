// Draggable and DraggableWindow: two widgets that follow a pointer while a
// pointer button is held.
//
// A Draggable is a handle that moves itself: while dragged, its centre is
// the pointer's position (in the layout space of the tree's viewport), which
// its owner reads with GetPosition. Its anchors give only its size; until it
// is first dragged it sits centred at (0, 0). It follows as long as each
// move ends over it as it was before the move; a release elsewhere does not
// end the drag, so the handle resumes when a move ends over it again, until
// a release over it or StopDragging. A release that ends a drag sends the
// action (empty argument, other fields at their defaults).
//
// A DraggableWindow stays where its layout puts it and streams the position
// of the pointer dragging across it as GUIActions (value x, second value y,
// in progress while the drag goes on). A drag ends with one final record
// carrying the last position inside the window: at a release over it, or
// when the pointer leaves the window, after which coming back does not
// resume the drag without a new press.
//
// Both take a press for themselves by setting the record's taken flag; a
// Draggable leaves alone a press already taken earlier in the same send, so
// of overlapping handles only the first subscribed starts dragging.
//
// Pointer events whose cursor index is not 0 or 1 are ignored.
//
// Ownership: those of GUIElement; the event manager is borrowed.
// Thread safety: application thread only.
#pragma once

#include "gui/GUIElement.h"

#include "foundation/BasicEvents.h"
#include "foundation/EventManager.h"

#include <string>

// The part both widgets share: enabled flag, action, the event manager and
// the subscriptions to the two pointer events. Unlike the other pointer
// widgets (gui/PointerWidget.h) they change the button record: they mark
// the press they take.
class DragWidget : public GUIElement,
                   public SB::EventReceiver<SB::BasicEvents::GUICursorMoveEvent>,
                   public SB::EventReceiver<SB::BasicEvents::GUICursorButtonEvent> {
public:
    ~DragWidget() override;

    void Attach(SB::EventManager* manager, uint8_t mask) override;
    void Detach() override;
    void SetEnabled(bool enabled) override;

    // A disabled widget only loses the pointer's hover.
    void EventReceiver_OnEvent(const SB::BasicEvents::GUICursorMoveEvent& event) final;
    void EventReceiver_OnEvent(SB::BasicEvents::GUICursorButtonEvent& event) final;

    void SetAction(std::string action) { m_action = std::move(action); }
    const std::string& GetAction() const { return m_action; }
    bool IsEnabled() const { return m_enabled; }

protected:
    DragWidget() = default;
    DragWidget(const DragWidget&) = default;

    // Only for pointer indices 0 and 1; moves only while enabled.
    virtual void OnPointerMove(const SB::BasicEvents::GUICursorMoveEvent& event) = 0;
    virtual void OnPointerButton(SB::BasicEvents::GUICursorButtonEvent& event) = 0;
    void Send(const SB::BasicEvents::GUIAction& action);

    bool m_enabled = true;
    std::string m_action;
    SB::EventManager* m_eventManager = nullptr;
};

class Draggable : public DragWidget {
public:
    Draggable() = default;

    // Lays the handle out for its size without its children, then centres
    // it on the drag position.
    void Update(const GUIViewport& viewport, float seconds, bool recurse) override;
    std::unique_ptr<GUIElement> Clone() const override;

    // The handle's centre in layout units.
    const glm::vec2& GetPosition() const { return m_dragPosition; }
    // Where the handle sits from its next update on, until a drag moves it.
    const glm::vec2& GetTargetPosition() const { return m_dragPosition; }
    void SetTargetPosition(const glm::vec2& position) { m_dragPosition = position; }
    bool IsDragging() const { return m_dragging; }
    // The owner takes the handle back (at the edge of its area, say).
    void StopDragging() { m_dragging = false; }
    const glm::vec2& GetLastPointerPosition() const { return m_lastPointer; }

protected:
    Draggable(const Draggable&) = default;

    void OnPointerMove(const SB::BasicEvents::GUICursorMoveEvent& event) override;
    void OnPointerButton(SB::BasicEvents::GUICursorButtonEvent& event) override;

private:
    bool m_dragging = false;
    glm::vec2 m_dragPosition{0.0f};
    glm::vec2 m_lastPointer{0.0f};
};

class DraggableWindow : public DragWidget {
public:
    DraggableWindow() = default;

    std::unique_ptr<GUIElement> Clone() const override;

    void SetArgument(std::string argument) { m_argument = std::move(argument); }
    const std::string& GetArgument() const { return m_argument; }
    bool IsDragging(int cursor) const { return m_dragging[cursor]; }
    // With it set (layout attribute sendPress="true"), a press over the
    // window also sends the pointer's position as a record in progress, so
    // that a click without a move reads as a press and a release there (an
    // editor that adds a point on a click needs both).
    void SetSendsPress(bool sends) { m_sendsPress = sends; }
    bool GetSendsPress() const { return m_sendsPress; }

protected:
    DraggableWindow(const DraggableWindow&) = default;

    void OnPointerMove(const SB::BasicEvents::GUICursorMoveEvent& event) override;
    void OnPointerButton(SB::BasicEvents::GUICursorButtonEvent& event) override;

private:
    // Sends the position of a pointer; in progress while the drag goes on.
    void SendPosition(float x, float y, bool inProgress, int cursor);

    bool m_dragging[kPointerCount] = {false, false};
    bool m_sendsPress = false;
    std::string m_argument;
    float m_lastX[kPointerCount] = {0.0f, 0.0f};
    float m_lastY[kPointerCount] = {0.0f, 0.0f};
};
