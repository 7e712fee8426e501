/*
 * Checks that added events reach listeners later, from the Qt event loop, in the order they were
 * added and only if the listener had subscribed before the add. The tests therefore add events
 * first and then wait for a condition or run the loop before judging the result. A subscription
 * object keeps its listener connected, so the tests hold it for as long as delivery is wanted.
 */
#include "engine/engine_events.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace voxate {
namespace {

using test::waitUntil;

Json event(int n) { return Json{{"event", "n"}, {"n", n}}; }

TEST(EngineEvents, DeliversLaterInOrderAndOnlyWhatCameAfterSubscribing) {
    EngineEvents events;
    std::vector<int> early;
    auto first = events.listen([&](const Json& e) { early.push_back(e["n"].get<int>()); });
    events.add(event(1));
    std::vector<int> late;
    // Event 1 is still undelivered at this point, yet this listener must not get it: what counts
    // is the moment of adding, not of delivery.
    auto second = events.listen([&](const Json& e) { late.push_back(e["n"].get<int>()); });
    events.add(event(2));
    events.add(event(3));

    EXPECT_TRUE(early.empty()) << "never inside the call that adds";
    ASSERT_TRUE(waitUntil([&] { return early.size() == 3 && late.size() == 2; }));
    EXPECT_EQ(early, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(late, (std::vector<int>{2, 3}));
}

TEST(EngineEvents, KeepsOrderAcrossManyTurnsOfTheLoop) {
    EngineEvents events;
    std::vector<int> seen;
    auto subscription = events.listen([&](const Json& e) { seen.push_back(e["n"].get<int>()); });
    // All 5000 events are queued before the loop runs, so delivery has to resume at the right
    // place if it takes several turns.
    for (int n = 0; n < 5000; ++n)
        events.add(event(n));
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 5000; }));
    for (int n = 0; n < 5000; ++n)
        ASSERT_EQ(seen[n], n);
}

TEST(EngineEvents, ListenersMayLeaveOrJoinWhileAnEventIsHandled) {
    EngineEvents events;
    std::vector<std::string> seen;
    // Declared before the first listener because its callback captures both by reference and
    // changes them while an event is being delivered.
    EngineEvents::Subscription second;
    EngineEvents::Subscription joined;
    auto first = events.listen([&](const Json& e) {
        seen.push_back("first " + e["n"].dump());
        second.reset(); // leaves before it is called for this event
        if (!joined.active())
            joined =
                events.listen([&](const Json& e2) { seen.push_back("joined " + e2["n"].dump()); });
    });
    second = events.listen([&](const Json& e) { seen.push_back("second " + e["n"].dump()); });
    events.add(event(1));
    events.add(event(2));
    // Waiting here guarantees that the newcomer has joined before event 3 is added; otherwise it
    // could miss that one too.
    ASSERT_TRUE(waitUntil([&] { return seen.size() >= 2; }));
    events.add(event(3));
    ASSERT_TRUE(waitUntil([&] { return seen.size() >= 4; }));
    // Both early events were added before the newcomer joined, so it hears only the third.
    EXPECT_EQ(seen, (std::vector<std::string>{"first 1", "first 2", "first 3", "joined 3"}));
}

TEST(EngineEvents, AThrowingListenerDoesNotStopTheOthers) {
    EngineEvents events;
    int calls = 0;
    auto thrower = events.listen([](const Json&) { throw std::runtime_error("boom"); });
    auto counter = events.listen([&](const Json&) { ++calls; });
    events.add(event(1));
    events.add(event(2));
    // Two calls show that the exception stops neither the current event's other listener nor the
    // following event.
    ASSERT_TRUE(waitUntil([&] { return calls == 2; }));
}

TEST(EngineEvents, ADroppedSubscriptionHearsNothing) {
    EngineEvents events;
    int calls = 0;
    {
        auto subscription = events.listen([&](const Json&) { ++calls; });
        events.add(event(1));
    }
    events.add(event(2));
    // There is no condition to wait for when nothing should happen, so the loop is turned by hand.
    // Event 1 was added while the subscription lived but must still be lost with it.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace voxate
