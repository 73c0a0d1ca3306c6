#include "platform/ui/QtMainLoop.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

namespace {

// Blocks posted from several threads at once all run on the interface
// thread, and each thread's blocks in the order it posted them. Under a
// thread checker this also shows that the hand-off is one it can follow.
TEST(QtMainLoopTest, BlocksFromSeveralThreadsRunOnTheInterfaceThreadInPostingOrder) {
    auto adapter = std::make_shared<ui::QtMainLoopAdapter>();
    constexpr int threads = 4;
    constexpr int perThread = 200;
    std::vector<std::pair<int, int>> ran; // touched on the interface thread only
    bool allOnInterfaceThread = true;
    QThread* const interfaceThread = QThread::currentThread();

    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                adapter->post([&, t, i] {
                    allOnInterfaceThread =
                        allOnInterfaceThread && QThread::currentThread() == interfaceThread;
                    ran.emplace_back(t, i);
                });
        });
    for (auto& p : posters)
        p.join();
    for (int round = 0; round < 1000 && ran.size() < threads * perThread; ++round)
        QCoreApplication::processEvents();

    ASSERT_EQ(ran.size(), std::size_t(threads * perThread));
    EXPECT_TRUE(allOnInterfaceThread);
    std::vector<int> next(threads, 0);
    for (const auto& [t, i] : ran) {
        EXPECT_EQ(i, next[t]) << "thread " << t;
        next[t] = i + 1;
    }
}

} // namespace
