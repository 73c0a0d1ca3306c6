#pragma once
// Notifications by name with an optional sender filter. Handlers run
// synchronously on the posting thread, in the order they were added.

#include "platform/foundation/Cancellable.h"
#include "platform/foundation/PropertyList.h"

#include <functional>
#include <memory>
#include <string>

namespace foundation {

struct Notification {
    std::string name;
    const void* sender = nullptr; // identity only, never dereferenced
    Dictionary userInfo;
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    NotificationCenter();
    ~NotificationCenter();
    static NotificationCenter& defaultCenter();

    /// Observe `name` (empty: every name) from `sender` (null: any sender).
    [[nodiscard]] Cancellable addObserver(std::string name, const void* sender, Handler handler);
    void post(const std::string& name, const void* sender = nullptr, Dictionary userInfo = {});

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace foundation
