/*
 * Checks who hears a post, in what order and on which thread, and how long an observer lasts.
 * addObserver() returns a token that keeps the registration alive, and cancelling or destroying it
 * ends it, which is why the tests hold tokens in variables they do not otherwise use. Handlers
 * append to a log or a counter that is compared after the posts.
 */
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace foundation;

TEST(NotificationCenter, MatchesNameAndSender) {
    NotificationCenter center;
    // Only the addresses matter, as the identity of a sender; the values are not read.
    int senderA = 0, senderB = 0;
    std::vector<std::string> log;
    auto anySender =
        center.addObserver("changed", nullptr, [&](const Notification& n) { log.push_back("any"); });
    auto onlyA = center.addObserver("changed", &senderA, [&](const Notification& n) {
        EXPECT_EQ(n.sender, &senderA);
        log.push_back("A");
    });
    // An empty name matches every name, and a null sender every sender.
    auto everything =
        center.addObserver("", nullptr, [&](const Notification& n) { log.push_back("all:" + n.name); });

    center.post("changed", &senderA);
    EXPECT_EQ(log, (std::vector<std::string>{"any", "A", "all:changed"})); // in the order added
    log.clear();
    center.post("changed", &senderB);
    EXPECT_EQ(log, (std::vector<std::string>{"any", "all:changed"}));
    log.clear();
    // Without a sender, the observer bound to senderA stays silent.
    center.post("changed");
    EXPECT_EQ(log, (std::vector<std::string>{"any", "all:changed"}));
    log.clear();
    center.post("other", &senderA);
    EXPECT_EQ(log, (std::vector<std::string>{"all:other"}));
}

TEST(NotificationCenter, CarriesUserInfoAndRunsOnThePostingThread) {
    NotificationCenter center;
    std::thread::id handledOn;
    Dictionary received;
    auto token = center.addObserver("n", nullptr, [&](const Notification& n) {
        handledOn = std::this_thread::get_id();
        received = n.userInfo;
    });
    std::thread::id poster;
    std::thread t([&] {
        poster = std::this_thread::get_id();
        center.post("n", nullptr, {{"count", 3}});
    });
    // Joining first makes the other thread's writes visible, so the variables can be read without
    // a lock.
    t.join();
    EXPECT_EQ(handledOn, poster);
    EXPECT_EQ(received, (Dictionary{{"count", 3}}));
}

TEST(NotificationCenter, CancelledObserversHearNothing) {
    NotificationCenter center;
    int calls = 0;
    auto token = center.addObserver("n", nullptr, [&](const Notification&) { ++calls; });
    center.post("n");
    token.cancel();
    center.post("n");
    {
        // The token is destroyed at the closing brace, which has to cancel the observer just as
        // cancel() does.
        auto scoped = center.addObserver("n", nullptr, [&](const Notification&) { ++calls; });
    }
    center.post("n");
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, HandlersMayPostAddAndCancelDuringAPost) {
    NotificationCenter center;
    std::vector<std::string> log;
    // Declared ahead of the handler that captures them by reference. Both are empty at first;
    // second is filled before the post, added during it.
    Cancellable second;
    Cancellable added;
    auto first = center.addObserver("a", nullptr, [&](const Notification&) {
        log.push_back("first");
        second.cancel(); // later observer of this post: not called
        // Stored in the outer variable so that it outlives the handler. Although it is registered
        // for "a", the post already running does not reach it.
        added = center.addObserver("a", nullptr, [&](const Notification&) { log.push_back("added"); });
        // The nested post runs its handler before returning, so "b" is logged while "a" is still
        // being delivered.
        center.post("b");
    });
    second = center.addObserver("a", nullptr, [&](const Notification&) { log.push_back("second"); });
    auto b = center.addObserver("b", nullptr, [&](const Notification&) { log.push_back("b"); });
    center.post("a");
    EXPECT_EQ(log, (std::vector<std::string>{"first", "b"}));
}

TEST(NotificationCenter, TokensOutliveTheirCentre) {
    auto captured = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = captured;
    Cancellable token;
    {
        NotificationCenter center;
        token = center.addObserver("n", nullptr, [captured](const Notification&) {});
    }
    // Leaves the handler's copy as the only possible owner, so watch shows whether the handler has
    // been released.
    captured.reset();
    // A new centre, maybe at the same address, with an observer of the same name.
    NotificationCenter next;
    int calls = 0;
    auto kept = next.addObserver("n", nullptr, [&](const Notification&) { ++calls; });
    // Cancelling after the centre is gone must do nothing but empty the token.
    token.cancel();
    EXPECT_FALSE(token);
    EXPECT_TRUE(watch.expired()) << "the centre's end releases the handler";
    next.post("n");
    EXPECT_EQ(calls, 1) << "the old token leaves another centre's observers alone";
}

TEST(NotificationCenter, TheDefaultCentreIsOneForTheProcess) {
    int calls = 0;
    auto token = NotificationCenter::defaultCenter().addObserver("vantorelle.test.n", nullptr,
                                                                 [&](const Notification&) { ++calls; });
    // The temporary thread is joined in the same statement, so calls is final when it is checked.
    std::thread([] { NotificationCenter::defaultCenter().post("vantorelle.test.n"); }).join();
    EXPECT_EQ(calls, 1) << "a post on another thread reaches the same centre";
}
