/*
 * Delivers posted notifications to observers held in one mutex-guarded list. addObserver appends
 * an entry and returns a token that removes it; post copies the matching entries under the lock
 * and calls them after releasing it. Entries are shared pointers, so one removed during a post
 * stays alive until that post is done with it.
 */
#include "platform/foundation/NotificationCenter.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace foundation {

namespace {

struct Observer {
    std::uint64_t id = 0;
    std::string name;
    const void* sender = nullptr;
    NotificationCenter::Handler handler;
    // Atomic because a token may be cancelled on one thread while post reads the flag on another,
    // outside the mutex.
    std::atomic<bool> active{true};
};

} // namespace

struct NotificationCenter::Impl {
    std::mutex mutex;
    std::vector<std::shared_ptr<Observer>> observers; // in the order they were added
    std::uint64_t nextId = 1;

    void remove(std::uint64_t id) {
        std::lock_guard lock(mutex);
        std::erase_if(observers, [id](const std::shared_ptr<Observer>& o) { return o->id == id; });
    }
};

NotificationCenter::NotificationCenter() : impl_(std::make_shared<Impl>()) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed: observers may still cancel during static destruction.
    static auto* center = new NotificationCenter;
    return *center;
}

Cancellable NotificationCenter::addObserver(std::string name, const void* sender, Handler handler) {
    auto observer = std::make_shared<Observer>();
    observer->name = std::move(name);
    observer->sender = sender;
    observer->handler = std::move(handler);
    {
        std::lock_guard lock(impl_->mutex);
        observer->id = impl_->nextId++;
        impl_->observers.push_back(observer);
    }
    // A weak reference lets the token outlive the center: cancelling then only clears the flag.
    std::weak_ptr<Impl> weak = impl_;
    return Cancellable([weak, observer] {
        // Removal alone would not stop a post that has already copied this observer; the flag
        // makes it skip the handler if it has not started yet.
        observer->active.store(false);
        if (auto impl = weak.lock()) impl->remove(observer->id);
    });
}

void NotificationCenter::post(const std::string& name, const void* sender, Dictionary userInfo) {
    // Handlers run outside the lock so they may post, add or cancel freely.
    std::vector<std::shared_ptr<Observer>> matching;
    {
        std::lock_guard lock(impl_->mutex);
        for (const auto& o : impl_->observers)
            if ((o->name.empty() || o->name == name) && (!o->sender || o->sender == sender))
                matching.push_back(o);
    }
    if (matching.empty()) return;
    const Notification notification{name, sender, std::move(userInfo)};
    for (const auto& o : matching)
        if (o->active.load()) o->handler(notification);
}

} // namespace foundation
