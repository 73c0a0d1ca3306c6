#pragma once
// A published value: every assignment is delivered synchronously, on the
// assigning thread, to the subscribers; a new subscriber first receives the
// current value. Safe to assign and subscribe from any thread. A handler is
// never called after its token's cancel() has returned on the same thread
// that delivers; a delivery racing a cancel on another thread may still run.
//
// sinkOn(queue, handler) is the "receive on" adapter: each delivery is queued
// to `queue` as an async block (the main-queue subscriptions of the screen).

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Cancellable.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace foundation {

template <class T> class Published {
public:
    using Handler = std::function<void(const T&)>;

    Published() : state_(std::make_shared<State>()) {}
    explicit Published(T initial) : state_(std::make_shared<State>()) { state_->value = std::move(initial); }
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    T value() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    void set(T newValue) {
        std::vector<std::shared_ptr<Subscriber>> subscribers;
        {
            std::lock_guard lock(state_->mutex);
            state_->value = newValue;
            subscribers.reserve(state_->subscribers.size());
            for (auto& [id, s] : state_->subscribers) subscribers.push_back(s);
        }
        for (auto& s : subscribers)
            if (s->active.load()) s->handler(newValue);
    }

    Published& operator=(T newValue) {
        set(std::move(newValue));
        return *this;
    }

    [[nodiscard]] Cancellable sink(Handler handler) {
        auto subscriber = std::make_shared<Subscriber>();
        subscriber->handler = std::move(handler);
        std::uint64_t id;
        T current;
        {
            std::lock_guard lock(state_->mutex);
            id = state_->nextId++;
            state_->subscribers.emplace(id, subscriber);
            current = state_->value;
        }
        subscriber->handler(current);
        std::weak_ptr<State> weak = state_;
        return Cancellable([weak, id, subscriber] {
            subscriber->active.store(false);
            if (auto state = weak.lock()) {
                std::lock_guard lock(state->mutex);
                state->subscribers.erase(id);
            }
        });
    }

    [[nodiscard]] Cancellable sinkOn(dispatch::QueuePtr queue, Handler handler) {
        auto alive = std::make_shared<std::atomic<bool>>(true);
        auto shared = std::make_shared<Handler>(std::move(handler));
        auto inner = sink([queue, alive, shared](const T& v) {
            queue->async([alive, shared, v] {
                if (alive->load()) (*shared)(v);
            });
        });
        return Cancellable([alive, inner = std::make_shared<Cancellable>(std::move(inner))] {
            alive->store(false);
            inner->cancel();
        });
    }

    std::size_t subscriberCount() const {
        std::lock_guard lock(state_->mutex);
        return state_->subscribers.size();
    }

private:
    struct Subscriber {
        Handler handler;
        std::atomic<bool> active{true};
    };
    struct State {
        mutable std::mutex mutex;
        T value{};
        std::map<std::uint64_t, std::shared_ptr<Subscriber>> subscribers;
        std::uint64_t nextId = 0;
    };
    std::shared_ptr<State> state_;
};

} // namespace foundation
