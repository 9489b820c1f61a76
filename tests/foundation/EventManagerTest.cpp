/*
 * Exercises the event manager by sending small typed records to receivers that append to a shared
 * Log, so one comparison checks who was called, with which value and in what order. Subscriptions
 * are per record type and carry a bit mask that a send's mask must overlap. Many of the tests
 * change subscriptions from inside a handler while a send is still running. The manager is
 * declared before its receivers and so outlives them, except in the last test, which turns that
 * lifetime around.
 */
#include "foundation/EventManager.h"

#include "foundation/BasicEvents.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Ping {
    int value = 0;
};
struct Pong {
    int value = 0;
};
struct Chime {
    int value = 0;
};
// A record whose receivers may mark it during a send.
struct Claim {
    bool taken = false;
};

}  // namespace

namespace SB {
// Has to come before ClaimReceiver, whose base instantiates EventReceiver<Claim>: the trait makes
// that handler take a plain Claim&, while the other records arrive as const.
template <>
struct EventIsMutable<Claim> : std::true_type {};
}  // namespace SB

namespace {

using Log = std::vector<std::string>;

class PingReceiver : public SB::EventReceiver<Ping> {
public:
    PingReceiver(std::string name, Log* log) : m_name(std::move(name)), m_log(log) {}
    void EventReceiver_OnEvent(const Ping& event) override {
        m_log->push_back(m_name + ":" + std::to_string(event.value));
        // Runs after the log entry, so whatever the hook sets off, such as a nested send, is
        // logged behind this receiver's own line.
        if (onPing) onPing(event);
    }
    std::function<void(const Ping&)> onPing;

private:
    std::string m_name;
    Log* m_log;
};

// One object, three channels, one paused flag.
class MultiReceiver : public SB::EventReceiver<Ping>, public SB::EventReceiver<Pong>, public SB::EventReceiver<Chime> {
public:
    explicit MultiReceiver(Log* log) : m_log(log) {}
    void EventReceiver_OnEvent(const Ping& e) override { m_log->push_back("ping:" + std::to_string(e.value)); }
    void EventReceiver_OnEvent(const Pong& e) override { m_log->push_back("pong:" + std::to_string(e.value)); }
    void EventReceiver_OnEvent(const Chime& e) override { m_log->push_back("chime:" + std::to_string(e.value)); }

    // The record type is named in each call because this converts to three EventReceiver bases,
    // which leaves nothing unique to deduce it from.
    void SubscribeAll(SB::EventManager& manager, uint8_t mask) {
        manager.Subscribe<Ping>(this, mask);
        manager.Subscribe<Pong>(this, mask);
        manager.Subscribe<Chime>(this, mask);
    }

private:
    Log* m_log;
};

class ClaimReceiver : public SB::EventReceiver<Claim> {
public:
    explicit ClaimReceiver(bool takes) : m_takes(takes) {}
    void EventReceiver_OnEvent(Claim& event) override {
        // Taken on entry, before this receiver may set the flag itself, so sawTaken tells only
        // what earlier receivers or the sender did.
        sawTaken = event.taken;
        if (m_takes) event.taken = true;
    }
    bool sawTaken = false;

private:
    bool m_takes;
};

TEST(EventManagerTest, TypeIdsAreStablePerType) {
    EXPECT_EQ(SB::GetEventTypeId<Ping>(), SB::GetEventTypeId<Ping>());
    EXPECT_NE(SB::GetEventTypeId<Ping>(), SB::GetEventTypeId<Pong>());
    EXPECT_NE(SB::GetEventTypeId<SB::BasicEvents::OnKeyEvent>(), SB::GetEventTypeId<SB::BasicEvents::OnCharEvent>());
}

// Delivery needs a non-zero AND of both masks. 32 & 32 reaches A alone, 33 is 32 + 1 and reaches
// both, 0 reaches nobody and 255 overlaps each mask but the 0 of silent, which therefore never
// logs.
TEST(EventManagerTest, MasksMustShareABit) {
    SB::EventManager manager;
    Log log;
    PingReceiver a("A", &log), b("B", &log), silent("S", &log);
    manager.Subscribe(&a, 32);
    manager.Subscribe(&b, 1);
    manager.Subscribe(&silent, 0);

    manager.Send(Ping{1}, 32);
    manager.Send(Ping{2}, 33);
    manager.Send(Ping{3}, 0);
    manager.Send(Ping{4}, 255);
    EXPECT_EQ(log, (Log{"A:1", "A:2", "B:2", "A:4", "B:4"}));
}

TEST(EventManagerTest, ResubscribingKeepsThePlaceAndReplacesTheMask) {
    SB::EventManager manager;
    Log log;
    PingReceiver a("A", &log), b("B", &log);
    manager.Subscribe(&a, 1);
    manager.Subscribe(&b, 1);
    // A's mask goes from 1 to 2, so the send with mask 1 now finds B only. The send with mask 3
    // overlaps both, and A:2 still comes ahead of B:2, so A was not moved to the end.
    manager.Subscribe(&a, 2);

    manager.Send(Ping{1}, 1);
    manager.Send(Ping{2}, 3);
    EXPECT_EQ(log, (Log{"B:1", "A:2", "B:2"}));
    EXPECT_EQ(a.GetEventManager(), &manager);
}

TEST(EventManagerTest, SendingWithoutSubscribersCallsNobody) {
    SB::EventManager manager;
    manager.Send(Pong{1}, 255);
    manager.GetChannel<Chime>();
    Log log;
    PingReceiver a("A", &log);
    manager.Subscribe(&a, 255);
    // The receiver has all mask bits set but listens for Ping, so a matching mask does not carry a
    // record over to another type's receivers.
    manager.Send(Pong{2}, 255);
    EXPECT_TRUE(log.empty());
}

TEST(EventManagerTest, PausingSilencesEveryChannelOfTheObject) {
    SB::EventManager manager;
    Log log;
    PingReceiver first("first", &log);
    MultiReceiver multi(&log);
    manager.Subscribe(&first, 255);
    multi.SubscribeAll(manager, 4);

    multi.SetPaused(true);
    manager.Send(Ping{1}, 255);
    manager.Send(Pong{1}, 255);
    manager.Send(Chime{1}, 255);
    EXPECT_EQ(log, (Log{"first:1"}));

    // Unpaused, the object is back with its old masks and place.
    multi.SetPaused(false);
    log.clear();
    manager.Send(Ping{2}, 4);
    // Left out of the expected log: multi came back with its mask of 4, and 4 & 1 is 0. The Ping
    // sent with 4 and the Chime sent with 255 do overlap it.
    manager.Send(Pong{2}, 1);
    manager.Send(Chime{2}, 255);
    EXPECT_EQ(log, (Log{"first:2", "ping:2", "chime:2"}));
}

TEST(EventManagerTest, UnsubscribeRemovesOneChannelOnly) {
    SB::EventManager manager;
    Log log;
    MultiReceiver multi(&log);
    multi.SubscribeAll(manager, 255);
    manager.Unsubscribe<Pong>(&multi);
    manager.Unsubscribe<Pong>(&multi);  // not subscribed: no effect
    manager.Send(Ping{1}, 255);
    manager.Send(Pong{1}, 255);
    EXPECT_EQ(log, (Log{"ping:1"}));
}

TEST(EventManagerTest, DestroyedReceiverIsGone) {
    SB::EventManager manager;
    Log log;
    PingReceiver kept("kept", &log);
    {
        auto doomed = std::make_unique<MultiReceiver>(&log);
        doomed->SubscribeAll(manager, 255);
        // Subscribed behind doomed, so the Ping channel has to drop an earlier entry and still
        // reach this one.
        manager.Subscribe(&kept, 255);
    }
    manager.Send(Ping{1}, 255);
    manager.Send(Pong{1}, 255);
    EXPECT_EQ(log, (Log{"kept:1"}));
}

TEST(EventManagerTest, CopyIsNotSubscribed) {
    SB::EventManager manager;
    Log log;
    PingReceiver original("original", &log);
    manager.Subscribe(&original, 255);
    {
        PingReceiver copy(original);
        // The copy takes over the manager pointer without having a subscription, so a non-null
        // GetEventManager does not prove that a receiver will be called.
        EXPECT_EQ(copy.GetEventManager(), &manager);
        // Both objects carry the name "original", so a subscribed copy would show up as a second
        // "original:1".
        manager.Send(Ping{1}, 255);
    }
    // Destroying the copy left the original subscribed.
    manager.Send(Ping{2}, 255);
    EXPECT_EQ(log, (Log{"original:1", "original:2"}));

    // Assignment copies the paused flag but subscribes nothing.
    PingReceiver other("other", &log);
    original.SetPaused(true);
    other = original;
    EXPECT_TRUE(other.IsPaused());
    // Copy construction differs from the assignment above: the source is paused here, yet the new
    // object starts unpaused.
    PingReceiver copied(original);
    EXPECT_FALSE(copied.IsPaused());
}

TEST(EventManagerTest, ReceiverSubscribedDuringASendWaitsForTheNextEvent) {
    SB::EventManager manager;
    Log log;
    PingReceiver first("first", &log), late("late", &log);
    // Runs in both sends. The first adds late too late for Ping 1; the second only repeats a
    // subscription that exists, so late:2 appears once.
    first.onPing = [&](const Ping&) { manager.Subscribe(&late, 255); };
    manager.Subscribe(&first, 255);
    manager.Send(Ping{1}, 255);
    manager.Send(Ping{2}, 255);
    EXPECT_EQ(log, (Log{"first:1", "first:2", "late:2"}));
}

TEST(EventManagerTest, ReceiverUnsubscribedOrDestroyedDuringASendIsSkipped) {
    SB::EventManager manager;
    Log log;
    PingReceiver first("first", &log), second("second", &log);
    auto third = std::make_unique<PingReceiver>("third", &log);
    first.onPing = [&](const Ping&) {
        manager.Unsubscribe(&second);
        // Frees a receiver that the running send has not reached yet. The send must neither call
        // it nor follow its old pointer, so the list cannot be walked from a plain copy of the
        // pointers.
        third.reset();
    };
    manager.Subscribe(&first, 255);
    manager.Subscribe(&second, 255);
    manager.Subscribe(third.get(), 255);
    manager.Send(Ping{1}, 255);
    EXPECT_EQ(log, (Log{"first:1"}));
}

TEST(EventManagerTest, NestedSendRunsToCompletionFirst) {
    SB::EventManager manager;
    Log log;
    PingReceiver a("A", &log), b("B", &log), c("C", &log), late("late", &log);
    b.onPing = [&](const Ping& e) {
        // Only value 1 triggers the nested send; B also receives the Ping 2 it sends, and without
        // this check it would recurse without end.
        if (e.value == 1) {
            // Joins the channel, then re-sends on it.
            manager.Subscribe(&late, 255);
            manager.Send(Ping{2}, 255);
        }
    };
    manager.Subscribe(&a, 255);
    manager.Subscribe(&b, 255);
    manager.Subscribe(&c, 255);
    manager.Send(Ping{1}, 255);
    // The inner send starts after late has joined and so reaches all four receivers. Then the
    // outer one resumes with C:1 and ends there, since late was not subscribed when it began.
    EXPECT_EQ(log, (Log{"A:1", "B:1", "A:2", "B:2", "C:2", "late:2", "C:1"}));
}

TEST(EventManagerTest, UnregisterAllRemovesEveryListEntry) {
    SB::EventManager manager;
    Log log;
    MultiReceiver multi(&log);
    multi.SubscribeAll(manager, 1);
    // Each cast picks one of the three bases; a bare &multi would not say which of them is meant.
    manager.UnregisterAll(static_cast<SB::EventReceiver<Ping>*>(&multi));
    manager.UnregisterAll(static_cast<SB::EventReceiver<Pong>*>(&multi));
    manager.UnregisterAll(static_cast<SB::EventReceiver<Chime>*>(&multi));
    manager.Send(Ping{1}, 255);
    manager.Send(Pong{1}, 255);
    manager.Send(Chime{1}, 255);
    EXPECT_TRUE(log.empty());

    // Subscribed again, the new mask is the one that counts.
    multi.SubscribeAll(manager, 2);
    // Mask 1 was the old mask and would still match if it had survived. With the new mask 2 only
    // the Pong sent with 2 gets through.
    manager.Send(Ping{2}, 1);
    manager.Send(Pong{2}, 2);
    EXPECT_EQ(log, (Log{"pong:2"}));
}

// UnregisterAll keeps the mask, so a later receiver of the same send is still
// called unless it is paused as well.
TEST(EventManagerTest, UnregisterAllDuringASendNeedsAPauseToSilence) {
    SB::EventManager manager;
    Log log;
    PingReceiver first("first", &log), second("second", &log);
    bool pause = false;
    first.onPing = [&](const Ping&) {
        manager.UnregisterAll(static_cast<SB::EventReceiver<Ping>*>(&second));
        if (pause) second.SetPaused(true);
    };
    manager.Subscribe(&first, 255);
    manager.Subscribe(&second, 255);
    manager.Send(Ping{1}, 255);
    EXPECT_EQ(log, (Log{"first:1", "second:1"}));

    // Puts back the entry that the first send removed. Without it second would be missing from the
    // next send anyway, and the pause would prove nothing.
    manager.Subscribe(&second, 255);
    pause = true;
    log.clear();
    manager.Send(Ping{2}, 255);
    EXPECT_EQ(log, (Log{"first:2"}));
}

TEST(EventManagerTest, MutableRecordIsSharedAlongTheSend) {
    SB::EventManager manager;
    ClaimReceiver before(false), taker(true), after(false);
    manager.Subscribe(&before, 1);
    manager.Subscribe(&taker, 1);
    manager.Subscribe(&after, 1);
    Claim claim;
    // A named object rather than a temporary, because the receivers write into the sender's own
    // record and the last check reads the flag back from it.
    manager.Send(claim, 1);
    EXPECT_FALSE(before.sawTaken);
    EXPECT_TRUE(after.sawTaken);
    EXPECT_TRUE(claim.taken);
}

// Receivers still subscribed when the manager goes must not reach back into
// it from their destructors.
TEST(EventManagerTest, ReceiversOutlivingTheManagerAreDetached) {
    Log log;
    MultiReceiver multi(&log);
    PingReceiver single("single", &log);
    {
        SB::EventManager manager;
        multi.SubscribeAll(manager, 255);
        manager.Subscribe(&single, 255);
        manager.UnregisterAll(static_cast<SB::EventReceiver<Pong>*>(&multi));  // mask entry only
    }
    EXPECT_EQ(static_cast<SB::EventReceiver<Ping>&>(multi).GetEventManager(), nullptr);
    // This base had already been through UnregisterAll when the manager was destroyed, and its
    // pointer must be cleared all the same, not just those of receivers still listed.
    EXPECT_EQ(static_cast<SB::EventReceiver<Pong>&>(multi).GetEventManager(), nullptr);
    EXPECT_EQ(single.GetEventManager(), nullptr);
}

}  // namespace
