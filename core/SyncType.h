#pragma once
// A guarded value shared between the main, serial and video queues, and the
// once-per-transition latch of the life cycle: setIfChanged reports whether it
// changed anything, so a transition requested twice runs once.
//
// Each instance owns a concurrent queue labelled "vantorelle.sync_queue" (its
// identity; it shows in queue dumps). The value itself is guarded by the
// instance's lock, taken on the caller's thread - as a synchronous block on a
// concurrent queue runs - so the guard holds under every scheduler: under the
// manual scheduler sync blocks run inline on whatever thread calls, and under
// the threaded one this avoids a pool hop (and pool starvation) per read.
// Reads share the lock; setIfChanged takes it exclusively, which is the
// barrier.
//
// The compare uses T's own operator== rather than an atomic compare-exchange:
// atomics compare bit patterns, which would make a stored NaN look unchanged
// and -0.0 look different from 0.0. With ==, a NaN never equals itself (every
// set reports a change) and -0.0 equals 0.0 (no change).
//
// Do not call an operation from inside another (the lock is not recursive);
// holders copy values out and work on the copy.

#include "platform/dispatch/Dispatch.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

template <class T> class SyncType {
public:
    explicit SyncType(T value)
        : value_(std::move(value)), syncQueue_(dispatch::makeConcurrentQueue("vantorelle.sync_queue")) {}

    SyncType(const SyncType&) = delete;
    SyncType& operator=(const SyncType&) = delete;

    /// A copy of the value. Concurrent with other reads, never with a write.
    T value() const {
        std::shared_lock lock(mutex_);
        return value_;
    }

    /// The only write: compares and replaces in one exclusive step. True when
    /// the stored value differed and was replaced; false when it was equal and
    /// nothing was written. A read issued after this returns, on any thread,
    /// sees the new value.
    bool setIfChanged(T newValue) {
        std::unique_lock lock(mutex_);
        if (value_ == newValue) return false;
        value_ = std::move(newValue);
        return true;
    }

    const dispatch::QueuePtr& syncQueue() const { return syncQueue_; }

private:
    mutable std::shared_mutex mutex_;
    T value_;
    const dispatch::QueuePtr syncQueue_;
};
