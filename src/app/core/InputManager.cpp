/*
 * Routes key, mouse-button and wheel events to registered bindings, looked up by key code. The
 * three event receivers end in Dispatch, the wheel by way of Scroll, which first gathers offsets
 * into whole steps. Dispatch collects the matching bindings in m_firing and then calls them;
 * m_dispatchDepth tells RemoveBindingsOf whether a binding may be deleted at once or must wait in
 * m_removed.
 */
#include "app/core/InputManager.h"

#include <algorithm>

InputManager::~InputManager()
{
    // The receivers' own destructors unsubscribe them afterwards.
    m_bindings.clear();
}

void InputManager::Subscribe(SB::EventManager& events)
{
    events.Subscribe<SB::BasicEvents::OnMouseButtonEvent>(this, 255);
    events.Subscribe<SB::BasicEvents::OnKeyEvent>(this, 255);
    events.Subscribe<SB::BasicEvents::OnScrollEvent>(this, 255);
}

void InputManager::RegisterBinding(int keyCode, int flags, std::unique_ptr<KeyBinding> binding)
{
    (void)flags; // the binding's own flags decide
    if (binding)
        m_bindings[keyCode].push_back(std::move(binding));
}

void InputManager::SetBindingsEnabledOf(const void* owner, bool hidden)
{
    // The parameter is the hidden state, so true disables the owner's bindings and false enables
    // them, including one that was disabled for another reason.
    for (auto& [key, list] : m_bindings)
        for (const std::unique_ptr<KeyBinding>& binding : list)
            if (binding->m_owner == owner)
                binding->m_enabled = !hidden;
}

void InputManager::RemoveBindingsOf(const void* owner)
{
    for (auto& [key, list] : m_bindings) {
        // A partition rather than a remove: the owner's bindings survive intact behind `kept`, so
        // they can be moved to m_removed. The stable form keeps the others in registration order,
        // the order in which they fire.
        const auto kept = std::stable_partition(list.begin(), list.end(), [owner](const auto& binding) {
            return binding->m_owner != owner;
        });
        for (auto it = kept; it != list.end(); ++it) {
            if (m_dispatchDepth > 0) {
                // A running dispatch may still hold it: silence it now and
                // delete it when the dispatch is over.
                (*it)->m_enabled = false;
                m_removed.push_back(std::move(*it));
            }
        }
        list.erase(kept, list.end());
    }
}

void InputManager::Dispatch(int keyCode, int action)
{
    const auto found = m_bindings.find(keyCode);
    if (found == m_bindings.end())
        return;
    // A nested dispatch starts behind the outer one's range and leaves that range untouched.
    const size_t begin = m_firing.size();
    for (const std::unique_ptr<KeyBinding>& binding : found->second)
        if (binding->Matches(action))
            m_firing.push_back(binding.get());
    const size_t end = m_firing.size();

    // Runs however the loop is left, by an exception too: it cuts m_firing back to this dispatch's
    // start, and the outermost one deletes the bindings that were removed meanwhile.
    struct Unwind {
        InputManager& manager;
        size_t begin;
        ~Unwind()
        {
            manager.m_firing.resize(begin);
            if (--manager.m_dispatchDepth == 0)
                manager.m_removed.clear();
        }
    };
    ++m_dispatchDepth;
    Unwind unwind{*this, begin};
    // By index: a nested dispatch may reallocate the list.
    for (size_t i = begin; i < end; ++i)
        m_firing[i]->Invoke();
}

void InputManager::Scroll(float offset)
{
    m_scrollAccumulator += offset;
    // What exceeds a step is dropped: offsets of 0.4, 0.4 and 0.4 reach 1.2, fire once and restart
    // at 0, not at 0.2. The reset comes before Dispatch, so a callback that scrolls again starts
    // from zero.
    if (m_scrollAccumulator >= 1.0f) {
        m_scrollAccumulator = 0.0f;
        Dispatch(kScrollKey, KeyBinding::kScrollUp);
    }
    if (m_scrollAccumulator <= -1.0f) {
        m_scrollAccumulator = 0.0f;
        Dispatch(kScrollKey, KeyBinding::kScrollDown);
    }
}

void InputManager::EventReceiver_OnEvent(const SB::BasicEvents::OnKeyEvent& event)
{
    Dispatch(event.key, event.action);
}

void InputManager::EventReceiver_OnEvent(const SB::BasicEvents::OnMouseButtonEvent& event)
{
    Dispatch(event.button, event.action);
}

void InputManager::EventReceiver_OnEvent(const SB::BasicEvents::OnScrollEvent& event)
{
    Scroll(event.amount);
}

size_t InputManager::GetBindingCount(int keyCode) const
{
    // Uses find, since operator[] would create a list for a key that was merely asked about.
    const auto found = m_bindings.find(keyCode);
    return found == m_bindings.end() ? 0 : found->second.size();
}
