#pragma once
// The main queue on the Qt event loop: each block is posted to the
// application object and runs on the interface thread, in posting order.
// The program installs it on its ThreadedScheduler before anything queues
// onto the main queue.

#include "platform/dispatch/Scheduler.h"

#include <deque>
#include <memory>
#include <mutex>

namespace ui {

class QtMainLoopReceiver;

class QtMainLoopAdapter : public dispatch::MainLoopAdapter {
public:
    /// Made on the interface thread.
    QtMainLoopAdapter();
    ~QtMainLoopAdapter() override;

    void post(dispatch::Block block) override;

private:
    std::mutex mutex_;
    std::deque<dispatch::Block> blocks_;
    std::unique_ptr<QtMainLoopReceiver> receiver_;
};

/// A ThreadedScheduler whose main queue is the Qt event loop, installed.
void installQtMainLoop();

} // namespace ui
