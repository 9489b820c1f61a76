// Typed publish-and-subscribe hub of the application.
//
// Each event type T has its own channel, created on first use. An object
// receives events of T by deriving from EventReceiver<T> and being subscribed
// with an 8-bit mask; a publisher sends every event with a mask of its own,
// and a receiver is called only when the two masks share a bit. Receivers are
// called synchronously inside Send, in subscription order.
//
// All EventReceiver bases of one object share one virtual EventReceiverBase
// and so one paused flag, which silences every subscription of the object at
// once without losing its place or masks.
//
// Ownership: the manager owns its channels; channels never own receivers. A
// receiver unsubscribes itself when destroyed, so the manager should outlive
// the receivers that ever subscribed to it (the application core destroys it
// last). Receivers still subscribed when the manager dies are detached from
// it. A receiver must stay alive until every send that may reach it returns.
//
// Thread safety: none; use the manager and its receivers on the application
// thread. Only the one-time numbering of event types is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace SB {

class EventManager;
template <class T>
class EventChannel;

namespace detail {
// The next id from the process-wide counter of event types (0, 1, 2, ...).
int NextEventTypeId();
}  // namespace detail

// The process-wide id of event type T, assigned on first use. Used only as a
// map key: ids differ from run to run.
template <class T>
int GetEventTypeId() {
    static const int id = detail::NextEventTypeId();
    return id;
}

// Records whose receivers may change them during a send (a receiver that takes
// a press marks it taken for those after it) specialise this to true; their
// handlers then take the record by non-const reference.
template <class T>
struct EventIsMutable : std::false_type {};

template <class T>
using EventArgument = std::conditional_t<EventIsMutable<T>::value, T&, const T&>;

// The one flag shared by every receiver base of an object.
class EventReceiverBase {
public:
    EventReceiverBase() = default;
    // A copy starts unpaused; assignment copies the flag.
    EventReceiverBase(const EventReceiverBase&) {}
    EventReceiverBase& operator=(const EventReceiverBase& other) = default;

    // While paused, the object's handlers are skipped on every channel.
    void SetPaused(bool paused) { m_paused = paused; }
    bool IsPaused() const { return m_paused; }

protected:
    ~EventReceiverBase() = default;

    bool m_paused = false;
};

template <class T>
class EventReceiver : public virtual EventReceiverBase {
public:
    EventReceiver() = default;
    // The copy remembers the manager but is not subscribed.
    EventReceiver(const EventReceiver& other) : EventReceiverBase(), m_manager(other.m_manager) {}
    EventReceiver& operator=(const EventReceiver& other) {
        EventReceiverBase::operator=(other);
        m_manager = other.m_manager;
        return *this;
    }
    virtual ~EventReceiver();

    virtual void EventReceiver_OnEvent(EventArgument<T> event) = 0;

    // The manager this receiver was last subscribed to or unsubscribed from.
    EventManager* GetEventManager() const { return m_manager; }

private:
    friend class EventManager;
    friend class EventChannel<T>;

    EventManager* m_manager = nullptr;
};

class EventChannelBase {
public:
    virtual ~EventChannelBase() = default;
    // Removes every list entry whose address is `receiver`; masks stay.
    virtual void Remove(const void* receiver) = 0;
};

template <class T>
class EventChannel : public EventChannelBase {
public:
    explicit EventChannel(EventManager* manager) : m_owner(manager) {}
    ~EventChannel() override;

    // Subscribed receivers, including those with mask 0.
    std::size_t GetReceiverCount() const { return m_receivers.size(); }

    void Remove(const void* receiver) override {
        const auto place = m_places.find(receiver);
        if (place == m_places.end()) return;
        m_receivers.erase(place->second);
        m_places.erase(place);
    }

private:
    friend class EventManager;

    EventManager* m_owner;
    // Subscription order; a receiver appears at most once.
    std::list<EventReceiver<T>*> m_receivers;
    // Each listed receiver's entry in m_receivers: a menu of thousands of
    // buttons subscribes and leaves without scanning the list each time.
    std::unordered_map<const void*, typename std::list<EventReceiver<T>*>::iterator> m_places;
    // Snapshots of sends in progress, stacked so that a send from inside a
    // handler does not disturb the outer one; keeps its capacity.
    std::vector<EventReceiver<T>*> m_dispatch;
    std::map<EventReceiver<T>*, uint8_t> m_masks;
};

class EventManager {
public:
    EventManager();
    ~EventManager();
    EventManager(const EventManager&) = delete;
    EventManager& operator=(const EventManager&) = delete;

    // The channel of T, created empty if needed.
    template <class T>
    EventChannel<T>& GetChannel();

    // Appends the receiver if it is not subscribed yet (re-subscribing keeps
    // its place) and sets its mask. With several receiver bases, name T:
    // Subscribe<OnKeyEvent>(object, 255).
    template <class T>
    uint8_t& Subscribe(EventReceiver<T>* receiver, uint8_t mask);

    // Calls every unpaused receiver of the event's type whose mask shares a
    // bit with `mask`, in subscription order. Receivers subscribed during the
    // send miss this event; receivers unsubscribed during it are not called.
    template <class E>
    void Send(E&& event, uint8_t mask);

    // Removes the receiver's list entry and its mask.
    template <class T>
    void Unsubscribe(EventReceiver<T>* receiver);

    // Removes the receiver from the list of every channel (masks stay, so a
    // receiver removed during a send is still called by that send unless it
    // is paused). `receiver` must be the address of the receiver base that
    // was subscribed, e.g. static_cast<EventReceiver<T>*>(object).
    void UnregisterAll(const void* receiver);

private:
    std::map<int, std::unique_ptr<EventChannelBase>> m_channels;
};

// ---- implementation ----

template <class T>
EventReceiver<T>::~EventReceiver() {
    if (m_manager) m_manager->Unsubscribe<T>(this);
}

template <class T>
EventChannel<T>::~EventChannel() {
    // Receivers that outlive the manager must not reach back into it.
    for (EventReceiver<T>* r : m_receivers)
        if (r->m_manager == m_owner) r->m_manager = nullptr;
    for (auto& entry : m_masks)
        if (entry.first->m_manager == m_owner) entry.first->m_manager = nullptr;
}

template <class T>
EventChannel<T>& EventManager::GetChannel() {
    static_assert(std::is_same_v<T, std::remove_cv_t<std::remove_reference_t<T>>>, "event type must be plain");
    auto& slot = m_channels[GetEventTypeId<T>()];
    if (!slot) slot = std::make_unique<EventChannel<T>>(this);
    return static_cast<EventChannel<T>&>(*slot);
}

template <class T>
uint8_t& EventManager::Subscribe(EventReceiver<T>* receiver, uint8_t mask) {
    EventChannel<T>& channel = GetChannel<T>();
    const void* key = receiver;
    if (channel.m_places.find(key) == channel.m_places.end())
        channel.m_places.emplace(key, channel.m_receivers.insert(channel.m_receivers.end(), receiver));
    uint8_t& stored = channel.m_masks[receiver];
    stored = mask;
    receiver->m_manager = this;
    return stored;
}

template <class T>
void EventManager::Unsubscribe(EventReceiver<T>* receiver) {
    EventChannel<T>& channel = GetChannel<T>();
    channel.Remove(receiver);
    channel.m_masks.erase(receiver);
    receiver->m_manager = this;
}

template <class E>
void EventManager::Send(E&& event, uint8_t mask) {
    using T = std::remove_cv_t<std::remove_reference_t<E>>;
    EventChannel<T>& channel = GetChannel<T>();

    // This send's snapshot sits on top of any outer send's; entries are
    // reached by index because a nested send may reallocate the storage.
    std::vector<EventReceiver<T>*>& dispatch = channel.m_dispatch;
    const std::size_t begin = dispatch.size();
    dispatch.insert(dispatch.end(), channel.m_receivers.begin(), channel.m_receivers.end());
    const std::size_t end = dispatch.size();
    struct PopSnapshot {
        std::vector<EventReceiver<T>*>& storage;
        std::size_t size;
        ~PopSnapshot() { storage.resize(size); }
    } pop{dispatch, begin};

    for (std::size_t i = begin; i < end; ++i) {
        EventReceiver<T>* receiver = dispatch[i];
        // The mask is looked up before the receiver is touched: a receiver
        // destroyed by an earlier handler has lost its mask and is skipped
        // without reading its memory.
        const auto found = channel.m_masks.find(receiver);
        if (found == channel.m_masks.end() || (found->second & mask) == 0) continue;
        if (receiver->IsPaused()) continue;
        receiver->EventReceiver_OnEvent(event);
    }
}

}  // namespace SB
