// Component type ids: a dense int per component class, drawn from one
// process-wide counter the first time the class is asked for. A tool files
// its components under these ids, so a component finds a sibling by an
// index rather than a name, a map or run-time type information.
//
// A family of classes shares one id when its base says so with
//     using ComponentIdClass = Base;
// every class derived from that base then files under the base's id (the
// scenes share DefaultToolScene's, the menu handlers one of their own), so a
// tool holds at most one member of the family.
//
// Ids are drawn in the order the classes are first asked for and differ
// between runs: never store or send them.
//
// Thread safety: ids are drawn on the application thread only; the counter
// is not locked.
#pragma once

#include <type_traits>

namespace ComponentTypeIdDetail {
// Returns the counter's value and advances it.
int DrawId();

template <typename T>
int OwnId()
{
    static const int id = DrawId();
    return id;
}

template <typename T, typename = void>
struct IdClass {
    using Type = T;
};
template <typename T>
struct IdClass<T, std::void_t<typename T::ComponentIdClass>> {
    using Type = typename T::ComponentIdClass;
};
} // namespace ComponentTypeIdDetail

template <typename T>
int ComponentTypeId()
{
    return ComponentTypeIdDetail::OwnId<typename ComponentTypeIdDetail::IdClass<T>::Type>();
}

// The menu handlers' family: ToolMenuHandler names it as its
// ComponentIdClass, so the family's id is drawn without the class.
struct MenuHandlerComponentFamily {};

// The id every menu handler files under.
int GetMenuHandlerComponentId();
