/*
 * Keeps the hub's non-template parts: one atomic counter numbers every event type, and
 * UnregisterAll reaches the channels without knowing their types.
 */
#include "foundation/EventManager.h"

#include <atomic>

namespace SB {

namespace detail {

int NextEventTypeId() {
    static std::atomic<int> counter{0};
    return counter.fetch_add(1);
}

}  // namespace detail

EventManager::EventManager() = default;

EventManager::~EventManager() = default;

void EventManager::UnregisterAll(const void* receiver) {
    for (auto& entry : m_channels) entry.second->Remove(receiver);
}

}  // namespace SB
