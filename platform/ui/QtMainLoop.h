#pragma once
// The main queue on the Qt event loop: each block is posted to the
// application object and runs on the interface thread, in posting order.
// The program installs it on its ThreadedScheduler before anything queues
// onto the main queue.

#include "platform/dispatch/Scheduler.h"

namespace ui {

class QtMainLoopAdapter : public dispatch::MainLoopAdapter {
public:
    void post(dispatch::Block block) override;
};

/// A ThreadedScheduler whose main queue is the Qt event loop, installed.
void installQtMainLoop();

} // namespace ui
