// InputManager: the keyboard bindings of the application. This is the least
// the projects need until the input subsystem is built: bindings per key in
// insertion order, fired by OnKey; it is to be replaced, not wrapped, by that
// subsystem.
//
// Ownership: the application core owns the one manager; bindings belong to
// their owners, who remove them before they go.
//
// Thread safety: application thread only.
#pragma once

#include "projects/ProjectHost.h"

#include <algorithm>
#include <map>
#include <vector>

class InputManager : public IInputManager {
public:
    void RegisterBinding(int keyCode, int actionFlags, KeyBinding binding) override
    {
        m_bindings[keyCode].push_back({actionFlags, std::move(binding)});
    }

    void RemoveBindingsOfOwner(const void* owner) override
    {
        for (auto& [key, list] : m_bindings)
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [owner](const Entry& e) { return e.binding.owner == owner; }),
                       list.end());
    }

    // A key event: calls the enabled bindings of the key whose flags hold
    // the action bit (1 press, 2 release, 4 repeat).
    void OnKey(int keyCode, int action)
    {
        const auto found = m_bindings.find(keyCode);
        if (found == m_bindings.end())
            return;
        const std::vector<Entry> list = found->second; // a callback may change the bindings
        for (const Entry& e : list)
            if ((e.actionFlags & action) != 0 && e.binding.enabled && e.binding.callback)
                e.binding.callback();
    }

    size_t GetBindingCount(int keyCode) const
    {
        const auto found = m_bindings.find(keyCode);
        return found == m_bindings.end() ? 0 : found->second.size();
    }

private:
    struct Entry {
        int actionFlags;
        KeyBinding binding;
    };
    std::map<int, std::vector<Entry>> m_bindings;
};
