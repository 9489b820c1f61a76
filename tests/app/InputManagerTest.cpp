// Key bindings: which actions fire which trigger flags, the wheel's step
// rule, per-owner enabling and removal, and bindings that change the table
// while a dispatch runs.
#include "app/core/InputManager.h"

#include "foundation/BasicEvents.h"
#include "foundation/EventManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Counts its calls through a member binding.
struct BindingOwner {
    void Fire() { ++calls; }
    int calls = 0;
};

// The callback keeps a reference to the counter, so the counter must still exist whenever the
// binding is dispatched.
std::unique_ptr<KeyBinding> Counting(int flags, const void* owner, int& counter)
{
    return std::make_unique<KeyBinding>(flags, owner, [&counter] { ++counter; });
}

}  // namespace

TEST(InputManagerTest, DispatchFiresTheFlagsThatMatchTheAction)
{
    struct Case {
        int flags;
        int action;
        bool fires;
    };
    // Actions 1, 2 and 4 fire when their bit is among the flags, so 3 answers to 1 and 2. Actions
    // 8 and 16 need the flags to be exactly equal: 9 and 24 both contain 8 but stay silent on it.
    // Action -1 has every bit set and would pass a plain mask test, so its rows check that it is
    // rejected.
    constexpr Case kCases[] = {
        {1, 1, true},   {1, 2, false},  {1, 4, false},  {2, 2, true},  {4, 4, true},  {4, 1, false},
        {3, 1, true},   {3, 2, true},   {3, 4, false},  {7, 4, true},  {8, 1, false}, {8, 2, false},
        {8, 4, false},  {16, 1, false}, {16, 4, false}, {8, 8, true},  {16, 16, true}, {16, 8, false},
        {9, 8, false},  {9, 1, true},   {24, 8, false}, {1, -1, false}, {7, -1, false},
    };
    for (const Case& c : kCases) {
        // A fresh manager per case leaves one binding in the table, so the count can only be 0 or
        // 1.
        InputManager input;
        int fired = 0;
        input.RegisterBinding(20, c.flags, Counting(c.flags, nullptr, fired));
        input.Dispatch(20, c.action);
        EXPECT_EQ(fired, c.fires ? 1 : 0) << "flags " << c.flags << ", action " << c.action;
    }
}

TEST(InputManagerTest, EventsReachTheBindingsThroughTheEventManager)
{
    // Declared before the manager, so it is destroyed after the manager that subscribes to it.
    SB::EventManager events;
    InputManager input;
    input.Subscribe(events);
    BindingOwner owner;
    // Mouse buttons are looked up in the same table as keys, the left one under code 0. The
    // binding calls Fire on this very object, so the owner must be alive when events are sent.
    input.RegisterBinding(0, KeyBinding::kPress, KeyBinding::Member(KeyBinding::kPress, &owner, &BindingOwner::Fire));
    int keyCalls = 0;
    input.RegisterBinding(27, KeyBinding::kRelease, Counting(KeyBinding::kRelease, nullptr, keyCalls));

    SB::BasicEvents::OnMouseButtonEvent left;
    left.button = SB::BasicEvents::MOUSE_LEFT;
    left.action = SB::BasicEvents::MOUSE_PRESS;
    events.Send(left, 255);
    left.action = SB::BasicEvents::MOUSE_ACTION_OTHER;
    events.Send(left, 255);
    SB::BasicEvents::OnMouseButtonEvent right;
    right.button = SB::BasicEvents::MOUSE_RIGHT;
    right.action = SB::BasicEvents::MOUSE_PRESS;
    events.Send(right, 255);
    // Of the three events only the left press counts: the other action matches no flag of the
    // binding, and the right button does not arrive under code 0.
    EXPECT_EQ(owner.calls, 1);

    SB::BasicEvents::OnKeyEvent key;
    key.key = 27;
    key.action = SB::BasicEvents::KEY_RELEASE;
    events.Send(key, 255);
    key.action = SB::BasicEvents::KEY_PRESS;
    events.Send(key, 255);
    EXPECT_EQ(keyCalls, 1);

    // The flags argument is not consulted: the binding's own flags decide.
    int ownFlags = 0;
    input.RegisterBinding(28, KeyBinding::kPress, Counting(KeyBinding::kRelease, nullptr, ownFlags));
    key.key = 28;
    events.Send(key, 255);
    EXPECT_EQ(ownFlags, 0);
    key.action = SB::BasicEvents::KEY_RELEASE;
    events.Send(key, 255);
    EXPECT_EQ(ownFlags, 1);
}

TEST(InputManagerTest, WheelMakesOneStepPerEventAndRestartsFromZero)
{
    struct Case {
        const char* name;
        std::vector<float> offsets;
        std::vector<std::string> steps; // after each event: "", "up" or "down"
    };
    // Offsets add up until the sum reaches a full step, then one step fires and the sum returns to
    // zero. 0.4 three times gives 1.2 and one "up"; -1.0 is already enough for "down". The excess
    // is dropped: after 2.5 a kept remainder of 1.5 would make the following 0.5 fire, and after
    // -3.0 a kept -2.0 would stop 0.9 and 0.2 from reaching "up".
    const std::vector<Case> cases = {
        {"three small", {0.4f, 0.4f, 0.4f}, {"", "", "up"}},
        {"one large", {2.5f, 0.5f}, {"up", ""}},
        {"back and forth", {0.6f, -0.3f, 0.8f}, {"", "", "up"}},
        {"one down", {-1.0f}, {"down"}},
        {"large down then small up", {-3.0f, 0.9f, 0.2f}, {"down", "", "up"}},
    };
    for (const Case& c : cases) {
        SB::EventManager events;
        InputManager input;
        input.Subscribe(events);
        std::string step;
        input.RegisterBinding(InputManager::kScrollKey, KeyBinding::kScrollUp,
                              std::make_unique<KeyBinding>(KeyBinding::kScrollUp, nullptr, [&] { step += "up"; }));
        input.RegisterBinding(InputManager::kScrollKey, KeyBinding::kScrollDown,
                              std::make_unique<KeyBinding>(KeyBinding::kScrollDown, nullptr, [&] { step += "down"; }));
        // Press-type flags on the wheel's code never fire from it.
        input.RegisterBinding(InputManager::kScrollKey, 7,
                              std::make_unique<KeyBinding>(7, nullptr, [&] { step += "press"; }));
        for (size_t i = 0; i < c.offsets.size(); ++i) {
            // Callbacks append, so clearing before each event lets a second step from the same
            // event show up as "upup".
            step.clear();
            SB::BasicEvents::OnScrollEvent scroll;
            scroll.amount = c.offsets[i];
            events.Send(scroll, 255);
            EXPECT_EQ(step, c.steps[i]) << c.name << ", event " << i;
        }
        // Only a case that ends on a step must leave zero; "one large" ends with 0.5 still stored.
        if (!c.steps.back().empty()) {
            EXPECT_EQ(input.GetScrollAccumulator(), 0.0f) << c.name;
        }
    }
}

TEST(InputManagerTest, OwnersEnableAndRemoveTheirBindingsOnly)
{
    InputManager input;
    // Only the addresses matter: they identify the owners, and the equal values play no part.
    const int ownerA = 0, ownerB = 0;
    std::string order;
    const auto add = [&](int key, const void* owner, const std::string& name) {
        // The name is captured by copy because the argument is gone once add returns, while order
        // is shared by reference.
        input.RegisterBinding(key, 1, std::make_unique<KeyBinding>(1, owner, [&order, name] { order += name; }));
    };
    add(5, &ownerA, "a1");
    add(5, &ownerB, "b1");
    add(5, &ownerA, "a2");
    add(5, &ownerB, "b2");
    add(6, &ownerA, "a3");
    // Registered twice, fired twice.
    add(6, &ownerA, "a3");

    // Passing true silences this owner's bindings and passing false lets them fire, as the two
    // expected strings show.
    input.SetBindingsEnabledOf(&ownerA, true);
    input.Dispatch(5, 1);
    input.Dispatch(6, 1);
    EXPECT_EQ(order, "b1b2");
    order.clear();
    input.SetBindingsEnabledOf(&ownerA, false);
    input.Dispatch(5, 1);
    input.Dispatch(6, 1);
    // Bindings fire in the order they were registered, with the owners interleaved rather than
    // grouped.
    EXPECT_EQ(order, "a1b1a2b2a3a3");

    order.clear();
    input.RemoveBindingsOf(&ownerA);
    // Removing the last binding of a code keeps its empty list, so HasList stays true with a count
    // of 0. Code 7 never had a binding and has no list; dispatching either one does nothing.
    EXPECT_TRUE(input.HasList(6));
    EXPECT_EQ(input.GetBindingCount(6), 0u);
    input.Dispatch(5, 1);
    input.Dispatch(6, 1);
    EXPECT_EQ(order, "b1b2");
    EXPECT_FALSE(input.HasList(7));
    input.Dispatch(7, 1);
}

TEST(InputManagerTest, CallbacksMayChangeTheTableWhileADispatchRuns)
{
    InputManager input;
    const int menu = 0, other = 0;
    std::string calls;
    // The first binding closes the "menu": its own bindings are removed
    // while the dispatch that selected them is still calling.
    input.RegisterBinding(9, 2, std::make_unique<KeyBinding>(2, &other, [&] {
        calls += "close ";
        input.RemoveBindingsOf(&menu);
        // The nested callback refers to the test's own variables, not to the closure that
        // registers it, so it can run in a later dispatch.
        input.RegisterBinding(9, 2, std::make_unique<KeyBinding>(2, &other, [&] { calls += "added "; }));
    }));
    input.RegisterBinding(9, 2, std::make_unique<KeyBinding>(2, &menu, [&] { calls += "menu "; }));
    // A nested dispatch from inside a callback.
    input.RegisterBinding(10, 1, std::make_unique<KeyBinding>(1, &other, [&] {
        calls += "outer ";
        input.Dispatch(11, 1);
        calls += "back ";
    }));
    input.RegisterBinding(10, 1, std::make_unique<KeyBinding>(1, &other, [&] { calls += "second "; }));
    input.RegisterBinding(11, 1, std::make_unique<KeyBinding>(1, &other, [&] { calls += "inner "; }));

    input.Dispatch(9, 2);
    // The menu binding was selected but is gone before its turn, so it is skipped, and the binding
    // added during the run waits for the next dispatch.
    EXPECT_EQ(calls, "close ");
    EXPECT_EQ(input.GetBindingCount(9), 2u);
    calls.clear();
    input.Dispatch(9, 2);
    // This run of "close" registers another "added" binding, yet only the earlier one fires.
    EXPECT_EQ(calls, "close added ");

    calls.clear();
    input.Dispatch(10, 1);
    // The nested dispatch finishes before its caller continues, and the outer one still reaches
    // its remaining binding.
    EXPECT_EQ(calls, "outer inner back second ");
}

TEST(InputManagerTest, AnEnabledBindingWithoutCallbackThrows)
{
    InputManager input;
    input.RegisterBinding(12, 1, std::make_unique<KeyBinding>(1, nullptr, nullptr));
    // The empty std::function is accepted on registration and throws only when it is called.
    EXPECT_THROW(input.Dispatch(12, 1), std::bad_function_call);
    // The firing list is empty again afterwards: the next event works.
    int fired = 0;
    input.RegisterBinding(13, 1, Counting(1, nullptr, fired));
    input.Dispatch(13, 1);
    EXPECT_EQ(fired, 1);
}
