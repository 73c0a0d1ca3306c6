#include "core/SharedQueues.h"

#include <memory>
#include <mutex>
#include <string>

namespace {

// A queue bound to the scheduler it was made on. Schedulers are told apart
// by their main queue: a weak reference cannot mistake a new scheduler for a
// destroyed one that happened to live at the same address.
class SharedSerialQueue {
public:
    explicit SharedSerialQueue(std::string label) : label_(std::move(label)) {}

    dispatch::QueuePtr get() {
        dispatch::QueuePtr main = dispatch::mainQueue();
        std::lock_guard lock(mutex_);
        if (!queue_ || schedulerMain_.lock() != main) {
            queue_ = dispatch::makeSerialQueue(label_);
            schedulerMain_ = main;
        }
        return queue_;
    }

private:
    const std::string label_;
    std::mutex mutex_;
    dispatch::QueuePtr queue_;
    std::weak_ptr<dispatch::Queue> schedulerMain_;
};

// Never destroyed: blocks may still be queued while the process exits.
SharedSerialQueue& sharedSerial() {
    static auto* queue = new SharedSerialQueue("vantorelle.serial-queue");
    return *queue;
}

SharedSerialQueue& sharedVideo() {
    static auto* queue = new SharedSerialQueue("vantorelle.video-queue");
    return *queue;
}

} // namespace

dispatch::QueuePtr serialQueue() {
    return sharedSerial().get();
}

dispatch::QueuePtr videoQueue() {
    return sharedVideo().get();
}
