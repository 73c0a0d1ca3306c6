#pragma once
// An observable property of a capture object: readable and observable by
// anyone, changed only by its owner. Changes are delivered synchronously on
// the thread that made them (a device's automatic modes change their values
// on the sensor's thread, a setter on the caller's thread).
//
// Two ways to observe, as key-value observation offers them:
//   sink(handler)         the current value at once, then every change;
//   sinkChanges(handler)  only the changes after the subscription.

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Cancellable.h"
#include "platform/foundation/Published.h"

#include <atomic>
#include <memory>
#include <utility>

namespace capture {

template <class T, class Owner> class Property {
public:
    using Handler = std::function<void(const T&)>;

    Property() = default;
    explicit Property(T initial) : published_(std::move(initial)) {}
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;

    T value() const { return published_.value(); }
    T operator()() const { return value(); }

    [[nodiscard]] foundation::Cancellable sink(Handler handler) {
        return published_.sink(std::move(handler));
    }

    [[nodiscard]] foundation::Cancellable sinkChanges(Handler handler) {
        // The initial delivery happens inside sink() on this thread; skip it.
        auto primed = std::make_shared<std::atomic<bool>>(false);
        auto token = published_.sink([primed, handler = std::move(handler)](const T& v) {
            if (primed->load()) handler(v);
        });
        primed->store(true);
        return token;
    }

    /// Deliveries queued to `queue` (current value first).
    [[nodiscard]] foundation::Cancellable sinkOn(dispatch::QueuePtr queue, Handler handler) {
        return published_.sinkOn(std::move(queue), std::move(handler));
    }

    std::size_t subscriberCount() const { return published_.subscriberCount(); }

private:
    friend Owner;
    void set(T v) { published_.set(std::move(v)); }
    mutable foundation::Published<T> published_;
};

} // namespace capture
