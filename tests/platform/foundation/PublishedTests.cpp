/*
 * Pins the delivery rules of Published: a sink is called at once with the current value, then
 * during each assignment on the assigning thread, until its token is cancelled or destroyed. The
 * sinkOn variant sends the calls through a queue, driven here by a manual scheduler so that the
 * test decides when they run. Tokens and publishers may end in either order, and call counts show
 * which values still arrived.
 */
#include "platform/foundation/Published.h"

#include "platform/dispatch/Scheduler.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace foundation;

TEST(Published, NewSubscriberGetsTheCurrentValueFirst) {
    Published<int> p(7);
    std::vector<int> seen;
    auto token = p.sink([&](const int& v) { seen.push_back(v); });
    EXPECT_EQ(seen, std::vector<int>{7});
    p = 8;
    p.set(8); // every assignment is delivered, equal or not
    EXPECT_EQ(seen, (std::vector<int>{7, 8, 8}));
    EXPECT_EQ(p.value(), 8);
}

TEST(Published, DeliversSynchronouslyOnTheAssigningThread) {
    Published<std::string> p;
    std::thread::id deliveredOn;
    std::string last;
    auto token = p.sink([&](const std::string& v) {
        deliveredOn = std::this_thread::get_id();
        last = v;
    });
    std::thread::id setterId;
    std::thread setter([&] {
        setterId = std::this_thread::get_id();
        p = std::string("from thread");
        EXPECT_EQ(last, "from thread"); // already delivered when set returns
    });
    // The join orders the handler's writes before the reads below, so the plain variables need no
    // lock.
    setter.join();
    EXPECT_EQ(deliveredOn, setterId);
}

TEST(Published, CancelAndDestroyEndTheSubscription) {
    Published<int> p(0);
    int a = 0, b = 0;
    auto tokenA = p.sink([&](const int&) { ++a; });
    {
        auto tokenB = p.sink([&](const int&) { ++b; });
        EXPECT_EQ(p.subscriberCount(), 2u);
        p = 1;
    }
    EXPECT_EQ(p.subscriberCount(), 1u);
    tokenA.cancel();
    EXPECT_FALSE(tokenA);
    p = 2;
    // Both counters saw the initial 0 and then 1. Token b was destroyed at the closing brace and
    // token a cancelled before 2 was assigned.
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(p.subscriberCount(), 0u);
}

TEST(Published, HandlerMayCancelItselfWhileBeingDelivered) {
    Published<int> p(0);
    // Declared before the sink so that the handler can reach it. The first call, with 0, comes
    // while sink is still running and the token is not yet assigned, so the handler waits for 1
    // before it cancels.
    Cancellable token;
    int calls = 0;
    token = p.sink([&](const int& v) {
        ++calls;
        if (v == 1) token.cancel();
    });
    p = 1;
    p = 2;
    EXPECT_EQ(calls, 2);
}

TEST(Published, TokenOutlivingThePublisherIsHarmless) {
    auto captured = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = captured;
    Cancellable token;
    {
        Published<int> p(1);
        token = p.sink([captured](const int&) {});
    }
    // From here the handler's capture is the last owner of the integer, so watch expires exactly
    // when the handler is destroyed.
    captured.reset();
    // A new publisher starts its subscriber numbers afresh, maybe at the same address.
    Published<int> next(2);
    int calls = 0;
    auto kept = next.sink([&](const int&) { ++calls; });
    ASSERT_TRUE(token);
    token.cancel();
    EXPECT_FALSE(token);
    EXPECT_TRUE(watch.expired()) << "cancelling releases the handler";
    EXPECT_EQ(next.subscriberCount(), 1u) << "the old token leaves another publisher's subscribers alone";
    next = 3;
    // The initial 2 and the later 3.
    EXPECT_EQ(calls, 2);
}

TEST(Published, SinkOnDeliversThroughTheQueue) {
    dispatch::ScopedManualScheduler scheduler;
    auto queue = dispatch::makeSerialQueue("vantorelle.test-queue");
    Published<int> p(1);
    std::vector<int> seen;
    auto token = p.sinkOn(queue, [&](const int& v) {
        EXPECT_TRUE(queue->isCurrent());
        seen.push_back(v);
    });
    p = 2;
    p = 3;
    EXPECT_TRUE(seen.empty()); // nothing until the queue runs
    scheduler->runUntilIdle();
    // The initial value takes the queue as well, and the order of assignment is kept.
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));

    p = 4;
    token.cancel(); // queued but not yet run: dropped
    scheduler->runUntilIdle();
    p = 5;
    scheduler->runUntilIdle();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST(CancellableSet, EndsAGroup) {
    Published<int> p(0);
    int calls = 0;
    {
        CancellableSet set;
        set.push_back(p.sink([&](const int&) { ++calls; }));
        set.push_back(p.sink([&](const int&) { ++calls; }));
        p = 1;
    }
    p = 2;
    // Two sinks each saw 0 and 1, which makes 4. The set ended both at the closing brace, before 2
    // was assigned.
    EXPECT_EQ(calls, 4);
}
