// InputManager: turns raw key, mouse-button and scroll-wheel events into the
// calls of registered shortcuts. Any object may bind a callback to an input
// key code (0 to 2 the mouse buttons, 3 to 64 the keyboard keys, 79 the
// wheel) and to the kinds of action that fire it (KeyBinding's flags).
//
// One object, three receivers: key, mouse button, scroll. The application
// core subscribes them with mask 255, mouse button first.
//
// Dispatch selects every matching binding of the key before it calls any,
// so a binding added by a callback waits for the next event. A callback may
// register, disable or remove bindings and may dispatch again (a nested
// send): a binding removed while a dispatch runs is disabled at once and
// deleted when the outermost dispatch ends, so no call reaches a deleted
// binding. The firing list keeps its capacity: once it has grown, dispatch
// allocates nothing.
//
// The wheel: offsets add up in an accumulator; at +1 or more it restarts at
// 0 and fires the bindings of 79 whose flags are exactly 8 (one step up), at
// -1 or less those with exactly 16. One event makes at most one step.
//
// Ownership: the application core owns the one manager, and the manager
// owns every binding registered with it.
//
// Thread safety: application thread only.
#pragma once

#include "projects/ProjectHost.h"

#include "foundation/BasicEvents.h"
#include "foundation/EventManager.h"

#include <map>
#include <memory>
#include <vector>

class InputManager : public IInputManager,
                     public SB::EventReceiver<SB::BasicEvents::OnKeyEvent>,
                     public SB::EventReceiver<SB::BasicEvents::OnMouseButtonEvent>,
                     public SB::EventReceiver<SB::BasicEvents::OnScrollEvent> {
public:
    // The key code of the scroll wheel.
    static constexpr int kScrollKey = 79;

    InputManager() = default;
    ~InputManager() override;
    InputManager(const InputManager&) = delete;
    InputManager& operator=(const InputManager&) = delete;

    // Subscribes the three receivers with mask 255: mouse button, key, scroll.
    void Subscribe(SB::EventManager& events);

    void RegisterBinding(int keyCode, int flags, std::unique_ptr<KeyBinding> binding) override;
    void SetBindingsEnabledOf(const void* owner, bool hidden) override;
    void RemoveBindingsOf(const void* owner) override;

    // Calls the enabled bindings of `keyCode` that `action` fires, in
    // registration order.
    void Dispatch(int keyCode, int action);
    // The wheel rule for one vertical offset.
    void Scroll(float offset);

    void EventReceiver_OnEvent(const SB::BasicEvents::OnKeyEvent& event) override;
    void EventReceiver_OnEvent(const SB::BasicEvents::OnMouseButtonEvent& event) override;
    void EventReceiver_OnEvent(const SB::BasicEvents::OnScrollEvent& event) override;

    // For the tests and the benchmark: the bindings of a key (0 for a key
    // without a list), whether the key has a list, the accumulator.
    size_t GetBindingCount(int keyCode) const;
    bool HasList(int keyCode) const { return m_bindings.count(keyCode) != 0; }
    float GetScrollAccumulator() const { return m_scrollAccumulator; }

private:
    // A key's list is made at its first registration and kept, even empty.
    std::map<int, std::vector<std::unique_ptr<KeyBinding>>> m_bindings;
    // The bindings a dispatch calls; nested dispatches stack their ranges.
    std::vector<KeyBinding*> m_firing;
    // Bindings removed during a dispatch, deleted when it ends.
    std::vector<std::unique_ptr<KeyBinding>> m_removed;
    int m_dispatchDepth = 0;
    float m_scrollAccumulator = 0.0f;
};
