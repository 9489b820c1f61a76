// Test support for the pointer widgets: a real event manager driven with the
// GUI pointer and wheel records, a recorder of the GUIActions the widgets
// send, and a root element filling a square surface of 1000 pixels at
// 72 DPI (so one point is 0.002 layout units).
#pragma once

#include "gui/GUIElement.h"

#include "foundation/BasicEvents.h"
#include "foundation/EventManager.h"

#include <memory>
#include <utility>
#include <vector>

namespace LumivoxTest {

struct ActionRecorder : SB::EventReceiver<SB::BasicEvents::GUIAction> {
    std::vector<SB::BasicEvents::GUIAction> actions;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override { actions.push_back(action); }
};

inline GUIViewport SquareSurface()
{
    GUIViewport viewport;
    viewport.width = 1000;
    viewport.height = 1000;
    return viewport;
}

inline void AddAnchors(GUIElement& element, const std::vector<LayoutAnchor>& anchors)
{
    for (const LayoutAnchor& anchor : anchors)
        element.AddLayoutAnchor(anchor.type, anchor.unit, anchor.value);
}

// An element of a widget class with the given anchors (layout units).
template <class Widget = GUIElement>
std::unique_ptr<Widget> MakeWidget(const std::vector<LayoutAnchor>& anchors)
{
    auto widget = std::make_unique<Widget>();
    widget->SetNameAndActor("", nullptr);
    AddAnchors(*widget, anchors);
    return widget;
}

// The pointer and wheel of a surface, sent with mask 1 as the desktop mouse
// sends them; widgets are attached with mask 1 and report to `recorder`.
class PointerRig {
public:
    PointerRig() : root(MakeWidget({{kAnchorLeft, kUnitAbs, 0}, {kAnchorRight, kUnitAbs, 0}, {kAnchorTop, kUnitAbs, 0},
                                     {kAnchorBottom, kUnitAbs, 0}}))
    {
        events.Subscribe<SB::BasicEvents::GUIAction>(&recorder, 1);
    }

    // Appends the widget to the root and returns it.
    template <class Widget>
    Widget* Add(std::unique_ptr<Widget> widget)
    {
        Widget* added = widget.get();
        root->AddChild(std::move(widget));
        return added;
    }
    void AttachAndUpdate()
    {
        root->Attach(&events, 1);
        Update(0.0f);
    }
    void Update(float seconds = 0.016f) { root->Update(SquareSurface(), seconds, true); }

    void Move(float x, float y, int cursor = 0)
    {
        SB::BasicEvents::GUICursorMoveEvent event;
        event.x = x;
        event.y = y;
        event.cursor = cursor;
        events.Send(event, 1);
    }
    // Returns whether a widget took the press.
    bool Button(bool pressed, int cursor = 0)
    {
        SB::BasicEvents::GUICursorButtonEvent event;
        event.pressed = pressed;
        event.cursor = cursor;
        events.Send(event, 1);
        return event.taken;
    }
    bool Press(int cursor = 0) { return Button(true, cursor); }
    void Release(int cursor = 0) { Button(false, cursor); }
    void Wheel(float amount, bool hoveredOnly = false, int cursor = 0)
    {
        SB::BasicEvents::OnScrollEvent event;
        event.amount = amount;
        event.hoveredOnly = hoveredOnly;
        event.cursor = cursor;
        events.Send(event, 1);
    }

    SB::EventManager events;
    ActionRecorder recorder;
    std::unique_ptr<GUIElement> root;
};

} // namespace LumivoxTest
